/*
 * Gives each surface an in-memory image that drawing calls paint into under the surface's own
 * mutex; once that is released, ui::RequestSync is asked to bring the window up to date. Placement
 * and visibility changes take the same path through the shared SurfaceState. A process-wide stack
 * keeps the living surfaces in painting order, which Show changes and GrabScreen walks to compose
 * a picture of the screen from the buffers. Drawing is dropped while a surface has no buffer, so
 * SetArea or ShowFullScreen has to give it a size first.
 */
#include "platform/surface.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/ui.h"
#include "ui/SurfaceState.h"

namespace lumeno::platform {
namespace {

// The surfaces that exist, lowest first; GrabScreen paints them in this order.
struct SurfaceStack {
  std::mutex mutex;  // guards the members; taken before any SurfaceState's mutex
  // Not owning: a surface's destructor removes its entry before it lets go of the state, so the
  // pointers found here are valid while the mutex is held.
  std::vector<SurfaceState*> order;
  // Goes up by one with each Show and is copied into the state, so a higher number means shown
  // more recently.
  uint64_t lastShown = 0;
};

SurfaceStack& Stack() {
  static SurfaceStack* stack = new SurfaceStack;  // outlives surfaces freed at exit
  return *stack;
}

constexpr QRgb kBlack = 0xFF000000u;
constexpr int64_t kMaxSide = 32767;

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// State mutex held.
void ResizeBufferLocked(SurfaceState& s, int width, int height) {
  if (s.buffer.width() == width && s.buffer.height() == height) return;
  if (width <= 0 || height <= 0) {
    s.buffer = QImage();
    return;
  }
  // RGB32 takes four bytes a pixel, which the byte counts here and in GrabScreen depend on.
  QImage resized(width, height, QImage::Format_RGB32);
  resized.fill(kBlack);
  if (!s.buffer.isNull()) {
    const int rows = std::min(height, s.buffer.height());
    // Keeps the part common to both sizes: going from 100x50 to 200x30 copies 30 rows of 400
    // bytes, and the 100 new columns on the right stay black.
    const size_t bytes = static_cast<size_t>(std::min(width, s.buffer.width())) * 4;
    for (int y = 0; y < rows; ++y)
      std::memcpy(resized.scanLine(y), s.buffer.constScanLine(y), bytes);
  }
  s.buffer = std::move(resized);
}

// State mutex held. Sizes stop at the X11 limit of 32767, so that nothing
// overflows.
void PlaceLocked(SurfaceState& s, const RECT& area, bool fullScreen) {
  // Subtracts in 64 bits because the distance between two int32 edges may not fit in 32: from
  // -2000000000 to 2000000000 is 4000000000, cut to 32767. Edges in reverse order give 0, which
  // leaves the surface without a buffer.
  const auto side = [](int32_t from, int32_t to) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{to} - from, 0, kMaxSide));
  };
  const int32_t width = side(area.left, area.right), height = side(area.top, area.bottom);
  // The far edges are worked out again from the limited sides. With left at 2147483000 and a width
  // of 1000, right stops at 2147483647, so the width becomes 647. The buffer is sized from these
  // edges and not from width and height, which keeps it exactly as large as the area.
  const RECT a{area.left, area.top,
               static_cast<int32_t>(std::min<int64_t>(int64_t{area.left} + width, INT32_MAX)),
               static_cast<int32_t>(std::min<int64_t>(int64_t{area.top} + height, INT32_MAX))};
  ResizeBufferLocked(s, a.right - a.left, a.bottom - a.top);
  s.area = a;
  s.fullScreen = fullScreen;
}

// Paints the buffer with draw(QPainter&) and has the window repainted.
template <class Draw>
void Paint(const std::shared_ptr<SurfaceState>& state, Draw&& draw) {
  {
    std::lock_guard lock(state->mutex);
    if (state->buffer.isNull()) return;
    // Declared after the lock, so the painter finishes with the buffer before the mutex is
    // released.
    QPainter painter(&state->buffer);
    draw(painter);
  }
  ui::RequestSync(state);
}

// The outline of an inside-frame pen: the shape minus the shape inset by width.
QPainterPath Ring(const QRectF& outer, int width, bool ellipse) {
  QPainterPath path;
  // The inner shape lies inside the outer one, so odd-even filling leaves it out as a hole. A
  // 10x10 shape with width 2 gets a 6x6 hole; with width 5 nothing is left inside, no hole is
  // added and the whole shape is filled.
  path.setFillRule(Qt::OddEvenFill);
  const QRectF inner = outer.adjusted(width, width, -width, -width);
  if (ellipse) {
    path.addEllipse(outer);
    if (inner.isValid()) path.addEllipse(inner);
  } else {
    path.addRect(outer);
    if (inner.isValid()) path.addRect(inner);
  }
  return path;
}

// Draws with two fills instead of a stroke, which would straddle the edge: the brush fills the
// shape inset by the pen width, then the pen fills the ring around it. The outline therefore stays
// within r, and a pen of width 0 or less leaves only the brush's fill, over all of r.
void DrawShape(const std::shared_ptr<SurfaceState>& state, const RECT& r, const Pen& pen,
               const Brush& brush, bool ellipse) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  Paint(state, [&](QPainter& p) {
    const QRectF outer(r.left, r.top, r.right - r.left, r.bottom - r.top);
    const int w = std::max(pen.width, 0);
    if (!brush.hollow) {
      QPainterPath inside;
      const QRectF inner = outer.adjusted(w, w, -w, -w);
      if (inner.isValid()) {
        if (ellipse) {
          inside.addEllipse(inner);
        } else {
          inside.addRect(inner);
        }
        p.fillPath(inside, ToQColor(brush.colour));
      }
    }
    if (w > 0) p.fillPath(Ring(outer, w, ellipse), ToQColor(pen.colour));
  });
}

QPen ToQPen(const Pen& pen) {
  // One-pixel lines leave out their end point, as LineTo does on Windows;
  // wider ones get round ends and joins.
  QPen q(ToQColor(pen.colour), pen.width);
  if (pen.width <= 1) {
    q.setCapStyle(Qt::FlatCap);
    q.setJoinStyle(Qt::MiterJoin);
  } else {
    q.setCapStyle(Qt::RoundCap);
    q.setJoinStyle(Qt::RoundJoin);
  }
  return q;
}

// Left and top apply when no flag says otherwise. DT_RIGHT wins over DT_CENTER because it is
// tested later, and DT_VCENTER wins over DT_BOTTOM because it is tested first.
Qt::Alignment ToQtAlignment(UINT format) {
  Qt::Alignment a = Qt::AlignLeft;
  if (format & DT_CENTER) a = Qt::AlignHCenter;
  if (format & DT_RIGHT) a = Qt::AlignRight;
  if (format & DT_VCENTER) {
    a |= Qt::AlignVCenter;
  } else if (format & DT_BOTTOM) {
    a |= Qt::AlignBottom;
  } else {
    a |= Qt::AlignTop;
  }
  return a;
}

void DrawText(const std::shared_ptr<SurfaceState>& state, const RECT& box, QString text,
              const Font& font, COLORREF colour, UINT format) {
  if (box.right <= box.left || box.bottom <= box.top || text.isEmpty()) return;
  // Each line break character turns into a space of its own, so a CR LF pair leaves two.
  // Single-line text is also never wrapped, even if DT_WORDBREAK is set.
  if (format & DT_SINGLELINE) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  }
  int flags = static_cast<int>(ToQtAlignment(format));
  if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) flags |= Qt::TextWordWrap;
  Paint(state, [&](QPainter& p) {
    QFont f(QString::fromStdString(font.family));
    // Qt takes only pixel sizes above 0 and weights from 1 to 1000, hence the limits here and on
    // the next call.
    f.setPixelSize(std::max(font.heightPx, 1));
    f.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 1, 1000)));
    p.setFont(f);
    p.setPen(ToQColor(colour));
    const QRect rect = ToQRect(box);
    // Without the clip, text too large for the box would be drawn beyond its edges.
    p.setClipRect(rect);
    p.drawText(rect, flags, text);
  });
}

}  // namespace

std::shared_ptr<Surface> Surface::Create(HWND inputWindow) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  auto state = std::make_shared<SurfaceState>(inputWindow);
  {
    std::lock_guard lock(Stack().mutex);
    Stack().order.push_back(state.get());
  }
  std::shared_ptr<Surface> surface(new Surface(state));
  ui::RequestSync(state);
  return surface;
}

Surface::Surface(std::shared_ptr<SurfaceState> state) : state_(std::move(state)) {}

// Leaves the stack and marks the state ended under both locks, so GrabScreen, which holds the
// stack mutex throughout, meets the surface either complete or not at all. The state itself is
// shared and may outlive this object.
Surface::~Surface() {
  {
    std::lock_guard stackLock(Stack().mutex);
    std::erase(Stack().order, state_.get());
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
    state_->visible = false;
  }
  ui::RequestSync(state_);
}

void Surface::SetArea(const RECT& area) {
  {
    std::lock_guard lock(state_->mutex);
    PlaceLocked(*state_, area, false);
  }
  ui::RequestSync(state_);
}

void Surface::ShowFullScreen() {
  // The size is taken once, at this call; the surface starts at the origin, like the primary
  // screen GrabScreen copies.
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  {
    std::lock_guard lock(state_->mutex);
    PlaceLocked(*state_, screen, true);
  }
  Show();
}

void Surface::Show() {
  {
    std::lock_guard stackLock(Stack().mutex);
    auto& order = Stack().order;
    // Moves the surface to the end of the order, so calling Show on one that is already visible
    // raises it above the others.
    std::erase(order, state_.get());
    order.push_back(state_.get());
    std::lock_guard lock(state_->mutex);
    state_->visible = true;
    state_->shown = ++Stack().lastShown;
  }
  ui::RequestSync(state_);
}

// The buffer and the place in the stack are kept: drawing goes on while hidden, and a later Show
// brings up the current picture.
void Surface::Hide() {
  {
    std::lock_guard lock(state_->mutex);
    state_->visible = false;
  }
  ui::RequestSync(state_);
}

void Surface::SetCursorHidden(bool hidden) {
  {
    std::lock_guard lock(state_->mutex);
    state_->cursorHidden = hidden;
  }
  ui::RequestSync(state_);
}

bool Surface::IsCursorHidden() const {
  std::lock_guard lock(state_->mutex);
  return state_->cursorHidden;
}

bool Surface::IsVisible() const {
  std::lock_guard lock(state_->mutex);
  return state_->visible;
}

RECT Surface::Area() const {
  std::lock_guard lock(state_->mutex);
  return state_->area;
}

int Surface::Width() const {
  std::lock_guard lock(state_->mutex);
  return state_->area.right - state_->area.left;
}

int Surface::Height() const {
  std::lock_guard lock(state_->mutex);
  return state_->area.bottom - state_->area.top;
}

COLORREF Surface::GetPixel(int x, int y) const {
  std::lock_guard lock(state_->mutex);
  // A point outside the buffer, or a surface without one, reads as black.
  if (!state_->buffer.valid(x, y)) return RGB(0, 0, 0);
  const QRgb p = state_->buffer.pixel(x, y);
  return RGB(static_cast<uint8_t>(qRed(p)), static_cast<uint8_t>(qGreen(p)),
             static_cast<uint8_t>(qBlue(p)));
}

void Surface::Fill(COLORREF colour) {
  Paint(state_, [&](QPainter& p) {
    p.fillRect(QRect(0, 0, p.device()->width(), p.device()->height()), ToQColor(colour));
  });
}

void Surface::FillRect(const RECT& r, COLORREF colour) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  Paint(state_, [&](QPainter& p) { p.fillRect(ToQRect(r), ToQColor(colour)); });
}

void Surface::Rectangle(const RECT& r, const Pen& pen, const Brush& brush) {
  DrawShape(state_, r, pen, brush, false);
}

void Surface::Ellipse(const RECT& r, const Pen& pen, const Brush& brush) {
  DrawShape(state_, r, pen, brush, true);
}

void Surface::Line(POINT from, POINT to, const Pen& pen) {
  const POINT points[2] = {from, to};
  Polyline(points, 2, pen);
}

void Surface::Polyline(const POINT* points, size_t count, const Pen& pen) {
  // Qt draws a pen of width 0 as a one-pixel line, so such pens have to be turned away here to
  // draw nothing.
  if (!points || count < 2 || pen.width <= 0) return;
  Paint(state_, [&](QPainter& p) {
    p.setPen(ToQPen(pen));
    QPainterPath path(QPointF(points[0].x, points[0].y));
    for (size_t i = 1; i < count; ++i) path.lineTo(points[i].x, points[i].y);
    // Stroked as a single path so that the pen's join style applies where segments meet.
    p.strokePath(path, p.pen());
  });
}

void Surface::Text(const RECT& box, std::string_view text, const Font& font, COLORREF colour,
                   UINT format) {
  DrawText(state_, box, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), font,
           colour, format);
}

void Surface::Text(const RECT& box, std::wstring_view text, const Font& font, COLORREF colour,
                   UINT format) {
  DrawText(state_, box, QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size())),
           font, colour, format);
}

// Takes rows stored bottom row first, three bytes a pixel in blue, green, red order. They are not
// copied, so they must stay valid until the call returns; painting is finished by then.
void Surface::DrawBitmap(const uint8_t* rows, int width, int height, int stride, const RECT& dest) {
  if (!rows || width < 1 || height < 1 || stride < width * 3) return;
  if (dest.right <= dest.left || dest.bottom <= dest.top) return;
  // Read in place as a top-down image, then flipped by the transform.
  const QImage source(rows, width, height, stride, QImage::Format_BGR888);
  Paint(state_, [&](QPainter& p) {
    // Puts the origin at the lower left corner of dest and lets y run upwards. With top 10, bottom
    // 110 and 50 rows the scale is -2: row 0 covers y 108 to 110 and row 49 covers 10 to 12.
    p.translate(dest.left, dest.bottom);
    p.scale(static_cast<double>(dest.right - dest.left) / width,
            -static_cast<double>(dest.bottom - dest.top) / height);
    p.drawImage(0, 0, source);
  });
}

void GrabScreen(ScreenImage& into) {
  const int width = std::max(GetSystemMetrics(SM_CXSCREEN), 0);
  const int height = std::max(GetSystemMetrics(SM_CYSCREEN), 0);
  into.width = width;
  into.height = height;
  into.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kBlack);
  // Held for the whole pass, so no surface can be freed or change its place while the picture is
  // put together.
  std::lock_guard stackLock(Stack().mutex);
  for (SurfaceState* s : Stack().order) {
    std::lock_guard lock(s->mutex);
    if (!s->visible || s->buffer.isNull()) continue;
    const RECT& a = s->area;  // as large as the buffer
    // Cuts the area to the screen. For an area from -100 to 300 on a screen 1024 wide, x0 is 0 and
    // x1 is 300, so 1200 bytes are copied from source column 100 on. Rows are plain copies, so
    // higher surfaces replace what lies below without blending.
    const int x0 = std::max(a.left, 0), x1 = std::min(a.right, width);
    const int y0 = std::max(a.top, 0), y1 = std::min(a.bottom, height);
    if (x0 >= x1 || y0 >= y1) continue;
    const size_t bytes = static_cast<size_t>(x1 - x0) * 4;
    for (int y = y0; y < y1; ++y) {
      const auto* src = reinterpret_cast<const uint32_t*>(s->buffer.constScanLine(y - a.top));
      std::memcpy(&into.pixels[static_cast<size_t>(y) * width + x0], src + (x0 - a.left), bytes);
    }
  }
}

}  // namespace lumeno::platform
