// The XTest backend on a real X server (a private Xvfb).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InputBackendFactories.h"
#include "InputRecords.h"
#include "XServerTest.h"
#include "XvfbServer.h"

namespace {

using lumeno::platform::InputBackend;
using lumeno::platform::InstallInputBackend;
using lumeno::platform::OpenXTestBackend;
using lumeno::test::AbsoluteFromPixel;
using lumeno::test::AbsoluteMove;
using lumeno::test::ButtonEvent;
using lumeno::test::MouseRecord;
using lumeno::test::PointerState;
using lumeno::test::Wheel;
using lumeno::test::XvfbServer;

// The literals in the tests below, such as 512, 384 and 1022, 766, assume a screen of 1024 by 768;
// another Xvfb size would need new ones.
constexpr int kW = XvfbServer::kWidth;
constexpr int kH = XvfbServer::kHeight;

// The backend opens its own connection to the suite's server, while the tests read the outcome
// through the base class's separate probe_, so what they see has passed through the server.
class XTestBackendTest : public lumeno::test::XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    // A skip or a failed ASSERT in the base SetUp returns only from that function; without this
    // check a backend would be opened on a server that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    backend_ = OpenXTestBackend(display().c_str());
    ASSERT_NE(backend_, nullptr);
  }

  std::unique_ptr<InputBackend> backend_;
};

TEST_F(XTestBackendTest, isNamedXtest) { EXPECT_STREQ(backend_->Name(), "xtest"); }

TEST_F(XTestBackendTest, absoluteMovesPutThePointerOnTheExpectedPixel) {
  struct Case {
    const char* name;
    // Absolute coordinates span 0 to 65535 whatever the screen size. On 1024 by 768, 1000 * 1024 /
    // 65536 is 15.625 and the table expects 16, so cutting off the fraction would fail; 64000 *
    // 768 / 65536 is exactly 750. Values outside the range, such as -500 or 70000, are expected to
    // stop at the edge.
    int32_t dx;
    int32_t dy;
    int x;
    int y;
  };
  // Consecutive cases land on different pixels, so a move that did nothing
  // shows.
  const Case cases[] = {
      {"top left", 0, 0, 0, 0},
      {"bottom right", 65535, 65535, kW - 1, kH - 1},
      {"top right", 65535, 0, kW - 1, 0},
      {"bottom left", 0, 65535, 0, kH - 1},
      {"centre", 32768, 32768, 512, 384},
      {"pixel 1, 1", AbsoluteFromPixel(1, kW), AbsoluteFromPixel(1, kH), 1, 1},
      {"pixel 100, 700", AbsoluteFromPixel(100, kW), AbsoluteFromPixel(700, kH), 100, 700},
      {"pixel 511, 383", AbsoluteFromPixel(511, kW), AbsoluteFromPixel(383, kH), 511, 383},
      {"pixel 1022, 766", AbsoluteFromPixel(1022, kW), AbsoluteFromPixel(766, kH), 1022, 766},
      {"pixel 333, 222", AbsoluteFromPixel(333, kW), AbsoluteFromPixel(222, kH), 333, 222},
      {"raw 1000, 64000", 1000, 64000, 16, 750},
      {"below and left of the screen", -500, 66535, 0, kH - 1},
      {"above and right of the screen", 70000, -1, kW - 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(backend_->Send(AbsoluteMove(c.dx, c.dy)));
    const PointerState p = Pointer();
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST_F(XTestBackendTest, buttonRecordsPressAndReleaseTheirButtons) {
  struct Step {
    const char* name;
    uint32_t flags;
    // The whole set of buttons down after the step, not just the change: with middle held, left
    // down gives Button1Mask | Button2Mask, and middle up then leaves Button1Mask. X numbers the
    // middle button 2 and the right button 3.
    unsigned int held;
  };
  const Step steps[] = {
      {"left down", MOUSEEVENTF_LEFTDOWN, Button1Mask},
      {"left up", MOUSEEVENTF_LEFTUP, 0},
      {"right down", MOUSEEVENTF_RIGHTDOWN, Button3Mask},
      {"right up", MOUSEEVENTF_RIGHTUP, 0},
      {"middle down", MOUSEEVENTF_MIDDLEDOWN, Button2Mask},
      {"left down with middle held", MOUSEEVENTF_LEFTDOWN, Button1Mask | Button2Mask},
      {"middle up with left held", MOUSEEVENTF_MIDDLEUP, Button1Mask},
      {"left up again", MOUSEEVENTF_LEFTUP, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(backend_->Send(MouseRecord(s.flags)));
    EXPECT_EQ(Pointer().buttons, s.held);
  }
}

TEST_F(XTestBackendTest, buttonRecordsLeaveThePointerWhereItIs) {
  ASSERT_TRUE(backend_->Send(AbsoluteMove(AbsoluteFromPixel(200, kW), AbsoluteFromPixel(300, kH))));
  // There is no MOVE flag, so the zero coordinates must be ignored; a backend that used them would
  // put the pointer at 0, 0.
  ASSERT_TRUE(backend_->Send(MouseRecord(MOUSEEVENTF_LEFTDOWN, 0, 0)));
  const PointerState p = Pointer();
  EXPECT_EQ(p.x, 200);
  EXPECT_EQ(p.y, 300);
  EXPECT_EQ(p.buttons, static_cast<unsigned int>(Button1Mask));
  // The server is shared by the suite, so the button is released here instead of staying down for
  // a later test.
  ASSERT_TRUE(backend_->Send(MouseRecord(MOUSEEVENTF_LEFTUP)));
}

TEST_F(XTestBackendTest, aMoveAndAPressInOneRecordPressAtTheNewPlace) {
  WatchButtons();
  ASSERT_TRUE(
      backend_->Send(MouseRecord(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN,
                                 AbsoluteFromPixel(640, kW), AbsoluteFromPixel(480, kH))));
  const PointerState p = Pointer();
  EXPECT_EQ(p.x, 640);
  EXPECT_EQ(p.y, 480);
  EXPECT_EQ(p.buttons, static_cast<unsigned int>(Button1Mask));
  EXPECT_EQ(TakeButtonEvents(), (std::vector<ButtonEvent>{{1, true}}));
  ASSERT_TRUE(backend_->Send(MouseRecord(MOUSEEVENTF_LEFTUP)));
}

TEST_F(XTestBackendTest, aPressAndReleaseInOneRecordIsAClick) {
  WatchButtons();
  ASSERT_TRUE(backend_->Send(MouseRecord(MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP)));
  // The mask of 0 below would look the same if nothing had been sent, so this list is what proves
  // a press followed by a release.
  EXPECT_EQ(TakeButtonEvents(), (std::vector<ButtonEvent>{{3, true}, {3, false}}));
  EXPECT_EQ(Pointer().buttons, 0u);
}

// In X, turning the wheel up is a click of button 4 and down a click of button 5. A detent is 120,
// so -240 gives two clicks of button 5, 40 + 40 = 80 gives none, and a third 40 reaches 120 and
// gives one click of button 4.
TEST_F(XTestBackendTest, wheelAmountsClickButtonsFourAndFiveOncePerDetent) {
  struct Case {
    const char* name;
    std::vector<int32_t> amounts;
    std::vector<ButtonEvent> events;
  };
  const Case cases[] = {
      {"one detent up", {120}, {{4, true}, {4, false}}},
      {"two detents down", {-240}, {{5, true}, {5, false}, {5, true}, {5, false}}},
      {"thirds of a detent add up", {40, 40}, {}},
      {"the third third clicks", {40, 40, 40}, {{4, true}, {4, false}}},
      {"back and forth clicks nothing", {60, -60, 60, -60}, {}},
      {"zero clicks nothing", {0}, {}},
  };
  WatchButtons();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A backend of its own, so no part of a detent carries over from the
    // case before.
    std::unique_ptr<InputBackend> backend = OpenXTestBackend(display().c_str());
    ASSERT_NE(backend, nullptr);
    for (int32_t amount : c.amounts) ASSERT_TRUE(backend->Send(Wheel(amount)));
    EXPECT_EQ(TakeButtonEvents(), c.events);
  }
}

TEST_F(XTestBackendTest, refusesARelativeMoveAndSendsNothingOfIt) {
  WatchButtons();
  ASSERT_TRUE(backend_->Send(AbsoluteMove(AbsoluteFromPixel(50, kW), AbsoluteFromPixel(60, kH))));
  // Without the ABSOLUTE flag the move is relative. The refusal must cover the whole record, so
  // the left press that comes with it must not reach the server either.
  EXPECT_FALSE(backend_->Send(MouseRecord(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, 10, 10)));
  const PointerState p = Pointer();
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 60);
  EXPECT_EQ(p.buttons, 0u);
  EXPECT_TRUE(TakeButtonEvents().empty());
}

TEST_F(XTestBackendTest, sendInputCountsOnlyTheRecordsTheBackendTook) {
  // The fixture still owns the backend, so the previous one is put back before backend_ is
  // destroyed.
  InputBackend* previous = InstallInputBackend(backend_.get());
  const INPUT inputs[] = {
      AbsoluteMove(AbsoluteFromPixel(10, kW), AbsoluteFromPixel(20, kH)),
      MouseRecord(MOUSEEVENTF_MOVE, 5, 5),  // relative: refused
      AbsoluteMove(AbsoluteFromPixel(30, kW), AbsoluteFromPixel(40, kH)),
  };
  // A refused record does not end the batch: the first and third go out, which makes 2, and the
  // pointer at 30, 40 shows that the third was sent after the refusal.
  const UINT sent = SendInput(3, inputs, sizeof(INPUT));
  InstallInputBackend(previous);
  EXPECT_EQ(sent, 2u);
  const PointerState p = Pointer();
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.y, 40);
}

TEST(XTestBackend_Open, failsCleanlyWithoutADisplay) {
  // Display numbers this high have no server.
  EXPECT_EQ(OpenXTestBackend(":60999"), nullptr);
  EXPECT_EQ(OpenXTestBackend("not a display name"), nullptr);
}

TEST(XTestBackend_Open, failsCleanlyOnAServerWithoutXtest) {
  std::string problem;
  bool missing = false;
  // This server can be reached but has the XTEST extension switched off, so a null backend here is
  // due to the extension and not to a failed connection.
  auto server = XvfbServer::Start(&problem, &missing, {"-extension", "XTEST"});
  if (missing) GTEST_SKIP() << problem;
  ASSERT_NE(server, nullptr) << problem;
  EXPECT_EQ(OpenXTestBackend(server->display().c_str()), nullptr);
}

}  // namespace
