// SSE2 twins of the scalar kernels in PixelKernels.cpp; same results bit for
// bit. Built only for x86 targets, with -msse2.
#include <emmintrin.h>

#include <cstring>

#include "PixelKernels.h"

namespace {

__m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void StoreU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
__m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
void Store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

// 0xFF in each byte lane where value >= threshold (unsigned).
__m128i AtLeast(__m128i value, __m128i threshold) {
  // SSE2 compares bytes only as signed, so the unsigned test is made by checking that the larger
  // of the two is value itself.
  return _mm_cmpeq_epi8(_mm_max_epu8(value, threshold), value);
}

// The luma bytes of 16 YUY2 pixels, in pixel order.
__m128i Luma16(const unsigned short* source) {
  // The luma is the low byte of each 16-bit pixel. The high byte must be cleared before packing,
  // because the pack saturates instead of truncating.
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i a = _mm_and_si128(LoadU(source), lowBytes);
  const __m128i b = _mm_and_si128(LoadU(source + 8), lowBytes);
  return _mm_packus_epi16(a, b);
}

// The luma bytes of 8 YUY2 pixels in the low half.
__m128i Luma8(const unsigned short* source) {
  const __m128i a = _mm_and_si128(LoadU(source), _mm_set1_epi16(0x00FF));
  // The upper half repeats the lower one; callers store only the low 8 bytes.
  return _mm_packus_epi16(a, a);
}

// The tail handles a single block of 4 pixels, so length must be a multiple of 4: 12 runs as 8 +
// 4.
void AndFrame16Sse2(unsigned short* destination, const unsigned short* source, int length) {
  int i = 0;
  for (; i + 8 <= length; i += 8)
    StoreU(destination + i, _mm_and_si128(LoadU(destination + i), LoadU(source + i)));
  if (i < length) Store8(destination + i, _mm_and_si128(Load8(destination + i), Load8(source + i)));
}

// Pixel i sets bit i % 32 of word i / 32 when its luma reaches the threshold. Pixels beyond the
// last full 32 are not processed.
void ThresholdLuma16ToBitsSse2(const unsigned short* source, uint32_t* destination,
                               unsigned char threshold, int length) {
  const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
  for (int word = 0; word < length / 32; ++word, source += 32) {
    const uint32_t low = static_cast<uint32_t>(_mm_movemask_epi8(AtLeast(Luma16(source), t)));
    const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(AtLeast(Luma16(source + 16), t)));
    destination[word] = low | (high << 16);
  }
}

// Moves each counter one step up where bright is 0xFF and one step down where it is 0. Saturation
// holds it within 0 to 255, so a long bright or dark run cannot wrap it.
__m128i StepCounter(__m128i counter, __m128i bright) {
  const __m128i one = _mm_set1_epi8(1);
  const __m128i up = _mm_and_si128(bright, one);
  const __m128i down = _mm_andnot_si128(bright, one);
  return _mm_subs_epu8(_mm_adds_epu8(counter, up), down);
}

void UpdateBrightCounterSse2(const unsigned short* source, unsigned char* counter,
                             unsigned char threshold, int length) {
  const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
  int i = 0;
  for (; i + 16 <= length; i += 16)
    StoreU(counter + i, StepCounter(LoadU(counter + i), AtLeast(Luma16(source + i), t)));
  // One block of 8 pixels finishes the row, so length must be a multiple of 8.
  if (i < length)
    Store8(counter + i, StepCounter(Load8(counter + i), AtLeast(Luma8(source + i), t)));
}

void ThresholdBytesToBitsSse2(const unsigned char* source, uint32_t* destination,
                              unsigned char threshold, int length) {
  const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
  for (int word = 0; word < length / 32; ++word, source += 32) {
    // These loads are the aligned kind, unlike the others here: source must lie on a 16-byte
    // boundary or the load faults.
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(source));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(source + 16));
    const uint32_t low = static_cast<uint32_t>(_mm_movemask_epi8(AtLeast(a, t)));
    const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(AtLeast(b, t)));
    destination[word] = low | (high << 16);
  }
}

// 0xFF in byte lane j where bit j % 8 of byte j / 8 of bits16 is set.
__m128i ExpandBits16(uint32_t bits16) {
  __m128i v = _mm_cvtsi32_si128(static_cast<int>(bits16));
  v = _mm_unpacklo_epi8(v, v);   // b0 b0 b1 b1
  v = _mm_unpacklo_epi16(v, v);  // b0 x4, b1 x4
  v = _mm_unpacklo_epi32(v, v);  // b0 x8, b1 x8
  // The arguments run from lane 15 down to lane 0, so lane 0 tests bit 0 and lane 7 tests bit 7,
  // written -128 because 0x80 does not fit a signed char. For bits16 = 0x0105, lanes 0, 2 and 8
  // become 0xFF.
  const __m128i bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  return _mm_cmpeq_epi8(_mm_and_si128(v, bit), bit);
}

void ExpandBitsToBytesSse2(const unsigned char* sourceBits, unsigned char* destination,
                           int length) {
  int i = 0;
  for (; i + 16 <= length; i += 16) {
    uint16_t bits16;
    // The copy avoids an unaligned 16-bit access; on little-endian x86 the first source byte lands
    // in the low half and so covers the first 8 pixels.
    std::memcpy(&bits16, sourceBits + i / 8, sizeof bits16);
    StoreU(destination + i, ExpandBits16(bits16));
  }
  // The last 8 pixels take one source byte, so nothing is read beyond it.
  if (i < length) Store8(destination + i, ExpandBits16(sourceBits[i / 8]));
}

// The entries are matched by position, so their order must follow the members of PixelKernelTable.
const PixelKernelTable kSse2Table = {
    "sse2",
    AndFrame16Sse2,
    ThresholdLuma16ToBitsSse2,
    UpdateBrightCounterSse2,
    ThresholdBytesToBitsSse2,
    ExpandBitsToBytesSse2,
};

}  // namespace

const PixelKernelTable& Sse2PixelKernelTable() { return kSse2Table; }
