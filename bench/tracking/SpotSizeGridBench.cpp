// The spot-size lookup the tracker makes for every blob.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "SpotSizeGrid.h"

namespace {

void BM_SpotSizeAt(benchmark::State& state) {
  lumeno::tracking::CSpotSizeGrid grid;
  lumeno::tracking::SpotSizePoints points;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      points[r * 3 + c] = {100 + 400 * c, 100 + 300 * r, 10 * (r * 3 + c + 1)};
  // Nothing is written: the grid has no file path.
  grid.SetPoints(points, SIZE{1024, 768});
  uint32_t seed = 12345;
  for (auto _ : state) {
    seed = seed * 1664525u + 1013904223u;
    const int32_t x = static_cast<int32_t>(seed >> 22);         // 0 .. 1023
    const int32_t y = static_cast<int32_t>((seed >> 8) % 768);  // 0 .. 767
    benchmark::DoNotOptimize(grid.SpotSizeAt(x, y));
  }
}
BENCHMARK(BM_SpotSizeAt);

}  // namespace
