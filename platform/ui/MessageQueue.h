// The message queues behind ui.h, without Qt. The thread of the Qt
// application attaches a QueueWaker (QueuePump) to its queue so that the Qt
// event loop serves it; other threads serve theirs through GetMessage.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/messages.h"

namespace lumeno::platform::ui {

struct ThreadQueue;

// How a queue's owner thread is made to serve it from its own event loop.
class QueueWaker {
 public:
  virtual ~QueueWaker() = default;
  // Any thread, with the registry lock held, so it must not block or call
  // back: have the owner thread call ServeOne soon.
  virtual void RequestServe() = 0;
  // Owner thread, no lock held: the queue's timers changed.
  virtual void TimersChanged() = 0;
  // Owner thread, with the registry lock held: the queue ends with its thread.
  virtual void QueueGone() = 0;
};

// The calling thread's queue, made on first use.
ThreadQueue* CurrentQueue();

// Makes waker serve queue (a queue of the calling thread) and marks that
// thread as the UI thread. Detach undoes it; both are no-ops for a waker
// that is not the attached one.
void AttachWaker(ThreadQueue* queue, QueueWaker* waker);
void DetachWaker(ThreadQueue* queue, QueueWaker* waker);

// Owner thread: handles one waiting sent or posted message (sent ones first)
// and asks for another serve if more are waiting. False when none was waiting.
bool ServeOne(ThreadQueue* queue);

// Owner thread: the window timers that are due (thread timers have no reader
// here and are left out), each with its next tick scheduled.
using DueTimers = std::vector<std::pair<HWND, UINT_PTR>>;
DueTimers TakeDueTimers(ThreadQueue* queue);

// Owner thread: WM_TIMER for each of due whose timer still runs.
void DispatchTimers(ThreadQueue* queue, const DueTimers& due);

// Milliseconds until the queue's next timer is due (0 when one is due now),
// or -1 without timers.
int64_t MsUntilNextTimer(ThreadQueue* queue);

// Runs call on the UI thread and waits for it as SendMessage does. False
// (call not run) when there is no UI thread or it ends first.
bool CallOnUiThread(const std::function<LRESULT()>& call, LRESULT* result);

// True on the thread whose queue a waker serves.
bool IsUiThread();

}  // namespace lumeno::platform::ui
