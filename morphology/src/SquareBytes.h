// The 3 x 3 operations straight on the bytes of a mask, without run images.
// Every pixel costs the same whatever the mask holds, which beats the run path
// on masks of many short runs; the pixels are those of the run path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace keltor {

// Row kernels over width bytes. out never overlaps an input. A "padded" row
// has kRowPadding readable bytes before column 0 and after column width - 1,
// of which the two next to the row are 0.
inline constexpr int kRowPadding = 32;

using ThreeRowsFn = void (*)(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out,
                             int width);
using NeighboursFn = void (*)(const uint8_t* padded, uint8_t* out, int width);

struct SquareKernels {
  ThreeRowsFn maxOfRows;  // out[x] = max(a[x], b[x], c[x])
  ThreeRowsFn minOfRows;  // out[x] = min(a[x], b[x], c[x])
  // out[x] = 255 when a[x], b[x] and c[x] are all nonzero, else 0.
  ThreeRowsFn allOfRowsToMask;
  // out[x] = 255 when any of v[x - 1], v[x], v[x + 1] is nonzero, else 0.
  NeighboursFn anyOfNeighboursToMask;
  // out[x] = 255 when v[x - 1], v[x] and v[x + 1] are all nonzero, else 0.
  NeighboursFn allOfNeighboursToMask;
  // out[x] = 255 when v[x] is nonzero or v[x - 1] and v[x + 1] both are,
  // else 0; columns 0 and width - 1 are always 0. Of a dilated row, the
  // columns whose both neighbours lie in its own run (see CloseBytes).
  NeighboursFn linkedToMask;
  // True when row[0 .. width - 1] is all 0.
  bool (*rowIsZero)(const uint8_t* row, int width);
  // The number of maximal runs of nonzero bytes in row[0 .. width - 1].
  int (*countRuns)(const uint8_t* row, int width);
};

// The plain reference.
extern const SquareKernels kSquareKernelsScalar;
#ifdef KELTOR_HAVE_SSE2
// 16 bytes at a time; rows narrower than 16 go to the plain kernels.
extern const SquareKernels kSquareKernelsSse2;
#endif
#ifdef KELTOR_HAVE_AVX2
// 32 bytes at a time; rows narrower than 32 go to the plain kernels. Only for
// CPUs where CpuHasAvx2() holds.
extern const SquareKernels kSquareKernelsAvx2;
#endif

// The kernels of the instruction set ActiveMaskKernels() chose.
const SquareKernels& ActiveSquareKernels();

// True when the byte path is expected to beat the run path on src (not null):
// when every eighth row, from row 0 on, holds more than width / 256 runs on
// average. Both paths give the same pixels; this only picks the faster.
bool PreferBytePath(const uint8_t* src, int width, int height, const SquareKernels& kernels);

// The operations of Morph_Dilate8, Morph_Erode8, Morph_Close and Morph_Open on
// a width x height mask (src not null), the same pixels as the run path. dst
// may be src: each output row is written only after the last computation that
// reads its input row. Scratch of a few rows lives on the stack for narrow
// images and in one heap block otherwise.
void Dilate8Bytes(const uint8_t* src, uint8_t* dst, int width, int height,
                  const SquareKernels& kernels);
void Erode8Bytes(const uint8_t* src, uint8_t* dst, int width, int height,
                 const SquareKernels& kernels);
// The closing of run images, where the dilation keeps runs that only touch
// apart and the erosion then trims both: not the per-pixel closing.
void CloseBytes(const uint8_t* src, uint8_t* dst, int width, int height,
                const SquareKernels& kernels);
void OpenBytes(const uint8_t* src, uint8_t* dst, int width, int height,
               const SquareKernels& kernels);

// Scratch rows of one call, each padded (all 0 at first; the kernels write
// only columns 0 .. width - 1).
class ByteRows {
 public:
  static constexpr int kMaxRows = 4;

  ByteRows(int width, int rows);
  ByteRows(const ByteRows&) = delete;
  ByteRows& operator=(const ByteRows&) = delete;

  // Column 0 of row i.
  uint8_t* operator[](int i) const {
    return base_ + static_cast<size_t>(i) * stride_ + kRowPadding;
  }

 private:
  // 4 rows of a 640-pixel image need no heap.
  static constexpr size_t kLocalBytes = 4096;

  size_t stride_;
  uint8_t* base_;
  std::unique_ptr<uint8_t[]> heap_;
  alignas(32) uint8_t local_[kLocalBytes];
};

}  // namespace keltor
