// The bridges as the program runs them: the companion application found on
// the desktop with its tool channel in shared memory, and the virtual-pen
// peers reached by their X windows or thread sockets.
#pragma once

#include <memory>
#include <string>

#include "BoardAppBridge.h"
#include "BoardAppPorts.h"
#include "PenInput.h"
#include "SpotTracker.h"
#include "TrackerBridges.h"
#include "VirtualPenBridge.h"
#include "VirtualPenPorts.h"
#include "platform/foreign.h"

namespace lumeno::tracking {

inline constexpr char kBoardAppWindowTitle[] = "Marvex";

// The window titled "Marvex" on the desktop; never visible without one.
class CDesktopBoardAppWindow final : public IBoardAppWindow {
 public:
  explicit CDesktopBoardAppWindow(platform::ForeignDesktop* desktop) : desktop_(desktop) {}
  bool LocateVisible() override;
  void Post(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  platform::ForeignDesktop* desktop_;
  platform::ForeignWindow window_ = 0;
};

// The tool-name channel on region 0 of the shared-memory component, open for
// the channel's lifetime.
class CSmrToolChannel final : public IToolChannel {
 public:
  CSmrToolChannel();
  ~CSmrToolChannel() override;
  CSmrToolChannel(const CSmrToolChannel&) = delete;
  CSmrToolChannel& operator=(const CSmrToolChannel&) = delete;
  bool ReadToolText(std::string& text) override;
};

// The companion-application bridge with its own desktop connection and the
// tool channel. The program has one (ProcessBoardApp); tests make their own.
class CDesktopBoardApp {
 public:
  explicit CDesktopBoardApp(CPenInput& pen = PenInput());
  IBoardAppBridge& Bridge() { return bridge_; }

 private:
  std::unique_ptr<platform::ForeignDesktop> desktop_;
  CDesktopBoardAppWindow window_;
  CSmrToolChannel channel_;
  CBoardAppBridge bridge_;
};

// The board-app state lives as long as the process.
CDesktopBoardApp& ProcessBoardApp();

// Peers reached through the desktop (X windows) or their thread sockets.
class CDesktopPeerPoster final : public IPeerPoster {
 public:
  CDesktopPeerPoster(platform::ForeignDesktop* desktop, const std::string& regionName);
  UINT Message() const override { return message_; }
  EPeerPost PostToWindow(uint32_t window, WPARAM wParam, LPARAM lParam) override;
  EPeerPost PostToThread(uint32_t threadId, WPARAM wParam, LPARAM lParam) override;

 private:
  platform::ForeignDesktop* desktop_;
  platform::PeerMessenger messenger_;
  UINT message_;
};

// The virtual-pen bridge with its poster and desktop connection.
class CDesktopVirtualPen final : public IVirtualPenSink {
 public:
  explicit CDesktopVirtualPen(const std::string& regionName);
  void BeginFrame() override { bridge_.BeginFrame(); }
  void AddSpot(POINT screenPoint) override { bridge_.AddSpot(screenPoint); }
  void EndFrame() override { bridge_.EndFrame(); }
  int32_t PeerCount() const { return bridge_.PeerCount(); }
  void RefreshPeers() { bridge_.RefreshPeers(); }
  CVirtualPenBridge& Bridge() { return bridge_; }

 private:
  std::unique_ptr<platform::ForeignDesktop> desktop_;
  CDesktopPeerPoster poster_;
  CVirtualPenBridge bridge_;
};

std::unique_ptr<CDesktopVirtualPen> MakeDesktopVirtualPen(
    const std::string& regionName = VirtualPenRegionName());

// What the program builds its tracker with: boardApp's bridge (the
// program passes ProcessBoardApp()) and a virtual-pen bridge on the fixed
// region.
TrackerParts DesktopTrackerParts(CDesktopBoardApp& boardApp);

}  // namespace lumeno::tracking
