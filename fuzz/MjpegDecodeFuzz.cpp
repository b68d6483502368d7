// Random bytes into the MJPEG decoder, for a 64 x 48 frame and for the size
// the bytes' own frame header declares (up to 256 x 256). Besides crashes
// and reads outside the input, it stops on a broken promise: a refused
// sample leaves the frame as it was, a sample the strict start rule lets
// through begins FF D8 FF DB, a sample's fate and pixels depend on its own
// bytes only (the decoder that saw every earlier input, the same decoder
// after a sound sample with other tables, and a fresh decoder all agree),
// and whatever came before, a sound sample still decodes.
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

std::vector<uint8_t> Encode(int subsampling, int quality, int flags) {
  std::vector<uint8_t> rgb(16 * 16 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  Check(tjCompress2(handle, rgb.data(), 16, 0, 16, TJPF_RGB, &jpeg, &size, subsampling, quality,
                    flags) == 0);
  std::vector<uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

// Sound 16 x 16 samples, made once: a camera-like one with the standard
// tables, and a progressive one whose quantisation and Huffman tables differ
// from those, for a sample to borrow if the decoder let it.
const std::vector<uint8_t>& SoundSample() {
  static const std::vector<uint8_t> sample = Encode(TJSAMP_422, 85, 0);
  return sample;
}
const std::vector<uint8_t>& OtherTablesSample() {
  static const std::vector<uint8_t> sample = Encode(TJSAMP_420, 40, TJFLAG_PROGRESSIVE);
  return sample;
}

void DecodeSound(MjpegDecoder& decoder, const std::vector<uint8_t>& sound) {
  Frame frame;
  Check(frame.Create(16, 16, 2) == 1);
  Check(decoder.Decode(sound.data(), sound.size(), frame));
}

// The sample into a fresh frame; the frame as it was when refused.
bool DecodeInto(MjpegDecoder& decoder, const uint8_t* data, size_t size, Frame& frame,
                MjpegStartRule rule) {
  Fill(frame);
  const bool decoded = decoder.Decode(data, size, frame, rule);
  if (!decoded) Check(IsUntouched(frame));
  return decoded;
}

bool SameFrames(const Frame& a, const Frame& b) {
  return std::memcmp(a.Data(), b.Data(), static_cast<size_t>(a.Count()) * 2) == 0;
}

void FuzzSize(MjpegDecoder& decoder, const uint8_t* data, size_t size, int width, int height,
              MjpegStartRule rule) {
  Frame first;
  Check(first.Create(width, height, 2) == 1);
  Frame again = first;
  const bool decoded = DecodeInto(decoder, data, size, first, rule);
  if (decoded && rule == MjpegStartRule::kRefuse)
    Check(MjpegDecoder::StartsWithQuantTables(data, size));

  DecodeSound(decoder, OtherTablesSample());
  Check(DecodeInto(decoder, data, size, again, rule) == decoded);
  if (decoded) Check(SameFrames(first, again));

  MjpegDecoder fresh;
  Check(fresh.IsValid());
  Check(DecodeInto(fresh, data, size, again, rule) == decoded);
  if (decoded) Check(SameFrames(first, again));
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

  DecodeSound(decoder, SoundSample());
  return 0;
}
