/*
 * Checks timers bound to a window and timers of a bare thread: where their ticks arrive, what the
 * ids mean and what stops them. TickCounter supplies a window procedure that records ticks, and
 * the tests drive it from the UI thread's loop or from a separate loop thread. To show that a
 * stopped timer is silent, they let a second, equally fast timer tick three more times and then
 * compare counts, which needs no fixed sleep. The last test does its checking inside the nested
 * loop of a modal box.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "UiTestSupport.h"
#include "platform/messagebox.h"
#include "platform/ui.h"

using lumeno::platform::CurrentThreadId;
using lumeno::test::LoopThread;
using lumeno::test::RunUntil;
using lumeno::test::SpinUntil;
using lumeno::test::UiTest;

namespace {

// Counts WM_TIMER per timer id and remembers the thread they came on.
class TickCounter {
 public:
  // The procedure captures this, so the counter must outlive the window or loop that uses it; the
  // tests declare it first for that reason.
  WindowProc Proc() {
    return [this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m != WM_TIMER) return 0;
      std::lock_guard lock(mutex_);
      // An id seen for the first time starts from 0, so its first tick makes 1.
      ++ticks_[w];
      thread_[w] = CurrentThreadId();
      if (l != 0) ++nonZeroLParams_;
      return 0;
    };
  }
  // An id that never ticked gives 0. The lock is needed because a loop thread may be counting
  // while the test thread asks.
  int Ticks(WPARAM id) const {
    std::lock_guard lock(mutex_);
    auto it = ticks_.find(id);
    return it == ticks_.end() ? 0 : it->second;
  }
  uint32_t Thread(WPARAM id) const {
    std::lock_guard lock(mutex_);
    auto it = thread_.find(id);
    return it == thread_.end() ? 0 : it->second;
  }
  int NonZeroLParams() const {
    std::lock_guard lock(mutex_);
    return nonZeroLParams_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::map<WPARAM, int> ticks_;
  std::map<WPARAM, uint32_t> thread_;
  int nonZeroLParams_ = 0;
};

using Ui_SetTimer = UiTest;
using Ui_KillTimer = UiTest;

TEST_F(Ui_SetTimer, firesOnTheUiThreadUntilKilled) {
  TickCounter counter;
  const HWND window = CreateMessageWindow(counter.Proc());
  ASSERT_EQ(SetTimer(window, 7, 10), 7u);
  ASSERT_EQ(SetTimer(window, 8, 10), 8u);
  // RunUntil keeps this thread's loop running while it waits; without that no tick would be
  // delivered here.
  ASSERT_TRUE(RunUntil([&] { return counter.Ticks(7) >= 3; }));
  ASSERT_TRUE(KillTimer(window, 7));
  // Read after KillTimer has returned, so a tick that came before the kill is not counted as a
  // late one.
  const int killedAt = counter.Ticks(7);
  // The other timer, as fast, keeps firing while the killed one stays quiet.
  const int other = counter.Ticks(8);
  ASSERT_TRUE(RunUntil([&] { return counter.Ticks(8) >= other + 3; }));
  EXPECT_EQ(counter.Ticks(7), killedAt);
  EXPECT_EQ(counter.Thread(7), CurrentThreadId());
  EXPECT_EQ(counter.Thread(8), CurrentThreadId());
  EXPECT_EQ(counter.NonZeroLParams(), 0);
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(Ui_SetTimer, firesOnAWorkerLoopThreadUntilKilled) {
  TickCounter counter;
  LoopThread loop(counter.Proc());
  const HWND w = loop.window();
  // A window's timer can be set only from the thread that owns the window, so the call is carried
  // over to the loop thread and its result brought back.
  ASSERT_EQ(loop.Run([w] { return static_cast<LRESULT>(SetTimer(w, 1, 10)); }), 1);
  ASSERT_EQ(loop.Run([w] { return static_cast<LRESULT>(SetTimer(w, 2, 10)); }), 2);
  // The ticks are handled on the other thread, so this one only has to wait and runs no loop of
  // its own.
  ASSERT_TRUE(SpinUntil([&] { return counter.Ticks(1) >= 3; }));
  ASSERT_EQ(loop.Run([w] { return static_cast<LRESULT>(KillTimer(w, 1)); }), 1);
  const int killedAt = counter.Ticks(1);
  const int other = counter.Ticks(2);
  ASSERT_TRUE(SpinUntil([&] { return counter.Ticks(2) >= other + 3; }));
  EXPECT_EQ(counter.Ticks(1), killedAt);
  EXPECT_EQ(counter.Thread(2), loop.threadId());
}

TEST_F(Ui_SetTimer, refusesWindowsOfOtherThreadsAndUnknownOnes) {
  TickCounter counter;
  LoopThread loop(counter.Proc());
  // The window is alive but belongs to the loop thread, so both calls fail from here: 0 for
  // setting and false for killing.
  EXPECT_EQ(SetTimer(loop.window(), 3, 10), 0u);
  EXPECT_FALSE(KillTimer(loop.window(), 3));
  const HWND gone = CreateMessageWindow(counter.Proc());
  DestroyWindow(gone);
  EXPECT_EQ(SetTimer(gone, 3, 10), 0u);
}

TEST_F(Ui_SetTimer, sameIdRestartsTheOneTimer) {
  TickCounter counter;
  const HWND window = CreateMessageWindow(counter.Proc());
  EXPECT_EQ(SetTimer(window, 5, 10), 5u);
  // The second call replaces the timer instead of adding one, which is why one KillTimer succeeds
  // below and the next finds nothing.
  EXPECT_EQ(SetTimer(window, 5, 20), 5u);
  // A return of 0 means failure, so success for id 0 is reported as 1. The timer itself keeps id
  // 0: killing 0 works and killing 1 does not.
  EXPECT_EQ(SetTimer(window, 0, 10), 1u);  // id 0 still reports success
  EXPECT_TRUE(KillTimer(window, 5));
  EXPECT_FALSE(KillTimer(window, 5));
  EXPECT_TRUE(KillTimer(window, 0));
  EXPECT_FALSE(KillTimer(window, 1));
  DestroyWindow(window);
}

TEST_F(Ui_SetTimer, threadTimerComesOutOfGetMessage) {
  struct Result {
    UINT_PTR id = 0;
    int ticks = 0;
    bool allNullWindow = true;
    bool allRightId = true;
    bool killed = false;
  } r;
  // A timer without a window belongs to the thread that sets it, so setting, fetching and killing
  // all happen on this one thread. The join makes r readable afterwards.
  std::thread([&r] {
    r.id = SetTimer(nullptr, 99, 10);
    const UINT_PTR second = SetTimer(nullptr, 99, 10);
    EXPECT_NE(second, r.id);  // each call makes a new thread timer
    // Killed before the loop starts, so the ticks counted below should all carry the first id.
    KillTimer(nullptr, second);
    MSG m;
    // The count is tested first, so no further message is fetched after the third tick.
    while (r.ticks < 3 && GetMessage(&m)) {
      if (m.message != WM_TIMER) continue;
      ++r.ticks;
      r.allNullWindow &= m.hwnd == nullptr;
      r.allRightId &= m.wParam == r.id;
      // There is no window to receive the message, so dispatching it does nothing and returns 0.
      EXPECT_EQ(DispatchMessage(&m), 0);
    }
    r.killed = KillTimer(nullptr, r.id);
  }).join();
  EXPECT_NE(r.id, 0u);
  EXPECT_EQ(r.ticks, 3);
  EXPECT_TRUE(r.allNullWindow);
  EXPECT_TRUE(r.allRightId);
  EXPECT_TRUE(r.killed);
}

TEST_F(Ui_KillTimer, destroyingTheWindowStopsItsTimers) {
  TickCounter doomed, witness;
  const HWND window = CreateMessageWindow(doomed.Proc());
  const HWND other = CreateMessageWindow(witness.Proc());
  ASSERT_NE(SetTimer(window, 4, 10), 0u);
  // Both windows use id 4. Ids are separate for each window, so destroying one must leave the
  // other's timer running.
  ASSERT_NE(SetTimer(other, 4, 10), 0u);
  ASSERT_TRUE(RunUntil([&] { return doomed.Ticks(4) >= 1; }));
  ASSERT_TRUE(DestroyWindow(window));
  const int at = doomed.Ticks(4);
  const int witnessAt = witness.Ticks(4);
  ASSERT_TRUE(RunUntil([&] { return witness.Ticks(4) >= witnessAt + 3; }));
  EXPECT_EQ(doomed.Ticks(4), at);
  EXPECT_FALSE(KillTimer(window, 4));
  DestroyWindow(other);
}

TEST_F(Ui_KillTimer, fromInsideItsOwnTickStopsIt) {
  int ticks = 0;
  const HWND window = CreateMessageWindow([&](HWND h, UINT m, WPARAM w, LPARAM) -> LRESULT {
    // The count goes up only for WM_TIMER. A tick after the kill would make it 3 and fail the
    // final check.
    if (m == WM_TIMER && ++ticks == 2) KillTimer(h, w);
    return 0;
  });
  TickCounter witness;
  const HWND other = CreateMessageWindow(witness.Proc());
  ASSERT_NE(SetTimer(window, 1, 10), 0u);
  ASSERT_NE(SetTimer(other, 1, 10), 0u);
  ASSERT_TRUE(RunUntil([&] { return ticks == 2; }));
  const int witnessAt = witness.Ticks(1);
  ASSERT_TRUE(RunUntil([&] { return witness.Ticks(1) >= witnessAt + 3; }));
  EXPECT_EQ(ticks, 2);
  DestroyWindow(window);
  DestroyWindow(other);
}

// A handler that opens a modal box (from a timer tick, as a watchdog's end
// might) must not stop the other timers of the thread while the box is up.
TEST_F(Ui_SetTimer, keepsTickingDuringAModalBoxOfATimerHandler) {
  TickCounter witness;
  const HWND other = CreateMessageWindow(witness.Proc());
  // Stays at -1 until the box has been answered, which is what the wait below looks for.
  int ticksDuringBox = -1;
  bool boxShown = false;
  const HWND opener = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m != WM_TIMER || boxShown) return 0;
    boxShown = true;  // later ticks of this timer, inside the box, do nothing
    const int before = witness.Ticks(1);
    QTimer poll;
    QElapsedTimer guard;
    guard.start();
    // Runs inside the box's own event loop, the only place where this handler can act while
    // MessageBox has not returned.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      // Waits for three more witness ticks, so from 4 to 7 for example. When the guard time is up
      // it goes on regardless, so that a stalled timer gives a failed check and not a box that
      // stays open forever.
      if (witness.Ticks(1) < before + 3 && guard.elapsed() < lumeno::test::HangGuardMs()) return;
      ticksDuringBox = witness.Ticks(1) - before;
      box->button(QMessageBox::Ok)->click();
    });
    poll.start(1);
    // Blocks until the click above closes the box, so poll and guard remain alive as long as the
    // callback can use them.
    MessageBox(nullptr, "Calibration Failed!", "Error!", MB_OK);
    return 0;
  });
  ASSERT_NE(SetTimer(other, 1, 10), 0u);
  ASSERT_NE(SetTimer(opener, 1, 10), 0u);
  ASSERT_TRUE(RunUntil([&] { return ticksDuringBox >= 0; }));
  EXPECT_GE(ticksDuringBox, 3);
  DestroyWindow(opener);
  DestroyWindow(other);
}

}  // namespace
