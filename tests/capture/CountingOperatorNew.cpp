// This binary counts its allocations (see AllocationCount.h).
#include "CountingOperatorNew.h"
