// CreateInputBackend and the backend SendInput opens by itself, where no X
// display is needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "InputBackendFactories.h"
#include "InputChildRoles.h"
#include "ScopedEnv.h"
#include "StderrCapture.h"
#include "TempDir.h"
#include "platform/input.h"

namespace {

using lumeno::platform::CreateInputBackend;
using lumeno::platform::kUinputDevicePath;
using lumeno::test::ChildProcess;
using lumeno::test::ScopedEnv;
using lumeno::test::StderrCapture;
using lumeno::test::TempDir;
namespace roles = lumeno::test::input_roles;

// Tests that expect no uinput backend skip when this is true, because their result depends on the
// device node of the machine they run on. The check behind it wants read and write access, as
// aNodeThatCannotBeReadIsNotUsable shows.
bool UinputWritable() { return lumeno::platform::UinputNodeUsable(kUinputDevicePath); }

TEST(InputBackendChoice_Create, opensTheRecorderByName) {
  auto backend = CreateInputBackend("record");
  ASSERT_NE(backend, nullptr);
  EXPECT_STREQ(backend->Name(), "record");
}

TEST(InputBackendChoice_Create, refusesUnknownNamesAndSaysSo) {
  // A name has to match exactly: the upper-case form, the trailing space in "record " and a
  // comma-separated list are each refused, though "record" itself opens.
  for (const char* name : {"mouse", "XTEST", "record ", "uinput,xtest"}) {
    SCOPED_TRACE(name);
    StderrCapture log;
    EXPECT_EQ(CreateInputBackend(name), nullptr);
    // The message quotes the name unchanged, so a stray space, as in "record ", shows up in the
    // log.
    EXPECT_NE(log.Take().find(std::string("input: no backend named \"") + name + "\""),
              std::string::npos);
  }
}

TEST(InputBackendChoice_Create, givesNoUinputBackendWithoutTheNode) {
  if (UinputWritable()) GTEST_SKIP() << kUinputDevicePath << " is writable here";
  EXPECT_EQ(CreateInputBackend("uinput"), nullptr);
}

TEST(InputBackendChoice_Automatic, givesNothingWithoutUinputOrADisplayAndSaysWhy) {
  if (UinputWritable()) GTEST_SKIP() << kUinputDevicePath << " is writable here";
  ScopedEnv env;
  env.Set("DISPLAY", nullptr);
  StderrCapture log;
  EXPECT_EQ(CreateInputBackend(""), nullptr);
  const std::string text = log.Take();
  EXPECT_NE(text.find(std::string("input: uinput: ") + kUinputDevicePath +
                      " is not readable and writable"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("input: no backend"), std::string::npos) << text;
}

// A dry run prints each record that SendInput takes, one line each.
TEST(InputBackendChoice_DryRun, printsEveryMouseRecordSendInputTakes) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(roles::kSendRecords, "", {"LUMENO_INPUT=record"}));
  std::vector<std::string> lines;
  // An empty line counts as the end of the output, so a blank line from the child would cut the
  // list short.
  for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine())
    lines.push_back(line);
  EXPECT_EQ(child.Wait(), 0);
  // kDryRunRecords holds six records, but the keyboard one is neither printed nor counted, which
  // leaves five lines and "sent 5". A press and release in one record share a line.
  const std::vector<std::string> expected = {"move 6399 59732", "leftdown",          "leftup",
                                             "wheel -240",      "rightdown rightup", "sent 5"};
  EXPECT_EQ(lines, expected);
}

// The check asked for write access only, while the backend opens the node
// for reading and writing, so a node the user could only write was chosen
// and then failed.
TEST(InputBackendChoice_UinputNode, aNodeThatCannotBeReadIsNotUsable) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  struct Case {
    const char* name;
    mode_t mode;
    const char* answer;
  };
  const Case cases[] = {
      {"write only", 0200, "unusable"},
      {"read only", 0400, "unusable"},
      {"read and write", 0600, "usable"},
  };
  // The child may check the node as kOtherUser, who must be able to pass through the directory. A
  // directory closed to others would make even the 0600 file unusable.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / c.name).string();
    // The temporary stream writes and closes the file within this statement. It has to come before
    // the chmod, since an ordinary user could not open a 0400 file for writing.
    std::ofstream(path).put('x');
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // Root is not held back by permission bits, so under root the child checks as kOtherUser.
    // Giving that user the file makes the owner bits of the mode, the only ones set, apply to the
    // check.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), roles::kOtherUser, roles::kOtherUser), 0);
    }
    ChildProcess child;
    ASSERT_TRUE(child.Start(roles::kCheckNode, path));
    EXPECT_EQ(child.ReadLine(), c.answer);
    EXPECT_EQ(child.Wait(), 0);
  }
}

// The backend, and with it the uinput device, was made at the first pen
// touch; StartInput makes it before.
TEST(InputBackendChoice_Start, opensTheBackendBeforeTheFirstRecord) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(roles::kStartThenSend, "", {"LUMENO_INPUT=record"}));
  std::vector<std::string> lines;
  for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine())
    lines.push_back(line);
  EXPECT_EQ(child.Wait(), 0);
  // Stops the test here if the child said too little, before the first three lines are indexed.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "input: using the record backend");
  EXPECT_EQ(lines[1], "started");
  EXPECT_EQ(lines[2], "move 6399 59732");
  // Sending after StartInput must go on with the backend already open; a second opening would log
  // this line again.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "input: using the record backend"), 1);
}

TEST(InputBackendChoice_Automatic, sendInputDeliversNothingWhenTheNamedBackendIsUnknown) {
  ChildProcess child;
  // An unknown name does not fall back to another backend. SendInput reports 0 records taken, and
  // the child still ends normally with status 0.
  ASSERT_TRUE(child.Start(roles::kSendRecords, "", {"LUMENO_INPUT=bogus"}));
  EXPECT_EQ(child.ReadLine(), "sent 0");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(InputBackendChoice_Automatic, sendInputDeliversNothingWithoutABackend) {
  if (UinputWritable()) GTEST_SKIP() << kUinputDevicePath << " is writable here";
  ScopedEnv env;
  // The environment has to be set before the child starts. A LUMENO_INPUT=record left over from
  // the shell would make the child print records instead of "sent 0".
  env.Set("DISPLAY", nullptr).Set("LUMENO_INPUT", nullptr);
  ChildProcess child;
  ASSERT_TRUE(child.Start(roles::kSendRecords));
  EXPECT_EQ(child.ReadLine(), "sent 0");
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
