// Cameras plugged in and removed, as the hotplug monitor reports them to the
// catalogue's owner: the changes wait in a queue that the owner drains on
// its own thread when the monitor's message arrives.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messages.h"

namespace lumeno::capture {

// The wParam of the monitor's message.
inline constexpr WPARAM kCameraArrival = 0x8000;
inline constexpr WPARAM kCameraRemoval = 0x8004;

struct CameraChange {
  WPARAM kind = kCameraArrival;  // kCameraArrival or kCameraRemoval
  std::string devicePath;
  bool operator==(const CameraChange&) const = default;
};

// Which changes udev's add and remove events make. A removed node's USB
// parent can no longer be read, so the path of each capture node seen is
// remembered by its sysfs path until it goes.
class CaptureNodeTracker {
 public:
  // An arrival unless syspath is already known with the same device path.
  std::optional<CameraChange> OnAdded(std::string_view syspath, const std::string& devicePath);
  // A removal with the remembered path; none for a node never seen (one that
  // does not capture, or has no USB parent).
  std::optional<CameraChange> OnRemoved(std::string_view syspath);
  size_t KnownCount() const { return devicePaths_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> devicePaths_;  // by sysfs path
};

// Filled on the monitor's thread, drained on the owner's. The queue owns the
// paths: nothing is handed over through the message, so a message that is
// dropped (window gone) loses nothing and leaks nothing.
class CameraChangeQueue {
 public:
  // Where each Push posts (message, change kind, 0). Any thread.
  void SetTarget(HWND owner, UINT message);
  // Queues change and posts the message to the target, if any. Any thread.
  void Push(CameraChange change);
  // The changes queued so far, oldest first; the queue is empty afterwards.
  // A message may find it already drained by an earlier one. Any thread.
  std::vector<CameraChange> TakeAll();

 private:
  std::mutex mutex_;  // guards every member below
  std::vector<CameraChange> changes_;
  HWND owner_ = nullptr;
  UINT message_ = 0;
};

}  // namespace lumeno::capture
