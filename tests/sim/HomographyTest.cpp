/*
 * Checks the projective map between screen and camera coordinates, built either from four corner
 * pairs or from a described view. Both builders and the inverse return an optional, so the tests
 * assert a value before using the map. The good cases compare mapped points with positions worked
 * out by hand or given as input; the others make sure that impossible views, degenerate corners
 * and points that cannot be represented give no value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Homography.h"

namespace lumeno::sim {
namespace {

using Quad = std::array<Point2, 4>;

// Corners go around the quad: top left, top right, bottom right, bottom left. FromCorrespondences
// pairs them by index, so the camera quads must list theirs in the matching order.
const Quad kScreen{{{0, 0}, {1024, 0}, {1024, 768}, {0, 768}}};

struct QuadCase {
  const char* name;
  Quad camera;
};

// The mirrored quad runs around the other way, so the solver must accept both orientations.
const QuadCase kQuads[] = {
    {"keystone", {{{120, 60}, {520, 70}, {600, 430}, {40, 420}}}},
    {"rotated", {{{200, 40}, {600, 140}, {480, 460}, {80, 360}}}},
    {"small corner", {{{10, 10}, {200, 20}, {190, 150}, {15, 140}}}},
    {"mirrored", {{{600, 60}, {40, 60}, {60, 420}, {580, 420}}}},
};

TEST(Homography_FromCorrespondences, reproducesTheFourCorners) {
  for (const QuadCase& c : kQuads) {
    SCOPED_TRACE(c.name);
    const auto h = Homography::FromCorrespondences(kScreen, c.camera);
    ASSERT_TRUE(h.has_value());
    for (int i = 0; i < 4; ++i) {
      const Point2 m = h->Map(kScreen[i]);
      EXPECT_NEAR(m.x, c.camera[i].x, 1e-9) << "corner " << i;
      EXPECT_NEAR(m.y, c.camera[i].y, 1e-9) << "corner " << i;
    }
  }
}

// Random convex quadrilaterals on both sides: the solver must hit every corner.
TEST(Homography_FromCorrespondences, reproducesRandomConvexQuads) {
  // The fixed seed makes a failing trial come back on the next run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-60, 60);
  // A corner moves at most 60 along each axis from its place at 20 or 80 percent. On the 640 x 480
  // side neighbouring corners start 384 or 288 apart, so at least 264 or 168 remains and the quad
  // stays convex.
  auto randomQuad = [&](double w, double h) {
    return Quad{{{0.2 * w + jitter(rng), 0.2 * h + jitter(rng)},
                 {0.8 * w + jitter(rng), 0.2 * h + jitter(rng)},
                 {0.8 * w + jitter(rng), 0.8 * h + jitter(rng)},
                 {0.2 * w + jitter(rng), 0.8 * h + jitter(rng)}}};
  };
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const Quad from = randomQuad(1920, 1080), to = randomQuad(640, 480);
    const auto h = Homography::FromCorrespondences(from, to);
    ASSERT_TRUE(h.has_value());
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(h->Map(from[i]).x, to[i].x, 1e-9);
      EXPECT_NEAR(h->Map(from[i]).y, to[i].y, 1e-9);
    }
  }
}

TEST(Homography_Inverse, undoesTheMap) {
  for (const QuadCase& c : kQuads) {
    SCOPED_TRACE(c.name);
    const auto h = Homography::FromCorrespondences(kScreen, c.camera);
    ASSERT_TRUE(h.has_value());
    const auto inv = h->Inverse();
    ASSERT_TRUE(inv.has_value());
    for (const Point2 p : {Point2{0, 0}, Point2{512, 384}, Point2{1000.25, 17.5}, Point2{3.75, 760},
                           Point2{700, 300}}) {
      // Going there and back must return the start point. This also covers points between the
      // corners, which the corner tests do not reach.
      const Point2 back = inv->Map(h->Map(p));
      EXPECT_NEAR(back.x, p.x, 1e-9);
      EXPECT_NEAR(back.y, p.y, 1e-9);
    }
    // The inverse takes the camera corners back to the screen corners.
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(inv->Map(c.camera[i]).x, kScreen[i].x, 1e-9);
      EXPECT_NEAR(inv->Map(c.camera[i]).y, kScreen[i].y, 1e-9);
    }
  }
}

// A parallelogram target is an affine map: no projective row, and midpoints
// stay midpoints (a projective map would move them).
TEST(Homography_FromCorrespondences, parallelogramGivesAnAffineMap) {
  // Opposite corners add up to the same sum, (640, 460), so the diagonals share their midpoint and
  // the quad is a parallelogram.
  const Quad parallelogram{{{100, 50}, {500, 90}, {540, 410}, {140, 370}}};
  const auto h = Homography::FromCorrespondences(kScreen, parallelogram);
  ASSERT_TRUE(h.has_value());
  // Entries 6 and 7 multiply x and y in the divisor of the map. With both at zero the divisor is 1
  // and what remains is affine.
  EXPECT_NEAR(h->Matrix()[6], 0.0, 1e-15);
  EXPECT_NEAR(h->Matrix()[7], 0.0, 1e-15);
  // The average of a and b is (500, 380), the point mapped as mid.
  const Point2 a{100, 700}, b{900, 60};
  const Point2 ma = h->Map(a), mb = h->Map(b), mid = h->Map({500, 380});
  EXPECT_NEAR(mid.x, 0.5 * (ma.x + mb.x), 1e-9);
  EXPECT_NEAR(mid.y, 0.5 * (ma.y + mb.y), 1e-9);
  // The linear part: screen x steps of 1024 go along the top edge.
  EXPECT_NEAR(h->Matrix()[0], 400.0 / 1024, 1e-12);
  // The top edge goes from y = 50 to y = 90, so 40 camera pixels over 1024 screen pixels.
  EXPECT_NEAR(h->Matrix()[3], 40.0 / 1024, 1e-12);
}

TEST(Homography_FromView, withoutKeystoneIsAffineAtAnyRotation) {
  for (double deg : {0.0, 7.5, -12.0, 90.0}) {
    SCOPED_TRACE(deg);
    ScreenView v;
    v.rotationDeg = deg;
    v.coverage = 0.5;
    v.offsetX = 20;
    const auto h = Homography::FromView(v);
    ASSERT_TRUE(h.has_value());
    EXPECT_NEAR(h->Matrix()[6], 0.0, 1e-15);
    EXPECT_NEAR(h->Matrix()[7], 0.0, 1e-15);
    // The screen centre lands on the offset image centre.
    const Point2 c = h->Map({512, 384});
    // 320 + offsetX 20 = 340. The same point is expected for each angle, so the rotation must turn
    // about the screen centre.
    EXPECT_NEAR(c.x, 340, 1e-9);
    EXPECT_NEAR(c.y, 240, 1e-9);
  }
}

TEST(Homography_FromView, placesTheKeystonedCorners) {
  ScreenView v;  // 1024 x 768 onto 640 x 480: scale 0.625 * coverage
  v.coverage = 0.8;
  v.keystone = 0.25;
  const auto h = Homography::FromView(v);
  ASSERT_TRUE(h.has_value());
  // Bottom edge 0.8 * 640 = 512 wide, top edge 384, height 0.8 * 480 = 384.
  const struct {
    // The shape is centred on (320, 240). The bottom edge spans 320 - 256 = 64 to 576, the top
    // edge, shortened by the keystone to 512 * 0.75 = 384, spans 128 to 512, and the height runs
    // from 48 to 432.
    Point2 screen, camera;
  } corners[] = {{{0, 0}, {128, 48}},
                 {{1024, 0}, {512, 48}},
                 {{1024, 768}, {576, 432}},
                 {{0, 768}, {64, 432}}};
  for (const auto& c : corners) {
    // The sum is enough to tell the corners apart: 0, 1024, 1792 and 768.
    SCOPED_TRACE(c.screen.x + c.screen.y);
    EXPECT_NEAR(h->Map(c.screen).x, c.camera.x, 1e-9);
    EXPECT_NEAR(h->Map(c.screen).y, c.camera.y, 1e-9);
  }
  EXPECT_GT(std::fabs(h->Matrix()[7]), 1e-6);  // truly projective
}

TEST(Homography_FromView, refusesImpossibleViews) {
  struct Case {
    const char* name;
    ScreenView view;
  };
  ScreenView base;
  // Each row starts as a valid view and gets one bad value by index below, so the order of names
  // and assignments must match.
  Case cases[] = {{"zero screen", base},
                  {"negative camera", base},
                  {"zero coverage", base},
                  {"top edge vanishes", base},
                  {"top edge crosses", base}};
  cases[0].view.screenWidth = 0;
  cases[1].view.cameraHeight = -480;
  cases[2].view.coverage = 0;
  // The top edge is scaled by 1 - keystone: at 1.0 it shrinks to a point, and at 1.5 its ends swap
  // sides.
  cases[3].view.keystone = 1.0;
  cases[4].view.keystone = 1.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Homography::FromView(c.view).has_value());
  }
}

TEST(Homography_FromCorrespondences, refusesDegenerateCorners) {
  const Quad good{{{120, 60}, {520, 70}, {600, 430}, {40, 420}}};
  struct Case {
    const char* name;
    Quad from, to;
  };
  // Degenerate corners are refused on either side, from or to. The nearly collinear row is off the
  // line by only 1e-9, so a test for exactly zero area would let it through, and the NAN row fails
  // every ordered comparison.
  const Case cases[] = {
      {"two camera corners equal", kScreen, {{{120, 60}, {120, 60}, {600, 430}, {40, 420}}}},
      {"three camera corners collinear", kScreen, {{{0, 0}, {100, 100}, {200, 200}, {40, 420}}}},
      {"camera corners on one line", kScreen, {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}},
      {"all camera corners equal", kScreen, {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}}},
      {"screen corners collinear", {{{0, 0}, {512, 0}, {1024, 0}, {0, 768}}}, good},
      {"nearly collinear", kScreen, {{{0, 0}, {300, 1e-9}, {600, 0}, {40, 420}}}},
      {"non-finite corner", kScreen, {{{NAN, 60}, {520, 70}, {600, 430}, {40, 420}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Homography::FromCorrespondences(c.from, c.to).has_value());
  }
  // The quad used as the good side above is accepted, so the refusals come from the bad corners.
  EXPECT_TRUE(Homography::FromCorrespondences(kScreen, good).has_value());
}

TEST(Homography_MapSixteenths, roundsTheCameraPoint) {
  // Camera = screen shifted right by 0.03 px.
  const Quad shifted{{{0.03, 0.0}, {1024.03, 0.0}, {1024.03, 768.0}, {0.03, 768.0}}};
  const auto h = Homography::FromCorrespondences(kScreen, shifted);
  ASSERT_TRUE(h.has_value());
  // Coordinates are multiplied by 16 and rounded to the nearest integer. For x = 3.01 the camera
  // point is 3.04, times 16 is 48.64, and 49 is expected where truncation would give 48. The
  // negative row expects -32 for -31.52, so rounding must not lean towards zero.
  const struct {
    Point2 screen;
    POINT expected;
  } cases[] = {
      {{0, 0}, {0, 0}},                 // 0.48
      {{10, 20}, {160, 320}},           // 160.48
      {{10.5, 0.25}, {168, 4}},         // 168.48
      {{3.01, 2.99}, {49, 48}},         // 48.64, 47.84
      {{-2, -1.02}, {-32, -16}},        // -31.52, -16.32
      {{1000, 767.5}, {16000, 12280}},  // 16000.48
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen.x << "," << c.screen.y);
    const auto s = h->MapSixteenths(c.screen);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->x, c.expected.x);
    EXPECT_EQ(s->y, c.expected.y);
  }
}

TEST(Homography_MapSixteenths, refusesUnrepresentablePoints) {
  ScreenView v;
  v.keystone = 0.5;
  const auto h = Homography::FromView(v);
  ASSERT_TRUE(h.has_value());
  // Find the vanishing line: w = m6 x + m7 y + 1 = 0.
  const auto& m = h->Matrix();
  // Guards the division below; the keystone is what makes this entry differ from zero.
  ASSERT_NE(m[7], 0.0);
  // At x = 0 the m6 term drops out, so w = 0 gives y = -1 / m7.
  const double yVanish = -1.0 / m[7];
  EXPECT_FALSE(h->MapSixteenths({0, yVanish}).has_value());
  // This point is finite, but its sixteenths are far beyond what the integer members of POINT can
  // hold.
  EXPECT_FALSE(h->MapSixteenths({1e300, 0}).has_value());
  // The same map still serves an ordinary point, so a refusal concerns the point and not the map.
  EXPECT_TRUE(h->MapSixteenths({512, 384}).has_value());
}

}  // namespace
}  // namespace lumeno::sim
