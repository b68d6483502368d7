// The morphology operations on whole run images, in place. Every output row
// is computed from the unchanged input rows; rows outside the image are left
// out of every union and intersection (so left and right of the image count as
// background for erosion, while above and below nothing is assumed).
#pragma once

#include <cstdint>

#include "MaskRuns.h"
#include "RunImage.h"
#include "ScratchRows.h"

namespace keltor {

// Row y becomes WidenRow(y) joined with rows y - 1 and y + 1.
void Dilate4(RunImage& image, const ScratchRows& scratch);
// Row y becomes the union of WidenRow of rows y - 1, y and y + 1.
void Dilate8(RunImage& image, const ScratchRows& scratch);
// Row y becomes NarrowRow(y) intersected with rows y - 1 and y + 1.
void Erode4(RunImage& image, const ScratchRows& scratch);
// Row y becomes the intersection of NarrowRow of rows y - 1, y and y + 1.
void Erode8(RunImage& image, const ScratchRows& scratch);

// The bytes that Dilate8 (Erode8) followed by RunImageToMask give, written
// to mask (image.width() x image.height() bytes) row by row straight from the
// combined rows; image is not changed. The rows are combined as pixel sets, so
// touching runs may join: only for results that go to bytes.
void Dilate8ToMask(const RunImage& image, const ScratchRows& scratch, uint8_t* mask);
void Erode8ToMask(const RunImage& image, const ScratchRows& scratch, uint8_t* mask);

// The same, each row combined into scratch and written by writeRow: the plain
// reference with the plain writer, and what kernel sets without their own
// version use.
void Dilate8ToMaskByRows(const RunImage& image, const ScratchRows& scratch, uint8_t* mask,
                         WriteRowMaskFn writeRow);
void Erode8ToMaskByRows(const RunImage& image, const ScratchRows& scratch, uint8_t* mask,
                        WriteRowMaskFn writeRow);

#ifdef KELTOR_HAVE_AVX2
// The same with AVX2, painting each output run into the mask as the merge
// finds it. scratch holds RowSlots(image.width()) runs. Only for CPUs where
// CpuHasAvx2() holds.
void Dilate8ToMaskAvx2(const RunImage& image, Run* scratch, uint8_t* mask);
void Erode8ToMaskAvx2(const RunImage& image, Run* scratch, uint8_t* mask);
#endif

// marker becomes the reconstruction of mask from it: 4-neighbourhood dilation
// then intersection with mask, repeated until nothing changes. mask has the
// size of marker.
void Reconstruct(RunImage& marker, const RunImage& mask, const ScratchRows& scratch);

// Every background region of image that is not 4-connected to the border
// becomes foreground.
void FillHoles(RunImage& image, const ScratchRows& scratch);

}  // namespace keltor
