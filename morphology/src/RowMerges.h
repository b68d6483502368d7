// The merge loops of the unions and intersections of three run lists, shared
// by the row operations and the SIMD writers that paint their results straight
// into a mask. Internal to the library.
//
// The merges branch on the runs instead of selecting by arithmetic: the rows
// of a blob overlap the same way from one output run to the next, so the
// branch predictor mostly runs ahead of the loads, where a branch-free merge
// waits for each load of the list heads in turn.
#pragma once

#include <algorithm>

#include "RunImage.h"

namespace keltor::merges {

inline constexpr int kBeyond = kEndRun.first;
inline constexpr int kLastColumn = kBeyond - 1;

// Three lists, each followed by kEndRun.
struct ThreeLists {
  const Run* a;
  const Run* b;
  const Run* c;
};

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

// Calls emit(first, last) for every run of the union, where runs of any list
// no more than reach - 1 columns apart join. One output run at a time: it
// opens at the first column of any list and takes in every run of any list
// that reaches it, until none does. Neighbour rows mostly give one run of each
// list per output run, so one pass over the lists comes first, and the first
// column of the lists after it, which mostly opens the next output run, tells
// whether anything more joins.
//
// kCapped keeps last + reach short of the end marker when rows end within
// reach of it (a run joined up to column 32766 would otherwise take the marker
// in); only the widest rows need it.
template <bool kCapped, typename Emit>
inline void ForEachUnionRun(ThreeLists lists, int reach, Emit emit) {
  // Local lambdas rather than shared inline functions: the AVX2 translation
  // units instantiate these loops too, and of an inline function that several
  // units define the linker keeps any one copy.
  const auto limit = [reach](int last) {
    return kCapped ? std::min(last + reach, kLastColumn) : last + reach;
  };
  // Takes the run at the front of a list into the run ending at `last` when
  // it starts within reach; true when it was taken.
  const auto absorb = [&limit](const Run*& at, int& last) {
    if (at->first > limit(last)) return false;
    last = std::max<int>(last, at->last);
    ++at;
    return true;
  };
  const Run* a = lists.a;
  const Run* b = lists.b;
  const Run* c = lists.c;
  int first = std::min({a->first, b->first, c->first});
  while (first != kBeyond) {
    int last = first - reach;
    absorb(a, last);
    absorb(b, last);
    absorb(c, last);
    for (;;) {
      const int next = std::min({a->first, b->first, c->first});
      if (next > limit(last)) {
        emit(first, last);
        first = next;
        break;
      }
      // One of the lists reaches; take it in and look again.
      if (!absorb(a, last) && !absorb(b, last)) absorb(c, last);
    }
  }
}

// Runs up to two columns apart become one once widened; further apart they
// keep a gap.
inline constexpr int kWidenedReach = 3;

// Calls emit(first, last) for every run of the maximal runs of the pixels
// that widened runs of the lists cover, unclipped: the outer runs may reach
// column -1 and column width.
template <typename Emit>
inline void ForEachWidenedUnionRun(ThreeLists lists, int width, Emit emit) {
  const auto widened = [&](int first, int last) { emit(first - 1, last + 1); };
  if (width - 1 + kWidenedReach >= kBeyond)
    ForEachUnionRun<true>(lists, kWidenedReach, widened);
  else
    ForEachUnionRun<false>(lists, kWidenedReach, widened);
}

}  // namespace keltor::merges
