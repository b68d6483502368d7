#include "RowOps.h"

#include <algorithm>
#include <cassert>

namespace keltor {
namespace {

// The unions and intersections take at most three lists (a row and its two
// neighbours); fewer are padded with a list that changes nothing.
constexpr int kMaxLists = 3;

constexpr int kBeyond = kEndRun.first;
constexpr int kLastColumn = kBeyond - 1;

[[maybe_unused]] bool IsTerminated(RowView row) { return row.runs[row.count] == kEndRun; }

}  // namespace

int WidenRow(const Run* in, int count, int width, Run* out) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const int first = std::max(0, in[i].first - 1);
    const int last = std::min(width - 1, in[i].last + 1);
    if (n > 0 && first <= out[n - 1].last) {
      out[n - 1].last = static_cast<int16_t>(std::max<int>(out[n - 1].last, last));
    } else {
      out[n++] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
    }
  }
  return n;
}

int NarrowRow(const Run* in, int count, Run* out) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const int first = in[i].first + 1;
    const int last = in[i].last - 1;
    // Written always, kept only when nonempty: no branch to mispredict.
    out[n] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
    n += last >= first;
  }
  return n;
}

// The merges branch on the runs instead of selecting by arithmetic: the
// rows of a blob overlap the same way from one output run to the next, so the
// branch predictor mostly runs ahead of the loads, where a branch-free merge
// waits for each load of the list heads in turn.

namespace {

// The lists as three terminated lists, missing ones replaced by `padding`.
struct ThreeLists {
  const Run* a;
  const Run* b;
  const Run* c;
};

ThreeLists PadToThree(std::span<const RowView> rows, const Run* padding) {
  assert(!rows.empty() && rows.size() <= kMaxLists);
  const Run* at[kMaxLists];
  for (int j = 0; j < kMaxLists; ++j) {
    const bool present = j < static_cast<int>(rows.size());
    assert(!present || IsTerminated(rows[j]));
    at[j] = present ? rows[j].runs : padding;
  }
  return {at[0], at[1], at[2]};
}

// Calls emit(first, last) for every common part of one run of each list, in
// column order.
template <typename Emit>
inline void ForEachCommonPart(ThreeLists lists, Emit emit) {
  const Run* a = lists.a;
  const Run* b = lists.b;
  const Run* c = lists.c;
  for (;;) {
    // Any common part starts at or after the latest first column.
    const int first = std::max({a->first, b->first, c->first});
    // Some list is at its end marker.
    if (first == kBeyond) return;
    // A run that ends before it shares no column with anything further on.
    if (a->last < first) {
      ++a;
      continue;
    }
    if (b->last < first) {
      ++b;
      continue;
    }
    if (c->last < first) {
      ++c;
      continue;
    }
    const int last = std::min({a->last, b->last, c->last});
    emit(first, last);
    if (a->last == last) ++a;
    if (b->last == last) ++b;
    if (c->last == last) ++c;
  }
}

// Takes the run at the front of a list into the run ending at `last` when it
// starts at or before last + reach; true when it was taken. The end marker
// (at column kBeyond) must lie beyond last + reach.
inline bool Absorb(const Run*& at, int& last, int reach) {
  if (at->first > last + reach) return false;
  last = std::max<int>(last, at->last);
  ++at;
  return true;
}

// The reach from `last`, capped so that it stops short of the end marker
// when rows end within reach of it (a run joined up to column 32766 would
// otherwise take the marker in). Only the widest rows need the cap.
template <bool kCapped>
inline int ReachBefore(int last, int reach) {
  return kCapped ? std::min(reach, kLastColumn - last) : reach;
}

// Calls emit(first, last) for every run of the union, where runs of any list
// no more than reach - 1 columns apart join. One output run at a time: it
// opens at the first column of any list and takes in every run of any list
// that reaches it, until none does. Neighbour rows mostly give one run of each
// list per output run, so one pass over the lists comes first, and the first
// column of the lists after it, which mostly opens the next output run, tells
// whether anything more joins.
template <bool kCapped, typename Emit>
inline void ForEachUnionRun(ThreeLists lists, int reach, Emit emit) {
  const Run* a = lists.a;
  const Run* b = lists.b;
  const Run* c = lists.c;
  int first = std::min({a->first, b->first, c->first});
  while (first != kBeyond) {
    int last = first - reach;
    Absorb(a, last, ReachBefore<kCapped>(last, reach));
    Absorb(b, last, ReachBefore<kCapped>(last, reach));
    Absorb(c, last, ReachBefore<kCapped>(last, reach));
    for (;;) {
      const int next = std::min({a->first, b->first, c->first});
      if (next > last + ReachBefore<kCapped>(last, reach)) {
        emit(first, last);
        first = next;
        break;
      }
      // One of the lists reaches; take it in and look again.
      if (!Absorb(a, last, ReachBefore<kCapped>(last, reach)) &&
          !Absorb(b, last, ReachBefore<kCapped>(last, reach)))
        Absorb(c, last, ReachBefore<kCapped>(last, reach));
    }
  }
}

// True when a run of the lists ends within reach of the end marker.
bool EndsNearTheMarker(std::span<const RowView> rows, int reach) {
  for (const RowView& row : rows)
    if (row.count > 0 && row.runs[row.count - 1].last + reach >= kBeyond) return true;
  return false;
}

template <typename Emit>
inline void ForEachUnionRun(std::span<const RowView> rows, int reach, bool capped, Emit emit) {
  const ThreeLists lists = PadToThree(rows, kNoRuns);
  if (capped)
    ForEachUnionRun<true>(lists, reach, emit);
  else
    ForEachUnionRun<false>(lists, reach, emit);
}

}  // namespace

int IntersectRows(std::span<const RowView> rows, Run* out) {
  int n = 0;
  ForEachCommonPart(PadToThree(rows, kAllColumns), [&](int first, int last) {
    out[n++] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
  });
  return n;
}

int IntersectRows(RowView a, RowView b, Run* out) {
  const RowView rows[] = {a, b};
  return IntersectRows(rows, out);
}

int NarrowedIntersection(const Run* a, const Run* b, const Run* c, Run* out) {
  int n = 0;
  ForEachCommonPart({a, b, c}, [&](int first, int last) {
    // Written always, kept only when something is left.
    out[n] = {static_cast<int16_t>(first + 1), static_cast<int16_t>(last - 1)};
    n += last - first >= 2;
  });
  return n;
}

int UnionRows(std::span<const RowView> rows, Run* out, Touching touching) {
  int n = 0;
  const int reach = touching == Touching::kJoin ? 1 : 0;
  ForEachUnionRun(rows, reach, EndsNearTheMarker(rows, reach), [&](int first, int last) {
    out[n++] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
  });
  return n;
}

int UnionRows(RowView a, RowView b, Run* out, Touching touching) {
  const RowView rows[] = {a, b};
  return UnionRows(rows, out, touching);
}

int WidenedUnion(const Run* a, const Run* b, const Run* c, int width, Run* out) {
  int n = 0;
  // Runs up to two columns apart become one once widened; further apart they
  // keep a gap.
  constexpr int kReach = 3;
  const auto emit = [&](int first, int last) {
    out[n++] = {static_cast<int16_t>(first - 1), static_cast<int16_t>(last + 1)};
  };
  if (width - 1 + kReach >= kBeyond)
    ForEachUnionRun<true>({a, b, c}, kReach, emit);
  else
    ForEachUnionRun<false>({a, b, c}, kReach, emit);
  // Only the outer runs can reach past the row ends.
  if (n > 0) {
    out[0].first = std::max<int16_t>(out[0].first, 0);
    out[n - 1].last = std::min<int16_t>(out[n - 1].last, static_cast<int16_t>(width - 1));
  }
  return n;
}

int ComplementRow(RowView row, int width, Run* out) {
  int n = 0;
  int from = 0;  // first column not yet covered
  for (int i = 0; i < row.count; ++i) {
    // Touching runs leave no gap between them.
    if (row.runs[i].first > from)
      out[n++] = {static_cast<int16_t>(from), static_cast<int16_t>(row.runs[i].first - 1)};
    from = row.runs[i].last + 1;
  }
  if (from < width) out[n++] = {static_cast<int16_t>(from), static_cast<int16_t>(width - 1)};
  return n;
}

bool RowsEqual(RowView a, RowView b) {
  return a.count == b.count && std::equal(a.runs, a.runs + a.count, b.runs);
}

}  // namespace keltor
