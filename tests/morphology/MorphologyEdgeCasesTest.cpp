// The exported operations on small masks with a known answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Keltor.h"
#include "MaskRuns.h"
#include "RandomMasks.h"
#include "RowOps.h"
#include "RunTestSupport.h"

namespace keltor::test {
namespace {

// A mask from text rows, '#' foreground.
struct Picture {
  // There must be at least one row and all rows must have the same length, because width() looks
  // at the first row only.
  std::vector<std::string> rows;
  int width() const { return static_cast<int>(rows[0].size()); }
  int height() const { return static_cast<int>(rows.size()); }
  // Bytes are laid out row after row with no padding, the layout the exported functions are given
  // here.
  Mask mask() const {
    Mask m;
    for (const std::string& r : rows)
      for (char c : r) m.push_back(c == '#' ? 255 : 0);
    return m;
  }
};

using MorphFn = void (*)(const unsigned char*, unsigned char*, int, int);

// Both pictures must have the same size, since the width and height passed on come from the input
// alone.
struct PictureCase {
  const char* name;
  MorphFn fn;
  Picture in;
  Picture want;
};

void CheckPictures(const PictureCase& c) {
  SCOPED_TRACE(c.name);
  const int w = c.in.width(), h = c.in.height();
  Mask out(static_cast<size_t>(w) * h, 7);
  // The temporary mask lives until the end of this full expression, so its pointer stays valid
  // during the call. Keeping the pointer for a later statement would leave it dangling.
  c.fn(c.in.mask().data(), out.data(), w, h);
  EXPECT_TRUE(SameMask(out, c.want.mask(), w, h));
}

// The edge cases show that growth is clipped and does not wrap. The last column of one row lies
// next to column 0 of the following row in memory, yet a pixel at column 4 of row 0 may only reach
// columns 3 and 4 of rows 0 and 1.
TEST(Morph_Dilate, growsOnePixelByItsNeighbourhood) {
  const PictureCase cases[] = {
      {"square gives the 3x3 block",
       Morph_Dilate8,
       {{".....", ".....", "..#..", ".....", "....."}},
       {{".....", ".###.", ".###.", ".###.", "....."}}},
      {"cross gives five pixels",
       Morph_Dilate4,
       {{".....", ".....", "..#..", ".....", "....."}},
       {{".....", "..#..", ".###.", "..#..", "....."}}},
      {"column 0 widens to columns 0 and 1 only",
       Morph_Dilate8,
       {{".....", "#....", "....."}},
       {{"##...", "##...", "##..."}}},
      {"last column widens inwards only",
       Morph_Dilate8,
       {{"....#", ".....", "....."}},
       {{"...##", "...##", "....."}}},
  };
  for (const PictureCase& c : cases) CheckPictures(c);
}

// A full mask loses its first and last columns but keeps its first and last rows. In the last case
// row 0 narrows from columns 1..4 to 2..3 and row 1 from 1..3 to column 2, so only column 2 is
// left in row 0. Row 1 becomes empty because row 2 has no foreground.
TEST(Morph_Erode, treatsLeftAndRightAsBackgroundButNotAboveAndBelow) {
  const PictureCase cases[] = {
      {"square on all foreground",
       Morph_Erode8,
       {{"######", "######", "######", "######"}},
       {{".####.", ".####.", ".####.", ".####."}}},
      {"cross on all foreground",
       Morph_Erode4,
       {{"######", "######", "######"}},
       {{".####.", ".####.", ".####."}}},
      {"square on a 3x3 block",
       Morph_Erode8,
       {{".....", ".###.", ".###.", ".###.", "....."}},
       {{".....", ".....", "..#..", ".....", "....."}}},
      {"cross on a 3x3 block",
       Morph_Erode4,
       {{".....", ".###.", ".###.", ".###.", "....."}},
       {{".....", ".....", "..#..", ".....", "....."}}},
      {"first row eroded only by the row below",
       Morph_Erode8,
       {{".####.", ".###..", "......"}},
       {{"..#...", "......", "......"}}},
  };
  for (const PictureCase& c : cases) CheckPictures(c);
}

// In the first case columns 0 and 3 widen to {0, 1} and {2, 4}, which touch but stay separate
// runs. Each is then narrowed on its own: {0, 1} vanishes and {2, 4} becomes {3, 3}. Joining them
// into 0..4 first would give columns 1..3, so merging touching runs between the two steps changes
// the result.
TEST(Morph_OpenClose, workOnRunsWithoutGoingBackToBytes) {
  const PictureCase cases[] = {
      {"close of columns 0 and 3 keeps column 3 only",
       Morph_Close,
       {{"#..#......"}},
       {{"...#......"}}},
      {"open of an isolated pixel is empty",
       Morph_Open,
       {{".....", ".....", "..#..", ".....", "....."}},
       {{".....", ".....", ".....", ".....", "....."}}},
      {"open keeps a 3x3 block",
       Morph_Open,
       {{".....", ".###.", ".###.", ".###.", "....."}},
       {{".....", ".###.", ".###.", ".###.", "....."}}},
      {"close fills a one-pixel gap",
       Morph_Close,
       {{"..........", "..........", "..###.##..", "..######..", "..######..", "..........",
         ".........."}},
       {{"..........", "..........", "..######..", "..######..", "..######..", "..........",
         ".........."}}},
  };
  for (const PictureCase& c : cases) CheckPictures(c);
}

// Background is connected through its four direct neighbours only. In the second case the gap at
// column 1 of row 1 has foreground above, below, left and right and meets the open corner only
// diagonally, so it is filled. A gap in the first row is itself on the border and stays open.
TEST(Morph_FillHole, fillsBackgroundNotConnectedToTheBorder) {
  const PictureCase cases[] = {
      {"ring becomes a disc",
       Morph_FillHole,
       {{".......", "..###..", ".#...#.", ".#...#.", ".#...#.", "..###..", "......."}},
       {{".......", "..###..", ".#####.", ".#####.", ".#####.", "..###..", "......."}}},
      {"background touching the border only diagonally is a hole",
       Morph_FillHole,
       {{".####", "#.###", "#####", "#####"}},
       {{".####", "#####", "#####", "#####"}}},
      {"open ring is not filled",
       Morph_FillHole,
       {{".....", ".###.", ".#...", ".###.", "....."}},
       {{".....", ".###.", ".#...", ".###.", "....."}}},
      {"hole on the first row is border background",
       Morph_FillHole,
       {{"#.#", "###"}},
       {{"#.#", "###"}}},
  };
  for (const PictureCase& c : cases) CheckPictures(c);
}

// The size is taken from the mask picture, so the marker and the expected result must match it.
struct ReconstructCase {
  const char* name;
  Picture marker;
  Picture mask;
  Picture want;
};

// A marker pixel need not lie inside the mask: one at column 2 beside a mask run starting at
// column 3 still selects that component. From there the result spreads through direct neighbours
// only, so the block that touches at a corner is left out.
TEST(Morph_Reconstruct, keepsTheMaskComponentsTheMarkerReaches) {
  const ReconstructCase cases[] = {
      {"empty marker gives nothing",
       {{"......", "......", "......"}},
       {{"##..##", "##..##", "......"}},
       {{"......", "......", "......"}}},
      {"marker inside one component gives that component",
       {{"......", ".#....", "......"}},
       {{"##..##", "##..##", "......"}},
       {{"##....", "##....", "......"}}},
      {"diagonal contact is not a connection",
       {{"#.....", "......", "......"}},
       {{"##....", "##....", "..##.."}},
       {{"##....", "##....", "......"}}},
      {"marker next to the mask reaches it",
       {{"..#...", "......", "......"}},
       {{"...###", "....#.", "....##"}},
       {{"...###", "....#.", "....##"}}},
      {"marker outside and not adjacent is dropped",
       {{"#.....", "......", "......"}},
       {{"...###", "......", "......"}},
       {{"......", "......", "......"}}},
  };
  for (const ReconstructCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.mask.width(), h = c.mask.height();
    // The marker is both input and output. The call replaces it with the result, hence the named
    // copy.
    Mask marker = c.marker.mask();
    Morph_Reconstruct(marker.data(), c.mask.mask().data(), w, h);
    EXPECT_TRUE(SameMask(marker, c.want.mask(), w, h));
  }
}

// One-row images get only the row operation.
TEST(Morph_OneRow, squareOperationsAreTheRowOperations) {
  for (int width : {1, 2, 3, 10, 33, 300}) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::to_string(width) + " seed " + std::to_string(seed));
      const Mask in = MakeMask({width, 1}, Pattern::kRandom, 0.6, seed);
      Runs runs(RowCapacity(width));
      runs.resize(ScanRowRunsScalar(in.data(), width, runs.data()));
      // The copies serve as output buffers of the same length as the input. That is enough only
      // while neither row operation produces more runs than it is given.
      Runs widened = runs, narrowed = runs;
      widened.resize(WidenRow(runs.data(), static_cast<int>(runs.size()), width, widened.data()));
      // Unlike widening, narrowing takes no width. Each run loses a column at both ends, so it can
      // never pass a row end, and runs touching the left or right border shrink there too.
      narrowed.resize(NarrowRow(runs.data(), static_cast<int>(runs.size()), narrowed.data()));
      Mask want(width);
      Mask out(width);
      Morph_Dilate8(in.data(), out.data(), width, 1);
      WriteRowMask(View(widened), width, want.data());
      EXPECT_TRUE(SameMask(out, want, width, 1));
      Morph_Erode8(in.data(), out.data(), width, 1);
      // The buffer still holds the dilation result. It can be reused because the writer sets
      // background bytes as well as foreground ones.
      WriteRowMask(View(narrowed), width, want.data());
      EXPECT_TRUE(SameMask(out, want, width, 1));
    }
  }
}

struct AliasCase {
  const char* name;
  MorphFn fn;
};

// An operation must not overwrite source bytes it has yet to read. The separate-buffer result is
// computed first and serves as the reference for the call that gets one pointer twice.
TEST(Morph_InPlace, srcEqualToDstGivesTheSameResult) {
  const AliasCase cases[] = {
      {"Erode4", Morph_Erode4},     {"Erode8", Morph_Erode8}, {"Dilate4", Morph_Dilate4},
      {"Dilate8", Morph_Dilate8},   {"Open", Morph_Open},     {"Close", Morph_Close},
      {"FillHole", Morph_FillHole},
  };
  for (const AliasCase& c : cases) {
    for (MaskSize size : {MaskSize{1, 1}, MaskSize{33, 17}, MaskSize{200, 9}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size.width));
      const Mask in = MakeMask(size, Pattern::kBlobs, 0.3, 11);
      Mask apart(in.size());
      c.fn(in.data(), apart.data(), size.width, size.height);
      // A fresh copy is needed for each operation and size, since the call destroys its own input.
      Mask same = in;
      c.fn(same.data(), same.data(), size.width, size.height);
      EXPECT_TRUE(SameMask(same, apart, size.width, size.height));
    }
  }
}

TEST(Morph_NullInput, standsForAllBackground) {
  const int w = 9, h = 4;
  const Mask empty(w * h, 0);
  const AliasCase cases[] = {
      {"Erode4", Morph_Erode4},     {"Erode8", Morph_Erode8}, {"Dilate4", Morph_Dilate4},
      {"Dilate8", Morph_Dilate8},   {"Open", Morph_Open},     {"Close", Morph_Close},
      {"FillHole", Morph_FillHole},
  };
  for (const AliasCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The output must be written as zeros, not left alone, so it starts as 7.
    Mask out(w * h, 7);
    c.fn(nullptr, out.data(), w, h);
    EXPECT_TRUE(SameMask(out, empty, w, h));
  }
  // Here the null stands for the mask, not the marker. The marker starts fully set, so an early
  // return that left it untouched would fail.
  Mask marker(w * h, 255);
  Morph_Reconstruct(marker.data(), nullptr, w, h);
  EXPECT_TRUE(SameMask(marker, empty, w, h));
}

}  // namespace
}  // namespace keltor::test
