// The real program on a real X desktop: Lumeno runs as a process of its own
// on an Xvfb with openbox and trayer; the tests look at what a person would
// see (the tray icon, the window) and at the program's trace log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "DesktopEntry.h"
#include "FileBytes.h"
#include "HangGuard.h"
#include "TempDir.h"
#include "TextFiles.h"
// clang-format off
#include "DesktopSession.h"
#include <X11/XKBlib.h>
// clang-format on

namespace lumeno::test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The window's area in root coordinates.
QRect RootArea(::Display* display, ::Window window) {
  XWindowAttributes attributes{};
  if (window == 0 || XGetWindowAttributes(display, window, &attributes) == 0) return {};
  int x = 0;
  int y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return QRect(x, y, attributes.width, attributes.height);
}

void ClickAt(::Display* display, QPoint at, unsigned button) {
  XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
}

// Asks the window manager to close a window, as its title-bar button does.
void CloseThroughWindowManager(::Display* display, ::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // from a pager or a user's tool
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

// A black window over the whole screen, on a connection of its own, that
// records the pointer events it receives.
class PenTarget {
 public:
  struct Event {
    int type;  // MotionNotify, ButtonPress, ButtonRelease
    int x;
    int y;
    unsigned button;
    unsigned state;
  };

  explicit PenTarget(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    const ::Window root = DefaultRootWindow(display_);
    window_ = XCreateWindow(display_, root, 0, 0, DisplayWidth(display_, DefaultScreen(display_)),
                            DisplayHeight(display_, DefaultScreen(display_)), 0, CopyFromParent,
                            InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~PenTarget() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool Valid() const { return display_ != nullptr; }

  // Collects events until done() holds for those seen, at most the guard.
  bool CollectUntil(const std::function<bool(const std::vector<Event>&)>& done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(HangGuardMs());
    while (!done(events_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MotionNotify)
          events_.push_back(
              {MotionNotify, event.xmotion.x_root, event.xmotion.y_root, 0, event.xmotion.state});
        if (event.type == ButtonPress || event.type == ButtonRelease)
          events_.push_back({event.type, event.xbutton.x_root, event.xbutton.y_root,
                             event.xbutton.button, event.xbutton.state});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  const std::vector<Event>& Events() const { return events_; }

 private:
  ::Display* display_;
  ::Window window_ = 0;
  std::vector<Event> events_;
};

// Whether another client holds the keyboard (an open menu does), found by
// trying to take it.
bool KeyboardHeldByAnother(::Display* display) {
  const int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync,
                                   GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  XSync(display, False);
  return status == AlreadyGrabbed;
}

// One Lumeno process with a data directory and a trace log of its own.
class LumenoRun {
 public:
  LumenoRun(DesktopSession& session, const fs::path& data, const fs::path& state)
      : session_(session), data_(data), state_(state) {}

  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = session_.ProgramEnvironment();
    env.push_back("XDG_STATE_HOME=" + state_.string());
    env.push_back("LUMENO_ANSWER_MESSAGE_BOXES=1");
    env.push_back("LUMENO_INPUT=xtest");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    process_.SetWorkingDirectory(data_.string());
    return process_.StartProgram(LUMENO_PROGRAM, args, env);
  }

  std::string Log() const { return ReadText(state_ / "Lumeno" / "Lumeno.log"); }
  size_t Count(const std::string& line) const {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }
  // Waits until the log holds line at least times times.
  bool WaitForLog(const std::string& line, size_t times = 1) const {
    return WaitFor([&] { return Count(line) >= times; });
  }
  bool WaitFor(const std::function<bool()>& done) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(HangGuardMs());
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Ends the program as the session's end would, and its exit status.
  int Terminate() {
    process_.Kill(SIGTERM);
    return WaitForExit();
  }
  int WaitForExit() {
    if (!WaitFor([&] { return Exited(); })) {
      process_.Kill(SIGKILL);
      process_.Wait();
      return -1;
    }
    return status_;
  }
  bool Exited() {
    if (exited_) return true;
    if (!process_.Ended(&status_)) return false;
    exited_ = true;
    return true;
  }
  std::string NextLine() { return process_.ReadLine(); }
  pid_t pid() const { return process_.pid(); }
  ChildProcess& Process() { return process_; }

 private:
  DesktopSession& session_;
  fs::path data_;
  fs::path state_;
  ChildProcess process_;
  bool exited_ = false;
  int status_ = 0;
};

class LumenoProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    bool missing = false;
    session_ = DesktopSession::Start(&why, &missing).release();
    if (session_ == nullptr) whyNot_ = new std::string(why);
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    if (session_ == nullptr) GTEST_SKIP() << *whyNot_;
    fs::create_directories(dir_.path() / "data");
    fs::create_directories(dir_.path() / "state");
  }

  std::unique_ptr<LumenoRun> NewRun(const std::string& name = "state") {
    fs::create_directories(dir_.path() / name);
    return std::make_unique<LumenoRun>(*session_, dir_.path() / "data", dir_.path() / name);
  }
  fs::path Data() const { return dir_.path() / "data"; }
  fs::path CameraList() const { return dir_.path() / "cameras.txt"; }
  void WriteCameraList(const std::string& text) const {
    // A rename, as editors save: the watcher sees the folder change.
    const fs::path temporary = dir_.path() / ".cameras.txt.new";
    ASSERT_TRUE(WriteFileBytes(temporary, Bytes(text)));
    fs::rename(temporary, CameraList());
  }
  static WindowMatch MainWindow(pid_t pid) {
    WindowMatch match = WindowMatch::Pid(pid);
    match.title = "Lumeno";
    return match;
  }
  // The main window on the screen: a window of the program with its title
  // and the preview's size (the tray icon's own window has the same title
  // and class until the tray host takes it in).
  static ::Window ShownMainWindow(pid_t pid) {
    const ::Window window = session_->FindViewableWindow(MainWindow(pid));
    const QRect area = RootArea(session_->Connection(), window);
    return area.width() >= 640 && area.height() >= 480 ? window : 0;
  }
  static bool WindowShown(pid_t pid) { return ShownMainWindow(pid) != 0; }
  static bool WaitForMainWindow(LumenoRun& run) {
    return run.WaitFor([&] { return WindowShown(run.pid()); });
  }
  // For a person to look at: into $LUMENO_SCREENSHOTS when it is set.
  static void SaveScreenshot(const std::string& name) {
    const char* folder = std::getenv("LUMENO_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') return;
    // The preview gets a few frames to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(session_->SaveScreenshot((fs::path(folder) / name).string()));
  }

  static DesktopSession* session_;
  static std::string* whyNot_;
  TempDir dir_;
};

DesktopSession* LumenoProgramTest::session_ = nullptr;
std::string* LumenoProgramTest::whyNot_ = nullptr;

const std::vector<std::string> kVirtualCamera = {"--virtual-camera"};

TEST_F(LumenoProgramTest, aSecondCopyEndsAtOnceAndTouchesNoFile) {
  const std::string settings = "[Settings]\nY_Threshold=190\n";
  ASSERT_TRUE(WriteFileBytes(Data() / "Settings.ini", Bytes(settings)));
  auto first = NewRun();
  ASSERT_TRUE(first->Start(kVirtualCamera));
  ASSERT_TRUE(session_->WaitForTrayIcon(WindowMatch::Pid(first->pid())));
  const auto before = fs::last_write_time(Data() / "Settings.ini");

  auto second = NewRun("second");
  ASSERT_TRUE(second->Start(kVirtualCamera));
  EXPECT_EQ(second->WaitForExit(), 0);
  EXPECT_FALSE(session_->IsWindowViewable(MainWindow(second->pid())));
  EXPECT_EQ(ReadText(Data() / "Settings.ini"), settings);
  EXPECT_EQ(fs::last_write_time(Data() / "Settings.ini"), before);
  EXPECT_FALSE(fs::exists(dir_.path() / "second" / "Lumeno"));
  EXPECT_EQ(first->Terminate(), 0);
}

// The window shows once the tracker's start-up check has seen its frames,
// unless the program was started by autorun.
TEST_F(LumenoProgramTest, theWindowAppearsAfterTheStartupCheckUnlessStartedByAutorun) {
  struct Case {
    std::vector<std::string> extra;
    bool shows;
  };
  const Case cases[] = {
      {{}, true},
      {{"-x", "-AUTORUN", "--y"}, false},
      {{"-autorunx"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extra));
    auto run = NewRun();
    std::vector<std::string> args = kVirtualCamera;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_TRUE(run->Start(args));
    ASSERT_TRUE(session_->WaitForTrayIcon(WindowMatch::Pid(run->pid())));
    ASSERT_TRUE(run->WaitForLog("start-up check done"));
    if (c.shows) {
      EXPECT_TRUE(WaitForMainWindow(*run));
      SaveScreenshot("main-window.png");
    } else {
      // The check is done and handled; the window stays away.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(WindowShown(run->pid()));
      EXPECT_TRUE(session_->TrayHasIcon(WindowMatch::Pid(run->pid())));
    }
    EXPECT_EQ(run->Terminate(), 0);
    fs::remove_all(dir_.path() / "state");
  }
}

TEST_F(LumenoProgramTest, withoutACameraItSaysSoThenAnArrivingCameraStartsTheCapture) {
  ASSERT_TRUE(WriteFileBytes(CameraList(), Bytes("")));
  auto run = NewRun();
  ASSERT_TRUE(run->Start({"--camera-list", CameraList().string()}));
  EXPECT_EQ(run->NextLine(),
            "message box: Error! | The Specified USB Camera Is Missing! Please Plug In The USB "
            "Camera.");
  EXPECT_EQ(run->NextLine(), "message box: Error! | Failed  to play video!");
  EXPECT_TRUE(WaitForMainWindow(*run));
  EXPECT_EQ(run->Count("capture started"), 0u);

  WriteCameraList("first\n");
  ASSERT_TRUE(run->WaitForLog("capture started: \\\\?\\usb#vid_a088&pid_0820&mi_00#first#"));
  WriteCameraList("first\nsecond\n");
  WriteCameraList("first\n");
  // The second camera came and went; the first still runs.
  WriteCameraList("first\nthird\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(run->Count("capture stopped"), 0u);
  WriteCameraList("third\n");
  ASSERT_TRUE(run->WaitForLog("capture stopped"));
  EXPECT_EQ(run->Terminate(), 0);
}

TEST_F(LumenoProgramTest, endingTheSessionSavesTheSettingsAndAKilledCopyBlocksNoStart) {
  auto run = NewRun();
  ASSERT_TRUE(run->Start(kVirtualCamera));
  ASSERT_TRUE(run->WaitForLog("capture started"));
  EXPECT_EQ(run->Terminate(), 0);
  const std::string saved = ReadText(Data() / "Settings.ini");
  EXPECT_NE(saved.find("FavoriteDevicePath=\\\\?\\usb#vid_a088&pid_0820&mi_00#virtual#"),
            std::string::npos);
  EXPECT_NE(run->Log().find("CLumenoDlg::OnCancel()"), std::string::npos);

  auto killed = NewRun("killed");
  ASSERT_TRUE(killed->Start(kVirtualCamera));
  ASSERT_TRUE(killed->WaitForLog("capture started"));
  killed->Process().Kill(SIGKILL);
  killed->WaitForExit();
  auto next = NewRun("next");
  ASSERT_TRUE(next->Start(kVirtualCamera));
  EXPECT_TRUE(next->WaitForLog("capture started"));
  EXPECT_EQ(next->Terminate(), 0);
}

// A settings file the program cannot read stays as it is: the program runs
// on defaults and saves nothing over it.
TEST_F(LumenoProgramTest, anUnreadableSettingsFileIsLeftAsItIs) {
  enum class Kind { kFolder, kFifo, kUnreadable, kDamaged };
  const char raw[] = "[Settings]\nY_Thr\0\xff\xfe\x80old=1\n";
  const std::string damaged(raw, sizeof raw - 1);
  for (Kind kind : {Kind::kFolder, Kind::kFifo, Kind::kUnreadable, Kind::kDamaged}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const fs::path file = Data() / "Settings.ini";
    fs::remove_all(file);
    if (kind == Kind::kFolder) fs::create_directory(file);
    if (kind == Kind::kFifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    if (kind == Kind::kUnreadable) {
      ASSERT_TRUE(WriteFileBytes(file, Bytes("[Settings]\nY_Threshold=190\n")));
      fs::permissions(file, fs::perms::none);
    }
    if (kind == Kind::kDamaged) {
      ASSERT_TRUE(WriteFileBytes(file, Bytes(damaged)));
    }
    auto run = NewRun();
    ASSERT_TRUE(run->Start(kVirtualCamera));
    ASSERT_TRUE(run->WaitForLog("capture started"));
    EXPECT_EQ(run->Terminate(), 0);
    const fs::file_status status = fs::symlink_status(file);
    if (kind == Kind::kFolder) {
      EXPECT_TRUE(fs::is_directory(status));
    } else if (kind == Kind::kFifo) {
      EXPECT_TRUE(fs::is_fifo(status));
    }
    if (kind == Kind::kDamaged) {
      EXPECT_EQ(ReadText(file), damaged);
    }
    if (kind == Kind::kUnreadable && ::geteuid() != 0) {
      fs::permissions(file, fs::perms::owner_read);
      EXPECT_EQ(ReadText(file), "[Settings]\nY_Threshold=190\n");
    }
    fs::remove_all(dir_.path() / "state");
  }
  fs::remove_all(Data() / "Settings.ini");
}

TEST_F(LumenoProgramTest, aRestartedTrayHostShowsTheIconAgain) {
  auto run = NewRun();
  ASSERT_TRUE(run->Start(kVirtualCamera));
  const WindowMatch icon = WindowMatch::Pid(run->pid());
  ASSERT_TRUE(session_->WaitForTrayIcon(icon));
  ASSERT_TRUE(session_->RestartTrayHost());
  EXPECT_TRUE(session_->WaitForTrayIcon(icon));
  EXPECT_EQ(run->Terminate(), 0);
}

TEST_F(LumenoProgramTest, aScreenSizeChangeWhileRunningRestartsTheCapture) {
  auto run = NewRun();
  ASSERT_TRUE(run->Start(kVirtualCamera));
  ASSERT_TRUE(run->WaitForLog("capture started"));
  ASSERT_TRUE(session_->ResizeScreen(1280, 1024));
  EXPECT_TRUE(run->WaitForLog("capture stopped"));
  EXPECT_TRUE(run->WaitForLog("capture started", 2));
  ASSERT_TRUE(session_->ResizeScreen(1024, 768));
  EXPECT_EQ(run->Terminate(), 0);
}

TEST_F(LumenoProgramTest, theCloseButtonHidesTheWindowToTheTray) {
  auto run = NewRun();
  ASSERT_TRUE(run->Start(kVirtualCamera));
  ASSERT_TRUE(WaitForMainWindow(*run));
  const ::Window window = ShownMainWindow(run->pid());
  CloseThroughWindowManager(session_->Connection(), window);
  EXPECT_TRUE(session_->WaitForNoMappedWindow(MainWindow(run->pid())));
  EXPECT_TRUE(session_->TrayHasIcon(WindowMatch::Pid(run->pid())));
  EXPECT_FALSE(run->Exited());
  EXPECT_EQ(run->Terminate(), 0);
}

// Exit of the tray menu, chosen with the pointer: the settings are saved
// and the program ends with status 0.
TEST_F(LumenoProgramTest, exitFromTheTrayMenuSavesTheSettingsAndEnds) {
  auto run = NewRun();
  ASSERT_TRUE(run->Start({"--virtual-camera", "-autorun"}));
  ASSERT_TRUE(session_->WaitForTrayIcon(WindowMatch::Pid(run->pid())));
  ASSERT_TRUE(run->WaitForLog("capture started"));
  ::Display* display = session_->Connection();
  const QRect icon = RootArea(display, session_->FindTrayIcon(WindowMatch::Pid(run->pid())));
  ASSERT_FALSE(icon.isEmpty());
  ClickAt(display, icon.center(), 3);
  ASSERT_TRUE(session_->WaitForMappedWindow(WindowMatch::Pid(run->pid())));
  const QRect menu = RootArea(display, session_->FindViewableWindow(WindowMatch::Pid(run->pid())));
  ASSERT_FALSE(menu.isEmpty());
  ASSERT_TRUE(run->WaitFor([&] { return KeyboardHeldByAnother(display); }));
  SaveScreenshot("tray-menu.png");
  // Exit is the menu's last item.
  ClickAt(display, QPoint(menu.center().x(), menu.bottom() - 10), 1);
  EXPECT_EQ(run->WaitForExit(), 0);
  const std::string log = run->Log();
  EXPECT_NE(log.find("CLumenoDlg::OnMenuExit()"), std::string::npos);
  EXPECT_NE(log.find("CLumenoDlg::Exit()"), std::string::npos);
  EXPECT_NE(log.find("CLumenoApp::InitInstance()"), std::string::npos);
  EXPECT_NE(ReadText(Data() / "Settings.ini").find("FavoriteDevicePath="), std::string::npos);
}

// The whole road on the real desktop: the virtual camera sees the scripted
// pen, the tracker maps it through a calibration fitted to the camera, and
// the X pointer follows the stroke; the rest at the end right-clicks the
// window under it.
TEST_F(LumenoProgramTest, thePenMovesTheXPointerAlongTheStrokeAndItsRestRightClicks) {
  const fs::path script = dir_.path() / "pen.txt";
  ASSERT_TRUE(WriteFileBytes(script, Bytes("2500 200 400 down\n"
                                           "4000 800 400 down\n"
                                           "4001 800 400 up\n"
                                           "4500 512 600 down\n"
                                           "6800 512 600 down\n"
                                           "6801 512 600 up\n")));
  PenTarget target(session_->Display());
  ASSERT_TRUE(target.Valid());
  auto run = NewRun();
  ASSERT_TRUE(run->Start(
      {"--virtual-camera", "--script", script.string(), "--fit-calibration", "-autorun"}));
  using Event = PenTarget::Event;
  const auto rightClicked = [](const std::vector<Event>& events) {
    for (const Event& e : events)
      if (e.type == ButtonRelease && e.button == 3) return true;
    return false;
  };
  ASSERT_TRUE(target.CollectUntil(rightClicked));

  int strokePoints = 0;
  bool leftPressed = false;
  bool rightPressed = false;
  for (const Event& e : target.Events()) {
    if (e.type == ButtonPress && e.button == 1) leftPressed = true;
    if (e.type == ButtonPress && e.button == 3) {
      rightPressed = true;
      EXPECT_LE(std::abs(e.x - 512), 2) << e.x;
      EXPECT_LE(std::abs(e.y - 600), 2) << e.y;
    }
    if (e.type == ButtonRelease && e.button == 3) {
      EXPECT_TRUE(rightPressed);
      EXPECT_LE(std::abs(e.x - 512), 2) << e.x;
      EXPECT_LE(std::abs(e.y - 600), 2) << e.y;
    }
    // While the left button is held on the stroke, the pointer keeps to it.
    if (e.type == MotionNotify && (e.state & Button1Mask) != 0 && e.y < 500) {
      ++strokePoints;
      EXPECT_LE(std::abs(e.y - 400), 2) << e.x << ", " << e.y;
      EXPECT_GE(e.x, 198);
      EXPECT_LE(e.x, 802);
    }
  }
  EXPECT_TRUE(leftPressed);
  EXPECT_GE(strokePoints, 10);
  EXPECT_EQ(run->Terminate(), 0);
}

TEST_F(LumenoProgramTest, doubleClickingTheTrayIconShowsTheWindowAndTakesTheIconAway) {
  auto run = NewRun();
  ASSERT_TRUE(run->Start({"--virtual-camera", "-autorun"}));
  const WindowMatch iconOf = WindowMatch::Pid(run->pid());
  ASSERT_TRUE(session_->WaitForTrayIcon(iconOf));
  ASSERT_TRUE(run->WaitForLog("start-up check done"));
  EXPECT_FALSE(WindowShown(run->pid()));
  ::Display* display = session_->Connection();
  const QRect icon = RootArea(display, session_->FindTrayIcon(iconOf));
  ASSERT_FALSE(icon.isEmpty());
  ClickAt(display, icon.center(), 1);
  ClickAt(display, icon.center(), 1);
  EXPECT_TRUE(WaitForMainWindow(*run));
  EXPECT_TRUE(session_->WaitForNoTrayIcon(iconOf));
  EXPECT_EQ(run->Terminate(), 0);
}

std::string EnvironmentValue(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& entry : env)
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  return {};
}

// "Auto Run At System Startup" of the tray menu, chosen with the keyboard
// once the open menu holds it: Up from no item is the last ("Exit"), once
// more the autostart item. The menu opens beside the pointer, so no item is
// under it.
void ToggleAutoRunFromTray(DesktopSession& session, LumenoRun& run) {
  ::Display* display = session.Connection();
  const QRect icon = RootArea(display, session.FindTrayIcon(WindowMatch::Pid(run.pid())));
  ASSERT_FALSE(icon.isEmpty());
  // A click that comes while the last menu still lets go of the pointer is
  // lost; the icon is clicked again until the menu shows.
  bool shown = false;
  for (int attempt = 0; attempt < 20 && !shown; ++attempt) {
    ClickAt(display, icon.center(), 3);
    shown = session.WaitForMappedWindow(WindowMatch::Pid(run.pid()), ScaledMs(1000));
  }
  ASSERT_TRUE(shown);
  ASSERT_TRUE(run.WaitFor([&] { return KeyboardHeldByAnother(display); }));
  ASSERT_TRUE(session.PressKeys({XK_Up}));
  ASSERT_TRUE(session.PressKeys({XK_Up}));
  ASSERT_TRUE(session.PressKeys({XK_Return}));
  ASSERT_TRUE(session.WaitForNoMappedWindow(WindowMatch::Pid(run.pid())));
}

TEST_F(LumenoProgramTest, theAutorunItemWritesAValidEntryThatStartsLumenoHiddenAndRemovesEveryOne) {
  const fs::path common = dir_.path() / "xdg";
  auto run = NewRun();
  ASSERT_TRUE(run->Start({"--virtual-camera", "-autorun"}, {"XDG_CONFIG_DIRS=" + common.string()}));
  ASSERT_TRUE(session_->WaitForTrayIcon(WindowMatch::Pid(run->pid())));
  const fs::path user =
      fs::path(EnvironmentValue(session_->ProgramEnvironment(), "XDG_CONFIG_HOME")) / "autostart";
  const fs::path entry = user / "Lumeno.desktop";
  fs::remove(entry);

  ASSERT_NO_FATAL_FAILURE(ToggleAutoRunFromTray(*session_, *run));
  ASSERT_TRUE(run->WaitFor([&] { return fs::exists(entry); })) << run->Log();
  ChildProcess validate;
  ASSERT_TRUE(validate.StartProgram("/usr/bin/desktop-file-validate", {entry.string()}));
  EXPECT_EQ(validate.ReadLine(), "");
  EXPECT_EQ(validate.Wait(), 0);
  const std::optional<std::string> exec = app::DesktopEntryValue(ReadText(entry), "Exec");
  ASSERT_TRUE(exec.has_value());
  const std::optional<std::vector<std::string>> command = app::SplitExecArguments(*exec);
  ASSERT_TRUE(command.has_value());
  ASSERT_EQ(command->size(), 2u);
  EXPECT_EQ(fs::canonical((*command)[0]), fs::canonical(LUMENO_PROGRAM));
  EXPECT_EQ((*command)[1], "-AutoRun");

  // One left in the all-users folder counts too, and goes with the toggle.
  fs::create_directories(common / "autostart");
  fs::copy_file(entry, common / "autostart" / "Lumeno.desktop");
  ASSERT_NO_FATAL_FAILURE(ToggleAutoRunFromTray(*session_, *run));
  EXPECT_TRUE(run->WaitFor(
      [&] { return !fs::exists(entry) && !fs::exists(common / "autostart" / "Lumeno.desktop"); }));
  EXPECT_EQ(run->Terminate(), 0);

  // The entry's command line starts Lumeno hidden in the tray.
  auto started = NewRun("started");
  ASSERT_TRUE(started->Start({"--virtual-camera", (*command)[1]}));
  ASSERT_TRUE(session_->WaitForTrayIcon(WindowMatch::Pid(started->pid())));
  ASSERT_TRUE(started->WaitForLog("start-up check done"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(WindowShown(started->pid()));
  EXPECT_EQ(started->Terminate(), 0);
}

QPoint PointerAt(::Display* display, unsigned* buttons = nullptr) {
  ::Window root = 0;
  ::Window child = 0;
  int x = 0;
  int y = 0;
  int wx = 0;
  int wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  if (buttons != nullptr) *buttons = mask;
  return QPoint(x, y);
}

// A pen held down that sweeps back and forth for a minute.
std::string SweepingPen() {
  std::string script;
  for (int t = 2500, i = 0; t < 62500; t += 400, ++i)
    script += std::to_string(t) + (i % 2 == 0 ? " 300 300 down\n" : " 700 300 down\n");
  return script + "62501 700 300 up\n";
}

// The background keys work while another program has the focus, and that
// program never sees them.
TEST_F(LumenoProgramTest, theBackgroundKeysTogglePenControlWhileAnotherProgramHasTheFocus) {
  const fs::path script = dir_.path() / "sweep.txt";
  ASSERT_TRUE(WriteFileBytes(script, Bytes(SweepingPen())));
  std::string why;
  // A white window in a frame: the virtual camera films the screen, as
  // dimly as a whiteboard camera's infrared filter lets it through, so the
  // pen is still the one bright thing.
  auto focus = FocusWindow::Create(session_->Display(), "Someone else", &why);
  ASSERT_NE(focus, nullptr) << why;
  auto run = NewRun();
  ASSERT_TRUE(run->Start(
      {"--virtual-camera", "--script", script.string(), "--fit-calibration", "-autorun"}));
  ASSERT_TRUE(run->WaitForLog("start-up check done"));
  ASSERT_TRUE(focus->TakeFocus());
  ::Display* display = session_->Connection();
  const auto pointerMoves = [&] {
    const QPoint before = PointerAt(display);
    return run->WaitFor([&] { return PointerAt(display) != before; });
  };
  ASSERT_TRUE(pointerMoves()) << run->Log();

  ASSERT_TRUE(session_->PressKeys({XK_Control_L, XK_Shift_L, XK_p}));
  ASSERT_TRUE(run->WaitForLog("pen control off"));
  // The tracker may have one frame in hand; after that the pointer rests.
  std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(200)));
  const QPoint resting = PointerAt(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(PointerAt(display), resting);

  ASSERT_TRUE(session_->PressKeys({XK_Control_L, XK_Alt_L, XK_s}));
  ASSERT_TRUE(run->WaitForLog("pen control on"));
  EXPECT_TRUE(pointerMoves());

  // Held down, the keys toggle once for every press the server repeats.
  XAutoRepeatOn(display);
  ASSERT_TRUE(XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 100, 40));
  XSync(display, False);
  const size_t before = run->Count("pen control o");
  ASSERT_TRUE(session_->HoldKeys({XK_Control_L, XK_Shift_L, XK_p}));
  EXPECT_TRUE(run->WaitForLog("pen control o", before + 4));
  ASSERT_TRUE(session_->ReleaseKeys({XK_p, XK_Shift_L, XK_Control_L}));
  ASSERT_TRUE(session_->PressKeys({XK_Control_L, XK_8}));  // marks the end of the repeats
  ASSERT_TRUE(run->WaitForLog("click mode 1"));
  const size_t toggles = run->Count("pen control o") - before;
  const size_t offs = run->Count("pen control off");
  const size_t ons = run->Count("pen control on");
  // They alternate: each press turned it the other way.
  EXPECT_LE(offs > ons ? offs - ons : ons - offs, 1u);
  EXPECT_GE(toggles, 4u);

  for (KeySym key : focus->KeyPresses())
    EXPECT_TRUE(key != XK_p && key != XK_s && key != XK_8) << XKeysymToString(key);
  EXPECT_EQ(run->Terminate(), 0);
}

// Ctrl+9 lets go of the button the pen holds and stops the pen clicking;
// Ctrl+8 lets it click again.
TEST_F(LumenoProgramTest, theClickModeKeysReleaseTheHeldButtonFirst) {
  const fs::path script = dir_.path() / "sweep.txt";
  ASSERT_TRUE(WriteFileBytes(script, Bytes(SweepingPen())));
  auto run = NewRun();
  ASSERT_TRUE(run->Start(
      {"--virtual-camera", "--script", script.string(), "--fit-calibration", "-autorun"}));
  ::Display* display = session_->Connection();
  const auto buttonHeld = [&] {
    unsigned buttons = 0;
    PointerAt(display, &buttons);
    return (buttons & Button1Mask) != 0;
  };
  ASSERT_TRUE(run->WaitForLog("start-up check done"));
  ASSERT_TRUE(run->WaitFor(buttonHeld));
  ASSERT_TRUE(session_->PressKeys({XK_Control_L, XK_9}));
  ASSERT_TRUE(run->WaitForLog("click mode 0"));
  EXPECT_TRUE(run->WaitFor([&] { return !buttonHeld(); }));
  // The pen goes on sweeping without pressing.
  const QPoint before = PointerAt(display);
  EXPECT_TRUE(run->WaitFor([&] { return PointerAt(display) != before; }));
  EXPECT_FALSE(buttonHeld());
  ASSERT_TRUE(session_->PressKeys({XK_Control_L, XK_8}));
  EXPECT_TRUE(run->WaitForLog("click mode 1"));
  EXPECT_EQ(run->Terminate(), 0);
}

// A pen that holds the button down when Lumeno ends, or when its control is
// turned off, leaves no button pressed on the desktop.
TEST_F(LumenoProgramTest, noButtonStaysPressedWhenThePenStopsDrivingTheDesktop) {
  const fs::path script = dir_.path() / "sweep.txt";
  ASSERT_TRUE(WriteFileBytes(script, Bytes(SweepingPen())));
  ::Display* display = session_->Connection();
  const auto buttonHeld = [&] {
    unsigned buttons = 0;
    PointerAt(display, &buttons);
    return (buttons & Button1Mask) != 0;
  };
  for (const bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "pen control turned off" : "the program ends");
    auto run = NewRun(byKey ? "off" : "ends");
    ASSERT_TRUE(run->Start(
        {"--virtual-camera", "--script", script.string(), "--fit-calibration", "-autorun"}));
    ASSERT_TRUE(run->WaitForLog("start-up check done"));
    ASSERT_TRUE(run->WaitFor(buttonHeld));
    if (byKey) {
      ASSERT_TRUE(session_->PressKeys({XK_Control_L, XK_Shift_L, XK_p}));
      ASSERT_TRUE(run->WaitForLog("pen control off"));
      EXPECT_TRUE(run->WaitFor([&] { return !buttonHeld(); }));
    }
    EXPECT_EQ(run->Terminate(), 0);
    EXPECT_FALSE(buttonHeld());
  }
}

}  // namespace
}  // namespace lumeno::test
