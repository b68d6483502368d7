// The virtual-pen table against buggy peers of the same user, while the
// bridge's polling thread reads it: a peer that cuts the table short or
// scribbles over it, lock included, costs the peers a poll, never the
// program. And the table is one per user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HangGuard.h"
#include "HostilePeer.h"
#include "VirtualPenBridge.h"
#include "platform/ipc.h"

namespace tracking = lumeno::tracking;
namespace roles = lumeno::test::roles;
using lumeno::platform::SharedRegion;
using lumeno::platform::WaitResult;
using lumeno::test::RawRegionObject;
using lumeno::test::RunPeer;
using lumeno::test::ScopedRegionName;
using tracking::CVirtualPenBridge;

namespace {

const uint32_t kGuardMs = lumeno::test::HangGuardMs();
constexpr auto kBusyPolling = std::chrono::milliseconds(1);  // reads while the peer cuts

class NoPoster final : public tracking::IPeerPoster {
 public:
  UINT Message() const override { return 0xC123; }
  tracking::EPeerPost PostToWindow(uint32_t, WPARAM, LPARAM) override {
    return tracking::EPeerPost::kGone;
  }
  tracking::EPeerPost PostToThread(uint32_t, WPARAM, LPARAM) override {
    return tracking::EPeerPost::kGone;
  }
};

void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Writes a whole table of `peers` thread entries (ids 1, 2, ...) under the
// lock, as a well-behaved peer program would.
bool WriteTableAsPeer(SharedRegion& lock, const std::string& name, uint32_t peers) {
  RawRegionObject object(name);
  std::vector<unsigned char> table(tracking::kVirtualPenRegionBytes, 0);
  PutLe32(table.data() + tracking::kVirtualPenSizeOffset, 8208);
  PutLe32(table.data() + tracking::kVirtualPenCountOffset, peers);
  for (uint32_t i = 0; i < peers; ++i)
    PutLe32(table.data() + tracking::kVirtualPenEntriesOffset + 8 * i + 4, i + 1);
  if (!object.valid() || lock.Lock(kGuardMs) != WaitResult::kAcquired) return false;
  const bool written = object.WriteData(0, table.data(), table.size());
  lock.Unlock();
  return written;
}

TEST(VirtualPen_HostilePeer, tableCutShortWhileBeingPolledEmptiesThePeersAndComesBack) {
  struct Case {
    const char* what;
    off_t objectBytes;
  } cases[] = {
      {"to nothing", 0},
      {"inside the region header", 30},
      {"inside the size word", 64 + 2},
      {"after the count", 64 + 8},
      {"inside the entries", 64 + 8 + 8 * 2 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedRegionName name("cut");
    NoPoster poster;
    CVirtualPenBridge bridge(&poster, name.str(), kBusyPolling, kGuardMs);
    ASSERT_TRUE(bridge.HasRegion());
    auto peer = SharedRegion::Open(name.str());
    ASSERT_TRUE(peer);
    ASSERT_TRUE(WriteTableAsPeer(*peer, name.str(), 3));
    bridge.RefreshPeers();
    ASSERT_EQ(bridge.PeerCount(), 3);

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(
        RunPeer(roles::kCutRegion, name.str() + " " + std::to_string(c.objectBytes), roles::kCut));
    bridge.RefreshPeers();  // surely after the cut, besides the polling thread's reads
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bridge.PeerCount(), 0);
    EXPECT_NE(said.find("cut short"), std::string::npos) << said;

    RawRegionObject object(name.str());
    ASSERT_TRUE(object.valid());
    ASSERT_TRUE(object.Resize(static_cast<off_t>(64 + tracking::kVirtualPenRegionBytes)));
    ASSERT_TRUE(WriteTableAsPeer(*peer, name.str(), 2));
    bridge.RefreshPeers();
    EXPECT_EQ(bridge.PeerCount(), 2);
  }
}

TEST(VirtualPen_HostilePeer, garbageOverTheWholeTableAndItsLockIsSurvived) {
  ScopedRegionName name("scribbled");
  NoPoster poster;
  CVirtualPenBridge bridge(&poster, name.str(), kBusyPolling, kGuardMs);
  ASSERT_TRUE(bridge.HasRegion());
  auto peer = SharedRegion::Open(name.str());
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WriteTableAsPeer(*peer, name.str(), 1));
  bridge.RefreshPeers();
  ASSERT_EQ(bridge.PeerCount(), 1);

  ASSERT_TRUE(RunPeer(roles::kScribbleRegion, name.str(), roles::kScribbled));
  bridge.RefreshPeers();
  EXPECT_EQ(bridge.PeerCount(), 0);  // the size word is garbage: no table

  // A peer that puts the table right again is served: the lock still works.
  ASSERT_TRUE(WriteTableAsPeer(*peer, name.str(), 4));
  bridge.RefreshPeers();
  EXPECT_EQ(bridge.PeerCount(), 4);
}

// The shared-memory objects this process has open or mapped, by the name
// they were opened under (a name removed since keeps it, marked deleted).
std::vector<std::string> OpenSharedMemoryNames() {
  const std::string shm = "/dev/shm/";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind(shm, 0) == 0) names.push_back(target.substr(shm.size()));
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t at = line.find(shm);
    if (at != std::string::npos) names.push_back(line.substr(at + shm.size()));
  }
  return names;
}

// The table is one per user, as each Windows session had its own. The object
// is left for the peers, as the program leaves it.
TEST(VirtualPen_Table, defaultTableIsOnePerUser) {
  const std::string name = std::string("LumenoVirtualPen_3F3311C0-0ABF-495a-8390-2B6A4E34AAB7-") +
                           std::to_string(::geteuid());
  NoPoster poster;
  CVirtualPenBridge bridge(&poster);
  EXPECT_TRUE(bridge.HasRegion());
  const std::vector<std::string> open = OpenSharedMemoryNames();
  const bool found = std::any_of(open.begin(), open.end(), [&name](const std::string& n) {
    return n == name || n == name + " (deleted)";
  });
  EXPECT_TRUE(found) << "no open object named " << name;
}

}  // namespace
