// Text files as tests write them: bytes from UTF-8 or UTF-16 literals, with or
// without a byte-order mark, written to and read from real files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "FileBytes.h"

namespace lumeno::test {

inline std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> Utf8Bytes(std::u8string_view text, bool bom = false) {
  std::vector<uint8_t> out;
  if (bom) out = {0xEF, 0xBB, 0xBF};
  for (char8_t c : text) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// UTF-16 code units as a Windows editor saves them: little-endian (or big-
// endian) with a byte-order mark unless told otherwise.
inline std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool bigEndian = false,
                                       bool bom = true) {
  std::vector<uint8_t> out;
  auto put = [&](char16_t u) {
    const auto high = static_cast<uint8_t>(u >> 8), low = static_cast<uint8_t>(u & 0xFF);
    out.push_back(bigEndian ? high : low);
    out.push_back(bigEndian ? low : high);
  };
  if (bom) put(0xFEFF);
  for (char16_t u : text) put(u);
  return out;
}

inline bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline std::string ReadAllText(const std::filesystem::path& path) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

}  // namespace lumeno::test
