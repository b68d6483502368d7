#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "HangGuard.h"
#include "ChildProcess.h"
#include "PlatformChildRoles.h"
#include "platform/ipc.h"

namespace platform = lumeno::platform;
namespace roles = lumeno::test::roles;
using lumeno::test::ChildProcess;
using platform::SharedRegion;
using platform::WaitResult;

namespace {

// Waits that should end at once are bounded, so that a fault fails the test
// instead of hanging it.
const uint32_t kGuardMs = lumeno::test::HangGuardMs();

// A name of this test's own, removed again when the test ends.
class ScopedRegionName {
 public:
  explicit ScopedRegionName(const std::string& what)
      : name_("LumenoTest_" + what + "_" + std::to_string(::getpid())) {
    SharedRegion::Remove(name_);
  }
  ~ScopedRegionName() { SharedRegion::Remove(name_); }
  const std::string& str() const { return name_; }

 private:
  std::string name_;
};

// A shared-memory object written directly, as another program might leave it.
bool MakeRawObject(const std::string& name, const std::string& contents, size_t bytes) {
  const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
            ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  ::close(fd);
  return ok;
}

TEST(Ipc_ObjectName, acceptsOnePathComponentOfBoundedLength) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"Lumeno_201103", true},
      {"LumenoVirtualPen_3F3311C0-0ABF-495a-8390-2B6A4E34AAB7", true},
      {"Global\\Lumeno_201103", true},
      {std::string(platform::kMaxObjectNameBytes, 'n'), true},
      {std::string(platform::kMaxObjectNameBytes + 1, 'n'), false},
      {"", false},
      {"a/b", false},
      {"/lead", false},
      {".", false},
      {"..", false},
      {"...", true},
      {std::string("nul\0inside", 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::IsValidObjectName(c.name), c.valid);
  }
}

TEST(Ipc_SharedRegion, createsZeroFilledThenOpensTheSameMemory) {
  ScopedRegionName name("create");
  bool created = false;
  auto first = SharedRegion::OpenOrCreate(name.str(), 8208, &created);
  ASSERT_TRUE(first);
  EXPECT_TRUE(created);
  ASSERT_EQ(first->DataBytes(), 8208u);
  const auto* bytes = static_cast<const unsigned char*>(first->Data());
  EXPECT_TRUE(std::all_of(bytes, bytes + 8208, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first->Data()) % 64, 0u);

  auto second = SharedRegion::OpenOrCreate(name.str(), 16, &created);
  ASSERT_TRUE(second);
  EXPECT_FALSE(created);
  EXPECT_EQ(second->DataBytes(), 8208u);  // the region keeps its size
  std::memcpy(first->Data(), "shared", 7);
  EXPECT_STREQ(static_cast<const char*>(second->Data()), "shared");

  auto third = SharedRegion::Open(name.str());
  ASSERT_TRUE(third);
  EXPECT_STREQ(static_cast<const char*>(third->Data()), "shared");
}

TEST(Ipc_SharedRegion, isCreatedForTheOwnerOnly) {
  ScopedRegionName name("mode");
  ASSERT_TRUE(SharedRegion::OpenOrCreate(name.str(), 32));
  struct stat st {};
  ASSERT_EQ(::stat(("/dev/shm/" + name.str()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Ipc_SharedRegion, refusesBadNamesMissingRegionsAndForeignObjects) {
  EXPECT_FALSE(SharedRegion::OpenOrCreate("a/b", 16));
  EXPECT_FALSE(SharedRegion::OpenOrCreate("", 16));
  EXPECT_FALSE(SharedRegion::Remove("a/b"));

  ScopedRegionName missing("missing");
  EXPECT_FALSE(SharedRegion::Open(missing.str()));

  ScopedRegionName foreign("foreign");
  ASSERT_TRUE(MakeRawObject(foreign.str(), std::string(256, 'X'), 4096));
  EXPECT_FALSE(SharedRegion::OpenOrCreate(foreign.str(), 16));
  EXPECT_FALSE(SharedRegion::Open(foreign.str()));

  ScopedRegionName tiny("tiny");
  ASSERT_TRUE(MakeRawObject(tiny.str(), "ab", 2));
  EXPECT_FALSE(SharedRegion::OpenOrCreate(tiny.str(), 16));

  ScopedRegionName empty("empty");
  ASSERT_TRUE(MakeRawObject(empty.str(), "", 0));
  EXPECT_FALSE(SharedRegion::Open(empty.str()));  // only a creator sets it up
  bool created = false;
  auto region = SharedRegion::OpenOrCreate(empty.str(), 16, &created);
  ASSERT_TRUE(region);
  EXPECT_TRUE(created);
  EXPECT_EQ(region->DataBytes(), 16u);
}

TEST(Ipc_SharedRegion, setsUpARegionWhoseCreatorDiedBeforeFinishing) {
  // All zero: sized, but no header written yet.
  ScopedRegionName name("unfinished");
  ASSERT_TRUE(MakeRawObject(name.str(), "", 4096));
  EXPECT_FALSE(SharedRegion::Open(name.str()));
  bool created = false;
  auto region = SharedRegion::OpenOrCreate(name.str(), 16, &created);
  ASSERT_TRUE(region);
  EXPECT_TRUE(created);
  EXPECT_LT(region->DataBytes(), 4096u);
  EXPECT_GT(region->DataBytes(), 3000u);
  EXPECT_EQ(region->Lock(), WaitResult::kAcquired);
  EXPECT_TRUE(region->Unlock());
}

TEST(Ipc_SharedRegion, removedNameKeepsExistingMappings) {
  ScopedRegionName name("removed");
  auto region = SharedRegion::OpenOrCreate(name.str(), 64);
  ASSERT_TRUE(region);
  std::memcpy(region->Data(), "still here", 11);
  EXPECT_TRUE(SharedRegion::Remove(name.str()));
  EXPECT_FALSE(SharedRegion::Open(name.str()));
  EXPECT_FALSE(SharedRegion::Remove(name.str()));
  EXPECT_STREQ(static_cast<const char*>(region->Data()), "still here");
  EXPECT_EQ(region->Lock(0), WaitResult::kAcquired);
  EXPECT_TRUE(region->Unlock());
}

TEST(Ipc_SharedRegion, mutexIsExclusiveAndNotRecursive) {
  ScopedRegionName name("mutex");
  auto region = SharedRegion::OpenOrCreate(name.str(), 16);
  ASSERT_TRUE(region);
  ASSERT_EQ(region->Lock(), WaitResult::kAcquired);
  EXPECT_EQ(region->Lock(), WaitResult::kFailed);  // does not hang
  EXPECT_EQ(region->Lock(0), WaitResult::kFailed);
  EXPECT_EQ(region->Lock(20), WaitResult::kFailed);

  auto other = SharedRegion::Open(name.str());
  ASSERT_TRUE(other);
  WaitResult zero = WaitResult::kAcquired;
  WaitResult bounded = WaitResult::kAcquired;
  bool unlockedOthers = true;
  std::thread([&] {
    zero = other->Lock(0);
    bounded = other->Lock(30);
    unlockedOthers = other->Unlock();
  }).join();
  EXPECT_EQ(zero, WaitResult::kTimeout);
  EXPECT_EQ(bounded, WaitResult::kTimeout);
  EXPECT_FALSE(unlockedOthers);

  EXPECT_TRUE(region->Unlock());
  EXPECT_FALSE(region->Unlock());
  WaitResult afterRelease = WaitResult::kFailed;
  std::thread([&] {
    afterRelease = other->Lock(kGuardMs);
    other->Unlock();
  }).join();
  EXPECT_EQ(afterRelease, WaitResult::kAcquired);
}

TEST(Ipc_SharedRegion, destroyingTheRegionReleasesTheCallersHold) {
  ScopedRegionName name("destroyed");
  auto region = SharedRegion::OpenOrCreate(name.str(), 16);
  ASSERT_TRUE(region);
  auto other = SharedRegion::Open(name.str());
  ASSERT_TRUE(other);
  ASSERT_EQ(region->Lock(), WaitResult::kAcquired);
  region.reset();
  WaitResult result = WaitResult::kFailed;
  std::thread([&] {
    result = other->Lock(kGuardMs);
    other->Unlock();
  }).join();
  EXPECT_EQ(result, WaitResult::kAcquired);
}

TEST(Ipc_SharedRegion, holderThatDiesLeavesAnAbandonedMutexThatRecovers) {
  struct Case {
    const char* how;
    bool kill;
  } cases[] = {{"killed", true}, {"ended without unlocking", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ScopedRegionName name(c.kill ? "killed" : "ended");
    auto region = SharedRegion::OpenOrCreate(name.str(), 64);
    ASSERT_TRUE(region);
    ChildProcess holder;
    ASSERT_TRUE(holder.Start(roles::kHoldRegionLock, name.str()));
    ASSERT_EQ(holder.ReadLine(), roles::kLocked);
    EXPECT_EQ(region->Lock(0), WaitResult::kTimeout);  // held by another process
    if (c.kill) {
      holder.Kill(SIGKILL);
      EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
    } else {
      holder.CloseInput();
      EXPECT_EQ(holder.Wait(), 0);
    }
    EXPECT_EQ(region->Lock(kGuardMs), WaitResult::kAbandoned);
    EXPECT_STREQ(static_cast<const char*>(region->Data()), roles::kHolderMark);
    EXPECT_TRUE(region->Unlock());
    EXPECT_EQ(region->Lock(0), WaitResult::kAcquired);  // consistent again
    EXPECT_TRUE(region->Unlock());
  }
}

TEST(Ipc_SharedRegion, twoProcessesCountingUnderTheMutexLoseNoCount) {
  ScopedRegionName name("count");
  auto region = SharedRegion::OpenOrCreate(name.str(), sizeof(uint64_t));
  ASSERT_TRUE(region);
  ChildProcess a;
  ChildProcess b;
  ASSERT_TRUE(a.Start(roles::kCountUnderLock, name.str()));
  ASSERT_TRUE(b.Start(roles::kCountUnderLock, name.str()));
  ASSERT_EQ(a.ReadLine(), roles::kReady);
  ASSERT_EQ(b.ReadLine(), roles::kReady);
  a.CloseInput();
  b.CloseInput();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  uint64_t count = 0;
  std::memcpy(&count, region->Data(), sizeof count);
  EXPECT_EQ(count, 2u * roles::kCountPerChild);
}

}  // namespace
