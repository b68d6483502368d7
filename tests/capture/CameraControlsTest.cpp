/*
 * Checks the V4L2 camera controls without a camera: first the mapping from property numbers to
 * control ids, then the failures, once on a descriptor that has no controls and once with no
 * descriptor. The two differ: an open descriptor counts as available and lets ApplyCameraProfile
 * succeed, while -1 makes both report false.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include "CameraControls.h"
#include "CameraProfiles.h"

namespace lumeno::capture {
namespace {

TEST(V4l2CameraControls_ControlIds, mapEachMemberToItsV4l2Control) {
  struct Case {
    int32_t property;
    uint32_t id;
  };
  // An id of 0 means that there is no such control. kCameraColorEnable has none, and the numbers
  // just outside the range, -1 and kCameraPropertyCount, give 0 as well.
  const Case cases[] = {
      {kCameraBrightness, V4L2_CID_BRIGHTNESS},
      {kCameraContrast, V4L2_CID_CONTRAST},
      {kCameraHue, V4L2_CID_HUE},
      {kCameraSaturation, V4L2_CID_SATURATION},
      {kCameraSharpness, V4L2_CID_SHARPNESS},
      {kCameraGamma, V4L2_CID_GAMMA},
      {kCameraColorEnable, 0},
      {kCameraWhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE},
      {kCameraBacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION},
      {kCameraGain, V4L2_CID_GAIN},
      {-1, 0},
      {kCameraPropertyCount, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    EXPECT_EQ(V4l2ControlIdOf(c.property), c.id);
  }
}

// /dev/null answers every control ioctl with an error, as a device without
// controls would.
class V4l2CameraControls_NotADevice : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }
  int fd_ = -1;
};

TEST_F(V4l2CameraControls_NotADevice, everyControlCallFailsAndLeavesOutputs) {
  V4l2CameraControls controls(fd_);
  // Available says only that there is a descriptor, not that the device behind it answers.
  EXPECT_TRUE(controls.IsAvailable());
  for (int32_t p = 0; p < kCameraPropertyCount; ++p) {
    SCOPED_TRACE(p);
    // The values here and the 77 below are marks: finding them afterwards shows that a failed call
    // has written nothing, so a caller keeps what it had.
    CameraControlRange range{1, 2, 3, 4, 5};
    EXPECT_FALSE(controls.QueryRange(p, range));
    EXPECT_EQ(range.min, 1);
    EXPECT_EQ(range.max, 2);
    EXPECT_EQ(range.flags, 5u);
    int32_t value = 77;
    EXPECT_FALSE(controls.Get(p, value));
    EXPECT_EQ(value, 77);
    EXPECT_FALSE(controls.Set(p, 1, kCameraControlManual));
  }
}

TEST_F(V4l2CameraControls_NotADevice, profileOperationsReportTheFailures) {
  V4l2CameraControls controls(fd_);
  const CameraProperties record{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  CameraProperties read = record;
  // The camera is there but has no controls: applying skips everything.
  EXPECT_TRUE(ApplyCameraProfile(controls, record));
  // Stricter than ApplyCameraProfile: the same lack of controls is a failure here.
  EXPECT_FALSE(ApplyCameraPropertiesAtStart(controls, record));
  EXPECT_FALSE(ReadCameraProperties(controls, read));
  // The snapshot succeeds where the read above fails, and properties that cannot be read keep
  // their old values, so read still equals record.
  EXPECT_TRUE(SnapshotCameraProperties(controls, read));
  EXPECT_EQ(read, record);
  EXPECT_FALSE(SetGainCode(controls, true));
  EXPECT_FALSE(SetGainClamped(controls, 10));
  EXPECT_EQ(CameraParamsCallback(kCalibCameraBrighter, &controls, 40), 0);
  EXPECT_EQ(CameraParamsCallback(kCalibCameraContrastDefault, &controls, 0), 0);
}

TEST(V4l2CameraControls_NoDescriptor, isUnavailableAndFails) {
  V4l2CameraControls controls(-1);
  EXPECT_FALSE(controls.IsAvailable());
  CameraControlRange range;
  int32_t value = 0;
  EXPECT_FALSE(controls.QueryRange(kCameraBrightness, range));
  EXPECT_FALSE(controls.Get(kCameraBrightness, value));
  EXPECT_FALSE(controls.Set(kCameraBrightness, 1, kCameraControlManual));
  // Without a descriptor there is no camera to skip controls on, so this fails where /dev/null
  // succeeded.
  EXPECT_FALSE(ApplyCameraProfile(controls, CameraProperties{}));
}

}  // namespace
}  // namespace lumeno::capture
