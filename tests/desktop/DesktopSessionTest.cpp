// The desktop the tests of the real program run on: a Qt tray program in a
// process of its own docks its icon in trayer, shows a window openbox
// manages, follows a screen size change, and keys typed on the desktop reach
// the focused window unless another client grabbed them.
// Xlib's macros (None, Bool, Status) would break GoogleTest's and Qt's
// names: it comes after them.
// clang-format off
#include <gtest/gtest.h>
#include <QImage>
#include <QPoint>
#include "DesktopSession.h"
// clang-format on

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DesktopChildRoles.h"
#include "TempDir.h"

namespace lumeno::test {
namespace {

constexpr char kProgramName[] = "test_desktop";  // the child's WM_CLASS
constexpr char kTitle[] = "Desktop test window";

class DesktopSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    bool missing = false;
    session_ = DesktopSession::Start(&problem, &missing);
    if (missing) GTEST_SKIP() << problem;
    ASSERT_NE(session_, nullptr) << problem;
  }
  void TearDown() override {
    if (program_.pid() > 0) {
      program_.CloseInput();
      EXPECT_EQ(program_.Wait(), 0);
    }
  }

  void StartProgram() {
    ASSERT_TRUE(program_.Start(roles::kTrayProgram, kTitle, session_->ProgramEnvironment()));
    ASSERT_EQ(program_.ReadLine(), roles::kReady);
  }

  // The next line of the program that starts with prefix; the others are
  // kept in skipped.
  std::string NextLineStarting(const std::string& prefix, std::vector<std::string>* skipped) {
    for (;;) {
      const std::string line = program_.ReadLine();
      if (line.empty() || line.rfind(prefix, 0) == 0) return line;
      skipped->push_back(line);
    }
  }

  // The window's middle, in screen coordinates.
  QPoint Middle(Window w) {
    Display* d = session_->Connection();
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, w, &attributes) == 0) return QPoint(-1, -1);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), attributes.width / 2, attributes.height / 2,
                          &x, &y, &child);
    return QPoint(x, y);
  }

  // Waits until the screen shows colour at x, y (the program paints when it
  // gets to it).
  bool WaitForPixel(int x, int y, QRgb colour) {
    return desktop_detail::PollUntil([&] { return session_->GrabScreen().pixel(x, y) == colour; },
                                     HangGuardMs());
  }

  std::unique_ptr<DesktopSession> session_;
  ChildProcess program_;
};

TEST_F(DesktopSessionTest, trayIconDocksInTheTrayHost) {
  ASSERT_NE(session_->TrayHostWindow(), 0u);
  StartProgram();
  ASSERT_TRUE(session_->WaitForTrayIcon(WindowMatch::Pid(program_.pid())));
  const struct {
    const char* what;
    WindowMatch match;
    bool docked;
  } cases[] = {
      {"the program's pid", WindowMatch::Pid(program_.pid()), true},
      {"the program's WM_CLASS", WindowMatch::Class(kProgramName), true},
      {"pid and WM_CLASS", WindowMatch{program_.pid(), kProgramName, {}}, true},
      {"another pid", WindowMatch::Pid(::getpid()), false},
      {"another WM_CLASS", WindowMatch::Class("not-this-program"), false},
      {"the window's title", WindowMatch::Title(kTitle), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(session_->TrayHasIcon(c.match), c.docked);
  }
}

// Qt's tray icon watches for a new tray host (its MANAGER announcement) and
// docks there by itself; the program need not do anything.
TEST_F(DesktopSessionTest, trayIconDocksAgainInANewTrayHost) {
  StartProgram();
  const WindowMatch icon = WindowMatch::Pid(program_.pid());
  ASSERT_TRUE(session_->WaitForTrayIcon(icon));
  const Window firstIcon = session_->FindTrayIcon(icon);
  const pid_t firstHost = session_->TrayHostPid();

  // Qt names its icon window after the program.
  EXPECT_EQ(desktop_detail::Title(session_->Connection(), firstIcon), kProgramName);

  ASSERT_TRUE(session_->StopTrayHost());
  EXPECT_EQ(session_->TrayHostWindow(), 0u);
  EXPECT_FALSE(session_->TrayHasIcon(icon));
  // Nor does the old icon stay on the desktop as a window of its own.
  EXPECT_TRUE(session_->WaitForNoMappedWindow(WindowMatch{program_.pid(), {}, kProgramName}));
  EXPECT_TRUE(session_->IsWindowViewable(WindowMatch{program_.pid(), {}, kTitle}));

  ASSERT_TRUE(session_->StartTrayHost());
  EXPECT_NE(session_->TrayHostPid(), firstHost);
  ASSERT_TRUE(session_->WaitForTrayIcon(icon));
  EXPECT_NE(session_->FindTrayIcon(icon), firstIcon) << "Qt makes a new icon window";

  ASSERT_TRUE(session_->RestartTrayHost());
  EXPECT_TRUE(session_->WaitForTrayIcon(icon));
}

// A program started before the desktop's panel: its icon waits for the tray
// host and docks when one appears.
TEST_F(DesktopSessionTest, trayIconDocksInATrayHostThatComesLater) {
  ASSERT_TRUE(session_->StopTrayHost());
  StartProgram();
  const WindowMatch icon = WindowMatch::Pid(program_.pid());
  ASSERT_TRUE(session_->WaitForMappedWindow(WindowMatch{program_.pid(), {}, kTitle}));
  EXPECT_FALSE(session_->IsWindowViewable(WindowMatch{program_.pid(), {}, kProgramName}))
      << "no icon floats on the desktop meanwhile";
  ASSERT_TRUE(session_->StartTrayHost());
  EXPECT_TRUE(session_->WaitForTrayIcon(icon));
}

TEST_F(DesktopSessionTest, programWindowIsViewableAndOnTheScreenshot) {
  StartProgram();
  const WindowMatch window{program_.pid(), kProgramName, kTitle};
  ASSERT_TRUE(session_->WaitForMappedWindow(window));
  EXPECT_FALSE(session_->IsWindowViewable(WindowMatch::Title("no such window")));
  EXPECT_FALSE(session_->IsWindowViewable(WindowMatch{::getpid(), {}, kTitle}));

  const QPoint middle = Middle(session_->FindViewableWindow(window));
  const int x = middle.x();
  const int y = middle.y();
  const QRgb green = qRgb(0x20, 0xc0, 0x40);
  static_assert(roles::kWindowRgb == 0x20c040);
  ASSERT_TRUE(WaitForPixel(x, y, green)) << "the window never showed at " << x << "," << y;
  // And the tray icon's red dot in the tray.
  ASSERT_TRUE(session_->WaitForTrayIcon(WindowMatch::Pid(program_.pid())));
  const QPoint icon = Middle(session_->FindTrayIcon(WindowMatch::Pid(program_.pid())));
  const QRgb red = qRgb(0xe0, 0x30, 0x30);
  static_assert(roles::kIconRgb == 0xe03030);
  ASSERT_TRUE(WaitForPixel(icon.x(), icon.y(), red))
      << "no icon at " << icon.x() << "," << icon.y();

  TempDir dir;
  const std::string png = (dir.path() / "desktop.png").string();
  ASSERT_TRUE(session_->SaveScreenshot(png));
  const QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(XvfbServer::kWidth, XvfbServer::kHeight));
  EXPECT_EQ(shot.pixel(x, y), green);
  EXPECT_NE(shot.pixel(2, 2), green) << "the desktop around the window";
}

TEST_F(DesktopSessionTest, screenSizeChangeReachesTheProgram) {
  StartProgram();
  ASSERT_TRUE(session_->WaitForTrayIcon(WindowMatch::Pid(program_.pid())));
  const struct {
    int width;
    int height;
  } sizes[] = {{1280, 1024}, {800, 600}, {1920, 1080}, {1024, 768}};
  std::vector<std::string> otherLines;
  for (const auto& s : sizes) {
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    SCOPED_TRACE(size);
    ASSERT_TRUE(session_->ResizeScreen(s.width, s.height));
    EXPECT_EQ(session_->ScreenSize(), QSize(s.width, s.height));
    EXPECT_EQ(session_->GrabScreen().size(), QSize(s.width, s.height));
    std::string line;
    do {
      line = NextLineStarting(roles::kGeometry, &otherLines);
    } while (!line.empty() && line != std::string(roles::kGeometry) + " " + size);
    EXPECT_EQ(line, std::string(roles::kGeometry) + " " + size);
  }
  EXPECT_TRUE(otherLines.empty()) << "Qt replaced its screen: " << otherLines.front();
  EXPECT_FALSE(session_->ResizeScreen(DesktopSession::kMaxWidth + 1, 768));
  EXPECT_TRUE(session_->WaitForTrayIcon(WindowMatch::Pid(program_.pid())));
}

// A shortcut typed while another program has the focus: without a grab the
// focused window gets every key; a passive grab of another client takes the
// shortcut's last key (the modifiers still reach the focused window).
TEST_F(DesktopSessionTest, keysReachTheFocusedWindowUnlessGrabbed) {
  for (const bool grabbed : {false, true}) {
    SCOPED_TRACE(grabbed ? "grabbed" : "not grabbed");
    std::string problem;
    auto focus = FocusWindow::Create(session_->Display(), "Focus holder", &problem);
    ASSERT_NE(focus, nullptr) << problem;
    desktop_detail::DisplayPtr grabber = desktop_detail::OpenDisplay(session_->Display());
    ASSERT_NE(grabber, nullptr);
    const KeyCode p = XKeysymToKeycode(grabber.get(), XK_p);
    if (grabbed) {
      XGrabKey(grabber.get(), p, ControlMask | ShiftMask, DefaultRootWindow(grabber.get()), False,
               GrabModeAsync, GrabModeAsync);
      XSync(grabber.get(), False);
    }
    ASSERT_TRUE(session_->PressKeys({XK_Control_L, XK_Shift_L, XK_p}));
    ASSERT_TRUE(session_->PressKeys({XK_a}));  // the marker
    ASSERT_TRUE(focus->WaitForKeyPress(XK_a));
    const std::vector<KeySym> expected =
        grabbed ? std::vector<KeySym>{XK_Control_L, XK_Shift_L, XK_a}
                : std::vector<KeySym>{XK_Control_L, XK_Shift_L, XK_p, XK_a};
    EXPECT_EQ(focus->KeyPresses(), expected);
    if (grabbed) {
      XEvent event;
      ASSERT_TRUE(desktop_detail::PollUntil(
          [&] { return XCheckTypedEvent(grabber.get(), KeyPress, &event) != 0; }, HangGuardMs()));
      EXPECT_EQ(event.xkey.keycode, p);
    }
    EXPECT_TRUE(focus->HasFocus());
  }
}

}  // namespace
}  // namespace lumeno::test
