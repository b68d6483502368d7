// The MJPEG decoder of the frame filter: one JPEG sample in, one YUY2 working
// frame out (each 16-bit element: luma in the low byte, U or V alternately in
// the high byte).
//
// libjpeg decodes the sample into planes of the stream's own chroma
// subsampling (raw output: no upsampling, no colour conversion, the cheapest
// output it has); the planes are then packed into YUY2. 4:2:2, what cameras send, packs one to one;
// other subsamplings are brought to 4:2:2: chroma rows of 4:2:0 and 4:4:0 are repeated, chroma
// columns of 4:4:4 and 4:4:0 are averaged in pairs, chroma columns of 4:1:1 are repeated, and
// greyscale gets neutral chroma (0x80).
//
// Streams without Huffman tables (MJPEG as cameras send it) decode with the
// standard tables, which libjpeg supplies itself. Every other table must come
// with the frame: a frame's result depends on its own bytes only, never on
// the frames before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Vistrel.h"

namespace lumeno::capture {

// What to do with a sample that does not begin FF D8 FF DB (start of image,
// then the quantisation tables).
enum class MjpegStartRule {
  kDecodeAnyway,  // note it, decode regardless
  kRefuse,        // refuse the sample
};

class MjpegDecoder {
 public:
  MjpegDecoder();
  ~MjpegDecoder();
  MjpegDecoder(const MjpegDecoder&) = delete;
  MjpegDecoder& operator=(const MjpegDecoder&) = delete;

  // False when libjpeg could not give a decompressor; every Decode then
  // returns false.
  bool IsValid() const { return session_ != nullptr; }

  // True when sample begins with the bytes FF D8 FF DB.
  static bool StartsWithQuantTables(const uint8_t* sample, size_t sampleSize);

  // Decodes the JPEG in sample[0, sampleSize) into width x height YUY2
  // elements at yuy2. sampleSize may include padding after the image's end.
  // Returns true only when the whole image decoded without error or warning,
  // its size is exactly width x height and rule allows its start; otherwise
  // false with yuy2 untouched (the image is decoded into scratch memory and
  // only copied out when complete). width must be even and positive. One
  // decompressor serves every frame; after the first frame of a kind (size,
  // subsampling, baseline or progressive) a call allocates nothing, neither
  // here nor inside libjpeg, refused or not.
  bool Decode(const uint8_t* sample, size_t sampleSize, unsigned short* yuy2, int width, int height,
              MjpegStartRule rule = MjpegStartRule::kDecodeAnyway);

  // As above, into frame at its own width and height; false also when frame
  // holds fewer than width x height elements.
  bool Decode(const uint8_t* sample, size_t sampleSize, CImageFrameT<unsigned short>& frame,
              MjpegStartRule rule = MjpegStartRule::kDecodeAnyway);

  // Sizes the scratch planes for width x height. libjpeg's working memory is
  // learnt from the first frame. False on bad sizes.
  bool Prepare(int width, int height);

  // The number of samples that did not begin FF D8 FF DB, whatever the rule.
  uint64_t UnusualStartCount() const { return unusualStarts_; }

 private:
  struct Session;
  // How the decoded planes lie: strides, and how many luma columns and rows
  // share one chroma sample (0 for greyscale).
  struct PlaneLayout {
    int lumaStride = 0;
    int chromaStride = 0;
    int horizontal = 0;
    int vertical = 0;
  };

  bool DecodePlanes(const uint8_t* sample, size_t sampleSize, int width, int height,
                    PlaneLayout* layout);
  bool DecodeFrame(const uint8_t* sample, size_t sampleSize, int width, int height,
                   PlaneLayout* layout);
  bool PointRowsAtPlanes(PlaneLayout* layout);
  void ReadRawRows();
  void EndFrame();
  void PackYuy2(const PlaneLayout& layout, unsigned short* yuy2, int width, int height) const;

  std::unique_ptr<Session> session_;
  int preparedWidth_ = 0;
  int preparedHeight_ = 0;
  size_t planeRows_ = 0;  // rows each plane and its row pointers hold
  std::vector<uint8_t> planes_[3];
  std::vector<uint8_t*> rows_[3];
  uint64_t unusualStarts_ = 0;
};

}  // namespace lumeno::capture
