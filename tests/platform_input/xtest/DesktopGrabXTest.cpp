// The desktop grab on a private Xvfb, where a second client paints.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DesktopPaint.h"
#include "ScopedEnv.h"
#include "XServerTest.h"
#include "XvfbServer.h"
#include "platform/desktopgrab.h"

namespace {

using lumeno::platform::GrabDesktop;
using lumeno::platform::ScreenImage;
using lumeno::platform::ScreenRect;
using lumeno::test::MapColourWindow;
using lumeno::test::PaintRoot;
using lumeno::test::ScopedEnv;
using lumeno::test::WrongPixels;
using lumeno::test::XvfbServer;

// Painted over the root before each fixture test, so WrongPixels knows what colour to expect
// outside a window.
constexpr uint32_t kRoot = 0x102030;

class DesktopGrabXTest : public lumeno::test::XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    // A skip or a failed assertion in the base SetUp returns only from that function, so without
    // this check PaintRoot could run on a null probe_.
    if (IsSkipped() || HasFatalFailure()) return;
    PaintRoot(probe_, kRoot);
  }
};

TEST_F(DesktopGrabXTest, showsAnotherProgramsWindowOverTheRoot) {
  struct Case {
    const char* name;
    ScreenRect at;
    uint32_t rgb;
  };
  const Case cases[] = {
      {"top left", {0, 0, 64, 48}, 0xFF0000},
      {"middle", {100, 50, 200, 120}, 0x3366CC},
      {"bottom right corner", {XvfbServer::kWidth - 7, XvfbServer::kHeight - 5, 7, 5}, 0x00FF7F},
      {"one pixel", {513, 384, 1, 1}, 0xFFFFFF},
  };
  // Shared by the cases, so each grab has to replace the pixels of the one before.
  ScreenImage image;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Window window = MapColourWindow(probe_, c.at, c.rgb);
    ASSERT_TRUE(GrabDesktop(image));
    ASSERT_EQ(image.width, XvfbServer::kWidth);
    ASSERT_EQ(image.height, XvfbServer::kHeight);
    // Compares the whole image, top byte included: 0x3366CC in the window must come back as
    // 0xFF3366CC.
    EXPECT_EQ(WrongPixels(image, c.at, c.rgb, kRoot), 0);
    XDestroyWindow(probe_, window);
    // Has the server handle the destroy before the next case grabs; a leftover window would count
    // as wrong pixels.
    XSync(probe_, False);
  }
}

TEST_F(DesktopGrabXTest, aGrabOfTheSameSizeReusesTheImagesMemory) {
  ScreenImage image;
  ASSERT_TRUE(GrabDesktop(image));
  const uint32_t* memory = image.pixels.data();
  // Changes the screen between the grabs, so the kept address can't come from a second grab that
  // wrote nothing.
  const Window window = MapColourWindow(probe_, {10, 10, 30, 30}, 0x808000);
  ASSERT_TRUE(GrabDesktop(image));
  EXPECT_EQ(image.pixels.data(), memory);
  EXPECT_EQ(WrongPixels(image, {10, 10, 30, 30}, 0x808000, kRoot), 0);
  XDestroyWindow(probe_, window);
}

TEST_F(DesktopGrabXTest, withoutADisplayTheImageIsLeftAlone) {
  ScreenImage image;
  image.width = 2;
  image.height = 1;
  image.pixels = {1, 2};
  // The fixture has pointed DISPLAY at the suite's server, so it must be taken away for the grab
  // to fail.
  ScopedEnv noDisplay;
  noDisplay.Set("DISPLAY", nullptr);
  EXPECT_FALSE(GrabDesktop(image));
  EXPECT_EQ(image.pixels, (std::vector<uint32_t>{1, 2}));
}

// 16-bit colour has no 0xFFRRGGBB of its own: refused rather than guessed.
TEST(DesktopGrab, aSixteenBitScreenIsRefused) {
  std::string problem;
  bool missing = false;
  auto server = XvfbServer::Start(&problem, &missing, {"-screen", "0", "640x480x16"});
  // A missing Xvfb skips the test, while any other failure to start fails it below.
  if (missing) GTEST_SKIP() << problem;
  ASSERT_NE(server, nullptr) << problem;
  ScopedEnv env;
  env.Set("DISPLAY", server->display().c_str());
  ScreenImage image;
  EXPECT_FALSE(GrabDesktop(image));
  EXPECT_EQ(image.width, 0);
}

}  // namespace
