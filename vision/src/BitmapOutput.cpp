/*
 * Turns 8-bit and 16-bit frames into grey 24-bit bitmaps and saves them. Each conversion first
 * checks that the frame holds all its pixels and sizes the bitmap, then fills it through one
 * shared loop that takes a function from element to grey level. The debug savers build their path
 * from the current debug directory and a shared counter, then use the same conversions.
 */
#include "BitmapOutput.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>

#include "Directories.h"

namespace {

// Constant-initialised, so it is 1 before any code of the library runs.
int32_t debugImageCounter = 1;

template <typename T>
bool HoldsAllPixels(const CImageFrameT<T>& frame) {
  if (frame.Data() == nullptr || frame.Width() <= 0 || frame.Height() <= 0) return false;
  // Multiplied in 64 bits so that large dimensions cannot overflow int and pass the test.
  return static_cast<int64_t>(frame.Width()) * frame.Height() <= frame.Count();
}

// Fills dib (already of the frame's size) with grey levels: pixel i of the
// frame, row 0 at the top, gets level(element i).
template <typename T, typename Level>
void FillGrey(const CImageFrameT<T>& frame, CDib& dib, Level level) {
  const int width = frame.Width();
  const int height = frame.Height();
  const T* source = frame.Data();
  for (int y = 0; y < height; ++y) {
    // The bitmap is stored bottom-up: in a frame of height 480, row 0 goes to bitmap row 479.
    uint8_t* row = dib.Bits() + static_cast<size_t>(height - 1 - y) * dib.Stride();
    const T* in = source + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const uint8_t v = level(in[x]);
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
  }
}

// Smallest and largest over all elements, padding included.
template <typename T>
std::pair<uint32_t, uint32_t> Range(const CImageFrameT<T>& frame) {
  // Dereferencing needs at least one element, so call this only after CreateFor() has accepted the
  // frame.
  const auto [lo, hi] = std::minmax_element(frame.Data(), frame.Data() + frame.Count());
  return {*lo, *hi};
}

// Sizes dib for the frame; false (dib empty) when the frame cannot be shown.
template <typename T>
bool CreateFor(const CImageFrameT<T>& frame, CDib& dib) {
  if (HoldsAllPixels(frame) && dib.Create(frame.Width(), frame.Height())) return true;
  // Also drops whatever bitmap the caller passed in, so a refused frame never leaves an older
  // picture behind.
  dib.Destroy();
  return false;
}

int StretchShortToDib(const CImageFrameT<unsigned short>& frame, CDib& dib) {
  if (!CreateFor(frame, dib)) return 0;
  const auto range = Range(frame);
  const uint32_t smallest = range.first, largest = range.second;
  if (smallest == largest) {
    // Without a span to stretch over, the level keeps its place on the full 16-bit scale: 65535
    // gives 255 and 32768 gives 127.
    const uint8_t level = static_cast<uint8_t>(largest * 255u / 65535u);
    FillGrey(frame, dib, [level](unsigned short) { return level; });
  } else {
    const uint32_t span = largest - smallest;
    FillGrey(frame, dib, [smallest, span](unsigned short e) {
      // With smallest 100 and largest 300, an element of 150 becomes 50 * 255 / 200 = 63. The
      // product is at most 65535 * 255, which fits in 32 bits.
      return static_cast<uint8_t>((e - smallest) * 255u / span);
    });
  }
  return 1;
}

std::wstring NextDebugImagePath(const wchar_t* name) {
  const std::wstring file = DebugFileName(debugImageCounter, name);
  ++debugImageCounter;
  return std::wstring(GetCurrentDebugDirectory()) + L'/' + file;
}

}  // namespace

int FrameToBmp(const CImageFrameT<unsigned char>& frame, const wchar_t* path) {
  CDib dib;
  if (!CreateFor(frame, dib)) return 0;
  FillGrey(frame, dib, [](unsigned char e) { return e; });
  return dib.SaveToFile(path);
}

int ShortFrameToBmp(const CImageFrameT<unsigned short>& frame, const wchar_t* path) {
  CDib dib;
  if (!StretchShortToDib(frame, dib)) return 0;
  return dib.SaveToFile(path);
}

int StretchToDib(const CImageFrameT<unsigned char>& frame, CDib& dib) {
  if (!CreateFor(frame, dib)) return 0;
  const auto range = Range(frame);
  const uint32_t smallest = range.first, largest = range.second;
  if (smallest == largest) {
    // A uniform 8-bit frame turns white whatever its value, even 0, unlike the 16-bit version
    // above.
    FillGrey(frame, dib, [](unsigned char) { return uint8_t{255}; });
  } else {
    const uint32_t span = largest - smallest;
    FillGrey(frame, dib, [smallest, span](unsigned char e) {
      return static_cast<uint8_t>((e - smallest) * 255u / span);
    });
  }
  return 1;
}

int SaveDebugFrame(const CImageFrameT<unsigned char>& frame, const wchar_t* name) {
  return FrameToBmp(frame, NextDebugImagePath(name).c_str());
}

int SaveDebugDib(CDib& dib, const wchar_t* name) {
  return dib.SaveToFile(NextDebugImagePath(name).c_str());
}

int SaveAccumulateDiff(const CImageFrameT<unsigned short>& frame) {
  return ShortFrameToBmp(frame, NextDebugImagePath(L"AcccumulateDiff.bmp").c_str());
}

std::wstring DebugFileName(int number, const wchar_t* name) {
  wchar_t digits[16];
  // Three digits is a minimum, not a limit; the longest int with its sign, the underscore and the
  // terminator take 13 of the 16 places.
  std::swprintf(digits, sizeof digits / sizeof digits[0], L"%03d_", number);
  return std::wstring(digits) + (name != nullptr ? name : L"");
}

int NextDebugImageNumber() { return debugImageCounter; }
