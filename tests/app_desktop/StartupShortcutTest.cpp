// The start-up entry in temporary autostart folders, checked by the desktop
// entry validator of the system.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DesktopEntry.h"
#include "FreshProcess.h"
#include "HangGuard.h"
#include "RccFile.h"
#include "ResourceModule.h"
#include "ScopedEnv.h"
#include "StartupShortcut.h"
#include "TempDir.h"
#include "TextFiles.h"
#include "TraceLog.h"

namespace lumeno::app {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Validation {
  bool ran = false;
  int exitCode = -1;
  std::string output;
};

// The system's desktop-file-validate on path.
Validation Validate(const std::string& path) {
  Validation result;
  QProcess validator;
  validator.setProcessChannelMode(QProcess::MergedChannels);
  validator.start("desktop-file-validate", {QString::fromStdString(path)});
  if (!validator.waitForFinished(test::HangGuardMs())) return result;
  result.ran = validator.exitStatus() == QProcess::NormalExit;
  result.exitCode = validator.exitCode();
  result.output = validator.readAll().toStdString();
  return result;
}

class StartupShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.valid());
    env_.Set("HOME", (root() / "home").c_str())
        .Set("XDG_CONFIG_HOME", (root() / "config").c_str())
        .Set("XDG_CONFIG_DIRS", (root() / "etc").string().append(":/etc/xdg").c_str());
    fs::create_directories(programDir());
  }

  fs::path root() const { return tmp_.path(); }
  fs::path programDir() const { return root() / "program"; }
  fs::path userFolder() const { return root() / "config" / "autostart"; }
  fs::path allUsersFolder() const { return root() / "etc" / "autostart"; }
  std::string program() const { return (programDir() / "Lumeno").string(); }

  // A language module for localeId beside the program with the given name.
  void MakeLanguageModule(uint32_t localeId, const std::string& name) {
    const auto file = LanguageModuleFileName(localeId);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(test::BuildRccFile(programDir() / *file,
                                   {{"strings.txt", "423\tLocal comment\n434\t" + name + "\n"}}));
  }

  test::TempDir tmp_;
  test::ScopedEnv env_;
};

TEST_F(StartupShortcut, foldersComeFromTheEnvironment) {
  struct Case {
    const char* configHome;
    const char* home;
    const char* configDirs;
    std::string user;
    std::string allUsers;
  } cases[] = {
      {"/c", "/h", "/d1:/d2", "/c/autostart", "/d1/autostart"},
      {nullptr, "/h/", nullptr, "/h/.config/autostart", "/etc/xdg/autostart"},
      {"relative", "/h", "", "/h/.config/autostart", "/etc/xdg/autostart"},
      {nullptr, nullptr, "rel::/d2/", "", "/d2/autostart"},
      {"/c/", "/h", "relative", "/c/autostart", "/etc/xdg/autostart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    test::ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", c.configHome)
        .Set("HOME", c.home)
        .Set("XDG_CONFIG_DIRS", c.configDirs);
    EXPECT_EQ(UserAutostartFolder(), c.user);
    EXPECT_EQ(AllUsersAutostartFolder(), c.allUsers);
  }
}

TEST_F(StartupShortcut, displayNamesNeverLeaveTheFolder) {
  struct Case {
    std::string folder;
    std::string name;
    std::string path;
  } cases[] = {
      {"/a", "Lumeno", "/a/Lumeno.desktop"},
      {"/a", "../x", "/a/.._x.desktop"},
      {"/a", "a/b", "/a/a_b.desktop"},
      {"/a", "/", "/a/_.desktop"},
      {"/a", ".", ""},
      {"/a", "..", ""},
      {"/a", "", ""},
      {"", "Lumeno", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ShortcutPathIn(c.folder, c.name);
    EXPECT_EQ(path, c.path);
    if (!path.empty()) {
      EXPECT_EQ(fs::path(path).parent_path(), fs::path(c.folder));
    }
  }
}

TEST_F(StartupShortcut, resolveReadsTheNamesOfEachLanguageModule) {
  MakeLanguageModule(0x040A, "Lumeno ES");
  const StartupShortcutLocations locations =
      StartupShortcutLocations::Resolve(ResourceModule(), programDir().string());
  const std::string user = userFolder().string();
  EXPECT_EQ(locations.checked[0], user + "/Lumeno.desktop");
  EXPECT_EQ(locations.checked[1], "");  // no module for 0x0804
  EXPECT_EQ(locations.checked[2], "");  // 0x0404
  EXPECT_EQ(locations.checked[3], user + "/Lumeno ES.desktop");
  EXPECT_EQ(locations.checked[4], "");  // 0x0412
  EXPECT_EQ(locations.checked[5], allUsersFolder().string() + "/Lumeno.desktop");
  EXPECT_EQ(locations.created, user + "/Lumeno.desktop");
  EXPECT_EQ(locations.displayName, "Lumeno");
  EXPECT_EQ(locations.comment, "Lumeno interactive whiteboard driver");
}

TEST_F(StartupShortcut, theModuleInUseNamesTheNewAndTheAllUsersEntry) {
  MakeLanguageModule(0x0804, "Lumeno CN");
  const auto file = LanguageModuleFileName(0x0804);
  const ResourceModule inUse =
      ResourceModule::FromFile((programDir() / *file).string(), ResourceModule::Kind::kLanguage);
  ASSERT_FALSE(inUse.IsBuiltIn());
  const StartupShortcutLocations locations =
      StartupShortcutLocations::Resolve(inUse, programDir().string());
  EXPECT_EQ(locations.checked[1], userFolder().string() + "/Lumeno CN.desktop");
  EXPECT_EQ(locations.checked[5], allUsersFolder().string() + "/Lumeno CN.desktop");
  EXPECT_EQ(locations.created, locations.checked[1]);
  EXPECT_EQ(locations.comment, "Local comment");
}

// Program paths the Exec quoting has to carry through.
const char* const kAwkwardFolders[] = {
    "plain", "with blanks", "quote\"d", "100% sure", "back\\slash $dollar `tick` 'single'",
};

TEST_F(StartupShortcut, toggleWritesAValidEntryThatStartsTheProgramWithAutoRun) {
  for (const char* folder : kAwkwardFolders) {
    SCOPED_TRACE(folder);
    const std::string programPath = (root() / folder / "Lumeno").string();
    const StartupShortcutLocations locations =
        StartupShortcutLocations::Resolve(ResourceModule(), programDir().string());
    ASSERT_FALSE(ShortcutExists(locations));
    ToggleShortcut(locations, programPath);
    ASSERT_TRUE(fs::is_regular_file(locations.created));
    EXPECT_TRUE(ShortcutExists(locations));

    const Validation validation = Validate(locations.created);
    ASSERT_TRUE(validation.ran);
    EXPECT_EQ(validation.exitCode, 0) << validation.output;
    EXPECT_EQ(validation.output.find("error"), std::string::npos) << validation.output;

    const std::string text = ReadText(locations.created);
    const auto exec = DesktopEntryValue(text, "Exec");
    ASSERT_TRUE(exec.has_value());
    const auto arguments = SplitExecArguments(*exec);
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ(ExpandExecFieldCodes(*arguments, "x"),
              (std::vector<std::string>{programPath, "-AutoRun", "x"}));
    EXPECT_EQ(DesktopEntryValue(text, "Path"), (root() / folder).string());
    EXPECT_EQ(DesktopEntryValue(text, "Name"), "Lumeno");
    EXPECT_EQ(DesktopEntryValue(text, "Comment"), "Lumeno interactive whiteboard driver");

    ToggleShortcut(locations, programPath);
    EXPECT_FALSE(ShortcutExists(locations));
  }
}

TEST_F(StartupShortcut, anEntryForAllUsersCountsAndIsRemovedToo) {
  const StartupShortcutLocations locations =
      StartupShortcutLocations::Resolve(ResourceModule(), programDir().string());
  WriteText(locations.checked[5], StartupDesktopEntry("Lumeno", "", program()));
  EXPECT_TRUE(ShortcutExists(locations));
  ToggleShortcut(locations, program());
  EXPECT_FALSE(fs::exists(locations.checked[5]));
  EXPECT_FALSE(fs::exists(locations.created));
  EXPECT_FALSE(ShortcutExists(locations));
}

TEST_F(StartupShortcut, anEntryMadeUnderAnotherLanguageIsFoundAndRemoved) {
  MakeLanguageModule(0x0412, "Lumeno KO");
  const auto file = LanguageModuleFileName(0x0412);
  StartupShortcutLocations locations;
  {
    const ResourceModule korean =
        ResourceModule::FromFile((programDir() / *file).string(), ResourceModule::Kind::kLanguage);
    locations = StartupShortcutLocations::Resolve(korean, programDir().string());
    ToggleShortcut(locations, program());
  }
  const fs::path made = userFolder() / "Lumeno KO.desktop";
  ASSERT_TRUE(fs::is_regular_file(made));

  // Back to the built-in language: the Korean entry still counts.
  const StartupShortcutLocations builtIn =
      StartupShortcutLocations::Resolve(ResourceModule(), programDir().string());
  EXPECT_NE(builtIn.created, made.string());
  EXPECT_TRUE(ShortcutExists(builtIn));
  ToggleShortcut(builtIn, program());
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(ShortcutExists(builtIn));
}

TEST_F(StartupShortcut, hostileDisplayNamesStayInsideTheFolder) {
  for (const char* name : {"../x", "a/b", "../../etc/evil"}) {
    SCOPED_TRACE(name);
    StartupShortcutNames names;
    names.own = names.inUse = name;
    const StartupShortcutLocations locations = StartupShortcutLocations::FromFolders(
        userFolder().string(), allUsersFolder().string(), names);
    ToggleShortcut(locations, program());
    ASSERT_FALSE(locations.created.empty());
    EXPECT_EQ(fs::path(locations.created).parent_path(), userFolder());
    EXPECT_TRUE(fs::is_regular_file(locations.created));
    EXPECT_EQ(DesktopEntryValue(ReadText(locations.created), "Name"), name);
    ToggleShortcut(locations, program());
    EXPECT_TRUE(fs::is_empty(userFolder()));
  }
  EXPECT_FALSE(fs::exists(root() / "x.desktop"));
  EXPECT_FALSE(fs::exists(root() / "config" / "x.desktop"));
}

TEST_F(StartupShortcut, aLinkAtALocationIsRemovedNotWhatItNames) {
  const StartupShortcutLocations locations =
      StartupShortcutLocations::Resolve(ResourceModule(), programDir().string());
  const fs::path target = root() / "keep.txt";
  WriteText(target, "keep");
  fs::create_directories(userFolder());
  fs::create_symlink(target, locations.checked[0]);
  EXPECT_TRUE(ShortcutExists(locations));
  ToggleShortcut(locations, program());
  EXPECT_FALSE(fs::exists(fs::symlink_status(locations.checked[0])));
  EXPECT_EQ(ReadText(target), "keep");
}

TEST_F(StartupShortcut, failuresGoToTheTraceLog) {
  const fs::path log = root() / "Lumeno.log";
  const std::string user = userFolder().string();
  EXPECT_IN_FRESH_PROCESS([&]() -> std::string {
    if (!StartTrace(log.string())) return "no trace";
    StartupShortcutNames names;
    names.inUse = "Lumeno";
    const auto locations = StartupShortcutLocations::FromFolders(user, "", names);
    ToggleShortcut(locations, "");
    // A file where the folder should be: the entry cannot be written.
    WriteText(fs::path(user), "not a folder");
    ToggleShortcut(locations, "/opt/Lumeno");
    StopTrace();
    const std::string trace = test::ReadAllText(log);
    const std::string expected = "[INF]startup menu path:" + user + "/Lumeno.desktop\r\n";
    if (trace.find(expected + "[ERR]GetModuleFileName failed 0x") != 0) return "trace: " + trace;
    if (trace.find(expected + "[ERR]Create Shortcut " + user + "/Lumeno.desktop failed!\r\n") ==
        std::string::npos)
      return "trace: " + trace;
    return "";
  });
}

TEST(StartupShortcut_ProgramFile, isTheRunningBinary) {
  const std::string path = ProgramFilePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

}  // namespace
}  // namespace lumeno::app
