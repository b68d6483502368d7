// Automatic calibration in closed loop: the calibrator's pattern window is
// grabbed from the screen, seen by the simulated camera and sent back to the
// window frame by frame, as the program's frame thread would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "AutoCalibrator.h"
#include "CalibrationSet.h"
#include "DetectorTestKit.h"
#include "ExposureRequests.h"
#include "HangGuard.h"
#include "Homography.h"
#include "QtEventLoop.h"
#include "TempDir.h"
#include "VirtualCameraFrames.h"
#include "Vistrel.h"
#include "platform/surface.h"
#include "platform/ui.h"
#include "platform/utf8.h"

using lumeno::platform::GrabScreen;
using lumeno::platform::ScreenImage;
using namespace lumeno::sim;

namespace {

using lumeno::test::kScreenHeight;
using lumeno::test::kScreenWidth;

using lumeno::test::RunUntil;

// Two attempts of the longest kind, with room to spare.
constexpr int kFrameLimit = 2 * 820;

// ViewOf takes every number except lensK1, which goes to CameraOf. The tests fill the fields by
// position, so their order matters: Pose{"distorted", 0.08, 2, -0.1} means keystone 0.08, 2
// degrees of rotation, lens term -0.1, and the defaults for the rest.
struct Pose {
  const char* name;
  double keystone;
  double rotationDeg;
  double lensK1;
  double coverage = 0.8;
  double offsetX = 0;
  double offsetY = 0;
};

ScreenView ViewOf(const Pose& pose) {
  ScreenView view;
  view.screenWidth = kScreenWidth;
  view.screenHeight = kScreenHeight;
  view.keystone = pose.keystone;
  view.rotationDeg = pose.rotationDeg;
  view.coverage = pose.coverage;
  view.offsetX = pose.offsetX;
  view.offsetY = pose.offsetY;
  return view;
}

// Only the lens term differs between poses. Blur, noise, vignetting and the luma range are the
// same for each, so a failing pose points to its geometry.
VirtualCameraOptions CameraOf(const Pose& pose) {
  VirtualCameraOptions options;
  options.lensK1 = pose.lensK1;
  options.blurSigma = 0.8;
  options.supersample = 2;
  options.projectorGamma = 2.2;
  options.vignetting = 0.2;
  options.noiseAmplitude = 3;
  options.screenBlackLuma = 25;
  options.screenWhiteLuma = 200;
  return options;
}

// The camera looking at our screen, and the window the finished message
// goes to. The exposure model comes first so that the callback's context
// is the model itself.
struct CalibrationRig {
  ExposureRequestModel exposure;
  CVirtualCameraFrames camera;
  CImageFrameT<unsigned short> frame;
  ScreenImage grab;
  uint32_t frameNumber = 0;
  // Must stay valid for as long as a run may still post its finished message here.
  HWND notify = nullptr;
  int finishedCount = 0;
  // This start value and the -1 below match no result the tests expect, so a message that never
  // came cannot pass for a success.
  WPARAM finishedCode = 0xFFFF;
  LPARAM finishedSimulation = -1;
  std::vector<int> requests;

  // A pose has to yield a homography, because the result of FromView is dereferenced at once.
  explicit CalibrationRig(const Pose& pose)
      : camera(*Homography::FromView(ViewOf(pose)), kScreenWidth, kScreenHeight, CameraOf(pose)) {
    // The handler captures this, so a rig must stay at one address for as long as its window
    // exists.
    notify = CreateMessageWindow([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == kMsgCalibrateFinished) {
        ++finishedCount;
        finishedCode = w;
        finishedSimulation = l;
      }
      return 0;
    });
  }
  ~CalibrationRig() { DestroyWindow(notify); }

  // The order closes the loop: the grab holds what the calibrator last painted, the camera takes
  // it over, and the render applies the exposure as the latest requests left it. A brightness
  // request made during one frame therefore shows in the next.
  void RenderWhatTheScreenShows() {
    GrabScreen(grab);
    camera.SetScreen(grab);
    camera.Render(frame, {}, frameNumber++, exposure.exposure);
  }

  // Sends frames until the calibrator stops wanting them or onFrame says
  // stop; then lets the posted finished message arrive.
  int Run(const std::function<bool(int)>& onFrame = {}, bool waitForFinish = true) {
    // The handle is read once, so Run relies on the same window serving both attempts of a run. A
    // run must have been started before.
    const HWND window = AutoCalibratorInstance().GetCalibrateHWnd();
    int frames = 0;
    while (frames < kFrameLimit) {
      // onFrame gets the number of frames already sent. Returning false at 150 therefore leaves
      // exactly 150 sent, numbered 0 to 149.
      if (onFrame && !onFrame(frames)) break;
      RenderWhatTheScreenShows();
      ++frames;
      // SendMessage returns only after the window has handled the frame, which is why one frame
      // buffer can be reused. A reply of 0 ends the loop, and that last frame is still counted.
      if (SendMessage(window, kMsgCalibrateFrame, 0, reinterpret_cast<LPARAM>(&frame)) == 0) break;
      // Frames are sent without going through the event queue, so posted messages and timers get
      // their turn only here.
      if (frames % 16 == 0) QCoreApplication::processEvents();
    }
    // The outcome of the wait is not checked here; the callers see a timeout as finishedCount
    // still being 0.
    if (waitForFinish) RunUntil([this] { return finishedCount > 0; });
    // One more pass delivers anything still queued, so a finished message posted twice would show
    // up as a count of 2.
    QCoreApplication::processEvents();
    return frames;
  }
};

// The context is the whole rig, as passed by Start, not just its exposure model. The request is
// noted first and then applied, so the next rendered frame reacts to it.
int RecordRequest(EChangeCalibCameraParams request, void* context, unsigned char argument) {
  auto* rig = static_cast<CalibrationRig*>(context);
  rig->requests.push_back(static_cast<int>(request));
  return ApplyCameraRequest(rig->exposure, static_cast<int>(request), argument);
}

// Returns 0 when the run is accepted and -10 when one is already going. The local calibrator is
// gone when this returns while the run continues, so the running state is not tied to that object;
// the tests reach it through AutoCalibratorInstance().
long Start(CalibrationRig& rig, int kind, int keepFiles = 1, int record = 0, uint8_t target = 100) {
  CAutoCalibrator calibrator;
  return calibrator.StartCalibrating(rig.notify, static_cast<E_AutoCalibratePattern>(kind), target,
                                     RecordRequest, &rig, E_CALIB_DEBUG_LEVEL_CONCISE, keepFiles,
                                     record);
}

// The pairs are copied out, so a test can hold one run's result and compare it with the next.
// Screen coordinates are whole pixels, camera coordinates sixteenths of a pixel.
std::vector<TCalibCoordPair> ResultPairs() {
  CAutoCalibrator calibrator;
  std::vector<TCalibCoordPair> pairs;
  for (int i = 0; i < calibrator.GetValidCalibratePtNumber(); ++i)
    pairs.push_back(*calibrator.GetCalibrateMarkerCoord(i));
  return pairs;
}

// Both values are distances in screen pixels.
struct Accuracy {
  double mean = 0;
  double max = 0;
};

// Fits the program's calibration to the pairs and maps the true camera
// position of every 8th screen pixel inside the pattern back to the screen.
Accuracy MeasureAccuracy(const std::vector<TCalibCoordPair>& pairs, const CalibrationRig& rig,
                         int patternBottom) {
  CalibrationSet set;
  std::vector<CalibPointPair> stored;
  for (const TCalibCoordPair& p : pairs)
    stored.push_back(CalibPointPair{p.screenX, p.screenY, p.cameraX, p.cameraY});
  set.SetPairs(stored);
  set.SetScreenSize(kScreenWidth, kScreenHeight);
  set.SetImageSize(640, 480);
  // A failed fit has to fail the limits in the tests. Returning the zeros of a fresh Accuracy
  // would look like a perfect result.
  if (!set.Fit()) return Accuracy{1e9, 1e9};
  Accuracy a;
  int count = 0;
  for (int y = 16; y <= patternBottom - 16; y += 8)
    for (int x = 16; x <= kScreenWidth - 16; x += 8) {
      const Point2 c =
          rig.camera.CameraPoint(Point2{static_cast<double>(x), static_cast<double>(y)});
      // MapToScreen takes camera positions in sixteenths of a pixel, like the stored pairs: a true
      // x of 320.25 is passed as 5124.
      const POINT mapped = set.MapToScreen(POINT{static_cast<int32_t>(std::lround(c.x * 16)),
                                                 static_cast<int32_t>(std::lround(c.y * 16))});
      // The mapped point has whole-pixel coordinates, so the error measured here includes that
      // rounding.
      const double e = std::hypot(mapped.x - x, mapped.y - y);
      a.mean += e;
      a.max = std::max(a.max, e);
      ++count;
    }
  // With a patternBottom below 32 no row is sampled; the divisor of 1 then avoids 0/0, and both
  // errors stay 0.
  a.mean /= std::max(count, 1);
  return a;
}

class AutoCalibratorLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    lumeno::test::UiApp();
    // The rig builds its homography from these constants, so on a screen of another size each
    // expected position would be wrong. A fatal failure in SetUp also keeps the test body from
    // running.
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), kScreenWidth);
    ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), kScreenHeight);
    // Run folders go into this test's own temporary directory, so tests cannot find each other's
    // files.
    ALGOAPI_SetIntermediateDir(lumeno::platform::Utf8ToWide(dir_.path().string()).c_str());
  }
  void TearDown() override {
    // The calibrator is shared by the whole process. A run left going would make the next test's
    // start return -10, and it has to end before dir_ is destroyed with the fixture.
    CAutoCalibrator().EndCalibrating();
    ALGOAPI_SetIntermediateDir(L"./Intermediate");
  }
  lumeno::test::TempDir dir_;
};

// The number at the end of each name is the column count that belongs to the kind: 0 gives 9, 2
// gives 11, 8 gives 17.
struct CalibrationCase {
  const char* name;
  int kind;
  Pose pose;
};

// The pose a quick run keeps: lens distortion, rotation and keystone at once.
constexpr std::string_view kQuickScopePose = "distorted_11";

// GoogleTest finds this by its name and signature. Without it a failing case would be printed as
// raw bytes.
void PrintTo(const CalibrationCase& c, std::ostream* out) { *out << c.name; }

class AutoCalibratorPoses : public AutoCalibratorLoop,
                            public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(AutoCalibratorPoses, findsEveryMarkerAndFitsWithinAPixel) {
  const CalibrationCase& c = GetParam();
  // The comparison is by text, not by pointer, because one side is a string_view.
  if (lumeno::test::QuickScope() && c.name != kQuickScopePose)
    GTEST_SKIP() << "a quick run (LUMENO_TEST_SCOPE=quick) keeps the pose " << kQuickScopePose
                 << "; the normal build runs every pose";
  CalibrationRig rig(c.pose);
  ASSERT_EQ(Start(rig, c.kind), 0);
  const int frames = rig.Run();
  ASSERT_EQ(rig.finishedCount, 1);
  EXPECT_EQ(rig.finishedCode, 0u);
  EXPECT_EQ(rig.finishedSimulation, 0);
  EXPECT_EQ(AutoCalibratorInstance().Attempt(), 1);
  // The two limits differ by 240 frames, just as the brightness phase can last from 60 to 300
  // frames in the phase tests below. The remaining phases account for 509: 60 + 509 = 569 and 300
  // + 509 = 809.
  EXPECT_GE(frames, 569);
  EXPECT_LE(frames, 809);
  const CArithSeriesRowPattern& pattern = AutoCalibratorInstance().Pattern();
  EXPECT_EQ(pattern.Columns(), CArithSeriesRowPattern::ColumnsForKind(c.kind));
  const std::vector<TCalibCoordPair> pairs = ResultPairs();
  // The result holds 14 pairs on top of the pattern's markers. They come first, which the index
  // test for the tolerance below relies on.
  ASSERT_EQ(static_cast<int>(pairs.size()), 14 + pattern.MarkerCount());
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    const TCalibCoordPair& p = pairs[i];
    // An all-zero pair is an entry that was never filled in. Stopping here gives a clearer message
    // than two failed distances.
    ASSERT_FALSE(p.screenX == 0 && p.screenY == 0 && p.cameraX == 0 && p.cameraY == 0);
    // Each pair's camera point is where the camera truly sees its screen point.
    const Point2 truth = rig.camera.CameraPoint(
        Point2{static_cast<double>(p.screenX), static_cast<double>(p.screenY)});
    // Tolerances are in camera pixels, hence the division by 16.0 below; an integer division would
    // drop the fraction and could use up the whole tolerance.
    const double tolerance = i < 14 ? 0.5 : 0.6;
    EXPECT_NEAR(p.cameraX / 16.0, truth.x, tolerance);
    EXPECT_NEAR(p.cameraY / 16.0, truth.y, tolerance);
  }
  const Accuracy a =
      MeasureAccuracy(pairs, rig, std::min<int>(pattern.Cells().back().bottom, kScreenHeight));
  RecordProperty("mean_error_px", std::to_string(a.mean));
  RecordProperty("max_error_px", std::to_string(a.max));
  std::printf("[ accuracy ] %s: mean %.3f px, max %.3f px over the screen\n", c.name, a.mean,
              a.max);
  // These limits are in screen pixels and test the fit between the markers too, whereas the loop
  // above tests only the markers themselves.
  EXPECT_LT(a.mean, 1.0);
  EXPECT_LT(a.max, 3.0);
  // The window is hidden again and the screen mask covers the screen's middle.
  EXPECT_FALSE(AutoCalibratorInstance().PatternSurface()->IsVisible());
  // This is a reference obtained through a temporary, so the mask has to belong to the shared
  // calibrator and not to the CAutoCalibrator object.
  const CImageFrameT<unsigned char>& mask = CAutoCalibrator().GetMaskFrame();
  const Point2 middle = rig.camera.CameraPoint(Point2{512, 384});
  // The mask is in camera coordinates, so the screen's middle is converted first. The index counts
  // row by row with no padding between rows.
  EXPECT_EQ(mask.Data()[static_cast<int>(middle.y) * mask.Width() + static_cast<int>(middle.x)],
            255);
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Closed, AutoCalibratorPoses,
    ::testing::Values(CalibrationCase{"frontal_9", 0, Pose{"frontal", 0, 0, 0}},
                      CalibrationCase{"frontal_11", 2, Pose{"frontal", 0, 0, 0}},
                      CalibrationCase{"frontal_17", 8, Pose{"frontal", 0, 0, 0}},
                      CalibrationCase{"keystone_11", 2, Pose{"keystone", 0.15, 0, 0}},
                      CalibrationCase{"keystone_17", 8, Pose{"keystone", 0.15, 0, 0}},
                      CalibrationCase{"rotated_9", 0, Pose{"rotated", 0, 5, 0}},
                      CalibrationCase{"rotated_17", 8, Pose{"rotated", 0, 5, 0}},
                      CalibrationCase{"distorted_9", 0, Pose{"distorted", 0.08, 2, -0.1}},
                      CalibrationCase{"distorted_11", 2, Pose{"distorted", 0.08, 2, -0.1}},
                      CalibrationCase{"mildly_distorted_11", 2, Pose{"distorted", 0.08, 2, -0.05}},
                      CalibrationCase{"distorted_17", 8, Pose{"distorted", 0.08, 2, -0.1}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(AutoCalibratorLoop, tooDarkAStartConvergesThroughBrightnessRequests) {
  // The camera starts well below the wanted mean luma of 170.
  CalibrationRig rig(Pose{"frontal", 0, 0, 0});
  // The target has to stay below the 200 that CameraOf gives a white screen.
  ASSERT_EQ(Start(rig, 2, 1, 0, /*target=*/170), 0);
  rig.Run();
  ASSERT_EQ(rig.finishedCount, 1);
  EXPECT_EQ(rig.finishedCode, 0u);
  // RecordRequest changes this value, so the check shows that the requests reached the camera and
  // were not merely sent.
  EXPECT_GT(rig.exposure.exposure.brightness, 20);
  // Contrast for the procedure first, brighter requests, contrast back.
  ASSERT_FALSE(rig.requests.empty());
  EXPECT_EQ(rig.requests.front(), E_CAMERA_CONTRAST_SET);
  EXPECT_EQ(rig.requests[1], E_CAMERA_BRIGHTNESS_INCREASE);
  EXPECT_EQ(rig.requests.back(), E_CAMERA_CONTRAST_DEFAULT);
}

TEST_F(AutoCalibratorLoop, squaresOutOfViewFailTwiceWithLargerSquaresTheSecondTime) {
  // The screen's left edge lies outside the camera image: the left border
  // squares cannot be seen at any size.
  CalibrationRig rig(Pose{"shifted", 0, 0, 0, 0.9, -90, 0});
  ASSERT_EQ(Start(rig, 2), 0);
  rig.Run();
  ASSERT_EQ(rig.finishedCount, 1);
  // One message with the final code is expected although two attempts failed; the first failure
  // only leads to the retry.
  EXPECT_EQ(rig.finishedCode, 1u);
  EXPECT_EQ(AutoCalibratorInstance().Attempt(), 2);
  EXPECT_EQ(AutoCalibratorInstance().BorderSquareSize(), 45);
  // Each attempt writes to a subfolder named by its number, so "/2" exists only if the second
  // attempt really began.
  EXPECT_TRUE(std::filesystem::is_directory(
      lumeno::platform::WideToUtf8(AutoCalibratorInstance().CalibrationDirectory()) + "/2"));
}

TEST_F(AutoCalibratorLoop, escapeDuringThePatternEndsWithCodeFourAndKeepsTheFolder) {
  CalibrationRig rig(Pose{"frontal", 0, 0, 0});
  ASSERT_EQ(Start(rig, 2, /*keepFiles=*/0), 0);
  rig.Run([&](int) {
    // Frames flow normally until the pattern phase starts. Escape is then posted and handled
    // within the same call, and IsBusy() turning false stops Run before another frame is sent.
    if (AutoCalibratorInstance().CurrentPhase() != CAutoCalibratorImpl2::kPhaseUpperHalf)
      return true;
    // What the surface posts for a released Escape key.
    PostMessage(AutoCalibratorInstance().GetCalibrateHWnd(), WM_KEYUP, VK_ESCAPE, 0);
    QCoreApplication::processEvents();
    return AutoCalibratorInstance().IsBusy();
  });
  ASSERT_EQ(rig.finishedCount, 1);
  EXPECT_EQ(rig.finishedCode, 4u);
  // keepFiles is 0 here, yet the folder stays: only a successful run deletes it.
  EXPECT_TRUE(std::filesystem::is_directory(
      lumeno::platform::WideToUtf8(AutoCalibratorInstance().CalibrationDirectory())));
  // A new run must be accepted straight after the abort, even with no notify window and no request
  // callback. TearDown ends it.
  EXPECT_EQ(CAutoCalibrator().StartCalibrating(nullptr, E_CALIBRATE_PATTERN_11_COLS, 100, nullptr,
                                               nullptr, E_CALIB_DEBUG_LEVEL_CONCISE, 0, 0),
            0);
}

TEST_F(AutoCalibratorLoop, secondStartDuringARunIsRefusedAndTheRunGoesOn) {
  CalibrationRig rig(Pose{"frontal", 0, 0, 0});
  ASSERT_EQ(Start(rig, 2), 0);
  rig.Run(
      [&](int frame) {
        // The refused start asks for a different kind, so it would disturb the run if it were let
        // through.
        if (frame == 100) {
          EXPECT_EQ(Start(rig, 8), -10);
        }
        return frame < 150;
      },
      /*waitForFinish=*/false);
  // Run was told not to wait because no message is due yet. The refusal must not have posted one
  // either.
  EXPECT_TRUE(AutoCalibratorInstance().IsBusy());
  EXPECT_EQ(rig.finishedCount, 0);
  // Ending a run from code reports 4, the same code as Escape and the watchdog.
  CAutoCalibrator().EndCalibrating();
  RunUntil([&] { return rig.finishedCount > 0; });
  EXPECT_EQ(rig.finishedCount, 1);
  EXPECT_EQ(rig.finishedCode, 4u);
}

TEST_F(AutoCalibratorLoop, successWithoutKeepFilesDeletesTheRunFolder) {
  CalibrationRig rig(Pose{"frontal", 0, 0, 0});
  ASSERT_EQ(Start(rig, 0, /*keepFiles=*/0), 0);
  rig.Run();
  ASSERT_EQ(rig.finishedCode, 0u);
  // The path can still be read after the run, although the folder it names has been deleted.
  EXPECT_FALSE(std::filesystem::exists(
      lumeno::platform::WideToUtf8(AutoCalibratorInstance().CalibrationDirectory())));
}

TEST_F(AutoCalibratorLoop, simulationOfARecordedRunGivesTheSamePairs) {
  CalibrationRig rig(Pose{"keystone", 0.1, 3, -0.05});
  ASSERT_EQ(Start(rig, 2, /*keepFiles=*/1, /*record=*/1), 0);
  rig.Run();
  ASSERT_EQ(rig.finishedCode, 0u);
  // Must be copied before the simulation, which replaces the calibrator's results.
  const std::vector<TCalibCoordPair> live = ResultPairs();
  const std::wstring video = AutoCalibratorInstance().VideoPath();
  ASSERT_TRUE(std::filesystem::exists(lumeno::platform::WideToUtf8(video)));

  // The simulation reports to the same window, so without this reset the wait below would end at
  // once on the live run's message.
  rig.finishedCount = 0;
  CAutoCalibrator calibrator;
  // Here 1 means started and 0 refused, the reverse of StartCalibrating, where 0 is success.
  ASSERT_EQ(
      calibrator.DoSimulateCalibrate(video.c_str(), rig.notify, kScreenWidth, kScreenHeight, 100,
                                     E_CALIBRATE_PATTERN_11_COLS, E_CALIB_DEBUG_LEVEL_CONCISE),
      1);
  // No frames are sent by the test: the simulation takes them from the video while the event loop
  // runs, so the wait is far longer than elsewhere.
  ASSERT_TRUE(RunUntil([&] { return rig.finishedCount > 0; }, lumeno::test::ScaledMs(120000)));
  EXPECT_EQ(rig.finishedCode, 0u);
  EXPECT_EQ(rig.finishedSimulation, 1);
  // The finished message may arrive before the run has fully wound down, so the results are read
  // only once the calibrator is idle.
  RunUntil([] { return !AutoCalibratorInstance().IsBusy(); });
  const std::vector<TCalibCoordPair> simulated = ResultPairs();
  ASSERT_EQ(simulated.size(), live.size());
  // There is no tolerance: the replayed frames must lead to the same sixteenths of a camera pixel
  // as the live ones.
  for (size_t i = 0; i < live.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(simulated[i].screenX, live[i].screenX);
    EXPECT_EQ(simulated[i].screenY, live[i].screenY);
    EXPECT_EQ(simulated[i].cameraX, live[i].cameraX);
    EXPECT_EQ(simulated[i].cameraY, live[i].cameraY);
  }
}

TEST_F(AutoCalibratorLoop, simulationOfAMissingFileIsRefused) {
  CAutoCalibrator calibrator;
  EXPECT_EQ(
      calibrator.DoSimulateCalibrate(L"/nonexistent/x.avi", nullptr, 1024, 768, 100,
                                     E_CALIBRATE_PATTERN_11_COLS, E_CALIB_DEBUG_LEVEL_CONCISE),
      0);
  // A refused simulation must not leave the calibrator busy, or later starts would be refused as
  // well.
  EXPECT_FALSE(AutoCalibratorInstance().IsBusy());
}

// Constant frames drive the phase machine without any camera model.
class AutoCalibratorPhases : public AutoCalibratorLoop {
 protected:
  struct Call {
    int request;
    int argument;
  };
  // Requests are noted but change nothing, so the luma stays at what Feed supplies and a test can
  // hold the brightness off target for as long as it likes.
  static int Record(EChangeCalibCameraParams request, void* context, unsigned char argument) {
    static_cast<std::vector<Call>*>(context)->push_back(Call{request, argument});
    return 0;
  }
  // Calls ProcessFrame directly and runs no event loop, so phases advance purely by frame count
  // and posted messages wait until a test handles them.
  void Feed(uint8_t luma, int frames) {
    frame_.Create(64, 32, 2);
    for (int i = 0; i < frame_.Count(); ++i)
      frame_.Data()[i] = static_cast<unsigned short>(0x8000 | luma);
    for (int i = 0; i < frames; ++i) AutoCalibratorInstance().ProcessFrame(&frame_);
  }
  void StartWith(uint8_t target) {
    ASSERT_EQ(
        CAutoCalibrator().StartCalibrating(notify_, E_CALIBRATE_PATTERN_11_COLS, target, Record,
                                           &calls_, E_CALIB_DEBUG_LEVEL_CONCISE, 1, 0),
        0);
  }
  void SetUp() override {
    // The base goes first because it sets up the application that the window needs.
    AutoCalibratorLoop::SetUp();
    notify_ = CreateMessageWindow([this](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
      if (m == kMsgCalibrateFinished) codes_.push_back(static_cast<int>(w));
      return 0;
    });
  }
  void TearDown() override {
    // The base ends the run first, while notify_ still exists to receive its finished message.
    AutoCalibratorLoop::TearDown();
    DestroyWindow(notify_);
  }
  HWND notify_ = nullptr;
  std::vector<Call> calls_;
  std::vector<int> codes_;
  CImageFrameT<unsigned short> frame_;
};

TEST_F(AutoCalibratorPhases, rightBrightnessStillSpendsSixtyFramesAndAsksEveryTenth) {
  StartWith(100);
  // The luma equals the target from the first frame, yet frame 60 is still in the brightness
  // phase; frame 61 moves on.
  Feed(100, 60);
  EXPECT_EQ(AutoCalibratorInstance().CurrentPhase(), CAutoCalibratorImpl2::kPhaseBrightness);
  Feed(100, 1);
  EXPECT_EQ(AutoCalibratorInstance().CurrentPhase(), CAutoCalibratorImpl2::kPhaseWhite);
  // Contrast 170 at the start, then "brighter by 0" on brightness steps 1, 11, ..., 51.
  ASSERT_EQ(calls_.size(), 7u);
  EXPECT_EQ(calls_[0].request, E_CAMERA_CONTRAST_SET);
  EXPECT_EQ(calls_[0].argument, 170);
  for (size_t i = 1; i < calls_.size(); ++i) {
    EXPECT_EQ(calls_[i].request, E_CAMERA_BRIGHTNESS_INCREASE);
    EXPECT_EQ(calls_[i].argument, 0);
  }
}

TEST_F(AutoCalibratorPhases, brightnessThatNeverConvergesMovesOnAtFrameThreeHundred) {
  StartWith(200);
  Feed(20, 300);
  EXPECT_EQ(AutoCalibratorInstance().CurrentPhase(), CAutoCalibratorImpl2::kPhaseBrightness);
  Feed(20, 1);
  EXPECT_EQ(AutoCalibratorInstance().CurrentPhase(), CAutoCalibratorImpl2::kPhaseWhite);
  EXPECT_EQ(calls_[1].request, E_CAMERA_BRIGHTNESS_INCREASE);
  // The argument is the gap between target and measured luma: 200 - 20 = 180. With luma equal to
  // the target it is 0, as in the test above.
  EXPECT_EQ(calls_[1].argument, 180);
}

TEST_F(AutoCalibratorPhases, noScreenFailsTwiceAndPostsOneMessageWithTheSecondCode) {
  StartWith(100);
  // A flat image: white and black look the same, and no square ever lights.
  int frames = 0;
  // The frame caps keep a stuck phase machine from looping forever. The count runs on into the
  // second loop, so 2000 is the limit for both attempts together.
  while (AutoCalibratorInstance().Attempt() == 1 && frames < 1000) {
    Feed(100, 1);
    ++frames;
  }
  EXPECT_EQ(AutoCalibratorInstance().BorderSquareSize(), 45);
  QCoreApplication::processEvents();
  // The queue has just been emptied, so this proves that the first failure posted nothing.
  EXPECT_TRUE(codes_.empty());
  while (AutoCalibratorInstance().IsBusy() && frames < 2000) {
    Feed(100, 1);
    ++frames;
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(codes_, std::vector<int>{1});
  EXPECT_FALSE(AutoCalibratorInstance().IsBusy());
  // An idle calibrator answers 0, the reply at which Run stops sending frames.
  EXPECT_EQ(AutoCalibratorInstance().ProcessFrame(&frame_), 0);
  // The count itself is one past the last valid index, and this must give null instead of a stale
  // pair.
  EXPECT_EQ(
      CAutoCalibrator().GetCalibrateMarkerCoord(CAutoCalibrator().GetValidCalibratePtNumber()),
      nullptr);
}

TEST_F(AutoCalibratorPhases, watchdogEndsARunThatGetsNoFrames) {
  StartWith(100);
  Feed(100, 5);
  // Two watchdog periods without a frame.
  ASSERT_TRUE(RunUntil([&] { return !codes_.empty(); }));
  EXPECT_EQ(codes_, std::vector<int>{4});
  EXPECT_FALSE(AutoCalibratorInstance().IsBusy());
}

TEST_F(AutoCalibratorPhases, startNamesTheAttemptFolderAndTheScreen) {
  StartWith(100);
  CAutoCalibrator calibrator;
  const std::wstring folder = calibrator.GetCalibrateIntermediataDirName();
  EXPECT_EQ(folder, AutoCalibratorInstance().CalibrationDirectory() + L"/1");
  EXPECT_TRUE(std::filesystem::is_directory(lumeno::platform::WideToUtf8(folder)));
  EXPECT_EQ(calibrator.GetScreenSize().cx, kScreenWidth);
  EXPECT_EQ(calibrator.GetScreenSize().cy, kScreenHeight);
  EXPECT_NE(calibrator.GetCalibrateHWnd(), nullptr);
  // The pattern window covers the screen, white for the brightness phase.
  Feed(100, 1);
  ScreenImage grab;
  GrabScreen(grab);
  EXPECT_EQ(grab.At(10, 10), RGB(255, 255, 255));
  // Together with the pixel near the top left, the far corner shows that the window reaches across
  // the full screen.
  EXPECT_EQ(grab.At(kScreenWidth - 1, kScreenHeight - 1), RGB(255, 255, 255));
}

TEST_F(AutoCalibratorPhases, viewShowsTheWholePatternOnTheScreen) {
  CAutoCalibrator().ViewCalibratePattern();
  const CArithSeriesRowPattern& pattern = AutoCalibratorInstance().Pattern();
  ASSERT_GT(pattern.MarkerCount(), 0);
  ScreenImage grab;
  GrabScreen(grab);
  for (int i = 0; i < pattern.Rows(); ++i)
    for (int j = 0; j < pattern.Columns(); ++j) {
      const RECT& r = pattern.Cells()[i * pattern.Columns() + j];
      // The last row may extend below the screen, so its sample point is pulled up to the last
      // visible line.
      const int y = std::min<int>((r.top + r.bottom) / 2, kScreenHeight - 1);
      ASSERT_EQ(grab.At((r.left + r.right) / 2, y),
                pattern.IsDarkInWhole(i, j) ? RGB(0, 0, 0) : RGB(255, 255, 255))
          << i << "," << j;
    }
  // Escape takes the pattern off the screen again.
  PostMessage(CAutoCalibrator().GetCalibrateHWnd(), WM_KEYUP, VK_ESCAPE, 0);
  // The key message is only posted, so the window hides once RunUntil lets the event loop handle
  // it.
  EXPECT_TRUE(RunUntil([] { return !AutoCalibratorInstance().PatternSurface()->IsVisible(); }));
}

TEST_F(AutoCalibratorPhases, testModeOnlyAdjustsBrightnessUntilTheNextStart) {
  CAutoCalibrator().TestAutoBrightnessControl(Record, &calls_);
  // The step counter runs on from earlier runs: any 20 steps hold two tenths.
  Feed(60, 20);
  // There is no contrast request in front, unlike after StartCalibrating: test mode only sends
  // brightness steps.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].request, E_CAMERA_BRIGHTNESS_INCREASE);
  // Test mode does not count as a run, which is why the start that follows is accepted without
  // ending it first.
  EXPECT_FALSE(AutoCalibratorInstance().IsBusy());
  StartWith(100);
  Feed(100, 2);
  EXPECT_EQ(AutoCalibratorInstance().CurrentPhase(), CAutoCalibratorImpl2::kPhaseBrightness);
}

}  // namespace
