// Keltor: binary morphology on 8-bit masks.
//
// Every function takes a mask of width x height bytes, row after row without
// padding; any nonzero input byte is foreground. Output bytes are 255 or 0.
// src may be the same buffer as dst: the whole input is read before anything
// is written. A null src (or mask) stands for an all-background image; dst and
// marker must never be null. width and height are at least 1, width at most
// 32767. The functions keep no state and may run on several threads at once.
#pragma once

#if defined(KELTOR_BUILD)
#define KELTOR_API __attribute__((visibility("default")))
#else
#define KELTOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Erosion with the 4-neighbourhood (cross).
KELTOR_API void Morph_Erode4(const unsigned char* src, unsigned char* dst, int width, int height);
// Erosion with the 3 x 3 square. Left and right of the image count as
// background; above the first and below the last row nothing is assumed.
KELTOR_API void Morph_Erode8(const unsigned char* src, unsigned char* dst, int width, int height);
// Dilation with the 4-neighbourhood (cross).
KELTOR_API void Morph_Dilate4(const unsigned char* src, unsigned char* dst, int width, int height);
// Dilation with the 3 x 3 square.
KELTOR_API void Morph_Dilate8(const unsigned char* src, unsigned char* dst, int width, int height);
// Erode8 then Dilate8.
KELTOR_API void Morph_Open(const unsigned char* src, unsigned char* dst, int width, int height);
// Dilate8 then Erode8.
KELTOR_API void Morph_Close(const unsigned char* src, unsigned char* dst, int width, int height);
// Reconstruction of mask from marker by 4-neighbourhood dilation; the result
// overwrites marker.
KELTOR_API void Morph_Reconstruct(unsigned char* marker, const unsigned char* mask, int width,
                                  int height);
// src with every hole (background not 4-connected to the border) filled.
KELTOR_API void Morph_FillHole(const unsigned char* src, unsigned char* dst, int width, int height);

#ifdef __cplusplus
}
#endif
