/*
 * Feeds a CTwoSpotGesture hand-made spot positions, one Track call per frame, and checks the
 * returned step along with the phase, frame count, wheel and continuation. The gesture carries
 * state from call to call, so every case builds a fresh one and the order of frames is the test. A
 * typical run takes three two-spot frames: one sets the start, one moves far enough to reach phase
 * 2, and one decides from the motion already accepted. Later tests cover the ways out: jumps,
 * other spot counts, and a scroll that continues while fingers lift.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TwoSpotGesture.h"

namespace lumeno::tracking {
namespace {

constexpr ETwoSpotStep kIdle = ETwoSpotStep::kIdle;
constexpr ETwoSpotStep kInProgress = ETwoSpotStep::kInProgress;
constexpr ETwoSpotStep kEnded = ETwoSpotStep::kContinuationEnded;

// Area and camera position are the same for every spot, so only the screen position and the order
// in the array can tell two spots apart.
TSpotCandidate Spot(POINT p) {
  TSpotCandidate c{};
  c.area = 25;
  c.x16 = 16 * 77;  // camera positions play no part
  c.y16 = 16 * 99;
  c.screenX = p.x;
  c.screenY = p.y;
  return c;
}

ETwoSpotStep Two(CTwoSpotGesture& g, POINT a, POINT b) {
  const TSpotCandidate c[2] = {Spot(a), Spot(b)};
  return g.Track(2, c);
}

// Puts all the spots at one point, since these tests vary only their number. The count must not be
// negative, because the cast to size_t would turn it into a huge size.
ETwoSpotStep Spots(CTwoSpotGesture& g, int32_t count, POINT p) {
  const std::vector<TSpotCandidate> c(static_cast<size_t>(count), Spot(p));
  return g.Track(count, c.data());
}

ETwoSpotStep One(CTwoSpotGesture& g, POINT p) { return Spots(g, 1, p); }
// A frame without spots passes a null array, so Track must not read candidates when the count is
// 0.
ETwoSpotStep None(CTwoSpotGesture& g) { return g.Track(0, nullptr); }

constexpr POINT kLeft{400, 300};
constexpr POINT kRight{600, 300};

// Both fingers up by 3 pixels, then the decision: a scroll that continues.
void DecideUpwardScroll(CTwoSpotGesture& g) {
  // A failed ASSERT here leaves only this helper; the calling test still runs on.
  ASSERT_EQ(Two(g, kLeft, kRight), kInProgress);
  ASSERT_EQ(Two(g, {400, 297}, {600, 297}), kInProgress);
  // The positions repeat because this frame only triggers the decision; the 3 comes from the step
  // before, 300 - 297.
  ASSERT_EQ(Two(g, {400, 297}, {600, 297}), kInProgress);
  ASSERT_EQ(g.Wheel(), 3);
  ASSERT_TRUE(g.Continuing());
}

TEST(TwoSpotGesture_Track, firstTwoSpotFrameStartsReporting) {
  CTwoSpotGesture g;
  EXPECT_EQ(g.Phase(), 0);
  EXPECT_EQ(Two(g, kLeft, kRight), kInProgress);
  EXPECT_EQ(g.Phase(), 1);
  EXPECT_TRUE(g.Reporting());
  EXPECT_EQ(g.WheelAmount(), 0);
}

TEST(TwoSpotGesture_Track, decidesTheWheelFromTheLastAcceptedMotion) {
  struct Case {
    const char* name;
    POINT start0, start1;  // candidates in the order the tracker gives them
    POINT moved0, moved1;
    bool decides;
    int32_t wheel;
    bool continues;
  };
  // The wheel size is the largest single-axis step of either spot: moves of (-3, 0) and (3, 5)
  // give 5. Apart or up is positive, together or down negative. With one spot still, the sign
  // follows the moving spot instead: right alone widens the gap yet gives -3, up gives 3. The
  // angle limits are tight: (3, 5) is about 59 degrees off the horizontal and decides, (3, 6)
  // about 63 and does not; exactly 45 degrees between two upward moves already fails. Only scrolls
  // with both spots moving the same way continue.
  const Case cases[] = {
      {"apartHorizontally", kLeft, kRight, {397, 300}, {603, 300}, true, 3, false},
      {"apartCandidatesSwapped", kRight, kLeft, {603, 300}, {397, 300}, true, 3, false},
      {"togetherHorizontally", kLeft, kRight, {403, 300}, {597, 300}, true, -3, false},
      {"apartVertically", {500, 200}, {500, 400}, {500, 197}, {500, 403}, true, 3, false},
      {"togetherDiagonally", {400, 300}, {600, 500}, {403, 303}, {597, 497}, true, -3, false},
      {"apartWithin60Degrees", kLeft, kRight, {397, 300}, {603, 305}, true, 5, false},
      {"apartBeyond60Degrees", kLeft, kRight, {397, 300}, {603, 306}, false, 0, false},
      {"rotating", kLeft, kRight, {400, 303}, {600, 297}, false, 0, false},
      {"upTogether", kLeft, kRight, {400, 297}, {600, 296}, true, 4, true},
      {"downTogether", kLeft, kRight, {400, 303}, {600, 304}, true, -4, true},
      {"upSlanted", kLeft, kRight, {401, 297}, {601, 297}, true, 3, true},
      {"sameDirectionWithin45Degrees", kLeft, kRight, {400, 297}, {598, 297}, true, 3, true},
      {"sameDirectionAt45Degrees", kLeft, kRight, {400, 297}, {597, 297}, false, 0, false},
      {"sidewaysTogether", kLeft, kRight, {403, 300}, {603, 300}, false, 0, false},
      {"onlyRightMovesRight", kLeft, kRight, {400, 300}, {603, 300}, true, -3, false},
      {"onlyLeftMovesUp", kLeft, kRight, {400, 297}, {600, 300}, true, 3, false},
      {"onlyRightMovesDiagonally", kLeft, kRight, {400, 300}, {603, 297}, true, 3, false},
      {"nearlyPerpendicular", kLeft, kRight, {397, 300}, {601, 297}, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTwoSpotGesture g;
    ASSERT_EQ(Two(g, c.start0, c.start1), kInProgress);
    ASSERT_EQ(Two(g, c.moved0, c.moved1), kInProgress);
    // A step of 3 pixels is enough to reach phase 2 at once; the wheel still waits for the next
    // frame.
    EXPECT_EQ(g.Phase(), 2);
    EXPECT_TRUE(g.Reporting());
    EXPECT_EQ(g.WheelAmount(), 0);
    // The decision frame's own positions play no part.
    EXPECT_EQ(Two(g, c.start0, c.start1), c.decides ? kInProgress : kIdle);
    EXPECT_EQ(g.Phase(), 0);
    EXPECT_EQ(g.Frames(), 0);
    // Reporting is false in the decision frame even for a scroll that continues; it turns true
    // again in the continuation frames.
    EXPECT_FALSE(g.Reporting());
    EXPECT_EQ(g.Wheel(), c.wheel);
    // One pixel of motion is worth 40 wheel units, so a step of 3 gives 120.
    EXPECT_EQ(g.WheelAmount(), c.wheel * 40);
    EXPECT_EQ(g.Continuing(), c.continues);
  }
}

TEST(TwoSpotGesture_Track, startsOverFromTheCurrentPositionsAfterADecision) {
  CTwoSpotGesture g;
  Two(g, kLeft, kRight);
  Two(g, {397, 300}, {603, 300});
  ASSERT_EQ(Two(g, {396, 300}, {604, 300}), kInProgress);
  ASSERT_EQ(g.WheelAmount(), 120);
  // Measured from here, not from the first start.
  EXPECT_EQ(Two(g, {396, 300}, {604, 300}), kInProgress);
  EXPECT_EQ(g.Phase(), 1);
  EXPECT_TRUE(g.Reporting());
  EXPECT_EQ(g.WheelAmount(), 0);
  // From 396 to 399 is 3 pixels together, hence -120. Against the first start at 400 it would be 1
  // pixel apart.
  EXPECT_EQ(Two(g, {399, 300}, {601, 300}), kInProgress);
  EXPECT_EQ(Two(g, {399, 300}, {601, 300}), kInProgress);
  EXPECT_EQ(g.WheelAmount(), -120);
}

TEST(TwoSpotGesture_Track, stillSpotsDecideNothingAfterThirtyFrames) {
  CTwoSpotGesture g;
  Two(g, kLeft, kRight);
  Two(g, {397, 300}, {603, 300});
  Two(g, {397, 300}, {603, 300});
  // Leaves a wheel of 3 behind, so the 0 expected at the end proves that the old value is
  // replaced.
  ASSERT_EQ(g.Wheel(), 3);
  for (int frame = 1; frame <= 30; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(Two(g, kLeft, kRight), kInProgress);
    EXPECT_EQ(g.Phase(), frame < 30 ? 1 : 2);
  }
  EXPECT_EQ(g.Frames(), 30);
  // The 31st frame decides a wheel of 0 and still returns kInProgress, unlike undecidable motion,
  // which returns kIdle.
  EXPECT_EQ(Two(g, kLeft, kRight), kInProgress);
  EXPECT_EQ(g.Phase(), 0);
  EXPECT_EQ(g.Wheel(), 0);
  EXPECT_EQ(g.WheelAmount(), 0);
}

TEST(TwoSpotGesture_Track, slowDriftDecidesAtThirtyFrames) {
  CTwoSpotGesture g;
  Two(g, kLeft, kRight);
  // These 29 frames and the start make 30. A drift of 1 pixel is too small to reach phase 2
  // sooner, but the frame limit lets it through.
  for (int frame = 2; frame <= 30; ++frame) Two(g, kLeft, {601, 300});
  ASSERT_EQ(g.Phase(), 2);
  EXPECT_EQ(Two(g, kLeft, {601, 300}), kInProgress);
  EXPECT_EQ(g.Wheel(), -1);
}

TEST(TwoSpotGesture_Track, growAndShrinkCountsDecideOtherMotion) {
  struct Case {
    const char* name;
    int driftFrames;
    int32_t driftRightX;
    int32_t finalRightX;
    bool decides;
    int32_t wheel;
  };
  // The final frame moves the left spot up and the right one sideways:
  // perpendicular, so the frames in which the distance grew or shrank
  // decide, against half of the 31 frames counted.
  const Case cases[] = {
      {"grew", 20, 601, 603, true, 3},           {"shrank", 20, 599, 597, true, -3},
      {"grewInHalf", 14, 601, 603, true, 3},     {"grewInFewer", 13, 601, 603, false, 0},
      {"shrankInFewer", 13, 599, 597, false, 0}, {"noDrift", 0, 600, 603, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTwoSpotGesture g;
    Two(g, kLeft, kRight);
    for (int frame = 0; frame < c.driftFrames; ++frame) {
      // The spot stays at the same drifted place, so growth must be measured from the start;
      // measured from frame to frame, only the first drift frame would count.
      ASSERT_EQ(Two(g, kLeft, {c.driftRightX, 300}), kInProgress);
    }
    ASSERT_EQ(g.Phase(), 1);
    ASSERT_EQ(Two(g, {400, 297}, {c.finalRightX, 300}), kInProgress);
    ASSERT_EQ(g.Phase(), 2);
    EXPECT_EQ(Two(g, kLeft, kRight), c.decides ? kInProgress : kIdle);
    EXPECT_EQ(g.Wheel(), c.wheel);
    EXPECT_EQ(g.Phase(), 0);
  }
}

// These spots are 600 pixels apart so that offsets of 100 towards each other leave them at x 300
// and 700; kLeft and kRight would both land on 500.
constexpr POINT kFarLeft{200, 300};
constexpr POINT kFarRight{800, 300};

POINT Offset(POINT p, int32_t dx, int32_t dy) { return POINT{p.x + dx, p.y + dy}; }

TEST(TwoSpotGesture_Track, bothSpotsFarOffInBothAxesIsAJump) {
  struct Case {
    int32_t dx0, dy0, dx1, dy1;
    bool jump;
  };
  // A jump needs all four offsets to be at least 100 in size, whatever their sign. A single 99, or
  // one spot staying put, makes it ordinary motion that is accepted and reaches phase 2.
  const Case cases[] = {
      {100, 100, 100, 100, true},  {-100, -100, -100, -100, true}, {100, -100, -100, 100, true},
      {150, 150, 150, 150, true},  {99, 100, 100, 100, false},     {100, 99, 100, 100, false},
      {100, 100, -99, 100, false}, {100, 100, 100, 99, false},     {100, 100, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx0 << "," << c.dy0 << " " << c.dx1 << "," << c.dy1);
    CTwoSpotGesture g;
    Two(g, kFarLeft, kFarRight);
    EXPECT_EQ(Two(g, Offset(kFarLeft, c.dx0, c.dy0), Offset(kFarRight, c.dx1, c.dy1)), kInProgress);
    if (c.jump) {
      // Not counted: the gesture waits as it was.
      EXPECT_EQ(g.Phase(), 1);
      EXPECT_EQ(g.Frames(), 1);
    } else {
      EXPECT_EQ(g.Phase(), 2);
    }
  }
}

TEST(TwoSpotGesture_Track, thirdJumpInARowAbandonsTheGesture) {
  CTwoSpotGesture g;
  Two(g, kFarLeft, kFarRight);
  const POINT jumped0 = Offset(kFarLeft, 150, 150), jumped1 = Offset(kFarRight, 150, 150);
  EXPECT_EQ(Two(g, jumped0, jumped1), kInProgress);
  // The same positions count as a second jump because a rejected frame does not move the reference
  // point.
  EXPECT_EQ(Two(g, jumped0, jumped1), kInProgress);
  EXPECT_TRUE(g.Reporting());
  EXPECT_EQ(Two(g, jumped0, jumped1), kIdle);
  EXPECT_EQ(g.Phase(), 0);
  EXPECT_EQ(g.Frames(), 0);
  EXPECT_FALSE(g.Reporting());
  // The next frame starts a gesture where the spots now are.
  EXPECT_EQ(Two(g, jumped0, jumped1), kInProgress);
  EXPECT_EQ(g.Phase(), 1);
  // Now compared with the new start, the same positions are no motion at all, so the phase stays
  // 1.
  EXPECT_EQ(Two(g, jumped0, jumped1), kInProgress);
  EXPECT_EQ(g.Phase(), 1);
}

TEST(TwoSpotGesture_Track, acceptedFrameForgivesEarlierJumps) {
  CTwoSpotGesture g;
  Two(g, kFarLeft, kFarRight);
  const POINT near0 = Offset(kFarLeft, 1, 0), near1 = Offset(kFarRight, 1, 0);
  const POINT jumped0 = Offset(near0, 150, 150), jumped1 = Offset(near1, 150, 150);
  EXPECT_EQ(Two(g, jumped0, jumped1), kInProgress);
  EXPECT_EQ(Two(g, jumped0, jumped1), kInProgress);
  // One pixel from the start, so this frame is accepted: it raises the frame count to 2, which the
  // two jumps did not, and clears the run of jumps.
  EXPECT_EQ(Two(g, near0, near1), kInProgress);
  EXPECT_EQ(g.Frames(), 2);
  EXPECT_EQ(Two(g, jumped0, jumped1), kInProgress);
  EXPECT_EQ(Two(g, jumped0, jumped1), kInProgress);
  EXPECT_EQ(g.Phase(), 1);
  // The fifth jump overall but the third since the accepted frame, so only here is the gesture
  // given up.
  EXPECT_EQ(Two(g, jumped0, jumped1), kIdle);
}

TEST(TwoSpotGesture_Track, manyFramesWithOtherCountsDisableGesturesUntilNoSpots) {
  struct Case {
    int32_t count;
    int frames;
    bool stillWorks;
  };
  // The limit is 40 frames with a count other than two; the 41st disables gestures, whether it has
  // one spot or more than two.
  const Case cases[] = {{1, 40, true}, {1, 41, false}, {3, 41, false}, {5, 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames of " << c.count);
    CTwoSpotGesture g;
    for (int frame = 0; frame < c.frames; ++frame) ASSERT_EQ(Spots(g, c.count, kLeft), kIdle);
    EXPECT_EQ(Two(g, kLeft, kRight), c.stillWorks ? kInProgress : kIdle);
    if (!c.stillWorks) {
      EXPECT_EQ(g.Phase(), 0);
      // Neither two-spot nor one-spot frames lift the block; only the empty frame below does.
      EXPECT_EQ(Two(g, kLeft, kRight), kIdle);
      EXPECT_EQ(One(g, kLeft), kIdle);
      EXPECT_EQ(None(g), kIdle);
      EXPECT_EQ(Two(g, kLeft, kRight), kInProgress);
    }
  }
}

TEST(TwoSpotGesture_Track, twoSpotFrameClearsTheOtherCount) {
  CTwoSpotGesture g;
  for (int frame = 0; frame < 30; ++frame) One(g, kLeft);
  ASSERT_EQ(Two(g, kLeft, kRight), kInProgress);
  // Without the reset, 30 + 30 = 60 frames would exceed the limit of 40 and the last two-spot
  // frame would return kIdle.
  for (int frame = 0; frame < 30; ++frame) One(g, kLeft);
  EXPECT_EQ(Two(g, kLeft, kRight), kInProgress);
}

TEST(TwoSpotGesture_Track, oneSpotAbandonsAGestureInProgress) {
  CTwoSpotGesture g;
  Two(g, kLeft, kRight);
  Two(g, {397, 300}, {603, 300});
  ASSERT_EQ(g.Phase(), 2);
  // The motion was accepted but not yet decided, so it is lost, and the next two-spot frame starts
  // from its own positions.
  EXPECT_EQ(One(g, kLeft), kIdle);
  EXPECT_EQ(g.Phase(), 0);
  EXPECT_FALSE(g.Reporting());
  EXPECT_EQ(Two(g, {397, 300}, {603, 300}), kInProgress);
  EXPECT_EQ(g.Phase(), 1);
}

TEST(TwoSpotGesture_Track, scrollContinuesForTenFramesAsFingersLeave) {
  for (int32_t count : {1, 3}) {
    SCOPED_TRACE(count);
    CTwoSpotGesture g;
    DecideUpwardScroll(g);
    for (int frame = 0; frame < 10; ++frame) {
      SCOPED_TRACE(frame);
      EXPECT_EQ(Spots(g, count, kLeft), kInProgress);
      EXPECT_TRUE(g.Reporting());
      EXPECT_EQ(g.WheelAmount(), 0);
    }
    // kEnded comes exactly once, in the eleventh frame; from then on the result is kIdle.
    EXPECT_EQ(Spots(g, count, kLeft), kEnded);
    EXPECT_FALSE(g.Continuing());
    EXPECT_FALSE(g.Reporting());
    EXPECT_EQ(Spots(g, count, kLeft), kIdle);
  }
}

TEST(TwoSpotGesture_Track, continuationFramesDoNotCountAsOtherFrames) {
  CTwoSpotGesture g;
  DecideUpwardScroll(g);
  for (int frame = 0; frame < 10; ++frame) ASSERT_EQ(One(g, kLeft), kInProgress);
  ASSERT_EQ(One(g, kLeft), kEnded);
  // Had even the kEnded frame been counted, 1 + 40 = 41 would disable gestures and the last check
  // would fail.
  for (int frame = 0; frame < 40; ++frame) ASSERT_EQ(One(g, kLeft), kIdle);
  EXPECT_EQ(Two(g, kLeft, kRight), kInProgress);
}

TEST(TwoSpotGesture_Track, twoSpotFrameRestartsTheContinuationCount) {
  CTwoSpotGesture g;
  DecideUpwardScroll(g);
  for (int frame = 0; frame < 5; ++frame) ASSERT_EQ(One(g, kLeft), kInProgress);
  EXPECT_EQ(Two(g, kLeft, kRight), kInProgress);
  EXPECT_TRUE(g.Continuing());
  // All ten frames are available again. Had the count run on from 5, the end would come in the
  // sixth pass of this loop.
  for (int frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(One(g, kLeft), kInProgress);
  }
  EXPECT_EQ(One(g, kLeft), kEnded);
}

TEST(TwoSpotGesture_Track, noSpotsEndTheContinuationQuietly) {
  CTwoSpotGesture g;
  DecideUpwardScroll(g);
  // An empty frame drops the continuation at once and returns kIdle, so a caller waiting for
  // kEnded would not see it here.
  EXPECT_EQ(None(g), kIdle);
  EXPECT_FALSE(g.Continuing());
  EXPECT_FALSE(g.Reporting());
  EXPECT_EQ(One(g, kLeft), kIdle);
}

}  // namespace
}  // namespace lumeno::tracking
