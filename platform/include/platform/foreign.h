// Other programs on the desktop: their top-level windows found by title, the
// messages the program posts to them, registered message numbers, and thread
// messages to peer programs that named a thread instead of a window.
//
// On X11 a posted message is a ClientMessage event sent to the window:
// message_type the atom kForeignMessageAtom, format 32, data.l[0] = message,
// data.l[1] = wParam, data.l[2] = lParam (each as 32 bits; Xlib hands the
// receiver each one sign-extended to long, so take its low 32 bits).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/messages.h"

namespace lumeno::platform {

// An X window id; 0 is none.
using ForeignWindow = uint32_t;

inline constexpr char kForeignMessageAtom[] = "LUMENO_WINDOW_MESSAGE";

// One connection to the desktop with what it caches (atoms, the top-level
// windows and their titles and map states, kept up to date by the window
// system's events). Not thread-safe: one thread uses an object at a time.
class LUMENO_PLATFORM_API ForeignDesktop {
 public:
  // Connects to $DISPLAY; nullptr when there is no display (or the build has
  // no X11). The first Open installs a process-wide Xlib error handler that
  // drops the errors of these connections (a window that vanished between two
  // requests is routine) and passes every other connection's errors to the
  // handler it replaced. Losing the X server itself ends the process, as
  // Xlib does for every client.
  static std::unique_ptr<ForeignDesktop> Open();
  virtual ~ForeignDesktop();

  // The first top-level window whose title (_NET_WM_NAME, else WM_NAME) is
  // exactly title (UTF-8); 0 when there is none. Meant to be called every
  // camera frame: cheap when nothing changed on the desktop since the last
  // call, and never blocks for long.
  virtual ForeignWindow FindWindowByTitle(std::string_view title) = 0;
  // True while window exists and is mapped and viewable. Cheap for a window
  // FindWindowByTitle returned; any other window costs a round trip.
  virtual bool IsWindowVisible(ForeignWindow window) = 0;
  // Posts a message to window and returns at once, without waiting for the
  // server; false when window is 0 or the event could not be queued. Whether
  // the window still exists is not checked: the server's error for a window
  // that is gone is dropped.
  virtual bool PostMessage(ForeignWindow window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // The message number registered for name on this desktop (its atom), the
  // same for every program that registers the name; 0 on failure, for an
  // empty name or one holding a NUL.
  virtual UINT RegisterWindowMessage(std::string_view name) = 0;
};

// Thread messages to peer programs: a datagram of three little-endian
// uint32 (message, wParam, lParam) to the Unix socket named
// PeerSocketPath(channel, threadId). Only a socket owned by the same user
// receives messages.
//
// "<RuntimeDirectory()>/<channel>-<decimal threadId>.sock"; empty when
// channel is not a valid object name (IsValidObjectName: one path
// component) or the path does not fit a Unix socket address.
LUMENO_PLATFORM_API std::string PeerSocketPath(std::string_view channel, uint32_t threadId);

// What became of one thread message.
enum class PeerDelivery {
  kSent,
  kFull,  // the peer's queue is full (or the datagram could not be queued now)
  kGone,  // no socket of the same user listens for the thread id
};

// The sending end: one socket, reused for every post. Posting never blocks:
// a peer that does not read loses messages, it does not slow the sender.
// The socket folder is taken when the messenger is made.
//
// A datagram waiting in a peer's queue is charged to the socket that sent
// it, so peers that never read would use up the sending socket's buffer for
// everyone. When that buffer is full the messenger sends from a fresh socket;
// what the old one sent stays queued until its peers read it or go away.
class LUMENO_PLATFORM_API PeerMessenger {
 public:
  explicit PeerMessenger(std::string channel);
  ~PeerMessenger();
  PeerMessenger(const PeerMessenger&) = delete;
  PeerMessenger& operator=(const PeerMessenger&) = delete;
  // kGone when no socket of the same user listens for threadId (nothing
  // there, a file nobody listens on, a file that is no socket, a symbolic
  // link, another user's socket); kFull when the datagram could not be
  // queued (the peer's queue is full). wParam and lParam travel as their low
  // 32 bits. Allocates nothing.
  PeerDelivery Deliver(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam);
  // Deliver(...) == kSent.
  bool Post(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // What one queued datagram is charged at most (about 768 bytes for 12 on
  // 64-bit Linux), so that the buffer is not looked at after every refusal.
  static constexpr int64_t kMostBytesPerDatagram = 2048;

  bool OwnBufferNearlyFull();
  void Renew();

  std::string channel_;
  std::string prefix_;  // the socket path up to the thread id; empty when unusable
  uint32_t us_;         // our effective user id
  int fd_ = -1;
  int sendBufferBytes_ = 0;
  int64_t queuedAtLastLook_ = 0;  // bytes charged to fd_ when last looked at
  int64_t sentSinceLook_ = 0;     // datagrams sent since
};

// The receiving end a peer binds for its thread id (the socket file is made
// with mode 0600 and removed on destruction).
class LUMENO_PLATFORM_API PeerMessageSocket {
 public:
  // nullptr when the socket cannot be made. A stale socket file of this user
  // (nobody listens on it) is replaced; a live one, another user's file or
  // anything that is no socket is left alone and refuses the bind.
  static std::unique_ptr<PeerMessageSocket> Bind(std::string_view channel, uint32_t threadId);
  ~PeerMessageSocket();
  PeerMessageSocket(const PeerMessageSocket&) = delete;
  PeerMessageSocket& operator=(const PeerMessageSocket&) = delete;
  // Waits up to timeoutMs for one message; false on time-out. msg->hwnd is
  // null, wParam is zero-extended and lParam sign-extended from 32 bits.
  // Datagrams that are not 12 bytes long are dropped.
  bool Receive(MSG* msg, uint32_t timeoutMs);
  int FileDescriptor() const { return fd_; }

 private:
  PeerMessageSocket() = default;
  int fd_ = -1;
  std::string path_;
};

}  // namespace lumeno::platform
