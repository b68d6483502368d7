// The byte kernels of the 3 x 3 operations with AVX2.
#include <immintrin.h>

#include "SquareBytes.h"
#include "SquareBytesSimd.h"

namespace keltor {
namespace {

// Gives the square_simd::Kernels template its 32-byte operations, from loads and unsigned byte
// minimum and maximum to neighbour shifts and zero tests, and builds the AVX2 kernel table from
// them.
struct Avx2 {
  static constexpr int kBytes = 32;
  static __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static __m256i max(__m256i a, __m256i b) { return _mm256_max_epu8(a, b); }
  static __m256i min(__m256i a, __m256i b) { return _mm256_min_epu8(a, b); }
  static __m256i maskOfNonzero(__m256i v) {
    const __m256i zero = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
    return _mm256_xor_si256(zero, _mm256_set1_epi8(static_cast<char>(0xff)));
  }
  // alignr shifts within each 128-bit lane: the lane pairs are lined up first.
  static __m256i left(__m256i previous, __m256i current) {
    // The permute yields previous's high lane and current's low lane, so byte 0 becomes
    // previous[31] and byte 16 becomes current[15].
    return _mm256_alignr_epi8(current, _mm256_permute2x128_si256(previous, current, 0x21), 15);
  }
  static __m256i right(__m256i current, __m256i next) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(current, next, 0x21), current, 1);
  }
  static bool isZero(__m256i v) { return _mm256_testz_si256(v, v); }
  static uint64_t nonzeroBits(__m256i v) {
    // Complemented as 32 bits before widening: the upper half of the result stays 0.
    return ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  }
};

}  // namespace

const SquareKernels kSquareKernelsAvx2 = square_simd::Kernels<Avx2>();

}  // namespace keltor
