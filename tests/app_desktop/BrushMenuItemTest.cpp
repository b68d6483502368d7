// The owner-drawn brush items, rendered and clicked in real menus.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "BrushMenuItem.h"
#include "DesktopUiTest.h"

namespace lumeno::window {
namespace {

// Puts a brush command between two plain ones in a submenu, swaps it for an action that carries a
// bitmap, and checks the swap, the colour replacement, the measured size, the painted pixels and
// the activation. The fixture builds a fresh menu for each test. A test attaches the bitmap first
// and only then shows the submenu, because Show looks for the brush widget inside the menu that
// has popped up.
constexpr int kBrushCommand = 32768;
constexpr QRgb kGreen = qRgb(0, 0x80, 0);
constexpr QRgb kNearKey = qRgb(2, 0, 0);

// Left half the key colour, right half green, one near-key pixel.
QImage BrushBitmap() {
  QImage bitmap(12, 10, QImage::Format_RGB32);
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width(); ++x) {
      bitmap.setPixel(x, y, x < 6 ? kBrushKeyColour : kGreen);
    }
  }
  // Runs after the fill loop, which has already given this pixel the key colour and would
  // otherwise overwrite it.
  bitmap.setPixel(0, 0, kNearKey);
  return bitmap;
}

class BrushMenu_AttachBrushBitmap : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt widgets need an application object before the first of them is built, so this precedes
    // the menus.
    test::DesktopUiApp();
    menu_ = std::make_unique<QMenu>();
    menu_->addAction("A plain item much longer than the brush one")->setData(1);
    submenu_ = menu_->addMenu("Mask");
    submenu_->addAction("Before")->setData(2);
    plain_ = submenu_->addAction("&Brush 1");
    // The command number is what AttachBrushBitmap searches for, starting from the top menu
    // although the item sits one level down.
    plain_->setData(kBrushCommand);
    submenu_->addAction("After")->setData(3);
  }

  // Shows menu and returns the brush item's widget in it.
  BrushMenuItem* Show(QMenu* menu) {
    menu->popup(QPoint(50, 50));
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. Callers check the returned pointer, which is null when the menu holds no brush
    // widget.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    return menu->findChild<BrushMenuItem*>();
  }

  // Owns the whole tree: submenu_ is its child and goes away with it.
  std::unique_ptr<QMenu> menu_;
  QMenu* submenu_ = nullptr;
  QAction* plain_ = nullptr;
};

TEST_F(BrushMenu_AttachBrushBitmap, attachReplacesTheCommandInItsSubmenu) {
  EXPECT_EQ(AttachBrushBitmap(menu_.get(), 999, BrushBitmap()), nullptr);
  BrushMenuAction* brush = AttachBrushBitmap(menu_.get(), kBrushCommand, BrushBitmap());
  ASSERT_NE(brush, nullptr);
  const QList<QAction*> actions = submenu_->actions();
  // Still three entries with the brush in the middle, so the plain action has left the menu, while
  // plainAction() still leads to it.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[1], brush);
  EXPECT_EQ(brush->data().toInt(), kBrushCommand);
  EXPECT_EQ(brush->text(), "&Brush 1");
  EXPECT_EQ(brush->plainAction(), plain_);
}

TEST_F(BrushMenu_AttachBrushBitmap, onlyTheExactKeyColourTakesTheMenuColour) {
  BrushMenuAction* brush = AttachBrushBitmap(menu_.get(), kBrushCommand, BrushBitmap());
  ASSERT_NE(brush, nullptr);
  const QRgb menuColour = MenuColour(submenu_).rgb();
  // If the menu had the key colour itself, the replacement below could not be told from an
  // untouched bitmap. The alpha bits are added because rgb() returns an opaque value.
  ASSERT_NE(menuColour, kBrushKeyColour | 0xFF000000u);
  EXPECT_EQ(brush->bitmap().pixel(3, 5), menuColour);
  EXPECT_EQ(brush->bitmap().pixel(0, 0), kNearKey);
  EXPECT_EQ(brush->bitmap().pixel(9, 5), kGreen);
  // The selected version leaves the key area transparent, so the selection fill shows through.
  EXPECT_EQ(qAlpha(brush->selectedBitmap().pixel(3, 5)), 0);
  EXPECT_EQ(brush->selectedBitmap().pixel(9, 5), kGreen);
}

TEST_F(BrushMenu_AttachBrushBitmap, measuresTextBitmapAndCheckMark) {
  ASSERT_NE(AttachBrushBitmap(menu_.get(), kBrushCommand, BrushBitmap()), nullptr);
  BrushMenuItem* item = Show(submenu_);
  ASSERT_NE(item, nullptr);
  const QFontMetrics metrics(submenu_->font());
  const int checkWidth = item->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, item);
  const int checkHeight = item->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, item);
  // Measured without the ampersand, which marks the shortcut letter and takes no width.
  const int textWidth = metrics.horizontalAdvance("Brush 1");
  EXPECT_EQ(item->sizeHint(),
            QSize(textWidth + 12 + checkWidth, std::max({checkHeight, metrics.height(), 10})));
  EXPECT_EQ(item->TextBox(), QRect(checkWidth, 0, textWidth, item->height()));
  // QRect::right() is left + width - 1, so this means flush with the item's right edge.
  EXPECT_EQ(item->BitmapBox().right(), item->width() - 1);
  EXPECT_EQ(item->BitmapBox().top(), (item->height() - 10) / 2);
}

// The pixels that are neither fill nor bitmap: the text's ink.
QRect InkBounds(const QImage& image, QRgb fill, const QRect& bitmapBox) {
  QRect ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Exact comparison, so fill needs its alpha bits set, as pixel() returns them for an RGB32
      // image.
      if (bitmapBox.contains(x, y) || image.pixel(x, y) == fill) continue;
      ink = ink.united(QRect(x, y, 1, 1));
    }
  }
  return ink;
}

TEST_F(BrushMenu_AttachBrushBitmap, drawsBothStatesAsDescribed) {
  BrushMenuAction* brush = AttachBrushBitmap(menu_.get(), kBrushCommand, BrushBitmap());
  ASSERT_NE(brush, nullptr);
  BrushMenuItem* item = Show(submenu_);
  ASSERT_NE(item, nullptr);
  const QRgb menuColour = MenuColour(submenu_).rgb();
  const QRect bitmapBox = item->BitmapBox();
  const QRect textBox = item->TextBox();
  struct Case {
    bool selected;
    QRgb fill;
    QRgb keyPixel;  // what the bitmap's key area shows
  } cases[] = {
      {false, menuColour, menuColour},
      {true, kBrushSelectionColour | 0xFF000000u, kBrushSelectionColour | 0xFF000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected ? "selected" : "unselected");
    // The unselected case activates the first entry instead, which takes the selection away from
    // the brush.
    submenu_->setActiveAction(c.selected ? static_cast<QAction*>(brush) : submenu_->actions()[0]);
    ASSERT_EQ(item->IsSelected(), c.selected);
    const QImage image = item->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Equal sizes mean that one image pixel is one widget pixel, which the coordinates below rely
    // on.
    ASSERT_EQ(image.size(), item->size());
    EXPECT_EQ(image.pixel(0, 0), c.fill);
    EXPECT_EQ(image.pixel(item->width() / 2, 0), c.fill);
    // Offset (3, 5) lies in the key half of the 12 x 10 bitmap, x < 6; offset (9, 5) lies in the
    // green half.
    EXPECT_EQ(image.pixel(bitmapBox.left() + 3, bitmapBox.top() + 5), c.keyPixel);
    EXPECT_EQ(image.pixel(bitmapBox.left() + 9, bitmapBox.top() + 5), kGreen);
    EXPECT_EQ(image.pixel(bitmapBox.right(), bitmapBox.top()), kGreen);
    EXPECT_EQ(image.pixel(bitmapBox.left() - 1, bitmapBox.top() + 5), c.fill);

    const QRect ink = InkBounds(image, c.fill, bitmapBox);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(textBox.contains(ink)) << ink.x() << "," << ink.width();
    // Glyphs rarely fill their advance width evenly, hence the tolerance of 2 pixels.
    EXPECT_LE(std::abs(ink.center().x() - textBox.center().x()), 2);
    if (c.selected) {
      // Smoothed glyph edges mix with the fill, so a single pure white pixel is enough.
      bool white = false;
      for (int x = ink.left(); x <= ink.right() && !white; ++x) {
        for (int y = ink.top(); y <= ink.bottom() && !white; ++y) {
          white = image.pixel(x, y) == qRgb(255, 255, 255);
        }
      }
      EXPECT_TRUE(white);
    }
  }
}

TEST_F(BrushMenu_AttachBrushBitmap, clickAndEnterTriggerTheActionAndCloseTheMenu) {
  BrushMenuAction* brush = AttachBrushBitmap(menu_.get(), kBrushCommand, BrushBitmap());
  ASSERT_NE(brush, nullptr);
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Enter" : "click");
    // Both spies are created anew in each pass, so the counts start at zero for the click and for
    // Enter.
    QSignalSpy menuTriggered(submenu_, &QMenu::triggered);
    QSignalSpy plainTriggered(plain_, &QAction::triggered);
    ASSERT_NE(Show(submenu_), nullptr);
    if (byKey) {
      // Return acts on the active entry, so the brush has to be made active first.
      submenu_->setActiveAction(brush);
      QTest::keyClick(submenu_, Qt::Key_Return);
    } else {
      QTest::mouseClick(submenu_, Qt::LeftButton, {}, submenu_->actionGeometry(brush).center());
    }
    ASSERT_EQ(menuTriggered.count(), 1);
    EXPECT_EQ(menuTriggered[0][0].value<QAction*>()->data().toInt(), kBrushCommand);
    // The replaced action fires as well, so whatever is connected to it still runs.
    EXPECT_EQ(plainTriggered.count(), 1);
    EXPECT_FALSE(submenu_->isVisible());
  }
}

}  // namespace
}  // namespace lumeno::window
