// The per-frame mask calls allocate nothing: this binary's operator new
// counts what the calling thread asks for, and the planes keep their memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "CountingOperatorNew.h"
#include "MaskTestSupport.h"
#include "ScreenMasks.h"

using lumeno::test::allocationsOnThisThread;

namespace lumeno::tracking {
namespace {

TEST(ScreenMasks_PerFrame, allocatesNothing) {
  CScreenMasks masks;
  masks.MaskAllButRect({10, 10, 600, 400});
  masks.StartClutterDetection(100);
  MaskFrame frame = test::MaskOf(640, 480, 0x80C8);
  const unsigned short* planes[] = {masks.StaticMask().Data(), masks.DynamicMask().Data(),
                                    masks.ClutterMask().Data()};
  const unsigned char* counter = masks.BrightCounter().Data();
  testing::internal::CaptureStderr();  // the clutter timing lines

  const long before = allocationsOnThisThread;
  for (int i = 0; i < 3; ++i) {
    masks.ApplyStaticMask(frame);
    masks.AccumulateClutter(frame);
    masks.UpdateDynamicMask();
    masks.ResetDynamicMask();
  }
  const long made = allocationsOnThisThread - before;

  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_EQ(made, 0);
  EXPECT_EQ(masks.StaticMask().Data(), planes[0]);
  EXPECT_EQ(masks.DynamicMask().Data(), planes[1]);
  EXPECT_EQ(masks.ClutterMask().Data(), planes[2]);
  EXPECT_EQ(masks.BrightCounter().Data(), counter);
  // The calls did their work.
  EXPECT_EQ(frame.Data()[0], kMaskBlocked);
  EXPECT_EQ(masks.ClutterMask().Data()[200 * 640 + 200], kMaskBlocked);
  EXPECT_NE(output.find("S.maskClutter(): elapse "), std::string::npos);
}

}  // namespace
}  // namespace lumeno::tracking
