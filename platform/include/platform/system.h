// Kernel services the program expects: the tick count and the performance
// counter behind one replaceable clock, thread and process priorities, and the
// folders a desktop program is given (current, temporary, runtime, state,
// program). Drive and volume queries are in platform/mounts.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/export.h"

namespace lumeno::platform {

// A monotonic time source. Tests install their own so that nothing sleeps.
class LUMENO_PLATFORM_API Clock {
 public:
  virtual ~Clock();
  // Nanoseconds since an arbitrary fixed point; never decreases.
  virtual uint64_t NowNanoseconds() const = 0;
};

// CLOCK_MONOTONIC.
LUMENO_PLATFORM_API const Clock& MonotonicClock();

// Makes clock the source of GetTickCount and QueryPerformanceCounter for the
// whole process (nullptr restores the monotonic clock) and returns the
// previous one. The clock must outlive its installation.
LUMENO_PLATFORM_API const Clock* SetClock(const Clock* clock);

// Milliseconds of the installed clock as an unsigned 32-bit count that wraps
// (after about 49.7 days); compare ticks as unsigned differences.
LUMENO_PLATFORM_API uint32_t GetTickCount();

// Nanoseconds of the installed clock; QueryPerformanceFrequency() counts per
// second.
LUMENO_PLATFORM_API int64_t QueryPerformanceCounter();
LUMENO_PLATFORM_API int64_t QueryPerformanceFrequency();

// The relative thread priorities the program asks for.
enum class ThreadPriority {
  kIdle,
  kLowest,
  kBelowNormal,
  kNormal,
  kAboveNormal,
  kHighest,
  kTimeCritical
};

// Sets the calling thread's priority as far as the process's rights allow.
// A thread that runs under a real-time policy (see RequestRealtimeProcessPriority)
// moves within that policy; any other thread gets a nice value, and
// kTimeCritical first tries a real-time policy. Returns whether the system
// took the request; callers may ignore the result.
LUMENO_PLATFORM_API bool SetCurrentThreadPriority(ThreadPriority priority);

// Asks for real-time scheduling (SCHED_FIFO) for the calling thread and so
// for every thread it starts later; without the right, a lower nice value;
// without that either, nothing. Call it on the main thread before other
// threads exist. Never reports failure.
LUMENO_PLATFORM_API void RequestRealtimeProcessPriority();

// The process's current directory; nothing when it cannot be obtained (for
// example when it was removed).
LUMENO_PLATFORM_API std::optional<std::string> CurrentDirectory();

// $TMPDIR when it names an absolute path, else "/tmp"; without a trailing "/".
LUMENO_PLATFORM_API std::string TempDirectory();

// $XDG_RUNTIME_DIR when it names an absolute path, else TempDirectory().
LUMENO_PLATFORM_API std::string RuntimeDirectory();

// $XDG_STATE_HOME when absolute, else $HOME/.local/state when HOME is
// absolute, else TempDirectory().
LUMENO_PLATFORM_API std::string StateHomeDirectory();

// The folder of the running program file (symbolic links resolved); empty
// when the system does not say.
LUMENO_PLATFORM_API std::string ProgramDirectory();

// Text for a developer watching the program (standard error), as the debugger
// output is on other systems. Safe from any thread.
LUMENO_PLATFORM_API void DebugOutput(const char* text);

}  // namespace lumeno::platform
