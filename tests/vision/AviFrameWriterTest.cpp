/*
 * Records short AVI files into temporary folders with CAviFrameWriter and checks them in two ways:
 * decoded through GStreamer, to see that the pictures survive, and parsed as raw RIFF chunks, to
 * pin header fields at their byte offsets. A recording goes Open, WriteFrame, Close, and a file is
 * read back only once it has been completed, by Close, by a second Open or by the destructor.
 * Calls return 1 for success and 0 for failure, and the frame index counts attempts since Open,
 * failed ones included. The last test changes process-wide limits and so runs in a fresh process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "AviFrameWriter.h"
#include "FileBytes.h"
#include "FreshProcess.h"
#include "GstAviReadBack.h"
#include "TempDir.h"
#include "WidePath.h"
#include "WideString.h"

namespace fs = std::filesystem;
using lumeno::test::FourCC;
using lumeno::test::Le16;
using lumeno::test::Le32;
using lumeno::test::ParseRiff;
using lumeno::test::ReadAviWithGStreamer;
using lumeno::test::ReadFileBytes;
using lumeno::test::RiffChunk;
using lumeno::test::TempDir;
using lumeno::test::Wide;

namespace {

// YUY2 takes two bytes per pixel, so a frame is 614400 bytes.
constexpr int kFrameBytes = 640 * 480 * 2;

// A YUY2 frame whose every byte depends on its position and the seed.
std::vector<uint8_t> CameraFrame(int seed) {
  std::vector<uint8_t> f(kFrameBytes);
  // Neighbouring bytes differ by 3 or 4 (modulo 256), and the seed moves the start: byte 0 is 0,
  // 12, 24 and 36 for seeds 0 to 3. A frame moved by one byte or swapped with another therefore
  // does not compare equal.
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i * 31 + seed * 97) >> 3);
  return f;
}

TEST(AviFrameWriter, recordingReadsBackThroughGStreamer) {
  TempDir tmp;
  const fs::path file = tmp.path() / "calib.avi";
  CAviFrameWriter writer;
  ASSERT_EQ(writer.Open(Wide(file).c_str()), 1);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 4; ++i) {
    frames.push_back(CameraFrame(i));
    ASSERT_EQ(writer.WriteFrame(frames.back().data(), kFrameBytes), 1);
  }
  EXPECT_EQ(writer.Close(), 1);

  const auto back = ReadAviWithGStreamer(file.string());
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.mediaType, "video/x-raw");
  EXPECT_EQ(back.format, "YUY2");
  EXPECT_EQ(back.width, 640);
  EXPECT_EQ(back.height, 480);
  EXPECT_EQ(back.fpsNumerator, 25);
  EXPECT_EQ(back.fpsDenominator, 1);
  // Fatal on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(back.frames.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(back.frames[i] == frames[i]) << i;
}

TEST(AviFrameWriter, writesFixedStreamHeaderAndFormat) {
  TempDir tmp;
  const fs::path file = tmp.path() / "h.avi";
  CAviFrameWriter writer;
  ASSERT_EQ(writer.Open(Wide(file).c_str()), 1);
  const std::vector<uint8_t> small(100, 7);  // the format stays 640 x 480 whatever is written
  ASSERT_EQ(writer.WriteFrame(small.data(), 100), 1);
  ASSERT_EQ(writer.WriteFrame(small.data(), 100), 1);
  writer.Close();

  const std::vector<uint8_t> b = ReadFileBytes(file);
  const auto riff = ParseRiff(b);
  ASSERT_TRUE(riff.has_value());
  // Find gives a null pointer for an absent chunk, so hdrl is tested before strl is looked up
  // inside it.
  const RiffChunk* strl = riff->Find("hdrl") ? riff->Find("hdrl")->Find("strl") : nullptr;
  ASSERT_NE(strl, nullptr);
  const RiffChunk* strh = strl->Find("strh");
  const RiffChunk* strf = strl->Find("strf");
  ASSERT_TRUE(strh && strf);
  ASSERT_EQ(strh->size, 56u);
  const size_t h = strh->dataAt;
  EXPECT_EQ(FourCC(Le32(b, h + 0)), "vids");
  EXPECT_EQ(FourCC(Le32(b, h + 4)), "YUY2");
  EXPECT_EQ(Le32(b, h + 8), 0u);   // flags
  EXPECT_EQ(Le16(b, h + 12), 0);   // priority
  EXPECT_EQ(Le16(b, h + 14), 0);   // language
  EXPECT_EQ(Le32(b, h + 16), 0u);  // initial frames
  EXPECT_EQ(Le32(b, h + 20), 1u);  // scale
  // Rate; divided by the scale of 1 it gives the 25 frames per second that GStreamer reports.
  EXPECT_EQ(Le32(b, h + 24), 25u);
  EXPECT_EQ(Le32(b, h + 28), 0u);  // start
  EXPECT_EQ(Le32(b, h + 32), 2u);  // length
  // Quality; all bits set is -1, which stands for the default.
  EXPECT_EQ(Le32(b, h + 40), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(b, h + 44), 0u);  // sample size
  EXPECT_EQ(Le32(b, h + 48), 0u);  // frame rectangle
  EXPECT_EQ(Le32(b, h + 52), 0u);
  ASSERT_EQ(strf->size, 40u);
  const size_t f = strf->dataAt;
  // The format is a bitmap header, which starts with its own size.
  EXPECT_EQ(Le32(b, f + 0), 40u);
  EXPECT_EQ(Le32(b, f + 4), 640u);
  EXPECT_EQ(Le32(b, f + 8), 480u);
  EXPECT_EQ(Le16(b, f + 12), 1);
  EXPECT_EQ(Le16(b, f + 14), 16);
  EXPECT_EQ(FourCC(Le32(b, f + 16)), "YUY2");
  // The five remaining words, at 20, 24, 28, 32 and 36, are zero, the image size among them.
  for (size_t at = 20; at < 40; at += 4) EXPECT_EQ(Le32(b, f + at), 0u) << at;
  const RiffChunk* idx1 = riff->Find("idx1");
  ASSERT_NE(idx1, nullptr);
  // One 16-byte index entry per frame, so two frames make 32 bytes.
  ASSERT_EQ(idx1->size, 32u);
  // The flags are the second word of an entry; 0x10 marks a key frame, which every uncompressed
  // frame is.
  for (size_t e = 0; e < 2; ++e) EXPECT_EQ(Le32(b, idx1->dataAt + 16 * e + 4), 0x10u) << e;
}

TEST(AviFrameWriter, frameIndexCountsEveryWriteWhileOpen) {
  TempDir tmp;
  CAviFrameWriter writer;
  const std::vector<uint8_t> frame(64, 1);
  EXPECT_EQ(writer.WriteFrame(frame.data(), 64), 0);  // nothing open
  EXPECT_EQ(writer.NextFrameIndex(), 0);
  ASSERT_EQ(writer.Open(Wide(tmp.path() / "i.avi").c_str()), 1);
  EXPECT_EQ(writer.NextFrameIndex(), 0);
  // Writes tried in turn on one open file: a null pointer and a negative size are refused, while a
  // size of 0 is accepted as a frame.
  struct Step {
    const void* data;
    int bytes;
    int result;
  } steps[] = {
      {frame.data(), 64, 1}, {nullptr, 64, 0}, {frame.data(), -1, 0}, {frame.data(), 0, 1}};
  int32_t expectedIndex = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(expectedIndex);
    EXPECT_EQ(writer.WriteFrame(s.data, s.bytes), s.result);
    // The index goes up whatever the result was: 1, 2, 3, 4 after results 1, 0, 0, 1.
    EXPECT_EQ(writer.NextFrameIndex(), ++expectedIndex);
  }
  EXPECT_EQ(writer.Close(), 1);
  EXPECT_EQ(writer.NextFrameIndex(), 0);
  EXPECT_EQ(writer.WriteFrame(frame.data(), 64), 0);
  EXPECT_EQ(writer.NextFrameIndex(), 0);
  // Closing again with nothing open still counts as success.
  EXPECT_EQ(writer.Close(), 1);
  // Only the two successful writes are in the file.
  const auto riff = ParseRiff(ReadFileBytes(tmp.path() / "i.avi"));
  ASSERT_TRUE(riff.has_value());
  // The zero-byte frame is one of the two, so it has a chunk of its own.
  EXPECT_EQ(riff->Find("movi")->children.size(), 2u);
}

TEST(AviFrameWriter, openWhileOpenCompletesEarlierFile) {
  TempDir tmp;
  CAviFrameWriter writer;
  ASSERT_EQ(writer.Open(Wide(tmp.path() / "first.avi").c_str()), 1);
  const std::vector<uint8_t> frame = CameraFrame(5);
  ASSERT_EQ(writer.WriteFrame(frame.data(), kFrameBytes), 1);
  ASSERT_EQ(writer.Open(Wide(tmp.path() / "second.avi").c_str()), 1);
  EXPECT_EQ(writer.NextFrameIndex(), 0);
  // The writer is still open on the second file here, so the first must already be complete on
  // disk.
  const auto first = ReadAviWithGStreamer((tmp.path() / "first.avi").string());
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(first.frames.size(), 1u);
  EXPECT_TRUE(first.frames[0] == frame);
  ASSERT_EQ(writer.WriteFrame(frame.data(), kFrameBytes), 1);
  writer.Close();
  EXPECT_EQ(ReadAviWithGStreamer((tmp.path() / "second.avi").string()).frames.size(), 1u);
}

TEST(AviFrameWriter, openTruncatesExistingFile) {
  TempDir tmp;
  const fs::path file = tmp.path() / "t.avi";
  const std::vector<uint8_t> frame = CameraFrame(1);
  // The shorter recording comes second, so a count of 1 shows that none of the three earlier
  // frames is left.
  for (int frames : {3, 1}) {
    CAviFrameWriter writer;
    ASSERT_EQ(writer.Open(Wide(file).c_str()), 1);
    for (int i = 0; i < frames; ++i) ASSERT_EQ(writer.WriteFrame(frame.data(), kFrameBytes), 1);
  }  // the destructor closes
  const auto riff = ParseRiff(ReadFileBytes(file));
  ASSERT_TRUE(riff.has_value());
  EXPECT_EQ(riff->Find("movi")->children.size(), 1u);
}

TEST(AviFrameWriter, openFailsWithoutCreatingAnything) {
  TempDir tmp;
  CAviFrameWriter writer;
  // The parent folder does not exist, and Open must not make it: the folder is checked to be empty
  // at the end.
  EXPECT_EQ(writer.Open(Wide(tmp.path() / "missing/x.avi").c_str()), 0);
  EXPECT_EQ(writer.Open(nullptr), 0);
  EXPECT_FALSE(writer.IsOpen());
  const std::vector<uint8_t> frame(8, 0);
  EXPECT_EQ(writer.WriteFrame(frame.data(), 8), 0);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace

namespace {

// Completing the file needs room for the index; without it Close says so.
TEST(AviFrameWriter, closeReportsFileThatCouldNotBeCompleted) {
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    TempDir tmp;
    const fs::path file = tmp.path() / "full.avi";
    // By default this signal ends the process when a write passes the size limit; ignored, the
    // write fails with an error that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    CAviFrameWriter writer;
    if (writer.Open(Wide(file).c_str()) != 1) return "open failed";
    const std::vector<uint8_t> frame(64, 9);
    if (writer.WriteFrame(frame.data(), 64) != 1) return "write failed";
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit low = saved;
    // Only the soft limit drops, to the file's present size: existing bytes can still be rewritten
    // but the file cannot grow, and the limit can be raised again without privileges.
    low.rlim_cur = static_cast<rlim_t>(fs::file_size(file));
    setrlimit(RLIMIT_FSIZE, &low);
    const int closed = writer.Close();
    // Put back before any of the checks can return.
    setrlimit(RLIMIT_FSIZE, &saved);
    if (closed != 0) return "incomplete file reported as closed";
    // A failed Close still ends the recording, so the writer must not stay open or take more
    // frames.
    if (writer.IsOpen()) return "still open";
    if (writer.WriteFrame(frame.data(), 64) != 0) return "write after close accepted";
    return "";
  });
}

}  // namespace
