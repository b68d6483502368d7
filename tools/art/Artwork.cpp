/*
 * Draws the program's icon, brush bitmaps and screen-area cursor from code and writes them as
 * files below a given folder. The icon is built as a list of shapes in canvas units. That one list
 * feeds two back ends, QPainter for the PNG sizes and a text writer for the SVG, so a new kind of
 * shape or paint has to be handled in both. Brush bitmaps and the cursor skip the shapes and are
 * set pixel by pixel. WriteArtwork runs all of it and stops at the first file that fails, taking
 * its paths from the same functions that ArtworkPaths uses.
 */
#include "Artwork.h"

#include <QBrush>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QRectF>
#include <cmath>
#include <utility>
#include <vector>

namespace lumeno::art {

namespace {

// ---- The icon as a list of shapes on a 256 x 256 canvas ----

constexpr double kCanvasUnits = 256.0;
// At these sizes and below the plain variant is drawn.
constexpr int kPlainIconMaxPx = 24;

// One colour of a paint. `at` runs from 0 to 1 along the gradient, and the alpha in `argb` is not
// premultiplied.
struct Stop {
  double at;
  QRgb argb;
};

// A solid colour (one stop), or a gradient: linear from `from` to `to`, or
// radial around `from` with radius `radius`.
struct Paint {
  enum class Kind { kSolid, kLinear, kRadial };
  Kind kind = Kind::kSolid;
  // Never empty: a solid paint is read through stops.front(), both when painting and when writing
  // SVG.
  std::vector<Stop> stops;
  QPointF from, to;
  double radius = 0;
};

// A quadratic curve: start point, then (control, end) pairs.
struct Curve {
  QPointF start;
  std::vector<std::pair<QPointF, QPointF>> segments;
};

// A tagged record in which `kind` decides the fields that count; the others stay empty. The
// builders below fill it by position, so reordering fields means changing each of them.
struct Shape {
  enum class Kind { kRoundRect, kPolygon, kCircle, kStroke };
  Kind kind;
  Paint paint;
  QRectF rect;           // kRoundRect; kCircle: its bounding square
  double corner = 0;     // kRoundRect corner radius
  QPolygonF polygon;     // kPolygon
  Curve curve;           // kStroke
  double lineWidth = 0;  // kStroke
};

Paint Solid(QRgb argb) { return {Paint::Kind::kSolid, {{0, argb}}, {}, {}, 0}; }

// The x of both ends is 0 because only the y distance matters for a vertical gradient. Coordinates
// are canvas units, not fractions of the shape.
Paint Vertical(double top, double bottom, QRgb topArgb, QRgb bottomArgb) {
  return {Paint::Kind::kLinear, {{0, topArgb}, {1, bottomArgb}}, {0, top}, {0, bottom}, 0};
}

// The last stop has alpha 0, so a circle drawn with the same centre and radius fades out and shows
// no edge.
Paint Glow(QPointF centre, double radius) {
  return {Paint::Kind::kRadial,
          {{0.0, 0xffffffff},
           {0.14, 0xfffff4a0},
           {0.38, 0xd8ffcc30},
           {0.7, 0x50ffa800},
           {1.0, 0x00ffa000}},
          centre,
          {},
          radius};
}

Shape RoundRect(QRectF rect, double corner, Paint paint) {
  return {Shape::Kind::kRoundRect, std::move(paint), rect, corner, {}, {}, 0};
}

Shape Polygon(QPolygonF polygon, Paint paint) {
  return {Shape::Kind::kPolygon, std::move(paint), {}, 0, std::move(polygon), {}, 0};
}

Shape Circle(QPointF centre, double radius, Paint paint) {
  // Kept as a bounding square because drawEllipse takes one; SvgElement gets centre and radius
  // back from it. Centre (150, 98) with radius 46 gives the square at (104, 52) with side 92.
  const QRectF square(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  return {Shape::Kind::kCircle, std::move(paint), square, 0, {}, {}, 0};
}

Shape Stroke(Curve curve, double width, QRgb argb) {
  return {Shape::Kind::kStroke, Solid(argb), {}, 0, {}, std::move(curve), width};
}

// The light pen, lying from its tip towards the lower right: a cone, a dark
// collar and a red barrel, with a highlight along it when there is room.
struct PenLook {
  QPointF tip;
  // Measured along the axis from the tip to the far end, cone and collar included.
  double lengthUnits;
  double barrelWidth;
  double coneLength;    // in barrel widths
  double collarLength;  // in barrel widths; 0 for none
  QRgb cone;
  bool highlight;
};

// Appends the parts in painting order. The cone and collar together must end before lengthUnits
// minus half a barrel width, or the barrel outline folds over itself.
void AddPen(std::vector<Shape>& shapes, const PenLook& pen) {
  const double dirX = 1.0 / std::sqrt(2.0);
  const double dirY = dirX;
  // Turns pen coordinates into canvas ones: `along` runs down the axis at 45 degrees, `across` is
  // the offset to the side, positive towards the lower left. With the tip at (150, 98), at(138, 0)
  // is about (247.6, 195.6), still inside the canvas.
  const auto at = [&](double along, double across) {
    return QPointF(pen.tip.x() + dirX * along - dirY * across,
                   pen.tip.y() + dirY * along + dirX * across);
  };
  // For the detailed pen, width 30 gives half 15, cone 39 and collar 10.5, so the barrel starts
  // 49.5 units from the tip.
  const double half = pen.barrelWidth / 2;
  const double cone = pen.barrelWidth * pen.coneLength;
  const double collar = pen.barrelWidth * pen.collarLength;
  shapes.push_back(Polygon(
      {at(0, -half * 0.22), at(cone, -half), at(cone, half), at(0, half * 0.22)}, Solid(pen.cone)));
  if (collar > 0) {
    shapes.push_back(Polygon(
        {at(cone, -half), at(cone + collar, -half), at(cone + collar, half), at(cone, half)},
        Solid(0xff39424f)));
  }
  const double end = pen.lengthUnits;
  // The barrel keeps its full width until half a width before the end, then narrows to 40 percent:
  // for the detailed pen, from 123 to 138 units.
  shapes.push_back(Polygon({at(cone + collar, -half), at(end - half, -half), at(end, -half * 0.4),
                            at(end, half * 0.4), at(end - half, half), at(cone + collar, half)},
                           Solid(0xffd9412f)));
  // Negative `across` puts the stripe on the upper right side. It has to follow the barrel, which
  // would otherwise cover it.
  if (pen.highlight) {
    shapes.push_back(Polygon({at(cone + collar + 6, -half * 0.55), at(end - half, -half * 0.55),
                              at(end - half, -half * 0.2), at(cone + collar + 6, -half * 0.2)},
                             Solid(0xfff07a66)));
  }
}

// A whiteboard screen on a stand, a line of ink written on it and the light
// pen whose tip lights up where it touches.
std::vector<Shape> DetailedIcon() {
  // The ink line, the pen and the glow all hang on this point, so moving it moves the end of the
  // line too. The list is painted in order: the screen covers the top of the stand, and the glow
  // goes last to lie over the pen's tip.
  const QPointF tip(150, 98);
  std::vector<Shape> shapes;
  shapes.push_back(RoundRect({112, 190, 32, 24}, 0, Solid(0xff2b3545)));
  shapes.push_back(RoundRect({72, 210, 112, 18}, 9, Solid(0xff2b3545)));
  shapes.push_back(RoundRect({12, 26, 232, 168}, 18, Vertical(26, 194, 0xff4a5b72, 0xff2b3545)));
  shapes.push_back(RoundRect({26, 40, 204, 140}, 8, Vertical(40, 180, 0xffffffff, 0xffd9e4ef)));
  shapes.push_back(
      Stroke({{48, 148}, {{{66, 88}, {92, 118}}, {{116, 146}, {tip.x() - 4, tip.y() + 4}}}}, 10,
             0xff2f6fd6));
  AddPen(shapes, {tip, 138, 30, 1.3, 0.35, 0xffdfe3e8, true});
  shapes.push_back(Circle(tip, 46, Glow(tip, 46)));
  return shapes;
}

// The same picture for 16 to 24 px: no ink line, a thicker pen with a dark
// tip against the spot, edges on the 16 px grid so that they stay sharp.
std::vector<Shape> PlainIcon() {
  const QPointF tip(128, 104);
  std::vector<Shape> shapes;
  // The neck's ends at 200 and 232 are off the 16-unit grid, but they don't show: the frame
  // reaches down to 208 and the foot spans 224 to 240, all in the same colour.
  shapes.push_back(RoundRect({112, 200, 32, 32}, 0, Solid(0xff2b3545)));
  shapes.push_back(RoundRect({48, 224, 160, 16}, 6, Solid(0xff2b3545)));
  shapes.push_back(RoundRect({0, 16, 256, 192}, 32, Solid(0xff2b3545)));
  shapes.push_back(RoundRect({16, 32, 224, 160}, 8, Solid(0xfff4f7fb)));
  AddPen(shapes, {tip, 172, 64, 0.9, 0, 0xff5b6573, false});
  shapes.push_back(Circle(tip, 64, Glow(tip, 64)));
  return shapes;
}

// Puts the edges of the plain variant's rectangles on whole pixels of the
// size drawn, which its 16 px grid gives only at 16 px.
std::vector<Shape> SnappedToPixels(std::vector<Shape> shapes, int sizePx) {
  const double unitsPerPx = kCanvasUnits / sizePx;
  // Rounds to the nearest pixel edge and returns canvas units again. At 24 px a pixel is 10.67
  // units, so an edge at 200, which is pixel 18.75, moves to pixel 19, or 202.67.
  const auto snap = [&](double units) { return std::round(units / unitsPerPx) * unitsPerPx; };
  for (Shape& shape : shapes) {
    if (shape.kind != Shape::Kind::kRoundRect) continue;
    const QRectF r = shape.rect;
    // Snaps the four edges rather than position and size, so rectangles that share an edge still
    // share it afterwards. The corner radius is left as it was.
    shape.rect =
        QRectF(QPointF(snap(r.left()), snap(r.top())), QPointF(snap(r.right()), snap(r.bottom())));
  }
  return shapes;
}

// ---- Painting the shapes ----

QBrush BrushOf(const Paint& paint) {
  // fromRgba keeps the alpha byte, which the glow depends on; fromRgb would make the colour
  // opaque.
  if (paint.kind == Paint::Kind::kSolid) return QBrush(QColor::fromRgba(paint.stops.front().argb));
  QGradientStops stops;
  for (const Stop& stop : paint.stops) stops.append({stop.at, QColor::fromRgba(stop.argb)});
  if (paint.kind == Paint::Kind::kLinear) {
    QLinearGradient linear(paint.from, paint.to);
    linear.setStops(stops);
    return QBrush(linear);
  }
  QRadialGradient radial(paint.from, paint.radius);
  radial.setStops(stops);
  return QBrush(radial);
}

QPainterPath PathOf(const Curve& curve) {
  QPainterPath path(curve.start);
  for (const auto& [control, end] : curve.segments) path.quadTo(control, end);
  return path;
}

void PaintShape(QPainter& painter, const Shape& shape) {
  // Strokes are drawn with a pen alone and return early. The other kinds are filled with the pen
  // off, so they get no outline.
  if (shape.kind == Shape::Kind::kStroke) {
    QPen pen(BrushOf(shape.paint), shape.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.strokePath(PathOf(shape.curve), pen);
    return;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(BrushOf(shape.paint));
  switch (shape.kind) {
    case Shape::Kind::kRoundRect:
      painter.drawRoundedRect(shape.rect, shape.corner, shape.corner);
      break;
    case Shape::Kind::kPolygon:
      painter.drawPolygon(shape.polygon);
      break;
    case Shape::Kind::kCircle:
      painter.drawEllipse(shape.rect);
      break;
    // Not reached, as strokes returned above; it keeps the switch complete over the enum.
    case Shape::Kind::kStroke:
      break;
  }
}

// ---- Writing the shapes as SVG ----

QString Num(double value) {
  // Two fixed decimals mean there is a point to stop at, so trimming zeros can't eat into whole
  // numbers: 100 becomes "100.00", then "100." and "100". A tiny negative such as -0.001 ends as
  // "-0" and is written as "0".
  QString text = QString::number(value, 'f', 2);
  while (text.endsWith('0')) text.chop(1);
  if (text.endsWith('.')) text.chop(1);
  return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// Drops the alpha, which the SVG carries in a separate opacity attribute: alpha 0xd8 is 216 / 255
// and is written as 0.85.
QString Hex(QRgb argb) { return QColor::fromRgb(argb).name(QColor::HexRgb); }

QString Opacity(QRgb argb) { return Num(qAlpha(argb) / 255.0); }

QString SvgStops(const Paint& paint) {
  QString text;
  for (const Stop& stop : paint.stops) {
    text += QStringLiteral("      <stop offset=\"%1\" stop-color=\"%2\" stop-opacity=\"%3\"/>\n")
                .arg(Num(stop.at), Hex(stop.argb), Opacity(stop.argb));
  }
  return text;
}

// userSpaceOnUse makes the coordinates canvas units, as in the painted version. The id must be the
// one SvgFill is given for the same shape.
QString SvgGradient(const Paint& paint, const QString& id) {
  if (paint.kind == Paint::Kind::kLinear) {
    return QStringLiteral(
               "    <linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" x1=\"%2\" "
               "y1=\"%3\" x2=\"%4\" y2=\"%5\">\n%6    </linearGradient>\n")
        .arg(id, Num(paint.from.x()), Num(paint.from.y()), Num(paint.to.x()), Num(paint.to.y()),
             SvgStops(paint));
  }
  return QStringLiteral(
             "    <radialGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" cx=\"%2\" cy=\"%3\" "
             "r=\"%4\">\n%5    </radialGradient>\n")
      .arg(id, Num(paint.from.x()), Num(paint.from.y()), Num(paint.radius), SvgStops(paint));
}

QString SvgFill(const Paint& paint, const QString& id) {
  if (paint.kind != Paint::Kind::kSolid) return QStringLiteral("fill=\"url(#%1)\"").arg(id);
  const QRgb argb = paint.stops.front().argb;
  if (qAlpha(argb) == 255) return QStringLiteral("fill=\"%1\"").arg(Hex(argb));
  return QStringLiteral("fill=\"%1\" fill-opacity=\"%2\"").arg(Hex(argb), Opacity(argb));
}

QString SvgPoints(const QPolygonF& polygon) {
  QStringList points;
  for (const QPointF& p : polygon) points << Num(p.x()) + ',' + Num(p.y());
  return points.join(' ');
}

// Mirrors PathOf: capital Q takes absolute points, one control and one end for each segment.
QString SvgPathData(const Curve& curve) {
  QString d = QStringLiteral("M %1 %2").arg(Num(curve.start.x()), Num(curve.start.y()));
  for (const auto& [control, end] : curve.segments) {
    d += QStringLiteral(" Q %1 %2 %3 %4")
             .arg(Num(control.x()), Num(control.y()), Num(end.x()), Num(end.y()));
  }
  return d;
}

QString SvgElement(const Shape& shape, const QString& id) {
  const QString fill = SvgFill(shape.paint, id);
  switch (shape.kind) {
    // Only rx is written; SVG uses it for ry as well.
    case Shape::Kind::kRoundRect:
      return QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" %6/>\n")
          .arg(Num(shape.rect.x()), Num(shape.rect.y()), Num(shape.rect.width()),
               Num(shape.rect.height()), Num(shape.corner), fill);
    case Shape::Kind::kPolygon:
      return QStringLiteral("  <polygon points=\"%1\" %2/>\n").arg(SvgPoints(shape.polygon), fill);
    case Shape::Kind::kCircle:
      return QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" %4/>\n")
          .arg(Num(shape.rect.center().x()), Num(shape.rect.center().y()),
               Num(shape.rect.width() / 2), fill);
    // Uses only the colour of the first stop, without alpha, so a stroke's paint has to be solid
    // and opaque to look the same in both outputs. `fill` is not used here.
    case Shape::Kind::kStroke:
      return QStringLiteral(
                 "  <path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"%3\" "
                 "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n")
          .arg(SvgPathData(shape.curve), Hex(shape.paint.stops.front().argb), Num(shape.lineWidth));
  }
  return {};
}

// ---- Brush bitmaps and the cursor: whole pixels, no smoothing ----

struct BrushLook {
  int brushPx;
  QRgb fill;
  QRgb outline;
};

// The order is part of the bitmap numbering: BrushLookOf uses the index modulo 4 to pick the size.
constexpr std::array<int, 4> kBrushSizesPx = {16, 24, 32, 48};
constexpr QRgb kAddFill = 0xff00ff00;
constexpr QRgb kAddOutline = 0xff00ff00;
constexpr QRgb kEraseFill = 0xffffffff;
constexpr QRgb kEraseOutline = 0xff000000;

// Indexes 0 to 3 are the add brushes and those from 4 up the erase brushes, in the same order of
// size. Index 5 gives 24 px in white with a black outline.
BrushLook BrushLookOf(int index) {
  const bool erase = index >= 4;
  return {kBrushSizesPx[index % 4], erase ? kEraseFill : kAddFill,
          erase ? kEraseOutline : kAddOutline};
}

// The menu picture shows the brush at three eighths of its size, so that the
// 4X brush still fits with room around it.
int PictureSidePx(int brushPx) { return brushPx * 3 / 8; }

// Clips to the image first, so a rectangle may hang over the edge. If nothing overlaps, the empty
// QRect has right below left and the loops don't run. QRect's right and bottom are inclusive,
// hence the <=.
void FillPixels(QImage& image, const QRect& rect, QRgb argb) {
  const QRect clipped = rect & image.rect();
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) image.setPixel(x, y, argb);
  }
}

// Cursor 100's hot spot (15, 15): the crossing of the hairs.
constexpr QPoint kCursorHotSpot(15, 15);
// HasInkNeighbour compares with this exact value, so lines drawn in another colour would get no
// rim.
constexpr QRgb kCursorInk = 0xff000000;
constexpr QRgb kCursorHalo = 0xffffffff;

// Looks at the pixel and its eight neighbours, diagonals included; the bounds test keeps reads
// inside the image at its border.
bool HasInkNeighbour(const QImage& image, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const QPoint p(x + dx, y + dy);
      if (image.rect().contains(p) && image.pixel(p) == kCursorInk) return true;
    }
  }
  return false;
}

// A white rim around the black lines keeps the cursor visible on the dark
// camera picture as well as on the white screen in it.
void AddHalo(QImage& image) {
  // The tests read this untouched copy, and only fully transparent pixels are changed, so the rim
  // is one pixel wide and never covers a line.
  const QImage ink = image.copy();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(ink.pixel(x, y)) == 0 && HasInkNeighbour(ink, x, y)) {
        image.setPixel(x, y, kCursorHalo);
      }
    }
  }
}

// ---- Files ----

bool WriteBytes(const QString& path, const QByteArray& bytes, QString* error) {
  QFile file(path);
  // A short write counts as a failure too. `error` may be null.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

bool WriteImage(const QString& path, const QImage& image, const char* format, QString* error) {
  // QImage::save also returns false for a null image, which is what DrawBrushBitmap gives for an
  // unknown id.
  if (image.save(path, format)) return true;
  if (error) *error = QStringLiteral("cannot write %1").arg(path);
  return false;
}

}  // namespace

QString IconPath(int sizePx) {
  return QStringLiteral("icons/hicolor/%1x%1/apps/lumeno.png").arg(sizePx);
}

QString IconSvgPath() { return QStringLiteral("icons/hicolor/scalable/apps/lumeno.svg"); }

QString BrushBitmapPath(int bitmapId) { return QStringLiteral("bitmaps/%1.bmp").arg(bitmapId); }

QString ScreenAreaCursorPath() { return QStringLiteral("cursors/100.png"); }

QString ScreenAreaCursorHotSpotPath() { return QStringLiteral("cursors/100.hotspot"); }

// Lists, relative to the folder, the files WriteArtwork writes, in the same order. A file added to
// one must be added to the other.
QStringList ArtworkPaths() {
  QStringList paths;
  for (int size : kIconSizesPx) paths << IconPath(size);
  paths << IconSvgPath();
  for (int k = 0; k < kBrushBitmapCount; ++k) paths << BrushBitmapPath(kFirstBrushBitmapId + k);
  paths << ScreenAreaCursorPath() << ScreenAreaCursorHotSpotPath();
  return paths;
}

QImage DrawIcon(int sizePx) {
  // Painted in the premultiplied format, which suits QPainter's blending, and converted to plain
  // ARGB at the end.
  QImage image(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
  // it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // From here on the painter takes canvas units; at 48 px one unit is 0.1875 pixel. Gradients and
  // line widths scale along.
  painter.scale(sizePx / kCanvasUnits, sizePx / kCanvasUnits);
  const bool plain = sizePx <= kPlainIconMaxPx;
  for (const Shape& shape : plain ? SnappedToPixels(PlainIcon(), sizePx) : DetailedIcon()) {
    PaintShape(painter, shape);
  }
  // The painter has to finish with the image before it is converted.
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

QString IconSvg() {
  const std::vector<Shape> shapes = DetailedIcon();
  QString defs;
  QString body;
  for (size_t i = 0; i < shapes.size(); ++i) {
    // The id is the shape's place in the list, so ids are unique but have gaps: only gradients get
    // a definition, here paint2, paint3 and paint9.
    const QString id = QStringLiteral("paint%1").arg(i);
    if (shapes[i].paint.kind != Paint::Kind::kSolid) defs += SvgGradient(shapes[i].paint, id);
    body += SvgElement(shapes[i], id);
  }
  const QString size = Num(kCanvasUnits);
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
             "viewBox=\"0 0 %1 %1\">\n"
             "  <defs>\n%2  </defs>\n%3</svg>\n")
      .arg(size, defs, body);
}

QImage DrawBrushBitmap(int bitmapId) {
  const int index = bitmapId - kFirstBrushBitmapId;
  // An id outside the range gives a null image rather than an error.
  if (index < 0 || index >= kBrushBitmapCount) return {};
  const BrushLook look = BrushLookOf(index);
  QImage image(kBrushBitmapWidthPx, kBrushBitmapHeightPx, QImage::Format_RGB32);
  image.fill(kMenuKeyColour);
  const int side = PictureSidePx(look.brushPx);
  // Centres the square; if the space left is odd, the spare pixel goes to the right or the bottom.
  const QRect square((kBrushBitmapWidthPx - side) / 2, (kBrushBitmapHeightPx - side) / 2, side,
                     side);
  // The outline colour fills the whole square and the fill goes over it one pixel further in,
  // leaving a one-pixel rim. The smallest brush, 16 px, has a side of 6 and keeps a 4 x 4 middle.
  FillPixels(image, square, look.outline);
  FillPixels(image, square.adjusted(1, 1, -1, -1), look.fill);
  return image;
}

QImage DrawScreenAreaCursor() {
  QImage image(kCursorSizePx, kCursorSizePx, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  const int cx = kCursorHotSpot.x();
  const int cy = kCursorHotSpot.y();
  // The hairs stop short of the crossing so the point aimed at stays visible.
  const int gap = 3;
  // With the crossing at 15, the left hair covers x 2 to 11 and the right one 19 to 28, leaving
  // three pixels free on either side of the centre dot.
  const int reach = 13;
  FillPixels(image, QRect(cx - reach, cy, reach - gap, 1), kCursorInk);
  FillPixels(image, QRect(cx + gap + 1, cy, reach - gap, 1), kCursorInk);
  FillPixels(image, QRect(cx, cy - reach, 1, reach - gap), kCursorInk);
  FillPixels(image, QRect(cx, cy + gap + 1, 1, reach - gap), kCursorInk);
  FillPixels(image, QRect(cx, cy, 1, 1), kCursorInk);
  // A small frame beside the cross says "an area is being drawn".
  const QRect frame(cx + 5, cy + 6, 10, 8);
  FillPixels(image, QRect(frame.left(), frame.top(), frame.width(), 1), kCursorInk);
  // bottom() and right() are the last pixels inside the frame, so these lines stay within its 10 x
  // 8 area: x 20 to 29, y 21 to 28.
  FillPixels(image, QRect(frame.left(), frame.bottom(), frame.width(), 1), kCursorInk);
  FillPixels(image, QRect(frame.left(), frame.top(), 1, frame.height()), kCursorInk);
  FillPixels(image, QRect(frame.right(), frame.top(), 1, frame.height()), kCursorInk);
  // Has to come after all the ink, since lines drawn later would have no rim.
  AddHalo(image);
  return image;
}

QPoint ScreenAreaCursorHotSpot() { return kCursorHotSpot; }

// Files written before a failure stay in place. Existing files are overwritten.
bool WriteArtwork(const QString& folder, QString* error) {
  const QDir root(folder);
  // Creates the parent folder as well as building the path. The result of mkpath is not looked at;
  // if the folder is missing, the write that follows fails and reports it.
  const auto prepare = [&](const QString& relative) {
    const QString path = root.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    return path;
  };
  for (int size : kIconSizesPx) {
    if (!WriteImage(prepare(IconPath(size)), DrawIcon(size), "PNG", error)) return false;
  }
  if (!WriteBytes(prepare(IconSvgPath()), IconSvg().toUtf8(), error)) return false;
  for (int k = 0; k < kBrushBitmapCount; ++k) {
    const int id = kFirstBrushBitmapId + k;
    if (!WriteImage(prepare(BrushBitmapPath(id)), DrawBrushBitmap(id), "BMP", error)) return false;
  }
  if (!WriteImage(prepare(ScreenAreaCursorPath()), DrawScreenAreaCursor(), "PNG", error)) {
    return false;
  }
  const QPoint hot = ScreenAreaCursorHotSpot();
  // The hot spot goes into a text file of its own beside the PNG, as x, a space, y and a newline:
  // "15 15".
  const QByteArray hotText = QStringLiteral("%1 %2\n").arg(hot.x()).arg(hot.y()).toLatin1();
  return WriteBytes(prepare(ScreenAreaCursorHotSpotPath()), hotText, error);
}

}  // namespace lumeno::art
