/*
 * Turns one camera sample at a time into a masked, tracked and annotated YUY2 frame. Transform
 * drives the work: BringIntoWorkingFrame fills working_, then recorder, replay, masks, frame sinks
 * and tracker use that same buffer in turn, so their order decides what each one sees. The
 * drawings go only into the copy in out, and the preview is made from that copy. The drawing
 * helpers all end in PutYuy2Pixel, which does the clipping against width_ and height_.
 */
#include "MotionDetectFilter.h"

#include <algorithm>
#include <cstring>

#include "platform/system.h"
#include "platform/ui.h"

namespace lumeno::capture {
namespace {

// Bresenham from (x0, y) to (x1, y): a horizontal line needs no error term.
void DrawRow(uint8_t* frame, int32_t width, int32_t height, int32_t y, int32_t x0, int32_t x1,
             TYuv colour) {
  for (int32_t x = x0; x <= x1; ++x) PutYuy2Pixel(frame, width, height, x, y, colour);
}

// Both ends are drawn; y1 less than y0 draws nothing.
void DrawColumn(uint8_t* frame, int32_t width, int32_t height, int32_t x, int32_t y0, int32_t y1,
                TYuv colour) {
  for (int32_t y = y0; y <= y1; ++y) PutYuy2Pixel(frame, width, height, x, y, colour);
}

}  // namespace

void DrawBoxOutline(uint8_t* frame, int32_t width, int32_t height, RECT box, TYuv colour) {
  const int32_t left = std::max(box.left, 0);
  const int32_t top = std::max(box.top, 0);
  const int32_t right = std::min(box.right, width - 1);
  const int32_t bottom = std::min(box.bottom, height - 1);
  DrawRow(frame, width, height, top, left, right, colour);
  DrawRow(frame, width, height, bottom, left, right, colour);
  DrawColumn(frame, width, height, left, top, bottom, colour);
  DrawColumn(frame, width, height, right, top, bottom, colour);
}

void PutYuy2Pixel(uint8_t* frame, int32_t width, int32_t height, int32_t x, int32_t y,
                  TYuv colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  // Clearing the low bit of x finds the start of its pair. With width 640, pixel (5, 2) lies in
  // the pair at (2 * 640 + 4) * 2 = byte 2568, and its luma is at 2570 because x is odd.
  uint8_t* pair = frame + (static_cast<size_t>(y) * width + (x & ~1)) * 2;
  // A pair is (Y0, U, Y1, V): the pixel's own luma and the pair's chroma.
  pair[(x & 1) != 0 ? 2 : 0] = colour.y;
  // The chroma is shared, so the other pixel of the pair is tinted too while keeping its own luma.
  pair[1] = colour.u;
  pair[3] = colour.v;
}

CMotionDetectFilter::CMotionDetectFilter(tracking::TrackerParts parts)
    : tracker_(std::make_unique<tracking::CSpotTracker>(std::move(parts))) {
  working_.Create(width_, height_, 2);
}

CMotionDetectFilter::~CMotionDetectFilter() {
  replay_.Close();
  recorder_.Stop();
  tracker_->Stop();
}

bool CMotionDetectFilter::StartTracking(HWND previewWindow, int32_t width, int32_t height) {
  return tracker_->Start(previewWindow, width, height);
}

void CMotionDetectFilter::AddFrameSink(INewFrameEventSink* sink) {
  // ShowToSinks holds this lock during its callbacks, so once RemoveFrameSink returns the sink is
  // no longer being called. For the same reason a sink must not add or remove sinks from within
  // OnNewFrame: that would deadlock.
  const std::lock_guard<std::mutex> lock(sinksLock_);
  sinks_.insert(sink);
}

void CMotionDetectFilter::RemoveFrameSink(INewFrameEventSink* sink) {
  const std::lock_guard<std::mutex> lock(sinksLock_);
  sinks_.erase(sink);
}

bool CMotionDetectFilter::Transform(const TFrameSample& sample, uint8_t* out, size_t outSize) {
  platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical);
  if (!BringIntoWorkingFrame(sample)) return false;
  // Recording comes before replay and masking, so it stores the camera's picture unmasked, even
  // while a replay replaces the frame.
  recorder_.WriteFrame(working_.Data(), width_, height_);
  replay_.ReadFrame(working_.Data(), width_, height_);
  const tracking::CScreenMasks& masks = tracker_->Masks();
  if (tracker_->StaticMaskEnabled()) masks.ApplyStaticMask(working_);
  ShowToSinks();
  tracker_->PushFrame(working_.Data(), width_, height_);
  // Applied after the sinks and PushFrame have been given the frame, so this mask shows in the
  // output but not in what they were handed.
  masks.ApplyDynamicMask(working_);
  if (out != nullptr) {
    const size_t bytes = std::min(outSize, static_cast<size_t>(width_) * height_ * 2);
    std::memcpy(out, working_.Data(), bytes);
    // Drawing is bounded by the frame size, not by outSize, so a buffer too short for the whole
    // frame (614400 bytes at 640 x 480) gets the plain truncated copy, with no annotation or
    // preview.
    if (bytes == static_cast<size_t>(width_) * height_ * 2) {
      Annotate(out, outSize);
      if (IsWindowVisible(tracker_->PreviewWindow())) UpdatePreview(out);
    }
  }
  return true;
}

bool CMotionDetectFilter::BringIntoWorkingFrame(const TFrameSample& sample) {
  if (sample.data == nullptr || sample.width <= 0 || sample.height <= 0) return false;
  if (sample.compression != kFourCcYuy2 && sample.compression != kFourCcMjpg) return false;
  // A YUY2 sample is the whole frame or nothing: a short one would leave the
  // rest of the previous frame in the working frame.
  const size_t frameBytes = static_cast<size_t>(sample.width) * sample.height * 2;
  if (sample.compression == kFourCcYuy2 && sample.size != frameBytes) return false;
  if (working_.Create(sample.width, sample.height, 2) == 0) return false;
  // Set before decoding, so a JPEG that then fails still leaves the new size here.
  width_ = sample.width;
  height_ = sample.height;
  if (sample.compression == kFourCcYuy2) {
    std::memcpy(working_.Data(), sample.data, frameBytes);
    return true;
  }
  // A sample that does not decode whole is refused, so nothing half-decoded
  // reaches the sinks or the tracker.
  return decoder_.Decode(
      sample.data, sample.size, working_,
      sample.strictJpegStart ? MjpegStartRule::kRefuse : MjpegStartRule::kDecodeAnyway);
}

void CMotionDetectFilter::UpdatePreview(const uint8_t* out) {
  if (!preview_.Update(reinterpret_cast<const unsigned short*>(out), width_, height_)) return;
  // Loaded once, so a concurrent SetPreviewSink(nullptr) cannot null the pointer between the test
  // and the call.
  if (IPreviewSink* sink = previewSink_.load()) sink->OnPreview(preview_);
}

void CMotionDetectFilter::ShowToSinks() {
  const std::lock_guard<std::mutex> lock(sinksLock_);
  for (INewFrameEventSink* sink : sinks_) sink->OnNewFrame(working_);
}

void CMotionDetectFilter::Annotate(uint8_t* out, size_t) {
  const int32_t count = tracker_->CopyDisplayRects(rects_.data(), tracking::kMaxDisplayRects);
  for (int32_t i = 0; i < std::min(count, tracking::kMaxDisplayRects); ++i)
    DrawBoxOutline(out, width_, height_, rects_[i], kBlobColour);
  for (int line = 0; line < 2; ++line) {
    if (tracker_->GuideLineVisible(line))
      DrawRow(out, width_, height_, tracker_->GuideLineRow(line), 0, width_ - 1, kGuideLineColour);
  }
  const POINT spot = tracker_->CurrentSpot();
  // The spot is in sixteenths of a pixel: 1000 becomes column 62. A negative coordinate stays
  // negative after the shift and is clipped. Drawn last, it stays on top of outlines and guide
  // lines.
  PutYuy2Pixel(out, width_, height_, spot.x >> 4, spot.y >> 4, kSpotColour);
}

}  // namespace lumeno::capture
