// The system's cameras: V4L2 nodes of the video4linux subsystem that can
// capture video (VIDIOC_QUERYCAP) and sit on a USB interface, named by
// their USB parent, with the formats V4L2 enumerates.
#pragma once

#include "CameraSource.h"

namespace lumeno::capture {

class UdevCameraSource final : public ICameraSource {
 public:
  // Orders the cameras by device node number. Nodes that cannot be opened
  // (permissions, unplugged meanwhile), that do not capture, or that have
  // no USB parent are left out. False only when udev cannot enumerate.
  bool Enumerate(std::vector<CameraRecord>& cameras) override;
};

}  // namespace lumeno::capture
