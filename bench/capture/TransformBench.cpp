// The frame filter's per-frame work at 640 x 480, YUY2 and MJPEG (decode
// included): with the tracker stopped (Transform's own cost: copy or decode,
// masks, sinks, annotation) and running (PushFrame hands the frame over; the
// tracker thread's work is waited for outside the timing, and, separately,
// timed as the whole way from sample to processed frame), beside a plain copy
// of one frame.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tracking/TrackerRig.h"
#include "AppDirectories.h"
#include "CalibrationSet.h"
#include "CompareReporter.h"
#include "JpegSample.h"
#include "MotionDetectFilter.h"
#include "PenInput.h"
#include "Switches.h"
#include "platform/input.h"
#include "platform/mounts.h"

namespace {

using lumeno::bench::kHeight;
using lumeno::bench::kWidth;
using lumeno::capture::CMotionDetectFilter;
using lumeno::capture::TFrameSample;
using Frame = CImageFrameT<unsigned short>;

constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 2;

// The YUY2 frame of one pen on a dim noisy board.
const std::vector<uint8_t>& Yuy2Sample() {
  static const std::vector<uint8_t> sample = [] {
    const Frame frame = lumeno::bench::FrameWithSpots(1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.Data());
    return std::vector<uint8_t>(bytes, bytes + kFrameBytes);
  }();
  return sample;
}

// The same frame as a camera sends it: baseline JPEG, 4:2:2, quality 85.
const std::vector<uint8_t>& MjpegSample() {
  static const std::vector<uint8_t> sample = lumeno::bench::EncodeYuy2AsJpeg(
      reinterpret_cast<const unsigned short*>(Yuy2Sample().data()), kWidth, kHeight, 85);
  return sample;
}

TFrameSample SampleOf(bool mjpeg) {
  const std::vector<uint8_t>& bytes = mjpeg ? MjpegSample() : Yuy2Sample();
  return TFrameSample{mjpeg ? lumeno::capture::kFourCcMjpg : lumeno::capture::kFourCcYuy2,
                      kWidth,
                      kHeight,
                      bytes.data(),
                      bytes.size(),
                      false};
}

// A filter whose tracker works over a calibration that maps camera pixels by
// 1.6, with its settings in a folder of its own, pen control on and an input
// backend that delivers nothing.
struct FilterRig : lumeno::bench::TrackerDesk {
  FilterRig() {
    filter = std::make_unique<CMotionDetectFilter>(PartsWith({}));
    filter->Tracker().SetNoSaveMasks(true);
    filter->Tracker().SetTouchType(kTouchTypePen);
  }
  ~FilterRig() { filter.reset(); }

  void WaitUntilProcessed(int64_t frames) const {
    while (filter->Tracker().TotalFrames() < frames) {
    }
  }

  std::unique_ptr<CMotionDetectFilter> filter;
  std::vector<uint8_t> out = std::vector<uint8_t>(kFrameBytes);
};

// The floor: one copy of a frame, as the YUY2 path makes into the working
// frame (the filter makes a second into the output).
void BM_FrameCopy(benchmark::State& state) {
  const std::vector<uint8_t>& in = Yuy2Sample();
  std::vector<uint8_t> out(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kFrameBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMicrosecond);

// Transform with the tracker stopped: PushFrame refuses at once.
void BM_TransformIdle(benchmark::State& state, bool mjpeg) {
  FilterRig rig;
  const TFrameSample sample = SampleOf(mjpeg);
  for (auto _ : state) {
    if (!rig.filter->Transform(sample, rig.out.data(), rig.out.size()))
      state.SkipWithError("refused");
    benchmark::DoNotOptimize(rig.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["sample_bytes"] = static_cast<double>(sample.size);
}
BENCHMARK_CAPTURE(BM_TransformIdle, yuy2, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TransformIdle, mjpeg, true)->Unit(benchmark::kMicrosecond);

// Transform with the tracker running: the frame is handed over each time; the
// tracker thread's processing of it is waited for outside the timing, so a
// pool buffer is always free.
// Transform on a running tracker. timeTracker false: the tracker thread's
// processing is waited for outside the timing (Transform with PushFrame, a
// pool buffer always free); true: inside it, one frame's whole way from the
// sample to blobs, mapping and pen input.
void RunTransformsWithTracker(benchmark::State& state, bool mjpeg, bool timeTracker) {
  FilterRig rig;
  if (!rig.filter->StartTracking(nullptr, kWidth, kHeight)) {
    state.SkipWithError("tracker refused");
    return;
  }
  const TFrameSample sample = SampleOf(mjpeg);
  int64_t pushed = 0;
  for (auto _ : state) {
    if (!rig.filter->Transform(sample, rig.out.data(), rig.out.size()))
      state.SkipWithError("refused");
    benchmark::DoNotOptimize(rig.out.data());
    if (!timeTracker) state.PauseTiming();
    rig.WaitUntilProcessed(++pushed);
    if (!timeTracker) state.ResumeTiming();
  }
  rig.filter->Tracker().Stop();
  state.SetItemsProcessed(state.iterations());
}

void BM_TransformTracking(benchmark::State& state, bool mjpeg) {
  RunTransformsWithTracker(state, mjpeg, false);
}
BENCHMARK_CAPTURE(BM_TransformTracking, yuy2, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TransformTracking, mjpeg, true)->Unit(benchmark::kMicrosecond);

void BM_TransformThroughTracker(benchmark::State& state, bool mjpeg) {
  RunTransformsWithTracker(state, mjpeg, true);
}
BENCHMARK_CAPTURE(BM_TransformThroughTracker, yuy2, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TransformThroughTracker, mjpeg, true)->Unit(benchmark::kMicrosecond);

const bool kRegistered = [] {
  lumeno::bench::RegisterComparison(
      {"Transform YUY2 640x480 vs a frame copy", "BM_TransformIdle/yuy2", {"BM_FrameCopy"}, 0});
  return true;
}();

}  // namespace
