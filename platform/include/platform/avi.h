// Writing AVI files: RIFF AVI 1.0 with one video stream, one chunk per sample
// and an idx1 index. This stands in for the AVIFile writing functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"

namespace lumeno::platform {

// A four-character code as the file stores it, first character lowest.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// The stream header ('strh') as the caller chooses it. The writer fills in the
// length (samples written) and raises the suggested buffer size to the largest
// sample. The AVIFile stream fields that have no place in the file
// (capabilities, edit and format-change counts) are not represented.
struct AviStreamHeader {
  uint32_t type = MakeFourCC('v', 'i', 'd', 's');
  uint32_t handler = 0;
  uint32_t flags = 0;
  uint16_t priority = 0;
  uint16_t language = 0;
  uint32_t initialFrames = 0;
  uint32_t scale = 1;  // rate / scale samples per second
  uint32_t rate = 25;
  uint32_t start = 0;
  uint32_t suggestedBufferSize = 0;
  uint32_t quality = 0xFFFFFFFF;  // -1: the default quality
  uint32_t sampleSize = 0;        // 0: samples vary in size
  int16_t frameLeft = 0;
  int16_t frameTop = 0;
  int16_t frameRight = 0;
  int16_t frameBottom = 0;
};

// The video stream format ('strf'), laid out as a BITMAPINFOHEADER.
struct AviBitmapFormat {
  int32_t width = 0;
  int32_t height = 0;  // positive: bottom-up rows for RGB formats
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = 0;  // 0 for uncompressed RGB, else a four-character code
  uint32_t imageSize = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t colorsUsed = 0;
  uint32_t colorsImportant = 0;
};

// One AVI file being written. Failures return false and leave the reason as
// an errno value in LastError(); nothing throws. Not thread-safe.
class LUMENO_PLATFORM_API AviWriter {
 public:
  // AVI 1.0 readers take sizes and offsets as signed 32-bit numbers and many
  // stop at 1 GiB, so a file never grows beyond this, index included.
  static constexpr uint32_t kMaxFileBytes = 1u << 30;

  AviWriter();
  ~AviWriter();  // closes the file as Close() does
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Creates or truncates the file at path (UTF-8) and writes the headers. An
  // open file is closed first. maxFileBytes lowers the size limit (values
  // above kMaxFileBytes are taken as kMaxFileBytes).
  bool Open(const std::string& path, const AviStreamHeader& header, const AviBitmapFormat& format,
            uint32_t maxFileBytes = kMaxFileBytes);

  // Appends one sample as the stream's next chunk. Refused (EFBIG, nothing
  // written) when the closed file would pass the size limit; a failed write
  // leaves the sample out and the file still closes to a valid AVI.
  bool WriteSample(const void* data, uint32_t bytes, bool keyFrame);

  // Writes the index, fills in the sizes and counts, and closes the file.
  // Returns false when any of that fails; the writer is closed either way.
  // Closing a writer that is not open returns true.
  bool Close();

  bool IsOpen() const { return fd_ >= 0; }
  // Samples written since Open.
  uint32_t SampleCount() const { return static_cast<uint32_t>(index_.size()); }
  // Bytes the file will have when closed now.
  uint64_t ClosedFileBytes() const;
  int LastError() const { return lastError_; }

 private:
  struct IndexEntry {
    uint32_t flags;
    uint32_t offset;  // of the chunk header, from the 'movi' code
    uint32_t bytes;
  };

  bool Fail(int error);
  bool WriteAt(uint64_t offset, const void* data, size_t bytes);
  bool WriteHeaders(const AviStreamHeader& header, const AviBitmapFormat& format);
  bool WriteIndex();
  bool PatchSizes();
  bool CutOffTail();
  bool ReserveIndexEntry();

  int fd_ = -1;
  int lastError_ = 0;
  uint32_t maxFileBytes_ = kMaxFileBytes;
  uint32_t chunkId_ = 0;
  uint32_t rate_ = 0;
  uint32_t scale_ = 0;
  uint32_t suggestedBufferSize_ = 0;
  uint32_t largestSample_ = 0;
  uint64_t moviEnd_ = 0;  // file offset after the last sample written
  std::vector<IndexEntry> index_;
};

}  // namespace lumeno::platform
