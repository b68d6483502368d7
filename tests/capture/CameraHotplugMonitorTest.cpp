/*
 * Checks the path of a camera plug event from the kernel's video node to the window that owns the
 * camera. A tracker turns node events into arrivals and removals, a queue carries these from the
 * monitor thread to the owner's thread and posts one message per change, and the monitor runs the
 * thread between them. The change itself travels in the queue and the message only announces it,
 * so a lost message does not lose the change.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CameraHotplugMonitor.h"
#include "platform/ui.h"

namespace lumeno::capture {
namespace {

constexpr UINT kMsgCameraChanged = WM_USER + 40;

// The two paths differ only in the bus position, 1-4 against 1-5, like two cameras of one model in
// different ports.
const std::string kBoardCamera =
    "\\\\?\\usb#vid_a088&pid_0820&mi_00#1-4#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
const std::string kOtherPort =
    "\\\\?\\usb#vid_a088&pid_0820&mi_00#1-5#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";

TEST(CaptureNodeTracker, turnsNodeEventsIntoCameraChanges) {
  struct Event {
    bool added;
    const char* syspath;
    std::string devicePath;  // for an add
    std::optional<CameraChange> change;
  };
  struct Case {
    const char* label;
    std::vector<Event> events;
  };
  const char* video0 = "/sys/devices/pci0000:00/usb1/1-4/1-4:1.0/video4linux/video0";
  const char* video2 = "/sys/devices/pci0000:00/usb1/1-5/1-5:1.0/video4linux/video2";
  // A removal event names just the node, so the tracker must remember which path was added under
  // it. Adding the same pair again gives no change. A new path under a known node gives an arrival
  // without a removal for the old camera, and the later removal names the new one.
  const Case cases[] = {
      {"plug and unplug",
       {{true, video0, kBoardCamera, CameraChange{kCameraArrival, kBoardCamera}},
        {false, video0, "", CameraChange{kCameraRemoval, kBoardCamera}}}},
      {"unknown node removed", {{false, video0, "", std::nullopt}}},
      {"repeated add of the same node",
       {{true, video0, kBoardCamera, CameraChange{kCameraArrival, kBoardCamera}},
        {true, video0, kBoardCamera, std::nullopt},
        {false, video0, "", CameraChange{kCameraRemoval, kBoardCamera}},
        {false, video0, "", std::nullopt}}},
      {"node reused by another camera",
       {{true, video0, kBoardCamera, CameraChange{kCameraArrival, kBoardCamera}},
        {true, video0, kOtherPort, CameraChange{kCameraArrival, kOtherPort}},
        {false, video0, "", CameraChange{kCameraRemoval, kOtherPort}}}},
      {"two cameras, removal names the right one",
       {{true, video0, kBoardCamera, CameraChange{kCameraArrival, kBoardCamera}},
        {true, video2, kOtherPort, CameraChange{kCameraArrival, kOtherPort}},
        {false, video2, "", CameraChange{kCameraRemoval, kOtherPort}},
        {false, video0, "", CameraChange{kCameraRemoval, kBoardCamera}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CaptureNodeTracker tracker;
    for (size_t i = 0; i < c.events.size(); ++i) {
      SCOPED_TRACE(i);
      const Event& e = c.events[i];
      EXPECT_EQ(e.added ? tracker.OnAdded(e.syspath, e.devicePath) : tracker.OnRemoved(e.syspath),
                e.change);
    }
    // Each sequence above removes what it added, so an entry left here would be a node the tracker
    // failed to forget.
    EXPECT_EQ(tracker.KnownCount(), 0u);
  }
}

// Messages waiting for the calling thread, handed to their windows.
void DispatchWaitingMessages() {
  // Peeking does not block, so the loop ends once the queue is empty.
  MSG msg;
  while (PeekMessage(&msg, PM_REMOVE)) DispatchMessage(&msg);
}

TEST(CameraChangeQueue, ownerDrainsChangesPushedFromAnotherThread) {
  CameraChangeQueue queue;
  std::vector<WPARAM> kinds;
  std::vector<CameraChange> drained;
  HWND owner = CreateMessageWindow([&](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMsgCameraChanged) {
      EXPECT_EQ(lParam, 0);
      kinds.push_back(wParam);
      // All three pushes finish before the first dispatch, so the first message drains all three
      // changes and the other two find the queue empty. A handler must therefore accept an empty
      // result and not expect one change per message.
      for (CameraChange& change : queue.TakeAll()) drained.push_back(std::move(change));
    }
    return LRESULT{0};
  });
  ASSERT_NE(owner, nullptr);
  // The target is set before the thread starts, so the first push already has a window to notify.
  queue.SetTarget(owner, kMsgCameraChanged);
  const std::vector<CameraChange> pushed = {
      {kCameraArrival, kBoardCamera}, {kCameraArrival, kOtherPort}, {kCameraRemoval, kBoardCamera}};
  std::thread monitor([&] {
    for (const CameraChange& change : pushed) queue.Push(change);
  });
  // Joining first fixes the order: nothing is pushed while messages are being dispatched.
  monitor.join();
  DispatchWaitingMessages();
  EXPECT_EQ(kinds, (std::vector<WPARAM>{kCameraArrival, kCameraArrival, kCameraRemoval}));
  EXPECT_EQ(drained, pushed);
  EXPECT_TRUE(queue.TakeAll().empty());
  DestroyWindow(owner);
}

TEST(CameraChangeQueue, keepsChangesWhenNoWindowTakesTheMessage) {
  struct Case {
    const char* label;
    bool destroyWindow;  // else no target at all
  };
  for (const Case c : {Case{"window destroyed", true}, Case{"no target", false}}) {
    SCOPED_TRACE(c.label);
    CameraChangeQueue queue;
    if (c.destroyWindow) {
      HWND owner = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) { return LRESULT{0}; });
      queue.SetTarget(owner, kMsgCameraChanged);
      // The queue still holds the handle of the window destroyed here, so the push below has a
      // target that can no longer receive.
      DestroyWindow(owner);
    }
    queue.Push({kCameraRemoval, kBoardCamera});
    EXPECT_EQ(queue.TakeAll(), (std::vector<CameraChange>{{kCameraRemoval, kBoardCamera}}));
    MSG msg;
    // With no window to take it, the notice must not stay behind in the thread's message queue
    // either.
    EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
  }
}

// The real udev monitor: it starts and stops on this machine, with or
// without cameras. A real plug event needs a camera, which tests cannot
// produce.
TEST(CameraHotplugMonitor, startsAndStopsItsThread) {
  HWND owner = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) { return LRESULT{0}; });
  ASSERT_NE(owner, nullptr);
  CCameraHotplugMonitor monitor;
  EXPECT_FALSE(monitor.Running());
  monitor.Stop();  // not running: nothing to do
  // Repeated rounds on one object show that a stopped monitor can be started again. The refused
  // second start must leave the running thread in place, so that a single Stop still ends it.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(monitor.Start(owner, kMsgCameraChanged));
    EXPECT_TRUE(monitor.Running());
    EXPECT_FALSE(monitor.Start(owner, kMsgCameraChanged));  // already running
    monitor.Stop();
    EXPECT_FALSE(monitor.Running());
  }
  monitor.Stop();
  DestroyWindow(owner);
}

TEST(CameraHotplugMonitor, destructionEndsARunningThread) {
  HWND owner = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) { return LRESULT{0}; });
  auto monitor = std::make_unique<CCameraHotplugMonitor>();
  ASSERT_TRUE(monitor->Start(owner, kMsgCameraChanged));
  monitor.reset();  // joins; a thread left behind would end the process
  // Delivers whatever the monitor may have posted before it ended, while the window still exists.
  DispatchWaitingMessages();
  DestroyWindow(owner);
}

}  // namespace
}  // namespace lumeno::capture
