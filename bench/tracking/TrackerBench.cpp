// The tracker's per-frame cost at 640 x 480: ProcessFrame on its own and the
// whole road of a frame (static-mask AND, PushFrame, the tracker thread), the
// delay from PushFrame to the first mouse record, and the allocations made
// per frame. Two frame copies are the memory floor printed beside them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "CompareReporter.h"
#include "TrackerRig.h"

namespace {

std::atomic<int64_t> allocations{0};

}  // namespace

// Every allocation of the process is counted, so that a per-frame path that
// allocates shows it.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using lumeno::bench::FrameWithSpots;
using lumeno::bench::kHeight;
using lumeno::bench::kWidth;
using lumeno::bench::TrackerRig;

void BM_TwoFrameCopies(benchmark::State& state) {
  const auto source = FrameWithSpots(0);
  CImageFrameT<unsigned short> a, b;
  a.Create(kWidth, kHeight, 2);
  b.Create(kWidth, kHeight, 2);
  for (auto _ : state) {
    std::memcpy(a.Data(), source.Data(), kWidth * kHeight * 2);
    std::memcpy(b.Data(), a.Data(), kWidth * kHeight * 2);
    benchmark::DoNotOptimize(b.Data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TwoFrameCopies);

// Spots alternate with dark frames so that every frame presses or releases.
void BM_ProcessFrame(benchmark::State& state) {
  TrackerRig rig;
  auto spots = FrameWithSpots(static_cast<int>(state.range(0)));
  auto dark = FrameWithSpots(0);
  bool lit = false;
  for (int i = 0; i < 20; ++i) rig.tracker->ProcessFrame(spots);  // warm
  const int64_t allocationsBefore = allocations.load();
  for (auto _ : state) {
    lit = !lit;
    rig.tracker->ProcessFrame(lit ? spots : dark);
  }
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(allocations.load() - allocationsBefore) /
                         static_cast<double>(std::max<int64_t>(1, state.iterations())));
}
BENCHMARK(BM_ProcessFrame)->Arg(0)->Arg(1)->Arg(4);

// The whole road of a frame: the frame filter's static AND, PushFrame, and
// the tracker thread's ProcessFrame, until the frame has been counted.
void BM_FrameRoad(benchmark::State& state) {
  TrackerRig rig;
  rig.tracker->Start(nullptr, kWidth, kHeight);
  auto spots = FrameWithSpots(static_cast<int>(state.range(0)));
  auto dark = FrameWithSpots(0);
  for (int i = 0; i < 60; ++i) rig.PushAndWait(dark);  // past the start-up check
  bool lit = false;
  const int64_t allocationsBefore = allocations.load();
  for (auto _ : state) {
    lit = !lit;
    CImageFrameT<unsigned short>& frame = lit ? spots : dark;
    rig.tracker->Masks().ApplyStaticMask(frame);
    rig.PushAndWait(frame);
  }
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(allocations.load() - allocationsBefore) /
                         static_cast<double>(std::max<int64_t>(1, state.iterations())));
  rig.tracker->Stop();
}
BENCHMARK(BM_FrameRoad)->Arg(0)->Arg(1)->Arg(4)->UseRealTime();

// From PushFrame to the first mouse record of that frame; median and 99th
// percentile over the run.
void BM_PushToInput(benchmark::State& state) {
  TrackerRig rig;
  rig.tracker->Start(nullptr, kWidth, kHeight);
  const auto spot = FrameWithSpots(1);
  const auto dark = FrameWithSpots(0);
  for (int i = 0; i < 60; ++i) rig.PushAndWait(dark);
  std::vector<double> delaysUs;
  delaysUs.reserve(100000);
  bool lit = false;
  for (auto _ : state) {
    lit = !lit;
    rig.backend.armed.store(true, std::memory_order_release);
    const int64_t pushed = lumeno::platform::QueryPerformanceCounter();
    while (!rig.tracker->PushFrame((lit ? spot : dark).Data(), kWidth, kHeight)) {
    }
    while (rig.backend.armed.load(std::memory_order_acquire)) {
    }
    const int64_t sent = rig.backend.firstSendNs.load(std::memory_order_relaxed);
    if (delaysUs.size() < delaysUs.capacity()) delaysUs.push_back((sent - pushed) / 1000.0);
  }
  rig.tracker->Stop();
  if (delaysUs.empty()) return;
  std::sort(delaysUs.begin(), delaysUs.end());
  state.counters["median_us"] = delaysUs[delaysUs.size() / 2];
  state.counters["p99_us"] = delaysUs[std::min(delaysUs.size() - 1, delaysUs.size() * 99 / 100)];
}
BENCHMARK(BM_PushToInput)->UseRealTime();

// ProcessFrame with up to 4 spots should take at most 4 times the floor.
const bool registered = [] {
  for (const char* spots : {"0", "1", "4"}) {
    lumeno::bench::RegisterComparison(
        {std::string("ProcessFrame, ") + spots + " spots vs two copies",
         std::string("BM_ProcessFrame/") + spots,
         {"BM_TwoFrameCopies"},
         0.25});
  }
  return true;
}();

}  // namespace
