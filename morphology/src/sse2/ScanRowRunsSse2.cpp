// Row scanning 16 bytes at a time: a bit per byte (1 = foreground), and the
// bits where the value changes from the byte before are run starts and ends.
// Uniform chunks, the bulk of a mask, cost one compare and one test.
#include <emmintrin.h>

#include "MaskRuns.h"

namespace keltor {
namespace {

// Emits the runs that start or end within the low `count` bits of `bits` (bit
// i is column base + i; `previous` the foreground bit of column base - 1).
class EdgeWriter {
 public:
  explicit EdgeWriter(Run* out) : out_(out) {}

  void add(uint32_t bits, int count, uint32_t previous, int base) {
    uint32_t edges = (bits ^ ((bits << 1) | previous)) & ((1u << count) - 1);
    while (edges != 0) {
      const int x = base + __builtin_ctz(edges);
      edges &= edges - 1;
      if (inRun_) {
        out_[n_++] = {first_, static_cast<int16_t>(x - 1)};
      } else {
        first_ = static_cast<int16_t>(x);
      }
      inRun_ = !inRun_;
    }
  }

  int finish(int width) {
    if (inRun_) out_[n_++] = {first_, static_cast<int16_t>(width - 1)};
    return n_;
  }

 private:
  Run* out_;
  int n_ = 0;
  bool inRun_ = false;
  int16_t first_ = 0;
};

inline uint32_t ForegroundBits16(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) &
         0xffffu;
}

}  // namespace

int ScanRowRunsSse2(const uint8_t* row, int width, Run* out) {
  EdgeWriter writer(out);
  uint32_t previous = 0;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint32_t bits = ForegroundBits16(row + x);
    writer.add(bits, 16, previous, x);
    previous = bits >> 15;
  }
  if (x < width) {
    const int rest = width - x;
    uint32_t bits = 0;
    if (width >= 16) {
      // The last 16 bytes of the row, of which the top `rest` are new.
      bits = ForegroundBits16(row + width - 16) >> (16 - rest);
    } else {
      for (int i = 0; i < rest; ++i) bits |= static_cast<uint32_t>(row[x + i] != 0) << i;
    }
    writer.add(bits, rest, previous, x);
  }
  return writer.finish(width);
}

}  // namespace keltor
