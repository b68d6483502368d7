// The uinput backend: one virtual absolute mouse made through libevdev.
//
// The device has ABS_X/ABS_Y, three mouse buttons and a wheel, and neither
// INPUT_PROP_DIRECT, BTN_TOUCH nor relative axes, so udev tags it a mouse
// (not a touch screen or tablet) and libinput delivers absolute pointer
// motion on X11 and Wayland alike.
#include "UinputBackend.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "InputBackendFactories.h"

namespace lumeno::platform {
namespace {

constexpr char kDeviceName[] = "Lumeno absolute pointer";

void Log(const std::string& text) { DebugOutput(("input: uinput: " + text + "\n").c_str()); }

void LogFailure(const std::string& what, int error) { Log(what + ": " + std::strerror(error)); }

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
  axis.maximum = kUinputAxisMax;
  bool ok = libevdev_enable_event_code(dev.get(), EV_ABS, ABS_X, &axis) == 0 &&
            libevdev_enable_event_code(dev.get(), EV_ABS, ABS_Y, &axis) == 0;
  for (unsigned int button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE})
    ok = ok && libevdev_enable_event_code(dev.get(), EV_KEY, button, nullptr) == 0;
  for (unsigned int wheel : {REL_WHEEL, REL_WHEEL_HI_RES})
    ok = ok && libevdev_enable_event_code(dev.get(), EV_REL, wheel, nullptr) == 0;
  if (!ok) return nullptr;
  return dev;
}

// The absolute mouse through the uinput node at a path.
class EvdevUinputDevice : public UinputDevice {
 public:
  explicit EvdevUinputDevice(std::string path) : path_(std::move(path)) {}
  ~EvdevUinputDevice() override { Destroy(); }
  EvdevUinputDevice(const EvdevUinputDevice&) = delete;
  EvdevUinputDevice& operator=(const EvdevUinputDevice&) = delete;

  bool Create() override {
    Destroy();
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      LogFailure("cannot open " + path_, errno);
      return false;
    }
    EvdevPtr prototype = DescribeAbsoluteMouse();
    if (!prototype) {
      LogFailure("cannot describe the device", ENOMEM);
      ::close(fd);
      return false;
    }
    // Given a descriptor, libevdev leaves closing it to the caller, and the device needs it open
    // as long as it lives. The prototype is only read here and may go afterwards.
    const int rc = libevdev_uinput_create_from_device(prototype.get(), fd, &device_);
    if (rc != 0) {
      LogFailure("cannot create a device through " + path_, -rc);
      device_ = nullptr;
      ::close(fd);
      return false;
    }
    fd_ = fd;
    return true;
  }

  void Destroy() override {
    // Removing the device goes through fd_, so closing comes second. Both fields are then reset,
    // so that the destructor can follow an earlier Destroy.
    if (device_ != nullptr) libevdev_uinput_destroy(device_);
    if (fd_ >= 0) ::close(fd_);
    device_ = nullptr;
    fd_ = -1;
  }

  // Stops at the first refused event, so a frame may be left half written, without its SYN_REPORT;
  // WriteWhatIsDue then drops the device.
  bool Write(const UinputFrame& frame) override {
    for (size_t i = 0; i < frame.count; ++i) {
      const UinputEvent& e = frame.items[i];
      const int rc = libevdev_uinput_write_event(device_, e.type, e.code, e.value);
      if (rc != 0) {
        LogFailure("writing an event", -rc);
        return false;
      }
    }
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  libevdev_uinput* device_ = nullptr;
};

// Without a layout the calibrated screen is the whole desktop; aiming at
// the centres of 65536 columns keeps each position within a sixteenth of
// the program's unit.
constexpr DesktopLayout kWholeDesktop =
    SingleScreenLayout(kAbsoluteInputMax + 1, kAbsoluteInputMax + 1);

}  // namespace

UinputDevice::~UinputDevice() = default;

UinputBackend::UinputBackend(std::unique_ptr<UinputDevice> device,
                             std::unique_ptr<DesktopLayoutSource> layout, const Clock& clock,
                             bool created)
    : device_(std::move(device)),
      layout_(std::move(layout)),
      clock_(clock),
      created_(created),
      settledAtNs_(created ? clock.NowNanoseconds() + kUinputSettleNs : 0),
      thread_([this] { Run(); }) {}

// The join comes before Destroy because the thread uses device_ without the lock; after it,
// created_ can be read unlocked. Steps still waiting for their time are not written.
UinputBackend::~UinputBackend() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
  if (created_) device_->Destroy();
}

// True means queued, not written: steps accepted while there is no device are cleared by the
// thread. steps_ is shared by all callers, so it is filled under the lock.
bool UinputBackend::Send(const INPUT& input) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!SplitRecord(input, steps_)) return false;
  if (!queue_.PushAll(steps_)) {
    if (!overflowLogged_) Log("the device is not keeping up: records dropped");
    overflowLogged_ = true;
    return false;
  }
  wake_ = true;
  work_.notify_one();
  return true;
}

uint64_t UinputBackend::Settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A round that starts after this call, so that it reads the clock as it
  // is now.
  const uint64_t round = roundsStarted_ + 1;
  wake_ = true;
  work_.notify_one();
  // Should round 5 be in the middle of an unlocked write, round is 6: finishing 5 does not end
  // this wait, and wake_ makes 6 follow at once.
  idle_.wait(lock, [&] { return roundsDone_ >= round; });
  return waitingForNs_;
}

void UinputBackend::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    ++roundsStarted_;
    // Cleared before the work rather than after it: a Send that slips in while a write has the
    // lock released sets it again, and the wait below then returns at once.
    wake_ = false;
    const uint64_t lookAgainNs = WriteWhatIsDue(lock);
    roundsDone_ = roundsStarted_;
    waitingForNs_ = lookAgainNs;
    idle_.notify_all();
    const auto woken = [&] { return stop_ || wake_; };
    if (lookAgainNs == kNever) {
      work_.wait(lock, woken);
      continue;
    }
    const uint64_t nowNs = clock_.NowNanoseconds();
    if (lookAgainNs > nowNs)
      work_.wait_for(lock, std::chrono::nanoseconds(lookAgainNs - nowNs), woken);
  }
}

uint64_t UinputBackend::WriteWhatIsDue(std::unique_lock<std::mutex>& lock) {
  uint64_t nowNs = clock_.NowNanoseconds();
  if (!created_) {
    // Without a device a touch is lost rather than replayed later.
    queue_.Clear();
    if (nowNs < createAtNs_) return createAtNs_;
    const uint64_t lookAgainNs = CreateDevice(lock);
    if (!created_) return lookAgainNs;
    nowNs = clock_.NowNanoseconds();
  }
  // Steps sent while a device settles stay queued, unlike those sent without a device, and are
  // written once the second is over.
  if (nowNs < settledAtNs_) return settledAtNs_;
  while (!queue_.Empty()) {
    const uint64_t dueNs = queue_.HeadDueNs();
    // Nothing behind the head may pass it. A left release taken at 100 ms makes a left press due
    // at 130 ms, and a move queued after that press waits as well.
    if (dueNs > nowNs) return dueNs;
    const InputStep step = queue_.Pop(nowNs);
    lock.unlock();
    const bool written = WriteStep(step);
    lock.lock();
    if (!written) return DropDevice(lock);
    nowNs = clock_.NowNanoseconds();
  }
  return kNever;
}

uint64_t UinputBackend::CreateDevice(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const bool made = device_->Create();
  lock.lock();
  // Read after Create returns, so that the time it took shortens neither the settling nor the
  // retry delay.
  const uint64_t madeAtNs = clock_.NowNanoseconds();
  if (!made) {
    createAtNs_ = madeAtNs + kUinputRetryNs;
    return createAtNs_;
  }
  created_ = true;
  settledAtNs_ = madeAtNs + kUinputSettleNs;
  // The new device's axes are at 0, so what the encoder remembers of an earlier device no longer
  // holds. Clear drops the steps queued while Create ran unlocked.
  encoder_.Reset();
  queue_.Clear();
  Log("device made");
  return settledAtNs_;
}

// Runs without the lock, on members that belong to the thread. The layout is asked for again at
// each step, so a change it reports applies at once. A step without events counts as written,
// since false would cost the device.
bool UinputBackend::WriteStep(const InputStep& step) {
  const DesktopLayout layout = layout_ ? layout_->Current() : kWholeDesktop;
  encoder_.Encode(step, layout, frame_);
  return frame_.count == 0 || device_->Write(frame_);
}

// A write refused at 10 s, with a quick Destroy, puts the next Create at 12 s, and steps can flow
// again from about 13 s, after settling.
uint64_t UinputBackend::DropDevice(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  device_->Destroy();
  lock.lock();
  created_ = false;
  queue_.Clear();
  createAtNs_ = clock_.NowNanoseconds() + kUinputRetryNs;
  return createAtNs_;
}

// The first Create runs on the caller's thread, so that a failure can be answered with nullptr;
// later ones run on the backend's own thread.
std::unique_ptr<InputBackend> OpenUinputBackend(const char* devicePath) {
  auto device = std::make_unique<EvdevUinputDevice>(devicePath);
  if (!device->Create()) return nullptr;
  std::unique_ptr<DesktopLayoutSource> layout = OpenXDesktopLayout(nullptr);
  if (!layout) Log("no X display: the calibrated screen is taken to be the whole desktop");
  return std::make_unique<UinputBackend>(std::move(device), std::move(layout), MonotonicClock(),
                                         true);
}

}  // namespace lumeno::platform
