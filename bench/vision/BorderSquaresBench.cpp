// The screen geometry's heavy steps on 640 x 480 inputs: the border-square
// threshold search when many faint reflections force it to re-label the
// image pass after pass, and the initial screen mask (stretch, Otsu, largest
// region, ten dilations).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

#include "ScreenGeometry.h"

namespace {

// The drawing and noise helpers below index raw pixels with these two constants, so they only fit
// frames created at exactly this size.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Each pixel gains the sum of four draws from 0 to 15, so between 0 and 60, with 30 the most
// likely value. The generator runs on from call to call, so two frames filled from one generator
// differ, while the fixed seed repeats the same scene in every run.
void AddNoise(CImageFrameT<unsigned short>& f, std::mt19937& rng) {
  for (int i = 0; i < kWidth * kHeight; ++i) {
    int noise = 0;
    for (int k = 0; k < 4; ++k) noise += static_cast<int>(rng() % 16);
    f.Data()[i] = static_cast<unsigned short>(f.Data()[i] + noise);
  }
}

// Overwrites pixels instead of adding to them, and clamps the box to the frame so that a disc over
// the edge is cut off.
void DrawDisc(CImageFrameT<unsigned short>& f, int cx, int cy, int r, int value) {
  for (int y = std::max(0, cy - r); y <= std::min(kHeight - 1, cy + r); ++y)
    for (int x = std::max(0, cx - r); x <= std::min(kWidth - 1, cx + r); ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
        f.Data()[y * kWidth + x] = static_cast<unsigned short>(value);
}

// Eight squares and 60 reflections whose brightness climbs from a third to
// nine tenths of theirs: the search raises the threshold past each of them.
CImageFrameT<unsigned short> ManyPassDifference() {
  CImageFrameT<unsigned short> f;
  f.Create(kWidth, kHeight, 2);
  const int squares[8][2] = {{80, 60},   {230, 55},  {400, 58}, {560, 62},
                             {565, 160}, {568, 250}, {75, 245}, {78, 150}};
  for (const auto& p : squares) DrawDisc(f, p[0], p[1], 8, 1000);
  // Fifteen columns from x = 40 to 600 and four rows from y = 300 to 420, clear of the squares,
  // which end at y = 258. Brightness runs from 330 for k = 0 to 920 for k = 59.
  for (int k = 0; k < 60; ++k)
    DrawDisc(f, 40 + (k % 15) * 40, 300 + (k / 15) * 40, 3, 330 + k * 10);
  std::mt19937 rng(17);
  // The noise has to come after the discs, which would otherwise erase it.
  AddNoise(f, rng);
  return f;
}

void BM_DetectBorderSquaresSearch(benchmark::State& state) {
  const CImageFrameT<unsigned short> difference = ManyPassDifference();
  auto geometry = std::make_unique<CScreenGeometry>();
  if (!geometry->DetectBorderSquares(0, difference)) {
    state.SkipWithError("the scene does not give eight squares");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(geometry->DetectBorderSquares(0, difference));
    benchmark::ClobberMemory();
  }
  state.counters["passes"] = geometry->LastSearchPasses();
  // Rate and invert together give time per unit: 100 iterations with 9 passes count as 1000 units,
  // so 2 seconds come out as 2 ms.
  state.counters["per_pass"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * (geometry->LastSearchPasses() + 1),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DetectBorderSquaresSearch)->Unit(benchmark::kMillisecond);

void BM_BuildInitialScreenMask(benchmark::State& state) {
  CImageFrameT<unsigned short> white, black;
  white.Create(kWidth, kHeight, 2);
  black.Create(kWidth, kHeight, 2);
  std::mt19937 rng(5);
  std::fill(white.Data(), white.Data() + kWidth * kHeight, 1400);
  std::fill(black.Data(), black.Data() + kWidth * kHeight, 1400);
  AddNoise(white, rng);
  AddNoise(black, rng);
  // Integer division slants both sides: row 60 is lit from x = 87 to 573, row 419 from 132 to 538.
  for (int y = 60; y < 420; ++y)
    for (int x = 80 + y / 8; x < 580 - y / 10; ++x) white.Data()[y * kWidth + x] += 1800;
  auto geometry = std::make_unique<CScreenGeometry>();
  if (!geometry->BuildInitialScreenMask(white, black)) {
    state.SkipWithError("the scene has no screen");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(geometry->BuildInitialScreenMask(white, black));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_BuildInitialScreenMask)->Unit(benchmark::kMillisecond);

}  // namespace
