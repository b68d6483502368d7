// The program's pictures as the program loads them (the built-in resources),
// as they are committed under resources/, and as the drawing code makes them
// now: the three must agree, and each picture must be what its user expects.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QXmlStreamReader>
#include <QtEndian>
#include <algorithm>
#include <string>
#include <vector>

#include "Artwork.h"
#include "ChildProcess.h"
#include "ResourceModule.h"
#include "TempDir.h"

namespace lumeno::test {
namespace {

constexpr QRgb kKey = 0xff010000;
constexpr QRgb kGreen = 0xff00ff00;
constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kBlack = 0xff000000;

QString BuiltIn(const QString& relative) { return app::ResourceModule().Path(relative); }

QString Committed(const QString& relative) {
  return QStringLiteral(LUMENO_RESOURCES_DIR "/") + relative;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QImage LoadArgb(const QString& path) { return QImage(path).convertToFormat(QImage::Format_ARGB32); }

// The first pixel where two images differ, for the failure message.
std::string FirstDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) {
    return "size " + std::to_string(a.width()) + "x" + std::to_string(a.height()) + " vs " +
           std::to_string(b.width()) + "x" + std::to_string(b.height());
  }
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) {
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  return "";
}

int Luma(QRgb rgb) { return (qRed(rgb) * 299 + qGreen(rgb) * 587 + qBlue(rgb) * 114) / 1000; }

const std::vector<int>& IconSizes() {
  static const std::vector<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256};
  return sizes;
}

QString IconPathFor(int size) {
  return QStringLiteral("icons/hicolor/%1x%1/apps/lumeno.png").arg(size);
}

// ---- The icon ----

TEST(Artwork_Icon, builtInPngsHaveTheirSizes) {
  for (int size : IconSizes()) {
    SCOPED_TRACE(size);
    const QImage icon(BuiltIn(IconPathFor(size)));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(size, size));
    EXPECT_TRUE(icon.hasAlphaChannel());
  }
}

// Most of the small icon is opaque, with a dark frame and a light screen in
// it, and its corners are left clear: a picture, not a blank or a blot.
TEST(Artwork_Icon, smallIconsAreLegiblePictures) {
  for (int size : {16, 22, 24, 32}) {
    SCOPED_TRACE(size);
    const QImage icon = LoadArgb(BuiltIn(IconPathFor(size)));
    ASSERT_EQ(icon.size(), QSize(size, size));
    int opaque = 0, dark = 0, light = 0, warm = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QRgb p = icon.pixel(x, y);
        if (qAlpha(p) < 250) continue;
        ++opaque;
        if (Luma(p) < 80) ++dark;
        if (Luma(p) > 220) ++light;
        if (qRed(p) > 180 && qBlue(p) < 120) ++warm;  // the pen and its spot
      }
    }
    const int area = size * size;
    EXPECT_GE(opaque, area / 2);
    EXPECT_GE(dark, 2 * size);
    EXPECT_GE(light, area / 4);
    EXPECT_GE(warm, size / 2);
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  }
}

TEST(Artwork_Icon, svgIsTheDrawingCodesAndWellFormed) {
  const QByteArray svg = ReadAll(BuiltIn(QStringLiteral("icons/hicolor/scalable/apps/lumeno.svg")));
  ASSERT_FALSE(svg.isEmpty());
  EXPECT_EQ(QString::fromUtf8(svg), art::IconSvg());
  QXmlStreamReader xml(svg);
  ASSERT_TRUE(xml.readNextStartElement());
  EXPECT_EQ(xml.name(), QLatin1String("svg"));
  EXPECT_EQ(xml.attributes().value("viewBox"), QLatin1String("0 0 256 256"));
  int shapes = 0;
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement &&
        (xml.name() == QLatin1String("rect") || xml.name() == QLatin1String("polygon") ||
         xml.name() == QLatin1String("circle") || xml.name() == QLatin1String("path"))) {
      ++shapes;
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_GE(shapes, 5);
}

// ---- The brush bitmaps of the mask menu ----

struct BrushCase {
  int id;
  QRgb fill;
  QRgb outline;
};

const std::vector<BrushCase>& BrushCases() {
  static const std::vector<BrushCase> cases = {
      {1005, kGreen, kGreen}, {1006, kGreen, kGreen}, {1007, kGreen, kGreen},
      {1008, kGreen, kGreen}, {1009, kWhite, kBlack}, {1010, kWhite, kBlack},
      {1011, kWhite, kBlack}, {1012, kWhite, kBlack},
  };
  return cases;
}

QString BrushPathFor(int id) { return QStringLiteral("bitmaps/%1.bmp").arg(id); }

// The smallest rectangle that holds every pixel not of the key colour.
QRect DrawnArea(const QImage& image) {
  QRect area;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != kKey) area |= QRect(x, y, 1, 1);
    }
  }
  return area;
}

bool OnEdge(const QRect& r, int x, int y) {
  return x == r.left() || x == r.right() || y == r.top() || y == r.bottom();
}

// Each picture is the key colour around one square: outline on its edge,
// fill inside, nothing else; the square grows with the brush size.
TEST(Artwork_BrushBitmaps, showTheBrushSquareOnTheKeyColour) {
  QSize commonSize;
  std::vector<int> sides;
  for (const BrushCase& c : BrushCases()) {
    SCOPED_TRACE(c.id);
    const QImage bitmap = LoadArgb(BuiltIn(BrushPathFor(c.id)));
    ASSERT_FALSE(bitmap.isNull());
    if (commonSize.isEmpty()) commonSize = bitmap.size();
    EXPECT_EQ(bitmap.size(), commonSize);
    const QRect square = DrawnArea(bitmap);
    ASSERT_FALSE(square.isEmpty());
    EXPECT_EQ(square.width(), square.height());
    EXPECT_TRUE(bitmap.rect().adjusted(1, 1, -1, -1).contains(square)) << "touches the border";
    int wrong = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
      for (int x = 0; x < bitmap.width(); ++x) {
        const QRgb expected = !square.contains(x, y) ? kKey
                              : OnEdge(square, x, y) ? c.outline
                                                     : c.fill;
        if (bitmap.pixel(x, y) != expected) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
    sides.push_back(square.width());
  }
  ASSERT_EQ(sides.size(), 8u);
  for (size_t k = 1; k < 4; ++k) {
    EXPECT_GT(sides[k], sides[k - 1]) << "add brush " << k;
    EXPECT_GT(sides[k + 4], sides[k + 3]) << "erase brush " << k;
  }
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(sides[k], sides[k + 4]) << "size " << k;
}

// The menu code reads them as uncompressed 24-bit BMP files.
TEST(Artwork_BrushBitmaps, areUncompressed24BitBmpFiles) {
  for (const BrushCase& c : BrushCases()) {
    SCOPED_TRACE(c.id);
    const QByteArray bytes = ReadAll(BuiltIn(BrushPathFor(c.id)));
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 28), 24);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 30), 0u);
  }
}

TEST(Artwork_BrushBitmaps, onlyTheEightMenuIdsAreDrawn) {
  EXPECT_TRUE(art::DrawBrushBitmap(1004).isNull());
  EXPECT_TRUE(art::DrawBrushBitmap(1013).isNull());
  for (const BrushCase& c : BrushCases()) EXPECT_FALSE(art::DrawBrushBitmap(c.id).isNull());
}

// ---- Cursor 100 ----

TEST(Artwork_Cursor, crossHairsMeetAtTheHotSpot) {
  const QImage cursor = LoadArgb(BuiltIn(QStringLiteral("cursors/100.png")));
  ASSERT_EQ(cursor.size(), QSize(32, 32));
  const QByteArray hotText = ReadAll(BuiltIn(QStringLiteral("cursors/100.hotspot")));
  const QList<QByteArray> fields = hotText.trimmed().split(' ');
  ASSERT_EQ(fields.size(), 2) << hotText.toStdString();
  const QPoint hot(fields[0].toInt(), fields[1].toInt());
  EXPECT_EQ(hot, art::ScreenAreaCursorHotSpot());
  ASSERT_TRUE(cursor.rect().contains(hot));
  EXPECT_EQ(qAlpha(cursor.pixel(0, 0)), 0);
  EXPECT_EQ(cursor.pixel(hot), kBlack);
  // Black hair pixels on all four sides of the hot spot, along its row and
  // its column.
  const auto blackAlong = [&](int dx, int dy) {
    int count = 0;
    for (QPoint p = hot + QPoint(dx, dy); cursor.rect().contains(p); p += QPoint(dx, dy)) {
      if (cursor.pixel(p) == kBlack) ++count;
    }
    return count;
  };
  EXPECT_GE(blackAlong(1, 0), 6);
  EXPECT_GE(blackAlong(-1, 0), 6);
  EXPECT_GE(blackAlong(0, 1), 6);
  EXPECT_GE(blackAlong(0, -1), 6);
  int clear = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) clear += qAlpha(cursor.pixel(x, y)) == 0;
  }
  EXPECT_GT(clear, 32 * 32 / 2);
}

// ---- Committed files, built-in resources and drawing code agree ----

struct DrawnFile {
  QString path;
  QImage drawn;
};

std::vector<DrawnFile> DrawnFiles() {
  std::vector<DrawnFile> files;
  for (int size : IconSizes()) files.push_back({IconPathFor(size), art::DrawIcon(size)});
  for (const BrushCase& c : BrushCases()) {
    files.push_back({BrushPathFor(c.id), art::DrawBrushBitmap(c.id)});
  }
  files.push_back({QStringLiteral("cursors/100.png"), art::DrawScreenAreaCursor()});
  return files;
}

TEST(Artwork_Files, committedPicturesAreWhatTheCodeDraws) {
  for (const DrawnFile& file : DrawnFiles()) {
    SCOPED_TRACE(file.path.toStdString());
    const QImage committed = LoadArgb(Committed(file.path));
    ASSERT_FALSE(committed.isNull());
    EXPECT_EQ(FirstDifference(committed, file.drawn.convertToFormat(QImage::Format_ARGB32)), "");
  }
}

TEST(Artwork_Files, builtInResourcesAreTheCommittedFiles) {
  const QStringList paths = art::ArtworkPaths();
  ASSERT_EQ(paths.size(), 19);
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    const QByteArray committed = ReadAll(Committed(path));
    ASSERT_FALSE(committed.isEmpty());
    EXPECT_EQ(ReadAll(BuiltIn(path)), committed);
  }
}

// One run of lumeno-draw-artwork: the paths it prints and its exit code.
struct ToolRun {
  QStringList printed;
  int exitCode = -1;
};

ToolRun RunTool(const std::vector<std::string>& args) {
  ChildProcess child;
  ToolRun run;
  if (!child.StartProgram(LUMENO_DRAW_ARTWORK_TOOL, args)) return run;
  child.CloseInput();
  for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine()) {
    run.printed << QString::fromStdString(line);
  }
  run.exitCode = child.Wait();
  return run;
}

// The tool, run as a user runs it, writes what the code draws under the
// committed names.
TEST(Artwork_Tool, writesTheCommittedArtwork) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  const QString folder = QString::fromStdString(dir.path().string());
  const ToolRun run = RunTool({dir.path().string()});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.printed, art::ArtworkPaths());
  for (const DrawnFile& file : DrawnFiles()) {
    SCOPED_TRACE(file.path.toStdString());
    const QImage written = LoadArgb(folder + "/" + file.path);
    EXPECT_EQ(FirstDifference(written, LoadArgb(Committed(file.path))), "");
  }
  for (const char* text : {"icons/hicolor/scalable/apps/lumeno.svg", "cursors/100.hotspot"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadAll(folder + "/" + text), ReadAll(Committed(text)));
  }
}

TEST(Artwork_Tool, refusesAnythingButOneFolder) {
  EXPECT_EQ(RunTool({}).exitCode, 2);
  EXPECT_EQ(RunTool({"a", "b"}).exitCode, 2);
}

TEST(Artwork_Files, writingIntoAnUnwritableFolderFails) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  // A plain file where the folder should be.
  const QString blocker = QString::fromStdString((dir.path() / "blocker").string());
  QFile file(blocker);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  QString error;
  EXPECT_FALSE(art::WriteArtwork(blocker, &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace lumeno::test
