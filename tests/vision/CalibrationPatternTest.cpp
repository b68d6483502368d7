/*
 * Checks the geometry of a chequered calibration pattern laid over a screen, and of the squares
 * placed round a screen's border. Most pattern tests hand a lambda to ForEachBuild, which builds a
 * pattern for each mix of screen size, height ratio and kind, so one property is asserted over 4 x
 * 3 x 9 = 108 builds. The pattern is read as cells stored row by row, markers where four cells
 * meet, and layers that list marker indices ring by ring. Several tests work out the expected
 * values again from the screen size and column count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "CalibrationPattern.h"

namespace {

struct Screen {
  int width;
  int height;
};

// 1920 splits evenly into 10 columns while 1024 leaves a remainder over 11, so both even and
// uneven column splits occur.
constexpr Screen kScreens[] = {{1024, 768}, {1920, 1080}, {1280, 1024}, {800, 600}};
// Equal, shrinking and growing row heights, in that order. All three lie between 1/3 and 3, so
// clamping does not alter them.
constexpr double kRatios[] = {1.0, 1.3, 0.8};
constexpr int kKinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// A fatal assertion only returns from the function it stands in. One inside the lambda therefore
// ends that build's check and the loop goes on, while a refused Build ends the whole loop. The
// lambda must return void for ASSERT macros to compile in it.
template <typename Fn>
void ForEachBuild(Fn&& check) {
  for (const Screen& s : kScreens) {
    for (double r : kRatios) {
      for (int kind : kKinds) {
        SCOPED_TRACE(::testing::Message()
                     << s.width << "x" << s.height << " ratio " << r << " kind " << kind);
        CArithSeriesRowPattern p;
        ASSERT_TRUE(p.Build(kind, s.width, s.height, r));
        check(p, s, r, kind);
      }
    }
  }
}

// Row-major lookup: with 11 columns, row 2, column 3 is index 2 * 11 + 3 = 25. The range is not
// checked here, so the caller keeps row below Rows() and col below Columns().
const RECT& Cell(const CArithSeriesRowPattern& p, int row, int col) {
  return p.Cells()[static_cast<size_t>(row) * p.Columns() + col];
}

// Column 0 stands for the whole row; the tiling test confirms that the other columns share its top
// and bottom.
int RowHeight(const CArithSeriesRowPattern& p, int row) {
  return Cell(p, row, 0).bottom - Cell(p, row, 0).top;
}

// Strict comparisons treat the rectangles as half-open, so squares that merely touch do not
// overlap: for spans 0..30 and 30..60 the test 30 < 30 fails.
bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

// Kinds 0 to 8 give 9 + kind columns. Any other tested value, negative or too large, falls back to
// 11, the same as kind 2, and Build still succeeds.
TEST(CalibrationPattern_Columns, kindsMapToNineToSeventeenElseEleven) {
  struct Case {
    int kind;
    int columns;
  };
  const Case cases[] = {{0, 9},  {1, 10}, {2, 11}, {3, 12}, {4, 13},  {5, 14},
                        {6, 15}, {7, 16}, {8, 17}, {9, 11}, {-1, 11}, {100, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CArithSeriesRowPattern p;
    ASSERT_TRUE(p.Build(c.kind, 1920, 1080, 1.0));
    EXPECT_EQ(p.Columns(), c.columns);
    EXPECT_EQ(CArithSeriesRowPattern::ColumnsForKind(c.kind), c.columns);
  }
}

// A ratio beyond a limit must give the same row edges as the limit itself, so each pair builds one
// pattern with each and compares tops and bottoms.
TEST(CalibrationPattern_Ratio, outOfRangeRatiosAreClampedToThreeAndOneThird) {
  struct Case {
    double given;
    double same;
  };
  const Case cases[] = {{10.0, 3.0}, {0.1, 1.0 / 3.0}, {3.5, 3.0}, {0.2, 1.0 / 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    CArithSeriesRowPattern a, b;
    ASSERT_TRUE(a.Build(2, 1024, 768, c.given));
    ASSERT_TRUE(b.Build(2, 1024, 768, c.same));
    ASSERT_EQ(a.Rows(), b.Rows());
    ASSERT_EQ(a.Cells().size(), b.Cells().size());
    for (size_t i = 0; i < a.Cells().size(); ++i) {
      EXPECT_EQ(a.Cells()[i].top, b.Cells()[i].top);
      EXPECT_EQ(a.Cells()[i].bottom, b.Cells()[i].bottom);
    }
  }
  // Guards against a Build that ignores the ratio, which would pass the comparisons above. With
  // columns 93 wide, the last row is about 186 / 2 = 93 high at ratio 2 but about 186 / 3 = 62 at
  // the clamped 3.
  CArithSeriesRowPattern unclamped;
  ASSERT_TRUE(unclamped.Build(2, 1024, 768, 2.0));
  CArithSeriesRowPattern clamped;
  ASSERT_TRUE(clamped.Build(2, 1024, 768, 10.0));
  EXPECT_NE(RowHeight(unclamped, unclamped.Rows() - 1), RowHeight(clamped, clamped.Rows() - 1));
}

TEST(CalibrationPattern_Rows, ratioOneGivesEqualRowsTwiceTheColumnWidth) {
  for (const Screen& s : kScreens) {
    for (int kind : kKinds) {
      SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " kind " << kind);
      CArithSeriesRowPattern p;
      ASSERT_TRUE(p.Build(kind, s.width, s.height, 1.0));
      // Integer division comes first, and the row height is twice the truncated width. For
      // 1024x768 and 11 columns, w is 93, a row is 186 high, and 768 / 186 + 0.5 = 4.63 truncates
      // to 4 rows.
      const int w = s.width / p.Columns();
      EXPECT_EQ(p.Rows(), static_cast<int>(static_cast<double>(s.height) / (2 * w) + 0.5));
      for (int i = 0; i < p.Rows(); ++i) EXPECT_EQ(RowHeight(p, i), 2 * w) << "row " << i;
    }
  }
}

TEST(CalibrationPattern_Rows, heightsRunFromRatioTimesToFullAndSumToAboutTheScreen) {
  ForEachBuild([](const CArithSeriesRowPattern& p, const Screen& s, double r, int) {
    const int w = s.width / p.Columns();
    const int R = p.Rows();
    // The taller end is 2 * w whichever way the ratio runs. With w = 93, ratio 0.8 goes from 148.8
    // up to 186, and ratio 1.3 goes from 186 down to about 143.1.
    const double first = r <= 1.0 ? 2.0 * w * r : 2.0 * w;
    const double last = r <= 1.0 ? 2.0 * w : 2.0 * w / r;
    EXPECT_NEAR(RowHeight(p, 0), first, 0.5);
    EXPECT_NEAR(RowHeight(p, R - 1), last, 1.0);
    // The rows need not fill the screen exactly. At 1024x768 with 11 columns and ratio 1, four
    // rows make 744, which is 24 short and well within the allowed 93 + 4 = 97. The added R leaves
    // a pixel per row for rounding the heights.
    int total = 0;
    for (int i = 0; i < R; ++i) {
      total += RowHeight(p, i);
      if (i > 0) {
        const int change = RowHeight(p, i) - RowHeight(p, i - 1);
        // Heights are whole pixels, so neighbouring rows may come out equal and the comparison is
        // not strict. Ratio 1 is left to the equal-rows test.
        if (r < 1.0) {
          EXPECT_GE(change, 0) << "row " << i;
        }
        if (r > 1.0) {
          EXPECT_LE(change, 0) << "row " << i;
        }
      }
    }
    // R is rounded to the nearest count, so the total is off by at most about half a row.
    EXPECT_LE(std::abs(total - s.height), std::max(first, last) / 2 + R);
  });
}

TEST(CalibrationPattern_Cells, tileRowsLeftToRightWithEdgeColumnsOfScreenWidthOverK) {
  ForEachBuild([](const CArithSeriesRowPattern& p, const Screen& s, double, int) {
    const int K = p.Columns();
    const int w = s.width / K;
    // The two edge columns take w each and the K - 2 inner ones share the rest. For 1024 and K =
    // 11, w is 93 and q is 838 / 9 = 93 with 1 left over, so an inner column may be q or q + 1
    // wide.
    const int q = (s.width - 2 * w) / (K - 2);
    ASSERT_EQ(p.Cells().size(), static_cast<size_t>(p.Rows() * K));
    for (int i = 0; i < p.Rows(); ++i) {
      // Each row starts where the one above ended, so there are no gaps or overlaps down the
      // screen.
      EXPECT_EQ(Cell(p, i, 0).top, i == 0 ? 0 : Cell(p, i - 1, 0).bottom);
      EXPECT_EQ(Cell(p, i, 0).left, 0);
      EXPECT_EQ(Cell(p, i, 0).right - Cell(p, i, 0).left, w);
      EXPECT_EQ(Cell(p, i, K - 1).right - Cell(p, i, K - 1).left, w);
      EXPECT_EQ(Cell(p, i, K - 1).right, s.width);
      for (int j = 1; j < K; ++j) {
        EXPECT_EQ(Cell(p, i, j).left, Cell(p, i, j - 1).right);
        EXPECT_EQ(Cell(p, i, j).top, Cell(p, i, 0).top);
        EXPECT_EQ(Cell(p, i, j).bottom, Cell(p, i, 0).bottom);
        if (j < K - 1) {
          const int width = Cell(p, i, j).right - Cell(p, i, j).left;
          EXPECT_TRUE(width == q || width == q + 1) << "column " << j << " width " << width;
        }
      }
    }
  });
}

TEST(CalibrationPattern_Cells, elevenColumnsOn1024SpreadTheRemainderToColumnNine) {
  CArithSeriesRowPattern p;
  ASSERT_TRUE(p.Build(2, 1024, 768, 1.0));
  // The one spare pixel goes to the last inner column: nine columns of 93 reach 837, column 9 ends
  // at 931, and the edge column of 93 ends at 1024.
  const int expected[] = {93, 93, 93, 93, 93, 93, 93, 93, 93, 94, 93};
  for (int j = 0; j < 11; ++j) {
    EXPECT_EQ(Cell(p, 0, j).right - Cell(p, 0, j).left, expected[j]) << "column " << j;
  }
  EXPECT_EQ(Cell(p, 0, 10).right, 1024);
}

TEST(CalibrationPattern_Markers, lieOnTheInnerCornersOfFourCells) {
  ForEachBuild([](const CArithSeriesRowPattern& p, const Screen& s, double, int) {
    const int K = p.Columns();
    ASSERT_EQ(p.MarkerCount(), (K - 1) * (p.Rows() - 1));
    ASSERT_EQ(p.Markers().size(), static_cast<size_t>(p.MarkerCount()));
    for (int i = 0; i < p.Rows() - 1; ++i) {
      for (int j = 0; j < K - 1; ++j) {
        // Markers are also row-major but with K - 1 per row, so a marker index and a cell index
        // differ for the same row and column.
        const POINT& m = p.Markers()[static_cast<size_t>(i * (K - 1) + j)];
        // The corner is checked from cell (i, j) and from its diagonal neighbour, which ties the
        // marker to both sides of the crossing.
        EXPECT_EQ(m.x, Cell(p, i, j).right);
        EXPECT_EQ(m.y, Cell(p, i, j).bottom);
        EXPECT_EQ(m.x, Cell(p, i + 1, j + 1).left);
        EXPECT_EQ(m.y, Cell(p, i + 1, j + 1).top);
        EXPECT_GT(m.x, 0);
        EXPECT_LT(m.x, s.width);
        EXPECT_GT(m.y, 0);
        EXPECT_LT(m.y, s.height);
      }
    }
  });
}

TEST(CalibrationPattern_Layers, coverEveryMarkerExactlyOnce) {
  ForEachBuild([](const CArithSeriesRowPattern& p, const Screen&, double, int) {
    // Four rows by 11 columns give 10 x 3 markers and min(4, 11) / 2 = 2 layers: a ring of 22 and
    // a line of 8, together all 30.
    EXPECT_EQ(p.Layers().size(), static_cast<size_t>(std::min(p.Rows(), p.Columns()) / 2));
    std::vector<int> seen(static_cast<size_t>(p.MarkerCount()), 0);
    for (const CalibrateLayer& layer : p.Layers()) {
      for (int index : layer.indices) {
        // Fatal, because the index is used on seen straight afterwards.
        ASSERT_GE(index, 0);
        ASSERT_LT(index, p.MarkerCount());
        ++seen[static_cast<size_t>(index)];
      }
    }
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << "marker " << i;
  });
}

// Naive model: the ring of layer n is the border of the sub-grid [n, n + w) x [n, n + h),
// walked clockwise from its top-left marker.
TEST(CalibrationPattern_Layers, walkClockwiseRingsFromTheDiagonalInward) {
  ForEachBuild([](const CArithSeriesRowPattern& p, const Screen&, double, int) {
    const int stride = p.Columns() - 1;
    int w = p.Columns() - 1;
    int h = p.Rows() - 1;
    for (size_t n = 0; n < p.Layers().size(); ++n) {
      SCOPED_TRACE(n);
      const CalibrateLayer& layer = p.Layers()[n];
      ASSERT_EQ(layer.width, w);
      ASSERT_EQ(layer.height, h);
      const int o = static_cast<int>(n);
      std::vector<int> expected;
      // A single row or column of markers has no ring. The four-sided walk would go along it and
      // back, listing markers twice, and would list nothing for a lone marker, so it is read once
      // from start to end.
      if (w == 1 || h == 1) {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) expected.push_back((o + y) * stride + o + x);
      } else {
        // Each side leaves its final corner to the next side, so no corner repeats. A 10 x 3 ring
        // gives 9 + 2 + 9 + 2 = 22 indices.
        for (int x = 0; x < w - 1; ++x) expected.push_back(o * stride + o + x);
        for (int y = 0; y < h - 1; ++y) expected.push_back((o + y) * stride + o + w - 1);
        for (int x = w - 1; x > 0; --x) expected.push_back((o + h - 1) * stride + o + x);
        for (int y = h - 1; y > 0; --y) expected.push_back((o + y) * stride + o);
        w -= 2;
        h -= 2;
      }
      EXPECT_EQ(layer.indices, expected);
      ASSERT_FALSE(layer.indices.empty());
      // Layer n starts at marker (n, n): with a stride of 10, layer 1 starts at index 11.
      const POINT& a = p.Markers()[static_cast<size_t>(layer.indices[0])];
      const POINT& b = p.Markers()[static_cast<size_t>(o * stride + o)];
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.y, b.y);
    }
  });
}

TEST(CalibrationPattern_Split, sharedRowIsFirstToReachHalfTheScreen) {
  ForEachBuild([](const CArithSeriesRowPattern& p, const Screen& s, double, int) {
    const int K = p.Columns();
    // Row k belongs to both halves. For four rows of 186 on a 768 screen, the bottoms are 186,
    // 372, 558 and 744, so row 2 is the first to reach 384.
    const int k = p.SplitRow();
    ASSERT_GE(k, 0);
    ASSERT_LT(k, p.Rows());
    EXPECT_GE(Cell(p, k, 0).bottom, s.height / 2);
    if (k > 0) {
      EXPECT_LT(Cell(p, k - 1, 0).bottom, s.height / 2);
    }
    // The shared row is counted twice, hence one more than Rows(). Markers are not shared, so
    // their two counts add up exactly.
    EXPECT_EQ(p.UpperRowCount() + p.LowerRowCount(), p.Rows() + 1);
    EXPECT_EQ(p.UpperCellCount(), K * p.UpperRowCount());
    EXPECT_EQ(p.LowerCellCount(), K * p.LowerRowCount());
    EXPECT_EQ(p.UpperMarkerCount() + p.LowerMarkerCount(), p.MarkerCount());
    EXPECT_EQ(p.UpperMarkerCount(), k * (K - 1));
    const RECT& up = p.UpperRect();
    const RECT& low = p.LowerRect();
    EXPECT_EQ(up.left, 0);
    EXPECT_EQ(up.top, 0);
    EXPECT_EQ(up.right, s.width);
    EXPECT_EQ(up.bottom, Cell(p, k, 0).bottom);
    EXPECT_EQ(low.left, 0);
    EXPECT_EQ(low.top, Cell(p, k, 0).top);
    EXPECT_EQ(low.right, s.width);
    // The lower rectangle runs to the screen edge and not to the last cell, which may end
    // elsewhere, such as 744 on a 768 screen.
    EXPECT_EQ(low.bottom, s.height);
  });
}

TEST(CalibrationPattern_Colours, lowerHalfEndsLightAndEvenRowsInvertTheUpperHalf) {
  ForEachBuild([](const CArithSeriesRowPattern& p, const Screen&, double, int) {
    const int R = p.Rows();
    const int K = p.Columns();
    // The colour is anchored at the bottom-right cell here but at the top-left in the whole
    // pattern, so it must hold for odd and even sizes alike.
    EXPECT_FALSE(p.IsDarkInLowerHalf(R - 1, K - 1));
    EXPECT_FALSE(p.IsDarkInWhole(0, 0));
    EXPECT_TRUE(p.IsDarkInWhole(0, 1));
    for (int i = 0; i < R; ++i) {
      for (int j = 0; j < K; ++j) {
        if (R % 2 == 0) {
          EXPECT_NE(p.IsDarkInUpperHalf(i, j), p.IsDarkInWhole(i, j));
        } else {
          EXPECT_EQ(p.IsDarkInUpperHalf(i, j), p.IsDarkInWhole(i, j));
        }
        if (j > 0) {
          EXPECT_NE(p.IsDarkInLowerHalf(i, j), p.IsDarkInLowerHalf(i, j - 1));
        }
      }
    }
  });
}

TEST(CalibrationPattern_Build, rebuildReplacesTheEarlierPattern) {
  CArithSeriesRowPattern p;
  // The first pattern has 17 columns on a larger screen and the second has 9, so anything left
  // over from the first would show in the sizes.
  ASSERT_TRUE(p.Build(8, 1920, 1080, 0.8));
  ASSERT_TRUE(p.Build(0, 800, 600, 1.3));
  CArithSeriesRowPattern fresh;
  ASSERT_TRUE(fresh.Build(0, 800, 600, 1.3));
  EXPECT_EQ(p.Cells().size(), fresh.Cells().size());
  EXPECT_EQ(p.Markers().size(), fresh.Markers().size());
  EXPECT_EQ(p.Layers().size(), fresh.Layers().size());
  EXPECT_EQ(p.UpperRect().bottom, fresh.UpperRect().bottom);
}

TEST(CalibrationPattern_Build, screensTooSmallForTwoRowsAreRefusedAndLeaveItEmpty) {
  struct Case {
    int width;
    int height;
  };
  // At 1024x100 the count is 100 / 186 + 0.5 = 1.04, a single row. A width of 5 over 11 columns
  // gives a column width of 0.
  const Case cases[] = {{1024, 100}, {0, 768}, {1024, 0}, {-5, 768}, {5, 768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    CArithSeriesRowPattern p;
    // A successful build comes first so that the empty results below prove the refused call
    // cleared the old pattern.
    ASSERT_TRUE(p.Build(2, 1024, 768, 1.0));
    EXPECT_FALSE(p.Build(2, c.width, c.height, 1.0));
    EXPECT_EQ(p.Rows(), 0);
    EXPECT_TRUE(p.Cells().empty());
    EXPECT_TRUE(p.Markers().empty());
    EXPECT_TRUE(p.Layers().empty());
  }
}

TEST(CalibrationPattern_BorderSquares, example1024x768OfSide30) {
  BorderSquares sq;
  ASSERT_TRUE(MakeBorderSquares(1024, 768, 30, sq));
  // Squares are numbered clockwise from the top-left, with corners at 0, 3, 7 and 10. Vertical
  // steps are 184, 184, 185 and 184, so positions are not multiples of one whole step.
  const POINT expected[kBorderSquareCount] = {
      {0, 0},     {331, 0},   {662, 0},   {993, 0}, {993, 184}, {993, 368}, {993, 553},
      {993, 737}, {662, 737}, {331, 737}, {0, 737}, {0, 553},   {0, 368},   {0, 184}};
  for (int i = 0; i < kBorderSquareCount; ++i) {
    EXPECT_EQ(sq[i].left, expected[i].x) << i;
    EXPECT_EQ(sq[i].top, expected[i].y) << i;
    EXPECT_EQ(sq[i].right, expected[i].x + 30) << i;
    EXPECT_EQ(sq[i].bottom, expected[i].y + 30) << i;
  }
  const POINT c = BorderSquareCentre(sq[5]);
  EXPECT_EQ(c.x, 1008);
  EXPECT_EQ(c.y, 383);
}

TEST(CalibrationPattern_BorderSquares, stayInsideTheScreenAndNeverOverlap) {
  for (int side : {30, 45}) {
    // The step of 37 leaves remainder 1 when divided by 3, so the widths pass through each
    // remainder of the three gaps along the top.
    for (int W = 600; W < 2600; W += 37) {
      for (int H : {480, 481, 482, 483, 768, 1080, 1081, 1199}) {
        SCOPED_TRACE(::testing::Message() << W << "x" << H << " side " << side);
        BorderSquares sq;
        ASSERT_TRUE(MakeBorderSquares(W, H, side, sq));
        for (int i = 0; i < kBorderSquareCount; ++i) {
          EXPECT_GE(sq[i].left, 0);
          EXPECT_GE(sq[i].top, 0);
          EXPECT_LE(sq[i].right, W);
          EXPECT_LE(sq[i].bottom, H);
          EXPECT_EQ(sq[i].right - sq[i].left, side);
          EXPECT_EQ(sq[i].bottom - sq[i].top, side);
          // Comparing only with earlier squares tests each pair once.
          for (int j = 0; j < i; ++j) EXPECT_FALSE(Overlap(sq[i], sq[j])) << i << " " << j;
        }
        // Corners.
        EXPECT_EQ(sq[0].left, 0);
        EXPECT_EQ(sq[0].top, 0);
        EXPECT_EQ(sq[10].left, 0);
        EXPECT_EQ(sq[7].top, sq[10].top);
        EXPECT_EQ(sq[3].left, sq[7].left);
        // Whole-pixel spacing may stop just short of the far edges: at 1024x768 with side 30 the
        // last square ends at 1023 and 767.
        EXPECT_GE(sq[3].right, W - 2);
        EXPECT_GE(sq[7].bottom, H - 3);
      }
    }
  }
}

TEST(CalibrationPattern_BorderSquares, groupsAreTheUpperAndLowerHalvesSharingTheSideMiddles) {
  BorderSquares sq;
  ASSERT_TRUE(MakeBorderSquares(1920, 1080, 45, sq));
  const int middle = 1080 / 2;
  for (int i : kUpperBorderGroup) EXPECT_LE(BorderSquareCentre(sq[i]).y, middle) << i;
  // The allowance of one side lets a shared middle square pass, since its centre must also be at
  // or above 540 for the upper group.
  for (int i : kLowerBorderGroup) EXPECT_GE(BorderSquareCentre(sq[i]).y + 45, middle) << i;
  int shared = 0;
  for (int a : kUpperBorderGroup)
    for (int b : kLowerBorderGroup) shared += a == b;
  EXPECT_EQ(shared, 2);
  EXPECT_EQ(kUpperBorderGroup[5], 5);
  EXPECT_EQ(kLowerBorderGroup[7], 12);
}

TEST(CalibrationPattern_BorderSquares, sideLargerThanTheScreenIsRefused) {
  BorderSquares sq{};
  EXPECT_FALSE(MakeBorderSquares(20, 768, 30, sq));
  EXPECT_FALSE(MakeBorderSquares(1024, 20, 30, sq));
  EXPECT_FALSE(MakeBorderSquares(1024, 768, 0, sq));
  // The limit is inclusive: a side equal to both screen dimensions is accepted.
  EXPECT_TRUE(MakeBorderSquares(30, 30, 30, sq));
}
