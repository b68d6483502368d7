// The virtual camera for real: frames rendered by the simulator, pushed
// through the capture graph's appsrc into the frame filter and the tracker.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "CameraCatalog.h"
#include "CameraDevicePath.h"
#include "CameraFormat.h"
#include "CaptureGraph.h"
#include "FakeCameraSource.h"
#include "HangGuard.h"
#include "TempDir.h"
#include "TrackerTestKit.h"
#include "VirtualCamera.h"

namespace lumeno::test {
namespace {

using capture::CCaptureGraph;
using capture::CVirtualCamera;
using capture::VirtualCameraSetup;

// A black screen: the camera sees only the pen.
void BlackScreen(platform::ScreenImage& s) {
  s.width = 1024;
  s.height = 768;
  // The cast widens the product to size_t before it is taken: 1024 * 768 gives 786432 opaque
  // pixels with all three colour channels at zero. assign replaces the old contents, so an image
  // used before holds nothing of its earlier picture.
  s.pixels.assign(static_cast<size_t>(s.width) * s.height, 0xFF000000);
}

// The common starting point of the tests that push frames. Pacing is off so that a test sets the
// tempo itself through PushFrame. Keystone and rotation tilt the screen in the camera picture, so
// a pen position must go through CameraPoint before it can be compared with a spot. The frame rate
// is left at the setup's own default.
VirtualCameraSetup TestSetup(uint32_t compression, const char* script) {
  VirtualCameraSetup setup;
  setup.compression = compression;
  setup.paced = false;
  setup.view.keystone = 0.1;
  setup.view.rotationDeg = 3;
  setup.frames.penRadius = 4;
  setup.grabScreen = BlackScreen;
  setup.script = *sim::PenScript::Parse(script);
  return setup;
}

// The tests share one order of calls: build the camera, start the graph with its source element
// and format, push, wait until the tracker has counted the frame, and only then read results.
// Without the wait a test could read the state left by an earlier frame.
class VirtualCameraTest : public TrackerTest {
 protected:
  // The tracker's current spot is the blob centre after the lens correction:
  // within half a pixel of the corrected camera point.
  static void ExpectSpotAt(CCaptureGraph& graph, sim::Point2 camera) {
    // Spots are in sixteenths of a camera pixel, so the point is scaled by 16 before rounding: an
    // x of 100.3 becomes 1604.8, then 1605. The same lens correction is applied to the
    // expectation, since the tracker reports corrected positions.
    const POINT expected =
        tracking::CorrectLens(POINT{static_cast<int32_t>(std::lround(camera.x * 16)),
                                    static_cast<int32_t>(std::lround(camera.y * 16))});
    const POINT spot = graph.Filter()->Tracker().CurrentSpot();
    // 8 sixteenths is the half pixel of tolerance, applied to x and y separately and including the
    // limit itself.
    EXPECT_NEAR(spot.x, expected.x, 8);
    EXPECT_NEAR(spot.y, expected.y, 8);
  }
};

TEST_F(VirtualCameraTest, framesOfBothFormatsReachTheTrackerWithThePenWhereTheScriptPutsIt) {
  struct Case {
    const char* what;
    uint32_t compression;
  };
  const Case cases[] = {{"YUY2", capture::kFourCcYuy2}, {"MJPEG", capture::kFourCcMjpg}};
  // The same screen position as in the script text below; the two must change together.
  const sim::Point2 pen{600.5, 420.25};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each format gets a new camera and graph, so the counts checked below start from zero. The
    // camera is declared first and is therefore destroyed after the graph that uses its source
    // element.
    CVirtualCamera camera(TestSetup(c.compression, "0 600.5 420.25 down\n"));
    ASSERT_TRUE(camera.Valid());
    CCaptureGraph graph;
    ASSERT_TRUE(graph.Start(camera.SourceElement(), camera.Format(), nullptr, nullptr, OwnParts()));
    graph.Filter()->Tracker().SetTouchType(kTouchTypePen);
    for (int i = 0; i < 20; ++i) {
      // The index selects the moment of the script that is rendered. The pen is put down at time 0
      // and does not move, so all 20 frames show it in one place.
      ASSERT_TRUE(camera.PushFrame(graph.Source(), i)) << i;
      // Frame i brings the tracker's total to i + 1. Waiting here before the next push keeps a
      // single frame under way, so a lost frame shows up at its own index.
      ASSERT_TRUE(WaitUntilTracked(graph.Filter()->Tracker(), i + 1)) << i;
    }
    // No sample refused and 20 pushed, with the tracker's count reached each time, means that
    // every frame went the whole way.
    EXPECT_EQ(graph.RefusedSamples(), 0);
    EXPECT_EQ(camera.FramesPushed(), 20);
    ExpectSpotAt(graph, camera.CameraPoint(pen));
    graph.Stop();
  }
}

TEST_F(VirtualCameraTest, theScriptedStrokeMovesTheSpot) {
  // Frames at 30 per second: frame 15 is 500 ms, half way along the stroke.
  CVirtualCamera camera(
      TestSetup(capture::kFourCcYuy2, "0 200 300 down\n1000 800 300 down\n1000 800 300 up\n"));
  CCaptureGraph graph;
  ASSERT_TRUE(graph.Start(camera.SourceElement(), camera.Format(), nullptr, nullptr, OwnParts()));
  graph.Filter()->Tracker().SetTouchType(kTouchTypePen);
  // The upper bound is inclusive: 16 frames are pushed, and the last, index 15, is the one whose
  // spot is read.
  for (int i = 0; i <= 15; ++i) {
    ASSERT_TRUE(camera.PushFrame(graph.Source(), i));
    ASSERT_TRUE(WaitUntilTracked(graph.Filter()->Tracker(), i + 1));
  }
  // Half of the way from x = 200 to x = 800 is 200 + 600 / 2 = 500, while y stays at 300.
  // CameraPoint then maps this screen position into the tilted camera picture.
  ExpectSpotAt(graph, camera.CameraPoint({500, 300}));
  graph.Stop();
}

TEST_F(VirtualCameraTest, theFeederThreadRunsUntilStopped) {
  struct Case {
    const char* what;
    bool paced;
  };
  // The feeder has to start, refuse a second start, stop and start again in the same way whether
  // or not it waits between frames.
  for (const Case& c : {Case{"paced", true}, Case{"as fast as taken", false}}) {
    SCOPED_TRACE(c.what);
    VirtualCameraSetup setup = TestSetup(capture::kFourCcMjpg, "0 500 400 down\n");
    setup.paced = c.paced;
    setup.framesPerSecond = 60;
    CVirtualCamera camera(std::move(setup));
    CCaptureGraph graph;
    ASSERT_TRUE(graph.Start(camera.SourceElement(), camera.Format(), nullptr, nullptr, OwnParts()));
    ASSERT_TRUE(camera.Start(graph.Source()));
    // A second Start during feeding is refused and must leave the running feeder alone, which the
    // Feeding check after it confirms.
    EXPECT_FALSE(camera.Start(graph.Source()));
    EXPECT_TRUE(camera.Feeding());
    EXPECT_TRUE(WaitUntilTracked(graph.Filter()->Tracker(), 5));
    // While the feeder runs, it alone supplies frames; a push by hand is turned down.
    EXPECT_FALSE(camera.PushFrame(graph.Source(), 0));
    camera.Stop();
    EXPECT_FALSE(camera.Feeding());
    const int64_t pushed = camera.FramesPushed();
    // A frame has to be pushed before it can be tracked, so after a wait for 5 tracked frames the
    // camera's count is at least 5.
    EXPECT_GE(pushed, 5);
    EXPECT_EQ(camera.FramesPushed(), pushed);
    // And again on the same pipeline.
    const int64_t tracked = graph.Filter()->Tracker().TotalFrames();
    // The tracker's total is not reset by a stop, so the next target is relative to it. Waiting
    // for a plain 3 would succeed at once on the frames of the first run.
    ASSERT_TRUE(camera.Start(graph.Source()));
    EXPECT_TRUE(WaitUntilTracked(graph.Filter()->Tracker(), tracked + 3));
    camera.Stop();
    // The camera's own count also carries on across the restart.
    EXPECT_GT(camera.FramesPushed(), pushed);
    EXPECT_EQ(graph.RefusedSamples(), 0);
    graph.Stop();
  }
}

TEST_F(VirtualCameraTest, theFeederEndsWhenThePipelineGoesAway) {
  CVirtualCamera camera(TestSetup(capture::kFourCcYuy2, ""));
  CCaptureGraph graph;
  ASSERT_TRUE(graph.Start(camera.SourceElement(), camera.Format(), nullptr, nullptr, OwnParts()));
  ASSERT_TRUE(camera.Start(graph.Source()));
  EXPECT_TRUE(WaitUntilTracked(graph.Filter()->Tracker(), 2));
  // The graph is stopped while the feeder is still running, so the feeder has to notice by itself
  // that its pipeline no longer takes frames.
  graph.Stop();
  // The feeder ends on its own thread some time after the graph has stopped, so its state is
  // polled. The deadline turns a feeder that never ends into a failed check and not an endless
  // loop.
  const auto deadline =
      std::chrono::steady_clock::now() + lumeno::test::Scaled(std::chrono::seconds(60));
  while (camera.Feeding() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(camera.Feeding());
  // Stop is called on a feeder that has already ended by itself, so it has to cope with that state
  // too.
  camera.Stop();
}

TEST(VirtualCamera_Setup, refusesWhatItCannotProduce) {
  struct Case {
    const char* what;
    uint32_t compression;
    int32_t fps;
    double coverage;
  };
  // Each row spoils one value and keeps the others usable, so a refusal can be put down to that
  // value.
  const Case cases[] = {
      {"unknown code", capture::MakeFourcc('N', 'V', '1', '2'), 30, 0.8},
      {"no frame rate", capture::kFourCcYuy2, 0, 0.8},
      {"frame rate too high", capture::kFourCcYuy2, 1000, 0.8},
      {"a screen of no size", capture::kFourCcMjpg, 30, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualCameraSetup setup;
    setup.compression = c.compression;
    setup.framesPerSecond = c.fps;
    setup.view.coverage = c.coverage;
    setup.grabScreen = BlackScreen;
    CVirtualCamera camera(std::move(setup));
    EXPECT_FALSE(camera.Valid());
    // A refused setup must also turn down a push, here even with no source to push to.
    EXPECT_FALSE(camera.PushFrame(nullptr, 0));
  }
  // The counterpart to the table: the default setup with just a screen grabber added is accepted.
  VirtualCameraSetup good;
  good.grabScreen = BlackScreen;
  EXPECT_TRUE(CVirtualCamera(good).Valid());
}

TEST(VirtualCamera_Controls, rangesGetAndSetBehaveLikeAUvcCamera) {
  capture::CVirtualCameraControls controls;
  EXPECT_TRUE(controls.IsAvailable());
  struct Case {
    int32_t property;
    int32_t min, max, defaultValue;
  };
  const Case cases[] = {
      {capture::kCameraBrightness, -64, 64, 0},
      {capture::kCameraContrast, 0, 95, 32},
      {capture::kCameraGain, 0, 100, 0},
      {capture::kCameraWhiteBalance, 2800, 6500, 4600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    capture::CameraControlRange range;
    ASSERT_TRUE(controls.QueryRange(c.property, range));
    EXPECT_EQ(range.min, c.min);
    EXPECT_EQ(range.max, c.max);
    EXPECT_EQ(range.defaultValue, c.defaultValue);
    EXPECT_EQ(range.flags, capture::kCameraControlManual);
    // 12345 lies outside all four ranges, so a Get that reports success without writing the value
    // is caught.
    int32_t value = 12345;
    ASSERT_TRUE(controls.Get(c.property, value));
    EXPECT_EQ(value, c.defaultValue);
    // Both limits belong to the range, and one step beyond either is refused. For white balance
    // 6500 is taken, while 6510 and 2790 are not.
    EXPECT_TRUE(controls.Set(c.property, c.max, capture::kCameraControlManual));
    EXPECT_FALSE(controls.Set(c.property, c.max + range.step, capture::kCameraControlManual));
    EXPECT_FALSE(controls.Set(c.property, c.min - range.step, capture::kCameraControlManual));
    // The two refused writes must not have disturbed the accepted one.
    ASSERT_TRUE(controls.Get(c.property, value));
    EXPECT_EQ(value, c.max);
  }
  // White balance moves in steps of 10.
  EXPECT_FALSE(controls.Set(capture::kCameraWhiteBalance, 4605, capture::kCameraControlManual));
  // No colour-enable control, nor indexes outside the record.
  for (int32_t property : {static_cast<int32_t>(capture::kCameraColorEnable), -1, 10}) {
    SCOPED_TRACE(property);
    capture::CameraControlRange range;
    // 77 and, further down, 5 are markers: a failed query or read must leave the caller's variable
    // as it was.
    range.max = 77;
    EXPECT_FALSE(controls.QueryRange(property, range));
    EXPECT_EQ(range.max, 77);
    int32_t value = 5;
    EXPECT_FALSE(controls.Get(property, value));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(controls.Set(property, 0, capture::kCameraControlManual));
  }
  // The exposure follows the controls. These are the maxima left behind by the loop above, so this
  // check depends on running after it.
  const sim::CameraExposure e = controls.Exposure();
  EXPECT_EQ(e.brightness, 64);
  EXPECT_EQ(e.contrast, 95);
  EXPECT_EQ(e.gain, 100);
}

TEST_F(VirtualCameraTest, gainBrightensWhatTheTrackerSees) {
  // A mid-grey screen, the pen threshold just above its luma: raising the
  // gain through the controls lifts the screen over the threshold.
  VirtualCameraSetup setup = TestSetup(capture::kFourCcYuy2, "");
  // BlackScreen is called for the picture size; the fill then replaces each pixel with 160 in all
  // three channels.
  setup.grabScreen = [](platform::ScreenImage& s) {
    BlackScreen(s);
    std::fill(s.pixels.begin(), s.pixels.end(), 0xFFA0A0A0);
  };
  // Without noise, no stray pixel can cross the threshold by chance and spoil the count of zero.
  setup.frames.noiseAmplitude = 0;
  CVirtualCamera camera(std::move(setup));
  CCaptureGraph graph;
  ASSERT_TRUE(graph.Start(camera.SourceElement(), camera.Format(), nullptr, nullptr, OwnParts()));
  graph.Filter()->Tracker().SetTouchType(kTouchTypePen);
  ASSERT_TRUE(camera.PushFrame(graph.Source(), 0));
  ASSERT_TRUE(WaitUntilTracked(graph.Filter()->Tracker(), 1));
  // Only the returned count is wanted, so no buffer is passed. Zero before the gain change shows
  // that the later rectangles come from the gain.
  int32_t rects = graph.Filter()->Tracker().CopyDisplayRects(nullptr, 0);
  EXPECT_EQ(rects, 0);
  // The control is changed between two frames of a running graph and has to show in the very next
  // frame rendered.
  ASSERT_TRUE(camera.Controls().Set(capture::kCameraGain, 100, capture::kCameraControlManual));
  ASSERT_TRUE(camera.PushFrame(graph.Source(), 1));
  ASSERT_TRUE(WaitUntilTracked(graph.Filter()->Tracker(), 2));
  rects = graph.Filter()->Tracker().CopyDisplayRects(nullptr, 0);
  EXPECT_GT(rects, 0);
  graph.Stop();
}

TEST(VirtualCamera_Catalogue, isOfferedWithItsTwoFormatsOnlyThroughItsSource) {
  TempDir dir;
  const std::string noFile = (dir.path() / "CameraDevice.xml").string();
  // The state is shared with the sources, so the test can still make enumeration fail after the
  // catalogue has taken ownership of its source.
  auto state = std::make_shared<FakeCameraState>();
  capture::CameraRecord other;
  other.friendlyName = "USB Camera";
  other.devicePath = capture::BuildCameraDevicePath({"a088", "0820", "00", "3-1"});
  other.deviceNode = "/dev/video0";
  state->present.push_back(other);
  {
    capture::CCameraCatalog plain(std::make_unique<FakeCameraSource>(state), noFile);
    ASSERT_EQ(plain.Cameras().size(), 1u);
    EXPECT_FALSE(plain.HasPath(capture::VirtualCameraDevicePath()));
  }
  // The virtual source wraps the fake one and adds its own camera after those found there, hence
  // index 1 below.
  capture::CCameraCatalog catalog(
      std::make_unique<capture::CVirtualCameraSource>(std::make_unique<FakeCameraSource>(state)),
      noFile);
  ASSERT_EQ(catalog.Cameras().size(), 2u);
  // This refers into the catalogue's list, so it is last used before the failing Refresh empties
  // that list.
  const capture::CameraRecord& virtualCamera = catalog.Cameras()[1];
  EXPECT_EQ(virtualCamera.friendlyName, "Lumeno Virtual Camera");
  EXPECT_TRUE(capture::IsVirtualCameraPath(virtualCamera.devicePath));
  EXPECT_FALSE(capture::IsVirtualCameraPath(other.devicePath));
  EXPECT_EQ(catalog.FormatNames(virtualCamera.devicePath),
            (std::vector<std::string>{"640 X 480 YUY2", "640 X 480 MJPG"}));
  EXPECT_EQ(catalog.ChooseDevicePath(virtualCamera.devicePath), virtualCamera.devicePath);
  // A failed enumeration stays a failure.
  state->fails = true;
  // The wrapper must pass the failure on. If it offered just its own camera, the list would hold
  // one entry and the failure would go unseen.
  EXPECT_FALSE(catalog.Refresh());
  EXPECT_TRUE(catalog.Cameras().empty());
  // Alone, without another source.
  capture::CVirtualCameraSource alone(nullptr);
  std::vector<capture::CameraRecord> cameras;
  ASSERT_TRUE(alone.Enumerate(cameras));
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].devicePath, capture::VirtualCameraDevicePath());
}

}  // namespace
}  // namespace lumeno::test
