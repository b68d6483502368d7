// The chessboard-corner response: the plain version against a naive model
// written out from the formula, the SSE2 version against the plain one bit for
// bit over awkward sizes, the response of a synthetic corner, edge and flat
// area, and the ring radius chosen for a spacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "ChessResponse.h"

namespace {

constexpr int kGuard = 16;             // bytes after each response row that must stay untouched
constexpr unsigned char kFill = 0xA5;  // what the response buffer holds before the call

struct Image {
  int width;
  int height;
  int stride;
  std::vector<unsigned char> pixels;
  unsigned char at(int x, int y) const { return pixels[static_cast<size_t>(y) * stride + x]; }
};

// Random pixels, a third at 0 or 255 so the clamps and saturations are hit.
Image RandomImage(int width, int height, int stride, uint32_t seed) {
  std::mt19937 rng(seed);
  Image image{width, height, stride,
              std::vector<unsigned char>(static_cast<size_t>(stride) * height)};
  for (auto& p : image.pixels) {
    const uint32_t r = rng();
    p = (r % 3 == 0) ? ((r >> 8) & 1 ? 255 : 0) : static_cast<unsigned char>(r >> 16);
  }
  return image;
}

// A chessboard corner at (cx, cy): the quadrants x < cx, y < cy and x >= cx,
// y >= cy are bright. Edges and flats elsewhere by construction.
Image CornerImage(int width, int height, int cx, int cy) {
  Image image{width, height, width,
              std::vector<unsigned char>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.pixels[static_cast<size_t>(y) * width + x] = ((x < cx) == (y < cy)) ? 220 : 30;
  return image;
}

// The response of one pixel, straight from the formula: samples, sums and
// differences in plain ints; clamped subtraction spelt out as max(0, .).
int NaiveResponse(const Image& image, int x, int y, int radius) {
  const int r = radius;
  if (x < r || y < r || x >= image.width - r || y >= image.height - r) return 0;
  // (dy, dx) of I0..I15 for each radius.
  static const int kRing3[16][2] = {{-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}, {0, -3},
                                    {1, -3}, {2, -2}, {3, -1},  {3, 0},   {3, 1},   {2, 2},
                                    {1, 3},  {0, 3},  {-1, 3},  {-2, 2}};
  static const int kRing5[16][2] = {{-5, 2}, {-5, 0}, {-5, -2}, {-4, -4}, {-2, -5}, {0, -5},
                                    {2, -5}, {4, -4}, {5, -2},  {5, 0},   {5, 2},   {4, 4},
                                    {2, 5},  {0, 5},  {-2, 5},  {-4, 4}};
  const int(*ring)[2] = radius == 3 ? kRing3 : kRing5;
  int I[16];
  for (int n = 0; n < 16; ++n) I[n] = image.at(x + ring[n][1], y + ring[n][0]);
  long sr = 0, dr = 0, ringSum = 0, neighbours = 0;
  for (int n = 0; n < 4; ++n) sr += std::abs(I[n] - I[n + 4] + I[n + 8] - I[n + 12]);
  for (int n = 0; n < 4; ++n) dr += std::abs(I[n] - I[n + 8]) + std::abs(I[n + 4] - I[n + 12]);
  for (int n = 0; n < 16; ++n) ringSum += I[n];
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dy != 0 || dx != 0) neighbours += image.at(x + dx, y + dy);
  const long m = std::labs(ringSum / 2 - neighbours);
  const long value = std::max(0L, std::max(0L, sr - dr) - m) / 8;
  return static_cast<int>(std::min(255L, value));
}

struct Output {
  int stride;
  std::vector<unsigned char> bytes;
};

Output ComputeWith(const ChessResponseTable& table, const Image& image, int radius) {
  Output out{
      image.width + kGuard,
      std::vector<unsigned char>(static_cast<size_t>(image.width + kGuard) * image.height, kFill)};
  table.compute(image.pixels.data(), image.stride, out.bytes.data(), out.stride, image.width,
                image.height, radius);
  return out;
}

void ExpectGuardsUntouched(const Output& out, const Image& image) {
  for (int y = 0; y < image.height; ++y)
    for (int g = 0; g < kGuard; ++g) {
      ASSERT_EQ(out.bytes[static_cast<size_t>(y) * out.stride + image.width + g], kFill)
          << "row " << y;
    }
}

TEST(ChessResponse_Scalar, matchesNaiveModelOnRandomImages) {
  struct Case {
    int width, height, stride, radius;
  };
  const Case cases[] = {{7, 7, 7, 3},    {8, 9, 11, 3},   {11, 11, 11, 5}, {12, 10, 16, 5},
                        {37, 23, 40, 3}, {37, 23, 37, 5}, {64, 48, 64, 3}, {64, 48, 70, 5},
                        {6, 20, 6, 3},   {10, 10, 10, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " stride " << c.stride << " radius " << c.radius);
    const Image image =
        RandomImage(c.width, c.height, c.stride, static_cast<uint32_t>(c.width * 1000 + c.height));
    const Output out = ComputeWith(ScalarChessResponse(), image, c.radius);
    int nonZero = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int got = out.bytes[static_cast<size_t>(y) * out.stride + x];
        ASSERT_EQ(got, NaiveResponse(image, x, y, c.radius)) << "at " << x << "," << y;
        nonZero += got != 0;
      }
    ExpectGuardsUntouched(out, image);
    // The random images must exercise more than the zero border.
    if (c.width > 2 * c.radius + 4 && c.height > 2 * c.radius + 4) {
      EXPECT_GT(nonZero, 0);
    }
  }
}

TEST(ChessResponse_Sse2, isBitIdenticalToScalarOverAwkwardSizes) {
  const ChessResponseTable* sse2 = Sse2ChessResponse();
  if (sse2 == nullptr) GTEST_SKIP() << "SSE2 not available";
  std::vector<std::pair<int, int>> sizes;
  for (int w = 7; w <= 40; ++w)
    for (int h = 7; h <= 12; ++h) sizes.emplace_back(w, h);
  sizes.emplace_back(640, 480);
  sizes.emplace_back(641, 13);
  uint32_t seed = 1;
  for (const auto& [w, h] : sizes)
    for (int radius : {3, 5})
      for (int extraStride : {0, 3}) {
        SCOPED_TRACE(testing::Message()
                     << w << "x" << h << " radius " << radius << " stride +" << extraStride);
        const Image image = RandomImage(w, h, w + extraStride, seed++);
        const Output plain = ComputeWith(ScalarChessResponse(), image, radius);
        const Output fast = ComputeWith(*sse2, image, radius);
        ASSERT_EQ(plain.bytes, fast.bytes);
      }
}

TEST(ChessResponse_Corner, peaksAtCornerAndStaysLowOnEdgesAndFlats) {
  for (const ChessResponseTable* table : {&ScalarChessResponse(), Sse2ChessResponse()}) {
    if (table == nullptr) continue;
    for (int radius : {3, 5}) {
      SCOPED_TRACE(testing::Message() << table->name << " radius " << radius);
      constexpr int kW = 48, kH = 40, kCx = 23, kCy = 19;
      const Image image = CornerImage(kW, kH, kCx, kCy);
      const Output out = ComputeWith(*table, image, radius);
      auto at = [&](int x, int y) { return out.bytes[static_cast<size_t>(y) * out.stride + x]; };
      int best = -1, bestX = -1, bestY = -1;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (at(x, y) > best) best = at(x, y), bestX = x, bestY = y;
      // The corner lies between pixels kCx - 1 and kCx (and the same in y).
      EXPECT_GE(bestX, kCx - 1);
      EXPECT_LE(bestX, kCx);
      EXPECT_GE(bestY, kCy - 1);
      EXPECT_LE(bestY, kCy);
      EXPECT_GE(best, 40);
      // Far from the corner: on the edges and in the flat quadrants.
      const int kFar = 2 * radius + 2;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (std::abs(x - kCx) > kFar || std::abs(y - kCy) > kFar) {
            ASSERT_LE(at(x, y), best / 8) << "at " << x << "," << y;
          }
    }
  }
}

TEST(ChessResponse_Radius, switchesFromThreeToFiveAtSpacingSixteen) {
  struct Case {
    int spacing, radius;
  };
  const Case cases[] = {{1, 3}, {8, 3}, {15, 3}, {16, 5}, {17, 5}, {60, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spacing);
    EXPECT_EQ(ChessRingRadius(c.spacing), c.radius);
  }
}

TEST(ChessResponse_Select, scalarWhenForcedElseFastest) {
  EXPECT_EQ(&SelectChessResponse("1"), &ScalarChessResponse());
  const ChessResponseTable* expected =
      Sse2ChessResponse() ? Sse2ChessResponse() : &ScalarChessResponse();
  EXPECT_EQ(&SelectChessResponse(nullptr), expected);
  EXPECT_EQ(&SelectChessResponse("0"), expected);
}

}  // namespace
