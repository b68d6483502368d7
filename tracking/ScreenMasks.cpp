/*
 * Keeps three 16-bit planes (static, dynamic, clutter) and a byte counter per pixel, all of one
 * size, and blanks camera-sized frames by ANDing a plane into them. One shared mutex guards the
 * planes: applying or encoding a mask takes it shared, changing one takes it exclusively, and file
 * access happens outside it. Masks are stored as 24-bit bitmaps, which are checked completely
 * before a plane is touched. Clutter detection runs in order: start clears the clutter plane, each
 * accumulated frame adds to it, and finish grows the result and blocks it in the static plane.
 */
#include "ScreenMasks.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "AppDirectories.h"
#include "MaskKernels.h"
#include "ScopedStopwatch.h"
#include "SettingsStore.h"
#include "platform/datafile.h"
#include "platform/system.h"

namespace lumeno::tracking {
namespace {

constexpr int32_t kInitialWidth = 640;
constexpr int32_t kInitialHeight = 480;
constexpr int64_t kReferenceWidth = 640;
constexpr int64_t kReferenceHeight = 480;
constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kHeaderBytes = 54;  // file header and 40-byte info header
constexpr char kClutterTimingName[] = "S.maskClutter()";

// Bitmap rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes of pixels and a
// stride of (15 + 3) & ~3 = 16, while 640 gives 1920 with no padding.
uint64_t MaskBitmapStride(int32_t width) { return (static_cast<uint64_t>(width) * 3 + 3) & ~3ull; }

// A 640 x 480 mask takes 54 + 1920 * 480 = 921654 bytes.
uint64_t MaskFileBytes(int32_t width, int32_t height) {
  return kHeaderBytes + MaskBitmapStride(width) * static_cast<uint64_t>(height);
}

// The loops index pixels as y * width + x, so they need this before touching Data(). The product
// is taken in 64 bits because two large 32-bit dimensions could overflow.
bool HasElementPerPixel(const MaskFrame& mask) {
  return mask.Width() > 0 && mask.Height() > 0 &&
         static_cast<int64_t>(mask.Width()) * mask.Height() == mask.Count();
}

void PutLe16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

// Written byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of the address.
void PutLe32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint16_t GetLe16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// Each byte is widened before its shift; as a plain int, a top byte of 128 or more shifted by 24
// would run into the sign bit.
uint32_t GetLe32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// The buffer must already be zeroed, because fields that stay 0 are not written.
void PutHeaders(unsigned char* out, int32_t width, int32_t height, uint32_t imageBytes) {
  out[0] = 'B';
  out[1] = 'M';
  PutLe32(out + 2, static_cast<uint32_t>(kHeaderBytes) + imageBytes);
  PutLe32(out + 10, static_cast<uint32_t>(kHeaderBytes));
  PutLe32(out + 14, 40);
  PutLe32(out + 18, static_cast<uint32_t>(width));
  // A positive height declares the bottom row to be stored first, which is the order
  // EncodeMaskBitmap writes.
  PutLe32(out + 22, static_cast<uint32_t>(height));
  PutLe16(out + 26, 1);
  PutLe16(out + 28, 24);
  PutLe32(out + 34, imageBytes);
  // Reserved words, compression, resolution and colour counts stay 0.
}

// Where the pixels of a bitmap are and how they are stepped through.
struct PixelLayout {
  uint64_t start = 0;   // offset of the first stored row
  uint64_t stride = 0;  // bytes per stored row
  bool topDown = false;
};

// The layout of a bitmap of exactly width x height, or nothing when the
// bytes are not one or its pixel data does not hold every byte the reader
// takes: the first byte of each 3-byte step, whatever the bit count says.
// All sums are in 64 bits, so no header value can wrap them.
std::optional<PixelLayout> MaskBitmapLayout(const unsigned char* bytes, size_t size, int32_t width,
                                            int32_t height) {
  if (size < kFileHeaderBytes || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  // The bitmap is what the file header claims; a file shorter than that is
  // truncated.
  const uint64_t fileBytes = GetLe32(bytes + 2);
  // Passing this also proves that size is at least 54, which the header reads below rely on; the
  // check above vouches for the first 14 bytes only.
  if (fileBytes < kHeaderBytes || fileBytes > size) return std::nullopt;

  const uint64_t infoBytes = GetLe32(bytes + 14);
  const int64_t bitmapWidth = static_cast<int32_t>(GetLe32(bytes + 18));
  // The height is signed, and negative for rows stored top first. Held in 64 bits, even the lowest
  // 32-bit value can be negated.
  const int64_t bitmapHeight = static_cast<int32_t>(GetLe32(bytes + 22));
  const uint64_t bitCount = GetLe16(bytes + 28);
  uint64_t imageBytes = GetLe32(bytes + 34);
  const uint64_t usedColours = GetLe32(bytes + 46);
  if (bitmapWidth != width || (bitmapHeight < 0 ? -bitmapHeight : bitmapHeight) != height)
    return std::nullopt;

  const uint64_t rows = static_cast<uint64_t>(height);
  const uint64_t rowBits = bitCount * static_cast<uint64_t>(width);
  // Uncompressed bitmaps may leave the image size 0, so it is derived from rows padded to 32 bits:
  // 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16 bytes a row.
  if (imageBytes == 0) imageBytes = (rowBits + 31) / 32 * 4 * rows;
  uint64_t colours = 0;
  // The colour count ends 36 bytes into the info header; in a shorter header those bytes belong to
  // something else and are ignored.
  if (infoBytes >= 36 && usedColours != 0) {
    colours = usedColours;
  } else if (bitCount != 24) {
    // Beyond 32 bits the table could not be in any file we read.
    if (bitCount > 32) return std::nullopt;
    // Without an explicit count the table is full: 8 bits mean 256 entries of 4 bytes, so after a
    // 40-byte info header the pixels start at 14 + 40 + 1024 = 1078.
    colours = uint64_t{1} << bitCount;
  }

  PixelLayout layout;
  layout.start = kFileHeaderBytes + infoBytes + colours * 4;
  layout.stride = (rowBits + 31) / 8 / 4 * 4;
  layout.topDown = bitmapHeight < 0;
  // The start is compared first, so that the unsigned subtraction after it cannot wrap.
  if (layout.start > fileBytes || imageBytes > fileBytes - layout.start) return std::nullopt;
  // For 640 x 480 at 24 bits this is 479 * 1920 + 639 * 3 = 921597, inside the 921600 image bytes.
  // At 8 bits it is 479 * 640 + 1917 = 308477, beyond the 307200 there are, so such a file is
  // refused. Both dimensions are at least 1 here, so neither subtraction wraps.
  const uint64_t lastByteRead = (rows - 1) * layout.stride + (static_cast<uint64_t>(width) - 1) * 3;
  if (lastByteRead >= imageBytes) return std::nullopt;
  return layout;
}

// The whole file when it is a regular file of at most kMaxMaskFileBytes.
bool ReadCappedFile(const std::string& path, std::vector<uint8_t>& bytes) {
  platform::DataFileContent content = platform::ReadDataFile(path, kMaxMaskFileBytes);
  if (content.result != platform::DataFileResult::kRead) return false;
  bytes = std::move(content.bytes);
  return true;
}

// Creates or replaces path with bytes, atomically; false for no bytes or a
// failed write, which leaves the old file as it was.
bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  return !bytes.empty() && platform::ReplaceFileAtomically(path, bytes);
}

// Only the two known names lead to a file; for any other the result is null and the callers give
// up before any file access.
const std::string* MaskFilePath(std::string_view fileName) {
  if (fileName == kStaticMaskFileName) return &app::GetStaticMaskFilePath();
  if (fileName == kDynamicMaskFileName) return &app::GetDynamicMaskFilePath();
  return nullptr;
}

void Fill(MaskFrame& mask, unsigned short value) { std::fill_n(mask.Data(), mask.Count(), value); }

// A new plane passes everything, so it hides nothing until it is loaded or drawn on.
bool CreatePlane(MaskFrame& mask, int32_t width, int32_t height) {
  if (mask.Create(width, height, sizeof(unsigned short)) == 0) return false;
  Fill(mask, kMaskPass);
  return true;
}

// A rectangle of the reference space as pixel bounds of a width x height
// mask, right and bottom exclusive.
struct PixelRegion {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Scaled toward zero, made even toward zero, then clamped into the frame.
int32_t ScaleToFrame(int32_t value, int32_t extent, int64_t referenceExtent) {
  int64_t scaled = static_cast<int64_t>(value) * extent / referenceExtent;
  // The remainder takes the sign of the value, so both signs move toward zero: 101 becomes 100,
  // and -3 becomes -2, which the clamp then raises to 0.
  scaled -= scaled % 2;
  return static_cast<int32_t>(std::clamp<int64_t>(scaled, 0, extent - 1));
}

// For a mask with at least one pixel.
PixelRegion RegionOf(const RECT& rect, int32_t width, int32_t height) {
  return {ScaleToFrame(rect.left, width, kReferenceWidth),
          ScaleToFrame(rect.top, height, kReferenceHeight),
          ScaleToFrame(rect.right, width, kReferenceWidth),
          ScaleToFrame(rect.bottom, height, kReferenceHeight)};
}

// Takes no lock itself; callers hold lock_ exclusively.
void FillRect(MaskFrame& mask, const RECT& rect, unsigned short value) {
  // Also guarantees the extent of at least 1 that the clamp in ScaleToFrame needs for a valid
  // range.
  if (!HasElementPerPixel(mask)) return;
  const PixelRegion region = RegionOf(rect, mask.Width(), mask.Height());
  // An inverted rectangle would hand std::fill a reversed range. Inverted rows need no such test,
  // since the loop below simply does not run.
  if (region.left >= region.right) return;
  for (int32_t y = region.top; y < region.bottom; ++y) {
    unsigned short* row = mask.Data() + static_cast<size_t>(y) * mask.Width();
    std::fill(row + region.left, row + region.right, value);
  }
}

// A width x height image of 0 and 1, row after row.
struct BinaryImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// out(x, y) is 1 when some in(x', y') is 1 with x - before <= x' <= x + after
// and y - before <= y' <= y + after inside the image. Separable: a running
// count along each row, then along each column, so the cost does not grow
// with the window. before and after are at least 0.
BinaryImage GrowWindow(const BinaryImage& in, int32_t before, int32_t after) {
  const int32_t w = in.width;
  const int32_t h = in.height;
  // A window wider than the image covers all of it from anywhere.
  const int64_t b = std::min<int64_t>(before, std::max(w, h));
  // Kept in 64 bits, like b, so that x + a + 1 cannot overflow.
  const int64_t a = std::min<int64_t>(after, std::max(w, h));

  BinaryImage across{w, h, std::vector<uint8_t>(in.pixels.size())};
  // prefix[x] is the number of ones in the first x pixels of the row. prefix[0] stays 0, so the
  // vector can be reused from row to row.
  std::vector<int32_t> prefix(static_cast<size_t>(w) + 1);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = in.pixels.data() + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + row[x];
    uint8_t* out = across.pixels.data() + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      const int64_t from = std::max<int64_t>(0, x - b);
      const int64_t to = std::min<int64_t>(w, x + a + 1);
      // With before 2 and after 1, a single one at x = 5 in a row of 10 sets outputs 4 to 7: at 4
      // the range is [2, 6) and at 7 it is [5, 9), while 3 and 8 just miss it.
      out[x] = prefix[to] - prefix[from] > 0;
    }
  }

  BinaryImage grown{w, h, std::vector<uint8_t>(in.pixels.size())};
  std::vector<int32_t> columnCounts(static_cast<size_t>(w));
  // Both bounds only move down the image as y grows, so a row is counted in once and out at most
  // once. The window always contains row y itself, so no row is counted out before it was counted
  // in.
  int64_t added = 0;    // rows [0, added) have been counted in
  int64_t removed = 0;  // rows [0, removed) have been counted out
  for (int32_t y = 0; y < h; ++y) {
    const int64_t to = std::min<int64_t>(h, y + a + 1);
    const int64_t from = std::max<int64_t>(0, y - b);
    for (; added < to; ++added) {
      const uint8_t* row = across.pixels.data() + static_cast<size_t>(added) * w;
      for (int32_t x = 0; x < w; ++x) columnCounts[x] += row[x];
    }
    for (; removed < from; ++removed) {
      const uint8_t* row = across.pixels.data() + static_cast<size_t>(removed) * w;
      for (int32_t x = 0; x < w; ++x) columnCounts[x] -= row[x];
    }
    uint8_t* out = grown.pixels.data() + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) out[x] = columnCounts[x] > 0;
  }
  return grown;
}

}  // namespace

// Returns an empty string for a plane that cannot be encoded. WriteWholeFile refuses empty
// content, so a failed encoding never replaces an existing file.
std::string EncodeMaskBitmap(const MaskFrame& mask) {
  if (!HasElementPerPixel(mask)) return {};
  const int32_t width = mask.Width();
  const int32_t height = mask.Height();
  const uint64_t fileBytes = MaskFileBytes(width, height);
  // The size fields in the headers have only 32 bits.
  if (fileBytes > UINT32_MAX) return {};
  const size_t stride = static_cast<size_t>(MaskBitmapStride(width));
  std::string file(static_cast<size_t>(fileBytes), '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(file.data());
  PutHeaders(out, width, height, static_cast<uint32_t>(fileBytes - kHeaderBytes));
  for (int32_t y = 0; y < height; ++y) {
    const unsigned short* source = mask.Data() + static_cast<size_t>(y) * width;
    // Rows go in from the bottom up: mask row 0 of a 480-row plane lands in stored row 479.
    unsigned char* row = out + kHeaderBytes + static_cast<size_t>(height - 1 - y) * stride;
    // The low byte of the element fills all three channels, which gives a grey pixel. Padding at
    // the end of the row keeps its initial zeros.
    for (int32_t x = 0; x < width; ++x) std::memset(row + 3 * x, source[x] & 0xFF, 3);
  }
  return file;
}

// The mask must already have the size expected of the bitmap; it is never resized here. Everything
// is validated before the first write, so a false result leaves the mask unchanged.
bool DecodeMaskBitmap(const unsigned char* bytes, size_t size, MaskFrame& mask) {
  if (bytes == nullptr || !HasElementPerPixel(mask)) return false;
  const int32_t width = mask.Width();
  const int32_t height = mask.Height();
  const std::optional<PixelLayout> layout = MaskBitmapLayout(bytes, size, width, height);
  if (!layout) return false;
  for (int32_t y = 0; y < height; ++y) {
    const uint64_t storedRow = layout->topDown ? y : height - 1 - y;
    const unsigned char* row = bytes + layout->start + storedRow * layout->stride;
    unsigned short* target = mask.Data() + static_cast<size_t>(y) * width;
    // Only the first channel counts, and only exactly 255 passes; 254 already blocks.
    for (int32_t x = 0; x < width; ++x) target[x] = row[3 * x] == 255 ? kMaskPass : kMaskBlocked;
  }
  return true;
}

bool SaveMaskFile(const std::string& path, const MaskFrame& mask) {
  return WriteWholeFile(path, EncodeMaskBitmap(mask));
}

bool LoadMaskFile(const std::string& path, MaskFrame& mask) {
  std::vector<uint8_t> bytes;
  return ReadCappedFile(path, bytes) && DecodeMaskBitmap(bytes.data(), bytes.size(), mask);
}

CScreenMasks::CScreenMasks() { Resize(kInitialWidth, kInitialHeight); }

// Old mask contents are not carried over: the three planes start out passing everything. On
// failure the previous planes and size stay in use.
bool CScreenMasks::Resize(int32_t width, int32_t height) {
  // The limit is the one ReadCappedFile applies, so a mask of any accepted size can be loaded
  // again after saving.
  if (width <= 0 || height <= 0 || MaskFileBytes(width, height) > kMaxMaskFileBytes) return false;
  MaskFrame staticMask, dynamicMask, clutterMask;
  CounterFrame counter;
  if (!CreatePlane(staticMask, width, height) || !CreatePlane(dynamicMask, width, height) ||
      !CreatePlane(clutterMask, width, height) || counter.Create(width, height, 1) == 0) {
    return false;
  }
  // Allocation is finished by now, so the lock covers just the exchange. All four planes change
  // under it together, and no lock holder sees them with different sizes.
  const std::unique_lock<std::shared_mutex> locked(lock_);
  static_ = std::move(staticMask);
  dynamic_ = std::move(dynamicMask);
  clutter_ = std::move(clutterMask);
  brightCounter_ = std::move(counter);
  width_.store(width);
  height_.store(height);
  return true;
}

int32_t CScreenMasks::Width() const { return width_.load(); }
int32_t CScreenMasks::Height() const { return height_.load(); }

// Returns false, with the plane untouched, if the file does not match the current size. Loading
// the dynamic plane does not update the counter; SeedBrightCounterFromDynamicMask does that.
bool CScreenMasks::LoadMask(std::string_view fileName, MaskPlane plane) {
  const std::string* path = MaskFilePath(fileName);
  if (path == nullptr) return false;
  std::vector<uint8_t> bytes;
  if (!ReadCappedFile(*path, bytes)) return false;
  // Taken after the file has been read, so that slow storage does not hold up masking of frames.
  const std::unique_lock<std::shared_mutex> locked(lock_);
  return DecodeMaskBitmap(bytes.data(), bytes.size(),
                          plane == MaskPlane::kStatic ? static_ : dynamic_);
}

bool CScreenMasks::SaveMask(std::string_view fileName, MaskPlane plane) const {
  const std::string* path = MaskFilePath(fileName);
  if (path == nullptr) return false;
  std::string bytes;
  {
    // Held for encoding only; the write below works on the finished copy.
    const std::shared_lock<std::shared_mutex> locked(lock_);
    bytes = EncodeMaskBitmap(plane == MaskPlane::kStatic ? static_ : dynamic_);
  }
  return WriteWholeFile(*path, bytes);
}

// Sets the counter to its maximum where the dynamic plane blocks and to 0 elsewhere, so that
// UpdateDynamicMask starts from counts that agree with the mask.
void CScreenMasks::SeedBrightCounterFromDynamicMask() {
  const std::unique_lock<std::shared_mutex> locked(lock_);
  if (brightCounter_.Count() != dynamic_.Count()) return;
  const unsigned short* mask = dynamic_.Data();
  unsigned char* counter = brightCounter_.Data();
  for (int32_t i = 0; i < dynamic_.Count(); ++i) counter[i] = mask[i] == kMaskBlocked ? 255 : 0;
}

void CScreenMasks::ResetStaticMask() {
  const std::unique_lock<std::shared_mutex> locked(lock_);
  Fill(static_, kMaskPass);
}

// Pixels of exactly 255 are screen. They are widened by the swell size and become the only open
// part of the static mask, replacing whatever was blocked or opened before.
bool CScreenMasks::BuildStaticMaskFromScreenArea(const CImageFrameT<unsigned char>& screenMask) {
  const int32_t width = screenMask.Width();
  const int32_t height = screenMask.Height();
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height != screenMask.Count())
    return false;
  int32_t swell = ReadAutoCalibrateMaskAreaSwellSize();
  if (swell <= 0) swell = 1;

  BinaryImage screen{width, height, std::vector<uint8_t>(static_cast<size_t>(screenMask.Count()))};
  for (size_t i = 0; i < screen.pixels.size(); ++i) screen.pixels[i] = screenMask.Data()[i] == 255;
  // The window is 2 * swell wide and leans right and down: with a swell of 3, a screen pixel at x
  // = 10 opens x = 8 to 13.
  const BinaryImage open = GrowWindow(screen, swell, swell - 1);

  // The size is compared under the lock because a Resize may have come in while the window was
  // growing.
  const std::unique_lock<std::shared_mutex> locked(lock_);
  if (static_.Width() != width || static_.Height() != height || !HasElementPerPixel(static_))
    return false;
  unsigned short* mask = static_.Data();
  for (size_t i = 0; i < open.pixels.size(); ++i)
    mask[i] = open.pixels[i] ? kMaskPass : kMaskBlocked;
  return true;
}

// The rectangle is in 640 x 480 reference coordinates, whatever the mask size. Repeated calls add
// up.
void CScreenMasks::MaskRect(const RECT& rect) {
  const std::unique_lock<std::shared_mutex> locked(lock_);
  FillRect(static_, rect, kMaskBlocked);
}

void CScreenMasks::UnmaskRect(const RECT& rect) {
  const std::unique_lock<std::shared_mutex> locked(lock_);
  FillRect(static_, rect, kMaskPass);
}

// Both fills share one lock, so no frame is masked with the fully blocked state in between. An
// empty rectangle leaves everything blocked.
void CScreenMasks::MaskAllButRect(const RECT& rect) {
  const std::unique_lock<std::shared_mutex> locked(lock_);
  Fill(static_, kMaskBlocked);
  FillRect(static_, rect, kMaskPass);
}

void CScreenMasks::StartClutterDetection(uint8_t threshold) {
  const std::unique_lock<std::shared_mutex> locked(lock_);
  Fill(clutter_, kMaskPass);
  clutterThreshold_.store(threshold);
  clutterMode_.store(1);
}

// Clutter is only ever added to the static mask, so areas blocked earlier stay blocked. The mode
// ends even when the planes do not match and nothing is merged.
void CScreenMasks::FinishClutterDetection() {
  // A negative radius leaves only the element itself, as a radius of 0 does.
  const int32_t radius = std::max(ReadClutterMaskingAreaInflationRadius(), 0);
  const std::unique_lock<std::shared_mutex> locked(lock_);
  if (HasElementPerPixel(static_) && clutter_.Count() == static_.Count()) {
    BinaryImage clutter{static_.Width(), static_.Height(),
                        std::vector<uint8_t>(static_cast<size_t>(clutter_.Count()))};
    for (size_t i = 0; i < clutter.pixels.size(); ++i)
      clutter.pixels[i] = clutter_.Data()[i] == kMaskBlocked;
    // A radius of 2 turns a single clutter pixel into a blocked square of 5 x 5.
    const BinaryImage grown = GrowWindow(clutter, radius, radius);
    unsigned short* mask = static_.Data();
    for (size_t i = 0; i < grown.pixels.size(); ++i)
      if (grown.pixels[i]) mask[i] = kMaskBlocked;
  }
  clutterMode_.store(0);
}

// Does not look at the clutter mode, so calling it only during detection is up to the caller. A
// frame of another size is ignored and not timed.
void CScreenMasks::AccumulateClutter(const MaskFrame& frame) {
  int64_t start = 0;
  int64_t end = 0;
  {
    const std::unique_lock<std::shared_mutex> locked(lock_);
    if (frame.Width() != clutter_.Width() || frame.Height() != clutter_.Height() ||
        frame.Count() != clutter_.Count() || !HasElementPerPixel(clutter_)) {
      return;
    }
    // Started with the lock already held, so waiting for it is not part of the measured time.
    start = platform::QueryPerformanceCounter();
    AccumulateClutterPairs(frame.Data(), clutter_.Data(), clutter_.Count() / 2,
                           static_cast<uint8_t>(clutterThreshold_.load()));
    end = platform::QueryPerformanceCounter();
  }
  const uint64_t us =
      app::ScopedStopwatch::ElapsedMicroseconds(start, end, platform::QueryPerformanceFrequency());
  char line[64];
  // The longest line is 15 + 9 + 20 + 5 = 49 characters with a 20-digit time, which fits the
  // buffer with its terminator.
  std::snprintf(line, sizeof line, "%s: elapse %" PRIu64 " us\r\n", kClutterTimingName, us);
  platform::DebugOutput(line);
}

void CScreenMasks::UpdateDynamicMask() {
  const std::unique_lock<std::shared_mutex> locked(lock_);
  if (brightCounter_.Count() != dynamic_.Count()) return;
  UpdateDynamicMaskFromCounter(brightCounter_.Data(), dynamic_.Data(), dynamic_.Count());
}

// The counter is cleared along with the mask; otherwise the next UpdateDynamicMask would work from
// counts gathered before the reset.
void CScreenMasks::ResetDynamicMask() {
  const std::unique_lock<std::shared_mutex> locked(lock_);
  Fill(dynamic_, kMaskPass);
  std::fill_n(brightCounter_.Data(), brightCounter_.Count(), 0);
}

// The plane is passed by reference and first read under the lock in ApplyMask. Resize assigns into
// the same member, so the reference stays valid across it.
void CScreenMasks::ApplyStaticMask(MaskFrame& frame) const { ApplyMask(frame, static_); }

void CScreenMasks::ApplyDynamicMask(MaskFrame& frame) const { ApplyMask(frame, dynamic_); }

// The shared lock lets several threads mask their own frames at once. A frame whose size differs,
// such as one captured before a Resize, is left unmasked.
void CScreenMasks::ApplyMask(MaskFrame& frame, const MaskFrame& mask) const {
  const std::shared_lock<std::shared_mutex> locked(lock_);
  if (frame.Width() != mask.Width() || frame.Height() != mask.Height() ||
      frame.Count() != mask.Count()) {
    return;
  }
  AndMask16(frame.Data(), mask.Data(), frame.Count());
}

}  // namespace lumeno::tracking
