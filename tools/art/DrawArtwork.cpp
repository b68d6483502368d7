// lumeno-draw-artwork: draws the program's icon, the mask menu's brush
// bitmaps and the screen-area cursor into a folder, under the same relative
// paths resources/resources.qrc lists. Run it into resources/ after changing
// the drawing code; tests/art fails until the committed files match again.
//
// Usage: lumeno-draw-artwork <folder>
#include <QGuiApplication>
#include <QString>
#include <cstdio>

#include "Artwork.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitWriteFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argc > 0 ? argv[0] : "lumeno-draw-artwork");
    return kExitUsage;
  }
  // Nothing is shown: the offscreen platform lets the tool run without a
  // display, on a build machine.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QString error;
  if (!lumeno::art::WriteArtwork(folder, &error)) {
    std::fprintf(stderr, "lumeno-draw-artwork: %s\n", qPrintable(error));
    return kExitWriteFailure;
  }
  for (const QString& path : lumeno::art::ArtworkPaths()) std::printf("%s\n", qPrintable(path));
  return kExitOk;
}
