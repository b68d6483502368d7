// SSE2 twin of the plain chessboard-corner response: 8 pixels at a time in
// 16-bit lanes (every partial sum stays below 4096), the row tail by the plain
// code, so the result is identical. Built only for x86 targets, with -msse2.
#include <emmintrin.h>

#include <cstring>

#include "ChessResponse.h"

namespace {

// 8 bytes widened to 16-bit lanes.
__m128i Load8Wide(const unsigned char* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// SSE2 has no 16-bit absolute value, so the larger of v and -v is taken.
__m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Each lane yields max(0, sr - dr - m) / 8 for one pixel. sr grows when opposite samples agree but
// differ from those a quarter turn away, as at a chessboard corner; dr grows when opposite samples
// differ, as at an edge.
__m128i Response8(const unsigned char* centre, const int* ring, int stride) {
  __m128i sample[16];
  __m128i ringSum = _mm_setzero_si128();
  for (int n = 0; n < 16; ++n) {
    sample[n] = Load8Wide(centre + ring[n]);
    ringSum = _mm_add_epi16(ringSum, sample[n]);
  }
  __m128i sr = _mm_setzero_si128();
  __m128i dr = _mm_setzero_si128();
  for (int n = 0; n < 4; ++n) {
    const __m128i opposite = _mm_add_epi16(sample[n], sample[n + 8]);
    const __m128i across = _mm_add_epi16(sample[n + 4], sample[n + 12]);
    sr = _mm_add_epi16(sr, Abs16(_mm_sub_epi16(opposite, across)));
    dr = _mm_add_epi16(dr, Abs16(_mm_sub_epi16(sample[n], sample[n + 8])));
    dr = _mm_add_epi16(dr, Abs16(_mm_sub_epi16(sample[n + 4], sample[n + 12])));
  }
  const int neighbourOffsets[8] = {-stride - 1, -stride,    -stride + 1, -1,
                                   1,           stride - 1, stride,      stride + 1};
  __m128i neighbours = _mm_setzero_si128();
  for (int offset : neighbourOffsets)
    neighbours = _mm_add_epi16(neighbours, Load8Wide(centre + offset));
  // The 16 ring samples are halved to weigh the same as the 8 neighbours, so m is 0 over a flat
  // area.
  const __m128i m = Abs16(_mm_sub_epi16(_mm_srli_epi16(ringSum, 1), neighbours));
  // Unsigned saturation stops each subtraction at 0: sr 800, dr 200, m 100 gives 500 >> 3 = 62,
  // while sr 100, dr 200 gives 0. sr is at most 4 * 510 = 2040, so the result fits a byte.
  const __m128i r = _mm_srli_epi16(_mm_subs_epu16(_mm_subs_epu16(sr, dr), m), 3);
  return _mm_packus_epi16(r, r);
}

void ComputeSse2(const unsigned char* image, int imageStride, unsigned char* response,
                 int responseStride, int width, int height, int radius) {
  // Any other radius returns with the response image left untouched.
  if (radius != 3 && radius != 5) return;
  const ChessRingSample* ringTable = ChessRing(radius);
  int ring[16];
  for (int n = 0; n < 16; ++n) ring[n] = ringTable[n].dy * imageStride + ringTable[n].dx;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = response + static_cast<long>(y) * responseStride;
    // Clearing the whole row first leaves 0 in the border columns and in rows too near the top or
    // bottom to hold a ring.
    std::memset(row, 0, static_cast<size_t>(width));
    if (y < radius || y >= height - radius || width <= 2 * radius) continue;
    const unsigned char* centreRow = image + static_cast<long>(y) * imageStride;
    const int end = width - radius;
    int x = radius;
    // With width 32 and radius 3, end is 29: blocks start at 3, 11 and 19, and the scalar code
    // finishes columns 27 and 28.
    for (; x + 8 <= end; x += 8)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x),
                       Response8(centreRow + x, ring, imageStride));
    if (x < end) ChessResponseRowScalar(image, imageStride, row, y, x, end, radius);
  }
}

const ChessResponseTable kSse2Table = {"sse2", ComputeSse2};

}  // namespace

const ChessResponseTable& Sse2ChessResponseTable() { return kSse2Table; }
