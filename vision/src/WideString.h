// Conversions between the library's wide-character paths and the UTF-8 byte
// strings that Linux system calls take. wchar_t holds one code point here.
#pragma once

#include <string>

// UTF-8 encoding of a zero-terminated wide string; null gives "". Values that
// are no Unicode scalar (surrogates, above U+10FFFF) become U+FFFD.
std::string WideToUtf8(const wchar_t* text);
std::string WideToUtf8(const std::wstring& text);

// Decodes UTF-8; null gives L"". Each byte of a malformed or overlong
// sequence becomes U+FFFD, so no input is rejected.
std::wstring Utf8ToWide(const char* text);
std::wstring Utf8ToWide(const std::string& text);
