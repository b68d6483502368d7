// A manual calibration without its window, for scripted runs: the crosses
// the operator holds the pen on, laid out as the calibration window lays
// them out, and the camera point of each cross taken from the tracker's spot
// samples by that window's rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace lumeno::sim {

// The crosses of a rows x columns grid on a width x height screen, row by
// row from the top left; the corner crosses lie 10 pixels inside the screen
// corners. Empty when rows or columns is below 2.
std::vector<POINT> CalibrationCrosses(int32_t width, int32_t height, int32_t rows, int32_t columns);

// Takes the camera point of each cross in turn: the twelfth of twelve
// samples in a row that stay within 20 camera pixels of the one before.
// Samples within 25 camera pixels of the previous cross's point are ignored
// (the pen has not left it yet); a larger step starts the run again.
class CalibrationSampleCollector {
 public:
  explicit CalibrationSampleCollector(size_t crosses);

  // One spot sample in sixteenths of a camera pixel. True when it completed
  // the current cross; samples after the last cross are ignored.
  bool Add(POINT camera16);

  size_t CurrentCross() const { return current_; }
  bool Complete() const { return current_ == cameraPoints_.size(); }
  // The camera point of each cross, zero for crosses not done yet.
  const std::vector<POINT>& CameraPoints() const { return cameraPoints_; }

 private:
  bool NearPreviousCross(POINT camera16) const;

  std::vector<POINT> cameraPoints_;
  size_t current_ = 0;
  int32_t runLength_ = 0;
  POINT last_{};
};

}  // namespace lumeno::sim
