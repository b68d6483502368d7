// A GstBuffer passes between the thread that fills it and the streaming
// thread that reads it through GStreamer's queues and buffer pools, whose
// synchronisation (GLib futexes, atomics) the thread sanitizer cannot see.
// The two ends tell it of the hand-over themselves, keyed on the buffer; in
// any other build these do nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace lumeno::capture {

// The buffer's contents are complete and may be read on another thread.
inline void HandOverBuffer([[maybe_unused]] const void* buffer) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(buffer));
#endif
}

// The buffer came from another thread: what it did before handing over
// happened before what follows here.
inline void TakeOverBuffer([[maybe_unused]] const void* buffer) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(buffer));
#endif
}

}  // namespace lumeno::capture
