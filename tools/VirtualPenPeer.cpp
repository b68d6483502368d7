// lumeno-vpen-peer: a small virtual-pen peer. It enters itself in the
// virtual-pen region, prints every pen message it receives, one line each,
// and leaves the table when it ends.
//
//   lumeno-vpen-peer [--window] [--region NAME] [--seconds N]
//
// Without --window it enters its thread id and receives datagrams; with
// --window it creates an X window, enters that, and receives ClientMessages.
// The region is "LumenoVirtualPen_<guid>-<effective uid>" unless --region
// names another.
// Each message is printed as "pen <slot> <down|up> <x> <y>". "ready" is
// printed once the peer is in the table.
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/foreign.h"
#include "platform/ipc.h"
#include "platform/messages.h"
#include "platform/ui.h"

namespace {

constexpr char kRegionBase[] = "LumenoVirtualPen_3F3311C0-0ABF-495a-8390-2B6A4E34AAB7";
constexpr size_t kRegionBytes = 8208;
constexpr int32_t kMaxPeers = 1024;

volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

struct Options {
  bool window = false;
  std::string region = std::string(kRegionBase) + "-" + std::to_string(::geteuid());
  int seconds = 0;  // 0: until a signal
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--window") {
      options.window = true;
    } else if (arg == "--region" && i + 1 < argc) {
      options.region = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      options.seconds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: lumeno-vpen-peer [--window] [--region NAME] [--seconds N]\n");
      return false;
    }
  }
  return true;
}

// The table: size word, count, then (window, thread) pairs, little-endian;
// the last 8 bytes are not used.
struct PeerTable {
  uint32_t size;
  int32_t count;
  struct Entry {
    uint32_t window;
    uint32_t thread;
  } entries[kMaxPeers];
  uint8_t unused[8];
};
static_assert(sizeof(PeerTable) == kRegionBytes);

bool Locked(lumeno::platform::SharedRegion& region) {
  return region.Lock(10000) == lumeno::platform::WaitResult::kAcquired;
}

// The table is copied in and out, never mapped: another program that cuts
// the region short makes a copy fail instead of ending this one.
bool EnterTable(lumeno::platform::SharedRegion& region, bool created, PeerTable::Entry self) {
  if (region.DataBytes() != kRegionBytes || !Locked(region)) return false;
  PeerTable table;
  bool entered = false;
  if (region.Read(0, &table, sizeof table)) {
    if (created) table.size = kRegionBytes;
    if (table.count >= 0 && table.count < kMaxPeers) {
      table.entries[table.count++] = self;
      entered = region.Write(0, &table, sizeof table);
    }
  }
  region.Unlock();
  return entered;
}

void LeaveTable(lumeno::platform::SharedRegion& region, PeerTable::Entry self) {
  if (!Locked(region)) return;
  PeerTable table;
  if (region.Read(0, &table, sizeof table)) {
    const int32_t count = std::min<int32_t>(std::max<int32_t>(table.count, 0), kMaxPeers);
    for (int32_t i = 0; i < count; ++i) {
      if (table.entries[i].window != self.window || table.entries[i].thread != self.thread)
        continue;
      table.entries[i] = table.entries[count - 1];
      table.count = count - 1;
      region.Write(0, &table, sizeof table);
      break;
    }
  }
  region.Unlock();
}

void PrintPen(uint32_t wParam, uint32_t lParam) {
  const unsigned slot = (wParam >> 24) & 0x7F;
  const bool down = (wParam & 0x80000000u) != 0;
  const int x = static_cast<int16_t>(lParam & 0xFFFF);
  const int y = static_cast<int16_t>(lParam >> 16);
  std::printf("pen %u %s %d %d\n", slot, down ? "down" : "up", x, y);
  std::fflush(stdout);
}

bool TimeIsUp(const Options& options, std::chrono::steady_clock::time_point start) {
  if (stopRequested) return true;
  return options.seconds > 0 &&
         std::chrono::steady_clock::now() - start >= std::chrono::seconds(options.seconds);
}

int RunThreadPeer(const Options& options, lumeno::platform::SharedRegion& region, bool created) {
  const uint32_t self = lumeno::platform::CurrentThreadId();
  auto socket = lumeno::platform::PeerMessageSocket::Bind(options.region, self);
  if (!socket) {
    std::fprintf(stderr, "lumeno-vpen-peer: cannot bind the peer socket\n");
    return 1;
  }
  if (!EnterTable(region, created, {0, self})) {
    std::fprintf(stderr, "lumeno-vpen-peer: cannot enter the peer table\n");
    return 1;
  }
  std::printf("ready thread %u\n", self);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  while (!TimeIsUp(options, start)) {
    MSG msg;
    if (socket->Receive(&msg, 100))
      PrintPen(static_cast<uint32_t>(msg.wParam), static_cast<uint32_t>(msg.lParam));
  }
  LeaveTable(region, {0, self});
  return 0;
}

int RunWindowPeer(const Options& options, lumeno::platform::SharedRegion& region, bool created) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "lumeno-vpen-peer: no X display\n");
    return 1;
  }
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom messageAtom = XInternAtom(display, lumeno::platform::kForeignMessageAtom, False);
  const Atom penMessage = XInternAtom(display, options.region.c_str(), False);
  XSync(display, False);
  const PeerTable::Entry self{static_cast<uint32_t>(window), 0};
  if (!EnterTable(region, created, self)) {
    std::fprintf(stderr, "lumeno-vpen-peer: cannot enter the peer table\n");
    XCloseDisplay(display);
    return 1;
  }
  std::printf("ready window %lu\n", static_cast<unsigned long>(window));
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  pollfd waitFor{ConnectionNumber(display), POLLIN, 0};
  while (!TimeIsUp(options, start)) {
    if (XPending(display) == 0) {
      poll(&waitFor, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != messageAtom ||
        event.xclient.format != 32)
      continue;
    if (static_cast<Atom>(event.xclient.data.l[0]) != penMessage) continue;
    PrintPen(static_cast<uint32_t>(event.xclient.data.l[1]),
             static_cast<uint32_t>(event.xclient.data.l[2]));
  }
  LeaveTable(region, self);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  signal(SIGINT, RequestStop);
  signal(SIGTERM, RequestStop);
  bool created = false;
  auto region =
      lumeno::platform::SharedRegion::OpenOrCreate(options.region, kRegionBytes, &created);
  if (!region) {
    std::fprintf(stderr, "lumeno-vpen-peer: cannot open the region \"%s\"\n",
                 options.region.c_str());
    return 1;
  }
  return options.window ? RunWindowPeer(options, *region, created)
                        : RunThreadPeer(options, *region, created);
}
