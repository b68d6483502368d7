/*
 * Serves the Windows-style tick and counter calls from one replaceable nanosecond clock. Each call
 * loads the installed clock anew, so tick and counter share a time line and both follow a swap at
 * once.
 */
#include <time.h>

#include <atomic>

#include "platform/system.h"

namespace lumeno::platform {

Clock::~Clock() = default;

namespace {

class MonotonicClockImpl final : public Clock {
 public:
  uint64_t NowNanoseconds() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  }
};

const MonotonicClockImpl kMonotonic;

// nullptr stands for the monotonic clock, so the default needs no dynamic
// initialisation and holds before any constructor runs.
std::atomic<const Clock*> g_clock{nullptr};

const Clock& InstalledClock() {
  const Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : kMonotonic;
}

}  // namespace

const Clock& MonotonicClock() { return kMonotonic; }

const Clock* SetClock(const Clock* clock) {
  // Only the pointer is stored, so an installed clock must outlive its use. Passing the result
  // back later restores the earlier clock.
  const Clock* previous = g_clock.exchange(clock, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &kMonotonic;
}

uint32_t GetTickCount() {
  // Wraps to 0 after 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(InstalledClock().NowNanoseconds() / 1000000u);
}

int64_t QueryPerformanceCounter() {
  return static_cast<int64_t>(InstalledClock().NowNanoseconds());
}

int64_t QueryPerformanceFrequency() { return 1000000000; }

}  // namespace lumeno::platform
