// Window handles, message queues, timers and screen metrics.
//
// A window is a handle bound to a window procedure and owned by the thread
// that created it; every call of its procedure runs on that thread. Each
// thread that uses these functions has a message queue. The thread that runs
// the Qt application's event loop (the UI thread) has its queue served by that
// loop; any other thread serves its queue with GetMessage / PeekMessage and
// DispatchMessage. A thread's queue exists from its first call of a function
// that uses it (CreateMessageWindow, SendMessage, WaitWithSends, GetMessage,
// PeekMessage, GetQueueStatus, PostQuitMessage, SetTimer, KillTimer); its
// windows, timers and queue end with the thread.
//
// Sent messages are handled by the target thread whenever it retrieves
// messages, waits in SendMessage, or waits in WaitWithSends; a thread that
// waits for another thread with a bound should wait with WaitWithSends so that
// a send from the thread it waits for cannot hold both up until the bound.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/export.h"
#include "platform/messages.h"
#include "platform/types.h"

// A window procedure: (window, message, wParam, lParam) -> result.
using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a window owned by the calling thread whose messages go to proc.
// Returns null when proc is empty. Handles are never reused within a process.
LUMENO_PLATFORM_API HWND CreateMessageWindow(WindowProc proc);

// Destroys a window of the calling thread: its procedure gets WM_DESTROY, then
// its timers stop, its posted messages are dropped and every SendMessage
// still waiting on it returns 0. Returns false for an unknown handle or a
// window of another thread (which is left alone).
LUMENO_PLATFORM_API bool DestroyWindow(HWND window);

// True while window exists.
LUMENO_PLATFORM_API bool IsWindow(HWND window);

// A window's visibility flag, which its owner keeps equal to whether the
// widget it stands for is on the screen; false when made. Any thread. Set
// returns false for an unknown handle.
LUMENO_PLATFORM_API bool SetWindowVisible(HWND window, bool visible);
LUMENO_PLATFORM_API bool IsWindowVisible(HWND window);

// The id of the thread that owns window, 0 for an unknown handle.
LUMENO_PLATFORM_API uint32_t GetWindowThreadId(HWND window);

namespace lumeno::platform {
// The calling thread's id as PostThreadMessage takes it (the kernel thread id).
LUMENO_PLATFORM_API uint32_t CurrentThreadId();
}  // namespace lumeno::platform

// Queues a message for window on its owner thread and returns at once.
// Returns false for an unknown or destroyed handle.
LUMENO_PLATFORM_API bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Queues a thread message (hwnd null) for the thread with that id. Returns
// false when no thread with a message queue has that id. Thread messages for
// the UI thread are accepted and dropped unread: the Qt loop serves its queue
// and has no reader for them.
LUMENO_PLATFORM_API bool PostThreadMessage(uint32_t threadId, UINT message, WPARAM wParam,
                                           LPARAM lParam);

// Calls window's procedure and returns its result. On the owner thread the
// call is direct; from another thread it waits until the owner has handled
// the message, handling messages sent to the caller's own windows meanwhile.
// Returns 0 for an unknown handle and when the window is destroyed (or its
// thread ends) before it handled the message.
LUMENO_PLATFORM_API LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Waits until done() returns true, at most timeoutMs milliseconds, handling
// messages sent to the calling thread's windows meanwhile (posted messages
// and timers stay queued). done() is called on the calling thread, at least
// every millisecond and after each handled send. Returns the last result of
// done().
LUMENO_PLATFORM_API bool WaitWithSends(const std::function<bool()>& done, uint32_t timeoutMs);

// Retrieves the calling thread's next message, waiting for one; sent
// messages are handled meanwhile. Timer messages come when no posted message
// is waiting. Returns false when the message is WM_QUIT.
LUMENO_PLATFORM_API bool GetMessage(MSG* msg);

// As GetMessage without waiting: false when no message is waiting. With
// PM_NOREMOVE the message stays queued.
LUMENO_PLATFORM_API bool PeekMessage(MSG* msg, UINT removeFlags);

// Calls the procedure of msg->hwnd, which must belong to the calling thread,
// and returns its result; 0 for thread messages and other threads' windows.
LUMENO_PLATFORM_API LRESULT DispatchMessage(const MSG* msg);

// Makes the calling thread's GetMessage return false (WM_QUIT with wParam =
// exitCode) once no posted message is left before it.
LUMENO_PLATFORM_API void PostQuitMessage(int exitCode);

// Which of QS_SENDMESSAGE, QS_POSTMESSAGE and QS_TIMER (a timer that is due)
// are waiting in the calling thread's queue, masked by flags, in both the
// high and the low word.
LUMENO_PLATFORM_API uint32_t GetQueueStatus(UINT flags);

// Starts or restarts timer id of window, which must belong to the calling
// thread: WM_TIMER (wParam = id, lParam 0) every intervalMs (at least
// USER_TIMER_MINIMUM), at most one waiting at a time. With a null window
// the id is ignored and a new thread timer is made, whose WM_TIMER comes out
// of GetMessage with a null hwnd. Returns the timer id (a window timer with
// id 0 returns 1), or 0 when the window is unknown or another thread's.
LUMENO_PLATFORM_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT intervalMs);

// Stops a timer of the calling thread. False when there is no such timer.
LUMENO_PLATFORM_API bool KillTimer(HWND window, UINT_PTR id);

// Screen metrics of the primary screen, in pixels: SM_CXSCREEN, SM_CYSCREEN,
// the virtual screen (all screens) and SM_CMONITORS. Without a screen (no
// Qt GUI application, or no screen attached) the primary screen counts as
// 1024 x 768 at (0, 0), one monitor. Unknown indices give 0. Any thread.
LUMENO_PLATFORM_API int GetSystemMetrics(int index);
