/*
 * Checks how posted and sent window messages cross threads. A post waits in the queue of the
 * window's thread until that thread takes it out; a send from another thread blocks until the
 * owner serves it, in its loop or in WaitWithSends, or until the window or its thread ends, which
 * yields 0. The tests therefore run the UI loop with RunUntil while a worker blocks in
 * SendMessage, and use SpinUntil where a send must be waiting but not yet served. Results built
 * from the parameters show that the right handler ran.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "platform/ui.h"

using lumeno::platform::CurrentThreadId;
using lumeno::test::LoopThread;
using lumeno::test::RunUntil;
using lumeno::test::SpinUntil;
using lumeno::test::UiTest;

namespace {

struct Received {
  uint32_t threadId;
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// A window procedure that records every message, thread-safe.
class Recorder {
 public:
  // The procedure keeps a pointer to this recorder, so the recorder must outlive the window. Tests
  // declare it before the ScopedWindow, whose destructor can still deliver WM_DESTROY to it.
  WindowProc Proc(LRESULT result = 0) {
    return [this, result](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      std::lock_guard lock(mutex_);
      seen_.push_back(Received{CurrentThreadId(), h, m, w, l});
      return result;
    };
  }
  // Returns a copy made under the lock, so a test can go through it while messages may still
  // arrive.
  std::vector<Received> Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t Count(UINT message) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const Received& r : seen_) n += r.message == message;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Received> seen_;
};

// Registers an owned window and destroys it at the end of the scope.
struct ScopedWindow {
  explicit ScopedWindow(WindowProc proc) : handle(CreateMessageWindow(std::move(proc))) {}
  // Must run on the thread that made the window, since DestroyWindow refuses a window of another
  // thread.
  ~ScopedWindow() { DestroyWindow(handle); }
  HWND handle;
};

using Ui_PostMessage = UiTest;
using Ui_SendMessage = UiTest;
using Ui_WaitWithSends = UiTest;
using Ui_PostThreadMessage = UiTest;
using Ui_MessageQueue = UiTest;

TEST_F(Ui_PostMessage, fromWorkerIsHandledOnUiThreadInOrder) {
  Recorder rec;
  ScopedWindow window(rec.Proc());
  const uint32_t uiThread = CurrentThreadId();
  // The extreme values ~WPARAM{0} and INTPTR_MIN would show a parameter that was narrowed on its
  // way through the queue.
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } cases[] = {{WM_USER + 5, 0x1234, -77},
               {WM_USER + 1, 0, MAKELPARAM(320 * 16, 240 * 16)},
               {WM_USER + 24, 0, 0},
               {WM_USER + 12, ~WPARAM{0}, INTPTR_MIN}};
  uint32_t workerThread = 0;
  std::thread worker([&] {
    workerThread = CurrentThreadId();
    for (const Case& c : cases)
      EXPECT_TRUE(PostMessage(window.handle, c.message, c.wParam, c.lParam));
  });
  // Joining first means that the four messages are queued before the UI loop runs, and that
  // workerThread can be read without a race.
  worker.join();
  ASSERT_NE(workerThread, uiThread);
  ASSERT_TRUE(RunUntil([&] { return rec.Seen().size() == std::size(cases); }));
  const std::vector<Received> seen = rec.Seen();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].threadId, uiThread);
    EXPECT_EQ(seen[i].hwnd, window.handle);
    EXPECT_EQ(seen[i].message, cases[i].message);
    EXPECT_EQ(seen[i].wParam, cases[i].wParam);
    EXPECT_EQ(seen[i].lParam, cases[i].lParam);
  }
}

TEST_F(Ui_PostMessage, refusesUnknownAndDestroyedHandles) {
  Recorder rec;
  const HWND window = CreateMessageWindow(rec.Proc());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(PostMessage(window, WM_USER + 1, 0, 0));  // queued, then dropped by the destroy
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessage(window, WM_USER + 2, 0, 0));
  EXPECT_FALSE(PostMessage(nullptr, WM_USER + 2, 0, 0));
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(SendMessage(window, WM_USER + 3, 0, 0), 0);
  EXPECT_EQ(GetWindowThreadId(window), 0u);

  // A marker window's message proves the loop ran past the dropped one.
  Recorder marker;
  ScopedWindow after(marker.Proc());
  ASSERT_TRUE(PostMessage(after.handle, WM_USER, 0, 0));
  ASSERT_TRUE(RunUntil([&] { return marker.Count(WM_USER) == 1; }));
  // Only the WM_DESTROY from DestroyWindow may be here; WM_USER + 1 was accepted, but its window
  // went before the loop ran.
  const std::vector<Received> seen = rec.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, WM_DESTROY);
}

TEST_F(Ui_SendMessage, fromWorkerReturnsTheUiHandlersResult) {
  const uint32_t uiThread = CurrentThreadId();
  std::atomic<uint32_t> handledOn{0};
  ScopedWindow window([&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    handledOn = CurrentThreadId();
    // Both parameters go into the result: 7 * 1000 + 3 = 7003, while 0 with -5 gives -5 and so
    // checks that a negative result survives the way back.
    return m == WM_USER + 8 ? static_cast<LRESULT>(w) * 1000 + l : -1;
  });
  EXPECT_EQ(GetWindowThreadId(window.handle), uiThread);
  struct Case {
    WPARAM wParam;
    LPARAM lParam;
    LRESULT expected;
  } cases[] = {{7, 3, 7003}, {0, -5, -5}, {123456, 0, 123456000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Cleared so that each round proves its own call and not the one before.
    handledOn = 0;
    auto result = std::async(std::launch::async, [&] {
      return SendMessage(window.handle, WM_USER + 8, c.wParam, c.lParam);
    });
    // The worker stays blocked in SendMessage until this loop serves it, so waiting in
    // result.get() without the loop would deadlock.
    ASSERT_TRUE(RunUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(result.get(), c.expected);
    EXPECT_EQ(handledOn.load(), uiThread);
  }
}

TEST_F(Ui_SendMessage, onOwnerThreadCallsTheProcedureDirectly) {
  int calls = 0;
  ScopedWindow window([&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m != WM_USER + 8) return 0;
    ++calls;
    return static_cast<LRESULT>(w) + 1;
  });
  EXPECT_EQ(SendMessage(window.handle, WM_USER + 8, 41, 0), 42);
  EXPECT_EQ(calls, 1);  // no event loop ran in between
}

TEST_F(Ui_SendMessage, toWorkerLoopReturnsItsResult) {
  LoopThread loop([](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    // The handler adds the id of the thread it runs on, so the expected id + 10 - 4 shows that the
    // loop thread ran it and not the sender.
    return m == WM_USER + 8 ? static_cast<LRESULT>(CurrentThreadId()) + static_cast<LRESULT>(w) - l
                            : 0;
  });
  ASSERT_NE(loop.threadId(), CurrentThreadId());
  EXPECT_EQ(SendMessage(loop.window(), WM_USER + 8, 10, 4),
            static_cast<LRESULT>(loop.threadId()) + 6);
  EXPECT_EQ(GetWindowThreadId(loop.window()), loop.threadId());
}

// The target thread waits, with a bound, for the very thread that sends to
// it, as a tracker's Stop waits for its thread while that thread sends a
// frame to a window of the waiting thread.
TEST_F(Ui_WaitWithSends, servesTheSendOfTheThreadItWaitsFor) {
  enum class Target { UiThread, WorkerThread };
  for (Target target : {Target::UiThread, Target::WorkerThread}) {
    SCOPED_TRACE(target == Target::UiThread ? "UI thread" : "worker thread");
    struct Outcome {
      bool waited = false;
      bool handledDuringWait = false;
      LRESULT sendResult = 0;
    } outcome;
    auto waitingSide = [&outcome] {
      std::atomic<bool> inWait{false};
      std::atomic<bool> senderDone{false};
      ScopedWindow window([&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
        // This also keeps the WM_DESTROY at the end of the scope from overwriting
        // handledDuringWait, as inWait is false again by then.
        if (m != WM_USER + 8) return 0;
        outcome.handledDuringWait = inWait.load();
        return static_cast<LRESULT>(w) * 2;
      });
      std::thread sender([&] {
        outcome.sendResult = SendMessage(window.handle, WM_USER + 8, 21, 0);
        senderDone = true;
      });
      inWait = true;
      // True only if the condition held before the bound. The sender sets senderDone after its
      // send returns, so a wait that served no sends would run out of time.
      outcome.waited =
          WaitWithSends([&] { return senderDone.load(); }, lumeno::test::HangGuardMs());
      inWait = false;
      sender.join();
    };
    if (target == Target::UiThread) {
      waitingSide();
    } else {
      std::thread(waitingSide).join();
    }
    EXPECT_TRUE(outcome.waited);
    EXPECT_TRUE(outcome.handledDuringWait);
    EXPECT_EQ(outcome.sendResult, 42);
  }
}

TEST_F(Ui_WaitWithSends, givesUpAtItsBoundAfterServingSends) {
  std::atomic<bool> senderDone{false};
  std::atomic<int> handled{0};
  ScopedWindow window([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m != WM_USER + 8) return 0;
    ++handled;
    return 5;
  });
  LRESULT result = 0;
  std::thread sender([&] {
    result = SendMessage(window.handle, WM_USER + 8, 0, 0);
    senderDone = true;
  });
  // SpinUntil watches the queue without serving it, so the send is still pending when the short
  // wait begins.
  ASSERT_TRUE(SpinUntil([] { return GetQueueStatus(QS_SENDMESSAGE) != 0; }));
  EXPECT_FALSE(senderDone.load());
  // Waiting for something that never comes: the bound ends it, the send is served.
  EXPECT_FALSE(WaitWithSends([] { return false; }, 20));
  EXPECT_EQ(handled.load(), 1);
  // The send was served even though the wait itself failed; the join makes the plain variable
  // result readable here.
  sender.join();
  EXPECT_EQ(result, 5);
  EXPECT_TRUE(senderDone.load());
}

TEST_F(Ui_SendMessage, outlastsAPlainBoundedWaitAndIsServedByTheLoop) {
  ScopedWindow window(
      [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_USER + 8 ? 9 : 0; });
  std::promise<void> senderDone;
  auto done = senderDone.get_future();
  LRESULT result = 0;
  std::thread sender([&] {
    result = SendMessage(window.handle, WM_USER + 8, 0, 0);
    senderDone.set_value();
  });
  ASSERT_TRUE(SpinUntil([] { return GetQueueStatus(QS_SENDMESSAGE) != 0; }));
  // Waiting on a future serves no sends, unlike WaitWithSends, so the 20 ms run out and the sender
  // stays blocked until RunUntil.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  ASSERT_TRUE(RunUntil(
      [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  sender.join();
  EXPECT_EQ(result, 9);
}

TEST_F(Ui_SendMessage, pendingOnADestroyedWindowReturnsZero) {
  Recorder rec;
  // The procedure would return 77, so the 0 below means that the send was given up and not
  // handled.
  const HWND window = CreateMessageWindow(rec.Proc(77));
  std::promise<LRESULT> result;
  auto sent = result.get_future();
  std::thread sender([&] { result.set_value(SendMessage(window, WM_USER + 8, 1, 2)); });
  // The high half of the status tells what is in the queue now, the low half what has been added
  // since the last look.
  ASSERT_TRUE(SpinUntil([] { return (GetQueueStatus(QS_SENDMESSAGE) >> 16) & QS_SENDMESSAGE; }));
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_EQ(sent.get(), 0);
  sender.join();
  const std::vector<Received> seen = rec.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, WM_DESTROY);
}

TEST_F(Ui_SendMessage, pendingWhenTheOwnerThreadEndsReturnsZero) {
  std::atomic<int> calls{0};
  std::promise<HWND> made;
  auto window = made.get_future();
  std::thread owner([&] {
    made.set_value(CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      ++calls;
      return 1;
    }));
    // Ends without serving its queue once the send is there.
    SpinUntil([] { return GetQueueStatus(QS_SENDMESSAGE) != 0; });
  });
  const HWND target = window.get();
  // Blocks while the owner thread lives, and returns 0 once that thread ends with the send still
  // in its queue.
  EXPECT_EQ(SendMessage(target, WM_USER + 8, 0, 0), 0);
  owner.join();
  // The procedure counts each message it gets, so 0 also means that the end of the thread
  // delivered no WM_DESTROY.
  EXPECT_EQ(calls.load(), 0);
  EXPECT_FALSE(IsWindow(target));
}

// Thread A sends to B; B's handler sends back to A, which serves it while it
// waits for its own send.
TEST_F(Ui_SendMessage, backToAWaitingSenderIsServed) {
  std::atomic<HWND> windowOfA{nullptr};
  LoopThread b([&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m != WM_USER + 8) return 0;
    return SendMessage(windowOfA.load(), WM_USER + 9, w + 1, 0) * 10;
  });
  LRESULT result = 0;
  std::thread a([&] {
    ScopedWindow own([](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
      return m == WM_USER + 9 ? static_cast<LRESULT>(w) * 3 : 0;
    });
    // Set before the send below, because B's handler loads this handle while A is waiting for its
    // result.
    windowOfA = own.handle;
    result = SendMessage(b.window(), WM_USER + 8, 4, 0);
  });
  a.join();
  EXPECT_EQ(result, 150);  // ((4 + 1) * 3) * 10
}

TEST_F(Ui_PostThreadMessage, reachesTheGetMessageLoop) {
  std::mutex mutex;
  std::vector<MSG> got;
  {
    LoopThread loop([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; },
                    [&](const MSG& m) {
                      std::lock_guard lock(mutex);
                      got.push_back(m);
                    });
    EXPECT_TRUE(PostThreadMessage(loop.threadId(), WM_USER + 119, 3, 0));
    EXPECT_TRUE(PostThreadMessage(loop.threadId(), WM_USER + 119, 4, 0));
  }  // WM_QUIT ends the loop after both
  // The inner scope has ended the loop thread by now, so got is read without the mutex.
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].hwnd, nullptr);
    EXPECT_EQ(got[i].message, WM_USER + 119);
    EXPECT_EQ(got[i].wParam, 3 + i);
  }
}

TEST_F(Ui_PostThreadMessage, refusesThreadsWithoutQueue) {
  uint32_t idOfEndedThread = 0;
  std::thread([&] {
    idOfEndedThread = CurrentThreadId();
    MSG m;
    PeekMessage(&m, PM_NOREMOVE);  // makes a queue, which ends with the thread
  }).join();
  EXPECT_FALSE(PostThreadMessage(idOfEndedThread, WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessage(0, WM_USER, 0, 0));
}

TEST_F(Ui_MessageQueue, peekAndQueueStatusSeeWhatIsWaiting) {
  // A thread of its own gives the test a queue that starts empty and holds nothing meant for the
  // UI thread.
  std::thread([] {
    Recorder rec;
    ScopedWindow window(rec.Proc(3));
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, PM_REMOVE));
    EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE | QS_TIMER), 0u);
    ASSERT_TRUE(PostMessage(window.handle, WM_USER + 4, 8, 9));
    EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), (QS_POSTMESSAGE << 16) | QS_POSTMESSAGE);
    EXPECT_EQ(GetQueueStatus(QS_SENDMESSAGE), 0u);
    // PM_NOREMOVE leaves the message in place, so the next peek finds the same one and the
    // procedure still gets it just once.
    ASSERT_TRUE(PeekMessage(&m, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 4);
    ASSERT_TRUE(PeekMessage(&m, PM_REMOVE));
    EXPECT_EQ(m.hwnd, window.handle);
    EXPECT_EQ(m.wParam, 8u);
    EXPECT_EQ(m.lParam, 9);
    EXPECT_EQ(DispatchMessage(&m), 3);
    EXPECT_FALSE(PeekMessage(&m, PM_REMOVE));
    EXPECT_EQ(rec.Count(WM_USER + 4), 1u);
  }).join();
}

TEST_F(Ui_MessageQueue, quitEndsGetMessageAfterThePostedMessages) {
  std::vector<UINT> order;
  bool lastResult = true;
  MSG quit{};
  std::thread([&] {
    ScopedWindow window([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
      // WM_DESTROY comes from the ScopedWindow after the loop has ended, so it is kept out of the
      // order.
      if (m != WM_DESTROY) order.push_back(m);
      return 0;
    });
    PostMessage(window.handle, WM_USER + 1, 0, 0);
    // The quit waits until the posted messages are used up: WM_USER + 2 is posted after it but is
    // still handled before GetMessage returns false.
    PostQuitMessage(17);
    PostMessage(window.handle, WM_USER + 2, 0, 0);
    MSG m;
    while ((lastResult = GetMessage(&m))) DispatchMessage(&m);
    // GetMessage fills in the WM_QUIT even as it returns false, and its wParam carries the exit
    // code 17.
    quit = m;
  }).join();
  EXPECT_FALSE(lastResult);
  EXPECT_EQ(quit.message, WM_QUIT);
  EXPECT_EQ(quit.wParam, 17u);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
}

TEST_F(Ui_MessageQueue, windowsOfAnotherThreadCannotBeDestroyedOrDispatched) {
  LoopThread loop([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 5; });
  EXPECT_FALSE(DestroyWindow(loop.window()));
  EXPECT_TRUE(IsWindow(loop.window()));
  const MSG m{loop.window(), WM_USER, 0, 0};
  // The procedure returns 5, so 0 shows that a dispatch from another thread did not call it.
  EXPECT_EQ(DispatchMessage(&m), 0);
  EXPECT_EQ(SendMessage(loop.window(), WM_USER, 0, 0), 5);
}

TEST_F(Ui_MessageQueue, windowsEndWithTheirThread) {
  HWND window = nullptr;
  std::thread([&] {
    // Nothing destroys this window explicitly; its handle must stop being valid when the thread
    // ends.
    window = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  }).join();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
}

TEST(Ui_CreateMessageWindow, refusesAnEmptyProcedure) {
  // Refusing at creation, with a null handle, means that no window exists without a procedure to
  // call.
  EXPECT_EQ(CreateMessageWindow(WindowProc{}), nullptr);
}

}  // namespace
