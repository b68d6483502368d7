// The process-wide calibration data set: the stored calibration and
// correction pairs, the sizes they were taken at, the deviation offsets and
// the fitted model that maps camera points to the screen.
//
// Changed only on the user-interface thread, and only while no spot is mapped
// through it (a calibration routes the samples elsewhere, or the capture has
// not started); the tracker thread then maps through it without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "AppSettings.h"
#include "Vistrel.h"
#include "platform/types.h"

class CalibrationSet {
 public:
  static constexpr int32_t kMaxDeviation = 20;  // screen pixels either way
  static constexpr size_t kInitialPairs = 25;   // the 5 x 5 manual grid

  // The one set of the process, in its initial state until something is
  // loaded into it.
  static CalibrationSet& Instance();

  // Initial state: 25 zero pairs, no correction, offsets 0, image and screen
  // size 0 x 0 (the screen size is set from the screen metrics at start-up).
  CalibrationSet();
  CalibrationSet(const CalibrationSet&) = delete;
  CalibrationSet& operator=(const CalibrationSet&) = delete;
  // Back to the initial state; the fitted model is left as it is.
  void Reset();

  // Resizes the calibration pairs to count; records kept keep their values,
  // new ones are zero.
  void ResetPairs(size_t count);
  // Fills record index; false (nothing changed) when index is past the end.
  bool SetPair(size_t index, POINT screenPoint, POINT cameraPoint16);
  void SetPairs(std::vector<CalibPointPair> pairs);

  // The correction pairs take part in the fit only while the flag is set.
  void SetCorrection(std::vector<CalibPointPair> pairs);
  void ClearCorrection();

  void SetScreenSize(int32_t width, int32_t height);
  // Camera image size in pixels; the model works in sixteenths of it.
  void SetImageSize(int32_t width, int32_t height);

  // Fits the model to the calibration pairs and, when valid, the correction
  // pairs, over the screen size and the image size x 16. True when the
  // library fitted a model; a refused fit keeps the model that was current.
  // Sizes whose sixteenths do not fit in 32 bits are refused.
  bool Fit();

  // Stores the offsets added after mapping, clamped to -20..20.
  void SetDeviation(int32_t dx, int32_t dy);

  // Maps a camera point (sixteenths of a pixel) to screen pixels. A point
  // outside the image (x < 0, x >= width x 16, likewise y) comes back
  // unchanged. Otherwise the model maps it, the offsets are added, and the
  // result is clamped to 0..width and 0..height of the screen (the limits
  // themselves included); clamped, when given, tells whether that changed it.
  // Allocates nothing.
  POINT MapToScreen(POINT cameraPoint16, bool* clamped = nullptr) const;

  const std::vector<CalibPointPair>& Pairs() const { return pairs_; }
  const std::vector<CalibPointPair>& CorrectionPairs() const { return correctionPairs_; }
  bool CorrectionValid() const { return correctionValid_; }
  SIZE ImageSize() const { return imageSize_; }
  SIZE ScreenSize() const { return screenSize_; }
  int32_t DeviationX() const { return dx_; }
  int32_t DeviationY() const { return dy_; }

 private:
  SIZE imageSize_{0, 0};
  SIZE screenSize_{0, 0};
  std::vector<CalibPointPair> pairs_;
  std::vector<CalibPointPair> correctionPairs_;
  bool correctionValid_ = false;
  int32_t dx_ = 0;
  int32_t dy_ = 0;
  // The library's front holds no data; mapping changes nothing of ours.
  mutable CalibrateAlog model_;
};
