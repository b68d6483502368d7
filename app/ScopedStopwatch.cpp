#include "ScopedStopwatch.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "platform/system.h"

namespace lumeno::app {

ScopedStopwatch::ScopedStopwatch(std::string name, Output output)
    : name_(std::move(name)),
      output_(std::move(output)),
      start_(platform::QueryPerformanceCounter()) {}

ScopedStopwatch::~ScopedStopwatch() {
  const int64_t end = platform::QueryPerformanceCounter();
  const uint64_t us = ElapsedMicroseconds(start_, end, platform::QueryPerformanceFrequency());
  char text[512];
  std::snprintf(text, sizeof text, "%s: elapse %" PRIu64 " us\r\n", name_.c_str(), us);
  if (output_) {
    output_(text);
  } else {
    platform::DebugOutput(text);
  }
}

uint64_t ScopedStopwatch::ElapsedMicroseconds(int64_t start, int64_t end, int64_t frequency) {
  if (frequency <= 0) return 0;
  // Unsigned, as the report prints it; split so that the count times a
  // million never overflows (with a nanosecond counter it would after about
  // five hours).
  const uint64_t elapsed = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
  const uint64_t f = static_cast<uint64_t>(frequency);
  const unsigned __int128 scaled = static_cast<unsigned __int128>(elapsed % f) * 1000000u / f;
  return (elapsed / f) * 1000000u + static_cast<uint64_t>(scaled);
}

}  // namespace lumeno::app
