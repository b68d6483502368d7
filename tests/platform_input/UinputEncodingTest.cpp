#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "InputRecords.h"
#include "UinputEncoding.h"

namespace {

using lumeno::platform::EncodeUinputEvents;
using lumeno::platform::UinputEvent;
using lumeno::platform::UinputEvents;
using lumeno::platform::WheelDetents;
using lumeno::test::AbsoluteMove;
using lumeno::test::MouseRecord;
using lumeno::test::Wheel;

constexpr UinputEvent kSyn{EV_SYN, SYN_REPORT, 0};
constexpr UinputEvent Abs(uint16_t code, int32_t v) { return {EV_ABS, code, v}; }
constexpr UinputEvent Key(uint16_t code, int32_t v) { return {EV_KEY, code, v}; }
constexpr UinputEvent Rel(uint16_t code, int32_t v) { return {EV_REL, code, v}; }

std::vector<UinputEvent> Events(const UinputEvents& out) {
  return std::vector<UinputEvent>(out.items.begin(), out.items.begin() + out.count);
}

std::string Show(const std::vector<UinputEvent>& events) {
  std::string text;
  for (const UinputEvent& e : events)
    text += "{" + std::to_string(e.type) + "," + std::to_string(e.code) + "," +
            std::to_string(e.value) + "} ";
  return text;
}

TEST(UinputEncoding_Record, writesTheEventsOfEachKindOfRecord) {
  struct Case {
    const char* name;
    INPUT input;
    std::vector<UinputEvent> events;
  };
  const Case cases[] = {
      {"move", AbsoluteMove(1234, 5678), {Abs(ABS_X, 1234), Abs(ABS_Y, 5678), kSyn}},
      {"move to the far corner",
       AbsoluteMove(65535, 65535),
       {Abs(ABS_X, 65535), Abs(ABS_Y, 65535), kSyn}},
      {"move below the screen is pinned to its edge",
       AbsoluteMove(-20, 66535),
       {Abs(ABS_X, 0), Abs(ABS_Y, 65535), kSyn}},
      {"left down", MouseRecord(MOUSEEVENTF_LEFTDOWN), {Key(BTN_LEFT, 1), kSyn}},
      {"left up", MouseRecord(MOUSEEVENTF_LEFTUP), {Key(BTN_LEFT, 0), kSyn}},
      {"right down", MouseRecord(MOUSEEVENTF_RIGHTDOWN), {Key(BTN_RIGHT, 1), kSyn}},
      {"right up", MouseRecord(MOUSEEVENTF_RIGHTUP), {Key(BTN_RIGHT, 0), kSyn}},
      {"middle down", MouseRecord(MOUSEEVENTF_MIDDLEDOWN), {Key(BTN_MIDDLE, 1), kSyn}},
      {"middle up", MouseRecord(MOUSEEVENTF_MIDDLEUP), {Key(BTN_MIDDLE, 0), kSyn}},
      {"a button record ignores its position fields",
       MouseRecord(MOUSEEVENTF_LEFTDOWN, 500, 600),
       {Key(BTN_LEFT, 1), kSyn}},
      {"a click in one record keeps press and release apart",
       MouseRecord(MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP),
       {Key(BTN_RIGHT, 1), kSyn, Key(BTN_RIGHT, 0), kSyn}},
      {"wheel one detent up", Wheel(120), {Rel(REL_WHEEL_HI_RES, 120), Rel(REL_WHEEL, 1), kSyn}},
      {"wheel two detents down",
       Wheel(-240),
       {Rel(REL_WHEEL_HI_RES, -240), Rel(REL_WHEEL, -2), kSyn}},
      {"wheel part of a detent", Wheel(40), {Rel(REL_WHEEL_HI_RES, 40), kSyn}},
      {"wheel zero writes nothing", Wheel(0), {}},
      {"wheel amount without the wheel flag is ignored",
       MouseRecord(MOUSEEVENTF_LEFTUP, 0, 0, 120),
       {Key(BTN_LEFT, 0), kSyn}},
      {"no flags writes nothing", MouseRecord(0, 5, 5), {}},
      {"move, press and wheel in one record, in that order",
       MouseRecord(
           MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_WHEEL, 10,
           20, 360),
       {Abs(ABS_X, 10), Abs(ABS_Y, 20), kSyn, Key(BTN_LEFT, 1), kSyn, Rel(REL_WHEEL_HI_RES, 360),
        Rel(REL_WHEEL, 3), kSyn}},
      {"every button flag at once, in the order of the bits",
       MouseRecord(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTDOWN |
                   MOUSEEVENTF_RIGHTUP | MOUSEEVENTF_MIDDLEDOWN | MOUSEEVENTF_MIDDLEUP),
       {Key(BTN_LEFT, 1), kSyn, Key(BTN_LEFT, 0), kSyn, Key(BTN_RIGHT, 1), kSyn, Key(BTN_RIGHT, 0),
        kSyn, Key(BTN_MIDDLE, 1), kSyn, Key(BTN_MIDDLE, 0), kSyn}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WheelDetents wheel;
    UinputEvents out;
    ASSERT_TRUE(EncodeUinputEvents(c.input, wheel, out));
    const std::vector<UinputEvent> got = Events(out);
    EXPECT_EQ(got, c.events) << "got " << Show(got) << "\nwant " << Show(c.events);
  }
}

TEST(UinputEncoding_Record, refusesARelativeMoveWithoutWritingAnything) {
  WheelDetents wheel;
  UinputEvents out;
  out.count = 3;  // left over from an earlier record
  EXPECT_FALSE(EncodeUinputEvents(
      MouseRecord(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_WHEEL, 5, 5, 120), wheel,
      out));
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(wheel.Remainder(), 0);
}

TEST(UinputEncoding_Wheel, carriesPartsOfADetentToTheNextRecord) {
  struct Step {
    int32_t amount;
    std::vector<UinputEvent> events;
  };
  const Step steps[] = {
      {40, {Rel(REL_WHEEL_HI_RES, 40), kSyn}},
      {40, {Rel(REL_WHEEL_HI_RES, 40), kSyn}},
      {40, {Rel(REL_WHEEL_HI_RES, 40), Rel(REL_WHEEL, 1), kSyn}},
      {200, {Rel(REL_WHEEL_HI_RES, 200), Rel(REL_WHEEL, 1), kSyn}},
      {-120, {Rel(REL_WHEEL_HI_RES, -120), kSyn}},
      {-80, {Rel(REL_WHEEL_HI_RES, -80), Rel(REL_WHEEL, -1), kSyn}},
  };
  WheelDetents wheel;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    UinputEvents out;
    ASSERT_TRUE(EncodeUinputEvents(Wheel(steps[i].amount), wheel, out));
    const std::vector<UinputEvent> got = Events(out);
    EXPECT_EQ(got, steps[i].events) << "got " << Show(got) << "\nwant " << Show(steps[i].events);
  }
}

}  // namespace
