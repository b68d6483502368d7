#include "RowOps.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace keltor {
namespace {

// Past every column (widths are at most 32767, so columns at most 32766).
constexpr int16_t kBeyond = 0x7fff;
// The head of an exhausted list in a union: it sorts after every real run.
constexpr Run kEnd = {kBeyond, kBeyond};
// The stand-in for a missing list in an intersection: it covers every column.
constexpr Run kEverything = {0, kBeyond};

// The unions and intersections take at most three lists (a row and its two
// neighbours); fewer are padded with a list that changes nothing.
constexpr int kMaxLists = 3;

// Runs as one 32-bit value (first in the low half) so that the merges below
// can choose between runs by arithmetic: the choices are unpredictable, and
// branches on them cost more than the rest of the work.
inline uint32_t Pack(Run r) {
  return static_cast<uint16_t>(r.first) | static_cast<uint32_t>(static_cast<uint16_t>(r.last))
                                              << 16;
}
inline int FirstOf(uint32_t packed) { return static_cast<int>(packed & 0xffff); }
inline int LastOf(uint32_t packed) { return static_cast<int>(packed >> 16); }
inline uint32_t Choose(bool first, uint32_t a, uint32_t b) {
  const uint32_t mask = 0u - static_cast<uint32_t>(first);
  return (a & mask) | (b & ~mask);
}
inline int Choose(bool first, int a, int b) {
  const int mask = -static_cast<int>(first);
  return (a & mask) | (b & ~mask);
}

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
    // Written always, kept only when nonempty.
    runs[n] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
    n += last >= first;
  }
  return n;
}

int IntersectRows(std::span<const RowView> rows, Run* out) {
  assert(!rows.empty() && rows.size() <= kMaxLists);
  const Run* at[kMaxLists];
  const Run* end[kMaxLists];
  for (int j = 0; j < kMaxLists; ++j) {
    const bool present = j < static_cast<int>(rows.size());
    at[j] = present ? rows[j].runs : &kEverything;
    end[j] = present ? rows[j].runs + rows[j].count : &kEverything + 1;
  }
  int n = 0;
  while (at[0] < end[0] && at[1] < end[1] && at[2] < end[2]) {
    const Run a = *at[0], b = *at[1], c = *at[2];
    const int first = std::max({a.first, b.first, c.first});
    const int last = std::min({a.last, b.last, c.last});
    out[n] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
    n += first <= last;
    // A run that ends first can share no column with anything further on.
    at[0] += a.last == last;
    at[1] += b.last == last;
    at[2] += c.last == last;
  }
  return n;
}

int IntersectRows(RowView a, RowView b, Run* out) {
  const RowView rows[] = {a, b};
  return IntersectRows(rows, out);
}

namespace {

// Takes the runs at the front of [at, end) that start at or before
// last + reach into the run ending at last; true when any was taken.
inline bool Absorb(const Run*& at, const Run* end, int& last, int reach) {
  bool any = false;
  while (at < end && at->first <= last + reach) {
    last = std::max<int>(last, at->last);
    ++at;
    any = true;
  }
  return any;
}

}  // namespace

int UnionRows(std::span<const RowView> rows, Run* out, Touching touching) {
  assert(!rows.empty() && rows.size() <= kMaxLists);
  const Run* at[kMaxLists];
  const Run* end[kMaxLists];
  for (int j = 0; j < kMaxLists; ++j) {
    const bool present = j < static_cast<int>(rows.size());
    at[j] = present ? rows[j].runs : &kEnd;
    end[j] = present ? rows[j].runs + rows[j].count : &kEnd;
  }
  const int reach = touching == Touching::kJoin ? 1 : 0;
  // One output run at a time: the run that starts first opens it, then every
  // run of any list that reaches it is taken in, until none does. Unlike a
  // run-by-run merge, the lists need not be interleaved in column order, and
  // for neighbour rows (mostly one run of each row per output run) the
  // branches stay predictable.
  int n = 0;
  for (;;) {
    int open = -1;
    for (int j = 0; j < kMaxLists; ++j)
      if (at[j] < end[j] && (open < 0 || at[j]->first < at[open]->first)) open = j;
    if (open < 0) return n;
    const int first = at[open]->first;
    int last = at[open]->last;
    ++at[open];
    bool grew = true;
    while (grew) {
      grew = Absorb(at[0], end[0], last, reach);
      grew |= Absorb(at[1], end[1], last, reach);
      grew |= Absorb(at[2], end[2], last, reach);
    }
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
