/*
 * Computes the chessboard-corner response pixel by pixel and picks, once per process, between this
 * plain code and the SSE2 version. A request goes through the chosen table; the plain path clears
 * each output row, then fills the pixels whose ring fits inside the image. The row function also
 * serves the SSE2 version, so a change to the arithmetic here has to be matched there.
 */
#include "ChessResponse.h"

#include <cstdlib>
#include <cstring>

#if defined(VISTREL_HAVE_SSE2)
// Defined in sse2/ChessResponseSse2.cpp, which is built only on x86.
const ChessResponseTable& Sse2ChessResponseTable();
#endif

namespace {

// Entries are {dy, dx}. A quarter turn takes (dy, dx) to (-dx, dy): I0 = (-3, 1), I4 = (-1, -3),
// I8 = (3, -1).
constexpr ChessRingSample kRing3[16] = {{-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}, {0, -3},
                                        {1, -3}, {2, -2}, {3, -1},  {3, 0},   {3, 1},   {2, 2},
                                        {1, 3},  {0, 3},  {-1, 3},  {-2, 2}};
constexpr ChessRingSample kRing5[16] = {{-5, 2}, {-5, 0}, {-5, -2}, {-4, -4}, {-2, -5}, {0, -5},
                                        {2, -5}, {4, -4}, {5, -2},  {5, 0},   {5, 2},   {4, 4},
                                        {2, 5},  {0, 5},  {-2, 5},  {-4, 4}};

int ClampedSub(int a, int b) { return a > b ? a - b : 0; }

// At an ideal corner of 200 and 0 opposite samples agree: each of the four steps adds 400 to sr
// and 0 to dr, so with m = 0 the result is 1600 >> 3 = 200. A straight edge puts its differences
// into dr, which cancels sr.
int PixelResponse(const unsigned char* centre, const int* ring, int stride) {
  int sample[16];
  int ringSum = 0;
  for (int n = 0; n < 16; ++n) {
    sample[n] = centre[ring[n]];
    ringSum += sample[n];
  }
  int sr = 0;
  int dr = 0;
  for (int n = 0; n < 4; ++n) {
    sr += std::abs(sample[n] - sample[n + 4] + sample[n + 8] - sample[n + 12]);
    dr += std::abs(sample[n] - sample[n + 8]) + std::abs(sample[n + 4] - sample[n + 12]);
  }
  // The ring has 16 samples and the neighbourhood 8, so halving the ring sum makes the two
  // comparable.
  const int neighbours = centre[-stride - 1] + centre[-stride] + centre[-stride + 1] + centre[-1] +
                         centre[1] + centre[stride - 1] + centre[stride] + centre[stride + 1];
  const int m = std::abs((ringSum >> 1) - neighbours);
  const int r = ClampedSub(ClampedSub(sr, dr), m) >> 3;
  return r < 255 ? r : 255;
}

void ComputeScalar(const unsigned char* image, int imageStride, unsigned char* response,
                   int responseStride, int width, int height, int radius) {
  // ChessRing answers any other radius with the radius 5 ring, so radius 4 would read beyond
  // margins only 4 wide.
  if (radius != 3 && radius != 5) return;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = response + static_cast<long>(y) * responseStride;
    std::memset(row, 0, static_cast<size_t>(width));
    if (y < radius || y >= height - radius || width <= 2 * radius) continue;
    ChessResponseRowScalar(image, imageStride, row, y, radius, width - radius, radius);
  }
}

const ChessResponseTable kScalarTable = {"scalar", ComputeScalar};

}  // namespace

int ChessRingRadius(int spacing) { return spacing < 16 ? 3 : 5; }

const ChessRingSample* ChessRing(int radius) { return radius == 3 ? kRing3 : kRing5; }

void ChessResponseRowScalar(const unsigned char* image, int imageStride, unsigned char* responseRow,
                            int y, int x0, int x1, int radius) {
  const ChessRingSample* ring = ChessRing(radius);
  int offsets[16];
  for (int n = 0; n < 16; ++n) offsets[n] = ring[n].dy * imageStride + ring[n].dx;
  const unsigned char* centreRow = image + static_cast<long>(y) * imageStride;
  for (int x = x0; x < x1; ++x)
    responseRow[x] = static_cast<unsigned char>(PixelResponse(centreRow + x, offsets, imageStride));
}

const ChessResponseTable& ScalarChessResponse() { return kScalarTable; }

const ChessResponseTable* Sse2ChessResponse() {
#if defined(VISTREL_HAVE_SSE2)
  if (__builtin_cpu_supports("sse2")) return &Sse2ChessResponseTable();
#endif
  return nullptr;
}

const ChessResponseTable& SelectChessResponse(const char* scalarKernelsSetting) {
  if (scalarKernelsSetting != nullptr && std::strcmp(scalarKernelsSetting, "1") == 0)
    return kScalarTable;
  if (const ChessResponseTable* sse2 = Sse2ChessResponse()) return *sse2;
  return kScalarTable;
}

const ChessResponseTable& ActiveChessResponse() {
  // A local static is initialised once, even when several threads call at the same time, so later
  // changes to the environment have no effect.
  static const ChessResponseTable& active =
      SelectChessResponse(std::getenv("LUMENO_SCALAR_KERNELS"));
  return active;
}

namespace {
// Runs the selection during static initialisation rather than at the first image; nothing reads
// the constant itself.
[[maybe_unused]] const bool kChessResponseSelected = (ActiveChessResponse(), true);
}  // namespace

void ComputeChessResponse(const unsigned char* image, int imageStride, unsigned char* response,
                          int responseStride, int width, int height, int radius) {
  ActiveChessResponse().compute(image, imageStride, response, responseStride, width, height,
                                radius);
}
