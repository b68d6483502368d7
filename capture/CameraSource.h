// Where the catalogue's cameras come from: an enumeration of the capture
// devices present, each with its formats. The system's backend is
// UdevCameraSource; tests put a fake behind the same interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CameraFormat.h"

namespace lumeno::capture {

struct CameraRecord {
  std::string friendlyName;
  // The Windows-form path (CameraDevicePath.h) that names the camera.
  std::string devicePath;
  // The V4L2 node the capture pipeline opens, e.g. "/dev/video0".
  std::string deviceNode;
  // The node's minor number.
  int32_t deviceInstance = -1;
  // In the driver's order: pixel formats, then frame sizes.
  std::vector<CameraFormat> formats;
};

class ICameraSource {
 public:
  virtual ~ICameraSource() = default;
  // Replaces cameras with the capture devices present, in a stable order.
  // False, with cameras empty, when the enumeration itself failed; no
  // device present is success.
  virtual bool Enumerate(std::vector<CameraRecord>& cameras) = 0;
};

}  // namespace lumeno::capture
