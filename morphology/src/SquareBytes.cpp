#include "SquareBytes.h"

#include <algorithm>
#include <cstring>

#include "MaskRuns.h"

namespace keltor {
namespace {

inline uint8_t ToMask(bool on) { return on ? 255 : 0; }

void MaxOfRowsScalar(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out,
                     int width) {
  for (int x = 0; x < width; ++x) out[x] = std::max({a[x], b[x], c[x]});
}

void MinOfRowsScalar(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out,
                     int width) {
  for (int x = 0; x < width; ++x) out[x] = std::min({a[x], b[x], c[x]});
}

void AllOfRowsToMaskScalar(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out,
                           int width) {
  for (int x = 0; x < width; ++x) out[x] = ToMask(a[x] != 0 && b[x] != 0 && c[x] != 0);
}

void AnyOfNeighboursToMaskScalar(const uint8_t* v, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) out[x] = ToMask(v[x - 1] != 0 || v[x] != 0 || v[x + 1] != 0);
}

void AllOfNeighboursToMaskScalar(const uint8_t* v, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) out[x] = ToMask(v[x - 1] != 0 && v[x] != 0 && v[x + 1] != 0);
}

void LinkedToMaskScalar(const uint8_t* v, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const bool inside = x > 0 && x < width - 1;
    out[x] = ToMask(inside && (v[x] != 0 || (v[x - 1] != 0 && v[x + 1] != 0)));
  }
}

bool RowIsZeroScalar(const uint8_t* row, int width) {
  return std::all_of(row, row + width, [](uint8_t b) { return b == 0; });
}

int CountRunsScalar(const uint8_t* row, int width) {
  int runs = 0;
  for (int x = 0; x < width; ++x) runs += row[x] != 0 && (x == 0 || row[x - 1] == 0);
  return runs;
}

// Input row k of an image and its neighbours: a row outside the image is
// replaced by row k itself, which changes no maximum and no minimum. Knows
// which rows are all 0, each tested once, when first asked: rows are asked
// about in rising order, never more than three below the latest.
class SourceRows {
 public:
  SourceRows(const uint8_t* src, int width, int height, const SquareKernels& kernels)
      : src_(src), width_(width), height_(height), rowIsZero_(kernels.rowIsZero) {}

  const uint8_t* row(int k) const { return src_ + static_cast<size_t>(k) * width_; }
  const uint8_t* above(int k) const { return row(k > 0 ? k - 1 : k); }
  const uint8_t* below(int k) const { return row(k + 1 < height_ ? k + 1 : k); }

  bool isZero(int k) {
    for (; tested_ <= k; ++tested_) zero_[tested_ % kKept] = rowIsZero_(row(tested_), width_);
    return zero_[k % kKept];
  }

 private:
  static constexpr int kKept = 4;

  const uint8_t* src_;
  int width_;
  int height_;
  bool (*rowIsZero_)(const uint8_t*, int);
  int tested_ = 0;
  bool zero_[kKept] = {};
};

// Three rows that roll down the image: slot k % 3 holds row k, and a row
// outside the image reads as its existing neighbour. Each remembers whether it
// was left all 0.
class RowRing {
 public:
  RowRing(const ByteRows& rows, int height) : rows_{rows[0], rows[1], rows[2]}, height_(height) {}

  uint8_t* at(int k) const { return rows_[k % 3]; }
  const uint8_t* above(int k) const { return at(k > 0 ? k - 1 : k); }
  const uint8_t* below(int k) const { return at(k + 1 < height_ ? k + 1 : k); }

  bool isZero(int k) const { return zero_[k % 3]; }
  void setZero(int k, bool zero) { zero_[k % 3] = zero; }

 private:
  uint8_t* rows_[3];
  int height_;
  bool zero_[3] = {};
};

// Which all-0 rows among the ones a result row reads make that row all 0.
enum class ZeroWhen {
  kOwnRow,  // row k (the step reads only it)
  kAll,     // all existing rows of k - 1 .. k + 1 (a maximum)
  kAny,     // any existing row of k - 1 .. k + 1 (a minimum)
};

template <typename IsZero>
bool ResultIsZero(int k, int height, ZeroWhen when, IsZero isZero) {
  if (when == ZeroWhen::kOwnRow) return isZero(k);
  bool all = true;
  bool any = false;
  for (int i = std::max(k - 1, 0); i <= std::min(k + 1, height - 1); ++i) {
    const bool zero = isZero(i);
    all = all && zero;
    any = any || zero;
  }
  return when == ZeroWhen::kAll ? all : any;
}

// A step from three rows to one, and which all-0 rows it reads make its
// result all 0; those results are written as 0 without running the step,
// which is what makes masks of mostly empty rows cheap.
template <typename Compute>
struct Step {
  ZeroWhen zeroWhen;
  Compute compute;
};

// Every 3 x 3 operation here is a first step from the input rows k - 1 .. k + 1
// into three rolling scratch rows, then a second from those to the output.
// The first step of row y + 1 (input rows y .. y + 2) comes before output row
// y is written, so every input row is read before it is overwritten. Both
// steps get a padded scratch row for their own use.
template <typename First, typename Second>
void TwoSteps(const uint8_t* src, uint8_t* dst, int width, int height, const SquareKernels& kernels,
              Step<First> first, Step<Second> second) {
  SourceRows in(src, width, height, kernels);
  const ByteRows scratch(width, 4);
  RowRing ring(scratch, height);
  uint8_t* const padded = scratch[3];
  const auto runFirst = [&](int k) {
    const bool zero = ResultIsZero(k, height, first.zeroWhen, [&](int i) { return in.isZero(i); });
    ring.setZero(k, zero);
    if (zero)
      std::memset(ring.at(k), 0, width);
    else
      first.compute(in, k, padded, ring.at(k));
  };
  runFirst(0);
  for (int y = 0; y < height; ++y) {
    if (y + 1 < height) runFirst(y + 1);
    uint8_t* const out = dst + static_cast<size_t>(y) * width;
    if (ResultIsZero(y, height, second.zeroWhen, [&](int i) { return ring.isZero(i); }))
      std::memset(out, 0, width);
    else
      second.compute(ring, y, padded, out);
  }
}

template <typename Compute>
Step<Compute> MakeStep(ZeroWhen zeroWhen, Compute compute) {
  return {zeroWhen, compute};
}

}  // namespace

const SquareKernels kSquareKernelsScalar = {
    MaxOfRowsScalar,
    MinOfRowsScalar,
    AllOfRowsToMaskScalar,
    AnyOfNeighboursToMaskScalar,
    AllOfNeighboursToMaskScalar,
    LinkedToMaskScalar,
    RowIsZeroScalar,
    CountRunsScalar,
};

const SquareKernels& ActiveSquareKernels() {
  switch (ActiveMaskKernels().set) {
#ifdef KELTOR_HAVE_AVX2
    case KernelSet::kAvx2:
      return kSquareKernelsAvx2;
#endif
#ifdef KELTOR_HAVE_SSE2
    case KernelSet::kSse2:
      return kSquareKernelsSse2;
#endif
    default:
      return kSquareKernelsScalar;
  }
}

ByteRows::ByteRows(int width, int rows)
    // Padding on both sides, rounded up to whole 32-byte blocks.
    : stride_((static_cast<size_t>(width) + 2 * kRowPadding + 31) / 32 * 32), base_(local_) {
  const size_t bytes = stride_ * rows;
  if (bytes > kLocalBytes) {
    heap_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    base_ = heap_.get();
  }
  std::memset(base_, 0, bytes);
}

// The run path costs a few tens of cycles per run and little per pixel, the
// byte path about the same per pixel whatever the mask: on 640-pixel rows
// they break even at a few runs per row.
bool PreferBytePath(const uint8_t* src, int width, int height, const SquareKernels& kernels) {
  constexpr int kRowStep = 8;
  constexpr int64_t kPixelsPerRun = 256;
  int64_t runs = 0;
  int64_t rows = 0;
  for (int y = 0; y < height; y += kRowStep, ++rows)
    runs += kernels.countRuns(src + static_cast<size_t>(y) * width, width);
  return runs * kPixelsPerRun > rows * width;
}

namespace {

// Dilate8 and Erode8: the rows combined column by column, then each result
// row across its columns.
void RowsThenColumns(const uint8_t* src, uint8_t* dst, int width, int height,
                     const SquareKernels& kernels, ZeroWhen zeroWhen, ThreeRowsFn ofRows,
                     NeighboursFn ofNeighbours) {
  TwoSteps(src, dst, width, height, kernels,
           MakeStep(zeroWhen,
                    [&](const SourceRows& in, int k, uint8_t*, uint8_t* out) {
                      ofRows(in.above(k), in.row(k), in.below(k), out, width);
                    }),
           MakeStep(ZeroWhen::kOwnRow, [&](const RowRing& ring, int y, uint8_t*, uint8_t* out) {
             ofNeighbours(ring.at(y), out, width);
           }));
}

}  // namespace

void Dilate8Bytes(const uint8_t* src, uint8_t* dst, int width, int height,
                  const SquareKernels& kernels) {
  RowsThenColumns(src, dst, width, height, kernels, ZeroWhen::kAll, kernels.maxOfRows,
                  kernels.anyOfNeighboursToMask);
}

void Erode8Bytes(const uint8_t* src, uint8_t* dst, int width, int height,
                 const SquareKernels& kernels) {
  RowsThenColumns(src, dst, width, height, kernels, ZeroWhen::kAny, kernels.minOfRows,
                  kernels.allOfNeighboursToMask);
}

// Of the run dilation, columns c and c + 1 of row k lie in one run exactly
// when input rows k - 1 .. k + 1 have a pixel at c or c + 1; the run erosion
// keeps x where x - 1, x and x + 1 share a run in each existing row of
// y - 1 .. y + 1. So row k of the first step is linkedToMask of the column
// maximum, and the second step the column intersection.
void CloseBytes(const uint8_t* src, uint8_t* dst, int width, int height,
                const SquareKernels& kernels) {
  TwoSteps(src, dst, width, height, kernels,
           MakeStep(ZeroWhen::kAll,
                    [&](const SourceRows& in, int k, uint8_t* padded, uint8_t* out) {
                      kernels.maxOfRows(in.above(k), in.row(k), in.below(k), padded, width);
                      kernels.linkedToMask(padded, out, width);
                    }),
           MakeStep(ZeroWhen::kAny, [&](const RowRing& ring, int y, uint8_t*, uint8_t* out) {
             kernels.allOfRowsToMask(ring.above(y), ring.at(y), ring.below(y), out, width);
           }));
}

// The run erosion of maximal runs gives maximal runs, whose dilation is the
// per-pixel one.
void OpenBytes(const uint8_t* src, uint8_t* dst, int width, int height,
               const SquareKernels& kernels) {
  TwoSteps(src, dst, width, height, kernels,
           MakeStep(ZeroWhen::kAny,
                    [&](const SourceRows& in, int k, uint8_t* padded, uint8_t* out) {
                      kernels.minOfRows(in.above(k), in.row(k), in.below(k), padded, width);
                      kernels.allOfNeighboursToMask(padded, out, width);
                    }),
           MakeStep(ZeroWhen::kAll, [&](const RowRing& ring, int y, uint8_t* padded, uint8_t* out) {
             kernels.maxOfRows(ring.above(y), ring.at(y), ring.below(y), padded, width);
             kernels.anyOfNeighboursToMask(padded, out, width);
           }));
}

}  // namespace keltor
