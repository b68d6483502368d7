// CDib::Draw of the vision library into a platform surface.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "Dib.h"
#include "UiTestSupport.h"
#include "platform/surface.h"

using lumeno::platform::GrabScreen;
using lumeno::platform::ScreenImage;
using lumeno::platform::Surface;
using lumeno::test::UiTest;

namespace {

using Vision_DibDraw = UiTest;

TEST_F(Vision_DibDraw, stretchesTheWholeBitmapIntoTheSurface) {
  CDib dib;
  ASSERT_EQ(dib.Create(4, 2), 1);
  // Row 0 is the top of the picture: red green blue white, then four greys.
  const COLORREF top[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};
  for (int x = 0; x < 4; ++x) {
    dib.SetPixel(x, 0, top[x]);
    dib.SetPixel(x, 1, RGB(40 * x, 40 * x, 40 * x));
  }
  auto surface = Surface::Create(nullptr);
  ASSERT_TRUE(surface);
  surface->ShowFullScreen();
  surface->Fill(RGB(0, 0, 128));
  // Drawn from a worker, as the frame thread of a debug window would.
  std::thread([&] { dib.Draw(surface.get(), 400, 200); }).join();
  ScreenImage grab;
  GrabScreen(grab);
  for (int x = 0; x < 4; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(grab.At(100 * x + 50, 50), top[x]);
    EXPECT_EQ(grab.At(100 * x + 50, 150), RGB(40 * x, 40 * x, 40 * x));
  }
  EXPECT_EQ(grab.At(400, 50), RGB(0, 0, 128));  // only (0, 0, 400, 200)
  EXPECT_EQ(grab.At(50, 200), RGB(0, 0, 128));
}

TEST_F(Vision_DibDraw, drawsNothingWhenEmptyOrWithoutSurface) {
  auto surface = Surface::Create(nullptr);
  ASSERT_TRUE(surface);
  surface->SetArea(RECT{0, 0, 20, 20});
  surface->Fill(RGB(0, 0, 128));
  CDib empty;
  empty.Draw(surface.get(), 20, 20);
  CDib dib;
  ASSERT_EQ(dib.Create(2, 2), 1);  // black
  dib.Draw(nullptr, 20, 20);
  dib.Draw(surface.get(), 0, 20);
  EXPECT_EQ(surface->GetPixel(10, 10), RGB(0, 0, 128));
  dib.Draw(surface.get(), 20, 20);
  EXPECT_EQ(surface->GetPixel(10, 10), RGB(0, 0, 0));
}

}  // namespace
