/*
 * Turns device node events into camera changes and carries them between threads. The tracker drops
 * events that alter nothing it remembers. The queue stores a change first and then posts a
 * message, which serves only as a wake-up.
 */
#include "CameraChanges.h"

#include <utility>

#include "platform/ui.h"

namespace lumeno::capture {

std::optional<CameraChange> CaptureNodeTracker::OnAdded(std::string_view syspath,
                                                        const std::string& devicePath) {
  auto known = devicePaths_.find(syspath);
  if (known != devicePaths_.end()) {
    if (known->second == devicePath) return std::nullopt;
    // A new path on a known node is reported as an arrival only, with no removal for the old path.
    known->second = devicePath;
  } else {
    devicePaths_.emplace(std::string(syspath), devicePath);
  }
  return CameraChange{kCameraArrival, devicePath};
}

std::optional<CameraChange> CaptureNodeTracker::OnRemoved(std::string_view syspath) {
  auto known = devicePaths_.find(syspath);
  if (known == devicePaths_.end()) return std::nullopt;
  CameraChange change{kCameraRemoval, std::move(known->second)};
  devicePaths_.erase(known);
  return change;
}

void CameraChangeQueue::SetTarget(HWND owner, UINT message) {
  std::lock_guard lock(mutex_);
  owner_ = owner;
  message_ = message;
}

void CameraChangeQueue::Push(CameraChange change) {
  const WPARAM kind = change.kind;
  HWND owner;
  UINT message;
  {
    std::lock_guard lock(mutex_);
    changes_.push_back(std::move(change));
    owner = owner_;
    message = message_;
  }
  // Posted after the lock is released, from copies taken under it, so the receiver can call
  // TakeAll at once without waiting for this thread.
  if (owner != nullptr) PostMessage(owner, message, kind, 0);
}

std::vector<CameraChange> CameraChangeQueue::TakeAll() {
  std::lock_guard lock(mutex_);
  return std::exchange(changes_, {});
}

}  // namespace lumeno::capture
