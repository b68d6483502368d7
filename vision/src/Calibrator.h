// The calibration model: two polynomials of total degree N in the normalised
// camera coordinates (camera x / camera width, camera y / camera height), one
// for the screen x and one for the screen y, fitted by linear least squares.
// All powers of the camera coordinates are tabulated at fit time, so that an
// evaluation is only table look-ups and multiply-adds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/types.h"

// A camera-to-screen mapping fitted to calibration pairs. Camera coordinates
// are in whatever unit the caller uses for the pairs, the camera size and the
// later look-ups (the program uses sixteenths of a pixel); screen coordinates
// are pixels.
class ICalibrate {
 public:
  // Fits the mapping to the pairs (screenPoints[i], cameraPoints[i]). Camera
  // points outside cameraSize are clamped into it, as Evaluate does. Returns 1
  // when fitted; 0, leaving the model exactly as it was, for lists of
  // different lengths, fewer pairs than the model has terms, a screen size
  // with a zero side, a camera size with a side <= 0, a set of pairs the
  // solver finds rank-deficient, or failed allocation. Never throws.
  virtual int Fit(const std::vector<POINT>& screenPoints, const std::vector<POINT>& cameraPoints,
                  const SIZE& screenSize, const SIZE& cameraSize) = 0;
  // Maps a camera point, clamped into the fitted camera size, to screen pixels:
  // each coordinate is value + 0.5 truncated toward zero (saturated to int32),
  // not clamped to the screen. (0, 0) while the model was never fitted. Never
  // allocates; safe from several threads while no Fit runs.
  virtual POINT Evaluate(const POINT& cameraPoint) const = 0;
  virtual ~ICalibrate() = default;
};

// The model of degree N (1 to 5) with T = (N + 1)(N + 2) / 2 terms.
template <int N>
class Calibrator_LAPACK final : public ICalibrate {
  static_assert(N >= 1 && N <= 5, "degrees 1 to 5 only");

 public:
  static constexpr int kDegree = N;
  static constexpr int kTerms = (N + 1) * (N + 2) / 2;

  struct Exponents {
    int32_t x;  // of the normalised camera x
    int32_t y;  // of the normalised camera y
  };

  // Unfitted: exponents set in term order (total degree from N down to 0,
  // within one degree the y exponent rising from 0), no tables, coefficients 0.
  Calibrator_LAPACK();

  int Fit(const std::vector<POINT>& screenPoints, const std::vector<POINT>& cameraPoints,
          const SIZE& screenSize, const SIZE& cameraSize) override;
  POINT Evaluate(const POINT& cameraPoint) const override;

  bool IsFitted() const { return xPowers_ != nullptr; }
  // Coefficients in term order, as fractions of the screen width (X) and height (Y).
  const std::array<double, kTerms>& CoefX() const { return coefX_; }
  const std::array<double, kTerms>& CoefY() const { return coefY_; }
  const std::array<Exponents, kTerms>& TermExponents() const { return exponents_; }
  SIZE ScreenSize() const { return screenSize_; }
  SIZE CameraSize() const { return cameraSize_; }

 private:
  std::array<double, kTerms> coefX_{};
  std::array<double, kTerms> coefY_{};
  std::array<Exponents, kTerms> exponents_;
  SIZE screenSize_{0, 0};
  SIZE cameraSize_{0, 0};
  // Row i holds (i / camera width)^0..N; likewise yPowers_ with the height.
  std::unique_ptr<double[]> xPowers_;
  std::unique_ptr<double[]> yPowers_;
};

extern template class Calibrator_LAPACK<1>;
extern template class Calibrator_LAPACK<2>;
extern template class Calibrator_LAPACK<3>;
extern template class Calibrator_LAPACK<4>;
extern template class Calibrator_LAPACK<5>;

// The degree a set of pairs gets: 1 for 3 to 8 pairs, 2 for 9 to 15, 3 for 16
// to 24, 4 for 25 to 35, 5 for 36 or more; 0 (no model) for fewer than 3.
int CalibrationDegreeForPairs(size_t pairs);

// A new, unfitted model of the given degree; null for a degree outside 1..5
// or when memory is short. Never throws.
std::unique_ptr<ICalibrate> CreateCalibrator(int degree);
