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

namespace {
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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

  const long before = allocations;
  for (int i = 0; i < 3; ++i) {
    // A camera that switches subsampling costs nothing either.
    ASSERT_TRUE(decoder.Decode(jpeg422.data(), jpeg422.size(), frame));
    ASSERT_TRUE(decoder.Decode(jpeg420.data(), jpeg420.size(), frame));
    ASSERT_TRUE(preview.Update(frame.Data(), 640, 480));
  }
  EXPECT_EQ(allocations - before, 0);
}

}  // namespace
