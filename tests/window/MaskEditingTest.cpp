// Mask editing with real mouse events on the main window's preview (Qt's
// offscreen platform), the preview larger than the camera image, checked
// against the running tracker's static mask.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <filesystem>

#include "AppDirectories.h"
#include "FakeMountTable.h"
#include "LumenoDlg.h"
#include "ResourceModule.h"
#include "ScopedCurrentDirectory.h"
#include "ScreenMasks.h"
#include "SpotTracker.h"
#include "StringMap.h"
#include "TempDir.h"
#include "WindowTestKit.h"
#include "platform/input.h"
#include "platform/messagebox.h"
#include "platform/ui.h"

namespace lumeno::test {
namespace {

namespace fs = std::filesystem;
using window::CLumenoDlg;
using window::CMaskEditor;

// Drives the main window's mask editing with mouse, key and command input and compares the running
// tracker's static mask with a reference mask built on the side. The fixture brings up a window on
// the virtual camera and opens the whole mask. Tests then pick a brush or mode by command, click
// or drag at preview coordinates, and read the editor's undo and redo stacks as well as the mask.
// The references are made by CScreenMasks too, so the tests check which rectangles the editor
// applies, not how a rectangle is filled in. The cursor test at the end needs no window.
constexpr uint16_t kOpen = 0xFFFF;
constexpr uint16_t kBlocked = 0x0000;

class MaskEditingTest : public WindowTestBase {
 protected:
  void SetUp() override {
    WindowTestBase::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so without this check the
    // window would be built on a half-made environment.
    if (HasFatalFailure()) return;
    window::MainWindowSetup setup;
    setup.options.virtualCamera = true;
    setup.resources = &resources_;
    dialog_ = std::make_unique<CLumenoDlg>(std::move(setup));
    dialog_->OnInitDialog();
    // The tracker is dereferenced below, so a capture that did not start has to end the set-up
    // here.
    ASSERT_TRUE(dialog_->CaptureRunning());
    SendMessage(dialog_->Handle(), WM_COMMAND, window::kCmdTrayShowMainWindow, 0);
    dialog_->resize(900, 720);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    // At exactly 640 x 480 the preview and the image would share coordinates, and a forgotten
    // scaling would pass every test.
    ASSERT_NE(Preview(), QSize(640, 480));
    // Borrowed from the dialog's tracker. The test that stops the capture reads nothing through
    // this pointer afterwards.
    masks_ = &dialog_->Tracker()->Masks();
    masks_->ResetStaticMask();
  }
  void TearDown() override {
    // The window goes first, while the input backend and the directories it was built on are still
    // in place. Left to the fixture's destructor, it would outlive both.
    dialog_.reset();
    WindowTestBase::TearDown();
  }

  QSize Preview() { return dialog_->Preview().size(); }
  // Mouse input goes to the window at a point of the preview, as a person's
  // would: the preview lets it through to the main window.
  QPoint InWindow(QPoint inPreview) { return dialog_->Preview().mapTo(dialog_.get(), inPreview); }
  void Click(QPoint at) {
    QTest::mouseClick(dialog_->windowHandle(), Qt::LeftButton, {}, InWindow(at));
  }
  // The stop at the midpoint gives the stroke a point between its ends. From (100, 100) to (300,
  // 100) it is (200, 100), the spot the brush test later erases.
  void Drag(QPoint from, QPoint to) {
    QTest::mousePress(dialog_->windowHandle(), Qt::LeftButton, {}, InWindow(from));
    QTest::mouseMove(dialog_->windowHandle(), InWindow((from + to) / 2));
    QTest::mouseMove(dialog_->windowHandle(), InWindow(to));
    QTest::mouseRelease(dialog_->windowHandle(), Qt::LeftButton, {}, InWindow(to));
  }
  void Command(int command) { SendMessage(dialog_->Handle(), WM_COMMAND, command, 0); }

  // Rows are 640 pixels long with no padding, so (2, 1) is element 642. Nothing checks the range:
  // x must stay below 640 and y below 480.
  uint16_t At(int x, int y) const { return masks_->StaticMask().Data()[y * 640 + x]; }
  void ExpectSameMask(const tracking::CScreenMasks& expected) const {
    // Differences are counted and checked once, so a wrong mask gives one failure instead of up to
    // 307,200.
    int wrong = 0;
    for (int i = 0; i < 640 * 480; ++i)
      wrong += masks_->StaticMask().Data()[i] != expected.StaticMask().Data()[i] ? 1 : 0;
    EXPECT_EQ(wrong, 0);
  }
  // Every pixel of the mask is what blocking exactly these rectangles on an
  // open mask gives (the mask keeps to whole pixel pairs and row pairs).
  void ExpectBlockedExactly(const std::vector<RECT>& rects) const {
    tracking::CScreenMasks expected;
    expected.ResetStaticMask();
    for (const RECT& r : rects) expected.MaskRect(r);
    ExpectSameMask(expected);
    // Guards the comparison itself: if the rectangles blocked nothing in the reference, an
    // untouched mask would match it and the test would prove nothing.
    int blocked = 0;
    for (int i = 0; i < 640 * 480; ++i) blocked += expected.StaticMask().Data()[i] == kBlocked;
    EXPECT_EQ(blocked > 0, !rects.empty());
  }

  std::unique_ptr<CLumenoDlg> dialog_;
  tracking::CScreenMasks* masks_ = nullptr;
};

TEST_F(MaskEditingTest, aClickPaintsOrErasesExactlyOneBrushSquare) {
  const QPoint at(300, 200);
  Command(window::kCmdAddBrushFirst + 1);  // 1.5X: 24 pixels
  Click(at);
  const RECT added = CMaskEditor::BrushRect(at, 24, Preview());
  ASSERT_EQ(dialog_->MaskEditor().UndoStack().size(), 1u);
  // The stack records rectangles in image coordinates, already scaled from the preview, which is
  // why they compare directly with BrushRect's result.
  const RECT got = dialog_->MaskEditor().UndoStack().back().rects.front();
  EXPECT_EQ(got.left, added.left);
  EXPECT_EQ(got.top, added.top);
  EXPECT_EQ(got.right, added.right);
  EXPECT_EQ(got.bottom, added.bottom);
  EXPECT_EQ(dialog_->MaskEditor().UndoStack().back().rects.size(), 1u);
  ExpectBlockedExactly({added});
  // The image rectangle is the preview's scaled to 640 x 480.
  EXPECT_EQ(added.left, (300 - 12) * 640 / Preview().width());
  // Half the brush is added before scaling and the division drops the fraction. In a preview 600
  // high the bottom would be 212 * 480 / 600 = 169.
  EXPECT_EQ(added.bottom, (200 + 12) * 480 / Preview().height());

  Command(window::kCmdAddBrushFirst + 3);  // 4X
  // Clears the first click's square from the mask. The undo stack keeps its stroke, hence the use
  // of back() from here on.
  masks_->ResetStaticMask();
  Drag(QPoint(100, 100), QPoint(300, 100));
  std::vector<RECT> stroke = dialog_->MaskEditor().UndoStack().back().rects;
  ASSERT_GE(stroke.size(), 3u);
  Command(window::kCmdEraseBrushFirst);  // 16 pixels
  Click(QPoint(200, 100));
  // Looks one pixel in from the corner, so the result does not hang on how the edge is rounded to
  // whole pairs.
  EXPECT_EQ(At(CMaskEditor::BrushRect(QPoint(200, 100), 16, Preview()).left + 1,
               CMaskEditor::BrushRect(QPoint(200, 100), 16, Preview()).top + 1),
            kOpen);
  ASSERT_EQ(dialog_->MaskEditor().UndoStack().back().rects.size(), 1u);
}

// Erasing an open mask changes no pixel, yet the stroke is recorded, and undoing it blocks its
// rectangles. Undo thus applies the opposite operation and does not restore an earlier mask.
TEST_F(MaskEditingTest, undoOfAnEraseStrokeAddsBackExactlyItsRectangles) {
  Command(window::kCmdEraseBrushFirst + 2);  // 32 pixels, on an open mask
  Drag(QPoint(400, 300), QPoint(460, 330));
  const std::vector<RECT> erased = dialog_->MaskEditor().UndoStack().back().rects;
  ExpectBlockedExactly({});
  Command(window::kCmdUndo);
  ExpectBlockedExactly(erased);
  EXPECT_FALSE(dialog_->MaskEditor().CanUndo());
  EXPECT_TRUE(dialog_->MaskEditor().CanRedo());
}

TEST_F(MaskEditingTest, redoAfterANewStrokeAppliesTheUndoneStrokeOnTopOfIt) {
  Command(window::kCmdAddBrushFirst);
  Click(QPoint(100, 100));
  const RECT first = CMaskEditor::BrushRect(QPoint(100, 100), 16, Preview());
  Command(window::kCmdUndo);
  ExpectBlockedExactly({});
  // No brush command is sent again: the add brush is still chosen after the undo. This stroke must
  // also leave the redo stack alone, or the redo below would have nothing to apply.
  Click(QPoint(500, 400));
  const RECT second = CMaskEditor::BrushRect(QPoint(500, 400), 16, Preview());
  Command(window::kCmdRedo);
  ExpectBlockedExactly({first, second});
  ASSERT_EQ(dialog_->MaskEditor().UndoStack().size(), 2u);
  // The redone stroke lies on top, so the undo order is now the order of application, not the
  // order of drawing.
  EXPECT_EQ(dialog_->MaskEditor().UndoStack().back().rects.front().left, first.left);
}

TEST_F(MaskEditingTest, theScreenAreaDragEndsTheModeAndEscapeSavesTheMaskAndTheSettings) {
  Command(window::kCmdSpecifyScreenArea);
  EXPECT_EQ(dialog_->MaskEditor().Mode(), window::kMaskEditScreenArea);
  // Dragged from the lower right to the upper left, so the editor has to sort the corners to
  // arrive at the area computed below.
  Drag(QPoint(500, 400), QPoint(100, 50));
  EXPECT_EQ(dialog_->MaskEditor().Mode(), window::kMaskEditNone);
  const int w = Preview().width();
  const int h = Preview().height();
  const RECT area{100 * 640 / w, 50 * 480 / h, 500 * 640 / w, 400 * 480 / h};
  tracking::CScreenMasks expected;
  expected.MaskAllButRect(area);
  ExpectSameMask(expected);
  // A second drag needs the command again.
  Drag(QPoint(10, 10), QPoint(20, 20));
  ExpectSameMask(expected);

  // Both files may already exist from earlier steps; with them removed, finding them afterwards
  // shows that Escape wrote them. Removing a missing file is no error.
  fs::remove(dir_.path() / "StaticScreenAreaMask.bmp");
  fs::remove(dir_.path() / "Settings.ini");
  QTest::keyClick(dialog_->windowHandle(), Qt::Key_Escape);
  EXPECT_TRUE(fs::exists(dir_.path() / "StaticScreenAreaMask.bmp"));
  EXPECT_TRUE(fs::exists(dir_.path() / "Settings.ini"));
  EXPECT_TRUE(dialog_->isVisible());  // Escape ends the edit, not the window
}

TEST_F(MaskEditingTest, withTheCaptureStoppedUndoAndRedoOnlyMoveStrokes) {
  Command(window::kCmdAddBrushFirst);
  Click(QPoint(100, 100));
  Command(window::kCmdStop);
  ASSERT_FALSE(dialog_->CaptureRunning());
  Click(QPoint(200, 200));  // no mask to change
  // One stroke from before the stop and one from after it: a click is recorded even when there is
  // no mask to paint.
  EXPECT_EQ(dialog_->MaskEditor().UndoStack().size(), 2u);
  Command(window::kCmdUndo);
  Command(window::kCmdUndo);
  EXPECT_EQ(dialog_->MaskEditor().RedoStack().size(), 2u);
  Command(window::kCmdRedo);
  EXPECT_EQ(dialog_->MaskEditor().UndoStack().size(), 1u);
  // While stopped the items are greyed.
  for (QMenu* menu : dialog_->Menus().BarMenus()) emit menu->aboutToShow();
  EXPECT_FALSE(dialog_->Menus().Item(window::kCmdUndo)->isEnabled());
  EXPECT_FALSE(dialog_->Menus().Item(window::kCmdSpecifyScreenArea)->isEnabled());
  EXPECT_TRUE(dialog_->Menus().Item(window::kCmdAutoMaskClutter)->isEnabled());
}

TEST(BrushCursors, areFilledSquaresWithAnOutlineOnATransparentGroundAndTheHotSpotInTheMiddle) {
  const std::vector<QCursor> cursors = window::MakeBrushCursors();
  ASSERT_EQ(cursors.size(), 8u);
  // The first four cursors belong to the add brushes and the last four to the erase brushes, in
  // the same order of sizes.
  const int sizes[] = {16, 24, 32, 48, 16, 24, 32, 48};
  for (size_t i = 0; i < cursors.size(); ++i) {
    SCOPED_TRACE(i);
    const QImage picture = cursors[i].pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const int size = sizes[i];
    // The square is centred in its picture: a 16 pixel brush in a 32 pixel picture starts at 8 and
    // has its hot spot at 16.
    const int origin = (picture.width() - size) / 2;
    EXPECT_EQ(cursors[i].hotSpot(), QPoint(origin + size / 2, origin + size / 2));
    const bool add = i < 4;
    const QRgb outline = add ? qRgb(0, 0xFF, 0) : qRgb(0, 0, 0);
    const QRgb fill = add ? qRgb(0, 0xFF, 0) : qRgb(0xFF, 0xFF, 0xFF);
    EXPECT_EQ(picture.pixel(origin, origin), outline);
    EXPECT_EQ(picture.pixel(origin + size - 1, origin + size / 2), outline);
    EXPECT_EQ(picture.pixel(origin + size / 2, origin + size / 2), fill);
    // A square that fills its picture leaves no ground, and pixel (0, 0) is then part of the
    // outline.
    if (origin > 0) {
      EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
    }
  }
}

}  // namespace
}  // namespace lumeno::test
