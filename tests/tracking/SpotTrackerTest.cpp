/*
 * Feeds synthetic camera frames to the tracker and checks which pen input, window messages and
 * masks come out. Most tests call ProcessFrame directly on the test thread; the others use Start
 * and PushFrame, which hand frames to the tracker's own thread, and wait for each one to be
 * counted or call Stop before reading results. Sent() returns the pen input since its last call
 * and empties it, so calls that ignore the result clear what earlier frames left behind. Spot
 * positions are in sixteenths of a camera pixel, while pen moves are in screen pixels.
 * CalibrationRoute and SpotSettingRoute are shared objects that divert spots away from the pen
 * while active.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FakeClock.h"
#include "TrackerTestKit.h"

namespace lumeno::test {
namespace {

using tracking::CSpotTracker;
using tracking::MaskPlane;

class SpotTrackerTest : public TrackerTest {};

TEST(SpotTracker_CorrectLens, bendsTowardsTheTiltedCentre) {
  struct Case {
    POINT in;
    POINT out;
  };
  // x' = 5120 + 0.99 (x - 5120); y through the 15 degree tilt (worked out
  // separately in double precision, truncated).
  const Case cases[] = {
      {{5120, 3840}, {5120, 3848}},
      {{0, 0}, {51, 31}},
      {{10239, 7679}, {10187, 7643}},
      {{2000, 6000}, {2031, 5986}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y);
    const POINT out = tracking::CorrectLens(c.in);
    EXPECT_EQ(out.x, c.out.x);
    EXPECT_EQ(out.y, c.out.y);
  }
}

TEST_F(SpotTrackerTest, minimumSizeIsExclusive) {
  struct Case {
    int w;
    int h;
    bool candidate;
  };
  // Defaults: minimum width 3, height 1, both strictly exceeded.
  const Case cases[] = {{3, 5, false}, {4, 1, false}, {4, 2, true}, {10, 10, true}};
  CSpotTracker& tracker = MakeTracker();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto frame = FrameWithBoxes({{300, 200, c.w, c.h}});
    tracker.ProcessFrame(frame);
    const auto sent = Sent();
    // Looks at the first entry only and asks whether it starts with move, because a candidate
    // produces further input after the move.
    EXPECT_EQ(!sent.empty() && sent[0].rfind("move", 0) == 0, c.candidate);
    // A frame without spots lifts the pen, and the input it causes is dropped, so each case starts
    // with the pen up.
    auto dark = FrameWithBoxes({});
    tracker.ProcessFrame(dark);
    Sent();
  }
}

TEST_F(SpotTrackerTest, penSizeThresholdIsAFifthOfTheGridSize) {
  CSpotTracker& tracker = MakeTracker();
  tracker.SetTouchType(kTouchTypePen);
  tracking::SpotSizePoints points;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) points[r * 3 + c] = {c * 512, r * 384, 100};
  tracker.SpotSizeGrid().SetPoints(points, SIZE{1024, 768});
  struct Case {
    int w;
    int h;
    bool candidate;
  };
  // Areas 20 and 21 lie on either side of the threshold, which must be exceeded. Both boxes are
  // above the minimum width and height, so the grid alone decides.
  const Case cases[] = {{5, 4, false}, {7, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto frame = FrameWithBoxes({{300, 200, c.w, c.h}});
    tracker.ProcessFrame(frame);
    EXPECT_EQ(!Sent().empty(), c.candidate);
    auto dark = FrameWithBoxes({});
    tracker.ProcessFrame(dark);
    Sent();
  }
}

TEST_F(SpotTrackerTest, outsideEveryGridCellAnyMinimumSizeBlobCounts) {
  CSpotTracker& tracker = MakeTracker();
  tracker.SetTouchType(kTouchTypePen);
  tracking::SpotSizePoints points;
  // The grid covers only the top-left quarter of the screen.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) points[r * 3 + c] = {c * 256, r * 192, 1000};
  tracker.SpotSizeGrid().SetPoints(points, SIZE{1024, 768});
  auto inside = FrameWithBoxes({{100, 100, 5, 5}});
  tracker.ProcessFrame(inside);
  EXPECT_TRUE(Sent().empty());
  // Camera 500,400 lies at about 800,640 on the 1024 x 768 screen, beyond the last column and row.
  // The lookup gives 0 there, so 25 pixels are enough.
  auto outside = FrameWithBoxes({{500, 400, 5, 5}});
  tracker.ProcessFrame(outside);
  EXPECT_FALSE(Sent().empty());
}

TEST_F(SpotTrackerTest, largestCandidateDrivesThePen) {
  CSpotTracker& tracker = MakeTracker();
  tracker.SetTouchType(kTouchTypePen);
  const Box small{100, 100, 10, 5};  // area 50
  const Box large{400, 300, 10, 8};  // area 80
  // The smaller box comes first, so taking the first spot found would fail the test.
  auto frame = FrameWithBoxes({small, large});
  tracker.ProcessFrame(frame);
  const POINT expected = tracking::CorrectLens(BoxCentre16(large));
  // CurrentSpot() holds the lens-corrected camera position, before it is mapped to the screen.
  EXPECT_EQ(tracker.CurrentSpot().x, expected.x);
  EXPECT_EQ(tracker.CurrentSpot().y, expected.y);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], MoveTo(ScreenOf(BoxCentre16(large))));
  EXPECT_EQ(sent[1], "leftdown");
  RECT rects[4];
  // Both boxes are kept for display although only the larger one moves the pen.
  ASSERT_EQ(tracker.CopyDisplayRects(rects, 4), 2);
}

TEST_F(SpotTrackerTest, offScreenPenSpotIsDroppedButCalibrationKeepsIt) {
  // Set before the tracker is made, so the deviation is in place for its first frame.
  calibration_.SetDeviation(0, -20);
  CSpotTracker& tracker = MakeTracker();
  tracker.SetTouchType(kTouchTypePen);
  // Camera row 4 maps to about screen row 6; 20 up is off the screen.
  const Box nearTop{300, 2, 6, 5};
  auto frame = FrameWithBoxes({nearTop});
  tracker.ProcessFrame(frame);
  EXPECT_TRUE(Sent().empty());

  MessageLog log;
  // In mode 0 the same frame now yields a calibration message. The spot is sent in camera
  // coordinates, so the deviation that pushed the pen off the screen plays no part.
  CalibrationRoute.Activate(log.Window(), 0);
  tracker.ProcessFrame(frame);
  const auto spots = log.Of(kMsgCalibrationSpot);
  ASSERT_EQ(spots.size(), 1u);
  const POINT c = tracking::CorrectLens(BoxCentre16(nearTop));
  // y goes in the upper 16 bits and x in the lower. The largest values, 7679 and 10239, fit
  // without touching each other.
  EXPECT_EQ(spots[0].lParam, static_cast<LPARAM>((c.y << 16) | c.x));
  EXPECT_TRUE(Sent().empty());
}

// The samples a manual calibration or correction collects are the points the
// pen is later mapped from; raw samples left the corners several pixels off.
TEST_F(SpotTrackerTest, calibrationSamplesAreLensCorrectedLikeMappedSpots) {
  CSpotTracker& tracker = MakeTracker();
  tracker.SetTouchType(kTouchTypePen);
  // The correction is largest far from the centre.
  const Box boxes[] = {
      {2, 2, 6, 5}, {630, 2, 6, 5}, {2, 470, 6, 5}, {630, 470, 6, 5}, {317, 237, 6, 5}};
  // The log outlives the loop and keeps the messages of earlier boxes, so the newest is read with
  // back().
  MessageLog log;
  for (const Box& box : boxes) {
    SCOPED_TRACE(testing::Message() << box.x << "," << box.y);
    auto frame = FrameWithBoxes({box});
    auto dark = FrameWithBoxes({});
    tracker.ProcessFrame(frame);
    // Taken in normal operation, as the reference for the sample that calibration sends for the
    // same frame.
    const POINT mapped = tracker.CurrentSpot();
    // Lifts the pen before calibration starts, so the input of this box does not run into the
    // next.
    tracker.ProcessFrame(dark);
    Sent();

    CalibrationRoute.Activate(log.Window(), 0);
    tracker.ProcessFrame(frame);
    CalibrationRoute.Deactivate();
    const auto spots = log.Of(lumeno::kMsgCalibrationSpot);
    ASSERT_FALSE(spots.empty());
    EXPECT_EQ(spots.back().lParam, static_cast<LPARAM>((mapped.y << 16) | mapped.x));
    EXPECT_EQ(tracker.CurrentSpot().x, mapped.x);
    EXPECT_EQ(tracker.CurrentSpot().y, mapped.y);
  }
}

TEST_F(SpotTrackerTest, calibrationModeOneSendsEveryFrame) {
  CSpotTracker& tracker = MakeTracker();
  MessageLog log;
  CalibrationRoute.Activate(log.Window(), 1);
  // A frame without boxes shows that mode 1 sends frames whether or not they hold a spot.
  auto frame = FrameWithBoxes({});
  tracker.ProcessFrame(frame);
  tracker.ProcessFrame(frame);
  const auto frames = log.Of(kMsgCalibrateFrame);
  ASSERT_EQ(frames.size(), 2u);
  // The message carries the address of the caller's frame and not a copy, so a receiver may use it
  // only while that frame exists.
  EXPECT_EQ(frames[0].lParam, reinterpret_cast<LPARAM>(&frame));
  EXPECT_TRUE(log.Of(kMsgCalibrationSpot).empty());
}

TEST_F(SpotTrackerTest, stuckPixelsAreMaskedOnlyOutsideCalibration) {
  CSpotTracker& tracker = MakeTracker();
  tracker.SetFixedBlobTime(5);  // counter interval 1: every frame counts
  const Box stuck{200, 200, 6, 6};
  auto frame = FrameWithBoxes({stuck});
  MessageLog log;
  // The same spot at the same place for 400 frames would normally be masked. While calibration
  // runs, each frame must report it and the mask must stay open.
  CalibrationRoute.Activate(log.Window(), 0);
  for (int i = 0; i < 400; ++i) tracker.ProcessFrame(frame);
  EXPECT_EQ(log.Of(kMsgCalibrationSpot).size(), 400u);
  // The mask is stored row by row, 640 entries to a row. Row 203, column 203 lies inside the box,
  // which covers 200 to 205 both ways.
  EXPECT_EQ(tracker.Masks().DynamicMask().Data()[203 * 640 + 203], tracking::kMaskPass);

  CalibrationRoute.Deactivate();
  int framesWithInput = 0;
  for (int i = 0; i < 400; ++i) {
    tracker.ProcessFrame(frame);
    // Sent() empties the list each time, so this counts frames that caused input and not the input
    // itself.
    if (!Sent().empty()) ++framesWithInput;
  }
  EXPECT_EQ(tracker.Masks().DynamicMask().Data()[203 * 640 + 203], tracking::kMaskBlocked);
  // The spot drove the pen until it was masked, then only the release came.
  EXPECT_GT(framesWithInput, 1);
  EXPECT_LT(framesWithInput, 400);
}

TEST_F(SpotTrackerTest, spotSettingReportsTheLargestBox) {
  CSpotTracker& tracker = MakeTracker();
  MessageLog log;
  const Box a{100, 100, 6, 6};
  const Box b{300, 200, 9, 7};
  auto frame = FrameWithBoxes({a, b});
  struct Case {
    int mode;
    bool posts;
    bool wholePixels;
  };
  // Mode 0 posts nothing, mode 1 reports the centre in sixteenths of a pixel, and mode 2 reports
  // it in whole pixels.
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SpotSettingRoute.Activate(log.Window(), c.mode);
    // The log keeps the reports of earlier modes, so the test counts the increase.
    const size_t before = log.Of(kMsgSpotSetting).size();
    tracker.ProcessFrame(frame);
    const auto reports = log.Of(kMsgSpotSetting);
    ASSERT_EQ(reports.size(), before + (c.posts ? 1 : 0));
    if (!c.posts) continue;
    // The area of the larger box, 9 * 7. The other has 36.
    EXPECT_EQ(reports.back().wParam, 63u);
    // The reported centre is the measured one without the lens correction, unlike the calibration
    // samples.
    POINT centre = BoxCentre16(b);
    // Shifting right by 4 divides by 16 and drops the fraction.
    if (c.wholePixels) centre = POINT{centre.x >> 4, centre.y >> 4};
    EXPECT_EQ(reports.back().lParam, static_cast<LPARAM>((centre.y << 16) | centre.x));
  }
  // Checked after all three modes, so none of them may let a spot through to the pen, not even
  // mode 0, which posts nothing.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SpotTrackerTest, newFrameSizeResetsTheMasks) {
  CSpotTracker& tracker = MakeTracker();
  tracker.Masks().MaskRect(RECT{0, 0, 100, 100});
  ASSERT_EQ(tracker.Masks().StaticMask().Data()[10 * 640 + 10], tracking::kMaskBlocked);
  // Start takes the new size and rebuilds the masks, since an old mask's row length would not
  // match the new frames. Stop follows at once, so the tracker's thread is no longer running when
  // the mask is read.
  ASSERT_TRUE(tracker.Start(nullptr, 320, 240));
  tracker.Stop();
  const auto& mask = tracker.Masks().StaticMask();
  ASSERT_EQ(mask.Width(), 320);
  ASSERT_EQ(mask.Height(), 240);
  for (int i = 0; i < mask.Count(); ++i) ASSERT_EQ(mask.Data()[i], tracking::kMaskPass) << i;
}

TEST_F(SpotTrackerTest, refusesFramesLargerThanVga) {
  CSpotTracker& tracker = MakeTracker();
  // Large enough for the bigger frame, so either size can be pushed from the same buffer.
  std::vector<unsigned short> pixels(800 * 600, 0x8000);
  EXPECT_FALSE(tracker.PushFrame(pixels.data(), 640, 480));  // not started
  EXPECT_FALSE(tracker.Start(nullptr, 800, 600));
  // One column more than the limit is already refused, and after a refused start the tracker is
  // not running.
  EXPECT_FALSE(tracker.Start(nullptr, 641, 480));
  EXPECT_FALSE(tracker.Running());
  ASSERT_TRUE(tracker.Start(nullptr, 640, 480));
  // The size is checked for each frame too, and a refused one does not stop the tracker: the next
  // frame of 640 x 480 is accepted and processed.
  EXPECT_FALSE(tracker.PushFrame(pixels.data(), 800, 600));
  EXPECT_TRUE(tracker.PushFrame(pixels.data(), 640, 480));
  EXPECT_TRUE(WaitForFrames(1));
}

TEST_F(SpotTrackerTest, startupCheckKeepsThePenStillForFiftyFrames) {
  struct Case {
    bool spotsBefore;
    int lastArea;  // of frame 50's only spot, 0 for none
    bool clutter;
  };
  // Frame 50 alone decides. A spot of 7 x 43 = 301 pixels counts as clutter even when the 49
  // frames before it were dark, and spots in those frames do not count when the last one is dark.
  const Case cases[] = {{true, 301, true},
                        {true, 300, false},
                        {true, 0, false},
                        {false, 301, true},
                        {false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spotsBefore << " " << c.lastArea);
    CSpotTracker& tracker = MakeTracker();
    tracker.SetTouchType(kTouchTypePen);
    MessageLog log;
    tracker.SetNotifyWindow(log.Window());
    ASSERT_TRUE(tracker.Start(nullptr, 640, 480));
    auto busy = FrameWithBoxes({{300, 200, 20, 20}});
    auto dark = FrameWithBoxes({});
    for (int i = 1; i < 50; ++i) {
      ASSERT_TRUE(tracker.PushFrame((c.spotsBefore ? busy : dark).Data(), 640, 480));
      // Waiting for each frame keeps the buffers free. Without it a push could be refused and the
      // count to 50 would be off.
      ASSERT_TRUE(WaitForFrames(i));
    }
    EXPECT_TRUE(tracker.StartupCheckActive());
    // Only moves are ruled out here; other input may appear during the check.
    for (const std::string& line : Sent()) EXPECT_EQ(line.rfind("move", 0), std::string::npos);
    EXPECT_TRUE(log.Of(kMsgStartupCheckDone).empty());
    auto last = c.lastArea > 0 ? FrameWithBoxes({{100, 100, 7, c.lastArea / 7}}) : dark;
    ASSERT_TRUE(tracker.PushFrame(last.Data(), 640, 480));
    ASSERT_TRUE(WaitForFrames(50));
    // Ends the thread before the messages are counted, so nothing can arrive in between. It also
    // leaves the tracker free for the direct ProcessFrame calls below.
    tracker.Stop();
    EXPECT_FALSE(tracker.StartupCheckActive());
    // The end of the check is announced exactly once, with or without clutter.
    EXPECT_EQ(log.Of(kMsgStartupCheckDone).size(), 1u);
    EXPECT_EQ(log.Of(kMsgStartupClutter).size(), c.clutter ? 1u : 0u);
    // The next frame drives the pen again.
    tracker.ProcessFrame(busy);
    EXPECT_FALSE(Sent().empty());
    // Lift the pen, so that the next case starts with it up.
    tracker.ProcessFrame(dark);
    Sent();
  }
}

// Rates are measured over 25 frames and reported every 20. A report is read
// after the tracker has gone on measuring; it must still give the rates of
// its own frame, not whatever the tracker holds by then.
TEST_F(SpotTrackerTest, frameRateReportsCarryTheirOwnValues) {
  // Time moves only when the test advances it, so the rates come out the same on a slow machine.
  // The clock is installed before the tracker exists, so no real time gets into the measurements.
  FakeClock clock(1'000'000'000);
  ScopedClock installed(clock);
  CSpotTracker& tracker = MakeTracker();
  MessageLog log;
  tracker.SetNotifyWindow(log.Window());
  ASSERT_TRUE(tracker.Start(nullptr, 640, 480));
  auto dark = FrameWithBoxes({});
  // 25 frames per second for 25 frames, then 50 per second.
  for (int i = 1; i <= 80; ++i) {
    // The clock moves before the push and the test then waits, so each frame is timed at its own
    // step. Frames 1 to 25 take 25 * 40 ms = 1 s and each later group of 25 takes 0.5 s.
    clock.Advance(i <= 25 ? 40'000'000 : 20'000'000);
    ASSERT_TRUE(tracker.PushFrame(dark.Data(), 640, 480));
    ASSERT_TRUE(WaitForFrames(i));
  }
  tracker.Stop();
  EXPECT_FLOAT_EQ(tracker.RecentFrameRate(), 50.0f);
  // The average covers all measured frames: 75 in 1 + 0.5 + 0.5 = 2 seconds. The last five frames
  // do not complete a group and are left out.
  EXPECT_FLOAT_EQ(tracker.AverageFrameRate(), static_cast<float>(75 / 2.0));
  struct Report {
    float recent;
    float average;
  };
  // Reports at frames 20, 40, 60 and 80; measurements at 25, 50 and 75.
  const Report expected[] = {{0.0f, 0.0f},
                             {25.0f, 25.0f},
                             {50.0f, static_cast<float>(50 / 1.5)},
                             {50.0f, static_cast<float>(75 / 2.0)}};
  const auto reports = log.Of(kMsgFrameRates);
  ASSERT_EQ(reports.size(), std::size(expected));
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "report " << i);
    // Both rates travel inside the message, the recent one in wParam and the average in lParam, so
    // a late reader gets the values of that report.
    EXPECT_FLOAT_EQ(FrameRateFromParam(reports[i].wParam), expected[i].recent);
    EXPECT_FLOAT_EQ(FrameRateFromParam(static_cast<uintptr_t>(reports[i].lParam)),
                    expected[i].average);
  }
}

// The tracker thread blocks in a send to this thread's window: the pool then
// runs dry and frames are dropped, and Stop still ends the thread by serving
// the send while it waits.
TEST_F(SpotTrackerTest, busyTrackerDropsFramesAndStillStops) {
  CSpotTracker& tracker = MakeTracker();
  std::atomic<int> sends{0};
  // The window belongs to this thread, and a send from another thread is delivered only when this
  // thread handles messages. No call between the pushes does so, which keeps the tracker blocked.
  HWND window = CreateMessageWindow([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    if (message == kMsgCalibrateFrame) ++sends;
    return 0;
  });
  CalibrationRoute.Activate(window, 1);
  ASSERT_TRUE(tracker.Start(nullptr, 640, 480));
  auto dark = FrameWithBoxes({});
  EXPECT_TRUE(tracker.PushFrame(dark.Data(), 640, 480));
  // The first frame is being processed (blocked), the second waits in the
  // queue; the third finds no free buffer.
  EXPECT_TRUE(tracker.PushFrame(dark.Data(), 640, 480));
  // Two buffers are in use whether or not the tracker has already picked up the first frame, and
  // the blocked send keeps either from being returned, so the result does not depend on timing.
  EXPECT_FALSE(tracker.PushFrame(dark.Data(), 640, 480));
  tracker.Stop();
  EXPECT_FALSE(tracker.Running());
  // At least the first frame reached the window while Stop waited. The queued second one may or
  // may not be processed before the thread ends, so the exact count is left open.
  EXPECT_GE(sends.load(), 1);
  // Only after Stop, when no thread is left that could still send to the window.
  DestroyWindow(window);
}

TEST_F(SpotTrackerTest, destructionSavesMasksUnlessTold) {
  for (bool noSave : {false, true}) {
    SCOPED_TRACE(noSave);
    // Both files are removed first, so one that exists later was written in this round.
    std::filesystem::remove(app::GetStaticMaskFilePath());
    std::filesystem::remove(app::GetDynamicMaskFilePath());
    {
      CSpotTracker& tracker = MakeTracker();
      tracker.Masks().MaskRect(RECT{0, 0, 64, 48});
      tracker.SetMinimumSpotSize(5, 2);
      tracker.SetNoSaveMasks(noSave);
      // Destroys the tracker, which is what saves the masks. The reference above is dead from here
      // on.
      tracker_.reset();
    }
    EXPECT_EQ(std::filesystem::exists(app::GetStaticMaskFilePath()), !noSave);
    EXPECT_EQ(std::filesystem::exists(app::GetDynamicMaskFilePath()), !noSave);
    // The minimum size is read back in both rounds, since the switch covers the masks only.
    EXPECT_EQ(ReadMinimumWidth(), 5);
    EXPECT_EQ(ReadMinimumHeight(), 2);
  }
  // A new tracker loads the saved static mask.
  std::filesystem::remove(app::GetStaticMaskFilePath());
  {
    CSpotTracker& tracker = MakeTracker();
    // SetNoSaveMasks is not called here, so this also shows that saving is the default.
    tracker.Masks().MaskRect(RECT{0, 0, 64, 48});
    tracker_.reset();
  }
  CSpotTracker& reloaded = MakeTracker();
  // Row 10, column 10 lies inside the masked 64 x 48 area; row 100, column 100 lies outside and
  // must still pass.
  EXPECT_EQ(reloaded.Masks().StaticMask().Data()[10 * 640 + 10], tracking::kMaskBlocked);
  EXPECT_EQ(reloaded.Masks().StaticMask().Data()[100 * 640 + 100], tracking::kMaskPass);
}

// Records what the tracker hands the bridges.
class RecordingPeers final : public tracking::IVirtualPenSink {
 public:
  explicit RecordingPeers(std::vector<std::string>* log) : log_(log) {}
  void BeginFrame() override { log_->push_back("begin"); }
  void AddSpot(POINT p) override {
    log_->push_back("spot " + std::to_string(p.x) + " " + std::to_string(p.y));
  }
  void EndFrame() override { log_->push_back("end"); }

 private:
  std::vector<std::string>* log_;
};

// Stands in for a board application that is always visible, so its handlers run for each frame. It
// writes to the same log as RecordingPeers, which makes the order of calls across both visible.
class VisibleBoardApp final : public tracking::IBoardAppBridge {
 public:
  explicit VisibleBoardApp(std::vector<std::string>* log) : log_(log) {}
  bool LocateVisibleApp() override { return true; }
  void SetEraserMultiple(int32_t m) override { log_->push_back("eraser " + std::to_string(m)); }
  int32_t ToolHandler(const tracking::TSpotCandidate*, int32_t count, int32_t type) override {
    log_->push_back("tool " + std::to_string(count) + " " + std::to_string(type));
    return toolResult;
  }
  int32_t GestureHandler(const tracking::TSpotCandidate*, int32_t count, POINT* pen) override {
    log_->push_back("gesture " + std::to_string(count));
    // Replaces the pen position, so the test can tell from the input whether the tracker uses what
    // the handler returns. The pointer may be null.
    if (pen != nullptr) *pen = POINT{10, 20};
    return 1;
  }
  // Public so that a test can change the answer between frames: 1 lets the spots go on to the pen,
  // 0 keeps them from it.
  int32_t toolResult = 1;

 private:
  std::vector<std::string>* log_;
};

TEST_F(SpotTrackerTest, bridgesSeeEverySpotInAreaOrder) {
  std::vector<std::string> calls;
  VisibleBoardApp app(&calls);
  tracking::TrackerParts parts;
  // Passed as a plain pointer and kept by the test, which later changes toolResult. The virtual
  // pen sink is handed over for good.
  parts.boardApp = &app;
  parts.virtualPen = std::make_unique<RecordingPeers>(&calls);
  CSpotTracker& tracker = MakeTracker(std::move(parts));
  tracker.SetTouchType(kTouchTypeFinger);
  tracker.SetEraserMultiple(3);
  const Box small{100, 100, 5, 5};
  const Box large{400, 300, 8, 8};
  // The smaller box is listed first, so the expected order, area 64 before area 25, must come from
  // the tracker's sorting.
  auto frame = FrameWithBoxes({small, large});
  tracker.ProcessFrame(frame);
  const POINT l = ScreenOf(BoxCentre16(large));
  const POINT s = ScreenOf(BoxCentre16(small));
  // With spots present the sink's frame is closed before the application is called, and the tool
  // handler runs before the gesture handler. Both handlers are given the full count of 2.
  const std::vector<std::string> expected = {
      "begin",
      "spot " + std::to_string(l.x) + " " + std::to_string(l.y),
      "spot " + std::to_string(s.x) + " " + std::to_string(s.y),
      "end",
      "eraser 3",
      "tool 2 1",
      "gesture 2"};
  EXPECT_EQ(calls, expected);
  // The gesture handler moved the pen point.
  const auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], MoveTo(POINT{10, 20}));

  // Clears the first frame's calls, so the comparison below covers the dark frame alone.
  calls.clear();
  auto dark = FrameWithBoxes({});
  tracker.ProcessFrame(dark);
  // Without spots the application's handlers run inside the frame.
  EXPECT_EQ(calls, (std::vector<std::string>{"begin", "tool 0 1", "gesture 0", "end"}));

  // Multi-pen mode: the tool handler takes the spots, pen input gets nothing.
  app.toolResult = 0;
  calls.clear();
  // Drops the input left by the dark frame, so the check that follows sees this frame only.
  Sent();
  tracker.ProcessFrame(frame);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace lumeno::test
