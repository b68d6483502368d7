// UTF-8 for the wide strings (one code point per wchar_t) that the program's
// interfaces carry, and for the byte strings that Linux calls take. Nothing
// is rejected: what cannot be encoded or decoded becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace lumeno::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// True for the Unicode scalar values (no surrogates, at most U+10FFFF).
constexpr bool IsScalarValue(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Appends the UTF-8 bytes of c (U+FFFD for a value that is no scalar) to out,
// a std::string or a std::vector of bytes.
template <typename Bytes>
void AppendUtf8(char32_t c, Bytes& out) {
  using Byte = typename Bytes::value_type;
  if (!IsScalarValue(c)) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<Byte>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<Byte>(0xC0 | (c >> 6)));
    out.push_back(static_cast<Byte>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<Byte>(0xE0 | (c >> 12)));
    out.push_back(static_cast<Byte>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<Byte>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<Byte>(0xF0 | (c >> 18)));
    out.push_back(static_cast<Byte>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<Byte>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<Byte>(0x80 | (c & 0x3F)));
  }
}

// Decodes the code point at s[0 .. left) (left >= 1). Returns the bytes it
// took: its sequence length, or 1 with U+FFFD in c for a malformed, overlong,
// truncated or non-scalar sequence, so a reader always moves on.
LUMENO_PLATFORM_API size_t DecodeUtf8(const uint8_t* s, size_t left, char32_t& c);

LUMENO_PLATFORM_API std::string WideToUtf8(std::wstring_view text);
LUMENO_PLATFORM_API std::wstring Utf8ToWide(std::string_view text);

}  // namespace lumeno::platform
