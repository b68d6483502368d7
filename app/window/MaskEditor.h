// Editing the static screen mask by hand in the main window's preview:
// marking the screen area with a drag, painting and erasing with a square
// brush, undo and redo of whole strokes. Rectangles are applied to the
// running tracker's masks in the 640 x 480 space of the camera view; with
// the capture stopped nothing touches a mask, while undo and redo still move
// strokes between their stacks.
#pragma once

#include <QCursor>
#include <QPoint>
#include <QSize>
#include <functional>
#include <vector>

#include "platform/types.h"

namespace lumeno::tracking {
class CScreenMasks;
}

namespace lumeno::window {

enum MaskEditMode : int {
  kMaskEditNone = 0,
  kMaskEditScreenArea = 1,
  kMaskEditAdd = 2,
  kMaskEditErase = 3
};

struct TMaskStroke {
  int kind = 0;             // 0 add, 1 erase
  std::vector<RECT> rects;  // image coordinates, in the order applied
};

// The brush of a size command (32768 ... 32775): 16, 24, 32 or 48 pixels.
int BrushSizeOf(int command);

// A brush cursor: a filled square of size pixels with a one-pixel outline on
// a transparent ground, its hot spot at the centre.
QCursor MakeBrushCursor(int size, QRgb fill, QRgb outline);
// The cursor of every size command, in command order: the add brushes green
// with a green outline, the erase brushes white with a black outline.
std::vector<QCursor> MakeBrushCursors();

class CMaskEditor {
 public:
  // The running tracker's masks, or null while the capture is stopped.
  using MasksSource = std::function<tracking::CScreenMasks*()>;
  static constexpr int kImageWidth = 640;
  static constexpr int kImageHeight = 480;

  explicit CMaskEditor(MasksSource masks);

  int Mode() const { return mode_; }
  // Mode 1 (32767).
  void SpecifyScreenArea() { mode_ = kMaskEditScreenArea; }
  // Mode 2 or 3 with the brush of a size command.
  void ChooseBrush(int command);
  int AddBrushSize() const { return addBrush_; }
  int EraseBrushSize() const { return eraseBrush_; }

  // 32758: nothing masked; the mode stays.
  void ClearMask();
  void Undo();
  void Redo();
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  const std::vector<TMaskStroke>& UndoStack() const { return undo_; }
  const std::vector<TMaskStroke>& RedoStack() const { return redo_; }
  // Mode 0, both stacks emptied. The caller saves the mask and the settings
  // while the capture runs.
  void End();

  // The left button in the preview, in preview pixels, with the preview's
  // size.
  void Press(QPoint at, QSize preview);
  void Move(QPoint at, QSize preview);
  void Release();

  // The brush rectangle at a preview point, in image coordinates.
  static RECT BrushRect(QPoint at, int size, QSize preview);

 private:
  void Paint(QPoint at, QSize preview);
  void ApplyScreenArea(QPoint end, QSize preview);
  static void Apply(tracking::CScreenMasks& masks, int kind, const RECT& rect, bool revert);

  MasksSource masks_;
  int mode_ = kMaskEditNone;
  int addBrush_ = 16;
  int eraseBrush_ = 16;
  bool dragging_ = false;
  bool painting_ = false;
  QPoint dragStart_;
  TMaskStroke stroke_;
  std::vector<TMaskStroke> undo_;  // last in, first out
  std::vector<TMaskStroke> redo_;
};

}  // namespace lumeno::window
