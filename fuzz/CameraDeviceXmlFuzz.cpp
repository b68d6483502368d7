// Random bytes as "CameraDevice.xml". Besides crashes, it stops on a broken
// invariant: every prefix has the USB form with a non-empty vid and pid, no
// more prefixes come out than the text names cameras, and each prefix
// accepts a device path that begins with it in other letter case.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CameraDevicePath.h"
#include "CameraDeviceXml.h"

namespace capture = lumeno::capture;

namespace {

constexpr std::string_view kHead = "\\\\?\\usb#vid_";

void Check(bool condition) {
  if (!condition) std::abort();
}

size_t CountOf(std::string_view text, std::string_view word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
    ++count;
  return count;
}

// prefix = head + vid + "&pid_" + pid for some non-empty vid and pid (either
// may hold "&pid_" itself).
bool HasNonEmptyIds(std::string_view prefix) {
  for (size_t at = prefix.find("&pid_", kHead.size() + 1); at != std::string_view::npos;
       at = prefix.find("&pid_", at + 1)) {
    if (at + 5 < prefix.size()) return true;
  }
  return false;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto prefixes = capture::ParseCameraDevicePrefixes(text);
  Check(prefixes.size() <= CountOf(text, "USBCamera"));
  for (const std::string& prefix : prefixes) {
    Check(prefix.compare(0, kHead.size(), kHead) == 0);
    Check(HasNonEmptyIds(prefix));
    const std::string path = Upper(prefix) + "&mi_00#1-1#" + capture::kCaptureInterfaceClass;
    Check(capture::PathHasPrefix(path, prefix));
  }
  return 0;
}
