// Times a scope with the performance counter and reports the elapsed time
// when the scope ends, as "<name>: elapse <microseconds> us\r\n".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lumeno::app {

class ScopedStopwatch {
 public:
  using Output = std::function<void(const char* text)>;

  // Reads the counter now. The report goes to output, by default the
  // developer's debug output (platform::DebugOutput).
  explicit ScopedStopwatch(std::string name, Output output = Output());
  // Reads the counter again and reports.
  ~ScopedStopwatch();
  ScopedStopwatch(const ScopedStopwatch&) = delete;
  ScopedStopwatch& operator=(const ScopedStopwatch&) = delete;

  // (end - start) * 1 000 000 / frequency in 64-bit integers, computed so
  // that no intermediate overflows for any elapsed count.
  static uint64_t ElapsedMicroseconds(int64_t start, int64_t end, int64_t frequency);

 private:
  std::string name_;
  Output output_;
  int64_t start_;
};

}  // namespace lumeno::app
