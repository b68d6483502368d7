// A laptop and a projector side by side ("extend"): a private Xvfb whose
// one 2944 x 1080 screen holds two RandR monitors, as Xorg gives them.
#include <gtest/gtest.h>
// After gtest, whose names X's macros (None) would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <string>

#include "DesktopPaint.h"
#include "FakeClock.h"
#include "InputBackendFactories.h"
#include "InputRecords.h"
#include "ScopedEnv.h"
#include "ScreenMapping.h"
#include "XvfbServer.h"
#include "platform/desktopgrab.h"

namespace {

using lumeno::platform::DesktopLayout;
using lumeno::platform::DesktopLayoutSource;
using lumeno::platform::InputBackend;
using lumeno::platform::OpenXDesktopLayout;
using lumeno::platform::OpenXTestBackend;
using lumeno::platform::ScreenRect;
using lumeno::test::AbsoluteFromPixel;
using lumeno::test::AbsoluteMove;
using lumeno::test::FakeClock;
using lumeno::test::ScopedClock;
using lumeno::test::XvfbServer;

constexpr int kDesktopWidth = 2944;
constexpr int kDesktopHeight = 1080;
constexpr int kTallHeight = 1848;  // the laptop above the projector
constexpr ScreenRect kProjector{0, 0, 1024, 768};
constexpr ScreenRect kLaptop{1024, 0, 1920, 1080};

class TwoMonitorXTest : public ::testing::Test {
 protected:
  // Xvfb's screen can grow up to the size it starts with and no smaller
  // than its one output: it starts tall, the output is switched off, and
  // the screen shrinks to the desktop.
  static void SetUpTestSuite() {
    bool missing = false;
    server_ = XvfbServer::Start(
        &problem_, &missing,
        {"-screen", "0",
         std::to_string(kDesktopWidth) + "x" + std::to_string(kTallHeight) + "x24"});
    missing_ = missing;
    if (server_ == nullptr) return;
    Display* display = XOpenDisplay(server_->display().c_str());
    if (display == nullptr) {
      server_.reset();
      problem_ = "cannot connect to the suite's Xvfb";
      return;
    }
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    for (int i = 0; resources != nullptr && i < resources->ncrtc; ++i)
      XRRSetCrtcConfig(display, resources, resources->crtcs[i], CurrentTime, 0, 0, 0, RR_Rotate_0,
                       nullptr, 0);
    if (resources != nullptr) XRRFreeScreenResources(resources);
    SetScreenSize(display, kDesktopHeight);
    // Xvfb resets when its last client leaves: this one stays.
    keeper_ = display;
  }
  static void SetScreenSize(Display* display, int height) {
    XRRSetScreenSize(display, DefaultRootWindow(display), kDesktopWidth, height, kDesktopWidth / 4,
                     height / 4);
    XSync(display, False);
  }
  static void TearDownTestSuite() {
    if (keeper_ != nullptr) XCloseDisplay(keeper_);
    keeper_ = nullptr;
    server_.reset();
  }

  void SetUp() override {
    if (missing_) GTEST_SKIP() << problem_;
    ASSERT_NE(server_, nullptr) << problem_;
    probe_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(probe_, nullptr);
    SetMonitor("PROJECTOR", kProjector, false);
    SetMonitor("LAPTOP", kLaptop, true);
  }
  void TearDown() override {
    if (probe_ != nullptr) XCloseDisplay(probe_);
  }

  // Adds or replaces the monitor of that name. The server refuses to set a
  // monitor whose name it has, and to delete one it has not.
  void SetMonitor(const char* name, ScreenRect rect, bool primary) {
    const Atom atom = XInternAtom(probe_, name, False);
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XRRDeleteMonitor(probe_, DefaultRootWindow(probe_), atom);
    XSync(probe_, False);
    XSetErrorHandler(previous);
    XRRMonitorInfo* monitor = XRRAllocateMonitor(probe_, 0);
    monitor->name = atom;
    monitor->x = rect.x;
    monitor->y = rect.y;
    monitor->width = rect.width;
    monitor->height = rect.height;
    monitor->mwidth = rect.width / 4;
    monitor->mheight = rect.height / 4;
    monitor->primary = primary ? True : False;
    XRRSetMonitor(probe_, DefaultRootWindow(probe_), monitor);
    XRRFreeMonitors(monitor);
    XSync(probe_, False);
  }

  std::pair<int, int> Pointer() {
    Window root = 0;
    Window child = 0;
    int x = -1;
    int y = -1;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    XQueryPointer(probe_, DefaultRootWindow(probe_), &root, &child, &x, &y, &winX, &winY, &mask);
    return {x, y};
  }

  static const char* display() { return server_->display().c_str(); }

  inline static std::unique_ptr<XvfbServer> server_;
  inline static std::string problem_;
  inline static bool missing_ = false;
  inline static Display* keeper_ = nullptr;
  Display* probe_ = nullptr;
};

// The absolute position stood for the whole X screen, so with a projector
// beside the laptop the pointer landed on the wrong monitor.
TEST_F(TwoMonitorXTest, xtestMovesLandOnThePrimaryMonitorNotTheWholeScreen) {
  std::unique_ptr<InputBackend> backend = OpenXTestBackend(display());
  ASSERT_NE(backend, nullptr);
  struct Case {
    const char* name;
    int32_t dx;
    int32_t dy;
    int x;
    int y;
  };
  const Case cases[] = {
      {"top left", 0, 0, 1024, 0},
      {"bottom right", 65535, 65535, 2943, 1079},
      {"centre", 32768, 32768, 1024 + 960, 540},
      {"pixel 1, 1", AbsoluteFromPixel(1, 1920), AbsoluteFromPixel(1, 1080), 1025, 1},
      {"pixel 1919, 7", AbsoluteFromPixel(1919, 1920), AbsoluteFromPixel(7, 1080), 2943, 7},
      {"left of the screen stays on it", -500, 100, 1024, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(backend->Send(AbsoluteMove(c.dx, c.dy)));
    EXPECT_EQ(Pointer(), std::make_pair(c.x, c.y));
  }
}

// Xvfb changes no screen size, so the change here is one of monitors set by
// hand, which the layout reads again a second later.
TEST_F(TwoMonitorXTest, xtestFollowsTheLayoutWhenTheScreensChange) {
  FakeClock clock(1'000'000'000);
  ScopedClock scoped(clock);
  std::unique_ptr<InputBackend> backend = OpenXTestBackend(display());
  ASSERT_NE(backend, nullptr);
  ASSERT_TRUE(backend->Send(AbsoluteMove(0, 0)));
  EXPECT_EQ(Pointer(), std::make_pair(1024, 0));
  // The projector becomes the primary monitor and moves below the laptop.
  SetMonitor("LAPTOP", ScreenRect{0, 0, 1920, 1080}, false);
  SetMonitor("PROJECTOR", ScreenRect{448, 312, 1024, 768}, true);
  clock.Advance(1'000'000'000);
  ASSERT_TRUE(backend->Send(AbsoluteMove(0, 0)));
  EXPECT_EQ(Pointer(), std::make_pair(448, 312));
  ASSERT_TRUE(backend->Send(AbsoluteMove(65535, 65535)));
  EXPECT_EQ(Pointer(), std::make_pair(448 + 1023, 312 + 767));
}

TEST_F(TwoMonitorXTest, theLayoutIsThePrimaryMonitorInTheRootWindow) {
  std::unique_ptr<DesktopLayoutSource> layout = OpenXDesktopLayout(display());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->Current(), (DesktopLayout{kDesktopWidth, kDesktopHeight, kLaptop}));
}

// Monitors defined by hand come without an event: they are read again a
// second after the last reading.
TEST_F(TwoMonitorXTest, monitorsSetByHandAreReadAgainASecondLater) {
  FakeClock clock(1'000'000'000);
  ScopedClock scoped(clock);
  std::unique_ptr<DesktopLayoutSource> layout = OpenXDesktopLayout(display());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->Current().screen, kLaptop);
  SetMonitor("LAPTOP", kLaptop, false);
  SetMonitor("PROJECTOR", kProjector, true);
  clock.Advance(999'999'999);
  EXPECT_EQ(layout->Current().screen, kLaptop);
  clock.Advance(1);
  EXPECT_EQ(layout->Current(), (DesktopLayout{kDesktopWidth, kDesktopHeight, kProjector}));
}

// A new screen size comes with RandR's change event: read at once, with
// the clock standing still.
TEST_F(TwoMonitorXTest, aNewScreenSizeIsReadWhenItsEventArrives) {
  FakeClock clock(1'000'000'000);
  ScopedClock scoped(clock);
  std::unique_ptr<InputBackend> backend = OpenXTestBackend(display());
  std::unique_ptr<DesktopLayoutSource> layout = OpenXDesktopLayout(display());
  ASSERT_NE(backend, nullptr);
  ASSERT_NE(layout, nullptr);
  ASSERT_TRUE(backend->Send(AbsoluteMove(0, 0)));
  EXPECT_EQ(Pointer(), std::make_pair(1024, 0));
  EXPECT_EQ(layout->Current().width, kDesktopWidth);
  SetMonitor("LAPTOP", kLaptop, false);
  SetMonitor("PROJECTOR", ScreenRect{1024, 1080, 1024, 768}, true);
  SetScreenSize(probe_, kTallHeight);
  // The event reaches each connection in its own time: a round trip on it
  // (each XTest record makes one) brings it in.
  bool moved = false;
  for (int i = 0; i < 100 && !moved; ++i) {
    ASSERT_TRUE(backend->Send(AbsoluteMove(0, 0)));
    moved = Pointer() == std::make_pair(1024, 1080);
  }
  EXPECT_TRUE(moved);
  DesktopLayout seen = layout->Current();
  for (int i = 0; i < 100 && seen.height != kTallHeight; ++i) {
    XSync(probe_, False);
    seen = layout->Current();
  }
  EXPECT_EQ(seen, (DesktopLayout{kDesktopWidth, kTallHeight, ScreenRect{1024, 1080, 1024, 768}}));
  SetScreenSize(probe_, kDesktopHeight);
}

TEST(XDesktopLayout_Open, givesNothingWithoutADisplay) {
  EXPECT_EQ(OpenXDesktopLayout(":60999"), nullptr);
}

// The camera films the primary monitor, not the whole desktop.
TEST_F(TwoMonitorXTest, theDesktopGrabIsThePrimaryMonitor) {
  lumeno::test::ScopedEnv env;
  env.Set("DISPLAY", display());
  constexpr uint32_t kRoot = 0x204060;
  constexpr uint32_t kWindow = 0xC0FFEE;
  lumeno::test::PaintRoot(probe_, kRoot);
  // Straddling the two monitors' edge: its left part is on the projector.
  const Window window = lumeno::test::MapColourWindow(probe_, {1000, 30, 50, 40}, kWindow);
  lumeno::platform::ScreenImage image;
  ASSERT_TRUE(lumeno::platform::GrabDesktop(image));
  EXPECT_EQ(image.width, kLaptop.width);
  EXPECT_EQ(image.height, kLaptop.height);
  EXPECT_EQ(lumeno::test::WrongPixels(image, {0, 30, 26, 40}, kWindow, kRoot), 0);
  XDestroyWindow(probe_, window);
}

}  // namespace
