// The uinput backend: one virtual absolute mouse made through libevdev.
//
// The device has ABS_X/ABS_Y, three mouse buttons and a wheel, and neither
// INPUT_PROP_DIRECT, BTN_TOUCH nor relative axes, so udev tags it a mouse
// (not a touch screen or tablet) and libinput delivers absolute pointer
// motion on X11 and Wayland alike.
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "InputBackendFactories.h"
#include "UinputEncoding.h"
#include "platform/system.h"

namespace lumeno::platform {
namespace {

constexpr char kDeviceName[] = "Lumeno absolute pointer";

void LogFailure(const std::string& what, int error) {
  DebugOutput(("input: uinput: " + what + ": " + std::strerror(error) + "\n").c_str());
}

struct EvdevDeleter {
  void operator()(libevdev* dev) const { libevdev_free(dev); }
};
using EvdevPtr = std::unique_ptr<libevdev, EvdevDeleter>;

// The device template uinput copies into the new device; nullptr when libevdev
// refuses a code (only when out of memory).
EvdevPtr DescribeAbsoluteMouse() {
  EvdevPtr dev(libevdev_new());
  if (!dev) return nullptr;
  libevdev_set_name(dev.get(), kDeviceName);
  libevdev_set_id_bustype(dev.get(), BUS_VIRTUAL);
  input_absinfo axis{};
  axis.minimum = 0;
  axis.maximum = kAbsoluteInputMax;
  bool ok = libevdev_enable_event_code(dev.get(), EV_ABS, ABS_X, &axis) == 0 &&
            libevdev_enable_event_code(dev.get(), EV_ABS, ABS_Y, &axis) == 0;
  for (unsigned int button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE})
    ok = ok && libevdev_enable_event_code(dev.get(), EV_KEY, button, nullptr) == 0;
  for (unsigned int wheel : {REL_WHEEL, REL_WHEEL_HI_RES})
    ok = ok && libevdev_enable_event_code(dev.get(), EV_REL, wheel, nullptr) == 0;
  if (!ok) return nullptr;
  return dev;
}

class UinputBackend : public InputBackend {
 public:
  // Takes over fd and device.
  UinputBackend(int fd, libevdev_uinput* device)
      : fd_(fd),
        device_(device),
        settledAt_(std::chrono::steady_clock::now() + std::chrono::milliseconds(kUinputSettleMs)) {}
  ~UinputBackend() override {
    libevdev_uinput_destroy(device_);
    ::close(fd_);
  }
  UinputBackend(const UinputBackend&) = delete;
  UinputBackend& operator=(const UinputBackend&) = delete;

  const char* Name() const override { return "uinput"; }

  bool Send(const INPUT& input) override {
    if (!EncodeUinputEvents(input, wheel_, events_)) return false;
    WaitUntilSettled();
    for (size_t i = 0; i < events_.count; ++i) {
      const UinputEvent& e = events_.items[i];
      const int rc = libevdev_uinput_write_event(device_, e.type, e.code, e.value);
      if (rc != 0) {
        LogFailure("writing an event", -rc);
        return false;
      }
    }
    return true;
  }

 private:
  // Events written before the display server has opened the new node are
  // lost; it learns of the node through udev, so give it a moment once.
  void WaitUntilSettled() {
    if (settled_) return;
    std::this_thread::sleep_until(settledAt_);
    settled_ = true;
  }

  int fd_;
  libevdev_uinput* device_;
  std::chrono::steady_clock::time_point settledAt_;
  bool settled_ = false;
  WheelDetents wheel_;
  UinputEvents events_;  // reused, so that sending allocates nothing
};

}  // namespace

std::unique_ptr<InputBackend> OpenUinputBackend(const char* devicePath) {
  const int fd = ::open(devicePath, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LogFailure(std::string("cannot open ") + devicePath, errno);
    return nullptr;
  }
  EvdevPtr prototype = DescribeAbsoluteMouse();
  if (!prototype) {
    LogFailure("cannot describe the device", ENOMEM);
    ::close(fd);
    return nullptr;
  }
  libevdev_uinput* device = nullptr;
  const int rc = libevdev_uinput_create_from_device(prototype.get(), fd, &device);
  if (rc != 0) {
    LogFailure(std::string("cannot create a device through ") + devicePath, -rc);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<UinputBackend>(fd, device);
}

}  // namespace lumeno::platform
