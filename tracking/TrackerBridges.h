// What the tracker hands its spots to besides pen input: the companion
// whiteboard application and the virtual-pen peers. The tracker calls these
// once per processed frame on its own thread.
#pragma once

#include <cstdint>

#include "SpotCandidate.h"
#include "platform/types.h"

namespace lumeno::tracking {

// The companion whiteboard application.
class IBoardAppBridge {
 public:
  virtual ~IBoardAppBridge() = default;
  // Looks for the application's window, keeps its handle for this frame and
  // says whether it exists and is visible.
  virtual bool LocateVisibleApp() = 0;
  // The eraser multiple in force for the next ToolHandler call.
  virtual void SetEraserMultiple(int32_t multiple) = 0;
  // Reads the application's tool and, in multi-pen mode, handles the spots
  // itself (returns 0: nothing goes to pen input); otherwise returns 1.
  virtual int32_t ToolHandler(const TSpotCandidate* candidates, int32_t count,
                              int32_t touchType) = 0;
  // penPoint (in and out, null when count is 0) may be moved. Non-zero: the
  // tracker passes the pen point to pen input.
  virtual int32_t GestureHandler(const TSpotCandidate* candidates, int32_t count,
                                 POINT* penPoint) = 0;
};

// The virtual-pen peers: every spot of every frame, in sorted order.
class IVirtualPenSink {
 public:
  virtual ~IVirtualPenSink() = default;
  virtual void BeginFrame() = 0;
  virtual void AddSpot(POINT screenPoint) = 0;
  virtual void EndFrame() = 0;
};

}  // namespace lumeno::tracking
