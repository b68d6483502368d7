// Files the program did not write: each either loads with the reading rules
// (missing parts read as 0) or is refused with the previous grid kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SpotSizeGrid.h"
#include "TempDir.h"

namespace lumeno::tracking {
namespace {

using test::TempDir;

// With 1000 pixels on each side, a fraction in a file turns into pixels by moving the decimal
// point three places: 0.25 loads as 250. The expected points below can therefore be checked
// against the text by eye.
constexpr SIZE kScreen{1000, 1000};

// A grid that every refused file must leave in place.
SpotSizePoints PreviousGrid() {
  SpotSizePoints points{};
  // i % 3 is the column and i / 3 the row, so x is 100, 500 or 900, y is 100, 400 or 700, and the
  // sizes run from 5 to 13.
  for (int i = 0; i < 9; ++i) points[i] = {(i % 3) * 400 + 100, (i / 3) * 300 + 100, 5 + i};
  return points;
}

// The nine points of a well-formed file, one element each, plus extra text.
std::string Elements(int skip = -1) {
  std::string text;
  for (int i = 0; i < 9; ++i) {
    // A skipped index leaves a gap and does not renumber the rest, so the later elements keep
    // their own names and positions.
    if (i == skip) continue;
    const std::string n = std::to_string(i);
    // The index is part of the element name and of all three attribute names: i = 3 gives Array3
    // with X3 0.4, Y3 0.5 and S3 30.
    text += "<Array" + n + " X" + n + "=\"0." + std::to_string(i + 1) + "\" Y" + n + "=\"0.5\" S" +
            n + "=\"" + std::to_string(10 * i) + "\" />\n";
  }
  return text;
}

// The root name is a parameter because one case uses a different one and still expects the file to
// load.
std::string Document(const std::string& body, const char* root = "ArrayInfomation") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<") + root +
         ">\n" + body + "</" + root + ">\n";
}

// Elements() as loaded on kScreen.
SpotSizePoints ElementsLoaded() {
  SpotSizePoints points{};
  for (int i = 0; i < 9; ++i) points[i] = {(i + 1) * 100, 500, 10 * i};
  return points;
}

// Works on its own copy of the grid, so a corpus row can state one changed point while the shared
// grid stays as it was.
SpotSizePoints WithPoint(SpotSizePoints points, int index, SpotSizePoint point) {
  points[index] = point;
  return points;
}

struct Case {
  const char* name;
  std::string content;
  bool loads;
  // Left empty in the refused cases, where the test compares with PreviousGrid() instead.
  SpotSizePoints expected;  // when it loads
};

std::vector<Case> Corpus() {
  const SpotSizePoints zero{};
  const SpotSizePoints all = ElementsLoaded();
  // Y0 is fixed at 0.5, so an expected y of 500 shows that the rest of the element was still read
  // when X0 or S0 reads as 0.
  auto point0 = [](const std::string& x, const std::string& s) {
    return Document("<Array0 X0=\"" + x + "\" Y0=\"0.5\" S0=\"" + s + "\" />\n");
  };
  // Fractions are scaled first and then truncated: -0.0015 gives -1.5 and loads as -1. The range
  // also applies to the scaled value, so 3e6 is refused because 3,000,000,000 exceeds 2147483647.
  // The last row puts 2 MiB of spaces before nine good elements, which leaves its length as the
  // only reason to refuse it.
  return {
      {"empty file", "", false, {}},
      {"plain text", "hello, grid\n", false, {}},
      {"binary bytes", std::string("\x00\xff\xfe<\x80\xc3(", 7), false, {}},
      {"truncated element", "<ArrayInfomation><Array0 X0=\"0.1\"", false, {}},
      {"unclosed root", "<ArrayInfomation>\n<Array0 X0=\"0.1\" />\n", false, {}},
      // The parser is lenient here; the value still reads.
      {"unquoted attribute", Document("<Array0 X0=0.1 />\n"), true, WithPoint({}, 0, {100, 0, 0})},
      {"declaration only", "<?xml version=\"1.0\" ?>\n", false, {}},
      {"comment only", "<!-- nothing here -->\n", false, {}},
      {"well formed", Document(Elements()), true, all},
      {"root of another name", Document(Elements(), "Grid"), true, all},
      {"root without children", Document(""), true, zero},
      {"missing element 4", Document(Elements(4)), true, WithPoint(all, 4, {})},
      {"missing attribute S3", Document(Elements(3) + "<Array3 X3=\"0.4\" Y3=\"0.5\" />\n"), true,
       WithPoint(all, 3, {400, 500, 0})},
      {"attributes without index", Document("<Array0 X=\"0.4\" Y=\"0.5\" S=\"7\" />\n"), true,
       zero},
      {"elements nested one level deeper", Document("<Inner>" + Elements() + "</Inner>\n"), true,
       zero},
      {"extra elements ignored",
       Document(Elements() + "<Array9 X9=\"0.9\" Y9=\"0.9\" S9=\"9\" /><Other/>\n"), true, all},
      {"duplicate element: the first counts",
       Document(Elements() + "<Array0 X0=\"0.9\" Y0=\"0.9\" S0=\"99\" />\n"), true, all},
      {"words read as 0", point0("abc", "many"), true, WithPoint(zero, 0, {0, 500, 0})},
      {"leading number of text", point0("0.25px", "7kg"), true, WithPoint(zero, 0, {250, 500, 7})},
      {"leading space and signs", point0("  +0.25", " -3"), true,
       WithPoint(zero, 0, {250, 500, -3})},
      {"negative fraction truncates toward zero", point0("-0.0015", "+4"), true,
       WithPoint(zero, 0, {-1, 500, 4})},
      {"double sign reads as 0", point0("+-0.5", "+-4"), true, WithPoint(zero, 0, {0, 500, 0})},
      {"exponent and hex", point0("2.5e-1", "12"), true, WithPoint(zero, 0, {250, 500, 12})},
      {"hexadecimal fraction", point0("0x0.8p0", "1"), true, WithPoint(zero, 0, {500, 500, 1})},
      {"size at the int32 limit", point0("0.1", "-2147483648"), true,
       WithPoint(zero, 0, {100, 500, INT32_MIN})},
      {"not a number", point0("nan", "1"), false, {}},
      {"infinite", point0("inf", "1"), false, {}},
      {"beyond double range", point0("1e400", "1"), false, {}},
      {"scaled beyond int32", point0("3e6", "1"), false, {}},
      {"size beyond int32", point0("0.1", "2147483648"), false, {}},
      {"size beyond int64", point0("0.1", "99999999999999999999"), false, {}},
      {"larger than any grid file", Document(std::string(2 << 20, ' ') + Elements()), false, {}},
  };
}

TEST(SpotSizeGrid_Load, readsOrRefusesMalformedFiles) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  int n = 0;
  for (const Case& c : Corpus()) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.path() / ("case" + std::to_string(n++) + ".xml");
    // The temporary stream closes the file at the end of this statement, so the load below sees
    // all of it. Binary mode keeps the bytes and line ends as listed.
    std::ofstream(path, std::ios::binary) << c.content;
    CSpotSizeGrid grid;
    grid.SetPoints(PreviousGrid(), SIZE{640, 480});
    // The centre of the first cell, whose corners have sizes 5, 6, 8 and 9, so this is 7.
    const int32_t before = grid.SpotSizeAt(300, 250);
    // Stops at the first wrong outcome, since the checks that follow depend on which way the load
    // went.
    ASSERT_EQ(grid.LoadFromFile(path.string(), kScreen), c.loads);
    if (c.loads) {
      EXPECT_EQ(grid.Points(), c.expected);
    } else {
      EXPECT_EQ(grid.Points(), PreviousGrid());
      EXPECT_EQ(grid.SpotSizeAt(300, 250), before);
      // The path is remembered even so: the next save replaces the bad file.
      EXPECT_EQ(grid.FilePath(), path.string());
    }
  }
}

TEST(SpotSizeGrid_Load, refusesMissingFilesAndFolders) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  std::filesystem::create_directory(dir.path() / "folder.xml");
  // Three ways for a path not to open as a file: no such name, a folder carrying the name, and
  // parent folders that do not exist.
  const std::filesystem::path paths[] = {dir.path() / "missing.xml", dir.path() / "folder.xml",
                                         dir.path() / "no" / "such" / "file.xml"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    CSpotSizeGrid grid;
    grid.SetPoints(PreviousGrid(), kScreen);
    EXPECT_FALSE(grid.LoadFromFile(path.string(), kScreen));
    EXPECT_EQ(grid.Points(), PreviousGrid());
  }
}

TEST(SpotSizeGrid_Load, replacesABadFileOnTheNextSave) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const std::filesystem::path path = dir.path() / "grid.xml";
  std::ofstream(path, std::ios::binary) << "garbage";
  CSpotSizeGrid grid;
  ASSERT_FALSE(grid.LoadFromFile(path.string(), kScreen));
  // The failed load has already set the path, so this call has somewhere to write and returns
  // true. All the points are whole hundredths of the screen, so the reader gets them back exactly.
  ASSERT_TRUE(grid.SetPoints(PreviousGrid(), kScreen));
  CSpotSizeGrid reader;
  ASSERT_TRUE(reader.LoadFromFile(path.string(), kScreen));
  EXPECT_EQ(reader.Points(), PreviousGrid());
}

}  // namespace
}  // namespace lumeno::tracking
