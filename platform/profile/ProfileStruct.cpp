// The profile struct encoding: each byte as two hex digits, then the 8-bit sum.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

namespace lumeno::platform::profile {

namespace {

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

void AppendHexByte(uint8_t b, std::wstring& out) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

// The byte of two hex digits at text[at], or -1.
int HexByte(std::wstring_view text, size_t at) {
  const int high = HexValue(text[at]), low = HexValue(text[at + 1]);
  return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

}  // namespace

std::wstring EncodeStruct(const void* data, size_t size) {
  std::wstring text;
  text.reserve(2 * size + 2);
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    AppendHexByte(bytes[i], text);
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  AppendHexByte(sum, text);
  return text;
}

bool DecodeStruct(std::wstring_view text, void* data, size_t size) {
  // Compared this way round so that no size can overflow the check.
  if (text.size() < 2 || text.size() % 2 != 0 || (text.size() - 2) / 2 != size) return false;
  if (data == nullptr && size > 0) return false;
  std::vector<uint8_t> decoded(size);
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    const int b = HexByte(text, 2 * i);
    if (b < 0) return false;
    decoded[i] = static_cast<uint8_t>(b);
    sum = static_cast<uint8_t>(sum + decoded[i]);
  }
  const int stored = HexByte(text, 2 * size);
  if (stored < 0 || stored != sum) return false;
  if (size > 0) std::memcpy(data, decoded.data(), size);
  return true;
}

}  // namespace lumeno::platform::profile
