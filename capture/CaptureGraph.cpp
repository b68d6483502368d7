/*
 * Runs a GStreamer pipeline of source, caps filter and appsink, and passes each mapped frame to a
 * motion-detection filter together with an output buffer sized at start. Start builds the
 * pipeline, waits for it to play and only then starts tracking; Stop ends tracking before it takes
 * the pipeline down. Frames arrive on GStreamer's streaming thread and errors on whichever thread
 * posts them, so the flags both sides touch are atomic and the error text has its own lock. The
 * first error after a start is posted to the notify window, and the text is fetched through
 * PipelineError.
 */
#include "CaptureGraph.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>

#include "BufferHandOff.h"
#include "CameraControls.h"
#include "CameraPropertyDialog.h"
#include "platform/system.h"
#include "platform/ui.h"

namespace lumeno::capture {
namespace {

constexpr GstClockTime kStartWait = 5 * GST_SECOND;

// The caller owns the returned caps. MJPG is requested as image/jpeg; any other compression is
// requested as raw YUY2.
GstCaps* CapsOf(const TCaptureFormat& format) {
  GstCaps* caps =
      format.compression == kFourCcMjpg
          ? gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, format.width, "height",
                                G_TYPE_INT, format.height, nullptr)
          : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width", G_TYPE_INT,
                                format.width, "height", G_TYPE_INT, format.height, nullptr);
  // Without a known rate the framerate field is left out, so negotiation is free to pick one.
  if (format.framesPerSecond > 0) {
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, format.framesPerSecond, 1, nullptr);
  }
  return caps;
}

// Only properties the element has are set, each from its text.
bool SetProperties(GstElement* element, const TSourceElement& source) {
  for (const auto& [name, value] : source.properties) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), name.c_str()) == nullptr) {
      platform::DebugOutput(
          ("capture: " + source.element + " has no property " + name + "\n").c_str());
      return false;
    }
    // Converts the text to the property's own type, so numbers, enums and strings all come through
    // the same string pair.
    gst_util_set_object_arg(G_OBJECT(element), name.c_str(), value.c_str());
  }
  return true;
}

bool WaitUntilPlaying(GstElement* pipeline) {
  const GstStateChangeReturn started = gst_element_set_state(pipeline, GST_STATE_PLAYING);
  if (started == GST_STATE_CHANGE_FAILURE) return false;
  // A live source answers NO_PREROLL rather than SUCCESS; both count as started, and only ASYNC
  // needs the wait below.
  if (started != GST_STATE_CHANGE_ASYNC) return true;
  return gst_element_get_state(pipeline, nullptr, nullptr, kStartWait) != GST_STATE_CHANGE_FAILURE;
}

}  // namespace

TCaptureFormat CaptureFormatOf(const CameraFormat& format) {
  TCaptureFormat capture;
  const auto& header = format.videoInfo.bmiHeader;
  capture.compression = header.biCompression;
  capture.width = header.biWidth;
  // A bitmap header may carry a negative height to mark top-down rows; the caps need the plain
  // size.
  capture.height = std::abs(header.biHeight);
  // The interval is seconds per frame, so the rate is its inverse: 1/30 gives 30 / 1 = 30. An
  // interval of 0/0 gives 0, which CapsOf takes as no rate.
  capture.framesPerSecond =
      format.intervalNumerator > 0 && format.intervalDenominator > 0
          ? static_cast<int32_t>(format.intervalDenominator / format.intervalNumerator)
          : 0;
  return capture;
}

TSourceElement V4l2Source(const std::string& deviceNode) {
  return TSourceElement{"v4l2src", {{"device", deviceNode}}};
}

CCaptureGraph::CCaptureGraph() = default;

CCaptureGraph::~CCaptureGraph() { Stop(); }

bool CCaptureGraph::Start(const TSourceElement& source, const TCaptureFormat& format,
                          HWND previewWindow, HWND notifyWindow, tracking::TrackerParts parts) {
  // Refuses a start that arrives while Stop is still at work. The Stop below then clears whatever
  // an earlier start left, so calling Start on a running graph restarts it.
  if (tearingDown_.load() != 0) return false;
  Stop();
  GError* initError = nullptr;
  if (!gst_init_check(nullptr, nullptr, &initError)) {
    if (initError != nullptr) g_error_free(initError);
    return false;
  }
  format_ = format;
  notifyWindow_.store(notifyWindow);
  errorReported_.store(0);
  refused_.store(0);
  {
    const std::lock_guard<std::mutex> lock(errorLock_);
    error_.clear();
  }
  filter_ = std::make_unique<CMotionDetectFilter>(std::move(parts));
  // Two bytes per pixel: 640 x 480 takes 614400 bytes. OnNewSample refuses frames that need more
  // than this.
  output_.assign(static_cast<size_t>(format.width) * format.height * 2, 0);

  pipeline_ = gst_pipeline_new("lumeno-capture");
  source_ = gst_element_factory_make(source.element.c_str(), "source");
  GstElement* caps = gst_element_factory_make("capsfilter", "format");
  GstElement* sink = gst_element_factory_make("appsink", "frames");
  if (source_ == nullptr || caps == nullptr || sink == nullptr) {
    // The elements are not in the pipeline yet, so each one that was made has to be released here;
    // after gst_bin_add_many the pipeline owns them and TearDown is enough.
    for (GstElement* e : {source_, caps, sink})
      if (e != nullptr) gst_object_unref(e);
    source_ = nullptr;
    TearDown();
    return false;
  }
  gst_bin_add_many(GST_BIN(pipeline_), source_, caps, sink, nullptr);
  GstCaps* wanted = CapsOf(format);
  g_object_set(caps, "caps", wanted, nullptr);
  // The filter holds its own reference to the caps, so this one is given back.
  gst_caps_unref(wanted);
  // The newest frames matter; an old one is dropped rather than queued.
  // No preroll either: a live source (a camera, the virtual camera's appsrc)
  // would otherwise hold the start until its first frame.
  g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 2, "drop", TRUE, "emit-signals",
               FALSE, nullptr);
  // The callback and the bus handler both get a bare pointer to this graph, so the pipeline must
  // be gone before the graph is; the destructor's Stop sees to that. Both are installed before the
  // state change, so errors raised during the start are reported too.
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = reinterpret_cast<GstFlowReturn (*)(GstAppSink*, gpointer)>(OnNewSample);
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, reinterpret_cast<GstBusSyncHandler>(OnBusMessage), this, nullptr);
  gst_object_unref(bus);

  if (!SetProperties(source_, source) || !gst_element_link_many(source_, caps, sink, nullptr) ||
      !WaitUntilPlaying(pipeline_)) {
    TearDown();
    return false;
  }
  if (!filter_->StartTracking(previewWindow, format.width, format.height)) {
    TearDown();
    return false;
  }
  running_.store(1);
  // Stays empty for any source but v4l2src, which is how ShowCameraPropertyPages knows there is no
  // camera node to open.
  deviceNode_.clear();
  if (source.element == "v4l2src") {
    for (const auto& [name, value] : source.properties)
      if (name == "device") deviceNode_ = value;
  }
  return true;
}

bool CCaptureGraph::ShowCameraPropertyPages(QWidget* owner, const std::string& cameraName) {
  // Stop leaves deviceNode_ filled, so the running flag has to be checked as well.
  if (running_.load() == 0 || deviceNode_.empty()) return false;
  const int fd = ::open(deviceNode_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // Borrows the descriptor, which is opened apart from the pipeline's own. The dialog is modal, so
  // the descriptor can be closed once the call returns.
  V4l2CameraControls controls(fd);
  const bool shown = ShowCameraPropertyDialog(owner, controls, QString::fromStdString(cameraName));
  ::close(fd);
  return shown;
}

void CCaptureGraph::Stop() {
  tearingDown_.store(1);
  // There is no filter before the first start or after a teardown, so Stop may be called at any
  // time, even twice.
  if (filter_) filter_->Tracker().Stop();
  running_.store(0);
  TearDown();
  tearingDown_.store(0);
}

void CCaptureGraph::TearDown() {
  if (pipeline_ != nullptr) {
    // Returns once the streaming thread has left the filter.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
  }
  source_ = nullptr;
  // Must come after the pipeline has reached NULL, since OnNewSample uses the filter without a
  // lock.
  filter_.reset();
}

std::string CCaptureGraph::PipelineError() const {
  const std::lock_guard<std::mutex> lock(errorLock_);
  return error_;
}

void CCaptureGraph::ReportError(const std::string& text) {
  {
    const std::lock_guard<std::mutex> lock(errorLock_);
    error_ = text;
  }
  platform::DebugOutput(("capture: " + text + "\n").c_str());
  // The exchange lets only the first error after a Start post the message; later ones just replace
  // the stored text.
  if (errorReported_.exchange(1) == 0) PostMessage(notifyWindow_.load(), kMsgCaptureFailed, 0, 0);
}

int CCaptureGraph::OnNewSample(GstAppSink* sink, void* self) {
  auto* graph = static_cast<CCaptureGraph*>(self);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_OK;
  TFrameSample frame;
  frame.compression = graph->format_.compression;
  frame.width = graph->format_.width;
  frame.height = graph->format_.height;
  // The negotiated caps take precedence over the requested size; a field missing from them leaves
  // the requested value in place.
  if (GstCaps* caps = gst_sample_get_caps(sample)) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &frame.width);
    gst_structure_get_int(s, "height", &frame.height);
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    TakeOverBuffer(buffer);
    frame.data = map.data;
    frame.size = map.size;
    const size_t frameBytes = static_cast<size_t>(frame.width) * frame.height * 2;
    if (graph->output_.size() < frameBytes) {
      graph->refused_.fetch_add(1);  // larger than negotiated: not ours to resize here
    } else if (!graph->filter_->Transform(frame, graph->output_.data(), graph->output_.size())) {
      graph->refused_.fetch_add(1);
    }
    gst_buffer_unmap(buffer, &map);
    HandOverBuffer(buffer);  // back to its pool, to be filled again
  }
  gst_sample_unref(sample);
  // A refused frame is only counted; returning OK keeps the stream running.
  return GST_FLOW_OK;
}

// Runs on the thread that posts the message; there is no bus reader, so
// every message is dropped after a look.
int CCaptureGraph::OnBusMessage(GstBus*, GstMessage* message, void* self) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    // Hands out copies of the error and the debug text, which are freed below.
    gst_message_parse_error(message, &error, &debug);
    static_cast<CCaptureGraph*>(self)->ReportError(error != nullptr ? error->message
                                                                    : "pipeline error");
    if (error != nullptr) g_error_free(error);
    g_free(debug);
  }
  return GST_BUS_DROP;
}

}  // namespace lumeno::capture
