// Watches udev for V4L2 capture nodes on USB being plugged in and removed,
// on a thread of its own, and reports each change to the owner's window.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "CameraChanges.h"
#include "platform/types.h"

namespace lumeno::capture {

class CCameraHotplugMonitor {
 public:
  CCameraHotplugMonitor();
  // Stops the thread.
  ~CCameraHotplugMonitor();
  CCameraHotplugMonitor(const CCameraHotplugMonitor&) = delete;
  CCameraHotplugMonitor& operator=(const CCameraHotplugMonitor&) = delete;

  // Starts watching: each change is queued and (message, kCameraArrival or
  // kCameraRemoval, 0) posted to owner, whose thread then calls
  // TakeChanges. The capture nodes present now are remembered so that their
  // removal is reported. False, with no thread running, when already running
  // or when udev's monitor cannot be set up.
  bool Start(HWND owner, UINT message);
  // Ends the thread and waits for it; queued changes stay until taken. Safe
  // when not running.
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // The changes queued since the last call, oldest first. Any thread.
  std::vector<CameraChange> TakeChanges() { return queue_.TakeAll(); }

 private:
  struct Watch;
  void Run(Watch& watch);

  CameraChangeQueue queue_;
  std::unique_ptr<Watch> watch_;  // udev objects; the thread's alone while it runs
  std::thread thread_;
};

}  // namespace lumeno::capture
