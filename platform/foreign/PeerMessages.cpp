#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstring>

#include "platform/foreign.h"
#include "platform/ipc.h"
#include "platform/system.h"

namespace lumeno::platform {
namespace {

constexpr size_t kPayloadBytes = 12;
constexpr char kSocketSuffix[] = ".sock";

// "<runtime folder>/<channel>-"; empty when channel cannot be one file name.
std::string PathPrefix(std::string_view channel) {
  if (!IsValidObjectName(channel)) return std::string();
  return RuntimeDirectory() + "/" + std::string(channel) + "-";
}

// prefix, the decimal id and ".sock" as a socket address, without
// allocating; false when the path does not fit sun_path with its NUL.
bool FillAddress(std::string_view prefix, uint32_t threadId, sockaddr_un* address,
                 socklen_t* length) {
  if (prefix.empty()) return false;
  char digits[10];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, threadId);
  if (ec != std::errc()) return false;
  const size_t digitCount = static_cast<size_t>(end - digits);
  const size_t pathBytes = prefix.size() + digitCount + sizeof kSocketSuffix - 1;
  if (pathBytes >= sizeof address->sun_path) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  char* out = address->sun_path;
  std::memcpy(out, prefix.data(), prefix.size());
  std::memcpy(out + prefix.size(), digits, digitCount);
  std::memcpy(out + prefix.size() + digitCount, kSocketSuffix, sizeof kSocketSuffix);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + pathBytes + 1);
  return true;
}

// Only a socket of this user receives anything: in a shared temporary
// folder another user could have put a file or socket of theirs there. The
// sticky bit keeps them from replacing ours between this check and the send.
bool IsOurSocket(const char* path, uint32_t us) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == us;
}

void PutLe32(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLe32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

// A socket file nobody listens on any more: connecting to it is refused.
bool IsStaleSocket(const sockaddr_un& address, socklen_t length) {
  const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
                       errno == ECONNREFUSED;
  ::close(probe);
  return refused;
}

// Clears the way for binding: nothing there, or a stale socket of ours that
// is removed. A live socket or anything else stays and refuses the bind.
bool ClearSocketPath(const sockaddr_un& address, socklen_t length) {
  struct stat st {};
  if (::lstat(address.sun_path, &st) != 0) return errno == ENOENT;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (!IsStaleSocket(address, length)) return false;
  return ::unlink(address.sun_path) == 0 || errno == ENOENT;
}

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::string PeerSocketPath(std::string_view channel, uint32_t threadId) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!FillAddress(PathPrefix(channel), threadId, &address, &length)) return std::string();
  return address.sun_path;
}

PeerMessenger::PeerMessenger(std::string channel)
    : channel_(std::move(channel)),
      prefix_(PathPrefix(channel_)),
      us_(static_cast<uint32_t>(::geteuid())) {
  if (prefix_.empty()) DebugOutput("foreign: peer channel name is not usable as a file name\n");
  Renew();
}

PeerMessenger::~PeerMessenger() {
  if (fd_ >= 0) ::close(fd_);
}

void PeerMessenger::Renew() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sendBufferBytes_ = 0;
  socklen_t length = sizeof sendBufferBytes_;
  if (fd_ >= 0) ::getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes_, &length);
  queuedAtLastLook_ = 0;
  sentSinceLook_ = 0;
}

// Half full counts: a refusal then more likely came from our side than from
// the peer, and a fresh socket costs little. The buffer grows only by what
// we send, so it is looked at only when enough went out since the last look
// to fill it that far; a peer with a full queue then costs no extra call.
bool PeerMessenger::OwnBufferNearlyFull() {
  const int64_t half = sendBufferBytes_ / 2;
  if (queuedAtLastLook_ + sentSinceLook_ * kMostBytesPerDatagram < half) return false;
  int queued = 0;
  if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) return false;
  queuedAtLastLook_ = queued;
  sentSinceLook_ = 0;
  return queued >= half;
}

PeerDelivery PeerMessenger::Deliver(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!FillAddress(prefix_, threadId, &address, &length)) return PeerDelivery::kGone;
  if (!IsOurSocket(address.sun_path, us_)) return PeerDelivery::kGone;
  unsigned char payload[kPayloadBytes];
  PutLe32(payload, message);
  PutLe32(payload + 4, static_cast<uint32_t>(wParam));
  PutLe32(payload + 8, static_cast<uint32_t>(lParam));
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0) Renew();
    if (fd_ < 0) return PeerDelivery::kFull;
    ssize_t sent;
    do {
      sent = ::sendto(fd_, payload, sizeof payload, MSG_DONTWAIT | MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&address), length);
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(sizeof payload)) {
      ++sentSinceLook_;
      return PeerDelivery::kSent;
    }
    if (sent >= 0) return PeerDelivery::kFull;
    if (errno == ECONNREFUSED || errno == ENOENT || errno == ENOTDIR || errno == EACCES ||
        errno == EPERM || errno == EPROTOTYPE) {
      return PeerDelivery::kGone;
    }
    const bool refused = errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS;
    if (!refused || attempt > 0 || !OwnBufferNearlyFull()) return PeerDelivery::kFull;
    Renew();
  }
  return PeerDelivery::kFull;
}

bool PeerMessenger::Post(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return Deliver(threadId, message, wParam, lParam) == PeerDelivery::kSent;
}

std::unique_ptr<PeerMessageSocket> PeerMessageSocket::Bind(std::string_view channel,
                                                           uint32_t threadId) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!FillAddress(PathPrefix(channel), threadId, &address, &length)) return nullptr;
  if (!ClearSocketPath(address, length)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Linux makes the socket file with the socket's own mode: set before the
  // bind, no other user can reach the file in the moment before the chmod.
  if (::fchmod(fd, 0600) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<PeerMessageSocket> socket(new PeerMessageSocket);
  socket->fd_ = fd;
  socket->path_ = address.sun_path;
  if (::chmod(address.sun_path, 0600) != 0) return nullptr;  // removes the file again
  return socket;
}

PeerMessageSocket::~PeerMessageSocket() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

bool PeerMessageSocket::Receive(MSG* msg, uint32_t timeoutMs) {
  const int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    unsigned char payload[kPayloadBytes + 1];  // one more, to tell longer datagrams apart
    const ssize_t n = ::recv(fd_, payload, sizeof payload, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(kPayloadBytes)) {
      msg->hwnd = nullptr;
      msg->message = GetLe32(payload);
      msg->wParam = GetLe32(payload + 4);
      msg->lParam = static_cast<int32_t>(GetLe32(payload + 8));
      return true;
    }
    if (n >= 0 || errno == EINTR) continue;  // a datagram of another size is dropped
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int waitMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    if (::poll(&p, 1, waitMs) < 0 && errno != EINTR) return false;
  }
}

}  // namespace lumeno::platform
