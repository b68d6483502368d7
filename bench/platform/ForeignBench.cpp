// What the tracker pays every camera frame to serve the companion
// application: looking for its window among ~30 others on a private Xvfb
// (with no such window, and with one that it then checks for visibility),
// beside a plain scan that asks the server every time; and asking the
// tool-name region for a new block when there is none.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "CompareReporter.h"
#include "XvfbServer.h"
#include "platform/foreign.h"
#include "platform/ipc.h"
#include "platform/smr.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

std::atomic<int64_t> allocations{0};

}  // namespace

// Every allocation of the process is counted, so that a per-frame path that
// allocates shows it. Kept out of line: inlined into this file's callers,
// the malloc/free pairing would look mismatched to the compiler.
__attribute__((noinline)) void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using lumeno::platform::ForeignDesktop;
using lumeno::platform::ForeignWindow;
using lumeno::test::XvfbServer;

constexpr int kOtherWindows = 30;
constexpr char kTitle[] = "Marvex";

// Xvfb with 30 titled, mapped top-level windows of a second client, and the
// program's desktop connection. Torn down in order at exit.
class Desktop {
 public:
  static Desktop& Get() {
    static Desktop desktop;
    return desktop;
  }
  ~Desktop() {
    program_.reset();
    if (client_ != nullptr) XCloseDisplay(client_);
  }

  bool ok() const { return program_ != nullptr; }
  const std::string& problem() const { return problem_; }
  ForeignDesktop& program() { return *program_; }
  Display* client() { return client_; }

  // The companion application's window, mapped, or gone.
  void ShowCompanion(bool shown) {
    if (shown && companion_ == 0) {
      companion_ = MakeWindow(kTitle);
    } else if (!shown && companion_ != 0) {
      XDestroyWindow(client_, companion_);
      companion_ = 0;
    }
    XSync(client_, False);
    // Let the program's connection take in the change before timing starts.
    for (int i = 0; i < 100; ++i) {
      if ((program_->FindWindowByTitle(kTitle) != 0) == shown) break;
      usleep(2000);
    }
  }

 private:
  Desktop() {
    bool missing = false;
    server_ = XvfbServer::Start(&problem_, &missing);
    if (!server_) return;
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    client_ = XOpenDisplay(server_->display().c_str());
    if (client_ == nullptr) {
      problem_ = "cannot connect to " + server_->display();
      return;
    }
    for (int i = 0; i < kOtherWindows; ++i) MakeWindow("Window " + std::to_string(i));
    XSync(client_, False);
    program_ = ForeignDesktop::Open();
    if (!program_) problem_ = "the desktop did not open";
  }

  Window MakeWindow(const std::string& title) {
    const Window w =
        XCreateSimpleWindow(client_, DefaultRootWindow(client_), 0, 0, 32, 32, 0, 0, 0);
    const Atom netWmName = XInternAtom(client_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(client_, "UTF8_STRING", False);
    XChangeProperty(client_, w, netWmName, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XMapWindow(client_, w);
    return w;
  }

  std::unique_ptr<XvfbServer> server_;
  std::string problem_;
  Display* client_ = nullptr;
  std::unique_ptr<ForeignDesktop> program_;
  Window companion_ = 0;
};

bool Ready(benchmark::State& state, Desktop& desktop) {
  if (desktop.ok()) return true;
  state.SkipWithError(("skipped: " + desktop.problem()).c_str());
  return false;
}

void CountAllocations(benchmark::State& state, int64_t before) {
  state.counters["allocs/frame"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_FindWindowByTitle(benchmark::State& state) {
  Desktop& desktop = Desktop::Get();
  if (!Ready(state, desktop)) return;
  const bool match = state.range(0) != 0;
  desktop.ShowCompanion(match);
  ForeignDesktop& program = desktop.program();
  const int64_t before = allocations.load();
  for (auto _ : state) {
    const ForeignWindow w = program.FindWindowByTitle(kTitle);
    bool visible = false;
    if (w != 0) visible = program.IsWindowVisible(w);
    benchmark::DoNotOptimize(visible);
    if ((w != 0) != match) {
      state.SkipWithError("the window was not found as set up");
      break;
    }
  }
  CountAllocations(state, before);
}
BENCHMARK(BM_FindWindowByTitle)->ArgName("match")->Arg(0)->Arg(1);

// Without a cache: the root's children and each one's title from the server
// every frame, then the match's attributes.
void BM_ServerScanEveryFrame(benchmark::State& state) {
  Desktop& desktop = Desktop::Get();
  if (!Ready(state, desktop)) return;
  const bool match = state.range(0) != 0;
  desktop.ShowCompanion(match);
  Display* display = desktop.client();
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  for (auto _ : state) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], netWmName, 0, 1024, False, utf8, &type, &format,
                             &items, &after, &data) == Success &&
          data != nullptr) {
        if (std::string(reinterpret_cast<char*>(data), items) == kTitle) found = children[i];
      }
      if (data != nullptr) XFree(data);
    }
    if (children != nullptr) XFree(children);
    bool visible = false;
    if (found != 0) {
      XWindowAttributes attributes;
      visible = XGetWindowAttributes(display, found, &attributes) != 0 &&
                attributes.map_state == IsViewable;
    }
    benchmark::DoNotOptimize(visible);
  }
}
BENCHMARK(BM_ServerScanEveryFrame)->ArgName("match")->Arg(0)->Arg(1);

[[maybe_unused]] const bool comparisons = [] {
  lumeno::bench::RegisterComparison({"window lookup, no match (vs. server scan)",
                                     "BM_FindWindowByTitle/match:0",
                                     {"BM_ServerScanEveryFrame/match:0"}});
  lumeno::bench::RegisterComparison({"window lookup + visibility (vs. server scan)",
                                     "BM_FindWindowByTitle/match:1",
                                     {"BM_ServerScanEveryFrame/match:1"}});
  return true;
}();

// A region of the benchmark's own, opened once, never written.
void BM_SmrWaitForWriteEvent_NoNewBlock(benchmark::State& state) {
  const std::string prefix = "LumenoBenchSmr" + std::to_string(::getpid());
  ::setenv("LUMENO_SMR_PREFIX", prefix.c_str(), 1);
  const std::string name = prefix + "-" + std::to_string(::geteuid()) + "-0";
  lumeno::platform::SharedRegion::Remove(name);
  if (SMR_Init(0) != 1) {
    state.SkipWithError("the region did not open");
    return;
  }
  const int64_t before = allocations.load();
  for (auto _ : state) {
    const int r = SMR_WaitForWriteEvent(0);
    benchmark::DoNotOptimize(r);
    if (r != 1) {
      state.SkipWithError("a write event where none was written");
      break;
    }
  }
  CountAllocations(state, before);
  SMR_Uninit(0);
  lumeno::platform::SharedRegion::Remove(name);
}
BENCHMARK(BM_SmrWaitForWriteEvent_NoNewBlock);

}  // namespace
