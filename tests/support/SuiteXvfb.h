// One private Xvfb shared by the tests of a suite:
//   static void SetUpTestSuite() { xvfb_.Start(); }
//   static void TearDownTestSuite() { xvfb_.Stop(); }
//   void SetUp() override { LUMENO_USE_SUITE_XVFB(xvfb_, env_); ... }
//   inline static SuiteXvfb xvfb_;
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "XvfbServer.h"

namespace lumeno::test {

class SuiteXvfb {
 public:
  void Start() {
    bool missing = false;
    server_ = XvfbServer::Start(&problem_, &missing);
    missing_ = missing;
  }
  void Stop() { server_.reset(); }
  bool Missing() const { return missing_; }
  bool Running() const { return server_ != nullptr; }
  const std::string& Problem() const { return problem_; }
  const std::string& display() const { return server_->display(); }

 private:
  std::unique_ptr<XvfbServer> server_;
  std::string problem_;
  bool missing_ = false;
};

}  // namespace lumeno::test

// In a fixture's SetUp: skips the test when Xvfb is not installed, fails it
// when Xvfb did not start, else points DISPLAY (through the ScopedEnv env)
// at the suite's server.
#define LUMENO_USE_SUITE_XVFB(suite, env)                     \
  do {                                                        \
    if ((suite).Missing()) GTEST_SKIP() << (suite).Problem(); \
    ASSERT_TRUE((suite).Running()) << (suite).Problem();      \
    (env).Set("DISPLAY", (suite).display().c_str());          \
  } while (0)
