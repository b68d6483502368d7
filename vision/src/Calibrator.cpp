/*
 * Fits a camera-to-screen polynomial by least squares and then evaluates it. Fit tabulates the
 * powers of the camera coordinates, turns each pair into one matrix row and lets a single LAPACK
 * solve yield the coefficients of both screen axes. Evaluate reuses those tables and the same term
 * order, so it gives a real mapping only after a Fit that returned 1. At the end, the pair count
 * picks a degree and a factory builds the model for it.
 */
#include "Calibrator.h"

#include <lapacke.h>

#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace {

std::unique_ptr<double[]> AllocateDoubles(size_t count) {
  return std::unique_ptr<double[]>(new (std::nothrow) double[count]);
}

// Rows of (i / size)^0..degree for i in [0, size); null when memory is short.
std::unique_ptr<double[]> MakePowerTable(int32_t size, int degree) {
  const size_t rowLength = static_cast<size_t>(degree) + 1;
  std::unique_ptr<double[]> table = AllocateDoubles(static_cast<size_t>(size) * rowLength);
  if (!table) return table;
  const double scale = static_cast<double>(size);
  for (int32_t i = 0; i < size; ++i) {
    double* row = &table[static_cast<size_t>(i) * rowLength];
    // With size 4 and degree 2, i = 2 gives u = 0.5 and the row 1, 0.5, 0.25.
    const double u = static_cast<double>(i) / scale;
    double power = 1.0;
    row[0] = power;
    for (int j = 1; j <= degree; ++j) {
      power *= u;
      row[j] = power;
    }
  }
  return table;
}

// Camera coordinates index the power tables directly, so every coordinate,
// fitted or evaluated, is pulled into [0, size).
int32_t ClampIndex(int32_t value, int32_t size) {
  if (value < 0) return 0;
  if (value >= size) return size - 1;
  return value;
}

// The screen coordinate: value + 0.5 truncated toward zero. A wild fit can
// give values beyond int32, whose plain conversion is undefined; they saturate.
int32_t RoundToScreen(double value) {
  // 2.5 becomes 3 and -1.5 becomes -1. The range tests have to precede the cast; NaN fails both of
  // them and so reaches its own test.
  const double shifted = value + 0.5;
  if (shifted >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (shifted <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (shifted != shifted) return 0;  // NaN
  return static_cast<int32_t>(shifted);
}

}  // namespace

template <int N>
Calibrator_LAPACK<N>::Calibrator_LAPACK() {
  int t = 0;
  // N = 2 gives the (x, y) exponents (2,0), (1,1), (0,2), (1,0), (0,1), (0,0): six terms, the
  // constant last.
  for (int degree = N; degree >= 0; --degree)
    for (int y = 0; y <= degree; ++y) exponents_[t++] = Exponents{degree - y, y};
}

template <int N>
int Calibrator_LAPACK<N>::Fit(const std::vector<POINT>& screenPoints,
                              const std::vector<POINT>& cameraPoints, const SIZE& screenSize,
                              const SIZE& cameraSize) {
  const size_t pairs = screenPoints.size();
  if (cameraPoints.size() != pairs) return 0;
  // The solver leaves the solution in the first T rows of B, so B needs them.
  if (pairs < static_cast<size_t>(kTerms)) return 0;
  if (pairs > static_cast<size_t>(std::numeric_limits<lapack_int>::max())) return 0;
  // The screen size is a divisor here, so zero is refused; the camera size is also a table length
  // and a clamp bound, so it must be positive.
  if (screenSize.cx == 0 || screenSize.cy == 0) return 0;
  if (cameraSize.cx <= 0 || cameraSize.cy <= 0) return 0;

  // Everything is built aside and committed only once the solve succeeded.
  std::unique_ptr<double[]> xPowers = MakePowerTable(cameraSize.cx, N);
  std::unique_ptr<double[]> yPowers = MakePowerTable(cameraSize.cy, N);
  std::unique_ptr<double[]> a = AllocateDoubles(pairs * kTerms);
  std::unique_ptr<double[]> b = AllocateDoubles(pairs * 2);
  if (!xPowers || !yPowers || !a || !b) return 0;

  const double screenWidth = static_cast<double>(screenSize.cx);
  const double screenHeight = static_cast<double>(screenSize.cy);
  for (size_t i = 0; i < pairs; ++i) {
    const size_t cx = static_cast<size_t>(ClampIndex(cameraPoints[i].x, cameraSize.cx));
    const size_t cy = static_cast<size_t>(ClampIndex(cameraPoints[i].y, cameraSize.cy));
    const double* xRow = &xPowers[cx * (N + 1)];
    const double* yRow = &yPowers[cy * (N + 1)];
    double* aRow = &a[i * kTerms];
    for (int t = 0; t < kTerms; ++t) aRow[t] = yRow[exponents_[t].y] * xRow[exponents_[t].x];
    // Both axes share the matrix, so their targets sit side by side in B: column 0 for x, column 1
    // for y.
    b[i * 2] = static_cast<double>(screenPoints[i].x) / screenWidth;
    b[i * 2 + 1] = static_cast<double>(screenPoints[i].y) / screenHeight;
  }

  // Nonzero: an exactly rank-deficient design matrix (e.g. every camera
  // point at the origin) or the wrapper's own allocation failed.
  const lapack_int info = LAPACKE_dgels(LAPACK_ROW_MAJOR, 'N', static_cast<lapack_int>(pairs),
                                        kTerms, 2, a.get(), kTerms, b.get(), 2);
  if (info != 0) return 0;

  // The solve has overwritten B, where row t now holds the x and y coefficients of term t; term 3
  // is b[6] and b[7].
  for (int t = 0; t < kTerms; ++t) {
    coefX_[t] = b[t * 2];
    coefY_[t] = b[t * 2 + 1];
  }
  // Nothing from here on can fail. Camera size and tables must change together, because Evaluate
  // clamps to cameraSize_ and then indexes the tables with the result.
  screenSize_ = screenSize;
  cameraSize_ = cameraSize;
  xPowers_ = std::move(xPowers);
  yPowers_ = std::move(yPowers);
  return 1;
}

template <int N>
POINT Calibrator_LAPACK<N>::Evaluate(const POINT& cameraPoint) const {
  // The table pointer doubles as the fitted flag. Without this test the initial camera size of
  // zero would clamp a coordinate >= 0 to -1.
  if (!xPowers_) return POINT{0, 0};
  const size_t cx = static_cast<size_t>(ClampIndex(cameraPoint.x, cameraSize_.cx));
  const size_t cy = static_cast<size_t>(ClampIndex(cameraPoint.y, cameraSize_.cy));
  const double* xRow = &xPowers_[cx * (N + 1)];
  const double* yRow = &yPowers_[cy * (N + 1)];
  double sx = 0.0;
  double sy = 0.0;
  for (int t = 0; t < kTerms; ++t) {
    const double term = yRow[exponents_[t].y] * xRow[exponents_[t].x];
    sx += coefX_[t] * term;
    sy += coefY_[t] * term;
  }
  return POINT{RoundToScreen(sx * screenSize_.cx), RoundToScreen(sy * screenSize_.cy)};
}

template class Calibrator_LAPACK<1>;
template class Calibrator_LAPACK<2>;
template class Calibrator_LAPACK<3>;
template class Calibrator_LAPACK<4>;
template class Calibrator_LAPACK<5>;

// From degree 2 up, degree N asks for (N + 1)^2 pairs, more than its term count: 16 pairs get
// degree 3 with 10 terms. Three pairs just equal the 3 terms of degree 1, so the chosen degree
// meets Fit's minimum.
int CalibrationDegreeForPairs(size_t pairs) {
  if (pairs >= 36) return 5;
  if (pairs >= 25) return 4;
  if (pairs >= 16) return 3;
  if (pairs >= 9) return 2;
  if (pairs >= 3) return 1;
  return 0;
}

// Constructing a model allocates only the object itself; its tables come with Fit.
std::unique_ptr<ICalibrate> CreateCalibrator(int degree) {
  switch (degree) {
    case 1:
      return std::unique_ptr<ICalibrate>(new (std::nothrow) Calibrator_LAPACK<1>());
    case 2:
      return std::unique_ptr<ICalibrate>(new (std::nothrow) Calibrator_LAPACK<2>());
    case 3:
      return std::unique_ptr<ICalibrate>(new (std::nothrow) Calibrator_LAPACK<3>());
    case 4:
      return std::unique_ptr<ICalibrate>(new (std::nothrow) Calibrator_LAPACK<4>());
    case 5:
      return std::unique_ptr<ICalibrate>(new (std::nothrow) Calibrator_LAPACK<5>());
    default:
      return nullptr;
  }
}
