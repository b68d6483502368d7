// Calibration pairs with a known map, shared by the calibration tests.
#pragma once

#include <utility>
#include <vector>

#include "platform/types.h"

namespace lumeno::test {

// first: screen points, second: camera points.
using Pairs = std::pair<std::vector<POINT>, std::vector<POINT>>;

// A 3 x 3 grid on a 1000 x 800 camera under the affine map screen = (2x + 10, y + 20).
inline Pairs AffineGridPairs() {
  Pairs pairs;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const POINT c{100 + 400 * i, 100 + 300 * j};
      pairs.second.push_back(c);
      pairs.first.push_back({2 * c.x + 10, c.y + 20});
    }
  return pairs;
}

}  // namespace lumeno::test
