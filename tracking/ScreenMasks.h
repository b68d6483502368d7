// The tracker's per-pixel planes: the static mask (where the screen is), the
// dynamic mask (spots that stayed bright too long), the clutter mask (what was
// bright while nothing should be) and the blob detector's bright counter; the
// mask bitmap files; and every operation that changes the masks.
//
// Locking: edits take the mask lock exclusively; per-frame readers (the
// frame filter's static AND, the tracker's detection) hold it shared for the
// whole masked read, so a frame sees either the old or the new state of an
// edit, never a mixture. The per-frame writers (dynamic-mask update and
// reset, clutter accumulation) take it exclusively too, as the streaming
// thread reads the dynamic mask for the preview; so the tracker calls them
// without holding LockForReading.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "AppDirectories.h"
#include "Vistrel.h"
#include "platform/types.h"

namespace lumeno::tracking {

using MaskFrame = CImageFrameT<unsigned short>;
using CounterFrame = CImageFrameT<unsigned char>;

inline constexpr unsigned short kMaskPass = 0xFFFF;
inline constexpr unsigned short kMaskBlocked = 0x0000;
using app::kDynamicMaskFileName;
using app::kStaticMaskFileName;
// The largest mask file read (a 640 x 480 mask takes 921 654 bytes).
inline constexpr size_t kMaxMaskFileBytes = size_t{4} << 20;

// The 24-bit bottom-up BMP image of a mask (three equal bytes per pixel, the
// element's low byte). Empty for an empty mask.
std::string EncodeMaskBitmap(const MaskFrame& mask);
// Reads a mask bitmap into mask, which keeps its size: true only when the
// bytes are a bitmap of exactly that size whose pixel data is all there.
// Anything else leaves mask unchanged. Never reads outside bytes.
// An element passes when the first byte of its 3-byte pixel is 255. Rows are
// bottom-up for a positive height, top-down for a negative one.
bool DecodeMaskBitmap(const unsigned char* bytes, size_t size, MaskFrame& mask);
// Writes EncodeMaskBitmap(mask) to path, created or replaced atomically; false
// when the mask is empty or the file cannot be written, which leaves the old
// file as it was.
bool SaveMaskFile(const std::string& path, const MaskFrame& mask);
// DecodeMaskBitmap of the file; false (mask unchanged) when it cannot be
// read, is no regular file (a FIFO is not waited on) or holds more than
// kMaxMaskFileBytes.
bool LoadMaskFile(const std::string& path, MaskFrame& mask);

enum class MaskPlane { kStatic, kDynamic };

class CScreenMasks {
 public:
  // 640 x 480: masks all-pass, counter 0.
  CScreenMasks();
  CScreenMasks(const CScreenMasks&) = delete;
  CScreenMasks& operator=(const CScreenMasks&) = delete;

  // Re-creates the four planes at width x height: masks all-pass, counter 0.
  // False (planes as they were) for sizes the planes cannot take: not
  // positive, a mask file beyond kMaxMaskFileBytes, or no memory.
  bool Resize(int32_t width, int32_t height);
  int32_t Width() const;
  int32_t Height() const;

  // fileName "StaticScreenAreaMask.bmp" or "DynamicScreenAreaMask.bmp" picks
  // the file in the data directory (app/AppDirectories.h); any other name
  // fails. A failed load leaves the plane as it was.
  bool LoadMask(std::string_view fileName, MaskPlane plane);
  bool SaveMask(std::string_view fileName, MaskPlane plane) const;
  // Bright counter 255 where the dynamic mask blocks, 0 elsewhere.
  void SeedBrightCounterFromDynamicMask();

  // Rectangles are in the 640 x 480 reference space of the camera view,
  // right and bottom exclusive.
  void ResetStaticMask();
  // The static mask opens wherever a 2r x 2r window reaching r pixels up and
  // left and r - 1 down and right holds a 255 of screenMask (r: the swell
  // size setting, 1 when not positive). False (nothing changed) unless
  // screenMask has the planes' size.
  bool BuildStaticMaskFromScreenArea(const CImageFrameT<unsigned char>& screenMask);
  void MaskRect(const RECT& rect);
  void UnmaskRect(const RECT& rect);
  void MaskAllButRect(const RECT& rect);

  // Clutter mask all-pass, threshold kept, clutter mode on.
  void StartClutterDetection(uint8_t threshold);
  // Blocks the static mask within the inflation radius setting (a square,
  // inclusive) of every blocked clutter element; clutter mode off.
  void FinishClutterDetection();
  bool ClutterDetectionActive() const { return clutterMode_.load() != 0; }
  // Tracker thread, while clutter detection runs: blocks both clutter
  // elements of each pixel pair with a luma above the threshold, and writes
  // the time taken to the debug output. Nothing when the sizes differ.
  void AccumulateClutter(const MaskFrame& frame);

  // Tracker thread: the dynamic mask from the bright counter (0 opens, 255
  // blocks, anything else keeps). Nothing when the counter has another size.
  void UpdateDynamicMask();
  // Tracker thread: dynamic mask all-pass and bright counter 0.
  void ResetDynamicMask();

  // Streaming thread: frame AND static mask; nothing when the sizes differ.
  void ApplyStaticMask(MaskFrame& frame) const;
  // Streaming thread: frame AND dynamic mask (what the preview shows);
  // nothing when the sizes differ.
  void ApplyDynamicMask(MaskFrame& frame) const;

  // Per-frame readers hold this while they use the planes below.
  std::shared_lock<std::shared_mutex> LockForReading() const {
    return std::shared_lock<std::shared_mutex>(lock_);
  }
  const MaskFrame& StaticMask() const { return static_; }
  const MaskFrame& DynamicMask() const { return dynamic_; }
  const MaskFrame& ClutterMask() const { return clutter_; }
  // Written by the blob detector on the tracker thread (under the read lock:
  // no edit touches the counter while the tracker runs).
  CounterFrame& BrightCounter() { return brightCounter_; }
  const CounterFrame& BrightCounter() const { return brightCounter_; }

 private:
  void ApplyMask(MaskFrame& frame, const MaskFrame& mask) const;

  mutable std::shared_mutex lock_;  // guards the four planes against edits
  MaskFrame static_;
  MaskFrame dynamic_;
  MaskFrame clutter_;
  CounterFrame brightCounter_;
  // The planes' size, readable without the lock; changed under it.
  std::atomic<int32_t> width_{0};
  std::atomic<int32_t> height_{0};
  std::atomic<int32_t> clutterMode_{0};
  std::atomic<int32_t> clutterThreshold_{192};
};

}  // namespace lumeno::tracking
