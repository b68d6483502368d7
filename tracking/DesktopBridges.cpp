/*
 * Connects the bridges to the real desktop. The board-app side looks its window up by title, posts
 * to whatever the last lookup found, and reads tool names from shared memory. The virtual-pen side
 * posts to windows through the desktop connection and to threads through the messenger, and
 * reduces both outcomes to one result type. The two owning classes each open their own desktop
 * connection and lend raw pointers to it.
 */
#include "DesktopBridges.h"

#include <vector>

#include "platform/smr.h"

namespace lumeno::tracking {

// Each call replaces the kept window, so after a failed lookup Post drops its messages. A window
// that is found but hidden is kept, and Post still reaches it. The visibility test runs only for a
// non-zero window, which implies a non-null desktop.
bool CDesktopBoardAppWindow::LocateVisible() {
  window_ = desktop_ != nullptr ? desktop_->FindWindowByTitle(kBoardAppWindowTitle) : 0;
  return window_ != 0 && desktop_->IsWindowVisible(window_);
}

void CDesktopBoardAppWindow::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  if (window_ != 0) desktop_->PostMessage(window_, message, wParam, lParam);
}

CSmrToolChannel::CSmrToolChannel() { SMR_Init(0); }

CSmrToolChannel::~CSmrToolChannel() { SMR_Uninit(0); }

bool CSmrToolChannel::ReadToolText(std::string& text) {
  if (SMR_WaitForWriteEvent(0) != 0) return false;
  char info[30] = {};
  char extra[10] = {};
  // The size must be positive before it becomes a vector length; a negative value cast to size_t
  // would ask for a huge allocation.
  const int size = SMR_ReadDataBlockInfo(info, sizeof info, extra, sizeof extra);
  if (size <= 0) return false;
  std::vector<char> block(static_cast<size_t>(size));
  const int read = SMR_Read(0, 0, block.data(), size, 0, 0);
  if (read <= 0) return false;
  std::string tool;
  // Zero bytes are skipped wherever they stand and do not end the text: 'a', 0, 'b', 0 gives "ab".
  for (int i = 0; i < read; ++i)
    if (block[i] != 0) tool += block[i];
  if (tool.empty()) return false;
  // The text is built in a local string, so every false return leaves the caller's string
  // untouched.
  text = std::move(tool);
  return true;
}

// Members are built in declaration order and destroyed in reverse, so the desktop outlives the
// window that points to it, and the window and channel outlive the bridge that borrows them. Keep
// that order.
CDesktopBoardApp::CDesktopBoardApp(CPenInput& pen)
    : desktop_(platform::ForeignDesktop::Open()),
      window_(desktop_.get()),
      bridge_(window_, channel_, pen) {}

CDesktopBoardApp& ProcessBoardApp() {
  static CDesktopBoardApp app;
  return app;
}

// The region name is also the name of the registered message. Without a desktop the message is 0,
// and PostToWindow returns before using it.
CDesktopPeerPoster::CDesktopPeerPoster(platform::ForeignDesktop* desktop,
                                       const std::string& regionName)
    : desktop_(desktop),
      messenger_(regionName),
      message_(desktop != nullptr ? desktop->RegisterWindowMessage(regionName) : 0) {}

// Whether a window is still there shows only in an error of the server that
// comes later; a window post counts as sent once it is queued.
EPeerPost CDesktopPeerPoster::PostToWindow(uint32_t window, WPARAM wParam, LPARAM lParam) {
  if (desktop_ == nullptr) return EPeerPost::kGone;
  return desktop_->PostMessage(window, message_, wParam, lParam) ? EPeerPost::kSent
                                                                 : EPeerPost::kFull;
}

EPeerPost CDesktopPeerPoster::PostToThread(uint32_t threadId, WPARAM wParam, LPARAM lParam) {
  switch (messenger_.Deliver(threadId, message_, wParam, lParam)) {
    case platform::PeerDelivery::kSent:
      return EPeerPost::kSent;
    case platform::PeerDelivery::kFull:
      return EPeerPost::kFull;
    case platform::PeerDelivery::kGone:
      break;
  }
  return EPeerPost::kGone;
}

// The poster points into the desktop and the bridge points to the poster, so the declaration order
// matters here too.
CDesktopVirtualPen::CDesktopVirtualPen(const std::string& regionName)
    : desktop_(platform::ForeignDesktop::Open()),
      poster_(desktop_.get(), regionName),
      bridge_(&poster_, regionName) {}

std::unique_ptr<CDesktopVirtualPen> MakeDesktopVirtualPen(const std::string& regionName) {
  return std::make_unique<CDesktopVirtualPen>(regionName);
}

// The parts receive the address of a bridge inside boardApp, so boardApp must outlive whatever
// uses them.
TrackerParts DesktopTrackerParts(CDesktopBoardApp& boardApp) {
  TrackerParts parts;
  parts.boardApp = &boardApp.Bridge();
  parts.virtualPen = MakeDesktopVirtualPen();
  return parts;
}

}  // namespace lumeno::tracking
