// lumeno-desktop-watch: tells in plain words what happens on an X desktop
// while Lumeno runs there: when its tray icon docks, when its window shows,
// where the pointer goes and which buttons are pressed. For the demonstration
// on a private X server and for looking at a session by hand. It records the
// server's pointer events (XRecord), so it sees input from any source.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Follows a desktop over two X connections: one delivers recorded pointer events, the other is
// used to walk the window tree. After setting up the recording, main loops until the time is over.
// Each round handles the waiting events through OnRecorded, lets Look fill a fresh Sighting and
// prints what differs from the round before. The callback and the loop run on one thread and share
// a Watch, which holds the start time and the last printed pointer position.
constexpr char kUsage[] =
    "Usage: lumeno-desktop-watch [--seconds S]\n"
    "Watches the X display $DISPLAY for S seconds (default 20) and prints, one\n"
    "line each, Lumeno's tray icon docking, its window showing and hiding, the\n"
    "pointer's path (a point every 25 pixels of travel) and every button press\n"
    "and release.\n";

struct Watch {
  // Far enough off the screen that the first motion is printed wherever it happens: even (0, 0) is
  // much more than 25 pixels away.
  int lastX = -1000;
  int lastY = -1000;
  double startSeconds = 0;
};

double NowSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void Say(const Watch& watch, const std::string& text) {
  std::printf("%6.2f s  %s\n", NowSeconds() - watch.startSeconds, text.c_str());
  // Flushed line by line so that a reader at the other end of a pipe sees each event when it
  // happens.
  std::fflush(stdout);
}

// X reports a wheel notch as a press and release of button 4 or 5, so scrolling shows up as button
// lines.
const char* ButtonName(int button) {
  switch (button) {
    case 1:
      return "left";
    case 2:
      return "middle";
    case 3:
      return "right";
    case 4:
      return "wheel up";
    case 5:
      return "wheel down";
    default:
      return "other";
  }
}

void OnRecorded(XPointer context, XRecordInterceptData* data) {
  auto* watch = reinterpret_cast<Watch*>(context);
  // The length counts units of four bytes, so 8 is one whole 32-byte event. Other categories, such
  // as the start of the data, carry no event to read.
  if (data->category == XRecordFromServer && data->data_len >= 8) {
    const unsigned char* event = data->data;
    // The top bit only marks an event sent by another client and has to go before the type is
    // compared.
    const int type = event[0] & 0x7F;
    const int detail = event[1];
    int16_t x = 0;
    int16_t y = 0;
    // Bytes 20 to 23 of a pointer event hold the position relative to the root window. Copying
    // them avoids an unaligned read.
    std::memcpy(&x, event + 20, 2);
    std::memcpy(&y, event + 22, 2);
    char line[128];
    if (type == ButtonPress || type == ButtonRelease) {
      std::snprintf(line, sizeof line, "%s button %s at %d, %d", ButtonName(detail),
                    type == ButtonPress ? "pressed" : "released", x, y);
      Say(*watch, line);
    } else if (type == MotionNotify) {
      const int dx = x - watch->lastX;
      const int dy = y - watch->lastY;
      // Measured in a straight line from the last printed point, so slow movement adds up. From
      // (100, 100), (115, 120) gives 225 + 400 = 625 and is printed; (115, 119) gives 586 and is
      // not.
      if (dx * dx + dy * dy >= 25 * 25) {
        std::snprintf(line, sizeof line, "pointer at %d, %d", x, y);
        Say(*watch, line);
        watch->lastX = x;
        watch->lastY = y;
      }
    }
  }
  // The callback owns the data, so it is freed for every call, including those that print nothing.
  XRecordFreeData(data);
}

// Copies the class before freeing the strings Xlib allocated. A window without a class, or one
// already gone, gives an empty string, which matches no name looked for.
std::string ClassOf(Display* display, Window window) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return {};
  std::string name = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return name;
}

// Where Lumeno's windows are: its icon inside a tray host's window, and its
// main window (a viewable window larger than an icon).
struct Sighting {
  bool trayIcon = false;
  bool mainWindow = false;
};

// Walks the tree depth first and only ever sets flags, so the caller passes a fresh Sighting. The
// tray mark is handed down to the children of a tray host, not applied to the host itself.
void Look(Display* display, Window window, bool insideTray, Sighting& seen) {
  const std::string cls = ClassOf(display, window);
  XWindowAttributes attributes{};
  const bool viewable =
      XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
  if (cls == "Lumeno" && viewable) {
    if (insideTray)
      seen.trayIcon = true;
    else if (attributes.width > 100 && attributes.height > 100)
      seen.mainWindow = true;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // A window can vanish between being listed and being asked about; its branch is then left out of
  // this round.
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
  for (unsigned i = 0; i < count; ++i)
    Look(display, children[i], insideTray || cls == "trayer" || cls == "Trayer", seen);
  if (children) XFree(children);
}

// Xlib's default handler ends the process on an error such as a request for a window that has just
// closed. Here the failed call's return value is enough.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fputs(kUsage, arg == "--help" ? stdout : stderr);
      return arg == "--help" ? 0 : 2;
    }
  }
  Display* control = XOpenDisplay(nullptr);
  // Once recording is enabled, its connection is taken up by the event stream, so window queries
  // and the order to stop need one of their own.
  Display* recording = XOpenDisplay(nullptr);
  if (control == nullptr || recording == nullptr) {
    std::fprintf(stderr, "lumeno-desktop-watch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreErrors);
  int major = 0;
  int minor = 0;
  if (!XRecordQueryVersion(control, &major, &minor)) {
    std::fprintf(stderr, "lumeno-desktop-watch: the X server cannot record events\n");
    return 1;
  }
  XRecordRange* range = XRecordAllocRange();
  // The range runs over the event numbers 4 to 6 and so takes in ButtonRelease, which lies between
  // the two.
  range->device_events.first = ButtonPress;
  range->device_events.last = MotionNotify;
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
  XFree(range);
  // The context must exist on the server before the other connection names it, and requests on two
  // connections have no order between them.
  XSync(control, False);
  Watch watch;
  watch.startSeconds = NowSeconds();
  if (!XRecordEnableContextAsync(recording, context, OnRecorded,
                                 reinterpret_cast<XPointer>(&watch))) {
    std::fprintf(stderr, "lumeno-desktop-watch: recording does not start\n");
    return 1;
  }
  // Starts with nothing seen, so an icon or window that is already there is reported in the first
  // round.
  Sighting before;
  const double end = watch.startSeconds + seconds;
  while (NowSeconds() < end) {
    XRecordProcessReplies(recording);
    Sighting now;
    Look(control, DefaultRootWindow(control), false, now);
    if (now.trayIcon != before.trayIcon)
      Say(watch, now.trayIcon ? "Lumeno's icon is in the tray" : "Lumeno's icon left the tray");
    if (now.mainWindow != before.mainWindow)
      Say(watch, now.mainWindow ? "Lumeno's window is shown" : "Lumeno's window is hidden");
    before = now;
    // Waits at most 20 ms, less when recorded events arrive, which keeps the loop from spinning
    // and still notices window changes soon.
    pollfd fd{ConnectionNumber(recording), POLLIN, 0};
    ::poll(&fd, 1, 20);
  }
  XRecordDisableContext(control, context);
  XRecordFreeContext(control, context);
  XCloseDisplay(control);
  // The recording connection stays busy with its context until the server
  // ends it; the process's end closes it.
  return 0;
}
