// A camera that answers automatic calibration's exposure requests, for tests
// whose camera-parameter callback drives the virtual camera's exposure.
#pragma once

#include <cstdint>

#include "VirtualCameraFrames.h"

namespace lumeno::sim {

// Request values the calibration sends to its camera-parameter callback.
inline constexpr int kRequestBrighter = 4;         // argument: |target - measured mean luma|
inline constexpr int kRequestDarker = 5;           // the same
inline constexpr int kRequestDefaultContrast = 7;  // argument unused
inline constexpr int kRequestContrast = 8;         // argument: contrast on a 0 ... 255 scale

struct ExposureRequestModel {
  CameraExposure exposure;
  int defaultContrast = kExposureContrastUnit;
  // Brightness units moved by a request of argument a: the larger of
  // brightnessStep and ceil(a / 2). Brightness adds to luma one for one
  // before the gain, so at gain 0 a step never passes the target; at the
  // highest gain (x3) it overshoots by at most half the difference, and the
  // loop still settles within a few levels.
  int brightnessStep = 1;
};

// Applies one request to model.exposure:
//   4: brightness += max(brightnessStep, ceil(argument / 2));  5: brightness -= the same
//   7: contrast = defaultContrast
//   8: contrast = round(argument * 95 / 255)  (170 gives 63)
// Results are clamped to brightness -64 ... 64 and contrast 0 ... 95.
// Returns 1 for those four requests (also when a limit stops the change),
// 0 for any other request, which leaves the model unchanged.
int ApplyCameraRequest(ExposureRequestModel& model, int request, uint8_t argument);

}  // namespace lumeno::sim
