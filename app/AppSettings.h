// The records of the settings store: calibration pairs, camera properties and
// the main window's working copy of the operator settings.
#pragma once

#include <cstdint>
#include <string>

// One calibration pair: screen pixels and camera sixteenths of a pixel; the
// layout of the stored "CalibrateData" and "ManualCorrectData" records
// (little-endian, no padding).
struct CalibPointPair {
  int32_t screenX;
  int32_t screenY;
  int32_t cameraX16;
  int32_t cameraY16;

  bool operator==(const CalibPointPair&) const = default;
};
static_assert(sizeof(CalibPointPair) == 16);

// The ten camera properties of one profile, in their stored order.
struct CameraProperties {
  int32_t brightness;
  int32_t contrast;
  int32_t hue;
  int32_t saturation;
  int32_t sharpness;
  int32_t gamma;
  int32_t colorEnable;
  int32_t whiteBalance;
  int32_t backlightCompensation;
  int32_t gain;

  bool operator==(const CameraProperties&) const = default;
};
static_assert(sizeof(CameraProperties) == 40);

// Touch types as the settings and the tracker count them.
constexpr int32_t kTouchTypePen = 0;
constexpr int32_t kTouchTypeFinger = 1;

// The main window's working copy of the operator settings, filled by
// LoadSettings and written back by SaveSettings. Every member starts at zero.
struct AppSettings {
  std::wstring favoriteDevicePath;
  std::wstring favoriteVideoFormat;
  uint8_t yThreshold = 0;
  CameraProperties camera{};  // applied when the capture starts
  int32_t clutterInflationRadius = 0;
  int32_t firstGuideLineRow = 0;
  int32_t firstGuideLineVisible = 0;
  int32_t secondGuideLineRow = 0;
  int32_t secondGuideLineVisible = 0;
  int32_t xDeviation = 0;  // screen pixels as stored; applied clamped to -20..20
  int32_t yDeviation = 0;
  int32_t spotProportion = 0;
  int32_t eraserMultiples = 0;
  int32_t fixedBlobTime = 0;
  int32_t touchType = 0;  // kTouchTypeFinger or kTouchTypePen
  int32_t expectedBrightness = 0;
  int32_t autoMaskThreshold = 0;
  int32_t yThresholdCopy = 0;  // the second copy of the Y threshold
  int32_t recordVideo = 0;

  bool operator==(const AppSettings&) const = default;
};
