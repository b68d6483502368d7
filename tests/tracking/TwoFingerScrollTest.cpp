// Two-finger scrolls through the real tracker: finger frames in, the
// recorder's mouse records out.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "TrackerTestKit.h"

namespace lumeno::test {
namespace {

using tracking::CSpotTracker;

// The leading finger is the larger spot, so it is the pen point.
Box Leading(int x, int y) { return Box{x, y, 6, 6}; }
Box Lagging(int x, int y) { return Box{x, y, 5, 5}; }

struct Scroll {
  const char* what;
  std::vector<std::vector<Box>> frames;
  // The frame in which the gesture is recognised (its first two-spot frame).
  size_t recognised;
  // Decision frames of an upward scroll: the wheel turns in frame decided
  // by the larger upward step of the two fingers from frame decided - 2 to
  // frame decided - 1.
  std::vector<size_t> decided;
};

std::vector<Scroll> Scrolls() {
  std::vector<Scroll> scrolls;
  // Both fingers land together and scroll up; in the middle the second one
  // lags, moving sideways instead, so the gesture decides nothing and starts
  // over; then both scroll up again.
  scrolls.push_back(Scroll{"second finger lags and drifts sideways",
                           {
                               {Leading(200, 240), Lagging(400, 240)},
                               {Leading(200, 237), Lagging(400, 237)},
                               {Leading(200, 234), Lagging(400, 234)},  // decided
                               {Leading(200, 234), Lagging(400, 234)},
                               {Leading(200, 231), Lagging(403, 233)},
                               {Leading(200, 228), Lagging(406, 232)},  // nothing decided
                               {Leading(200, 225), Lagging(409, 231)},
                               {Leading(200, 222), Lagging(409, 228)},
                               {Leading(200, 219), Lagging(409, 225)},  // decided
                               {},
                           },
                           0,
                           {2, 8}});
  // The second finger comes down a frame late (the first one has pressed by
  // then, and the gesture releases it), and after the scroll it stays down
  // longer than the scroll's continuation.
  Scroll late{"second finger lands late and lifts last",
              {
                  {Leading(200, 240)},
                  {Leading(200, 240), Lagging(400, 240)},
                  {Leading(200, 237), Lagging(400, 237)},
                  {Leading(200, 234), Lagging(400, 234)},  // decided
              },
              1,
              {3}};
  for (int frame = 0; frame < 14; ++frame) late.frames.push_back({Lagging(400, 234 - frame)});
  late.frames.push_back({});
  scrolls.push_back(late);
  return scrolls;
}

class SpotTracker_TwoFingerScroll : public TrackerTest {
 protected:
  int32_t ScreenY(const Box& box) const { return ScreenOf(BoxCentre16(box)).y; }

  // The wheel record of an upward scroll decided in frame decided.
  std::string WheelOf(const Scroll& scroll, size_t decided) const {
    const std::vector<Box>& before = scroll.frames[decided - 2];
    const std::vector<Box>& after = scroll.frames[decided - 1];
    int32_t step = 0;
    for (size_t finger = 0; finger < 2; ++finger)
      step = std::max(step, ScreenY(before[finger]) - ScreenY(after[finger]));
    return "wheel " + std::to_string(step * 40);
  }
};

TEST_F(SpotTracker_TwoFingerScroll, laggingSecondFingerGivesNoLeftClick) {
  for (const Scroll& scroll : Scrolls()) {
    SCOPED_TRACE(scroll.what);
    CSpotTracker& tracker = MakeTracker();
    tracker.SetTouchType(kTouchTypeFinger);
    std::vector<std::string> wheels;
    std::vector<std::string> expectedWheels;
    std::optional<size_t> lastPress;
    for (size_t i = 0; i < scroll.frames.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      auto frame = FrameWithBoxes(scroll.frames[i]);
      tracker.ProcessFrame(frame);
      for (const std::string& line : Sent()) {
        if (line == "leftdown") lastPress = i;
        if (line.rfind("wheel", 0) == 0) wheels.push_back(std::to_string(i) + ": " + line);
      }
      if (std::find(scroll.decided.begin(), scroll.decided.end(), i) != scroll.decided.end())
        expectedWheels.push_back(std::to_string(i) + ": " + WheelOf(scroll, i));
    }
    if (lastPress) {
      EXPECT_LT(*lastPress, scroll.recognised) << "pressed in frame " << *lastPress;
    }
    EXPECT_EQ(wheels, expectedWheels);
    EXPECT_EQ(pen_.ButtonState(), tracking::EPenButtonState::kUp);
  }
}

}  // namespace
}  // namespace lumeno::test
