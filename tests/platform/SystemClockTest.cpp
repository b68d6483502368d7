/*
 * Checks the tick count and the performance counter against a clock the tests control. ScopedClock
 * installs a FakeClock for its own lifetime, and the platform functions then derive their values
 * from its nanoseconds. The clock in use is shared by the whole process, so each test has to put
 * the former one back.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "FakeClock.h"
#include "platform/system.h"

namespace platform = lumeno::platform;
using lumeno::test::FakeClock;
using lumeno::test::ScopedClock;

namespace {

TEST(System_TickCount, isWholeMillisecondsOfTheClockWrappingAt32Bits) {
  constexpr uint64_t kMs = 1000000;
  struct Case {
    uint64_t clockNs;
    uint32_t ticks;
  } cases[] = {
      {0, 0},
      {kMs - 1, 0},
      {kMs, 1},
      {123456789012, 123456},
      {(uint64_t{1} << 32) * kMs - 1, 0xFFFFFFFF},
      {(uint64_t{1} << 32) * kMs, 0},
      {((uint64_t{1} << 32) + 5) * kMs + 999999, 5},
  };
  FakeClock clock;
  ScopedClock installed(clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clockNs);
    clock.Set(c.clockNs);
    EXPECT_EQ(platform::GetTickCount(), c.ticks);
  }
}

TEST(System_TickCount, unsignedDifferenceSpansTheWrap) {
  // Starts at tick 4294967286, ten before the wrap. 25 ms later the count is 15, and 15 -
  // 4294967286 in 32 bits is 25 again.
  FakeClock clock((uint64_t{0xFFFFFFFF} - 9) * 1000000);
  ScopedClock installed(clock);
  const uint32_t before = platform::GetTickCount();
  clock.Advance(25 * uint64_t{1000000});
  const uint32_t after = platform::GetTickCount();
  EXPECT_LT(after, before);
  EXPECT_EQ(static_cast<uint32_t>(after - before), 25u);
}

TEST(System_PerformanceCounter, countsClockNanosecondsAtOneGigahertz) {
  FakeClock clock(7);
  ScopedClock installed(clock);
  EXPECT_EQ(platform::QueryPerformanceFrequency(), 1000000000);
  EXPECT_EQ(platform::QueryPerformanceCounter(), 7);
  clock.Advance(1500000000);
  EXPECT_EQ(platform::QueryPerformanceCounter(), 1500000007);
}

TEST(System_Clock, removingTheFakeRestoresTheMonotonicClock) {
  FakeClock clock(3);
  {
    ScopedClock installed(clock);
    ASSERT_EQ(platform::QueryPerformanceCounter(), 3);
  }
  // The counter is read between two direct readings of the real clock and has to lie within them.
  const uint64_t before = platform::MonotonicClock().NowNanoseconds();
  const int64_t counter = platform::QueryPerformanceCounter();
  const uint64_t after = platform::MonotonicClock().NowNanoseconds();
  EXPECT_GE(static_cast<uint64_t>(counter), before);
  EXPECT_LE(static_cast<uint64_t>(counter), after);
}

TEST(System_Clock, setClockReturnsTheClockItReplaces) {
  FakeClock first;
  FakeClock second;
  const platform::Clock* original = platform::SetClock(&first);
  EXPECT_EQ(platform::SetClock(&second), &first);
  // Puts the original clock back, so no pointer to a local clock stays installed.
  EXPECT_EQ(platform::SetClock(original), &second);
}

TEST(System_MonotonicClock, neverGoesBack) {
  uint64_t previous = platform::MonotonicClock().NowNanoseconds();
  for (int i = 0; i < 10000; ++i) {
    const uint64_t now = platform::MonotonicClock().NowNanoseconds();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
