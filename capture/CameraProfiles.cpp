/*
 * Moves property records between stored profiles and the camera, and answers the calibration
 * requests. There are two ways to write a record: ApplyCameraProfile clamps to the camera's ranges
 * and ignores single refusals, while ApplyCameraPropertiesAtStart writes the operator properties
 * unclamped and reports a refusal. Jobs and calibration requests build a record from a profile or
 * a snapshot and use the first way. Gain is part of a record too, so a gain code has to be put
 * into the record beforehand or written after it.
 */
#include "CameraProfiles.h"

#include <algorithm>

namespace lumeno::capture {

namespace {

// Maps a property index to its record member, so the order must match CameraProperty; a swapped
// pair would send one property's value to another control.
constexpr int32_t CameraProperties::*kMembers[kCameraPropertyCount] = {
    &CameraProperties::brightness,
    &CameraProperties::contrast,
    &CameraProperties::hue,
    &CameraProperties::saturation,
    &CameraProperties::sharpness,
    &CameraProperties::gamma,
    &CameraProperties::colorEnable,
    &CameraProperties::whiteBalance,
    &CameraProperties::backlightCompensation,
    &CameraProperties::gain,
};

// The properties written at capture start and read for the parameter dialog:
// all but ColorEnable and Gain.
constexpr int32_t kOperatorProperties[] = {
    kCameraBrightness, kCameraContrast, kCameraHue,          kCameraSaturation,
    kCameraSharpness,  kCameraGamma,    kCameraWhiteBalance, kCameraBacklightCompensation,
};

// Defined for a reversed range too (a broken driver): the lower bound wins.
int32_t ClampToRange(int32_t value, const CameraControlRange& range) {
  // With min 10 and max 0, a value of 5 becomes 0 here and 10 on the next line.
  if (value > range.max) value = range.max;
  if (value < range.min) value = range.min;
  return value;
}

// One step of the brightness test, kept within the range. 64-bit so that
// ranges near the int32 limits cannot overflow.
int32_t StepBrightness(int32_t value, const CameraControlRange& range, uint8_t argument,
                       bool brighter) {
  // The step is half the argument, rounded down, but at least the camera's own step: argument 9
  // with a camera step of 1 gives 4, argument 0 gives 1.
  const int64_t step = std::max<int64_t>(range.step, argument / 2);
  if (brighter) {
    // With max 255 and step 10, 250 exceeds 245 and becomes 255, while 240 becomes 250.
    return value > int64_t{range.max} - step ? range.max : static_cast<int32_t>(value + step);
  }
  return value < int64_t{range.min} + step ? range.min : static_cast<int32_t>(value - step);
}

// Requests 4 and 5: nothing is written when the brightness cannot be read.
int ChangeBrightness(ICameraControls& controls, uint8_t argument, bool brighter) {
  int32_t value = 0;
  CameraControlRange range;
  if (!ReadPropertyWithRange(controls, kCameraBrightness, value, range)) return 0;
  CameraProperties record{};
  // ApplyCameraProfile writes the whole record, so the other properties are filled with their
  // current values first. The snapshot also rereads brightness and gain, so both must be set after
  // it.
  SnapshotCameraProperties(controls, record);
  record.brightness = StepBrightness(value, range, argument, brighter);
  record.gain = kGainCodeTuning;
  return ApplyCameraProfile(controls, record) ? 1 : 0;
}

int SetContrastToRangeMax(ICameraControls& controls) {
  CameraProperties record{};
  if (!SnapshotCameraProperties(controls, record)) return 0;
  int32_t value = 0;
  CameraControlRange range;
  // The fallback 255 is still clamped when the record is applied: if only the current value was
  // unreadable and the maximum is 100, 100 is written. Without a range the contrast is skipped.
  record.contrast =
      ReadPropertyWithRange(controls, kCameraContrast, value, range) ? range.max : 255;
  return ApplyCameraProfile(controls, record) ? 1 : 0;
}

int SetContrastToDefault(ICameraControls& controls) {
  CameraProperties record{};
  if (!SnapshotCameraProperties(controls, record)) return 0;
  int32_t value = 0;
  CameraControlRange range;
  // There is no fallback here: without a readable contrast and range the request returns 0 and
  // nothing is written.
  if (!ReadPropertyWithRange(controls, kCameraContrast, value, range)) return 0;
  record.contrast = range.defaultValue;
  return ApplyCameraProfile(controls, record) ? 1 : 0;
}

int SetContrastTo(ICameraControls& controls, uint8_t contrast) {
  CameraProperties record{};
  if (!SnapshotCameraProperties(controls, record)) return 0;
  // Clamped later by ApplyCameraProfile: 200 on a camera with a maximum of 95 writes 95.
  record.contrast = contrast;
  return ApplyCameraProfile(controls, record) ? 1 : 0;
}

// The record is taken by value, so the caller's copy keeps its gain.
int ApplyWithTuningGain(ICameraControls& controls, CameraProperties record) {
  record.gain = kGainCodeTuning;
  return ApplyCameraProfile(controls, record) ? 1 : 0;
}

}  // namespace

// The index is not checked; callers must stay within 0 ... 9.
int32_t& CameraPropertyValue(CameraProperties& record, int32_t property) {
  return record.*kMembers[property];
}

int32_t CameraPropertyValue(const CameraProperties& record, int32_t property) {
  return record.*kMembers[property];
}

bool ApplyCameraProfile(ICameraControls& controls, const CameraProperties& record) {
  if (!controls.IsAvailable()) return false;
  for (int32_t property = 0; property < kCameraPropertyCount; ++property) {
    CameraControlRange range;
    // A control the camera lacks is skipped and does not affect the result.
    if (!controls.QueryRange(property, range)) continue;
    // The result of the write is ignored, so true from this function means that a camera was
    // available, not that it took the values.
    controls.Set(property, ClampToRange(CameraPropertyValue(record, property), range), range.flags);
  }
  return true;
}

bool ApplyCameraPropertiesAtStart(ICameraControls& controls, const CameraProperties& record) {
  if (!controls.IsAvailable()) return false;
  bool all = true;
  for (const int32_t property : kOperatorProperties) {
    // &= does not short-circuit: the remaining properties are still written after one was refused,
    // and the result stays false.
    all &= controls.Set(property, CameraPropertyValue(record, property), kCameraControlManual);
  }
  return all;
}

bool ReadCameraProperties(ICameraControls& controls, CameraProperties& record) {
  if (!controls.IsAvailable()) return false;
  bool all = true;
  for (const int32_t property : kOperatorProperties) {
    // A failed read leaves the member as it was, so a record filled with defaults beforehand keeps
    // them for those properties.
    all &= controls.Get(property, CameraPropertyValue(record, property));
  }
  return all;
}

bool SnapshotCameraProperties(ICameraControls& controls, CameraProperties& record) {
  if (!controls.IsAvailable()) return false;
  for (int32_t property = 0; property < kCameraPropertyCount; ++property) {
    // Single failures are ignored, unlike in ReadCameraProperties, because this loop includes
    // ColorEnable, which the V4L2 backend can never read.
    controls.Get(property, CameraPropertyValue(record, property));
  }
  return true;
}

bool ReadPropertyWithRange(ICameraControls& controls, int32_t property, int32_t& value,
                           CameraControlRange& range) {
  if (!controls.IsAvailable()) return false;
  // The range is queried first, so on failure range may already be filled while value is
  // unchanged.
  return controls.QueryRange(property, range) && controls.Get(property, value);
}

bool SetGainCode(ICameraControls& controls, bool operating) {
  if (!controls.IsAvailable()) return false;
  // The code is sent as it is, without a range query; SetGainClamped is the variant that limits
  // its value.
  return controls.Set(kCameraGain, operating ? kGainCodeOperating : kGainCodeTuning,
                      kCameraControlManual);
}

bool SetGainClamped(ICameraControls& controls, int32_t value) {
  if (!controls.IsAvailable()) return false;
  CameraControlRange range;
  if (!controls.QueryRange(kCameraGain, range)) return false;
  return controls.Set(kCameraGain, ClampToRange(value, range), range.flags);
}

bool ApplyProfileOfJob(ICameraControls& controls, const std::wstring& section,
                       const CameraProperties& defaults) {
  // Tested before the profile is read, so without a camera the profile is not looked up.
  if (!controls.IsAvailable()) return false;
  return ApplyCameraProfile(controls, ReadCameraProfile(section, defaults));
}

bool ApplyProfileOfJob(ICameraControls& controls, const CameraProfileSection& profile) {
  return ApplyProfileOfJob(controls, profile.name, profile.defaults);
}

const CameraProfileSection& NormalUsageProfileOf(int32_t touchType) {
  // Any touch type other than the pen, unknown ones included, gets the finger profile.
  return touchType == kTouchTypePen ? kNormalUsagePenProfile : kNormalUsageFingerProfile;
}

bool ApplyCameraJob(ICameraControls& controls, CameraJob job, int32_t touchType) {
  // Normal usage is the starting point, and the switch changes only what differs. Laser tuning
  // swaps the profile but keeps the operating gain.
  const CameraProfileSection* profile = &NormalUsageProfileOf(touchType);
  bool operating = true;
  switch (job) {
    case CameraJob::kNormalUsage:
      break;
    case CameraJob::kWebcamTuning:
      profile = &kInstallationProfile;
      operating = false;
      break;
    case CameraJob::kLaserTuning:
      profile = &kInstallation1Profile;
      break;
    case CameraJob::kAutoMaskingDetect:
      profile = &kAutoMaskingProfile;
      operating = false;
      break;
  }
  if (!ApplyProfileOfJob(controls, *profile)) return false;
  // Has to follow the profile, whose own gain value would otherwise overwrite the code.
  return SetGainCode(controls, operating);
}

bool StartCameraForCapture(ICameraControls& controls, const CameraProperties& working) {
  const bool applied = ApplyCameraPropertiesAtStart(controls, working);
  // SetGainCode stands left of && so that the gain is written even when some property was refused.
  return SetGainCode(controls, true) && applied;
}

int HandleCalibCameraRequest(ICameraControls& controls, int32_t request, uint8_t argument) {
  switch (request) {
    case kCalibCameraTuneCurrent: {
      CameraProperties record{};
      // The result can be ignored: with no camera, applying the record fails as well and the
      // request returns 0.
      SnapshotCameraProperties(controls, record);
      return ApplyWithTuningGain(controls, record);
    }
    case kCalibCameraAutoCalibrationProfile:
      return ApplyWithTuningGain(controls, ReadCameraProfile(kAutoCalibrationProfile));
    case kCalibCameraBrighter:
      return ChangeBrightness(controls, argument, true);
    case kCalibCameraDarker:
      return ChangeBrightness(controls, argument, false);
    case kCalibCameraContrastMax:
      return SetContrastToRangeMax(controls);
    case kCalibCameraContrastDefault:
      return SetContrastToDefault(controls);
    case kCalibCameraContrastValue:
      return SetContrastTo(controls, argument);
    default:
      // An unknown request answers 1, the same as success, without touching the camera.
      return 1;
  }
}

int CameraParamsCallback(int32_t request, void* context, uint8_t argument) {
  if (context == nullptr) {
    // Gives the answers the handler would give with no camera available: 0 for known requests, 1
    // for others. A request added outside the tested range has to be listed here too.
    const bool known = request == kCalibCameraTuneCurrent ||
                       request == kCalibCameraAutoCalibrationProfile ||
                       (request >= kCalibCameraBrighter && request <= kCalibCameraContrastValue);
    return known ? 0 : 1;
  }
  // The context must have been stored as an ICameraControls pointer, since the cast from void*
  // makes no adjustment for a derived class.
  return HandleCalibCameraRequest(*static_cast<ICameraControls*>(context), request, argument);
}

}  // namespace lumeno::capture
