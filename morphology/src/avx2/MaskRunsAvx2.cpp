// The mask conversions with AVX2 (and BMI1 for the bit scans). The scanner
// passes uniform stretches 64 bytes at a time; where the value changes it
// writes the first two edges of the chunk without a loop, because most chunks
// that change hold one or two edges and a loop's unpredictable exit would cost
// more than the extra stores.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "MaskRuns.h"
#include "RowPaintAvx2.h"

namespace keltor {
namespace {

// Bit i set when byte i of the 32 (or 64) bytes is zero.
inline uint64_t BackgroundBits(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

inline uint64_t BackgroundBits(__m256i low, __m256i high) {
  return BackgroundBits(low) | BackgroundBits(high) << 32;
}

inline uint64_t BackgroundBits16(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

// Background bits of row[0 .. width - 1] for a row narrower than 64 bytes,
// from loads that stay inside the row.
uint64_t NarrowRowBackgroundBits(const uint8_t* row, int width) {
  if (width >= 32) {
    const uint64_t low = BackgroundBits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)));
    // The last 32 bytes, of which the top width - 32 are new.
    const uint64_t high =
        BackgroundBits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + width - 32)));
    return low | (high >> (64 - width)) << 32;
  }
  if (width >= 16) {
    const uint64_t low = BackgroundBits16(row);
    const uint64_t high = BackgroundBits16(row + width - 16);
    return low | (high >> (32 - width)) << 16;
  }
  uint64_t bits = 0;
  for (int i = 0; i < width; ++i) bits |= static_cast<uint64_t>(row[i] == 0) << i;
  return bits;
}

// True when the 64 bytes hold no edge: all zero after background
// (previousBackground 1), all nonzero after foreground.
inline bool Uniform64(__m256i low, __m256i high, uint64_t previousBackground) {
  if (previousBackground) {
    const __m256i any = _mm256_or_si256(low, high);
    return _mm256_testz_si256(any, any);
  }
  const __m256i least = _mm256_min_epu8(low, high);
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) == 0;
}

// The columns where the foreground starts and stops, straight into their run
// slots: edges alternate (start, stop, start, ...), so edge k is the first
// column of run k / 2 when k is even and one past its last column when k is
// odd. Stops are stored as that column and made last columns when the row is
// done, which keeps the parity of k out of the chunk loop.
class EdgeSlots {
 public:
  explicit EdgeSlots(Run* out) : runs_(out), slot_(reinterpret_cast<int16_t*>(out)) {}

  // The edges of a whole 64-column chunk at column base. Writes two slots
  // whatever the count: at most base edges come before the chunk, so both
  // slots lie below base + 2, inside the row capacity of any row that holds
  // the chunk.
  void addChunk(uint64_t edges, int base) {
    const int count = __builtin_popcountll(edges);
    // tzcnt of an exhausted mask gives 64: a value in a slot that is either
    // overwritten later or beyond the result.
    slot_[0] = static_cast<int16_t>(base + static_cast<int>(_tzcnt_u64(edges)));
    edges = _blsr_u64(edges);
    slot_[1] = static_cast<int16_t>(base + static_cast<int>(_tzcnt_u64(edges)));
    if (count > 2) {
      slot_ += 2;
      addEach(_blsr_u64(edges), base);
      return;
    }
    slot_ += count;
  }

  // Edges one by one, for the row's tail where no slot may be written ahead.
  void addEach(uint64_t edges, int base) {
    for (; edges != 0; edges = _blsr_u64(edges))
      *slot_++ = static_cast<int16_t>(base + static_cast<int>(_tzcnt_u64(edges)));
  }

  // Closes a run still open at the row end; returns the number of runs.
  int finish(int width) {
    const int edges = static_cast<int>(slot_ - reinterpret_cast<int16_t*>(runs_));
    if (edges & 1) *slot_ = static_cast<int16_t>(width);
    const int n = (edges + 1) / 2;
    for (int i = 0; i < n; ++i) --runs_[i].last;
    return n;
  }

 private:
  Run* runs_;
  int16_t* slot_;
};

// The row scanner, inlined into the image loop.
[[gnu::always_inline]] inline int ScanRow(const uint8_t* row, int width, Run* out) {
  static_assert(sizeof(Run) == 2 * sizeof(int16_t) && offsetof(Run, last) == sizeof(int16_t));
  EdgeSlots slots(out);
  uint64_t previousBackground = 1;  // left of the row counts as background
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 32));
    if (Uniform64(low, high, previousBackground)) continue;
    const uint64_t background = BackgroundBits(low, high);
    slots.addChunk(background ^ (background << 1 | previousBackground), x);
    previousBackground = background >> 63;
  }
  if (x < width) {
    const int rest = width - x;
    uint64_t background;
    if (width >= 64) {
      // The last 64 bytes of the row, of which the top `rest` are new.
      const uint8_t* tail = row + width - 64;
      background =
          BackgroundBits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail + 32))) >>
          (64 - rest);
    } else {
      background = NarrowRowBackgroundBits(row, width);
    }
    const uint64_t edges =
        (background ^ (background << 1 | previousBackground)) & ((uint64_t{1} << rest) - 1);
    slots.addEach(edges, x);
  }
  return slots.finish(width);
}

}  // namespace

int ScanRowRunsAvx2(const uint8_t* row, int width, Run* out) { return ScanRow(row, width, out); }

void ScanMaskAvx2(const uint8_t* mask, RunImage& image) {
  ScanEveryRow(mask, image,
               [](const uint8_t* row, int width, Run* out) { return ScanRow(row, width, out); });
}

void WriteRowMaskAvx2(RowView runs, int width, uint8_t* row, bool spill) {
  static_assert(kRowSpillBytes >= 32);
  // A row of a few long runs is written faster piece by piece, each byte once.
  constexpr int kFewRuns = 2;
  if (!spill || runs.count <= kFewRuns) {
    WriteRowMask(runs, width, row);
    return;
  }
  // Both write up to 32 bytes past the row.
  avx2::ClearRow(row, width);
  for (int i = 0; i < runs.count; ++i) avx2::PaintRun(row, runs.runs[i].first, runs.runs[i].last);
}

}  // namespace keltor
