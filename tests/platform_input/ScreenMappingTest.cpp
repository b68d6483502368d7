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

namespace uinput_axis {

using lumeno::platform::DesktopLayout;
using lumeno::platform::DesktopPixel;
using lumeno::platform::DesktopPixelFromAbsolute;
using lumeno::platform::kUinputAxisMax;
using lumeno::platform::ScreenRect;
using lumeno::platform::SingleScreenLayout;
using lumeno::platform::UinputAxisValue;

// What the desktop makes of an axis value v on an axis min ... max over
// `pixels` pixels, from each consumer's documented arithmetic; the pointer
// sits on the integer part.
//   libinput (Wayland compositors; Xorg's evdev driver scales the same way
//   in the server): (v - min) * pixels / (max - min + 1).
int32_t LibinputPixel(int64_t v, int32_t pixels) {
  return static_cast<int32_t>(std::floor(static_cast<double>(v) * pixels / (kUinputAxisMax + 1.0)));
}
//   Xorg with its libinput driver: libinput scales to 0 ... 65535 first
//   (the driver's axis range), then the server scales that range as above.
int32_t XorgLibinputPixel(int64_t v, int32_t pixels) {
  const double driver = static_cast<double>(v) * 65535.0 / (kUinputAxisMax + 1.0);
  return static_cast<int32_t>(std::floor(driver * pixels / 65536.0));
}

struct Consumer {
  const char* name;
  int32_t (*pixel)(int64_t, int32_t);
};
const Consumer kConsumers[] = {{"libinput", LibinputPixel},
                               {"Xorg with libinput", XorgLibinputPixel}};

// Common screen widths and heights.
constexpr int32_t kSizes[] = {600,  720,  768,  800,  900,  1024, 1050, 1080, 1200,
                              1280, 1366, 1440, 1600, 1920, 2160, 2560, 3840};

// Through libinput and Xorg a truncated value put every pixel but 0 one
// pixel up and to the left.
TEST(UinputAxis_Consumers, everyPixelLandsOnItselfNotOneUpAndLeft) {
  for (const Consumer& consumer : kConsumers) {
    SCOPED_TRACE(consumer.name);
    for (int32_t pixels : kSizes) {
      SCOPED_TRACE(pixels);
      for (int32_t x = 0; x < pixels; ++x) {
        const int32_t absolute = AbsoluteFromPixel(x, pixels);
        const int32_t v = UinputAxisValue(PixelFromAbsolute(absolute, pixels), pixels);
        ASSERT_EQ(consumer.pixel(v, pixels), x) << "pixel " << x;
        // The one-unit step that keeps a repeated position moving.
        ASSERT_EQ(consumer.pixel(v + 1, pixels), x) << "pixel " << x << ", one unit on";
      }
    }
  }
}

TEST(UinputAxis_Consumers, theEdgesStayOnTheEdgesAndOffScreenIsPinned) {
  for (const Consumer& consumer : kConsumers) {
    SCOPED_TRACE(consumer.name);
    for (int32_t pixels : {1, 2, 1024, 3840, 29999}) {
      SCOPED_TRACE(pixels);
      EXPECT_EQ(consumer.pixel(UinputAxisValue(0, pixels), pixels), 0);
      EXPECT_EQ(consumer.pixel(UinputAxisValue(pixels - 1, pixels), pixels), pixels - 1);
      EXPECT_EQ(consumer.pixel(UinputAxisValue(-5, pixels), pixels), 0);
      EXPECT_EQ(consumer.pixel(UinputAxisValue(pixels + 5, pixels), pixels), pixels - 1);
      EXPECT_LE(UinputAxisValue(pixels - 1, pixels), kUinputAxisMax);
    }
  }
}

// A laptop and a projector side by side: the absolute pointer spans both,
// the program's 0 ... 65535 only the calibrated laptop screen.
TEST(DesktopLayout_TwoMonitors, theCalibratedScreenMapsIntoItsPartOfTheDesktop) {
  struct Case {
    const char* name;
    DesktopLayout layout;
  };
  const Case cases[] = {
      {"laptop right of the projector", {2944, 1080, ScreenRect{1024, 0, 1920, 1080}}},
      {"laptop left of the projector", {2944, 1080, ScreenRect{0, 0, 1920, 1080}}},
      {"projector calibrated, below the laptop", {1920, 1848, ScreenRect{448, 1080, 1024, 768}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenRect& s = c.layout.screen;
    for (const Consumer& consumer : kConsumers) {
      SCOPED_TRACE(consumer.name);
      for (int32_t x = 0; x < s.width; ++x) {
        const int32_t y = x % s.height;
        const DesktopPixel p = DesktopPixelFromAbsolute(AbsoluteFromPixel(x, s.width),
                                                        AbsoluteFromPixel(y, s.height), c.layout);
        ASSERT_EQ(p, (DesktopPixel{s.x + x, s.y + y})) << "pixel " << x << ", " << y;
        ASSERT_EQ(consumer.pixel(UinputAxisValue(p.x, c.layout.width), c.layout.width), s.x + x);
        ASSERT_EQ(consumer.pixel(UinputAxisValue(p.y, c.layout.height), c.layout.height), s.y + y);
      }
    }
  }
  EXPECT_EQ(DesktopPixelFromAbsolute(0, 65535, SingleScreenLayout(1024, 768)),
            (DesktopPixel{0, 767}));
}

}  // namespace uinput_axis

}  // namespace
