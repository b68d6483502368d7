// Shared regions and lock files against other local users and buggy peers:
// a name made first by someone else is refused, and a peer that scribbles
// over a region or dies holding its lock cannot stop or end this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "HostilePeer.h"
#include "PlatformChildRoles.h"
#include "TempDir.h"
#include "platform/ipc.h"

namespace platform = lumeno::platform;
namespace roles = lumeno::test::roles;
using lumeno::test::ChildProcess;
using lumeno::test::RawRegionObject;
using lumeno::test::RunPeer;
using lumeno::test::ScopedRegionName;
using lumeno::test::TempDir;
using platform::SharedRegion;
using platform::WaitResult;

namespace {

constexpr uint32_t kGuardMs = 60000;

enum class Planted { kOtherOwner, kOpenToEveryone };

// A region in good order, with a mark in its data, then made to look like
// another user's.
bool PlantForeignRegion(const std::string& name, Planted how) {
  if (!SharedRegion::OpenOrCreate(name, 64)) return false;
  RawRegionObject object(name);
  const char mark[] = "planted";
  if (!object.valid() || !object.WriteData(0, mark, sizeof mark)) return false;
  return how == Planted::kOtherOwner ? object.HandToAnotherUser() : object.OpenToEveryone();
}

TEST(Ipc_HostileRegion, regionMadeFirstByAnotherUserIsRefusedWithATraceLine) {
  struct Case {
    const char* what;
    Planted how;
    const char* said;
  } cases[] = {
      {"owned by another user", Planted::kOtherOwner, "belongs to another user"},
      {"mode 0666", Planted::kOpenToEveryone, "open to other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedRegionName name("foreign");
    ASSERT_TRUE(PlantForeignRegion(name.str(), c.how));
    ::testing::internal::CaptureStderr();
    const bool openedOrMade = SharedRegion::OpenOrCreate(name.str(), 64) != nullptr;
    const bool opened = SharedRegion::Open(name.str()) != nullptr;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(openedOrMade);
    EXPECT_FALSE(opened);
    EXPECT_NE(said.find(name.str()), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

TEST(Ipc_HostileRegion, garbageOverTheHeaderAndDataLeavesTheLockWorking) {
  ScopedRegionName name("scribbled");
  auto region = SharedRegion::OpenOrCreate(name.str(), 64);
  ASSERT_TRUE(region);
  auto other = SharedRegion::Open(name.str());  // a second opener, as another process has
  ASSERT_TRUE(other);
  ASSERT_TRUE(RunPeer(roles::kScribbleRegion, name.str(), roles::kScribbled));

  ASSERT_EQ(region->Lock(kGuardMs), WaitResult::kAcquired);
  WaitResult whileHeld = WaitResult::kAcquired;
  std::thread([&] { whileHeld = other->Lock(0); }).join();
  EXPECT_EQ(whileHeld, WaitResult::kTimeout);  // still exclusive
  EXPECT_TRUE(region->Unlock());
  WaitResult afterRelease = WaitResult::kFailed;
  std::thread([&] {
    afterRelease = other->Lock(kGuardMs);
    if (afterRelease == WaitResult::kAcquired) other->Unlock();
  }).join();
  EXPECT_EQ(afterRelease, WaitResult::kAcquired);
  EXPECT_FALSE(SharedRegion::Open(name.str()));  // the scribbled header is no region of ours
}

// A lock file in a shared folder, made first by someone else or planted as
// something that is not a file of ours: the instance is left unchecked and
// nothing is held, at once.
TEST(Ipc_HostileLockFile, lockFileNotPrivateToUsIsNotUsed) {
  struct Case {
    const char* what;
    int (*plant)(const std::string& path, const std::string& folder);
  } cases[] = {
      {"owned by another user",
       [](const std::string& path, const std::string&) {
         const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
         const int rc = fd >= 0 ? ::fchown(fd, lumeno::test::kOtherUser, 0) : -1;
         if (fd >= 0) ::close(fd);
         return rc;
       }},
      {"readable by everyone",
       [](const std::string& path, const std::string&) {
         const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
         const int rc = fd >= 0 ? ::fchmod(fd, 0644) : -1;
         if (fd >= 0) ::close(fd);
         return rc;
       }},
      {"a FIFO",
       [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0600); }},
      {"a symbolic link to a file of ours",
       [](const std::string& path, const std::string& folder) {
         const std::string target = folder + "/target";
         const int fd = ::open(target.c_str(), O_CREAT | O_WRONLY, 0600);
         if (fd >= 0) ::close(fd);
         return ::symlink(target.c_str(), path.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string folder = dir.path().string();
    const std::string path = platform::InstanceLock::LockFilePath(roles::kInstanceName, folder);
    ASSERT_EQ(c.plant(path, folder), 0);
    // In a process of its own: an open that blocks must not hang the tests.
    ChildProcess claimer;
    ASSERT_TRUE(claimer.Start(roles::kClaimInstance, folder));
    EXPECT_EQ(claimer.ReadLine(), roles::kUnchecked);
    claimer.CloseInput();
    claimer.Kill(SIGKILL);
    claimer.Wait();
  }
}

TEST(Ipc_HostileLockFile, lockFileIsCreatedPrivateAndKeptWhenOurs) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const std::string folder = dir.path().string();
  const std::string path = platform::InstanceLock::LockFilePath(roles::kInstanceName, folder);
  {
    platform::InstanceLock lock;
    ASSERT_EQ(lock.Acquire(roles::kInstanceName, folder), platform::InstanceState::kFirst);
  }
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  platform::InstanceLock again;  // the file left behind is ours: used again
  EXPECT_EQ(again.Acquire(roles::kInstanceName, folder), platform::InstanceState::kFirst);
}

}  // namespace
