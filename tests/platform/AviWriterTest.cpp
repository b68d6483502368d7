/*
 * Tests AviWriter by examining the files it leaves on disk. One group parses the RIFF structure
 * with the tests' own helpers and checks single fields, another lets GStreamer decode the file and
 * compares the frames, and the rest provoke size limits and system errors. A writer goes through
 * Open, WriteSample and Close, and several tests leave out or break one of these steps to see that
 * a complete file still results or that the error is reported. Tests that change process-wide
 * limits run in a process of their own.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "FreshProcess.h"
#include "GstAviReadBack.h"
#include "TempDir.h"
#include "platform/avi.h"

namespace fs = std::filesystem;
using lumeno::platform::AviBitmapFormat;
using lumeno::platform::AviStreamHeader;
using lumeno::platform::AviWriter;
using lumeno::platform::MakeFourCC;
using lumeno::test::FourCC;
using lumeno::test::Le16;
using lumeno::test::Le32;
using lumeno::test::ParseRiff;
using lumeno::test::ReadAviWithGStreamer;
using lumeno::test::ReadFileBytes;
using lumeno::test::RiffChunk;
using lumeno::test::TempDir;

namespace {

constexpr uint32_t kYuy2 = MakeFourCC('Y', 'U', 'Y', '2');

AviStreamHeader Yuy2Header() {
  AviStreamHeader h;
  h.handler = kYuy2;
  return h;
}

// Leaves imageSize at its default, so these tests also cover a caller that does not fill it in.
AviBitmapFormat Yuy2Format(int width, int height) {
  AviBitmapFormat f;
  f.width = width;
  f.height = height;
  f.bitCount = 16;
  f.compression = kYuy2;
  return f;
}

// The seed tells the frames apart, and the i >> 8 term keeps the data from repeating every 256
// bytes: with seed 1, byte 0 is 71 and byte 256 is 72.
std::vector<uint8_t> Pattern(size_t bytes, int seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed * 71 + (i >> 8));
  return v;
}

// Gives the header fields mostly different values, so that two fields written in each other's
// place show up, then checks them at their fixed offsets in the file.
TEST(AviWriter_Layout, writesEveryHeaderFieldAndIndex) {
  TempDir tmp;
  const fs::path file = tmp.path() / "layout.avi";
  AviStreamHeader h;
  h.handler = MakeFourCC('D', 'I', 'B', ' ');
  h.flags = 0x20;
  h.priority = 3;
  h.language = 0x0409;
  h.initialFrames = 0;
  h.scale = 1001;
  h.rate = 30000;
  h.start = 2;
  // Set below the largest sample on purpose: the writer has to raise it to 40 in the file.
  h.suggestedBufferSize = 5;
  h.quality = 7500;
  h.frameRight = 4;
  h.frameBottom = -2;
  AviBitmapFormat f;
  f.width = 3;
  f.height = 2;
  f.bitCount = 24;
  f.imageSize = 24;
  f.xPelsPerMeter = 11;
  f.yPelsPerMeter = -12;
  f.colorsUsed = 13;
  f.colorsImportant = 14;
  // A row of three 24-bit pixels is 9 bytes, padded to 12, so the picture takes 24. The other
  // sizes cover an odd length, an empty sample and one larger than the picture.
  const std::vector<uint32_t> sizes = {24, 7, 0, 40};
  AviWriter avi;
  ASSERT_TRUE(avi.Open(file.string(), h, f));
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto sample = Pattern(sizes[i], static_cast<int>(i));
    // The second sample alone is no key frame, which the index flags below must reflect. An empty
    // vector may hand over a null pointer, which has to be accepted with size 0.
    ASSERT_TRUE(avi.WriteSample(sample.data(), sizes[i], i != 1));
  }
  EXPECT_EQ(avi.SampleCount(), 4u);
  // Asked for before Close, since it foretells the size of the finished file including the index
  // that has yet to be written.
  const uint64_t expectedBytes = avi.ClosedFileBytes();
  ASSERT_TRUE(avi.Close());
  EXPECT_FALSE(avi.IsOpen());

  const std::vector<uint8_t> b = ReadFileBytes(file);
  ASSERT_EQ(b.size(), expectedBytes);
  const auto riff = ParseRiff(b);
  ASSERT_TRUE(riff.has_value());
  EXPECT_EQ(riff->type, "AVI ");
  // A RIFF size leaves out the 8 bytes of its own id and size field.
  EXPECT_EQ(riff->size, b.size() - 8);
  ASSERT_EQ(riff->children.size(), 3u);
  EXPECT_EQ(riff->children[0].type, "hdrl");
  EXPECT_EQ(riff->children[1].type, "movi");
  EXPECT_EQ(riff->children[2].id, "idx1");

  const RiffChunk& hdrl = riff->children[0];
  const RiffChunk* avih = hdrl.Find("avih");
  ASSERT_NE(avih, nullptr);
  ASSERT_EQ(avih->size, 56u);
  const size_t a = avih->dataAt;
  // The exact value is 1001 * 1000000 / 30000 = 33366.67, so the writer must not cut off the
  // fraction.
  EXPECT_EQ(Le32(b, a + 0), 33367u);  // microseconds per frame at 30000 / 1001
  EXPECT_EQ(Le32(b, a + 4), 1199u);   // 40 bytes at 29.97 per second, rounded up
  EXPECT_EQ(Le32(b, a + 8), 0u);
  EXPECT_EQ(Le32(b, a + 12), 0x10u);  // has index
  EXPECT_EQ(Le32(b, a + 16), 4u);
  EXPECT_EQ(Le32(b, a + 20), 0u);
  EXPECT_EQ(Le32(b, a + 24), 1u);
  EXPECT_EQ(Le32(b, a + 28), 40u);
  EXPECT_EQ(Le32(b, a + 32), 3u);
  EXPECT_EQ(Le32(b, a + 36), 2u);
  // The last 16 bytes of the main header are reserved and have to be zero.
  for (size_t at = 40; at < 56; at += 4) EXPECT_EQ(Le32(b, a + at), 0u);

  const RiffChunk* strl = hdrl.Find("strl");
  ASSERT_NE(strl, nullptr);
  ASSERT_EQ(strl->children.size(), 2u);
  const RiffChunk& strh = strl->children[0];
  ASSERT_EQ(strh.id, "strh");
  ASSERT_EQ(strh.size, 56u);
  const size_t s = strh.dataAt;
  EXPECT_EQ(FourCC(Le32(b, s + 0)), "vids");
  EXPECT_EQ(FourCC(Le32(b, s + 4)), "DIB ");
  EXPECT_EQ(Le32(b, s + 8), 0x20u);
  EXPECT_EQ(Le16(b, s + 12), 3);
  EXPECT_EQ(Le16(b, s + 14), 0x0409);
  EXPECT_EQ(Le32(b, s + 16), 0u);
  EXPECT_EQ(Le32(b, s + 20), 1001u);
  EXPECT_EQ(Le32(b, s + 24), 30000u);
  EXPECT_EQ(Le32(b, s + 28), 2u);
  EXPECT_EQ(Le32(b, s + 32), 4u);   // length
  EXPECT_EQ(Le32(b, s + 36), 40u);  // raised to the largest sample
  EXPECT_EQ(Le32(b, s + 40), 7500u);
  EXPECT_EQ(Le32(b, s + 44), 0u);
  EXPECT_EQ(Le16(b, s + 48), 0);
  EXPECT_EQ(Le16(b, s + 50), 0);
  EXPECT_EQ(Le16(b, s + 52), 4);
  // The frame edges are 16 bits wide, so -2 is stored as 0x10000 - 2 = 0xFFFE.
  EXPECT_EQ(Le16(b, s + 54), 0xFFFE);

  const RiffChunk& strf = strl->children[1];
  ASSERT_EQ(strf.id, "strf");
  ASSERT_EQ(strf.size, 40u);
  const size_t fmt = strf.dataAt;
  // The format block begins with its own size, 40, followed by width and height.
  const uint32_t expectedFormat[] = {40, 3, 2};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Le32(b, fmt + 4 * i), expectedFormat[i]);
  EXPECT_EQ(Le16(b, fmt + 12), 1);
  EXPECT_EQ(Le16(b, fmt + 14), 24);
  EXPECT_EQ(Le32(b, fmt + 16), 0u);
  EXPECT_EQ(Le32(b, fmt + 20), 24u);
  EXPECT_EQ(Le32(b, fmt + 24), 11u);
  EXPECT_EQ(Le32(b, fmt + 28), static_cast<uint32_t>(-12));
  EXPECT_EQ(Le32(b, fmt + 32), 13u);
  EXPECT_EQ(Le32(b, fmt + 36), 14u);

  // Samples: '00db' for uncompressed RGB, odd sizes padded to even.
  const RiffChunk& movi = riff->children[1];
  ASSERT_EQ(movi.children.size(), sizes.size());
  const RiffChunk& idx1 = riff->children[2];
  ASSERT_EQ(idx1.size, 16u * sizes.size());
  // Index offsets count from the 'movi' type code, not from the first chunk after it.
  const size_t moviCode = movi.dataAt;
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    const RiffChunk& c = movi.children[i];
    EXPECT_EQ(c.id, "00db");
    EXPECT_EQ(c.size, sizes[i]);
    EXPECT_TRUE(std::equal(b.begin() + c.dataAt, b.begin() + c.dataAt + c.size,
                           Pattern(sizes[i], static_cast<int>(i)).begin()));
    const size_t e = idx1.dataAt + 16 * i;
    EXPECT_EQ(FourCC(Le32(b, e)), "00db");
    EXPECT_EQ(Le32(b, e + 4), i != 1 ? 0x10u : 0u);
    // Goes back 8 bytes from the data to the chunk header. The offsets come to 4, 4 + 8 + 24 = 36,
    // 36 + 8 + 7 + 1 = 52 and 52 + 8 = 60; the third includes the pad byte of the 7-byte sample.
    EXPECT_EQ(Le32(b, e + 8), c.dataAt - 8 - moviCode);
    // The index and the chunk header both give the size without the pad byte.
    EXPECT_EQ(Le32(b, e + 12), sizes[i]);
  }
  EXPECT_EQ(b[movi.children[1].dataAt + 7], 0);  // pad byte
}

// Has an independent reader confirm format, rate and pixels. The sizes go down to 2 x 2, one YUY2
// pixel pair per row and 8 bytes per frame.
TEST(AviWriter_ReadBack, gstreamerReadsWhatWasWritten) {
  struct Case {
    int width, height, frames, rate;
  } cases[] = {{640, 480, 3, 25}, {32, 16, 7, 30}, {2, 2, 1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    TempDir tmp;
    const fs::path file = tmp.path() / "rb.avi";
    AviStreamHeader h = Yuy2Header();
    h.rate = static_cast<uint32_t>(c.rate);
    // Widened to size_t before multiplying, so the product is not computed in int.
    const size_t bytes = static_cast<size_t>(c.width) * c.height * 2;
    {
      AviWriter avi;
      ASSERT_TRUE(avi.Open(file.string(), h, Yuy2Format(c.width, c.height)));
      for (int i = 0; i < c.frames; ++i) {
        const auto frame = Pattern(bytes, i);
        ASSERT_TRUE(avi.WriteSample(frame.data(), static_cast<uint32_t>(bytes), true));
      }
      ASSERT_TRUE(avi.Close());
    }
    const auto back = ReadAviWithGStreamer(file.string());
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.format, "YUY2");
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_EQ(back.fpsNumerator, c.rate);
    EXPECT_EQ(back.fpsDenominator, 1);
    ASSERT_EQ(back.frames.size(), static_cast<size_t>(c.frames));
    for (int i = 0; i < c.frames; ++i) EXPECT_TRUE(back.frames[i] == Pattern(bytes, i)) << i;
  }
}

// Fills a file up to a small limit. An empty file takes 232 bytes and each sample adds 8 + 100 +
// 16 = 124, so 31 samples give 4076 bytes and a 32nd would make 4200, above 4096.
TEST(AviWriter_Limit, refusesSampleThatWouldPassSizeLimit) {
  TempDir tmp;
  const fs::path file = tmp.path() / "limit.avi";
  constexpr uint32_t kLimit = 4096;
  AviWriter avi;
  ASSERT_TRUE(avi.Open(file.string(), Yuy2Header(), Yuy2Format(10, 5), kLimit));
  const auto frame = Pattern(100, 0);
  uint32_t accepted = 0;
  while (avi.WriteSample(frame.data(), 100, true)) {
    ++accepted;
    // The count includes the index, so after each accepted sample there must still be room to
    // close the file.
    ASSERT_LE(avi.ClosedFileBytes(), kLimit);
  }
  EXPECT_EQ(avi.LastError(), EFBIG);
  EXPECT_EQ(avi.SampleCount(), accepted);
  // The refused sample (chunk 108 bytes, index entry 16) was the first not to fit.
  EXPECT_GT(avi.ClosedFileBytes() + 108 + 16, kLimit);
  // A refused sample does not spoil the file: it closes normally and GStreamer finds exactly the
  // accepted frames.
  ASSERT_TRUE(avi.Close());
  EXPECT_LE(fs::file_size(file), kLimit);
  const auto back = ReadAviWithGStreamer(file.string());
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.frames.size(), static_cast<size_t>(accepted));
}

TEST(AviWriter_Limit, neverPassesOneGibibyte) {
  TempDir tmp;
  // Address space only: the writer must refuse before reading a byte of it.
  constexpr size_t kBig = AviWriter::kMaxFileBytes;
  // Mapped read-only and without reserving memory, so the large range costs next to nothing as
  // long as no page of it is read.
  void* big = ::mmap(nullptr, kBig, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(big, MAP_FAILED);
  // The second limit is above the writer's own maximum and must not lift it: the same sample is
  // refused in both rounds.
  for (uint32_t limit : {AviWriter::kMaxFileBytes, 0xFFFFFFFFu}) {
    SCOPED_TRACE(limit);
    AviWriter avi;
    ASSERT_TRUE(avi.Open((tmp.path() / "big.avi").string(), Yuy2Header(), Yuy2Format(2, 2), limit));
    // Headers (232 bytes with the empty index) + chunk header + index entry +
    // this sample come to 2 bytes more than the limit.
    EXPECT_FALSE(avi.WriteSample(big, static_cast<uint32_t>(kBig - 254), true));
    EXPECT_EQ(avi.LastError(), EFBIG);
    ASSERT_TRUE(avi.Close());
    // Shows that the refused sample left no bytes behind; the file holds just the headers and an
    // empty index.
    EXPECT_LT(fs::file_size(tmp.path() / "big.avi"), 1024u);
  }
  ::munmap(big, kBig);
}

// Checks that the system's error code reaches the caller. /dev/full can be opened but fails on
// writing, so that case passes only if Open itself writes the headers and notices the failure.
TEST(AviWriter_Failures, areReportedWithTheirReason) {
  TempDir tmp;
  struct Case {
    const char* what;
    std::string path;
    int error;
  } cases[] = {
      {"missing folder", (tmp.path() / "missing/x.avi").string(), ENOENT},
      {"path is a folder", tmp.path().string(), EISDIR},
      {"device full", "/dev/full", ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AviWriter avi;
    EXPECT_FALSE(avi.Open(c.path, Yuy2Header(), Yuy2Format(2, 2)));
    EXPECT_EQ(avi.LastError(), c.error);
    EXPECT_FALSE(avi.IsOpen());
    const uint8_t byte = 0;
    EXPECT_FALSE(avi.WriteSample(&byte, 1, true));
    // After a failed Open the writer behaves as if never opened: writing gives EBADF, while Close
    // has nothing to do and succeeds.
    EXPECT_EQ(avi.LastError(), EBADF);
    EXPECT_TRUE(avi.Close());
  }
  AviWriter avi;
  ASSERT_TRUE(avi.Open((tmp.path() / "n.avi").string(), Yuy2Header(), Yuy2Format(2, 2)));
  // A null pointer is refused when the size is not zero, and the sample is not counted.
  EXPECT_FALSE(avi.WriteSample(nullptr, 4, true));
  EXPECT_EQ(avi.LastError(), EINVAL);
  EXPECT_EQ(avi.SampleCount(), 0u);
}

// A write that the system cuts short (here the file size limit) leaves the
// sample out; the file still closes to a valid AVI with the earlier samples.
TEST(AviWriter_Failures, failedWriteLeavesValidFile) {
  // The signal setting and the file size limit apply to the whole process, so they must not leak
  // into other tests. The lambda returns an empty string for success, else the reason.
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    TempDir tmp;
    const fs::path file = tmp.path() / "cut.avi";
    // Passing the limit raises SIGXFSZ, which ends the process by default. Once ignored, the write
    // fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    AviWriter avi;
    if (!avi.Open(file.string(), Yuy2Header(), Yuy2Format(4, 4))) return "open failed";
    const auto first = Pattern(500, 1), second = Pattern(3000, 2);
    if (!avi.WriteSample(first.data(), 500, true)) return "first sample failed";
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit low = saved;
    // Leaves room for 1000 more bytes, less than the 3000 of the second sample, so the system can
    // accept part of it before it refuses the rest.
    low.rlim_cur = static_cast<rlim_t>(fs::file_size(file) + 1000);
    setrlimit(RLIMIT_FSIZE, &low);
    const bool written = avi.WriteSample(second.data(), 3000, true);
    const int error = avi.LastError();
    // Restored before Close, which still has to write the index.
    setrlimit(RLIMIT_FSIZE, &saved);
    if (written) return "oversized write reported as success";
    if (error != EFBIG) return "error " + std::to_string(error);
    if (avi.SampleCount() != 1) return "sample count " + std::to_string(avi.SampleCount());
    if (!avi.Close()) return "close failed";
    const auto bytes = ReadFileBytes(file);
    const auto riff = ParseRiff(bytes);
    if (!riff) return "not a valid RIFF file";
    const RiffChunk* movi = riff->Find("movi");
    // The movi list must end after the first sample, with no trace of the part that was written of
    // the second.
    if (movi == nullptr || movi->children.size() != 1) return "movi does not hold one sample";
    if (!std::equal(first.begin(), first.end(), bytes.begin() + movi->children[0].dataAt))
      return "first sample changed";
    const RiffChunk* idx1 = riff->Find("idx1");
    if (idx1 == nullptr || idx1->size != 16) return "index does not hold one entry";
    return "";
  });
}

// The second Open comes without a Close, so it has to finish the first file itself. GStreamer
// reading the frame back from a.avi proves that the index and sizes were written.
TEST(AviWriter_Open, closesOpenFileFirst) {
  TempDir tmp;
  AviWriter avi;
  const auto frame = Pattern(32, 3);
  ASSERT_TRUE(avi.Open((tmp.path() / "a.avi").string(), Yuy2Header(), Yuy2Format(4, 4)));
  ASSERT_TRUE(avi.WriteSample(frame.data(), 32, true));
  ASSERT_TRUE(avi.Open((tmp.path() / "b.avi").string(), Yuy2Header(), Yuy2Format(4, 4)));
  // The count belongs to the file now open and starts again at zero.
  EXPECT_EQ(avi.SampleCount(), 0u);
  const auto back = ReadAviWithGStreamer((tmp.path() / "a.avi").string());
  ASSERT_EQ(back.error, "");
  ASSERT_EQ(back.frames.size(), 1u);
  EXPECT_TRUE(back.frames[0] == frame);
}

// The writer leaves its scope without a Close, so its destructor has to complete the file. Two
// samples need an index of 2 * 16 = 32 bytes.
TEST(AviWriter_Open, destructorCompletesFile) {
  TempDir tmp;
  const fs::path file = tmp.path() / "d.avi";
  {
    AviWriter avi;
    ASSERT_TRUE(avi.Open(file.string(), Yuy2Header(), Yuy2Format(4, 4)));
    const auto frame = Pattern(32, 4);
    ASSERT_TRUE(avi.WriteSample(frame.data(), 32, true));
    ASSERT_TRUE(avi.WriteSample(frame.data(), 32, true));
  }
  const auto riff = ParseRiff(ReadFileBytes(file));
  ASSERT_TRUE(riff.has_value());
  EXPECT_EQ(riff->Find("movi")->children.size(), 2u);
  ASSERT_NE(riff->Find("idx1"), nullptr);
  EXPECT_EQ(riff->Find("idx1")->size, 32u);
}

// Without samples the movi list and the idx1 chunk are still written, the latter with size 0.
TEST(AviWriter_Open, emptyFileIsValid) {
  TempDir tmp;
  const fs::path file = tmp.path() / "e.avi";
  AviWriter avi;
  ASSERT_TRUE(avi.Open(file.string(), Yuy2Header(), Yuy2Format(4, 4)));
  ASSERT_TRUE(avi.Close());
  const auto riff = ParseRiff(ReadFileBytes(file));
  ASSERT_TRUE(riff.has_value());
  EXPECT_TRUE(riff->Find("movi")->children.empty());
  EXPECT_EQ(riff->Find("idx1")->size, 0u);
}

}  // namespace

namespace {

// The counterpart to failedWriteLeavesValidFile: here the samples fit and the index does not.
TEST(AviWriter_Failures, closeReportsIndexThatCouldNotBeWritten) {
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    TempDir tmp;
    const fs::path file = tmp.path() / "noindex.avi";
    std::signal(SIGXFSZ, SIG_IGN);
    AviWriter avi;
    if (!avi.Open(file.string(), Yuy2Header(), Yuy2Format(4, 4))) return "open failed";
    const auto frame = Pattern(32, 5);
    if (!avi.WriteSample(frame.data(), 32, true)) return "write failed";
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit low = saved;
    // With the limit at the current size, bytes already in the file can still be overwritten but
    // nothing can be appended, so the index at the end is what fails.
    low.rlim_cur = static_cast<rlim_t>(fs::file_size(file));
    setrlimit(RLIMIT_FSIZE, &low);
    const bool closed = avi.Close();
    // Read right after Close and before the limit is restored, while the code is still that of the
    // failed step.
    const int error = avi.LastError();
    setrlimit(RLIMIT_FSIZE, &saved);
    if (closed) return "close without index reported success";
    if (error != EFBIG) return "error " + std::to_string(error);
    // Even a failed Close must let go of the file, so the writer does not stay half open.
    if (avi.IsOpen()) return "still open after failed close";
    return "";
  });
}

}  // namespace
