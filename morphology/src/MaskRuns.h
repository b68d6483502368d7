// Conversions between 8-bit masks (nonzero = foreground) and run images.
// These are the only steps that visit every pixel.
#pragma once

#include <cstdint>

#include "RunImage.h"

namespace keltor {

// Writes the maximal runs of nonzero bytes of row[0 .. width - 1] to out (at
// most RowCapacity(width) runs) and returns their number. The plain reference.
int ScanRowRunsScalar(const uint8_t* row, int width, Run* out);

// Writes the whole mask from the image: 255 inside the runs, 0 elsewhere. The
// plain reference.
void RunImageToMaskScalar(const RunImage& image, uint8_t* mask);

#ifdef KELTOR_HAVE_SSE2
// The same results as the plain versions, 16 bytes at a time.
int ScanRowRunsSse2(const uint8_t* row, int width, Run* out);
void RunImageToMaskSse2(const RunImage& image, uint8_t* mask);
#endif

using ScanRowRunsFn = int (*)(const uint8_t* row, int width, Run* out);
using RunImageToMaskFn = void (*)(const RunImage& image, uint8_t* mask);

struct MaskKernels {
  ScanRowRunsFn scanRow;
  RunImageToMaskFn writeMask;
};

// The fastest conversion kernels of this machine, chosen once;
// LUMENO_SCALAR_KERNELS=1 in the environment forces the plain ones.
const MaskKernels& ActiveMaskKernels();

// Fills every row of image from mask (image.width() x image.height() bytes);
// a null mask gives empty rows.
void MaskToRunImage(const uint8_t* mask, RunImage& image);

// Writes row[0 .. width - 1]: 255 inside the runs, 0 elsewhere.
void WriteRowMask(RowView runs, int width, uint8_t* row);

// Writes the whole mask from the image, by the active kernel.
void RunImageToMask(const RunImage& image, uint8_t* mask);

}  // namespace keltor
