// Dilation and erosion of 640 x 480 masks: a screen-shaped mask (few long
// runs) and random blobs (many short runs), against OpenCV's 3 x 3 rectangle.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "CompareReporter.h"
#include "Keltor.h"
#include "MaskRuns.h"
#include "RunImage.h"
#include "SyntheticFrames.h"

#ifdef LUMENO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

enum class Input { kScreen, kBlobs };

const std::vector<uint8_t>& Mask(Input input) {
  static const std::vector<uint8_t> screen = lumeno::sim::ScreenShapedMask(kWidth, kHeight);
  static const std::vector<uint8_t> blobs =
      lumeno::sim::RandomBlobMask(kWidth, kHeight, 300, 8, 20240601);
  return input == Input::kScreen ? screen : blobs;
}

using MorphFn = void (*)(const unsigned char*, unsigned char*, int, int);

void RunMorph(benchmark::State& state, MorphFn fn, Input input) {
  const std::vector<uint8_t>& src = Mask(input);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    fn(src.data(), dst.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}

void BM_MorphDilate8(benchmark::State& state, Input input) {
  RunMorph(state, Morph_Dilate8, input);
}
void BM_MorphErode8(benchmark::State& state, Input input) { RunMorph(state, Morph_Erode8, input); }

BENCHMARK_CAPTURE(BM_MorphDilate8, screen, Input::kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MorphDilate8, blobs, Input::kBlobs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MorphErode8, screen, Input::kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MorphErode8, blobs, Input::kBlobs)->Unit(benchmark::kMicrosecond);

// The two conversions on their own: the share of a call that visits pixels.
void BM_MaskToRunImage(benchmark::State& state, Input input) {
  const std::vector<uint8_t>& src = Mask(input);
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
  keltor::MaskToRunImage(src.data(), image);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    keltor::RunImageToMask(image, dst.data());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK_CAPTURE(BM_MaskToRunImage, screen, Input::kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MaskToRunImage, blobs, Input::kBlobs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RunImageToMask, screen, Input::kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RunImageToMask, blobs, Input::kBlobs)->Unit(benchmark::kMicrosecond);

// The conversion kernels of each instruction set, whichever is active (the
// AVX2 ones only on CPUs that have it).
bool Supported(benchmark::State& state, bool available) {
  if (!available) state.SkipWithError("not supported by this CPU");
  return available;
}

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
BENCHMARK_CAPTURE(BM_ScanMaskKernel, sse2_blobs, keltor::ScanMaskSse2, Input::kBlobs)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteMaskKernel, sse2_screen, keltor::WriteRowMaskSse2, Input::kScreen)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteMaskKernel, sse2_blobs, keltor::WriteRowMaskSse2, Input::kBlobs)
    ->Unit(benchmark::kMicrosecond);
#endif
#ifdef KELTOR_HAVE_AVX2
BENCHMARK_CAPTURE(BM_ScanMaskKernel, avx2_screen, keltor::ScanMaskAvx2, Input::kScreen,
                  keltor::CpuHasAvx2())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScanMaskKernel, avx2_blobs, keltor::ScanMaskAvx2, Input::kBlobs,
                  keltor::CpuHasAvx2())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteMaskKernel, avx2_screen, keltor::WriteRowMaskAvx2, Input::kScreen,
                  keltor::CpuHasAvx2())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteMaskKernel, avx2_blobs, keltor::WriteRowMaskAvx2, Input::kBlobs,
                  keltor::CpuHasAvx2())
    ->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK_CAPTURE(BM_ScanMaskKernel, scalar_blobs, keltor::ScanMaskScalar, Input::kBlobs)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteMaskKernel, scalar_blobs, keltor::WriteRowMaskScalar, Input::kBlobs)
    ->Unit(benchmark::kMicrosecond);

#ifdef LUMENO_HAVE_OPENCV

enum class CvOp { kDilate, kErode };

// threads 1 for one thread, 0 for OpenCV's default.
void RunOpenCv(benchmark::State& state, CvOp op, Input input, int threads) {
  const std::vector<uint8_t>& mask = Mask(input);
  const cv::Mat src(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(mask.data()));
  cv::Mat dst(kHeight, kWidth, CV_8UC1);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::setNumThreads(threads == 1 ? 1 : -1);
  for (auto _ : state) {
    if (op == CvOp::kDilate)
      cv::dilate(src, dst, kernel);
    else
      cv::erode(src, dst, kernel);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(-1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * mask.size());
}

void BM_CvDilate3x3_1thread(benchmark::State& s, Input in) { RunOpenCv(s, CvOp::kDilate, in, 1); }
void BM_CvDilate3x3(benchmark::State& s, Input in) { RunOpenCv(s, CvOp::kDilate, in, 0); }
void BM_CvErode3x3_1thread(benchmark::State& s, Input in) { RunOpenCv(s, CvOp::kErode, in, 1); }
void BM_CvErode3x3(benchmark::State& s, Input in) { RunOpenCv(s, CvOp::kErode, in, 0); }

BENCHMARK_CAPTURE(BM_CvDilate3x3_1thread, screen, Input::kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CvDilate3x3, screen, Input::kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CvDilate3x3_1thread, blobs, Input::kBlobs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CvDilate3x3, blobs, Input::kBlobs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CvErode3x3_1thread, screen, Input::kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CvErode3x3, screen, Input::kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CvErode3x3_1thread, blobs, Input::kBlobs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CvErode3x3, blobs, Input::kBlobs)->Unit(benchmark::kMicrosecond);

#endif  // LUMENO_HAVE_OPENCV

lumeno::bench::Comparison Versus(const char* label, const char* ours, const char* cvName,
                                 const char* input, double target) {
  const std::string suffix = std::string("/") + input;
  return {
      label, ours + suffix, {cvName + std::string("_1thread") + suffix, cvName + suffix}, target};
}

// On blobs we aim to match OpenCV; on the screen mask, with a few long runs
// per row, to beat it.
const bool kRegistered = [] {
  using lumeno::bench::RegisterComparison;
  RegisterComparison(
      Versus("Dilate8 640x480 screen", "BM_MorphDilate8", "BM_CvDilate3x3", "screen", 1.5));
  RegisterComparison(
      Versus("Dilate8 640x480 blobs", "BM_MorphDilate8", "BM_CvDilate3x3", "blobs", 1.0));
  RegisterComparison(
      Versus("Erode8 640x480 screen", "BM_MorphErode8", "BM_CvErode3x3", "screen", 1.5));
  RegisterComparison(
      Versus("Erode8 640x480 blobs", "BM_MorphErode8", "BM_CvErode3x3", "blobs", 1.0));
  return true;
}();

}  // namespace
