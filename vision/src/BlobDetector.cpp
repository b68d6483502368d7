// CBlobDetector: masks a camera frame, thresholds its luma into a bit frame
// and labels it, keeping the caller's bright counter frame up to date.
//
// All instances share one detector state, made on first use and destroyed at
// unload. A call whose frames break the size limits (zero pixels, a width
// that is not a multiple of 32 or above 640, a height above 480, a mask or
// counter frame of another width or height or with too few elements) returns
// 0 and writes nothing: neither the counter frame, nor the blob table, nor
// the call counter.
#include <cstdint>

#include "BitFrame.h"
#include "ConnectedComponents.h"
#include "PixelKernels.h"
#include "Vistrel.h"

namespace {

constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 480;
constexpr int kMaxBlobs = 256;
// The counter frame sees pixels a little darker than the detection does.
constexpr unsigned kCounterThresholdDrop = 40;

struct BlobDetectorState {
  uint32_t callCount = 0;  // never reset
  CBitFrame bits;
  CImageFrameT<unsigned short> working;  // masked copy of the camera frame
  CConnectedComponentScanlineAlogrithm<kMaxBlobs, kMaxWidth, kMaxHeight> labeller;
};

BlobDetectorState& State() {
  static BlobDetectorState state;
  return state;
}

template <typename T>
bool MatchesFrame(const CImageFrameT<T>& other, const CImageFrameT<unsigned short>& frame,
                  int pixels) {
  return other.Width() == frame.Width() && other.Height() == frame.Height() &&
         other.Data() != nullptr && other.Count() >= pixels;
}

// The pixel count when the three frames keep the size limits, else 0.
int CheckedPixelCount(const CImageFrameT<unsigned short>& frame,
                      const CImageFrameT<unsigned char>& brightCounter,
                      const CImageFrameT<unsigned short>& mask) {
  const int width = frame.Width();
  const int height = frame.Height();
  if (width <= 0 || width > kMaxWidth || width % 32 != 0) return 0;
  if (height <= 0 || height > kMaxHeight) return 0;
  const int pixels = width * height;
  if (frame.Data() == nullptr || frame.Count() < pixels) return 0;
  if (!MatchesFrame(mask, frame, pixels) || !MatchesFrame(brightCounter, frame, pixels)) return 0;
  return pixels;
}

// The working frame becomes a copy of frame; it is reallocated only when the
// element count changes.
bool CopyToWorkingFrame(const CImageFrameT<unsigned short>& frame,
                        CImageFrameT<unsigned short>& working) {
  working = frame;
  return working.Count() == frame.Count();
}

}  // namespace

unsigned CBlobDetector::operator()(const CImageFrameT<unsigned short>& frame,
                                   unsigned char threshold,
                                   CImageFrameT<unsigned char>& brightCounter,
                                   const CImageFrameT<unsigned short>& mask, int counterInterval) {
  const int pixels = CheckedPixelCount(frame, brightCounter, mask);
  if (pixels == 0) return 0;
  BlobDetectorState& state = State();
  // Memory first: a failed allocation leaves every output untouched.
  if (!state.bits.EnsureSize(frame.Width(), frame.Height())) return 0;
  if (!CopyToWorkingFrame(frame, state.working)) return 0;

  const unsigned interval = counterInterval == 0 ? 1u : static_cast<unsigned>(counterInterval);
  if (state.callCount % interval == 0) {
    const auto counterThreshold = static_cast<unsigned char>(threshold - kCounterThresholdDrop);
    UpdateBrightCounter(frame.Data(), brightCounter.Data(), counterThreshold, pixels);
    state.callCount = 0;
  }
  ++state.callCount;

  AndFrame16(state.working.Data(), mask.Data(), pixels);
  ThresholdLuma16ToBits(state.working.Data(), state.bits.Words(), threshold, pixels);
  state.labeller.Detect(state.bits.Words(), frame.Width(), frame.Height());
  return state.labeller.objectCount;
}

const TBlobObject* CBlobDetector::GetObjs() const { return State().labeller.objects; }

CBlobDetector& CBlobDetector::operator=(const CBlobDetector&) { return *this; }
