/*
 * Lays out a checkerboard whose row heights form an arithmetic series, derives its markers from
 * the inner cell corners, and paints it whole or in halves. Build() clears the old layout and
 * computes the cells first, because the split and the markers are read from them; the layers need
 * only the row and column counts. The draw methods just read the finished layout. The border
 * squares are independent of the pattern: one function places them around the screen edge and
 * another paints a group of them.
 */
#include "CalibrationPattern.h"

#include <algorithm>

#include "platform/surface.h"

namespace {

constexpr double kMaxRatio = 3.0;
constexpr double kMinRatio = 1.0 / 3.0;
constexpr int kDefaultColumns = 11;
constexpr int kFirstKindColumns = 9;
constexpr int kKindCount = 9;

// Divides the height by the mean row height. Rows run between 2 * cellWidth * ratio and 2 *
// cellWidth, so the mean is cellWidth * (1 + ratio); for ratios above 1 the inverse is used. A
// 1920 x 1080 screen with 11 columns has cellWidth 174, and ratio 0.5 gives 2160 / 522 = 4.14, so
// 4 rows.
int RowCount(int height, int cellWidth, double ratio) {
  const double h2 = 2.0 * height;
  const double w2 = 2.0 * cellWidth;
  const double rows = ratio <= 1.0 ? h2 / (w2 * (1.0 + ratio)) : h2 / (w2 * (1.0 + 1.0 / ratio));
  return static_cast<int>(rows + 0.5);
}

}  // namespace

int CArithSeriesRowPattern::ColumnsForKind(int kind) {
  // Kinds 0 to 8 give 9 to 17 columns; any other value falls back to 11, the same as kind 2.
  if (kind < 0 || kind >= kKindCount) return kDefaultColumns;
  return kFirstKindColumns + kind;
}

double CArithSeriesRowPattern::ClampRatio(double ratio) {
  if (ratio > kMaxRatio) return kMaxRatio;
  if (ratio < kMinRatio) return kMinRatio;
  return ratio;
}

void CArithSeriesRowPattern::Clear() {
  width_ = height_ = rows_ = columns_ = markerCount_ = 0;
  upperMarkerCount_ = upperCellCount_ = upperRowCount_ = 0;
  lowerMarkerCount_ = lowerCellCount_ = lowerRowCount_ = 0;
  upperRect_ = RECT{};
  lowerRect_ = RECT{};
  cells_.clear();
  markers_.clear();
  layers_.clear();
}

bool CArithSeriesRowPattern::Build(int kind, int width, int height, double ratio) {
  // Runs before the checks, so a refused build leaves an empty pattern rather than the previous
  // one.
  Clear();
  if (width <= 0 || height <= 0) return false;
  // NaN compares false everywhere; treat it as an even split.
  const double r = ratio == ratio ? ClampRatio(ratio) : 1.0;
  const int columns = ColumnsForKind(kind);
  const int cellWidth = width / columns;
  if (cellWidth <= 0) return false;
  const int rows = RowCount(height, cellWidth, r);
  if (rows < 2) return false;  // the height step divides by rows - 1

  const double w2 = 2.0 * cellWidth;
  // The tallest row is twice the cell width, at the bottom for ratios up to 1 and at the top above
  // 1. In the example of 4 rows, the heights are 174, 232, 290 and 348.
  const double first = r <= 1.0 ? w2 * r : w2;
  const double last = r <= 1.0 ? w2 : w2 / r;

  width_ = width;
  height_ = height;
  rows_ = rows;
  columns_ = columns;
  markerCount_ = (columns - 1) * (rows - 1);
  BuildCells(first, (last - first) / (rows - 1));
  BuildSplit();
  BuildMarkers();
  BuildLayers();
  return true;
}

void CArithSeriesRowPattern::BuildCells(double firstHeight, double step) {
  const int K = columns_;
  const int edge = width_ / K;
  const int inner = width_ - 2 * edge;
  const int innerWidth = inner / (K - 2);
  const int innerRemainder = inner % (K - 2);
  cells_.reserve(static_cast<size_t>(rows_) * K);
  double rowHeight = firstHeight;
  int top = 0;
  for (int i = 0; i < rows_; ++i) {
    if (i > 0) rowHeight += step;
    // Only the drawn edge is rounded; rowHeight stays fractional, so rounding errors do not build
    // up in the series.
    const int bottom = top + static_cast<int>(rowHeight + 0.5);
    int left = 0;
    int remainder = 0;
    for (int j = 0; j < K; ++j) {
      int cellWidth = edge;
      if (j > 0 && j < K - 1) {
        cellWidth = innerWidth;
        remainder += innerRemainder;
        // Spreads the leftover pixels over the inner columns so that the row ends exactly at
        // width_. For 1920 pixels and 11 columns, 1572 inner pixels over 9 columns leave 6, giving
        // widths 174, 175, 175, repeated three times.
        if (remainder >= K - 2) {
          ++cellWidth;
          remainder -= K - 2;
        }
      }
      cells_.push_back(RECT{left, top, left + cellWidth, bottom});
      left += cellWidth;
    }
    top = bottom;
  }
}

void CArithSeriesRowPattern::BuildSplit() {
  const int K = columns_;
  const int half = height_ / 2;
  // Stays the last row if no row reaches the middle of the screen.
  int k = rows_ - 1;
  for (int i = 0; i < rows_; ++i) {
    if (cells_[static_cast<size_t>(i) * K].bottom >= half) {
      k = i;
      break;
    }
  }
  upperRowCount_ = k + 1;
  upperCellCount_ = K * (k + 1);
  upperMarkerCount_ = k * (K - 1);
  upperRect_ = RECT{0, 0, width_, cells_[static_cast<size_t>(k) * K].bottom};
  // Row k belongs to both halves, so the row counts add up to rows_ + 1, yet each marker is
  // counted in one half only. With bottoms at 174, 406, 696 and 1044 and the middle at 540, k is
  // 2: 20 upper and 10 lower markers make the 30 of the whole.
  lowerRowCount_ = rows_ - k;
  lowerCellCount_ = K * (rows_ - k);
  lowerMarkerCount_ = (K - 1) * (rows_ - k - 1);
  lowerRect_ = RECT{0, cells_[static_cast<size_t>(k) * K].top, width_, height_};
}

void CArithSeriesRowPattern::BuildMarkers() {
  markers_.reserve(static_cast<size_t>(markerCount_));
  for (int i = 0; i < rows_ - 1; ++i) {
    for (int j = 0; j < columns_ - 1; ++j) {
      const RECT& c = cells_[static_cast<size_t>(i) * columns_ + j];
      // The last row and column are left out, so each marker is a corner where four cells meet.
      markers_.push_back(POINT{c.right, c.bottom});
    }
  }
}

void CArithSeriesRowPattern::BuildLayers() {
  const int stride = columns_ - 1;
  const int count = std::min(rows_, columns_) / 2;
  int w = columns_ - 1;
  int h = rows_ - 1;
  layers_.reserve(static_cast<size_t>(count));
  for (int n = 0; n < count && w > 0 && h > 0; ++n) {
    CalibrateLayer layer;
    layer.width = w;
    layer.height = h;
    // Marker (n, n), the top left corner of ring n, since a marker row is columns_ - 1 long. Rings
    // go from the outside in: 10 x 3 markers give a ring of 22 and then a line of 8.
    int index = n * columns_;
    // A single column or row is listed directly, because walking around it would visit its markers
    // twice.
    if (w == 1) {
      for (int e = 0; e < h; ++e) layer.indices.push_back(index + e * stride);
    } else if (h == 1) {
      for (int e = 0; e < w; ++e) layer.indices.push_back(index + e);
    } else {
      layer.indices.reserve(static_cast<size_t>(2 * (w - 1) + 2 * (h - 1)));
      const auto walk = [&](int steps, int delta) {
        for (int e = 0; e < steps; ++e) {
          layer.indices.push_back(index);
          index += delta;
        }
      };
      // Each side stops one short of its corner and leaves it to the next side, so the clockwise
      // walk lists every corner once.
      walk(w - 1, 1);
      walk(h - 1, stride);
      walk(w - 1, -1);
      walk(h - 1, -stride);
      if (w > 1) w -= 2;
      if (h > 1) h -= 2;
    }
    layers_.push_back(std::move(layer));
  }
}

bool CArithSeriesRowPattern::IsDarkInWhole(int row, int col) const { return (row + col) % 2 != 0; }

bool CArithSeriesRowPattern::IsDarkInUpperHalf(int row, int col) const {
  // Parity is counted from the bottom left cell of the whole grid, which makes that cell light.
  return ((rows_ - 1) + row + col) % 2 != 0;
}

bool CArithSeriesRowPattern::IsDarkInLowerHalf(int row, int col) const {
  // Counted from the bottom right cell instead, so with an even number of columns the shared split
  // row has opposite colours in the two halves.
  return ((rows_ - 1 - row) + (columns_ - 1 - col)) % 2 != 0;
}

namespace {

constexpr COLORREF kLight = RGB(255, 255, 255);
constexpr COLORREF kDark = RGB(0, 0, 0);

}  // namespace

void CArithSeriesRowPattern::Draw(lumeno::platform::Surface* surface) const {
  if (surface == nullptr) return;
  for (int i = 0; i < rows_; ++i)
    for (int j = 0; j < columns_; ++j)
      surface->FillRect(cells_[static_cast<size_t>(i) * columns_ + j],
                        IsDarkInWhole(i, j) ? kDark : kLight);
}

void CArithSeriesRowPattern::DrawUpperHalf(lumeno::platform::Surface* surface) const {
  if (surface == nullptr || rows_ == 0) return;
  // Must come first: this rectangle includes the split row, which the loop then paints over.
  surface->FillRect(lowerRect_, kDark);
  for (int i = 0; i <= SplitRow(); ++i)
    for (int j = 0; j < columns_; ++j)
      surface->FillRect(cells_[static_cast<size_t>(i) * columns_ + j],
                        IsDarkInUpperHalf(i, j) ? kDark : kLight);
}

void CArithSeriesRowPattern::DrawLowerHalf(lumeno::platform::Surface* surface) const {
  if (surface == nullptr || rows_ == 0) return;
  surface->FillRect(upperRect_, kDark);
  for (int i = rows_ - 1; i >= SplitRow(); --i)
    for (int j = 0; j < columns_; ++j)
      surface->FillRect(cells_[static_cast<size_t>(i) * columns_ + j],
                        IsDarkInLowerHalf(i, j) ? kDark : kLight);
}

void DrawBorderSquareGroup(lumeno::platform::Surface* surface, const RECT* squares, int count) {
  if (surface == nullptr) return;
  // Blackens the whole surface, so each group replaces the one shown before.
  surface->Fill(kDark);
  const lumeno::platform::Pen outline{kDark, 1};
  const lumeno::platform::Brush white{kLight, false};
  for (int i = 0; i < count; ++i) surface->Ellipse(squares[i], outline, white);
}

namespace {

// Steps forward along an edge, spreading the remainder; the thresholds differ
// per edge, which is what places the squares where the calibrator expects.
struct EdgeWalk {
  int quotient;
  int remainder;
  int limit;
  int t = 0;
  // Adds a pixel only once t exceeds the limit, not when it equals it. For height 1080 and side 30
  // the quotient is 262 and the remainder 2, so the right edge goes 0, 262, 524, 787, 1049.
  int Advance() {
    t += remainder;
    if (t > limit) {
      t -= limit;
      return quotient + 1;
    }
    return quotient;
  }
  int Retreat() {
    t -= remainder;
    if (t < -limit) {
      t += limit;
      return quotient + 1;
    }
    return quotient;
  }
};

}  // namespace

bool MakeBorderSquares(int width, int height, int side, BorderSquares& squares) {
  if (side <= 0 || side > width || side > height) return false;
  const int q3 = (width - side) / 3;
  const int r3 = (width - side) % 3;
  const int q4 = (height - side) / 4;
  const int r4 = (height - side) % 4;
  int x = 0;
  int y = 0;
  int n = 0;
  const auto put = [&] { squares[static_cast<size_t>(n++)] = RECT{x, y, x + side, y + side}; };
  EdgeWalk top{q3, r3, 3};
  // Each edge places its starting corner and leaves its end to the next edge, so no corner is
  // placed twice.
  for (int e = 0; e < 3; ++e) {
    put();
    x += top.Advance();
  }
  EdgeWalk right{q4, r4, 4};
  for (int e = 0; e < 4; ++e) {
    put();
    y += right.Advance();
  }
  EdgeWalk bottom{q3, r3, 3};
  for (int e = 0; e < 3; ++e) {
    put();
    x -= bottom.Retreat();
  }
  // The limit is 3 because only three steps are taken here; in the same example they go 1049, 787,
  // 524, 262, level with the squares on the right edge.
  EdgeWalk left{q4, r4, 3};
  for (int e = 0; e < 3; ++e) {
    put();
    y -= left.Retreat();
  }
  // The 14th square, one step below the first, closes the ring without repeating it. put() checks
  // no bounds, so the loop counts must match the size of BorderSquares.
  put();
  return true;
}
