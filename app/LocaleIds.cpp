/*
 * Translates between Windows locale identifiers, three-letter language names and POSIX locale
 * names by scanning one constant table. Lookups by identifier need an exact match, while a POSIX
 * name gets an exact pass and then one by language alone. The environment lookup picks a single
 * variable and sends its value through the POSIX lookup.
 */
#include "LocaleIds.h"

#include <cstdlib>
#include <iterator>

namespace lumeno::app {

namespace {

struct LocaleName {
  uint32_t id;
  const char* abbreviation;  // LOCALE_SABBREVLANGNAME
  const char* posix;         // language_TERRITORY
};

// Where a POSIX locale has several identifiers, or a bare language is looked
// up, the first entry wins.
constexpr LocaleName kLocales[] = {
    {0x0409, "ENU", "en_US"}, {0x0809, "ENG", "en_GB"}, {0x0C09, "ENA", "en_AU"},
    {0x1009, "ENC", "en_CA"}, {0x0804, "CHS", "zh_CN"}, {0x0404, "CHT", "zh_TW"},
    {0x0C04, "ZHH", "zh_HK"}, {0x1004, "ZHI", "zh_SG"}, {0x0C0A, "ESN", "es_ES"},
    {0x040A, "ESP", "es_ES"}, {0x080A, "ESM", "es_MX"}, {0x0407, "DEU", "de_DE"},
    {0x040C, "FRA", "fr_FR"}, {0x0410, "ITA", "it_IT"}, {0x0411, "JPN", "ja_JP"},
    {0x0412, "KOR", "ko_KR"}, {0x0419, "RUS", "ru_RU"}, {0x0416, "PTB", "pt_BR"},
    {0x0816, "PTG", "pt_PT"}, {0x0413, "NLD", "nl_NL"}, {0x0415, "PLK", "pl_PL"},
    {0x041F, "TRK", "tr_TR"}, {0x0405, "CSY", "cs_CZ"}, {0x0406, "DAN", "da_DK"},
    {0x040B, "FIN", "fi_FI"}, {0x0414, "NOR", "nb_NO"}, {0x041D, "SVE", "sv_SE"},
    {0x0408, "ELL", "el_GR"}, {0x040E, "HUN", "hu_HU"}, {0x0422, "UKR", "uk_UA"},
    {0x041E, "THA", "th_TH"}, {0x042A, "VIT", "vi_VN"}, {0x0421, "IND", "id_ID"},
    {0x0401, "ARA", "ar_SA"}, {0x040D, "HEB", "he_IL"},
};

// The result points into the constant table and stays valid for the whole run; null means that no
// row has the identifier.
const LocaleName* FindById(uint32_t id) {
  for (const LocaleName& l : kLocales) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> LanguageAbbreviation(uint32_t localeId) {
  // Answered before the search because the table has no row for this identifier; PosixLocaleOf
  // returns nothing for it.
  if (localeId == kSystemDefaultLocaleId) return std::string("LOC");
  const LocaleName* l = FindById(localeId);
  return l ? std::optional<std::string>(l->abbreviation) : std::nullopt;
}

std::optional<std::string> PosixLocaleOf(uint32_t localeId) {
  const LocaleName* l = FindById(localeId);
  return l ? std::optional<std::string>(l->posix) : std::nullopt;
}

std::optional<uint32_t> LocaleIdFromPosix(std::string_view locale) {
  // language[_TERRITORY][.codeset][@modifier]
  const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  // Without a separator, find gives npos and substr keeps everything, so "de" is both name and
  // language.
  const std::string_view language = name.substr(0, name.find('_'));
  if (language.empty() || name == "C" || name == "POSIX") return std::nullopt;
  // The exact pass must finish before the language pass: "en_GB" gives 0x0809 here, where the
  // language alone would stop at 0x0409. "pt_AO" has no row and falls through to 0x0416.
  for (const LocaleName& l : kLocales) {
    if (name == l.posix) return l.id;
  }
  for (const LocaleName& l : kLocales) {
    const std::string_view posix = l.posix;
    if (posix.substr(0, posix.find('_')) == language) return l.id;
  }
  return std::nullopt;
}

std::optional<uint32_t> LocaleIdFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first non-empty variable decides even when it maps to nothing: LC_ALL=C with LANG=de_DE
    // gives no locale.
    if (value != nullptr && value[0] != '\0') return LocaleIdFromPosix(value);
  }
  return std::nullopt;
}

}  // namespace lumeno::app
