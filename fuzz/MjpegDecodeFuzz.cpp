// Random bytes into the MJPEG decoder, for a 64 x 48 frame and for the size
// the bytes' own frame header declares (up to 256 x 256). Besides crashes
// and reads outside the input, it stops on a broken promise: a refused
// sample leaves the frame as it was, a sample the strict start rule lets
// through begins FF D8 FF DB, an accepted sample decodes the same twice, and
// whatever came before, a sound sample still decodes.
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MjpegDecoder.h"

using lumeno::capture::MjpegDecoder;
using lumeno::capture::MjpegStartRule;
using Frame = CImageFrameT<unsigned short>;

namespace {

constexpr unsigned short kUntouched = 0xA55A;

void Check(bool condition) {
  if (!condition) std::abort();
}

void Fill(Frame& frame) {
  for (int32_t i = 0; i < frame.Count(); ++i) frame.Data()[i] = kUntouched;
}

bool IsUntouched(const Frame& frame) {
  for (int32_t i = 0; i < frame.Count(); ++i)
    if (frame.Data()[i] != kUntouched) return false;
  return true;
}

// A sound 16 x 16 sample, made once.
const std::vector<uint8_t>& SoundSample() {
  static const std::vector<uint8_t> sample = [] {
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    Check(tjCompress2(handle, rgb.data(), 16, 0, 16, TJPF_RGB, &jpeg, &size, TJSAMP_422, 85, 0) ==
          0);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
  }();
  return sample;
}

void FuzzSize(MjpegDecoder& decoder, const uint8_t* data, size_t size, int width, int height,
              MjpegStartRule rule) {
  Frame frame;
  Check(frame.Create(width, height, 2) == 1);
  Fill(frame);
  if (!decoder.Decode(data, size, frame, rule)) {
    Check(IsUntouched(frame));
    return;
  }
  if (rule == MjpegStartRule::kRefuse) Check(MjpegDecoder::StartsWithQuantTables(data, size));
  Frame again = frame;
  Fill(again);
  Check(decoder.Decode(data, size, again, rule));
  Check(std::memcmp(frame.Data(), again.Data(), static_cast<size_t>(frame.Count()) * 2) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MjpegDecoder decoder;
  Check(decoder.IsValid());
  FuzzSize(decoder, data, size, 64, 48, MjpegStartRule::kDecodeAnyway);

  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const bool header = tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width,
                                          &height, &subsampling, &colorspace) == 0;
  tjDestroy(handle);
  if (header && width > 0 && width <= 256 && (width & 1) == 0 && height > 0 && height <= 256) {
    FuzzSize(decoder, data, size, width, height, MjpegStartRule::kDecodeAnyway);
    FuzzSize(decoder, data, size, width, height, MjpegStartRule::kRefuse);
  }

  const std::vector<uint8_t>& sound = SoundSample();
  Frame frame;
  Check(frame.Create(16, 16, 2) == 1);
  Check(decoder.Decode(sound.data(), sound.size(), frame));
  return 0;
}
