// Allocations made through operator new on the calling thread, for tests that
// a per-frame path allocates nothing. The count moves only in a binary that
// includes CountingOperatorNew.h in one of its source files.
#pragma once

namespace lumeno::test {

inline thread_local long allocationsOnThisThread = 0;

}  // namespace lumeno::test
