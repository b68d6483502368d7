/*
 * Checks how frames become grey 24-bit bitmaps, in memory and as BMP files, and how debug images
 * are numbered and named. Pixels are read back from the file or the CDib, top row first, and
 * compared with fixed values or with a separate model of the stretch to 0-255. The debug tests
 * share one counter for the whole process, so they take its value first and expect numbers
 * relative to it. Those that need a known start or another working directory run in a fresh
 * process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BitmapOutput.h"
#include "Directories.h"
#include "FileBytes.h"
#include "FreshProcess.h"
#include "TempDir.h"
#include "VisionStateGuards.h"
#include "WidePath.h"
#include "WideString.h"

namespace fs = std::filesystem;
using lumeno::test::Le32;
using lumeno::test::ReadFileBytes;
using lumeno::test::ScopedDebugDirectory;
using lumeno::test::TempDir;
using lumeno::test::Wide;

namespace {

// The grey level of pixel (x, y), y from the top, of a BMP file as written.
// Fails the test when blue, green and red differ.
std::vector<uint8_t> GreyPixels(const std::vector<uint8_t>& file) {
  // Width and height are at bytes 18 and 22 of the file, and the pixels start at 54, after a
  // 14-byte file header and a 40-byte info header.
  const int width = static_cast<int>(Le32(file, 18));
  const int height = static_cast<int>(Le32(file, 22));
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, padded to 16.
  const int stride = (width * 3 + 3) / 4 * 4;
  std::vector<uint8_t> grey;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A BMP with positive height stores its bottom row first, so y is counted back from the last
      // row.
      const size_t at = 54 + static_cast<size_t>(height - 1 - y) * stride + 3 * x;
      // at() throws on a file that is too short, which fails the test instead of reading past the
      // end.
      EXPECT_EQ(file.at(at), file.at(at + 1));
      EXPECT_EQ(file.at(at), file.at(at + 2));
      grey.push_back(file.at(at));
    }
  return grey;
}

// The same check for a bitmap in memory, which is also stored bottom row first but tells its own
// stride.
std::vector<uint8_t> GreyPixels(const CDib& dib) {
  std::vector<uint8_t> grey;
  for (int y = 0; y < dib.Height(); ++y)
    for (int x = 0; x < dib.Width(); ++x) {
      const uint8_t* p = dib.Bits() + (dib.Height() - 1 - y) * dib.Stride() + 3 * x;
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[0], p[2]);
      grey.push_back(p[0]);
    }
  return grey;
}

// The stretch to 0-255, written out directly from its definition.
template <typename T>
std::vector<uint8_t> StretchModel(const CImageFrameT<T>& f) {
  uint32_t lo = UINT32_MAX, hi = 0;
  // The range is taken over all elements, while the output below has one value per pixel; the two
  // differ when a frame has more elements than pixels.
  for (int i = 0; i < f.Count(); ++i) {
    lo = std::min<uint32_t>(lo, f.Data()[i]);
    hi = std::max<uint32_t>(hi, f.Data()[i]);
  }
  std::vector<uint8_t> out;
  for (int i = 0; i < f.Width() * f.Height(); ++i) {
    // A flat frame has no range to divide by. With 8-bit elements it turns white; with 16-bit
    // elements it keeps its level, so 0x1234 gives 4660 * 255 / 65535 = 18.
    if (lo == hi)
      out.push_back(sizeof(T) == 1 ? 255 : static_cast<uint8_t>(hi * 255 / 65535));
    else
      out.push_back(static_cast<uint8_t>((f.Data()[i] - lo) * 255 / (hi - lo)));
  }
  return out;
}

// The caller must pass no more values than the frame has elements, since the copy does not check.
template <typename T>
CImageFrameT<T> FrameOf(int width, int height, const std::vector<T>& values) {
  CImageFrameT<T> f;
  // The third argument is in bytes per pixel, so sizeof(T) gives exactly one element for each
  // pixel.
  f.Create(width, height, sizeof(T));
  std::copy(values.begin(), values.end(), f.Data());
  return f;
}

TEST(FrameToBmp, writesGreyLevelsWithRowZeroAtTheTop) {
  TempDir tmp;
  CImageFrameT<unsigned char> f;
  ASSERT_EQ(f.Create(5, 3, 1), 1);
  // The levels run from 0 to 238 and must come back as they are: this function does not stretch,
  // or 238 would become 255.
  for (int i = 0; i < 15; ++i) f.Data()[i] = static_cast<unsigned char>(i * 17);
  ASSERT_EQ(FrameToBmp(f, Wide(tmp.path() / "g.bmp").c_str()), 1);
  const std::vector<uint8_t> file = ReadFileBytes(tmp.path() / "g.bmp");
  // Headers plus three rows of 15 bytes, each padded to 16.
  ASSERT_EQ(file.size(), 54u + 16u * 3u);
  EXPECT_EQ(Le32(file, 18), 5u);
  EXPECT_EQ(Le32(file, 22), 3u);
  EXPECT_EQ(GreyPixels(file), std::vector<uint8_t>(f.Data(), f.Data() + 15));
  EXPECT_EQ(file[54 + 2 * 16], 0);  // row 0, column 0 is the last row of the file
  EXPECT_EQ(file[54], 10 * 17);     // row 2, column 0 is the first
}

TEST(FrameToBmp, refusesFramesWithoutPixelsAndWritesNothing) {
  TempDir tmp;
  CImageFrameT<unsigned char> empty, noData, zeroHigh;
  noData.Create(4, 4, 0);  // width and height set, no elements
  zeroHigh.Create(4, 0, 1);
  for (const CImageFrameT<unsigned char>* f : {&empty, &noData, &zeroHigh}) {
    // The folder "sub" does not exist, so the final check also catches a folder made before the
    // frame was refused.
    EXPECT_EQ(FrameToBmp(*f, Wide(tmp.path() / "sub/f.bmp").c_str()), 0);
  }
  CImageFrameT<unsigned short> shortEmpty, tooFewElements;
  tooFewElements.Create(3, 3, 1);  // 5 elements for 9 pixels
  EXPECT_EQ(ShortFrameToBmp(shortEmpty, Wide(tmp.path() / "sub/s.bmp").c_str()), 0);
  EXPECT_EQ(ShortFrameToBmp(tooFewElements, Wide(tmp.path() / "sub/s.bmp").c_str()), 0);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(StretchToDib, stretchesToFullRange) {
  // The quotient is cut off, not rounded: for 10, 20, 30 the middle level is 10 * 255 / 20 = 127.
  struct Case {
    const char* what;
    int width, height;
    std::vector<unsigned char> values;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"all equal gives white", 2, 2, {7, 7, 7, 7}, {255, 255, 255, 255}},
      {"all zero gives white", 1, 1, {0}, {255}},
      {"three levels", 3, 1, {10, 20, 30}, {0, 127, 255}},
      {"two levels", 2, 1, {1, 0}, {255, 0}},
      {"full range unchanged", 4, 1, {0, 1, 254, 255}, {0, 1, 254, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto f = FrameOf<unsigned char>(c.width, c.height, c.values);
    CDib dib;
    ASSERT_EQ(StretchToDib(f, dib), 1);
    EXPECT_EQ(dib.Width(), c.width);
    EXPECT_EQ(dib.Height(), c.height);
    EXPECT_EQ(GreyPixels(dib), c.expected);
  }
}

TEST(StretchToDib, matchesModelOnRandomFrames) {
  // A fixed seed gives the same frames in every run, so a failure can be repeated.
  std::mt19937 rng(77);
  for (int i = 0; i < 40; ++i) {
    const int width = 1 + static_cast<int>(rng() % 13), height = 1 + static_cast<int>(rng() % 7);
    // The span is at most 255 - lo, so lo + span still fits in a byte.
    const unsigned lo = rng() % 256, span = rng() % (256 - lo);
    CImageFrameT<unsigned char> f;
    ASSERT_EQ(f.Create(width, height, 1), 1);
    // Every element lies between lo and lo + span; a span of 0 makes a flat frame and so tests the
    // white case too.
    for (int k = 0; k < f.Count(); ++k)
      f.Data()[k] = static_cast<unsigned char>(lo + (span ? rng() % (span + 1) : 0));
    SCOPED_TRACE(::testing::Message() << width << "x" << height << " from " << lo);
    CDib dib;
    ASSERT_EQ(StretchToDib(f, dib), 1);
    EXPECT_EQ(GreyPixels(dib), StretchModel(f));
  }
}

TEST(StretchToDib, rangeCoversElementsBeyondThePixels) {
  CImageFrameT<unsigned char> f;
  ASSERT_EQ(f.Create(2, 2, 2), 1);  // 8 elements, 4 pixels
  const unsigned char values[] = {10, 20, 30, 40, 0, 100, 50, 50};
  std::copy(std::begin(values), std::end(values), f.Data());
  CDib dib;
  ASSERT_EQ(StretchToDib(f, dib), 1);
  // The range is 0 to 100 because of the last four elements, so 10 becomes 10 * 255 / 100 = 25.
  // From the pixels alone it would be 10 to 40, and the result 0, 85, 170, 255.
  EXPECT_EQ(GreyPixels(dib), (std::vector<uint8_t>{25, 51, 76, 102}));
}

TEST(StretchToDib, emptyFrameLeavesBitmapEmpty) {
  CImageFrameT<unsigned char> empty;
  CDib dib;
  // The bitmap starts with a size, so only the failed call can have emptied it.
  ASSERT_EQ(dib.Create(3, 3), 1);
  EXPECT_EQ(StretchToDib(empty, dib), 0);
  EXPECT_TRUE(dib.IsEmpty());
}

TEST(ShortFrameToBmp, stretchesWholeSixteenBitElements) {
  // Both bytes of an element count: 0x0180 lies halfway between 0x0100 and 0x0200 and gives 128 *
  // 255 / 256 = 127. Flat frames keep their level here, so all zeros stay black, unlike in the
  // 8-bit stretch.
  struct Case {
    const char* what;
    int width, height;
    std::vector<unsigned short> values;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"all 0x1234", 2, 2, {0x1234, 0x1234, 0x1234, 0x1234}, {18, 18, 18, 18}},
      {"all 0xFFFF", 1, 2, {0xFFFF, 0xFFFF}, {255, 255}},
      {"all 0", 2, 1, {0, 0}, {0, 0}},
      {"chroma counts", 3, 1, {0x0100, 0x0180, 0x0200}, {0, 127, 255}},
      {"full span", 3, 1, {0, 0x8000, 0xFFFF}, {0, 127, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const auto f = FrameOf<unsigned short>(c.width, c.height, c.values);
    ASSERT_EQ(ShortFrameToBmp(f, Wide(tmp.path() / "s.bmp").c_str()), 1);
    EXPECT_EQ(GreyPixels(ReadFileBytes(tmp.path() / "s.bmp")), c.expected);
  }
}

TEST(ShortFrameToBmp, matchesModelOnRandomFrames) {
  std::mt19937 rng(99);
  TempDir tmp;
  for (int i = 0; i < 20; ++i) {
    const int width = 1 + static_cast<int>(rng() % 9), height = 1 + static_cast<int>(rng() % 5);
    CImageFrameT<unsigned short> f;
    ASSERT_EQ(f.Create(width, height, 2), 1);
    // Even rounds use only 0 to 299, which the stretch must widen; odd rounds use nearly the full
    // 16 bits.
    const unsigned spread = i % 2 ? 0xFFFF : 300;
    for (int k = 0; k < f.Count(); ++k) f.Data()[k] = static_cast<unsigned short>(rng() % spread);
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const fs::path file = tmp.path() / ("r" + std::to_string(i) + ".bmp");
    ASSERT_EQ(ShortFrameToBmp(f, Wide(file).c_str()), 1);
    EXPECT_EQ(GreyPixels(ReadFileBytes(file)), StretchModel(f));
  }
}

TEST(DebugImages, fileNameHasAtLeastThreeDigits) {
  // Three digits is a minimum and not a limit: shorter numbers get leading zeros, longer ones are
  // not cut, and an empty name leaves just the prefix.
  struct Case {
    int number;
    const wchar_t* name;
    const wchar_t* expected;
  } cases[] = {{1, L"a.bmp", L"001_a.bmp"},
               {3, L"ScreenMask.bmp", L"003_ScreenMask.bmp"},
               {42, L"x", L"042_x"},
               {999, L"b.bmp", L"999_b.bmp"},
               {1000, L"b.bmp", L"1000_b.bmp"},
               {123456, L"c", L"123456_c"},
               {7, L"", L"007_"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(DebugFileName(c.number, c.name), c.expected);
  }
}

TEST(DebugImages, numbersFilesInOrderInDebugDirectory) {
  TempDir tmp;
  ScopedDebugDirectory debug(Wide(tmp.path() / "run"));
  ASSERT_EQ(debug.result(), 1);
  CImageFrameT<unsigned char> grey;
  grey.Create(4, 2, 1);
  CImageFrameT<unsigned short> camera;
  camera.Create(4, 2, 2);
  CDib dib;
  ASSERT_EQ(dib.Create(3, 3), 1);
  // Asking for the next number does not use it up; only the save calls advance the counter.
  // Earlier tests in the same process may have moved it, so everything below counts from here.
  const int first = NextDebugImageNumber();
  EXPECT_EQ(SaveDebugFrame(grey, L"ScreenMask.bmp"), 1);
  EXPECT_EQ(SaveDebugDib(dib, L"Corners.bmp"), 1);
  EXPECT_EQ(SaveAccumulateDiff(camera), 1);
  EXPECT_EQ(NextDebugImageNumber(), first + 3);
  auto name = [](int n, const char* suffix) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%03d_%s", n, suffix);
    return std::string(buffer);
  };
  // The names must match to the letter, including the three c's that SaveAccumulateDiff writes.
  const std::set<std::string> expected = {name(first, "ScreenMask.bmp"),
                                          name(first + 1, "Corners.bmp"),
                                          name(first + 2, "AcccumulateDiff.bmp")};
  // A set, because directory entries come in no particular order.
  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(tmp.path() / "run"))
    found.insert(e.path().filename().string());
  EXPECT_EQ(found, expected);
  // A row of 3 pixels is 9 bytes, padded to 12.
  EXPECT_EQ(fs::file_size(tmp.path() / "run" / name(first + 1, "Corners.bmp")), 54u + 12u * 3u);
}

TEST(DebugImages, accumulateDiffIsStretched) {
  TempDir tmp;
  ScopedDebugDirectory debug(Wide(tmp.path()));
  const auto camera = FrameOf<unsigned short>(2, 1, {0x1000, 0x2000});
  // Taken before the save, which moves the counter on.
  const int n = NextDebugImageNumber();
  ASSERT_EQ(SaveAccumulateDiff(camera), 1);
  const fs::path file = tmp.path() / WideToUtf8(DebugFileName(n, L"AcccumulateDiff.bmp"));
  EXPECT_EQ(GreyPixels(ReadFileBytes(file)), (std::vector<uint8_t>{0, 255}));
}

TEST(DebugImages, numberAdvancesWhenNothingIsWritten) {
  TempDir tmp;
  // A plain file stands where a parent folder would be needed, so "file/run" cannot be created,
  // whatever the user's rights.
  std::ofstream(tmp.path() / "file") << "x";
  CImageFrameT<unsigned char> grey, empty;
  grey.Create(2, 2, 1);
  const int first = NextDebugImageNumber();
  {
    // The block ends this directory's scope before the next one is set.
    ScopedDebugDirectory blocked(Wide(tmp.path() / "file/run"));
    EXPECT_EQ(SaveDebugFrame(grey, L"lost.bmp"), 0);
  }
  ScopedDebugDirectory debug(Wide(tmp.path() / "ok"));
  EXPECT_EQ(SaveDebugFrame(empty, L"empty.bmp"), 0);
  CDib emptyDib;
  EXPECT_EQ(SaveDebugDib(emptyDib, L"emptyDib.bmp"), 0);
  EXPECT_EQ(SaveDebugFrame(grey, L"kept.bmp"), 1);
  // Four calls use four numbers: the unwritable folder, the empty frame, the empty bitmap and the
  // one image that is saved, which therefore gets first + 3.
  EXPECT_EQ(NextDebugImageNumber(), first + 4);
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(tmp.path() / "ok"))
    found.push_back(e.path().filename().string());
  EXPECT_EQ(found, std::vector<std::string>{WideToUtf8(DebugFileName(first + 3, L"kept.bmp"))});
}

TEST(DebugImages_FreshProcess, thirdImageOfProcessIsNumbered003) {
  // Only a process that has saved nothing yet has its counter at 1.
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    TempDir tmp;
    if (NextDebugImageNumber() != 1)
      return "counter starts at " + std::to_string(NextDebugImageNumber());
    SetCurrentDebugDirectory(Wide(tmp.path()).c_str());
    CImageFrameT<unsigned char> grey;
    grey.Create(2, 2, 1);
    SaveDebugFrame(grey, L"a.bmp");
    SaveDebugFrame(grey, L"b.bmp");
    SaveDebugFrame(grey, L"ScreenMask.bmp");
    for (const char* name : {"001_a.bmp", "002_b.bmp", "003_ScreenMask.bmp"})
      if (!fs::is_regular_file(tmp.path() / name)) return std::string("missing ") + name;
    return "";
  });
}

TEST(DebugImages_FreshProcess, defaultDirectoryIsIntermediateBelowCurrentDirectory) {
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    TempDir tmp;
    // The working directory belongs to the whole process, so changing it here cannot disturb other
    // tests.
    if (::chdir(tmp.path().c_str()) != 0) return "chdir failed";
    CImageFrameT<unsigned char> grey;
    grey.Create(2, 2, 1);
    if (SaveDebugFrame(grey, L"m.bmp") != 1) return "not saved";
    // No debug directory was set, so the image must land in the default one, which the save also
    // has to create.
    if (!fs::is_regular_file(tmp.path() / "Intermediate/001_m.bmp")) return "not in ./Intermediate";
    return "";
  });
}

}  // namespace
