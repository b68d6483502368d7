// Whole files as bytes, little-endian fields read from them, and a small RIFF
// chunk walker for checking AVI files field by field.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace lumeno::test {

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

inline std::string FourCC(uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return s;
}

// One chunk: id ("RIFF", "LIST" or a plain id), for RIFF and LIST the form
// or list type, where its data starts in the file and how long it is.
struct RiffChunk {
  std::string id;
  std::string type;
  size_t dataAt = 0;
  uint32_t size = 0;
  std::vector<RiffChunk> children;

  // The first child with that id, or that list type for lists.
  const RiffChunk* Find(const std::string& name) const {
    for (const RiffChunk& c : children)
      if (c.id == name || ((c.id == "LIST" || c.id == "RIFF") && c.type == name)) return &c;
    return nullptr;
  }
  std::vector<const RiffChunk*> FindAll(const std::string& name) const {
    std::vector<const RiffChunk*> found;
    for (const RiffChunk& c : children)
      if (c.id == name) found.push_back(&c);
    return found;
  }
};

namespace detail {
inline bool ParseChunks(const std::vector<uint8_t>& b, size_t from, size_t to,
                        std::vector<RiffChunk>& out) {
  size_t at = from;
  while (at + 8 <= to) {
    RiffChunk c;
    c.id = FourCC(Le32(b, at));
    c.size = Le32(b, at + 4);
    c.dataAt = at + 8;
    if (c.dataAt + c.size > to) return false;
    if (c.id == "RIFF" || c.id == "LIST") {
      if (c.size < 4) return false;
      c.type = FourCC(Le32(b, c.dataAt));
      if (!ParseChunks(b, c.dataAt + 4, c.dataAt + c.size, c.children)) return false;
    }
    at = c.dataAt + c.size + (c.size & 1);
    out.push_back(std::move(c));
  }
  return at == to || at == to + 1;
}
}  // namespace detail

// The chunk tree of a RIFF file that fills the buffer exactly; nullopt when
// the sizes do not add up.
inline std::optional<RiffChunk> ParseRiff(const std::vector<uint8_t>& b) {
  std::vector<RiffChunk> top;
  if (!detail::ParseChunks(b, 0, b.size(), top) || top.size() != 1 || top[0].id != "RIFF")
    return std::nullopt;
  return top[0];
}

}  // namespace lumeno::test
