/*
 * Builds a 24-bit picture in memory, paints into it and writes it out as a BMP file. The info
 * header and the pixel rows share one heap block laid out as the file format wants it, so saving
 * only puts a 14-byte file header in front. Callers count rows from the top while memory holds the
 * bottom row first; SetPixel does that conversion and DrawRect goes through it. A size limit
 * checked at creation lets the later 32-bit size arithmetic go without overflow checks.
 */
#include "Dib.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "Directories.h"
#include "WideString.h"
#include "platform/surface.h"

namespace {

constexpr COLORREF kRectColour = RGB(128, 0, 0);
constexpr uint16_t kBitmapType = 0x4D42;  // "BM"
constexpr uint32_t kPixelOffset = CDib::kFileHeaderBytes + CDib::kInfoHeaderBytes;

// Writes the low byte first whatever the byte order of the machine, as BMP requires: 0x4D42 is
// stored as 42 4D, the letters B and M.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void FillInfoHeader(uint8_t* h, int width, int height, uint32_t imageBytes) {
  Put32(h + 0, CDib::kInfoHeaderBytes);
  Put32(h + 4, static_cast<uint32_t>(width));
  // A positive height tells BMP readers that the rows run bottom-up, which is how SetPixel stores
  // them.
  Put32(h + 8, static_cast<uint32_t>(height));
  Put16(h + 12, 1);   // planes
  Put16(h + 14, 24);  // bits per pixel
  Put32(h + 16, 0);   // uncompressed
  Put32(h + 20, imageBytes);
  // Resolution and colour counts stay 0.
}

bool WriteAll(int fd, const uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = ::write(fd, data, bytes);
    if (n < 0) {
      // A signal can interrupt the call before anything is written; the same bytes are then tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data, so the loop goes on from the first byte not yet
    // written.
    data += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

CDib::~CDib() = default;

void CDib::Destroy() {
  dib_.reset();
  width_ = height_ = stride_ = 0;
}

int CDib::Create(int width, int height) {
  // Same size: clear the block in place, so a picture shown every frame
  // allocates nothing.
  if (dib_ && width == width_ && height == height_) {
    // Only the pixels are cleared; the header in front still fits, because the size has not
    // changed.
    std::memset(Bits(), 0, ImageBytes());
    return 1;
  }
  // Comes before the size checks so that every failure below leaves the bitmap empty, and so that
  // the old block is freed before the new one is requested.
  Destroy();
  if (width <= 0 || height <= 0) return 0;
  // Rounds the row up to a multiple of 4 bytes: width 5 gives 15, then 18 / 4 * 4 = 16. In 64 bits
  // neither this nor the product below can overflow.
  const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
  const uint64_t imageBytes = stride * static_cast<uint64_t>(height);
  if (kPixelOffset + imageBytes > static_cast<uint64_t>(INT32_MAX)) return 0;
  const size_t blockBytes = kInfoHeaderBytes + static_cast<size_t>(imageBytes);
  dib_.reset(new (std::nothrow) uint8_t[blockBytes]);
  if (!dib_) return 0;
  std::memset(dib_.get(), 0, blockBytes);
  width_ = width;
  height_ = height;
  stride_ = static_cast<int>(stride);
  FillInfoHeader(dib_.get(), width, height, static_cast<uint32_t>(imageBytes));
  return 1;
}

uint32_t CDib::ImageBytes() const {
  return static_cast<uint32_t>(height_) * static_cast<uint32_t>(stride_);
}

uint8_t* CDib::Bits() { return dib_ ? dib_.get() + kInfoHeaderBytes : nullptr; }

const uint8_t* CDib::Bits() const { return dib_ ? dib_.get() + kInfoHeaderBytes : nullptr; }

void CDib::SetPixel(int x, int y, COLORREF colour) {
  if (!dib_ || x < 0 || x >= width_ || y < 0 || y >= height_) return;
  // With width 5 and height 4 the stride is 16, so the pixel (2, 0) is at 3 * 16 + 2 * 3 = 54, in
  // the last row in memory.
  uint8_t* p = Bits() + static_cast<size_t>(height_ - 1 - y) * stride_ + static_cast<size_t>(x) * 3;
  p[0] = GetBValue(colour);
  p[1] = GetGValue(colour);
  p[2] = GetRValue(colour);
}

void CDib::Draw(lumeno::platform::Surface* surface, int width, int height) const {
  if (!dib_ || !surface) return;
  surface->DrawBitmap(Bits(), width_, height_, stride_, RECT{0, 0, width, height});
}

void CDib::DrawRect(const RECT& r) {
  if (!dib_) return;
  // Loops run in 64 bits and only over the part inside the bitmap, so far-off
  // rectangles neither overflow nor take long.
  const int64_t left = r.left, top = r.top, right = r.right, bottom = r.bottom;
  auto horizontal = [&](int64_t y, int64_t from, int64_t to) {  // from <= x <= to
    if (y < 0 || y >= height_) return;
    for (int64_t x = std::max<int64_t>(from, 0); x <= std::min<int64_t>(to, width_ - 1); ++x)
      SetPixel(static_cast<int>(x), static_cast<int>(y), kRectColour);
  };
  auto vertical = [&](int64_t x, int64_t from, int64_t to) {  // from <= y <= to
    if (x < 0 || x >= width_) return;
    for (int64_t y = std::max<int64_t>(from, 0); y <= std::min<int64_t>(to, height_ - 1); ++y)
      SetPixel(static_cast<int>(x), static_cast<int>(y), kRectColour);
  };
  // Each side leaves one end to its neighbour, so no corner is painted twice. For (2, 1, 5, 3) the
  // sides cover x 2..4, y 1..2, x 3..5 and y 2..3, 10 pixels in all.
  horizontal(top, left, right - 1);
  vertical(right, top, bottom - 1);
  horizontal(bottom, left + 1, right);
  vertical(left, top + 1, bottom);
}

int CDib::SaveToFile(const wchar_t* path) const {
  if (!dib_) return 0;
  const std::wstring canonical = CanonicalFilePath(path);
  if (canonical.empty()) return 0;
  const int fd =
      ::open(WideToUtf8(canonical).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  uint8_t fileHeader[kFileHeaderBytes] = {};
  Put16(fileHeader + 0, kBitmapType);
  Put32(fileHeader + 2, kPixelOffset + ImageBytes());
  Put32(fileHeader + 10, kPixelOffset);
  const bool written = WriteAll(fd, fileHeader, sizeof fileHeader) &&
                       WriteAll(fd, dib_.get(), kInfoHeaderBytes + ImageBytes());
  // Closed even after a failed write, so the descriptor does not leak; an error reported only on
  // closing also counts as a failure.
  const bool closed = ::close(fd) == 0;
  return written && closed ? 1 : 0;
}
