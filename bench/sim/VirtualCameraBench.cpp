// The virtual camera's per-frame work at 640 x 480: rendering a frame (the
// screen warped through a keystoned homography, a pen, noise, exposure),
// the same with the full optics (barrel distortion, 3 x 3 area sampling,
// blur, projector gamma, vignetting), the screen's conversion to luma, and,
// for scale, OpenCV's bilinear warp and Gaussian blur of the same screen
// luma in the same run.
#include <benchmark/benchmark.h>

#include <vector>

#include "CompareReporter.h"
#include "PenScript.h"
#include "VirtualCameraFrames.h"

#ifdef LUMENO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using lumeno::sim::CVirtualCameraFrames;
using lumeno::sim::Homography;
using lumeno::sim::Point2;
using lumeno::sim::ScreenView;

constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;

Homography KeystonedView() {
  ScreenView v;
  v.keystone = 0.15;
  v.rotationDeg = 4;
  return *Homography::FromView(v);
}

// A screen of stripes and a gradient, so every sample does real work.
lumeno::platform::ScreenImage BusyScreen() {
  lumeno::platform::ScreenImage s;
  s.width = kScreenW;
  s.height = kScreenH;
  s.pixels.resize(static_cast<size_t>(kScreenW) * kScreenH);
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) {
      const uint32_t v = ((x / 32 + y / 32) % 2) ? 255u : static_cast<uint32_t>(x * 255 / kScreenW);
      s.pixels[static_cast<size_t>(y) * kScreenW + x] = 0xFF000000u | v << 16 | v << 8 | v;
    }
  return s;
}

lumeno::sim::VirtualCameraOptions FullOptics() {
  lumeno::sim::VirtualCameraOptions options;
  options.lensK1 = -0.1;
  options.supersample = 3;
  options.blurSigma = 0.8;
  options.projectorGamma = 2.2;
  options.vignetting = 0.2;
  return options;
}

void BM_VirtualCameraRender(benchmark::State& state,
                            const lumeno::sim::VirtualCameraOptions& options) {
  CVirtualCameraFrames frames(KeystonedView(), kScreenW, kScreenH, options);
  frames.SetScreen(BusyScreen());
  CImageFrameT<unsigned short> frame;
  const std::vector<Point2> pens{{500, 400}};
  uint32_t n = 0;
  for (auto _ : state) {
    frames.Render(frame, pens, n++, {10, 40, 20});
    benchmark::DoNotOptimize(frame.Data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_VirtualCameraRender, plain, lumeno::sim::VirtualCameraOptions{})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VirtualCameraRender, full_optics, FullOptics())->Unit(benchmark::kMicrosecond);

// Building the full-optics sample map (once per camera, not per frame).
void BM_VirtualCameraConstructFullOptics(benchmark::State& state) {
  for (auto _ : state) {
    CVirtualCameraFrames frames(KeystonedView(), kScreenW, kScreenH, FullOptics());
    benchmark::DoNotOptimize(&frames);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualCameraConstructFullOptics)->Unit(benchmark::kMillisecond);

void BM_VirtualCameraSetScreen(benchmark::State& state) {
  CVirtualCameraFrames frames(KeystonedView(), kScreenW, kScreenH);
  const lumeno::platform::ScreenImage screen = BusyScreen();
  for (auto _ : state) {
    frames.SetScreen(screen);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualCameraSetScreen)->Unit(benchmark::kMicrosecond);

#ifdef LUMENO_HAVE_OPENCV
void BM_CvWarpPerspective_1thread(benchmark::State& state) {
  const lumeno::platform::ScreenImage screen = BusyScreen();
  cv::Mat luma(kScreenH, kScreenW, CV_8UC1);
  for (int i = 0; i < kScreenW * kScreenH; ++i) luma.data[i] = screen.pixels[i] & 0xFF;
  const auto& m = KeystonedView().Matrix();
  const cv::Mat h(3, 3, CV_64F, const_cast<double*>(m.data()));
  cv::Mat dst(480, 640, CV_8UC1);
  cv::setNumThreads(1);
  for (auto _ : state) {
    cv::warpPerspective(luma, dst, h, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(16));
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CvWarpPerspective_1thread)->Unit(benchmark::kMicrosecond);

// OpenCV's nearest-neighbour warp at 3 x 3 the camera size plus a 3 x 3
// area reduction and a Gaussian blur: the same amount of sampling and
// filtering as the full-optics frame, without the lens.
void BM_CvWarpSupersampleBlur_1thread(benchmark::State& state) {
  const lumeno::platform::ScreenImage screen = BusyScreen();
  cv::Mat luma(kScreenH, kScreenW, CV_8UC1);
  for (int i = 0; i < kScreenW * kScreenH; ++i) luma.data[i] = screen.pixels[i] & 0xFF;
  const auto& m = KeystonedView().Matrix();
  const cv::Mat scale = (cv::Mat_<double>(3, 3) << 3, 0, 1, 0, 3, 1, 0, 0, 1);
  const cv::Mat h = scale * cv::Mat(3, 3, CV_64F, const_cast<double*>(m.data()));
  cv::Mat big(480 * 3, 640 * 3, CV_8UC1), small(480, 640, CV_8UC1), blurred(480, 640, CV_8UC1);
  cv::setNumThreads(1);
  for (auto _ : state) {
    cv::warpPerspective(luma, big, h, big.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                        cv::Scalar(16));
    cv::resize(big, small, small.size(), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, blurred, cv::Size(7, 7), 0.8);
    benchmark::DoNotOptimize(blurred.data);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CvWarpSupersampleBlur_1thread)->Unit(benchmark::kMicrosecond);
#endif

const bool kRegistered = [] {
  lumeno::bench::RegisterComparison({"Virtual camera frame vs OpenCV warp 640x480",
                                     "BM_VirtualCameraRender/plain",
                                     {"BM_CvWarpPerspective_1thread"},
                                     0});
  lumeno::bench::RegisterComparison({"Virtual camera full optics vs OpenCV warp, area, blur",
                                     "BM_VirtualCameraRender/full_optics",
                                     {"BM_CvWarpSupersampleBlur_1thread"},
                                     0});
  return true;
}();

}  // namespace
