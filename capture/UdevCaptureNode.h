// Reading one video4linux udev device: whether it is a USB capture node, its
// names, and its formats. Shared by the enumeration and the hotplug monitor.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CameraSource.h"

struct udev_device;

namespace lumeno::capture {

// The record of device without formats, or none when it has no node, the
// node cannot be opened or does not capture, or it has no USB parent with
// valid ids. Opens and closes the node.
std::optional<CameraRecord> IdentifyCaptureNode(udev_device* device);

// The formats of the V4L2 capture node at deviceNode: every pixel format,
// each of its frame sizes (discrete ones, or the largest of a stepwise
// range), each at the first frame interval the driver lists. Empty when the
// node cannot be opened.
std::vector<CameraFormat> EnumerateNodeFormats(const std::string& deviceNode);

}  // namespace lumeno::capture
