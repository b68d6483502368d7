// Single-pass, run-based connected-component labelling (8-connectivity) of
// packed bit images, for the blob detector and marker detection.
//
// Rows are read as ceil(width / 32) words of the bit layout of CBitFrame;
// bits past the width in a row's last word are padding and ignored. Each row
// is cut into maximal runs of set bits, which are merged with the runs of the
// row above. An object is reported at the end of the first row that holds
// none of its pixels (closedFlag 1); objects still open after the last row
// are reported by a final flush (closedFlag 0). Within one row objects come
// in the pool order of their working records.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "Vistrel.h"

// Entry for a byte value: 0x80 when its bit 0 is set, plus the length (1-8)
// of the run of equal bits starting at bit 0. Entry 0 is 8, entry 255 0x88.
constexpr std::array<uint8_t, 256> MakeByteRunTable() {
  std::array<uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    const int first = value & 1;
    int length = 1;
    while (length < 8 && ((value >> length) & 1) == first) ++length;
    table[value] = static_cast<uint8_t>((first << 7) | length);
  }
  return table;
}
inline constexpr std::array<uint8_t, 256> kByteRunTable = MakeByteRunTable();

// The result of a labelling: objects[0 .. objectCount - 1].
template <int MaxObjects, int Width, int Height>
class BlobDetectorBase {
 public:
  static_assert(MaxObjects > 0 && Width > 0 && Height > 0);

  // Labels the bit image and fills objects and objectCount. Returns 1.
  virtual int Detect(const unsigned int* bits, int width, int height) = 0;

  // Heap sort of objects[0 .. objectCount - 1] by area (not stable).
  virtual void SortByArea(bool ascending) {
    const int n = static_cast<int>(objectCount);
    for (int i = (n - 1) / 2; i >= 0; --i) SiftDown(i, n, ascending);
    for (int last = n - 1; last > 0; --last) {
      std::swap(objects[0], objects[last]);
      SiftDown(0, last, ascending);
    }
  }

  virtual ~BlobDetectorBase() = default;

  TBlobObject objects[MaxObjects] = {};
  uint32_t objectCount = 0;

 private:
  // A max-heap for ascending order, a min-heap for descending.
  static bool Outranks(const TBlobObject& a, const TBlobObject& b, bool ascending) {
    return ascending ? a.area > b.area : a.area < b.area;
  }

  void SiftDown(int i, int n, bool ascending) {
    for (;;) {
      int child = 2 * i + 1;
      if (child >= n) return;
      if (child + 1 < n && Outranks(objects[child + 1], objects[child], ascending)) ++child;
      if (!Outranks(objects[child], objects[i], ascending)) return;
      std::swap(objects[i], objects[child]);
      i = child;
    }
  }
};

// The labeller. Width bounds the image width and fixes the capacities:
// Width / 2 runs per row (the most a row of that width can hold) and
// OpenCapacity working records. Each record in use owns a run of the row
// above or a run of the current row that touches nothing above; such runs lie
// at least one column apart, so a width of at most Width never needs more
// than Width / 2 records at once. A smaller OpenCapacity exists so that the
// out-of-records stop can be exercised. Height bounds the image height so
// that no 32-bit sum overflows.
//
// Detect on an image wider than Width or taller than Height, or of zero or
// negative size, reports no objects. When the object table is full and one
// more object closes, or no working record is left, scanning stops and the
// objects still open are flushed as far as the table takes them.
template <int MaxObjects, int Width, int Height, int OpenCapacity = Width / 2>
class CConnectedComponentScanlineAlogrithm : public BlobDetectorBase<MaxObjects, Width, Height> {
 public:
  static constexpr int kMaxRuns = (Width + 1) / 2;
  static constexpr int kPoolSize = OpenCapacity;
  static_assert(kPoolSize > 0);

  CConnectedComponentScanlineAlogrithm() { ResetPool(); }

  int Detect(const unsigned int* bits, int width, int height) override {
    this->objectCount = 0;
    ResetPool();
    if (bits == nullptr || width <= 0 || width > Width || height <= 0 || height > Height) return 1;
    RunRow rows[2];
    RunRow* previous = &rows[0];
    RunRow* current = &rows[1];
    previous->count = 0;
    const int wordsPerRow = (width + 31) / 32;
    for (int y = 0; y < height; ++y) {
      ExtractRuns(bits + static_cast<ptrdiff_t>(y) * wordsPerRow, width, *current);
      if (!MergeRow(*previous, *current, y)) break;
      std::swap(previous, current);
    }
    Flush();
    ComputeCentres();
    return 1;
  }

 private:
  struct Run {
    int32_t start;
    int32_t end;  // exclusive
    int32_t length;
    int32_t owner;  // pool index of the record
    int32_t next;   // next run of the same owner in this row, -1 at the end
  };

  struct RunRow {
    Run runs[kMaxRuns];
    int32_t count;
  };

  // A working record of an object that may still grow. Run lists index the
  // current and the previous row buffer.
  struct OpenObject {
    int32_t currentHead, currentTail;
    int32_t previousHead, previousTail;
    int32_t area, sumY, sumX, left, top, right, bottom;
    bool inUse;
    bool pending;  // no run yet in the row being merged
  };

  static constexpr int kMaskWords = (kPoolSize + 63) / 64;

  // ---- run extraction ----

  // Collects maximal runs of one row from per-pixel-group events.
  struct RunCollector {
    RunRow& row;
    int32_t openStart = -1;

    void Foreground(int32_t x) {
      if (openStart < 0) openStart = x;
    }
    void Background(int32_t x) {
      if (openStart < 0) return;
      Run& run = row.runs[row.count++];
      run.start = openStart;
      run.end = x;
      run.length = x - openStart;
      run.owner = -1;
      run.next = -1;
      openStart = -1;
    }
  };

  static void ExtractMixedByte(uint32_t value, int32_t x, RunCollector& collector) {
    const int32_t byteEnd = x + 8;
    while (value != 0) {
      const uint8_t entry = kByteRunTable[value];
      const int length = entry & 0x0F;
      if (entry & 0x80)
        collector.Foreground(x);
      else
        collector.Background(x);
      x += length;
      value >>= length;
    }
    if (x < byteEnd) collector.Background(x);  // the remaining high bits are clear
  }

  static void ExtractRuns(const unsigned int* rowWords, int width, RunRow& row) {
    row.count = 0;
    RunCollector collector{row};
    const int wordCount = (width + 31) / 32;
    for (int w = 0; w < wordCount; ++w) {
      uint32_t word = rowWords[w];
      const int32_t x = w * 32;
      if (w == wordCount - 1 && (width & 31) != 0) word &= (1u << (width & 31)) - 1;
      if (word == 0) {
        collector.Background(x);
      } else if (word == 0xFFFFFFFFu) {
        collector.Foreground(x);
      } else {
        for (int b = 0; b < 4; ++b) {
          const uint32_t value = (word >> (8 * b)) & 0xFF;
          const int32_t bx = x + 8 * b;
          if (value == 0)
            collector.Background(bx);
          else if (value == 0xFF)
            collector.Foreground(bx);
          else
            ExtractMixedByte(value, bx, collector);
        }
      }
    }
    collector.Background(width);
  }

  // ---- working records ----

  void ResetPool() {
    for (int i = 0; i < kPoolSize; ++i) {
      pool_[i].inUse = false;
      pool_[i].pending = false;
      freeStack_[i] = kPoolSize - 1 - i;  // record 0 on top
    }
    freeCount_ = kPoolSize;
    inUseCount_ = 0;
    inUseMask_.fill(0);
  }

  void MarkInUse(int index, bool inUse) {
    pool_[index].inUse = inUse;
    const uint64_t bit = uint64_t{1} << (index % 64);
    if (inUse)
      inUseMask_[index / 64] |= bit;
    else
      inUseMask_[index / 64] &= ~bit;
  }

  void ReleaseRecord(int index) {
    MarkInUse(index, false);
    pool_[index].pending = false;
    freeStack_[freeCount_++] = index;
    --inUseCount_;
  }

  // Calls visit(index) for every record in use, in pool order. visit returns
  // false to stop early; ForEachInUse then returns false.
  template <typename Visit>
  bool ForEachInUse(Visit visit) {
    for (int w = 0; w < kMaskWords; ++w) {
      uint64_t bits = inUseMask_[w];
      while (bits != 0) {
        const int index = w * 64 + __builtin_ctzll(bits);
        bits &= bits - 1;
        if (!visit(index)) return false;
      }
    }
    return true;
  }

  // ---- merging ----

  static void AddRunTo(OpenObject& object, const Run& run, int y) {
    object.area += run.length;
    object.sumY += y * run.length;
    object.sumX += (run.start + run.end - 1) * run.length / 2;
  }

  bool OpenRecord(RunRow& current, int runIndex, int y) {
    if (freeCount_ == 0) return false;
    const int index = freeStack_[--freeCount_];
    ++inUseCount_;
    MarkInUse(index, true);
    Run& run = current.runs[runIndex];
    OpenObject& object = pool_[index];
    object.pending = false;
    object.area = 0;
    object.sumY = 0;
    object.sumX = 0;
    AddRunTo(object, run, y);
    object.left = run.start;
    object.right = run.end;
    object.top = y;
    object.bottom = y + 1;
    object.currentHead = object.currentTail = runIndex;
    object.previousHead = object.previousTail = -1;
    run.owner = index;
    run.next = -1;
    return true;
  }

  static void Reown(RunRow& row, int32_t head, int32_t owner) {
    for (int32_t r = head; r >= 0; r = row.runs[r].next) row.runs[r].owner = owner;
  }

  static void AppendList(RunRow& row, int32_t& head, int32_t& tail, int32_t otherHead,
                         int32_t otherTail) {
    if (otherHead < 0) return;
    if (head < 0)
      head = otherHead;
    else
      row.runs[tail].next = otherHead;
    tail = otherTail;
  }

  // Merges records a and b into the one of lower pool index; returns it.
  int MergeRecords(int a, int b, RunRow& previous, RunRow& current) {
    const int kept = a < b ? a : b;
    const int other = a < b ? b : a;
    OpenObject& k = pool_[kept];
    const OpenObject& o = pool_[other];
    Reown(previous, o.previousHead, kept);
    Reown(current, o.currentHead, kept);
    AppendList(previous, k.previousHead, k.previousTail, o.previousHead, o.previousTail);
    AppendList(current, k.currentHead, k.currentTail, o.currentHead, o.currentTail);
    k.area += o.area;
    k.sumY += o.sumY;
    k.sumX += o.sumX;
    k.left = o.left < k.left ? o.left : k.left;
    k.top = o.top < k.top ? o.top : k.top;
    k.right = o.right > k.right ? o.right : k.right;
    k.bottom = o.bottom > k.bottom ? o.bottom : k.bottom;
    ReleaseRecord(other);
    return kept;
  }

  void JoinRun(int index, RunRow& current, int runIndex, int y) {
    OpenObject& object = pool_[index];
    Run& run = current.runs[runIndex];
    AddRunTo(object, run, y);
    if (run.start < object.left) object.left = run.start;
    if (run.end > object.right) object.right = run.end;
    if (object.bottom <= y) object.bottom = y + 1;
    run.owner = index;
    if (object.currentHead < 0) {
      run.next = -1;
      object.currentHead = object.currentTail = runIndex;
    } else {
      run.next = object.currentHead;
      object.currentHead = runIndex;
    }
    object.pending = false;
  }

  // Links the runs of row y to the objects of the row above. Returns false
  // when scanning must stop (no record left, or the object table is full).
  bool MergeRow(RunRow& previous, RunRow& current, int y) {
    if (inUseCount_ == 0 && current.count == 0) return true;
    ForEachInUse([this](int index) {
      pool_[index].pending = true;
      return true;
    });
    int k = 0;  // cursor into previous; carries over between runs of current
    for (int c = 0; c < current.count; ++c) {
      const int32_t s = current.runs[c].start;
      const int32_t e = current.runs[c].end;
      int owner = -1;
      while (k < previous.count) {
        const Run& p = previous.runs[k];
        if (p.start > e) break;
        if (p.end < s) {
          ++k;
          continue;
        }
        if (owner < 0)
          owner = p.owner;
        else if (p.owner != owner)
          owner = MergeRecords(owner, p.owner, previous, current);
        if (p.end > e) break;  // the next run of current may touch it too
        ++k;
      }
      if (owner < 0) {
        if (!OpenRecord(current, c, y)) return false;
      } else {
        JoinRun(owner, current, c, y);
      }
    }
    return CloseFinishedObjects();
  }

  void Report(const OpenObject& object, int32_t closedFlag) {
    TBlobObject& out = this->objects[this->objectCount++];
    out.area = object.area;
    out.sumY = object.sumY;
    out.sumX = object.sumX;
    out.left = object.left;
    out.top = object.top;
    out.right = object.right;
    out.bottom = object.bottom;
    out.closedFlag = closedFlag;
  }

  // End of a row: reports the objects that got no run in it.
  bool CloseFinishedObjects() {
    return ForEachInUse([this](int index) {
      OpenObject& object = pool_[index];
      if (object.pending) {
        if (this->objectCount >= static_cast<uint32_t>(MaxObjects)) return false;
        Report(object, 1);
        ReleaseRecord(index);
      } else {
        object.previousHead = object.currentHead;
        object.previousTail = object.currentTail;
        object.currentHead = object.currentTail = -1;
      }
      return true;
    });
  }

  void Flush() {
    ForEachInUse([this](int index) {
      if (this->objectCount < static_cast<uint32_t>(MaxObjects)) Report(pool_[index], 0);
      return true;
    });
    ResetPool();
  }

  void ComputeCentres() {
    for (uint32_t i = 0; i < this->objectCount; ++i) {
      TBlobObject& o = this->objects[i];
      o.centerX = (o.sumX + o.area / 2) / o.area;
      o.centerY = (o.sumY + o.area / 2) / o.area;
    }
  }

  OpenObject pool_[kPoolSize];
  int32_t freeStack_[kPoolSize];
  int32_t freeCount_ = 0;
  int32_t inUseCount_ = 0;
  std::array<uint64_t, kMaskWords> inUseMask_{};  // mirrors the inUse flags, for pool-order visits
};
