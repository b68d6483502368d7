/*
 * Checks that WheelDetents turns a stream of wheel amounts into whole detents of 120 units and
 * carries the rest, with its sign, into the next amount. A table of worked sequences pins what Add
 * returns and what Remainder holds at the end; a seeded random run then compares both with a
 * floating-point model. The carried part lives in the object between calls, so each sequence
 * starts with a new one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "WheelDetents.h"

namespace {

using lumeno::platform::WheelDetents;

TEST(WheelDetents_Add, turnsAmountsIntoWholeDetentsAndCarriesTheRest) {
  struct Case {
    const char* name;
    std::vector<int32_t> amounts;
    std::vector<int32_t> detents;
    int32_t remainder;
  };
  // In the last row INT32_MAX leaves 7, since 17895697 * 120 = 2147483640; 7 + INT32_MIN =
  // -2147483641 then gives -17895697 and leaves -1.
  const Case cases[] = {
      {"whole detents up", {120, 360}, {1, 3}, 0},
      {"whole detents down", {-120, -240}, {-1, -2}, 0},
      {"thirds add up to one", {40, 40, 40}, {0, 0, 1}, 0},
      {"a part stays behind", {200}, {1}, 80},
      {"a part down stays behind", {-250}, {-2}, -10},
      {"back and forth cancels", {60, -60, 60, -60}, {0, 0, 0, 0}, 0},
      {"turning round uses the carried part", {100, -220}, {0, -1}, 0},
      {"zero changes nothing", {0, 80, 0}, {0, 0, 0}, 80},
      {"the largest amounts", {INT32_MAX, INT32_MIN}, {17895697, -17895697}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WheelDetents wheel;
    std::vector<int32_t> got;
    for (int32_t a : c.amounts) got.push_back(wheel.Add(a));
    EXPECT_EQ(got, c.detents);
    EXPECT_EQ(wheel.Remainder(), c.remainder);
  }
}

// Against a model in floating point: each step's detents are the carried
// part plus the amount, divided by 120 and truncated, and no unit is lost.
TEST(WheelDetents_Add, matchesTheModelOnRandomAmounts) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int32_t> small(-400, 400);
  std::uniform_int_distribution<int32_t> multiple(-5, 5);
  for (int run = 0; run < 200; ++run) {
    WheelDetents wheel;
    double carried = 0;
    int64_t sum = 0;
    int64_t detentsSoFar = 0;
    for (int step = 0; step < 100; ++step) {
      const int32_t amount = (step % 3 == 0) ? multiple(random) * 40 : small(random);
      const int32_t detents = wheel.Add(amount);
      const double expected = std::trunc((carried + amount) / 120.0);
      ASSERT_EQ(detents, static_cast<int32_t>(expected)) << "run " << run << " step " << step;
      // Doubles hold whole numbers of this size exactly, so the model gathers no rounding error
      // over the steps.
      carried = carried + amount - expected * 120.0;
      sum += amount;
      detentsSoFar += detents;
      ASSERT_EQ(detentsSoFar * 120 + wheel.Remainder(), sum);
      // The sum above would also hold if a whole detent were left in the remainder; this bound
      // rules that out.
      ASSERT_LT(std::abs(wheel.Remainder()), 120);
    }
  }
}

}  // namespace
