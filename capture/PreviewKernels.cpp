/*
 * Holds the plain row loops and picks the kernel table for the process. ActivePreviewKernels reads
 * LUMENO_SCALAR_KERNELS on its first call and keeps the result, so later changes to the variable
 * have no effect; a load-time constant triggers that first call.
 */
#include "PreviewKernels.h"

#include <cstdlib>
#include <cstring>

namespace lumeno::capture {

#if defined(LUMENO_CAPTURE_HAVE_SSE2)
// Defined in sse2/PreviewKernelsSse2.cpp, which is built only on x86.
const PreviewKernelTable& Sse2PreviewKernelTable();
#endif

namespace {

void RowToBgr24Scalar(const unsigned short* yuy2, int width, uint8_t* bgr) {
  for (int x = 0; x < width; x += 2) ConvertPreviewPair(yuy2[x], yuy2[x + 1], bgr + 3 * x, 3);
}

void RowToBgrx32Scalar(const unsigned short* yuy2, int width, uint8_t* bgrx) {
  for (int x = 0; x < width; x += 2) {
    ConvertPreviewPair(yuy2[x], yuy2[x + 1], bgrx + 4 * x, 4);
    // ConvertPreviewPair writes three bytes per pixel, so the fourth byte of both pixels is set
    // here.
    bgrx[4 * x + 3] = 0xFF;
    bgrx[4 * x + 7] = 0xFF;
  }
}

const PreviewKernelTable kScalarTable = {"scalar", RowToBgr24Scalar, RowToBgrx32Scalar};

}  // namespace

const PreviewKernelTable& ScalarPreviewKernels() { return kScalarTable; }

const PreviewKernelTable* Sse2PreviewKernels() {
#if defined(LUMENO_CAPTURE_HAVE_SSE2)
  if (__builtin_cpu_supports("sse2")) return &Sse2PreviewKernelTable();
#endif
  return nullptr;
}

const PreviewKernelTable& SelectPreviewKernels(const char* scalarKernelsSetting) {
  // Only the exact text 1 forces the plain loops; 0 or true still lets SSE2 be chosen.
  if (scalarKernelsSetting != nullptr && std::strcmp(scalarKernelsSetting, "1") == 0)
    return kScalarTable;
  if (const PreviewKernelTable* sse2 = Sse2PreviewKernels()) return *sse2;
  return kScalarTable;
}

const PreviewKernelTable& ActivePreviewKernels() {
  // A local static is initialised once, even when several threads arrive together.
  static const PreviewKernelTable& active =
      SelectPreviewKernels(std::getenv("LUMENO_SCALAR_KERNELS"));
  return active;
}

namespace {
// Choose at load time, so the first frame does not pay for it.
[[maybe_unused]] const bool kKernelsSelected = (ActivePreviewKernels(), true);
}  // namespace

}  // namespace lumeno::capture
