/*
 * Checks the CDib bitmap class at byte level: the 40-byte header, the padded rows stored bottom
 * row first, pixel and rectangle drawing, and the BMP file it writes. Block and PixelAt read the
 * packed memory directly, so the drawing tests judge CDib by its bytes and not by a getter of its
 * own. DrawRect is compared pixel by pixel with OnOutline, a separate model of the outline. The
 * save tests work in a temporary folder and read the file back, or look at what is left on disk
 * after a refused save.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "Dib.h"
#include "FileBytes.h"
#include "ScopedCurrentDirectory.h"
#include "TempDir.h"
#include "WidePath.h"
#include "WideString.h"

namespace fs = std::filesystem;
using lumeno::test::Le16;
using lumeno::test::Le32;
using lumeno::test::ReadFileBytes;
using lumeno::test::ScopedCurrentDirectory;
using lumeno::test::TempDir;
using lumeno::test::Wide;

namespace {

// Copies header and pixel rows into one vector, so that tests can compare whole bitmaps or index
// header fields by byte offset. It reads through PackedDib without a check, so call it on a bitmap
// whose Create returned 1.
std::vector<uint8_t> Block(const CDib& dib) {
  const uint8_t* p = dib.PackedDib();
  return std::vector<uint8_t>(p, p + CDib::kInfoHeaderBytes + dib.ImageBytes());
}

// The colour bytes (blue, green, red) of the pixel at (x, y), y from the top.
std::array<uint8_t, 3> PixelAt(const CDib& dib, int x, int y) {
  // Rows are stored bottom up, hence the flip of y. In a 3x2 bitmap with stride 12, (0, 0) is at
  // offset 12 and (2, 1) at offset 6.
  const uint8_t* p = dib.Bits() + (dib.Height() - 1 - y) * dib.Stride() + 3 * x;
  return {p[0], p[1], p[2]};
}

TEST(Dib_Create, fillsHeaderAndRoundsStride) {
  struct Case {
    // The stride is three bytes per pixel rounded up to a multiple of four: width 641 needs 1923
    // bytes and gets 1924, width 5 needs 15 and gets 16.
    int width, height, stride;
  } cases[] = {{640, 480, 1920}, {641, 480, 1924}, {1, 1, 4}, {2, 3, 8},
               {3, 1, 12},       {4, 2, 12},       {5, 7, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    CDib dib;
    ASSERT_EQ(dib.Create(c.width, c.height), 1);
    EXPECT_EQ(dib.Width(), c.width);
    EXPECT_EQ(dib.Height(), c.height);
    EXPECT_EQ(dib.Stride(), c.stride);
    EXPECT_EQ(dib.ImageBytes(), static_cast<uint32_t>(c.stride * c.height));
    EXPECT_EQ(dib.Bits(), dib.PackedDib() + 40);
    const std::vector<uint8_t> b = Block(dib);
    EXPECT_EQ(Le32(b, 0), 40u);
    EXPECT_EQ(Le32(b, 4), static_cast<uint32_t>(c.width));
    EXPECT_EQ(Le32(b, 8), static_cast<uint32_t>(c.height));
    EXPECT_EQ(Le16(b, 12), 1);
    EXPECT_EQ(Le16(b, 14), 24);
    EXPECT_EQ(Le32(b, 16), 0u);
    EXPECT_EQ(Le32(b, 20), static_cast<uint32_t>(c.stride * c.height));
    // The two resolution fields and the two palette counts of the info header stay zero.
    for (int at = 24; at < 40; at += 4) EXPECT_EQ(Le32(b, at), 0u) << at;
    for (size_t i = 40; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
  }
}

TEST(Dib_Create, refusesSizesItCannotMakeAndStaysEmpty) {
  struct Case {
    // For 40000x40000 the stride alone is harmless, but 120000 * 40000 = 4.8 billion bytes no
    // longer fits in 32 bits. INT_MAX overflows already in the stride.
    int width, height;
  } cases[] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {0, 0}, {INT_MAX, 1}, {40000, 40000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    CDib dib;
    // Starting from a valid bitmap shows that a refused Create also drops the old one, and does
    // not merely leave a new object empty.
    ASSERT_EQ(dib.Create(4, 4), 1);
    EXPECT_EQ(dib.Create(c.width, c.height), 0);
    EXPECT_TRUE(dib.IsEmpty());
    EXPECT_EQ(dib.Height(), 0);
    EXPECT_EQ(dib.Width(), 0);
    EXPECT_EQ(dib.Bits(), nullptr);
  }
}

TEST(Dib_Create, replacesPreviousBitmapWithBlackOne) {
  CDib dib;
  ASSERT_EQ(dib.Create(3, 3), 1);
  // The second Create asks for the same size, so a buffer reused without clearing would still show
  // this pixel.
  dib.SetPixel(1, 1, RGB(9, 9, 9));
  ASSERT_EQ(dib.Create(3, 3), 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(dib, x, y), (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(Dib_SetPixel, writesBlueGreenRedWithTopRowLastInMemory) {
  CDib dib;
  ASSERT_EQ(dib.Create(3, 2), 1);
  dib.SetPixel(0, 0, RGB(1, 2, 3));  // top left: second row in memory
  dib.SetPixel(2, 1, RGB(4, 5, 6));  // bottom right: first row in memory
  const uint8_t* bits = dib.Bits();
  const int stride = dib.Stride();
  EXPECT_EQ(bits[stride + 0], 3);
  EXPECT_EQ(bits[stride + 1], 2);
  EXPECT_EQ(bits[stride + 2], 1);
  EXPECT_EQ(bits[6], 6);
  EXPECT_EQ(bits[7], 5);
  EXPECT_EQ(bits[8], 4);
  int nonZero = 0;
  // The six non-zero header bytes are one each for header size 40, width 3, height 2, planes 1,
  // bit count 24 and image size 24.
  for (uint8_t v : Block(dib)) nonZero += v != 0;
  EXPECT_EQ(nonZero, 6 + 6);  // the two pixels and the header's non-zero bytes
}

TEST(Dib_SetPixel, ignoresCoordinatesOutsideBitmap) {
  CDib dib;
  ASSERT_EQ(dib.Create(3, 2), 1);
  const std::vector<uint8_t> before = Block(dib);
  // The first four points are just past each edge; the extreme ones would overflow an offset
  // computed before the range check.
  const POINT outside[] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {INT_MIN, INT_MAX}, {INT_MAX, 0}};
  for (const POINT& p : outside) dib.SetPixel(p.x, p.y, RGB(255, 255, 255));
  EXPECT_EQ(Block(dib), before);
  CDib empty;
  empty.SetPixel(0, 0, RGB(1, 1, 1));  // must not crash
  EXPECT_TRUE(empty.IsEmpty());
}

// The outline as a predicate on pixels: an independent model of DrawRect.
bool OnOutline(const RECT& r, int64_t x, int64_t y) {
  // 64-bit copies keep rt - 1 and l + 1 from overflowing at INT_MIN and INT_MAX. Each side leaves
  // out one end corner, which the next side covers. So a rectangle of one point, {4, 4, 4, 4}, has
  // no outline at all, and the swapped {6, 2, 3, 7} has just its two vertical sides: x 3 for y 2
  // to 6 and x 6 for y 3 to 7.
  const int64_t l = r.left, t = r.top, rt = r.right, b = r.bottom;
  return (y == t && x >= l && x <= rt - 1) || (x == rt && y >= t && y <= b - 1) ||
         (y == b && x >= l + 1 && x <= rt) || (x == l && y >= t + 1 && y <= b);
}

void ExpectOutline(const CDib& dib, const RECT& r) {
  for (int y = 0; y < dib.Height(); ++y)
    for (int x = 0; x < dib.Width(); ++x) {
      // The bytes are in blue, green, red order, so the outline colour is RGB(128, 0, 0).
      const std::array<uint8_t, 3> expected =
          OnOutline(r, x, y) ? std::array<uint8_t, 3>{0, 0, 128} : std::array<uint8_t, 3>{0, 0, 0};
      ASSERT_EQ(PixelAt(dib, x, y), expected) << x << "," << y;
    }
}

TEST(Dib_DrawRect, drawsEightBorderPixelsOfThreeByThreeSquare) {
  CDib dib;
  ASSERT_EQ(dib.Create(20, 20), 1);
  // Right and bottom are drawn too, unlike the usual exclusive RECT edges: 10 to 12 spans three
  // pixels, and 9 less the centre gives 8.
  dib.DrawRect(RECT{10, 10, 12, 12});
  int drawn = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (PixelAt(dib, x, y) == std::array<uint8_t, 3>{0, 0, 128}) {
        ++drawn;
        EXPECT_TRUE(x >= 10 && x <= 12 && y >= 10 && y <= 12) << x << "," << y;
      }
  EXPECT_EQ(drawn, 8);
  EXPECT_EQ(PixelAt(dib, 11, 11), (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(Dib_DrawRect, matchesOutlineModelIncludingClippedAndDegenerate) {
  // On the 16x10 bitmap these cover an exact fit, clipping, a single point, swapped sides, a box
  // wholly outside, flat lines and extreme coordinates.
  const RECT fixed[] = {{0, 0, 15, 9},
                        {-3, -3, 5, 5},
                        {10, 5, 20, 12},
                        {4, 4, 4, 4},
                        {6, 2, 3, 7},
                        {-5, 3, -1, 6},
                        {0, 0, 0, 8},
                        {2, 0, 9, 0},
                        {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                        {INT_MIN, 3, 5, INT_MAX}};
  for (const RECT& r : fixed) {
    SCOPED_TRACE(::testing::Message()
                 << r.left << "," << r.top << "," << r.right << "," << r.bottom);
    CDib dib;
    ASSERT_EQ(dib.Create(16, 10), 1);
    dib.DrawRect(r);
    ExpectOutline(dib, r);
  }
  std::mt19937 rng(1234);
  // The range reaches past both ends of the 17x11 bitmap, and the sides are drawn independently,
  // so clipped and swapped rectangles both turn up.
  std::uniform_int_distribution<int> coord(-6, 22);
  for (int i = 0; i < 300; ++i) {
    const RECT r{coord(rng), coord(rng), coord(rng), coord(rng)};
    SCOPED_TRACE(::testing::Message()
                 << r.left << "," << r.top << "," << r.right << "," << r.bottom);
    CDib dib;
    ASSERT_EQ(dib.Create(17, 11), 1);
    dib.DrawRect(r);
    ExpectOutline(dib, r);
  }
}

TEST(Dib_SaveToFile, writesBmpFieldByField) {
  struct Case {
    int width, height;
    uint32_t stride, fileBytes;
  } cases[] = {{640, 480, 1920, 921654}, {641, 3, 1924, 54 + 1924 * 3}, {1, 1, 4, 58}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    TempDir tmp;
    CDib dib;
    ASSERT_EQ(dib.Create(c.width, c.height), 1);
    dib.SetPixel(0, 0, RGB(10, 20, 30));
    dib.SetPixel(c.width - 1, c.height - 1, RGB(40, 50, 60));
    ASSERT_EQ(dib.SaveToFile(Wide(tmp.path() / "out.bmp").c_str()), 1);
    const std::vector<uint8_t> f = ReadFileBytes(tmp.path() / "out.bmp");
    ASSERT_EQ(f.size(), c.fileBytes);
    EXPECT_EQ(Le16(f, 0), 0x4D42);
    EXPECT_EQ(Le32(f, 2), c.fileBytes);
    EXPECT_EQ(Le16(f, 6), 0);
    EXPECT_EQ(Le16(f, 8), 0);
    EXPECT_EQ(Le32(f, 10), 54u);
    EXPECT_EQ(Le32(f, 14), 40u);
    EXPECT_EQ(Le32(f, 18), static_cast<uint32_t>(c.width));
    EXPECT_EQ(Le32(f, 22), static_cast<uint32_t>(c.height));
    EXPECT_EQ(Le16(f, 26), 1);
    EXPECT_EQ(Le16(f, 28), 24);
    EXPECT_EQ(Le32(f, 30), 0u);
    EXPECT_EQ(Le32(f, 34), c.stride * c.height);
    for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(Le32(f, at), 0u) << at;
    // Top-left pixel in the last row of the file, bottom-right in the first.
    const size_t topRow = 54 + static_cast<size_t>(c.height - 1) * c.stride;
    const size_t bottomRight = 54 + static_cast<size_t>(c.width - 1) * 3;
    // With a single pixel the second SetPixel overwrites the first, so the two colours cannot both
    // be checked.
    if (c.width * c.height > 1) {
      EXPECT_EQ(f[topRow], 30);
      EXPECT_EQ(f[topRow + 1], 20);
      EXPECT_EQ(f[topRow + 2], 10);
      EXPECT_EQ(f[bottomRight], 60);
      EXPECT_EQ(f[bottomRight + 1], 50);
      EXPECT_EQ(f[bottomRight + 2], 40);
    }
    // After the 14-byte file header the file is the packed block unchanged. The size check above
    // keeps this comparison inside the block.
    EXPECT_TRUE(std::equal(f.begin() + 14, f.end(), Block(dib).begin()));
    for (int y = 0; y < c.height; ++y)
      for (uint32_t pad = static_cast<uint32_t>(c.width) * 3; pad < c.stride; ++pad)
        ASSERT_EQ(f[54 + y * c.stride + pad], 0) << y;
  }
}

TEST(Dib_SaveToFile, createsMissingFolderFirst) {
  TempDir tmp;
  CDib dib;
  ASSERT_EQ(dib.Create(2, 2), 1);
  // Backslashes count as separators and the "." part is dropped, so the file is found under
  // new/sub.
  ASSERT_EQ(dib.SaveToFile(Wide(tmp.path() / "new\\sub/./p.bmp").c_str()), 1);
  EXPECT_EQ(fs::file_size(tmp.path() / "new/sub/p.bmp"), 54u + 16u);
}

TEST(Dib_SaveToFile, relativePathLandsInCurrentDirectory) {
  TempDir tmp;
  ScopedCurrentDirectory in(tmp.path());
  ASSERT_TRUE(in.changed());
  CDib dib;
  ASSERT_EQ(dib.Create(2, 2), 1);
  // The ".." is resolved in the path text before folders are made, so "out" must not appear on
  // disk.
  ASSERT_EQ(dib.SaveToFile(L"out/../r.bmp"), 1);
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "r.bmp"));
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

TEST(Dib_SaveToFile, truncatesExistingFile) {
  TempDir tmp;
  // The temporary stream closes at the end of this statement, so all 5000 bytes are on disk before
  // the save. A leftover tail would make the file longer than 70 bytes.
  std::ofstream(tmp.path() / "old.bmp") << std::string(5000, 'x');
  CDib dib;
  ASSERT_EQ(dib.Create(2, 2), 1);
  ASSERT_EQ(dib.SaveToFile(Wide(tmp.path() / "old.bmp").c_str()), 1);
  EXPECT_EQ(fs::file_size(tmp.path() / "old.bmp"), 70u);
}

TEST(Dib_SaveToFile, failuresReturnZero) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "folder");
  std::ofstream(tmp.path() / "file") << "x";
  CDib dib;
  ASSERT_EQ(dib.Create(4, 4), 1);
  struct Case {
    const char* what;
    std::wstring path;
  } cases[] = {
      {"path is a folder", Wide(tmp.path() / "folder")},
      {"folder is a file", Wide(tmp.path() / "file/x.bmp")},
      {"device is full", L"/dev/full"},
      {"path too long", Wide(tmp.path()) + L"/long/" + std::wstring(300, L'a') + L".bmp"},
  };
  // Opening /dev/full succeeds but writing to it fails, so that case needs write errors to be
  // reported, not just open errors.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dib.SaveToFile(c.path.c_str()), 0);
  }
  EXPECT_EQ(dib.SaveToFile(nullptr), 0);
  // The path that is too long must be refused before its parent folder is created.
  EXPECT_FALSE(fs::exists(tmp.path() / "long"));
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "file"));
}

TEST(Dib_SaveToFile, emptyBitmapWritesNothing) {
  TempDir tmp;
  CDib dib;
  EXPECT_EQ(dib.SaveToFile(Wide(tmp.path() / "sub/e.bmp").c_str()), 0);
  EXPECT_EQ(dib.Create(0, 5), 0);
  EXPECT_EQ(dib.SaveToFile(Wide(tmp.path() / "sub/e.bmp").c_str()), 0);
  // Neither a bitmap that was never created nor one whose Create was refused may leave even the
  // "sub" folder behind.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
