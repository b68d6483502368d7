// The frame filter: every camera frame passes through Transform on the
// capture thread. It brings the sample into one YUY2 working frame (decoding
// MJPEG), records it or replaces it by a replayed frame, masks it, shows it to
// the frame sinks, hands it to the spot tracker and writes the annotated
// frame to the output. The filter owns the one spot tracker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "MjpegDecoder.h"
#include "PreviewImage.h"
#include "SpotTracker.h"
#include "VideoRecorder.h"
#include "VideoReplay.h"
#include "Vistrel.h"
#include "platform/avi.h"

namespace lumeno::capture {

// The formats the filter takes, by their four-character codes.
inline constexpr uint32_t kFourCcYuy2 = platform::MakeFourCC('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourCcMjpg = platform::MakeFourCC('M', 'J', 'P', 'G');

// One camera sample as the pipeline delivers it.
struct TFrameSample {
  uint32_t compression = 0;  // kFourCcYuy2 or kFourCcMjpg
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // The source names its format with the newer video header, which makes a
  // JPEG sample that does not start FF D8 FF DB unacceptable.
  bool strictJpegStart = false;
};

// Drawing colours on the output frame, as (Y, U, V).
struct TYuv {
  uint8_t y;
  uint8_t u;
  uint8_t v;
};
inline constexpr TYuv kGuideLineColour{76, 84, 255};
inline constexpr TYuv kBlobColour{29, 255, 107};
inline constexpr TYuv kSpotColour{105, 212, 234};

// Writes one pixel into a YUY2 frame of width x height (clipped): its luma
// and the chroma of its pair.
void PutYuy2Pixel(uint8_t* frame, int32_t width, int32_t height, int32_t x, int32_t y, TYuv colour);
// A one-pixel outline of box, clamped to the frame (left and top to 0, right
// and bottom to the last column and row).
void DrawBoxOutline(uint8_t* frame, int32_t width, int32_t height, RECT box, TYuv colour);

// Where the preview goes: told of each new preview bitmap, on the capture
// thread, while the tracker's preview window is visible. It copies what it
// needs and returns at once.
class IPreviewSink {
 public:
  virtual ~IPreviewSink() = default;
  virtual void OnPreview(const PreviewImage& image) = 0;
};

class CMotionDetectFilter {
 public:
  explicit CMotionDetectFilter(tracking::TrackerParts parts = {});
  ~CMotionDetectFilter();
  CMotionDetectFilter(const CMotionDetectFilter&) = delete;
  CMotionDetectFilter& operator=(const CMotionDetectFilter&) = delete;

  // The per-frame work. out (outSize bytes) receives the annotated frame.
  // False for a compression other than YUY2 or MJPG, for a YUY2 sample of
  // other than width x height x 2 bytes, for a strict JPEG sample that does
  // not start FF D8 FF DB, and for a sample that cannot be decoded: nothing
  // of that sample reaches the sinks or the tracker.
  bool Transform(const TFrameSample& sample, uint8_t* out, size_t outSize);

  // Starts the tracker once the pipeline runs; false as CSpotTracker::Start.
  bool StartTracking(HWND previewWindow, int32_t width, int32_t height);

  void AddFrameSink(INewFrameEventSink* sink);
  void RemoveFrameSink(INewFrameEventSink* sink);

  tracking::CSpotTracker& Tracker() { return *tracker_; }
  // Recording appends each working frame; replay replaces it.
  VideoRecorder& Recorder() { return recorder_; }
  VideoReplay& Replay() { return replay_; }
  const CImageFrameT<unsigned short>& WorkingFrame() const { return working_; }
  // The sink must outlive the filter's frames (null: none). Any thread.
  void SetPreviewSink(IPreviewSink* sink) { previewSink_.store(sink); }
  // The latest annotated output as a 24-bit bottom-up bitmap, made while the
  // tracker's preview window is visible. Capture thread only.
  const PreviewImage& Preview() const { return preview_; }
  int32_t FrameWidth() const { return width_; }
  int32_t FrameHeight() const { return height_; }

 private:
  bool BringIntoWorkingFrame(const TFrameSample& sample);
  void ApplyMask(const tracking::MaskFrame& mask);
  void ShowToSinks();
  void Annotate(uint8_t* out, size_t outSize);
  void UpdatePreview(const uint8_t* out);

  std::unique_ptr<tracking::CSpotTracker> tracker_;
  MjpegDecoder decoder_;
  VideoRecorder recorder_;
  VideoReplay replay_;
  PreviewImage preview_;
  std::atomic<IPreviewSink*> previewSink_{nullptr};
  CImageFrameT<unsigned short> working_;  // capture thread only
  int32_t width_ = 640;
  int32_t height_ = 480;
  std::mutex sinksLock_;  // guards sinks_
  std::set<INewFrameEventSink*> sinks_;
  std::array<RECT, tracking::kMaxDisplayRects> rects_{};  // capture thread only
};

}  // namespace lumeno::capture
