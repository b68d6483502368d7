#include "ui/MessageQueue.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ui.h"

namespace lumeno::platform::ui {

namespace {

using Clock = std::chrono::steady_clock;

// A SendMessage (or an internal call) waiting for its target thread. It lives
// on the sender's stack; the sender leaves only once done is set.
struct SendRecord {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  const std::function<LRESULT()>* call = nullptr;  // set for CallOnUiThread
  ThreadQueue* sender = nullptr;
  LRESULT result = 0;
  bool done = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  Clock::duration interval;
  Clock::time_point due;
};

struct Window {
  HWND handle;
  ThreadQueue* owner;
  WindowProc proc;
  bool destroying = false;
  bool visible = false;
};

}  // namespace

struct ThreadQueue {
  uint32_t threadId = 0;
  std::deque<SendRecord*> sends;
  std::deque<MSG> posted;
  std::vector<Timer> timers;
  std::condition_variable wake;  // sends, posts, quit and finished sends of this thread
  QueueWaker* waker = nullptr;
  bool serveRequested = false;  // a RequestServe is outstanding
  bool quitPending = false;
  int quitCode = 0;
  UINT_PTR lastThreadTimerId = 0;
};

namespace {

struct Registry {
  std::mutex mutex;  // guards everything below and every queue's contents
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::unordered_map<uint32_t, ThreadQueue*> queues;
  uintptr_t lastHandle = 0;
  ThreadQueue* uiQueue = nullptr;
};

// Never destroyed: threads may still post while the process exits.
Registry& Reg() {
  static Registry* registry = new Registry;
  return *registry;
}

uintptr_t Key(HWND h) { return reinterpret_cast<uintptr_t>(h); }

void EndQueue(ThreadQueue* queue);

struct QueueHolder {
  ThreadQueue* queue = nullptr;
  ~QueueHolder() {
    if (queue) EndQueue(queue);
  }
};

thread_local QueueHolder tlsQueue;

// Registry lock held.
std::shared_ptr<Window> FindLocked(HWND h) {
  auto it = Reg().windows.find(Key(h));
  return it == Reg().windows.end() ? nullptr : it->second;
}

// Registry lock held: the queue's thread has something new to look at.
void WakeLocked(ThreadQueue* q) {
  q->wake.notify_all();
  if (q->waker && !q->serveRequested) {
    q->serveRequested = true;
    q->waker->RequestServe();
  }
}

// Registry lock held.
void CompleteLocked(SendRecord* r, LRESULT result) {
  r->result = result;
  r->done = true;
  r->sender->wake.notify_all();
}

// Registry lock held: releases the sends waiting on hwnd (all of them when
// hwnd is null) with result 0.
void ReleaseSendsLocked(ThreadQueue* q, HWND hwnd) {
  auto& sends = q->sends;
  for (auto it = sends.begin(); it != sends.end();) {
    if (!hwnd || (*it)->hwnd == hwnd) {
      CompleteLocked(*it, 0);
      it = sends.erase(it);
    } else {
      ++it;
    }
  }
}

// Registry lock held: forgets a window's queued messages and timers.
void PurgeWindowLocked(ThreadQueue* q, HWND hwnd) {
  std::erase_if(q->posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  std::erase_if(q->timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
  ReleaseSendsLocked(q, hwnd);
}

void EndQueue(ThreadQueue* q) {
  // The procedures (and what they hold) are destroyed after the lock is let
  // go: their destructors may post.
  std::vector<std::shared_ptr<Window>> ended;
  {
    std::lock_guard lock(Reg().mutex);
    for (auto it = Reg().windows.begin(); it != Reg().windows.end();) {
      if (it->second->owner == q) {
        ended.push_back(std::move(it->second));
        it = Reg().windows.erase(it);
      } else {
        ++it;
      }
    }
    ReleaseSendsLocked(q, nullptr);
    Reg().queues.erase(q->threadId);
    if (Reg().uiQueue == q) Reg().uiQueue = nullptr;
    if (q->waker) q->waker->QueueGone();
  }
  delete q;
}

// Runs a send on its target thread (the calling one) and releases the sender.
void RunSend(ThreadQueue* me, SendRecord* r) {
  LRESULT result = 0;
  if (r->call) {
    result = (*r->call)();
  } else {
    std::shared_ptr<Window> w;
    {
      std::lock_guard lock(Reg().mutex);
      w = FindLocked(r->hwnd);
    }
    if (w && w->owner == me) result = w->proc(r->hwnd, r->message, r->wParam, r->lParam);
  }
  std::lock_guard lock(Reg().mutex);
  CompleteLocked(r, result);
}

// Registry lock held (in lock): pops one incoming send, if any, and runs it
// with the lock released. True when one ran.
bool RunOneSend(ThreadQueue* me, std::unique_lock<std::mutex>& lock) {
  if (me->sends.empty()) return false;
  SendRecord* r = me->sends.front();
  me->sends.pop_front();
  lock.unlock();
  RunSend(me, r);
  lock.lock();
  return true;
}

// Queues r on target and waits until it is done, serving the caller's own
// incoming sends meanwhile. Registry lock held (in lock).
LRESULT SendAndWait(ThreadQueue* me, ThreadQueue* target, SendRecord* r,
                    std::unique_lock<std::mutex>& lock) {
  r->sender = me;
  target->sends.push_back(r);
  WakeLocked(target);
  while (!r->done) {
    if (RunOneSend(me, lock)) continue;
    me->wake.wait(lock);
  }
  return r->result;
}

// Registry lock held: the earliest due timer, rescheduled, as a message.
bool TakeDueTimerLocked(ThreadQueue* q, Clock::time_point now, bool remove, MSG* msg) {
  Timer* due = nullptr;
  for (Timer& t : q->timers) {
    if (t.due <= now && (!due || t.due < due->due)) due = &t;
  }
  if (!due) return false;
  *msg = MSG{due->hwnd, WM_TIMER, due->id, 0};
  if (remove) due->due = now + due->interval;
  return true;
}

// Registry lock held: the next message for GetMessage / PeekMessage, serving
// sends first. False when nothing is waiting.
bool NextMessageLocked(ThreadQueue* q, bool remove, MSG* msg, std::unique_lock<std::mutex>& lock) {
  while (RunOneSend(q, lock)) {
  }
  if (!q->posted.empty()) {
    *msg = q->posted.front();
    if (remove) q->posted.pop_front();
    return true;
  }
  if (q->quitPending) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0};
    if (remove) q->quitPending = false;
    return true;
  }
  return TakeDueTimerLocked(q, Clock::now(), remove, msg);
}

// Registry lock held.
std::optional<Clock::time_point> NextTimerDueLocked(const ThreadQueue* q) {
  std::optional<Clock::time_point> next;
  for (const Timer& t : q->timers) {
    if (!next || t.due < *next) next = t.due;
  }
  return next;
}

void NotifyTimersChanged(ThreadQueue* q) {
  QueueWaker* waker;
  {
    std::lock_guard lock(Reg().mutex);
    waker = q->waker;
  }
  // The waker lives on this thread, so it cannot go away in between.
  if (waker) waker->TimersChanged();
}

LRESULT CallProc(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam) {
  return w->proc(w->handle, message, wParam, lParam);
}

}  // namespace

ThreadQueue* CurrentQueue() {
  if (!tlsQueue.queue) {
    auto* q = new ThreadQueue;
    q->threadId = lumeno::platform::CurrentThreadId();
    std::lock_guard lock(Reg().mutex);
    Reg().queues[q->threadId] = q;
    tlsQueue.queue = q;
  }
  return tlsQueue.queue;
}

void AttachWaker(ThreadQueue* queue, QueueWaker* waker) {
  std::lock_guard lock(Reg().mutex);
  queue->waker = waker;
  queue->serveRequested = false;
  Reg().uiQueue = queue;
  if (!queue->sends.empty() || !queue->posted.empty()) WakeLocked(queue);
}

void DetachWaker(ThreadQueue* queue, QueueWaker* waker) {
  std::lock_guard lock(Reg().mutex);
  if (!queue || queue->waker != waker) return;
  queue->waker = nullptr;
  if (Reg().uiQueue == queue) Reg().uiQueue = nullptr;
}

bool ServeOne(ThreadQueue* q) {
  std::unique_lock lock(Reg().mutex);
  q->serveRequested = false;
  SendRecord* send = nullptr;
  MSG msg{};
  if (!q->sends.empty()) {
    send = q->sends.front();
    q->sends.pop_front();
  } else if (!q->posted.empty()) {
    msg = q->posted.front();
    q->posted.pop_front();
  } else {
    return false;
  }
  // One message per serve keeps nested event loops (a modal box opened by a
  // handler) fed: the next serve request is already out.
  if (!q->sends.empty() || !q->posted.empty()) WakeLocked(q);
  lock.unlock();
  if (send) {
    RunSend(q, send);
  } else if (msg.hwnd) {
    DispatchMessage(&msg);
  }
  return true;
}

DueTimers TakeDueTimers(ThreadQueue* q) {
  DueTimers due;
  std::lock_guard lock(Reg().mutex);
  const Clock::time_point now = Clock::now();
  for (Timer& t : q->timers) {
    if (t.due > now) continue;
    t.due = now + t.interval;
    if (t.hwnd) due.emplace_back(t.hwnd, t.id);
  }
  return due;
}

void DispatchTimers(ThreadQueue* q, const DueTimers& due) {
  for (const auto& timer : due) {
    const HWND hwnd = timer.first;
    const UINT_PTR id = timer.second;
    std::shared_ptr<Window> w;
    {
      std::lock_guard lock(Reg().mutex);
      // An earlier handler may have stopped this timer or its window.
      const bool running = std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) {
        return t.hwnd == hwnd && t.id == id;
      });
      if (running) w = FindLocked(hwnd);
    }
    if (w) CallProc(w, WM_TIMER, id, 0);
  }
}

int64_t MsUntilNextTimer(ThreadQueue* q) {
  std::lock_guard lock(Reg().mutex);
  const auto next = NextTimerDueLocked(q);
  if (!next) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return std::max<int64_t>(left, 0);
}

bool CallOnUiThread(const std::function<LRESULT()>& call, LRESULT* result) {
  ThreadQueue* me = CurrentQueue();
  std::unique_lock lock(Reg().mutex);
  ThreadQueue* ui = Reg().uiQueue;
  if (!ui) return false;
  if (ui == me) {
    lock.unlock();
    *result = call();
    return true;
  }
  SendRecord r;
  r.call = &call;
  SendAndWait(me, ui, &r, lock);
  // A UI thread that ended first released the call without running it; its
  // result stays 0, which is also what a box that failed returns.
  *result = r.result;
  return true;
}

bool IsUiThread() {
  ThreadQueue* me = CurrentQueue();
  std::lock_guard lock(Reg().mutex);
  return Reg().uiQueue == me;
}

}  // namespace lumeno::platform::ui

using lumeno::platform::ui::CurrentQueue;
using lumeno::platform::ui::ThreadQueue;
namespace ui = lumeno::platform::ui;

uint32_t lumeno::platform::CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
  return id;
}

HWND CreateMessageWindow(WindowProc proc) {
  if (!proc) return nullptr;
  ThreadQueue* me = CurrentQueue();
  std::lock_guard lock(ui::Reg().mutex);
  const HWND handle = reinterpret_cast<HWND>(++ui::Reg().lastHandle);
  ui::Reg().windows.emplace(ui::Key(handle),
                            std::make_shared<ui::Window>(ui::Window{handle, me, std::move(proc)}));
  return handle;
}

bool DestroyWindow(HWND window) {
  ThreadQueue* me = CurrentQueue();
  std::shared_ptr<ui::Window> w;
  {
    std::lock_guard lock(ui::Reg().mutex);
    w = ui::FindLocked(window);
    if (!w || w->owner != me || w->destroying) return false;
    w->destroying = true;
  }
  ui::CallProc(w, WM_DESTROY, 0, 0);
  {
    std::lock_guard lock(ui::Reg().mutex);
    ui::Reg().windows.erase(ui::Key(window));
    ui::PurgeWindowLocked(me, window);
  }
  ui::NotifyTimersChanged(me);
  return true;
}

bool IsWindow(HWND window) {
  std::lock_guard lock(ui::Reg().mutex);
  return ui::FindLocked(window) != nullptr;
}

bool SetWindowVisible(HWND window, bool visible) {
  std::lock_guard lock(ui::Reg().mutex);
  const auto w = ui::FindLocked(window);
  if (!w) return false;
  w->visible = visible;
  return true;
}

bool IsWindowVisible(HWND window) {
  std::lock_guard lock(ui::Reg().mutex);
  const auto w = ui::FindLocked(window);
  return w && w->visible;
}

uint32_t GetWindowThreadId(HWND window) {
  std::lock_guard lock(ui::Reg().mutex);
  const auto w = ui::FindLocked(window);
  return w ? w->owner->threadId : 0;
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(ui::Reg().mutex);
  const auto w = ui::FindLocked(window);
  if (!w) return false;
  w->owner->posted.push_back(MSG{window, message, wParam, lParam});
  ui::WakeLocked(w->owner);
  return true;
}

bool PostThreadMessage(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(ui::Reg().mutex);
  const auto it = ui::Reg().queues.find(threadId);
  if (it == ui::Reg().queues.end()) return false;
  ThreadQueue* q = it->second;
  if (q->waker) return true;  // served by the Qt loop, which reads no thread messages
  q->posted.push_back(MSG{nullptr, message, wParam, lParam});
  ui::WakeLocked(q);
  return true;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ThreadQueue* me = CurrentQueue();
  std::unique_lock lock(ui::Reg().mutex);
  const auto w = ui::FindLocked(window);
  if (!w) return 0;
  if (w->owner == me) {
    lock.unlock();
    return ui::CallProc(w, message, wParam, lParam);
  }
  ui::SendRecord r;
  r.hwnd = window;
  r.message = message;
  r.wParam = wParam;
  r.lParam = lParam;
  return ui::SendAndWait(me, w->owner, &r, lock);
}

bool WaitWithSends(const std::function<bool()>& done, uint32_t timeoutMs) {
  ThreadQueue* me = CurrentQueue();
  const auto deadline = ui::Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    std::unique_lock lock(ui::Reg().mutex);
    if (ui::RunOneSend(me, lock)) continue;
    const auto now = ui::Clock::now();
    if (now >= deadline) break;
    // done() has no way to wake us, so it is polled.
    me->wake.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(1)));
  }
  return done();
}

bool GetMessage(MSG* msg) {
  ThreadQueue* me = CurrentQueue();
  std::unique_lock lock(ui::Reg().mutex);
  while (!ui::NextMessageLocked(me, true, msg, lock)) {
    if (const auto due = ui::NextTimerDueLocked(me)) {
      me->wake.wait_until(lock, *due);
    } else {
      me->wake.wait(lock);
    }
  }
  return msg->message != WM_QUIT;
}

bool PeekMessage(MSG* msg, UINT removeFlags) {
  ThreadQueue* me = CurrentQueue();
  std::unique_lock lock(ui::Reg().mutex);
  return ui::NextMessageLocked(me, (removeFlags & PM_REMOVE) != 0, msg, lock);
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  ThreadQueue* me = CurrentQueue();
  std::shared_ptr<ui::Window> w;
  {
    std::lock_guard lock(ui::Reg().mutex);
    w = ui::FindLocked(msg->hwnd);
  }
  if (!w || w->owner != me) return 0;
  return ui::CallProc(w, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  ThreadQueue* me = CurrentQueue();
  std::lock_guard lock(ui::Reg().mutex);
  me->quitPending = true;
  me->quitCode = exitCode;
  me->wake.notify_all();
}

uint32_t GetQueueStatus(UINT flags) {
  ThreadQueue* me = CurrentQueue();
  std::lock_guard lock(ui::Reg().mutex);
  uint32_t present = 0;
  if (!me->sends.empty()) present |= QS_SENDMESSAGE;
  if (!me->posted.empty()) present |= QS_POSTMESSAGE;
  const auto due = ui::NextTimerDueLocked(me);
  if (due && *due <= ui::Clock::now()) present |= QS_TIMER;
  present &= flags & 0xFFFF;
  return (present << 16) | present;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT intervalMs) {
  ThreadQueue* me = CurrentQueue();
  const auto interval =
      std::chrono::milliseconds(std::clamp<UINT>(intervalMs, USER_TIMER_MINIMUM, 0x7FFFFFFF));
  {
    std::lock_guard lock(ui::Reg().mutex);
    if (window) {
      const auto w = ui::FindLocked(window);
      if (!w || w->owner != me) return 0;
    } else {
      do {
        id = ++me->lastThreadTimerId;
      } while (id == 0 || std::any_of(me->timers.begin(), me->timers.end(),
                                      [id](const auto& t) { return !t.hwnd && t.id == id; }));
    }
    const auto due = ui::Clock::now() + interval;
    auto it = std::find_if(me->timers.begin(), me->timers.end(),
                           [&](const ui::Timer& t) { return t.hwnd == window && t.id == id; });
    if (it != me->timers.end()) {
      it->interval = interval;
      it->due = due;
    } else {
      me->timers.push_back(ui::Timer{window, id, interval, due});
    }
    me->wake.notify_all();
  }
  ui::NotifyTimersChanged(me);
  return id != 0 ? id : 1;
}

bool KillTimer(HWND window, UINT_PTR id) {
  ThreadQueue* me = CurrentQueue();
  size_t removed;
  {
    std::lock_guard lock(ui::Reg().mutex);
    removed = std::erase_if(me->timers,
                            [&](const ui::Timer& t) { return t.hwnd == window && t.id == id; });
  }
  if (removed) ui::NotifyTimersChanged(me);
  return removed != 0;
}
