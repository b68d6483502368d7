/*
 * Checks the conversion of YUY2 frames to BGR from the single pixel up to the preview bitmap. The
 * pixel formula is first held against hand-worked colours and then serves as the reference for the
 * row kernels and the whole-frame converters. A frame element is 16 bits with luma in the low
 * byte; the even element of a pair carries U in its high byte and the odd one V, and both pixels
 * use both. Output buffers filled with 0xCD show writes to bytes that should stay untouched.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PreviewImage.h"
#include "PreviewKernels.h"

namespace {

using lumeno::capture::Bgr;
using lumeno::capture::Bt601ToBgr;
using lumeno::capture::ConvertYuy2ToBgr24BottomUp;
using lumeno::capture::ConvertYuy2ToBgrx32;
using lumeno::capture::PreviewImage;
using lumeno::capture::PreviewKernelTable;
using lumeno::capture::PreviewStride24;

// Luma 16 with chroma 128 gives 0x8010.
unsigned short Element(uint8_t luma, uint8_t chroma) {
  return static_cast<unsigned short>(luma | chroma << 8);
}

TEST(Bt601ToBgr, givesTheLimitedRangeColours) {
  // Expected values worked by hand from 75, 129, 25, 52, 102 in 1/64.
  struct Case {
    const char* name;
    uint8_t y, u, v;
    Bgr want;
  };
  // Wanted values are in the order b, g, r. Grey: (126 - 16) * 75 = 8250, which is 128.9 in 64ths
  // and rounds to 129. Red: r is 65 * 75 + 112 * 102 = 16,299, or 254.7, rounded to 255, while b
  // is 65 * 75 - 38 * 129 = -27 and clamps to 0.
  const Case cases[] = {
      {"black", 16, 128, 128, {0, 0, 0}},
      {"white", 235, 128, 128, {255, 255, 255}},
      {"luma below range is black", 0, 128, 128, {0, 0, 0}},
      {"luma above range is white", 255, 128, 128, {255, 255, 255}},
      {"all at 0 clamp to 16", 0, 0, 0, {0, 135, 0}},
      {"all at 255 clamp to 235 and 240", 255, 255, 255, {255, 122, 255}},
      {"grey", 126, 128, 128, {129, 129, 129}},
      {"red", 81, 90, 240, {0, 0, 255}},
      {"green", 145, 54, 34, {2, 255, 1}},
      {"blue", 41, 240, 110, {255, 0, 1}},
      {"chroma clamps at 16", 100, 0, 0, {0, 233, 0}},
      {"chroma at 16 as clamped", 100, 16, 16, {0, 233, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bgr got = Bt601ToBgr(c.y, c.u, c.v);
    EXPECT_EQ(got.b, c.want.b);
    EXPECT_EQ(got.g, c.want.g);
    EXPECT_EQ(got.r, c.want.r);
  }
}

// The SSE2 getter gives null where those kernels cannot be used; the list then holds the plain
// table alone and the tests still run.
std::vector<const PreviewKernelTable*> KernelTables() {
  std::vector<const PreviewKernelTable*> tables = {&lumeno::capture::ScalarPreviewKernels()};
  if (const PreviewKernelTable* sse2 = lumeno::capture::Sse2PreviewKernels())
    tables.push_back(sse2);
  return tables;
}

// Every (Y, U, V) through every kernel table: one 512-pixel row per (U, V),
// its pairs carrying Y = j and Y = 255 - j.
TEST(PreviewKernels, matchTheFormulaForEveryYuv) {
  // 512 pixels are 256 pairs, one for each value of j.
  constexpr int kWidth = 512;
  std::vector<unsigned short> row(kWidth);
  std::vector<uint8_t> bgr(kWidth * 3);
  std::vector<uint8_t> bgrx(kWidth * 4);
  for (const PreviewKernelTable* kernels : KernelTables()) {
    SCOPED_TRACE(kernels->name);
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 256; ++v) {
        for (int j = 0; j < 256; ++j) {
          // With j = 3, pixel 6 gets luma 3 and pixel 7 luma 252. Over the row each luma therefore
          // turns up once at an even and once at an odd position.
          row[2 * j] = Element(static_cast<uint8_t>(j), static_cast<uint8_t>(u));
          row[2 * j + 1] = Element(static_cast<uint8_t>(255 - j), static_cast<uint8_t>(v));
        }
        kernels->rowToBgr24(row.data(), kWidth, bgr.data());
        kernels->rowToBgrx32(row.data(), kWidth, bgrx.data());
        for (int x = 0; x < kWidth; ++x) {
          const auto y = static_cast<uint8_t>(row[x] & 0xFF);
          const Bgr want = Bt601ToBgr(y, static_cast<uint8_t>(u), static_cast<uint8_t>(v));
          const uint8_t* p24 = &bgr[3 * x];
          const uint8_t* p32 = &bgrx[4 * x];
          // 65,536 rows of 512 make 33,554,432 pixels per table, so the channels are compared in
          // one plain condition, and FAIL leaves the test at the first mismatch. The fourth BGRX
          // byte has to be 0xFF.
          if (p24[0] != want.b || p24[1] != want.g || p24[2] != want.r || p32[0] != want.b ||
              p32[1] != want.g || p32[2] != want.r || p32[3] != 0xFF)
            FAIL() << "Y " << int(y) << " U " << u << " V " << v << " x " << x;
        }
      }
    }
  }
}

// The SSE2 rows against the plain ones on random frames of awkward widths,
// from unaligned starts, with guard bytes after each row.
TEST(PreviewKernels, sse2MatchesScalarBitForBit) {
  const PreviewKernelTable* sse2 = lumeno::capture::Sse2PreviewKernels();
  if (sse2 == nullptr) GTEST_SKIP() << "no SSE2 kernels on this machine";
  const PreviewKernelTable& scalar = lumeno::capture::ScalarPreviewKernels();
  // Even widths only, since two pixels share their chroma. Values just below, at and just above
  // 32, 64 and 640 leave different remainders after whole vector blocks.
  const int widths[] = {2, 4, 6, 8, 10, 30, 32, 34, 62, 64, 66, 638, 640, 642};
  // A fixed seed gives the same frames on each run, so a failure can be repeated.
  std::mt19937 random(11);
  constexpr int kGuard = 16;
  for (int width : widths) {
    // The offset counts elements in the input but bytes in the output, so the two starts are
    // misaligned by different amounts.
    for (int offset = 0; offset < 3; ++offset) {
      SCOPED_TRACE("width " + std::to_string(width) + " offset " + std::to_string(offset));
      std::vector<unsigned short> in(width + offset);
      for (auto& e : in) e = static_cast<unsigned short>(random());
      for (int bpp : {3, 4}) {
        // Width 34 at 3 bytes with offset 2 takes 102 + 2 + 16 = 120 bytes. The whole buffers are
        // compared, including the bytes before the row.
        std::vector<uint8_t> want(width * bpp + offset + kGuard, 0xCD);
        std::vector<uint8_t> got(want.size(), 0xCD);
        (bpp == 3 ? scalar.rowToBgr24 : scalar.rowToBgrx32)(in.data() + offset, width,
                                                            want.data() + offset);
        (bpp == 3 ? sse2->rowToBgr24 : sse2->rowToBgrx32)(in.data() + offset, width,
                                                          got.data() + offset);
        ASSERT_EQ(got, want) << bpp << " bytes per pixel";
      }
    }
  }
}

TEST(PreviewKernels, scalarSwitchSelectsThePlainLoops) {
  // Tables are compared by address: the selector returns one of the shared tables and not a copy.
  EXPECT_EQ(&lumeno::capture::SelectPreviewKernels("1"), &lumeno::capture::ScalarPreviewKernels());
  const PreviewKernelTable* sse2 = lumeno::capture::Sse2PreviewKernels();
  const PreviewKernelTable& fastest = lumeno::capture::SelectPreviewKernels(nullptr);
  // Without a switch value, SSE2 is chosen if it is available, else the plain loops.
  EXPECT_EQ(&fastest, sse2 != nullptr ? sse2 : &lumeno::capture::ScalarPreviewKernels());
}

// The converters, through the process's table, against the formula.
TEST(PreviewConverters, matchTheFormulaOnARandomFrame) {
  // A row of 34 pixels is 102 bytes, which the stride rounds up to 104, so the bottom-up rows do
  // not lie back to back.
  constexpr int kWidth = 34, kHeight = 5;
  std::mt19937 random(2);
  std::vector<unsigned short> frame(kWidth * kHeight);
  for (auto& e : frame) e = static_cast<unsigned short>(random());
  const int stride24 = PreviewStride24(kWidth);
  std::vector<uint8_t> dib(stride24 * kHeight);
  std::vector<uint8_t> bgrx(kWidth * 4 * kHeight);
  ASSERT_TRUE(ConvertYuy2ToBgr24BottomUp(frame.data(), kWidth, kHeight, dib.data(), stride24));
  ASSERT_TRUE(ConvertYuy2ToBgrx32(frame.data(), kWidth, kHeight, bgrx.data(), kWidth * 4));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Clearing the lowest bit finds the start of the pair: for x = 7 it is element 6 with U,
      // followed by element 7 with V.
      const unsigned short* pair = &frame[y * kWidth + (x & ~1)];
      const Bgr want =
          Bt601ToBgr(static_cast<uint8_t>(frame[y * kWidth + x] & 0xFF),
                     static_cast<uint8_t>(pair[0] >> 8), static_cast<uint8_t>(pair[1] >> 8));
      // Frame row 0 is expected in the last of the five bitmap rows, whereas the 32-bit output
      // below keeps the frame's row order.
      const uint8_t* p24 = &dib[(kHeight - 1 - y) * stride24 + 3 * x];
      const uint8_t* p32 = &bgrx[(y * kWidth + x) * 4];
      ASSERT_EQ(p24[0], want.b);
      ASSERT_EQ(p24[1], want.g);
      ASSERT_EQ(p24[2], want.r);
      ASSERT_EQ(p32[0], want.b);
      ASSERT_EQ(p32[1], want.g);
      ASSERT_EQ(p32[2], want.r);
      ASSERT_EQ(p32[3], 0xFF);
    }
}

TEST(ConvertYuy2ToBgr24BottomUp, writesTheFirstRowLastAndKeepsPadding) {
  constexpr int kWidth = 6, kHeight = 3;
  const int stride = PreviewStride24(kWidth);
  // 6 pixels are 18 bytes, rounded up to 20, which leaves two padding bytes per row.
  ASSERT_EQ(stride, 20);
  std::vector<unsigned short> frame(kWidth * kHeight);
  // With neutral chroma these become the greys 0, 129 and 255, so a row in the wrong place is
  // noticed.
  const uint8_t lumaOfRow[kHeight] = {16, 126, 235};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame[y * kWidth + x] = Element(lumaOfRow[y], 128);
  std::vector<uint8_t> dib(stride * kHeight, 0xCD);
  ASSERT_TRUE(ConvertYuy2ToBgr24BottomUp(frame.data(), kWidth, kHeight, dib.data(), stride));
  for (int y = 0; y < kHeight; ++y) {
    SCOPED_TRACE("frame row " + std::to_string(y));
    // Chroma 128 makes b, g and r equal, so one channel stands for all the bytes of the row.
    const uint8_t want = Bt601ToBgr(lumaOfRow[y], 128, 128).g;
    const uint8_t* line = &dib[(kHeight - 1 - y) * stride];
    for (int i = 0; i < kWidth * 3; ++i) EXPECT_EQ(line[i], want);
    for (int i = kWidth * 3; i < stride; ++i) EXPECT_EQ(line[i], 0xCD);
  }
}

TEST(PreviewConverters, refuseSizesTheyCannotConvert) {
  struct Case {
    const char* name;
    int width, height, stride24, stride32;
  };
  // Each case breaks one rule and keeps the rest valid. Four pixels need at least 12 and 16 bytes
  // per row, so strides of 11 and 15 are one byte short.
  const Case cases[] = {
      {"odd width", 5, 2, 16, 20},    {"zero width", 0, 2, 16, 16},
      {"zero height", 4, 0, 12, 16},  {"negative height", 4, -1, 12, 16},
      {"short stride", 4, 2, 11, 15},
  };
  std::vector<unsigned short> frame(64, Element(100, 100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(256, 0xCD);
    EXPECT_FALSE(
        ConvertYuy2ToBgr24BottomUp(frame.data(), c.width, c.height, out.data(), c.stride24));
    EXPECT_FALSE(ConvertYuy2ToBgrx32(frame.data(), c.width, c.height, out.data(), c.stride32));
    // A refused call must not have written anything.
    for (uint8_t b : out) ASSERT_EQ(b, 0xCD);
  }
  std::vector<uint8_t> out(64);
  // The sizes are good here, so only the null pointer can be the reason for refusing.
  EXPECT_FALSE(ConvertYuy2ToBgr24BottomUp(nullptr, 4, 2, out.data(), 12));
  EXPECT_FALSE(ConvertYuy2ToBgrx32(frame.data(), 4, 2, nullptr, 16));
}

TEST(PreviewImage_Update, recreatesTheBitmapOnlyWhenTheSizeChanges) {
  PreviewImage preview;
  // Large enough for the wider size, so one buffer serves all the updates.
  std::vector<unsigned short> frame(642 * 480, Element(235, 128));
  ASSERT_TRUE(preview.Update(frame.data(), 640, 480));
  EXPECT_EQ(preview.Stride(), 1920);
  const uint8_t* bits = preview.Bits();
  frame.assign(frame.size(), Element(16, 128));
  ASSERT_TRUE(preview.Update(frame.data(), 640, 480));
  // The same address shows that the bitmap was kept; the first byte, now 0 instead of white, shows
  // that it was filled again.
  EXPECT_EQ(preview.Bits(), bits);
  EXPECT_EQ(preview.Bits()[0], 0);
  ASSERT_TRUE(preview.Update(frame.data(), 642, 480));
  EXPECT_EQ(preview.Width(), 642);
  EXPECT_EQ(preview.Stride(), 1928);  // 1926 rounded up to 4
  // An odd width is refused before anything changes: the 642-pixel bitmap is still there.
  EXPECT_FALSE(preview.Update(frame.data(), 641, 480));
  EXPECT_EQ(preview.Width(), 642);
}

}  // namespace
