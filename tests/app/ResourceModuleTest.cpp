/*
 * Checks which resource module the program takes its texts from and how the string table inside is
 * loaded. The tests build small .rcc files in a temporary folder, let ResourceModule::Choose pick
 * one and recognise it by its string 402. An OEM module comes first, then the language module of
 * the locale passed or, without one, of the environment, and the built-in module is the last
 * resort. LoadStringMap fills a map shared by the whole process, so a test that loads another
 * table has to put the built-in one back.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "LocaleIds.h"
#include "RccFile.h"
#include "ResourceModule.h"
#include "ScopedEnv.h"
#include "StringMap.h"
#include "TempDir.h"

namespace fs = std::filesystem;
namespace app = lumeno::app;
using app::ResourceModule;
using lumeno::test::BuildRccFile;
using lumeno::test::ScopedEnv;
using lumeno::test::TempDir;

namespace {

// A folder standing for the program's, with resource modules in it whose
// string 402 tells them apart.
class ProgramFolder {
 public:
  ProgramFolder() = default;
  // Creates the folder with its missing parents. It is not removed here, so the caller should
  // place it inside a folder that is.
  explicit ProgramFolder(const fs::path& at) : at_(at) { fs::create_directories(at); }

  // An empty at_ selects the temporary folder, which exists in both cases.
  const fs::path& path() const { return at_.empty() ? dir_.path() : at_; }

  // Writes a table of one line, identifier, tab and text: "chs" is stored as "402\tchs\n". Returns
  // false if the file could not be built.
  bool AddModule(const std::string& file, const std::string& text402) {
    return BuildRccFile(path() / file, {{"strings.txt", "402\t" + text402 + "\n"}});
  }
  // The stream is a temporary and closes at the end of the statement, so the file is complete on
  // return.
  void AddJunk(const std::string& file) {
    std::ofstream(path() / file, std::ios::binary) << "not a resource file";
  }

 private:
  TempDir dir_;
  fs::path at_;
};

// Reads the module through a map of its own and leaves the process-wide string map alone. The
// built-in module gives "Error Prompt" here.
std::string ModuleText(const ResourceModule& module) {
  app::StringMap map;
  if (!map.AddModuleTable(module)) return "(no string table)";
  return map.Lookup(402).toStdString();
}

class ResourceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running. Tests that need no built module use
    // plain TEST and run without the tool.
    if (lumeno::test::RccTool().empty()) GTEST_SKIP() << "Qt's rcc tool is not installed";
    // The tests pass the locale; none may come from the machine.
    env_.Set("LC_ALL", nullptr).Set("LC_MESSAGES", nullptr).Set("LANG", nullptr);
  }
  // Held as a member so that the cleared variables last for the whole test body.
  ScopedEnv env_;
};

TEST(ResourceModule_FileName, isTheThreeLetterNameWithResRcc) {
  EXPECT_EQ(app::LanguageModuleFileName(0x0804), "CHS_Res.rcc");
  EXPECT_EQ(app::LanguageModuleFileName(0x0409), "ENU_Res.rcc");
  EXPECT_EQ(app::LanguageModuleFileName(0x0800), "LOC_Res.rcc");
  EXPECT_EQ(app::LanguageModuleFileName(0), std::nullopt);
  EXPECT_EQ(app::LanguageModuleFileName(0x7777), std::nullopt);
}

// Both modules are usable and the locale matches the CHS one, so only the search order decides.
TEST_F(ResourceModuleTest, oemModuleWinsOverTheLanguage) {
  ProgramFolder folder;
  ASSERT_TRUE(folder.AddModule("OEM_RES.rcc", "oem"));
  ASSERT_TRUE(folder.AddModule("CHS_Res.rcc", "chs"));
  const ResourceModule module = ResourceModule::Choose(folder.path().string(), 0x0804);
  EXPECT_EQ(module.kind(), ResourceModule::Kind::kOem);
  EXPECT_EQ(module.file(), (folder.path() / "OEM_RES.rcc").string());
  EXPECT_EQ(ModuleText(module), "oem");
}

TEST_F(ResourceModuleTest, languageModuleFollowsTheLocaleIdentifier) {
  ProgramFolder folder;
  ASSERT_TRUE(folder.AddModule("CHS_Res.rcc", "chs"));
  ASSERT_TRUE(folder.AddModule("KOR_Res.rcc", "kor"));
  ASSERT_TRUE(folder.AddModule("LOC_Res.rcc", "loc"));
  ASSERT_TRUE(folder.AddModule("ENU_Res.rcc", "enu"));
  struct Case {
    std::optional<uint32_t> locale;
    ResourceModule::Kind kind;
    const char* text;
  } cases[] = {
      {0x0804, ResourceModule::Kind::kLanguage, "chs"},
      {0x0412, ResourceModule::Kind::kLanguage, "kor"},
      {0x0800, ResourceModule::Kind::kLanguage, "loc"},
      {0x0404, ResourceModule::Kind::kBuiltIn, "Error Prompt"},  // no CHT module
      {0, ResourceModule::Kind::kBuiltIn, "Error Prompt"},       // 0 selects none
      {0x1234, ResourceModule::Kind::kBuiltIn, "Error Prompt"},  // no three-letter name
      {std::nullopt, ResourceModule::Kind::kBuiltIn,
       "Error Prompt"},  // no locale in the environment
  };
  for (const Case& c : cases) {
    // A missing locale shows as 4294967295 in the trace, because -1 is converted to the uint32_t
    // of the other branch.
    SCOPED_TRACE(c.locale ? *c.locale : -1);
    const ResourceModule module = ResourceModule::Choose(folder.path().string(), c.locale);
    EXPECT_EQ(module.kind(), c.kind);
    // The locale asked for is reported even when the built-in module had to stand in, as for
    // 0x0404.
    EXPECT_EQ(module.localeId(), c.locale);
    EXPECT_EQ(ModuleText(module), c.text);
  }
}

TEST_F(ResourceModuleTest, withoutASettingTheEnvironmentLocaleChooses) {
  ProgramFolder folder;
  ASSERT_TRUE(folder.AddModule("CHS_Res.rcc", "chs"));
  ASSERT_TRUE(folder.AddModule("DEU_Res.rcc", "deu"));
  ScopedEnv env;
  env.Set("LANG", "zh_CN.UTF-8");
  ResourceModule module = ResourceModule::Choose(folder.path().string(), std::nullopt);
  EXPECT_EQ(module.localeId(), 0x0804u);
  EXPECT_EQ(ModuleText(module), "chs");
  // LANG still says zh_CN; LC_MESSAGES is looked at before it.
  env.Set("LC_MESSAGES", "de_DE.UTF-8");
  module = ResourceModule::Choose(folder.path().string(), std::nullopt);
  EXPECT_EQ(ModuleText(module), "deu");
  module = ResourceModule::Choose(folder.path().string(), 0x0804);  // the setting counts first
  EXPECT_EQ(ModuleText(module), "chs");
}

// An unusable OEM file does not end the search: the CHS module is still found. An unusable
// language module, be it a directory (KOR) or junk (JPN), leads to the built-in one and not to
// another language.
TEST_F(ResourceModuleTest, brokenOrMissingModulesArePassedOver) {
  ProgramFolder folder;
  folder.AddJunk("OEM_RES.rcc");
  ASSERT_TRUE(folder.AddModule("CHS_Res.rcc", "chs"));
  fs::create_directory(folder.path() / "KOR_Res.rcc");
  folder.AddJunk("JPN_Res.rcc");
  EXPECT_EQ(ModuleText(ResourceModule::Choose(folder.path().string(), 0x0804)), "chs");
  EXPECT_TRUE(ResourceModule::Choose(folder.path().string(), 0x0412).IsBuiltIn());
  EXPECT_TRUE(ResourceModule::Choose(folder.path().string(), 0x0411).IsBuiltIn());
  EXPECT_TRUE(ResourceModule::Choose((folder.path() / "missing").string(), 0x0804).IsBuiltIn());
}

TEST_F(ResourceModuleTest, aModulePathOf260CharactersIsRefused) {
  TempDir base;
  ASSERT_TRUE(base.valid());
  const std::string name = "CHS_Res.rcc";
  for (size_t pathChars : {size_t{259}, size_t{260}}) {
    SCOPED_TRACE(pathChars);
    // A folder whose module path is pathChars long.
    std::string dir = (base.path() / std::to_string(pathChars)).string();
    // Adds folders of at most 50 characters until the length fits exactly. With 100 characters to
    // go it adds a slash and 50, then a slash and 48. With 52 to go it adds 51, and the one left
    // over goes to the last folder's name.
    while (dir.size() + 1 + name.size() < pathChars) {
      const size_t rest = pathChars - (dir.size() + 1 + name.size());
      if (rest == 1) {
        dir += 'd';  // lengthens the last folder rather than add an empty one
      } else {
        dir += "/" + std::string(std::min<size_t>(rest - 1, 50), 'd');
      }
    }
    // Also catches a temporary folder whose own path is already too long for the loop to reach the
    // length.
    ASSERT_EQ(dir.size() + 1 + name.size(), pathChars);
    ProgramFolder folder(dir);
    ASSERT_TRUE(folder.AddModule(name, "chs"));
    const ResourceModule module = ResourceModule::Choose(dir, 0x0804);
    // Both lengths run through the same check, so the 259 case shows that the length alone causes
    // the refusal at 260.
    EXPECT_EQ(module.IsBuiltIn(), pathChars >= app::kMaxModulePathChars);
  }
}

// Each chosen module has its own string table path, which exists as long as the object that owns
// it.
TEST_F(ResourceModuleTest, modulesStayApartAndUnregisterWhenDestroyed) {
  ProgramFolder folder;
  ASSERT_TRUE(folder.AddModule("CHS_Res.rcc", "chs"));
  ASSERT_TRUE(folder.AddModule("KOR_Res.rcc", "kor"));
  QString chsTable;
  {
    const ResourceModule chs = ResourceModule::Choose(folder.path().string(), 0x0804);
    const ResourceModule kor = ResourceModule::Choose(folder.path().string(), 0x0412);
    const ResourceModule builtIn;
    EXPECT_EQ(ModuleText(chs), "chs");
    EXPECT_EQ(ModuleText(kor), "kor");
    EXPECT_EQ(ModuleText(builtIn), "Error Prompt");
    chsTable = chs.StringTablePath();
    EXPECT_TRUE(QFile::exists(chsTable));

    ResourceModule moved = ResourceModule::Choose(folder.path().string(), 0x0804);
    const QString movedTable = moved.StringTablePath();
    // The move hands the registration on: the table must still be readable through target, though
    // moved is now an empty shell.
    ResourceModule target(std::move(moved));
    EXPECT_EQ(ModuleText(target), "chs");
    // Assigning over target must unregister what it held. The object chs comes from the same file
    // and is still alive, so this also shows that two choices of one file do not share a path.
    target = ResourceModule();
    EXPECT_FALSE(QFile::exists(movedTable));
  }
  EXPECT_FALSE(QFile::exists(chsTable));
  // The built-in table stays available although the builtIn object above is gone.
  EXPECT_TRUE(QFile::exists(ResourceModule().StringTablePath()));
}

// The texts are compared character for character, with their double and trailing spaces.
TEST(ResourceModule_BuiltIn, holdsEveryTextOfTheProgram) {
  struct Case {
    uint32_t id;
    const char* text;
  } cases[] = {
      {400, "About Lumeno..."},
      {402, "Error Prompt"},
      {403, "End Calibrating? Press Cancel To Do Calibrating Again."},
      {404, "Confirmation"},
      {406, "Prompt Information"},
      {407, "Calibration Failed! Please Try Again."},
      {408, "Error!"},
      {409, "The Modification Will Take Effect In Next Time Startup."},
      {419, "The Specified USB Camera Is Missing! Please Plug In The USB Camera."},
      {420, "The Automatic Calibration Failed!"},
      {423, "Lumeno interactive whiteboard driver"},
      {425, "The Lumeno Is Disabled For Some Clutter Was Found When The Program Was Starting!"},
      {426, "Please Click The Flashing  Point On The Tip Of the Arrow."},
      {427, "Are you sure to exit manual correct intervention!"},
      {428, "Are you sure to exit the setting  spot ,please Click <cancel> when resetting"},
      {429, "not be zero on coordinates or area,please re-enter"},
      {430, "Are you sure to resetting information on spot ?"},
      {431, "You Click is not any location of the symbol ,please  re-enter "},
      {432, "Please Click the symbol on the screen to get the size of spot"},
      {433, "Please Click the symbol to Set the coordinates and the size of spot "},
      {434, "Lumeno"},
      {436, "Failed  to play video!"},
  };
  const ResourceModule builtIn;
  ASSERT_TRUE(builtIn.IsBuiltIn());
  ASSERT_TRUE(app::LoadStringMap(builtIn));
  // The size check makes a string that is added to the table without a row here fail the test.
  EXPECT_EQ(app::ProgramStringMap().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(app::LookupString(c.id).toStdString(), c.text);
  }
  // An identifier in a gap of the table gives an empty string, not an error.
  EXPECT_TRUE(app::LookupString(401).isEmpty());
}

TEST_F(ResourceModuleTest, loadingTheStringMapReplacesItWithTheModulesTable) {
  ProgramFolder folder;
  ASSERT_TRUE(BuildRccFile(folder.path() / "OEM_RES.rcc",
                           {{"strings.txt", "402\tFehler\n408\tError! (OEM)\n"}}));
  // A sound module without strings.txt: Choose accepts it, and only the loading of the table
  // fails.
  ASSERT_TRUE(BuildRccFile(folder.path() / "KOR_Res.rcc", {{"other.txt", "no table"}}));
  ASSERT_TRUE(app::LoadStringMap(ResourceModule()));
  {
    // The module is destroyed before the lookups below, so the map must hold the texts itself.
    const ResourceModule oem = ResourceModule::Choose(folder.path().string(), 0x0412);
    ASSERT_TRUE(app::LoadStringMap(oem));
  }
  EXPECT_EQ(app::LookupString(402).toStdString(), "Fehler");
  EXPECT_EQ(app::LookupString(408).toStdString(), "Error! (OEM)");
  EXPECT_TRUE(app::LookupString(404).isEmpty());  // nothing of the built-in table
  // With the OEM module gone, the same locale now leads to the KOR module.
  fs::remove(folder.path() / "OEM_RES.rcc");
  const ResourceModule noTable = ResourceModule::Choose(folder.path().string(), 0x0412);
  ASSERT_EQ(noTable.kind(), ResourceModule::Kind::kLanguage);
  EXPECT_FALSE(app::LoadStringMap(noTable));
  EXPECT_EQ(app::LookupString(402).toStdString(), "Fehler");  // unchanged
  // Restores the built-in texts for tests that run later in this process.
  ASSERT_TRUE(app::LoadStringMap(ResourceModule()));
}

}  // namespace
