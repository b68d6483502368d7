/*
 * Applies masks to frames and updates them, through a table of function pointers chosen once per
 * process. Selection weighs the environment setting first, then the CPU, and falls back to the
 * scalar table. The two free functions for masking and dynamic-mask updates forward to the chosen
 * table, while clutter accumulation is a plain loop outside it.
 */
#include "MaskKernels.h"

#include <cstdlib>
#include <cstring>

namespace lumeno::tracking {

#if defined(LUMENO_TRACKING_HAVE_SSE2)
// Defined in sse2/MaskKernelsSse2.cpp, which is built only on x86.
const MaskKernelTable& Sse2MaskKernelTable();
#endif

namespace {

void AndMask16Scalar(unsigned short* frame, const unsigned short* mask, int length) {
  for (int i = 0; i < length; ++i) frame[i] = frame[i] & mask[i];
}

// Counts from 1 to 254 leave the entry as it was, which gives hysteresis: a pixel blocked at 255
// stays blocked until its count is back at 0.
void UpdateDynamicMaskScalar(const unsigned char* counter, unsigned short* dynamic, int length) {
  for (int i = 0; i < length; ++i) {
    if (counter[i] == 0) {
      dynamic[i] = 0xFFFF;
    } else if (counter[i] == 255) {
      dynamic[i] = 0;
    }
  }
}

const MaskKernelTable kScalarTable = {"scalar", AndMask16Scalar, UpdateDynamicMaskScalar};

}  // namespace

const MaskKernelTable& ScalarMaskKernels() { return kScalarTable; }

const MaskKernelTable* Sse2MaskKernels() {
#if defined(LUMENO_TRACKING_HAVE_SSE2)
  if (__builtin_cpu_supports("sse2")) return &Sse2MaskKernelTable();
#endif
  return nullptr;
}

const MaskKernelTable& SelectMaskKernels(const char* scalarKernelsSetting) {
  // Only the exact text "1" forces scalar; "01" or an empty value selects the fastest table.
  if (scalarKernelsSetting != nullptr && std::strcmp(scalarKernelsSetting, "1") == 0)
    return kScalarTable;
  if (const MaskKernelTable* sse2 = Sse2MaskKernels()) return *sse2;
  return kScalarTable;
}

const MaskKernelTable& ActiveMaskKernels() {
  // The static reference is set on the first call, so a call from another file's static
  // initialiser also works. Later changes to the environment have no effect.
  static const MaskKernelTable& active = SelectMaskKernels(std::getenv("LUMENO_SCALAR_KERNELS"));
  return active;
}

namespace {
// Choose at load time, so the first frame does not pay for it.
[[maybe_unused]] const bool kKernelsSelected = (ActiveMaskKernels(), true);
}  // namespace

void AndMask16(unsigned short* frame, const unsigned short* mask, int length) {
  ActiveMaskKernels().andMask16(frame, mask, length);
}

void UpdateDynamicMaskFromCounter(const unsigned char* counter, unsigned short* dynamic,
                                  int length) {
  ActiveMaskKernels().updateDynamicMask(counter, dynamic, length);
}

// Entries are only ever cleared, so results add up over repeated calls on the same clutter array.
// With threshold 40, the pair 0x8010 and 0x8030 has lumas 16 and 48; the second is brighter, so
// both entries become 0. A luma equal to the threshold does not count.
void AccumulateClutterPairs(const unsigned short* frame, unsigned short* clutter, int pairs,
                            uint8_t threshold) {
  for (int k = 0; k < pairs; ++k) {
    const bool bright = (frame[2 * k] & 0xFF) > threshold || (frame[2 * k + 1] & 0xFF) > threshold;
    if (bright) {
      clutter[2 * k] = 0;
      clutter[2 * k + 1] = 0;
    }
  }
}

}  // namespace lumeno::tracking
