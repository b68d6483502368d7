/*
 * Tests the SMR_* calls and the region behind them from three sides: the calls in this process,
 * child processes that write or hold the lock, and a raw mapping that inspects or damages the
 * header and block. A read goes in steps: SMR_WaitForWriteEvent gives 0 for a new write, 1 for
 * none and -1 when the region cannot be used; SMR_ReadDataBlockInfo gives the size and consumes
 * the event; SMR_Read copies the bytes. Child tests run in lock step, with ReadLine waiting for
 * the child's word and CloseInput letting it go on. The fixture sets a prefix holding the process
 * id and removes the objects around each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ForeignChildRoles.h"
#include "ScopedEnv.h"
#include "platform/ipc.h"
#include "platform/smr.h"

namespace roles = lumeno::test::roles;
using lumeno::platform::SharedRegion;
using lumeno::platform::WaitResult;
using lumeno::test::ChildProcess;
using lumeno::test::kToolRegionCapacity;
using lumeno::test::kToolRegionDataBytes;
using lumeno::test::kToolRegionMagic;
using lumeno::test::kToolRegionVersion;
using lumeno::test::ScopedEnv;
using lumeno::test::ToolRegionHeader;
using lumeno::test::ToolRegionName;

namespace {

// The tool name as the companion-application bridge reads it once per
// frame: nothing without a new write, else the block's non-zero bytes.
std::optional<std::string> ReadToolText() {
  // Both 1 (nothing new) and -1 (region not usable) become nullopt, while an event over an empty
  // or unreadable block becomes an empty string. The tests rely on that difference.
  if (SMR_WaitForWriteEvent(0) != 0) return std::nullopt;
  char info[30] = {};
  char extra[10] = {};
  // Has to come before the read: it gives the size to allocate and marks the write as seen.
  const int n = SMR_ReadDataBlockInfo(info, sizeof info, extra, sizeof extra);
  std::string text;
  if (n > 0) {
    std::vector<char> buffer(static_cast<size_t>(n));
    // Can return 0 although n was positive, when the block was replaced since the info call. The
    // text then stays empty and the newer write has an event of its own.
    const int got = SMR_Read(0, 0, buffer.data(), n, 0, 0);
    for (int i = 0; i < got; ++i) {
      if (buffer[static_cast<size_t>(i)] != 0) text += buffer[static_cast<size_t>(i)];
    }
  }
  return text;
}

// The block as it stands, read without a write event.
std::string CurrentBlock() {
  // Asks for the size only; null buffers of size 0 are accepted. It also ties the read that
  // follows to the block as it is now.
  const int n = SMR_ReadDataBlockInfo(nullptr, 0, nullptr, 0);
  std::string block(static_cast<size_t>(n), '\0');
  // Shrinks to what was really read, and skips the read when there is no block.
  block.resize(static_cast<size_t>(n > 0 ? SMR_Read(0, 0, block.data(), n, 0, 0) : 0));
  return block;
}

bool Write(const std::string& text) {
  return SMR_Write(0, text.data(), static_cast<int>(text.size())) == 1;
}

// The region as the application's side may see it: mapped into the test,
// with a region object of its own for the lock. Nothing cuts these short.
class MappedRegion {
 public:
  // Opens the region twice, once as a SharedRegion for its lock and size and once as a raw
  // mapping. Gives null if either fails.
  static std::unique_ptr<MappedRegion> Open(const std::string& name) {
    auto region = SharedRegion::Open(name);
    if (!region) return nullptr;
    // SharedRegion names have no leading slash, which shm_open wants. Without O_CREAT a missing
    // object is an error and not a new, empty one.
    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // DataBytes leaves out the shared-region header, so it is added back to map the whole object.
    // The mapping outlives the descriptor closed below.
    const size_t bytes = SharedRegion::kHeaderBytes + region->DataBytes();
    void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) return nullptr;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<MappedRegion>(new MappedRegion(std::move(region), mapping, bytes));
  }
  // Must unmap the same length that was mapped, hence the stored bytes_.
  ~MappedRegion() { ::munmap(mapping_, bytes_); }
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;

  size_t DataBytes() const { return region_->DataBytes(); }
  WaitResult Lock(uint32_t timeoutMs) { return region_->Lock(timeoutMs); }
  bool Unlock() { return region_->Unlock(); }
  // Steps over the shared-region header, so offset 0 here is the first byte of ToolRegionHeader.
  unsigned char* Data() {
    return static_cast<unsigned char*>(mapping_) + SharedRegion::kHeaderBytes;
  }

 private:
  MappedRegion(std::unique_ptr<SharedRegion> region, void* mapping, size_t bytes)
      : region_(std::move(region)), mapping_(mapping), bytes_(bytes) {}
  std::unique_ptr<SharedRegion> region_;
  void* mapping_;
  size_t bytes_;
};

// Every test has regions of its own: the prefix names this process, and the
// objects are removed before and after.
class SmrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the names are built, because ToolRegionName reads the variable on each
    // call.
    env_.Set("LUMENO_SMR_PREFIX", ("LumenoTestSmr" + std::to_string(::getpid())).c_str());
    for (int region : {0, 1}) {
      names_[region] = ToolRegionName(region);
      SharedRegion::Remove(names_[region]);
    }
  }
  void TearDown() override {
    for (int region : {0, 1}) {
      // A test that stopped at a failed ASSERT may leave several SMR_Init calls open. Each turn
      // undoes one until the region reports -1; the limit of 16 ends the loop if it never does.
      for (int i = 0; i < 16 && SMR_WaitForWriteEvent(region) != -1; ++i) SMR_Uninit(region);
      // Uses the names kept from SetUp, since a test may have changed the prefix meanwhile.
      SharedRegion::Remove(names_[region]);
    }
  }

  // The region's data, mapped by the test as another program would.
  std::unique_ptr<MappedRegion> MapRegion(int region = 0) {
    return MappedRegion::Open(ToolRegionName(region));
  }
  static ToolRegionHeader* HeaderOf(MappedRegion& region) {
    return reinterpret_cast<ToolRegionHeader*>(region.Data());
  }
  // The block follows the 24-byte header directly.
  static char* BlockOf(MappedRegion& region) {
    return reinterpret_cast<char*>(region.Data()) + sizeof(ToolRegionHeader);
  }

  ScopedEnv env_;
  std::string names_[2];  // this test's regions 0 and 1
};

// Empty subclasses that share the fixture and only sort the tests into named suites.
class Smr_Channel : public SmrTest {};
class Smr_Init : public SmrTest {};
class Smr_Read : public SmrTest {};
class Smr_Write : public SmrTest {};
class Smr_Lock : public SmrTest {};
class Smr_Threads : public SmrTest {};

TEST_F(Smr_Channel, writerProcessWritesAreSeenOncePerWriteWithExactBytes) {
  ASSERT_EQ(SMR_Init(0), 1);
  EXPECT_EQ(SMR_WaitForWriteEvent(0), 1);

  ChildProcess writer;
  ASSERT_TRUE(writer.Start(roles::kSmrWriter, "Pencil,EraseStroke"));
  // Waiting for the child's word makes sure the write is finished before the checks start.
  ASSERT_EQ(writer.ReadLine(), roles::kWrote);
  char info[30] = {};
  char extra[10] = {};
  ASSERT_EQ(SMR_WaitForWriteEvent(0), 0);
  ASSERT_EQ(SMR_ReadDataBlockInfo(info, sizeof info, extra, sizeof extra), 6);
  EXPECT_STREQ(info, std::to_string(writer.pid()).c_str());
  // The extra text is the write sequence in decimal; this is the first write to a fresh region.
  EXPECT_STREQ(extra, "1");
  char block[6] = {};
  ASSERT_EQ(SMR_Read(0, 0, block, 6, 0, 0), 6);
  EXPECT_EQ(std::string(block, 6), "Pencil");
  // The info call above consumed the event, so the same write is not reported again.
  EXPECT_EQ(SMR_WaitForWriteEvent(0), 1);
  EXPECT_EQ(ReadToolText(), std::nullopt);

  // Ends the child's WaitForParent, which lets it make its second write.
  writer.CloseInput();
  ASSERT_EQ(writer.ReadLine(), roles::kWrote);
  EXPECT_EQ(ReadToolText(), std::optional<std::string>("EraseStroke"));
  EXPECT_EQ(ReadToolText(), std::nullopt);
  EXPECT_EQ(writer.Wait(), 0);
  SMR_Uninit(0);
}

TEST_F(Smr_Channel, freshRegionHasNoWriteAndAnEmptyBlock) {
  ASSERT_EQ(SMR_Init(0), 1);
  // Polling must not raise an event by itself, so it is asked several times.
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(SMR_WaitForWriteEvent(0), 1);
  char info[30] = "untouched";
  EXPECT_EQ(SMR_ReadDataBlockInfo(info, sizeof info, nullptr, 0), 0);
  char block[8] = {};
  EXPECT_EQ(SMR_Read(0, 0, block, sizeof block, 0, 0), 0);
  SMR_Uninit(0);
}

TEST_F(Smr_Channel, blockWrittenBeforeInitCountsAsOneWrite) {
  ASSERT_EQ(SMR_Init(0), 1);
  ASSERT_TRUE(Write("zineng"));
  SMR_Uninit(0);  // the object stays for the other side

  ASSERT_EQ(SMR_Init(0), 1);
  // A new SMR_Init starts with nothing seen, so the sequence left in the object counts as new,
  // even though this same process wrote it.
  EXPECT_EQ(ReadToolText(), std::optional<std::string>("zineng"));
  EXPECT_EQ(ReadToolText(), std::nullopt);
  SMR_Uninit(0);
}

TEST_F(Smr_Channel, regionIsTheDocumentedObjectForTheOwnerOnly) {
  ASSERT_EQ(SMR_Init(0), 1);
  struct stat st {};
  ASSERT_EQ(::stat(("/dev/shm/" + ToolRegionName(0)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto mapped = MapRegion();
  ASSERT_TRUE(mapped);
  ASSERT_EQ(mapped->DataBytes(), kToolRegionDataBytes);
  // A reference into the live mapping, not a copy: the checks after the write below see the new
  // values through it.
  const ToolRegionHeader& header = *HeaderOf(*mapped);
  EXPECT_EQ(header.magic, kToolRegionMagic);
  // Pins the byte order as well as the value: 0x434E544C stored little-endian is 4C 54 4E 43,
  // which reads "LTNC".
  EXPECT_EQ(std::memcmp(&header.magic, "LTNC", 4), 0);
  EXPECT_EQ(header.version, kToolRegionVersion);
  EXPECT_EQ(header.capacity, static_cast<uint32_t>(kToolRegionCapacity));
  EXPECT_EQ(header.sequence, 0u);

  ASSERT_TRUE(Write("multipen"));
  EXPECT_EQ(header.sequence, 1u);
  EXPECT_EQ(header.blockBytes, 8);
  EXPECT_EQ(header.writerPid, ::getpid());
  EXPECT_EQ(std::string(BlockOf(*mapped), 8), "multipen");
  SMR_Uninit(0);
}

TEST_F(Smr_Channel, defaultNameIsPerUserAndRegion) {
  env_.Set("LUMENO_SMR_PREFIX", nullptr);
  // With the prefix unset the name is the one real programs share, so a high region number keeps
  // away from regions 0 and 1. A process id of 123456 gives 900000 + 33456 = 933456.
  const int region = 900000 + ::getpid() % 90000;
  const std::string name =
      "LumenoBoardApp-" + std::to_string(::geteuid()) + "-" + std::to_string(region);
  ASSERT_EQ(ToolRegionName(region), name);
  SharedRegion::Remove(name);
  ASSERT_EQ(SMR_Init(region), 1);
  struct stat st {};
  EXPECT_EQ(::stat(("/dev/shm/" + name).c_str(), &st), 0);
  SMR_Uninit(region);
  // TearDown removes regions 0 and 1 only, so this object has to be removed here.
  EXPECT_TRUE(SharedRegion::Remove(name));
  EXPECT_EQ(SMR_Init(-1), 0);
}

// Opens are counted: after two SMR_Init calls the first SMR_Uninit leaves the region usable, and
// the second makes every call refuse or return nothing.
TEST_F(Smr_Init, nestsAndTheLastUninitCloses) {
  EXPECT_EQ(SMR_WaitForWriteEvent(0), -1);
  SMR_Uninit(0);  // not open: nothing happens
  ASSERT_EQ(SMR_Init(0), 1);
  ASSERT_EQ(SMR_Init(0), 1);
  SMR_Uninit(0);
  EXPECT_EQ(SMR_WaitForWriteEvent(0), 1);
  EXPECT_TRUE(Write("Pen"));
  SMR_Uninit(0);
  EXPECT_EQ(SMR_WaitForWriteEvent(0), -1);
  EXPECT_FALSE(Write("Pen"));
  EXPECT_EQ(SMR_ReadDataBlockInfo(nullptr, 0, nullptr, 0), 0);
  char block[4] = {};
  EXPECT_EQ(SMR_Read(0, 0, block, sizeof block, 0, 0), 0);
}

TEST_F(Smr_Init, regionsAreIndependent) {
  ASSERT_EQ(SMR_Init(0), 1);
  ASSERT_EQ(SMR_Init(1), 1);
  ASSERT_EQ(SMR_Write(1, "Pencil", 6), 1);
  // The write to region 1 must not show as an event here; each region has its own sequence and
  // block.
  EXPECT_EQ(SMR_WaitForWriteEvent(0), 1);
  EXPECT_EQ(SMR_WaitForWriteEvent(1), 0);
  char block[8] = {};
  EXPECT_EQ(SMR_Read(1, 0, block, sizeof block, 0, 0), 6);
  EXPECT_EQ(std::string(block, 6), "Pencil");
  EXPECT_EQ(SMR_Read(0, 0, block, sizeof block, 0, 0), 0);
  SMR_Uninit(1);
  SMR_Uninit(0);
}

// An object left by another program: the wrong size, or the right size with
// another layout. The region refuses to open and every read stays empty.
TEST_F(Smr_Init, refusesRegionsOfAnotherSizeOrLayout) {
  // In the size cases the capacity agrees with the size, so the size alone is wrong: 100 - 24 = 76
  // and 4121 - 24 = 4097. The other cases have the right size and one wrong header field.
  struct Case {
    const char* what;
    size_t dataBytes;
    uint32_t magic;
    uint32_t version;
    uint32_t capacity;
  } cases[] = {
      {"too small", 100, kToolRegionMagic, kToolRegionVersion, 76},
      {"too large", kToolRegionDataBytes + 1, kToolRegionMagic, kToolRegionVersion, 4097},
      {"other magic", kToolRegionDataBytes, 0xDEADBEEF, kToolRegionVersion, 4096},
      {"other version", kToolRegionDataBytes, kToolRegionMagic, 2, 4096},
      {"other capacity", kToolRegionDataBytes, kToolRegionMagic, kToolRegionVersion, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedRegion::Remove(ToolRegionName(0));
    // The returned handle is dropped at once, but the named object stays for MapRegion and
    // SMR_Init to find.
    ASSERT_TRUE(SharedRegion::OpenOrCreate(ToolRegionName(0), c.dataBytes));
    auto planted = MapRegion();
    ASSERT_TRUE(planted);
    ToolRegionHeader* header = HeaderOf(*planted);
    *header = {c.magic, c.version, c.capacity, 7, 1, 6};
    // The planted sequence 7 and length 6 describe a readable block, so a region accepted by
    // mistake would show up as "Pencil".
    std::memcpy(BlockOf(*planted), "Pencil", 6);

    EXPECT_EQ(SMR_Init(0), 0);
    EXPECT_EQ(SMR_WaitForWriteEvent(0), -1);
    char info[30] = "x";
    EXPECT_EQ(SMR_ReadDataBlockInfo(info, sizeof info, nullptr, 0), 0);
    // A refused call still ends the info text at its first byte, so the caller does not read stale
    // text.
    EXPECT_STREQ(info, "");
    char block[8] = {};
    EXPECT_EQ(SMR_Read(0, 0, block, sizeof block, 0, 0), 0);
    EXPECT_EQ(ReadToolText(), std::nullopt);
    EXPECT_EQ(header->magic, c.magic);  // left as it was
  }
}

TEST_F(Smr_Init, refusesAnObjectThatIsNoSharedRegion) {
  // O_EXCL makes the test fail rather than reuse an object that already exists.
  const int fd = ::shm_open(("/" + ToolRegionName(0)).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 8192), 0);
  // Puts the tool magic at the very start of the object, where the shared-region header belongs,
  // so finding "LTNC" there must not be enough.
  ASSERT_EQ(::write(fd, "LTNC", 4), 4);
  ::close(fd);
  EXPECT_EQ(SMR_Init(0), 0);
  EXPECT_EQ(SMR_WaitForWriteEvent(0), -1);
}

// A creator that died before writing the layout leaves it all zero.
TEST_F(Smr_Init, setsUpAnAllZeroRegion) {
  ASSERT_TRUE(SharedRegion::OpenOrCreate(ToolRegionName(0), kToolRegionDataBytes));
  auto planted = MapRegion();
  ASSERT_TRUE(planted);
  // New shared memory is filled with zeros, which stands in for a creator that never wrote the
  // layout.
  ASSERT_EQ(HeaderOf(*planted)->magic, 0u);
  ASSERT_EQ(SMR_Init(0), 1);
  // Seen through a mapping made before SMR_Init, so the existing object was filled in and not
  // replaced by another.
  EXPECT_EQ(HeaderOf(*planted)->magic, kToolRegionMagic);
  EXPECT_EQ(HeaderOf(*planted)->capacity, static_cast<uint32_t>(kToolRegionCapacity));
  EXPECT_EQ(SMR_WaitForWriteEvent(0), 1);
  SMR_Uninit(0);
}

// A block size another program wrote: only sizes the region can hold are
// read; the reader's buffer is never written past what it asked for.
TEST_F(Smr_Read, hostileBlockSizesGiveEmptyTextAndNoOverrun) {
  struct Case {
    int32_t stored;
    int expected;
    bool readable;  // a size the region can hold, so the info is filled in
  } cases[] = {
      {-1, 0, false},
      {INT32_MIN, 0, false},
      {kToolRegionCapacity + 1, 0, false},
      {INT32_MAX, 0, false},
      {0, 0, true},
      {kToolRegionCapacity, kToolRegionCapacity, true},
      {11, 11, true},
  };
  ASSERT_EQ(SMR_Init(0), 1);
  auto mapped = MapRegion();
  ASSERT_TRUE(mapped);
  std::memset(BlockOf(*mapped), 'a', kToolRegionCapacity);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Size and sequence change under the lock, as a real writer's would, so no reader sees one
    // without the other.
    ASSERT_EQ(mapped->Lock(1000), WaitResult::kAcquired);
    HeaderOf(*mapped)->blockBytes = c.stored;
    HeaderOf(*mapped)->sequence += 1;
    mapped->Unlock();

    // The event depends on the sequence and not on the size, so it is raised for the bad sizes
    // too.
    ASSERT_EQ(SMR_WaitForWriteEvent(0), 0);
    char info[30] = "x";
    const int n = SMR_ReadDataBlockInfo(info, sizeof info, nullptr, 0);
    EXPECT_EQ(n, c.expected);
    // Tells a valid empty block from a bad size, since both return 0: the first fills in the
    // writer's process id, the second leaves an empty text.
    EXPECT_STREQ(info, c.readable ? std::to_string(HeaderOf(*mapped)->writerPid).c_str() : "");
    // As large as the reader could be fooled into asking for, with a guard.
    std::vector<char> buffer(kToolRegionCapacity + 64, 'g');
    // Asks for 4112 bytes, 16 over the capacity, from a buffer of 4160. At most 4096 may arrive,
    // and every byte after the expected count must still be 'g'.
    const int got = SMR_Read(0, 0, buffer.data(), kToolRegionCapacity + 16, 0, 0);
    EXPECT_EQ(got, c.expected);
    for (size_t i = static_cast<size_t>(c.expected); i < buffer.size(); ++i) {
      if (buffer[i] != 'g') {
        ADD_FAILURE() << "written past the block at " << i;
        break;
      }
    }
  }
  SMR_Uninit(0);
}

TEST_F(Smr_Read, clampsToTheBlockAndRefusesBadArguments) {
  ASSERT_EQ(SMR_Init(0), 1);
  ASSERT_TRUE(Write("EraseStroke"));
  // A read that runs past the end is cut: offset 5 with 100 bytes wanted leaves 11 - 5 = 6,
  // "Stroke". Offset INT_MAX plus 5 would overflow an int sum. A non-zero flags or reserved value,
  // or a null buffer, gives 0.
  struct Case {
    int offset;
    int bytes;
    int flags;
    int reserved;
    bool nullBuffer;
    std::string expected;
  } cases[] = {
      {0, 100, 0, 0, false, "EraseStroke"},
      {0, 11, 0, 0, false, "EraseStroke"},
      {0, 5, 0, 0, false, "Erase"},
      {5, 100, 0, 0, false, "Stroke"},
      {10, 1, 0, 0, false, "e"},
      {11, 5, 0, 0, false, ""},
      {INT_MAX, 5, 0, 0, false, ""},
      {-1, 5, 0, 0, false, ""},
      {0, 0, 0, 0, false, ""},
      {0, -1, 0, 0, false, ""},
      {0, 5, 1, 0, false, ""},
      {0, 5, 0, 1, false, ""},
      {0, 5, 0, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.bytes));
    std::vector<char> buffer(128, 'g');
    const int got =
        SMR_Read(0, c.offset, c.nullBuffer ? nullptr : buffer.data(), c.bytes, c.flags, c.reserved);
    ASSERT_EQ(got, static_cast<int>(c.expected.size()));
    EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected);
    // The byte just after the result must be untouched, so not even a terminating NUL is added.
    EXPECT_EQ(buffer[c.expected.size()], 'g');
  }
  SMR_Uninit(0);
}

TEST_F(Smr_Write, takesBlocksUpToTheCapacity) {
  ASSERT_EQ(SMR_Init(0), 1);
  std::string large(kToolRegionCapacity, 'x');
  // Different first and last bytes would show a block that lost an end or was shifted, which a run
  // of equal letters would hide.
  large.front() = 'F';
  large.back() = 'L';
  EXPECT_EQ(SMR_Write(0, large.data(), kToolRegionCapacity + 1), 0);
  EXPECT_EQ(SMR_Write(0, large.data(), -1), 0);
  EXPECT_EQ(SMR_Write(0, nullptr, 4), 0);
  EXPECT_EQ(SMR_WaitForWriteEvent(0), 1);  // refused writes raise nothing

  ASSERT_EQ(SMR_Write(0, large.data(), kToolRegionCapacity), 1);
  EXPECT_EQ(ReadToolText(), std::optional<std::string>(large));
  // Null is accepted when the length is 0. This counts as a write, so the reader gets an empty
  // text and not nullopt.
  ASSERT_EQ(SMR_Write(0, nullptr, 0), 1);
  EXPECT_EQ(ReadToolText(), std::optional<std::string>(""));
  EXPECT_EQ(SMR_Write(7, "Pen", 3), 0);  // not open
  SMR_Uninit(0);
}

TEST_F(Smr_Channel, zeroBytesAddNothingToTheText) {
  ASSERT_EQ(SMR_Init(0), 1);
  // The literal has five characters and its own NUL makes the sixth byte: P, e, 0, n, 0, 0.
  // ReadToolText drops the three zeros.
  ASSERT_EQ(SMR_Write(0, "Pe\0n\0", 6), 1);
  EXPECT_EQ(ReadToolText(), std::optional<std::string>("Pen"));
  SMR_Uninit(0);
}

TEST_F(Smr_Channel, infoTextIsCutToFit) {
  ASSERT_EQ(SMR_Init(0), 1);
  auto mapped = MapRegion();
  ASSERT_TRUE(mapped);
  ASSERT_TRUE(Write("Pen"));
  HeaderOf(*mapped)->writerPid = 123456;
  // Larger than INT32_MAX, so the text is right only if the sequence is printed as unsigned.
  HeaderOf(*mapped)->sequence = 4000000000u;
  // Sizes include the terminating NUL. The ten digits of 4000000000 need 11 bytes; with 10 the
  // last digit is lost, and with 1 only the NUL fits.
  struct Case {
    int infoBytes;
    int extraBytes;
    const char* info;
    const char* extra;
  } cases[] = {
      {30, 11, "123456", "4000000000"},
      {30, 10, "123456", "400000000"},
      {4, 2, "123", "4"},
      {1, 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.infoBytes);
    char info[32];
    char extra[32];
    std::memset(info, 'g', sizeof info);
    std::memset(extra, 'g', sizeof extra);
    ASSERT_EQ(SMR_ReadDataBlockInfo(info, c.infoBytes, extra, c.extraBytes), 3);
    EXPECT_STREQ(info, c.info);
    EXPECT_STREQ(extra, c.extra);
    // The buffers are larger than the sizes passed, so this is the first byte the call must not
    // touch.
    EXPECT_EQ(info[c.infoBytes], 'g');
    EXPECT_EQ(extra[c.extraBytes], 'g');
  }
  char untouched = 'g';
  // With size 0 not even a NUL is written, and a null buffer is skipped even with a size of 5. The
  // block size is returned all the same.
  EXPECT_EQ(SMR_ReadDataBlockInfo(&untouched, 0, nullptr, 5), 3);
  EXPECT_EQ(untouched, 'g');
  SMR_Uninit(0);
}

// After 2^32 - 1 writes the sequence passes 0, which means "never written".
TEST_F(Smr_Channel, sequenceWrapStillRaisesTheWriteEvent) {
  ASSERT_EQ(SMR_Init(0), 1);
  auto mapped = MapRegion();
  ASSERT_TRUE(mapped);
  ASSERT_TRUE(Write("Pen"));
  // Set by hand to two steps before the wrap, in place of some four billion writes.
  HeaderOf(*mapped)->sequence = 0xFFFFFFFEu;
  EXPECT_EQ(ReadToolText(), std::optional<std::string>("Pen"));
  ASSERT_TRUE(Write("Pencil"));
  EXPECT_EQ(HeaderOf(*mapped)->sequence, 0xFFFFFFFFu);
  EXPECT_EQ(ReadToolText(), std::optional<std::string>("Pencil"));
  ASSERT_TRUE(Write("zineng"));
  // The value after 0xFFFFFFFF would be 0, so it is skipped: a 0 here would hide the write from
  // readers.
  EXPECT_EQ(HeaderOf(*mapped)->sequence, 1u);
  EXPECT_EQ(ReadToolText(), std::optional<std::string>("zineng"));
  EXPECT_EQ(ReadToolText(), std::nullopt);
  SMR_Uninit(0);
}

// A write event whose block is not readable (another program bumped the
// sequence over a bad size) is an empty text, then nothing.
TEST_F(Smr_Channel, eventOverABadBlockIsAnEmptyText) {
  ASSERT_EQ(SMR_Init(0), 1);
  auto mapped = MapRegion();
  ASSERT_TRUE(mapped);
  // The sequence goes from 0 to 9 over a size that cannot be read: an event, but no bytes.
  HeaderOf(*mapped)->blockBytes = -5;
  HeaderOf(*mapped)->sequence = 9;
  EXPECT_EQ(ReadToolText(), std::optional<std::string>(""));
  EXPECT_EQ(ReadToolText(), std::nullopt);
  // The layout is checked on use and not just in SMR_Init, so an already open region stops
  // answering and refuses writes.
  HeaderOf(*mapped)->magic = 0;  // damaged while open
  EXPECT_EQ(SMR_WaitForWriteEvent(0), -1);
  EXPECT_FALSE(Write("Pen"));
  SMR_Uninit(0);
}

TEST_F(Smr_Read, blockReplacedAfterItsInfoIsNotCutToTheOldSize) {
  ASSERT_EQ(SMR_Init(0), 1);
  ASSERT_TRUE(Write("EraseStroke"));
  ASSERT_EQ(SMR_WaitForWriteEvent(0), 0);
  ASSERT_EQ(SMR_ReadDataBlockInfo(nullptr, 0, nullptr, 0), 11);
  ASSERT_TRUE(Write("multipen"));
  char block[11] = {};
  // The info call promised 11 bytes but the block is now the 8 of "multipen". The read gives
  // nothing instead of mixing the two, and the newer write keeps its own event for the next call.
  EXPECT_EQ(SMR_Read(0, 0, block, 11, 0, 0), 0);
  EXPECT_EQ(ReadToolText(), std::optional<std::string>("multipen"));
  EXPECT_EQ(ReadToolText(), std::nullopt);
  SMR_Uninit(0);
}

TEST_F(Smr_Read, blockReplacedBeforeItsInfoIsDeliveredOnce) {
  ASSERT_EQ(SMR_Init(0), 1);
  ASSERT_TRUE(Write("Pencil"));
  ASSERT_EQ(SMR_WaitForWriteEvent(0), 0);
  ASSERT_TRUE(Write("EraseStroke"));
  // The info call reports the block as it stands now, 11 bytes, not the 6 that raised the event.
  // The two writes are delivered as one.
  ASSERT_EQ(SMR_ReadDataBlockInfo(nullptr, 0, nullptr, 0), 11);
  char block[11] = {};
  ASSERT_EQ(SMR_Read(0, 0, block, 11, 0, 0), 11);
  EXPECT_EQ(std::string(block, 11), "EraseStroke");
  EXPECT_EQ(SMR_WaitForWriteEvent(0), 1);  // its write was consumed with the info
  SMR_Uninit(0);
}

TEST_F(Smr_Lock, busyLockCountsAsNothingNewUntilReleased) {
  ASSERT_EQ(SMR_Init(0), 1);
  ASSERT_TRUE(Write("Pen"));
  ASSERT_EQ(ReadToolText(), std::optional<std::string>("Pen"));

  ChildProcess holder;
  ASSERT_TRUE(holder.Start(roles::kSmrHoldLock, ToolRegionName(0)));
  ASSERT_EQ(holder.ReadLine(), roles::kLocked);  // the sequence moved under the lock
  // The child has already bumped the sequence, but with the lock taken the answer is "nothing new"
  // and the info and write calls fail instead of waiting for the holder.
  EXPECT_EQ(SMR_WaitForWriteEvent(0), 1);
  EXPECT_EQ(SMR_ReadDataBlockInfo(nullptr, 0, nullptr, 0), 0);
  EXPECT_FALSE(Write("Pencil"));
  holder.CloseInput();
  // Waits until the child has ended, so the lock is free before the next read.
  EXPECT_EQ(holder.Wait(), 0);
  // The child changed only the sequence, so its write delivers the old block a second time.
  EXPECT_EQ(ReadToolText(), std::optional<std::string>("Pen"));
  SMR_Uninit(0);
}

TEST_F(Smr_Lock, writerThatDiedHoldingTheLockDoesNotBlockTheChannel) {
  ASSERT_EQ(SMR_Init(0), 1);
  ChildProcess holder;
  // The suffix makes the child end without unlocking, so the next user of the region finds a lock
  // whose owner is gone.
  ASSERT_TRUE(holder.Start(roles::kSmrHoldLock, ToolRegionName(0) + roles::kDieSuffix));
  ASSERT_EQ(holder.ReadLine(), roles::kLocked);
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(ReadToolText(), std::optional<std::string>(""));  // its write had no block
  // Shows that the lock was recovered for writing too, not just for the read above.
  ASSERT_TRUE(Write("Pencil"));
  EXPECT_EQ(ReadToolText(), std::optional<std::string>("Pencil"));
  SMR_Uninit(0);
}

// Threads writing, reading, opening and closing at once: every text read is
// a whole block, never the front of one cut to another's size.
TEST_F(Smr_Threads, concurrentUseReadsOnlyWholeBlocks) {
  // This open is held for the whole test, so the opener's SMR_Uninit(0) never closes region 0
  // under the other threads.
  ASSERT_EQ(SMR_Init(0), 1);
  constexpr int kRounds = 3000;
  const std::string words[] = {"Pencil", "EraseStroke", "Pen", "multipen"};
  std::atomic<bool> stop{false};
  std::atomic<int> badTexts{0};
  std::atomic<int> wholeTexts{0};
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) Write(words[i % 4]);
  });
  std::thread opener([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Nothing else holds region 1, so it is really opened and closed each round while region 0
      // is in use.
      if (SMR_Init(1) == 1) SMR_Uninit(1);
      if (SMR_Init(0) == 1) SMR_Uninit(0);
    }
  });
  std::thread reader([&] {
    while (!stop.load()) {
      const std::optional<std::string> text = ReadToolText();
      // An empty text is allowed: the block may have been replaced between the info call and the
      // read. Only a non-empty text that matches no word is a fault.
      if (!text || text->empty()) continue;
      bool whole = false;
      for (const std::string& w : words) whole |= *text == w;
      (whole ? wholeTexts : badTexts)++;
    }
  });
  writer.join();
  opener.join();
  // Set after the writer and opener are done, so the reader runs alongside them to their end.
  stop.store(true);
  reader.join();
  EXPECT_EQ(badTexts.load(), 0);
  // Without this the test would also pass if the reader had never got a text.
  EXPECT_GT(wholeTexts.load(), 0);
  // The last round is 2999, and 2999 % 4 = 3 picks "multipen". The reader has stopped, so no other
  // thread moves the read state now.
  EXPECT_EQ(CurrentBlock(), "multipen");
  SMR_Uninit(0);
}

}  // namespace
