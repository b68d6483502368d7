// Writing mask rows with AVX2 stores, for the AVX2 translation units only.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

namespace keltor::avx2 {

// Sets row[0 .. width - 1] to 0 in whole 32-byte stores: up to 31 bytes past
// the row are cleared too.
inline void ClearRow(uint8_t* row, int width) {
  for (int x = 0; x < width; x += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_setzero_si256());
}

// Sets row[first .. last] to 255 and the 32 bytes after it to 0, in a row that
// is already 0 beyond the runs painted so far; runs come in column order, each
// starting after the zeros of the one before or overwriting them. Stores are
// whole 32 bytes from `first` on.
inline void PaintRun(uint8_t* row, int first, int last) {
  const __m256i ones = _mm256_set1_epi8(static_cast<char>(0xff));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + first), ones);
  // Whole stores for the rest, the last one ending on the run's last byte.
  for (int at = first + 32; at <= last; at += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + std::min(at, last - 31)), ones);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + last + 1), _mm256_setzero_si256());
}

}  // namespace keltor::avx2
