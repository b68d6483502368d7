// This binary counts its mallocs (see AllocationCount.h).
#include "CountingMalloc.h"
