// Runs a check in a new run of the test binary, where process-wide state is as
// the libraries set it at load. GoogleTest's "threadsafe" death-test style
// re-executes the binary for just the current test; the check returns "" when
// it holds, else what went wrong (shown when the test fails).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#define EXPECT_IN_FRESH_PROCESS(...)                                             \
  do {                                                                           \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                              \
    EXPECT_EXIT(                                                                 \
        {                                                                        \
          const std::string problem_ = (__VA_ARGS__)();                          \
          if (!problem_.empty()) std::fprintf(stderr, "%s\n", problem_.c_str()); \
          std::fflush(stderr);                                                   \
          std::_Exit(problem_.empty() ? 0 : 1);                                  \
        },                                                                       \
        ::testing::ExitedWithCode(0), "");                                       \
  } while (0)
