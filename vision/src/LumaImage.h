// The luma of a camera frame as an 8-bit image.
#pragma once

#include "Vistrel.h"

// Sizes luma like the frame and sets each pixel to the low byte of its
// element; pixels the frame has no element for are 0.
void LumaOf(const CImageFrameT<unsigned short>& frame, CImageFrameT<unsigned char>& luma);
