// Menu items that show a brush picture beside their text, drawn by the
// program: the picture's key colour takes the menu's colour, and a selected
// item is filled with the selection blue, its picture drawn over it with the
// menu colour left out.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <QWidgetAction>

class QMenu;
class QPainter;

namespace lumeno::window {

// Pixels of exactly this colour in a brush bitmap stand for the menu colour.
inline constexpr QRgb kBrushKeyColour = qRgb(1, 0, 0);
// The fill of a selected item.
inline constexpr QRgb kBrushSelectionColour = qRgb(0x31, 0x6A, 0xC5);

// The background colour of menus (QPalette::Window of the menu palette).
QColor MenuColour(const QMenu* menu);

// The action of an owner-drawn brush item. It stands in the menu where the
// plain action was and carries its text, data, enabled state and shortcut;
// triggering it triggers the plain action too.
class BrushMenuAction final : public QWidgetAction {
  Q_OBJECT

 public:
  // bitmap as it is drawn for an unselected item (key colour already
  // replaced); selectedBitmap the same with the menu colour transparent.
  BrushMenuAction(QAction* plain, const QImage& bitmap, const QColor& menuColour, QObject* parent);

  const QImage& bitmap() const { return bitmap_; }
  const QImage& selectedBitmap() const { return selectedBitmap_; }
  QColor menuColour() const { return menuColour_; }
  QAction* plainAction() const { return plain_; }

 protected:
  QWidget* createWidget(QWidget* parent) override;

 private:
  QPointer<QAction> plain_;
  QImage bitmap_;
  QImage selectedBitmap_;
  QColor menuColour_;
};

// What a brush item shows in its menu. The menu keeps the mouse and the keys:
// this widget lets mouse events through, so hovering, clicking and Enter act
// on the action as on any menu item.
class BrushMenuItem final : public QWidget {
  Q_OBJECT

 public:
  BrushMenuItem(BrushMenuAction* action, QMenu* menu);

  // Text width (menu font) + bitmap width + check-mark width by the largest
  // of check-mark, text and bitmap height.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // The box the text is centred in: one check-mark width from the left, as
  // wide as the text, the item's height.
  QRect TextBox() const;
  // Where the bitmap goes: at the right edge, centred vertically.
  QRect BitmapBox() const;
  // True while the menu's active action is this item's.
  bool IsSelected() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString DisplayText() const;
  QSize CheckMarkSize() const;

  QPointer<BrushMenuAction> action_;
  QPointer<QMenu> menu_;
};

// Finds the action whose data().toInt() is command in menu or its submenus
// and replaces it there by a BrushMenuAction showing bitmap (pixels of
// kBrushKeyColour take the menu colour). Returns the new action; nullptr when
// no action has that command. The plain action stays alive with its owner.
BrushMenuAction* AttachBrushBitmap(QMenu* menu, int command, const QImage& bitmap);

// The bitmap with every pixel of exactly kBrushKeyColour set to colour.
QImage ReplaceKeyColour(const QImage& bitmap, const QColor& colour);
// The bitmap with every pixel of exactly colour transparent.
QImage WithTransparentColour(const QImage& bitmap, const QColor& colour);

}  // namespace lumeno::window
