#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/foreign.h"

namespace platform = lumeno::platform;
using lumeno::test::ScopedEnv;
using lumeno::test::TempDir;
using platform::PeerMessageSocket;
using platform::PeerMessenger;
using platform::PeerSocketPath;

namespace {

constexpr char kChannel[] = "LumenoVirtualPen_3F3311C0-0ABF-495a-8390-2B6A4E34AAB7";
// Receives that should succeed at once are bounded, so that a fault fails
// the test instead of hanging it.
const uint32_t kGuardMs = lumeno::test::HangGuardMs();

// The socket folder is a fresh temporary folder of the test's own.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    env_.Set("XDG_RUNTIME_DIR", dir_.path().c_str());
  }
  std::string Folder() const { return dir_.path().string(); }

  TempDir dir_;
  ScopedEnv env_;
};

class Peer_SocketPath : public PeerTest {};
class Peer_Messages : public PeerTest {};
class Peer_Bind : public PeerTest {};

// A bound socket whose file stays behind when it is closed, as a peer that
// crashed leaves it.
void LeaveStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST_F(Peer_SocketPath, isTheChannelAndThreadIdInTheRuntimeFolder) {
  struct Case {
    std::string channel;
    uint32_t threadId;
    std::string expected;  // after the folder; "" for none
  } cases[] = {
      {kChannel, 4242, std::string("/") + kChannel + "-4242.sock"},
      {"Pen", 0, "/Pen-0.sock"},
      {"Pen", 4294967295u, "/Pen-4294967295.sock"},
      {"", 1, ""},
      {"a/b", 1, ""},
      {"..", 1, ""},
      {".", 1, ""},
      {std::string("nul\0x", 5), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    EXPECT_EQ(PeerSocketPath(c.channel, c.threadId),
              c.expected.empty() ? std::string() : Folder() + c.expected);
  }
}

TEST_F(Peer_SocketPath, isEmptyWhenItDoesNotFitASocketAddress) {
  const size_t room = sizeof(sockaddr_un{}.sun_path) - 1;  // without the NUL
  const size_t fixed = Folder().size() + std::strlen("/") + std::strlen("-7.sock");
  ASSERT_LT(fixed, room);
  const std::string fits(room - fixed, 'c');
  EXPECT_EQ(PeerSocketPath(fits, 7).size(), room);
  EXPECT_EQ(PeerSocketPath(fits + "c", 7), "");
  EXPECT_FALSE(PeerMessageSocket::Bind(fits + "c", 7));
  PeerMessenger messenger(fits + "c");
  EXPECT_FALSE(messenger.Post(7, 1, 2, 3));
}

TEST_F(Peer_Messages, arriveWithMessageAndBothParameters) {
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LPARAM received;  // lParam travels as 32 bits and comes back sign-extended
  } cases[] = {
      {0xC1F3, 0x80000000u | (3u << 24), MAKELPARAM(640, 480), MAKELPARAM(640, 480)},
      {0xC1F3, 9u << 24, MAKELPARAM(0xFFFF, 0xFFFF), -1},
      {1027, 100, 200, 200},
      {0, 0, 0, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, INT32_MIN, INT32_MIN},
  };
  auto socket = PeerMessageSocket::Bind(kChannel, 4242);
  ASSERT_TRUE(socket);
  PeerMessenger messenger(kChannel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(messenger.Post(4242, c.message, c.wParam, c.lParam));
    MSG msg{};
    msg.hwnd = reinterpret_cast<HWND>(1);
    ASSERT_TRUE(socket->Receive(&msg, kGuardMs));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, c.message);
    EXPECT_EQ(msg.wParam, c.wParam);
    EXPECT_EQ(msg.lParam, c.received);
  }
  MSG msg{};
  EXPECT_FALSE(socket->Receive(&msg, 10));  // nothing more was sent
}

TEST_F(Peer_Messages, goOnlyToTheNamedThread) {
  auto first = PeerMessageSocket::Bind(kChannel, 1);
  auto second = PeerMessageSocket::Bind(kChannel, 2);
  ASSERT_TRUE(first && second);
  PeerMessenger messenger(kChannel);
  ASSERT_TRUE(messenger.Post(2, 22, 1, 1));
  MSG msg{};
  ASSERT_TRUE(second->Receive(&msg, kGuardMs));
  EXPECT_EQ(msg.message, 22u);
  EXPECT_FALSE(first->Receive(&msg, 10));
  EXPECT_FALSE(messenger.Post(3, 22, 1, 1));  // nobody listens for 3
}

// Anything at the socket's path that is not a socket of this user gets
// nothing: in a shared temporary folder another user could have put it there.
TEST_F(Peer_Messages, nothingGoesToAFileThatIsNoSocketOfOurs) {
  PeerMessenger messenger(kChannel);
  const std::string path = PeerSocketPath(kChannel, 10);

  { std::ofstream(path) << "planted"; }
  EXPECT_FALSE(messenger.Post(10, 1, 2, 3));
  std::ifstream in(path);
  std::string contents;
  std::getline(in, contents);
  EXPECT_EQ(contents, "planted");
  EXPECT_FALSE(PeerMessageSocket::Bind(kChannel, 10));  // and it is not removed to bind

  ASSERT_EQ(::mkdir(PeerSocketPath(kChannel, 11).c_str(), 0700), 0);
  EXPECT_FALSE(messenger.Post(11, 1, 2, 3));

  // A symbolic link to a live socket of ours is still not our socket file.
  auto real = PeerMessageSocket::Bind(kChannel, 12);
  ASSERT_TRUE(real);
  ASSERT_EQ(::symlink(PeerSocketPath(kChannel, 12).c_str(), PeerSocketPath(kChannel, 13).c_str()),
            0);
  EXPECT_FALSE(messenger.Post(13, 1, 2, 3));
  MSG msg{};
  EXPECT_FALSE(real->Receive(&msg, 10));
  EXPECT_TRUE(messenger.Post(12, 1, 2, 3));
  EXPECT_TRUE(real->Receive(&msg, kGuardMs));
}

TEST_F(Peer_Messages, nothingGoesToAnotherUsersSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a socket to another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  auto socket = PeerMessageSocket::Bind(kChannel, 20);
  ASSERT_TRUE(socket);
  PeerMessenger messenger(kChannel);
  ASSERT_TRUE(messenger.Post(20, 1, 2, 3));
  MSG msg{};
  ASSERT_TRUE(socket->Receive(&msg, kGuardMs));

  ASSERT_EQ(::chown(PeerSocketPath(kChannel, 20).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_FALSE(messenger.Post(20, 1, 2, 3));
  EXPECT_FALSE(socket->Receive(&msg, 10));
}

// The sender never waits for a peer: once the peer's queue is full, posts
// fail at once and the ones queued before arrive in order.
TEST_F(Peer_Messages, peerThatNeverReadsDoesNotBlockTheSender) {
  auto socket = PeerMessageSocket::Bind(kChannel, 30);
  ASSERT_TRUE(socket);
  PeerMessenger messenger(kChannel);
  constexpr UINT kPosts = 20000;
  std::vector<UINT> queued;
  for (UINT i = 0; i < kPosts; ++i) {
    if (messenger.Post(30, i, 0, 0)) queued.push_back(i);
  }
  ASSERT_FALSE(queued.empty());
  EXPECT_LT(queued.size(), kPosts);  // the queue filled and the rest were refused
  for (const UINT expected : queued) {
    MSG msg{};
    ASSERT_TRUE(socket->Receive(&msg, kGuardMs));
    ASSERT_EQ(msg.message, expected);
  }
  EXPECT_TRUE(messenger.Post(30, 7, 0, 0));  // room again
  MSG msg{};
  ASSERT_TRUE(socket->Receive(&msg, kGuardMs));
  EXPECT_EQ(msg.message, 7u);
}

// Datagrams that wait in a peer's queue are charged to the socket that sent
// them: peers that never read must not use up the sender's buffer for the
// peers that do.
TEST_F(Peer_Messages, peersThatNeverReadDoNotStarveTheOnesThatDo) {
  constexpr uint32_t kSilent = 80;  // each holds a queue full: several buffers' worth
  std::vector<std::unique_ptr<PeerMessageSocket>> silent;
  for (uint32_t id = 100; id < 100 + kSilent; ++id) {
    silent.push_back(PeerMessageSocket::Bind(kChannel, id));
    ASSERT_TRUE(silent.back());
  }
  auto reader = PeerMessageSocket::Bind(kChannel, 99);
  ASSERT_TRUE(reader);
  PeerMessenger messenger(kChannel);
  for (UINT round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    for (uint32_t id = 100; id < 100 + kSilent; ++id) messenger.Post(id, round, 0, 0);
    ASSERT_TRUE(messenger.Post(99, round, 1, 2));
    MSG msg{};
    ASSERT_TRUE(reader->Receive(&msg, kGuardMs));
    EXPECT_EQ(msg.message, round);
  }
}

// What a post found: sent, a peer that cannot take more now, or nobody there
// to take it (no file, a file nobody listens on, a file that is no socket).
TEST_F(Peer_Messages, deliveryTellsAFullQueueFromAPeerThatIsGone) {
  PeerMessenger messenger(kChannel);
  auto full = PeerMessageSocket::Bind(kChannel, 70);
  ASSERT_TRUE(full);
  while (messenger.Deliver(70, 1, 2, 3) == platform::PeerDelivery::kSent) {
  }
  EXPECT_EQ(messenger.Deliver(70, 1, 2, 3), platform::PeerDelivery::kFull);
  LeaveStaleSocket(PeerSocketPath(kChannel, 71));
  { std::ofstream(PeerSocketPath(kChannel, 72)) << "planted"; }
  EXPECT_EQ(messenger.Deliver(71, 1, 2, 3), platform::PeerDelivery::kGone) << "left behind";
  EXPECT_EQ(messenger.Deliver(72, 1, 2, 3), platform::PeerDelivery::kGone) << "no socket";
  EXPECT_EQ(messenger.Deliver(73, 1, 2, 3), platform::PeerDelivery::kGone) << "no file";
  MSG msg{};
  ASSERT_TRUE(full->Receive(&msg, kGuardMs));
  EXPECT_EQ(messenger.Deliver(70, 4, 5, 6), platform::PeerDelivery::kSent) << "room again";
}

TEST_F(Peer_Messages, datagramsOfAnotherSizeAreDropped) {
  auto socket = PeerMessageSocket::Bind(kChannel, 40);
  ASSERT_TRUE(socket);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = PeerSocketPath(kChannel, 40);
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const unsigned char shortOne[5] = {1, 2, 3, 4, 5};
  const unsigned char longOne[13] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  const unsigned char right[12] = {0x03, 0x04, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0};
  for (const auto& [data, size] : {std::pair<const void*, size_t>{shortOne, sizeof shortOne},
                                   {longOne, sizeof longOne},
                                   {right, sizeof right}}) {
    ASSERT_EQ(
        ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address),
        static_cast<ssize_t>(size));
  }
  ::close(fd);
  MSG msg{};
  ASSERT_TRUE(socket->Receive(&msg, kGuardMs));
  EXPECT_EQ(msg.message, 0x0403u);  // little-endian
  EXPECT_EQ(msg.wParam, 0x10u);
  EXPECT_EQ(msg.lParam, 0x20);
  EXPECT_FALSE(socket->Receive(&msg, 10));
}

TEST_F(Peer_Bind, makesAnOwnerOnlySocketAndRemovesItAfterwards) {
  const std::string path = PeerSocketPath(kChannel, 50);
  {
    auto socket = PeerMessageSocket::Bind(kChannel, 50);
    ASSERT_TRUE(socket);
    EXPECT_GE(socket->FileDescriptor(), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  struct stat st {};
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST_F(Peer_Bind, replacesAStaleSocketButNotALiveOne) {
  LeaveStaleSocket(PeerSocketPath(kChannel, 60));
  auto socket = PeerMessageSocket::Bind(kChannel, 60);
  ASSERT_TRUE(socket);
  EXPECT_FALSE(PeerMessageSocket::Bind(kChannel, 60));  // the first one still listens
  PeerMessenger messenger(kChannel);
  ASSERT_TRUE(messenger.Post(60, 5, 6, 7));
  MSG msg{};
  ASSERT_TRUE(socket->Receive(&msg, kGuardMs));
  EXPECT_EQ(msg.message, 5u);
}

}  // namespace
