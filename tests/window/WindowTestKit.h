// What the main-window tests share: a data directory of their own as the
// current directory, the built-in strings, message boxes answered by
// default and pen input recorded instead of sent.
#pragma once

#include <gtest/gtest.h>

#include "AppDirectories.h"
#include "FakeMountTable.h"
#include "ResourceModule.h"
#include "ScopedCurrentDirectory.h"
#include "StringMap.h"
#include "TempDir.h"
#include "platform/input.h"
#include "platform/messagebox.h"

namespace lumeno::test {

class WindowTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        app::SetUpAppDirectories(dir_.path().string(), dir_.path().string(), FakeMountTable()));
    ASSERT_TRUE(app::LoadStringMap(resources_));
    previousInput_ = platform::InstallInputBackend(&input_);
  }
  void TearDown() override {
    platform::InstallInputBackend(previousInput_);
    app::ResetAppDirectories();
  }

  TempDir dir_;
  ScopedCurrentDirectory here_{dir_.path()};
  app::ResourceModule resources_;
  platform::MessageBoxResponder boxes_;
  platform::InputRecorder input_;
  platform::InputBackend* previousInput_ = nullptr;
};

}  // namespace lumeno::test
