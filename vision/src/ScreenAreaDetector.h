// The screen area detector behind CScreenAreaDetector: a full-screen board
// that ramps from black to white and back while camera frames arrive, and
// the mask of the camera image made from the frames kept at full white and
// at full black.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Vistrel.h"
#include "platform/messages.h"
#include "platform/surface.h"
#include "platform/types.h"

// The values the threshold is chosen from, all grey levels of the difference.
struct ScreenAreaThreshold {
  int top = 0;         // highest level whose smoothed count reaches pixels / 256
  int darkPeak = 0;    // p1
  int brightPeak = 0;  // p2
  int threshold = 5;   // t
};

// Picks the binarising threshold of a white-minus-black difference from its
// 256-bin histogram of pixelCount pixels: smoothing over 5 bins (fewer at the
// ends), the top level, the dark peak in [5, top / 2), the bright peak in
// [top / 2, top), and the first valley between them; 5 when the peaks leave
// no room for a valley. Never below 1: a difference of 0 is never screen.
ScreenAreaThreshold ChooseScreenAreaThreshold(const std::array<uint32_t, 256>& histogram,
                                              int64_t pixelCount);

// Turns the luma of a white and a black camera frame (YUY2 pairs) into mask:
// sized like white, 255 on the largest bright region of the difference after
// its row-and-column fill, 0 elsewhere. Writes the numbered debug images
// ScreenAutoDetectorWhite/Black/Mask/MaskFrame.bmp to the current debug
// directory. Returns 1 when an area was found; 0 (mask all 0) when no pixel
// reaches the threshold, when the two frames differ in size, or when a frame
// has fewer elements than pixels. Allocates its working images for the call.
int ComputeScreenAreaMask(const CImageFrameT<unsigned short>& white,
                          const CImageFrameT<unsigned short>& black,
                          CImageFrameT<unsigned char>& mask);

// The process-wide detector. OnNewFrame runs on the capture thread;
// StartDetect, End, GetMaskFrame and the board's key input on the UI thread,
// which owns the board and its input window.
class CScreenAreaDetectorImpl : public INewFrameEventSink {
 public:
  enum State : int32_t {
    kDetectStart = 0,
    kDetectRampUp = 1,
    kDetectRampDown = 2,
    kDetectEvaluate = 3,
    kDetectIdle = 4,
  };

  CScreenAreaDetectorImpl() = default;
  ~CScreenAreaDetectorImpl() override;
  CScreenAreaDetectorImpl(const CScreenAreaDetectorImpl&) = delete;
  CScreenAreaDetectorImpl& operator=(const CScreenAreaDetectorImpl&) = delete;

  // Starts a detection that reports to notifyWindow: a new run folder under
  // the intermediate directory becomes the debug directory, a new board
  // covers the screen, state 0. Always 1; without a board (no widget
  // application) the frames still drive the detection, unpainted.
  int StartDetect(HWND notifyWindow);
  // Destroys the board and goes idle without posting anything. Always 1.
  int End();
  const CImageFrameT<unsigned char>& GetMaskFrame() const { return mask_; }
  void OnNewFrame(const CImageFrameT<unsigned short>& frame) override;

  State CurrentState() const { return static_cast<State>(state_.load()); }

 private:
  static constexpr int kFramesPerStep = 5;
  static constexpr int kGreyStep = 15;

  void RampUp(const CImageFrameT<unsigned short>& frame);
  void RampDown(const CImageFrameT<unsigned short>& frame);
  void Evaluate();
  void PaintBoard(uint8_t grey);
  std::shared_ptr<lumeno::platform::Surface> Board();
  void DestroyBoard();
  LRESULT OnBoardInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void PostFinished(LPARAM found) const;

  // Written by both threads: End and Escape set it to idle while frames run.
  // A frame's transition is a compare-exchange from the state it acted on, so
  // a concurrent End, Escape or restart wins over it.
  std::atomic<int32_t> state_{kDetectStart};
  int32_t frameCounter_ = 0;  // capture thread only
  uint8_t greyLevel_ = 0;     // capture thread only
  CImageFrameT<unsigned short> blackFrame_;
  CImageFrameT<unsigned short> whiteFrame_;
  CImageFrameT<unsigned char> mask_;
  std::mutex
      boardMutex_;  // guards board_: replaced on the UI thread, drawn from the capture thread
  std::shared_ptr<lumeno::platform::Surface> board_;
  HWND boardInput_ = nullptr;  // the board's key input; UI thread only
  std::atomic<HWND> notifyWindow_{nullptr};
};

// The process-wide detector, made on first use and destroyed at unload.
CScreenAreaDetectorImpl& ScreenAreaDetector();
