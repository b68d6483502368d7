// The loops of the SIMD byte kernels of the 3 x 3 operations, over a vector
// type V of the including translation unit:
//   V::kBytes, V::load, V::store, V::max, V::min (unsigned bytes),
//   V::maskOfNonzero (0xff where a byte is nonzero, else 0), V::isZero,
//   V::nonzeroBits (bit i set when byte i is nonzero), V::left(previous,
//   current) (the bytes one column to the left of current) and V::right(current,
//   next).
// V must be declared in an anonymous namespace, so that every instantiation
// stays inside the unit built for its instruction set.
#pragma once

#include <bit>
#include <cstdint>

#include "SquareBytes.h"

namespace keltor::square_simd {

// Calls chunk(x) for x = 0, kBytes, ... and once more for the last kBytes
// bytes (recomputing some, which is harmless because out never overlaps an
// input). False when the row is narrower than one vector.
template <typename V, typename Chunk>
inline bool ForEachChunk(int width, Chunk chunk) {
  if (width < V::kBytes) return false;
  int x = 0;
  for (; x + V::kBytes <= width; x += V::kBytes) chunk(x);
  if (x < width) chunk(width - V::kBytes);
  return true;
}

template <typename V>
void MaxOfRows(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int width) {
  if (!ForEachChunk<V>(width, [&](int x) {
        V::store(out + x, V::max(V::max(V::load(a + x), V::load(b + x)), V::load(c + x)));
      }))
    kSquareKernelsScalar.maxOfRows(a, b, c, out, width);
}

template <typename V>
void MinOfRows(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int width) {
  if (!ForEachChunk<V>(width, [&](int x) {
        V::store(out + x, V::min(V::min(V::load(a + x), V::load(b + x)), V::load(c + x)));
      }))
    kSquareKernelsScalar.minOfRows(a, b, c, out, width);
}

template <typename V>
void AllOfRowsToMask(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out,
                     int width) {
  if (!ForEachChunk<V>(width, [&](int x) {
        const auto least = V::min(V::min(V::load(a + x), V::load(b + x)), V::load(c + x));
        V::store(out + x, V::maskOfNonzero(least));
      }))
    kSquareKernelsScalar.allOfRowsToMask(a, b, c, out, width);
}

// Calls combine(left, centre, right) for every chunk of a padded row and
// stores the result: the neighbours are shifted in from the chunks beside,
// loaded where the kernel that wrote the row stored them, so that the loads
// take their bytes straight from those stores instead of waiting for them to
// reach the cache. False when the row is narrower than one vector.
template <typename V, typename Combine>
inline bool ForEachChunkWithNeighbours(const uint8_t* v, uint8_t* out, int width, Combine combine) {
  constexpr int kBytes = V::kBytes;
  if (width < kBytes) return false;
  auto previous = V::load(v - kBytes);
  auto centre = V::load(v);
  int x = 0;
  for (; x + kBytes <= width; x += kBytes) {
    const auto next = V::load(v + x + kBytes);
    V::store(out + x, combine(V::left(previous, centre), centre, V::right(centre, next)));
    previous = centre;
    centre = next;
  }
  if (x < width) {
    const int last = width - kBytes;
    const auto lastCentre = V::load(v + last);
    const auto left = V::left(V::load(v + last - kBytes), lastCentre);
    const auto right = V::right(lastCentre, V::load(v + last + kBytes));
    V::store(out + last, combine(left, lastCentre, right));
  }
  return true;
}

template <typename V>
void AnyOfNeighboursToMask(const uint8_t* v, uint8_t* out, int width) {
  if (!ForEachChunkWithNeighbours<V>(v, out, width, [](auto left, auto centre, auto right) {
        return V::maskOfNonzero(V::max(V::max(left, centre), right));
      }))
    kSquareKernelsScalar.anyOfNeighboursToMask(v, out, width);
}

template <typename V>
void AllOfNeighboursToMask(const uint8_t* v, uint8_t* out, int width) {
  if (!ForEachChunkWithNeighbours<V>(v, out, width, [](auto left, auto centre, auto right) {
        return V::maskOfNonzero(V::min(V::min(left, centre), right));
      }))
    kSquareKernelsScalar.allOfNeighboursToMask(v, out, width);
}

template <typename V>
void LinkedToMask(const uint8_t* v, uint8_t* out, int width) {
  if (!ForEachChunkWithNeighbours<V>(v, out, width, [](auto left, auto centre, auto right) {
        return V::maskOfNonzero(V::max(centre, V::min(left, right)));
      })) {
    kSquareKernelsScalar.linkedToMask(v, out, width);
    return;
  }
  // The row ends have a neighbour outside the row, which is in no run.
  out[0] = 0;
  out[width - 1] = 0;
}

// Two vectors per test: empty rows are passed quickly, and the first nonzero
// byte of a busy row is mostly in the first few.
template <typename V>
bool RowIsZero(const uint8_t* row, int width) {
  if (width < V::kBytes) return kSquareKernelsScalar.rowIsZero(row, width);
  int x = 0;
  for (; x + 2 * V::kBytes <= width; x += 2 * V::kBytes)
    if (!V::isZero(V::max(V::load(row + x), V::load(row + x + V::kBytes)))) return false;
  for (; x + V::kBytes <= width; x += V::kBytes)
    if (!V::isZero(V::load(row + x))) return false;
  return x == width || V::isZero(V::load(row + width - V::kBytes));
}

// A run starts at every nonzero byte after a zero one, or at column 0.
template <typename V>
int CountRuns(const uint8_t* row, int width) {
  if (width < V::kBytes) return kSquareKernelsScalar.countRuns(row, width);
  int runs = 0;
  uint64_t previous = 0;  // the bit of the column before the chunk
  int x = 0;
  for (; x + V::kBytes <= width; x += V::kBytes) {
    const uint64_t bits = V::nonzeroBits(V::load(row + x));
    runs += std::popcount(bits & ~(bits << 1 | previous));
    previous = bits >> (V::kBytes - 1);
  }
  if (x < width) {
    // The last kBytes bytes of the row, of which the top width - x are new.
    const uint64_t bits =
        V::nonzeroBits(V::load(row + width - V::kBytes)) >> (V::kBytes - (width - x));
    runs += std::popcount(bits & ~(bits << 1 | previous));
  }
  return runs;
}

template <typename V>
constexpr SquareKernels Kernels() {
  return {MaxOfRows<V>,
          MinOfRows<V>,
          AllOfRowsToMask<V>,
          AnyOfNeighboursToMask<V>,
          AllOfNeighboursToMask<V>,
          LinkedToMask<V>,
          RowIsZero<V>,
          CountRuns<V>};
}

}  // namespace keltor::square_simd
