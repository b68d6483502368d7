#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "MotionDetectFilter.h"
#include "TrackerTestKit.h"

namespace lumeno::test {
namespace {

using capture::CMotionDetectFilter;
using capture::IPreviewSink;
using capture::PreviewImage;
using capture::TFrameSample;

// The sample borrows the frame's pixels, so the frame must stay alive and in place while the
// sample is in use.
TFrameSample Yuy2Sample(const CImageFrameT<unsigned short>& frame) {
  TFrameSample s;
  s.compression = capture::kFourCcYuy2;
  s.width = frame.Width();
  s.height = frame.Height();
  s.data = reinterpret_cast<const uint8_t*>(frame.Data());
  // An element is 16 bits and the size is in bytes: 640 x 480 elements give 614,400.
  s.size = static_cast<size_t>(frame.Count()) * 2;
  return s;
}

// A real JPEG of the frame's luma (grey, so its chroma decodes to 128).
std::vector<uint8_t> EncodeJpeg(const CImageFrameT<unsigned short>& frame) {
  std::vector<uint8_t> grey(static_cast<size_t>(frame.Count()));
  // The low byte of an element is its luma; the chroma in the high byte is dropped.
  for (int i = 0; i < frame.Count(); ++i) grey[i] = static_cast<uint8_t>(frame.Data()[i] & 0xFF);
  tjhandle handle = tjInitCompress();
  // A null buffer with size 0 makes TurboJPEG allocate the output itself, so it has to go back
  // through tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Pitch 0 means the grey rows follow each other without padding.
  const int rc = tjCompress2(handle, grey.data(), frame.Width(), 0, frame.Height(), TJPF_GRAY,
                             &jpeg, &size, TJSAMP_GRAY, 95, 0);
  std::vector<uint8_t> bytes;
  // A failed compression leaves the result empty.
  if (rc == 0) bytes.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

// The size is fixed, so the JPEG must come from a 640x480 frame. The bytes are borrowed, as in
// Yuy2Sample.
TFrameSample JpegSample(const std::vector<uint8_t>& jpeg, bool strictStart = false) {
  TFrameSample s;
  s.compression = capture::kFourCcMjpg;
  s.width = 640;
  s.height = 480;
  s.data = jpeg.data();
  s.size = jpeg.size();
  s.strictJpegStart = strictStart;
  return s;
}

class MotionDetectFilterTest : public TrackerTest {
 protected:
  // A second call in the same test destroys the earlier filter, and references to it dangle from
  // then on. The new filter is built before the old one goes.
  CMotionDetectFilter& MakeFilter() {
    filter_ = std::make_unique<CMotionDetectFilter>(OwnParts());
    filter_->Tracker().SetTouchType(kTouchTypePen);
    return *filter_;
  }
  void TearDown() override {
    // The filter goes first, so it is no longer there while the base fixture cleans up.
    filter_.reset();
    TrackerTest::TearDown();
  }
  // Runs the sample through a started filter and waits for the tracker.
  bool Run(const TFrameSample& sample, int64_t expectTracked) {
    // Cleared for each run, so a luma read later through OutLuma was written by this Transform and
    // not by an earlier one.
    out_.assign(640 * 480 * 2, 0);
    const bool ok = filter_->Transform(sample, out_.data(), out_.size());
    // The wait stands left of && so that it happens even when Transform failed. The expected count
    // is the total since the start, not the number of new frames.
    return WaitUntilTracked(filter_->Tracker(), expectTracked) && ok;
  }
  // Two bytes per pixel with luma first: (302, 202) is read at (202 * 640 + 302) * 2 = 259,164.
  uint8_t OutLuma(int x, int y) const { return out_[(y * 640 + x) * 2]; }

  std::unique_ptr<CMotionDetectFilter> filter_;
  std::vector<uint8_t> out_;
};

TEST_F(MotionDetectFilterTest, yuy2FramesReachTheTracker) {
  CMotionDetectFilter& filter = MakeFilter();
  ASSERT_TRUE(filter.StartTracking(nullptr, 640, 480));
  auto frame = FrameWithBoxes({{300, 200, 6, 6}});
  ASSERT_TRUE(Run(Yuy2Sample(frame), 1));
  EXPECT_EQ(filter.Tracker().TotalFrames(), 1);
  EXPECT_EQ(OutLuma(302, 202), 255);
}

TEST_F(MotionDetectFilterTest, jpegStartRuleDependsOnTheHeader) {
  auto frame = FrameWithBoxes({{300, 200, 8, 8}});
  std::vector<uint8_t> jpeg = EncodeJpeg(frame);
  // Guards the reads of bytes 2 and 3 below.
  ASSERT_GT(jpeg.size(), 4u);
  // A stream whose first marker after SOI is APP0 (FF E0), as many cameras send.
  ASSERT_EQ(jpeg[2], 0xFF);
  ASSERT_EQ(jpeg[3], 0xE0);
  struct Case {
    bool strict;
    bool accepted;
  };
  // The same bytes go in twice, so the strict flag alone decides between accepted and refused.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.strict);
    CMotionDetectFilter& filter = MakeFilter();
    // No output buffer is given and tracking was not started; decoding into the working frame
    // needs neither.
    EXPECT_EQ(filter.Transform(JpegSample(jpeg, c.strict), nullptr, 0), c.accepted);
    const CImageFrameT<unsigned short>& working = filter.WorkingFrame();
    if (c.accepted) {
      // JPEG is lossy, so the spot and the background are held to limits instead of exact values.
      EXPECT_GT(working.Data()[204 * 640 + 304] & 0xFF, 230);
      EXPECT_LT(working.Data()[10 * 640 + 10] & 0xFF, 20);
    }
  }
}

TEST_F(MotionDetectFilterTest, brokenJpegNeverReachesTheTracker) {
  CMotionDetectFilter& filter = MakeFilter();
  ASSERT_TRUE(filter.StartTracking(nullptr, 640, 480));
  auto frame = FrameWithBoxes({{300, 200, 8, 8}});
  std::vector<uint8_t> jpeg = EncodeJpeg(frame);
  // Half the bytes keep a good start, so the failure comes from data that ends too early.
  jpeg.resize(jpeg.size() / 2);
  EXPECT_FALSE(filter.Transform(JpegSample(jpeg), nullptr, 0));
  auto dark = FrameWithBoxes({});
  // A frame that never arrives cannot be waited for. The good frame gives the wait an end, after
  // which the total shows whether the broken one was counted too.
  ASSERT_TRUE(Run(Yuy2Sample(dark), 1));
  EXPECT_EQ(filter.Tracker().TotalFrames(), 1);  // only the good frame
}

TEST_F(MotionDetectFilterTest, otherCompressionsFail) {
  CMotionDetectFilter& filter = MakeFilter();
  auto frame = FrameWithBoxes({});
  TFrameSample sample = Yuy2Sample(frame);
  // Everything else in the sample is still valid, so the refusal can only come from the
  // compression code.
  sample.compression = platform::MakeFourCC('R', 'G', 'B', '3');
  EXPECT_FALSE(filter.Transform(sample, nullptr, 0));
}

TEST_F(MotionDetectFilterTest, staticMaskDisabledStillTracks) {
  CMotionDetectFilter& filter = MakeFilter();
  // The rectangle runs from (280, 180) to (340, 240) and so covers the spot at (300, 200).
  filter.Tracker().Masks().MaskRect(RECT{280, 180, 340, 240});
  filter.Tracker().SetStaticMaskEnabled(false);
  ASSERT_TRUE(filter.StartTracking(nullptr, 640, 480));
  auto frame = FrameWithBoxes({{300, 200, 6, 6}});
  // Each pass waits for its own frame before sending the next, so the count rises in step with i.
  for (int i = 1; i <= 60; ++i) ASSERT_TRUE(Run(Yuy2Sample(frame), i));
  // Past the start-up check the spot drives the pen although the static
  // mask covers it.
  EXPECT_FALSE(Sent().empty());
  filter.Tracker().Stop();

  // With the mask enabled it is gone before the tracker.
  CMotionDetectFilter& masked = MakeFilter();
  // This filter is never started: masking happens within Transform, with or without tracking.
  masked.Tracker().Masks().MaskRect(RECT{280, 180, 340, 240});
  ASSERT_TRUE(masked.Transform(Yuy2Sample(frame), out_.data(), out_.size()));
  EXPECT_EQ(masked.WorkingFrame().Data()[202 * 640 + 302], 0);
}

// Records what it sees, and how many frames the tracker had counted then.
class SeeingSink final : public INewFrameEventSink {
 public:
  explicit SeeingSink(const tracking::CSpotTracker& tracker) : tracker_(tracker) {}
  void OnNewFrame(const CImageFrameT<unsigned short>& frame) override {
    lumaAtSpot = frame.Data()[202 * 640 + 302] & 0xFF;
    trackedBefore = tracker_.TotalFrames();
    ++calls;
  }
  // Starting at -1, which is neither a luma nor a count, makes a sink that was never called fail
  // the checks.
  int lumaAtSpot = -1;
  int64_t trackedBefore = -1;
  int calls = 0;

 private:
  const tracking::CSpotTracker& tracker_;
};

TEST_F(MotionDetectFilterTest, frameSinkSeesTheMaskedFrameBeforeTheTracker) {
  CMotionDetectFilter& filter = MakeFilter();
  ASSERT_TRUE(filter.StartTracking(nullptr, 640, 480));
  filter.Tracker().Masks().MaskRect(RECT{280, 180, 340, 240});
  SeeingSink sink(filter.Tracker());
  filter.AddFrameSink(&sink);
  auto frame = FrameWithBoxes({{300, 200, 6, 6}});
  ASSERT_TRUE(Run(Yuy2Sample(frame), 1));
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.lumaAtSpot, 0);
  // Run waits for a count of 1, yet the sink saw 0, so it was called before the tracker had
  // counted the frame.
  EXPECT_EQ(sink.trackedBefore, 0);
  filter.RemoveFrameSink(&sink);
  // The second frame is still tracked, while the removed sink stays at one call.
  ASSERT_TRUE(Run(Yuy2Sample(frame), 2));
  EXPECT_EQ(sink.calls, 1);
}

// The dynamic mask changes only what is shown: the sinks see the pixel, the
// output does not.
TEST_F(MotionDetectFilterTest, previewHidesWhatTheDynamicMaskMasks) {
  tracking::MaskFrame pass;
  pass.Create(640, 480, 2);
  std::fill(pass.Data(), pass.Data() + pass.Count(), tracking::kMaskPass);
  tracking::MaskFrame dynamic = pass;
  // Blocks columns 290 to 319 and rows 190 to 219: the spot at (300, 200) is covered, the one at
  // (400, 300) is not.
  for (int y = 190; y < 220; ++y)
    for (int x = 290; x < 320; ++x) dynamic.Data()[y * 640 + x] = tracking::kMaskBlocked;
  // Both files must exist before MakeFilter, because the test hands the masks to the filter in no
  // other way.
  ASSERT_TRUE(tracking::SaveMaskFile(app::GetStaticMaskFilePath(), pass));
  ASSERT_TRUE(tracking::SaveMaskFile(app::GetDynamicMaskFilePath(), dynamic));
  CMotionDetectFilter& filter = MakeFilter();
  SeeingSink sink(filter.Tracker());
  filter.AddFrameSink(&sink);
  auto frame = FrameWithBoxes({{300, 200, 6, 6}, {400, 300, 6, 6}});
  out_.assign(640 * 480 * 2, 0);
  ASSERT_TRUE(filter.Transform(Yuy2Sample(frame), out_.data(), out_.size()));
  EXPECT_EQ(sink.lumaAtSpot, 255);
  EXPECT_EQ(OutLuma(302, 202), 0);
  EXPECT_EQ(OutLuma(402, 302), 255);
  filter.RemoveFrameSink(&sink);
}

struct PreviewCount final : IPreviewSink {
  void OnPreview(const PreviewImage& image) override {
    ++calls;
    width = image.Width();
  }
  int calls = 0;
  int width = 0;
};

// Nothing is converted or drawn for a hidden window.
TEST_F(MotionDetectFilterTest, previewIsMadeOnlyWhileThePreviewWindowIsVisible) {
  auto frame = FrameWithBoxes({{300, 200, 20, 20}});
  enum class Window { kNone, kHidden, kVisible };
  for (Window window : {Window::kNone, Window::kHidden, Window::kVisible}) {
    SCOPED_TRACE(static_cast<int>(window));
    MessageLog preview;
    if (window == Window::kVisible) {
      ASSERT_TRUE(SetWindowVisible(preview.Window(), true));
    }
    CMotionDetectFilter& filter = MakeFilter();
    PreviewCount sink;
    filter.SetPreviewSink(&sink);
    ASSERT_TRUE(
        filter.StartTracking(window == Window::kNone ? nullptr : preview.Window(), 640, 480));
    out_.assign(640 * 480 * 2, 0);
    ASSERT_TRUE(filter.Transform(Yuy2Sample(frame), out_.data(), out_.size()));
    if (window != Window::kVisible) {
      EXPECT_EQ(filter.Preview().Width(), 0);
      EXPECT_EQ(sink.calls, 0);
      continue;
    }
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.width, 640);
    ASSERT_EQ(filter.Preview().Width(), 640);
    ASSERT_EQ(filter.Preview().Height(), 480);
    // Bottom-up: image row 210 is stored row 269. The spot is white, the
    // background black.
    const uint8_t* spot = filter.Preview().Bits() + 269 * filter.Preview().Stride() + 310 * 3;
    const uint8_t* dark = filter.Preview().Bits() + 269 * filter.Preview().Stride() + 100 * 3;
    for (int c = 0; c < 3; ++c) {
      EXPECT_GT(spot[c], 240) << c;
      EXPECT_LT(dark[c], 20) << c;
    }
    filter.SetPreviewSink(nullptr);
  }
}

// The left edge -5 is drawn at column 0 and the right edge 700 at column 639. Rows 10 and 20 are
// both drawn, so the bottom edge is part of the outline.
TEST(MotionDetectFilter_Annotation, outlinesAreClampedToTheFrame) {
  std::vector<uint8_t> frame(640 * 480 * 2, 0);
  capture::DrawBoxOutline(frame.data(), 640, 480, RECT{-5, 10, 700, 20}, capture::kBlobColour);
  auto luma = [&](int x, int y) { return frame[(y * 640 + x) * 2]; };
  for (int x = 0; x < 640; ++x) {
    ASSERT_EQ(luma(x, 10), capture::kBlobColour.y) << x;
    ASSERT_EQ(luma(x, 20), capture::kBlobColour.y) << x;
  }
  for (int y = 10; y <= 20; ++y) {
    EXPECT_EQ(luma(0, y), capture::kBlobColour.y);
    EXPECT_EQ(luma(639, y), capture::kBlobColour.y);
    // Column 1 has the colour only in the top and bottom rows: the sides are one pixel wide and
    // the inside is left alone.
    EXPECT_EQ(luma(1, y) == capture::kBlobColour.y, y == 10 || y == 20);
  }
}

TEST(MotionDetectFilter_Annotation, aPixelKeepsItsNeighboursLuma) {
  struct Case {
    int x;
    uint8_t expected[4];
  };
  // The pair starts (10, 20, 30, 40): even x writes Y0, odd x writes Y1.
  const Case cases[] = {{4, {105, 212, 30, 234}}, {5, {10, 212, 105, 234}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    std::vector<uint8_t> frame(8 * 2 * 2, 0);
    // Pixels 4 and 5 of row 1 share the four bytes Y0 U Y1 V from offset (8 + 4) * 2 = 24. Drawing
    // either one replaces U and V for both, but only its own luma.
    uint8_t* pair = &frame[(1 * 8 + 4) * 2];
    pair[0] = 10, pair[1] = 20, pair[2] = 30, pair[3] = 40;
    capture::PutYuy2Pixel(frame.data(), 8, 2, c.x, 1, capture::kSpotColour);
    EXPECT_EQ(std::vector<uint8_t>(pair, pair + 4),
              std::vector<uint8_t>(c.expected, c.expected + 4));
  }
}

}  // namespace
}  // namespace lumeno::test
