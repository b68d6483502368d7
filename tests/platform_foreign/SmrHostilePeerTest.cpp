// The tool-name region, read once per frame on the tracker thread, against
// another local user who made it first and a companion application with a
// bug that cuts it short or scribbles over it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ForeignChildRoles.h"
#include "HostilePeer.h"
#include "ScopedEnv.h"
#include "platform/ipc.h"
#include "platform/smr.h"

namespace roles = lumeno::test::roles;
using lumeno::platform::SharedRegion;
using lumeno::platform::WaitResult;
using lumeno::test::kToolRegionCapacity;
using lumeno::test::kToolRegionDataBytes;
using lumeno::test::kToolRegionMagic;
using lumeno::test::kToolRegionVersion;
using lumeno::test::RawRegionObject;
using lumeno::test::RunPeer;
using lumeno::test::ScopedEnv;
using lumeno::test::ToolRegionHeader;
using lumeno::test::ToolRegionName;

namespace {

// What the companion-application bridge gets in one frame: nothing without
// a new write, else the block.
std::optional<std::string> ToolThisFrame() {
  if (SMR_WaitForWriteEvent(0) != 0) return std::nullopt;
  const int n = SMR_ReadDataBlockInfo(nullptr, 0, nullptr, 0);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  text.resize(static_cast<size_t>(n > 0 ? SMR_Read(0, 0, text.data(), n, 0, 0) : 0));
  return text;
}

// A header and block in good order, written as the application writes them.
bool WriteToolAsPeer(RawRegionObject& object, const std::string& tool, uint32_t sequence) {
  const ToolRegionHeader header{kToolRegionMagic,
                                kToolRegionVersion,
                                static_cast<uint32_t>(kToolRegionCapacity),
                                sequence,
                                static_cast<int32_t>(::getpid()),
                                static_cast<int32_t>(tool.size())};
  return object.WriteData(sizeof header, tool.data(), tool.size()) &&
         object.WriteData(0, &header, sizeof header);
}

class SmrHostilePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("LUMENO_SMR_PREFIX", ("LumenoTestSmrHostile" + std::to_string(::getpid())).c_str());
    name_ = ToolRegionName(0);
    SharedRegion::Remove(name_);
  }
  void TearDown() override {
    for (int i = 0; i < 16 && SMR_WaitForWriteEvent(0) != -1; ++i) SMR_Uninit(0);
    SharedRegion::Remove(name_);
  }

  ScopedEnv env_;
  std::string name_;
};

TEST_F(SmrHostilePeer, regionAnotherUserMadeFirstIsRefusedAndItsToolIgnored) {
  struct Case {
    const char* what;
    bool handOver;  // else: left ours but open to everyone
  } cases[] = {{"owned by another user", true}, {"mode 0666", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedRegion::Remove(name_);
    {
      auto planted = SharedRegion::OpenOrCreate(name_, kToolRegionDataBytes);
      ASSERT_TRUE(planted);
      RawRegionObject object(name_);
      ASSERT_TRUE(object.valid());
      ASSERT_TRUE(WriteToolAsPeer(object, "multipen", 1));
      ASSERT_TRUE(c.handOver ? object.HandToAnotherUser() : object.OpenToEveryone());
    }
    ::testing::internal::CaptureStderr();
    const int opened = SMR_Init(0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, 0);
    if (opened == 1) SMR_Uninit(0);
    EXPECT_NE(said.find(name_), std::string::npos) << said;
    EXPECT_EQ(ToolThisFrame(), std::nullopt);
    EXPECT_EQ(SMR_Write(0, "Pen", 3), 0);
  }
}

// Cut in the region's own header, in the tool header, and in the block.
TEST_F(SmrHostilePeer, regionCutShortByAPeerIsReportedNotFatal) {
  struct Case {
    const char* what;
    off_t objectBytes;
    bool headerKept;
  } cases[] = {
      {"to nothing", 0, false},
      {"inside the region header", 20, false},
      {"inside the tool header", 64 + 6, false},
      {"inside the block", 64 + 24 + 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedRegion::Remove(name_);
    ASSERT_EQ(SMR_Init(0), 1);
    ASSERT_EQ(SMR_Write(0, "Pencil", 6), 1);
    ASSERT_TRUE(
        RunPeer(roles::kCutRegion, name_ + " " + std::to_string(c.objectBytes), roles::kCut));
    // Every call of a frame: none may read past the object's end.
    const int event = SMR_WaitForWriteEvent(0);
    EXPECT_EQ(event, c.headerKept ? 0 : -1);
    EXPECT_EQ(SMR_ReadDataBlockInfo(nullptr, 0, nullptr, 0), c.headerKept ? 6 : 0);
    char block[8] = {};
    EXPECT_EQ(SMR_Read(0, 0, block, sizeof block, 0, 0), 0);
    EXPECT_EQ(SMR_Write(0, "Pen", 3), 0);

    // The peer grows it back and writes a tool: read again from then on.
    RawRegionObject object(name_);
    ASSERT_TRUE(object.valid());
    ASSERT_TRUE(object.Resize(static_cast<off_t>(64 + kToolRegionDataBytes)));
    if (!c.headerKept) {
      // What was cut off reads as zero now: no layout of ours.
      EXPECT_EQ(SMR_WaitForWriteEvent(0), -1);
      SMR_Uninit(0);
      continue;
    }
    ASSERT_TRUE(WriteToolAsPeer(object, "EraseStroke", 9));
    EXPECT_EQ(ToolThisFrame(), std::optional<std::string>("EraseStroke"));
    SMR_Uninit(0);
  }
}

TEST_F(SmrHostilePeer, garbageOverTheWholeRegionIsSurvivedAndAGoodWriteIsReadAgain) {
  ASSERT_EQ(SMR_Init(0), 1);
  ASSERT_EQ(SMR_Write(0, "Pencil", 6), 1);
  ASSERT_TRUE(RunPeer(roles::kScribbleRegion, name_, roles::kScribbled));
  EXPECT_EQ(SMR_WaitForWriteEvent(0), -1);  // no layout of ours any more
  EXPECT_EQ(SMR_ReadDataBlockInfo(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(SMR_Write(0, "Pen", 3), 0);

  // The application sets its header right again; the lock still works.
  RawRegionObject object(name_);
  ASSERT_TRUE(object.valid());
  ASSERT_TRUE(WriteToolAsPeer(object, "zineng", 5));
  EXPECT_EQ(ToolThisFrame(), std::optional<std::string>("zineng"));
  ASSERT_EQ(SMR_Write(0, "Pen", 3), 1);
  EXPECT_EQ(ToolThisFrame(), std::optional<std::string>("Pen"));
  SMR_Uninit(0);
}

}  // namespace
