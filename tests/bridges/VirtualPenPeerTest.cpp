// The virtual-pen bridge with a real peer: the example peer program enters
// itself in a region of the test's own, by thread id or by X window, and
// prints each pen message it receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "BridgeTestKit.h"
#include "ChildProcess.h"
#include "DesktopBridges.h"
#include "HangGuard.h"
#include "platform/ipc.h"

namespace lumeno::test {
namespace {

class VirtualPenPeerTest : public BridgeDesktopTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    BridgeDesktopTest::TearDown();
    if (!region_.empty()) platform::SharedRegion::Remove(region_);
  }

  // Starts the peer and a tracker whose bridge serves it, and waits until
  // the bridge's table holds it.
  void StartPeer(bool window) {
    region_ = "LumenoVirtualPenTest-" + std::to_string(::getpid());
    std::vector<std::string> args = {"--region", region_};
    if (window) args.push_back("--window");
    ASSERT_TRUE(peer_.StartProgram(LUMENO_VPEN_PEER, args));
    ASSERT_EQ(peer_.ReadLine().rfind("ready", 0), 0u);
    auto bridge = tracking::MakeDesktopVirtualPen(region_);
    bridge_ = bridge.get();
    tracking::TrackerParts parts;
    parts.virtualPen = std::move(bridge);
    MakeTracker(std::move(parts));
    const auto deadline =
        std::chrono::steady_clock::now() + lumeno::test::Scaled(std::chrono::seconds(60));
    while (bridge_->PeerCount() < 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(bridge_->PeerCount(), 1);
  }

  void Frame(const std::vector<Box>& boxes) {
    auto frame = FrameWithBoxes(boxes);
    tracker_->ProcessFrame(frame);
  }

  std::string region_;
  ChildProcess peer_;
  tracking::CDesktopVirtualPen* bridge_ = nullptr;
};

TEST_P(VirtualPenPeerTest, peerSeesPressAndTheReleaseAtTheSixthMissedFrame) {
  StartPeer(GetParam());
  const Box spot{300, 200, 6, 6};
  const POINT at = ScreenOf(BoxCentre16(spot));
  const std::string where = " " + std::to_string(at.x) + " " + std::to_string(at.y);
  Frame({spot});
  EXPECT_EQ(peer_.ReadLine(), "pen 0 down" + where);
  for (int i = 0; i < 5; ++i) Frame({});
  // Five missed frames keep the pen down: nothing arrives.
  EXPECT_EQ(peer_.ReadLine(300), "");
  Frame({});
  EXPECT_EQ(peer_.ReadLine(), "pen 0 up" + where);
}

TEST_P(VirtualPenPeerTest, twoSpotsAreTwoPens) {
  StartPeer(GetParam());
  const Box large{100, 100, 8, 8};
  const Box small{400, 300, 6, 6};
  Frame({large, small});
  const POINT a = ScreenOf(BoxCentre16(large));
  const POINT b = ScreenOf(BoxCentre16(small));
  EXPECT_EQ(peer_.ReadLine(), "pen 0 down " + std::to_string(a.x) + " " + std::to_string(a.y));
  EXPECT_EQ(peer_.ReadLine(), "pen 1 down " + std::to_string(b.x) + " " + std::to_string(b.y));
}

INSTANTIATE_TEST_SUITE_P(ByThreadAndByWindow, VirtualPenPeerTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "window" : "thread"; });

}  // namespace
}  // namespace lumeno::test
