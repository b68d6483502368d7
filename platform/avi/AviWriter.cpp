/*
 * Writes a one-stream AVI file: a fixed header block, the samples as chunks, then an index. Open
 * puts the header at offset 0 with its totals still zero, WriteSample appends at moviEnd_ and
 * records an entry in index_, and Close writes the index behind the last sample, fills in the
 * totals and cuts off leftover bytes. Every write names its own offset, so moviEnd_ and index_
 * decide where the next bytes go and how long the closed file is. Failures return false and leave
 * the cause in lastError_.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/avi.h"

namespace lumeno::platform {

namespace {

// The header block is fixed: RIFF, hdrl (avih, strl (strh, strf)), movi.
constexpr uint32_t kAvihBytes = 56;
constexpr uint32_t kStrhBytes = 56;
constexpr uint32_t kStrfBytes = 40;
constexpr uint32_t kStrlBytes = 4 + (8 + kStrhBytes) + (8 + kStrfBytes);
constexpr uint32_t kHdrlBytes = 4 + (8 + kAvihBytes) + (8 + kStrlBytes);

// Each 12 below is a RIFF or LIST header (code, size, form) and each 8 a chunk header. That puts
// avih at 32, strh at 108, strf at 172 and the movi size at 216. PatchSizes writes straight to
// these offsets, so they must follow the field order in WriteHeaders.
constexpr uint32_t kRiffSizeAt = 4;
constexpr uint32_t kAvihAt = 12 + 12 + 8;
constexpr uint32_t kStrhAt = kAvihAt + kAvihBytes + 12 + 8;
constexpr uint32_t kStrfAt = kStrhAt + kStrhBytes + 8;
constexpr uint32_t kMoviSizeAt = kStrfAt + kStrfBytes + 4;
constexpr uint32_t kMoviCodeAt = kMoviSizeAt + 4;  // index offsets count from here
constexpr uint32_t kHeaderBytes = kMoviCodeAt + 4;
// The offsets and the nested list sizes are worked out separately and must meet: 12 + 8 + 192 + 12
// = 224.
static_assert(kHeaderBytes == 12 + 8 + kHdrlBytes + 12);

constexpr uint32_t kAvihMaxBytesPerSecAt = kAvihAt + 4;
constexpr uint32_t kAvihTotalFramesAt = kAvihAt + 16;
constexpr uint32_t kAvihSuggestedBufferAt = kAvihAt + 28;
constexpr uint32_t kStrhLengthAt = kStrhAt + 32;
constexpr uint32_t kStrhSuggestedBufferAt = kStrhAt + 36;

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyFrame = 0x10;
constexpr uint32_t kChunkHeaderBytes = 8;
constexpr uint32_t kIndexEntryBytes = 16;
constexpr size_t kInitialIndexEntries = 4096;

// Stores integers low byte first on any host, as RIFF needs. It does not know where the buffer
// ends, so the caller must size the array for everything it chains.
class ByteWriter {
 public:
  explicit ByteWriter(uint8_t* p) : p_(p) {}
  ByteWriter& U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  ByteWriter& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  ByteWriter& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  ByteWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  ByteWriter& Zeros(size_t n) {
    std::memset(p_, 0, n);
    p_ += n;
    return *this;
  }

 private:
  uint8_t* p_;
};

// RIFF chunks start at even offsets: 5 bytes take up 6, while 6 stay 6.
uint32_t Padded(uint32_t bytes) { return bytes + (bytes & 1); }

// Adding rate / 2 rounds to the nearest: rate 30000 with scale 1001 gives 33367. The product is
// 64-bit and the result is capped, so a very slow rate does not wrap.
uint32_t MicrosecondsPerFrame(uint32_t rate, uint32_t scale) {
  if (rate == 0) return 0;
  return static_cast<uint32_t>(
      std::min<uint64_t>((1000000ull * scale + rate / 2) / rate, UINT32_MAX));
}

uint32_t MaxBytesPerSecond(uint32_t largestSample, uint32_t rate, uint32_t scale) {
  if (scale == 0) return 0;
  // Rounds up, unlike the frame time: 1000-byte samples at 30000/1001 give 29971.
  const uint64_t perSecond = (static_cast<uint64_t>(largestSample) * rate + scale - 1) / scale;
  return static_cast<uint32_t>(std::min<uint64_t>(perSecond, UINT32_MAX));
}

}  // namespace

AviWriter::AviWriter() = default;

AviWriter::~AviWriter() { Close(); }

bool AviWriter::Fail(int error) {
  lastError_ = error;
  return false;
}

bool AviWriter::WriteAt(uint64_t offset, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  // pwrite may take only part of the data, so the loop goes on from the advanced pointer and
  // offset. Zero bytes succeed without a call.
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd_, p, bytes, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // A zero return sets no errno, and retrying it might never end.
    if (n == 0) return Fail(EIO);
    p += n;
    offset += static_cast<uint64_t>(n);
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool AviWriter::WriteHeaders(const AviStreamHeader& h, const AviBitmapFormat& f) {
  uint8_t block[kHeaderBytes];
  ByteWriter w(block);
  w.U32(MakeFourCC('R', 'I', 'F', 'F')).U32(kHeaderBytes - 8).U32(MakeFourCC('A', 'V', 'I', ' '));
  w.U32(MakeFourCC('L', 'I', 'S', 'T')).U32(kHdrlBytes).U32(MakeFourCC('h', 'd', 'r', 'l'));
  w.U32(MakeFourCC('a', 'v', 'i', 'h')).U32(kAvihBytes);
  // The byte rate here and the frame count on the next line stay zero until PatchSizes runs.
  w.U32(MicrosecondsPerFrame(h.rate, h.scale)).U32(0).U32(0).U32(kAvifHasIndex);
  w.U32(0).U32(h.initialFrames).U32(1).U32(h.suggestedBufferSize);
  w.I32(f.width).I32(f.height).Zeros(16);
  w.U32(MakeFourCC('L', 'I', 'S', 'T')).U32(kStrlBytes).U32(MakeFourCC('s', 't', 'r', 'l'));
  w.U32(MakeFourCC('s', 't', 'r', 'h')).U32(kStrhBytes);
  w.U32(h.type).U32(h.handler).U32(h.flags).U16(h.priority).U16(h.language);
  w.U32(h.initialFrames).U32(h.scale).U32(h.rate).U32(h.start).U32(0);
  w.U32(h.suggestedBufferSize).U32(h.quality).U32(h.sampleSize);
  w.I16(h.frameLeft).I16(h.frameTop).I16(h.frameRight).I16(h.frameBottom);
  w.U32(MakeFourCC('s', 't', 'r', 'f')).U32(kStrfBytes);
  // The size goes in again as the bitmap header's own first field, apart from the chunk size
  // before it.
  w.U32(kStrfBytes).I32(f.width).I32(f.height).U16(f.planes).U16(f.bitCount);
  w.U32(f.compression).U32(f.imageSize).I32(f.xPelsPerMeter).I32(f.yPelsPerMeter);
  w.U32(f.colorsUsed).U32(f.colorsImportant);
  w.U32(MakeFourCC('L', 'I', 'S', 'T')).U32(4).U32(MakeFourCC('m', 'o', 'v', 'i'));
  return WriteAt(0, block, sizeof block);
}

bool AviWriter::Open(const std::string& path, const AviStreamHeader& header,
                     const AviBitmapFormat& format, uint32_t maxFileBytes) {
  Close();
  maxFileBytes_ = std::min(maxFileBytes, kMaxFileBytes);
  // Even a file without samples needs the header and an empty index, 224 + 8 = 232 bytes. This
  // comes before the open because O_TRUNC would empty an existing file.
  if (kHeaderBytes + kChunkHeaderBytes > maxFileBytes_) return Fail(EFBIG);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return Fail(errno);
  // Uncompressed RGB chunks are 'db', everything else 'dc'.
  chunkId_ = MakeFourCC('0', '0', 'd', format.compression == 0 ? 'b' : 'c');
  rate_ = header.rate;
  scale_ = header.scale;
  suggestedBufferSize_ = header.suggestedBufferSize;
  largestSample_ = 0;
  moviEnd_ = kHeaderBytes;
  index_.clear();
  bool ok = WriteHeaders(header, format);
  if (ok) {
    try {
      index_.reserve(kInitialIndexEntries);
    } catch (const std::bad_alloc&) {
      ok = Fail(ENOMEM);
    }
  }
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

// Length the file would have if closed now. One 5-byte sample ends at 238, so the result is 238 +
// 8 + 16 = 262.
uint64_t AviWriter::ClosedFileBytes() const {
  return moviEnd_ + kChunkHeaderBytes + static_cast<uint64_t>(index_.size()) * kIndexEntryBytes;
}

// Called before any byte of a sample is written, so that the push_back after the writes needs no
// allocation.
bool AviWriter::ReserveIndexEntry() {
  if (index_.size() < index_.capacity()) return true;
  try {
    index_.reserve(std::max<size_t>(kInitialIndexEntries, index_.capacity() * 2));
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
  return true;
}

bool AviWriter::WriteSample(const void* data, uint32_t bytes, bool keyFrame) {
  if (!IsOpen()) return Fail(EBADF);
  if (data == nullptr && bytes > 0) return Fail(EINVAL);
  // The index entry counts already, although it is written only at closing: a 5-byte sample needs
  // 8 + 6 + 16 = 30 bytes.
  const uint64_t growth = kChunkHeaderBytes + Padded(bytes) + kIndexEntryBytes;
  if (ClosedFileBytes() + growth > maxFileBytes_) return Fail(EFBIG);
  if (!ReserveIndexEntry()) return false;
  uint8_t chunkHeader[kChunkHeaderBytes];
  ByteWriter(chunkHeader).U32(chunkId_).U32(bytes);
  const uint8_t pad = 0;
  const uint64_t at = moviEnd_;
  // On failure moviEnd_ stays, so the next sample or the index overwrites
  // whatever part of this one reached the file.
  if (!WriteAt(at, chunkHeader, sizeof chunkHeader) ||
      !WriteAt(at + kChunkHeaderBytes, data, bytes) ||
      ((bytes & 1) != 0 && !WriteAt(at + kChunkHeaderBytes + bytes, &pad, 1)))
    return false;
  // The first sample, at 224, is listed with offset 224 - 220 = 4. The size leaves out the pad
  // byte.
  index_.push_back(
      {keyFrame ? kAviifKeyFrame : 0u, static_cast<uint32_t>(at - kMoviCodeAt), bytes});
  moviEnd_ = at + kChunkHeaderBytes + Padded(bytes);
  largestSample_ = std::max(largestSample_, bytes);
  return true;
}

bool AviWriter::WriteIndex() {
  // Written in blocks so that closing allocates nothing.
  constexpr size_t kEntriesPerBlock = 256;
  uint8_t block[kEntriesPerBlock * kIndexEntryBytes];
  uint8_t header[kChunkHeaderBytes];
  ByteWriter(header)
      .U32(MakeFourCC('i', 'd', 'x', '1'))
      .U32(static_cast<uint32_t>(index_.size() * kIndexEntryBytes));
  if (!WriteAt(moviEnd_, header, sizeof header)) return false;
  // moviEnd_ itself must not move here, since PatchSizes and CutOffTail still compute from it.
  uint64_t at = moviEnd_ + kChunkHeaderBytes;
  for (size_t first = 0; first < index_.size(); first += kEntriesPerBlock) {
    // 300 entries go out as 256 and then 44.
    const size_t count = std::min(kEntriesPerBlock, index_.size() - first);
    ByteWriter w(block);
    for (size_t i = first; i < first + count; ++i)
      w.U32(chunkId_).U32(index_[i].flags).U32(index_[i].offset).U32(index_[i].bytes);
    if (!WriteAt(at, block, count * kIndexEntryBytes)) return false;
    at += count * kIndexEntryBytes;
  }
  return true;
}

bool AviWriter::PatchSizes() {
  auto patch = [this](uint32_t at, uint32_t value) {
    uint8_t bytes[4];
    ByteWriter(bytes).U32(value);
    return WriteAt(at, bytes, sizeof bytes);
  };
  const uint32_t fileBytes = static_cast<uint32_t>(ClosedFileBytes());
  const uint32_t frames = SampleCount();
  const uint32_t suggested = std::max(suggestedBufferSize_, largestSample_);
  // RIFF sizes leave out the code and the size field. With one 5-byte sample this writes 262 - 8 =
  // 254, and the movi size becomes 238 - 220 = 18, which includes the movi code.
  return patch(kRiffSizeAt, fileBytes - 8) &&
         patch(kAvihMaxBytesPerSecAt, MaxBytesPerSecond(largestSample_, rate_, scale_)) &&
         patch(kAvihTotalFramesAt, frames) && patch(kAvihSuggestedBufferAt, suggested) &&
         patch(kStrhLengthAt, frames) && patch(kStrhSuggestedBufferAt, suggested) &&
         patch(kMoviSizeAt, static_cast<uint32_t>(moviEnd_ - kMoviSizeAt - 4));
}

bool AviWriter::CutOffTail() {
  // A failed last sample may have left bytes past the index.
  struct stat info;
  if (::fstat(fd_, &info) != 0) return Fail(errno);
  const auto end = static_cast<off_t>(ClosedFileBytes());
  if (info.st_size > end && ::ftruncate(fd_, end) != 0) return Fail(errno);
  return true;
}

bool AviWriter::Close() {
  if (!IsOpen()) return true;
  // The totals are patched only once the index is written, so they do not count an index that
  // failed.
  bool ok = WriteIndex() && PatchSizes();
  if (ok) ok = CutOffTail();
  // The descriptor is closed whatever happened before, but an earlier error stays the one
  // reported.
  if (::close(fd_) != 0 && ok) ok = Fail(errno);
  fd_ = -1;
  // Reset only now, because ClosedFileBytes needs both values in the steps above.
  index_.clear();
  moviEnd_ = 0;
  return ok;
}

}  // namespace lumeno::platform
