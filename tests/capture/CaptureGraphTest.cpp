// The capture pipeline for real: GStreamer sources (a live test source, an
// appsrc fed with JPEG samples) through caps and the appsink into the frame
// filter and the tracker.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <thread>
#include <vector>

#include "CaptureGraph.h"
#include "HangGuard.h"
#include "TrackerTestKit.h"

namespace lumeno::test {
namespace {

using capture::CCaptureGraph;
using capture::TCaptureFormat;
using capture::TSourceElement;

class CaptureGraphTest : public TrackerTest {};

TEST_F(CaptureGraphTest, liveYuy2FramesReachTheTracker) {
  CCaptureGraph graph;
  // A live videotestsrc delivers frames at the pace of the clock, as a camera would, and the ball
  // pattern gives the tracker a bright spot on black to follow.
  const TSourceElement source{"videotestsrc", {{"is-live", "true"}, {"pattern", "ball"}}};
  ASSERT_TRUE(graph.Start(source, TCaptureFormat{}, nullptr, nullptr, OwnParts()));
  EXPECT_TRUE(graph.Running());
  EXPECT_TRUE(WaitUntilTracked(graph.Filter()->Tracker(), 5));
  EXPECT_EQ(graph.RefusedSamples(), 0);
  graph.Stop();
  EXPECT_FALSE(graph.Running());
  // Stop drops the filter, and the tracker is reached through it, so anything read from the
  // tracker has to be read before Stop.
  EXPECT_EQ(graph.Filter(), nullptr);
}

// Draws a disc of radius 4 and level 250 on a 640x480 field of level 10 and returns it as a
// greyscale JPEG. Nothing clips the disc, so x must lie in 4..635 and y in 4..475. The test i * i
// + j * j <= 16 keeps (4, 0) but drops (3, 3), whose sum is 18.
std::vector<uint8_t> JpegOfBall(int x, int y) {
  std::vector<uint8_t> grey(640 * 480, 10);
  for (int j = -4; j <= 4; ++j)
    for (int i = -4; i <= 4; ++i)
      if (i * i + j * j <= 16) grey[(y + j) * 640 + x + i] = 250;
  tjhandle handle = tjInitCompress();
  // A null pointer and size 0 make tjCompress2 allocate the output itself. The bytes are copied
  // into a vector before tjFree releases that buffer.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, grey.data(), 640, 0, 480, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 90, 0);
  std::vector<uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

TEST_F(CaptureGraphTest, mjpegSamplesAreDecodedAndTracked) {
  CCaptureGraph graph;
  const TSourceElement source{"appsrc",
                              {{"caps", "image/jpeg,width=640,height=480,framerate=30/1"},
                               {"format", "time"},
                               {"is-live", "true"}}};
  TCaptureFormat format;
  // The format must agree with the image/jpeg caps above; a default TCaptureFormat is what the
  // YUY2 tests pass.
  format.compression = capture::kFourCcMjpg;
  ASSERT_TRUE(graph.Start(source, format, nullptr, nullptr, OwnParts()));
  graph.Filter()->Tracker().SetTouchType(kTouchTypePen);
  const std::vector<uint8_t> jpeg = JpegOfBall(320, 240);
  // Pushing and waiting go in lockstep: sample i must bring the tracker's total to i + 1 before
  // the next is pushed, so a lost frame fails at its own index.
  for (int i = 0; i < 60; ++i) {
    // gst_app_src_push_buffer takes ownership of the buffer, hence a new copy per round and no
    // unref. Timestamps advance by 33,333,333 ns, one frame at 30 per second.
    GstBuffer* buffer = gst_buffer_new_memdup(jpeg.data(), jpeg.size());
    GST_BUFFER_PTS(buffer) = i * (GST_SECOND / 30);
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(graph.Source()), buffer), GST_FLOW_OK);
    ASSERT_TRUE(WaitUntilTracked(graph.Filter()->Tracker(), i + 1)) << i;
  }
  EXPECT_EQ(graph.RefusedSamples(), 0);
  // Past the start-up check the ball drives the pen.
  EXPECT_FALSE(Sent().empty());
  // A broken sample is refused and never reaches the tracker.
  const int64_t tracked = graph.Filter()->Tracker().TotalFrames();
  // The first third starts like the good sample but ends before the picture is complete, so the
  // refusal has to come from the decoder and not from the caps.
  std::vector<uint8_t> broken(jpeg.begin(), jpeg.begin() + jpeg.size() / 3);
  GstBuffer* buffer = gst_buffer_new_memdup(broken.data(), broken.size());
  ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(graph.Source()), buffer), GST_FLOW_OK);
  const auto deadline =
      std::chrono::steady_clock::now() + lumeno::test::Scaled(std::chrono::seconds(60));
  // WaitUntilTracked is no use here, because a refused sample does not raise the tracker's total.
  // The refusal counter is polled instead, with a deadline so that a lost sample fails the test
  // rather than hanging it.
  while (graph.RefusedSamples() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(graph.RefusedSamples(), 1);
  EXPECT_EQ(graph.Filter()->Tracker().TotalFrames(), tracked);
}

TEST_F(CaptureGraphTest, shortYuy2SamplesAreRefusedNotTracked) {
  CCaptureGraph graph;
  const TSourceElement source{
      "appsrc",
      {{"caps", "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"},
       {"format", "time"},
       {"is-live", "true"}}};
  ASSERT_TRUE(graph.Start(source, TCaptureFormat{}, nullptr, nullptr, OwnParts()));
  const std::vector<uint8_t> frame(640 * 480 * 2, 0x80);
  // In bytes: 614400 for the whole frame, then 1, 307200 and 614398, the last short by a single
  // two-byte pixel.
  const size_t sizes[] = {frame.size(), 1, frame.size() / 2, frame.size() - 2};
  int64_t pushed = 0;
  for (const size_t size : sizes) {
    GstBuffer* buffer = gst_buffer_new_memdup(frame.data(), size);
    GST_BUFFER_PTS(buffer) = pushed++ * (GST_SECOND / 30);
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(graph.Source()), buffer), GST_FLOW_OK);
  }
  // The one whole frame is tracked, every short one refused.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A sample ends up in one counter or the other, so their sum reaches 4 once all are handled: 3
  // refused and 1 tracked.
  while (graph.RefusedSamples() + graph.Filter()->Tracker().TotalFrames() < pushed &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(graph.RefusedSamples(), pushed - 1);
  EXPECT_EQ(graph.Filter()->Tracker().TotalFrames(), 1);
}

TEST_F(CaptureGraphTest, aPipelineErrorIsReportedLikeAnUnplug) {
  CCaptureGraph graph;
  MessageLog log;
  const TSourceElement source{"videotestsrc", {{"is-live", "true"}}};
  ASSERT_TRUE(graph.Start(source, TCaptureFormat{}, nullptr, log.Window(), OwnParts()));
  // What a V4L2 source does when its camera goes away.
  GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "device gone");
  // The message takes its own copy of the error, which is why it is freed below. The checks follow
  // without a wait, so the failure must have been reported by the time the post returns.
  gst_element_post_message(graph.Source(),
                           gst_message_new_error(GST_OBJECT(graph.Source()), error, "unplugged"));
  g_error_free(error);
  EXPECT_EQ(log.Of(kMsgCaptureFailed).size(), 1u);
  // The text kept is the GError's message, not the debug string "unplugged".
  EXPECT_EQ(graph.PipelineError(), "device gone");
  graph.Stop();
}

TEST_F(CaptureGraphTest, startFailsCleanly) {
  struct Case {
    const char* what;
    TSourceElement source;
    TCaptureFormat format;
  };
  TCaptureFormat tooLarge;
  tooLarge.width = 800;
  tooLarge.height = 600;
  const Case cases[] = {
      {"no such element", {"nosuchsourceelement", {}}, {}},
      {"no such property", {"videotestsrc", {{"device", "/dev/video0"}}}, {}},
      {"a frame the tracker refuses", {"videotestsrc", {{"is-live", "true"}}}, tooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new graph per case, so that no state from an earlier failure can decide a later one. After
    // a failed Start it must look as if it had not been started.
    CCaptureGraph graph;
    EXPECT_FALSE(graph.Start(c.source, c.format, nullptr, nullptr, OwnParts()));
    EXPECT_FALSE(graph.Running());
    EXPECT_EQ(graph.Filter(), nullptr);
  }
}

TEST_F(CaptureGraphTest, propertyPagesNeedARunningV4l2Camera) {
  CCaptureGraph graph;
  EXPECT_FALSE(graph.ShowCameraPropertyPages(nullptr, "none"));
  const TSourceElement source{"videotestsrc", {{"is-live", "true"}}};
  ASSERT_TRUE(graph.Start(source, TCaptureFormat{}, nullptr, nullptr, OwnParts()));
  // A running graph is not enough: videotestsrc is no V4L2 device, so the call is refused just as
  // it was before Start.
  EXPECT_FALSE(graph.ShowCameraPropertyPages(nullptr, "test source"));
  graph.Stop();
}

TEST_F(CaptureGraphTest, restartsAndStopsWhileFramesFlow) {
  CCaptureGraph graph;
  const TSourceElement source{"videotestsrc", {{"is-live", "false"}, {"pattern", "snow"}}};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // From the second round on, Start meets a graph that is still running, with no Stop in
    // between. The filter is fetched again after it, and the new run must deliver frames of its
    // own.
    ASSERT_TRUE(graph.Start(source, TCaptureFormat{}, nullptr, nullptr, OwnParts()));
    EXPECT_TRUE(WaitUntilTracked(graph.Filter()->Tracker(), 2));
  }
  graph.Stop();
  EXPECT_FALSE(graph.Running());
}

}  // namespace
}  // namespace lumeno::test
