// The program's own pictures, drawn from code: the icon, the brush bitmaps of
// the mask menu and the screen-area cursor. The files under resources/ are
// this code's output; tests/art checks they have not drifted from it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <array>

namespace lumeno::art {

// The square sizes the icon is drawn at, in pixels.
inline constexpr std::array<int, 8> kIconSizesPx = {16, 22, 24, 32, 48, 64, 128, 256};
// Bitmaps 1005 to 1008 show the add brushes, 1009 to 1012 the erase brushes.
inline constexpr int kFirstBrushBitmapId = 1005;
inline constexpr int kBrushBitmapCount = 8;
// Every brush bitmap has this size; the menu lays its items out with it.
inline constexpr int kBrushBitmapWidthPx = 32;
inline constexpr int kBrushBitmapHeightPx = 20;
// The menu code turns this colour into the menu's own background.
inline constexpr QRgb kMenuKeyColour = 0xff010000;
inline constexpr int kCursorSizePx = 32;

// Paths relative to the resource root ("icons/hicolor/16x16/apps/lumeno.png").
QString IconPath(int sizePx);
QString IconSvgPath();
QString BrushBitmapPath(int bitmapId);
QString ScreenAreaCursorPath();
QString ScreenAreaCursorHotSpotPath();
// Every file WriteArtwork() writes, in the order it writes them.
QStringList ArtworkPaths();

// The icon at sizePx x sizePx, straight (non-premultiplied) ARGB. Sizes up to
// 24 px get a plainer variant of the same design that stays legible.
QImage DrawIcon(int sizePx);
// The icon's large variant as SVG text, from the same shapes as DrawIcon().
QString IconSvg();

// Brush bitmap 1005 to 1012 as 24-bit RGB; a null image for any other id.
QImage DrawBrushBitmap(int bitmapId);

// Cursor 100, shown while the operator drags the screen area: ARGB with a
// transparent background.
QImage DrawScreenAreaCursor();
// Where cursor 100 points: (15, 15), where its hairs cross.
QPoint ScreenAreaCursorHotSpot();

// Draws everything into folder (made if missing) under the paths above.
// Returns false and sets *error when a file cannot be written.
bool WriteArtwork(const QString& folder, QString* error);

}  // namespace lumeno::art
