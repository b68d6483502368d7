#include "BrushMenuItem.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace lumeno::window {

namespace {

QAction* FindCommand(QMenu* menu, int command) {
  for (QAction* action : menu->actions()) {
    if (action->menu() != nullptr) {
      if (QAction* found = FindCommand(action->menu(), command)) return found;
    } else if (!action->isSeparator() && action->data().isValid() &&
               action->data().toInt() == command) {
      return action;
    }
  }
  return nullptr;
}

// The menu (a submenu, perhaps) that holds action.
QMenu* MenuHolding(QMenu* menu, QAction* action) {
  if (menu->actions().contains(action)) return menu;
  for (QAction* item : menu->actions()) {
    if (item->menu() == nullptr) continue;
    if (QMenu* found = MenuHolding(item->menu(), action)) return found;
  }
  return nullptr;
}

// Text without the mnemonic marks, as the item shows it.
QString WithoutMnemonics(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// An ARGB copy of bitmap in which every pixel of exactly from is to.
QImage WithColourReplaced(const QImage& bitmap, QRgb from, QRgb to) {
  QImage out = bitmap.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      if (row[x] == from) row[x] = to;
    }
  }
  return out;
}

}  // namespace

QColor MenuColour(const QMenu* menu) {
  return (menu != nullptr ? menu->palette() : QApplication::palette("QMenu"))
      .color(QPalette::Window);
}

QImage ReplaceKeyColour(const QImage& bitmap, const QColor& colour) {
  return WithColourReplaced(bitmap, kBrushKeyColour | 0xFF000000u, colour.rgb());
}

QImage WithTransparentColour(const QImage& bitmap, const QColor& colour) {
  return WithColourReplaced(bitmap, colour.rgb(), 0);
}

BrushMenuAction::BrushMenuAction(QAction* plain, const QImage& bitmap, const QColor& menuColour,
                                 QObject* parent)
    : QWidgetAction(parent),
      plain_(plain),
      bitmap_(ReplaceKeyColour(bitmap, menuColour)),
      selectedBitmap_(WithTransparentColour(bitmap_, menuColour)),
      menuColour_(menuColour) {
  setText(plain->text());
  setData(plain->data());
  setEnabled(plain->isEnabled());
  setShortcut(plain->shortcut());
  setStatusTip(plain->statusTip());
  connect(this, &QAction::triggered, plain, [this] {
    if (plain_ != nullptr) plain_->trigger();
  });
}

QWidget* BrushMenuAction::createWidget(QWidget* parent) {
  auto* menu = qobject_cast<QMenu*>(parent);
  return menu != nullptr ? new BrushMenuItem(this, menu) : nullptr;
}

BrushMenuItem::BrushMenuItem(BrushMenuAction* action, QMenu* menu)
    : QWidget(menu), action_(action), menu_(menu) {
  // The menu tracks the pointer and the keys for this item as for any other.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setFont(menu->font());
}

QString BrushMenuItem::DisplayText() const {
  return action_ != nullptr ? WithoutMnemonics(action_->text()) : QString();
}

QSize BrushMenuItem::CheckMarkSize() const {
  return QSize(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this),
               style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this));
}

QSize BrushMenuItem::sizeHint() const {
  const QFontMetrics metrics(font());
  const QSize check = CheckMarkSize();
  const QSize bitmap = action_ != nullptr ? action_->bitmap().size() : QSize();
  return QSize(metrics.horizontalAdvance(DisplayText()) + bitmap.width() + check.width(),
               std::max({check.height(), metrics.height(), bitmap.height()}));
}

QRect BrushMenuItem::TextBox() const {
  return QRect(CheckMarkSize().width(), 0, QFontMetrics(font()).horizontalAdvance(DisplayText()),
               height());
}

QRect BrushMenuItem::BitmapBox() const {
  const QSize bitmap = action_ != nullptr ? action_->bitmap().size() : QSize();
  return QRect(QPoint(width() - bitmap.width(), (height() - bitmap.height()) / 2), bitmap);
}

bool BrushMenuItem::IsSelected() const {
  return menu_ != nullptr && action_ != nullptr && menu_->activeAction() == action_.data();
}

void BrushMenuItem::paintEvent(QPaintEvent*) {
  if (action_ == nullptr) return;
  QPainter painter(this);
  const bool selected = IsSelected();
  painter.fillRect(rect(), selected ? QColor(kBrushSelectionColour) : action_->menuColour());
  painter.setFont(font());
  painter.setPen(selected
                     ? QColor(Qt::white)
                     : palette().color(action_->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
  painter.drawText(TextBox(), Qt::AlignCenter | Qt::TextSingleLine, DisplayText());
  painter.drawImage(BitmapBox().topLeft(),
                    selected ? action_->selectedBitmap() : action_->bitmap());
}

BrushMenuAction* AttachBrushBitmap(QMenu* menu, int command, const QImage& bitmap) {
  if (menu == nullptr) return nullptr;
  QAction* plain = FindCommand(menu, command);
  if (plain == nullptr) return nullptr;
  QMenu* holder = MenuHolding(menu, plain);
  auto* brush = new BrushMenuAction(plain, bitmap, MenuColour(holder), holder);
  holder->insertAction(plain, brush);
  holder->removeAction(plain);
  return brush;
}

}  // namespace lumeno::window
