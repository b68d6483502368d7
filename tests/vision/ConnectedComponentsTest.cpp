// The run-based labeller against hand-made images with a known table (values
// and reporting order) and against a naive 8-connected flood fill on random
// bit images; the table limits; SortByArea.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ConnectedComponents.h"
#include "SyntheticFrames.h"

namespace {

using Labeller256 = CConnectedComponentScanlineAlogrithm<256, 640, 480>;
using Labeller1024 = CConnectedComponentScanlineAlogrithm<1024, 640, 480>;
// Four working records, so running out of them can be provoked.
using LabellerPool4 = CConnectedComponentScanlineAlogrithm<256, 640, 480, 4>;

// A bit image in the labeller's layout: ceil(width / 32) words per row.
struct BitImage {
  BitImage(int w, int h)
      : width(w), height(h), wordsPerRow((w + 31) / 32), words(wordsPerRow * h) {}
  void Set(int x, int y) { words[y * wordsPerRow + x / 32] |= 1u << (x % 32); }
  bool Get(int x, int y) const { return (words[y * wordsPerRow + x / 32] >> (x % 32)) & 1; }
  int width, height, wordsPerRow;
  std::vector<uint32_t> words;
};

// Rows of '#' (set) and '.' (clear); shorter rows are padded with '.'.
BitImage FromArt(const std::vector<std::string>& rows, int width = 32) {
  BitImage image(width, static_cast<int>(rows.size()));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < static_cast<int>(rows[y].size()); ++x)
      if (rows[y][x] == '#') image.Set(x, y);
  return image;
}

BitImage RandomImage(int width, int height, double density, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution on(density);
  BitImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (on(rng)) image.Set(x, y);
  // Padding bits past the width are set at random too: they must be ignored.
  if (width % 32 != 0)
    for (int y = 0; y < height; ++y)
      image.words[y * image.wordsPerRow + image.wordsPerRow - 1] |=
          rng() & ~((1u << (width % 32)) - 1);
  return image;
}

struct Blob {
  int area, sumY, sumX, left, top, right, bottom;
  auto Key() const { return std::tie(area, sumY, sumX, left, top, right, bottom); }
  bool operator<(const Blob& o) const { return Key() < o.Key(); }
  bool operator==(const Blob& o) const { return Key() == o.Key(); }
};

std::ostream& operator<<(std::ostream& os, const Blob& b) {
  return os << "{area " << b.area << " sumY " << b.sumY << " sumX " << b.sumX << " box " << b.left
            << "," << b.top << "," << b.right << "," << b.bottom << "}";
}

Blob ToBlob(const TBlobObject& o) {
  return {o.area, o.sumY, o.sumX, o.left, o.top, o.right, o.bottom};
}

// The naive model: 8-connected flood fill, pixel by pixel.
std::vector<Blob> FloodFill(const BitImage& image) {
  std::vector<char> seen(static_cast<size_t>(image.width) * image.height, 0);
  std::vector<Blob> blobs;
  std::vector<std::pair<int, int>> stack;
  for (int y0 = 0; y0 < image.height; ++y0)
    for (int x0 = 0; x0 < image.width; ++x0) {
      if (!image.Get(x0, y0) || seen[y0 * image.width + x0]) continue;
      Blob b{0, 0, 0, x0, y0, x0 + 1, y0 + 1};
      stack.push_back({x0, y0});
      seen[y0 * image.width + x0] = 1;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        ++b.area;
        b.sumX += x;
        b.sumY += y;
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) continue;
            if (!image.Get(nx, ny) || seen[ny * image.width + nx]) continue;
            seen[ny * image.width + nx] = 1;
            stack.push_back({nx, ny});
          }
      }
      blobs.push_back(b);
    }
  return blobs;
}

template <typename Labeller>
std::vector<TBlobObject> Label(Labeller& labeller, const BitImage& image) {
  EXPECT_EQ(labeller.Detect(image.words.data(), image.width, image.height), 1);
  return {labeller.objects, labeller.objects + labeller.objectCount};
}

template <typename Labeller>
std::vector<TBlobObject> Label(const BitImage& image) {
  auto labeller = std::make_unique<Labeller>();
  return Label(*labeller, image);
}

// The expected record, centres from the sums.
TBlobObject Expect(int area, int sumY, int sumX, int left, int top, int right, int bottom,
                   int closedFlag) {
  return {area,  sumY,   sumX,      (sumX + area / 2) / area, (sumY + area / 2) / area, left, top,
          right, bottom, closedFlag};
}

void ExpectSameTable(const std::vector<TBlobObject>& actual,
                     const std::vector<TBlobObject>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("object " + std::to_string(i));
    const TBlobObject& a = actual[i];
    const TBlobObject& e = expected[i];
    EXPECT_EQ(ToBlob(a), ToBlob(e));
    EXPECT_EQ(a.centerX, e.centerX);
    EXPECT_EQ(a.centerY, e.centerY);
    EXPECT_EQ(a.closedFlag, e.closedFlag);
  }
}

// ---- hand-made images with an exact expected table ----

struct Case {
  const char* name;
  std::vector<std::string> art;
  std::vector<TBlobObject> expected;
  int width = 32;
};

const Case kCases[] = {
    {"emptyImage", {"", ""}, {}},
    {"singlePixel", {"", "...#", ""}, {Expect(1, 1, 3, 3, 1, 4, 2, 1)}},
    {"diagonalJoins", {"#.", ".#", ""}, {Expect(2, 1, 1, 0, 0, 2, 2, 1)}},
    {"antiDiagonalJoins", {".#", "#.", ""}, {Expect(2, 1, 1, 0, 0, 2, 2, 1)}},
    {"gapOfOneColumnSeparates",
     {"#..", "..#", ""},
     {Expect(1, 0, 0, 0, 0, 1, 1, 1), Expect(1, 1, 2, 2, 1, 3, 2, 1)}},
    {"uShapeIsOneObject", {"#...#", "#...#", "#####", ""}, {Expect(9, 12, 18, 0, 0, 5, 3, 1)}},
    {"horizontalPairRoundsHalfUp", {"##"}, {Expect(2, 0, 1, 0, 0, 2, 1, 0)}},
    {"runAcrossWordsAndBytes",
     {std::string(5, '.') + std::string(65, '#'), ""},
     {Expect(65, 0, 2405, 5, 0, 70, 1, 1)},
     96},
    {"mixedBytesSplitIntoRuns",
     {"#.##.###...#.#", ""},
     {Expect(1, 0, 0, 0, 0, 1, 1, 1), Expect(2, 0, 5, 2, 0, 4, 1, 1),
      Expect(3, 0, 18, 5, 0, 8, 1, 1), Expect(1, 0, 11, 11, 0, 12, 1, 1),
      Expect(1, 0, 13, 13, 0, 14, 1, 1)}},
    // (0,0) closes at the end of row 1; the flush then reports the objects
    // still open in record order: (2,2) reuses the record (0,0) gave back.
    {"lastRowObjectsFlushedAfterClosedOnesInRecordOrder",
     {"#.....#", "......#", "..#...#"},
     {Expect(1, 0, 0, 0, 0, 1, 1, 1), Expect(1, 2, 2, 2, 2, 3, 3, 0),
      Expect(3, 3, 18, 6, 0, 7, 3, 0)}},
    // The record given back at the end of row 1 is handed out next, so the
    // object at x 20 reports before the line at x 10 in row 3.
    {"freedRecordIsReusedFirst",
     {"#.........#", "..........#", "..........#.........#", ""},
     {Expect(1, 0, 0, 0, 0, 1, 1, 1), Expect(1, 2, 20, 20, 2, 21, 3, 1),
      Expect(3, 3, 30, 10, 0, 11, 3, 1)}},
    // Row 2 joins the arm of record 2 (left) with record 0 (right): the result
    // keeps record 0, and the records given back (2, then 0) are handed out
    // in last-in first-out order in row 4.
    {"mergeKeepsLowerRecord",
     {"........#.......#", "#.......#.......#", "#########.......#", "................#",
      "..#.............#.#", ""},
     {Expect(12, 20, 52, 0, 0, 9, 3, 1), Expect(1, 4, 2, 2, 4, 3, 5, 1),
      Expect(5, 10, 80, 16, 0, 17, 5, 1), Expect(1, 4, 18, 18, 4, 19, 5, 1)}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ConnectedComponentsCases : public ::testing::TestWithParam<Case> {};

TEST_P(ConnectedComponentsCases, reportsExpectedTableInOrder) {
  const Case& c = GetParam();
  const BitImage image = FromArt(c.art, c.width);
  ExpectSameTable(Label<Labeller256>(image), c.expected);
  ExpectSameTable(Label<Labeller1024>(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(ConnectedComponents, ConnectedComponentsCases, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ConnectedComponents_RunTable, encodesFirstBitAndRunLength) {
  struct Entry {
    int value, entry;
  };
  const Entry entries[] = {{0x00, 8}, {0xFF, 0x88}, {0x01, 0x81}, {0x02, 1},   {0x0F, 0x84},
                           {0xF0, 4}, {0x7F, 0x87}, {0x80, 7},    {0xAA, 1},   {0x55, 0x81},
                           {0xFE, 1}, {0x03, 0x82}, {0x3C, 2},    {0xC1, 0x81}};
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.value);
    EXPECT_EQ(kByteRunTable[e.value], e.entry);
  }
}

TEST(ConnectedComponents_Limits, singlePixelAnywhereIsOneObject) {
  const int spots[][2] = {{0, 0}, {31, 0}, {32, 1}, {639, 0}, {0, 479}, {639, 479}, {320, 240}};
  auto labeller = std::make_unique<Labeller256>();
  for (const auto& s : spots) {
    SCOPED_TRACE(std::to_string(s[0]) + "," + std::to_string(s[1]));
    BitImage image(640, 480);
    image.Set(s[0], s[1]);
    const int closed = s[1] == 479 ? 0 : 1;
    ExpectSameTable(Label(*labeller, image),
                    {Expect(1, s[1], s[0], s[0], s[1], s[0] + 1, s[1] + 1, closed)});
  }
}

TEST(ConnectedComponents_Limits, fullFrameIsOneObjectWithExactSums) {
  BitImage image(640, 480);
  std::fill(image.words.begin(), image.words.end(), 0xFFFFFFFFu);
  ExpectSameTable(Label<Labeller1024>(image), {Expect(640 * 480, 640 * (479 * 480 / 2),
                                                      480 * (639 * 640 / 2), 0, 0, 640, 480, 0)});
}

TEST(ConnectedComponents_Limits, threeHundredPixelsInRowZeroStopAtTableSize) {
  BitImage image(640, 2);
  for (int i = 0; i < 300; ++i) image.Set(2 * i, 0);
  const auto table256 = Label<Labeller256>(image);
  ASSERT_EQ(table256.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    ExpectSameTable({table256[i]}, {Expect(1, 0, 2 * i, 2 * i, 0, 2 * i + 1, 1, 1)});
  }
  const auto table1024 = Label<Labeller1024>(image);
  ASSERT_EQ(table1024.size(), 300u);
  EXPECT_EQ(table1024[299].sumX, 598);
}

TEST(ConnectedComponents_Limits, fullTableDropsOpenObjectsAndLowerRows) {
  BitImage image(640, 10);
  for (int i = 0; i < 257; ++i) image.Set(2 * i, 0);
  for (int y = 0; y < 10; ++y) image.Set(600, y);  // still open when the table fills
  image.Set(100, 5);                               // below the row where scanning stops
  const auto table = Label<Labeller256>(image);
  ASSERT_EQ(table.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i].left, 2 * i) << i;
}

TEST(ConnectedComponents_Limits, threeHundredTwentyOpenLinesFitTheRecords) {
  // Every second column set in every row: the most runs a 640-wide row can
  // hold and the most objects that can be open at once.
  BitImage image(640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; x += 2) image.Set(x, y);
  const auto table = Label<Labeller1024>(image);
  ASSERT_EQ(table.size(), 320u);
  for (int i = 0; i < 320; ++i) {
    SCOPED_TRACE(i);
    ExpectSameTable({table[i]},
                    {Expect(480, 479 * 480 / 2, 480 * 2 * i, 2 * i, 0, 2 * i + 1, 480, 0)});
  }
  const auto table256 = Label<Labeller256>(image);
  ASSERT_EQ(table256.size(), 256u);
  EXPECT_EQ(table256[255].left, 510);
}

TEST(ConnectedComponents_Limits, outOfRecordsStopsAtThatRowAndFlushes) {
  // Five runs in row 0 but four records: the fifth run stops the scan.
  const BitImage firstRow = FromArt({"#.#.#.#.#", "....................#"}, 64);
  ExpectSameTable(Label<LabellerPool4>(firstRow),
                  {Expect(1, 0, 0, 0, 0, 1, 1, 0), Expect(1, 0, 2, 2, 0, 3, 1, 0),
                   Expect(1, 0, 4, 4, 0, 5, 1, 0), Expect(1, 0, 6, 6, 0, 7, 1, 0)});

  // The stop in the middle of row 1: the object at x 0 has its row-1 pixel,
  // the one at x 4 none yet; both are flushed with the two new ones.
  const BitImage midRow = FromArt({"#...#", "#.........#.#.#", "#"}, 64);
  ExpectSameTable(Label<LabellerPool4>(midRow),
                  {Expect(2, 1, 0, 0, 0, 1, 2, 0), Expect(1, 0, 4, 4, 0, 5, 1, 0),
                   Expect(1, 1, 10, 10, 1, 11, 2, 0), Expect(1, 1, 12, 12, 1, 13, 2, 0)});

  // Objects closed before the stop stay in the table, ahead of the flush.
  const BitImage later = FromArt({"#", "", "#.#.#.#.#", "#"}, 64);
  const auto table = Label<LabellerPool4>(later);
  ASSERT_EQ(table.size(), 5u);
  ExpectSameTable({table[0]}, {Expect(1, 0, 0, 0, 0, 1, 1, 1)});
  EXPECT_EQ(table[4].left, 6);
  EXPECT_EQ(table[4].closedFlag, 0);
}

TEST(ConnectedComponents_Limits, sizesBeyondTheTemplateGiveNoObjects) {
  auto labeller = std::make_unique<Labeller256>();
  BitImage big(704, 481);
  std::fill(big.words.begin(), big.words.end(), 0xFFFFFFFFu);
  struct Size {
    int width, height;
  };
  for (const Size s :
       {Size{672, 1}, Size{641, 1}, Size{32, 481}, Size{0, 1}, Size{32, 0}, Size{-32, 1}}) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    BitImage one(32, 1);
    one.Set(0, 0);
    ASSERT_EQ(Label(*labeller, one).size(), 1u);
    EXPECT_EQ(labeller->Detect(big.words.data(), s.width, s.height), 1);
    EXPECT_EQ(labeller->objectCount, 0u);
  }
}

TEST(ConnectedComponents_Limits, paddingBitsPastTheWidthAreIgnored) {
  BitImage image(40, 2);
  image.Set(39, 0);
  image.words[1] |= 0xFFFFFF00u;  // columns 40..63 of row 0: padding
  image.words[3] = 0xFFFFFF00u;   // and of row 1
  ExpectSameTable(Label<Labeller256>(image), {Expect(1, 0, 39, 39, 0, 40, 1, 1)});
}

TEST(ConnectedComponents_Limits, detectStartsAfreshAfterAStoppedScan) {
  auto labeller = std::make_unique<Labeller256>();
  BitImage crowded(640, 4);
  for (int y = 0; y < 4; y += 2)
    for (int x = 0; x < 640; x += 2) crowded.Set(x, y);
  ASSERT_EQ(Label(*labeller, crowded).size(), 256u);
  ExpectSameTable(Label(*labeller, FromArt({"", "..#"})), {Expect(1, 1, 2, 2, 1, 3, 2, 0)});
}

// ---- random images against the flood fill ----

struct RandomCase {
  int width, height;
  double density;
};

std::string Describe(const RandomCase& c, uint32_t seed) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " density " +
         std::to_string(c.density) + " seed " + std::to_string(seed);
}

// Checks one labelling of image against the model: the same objects when the
// table holds them all; otherwise a full table of whole objects that closed
// first. Reporting order: by closing row, then the flushed ones.
void CheckAgainstModel(const std::vector<TBlobObject>& table, const BitImage& image,
                       size_t capacity) {
  std::vector<Blob> model = FloodFill(image);
  std::sort(model.begin(), model.end());
  for (const TBlobObject& o : table) {
    ASSERT_EQ(o.centerX, (o.sumX + o.area / 2) / o.area);
    ASSERT_EQ(o.centerY, (o.sumY + o.area / 2) / o.area);
  }
  for (size_t i = 1; i < table.size(); ++i) {
    if (table[i].closedFlag == 1) {
      ASSERT_EQ(table[i - 1].closedFlag, 1) << "closed object after a flushed one at " << i;
      ASSERT_LE(table[i - 1].bottom, table[i].bottom) << i;
    }
  }
  for (const TBlobObject& o : table) {
    if (o.closedFlag == 0) {
      ASSERT_EQ(o.bottom, image.height);
    }
  }

  std::vector<Blob> got;
  for (const TBlobObject& o : table) got.push_back(ToBlob(o));
  std::sort(got.begin(), got.end());
  if (model.size() <= capacity) {
    ASSERT_EQ(got, model);
    return;
  }
  ASSERT_EQ(got.size(), capacity);
  ASSERT_TRUE(std::includes(model.begin(), model.end(), got.begin(), got.end()));
  int lastBottom = 0;
  for (const Blob& b : got) lastBottom = std::max(lastBottom, b.bottom);
  const auto closedEarlier = std::count_if(model.begin(), model.end(),
                                           [&](const Blob& b) { return b.bottom < lastBottom; });
  const auto reportedEarlier =
      std::count_if(got.begin(), got.end(), [&](const Blob& b) { return b.bottom < lastBottom; });
  ASSERT_EQ(reportedEarlier, closedEarlier);
}

void CheckBothInstances(const BitImage& image) {
  auto small = std::make_unique<Labeller256>();
  auto large = std::make_unique<Labeller1024>();
  const auto table1024 = Label(*large, image);
  const auto table256 = Label(*small, image);
  {
    SCOPED_TRACE("1024 objects");
    CheckAgainstModel(table1024, image, 1024);
  }
  {
    SCOPED_TRACE("256 objects");
    CheckAgainstModel(table256, image, 256);
  }
  // The smaller table stops at the same place or earlier, so it holds the
  // first entries of the larger one, in the same order.
  ASSERT_EQ(table256.size(), std::min<size_t>(256, table1024.size()));
  for (size_t i = 0; i < table256.size(); ++i) {
    ASSERT_EQ(ToBlob(table256[i]), ToBlob(table1024[i])) << i;
    ASSERT_EQ(table256[i].closedFlag, table1024[i].closedFlag) << i;
  }
}

TEST(ConnectedComponents_Model, randomImagesMatchFloodFill) {
  const RandomCase cases[] = {
      {32, 1, 0.5},     {32, 3, 0.5},    {32, 32, 0.3},    {64, 17, 0.6},    {96, 50, 0.45},
      {96, 50, 0.9},    {160, 120, 0.2}, {160, 120, 0.6},  {630, 9, 0.5},    {640, 1, 0.5},
      {640, 480, 0.02}, {640, 480, 0.2}, {640, 480, 0.55}, {640, 480, 0.97}, {40, 200, 0.35},
  };
  for (const RandomCase& c : cases)
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(Describe(c, seed));
      CheckBothInstances(RandomImage(c.width, c.height, c.density, seed * 7919 + c.width));
      if (HasFatalFailure()) return;
    }
}

TEST(ConnectedComponents_Model, overlappingShapesMatchFloodFill) {
  // Discs and boxes that overlap: holes, U shapes and long merges.
  const struct { int count, maxRadius; } cases[] = {{40, 30}, {300, 12}, {1500, 4}, {3000, 2}};
  for (const auto& c : cases)
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE(std::to_string(c.count) + " shapes up to " + std::to_string(c.maxRadius) +
                   " seed " + std::to_string(seed));
      const std::vector<uint8_t> mask =
          lumeno::sim::RandomBlobMask(640, 480, c.count, c.maxRadius, seed);
      BitImage image(640, 480);
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
          if (mask[y * 640 + x]) image.Set(x, y);
      CheckBothInstances(image);
      if (HasFatalFailure()) return;
    }
}

// ---- SortByArea ----

std::vector<TBlobObject> RandomTable(int count, uint32_t seed, int maxArea) {
  std::mt19937 rng(seed);
  std::vector<TBlobObject> table(count);
  for (int i = 0; i < count; ++i) {
    const int area = static_cast<int>(rng() % maxArea) + 1;
    table[i] = {area, i, i * 3, i, i, i, i, i, i, i};  // the other fields identify the record
  }
  return table;
}

template <typename Labeller>
std::vector<TBlobObject> Sorted(Labeller& labeller, const std::vector<TBlobObject>& table,
                                bool ascending) {
  std::copy(table.begin(), table.end(), labeller.objects);
  labeller.objectCount = static_cast<uint32_t>(table.size());
  labeller.SortByArea(ascending);
  return {labeller.objects, labeller.objects + table.size()};
}

bool SameRecord(const TBlobObject& a, const TBlobObject& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<int> Ids(const std::vector<TBlobObject>& table) {
  std::vector<int> ids;
  for (const TBlobObject& o : table) ids.push_back(o.sumY);
  return ids;
}

TEST(ConnectedComponents_SortByArea, sortsWholeRecordsBothWays) {
  auto labeller = std::make_unique<Labeller1024>();
  for (int count : {2, 3, 7, 64, 255, 256, 1024})
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(std::to_string(count) + (ascending ? " ascending" : " descending"));
      const auto table = RandomTable(count, 100 + count, count / 2 + 2);  // many equal areas
      const auto sorted = Sorted(*labeller, table, ascending);
      for (size_t i = 1; i < sorted.size(); ++i)
        ASSERT_TRUE(ascending ? sorted[i - 1].area <= sorted[i].area
                              : sorted[i - 1].area >= sorted[i].area)
            << i;
      auto ids = Ids(sorted);  // a permutation of whole records
      std::sort(ids.begin(), ids.end());
      for (int i = 0; i < count; ++i) ASSERT_EQ(ids[i], i);
      for (const TBlobObject& o : sorted) ASSERT_TRUE(SameRecord(o, table[o.sumY]));
    }
}

TEST(ConnectedComponents_SortByArea, heapOrderOfEqualAreas) {
  // Worked through the heap by hand: equal areas are not kept in order.
  struct HeapCase {
    std::vector<int> areas;
    bool ascending;
    std::vector<int> ids;
  };
  const HeapCase cases[] = {
      {{1, 1}, true, {1, 0}},
      {{5, 5, 3}, true, {2, 1, 0}},
      {{3, 3, 5}, false, {2, 1, 0}},
      {{2, 1, 2, 1}, true, {1, 3, 2, 0}},
  };
  auto labeller = std::make_unique<Labeller256>();
  for (const HeapCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.areas));
    std::vector<TBlobObject> table;
    for (size_t i = 0; i < c.areas.size(); ++i)
      table.push_back({c.areas[i], static_cast<int>(i), 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Ids(Sorted(*labeller, table, c.ascending)), c.ids);
  }
}

TEST(ConnectedComponents_SortByArea, zeroOrOneObjectLeavesTableUnchanged) {
  auto labeller = std::make_unique<Labeller256>();
  const auto table = RandomTable(256, 5, 1000);
  for (uint32_t count : {0u, 1u})
    for (bool ascending : {true, false}) {
      std::copy(table.begin(), table.end(), labeller->objects);
      labeller->objectCount = count;
      labeller->SortByArea(ascending);
      for (int i = 0; i < 256; ++i) ASSERT_TRUE(SameRecord(labeller->objects[i], table[i])) << i;
    }
}

}  // namespace
