/*
 * Drives the position smoother and the pen input object with made-up pen points, wheel gestures
 * and spot lists, and compares what they send with the expected mouse records. A scoped
 * environment first installs a hand-driven clock, a recorder in place of the input backend and
 * known switch values, then restores them. Points pass through the smoother and the scaling to
 * absolute units before they reach the recorder, where tests drain them and mostly compare them as
 * text. Time moves only when a test advances the clock, so the waits can be checked to the
 * millisecond. A second smoother, written straight from the formulas, supplies expected values
 * where smoothing makes them hard to write by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "PenInput.h"
#include "Switches.h"
#include "platform/input.h"

namespace lumeno::tracking {
namespace {

using lumeno::platform::DescribeInput;
using lumeno::platform::InputBackend;
using lumeno::platform::InputRecorder;
using lumeno::platform::InstallInputBackend;
using test::FakeClock;
using test::ScopedClock;
using Stream = std::vector<std::string>;

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kStartMs = 100000;  // far from tick 0, where the first press record sits

std::string MoveTo(int32_t x, int32_t y) {
  return "move " + std::to_string(x) + " " + std::to_string(y);
}

Stream Describe(const std::vector<INPUT>& records) {
  Stream out;
  for (const INPUT& r : records) out.push_back(DescribeInput(r));
  return out;
}

// rfind with start 0 is a prefix test, so whatever is not a move counts as a button event, a wheel
// record included. An empty stream gives false.
bool HasButtonEvent(const Stream& stream) {
  for (const std::string& s : stream) {
    if (s.rfind("move ", 0) != 0) return true;
  }
  return false;
}

// Switches pen input on (the calibration route off), records what is sent
// and drives the tick count by hand; everything is put back afterwards.
class ScopedPenEnvironment {
 public:
  // Members are built in the order they are declared, so clock_ and recorder_ already exist when
  // the scope and the backend take their addresses. Each exchange stores the test value and hands
  // back the old one for the destructor.
  ScopedPenEnvironment()
      : clockScope_(clock_),
        previousBackend_(InstallInputBackend(&recorder_)),
        savedControl_(PenControlEnabled.exchange(1)),
        savedRouteActive_(CalibrationRoute.active.exchange(0)) {}
  // The body runs before the members are destroyed, so the previous backend is back in place while
  // recorder_ still exists. clockScope_ then goes before clock_, because members die in reverse
  // order.
  ~ScopedPenEnvironment() {
    CalibrationRoute.active.store(savedRouteActive_);
    PenControlEnabled.store(savedControl_);
    InstallInputBackend(previousBackend_);
  }
  ScopedPenEnvironment(const ScopedPenEnvironment&) = delete;
  ScopedPenEnvironment& operator=(const ScopedPenEnvironment&) = delete;

  FakeClock clock_{kStartMs * kNsPerMs};
  InputRecorder recorder_;

 private:
  ScopedClock clockScope_;
  InputBackend* previousBackend_;
  int32_t savedControl_;
  int32_t savedRouteActive_;
};

class PenInputTest : public ::testing::Test {
 protected:
  // pen_ is already built when this body runs, so the size is set after the pen got its
  // calibration. The pen has to read the size when it reports, which is also what lets
  // UseUnitScreen change it halfway through a test.
  PenInputTest() { calibration_.SetScreenSize(1024, 768); }

  // One pixel becomes one absolute unit.
  void UseUnitScreen() { calibration_.SetScreenSize(kAbsoluteInputMax, kAbsoluteInputMax); }

  void Pen(int32_t x, int32_t y) {
    const POINT p{x, y};
    pen_.ReportPenPosition(&p);
  }
  void Lift() { pen_.ReportPenPosition(nullptr); }
  void Wheel(int32_t x, int32_t y, int32_t amount) {
    const POINT p{x, y};
    pen_.ReportWheelGesture(&p, amount);
  }
  void AdvanceMs(uint64_t ms) { env_.clock_.Advance(ms * kNsPerMs); }
  // Taking the records also empties the recorder, so each expectation covers only what was sent
  // since the last call. Tests call it without looking at the result to drop the records of their
  // setup.
  Stream Take() { return Describe(env_.recorder_.TakeRecords()); }
  std::vector<INPUT> TakeRaw() { return env_.recorder_.TakeRecords(); }

  // The order of these members matters: the environment must be in place before the pen exists,
  // and calibration_ must be built before pen_, which is constructed from it.
  ScopedPenEnvironment env_;
  CalibrationSet calibration_;
  CPenInput pen_{calibration_};
};

using PenInput_ReportPenPosition = PenInputTest;
using PenInput_SetClickMode = PenInputTest;
using PenInput_SetButtonStateUp = PenInputTest;
using PenInput_ReportWheelGesture = PenInputTest;
using PenInput_TrackTwoSpotGesture = PenInputTest;

// The smoother as its formulas read, in 64 bits with floor division and its
// own weights.
class ModelSmoother {
 public:
  // Gives the share, out of 256, that a stage moves towards its input for a squared distance of
  // index. Index 12 gives 12.4718 / 0.00075488 = about 16521, whose root is 128.5, so 128 or one
  // half; index 48 gives 253.
  static int64_t Weight(int64_t index) {
    return static_cast<int64_t>(
        std::floor(std::sqrt((index + 0.47179984902404837) / 0.0007548797584384774)));
  }

  // The first point after a reset fills all five stages, so it comes out unchanged. Later points
  // pass through the stages as a chain, where each stage moves towards the value the one before it
  // has just reached. Values are held in 1/256 pixel.
  POINT Feed(POINT p) {
    if (!started_) {
      for (int k = 0; k < 5; ++k) {
        x_[k] = int64_t{p.x} * 256;
        y_[k] = int64_t{p.y} * 256;
      }
      started_ = true;
    } else {
      // The distance runs from the raw point to the last stage's output in whole pixels, and is
      // taken before the stages change. It gives a single weight for both axes and all five
      // stages.
      const int64_t ex = p.x - FloorDiv256(x_[4]);
      const int64_t ey = p.y - FloorDiv256(y_[4]);
      int64_t d2 = ex * ex + ey * ey;
      // Caps the index at 48, so the weight stops at 253 and entry 49, which is 256, is not used
      // here. Even a very long jump therefore leaves 3/256 of the way at each stage.
      if (d2 >= 49) d2 = 48;
      const int64_t a = Weight(d2);
      int64_t inX = int64_t{p.x} * 256;
      int64_t inY = int64_t{p.y} * 256;
      for (int k = 0; k < 5; ++k) {
        x_[k] = FloorDiv256(a * inX + (256 - a) * x_[k]);
        y_[k] = FloorDiv256(a * inY + (256 - a) * y_[k]);
        inX = x_[k];
        inY = y_[k];
      }
    }
    return Output();
  }
  // Rounds down to whole pixels, so a stage value of 300.9 reads as 300 and -0.1 reads as -1. It
  // does not look at started_, so it has a meaning only after a Feed.
  POINT Output() const {
    return POINT{static_cast<int32_t>(FloorDiv256(x_[4])),
                 static_cast<int32_t>(FloorDiv256(y_[4]))};
  }
  // Clearing the flag is enough, because the next Feed overwrites all five stages on both axes.
  void Reset() { started_ = false; }

 private:
  // C++ division cuts towards zero, so a negative value with a remainder needs one less. For -1
  // the quotient is 0 with remainder -1, giving -1; for -256 there is no remainder and the result
  // stays -1.
  static int64_t FloorDiv256(int64_t v) {
    const int64_t q = v / 256;
    return (v % 256 != 0 && v < 0) ? q - 1 : q;
  }

  bool started_ = false;
  int64_t x_[5] = {};
  int64_t y_[5] = {};
};

// ---------------------------------------------------------------------------
// Position smoother

TEST(PositionSmoother_Weights, holdsTheCurveAndItsAnchors) {
  const auto& a = CPositionSmoother::Weights();
  EXPECT_EQ(a[0], 25);
  EXPECT_EQ(a[12], 128);
  EXPECT_EQ(a[48], 253);
  EXPECT_EQ(a[49], 256);
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    // a[i] is the integer square root of (i + c0) / c1.
    const double q = (static_cast<double>(i) + 0.47179984902404837) / 0.0007548797584384774;
    // These two bounds pin the integer root from both sides without calling sqrt: a[i] squared
    // fits under q and the next integer squared does not. For i = 12, q is about 16521, between
    // 128 * 128 = 16384 and 129 * 129 = 16641.
    EXPECT_LE(static_cast<double>(a[i]) * a[i], q);
    EXPECT_GT(static_cast<double>(a[i] + 1) * (a[i] + 1), q);
    if (i > 0) {
      EXPECT_GT(a[i], a[i - 1]);
    }
  }
}

TEST(PositionSmoother_Add, firstOutputEqualsInput) {
  const POINT cases[] = {{0, 0}, {1, 1}, {1919, 1079}, {-5, 7}, {300, -1}, {32767, 32767}};
  for (const POINT& p : cases) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    CPositionSmoother smoother;
    EXPECT_FALSE(smoother.HasSamples());
    const POINT out = smoother.Add(p);
    EXPECT_EQ(out.x, p.x);
    EXPECT_EQ(out.y, p.y);
    EXPECT_TRUE(smoother.HasSamples());
    EXPECT_EQ(smoother.Output().x, p.x);
    EXPECT_EQ(smoother.Output().y, p.y);
  }
}

TEST(PositionSmoother_Add, jumpOfSevenPixelsOrMoreFollowsAtLeast253of256PerStage) {
  // Each of the five stages keeps at most 3/256 of the way still to go.
  const double kept = std::pow(253.0 / 256.0, 5);
  struct Case {
    int32_t dx, dy;
  };
  // The limit applies to the distance over both axes, not to each one: {5, 5} has d^2 = 50 and
  // {-4, 6} has 52, so both count as jumps of seven pixels or more although neither axis reaches
  // seven.
  const Case cases[] = {{7, 0}, {0, -7}, {5, 5}, {-4, 6}, {300, -200}, {-1000, 0}, {0, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    CPositionSmoother smoother;
    smoother.Add({1000, 1000});
    const POINT out = smoother.Add({1000 + c.dx, 1000 + c.dy});
    const int32_t movedX = out.x - 1000, movedY = out.y - 1000;
    // Less at most the five stages' rounding, under 1/256 each.
    EXPECT_GE(std::abs(movedX), std::floor(std::abs(c.dx) * kept - 5.0 / 256));
    // For 7 pixels the bound is 7 * 0.9428 - 0.02 = 6.58, so at least 6 whole pixels must show. On
    // an axis that did not move, the upper bounds below force the output to stay exactly where it
    // was.
    EXPECT_GE(std::abs(movedY), std::floor(std::abs(c.dy) * kept - 5.0 / 256));
    EXPECT_LE(std::abs(movedX), std::abs(c.dx));
    EXPECT_LE(std::abs(movedY), std::abs(c.dy));
    // The product is negative only if the output moved against the input, so this catches a wrong
    // sign that the absolute values above would hide.
    EXPECT_GE(movedX * c.dx, 0);
    EXPECT_GE(movedY * c.dy, 0);
  }
}

TEST(PositionSmoother_Add, smallMovementFollowsSlowly) {
  // Six pixels are 1536 steps of 1/256. The five stages at 219/256 leave 1314, 1124, 961, 822 and
  // then 703 of them, which is 2.7 pixels, so the output reads 1002.
  CPositionSmoother smoother;
  smoother.Add({1000, 1000});
  // d^2 = 36 (weight 219): under half the way, where 7 pixels go almost all of it.
  EXPECT_LE(smoother.Add({1006, 1000}).x, 1003);
  CPositionSmoother resting;
  resting.Add({500, 500});
  // d^2 = 1 keeps under a tenth per stage: a one-pixel step vanishes.
  EXPECT_EQ(resting.Add({501, 500}).x, 500);
}

TEST(PositionSmoother_Add, matchesModelOnRandomSequence) {
  std::mt19937 rng(20240517);
  std::uniform_int_distribution<int32_t> jitter(-4, 4);
  std::uniform_int_distribution<int32_t> jump(-400, 400);
  std::uniform_int_distribution<int32_t> event(0, 99);
  CPositionSmoother smoother;
  ModelSmoother model;
  POINT pen{500, 400};
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    // One draw picks the kind of step: 2 in 100 reset both smoothers, 10 in 100 jump by up to 400
    // pixels and the rest jitter by up to 4. Together they cover the low weights, the capped one
    // and the first point after a reset.
    const int32_t e = event(rng);
    if (e < 2) {
      smoother.Reset();
      model.Reset();
      ASSERT_FALSE(smoother.HasSamples());
      continue;
    }
    if (e < 12) {
      pen = {pen.x + jump(rng), pen.y + jump(rng)};
    } else {
      pen = {pen.x + jitter(rng), pen.y + jitter(rng)};
    }
    // Wander across negative coordinates too, where the shifts must floor.
    if (pen.x < -300 || pen.x > 2300) pen.x = 1000;
    if (pen.y < -300 || pen.y > 1500) pen.y = 500;
    const POINT got = smoother.Add(pen);
    const POINT want = model.Feed(pen);
    ASSERT_EQ(got.x, want.x);
    ASSERT_EQ(got.y, want.y);
    ASSERT_EQ(smoother.Output().x, want.x);
    ASSERT_EQ(smoother.Output().y, want.y);
  }
}

// ---------------------------------------------------------------------------
// Pen positions and the button machine

TEST_F(PenInput_ReportPenPosition, singleTapPressesThenReleasesOnTheNextFrame) {
  Pen(512, 384);
  EXPECT_EQ(Take(), (Stream{MoveTo(32767, 32767), "leftdown"}));
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kLeftDown);
  AdvanceMs(33);
  Lift();
  // The lift frame first places the pointer at the last smoothed point.
  EXPECT_EQ(Take(), (Stream{MoveTo(32767, 32767), "leftup"}));
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kUp);
  // The first lift ended the stroke, so a second one has no last point to place and no button to
  // release.
  Lift();
  EXPECT_EQ(Take(), Stream{});
}

TEST(PenInput_AbsoluteUnits, convertsOverTheCalibratedScreenSize) {
  struct Case {
    int32_t width, height, x, y, absX, absY;
  };
  // The expected values are the position times 65535 divided by the screen size, cut to a whole
  // number. 512 * 65535 / 1024 is 32767.5 and gives 32767, and 1 * 65535 / 800 is 81.9 and gives
  // 81. A point equal to the screen size gives the full 65535.
  const Case cases[] = {
      {1024, 768, 0, 0, 0, 0},
      {1024, 768, 512, 384, 32767, 32767},
      {1024, 768, 1023, 767, 65471, 65449},
      {1024, 768, 1024, 768, 65535, 65535},
      {1920, 1080, 1919, 1079, 65500, 65474},
      {1920, 1080, 960, 540, 32767, 32767},
      {800, 600, 1, 1, 81, 109},
  };
  ScopedPenEnvironment env;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.x << "," << c.y);
    CalibrationSet calibration;
    calibration.SetScreenSize(c.width, c.height);
    // A new pen for each case means that its first point is not smoothed and that no earlier press
    // can bring in the double-tap assist, so exactly two records come out.
    CPenInput pen(calibration);
    const POINT p{c.x, c.y};
    pen.ReportPenPosition(&p);
    const std::vector<INPUT> records = env.recorder_.TakeRecords();
    ASSERT_EQ(records.size(), 2u);
    const INPUT& move = records[0];
    EXPECT_EQ(move.type, INPUT_MOUSE);
    EXPECT_EQ(move.mi.dwFlags, 0x8001u);
    EXPECT_EQ(move.mi.dx, c.absX);
    EXPECT_EQ(move.mi.dy, c.absY);
    EXPECT_EQ(move.mi.mouseData, 0u);
    EXPECT_EQ(move.mi.time, 0u);
    const INPUT& press = records[1];
    EXPECT_EQ(press.type, INPUT_MOUSE);
    EXPECT_EQ(press.mi.dwFlags, MOUSEEVENTF_LEFTDOWN);
    // The press carries no position of its own and lands wherever the pointer is. That is why the
    // move has to come first in the records.
    EXPECT_EQ(press.mi.dx, 0);
    EXPECT_EQ(press.mi.dy, 0);
    EXPECT_EQ(press.mi.mouseData, 0u);
  }
}

TEST(PenInput_Switches, sendNothingWhileOffOrWithoutScreenSize) {
  struct Case {
    const char* name;
    int32_t control, route, width, height;
    bool acts;
  };
  // Either switch alone is enough to make the pen act, but a zero width or height stops it
  // whatever the switches say.
  const Case cases[] = {
      {"off", 0, 0, 1024, 768, false},
      {"controlOn", 1, 0, 1024, 768, true},
      {"calibrationRouteOnly", 0, 1, 1024, 768, true},
      {"both", 1, 1, 1024, 768, true},
      {"noWidth", 1, 0, 0, 768, false},
      {"noHeight", 1, 1, 1024, 0, false},
      {"noScreen", 1, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedPenEnvironment env;
    // The switches must be set after env is built, since its constructor writes its own values to
    // them. env belongs to the loop body, so each case puts the old values back before the next
    // begins.
    PenControlEnabled.store(c.control);
    CalibrationRoute.active.store(c.route);
    CalibrationSet calibration;
    calibration.SetScreenSize(c.width, c.height);
    CPenInput pen(calibration);
    const POINT p{512, 384};
    pen.ReportPenPosition(&p);
    EXPECT_EQ(pen.ButtonState(), c.acts ? EPenButtonState::kLeftDown : EPenButtonState::kUp);
    pen.ReportWheelGesture(&p, 120);
    // This lift ends the first gesture without sending a record. The second wheel report thus
    // starts with the button up and adds only its wheel record, with no move or leftup.
    pen.ReportPenPosition(nullptr);
    pen.ReportWheelGesture(&p, -120);
    const Stream sent = Describe(env.recorder_.TakeRecords());
    if (c.acts) {
      // 768 rows: y 384 is 32767, and the release drops 1000 below it.
      EXPECT_EQ(sent, (Stream{MoveTo(32767, 32767), "leftdown", MoveTo(32767, 33767), "leftup",
                              "wheel 120", "wheel -120"}));
    } else {
      EXPECT_EQ(sent, Stream{});
    }
    // The last wheel gesture holds off presses until the next lift.
    EXPECT_EQ(pen.ButtonState(), c.acts ? EPenButtonState::kGestureDone : EPenButtonState::kUp);
  }
}

TEST_F(PenInput_ReportPenPosition, doubleTapAssistCompletesTheFirstClick) {
  struct Case {
    const char* name;
    uint64_t delayMs;
    int32_t dx, dy;
    bool assist;
  };
  // On the unit screen the offsets are absolute units. The assist needs less than 1000 ms between
  // the presses, at most 1705 units on each axis taken separately, and a place that differs from
  // the last press.
  const Case cases[] = {
      {"nearAndSoon", 800, 1000, 0, true},         {"nearInY", 800, 0, 1000, true},
      {"leftwardsAndUp", 800, -1000, -300, true},  {"justInsideBothAxes", 800, 1705, -1705, true},
      {"justBeforeOneSecond", 999, 1000, 0, true}, {"samePlace", 800, 0, 0, false},
      {"atOneSecond", 1000, 1000, 0, false},       {"muchLater", 5000, 1000, 0, false},
      {"tooFarInX", 800, 1706, 0, false},          {"tooFarInY", 800, 10, -1706, false},
  };
  UseUnitScreen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdvanceMs(10000);  // apart from the previous case
    Pen(20000, 20000);
    AdvanceMs(30);
    Lift();
    // The 30 ms spent before the lift are taken off here, so delayMs is the time from press to
    // press.
    AdvanceMs(c.delayMs - 30);
    Take();
    Pen(20000 + c.dx, 20000 + c.dy);
    // The lift ended the first stroke, so the new point comes out unsmoothed. With the assist,
    // leftdown and leftup make one whole click here and the last leftdown starts another, so both
    // clicks of the pair land on the same point.
    Stream want{MoveTo(20000 + c.dx, 20000 + c.dy), "leftdown"};
    if (c.assist) {
      want.push_back("leftup");
      want.push_back("leftdown");
    }
    EXPECT_EQ(Take(), want);
    Lift();
  }
}

TEST_F(PenInput_ReportPenPosition, doubleTapAssistMeasuresFromTheLatestPress) {
  UseUnitScreen();
  const Stream assisted{"leftdown", "leftup", "leftdown"};
  Pen(20000, 20000);
  Lift();
  AdvanceMs(600);
  Pen(21500, 20000);
  Stream sent = Take();
  // Only the tail is compared, because sent still holds the whole first tap. The second press is
  // 1500 units and 600 ms after the first, inside both limits.
  EXPECT_EQ(Stream(sent.end() - 3, sent.end()), assisted);
  Lift();
  AdvanceMs(600);
  Take();
  // 3000 units and 1200 ms from the first press, but close to the second.
  Pen(23000, 20000);
  EXPECT_EQ(Take(), (Stream{MoveTo(23000, 20000), "leftdown", "leftup", "leftdown"}));
}

TEST_F(PenInput_ReportPenPosition, doubleTapAssistCountsTicksAcrossTheirWrap) {
  UseUnitScreen();
  // Starts 300 ms before a 32-bit millisecond count runs over. After 800 ms the count reads 500,
  // and only a difference taken modulo 2^32 still gives 800; comparing the raw counts would make
  // the first press look later than the second.
  env_.clock_.Set(((uint64_t{1} << 32) - 300) * kNsPerMs);
  Pen(20000, 20000);
  Lift();
  AdvanceMs(800);  // the tick count wraps past 0 on the way
  Take();
  Pen(21000, 20000);
  EXPECT_EQ(Take(), (Stream{MoveTo(21000, 20000), "leftdown", "leftup", "leftdown"}));
}

TEST_F(PenInput_ReportPenPosition, restingPastHoldTimeRightClicksOnce) {
  Pen(300, 300);
  EXPECT_EQ(Take(), (Stream{MoveTo(19199, 25599), "leftdown"}));
  // The resting place is taken from the frame after the press.
  AdvanceMs(20);
  Pen(301, 300);
  EXPECT_EQ(Take().size(), 1u);
  // A pixel is about 64 units across and 85 down on this screen, so these one-pixel steps stay
  // within the 170 units that still count as resting. Fifteen frames of 100 ms add up to exactly
  // 1500 ms, which is not yet enough.
  const POINT wobble[] = {{300, 301}, {301, 301}, {299, 300}, {300, 299}};
  for (int frame = 1; frame <= 15; ++frame) {
    SCOPED_TRACE(frame);
    AdvanceMs(100);
    Pen(wobble[frame % 4].x, wobble[frame % 4].y);
    const Stream sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("move ", 0), 0u);
  }
  AdvanceMs(1);  // 1501 ms at rest
  Pen(300, 300);
  // The frame that right-clicks sends no move. It first releases the left button, then sends both
  // halves of the right click at once, so nothing is left held for the lift to release.
  EXPECT_EQ(Take(), (Stream{"leftup", "rightdown", "rightup"}));
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kRightClicked);
  for (int frame = 0; frame < 20; ++frame) {
    AdvanceMs(100);
    Pen(300 + frame % 2, 300);
    EXPECT_FALSE(HasButtonEvent(Take()));
  }
  Pen(600, 500);
  const Stream moved = Take();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].rfind("move ", 0), 0u);
  Lift();
  EXPECT_FALSE(HasButtonEvent(Take()));
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kUp);
}

TEST_F(PenInput_ReportPenPosition, eachPressWaitsAfreshBeforeRightClicking) {
  Pen(300, 300);
  AdvanceMs(20);
  Pen(300, 300);
  AdvanceMs(1000);
  Pen(300, 300);
  Lift();
  AdvanceMs(3000);
  // The same place, long after the last stroke began to rest there.
  Pen(300, 300);
  AdvanceMs(20);
  Take();
  Pen(300, 300);
  EXPECT_EQ(Take(), Stream{MoveTo(19199, 25599)});
  // Timed from the frame after the press, not from the press.
  AdvanceMs(1490);
  // This is 1510 ms after the press but only 1490 ms after the frame that followed it, so no click
  // is due yet. The 11 ms below bring the rest to 1501 ms.
  Pen(300, 300);
  EXPECT_EQ(Take(), Stream{MoveTo(19199, 25599)});
  AdvanceMs(11);
  Pen(300, 300);
  EXPECT_EQ(Take(), (Stream{"leftup", "rightdown", "rightup"}));
}

TEST_F(PenInput_ReportPenPosition, rightClickedPenMovesOnlyWhenThePointChanges) {
  Pen(300, 300);
  AdvanceMs(20);
  Pen(300, 300);
  AdvanceMs(1501);
  Pen(300, 300);
  ASSERT_EQ(pen_.ButtonState(), EPenButtonState::kRightClicked);
  Take();
  // Still at the last sent place: nothing to send.
  Pen(300, 300);
  EXPECT_EQ(Take(), Stream{});
  // The smoother keeps back part of a 100-pixel jump, so the test asks only for a single move to a
  // new place and not for an exact one.
  Pen(400, 300);
  const Stream sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("move ", 0), 0u);
  EXPECT_NE(sent[0], MoveTo(19199, 25599));
}

TEST_F(PenInput_ReportPenPosition, holdWaitsMoreThan1500Ms) {
  struct Case {
    uint64_t restMs;
    bool fires;
  };
  const Case cases[] = {{200, false}, {1500, false}, {1501, true}, {4000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restMs);
    CPenInput pen(calibration_);
    const POINT p{300, 300};
    pen.ReportPenPosition(&p);
    AdvanceMs(20);
    pen.ReportPenPosition(&p);
    Take();
    AdvanceMs(c.restMs);
    pen.ReportPenPosition(&p);
    const Stream want =
        c.fires ? Stream{"leftup", "rightdown", "rightup"} : Stream{MoveTo(19199, 25599)};
    EXPECT_EQ(Take(), want);
    pen.ReportPenPosition(nullptr);
    AdvanceMs(10000);
  }
}

TEST_F(PenInput_ReportPenPosition, holdRestartsWhenThePenLeavesBy171Units) {
  struct Case {
    int32_t rawDx, rawDy;  // pixel jump fed in (one pixel is one unit here)
    int32_t outDx, outDy;  // where the smoother puts it
    bool fires;
  };
  // Five stages at 253/256 pass on about 94.3% of a jump: 181 gives 170.6 and reads 170, while 182
  // gives 171.6 and reads 171. Rounding down turns -180, or -169.7, into -170, so the limit falls
  // one raw pixel earlier on the negative side. The last case fires with 170 on both axes, so the
  // axes are judged separately and not by the diagonal.
  const Case cases[] = {
      {181, 0, 170, 0, true},       {182, 0, 171, 0, false}, {-180, 0, -170, 0, true},
      {-181, 0, -171, 0, false},    {0, 181, 0, 170, true},  {0, -181, 0, -171, false},
      {181, -180, 170, -170, true},
  };
  UseUnitScreen();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rawDx << "," << c.rawDy);
    const POINT rest{20000, 20000};
    const POINT moved{rest.x + c.rawDx, rest.y + c.rawDy};
    // Runs the same three points through the model first, so a wrong outDx or outDy in the table
    // fails here and is not mistaken for a fault in the hold logic.
    ModelSmoother model;
    model.Feed(rest);
    model.Feed(rest);
    ASSERT_EQ(model.Feed(moved).x, rest.x + c.outDx);
    ASSERT_EQ(model.Output().y, rest.y + c.outDy);

    CPenInput pen(calibration_);
    pen.ReportPenPosition(&rest);
    AdvanceMs(20);
    pen.ReportPenPosition(&rest);
    AdvanceMs(1501);
    Take();
    pen.ReportPenPosition(&moved);
    if (c.fires) {
      EXPECT_EQ(Take(), (Stream{"leftup", "rightdown", "rightup"}));
    } else {
      EXPECT_EQ(Take(), Stream{MoveTo(rest.x + c.outDx, rest.y + c.outDy)});
      // The wait starts again from the new place.
      AdvanceMs(1500);
      // This frame brings the smoothed point about ten units nearer to the target, far below 171,
      // so it does not restart the wait. At 1500 ms nothing fires, and one millisecond later it
      // does.
      pen.ReportPenPosition(&moved);
      EXPECT_FALSE(HasButtonEvent(Take()));
      AdvanceMs(1);
      pen.ReportPenPosition(&moved);
      EXPECT_EQ(Take(), (Stream{"leftup", "rightdown", "rightup"}));
    }
    pen.ReportPenPosition(nullptr);
    AdvanceMs(10000);
  }
}

TEST_F(PenInput_ReportPenPosition, clickModeOffOnlyMovesThePointer) {
  pen_.SetClickMode(false);
  EXPECT_FALSE(pen_.ClickMode());
  Pen(512, 384);
  EXPECT_EQ(Take(), Stream{MoveTo(32767, 32767)});
  for (int frame = 0; frame < 40; ++frame) {
    AdvanceMs(100);  // long enough at rest to right-click in click mode
    Pen(512, 384);
    EXPECT_EQ(Take(), Stream{MoveTo(32767, 32767)});
  }
  Pen(768, 576);
  const Stream moved = Take();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(HasButtonEvent(moved));
  // The lift places the pointer at the last output and sends no button.
  Lift();
  EXPECT_EQ(Take(), moved);
  Lift();
  EXPECT_EQ(Take(), Stream{});
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kUp);
}

TEST_F(PenInput_SetClickMode, releasesAHeldButton) {
  struct Case {
    const char* name;
    int setup;  // 0 up, 1 pressed, 2 right-clicked
    bool on;
    Stream sent;
  };
  // Setting the mode releases a held left button even when the mode does not change, as pressedOn
  // shows. After a right click there is nothing to release, since that frame already sent leftup
  // and rightup.
  const Case cases[] = {
      {"pressedOff", 1, false, {"leftup"}},
      {"pressedOn", 1, true, {"leftup"}},
      {"upOff", 0, false, {}},
      {"rightClickedOn", 2, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPenInput pen(calibration_);
    const POINT p{300, 300};
    if (c.setup >= 1) pen.ReportPenPosition(&p);
    if (c.setup == 2) {
      AdvanceMs(20);
      pen.ReportPenPosition(&p);
      AdvanceMs(1501);
      pen.ReportPenPosition(&p);
      ASSERT_EQ(pen.ButtonState(), EPenButtonState::kRightClicked);
    }
    Take();
    pen.SetClickMode(c.on);
    EXPECT_EQ(Take(), c.sent);
    EXPECT_EQ(pen.ButtonState(), EPenButtonState::kUp);
    EXPECT_EQ(pen.ClickMode(), c.on);
    AdvanceMs(5000);
    pen.ReportPenPosition(&p);
    const Stream want =
        c.on ? Stream{MoveTo(19199, 25599), "leftdown"} : Stream{MoveTo(19199, 25599)};
    EXPECT_EQ(Take(), want);
    pen.ReportPenPosition(nullptr);
    AdvanceMs(5000);
  }
}

TEST_F(PenInput_SetClickMode, pressAndReleaseOfTheNextLiftAllArrive) {
  // A hot key under a resting pen leaves it Up with samples: the lift then
  // presses (with the assist, just moved from the last press) and releases,
  // five records in all.
  Pen(300, 300);
  AdvanceMs(30);
  // Smoothing puts this point at x = 309, or 19775 units against 19199 at the press. The lift
  // comes 60 ms after that press and 576 units away from it, so its own press gets the assist.
  Pen(310, 300);
  pen_.SetClickMode(true);
  const Stream before = Take();
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(before[3], "leftup");
  AdvanceMs(30);
  Lift();
  const Stream lift = Take();
  ASSERT_EQ(lift.size(), 5u);
  EXPECT_EQ(lift[0], before[2]);  // the last smoothed point, placed again
  EXPECT_EQ(Stream(lift.begin() + 1, lift.end()),
            (Stream{"leftdown", "leftup", "leftdown", "leftup"}));
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kUp);
}

TEST_F(PenInput_SetButtonStateUp, sendsNoButtonEvent) {
  Pen(300, 300);
  Take();
  // In the same state SetClickMode would send leftup. This call changes only the recorded state,
  // so a caller cannot count on it to release the button.
  pen_.SetButtonStateUp();
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kUp);
  EXPECT_EQ(Take(), Stream{});
}

// ---------------------------------------------------------------------------
// Wheel gestures

TEST_F(PenInput_ReportWheelGesture, releasesBelowThePointThenWaitsForNoSpots) {
  Pen(512, 384);
  Take();
  // An amount of 0 still starts the gesture and releases the button; it only leaves out the wheel
  // record. The release comes 1000 units below the point, at 32767 + 1000 = 33767.
  Wheel(512, 384, 0);
  EXPECT_EQ(Take(), (Stream{MoveTo(32767, 33767), "leftup"}));
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kGestureDone);
  // Further pen frames change nothing until the spots are gone.
  Pen(600, 300);
  Wheel(600, 300, 120);
  EXPECT_EQ(Take(), Stream{"wheel 120"});
  AdvanceMs(2000);
  Pen(600, 300);
  EXPECT_EQ(Take(), Stream{});
  Lift();
  EXPECT_EQ(Take(), Stream{});
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kUp);
  // Two seconds put the next press outside the one-second limit of the assist, so a plain leftdown
  // is expected.
  AdvanceMs(2000);
  Pen(512, 384);
  EXPECT_EQ(Take(), (Stream{MoveTo(32767, 32767), "leftdown"}));
}

TEST_F(PenInput_ReportWheelGesture, sendsTheSignedAmount) {
  const int32_t amounts[] = {120, -120, 40, -400};
  for (int32_t amount : amounts) {
    SCOPED_TRACE(amount);
    Wheel(100, 100, amount);
    const std::vector<INPUT> records = TakeRaw();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, INPUT_MOUSE);
    EXPECT_EQ(records[0].mi.dwFlags, 0x0800u);
    // mouseData is unsigned, so a negative amount is stored modulo 2^32, -120 as 4294967176. The
    // cast back gives the signed value to compare.
    EXPECT_EQ(static_cast<int32_t>(records[0].mi.mouseData), amount);
    EXPECT_EQ(records[0].mi.dx, 0);
    EXPECT_EQ(records[0].mi.dy, 0);
  }
  Wheel(100, 100, 0);
  pen_.ReportWheelGesture(nullptr, 120);
  EXPECT_EQ(Take(), Stream{});
  // No button event, but the pen waits for the lift before it presses again.
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kGestureDone);
}

TSpotCandidate Spot(int32_t x, int32_t y) {
  TSpotCandidate c{};
  c.area = 30;
  c.x16 = 16 * 123;  // camera positions play no part
  c.y16 = 16 * 45;
  c.screenX = x;
  c.screenY = y;
  return c;
}

// What the tracker does with a finger frame: gesture first, and while it
// runs, the wheel report instead of the pen position.
int32_t FingerFrame(CPenInput& pen, std::vector<POINT> spots) {
  std::vector<TSpotCandidate> candidates;
  for (const POINT& p : spots) candidates.push_back(Spot(p.x, p.y));
  const int32_t active =
      pen.TrackTwoSpotGesture(static_cast<int32_t>(candidates.size()), candidates.data());
  if (active != 0) {
    // The amount is read after TrackTwoSpotGesture has handled this frame, so the wheel report
    // carries this frame's result and not the last one's.
    pen.ReportWheelGesture(&spots[0], pen.GestureWheelAmount());
  } else {
    pen.ReportPenPosition(spots.empty() ? nullptr : &spots[0]);
  }
  return active;
}

TEST_F(PenInput_TrackTwoSpotGesture, twoFingerScrollReleasesTheButtonAndTurnsTheWheel) {
  EXPECT_EQ(FingerFrame(pen_, {{400, 300}}), 0);
  EXPECT_EQ(Take(), (Stream{MoveTo(25599, 25599), "leftdown"}));
  EXPECT_EQ(FingerFrame(pen_, {{400, 300}, {600, 300}}), 1);
  EXPECT_EQ(Take(), (Stream{MoveTo(25599, 26599), "leftup"}));
  // Both fingers up by 3 and 4 pixels, then the decision frame.
  EXPECT_EQ(FingerFrame(pen_, {{400, 297}, {600, 296}}), 1);
  EXPECT_EQ(FingerFrame(pen_, {{400, 296}, {600, 295}}), 1);
  // Two frames were fed but only one wheel record came out: the first frame of movement reports an
  // amount of 0. Fingers moving up the screen, towards smaller y, give a positive amount.
  EXPECT_EQ(Take(), Stream{"wheel 160"});
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kGestureDone);
  // The fingers leave one at a time: ten frames still belong to the scroll.
  for (int frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(FingerFrame(pen_, {{400, 296}}), 1);
    EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kGestureDone);
  }
  // The continuation frames still go through ReportWheelGesture, but with an amount of 0. They
  // keep the state at kGestureDone and send nothing.
  EXPECT_EQ(Take(), Stream{});
  // The finger left down after the continuation is still the gesture's: it
  // presses nothing until it is lifted.
  EXPECT_EQ(FingerFrame(pen_, {{400, 296}}), 0);
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kGestureDone);
  EXPECT_EQ(FingerFrame(pen_, {{420, 290}}), 0);
  EXPECT_EQ(Take(), Stream{});
  EXPECT_EQ(FingerFrame(pen_, {}), 0);
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kUp);
  EXPECT_EQ(Take(), Stream{});
}

TEST_F(PenInput_ReportWheelGesture, noPressFollowsUntilEverySpotIsLifted) {
  struct Case {
    const char* what;
    bool clickMode;
    bool pressFirst;
    bool restFirst;  // long enough to right-click
    Stream atGesture;
    EPenButtonState after;
  };
  const Case cases[] = {
      {"fingers landed together", true, false, false, {}, EPenButtonState::kGestureDone},
      {"one finger pressed first",
       true,
       true,
       false,
       {MoveTo(32767, 33767), "leftup"},
       EPenButtonState::kGestureDone},
      {"one finger right-clicked first", true, true, true, {}, EPenButtonState::kGestureDone},
      {"click mode off", false, false, false, {}, EPenButtonState::kUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each case, since pen_ is shared between them and the last case turns click mode
    // off.
    pen_.SetClickMode(c.clickMode);
    if (c.pressFirst) Pen(512, 384);
    if (c.restFirst) {
      AdvanceMs(100);
      Pen(512, 384);
      AdvanceMs(1600);
      Pen(512, 384);
      ASSERT_EQ(pen_.ButtonState(), EPenButtonState::kRightClicked);
    }
    Take();
    Wheel(512, 384, 0);
    EXPECT_EQ(Take(), c.atGesture);
    EXPECT_EQ(pen_.ButtonState(), c.after);
    // The gesture gives up; the fingers stay and move.
    Pen(600, 300);
    Pen(300, 600);
    const Stream moved = Take();
    // With click mode off these frames may still move the pointer, while after a gesture in click
    // mode they send nothing. Counting only the presses lets one check serve both.
    EXPECT_EQ(std::count(moved.begin(), moved.end(), "leftdown"), 0);
    Lift();
    EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kUp);
    Take();
    AdvanceMs(2000);
  }
}

TEST_F(PenInput_TrackTwoSpotGesture, continuationEndLeavesAPressedButtonPressed) {
  const TSpotCandidate up[2] = {Spot(400, 300), Spot(600, 300)};
  const TSpotCandidate moved[2] = {Spot(400, 297), Spot(600, 297)};
  const TSpotCandidate one[1] = {Spot(400, 297)};
  // The spots are fed straight to the tracker with no wheel report, so the button state stays up
  // and the Pen call below can press. That shows that the end of the continuation, at the eleventh
  // one-spot frame, does not touch the button by itself.
  ASSERT_EQ(pen_.TrackTwoSpotGesture(2, up), 1);
  ASSERT_EQ(pen_.TrackTwoSpotGesture(2, moved), 1);
  ASSERT_EQ(pen_.TrackTwoSpotGesture(2, moved), 1);
  ASSERT_EQ(pen_.GestureWheelAmount(), 120);
  Pen(400, 297);
  ASSERT_EQ(pen_.ButtonState(), EPenButtonState::kLeftDown);
  for (int frame = 0; frame < 10; ++frame) ASSERT_EQ(pen_.TrackTwoSpotGesture(1, one), 1);
  EXPECT_EQ(pen_.TrackTwoSpotGesture(1, one), 0);
  EXPECT_EQ(pen_.ButtonState(), EPenButtonState::kLeftDown);
}

TEST(PenInput_ProcessPen, freeFunctionsDriveTheOneProcessPen) {
  ScopedPenEnvironment env;
  CalibrationSet& calibration = CalibrationSet::Instance();
  const SIZE savedSize = calibration.ScreenSize();
  calibration.SetScreenSize(1024, 768);
  EXPECT_EQ(&PenInput(), &PenInput());
  // The process-wide pen may carry state from earlier use. This call brings click mode and button
  // to a known state, and the Clear after it drops the leftup it may have sent.
  SetClickMode(true);
  env.recorder_.Clear();
  const POINT p{512, 384};
  ReportPenPosition(&p);
  ReportWheelGesture(&p, -120);
  ReportPenPosition(nullptr);
  const TSpotCandidate none[1] = {};
  EXPECT_EQ(TrackTwoSpotGesture(0, none), 0);
  EXPECT_EQ(
      Describe(env.recorder_.TakeRecords()),
      (Stream{MoveTo(32767, 32767), "leftdown", MoveTo(32767, 33767), "leftup", "wheel -120"}));
  EXPECT_EQ(PenInput().ButtonState(), EPenButtonState::kUp);
  // The calibration is shared by the whole process, so the size has to go back. The checks above
  // are EXPECTs, which let the test run on after a failure, so this line is still reached.
  calibration.SetScreenSize(savedSize.cx, savedSize.cy);
}

}  // namespace
}  // namespace lumeno::tracking
