// The calibration pattern and the border squares painted into a surface.
#include <gtest/gtest.h>

#include <memory>

#include "CalibrationPattern.h"
#include "UiTestSupport.h"
#include "platform/surface.h"

using lumeno::platform::Surface;
using lumeno::test::UiTest;

namespace {

using Vision_PatternDraw = UiTest;

// Integer midpoint of the cell: {0, 0, 10, 6} gives (5, 3). As right and bottom are excluded, even
// a cell one pixel wide on screen, such as left 3 and right 4, yields 3, a pixel inside it.
POINT CellCentre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// Null when no surface could be made, so callers assert before using it. The area is set before
// the fill because a surface without a size has no pixels to paint.
std::shared_ptr<Surface> ScreenSurface(int width, int height) {
  auto surface = Surface::Create(nullptr);
  if (surface) {
    surface->SetArea(RECT{0, 0, width, height});
    surface->Fill(RGB(90, 90, 90));  // neither colour of the pattern
  }
  return surface;
}

// The split row belongs to both halves: it is the last row the upper drawing shows and the first
// row the lower one shows. Each drawing gets a fresh surface, so nothing left by the previous case
// can pass for its own work.
TEST_F(Vision_PatternDraw, halvesShowTheirRowsInTheirColouringAndTheRestBlack) {
  CArithSeriesRowPattern pattern;
  ASSERT_TRUE(pattern.Build(2, 1024, 768, 1.4));
  struct Case {
    const char* name;
    void (CArithSeriesRowPattern::*draw)(Surface*) const;
    bool (CArithSeriesRowPattern::*dark)(int, int) const;
    int firstRow, lastRow;
  } cases[] = {
      {"whole", &CArithSeriesRowPattern::Draw, &CArithSeriesRowPattern::IsDarkInWhole, 0,
       pattern.Rows() - 1},
      {"upper", &CArithSeriesRowPattern::DrawUpperHalf, &CArithSeriesRowPattern::IsDarkInUpperHalf,
       0, pattern.SplitRow()},
      {"lower", &CArithSeriesRowPattern::DrawLowerHalf, &CArithSeriesRowPattern::IsDarkInLowerHalf,
       pattern.SplitRow(), pattern.Rows() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto surface = ScreenSurface(1024, 768);
    ASSERT_TRUE(surface);
    (pattern.*c.draw)(surface.get());
    for (int i = 0; i < pattern.Rows(); ++i)
      for (int j = 0; j < pattern.Columns(); ++j) {
        // Cells are stored row by row, so cell (i, j) sits at i * Columns() + j.
        const POINT p = CellCentre(pattern.Cells()[i * pattern.Columns() + j]);
        const bool shown = i >= c.firstRow && i <= c.lastRow;
        // A row outside the shown range must be black, not the grey of ScreenSurface, so a drawing
        // that leaves the rest of the surface untouched fails here.
        const COLORREF expected = !shown ? kBlack : (pattern.*c.dark)(i, j) ? kBlack : kWhite;
        ASSERT_EQ(surface->GetPixel(p.x, p.y), expected) << "cell " << i << "," << j;
      }
  }
}

TEST_F(Vision_PatternDraw, lowerHalfEndsWithALightBottomRightCell) {
  CArithSeriesRowPattern pattern;
  ASSERT_TRUE(pattern.Build(8, 1024, 768, 1.0));
  auto surface = ScreenSurface(1024, 768);
  ASSERT_TRUE(surface);
  pattern.DrawLowerHalf(surface.get());
  const RECT last = pattern.Cells().back();
  EXPECT_EQ(last.right, 1024);
  // The right and bottom edges are excluded, so the last pixel of the cell is at x = 1023. One
  // pixel left of last.left lies the neighbouring cell, which must have the opposite colour.
  EXPECT_EQ(surface->GetPixel(last.right - 1, last.bottom - 1), kWhite);
  EXPECT_EQ(surface->GetPixel(last.left - 1, last.bottom - 1), kBlack);
}

TEST_F(Vision_PatternDraw, borderGroupIsWhiteDiscsOnBlack) {
  BorderSquares squares;
  ASSERT_TRUE(MakeBorderSquares(1024, 768, 30, squares));
  RECT group[8];
  // The table holds indices into squares, and group needs exactly eight of them, the count passed
  // to the drawing below.
  for (size_t i = 0; i < kUpperBorderGroup.size(); ++i) group[i] = squares[kUpperBorderGroup[i]];
  auto surface = ScreenSurface(1024, 768);
  ASSERT_TRUE(surface);
  DrawBorderSquareGroup(surface.get(), group, 8);
  for (const RECT& r : group) {
    const POINT c = BorderSquareCentre(r);
    EXPECT_EQ(surface->GetPixel(c.x, c.y), kWhite);
    EXPECT_EQ(surface->GetPixel(r.left + 1, r.top + 1), kBlack);  // outside the inscribed disc
  }
  // A square of the other group stays dark.
  const POINT other = BorderSquareCentre(squares[8]);
  EXPECT_EQ(surface->GetPixel(other.x, other.y), kBlack);
  // The middle of the screen is far from the border, and black there shows that the grey fill was
  // replaced too.
  EXPECT_EQ(surface->GetPixel(512, 384), kBlack);
}

}  // namespace
