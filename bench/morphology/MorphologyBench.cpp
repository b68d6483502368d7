// Dilation, erosion, closing and opening of 640 x 480 masks against OpenCV's
// 3 x 3 rectangle: a screen-shaped mask (few long runs), many small blobs
// (dense), a few small spots (sparse) and per-pixel noise (a run every other
// pixel or so).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CompareReporter.h"
#include "Keltor.h"
#include "MaskRuns.h"
#include "RunImage.h"
#include "SquareBytes.h"
#include "SquarePaths.h"
#include "SyntheticFrames.h"

#ifdef LUMENO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

enum class Input { kScreen, kDense, kSparse, kNoise };

// One mask and the name it carries in benchmark names.
struct InputKind {
  Input input;
  const char* name;
};

// The name becomes the suffix after the slash, both where benchmarks are registered and where
// comparisons look them up, so changing it here changes both sides together.
constexpr InputKind kInputs[] = {
    {Input::kScreen, "screen"},
    {Input::kDense, "dense"},
    {Input::kSparse, "sparse"},
    {Input::kNoise, "noise"},
};

// The fixed seed gives the same mask on each run with the same standard library. At density 0.5 a
// run starts where a set pixel follows a clear one, a chance of 0.25, so a row of 640 holds about
// 160 runs.
std::vector<uint8_t> NoiseMask(double density, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution on(density);
  std::vector<uint8_t> mask(static_cast<size_t>(kWidth) * kHeight);
  for (uint8_t& p : mask) p = on(rng) ? 255 : 0;
  return mask;
}

// The first call builds all four masks, whichever is asked for, and they then live until the
// program exits. Benchmarks therefore call this before their timed loop and may keep the
// reference.
const std::vector<uint8_t>& Mask(Input input) {
  static const std::vector<uint8_t> screen = lumeno::sim::ScreenShapedMask(kWidth, kHeight);
  static const std::vector<uint8_t> dense =
      lumeno::sim::RandomBlobMask(kWidth, kHeight, 300, 8, 20240601);
  static const std::vector<uint8_t> sparse =
      lumeno::sim::RandomBlobMask(kWidth, kHeight, 12, 6, 20240602);
  static const std::vector<uint8_t> noise = NoiseMask(0.5, 20240603);
  switch (input) {
    case Input::kScreen:
      return screen;
    case Input::kDense:
      return dense;
    case Input::kSparse:
      return sparse;
    // Leaves the switch for the return below, so the function returns a value on every path.
    case Input::kNoise:
      break;
  }
  return noise;
}

using MorphFn = void (*)(const unsigned char*, unsigned char*, int, int);

// Times one mask function. Source and destination are separate buffers made before the loop, so
// neither allocation nor mask building is timed.
void RunMorph(benchmark::State& state, MorphFn fn, Input input) {
  const std::vector<uint8_t>& src = Mask(input);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    fn(src.data(), dst.data(), kWidth, kHeight);
    // Together with ClobberMemory this makes the output count as read, so the compiler cannot drop
    // the writes to dst.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // Counts source bytes only, 640 * 480 = 307200 per iteration, as RunOpenCv does, so the two
  // throughputs compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}

// One operation in its three forms, all with the same signature so that RunMorph can time any of
// them. cvName has to match a name in kCvOperations, or the comparison finds no reference.
struct Operation {
  const char* name;    // BM_Morph<name>, BM_<name>Bytes, BM_<name>Runs
  const char* cvName;  // BM_Cv<cvName>3x3
  MorphFn morph;       // the exported function
  MorphFn bytes;       // the byte path with the active kernels
  MorphFn runs;        // the run path, whatever the mask
};

// The byte functions take a kernel table as a fifth argument and so do not fit MorphFn. Making the
// function a template argument gives each one its own wrapper with the four-argument signature.
template <void (*kBytes)(const uint8_t*, uint8_t*, int, int, const keltor::SquareKernels&)>
void WithActiveKernels(const unsigned char* src, unsigned char* dst, int width, int height) {
  // The active kernels are looked up on each call, so the lookup is part of the measured time.
  kBytes(src, dst, width, height, keltor::ActiveSquareKernels());
}

const Operation kOperations[] = {
    {"Dilate8", "Dilate", Morph_Dilate8, WithActiveKernels<keltor::Dilate8Bytes>,
     keltor::Dilate8Runs},
    {"Erode8", "Erode", Morph_Erode8, WithActiveKernels<keltor::Erode8Bytes>, keltor::Erode8Runs},
    {"Close", "Close", Morph_Close, WithActiveKernels<keltor::CloseBytes>, keltor::CloseRuns},
    {"Open", "Open", Morph_Open, WithActiveKernels<keltor::OpenBytes>, keltor::OpenRuns},
};

// Each exported operation on each mask, and its two paths on their own.
const bool kMorphRegistered = [] {
  // 4 operations on 4 masks in 3 variants make 48 benchmarks, with names such as
  // BM_MorphClose/dense, BM_CloseBytes/dense and BM_CloseRuns/dense. This runs during static
  // initialisation, so they exist before main selects what to run.
  for (const Operation& op : kOperations) {
    for (const InputKind& in : kInputs) {
      const std::string suffix = std::string("/") + in.name;
      const struct {
        std::string name;
        MorphFn fn;
      } variants[] = {{std::string("BM_Morph") + op.name, op.morph},
                      {std::string("BM_") + op.name + "Bytes", op.bytes},
                      {std::string("BM_") + op.name + "Runs", op.runs}};
      for (const auto& v : variants)
        benchmark::RegisterBenchmark((v.name + suffix).c_str(), RunMorph, v.fn, in.input)
            ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

// The two conversions on their own: the share of a call that visits pixels.
void BM_MaskToRunImage(benchmark::State& state, Input input) {
  const std::vector<uint8_t>& src = Mask(input);
  // One image serves all iterations, so constructing it is not timed.
  keltor::RunImage image(kWidth, kHeight);
  for (auto _ : state) {
    keltor::MaskToRunImage(src.data(), image);
    benchmark::DoNotOptimize(image.runs(0));
    benchmark::ClobberMemory();
  }
}

void BM_RunImageToMask(benchmark::State& state, Input input) {
  const std::vector<uint8_t>& src = Mask(input);
  keltor::RunImage image(kWidth, kHeight);
  // Converted once ahead of the loop, which then times only the way back from runs to pixels.
  keltor::MaskToRunImage(src.data(), image);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    keltor::RunImageToMask(image, dst.data());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

// Screen has few long runs and dense many blobs, so the pair shows how the cost of a conversion
// depends on the number of runs.
BENCHMARK_CAPTURE(BM_MaskToRunImage, screen, Input::kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MaskToRunImage, dense, Input::kDense)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RunImageToMask, screen, Input::kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RunImageToMask, dense, Input::kDense)->Unit(benchmark::kMicrosecond);

// The conversion kernels of each instruction set, whichever is active (the
// AVX2 ones only on CPUs that have it).
bool Supported(benchmark::State& state, bool available) {
  // SkipWithError only marks the benchmark; the caller still has to return before it reaches the
  // kernel, since an unsupported instruction would end the whole process. The reporter does not
  // record a skipped run.
  if (!available) state.SkipWithError("not supported by this CPU");
  return available;
}

// Calls the given scan kernel directly instead of going through MaskToRunImage. available defaults
// to true for kernels that need no check at run time.
void BM_ScanMaskKernel(benchmark::State& state, keltor::ScanMaskFn scan, Input input,
                       bool available = true) {
  if (!Supported(state, available)) return;
  const std::vector<uint8_t>& src = Mask(input);
  keltor::RunImage image(kWidth, kHeight);
  for (auto _ : state) {
    scan(src.data(), image);
    benchmark::DoNotOptimize(image.runs(0));
    benchmark::ClobberMemory();
  }
}

void BM_WriteMaskKernel(benchmark::State& state, keltor::WriteRowMaskFn writeRow, Input input,
                        bool available = true) {
  if (!Supported(state, available)) return;
  const std::vector<uint8_t>& src = Mask(input);
  keltor::RunImage image(kWidth, kHeight);
  // Preparation outside the timing: which kernel scans the mask here has no bearing on the result,
  // as only writeRow is measured.
  keltor::MaskToRunImage(src.data(), image);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    keltor::RunImageToMask(image, dst.data(), writeRow);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

#ifdef KELTOR_HAVE_SSE2
BENCHMARK_CAPTURE(BM_ScanMaskKernel, sse2_screen, keltor::ScanMaskSse2, Input::kScreen)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanMaskKernel, sse2_dense, keltor::ScanMaskSse2, Input::kDense)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteMaskKernel, sse2_screen, keltor::WriteRowMaskSse2, Input::kScreen)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteMaskKernel, sse2_dense, keltor::WriteRowMaskSse2, Input::kDense)
    ->Unit(benchmark::kMicrosecond);
#endif
#ifdef KELTOR_HAVE_AVX2
// The macro tells whether the build has the AVX2 kernels, CpuHasAvx2() whether this machine can
// run them. BENCHMARK_CAPTURE evaluates its arguments when the benchmark runs, not when it is
// registered.
BENCHMARK_CAPTURE(BM_ScanMaskKernel, avx2_screen, keltor::ScanMaskAvx2, Input::kScreen,
                  keltor::CpuHasAvx2())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanMaskKernel, avx2_dense, keltor::ScanMaskAvx2, Input::kDense,
                  keltor::CpuHasAvx2())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteMaskKernel, avx2_screen, keltor::WriteRowMaskAvx2, Input::kScreen,
                  keltor::CpuHasAvx2())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteMaskKernel, avx2_dense, keltor::WriteRowMaskAvx2, Input::kDense,
                  keltor::CpuHasAvx2())
    ->Unit(benchmark::kMicrosecond);
#endif
// The scalar kernels stand outside the conditions above, so there is a baseline in every build.
BENCHMARK_CAPTURE(BM_ScanMaskKernel, scalar_dense, keltor::ScanMaskScalar, Input::kDense)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteMaskKernel, scalar_dense, keltor::WriteRowMaskScalar, Input::kDense)
    ->Unit(benchmark::kMicrosecond);

#ifdef LUMENO_HAVE_OPENCV

// threads 1 for one thread, 0 for OpenCV's default.
void RunOpenCv(benchmark::State& state, cv::MorphTypes op, Input input, int threads) {
  const std::vector<uint8_t>& mask = Mask(input);
  // The Mat wraps the mask's memory without copying it. The constructor wants a non-const pointer,
  // but the shared mask is only read, since the result goes to dst.
  const cv::Mat src(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(mask.data()));
  cv::Mat dst(kHeight, kWidth, CV_8UC1);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  // OpenCV takes 0 as no threading and a negative number as its default, so the 0 of this
  // function's own convention must be turned into -1.
  cv::setNumThreads(threads == 1 ? 1 : -1);
  for (auto _ : state) {
    cv::morphologyEx(src, dst, op, kernel);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  // The thread count is a process-wide setting; without this reset a one-thread run would carry
  // over into later benchmarks.
  cv::setNumThreads(-1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * mask.size());
}

const struct {
  const char* name;
  cv::MorphTypes op;
} kCvOperations[] = {
    {"Dilate", cv::MORPH_DILATE},
    {"Erode", cv::MORPH_ERODE},
    {"Close", cv::MORPH_CLOSE},
    {"Open", cv::MORPH_OPEN},
};

const bool kCvRegistered = [] {
  // Two benchmarks for each operation and mask, such as BM_CvOpen3x3_1thread/dense and
  // BM_CvOpen3x3/dense. The comparisons below build the same strings, so the patterns must change
  // together.
  for (const auto& op : kCvOperations) {
    for (const InputKind& in : kInputs) {
      const std::string name = std::string("BM_Cv") + op.name + "3x3";
      const std::string suffix = std::string("/") + in.name;
      benchmark::RegisterBenchmark((name + "_1thread" + suffix).c_str(), RunOpenCv, op.op, in.input,
                                   1)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((name + suffix).c_str(), RunOpenCv, op.op, in.input, 0)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

#endif  // LUMENO_HAVE_OPENCV

// At least as fast as OpenCV on every mask; on the screen mask, with a few long
// runs per row, half as fast again.
const bool kRegistered = [] {
  // Also compiled without OpenCV; the references are then never found and the table says that none
  // was measured.
  for (const Operation& op : kOperations) {
    for (const InputKind& in : kInputs) {
      const std::string suffix = std::string("/") + in.name;
      const std::string cv = std::string("BM_Cv") + op.cvName + "3x3";
      const double target = in.input == Input::kScreen ? 1.5 : 1.0;
      // Both thread settings are references and the faster one counts. With ours at 100 us, one
      // thread at 180 and the default at 140, the ratio is 1.4: enough for the target of 1.0 on
      // dense, below the 1.5 on screen.
      lumeno::bench::RegisterComparison({std::string(op.name) + " 640x480 " + in.name,
                                         std::string("BM_Morph") + op.name + suffix,
                                         {cv + "_1thread" + suffix, cv + suffix},
                                         target});
    }
  }
  return true;
}();

}  // namespace
