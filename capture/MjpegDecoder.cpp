#include "MjpegDecoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>

namespace lumeno::capture {

namespace {

// Warnings (a truncated stream, corrupt entropy data) fail the decode, so a
// damaged frame never passes for a whole one; the scan limit keeps a hostile
// progressive stream from taking seconds.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

size_t PlaneBytes(int component, int width, int height, int subsampling) {
  const int w = tjPlaneWidth(component, width, subsampling);
  const int h = tjPlaneHeight(component, height, subsampling);
  if (w <= 0 || h <= 0) return 0;
  return static_cast<size_t>(w) * static_cast<size_t>(h);
}

inline unsigned short Pair(uint8_t luma, uint8_t chroma) {
  return static_cast<unsigned short>(luma | (chroma << 8));
}

// Chroma of pair k of a row, for a chroma row of the given horizontal factor.
inline uint8_t ChromaForPair(const uint8_t* row, int k, int horizontalFactor) {
  switch (horizontalFactor) {
    case 1:
      return static_cast<uint8_t>((row[2 * k] + row[2 * k + 1] + 1) >> 1);
    case 4:
      return row[k >> 1];
    default:
      return row[k];
  }
}

int HorizontalFactor(int subsampling) {
  switch (subsampling) {
    case TJSAMP_444:
    case TJSAMP_440:
      return 1;
    case TJSAMP_411:
      return 4;
    default:
      return 2;
  }
}

int VerticalFactor(int subsampling) {
  return subsampling == TJSAMP_420 || subsampling == TJSAMP_440 ? 2 : 1;
}

}  // namespace

MjpegDecoder::MjpegDecoder() : handle_(tjInitDecompress()) {}

MjpegDecoder::~MjpegDecoder() {
  if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

void MjpegDecoder::ResetHandle() {
  // libjpeg-turbo 2.1 can leave a handle stuck inside a header it gave up on,
  // and then refuses every later, sound stream; a failed sample is rare
  // enough to pay for a new handle.
  if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
  handle_ = tjInitDecompress();
}

bool MjpegDecoder::StartsWithQuantTables(const uint8_t* sample, size_t sampleSize) {
  return sample != nullptr && sampleSize >= 4 && sample[0] == 0xFF && sample[1] == 0xD8 &&
         sample[2] == 0xFF && sample[3] == 0xDB;
}

bool MjpegDecoder::Prepare(int width, int height) {
  if (width <= 0 || height <= 0 || (width & 1) != 0) return false;
  if (width == preparedWidth_ && height == preparedHeight_) return true;
  // Room for the largest plane of any subsampling, so a camera that changes
  // subsampling mid-stream costs nothing either.
  size_t luma = 0;
  size_t chroma = 0;
  for (int s = 0; s < TJ_NUMSAMP; ++s) {
    luma = std::max(luma, PlaneBytes(0, width, height, s));
    if (s != TJSAMP_GRAY) chroma = std::max(chroma, PlaneBytes(1, width, height, s));
  }
  if (luma == 0 || chroma == 0) return false;
  planeY_.resize(luma);
  planeU_.resize(chroma);
  planeV_.resize(chroma);
  preparedWidth_ = width;
  preparedHeight_ = height;
  return true;
}

bool MjpegDecoder::DecodePlanes(const uint8_t* sample, size_t sampleSize, int width, int height,
                                int* subsampling) {
  tjhandle handle = static_cast<tjhandle>(handle_);
  if (sampleSize > ULONG_MAX) return false;
  const auto size = static_cast<unsigned long>(sampleSize);
  int streamWidth = 0;
  int streamHeight = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, sample, size, &streamWidth, &streamHeight, subsampling,
                          &colorspace) != 0) {
    ResetHandle();
    return false;
  }
  if (streamWidth != width || streamHeight != height) return false;
  if (colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY) return false;
  if (*subsampling < 0 || *subsampling >= TJ_NUMSAMP) return false;
  if (!Prepare(width, height)) return false;

  unsigned char* planes[3] = {planeY_.data(), planeU_.data(), planeV_.data()};
  int strides[3] = {tjPlaneWidth(0, width, *subsampling), 0, 0};
  if (*subsampling != TJSAMP_GRAY) {
    strides[1] = strides[2] = tjPlaneWidth(1, width, *subsampling);
  }
  if (tjDecompressToYUVPlanes(handle, sample, size, planes, width, strides, height, kDecodeFlags) !=
      0) {
    ResetHandle();
    return false;
  }
  return true;
}

void MjpegDecoder::PackYuy2(int subsampling, unsigned short* yuy2, int width, int height) const {
  const int lumaStride = tjPlaneWidth(0, width, subsampling);
  const int pairs = width / 2;
  if (subsampling == TJSAMP_GRAY) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* lumaRow = planeY_.data() + static_cast<size_t>(y) * lumaStride;
      unsigned short* out = yuy2 + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) out[x] = Pair(lumaRow[x], 0x80);
    }
    return;
  }
  const int chromaStride = tjPlaneWidth(1, width, subsampling);
  const int horizontal = HorizontalFactor(subsampling);
  const int vertical = VerticalFactor(subsampling);
  for (int y = 0; y < height; ++y) {
    const uint8_t* lumaRow = planeY_.data() + static_cast<size_t>(y) * lumaStride;
    const size_t chromaOffset = static_cast<size_t>(y / vertical) * chromaStride;
    const uint8_t* uRow = planeU_.data() + chromaOffset;
    const uint8_t* vRow = planeV_.data() + chromaOffset;
    unsigned short* out = yuy2 + static_cast<size_t>(y) * width;
    if (horizontal == 2) {
      for (int k = 0; k < pairs; ++k) {
        out[2 * k] = Pair(lumaRow[2 * k], uRow[k]);
        out[2 * k + 1] = Pair(lumaRow[2 * k + 1], vRow[k]);
      }
    } else {
      for (int k = 0; k < pairs; ++k) {
        out[2 * k] = Pair(lumaRow[2 * k], ChromaForPair(uRow, k, horizontal));
        out[2 * k + 1] = Pair(lumaRow[2 * k + 1], ChromaForPair(vRow, k, horizontal));
      }
    }
  }
}

bool MjpegDecoder::Decode(const uint8_t* sample, size_t sampleSize, unsigned short* yuy2, int width,
                          int height, MjpegStartRule rule) {
  if (handle_ == nullptr || sample == nullptr || yuy2 == nullptr) return false;
  if (width <= 0 || height <= 0 || (width & 1) != 0) return false;
  if (!StartsWithQuantTables(sample, sampleSize)) {
    ++unusualStarts_;
    if (rule == MjpegStartRule::kRefuse) return false;
  }
  int subsampling = 0;
  if (!DecodePlanes(sample, sampleSize, width, height, &subsampling)) return false;
  PackYuy2(subsampling, yuy2, width, height);
  return true;
}

bool MjpegDecoder::Decode(const uint8_t* sample, size_t sampleSize,
                          CImageFrameT<unsigned short>& frame, MjpegStartRule rule) {
  const int64_t elements = static_cast<int64_t>(frame.Width()) * frame.Height();
  if (frame.Data() == nullptr || elements <= 0 || elements > frame.Count()) return false;
  return Decode(sample, sampleSize, frame.Data(), frame.Width(), frame.Height(), rule);
}

}  // namespace lumeno::capture
