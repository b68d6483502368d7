// The largest 8-connected region of a mask, and its row-and-column hull:
// how both automatic procedures turn a thresholded white-minus-black
// difference into one screen area.
#pragma once

#include <cstdint>

#include "Vistrel.h"

// Labels the 8-connected regions of the non-zero pixels, numbered in the
// raster order of their first pixel, and keeps the one with the most pixels
// (on a tie the one numbered first) as 255, every other pixel 0. Returns its
// pixel count; 0 when the mask has no non-zero pixel (it is then all 0) or no
// memory for the labels (mask unchanged). Allocates its label buffers for the
// call only.
int64_t KeepLargestRegion(CImageFrameT<unsigned char>& mask);

// In each row sets every pixel from the leftmost to the rightmost non-zero
// pixel to 255, then does the same per column on that outcome. Rows and
// columns without a non-zero pixel stay as they are.
void FillRowsThenColumns(CImageFrameT<unsigned char>& mask);
