// The preview row loops with SSE2: the table entries of a pair's two lumas
// fill one register, its chroma entries are added to both halves, and two
// pairs are shifted and saturated to bytes together.
#include <emmintrin.h>

#include <cstring>

#include "PreviewKernels.h"

namespace lumeno::capture {

namespace {

inline __m128i LoadLanes(const PreviewLanes& lanes) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes.data()));
}

// The eight 16-bit sums (B, G, R, 255 << 6 per pixel) of the pair at yuy2.
inline __m128i PairSums(const unsigned short* yuy2) {
  const unsigned short first = yuy2[0];
  const unsigned short second = yuy2[1];
  const __m128i luma = _mm_unpacklo_epi64(LoadLanes(kPreviewTables.y[first & 0xFF]),
                                          LoadLanes(kPreviewTables.y[second & 0xFF]));
  __m128i chroma = _mm_add_epi16(LoadLanes(kPreviewTables.u[first >> 8]),
                                 LoadLanes(kPreviewTables.v[second >> 8]));
  chroma = _mm_unpacklo_epi64(chroma, chroma);
  return _mm_srai_epi16(_mm_add_epi16(luma, chroma), 6);
}

// Four pixels as B, G, R, 255.
inline __m128i FourPixels(const unsigned short* yuy2) {
  return _mm_packus_epi16(PairSums(yuy2), PairSums(yuy2 + 2));
}

void RowToBgrx32Sse2(const unsigned short* yuy2, int width, uint8_t* bgrx) {
  int x = 0;
  for (; x + 4 <= width; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgrx + 4 * x), FourPixels(yuy2 + x));
  for (; x < width; x += 2) {
    const __m128i pixels = _mm_packus_epi16(PairSums(yuy2 + x), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bgrx + 4 * x), pixels);
  }
}

// Each pixel is stored as four bytes whose fourth the next pixel overwrites;
// the row's last pixels go three bytes at a time, so nothing lands past the
// row.
void RowToBgr24Sse2(const unsigned short* yuy2, int width, uint8_t* bgr) {
  int x = 0;
  for (; x + 4 < width; x += 4) {
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), FourPixels(yuy2 + x));
    uint8_t* out = bgr + 3 * x;
    std::memcpy(out, &words[0], 4);
    std::memcpy(out + 3, &words[1], 4);
    std::memcpy(out + 6, &words[2], 4);
    std::memcpy(out + 9, &words[3], 4);
  }
  for (; x < width; x += 2) {
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words),
                    _mm_packus_epi16(PairSums(yuy2 + x), _mm_setzero_si128()));
    std::memcpy(bgr + 3 * x, &words[0], 3);
    std::memcpy(bgr + 3 * x + 3, &words[1], 3);
  }
}

const PreviewKernelTable kSse2Table = {"sse2", RowToBgr24Sse2, RowToBgrx32Sse2};

}  // namespace

const PreviewKernelTable& Sse2PreviewKernelTable() { return kSse2Table; }

}  // namespace lumeno::capture
