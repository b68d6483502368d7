// AVI files: RIFF AVI 1.0 with one video stream, one chunk per sample and an
// idx1 index. This stands in for the AVIFile writing and reading functions.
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

// Reading the first video stream of an AVI 1.0 file. The file is outside
// input: every size and offset is checked against the file before use, so a
// malformed file makes Open fail with a reason instead of reading out of
// bounds or allocating what it claims. Failures return false with an errno
// value in LastError() (EBADMSG for a malformed file, EFBIG for one over the
// limits) and a fixed text in LastErrorText(); nothing throws. Not
// thread-safe.
class LUMENO_PLATFORM_API AviReader {
 public:
  static constexpr uint32_t kMaxSampleBytes = 64u << 20;
  static constexpr uint32_t kMaxSamples = 1u << 20;
  static constexpr int32_t kMaxDimension = 16384;

  AviReader();
  ~AviReader();
  AviReader(const AviReader&) = delete;
  AviReader& operator=(const AviReader&) = delete;

  // Opens the file at path (UTF-8) and builds the sample table of its first
  // video stream: from idx1, whose offsets may count from the 'movi' code or
  // from the file's start, or by walking 'movi' when idx1 is missing or names
  // no sample of the stream. An open file is closed first.
  bool Open(const std::string& path);
  // The same on a descriptor the caller keeps owning; it must stay open
  // until Close.
  bool OpenDescriptor(int fd);
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  // The stream's header and format as the file states them (valid while
  // open). The length field is the file's claim; SampleCount() is what the
  // reader found.
  const AviStreamHeader& StreamHeader() const { return header_; }
  const AviBitmapFormat& Format() const { return format_; }
  // The stream's number in the file (its chunks are named after it).
  uint32_t StreamNumber() const { return streamNumber_; }
  uint32_t SampleCount() const { return static_cast<uint32_t>(samples_.size()); }
  // Bytes of sample i, 0 for an index past the end.
  uint32_t SampleBytes(uint32_t i) const;
  bool IsKeyFrame(uint32_t i) const;
  // True when the table came from idx1, false when from walking 'movi'.
  bool IndexedByIdx1() const { return fromIdx1_; }

  // Reads sample i into buffer. Fails (nothing or part of buffer written)
  // when i is past the end, the sample is larger than capacity (ENOBUFS), or
  // the read fails. On success *bytes, when given, is the sample's size.
  // Allocates nothing.
  bool ReadSample(uint32_t i, void* buffer, uint32_t capacity, uint32_t* bytes = nullptr);

  int LastError() const { return lastError_; }
  const char* LastErrorText() const { return lastErrorText_; }

 private:
  struct Sample {
    uint64_t dataAt;  // file offset of the sample's bytes
    uint32_t bytes;
    uint32_t flags;
  };
  struct Extent {
    uint64_t begin;  // first data byte
    uint64_t end;    // one past the last
  };

  bool Fail(int error, const char* text);
  bool ReadAt(uint64_t offset, void* data, size_t bytes);
  template <typename Visit>
  bool ForEachChunk(const Extent& in, Visit&& visit);
  bool Parse();
  bool ParseHeaderList(const Extent& hdrl);
  bool ParseStreamList(const Extent& strl, uint32_t number, bool* isVideo);
  bool ParseIdx1(const Extent& idx1);
  bool FindIdx1Base(const uint8_t* firstEntry, uint64_t* base);
  bool WalkMovi(const Extent& list, int depth);
  bool AddSample(uint64_t dataAt, uint32_t bytes, uint32_t flags);
  bool IsStreamChunk(uint32_t id) const;

  int fd_ = -1;
  bool ownsFd_ = false;
  int lastError_ = 0;
  const char* lastErrorText_ = "";
  uint64_t fileBytes_ = 0;
  AviStreamHeader header_;
  AviBitmapFormat format_;
  uint32_t streamNumber_ = 0;
  bool haveStream_ = false;
  bool fromIdx1_ = false;
  uint64_t moviCodeAt_ = 0;  // file offset of the 'movi' list type
  Extent movi_{0, 0};
  std::vector<Sample> samples_;
};

}  // namespace lumeno::platform
