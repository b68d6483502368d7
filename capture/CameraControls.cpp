/*
 * Translates property indexes into V4L2 control ids and carries out range queries, reads and
 * writes as ioctls on the borrowed descriptor. QueryRange, Get and Set first look up the id and
 * return false for a negative descriptor or an id of 0, before any ioctl is issued. Failure is
 * told by the return value alone, and outputs are assigned only once the ioctl has succeeded.
 */
#include "CameraControls.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace lumeno::capture {

namespace {

// Retries an ioctl that a signal interrupted.
int Xioctl(int fd, unsigned long request, void* argument) {
  int result;
  // errno is tested only after a negative result, because a successful call may leave an old EINTR
  // in it.
  do {
    result = ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

bool WriteControl(int fd, uint32_t id, int32_t value) {
  v4l2_control control{};
  control.id = id;
  control.value = value;
  return Xioctl(fd, VIDIOC_S_CTRL, &control) == 0;
}

}  // namespace

uint32_t V4l2ControlIdOf(int32_t property) {
  // The position is the property index, so the order must follow CameraProperty; an entry left out
  // would shift those after it and leave a 0 at the end.
  static constexpr uint32_t kIds[kCameraPropertyCount] = {
      V4L2_CID_BRIGHTNESS,
      V4L2_CID_CONTRAST,
      V4L2_CID_HUE,
      V4L2_CID_SATURATION,
      V4L2_CID_SHARPNESS,
      V4L2_CID_GAMMA,
      0,  // ColorEnable
      V4L2_CID_WHITE_BALANCE_TEMPERATURE,
      V4L2_CID_BACKLIGHT_COMPENSATION,
      V4L2_CID_GAIN,
  };
  if (property < 0 || property >= kCameraPropertyCount) return 0;
  return kIds[property];
}

bool V4l2CameraControls::QueryRange(int32_t property, CameraControlRange& range) {
  const uint32_t id = V4l2ControlIdOf(property);
  if (fd_ < 0 || id == 0) return false;
  v4l2_queryctrl query{};
  query.id = id;
  if (Xioctl(fd_, VIDIOC_QUERYCTRL, &query) != 0) return false;
  // The query can succeed for a disabled control, so the flag needs its own test.
  if (query.flags & V4L2_CTRL_FLAG_DISABLED) return false;
  range.min = query.minimum;
  range.max = query.maximum;
  range.step = query.step;
  range.defaultValue = query.default_value;
  range.flags = kCameraControlManual;
  return true;
}

bool V4l2CameraControls::Get(int32_t property, int32_t& value) {
  const uint32_t id = V4l2ControlIdOf(property);
  if (fd_ < 0 || id == 0) return false;
  v4l2_control control{};
  control.id = id;
  if (Xioctl(fd_, VIDIOC_G_CTRL, &control) != 0) return false;
  value = control.value;
  return true;
}

bool V4l2CameraControls::Set(int32_t property, int32_t value, uint32_t flags) {
  const uint32_t id = V4l2ControlIdOf(property);
  if (fd_ < 0 || id == 0) return false;
  // A camera without automatic white balance fails this write; the
  // temperature write below is then the one that counts.
  if (property == kCameraWhiteBalance && (flags & kCameraControlManual)) {
    WriteControl(fd_, V4L2_CID_AUTO_WHITE_BALANCE, 0);
  }
  // The value goes to the driver unclamped; keeping it within the range is up to the caller.
  return WriteControl(fd_, id, value);
}

}  // namespace lumeno::capture
