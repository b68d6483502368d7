/*
 * Checks that the tracker parts assembled for the desktop carry the given board-app bridge and a
 * virtual-pen bridge on the fixed shared region, and that a tracker built from them drives the
 * desktop's mouse.
 */
#include <gtest/gtest.h>

#include "BridgeTestKit.h"
#include "DesktopBridges.h"
#include "platform/ipc.h"

namespace lumeno::test {
namespace {

class DesktopTrackerPartsTest : public BridgeDesktopTest {};

TEST_F(DesktopTrackerPartsTest, givesTheBoardAppAndAPenBridgeOnTheFixedRegion) {
  // The region's name is fixed, not this test's own, so one that was there before is left in place
  // at the end.
  const bool regionExisted =
      platform::SharedRegion::Open(tracking::VirtualPenRegionName()) != nullptr;
  {
    tracking::CDesktopBoardApp boardApp(pen_);
    tracking::TrackerParts parts = tracking::DesktopTrackerParts(boardApp);
    EXPECT_EQ(parts.boardApp, &boardApp.Bridge());
    ASSERT_TRUE(parts.virtualPen);
    auto region = platform::SharedRegion::Open(tracking::VirtualPenRegionName());
    ASSERT_TRUE(region);
    EXPECT_EQ(region->DataBytes(), tracking::kVirtualPenRegionBytes);
    // The tracker runs with them: a spot reaches the desktop's mouse.
    tracking::CSpotTracker& tracker = MakeTracker(std::move(parts));
    auto frame = FrameWithBoxes({{300, 200, 6, 6}});
    tracker.ProcessFrame(frame);
    EXPECT_FALSE(Sent().empty());
    // The tracker holds a pointer into boardApp, so it must go before the block ends.
    tracker_.reset();
  }
  if (!regionExisted) platform::SharedRegion::Remove(tracking::VirtualPenRegionName());
}

}  // namespace
}  // namespace lumeno::test
