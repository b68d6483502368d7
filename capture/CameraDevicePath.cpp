/*
 * Builds a camera's path text from its USB ids and compares such texts without regard to ASCII
 * case. BuildCameraDevicePath checks its parts before joining them, while MakeUsbCameraPrefix
 * joins what it is given, so upper-case ids there match a built path only through the case folding
 * in PathHasPrefix.
 */
#include "CameraDevicePath.h"

#include <algorithm>

namespace lumeno::capture {
namespace {

// Plain range tests keep the result independent of the locale; bytes outside A to Z pass
// unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsHexOfLength(std::string_view text, size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), IsHexDigit);
}

std::string LowerHex(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
  return lower;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

}  // namespace

std::string BuildCameraDevicePath(const UsbCameraIds& ids) {
  if (!IsHexOfLength(ids.vendorId, 4) || !IsHexOfLength(ids.productId, 4) ||
      !IsHexOfLength(ids.interfaceNumber, 2) || ids.busPath.empty() ||
      ids.busPath.find('#') != std::string::npos) {
    return {};
  }
  return "\\\\?\\usb#vid_" + LowerHex(ids.vendorId) + "&pid_" + LowerHex(ids.productId) + "&mi_" +
         LowerHex(ids.interfaceNumber) + "#" + ids.busPath + "#" + kCaptureInterfaceClass;
}

std::string MakeUsbCameraPrefix(std::string_view vendorId, std::string_view productId) {
  std::string prefix = "\\\\?\\usb#vid_";
  prefix.append(vendorId).append("&pid_").append(productId);
  return prefix;
}

bool PathHasPrefix(std::string_view path, std::string_view prefix) {
  return path.size() >= prefix.size() && EqualIgnoringCase(path.substr(0, prefix.size()), prefix);
}

bool SamePath(std::string_view a, std::string_view b) { return EqualIgnoringCase(a, b); }

}  // namespace lumeno::capture
