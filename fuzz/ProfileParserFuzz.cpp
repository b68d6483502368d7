// Random bytes into the profile text layer and the struct decoder. Besides
// crashes, it stops on a broken invariant: an unedited document must write
// back to its own bytes, an edit must read back, and the decoder must accept
// nothing but the encoder's own output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace profile = lumeno::platform::profile;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void FuzzDocument(std::span<const uint8_t> bytes) {
  profile::ProfileDocument document = profile::ParseProfile(bytes);
  const std::vector<uint8_t> same = profile::SerializeProfile(document);
  Check(same.size() == bytes.size() && std::equal(same.begin(), same.end(), bytes.begin()));

  size_t listed = 0;
  for (const std::wstring& section : profile::SectionNames(document)) {
    for (const std::wstring& key : profile::KeyNames(document, section))
      (void)profile::FindValue(document, section, key);
    if (++listed == 16) break;
  }
  (void)profile::FindValue(document, L"Calibrate", L"CalibrateData");

  profile::SetValue(document, L"S", L"k", L"v42");
  const profile::ProfileDocument reread =
      profile::ParseProfile(profile::SerializeProfile(document));
  Check(profile::FindValue(reread, L"S", L"k") == std::optional<std::wstring>(L"v42"));
  profile::DeleteSection(document, L"S");
  profile::DeleteKey(document, L"Calibrate", L"CalibrateData");
  (void)profile::ParseProfile(profile::SerializeProfile(document));
}

// The bytes after the first as struct text, one character per byte, read
// into a record of a size the first byte chooses.
void FuzzStruct(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const size_t size = bytes[0] % 64;
  const std::wstring text(bytes.begin() + 1, bytes.end());
  uint8_t record[64];
  for (uint8_t& b : record) b = 0xA5;
  if (!profile::DecodeStruct(text, record, size)) {
    for (uint8_t b : record) Check(b == 0xA5);
    return;
  }
  std::wstring upper = text;
  for (wchar_t& c : upper)
    if (c >= L'a' && c <= L'f') c = static_cast<wchar_t>(c - 32);
  Check(profile::EncodeStruct(record, size) == upper);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  FuzzDocument(bytes);
  FuzzStruct(bytes);
  return 0;
}
