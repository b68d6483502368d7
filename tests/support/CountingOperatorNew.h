// The test binary's global operator new and delete, counting each allocation
// in allocationsOnThisThread. Include in exactly one source file of a binary.
#pragma once

#include <cstdlib>
#include <new>

#include "AllocationCount.h"

void* operator new(std::size_t size) {
  ++lumeno::test::allocationsOnThisThread;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++lumeno::test::allocationsOnThisThread;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
