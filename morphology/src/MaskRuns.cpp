/*
 * Converts byte masks to run lists and back through a pair of kernels, a mask scanner and a row
 * writer, picked together on first use and then kept for the process. The scalar versions work on
 * any machine and fill the same function pointers as the SIMD ones.
 */
#include "MaskRuns.h"

#include <cstdlib>
#include <cstring>

namespace keltor {

int ScanRowRunsScalar(const uint8_t* row, int width, Run* out) {
  int n = 0;
  int x = 0;
  for (;;) {
    while (x < width && row[x] == 0) ++x;
    // A run ending at the last column also leaves here, on the next pass. Bytes 0 5 5 0 9 give
    // {1,2} and {4,4}.
    if (x == width) return n;
    const int first = x;
    while (x < width && row[x] != 0) ++x;
    out[n++] = {static_cast<int16_t>(first), static_cast<int16_t>(x - 1)};
  }
}

#ifdef KELTOR_HAVE_AVX2
bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

namespace {

MaskKernels ChooseMaskKernels() {
  const char* scalar = std::getenv("LUMENO_SCALAR_KERNELS");
  if (scalar != nullptr && std::strcmp(scalar, "1") == 0)
    return {KernelSet::kScalar, ScanMaskScalar, WriteRowMaskScalar};
#ifdef KELTOR_HAVE_AVX2
  // Checked at run time, whereas the SSE2 set below is taken whenever it was compiled in.
  if (CpuHasAvx2()) return {KernelSet::kAvx2, ScanMaskAvx2, WriteRowMaskAvx2};
#endif
#ifdef KELTOR_HAVE_SSE2
  return {KernelSet::kSse2, ScanMaskSse2, WriteRowMaskSse2};
#else
  return {KernelSet::kScalar, ScanMaskScalar, WriteRowMaskScalar};
#endif
}

}  // namespace

const MaskKernels& ActiveMaskKernels() {
  // Later changes to the environment variable have no effect.
  static const MaskKernels kernels = ChooseMaskKernels();
  return kernels;
}

void ScanMaskScalar(const uint8_t* mask, RunImage& image) {
  ScanEveryRow(mask, image, ScanRowRunsScalar);
}

void MaskToRunImage(const uint8_t* mask, RunImage& image) {
  if (mask == nullptr) {
    for (int y = 0; y < image.height(); ++y) image.setCount(y, 0);
    return;
  }
  ActiveMaskKernels().scanMask(mask, image);
}

void WriteRowMask(RowView runs, int width, uint8_t* row) {
  // Touching runs are written one after the other; the row is covered once.
  int from = 0;
  for (int i = 0; i < runs.count; ++i) {
    const Run r = runs.runs[i];
    // Runs must be in column order without overlap, or this length goes negative and converts to a
    // huge size. Touching runs give length 0.
    std::memset(row + from, 0, r.first - from);
    std::memset(row + r.first, 255, r.last - r.first + 1);
    from = r.last + 1;
  }
  std::memset(row + from, 0, width - from);
}

void WriteRowMaskScalar(RowView runs, int width, uint8_t* row, bool /*spill*/) {
  WriteRowMask(runs, width, row);
}

void RunImageToMask(const RunImage& image, uint8_t* mask, WriteRowMaskFn writeRow) {
  const MaskRowWriter writer(mask, image.width(), image.height(), writeRow);
  // Top to bottom, because a spilling kernel may overwrite the start of later rows.
  for (int y = 0; y < image.height(); ++y) writer.write(y, image.row(y));
}

void RunImageToMask(const RunImage& image, uint8_t* mask) {
  RunImageToMask(image, mask, ActiveMaskKernels().writeRow);
}

}  // namespace keltor
