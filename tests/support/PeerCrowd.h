// Virtual-pen peers that misbehave, for tests and benchmarks: sockets that
// are bound and never read, their queues filled until the kernel refuses
// more, and socket files left behind by peers that crashed. All live in the
// calling process; the files are removed again with the crowd.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/foreign.h"

namespace lumeno::test {

// Raises the soft limit of open files towards needed (never above the hard
// limit); the number of descriptors that may then be open.
inline rlim_t RaiseOpenFileLimit(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

inline bool SocketAddress(const std::string& path, sockaddr_un* address) {
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Sends 12-byte datagrams to path until its queue is full; how many went.
// Each socket sends to one peer only and is closed at once, so that the
// queued datagrams charge a sender that nobody uses again.
inline int FillQueue(const std::string& path) {
  sockaddr_un address;
  if (!SocketAddress(path, &address)) return 0;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const unsigned char payload[12] = {};
  int sent = 0;
  while (::sendto(fd, payload, sizeof payload, MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(sizeof payload)) {
    ++sent;
  }
  ::close(fd);
  return sent;
}

class PeerCrowd {
 public:
  explicit PeerCrowd(std::string channel) : channel_(std::move(channel)) {}
  ~PeerCrowd() {
    for (const std::string& path : staleFiles_) ::unlink(path.c_str());
  }
  PeerCrowd(const PeerCrowd&) = delete;
  PeerCrowd& operator=(const PeerCrowd&) = delete;

  // Binds sockets for the ids firstId, firstId + 1, ... that are never read,
  // each filled until the kernel refuses more when fill is set; false when
  // fewer than count could be made.
  bool BindSilent(uint32_t firstId, int count, bool fill = true) {
    for (int i = 0; i < count; ++i) {
      const uint32_t id = firstId + static_cast<uint32_t>(i);
      auto socket = platform::PeerMessageSocket::Bind(channel_, id);
      if (!socket) return false;
      if (fill && FillQueue(platform::PeerSocketPath(channel_, id)) <= 0) return false;
      silent_.push_back(std::move(socket));
    }
    return true;
  }

  // Leaves a socket file nobody listens on for each of the ids, as a peer
  // that was killed leaves it.
  bool LeaveStale(uint32_t firstId, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string path =
          platform::PeerSocketPath(channel_, firstId + static_cast<uint32_t>(i));
      sockaddr_un address;
      if (!SocketAddress(path, &address)) return false;
      const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      ::unlink(path.c_str());
      const bool bound =
          ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (!bound) return false;
      staleFiles_.push_back(path);
    }
    return true;
  }

 private:
  std::string channel_;
  std::vector<std::unique_ptr<platform::PeerMessageSocket>> silent_;
  std::vector<std::string> staleFiles_;
};

}  // namespace lumeno::test
