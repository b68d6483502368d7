/*
 * Lays out the calibration crosses and picks one camera point per cross from a stream of spot
 * samples. The two parts share no state: the collector knows just the number of crosses and fills
 * its points in the order the samples come.
 */
#include "ManualCalibration.h"

#include <cstdlib>

namespace lumeno::sim {
namespace {

constexpr int32_t kCrossInset = 10;  // screen pixels
constexpr int32_t kRunSamples = 12;
constexpr int32_t kRunStep16 = 320;         // 20 camera pixels
constexpr int64_t kLeftCrossSq16 = 160000;  // (25 camera pixels in sixteenths)^2

}  // namespace

std::vector<POINT> CalibrationCrosses(int32_t width, int32_t height, int32_t rows,
                                      int32_t columns) {
  std::vector<POINT> crosses;
  if (rows < 2 || columns < 2) return crosses;
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < columns; ++j) {
      // Multiplying before dividing keeps the rounding from adding up: width 1024 with 3 columns
      // gives x = 10, 512 and 1014.
      crosses.push_back(POINT{j * (width - 2 * kCrossInset) / (columns - 1) + kCrossInset,
                              i * (height - 2 * kCrossInset) / (rows - 1) + kCrossInset});
    }
  }
  return crosses;
}

CalibrationSampleCollector::CalibrationSampleCollector(size_t crosses) : cameraPoints_(crosses) {}

bool CalibrationSampleCollector::NearPreviousCross(POINT camera16) const {
  if (current_ == 0) return false;
  const POINT previous = cameraPoints_[current_ - 1];
  // Widened to 64 bits before subtracting, so that neither the difference nor its square overflows
  // int32_t.
  const int64_t dx = static_cast<int64_t>(camera16.x) - previous.x;
  const int64_t dy = static_cast<int64_t>(camera16.y) - previous.y;
  return dx * dx + dy * dy < kLeftCrossSq16;
}

bool CalibrationSampleCollector::Add(POINT camera16) {
  if (Complete()) return false;
  if (runLength_ == 0) {
    runLength_ = 1;
    last_ = camera16;
  } else {
    if (NearPreviousCross(camera16)) return false;
    if (std::abs(camera16.x - last_.x) >= kRunStep16 ||
        std::abs(camera16.y - last_.y) >= kRunStep16) {
      // The sample that jumped is dropped; the next one starts the new run.
      runLength_ = 0;
      return false;
    }
    ++runLength_;
    last_ = camera16;
  }
  if (runLength_ < kRunSamples) return false;
  // Stores the twelfth sample itself, not an average. Advancing current_ makes it the point
  // NearPreviousCross compares with next.
  cameraPoints_[current_++] = last_;
  runLength_ = 0;
  return true;
}

}  // namespace lumeno::sim
