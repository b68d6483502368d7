// Ordering points by their angle around a centre: ascending atan2(dy, dx)
// from 0 to 360 degrees with y downwards, which is clockwise on the screen,
// computed with integer quadrants and cross products only.
#pragma once

#include <cstdint>
#include <utility>

// 1 for (dx > 0, dy >= 0), 2 for (dx <= 0, dy > 0), 3 for (dx < 0, dy <= 0),
// 4 otherwise (the centre itself included).
inline int AngleQuadrant(int64_t dx, int64_t dy) {
  if (dx > 0 && dy >= 0) return 1;
  if (dx <= 0 && dy > 0) return 2;
  if (dx < 0 && dy <= 0) return 3;
  return 4;
}

// True when offset a comes strictly before offset b.
inline bool PrecedesByAngle(int64_t adx, int64_t ady, int64_t bdx, int64_t bdy) {
  const int qa = AngleQuadrant(adx, ady), qb = AngleQuadrant(bdx, bdy);
  if (qa != qb) return qa < qb;
  return bdy * adx - bdx * ady > 0;
}

// Stable insertion sort of items[0 .. count - 1] by angle around (cx, cy);
// position(item) gives the item's point (anything with x and y). Equal keys
// keep their order. Insertion sort because the lists are short and the
// order is not a strict weak ordering at the centre itself, which rules out
// the standard sorts.
template <typename T, typename Position>
void SortByAngle(T* items, int count, int64_t cx, int64_t cy, Position position) {
  for (int i = 1; i < count; ++i) {
    for (int j = i; j > 0; --j) {
      const auto a = position(items[j]);
      const auto b = position(items[j - 1]);
      if (!PrecedesByAngle(a.x - cx, a.y - cy, b.x - cx, b.y - cy)) break;
      std::swap(items[j], items[j - 1]);
    }
  }
}
