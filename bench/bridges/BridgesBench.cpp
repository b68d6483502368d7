// What the bridges add to a frame: ProcessFrame with the desktop bridges
// (the companion application looked for among 30 other windows on a private
// Xvfb, its tool channel read, the virtual-pen bridge with one peer entered)
// beside ProcessFrame with bridges that see nothing.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "CompareReporter.h"
#include "DesktopBridges.h"
#include "TrackerRig.h"
#include "XvfbServer.h"
#include "platform/ipc.h"

namespace {

using lumeno::bench::FrameWithSpots;
using lumeno::bench::TrackerRig;

// The desktop of these benchmarks: Xvfb with 30 titled windows of a second
// client, and optionally a visible "Marvex".
class Desktop {
 public:
  static Desktop* Get() {
    static Desktop* desktop = new Desktop();
    return desktop->display_ != nullptr ? desktop : nullptr;
  }
  const std::string& Problem() const { return problem_; }
  void ShowBoardApp(bool shown) {
    if (shown) {
      XMapWindow(display_, boardApp_);
    } else {
      XUnmapWindow(display_, boardApp_);
    }
    XSync(display_, False);
  }

 private:
  Desktop() {
    bool missing = false;
    server_ = lumeno::test::XvfbServer::Start(&problem_, &missing);
    if (!server_) return;
    setenv("DISPLAY", server_->display().c_str(), 1);
    display_ = XOpenDisplay(server_->display().c_str());
    if (display_ == nullptr) return;
    for (int i = 0; i < 30; ++i) Titled(("Window " + std::to_string(i)).c_str(), true);
    boardApp_ = Titled(lumeno::tracking::kBoardAppWindowTitle, false);
  }

  Window Titled(const char* title, bool mapped) {
    const Window w =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
    XStoreName(display_, w, title);
    if (mapped) XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }

  std::unique_ptr<lumeno::test::XvfbServer> server_;
  std::string problem_ = "no display";
  Display* display_ = nullptr;
  Window boardApp_ = 0;
};

// One peer entered by thread id, so that every spot is posted once.
void EnterPeer(const std::string& region) {
  auto shared = lumeno::platform::SharedRegion::Open(region);
  if (!shared || shared->Lock(1000) != lumeno::platform::WaitResult::kAcquired) return;
  // count, window, thread id (nobody listens)
  const uint32_t words[3] = {1, 0, static_cast<uint32_t>(::getpid())};
  shared->Write(4, words, sizeof words);
  shared->Unlock();
}

void RunFrames(benchmark::State& state, TrackerRig& rig) {
  auto spot = FrameWithSpots(1);
  auto dark = FrameWithSpots(0);
  bool lit = false;
  for (int i = 0; i < 20; ++i) rig.tracker->ProcessFrame(spot);
  for (auto _ : state) {
    lit = !lit;
    rig.tracker->ProcessFrame(lit ? spot : dark);
  }
}

void BM_ProcessFrameWithoutBridges(benchmark::State& state) {
  TrackerRig rig;
  rig.tracker->SetTouchType(kTouchTypeFinger);
  RunFrames(state, rig);
}
BENCHMARK(BM_ProcessFrameWithoutBridges);

// Arg 0: no companion application on the desktop; 1: it is visible.
void BM_ProcessFrameWithBridges(benchmark::State& state) {
  Desktop* desktop = Desktop::Get();
  if (desktop == nullptr) {
    state.SkipWithError("no Xvfb for the desktop bridges");
    return;
  }
  desktop->ShowBoardApp(state.range(0) == 1);
  const std::string region = "LumenoVirtualPenBench-" + std::to_string(::getpid());
  const std::string smrPrefix = "LumenoBoardAppBench-" + std::to_string(::getpid());
  setenv("LUMENO_SMR_PREFIX", smrPrefix.c_str(), 1);
  std::unique_ptr<lumeno::tracking::CDesktopBoardApp> boardApp;
  lumeno::tracking::CDesktopVirtualPen* peers = nullptr;
  TrackerRig rig([&](lumeno::tracking::CPenInput& pen) {
    boardApp = std::make_unique<lumeno::tracking::CDesktopBoardApp>(pen);
    lumeno::tracking::TrackerParts parts;
    parts.boardApp = &boardApp->Bridge();
    auto virtualPen = lumeno::tracking::MakeDesktopVirtualPen(region);
    peers = virtualPen.get();
    parts.virtualPen = std::move(virtualPen);
    return parts;
  });
  rig.tracker->SetTouchType(kTouchTypeFinger);
  EnterPeer(region);
  peers->RefreshPeers();
  RunFrames(state, rig);
  state.counters["peers"] = peers->PeerCount();
  rig.tracker.reset();
  boardApp.reset();
  lumeno::platform::SharedRegion::Remove(region);
  lumeno::platform::SharedRegion::Remove(smrPrefix + "-" + std::to_string(::geteuid()) + "-0");
}
BENCHMARK(BM_ProcessFrameWithBridges)->Arg(0)->Arg(1);

const bool registered = [] {
  for (const char* arg : {"0", "1"}) {
    lumeno::bench::RegisterComparison(
        {std::string("ProcessFrame with bridges/") + arg + " vs without",
         std::string("BM_ProcessFrameWithBridges/") + arg,
         {"BM_ProcessFrameWithoutBridges"},
         0});
  }
  return true;
}();

}  // namespace
