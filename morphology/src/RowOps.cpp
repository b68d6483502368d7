#include "RowOps.h"

#include <algorithm>
#include <cassert>

namespace keltor {
namespace {

// The unions and intersections take at most three lists (a row and its two
// neighbours); fewer are padded with a list that changes nothing.
constexpr int kMaxLists = 3;
constexpr Run kNoRuns[] = {kEndRun};
constexpr Run kAllColumns[] = {{0, kEndRun.first}, kEndRun};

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

// The intersection makes its data-dependent choices by arithmetic (the
// conditional increments compile without branches): which list moves on is
// unpredictable, and mispredicted branches would cost more than the rest of
// the work.

int IntersectRows(std::span<const RowView> rows, Run* out) {
  assert(!rows.empty() && rows.size() <= kMaxLists);
  const Run* at[kMaxLists];
  for (int j = 0; j < kMaxLists; ++j) {
    const bool present = j < static_cast<int>(rows.size());
    assert(!present || IsTerminated(rows[j]));
    at[j] = present ? rows[j].runs : kAllColumns;
  }
  const Run* a = at[0];
  const Run* b = at[1];
  const Run* c = at[2];
  int n = 0;
  for (;;) {
    const int first = std::max({a->first, b->first, c->first});
    // Some list is at its end marker.
    if (first == kBeyond) return n;
    const int last = std::min({a->last, b->last, c->last});
    out[n] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
    n += first <= last;
    // A run that ends first can share no column with anything further on.
    a += a->last == last;
    b += b->last == last;
    c += c->last == last;
  }
}

int IntersectRows(RowView a, RowView b, Run* out) {
  const RowView rows[] = {a, b};
  return IntersectRows(rows, out);
}

namespace {

// Takes the run at the front of a list into the run ending at `last` when it
// starts at or before last + reach; true when it was taken.
inline bool Absorb(const Run*& at, int& last, int reach) {
  // Capped at the last possible column: a run joined up to column 32766 would
  // otherwise reach the marker at 32767.
  const bool take = at->first <= std::min(last + reach, kLastColumn);
  last = take ? std::max<int>(last, at->last) : last;
  at += take;
  return take;
}

}  // namespace

int UnionRows(std::span<const RowView> rows, Run* out, Touching touching) {
  assert(!rows.empty() && rows.size() <= kMaxLists);
  const Run* at[kMaxLists];
  for (int j = 0; j < kMaxLists; ++j) {
    const bool present = j < static_cast<int>(rows.size());
    assert(!present || IsTerminated(rows[j]));
    at[j] = present ? rows[j].runs : kNoRuns;
  }
  const Run* a = at[0];
  const Run* b = at[1];
  const Run* c = at[2];
  const int reach = touching == Touching::kJoin ? 1 : 0;
  // One output run at a time: it opens at the first column of any list, then
  // takes in every run of any list that reaches it, until none does. Unlike a
  // run-by-run merge this needs no choice of the list to take from next, and
  // neighbour rows mostly give one run of each list per output run, so the
  // loop below mostly runs twice.
  int n = 0;
  for (;;) {
    const int first = std::min({a->first, b->first, c->first});
    if (first == kBeyond) return n;
    int last = first - reach;
    bool grew;
    do {
      grew = Absorb(a, last, reach);
      grew |= Absorb(b, last, reach);
      grew |= Absorb(c, last, reach);
    } while (grew);
    out[n++] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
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
