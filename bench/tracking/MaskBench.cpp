// The per-frame mask work at 640 x 480: the static AND the streaming thread
// does on every frame, the dynamic-mask update of every tenth frame, the
// clutter accumulation while clutter detection runs, and the memory floor of
// copying one frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MaskKernels.h"
#include "ScreenMasks.h"
#include "SyntheticFrames.h"

namespace {

using lumeno::tracking::CScreenMasks;
using lumeno::tracking::MaskFrame;
using lumeno::tracking::MaskKernelTable;

// Both sides of a pixel-by-pixel pass must cover exactly this many pixels: 640 * 480 = 307,200, or
// 614,400 bytes at two bytes a pixel, which is the figure the throughput counters below are built
// on.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPixels = kWidth * kHeight;

MaskFrame SceneFrame() {
  MaskFrame frame;
  const auto spots = lumeno::sim::ScatterSpots(kWidth, kHeight, 8, 2, 6, 17);
  lumeno::sim::RenderSpots(frame, kWidth, kHeight, spots, {});
  return frame;
}

// A screen-shaped static mask, as automatic masking leaves it.
MaskFrame ScreenShapedStaticMask() {
  const std::vector<uint8_t> screen = lumeno::sim::ScreenShapedMask(kWidth, kHeight);
  MaskFrame mask;
  mask.Create(kWidth, kHeight, 2);
  // All ones keeps a pixel's 16 bits through the AND and zero clears them, so a value other than
  // 255 counts as outside the screen.
  for (int i = 0; i < kPixels; ++i) mask.Data()[i] = screen[i] == 255 ? 0xFFFF : 0;
  return mask;
}

// Mostly dark pixels, some saturated, some on their way.
void FillCounter(unsigned char* counter, int length) {
  // The fixed seed gives each benchmark that fills a counter the same pattern, so results from
  // different kernels and runs can be compared.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> pick(0, 99);
  for (int i = 0; i < length; ++i) {
    const int p = pick(rng);
    // The draw p runs from 0 to 99: 0 to 79 gives 0 (about 80 % of the pixels), 80 to 89 gives 255
    // (about 10 %), and 90 to 99 gives the even values 180 to 198, for instance p = 95 becomes
    // 190.
    counter[i] = p < 80 ? 0 : p < 90 ? 255 : static_cast<unsigned char>(p * 2);
  }
}

void BM_AndMask16Kernel(benchmark::State& state, const MaskKernelTable* kernels) {
  MaskFrame frame = SceneFrame();
  const MaskFrame mask = ScreenShapedStaticMask();
  for (auto _ : state) {
    // The frame is masked in place and not restored. ANDing with the same mask again changes
    // nothing, so from the second iteration on the data stays the same while the memory traffic
    // goes on.
    kernels->andMask16(frame.Data(), mask.Data(), kPixels);
    benchmark::ClobberMemory();
  }
  // Only the frame's bytes are counted, not the mask's, so the rate can be set beside that of the
  // frame copy.
  state.SetBytesProcessed(state.iterations() * int64_t{kPixels} * 2);
}

void BM_ApplyStaticMask(benchmark::State& state) {
  CScreenMasks masks;
  // The mask is set once, before the timing starts, so the loop measures only its application
  // through the class. It is not the mask the kernel benchmark uses.
  masks.MaskAllButRect({40, 30, 600, 450});
  MaskFrame frame = SceneFrame();
  for (auto _ : state) {
    masks.ApplyStaticMask(frame);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPixels} * 2);
}

void BM_UpdateDynamicKernel(benchmark::State& state, const MaskKernelTable* kernels) {
  std::vector<unsigned char> counter(kPixels);
  FillCounter(counter.data(), kPixels);
  std::vector<unsigned short> dynamic(kPixels, 0xFFFF);
  for (auto _ : state) {
    // Neither buffer is refilled between iterations, so what one call leaves behind is the input
    // of the next.
    kernels->updateDynamicMask(counter.data(), dynamic.data(), kPixels);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPixels} * 2);
}

void BM_UpdateDynamicMask(benchmark::State& state) {
  CScreenMasks masks;
  // This writes kPixels bytes straight into the object's own counter, which therefore has to be at
  // least 640 x 480 as constructed.
  FillCounter(masks.BrightCounter().Data(), kPixels);
  for (auto _ : state) {
    masks.UpdateDynamicMask();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPixels} * 2);
}

void BM_AccumulateClutterKernel(benchmark::State& state) {
  const MaskFrame frame = SceneFrame();
  std::vector<unsigned short> clutter(kPixels, 0xFFFF);
  for (auto _ : state) {
    // The count is in pairs of pixels, 153,600 here, hence the halving; passing kPixels would run
    // past both buffers. The 192 matches the one given to StartClutterDetection below, and the two
    // should change together to stay comparable.
    lumeno::tracking::AccumulateClutterPairs(frame.Data(), clutter.data(), kPixels / 2, 192);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPixels} * 2);
}

// Standard error goes to /dev/null while it lives: the accumulation writes
// its timing line there on every call.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      // dup2 makes the standard error descriptor refer to /dev/null by itself, so the descriptor
      // from open can be closed at once. If open fails, standard error stays as it was.
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  ~QuietStandardError() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  // A copy would restore and close the same saved descriptor a second time, by when its number
  // might belong to another file.
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

void BM_AccumulateClutter(benchmark::State& state) {
  CScreenMasks masks;
  masks.StartClutterDetection(192);
  const MaskFrame frame = SceneFrame();
  // The redirection holds for the whole process, so messages from other code are lost too while
  // this object lives. It ends when the function returns.
  const QuietStandardError quiet;
  for (auto _ : state) {
    masks.AccumulateClutter(frame);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPixels} * 2);
}

// One read and one write of each pixel with no work in between, the yardstick for the mask passes
// above.
void BM_FrameCopy(benchmark::State& state) {
  const MaskFrame frame = SceneFrame();
  std::vector<unsigned short> copy(kPixels);
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.Data(), copy.size() * sizeof(unsigned short));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPixels} * 2);
}

bool RegisterAll() {
  std::vector<const MaskKernelTable*> tables = {&lumeno::tracking::ScalarMaskKernels()};
  // A null table means there is no SSE2 variant to run, and only the scalar kernels are
  // registered.
  if (const MaskKernelTable* sse2 = lumeno::tracking::Sse2MaskKernels()) tables.push_back(sse2);
  // The registered benchmarks keep the table pointer and use it after this function has returned.
  // The vector may go, but the tables themselves must live until the run ends.
  for (const MaskKernelTable* kernels : tables) {
    const std::string suffix = std::string("/640x480/") + kernels->name;
    benchmark::RegisterBenchmark(("Kernel/AndMask16" + suffix).c_str(), BM_AndMask16Kernel, kernels)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Kernel/UpdateDynamic" + suffix).c_str(), BM_UpdateDynamicKernel,
                                 kernels)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("Kernel/AccumulateClutter/640x480", BM_AccumulateClutterKernel)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ApplyStaticMask/640x480", BM_ApplyStaticMask)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("UpdateDynamicMask/640x480", BM_UpdateDynamicMask)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("AccumulateClutter/640x480", BM_AccumulateClutter)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("FrameCopy/640x480x2", BM_FrameCopy)->Unit(benchmark::kMicrosecond);
  return true;
}

// The initializer is there for its side effect: it registers the benchmarks during static
// initialization, before main can run them.
[[maybe_unused]] const bool kRegistered = RegisterAll();

}  // namespace
