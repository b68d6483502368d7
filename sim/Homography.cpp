/*
 * Builds 3x3 projective maps from point pairs or from a described view, and applies and inverts
 * them. FromView turns size, keystone, rotation and offset into four camera corners and hands them
 * to FromCorrespondences, which solves eight linear equations for the matrix. Degenerate input
 * ends in an empty optional at one of several checks: the corner layout, the pivots or the
 * determinant. The private constructor normalises the matrix, and mapping and inversion work from
 * that matrix alone.
 */
#include "Homography.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace lumeno::sim {
namespace {

constexpr int kN = 8;
using System = std::array<std::array<double, kN + 1>, kN>;  // augmented matrix

// Twice the signed area of the triangle abc: zero when the points are collinear, with the sign
// giving the turning direction. (0,0), (2,0), (0,1) give 2.
double Cross(Point2 a, Point2 b, Point2 c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

double Span(const std::array<Point2, 4>& q) {
  double span = 0;
  for (const Point2& p : q)
    for (const Point2& o : q) span = std::max({span, std::fabs(p.x - o.x), std::fabs(p.y - o.y)});
  return span;
}

// Three (nearly) collinear corners leave no unique projective map; the
// tolerance is relative to the quadrilateral's extent.
bool HasCollinearTriple(const std::array<Point2, 4>& q) {
  const double span = Span(q);
  // Coinciding corners have no extent to set a tolerance by, and an infinite extent would make the
  // tolerance meaningless.
  if (!(span > 0) || !std::isfinite(span)) return true;
  // The span is squared because Cross yields an area, which makes the test independent of scale: a
  // span of 1000 pixels gives a limit of 0.001.
  const double minArea = 1e-9 * span * span;
  for (int skip = 0; skip < 4; ++skip) {
    Point2 t[3];
    int n = 0;
    for (int i = 0; i < 4; ++i)
      if (i != skip) t[n++] = q[i];
    if (std::fabs(Cross(t[0], t[1], t[2])) <= minArea) return true;
  }
  return false;
}

// Rows of u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), v likewise with h3..h5.
System BuildSystem(const std::array<Point2, 4>& from, const std::array<Point2, 4>& to) {
  System a{};
  for (int i = 0; i < 4; ++i) {
    const double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
    // Multiplying by the denominator and moving the h6 and h7 terms to the left makes the equation
    // linear: h0 x + h1 y + h2 - u x h6 - u y h7 = u.
    a[2 * i] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
    a[2 * i + 1] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
  }
  return a;
}

// Gaussian elimination with partial pivoting; false for a (nearly) singular system.
bool Solve(System& a, std::array<double, kN>& out) {
  double scale = 0;
  for (const auto& row : a)
    for (int c = 0; c < kN; ++c) scale = std::max(scale, std::fabs(row[c]));
  if (!(scale > 0)) return false;
  for (int col = 0; col < kN; ++col) {
    int pivot = col;
    for (int r = col + 1; r < kN; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // The limit is relative to the largest coefficient, so it follows the units of the points. The
    // negated comparison also turns away a NaN pivot.
    if (!(std::fabs(a[pivot][col]) > 1e-12 * scale)) return false;
    // The right-hand side sits in the same row and moves along; the order of the unknowns stays as
    // it was.
    std::swap(a[pivot], a[col]);
    for (int r = col + 1; r < kN; ++r) {
      const double f = a[r][col] / a[col][col];
      for (int c = col; c <= kN; ++c) a[r][c] -= f * a[col][c];
    }
  }
  // Row r now holds only out[r] and later unknowns, so the values are found from the last to the
  // first.
  for (int r = kN - 1; r >= 0; --r) {
    double s = a[r][kN];
    for (int c = r + 1; c < kN; ++c) s -= a[r][c] * out[c];
    out[r] = s / a[r][r];
  }
  return std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); });
}

std::array<double, 9> Normalised(std::array<double, 9> m) {
  const double w = m[8];
  // Dividing by a last element this close to zero could overflow, so such a matrix keeps its own
  // scale.
  if (std::fabs(w) > 1e-300)
    for (double& v : m) v /= w;
  return m;
}

double Determinant(const std::array<double, 9>& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// A convex quadrilateral with its corners in one turning direction; a folded
// or self-crossing one would map part of the screen through infinity.
bool IsConvex(const std::array<Point2, 4>& q) {
  int positive = 0, negative = 0;
  for (int i = 0; i < 4; ++i) {
    // With y pointing down, an unfolded view gives four positive turns. A keystone above 1 makes
    // halfTop negative, which crosses the sides and mixes the signs.
    const double c = Cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]);
    (c > 0 ? positive : negative) += 1;
  }
  return positive == 4 || negative == 4;
}

}  // namespace

Homography::Homography(const std::array<double, 9>& m) : m_(Normalised(m)) {}

std::optional<Homography> Homography::FromCorrespondences(const std::array<Point2, 4>& from,
                                                          const std::array<Point2, 4>& to) {
  if (HasCollinearTriple(from) || HasCollinearTriple(to)) return std::nullopt;
  System a = BuildSystem(from, to);
  std::array<double, kN> h{};
  if (!Solve(a, h)) return std::nullopt;
  const std::array<double, 9> m{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0};
  // A zero determinant would flatten the screen onto a line or point, and the map would have no
  // inverse.
  if (!(std::fabs(Determinant(m)) > 0)) return std::nullopt;
  return Homography(m);
}

std::optional<Homography> Homography::FromView(const ScreenView& v) {
  if (!(v.screenWidth > 0 && v.screenHeight > 0 && v.cameraWidth > 0 && v.cameraHeight > 0 &&
        v.coverage > 0))
    return std::nullopt;
  // The tighter image side decides. By default both ratios are 0.625, and a coverage of 0.8 gives
  // 0.5 camera pixels per screen pixel, a screen of 512 x 384.
  const double scale =
      v.coverage * std::min(v.cameraWidth / v.screenWidth, v.cameraHeight / v.screenHeight);
  const double halfBottom = 0.5 * v.screenWidth * scale;
  // With a half bottom of 256 and a keystone of 0.25 the half top is 192, so the top edge is 384
  // long against 512 below.
  const double halfTop = halfBottom * (1.0 - v.keystone);
  const double halfHeight = 0.5 * v.screenHeight * scale;
  // Corners relative to the centre, in the order of the screen corners.
  const Point2 local[4] = {{-halfTop, -halfHeight},
                           {halfTop, -halfHeight},
                           {halfBottom, halfHeight},
                           {-halfBottom, halfHeight}};
  const double rad = v.rotationDeg * std::numbers::pi / 180.0;
  const double c = std::cos(rad), s = std::sin(rad);
  const double cx = 0.5 * v.cameraWidth + v.offsetX, cy = 0.5 * v.cameraHeight + v.offsetY;
  std::array<Point2, 4> to{};
  // Rotates about the screen's centre, then shifts. At 90 degrees the local point (1, 0) goes to
  // (0, 1), below the centre, which is clockwise in the image.
  for (int i = 0; i < 4; ++i)
    to[i] = {cx + c * local[i].x - s * local[i].y, cy + s * local[i].x + c * local[i].y};
  if (!IsConvex(to)) return std::nullopt;
  const std::array<Point2, 4> from{
      {{0, 0}, {v.screenWidth, 0}, {v.screenWidth, v.screenHeight}, {0, v.screenHeight}}};
  return FromCorrespondences(from, to);
}

Point2 Homography::Map(Point2 p) const {
  const double w = m_[6] * p.x + m_[7] * p.y + m_[8];
  return {(m_[0] * p.x + m_[1] * p.y + m_[2]) / w, (m_[3] * p.x + m_[4] * p.y + m_[5]) / w};
}

std::optional<Homography> Homography::Inverse() const {
  const auto& m = m_;
  const double det = Determinant(m);
  if (!(std::fabs(det) > 0) || !std::isfinite(det)) return std::nullopt;
  // Adjugate; the common factor 1/det is removed by the normalisation anyway.
  const std::array<double, 9> adj{
      m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
      m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
      m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  std::array<double, 9> inv{};
  for (int i = 0; i < 9; ++i) inv[i] = adj[i] / det;
  return Homography(inv);
}

std::optional<POINT> Homography::MapSixteenths(Point2 p) const {
  const Point2 c = Map(p);
  const double x = std::round(c.x * 16.0), y = std::round(c.y * 16.0);
  constexpr double kMin = INT32_MIN, kMax = INT32_MAX;
  // Checked before the casts, because converting an out-of-range double to int32_t is undefined.
  // NaN fails the comparisons and ends here too. A coordinate of 100.3 passes as 1605.
  if (!(x >= kMin && x <= kMax && y >= kMin && y <= kMax)) return std::nullopt;
  return POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

}  // namespace lumeno::sim
