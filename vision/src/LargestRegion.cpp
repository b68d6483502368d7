#include "LargestRegion.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Union-find over labels 1..n whose root is the smallest label of its set,
// so a set's root is the label of its first pixel in raster order.
int32_t FindRoot(std::vector<int32_t>& parent, int32_t label) {
  int32_t root = label;
  while (parent[root] != root) root = parent[root];
  while (parent[label] != root) {
    const int32_t next = parent[label];
    parent[label] = root;
    label = next;
  }
  return root;
}

void Unite(std::vector<int32_t>& parent, int32_t a, int32_t b) {
  a = FindRoot(parent, a);
  b = FindRoot(parent, b);
  if (a == b) return;
  if (a < b)
    parent[b] = a;
  else
    parent[a] = b;
}

// Provisional labels of one raster pass; returns the number of labels made.
// Each new label starts a run with no labelled neighbour above or to the
// left, and no two such pixels share a 2 x 2 block, which bounds the count.
int32_t LabelRaster(const unsigned char* pixels, int width, int height,
                    std::vector<int32_t>& labels, std::vector<int32_t>& parent) {
  int32_t next = 1;
  for (int y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const size_t i = row + x;
      if (pixels[i] == 0) continue;
      int32_t label = 0;
      auto join = [&](int32_t neighbour) {
        if (neighbour == 0) return;
        if (label == 0)
          label = neighbour;
        else
          Unite(parent, label, neighbour);
      };
      if (x > 0) join(labels[i - 1]);
      if (y > 0) {
        const size_t above = i - width;
        if (x > 0) join(labels[above - 1]);
        join(labels[above]);
        if (x + 1 < width) join(labels[above + 1]);
      }
      if (label == 0) {
        label = next++;
        parent[label] = label;
      }
      labels[i] = label;
    }
  }
  return next - 1;
}

}  // namespace

int64_t KeepLargestRegion(CImageFrameT<unsigned char>& mask) {
  const int width = mask.Width(), height = mask.Height();
  if (width <= 0 || height <= 0 || mask.Data() == nullptr) return 0;
  const size_t pixels = static_cast<size_t>(width) * height;
  const size_t capacity = static_cast<size_t>(width / 2 + 1) * (height / 2 + 1) + 1;
  std::vector<int32_t> labels, parent;
  try {
    labels.assign(pixels, 0);
    parent.assign(capacity, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  unsigned char* data = mask.Data();
  const int32_t count = LabelRaster(data, width, height, labels, parent);
  if (count == 0) {
    std::fill_n(data, pixels, 0);
    return 0;
  }
  // Sizes per root; the smallest root with the largest size is the region
  // numbered first among the largest.
  std::vector<int64_t> size(static_cast<size_t>(count) + 1, 0);
  for (size_t i = 0; i < pixels; ++i)
    if (labels[i] != 0) ++size[FindRoot(parent, labels[i])];
  int32_t best = 0;
  for (int32_t label = 1; label <= count; ++label)
    if (size[label] > size[best]) best = label;
  for (size_t i = 0; i < pixels; ++i)
    data[i] = (labels[i] != 0 && FindRoot(parent, labels[i]) == best) ? 255 : 0;
  return size[best];
}

void FillRowsThenColumns(CImageFrameT<unsigned char>& mask) {
  const int width = mask.Width(), height = mask.Height();
  unsigned char* data = mask.Data();
  if (width <= 0 || height <= 0 || data == nullptr) return;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = data + static_cast<size_t>(y) * width;
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x)
      if (row[x] != 0) {
        if (first < 0) first = x;
        last = x;
      }
    if (first >= 0) std::fill(row + first, row + last + 1, 255);
  }
  for (int x = 0; x < width; ++x) {
    int first = -1, last = -1;
    for (int y = 0; y < height; ++y)
      if (data[static_cast<size_t>(y) * width + x] != 0) {
        if (first < 0) first = y;
        last = y;
      }
    for (int y = first; first >= 0 && y <= last; ++y)
      data[static_cast<size_t>(y) * width + x] = 255;
  }
}
