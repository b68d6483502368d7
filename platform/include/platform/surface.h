// Top-level windows painted with GDI-style calls: a back buffer that any
// thread may draw into, shown on the screen by the UI thread, and the grab of
// what our visible surfaces show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"
#include "platform/messages.h"
#include "platform/types.h"

// Text placement flags of Surface::Text; the default is left and top, and
// lines break only at line feeds.
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;

// Font weights.
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;

namespace lumeno::platform {

struct SurfaceState;

// An outline: colour and width in pixels; width 0 draws no outline.
struct Pen {
  COLORREF colour = RGB(0, 0, 0);
  int width = 1;
};

// A fill; a hollow brush fills nothing.
struct Brush {
  COLORREF colour = RGB(255, 255, 255);
  bool hollow = false;
};

// A font by family name and cell height in pixels (a point size p is p * dpi
// / 72 pixels; the screen counts 96 dpi). A family that is not installed is
// replaced by a similar one.
struct Font {
  std::string family = "Arial";
  int heightPx = 12;
  int weight = FW_NORMAL;
};

// A window over a 32-bit back buffer, hidden when made. Its area is in
// screen pixels; drawing coordinates are relative to the area's top-left,
// and rectangles exclude their right and bottom edges. Every member may be
// called from any thread: drawing paints the buffer under a lock and has the
// UI thread repaint the window; showing and moving take effect in the buffer
// and in GrabScreen at once and on the screen when the UI thread gets to them.
// Key presses, mouse buttons, mouse moves and close requests on the window
// are posted to its input window as WM_KEYDOWN / WM_KEYUP (wParam a VK_ code),
// WM_LBUTTONDOWN and the other button messages, WM_MOUSEMOVE (lParam x in
// the low word, y in the high word, client pixels) and WM_CLOSE; the window
// itself never closes on a close request.
class LUMENO_PLATFORM_API Surface {
 public:
  // A hidden surface of size 0 x 0 whose input goes to inputWindow (may be
  // null). Returns null when there is no Qt widget application.
  static std::shared_ptr<Surface> Create(HWND inputWindow);

  // Takes the window off the screen.
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // Moves and sizes the window, visible or not. Pixels that stay inside the
  // new size keep their colour, new ones are black. A window with an empty
  // area shows nothing.
  void SetArea(const RECT& area);
  // Covers the whole primary screen (GetSystemMetrics), above other windows,
  // and shows the window with the keyboard focus.
  void ShowFullScreen();
  // Shows the window at its area, above our other windows.
  void Show();
  void Hide();
  bool IsVisible() const;
  // No mouse cursor over the window while hidden is set (a full-screen
  // window thus hides it everywhere).
  void SetCursorHidden(bool hidden);
  bool IsCursorHidden() const;
  RECT Area() const;
  int Width() const;
  int Height() const;
  // Reads one pixel of the buffer (black outside it).
  COLORREF GetPixel(int x, int y) const;

  void Fill(COLORREF colour);
  void FillRect(const RECT& r, COLORREF colour);
  // Outline with pen (drawn on the rectangle's edge pixels, widening inward),
  // inside filled with brush.
  void Rectangle(const RECT& r, const Pen& pen, const Brush& brush);
  // The ellipse inscribed in r, outlined and filled as Rectangle is.
  void Ellipse(const RECT& r, const Pen& pen, const Brush& brush);
  // From from to to. One-pixel lines leave out the pixel at to; wider ones
  // are centred on the line and have round ends.
  void Line(POINT from, POINT to, const Pen& pen);
  // Lines through count points; nothing for fewer than two.
  void Polyline(const POINT* points, size_t count, const Pen& pen);
  // Text (UTF-8 or wide) in box with the DT_ flags, on a transparent
  // background, clipped to box.
  void Text(const RECT& box, std::string_view text, const Font& font, COLORREF colour, UINT format);
  void Text(const RECT& box, std::wstring_view text, const Font& font, COLORREF colour,
            UINT format);
  // Stretches a whole 24-bit bitmap into dest (nearest pixel). rows holds
  // height rows of stride bytes, the bottom row of the picture first, each
  // pixel blue, green, red (the rows of a bottom-up DIB). Nothing happens for
  // null rows, a width or height below 1, or a stride below width * 3.
  void DrawBitmap(const uint8_t* rows, int width, int height, int stride, const RECT& dest);

 private:
  explicit Surface(std::shared_ptr<SurfaceState> state);
  std::shared_ptr<SurfaceState> state_;
};

// What the screen shows: rows from the top, each pixel 0xFFRRGGBB.
struct ScreenImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;

  COLORREF At(int x, int y) const {
    const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x];
    return RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
               static_cast<uint8_t>(p));
  }
};

// Fills into with the primary screen as our visible surfaces show it: black,
// then every visible surface's buffer at its area, the most recently shown
// on top. Reuses into's memory when its size is unchanged. Any thread; does
// not wait for the UI thread.
LUMENO_PLATFORM_API void GrabScreen(ScreenImage& into);

}  // namespace lumeno::platform
