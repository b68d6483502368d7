/*
 * Finds the part of a camera image that shows the screen. A full-screen board is stepped up to
 * white and back down to black, a frame is kept at each end, and ComputeScreenAreaMask turns the
 * difference of the two into a mask. OnNewFrame drives the run through state_, one phase after the
 * other, and the result is posted to the window given to StartDetect. Phase changes use
 * compare-and-exchange, so a frame in progress cannot undo a stop or restart. The board is shared
 * under boardMutex_.
 */
#include "ScreenAreaDetector.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <utility>

#include "BitmapOutput.h"
#include "Directories.h"
#include "LargestRegion.h"
#include "LumaImage.h"
#include "platform/ui.h"

using lumeno::platform::Surface;

namespace {

constexpr int kGreyLevels = 256;
constexpr int kSmoothingRadius = 2;
// The search for the dark peak skips the levels below this, so the many pixels that hardly changed
// cannot win it.
constexpr int kFirstDarkLevel = 5;
constexpr int kThresholdWithoutValley = 5;
constexpr int kLowestThreshold = 1;
constexpr unsigned char kInside = 255;

int64_t PixelCount(int width, int height) { return int64_t{width} * int64_t{height}; }

// LumaOf fills missing elements with 0, so a short frame can be recognised only from the original,
// not from its luma image.
bool HoldsItsPixels(const CImageFrameT<unsigned short>& frame) {
  return frame.Data() != nullptr && frame.Count() >= PixelCount(frame.Width(), frame.Height());
}

void ClearFrame(CImageFrameT<unsigned char>& frame) {
  if (frame.Data() != nullptr) std::memset(frame.Data(), 0, static_cast<size_t>(frame.Count()));
}

void Difference(const CImageFrameT<unsigned char>& white, const CImageFrameT<unsigned char>& black,
                CImageFrameT<unsigned char>& difference) {
  const int64_t pixels = PixelCount(white.Width(), white.Height());
  const unsigned char* w = white.Data();
  const unsigned char* b = black.Data();
  unsigned char* d = difference.Data();
  // Pixels that were brighter in the black frame become 0 instead of wrapping round to a high
  // value.
  for (int64_t i = 0; i < pixels; ++i)
    d[i] = w[i] > b[i] ? static_cast<unsigned char>(w[i] - b[i]) : 0;
}

std::array<uint32_t, kGreyLevels> Histogram(const CImageFrameT<unsigned char>& image) {
  std::array<uint32_t, kGreyLevels> bins{};
  const int64_t pixels = PixelCount(image.Width(), image.Height());
  const unsigned char* p = image.Data();
  for (int64_t i = 0; i < pixels; ++i) ++bins[p[i]];
  return bins;
}

void Binarise(CImageFrameT<unsigned char>& image, int threshold) {
  const int64_t pixels = PixelCount(image.Width(), image.Height());
  unsigned char* p = image.Data();
  for (int64_t i = 0; i < pixels; ++i) p[i] = p[i] >= threshold ? kInside : 0;
}

// Each bin averaged with its neighbours within kSmoothingRadius that exist.
std::array<uint32_t, kGreyLevels> Smooth(const std::array<uint32_t, kGreyLevels>& bins) {
  std::array<uint32_t, kGreyLevels> smoothed{};
  for (int k = 0; k < kGreyLevels; ++k) {
    const int from = std::max(0, k - kSmoothingRadius);
    const int to = std::min(kGreyLevels - 1, k + kSmoothingRadius);
    // Five 32-bit counts can exceed 32 bits, so the sum is wider.
    uint64_t sum = 0;
    for (int i = from; i <= to; ++i) sum += bins[i];
    // At the ends fewer bins exist: level 0 is the average of bins 0 to 2, divided by 3.
    smoothed[k] = static_cast<uint32_t>(sum / static_cast<uint64_t>(to - from + 1));
  }
  return smoothed;
}

// The first level of [from, to) with the largest count above 0; 0 if none.
int FirstPeak(const std::array<uint32_t, kGreyLevels>& s, int from, int to) {
  int peak = 0;
  uint32_t best = 0;
  for (int k = from; k < to; ++k) {
    // The strict comparison keeps the lowest of equal peaks, and an empty range leaves 0.
    if (s[k] > best) {
      best = s[k];
      peak = k;
    }
  }
  return peak;
}

// The first level of [from, to) with the smallest count; from must be < to.
int FirstValley(const std::array<uint32_t, kGreyLevels>& s, int from, int to) {
  int valley = from;
  for (int k = from + 1; k < to; ++k) {
    if (s[k] < s[valley]) valley = k;
  }
  return valley;
}

// The name holds the local time down to the second, so runs started in different seconds normally
// get separate folders.
std::wstring RunFolderPath() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  wchar_t stamp[64];
  std::swprintf(stamp, std::size(stamp), L"/AutoMask/%04d_%02d_%02d_%02d_%02d_%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  return std::wstring(ALGOAPI_GetIntermediateDir()) + stamp;
}

}  // namespace

// Looks for a dark and a bright peak in the smoothed histogram and puts the threshold in the
// lowest point between them. With a top of 200, the dark peak is sought in levels 5 to 99 and the
// bright one in 100 to 199. A dark peak at 20 and a bright one at 150 then put the threshold at
// the first minimum from 20 to 149.
ScreenAreaThreshold ChooseScreenAreaThreshold(const std::array<uint32_t, 256>& histogram,
                                              int64_t pixelCount) {
  const std::array<uint32_t, kGreyLevels> s = Smooth(histogram);
  ScreenAreaThreshold result;
  // The average count per level: 307200 pixels give 1200. The top is the highest level that
  // reaches it, so a few very bright pixels do not stretch the range.
  const int64_t floor = pixelCount / kGreyLevels;
  for (int k = kGreyLevels - 1; k >= 0; --k) {
    if (s[k] >= floor) {
      result.top = k;
      break;
    }
  }
  const int half = result.top / 2;
  result.darkPeak = FirstPeak(s, kFirstDarkLevel, half);
  result.brightPeak = FirstPeak(s, half, result.top);
  // FirstValley needs a range that is not empty, which this comparison ensures. A bright half
  // without any counts yields peak 0 and so takes the fixed threshold.
  result.threshold = result.darkPeak < result.brightPeak
                         ? FirstValley(s, result.darkPeak, result.brightPeak)
                         : kThresholdWithoutValley;
  // A valley at 0 would take every unchanged pixel for the screen, so that a
  // camera that saw no change at all would report the whole image.
  result.threshold = std::max(result.threshold, kLowestThreshold);
  return result;
}

int ComputeScreenAreaMask(const CImageFrameT<unsigned short>& white,
                          const CImageFrameT<unsigned short>& black,
                          CImageFrameT<unsigned char>& mask) {
  CImageFrameT<unsigned char> whiteLuma;
  CImageFrameT<unsigned char> blackLuma;
  LumaOf(white, whiteLuma);
  LumaOf(black, blackLuma);
  SaveDebugFrame(whiteLuma, L"ScreenAutoDetectorWhite.bmp");
  SaveDebugFrame(blackLuma, L"ScreenAutoDetectorBlack.bmp");

  // The mask is sized before the frames are compared, so a failed comparison still leaves a
  // cleared mask of the white frame's size.
  const bool sized = mask.Create(white.Width(), white.Height(), 1) == 1;
  // Frames of two camera formats show the screen at two scales: their
  // difference says nothing, so that counts as no area found.
  const bool comparable = sized && white.Width() == black.Width() &&
                          white.Height() == black.Height() && HoldsItsPixels(white) &&
                          HoldsItsPixels(black) && whiteLuma.Data() != nullptr &&
                          blackLuma.Data() != nullptr;
  int found = 0;
  if (comparable) {
    Difference(whiteLuma, blackLuma, mask);
    const ScreenAreaThreshold t =
        ChooseScreenAreaThreshold(Histogram(mask), PixelCount(mask.Width(), mask.Height()));
    Binarise(mask, t.threshold);
    SaveDebugFrame(mask, L"ScreenAutoDetectorMask.bmp");
    found = KeepLargestRegion(mask) > 0 ? 1 : 0;
    if (found) FillRowsThenColumns(mask);
  } else {
    ClearFrame(mask);
    SaveDebugFrame(mask, L"ScreenAutoDetectorMask.bmp");
  }
  // KeepLargestRegion leaves the mask as it was when it runs out of memory.
  if (!found) ClearFrame(mask);
  SaveDebugFrame(mask, L"ScreenAutoDetectorMaskFrame.bmp");
  return found;
}

CScreenAreaDetectorImpl::~CScreenAreaDetectorImpl() { DestroyBoard(); }

int CScreenAreaDetectorImpl::StartDetect(HWND notifyWindow) {
  notifyWindow_.store(notifyWindow);
  // The old board and its input window must go before boardInput_ is overwritten, or the old
  // window could no longer be destroyed.
  DestroyBoard();
  SetCurrentDebugDirectory(RunFolderPath().c_str());

  boardInput_ = CreateMessageWindow(
      [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return OnBoardInput(h, m, w, l); });
  std::shared_ptr<Surface> board = Surface::Create(boardInput_);
  if (board) {
    board->ShowFullScreen();
  } else {
    // Without a board the input window has no use. The run starts all the same, as the users of
    // Board() test for null.
    DestroyWindow(boardInput_);
    boardInput_ = nullptr;
  }
  {
    std::lock_guard lock(boardMutex_);
    board_ = std::move(board);
  }
  // Set last, so that a frame sees the start state only once the new board is in place.
  state_.store(kDetectStart);
  return 1;
}

// Ends a run without posting a message; the last mask is left as it is.
int CScreenAreaDetectorImpl::End() {
  DestroyBoard();
  state_.store(kDetectIdle);
  return 1;
}

void CScreenAreaDetectorImpl::OnNewFrame(const CImageFrameT<unsigned short>& frame) {
  switch (state_.load()) {
    case kDetectStart: {
      frameCounter_ = 0;
      greyLevel_ = 0;
      int32_t expected = kDetectStart;
      // Fails if End or Escape has changed the state since it was loaded, and the run then stays
      // stopped.
      state_.compare_exchange_strong(expected, kDetectRampUp);
      break;
    }
    case kDetectRampUp:
      RampUp(frame);
      break;
    case kDetectRampDown:
      RampDown(frame);
      break;
    case kDetectEvaluate:
      Evaluate();
      break;
    default:
      break;
  }
}

// Waits kFramesPerStep frames at each grey level, then paints the next one. The same wait follows
// the last step, so the white frame is not taken straight after the paint. kGreyStep must divide
// 255: a step of 51 reaches 255 after five paints, while a step that misses 255 would wrap the
// 8-bit level.
void CScreenAreaDetectorImpl::RampUp(const CImageFrameT<unsigned short>& frame) {
  if (++frameCounter_ < kFramesPerStep) return;
  frameCounter_ = 0;
  if (greyLevel_ != 255) {
    greyLevel_ = static_cast<uint8_t>(greyLevel_ + kGreyStep);
    PaintBoard(greyLevel_);
    return;
  }
  // Stored before the state moves on, because Evaluate relies on both frames being there.
  whiteFrame_ = frame;
  int32_t expected = kDetectRampUp;
  state_.compare_exchange_strong(expected, kDetectRampDown);
}

// Mirrors RampUp and starts from the 255 it left in greyLevel_; the black frame is kept once the
// level is back at 0.
void CScreenAreaDetectorImpl::RampDown(const CImageFrameT<unsigned short>& frame) {
  if (++frameCounter_ < kFramesPerStep) return;
  frameCounter_ = 0;
  if (greyLevel_ != 0) {
    greyLevel_ = static_cast<uint8_t>(greyLevel_ - kGreyStep);
    PaintBoard(greyLevel_);
    return;
  }
  blackFrame_ = frame;
  int32_t expected = kDetectRampDown;
  state_.compare_exchange_strong(expected, kDetectEvaluate);
}

void CScreenAreaDetectorImpl::Evaluate() {
  // Writes mask_ before the state is checked, so a run stopped during this call still replaces the
  // previous mask.
  const int found = ComputeScreenAreaMask(whiteFrame_, blackFrame_, mask_);
  int32_t expected = kDetectEvaluate;
  // An End, Escape or restart meanwhile has already answered the caller.
  if (!state_.compare_exchange_strong(expected, kDetectIdle)) return;
  // The board is hidden before the message goes out, so the receiver does not find it still
  // showing.
  if (auto board = Board()) board->Hide();
  PostFinished(found);
}

void CScreenAreaDetectorImpl::PaintBoard(uint8_t grey) {
  if (auto board = Board()) board->Fill(RGB(grey, grey, grey));
}

// Hands out a counted reference, so a surface stays alive while a caller paints it even if
// DestroyBoard runs at the same time. The lock covers only the copy, not the painting.
std::shared_ptr<Surface> CScreenAreaDetectorImpl::Board() {
  std::lock_guard lock(boardMutex_);
  return board_;
}

void CScreenAreaDetectorImpl::DestroyBoard() {
  std::shared_ptr<Surface> board;
  {
    std::lock_guard lock(boardMutex_);
    board = std::move(board_);
  }
  board.reset();  // outside the lock: the frame thread may hold the last reference
  if (boardInput_ != nullptr) {
    DestroyWindow(boardInput_);
    boardInput_ = nullptr;
  }
}

// Reacts to the release of Escape while the board is visible: hides it and reports that nothing
// was found.
LRESULT CScreenAreaDetectorImpl::OnBoardInput(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message != WM_KEYUP || wParam != VK_ESCAPE) return 0;
  auto board = Board();
  if (!board || !board->IsVisible()) return 0;
  board->Hide();
  // Only one of Escape and a finishing evaluation answers the caller.
  if (state_.exchange(kDetectIdle) != kDetectIdle) PostFinished(0);
  return 0;
}

void CScreenAreaDetectorImpl::PostFinished(LPARAM found) const {
  PostMessage(notifyWindow_.load(), kMsgScreenDetectFinished, 0, found);
}

// Never destroyed: its board window belongs to the window system, which is
// torn down before static objects at exit.
CScreenAreaDetectorImpl& ScreenAreaDetector() {
  // All CScreenAreaDetector objects forward to this one instance, so they share one run and one
  // mask.
  static auto* detector = new CScreenAreaDetectorImpl;
  return *detector;
}

int CScreenAreaDetector::StartDetect(HWND notifyWindow) {
  return ScreenAreaDetector().StartDetect(notifyWindow);
}

int CScreenAreaDetector::End() { return ScreenAreaDetector().End(); }

const CImageFrameT<unsigned char>& CScreenAreaDetector::GetMaskFrame() const {
  return ScreenAreaDetector().GetMaskFrame();
}

// These conversions let the forwarding object be passed where a frame sink is expected; the frames
// then go straight to the shared detector.
CScreenAreaDetector::operator INewFrameEventSink*() { return &ScreenAreaDetector(); }

CScreenAreaDetector::operator INewFrameEventSink&() { return ScreenAreaDetector(); }

// Nothing is copied, since the run's state lives in the shared instance.
CScreenAreaDetector& CScreenAreaDetector::operator=(const CScreenAreaDetector&) { return *this; }
