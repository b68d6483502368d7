/*
 * Checks named shared-memory regions and their lock as seen by further region objects, other
 * threads and child processes. The region tests create a region under a ScopedRegionName, then
 * look at it through a second opener, through a raw descriptor or through its file in /dev/shm. A
 * thread that already holds the lock is refused at once instead of waiting, so tests that need a
 * rival taker run it in a std::thread and join before they read its result. Tests with children
 * keep to a handshake: create the region, start the child, read its line, and only then close its
 * input or kill it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HangGuard.h"
#include "HostilePeer.h"
#include "PlatformChildRoles.h"
#include "platform/ipc.h"

namespace platform = lumeno::platform;
namespace roles = lumeno::test::roles;
using lumeno::test::ChildProcess;
using lumeno::test::RawRegionObject;
using lumeno::test::ScopedRegionName;
using platform::SharedRegion;
using platform::WaitResult;

namespace {

// Waits that should end at once are bounded, so that a fault fails the test
// instead of hanging it.
const uint32_t kGuardMs = lumeno::test::HangGuardMs();

// A shared-memory object written directly, as another program might leave it.
bool MakeRawObject(const std::string& name, const std::string& contents, size_t bytes) {
  // shm_open wants a leading slash, which region names themselves must not have. O_EXCL makes the
  // call fail on a name already in use, so the object holds exactly what is written here.
  const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  // Sizing comes first and fills the object with zeros; the write then starts at offset 0. With
  // 256 bytes of contents and a size of 4096, bytes 256 to 4095 stay zero. Empty contents write 0
  // bytes, which counts as success.
  bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
            ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  ::close(fd);
  return ok;
}

// The length limit counts bytes and is inclusive: kMaxObjectNameBytes passes, one more fails. A
// backslash is an ordinary character, and "..." passes because only "." and ".." have a special
// meaning as path components.
TEST(Ipc_ObjectName, acceptsOnePathComponentOfBoundedLength) {
  struct Case {
    // A std::string with an explicit length, so that the row with an embedded NUL keeps all 10
    // bytes instead of ending after "nul".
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
  // Prefilled with a nonzero byte, so a Read that reported success without copying anything would
  // fail the check for zeros.
  std::vector<unsigned char> bytes(8208, 0xEE);
  ASSERT_TRUE(first->Read(0, bytes.data(), bytes.size()));
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; }));

  // created is still true from the first call, so this call has to write false itself for the
  // check to pass.
  auto second = SharedRegion::OpenOrCreate(name.str(), 16, &created);
  ASSERT_TRUE(second);
  EXPECT_FALSE(created);
  EXPECT_EQ(second->DataBytes(), 8208u);  // the region keeps its size
  // Offset 8200 plus 7 bytes ends at 8207, just inside the 8208. The second opener asked for only
  // 16 bytes, so its read at 8200 also shows that the existing size counts, not the requested one.
  ASSERT_TRUE(first->Write(8200, "shared", 7));
  char seen[7] = {};
  ASSERT_TRUE(second->Read(8200, seen, sizeof seen));
  EXPECT_STREQ(seen, "shared");

  auto third = SharedRegion::Open(name.str());
  ASSERT_TRUE(third);
  // Cleared so that the text left by the second opener's read cannot pass for the third's.
  std::memset(seen, 0, sizeof seen);
  ASSERT_TRUE(third->Read(8200, seen, sizeof seen));
  EXPECT_STREQ(seen, "shared");
  // The data starts where the documented layout has it.
  struct stat st {};
  // On Linux a shared-memory object shows up as a file in /dev/shm, so stat gives its exact size,
  // which is not rounded up to a page.
  ASSERT_EQ(::stat(("/dev/shm/" + name.str()).c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), SharedRegion::kHeaderBytes + 8208);
}

TEST(Ipc_SharedRegion, readsAndWritesStayInsideTheData) {
  ScopedRegionName name("bounds");
  auto region = SharedRegion::OpenOrCreate(name.str(), 16);
  ASSERT_TRUE(region);
  // Larger than the whole object, so that even a faulty bound cannot overrun it.
  std::vector<char> buffer(4096, 'b');
  // An empty access at offset 16, the very end, fits, but one at 17 does not. The SIZE_MAX rows
  // guard against wraparound: SIZE_MAX + 2 becomes 1 and 1 + SIZE_MAX becomes 0, so a check that
  // simply added offset and length would accept both.
  struct Case {
    size_t offset;
    size_t bytes;
    bool fits;
  } cases[] = {{0, 16, true},  {15, 1, true},        {16, 0, true},
               {16, 1, false}, {0, 17, false},       {8, 9, false},
               {17, 0, false}, {SIZE_MAX, 2, false}, {1, SIZE_MAX, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.bytes));
    EXPECT_EQ(region->Write(c.offset, buffer.data(), c.bytes), c.fits);
    EXPECT_EQ(region->Read(c.offset, buffer.data(), c.bytes), c.fits);
  }
  struct stat st {};
  ASSERT_EQ(::stat(("/dev/shm/" + name.str()).c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), SharedRegion::kHeaderBytes + 16);  // never grown
}

// A peer cuts the object short: what it no longer holds can be neither read
// nor written, and the object is not grown back by us.
TEST(Ipc_SharedRegion, cutObjectFailsReadsAndWritesBeyondItsEnd) {
  ScopedRegionName name("cut");
  auto region = SharedRegion::OpenOrCreate(name.str(), 64);
  ASSERT_TRUE(region);
  ASSERT_TRUE(region->Write(0, "0123456789", 10));
  RawRegionObject object(name.str());
  ASSERT_TRUE(object.valid());
  // Leaves only data bytes 0 to 3, although the region was set up with 64.
  ASSERT_TRUE(object.Resize(static_cast<off_t>(SharedRegion::kHeaderBytes + 4)));
  char seen[10] = {};
  EXPECT_TRUE(region->Read(0, seen, 4));
  EXPECT_EQ(std::string(seen, 4), "0123");
  EXPECT_FALSE(region->Read(0, seen, 5));
  // 60 + 4 is within the original 64 bytes, so the refusal has to come from the object's present
  // size.
  EXPECT_FALSE(region->Read(60, seen, 4));
  EXPECT_TRUE(region->Write(0, "abcd", 4));
  // Bytes 2 and 3 still exist, but the range ends at 6, past the 4 left, and the write is refused
  // as a whole.
  EXPECT_FALSE(region->Write(2, "abcd", 4));
  EXPECT_EQ(object.Size(), static_cast<off_t>(SharedRegion::kHeaderBytes + 4));
  EXPECT_EQ(region->Lock(0), WaitResult::kAcquired);
  EXPECT_TRUE(region->Unlock());
}

TEST(Ipc_SharedRegion, isCreatedForTheOwnerOnly) {
  ScopedRegionName name("mode");
  // The region object is a temporary that is gone after this statement; the stat below relies on
  // the named object outliving it.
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
  // Large enough for a region, but with 'X' bytes where the header belongs. OpenOrCreate must
  // refuse it rather than set it up afresh.
  ASSERT_TRUE(MakeRawObject(foreign.str(), std::string(256, 'X'), 4096));
  EXPECT_FALSE(SharedRegion::OpenOrCreate(foreign.str(), 16));
  EXPECT_FALSE(SharedRegion::Open(foreign.str()));

  ScopedRegionName tiny("tiny");
  ASSERT_TRUE(MakeRawObject(tiny.str(), "ab", 2));
  EXPECT_FALSE(SharedRegion::OpenOrCreate(tiny.str(), 16));

  ScopedRegionName empty("empty");
  // An object of size 0 counts as not yet set up, so OpenOrCreate takes it over and reports
  // created although the name existed. The two-byte object above is refused instead.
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
  // Empty contents write nothing, so all 4096 bytes keep the zeros that ftruncate gave them.
  ASSERT_TRUE(MakeRawObject(name.str(), "", 4096));
  EXPECT_FALSE(SharedRegion::Open(name.str()));
  bool created = false;
  auto region = SharedRegion::OpenOrCreate(name.str(), 16, &created);
  ASSERT_TRUE(region);
  EXPECT_TRUE(created);
  // The data size follows from the existing 4096-byte object minus its header, not from the 16
  // bytes asked for.
  EXPECT_LT(region->DataBytes(), 4096u);
  EXPECT_GT(region->DataBytes(), 3000u);
  EXPECT_EQ(region->Lock(), WaitResult::kAcquired);
  EXPECT_TRUE(region->Unlock());
}

TEST(Ipc_SharedRegion, removedNameKeepsOpenRegions) {
  ScopedRegionName name("removed");
  auto region = SharedRegion::OpenOrCreate(name.str(), 64);
  ASSERT_TRUE(region);
  ASSERT_TRUE(region->Write(0, "still here", 11));
  // Removing takes away only the name: later opens and a second Remove fail, while the region
  // already open keeps its data and its lock.
  EXPECT_TRUE(SharedRegion::Remove(name.str()));
  EXPECT_FALSE(SharedRegion::Open(name.str()));
  EXPECT_FALSE(SharedRegion::Remove(name.str()));
  char seen[11] = {};
  ASSERT_TRUE(region->Read(0, seen, sizeof seen));
  EXPECT_STREQ(seen, "still here");
  EXPECT_EQ(region->Lock(0), WaitResult::kAcquired);
  EXPECT_TRUE(region->Unlock());
}

TEST(Ipc_SharedRegion, lockIsExclusiveAndNotRecursive) {
  ScopedRegionName name("mutex");
  auto region = SharedRegion::OpenOrCreate(name.str(), 16);
  ASSERT_TRUE(region);
  ASSERT_EQ(region->Lock(), WaitResult::kAcquired);
  // The calling thread would be waiting for itself, so the answer is kFailed for every kind of
  // wait, not kTimeout.
  EXPECT_EQ(region->Lock(), WaitResult::kFailed);  // does not hang
  EXPECT_EQ(region->Lock(0), WaitResult::kFailed);
  EXPECT_EQ(region->Lock(20), WaitResult::kFailed);

  auto other = SharedRegion::Open(name.str());
  ASSERT_TRUE(other);
  // These start with the values a broken lock would give, so a result that is never assigned fails
  // the test.
  WaitResult zero = WaitResult::kAcquired;
  WaitResult bounded = WaitResult::kAcquired;
  bool unlockedOthers = true;
  std::thread([&] {
    zero = other->Lock(0);
    bounded = other->Lock(30);
    // Unlock from a thread that does not hold the lock returns false and must leave the real hold
    // alone; the successful region->Unlock() further down confirms that.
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
  // Destroys the object while this thread holds its lock, without an Unlock. The other opener
  // stays open and has to get the lock.
  region.reset();
  WaitResult result = WaitResult::kFailed;
  std::thread([&] {
    result = other->Lock(kGuardMs);
    other->Unlock();
  }).join();
  EXPECT_EQ(result, WaitResult::kAcquired);
}

// The kernel drops the lock of a holder that ends however it ends; the next
// taker simply acquires it and finds what the holder wrote.
TEST(Ipc_SharedRegion, holderThatDiesReleasesTheLockForTheNextTaker) {
  struct Case {
    const char* how;
    bool kill;
    uint32_t takerWaitMs;  // kInfinite: the kernel's own wait; else the polled one
  } cases[] = {{"killed, waiting without limit", true, SharedRegion::kInfinite},
               {"killed, waiting with a bound", true, kGuardMs},
               {"ended without unlocking", false, kGuardMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ScopedRegionName name(c.kill ? "killed" : "ended");
    // Created before the child starts, because the child only opens the region and exits with 2 if
    // it is missing.
    auto region = SharedRegion::OpenOrCreate(name.str(), 64);
    ASSERT_TRUE(region);
    ChildProcess holder;
    ASSERT_TRUE(holder.Start(roles::kHoldRegionLock, name.str()));
    // The child sends this line after it has taken the lock and written its mark, so both are in
    // place from here on.
    ASSERT_EQ(holder.ReadLine(), roles::kLocked);
    EXPECT_EQ(region->Lock(0), WaitResult::kTimeout);  // held by another process
    // The next taker is already waiting when the holder goes.
    WaitResult taken = WaitResult::kFailed;
    std::string mark;
    bool released = false;
    std::thread taker([&] {
      taken = region->Lock(c.takerWaitMs);
      char seen[sizeof roles::kHolderMark] = {};
      if (region->Read(0, seen, sizeof seen)) mark = seen;
      released = region->Unlock();
    });
    if (c.kill) {
      holder.Kill(SIGKILL);
      // A child ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
      EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
    } else {
      // Closing the input ends the child's wait. It then leaves through _exit, so no destructor
      // unlocks and the release is up to the kernel.
      holder.CloseInput();
      EXPECT_EQ(holder.Wait(), 0);
    }
    // The taker writes taken, mark and released without any synchronisation, so they may be read
    // only after the join.
    taker.join();
    EXPECT_EQ(taken, WaitResult::kAcquired);
    EXPECT_EQ(mark, roles::kHolderMark);
    EXPECT_TRUE(released);
    // Shows that the taker's own Unlock left the lock free after the takeover.
    EXPECT_EQ(region->Lock(0), WaitResult::kAcquired);
    EXPECT_TRUE(region->Unlock());
  }
}

// The kernel lock belongs to the region object, which its threads share: the
// object still lets one thread in at a time.
TEST(Ipc_SharedRegion, threadsOfOneRegionObjectAreExcludedFromEachOther) {
  ScopedRegionName name("threads");
  // A new region is filled with zeros, so the counter starts at 0 without being set.
  auto region = SharedRegion::OpenOrCreate(name.str(), sizeof(uint64_t));
  ASSERT_TRUE(region);
  ASSERT_EQ(region->Lock(), WaitResult::kAcquired);
  WaitResult whileHeld = WaitResult::kAcquired;
  std::thread([&] { whileHeld = region->Lock(20); }).join();
  EXPECT_EQ(whileHeld, WaitResult::kTimeout);
  EXPECT_TRUE(region->Unlock());

  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> counters;
  std::atomic<int> faults{0};
  for (int t = 0; t < kThreads; ++t) {
    counters.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (region->Lock(kGuardMs) != WaitResult::kAcquired) {
          // Without the lock this thread must neither touch the counter nor unlock, so it records
          // the fault and stops.
          ++faults;
          return;
        }
        uint64_t value = 0;
        // A failed call adds 1 and a successful one adds 0, which lets the main thread judge all
        // the results after the joins.
        faults += !region->Read(0, &value, sizeof value);
        // Yielding between the read and the write gives other threads a chance to step in, so a
        // lock that let two of them through would lose counts.
        std::this_thread::yield();
        ++value;
        faults += !region->Write(0, &value, sizeof value);
        faults += !region->Unlock();
      }
    });
  }
  for (std::thread& t : counters) t.join();
  EXPECT_EQ(faults.load(), 0);
  uint64_t count = 0;
  ASSERT_TRUE(region->Read(0, &count, sizeof count));
  // 4 threads times 2000 rounds make 8000.
  EXPECT_EQ(count, uint64_t{kThreads} * kRounds);
}

TEST(Ipc_SharedRegion, twoProcessesCountingUnderTheLockLoseNoCount) {
  ScopedRegionName name("count");
  auto region = SharedRegion::OpenOrCreate(name.str(), sizeof(uint64_t));
  ASSERT_TRUE(region);
  ChildProcess a;
  ChildProcess b;
  ASSERT_TRUE(a.Start(roles::kCountUnderLock, name.str()));
  ASSERT_TRUE(b.Start(roles::kCountUnderLock, name.str()));
  ASSERT_EQ(a.ReadLine(), roles::kReady);
  ASSERT_EQ(b.ReadLine(), roles::kReady);
  // Both children are let go only after both have reported ready, so that their loops overlap.
  a.CloseInput();
  b.CloseInput();
  // A nonzero exit code tells which step failed in the child: 2 opening, 3 locking, 4 unlocking, 5
  // reading, 6 writing.
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  uint64_t count = 0;
  ASSERT_TRUE(region->Read(0, &count, sizeof count));
  EXPECT_EQ(count, 2u * roles::kCountPerChild);
}

}  // namespace
