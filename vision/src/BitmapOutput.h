// Frames turned into bitmaps and BMP files, and the numbered debug images of
// the automatic procedures. Debug images go to the current debug directory
// (Directories.h) under a process-wide number that starts at 1 and only grows;
// like the directory it is not locked, so one thread writes debug images at a
// time.
#pragma once

#include <string>

#include "Dib.h"
#include "Vistrel.h"

// Saves the frame as a grey BMP file (blue = green = red = the byte). Returns
// the result of CDib::SaveToFile; 0 without writing anything for an empty
// frame or one with fewer elements than pixels.
int FrameToBmp(const CImageFrameT<unsigned char>& frame, const wchar_t* path);

// Saves the frame stretched to 0-255 over its whole 16-bit elements (chroma
// byte included) as a grey BMP file. Results as FrameToBmp.
int ShortFrameToBmp(const CImageFrameT<unsigned short>& frame, const wchar_t* path);

// Creates dib with the frame's size and fills it with the frame stretched to
// 0-255. Returns 1, or 0 (dib left empty) for a frame as FrameToBmp refuses.
int StretchToDib(const CImageFrameT<unsigned char>& frame, CDib& dib);

// The numbered debug images: each call takes the next number, whether or not
// its file is then written, and saves to the current debug directory as
// "%03d_%s" of the number and name. Results as the save they make.
int SaveDebugFrame(const CImageFrameT<unsigned char>& frame, const wchar_t* name);
int SaveDebugDib(CDib& dib, const wchar_t* name);
int SaveAccumulateDiff(const CImageFrameT<unsigned short>& frame);

// "%03d_%s" of number and name, e.g. "003_ScreenMask.bmp", "1000_a.bmp".
std::wstring DebugFileName(int number, const wchar_t* name);

// The number the next debug image will take.
int NextDebugImageNumber();
