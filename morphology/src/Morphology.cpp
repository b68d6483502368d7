#include "Morphology.h"

#include <cstring>
#include <span>
#include <utility>

#include "MaskRuns.h"
#include "RowOps.h"

namespace keltor {
namespace {

// A scratch row and what it holds, followed by the end marker.
struct ScratchRow {
  Run* runs;
  int count = 0;

  RowView view() const { return {runs, count}; }
};

void CopyRow(RowView row, ScratchRow& out) {
  std::memcpy(out.runs, row.runs, sizeof(Run) * (row.count + 1));
  out.count = row.count;
}

void WidenedCopy(RowView row, int width, ScratchRow& out) {
  out.count = Terminate(out.runs, WidenRow(row.runs, row.count, width, out.runs)).count;
}

void NarrowedCopy(RowView row, ScratchRow& out) {
  out.count = Terminate(out.runs, NarrowRow(row.runs, row.count, out.runs)).count;
}

// Rows y - 1, y and y + 1, those that exist.
struct Neighbours {
  RowView rows[3];
  int count = 0;

  void add(RowView row) { rows[count++] = row; }
  std::span<const RowView> span() const { return {rows, static_cast<size_t>(count)}; }
};

// Dilate8 and Erode8: row y is combined from the transformed rows y - 1, y and
// y + 1, kept in the three scratch rows so that each input row is transformed
// once and read before its own output overwrites it.
template <typename Transform, typename Combine>
void CombineTransformedRows(RunImage& image, const ScratchRows& scratch, Transform transform,
                            Combine combine) {
  const int height = image.height();
  ScratchRow prev{scratch[0]}, cur{scratch[1]}, next{scratch[2]};
  transform(image.row(0), cur);
  for (int y = 0; y < height; ++y) {
    Neighbours rows;
    if (y > 0) rows.add(prev.view());
    rows.add(cur.view());
    if (y + 1 < height) {
      transform(image.row(y + 1), next);
      rows.add(next.view());
    }
    image.setCount(y, combine(rows.span(), image.runs(y)));
    std::swap(prev, cur);
    std::swap(cur, next);
  }
}

// Dilate4 and Erode4: row y is combined from the transformed row y and the
// unchanged rows y - 1 and y + 1; the originals of rows y - 1 and y are kept in
// scratch because their image rows are overwritten first.
template <typename Transform, typename Combine>
void CombineTransformedCentre(RunImage& image, const ScratchRows& scratch, Transform transform,
                              Combine combine) {
  const int height = image.height();
  ScratchRow prev{scratch[0]}, cur{scratch[1]}, centre{scratch[2]};
  CopyRow(image.row(0), cur);
  for (int y = 0; y < height; ++y) {
    Neighbours rows;
    if (y > 0) rows.add(prev.view());
    transform(cur.view(), centre);
    rows.add(centre.view());
    if (y + 1 < height) rows.add(image.row(y + 1));
    image.setCount(y, combine(rows.span(), image.runs(y)));
    std::swap(prev, cur);
    if (y + 1 < height) CopyRow(image.row(y + 1), cur);
  }
}

}  // namespace

void Dilate4(RunImage& image, const ScratchRows& scratch) {
  const int width = image.width();
  // The unwidened neighbour rows can add many runs that only touch (the row
  // above holding the even columns, the row below the odd ones) and overflow
  // the row capacity. Touching runs are therefore joined here: the covered
  // pixels are the same, every row stays a row of maximal runs within the
  // capacity, and reconstruction compares rows of one canonical form. The 3 x 3
  // operations keep touching runs apart, which Morph_Close relies on.
  CombineTransformedCentre(
      image, scratch, [width](RowView row, ScratchRow& out) { WidenedCopy(row, width, out); },
      [](std::span<const RowView> rows, Run* out) {
        return UnionRows(rows, out, Touching::kJoin);
      });
}

void Dilate8(RunImage& image, const ScratchRows& scratch) {
  const int width = image.width();
  CombineTransformedRows(
      image, scratch, [width](RowView row, ScratchRow& out) { WidenedCopy(row, width, out); },
      [](std::span<const RowView> rows, Run* out) {
        return UnionRows(rows, out, Touching::kKeepApart);
      });
}

// Widening distributes over the union of pixel sets: the three widened rows
// cover the pixels of the widened union of the rows, which takes one
// widening per row instead of three.
void Dilate8ToMaskByRows(const RunImage& image, const ScratchRows& scratch, uint8_t* mask,
                         WriteRowMaskFn writeRow) {
  const int width = image.width();
  const int last = image.height() - 1;
  const MaskRowWriter writer(mask, width, image.height(), writeRow);
  Run* const combined = scratch[0];
  for (int y = 0; y <= last; ++y) {
    const Run* above = y > 0 ? image.runs(y - 1) : kNoRuns;
    const Run* below = y < last ? image.runs(y + 1) : kNoRuns;
    // Maximal runs: within the row capacity.
    const int n = WidenedUnion(above, image.runs(y), below, width, combined);
    writer.write(y, {combined, n});
  }
}

// Narrowing a row of maximal runs erodes its pixels, which distributes over
// intersection, and the intersection of rows of maximal runs has maximal runs
// again.
void Erode8ToMaskByRows(const RunImage& image, const ScratchRows& scratch, uint8_t* mask,
                        WriteRowMaskFn writeRow) {
  const int last = image.height() - 1;
  const MaskRowWriter writer(mask, image.width(), image.height(), writeRow);
  Run* const combined = scratch[0];
  for (int y = 0; y <= last; ++y) {
    const Run* above = y > 0 ? image.runs(y - 1) : kAllColumns;
    const Run* below = y < last ? image.runs(y + 1) : kAllColumns;
    const int n = NarrowedIntersection(above, image.runs(y), below, combined);
    writer.write(y, {combined, n});
  }
}

void Dilate8ToMask(const RunImage& image, const ScratchRows& scratch, uint8_t* mask) {
  const MaskKernels& kernels = ActiveMaskKernels();
#ifdef KELTOR_HAVE_AVX2
  if (kernels.set == KernelSet::kAvx2) {
    Dilate8ToMaskAvx2(image, scratch[0], mask);
    return;
  }
#endif
  Dilate8ToMaskByRows(image, scratch, mask, kernels.writeRow);
}

void Erode8ToMask(const RunImage& image, const ScratchRows& scratch, uint8_t* mask) {
  const MaskKernels& kernels = ActiveMaskKernels();
#ifdef KELTOR_HAVE_AVX2
  if (kernels.set == KernelSet::kAvx2) {
    Erode8ToMaskAvx2(image, scratch[0], mask);
    return;
  }
#endif
  Erode8ToMaskByRows(image, scratch, mask, kernels.writeRow);
}

void Erode4(RunImage& image, const ScratchRows& scratch) {
  CombineTransformedCentre(
      image, scratch, [](RowView row, ScratchRow& out) { NarrowedCopy(row, out); },
      [](std::span<const RowView> rows, Run* out) { return IntersectRows(rows, out); });
}

void Erode8(RunImage& image, const ScratchRows& scratch) {
  CombineTransformedRows(
      image, scratch, [](RowView row, ScratchRow& out) { NarrowedCopy(row, out); },
      [](std::span<const RowView> rows, Run* out) { return IntersectRows(rows, out); });
}

void Reconstruct(RunImage& marker, const RunImage& mask, const ScratchRows& scratch) {
  RunImage previous(marker.width(), marker.height());
  previous.copyFrom(marker);
  for (;;) {
    Dilate4(marker, scratch);
    bool unchanged = true;
    for (int y = 0; y < marker.height(); ++y) {
      const int n = IntersectRows(marker.row(y), mask.row(y), scratch[0]);
      marker.assignRow(y, {scratch[0], n});
      unchanged = unchanged && RowsEqual(marker.row(y), previous.row(y));
    }
    if (unchanged) return;
    previous.copyFrom(marker);
  }
}

namespace {

void ComplementRows(RunImage& image, const ScratchRows& scratch) {
  for (int y = 0; y < image.height(); ++y)
    image.assignRow(y, {scratch[0], ComplementRow(image.row(y), image.width(), scratch[0])});
}

// The background runs that touch the image border: all of the first and the
// last row, and in the other rows the run starting at column 0 and the run
// ending at the last column.
void SeedBorderBackground(const RunImage& background, RunImage& seeds) {
  const int last = background.height() - 1;
  const int lastColumn = background.width() - 1;
  seeds.assignRow(0, background.row(0));
  seeds.assignRow(last, background.row(last));
  for (int y = 1; y < last; ++y) {
    const RowView row = background.row(y);
    Run* out = seeds.runs(y);
    int n = 0;
    if (row.count > 0 && row.runs[0].first == 0) out[n++] = row.runs[0];
    if (row.count > 0 && row.runs[row.count - 1].last == lastColumn && !(n == 1 && row.count == 1))
      out[n++] = row.runs[row.count - 1];
    seeds.setCount(y, n);
  }
}

}  // namespace

void FillHoles(RunImage& image, const ScratchRows& scratch) {
  ComplementRows(image, scratch);
  RunImage outside(image.width(), image.height());
  SeedBorderBackground(image, outside);
  Reconstruct(outside, image, scratch);
  for (int y = 0; y < image.height(); ++y)
    image.setCount(y, ComplementRow(outside.row(y), image.width(), image.runs(y)));
}

}  // namespace keltor
