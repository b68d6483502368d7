// The cameras the program accepts and their formats, one catalogue per main
// window. A camera is accepted when its device path begins (letter case
// ignored) with one of the accepted prefixes: the built-in one first, then
// those of "CameraDevice.xml". Used on the user-interface thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CameraSource.h"

namespace lumeno::capture {

class CCameraCatalog {
 public:
  // The system's cameras (UdevCameraSource), prefixes from "CameraDevice.xml"
  // in the current directory; refreshed once.
  CCameraCatalog();
  // Cameras from source (never null), prefixes from the file at
  // cameraDeviceFile; refreshed once.
  CCameraCatalog(std::unique_ptr<ICameraSource> source, const std::string& cameraDeviceFile);
  CCameraCatalog(const CCameraCatalog&) = delete;
  CCameraCatalog& operator=(const CCameraCatalog&) = delete;

  // Rebuilds the accepted cameras from a new enumeration, keeping its order.
  // False, with no camera accepted, when the enumeration failed.
  bool Refresh();

  // Some accepted camera's device path equals path, letter case ignored.
  bool HasPath(std::string_view path) const;

  // The first format of the accepted camera with that path (letter case
  // ignored) whose name (FormatName) equals name exactly, letter case
  // included; none when there is no such camera or format.
  std::optional<CameraFormat> FindFormat(std::string_view path, std::string_view name) const;

  // FindFormat, else the built-in default (DefaultCameraFormat).
  CameraFormat FormatOrDefault(std::string_view path, std::string_view name) const;

  // favourite when HasPath finds it, else the first accepted camera's path;
  // none when no camera is accepted.
  std::optional<std::string> ChooseDevicePath(std::string_view favourite) const;

  // The names of the formats of the camera with that path, in its order;
  // empty for an unknown path.
  std::vector<std::string> FormatNames(std::string_view path) const;

  bool IsAccepted(std::string_view devicePath) const;

  const std::vector<std::string>& Prefixes() const { return prefixes_; }
  const std::vector<CameraRecord>& Cameras() const { return cameras_; }

 private:
  const CameraRecord* FindCamera(std::string_view path) const;

  std::unique_ptr<ICameraSource> source_;
  std::vector<std::string> prefixes_;
  std::vector<CameraRecord> cameras_;
};

}  // namespace lumeno::capture
