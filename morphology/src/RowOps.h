// Operations on the run list of one row (sorted, non-overlapping runs that
// may touch). All cost time in proportion to the number of runs.
#pragma once

#include <span>

#include "RunImage.h"

namespace keltor {

// What a union does with runs that touch without overlapping.
enum class Touching {
  kKeepApart,  // stay separate runs
  kJoin,       // become one run; the covered columns are the same
};

// In place: every run grows by one column on each side, clipped to
// 0 .. width - 1; runs that then overlap merge, runs that only touch stay
// apart. Returns the new count (never more than count).
int WidenRow(Run* runs, int count, int width);

// In place: every run shrinks by one column on each side (the row ends are no
// exception); runs that vanish are removed. Returns the new count.
int NarrowRow(Run* runs, int count);

// Writes to out every nonempty common part of one run of each list, in column
// order, and returns their number. With one list that is a copy of it. out
// must not overlap any input and must hold the result (rows of maximal runs of
// one image never give more than the image's row capacity).
int IntersectRows(std::span<const RowView> rows, Run* out);
int IntersectRows(RowView a, RowView b, Run* out);

// Writes to out the union of the lists, in column order, and returns its
// number of runs: runs that overlap merge; touching runs merge only with
// Touching::kJoin. out must not overlap any input and must hold the result.
int UnionRows(std::span<const RowView> rows, Run* out, Touching touching);
int UnionRows(RowView a, RowView b, Run* out, Touching touching = Touching::kKeepApart);

// Writes to out the background intervals of the row within 0 .. width - 1
// (one run 0 .. width - 1 for an empty row, none for a full one) and returns
// their number. out must not overlap row and must hold row.count + 1 runs.
int ComplementRow(RowView row, int width, Run* out);

// Same number of runs and the same runs.
bool RowsEqual(RowView a, RowView b);

}  // namespace keltor
