/*
 * Converts between UTF-8 and wide strings, one wchar_t for each code point. Malformed input
 * becomes a replacement character and uses up one byte, so decoding always advances and picks up
 * again at the next valid lead byte.
 */
#include "platform/utf8.h"

namespace lumeno::platform {
namespace {

// Length of the sequence that lead byte b starts, 0 when b cannot lead.
int SequenceLength(uint8_t b) {
  if (b < 0x80) return 1;
  // C0 and C1 could only start overlong forms.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

size_t DecodeUtf8(const uint8_t* s, size_t left, char32_t& c) {
  static constexpr char32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Reads s[0] before checking left, so callers must pass at least one byte.
  const int length = SequenceLength(s[0]);
  c = kReplacementCharacter;
  if (length == 0 || static_cast<size_t>(length) > left) return 1;
  // For C3 A9: 0x03 shifted by 6, plus 0x29, gives 0xE9.
  char32_t value = s[0] & kLeadMask[length];
  for (int i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 1;
    value = (value << 6) | (s[i] & 0x3F);
  }
  // Rejects overlong forms, such as E0 80 80, and surrogates.
  if (value < kSmallest[length] || !IsScalarValue(value)) return 1;
  c = value;
  return static_cast<size_t>(length);
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) AppendUtf8(static_cast<char32_t>(w), out);
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    char32_t c;
    at += DecodeUtf8(s + at, text.size() - at, c);
    out += static_cast<wchar_t>(c);
  }
  return out;
}

}  // namespace lumeno::platform
