// Windows locale identifiers, which the settings keep, with their three-letter
// language names (which name the language resource modules) and the POSIX
// locales they stand for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumeno::app {

// The identifier that stands for the system default locale.
inline constexpr uint32_t kSystemDefaultLocaleId = 0x0800;

// The three-letter name of a locale ("ENU" for 0x0409, "CHS" for 0x0804);
// "LOC" for kSystemDefaultLocaleId; nothing for 0 or an identifier the table
// does not hold.
std::optional<std::string> LanguageAbbreviation(uint32_t localeId);

// The POSIX locale a locale identifier stands for ("zh_CN" for 0x0804).
std::optional<std::string> PosixLocaleOf(uint32_t localeId);

// The locale identifier of a POSIX locale name such as "de_DE.UTF-8@euro": the
// exact language and territory, else the language's main locale ("de" is
// 0x0407). Nothing for "C", "POSIX", "" or a language the table lacks.
std::optional<uint32_t> LocaleIdFromPosix(std::string_view locale);

// The locale of the user interface as the environment gives it: the first
// non-empty of LC_ALL, LC_MESSAGES and LANG, through LocaleIdFromPosix.
std::optional<uint32_t> LocaleIdFromEnvironment();

}  // namespace lumeno::app
