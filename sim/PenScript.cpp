/*
 * Reads a text script of timed pen samples and answers where the pen is at a given time. Load
 * collects a file's bytes and hands them to Parse, which cuts the text into lines, has ParseLine
 * check each one and stops at the first error. Parse keeps the samples in non-decreasing time
 * order, and PenAt relies on that order for its binary search.
 */
#include "PenScript.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

namespace lumeno::sim {
namespace {

// Parse splits at '\n' only, so counting '\r' as blank is what lets files with CRLF line ends
// through.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of line from pos on; empty at the end.
std::string_view NextWord(std::string_view line, size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  const size_t start = pos;
  while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

// from_chars skips no blanks and takes no leading '+', and the ptr == end test refuses leftovers
// such as the "ms" of "12ms". A number too large for int64_t fails through ec.
bool ParseTime(std::string_view word, int64_t& value) {
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, value);
  return ec == std::errc() && ptr == end && value >= 0 && value <= PenScript::kMaxTimeMs;
}

bool ParseCoordinate(std::string_view word, double& value) {
  const char* end = word.data() + word.size();
  // The fixed format leaves exponents unread, so "1e3" stops at the 'e' and fails ptr == end. The
  // isfinite test is needed because from_chars accepts "inf" and "nan".
  const auto [ptr, ec] = std::from_chars(word.data(), end, value, std::chars_format::fixed);
  return ec == std::errc() && ptr == end && std::isfinite(value) &&
         std::fabs(value) <= PenScript::kMaxCoordinate;
}

bool ParseState(std::string_view word, bool& down) {
  if (word == "down") {
    down = true;
    return true;
  }
  if (word == "up") {
    down = false;
    return true;
  }
  return false;
}

// Parses one line without its comment; false with why set when malformed.
// A blank line gives no sample (has stays false).
bool ParseLine(std::string_view line, PenSample& sample, bool& has, const char*& why) {
  has = false;
  size_t pos = 0;
  const std::string_view time = NextWord(line, pos);
  if (time.empty()) return true;
  const std::string_view x = NextWord(line, pos), y = NextWord(line, pos);
  const std::string_view state = NextWord(line, pos);
  // NextWord goes on returning empty words at the end of the line, so an empty fourth word covers
  // a line with one, two or three words.
  if (state.empty()) {
    why = "expected \"time_ms x y down|up\"";
    return false;
  }
  if (!NextWord(line, pos).empty()) {
    why = "text after the pen state";
    return false;
  }
  if (!ParseTime(time, sample.timeMs)) {
    why = "bad time";
    return false;
  }
  if (!ParseCoordinate(x, sample.screen.x) || !ParseCoordinate(y, sample.screen.y)) {
    why = "bad coordinate";
    return false;
  }
  if (!ParseState(state, sample.down)) {
    why = "pen state is neither down nor up";
    return false;
  }
  has = true;
  return true;
}

bool Fail(PenScriptError* error, int line, std::string message) {
  if (error != nullptr) *error = PenScriptError{line, std::move(message)};
  return false;
}

}  // namespace

std::optional<PenScript> PenScript::Parse(std::string_view text, PenScriptError* error) {
  if (text.size() > kMaxBytes) {
    Fail(error, 0, "script too large");
    return std::nullopt;
  }
  PenScript script;
  // Counts blank and comment lines too, so a reported number matches the line in the text.
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const int number = static_cast<int>(++lineNumber);
    if (lineNumber > kMaxLines) {
      Fail(error, number, "too many lines");
      return std::nullopt;
    }
    // Measured before the comment is cut off, so a long comment or a trailing '\r' counts towards
    // the limit.
    if (line.size() > kMaxLineLength) {
      Fail(error, number, "line too long");
      return std::nullopt;
    }
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    PenSample sample;
    bool has = false;
    const char* why = "";
    if (!ParseLine(line, sample, has, why)) {
      Fail(error, number, why);
      return std::nullopt;
    }
    if (!has) continue;
    // Equal times pass: two samples at one time make the pen jump, and PenAt uses the later one.
    if (!script.samples_.empty() && sample.timeMs < script.samples_.back().timeMs) {
      Fail(error, number, "time goes backwards");
      return std::nullopt;
    }
    script.samples_.push_back(sample);
  }
  return script;
}

std::optional<PenScript> PenScript::Load(const std::string& path, PenScriptError* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Fail(error, 0, "cannot open " + path);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  // The last, partly filled block makes read fail but still leaves a gcount above zero, so it is
  // appended before the loop ends. Checking the size inside the loop keeps a huge file from being
  // read whole.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxBytes) {
      Fail(error, 0, "script too large");
      return std::nullopt;
    }
  }
  return Parse(text, error);
}

std::optional<Point2> PenScript::PenAt(int64_t timeMs) const {
  // The last sample at or before timeMs.
  const auto after = std::upper_bound(samples_.begin(), samples_.end(), timeMs,
                                      [](int64_t t, const PenSample& s) { return t < s.timeMs; });
  // Nothing at or before timeMs: the pen has not appeared yet.
  if (after == samples_.begin()) return std::nullopt;
  const PenSample& at = *std::prev(after);
  if (!at.down) return std::nullopt;
  if (after == samples_.end() || !after->down || after->timeMs == at.timeMs) return at.screen;
  // Share of the way to the next sample, from 0 to below 1. Between x 10 at 100 ms and x 30 at 200
  // ms, time 150 gives f = 0.5 and x = 20.
  const double f =
      static_cast<double>(timeMs - at.timeMs) / static_cast<double>(after->timeMs - at.timeMs);
  return Point2{at.screen.x + f * (after->screen.x - at.screen.x),
                at.screen.y + f * (after->screen.y - at.screen.y)};
}

}  // namespace lumeno::sim
