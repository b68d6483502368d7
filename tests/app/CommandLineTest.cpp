/*
 * Checks how a command line is cut into tokens and how the autorun flag is found among them, once
 * from a single text and once from an argument array. Each test runs a table of inputs against
 * expected results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

using lumeno::app::HasAutorunFlag;
using lumeno::app::SplitCommandLine;

namespace {

TEST(CommandLine_Split, separatesAtBlanksAndTabs) {
  struct Case {
    const char* line;
    std::vector<std::string_view> tokens;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"-autorun", {"-autorun"}},
      {"  a\tb  c\t\t", {"a", "b", "c"}},
      {"x\ny z", {"x\ny", "z"}},  // only blanks and tabs separate
  };
  // The expected tokens are views into string literals, which outlive the loop; the comparison is
  // by content.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.tokens);
  }
}

TEST(CommandLine_Autorun, isSetByAWholeTokenInAnyLetterCase) {
  struct Case {
    const char* line;
    bool autorun;
  } cases[] = {
      {"-autorun", true},
      {"-AUTORUN", true},
      {"-AutoRun", true},
      {"foo -AUTORUN bar", true},
      {"foo\t-autorun\tbar", true},
      {"-autorunx", false},
      {"x-autorun", false},
      {"autorun", false},
      {"--autorun", false},
      {"-auto run", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(HasAutorunFlag(c.line), c.autorun);
  }
}

// The search starts at index 1, and an argument that itself contains blanks is split again, so "a
// -autorun" counts as holding the flag.
TEST(CommandLine_Autorun, looksAtTheArgumentsAfterTheProgramName) {
  struct Case {
    std::vector<const char*> argv;
    bool autorun;
  } cases[] = {
      {{"-autorun"}, false},  // the program name itself
      {{"lumeno", "-AutoRun"}, true},
      {{"lumeno", "--virtual-camera", "-AUTORUN"}, true},
      {{"lumeno", "a -autorun"}, true},
      {{"lumeno", "-autorun2"}, false},
      {{"lumeno"}, false},
  };
  for (const Case& c : cases) {
    // With a program name alone there is no argv[1] to show, so the trace falls back to argv[0].
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : c.argv[0]);
    EXPECT_EQ(HasAutorunFlag(static_cast<int>(c.argv.size()), c.argv.data()), c.autorun);
  }
}

}  // namespace
