// A clock the test moves by hand, installed for one scope as the source of
// the tick count and the performance counter.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/system.h"

namespace lumeno::test {

class FakeClock final : public lumeno::platform::Clock {
 public:
  explicit FakeClock(uint64_t startNs = 0) : now_(startNs) {}
  uint64_t NowNanoseconds() const override { return now_.load(); }
  void Set(uint64_t ns) { now_.store(ns); }
  void Advance(uint64_t ns) { now_.fetch_add(ns); }

 private:
  std::atomic<uint64_t> now_;
};

class ScopedClock {
 public:
  explicit ScopedClock(const lumeno::platform::Clock& clock)
      : previous_(lumeno::platform::SetClock(&clock)) {}
  ~ScopedClock() { lumeno::platform::SetClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const lumeno::platform::Clock* previous_;
};

}  // namespace lumeno::test
