/*
 * Paints into surfaces and checks the result pixel by pixel, through the surface's own GetPixel,
 * through a grab of the whole screen or through the Qt widget that shows it. Expected colours are
 * listed as probes at exact points, while text, whose glyph shapes vary with the fonts, is judged
 * by counting pixels that differ from the background. Other tests cover stacking and resizing, and
 * one sends Qt events to the widget and compares the messages that reach the input window. Tests
 * that look at the widget first wait until it is on screen.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "platform/surface.h"
#include "platform/ui.h"

using lumeno::platform::Brush;
using lumeno::platform::Font;
using lumeno::platform::GrabScreen;
using lumeno::platform::Pen;
using lumeno::platform::ScreenImage;
using lumeno::platform::Surface;
using lumeno::test::RunUntil;
using lumeno::test::UiTest;

namespace {

constexpr COLORREF kNavy = RGB(0, 0, 128);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

struct Probe {
  int x, y;
  COLORREF colour;
};

// Uses EXPECT, so one run lists each wrong point instead of stopping at the first.
void ExpectPixels(const ScreenImage& grab, const std::vector<Probe>& probes) {
  for (const Probe& p : probes) {
    EXPECT_EQ(grab.At(p.x, p.y), p.colour) << "at (" << p.x << ", " << p.y << ")";
  }
}

ScreenImage Grab() {
  ScreenImage grab;
  GrabScreen(grab);
  return grab;
}

// A 24-bit bottom-up bitmap: rows of stride bytes, the picture's bottom row
// first; topDown lists the colours row by row from the top.
std::vector<uint8_t> BottomUpRows(int width, int height, int stride,
                                  const std::vector<COLORREF>& topDown) {
  // The stride must be at least 3 * width. Two pixels in a stride of 8 leave two junk bytes per
  // row, which would show as wrong colours if a reader took the rows as tightly packed.
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * height, 0xEE);  // padding stays junk
  for (int y = 0; y < height; ++y) {
    // Flips the order of rows: with height 2 and stride 8, the top row y = 0 is written at offset
    // 8 and the bottom row at offset 0.
    uint8_t* row = rows.data() + static_cast<size_t>(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const COLORREF c = topDown[static_cast<size_t>(y) * width + x];
      // The bytes of a pixel go blue, green, red, the reverse of COLORREF, which keeps red in its
      // lowest byte.
      row[3 * x] = GetBValue(c);
      row[3 * x + 1] = GetGValue(c);
      row[3 * x + 2] = GetRValue(c);
    }
  }
  return rows;
}

// The widget of the one visible surface covering area, once it is on screen.
QWidget* ShownWidget(const RECT& area) {
  // QRect takes a width and a height where RECT holds edges, hence the subtractions.
  const QRect want(area.left, area.top, area.right - area.left, area.bottom - area.top);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Message boxes are skipped even when their geometry matches. Null means the window is not up
    // yet, so callers poll this through RunUntil.
    if (w->isVisible() && w->geometry() == want && !w->inherits("QMessageBox")) return w;
  }
  return nullptr;
}

// The painting that the worker-thread test does, and what it must leave.
void PaintScene(Surface& s) {
  // The fill covers the whole surface, so it has to come first.
  s.Fill(kNavy);
  s.FillRect(RECT{10, 20, 110, 70}, kRed);
  s.Line(POINT{200, 300}, POINT{400, 300}, Pen{kGreen, 1});
  s.Line(POINT{500, 100}, POINT{500, 200}, Pen{kYellow, 3});
  const POINT corner[] = {{600, 100}, {700, 100}, {700, 200}};
  s.Polyline(corner, 3, Pen{kWhite, 1});
  s.Text(RECT{100, 400, 400, 460}, "Please Click", Font{"Arial", 24, FW_BOLD}, kWhite,
         DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // Two pixels take 6 bytes, and the stride of 8 pads the row to a multiple of four. The colours
  // read from the top left: red, green, then blue, white.
  const auto rows = BottomUpRows(2, 2, 8, {kRed, kGreen, kBlue, kWhite});
  s.DrawBitmap(rows.data(), 2, 2, 8, RECT{600, 600, 700, 700});
}

// These points follow from the coordinates in PaintScene, so a change there needs the matching
// change here. The text is left out and checked with CountInk instead.
const std::vector<Probe> kSceneProbes = {
    // the fill
    {0, 0, kNavy},
    {799, 799, kNavy},
    // the rectangle, right and bottom edges excluded
    {10, 20, kRed},
    {109, 69, kRed},
    {60, 45, kRed},
    {110, 20, kNavy},
    {10, 70, kNavy},
    {9, 20, kNavy},
    {10, 19, kNavy},
    // one-pixel line, end point excluded
    {200, 300, kGreen},
    {300, 300, kGreen},
    {399, 300, kGreen},
    {400, 300, kNavy},
    {199, 300, kNavy},
    {300, 299, kNavy},
    {300, 301, kNavy},
    // three-pixel line centred on x = 500
    {499, 150, kYellow},
    {500, 150, kYellow},
    {501, 150, kYellow},
    {498, 150, kNavy},
    {502, 150, kNavy},
    // polyline through a corner
    {650, 100, kWhite},
    {700, 150, kWhite},
    {650, 150, kNavy},
    // the 2 x 2 bitmap stretched to 100 x 100, top-left red
    {625, 625, kRed},
    {675, 625, kGreen},
    {625, 675, kBlue},
    {675, 675, kWhite},
    {600, 600, kRed},
    {699, 699, kWhite},
    {700, 700, kNavy},
    {599, 650, kNavy},
};

// Pixels of colour other than background inside r, and outside it within margin.
struct InkCount {
  int inside = 0;
  int outside = 0;
  // Sum of the x positions of the inside pixels; divided by inside, it gives the mean column of
  // the ink.
  long sumX = 0;
};

// Scans r widened by margin on all four sides, so the widened area must lie within the grab. For
// the box {100, 400, 400, 460} and margin 8 that is x from 92 to 407 and y from 392 to 467.
InkCount CountInk(const ScreenImage& grab, const RECT& r, int margin, COLORREF background) {
  InkCount ink;
  for (int y = r.top - margin; y < r.bottom + margin; ++y) {
    for (int x = r.left - margin; x < r.right + margin; ++x) {
      // Any difference from the background counts, so the soft edges of smoothed glyphs are ink as
      // well.
      if (grab.At(x, y) == background) continue;
      const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      if (in) {
        ++ink.inside;
        ink.sumX += x;
      } else {
        ++ink.outside;
      }
    }
  }
  return ink;
}

using Ui_Surface = UiTest;
using Ui_GrabScreen = UiTest;

TEST_F(Ui_Surface, paintedFromAWorkerIsGrabbedPixelExact) {
  // The same scene is run for a surface created on each kind of thread, as neither the creating
  // nor the painting thread may matter to the result.
  for (bool madeOnWorker : {false, true}) {
    SCOPED_TRACE(madeOnWorker ? "made on a worker" : "made on the UI thread");
    std::shared_ptr<Surface> surface =
        madeOnWorker ? std::async(std::launch::async, [] { return Surface::Create(nullptr); }).get()
                     : Surface::Create(nullptr);
    ASSERT_TRUE(surface);
    surface->ShowFullScreen();
    ASSERT_EQ(surface->Width(), GetSystemMetrics(SM_CXSCREEN));
    ASSERT_EQ(surface->Height(), GetSystemMetrics(SM_CYSCREEN));
    ASSERT_GE(surface->Width(), 800);  // the scene's size
    ASSERT_GE(surface->Height(), 800);
    // The worker is joined before the grab, so the whole scene has been painted by then.
    std::thread([&] { PaintScene(*surface); }).join();

    const ScreenImage grab = Grab();
    ASSERT_EQ(grab.width, surface->Width());
    ASSERT_EQ(grab.height, surface->Height());
    ExpectPixels(grab, kSceneProbes);
    const RECT textBox{100, 400, 400, 460};
    const InkCount ink = CountInk(grab, textBox, 8, kNavy);
    EXPECT_GT(ink.inside, 50);
    EXPECT_EQ(ink.outside, 0);
    // The EXPECT above does not stop the test, so max keeps this from dividing by zero when no
    // text was drawn.
    const long centreX = ink.sumX / std::max(ink.inside, 1);
    // The box runs from 100 to 400, so its middle is 250; the tolerance allows for letters of
    // uneven weight.
    EXPECT_NEAR(centreX, 250, 30);  // centred in the box

    // The window on the screen shows the buffer once the UI thread repainted it.
    QWidget* widget = nullptr;
    // The predicate stores the widget as it tests it, so once the wait succeeds widget is set and
    // can be used below.
    ASSERT_TRUE(RunUntil([&] { return (widget = ShownWidget(surface->Area())) != nullptr; }));
    const QImage shown = widget->grab().toImage();
    for (const Probe& p : kSceneProbes) {
      const QRgb px = shown.pixel(p.x, p.y);
      // QRgb keeps blue in its lowest byte and COLORREF keeps red there, so the channels are taken
      // apart and put together again before comparing.
      EXPECT_EQ(RGB(qRed(px), qGreen(px), qBlue(px)), p.colour) << p.x << ", " << p.y;
    }
  }
}

TEST_F(Ui_Surface, shapesAreOutlinedInsideAndFilled) {
  auto surface = Surface::Create(nullptr);
  surface->SetArea(RECT{0, 0, 200, 100});
  surface->Fill(kBlack);
  // The outline lies wholly inside the rectangle: with a pen of 2 it takes columns 10, 11, 28 and
  // 29, and the fill takes 12 to 27. Column 30 is the excluded edge and stays black.
  surface->Rectangle(RECT{10, 10, 30, 20}, Pen{kGreen, 2}, Brush{kBlue});
  // The second brush value makes it hollow, so blue is never painted and the inside keeps the
  // black below it.
  surface->Rectangle(RECT{40, 10, 60, 20}, Pen{kRed, 1}, Brush{kBlue, true});
  surface->Ellipse(RECT{100, 10, 140, 50}, Pen{kWhite, 2}, Brush{kYellow});
  // A pen of width 0 draws no outline, so the red fill reaches the leftmost pixel at x = 150.
  surface->Ellipse(RECT{150, 10, 190, 50}, Pen{kWhite, 0}, Brush{kRed});
  const struct Case {
    int x, y;
    COLORREF colour;
  } cases[] = {
      {10, 10, kGreen},   {11, 11, kGreen},  {12, 12, kBlue},   {27, 17, kBlue},
      {28, 15, kGreen},   {29, 19, kGreen},  {30, 15, kBlack},  {20, 20, kBlack},
      {9, 15, kBlack},    {40, 10, kRed},    {59, 19, kRed},    {50, 15, kBlack},  // hollow brush
      {120, 30, kYellow}, {100, 30, kWhite}, {139, 30, kWhite}, {120, 10, kWhite},
      {101, 11, kBlack},  {139, 49, kBlack}, {120, 50, kBlack}, {170, 30, kRed},
      {150, 30, kRed},    {151, 11, kBlack},  // no outline
  };
  for (const Case& c : cases) {
    EXPECT_EQ(surface->GetPixel(c.x, c.y), c.colour) << c.x << ", " << c.y;
  }
  EXPECT_FALSE(surface->IsVisible());  // painted, never shown
}

TEST_F(Ui_Surface, drawBitmapStretchesBottomUpRows) {
  struct Case {
    const char* name;
    int width, height, stride;
    std::vector<COLORREF> topDown;
    RECT dest;
  } cases[] = {
      {"2x2 to 200x100", 2, 2, 8, {kRed, kGreen, kBlue, kWhite}, {0, 0, 200, 100}},
      {"3x1 padded rows", 3, 1, 12, {kRed, kGreen, kBlue}, {30, 10, 330, 40}},
      {"1x3 upright", 1, 3, 4, {kYellow, kNavy, kGreen}, {5, 5, 25, 95}},
      {"4x2 shrunk",
       4,
       2,
       12,
       {kRed, kRed, kBlue, kBlue, kGreen, kGreen, kWhite, kWhite},
       {100, 0, 102, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto surface = Surface::Create(nullptr);
    surface->SetArea(RECT{0, 0, 400, 100});
    const auto rows = BottomUpRows(c.width, c.height, c.stride, c.topDown);
    surface->DrawBitmap(rows.data(), c.width, c.height, c.stride, c.dest);
    const int w = c.dest.right - c.dest.left, h = c.dest.bottom - c.dest.top;
    // Enlarging gives one output cell per source pixel, shrinking one per destination pixel, so
    // each cell has a single expected colour.
    const int outW = std::min(c.width, w), outH = std::min(c.height, h);
    for (int j = 0; j < outH; ++j) {
      for (int i = 0; i < outW; ++i) {
        // The centre of output cell (i, j) of the stretched picture.
        const int x = c.dest.left + (2 * i + 1) * w / (2 * outW);
        // Cell centres are computed in halves to stay in integers. In the 2x2 case, across a width
        // of 200, i = 1 gives x = 3 * 200 / 4 = 150, the middle of the right half.
        const int y = c.dest.top + (2 * j + 1) * h / (2 * outH);
        // Maps the cell back to a source pixel. For 4 columns shrunk to 2, i = 1 gives column 2,
        // which is blue; the colours there come in equal pairs, so either pixel of a pair is a
        // right choice.
        const int sx = i * c.width / outW, sy = j * c.height / outH;
        EXPECT_EQ(surface->GetPixel(x, y), c.topDown[sy * c.width + sx]) << x << ", " << y;
      }
    }
    // The first column to the right and the first row below must be untouched. Where the
    // destination fills the height, as in the first case, y = 100 is off the surface and GetPixel
    // gives black there too.
    EXPECT_EQ(surface->GetPixel(c.dest.right, c.dest.top), kBlack);
    EXPECT_EQ(surface->GetPixel(c.dest.left, c.dest.bottom), kBlack);
  }
}

TEST_F(Ui_Surface, refusesBitmapsItCannotRead) {
  auto surface = Surface::Create(nullptr);
  surface->SetArea(RECT{0, 0, 50, 50});
  surface->Fill(kNavy);
  // All pixels are red, so a call that draws in spite of its bad arguments shows on the navy fill.
  const auto rows = BottomUpRows(2, 2, 8, {kRed, kRed, kRed, kRed});
  const RECT all{0, 0, 50, 50};
  surface->DrawBitmap(nullptr, 2, 2, 8, all);
  surface->DrawBitmap(rows.data(), 0, 2, 8, all);
  surface->DrawBitmap(rows.data(), 2, -1, 8, all);
  // Three pixels need 9 bytes and the stride offers 8, so reading such rows would run into the
  // next row or past the buffer.
  surface->DrawBitmap(rows.data(), 3, 2, 8, all);  // rows shorter than 3 pixels
  // Left equals right, so the destination has no width.
  surface->DrawBitmap(rows.data(), 2, 2, 8, RECT{10, 10, 10, 40});
  for (int y = 0; y < 50; y += 7) {
    for (int x = 0; x < 50; x += 7) EXPECT_EQ(surface->GetPixel(x, y), kNavy);
  }
}

TEST_F(Ui_Surface, textStaysInsideItsBoxInBothEncodings) {
  auto surface = Surface::Create(nullptr);
  surface->ShowFullScreen();
  const RECT left{20, 20, 380, 60};
  const RECT wrapped{20, 100, 100, 190};
  surface->Fill(kBlack);
  surface->Text(left, "Left aligned text", Font{"Arial", 16, FW_NORMAL}, kWhite, DT_LEFT | DT_TOP);
  surface->Text(wrapped, L"X坐标=1, Y坐标=2, 最大光斑面积= 3", Font{"Arial", 12, FW_NORMAL}, kWhite,
                DT_WORDBREAK);
  const ScreenImage grab = Grab();
  const InkCount a = CountInk(grab, left, 10, kBlack);
  EXPECT_GT(a.inside, 30);
  EXPECT_EQ(a.outside, 0);
  // The box spans 20 to 380 with its middle at 200; left-aligned text that is shorter than the box
  // has its mean column before that.
  EXPECT_LT(a.sumX / std::max(a.inside, 1), 200);  // left of the middle
  const InkCount b = CountInk(grab, wrapped, 10, kBlack);
  EXPECT_GT(b.inside, 30);
  EXPECT_EQ(b.outside, 0);
  // Word breaking put ink on more than one line of the narrow box.
  const InkCount firstLine = CountInk(grab, RECT{20, 100, 100, 118}, 0, kBlack);
  EXPECT_LT(firstLine.inside, b.inside);
}

TEST_F(Ui_Surface, setAreaKeepsPixelsAndBlackensNewOnes) {
  auto surface = Surface::Create(nullptr);
  surface->SetArea(RECT{0, 0, 10, 10});
  surface->Fill(kRed);
  // Pixels are kept by their position in the surface, not on the screen: after the move, (9, 9) is
  // still the old red corner. The new width is 25 - 5 = 20 and the height 15 - 5 = 10, so columns
  // 10 to 19 are new and must be black.
  surface->SetArea(RECT{5, 5, 25, 15});  // moved, wider, as tall
  EXPECT_EQ(surface->Width(), 20);
  EXPECT_EQ(surface->Height(), 10);
  EXPECT_EQ(surface->GetPixel(9, 9), kRed);
  EXPECT_EQ(surface->GetPixel(10, 0), kBlack);
  EXPECT_EQ(surface->GetPixel(19, 9), kBlack);
  EXPECT_EQ(surface->GetPixel(20, 0), kBlack);  // outside
  // The width would be 0 - 5, which is negative; the surface becomes empty instead, and reading a
  // pixel from it gives black.
  surface->SetArea(RECT{5, 5, 0, 0});           // inverted: empty
  EXPECT_EQ(surface->Width(), 0);
  surface->Fill(kRed);  // nothing to paint, nothing breaks
  EXPECT_EQ(surface->GetPixel(0, 0), kBlack);
}

TEST_F(Ui_GrabScreen, stacksVisibleSurfacesMostRecentlyShownOnTop) {
  auto board = Surface::Create(nullptr);
  auto patch = Surface::Create(nullptr);
  board->ShowFullScreen();
  board->Fill(kBlue);
  patch->SetArea(RECT{50, 60, 150, 160});
  patch->Fill(kRed);
  EXPECT_EQ(Grab().At(100, 100), kBlue);  // patch not shown yet
  patch->Show();
  // The patch covers x from 50 to 149, so (150, 100) and (49, 60) already show the board below it.
  ExpectPixels(Grab(), {{100, 100, kRed}, {50, 60, kRed}, {150, 100, kBlue}, {49, 60, kBlue}});
  board->Show();  // raised over the patch although made first
  EXPECT_EQ(Grab().At(100, 100), kBlue);
  patch->Show();
  // With the board hidden, the places the patch does not cover turn black, as nothing visible is
  // left there.
  board->Hide();
  ExpectPixels(Grab(), {{100, 100, kRed}, {10, 10, kBlack}, {700, 700, kBlack}});
  const int h = GetSystemMetrics(SM_CYSCREEN);
  // Only x from 0 to 49 and the bottom 20 rows fall on the screen, so the grab has to clip the
  // surface on two sides.
  patch->SetArea(RECT{-50, h - 20, 50, h + 80});  // partly off the screen
  patch->Fill(kGreen);
  ExpectPixels(
      Grab(),
      {{0, h - 1, kGreen}, {49, h - 20, kGreen}, {50, h - 20, kBlack}, {0, h - 21, kBlack}});
  // Releasing the last reference destroys the surface, and the next grab must no longer contain
  // it.
  patch.reset();
  EXPECT_EQ(Grab().At(0, h - 1), kBlack);
}

// A second grab of the same size must write into the same buffer, so a caller that grabs
// repeatedly with one ScreenImage does not allocate each time.
TEST_F(Ui_GrabScreen, reusesTheImageMemory) {
  ScreenImage grab;
  GrabScreen(grab);
  const uint32_t* memory = grab.pixels.data();
  GrabScreen(grab);
  EXPECT_EQ(grab.pixels.data(), memory);
}

TEST_F(Ui_Surface, postsItsInputToItsWindow) {
  std::mutex mutex;
  std::vector<MSG> got;
  const HWND input = CreateMessageWindow([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    // Guards got, which the predicate of the wait below reads under the same lock.
    std::lock_guard lock(mutex);
    got.push_back(MSG{h, m, w, l});
    return 0;
  });
  auto surface = Surface::Create(input);
  surface->ShowFullScreen();
  QWidget* widget = nullptr;
  // The events are sent straight to the widget, so it has to be found first.
  ASSERT_TRUE(RunUntil([&] { return (widget = ShownWidget(surface->Area())) != nullptr; }));

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent delivers at once and does not take ownership, so events on the stack are fine here.
  QApplication::sendEvent(widget, &escape);
  const QPointF at(30, 40);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  // On release the button is named as the cause but is no longer held, so the state is NoButton
  // and the expected wParam is 0, against MK_RBUTTON for the press.
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::RightButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
  QCloseEvent close;
  QApplication::sendEvent(widget, &close);

  // The messages may arrive after sendEvent has returned, so the loop is run until four are in.
  ASSERT_TRUE(RunUntil([&] {
    std::lock_guard lock(mutex);
    return got.size() >= 4;
  }));
  struct Want {
    UINT message;
    WPARAM wParam;
    // For the mouse messages this packs x in the low word and y in the high word: (30, 40) gives
    // 40 * 65536 + 30 = 2621470. For the key it is the repeat count, 1.
    LPARAM lParam;
  } want[] = {{WM_KEYDOWN, VK_ESCAPE, 1},
              {WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(30, 40)},
              {WM_RBUTTONUP, 0, MAKELPARAM(30, 40)},
              {WM_CLOSE, 0, 0}};
  EXPECT_TRUE(widget->isVisible());  // a close request closes nothing
  EXPECT_TRUE(surface->IsVisible());
  surface.reset();
  // The handler runs for WM_DESTROY within this call and takes the mutex, so the lock must not be
  // held here. Afterwards the window is gone and got can be read without it.
  DestroyWindow(input);
  ASSERT_EQ(got.size(), std::size(want) + 1);  // and WM_DESTROY
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].hwnd, input);
    EXPECT_EQ(got[i].message, want[i].message);
    EXPECT_EQ(got[i].wParam, want[i].wParam);
    EXPECT_EQ(got[i].lParam, want[i].lParam);
  }
}

}  // namespace
