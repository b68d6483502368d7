// Vistrel: the vision and calibration library.
//
// The exported classes hold no data: each fronts one process-wide object inside
// the library, created on first use and destroyed when the library unloads, so
// any number of instances act on the same state. None of them is reentrant.
// Frames cross the boundary by reference for the length of one call and stay
// owned by the side that made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/types.h"

#if defined(VISTREL_BUILD)
#define VISTREL_API __attribute__((visibility("default")))
#else
#define VISTREL_API
#endif

// A frame of width x height elements of T, row after row without padding.
// The data is owned and aligned to 32 bytes (the pixel kernels load it in
// 16-byte steps). CImageFrameT<unsigned char> holds grey images, 8-bit masks
// (0 or 255) and counters; CImageFrameT<unsigned short> holds camera frames as
// YUY2 byte pairs (luma in the low byte) and 16-bit masks (0 or 0xFFFF).
template <typename T>
class CImageFrameT {
 public:
  static constexpr size_t kAlignment = 32;

  CImageFrameT() = default;
  ~CImageFrameT() { Release(); }

  CImageFrameT(const CImageFrameT& other) { *this = other; }
  CImageFrameT(CImageFrameT&& other) noexcept { Swap(other); }

  // Reallocates (without clearing) only when the element counts differ, then
  // copies every element.
  CImageFrameT& operator=(const CImageFrameT& other) {
    if (this == &other) return *this;
    if (count_ != other.count_) {
      Release();
      if (other.count_ > 0) {
        data_ = Allocate(other.count_);
        if (data_ == nullptr) return *this;
        count_ = other.count_;
      }
    }
    width_ = other.width_;
    height_ = other.height_;
    if (count_ > 0) std::memcpy(data_, other.data_, static_cast<size_t>(count_) * sizeof(T));
    return *this;
  }

  CImageFrameT& operator=(CImageFrameT&& other) noexcept {
    if (this != &other) {
      Release();
      Swap(other);
    }
    return *this;
  }

  // Sizes the frame for width x height pixels of bytesPerPixel bytes: the
  // element count becomes ceil(width * height * bytesPerPixel / sizeof(T)).
  // New memory is zeroed; an unchanged element count keeps data and contents.
  // Returns 1, or 0 (frame left empty) for negative sizes, a count beyond
  // int32, or failed allocation.
  int Create(int width, int height, int bytesPerPixel) {
    if (width < 0 || height < 0 || bytesPerPixel < 0) {
      Release();
      return 0;
    }
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                           static_cast<uint64_t>(bytesPerPixel);
    const uint64_t count = (bytes + sizeof(T) - 1) / sizeof(T);
    if (count > static_cast<uint64_t>(INT32_MAX)) {
      Release();
      return 0;
    }
    if (data_ == nullptr || static_cast<uint64_t>(count_) != count) {
      Release();
      if (count > 0) {
        data_ = Allocate(static_cast<int32_t>(count));
        if (data_ == nullptr) return 0;
        std::memset(data_, 0, static_cast<size_t>(count) * sizeof(T));
        count_ = static_cast<int32_t>(count);
      }
    }
    width_ = width;
    height_ = height;
    return 1;
  }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  int32_t Count() const { return count_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

 private:
  static T* Allocate(int32_t count) {
    size_t bytes = static_cast<size_t>(count) * sizeof(T);
    bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    return static_cast<T*>(std::aligned_alloc(kAlignment, bytes));
  }

  void Release() {
    std::free(data_);
    data_ = nullptr;
    count_ = 0;
    width_ = 0;
    height_ = 0;
  }

  void Swap(CImageFrameT& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
  }

  T* data_ = nullptr;
  int32_t count_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// One blob of a frame. Coordinates are pixels; right and bottom are exclusive.
struct TBlobObject {
  int32_t area;     // pixel count
  int32_t sumY;     // sum of the rows of all pixels
  int32_t sumX;     // sum of the columns of all pixels
  int32_t centerX;  // (sumX + area / 2) / area
  int32_t centerY;  // (sumY + area / 2) / area
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t closedFlag;  // 1 when the blob closed at the end of a row
};
static_assert(sizeof(TBlobObject) == 40);

// One calibration pair: screen pixels and camera sixteenths of a pixel. All
// zero marks a pattern position that was not matched.
struct TCalibCoordPair {
  int32_t screenX;
  int32_t screenY;
  int32_t cameraX;
  int32_t cameraY;
};
static_assert(sizeof(TCalibCoordPair) == 16);

// The calibration model: polynomials of degree 1 to 5 from camera to screen
// coordinates, the degree chosen from the number of pairs. One current model
// serves the whole process.
class VISTREL_API CalibrateAlog {
 public:
  // Fits a new current model to the pairs (screenPoints[i], cameraPoints[i]);
  // camera points outside cameraSize are clamped into it. Returns 1 when a
  // model was fitted; 0 for fewer than 3 pairs, lists of different lengths, a
  // screen side of 0 or a camera side <= 0, or pairs the solver finds
  // rank-deficient. A refusal keeps the model that was current before.
  int CaclCalibrationParams(const std::vector<POINT>& screenPoints,
                            const std::vector<POINT>& cameraPoints, const SIZE& screenSize,
                            const SIZE& cameraSize);
  // Maps a camera point through the current model; camera coordinates outside
  // the fitted camera size are clamped into it. (0, 0) without a model. Never
  // allocates; safe to call from several threads while no fit runs.
  POINT GetScreenCoord(POINT& cameraPoint);
  CalibrateAlog& operator=(const CalibrateAlog&);
};

// Sees every camera frame after masking and before the spot tracker, on the
// capture thread; the frame is valid for the call only.
class INewFrameEventSink {
 public:
  virtual ~INewFrameEventSink() = default;
  virtual void OnNewFrame(const CImageFrameT<unsigned short>& frame) = 0;
};

// Finds the bright blobs of a camera frame.
class VISTREL_API CBlobDetector {
 public:
  // frame: YUY2 pairs; a pixel is foreground when (frame AND mask) has luma
  // >= threshold. Every counterInterval calls (0 counts as 1) the bright
  // counter frame is updated from the unmasked frame with threshold - 40
  // (mod 256). All three frames have the same size; the width must be a
  // multiple of 32 and at most 640, the height at most 480. Returns the
  // number of blobs, 0 to 256; a frame that breaks the size limits gives 0,
  // touches nothing and does not count towards the counter interval.
  unsigned operator()(const CImageFrameT<unsigned short>& frame, unsigned char threshold,
                      CImageFrameT<unsigned char>& brightCounter,
                      const CImageFrameT<unsigned short>& mask, int counterInterval);
  // The blob table of the last call, in the labeller's order; valid until the
  // next call on any instance. All zero before the first call.
  const TBlobObject* GetObjs() const;
  CBlobDetector& operator=(const CBlobDetector&);
};

// Posted to the detection's notify window when it ends: wParam 0, lParam 1
// when a screen area was found, 0 when none was found or the user cancelled
// with Escape on the board.
inline constexpr UINT kMsgScreenDetectFinished = WM_USER + 21;

// Finds the part of the camera image that shows the screen: a full-screen
// board ramps from black to white and back, one step every 5 frames, and the
// frames kept at full white and full black give the mask.
class VISTREL_API CScreenAreaDetector {
 public:
  // Starts a detection that reports to notifyWindow with
  // kMsgScreenDetectFinished 182 frames later. Restarts a running one. Call
  // on the UI thread, then register the sink. Always returns 1.
  int StartDetect(HWND notifyWindow);
  // Takes the board down and stops the detection without any message; the
  // mask keeps what it holds. Always returns 1.
  int End();
  // The mask of the last completed detection: 255 on the screen area, 0
  // elsewhere, the camera frame's size; empty before the first one.
  const CImageFrameT<unsigned char>& GetMaskFrame() const;
  // The detector as the frame sink that drives it, on the capture thread.
  operator INewFrameEventSink*();
  operator INewFrameEventSink&();
  CScreenAreaDetector& operator=(const CScreenAreaDetector&);
};

extern "C" {
// Copies dir as the root of the library's working files; null sets "".
// Nothing is checked or created on disk.
VISTREL_API void ALGOAPI_SetIntermediateDir(const wchar_t* dir);
// The library's own copy of the intermediate directory (initially
// "./Intermediate"), valid until the next ALGOAPI_SetIntermediateDir.
VISTREL_API const wchar_t* ALGOAPI_GetIntermediateDir();
}

// Pattern kinds 0 to 8 give 9 to 17 pattern columns; any other value 11.
enum E_AutoCalibratePattern : int32_t {
  E_CALIBRATE_PATTERN_9_COLS = 0,
  E_CALIBRATE_PATTERN_10_COLS,
  E_CALIBRATE_PATTERN_11_COLS,
  E_CALIBRATE_PATTERN_12_COLS,
  E_CALIBRATE_PATTERN_13_COLS,
  E_CALIBRATE_PATTERN_14_COLS,
  E_CALIBRATE_PATTERN_15_COLS,
  E_CALIBRATE_PATTERN_16_COLS,
  E_CALIBRATE_PATTERN_17_COLS,
};

// 1 also writes the level-1 debug images of an automatic calibration.
enum ECalibrationDebugLevel : int32_t {
  E_CALIB_DEBUG_LEVEL_CONCISE = 0,
  E_CALIB_DEBUG_LEVEL_VERBOSE = 1,
};

// What automatic calibration asks of the camera. The library sends 4, 5, 7
// and 8; the program also answers the others.
enum EChangeCalibCameraParams : int32_t {
  E_CAMERA_AUTO_CALIBRATE_NORMAL = 1,
  E_CAMERA_AUTO_MASK = 2,
  E_CAMERA_BRIGHTNESS_INCREASE = 4,  // argument: |target - measured mean luma|
  E_CAMERA_BRIGHTNESS_DECREASE = 5,  // the same
  E_CAMERA_AUTO_CALIBRATE_PLAYBACK = 6,
  E_CAMERA_CONTRAST_DEFAULT = 7,  // argument 0
  E_CAMERA_CONTRAST_SET = 8,      // argument: the contrast wanted, 170
};

// Called on the thread that processes frames; the result is ignored.
using CHANGECAMERAPARAMSPROC = int (*)(EChangeCalibCameraParams request, void* context,
                                       unsigned char argument);

// Sent to the calibrator's window (GetCalibrateHWnd) with each camera frame:
// lParam a CImageFrameT<unsigned short>*.
inline constexpr UINT kMsgCalibrateFrame = WM_USER + 8;
// Posted to the notify window when a calibration ends: wParam the result
// code (0 success, 1 screen or border squares not found, 3 pattern not found
// or matched, 4 interrupted), lParam 1 for a simulation.
inline constexpr UINT kMsgCalibrateFinished = WM_USER + 9;

// Automatic calibration: shows white, black, border squares and the two
// halves of a chequered pattern in a full-screen window, reads the camera
// frames the program sends to that window (kMsgCalibrateFrame), and posts
// kMsgCalibrateFinished to the notify window when it ends.
class VISTREL_API CAutoCalibrator {
 public:
  // Returns 0 when the calibration started, -10 when one is running (only
  // the debug level changes then). Must be called on the thread that will
  // receive the frames.
  long StartCalibrating(HWND notifyWindow, E_AutoCalibratePattern pattern,
                        unsigned char targetBrightness, CHANGECAMERAPARAMSPROC callback,
                        void* context, ECalibrationDebugLevel debugLevel, int keepFiles,
                        int recordVideo);
  void EndCalibrating();
  // Replays an AVI file recorded by a calibration on a thread of its own.
  // Returns 1 when started, 0 when the file cannot be opened as video.
  int DoSimulateCalibrate(const wchar_t* videoPath, HWND notifyWindow, unsigned screenWidth,
                          unsigned screenHeight, unsigned char targetBrightness,
                          E_AutoCalibratePattern pattern, ECalibrationDebugLevel debugLevel);
  // Results of the last successful run: 14 border pairs, then one pair per
  // pattern marker (all zero where unmatched).
  const CImageFrameT<unsigned char>& GetMaskFrame() const;
  int GetValidCalibratePtNumber() const;
  // Null for an index outside the results.
  const TCalibCoordPair* GetCalibrateMarkerCoord(int index) const;
  HWND GetCalibrateHWnd() const;
  std::wstring GetCalibrateIntermediataDirName();
  SIZE GetScreenSize() const;
  // From now on every frame only adjusts the brightness, until the next start.
  void TestAutoBrightnessControl(CHANGECAMERAPARAMSPROC callback, void* context);
  void ViewCalibratePattern();
  CAutoCalibrator& operator=(const CAutoCalibrator&);
};
