/*
 * Checks that one holder at a time gets a named instance, across processes and within one. Acquire
 * answers kFirst to the holder, kRunning to others while it is held, and kUnchecked when no lock
 * can be made. The process tests start children that claim the instance in a shared temporary
 * folder; the line a child prints and its exit code tell which answer it got. Reading that line
 * also sets the order, since a test goes on once the child has made its claim.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "ChildProcess.h"
#include "PlatformChildRoles.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/ipc.h"

namespace fs = std::filesystem;
namespace platform = lumeno::platform;
namespace roles = lumeno::test::roles;
using lumeno::test::ChildProcess;
using lumeno::test::TempDir;
using platform::InstanceLock;
using platform::InstanceState;

namespace {

// Returns a set because a directory is listed in no particular order, and two listings are to be
// compared.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(SingleInstance_Processes, onlyTheFirstProcessGetsTheInstance) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  ChildProcess first;
  ASSERT_TRUE(first.Start(roles::kClaimInstance, dir.path().string()));
  // Waits for the first child's answer before the second starts. Without this either of them could
  // win.
  ASSERT_EQ(first.ReadLine(), roles::kFirst);

  ChildProcess second;
  ASSERT_TRUE(second.Start(roles::kClaimInstance, dir.path().string()));
  EXPECT_EQ(second.ReadLine(), roles::kRunning);
  EXPECT_EQ(second.Wait(), roles::kExitRunning);  // ends at once, while the first still runs

  // The first child has held the instance up to here; closing its input lets it end normally.
  first.CloseInput();
  EXPECT_EQ(first.Wait(), roles::kExitFirst);
}

TEST(SingleInstance_Processes, theInstanceFreesWhenItsHolderIsKilled) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  ChildProcess holder;
  ASSERT_TRUE(holder.Start(roles::kClaimInstance, dir.path().string()));
  ASSERT_EQ(holder.ReadLine(), roles::kFirst);
  // The same object is refused now and tried again after the kill, so a failed Acquire must leave
  // it usable.
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire(roles::kInstanceName, dir.path().string()), InstanceState::kRunning);
  EXPECT_FALSE(lock.IsHeld());

  holder.Kill(SIGKILL);
  // A child ended by a signal is reported as 128 plus its number, 137 for SIGKILL. Waiting first
  // makes sure the process is gone, and its lock with it, before the next Acquire.
  EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
  EXPECT_EQ(lock.Acquire(roles::kInstanceName, dir.path().string()), InstanceState::kFirst);
  EXPECT_TRUE(lock.IsHeld());

  ChildProcess late;
  ASSERT_TRUE(late.Start(roles::kClaimInstance, dir.path().string()));
  EXPECT_EQ(late.ReadLine(), roles::kRunning);
  EXPECT_EQ(late.Wait(), roles::kExitRunning);
}

TEST(SingleInstance_Processes, theSecondProcessChangesNoFile) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  InstanceLock lock;
  ASSERT_EQ(lock.Acquire(roles::kInstanceName, dir.path().string()), InstanceState::kFirst);
  const std::string lockFile =
      InstanceLock::LockFilePath(roles::kInstanceName, dir.path().string());
  struct stat before {};
  ASSERT_EQ(::stat(lockFile.c_str(), &before), 0);
  // Taken after the test's own Acquire, so the lock file is already part of it.
  const auto listing = Listing(dir.path());

  ChildProcess second;
  ASSERT_TRUE(second.Start(roles::kClaimInstance, dir.path().string()));
  EXPECT_EQ(second.Wait(), roles::kExitRunning);

  struct stat after {};
  ASSERT_EQ(::stat(lockFile.c_str(), &after), 0);
  EXPECT_EQ(Listing(dir.path()), listing);
  EXPECT_EQ(after.st_size, 0);
  // The same inode and an mtime equal to the nanosecond show that the second process neither
  // recreated nor wrote the file.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(SingleInstance_Processes, programsStartedByTheHolderDoNotKeepTheInstance) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  InstanceLock lock;
  ASSERT_EQ(lock.Acquire(roles::kInstanceName, dir.path().string()), InstanceState::kFirst);
  // A started program can inherit open files, and an inherited lock file could keep the lock alive
  // after the holder has closed its own. This child runs until its input is closed below, so it is
  // still there when the next process claims the instance.
  ChildProcess started;  // started while the lock is held
  ASSERT_TRUE(started.Start(roles::kWaitOnly));
  ASSERT_EQ(started.ReadLine(), roles::kReady);
  lock.Release();

  ChildProcess next;
  ASSERT_TRUE(next.Start(roles::kClaimInstance, dir.path().string()));
  EXPECT_EQ(next.ReadLine(), roles::kFirst);
  next.CloseInput();
  EXPECT_EQ(next.Wait(), roles::kExitFirst);
  started.CloseInput();
  EXPECT_EQ(started.Wait(), 0);
}

// Record locks that belong to a process would be granted to both objects, so the lock has to
// belong to the object that took it. The two objects take turns to show that each can acquire
// again after a release.
TEST(SingleInstance_Lock, conflictsWithinOneProcessAndFreesOnRelease) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const std::string folder = dir.path().string();
  auto first = std::make_unique<InstanceLock>();
  InstanceLock second;
  ASSERT_EQ(first->Acquire(roles::kInstanceName, folder), InstanceState::kFirst);
  EXPECT_EQ(second.Acquire(roles::kInstanceName, folder), InstanceState::kRunning);
  first->Release();
  EXPECT_FALSE(first->IsHeld());
  EXPECT_EQ(second.Acquire(roles::kInstanceName, folder), InstanceState::kFirst);
  EXPECT_EQ(first->Acquire(roles::kInstanceName, folder), InstanceState::kRunning);
  second.Release();
  EXPECT_EQ(first->Acquire(roles::kInstanceName, folder), InstanceState::kFirst);
  first.reset();  // destruction releases
  EXPECT_EQ(second.Acquire(roles::kInstanceName, folder), InstanceState::kFirst);
}

TEST(SingleInstance_Lock, lockFileIsPrivateAndInTheRuntimeDirectoryByDefault) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  lumeno::test::ScopedEnv env;
  env.Set("XDG_RUNTIME_DIR", dir.path().c_str());
  EXPECT_EQ(InstanceLock::LockFilePath("Lumeno_201103"),
            dir.path().string() + "/Lumeno_201103.lock");
  InstanceLock lock;
  ASSERT_EQ(lock.Acquire("Lumeno_201103"), InstanceState::kFirst);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "Lumeno_201103.lock").c_str(), &st), 0);
  // No group or other user may open the lock file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"Lumeno_201103.lock"});
}

TEST(SingleInstance_Lock, isUncheckedWhenNoLockCanBeMade) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  // The link's target does not exist. Opening the link with creation allowed would make
  // "elsewhere", which the last check rules out.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "planted.lock");
  struct Case {
    std::string name;
    std::string folder;
  } cases[] = {
      {"a/b", dir.path().string()},
      {"", dir.path().string()},
      {"Lumeno_201103", (dir.path() / "missing").string()},
      {"planted", dir.path().string()},  // a link is never followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.folder);
    InstanceLock lock;
    // Kept apart from kRunning, so a caller can tell "no lock possible" from "another instance
    // runs".
    EXPECT_EQ(lock.Acquire(c.name, c.folder), InstanceState::kUnchecked);
    EXPECT_FALSE(lock.IsHeld());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

}  // namespace
