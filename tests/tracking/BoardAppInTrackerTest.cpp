#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardAppTestSupport.h"
#include "TrackerTestKit.h"

namespace lumeno::test {
namespace {

using tracking::CSpotTracker;

// The tracker with the real bridge over the stand-in window and channel.
class BoardAppInTracker : public TrackerTest {
 protected:
  CSpotTracker& MakeTrackerWithBridge() {
    tracking::TrackerParts parts;
    parts.boardApp = &bridge_;
    CSpotTracker& tracker = MakeTracker(std::move(parts));
    tracker.SetTouchType(kTouchTypePen);
    return tracker;
  }

  RecordingWindow window_;
  ScriptedChannel channel_;
  tracking::CBoardAppBridge bridge_{window_, channel_, pen_};
};

TEST_F(BoardAppInTracker, hiddenApplicationIsNeitherReadNorPosted) {
  CSpotTracker& tracker = MakeTrackerWithBridge();
  const Box large{400, 300, 8, 8};
  const Box small{100, 100, 5, 5};
  auto spots = FrameWithBoxes({small, large});
  auto dark = FrameWithBoxes({});
  channel_.next = "multipen";
  window_.visible = false;
  tracker.ProcessFrame(spots);
  tracker.ProcessFrame(dark);
  tracker.ProcessFrame(spots);
  EXPECT_EQ(window_.locateCalls, 3);
  EXPECT_EQ(channel_.reads, 0);
  EXPECT_TRUE(window_.Take().empty());
  // The desktop got the pen instead.
  const std::vector<std::string> desktop = Sent();
  ASSERT_FALSE(desktop.empty());
  EXPECT_EQ(desktop[0], MoveTo(ScreenOf(BoxCentre16(large))));

  // Visible: the waiting block is read and multi-pen mode takes the spots.
  window_.visible = true;
  tracker.ProcessFrame(spots);
  EXPECT_EQ(channel_.reads, 1);
  EXPECT_EQ(bridge_.Tool(), "multipen");
  const POINT second = ScreenOf(BoxCentre16(small));
  EXPECT_EQ(window_.Take(), (std::vector<Posted>{Posted{1030, second.x, second.y}}));
  const std::vector<std::string> mouse = Sent();
  ASSERT_FALSE(mouse.empty());
  EXPECT_EQ(mouse[0], MoveTo(ScreenOf(BoxCentre16(large))));
  // A frame without spots reads the channel too.
  tracker.ProcessFrame(dark);
  EXPECT_EQ(channel_.reads, 2);
}

}  // namespace
}  // namespace lumeno::test
