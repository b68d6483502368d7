// The binary's malloc, calloc, realloc and aligned allocations, counting each
// call in mallocsOnThisThread before handing it to glibc. Libraries that
// allocate with malloc (libjpeg among them) are counted too, which operator
// new alone misses. Include in exactly one source file of a binary. Under the
// address or thread sanitizer, which own malloc themselves, nothing is defined
// (see kMallocIsCounted).
#pragma once

#include <cerrno>
#include <cstddef>

#include "AllocationCount.h"

#if !LUMENO_SANITIZER_OWNS_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
  ++lumeno::test::mallocsOnThisThread;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  ++lumeno::test::mallocsOnThisThread;
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  ++lumeno::test::mallocsOnThisThread;
  return __libc_realloc(block, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  ++lumeno::test::mallocsOnThisThread;
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  ++lumeno::test::mallocsOnThisThread;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  ++lumeno::test::mallocsOnThisThread;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0)
    return EINVAL;
  *block = __libc_memalign(alignment, size);
  return *block == nullptr ? ENOMEM : 0;
}
}
#endif
