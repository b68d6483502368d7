// The chequered pattern the automatic calibrator shows, and the ring of border
// squares it uses to find the screen. All coordinates are screen pixels, origin
// top-left, rectangles with right and bottom exclusive.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace lumeno::platform {
class Surface;
}

class CCalibratePatternBase {
 public:
  virtual ~CCalibratePatternBase() = default;
};

// One concentric ring of markers (or a single line of them for the innermost
// layer of an odd-sized grid), as indices into the marker list.
struct CalibrateLayer {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> indices;
};

// Pattern whose columns are fixed and whose row heights form an arithmetic
// series, so that the rows look about equally tall to a camera that sees the
// lower and upper screen halves with different magnification.
class CArithSeriesRowPattern : public CCalibratePatternBase {
 public:
  ~CArithSeriesRowPattern() override = default;

  // Replaces the pattern with one for a width x height screen. ratio is
  // (camera area of the lower half) / (camera area of the upper half),
  // clamped to [1/3, 3]. Returns false (and leaves the pattern empty) for
  // non-positive sizes or a screen too low for two rows.
  virtual bool Build(int kind, int width, int height, double ratio);

  // Columns for a pattern kind: kinds 0..8 give 9..17, any other 11.
  static int ColumnsForKind(int kind);
  // The ratio as Build uses it.
  static double ClampRatio(double ratio);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Rows() const { return rows_; }
  int32_t Columns() const { return columns_; }
  int32_t MarkerCount() const { return markerCount_; }
  int32_t UpperMarkerCount() const { return upperMarkerCount_; }
  int32_t UpperCellCount() const { return upperCellCount_; }
  int32_t UpperRowCount() const { return upperRowCount_; }
  int32_t LowerMarkerCount() const { return lowerMarkerCount_; }
  int32_t LowerCellCount() const { return lowerCellCount_; }
  int32_t LowerRowCount() const { return lowerRowCount_; }
  // The row shared by both halves.
  int32_t SplitRow() const { return upperRowCount_ - 1; }
  const RECT& UpperRect() const { return upperRect_; }
  const RECT& LowerRect() const { return lowerRect_; }
  // rows x columns cells, row by row, left to right.
  const std::vector<RECT>& Cells() const { return cells_; }
  // Inner cell corners, (rows - 1) x (columns - 1), row by row.
  const std::vector<POINT>& Markers() const { return markers_; }
  // Outermost ring first.
  const std::vector<CalibrateLayer>& Layers() const { return layers_; }

  // Colour of cell (row, col) in the whole pattern, the upper-half picture and
  // the lower-half picture; true is dark.
  bool IsDarkInWhole(int row, int col) const;
  bool IsDarkInUpperHalf(int row, int col) const;
  bool IsDarkInLowerHalf(int row, int col) const;

  // Paint the last build into a screen-sized surface; nothing for null.
  // The whole pattern:
  virtual void Draw(lumeno::platform::Surface* surface) const;
  // One half, the other half black.
  void DrawUpperHalf(lumeno::platform::Surface* surface) const;
  void DrawLowerHalf(lumeno::platform::Surface* surface) const;

 private:
  void Clear();
  void BuildCells(double firstHeight, double step);
  void BuildSplit();
  void BuildMarkers();
  void BuildLayers();

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  int32_t markerCount_ = 0;
  int32_t upperMarkerCount_ = 0;
  int32_t upperCellCount_ = 0;
  int32_t upperRowCount_ = 0;
  int32_t lowerMarkerCount_ = 0;
  int32_t lowerCellCount_ = 0;
  int32_t lowerRowCount_ = 0;
  RECT upperRect_{};
  RECT lowerRect_{};
  std::vector<RECT> cells_;
  std::vector<POINT> markers_;
  std::vector<CalibrateLayer> layers_;
};

constexpr int kBorderSquareCount = 14;
using BorderSquares = std::array<RECT, kBorderSquareCount>;

// The 14 squares of side s around the edge of a width x height screen,
// clockwise from the top-left corner: 0 top-left, 3 top-right, 7 bottom-right,
// 10 bottom-left. Returns false (squares untouched) unless 0 < s <= width and
// s <= height.
bool MakeBorderSquares(int width, int height, int side, BorderSquares& squares);

// Indices of the upper and lower groups of border squares; both hold the
// middles of the side edges (5 and 12).
constexpr std::array<int, 8> kUpperBorderGroup = {0, 1, 2, 3, 4, 5, 12, 13};
constexpr std::array<int, 8> kLowerBorderGroup = {5, 6, 7, 8, 9, 10, 11, 12};

// Shows a group of border squares: the surface black, each rectangle a white
// ellipse inscribed in it with a one-pixel black outline.
void DrawBorderSquareGroup(lumeno::platform::Surface* surface, const RECT* squares, int count);

// Integer centre of a border square.
inline POINT BorderSquareCentre(const RECT& r) {
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}
