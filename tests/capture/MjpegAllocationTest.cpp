// The per-frame decode and preview calls allocate nothing after the first
// frame of a size: this binary's operator new counts what the calling thread
// asks for. (libjpeg-turbo's own per-image pools come from malloc and are not
// counted.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "JpegTestKit.h"
#include "MjpegDecoder.h"
#include "PreviewImage.h"

#include "AllocationCount.h"

using lumeno::test::allocationsOnThisThread;

namespace {

using lumeno::test::Bytes;

TEST(MjpegDecoder_PerFrame, allocatesNothingAfterTheFirstFrame) {
  const Bytes jpeg422 = lumeno::test::WithoutSegments(
      lumeno::test::Encode(lumeno::test::SmoothSource(640, 480), TJSAMP_422), 0xE0);
  const Bytes jpeg420 = lumeno::test::Encode(lumeno::test::SmoothSource(640, 480), TJSAMP_420);
  lumeno::capture::MjpegDecoder decoder;
  lumeno::capture::PreviewImage preview;
  CImageFrameT<unsigned short> frame;
  frame.Create(640, 480, 2);
  ASSERT_TRUE(decoder.Decode(jpeg422.data(), jpeg422.size(), frame));
  ASSERT_TRUE(preview.Update(frame.Data(), 640, 480));

  const long before = allocationsOnThisThread;
  for (int i = 0; i < 3; ++i) {
    // A camera that switches subsampling costs nothing either.
    ASSERT_TRUE(decoder.Decode(jpeg422.data(), jpeg422.size(), frame));
    ASSERT_TRUE(decoder.Decode(jpeg420.data(), jpeg420.size(), frame));
    ASSERT_TRUE(preview.Update(frame.Data(), 640, 480));
  }
  EXPECT_EQ(allocationsOnThisThread - before, 0);
}

}  // namespace
