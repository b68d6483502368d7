// The per-frame loops over the masks: the AND of a frame with a mask, the
// dynamic-mask update from the bright counter and the clutter accumulation.
//
// The first two have a plain scalar reference and, on x86, an SSE2 twin that
// gives the same result bit for bit, eight elements at a time. The table the
// free functions use is chosen once, at start-up: SSE2 when the CPU has it,
// unless the environment sets LUMENO_SCALAR_KERNELS=1. Lengths count elements
// and may be any number from 0 up; no kernel allocates or needs alignment.
#pragma once

#include <cstdint>

namespace lumeno::tracking {

struct MaskKernelTable {
  const char* name;  // "scalar" or "sse2"
  // frame[i] &= mask[i].
  void (*andMask16)(unsigned short* frame, const unsigned short* mask, int length);
  // dynamic[i] = 0xFFFF where counter[i] is 0, 0 where it is 255, unchanged
  // elsewhere.
  void (*updateDynamicMask)(const unsigned char* counter, unsigned short* dynamic, int length);
};

// The plain reference kernels.
const MaskKernelTable& ScalarMaskKernels();
// The SSE2 kernels, or null when they are not built in or the CPU lacks SSE2.
const MaskKernelTable* Sse2MaskKernels();
// The table the given value of LUMENO_SCALAR_KERNELS (null when unset)
// selects: scalar for "1", otherwise the fastest available.
const MaskKernelTable& SelectMaskKernels(const char* scalarKernelsSetting);
// The table chosen for this process.
const MaskKernelTable& ActiveMaskKernels();

// The kernels through the process's table; contracts as in MaskKernelTable.
void AndMask16(unsigned short* frame, const unsigned short* mask, int length);
void UpdateDynamicMaskFromCounter(const unsigned char* counter, unsigned short* dynamic,
                                  int length);

// For each of the pairs pixel pairs (elements 2k and 2k + 1): when either
// luma (the low byte) is greater than threshold, both clutter elements
// become 0. Plain code only: it runs for a few seconds of clutter detection.
void AccumulateClutterPairs(const unsigned short* frame, unsigned short* clutter, int pairs,
                            uint8_t threshold);

}  // namespace lumeno::tracking
