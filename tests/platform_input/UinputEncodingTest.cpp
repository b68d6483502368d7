/*
 * Checks the two stages that turn a mouse record into uinput events. SplitRecord breaks a record
 * into steps, one for each change, and UinputEncoder writes a step as a frame of events closed by
 * a SYN_REPORT. The encoder carries state from step to step: the last axis values and the
 * unfinished part of a wheel detent. Tests of single steps therefore take a new encoder for each
 * case, while tests of sequences keep one throughout.
 */
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "InputRecords.h"
#include "ScreenMapping.h"
#include "UinputEncoding.h"

namespace {

using lumeno::platform::DesktopLayout;
using lumeno::platform::InputStep;
using lumeno::platform::InputSteps;
using lumeno::platform::kUinputAxisMax;
using lumeno::platform::ScreenRect;
using lumeno::platform::SingleScreenLayout;
using lumeno::platform::SplitRecord;
using lumeno::platform::UinputAxisValue;
using lumeno::platform::UinputEncoder;
using lumeno::platform::UinputEvent;
using lumeno::platform::UinputFrame;
using lumeno::test::AbsoluteFromPixel;
using lumeno::test::AbsoluteMove;
using lumeno::test::MouseRecord;
using lumeno::test::Wheel;

using Kind = InputStep::Kind;

// Ends each expected frame; readers of the device treat the events before it as one simultaneous
// change.
constexpr UinputEvent kSyn{EV_SYN, SYN_REPORT, 0};
constexpr UinputEvent Abs(uint16_t code, int32_t v) { return {EV_ABS, code, v}; }
constexpr UinputEvent Key(uint16_t code, int32_t v) { return {EV_KEY, code, v}; }
constexpr UinputEvent Rel(uint16_t code, int32_t v) { return {EV_REL, code, v}; }

// Steps are compared as text so that a failure prints readable fields, in the order kind, button,
// a, b.
std::string Show(const InputStep& s) {
  return "{" + std::to_string(static_cast<int>(s.kind)) + "," + std::to_string(s.button) + "," +
         std::to_string(s.a) + "," + std::to_string(s.b) + "}";
}

// Reads only the first count items, since those beyond may be left over. A space follows each
// step, the last one included.
std::string Show(const InputSteps& steps) {
  std::string text;
  for (size_t i = 0; i < steps.count; ++i) text += Show(steps.items[i]) + " ";
  return text;
}

// Cuts the frame's fixed array down to the part in use, so that unused slots do not enter the
// comparison.
std::vector<UinputEvent> Events(const UinputFrame& frame) {
  return std::vector<UinputEvent>(frame.items.begin(), frame.items.begin() + frame.count);
}

TEST(UinputEncoding_SplitRecord, givesEachChangeAStepOfItsOwnInOrder) {
  struct Case {
    const char* name;
    INPUT input;
    std::string steps;
  };
  // Builds the expected text with Show and the same trailing space, so a record of several steps
  // is just the pieces joined with +.
  const auto S = [](Kind k, uint16_t button, int32_t a, int32_t b) {
    return Show(InputStep{k, button, a, b}) + " ";
  };
  // The meaning of a depends on the kind: x for a move, 1 or 0 for press or release, and the
  // signed amount for the wheel. Only a move uses b, for y.
  const Case cases[] = {
      {"move", AbsoluteMove(1234, 5678), S(Kind::kMove, 0, 1234, 5678)},
      {"left down", MouseRecord(MOUSEEVENTF_LEFTDOWN), S(Kind::kButton, BTN_LEFT, 1, 0)},
      {"middle up", MouseRecord(MOUSEEVENTF_MIDDLEUP), S(Kind::kButton, BTN_MIDDLE, 0, 0)},
      {"a click in one record is two changes",
       MouseRecord(MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP),
       S(Kind::kButton, BTN_RIGHT, 1, 0) + S(Kind::kButton, BTN_RIGHT, 0, 0)},
      {"a button record ignores its position fields", MouseRecord(MOUSEEVENTF_LEFTUP, 500, 600),
       S(Kind::kButton, BTN_LEFT, 0, 0)},
      {"wheel", Wheel(-240), S(Kind::kWheel, 0, -240, 0)},
      {"wheel zero is nothing", Wheel(0), ""},
      {"no flags is nothing", MouseRecord(0, 5, 5), ""},
      {"move, press and wheel, in that order",
       MouseRecord(
           MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_WHEEL, 10,
           20, 360),
       S(Kind::kMove, 0, 10, 20) + S(Kind::kButton, BTN_LEFT, 1, 0) + S(Kind::kWheel, 0, 360, 0)},
      {"every button flag, in the order of the bits",
       MouseRecord(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTDOWN |
                   MOUSEEVENTF_RIGHTUP | MOUSEEVENTF_MIDDLEDOWN | MOUSEEVENTF_MIDDLEUP),
       S(Kind::kButton, BTN_LEFT, 1, 0) + S(Kind::kButton, BTN_LEFT, 0, 0) +
           S(Kind::kButton, BTN_RIGHT, 1, 0) + S(Kind::kButton, BTN_RIGHT, 0, 0) +
           S(Kind::kButton, BTN_MIDDLE, 1, 0) + S(Kind::kButton, BTN_MIDDLE, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputSteps steps;
    ASSERT_TRUE(SplitRecord(c.input, steps));
    EXPECT_EQ(Show(steps), c.steps);
  }
}

TEST(UinputEncoding_SplitRecord, refusesARelativeMoveWithNothingOfIt) {
  InputSteps steps;
  steps.count = 3;  // left over from an earlier record
  // MOVE without ABSOLUTE refuses the whole record, its press and wheel turn included. The count
  // drops from 3 to 0, so a caller that walks the steps anyway finds none.
  EXPECT_FALSE(SplitRecord(
      MouseRecord(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_WHEEL, 5, 5, 120), steps));
  EXPECT_EQ(steps.count, 0u);
}

TEST(UinputEncoding_Encoder, writesEachKindOfStepAsOneFrame) {
  const DesktopLayout screen = SingleScreenLayout(1024, 768);
  struct Case {
    const char* name;
    InputStep step;
    std::vector<UinputEvent> events;
  };
  // Pixel 100 of 1024 becomes 100 * 65535 / 1024 = 6399 after truncation, and the encoder has to
  // round that back to 100, not 99. Off the screen, -20 is pinned to pixel 0 and 66535 to pixel
  // 767. A wheel amount of 40 is less than the 120 of a detent, so it gives no REL_WHEEL event.
  const Case cases[] = {
      {"move to the centre of a pixel",
       {Kind::kMove, 0, AbsoluteFromPixel(100, 1024), AbsoluteFromPixel(700, 768)},
       {Abs(ABS_X, UinputAxisValue(100, 1024)), Abs(ABS_Y, UinputAxisValue(700, 768)), kSyn}},
      {"move off the screen is pinned to its edge",
       {Kind::kMove, 0, -20, 66535},
       {Abs(ABS_X, UinputAxisValue(0, 1024)), Abs(ABS_Y, UinputAxisValue(767, 768)), kSyn}},
      {"left down", {Kind::kButton, BTN_LEFT, 1, 0}, {Key(BTN_LEFT, 1), kSyn}},
      {"right up", {Kind::kButton, BTN_RIGHT, 0, 0}, {Key(BTN_RIGHT, 0), kSyn}},
      {"wheel one detent up",
       {Kind::kWheel, 0, 120, 0},
       {Rel(REL_WHEEL_HI_RES, 120), Rel(REL_WHEEL, 1), kSyn}},
      {"wheel part of a detent", {Kind::kWheel, 0, 40, 0}, {Rel(REL_WHEEL_HI_RES, 40), kSyn}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case: a remembered position or wheel remainder would change the next case's
    // events.
    UinputEncoder encoder;
    UinputFrame frame;
    encoder.Encode(c.step, screen, frame);
    EXPECT_EQ(Events(frame), c.events);
  }
}

TEST(UinputEncoding_Encoder, aMoveLandsOnTheCalibratedScreenOfTwo) {
  // The desktop is 1024 + 1920 = 2944 pixels wide, and the calibrated screen starts at x 1024.
  // Absolute 0, 0 is that screen's corner, so it must land on desktop pixel 1024, 0.
  const DesktopLayout laptopRightOfProjector{2944, 1080, ScreenRect{1024, 0, 1920, 1080}};
  UinputEncoder encoder;
  UinputFrame frame;
  encoder.Encode({Kind::kMove, 0, 0, 0}, laptopRightOfProjector, frame);
  EXPECT_EQ(Events(frame), (std::vector<UinputEvent>{Abs(ABS_X, UinputAxisValue(1024, 2944)),
                                                     Abs(ABS_Y, UinputAxisValue(0, 1080)), kSyn}));
}

// The kernel drops an axis value equal to the last one: a press at the
// pen's last position, after another mouse moved the pointer, clicked
// where the mouse was.
TEST(UinputEncoding_Encoder, aMoveToTheLastPositionStillChangesBothAxes) {
  const DesktopLayout screen = SingleScreenLayout(1920, 1080);
  // The third move to one place checks that the value keeps changing, not just once. The repeats
  // at 65535 and 0 check that the change does not leave the axis range at either end.
  const InputStep moves[] = {
      {Kind::kMove, 0, 30000, 40000}, {Kind::kMove, 0, 30000, 40000},
      {Kind::kMove, 0, 30000, 40000}, {Kind::kMove, 0, 65535, 65535},
      {Kind::kMove, 0, 65535, 65535}, {Kind::kMove, 0, 0, 0},
      {Kind::kMove, 0, 0, 0},
  };
  UinputEncoder encoder;
  encoder.Reset();
  int32_t lastX = 0;  // where a new device's axes start
  int32_t lastY = 0;
  for (size_t i = 0; i < std::size(moves); ++i) {
    SCOPED_TRACE(i);
    UinputFrame frame;
    encoder.Encode(moves[i], screen, frame);
    // X, Y and the closing SYN_REPORT, in that order; the indexes below rely on it.
    ASSERT_EQ(frame.count, 3u);
    const int32_t x = frame.items[0].value;
    const int32_t y = frame.items[1].value;
    // Holds for the first move too, which is compared with the 0 a new axis starts at.
    EXPECT_NE(x, lastX);
    EXPECT_NE(y, lastY);
    EXPECT_GE(x, 0);
    EXPECT_LE(x, kUinputAxisMax);
    // Still the pixel the position stands for.
    const int64_t range = int64_t{kUinputAxisMax} + 1;
    // Scales the axis value to a pixel as the desktop does, in 64 bits so that the product has
    // room. For 30000 on 1920 pixels the exact place is 878.9, so both sides must give 879,
    // whichever value the encoder chose within that pixel.
    EXPECT_EQ(int64_t{x} * 1920 / range, lumeno::platform::PixelFromAbsolute(moves[i].a, 1920));
    EXPECT_EQ(int64_t{y} * 1080 / range, lumeno::platform::PixelFromAbsolute(moves[i].b, 1080));
    lastX = x;
    lastY = y;
  }
}

TEST(UinputEncoding_Encoder, carriesPartsOfAWheelDetentToTheNextStep) {
  struct Step {
    int32_t amount;
    std::vector<UinputEvent> events;
  };
  // The remainder runs 40, 80, then 120, which gives one detent and leaves 0. 200 gives one and
  // leaves 80. -120 brings that to -40, so a full detent's amount yields no REL_WHEEL, and -80
  // then reaches -120 and gives -1. The high-resolution event carries the whole amount each time.
  const Step steps[] = {
      {40, {Rel(REL_WHEEL_HI_RES, 40), kSyn}},
      {40, {Rel(REL_WHEEL_HI_RES, 40), kSyn}},
      {40, {Rel(REL_WHEEL_HI_RES, 40), Rel(REL_WHEEL, 1), kSyn}},
      {200, {Rel(REL_WHEEL_HI_RES, 200), Rel(REL_WHEEL, 1), kSyn}},
      {-120, {Rel(REL_WHEEL_HI_RES, -120), kSyn}},
      {-80, {Rel(REL_WHEEL_HI_RES, -80), Rel(REL_WHEEL, -1), kSyn}},
  };
  UinputEncoder encoder;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    UinputFrame frame;
    // A wheel step has no position, so a layout of one pixel will do.
    encoder.Encode({Kind::kWheel, 0, steps[i].amount, 0}, SingleScreenLayout(1, 1), frame);
    EXPECT_EQ(Events(frame), steps[i].events);
  }
}

}  // namespace
