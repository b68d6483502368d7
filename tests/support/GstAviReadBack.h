// Reads an AVI file back through GStreamer (filesrc ! avidemux ! appsink):
// the caps of the video stream and the bytes of every buffer.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumeno::test {

// Plays an AVI file through a GStreamer pipeline and gathers the demuxed result in one struct.
// ReadAviWithGStreamer pulls samples until none comes, has ReadCaps describe the stream from the
// first, and copies the bytes of the buffers it can map. When pulling stops short of the end,
// BusError supplies the reason; frames read until then stay in the result, so look at error first.
struct AviReadBack {
  std::string error;  // empty when the file was read to its end
  std::string mediaType;
  std::string format;
  int width = 0;
  int height = 0;
  int fpsNumerator = 0;
  int fpsDenominator = 0;
  std::vector<std::vector<uint8_t>> frames;
};

namespace detail {
inline void ReadCaps(GstSample* sample, AviReadBack& out) {
  // The caps belong to the sample and are not released here. A field they lack keeps its default,
  // such as a width of 0.
  GstCaps* caps = gst_sample_get_caps(sample);
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  out.mediaType = gst_structure_get_name(s);
  if (const char* f = gst_structure_get_string(s, "format")) out.format = f;
  gst_structure_get_int(s, "width", &out.width);
  gst_structure_get_int(s, "height", &out.height);
  gst_structure_get_fraction(s, "framerate", &out.fpsNumerator, &out.fpsDenominator);
}

inline std::string BusError(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  std::string text;
  // Does not wait: it takes the first error already queued, dropping other messages ahead of it,
  // and leaves text empty if there is none.
  if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* err = nullptr;
    gst_message_parse_error(m, &err, nullptr);
    text = err != nullptr ? err->message : "error";
    g_clear_error(&err);
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  return text;
}
}  // namespace detail

inline AviReadBack ReadAviWithGStreamer(const std::string& path) {
  AviReadBack out;
  GError* err = nullptr;
  if (!gst_init_check(nullptr, nullptr, &err)) {
    out.error = err != nullptr ? err->message : "gst_init failed";
    g_clear_error(&err);
    return out;
  }
  GstElement* pipeline =
      gst_parse_launch("filesrc name=src ! avidemux ! appsink name=sink sync=false", &err);
  // The parser can return a pipeline and still set err, so both are tested and a partial pipeline
  // is released.
  if (pipeline == nullptr || err != nullptr) {
    out.error = err != nullptr ? err->message : "pipeline not made";
    g_clear_error(&err);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return out;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Null means end of stream or 10 seconds without a sample, which the check after the loop tells
  // apart. The limit applies to each pull, not the whole file.
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    if (out.frames.empty()) detail::ReadCaps(sample, out);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      out.frames.emplace_back(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  if (!gst_app_sink_is_eos(GST_APP_SINK(sink))) {
    out.error = detail::BusError(pipeline);
    if (out.error.empty()) out.error = "no end of stream";
  }
  // The pipeline must reach the NULL state before its last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return out;
}

}  // namespace lumeno::test
