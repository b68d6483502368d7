// The exported calibration class and its one process-wide current model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "CalibrationPairs.h"
#include "Calibrator.h"
#include "Vistrel.h"

namespace {

using lumeno::test::Pairs;

// Only the camera size limits what GetScreenCoord returns. Tests below expect screen points beyond
// this size, so the result is not cut to the screen.
const SIZE kScreen{1920, 1080};
const SIZE kCamera16{10240, 7680};  // 640 x 480 in sixteenths

// Integer arithmetic keeps the expected points exact. The largest power needed here is 6^5 = 7776,
// and the products built from it still fit an int. Exponent 0 gives 1.
int IntPow(int base, int exponent) {
  int result = 1;
  for (int k = 0; k < exponent; ++k) result *= base;
  return result;
}

// A side x side grid of camera points in sixteenths; the screen points are an
// integer polynomial of total degree mapDegree in the grid indices (so in the
// camera coordinates too), positive everywhere. The first count pairs.
Pairs PolynomialGrid(int side, int mapDegree, size_t count) {
  // The side must be at least 2, or this divides by zero. The steps keep the grid within x 400 to
  // 9400 and y 300 to 7300, inside kCamera16, so clamping never alters a grid point.
  const int stepX = 9000 / (side - 1), stepY = 7000 / (side - 1);
  Pairs pairs;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      pairs.second.push_back({400 + stepX * i, 300 + stepY * j});
      // The last term of each coordinate carries the full degree. With side 3 and degree 2, i = 2
      // and j = 1 give screen x = 100 + 60 + 7 + 80 = 247 and y = 80 + 10 + 25 + 60 = 175.
      pairs.first.push_back({100 + 30 * i + 7 * j + 40 * IntPow(i, mapDegree - 1) * j,
                             80 + 5 * i + 25 * j + 30 * i * IntPow(j, mapDegree - 1)});
    }
  // Cuts from the end, where i and j are largest. The count may not exceed side * side, since
  // resize would then append (0, 0) pairs.
  pairs.first.resize(count);
  pairs.second.resize(count);
  return pairs;
}

// Counts pairs whose mapped point differs in either coordinate, with no tolerance, since the
// result is already rounded to integers. Both lists must have the same length.
int CountMisses(CalibrateAlog& model, const Pairs& pairs) {
  int misses = 0;
  for (size_t i = 0; i < pairs.first.size(); ++i) {
    POINT camera = pairs.second[i];
    const POINT s = model.GetScreenCoord(camera);
    if (s.x != pairs.first[i].x || s.y != pairs.first[i].y) ++misses;
  }
  return misses;
}

// 0 when the model maps to (0, 0), leaves its argument alone and a refused
// fit changes nothing of that.
int CheckNoModel() {
  CalibrateAlog model;
  POINT camera{5000, 3000};
  const POINT before = model.GetScreenCoord(camera);
  // Two pairs are one fewer than the three that the smallest fit needs, so the call is refused and
  // returns 0.
  const std::vector<POINT> two{{1, 2}, {3, 4}};
  const int refused = model.CaclCalibrationParams(two, two, kScreen, kCamera16);
  const POINT after = model.GetScreenCoord(camera);
  const bool ok = before.x == 0 && before.y == 0 && refused == 0 && after.x == 0 && after.y == 0 &&
                  camera.x == 5000 && camera.y == 3000;
  return ok ? 0 : 1;
}

TEST(CalibrateAlog_GetScreenCoord, isOriginBeforeAnyFit) {
  // The model is process-wide; a freshly started process guarantees that no
  // other test fitted one first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, because only the parent process evaluates the
  // expectation.
  EXPECT_EXIT(std::exit(CheckNoModel()), testing::ExitedWithCode(0), "");
}

TEST(CalibrateAlog_Fit, degreeFollowsPairCount) {
  // A map of degree d on a (d + 1) x (d + 1) grid is reproduced exactly when
  // the pair count reaches degree d, and missed with one pair fewer.
  struct Case {
    int side;
    int mapDegree;
    size_t pairs;
    bool reproduced;
  };
  // The degree rises at 9, 16, 25 and 36 pairs. The cases one below have enough data for the
  // higher degree (a quadratic in two variables has 6 coefficients and 8 pairs are given), so
  // their misses come from the chosen degree, not from a lack of points.
  const Case cases[] = {
      {3, 2, 8, false},  {3, 2, 9, true},   {4, 3, 15, false}, {4, 3, 16, true},
      {5, 4, 24, false}, {5, 4, 25, true},  {6, 5, 35, false}, {6, 5, 36, true},
      {7, 5, 49, true},  {7, 6, 49, false},  // the degree stops at 5
  };
  CalibrateAlog model;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pairs << " pairs, map degree " << c.mapDegree);
    const Pairs pairs = PolynomialGrid(c.side, c.mapDegree, c.pairs);
    // A fit returns 1 even when the chosen degree cannot follow the map, so the return value says
    // nothing about accuracy. That is why the misses are counted separately.
    ASSERT_EQ(model.CaclCalibrationParams(pairs.first, pairs.second, kScreen, kCamera16), 1);
    if (c.reproduced)
      EXPECT_EQ(CountMisses(model, pairs), 0);
    else
      EXPECT_GT(CountMisses(model, pairs), 0);
  }
}

TEST(CalibrateAlog_Fit, threeNonCollinearPairsReproduceTheirScreenPoints) {
  struct Case {
    const char* name;
    std::vector<POINT> screen;
    std::vector<POINT> camera;
    SIZE cameraSize;
  };
  // Three pairs fix the three coefficients of each affine coordinate exactly, provided the camera
  // points do not lie on one line. In the mirrored case camera x rises from 16 to 10000 while
  // screen x falls from 1900 to 20, which needs a negative coefficient.
  const Case cases[] = {
      {"camera pixels",
       {{10, 20}, {1800, 40}, {500, 1000}},
       {{100, 100}, {900, 150}, {300, 700}},
       {1000, 800}},
      {"sixteenths",
       {{0, 0}, {1919, 5}, {960, 1079}},
       {{1600, 1600}, {9000, 2000}, {5000, 7000}},
       kCamera16},
      {"mirrored",
       {{1900, 1000}, {20, 1050}, {800, 30}},
       {{16, 7000}, {10000, 7600}, {4000, 10}},
       kCamera16},
  };
  CalibrateAlog model;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(model.CaclCalibrationParams(c.screen, c.camera, kScreen, c.cameraSize), 1);
    EXPECT_EQ(CountMisses(model, {c.screen, c.camera}), 0);
  }
}

TEST(CalibrateAlog_Fit, manualGridsReproduceAnAffineMap) {
  // Camera and screen are both affine in the grid indices (i, j), so screen is
  // affine in camera; the higher terms of degree 4 and 5 must come out near 0.
  struct Case {
    int side;  // 5 x 5 gives degree 4, 6 x 6 degree 5
    int cam0x, camIx, camJx, cam0y, camIy, camJy;
    int scr0x, scrIx, scr0y, scrJy;
  };
  // The offsets and steps keep the camera points inside kCamera16: the far corner of the 5 x 5
  // grid is (9760, 7240) and that of the 6 x 6 grid (9950, 7375). The small cross terms tilt the
  // grid slightly against the camera axes.
  const Case cases[] = {
      {5, 640, 2200, 80, 480, 40, 1650, 96, 432, 54, 243},
      {6, 600, 1800, 70, 450, 35, 1350, 80, 350, 45, 198},
  };
  CalibrateAlog model;
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side << " x " << c.side);
    Pairs pairs;
    for (int i = 0; i < c.side; ++i)
      for (int j = 0; j < c.side; ++j) {
        pairs.second.push_back(
            {c.cam0x + c.camIx * i + c.camJx * j, c.cam0y + c.camIy * i + c.camJy * j});
        pairs.first.push_back({c.scr0x + c.scrIx * i, c.scr0y + c.scrJy * j});
      }
    ASSERT_EQ(model.CaclCalibrationParams(pairs.first, pairs.second, kScreen, kCamera16), 1);
    EXPECT_EQ(CountMisses(model, pairs), 0);

    // Between the grid points: invert the camera map for the grid indices.
    std::uniform_real_distribution<double> index(0.0, c.side - 1.0);
    // The determinant of the 2 x 2 camera step matrix, 2200 * 1650 - 80 * 40 = 3626800 for the
    // first case. It has to be nonzero for the grid indices to be recovered.
    const double det =
        static_cast<double>(c.camIx) * c.camJy - static_cast<double>(c.camJx) * c.camIy;
    for (int q = 0; q < 300; ++q) {
      const double ri = index(rng), rj = index(rng);
      // The camera point is rounded to integers, so it no longer matches ri and rj exactly. The
      // indices are therefore solved again from the rounded point below, which keeps that rounding
      // out of the expected value.
      POINT camera{static_cast<int32_t>(std::lround(c.cam0x + c.camIx * ri + c.camJx * rj)),
                   static_cast<int32_t>(std::lround(c.cam0y + c.camIy * ri + c.camJy * rj))};
      const double dx = camera.x - c.cam0x, dy = camera.y - c.cam0y;
      // Cramer's rule for dx = camIx * i + camJx * j and dy = camIy * i + camJy * j.
      const double i = (c.camJy * dx - c.camJx * dy) / det;
      const double j = (c.camIx * dy - c.camIy * dx) / det;
      const POINT s = model.GetScreenCoord(camera);
      // Rounding the result accounts for up to half a unit. The extra 1e-6 is all that the fitted
      // higher terms may add between the grid points.
      ASSERT_NEAR(s.x, c.scr0x + c.scrIx * i, 0.5 + 1e-6) << camera.x << "," << camera.y;
      ASSERT_NEAR(s.y, c.scr0y + c.scrJy * j, 0.5 + 1e-6) << camera.x << "," << camera.y;
    }
  }
}

TEST(CalibrateAlog_GetScreenCoord, clampsCameraPointsIntoCameraSize) {
  struct Case {
    POINT camera;
    POINT screen;  // the map at the clamped point
  };
  // The expected values follow x' = 10 + 2x and y' = 20 + y after clamping x to 0..999 and y to
  // 0..799, so the size itself is already outside: x = 1000 becomes 999 and gives 2008. The INT32
  // limits would expose a clamp that overflows in a subtraction.
  const Case cases[] = {
      {{-5, 300}, {10, 320}},
      {{-1, 0}, {10, 20}},
      {{1000, 300}, {2008, 320}},
      {{5000, 300}, {2008, 320}},
      {{300, -1}, {610, 20}},
      {{300, 800}, {610, 819}},
      {{INT32_MIN, INT32_MAX}, {10, 819}},
      {{INT32_MAX, INT32_MIN}, {2008, 20}},
      {{999, 799}, {2008, 819}},
  };
  const Pairs pairs = lumeno::test::AffineGridPairs();
  CalibrateAlog model;
  ASSERT_EQ(model.CaclCalibrationParams(pairs.first, pairs.second, kScreen, SIZE{1000, 800}), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.camera.x << "," << c.camera.y);
    POINT camera = c.camera;
    const POINT s = model.GetScreenCoord(camera);
    EXPECT_EQ(s.x, c.screen.x);
    EXPECT_EQ(s.y, c.screen.y);
    EXPECT_EQ(camera.x, c.camera.x);  // the argument stays as given
    EXPECT_EQ(camera.y, c.camera.y);
  }
}

TEST(CalibrateAlog_GetScreenCoord, addsHalfAndTruncatesTowardZero) {
  // screen x = 5 - 0.1 camera x, screen y = 50 + 0.1 camera y.
  const std::vector<POINT> screen{{5, 50}, {-5, 50}, {5, 60}};
  const std::vector<POINT> camera{{0, 0}, {100, 0}, {0, 100}};
  struct Case {
    POINT camera;
    double value;  // the unrounded screen x, for the reader
    int32_t x;
    int32_t y;
  };
  // -1.2 + 0.5 = -0.7 truncates to 0 and -3.0 + 0.5 = -2.5 to -2, where rounding down would give
  // -1 and -3. In the (44, 6) case, 0.6 becomes 1.1 and then 1, and y 50.6 becomes 51.1 and then
  // 51.
  const Case cases[] = {
      {{53, 0}, -0.3, 0, 50},  {{62, 0}, -1.2, 0, 50}, {{66, 0}, -1.6, -1, 50},
      {{80, 0}, -3.0, -2, 50}, {{46, 3}, 0.4, 0, 50},  {{44, 6}, 0.6, 1, 51},
      {{0, 0}, 5.0, 5, 50},
  };
  CalibrateAlog model;
  ASSERT_EQ(model.CaclCalibrationParams(screen, camera, SIZE{100, 100}, SIZE{200, 200}), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "screen x " << c.value);
    POINT p = c.camera;
    const POINT s = model.GetScreenCoord(p);
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.y, c.y);
  }
}

std::vector<POINT> QueryPoints(uint32_t seed) {
  std::mt19937 rng(seed);
  // Reaches 500 units beyond each edge of the camera area, so comparisons made with these points
  // cover clamping as well as the map itself.
  std::uniform_int_distribution<int32_t> x(-500, kCamera16.cx + 500), y(-500, kCamera16.cy + 500);
  std::vector<POINT> points;
  for (int i = 0; i < 400; ++i) points.push_back({x(rng), y(rng)});
  return points;
}

// Compares the shared model with a separate calibrator of degree N fitted to the same pairs, so it
// checks the chosen degree as well as the data. The ASSERT macros need a void function and leave
// only this helper on failure, not the calling test.
template <int N>
void ExpectMapsLike(CalibrateAlog& model, const Pairs& pairs) {
  Calibrator_LAPACK<N> alone;
  ASSERT_EQ(alone.Fit(pairs.first, pairs.second, kScreen, kCamera16), 1);
  for (POINT p : QueryPoints(3)) {
    const POINT expected = alone.Evaluate(p);
    const POINT got = model.GetScreenCoord(p);
    ASSERT_EQ(got.x, expected.x) << p.x << "," << p.y;
    ASSERT_EQ(got.y, expected.y) << p.x << "," << p.y;
  }
}

TEST(CalibrateAlog_Fit, secondFitLeavesOnlySecondModel) {
  const Pairs quintic = PolynomialGrid(6, 5, 36);
  const Pairs quadratic = PolynomialGrid(3, 2, 9);
  CalibrateAlog first, second;  // two fronts of the one model
  // Starts with the higher degree, so coefficients left over from the quintic would disturb the
  // quadratic that replaces it. Both fronts must then map alike, whichever of them made the fit.
  ASSERT_EQ(first.CaclCalibrationParams(quintic.first, quintic.second, kScreen, kCamera16), 1);
  ASSERT_EQ(second.CaclCalibrationParams(quadratic.first, quadratic.second, kScreen, kCamera16), 1);
  ExpectMapsLike<2>(first, quadratic);
  ExpectMapsLike<2>(second, quadratic);

  // Going back up in degree through the second front shows that the first one follows it in this
  // direction too.
  ASSERT_EQ(second.CaclCalibrationParams(quintic.first, quintic.second, kScreen, kCamera16), 1);
  ExpectMapsLike<5>(first, quintic);
  EXPECT_GT(CountMisses(first, quadratic), 0);  // the two maps differ, so the check above can fail
}

TEST(CalibrateAlog_Fit, refusalKeepsPreviousModelMapping) {
  const Pairs good = PolynomialGrid(6, 5, 36);
  // Cuts the two lists of a 49-pair grid separately, so their lengths can differ while the
  // remaining points stay valid.
  auto sized = [](size_t screenCount, size_t cameraCount) {
    const Pairs grid = PolynomialGrid(7, 2, 49);
    Pairs pairs = grid;
    pairs.first.resize(screenCount);
    pairs.second.resize(cameraCount);
    return pairs;
  };
  Pairs origin = sized(8, 8);
  // Eight pairs would be enough for a fit, but with all camera points in one place nothing
  // determines how the screen position changes with the camera, so the fit itself has to refuse.
  for (POINT& c : origin.second) c = POINT{0, 0};
  struct Case {
    const char* name;
    Pairs pairs;
    SIZE screen;
    SIZE camera;
  };
  // The size cases use nine matching pairs, a count that is accepted elsewhere, so the bad size is
  // the only reason for refusal. The unequal lists also include lengths that would each be
  // sufficient alone.
  const Case cases[] = {
      {"no pairs", sized(0, 0), kScreen, kCamera16},
      {"two pairs", sized(2, 2), kScreen, kCamera16},
      {"two screen points, five camera points", sized(2, 5), kScreen, kCamera16},
      {"nine screen points, eight camera points", sized(9, 8), kScreen, kCamera16},
      {"eight screen points, nine camera points", sized(8, 9), kScreen, kCamera16},
      {"forty screen points, two camera points", sized(40, 2), kScreen, kCamera16},
      {"zero screen width", sized(9, 9), {0, 1080}, kCamera16},
      {"zero screen height", sized(9, 9), {1920, 0}, kCamera16},
      {"zero camera width", sized(9, 9), kScreen, {0, 7680}},
      {"negative camera height", sized(9, 9), kScreen, {10240, -1}},
      {"every camera point at the origin", origin, kScreen, kCamera16},
  };
  CalibrateAlog model;
  ASSERT_EQ(model.CaclCalibrationParams(good.first, good.second, kScreen, kCamera16), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model.CaclCalibrationParams(c.pairs.first, c.pairs.second, c.screen, c.camera), 0);
    // Checked after each refusal rather than once at the end, so the trace names the case that
    // damaged the model.
    ExpectMapsLike<5>(model, good);
  }
}

TEST(CalibrateAlog_Assign, hasNoEffectAndReturnsItself) {
  const Pairs pairs = lumeno::test::AffineGridPairs();
  CalibrateAlog a, b;
  ASSERT_EQ(a.CaclCalibrationParams(pairs.first, pairs.second, kScreen, SIZE{1000, 800}), 1);
  EXPECT_EQ(&(b = a), &b);
  POINT camera{500, 400};
  // b maps through the fit made by a because both use the one process-wide model, not because of
  // the assignment: 10 + 2 * 500 = 1010 and 20 + 400 = 420.
  const POINT s = b.GetScreenCoord(camera);
  EXPECT_EQ(s.x, 1010);
  EXPECT_EQ(s.y, 420);
}

}  // namespace
