// Profile (INI) files with the behaviour the program expects of the Windows
// profile functions: sections and keys matched without regard to ASCII letter
// case, a missing file or key gives the default, integers parsed digit by digit,
// structs as upper-case hex with an 8-bit sum, and writes that change only the
// line they concern.
//
// Files: UTF-8 (with or without a byte-order mark), plain ASCII, and UTF-16 LE
// or BE with a byte-order mark; lines end in LF, CRLF or a lone CR. A write
// keeps the file's encoding and byte-order mark, and new lines take the line
// end of the file's first line (CRLF in a UTF-16 file without one, else LF); a
// new file is UTF-8 without a byte-order mark, with LF. Untouched lines are
// written back byte for byte. Bytes that are not valid in the file's encoding
// read as U+FFFD.
//
// Every write replaces the file atomically: the new content goes to a
// temporary file in the same folder, is flushed to disk and renamed over the
// old file, which keeps its permission bits. A write that fails (unreadable
// old file, full disk, missing folder) leaves the old file as it was and
// returns false. Calls are serialised within the process; there is no cache,
// every call reads the file anew (a ProfileSnapshot reads it once for many
// lookups).
//
// Paths are wide strings, converted to UTF-8 when the file is opened; a
// relative path is taken from the current directory. Only regular files of at
// most kMaxProfileFileBytes are read: anything else (a folder, a FIFO, a
// device, a larger file) reads like a missing file and refuses writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace lumeno::platform::profile {
// Settings files are a few kilobytes; one this large is damaged or not one.
inline constexpr size_t kMaxProfileFileBytes = size_t{16} << 20;
}  // namespace lumeno::platform::profile

// Copies the value of key in section into buffer (size characters, the
// terminating zero included) and returns the characters copied without the
// zero; a value that does not fit is cut to size - 1 characters. Blanks around
// the value and one pair of matching quotes (" or ') around it are removed.
// A missing file, section or key, or a line without '=', gives defaultValue
// (null as "") without its trailing blanks.
// section null: the names of all sections; key null: the keys of section. Each
// name ends in a zero and the list in a second zero; a list that does not fit
// is cut after whole characters, ends in two zeros, and size - 2 is returned.
// buffer null or size 0: returns 0 and writes nothing.
LUMENO_PLATFORM_API uint32_t GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key,
                                                      const wchar_t* defaultValue, wchar_t* buffer,
                                                      uint32_t size, const wchar_t* fileName);

// The value of key read as an integer: leading blanks, an optional sign, then
// decimal digits up to the first other character, taken modulo 2^32 (so "-1"
// gives 0xFFFFFFFF); no digits give 0. A missing key or an empty value gives
// defaultValue (as unsigned).
LUMENO_PLATFORM_API uint32_t GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key,
                                                   int32_t defaultValue, const wchar_t* fileName);

// Reads size bytes stored by WritePrivateProfileStructW. Returns false and
// leaves data untouched when the key is missing, the value is not exactly
// 2 * size + 2 hex digits (either case) or the 8-bit sum does not match.
LUMENO_PLATFORM_API bool GetPrivateProfileStructW(const wchar_t* section, const wchar_t* key,
                                                  void* data, uint32_t size,
                                                  const wchar_t* fileName);

// Sets key in section to value, creating the file, the section (at the end of
// the file) or the key (after the section's last non-blank line) as needed. An
// existing key keeps its spelling and place. value null deletes the key; key
// null deletes the section with all its lines. Refused (false, nothing
// written): a null section or file name, a line break in any argument, '=' in
// the key or ']' in the section name, which would make the entry unreadable.
// Deleting from a missing file succeeds without creating it.
LUMENO_PLATFORM_API bool WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key,
                                                    const wchar_t* value, const wchar_t* fileName);

// Stores size bytes of data as 2 * size + 2 upper-case hex digits: each byte in
// memory order, then the 8-bit sum of all bytes. data null deletes the key.
LUMENO_PLATFORM_API bool WritePrivateProfileStructW(const wchar_t* section, const wchar_t* key,
                                                    const void* data, uint32_t size,
                                                    const wchar_t* fileName);

// The pure text layer under the functions above: bytes to lines, lookups and
// edits on the lines, lines back to bytes, and the struct encoding. No file
// access; every input is accepted.
namespace lumeno::platform::profile {

enum class TextEncoding { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };
enum class LineEnd { kNone, kLf, kCrLf, kCr };

struct ProfileLine {
  std::wstring text;  // without the line end
  LineEnd end = LineEnd::kNone;
  // Where the line's bytes (line end excluded) lie in the parsed bytes; a
  // line that was edited or added has none and is encoded from text.
  size_t rawBegin = 0;
  size_t rawEnd = 0;
  bool hasRaw = false;
};

// A parsed file. Lines keep their original bytes so that writing the document
// back reproduces every line that was not edited.
struct ProfileDocument {
  TextEncoding encoding = TextEncoding::kUtf8;
  LineEnd newLineEnd = LineEnd::kLf;  // for lines that an edit adds
  std::vector<uint8_t> bytes;         // as parsed, byte-order mark included
  size_t bomBytes = 0;
  std::vector<ProfileLine> lines;
};

// Splits bytes into lines after detecting the encoding from the byte-order
// mark (none: UTF-8).
LUMENO_PLATFORM_API ProfileDocument ParseProfile(std::span<const uint8_t> bytes);

// The document's bytes: the byte-order mark, then each line, untouched lines
// as parsed. A document that was not edited gives back exactly its bytes.
LUMENO_PLATFORM_API std::vector<uint8_t> SerializeProfile(const ProfileDocument& document);

// The trimmed value of the first key of that name in the first section of that
// name (ASCII case ignored), quotes not removed; nullopt when there is none.
LUMENO_PLATFORM_API std::optional<std::wstring> FindValue(const ProfileDocument& document,
                                                          std::wstring_view section,
                                                          std::wstring_view key);

// Section names in file order, and the keys (lines with '=') of the first
// section of that name.
LUMENO_PLATFORM_API std::vector<std::wstring> SectionNames(const ProfileDocument& document);
LUMENO_PLATFORM_API std::vector<std::wstring> KeyNames(const ProfileDocument& document,
                                                       std::wstring_view section);

// The edits of WritePrivateProfileStringW; arguments are taken as valid (see
// IsWritableEntry). Each returns whether the document changed.
LUMENO_PLATFORM_API bool SetValue(ProfileDocument& document, std::wstring_view section,
                                  std::wstring_view key, std::wstring_view value);
LUMENO_PLATFORM_API bool DeleteKey(ProfileDocument& document, std::wstring_view section,
                                   std::wstring_view key);
LUMENO_PLATFORM_API bool DeleteSection(ProfileDocument& document, std::wstring_view section);

// Whether section, key and value can be written so that they read back: no
// line breaks or zeros, no '=' in the key, no ']' in the section. Null views
// (data() null) count as absent and are allowed.
LUMENO_PLATFORM_API bool IsWritableEntry(std::wstring_view section, std::wstring_view key,
                                         std::wstring_view value);

// One read of a profile file for many lookups: each Get answers what the
// Windows-named function of the same kind answered at the time of the read,
// with the same arguments (the file name left out). Reading is serialised with
// the profile functions' writes.
class LUMENO_PLATFORM_API ProfileSnapshot {
 public:
  explicit ProfileSnapshot(const wchar_t* fileName);

  uint32_t GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                     wchar_t* buffer, uint32_t size) const;
  uint32_t GetInt(const wchar_t* section, const wchar_t* key, int32_t defaultValue) const;
  bool GetStruct(const wchar_t* section, const wchar_t* key, void* data, uint32_t size) const;

  // The file was a regular file above kMaxProfileFileBytes, so it was not
  // read: every lookup gives its default.
  bool Oversized() const { return oversized_; }

 private:
  std::optional<std::wstring> ValueOf(const wchar_t* section, const wchar_t* key) const;

  ProfileDocument document_;
  bool oversized_ = false;
};

// The struct text of size bytes: 2 * size + 2 upper-case hex digits.
LUMENO_PLATFORM_API std::wstring EncodeStruct(const void* data, size_t size);

// Decodes struct text into size bytes at data. Returns false and leaves data
// untouched unless text is exactly 2 * size + 2 hex digits with a matching sum.
LUMENO_PLATFORM_API bool DecodeStruct(std::wstring_view text, void* data, size_t size);

}  // namespace lumeno::platform::profile
