// The mask conversions with SSE2. Most of a mask is long stretches of 0 or of
// foreground: the scanner passes them 64 bytes at a time with a few
// instructions, and only where the value changes works out the columns.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "MaskRuns.h"

namespace keltor {
namespace {

// Bit i set when p[i] is nonzero.
inline uint64_t ForegroundBits16(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return ~static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) &
         0xffffu;
}

inline uint64_t ForegroundBits64(const uint8_t* p) {
  return ForegroundBits16(p) | ForegroundBits16(p + 16) << 16 | ForegroundBits16(p + 32) << 32 |
         ForegroundBits16(p + 48) << 48;
}

// Collects the columns where the foreground starts and stops. They alternate
// (start, stop, start, ...), so edge k is the first column of run k / 2 when k
// is even and one past its last when k is odd: each goes straight to its slot.
class EdgeWriter {
 public:
  explicit EdgeWriter(Run* out) : out_(reinterpret_cast<unsigned char*>(out)) {}

  // The edges in the low `count` bits of `bits` (bit i is column base + i;
  // `previous` the foreground bit of column base - 1).
  void add(uint64_t bits, int count, uint64_t previous, int base) {
    uint64_t edges = bits ^ ((bits << 1) | previous);
    if (count < 64) edges &= (uint64_t{1} << count) - 1;
    while (edges != 0) {
      put(base + __builtin_ctzll(edges));
      edges &= edges - 1;
    }
  }

  // Closes a run still open at the row end; returns the number of runs.
  int finish(int width) {
    if (k_ & 1) put(width);
    return k_ / 2;
  }

 private:
  void put(int column) {
    // Run is two int16 (first, last); a stop is stored as the last column.
    const int16_t value = static_cast<int16_t>(column - (k_ & 1));
    std::memcpy(out_ + 2 * k_, &value, sizeof value);
    ++k_;
  }

  unsigned char* out_;
  int k_ = 0;
};

// True when the 64 bytes at p are all zero (inRun false) or all nonzero
// (inRun true): nothing starts or stops there.
inline bool Uniform64(const uint8_t* p, bool inRun) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
  const __m128i c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
  if (inRun) {
    const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) == 0;
  }
  const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xffff;
}

// The row scanner, inlined into the image loop.
[[gnu::always_inline]] inline int ScanRow(const uint8_t* row, int width, Run* out) {
  static_assert(sizeof(Run) == 2 * sizeof(int16_t) && offsetof(Run, last) == sizeof(int16_t));
  EdgeWriter writer(out);
  uint64_t previous = 0;
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    if (Uniform64(row + x, previous != 0)) continue;
    const uint64_t bits = ForegroundBits64(row + x);
    writer.add(bits, 64, previous, x);
    previous = bits >> 63;
  }
  for (; x + 16 <= width; x += 16) {
    const uint64_t bits = ForegroundBits16(row + x);
    writer.add(bits, 16, previous, x);
    previous = bits >> 15;
  }
  if (x < width) {
    const int rest = width - x;
    uint64_t bits = 0;
    if (width >= 16) {
      // The last 16 bytes of the row, of which the top `rest` are new.
      bits = ForegroundBits16(row + width - 16) >> (16 - rest);
    } else {
      for (int i = 0; i < rest; ++i) bits |= static_cast<uint64_t>(row[x + i] != 0) << i;
    }
    writer.add(bits, rest, previous, x);
  }
  return writer.finish(width);
}

}  // namespace

int ScanRowRunsSse2(const uint8_t* row, int width, Run* out) { return ScanRow(row, width, out); }

void ScanMaskSse2(const uint8_t* mask, RunImage& image) {
  ScanEveryRow(mask, image,
               [](const uint8_t* row, int width, Run* out) { return ScanRow(row, width, out); });
}

namespace {

// 16 bytes of 0xff then 16 of 0: from offset 16 - n, the first n bytes are set.
alignas(16) constexpr uint8_t kLeadingOnes[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Sets row[r.first .. r.last] to 255 in a row that is already 0 there. Needs
// 16 readable and writable bytes from r.first on; the bytes past the run are
// stored back unchanged.
inline void SetRun(uint8_t* row, Run r) {
  const int length = r.last - r.first + 1;
  __m128i* const head = reinterpret_cast<__m128i*>(row + r.first);
  const __m128i ones =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeadingOnes + 16 - std::min(length, 16)));
  _mm_storeu_si128(head, _mm_or_si128(_mm_loadu_si128(head), ones));
  // Whole stores for the rest, the last one ending on the run's last byte.
  const __m128i full = _mm_set1_epi8(static_cast<char>(0xff));
  for (int i = 16; i < length; i += 16) {
    const int at = std::min(r.first + i, r.last - 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + at), full);
  }
}

// Rows with at most this many runs are written piece by piece (a few long
// memsets); busier rows are cleared in one go and their runs set on top, so
// that short runs cost one store and no length-dependent loop.
constexpr int kFewRuns = 2;

}  // namespace

void WriteRowMaskSse2(RowView runs, int width, uint8_t* row, bool spill) {
  static_assert(kRowSpillBytes >= 15);
  // SetRun may reach 15 bytes past the row end.
  if (runs.count <= kFewRuns || !spill) {
    WriteRowMask(runs, width, row);
    return;
  }
  std::memset(row, 0, width);
  for (int i = 0; i < runs.count; ++i) SetRun(row, runs.runs[i]);
}

}  // namespace keltor
