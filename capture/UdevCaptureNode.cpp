/*
 * Reads one video4linux device through two channels: sysfs attributes by way of udev for its USB
 * identity and name, and V4L2 ioctls on the opened node for its capabilities and formats.
 * IdentifyCaptureNode builds the record and EnumerateNodeFormats walks pixel formats, then sizes,
 * then the first interval of each. Each of the two opens the node for itself and closes it on
 * return, so no descriptor outlives a call.
 */
#include "UdevCaptureNode.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CameraDevicePath.h"

namespace lumeno::capture {
namespace {

// Closes the node when the scope ends.
class NodeFile {
 public:
  // Nonblocking, so opening does not wait on the device, and close-on-exec, so child processes do
  // not inherit the descriptor.
  explicit NodeFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
  ~NodeFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  NodeFile(const NodeFile&) = delete;
  NodeFile& operator=(const NodeFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Repeats a request that a signal interrupted, so the callers can take a negative result as a real
// refusal or the end of a list.
int Ioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

// A null device and a missing attribute both give an empty string.
std::string Attribute(udev_device* device, const char* name) {
  const char* value = device != nullptr ? udev_device_get_sysattr_value(device, name) : nullptr;
  return value != nullptr ? std::string(value) : std::string();
}

// Sysfs attribute texts end in a newline on some kernels' attributes.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The length is bounded by the field size, so a text that fills its field without a terminator is
// not read past the end.
std::string CString(const __u8* text, size_t size) {
  return std::string(reinterpret_cast<const char*>(text),
                     strnlen(reinterpret_cast<const char*>(text), size));
}

// The node's own capabilities when the driver reports them apart.
__u32 NodeCapabilities(const v4l2_capability& caps) {
  // The general field covers the whole physical device, so a node that does not capture itself
  // could seem to because a sibling node does.
  return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
}

std::string UsbDevicePath(udev_device* device) {
  // Both parents are borrowed from device and live as long as it does, so they must not be
  // unreferenced here.
  udev_device* interface =
      udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
  udev_device* usbDevice =
      udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
  // The empty path makes IdentifyCaptureNode drop devices that are not on USB.
  if (interface == nullptr || usbDevice == nullptr) return {};
  const char* busPath = udev_device_get_sysname(usbDevice);
  UsbCameraIds ids{
      Trimmed(Attribute(usbDevice, "idVendor")), Trimmed(Attribute(usbDevice, "idProduct")),
      Trimmed(Attribute(interface, "bInterfaceNumber")), busPath != nullptr ? busPath : ""};
  return BuildCameraDevicePath(ids);
}

// The first interval listed for the size, or 0/0 when none is.
v4l2_fract FirstInterval(int fd, __u32 pixelFormat, __u32 width, __u32 height) {
  v4l2_frmivalenum interval{};
  interval.index = 0;
  interval.pixel_format = pixelFormat;
  interval.width = width;
  interval.height = height;
  // Drivers that do not list intervals fail this request; the size is still reported, with 0/0 as
  // its interval.
  if (Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) return v4l2_fract{0, 0};
  // Stepwise and continuous ranges: their shortest interval comes first.
  return interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
}

void AddSizesOf(int fd, __u32 pixelFormat, std::vector<CameraFormat>& formats) {
  v4l2_frmsizeenum size{};
  size.pixel_format = pixelFormat;
  // The driver refuses the first index past its list, which ends the loop.
  for (size.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
    __u32 width = size.discrete.width;
    __u32 height = size.discrete.height;
    // The discrete and stepwise members share storage, so type decides which reading is
    // meaningful.
    if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
      width = size.stepwise.max_width;
      height = size.stepwise.max_height;
    }
    const v4l2_fract interval = FirstInterval(fd, pixelFormat, width, height);
    formats.push_back(
        MakeCameraFormat(pixelFormat, width, height, interval.numerator, interval.denominator));
    // A stepwise or continuous range is a single entry, so there is no next index to ask for.
    if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
  }
}

}  // namespace

std::optional<CameraRecord> IdentifyCaptureNode(udev_device* device) {
  const char* node = udev_device_get_devnode(device);
  if (node == nullptr) return std::nullopt;
  CameraRecord record;
  record.deviceNode = node;
  record.devicePath = UsbDevicePath(device);
  // Tested before the node is opened, so devices without a usable USB path are never opened.
  if (record.devicePath.empty()) return std::nullopt;
  NodeFile file(record.deviceNode);
  if (file.fd() < 0) return std::nullopt;
  v4l2_capability caps{};
  if (Ioctl(file.fd(), VIDIOC_QUERYCAP, &caps) < 0) return std::nullopt;
  if ((NodeCapabilities(caps) & V4L2_CAP_VIDEO_CAPTURE) == 0) return std::nullopt;
  record.friendlyName = Trimmed(Attribute(device, "name"));
  // The driver's card name stands in when sysfs has no name.
  if (record.friendlyName.empty()) record.friendlyName = CString(caps.card, sizeof caps.card);
  // This minor number is the key UdevCameraSource::Enumerate sorts by.
  record.deviceInstance = static_cast<int32_t>(minor(udev_device_get_devnum(device)));
  return record;
}

std::vector<CameraFormat> EnumerateNodeFormats(const std::string& deviceNode) {
  std::vector<CameraFormat> formats;
  NodeFile file(deviceNode);
  if (file.fd() < 0) return formats;
  // Zeroed because V4L2 expects the reserved fields of its structures to be clear.
  v4l2_fmtdesc formatEntry{};
  formatEntry.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (formatEntry.index = 0; Ioctl(file.fd(), VIDIOC_ENUM_FMT, &formatEntry) == 0;
       ++formatEntry.index) {
    AddSizesOf(file.fd(), formatEntry.pixelformat, formats);
  }
  return formats;
}

}  // namespace lumeno::capture
