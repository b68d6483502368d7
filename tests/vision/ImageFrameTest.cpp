/*
 * Checks the size, memory and copy rules of CImageFrameT for 8-bit and 16-bit elements. Create
 * derives an element count from width, height and bytes per pixel, and that count decides whether
 * memory is kept or replaced, both there and in assignment. Tests compare the data pointer before
 * and after to see reuse, and fill frames with a known ramp to see whether contents survive.
 * Refused sizes leave a frame empty, while a size of zero succeeds without data.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Vistrel.h"

namespace {

template <typename T>
bool AllEqual(const CImageFrameT<T>& f, T value) {
  // An empty frame passes without a comparison, so callers check the count or the pointer as well.
  for (int i = 0; i < f.Count(); ++i)
    if (f.Data()[i] != value) return false;
  return true;
}

template <typename T>
void FillRamp(CImageFrameT<T>& f) {
  // The cast wraps the value to the element type. As 7 is odd, the ramp runs through all 256 byte
  // values before it repeats, so shifted contents do not match by chance.
  for (int i = 0; i < f.Count(); ++i) f.Data()[i] = static_cast<T>(i * 7 + 3);
}

template <typename T>
bool IsAligned(const CImageFrameT<T>& f) {
  return reinterpret_cast<uintptr_t>(f.Data()) % 32 == 0;
}

TEST(ImageFrame_Create, makesZeroedCameraFrame) {
  CImageFrameT<unsigned short> f;
  ASSERT_EQ(f.Create(640, 480, 2), 1);
  EXPECT_EQ(f.Count(), 307200);
  EXPECT_EQ(f.Width(), 640);
  EXPECT_EQ(f.Height(), 480);
  ASSERT_NE(f.Data(), nullptr);
  EXPECT_TRUE(AllEqual<unsigned short>(f, 0));
}

// 640 x 480 and 480 x 640 both hold 307200 elements, so only the dimensions change. Code that
// needs a cleared frame cannot rely on Create for it.
TEST(ImageFrame_Create, keepsMemoryAndContentsWhenCountUnchanged) {
  CImageFrameT<unsigned short> f;
  ASSERT_EQ(f.Create(640, 480, 2), 1);
  FillRamp(f);
  const unsigned short* before = f.Data();
  ASSERT_EQ(f.Create(480, 640, 2), 1);
  EXPECT_EQ(f.Data(), before);
  EXPECT_EQ(f.Width(), 480);
  EXPECT_EQ(f.Height(), 640);
  EXPECT_EQ(f.Count(), 307200);
  // A second frame with the same ramp supplies the expected elements; memcmp counts bytes, hence
  // the factor 2.
  CImageFrameT<unsigned short> expected;
  expected.Create(640, 480, 2);
  FillRamp(expected);
  EXPECT_EQ(std::memcmp(f.Data(), expected.Data(), 307200 * 2), 0);
}

// The count goes from 64 to 72, so the ramp must be gone, also from the first 64 elements.
TEST(ImageFrame_Create, zeroesNewMemoryWhenCountChanges) {
  CImageFrameT<unsigned char> f;
  ASSERT_EQ(f.Create(8, 8, 1), 1);
  FillRamp(f);
  ASSERT_EQ(f.Create(9, 8, 1), 1);
  EXPECT_EQ(f.Count(), 72);
  EXPECT_TRUE(AllEqual<unsigned char>(f, 0));
}

struct CountCase {
  int width, height, bytesPerPixel;
  int32_t shortCount;  // elements of a CImageFrameT<unsigned short>
  int32_t byteCount;   // elements of a CImageFrameT<unsigned char>
};

// The count is width x height x bytesPerPixel divided by the element size, rounded up: 3 x 3 x 1
// is 9 bytes, which take 5 shorts. With a zero factor Create still returns 1 and keeps the
// dimensions, but there is no data.
TEST(ImageFrame_Create, roundsElementCountUp) {
  const CountCase cases[] = {
      {3, 3, 1, 5, 9}, {640, 480, 2, 307200, 614400},
      {1, 1, 1, 1, 1}, {2, 2, 2, 4, 8},
      {3, 1, 3, 5, 9}, {33, 1, 1, 17, 33},
      {0, 5, 2, 0, 0}, {5, 0, 1, 0, 0},
      {7, 7, 0, 0, 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bytesPerPixel);
    CImageFrameT<unsigned short> s;
    CImageFrameT<unsigned char> b;
    EXPECT_EQ(s.Create(c.width, c.height, c.bytesPerPixel), 1);
    EXPECT_EQ(b.Create(c.width, c.height, c.bytesPerPixel), 1);
    EXPECT_EQ(s.Count(), c.shortCount);
    EXPECT_EQ(b.Count(), c.byteCount);
    EXPECT_EQ(s.Width(), c.width);
    EXPECT_EQ(s.Height(), c.height);
    EXPECT_EQ(s.Data() == nullptr, c.shortCount == 0);
  }
}

// 65536 x 65536 is 2^32, which a 32-bit count cannot hold and would wrap to 0.
TEST(ImageFrame_Create, refusesNegativeOrHugeSizesAndEmpties) {
  struct Case {
    int width, height, bytesPerPixel;
  } cases[] = {{-1, 4, 1}, {4, -1, 1}, {4, 4, -2}, {65536, 65536, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bytesPerPixel);
    CImageFrameT<unsigned char> f;
    // Starts from a filled-in frame, so the checks below show that a refusal drops the old image
    // too.
    ASSERT_EQ(f.Create(4, 4, 1), 1);
    EXPECT_EQ(f.Create(c.width, c.height, c.bytesPerPixel), 0);
    EXPECT_EQ(f.Data(), nullptr);
    EXPECT_EQ(f.Count(), 0);
    EXPECT_EQ(f.Width(), 0);
    EXPECT_EQ(f.Height(), 0);
  }
}

TEST(ImageFrame_Create, alignsDataTo32Bytes) {
  // Mostly widths that are no multiple of 32, so the alignment cannot follow from the row size.
  for (int width : {1, 3, 17, 31, 32, 33, 640}) {
    SCOPED_TRACE(width);
    CImageFrameT<unsigned char> b;
    CImageFrameT<unsigned short> s;
    ASSERT_EQ(b.Create(width, 3, 1), 1);
    ASSERT_EQ(s.Create(width, 3, 2), 1);
    EXPECT_TRUE(IsAligned(b));
    EXPECT_TRUE(IsAligned(s));
    CImageFrameT<unsigned short> copy;
    copy = s;
    EXPECT_TRUE(IsAligned(copy));
  }
}

TEST(ImageFrame_Assign, copiesSizeAndEveryElement) {
  CImageFrameT<unsigned short> source;
  ASSERT_EQ(source.Create(5, 3, 2), 1);
  FillRamp(source);
  CImageFrameT<unsigned short> copy;
  copy = source;
  // Fatal on a mismatch, because the memcmp below reads 15 elements.
  ASSERT_EQ(copy.Count(), 15);
  EXPECT_NE(copy.Data(), source.Data());
  EXPECT_EQ(copy.Width(), 5);
  EXPECT_EQ(copy.Height(), 3);
  EXPECT_EQ(std::memcmp(copy.Data(), source.Data(), 15 * 2), 0);
  const CImageFrameT<unsigned short> constructed(source);
  EXPECT_EQ(constructed.Count(), 15);
  EXPECT_EQ(std::memcmp(constructed.Data(), source.Data(), 15 * 2), 0);
}

// 3 x 5 and 5 x 3 both hold 15 elements, so the target keeps its memory and takes over only
// dimensions and contents.
TEST(ImageFrame_Assign, keepsMemoryWhenCountsMatch) {
  CImageFrameT<unsigned char> source, target;
  ASSERT_EQ(source.Create(5, 3, 1), 1);
  ASSERT_EQ(target.Create(3, 5, 1), 1);
  FillRamp(source);
  const unsigned char* memory = target.Data();
  target = source;
  EXPECT_EQ(target.Data(), memory);
  EXPECT_EQ(target.Width(), 5);
  EXPECT_EQ(target.Height(), 3);
  EXPECT_EQ(std::memcmp(target.Data(), source.Data(), 15), 0);
}

TEST(ImageFrame_Assign, fromEmptyFrameEmpties) {
  CImageFrameT<unsigned char> empty, target;
  ASSERT_EQ(target.Create(4, 4, 1), 1);
  target = empty;
  EXPECT_EQ(target.Data(), nullptr);
  EXPECT_EQ(target.Count(), 0);
  EXPECT_EQ(target.Width(), 0);
  EXPECT_EQ(target.Height(), 0);
}

TEST(ImageFrame_Assign, toItselfKeepsContents) {
  CImageFrameT<unsigned char> f;
  ASSERT_EQ(f.Create(4, 2, 1), 1);
  FillRamp(f);
  // Through a reference the self-assignment avoids the warning some compilers give for f = f.
  CImageFrameT<unsigned char>& alias = f;
  f = alias;
  ASSERT_EQ(f.Count(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.Data()[i], static_cast<unsigned char>(i * 7 + 3));
}

// The same pointer in the new frame shows that memory is handed over, not copied, and the null in
// the source that it has one owner.
TEST(ImageFrame_Move, takesDataAndEmptiesSource) {
  CImageFrameT<unsigned short> source;
  ASSERT_EQ(source.Create(4, 4, 2), 1);
  const unsigned short* memory = source.Data();
  CImageFrameT<unsigned short> moved(std::move(source));
  EXPECT_EQ(moved.Data(), memory);
  EXPECT_EQ(moved.Count(), 16);
  EXPECT_EQ(source.Data(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.Count(), 0);
}

}  // namespace
