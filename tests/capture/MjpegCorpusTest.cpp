// The MJPEG fuzzer's seed samples, decoded in every build: those named good-*
// decode at the size they declare, those named bad-* are refused with the
// frame left as it was, none of them fills a frame of any other size, and
// each has the same fate and pixels whatever the decoder saw before it.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MjpegDecoder.h"

namespace {

namespace fs = std::filesystem;
using lumeno::capture::MjpegDecoder;
using Frame = CImageFrameT<unsigned short>;

constexpr unsigned short kSentinel = 0x5AA5;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Frame SentinelFrame(int width, int height) {
  Frame frame;
  frame.Create(width, height, 2);
  for (int32_t i = 0; i < frame.Count(); ++i) frame.Data()[i] = kSentinel;
  return frame;
}

bool Untouched(const Frame& frame) {
  for (int32_t i = 0; i < frame.Count(); ++i)
    if (frame.Data()[i] != kSentinel) return false;
  return true;
}

// The size the sample's frame header declares, capped for the test's memory.
bool DeclaredSize(const std::vector<uint8_t>& sample, int& width, int& height) {
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  const bool read = tjDecompressHeader3(handle, sample.data(), sample.size(), &width, &height,
                                        &subsampling, &colorspace) == 0;
  tjDestroy(handle);
  return read && width > 0 && height > 0 && width <= 2048 && height <= 2048;
}

TEST(MjpegDecoder_Corpus, decodesGoodSeedsAndRefusesBadOnes) {
  int good = 0, bad = 0;
  MjpegDecoder decoder;
  for (const auto& entry : fs::directory_iterator(LUMENO_MJPEG_CORPUS_DIR)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::vector<uint8_t> sample = ReadFile(entry.path());
    const bool expectGood = name.rfind("good-", 0) == 0;
    int width = 0, height = 0;
    if (DeclaredSize(sample, width, height)) {
      Frame frame = SentinelFrame(width, height);
      EXPECT_EQ(decoder.Decode(sample.data(), sample.size(), frame), expectGood);
      EXPECT_EQ(Untouched(frame), !expectGood);
    } else {
      EXPECT_FALSE(expectGood) << "header unreadable";
    }
    Frame other = SentinelFrame(width == 640 ? 320 : 640, 480);
    EXPECT_FALSE(decoder.Decode(sample.data(), sample.size(), other));
    EXPECT_TRUE(Untouched(other));
    ++(expectGood ? good : bad);
  }
  EXPECT_GE(good, 5);
  EXPECT_GE(bad, 3);
}

std::vector<fs::path> CorpusSamples() {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(LUMENO_MJPEG_CORPUS_DIR))
    paths.push_back(entry.path());
  return paths;
}

// Decodes sample at its declared size; the frame is empty when refused.
Frame DecodeAfter(MjpegDecoder& decoder, const std::vector<uint8_t>& sample, int width,
                  int height) {
  Frame frame = SentinelFrame(width, height);
  if (!decoder.Decode(sample.data(), sample.size(), frame)) return {};
  return frame;
}

bool SamePixels(const Frame& a, const Frame& b) {
  if (a.Count() != b.Count()) return false;
  return a.Count() == 0 ||
         std::memcmp(a.Data(), b.Data(), static_cast<size_t>(a.Count()) * sizeof(a.Data()[0])) == 0;
}

// Each sample after each sound one, against a fresh decoder: a frame that
// lacks a table of its own must not borrow the one a sound frame left.
TEST(MjpegDecoder_Corpus, aSampleDecodesAlikeWhateverCameBefore) {
  const std::vector<fs::path> paths = CorpusSamples();
  int compared = 0;
  for (const fs::path& path : paths) {
    const std::vector<uint8_t> sample = ReadFile(path);
    int width = 0, height = 0;
    if (!DeclaredSize(sample, width, height)) continue;
    MjpegDecoder fresh;
    const Frame alone = DecodeAfter(fresh, sample, width, height);
    for (const fs::path& before : paths) {
      if (before.filename().string().rfind("good-", 0) != 0) continue;
      SCOPED_TRACE(before.filename().string() + " then " + path.filename().string());
      const std::vector<uint8_t> sound = ReadFile(before);
      int soundWidth = 0, soundHeight = 0;
      ASSERT_TRUE(DeclaredSize(sound, soundWidth, soundHeight));
      MjpegDecoder decoder;
      ASSERT_EQ(DecodeAfter(decoder, sound, soundWidth, soundHeight).Count(),
                soundWidth * soundHeight);
      const Frame after = DecodeAfter(decoder, sample, width, height);
      EXPECT_EQ(after.Count(), alone.Count());
      EXPECT_TRUE(SamePixels(after, alone));
      ++compared;
    }
  }
  EXPECT_GE(compared, 50);
}

}  // namespace
