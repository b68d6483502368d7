// A whole private desktop for tests of the real program: Xvfb, openbox as
// the window manager and trayer as the system-tray host, all ended with the
// session (or with the test process, should that die first), plus what a
// test needs to look at that desktop and to type on it.
//
// Include it after gtest and any Qt header, and link Qt6::Gui (screenshots) and PkgConfig::XTST
// (libX11, libXtst, libXrandr). Xlib's macros (None, Bool) come with it.
//
// Every wait is a hang guard (HangGuard.h): it only ends a wait that would
// otherwise never end; nothing depends on how long anything takes.
#pragma once

// Qt's headers refuse to come after Xlib's (Status, CursorShape).
// clang-format off
#include <QImage>
#include <QSize>
#include <QString>
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HangGuard.h"
#include "QuietProgram.h"
#include "TempDir.h"
#include "XvfbServer.h"

namespace lumeno::test {

// Which windows a query means: every field that is set must match.
struct WindowMatch {
  pid_t pid = 0;        // _NET_WM_PID
  std::string wmClass;  // either half of WM_CLASS (instance or class)
  std::string title;    // _NET_WM_NAME, else WM_NAME

  static WindowMatch Pid(pid_t p) { return WindowMatch{p, {}, {}}; }
  static WindowMatch Class(std::string c) { return WindowMatch{0, std::move(c), {}}; }
  static WindowMatch Title(std::string t) { return WindowMatch{0, {}, std::move(t)}; }
};

namespace desktop_detail {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

inline DisplayPtr OpenDisplay(const std::string& name) {
  return DisplayPtr(XOpenDisplay(name.c_str()), XCloseDisplay);
}

// Polls ready every few milliseconds until it holds or timeoutMs passes.
inline bool PollUntil(const std::function<bool()>& ready, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Windows vanish while they are looked at; their errors then mean "no such
// window" and are dropped while one of these lives (the handler is the
// process's, so it is put back after).
class IgnoredXErrors {
 public:
  explicit IgnoredXErrors(Display* d) : display_(d) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(Ignore);
  }
  ~IgnoredXErrors() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  IgnoredXErrors(const IgnoredXErrors&) = delete;
  IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

 private:
  static int Ignore(Display*, XErrorEvent*) { return 0; }
  Display* display_;
  XErrorHandler previous_ = nullptr;
};

inline std::vector<unsigned char> Property(Display* d, Window w, Atom property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> bytes;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actualType, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && actualType != 0) {
    // Xlib hands 32-bit items as longs.
    const size_t itemBytes = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    bytes.assign(data, data + count * itemBytes);
  }
  if (data != nullptr) XFree(data);
  return bytes;
}

// The first 32-bit item of property, 0 when it is not set.
inline unsigned long CardinalProperty(Display* d, Window w, const char* name, Atom type) {
  const std::vector<unsigned char> bytes = Property(d, w, XInternAtom(d, name, False), type);
  if (bytes.size() < sizeof(long)) return 0;
  unsigned long value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

inline std::string Title(Display* d, Window w) {
  const std::vector<unsigned char> utf8 =
      Property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False));
  if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
  const std::vector<unsigned char> latin = Property(d, w, XA_WM_NAME, XA_STRING);
  return std::string(latin.begin(), latin.end());
}

inline bool Matches(Display* d, Window w, const WindowMatch& match) {
  if (match.pid != 0 &&
      CardinalProperty(d, w, "_NET_WM_PID", XA_CARDINAL) != static_cast<unsigned long>(match.pid))
    return false;
  if (!match.wmClass.empty()) {
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(d, w, &hint) == 0) return false;
    const bool same = (hint.res_name != nullptr && match.wmClass == hint.res_name) ||
                      (hint.res_class != nullptr && match.wmClass == hint.res_class);
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    if (!same) return false;
  }
  return match.title.empty() || Title(d, w) == match.title;
}

inline bool Viewable(Display* d, Window w) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

inline std::vector<Window> Children(Display* d, Window w) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> list;
  if (XQueryTree(d, w, &root, &parent, &children, &count) != 0 && children != nullptr)
    list.assign(children, children + count);
  if (children != nullptr) XFree(children);
  return list;
}

// w and every window below it, depth first.
inline void CollectTree(Display* d, Window w, std::vector<Window>* out) {
  out->push_back(w);
  for (Window child : Children(d, w)) CollectTree(d, child, out);
}

// Whether *pid still runs; one that ended is reaped and *pid becomes -1.
inline bool StillRunning(pid_t* pid) {
  int status = 0;
  if (*pid > 0 && ::waitpid(*pid, &status, WNOHANG) == 0) return true;
  *pid = -1;
  return false;
}

}  // namespace desktop_detail

// A window of its own X connection that holds the input focus and keeps the
// keys it receives, so that a test can show which keys reached an ordinary
// focused program (and which a grab kept from it).
class FocusWindow {
 public:
  // Maps a window titled title on display, gives it the input focus and
  // waits until it has it. nullptr, with *whyNot set, when that fails.
  static std::unique_ptr<FocusWindow> Create(const std::string& display, const std::string& title,
                                             std::string* whyNot) {
    desktop_detail::DisplayPtr connection = desktop_detail::OpenDisplay(display);
    if (connection == nullptr) {
      *whyNot = "cannot connect to " + display;
      return nullptr;
    }
    std::unique_ptr<FocusWindow> focus(new FocusWindow(std::move(connection)));
    if (!focus->MapAndFocus(title)) {
      *whyNot = "the focus window \"" + title + "\" did not get the input focus";
      return nullptr;
    }
    return focus;
  }
  ~FocusWindow() {
    XDestroyWindow(display_.get(), window_);
    XSync(display_.get(), False);
  }
  FocusWindow(const FocusWindow&) = delete;
  FocusWindow& operator=(const FocusWindow&) = delete;

  ::Window Id() const { return window_; }

  // Whether the server's input focus is this window right now.
  bool HasFocus() {
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_.get(), &focused, &revert);
    return focused == window_;
  }

  // Gives the focus back to this window (another program may have taken it)
  // and waits until it has it.
  bool TakeFocus() {
    XSetInputFocus(display_.get(), window_, RevertToParent, CurrentTime);
    XSync(display_.get(), False);
    return desktop_detail::PollUntil([this] { return HasFocus(); }, HangGuardMs());
  }

  // The key symbols (unshifted, level 0) of every KeyPress received so far.
  const std::vector<KeySym>& KeyPresses() {
    Drain();
    return presses_;
  }

  // Waits until a KeyPress of key has arrived. Send a marker key after the
  // keys under test: once it arrives, every earlier key has arrived too, so
  // a key missing from KeyPresses() then never reached the window.
  bool WaitForKeyPress(KeySym key, int timeoutMs = HangGuardMs()) {
    return desktop_detail::PollUntil(
        [this, key] {
          Drain();
          for (KeySym k : presses_)
            if (k == key) return true;
          return false;
        },
        timeoutMs);
  }

 private:
  explicit FocusWindow(desktop_detail::DisplayPtr display) : display_(std::move(display)) {}

  bool MapAndFocus(const std::string& title) {
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 320, 200, 0,
                                  BlackPixel(d, DefaultScreen(d)), WhitePixel(d, DefaultScreen(d)));
    XStoreName(d, window_, title.c_str());
    XSelectInput(d, window_, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    // A window manager still starting up can drop a map request; the window
    // is mapped again until it shows.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(HangGuardMs());
    for (;;) {
      XMapRaised(d, window_);
      XSync(d, False);
      if (desktop_detail::PollUntil([&] { return desktop_detail::Viewable(d, window_); },
                                    ScaledMs(2000)))
        break;
      if (std::chrono::steady_clock::now() > deadline) return false;
      XUnmapWindow(d, window_);
      XSync(d, False);
    }
    return TakeFocus();
  }

  void Drain() {
    Display* d = display_.get();
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == KeyPress) presses_.push_back(XLookupKeysym(&event.xkey, 0));
    }
  }

  desktop_detail::DisplayPtr display_;
  ::Window window_ = 0;
  std::vector<KeySym> presses_;
};

class DesktopSession {
 public:
  // The screen starts at XvfbServer's size and can be resized up to this.
  static constexpr int kMaxWidth = 1920;
  static constexpr int kMaxHeight = 1200;

  // Starts Xvfb, openbox and trayer and waits until the window manager and
  // the tray host are up. nullptr, with *whyNot set, when a program is not
  // installed (*missing set too) or the desktop does not come up.
  static std::unique_ptr<DesktopSession> Start(std::string* whyNot, bool* missing) {
    *missing = false;
    for (const char* program : {kOpenbox, kTrayer}) {
      if (::access(program, X_OK) != 0) {
        *missing = true;
        *whyNot = std::string(program) + " is not installed";
        return nullptr;
      }
    }
    // The framebuffer is as large as the screen may become; the screen then
    // shrinks to the usual size (Xvfb's screen never grows past its start).
    std::unique_ptr<XvfbServer> server = XvfbServer::Start(
        whyNot, missing,
        {"-screen", "0", std::to_string(kMaxWidth) + "x" + std::to_string(kMaxHeight) + "x24"});
    if (server == nullptr) return nullptr;
    std::unique_ptr<DesktopSession> session(new DesktopSession(std::move(server)));
    *whyNot = session->Bring();
    if (!whyNot->empty()) return nullptr;
    return session;
  }

  ~DesktopSession() {
    EndQuietProgram(&trayHost_);
    EndQuietProgram(&windowManager_);
    display_.reset();
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // ":N", for $DISPLAY.
  const std::string& Display() const { return server_->display(); }

  // NAME=value entries for a Qt program on this desktop (ChildProcess's
  // extraEnv): its display, the xcb platform, a home of the session's own
  // and a session bus address that leads nowhere, so that its tray icon is
  // an XEmbed one.
  std::vector<std::string> ProgramEnvironment() const {
    std::vector<std::string> env = PrivateHome();
    env.push_back("XDG_RUNTIME_DIR=" + (home_.path() / "runtime").string());
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_.path() / "no-bus").string());
    return env;
  }

  // The window owning the tray selection _NET_SYSTEM_TRAY_S0; 0 when no
  // tray host runs.
  ::Window TrayHostWindow() {
    XSync(display_.get(), False);
    return XGetSelectionOwner(display_.get(), trayAtom_);
  }
  pid_t TrayHostPid() const { return trayHost_; }

  // Ends trayer and waits until the tray selection has no owner.
  bool StopTrayHost() {
    EndQuietProgram(&trayHost_);
    return desktop_detail::PollUntil([this] { return TrayHostWindow() == 0; }, HangGuardMs());
  }
  // Starts trayer and waits until it owns the tray selection; false when it
  // ends first or a tray host runs already.
  bool StartTrayHost() {
    if (desktop_detail::StillRunning(&trayHost_) || TrayHostWindow() != 0) return false;
    trayHost_ =
        SpawnQuiet({kTrayer, "--edge", "bottom", "--align", "right", "--widthtype", "request",
                    "--height", "24", "--SetDockType", "true", "--transparent", "false"},
                   PrivateHome());
    return WaitWhileRunning(&trayHost_, [this] { return TrayHostWindow() != 0; });
  }
  bool RestartTrayHost() { return StopTrayHost() && StartTrayHost(); }

  // Whether a window matching icon sits viewable inside the tray host's
  // windows (trayer reparents each XEmbed icon into a socket of its own).
  // Qt's xcb tray icon carries the program's _NET_WM_PID and its WM_CLASS.
  bool TrayHasIcon(const WindowMatch& icon) { return FindTrayIcon(icon) != 0; }
  bool WaitForTrayIcon(const WindowMatch& icon, int timeoutMs = HangGuardMs()) {
    return desktop_detail::PollUntil([&] { return TrayHasIcon(icon); }, timeoutMs);
  }
  // Waits until no such icon is docked any more.
  bool WaitForNoTrayIcon(const WindowMatch& icon, int timeoutMs = HangGuardMs()) {
    return desktop_detail::PollUntil([&] { return !TrayHasIcon(icon); }, timeoutMs);
  }
  // The docked icon window, 0 when none.
  ::Window FindTrayIcon(const WindowMatch& icon) {
    ::Display* d = display_.get();
    desktop_detail::IgnoredXErrors quiet(d);
    for (::Window host : TrayHostTopLevels()) {
      std::vector<::Window> tree;
      desktop_detail::CollectTree(d, host, &tree);
      for (::Window w : tree)
        if (w != host && desktop_detail::Matches(d, w, icon) && desktop_detail::Viewable(d, w))
          return w;
    }
    return 0;
  }

  // A viewable top-level window matching: a client the window manager
  // manages (_NET_CLIENT_LIST) or an override-redirect window such as a
  // menu. 0 when none.
  ::Window FindViewableWindow(const WindowMatch& match) {
    ::Display* d = display_.get();
    desktop_detail::IgnoredXErrors quiet(d);
    for (::Window w : TopLevelCandidates())
      if (desktop_detail::Matches(d, w, match) && desktop_detail::Viewable(d, w)) return w;
    return 0;
  }
  bool IsWindowViewable(const WindowMatch& match) { return FindViewableWindow(match) != 0; }
  bool WaitForMappedWindow(const WindowMatch& match, int timeoutMs = HangGuardMs()) {
    return desktop_detail::PollUntil([&] { return IsWindowViewable(match); }, timeoutMs);
  }
  // Waits until no matching top-level window is viewable.
  bool WaitForNoMappedWindow(const WindowMatch& match, int timeoutMs = HangGuardMs()) {
    return desktop_detail::PollUntil([&] { return !IsWindowViewable(match); }, timeoutMs);
  }

  // The root window's pixels, a null image when they cannot be read.
  QImage GrabScreen() {
    ::Display* d = display_.get();
    desktop_detail::IgnoredXErrors quiet(d);
    // Not DisplayWidth: this connection's start knew another size.
    const int width = ScreenSize().width();
    const int height = ScreenSize().height();
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return QImage();
    QImage copy;
    // Xvfb's 24-bit screens keep pixels as 32-bit xRGB words, as QImage's RGB32.
    if (image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
        image->blue_mask == 0xff) {
      copy = QImage(reinterpret_cast<const uchar*>(image->data), width, height,
                    image->bytes_per_line, QImage::Format_RGB32)
                 .copy();
    }
    XDestroyImage(image);
    return copy;
  }
  bool SaveScreenshot(const std::string& pngPath) {
    const QImage image = GrabScreen();
    return !image.isNull() && image.save(QString::fromStdString(pngPath), "PNG");
  }

  // The screen's size now, as the server reports it to a new look.
  QSize ScreenSize() {
    XWindowAttributes root;
    if (XGetWindowAttributes(display_.get(), DefaultRootWindow(display_.get()), &root) == 0)
      return QSize();
    return QSize(root.width, root.height);
  }

  // Gives the screen (and its one RandR output) the size width x height, up
  // to kMaxWidth x kMaxHeight, as a display settings change does: clients
  // get RRScreenChangeNotify and the output's change, while the output stays
  // lit (Qt keeps its QScreen and changes that one's geometry). Returns
  // once the server has the new size.
  bool ResizeScreen(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxWidth || height > kMaxHeight) return false;
    ::Display* d = display_.get();
    desktop_detail::IgnoredXErrors quiet(d);
    const QSize before = ScreenSize();
    // The output always lies inside the screen: a larger screen comes before
    // the output grows, a smaller one after it shrank.
    const bool growFirst = width > before.width() || height > before.height();
    const QSize between(std::max(width, before.width()), std::max(height, before.height()));
    if (growFirst) SetScreenSize(between);
    if (!SetOutputMode(width, height)) return false;
    SetScreenSize(QSize(width, height));
    XSync(d, False);
    return ScreenSize() == QSize(width, height);
  }

  // Presses keys in order and releases them in reverse, as a person types a
  // shortcut. False when a key has no key code on this server.
  bool PressKeys(std::initializer_list<KeySym> keys) {
    if (!HoldKeys(keys)) return false;
    return ReleaseKeys(std::vector<KeySym>(std::rbegin(keys), std::rend(keys)));
  }
  bool HoldKeys(const std::vector<KeySym>& keys) { return SendKeys(keys, True); }
  bool ReleaseKeys(const std::vector<KeySym>& keys) { return SendKeys(keys, False); }

  // The session's own connection, for what the helpers here do not cover.
  ::Display* Connection() { return display_.get(); }

 private:
  static constexpr char kOpenbox[] = "/usr/bin/openbox";
  static constexpr char kTrayer[] = "/usr/bin/trayer";

  explicit DesktopSession(std::unique_ptr<XvfbServer> server)
      : server_(std::move(server)), display_(nullptr, XCloseDisplay) {}

  // Connects, sizes the screen and starts the window manager and the tray
  // host; "" when all is up, else what failed.
  std::string Bring() {
    display_ = desktop_detail::OpenDisplay(server_->display());
    if (display_ == nullptr) return "cannot connect to the session's Xvfb";
    trayAtom_ = XInternAtom(display_.get(), "_NET_SYSTEM_TRAY_S0", False);
    if (!home_.valid() || !WriteOpenboxConfig()) return "cannot write openbox's configuration";
    if (!ResizeScreen(XvfbServer::kWidth, XvfbServer::kHeight))
      return "Xvfb does not let RandR resize its screen";
    windowManager_ = SpawnQuiet({kOpenbox, "--sm-disable"}, PrivateHome());
    if (!WaitWhileRunning(&windowManager_, [this] { return WindowManagerUp(); }))
      return "openbox did not come up";
    if (!StartTrayHost()) return "trayer did not take the tray selection";
    return std::string();
  }

  std::vector<std::string> PrivateHome() const {
    const std::string home = home_.path().string();
    return {"DISPLAY=" + server_->display(), "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
            "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data"};
  }

  // No key or mouse bindings: the desktop's own shortcuts would take keys
  // the tests send. New windows get the focus, as on a usual desktop.
  bool WriteOpenboxConfig() {
    std::error_code ec;
    const std::filesystem::path folder = home_.path() / "config" / "openbox";
    std::filesystem::create_directories(folder, ec);
    // Qt wants its runtime folder to be the user's alone.
    std::filesystem::create_directories(home_.path() / "runtime", ec);
    std::filesystem::permissions(home_.path() / "runtime", std::filesystem::perms::owner_all, ec);
    std::ofstream rc(folder / "rc.xml");
    rc << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
          "  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
          "  <desktops><number>1</number></desktops>\n"
          "  <keyboard></keyboard>\n"
          "  <mouse></mouse>\n"
          "</openbox_config>\n";
    rc.close();
    return !rc.fail();
  }

  // Waits until ready holds while *pid keeps running.
  static bool WaitWhileRunning(pid_t* pid, const std::function<bool()>& ready) {
    bool ended = false;
    const bool up = desktop_detail::PollUntil(
        [&] {
          ended = !desktop_detail::StillRunning(pid);
          return ended || ready();
        },
        HangGuardMs());
    return up && !ended;
  }

  // The EWMH check: root names a window that names itself.
  bool WindowManagerUp() {
    ::Display* d = display_.get();
    XSync(d, False);
    const unsigned long check = desktop_detail::CardinalProperty(
        d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check != 0 && desktop_detail::CardinalProperty(d, check, "_NET_SUPPORTING_WM_CHECK",
                                                          XA_WINDOW) == check;
  }

  // The tray host's windows with its icons below them: the selection owner
  // and its panel, which sits in a frame of the window manager.
  std::vector<::Window> TrayHostTopLevels() {
    std::vector<::Window> hosts;
    const ::Window owner = TrayHostWindow();
    if (owner == 0 || trayHost_ <= 0) return hosts;
    hosts.push_back(owner);
    ::Display* d = display_.get();
    std::vector<::Window> all;
    desktop_detail::CollectTree(d, DefaultRootWindow(d), &all);
    for (::Window w : all)
      if (w != owner && desktop_detail::Matches(d, w, WindowMatch::Pid(trayHost_)))
        hosts.push_back(w);
    return hosts;
  }

  std::vector<::Window> TopLevelCandidates() {
    ::Display* d = display_.get();
    const ::Window root = DefaultRootWindow(d);
    std::vector<::Window> list;
    const std::vector<unsigned char> clients =
        desktop_detail::Property(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW);
    for (size_t at = 0; at + sizeof(long) <= clients.size(); at += sizeof(long)) {
      unsigned long w = 0;
      std::memcpy(&w, clients.data() + at, sizeof w);
      list.push_back(w);
    }
    for (::Window w : desktop_detail::Children(d, root)) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(d, w, &attributes) != 0 && attributes.override_redirect)
        list.push_back(w);
    }
    return list;
  }

  void SetScreenSize(QSize size) {
    // 96 dots per inch.
    XRRSetScreenSize(display_.get(), DefaultRootWindow(display_.get()), size.width(), size.height(),
                     size.width() * 254 / 960, size.height() * 254 / 960);
    XSync(display_.get(), False);
  }

  // Shows a mode of width x height on the first output, at the screen's
  // top left corner.
  bool SetOutputMode(int width, int height) {
    ::Display* d = display_.get();
    XRRScreenResources* resources = XRRGetScreenResources(d, DefaultRootWindow(d));
    if (resources == nullptr) return false;
    Status status = 1;
    if (resources->ncrtc > 0 && resources->noutput > 0) {
      RROutput output = resources->outputs[0];
      const RRMode mode = ModeFor(resources, output, width, height);
      status = XRRSetCrtcConfig(d, resources, resources->crtcs[0], CurrentTime, 0, 0, mode,
                                RR_Rotate_0, &output, 1);
    }
    XRRFreeScreenResources(resources);
    return status == RRSetConfigSuccess;
  }

  // The output's mode of that size, made and added when it has none.
  RRMode ModeFor(XRRScreenResources* resources, RROutput output, int width, int height) {
    for (int i = 0; i < resources->nmode; ++i) {
      const XRRModeInfo& m = resources->modes[i];
      if (static_cast<int>(m.width) == width && static_cast<int>(m.height) == height) {
        XRRAddOutputMode(display_.get(), output, m.id);
        return m.id;
      }
    }
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo info;
    std::memset(&info, 0, sizeof info);
    info.width = static_cast<unsigned>(width);
    info.height = static_cast<unsigned>(height);
    info.hTotal = info.width;
    info.vTotal = info.height;
    info.dotClock = static_cast<unsigned long>(width) * static_cast<unsigned long>(height) * 60;
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    const RRMode mode = XRRCreateMode(display_.get(), DefaultRootWindow(display_.get()), &info);
    XRRAddOutputMode(display_.get(), output, mode);
    return mode;
  }

  bool SendKeys(const std::vector<KeySym>& keys, int press) {
    ::Display* d = display_.get();
    for (KeySym key : keys) {
      const KeyCode code = XKeysymToKeycode(d, key);
      if (code == 0) return false;
      XTestFakeKeyEvent(d, code, press, CurrentTime);
    }
    XSync(d, False);
    return true;
  }

  std::unique_ptr<XvfbServer> server_;
  TempDir home_;
  desktop_detail::DisplayPtr display_;
  Atom trayAtom_ = 0;
  pid_t windowManager_ = -1;
  pid_t trayHost_ = -1;
};

}  // namespace lumeno::test
