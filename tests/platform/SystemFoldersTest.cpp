/*
 * Checks how the platform layer finds its folders and that debug text reaches standard error. The
 * folder functions depend on the environment and the current directory, which belong to the whole
 * process, so the tests change them through scoped helpers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "FileBytes.h"
#include "ScopedCurrentDirectory.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/system.h"

namespace fs = std::filesystem;
namespace platform = lumeno::platform;
using lumeno::test::ScopedCurrentDirectory;
using lumeno::test::ScopedEnv;
using lumeno::test::TempDir;

namespace {

// A relative or empty TMPDIR counts as unset and gives "/tmp". Trailing slashes are removed,
// except that "/" has to remain "/".
TEST(System_TempDirectory, takesAnAbsoluteTmpdirWithoutTrailingSlash) {
  struct Case {
    const char* tmpdir;
    const char* expected;
  } cases[] = {
      {nullptr, "/tmp"},          {"", "/tmp"}, {"relative/tmp", "/tmp"}, {"/var/tmp", "/var/tmp"},
      {"/var/tmp//", "/var/tmp"}, {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    ScopedEnv env;
    env.Set("TMPDIR", c.tmpdir);
    EXPECT_EQ(platform::TempDirectory(), c.expected);
  }
}

TEST(System_RuntimeDirectory, isXdgRuntimeDirElseTheTempDirectory) {
  struct Case {
    const char* runtime;
    const char* expected;
  } cases[] = {
      {"/run/user/1000", "/run/user/1000"},
      {"/run/user/1000/", "/run/user/1000"},
      {nullptr, "/srv/tmp"},
      {"run/user", "/srv/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime ? c.runtime : "(unset)");
    ScopedEnv env;
    // TMPDIR gets a value other than the default, so a fall back to the temp directory can be told
    // from a fixed "/tmp".
    env.Set("TMPDIR", "/srv/tmp").Set("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(platform::RuntimeDirectory(), c.expected);
  }
}

// An absolute XDG_STATE_HOME wins, then .local/state under an absolute HOME, then the temp
// directory. HOME "/" has to give "/.local/state", without a doubled slash.
TEST(System_StateHomeDirectory, followsTheXdgRules) {
  struct Case {
    const char* stateHome;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/data/state", "/home/u", "/data/state"},
      {nullptr, "/home/u", "/home/u/.local/state"},
      {"", "/home/u/", "/home/u/.local/state"},
      {"state", "/home/u", "/home/u/.local/state"},
      {nullptr, "/", "/.local/state"},
      {nullptr, nullptr, "/srv/tmp"},
      {nullptr, "home", "/srv/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stateHome ? c.stateHome : "(unset)") + " " +
                 (c.home ? c.home : "(unset)"));
    ScopedEnv env;
    env.Set("TMPDIR", "/srv/tmp").Set("XDG_STATE_HOME", c.stateHome).Set("HOME", c.home);
    EXPECT_EQ(platform::StateHomeDirectory(), c.expected);
  }
}

TEST(System_CurrentDirectory, isTheFolderTheProcessWorksIn) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  // A blank and a non-ASCII letter in the path have to come back unchanged.
  const fs::path deep = dir.path() / "a b" / "\xc3\xbc";
  fs::create_directories(deep);
  ScopedCurrentDirectory cd(deep);
  ASSERT_TRUE(cd.changed());
  const auto current = platform::CurrentDirectory();
  ASSERT_TRUE(current.has_value());
  // The system reports the current folder with links resolved, so the expected path is resolved as
  // well.
  EXPECT_EQ(*current, fs::canonical(deep).string());
}

TEST(System_CurrentDirectory, isNothingWhenTheFolderWasRemoved) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const fs::path gone = dir.path() / "gone";
  fs::create_directory(gone);
  ScopedCurrentDirectory cd(gone);
  ASSERT_TRUE(cd.changed());
  // Linux lets a process stay in a removed folder, but that folder has no path any more.
  fs::remove(gone);
  EXPECT_FALSE(platform::CurrentDirectory().has_value());
}

TEST(System_ProgramDirectory, holdsTheRunningTestProgram) {
  const std::string folder = platform::ProgramDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  // The folder is right if a file with the running program's own name is in it.
  EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / program_invocation_short_name)) << folder;
}

TEST(System_DebugOutput, writesTheTextToStandardError) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const fs::path file = dir.path() / "stderr.txt";
  // Keeps a second descriptor for the real standard error, so the redirection to the file can be
  // undone.
  const int saved = ::dup(STDERR_FILENO);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDERR_FILENO);
  platform::DebugOutput("S.maskClutter(): elapse 12 us\r\n");
  // Null must write nothing: the file is compared with the first text alone.
  platform::DebugOutput(nullptr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  // Read after standard error is restored, so a failure message reaches the terminal and not the
  // file.
  const std::vector<uint8_t> bytes = lumeno::test::ReadFileBytes(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "S.maskClutter(): elapse 12 us\r\n");
}

}  // namespace
