// Random bytes into the mask bitmap reader, for masks of 32 x 8, 640 x 480
// and the size the bytes' own header names (up to 64 x 64). Besides crashes
// and reads outside the input, it stops on a broken promise: a refused input
// leaves the mask as it was, and an accepted one gives only pass or blocked
// elements and writes back to a bitmap that reads as the same mask.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ScreenMasks.h"

using lumeno::tracking::DecodeMaskBitmap;
using lumeno::tracking::EncodeMaskBitmap;
using lumeno::tracking::kMaskBlocked;
using lumeno::tracking::kMaskPass;
using lumeno::tracking::MaskFrame;

namespace {

constexpr unsigned short kUntouched = 0x1234;  // neither pass nor blocked

void Check(bool condition) {
  if (!condition) std::abort();
}

void FuzzSize(const uint8_t* data, size_t size, int32_t width, int32_t height, MaskFrame& mask) {
  if (mask.Width() != width || mask.Height() != height) Check(mask.Create(width, height, 2) == 1);
  for (int32_t i = 0; i < mask.Count(); ++i) mask.Data()[i] = kUntouched;
  if (!DecodeMaskBitmap(data, size, mask)) {
    for (int32_t i = 0; i < mask.Count(); ++i) Check(mask.Data()[i] == kUntouched);
    return;
  }
  for (int32_t i = 0; i < mask.Count(); ++i)
    Check(mask.Data()[i] == kMaskPass || mask.Data()[i] == kMaskBlocked);
  const std::string again = EncodeMaskBitmap(mask);
  MaskFrame reread;
  Check(reread.Create(width, height, 2) == 1);
  Check(
      DecodeMaskBitmap(reinterpret_cast<const unsigned char*>(again.data()), again.size(), reread));
  for (int32_t i = 0; i < mask.Count(); ++i) Check(reread.Data()[i] == mask.Data()[i]);
}

int32_t Le32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                              (static_cast<uint32_t>(at[2]) << 16) |
                              (static_cast<uint32_t>(at[3]) << 24));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MaskFrame small, full, named;
  FuzzSize(data, size, 32, 8, small);
  const int32_t width = size >= 26 ? Le32(data + 18) : 0;
  const int32_t height = size >= 26 ? Le32(data + 22) : 0;
  if (width == 640) {
    FuzzSize(data, size, 640, 480, full);
  } else {
    // Refused on the width alone; refilling 640 x 480 for every input would
    // slow the run down a hundredfold, so only the ends are watched.
    if (full.Count() == 0) Check(full.Create(640, 480, 2) == 1);
    full.Data()[0] = full.Data()[full.Count() - 1] = kUntouched;
    Check(!DecodeMaskBitmap(data, size, full));
    Check(full.Data()[0] == kUntouched && full.Data()[full.Count() - 1] == kUntouched);
  }
  if (width >= 1 && width <= 64 && height >= -64 && height <= 64 && height != 0)
    FuzzSize(data, size, width, height < 0 ? -height : height, named);
  return 0;
}
