// The tracker's masks: sizes, the rectangle edits, the static mask from the
// screen area, clutter detection, the dynamic mask and the named mask files.
// The window operations are checked against the rules written out naively
// on random masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FileBytes.h"
#include "MaskTestSupport.h"
#include "ScopedCurrentDirectory.h"
#include "ScreenMasks.h"
#include "SettingsFileTest.h"
#include "SettingsStore.h"
#include "TempDir.h"
#include "TextFiles.h"

namespace lumeno::tracking {
namespace {

using test::Elements;
using test::MaskOf;
using test::RandomMask;
using test::RandomScreenMask;

// inside in columns left .. right - 1 of rows top .. bottom - 1, outside
// elsewhere.
std::vector<unsigned short> RegionImage(int width, int height, int left, int top, int right,
                                        int bottom, unsigned short inside, unsigned short outside) {
  // Starting from an image full of outside means an empty region, such as 0, 0, 0, 0, gives an
  // image without any inside element. The region is not clamped here, so callers must pass edges
  // that lie within the width and height.
  std::vector<unsigned short> out(static_cast<size_t>(width) * height, outside);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) out[y * width + x] = inside;
  return out;
}

// A YUY2 frame of one value everywhere.
MaskFrame FrameOf(int width, int height, unsigned short value) {
  return MaskOf(width, height, value);
}

// Tests that read the swell size or the inflation radius from a settings
// file of their own.
class ScreenMasks_Swell : public test::SettingsFileTest {};
class ScreenMasks_Clutter : public test::SettingsFileTest {};

// ---- sizes ----

TEST(ScreenMasks_Construction, startsAt640x480AllPassWithTheCounterAtZero) {
  CScreenMasks masks;
  EXPECT_EQ(masks.Width(), 640);
  EXPECT_EQ(masks.Height(), 480);
  // A new object must let everything through: all three planes are compared with the same all-pass
  // image.
  const auto pass = std::vector<unsigned short>(640 * 480, kMaskPass);
  EXPECT_EQ(Elements(masks.StaticMask()), pass);
  EXPECT_EQ(Elements(masks.DynamicMask()), pass);
  EXPECT_EQ(Elements(masks.ClutterMask()), pass);
  const CounterFrame& counter = masks.BrightCounter();
  ASSERT_EQ(counter.Count(), 640 * 480);
  EXPECT_TRUE(std::all_of(counter.Data(), counter.Data() + counter.Count(),
                          [](unsigned char c) { return c == 0; }));
  EXPECT_FALSE(masks.ClutterDetectionActive());
}

// Each case dirties a new object first. An accepted size, even the unchanged 640x480, must then
// show fresh planes, and a refused one must show the dirt still in place. Sizes are refused for a
// zero or negative side, and also for being too large: 5000 x 5000 is 25,000,000 elements, and
// INT32_MAX squared does not fit in 32 bits.
TEST(ScreenMasks_Resize, recreatesAllPlanesAllPassOrRefusesAndKeepsThem) {
  struct Case {
    int32_t width;
    int32_t height;
    bool accepted;
  } cases[] = {
      {320, 240, true},
      {1, 1, true},
      {7, 3, true},
      {640, 480, true},
      {0, 480, false},
      {640, 0, false},
      {-1, 5, false},
      {5, -1, false},
      {5000, 5000, false},
      {INT32_MAX, 1, false},
      {INT32_MAX, INT32_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CScreenMasks masks;
    masks.MaskRect({0, 0, 320, 240});
    // One static rectangle and one counter element are changed, so the refused cases can tell kept
    // planes from planes that were recreated.
    masks.BrightCounter().Data()[5] = 200;
    const auto staticBefore = Elements(masks.StaticMask());
    ASSERT_EQ(masks.Resize(c.width, c.height), c.accepted);
    if (c.accepted) {
      ASSERT_EQ(masks.Width(), c.width);
      ASSERT_EQ(masks.Height(), c.height);
      const auto pass =
          std::vector<unsigned short>(static_cast<size_t>(c.width) * c.height, kMaskPass);
      EXPECT_EQ(Elements(masks.StaticMask()), pass);
      EXPECT_EQ(Elements(masks.DynamicMask()), pass);
      EXPECT_EQ(Elements(masks.ClutterMask()), pass);
      EXPECT_EQ(masks.StaticMask().Width(), c.width);
      EXPECT_EQ(masks.BrightCounter().Count(), c.width * c.height);
      // Element 0 is checked because it exists at every accepted size, including 1x1, where
      // element 5 does not.
      EXPECT_EQ(masks.BrightCounter().Data()[0], 0);
    } else {
      EXPECT_EQ(masks.Width(), 640);
      EXPECT_EQ(masks.Height(), 480);
      EXPECT_EQ(Elements(masks.StaticMask()), staticBefore);
      EXPECT_EQ(masks.BrightCounter().Data()[5], 200);
    }
  }
}

// ---- rectangles ----

enum class RectOp { kMask, kUnmask, kMaskAllBut };

// Rectangles are given in 640x480 reference space. Each edge is scaled to the frame and truncated,
// then made even, then clamped to 0 .. size - 1. At 320x240 the left edge 101 becomes 50, the top
// edge 50 becomes 25 and then 24, and the right edge 203 becomes 101 and then 100. At 1280x960 the
// left edge 101 gives 202, not 200, which shows that the scaling comes before the evening.
TEST(ScreenMasks_Rect, scalesEvensAndClampsTheRectangleAndExcludesRightAndBottom) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    RECT rect;
    int left, top, right, bottom;  // the pixels changed, right and bottom exclusive
  } cases[] = {
      {"odd edges made even", 640, 480, {101, 50, 203, 100}, 100, 50, 202, 100},
      {"half size", 320, 240, {101, 50, 203, 100}, 50, 24, 100, 50},
      {"double size scales up", 1280, 960, {101, 51, 203, 99}, 202, 102, 406, 198},
      {"whole reference space stops one short", 640, 480, {0, 0, 640, 480}, 0, 0, 639, 479},
      {"beyond the frame is clamped", 640, 480, {-100, -7, 10000, 10000}, 0, 0, 639, 479},
      {"negative odd values even toward zero", 640, 480, {-3, -1, 5, 3}, 0, 0, 4, 2},
      {"extreme values", 640, 480, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0, 639, 479},
      {"inverted is empty", 640, 480, {300, 200, 100, 50}, 0, 0, 0, 0},
      {"one column wide after evening is empty", 640, 480, {11, 10, 11, 20}, 0, 0, 0, 0},
      {"odd frame width", 33, 7, {101, 50, 640, 480}, 4, 0, 32, 6},
  };
  // All three edits must share the same edge rules, so each rectangle runs through each of them on
  // a new object. Since the right edge is clamped to width - 1 and is itself exclusive, a full
  // rectangle at 640x480 leaves column 639 and row 479 unchanged.
  for (const Case& c : cases) {
    for (RectOp op : {RectOp::kMask, RectOp::kUnmask, RectOp::kMaskAllBut}) {
      SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(static_cast<int>(op)));
      CScreenMasks masks;
      ASSERT_TRUE(masks.Resize(c.width, c.height));
      std::vector<unsigned short> expected;
      switch (op) {
        case RectOp::kMask:
          masks.MaskRect(c.rect);
          expected = RegionImage(c.width, c.height, c.left, c.top, c.right, c.bottom, kMaskBlocked,
                                 kMaskPass);
          break;
        case RectOp::kUnmask:
          // Keeping an empty rectangle blocks the whole plane. Without this step the plane would
          // be all-pass and unmasking could not show any effect.
          masks.MaskAllButRect({0, 0, 0, 0});
          masks.UnmaskRect(c.rect);
          expected = RegionImage(c.width, c.height, c.left, c.top, c.right, c.bottom, kMaskPass,
                                 kMaskBlocked);
          break;
        case RectOp::kMaskAllBut:
          masks.MaskAllButRect(c.rect);
          expected = RegionImage(c.width, c.height, c.left, c.top, c.right, c.bottom, kMaskPass,
                                 kMaskBlocked);
          break;
      }
      EXPECT_EQ(Elements(masks.StaticMask()), expected);
    }
  }
}

TEST(ScreenMasks_Rect, editsCombineAndResetOpensEverything) {
  CScreenMasks masks;
  // The order matters: MaskAllButRect sets the whole plane and would wipe out edits made before
  // it, while the next two calls change only their own rectangle. All the edges are even and at
  // reference size, so no rounding enters the expected image.
  masks.MaskAllButRect({100, 100, 500, 400});
  masks.MaskRect({200, 200, 300, 300});
  masks.UnmaskRect({0, 0, 50, 50});
  std::vector<unsigned short> expected(640 * 480, kMaskBlocked);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      // The hole from 200 to 300 lies inside the kept area, and the 50 x 50 corner lies outside
      // it. One therefore tests blocking an open part and the other tests opening a blocked part.
      const bool open = (x >= 100 && x < 500 && y >= 100 && y < 400) &&
                        !(x >= 200 && x < 300 && y >= 200 && y < 300);
      if (open || (x < 50 && y < 50)) expected[y * 640 + x] = kMaskPass;
    }
  EXPECT_EQ(Elements(masks.StaticMask()), expected);
  masks.ResetStaticMask();
  EXPECT_EQ(Elements(masks.StaticMask()), std::vector<unsigned short>(640 * 480, kMaskPass));
}

// ---- the static mask from the screen area ----

// The rule as written: open when a 255 lies in x - r <= x' < x + r,
// y - r <= y' < y + r.
std::vector<unsigned short> NaiveSwell(const CImageFrameT<unsigned char>& screen, int r) {
  // The window is 2r wide and half-open, so it is not centred: a 255 in column s opens columns s -
  // r + 1 to s + r. With s = 10 that is 10 to 11 for r = 1 and 9 to 12 for r = 2. The break leaves
  // only the inner loop; the outer one ends because the element is no longer zero, which relies on
  // kMaskBlocked being 0.
  const int w = screen.Width(), h = screen.Height();
  std::vector<unsigned short> out(static_cast<size_t>(w) * h, kMaskBlocked);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int yy = std::max(0, y - r); yy < std::min(h, y + r) && !out[y * w + x]; ++yy)
        for (int xx = std::max(0, x - r); xx < std::min(w, x + r); ++xx)
          if (screen.Data()[yy * w + xx] == 255) {
            out[y * w + x] = kMaskPass;
            break;
          }
  return out;
}

TEST_F(ScreenMasks_Swell, aSingleScreenPixelOpensTheTwoByTwoBlockRightAndBelowIt) {
  CImageFrameT<unsigned char> screen;
  screen.Create(640, 480, 1);
  screen.Data()[10 * 640 + 10] = 255;
  CScreenMasks masks;
  ASSERT_TRUE(masks.BuildStaticMaskFromScreenArea(screen));  // default swell size 1
  EXPECT_EQ(Elements(masks.StaticMask()),
            RegionImage(640, 480, 10, 10, 12, 12, kMaskPass, kMaskBlocked));
}

TEST_F(ScreenMasks_Swell, matchesTheNaiveWindowOnRandomMasks) {
  struct Case {
    int width;
    int height;
    int setPercent;
  } sizes[] = {{37, 23, 2}, {64, 48, 1}, {16, 40, 10}, {1, 9, 20}, {50, 1, 5}};
  // The small radii stay inside most windows' rows and columns, while 40 and 200 run over the
  // frame edges. At 200 the window covers the whole frame from every pixel, so one set pixel opens
  // everything. The one-column and one-row frames test the clipping in a single direction.
  for (int r : {1, 2, 3, 5, 8, 40, 200}) {
    ASSERT_TRUE(WriteAutoCalibrateMaskAreaSwellSize(r));
    for (const Case& c : sizes) {
      SCOPED_TRACE("r " + std::to_string(r) + " " + std::to_string(c.width) + "x" +
                   std::to_string(c.height));
      const auto screen = RandomScreenMask(c.width, c.height, r * 100 + c.width, c.setPercent);
      CScreenMasks masks;
      ASSERT_TRUE(masks.Resize(c.width, c.height));
      // Puts blocked elements into the plane first, in the frames larger than one pixel both ways.
      // A build that only adds blocked elements and never opens one would then fail.
      masks.MaskRect({0, 0, 640, 480});
      ASSERT_TRUE(masks.BuildStaticMaskFromScreenArea(screen));
      EXPECT_EQ(Elements(masks.StaticMask()), NaiveSwell(screen, r));
    }
  }
}

TEST_F(ScreenMasks_Swell, ofZeroOrLessActsAsOne) {
  const auto screen = RandomScreenMask(40, 30, 4, 3);
  const auto expected = NaiveSwell(screen, 1);
  // Makes sure this screen mask can tell the radii apart. If sizes 1 and 2 gave the same image,
  // the loop below would prove nothing about which one was used.
  ASSERT_NE(expected, NaiveSwell(screen, 2));
  for (int r : {0, -1, -1000, INT32_MIN}) {
    SCOPED_TRACE(r);
    ASSERT_TRUE(WriteAutoCalibrateMaskAreaSwellSize(r));
    CScreenMasks masks;
    ASSERT_TRUE(masks.Resize(40, 30));
    ASSERT_TRUE(masks.BuildStaticMaskFromScreenArea(screen));
    EXPECT_EQ(Elements(masks.StaticMask()), expected);
  }
}

TEST_F(ScreenMasks_Swell, ofHugeSizeOpensEverythingWhenAnyPixelIsSet) {
  // NaiveSwell is not used here because its x + r would overflow an int at this size; the expected
  // image is written out directly.
  ASSERT_TRUE(WriteAutoCalibrateMaskAreaSwellSize(INT32_MAX));
  CImageFrameT<unsigned char> screen;
  screen.Create(64, 48, 1);
  // The set pixel is the last one, so the window must reach back 63 columns and 47 rows to open
  // the first element.
  screen.Data()[64 * 48 - 1] = 255;
  CScreenMasks masks;
  ASSERT_TRUE(masks.Resize(64, 48));
  masks.MaskRect({0, 0, 640, 480});
  ASSERT_TRUE(masks.BuildStaticMaskFromScreenArea(screen));
  EXPECT_EQ(Elements(masks.StaticMask()), std::vector<unsigned short>(64 * 48, kMaskPass));
}

TEST_F(ScreenMasks_Swell, aScreenMaskOfAnotherSizeChangesNothing) {
  // The cases miss by a row, by a column, by both sides, or only by the bytes per pixel, and the
  // last one is an empty frame. All three properties have to fit before the static mask may be
  // replaced.
  struct Case {
    int width;
    int height;
    int bytesPerPixel;
  } cases[] = {{320, 240, 1}, {640, 479, 1}, {641, 480, 1}, {640, 480, 2}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.bytesPerPixel));
    CImageFrameT<unsigned char> screen;
    screen.Create(c.width, c.height, c.bytesPerPixel);
    CScreenMasks masks;
    // A blocked rectangle makes the plane differ from a reset one, so clearing the mask on refusal
    // would be noticed.
    masks.MaskRect({10, 10, 200, 200});
    const auto before = Elements(masks.StaticMask());
    EXPECT_FALSE(masks.BuildStaticMaskFromScreenArea(screen));
    EXPECT_EQ(Elements(masks.StaticMask()), before);
  }
}

// ---- clutter ----

// The static rule as written: an open element is blocked when a blocked
// clutter element lies in the inclusive (2r + 1)-square around it.
std::vector<unsigned short> NaiveFinish(std::vector<unsigned short> staticMask,
                                        const std::vector<unsigned short>& clutter, int w, int h,
                                        int r) {
  // Hits are looked up in the clutter plane alone, never in the static mask, so an element blocked
  // by this pass does not spread to its own neighbours.
  const std::vector<unsigned short> before = staticMask;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (before[y * w + x] == 0) continue;
      // The element's own clutter value is tested before the loops. For a negative radius the
      // loops are empty: with r = -2 they would run from y + 2 to y - 2. A negative radius
      // therefore acts like 0 and blocks exactly the clutter elements themselves.
      bool hit = clutter[y * w + x] == 0;
      for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r) && !hit; ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r) && !hit; ++xx)
          hit = clutter[yy * w + xx] == 0;
      if (hit) staticMask[y * w + x] = kMaskBlocked;
    }
  return staticMask;
}

// The accumulation as written, over the pairs of the whole frame.
void NaiveAccumulate(const MaskFrame& frame, std::vector<unsigned short>& clutter,
                     uint8_t threshold) {
  // Elements are taken two at a time over the whole frame, as YUY2 pixels share their chroma in
  // pairs. Only the low byte, the luma, is compared, and strictly: with threshold 192 a luma of
  // 192 passes and 193 blocks both elements of the pair. An odd last element would be left out.
  for (int32_t k = 0; k < frame.Count() / 2; ++k) {
    const int a = frame.Data()[2 * k] & 0xFF, b = frame.Data()[2 * k + 1] & 0xFF;
    if (a > threshold || b > threshold) clutter[2 * k] = clutter[2 * k + 1] = 0;
  }
}

// Dim noise with a few bright pixels and bright chroma everywhere.
MaskFrame RandomClutterFrame(int width, int height, uint32_t seed, int brightPerMille) {
  MaskFrame frame = FrameOf(width, height, 0);
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < frame.Count(); ++i) {
    // One random number serves twice: its remainder by 1000 decides whether the pixel is bright,
    // and the bits from 10 upwards choose the level. Bright levels run from 193 to 255 and dim
    // ones from 0 to 192, so the two groups meet exactly at the threshold of 192 used by the
    // tests.
    const uint32_t r = rng();
    const int luma =
        static_cast<int>(r % 1000) < brightPerMille ? 193 + (r >> 10) % 63 : (r >> 10) % 193;
    // The high byte is at least 0xF0 in every element. Code that compared the whole element or its
    // chroma byte would report clutter everywhere.
    frame.Data()[i] = static_cast<unsigned short>(0xF000 | luma);
  }
  return frame;
}

// Standard error of the calls in between, as text.
class CapturedDebugOutput {
 public:
  // GoogleTest allows only one capture of standard error at a time, so Take must be called on one
  // object before the next is constructed.
  CapturedDebugOutput() { testing::internal::CaptureStderr(); }
  std::string Take() { return testing::internal::GetCapturedStderr(); }
};

TEST_F(ScreenMasks_Clutter, aSingleClutterPairMasksAFourByThreeBlock) {
  CScreenMasks masks;
  masks.StartClutterDetection(192);
  EXPECT_TRUE(masks.ClutterDetectionActive());
  MaskFrame frame = FrameOf(640, 480, 0xFF10);  // bright chroma, dark luma
  // The low byte 0xC1 is 193, one above the threshold, and column 21 is odd. Its dark left
  // neighbour must be blocked too, since clutter is recorded by the pair.
  frame.Data()[10 * 640 + 21] = 0x80C1;         // the second pixel of pair (20, 21)
  CapturedDebugOutput output;
  masks.AccumulateClutter(frame);
  output.Take();
  EXPECT_EQ(Elements(masks.ClutterMask()),
            RegionImage(640, 480, 20, 10, 22, 11, kMaskBlocked, kMaskPass));
  // With radius 1 the blocked columns 20 and 21 grow to 19 to 22, and row 10 grows to rows 9 to
  // 11, which gives the four by three block.
  masks.FinishClutterDetection();  // default radius 1
  EXPECT_FALSE(masks.ClutterDetectionActive());
  EXPECT_EQ(Elements(masks.StaticMask()),
            RegionImage(640, 480, 19, 9, 23, 12, kMaskBlocked, kMaskPass));
}

TEST_F(ScreenMasks_Clutter, accumulatesPairsAboveTheThresholdOverFrames) {
  CScreenMasks masks;
  ASSERT_TRUE(masks.Resize(64, 30));
  // At 254 only a luma of 255 counts, and at 255 nothing can, because the comparison is strict.
  // The same object serves all thresholds, so each start also has to clear the clutter of the
  // round before.
  for (uint8_t threshold : {0, 192, 254, 255}) {
    SCOPED_TRACE(static_cast<int>(threshold));
    masks.StartClutterDetection(threshold);
    std::vector<unsigned short> expected(64 * 30, kMaskPass);
    CapturedDebugOutput output;
    // The expected plane is carried over the three frames. A pair blocked by one frame must stay
    // blocked when the next frame is dark there.
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const MaskFrame frame = RandomClutterFrame(64, 30, seed * 7 + threshold, 15);
      masks.AccumulateClutter(frame);
      NaiveAccumulate(frame, expected, threshold);
    }
    output.Take();
    EXPECT_EQ(Elements(masks.ClutterMask()), expected);
  }
}

TEST_F(ScreenMasks_Clutter, finishMatchesTheNaiveInflationOnRandomClutter) {
  struct Size {
    int width;
    int height;
  } sizes[] = {{40, 30}, {64, 16}, {2, 17}, {100, 3}};
  for (int r : {-2, 0, 1, 2, 3, 7, 100, INT32_MAX}) {
    ASSERT_TRUE(WriteClutterMaskingAreaInflationRadius(r));
    for (const Size& s : sizes) {
      SCOPED_TRACE("r " + std::to_string(r) + " " + std::to_string(s.width) + "x" +
                   std::to_string(s.height));
      CScreenMasks masks;
      ASSERT_TRUE(masks.Resize(s.width, s.height));
      // Some of the static mask already blocked.
      masks.MaskAllButRect({64, 48, 576, 432});
      masks.MaskRect({320, 0, 400, 200});
      const auto staticBefore = Elements(masks.StaticMask());
      masks.StartClutterDetection(192);
      CapturedDebugOutput output;
      // The sum is made in unsigned arithmetic, so the radii -2 and INT32_MAX wrap in a defined
      // way instead of overflowing. For example, width 40 with radius -2 gives 38.
      masks.AccumulateClutter(RandomClutterFrame(
          s.width, s.height, static_cast<uint32_t>(s.width) + static_cast<uint32_t>(r), 8));
      output.Take();
      const auto clutter = Elements(masks.ClutterMask());
      masks.FinishClutterDetection();
      // The naive loops add the radius to int coordinates, which INT32_MAX would overflow. A cap
      // of 1000 changes no result, because no side here is longer than 100 and the window already
      // covers the frame.
      EXPECT_EQ(Elements(masks.StaticMask()),
                NaiveFinish(staticBefore, clutter, s.width, s.height, std::min(r, 1000)));
    }
  }
}

TEST_F(ScreenMasks_Clutter, startClearsEarlierClutter) {
  CScreenMasks masks;
  masks.StartClutterDetection(10);
  CapturedDebugOutput output;
  masks.AccumulateClutter(FrameOf(640, 480, 0x00FF));
  output.Take();
  // Confirms that there is clutter to clear; otherwise the check after the second start would pass
  // without showing anything.
  ASSERT_EQ(masks.ClutterMask().Data()[0], kMaskBlocked);
  masks.StartClutterDetection(10);
  EXPECT_EQ(Elements(masks.ClutterMask()), std::vector<unsigned short>(640 * 480, kMaskPass));
  // Finishing without a new frame must leave the static mask open. This shows that the clutter of
  // the first, unfinished run does not reach it.
  masks.FinishClutterDetection();
  EXPECT_EQ(Elements(masks.StaticMask()), std::vector<unsigned short>(640 * 480, kMaskPass));
}

TEST_F(ScreenMasks_Clutter, aFrameOfAnotherSizeAccumulatesNothingAndReportsNothing) {
  CScreenMasks masks;
  // With threshold 0 and a luma of 255 in the two non-empty frames, any pair that was accepted
  // would leave a mark.
  masks.StartClutterDetection(0);
  CapturedDebugOutput output;
  masks.AccumulateClutter(FrameOf(320, 240, 0x00FF));
  masks.AccumulateClutter(FrameOf(640, 479, 0x00FF));
  masks.AccumulateClutter(MaskFrame());
  EXPECT_EQ(output.Take(), "");
  EXPECT_EQ(Elements(masks.ClutterMask()), std::vector<unsigned short>(640 * 480, kMaskPass));
}

// Moves on by stepNs every time it is read.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(uint64_t stepNs) : stepNs_(stepNs) {}
  // fetch_add returns the old value, so the step is added again to return the new one: the first
  // reading is one step and the second is two. The counter is mutable because reading is const,
  // and atomic so that readers on several threads each get a different time.
  uint64_t NowNanoseconds() const override { return now_.fetch_add(stepNs_) + stepNs_; }

 private:
  uint64_t stepNs_;
  mutable std::atomic<uint64_t> now_{0};
};

TEST_F(ScreenMasks_Clutter, accumulationReportsItsTimeInMicroseconds) {
  CScreenMasks masks;
  masks.StartClutterDetection(192);
  const MaskFrame frame = FrameOf(640, 480, 0);
  // A step of 1,500,000 ns is 1500 us. The expected text therefore holds only if the start and end
  // readings of a call are adjacent; one more reading between them would make it 3000.
  SteppingClock clock(1500000);
  test::ScopedClock installed(clock);
  CapturedDebugOutput output;
  masks.AccumulateClutter(frame);
  masks.AccumulateClutter(frame);
  EXPECT_EQ(output.Take(),
            "S.maskClutter(): elapse 1500 us\r\nS.maskClutter(): elapse 1500 us\r\n");
}

// ---- the dynamic mask ----

TEST(ScreenMasks_Dynamic, opensAtZeroBlocksAt255AndKeepsOtherCounts) {
  // Only the counts 0 and 255 change an element. The cases at 1 and 254 sit right next to those
  // limits and start in the state that acting too early would change.
  struct Case {
    unsigned char counter;
    unsigned short before;
    unsigned short after;
  } cases[] = {
      {0, kMaskBlocked, kMaskPass},      {0, kMaskPass, kMaskPass},
      {255, kMaskPass, kMaskBlocked},    {255, kMaskBlocked, kMaskBlocked},
      {128, kMaskBlocked, kMaskBlocked}, {128, kMaskPass, kMaskPass},
      {1, kMaskBlocked, kMaskBlocked},   {254, kMaskPass, kMaskPass},
  };
  CScreenMasks masks;
  // The frame is one row with one element per case, so the case index is also the element index.
  ASSERT_TRUE(masks.Resize(static_cast<int32_t>(std::size(cases)), 1));
  // Bring each element to its start state through the counter.
  for (size_t i = 0; i < std::size(cases); ++i)
    masks.BrightCounter().Data()[i] = cases[i].before == kMaskPass ? 0 : 255;
  masks.UpdateDynamicMask();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Checks the start state before the count under test is loaded. The first update has already
    // used the old count, so overwriting it here is harmless.
    ASSERT_EQ(masks.DynamicMask().Data()[i], cases[i].before);
    masks.BrightCounter().Data()[i] = cases[i].counter;
  }
  masks.UpdateDynamicMask();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("counter " + std::to_string(cases[i].counter));
    EXPECT_EQ(masks.DynamicMask().Data()[i], cases[i].after);
  }
}

TEST(ScreenMasks_Dynamic, resetOpensTheMaskAndClearsTheCounter) {
  CScreenMasks masks;
  std::fill_n(masks.BrightCounter().Data(), 640 * 480, 255);
  // The update carries the counts into the mask, so both the mask and the counter hold something
  // for the reset to clear.
  masks.UpdateDynamicMask();
  ASSERT_EQ(masks.DynamicMask().Data()[123], kMaskBlocked);
  masks.ResetDynamicMask();
  EXPECT_EQ(Elements(masks.DynamicMask()), std::vector<unsigned short>(640 * 480, kMaskPass));
  const CounterFrame& counter = masks.BrightCounter();
  EXPECT_TRUE(std::all_of(counter.Data(), counter.Data() + counter.Count(),
                          [](unsigned char c) { return c == 0; }));
}

// ---- applying the static mask ----

TEST(ScreenMasks_Apply, andsTheFrameWithTheStaticMaskOnlyWhenTheSizesMatch) {
  CScreenMasks masks;
  masks.MaskAllButRect({100, 100, 300, 200});
  MaskFrame frame = RandomMask(640, 480, 1, 0);
  std::mt19937 rng(3);
  // Every element is overwritten with random bits. The comparison then covers all 16 bits of a
  // frame element, not just the two mask values.
  for (int32_t i = 0; i < frame.Count(); ++i) frame.Data()[i] = static_cast<unsigned short>(rng());
  std::vector<unsigned short> expected = Elements(frame);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] &= masks.StaticMask().Data()[i];
  masks.ApplyStaticMask(frame);
  EXPECT_EQ(Elements(frame), expected);

  // The static mask blocks most of the frame at this point, so applying it to the first two frames
  // would change their bright elements. The frames differ by both sides, by a single row, or by
  // being empty.
  for (MaskFrame other : {FrameOf(320, 240, 0x80FF), FrameOf(640, 479, 0x80FF), MaskFrame()}) {
    const auto before = Elements(other);
    masks.ApplyStaticMask(other);
    EXPECT_EQ(Elements(other), before);
  }
}

// ---- the named files ----

// The mask paths are bare names until the start-up chooses the data
// directory, so the files land in the current directory.
class ScreenMasks_Files : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    cd_ = std::make_unique<test::ScopedCurrentDirectory>(dir_.path());
    ASSERT_TRUE(cd_->changed());
  }
  // Lets go of the current directory while the temporary one still exists. Windows does not remove
  // a directory that is a process's current directory.
  void TearDown() override { cd_.reset(); }
  std::filesystem::path In(const char* name) const { return dir_.path() / name; }

  test::TempDir dir_;
  std::unique_ptr<test::ScopedCurrentDirectory> cd_;
};

TEST_F(ScreenMasks_Files, savesAndLoadsEachPlaneUnderItsName) {
  CScreenMasks masks;
  masks.MaskAllButRect({100, 50, 500, 400});
  // Blocks the top 100 rows of the dynamic mask, an image unlike the static one, so that saving or
  // loading the wrong plane would show.
  std::fill_n(masks.BrightCounter().Data(), 640 * 100, 255);
  masks.UpdateDynamicMask();
  const auto staticSaved = Elements(masks.StaticMask());
  const auto dynamicSaved = Elements(masks.DynamicMask());
  ASSERT_TRUE(masks.SaveMask(kStaticMaskFileName, MaskPlane::kStatic));
  ASSERT_TRUE(masks.SaveMask(kDynamicMaskFileName, MaskPlane::kDynamic));
  // A 24-bit bitmap has 54 bytes of headers and three bytes per pixel. Rows of 1920 bytes are
  // already a multiple of four and need no padding, so the size is 54 + 921,600 = 921,654.
  EXPECT_EQ(test::ReadFileBytes(In("StaticScreenAreaMask.bmp")).size(), 54u + 640 * 480 * 3);

  CScreenMasks loaded;
  ASSERT_TRUE(loaded.LoadMask(kStaticMaskFileName, MaskPlane::kStatic));
  EXPECT_EQ(Elements(loaded.StaticMask()), staticSaved);
  EXPECT_EQ(Elements(loaded.DynamicMask()), std::vector<unsigned short>(640 * 480, kMaskPass));
  ASSERT_TRUE(loaded.LoadMask(kDynamicMaskFileName, MaskPlane::kDynamic));
  EXPECT_EQ(Elements(loaded.DynamicMask()), dynamicSaved);
  EXPECT_EQ(Elements(loaded.StaticMask()), staticSaved);
}

TEST_F(ScreenMasks_Files, otherNamesFailAndTouchNothing) {
  CScreenMasks masks;
  // The file must exist for the load checks to mean something: "./StaticScreenAreaMask.bmp" leads
  // to this very file and is still refused, because the name has to match exactly.
  ASSERT_TRUE(masks.SaveMask(kStaticMaskFileName, MaskPlane::kStatic));
  for (const char* name : {"", "staticscreenareamask.bmp", "StaticScreenAreaMask",
                           "./StaticScreenAreaMask.bmp", "Other.bmp"}) {
    SCOPED_TRACE(name);
    // The saved file is all-pass, so this blocked corner would disappear if one of the names were
    // loaded after all.
    masks.MaskRect({0, 0, 100, 100});
    const auto before = Elements(masks.StaticMask());
    EXPECT_FALSE(masks.SaveMask(name, MaskPlane::kStatic));
    EXPECT_FALSE(masks.LoadMask(name, MaskPlane::kStatic));
    EXPECT_EQ(Elements(masks.StaticMask()), before);
  }
  EXPECT_FALSE(std::filesystem::exists(In("Other.bmp")));
}

TEST_F(ScreenMasks_Files, aFailedLoadKeepsThePlane) {
  struct Case {
    const char* name;
    std::vector<uint8_t> content;  // empty: no file
  } cases[] = {
      {"no file", {}},
      {"not a bitmap", test::Bytes("BMP? no")},
      {"another size",
       [] {
         const std::string b = EncodeMaskBitmap(MaskOf(320, 240, kMaskBlocked));
         return std::vector<uint8_t>(b.begin(), b.end());
       }()},
      {"truncated",
       [] {
         std::string b = EncodeMaskBitmap(MaskOf(640, 480, kMaskBlocked));
         // One missing byte is enough for a refusal. The pixels that are present are all blocked,
         // so a load that copied rows before noticing the end would change the plane.
         b.resize(b.size() - 1);
         return std::vector<uint8_t>(b.begin(), b.end());
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file name, so the file of the previous case has to go first. Removing a
    // file that does not exist is not an error.
    std::filesystem::remove(In(kStaticMaskFileName));
    if (!c.content.empty()) {
      ASSERT_TRUE(test::WriteFileBytes(In(kStaticMaskFileName), c.content));
    }
    CScreenMasks masks;
    masks.MaskRect({10, 20, 30, 40});
    const auto before = Elements(masks.StaticMask());
    EXPECT_FALSE(masks.LoadMask(kStaticMaskFileName, MaskPlane::kStatic));
    EXPECT_EQ(Elements(masks.StaticMask()), before);
  }
}

TEST_F(ScreenMasks_Files, aLoadedDynamicMaskSeedsTheBrightCounter) {
  MaskFrame dynamic = RandomMask(640, 480, 12);
  ASSERT_TRUE(SaveMaskFile(In(kDynamicMaskFileName).string(), dynamic));
  CScreenMasks masks;
  ASSERT_TRUE(masks.LoadMask(kDynamicMaskFileName, MaskPlane::kDynamic));
  // The next update works from the counter, not from the loaded image. Counts of zero would open
  // every element and lose the loaded mask, so blocked elements must be given 255 and open ones 0
  // first.
  masks.SeedBrightCounterFromDynamicMask();
  const CounterFrame& counter = masks.BrightCounter();
  for (int32_t i = 0; i < dynamic.Count(); ++i) {
    ASSERT_EQ(counter.Data()[i], dynamic.Data()[i] == kMaskBlocked ? 255 : 0) << "element " << i;
  }
  // The seeded counter keeps the mask as it is until it changes.
  masks.UpdateDynamicMask();
  EXPECT_EQ(Elements(masks.DynamicMask()), Elements(dynamic));
}

}  // namespace
}  // namespace lumeno::tracking
