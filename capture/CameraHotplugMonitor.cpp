/*
 * Runs a thread that sleeps on two descriptors, a udev monitor socket and a stop eventfd, and
 * turns add and remove events into queued changes. Start opens the Watch and records the nodes
 * already present before the thread exists; Stop signals, joins and only then destroys the Watch.
 * The udev objects and the node tracker are thus used by one thread at a time without a lock, and
 * queue_ is what hands changes to the owner.
 */
#include "CameraHotplugMonitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "UdevCaptureNode.h"

namespace lumeno::capture {
namespace {

constexpr char kSubsystem[] = "video4linux";

struct UdevUnref {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
  void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};
using DevicePtr = std::unique_ptr<udev_device, UdevUnref>;

// Prints the text of the current errno, so it has to come directly after the failed call.
void LogFailure(const char* what) {
  std::fprintf(stderr, "capture: camera hotplug monitor: %s: %s\n", what, std::strerror(errno));
}

}  // namespace

// Members are destroyed in reverse order, which releases the monitor before the context it was
// made from. When Open fails halfway, destroying the Watch frees whatever had been acquired.
struct CCameraHotplugMonitor::Watch {
  std::unique_ptr<udev, UdevUnref> context;
  std::unique_ptr<udev_monitor, UdevUnref> monitor;
  int stopFd = -1;  // an eventfd: readable once Stop wants the thread to end
  CaptureNodeTracker nodes;

  ~Watch() {
    if (stopFd >= 0) ::close(stopFd);
  }

  bool Open() {
    context.reset(udev_new());
    if (!context) return false;
    // "udev" events come after the rules ran, so the node's permissions are
    // set by the time it is opened.
    monitor.reset(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), kSubsystem, nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0) {
      LogFailure("udev monitor");
      return false;
    }
    // The counter starts at 0, so the descriptor is not readable until Stop writes to it.
    stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
      LogFailure("eventfd");
      return false;
    }
    return true;
  }

  // After receiving is enabled, so a node plugged in meanwhile is either
  // found here or reported by an event (the tracker drops the repeat).
  void RememberPresentNodes() {
    std::unique_ptr<udev_enumerate, UdevUnref> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), kSubsystem) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
      // A failed scan does not make Start fail; watching goes on with no present nodes remembered.
      return;
    }
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
      DevicePtr device(
          udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
      if (!device) continue;
      if (std::optional<CameraRecord> record = IdentifyCaptureNode(device.get())) {
        // The returned change is dropped on purpose of the scan: nodes present at the start are
        // recorded but not queued as arrivals.
        nodes.OnAdded(udev_device_get_syspath(device.get()), record->devicePath);
      }
    }
  }

  std::optional<CameraChange> ChangeOf(udev_device* device) {
    const char* action = udev_device_get_action(device);
    const char* syspath = udev_device_get_syspath(device);
    if (action == nullptr || syspath == nullptr) return std::nullopt;
    // Removal is settled by the syspath alone, ahead of the identification below, because the
    // device is already gone when this event arrives.
    if (std::strcmp(action, "remove") == 0) return nodes.OnRemoved(syspath);
    if (std::strcmp(action, "add") != 0) return std::nullopt;
    std::optional<CameraRecord> record = IdentifyCaptureNode(device);
    if (!record) return std::nullopt;
    return nodes.OnAdded(syspath, record->devicePath);
  }
};

CCameraHotplugMonitor::CCameraHotplugMonitor() = default;

CCameraHotplugMonitor::~CCameraHotplugMonitor() { Stop(); }

bool CCameraHotplugMonitor::Start(HWND owner, UINT message) {
  // A thread that left Run after a poll error is still joinable and counts as running, so Stop has
  // to be called before another Start can succeed.
  if (Running()) return false;
  auto watch = std::make_unique<Watch>();
  if (!watch->Open()) return false;
  watch->RememberPresentNodes();
  // The target is set before the thread starts, so the first change already has a window to go to.
  queue_.SetTarget(owner, message);
  watch_ = std::move(watch);
  // The thread borrows a raw pointer; watch_ keeps the object alive until Stop has joined.
  thread_ = std::thread([this, watch = watch_.get()] { Run(*watch); });
  return true;
}

void CCameraHotplugMonitor::Stop() {
  if (!Running()) return;
  // An eventfd takes writes of an 8-byte integer, hence the uint64_t.
  const uint64_t one = 1;
  if (::write(watch_->stopFd, &one, sizeof one) < 0) LogFailure("stop signal");
  // Joining comes first because Run still uses the Watch; the target is cleared last, when the
  // thread can no longer push.
  thread_.join();
  watch_.reset();
  queue_.SetTarget(nullptr, 0);
}

void CCameraHotplugMonitor::Run(Watch& watch) {
  pollfd fds[2] = {{udev_monitor_get_fd(watch.monitor.get()), POLLIN, 0},
                   {watch.stopFd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LogFailure("poll");
      return;
    }
    // Stop is tested before the udev socket, so events still waiting there are left unread.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      LogFailure("udev monitor socket");
      return;
    }
    if (fds[0].revents == 0) continue;
    DevicePtr device(udev_monitor_receive_device(watch.monitor.get()));
    // No device came out of the wakeup; the loop goes back to waiting.
    if (!device) continue;
    if (std::optional<CameraChange> change = watch.ChangeOf(device.get())) {
      queue_.Push(std::move(*change));
    }
  }
}

}  // namespace lumeno::capture
