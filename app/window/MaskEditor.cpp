#include "MaskEditor.h"

#include <QImage>
#include <QPixmap>
#include <algorithm>

#include "MainMenus.h"
#include "ScreenMasks.h"

namespace lumeno::window {

namespace {

constexpr int kBrushSizesPx[kBrushSizes] = {16, 24, 32, 48};
constexpr QRgb kCursorKeyColour = qRgb(0, 0x80, 0x80);
constexpr QRgb kAddColour = qRgb(0, 0xFF, 0);
constexpr QRgb kEraseFill = qRgb(0xFF, 0xFF, 0xFF);
constexpr QRgb kEraseOutline = qRgb(0, 0, 0);

bool IsAddCommand(int command) {
  return command >= kCmdAddBrushFirst && command < kCmdAddBrushFirst + kBrushSizes;
}
bool IsEraseCommand(int command) {
  return command >= kCmdEraseBrushFirst && command < kCmdEraseBrushFirst + kBrushSizes;
}

}  // namespace

int BrushSizeOf(int command) {
  if (IsAddCommand(command)) return kBrushSizesPx[command - kCmdAddBrushFirst];
  if (IsEraseCommand(command)) return kBrushSizesPx[command - kCmdEraseBrushFirst];
  return 0;
}

QCursor MakeBrushCursor(int size, QRgb fill, QRgb outline) {
  // Drawn on the key colour, which then becomes transparent; the picture is
  // a whole number of 16-pixel cells, as cursor pictures are.
  const int side = (size + 15) / 16 * 16;
  QImage picture(side, side, QImage::Format_ARGB32);
  picture.fill(kCursorKeyColour);
  const int origin = (side - size) / 2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const bool edge = x == 0 || y == 0 || x == size - 1 || y == size - 1;
      picture.setPixel(origin + x, origin + y, edge ? outline : fill);
    }
  }
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      if (picture.pixel(x, y) == kCursorKeyColour) picture.setPixel(x, y, qRgba(0, 0, 0, 0));
  return QCursor(QPixmap::fromImage(picture), origin + size / 2, origin + size / 2);
}

std::vector<QCursor> MakeBrushCursors() {
  std::vector<QCursor> cursors;
  for (int k = 0; k < kBrushSizes; ++k)
    cursors.push_back(MakeBrushCursor(kBrushSizesPx[k], kAddColour, kAddColour));
  for (int k = 0; k < kBrushSizes; ++k)
    cursors.push_back(MakeBrushCursor(kBrushSizesPx[k], kEraseFill, kEraseOutline));
  return cursors;
}

CMaskEditor::CMaskEditor(MasksSource masks) : masks_(std::move(masks)) {}

void CMaskEditor::ChooseBrush(int command) {
  if (IsAddCommand(command)) {
    mode_ = kMaskEditAdd;
    addBrush_ = BrushSizeOf(command);
  } else if (IsEraseCommand(command)) {
    mode_ = kMaskEditErase;
    eraseBrush_ = BrushSizeOf(command);
  }
}

void CMaskEditor::ClearMask() {
  if (tracking::CScreenMasks* masks = masks_()) masks->ResetStaticMask();
}

void CMaskEditor::Apply(tracking::CScreenMasks& masks, int kind, const RECT& rect, bool revert) {
  // An add stroke blocks its rectangles, an erase stroke opens them; a
  // revert does the opposite.
  if ((kind == 0) != revert)
    masks.MaskRect(rect);
  else
    masks.UnmaskRect(rect);
}

void CMaskEditor::Undo() {
  if (undo_.empty()) return;
  TMaskStroke stroke = std::move(undo_.back());
  undo_.pop_back();
  if (tracking::CScreenMasks* masks = masks_())
    for (const RECT& rect : stroke.rects) Apply(*masks, stroke.kind, rect, true);
  redo_.push_back(std::move(stroke));
}

void CMaskEditor::Redo() {
  if (redo_.empty()) return;
  TMaskStroke stroke = std::move(redo_.back());
  redo_.pop_back();
  if (tracking::CScreenMasks* masks = masks_())
    for (const RECT& rect : stroke.rects) Apply(*masks, stroke.kind, rect, false);
  undo_.push_back(std::move(stroke));
}

void CMaskEditor::End() {
  mode_ = kMaskEditNone;
  dragging_ = false;
  painting_ = false;
  undo_.clear();
  redo_.clear();
}

RECT CMaskEditor::BrushRect(QPoint at, int size, QSize preview) {
  const int w = std::max(preview.width(), 1);
  const int h = std::max(preview.height(), 1);
  return RECT{(at.x() - size / 2) * kImageWidth / w, (at.y() - size / 2) * kImageHeight / h,
              (at.x() + size / 2) * kImageWidth / w, (at.y() + size / 2) * kImageHeight / h};
}

void CMaskEditor::Press(QPoint at, QSize preview) {
  if (mode_ == kMaskEditScreenArea) {
    dragStart_ = at;
    dragging_ = true;
    return;
  }
  if (mode_ != kMaskEditAdd && mode_ != kMaskEditErase) return;
  stroke_ = TMaskStroke{mode_ == kMaskEditAdd ? 0 : 1, {}};
  painting_ = true;
  Paint(at, preview);
}

void CMaskEditor::Move(QPoint at, QSize preview) {
  if (mode_ == kMaskEditScreenArea && dragging_) {
    ApplyScreenArea(at, preview);
  } else if (painting_) {
    Paint(at, preview);
  }
}

void CMaskEditor::Release() {
  if (mode_ == kMaskEditScreenArea && dragging_) {
    dragging_ = false;
    mode_ = kMaskEditNone;
    return;
  }
  if (!painting_) return;
  painting_ = false;
  undo_.push_back(std::move(stroke_));
  stroke_ = TMaskStroke{};
}

void CMaskEditor::Paint(QPoint at, QSize preview) {
  const RECT rect = BrushRect(at, stroke_.kind == 0 ? addBrush_ : eraseBrush_, preview);
  if (tracking::CScreenMasks* masks = masks_()) Apply(*masks, stroke_.kind, rect, false);
  stroke_.rects.push_back(rect);
}

void CMaskEditor::ApplyScreenArea(QPoint end, QSize preview) {
  tracking::CScreenMasks* masks = masks_();
  if (masks == nullptr) return;
  const int w = std::max(preview.width(), 1);
  const int h = std::max(preview.height(), 1);
  const int left = std::min(dragStart_.x(), end.x());
  const int top = std::min(dragStart_.y(), end.y());
  const int right = std::max(dragStart_.x(), end.x());
  const int bottom = std::max(dragStart_.y(), end.y());
  masks->MaskAllButRect(RECT{left * kImageWidth / w, top * kImageHeight / h,
                             right * kImageWidth / w, bottom * kImageHeight / h});
}

}  // namespace lumeno::window
