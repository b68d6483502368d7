// How the virtual-pen bridge reaches its peers: a registered message posted
// to a peer's window, or to its thread when the peer entered no window.
#pragma once

#include <cstdint>

#include "platform/messages.h"

namespace lumeno::tracking {

// What became of one post.
enum class EPeerPost {
  kSent,
  kFull,  // the peer cannot take more now: the rest of the frame is dropped for it
  kGone,  // nobody is there: the peer is skipped until the table is read again
};

// Called on the bridge's sending thread only, never on the tracker thread.
class IPeerPoster {
 public:
  virtual ~IPeerPoster() = default;
  // The registered message number the peers receive.
  virtual UINT Message() const = 0;
  virtual EPeerPost PostToWindow(uint32_t window, WPARAM wParam, LPARAM lParam) = 0;
  virtual EPeerPost PostToThread(uint32_t threadId, WPARAM wParam, LPARAM lParam) = 0;
};

}  // namespace lumeno::tracking
