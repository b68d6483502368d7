// A scripted pen session from rendered camera frames to recorded mouse input:
// the calibration is fitted from the simulator's own view of the screen, the
// frames go through PushFrame and the tracker thread, and time comes from a
// fake clock that moves one camera frame per frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "PenScene.h"
#include "TrackerTestKit.h"

namespace lumeno::test {
namespace {

using sim::Point2;

constexpr uint64_t kFrameNs = 33'333'333;

struct FrameResult {
  std::vector<Point2> pens;  // scripted screen points
  std::vector<INPUT> input;  // what the frame sent
};

std::string Kinds(const std::vector<INPUT>& input) {
  std::string text;
  for (const INPUT& in : input) {
    if (!text.empty()) text += ", ";
    const std::string d = platform::DescribeInput(in);
    text += d.substr(0, d.find(' '));
  }
  return text;
}

POINT ScreenPixels(const INPUT& move) {
  // The inverse of x * 65535 / 1024 (truncated) lies within one pixel.
  return POINT{static_cast<int32_t>(std::lround(move.mi.dx * 1024.0 / 65535.0)),
               static_cast<int32_t>(std::lround(move.mi.dy * 768.0 / 65535.0))};
}

class PenSessionTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    sim::ScreenView view;
    view.coverage = 0.8;
    view.keystone = 0.08;
    view.rotationDeg = 3.0;
    auto map = sim::Homography::FromView(view);
    ASSERT_TRUE(map.has_value());
    scene_ = std::make_unique<sim::PenScene>(*map);
    // The calibration a 5 x 5 manual calibration would take of this view.
    std::vector<CalibPointPair> pairs;
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) {
        const POINT screen{64 + 224 * i, 48 + 168 * j};
        const auto camera = map->MapSixteenths(Point2{double(screen.x), double(screen.y)});
        ASSERT_TRUE(camera.has_value());
        pairs.push_back(CalibPointPair{screen.x, screen.y, camera->x, camera->y});
      }
    calibration_.SetPairs(pairs);
    ASSERT_TRUE(calibration_.Fit());
  }

  // Where the tracker should put a scripted point: its true camera position,
  // lens-corrected and mapped through the fitted calibration.
  POINT Expected(Point2 screen) const {
    const Point2 c = scene_->CameraPoint(screen);
    const POINT camera16{static_cast<int32_t>(std::lround(c.x * 16)),
                         static_cast<int32_t>(std::lround(c.y * 16))};
    return ScreenOf(camera16);
  }

  void Run(const std::vector<Point2>& pens) {
    clock_.Advance(kFrameNs);
    std::vector<sim::Pen> drawn;
    for (const Point2& p : pens) drawn.push_back(sim::Pen{p, 3.0, 250});
    scene_->Render(frame_, drawn, frameNumber_++);
    ASSERT_TRUE(tracker_->PushFrame(frame_.Data(), 640, 480));
    ASSERT_TRUE(WaitForFrames(++pushed_));
    results_.push_back(FrameResult{pens, recorder_.TakeRecords()});
  }
  void RunDark(int frames) {
    for (int i = 0; i < frames; ++i) Run({});
  }
  void RunStill(Point2 p, int frames) {
    for (int i = 0; i < frames; ++i) Run({p});
  }

  // Every move of frames [first, last) lies within 2 pixels of where the
  // tracker should put the frame's (single) pen.
  void ExpectMovesOnTarget(size_t first, size_t last) {
    for (size_t f = first; f < last; ++f) {
      const FrameResult& r = results_[f];
      if (r.pens.size() != 1) continue;
      const POINT want = Expected(r.pens[0]);
      for (const INPUT& in : r.input) {
        if ((in.mi.dwFlags & MOUSEEVENTF_MOVE) == 0) continue;
        const POINT got = ScreenPixels(in);
        EXPECT_LE(std::abs(got.x - want.x), 2) << "frame " << f;
        EXPECT_LE(std::abs(got.y - want.y), 2) << "frame " << f;
        const double offX = want.x - r.pens[0].x, offY = want.y - r.pens[0].y;
        maxOffset_ = std::max(maxOffset_, std::hypot(offX, offY));
        ++checkedMoves_;
      }
    }
  }

  std::string KindsOf(size_t frame) const { return Kinds(results_[frame].input); }

  FakeClock clock_{10'000'000'000ull};
  ScopedClock installedClock_{clock_};
  std::unique_ptr<sim::PenScene> scene_;
  CImageFrameT<unsigned short> frame_;
  uint32_t frameNumber_ = 0;
  int64_t pushed_ = 0;
  std::vector<FrameResult> results_;
  double maxOffset_ = 0;
  int checkedMoves_ = 0;
};

TEST_F(PenSessionTest, scriptedSessionGivesTheRightInput) {
  tracking::CSpotTracker& tracker = MakeTracker();
  tracker.SetTouchType(kTouchTypePen);
  ASSERT_TRUE(tracker.Start(nullptr, 640, 480));

  // The start-up check's 50 frames, then a little more darkness.
  RunDark(55);
  for (size_t f = 0; f < results_.size(); ++f) EXPECT_EQ(KindsOf(f), "") << f;

  // A tap.
  const size_t tap = results_.size();
  RunStill({300, 250}, 3);
  RunDark(5);
  EXPECT_EQ(KindsOf(tap), "move, leftdown");
  EXPECT_EQ(KindsOf(tap + 1), "move");
  EXPECT_EQ(KindsOf(tap + 2), "move");
  EXPECT_EQ(KindsOf(tap + 3), "move, leftup");
  EXPECT_EQ(KindsOf(tap + 4), "");
  ExpectMovesOnTarget(tap, tap + 3);

  // A double tap: the second press, 167 ms later and a few pixels away, is
  // preceded by a release and a press so that the desktop sees a click.
  const size_t dbl = results_.size();
  RunStill({600, 300}, 2);
  RunDark(3);
  RunStill({604, 302}, 2);
  RunDark(10);
  EXPECT_EQ(KindsOf(dbl), "move, leftdown");
  EXPECT_EQ(KindsOf(dbl + 2), "move, leftup");
  EXPECT_EQ(KindsOf(dbl + 5), "move, leftdown, leftup, leftdown");
  EXPECT_EQ(KindsOf(dbl + 7), "move, leftup");
  ExpectMovesOnTarget(dbl, dbl + 7);

  // A stroke across the screen at 16 pixels a frame.
  const size_t stroke = results_.size();
  for (int i = 0; i <= 50; ++i) Run({{100.0 + 16 * i, 600.0}});
  RunDark(10);
  EXPECT_EQ(KindsOf(stroke), "move, leftdown");
  for (size_t f = stroke + 1; f <= stroke + 50; ++f) EXPECT_EQ(KindsOf(f), "move") << f;
  EXPECT_EQ(KindsOf(stroke + 51), "move, leftup");
  ExpectMovesOnTarget(stroke, stroke + 51);
  // The pointer moved monotonically to the right.
  for (size_t f = stroke + 1; f <= stroke + 50; ++f)
    EXPECT_GT(results_[f].input[0].mi.dx, results_[f - 1].input[0].mi.dx) << f;

  // Resting two seconds gives one right click, then only moves; lifting the
  // pen sends no button event.
  const size_t rest = results_.size();
  RunStill({512, 400}, 60);
  RunDark(10);
  EXPECT_EQ(KindsOf(rest), "move, leftdown");
  int rightClicks = 0;
  for (size_t f = rest + 1; f < rest + 61; ++f) {
    const std::string kinds = KindsOf(f);
    if (kinds == "leftup, rightdown, rightup") {
      ++rightClicks;
      // More than 1500 ms after the hold began (the frame after the press).
      EXPECT_GE(f - (rest + 1), 46u);
      EXPECT_LE(f - (rest + 1), 47u);
    } else {
      EXPECT_TRUE(kinds == "move" || kinds == "") << f << ": " << kinds;
    }
  }
  EXPECT_EQ(rightClicks, 1);
  ExpectMovesOnTarget(rest, rest + 60);

  // Two fingers: one touches, a second comes, and they move apart.
  tracker.SetTouchType(kTouchTypeFinger);
  const size_t fingers = results_.size();
  RunStill({462, 400}, 3);
  for (int k = 0; k < 12; ++k) Run({{462.0 - 4 * k, 400.0}, {562.0 + 4 * k, 400.0}});
  RunDark(5);
  EXPECT_EQ(KindsOf(fingers), "move, leftdown");
  ExpectMovesOnTarget(fingers, fingers + 3);
  // The second finger lifts the left button out of the way, down the screen.
  EXPECT_EQ(KindsOf(fingers + 3), "move, leftup");
  int wheels = 0;
  for (size_t f = fingers + 4; f < results_.size(); ++f) {
    for (const INPUT& in : results_[f].input) {
      ASSERT_EQ(in.mi.dwFlags, MOUSEEVENTF_WHEEL) << f << ": " << KindsOf(f);
      const int32_t amount = static_cast<int32_t>(in.mi.mouseData);
      EXPECT_GT(amount, 0) << f;  // apart: up
      EXPECT_EQ(amount % 40, 0) << f;
      ++wheels;
    }
  }
  EXPECT_GE(wheels, 2);

  tracker.Stop();
  std::printf(
      "checked %d moves; the expected points lie up to %.2f screen pixels from the "
      "scripted points\n",
      checkedMoves_, maxOffset_);
  RecordProperty("max_offset_from_script_px", std::to_string(maxOffset_));
}

}  // namespace
}  // namespace lumeno::test
