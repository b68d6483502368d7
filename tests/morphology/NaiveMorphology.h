// Per-pixel models of the morphology operations, written for plainness, with
// the library's border rules: for erosion, columns outside the image count as
// background while rows outside the image are left out.
#pragma once

#include <cstdint>
#include <vector>

namespace keltor::test {

using Mask = std::vector<uint8_t>;  // width x height, nonzero = foreground

class PixelGrid {
 public:
  PixelGrid(const Mask& mask, int width, int height)
      : mask_(mask), width_(width), height_(height) {}
  bool has(int x, int y) const { return mask_[static_cast<size_t>(y) * width_ + x] != 0; }
  bool rowExists(int y) const { return y >= 0 && y < height_; }
  bool columnExists(int x) const { return x >= 0 && x < width_; }

 private:
  const Mask& mask_;
  int width_;
  int height_;
};

inline uint8_t Pixel(bool on) { return on ? 255 : 0; }

inline Mask NaiveDilate(const Mask& in, int width, int height, bool square) {
  PixelGrid g(in, width, height);
  Mask out(in.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bool on = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!square && dx != 0 && dy != 0) continue;
          if (g.rowExists(y + dy) && g.columnExists(x + dx) && g.has(x + dx, y + dy)) on = true;
        }
      out[static_cast<size_t>(y) * width + x] = Pixel(on);
    }
  return out;
}

inline Mask NaiveErode(const Mask& in, int width, int height, bool square) {
  PixelGrid g(in, width, height);
  Mask out(in.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bool on = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!square && dx != 0 && dy != 0) continue;
          if (!g.rowExists(y + dy)) continue;
          if (!g.columnExists(x + dx) || !g.has(x + dx, y + dy)) on = false;
        }
      out[static_cast<size_t>(y) * width + x] = Pixel(on);
    }
  return out;
}

// Closing on runs is not the per-pixel closing: the dilation keeps runs that
// only touch apart, and the erosion then trims both of them. Columns c and
// c + 1 of a dilated row lie in one run exactly when one of the three source
// rows has a pixel at c or c + 1; the erosion keeps x when x - 1, x and x + 1
// lie in one run in each existing row of y - 1, y and y + 1.
inline Mask NaiveClose(const Mask& in, int width, int height) {
  PixelGrid g(in, width, height);
  auto linked = [&](int c, int y) {  // c and c + 1 in one run of dilated row y
    for (int sy = y - 1; sy <= y + 1; ++sy)
      if (g.rowExists(sy) && (g.has(c, sy) || g.has(c + 1, sy))) return true;
    return false;
  };
  Mask out(in.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bool on = x >= 1 && x <= width - 2;
      for (int ry = y - 1; on && ry <= y + 1; ++ry)
        if (g.rowExists(ry)) on = linked(x - 1, ry) && linked(x, ry);
      out[static_cast<size_t>(y) * width + x] = Pixel(on);
    }
  return out;
}

// Marks every pixel of `allowed` that is 4-connected inside `allowed` to a
// pixel already marked.
inline void FloodFill4(std::vector<bool>& marked, const Mask& allowed, int width, int height) {
  std::vector<int> stack;
  for (int i = 0; i < width * height; ++i)
    if (marked[i]) stack.push_back(i);
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const int x = i % width, y = i / width;
    const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto& n : next) {
      if (n[0] < 0 || n[0] >= width || n[1] < 0 || n[1] >= height) continue;
      const int j = n[1] * width + n[0];
      if (!marked[j] && allowed[j] != 0) {
        marked[j] = true;
        stack.push_back(j);
      }
    }
  }
}

// The mask pixels 4-connected inside the mask to a mask pixel that is a marker
// pixel or a 4-neighbour of one.
inline Mask NaiveReconstruct(const Mask& marker, const Mask& mask, int width, int height) {
  const Mask grown = NaiveDilate(marker, width, height, false);
  std::vector<bool> marked(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) marked[i] = grown[i] != 0 && mask[i] != 0;
  FloodFill4(marked, mask, width, height);
  Mask out(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) out[i] = Pixel(marked[i]);
  return out;
}

// Everything except the background 4-connected to the image border.
inline Mask NaiveFillHole(const Mask& in, int width, int height) {
  Mask background(in.size());
  for (size_t i = 0; i < in.size(); ++i) background[i] = Pixel(in[i] == 0);
  std::vector<bool> outside(in.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      const size_t i = static_cast<size_t>(y) * width + x;
      outside[i] = border && background[i] != 0;
    }
  FloodFill4(outside, background, width, height);
  Mask out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = Pixel(!outside[i]);
  return out;
}

}  // namespace keltor::test
