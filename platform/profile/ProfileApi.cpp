// The Windows-named profile functions on top of the text layer and the data
// file helpers.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datafile.h"
#include "platform/profile.h"
#include "platform/utf8.h"
#include "profile/ProfileFile.h"

using lumeno::platform::DataFileContent;
using lumeno::platform::DataFileResult;
using lumeno::platform::profile::ProfileDocument;
using lumeno::platform::profile::ProfileSnapshot;

namespace {

namespace profile = lumeno::platform::profile;

// A null pointer becomes an empty view, because building a view straight from null is undefined
// behaviour.
std::wstring_view View(const wchar_t* s) { return s ? std::wstring_view(s) : std::wstring_view(); }

// Lookups and edits share this size limit. A file over it gives kTooLarge, which a snapshot treats
// as an empty document and DocumentForWriting treats as a failure.
DataFileContent ReadProfileFile(const std::string& path) {
  return lumeno::platform::ReadDataFile(path, profile::kMaxProfileFileBytes);
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view WithoutTrailingBlanks(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Takes off one matching pair at most: "a' stays as it is. The size check keeps a lone quote from
// counting as both ends.
std::wstring_view WithoutQuotes(std::wstring_view s) {
  if (s.size() >= 2 && (s.front() == L'"' || s.front() == L'\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

// size must be at least 1, since size - 1 would wrap at zero; GetString checks that first. Longer
// text is cut: "hello" with size 4 stores "hel" and a zero and returns 3.
uint32_t CopyValue(std::wstring_view text, wchar_t* buffer, uint32_t size) {
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = L'\0';
  return static_cast<uint32_t>(n);
}

// Names each followed by a zero, then one more zero. A list that does not fit
// ends in two zeros at the end of the buffer.
uint32_t CopyNameList(const std::vector<std::wstring>& names, wchar_t* buffer, uint32_t size) {
  if (size == 1) {
    buffer[0] = L'\0';
    return 0;
  }
  const size_t room = size - 1;  // the final zero always has its place
  size_t at = 0;
  for (const std::wstring& name : names) {
    // With size 6, the names "ab" and "cd" give room 5. "ab" takes three slots, then 3 + 2 + 1
    // exceeds 5, so "cd" is copied to slots 3 and 4, slots 4 and 5 are zeroed, and 4 is returned.
    if (at + name.size() + 1 > room) {
      const size_t fits = room - at;  // at least 0; room >= 1
      std::copy_n(name.begin(), std::min(fits, name.size()), buffer + at);
      buffer[size - 2] = L'\0';
      buffer[size - 1] = L'\0';
      return size - 2;
    }
    std::copy(name.begin(), name.end(), buffer + at);
    at += name.size();
    buffer[at++] = L'\0';
  }
  buffer[at] = L'\0';
  // An empty list also ends in two zeros, so a caller walking the names stops at once.
  if (at == 0 && size >= 2) buffer[1] = L'\0';
  return static_cast<uint32_t>(at);
}

// Skips leading blanks and control characters, takes one sign, then stops at the first non-digit:
// "-12abc" gives 4294967284, which is -12 as int32_t, and "0x10" gives 0.
uint32_t ParseProfileInt(std::wstring_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] != L'\0' && static_cast<uint32_t>(s[i]) <= L' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
  uint32_t total = 0;  // wraps modulo 2^32, as the system's parser does
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i)
    total = total * 10u + static_cast<uint32_t>(s[i] - L'0');
  return negative ? 0u - total : total;
}

// Reads the file for an edit. False when an existing file cannot be read: a
// write must never replace a file whose lines it could not keep.
bool DocumentForWriting(const std::string& path, ProfileDocument& document) {
  // Takes no lock itself; the caller must hold ProfileMutex until the edited file has been
  // replaced.
  const DataFileContent content = ReadProfileFile(path);
  // A missing file is no failure, so an entry can be written before the file exists.
  if (content.result != DataFileResult::kRead && content.result != DataFileResult::kMissing)
    return false;
  document = profile::ParseProfile(content.bytes);
  return true;
}

}  // namespace

namespace lumeno::platform::profile {

ProfileSnapshot::ProfileSnapshot(const wchar_t* fileName) {
  if (fileName == nullptr) return;
  DataFileContent content;
  {
    // The lock covers only the read. Parsing and later lookups work on this snapshot's own copy,
    // so they need no lock and do not see later writes.
    std::lock_guard<std::mutex> lock(ProfileMutex());
    content = ReadProfileFile(WideToUtf8(fileName));
  }
  // Recorded separately, because an oversized file otherwise looks the same as an empty one.
  oversized_ = content.result == DataFileResult::kTooLarge;
  // Anything unread leaves the empty document: every lookup then falls back
  // to its default.
  if (content.result == DataFileResult::kRead) document_ = ParseProfile(content.bytes);
}

// The trimmed, unquoted value as GetPrivateProfileStringW sees it, or none.
std::optional<std::wstring> ProfileSnapshot::ValueOf(const wchar_t* section,
                                                     const wchar_t* key) const {
  if (section == nullptr || key == nullptr) return std::nullopt;
  std::optional<std::wstring> value = FindValue(document_, section, key);
  // The view points into *value, so a separate string is built from it before *value is replaced.
  if (value) *value = std::wstring(WithoutQuotes(*value));
  return value;
}

uint32_t ProfileSnapshot::GetString(const wchar_t* section, const wchar_t* key,
                                    const wchar_t* defaultValue, wchar_t* buffer,
                                    uint32_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  // The null tests run in this order: without a section the key is ignored and section names are
  // listed; with a section but no key, that section's keys are listed.
  if (section == nullptr) return CopyNameList(SectionNames(document_), buffer, size);
  if (key == nullptr) return CopyNameList(KeyNames(document_, section), buffer, size);
  if (const std::optional<std::wstring> value = ValueOf(section, key))
    return CopyValue(*value, buffer, size);
  // The default loses its trailing blanks but, unlike a value from the file, keeps its quotes.
  return CopyValue(WithoutTrailingBlanks(View(defaultValue)), buffer, size);
}

uint32_t ProfileSnapshot::GetInt(const wchar_t* section, const wchar_t* key,
                                 int32_t defaultValue) const {
  const std::optional<std::wstring> value = ValueOf(section, key);
  // An entry that is present but empty, or just a pair of quotes, counts as missing here. Text
  // without digits does not: "abc" gives 0, not the default.
  if (!value || value->empty()) return static_cast<uint32_t>(defaultValue);
  return ParseProfileInt(*value);
}

bool ProfileSnapshot::GetStruct(const wchar_t* section, const wchar_t* key, void* data,
                                uint32_t size) const {
  if (section == nullptr || key == nullptr) return false;
  // Goes past ValueOf, so quotes are not removed; DecodeStruct refuses them as non-hex characters.
  const std::optional<std::wstring> value = FindValue(document_, section, key);
  return value && DecodeStruct(*value, data, size);
}

}  // namespace lumeno::platform::profile

uint32_t GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key,
                                  const wchar_t* defaultValue, wchar_t* buffer, uint32_t size,
                                  const wchar_t* fileName) {
  // Tested before the snapshot is built, so a useless call does not read the file.
  if (buffer == nullptr || size == 0) return 0;
  return ProfileSnapshot(fileName).GetString(section, key, defaultValue, buffer, size);
}

uint32_t GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key, int32_t defaultValue,
                               const wchar_t* fileName) {
  return ProfileSnapshot(fileName).GetInt(section, key, defaultValue);
}

bool GetPrivateProfileStructW(const wchar_t* section, const wchar_t* key, void* data, uint32_t size,
                              const wchar_t* fileName) {
  if (section == nullptr || key == nullptr) return false;
  return ProfileSnapshot(fileName).GetStruct(section, key, data, size);
}

bool WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* fileName) {
  if (section == nullptr || fileName == nullptr) return false;
  // A null key or value passes as empty text, which lets deletions through this check.
  if (!profile::IsWritableEntry(section, View(key), View(value))) return false;
  // Held from the read to the replacement, so that two threads cannot both edit the same old
  // content and lose one change. The mutex is not recursive: building a ProfileSnapshot with a
  // file name below this point would deadlock.
  std::lock_guard<std::mutex> lock(profile::ProfileMutex());
  const std::string path = lumeno::platform::WideToUtf8(fileName);
  ProfileDocument document;
  if (!DocumentForWriting(path, document)) return false;
  bool changed = false;
  // A null key deletes the whole section, whatever value holds; a null value deletes one key.
  // Deleting something absent leaves changed false and still succeeds.
  if (key == nullptr)
    changed = profile::DeleteSection(document, section);
  else if (value == nullptr)
    changed = profile::DeleteKey(document, section, key);
  else
    changed = profile::SetValue(document, section, key, value);
  if (!changed) return true;  // the file already says so
  return lumeno::platform::ReplaceFileAtomically(path, profile::SerializeProfile(document));
}

bool WritePrivateProfileStructW(const wchar_t* section, const wchar_t* key, const void* data,
                                uint32_t size, const wchar_t* fileName) {
  if (data == nullptr) return WritePrivateProfileStringW(section, key, nullptr, fileName);
  // The bytes 01 FF become "01FF00", since their sum 0x100 keeps only its low 8 bits. Size 0 gives
  // "00", the checksum alone.
  const std::wstring text = profile::EncodeStruct(data, size);
  return WritePrivateProfileStringW(section, key, text.c_str(), fileName);
}
