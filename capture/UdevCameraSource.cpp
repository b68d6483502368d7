/*
 * Lists cameras by scanning udev's video4linux devices, keeping those that IdentifyCaptureNode
 * accepts, adding their formats and sorting the result. Smart pointers own the udev handles and
 * release them in reverse order, the context last.
 */
#include "UdevCameraSource.h"

#include <libudev.h>

#include <algorithm>
#include <memory>

#include "UdevCaptureNode.h"

namespace lumeno::capture {
namespace {

struct UdevUnref {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};

}  // namespace

bool UdevCameraSource::Enumerate(std::vector<CameraRecord>& cameras) {
  // Cleared first, so a failed call leaves no records from an earlier one.
  cameras.clear();
  std::unique_ptr<udev, UdevUnref> context(udev_new());
  if (!context) return false;
  std::unique_ptr<udev_enumerate, UdevUnref> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "video4linux") < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0) {
    return false;
  }
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    std::unique_ptr<udev_device, UdevUnref> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    // A device can vanish between the scan and this lookup; it is skipped and the rest are still
    // listed.
    if (!device) continue;
    std::optional<CameraRecord> record = IdentifyCaptureNode(device.get());
    if (!record) continue;
    // Opens the node a second time; if that fails, the camera stays listed with no formats.
    record->formats = EnumerateNodeFormats(record->deviceNode);
    cameras.push_back(std::move(*record));
  }
  std::stable_sort(cameras.begin(), cameras.end(),
                   [](const CameraRecord& a, const CameraRecord& b) {
                     return a.deviceInstance < b.deviceInstance;
                   });
  return true;
}

}  // namespace lumeno::capture
