#include "CameraDeviceXml.h"

#include <tinyxml.h>

#include <cstddef>

#include "CameraDevicePath.h"
#include "platform/datafile.h"

namespace lumeno::capture {
namespace {

constexpr char kCameraElement[] = "USBCamera";
// A list of a few cameras is well under a kilobyte; anything far larger is
// not one.
constexpr size_t kMaxFileBytes = 1 << 20;

// The attribute's text, empty when it is missing.
std::string_view AttributeText(const TiXmlElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// Opened without blocking: a FIFO or a device at the path reads as missing.
bool ReadSmallFile(const std::string& path, std::string& text) {
  const platform::DataFileContent content = platform::ReadDataFile(path, kMaxFileBytes);
  if (content.result != platform::DataFileResult::kRead) return false;
  text.assign(content.bytes.begin(), content.bytes.end());
  return true;
}

}  // namespace

std::vector<std::string> ParseCameraDevicePrefixes(std::string_view xmlText) {
  std::vector<std::string> prefixes;
  // TinyXML reads up to a terminating zero; a copy gives it one.
  const std::string text(xmlText);
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (document.Error()) return prefixes;
  const TiXmlElement* root = document.FirstChildElement();
  if (root == nullptr) return prefixes;
  for (const TiXmlElement* camera = root->FirstChildElement(kCameraElement); camera != nullptr;
       camera = camera->NextSiblingElement(kCameraElement)) {
    const std::string_view vendorId = AttributeText(*camera, "vid");
    const std::string_view productId = AttributeText(*camera, "pid");
    if (vendorId.empty() || productId.empty()) break;
    prefixes.push_back(MakeUsbCameraPrefix(vendorId, productId));
  }
  return prefixes;
}

std::vector<std::string> ReadCameraDevicePrefixes(const std::string& path) {
  std::string text;
  if (!ReadSmallFile(path, text)) return {};
  return ParseCameraDevicePrefixes(text);
}

}  // namespace lumeno::capture
