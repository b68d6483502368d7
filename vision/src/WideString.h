// Conversions between the library's wide-character paths and the UTF-8 byte
// strings that Linux system calls take: the platform's, taking null as "".
#pragma once

#include <string>

#include "platform/utf8.h"

inline std::string WideToUtf8(const wchar_t* text) {
  return text == nullptr ? std::string() : lumeno::platform::WideToUtf8(text);
}
inline std::string WideToUtf8(const std::wstring& text) {
  return lumeno::platform::WideToUtf8(text);
}

// Each byte of a malformed or overlong sequence becomes U+FFFD, so no input
// is rejected.
inline std::wstring Utf8ToWide(const char* text) {
  return text == nullptr ? std::wstring() : lumeno::platform::Utf8ToWide(text);
}
inline std::wstring Utf8ToWide(const std::string& text) {
  return lumeno::platform::Utf8ToWide(text);
}
