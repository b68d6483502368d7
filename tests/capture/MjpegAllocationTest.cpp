// The per-frame decode and preview calls allocate nothing after the first
// frame of a size: this binary's operator new and malloc count what the
// calling thread asks for, libjpeg's own calls included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "AllocationCount.h"
#include "JpegTestKit.h"
#include "MjpegDecoder.h"
#include "PreviewImage.h"

using lumeno::test::allocationsOnThisThread;
using lumeno::test::mallocsOnThisThread;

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

// libjpeg mallocs its per-image pools for every image unless the decoder
// serves them; refused frames and progressive ones included.
TEST(MjpegDecoder_PerFrame, libjpegMallocsNothingPerFrame) {
  if (!lumeno::test::kMallocIsCounted)
    GTEST_SKIP() << "a sanitizer owns malloc; the normal build counts it";
  using lumeno::test::Encode;
  using lumeno::test::SmoothSource;
  const Bytes camera =
      lumeno::test::WithoutSegments(Encode(SmoothSource(640, 480), TJSAMP_422), 0xE0);
  Bytes damaged = camera;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] = 0xFF;
  struct Case {
    const char* what;
    Bytes jpeg;
    bool decodes;
  };
  const Case cases[] = {
      {"camera 4:2:2", camera, true},
      {"4:2:0", Encode(SmoothSource(640, 480), TJSAMP_420), true},
      {"progressive 4:4:4", Encode(SmoothSource(640, 480), TJSAMP_444, 85, TJFLAG_PROGRESSIVE),
       true},
      {"truncated", Bytes(camera.begin(), camera.begin() + camera.size() / 3), false},
      {"corrupt", damaged, false},
      {"another size", Encode(SmoothSource(320, 240), TJSAMP_422), false},
  };
  lumeno::capture::MjpegDecoder decoder;
  CImageFrameT<unsigned short> frame;
  frame.Create(640, 480, 2);
  for (const Case& c : cases)
    ASSERT_EQ(decoder.Decode(c.jpeg.data(), c.jpeg.size(), frame), c.decodes) << c.what;

  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      const long before = mallocsOnThisThread;
      ASSERT_EQ(decoder.Decode(c.jpeg.data(), c.jpeg.size(), frame), c.decodes) << c.what;
      EXPECT_EQ(mallocsOnThisThread - before, 0) << c.what;
    }
  }
}

}  // namespace
