// The streaming thread's MJPEG work at 640 x 480: decoding a camera-like
// sample into the YUY2 working frame (and, for scale, libjpeg-turbo's own
// decode to planes and to RGB), and the preview conversion, against OpenCV's
// YUY2 conversion in the same run. The decode benchmarks also count the
// mallocs per frame, libjpeg's own included (mallocs_per_frame; not counted
// under the address sanitizer).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <random>
#include <vector>

#include "AllocationCount.h"
#include "CompareReporter.h"
#include "JpegSample.h"
#include "MjpegDecoder.h"
#include "PreviewImage.h"
#include "PreviewKernels.h"
#include "SyntheticFrames.h"

#ifdef LUMENO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using lumeno::capture::MjpegDecoder;
using Frame = CImageFrameT<unsigned short>;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A board under a camera: a lit gradient with sensor noise, a few bright pen
// spots, and gently varying chroma, as 4:2:2 YUY2.
Frame CameraLikeFrame() {
  Frame frame;
  const auto spots = lumeno::sim::ScatterSpots(kWidth, kHeight, 6, 3, 8, 11);
  lumeno::sim::RenderSpots(frame, kWidth, kHeight, spots, {60, 0, 250, 1});
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 2.5);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      unsigned short& e = frame.Data()[y * kWidth + x];
      int luma = e & 0xFF;
      if (luma < 200)
        luma += static_cast<int>(50.0 * x / kWidth + 30.0 * y / kHeight + noise(random));
      const int chroma = (x & 1) ? 128 + 10 * x / kWidth : 120 + 12 * y / kHeight;
      e = static_cast<unsigned short>(std::clamp(luma, 0, 255) | chroma << 8);
    }
  return frame;
}

// The frame as a camera sends it: baseline JPEG, 4:2:2, quality 85.
std::vector<uint8_t> CameraLikeSample() {
  const Frame frame = CameraLikeFrame();
  return lumeno::bench::EncodeYuy2AsJpeg(frame.Data(), kWidth, kHeight, 85);
}

const std::vector<uint8_t>& Sample() {
  static const std::vector<uint8_t> sample = CameraLikeSample();
  return sample;
}

// Mallocs of the timed loop, per iteration.
class MallocsPerFrame {
 public:
  explicit MallocsPerFrame(benchmark::State& state)
      : state_(state), start_(lumeno::test::mallocsOnThisThread) {}
  ~MallocsPerFrame() {
    if (!lumeno::test::kMallocIsCounted || state_.iterations() == 0) return;
    state_.counters["mallocs_per_frame"] =
        static_cast<double>(lumeno::test::mallocsOnThisThread - start_) /
        static_cast<double>(state_.iterations());
  }
  MallocsPerFrame(const MallocsPerFrame&) = delete;
  MallocsPerFrame& operator=(const MallocsPerFrame&) = delete;

 private:
  benchmark::State& state_;
  long start_;
};

void BM_MjpegDecodeToYuy2(benchmark::State& state) {
  MjpegDecoder decoder;
  Frame frame;
  frame.Create(kWidth, kHeight, 2);
  const auto& sample = Sample();
  // The first frame sizes what the decoder keeps.
  if (!decoder.Decode(sample.data(), sample.size(), frame)) state.SkipWithError("refused");
  {
    const MallocsPerFrame mallocs(state);
    for (auto _ : state) {
      if (!decoder.Decode(sample.data(), sample.size(), frame)) state.SkipWithError("refused");
      benchmark::DoNotOptimize(frame.Data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["sample_bytes"] = static_cast<double>(sample.size());
}
BENCHMARK(BM_MjpegDecodeToYuy2)->Unit(benchmark::kMicrosecond);

// libjpeg-turbo's decode alone, without the packing into YUY2, through its
// TurboJPEG handle (which mallocs libjpeg's pools for every frame).
void BM_TurboJpegToPlanes(benchmark::State& state) {
  tjhandle handle = tjInitDecompress();
  std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 2), v(kWidth * kHeight / 2);
  unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  const auto& sample = Sample();
  {
    const MallocsPerFrame mallocs(state);
    for (auto _ : state) {
      tjDecompressToYUVPlanes(handle, sample.data(), sample.size(), planes, kWidth, nullptr,
                              kHeight, 0);
      benchmark::DoNotOptimize(y.data());
      benchmark::ClobberMemory();
    }
  }
  tjDestroy(handle);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TurboJpegToPlanes)->Unit(benchmark::kMicrosecond);

// The path not taken: full decode with colour conversion to RGB.
void BM_TurboJpegToRgb(benchmark::State& state) {
  tjhandle handle = tjInitDecompress();
  std::vector<uint8_t> rgb(kWidth * kHeight * 3);
  const auto& sample = Sample();
  for (auto _ : state) {
    tjDecompress2(handle, sample.data(), sample.size(), rgb.data(), kWidth, 0, kHeight, TJPF_RGB,
                  0);
    benchmark::DoNotOptimize(rgb.data());
    benchmark::ClobberMemory();
  }
  tjDestroy(handle);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TurboJpegToRgb)->Unit(benchmark::kMicrosecond);

void BM_PreviewBgr24BottomUp(benchmark::State& state) {
  const Frame frame = CameraLikeFrame();
  lumeno::capture::PreviewImage preview;
  for (auto _ : state) {
    preview.Update(frame.Data(), kWidth, kHeight);
    benchmark::DoNotOptimize(preview.Bits());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreviewBgr24BottomUp)->Unit(benchmark::kMicrosecond);

void BM_PreviewBgrx32(benchmark::State& state) {
  const Frame frame = CameraLikeFrame();
  std::vector<uint8_t> out(kWidth * kHeight * 4);
  for (auto _ : state) {
    lumeno::capture::ConvertYuy2ToBgrx32(frame.Data(), kWidth, kHeight, out.data(), kWidth * 4);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreviewBgrx32)->Unit(benchmark::kMicrosecond);

// The row loops of one kernel table over a whole frame, 24-bit.
void BM_PreviewRows(benchmark::State& state, bool sse2) {
  const lumeno::capture::PreviewKernelTable* kernels =
      sse2 ? lumeno::capture::Sse2PreviewKernels() : &lumeno::capture::ScalarPreviewKernels();
  if (kernels == nullptr) {
    state.SkipWithError("no SSE2 kernels");
    return;
  }
  const Frame frame = CameraLikeFrame();
  std::vector<uint8_t> out(kWidth * kHeight * 3);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      kernels->rowToBgr24(frame.Data() + y * kWidth, kWidth, out.data() + y * kWidth * 3);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_PreviewRows, scalar, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PreviewRows, sse2, true)->Unit(benchmark::kMicrosecond);

#ifdef LUMENO_HAVE_OPENCV
void BM_CvYuy2ToBgr_1thread(benchmark::State& state) {
  const Frame frame = CameraLikeFrame();
  const cv::Mat src(kHeight, kWidth, CV_8UC2, const_cast<unsigned short*>(frame.Data()));
  cv::Mat dst(kHeight, kWidth, CV_8UC3);
  cv::setNumThreads(1);
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_YUV2BGR_YUY2);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CvYuy2ToBgr_1thread)->Unit(benchmark::kMicrosecond);
#endif

const bool kRegistered = [] {
  lumeno::bench::RegisterComparison(
      {"Preview YUY2 to BGR 640x480", "BM_PreviewBgr24BottomUp", {"BM_CvYuy2ToBgr_1thread"}, 1.0});
  lumeno::bench::RegisterComparison(
      {"MJPEG decode vs turbojpeg to RGB", "BM_MjpegDecodeToYuy2", {"BM_TurboJpegToRgb"}, 1.0});
  return true;
}();

}  // namespace
