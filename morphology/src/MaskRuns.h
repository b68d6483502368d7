// Conversions between 8-bit masks (nonzero = foreground) and run images.
// These are the only steps that visit every pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RunImage.h"

namespace keltor {

// Writes the maximal runs of nonzero bytes of row[0 .. width - 1] to out (at
// most RowCapacity(width) runs) and returns their number. The plain reference.
int ScanRowRunsScalar(const uint8_t* row, int width, Run* out);

// Bytes past a row end that a row writer may overwrite when allowed to spill.
inline constexpr int kRowSpillBytes = 32;

// Writes row[0 .. width - 1]: 255 inside the runs, 0 elsewhere. With spill
// true the kRowSpillBytes bytes after the row may be overwritten too (the
// caller writes them again afterwards); with spill false nothing outside the
// row is touched. WriteRowMaskScalar is the plain reference; it never spills.
void WriteRowMaskScalar(RowView runs, int width, uint8_t* row, bool spill);

// Fills every row of image from mask (image.width() x image.height() bytes,
// not null) by the row scanner. The plain reference.
void ScanMaskScalar(const uint8_t* mask, RunImage& image);

#ifdef KELTOR_HAVE_SSE2
// The same results as the plain versions, 16 bytes at a time.
int ScanRowRunsSse2(const uint8_t* row, int width, Run* out);
void ScanMaskSse2(const uint8_t* mask, RunImage& image);
void WriteRowMaskSse2(RowView runs, int width, uint8_t* row, bool spill);
#endif

#ifdef KELTOR_HAVE_AVX2
// The same results as the plain versions, 32 bytes at a time. Only for CPUs
// where CpuHasAvx2() holds.
int ScanRowRunsAvx2(const uint8_t* row, int width, Run* out);
void ScanMaskAvx2(const uint8_t* mask, RunImage& image);
void WriteRowMaskAvx2(RowView runs, int width, uint8_t* row, bool spill);
// AVX2 with BMI1, BMI2 and POPCNT, which the AVX2 kernels use.
bool CpuHasAvx2();
#endif

using ScanRowRunsFn = int (*)(const uint8_t* row, int width, Run* out);
using ScanMaskFn = void (*)(const uint8_t* mask, RunImage& image);
using WriteRowMaskFn = void (*)(RowView runs, int width, uint8_t* row, bool spill);

enum class KernelSet { kScalar, kSse2, kAvx2 };

struct MaskKernels {
  KernelSet set;  // for code with its own version per instruction set
  ScanMaskFn scanMask;
  WriteRowMaskFn writeRow;
};

// The loop of the ScanMask kernels, each over its own row scanner, passed as a
// lambda of its translation unit: inlined there (a call per row costs a
// noticeable share of a short row), and never one instantiation shared with
// units built for another instruction set.
template <typename ScanRow>
inline void ScanEveryRow(const uint8_t* mask, RunImage& image, ScanRow scanRow) {
  const int width = image.width();
  for (int y = 0; y < image.height(); ++y)
    image.setCount(y, scanRow(mask + static_cast<size_t>(y) * width, width, image.runs(y)));
}

// The fastest conversion kernels of this machine, chosen once;
// LUMENO_SCALAR_KERNELS=1 in the environment forces the plain ones.
const MaskKernels& ActiveMaskKernels();

// Sets every row of image from mask (image.width() x image.height() bytes),
// so image may have been made with RunImage::RowsSetLater; a null mask gives
// empty rows.
void MaskToRunImage(const uint8_t* mask, RunImage& image);

// Writes row[0 .. width - 1]: 255 inside the runs, 0 elsewhere.
void WriteRowMask(RowView runs, int width, uint8_t* row);

// Writes the rows of a width x height mask in order, top to bottom, each by
// the row kernel, letting it spill into rows that come later.
class MaskRowWriter {
 public:
  MaskRowWriter(uint8_t* mask, int width, int height, WriteRowMaskFn writeRow)
      : mask_(mask),
        end_(mask + static_cast<size_t>(width) * height),
        width_(width),
        writeRow_(writeRow) {}

  // Row y, after rows 0 .. y - 1.
  void write(int y, RowView runs) const {
    uint8_t* const row = mask_ + static_cast<size_t>(y) * width_;
    writeRow_(runs, width_, row, end_ - (row + width_) >= kRowSpillBytes);
  }

 private:
  uint8_t* mask_;
  const uint8_t* end_;
  int width_;
  WriteRowMaskFn writeRow_;
};

// Writes the whole mask from the image with the given row kernel.
void RunImageToMask(const RunImage& image, uint8_t* mask, WriteRowMaskFn writeRow);

// Writes the whole mask from the image, by the active kernel.
void RunImageToMask(const RunImage& image, uint8_t* mask);

}  // namespace keltor
