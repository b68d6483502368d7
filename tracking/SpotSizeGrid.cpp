#include "SpotSizeGrid.h"

#include <tinyxml.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "AppDirectories.h"
#include "platform/datafile.h"
#include "platform/messages.h"
#include "platform/ui.h"

namespace lumeno::tracking {
namespace {

constexpr char kRootName[] = "ArrayInfomation";
constexpr auto kRelaxed = std::memory_order_relaxed;
// A grid file is well under a kilobyte; anything far larger is not one.
constexpr size_t kMaxFileBytes = 1 << 20;

// The top-left point of cell j; its bottom-right point is 4 further on.
constexpr int CellTopLeft(int cell) { return cell % 2 + (cell / 2) * kSpotGridColumns; }

struct IndexedName {
  char text[16];
};

IndexedName NameWithIndex(const char* prefix, int index) {
  IndexedName name{};
  std::snprintf(name.text, sizeof name.text, "%s%d", prefix, index);
  return name;
}

const char* SkipLeadingSpace(const char* text) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// The leading number of text the way atof reads it (0 when there is none),
// but independent of the C locale, which the Qt application sets from the
// user's environment. Empty when the number is not finite.
std::optional<double> LeadingDouble(const char* text) {
  const char* p = SkipLeadingSpace(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '+' || *p == '-') return 0.0;
  const char* end = p + std::strlen(p);
  double value = 0.0;
  const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  const std::from_chars_result result =
      hex ? std::from_chars(p + 2, end, value, std::chars_format::hex)
          : std::from_chars(p, end, value);
  if (result.ec == std::errc::result_out_of_range || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// The leading integer of text the way atol reads it; empty when it does not
// fit in int32.
std::optional<int32_t> LeadingInt32(const char* text) {
  const char* p = SkipLeadingSpace(text);
  if (*p == '+' && (p[1] == '-' || p[1] == '+')) return 0;
  if (*p == '+') ++p;
  int64_t value = 0;
  const auto [next, error] = std::from_chars(p, p + std::strlen(p), value);
  (void)next;
  if (error == std::errc::result_out_of_range) return std::nullopt;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

// fraction * extent truncated toward zero; empty when it leaves int32.
std::optional<int32_t> ScaledCoordinate(double fraction, int32_t extent) {
  const double scaled = std::trunc(fraction * static_cast<double>(extent));
  if (!(scaled >= std::numeric_limits<int32_t>::min() &&
        scaled <= std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int32_t>(scaled);
}

struct ReadPoint {
  SpotSizePoint point;
  NormalisedSpotSizePoint normalised;
};

// One point's element under root; a missing element or attribute reads as 0.
std::optional<ReadPoint> ReadPointElement(const TiXmlElement& root, int index, SIZE screen) {
  ReadPoint read{};
  const TiXmlElement* element = root.FirstChildElement(NameWithIndex("Array", index).text);
  if (element == nullptr) return read;
  const char* xText = element->Attribute(NameWithIndex("X", index).text);
  const char* yText = element->Attribute(NameWithIndex("Y", index).text);
  const char* sText = element->Attribute(NameWithIndex("S", index).text);
  const std::optional<double> fx = LeadingDouble(xText ? xText : "");
  const std::optional<double> fy = LeadingDouble(yText ? yText : "");
  const std::optional<int32_t> size = LeadingInt32(sText ? sText : "");
  if (!fx || !fy || !size) return std::nullopt;
  const std::optional<int32_t> x = ScaledCoordinate(*fx, screen.cx);
  const std::optional<int32_t> y = ScaledCoordinate(*fy, screen.cy);
  if (!x || !y) return std::nullopt;
  read.point = {*x, *y, *size};
  read.normalised = {static_cast<float>(*fx), static_cast<float>(*fy), *size};
  return read;
}

float Fraction(int32_t value, int32_t extent) {
  return extent > 0 ? static_cast<float>(value) / static_cast<float>(extent) : 0.0f;
}

// "%0.2f" without the locale's decimal separator.
struct FractionText {
  char text[64];
};

FractionText FormatFraction(float value) {
  FractionText out{};
  const auto result =
      std::to_chars(out.text, out.text + sizeof out.text - 1, value, std::chars_format::fixed, 2);
  *result.ptr = '\0';
  return out;
}

// The whole of a regular file of at most kMaxFileBytes, opened without
// blocking. The XML library's own file reader takes a folder's size as its
// length and waits on a FIFO.
bool ReadSmallFile(const std::string& path, std::string& text) {
  const platform::DataFileContent content = platform::ReadDataFile(path, kMaxFileBytes);
  if (content.result != platform::DataFileResult::kRead) return false;
  text.assign(content.bytes.begin(), content.bytes.end());
  return true;
}

SIZE PrimaryScreenSize() {
  return SIZE{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

using Wide = unsigned __int128;

// Bilinear interpolation of the four corner sizes with one truncation toward
// zero. The weights are never negative inside a cell; splitting the sum into
// its positive and negative parts keeps every step exact and unsigned, for
// any int32 coordinates and sizes.
int32_t Interpolate(int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom,
                    const int32_t (&corner)[4]) {
  const uint64_t dxLeft = static_cast<uint64_t>(int64_t{x} - left);
  const uint64_t dxRight = static_cast<uint64_t>(int64_t{right} - x);
  const uint64_t dyTop = static_cast<uint64_t>(int64_t{y} - top);
  const uint64_t dyBottom = static_cast<uint64_t>(int64_t{bottom} - y);
  // Top-left, top-right, bottom-left, bottom-right.
  const Wide weight[4] = {Wide{dxRight} * dyBottom, Wide{dxLeft} * dyBottom, Wide{dxRight} * dyTop,
                          Wide{dxLeft} * dyTop};
  Wide positive = 0;
  Wide negative = 0;
  for (int i = 0; i < 4; ++i) {
    const int64_t s = corner[i];
    if (s >= 0) {
      positive += weight[i] * static_cast<uint64_t>(s);
    } else {
      negative += weight[i] * static_cast<uint64_t>(-s);
    }
  }
  const Wide area = Wide{static_cast<uint64_t>(int64_t{right} - left)} *
                    static_cast<uint64_t>(int64_t{bottom} - top);
  // A weighted mean of int32 values, so it fits.
  if (positive >= negative)
    return static_cast<int32_t>(static_cast<int64_t>((positive - negative) / area));
  return static_cast<int32_t>(-static_cast<int64_t>((negative - positive) / area));
}

}  // namespace

bool CSpotSizeGrid::LoadSpotSizeGrid(const std::string& touchTypeName) {
  const std::string& path =
      touchTypeName == "FP" ? app::GetFingerSpotFilePath() : app::GetPenSpotFilePath();
  return LoadFromFile(path, PrimaryScreenSize());
}

bool CSpotSizeGrid::LoadFromFile(const std::string& path, SIZE screenSize) {
  filePath_ = path;
  std::string text;
  if (!ReadSmallFile(path, text)) return false;
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (document.Error()) return false;
  const TiXmlElement* root = document.FirstChildElement();
  if (root == nullptr) return false;
  SpotSizePoints points{};
  std::array<NormalisedSpotSizePoint, kSpotGridPoints> normalised{};
  for (int i = 0; i < kSpotGridPoints; ++i) {
    const std::optional<ReadPoint> read = ReadPointElement(*root, i, screenSize);
    if (!read) return false;
    points[i] = read->point;
    normalised[i] = read->normalised;
  }
  StorePoints(points, screenSize);
  normalised_ = normalised;
  return true;
}

void CSpotSizeGrid::SetSpotSizeGrid(const SpotSizePoints& points) {
  (void)SetPoints(points, PrimaryScreenSize());
}

bool CSpotSizeGrid::SetPoints(const SpotSizePoints& points, SIZE screenSize) {
  StorePoints(points, screenSize);
  for (int i = 0; i < kSpotGridPoints; ++i) {
    normalised_[i] = {Fraction(points[i].x, screenSize.cx), Fraction(points[i].y, screenSize.cy),
                      points[i].size};
  }
  return Save();
}

int32_t CSpotSizeGrid::SpotSizeAt(int32_t x, int32_t y) const {
  const int32_t width = screenWidth_.load(kRelaxed);
  const int32_t height = screenHeight_.load(kRelaxed);
  if (x == width && width > 0) x = width - 1;
  if (y == height && height > 0) y = height - 1;
  for (int cell = 0; cell < kSpotGridCells; ++cell) {
    const int g = CellTopLeft(cell);
    // Each value is read once: a concurrent update must not turn a cell that
    // passed the test into one of zero width.
    const int32_t left = x_[g].load(kRelaxed);
    const int32_t top = y_[g].load(kRelaxed);
    const int32_t right = x_[g + 4].load(kRelaxed);
    const int32_t bottom = y_[g + 4].load(kRelaxed);
    if (x < left || x >= right || y < top || y >= bottom) continue;
    const int32_t corner[4] = {size_[g].load(kRelaxed), size_[g + 1].load(kRelaxed),
                               size_[g + 3].load(kRelaxed), size_[g + 4].load(kRelaxed)};
    return Interpolate(x, y, left, top, right, bottom, corner);
  }
  return 0;
}

SpotSizePoints CSpotSizeGrid::Points() const {
  SpotSizePoints points{};
  for (int i = 0; i < kSpotGridPoints; ++i) {
    points[i] = {x_[i].load(kRelaxed), y_[i].load(kRelaxed), size_[i].load(kRelaxed)};
  }
  return points;
}

std::array<NormalisedSpotSizePoint, kSpotGridPoints> CSpotSizeGrid::NormalisedPoints() const {
  return normalised_;
}

void CSpotSizeGrid::StorePoints(const SpotSizePoints& points, SIZE screenSize) {
  for (int i = 0; i < kSpotGridPoints; ++i) {
    x_[i].store(points[i].x, kRelaxed);
    y_[i].store(points[i].y, kRelaxed);
    size_[i].store(points[i].size, kRelaxed);
  }
  screenWidth_.store(screenSize.cx, kRelaxed);
  screenHeight_.store(screenSize.cy, kRelaxed);
}

bool CSpotSizeGrid::Save() const {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "no"));
  auto* root = new TiXmlElement(kRootName);
  document.LinkEndChild(root);
  for (int i = 0; i < kSpotGridPoints; ++i) {
    auto* element = new TiXmlElement(NameWithIndex("Array", i).text);
    element->SetAttribute(NameWithIndex("X", i).text, FormatFraction(normalised_[i].x).text);
    element->SetAttribute(NameWithIndex("Y", i).text, FormatFraction(normalised_[i].y).text);
    element->SetAttribute(NameWithIndex("S", i).text, normalised_[i].size);
    root->LinkEndChild(element);
  }
  // Printed to memory and written by our own writer: the library's SaveFile
  // truncates the file in place, so a kill or a full disk would lose it.
  TiXmlPrinter printer;
  if (filePath_.empty() || !document.Accept(&printer)) return false;
  return platform::ReplaceFileAtomically(filePath_,
                                         std::string_view(printer.CStr(), printer.Size()));
}

}  // namespace lumeno::tracking
