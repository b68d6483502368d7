/*
 * Keeps the cameras that pass a prefix test and answers questions about them by device path and
 * format name. The constructor collects the prefixes first and then calls Refresh, which filters a
 * new enumeration through them. Lookups by path go through FindCamera's linear search of that
 * list, so the answers describe the last Refresh and not what is plugged in now.
 */
#include "CameraCatalog.h"

#include <utility>

#include "CameraDevicePath.h"
#include "CameraDeviceXml.h"
#include "UdevCameraSource.h"

namespace lumeno::capture {

CCameraCatalog::CCameraCatalog()
    : CCameraCatalog(std::make_unique<UdevCameraSource>(), kCameraDeviceFileName) {}

CCameraCatalog::CCameraCatalog(std::unique_ptr<ICameraSource> source,
                               const std::string& cameraDeviceFile)
    : source_(std::move(source)) {
  prefixes_.push_back(kBuiltInCameraPrefix);
  for (std::string& prefix : ReadCameraDevicePrefixes(cameraDeviceFile)) {
    prefixes_.push_back(std::move(prefix));
  }
  // Must come after the prefixes are complete, since IsAccepted reads them. The result is not
  // passed on: a failed enumeration leaves an empty catalogue.
  Refresh();
}

bool CCameraCatalog::Refresh() {
  // Cleared before the enumeration, so a failure cannot leave old cameras behind.
  cameras_.clear();
  std::vector<CameraRecord> present;
  if (!source_->Enumerate(present)) return false;
  for (CameraRecord& camera : present) {
    if (IsAccepted(camera.devicePath)) cameras_.push_back(std::move(camera));
  }
  return true;
}

bool CCameraCatalog::IsAccepted(std::string_view devicePath) const {
  for (const std::string& prefix : prefixes_) {
    if (PathHasPrefix(devicePath, prefix)) return true;
  }
  return false;
}

// The pointer leads into cameras_ and is invalid after the next Refresh, so callers copy what they
// need before returning.
const CameraRecord* CCameraCatalog::FindCamera(std::string_view path) const {
  for (const CameraRecord& camera : cameras_) {
    if (SamePath(camera.devicePath, path)) return &camera;
  }
  return nullptr;
}

bool CCameraCatalog::HasPath(std::string_view path) const { return FindCamera(path) != nullptr; }

std::optional<CameraFormat> CCameraCatalog::FindFormat(std::string_view path,
                                                       std::string_view name) const {
  const CameraRecord* camera = FindCamera(path);
  if (camera == nullptr) return std::nullopt;
  for (const CameraFormat& format : camera->formats) {
    if (FormatName(format) == name) return format;
  }
  return std::nullopt;
}

CameraFormat CCameraCatalog::FormatOrDefault(std::string_view path, std::string_view name) const {
  return FindFormat(path, name).value_or(DefaultCameraFormat());
}

std::optional<std::string> CCameraCatalog::ChooseDevicePath(std::string_view favourite) const {
  if (!favourite.empty() && HasPath(favourite)) return std::string(favourite);
  if (cameras_.empty()) return std::nullopt;
  return cameras_.front().devicePath;
}

std::vector<std::string> CCameraCatalog::FormatNames(std::string_view path) const {
  std::vector<std::string> names;
  if (const CameraRecord* camera = FindCamera(path)) {
    for (const CameraFormat& format : camera->formats) names.push_back(FormatName(format));
  }
  return names;
}

}  // namespace lumeno::capture
