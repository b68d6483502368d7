// The chessboard-corner response of one 640 x 480 frame, plain and SSE2, for
// both ring radii.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ChessResponse.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

void BM_ChessResponse(benchmark::State& state, const ChessResponseTable* table, int radius) {
  // The SSE2 accessor's pointer is passed on as it comes, so a null table has to become a skipped
  // row before compute is called through it.
  if (table == nullptr) {
    state.SkipWithError("not available on this CPU");
    return;
  }
  std::mt19937 rng(7);
  std::vector<unsigned char> image(kWidth * kHeight);
  // Keeps the low byte of each draw. The fixed seed gives both implementations and both radii the
  // same image, so their times can be compared.
  for (auto& p : image) p = static_cast<unsigned char>(rng());
  std::vector<unsigned char> response(kWidth * kHeight);
  for (auto _ : state) {
    table->compute(image.data(), kWidth, response.data(), kWidth, kWidth, kHeight, radius);
    benchmark::DoNotOptimize(response.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK_CAPTURE(BM_ChessResponse, scalar_r3, &ScalarChessResponse(), 3);
BENCHMARK_CAPTURE(BM_ChessResponse, sse2_r3, Sse2ChessResponse(), 3);
BENCHMARK_CAPTURE(BM_ChessResponse, scalar_r5, &ScalarChessResponse(), 5);
BENCHMARK_CAPTURE(BM_ChessResponse, sse2_r5, Sse2ChessResponse(), 5);

}  // namespace
