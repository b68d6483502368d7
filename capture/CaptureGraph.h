// The capture pipeline: a video source, caps that state the wanted format,
// and an appsink whose samples go through the frame filter on the
// pipeline's streaming thread. Errors of the running pipeline (a camera
// unplugged mid-stream) reach the owner like a removal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CameraFormat.h"
#include "MotionDetectFilter.h"
#include "ProgramMessages.h"
#include "platform/messages.h"
#include "platform/types.h"

class QWidget;
typedef struct _GstElement GstElement;
typedef struct _GstAppSink GstAppSink;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace lumeno::capture {

// A source element by factory name with its properties as text; no
// pipeline syntax is parsed, so a device path cannot change the pipeline.
struct TSourceElement {
  std::string element;  // "v4l2src", "videotestsrc", "appsrc", ...
  std::vector<std::pair<std::string, std::string>> properties;
};

// The wanted format; the pipeline states it as caps.
struct TCaptureFormat {
  uint32_t compression = kFourCcYuy2;  // kFourCcYuy2 or kFourCcMjpg
  int32_t width = 640;
  int32_t height = 480;
  int32_t framesPerSecond = 30;  // 0: whatever the source gives
};

// The pipeline's format of a catalogue format: its size, code and rate
// (0 when the driver gave no interval).
TCaptureFormat CaptureFormatOf(const CameraFormat& format);

// The V4L2 source for a capture node such as "/dev/video0".
TSourceElement V4l2Source(const std::string& deviceNode);

class CCaptureGraph {
 public:
  CCaptureGraph();
  ~CCaptureGraph();
  CCaptureGraph(const CCaptureGraph&) = delete;
  CCaptureGraph& operator=(const CCaptureGraph&) = delete;

  // Builds and runs source ! caps ! appsink around a new frame filter, then
  // starts tracking. False (nothing left running) when a teardown is in
  // progress, an element is missing, a property is refused, the pipeline
  // does not reach playing, or the tracker refuses the size. A later failure
  // of the pipeline is posted to notifyWindow as kMsgCaptureFailed.
  bool Start(const TSourceElement& source, const TCaptureFormat& format, HWND previewWindow,
             HWND notifyWindow, tracking::TrackerParts parts = {});
  // Stops the tracker and tears the pipeline down.
  void Stop();
  bool Running() const { return running_.load() != 0; }

  // The filter of the running pipeline, null when there is none.
  CMotionDetectFilter* Filter() { return filter_.get(); }
  // The running source element (appsrc feeders push into it), null when none.
  GstElement* Source() { return source_; }
  // Shows the controls of the running V4L2 camera in a dialog with a slider
  // each (on a second descriptor of its node), modally. False when no V4L2
  // source runs or its node cannot be opened.
  bool ShowCameraPropertyPages(QWidget* owner, const std::string& cameraName);
  // The text of the last pipeline error.
  std::string PipelineError() const;
  // Samples the filter refused (undecodable, wrong format).
  int64_t RefusedSamples() const { return refused_.load(); }

 private:
  static int OnNewSample(GstAppSink* sink, void* self);
  static int OnBusMessage(GstBus* bus, GstMessage* message, void* self);
  void TearDown();
  void ReportError(const std::string& text);

  GstElement* pipeline_ = nullptr;
  GstElement* source_ = nullptr;
  std::unique_ptr<CMotionDetectFilter> filter_;
  TCaptureFormat format_;
  std::string deviceNode_;       // of a running V4L2 source, else empty
  std::vector<uint8_t> output_;  // streaming thread only
  std::atomic<HWND> notifyWindow_{nullptr};
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> tearingDown_{0};
  std::atomic<int32_t> errorReported_{0};
  std::atomic<int64_t> refused_{0};
  mutable std::mutex errorLock_;  // guards error_
  std::string error_;
};

}  // namespace lumeno::capture
