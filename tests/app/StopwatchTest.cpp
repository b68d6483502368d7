/*
 * Times a scope with a fake clock and checks the text handed over when the stopwatch is destroyed,
 * then checks the tick conversion on its own. The clock must be installed before the stopwatch is
 * built, as both ends of the interval are read from it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "FakeClock.h"
#include "ScopedStopwatch.h"

using lumeno::app::ScopedStopwatch;
using lumeno::test::FakeClock;
using lumeno::test::ScopedClock;

namespace {

TEST(Stopwatch_Report, givesTheMicrosecondsBetweenConstructionAndDestruction) {
  struct Case {
    const char* name;
    uint64_t beforeNs;  // passes before construction and does not count
    uint64_t elapsedNs;
    const char* text;
  } cases[] = {
      {"S.maskClutter()", 5000, 1500000, "S.maskClutter(): elapse 1500 us\r\n"},
      {"short", 0, 999, "short: elapse 0 us\r\n"},
      {"one", 7, 1000, "one: elapse 1 us\r\n"},
      {"six hours", 0, uint64_t{6} * 3600 * 1000000000, "six hours: elapse 21600000000 us\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(1000000000);
    ScopedClock installed(clock);
    std::string report;
    clock.Advance(c.beforeNs);
    {
      // The callback runs in the destructor, so report is declared outside this block and is still
      // empty inside it.
      ScopedStopwatch watch(c.name, [&](const char* text) { report += text; });
      clock.Advance(c.elapsedNs);
      EXPECT_TRUE(report.empty());
    }
    EXPECT_EQ(report, c.text);
  }
}

// Fractions are cut off, so a third of a second gives 333333. Multiplying INT64_MAX ticks by a
// million first would overflow 64 bits; the expected result is INT64_MAX / 1000.
TEST(Stopwatch_ElapsedMicroseconds, isExactWithoutOverflow) {
  struct Case {
    int64_t start;
    int64_t end;
    int64_t frequency;
    uint64_t us;
  } cases[] = {
      {0, 1000000000, 1000000000, 1000000},
      {100, 1099, 1000000000, 0},
      {0, 10000000, 10000000, 1000000},  // a 10 MHz counter
      {0, 3, 3, 1000000},
      {0, 1, 3, 333333},
      {0, INT64_MAX, 1000000000, 9223372036854775},
      {-5, 5, 1000000, 10},
      {0, 1, 0, 0},  // no frequency: nothing to divide by
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.end - c.start) + " at " + std::to_string(c.frequency));
    EXPECT_EQ(ScopedStopwatch::ElapsedMicroseconds(c.start, c.end, c.frequency), c.us);
  }
}

}  // namespace
