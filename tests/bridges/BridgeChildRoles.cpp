// Child roles of the bridge tests: a companion application with a window
// titled "Marvex" that prints every message it receives and writes tool names
// into the shared-memory channel when its parent asks.
#include "BridgeChildRoles.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ChildProcess.h"
#include "platform/foreign.h"
#include "platform/smr.h"

namespace lumeno::test {
namespace {

Window CreateTitledWindow(Display* display, const char* title, bool visible) {
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XStoreName(display, window, title);
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, netName, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title),
                  static_cast<int>(std::strlen(title)));
  XSelectInput(display, window, StructureNotifyMask);
  if (visible) {
    XMapWindow(display, window);
    // Wait until the server has mapped it, so that the parent sees it at once.
    for (XEvent event;;) {
      XNextEvent(display, &event);
      if (event.type == MapNotify) break;
    }
  }
  XSync(display, False);
  return window;
}

// Adds what the parent wrote to pending; false when the parent closed it.
bool ReadInput(std::string& pending) {
  char buffer[256];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) return false;
  pending.append(buffer, static_cast<size_t>(n));
  return true;
}

void RunCommands(std::string& pending) {
  for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
    const std::string command = pending.substr(0, newline);
    pending.erase(0, newline + 1);
    if (command.rfind("tool ", 0) == 0) {
      const std::string name = command.substr(5);
      const int ok = SMR_Write(0, name.data(), static_cast<int>(name.size()));
      TellParent(ok == 1 ? "wrote" : "write failed");
    }
  }
}

// arg "visible" or "hidden". Prints "ready", then "msg <message> <wParam>
// <lParam>" for each message, until the parent closes its input.
int RunBoardApp(const std::string& arg) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 3;
  if (SMR_Init(0) != 1) return 4;
  const Atom messageAtom = XInternAtom(display, platform::kForeignMessageAtom, False);
  CreateTitledWindow(display, kBoardAppTitle, arg == "visible");
  TellParent("ready");
  std::string pending;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != messageAtom) continue;
      TellParent("msg " + std::to_string(event.xclient.data.l[0]) + " " +
                 std::to_string(event.xclient.data.l[1]) + " " +
                 std::to_string(event.xclient.data.l[2]));
    }
    if (::poll(fds, 2, 1000) < 0) continue;
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      if (!ReadInput(pending)) break;
      RunCommands(pending);
    }
  }
  SMR_Uninit(0);
  XCloseDisplay(display);
  return 0;
}

const ChildRole kRoles[] = {{kBoardAppRole, RunBoardApp}};
LUMENO_CHILD_ROLES(kRoles);

}  // namespace
}  // namespace lumeno::test
