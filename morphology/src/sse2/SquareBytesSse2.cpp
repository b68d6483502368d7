// The byte kernels of the 3 x 3 operations with SSE2.
#include <emmintrin.h>

#include "SquareBytes.h"
#include "SquareBytesSimd.h"

namespace keltor {
namespace {

// Gives the square_simd::Kernels template its 16-byte operations, from loads and unsigned byte
// minimum and maximum to neighbour shifts and zero tests, and builds the SSE2 kernel table from
// them.
struct Sse2 {
  static constexpr int kBytes = 16;
  static __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static __m128i max(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
  static __m128i min(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
  static __m128i maskOfNonzero(__m128i v) {
    const __m128i zero = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    return _mm_xor_si128(zero, _mm_set1_epi8(static_cast<char>(0xff)));
  }
  static uint64_t nonzeroBits(__m128i v) {
    // The compare marks zero bytes; complementing also sets the bits above the 16 lanes, which the
    // mask drops.
    return ~static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) &
           0xffffu;
  }
  static __m128i left(__m128i previous, __m128i current) {
    // Byte i becomes current[i - 1], and byte 0, which the shift leaves empty, takes previous[15].
    return _mm_or_si128(_mm_slli_si128(current, 1), _mm_srli_si128(previous, 15));
  }
  static __m128i right(__m128i current, __m128i next) {
    return _mm_or_si128(_mm_srli_si128(current, 1), _mm_slli_si128(next, 15));
  }
  static bool isZero(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xffff;
  }
};

}  // namespace

const SquareKernels kSquareKernelsSse2 = square_simd::Kernels<Sse2>();

}  // namespace keltor
