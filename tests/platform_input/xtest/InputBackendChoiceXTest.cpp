// The automatic backend choice and SendInput's own backend on a real X
// server (a private Xvfb).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "InputBackendFactories.h"
#include "InputChildRoles.h"
#include "StderrCapture.h"
#include "XServerTest.h"

namespace {

using lumeno::platform::CreateInputBackend;
using lumeno::platform::kUinputDevicePath;
using lumeno::test::ChildProcess;
using lumeno::test::PointerState;
using lumeno::test::StderrCapture;
namespace roles = lumeno::test::input_roles;

class InputBackendChoiceXTest : public lumeno::test::XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // looked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    if (::access(kUinputDevicePath, W_OK) == 0)
      GTEST_SKIP() << kUinputDevicePath << " is writable here, so uinput would be chosen";
  }
};

TEST_F(InputBackendChoiceXTest, automaticChoicePicksXtestAndSaysSo) {
  StderrCapture log;
  auto backend = CreateInputBackend("");
  // Taken before the first assertion, so that a failure can print what was logged.
  const std::string text = log.Take();
  ASSERT_NE(backend, nullptr) << text;
  EXPECT_STREQ(backend->Name(), "xtest");
  EXPECT_NE(text.find("input: using the xtest backend"), std::string::npos) << text;
}

TEST_F(InputBackendChoiceXTest, xtestByNameOpensOnTheDisplay) {
  auto backend = CreateInputBackend("xtest");
  ASSERT_NE(backend, nullptr);
  EXPECT_STREQ(backend->Name(), "xtest");
}

TEST_F(InputBackendChoiceXTest, aProcessLogsItsChoiceOnce) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(roles::kChooseBackend, ""));
  std::vector<std::string> lines;
  // Reading stops at the first empty line. The output is read before Wait, so a child with much to
  // say is not left blocked on a full pipe.
  for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine())
    lines.push_back(line);
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_FALSE(lines.empty());
  // The child's own answer, the backend's name, comes last; what it logged stands before it.
  EXPECT_EQ(lines.back(), "xtest");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "input: using the xtest backend"), 1);
}

// SendInput in a fresh process opens its backend from $LUMENO_INPUT, or
// chooses one when it is unset, and the pointer moves.
TEST_F(InputBackendChoiceXTest, sendInputMovesThePointerThroughTheBackendItOpens) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* move;
    int x;
    int y;
  };
  // 6399 * 1024 / 65536 is 99.98 and is expected at column 100; 65535 is expected on the last
  // column, 1023. The empty variable has to act like an unset one.
  const Case cases[] = {
      {"LUMENO_INPUT=xtest", {"LUMENO_INPUT=xtest"}, "6399 59732", 100, 700},
      {"LUMENO_INPUT empty", {"LUMENO_INPUT="}, "65535 0", 1023, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new process for each case, since the variable is given to the child at its start.
    ChildProcess child;
    ASSERT_TRUE(child.Start(roles::kSendMove, c.move, c.env));
    EXPECT_EQ(child.ReadLine(), "sent 1");
    EXPECT_EQ(child.Wait(), 0);
    // Asked only after the child has exited, so that its move is already done.
    const PointerState p = Pointer();
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

// A backend that did not open was never tried again: a program started
// before its display had no pen input for good.
TEST_F(InputBackendChoiceXTest, aBackendThatDidNotOpenIsTriedAgainLater) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(roles::kRetryOpen, display(), {"LUMENO_INPUT=xtest"}));
  // The first two sends fail and the third gets through in the same process. The pointer at 100,
  // 700 shows that it reached the server.
  EXPECT_EQ(child.ReadLine(), "sent 0 0 1");
  EXPECT_EQ(child.Wait(), 0);
  const PointerState p = Pointer();
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 700);
}

// A plain TEST without the fixture: it needs no X server, so it also runs where the tests above
// are skipped.
TEST(InputBackendChoice_Create, givesNoXtestBackendWithoutADisplay) {
  lumeno::test::ScopedEnv env;
  env.Set("DISPLAY", nullptr);
  StderrCapture log;
  EXPECT_EQ(CreateInputBackend("xtest"), nullptr);
  EXPECT_NE(log.Take().find("input: xtest: cannot open display"), std::string::npos);
}

}  // namespace
