// How the virtual-pen bridge reaches its peers: a registered message posted
// to a peer's window, or to its thread when the peer entered no window.
#pragma once

#include <cstdint>

#include "platform/messages.h"

namespace lumeno::tracking {

class IPeerPoster {
 public:
  virtual ~IPeerPoster() = default;
  // The registered message number the peers receive.
  virtual UINT Message() const = 0;
  // Failures are ignored by the bridge.
  virtual void PostToWindow(uint32_t window, WPARAM wParam, LPARAM lParam) = 0;
  virtual void PostToThread(uint32_t threadId, WPARAM wParam, LPARAM lParam) = 0;
};

}  // namespace lumeno::tracking
