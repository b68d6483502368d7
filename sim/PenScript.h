// A scripted light pen for the virtual camera: lines "time_ms x y down|up"
// in screen pixels, '#' starting a comment. Samples are in non-decreasing
// time order. The pen is down from a down sample until the next sample; when
// that one is down too, the position moves linearly between the two (one
// stroke), otherwise it rests at the down sample. After the last sample the
// pen keeps its last state and position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Homography.h"

namespace lumeno::sim {

struct PenSample {
  int64_t timeMs = 0;
  Point2 screen{0, 0};
  bool down = false;
};

struct PenScriptError {
  int line = 0;  // 1-based; 0 when the text as a whole was refused
  std::string message;
};

class PenScript {
 public:
  static constexpr size_t kMaxLines = 100000;
  static constexpr size_t kMaxLineLength = 200;
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;
  static constexpr int64_t kMaxTimeMs = int64_t{1} << 40;
  static constexpr double kMaxCoordinate = 1e6;  // screen pixels, either sign

  // The empty script: the pen is always up.
  PenScript() = default;

  // The script of text. Empty, with error (when given) naming the first bad
  // line, for a malformed line, time going backwards, a line longer than
  // kMaxLineLength, more than kMaxLines lines or more than kMaxBytes.
  static std::optional<PenScript> Parse(std::string_view text, PenScriptError* error = nullptr);
  // Parse on the contents of the file at path; an unreadable file is line 0.
  static std::optional<PenScript> Load(const std::string& path, PenScriptError* error = nullptr);

  // Where the pen is at timeMs, empty while it is up.
  std::optional<Point2> PenAt(int64_t timeMs) const;

  const std::vector<PenSample>& Samples() const { return samples_; }

 private:
  std::vector<PenSample> samples_;
};

}  // namespace lumeno::sim
