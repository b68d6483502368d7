// The camera's picture controls, addressed by the member index of a
// CameraProperties record (0 brightness ... 9 gain), and their V4L2 backend.
#pragma once

#include <cstdint>

namespace lumeno::capture {

// Member indexes of CameraProperties, in their stored order.
enum CameraProperty : int32_t {
  kCameraBrightness = 0,
  kCameraContrast = 1,
  kCameraHue = 2,
  kCameraSaturation = 3,
  kCameraSharpness = 4,
  kCameraGamma = 5,
  kCameraColorEnable = 6,
  kCameraWhiteBalance = 7,
  kCameraBacklightCompensation = 8,
  kCameraGain = 9,
};
inline constexpr int32_t kCameraPropertyCount = 10;

// Control modes. kCameraControlManual asks for the written value to take
// effect, switching off an automatic mode that would override it.
// kCameraControlAuto is reported by no backend here: the program never hands
// a control to the camera's own regulation.
inline constexpr uint32_t kCameraControlAuto = 1;
inline constexpr uint32_t kCameraControlManual = 2;

// What the camera accepts for one control. flags: the modes the control can
// be set in (kCameraControl*).
struct CameraControlRange {
  int32_t min = 0;
  int32_t max = 0;
  int32_t step = 0;
  int32_t defaultValue = 0;
  uint32_t flags = 0;
};

// The camera's controls. Every call talks to the camera; nothing is cached.
// A property index outside 0 ... 9 fails like a control the camera lacks.
class ICameraControls {
 public:
  virtual ~ICameraControls() = default;

  // True when there is a camera to talk to; false makes every other call fail.
  virtual bool IsAvailable() const = 0;
  // The control's range, step, default and modes; false when the camera has
  // no such control.
  virtual bool QueryRange(int32_t property, CameraControlRange& range) = 0;
  // The control's current value; value is untouched on failure.
  virtual bool Get(int32_t property, int32_t& value) = 0;
  // Writes value in the modes of flags; false when the camera refuses it.
  virtual bool Set(int32_t property, int32_t value, uint32_t flags) = 0;
};

// The controls of a V4L2 capture device through VIDIOC_QUERYCTRL,
// VIDIOC_G_CTRL and VIDIOC_S_CTRL on a borrowed file descriptor of
// /dev/videoN (the caller keeps it open for this object's life and closes
// it). ColorEnable has no V4L2 control: all three calls fail for it. Every
// control reports kCameraControlManual; setting WhiteBalance in that mode
// writes V4L2_CID_AUTO_WHITE_BALANCE = 0 first, since the driver refuses the
// temperature while automatic white balance is on. A control the driver
// marks disabled has no range.
class V4l2CameraControls final : public ICameraControls {
 public:
  // fd < 0: no camera.
  explicit V4l2CameraControls(int fd) : fd_(fd) {}

  bool IsAvailable() const override { return fd_ >= 0; }
  bool QueryRange(int32_t property, CameraControlRange& range) override;
  bool Get(int32_t property, int32_t& value) override;
  bool Set(int32_t property, int32_t value, uint32_t flags) override;

 private:
  int fd_;
};

// The V4L2 control id of a property, or 0 when V4L2 has none (ColorEnable,
// indexes outside 0 ... 9).
uint32_t V4l2ControlIdOf(int32_t property);

}  // namespace lumeno::capture
