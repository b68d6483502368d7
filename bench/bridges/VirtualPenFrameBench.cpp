// What the virtual-pen peers cost the tracker thread: one frame of ten spots
// handed to the bridge (BeginFrame, ten AddSpot, EndFrame) with an empty peer
// table, and with a full one: 1,000 peers whose sockets are never read, their
// queues full, and 24 entries of peers that were killed and left their socket
// files behind.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "DesktopBridges.h"
#include "PeerCrowd.h"
#include "platform/ipc.h"

namespace {

namespace tracking = lumeno::tracking;

constexpr int kSilentPeers = 1000;
constexpr int kStalePeers = 24;
constexpr uint32_t kFirstSilentId = 100000;
constexpr uint32_t kFirstStaleId = 200000;
constexpr int kSpots = 10;

void StoreLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Enters the silent peers, then the stale ones, by thread id.
bool FillTable(const std::string& region) {
  auto shared = lumeno::platform::SharedRegion::Open(region);
  if (!shared || shared->Lock(10000) != lumeno::platform::WaitResult::kAcquired) return false;
  uint32_t count = 0;
  bool written = true;
  auto enter = [&](uint32_t id) {
    unsigned char entry[8];
    StoreLe32(entry, 0);
    StoreLe32(entry + 4, id);
    written = written && shared->Write(tracking::kVirtualPenEntriesOffset +
                                           count * tracking::kVirtualPenEntryBytes,
                                       entry, sizeof entry);
    ++count;
  };
  for (int i = 0; i < kSilentPeers; ++i) enter(kFirstSilentId + static_cast<uint32_t>(i));
  for (int i = 0; i < kStalePeers; ++i) enter(kFirstStaleId + static_cast<uint32_t>(i));
  unsigned char countBytes[4];
  StoreLe32(countBytes, count);
  written = written && shared->Write(tracking::kVirtualPenCountOffset, countBytes, 4);
  shared->Unlock();
  return written;
}

// Ten spots far apart, each moving one pixel a frame and back, so that every
// frame is ten moves.
void TenSpotFrame(tracking::IVirtualPenSink& sink, int64_t frame) {
  const int32_t wobble = static_cast<int32_t>(frame & 1);
  sink.BeginFrame();
  for (int s = 0; s < kSpots; ++s) sink.AddSpot(POINT{100 + 150 * s + wobble, 100 + 60 * s});
  sink.EndFrame();
}

// fullTable 0: an empty table; 1: the full table. caughtUp 1: before each
// frame the sending thread has sent the ones before (frames as a camera
// brings them); 0: frames back to back, faster than they can be sent (the
// queue of frames fills and frames are dropped).
void BM_VirtualPenTrackerFrame(benchmark::State& state) {
  const bool full = state.range(0) == 1;
  const bool caughtUp = state.range(1) == 1;
  const std::string region = "LumenoVpenBench-" + std::to_string(::getpid());
  lumeno::platform::SharedRegion::Remove(region);
  if (full && lumeno::test::RaiseOpenFileLimit(kSilentPeers + 200) < kSilentPeers + 100) {
    state.SkipWithError("too few file descriptors for the silent peers");
    return;
  }
  auto crowd = std::make_unique<lumeno::test::PeerCrowd>(region);
  if (full && (!crowd->BindSilent(kFirstSilentId, kSilentPeers) ||
               !crowd->LeaveStale(kFirstStaleId, kStalePeers))) {
    state.SkipWithError("the peer sockets could not be made");
    return;
  }
  auto bridge = tracking::MakeDesktopVirtualPen(region);
  if (full && !FillTable(region)) {
    state.SkipWithError("the peer table could not be filled");
    return;
  }
  bridge->RefreshPeers();
  tracking::CVirtualPenBridge& inner = bridge->Bridge();
  int64_t frame = 0;
  for (int i = 0; i < 20; ++i) TenSpotFrame(*bridge, frame++);
  inner.WaitUntilSent(std::chrono::minutes(1));
  const uint64_t droppedBefore = inner.DroppedFrames();
  double sendingSeconds = 0;
  for (auto _ : state) {
    if (!caughtUp) {
      TenSpotFrame(*bridge, frame++);
      continue;
    }
    // Only the tracker thread's call is timed, not the wait for the sender.
    const auto start = std::chrono::steady_clock::now();
    TenSpotFrame(*bridge, frame++);
    const auto handed = std::chrono::steady_clock::now();
    inner.WaitUntilSent(std::chrono::minutes(1));
    const auto sent = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(handed - start).count());
    sendingSeconds += std::chrono::duration<double>(sent - handed).count();
  }
  state.counters["peers"] = bridge->PeerCount();
  state.counters["dropped frames"] =
      benchmark::Counter(static_cast<double>(inner.DroppedFrames() - droppedBefore),
                         benchmark::Counter::kAvgIterations);
  if (caughtUp) {
    state.counters["sending us/frame"] =
        benchmark::Counter(sendingSeconds * 1e6, benchmark::Counter::kAvgIterations);
  }
  bridge.reset();
  crowd.reset();
  lumeno::platform::SharedRegion::Remove(region);
}
// Waiting for the sender is not timed but takes its time: a fixed number of
// frames (a few seconds of a camera's) for the caught-up cases.
BENCHMARK(BM_VirtualPenTrackerFrame)
    ->ArgNames({"fullTable", "caughtUp"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VirtualPenTrackerFrame)
    ->ArgNames({"fullTable", "caughtUp"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
