// The 3 x 3 operations written straight to the mask with AVX2: each output
// run is painted as the merge finds it, which saves storing the runs of a row
// and reading them back.
#include <algorithm>
#include <cstddef>

#include "MaskRuns.h"
#include "Morphology.h"
#include "RowMerges.h"
#include "RowOps.h"
#include "RowPaintAvx2.h"

namespace keltor {
namespace {

// Rows y - 1, y and y + 1; a neighbour outside the image is `outside`.
merges::ThreeLists Neighbourhood(const RunImage& image, int y, const Run* outside) {
  return {y > 0 ? image.runs(y - 1) : outside, image.runs(y),
          y + 1 < image.height() ? image.runs(y + 1) : outside};
}

// Writes every row of mask from its neighbourhood: paint(lists, row) paints
// the rows that may spill into the rows after them; the last rows go through
// combine(lists, scratch) and the plain writer instead.
template <typename Paint, typename Combine>
void WriteEveryRow(const RunImage& image, Run* scratch, uint8_t* mask, const Run* outside,
                   Paint paint, Combine combine) {
  const int width = image.width();
  const uint8_t* const end = mask + static_cast<size_t>(width) * image.height();
  for (int y = 0; y < image.height(); ++y) {
    uint8_t* const row = mask + static_cast<size_t>(y) * width;
    const merges::ThreeLists lists = Neighbourhood(image, y, outside);
    // The clearing and painting write up to 32 bytes past the row.
    static_assert(kRowSpillBytes >= 32);
    if (end - (row + width) >= kRowSpillBytes) {
      avx2::ClearRow(row, width);
      paint(lists, row);
    } else {
      WriteRowMask({scratch, combine(lists, scratch)}, width, row);
    }
  }
}

}  // namespace

void Dilate8ToMaskAvx2(const RunImage& image, Run* scratch, uint8_t* mask) {
  const int width = image.width();
  WriteEveryRow(
      image, scratch, mask, kNoRuns,
      [width](merges::ThreeLists lists, uint8_t* row) {
        merges::ForEachWidenedUnionRun(lists, width, [&](int first, int last) {
          avx2::PaintRun(row, std::max(first, 0), std::min(last, width - 1));
        });
      },
      [width](merges::ThreeLists lists, Run* out) {
        return WidenedUnion(lists.a, lists.b, lists.c, width, out);
      });
}

void Erode8ToMaskAvx2(const RunImage& image, Run* scratch, uint8_t* mask) {
  WriteEveryRow(
      image, scratch, mask, kAllColumns,
      [](merges::ThreeLists lists, uint8_t* row) {
        merges::ForEachCommonPart(lists, [&](int first, int last) {
          // Narrowed. A part that vanishes is painted empty: its zeros cover
          // its ones, where nothing else has been painted yet.
          avx2::PaintRun(row, first + 1, std::max(last - 1, first));
        });
      },
      [](merges::ThreeLists lists, Run* out) {
        return NarrowedIntersection(lists.a, lists.b, lists.c, out);
      });
}

}  // namespace keltor
