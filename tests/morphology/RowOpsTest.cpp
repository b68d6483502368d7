/*
 * Checks the row operations on sorted lists of runs, each run holding its first and last column,
 * both inclusive. Hand-written tables fix the small cases, and random lists compare the combined
 * forms with chains of simpler calls. The operations return a run count and write into room the
 * caller provides, so the helpers here allocate the vector first and cut it to the returned count.
 * Much turns on touching runs such as 0..1 and 2..4: some operations keep them as two runs and
 * others join them, and equality of lists tells the two apart. For the widest row, per-column bit
 * vectors serve as the reference.
 */
#include <gtest/gtest.h>

#include <random>

#include "RowOps.h"
#include "RunTestSupport.h"

namespace keltor::test {
namespace {

// One input row and its expected result. The width is the number of columns, so the last valid
// column is width - 1; the narrowing test never passes it on.
struct RowCase {
  const char* name;
  Runs in;
  int width;
  Runs want;
};

// Each run grows by one column on both sides, clipped to the row. In the first case 0..1, 1..3 and
// 3..5 share columns 1 and 3 and merge into 0..5. In the second, 0..1 and 2..4 share no column, so
// they stay two runs.
TEST(RowOps_WidenRow, growsRunsAndMergesOnlyOverlaps) {
  const RowCase cases[] = {
      {"gaps of one merge", {{0, 0}, {2, 2}, {4, 4}}, 10, {{0, 5}}},
      {"gap of two leaves touching runs", {{0, 0}, {3, 3}}, 10, {{0, 1}, {2, 4}}},
      {"clipped at the last column", {{9, 9}}, 10, {{8, 9}}},
      {"full row stays full", {{0, 9}}, 10, {{0, 9}}},
      {"width one", {{0, 0}}, 1, {{0, 0}}},
      {"empty row", {}, 10, {}},
      {"touching inputs merge, then touch", {{1, 2}, {3, 4}, {7, 7}}, 10, {{0, 5}, {6, 8}}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Runs row = c.in;
    // Input and output are the same buffer, so the operation must not overwrite a run it has yet
    // to read. The result never has more runs than the input, and resize then drops the leftover
    // tail.
    row.resize(WidenRow(row.data(), static_cast<int>(row.size()), c.width, row.data()));
    EXPECT_EQ(row, c.want);
  }
}

TEST(RowOps_NarrowRow, shrinksRunsAtBothEndsAndDropsVanished) {
  const RowCase cases[] = {
      {"touching runs shrink separately", {{0, 1}, {2, 4}}, 10, {{3, 3}}},
      {"row ends are no exception", {{0, 9}}, 10, {{1, 8}}},
      {"single pixel vanishes", {{0, 0}}, 10, {}},
      {"two pixels vanish", {{5, 6}}, 10, {}},
      {"three pixels leave the centre", {{5, 7}}, 10, {{6, 6}}},
      {"empty row", {}, 10, {}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Runs row = c.in;
    row.resize(NarrowRow(row.data(), static_cast<int>(row.size()), row.data()));
    EXPECT_EQ(row, c.want);
  }
}

// Widening gives 0..1 and 2..4, which touch without merging. Narrowing then trims each by itself:
// the first becomes the empty 1..0 and the second 3..3, so column 0 is lost. Had the widening
// joined them into 0..4, the result would be 1..3.
TEST(RowOps_WidenThenNarrow, splitsTouchingRunsOfClose) {
  Runs row = {{0, 0}, {3, 3}};
  row.resize(WidenRow(row.data(), 2, 10, row.data()));
  row.resize(NarrowRow(row.data(), static_cast<int>(row.size()), row.data()));
  EXPECT_EQ(row, (Runs{{3, 3}}));
}

// Two operands and the expected result. The tests also swap a and b, because neither operation may
// depend on their order.
struct PairCase {
  const char* name;
  Runs a;
  Runs b;
  Runs want;
};

// The terminated copies are temporaries that live until the whole call has finished, so the views
// stay valid while the rows are merged. Two lists of n and m runs overlap in fewer than n + m
// places, so the room is enough even before the extra element.
Runs Intersect(const Runs& a, const Runs& b) {
  Runs out(a.size() + b.size() + 1);
  out.resize(IntersectRows(TerminatedRuns(a).view(), TerminatedRuns(b).view(), out.data()));
  return out;
}

Runs Union(const Runs& a, const Runs& b, Touching touching) {
  Runs out(a.size() + b.size() + 1);
  out.resize(UnionRows(TerminatedRuns(a).view(), TerminatedRuns(b).view(), out.data(), touching));
  return out;
}

TEST(RowOps_IntersectRows, keepsEveryOverlapInColumnOrder) {
  const PairCase cases[] = {
      {"one run across two", {{0, 4}, {6, 9}}, {{3, 7}}, {{3, 4}, {6, 7}}},
      {"disjoint", {{0, 2}}, {{4, 6}}, {}},
      {"empty operand", {{0, 9}}, {}, {}},
      {"single shared column", {{0, 3}}, {{3, 5}}, {{3, 3}}},
      {"touching runs stay apart", {{0, 1}, {2, 4}}, {{0, 9}}, {{0, 1}, {2, 4}}},
      {"many small in one big",
       {{1, 8}},
       {{0, 1}, {3, 3}, {5, 6}, {8, 9}},
       {{1, 1}, {3, 3}, {5, 6}, {8, 8}}},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Intersect(c.a, c.b), c.want);
    EXPECT_EQ(Intersect(c.b, c.a), c.want);
  }
}

// In the chain case, 2..5 shares column 2 with 0..2 and column 5 with 5..6, so a merged run has to
// keep growing while later runs of either list still overlap it.
TEST(RowOps_UnionRows, mergesOverlapsAndKeepsTouchingRunsApart) {
  const PairCase cases[] = {
      {"touching stay apart", {{0, 1}}, {{2, 4}}, {{0, 1}, {2, 4}}},
      {"overlap merges", {{0, 2}}, {{2, 4}}, {{0, 4}}},
      {"bridge merges a chain", {{0, 2}, {5, 6}}, {{2, 5}}, {{0, 6}}},
      {"interleaved touching", {{0, 0}, {4, 4}}, {{1, 3}}, {{0, 0}, {1, 3}, {4, 4}}},
      {"contained", {{0, 9}}, {{3, 4}}, {{0, 9}}},
      {"empty operand", {}, {{3, 4}}, {{3, 4}}},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Union(c.a, c.b, Touching::kKeepApart), c.want);
    EXPECT_EQ(Union(c.b, c.a, Touching::kKeepApart), c.want);
  }
}

// Joining also applies to neighbours from the same list: 0..1 and 2..3 become 0..3 even when the
// other operand is empty. One free column, as between 0..1 and 3..4, is enough to keep runs apart.
TEST(RowOps_UnionRows, joinsTouchingRunsWhenAsked) {
  const PairCase cases[] = {
      {"touching join", {{0, 1}}, {{2, 4}}, {{0, 4}}},
      {"even and odd columns become one run", {{0, 0}, {2, 2}, {4, 4}}, {{1, 1}, {3, 3}}, {{0, 4}}},
      {"touching inside one list join", {{0, 1}, {2, 3}}, {}, {{0, 3}}},
      {"a gap stays", {{0, 1}}, {{3, 4}}, {{0, 1}, {3, 4}}},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Union(c.a, c.b, Touching::kJoin), c.want);
    EXPECT_EQ(Union(c.b, c.a, Touching::kJoin), c.want);
  }
}

// Random sorted, non-overlapping lists that may touch.
Runs RandomRuns(std::mt19937& rng, int width) {
  Runs runs;
  std::uniform_int_distribution<int> gap(0, 3), len(1, 4);
  int x = gap(rng);
  while (x < width) {
    // The loop condition gives x < width, so the clipped end is never before the start: at width
    // 40, a run of length 4 from column 38 becomes 38..39.
    const int last = std::min(width - 1, x + len(rng) - 1);
    runs.push_back({static_cast<int16_t>(x), static_cast<int16_t>(last)});
    // A gap of 0 starts the next run right after this one, which yields touching runs but never
    // overlapping ones.
    x = last + 1 + gap(rng);
  }
  return runs;
}

TEST(RowOps_ThreeLists, giveThePairwiseResultTwice) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 500; ++trial) {
    SCOPED_TRACE(trial);
    const Runs a = RandomRuns(rng, 40), b = RandomRuns(rng, 40), c = RandomRuns(rng, 40);
    // These copies need names because the array of views below points into them for the rest of
    // the trial.
    const TerminatedRuns ta(a), tb(b), tc(c);
    const RowView three[] = {ta.view(), tb.view(), tc.view()};
    // Neither a union nor an intersection of the three lists can have more runs than the lists
    // hold together.
    const size_t room = a.size() + b.size() + c.size() + 1;
    for (Touching t : {Touching::kKeepApart, Touching::kJoin}) {
      Runs got(room);
      got.resize(UnionRows(three, got.data(), t));
      EXPECT_EQ(got, Union(Union(a, b, t), c, t));
    }
    Runs got(room);
    got.resize(IntersectRows(three, got.data()));
    EXPECT_EQ(got, Intersect(Intersect(a, b), c));
  }
}

// Works on a copy, so the caller's list can be used again for the other comparison of the same
// trial.
Runs Widened(const Runs& runs, int width) {
  Runs out = runs;
  out.resize(WidenRow(out.data(), static_cast<int>(out.size()), width, out.data()));
  return out;
}

Runs Narrowed(const Runs& runs) {
  Runs out = runs;
  out.resize(NarrowRow(out.data(), static_cast<int>(out.size()), out.data()));
  return out;
}

// The one-pass 3 x 3 row operations against the operations they stand for,
// with missing neighbours as the 3 x 3 operations pass them.
struct NeighbourLists {
  Runs above, row, below;
  // When a flag is false, the matching list is ignored even if it holds runs. The intersection
  // then gets all columns in its place and the union gets no runs, so a missing row changes
  // neither result.
  bool hasAbove = true, hasBelow = true;
};

// The lists go in as bare pointers without counts, so the end marker is the only thing that tells
// where each one stops. A missing neighbour is replaced by a list of its own, for which the room
// includes a spare element.
Runs NarrowedIntersectionOf(const NeighbourLists& n) {
  const TerminatedRuns a(n.above), b(n.row), c(n.below);
  Runs out(n.above.size() + n.row.size() + n.below.size() + 2);
  out.resize(NarrowedIntersection(n.hasAbove ? a.view().runs : kAllColumns, b.view().runs,
                                  n.hasBelow ? c.view().runs : kAllColumns, out.data()));
  return out;
}

Runs WidenedUnionOf(const NeighbourLists& n, int width) {
  const TerminatedRuns a(n.above), b(n.row), c(n.below);
  Runs out(n.above.size() + n.row.size() + n.below.size() + 1);
  out.resize(WidenedUnion(n.hasAbove ? a.view().runs : kNoRuns, b.view().runs,
                          n.hasBelow ? c.view().runs : kNoRuns, width, out.data()));
  return out;
}

// Intersects first and narrows last. Touching pieces stay separate in between: a row 0..4 under
// 0..1 and 2..4 gives those two pieces, and narrowing leaves only 3..3.
Runs NarrowedIntersectionByParts(const NeighbourLists& n) {
  Runs x = n.row;
  if (n.hasAbove) x = Intersect(x, n.above);
  if (n.hasBelow) x = Intersect(x, n.below);
  return Narrowed(x);
}

// Widens each row before the union. Joining makes the final runs maximal, whereas widening alone
// may leave touching ones.
Runs WidenedUnionByParts(const NeighbourLists& n, int width) {
  Runs x = Widened(n.row, width);
  if (n.hasAbove) x = Union(x, Widened(n.above, width), Touching::kJoin);
  if (n.hasBelow) x = Union(x, Widened(n.below, width), Touching::kJoin);
  // A single list is not joined by the unions above.
  return Union(x, {}, Touching::kJoin);
}

TEST(RowOps_OnePassNeighbourhood, givesWhatTheSeparateOperationsGive) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 2000; ++trial) {
    SCOPED_TRACE(trial);
    const int width = 40;
    NeighbourLists n{RandomRuns(rng, width), RandomRuns(rng, width), RandomRuns(rng, width)};
    // The two periods are coprime, so the trials cover one missing neighbour on either side as
    // well as both missing at once, first in trial 16 and then every 35 trials.
    n.hasAbove = trial % 5 != 1;
    n.hasBelow = trial % 7 != 2;
    EXPECT_EQ(NarrowedIntersectionOf(n), NarrowedIntersectionByParts(n));
    EXPECT_EQ(WidenedUnionOf(n, width), WidenedUnionByParts(n, width));
  }
}

// Per-pixel reference for rows of maximal runs.
std::vector<bool> Pixels(const Runs& runs, int width) {
  std::vector<bool> on(width, false);
  for (Run r : runs)
    for (int x = r.first; x <= r.last; ++x) on[x] = true;
  return on;
}

// Extends the last run while columns follow each other, so columns 1, 2 and 4 give 1..2 and 4..4.
// The result never contains touching runs.
Runs MaximalRuns(const std::vector<bool>& on) {
  Runs runs;
  for (int x = 0; x < static_cast<int>(on.size()); ++x) {
    if (!on[x]) continue;
    if (!runs.empty() && runs.back().last == x - 1)
      runs.back().last = static_cast<int16_t>(x);
    else
      runs.push_back({static_cast<int16_t>(x), static_cast<int16_t>(x)});
  }
  return runs;
}

// Runs at the last columns of the widest row: the unions must not take the
// end marker in (it follows column 32766 directly).
TEST(RowOps_WidestRow, mergesUpToTheLastColumnWithoutTakingTheMarker) {
  const int width = 32767;
  const struct {
    const char* name;
    NeighbourLists lists;
  } cases[] = {
      {"overlapping at the end", {{{32760, 32766}}, {{32764, 32764}}, {{32766, 32766}}}},
      {"two apart at the end", {{{32766, 32766}}, {}, {{32763, 32763}}}},
      {"both ends", {{{0, 0}, {32765, 32766}}, {{2, 2}, {32762, 32762}}, {{32766, 32766}}}},
      {"one list, last column", {{}, {{32766, 32766}}, {}, false, false}},
      {"full rows", {{{0, 32766}}, {{0, 32766}}, {{0, 32766}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NeighbourLists& n = c.lists;
    // The start values are neutral: nothing is set for the union and everything for the
    // intersection. Rows marked as missing are left out of the loop below and so have no effect.
    std::vector<bool> any(width, false), dilated(width, false), all(width, true);
    std::vector<const Runs*> present = {&n.row};
    if (n.hasAbove) present.push_back(&n.above);
    if (n.hasBelow) present.push_back(&n.below);
    for (const Runs* runs : present) {
      const std::vector<bool> on = Pixels(*runs, width);
      for (int x = 0; x < width; ++x) {
        any[x] = any[x] || on[x];
        all[x] = all[x] && on[x];
      }
    }
    std::vector<bool> eroded(width, false);
    for (int x = 0; x < width; ++x) {
      // Dilation skips columns outside the row, while erosion treats them as background, so
      // columns 0 and 32766 never survive the erosion.
      dilated[x] = any[x] || (x > 0 && any[x - 1]) || (x + 1 < width && any[x + 1]);
      eroded[x] = x > 0 && x + 1 < width && all[x - 1] && all[x] && all[x + 1];
    }
    EXPECT_EQ(WidenedUnionOf(n, width), MaximalRuns(dilated));
    EXPECT_EQ(NarrowedIntersectionOf(n), MaximalRuns(eroded));
    // No touching runs here, so both ways of treating them give the pixels.
    for (Touching t : {Touching::kKeepApart, Touching::kJoin}) {
      const TerminatedRuns a(n.above), b(n.row), cc(n.below);
      const RowView three[] = {a.view(), b.view(), cc.view()};
      Runs got(n.above.size() + n.row.size() + n.below.size() + 1);
      got.resize(UnionRows(three, got.data(), t));
      EXPECT_EQ(got, MaximalRuns(any)) << "touching " << static_cast<int>(t);
    }
  }
}

// The list is passed without an end marker, so its count has to bound it. A run list of n runs
// leaves at most n + 1 background intervals, which sets the room. Between the touching 0..1 and
// 2..4 the interval would be the empty 2..1, so none is written.
TEST(RowOps_ComplementRow, givesTheBackgroundIntervals) {
  const RowCase cases[] = {
      {"empty becomes full", {}, 10, {{0, 9}}},
      {"full becomes empty", {{0, 9}}, 10, {}},
      {"inner run", {{3, 4}}, 10, {{0, 2}, {5, 9}}},
      {"touching runs leave no gap", {{0, 1}, {2, 4}}, 10, {{5, 9}}},
      {"runs at both ends", {{0, 0}, {9, 9}}, 10, {{1, 8}}},
      {"width one", {}, 1, {{0, 0}}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Runs out(c.in.size() + 1);
    out.resize(ComplementRow(View(c.in), c.width, out.data()));
    EXPECT_EQ(out, c.want);
  }
}

// Equality is about the lists, not the pixels: 0..1 with 2..4 covers the same columns as 0..4 and
// still counts as different.
TEST(RowOps_RowsEqual, comparesRunByRun) {
  const struct {
    const char* name;
    Runs a;
    Runs b;
    bool equal;
  } cases[] = {
      {"same runs", {{0, 1}, {4, 5}}, {{0, 1}, {4, 5}}, true},
      {"both empty", {}, {}, true},
      {"different count", {{0, 1}}, {{0, 1}, {4, 5}}, false},
      {"different run", {{0, 1}, {4, 5}}, {{0, 1}, {4, 6}}, false},
      {"same pixels split differently", {{0, 1}, {2, 4}}, {{0, 4}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RowsEqual(View(c.a), View(c.b)), c.equal);
  }
}

}  // namespace
}  // namespace keltor::test
