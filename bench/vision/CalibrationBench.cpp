// The calibration model: the per-spot mapping and the fit of the manual grids.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Vistrel.h"

namespace {

const SIZE kScreen{1920, 1080};
const SIZE kCamera16{10240, 7680};  // 640 x 480 in sixteenths

struct Grid {
  std::vector<POINT> screen;
  std::vector<POINT> camera;
};

// A side x side grid of crosses seen through a slightly keystoned camera,
// with a little detection jitter: what manual calibration collects.
Grid ManualGrid(int side) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int32_t> jitter(-6, 6);
  Grid grid;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const double u = (i + 0.5) / side, v = (j + 0.5) / side;
      grid.screen.push_back(
          {static_cast<int32_t>(u * kScreen.cx), static_cast<int32_t>(v * kScreen.cy)});
      const double w = 1.0 + 0.08 * u + 0.04 * v;
      const double cx = (600 + 8800 * u + 300 * v) / w, cy = (500 + 150 * u + 6600 * v) / w;
      grid.camera.push_back(
          {static_cast<int32_t>(cx) + jitter(rng), static_cast<int32_t>(cy) + jitter(rng)});
    }
  return grid;
}

// Spot positions spread over the whole camera image, a few off its edge.
std::vector<POINT> SpotPositions() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> x(-64, kCamera16.cx + 64), y(-64, kCamera16.cy + 64);
  std::vector<POINT> spots(1024);
  for (POINT& p : spots) p = POINT{x(rng), y(rng)};
  return spots;
}

void BM_GetScreenCoord(benchmark::State& state) {
  const Grid grid = ManualGrid(static_cast<int>(state.range(0)));
  CalibrateAlog model;
  if (model.CaclCalibrationParams(grid.screen, grid.camera, kScreen, kCamera16) != 1) {
    state.SkipWithError("fit refused");
    return;
  }
  std::vector<POINT> spots = SpotPositions();
  size_t i = 0;
  for (auto _ : state) {
    POINT s = model.GetScreenCoord(spots[i]);
    benchmark::DoNotOptimize(s);
    i = (i + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
}
// 5 x 5 crosses give degree 4, 6 x 6 degree 5.
BENCHMARK(BM_GetScreenCoord)->ArgName("grid")->Arg(5)->Arg(6);

void BM_CaclCalibrationParams(benchmark::State& state) {
  const Grid grid = ManualGrid(static_cast<int>(state.range(0)));
  CalibrateAlog model;
  for (auto _ : state) {
    int fitted = model.CaclCalibrationParams(grid.screen, grid.camera, kScreen, kCamera16);
    benchmark::DoNotOptimize(fitted);
  }
}
BENCHMARK(BM_CaclCalibrationParams)->ArgName("grid")->Arg(5)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace
