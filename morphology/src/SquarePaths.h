// The 3 x 3 operations on a whole mask by either of their two paths: through
// run images, whose cost follows the number of runs, or straight on the bytes,
// whose cost follows the number of pixels. The exported functions choose.
#pragma once

#include <cstdint>

namespace keltor {

// As Morph_Dilate8, Morph_Erode8, Morph_Close and Morph_Open, through run
// images (src may be null).
void Dilate8Runs(const uint8_t* src, uint8_t* dst, int width, int height);
void Erode8Runs(const uint8_t* src, uint8_t* dst, int width, int height);
void CloseRuns(const uint8_t* src, uint8_t* dst, int width, int height);
void OpenRuns(const uint8_t* src, uint8_t* dst, int width, int height);

}  // namespace keltor
