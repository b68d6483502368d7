/*
 * Plays the camera's side of exposure calibration: a known request computes a new brightness or
 * contrast, clamps it and stores it in the model.
 */
#include "ExposureRequests.h"

#include <algorithm>

namespace lumeno::sim {
namespace {

constexpr int32_t kBrightnessMin = -64;
constexpr int32_t kBrightnessMax = 64;
constexpr int32_t kContrastMin = 0;
constexpr int32_t kContrastMax = 95;

int32_t BrightnessStep(const ExposureRequestModel& model, uint8_t argument) {
  // Adding 1 rounds the half up: with the default step of 1, argument 5 moves 3 units and argument
  // 0 still moves 1.
  return std::max(model.brightnessStep, (argument + 1) / 2);
}

int32_t ClampContrast(int32_t contrast) { return std::clamp(contrast, kContrastMin, kContrastMax); }

}  // namespace

int ApplyCameraRequest(ExposureRequestModel& model, int request, uint8_t argument) {
  CameraExposure& e = model.exposure;
  switch (request) {
    case kRequestBrighter:
      e.brightness = std::clamp(e.brightness + BrightnessStep(model, argument), kBrightnessMin,
                                kBrightnessMax);
      return 1;
    case kRequestDarker:
      e.brightness = std::clamp(e.brightness - BrightnessStep(model, argument), kBrightnessMin,
                                kBrightnessMax);
      return 1;
    case kRequestDefaultContrast:
      e.contrast = ClampContrast(model.defaultContrast);
      return 1;
    case kRequestContrast:
      // Adding 127 rounds to the nearest value: argument 128 gives 12287 / 255 = 48, where plain
      // division would give 47.
      e.contrast = ClampContrast((argument * kContrastMax + 127) / 255);
      return 1;
    default:
      return 0;
  }
}

}  // namespace lumeno::sim
