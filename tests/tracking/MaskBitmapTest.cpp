// The mask bitmap files: the bytes written, the round trip, the reading
// rules, and files the program did not write, each either read by the rules
// or refused with the mask unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "MaskTestSupport.h"
#include "ScreenMasks.h"
#include "TempDir.h"
#include "TextFiles.h"

namespace lumeno::tracking {
namespace {

using test::Elements;
using test::MaskOf;
using test::RandomMask;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// The encoder returns a std::string. Copied into uint8_t, a byte of 255 compares equal to 255
// whether or not plain char is signed.
Bytes Encoded(const MaskFrame& mask) {
  const std::string file = EncodeMaskBitmap(mask);
  return Bytes(file.begin(), file.end());
}

// The mask goes in already sized, because its width and height are what the file is held to.
bool Decode(const Bytes& bytes, MaskFrame& mask) {
  return DecodeMaskBitmap(bytes.data(), bytes.size(), mask);
}

// Low byte first, as bitmap headers store their numbers. at() throws past the end, so a case that
// edits a field the file no longer has stops the test instead of writing out of bounds.
void SetLe16(Bytes& b, size_t at, uint16_t value) {
  b.at(at) = static_cast<uint8_t>(value);
  b.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void SetLe32(Bytes& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

TEST(MaskBitmap_Encode, writesTheHeadersAndBottomUpRowsOfEqualBytes) {
  // 5 x 3: 15 bytes of pixels and one byte of padding per row.
  MaskFrame mask = MaskOf(5, 3, kMaskPass);
  // Opposite corners: if only the rows or only the columns were reversed, the zeros would land in
  // the other two corners.
  mask.Data()[0] = kMaskBlocked;          // top-left
  mask.Data()[2 * 5 + 4] = kMaskBlocked;  // bottom-right
  const Bytes b = Encoded(mask);
  // 14 bytes of file header and 40 of info header make 54. Each row of 15 bytes is rounded up to a
  // multiple of 4, so 3 rows take 48.
  ASSERT_EQ(b.size(), 54u + 16 * 3);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(test::Le32(b, 2), 54u + 48);
  EXPECT_EQ(test::Le16(b, 6), 0);
  EXPECT_EQ(test::Le16(b, 8), 0);
  EXPECT_EQ(test::Le32(b, 10), 54u);
  EXPECT_EQ(test::Le32(b, 14), 40u);
  EXPECT_EQ(test::Le32(b, 18), 5u);
  EXPECT_EQ(test::Le32(b, 22), 3u);
  EXPECT_EQ(test::Le16(b, 26), 1);
  EXPECT_EQ(test::Le16(b, 28), 24);
  EXPECT_EQ(test::Le32(b, 30), 0u);
  EXPECT_EQ(test::Le32(b, 34), 48u);
  for (size_t at = 38; at < 54; ++at) EXPECT_EQ(b[at], 0) << "header byte " << at;
  for (int storedRow = 0; storedRow < 3; ++storedRow) {
    const int y = 2 - storedRow;
    for (int x = 0; x < 5; ++x) {
      const uint8_t expected = mask.Data()[y * 5 + x] == kMaskPass ? 255 : 0;
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(b[54 + storedRow * 16 + x * 3 + c], expected) << "x " << x << " y " << y;
    }
    EXPECT_EQ(b[54 + storedRow * 16 + 15], 0) << "padding of stored row " << storedRow;
  }
}

TEST(MaskBitmap_Encode, givesNothingForAnEmptyMask) {
  const MaskFrame empty;
  EXPECT_TRUE(EncodeMaskBitmap(empty).empty());
}

// The widths cover each possible padding: 32 pixels need 0 bytes, 5 need 1, 2 need 2 and 7 need 3.
TEST(MaskBitmap_RoundTrip, readsBackWhatWasWritten) {
  struct Case {
    int width;
    int height;
  } cases[] = {{1, 1}, {2, 1}, {1, 3}, {5, 3}, {7, 2}, {32, 8}, {33, 5}, {640, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    MaskFrame original = RandomMask(c.width, c.height, 7 + c.width);
    // The last pixels of the top image row are the last bytes of the file
    // before the final padding.
    original.Data()[c.width - 1] = kMaskBlocked;
    // Unequal neighbours make a shift by one pixel at the end of the row visible. With a single
    // column there is no neighbour, and width - 2 would be index -1.
    if (c.width > 1) original.Data()[c.width - 2] = kMaskPass;
    const Bytes file = Encoded(original);
    // Neither mask value is 0x5A5A, so an element the decoder fails to write differs from the
    // original.
    MaskFrame read = MaskOf(c.width, c.height, 0x5A5A);
    ASSERT_TRUE(Decode(file, read));
    EXPECT_EQ(Elements(read), Elements(original));
  }
}

// {255, 0, 0} passes and {0, 255, 255} does not, so the other two bytes carry no weight. The 254
// cases show that the comparison is with exactly 255 and not with a brightness threshold.
TEST(MaskBitmap_Decode, passesOnlyWhereTheFirstByteOfThePixelIs255) {
  struct Case {
    uint8_t bytes[3];
    unsigned short element;
  } cases[] = {
      {{255, 255, 255}, kMaskPass},    {{254, 254, 254}, kMaskBlocked},
      {{254, 255, 255}, kMaskBlocked}, {{255, 0, 0}, kMaskPass},
      {{0, 255, 255}, kMaskBlocked},   {{0, 0, 0}, kMaskBlocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes[0]) + "," + std::to_string(c.bytes[1]) + "," +
                 std::to_string(c.bytes[2]));
    // Two pixels take 6 bytes and 2 of padding, so image row 0 is stored at 54 + 8 and its second
    // pixel at 65.
    Bytes file = Encoded(MaskOf(2, 2, kMaskBlocked));
    // Image pixel (1, 0): the second pixel of the last stored row.
    std::copy(c.bytes, c.bytes + 3, file.begin() + 54 + 8 + 3);
    MaskFrame read = MaskOf(2, 2, 0x5A5A);
    ASSERT_TRUE(Decode(file, read));
    EXPECT_EQ(Elements(read),
              (std::vector<unsigned short>{kMaskBlocked, c.element, kMaskBlocked, kMaskBlocked}));
  }
}

// A top-down file: the stored rows in image order, under a negative height.
Bytes TopDown(const MaskFrame& mask) {
  Bytes file = Encoded(mask);
  // Rows are rounded up to 4 bytes: 13 pixels give (39 + 3) / 4 * 4 = 40.
  const size_t stride = (mask.Width() * 3 + 3) / 4 * 4;
  Bytes flipped = file;
  for (int row = 0; row < mask.Height(); ++row)
    std::copy_n(file.begin() + 54 + row * stride, stride,
                flipped.begin() + 54 + (mask.Height() - 1 - row) * stride);
  SetLe32(flipped, 22, static_cast<uint32_t>(-mask.Height()));
  return flipped;
}

TEST(MaskBitmap_Decode, readsATopDownBitmapTopRowFirst) {
  const MaskFrame original = RandomMask(13, 7, 99);
  MaskFrame read = MaskOf(13, 7, 0x5A5A);
  ASSERT_TRUE(Decode(TopDown(original), read));
  EXPECT_EQ(Elements(read), Elements(original));
}

// ---- files the program did not write ----

constexpr int kW = 32;
constexpr int kH = 8;
constexpr size_t kStride = kW * 3;                // 96: no padding
constexpr size_t kValidSize = 54 + kStride * kH;  // 822

// The elements a decoder stepping 3 bytes per pixel through stored rows of
// stride bytes from start must give.
std::vector<unsigned short> ExpectedFrom(const Bytes& b, size_t start, size_t stride,
                                         bool topDown) {
  // b is the changed file, not the original mask, so a case that moves the pixel start or the
  // stride is judged by the bytes now found there. at() throws if the stated layout runs off the
  // file.
  std::vector<unsigned short> out;
  for (int y = 0; y < kH; ++y) {
    const size_t row = start + (topDown ? y : kH - 1 - y) * stride;
    for (int x = 0; x < kW; ++x) out.push_back(b.at(row + 3 * x) == 255 ? kMaskPass : kMaskBlocked);
  }
  return out;
}

// Pushes the pixels back by count bytes and brings bfSize up to the new length. bfOffBits and
// biSizeImage stay as they were, so a case that needs another biSizeImage sets it itself.
void InsertAfterHeaders(Bytes& b, size_t count, uint8_t value) {
  b.insert(b.begin() + 54, count, value);
  SetLe32(b, 2, static_cast<uint32_t>(b.size()));
}

// An 8-bit kW x kH bitmap: 256-entry colour table, pixelBytes bytes of
// pixels (rows of 32 bytes), all pixels 255 except a stripe of 0s.
Bytes EightBit(size_t pixelBytes) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  SetLe32(b, 10, 54 + 1024);
  SetLe32(b, 14, 40);
  SetLe32(b, 18, kW);
  SetLe32(b, 22, kH);
  SetLe16(b, 26, 1);
  SetLe16(b, 28, 8);
  SetLe32(b, 34, static_cast<uint32_t>(pixelBytes));
  b.insert(b.end(), 1024, 0x40);
  // 32 is not a multiple of 7, so the zeros fall in other columns from row to row and a wrong
  // stride is noticed.
  for (size_t i = 0; i < pixelBytes; ++i) b.push_back(i % 7 == 0 ? 0 : 255);
  SetLe32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

struct MalformedCase {
  const char* name;
  std::function<void(Bytes&)> change;
  bool loads;
  size_t start = 54;  // where the loaded pixels are expected, when it loads
  size_t stride = kStride;
  bool topDown = false;
};

std::vector<MalformedCase> MalformedCases() {
  auto resize = [](size_t n) { return [n](Bytes& b) { b.resize(n); }; };
  auto field32 = [](size_t at, uint32_t v) { return [at, v](Bytes& b) { SetLe32(b, at, v); }; };
  auto field16 = [](size_t at, uint16_t v) { return [at, v](Bytes& b) { SetLe16(b, at, v); }; };
  // Several limits follow from the decoder testing just the first byte of each 3-byte step. The
  // last byte it needs lies 7 * 96 + 31 * 3 = 765 bytes after the pixel start, so a biSizeImage of
  // 766 is enough and 765 is refused. With 8-bit rows of 32 bytes the same sum is 7 * 32 + 31 * 3
  // + 1 = 318, more than the 256 bytes that one byte per pixel takes.
  return {
      {"as written", [](Bytes&) {}, true},
      {"empty", resize(0), false},
      {"13 bytes", resize(13), false},
      {"the file header alone", resize(14), false},
      {"cut in the info header", resize(40), false},
      {"cut after the headers", resize(54), false},
      {"last byte missing", resize(kValidSize - 1), false},
      {"type BA", [](Bytes& b) { b[1] = 'A'; }, false},
      {"type mb",
       [](Bytes& b) {
         b[0] = 'm';
         b[1] = 'b';
       },
       false},
      {"bfSize beyond the file", field32(2, kValidSize + 1), false},
      {"bfSize short of the pixels", field32(2, kValidSize - 1), false},
      {"bfSize 0", field32(2, 0), false},
      {"bfSize 53", field32(2, 53), false},
      {"bfSize 0xFFFFFFFF", field32(2, 0xFFFFFFFF), false},
      {"bytes after the bitmap", [](Bytes& b) { b.insert(b.end(), 100, 0xFF); }, true},
      {"bfOffBits is not used", field32(10, 1000), true},
      {"width one more", field32(18, kW + 1), false},
      {"width one less", field32(18, kW - 1), false},
      {"width negative", field32(18, static_cast<uint32_t>(-kW)), false},
      {"height one more", field32(22, kH + 1), false},
      {"height one less", field32(22, kH - 1), false},
      {"height negative: top-down rows", field32(22, static_cast<uint32_t>(-kH)), true, 54, kStride,
       true},
      {"height INT32_MIN", field32(22, 0x80000000u), false},
      {"huge width and height",
       [](Bytes& b) {
         // 2^30 * 2^30 is 2^60, a pixel count that 32-bit arithmetic would wrap to 0 and so make
         // fit into this small file.
         SetLe32(b, 18, 1u << 30);
         SetLe32(b, 22, 1u << 30);
       },
       false},
      {"biSizeImage 0: computed", field32(34, 0), true},
      {"biSizeImage up to the last byte read", field32(34, 7 * kStride + 31 * 3 + 1), true},
      {"biSizeImage short of the last byte read", field32(34, 7 * kStride + 31 * 3), false},
      {"biSizeImage beyond the file", field32(34, kStride * kH + 1), false},
      {"biSizeImage 0xFFFFFFFF", field32(34, 0xFFFFFFFF), false},
      {"colour table of 4 entries",
       [](Bytes& b) {
         InsertAfterHeaders(b, 16, 0x11);
         // The count says 4 entries of 4 bytes, so the pixels are expected at 54 + 16 = 70. The
         // next case sets the count without inserting the 16 bytes, and the file is then too
         // short.
         SetLe32(b, 46, 4);
       },
       true, 70},
      {"colour count without its table", field32(46, 4), false},
      {"colour count under a 32-byte info header is not used",
       [](Bytes& b) {
         // A 32-byte info header ends at 14 + 32 = 46, just where the colour count would begin.
         // The pixels are then read from 46, and the count written there is simply their first
         // bytes.
         SetLe32(b, 14, 32);
         SetLe32(b, 46, 4);
       },
       true, 46},
      {"124-byte info header",
       [](Bytes& b) {
         InsertAfterHeaders(b, 84, 0x22);
         SetLe32(b, 14, 124);
       },
       true, 138},
      {"info header of 0xFFFFFFFF bytes", field32(14, 0xFFFFFFFF), false},
      {"8-bit, pixels one byte each", [](Bytes& b) { b = EightBit(kW * kH); }, false},
      {"8-bit with pixel data up to the last 3-byte step",
       [](Bytes& b) { b = EightBit(7 * 32 + 31 * 3 + 1); }, true, 54 + 1024, 32},
      {"8-bit with pixel data short of the last 3-byte step",
       [](Bytes& b) { b = EightBit(7 * 32 + 31 * 3); }, false},
      {"1-bit with its 2-entry table", field16(28, 1), false},
      // Without a colour count, 32 bits means a table of 2^32 entries.
      {"32-bit without a colour count", field16(28, 32), false},
      {"32-bit with a colour count of 1",
       [](Bytes& b) {
         SetLe16(b, 28, 32);
         // 0 has the size computed. The 768 written for 24 bits would fall short of the 7 * 128 +
         // 31 * 3 + 1 = 990 bytes needed here.
         SetLe32(b, 34, 0);
         // The pixels grow from 768 to 8 * 128 = 1024 bytes and the table takes 4, so 260 bytes go
         // in. The pixels are expected at 58, still read 3 bytes apart within rows of 128.
         InsertAfterHeaders(b, 4 + kW * 4 * kH - kStride * kH, 0xFF);
         SetLe32(b, 46, 1);
       },
       true, 58, kW * 4},
      {"bit count 40", field16(28, 40), false},
      {"bit count 0xFFFF", field16(28, 0xFFFF), false},
  };
}

TEST(MaskBitmap_Malformed, readsByTheRulesOrLeavesTheMaskUnchanged) {
  const MaskFrame original = RandomMask(kW, kH, 2024);
  const Bytes valid = Encoded(original);
  ASSERT_EQ(valid.size(), kValidSize);
  const MaskFrame previous = RandomMask(kW, kH, 77);
  for (const MalformedCase& c : MalformedCases()) {
    SCOPED_TRACE(c.name);
    Bytes file = valid;
    c.change(file);
    MaskFrame mask = previous;
    const bool loaded = Decode(file, mask);
    EXPECT_EQ(loaded, c.loads);
    if (loaded && c.loads) {
      EXPECT_EQ(Elements(mask), ExpectedFrom(file, c.start, c.stride, c.topDown));
    } else {
      EXPECT_EQ(Elements(mask), Elements(previous));
    }
  }
}

// Two of these files are as long as a valid one: 31 pixels pad to the same 96-byte rows, and 8 x
// 32 has 32 rows of 24 bytes, again 768. Only the width and height in the header tell them apart.
TEST(MaskBitmap_Malformed, anAsWrittenFileOfTheNeighbouringSizeIsRefused) {
  struct Case {
    int width;
    int height;
  } cases[] = {{31, 8}, {33, 8}, {32, 7}, {32, 9}, {8, 32}};
  const MaskFrame previous = RandomMask(kW, kH, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    MaskFrame mask = previous;
    EXPECT_FALSE(Decode(Encoded(MaskOf(c.width, c.height, kMaskBlocked)), mask));
    EXPECT_EQ(Elements(mask), Elements(previous));
  }
}

// The mask decides the size, not the file: a mask of no elements is refused and does not grow to 1
// x 1.
TEST(MaskBitmap_Decode, refusesAMaskWithoutPixels) {
  const Bytes file = Encoded(MaskOf(1, 1, kMaskPass));
  MaskFrame empty;
  EXPECT_FALSE(Decode(file, empty));
  EXPECT_EQ(empty.Count(), 0);
}

// ---- files ----

class MaskBitmap_File : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }
  std::string PathOf(const char* name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
};

TEST_F(MaskBitmap_File, savesExactlyTheEncodingReplacingAnOlderFile) {
  const std::string path = PathOf("mask.bmp");
  // The whole file is compared below, so bytes of the older content left before or after the new
  // encoding would fail the test.
  ASSERT_TRUE(test::WriteFileBytes(path, Bytes(5000, 0x33)));
  const MaskFrame mask = RandomMask(640, 480, 3);
  ASSERT_TRUE(SaveMaskFile(path, mask));
  EXPECT_EQ(test::ReadFileBytes(path), Encoded(mask));
  MaskFrame read = MaskOf(640, 480, kMaskPass);
  ASSERT_TRUE(LoadMaskFile(path, read));
  EXPECT_EQ(Elements(read), Elements(mask));
}

TEST_F(MaskBitmap_File, saveFailsWhereNothingCanBeWritten) {
  // Three separate causes: the parent folder is missing, the path is itself a folder, and the mask
  // has nothing to encode. The last one must not leave an empty file behind.
  EXPECT_FALSE(SaveMaskFile(PathOf("no-such-folder/mask.bmp"), MaskOf(4, 4, kMaskPass)));
  EXPECT_FALSE(SaveMaskFile(dir_.path().string(), MaskOf(4, 4, kMaskPass)));
  EXPECT_FALSE(SaveMaskFile(PathOf("empty.bmp"), MaskFrame()));
  EXPECT_FALSE(std::filesystem::exists(PathOf("empty.bmp")));
}

TEST_F(MaskBitmap_File, loadFailsWithoutAReadableFileAndKeepsTheMask) {
  const MaskFrame previous = RandomMask(kW, kH, 8);
  for (const std::string& path : {PathOf("missing.bmp"), dir_.path().string(), std::string()}) {
    SCOPED_TRACE(path);
    MaskFrame mask = previous;
    EXPECT_FALSE(LoadMaskFile(path, mask));
    EXPECT_EQ(Elements(mask), Elements(previous));
  }
}

TEST_F(MaskBitmap_File, readsFilesUpToTheCapAndRefusesLargerOnes) {
  const MaskFrame original = RandomMask(kW, kH, 9);
  const MaskFrame previous = RandomMask(kW, kH, 10);
  struct Case {
    const char* name;
    size_t size;
    bool loads;
  } cases[] = {
      {"at the cap", kMaxMaskFileBytes, true},
      {"one byte over the cap", kMaxMaskFileBytes + 1, false},
      {"far over the cap", kMaxMaskFileBytes * 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid bitmap followed by bytes it does not count.
    Bytes file = Encoded(original);
    // The added zeros lie beyond bfSize, which the decoder accepts at the end of a file. A refusal
    // here therefore comes from the file's length and not from its content.
    file.resize(c.size, 0);
    const std::string path = PathOf("big.bmp");
    ASSERT_TRUE(test::WriteFileBytes(path, file));
    MaskFrame mask = previous;
    EXPECT_EQ(LoadMaskFile(path, mask), c.loads);
    EXPECT_EQ(Elements(mask), Elements(c.loads ? original : previous));
  }
}

}  // namespace
}  // namespace lumeno::tracking
