/*
 * Checks the conversions between numeric locale identifiers, three-letter language names and POSIX
 * locale names, and the choice of a locale from the environment. The tests are tables of input and
 * expected result, where nullopt means that there is no answer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "LocaleIds.h"
#include "ScopedEnv.h"

namespace app = lumeno::app;
using lumeno::test::ScopedEnv;

namespace {

TEST(LocaleIds_Abbreviation, namesTheLanguagesOfTheLanguageDialogAndMore) {
  struct Case {
    uint32_t id;
    std::optional<std::string> name;
  } cases[] = {
      {0x0409, "ENU"},        {0x0804, "CHS"},        {0x0404, "CHT"}, {0x0412, "KOR"},
      {0x040A, "ESP"},        {0x0C0A, "ESN"},        {0x0407, "DEU"}, {0x040C, "FRA"},
      {0x0411, "JPN"},        {0x0419, "RUS"},        {0x0800, "LOC"}, {0, std::nullopt},
      {0x0400, std::nullopt}, {0x9999, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(app::LanguageAbbreviation(c.id), c.name);
  }
}

// The encoding after the dot and the modifier after @ do not count: de_AT.UTF-8@euro is reduced to
// de_AT and, like en_IN, falls back to its language, which gives 0x0407.
TEST(LocaleIds_Posix, mapsLocaleNamesToIdentifiersAndBack) {
  struct Case {
    const char* posix;
    std::optional<uint32_t> id;
  } cases[] = {
      {"en_US.UTF-8", 0x0409},  {"en_GB", 0x0809},      {"en", 0x0409},
      {"en_IN.UTF-8", 0x0409},  // unknown territory: the language's main locale
      {"zh_CN.UTF-8", 0x0804},  {"zh_TW.Big5", 0x0404}, {"zh", 0x0804},
      {"es_ES.UTF-8", 0x0C0A},  {"de_DE@euro", 0x0407}, {"de_AT.UTF-8@euro", 0x0407},
      {"ko_KR.EUC-KR", 0x0412}, {"C", std::nullopt},    {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},  {"", std::nullopt},     {"_US", std::nullopt},
      {"xx_YY", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posix);
    EXPECT_EQ(app::LocaleIdFromPosix(c.posix), c.id);
  }
  EXPECT_EQ(app::PosixLocaleOf(0x0804), "zh_CN");
  // The way back is not an exact inverse: es_ES reads as 0x0C0A, yet 0x040A also gives es_ES.
  EXPECT_EQ(app::PosixLocaleOf(0x040A), "es_ES");
  EXPECT_EQ(app::PosixLocaleOf(0x0800), std::nullopt);
}

// An empty variable is passed over, so LC_ALL="" leaves the choice to de_DE; "C" counts as set and
// ends the search without a locale.
TEST(LocaleIds_Environment, takesLcAllThenLcMessagesThenLang) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::optional<uint32_t> id;
  } cases[] = {
      {"zh_CN.UTF-8", "de_DE", "fr_FR", 0x0804}, {"", "de_DE", "fr_FR", 0x0407},
      {nullptr, nullptr, "fr_FR.UTF-8", 0x040C}, {nullptr, nullptr, nullptr, std::nullopt},
      {"C", "de_DE", "fr_FR", std::nullopt},  // the first one set decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "(no LANG)");
    ScopedEnv env;
    env.Set("LC_ALL", c.lcAll).Set("LC_MESSAGES", c.lcMessages).Set("LANG", c.lang);
    EXPECT_EQ(app::LocaleIdFromEnvironment(), c.id);
  }
}

}  // namespace
