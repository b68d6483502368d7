// SSE2 twins of the scalar mask kernels in MaskKernels.cpp; same results bit
// for bit. Built only for x86 targets, with -msse2.
#include <emmintrin.h>

#include "MaskKernels.h"

namespace lumeno::tracking {
namespace {

__m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void StoreU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
__m128i Load8Bytes(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }

void AndMask16Sse2(unsigned short* frame, const unsigned short* mask, int length) {
  int i = 0;
  for (; i + 16 <= length; i += 16) {
    StoreU(frame + i, _mm_and_si128(LoadU(frame + i), LoadU(mask + i)));
    StoreU(frame + i + 8, _mm_and_si128(LoadU(frame + i + 8), LoadU(mask + i + 8)));
  }
  if (i + 8 <= length) {
    StoreU(frame + i, _mm_and_si128(LoadU(frame + i), LoadU(mask + i)));
    i += 8;
  }
  for (; i < length; ++i) frame[i] = frame[i] & mask[i];
}

// Eight dynamic elements from the eight counter bytes in the low half of
// counter8: counter 0 sets all bits, 255 clears them, others keep them.
__m128i UpdateEight(__m128i dynamic, __m128i counter8) {
  const __m128i open8 = _mm_cmpeq_epi8(counter8, _mm_setzero_si128());
  const __m128i full8 = _mm_cmpeq_epi8(counter8, _mm_set1_epi8(-1));
  const __m128i open = _mm_unpacklo_epi8(open8, open8);
  const __m128i change = _mm_unpacklo_epi8(_mm_or_si128(open8, full8), _mm_or_si128(open8, full8));
  return _mm_or_si128(_mm_andnot_si128(change, dynamic), open);
}

void UpdateDynamicMaskSse2(const unsigned char* counter, unsigned short* dynamic, int length) {
  int i = 0;
  for (; i + 16 <= length; i += 16) {
    const __m128i counter16 = LoadU(counter + i);
    StoreU(dynamic + i, UpdateEight(LoadU(dynamic + i), counter16));
    StoreU(dynamic + i + 8, UpdateEight(LoadU(dynamic + i + 8), _mm_srli_si128(counter16, 8)));
  }
  if (i + 8 <= length) {
    StoreU(dynamic + i, UpdateEight(LoadU(dynamic + i), Load8Bytes(counter + i)));
    i += 8;
  }
  for (; i < length; ++i) {
    if (counter[i] == 0) {
      dynamic[i] = 0xFFFF;
    } else if (counter[i] == 255) {
      dynamic[i] = 0;
    }
  }
}

const MaskKernelTable kSse2Table = {"sse2", AndMask16Sse2, UpdateDynamicMaskSse2};

}  // namespace

const MaskKernelTable& Sse2MaskKernelTable() { return kSse2Table; }

}  // namespace lumeno::tracking
