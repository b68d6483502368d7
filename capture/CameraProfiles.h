// Camera profiles: a CameraProperties record of the settings reaching the
// camera, the two gain codes that switch it between its tuning and operating
// states, and the camera requests of the automatic calibrator.
//
// Every operation talks to the camera (nothing is cached) and does nothing,
// returning false, when controls.IsAvailable() is false. Profile switches run
// on the user-interface thread, the calibrator's requests on its frame thread;
// the camera driver serialises the control calls.
#pragma once

#include <cstdint>
#include <string>

#include "AppSettings.h"
#include "CameraControls.h"
#include "SettingsStore.h"

namespace lumeno::capture {

// Gain written for operation: after capture starts, normal usage, laser
// transmitter tuning and once automatic masking has found the screen.
inline constexpr int32_t kGainCodeOperating = 17578;  // 0x44AA
// Gain written for webcam tuning, screen detection of automatic masking,
// automatic calibration and the brightness test.
inline constexpr int32_t kGainCodeTuning = 13226;  // 0x33AA

// The member of record that holds property (0 ... 9, CameraProperty order).
int32_t& CameraPropertyValue(CameraProperties& record, int32_t property);
int32_t CameraPropertyValue(const CameraProperties& record, int32_t property);

// Writes every property 0 ... 9 whose range the camera reports, clamped to
// that range, in the modes the range reported; a property without a range is
// skipped. True when there is a camera, whatever the single writes did.
bool ApplyCameraProfile(ICameraControls& controls, const CameraProperties& record);

// Writes properties 0 ... 5, 7 and 8 unclamped in manual mode (ColorEnable
// and Gain untouched), trying all eight even after a refusal. True only when
// all eight writes succeed. Used once when the capture starts.
bool ApplyCameraPropertiesAtStart(ICameraControls& controls, const CameraProperties& record);

// Reads properties 0 ... 5, 7 and 8 into record; ColorEnable and Gain, and
// the member of any read that fails, stay as they were. True only when all
// eight reads succeed.
bool ReadCameraProperties(ICameraControls& controls, CameraProperties& record);

// Reads all ten properties, each into its own member; a member whose read
// fails stays as it was. True when there is a camera.
bool SnapshotCameraProperties(ICameraControls& controls, CameraProperties& record);

// The range and then the current value of property (brightness and contrast
// are the ones the program asks for). True when both reads succeed; on
// failure the outputs hold whatever was read before the failing call.
bool ReadPropertyWithRange(ICameraControls& controls, int32_t property, int32_t& value,
                           CameraControlRange& range);

// Writes kGainCodeOperating (operating) or kGainCodeTuning as the gain, in
// manual mode, unclamped. True when the write succeeds.
bool SetGainCode(ICameraControls& controls, bool operating);

// Writes value as the gain, clamped to the gain's range, in the modes the
// range reported. False when the range cannot be read or the write fails.
bool SetGainClamped(ICameraControls& controls, int32_t value);

// Reads section from the settings file (each missing key takes its member of
// defaults) and applies it with ApplyCameraProfile; returns what that returns.
bool ApplyProfileOfJob(ICameraControls& controls, const std::wstring& section,
                       const CameraProperties& defaults);
bool ApplyProfileOfJob(ICameraControls& controls, const CameraProfileSection& profile);

// The normal-usage profile of a touch type: the pen profile for
// kTouchTypePen, the finger profile for any other value.
const CameraProfileSection& NormalUsageProfileOf(int32_t touchType);

// The camera states of the main window's image modes.
enum class CameraJob {
  kNormalUsage,        // the touch type's normal-usage profile, operating gain
  kWebcamTuning,       // installation profile, tuning gain
  kLaserTuning,        // second installation profile, operating gain
  kAutoMaskingDetect,  // automatic masking profile, tuning gain until the screen is found
};

// Applies the job's profile from the settings file (touchType picks the
// normal-usage one), then writes its gain code. True when the profile was
// applied and the gain code accepted.
bool ApplyCameraJob(ICameraControls& controls, CameraJob job, int32_t touchType);

// The camera side of a capture start: the working record with
// ApplyCameraPropertiesAtStart, then the operating gain code, which is written
// even when the record was refused. True when both succeed.
bool StartCameraForCapture(ICameraControls& controls, const CameraProperties& working);

// Camera requests of the automatic calibrator.
enum CalibCameraRequest : int32_t {
  kCalibCameraTuneCurrent = 1,             // current properties with the tuning gain
  kCalibCameraAutoCalibrationProfile = 2,  // the automatic calibration profile
  kCalibCameraBrighter = 4,
  kCalibCameraDarker = 5,
  kCalibCameraContrastMax = 6,
  kCalibCameraContrastDefault = 7,
  kCalibCameraContrastValue = 8,
};

// Carries out one request of the automatic calibrator on the camera.
// Requests 4 and 5 move the brightness by argument / 2, or by the range's
// step when that is larger, stopping at the range's maximum or minimum;
// request 8 sets the contrast to argument. Returns 1 when the final apply
// succeeds, 0 when it fails or a read it needs fails (nothing is written
// then); 1 without touching the camera for a request it does not know.
int HandleCalibCameraRequest(ICameraControls& controls, int32_t request, uint8_t argument);

// The callback handed to the automatic calibrator: context is the
// ICameraControls of the running capture (null: no camera, so every known
// request returns 0); otherwise as HandleCalibCameraRequest.
int CameraParamsCallback(int32_t request, void* context, uint8_t argument);

}  // namespace lumeno::capture
