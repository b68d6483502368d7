// The model objects behind CalibrateAlog, without the process-wide state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "CalibrationPairs.h"
#include "Calibrator.h"

namespace {

using lumeno::test::Pairs;

// Pulls a pixel into 0..size - 1, so with size 1000, -40 becomes 0 and 1000 becomes 999. The long
// double result keeps the callers' division by the size from being an integer division.
long double Clamped(int32_t value, int32_t size) {
  if (value < 0) return 0;
  if (value >= size) return size - 1;
  return value;
}

// Least squares by the normal equations in long double, in a basis of its own:
// the fitted values do not depend on the basis, so this is independent of the
// model's term order and power tables.
class NaiveFit {
 public:
  // Builds the normal equations and solves them by Gauss-Jordan elimination for x and y together.
  // The camera points must determine every term; otherwise a pivot becomes zero and the divisions
  // break down.
  NaiveFit(int degree, const std::vector<POINT>& screen, const std::vector<POINT>& camera,
           SIZE screenSize, SIZE cameraSize)
      : cameraSize_(cameraSize) {
    // Takes each exponent pair whose sum is at most the degree; degree 2 gives 6 terms. This must
    // be filled before the first call to Basis, which loops over it.
    for (int ex = 0; ex <= degree; ++ex)
      for (int ey = 0; ex + ey <= degree; ++ey) exponents_.push_back({ex, ey});
    const size_t t = exponents_.size();
    // The first t columns hold the normal matrix, and the last two hold the right-hand sides for
    // screen x and y.
    std::vector<std::vector<long double>> m(t, std::vector<long double>(t + 2, 0));
    for (size_t i = 0; i < screen.size(); ++i) {
      const std::vector<long double> row = Basis(camera[i]);
      // The cast comes before the division, which would otherwise truncate to whole screens.
      // Targets are fractions of the screen, as Value returns.
      const long double bx = static_cast<long double>(screen[i].x) / screenSize.cx;
      const long double by = static_cast<long double>(screen[i].y) / screenSize.cy;
      for (size_t r = 0; r < t; ++r) {
        for (size_t c = 0; c < t; ++c) m[r][c] += row[r] * row[c];
        m[r][t] += row[r] * bx;
        m[r][t + 1] += row[r] * by;
      }
    }
    for (size_t col = 0; col < t; ++col) {
      // Swapping in the row with the largest entry avoids dividing by a zero or tiny pivot.
      size_t pivot = col;
      for (size_t r = col + 1; r < t; ++r)
        if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
      std::swap(m[col], m[pivot]);
      // Clears the column above the pivot as well as below it, so the matrix ends up diagonal and
      // needs no back substitution.
      for (size_t r = 0; r < t; ++r) {
        if (r == col) continue;
        // The factor is saved first because the loop below overwrites m[r][col]. It can start at
        // col since the pivot row is already zero to the left.
        const long double f = m[r][col] / m[col][col];
        for (size_t c = col; c < t + 2; ++c) m[r][c] -= f * m[col][c];
      }
    }
    // With only the diagonal left, each coefficient is its right-hand side over the diagonal
    // entry.
    for (size_t r = 0; r < t; ++r) {
      coefX_.push_back(m[r][t] / m[r][r]);
      coefY_.push_back(m[r][t + 1] / m[r][r]);
    }
  }

  // Fractions of the screen width and height.
  std::pair<long double, long double> Value(POINT camera) const {
    const std::vector<long double> row = Basis(camera);
    long double x = 0, y = 0;
    for (size_t t = 0; t < row.size(); ++t) {
      x += coefX_[t] * row[t];
      y += coefY_[t] * row[t];
    }
    return {x, y};
  }

 private:
  std::vector<long double> Basis(POINT camera) const {
    // Centred monomials span the same space as the plain ones and keep the
    // normal equations far better conditioned.
    const long double u = Clamped(camera.x, cameraSize_.cx) / cameraSize_.cx - 0.5L;
    // Pixel 1000 of a 1000-wide camera is clamped to 999 and becomes 0.999 - 0.5 = 0.499, so u and
    // v stay within -0.5 and 0.5.
    const long double v = Clamped(camera.y, cameraSize_.cy) / cameraSize_.cy - 0.5L;
    std::vector<long double> row;
    // At the centre u or v is 0, and the constant term relies on std::pow(0, 0) being 1.
    for (const auto& [ex, ey] : exponents_) row.push_back(std::pow(u, ex) * std::pow(v, ey));
    return row;
  }

  // Set in the initialiser list because the constructor body already calls Basis, which reads it.
  SIZE cameraSize_;
  // Position t here matches position t in both coefficient lists.
  std::vector<std::pair<int, int>> exponents_;
  std::vector<long double> coefX_, coefY_;
};

// The model's polynomial evaluated from its coefficients with pow, not its tables.
template <int N>
std::pair<long double, long double> ModelValue(const Calibrator_LAPACK<N>& model, POINT camera) {
  const SIZE size = model.CameraSize();
  // Unlike NaiveFit, this does not subtract 0.5: the model's coefficients belong to plain powers
  // of the camera fraction.
  const long double u = Clamped(camera.x, size.cx) / size.cx;
  const long double v = Clamped(camera.y, size.cy) / size.cy;
  long double x = 0, y = 0;
  // Exponents and both coefficient lists share the index t, so the sum does not depend on the
  // order of the terms.
  for (int t = 0; t < Calibrator_LAPACK<N>::kTerms; ++t) {
    const auto e = model.TermExponents()[t];
    const long double term = std::pow(u, e.x) * std::pow(v, e.y);
    x += model.CoefX()[t] * term;
    y += model.CoefY()[t] * term;
  }
  return {x, y};
}

// Rounds as the model must (value + 0.5 truncated toward zero); false when
// value + 0.5 lies so close to an integer that the last bits decide.
bool RoundsUnambiguously(long double pixels, int32_t* rounded) {
  // 10.2 becomes 10.7 and rounds to 10, while -1.2 becomes -0.7 and truncates to 0, not -1. A
  // value of 2.5 becomes exactly 3 and is reported as ambiguous, leaving *rounded unchanged.
  const long double shifted = pixels + 0.5L;
  if (std::fabs(shifted - std::round(shifted)) < 1e-6L) return false;
  *rounded = static_cast<int32_t>(std::trunc(shifted));
  return true;
}

// Pairs of a keystoned projection (not a polynomial, so the fit is a true
// least-squares compromise) with a little noise.
Pairs RandomPairs(std::mt19937& rng, size_t count, SIZE screen, SIZE camera) {
  std::uniform_int_distribution<int32_t> cx(0, camera.cx - 1), cy(0, camera.cy - 1);
  std::uniform_real_distribution<double> noise(-2.0, 2.0);
  Pairs pairs;
  for (size_t i = 0; i < count; ++i) {
    // Braces fix the order of evaluation, so x is always drawn from the generator before y.
    const POINT c{cx(rng), cy(rng)};
    const double u = static_cast<double>(c.x) / camera.cx, v = static_cast<double>(c.y) / camera.cy;
    // With u and v in 0..1 the divisor stays between 1 and 1.4, so it cannot reach zero. At u = v
    // = 0.5 it is 1.2, and the x fraction is 0.525 / 1.2 = 0.4375, or pixel 840 of 1920 before
    // noise.
    const double w = 1.0 + 0.3 * u + 0.1 * v;
    const double sx = (0.1 + 0.8 * u + 0.05 * v) / w * screen.cx + noise(rng);
    const double sy = (0.05 + 0.02 * u + 0.9 * v) / w * screen.cy + noise(rng);
    // Screen points go in first and camera points in second, at matching indices, which is the
    // order the Fit calls pass them in.
    pairs.first.push_back(
        {static_cast<int32_t>(std::lround(sx)), static_cast<int32_t>(std::lround(sy))});
    pairs.second.push_back(c);
  }
  return pairs;
}

template <int N>
void CheckAgainstNaiveFit(uint32_t seed) {
  constexpr int kTerms = Calibrator_LAPACK<N>::kTerms;
  SCOPED_TRACE(testing::Message() << "degree " << N);
  // A constant seed makes a failing round repeatable with the same standard library.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> side(40, 16000), screenSide(640, 3840);
  // The lower limit gives exactly as many pairs as terms, where the fit has no freedom left;
  // degree 5 draws from 21 to 73 pairs.
  std::uniform_int_distribution<size_t> count(kTerms, 3 * kTerms + 10);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const SIZE camera{side(rng), side(rng)};
    const SIZE screen{screenSide(rng), screenSide(rng)};
    const Pairs pairs = RandomPairs(rng, count(rng), screen, camera);
    Calibrator_LAPACK<N> model;
    ASSERT_EQ(model.Fit(pairs.first, pairs.second, screen, camera), 1);
    const NaiveFit naive(N, pairs.first, pairs.second, screen, camera);

    // Queries reach past the camera size on every side to cover the clamping.
    std::uniform_int_distribution<int32_t> qx(-camera.cx / 4, camera.cx * 5 / 4);
    // A camera height of 800 gives queries from -200 to 1000, outside 0..799 at both ends.
    std::uniform_int_distribution<int32_t> qy(-camera.cy / 4, camera.cy * 5 / 4);
    for (int q = 0; q < 200; ++q) {
      const POINT p{qx(rng), qy(rng)};
      // The check has two stages: the model's coefficients against the independent fit, then
      // Evaluate against those same coefficients.
      const auto [mx, my] = ModelValue(model, p);
      const auto [nx, ny] = naive.Value(p);
      // Few random pairs leave the corners ill-conditioned, hence a relative part.
      const double xPixels = static_cast<double>(nx * screen.cx);
      const double yPixels = static_cast<double>(ny * screen.cy);
      // Near zero the limit is 1e-4 pixel; at a million pixels the relative part raises it to
      // about 0.01.
      ASSERT_NEAR(static_cast<double>(mx * screen.cx), xPixels, 1e-4 + 1e-8 * std::fabs(xPixels))
          << p.x << "," << p.y;
      ASSERT_NEAR(static_cast<double>(my * screen.cy), yPixels, 1e-4 + 1e-8 * std::fabs(yPixels))
          << p.x << "," << p.y;
      const POINT got = model.Evaluate(p);
      int32_t expected = 0;
      // The expected pixel comes from the model's own coefficients, so the small difference
      // allowed against the naive fit cannot tip the rounding.
      if (RoundsUnambiguously(mx * screen.cx, &expected)) {
        ASSERT_EQ(got.x, expected) << p.x;
      }
      if (RoundsUnambiguously(my * screen.cy, &expected)) {
        ASSERT_EQ(got.y, expected) << p.y;
      }
    }
  }
}

TEST(Calibrator_Fit, matchesNaiveLeastSquaresOnRandomPairs) {
  // A fatal failure returns only from the helper, so the remaining degrees still run.
  CheckAgainstNaiveFit<1>(11);
  CheckAgainstNaiveFit<2>(12);
  CheckAgainstNaiveFit<3>(13);
  CheckAgainstNaiveFit<4>(14);
  CheckAgainstNaiveFit<5>(15);
}

template <int N>
std::vector<std::pair<int, int>> ExponentList() {
  // The model is never fitted, so its exponent table must be ready after construction.
  const Calibrator_LAPACK<N> model;
  std::vector<std::pair<int, int>> list;
  for (const auto& e : model.TermExponents()) list.push_back({e.x, e.y});
  return list;
}

TEST(Calibrator_Terms, runFromHighestDegreeWithRisingYExponent) {
  using List = std::vector<std::pair<int, int>>;
  EXPECT_EQ(ExponentList<1>(), (List{{1, 0}, {0, 1}, {0, 0}}));
  EXPECT_EQ(ExponentList<2>(), (List{{2, 0}, {1, 1}, {0, 2}, {1, 0}, {0, 1}, {0, 0}}));
  EXPECT_EQ(ExponentList<3>(),
            (List{{3, 0}, {2, 1}, {1, 2}, {0, 3}, {2, 0}, {1, 1}, {0, 2}, {1, 0}, {0, 1}, {0, 0}}));
  // For degree 5, indices 0 to 5 hold the six terms of total degree five, from x^5 to y^5, and
  // index 6 starts degree four with x^4.
  const List five = ExponentList<5>();
  ASSERT_EQ(five.size(), 21u);
  EXPECT_EQ(five.front(), (std::pair<int, int>{5, 0}));
  EXPECT_EQ(five[5], (std::pair<int, int>{0, 5}));
  EXPECT_EQ(five[6], (std::pair<int, int>{4, 0}));
  EXPECT_EQ(five.back(), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(Calibrator_LAPACK<4>::kTerms, 15);
}

TEST(Calibrator_Degree, followsPairCount) {
  struct Case {
    size_t pairs;
    int degree;
  };
  // Each switch is tested on both sides. Degrees 2 to 5 start at (degree + 1) squared pairs, 9,
  // 16, 25 and 36, which is more than their term counts; degree 1 starts at its bare 3 terms.
  // Fewer than 3 pairs give 0, and large counts stay at 5.
  const Case cases[] = {{0, 0},  {2, 0},  {3, 1},  {8, 1},  {9, 2},  {15, 2},  {16, 3},
                        {24, 3}, {25, 4}, {35, 4}, {36, 5}, {49, 5}, {1000, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pairs << " pairs");
    EXPECT_EQ(CalibrationDegreeForPairs(c.pairs), c.degree);
  }
}

TEST(Calibrator_Create, makesTheModelOfEachDegree) {
  // Each degree is a separate type, so a successful cast proves which model was made. Degrees
  // outside 1 to 5 give null, which callers must expect.
  EXPECT_NE(dynamic_cast<Calibrator_LAPACK<1>*>(CreateCalibrator(1).get()), nullptr);
  EXPECT_NE(dynamic_cast<Calibrator_LAPACK<2>*>(CreateCalibrator(2).get()), nullptr);
  EXPECT_NE(dynamic_cast<Calibrator_LAPACK<3>*>(CreateCalibrator(3).get()), nullptr);
  EXPECT_NE(dynamic_cast<Calibrator_LAPACK<4>*>(CreateCalibrator(4).get()), nullptr);
  EXPECT_NE(dynamic_cast<Calibrator_LAPACK<5>*>(CreateCalibrator(5).get()), nullptr);
  EXPECT_EQ(CreateCalibrator(0), nullptr);
  EXPECT_EQ(CreateCalibrator(6), nullptr);
}

// Evaluate may be called before any fit and then answers (0, 0) for a point that is not itself the
// origin.
TEST(Calibrator_Evaluate, unfittedModelGivesOrigin) {
  const Calibrator_LAPACK<3> model;
  EXPECT_FALSE(model.IsFitted());
  const POINT p = model.Evaluate(POINT{17, 23});
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
}

TEST(Calibrator_Fit, refusalLeavesModelAsItWas) {
  const Pairs good = lumeno::test::AffineGridPairs();
  const SIZE screen{1920, 1080}, camera{1000, 800};
  Pairs shortScreen = good, shortCamera = good, sixPairs = good, origin = good;
  shortScreen.first.pop_back();
  shortCamera.second.pop_back();
  // Leaves five pairs, one fewer than the six terms of degree 2.
  sixPairs.first.resize(5);
  sixPairs.second.resize(5);
  // With all camera points at (0, 0) every term but the constant is zero, so the system cannot be
  // solved although the counts and sizes are valid.
  for (POINT& c : origin.second) c = POINT{0, 0};
  struct Case {
    const char* name;
    // Refers to the local pair sets above, which outlive the table.
    const Pairs& pairs;
    SIZE screen;
    SIZE camera;
  };
  const Case cases[] = {
      {"fewer pairs than terms", sixPairs, screen, camera},
      {"screen list shorter", shortScreen, screen, camera},
      {"camera list shorter", shortCamera, screen, camera},
      {"zero screen width", good, {0, 1080}, camera},
      {"zero screen height", good, {1920, 0}, camera},
      {"zero camera width", good, screen, {0, 800}},
      {"negative camera height", good, screen, {1000, -800}},
      {"every camera point at the origin", origin, screen, camera},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad input is tried on a new model, which must stay unfitted, and on a fitted one, which
    // must keep its earlier result.
    Calibrator_LAPACK<2> unfitted;
    EXPECT_EQ(unfitted.Fit(c.pairs.first, c.pairs.second, c.screen, c.camera), 0);
    EXPECT_FALSE(unfitted.IsFitted());

    Calibrator_LAPACK<2> model;
    ASSERT_EQ(model.Fit(good.first, good.second, screen, camera), 1);
    // Plain auto takes copies, so the comparison below is with the values from before the refused
    // Fit.
    const auto coefX = model.CoefX(), coefY = model.CoefY();
    EXPECT_EQ(model.Fit(c.pairs.first, c.pairs.second, c.screen, c.camera), 0);
    EXPECT_EQ(model.CoefX(), coefX);
    EXPECT_EQ(model.CoefY(), coefY);
    EXPECT_EQ(model.CameraSize().cx, camera.cx);
    EXPECT_EQ(model.CameraSize().cy, camera.cy);
    EXPECT_EQ(model.ScreenSize().cx, screen.cx);
    EXPECT_EQ(model.ScreenSize().cy, screen.cy);
    // Evaluating also covers state that the getters do not show.
    const POINT p = model.Evaluate(POINT{500, 400});
    EXPECT_EQ(p.x, 1010);
    EXPECT_EQ(p.y, 420);
  }
}

TEST(Calibrator_Fit, clampsCameraPointsOutsideCameraSize) {
  struct Case {
    const char* name;
    POINT outside;
    POINT clamped;
  };
  const Case cases[] = {
      {"negative x", {-40, 100}, {0, 100}},
      {"x at width", {1000, 400}, {999, 400}},
      {"x far beyond", {INT32_MAX, 700}, {999, 700}},
      {"negative y", {500, -1}, {500, 0}},
      {"y at height", {900, 800}, {900, 799}},
      {"both out", {INT32_MIN, INT32_MAX}, {0, 799}},
  };
  const SIZE screen{1920, 1080}, camera{1000, 800};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pairs withOutside = lumeno::test::AffineGridPairs(),
          withClamped = lumeno::test::AffineGridPairs();
    // Only one camera point differs between the two sets; its screen point stays the same.
    withOutside.second[4] = c.outside;
    withClamped.second[4] = c.clamped;
    Calibrator_LAPACK<2> a, b;
    ASSERT_EQ(a.Fit(withOutside.first, withOutside.second, screen, camera), 1);
    ASSERT_EQ(b.Fit(withClamped.first, withClamped.second, screen, camera), 1);
    // Exact equality is intended: once clamped, both fits work on identical numbers, so no
    // tolerance is needed.
    EXPECT_EQ(a.CoefX(), b.CoefX());
    EXPECT_EQ(a.CoefY(), b.CoefY());
  }
}

TEST(Calibrator_Evaluate, saturatesValuesBeyondInt32) {
  // Three pairs on a 100 x 100 camera; one camera step is a huge screen step,
  // so the far corner lies far beyond the int32 range.
  struct Case {
    const char* name;
    int32_t stepValue;
    int32_t expectedX;
  };
  const Case cases[] = {{"positive", INT32_MAX, INT32_MAX}, {"negative", INT32_MIN, INT32_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three pairs for the three terms of degree 1 make the fit exact, so one camera pixel in x
    // moves the result by the full stepValue.
    const std::vector<POINT> screen{{0, 0}, {c.stepValue, 0}, {0, 5}};
    const std::vector<POINT> camera{{0, 0}, {1, 0}, {0, 1}};
    Calibrator_LAPACK<1> model;
    ASSERT_EQ(model.Fit(screen, camera, SIZE{INT32_MAX, 10}, SIZE{100, 100}), 1);
    // At x = 99 the value is about 99 * 2^31, or 2.1e11, so Evaluate must stop at the int32 limit
    // of the right sign instead of converting it directly. The y value stays 0 because only x was
    // scaled up.
    const POINT p = model.Evaluate(POINT{99, 0});
    EXPECT_EQ(p.x, c.expectedX);
    EXPECT_EQ(p.y, 0);
  }
}

}  // namespace
