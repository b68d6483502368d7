/*
 * Checks how camera picture settings are read from, adjusted and written to a camera through a
 * control interface, with a counting fake in the camera's place. Two write paths differ: applying
 * a profile asks each property for its range, clamps the value and ignores refusals, while the
 * write at start sends eight values as they are and fails on a refusal. Calibrator requests build
 * on the first path by changing a record of the camera's current values and applying it again.
 * Jobs load a profile from a settings section, apply it, and then send a raw gain code as the last
 * write.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "CameraProfiles.h"
#include "SettingsFileTest.h"

namespace lumeno::capture {
namespace {

// A camera with UVC-like controls standing in for a real one: every call is
// counted, every write recorded (refused ones too) and, when accepted, stored
// as sent, so a test sees exactly what reached the camera.
class FakeCamera final : public ICameraControls {
 public:
  struct Control {
    bool present = true;
    CameraControlRange range;
    int32_t value = 0;
    bool failsGet = false;
    bool refusesSet = false;
  };
  struct Write {
    int32_t property;
    int32_t value;
    uint32_t flags;
    bool operator==(const Write&) const = default;
  };

  // Range members are minimum, maximum, step, default and flags, followed by the current value.
  // White balance alone reports both automatic and manual mode, which lets a test see whether
  // flags are taken from the range. ColorEnable is absent, so each test also covers a property the
  // camera does not have.
  FakeCamera() {
    // clang-format off
    controls[kCameraBrightness]            = {true, {-64, 64, 1, 0, kCameraControlManual}, 10};
    controls[kCameraContrast]              = {true, {0, 95, 1, 32, kCameraControlManual}, 40};
    controls[kCameraHue]                   = {true, {-40, 40, 1, 0, kCameraControlManual}, -5};
    controls[kCameraSaturation]            = {true, {0, 128, 1, 64, kCameraControlManual}, 60};
    controls[kCameraSharpness]             = {true, {0, 7, 1, 3, kCameraControlManual}, 2};
    controls[kCameraGamma]                 = {true, {72, 500, 1, 100, kCameraControlManual}, 110};
    controls[kCameraColorEnable].present   = false;
    controls[kCameraWhiteBalance]          = {true, {2800, 6500, 10, 4600, kCameraControlAuto | kCameraControlManual}, 4000};
    controls[kCameraBacklightCompensation] = {true, {0, 2, 1, 1, kCameraControlManual}, 1};
    controls[kCameraGain]                  = {true, {0, 100, 1, 0, kCameraControlManual}, 30};
    // clang-format on
  }

  bool IsAvailable() const override { return available; }
  bool QueryRange(int32_t property, CameraControlRange& range) override {
    // Counted before any check, so a call that fails still shows up. The test without a camera
    // relies on this to prove that no call was made.
    ++calls;
    if (!Has(property)) return false;
    range = controls[property].range;
    return true;
  }
  bool Get(int32_t property, int32_t& value) override {
    ++calls;
    // On failure the caller's value stays untouched, which lets tests recognise a failed read by
    // the start value left in the record.
    if (!Has(property) || controls[property].failsGet) return false;
    value = controls[property].value;
    return true;
  }
  bool Set(int32_t property, int32_t value, uint32_t flags) override {
    ++calls;
    // Recorded before the refusal check and without a look at the range, so out-of-range values
    // appear exactly as sent.
    writes.push_back({property, value, flags});
    if (!Has(property) || controls[property].refusesSet) return false;
    controls[property].value = value;
    return true;
  }

  // The values written to property, in order.
  std::vector<int32_t> WritesOf(int32_t property) const {
    std::vector<int32_t> values;
    for (const Write& w : writes) {
      if (w.property == property) values.push_back(w.value);
    }
    return values;
  }

  // Indexed by property number, in the same order as the members of CameraProperties.
  std::array<Control, kCameraPropertyCount> controls;
  bool available = true;
  int calls = 0;
  std::vector<Write> writes;

 private:
  // The bounds check comes before the index, so an invalid property number is reported as missing
  // and does not read outside the array.
  bool Has(int32_t property) const {
    return available && property >= 0 && property < kCameraPropertyCount &&
           controls[property].present;
  }
};

// A record that differs from the fake's current values in every member.
constexpr CameraProperties kDistinct{11, 22, 33, 44, 5, 66, 1, 5000, 2, 77};

TEST(CameraProfiles_Apply, clampsEachValueToTheCameraRange) {
  struct Case {
    const char* name;
    int32_t min, max;
    int32_t value;
    int32_t written;
  };
  // Both limits belong to the range: 255 passes unchanged and 300 becomes 255. The signed rows
  // show that negative values survive when the minimum allows them, so -10 stays -10 while -100
  // becomes -64.
  const Case cases[] = {
      {"above an 8-bit range", 0, 255, 300, 255},
      {"at the maximum", 0, 255, 255, 255},
      {"below zero on an unsigned range", 0, 255, -5, 0},
      {"inside a signed range", -64, 64, -10, -10},
      {"below a signed range", -64, 64, -100, -64},
      {"above a signed range", -64, 64, 65, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera camera;
    camera.controls[kCameraBrightness].range.min = c.min;
    camera.controls[kCameraBrightness].range.max = c.max;
    CameraProperties record = kDistinct;
    record.brightness = c.value;
    EXPECT_TRUE(ApplyCameraProfile(camera, record));
    EXPECT_EQ(camera.WritesOf(kCameraBrightness), std::vector<int32_t>{c.written});
  }
}

TEST(CameraProfiles_Apply, writesEveryRangedPropertyInOrderWithItsReportedModes) {
  FakeCamera camera;
  // The finger profile's defaults on a UVC-like camera: contrast, gamma and
  // gain lie outside its ranges; ColorEnable has no control.
  EXPECT_TRUE(ApplyCameraProfile(camera, kNormalUsageFingerProfile.defaults));
  const uint32_t m = kCameraControlManual;
  // The mode flags of each write come from the property's own range. White balance is therefore
  // written with both modes and the others with manual only. ColorEnable has no range and is left
  // out, which makes nine writes for ten properties.
  const std::vector<FakeCamera::Write> expected = {
      {kCameraBrightness, 1, m},
      {kCameraContrast, 95, m},
      {kCameraHue, 0, m},
      {kCameraSaturation, 0, m},
      {kCameraSharpness, 1, m},
      {kCameraGamma, 72, m},
      {kCameraWhiteBalance, 5000, kCameraControlAuto | kCameraControlManual},
      {kCameraBacklightCompensation, 2, m},
      {kCameraGain, 100, m},
  };
  EXPECT_EQ(camera.writes, expected);
}

TEST(CameraProfiles_Apply, skipsPropertiesWithoutRangeAndIgnoresRefusals) {
  FakeCamera camera;
  camera.controls[kCameraHue].present = false;
  camera.controls[kCameraContrast].refusesSet = true;
  EXPECT_TRUE(ApplyCameraProfile(camera, kDistinct));
  EXPECT_TRUE(camera.WritesOf(kCameraHue).empty());
  EXPECT_TRUE(camera.WritesOf(kCameraColorEnable).empty());
  EXPECT_EQ(camera.WritesOf(kCameraContrast), std::vector<int32_t>{22});
  EXPECT_EQ(camera.WritesOf(kCameraGain), std::vector<int32_t>{77});
  // Ten properties less ColorEnable and Hue leave eight. The refused contrast counts among them,
  // because refusal ends neither the sequence nor the success of the call.
  EXPECT_EQ(camera.writes.size(), 8u);
}

TEST(CameraProfiles_AtStart, writesEightPropertiesUnclampedInManualMode) {
  FakeCamera camera;
  // 300, -1, 40 and 9000 lie outside the fake's ranges and must arrive unchanged. White balance
  // goes out as manual only, although its range offers automatic too. ColorEnable and Gain are not
  // part of this write, so the 1 and the 77 go nowhere.
  const CameraProperties record{300, -1, 33, 44, 5, 40, 1, 9000, 2, 77};
  EXPECT_TRUE(ApplyCameraPropertiesAtStart(camera, record));
  const uint32_t m = kCameraControlManual;
  const std::vector<FakeCamera::Write> expected = {
      {kCameraBrightness, 300, m},
      {kCameraContrast, -1, m},
      {kCameraHue, 33, m},
      {kCameraSaturation, 44, m},
      {kCameraSharpness, 5, m},
      {kCameraGamma, 40, m},
      {kCameraWhiteBalance, 9000, m},
      {kCameraBacklightCompensation, 2, m},
  };
  EXPECT_EQ(camera.writes, expected);
}

TEST(CameraProfiles_AtStart, failsWhenAnyWriteIsRefusedButTriesAllEight) {
  const int32_t refusing[] = {kCameraBrightness, kCameraGamma, kCameraWhiteBalance,
                              kCameraBacklightCompensation};
  for (const int32_t property : refusing) {
    SCOPED_TRACE(property);
    FakeCamera camera;
    camera.controls[property].refusesSet = true;
    EXPECT_FALSE(ApplyCameraPropertiesAtStart(camera, kDistinct));
    EXPECT_EQ(camera.writes.size(), 8u);
    // Backlight compensation is the last of the eight. Its new value 2 proves that writing went on
    // after an earlier refusal; when it is itself the refused one, the fake keeps its 1.
    EXPECT_EQ(camera.controls[kCameraBacklightCompensation].value,
              property == kCameraBacklightCompensation ? 1 : 2);
  }
}

TEST(CameraProfiles_Read, readsEightPropertiesAndLeavesColorEnableAndGain) {
  FakeCamera camera;
  // -1 matches none of the fake's values, so a member that still holds it was not filled in. That
  // is expected for ColorEnable and for Gain, although the fake has a readable gain of 30.
  CameraProperties record{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_TRUE(ReadCameraProperties(camera, record));
  EXPECT_EQ(record, (CameraProperties{10, 40, -5, 60, 2, 110, -1, 4000, 1, -1}));
  EXPECT_TRUE(camera.writes.empty());
}

TEST(CameraProfiles_Read, failsWhenAnyOfTheEightReadsFails) {
  const int32_t failing[] = {kCameraBrightness, kCameraSharpness, kCameraWhiteBalance};
  for (const int32_t property : failing) {
    SCOPED_TRACE(property);
    FakeCamera camera;
    camera.controls[property].failsGet = true;
    CameraProperties record{};
    EXPECT_FALSE(ReadCameraProperties(camera, record));
    // The record began at zero and a failed read leaves its member alone. After a false result the
    // record is thus a mix of fresh and old values and should not be used as a whole.
    EXPECT_EQ(CameraPropertyValue(record, property), 0);
    EXPECT_EQ(record.backlightCompensation, 1);  // reads after the failure still happen
  }
}

TEST(CameraProfiles_Snapshot, putsEachPropertyIntoItsOwnMember) {
  FakeCamera camera;
  // Unlike the eight-property read, the snapshot includes the gain. It also succeeds with
  // ColorEnable missing, so a true result does not mean that each member was filled.
  camera.controls[kCameraGain].value = 99;
  CameraProperties record{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_TRUE(SnapshotCameraProperties(camera, record));
  // ColorEnable has no control and keeps what it held.
  EXPECT_EQ(record, (CameraProperties{10, 40, -5, 60, 2, 110, -1, 4000, 1, 99}));
  for (int32_t p = 0; p < kCameraPropertyCount; ++p) {
    SCOPED_TRACE(p);
    // Repeats the check through the property number, so a lookup that mixed up two members would
    // show here.
    if (camera.controls[p].present) {
      EXPECT_EQ(CameraPropertyValue(record, p), camera.controls[p].value);
    }
  }
}

// A current value alone is not enough: a property without a range fails as a whole, and so does
// one whose range is known but whose value cannot be read.
TEST(CameraProfiles_ReadWithRange, needsBothTheRangeAndTheValue) {
  struct Case {
    const char* name;
    bool present, failsGet;
    bool ok;
  };
  const Case cases[] = {
      {"both succeed", true, false, true},
      {"no range", false, false, false},
      {"no value", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera camera;
    camera.controls[kCameraContrast].present = c.present;
    camera.controls[kCameraContrast].failsGet = c.failsGet;
    int32_t value = -1;
    CameraControlRange range;
    EXPECT_EQ(ReadPropertyWithRange(camera, kCameraContrast, value, range), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, 40);
      EXPECT_EQ(range.min, 0);
      EXPECT_EQ(range.max, 95);
      EXPECT_EQ(range.step, 1);
      EXPECT_EQ(range.defaultValue, 32);
    }
  }
}

TEST(CameraProfiles_Gain, codesAreWrittenUnclampedInManualMode) {
  struct Case {
    bool operating;
    bool refuses;
    int32_t code;
  };
  // The operating code 17578 and the tuning code 13226 are far above the fake's gain maximum of
  // 100, so a clamp on the way would turn both into 100. These codes must therefore bypass the
  // profile path. A refusal is returned to the caller after a single attempt.
  const Case cases[] = {{true, false, 17578}, {false, false, 13226}, {true, true, 17578}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operating);
    SCOPED_TRACE(c.refuses);
    FakeCamera camera;
    camera.controls[kCameraGain].refusesSet = c.refuses;
    EXPECT_EQ(SetGainCode(camera, c.operating), !c.refuses);
    const std::vector<FakeCamera::Write> expected = {{kCameraGain, c.code, kCameraControlManual}};
    EXPECT_EQ(camera.writes, expected);
  }
  EXPECT_EQ(kGainCodeOperating, 0x44AA);
  EXPECT_EQ(kGainCodeTuning, 0x33AA);
}

TEST(CameraProfiles_Gain, clampedWriteKeepsToTheGainRange) {
  struct Case {
    int32_t value;
    int32_t written;
  };
  const Case cases[] = {{17578, 100}, {-3, 0}, {50, 50}, {100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FakeCamera camera;
    // Both modes are reported here, unlike the fake's usual manual only, to show that the clamped
    // write takes its flags from the range, whereas the raw code is sent as manual.
    camera.controls[kCameraGain].range.flags = kCameraControlAuto | kCameraControlManual;
    EXPECT_TRUE(SetGainClamped(camera, c.value));
    const std::vector<FakeCamera::Write> expected = {
        {kCameraGain, c.written, kCameraControlAuto | kCameraControlManual}};
    EXPECT_EQ(camera.writes, expected);
  }
  FakeCamera noGain;
  // Without a range there is nothing to clamp to, so the call fails before writing. The refusing
  // camera below fails after its range was found, at the write itself.
  noGain.controls[kCameraGain].present = false;
  EXPECT_FALSE(SetGainClamped(noGain, 50));
  EXPECT_TRUE(noGain.writes.empty());
  FakeCamera refusing;
  refusing.controls[kCameraGain].refusesSet = true;
  EXPECT_FALSE(SetGainClamped(refusing, 50));
}

TEST(CameraProfiles_NoCamera, everyOperationFailsWithoutTouchingIt) {
  FakeCamera camera;
  camera.available = false;
  CameraProperties record = kDistinct;
  int32_t value = 0;
  CameraControlRange range;
  EXPECT_FALSE(ApplyCameraProfile(camera, record));
  EXPECT_FALSE(ApplyCameraPropertiesAtStart(camera, record));
  EXPECT_FALSE(ReadCameraProperties(camera, record));
  EXPECT_FALSE(SnapshotCameraProperties(camera, record));
  EXPECT_FALSE(ReadPropertyWithRange(camera, kCameraBrightness, value, range));
  EXPECT_FALSE(SetGainCode(camera, true));
  EXPECT_FALSE(SetGainClamped(camera, 5));
  EXPECT_FALSE(ApplyProfileOfJob(camera, kInstallationProfile));
  // These are the requests that need a camera. Each must answer 0 here, since reporting success
  // would let calibration go on with unchanged settings.
  for (const int32_t request : {1, 2, 4, 5, 6, 7, 8}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(HandleCalibCameraRequest(camera, request, 40), 0);
  }
  // Availability has to be checked before the first range query, because even a failed query would
  // raise this count.
  EXPECT_EQ(camera.calls, 0);
  EXPECT_EQ(record, kDistinct);
}

// A camera whose gain takes the raw codes, so the tuning gain is visible.
FakeCamera CameraWithWideGain() {
  // With the usual maximum of 100, applying a profile would cut the tuning code 13226 to 100, and
  // it could not be told from any other large gain.
  FakeCamera camera;
  camera.controls[kCameraGain].range = {0, 65535, 1, 0, kCameraControlManual};
  return camera;
}

TEST(CameraProfiles_Calibrator, brightnessStepsStayInsideTheRange) {
  struct Case {
    const char* name;
    int32_t request;
    uint8_t argument;
    int32_t min, max, step;
    int32_t current;
    int32_t written;
  };
  // The step is the larger of half the argument, rounded down, and the range's stepping delta: 40
  // gives 20, so 100 becomes 120; 4 gives 2, but a delta of 5 wins and 100 becomes 105. The
  // argument counts as 0 to 255, so 255 gives 127 and 128 becomes 255. The result stops at the
  // range limits: on the signed range -50 less 20 would be -70 and becomes -64.
  const Case cases[] = {
      {"brighter by half the argument", 4, 40, 0, 255, 1, 100, 120},
      {"brighter stops at the maximum", 4, 40, 0, 255, 1, 240, 255},
      {"brighter exactly to the maximum", 4, 40, 0, 255, 1, 235, 255},
      {"brighter by the stepping delta when larger", 4, 4, 0, 255, 5, 100, 105},
      {"brighter with the whole byte", 4, 255, 0, 255, 1, 128, 255},
      {"brighter on a signed range", 4, 3, -64, 64, 1, 63, 64},
      {"darker: 3 / 2 is one step", 5, 3, 0, 255, 1, 100, 99},
      {"darker from zero stays at the minimum", 5, 3, 0, 255, 1, 0, 0},
      {"darker below the step goes to the minimum", 5, 40, 0, 255, 1, 15, 0},
      {"darker by the stepping delta when larger", 5, 0, 0, 255, 4, 100, 96},
      {"darker from zero on a signed range", 5, 40, -64, 64, 1, 0, -20},
      {"darker by one on a signed range", 5, 3, -64, 64, 1, -10, -11},
      {"darker near the signed minimum", 5, 40, -64, 64, 1, -50, -64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera camera = CameraWithWideGain();
    camera.controls[kCameraBrightness].range = {c.min, c.max, c.step, 0, kCameraControlManual};
    camera.controls[kCameraBrightness].value = c.current;
    EXPECT_EQ(CameraParamsCallback(c.request, &camera, c.argument), 1);
    EXPECT_EQ(camera.WritesOf(kCameraBrightness), std::vector<int32_t>{c.written});
    // One gain write means the tuning code replaced the gain in the record before it was applied;
    // the camera's earlier gain is not written first.
    EXPECT_EQ(camera.WritesOf(kCameraGain), std::vector<int32_t>{kGainCodeTuning});
    // The rest of the record is what the camera held.
    EXPECT_EQ(camera.WritesOf(kCameraContrast), std::vector<int32_t>{40});
    EXPECT_EQ(camera.WritesOf(kCameraWhiteBalance), std::vector<int32_t>{4000});
  }
}

TEST(CameraProfiles_Calibrator, brightnessStepWithoutReadableBrightnessWritesNothing) {
  struct Case {
    const char* name;
    bool present, failsGet;
  };
  // The step needs both the range and the current brightness. If either is missing the request
  // answers 0 and writes nothing at all, not even the tuning gain, so the camera stays as it was.
  const Case cases[] = {{"no range", false, false}, {"no value", true, true}};
  for (const Case& c : cases) {
    for (const int32_t request : {4, 5}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(request);
      FakeCamera camera;
      camera.controls[kCameraBrightness].present = c.present;
      camera.controls[kCameraBrightness].failsGet = c.failsGet;
      EXPECT_EQ(CameraParamsCallback(request, &camera, 40), 0);
      EXPECT_TRUE(camera.writes.empty());
    }
  }
}

TEST(CameraProfiles_Calibrator, tuneCurrentReappliesTheCameraWithTuningGain) {
  FakeCamera camera = CameraWithWideGain();
  EXPECT_EQ(CameraParamsCallback(kCalibCameraTuneCurrent, &camera, 0), 1);
  const uint32_t m = kCameraControlManual;
  // The values are the fake's own current ones, written back through the profile path with its
  // reported modes. Only the gain changes, from 30 to the tuning code.
  const std::vector<FakeCamera::Write> expected = {
      {kCameraBrightness, 10, m},
      {kCameraContrast, 40, m},
      {kCameraHue, -5, m},
      {kCameraSaturation, 60, m},
      {kCameraSharpness, 2, m},
      {kCameraGamma, 110, m},
      {kCameraWhiteBalance, 4000, kCameraControlAuto | m},
      {kCameraBacklightCompensation, 1, m},
      {kCameraGain, kGainCodeTuning, m},
  };
  EXPECT_EQ(camera.writes, expected);
}

TEST(CameraProfiles_Calibrator, contrastRequestsSetOnlyTheContrast) {
  struct Case {
    const char* name;
    int32_t request;
    uint8_t argument;
    bool contrastFailsGet;
    int result;
    std::vector<int32_t> contrast;
  };
  // Request 6 uses the range maximum and falls back to 255 when contrast cannot be read, which the
  // profile path then cuts to 95. Request 7 has no such fallback: without a readable contrast it
  // answers 0 and writes nothing. Request 8 takes the argument directly, so 50 stays 50 and 200
  // becomes 95.
  const Case cases[] = {
      {"to the range maximum", 6, 0, false, 1, {95}},
      {"to 255 when unreadable, clamped on apply", 6, 0, true, 1, {95}},
      {"to the range default", 7, 0, false, 1, {32}},
      {"default needs a readable contrast", 7, 0, true, 0, {}},
      {"to the argument", 8, 50, false, 1, {50}},
      {"to the argument, clamped on apply", 8, 200, false, 1, {95}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera camera = CameraWithWideGain();
    camera.controls[kCameraContrast].failsGet = c.contrastFailsGet;
    EXPECT_EQ(CameraParamsCallback(c.request, &camera, c.argument), c.result);
    EXPECT_EQ(camera.WritesOf(kCameraContrast), c.contrast);
    if (c.result == 1) {
      // Gain stays as read from the camera.
      EXPECT_EQ(camera.WritesOf(kCameraGain), std::vector<int32_t>{30});
      EXPECT_EQ(camera.WritesOf(kCameraBrightness), std::vector<int32_t>{10});
    } else {
      EXPECT_TRUE(camera.writes.empty());
    }
  }
}

TEST(CameraProfiles_Calibrator, unknownRequestsSucceedWithoutTouchingTheCamera) {
  // Numbers outside the handled set count as success and are settled before the camera is looked
  // at, so even a null camera gives 1.
  for (const int32_t request : {0, 3, 9, -1, 255}) {
    SCOPED_TRACE(request);
    FakeCamera camera;
    EXPECT_EQ(CameraParamsCallback(request, &camera, 40), 1);
    EXPECT_EQ(camera.calls, 0);
    EXPECT_EQ(CameraParamsCallback(request, nullptr, 40), 1);
  }
  // For the handled requests a null camera is a failure, reported as 0 without being dereferenced.
  for (const int32_t request : {1, 2, 4, 5, 6, 7, 8}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(CameraParamsCallback(request, nullptr, 40), 0);
  }
}

TEST(CameraProfiles_Jobs, normalUsageProfileFollowsTheTouchType) {
  // Comparing addresses shows that the shared profile itself is returned, not a copy. Pen has its
  // own profile, and an unknown type such as 7 falls back to the finger profile.
  EXPECT_EQ(&NormalUsageProfileOf(kTouchTypePen), &kNormalUsagePenProfile);
  EXPECT_EQ(&NormalUsageProfileOf(kTouchTypeFinger), &kNormalUsageFingerProfile);
  EXPECT_EQ(&NormalUsageProfileOf(7), &kNormalUsageFingerProfile);
}

using CameraProfiles_File = lumeno::test::SettingsFileTest;

TEST_F(CameraProfiles_File, jobProfileComesFromItsSectionWithDefaultsForMissingKeys) {
  // The second section's name begins with the first one's. A lookup matching only the start of a
  // name could pick up Brightness=7 in place of -20.
  WriteSettings(
      "[CameraParametersForInstallation]\nBrightness=-20\nGamma=300\nGain=5\n"
      "[CameraParametersForInstallation1]\nBrightness=7\n");
  FakeCamera camera;
  EXPECT_TRUE(ApplyProfileOfJob(camera, kInstallationProfile));
  const uint32_t m = kCameraControlManual;
  // Defaults 128, 0, 64, 8, 5000, 2 for the missing keys, clamped to the camera.
  const std::vector<FakeCamera::Write> expected = {
      {kCameraBrightness, -20, m},
      {kCameraContrast, 95, m},
      {kCameraHue, 0, m},
      {kCameraSaturation, 64, m},
      {kCameraSharpness, 7, m},
      {kCameraGamma, 300, m},
      {kCameraWhiteBalance, 5000, kCameraControlAuto | m},
      {kCameraBacklightCompensation, 2, m},
      {kCameraGain, 5, m},
  };
  EXPECT_EQ(camera.writes, expected);
}

TEST_F(CameraProfiles_File, missingSectionAppliesTheGivenDefaults) {
  WriteSettings("[Settings]\nY_Threshold=100\n");
  FakeCamera camera = CameraWithWideGain();
  // Each default that gets written lies inside the fake's ranges, so it must arrive unchanged. The
  // gain of 1234 needs the wide gain range for that.
  const CameraProperties defaults{3, 4, 5, 6, 7, 80, 0, 3000, 0, 1234};
  EXPECT_TRUE(ApplyProfileOfJob(camera, L"CameraParametersForNormalUsage-3D", defaults));
  for (int32_t p = 0; p < kCameraPropertyCount; ++p) {
    SCOPED_TRACE(p);
    // The fake has no such control, so there is no write to compare.
    if (p == kCameraColorEnable) continue;
    EXPECT_EQ(camera.WritesOf(p), std::vector<int32_t>{CameraPropertyValue(defaults, p)});
  }
}

TEST_F(CameraProfiles_File, autoCalibrationRequestForcesTheTuningGain) {
  // The section's own gain of 5 must not reach the camera: this request overrides it in the record
  // before applying, which leaves a single gain write.
  WriteSettings("[CameraParametersForAutoCalibration]\nBrightness=-7\nGain=5\n");
  FakeCamera camera = CameraWithWideGain();
  EXPECT_EQ(CameraParamsCallback(kCalibCameraAutoCalibrationProfile, &camera, 0), 1);
  EXPECT_EQ(camera.WritesOf(kCameraBrightness), std::vector<int32_t>{-7});
  EXPECT_EQ(camera.WritesOf(kCameraContrast), std::vector<int32_t>{95});  // default 255
  EXPECT_EQ(camera.WritesOf(kCameraSharpness), std::vector<int32_t>{7});  // default 32
  EXPECT_EQ(camera.WritesOf(kCameraGain), std::vector<int32_t>{kGainCodeTuning});
}

}  // namespace
}  // namespace lumeno::capture

namespace lumeno::capture {
namespace {

TEST_F(CameraProfiles_File, jobsApplyTheirSectionThenTheirGainCode) {
  // Each section has its own brightness, so the brightness written tells which section a job used.
  // The other keys are missing and come from the profile's defaults.
  WriteSettings(
      "[CameraParametersForNormalUsage-FP]\nBrightness=-1\n"
      "[CameraParametersForNormalUsage-3D]\nBrightness=-2\n"
      "[CameraParametersForInstallation]\nBrightness=-3\n"
      "[CameraParametersForInstallation1]\nBrightness=-4\n"
      "[CameraParametersForAutoMasking]\nBrightness=-5\n"
      "[CameraParametersForAutoCalibration]\nBrightness=-6\n");
  struct Case {
    const char* name;
    CameraJob job;
    int32_t touchType;
    int32_t brightness;
    std::vector<int32_t> gains;  // the profile's gain member, then the code
  };
  // Touch type selects the section for normal usage: -FP for finger and -3D for pen. Each job
  // writes the gain twice, first the profile's member and then the code for its mode. Masking
  // shows the difference best: its profile holds 0, and the tuning code 13226 follows.
  const Case cases[] = {
      {"normal usage, finger", CameraJob::kNormalUsage, kTouchTypeFinger, -1, {17578, 17578}},
      {"normal usage, pen", CameraJob::kNormalUsage, kTouchTypePen, -2, {17578, 17578}},
      {"webcam tuning", CameraJob::kWebcamTuning, kTouchTypePen, -3, {13226, 13226}},
      {"laser tuning", CameraJob::kLaserTuning, kTouchTypeFinger, -4, {17578, 17578}},
      {"masking detection", CameraJob::kAutoMaskingDetect, kTouchTypeFinger, -5, {0, 13226}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera camera = CameraWithWideGain();
    EXPECT_TRUE(ApplyCameraJob(camera, c.job, c.touchType));
    EXPECT_EQ(camera.WritesOf(kCameraBrightness), std::vector<int32_t>{c.brightness});
    EXPECT_EQ(camera.WritesOf(kCameraGain), c.gains);
    ASSERT_FALSE(camera.writes.empty());
    // The raw code has to be the last write, since applying the profile afterwards would replace
    // it with the profile's gain.
    EXPECT_EQ(camera.writes.back().property, kCameraGain);
    EXPECT_EQ(camera.writes.back().flags, kCameraControlManual);
  }
}

TEST_F(CameraProfiles_File, jobFailsWhenTheGainCodeIsRefused) {
  FakeCamera camera;
  camera.controls[kCameraGain].refusesSet = true;
  EXPECT_FALSE(ApplyCameraJob(camera, CameraJob::kWebcamTuning, kTouchTypeFinger));
  // The profile's gain 13226 is cut to the fake's maximum of 100, and its refusal is ignored. The
  // raw code follows uncut, and its refusal is what makes the job fail.
  EXPECT_EQ(camera.WritesOf(kCameraGain), (std::vector<int32_t>{100, kGainCodeTuning}));
}

TEST(CameraProfiles_CaptureStart, writesTheWorkingRecordThenTheOperatingGain) {
  struct Case {
    const char* name;
    int32_t refusing;  // -1: none
    bool ok;
  };
  const Case cases[] = {
      {"all accepted", -1, true},
      {"record refused", kCameraGamma, false},
      {"gain refused", kCameraGain, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera camera;
    if (c.refusing >= 0) camera.controls[c.refusing].refusesSet = true;
    EXPECT_EQ(StartCameraForCapture(camera, kDistinct), c.ok);
    // Eight record writes and one gain write happen in each case: a refused record value makes the
    // result false but does not hold back the operating gain.
    ASSERT_EQ(camera.writes.size(), 9u);
    const FakeCamera::Write gain{kCameraGain, kGainCodeOperating, kCameraControlManual};
    EXPECT_EQ(camera.writes.back(), gain);
    // 66 is below the fake's gamma minimum of 72, so seeing it unchanged shows that capture start
    // uses the unclamped write and not the profile path.
    EXPECT_EQ(camera.WritesOf(kCameraGamma), std::vector<int32_t>{66});
  }
}

}  // namespace
}  // namespace lumeno::capture
