/*
 * Opens a RIFF AVI file, finds its first video stream and builds a table of where that stream's
 * samples lie, so that they can be read by number. Opening runs Parse, which walks the nested
 * chunks with ForEachChunk and takes the stream's headers. It then fills samples_ from the idx1
 * index or, when that yields no samples, by walking the movi list. Reads go through ReadAt, which
 * checks them against the file size taken at open. A failure leaves an errno value and a text
 * behind, and a failed open leaves the reader closed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/avi.h"

namespace lumeno::platform {

namespace {

constexpr uint32_t kChunkHeaderBytes = 8;
constexpr uint32_t kIndexEntryBytes = 16;
constexpr uint32_t kStrhMinBytes = 48;  // older files leave out the frame rectangle
constexpr uint32_t kStrhBytes = 56;
constexpr uint32_t kStrfMinBytes = 40;
constexpr uint32_t kAviifKeyFrame = 0x10;
constexpr int kMaxListDepth = 4;

constexpr uint32_t kRiff = MakeFourCC('R', 'I', 'F', 'F');
constexpr uint32_t kList = MakeFourCC('L', 'I', 'S', 'T');
constexpr uint32_t kAvi = MakeFourCC('A', 'V', 'I', ' ');
constexpr uint32_t kHdrl = MakeFourCC('h', 'd', 'r', 'l');
constexpr uint32_t kStrl = MakeFourCC('s', 't', 'r', 'l');
constexpr uint32_t kStrh = MakeFourCC('s', 't', 'r', 'h');
constexpr uint32_t kStrf = MakeFourCC('s', 't', 'r', 'f');
constexpr uint32_t kMovi = MakeFourCC('m', 'o', 'v', 'i');
constexpr uint32_t kRec = MakeFourCC('r', 'e', 'c', ' ');
constexpr uint32_t kIdx1 = MakeFourCC('i', 'd', 'x', '1');
constexpr uint32_t kVids = MakeFourCC('v', 'i', 'd', 's');

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters. The
// casts come before the shifts because a top byte of 0x80 or more would overflow a signed int.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

AviStreamHeader DecodeStrh(const uint8_t* p, uint32_t bytes) {
  AviStreamHeader h;
  h.type = Le32(p);
  h.handler = Le32(p + 4);
  h.flags = Le32(p + 8);
  h.priority = Le16(p + 12);
  h.language = Le16(p + 14);
  h.initialFrames = Le32(p + 16);
  h.scale = Le32(p + 20);
  h.rate = Le32(p + 24);
  h.start = Le32(p + 28);
  // The length lands in the header's own field; SampleCount is what counts.
  h.suggestedBufferSize = Le32(p + 36);
  h.quality = Le32(p + 40);
  h.sampleSize = Le32(p + 44);
  // A 48-byte header ends before the rectangle, whose fields then keep their defaults.
  if (bytes >= kStrhBytes) {
    h.frameLeft = static_cast<int16_t>(Le16(p + 48));
    h.frameTop = static_cast<int16_t>(Le16(p + 50));
    h.frameRight = static_cast<int16_t>(Le16(p + 52));
    h.frameBottom = static_cast<int16_t>(Le16(p + 54));
  }
  return h;
}

AviBitmapFormat DecodeStrf(const uint8_t* p) {
  AviBitmapFormat f;
  f.width = static_cast<int32_t>(Le32(p + 4));
  f.height = static_cast<int32_t>(Le32(p + 8));
  f.planes = Le16(p + 12);
  f.bitCount = Le16(p + 14);
  f.compression = Le32(p + 16);
  f.imageSize = Le32(p + 20);
  f.xPelsPerMeter = static_cast<int32_t>(Le32(p + 24));
  f.yPelsPerMeter = static_cast<int32_t>(Le32(p + 28));
  f.colorsUsed = Le32(p + 32);
  f.colorsImportant = Le32(p + 36);
  return f;
}

bool DimensionInRange(int64_t v) { return v >= 1 && v <= AviReader::kMaxDimension; }

}  // namespace

AviReader::AviReader() = default;

AviReader::~AviReader() { Close(); }

// Returns false so that a caller can record the error and give up in one statement. The text is
// kept as a pointer, so it must outlive the reader; the callers here pass literals.
bool AviReader::Fail(int error, const char* text) {
  lastError_ = error;
  lastErrorText_ = text;
  return false;
}

// Both ways of opening start with this, so it must also work on a reader that holds nothing. The
// last error is left alone and can still be read afterwards.
void AviReader::Close() {
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  fd_ = -1;
  ownsFd_ = false;
  fileBytes_ = 0;
  header_ = {};
  format_ = {};
  streamNumber_ = 0;
  haveStream_ = false;
  fromIdx1_ = false;
  moviCodeAt_ = 0;
  movi_ = {0, 0};
  samples_.clear();
  samples_.shrink_to_fit();
}

bool AviReader::Open(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(errno, "cannot open the file");
  if (!OpenDescriptor(fd)) {
    ::close(fd);
    return false;
  }
  // Ownership is taken only after success: until then ownsFd_ is false, and the failure path above
  // closes the descriptor itself.
  ownsFd_ = true;
  return true;
}

// Borrows fd: the reader uses it until Close but does not close it, so the caller must keep it
// open that long.
bool AviReader::OpenDescriptor(int fd) {
  Close();
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) return Fail(EBADF, "cannot read the file's size");
  if (!S_ISREG(info.st_mode)) return Fail(EINVAL, "not a regular file");
  fd_ = fd;
  lastError_ = 0;
  lastErrorText_ = "";
  // Later bounds checks use this size: data appended afterwards is not seen, and a file that
  // shrinks ends in a failed read.
  fileBytes_ = static_cast<uint64_t>(info.st_size);
  if (!Parse()) {
    const int error = lastError_;
    const char* text = lastErrorText_;
    fd_ = -1;  // the caller closes its descriptor
    Close();
    return Fail(error, text);
  }
  return true;
}

bool AviReader::ReadAt(uint64_t offset, void* data, size_t bytes) {
  // Compares with the room left instead of adding offset and bytes, a sum that could wrap around.
  if (offset > fileBytes_ || bytes > fileBytes_ - offset)
    return Fail(EBADMSG, "a read runs past the end of the file");
  auto* p = static_cast<uint8_t*>(data);
  // pread may return fewer bytes than asked for, so the loop goes on from where it stopped. The
  // descriptor's own file position is neither used nor moved.
  while (bytes > 0) {
    const ssize_t n = ::pread(fd_, p, bytes, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, "reading the file failed");
    }
    if (n == 0) return Fail(EIO, "the file ended early");
    p += n;
    offset += static_cast<uint64_t>(n);
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

// Calls visit(id, dataBegin, dataEnd, listType) for each chunk inside `in`;
// listType is 0 for plain chunks and the list's data starts after it. Every
// chunk's data must lie inside `in`; only the pad byte of the last one may be
// missing. Stops at the first visit that returns false.
template <typename Visit>
bool AviReader::ForEachChunk(const Extent& in, Visit&& visit) {
  uint64_t at = in.begin;
  // Fewer than 8 bytes left over cannot hold a chunk header and are ignored.
  while (in.end - at >= kChunkHeaderBytes) {
    uint8_t head[12];
    if (!ReadAt(at, head, kChunkHeaderBytes)) return false;
    const uint32_t id = Le32(head);
    const uint32_t size = Le32(head + 4);
    const uint64_t dataAt = at + kChunkHeaderBytes;
    if (size > in.end - dataAt) return Fail(EBADMSG, "a chunk's size runs past its list");
    uint32_t listType = 0;
    uint64_t listDataAt = dataAt;
    if (id == kList || id == kRiff) {
      if (size < 4) return Fail(EBADMSG, "a list too short for its type");
      if (!ReadAt(dataAt, head + 8, 4)) return false;
      listType = Le32(head + 8);
      listDataAt = dataAt + 4;
    }
    if (!visit(id, listDataAt, dataAt + size, listType)) return false;
    // Chunks start on even distances from each other: one at 100 with 5 data bytes has its data at
    // 108 to 112, a pad byte at 113, and the next chunk at 114.
    at = dataAt + size + (size & 1);
    // A missing last pad byte puts `at` one past the end, where the unsigned subtraction in the
    // loop condition would wrap to a huge value.
    if (at > in.end) break;
  }
  return true;
}

bool AviReader::Parse() {
  uint8_t head[12];
  if (fileBytes_ < sizeof head) return Fail(EBADMSG, "too short for a RIFF header");
  if (!ReadAt(0, head, sizeof head)) return false;
  if (Le32(head) != kRiff || Le32(head + 8) != kAvi) return Fail(EBADMSG, "not a RIFF AVI file");
  // The stored size leaves out the 8 header bytes: a size of 1000 ends the RIFF at 1008. Anything
  // after that is not looked at.
  const uint64_t riffEnd = 8 + static_cast<uint64_t>(Le32(head + 4));
  if (riffEnd < sizeof head || riffEnd > fileBytes_)
    return Fail(EBADMSG, "the RIFF size runs past the end of the file (truncated?)");

  bool haveHdrl = false;
  bool haveMovi = false;
  Extent idx1{0, 0};
  bool haveIdx1 = false;
  const bool walked = ForEachChunk(
      {sizeof head, riffEnd}, [&](uint32_t id, uint64_t begin, uint64_t end, uint32_t listType) {
        if (id == kList && listType == kHdrl && !haveHdrl) {
          haveHdrl = true;
          return ParseHeaderList({begin, end});
        }
        if (id == kList && listType == kMovi && !haveMovi) {
          haveMovi = true;
          // begin is already past the list type, so the 'movi' code is 4 bytes back. FindIdx1Base
          // needs that position.
          moviCodeAt_ = begin - 4;
          movi_ = {begin, end};
        } else if (id == kIdx1 && !haveIdx1) {
          haveIdx1 = true;
          idx1 = {begin, end};
        }
        return true;
      });
  if (!walked) return false;
  if (!haveHdrl) return Fail(EBADMSG, "no header list");
  if (!haveStream_) return Fail(EBADMSG, "no video stream");
  if (!haveMovi) return Fail(EBADMSG, "no movi list");
  // Read only after the walk, because checking the entries needs the stream number and the movi
  // extent, wherever the chunks stood in the file.
  if (haveIdx1) {
    // A bad index fails the open. Only an index without entries for the stream falls through to
    // the movi walk.
    if (!ParseIdx1(idx1)) return false;
    fromIdx1_ = !samples_.empty();
  }
  if (samples_.empty() && !WalkMovi(movi_, 0)) return false;
  return true;
}

bool AviReader::ParseHeaderList(const Extent& hdrl) {
  uint32_t number = 0;
  return ForEachChunk(hdrl, [&](uint32_t id, uint64_t begin, uint64_t end, uint32_t listType) {
    if (id != kList || listType != kStrl || haveStream_) return true;
    bool isVideo = false;
    if (!ParseStreamList({begin, end}, number, &isVideo)) return false;
    if (isVideo) {
      haveStream_ = true;
      streamNumber_ = number;
    }
    // Stream lists of other kinds are counted too, since the number is the one that chunk names
    // carry: with audio first and video second, the video chunks start with "01".
    ++number;
    return true;
  });
}

bool AviReader::ParseStreamList(const Extent& strl, uint32_t number, bool* isVideo) {
  uint8_t strh[kStrhBytes] = {};
  uint8_t strf[kStrfMinBytes] = {};
  uint32_t strhBytes = 0;
  bool haveStrf = false;
  const bool walked = ForEachChunk(strl, [&](uint32_t id, uint64_t begin, uint64_t end, uint32_t) {
    const uint64_t size = end - begin;
    if (id == kStrh && strhBytes == 0) {
      if (size < kStrhMinBytes) return Fail(EBADMSG, "stream header too short");
      // Longer headers are cut to the part that is decoded. A nonzero strhBytes also marks the
      // header as found, so a second one is ignored.
      strhBytes = static_cast<uint32_t>(std::min<uint64_t>(size, kStrhBytes));
      return ReadAt(begin, strh, strhBytes);
    }
    // Only a video format is read; audio formats are shorter.
    if (id == kStrf && !haveStrf && size >= kStrfMinBytes) {
      haveStrf = true;
      return ReadAt(begin, strf, kStrfMinBytes);
    }
    return true;
  });
  if (!walked) return false;
  if (strhBytes == 0) return Fail(EBADMSG, "stream list without a stream header");
  const AviStreamHeader header = DecodeStrh(strh, strhBytes);
  *isVideo = header.type == kVids;
  if (!*isVideo) return true;
  // Chunk names have just two digits for the stream number.
  if (number > 99) return Fail(EBADMSG, "video stream number above 99");
  if (!haveStrf) return Fail(EBADMSG, "video stream without a bitmap format");
  const AviBitmapFormat format = DecodeStrf(strf);
  // The height may be negative, so its magnitude is checked: -480 passes as 480 and format_ keeps
  // the sign. Widening first matters for the lowest int32 value, which has no positive
  // counterpart.
  if (!DimensionInRange(format.width) || !DimensionInRange(std::abs(int64_t{format.height})))
    return Fail(EBADMSG, "frame size out of range");
  header_ = header;
  format_ = format;
  return true;
}

// The first character of the name is the lowest byte of id. For stream 1, "01dc" and "01db" match,
// while "01wb" and "00dc" do not.
bool AviReader::IsStreamChunk(uint32_t id) const {
  const auto c0 = static_cast<char>(id & 0xFF);
  const auto c1 = static_cast<char>((id >> 8) & 0xFF);
  const auto c2 = static_cast<char>((id >> 16) & 0xFF);
  const auto c3 = static_cast<char>(id >> 24);
  if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return false;
  if (static_cast<uint32_t>((c0 - '0') * 10 + (c1 - '0')) != streamNumber_) return false;
  return c2 == 'd' && (c3 == 'b' || c3 == 'c');
}

bool AviReader::AddSample(uint64_t dataAt, uint32_t bytes, uint32_t flags) {
  if (samples_.size() >= kMaxSamples) return Fail(EFBIG, "more samples than the reader takes");
  if (bytes > kMaxSampleBytes) return Fail(EFBIG, "a sample is larger than the reader takes");
  // Running out of memory while the table grows becomes an ordinary failure, so the exception does
  // not leave the reader.
  try {
    samples_.push_back({dataAt, bytes, flags});
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM, "out of memory for the sample table");
  }
  return true;
}

// idx1 offsets count from the 'movi' code in most files and from the file's
// start in some; the first entry of the stream tells which by pointing at a
// chunk of that name and size.
bool AviReader::FindIdx1Base(const uint8_t* entry, uint64_t* base) {
  const uint32_t id = Le32(entry);
  const uint32_t offset = Le32(entry + 8);
  const uint32_t bytes = Le32(entry + 12);
  // With the code at 2044, an offset of 4 leads to a chunk header at 2048. If offsets count from
  // the file's start, the entry holds 2048 itself: 4092 is tried first and, unless name and size
  // happen to match there, 2048 is tried next.
  for (const uint64_t candidate : {moviCodeAt_, uint64_t{0}}) {
    const uint64_t at = candidate + offset;
    if (at < movi_.begin || at > movi_.end || movi_.end - at < kChunkHeaderBytes) continue;
    uint8_t head[kChunkHeaderBytes];
    if (!ReadAt(at, head, sizeof head)) return false;
    if (Le32(head) == id && Le32(head + 4) == bytes) {
      *base = candidate;
      return true;
    }
  }
  return Fail(EBADMSG, "the index points at no sample chunk");
}

bool AviReader::ParseIdx1(const Extent& idx1) {
  const uint64_t count = (idx1.end - idx1.begin) / kIndexEntryBytes;
  // Entries of other streams count here as well, so this limit is looser than the one AddSample
  // sets for the samples kept.
  if (count > kMaxSamples * uint64_t{4}) return Fail(EFBIG, "index larger than the reader takes");
  constexpr size_t kEntriesPerBlock = 256;
  uint8_t block[kEntriesPerBlock * kIndexEntryBytes];
  bool haveBase = false;
  uint64_t base = 0;
  for (uint64_t first = 0; first < count; first += kEntriesPerBlock) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kEntriesPerBlock, count - first));
    if (!ReadAt(idx1.begin + first * kIndexEntryBytes, block, n * kIndexEntryBytes)) return false;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* e = block + i * kIndexEntryBytes;
      if (!IsStreamChunk(Le32(e))) continue;
      // The base is worked out once, at the stream's first entry, and holds for the rest.
      if (!haveBase && !(haveBase = FindIdx1Base(e, &base))) return false;
      const uint64_t at = base + Le32(e + 8);
      const uint32_t bytes = Le32(e + 12);
      // The order matters: each test makes sure that the subtraction in the next one cannot wrap.
      if (at < movi_.begin || at > movi_.end || movi_.end - at < kChunkHeaderBytes ||
          bytes > movi_.end - at - kChunkHeaderBytes)
        return Fail(EBADMSG, "an index entry points outside the movi list");
      uint8_t head[kChunkHeaderBytes];
      if (!ReadAt(at, head, sizeof head)) return false;
      if (Le32(head) != Le32(e) || Le32(head + 4) != bytes)
        return Fail(EBADMSG, "an index entry disagrees with its chunk");
      if (!AddSample(at + kChunkHeaderBytes, bytes, Le32(e + 4))) return false;
    }
  }
  return true;
}

// Without an index every sample counts as a key frame: the formats this
// program records and replays are intra-only.
bool AviReader::WalkMovi(const Extent& list, int depth) {
  // The movi list itself is depth 0, so four 'rec ' lists inside one another are accepted and a
  // fifth fails. This bounds the recursion on files with deep nesting.
  if (depth > kMaxListDepth) return Fail(EBADMSG, "lists nested too deeply");
  return ForEachChunk(list, [&](uint32_t id, uint64_t begin, uint64_t end, uint32_t listType) {
    if (id == kList && listType == kRec) return WalkMovi({begin, end}, depth + 1);
    if (IsStreamChunk(id))
      return AddSample(begin, static_cast<uint32_t>(end - begin), kAviifKeyFrame);
    return true;
  });
}

// An index past the end gives 0, the same as an empty sample.
uint32_t AviReader::SampleBytes(uint32_t i) const {
  return i < samples_.size() ? samples_[i].bytes : 0;
}

bool AviReader::IsKeyFrame(uint32_t i) const {
  return i < samples_.size() && (samples_[i].flags & kAviifKeyFrame) != 0;
}

// Failures found before the read leave the buffer untouched, while a failing read may have filled
// part of it. `bytes` is optional and set only on success, and an empty sample needs no buffer.
bool AviReader::ReadSample(uint32_t i, void* buffer, uint32_t capacity, uint32_t* bytes) {
  if (!IsOpen()) return Fail(EBADF, "not open");
  if (i >= samples_.size()) return Fail(ERANGE, "past the last sample");
  const Sample& s = samples_[i];
  if (s.bytes > capacity) return Fail(ENOBUFS, "the sample is larger than the buffer");
  if (s.bytes > 0 && buffer == nullptr) return Fail(EINVAL, "no buffer");
  if (!ReadAt(s.dataAt, buffer, s.bytes)) return false;
  if (bytes != nullptr) *bytes = s.bytes;
  return true;
}

}  // namespace lumeno::platform
