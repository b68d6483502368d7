// The bridge tests' desktop: a private Xvfb for each test suite, DISPLAY
// pointing at it, and a connection of the test's own for posting a marker
// after the tracker's messages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ScopedEnv.h"
#include "SuiteXvfb.h"
#include "TrackerTestKit.h"
#include "platform/foreign.h"
#include "platform/ipc.h"

namespace lumeno::test {

// Not a message of the bridges: it marks the end of what a test waits for.
inline constexpr long kMarkerMessage = 0x7FF0;

class BridgeDesktopTest : public TrackerTest {
 protected:
  static void SetUpTestSuite() { xvfb_.Start(); }
  static void TearDownTestSuite() { xvfb_.Stop(); }

  void SetUp() override {
    LUMENO_USE_SUITE_XVFB(xvfb_, env_);
    // A tool channel of this test's own, shared with its child processes.
    smrPrefix_ = "LumenoBoardAppTest-" + std::to_string(::getpid());
    env_.Set("LUMENO_SMR_PREFIX", smrPrefix_.c_str());
    TrackerTest::SetUp();
    desktop_ = platform::ForeignDesktop::Open();
    ASSERT_NE(desktop_, nullptr);
  }

  void TearDown() override {
    TrackerTest::TearDown();
    platform::SharedRegion::Remove(smrPrefix_ + "-" + std::to_string(::geteuid()) + "-0");
  }

  // Posts the marker to the window titled title from the test's own
  // connection.
  void PostMarker(const char* title) {
    const platform::ForeignWindow window = desktop_->FindWindowByTitle(title);
    ASSERT_NE(window, 0u) << "no window titled " << title;
    ASSERT_TRUE(desktop_->PostMessage(window, kMarkerMessage, 0, 0));
  }

  inline static SuiteXvfb xvfb_;
  ScopedEnv env_;
  std::string smrPrefix_;
  std::unique_ptr<platform::ForeignDesktop> desktop_;
};

}  // namespace lumeno::test
