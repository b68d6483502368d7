// CBlobDetector per 640 x 480 frame against the same work done with OpenCV
// (luma extraction, mask AND, threshold, 8-connected labelling with stats),
// and the memory floor of copying one frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "CompareReporter.h"
#include "SyntheticFrames.h"
#include "Vistrel.h"

#ifdef LUMENO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr unsigned char kThreshold = 200;

// The target is a ratio of times: with 3, a fastest OpenCV variant of 300 us asks for 100 us or
// less from the detector.
struct SceneKind {
  const char* name;
  int spots;
  double target;  // speed-up over the fastest OpenCV variant we aim for
};

// GetScene finds a scene by its position in this array, and registered benchmarks keep pointers to
// the elements, so kinds must be passed by reference or pointer and never as copies.
const SceneKind kScenes[] = {
    {"empty", 0, 0}, {"spots1", 1, 3}, {"spots4", 4, 3}, {"spots32", 32, 3}, {"busy200", 200, 2},
};

struct Scene {
  CImageFrameT<unsigned short> frame;
  CImageFrameT<unsigned short> mask;
  CImageFrameT<unsigned char> counter;
  std::vector<unsigned char> mask8;  // the same mask, one byte per pixel
};

Scene& GetScene(const SceneKind& kind) {
  // Sized once and never resized, so the references handed out stay valid for the rest of the run.
  static std::vector<Scene> scenes(std::size(kScenes));
  Scene& s = scenes[&kind - kScenes];
  // An empty frame marks a scene not yet built. It is built on first use, outside the timed loops,
  // and then shared by the detector and OpenCV benchmarks, so both see the same pixels. Nothing
  // guards the building against concurrent callers.
  if (s.frame.Count() == 0) {
    const auto spots = lumeno::sim::ScatterSpots(kWidth, kHeight, kind.spots, 2, 6, 17);
    lumeno::sim::RenderSpots(s.frame, kWidth, kHeight, spots, {});
    lumeno::sim::FillMask(s.mask, kWidth, kHeight);
    s.counter.Create(kWidth, kHeight, 1);
    s.mask8.assign(static_cast<size_t>(kWidth) * kHeight, 255);
  }
  return s;
}

void BM_BlobDetector(benchmark::State& state, const SceneKind* kind) {
  Scene& s = GetScene(*kind);
  // One detector serves all iterations, so its construction is not timed. The scene's counter is
  // also passed on from one call to the next without a reset.
  CBlobDetector detector;
  unsigned blobs = 0;
  for (auto _ : state) {
    blobs = detector(s.frame, kThreshold, s.counter, s.mask, 1);
    benchmark::DoNotOptimize(blobs);
    benchmark::ClobberMemory();
  }
  state.counters["blobs"] = blobs;
}

void BM_FrameCopy(benchmark::State& state) {
  Scene& s = GetScene(kScenes[0]);
  std::vector<unsigned short> copy(s.frame.Count());
  for (auto _ : state) {
    std::memcpy(copy.data(), s.frame.Data(), copy.size() * sizeof(unsigned short));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(copy.size() * 2));
}

// The benchmark's registration and its comparison both take the name from here, since the
// comparison refers to the benchmark by name.
std::string OursName(const SceneKind& kind) { return std::string("BlobDetector/") + kind.name; }

#ifdef LUMENO_HAVE_OPENCV
struct CclVariant {
  const char* name;
  int type;
};
const CclVariant kCclVariants[] = {
    {"WU", cv::CCL_WU},
    {"GRANA", cv::CCL_GRANA},
    {"SPAGHETTI", cv::CCL_SPAGHETTI},
    {"DEFAULT", cv::CCL_DEFAULT},
};
const int kThreadCounts[] = {1, 0};  // 0: OpenCV's default

std::string OpenCvName(const SceneKind& kind, const CclVariant& ccl, int threads) {
  return std::string("OpenCV/") + kind.name + "/" + ccl.name +
         (threads == 1 ? "/1thread" : "/default_threads");
}

void BM_OpenCv(benchmark::State& state, const SceneKind* kind, const CclVariant* ccl, int threads) {
  Scene& s = GetScene(*kind);
  // OpenCV's thread count is global. It is saved here and put back after the loop, or a
  // single-thread run would leave the later default_threads runs with one thread too.
  const int defaultThreads = cv::getNumThreads();
  if (threads > 0) cv::setNumThreads(threads);
  // Both headers wrap the scene's buffers without copying, so the scene must outlive them.
  const cv::Mat yuy2(kHeight, kWidth, CV_8UC2, s.frame.Data());
  const cv::Mat mask(kHeight, kWidth, CV_8UC1, s.mask8.data());
  // Declared outside the loop so that OpenCV allocates these on the first iteration and reuses
  // them afterwards.
  cv::Mat luma, masked, binary, labels, stats, centroids;
  int components = 0;
  for (auto _ : state) {
    cv::extractChannel(yuy2, luma, 0);  // the low byte of each pair
    cv::bitwise_and(luma, mask, masked);
    // THRESH_BINARY keeps values strictly above its limit, so the limit is 199: a luma of 200
    // passes and 199 does not.
    cv::threshold(masked, binary, kThreshold - 1, 255, cv::THRESH_BINARY);  // >= threshold
    components =
        cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S, ccl->type);
    benchmark::DoNotOptimize(components);
  }
  cv::setNumThreads(defaultThreads);
  // An empty frame yields one component, the background, and so reports 0 blobs.
  state.counters["blobs"] = components - 1;  // label 0 is the background
}
#endif

bool RegisterAll() {
  // The loop variables here and below must stay references: their addresses are stored and used
  // once the benchmarks run, when a by-value copy would be gone.
  for (const SceneKind& kind : kScenes) {
    benchmark::RegisterBenchmark(OursName(kind).c_str(), BM_BlobDetector, &kind)
        ->Unit(benchmark::kMicrosecond);
    lumeno::bench::Comparison comparison{
        std::string("blob detection, ") + kind.name, OursName(kind), {}, kind.target};
#ifdef LUMENO_HAVE_OPENCV
    // Four labelling algorithms at two thread settings give eight references per scene, named like
    // OpenCV/spots4/WU/1thread. Without OpenCV the list stays empty and only the detector is
    // registered.
    for (const CclVariant& ccl : kCclVariants)
      for (int threads : kThreadCounts) {
        const std::string name = OpenCvName(kind, ccl, threads);
        benchmark::RegisterBenchmark(name.c_str(), BM_OpenCv, &kind, &ccl, threads)
            ->Unit(benchmark::kMicrosecond);
        comparison.references.push_back(name);
      }
#endif
    lumeno::bench::RegisterComparison(comparison);
  }
  benchmark::RegisterBenchmark("FrameCopy/640x480x2", BM_FrameCopy)->Unit(benchmark::kMicrosecond);
  return true;
}

[[maybe_unused]] const bool kRegistered = RegisterAll();

}  // namespace
