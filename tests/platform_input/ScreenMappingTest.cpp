#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "InputRecords.h"
#include "ScreenMapping.h"

namespace {

using lumeno::platform::PixelFromAbsolute;
using lumeno::test::AbsoluteFromPixel;

constexpr int32_t kWidths[] = {1, 2, 3, 480, 768, 1024, 1080, 1366, 1920, 2160, 3840, 7680, 32767};

TEST(ScreenMapping_PixelFromAbsolute, sendsTheEndsOfTheRangeToTheEdges) {
  for (int32_t pixels : kWidths) {
    SCOPED_TRACE(pixels);
    EXPECT_EQ(PixelFromAbsolute(0, pixels), 0);
    EXPECT_EQ(PixelFromAbsolute(65535, pixels), pixels - 1);
  }
}

TEST(ScreenMapping_PixelFromAbsolute, pinsPositionsOffTheScreenToItsEdges) {
  for (int32_t pixels : kWidths) {
    SCOPED_TRACE(pixels);
    EXPECT_EQ(PixelFromAbsolute(-1, pixels), 0);
    EXPECT_EQ(PixelFromAbsolute(INT32_MIN, pixels), 0);
    EXPECT_EQ(PixelFromAbsolute(66535, pixels), pixels - 1);
    EXPECT_EQ(PixelFromAbsolute(INT32_MAX, pixels), pixels - 1);
  }
}

// The program converts a pixel with x * 65535 / width, truncated; the
// backend must land on that same pixel.
TEST(ScreenMapping_PixelFromAbsolute, undoesTheProgramsConversionForEveryPixel) {
  for (int32_t pixels : kWidths) {
    SCOPED_TRACE(pixels);
    for (int32_t x = 0; x < pixels; ++x) {
      ASSERT_EQ(PixelFromAbsolute(AbsoluteFromPixel(x, pixels), pixels), x) << "pixel " << x;
    }
  }
}

TEST(ScreenMapping_PixelFromAbsolute, matchesRoundingInFloatingPointOverTheWholeRange) {
  for (int32_t pixels : kWidths) {
    SCOPED_TRACE(pixels);
    for (int32_t a = -50; a <= 65535 + 50; ++a) {
      const double clamped = std::clamp(a, 0, 65535);
      const double model = std::floor(clamped * pixels / 65535.0 + 0.5);
      const int32_t expected = static_cast<int32_t>(std::min<double>(model, pixels - 1));
      ASSERT_EQ(PixelFromAbsolute(a, pixels), expected) << "absolute " << a;
    }
  }
}

}  // namespace
