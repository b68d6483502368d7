// A manual calibration run through the real tracker on simulated camera
// frames: the pen held on each cross, the tracker posting its spot samples,
// the pairs taken from them as the calibration window takes them, the fit;
// then the pen taps the screen and the pointer must land under it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "Homography.h"
#include "ManualCalibration.h"
#include "TrackerTestKit.h"
#include "VirtualCameraFrames.h"

namespace lumeno::test {
namespace {

using tracking::CSpotTracker;

constexpr int32_t kScreenWidth = 1280;
constexpr int32_t kScreenHeight = 720;
constexpr double kTapTolerancePx = 2.0;

// Oblique views through a barrel lens, as the closed-loop calibration tests
// see the screen.
struct Pose {
  const char* name;
  double keystone;
  double rotationDeg;
  double lensK1;
};

const Pose kPoses[] = {
    {"mild_barrel", 0.08, 2, -0.05},
    {"strong_barrel", 0.08, 2, -0.1},
};

void PrintTo(const Pose& pose, std::ostream* os) { *os << pose.name; }

sim::ScreenView ViewOf(const Pose& pose) {
  sim::ScreenView view;
  view.screenWidth = kScreenWidth;
  view.screenHeight = kScreenHeight;
  view.keystone = pose.keystone;
  view.rotationDeg = pose.rotationDeg;
  return view;
}

sim::VirtualCameraOptions OpticsOf(const Pose& pose) {
  sim::VirtualCameraOptions options;
  options.lensK1 = pose.lensK1;
  // The screen stays black and the pen is drawn after the blur, so a blur
  // would only slow the run down.
  options.vignetting = 0.2;
  options.noiseAmplitude = 3;
  options.penRadius = 3.0;
  return options;
}

POINT SampleOf(LPARAM lParam) {
  const auto packed = static_cast<uint32_t>(lParam);
  return POINT{static_cast<int32_t>(packed & 0xFFFFu), static_cast<int32_t>(packed >> 16)};
}

class SpotTracker_ManualCalibration : public TrackerTest,
                                      public ::testing::WithParamInterface<Pose> {
 protected:
  SpotTracker_ManualCalibration()
      : camera_(*sim::Homography::FromView(ViewOf(GetParam())), kScreenWidth, kScreenHeight,
                OpticsOf(GetParam())) {}

  // One camera frame of the given pens (none: no pen) through the tracker.
  void Frame(CSpotTracker& tracker, const std::vector<sim::Point2>& pens) {
    camera_.Render(frame_, pens, frameNumber_++);
    tracker.ProcessFrame(frame_);
  }

  // The operator holds the pen on each cross of a 5 x 5 grid until the
  // window has taken its point; the window's finish then fits the set.
  void CalibrateByHand(CSpotTracker& tracker) {
    const std::vector<POINT> crosses = sim::CalibrationCrosses(kScreenWidth, kScreenHeight, 5, 5);
    sim::CalibrationSampleCollector collector(crosses.size());
    MessageLog log;
    CalibrationRoute.Activate(log.Window(), 0);
    size_t taken = 0;
    // Far more frames than twelve a cross: a guard, not a budget.
    for (size_t frames = 0; frames < 100 * crosses.size() && !collector.Complete(); ++frames) {
      const POINT cross = crosses[collector.CurrentCross()];
      Frame(tracker, {sim::Point2{double(cross.x), double(cross.y)}});
      const std::vector<MSG> samples = log.Of(lumeno::kMsgCalibrationSpot);
      for (; taken < samples.size(); ++taken) collector.Add(SampleOf(samples[taken].lParam));
    }
    CalibrationRoute.Deactivate();
    ASSERT_TRUE(collector.Complete()) << "cross " << collector.CurrentCross();

    std::vector<CalibPointPair> pairs;
    for (size_t i = 0; i < crosses.size(); ++i) {
      const POINT camera = collector.CameraPoints()[i];
      pairs.push_back(CalibPointPair{crosses[i].x, crosses[i].y, camera.x, camera.y});
    }
    calibration_.SetImageSize(640, 480);
    calibration_.SetScreenSize(kScreenWidth, kScreenHeight);
    calibration_.SetPairs(std::move(pairs));
    calibration_.ClearCorrection();
    ASSERT_TRUE(calibration_.Fit());
  }

  // Where the pointer went for a one-frame tap, in screen pixels.
  bool Tap(CSpotTracker& tracker, sim::Point2 screen, sim::Point2* pointer) {
    Sent();
    Frame(tracker, {screen});
    const std::vector<std::string> lines = Sent();
    Frame(tracker, {});
    Sent();
    int x = 0, y = 0;
    if (lines.empty() || std::sscanf(lines[0].c_str(), "move %d %d", &x, &y) != 2) return false;
    *pointer = sim::Point2{x * double(kScreenWidth) / kAbsoluteInputMax,
                           y * double(kScreenHeight) / kAbsoluteInputMax};
    return true;
  }

  sim::CVirtualCameraFrames camera_;
  CImageFrameT<unsigned short> frame_;
  uint32_t frameNumber_ = 0;
};

TEST_P(SpotTracker_ManualCalibration, tapsNearTheCornersLandUnderThePen) {
  CSpotTracker& tracker = MakeTracker();
  tracker.SetTouchType(kTouchTypePen);
  CalibrateByHand(tracker);
  ASSERT_FALSE(HasFatalFailure());

  struct Case {
    const char* where;
    sim::Point2 screen;
  };
  const Case taps[] = {
      {"top left", {16, 16}},
      {"top right", {kScreenWidth - 16, 16}},
      {"bottom left", {16, kScreenHeight - 16}},
      {"bottom right", {kScreenWidth - 16, kScreenHeight - 16}},
      {"centre", {kScreenWidth / 2, kScreenHeight / 2}},
      {"between crosses", {482, 272}},
  };
  for (const Case& c : taps) {
    SCOPED_TRACE(c.where);
    sim::Point2 pointer{};
    ASSERT_TRUE(Tap(tracker, c.screen, &pointer));
    const double off = std::hypot(pointer.x - c.screen.x, pointer.y - c.screen.y);
    EXPECT_LE(off, kTapTolerancePx) << "pointer at " << pointer.x << "," << pointer.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Poses, SpotTracker_ManualCalibration, ::testing::ValuesIn(kPoses),
                         [](const auto& pose) { return std::string(pose.param.name); });

}  // namespace
}  // namespace lumeno::test
