/*
 * Checks KeepLargestRegion, which clears a mask except for its largest 8-connected region and
 * returns that region's size, and FillRowsThenColumns, which closes gaps in a shape. Small masks
 * are written as rows of text, turned into frames, processed in place and turned back into text
 * for comparison. Random masks are compared with a plain flood fill that numbers regions by their
 * first pixel in raster order, which also settles ties.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "LargestRegion.h"

namespace {

// Needs at least one row, and rows of equal length, as the first row gives the width. "#" becomes
// 255 and other characters 0.
CImageFrameT<unsigned char> MaskFromRows(const std::vector<std::string>& rows) {
  CImageFrameT<unsigned char> mask;
  mask.Create(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 1);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      mask.Data()[y * rows[0].size() + x] = rows[y][x] == '#' ? 255 : 0;
  return mask;
}

std::vector<std::string> RowsOf(const CImageFrameT<unsigned char>& mask) {
  std::vector<std::string> rows;
  for (int y = 0; y < mask.Height(); ++y) {
    // A value other than 0 or 255 shows as "?", so a half-written pixel fails the comparison
    // instead of passing as set.
    std::string row;
    for (int x = 0; x < mask.Width(); ++x)
      row += mask.Data()[y * mask.Width() + x] == 255 ? '#'
             : mask.Data()[y * mask.Width() + x] == 0 ? '.'
                                                      : '?';
    rows.push_back(row);
  }
  return rows;
}

// Flood fill from every unvisited pixel in raster order: the reference for
// the one-pass labeller.
std::vector<int> NaiveComponentSizes(const CImageFrameT<unsigned char>& mask,
                                     std::vector<int>& componentOf) {
  const int w = mask.Width(), h = mask.Height();
  componentOf.assign(static_cast<size_t>(w) * h, -1);
  std::vector<int> sizes;
  for (int start = 0; start < w * h; ++start) {
    // Raster order gives regions ascending numbers by their first pixel, which the tie rule of the
    // random test relies on.
    if (mask.Data()[start] == 0 || componentOf[start] >= 0) continue;
    const int id = static_cast<int>(sizes.size());
    sizes.push_back(0);
    std::vector<int> stack{start};
    // Marked when pushed, not when popped; otherwise a pixel with several neighbours in the region
    // would be pushed and counted more than once.
    componentOf[start] = id;
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      ++sizes[id];
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = p % w + dx, y = p / w + dy;
          // Tested on x and y, not on the index, since the index left of column 0 is the last
          // pixel of the row above.
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          const int q = y * w + x;
          if (mask.Data()[q] != 0 && componentOf[q] < 0) {
            componentOf[q] = id;
            stack.push_back(q);
          }
        }
    }
  }
  return sizes;
}

TEST(LargestRegion, keepsTheLargestAndOnATieTheFirstInRasterOrder) {
  CImageFrameT<unsigned char> mask = MaskFromRows({
      "......##",
      ".##...##",
      ".##.....",
      "........",
      "#.#.###.",
  });
  // Two regions of 4 (the right one starts first in raster order) and one of 3.
  EXPECT_EQ(KeepLargestRegion(mask), 4);
  EXPECT_EQ(RowsOf(mask), (std::vector<std::string>{
                              "......##",
                              "......##",
                              "........",
                              "........",
                              "........",
                          }));
}

// The arms of the V start apart at columns 0 and 4 of the first row and meet only in the third, so
// five pixels count as one region only if their labels are merged. The pair at the right is
// dropped.
TEST(LargestRegion, joinsDiagonalNeighboursAndAVShapeMergedLate) {
  CImageFrameT<unsigned char> mask = MaskFromRows({
      "#...#.##",
      ".#.#....",
      "..#.....",
  });
  EXPECT_EQ(KeepLargestRegion(mask), 5);
  EXPECT_EQ(RowsOf(mask)[0], "#...#...");
}

TEST(LargestRegion, emptyMaskGivesZeroAndStaysZero) {
  CImageFrameT<unsigned char> mask = MaskFromRows({"....", "...."});
  EXPECT_EQ(KeepLargestRegion(mask), 0);
  EXPECT_EQ(RowsOf(mask), (std::vector<std::string>{"....", "...."}));
}

TEST(LargestRegion, matchesFloodFillOnRandomMasks) {
  // A fixed seed repeats the same 60 masks in each run, so the traced round number is enough to
  // reproduce a failure.
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const int w = 1 + static_cast<int>(random() % 40), h = 1 + static_cast<int>(random() % 30);
    // Between 20 and 79 percent set pixels, from scattered specks to nearly solid masks.
    const unsigned density = 20 + random() % 60;
    CImageFrameT<unsigned char> mask;
    mask.Create(w, h, 1);
    for (int i = 0; i < w * h; ++i) mask.Data()[i] = (random() % 100 < density) ? 255 : 0;
    std::vector<int> componentOf;
    const std::vector<int> sizes = NaiveComponentSizes(mask, componentOf);
    // The strict comparison keeps the lower number on equal sizes, that is, the region starting
    // first. -1 remains for an empty mask.
    int best = -1;
    for (int i = 0; i < static_cast<int>(sizes.size()); ++i)
      if (best < 0 || sizes[i] > sizes[best]) best = i;
    EXPECT_EQ(KeepLargestRegion(mask), best < 0 ? 0 : sizes[best]);
    for (int i = 0; i < w * h; ++i)
      ASSERT_EQ(mask.Data()[i], (best >= 0 && componentOf[i] == best) ? 255 : 0) << i;
  }
}

// The row pass fills row 3 from column 1 to 6. Row 2 has a single pixel and gains nothing there;
// its columns 2 to 4 come from the column pass, as the rows above and below are set.
TEST(LargestRegion, fillGivesTheRowAndColumnHullOfACShape) {
  CImageFrameT<unsigned char> mask = MaskFromRows({
      "........",
      ".####...",
      ".#......",
      ".#...##.",
      ".####...",
      "........",
  });
  FillRowsThenColumns(mask);
  EXPECT_EQ(RowsOf(mask), (std::vector<std::string>{
                              "........",
                              ".####...",
                              ".####...",
                              ".######.",
                              ".####...",
                              "........",
                          }));
}

}  // namespace
