#include "RowOps.h"

#include <algorithm>
#include <cassert>

#include "RowMerges.h"

namespace keltor {
namespace {

// The unions and intersections take at most three lists (a row and its two
// neighbours); fewer are padded with a list that changes nothing.
constexpr int kMaxLists = 3;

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

namespace {

using merges::kBeyond;
using merges::ThreeLists;

// The lists as three terminated lists, missing ones replaced by `padding`.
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
    merges::ForEachUnionRun<true>(lists, reach, emit);
  else
    merges::ForEachUnionRun<false>(lists, reach, emit);
}

}  // namespace

int IntersectRows(std::span<const RowView> rows, Run* out) {
  int n = 0;
  merges::ForEachCommonPart(PadToThree(rows, kAllColumns), [&](int first, int last) {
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
  merges::ForEachCommonPart({a, b, c}, [&](int first, int last) {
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
  merges::ForEachWidenedUnionRun({a, b, c}, width, [&](int first, int last) {
    out[n++] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
  });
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
