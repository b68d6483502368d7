// The calibration set: pairs, deviation, the fit through the vision library
// and the mapping with its edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "CalibrationSet.h"
#include "platform/messages.h"
#include "platform/ui.h"

namespace {

// 640 x 480 camera, in sixteenths; screen = camera / 8, so the camera's right
// edge (10240) lands at 1280, beyond a 1024-pixel screen.
constexpr int32_t kImageWidth = 640, kImageHeight = 480;
constexpr int32_t kScreenWidth = 1024, kScreenHeight = 768;

// Lays side x side pairs over the camera image, column by column. The side must be at least 2,
// since side - 1 divides the span. For side 5 the steps are 2400 and 1800, so camera x runs 320 to
// 9920 and y 240 to 7440. Those values divide by 8 without remainder, giving screen x 40 to 1240
// and y 30 to 930, so the pairs lie exactly on the line that the fit has to find.
void FillEighthGrid(CalibrationSet& set, int side) {
  set.ResetPairs(static_cast<size_t>(side * side));
  const int step16X = 9600 / (side - 1), step16Y = 7200 / (side - 1);
  size_t index = 0;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const POINT camera{320 + step16X * i, 240 + step16Y * j};
      ASSERT_TRUE(set.SetPair(index++, {camera.x / 8, camera.y / 8}, camera));
    }
}

// Fits set to screen = camera / 8.
void FitEighth(CalibrationSet& set) {
  set.SetImageSize(kImageWidth, kImageHeight);
  set.SetScreenSize(kScreenWidth, kScreenHeight);
  FillEighthGrid(set, 5);
  // A failed assertion returns from this helper only; the calling test goes on and then checks a
  // set without a fit.
  ASSERT_TRUE(set.Fit());
}

TEST(CalibrationSet_State, startsWithTwentyFiveZeroPairs) {
  const CalibrationSet set;
  EXPECT_EQ(set.Pairs(), std::vector<CalibPointPair>(25, CalibPointPair{}));
  EXPECT_TRUE(set.CorrectionPairs().empty());
  EXPECT_FALSE(set.CorrectionValid());
  EXPECT_EQ(set.DeviationX(), 0);
  EXPECT_EQ(set.DeviationY(), 0);
  // The current screen's size (1024 x 768 when, as here, no screen is open).
  EXPECT_EQ(set.ScreenSize().cx, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(set.ScreenSize().cy, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_GT(set.ScreenSize().cx, 0);
  EXPECT_EQ(&CalibrationSet::Instance(), &CalibrationSet::Instance());
}

TEST(CalibrationSet_State, resetPairsKeepsRecordsAndZeroesNewOnes) {
  CalibrationSet set;
  set.ResetPairs(2);
  ASSERT_TRUE(set.SetPair(1, {5, 6}, {70, 80}));
  set.ResetPairs(4);
  // Growing from 2 to 4 leaves the record at index 1 in place and appends zero pairs.
  EXPECT_EQ(set.Pairs(), (std::vector<CalibPointPair>{{0, 0, 0, 0}, {5, 6, 70, 80}, {}, {}}));
  // Shrinking drops the record at index 1, and what is left is the zero pair at index 0.
  set.ResetPairs(1);
  EXPECT_EQ(set.Pairs(), std::vector<CalibPointPair>(1, CalibPointPair{}));
}

TEST(CalibrationSet_State, setPairRefusesAnIndexPastTheEnd) {
  CalibrationSet set;
  set.ResetPairs(3);
  EXPECT_TRUE(set.SetPair(2, {1, 2}, {3, 4}));
  // Index 3 is one past the last of three pairs. The refusal must neither grow the set nor touch
  // the last pair, which the next two checks confirm.
  EXPECT_FALSE(set.SetPair(3, {9, 9}, {9, 9}));
  EXPECT_EQ(set.Pairs().size(), 3u);
  EXPECT_EQ(set.Pairs()[2], (CalibPointPair{1, 2, 3, 4}));
}

TEST(CalibrationSet_State, deviationIsClampedToTwentyPixels) {
  struct Case {
    int32_t dx, dy, expectedX, expectedY;
  };
  // The cases sit on the limit, one step beyond it and one step inside it. The extremes of the
  // 32-bit range show that clamping does not overflow, as negating INT32_MIN would.
  const Case cases[] = {{35, -35, 20, -20}, {20, -20, 20, -20}, {21, -21, 20, -20},
                        {0, 5, 0, 5},       {-19, 19, -19, 19}, {INT32_MIN, INT32_MAX, -20, 20}};
  CalibrationSet set;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    set.SetDeviation(c.dx, c.dy);
    EXPECT_EQ(set.DeviationX(), c.expectedX);
    EXPECT_EQ(set.DeviationY(), c.expectedY);
  }
}

// The grid reaches beyond the screen on the right and at the bottom; those
// pairs map onto the edge.
TEST(CalibrationSet_Fit, fitsThePairsAndMapsThem) {
  CalibrationSet set;
  FitEighth(set);
  int clampedPairs = 0;
  for (const CalibPointPair& p : set.Pairs()) {
    bool clamped = false;
    // The camera point goes in as sixteenths of a pixel, just as the pair stores it.
    const POINT s = set.MapToScreen({p.cameraX16, p.cameraY16}, &clamped);
    EXPECT_EQ(s.x, std::min(p.screenX, kScreenWidth));
    EXPECT_EQ(s.y, std::min(p.screenY, kScreenHeight));
    EXPECT_EQ(clamped, p.screenX > kScreenWidth || p.screenY > kScreenHeight);
    clampedPairs += clamped ? 1 : 0;
  }
  // The screen columns are 40, 340, 640, 940 and 1240, so one lies beyond 1024. The rows are 30,
  // 255, 480, 705 and 930, so one lies beyond 768. That makes 5 + 5 points, less the corner they
  // share: 9.
  EXPECT_EQ(clampedPairs, 9);
}

TEST(CalibrationSet_Fit, refusesWhatTheModelCannotFit) {
  struct Case {
    const char* name;
    int32_t imageWidth, screenWidth;
    size_t pairs;
  };
  // Each case spoils one input and leaves the others usable, so a refusal points to that input. In
  // the last one 200000000 * 16 is 3200000000, above the 32-bit limit of 2147483647.
  const Case cases[] = {
      {"two pairs", kImageWidth, kScreenWidth, 2},
      {"screen width 0", kImageWidth, 0, 25},
      {"image width 0", 0, kScreenWidth, 25},
      {"image sixteenths beyond 32 bits", 200000000, kScreenWidth, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationSet set;
    set.SetImageSize(c.imageWidth, kImageHeight);
    set.SetScreenSize(c.screenWidth, kScreenHeight);
    FillEighthGrid(set, 5);
    // This has to follow the grid, which sets the count to 25 itself. Cutting to 2 keeps the first
    // two grid pairs; 25 changes nothing.
    set.ResetPairs(c.pairs);
    EXPECT_FALSE(set.Fit());
  }
  // The count is sufficient here, but all the points coincide, so they determine no mapping.
  CalibrationSet zeros;
  zeros.SetImageSize(kImageWidth, kImageHeight);
  zeros.SetScreenSize(kScreenWidth, kScreenHeight);
  EXPECT_FALSE(zeros.Fit()) << "25 zero pairs fitted";
}

// Two calibration pairs are too few on their own; with four valid correction
// pairs the fit has six.
TEST(CalibrationSet_Fit, includesCorrectionPairsOnlyWhenValid) {
  CalibrationSet set;
  set.SetImageSize(kImageWidth, kImageHeight);
  set.SetScreenSize(kScreenWidth, kScreenHeight);
  set.ResetPairs(2);
  set.SetPair(0, {40, 30}, {320, 240});
  set.SetPair(1, {600, 30}, {4800, 240});
  EXPECT_FALSE(set.Fit());
  // These pairs follow the same screen = camera / 8 relation as the two above, so the joint fit is
  // exact and camera (2400, 1600) maps to (300, 200).
  set.SetCorrection({{40, 450, 320, 3600},
                     {600, 450, 4800, 3600},
                     {300, 200, 2400, 1600},
                     {1000, 700, 8000, 5600}});
  EXPECT_TRUE(set.Fit());
  const POINT s = set.MapToScreen({2400, 1600});
  EXPECT_EQ(s.x, 300);
  EXPECT_EQ(s.y, 200);
  // With the correction gone only the two calibration pairs remain, so the next fit is refused as
  // the first one was.
  set.ClearCorrection();
  EXPECT_FALSE(set.Fit());
}

TEST(CalibrationSet_Map, pointsOutsideTheImageComeBackUnmapped) {
  CalibrationSet set;
  FitEighth(set);
  // The image is half-open: 640 * 16 = 10240 and 480 * 16 = 7680 are the first values outside it.
  // The 32-bit extremes must come back unchanged as well.
  const POINT outside[] = {{-1, 100},
                           {kImageWidth * 16, 100},
                           {100, -1},
                           {100, kImageHeight * 16},
                           {INT32_MAX, INT32_MAX},
                           {INT32_MIN, 0}};
  for (const POINT& p : outside) {
    SCOPED_TRACE(p.x);
    // Starts as true so that the check below proves the call writes false even when it maps
    // nothing.
    bool clamped = true;
    const POINT s = set.MapToScreen(p, &clamped);
    EXPECT_EQ(s.x, p.x);
    EXPECT_EQ(s.y, p.y);
    EXPECT_FALSE(clamped);
  }
  // 10232 / 8 = 1279 is clamped to 1024. Had the point been taken as outside, 10232 would have
  // come back.
  const POINT last = set.MapToScreen({kImageWidth * 16 - 8, 800});
  EXPECT_EQ(last.x, kScreenWidth) << "the last sixteenth inside is mapped";
}

TEST(CalibrationSet_Map, clampsToTheScreenEdgesThemselves) {
  CalibrationSet set;
  FitEighth(set);
  struct Case {
    const char* name;
    POINT camera;
    int32_t dx, dy;
    POINT expected;
    bool clamped;
  };
  // The right limit is 1024 itself, not 1023: camera x 8192 gives exactly 1024 and does not count
  // as clamped. The deviation is added after the mapping and before the clamp, so 80 / 8 - 20 =
  // -10 becomes 0, and 8160 / 8 + 20 = 1040 becomes 1024.
  const Case cases[] = {
      {"inside", {4000, 3000}, 0, 0, {500, 375}, false},
      {"beyond the right edge", {9600, 3000}, 0, 0, {kScreenWidth, 375}, true},
      {"exactly the right edge", {8192, 3000}, 0, 0, {kScreenWidth, 375}, false},
      {"beyond the bottom edge", {4000, 7000}, 0, 0, {500, kScreenHeight}, true},
      {"deviation added", {4000, 3000}, 7, -5, {507, 370}, false},
      {"deviation pushes past the left edge", {80, 3000}, -20, 0, {0, 375}, true},
      {"deviation pushes past the top edge", {4000, 80}, 0, -20, {500, 0}, true},
      {"deviation pushes past the right edge", {8160, 3000}, 20, 0, {kScreenWidth, 375}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set.SetDeviation(c.dx, c.dy);
    // Starts as the opposite of what is expected, so a call that leaves the flag unwritten fails
    // in either direction.
    bool clamped = !c.clamped;
    const POINT s = set.MapToScreen(c.camera, &clamped);
    EXPECT_EQ(s.x, c.expected.x);
    EXPECT_EQ(s.y, c.expected.y);
    EXPECT_EQ(clamped, c.clamped);
  }
}

TEST(CalibrationSet_Map, negativeScreenSizeClampsToZero) {
  CalibrationSet set;
  FitEighth(set);
  // The size changes after the fit and without a new one, so the mapping still yields (500, 375)
  // but clamps it against the current size. A negative size must act as an upper limit of 0, not
  // as a limit below the lower one.
  set.SetScreenSize(-5, -5);
  bool clamped = false;
  const POINT s = set.MapToScreen({4000, 3000}, &clamped);
  EXPECT_EQ(s.x, 0);
  EXPECT_EQ(s.y, 0);
  EXPECT_TRUE(clamped);
}

}  // namespace
