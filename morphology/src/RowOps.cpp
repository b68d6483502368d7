#include "RowOps.h"

#include <algorithm>
#include <cassert>

namespace keltor {
namespace {

// The unions and intersections take at most three lists (a row and its two
// neighbours).
constexpr int kMaxLists = 3;

}  // namespace

int WidenRow(Run* runs, int count, int width) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const int first = std::max(0, runs[i].first - 1);
    const int last = std::min(width - 1, runs[i].last + 1);
    if (n > 0 && first <= runs[n - 1].last) {
      runs[n - 1].last = static_cast<int16_t>(std::max<int>(runs[n - 1].last, last));
    } else {
      runs[n++] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
    }
  }
  return n;
}

int NarrowRow(Run* runs, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const int first = runs[i].first + 1;
    const int last = runs[i].last - 1;
    if (last >= first) runs[n++] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
  }
  return n;
}

int IntersectRows(std::span<const RowView> rows, Run* out) {
  const int k = static_cast<int>(rows.size());
  assert(k >= 1 && k <= kMaxLists);
  int next[kMaxLists] = {};
  int n = 0;
  for (;;) {
    int first = -1, last = 0x7fff, shortest = 0;
    for (int j = 0; j < k; ++j) {
      if (next[j] == rows[j].count) return n;
      const Run r = rows[j].runs[next[j]];
      first = std::max<int>(first, r.first);
      if (r.last < last) {
        last = r.last;
        shortest = j;
      }
    }
    if (first <= last) out[n++] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
    // The run that ends first can share no column with anything further on.
    ++next[shortest];
  }
}

int IntersectRows(RowView a, RowView b, Run* out) {
  const RowView rows[] = {a, b};
  return IntersectRows(rows, out);
}

int UnionRows(std::span<const RowView> rows, Run* out, Touching touching) {
  const int k = static_cast<int>(rows.size());
  assert(k >= 1 && k <= kMaxLists);
  // A run joins the one being built when it starts at or before this column
  // past that run's last.
  const int reach = touching == Touching::kJoin ? 1 : 0;
  int next[kMaxLists] = {};
  int n = 0;
  for (;;) {
    int pick = -1;
    for (int j = 0; j < k; ++j) {
      if (next[j] < rows[j].count &&
          (pick < 0 || rows[j].runs[next[j]].first < rows[pick].runs[next[pick]].first))
        pick = j;
    }
    if (pick < 0) return n;
    const Run r = rows[pick].runs[next[pick]++];
    if (n > 0 && r.first <= out[n - 1].last + reach) {
      out[n - 1].last = std::max(out[n - 1].last, r.last);
    } else {
      out[n++] = r;
    }
  }
}

int UnionRows(RowView a, RowView b, Run* out, Touching touching) {
  const RowView rows[] = {a, b};
  return UnionRows(rows, out, touching);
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
