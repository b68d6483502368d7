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

// Every run grows by one column on each side, clipped to 0 .. width - 1; runs
// that then overlap merge, runs that only touch stay apart. Writes the result
// to out (which may be in; never more runs than count) and returns its count.
int WidenRow(const Run* in, int count, int width, Run* out);

// Every run shrinks by one column on each side (the row ends are no
// exception); runs that vanish are removed. out may be in.
int NarrowRow(const Run* in, int count, Run* out);

// The lists that IntersectRows and UnionRows read (one to three) must each be
// followed by kEndRun, as RunImage rows are and Terminate() makes others.

// Writes to out every nonempty common part of one run of each list, in column
// order, and returns their number. With one list that is a copy of it. out
// must not overlap any input and must have a slot beyond the result (rows of
// maximal runs of one image never give more than the image's row capacity).
int IntersectRows(std::span<const RowView> rows, Run* out);
int IntersectRows(RowView a, RowView b, Run* out);

// Writes to out the union of the lists, in column order, and returns its
// number of runs: runs that overlap merge; touching runs merge only with
// Touching::kJoin. out must not overlap any input and must hold the result.
int UnionRows(std::span<const RowView> rows, Run* out, Touching touching);
int UnionRows(RowView a, RowView b, Run* out, Touching touching = Touching::kKeepApart);

// The lists that stand for a missing neighbour row: one that changes no
// intersection and one that changes no union.
inline constexpr Run kAllColumns[] = {{0, kEndRun.first}, kEndRun};
inline constexpr Run kNoRuns[] = {kEndRun};

// The 3 x 3 operations on a row and its two neighbours, a, b and c, each
// followed by kEndRun (a missing neighbour is kAllColumns for the
// intersection, kNoRuns for the union), in one pass per row.
//
// NarrowRow of the intersection of the three lists (what IntersectRows
// gives). out must not overlap the inputs and must have a slot beyond the
// result.
int NarrowedIntersection(const Run* a, const Run* b, const Run* c, Run* out);

// The maximal runs of the pixels that WidenRow of any of the lists covers
// (what UnionRows with Touching::kJoin gives of the widened lists), without
// widening each list; width as for WidenRow. out must not overlap the inputs
// and must hold the result.
int WidenedUnion(const Run* a, const Run* b, const Run* c, int width, Run* out);

// Writes to out the background intervals of the row within 0 .. width - 1
// (one run 0 .. width - 1 for an empty row, none for a full one) and returns
// their number. out must not overlap row and must hold row.count + 1 runs.
int ComplementRow(RowView row, int width, Run* out);

// Same number of runs and the same runs.
bool RowsEqual(RowView a, RowView b);

}  // namespace keltor
