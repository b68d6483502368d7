// Pattern corners on 640 x 480 frames of the virtual camera showing a
// 17-column pattern on a 1024 x 768 screen (15% keystone): the detection on
// the prepared upper half, the layer match of both halves' corners, and, on
// the frame of the whole pattern, our detection plus match side by side with
// OpenCV's findChessboardCornersSB. The error counters compare the corners'
// positions with the homography's image of each marker (pixels).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CalibrationPattern.h"
#include "CompareReporter.h"
#include "Directories.h"
#include "Homography.h"
#include "PatternCorners.h"
#include "PatternScenes.h"
#include "VirtualCameraFrames.h"

#ifdef LUMENO_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

using lumeno::sim::CVirtualCameraFrames;
using lumeno::sim::Homography;
using lumeno::sim::Point2;
using Frame = CImageFrameT<unsigned char>;

constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 480;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
// The first argument of Build that stands for the 17-column pattern, not the column count itself;
// code that needs the count asks Columns().
constexpr int kSeventeenColumns = 8;
constexpr double kKeystone = 0.15;

using Picture = lumeno::test::PatternPicture;
using lumeno::test::CameraMaskOf;
using lumeno::test::CapturePattern;

// Counts only pixels that are exactly 255, so any other non-zero value in a mask would be left out
// of the area.
int CountOn(const Frame& f) {
  return static_cast<int>(std::count(f.Data(), f.Data() + f.Width() * f.Height(), 255));
}

// Everything the benchmarks share, made once.
struct Scene {
  Homography map;
  CArithSeriesRowPattern pattern;
  ScreenRotation rotation;
  Frame screenMask, upper, lower, whole;
  Frame rawLower, black, lowerMask;  // as phase 8 starts from them
  int upperSpacing = 0, lowerSpacing = 0, wholeSpacing = 0;
  std::vector<Point2> truth;  // camera point of every marker
  std::vector<TPatternCorner> corners;
  int fill = 0;  // corners of both halves
};

// Maps each square's centre into the camera image first and averages afterwards: under a
// perspective map the mean of the images is not the image of the mean. The divisor 8 is tied to
// the size of group, and the result is cut to whole pixels.
POINT GroupCentre(const Homography& map, const BorderSquares& squares,
                  const std::array<int, 8>& group) {
  double x = 0, y = 0;
  for (const int i : group) {
    const POINT c = BorderSquareCentre(squares[i]);
    const Point2 p = map.Map({static_cast<double>(c.x), static_cast<double>(c.y)});
    x += p.x / 8, y += p.y / 8;
  }
  return POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

// Builds in dependency order: the two half masks give the area ratio that Build needs, the
// finished pattern is what the camera captures, and the prepared captures with their spacings feed
// the detector at the end.
Scene MakeScene() {
  Scene s;
  lumeno::sim::ScreenView view;
  view.keystone = kKeystone;
  s.map = *Homography::FromView(view);
  BorderSquares squares{};
  MakeBorderSquares(kScreenWidth, kScreenHeight, 30, squares);
  const POINT topLeft = BorderSquareCentre(squares[0]),
              rightMiddle = BorderSquareCentre(squares[5]);
  const POINT bottomRight = BorderSquareCentre(squares[7]);
  // The two halves meet at the height of square 5's centre: the upper rectangle ends one past that
  // row and the lower one starts on it.
  const Frame upperMask =
      CameraMaskOf(s.map, RECT{topLeft.x, topLeft.y, rightMiddle.x + 1, rightMiddle.y + 1});
  const Frame lowerMask =
      CameraMaskOf(s.map, RECT{topLeft.x, rightMiddle.y, bottomRight.x + 1, bottomRight.y + 1});
  // The ratio compares the halves as the camera sees them, where keystone makes them unequal:
  // 60000 lower pixels against 50000 upper ones give 1.2. Without the cast the integer division
  // would give 1.
  s.pattern.Build(kSeventeenColumns, kScreenWidth, kScreenHeight,
                  static_cast<double>(CountOn(lowerMask)) / CountOn(upperMask));
  s.rotation = ScreenRotation::FromCentres(GroupCentre(s.map, squares, kUpperBorderGroup),
                                           GroupCentre(s.map, squares, kLowerBorderGroup));
  s.screenMask = CameraMaskOf(s.map, RECT{0, 0, kScreenWidth, kScreenHeight});
  CVirtualCameraFrames camera(s.map, kScreenWidth, kScreenHeight);
  const Frame black = CapturePattern(camera, s.pattern, Picture::kBlack, 1);
  s.upper = CapturePattern(camera, s.pattern, Picture::kUpper, 2);
  s.lower = CapturePattern(camera, s.pattern, Picture::kLower, 3);
  // Has to be taken before the loop below prepares s.lower in place, because the phase 8 benchmark
  // does that preparation itself.
  s.rawLower = s.lower;
  s.black = black;
  s.lowerMask = lowerMask;
  s.whole = CapturePattern(camera, s.pattern, Picture::kWhole, 4);
  for (Frame* f : {&s.upper, &s.lower, &s.whole})
    PreparePatternImage(*f, s.screenMask, black, CalibrateDebug{});
  s.upperSpacing = PatternSpacing(upperMask, s.pattern.UpperCellCount());
  s.lowerSpacing = PatternSpacing(lowerMask, s.pattern.LowerCellCount());
  s.wholeSpacing = PatternSpacing(s.screenMask, s.pattern.Rows() * s.pattern.Columns());
  for (const POINT& m : s.pattern.Markers())
    s.truth.push_back(s.map.Map({static_cast<double>(m.x), static_cast<double>(m.y)}));
  // Room for both halves in one array. The detector writes from s.fill onwards and moves it on, so
  // the upper call starts at 0 and the lower call continues behind it. Keep this order: the phase
  // 8 benchmark takes the first UpperMarkerCount entries as the upper half.
  s.corners.resize(s.pattern.MarkerCount());
  auto detector = std::make_unique<CPatternCornerDetector>();
  detector->DetectPatternCorners(s.pattern.UpperMarkerCount(), &s.screenMask, s.upper, s.rotation,
                                 s.upperSpacing, s.corners, s.fill);
  detector->DetectPatternCorners(s.pattern.LowerMarkerCount(), &s.screenMask, s.lower, s.rotation,
                                 s.lowerSpacing, s.corners, s.fill);
  return s;
}

// The scene is built on the first call and shared read-only from then on. The benchmarks call this
// before their timing loops, so the construction is not measured.
const Scene& GetScene() {
  static const Scene scene = MakeScene();
  return scene;
}

struct Errors {
  double mean = 0, max = 0;
  int count = 0;
};

// Each found point against the nearest marker: no orientation to agree on.
Errors NearestErrors(const std::vector<Point2>& found, const std::vector<Point2>& truth) {
  Errors e;
  for (const Point2& p : found) {
    // Infinity lets the first marker win whatever its distance. Two found points may pick the same
    // marker, so a low mean alone does not show that each marker was found once.
    double best = std::numeric_limits<double>::infinity();
    for (const Point2& t : truth) best = std::min(best, std::hypot(p.x - t.x, p.y - t.y));
    e.mean += best;
    e.max = std::max(e.max, best);
    ++e.count;
  }
  // With nothing found the mean stays 0 and the division by zero is avoided; read the error
  // together with the count.
  if (e.count > 0) e.mean /= e.count;
  return e;
}

// Puts the count beside the expected number, because the errors cover only the corners that were
// counted and say nothing of absent ones.
void ReportErrors(benchmark::State& state, const Errors& e, int expected) {
  state.counters["corners"] = e.count;
  state.counters["expected"] = expected;
  state.counters["mean_err_px"] = e.mean;
  state.counters["max_err_px"] = e.max;
}

// Matched corners against their own marker's camera point.
Errors MatchedErrors(const std::vector<TPatternCorner>& corners, const std::vector<int32_t>& marker,
                     const std::vector<Point2>& truth) {
  Errors e;
  for (size_t i = 0; i < marker.size(); ++i) {
    // A negative entry is a corner without a marker. It is left out of the mean and of the count,
    // so it shows up as fewer corners than expected.
    if (marker[i] < 0) continue;
    const Point2& t = truth[marker[i]];
    // Fine positions are in sixteenths of a pixel, the truth in pixels: a fineX of 5128 is 320.5.
    const double d = std::hypot(corners[i].fineX / 16.0 - t.x, corners[i].fineY / 16.0 - t.y);
    e.mean += d;
    e.max = std::max(e.max, d);
    ++e.count;
  }
  if (e.count > 0) e.mean /= e.count;
  return e;
}

void BM_DetectUpperHalf(benchmark::State& state) {
  const Scene& s = GetScene();
  auto detector = std::make_unique<CPatternCornerDetector>();
  std::vector<TPatternCorner> corners(s.pattern.UpperMarkerCount());
  bool ok = false;
  for (auto _ : state) {
    // Starts at 0 again in each iteration, since corners has room for one upper half only and the
    // detector continues from the fill it is given.
    int fill = 0;
    ok = detector->DetectPatternCorners(s.pattern.UpperMarkerCount(), &s.screenMask, s.upper,
                                        s.rotation, s.upperSpacing, corners, fill);
    benchmark::DoNotOptimize(corners.data());
  }
  if (!ok) state.SkipWithError("detection failed");
  state.counters["corners"] = s.pattern.UpperMarkerCount();
}

void BM_MatchLayers(benchmark::State& state) {
  const Scene& s = GetScene();
  auto detector = std::make_unique<CPatternCornerDetector>();
  std::vector<int32_t> marker;
  bool ok = false;
  for (auto _ : state) {
    // Works on the corners already found in the scene, so the time is that of the match alone.
    ok = detector->AssignPatternLayers(s.corners, s.fill, s.pattern.Layers(), marker);
    benchmark::DoNotOptimize(marker.data());
  }
  if (!ok) state.SkipWithError("match failed");
  ReportErrors(state, MatchedErrors(s.corners, marker, s.truth), s.pattern.MarkerCount());
}

// With the debug picture, whose file cannot be written here: the cost of the
// picture without filling a folder with one file per iteration.
void BM_MatchLayersWithPicture(benchmark::State& state) {
  const Scene& s = GetScene();
  const std::wstring previous = GetCurrentDebugDirectory();
  // /dev/null is a device and not a directory, so no file can be created beneath it.
  SetCurrentDebugDirectory(L"/dev/null/lumeno-bench");
  auto detector = std::make_unique<CPatternCornerDetector>();
  std::vector<int32_t> marker;
  bool ok = false;
  for (auto _ : state) {
    ok = detector->MatchPatternLayers(s.corners, s.fill, s.pattern.Layers(), kCameraWidth,
                                      kCameraHeight, marker);
    benchmark::DoNotOptimize(marker.data());
  }
  // The debug directory outlives this function, so it is put back before the result is looked at;
  // otherwise later benchmarks would inherit it.
  SetCurrentDebugDirectory(previous.c_str());
  if (!ok) state.SkipWithError("match failed");
}

// Our detection and match on the frame of the whole pattern, as OpenCV gets it.
void BM_OursWholePattern(benchmark::State& state) {
  const Scene& s = GetScene();
  auto detector = std::make_unique<CPatternCornerDetector>();
  std::vector<TPatternCorner> corners(s.pattern.MarkerCount());
  std::vector<int32_t> marker;
  bool ok = false;
  for (auto _ : state) {
    int fill = 0;
    // The match runs only after a successful detection. When either step fails, marker may be out
    // of date, which is why the function returns below before any errors are computed from it.
    ok = detector->DetectPatternCorners(s.pattern.MarkerCount(), &s.screenMask, s.whole, s.rotation,
                                        s.wholeSpacing, corners, fill) &&
         detector->AssignPatternLayers(corners, fill, s.pattern.Layers(), marker);
    benchmark::DoNotOptimize(marker.data());
  }
  if (!ok) {
    state.SkipWithError("detection or match failed");
    return;
  }
  ReportErrors(state, MatchedErrors(corners, marker, s.truth), s.pattern.MarkerCount());
}

// What the calibrator does in the frame that ends phase 8: prepare the lower
// capture, find its corners after the upper half's, write the composite
// debug image (written at every debug level) and match the layers. It has
// to fit in one camera frame period (33 ms).
void BM_Phase8Evaluation(benchmark::State& state) {
  const Scene& s = GetScene();
  const std::wstring previous = GetCurrentDebugDirectory();
  const std::string folder = "/tmp/lumeno-bench-phase8";
  SetCurrentDebugDirectory(std::wstring(folder.begin(), folder.end()).c_str());
  auto detector = std::make_unique<CPatternCornerDetector>();
  const int upperCount = s.pattern.UpperMarkerCount();
  std::vector<TPatternCorner> corners(s.pattern.MarkerCount());
  std::vector<int32_t> marker;
  std::vector<POINT> squareCentres(14, POINT{320, 240});
  Frame capture;
  bool ok = false;
  for (auto _ : state) {
    // Puts the upper half's corners back and sets fill just behind them, so that the lower half's
    // detection appends as it would after a real upper capture.
    std::copy_n(s.corners.begin(), upperCount, corners.begin());
    int fill = upperCount;
    // The preparation changes the image in place, so each iteration needs a new copy of the raw
    // capture; preparing an already prepared one would measure something else.
    capture = s.rawLower;
    PreparePatternImage(capture, s.screenMask, s.black, CalibrateDebug{});
    // Computed inside the loop, although the scene holds the same value as lowerSpacing, because
    // this step belongs to the work being timed.
    const int spacing = PatternSpacing(s.lowerMask, s.pattern.LowerCellCount());
    ok = detector->DetectPatternCorners(s.pattern.LowerMarkerCount(), &s.screenMask, capture,
                                        s.rotation, spacing, corners, fill);
    SaveCornerMatchResult(s.upper, capture, s.black, POINT{320, 150}, POINT{320, 330}, corners,
                          fill, squareCentres);
    // Keeps a failed detection from being hidden by the match, which is then not run at all.
    ok = ok && detector->MatchPatternLayers(corners, fill, s.pattern.Layers(), kCameraWidth,
                                            kCameraHeight, marker);
    benchmark::DoNotOptimize(marker.data());
  }
  SetCurrentDebugDirectory(previous.c_str());
  // With an error code remove_all reports failure without throwing, so a folder that was never
  // made or cannot be removed does not end the run.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!ok) state.SkipWithError("phase 8 failed");
}

#ifdef LUMENO_HAVE_OPENCV_CALIB3D
void BM_OpenCvFindChessboardSB(benchmark::State& state, int flags) {
  const Scene& s = GetScene();
  // Wraps the scene's pixels without copying them. The constructor wants a non-const pointer,
  // hence the cast, and with no step given it takes the rows to follow each other without padding.
  // The scene must outlive this header, which the static in GetScene ensures.
  const cv::Mat image(kCameraHeight, kCameraWidth, CV_8UC1, const_cast<uint8_t*>(s.whole.Data()));
  // OpenCV counts inner corners, one fewer than the cells in each direction: 17 columns give 16.
  const cv::Size inner(s.pattern.Columns() - 1, s.pattern.Rows() - 1);
  std::vector<cv::Point2f> found;
  bool ok = false;
  for (auto _ : state) {
    ok = cv::findChessboardCornersSB(image, inner, found, flags);
    benchmark::DoNotOptimize(found.data());
  }
  if (!ok) {
    state.SkipWithError("board not found");
    return;
  }
  std::vector<Point2> points;
  for (const cv::Point2f& p : found) points.push_back({p.x, p.y});
  ReportErrors(state, NearestErrors(points, s.truth), s.pattern.MarkerCount());
}
#endif

// Registers by hand and not with the macro, so that the same names can be given to the comparison.
// The strings there have to match the registered ones exactly. No scene is built here; that waits
// for the first benchmark that runs.
bool RegisterAll() {
  benchmark::RegisterBenchmark("PatternCorners/DetectUpperHalf17", BM_DetectUpperHalf)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("PatternCorners/MatchLayers17", BM_MatchLayers)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("PatternCorners/MatchLayers17WithPicture", BM_MatchLayersWithPicture)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("PatternCorners/OursWhole17", BM_OursWholePattern)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("AutoCalibrate/Phase8Evaluation17", BM_Phase8Evaluation)
      ->Unit(benchmark::kMillisecond);
  // Starts with no references; they are added below only when OpenCV is built in, so the
  // comparison may be registered with our benchmark alone.
  lumeno::bench::Comparison comparison{
      "chessboard corners, whole 17-column pattern", "PatternCorners/OursWhole17", {}, 0};
#ifdef LUMENO_HAVE_OPENCV_CALIB3D
  const struct {
    const char* name;
    int flags;
  } variants[] = {
      {"OpenCV/findChessboardCornersSB/default", 0},
      {"OpenCV/findChessboardCornersSB/accuracy",
       cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_EXHAUSTIVE | cv::CALIB_CB_ACCURACY},
  };
  for (const auto& v : variants) {
    benchmark::RegisterBenchmark(v.name, BM_OpenCvFindChessboardSB, v.flags)
        ->Unit(benchmark::kMicrosecond);
    comparison.references.push_back(v.name);
  }
#endif
  lumeno::bench::RegisterComparison(comparison);
  return true;
}

// Initialising this constant is what runs the registration, before main starts. Nothing reads the
// value, hence the attribute.
[[maybe_unused]] const bool kRegistered = RegisterAll();

}  // namespace
