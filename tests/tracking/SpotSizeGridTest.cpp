/*
 * Checks the spot size lookup against values worked out by hand and against a plain 64-bit version
 * of the formula, then checks that a grid survives being written to a file and read back.
 * SetPoints stores nine points and a screen size and writes them to the path that the last load
 * was given, so the file tests load first, even when no file exists yet, and ignore or expect that
 * failure. Lookups use the stored points whether or not the write succeeded. Some tests change
 * state of the whole process, namely the current directory or the numeric locale.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "ScopedCurrentDirectory.h"
#include "SpotSizeGrid.h"
#include "TempDir.h"

namespace lumeno::tracking {
namespace {

using test::ScopedCurrentDirectory;
using test::TempDir;

// x 100, 500, 900; y 100, 400, 700; sizes 10 ... 90 row by row.
SpotSizePoints SampleGrid() {
  SpotSizePoints points{};
  const int32_t xs[3] = {100, 500, 900};
  const int32_t ys[3] = {100, 400, 700};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      // Points are stored row by row: row 1, column 2 is points[5] = {900, 400, 60}.
      points[row * 3 + column] = {xs[column], ys[row], 10 * (row * 3 + column + 1)};
    }
  }
  return points;
}

// Binary mode keeps the line ends, so the comparison covers every byte. A file that cannot be
// opened gives an empty string.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The interpolation as written down, in 64 bits: the reference for grids
// whose values cannot overflow it.
int64_t NaiveSpotSize(const SpotSizePoints& p, int64_t x, int64_t y, int64_t width,
                      int64_t height) {
  // Cells exclude their right and bottom edges, so without this step a point at x == width would
  // miss a grid that ends at the screen's edge.
  if (x == width) x = width - 1;
  if (y == height) y = height - 1;
  for (int cell = 0; cell < 4; ++cell) {
    // Maps cells 0, 1, 2, 3 to their top-left points 0, 1, 3, 4; index 2 is skipped because it has
    // no column to its right. The other corners are then g + 1, g + 3 and g + 4.
    const int g = cell % 2 + (cell / 2) * 3;
    const int64_t l = p[g].x, t = p[g].y, r = p[g + 4].x, b = p[g + 4].y;
    // The test is half open, and passing it means r > l and b > t, so the divisor below cannot be
    // 0. Cells that are folded over never match. Where cells overlap, the lowest-numbered one
    // wins.
    if (l <= x && x < r && t <= y && y < b) {
      // Each corner is weighted by the distances to the opposite edges. At 300,250 in SampleGrid()
      // the sum is (200 * 50 + 200 * 40) * 150 + (200 * 10 + 200 * 20) * 150 = 3600000, and
      // dividing by 400 * 300 gives 30. There is a single division at the end, so truncation
      // happens once.
      return (((x - l) * p[g + 4].size + (r - x) * p[g + 3].size) * (y - t) +
              ((r - x) * p[g].size + (x - l) * p[g + 1].size) * (b - y)) /
             ((r - l) * (b - t));
    }
  }
  return 0;
}

// Gives each test a temporary directory of its own, so the file names can repeat from test to
// test.
class SpotSizeGridFileTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }
  std::string File(const char* name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
};

TEST(SpotSizeGrid_SpotSizeAt, isZeroBeforeAnyGrid) {
  const CSpotSizeGrid grid;
  const POINT probes[] = {{0, 0}, {300, 250}, {-1, -1}, {1023, 767}};
  for (const POINT& p : probes) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_EQ(grid.SpotSizeAt(p.x, p.y), 0);
  }
}

TEST(SpotSizeGrid_SpotSizeAt, interpolatesAtPointsAndBetween) {
  CSpotSizeGrid grid;
  grid.SetPoints(SampleGrid(), SIZE{1024, 768});
  struct Case {
    int32_t x, y, expected;
  };
  // Results are truncated, not rounded. At 200,100 the weights are 300 and 100, so (10 * 300 + 20
  // * 100) / 400 = 12.5 gives 12. At 899,699 the exact value is 89.875 and the lookup gives 89.
  const Case cases[] = {
      // The points that are a cell's top-left corner give their own size.
      {100, 100, 10},
      {500, 100, 20},
      {100, 400, 40},
      {500, 400, 50},
      // Centre of cell 0: the mean of its corners.
      {300, 250, 30},
      // Centres of cells 1, 2, 3.
      {700, 250, 40},
      {300, 550, 60},
      {700, 550, 70},
      // Along the top edge of cell 0: 10 to 20.
      {200, 100, 12},
      {400, 100, 17},
      {499, 100, 19},
      // Down the left edge of cell 0: 10 to 40.
      {100, 175, 17},
      {100, 399, 39},
      // Just inside the last row and column.
      {899, 699, 89},
      {899, 100, 29},
      {100, 699, 69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(grid.SpotSizeAt(c.x, c.y), c.expected);
  }
}

TEST(SpotSizeGrid_SpotSizeAt, isZeroOutsideEveryCell) {
  CSpotSizeGrid grid;
  grid.SetPoints(SampleGrid(), SIZE{1024, 768});
  const POINT outside[] = {
      {900, 400},  // right edge of cell 1, top edge of cell 3: excluded
      {900, 100},
      {100, 700},
      {900, 700},  // right and bottom points
      {99, 250},
      {300, 99},
      {950, 300},
      {300, 750},  // around the grid
      {-5, -5},
      {1024, 768},
      {INT32_MIN, INT32_MIN},
      {INT32_MAX, INT32_MAX},
  };
  for (const POINT& p : outside) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_EQ(grid.SpotSizeAt(p.x, p.y), 0);
  }
}

TEST(SpotSizeGrid_SpotSizeAt, countsScreenWidthAndHeightAsTheLastPixel) {
  // A grid reaching the screen's edges: x == width and y == height are looked
  // up one pixel in.
  SpotSizePoints points{};
  // The columns are at 0, 320 and 640 and the rows at 0, 240 and 480, so the last column and row
  // lie exactly on the width and height.
  for (int i = 0; i < 9; ++i) points[i] = {(i % 3) * 320, (i / 3) * 240, 100 + i};
  CSpotSizeGrid grid;
  grid.SetPoints(points, SIZE{640, 480});
  struct Case {
    int32_t x, y, expected;
  };
  // The expected values come from the grid itself one pixel further in, which ties the edge to its
  // neighbour without repeating the formula. One pixel beyond the edge, at 641 or 481, the result
  // is 0 again.
  const Case cases[] = {
      {640, 0, grid.SpotSizeAt(639, 0)},
      {0, 480, grid.SpotSizeAt(0, 479)},
      {640, 480, grid.SpotSizeAt(639, 479)},
      {641, 0, 0},
      {0, 481, 0},
  };
  // Without this check the comparisons would also pass if both sides were 0. The value here is
  // 107, just under the corner size 108.
  EXPECT_GT(grid.SpotSizeAt(639, 479), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(grid.SpotSizeAt(c.x, c.y), c.expected);
  }
}

TEST(SpotSizeGrid_SpotSizeAt, matchesTheFormulaOnRandomGrids) {
  // A fixed seed repeats the same grids on each run, so the trial number in a failure message can
  // be used to find the case again.
  std::mt19937 random(20261218);
  for (int trial = 0; trial < 200; ++trial) {
    const int32_t width = std::uniform_int_distribution<int32_t>(100, 4000)(random);
    const int32_t height = std::uniform_int_distribution<int32_t>(100, 3000)(random);
    std::uniform_int_distribution<int32_t> coordinate(-50, 50);
    std::uniform_int_distribution<int32_t> size(0, 20000);
    SpotSizePoints points{};
    for (int i = 0; i < 9; ++i) {
      // Roughly a grid, sometimes folded over, sizes large enough that 32-bit
      // products would overflow.
      points[i] = {(i % 3) * width / 2 + coordinate(random) * (trial % 4),
                   (i / 3) * height / 2 + coordinate(random) * (trial % 4), size(random)};
    }
    CSpotSizeGrid grid;
    grid.SetPoints(points, SIZE{width, height});
    // The probes reach 20 pixels past each side, so they also cover negative positions, the width
    // and height themselves and points outside the grid.
    std::uniform_int_distribution<int32_t> px(-20, width + 20), py(-20, height + 20);
    for (int probe = 0; probe < 200; ++probe) {
      const int32_t x = px(random), y = py(random);
      SCOPED_TRACE(testing::Message() << "trial " << trial << " at " << x << "," << y);
      ASSERT_EQ(grid.SpotSizeAt(x, y), NaiveSpotSize(points, x, y, width, height));
    }
  }
}

TEST(SpotSizeGrid_SpotSizeAt, staysWithinTheCornerSizesForExtremeValues) {
  SpotSizePoints points{};
  const int32_t xs[3] = {INT32_MIN, 0, INT32_MAX};
  // Sizes alternate between the two limits, so each cell has two corners of either kind, placed
  // diagonally. Products of two distances and a size come close to 2^93, which is why the expected
  // values are worked out by hand and not taken from NaiveSpotSize().
  for (int i = 0; i < 9; ++i) points[i] = {xs[i % 3], xs[i / 3], i % 2 ? INT32_MAX : INT32_MIN};
  CSpotSizeGrid grid;
  grid.SetPoints(points, SIZE{1024, 768});
  struct Case {
    int32_t x, y, expected;
  };
  // At the centre of cell 0 all four weights are equal, so the exact mean is -1/2, which truncates
  // to 0.
  const Case cases[] = {
      {INT32_MIN, INT32_MIN, INT32_MIN},  // the top-left point itself
      // Weights 1 and 2^31 - 1 on the top row: (2^62 - 3 * 2^31 + 1) / 2^31.
      {-1, INT32_MIN, INT32_MAX - 2},
      {INT32_MIN / 2, INT32_MIN / 2, 0},  // cell 0's centre: two of each
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(grid.SpotSizeAt(c.x, c.y), c.expected);
  }
}

TEST(SpotSizeGrid_SpotSizeAt, givesACornerMeanWhileAnotherThreadSetsGrids) {
  // Two grids whose cells are far apart: a lookup during an update may see a
  // cell made of both, but its result stays a mean of sizes in 10 ... 90, or 0.
  const SpotSizePoints first = SampleGrid();
  SpotSizePoints second = SampleGrid();
  for (SpotSizePoint& p : second) {
    // Moves the columns to 26, 126 and 226 and the rows to 26, 101 and 176. The sizes are mirrored
    // to run from 90 down to 10, so both grids keep the same limits.
    p.x = p.x / 4 + 1;
    p.y = p.y / 4 + 1;
    p.size = 100 - p.size;
  }
  CSpotSizeGrid grid;
  grid.SetPoints(first, SIZE{1024, 768});
  std::atomic<bool> stop{false};
  // The grid has no path, so these calls write no file and the thread spends its time on updates.
  // The flag is set only after the last one.
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) grid.SetPoints(i % 2 ? first : second, SIZE{1024, 768});
    stop = true;
  });
  // Each starts at the opposite end of the range, so the first size found moves them. With nothing
  // found they would still pass the final checks, hence the separate count.
  int32_t lowest = 90, highest = 10;
  int lookups = 0;
  int found = 0;
  // One sweep makes 21 * 25 = 525 lookups. The lower limit forces at least two sweeps even if the
  // writer has already finished.
  while (!stop || lookups < 1000) {
    for (int32_t y = 0; y < 768; y += 37) {
      for (int32_t x = 0; x < 1024; x += 41, ++lookups) {
        const int32_t s = grid.SpotSizeAt(x, y);
        // Positions outside both grids give 0, which is a correct answer and would spoil the
        // minimum.
        if (s == 0) continue;
        ++found;
        lowest = std::min(lowest, s);
        highest = std::max(highest, s);
      }
    }
  }
  writer.join();
  EXPECT_GT(found, 0);
  EXPECT_GE(lowest, 10);
  EXPECT_LE(highest, 90);
}

TEST_F(SpotSizeGridFileTest, SpotSizeGrid_Save_writesTheExactDocument) {
  CSpotSizeGrid grid;
  const std::string path = File("NormalizedSpotInfo_3D.xml");
  EXPECT_FALSE(grid.LoadFromFile(path, SIZE{1000, 1000}));  // remembers the path
  ASSERT_TRUE(grid.SetPoints(SampleGrid(), SIZE{1000, 800}));
  // Fractions have two decimals, and the ties at a height of 800 go to the even digit: 100 / 800 =
  // 0.125 prints as 0.12, while 700 / 800 = 0.875 prints as 0.88.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
      "<ArrayInfomation>\n"
      "    <Array0 X0=\"0.10\" Y0=\"0.12\" S0=\"10\" />\n"
      "    <Array1 X1=\"0.50\" Y1=\"0.12\" S1=\"20\" />\n"
      "    <Array2 X2=\"0.90\" Y2=\"0.12\" S2=\"30\" />\n"
      "    <Array3 X3=\"0.10\" Y3=\"0.50\" S3=\"40\" />\n"
      "    <Array4 X4=\"0.50\" Y4=\"0.50\" S4=\"50\" />\n"
      "    <Array5 X5=\"0.90\" Y5=\"0.50\" S5=\"60\" />\n"
      "    <Array6 X6=\"0.10\" Y6=\"0.88\" S6=\"70\" />\n"
      "    <Array7 X7=\"0.50\" Y7=\"0.88\" S7=\"80\" />\n"
      "    <Array8 X8=\"0.90\" Y8=\"0.88\" S8=\"90\" />\n"
      "</ArrayInfomation>\n";
  EXPECT_EQ(ReadText(path), expected);
}

TEST_F(SpotSizeGridFileTest, SpotSizeGrid_Save_isLocaleIndependent) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because later setlocale calls may overwrite the string that the pointer refers
  // to.
  const std::string saved = previous ? previous : "C";
  const char* commaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"};
  bool set = false;
  // Stops at the first locale that is installed. A failed call leaves the locale unchanged, so
  // skipping the test needs no restore.
  for (const char* name : commaLocales) set = set || std::setlocale(LC_NUMERIC, name) != nullptr;
  if (!set) GTEST_SKIP() << "no locale with a decimal comma installed";
  const std::string path = File("grid.xml");
  CSpotSizeGrid writer;
  writer.LoadFromFile(path, SIZE{1000, 800});
  const bool written = writer.SetPoints(SampleGrid(), SIZE{1000, 800});
  CSpotSizeGrid reader;
  const bool loaded = reader.LoadFromFile(path, SIZE{1000, 800});
  // Restored before any assertion, since a failed ASSERT leaves the function and would pass the
  // comma on to later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(written);
  ASSERT_TRUE(loaded);
  EXPECT_NE(ReadText(path).find("X1=\"0.50\""), std::string::npos);
  EXPECT_EQ(reader.Points()[4], (SpotSizePoint{500, 400, 50}));
}

TEST_F(SpotSizeGridFileTest, SpotSizeGrid_RoundTrip_scalesFractionsToTheCurrentScreen) {
  struct Case {
    const char* name;
    SIZE savedOn;
    SIZE loadedOn;
    SpotSizePoint point4;  // the middle point saved
    SpotSizePoint expected4;
  };
  // A fraction is rounded to hundredths when saved and truncated to pixels when loaded: 341 / 1024
  // prints as 0.33, and 0.33 * 1024 = 337.92 gives 337. Sizes are stored as plain numbers and do
  // not scale with the screen.
  const Case cases[] = {
      {"same screen", {1000, 800}, {1000, 800}, {500, 400, 50}, {500, 400, 50}},
      {"341 of 1024 prints 0.33", {1024, 768}, {1024, 768}, {341, 384, 7}, {337, 384, 7}},
      {"larger screen", {1000, 800}, {2000, 1600}, {500, 400, 50}, {1000, 800, 50}},
      {"1366 wide: 0.1 -> 136", {1000, 1000}, {1366, 768}, {100, 500, 3}, {136, 384, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File("grid.xml");
    CSpotSizeGrid writer;
    // Called for its path alone. From the second case on it also loads the file of the case
    // before, which SetPoints then replaces.
    writer.LoadFromFile(path, c.savedOn);
    SpotSizePoints points = SampleGrid();
    points[4] = c.point4;
    ASSERT_TRUE(writer.SetPoints(points, c.savedOn));
    CSpotSizeGrid reader;
    ASSERT_TRUE(reader.LoadFromFile(path, c.loadedOn));
    EXPECT_EQ(reader.Points()[4], c.expected4);
    EXPECT_EQ(reader.FilePath(), path);
  }
}

TEST_F(SpotSizeGridFileTest, SpotSizeGrid_RoundTrip_keepsGridAndLookups) {
  // On a 1000 x 1000 screen every point is a whole hundredth.
  const std::string path = File("grid.xml");
  CSpotSizeGrid writer;
  writer.LoadFromFile(path, SIZE{1000, 1000});
  ASSERT_TRUE(writer.SetPoints(SampleGrid(), SIZE{1000, 1000}));
  CSpotSizeGrid reader;
  ASSERT_TRUE(reader.LoadFromFile(path, SIZE{1000, 1000}));
  EXPECT_EQ(reader.Points(), SampleGrid());
  EXPECT_EQ(reader.SpotSizeAt(300, 250), 30);
  EXPECT_EQ(reader.SpotSizeAt(900, 400), 0);
  // Saving again from the loaded grid writes the same document.
  const std::string first = ReadText(path);
  // The reader saves to the path it loaded from, so no further call is needed to choose the file.
  ASSERT_TRUE(reader.SetPoints(reader.Points(), SIZE{1000, 1000}));
  EXPECT_EQ(ReadText(path), first);
}

TEST_F(SpotSizeGridFileTest, SpotSizeGrid_Load_choosesTheFileByTouchTypeName) {
  // Before the start-up chooses the data directory the paths are bare names,
  // so they resolve in the current directory.
  ScopedCurrentDirectory cd(dir_.path());
  ASSERT_TRUE(cd.changed());
  SpotSizePoints finger = SampleGrid();
  // The two files differ in the size of point 0, which is enough to tell which one was loaded.
  // Sizes are not scaled, so the check does not depend on the screen that LoadSpotSizeGrid uses.
  finger[0].size = 111;
  SpotSizePoints pen = SampleGrid();
  pen[0].size = 222;
  {
    CSpotSizeGrid writer;
    writer.LoadFromFile("NormalizedSpotInfo_FP.xml", SIZE{1000, 800});
    ASSERT_TRUE(writer.SetPoints(finger, SIZE{1000, 800}));
    // Finds no file but switches the path, so the next SetPoints writes the second file and leaves
    // the first as it is.
    writer.LoadFromFile("NormalizedSpotInfo_3D.xml", SIZE{1000, 800});
    ASSERT_TRUE(writer.SetPoints(pen, SIZE{1000, 800}));
  }
  struct Case {
    const char* name;
    const char* file;
    int32_t size0;
  };
  // Only the exact name FP selects the FP file. The match is case sensitive, and an empty name
  // falls back to the 3D file too.
  const Case cases[] = {
      {"FP", "NormalizedSpotInfo_FP.xml", 111},
      {"3D", "NormalizedSpotInfo_3D.xml", 222},
      {"fp", "NormalizedSpotInfo_3D.xml", 222},
      {"", "NormalizedSpotInfo_3D.xml", 222},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSpotSizeGrid grid;
    ASSERT_TRUE(grid.LoadSpotSizeGrid(c.name));
    EXPECT_EQ(std::filesystem::path(grid.FilePath()).filename(), c.file);
    EXPECT_EQ(grid.Points()[0].size, c.size0);
  }
}

TEST_F(SpotSizeGridFileTest, SpotSizeGrid_Set_savesToTheLastLoadedPath) {
  ScopedCurrentDirectory cd(dir_.path());
  ASSERT_TRUE(cd.changed());
  CSpotSizeGrid grid;
  EXPECT_FALSE(grid.LoadSpotSizeGrid("FP"));  // no file yet; the path is kept
  grid.SetSpotSizeGrid(SampleGrid());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "NormalizedSpotInfo_FP.xml"));
  // Shows that the save went to the file chosen by the failed load and not to the one other names
  // select.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "NormalizedSpotInfo_3D.xml"));
  EXPECT_EQ(grid.SpotSizeAt(300, 250), 30);
}

TEST_F(SpotSizeGridFileTest, SpotSizeGrid_Set_reportsAFailedWriteAndKeepsThePoints) {
  CSpotSizeGrid grid;
  EXPECT_FALSE(grid.SetPoints(SampleGrid(), SIZE{1000, 800}));  // no path yet
  EXPECT_EQ(grid.Points(), SampleGrid());
  // The parent folder does not exist, so the path is set but cannot be opened for writing.
  grid.LoadFromFile(File("no-such-folder/grid.xml"), SIZE{1000, 800});
  EXPECT_FALSE(grid.SetPoints(SampleGrid(), SIZE{1000, 800}));
  EXPECT_EQ(grid.SpotSizeAt(300, 250), 30);
}

}  // namespace
}  // namespace lumeno::tracking
