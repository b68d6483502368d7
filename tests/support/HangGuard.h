// Hang guards for tests, and the choice between every case and one case of
// the long closed-loop tables.
//
// A guard only ends a test that would otherwise never end; no test depends on
// how long anything takes. Guards are stretched for builds that run slowly
// (sanitizers) and by LUMENO_TEST_TIME_FACTOR, which scripts/test sets for a
// small or busy machine.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace lumeno::test {

// How much slower than a plain optimised build this binary runs, at most.
constexpr int BuildSlowness() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
  return 5;
#else
  return 1;
#endif
#else
  return 1;
#endif
}

// The environment's extra factor, 1 when unset or not a whole number 1..100.
inline int EnvironmentTimeFactor() {
  const char* text = std::getenv("LUMENO_TEST_TIME_FACTOR");
  if (text == nullptr) return 1;
  char* end = nullptr;
  const long factor = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || factor < 1 || factor > 100) return 1;
  return static_cast<int>(factor);
}

// baseMs, the guard on a fast idle machine, stretched for this build and machine.
inline int ScaledMs(int baseMs) { return baseMs * BuildSlowness() * EnvironmentTimeFactor(); }

inline std::chrono::milliseconds Scaled(std::chrono::milliseconds base) {
  return std::chrono::milliseconds(ScaledMs(static_cast<int>(base.count())));
}

// The default guard for waiting on a thread, a process or the event loop.
inline int HangGuardMs() { return ScaledMs(60000); }

// True when LUMENO_TEST_SCOPE=quick: the long closed-loop tables then run one
// representative case each (the normal build runs them all).
inline bool QuickScope() {
  const char* text = std::getenv("LUMENO_TEST_SCOPE");
  return text != nullptr && std::string_view(text) == "quick";
}

}  // namespace lumeno::test
