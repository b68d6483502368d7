// Camera device paths in the Windows form the program compares and stores:
// \\?\usb#vid_XXXX&pid_YYYY&mi_NN#<bus path>#{65e8773d-8f56-11d0-a3b9-00a0c9223196},
// lower-case hex, built from the USB parent of a V4L2 capture node.
#pragma once

#include <string>
#include <string_view>

namespace lumeno::capture {

// The capture interface class, the path's last part.
inline constexpr char kCaptureInterfaceClass[] = "{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
// Cameras whose path begins with this are always accepted.
inline constexpr char kBuiltInCameraPrefix[] = "\\\\?\\usb#vid_a088&pid_0820";

// What udev tells about a capture node's USB parents. The ids are the sysfs
// texts (idVendor, idProduct: 4 hex digits; bInterfaceNumber: 2); busPath is
// the USB device's name on its bus, e.g. "3-1.2".
struct UsbCameraIds {
  std::string vendorId;
  std::string productId;
  std::string interfaceNumber;
  std::string busPath;
};

// The device path for ids, hex digits in lower case. Empty when vendorId or
// productId is not 4 hex digits, interfaceNumber not 2, or busPath is empty
// or holds '#' (which would split the path).
std::string BuildCameraDevicePath(const UsbCameraIds& ids);

// "\\?\usb#vid_<vid>&pid_<pid>", the values taken as given.
std::string MakeUsbCameraPrefix(std::string_view vendorId, std::string_view productId);

// True when path begins with prefix, ASCII letters compared without regard
// to case. An empty prefix accepts every path.
bool PathHasPrefix(std::string_view path, std::string_view prefix);

// True when a and b are equal, ASCII letters compared without regard to case.
bool SamePath(std::string_view a, std::string_view b);

}  // namespace lumeno::capture
