/*
 * Checks where the program keeps its files: the choice of folders from a base directory and a list
 * of mounts, the file paths built from that choice, and the set-up that stores the result and
 * passes it on to the settings store and the vision library. The choosing functions are tested as
 * plain calls on invented mounts. The set-up changes state of the whole process, so its tests run
 * in a fresh process or reset that state at the end. In a fresh process the test body returns an
 * empty string for success and otherwise a text naming the step that failed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AppDirectories.h"
#include "FakeMountTable.h"
#include "FreshProcess.h"
#include "ScopedCurrentDirectory.h"
#include "SettingsStore.h"
#include "TempDir.h"
#include "Vistrel.h"
#include "platform/system.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;
namespace app = lumeno::app;
using lumeno::platform::DriveType;
using lumeno::platform::MountEntry;
using lumeno::test::FakeMountTable;
using lumeno::test::MountOf;

namespace {

// The medium of the base decides. Fixed and unknown keep the folder beside the base, and each
// other type moves it to the temporary folder under a different name.
TEST(Directories_Intermediate, isBesideTheBaseOnlyOnAFixedOrUnknownMedium) {
  struct Case {
    DriveType type;
    const char* expected;
  } cases[] = {
      {DriveType::kFixed, "/home/u/work/Intermdiate"},
      {DriveType::kUnknown, "/home/u/work/Intermdiate"},
      {DriveType::kRemovable, "/tmp/u/Intermediate(VORTA Halvane)"},
      {DriveType::kRemote, "/tmp/u/Intermediate(VORTA Halvane)"},
      {DriveType::kCdRom, "/tmp/u/Intermediate(VORTA Halvane)"},
      {DriveType::kRamDisk, "/tmp/u/Intermediate(VORTA Halvane)"},
      {DriveType::kNoRootDir, "/tmp/u/Intermediate(VORTA Halvane)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(app::ChooseIntermediateDirectory("/home/u/work", c.type, "/tmp/u"), c.expected);
  }
}

// A volume qualifies when it is removable, carries the label in any letter case and is mounted
// from its own root. Among several, the device that comes first in kernel order wins: sdz1 comes
// before sdaa1, although text order would put "sdaa1" first. For two mounts of the same device the
// earlier entry is taken.
TEST(Directories_Data, isTheRemovableVolumeWithTheLabelElseTheBase) {
  const MountEntry root = MountOf("/", DriveType::kFixed, "vda1");
  struct Case {
    const char* what;
    std::vector<MountEntry> mounts;
    const char* expected;
  } cases[] = {
      {"no volumes", {root}, "/base"},
      {"label in capitals",
       {root, MountOf("/media/u/KLMBRW@3075", DriveType::kRemovable, "sdb1", "KLMBRW@3075")},
       "/media/u/KLMBRW@3075"},
      {"label in lower case",
       {root, MountOf("/media/u/stick", DriveType::kRemovable, "sdb1", "klmbrw@3075")},
       "/media/u/stick"},
      {"label on a fixed disk",
       {root, MountOf("/mnt/disk", DriveType::kFixed, "sda1", "KLMBRW@3075")},
       "/base"},
      {"label on a network share",
       {root, MountOf("/net/s", DriveType::kRemote, "", "KLMBRW@3075")},
       "/base"},
      {"another label",
       {root, MountOf("/media/u/x", DriveType::kRemovable, "sdb1", "KLMBRW@3076")},
       "/base"},
      {"a folder of the volume, not its root",
       {root, MountOf("/srv/part", DriveType::kRemovable, "sdb1", "KLMBRW@3075", "/data")},
       "/base"},
      {"two sticks: the lower device wins",
       {root, MountOf("/media/u/c", DriveType::kRemovable, "sdc1", "KLMBRW@3075"),
        MountOf("/media/u/b", DriveType::kRemovable, "sdb1", "klmbrw@3075")},
       "/media/u/b"},
      {"two sticks: kernel order, not text order",
       {root, MountOf("/media/u/aa", DriveType::kRemovable, "sdaa1", "KLMBRW@3075"),
        MountOf("/media/u/z", DriveType::kRemovable, "sdz1", "KLMBRW@3075")},
       "/media/u/z"},
      {"one volume mounted twice: the first mount",
       {root, MountOf("/media/u/one", DriveType::kRemovable, "sdb1", "KLMBRW@3075"),
        MountOf("/media/u/again", DriveType::kRemovable, "sdb1", "KLMBRW@3075")},
       "/media/u/one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(app::ChooseDataDirectory("/base", c.mounts), c.expected);
  }
}

TEST(Directories_Paths, comeFromTheDataDirectory) {
  const FakeMountTable mounts(
      {MountOf("/", DriveType::kFixed, "vda1"),
       MountOf("/media/u/S", DriveType::kRemovable, "sdb1", "klmbrw@3075")});
  // The two folders are chosen independently. The base lies on the fixed root, so the intermediate
  // folder stays beside it, while the labelled stick takes over the data directory and with it the
  // settings, spot and mask files.
  const app::AppPaths paths = app::ChooseAppPaths(std::string("/home/u/work"), "/tmp", mounts);
  EXPECT_EQ(paths.dataDirectory, "/media/u/S");
  EXPECT_EQ(paths.intermediateDirectory, "/home/u/work/Intermdiate");
  EXPECT_EQ(paths.settingsFile, "/media/u/S/Settings.ini");
  EXPECT_EQ(paths.fingerSpotFile, "/media/u/S/NormalizedSpotInfo_FP.xml");
  EXPECT_EQ(paths.penSpotFile, "/media/u/S/NormalizedSpotInfo_3D.xml");
  EXPECT_EQ(paths.staticMaskFile, "/media/u/S/StaticScreenAreaMask.bmp");
  EXPECT_EQ(paths.dynamicMaskFile, "/media/u/S/DynamicScreenAreaMask.bmp");
}

TEST(Directories_Paths, startedOnAUsbStickKeepTheDataThereAndTheIntermediateInTemp) {
  const FakeMountTable mounts({MountOf("/", DriveType::kFixed, "vda1"),
                               MountOf("/media/u/STICK", DriveType::kRemovable, "sdb1", "STICK")});
  // Both mounts contain this base, and the deeper one decides: the base counts as removable, not
  // as part of the fixed root. The volume's label is not the one looked for, so the data stays in
  // the base itself.
  const app::AppPaths paths =
      app::ChooseAppPaths(std::string("/media/u/STICK/lumeno"), "/tmp/u", mounts);
  EXPECT_EQ(paths.intermediateDirectory, "/tmp/u/Intermediate(VORTA Halvane)");
  EXPECT_EQ(paths.dataDirectory, "/media/u/STICK/lumeno");
  EXPECT_EQ(paths.settingsFile, "/media/u/STICK/lumeno/Settings.ini");
}

TEST(Directories_Paths, withoutABaseDirectoryKeepTheirBareNames) {
  const FakeMountTable mounts(
      {MountOf("/", DriveType::kFixed, "vda1"),
       MountOf("/media/u/S", DriveType::kRemovable, "sdb1", "KLMBRW@3075")});
  // Without a base even the stick with the matching label is passed over. Both directories stay
  // empty and the file names get no leading slash, which would have pointed them at the root
  // folder.
  const app::AppPaths paths = app::ChooseAppPaths(std::nullopt, "/tmp", mounts);
  EXPECT_EQ(paths.dataDirectory, "");
  EXPECT_EQ(paths.intermediateDirectory, "");
  EXPECT_EQ(paths.settingsFile, "Settings.ini");
  EXPECT_EQ(paths.fingerSpotFile, "NormalizedSpotInfo_FP.xml");
  EXPECT_EQ(paths.penSpotFile, "NormalizedSpotInfo_3D.xml");
  EXPECT_EQ(paths.staticMaskFile, "StaticScreenAreaMask.bmp");
  EXPECT_EQ(paths.dynamicMaskFile, "DynamicScreenAreaMask.bmp");
}

TEST(Directories_SetUp, setsTheProcessPathsAndTellsTheVisionLibrary) {
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    // Must come before the set-up, since it checks the state of a process in which nothing has
    // been chosen yet.
    if (app::GetSettingsFilePath() != "Settings.ini") return "paths not bare before the set-up";
    // The base will lie on a RAM disk, which sends the intermediate folder to the temporary one.
    // The bytes c3 bc are the UTF-8 form of U+00FC, so the path also tests the conversion to wide
    // text.
    const FakeMountTable mounts({MountOf("/", DriveType::kFixed, "vda1"),
                                 MountOf("/run/media/\xc3\xbc", DriveType::kRamDisk)});
    if (!app::SetUpAppDirectories(std::string("/run/media/\xc3\xbc/w"), "/tmp/t", mounts)) {
      return "set-up refused";
    }
    if (app::GetIntermediateDirectory() != "/tmp/t/Intermediate(VORTA Halvane)")
      return "intermediate";
    if (app::GetDataDirectory() != "/run/media/\xc3\xbc/w") return "data directory";
    if (app::GetSettingsFilePath() != "/run/media/\xc3\xbc/w/Settings.ini") return "settings file";
    // The store holds wide text, so the two UTF-8 bytes must arrive as the one character U+00FC.
    if (::SettingsFilePath() != L"/run/media/\u00fc/w/Settings.ini")
      return "settings store not told";
    if (app::GetDynamicMaskFilePath() != "/run/media/\xc3\xbc/w/DynamicScreenAreaMask.bmp") {
      return "mask file";
    }
    if (std::wstring(ALGOAPI_GetIntermediateDir()) != L"/tmp/t/Intermediate(VORTA Halvane)") {
      return "vision library not told";
    }
    // A second set-up must replace the first. This base is on the fixed root, so the intermediate
    // folder now lies beside it and its path contains U+00FC. The path told to the vision library
    // before was plain ASCII and could not show a wrong conversion.
    if (!app::SetUpAppDirectories(std::string("/home/\xc3\xbc"), "/tmp/t", mounts)) return "second";
    if (std::wstring(ALGOAPI_GetIntermediateDir()) != L"/home/\u00fc/Intermdiate")
      return "wide text";
    return "";
  });
}

TEST(Directories_SetUp, withoutACurrentDirectoryChangesNothing) {
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    lumeno::test::TempDir dir;
    const fs::path gone = dir.path() / "gone";
    fs::create_directory(gone);
    // The process enters the folder first and then removes it, which leaves it with a current
    // directory that no longer has a path.
    if (::chdir(gone.c_str()) != 0) return "chdir";
    fs::remove(gone);
    // Read before the attempt, so the comparison below does not depend on what the library's
    // default is.
    const std::wstring before = ALGOAPI_GetIntermediateDir();
    if (app::SetUpAppDirectories()) return "set-up reported success";
    // A refused set-up must leave no half-made choice: the directories stay empty, the file names
    // bare and the vision library untold.
    if (!app::GetDataDirectory().empty() || !app::GetIntermediateDirectory().empty()) {
      return "directories set";
    }
    if (app::GetSettingsFilePath() != "Settings.ini" ||
        app::GetStaticMaskFilePath() != "StaticScreenAreaMask.bmp") {
      return "paths not bare";
    }
    if (std::wstring(ALGOAPI_GetIntermediateDir()) != before) return "vision library was told";
    return "";
  });
}

TEST(Directories_SetUp, fromTheLiveSystemUsesTheCurrentDirectory) {
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    lumeno::test::TempDir dir;
    if (::chdir(dir.path().c_str()) != 0) return "chdir";
    // The expected paths are built from the current directory as the process reports it, not from
    // the name passed to chdir, so both sides use the same spelling.
    const std::string cwd = lumeno::test::ScopedCurrentDirectory::Current();
    if (!app::SetUpAppDirectories()) return "set-up refused";
    const std::string& intermediate = app::GetIntermediateDirectory();
    // Either place is right, because the medium under the temporary folder depends on the machine
    // running the test.
    if (intermediate != cwd + "/Intermdiate" &&
        intermediate != lumeno::platform::TempDirectory() + "/Intermediate(VORTA Halvane)") {
      return "intermediate " + intermediate;
    }
    if (app::GetSettingsFilePath() != app::GetDataDirectory() + "/Settings.ini") return "settings";
    if (fs::exists(app::GetSettingsFilePath())) return "the set-up created the settings file";
    // Only an intermediate folder in a temporary folder shared with other
    // users is made at set-up, and then as a private one.
    const bool shared = (fs::status(lumeno::platform::TempDirectory()).permissions() &
                         fs::perms::others_write) != fs::perms::none;
    // An existing folder is accepted only if the temporary folder is writable by others and the
    // folder's mode is exactly 0700. In an unshared temporary folder, or beside the base, it must
    // not exist yet.
    if (fs::exists(intermediate) && (!shared || (fs::status(intermediate).permissions() &
                                                 fs::perms::mask) != fs::perms::owner_all)) {
      return "the set-up created " + intermediate;
    }
    const std::wstring told = ALGOAPI_GetIntermediateDir();
    // Narrowing character by character reproduces the path only while it is plain ASCII.
    if (std::string(told.begin(), told.end()) != intermediate) return "vision library not told";
    return "";
  });
}

// A folder every user may write to, like /tmp, where another user made the
// intermediate folder's name first: its folder (or a link to one) is not used.
TEST(Directories_SharedTemp, anIntermediateFolderAnotherUserMadeFirstIsNotUsed) {
  lumeno::test::TempDir dir;
  const fs::path shared = dir.path() / "tmp";
  fs::create_directory(shared);
  // Gives the folder mode 1777: everyone may create entries in it, but the sticky bit limits
  // deleting them to the owners.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path name = shared / "Intermediate(VORTA Halvane)";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // The only mount is a removable root, so the base /media/stick counts as removable and the
  // intermediate folder has to go into the shared folder.
  const FakeMountTable mounts({MountOf("/", DriveType::kRemovable, "sdb1")});
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"another user's folder",
       [&] {
         fs::create_directory(name);
         fs::permissions(name, fs::perms::all);
         // Handing the folder to another user id needs the privilege to change owners. The
         // assertion leaves only this lambda, not the test.
         ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
       }},
      {"a folder open to every user",
       [&] {
         fs::create_directory(name);
         fs::permissions(name, fs::perms::all);
       }},
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, name); }},
      {"a file", [&] { std::ofstream(name) << "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case planted. For a link this removes the link itself and leaves
    // the folder it points to.
    fs::remove_all(name);
    c.plant();
    // A name already taken is no reason to fail: the set-up still succeeds and picks another
    // folder.
    ASSERT_TRUE(app::SetUpAppDirectories(std::string("/media/stick"), shared.string(), mounts));
    const std::string chosen = app::GetIntermediateDirectory();
    EXPECT_NE(chosen, name.string());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the replacement is the usual name, a hyphen and some ending.
    EXPECT_EQ(chosen.rfind(name.string() + "-", 0), 0u) << chosen;
    struct stat st {};
    // lstat does not follow links, so a link to a folder would fail the directory check below;
    // stat would let it pass.
    ASSERT_EQ(::lstat(chosen.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The folder must belong to the user running the process and be closed to everyone else, or
    // others could still change what is in it.
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The library must be told the replacement name, not the usual one that was refused.
    EXPECT_EQ(std::wstring(ALGOAPI_GetIntermediateDir()), lumeno::platform::Utf8ToWide(chosen));
    fs::remove_all(chosen);
  }
  // A name nobody took becomes our private folder itself.
  fs::remove_all(name);
  ASSERT_TRUE(app::SetUpAppDirectories(std::string("/media/stick"), shared.string(), mounts));
  EXPECT_EQ(app::GetIntermediateDirectory(), name.string());
  EXPECT_EQ(fs::status(name).permissions() & fs::perms::mask, fs::perms::owner_all);
  // This test ran in the shared test process, so the chosen paths are dropped before other tests
  // can see them.
  app::ResetAppDirectories();
}

}  // namespace
