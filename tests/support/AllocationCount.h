// Allocations made through operator new on the calling thread, for tests that
// a per-frame path allocates nothing. The count moves only in a binary that
// includes CountingOperatorNew.h in one of its source files.
#pragma once

// The address and thread sanitizers replace malloc themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMENO_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LUMENO_SANITIZER_OWNS_MALLOC 1
#endif
#endif
#ifndef LUMENO_SANITIZER_OWNS_MALLOC
#define LUMENO_SANITIZER_OWNS_MALLOC 0
#endif

namespace lumeno::test {

inline thread_local long allocationsOnThisThread = 0;

// Calls of malloc, calloc, realloc and the aligned allocations on the calling
// thread, whoever makes them. The count moves only in a binary that includes
// CountingMalloc.h in one of its source files, and never under the address or
// thread sanitizer.
inline thread_local long mallocsOnThisThread = 0;
inline constexpr bool kMallocIsCounted = !LUMENO_SANITIZER_OWNS_MALLOC;

}  // namespace lumeno::test
