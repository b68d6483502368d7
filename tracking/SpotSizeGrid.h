// The expected spot size over the screen: nine measured points in 3 rows of
// 3, kept in one XML file per touch type, and the bilinear interpolation of
// the size inside the four cells the points span.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace lumeno::tracking {

inline constexpr int kSpotGridPoints = 9;
inline constexpr int kSpotGridColumns = 3;
inline constexpr int kSpotGridCells = 4;

// One measured point: screen pixels and the bounding-box area of the spot.
struct SpotSizePoint {
  int32_t x = 0;
  int32_t y = 0;
  int32_t size = 0;
  bool operator==(const SpotSizePoint&) const = default;
};
// Row by row from the top, columns from the left: index = row * 3 + column.
using SpotSizePoints = std::array<SpotSizePoint, kSpotGridPoints>;

// The form kept in the file: fractions of the screen size.
struct NormalisedSpotSizePoint {
  float x = 0.0f;
  float y = 0.0f;
  int32_t size = 0;
};

// Load and Set run on one thread (the user interface) while another (the
// tracker) may call SpotSizeAt: every value is a relaxed 32-bit atomic, so a
// lookup during an update may see old and new points mixed for one frame, but
// never a torn value or an inconsistent cell.
class CSpotSizeGrid {
 public:
  // Nine zero points: SpotSizeAt gives 0 everywhere until a load or set.
  CSpotSizeGrid() = default;
  CSpotSizeGrid(const CSpotSizeGrid&) = delete;
  CSpotSizeGrid& operator=(const CSpotSizeGrid&) = delete;

  // "FP" loads the finger file, any other name the pen file (paths from
  // app/AppDirectories.h), scaled to the primary screen's current size.
  bool LoadSpotSizeGrid(const std::string& touchTypeName);
  // Remembers path and loads it for a screen of screenSize pixels. False, with
  // the grid unchanged, when the file cannot be read or parsed (anything but a
  // regular file, such as a FIFO, is not read), has no
  // element, or holds a number that is not finite or does not fit in int32
  // after scaling. Missing point elements or attributes read as 0.
  bool LoadFromFile(const std::string& path, SIZE screenSize);

  // Takes points for the primary screen's current size and saves them to the
  // remembered path. A failed write is not reported.
  void SetSpotSizeGrid(const SpotSizePoints& points);
  // The same for a screen of screenSize pixels; returns whether the file was
  // replaced (atomically: a failed write leaves the old file as it was). The
  // points are taken either way.
  bool SetPoints(const SpotSizePoints& points, SIZE screenSize);

  // The interpolated size at a screen position; 0 outside every cell (right
  // and bottom edges excluded, except that x == width and y == height count as
  // the last column and row). Allocates nothing, takes no lock.
  int32_t SpotSizeAt(int32_t x, int32_t y) const;

  SpotSizePoints Points() const;
  std::array<NormalisedSpotSizePoint, kSpotGridPoints> NormalisedPoints() const;
  // The path of the last load, where SetSpotSizeGrid saves. UI thread only.
  const std::string& FilePath() const { return filePath_; }

 private:
  void StorePoints(const SpotSizePoints& points, SIZE screenSize);
  bool Save() const;

  std::array<std::atomic<int32_t>, kSpotGridPoints> x_{};
  std::array<std::atomic<int32_t>, kSpotGridPoints> y_{};
  std::array<std::atomic<int32_t>, kSpotGridPoints> size_{};
  std::atomic<int32_t> screenWidth_{0};
  std::atomic<int32_t> screenHeight_{0};
  // Written and read on the user-interface thread only.
  std::array<NormalisedSpotSizePoint, kSpotGridPoints> normalised_{};
  std::string filePath_;
};

}  // namespace lumeno::tracking
