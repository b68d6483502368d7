// The companion-application bridge on a real desktop: a second process owns
// a window titled "Marvex" and writes tool names into the shared-memory
// channel; the tracker runs scripted frames and the window must receive the
// messages of each gesture.
// Xlib's macros (None, Bool) would break GoogleTest's names: it comes after.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
// clang-format on

#include <sstream>
#include <string>
#include <vector>

#include "BridgeChildRoles.h"
#include "BridgeTestKit.h"
#include "ChildProcess.h"
#include "DesktopBridges.h"
#include "FakeClock.h"

namespace lumeno::test {
namespace {

using tracking::CSpotTracker;

struct Posted {
  long message;
  long wParam;
  long lParam;
  bool operator==(const Posted&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Posted& p) {
  return out << p.message << " (" << p.wParam << ", " << p.lParam << ")";
}

// A normal spot and a large one for a spot size of 30 and eraser multiple 2
// (large: more than 60 pixels).
Box NormalAt(int x, int y) { return Box{x, y, 5, 5}; }
Box LargeAt(int x, int y) { return Box{x, y, 10, 10}; }

class BoardAppDesktopTest : public BridgeDesktopTest {
 protected:
  void StartApp(bool visible) {
    ASSERT_TRUE(app_.Start(kBoardAppRole, visible ? "visible" : "hidden"));
    ASSERT_EQ(app_.ReadLine(), "ready");
    boardApp_ = std::make_unique<tracking::CDesktopBoardApp>(pen_);
    tracking::TrackerParts parts;
    parts.boardApp = &boardApp_->Bridge();
    CSpotTracker& tracker = MakeTracker(std::move(parts));
    tracker.SetTouchType(kTouchTypeFinger);
    tracker.SetEraserMultiple(2);
    tracking::SpotSizePoints points;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) points[r * 3 + c] = {c * 512, r * 384, 30};
    tracker.SpotSizeGrid().SetPoints(points, SIZE{1024, 768});
  }

  void WriteTool(const std::string& name) {
    ASSERT_TRUE(app_.WriteLine("tool " + name));
    ASSERT_EQ(app_.ReadLine(), "wrote");
  }

  void Frame(const std::vector<Box>& boxes, uint64_t advanceMs = 33) {
    clock_.Advance(advanceMs * 1'000'000);
    auto frame = FrameWithBoxes(boxes);
    tracker_->ProcessFrame(frame);
  }

  // The messages the window got until the marker this test posts after them.
  std::vector<Posted> Received() {
    PostMarker(app_window_title_);
    std::vector<Posted> got;
    for (;;) {
      const std::string line = app_.ReadLine();
      if (line.empty()) {
        ADD_FAILURE() << "the application stopped answering";
        return got;
      }
      std::istringstream in(line.substr(4));
      Posted p{};
      in >> p.message >> p.wParam >> p.lParam;
      if (p.message == kMarkerMessage) return got;
      got.push_back(p);
    }
  }

  POINT ScreenOfBox(const Box& b) const { return ScreenOf(BoxCentre16(b)); }

  static constexpr const char* app_window_title_ = kBoardAppTitle;
  FakeClock clock_{50'000'000'000ull};
  ScopedClock installedClock_{clock_};
  ChildProcess app_;
  std::unique_ptr<tracking::CDesktopBoardApp> boardApp_;
};

TEST_F(BoardAppDesktopTest, largeSpotHeldStillSwitchesToTheEraserAndRests) {
  StartApp(true);
  const Box spot = LargeAt(300, 200);
  Frame({spot});
  EXPECT_TRUE(Sent().empty());  // the first large frame goes nowhere
  Frame({spot});
  EXPECT_FALSE(Sent().empty());
  for (int i = 0; i < 50; ++i) Frame({spot});  // 1650 ms
  const POINT at = ScreenOfBox(spot);
  const std::vector<Posted> expected = {{1026, 13, 13}, {22, at.x, at.y}};
  EXPECT_EQ(Received(), expected);
}

TEST_F(BoardAppDesktopTest, doubleTapWithALargeSpot) {
  StartApp(true);
  const Box spot = LargeAt(300, 200);
  Frame({spot});
  Frame({spot});
  Frame({});
  Frame({LargeAt(302, 201)});
  Sent();
  Frame({LargeAt(302, 201)});
  EXPECT_TRUE(Sent().empty());  // silenced until every spot is gone
  const std::vector<Posted> expected = {{1026, 13, 13}, {1026, 19, 19}};
  EXPECT_EQ(Received(), expected);
}

TEST_F(BoardAppDesktopTest, twoSpotsFarApartStartAndEndTwoSpotMode) {
  StartApp(true);
  Frame({NormalAt(200, 200), NormalAt(300, 200)});
  Frame({NormalAt(200, 200)});
  Frame({});
  const std::vector<Posted> expected = {{1025, 1, 0}, {1025, 2, 0}};
  EXPECT_EQ(Received(), expected);
}

TEST_F(BoardAppDesktopTest, eraseStrokeGoesBackToThePencil) {
  StartApp(true);
  WriteTool("Pencil");
  Frame({});
  WriteTool("EraseStroke");
  Frame({});
  Frame({NormalAt(200, 200)});
  Frame({});
  Frame({NormalAt(250, 220)});  // the tool is empty now: nothing more
  Frame({});
  const std::vector<Posted> expected = {{1026, 10, 10}};
  EXPECT_EQ(Received(), expected);
}

TEST_F(BoardAppDesktopTest, multiPenGivesEverySpotItsOwnMessages) {
  StartApp(true);
  tracker_->SetTouchType(kTouchTypePen);
  WriteTool("multipen");
  // Areas 36, 30 and 25: the order of the candidates is fixed.
  const std::vector<Box> spots = {{100, 100, 6, 6}, {300, 250, 6, 5}, {500, 400, 5, 5}};
  for (int i = 0; i < 3; ++i) Frame(spots);
  for (int i = 0; i < 3; ++i) Frame({});
  // The first spot drives the mouse; the other two are pens 1 and 2.
  const auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().rfind("move", 0), 0u);
  std::vector<long> numbers;
  for (const Posted& p : Received()) numbers.push_back(p.message);
  std::vector<long> slot1, slot2;
  for (long n : numbers) (n >= 1030 && n <= 1032 ? slot1 : slot2).push_back(n);
  EXPECT_EQ(slot1, (std::vector<long>{1030, 1031, 1031, 1032}));
  EXPECT_EQ(slot2, (std::vector<long>{1033, 1034, 1034, 1035}));
}

TEST_F(BoardAppDesktopTest, hiddenWindowGetsNothing) {
  StartApp(false);
  WriteTool("multipen");
  const Box spot = LargeAt(300, 200);
  for (int i = 0; i < 60; ++i) Frame({spot});
  Frame({NormalAt(200, 200), NormalAt(300, 200)});
  Frame({});
  EXPECT_TRUE(Received().empty());
  // Not visible: the spots drove the desktop's mouse instead.
  EXPECT_FALSE(Sent().empty());
}

}  // namespace
}  // namespace lumeno::test
