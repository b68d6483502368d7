/*
 * Encodes synthetic pictures to JPEG, damages or trims some of them, and checks what MjpegDecoder
 * writes into a YUY2 frame of 16-bit elements. Frames are filled with a sentinel before decoding,
 * so a refusal can be shown to have left every element alone, while accepted pictures are compared
 * with their source or with another decode. Many tests keep one decoder across their cases, which
 * also checks that one sample's outcome does not spoil the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "JpegTestKit.h"
#include "MjpegDecoder.h"

namespace {

using lumeno::capture::MjpegDecoder;
using lumeno::capture::MjpegStartRule;
using lumeno::test::Bytes;
using lumeno::test::Encode;
using lumeno::test::FlatSource;
using lumeno::test::SmoothSource;
using lumeno::test::WithDeclaredSize;
using lumeno::test::WithoutSegments;
using lumeno::test::YuvSource;
using Frame = CImageFrameT<unsigned short>;

// Read as a YUY2 element this is luma 0x5A with chroma 0xA5. A decode that wrote even part of a
// picture would have to hit this very value in each element it wrote to go unnoticed.
constexpr unsigned short kSentinel = 0xA55A;

Frame SentinelFrame(int width, int height) {
  Frame frame;
  frame.Create(width, height, 2);
  for (int32_t i = 0; i < frame.Count(); ++i) frame.Data()[i] = kSentinel;
  return frame;
}

// One changed element is enough to return false. A frame without elements counts as untouched.
bool Untouched(const Frame& frame) {
  for (int32_t i = 0; i < frame.Count(); ++i)
    if (frame.Data()[i] != kSentinel) return false;
  return true;
}

// A camera's sample: no JFIF header, so it starts FF D8 FF DB.
Bytes CameraSample(const Bytes& jpeg) { return WithoutSegments(jpeg, 0xE0); }

// Absolute errors in 8-bit sample levels. Start from a fresh object for each comparison: Compare
// overwrites meanAbs but only ever raises maxAbs.
struct ErrorStats {
  double meanAbs = 0;
  int maxAbs = 0;
};

// Decoded YUY2 against the source: luma at every pixel, U at even and V at
// odd elements against the source's chroma at the pair's first pixel.
void Compare(const Frame& frame, const YuvSource& s, ErrorStats& luma, ErrorStats& chroma) {
  // The frame must have the source's size, since the source's width is used to index both.
  double lumaSum = 0, chromaSum = 0;
  for (int row = 0; row < s.height; ++row)
    for (int x = 0; x < s.width; ++x) {
      const unsigned short e = frame.Data()[static_cast<size_t>(row) * s.width + x];
      // Two neighbouring pixels share one U and one V. For x = 5 the pair starts at 4, so the odd
      // element's V is checked against the source at column 4, the column the encoder sampled for
      // 4:2:2.
      const int pairX = x & ~1;
      const int dl = std::abs((e & 0xFF) - s.Y(x, row));
      const int dc = std::abs((e >> 8) - ((x & 1) ? s.V(pairX, row) : s.U(pairX, row)));
      lumaSum += dl;
      chromaSum += dc;
      luma.maxAbs = std::max(luma.maxAbs, dl);
      chroma.maxAbs = std::max(chroma.maxAbs, dc);
    }
  // Each element carries one luma and one chroma byte, so both sums are divided by the same pixel
  // count.
  const double n = static_cast<double>(s.width) * s.height;
  luma.meanAbs = lumaSum / n;
  chroma.meanAbs = chromaSum / n;
}

struct SubsamplingCase {
  const char* name;
  int subsampling;
};

// Whatever the chroma layout of the JPEG, the output is YUY2, so the tests that loop over this
// table hold all five to the same expectations.
const SubsamplingCase kColourSubsamplings[] = {
    {"4:2:2", TJSAMP_422}, {"4:2:0", TJSAMP_420}, {"4:4:4", TJSAMP_444},
    {"4:4:0", TJSAMP_440}, {"4:1:1", TJSAMP_411},
};

TEST(MjpegDecoder_Decode, matchesSmoothSourceWithinJpegError) {
  const YuvSource source = SmoothSource(640, 480);
  MjpegDecoder decoder;
  ASSERT_TRUE(decoder.IsValid());
  // The decoder lives across the loop, so it also has to cope with a stream that changes its
  // subsampling between frames.
  for (const auto& c : kColourSubsamplings) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = CameraSample(Encode(source, c.subsampling, 85));
    ASSERT_FALSE(jpeg.empty());
    Frame frame = SentinelFrame(640, 480);
    ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), frame));
    ErrorStats luma, chroma;
    Compare(frame, source, luma, chroma);
    // JPEG is lossy, so the limits allow for quantisation. The mean catches a small shift over the
    // whole picture, the maximum a local fault such as a misplaced block that the mean would hide.
    EXPECT_LT(luma.meanAbs, 2.0);
    EXPECT_LT(luma.maxAbs, 16);
    EXPECT_LT(chroma.meanAbs, 2.0);
    EXPECT_LT(chroma.maxAbs, 16);
  }
}

// Flat fields can be exact although JPEG is lossy, because a flat block has only its DC term. At
// quality 85 the DC step is 5: Y 81 gives (81 - 128) * 8 = -376, stored as -75 steps, which comes
// back as -375 / 8 = -46.9 and rounds to -47, again 81.
TEST(MjpegDecoder_Decode, decodesFlatFieldsExactly) {
  struct Case {
    uint8_t y, u, v;
  };
  const Case cases[] = {{16, 128, 128}, {235, 128, 128}, {0, 0, 0},     {255, 255, 255},
                        {81, 90, 240},  {145, 54, 34},   {100, 200, 60}};
  MjpegDecoder decoder;
  for (const auto& sub : kColourSubsamplings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(sub.name) + " Y" + std::to_string(c.y) + " U" + std::to_string(c.u) +
                   " V" + std::to_string(c.v));
      const Bytes jpeg = Encode(FlatSource(64, 48, c.y, c.u, c.v), sub.subsampling, 85);
      Frame frame = SentinelFrame(64, 48);
      ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), frame));
      for (int i = 0; i < 64 * 48; ++i) {
        // The width is even, so the parity of i is that of the column. For Y81 U90 V240 the even
        // elements are 0x5A51 and the odd ones 0xF051.
        const unsigned short want = c.y | ((i & 1) ? c.v : c.u) << 8;
        ASSERT_EQ(frame.Data()[i], want) << "element " << i;
      }
    }
  }
}

TEST(MjpegDecoder_Decode, givesGreyscaleNeutralChroma) {
  // The source has chroma ramps, but greyscale encoding leaves them out. Compare would measure
  // against them, so luma is checked by hand and chroma against the neutral 0x80.
  const YuvSource source = SmoothSource(96, 64);
  const Bytes jpeg = Encode(source, TJSAMP_GRAY, 90);
  MjpegDecoder decoder;
  Frame frame = SentinelFrame(96, 64);
  ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), frame));
  int maxLumaError = 0;
  for (int row = 0; row < 64; ++row)
    for (int x = 0; x < 96; ++x) {
      const unsigned short e = frame.Data()[row * 96 + x];
      ASSERT_EQ(e >> 8, 0x80);
      maxLumaError = std::max(maxLumaError, std::abs((e & 0xFF) - source.Y(x, row)));
    }
  EXPECT_LT(maxLumaError, 16);
}

TEST(MjpegDecoder_Decode, decodesStreamsWithoutHuffmanTablesLikeCamerasSend) {
  const Bytes full = CameraSample(Encode(SmoothSource(320, 240), TJSAMP_422, 85));
  // Removes the Huffman table segments, as many MJPEG cameras do. The encoder used the standard
  // tables here, so a decoder that falls back on those must give identical pixels.
  const Bytes bare = WithoutSegments(full, 0xC4);
  ASSERT_LT(bare.size(), full.size());  // the tables really went
  MjpegDecoder decoder;
  Frame withTables = SentinelFrame(320, 240);
  Frame withoutTables = SentinelFrame(320, 240);
  ASSERT_TRUE(decoder.Decode(full.data(), full.size(), withTables));
  ASSERT_TRUE(decoder.Decode(bare.data(), bare.size(), withoutTables));
  for (int i = 0; i < 320 * 240; ++i) ASSERT_EQ(withTables.Data()[i], withoutTables.Data()[i]);
}

TEST(MjpegDecoder_Decode, acceptsPaddingAfterTheImage) {
  Bytes jpeg = CameraSample(Encode(SmoothSource(64, 48), TJSAMP_422));
  Frame exact = SentinelFrame(64, 48);
  MjpegDecoder decoder;
  ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), exact));
  // The zeros come after the end-of-image marker, so they must change neither the result nor a
  // single pixel.
  jpeg.resize(jpeg.size() + 4096, 0);  // a driver's buffer is larger than its image
  Frame padded = SentinelFrame(64, 48);
  ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), padded));
  for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(exact.Data()[i], padded.Data()[i]);
}

TEST(MjpegDecoder_Decode, decodesProgressiveStreams) {
  const YuvSource source = SmoothSource(128, 96);
  // A progressive stream spreads the coefficients over several scans, so the picture is complete
  // only after the last one.
  const Bytes jpeg = Encode(source, TJSAMP_420, 85, TJFLAG_PROGRESSIVE);
  MjpegDecoder decoder;
  Frame frame = SentinelFrame(128, 96);
  ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), frame));
  ErrorStats luma, chroma;
  Compare(frame, source, luma, chroma);
  EXPECT_LT(luma.maxAbs, 16);
}

TEST(MjpegDecoder_StartRule, decodesOtherStartsOnlyWhenAllowed) {
  const Bytes jfif = Encode(SmoothSource(64, 48), TJSAMP_422);  // FF D8 FF E0
  const Bytes camera = CameraSample(jfif);                      // FF D8 FF DB
  ASSERT_FALSE(MjpegDecoder::StartsWithQuantTables(jfif.data(), jfif.size()));
  ASSERT_TRUE(MjpegDecoder::StartsWithQuantTables(camera.data(), camera.size()));

  MjpegDecoder decoder;
  Frame frame = SentinelFrame(64, 48);
  EXPECT_FALSE(decoder.Decode(jfif.data(), jfif.size(), frame, MjpegStartRule::kRefuse));
  EXPECT_TRUE(Untouched(frame));
  // The counter goes up for an unusual start whether or not the sample is then decoded: 1 after
  // this refusal, 2 after the decode below, and still 2 after the camera sample.
  EXPECT_EQ(decoder.UnusualStartCount(), 1u);

  EXPECT_TRUE(decoder.Decode(jfif.data(), jfif.size(), frame, MjpegStartRule::kDecodeAnyway));
  EXPECT_FALSE(Untouched(frame));
  EXPECT_EQ(decoder.UnusualStartCount(), 2u);

  Frame again = SentinelFrame(64, 48);
  EXPECT_TRUE(decoder.Decode(camera.data(), camera.size(), again, MjpegStartRule::kRefuse));
  EXPECT_EQ(decoder.UnusualStartCount(), 2u);
  // The two samples differ only in the JFIF segment, so their pixels must be equal.
  for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(frame.Data()[i], again.Data()[i]);
}

TEST(MjpegDecoder_Decode, refusesImagesOfAnotherSize) {
  struct Case {
    int jpegWidth, jpegHeight, frameWidth, frameHeight;
  };
  // Sizes must match exactly, with no scaling or cropping. The last three pairs differ by two in
  // one dimension only, which a looser check could let through.
  const Case cases[] = {{320, 240, 640, 480},
                        {640, 480, 320, 240},
                        {640, 480, 640, 478},
                        {642, 480, 640, 480},
                        {640, 482, 640, 480}};
  MjpegDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.jpegWidth) + "x" + std::to_string(c.jpegHeight) + " into " +
                 std::to_string(c.frameWidth) + "x" + std::to_string(c.frameHeight));
    const Bytes jpeg = CameraSample(Encode(SmoothSource(c.jpegWidth, c.jpegHeight), TJSAMP_422));
    Frame frame = SentinelFrame(c.frameWidth, c.frameHeight);
    EXPECT_FALSE(decoder.Decode(jpeg.data(), jpeg.size(), frame));
    EXPECT_TRUE(Untouched(frame));
  }
}

TEST(MjpegDecoder_Decode, refusesHugeOrFalseDeclaredDimensions) {
  const Bytes small = CameraSample(Encode(SmoothSource(64, 48), TJSAMP_422));
  struct Case {
    int declaredWidth, declaredHeight, frameWidth, frameHeight;
  };
  // The first four declare a size that is not the frame's. The last two match their frame, so only
  // the missing data can give them away: at 16x8 pixels per 4:2:2 unit, 64x48 holds 24 units where
  // 640x480 and 64x4800 each need 2400.
  const Case cases[] = {{65535, 65535, 640, 480}, {640, 65500, 640, 480}, {0, 48, 64, 48},
                        {64, 0, 64, 48},          {640, 480, 640, 480},   {64, 4800, 64, 4800}};
  MjpegDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.declaredWidth) + "x" + std::to_string(c.declaredHeight));
    const Bytes jpeg = WithDeclaredSize(small, c.declaredWidth, c.declaredHeight);
    ASSERT_FALSE(jpeg.empty());
    Frame frame = SentinelFrame(c.frameWidth, c.frameHeight);
    EXPECT_FALSE(decoder.Decode(jpeg.data(), jpeg.size(), frame));
    EXPECT_TRUE(Untouched(frame));
  }
}

TEST(MjpegDecoder_Decode, refusesTruncatedSamplesAtEveryOffset) {
  const Bytes jpeg = CameraSample(Encode(SmoothSource(64, 48), TJSAMP_422));
  MjpegDecoder decoder;
  Frame frame = SentinelFrame(64, 48);
  // Covers every proper prefix, from no bytes at all to a sample lacking just the last byte of its
  // end marker. The frame is shared by all cuts, so it must still hold the sentinel when the loop
  // ends.
  for (size_t cut = 0; cut < jpeg.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(jpeg.size()));
    ASSERT_FALSE(decoder.Decode(jpeg.data(), cut, frame));
    ASSERT_TRUE(Untouched(frame));
  }
  // The whole sample decodes with the same decoder, so the refusals above were due to the cuts.
  EXPECT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), frame));
}

// libjpeg-turbo's handle used to stay stuck after some refused headers.
TEST(MjpegDecoder_Decode, decodesSoundSampleAfterAnyRefusedOne) {
  const Bytes jpeg = CameraSample(Encode(SmoothSource(64, 48), TJSAMP_422));
  Frame reference = SentinelFrame(64, 48);
  // The reference comes from a decoder that has seen nothing else.
  ASSERT_TRUE(MjpegDecoder().Decode(jpeg.data(), jpeg.size(), reference));
  for (size_t cut = 0; cut < jpeg.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // A new decoder per cut puts exactly one refusal before the sound sample, so a failure names
    // the cut that left bad state behind.
    MjpegDecoder decoder;
    Frame frame = SentinelFrame(64, 48);
    ASSERT_FALSE(decoder.Decode(jpeg.data(), cut, frame));
    ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), frame));
    for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(frame.Data()[i], reference.Data()[i]);
  }
}

TEST(MjpegDecoder_Decode, refusesTruncatedFullSizeFramesAndKeepsThePreviousOne) {
  const Bytes jpeg = CameraSample(Encode(SmoothSource(640, 480), TJSAMP_422));
  MjpegDecoder decoder;
  Frame good = SentinelFrame(640, 480);
  ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), good));
  // Starts from a real picture instead of the sentinel, as a caller that reuses its frame would.
  Frame frame = good;
  // Trying every offset of a full-size sample would be slow, so this steps through it in about 61
  // cuts. With 30500 bytes the step would be 500 and the cuts 1, 501 and so on up to 30001. The
  // step is zero, and the loop endless, for a sample under 61 bytes.
  for (size_t cut = 1; cut < jpeg.size(); cut += jpeg.size() / 61) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_FALSE(decoder.Decode(jpeg.data(), cut, frame));
    for (int i = 0; i < 640 * 480; ++i) ASSERT_EQ(frame.Data()[i], good.Data()[i]);
  }
}

TEST(MjpegDecoder_Decode, neverPublishesHalfFramesUnderBitFlips) {
  const Bytes jpeg = CameraSample(Encode(SmoothSource(160, 120), TJSAMP_422));
  MjpegDecoder decoder;
  // The fixed seed makes every run flip the same bits, so a failure can be repeated.
  std::mt19937 random(7);
  int refused = 0;
  for (int trial = 0; trial < 600; ++trial) {
    Bytes damaged = jpeg;
    // The first trials walk the headers byte by byte, the rest hit anywhere.
    const size_t at = trial < 300 ? static_cast<size_t>(trial) % 300 : random() % damaged.size();
    // Flips exactly one bit: with bit 3 chosen, 0x10 becomes 0x18.
    damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    Frame frame = SentinelFrame(160, 120);
    // A flipped bit may still leave a decodable stream, and then the pixels are not judged. What
    // matters is that a refusal leaves nothing behind in the frame.
    if (!decoder.Decode(damaged.data(), damaged.size(), frame)) {
      ++refused;
      ASSERT_TRUE(Untouched(frame)) << "flip at " << at;
    }
  }
  // Without enough refusals the check in the loop would prove little.
  EXPECT_GT(refused, 100);
}

TEST(MjpegDecoder_Decode, refusesGarbage) {
  std::mt19937 random(3);
  Bytes noise(5000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  Bytes markedNoise = noise;
  // With a camera's first four bytes in place, the noise gets past a check of the start alone and
  // has to be refused further on.
  markedNoise[0] = 0xFF, markedNoise[1] = 0xD8, markedNoise[2] = 0xFF, markedNoise[3] = 0xDB;
  Bytes zeroedHeaders = CameraSample(Encode(SmoothSource(64, 48), TJSAMP_422));
  // Keeps FF D8 FF DB but zeroes what follows, so the first segment declares length 0, less than
  // the two bytes its length field takes.
  std::fill(zeroedHeaders.begin() + 4, zeroedHeaders.begin() + 200, 0);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"start of image only", {0xFF, 0xD8}},
      {"start and end only", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"zeros", Bytes(5000, 0)},
      {"ones", Bytes(5000, 0xFF)},
      {"noise", noise},
      {"noise after FF D8 FF DB", markedNoise},
      {"headers zeroed", zeroedHeaders},
  };
  MjpegDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame = SentinelFrame(64, 48);
    EXPECT_FALSE(decoder.Decode(c.bytes.data(), c.bytes.size(), frame));
    EXPECT_TRUE(Untouched(frame));
  }
  Frame frame = SentinelFrame(64, 48);
  // A null pointer with a nonzero length must be refused before anything is read from it.
  EXPECT_FALSE(decoder.Decode(nullptr, 100, frame));
  EXPECT_TRUE(Untouched(frame));
}

TEST(MjpegDecoder_Decode, refusesFramesItCannotFill) {
  const Bytes jpeg = CameraSample(Encode(SmoothSource(64, 48), TJSAMP_422));
  MjpegDecoder decoder;
  std::vector<unsigned short> buffer(64 * 48, kSentinel);
  // Width 63 differs from the image's 64 and is odd as well, which YUY2's pixel pairs cannot fill.
  EXPECT_FALSE(decoder.Decode(jpeg.data(), jpeg.size(), buffer.data(), 63, 48));
  EXPECT_FALSE(decoder.Decode(jpeg.data(), jpeg.size(), buffer.data(), 0, 48));
  EXPECT_FALSE(decoder.Decode(jpeg.data(), jpeg.size(), nullptr, 64, 48));
  for (unsigned short e : buffer) ASSERT_EQ(e, kSentinel);
  Frame empty;
  EXPECT_FALSE(decoder.Decode(jpeg.data(), jpeg.size(), empty));
  // The same buffer is accepted once pointer and size are right, so the refusals above came from
  // the arguments and not from the sample.
  EXPECT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), buffer.data(), 64, 48));
}

TEST(MjpegDecoder_Decode, followsSizeChangesOfTheStream) {
  MjpegDecoder decoder;
  // Goes up, down and up again with one decoder, so whatever it keeps from one size must not leak
  // into the next, and a size it has seen before must work again.
  const int sizes[][2] = {{64, 48}, {640, 480}, {160, 120}, {640, 480}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    const YuvSource source = SmoothSource(size[0], size[1]);
    const Bytes jpeg = CameraSample(Encode(source, TJSAMP_422));
    Frame frame = SentinelFrame(size[0], size[1]);
    ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), frame));
    ErrorStats luma, chroma;
    Compare(frame, source, luma, chroma);
    EXPECT_LT(luma.maxAbs, 16);
  }
}

}  // namespace
