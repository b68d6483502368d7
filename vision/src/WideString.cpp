/*
 * Converts text between wide strings and UTF-8 byte strings. Encoding takes each wide character as
 * a whole code point; decoding sizes a sequence by its lead byte, checks that its bytes are
 * present and well formed, and appends one wide character. Neither direction reports failure: what
 * cannot be converted becomes U+FFFD, and a null pointer gives an empty string.
 */
#include "WideString.h"

#include <cstdint>
#include <cwchar>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

void AppendUtf8(char32_t c, std::string& out) {
  // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they come out as the three
  // bytes EF BF BD.
  if (!IsScalarValue(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the sequence that lead byte b starts, 0 when b cannot lead.
int SequenceLength(uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Decodes the sequence at s[0..length); false when it is malformed, overlong
// or no scalar value.
bool DecodeSequence(const uint8_t* s, int length, char32_t& c) {
  static constexpr char32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  c = s[0] & kLeadMask[length];
  for (int i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return false;
    c = (c << 6) | (s[i] & 0x3F);
  }
  return c >= kSmallest[length] && IsScalarValue(c);
}

}  // namespace

std::string WideToUtf8(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != L'\0'; ++text) AppendUtf8(static_cast<char32_t>(*text), out);
  return out;
}

// Going through c_str() ends the conversion at the first embedded null.
std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.c_str()); }

std::wstring Utf8ToWide(const char* text) {
  std::wstring out;
  if (text == nullptr) return out;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  while (*s != 0) {
    const int length = SequenceLength(*s);
    // Counting stops at the terminator, so a sequence cut short by the end of the text is not read
    // past it.
    int available = 0;
    while (available < length && s[available] != 0) ++available;
    char32_t c = 0;
    if (length > 0 && available == length && DecodeSequence(s, length, c)) {
      out += static_cast<wchar_t>(c);
      s += length;
    } else {
      // Only one byte is skipped, so decoding resumes at the next possible lead: E2 82 41 gives
      // U+FFFD, U+FFFD, then 'A'.
      out += static_cast<wchar_t>(kReplacement);
      ++s;
    }
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }
