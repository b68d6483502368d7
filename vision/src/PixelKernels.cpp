/*
 * Holds the scalar pixel kernels and the choice between them and the SSE2 ones. The free functions
 * at the end forward to the table from ActivePixelKernels, which is settled once per process. Both
 * tables must give equal results, so a change to a scalar kernel needs the same change in its SSE2
 * twin.
 */
#include "PixelKernels.h"

#include <cstdlib>
#include <cstring>

#if defined(VISTREL_HAVE_SSE2)
// Defined in sse2/PixelKernelsSse2.cpp, which is built only on x86.
const PixelKernelTable& Sse2PixelKernelTable();
#endif

namespace {

bool IsBright(unsigned short pixel, unsigned char threshold) {
  // Only the low byte is compared, so 0x80FF counts as 255.
  return static_cast<unsigned char>(pixel & 0xFF) >= threshold;
}

void AndFrame16Scalar(unsigned short* destination, const unsigned short* source, int length) {
  for (int i = 0; i < length; ++i) destination[i] = destination[i] & source[i];
}

void ThresholdLuma16ToBitsScalar(const unsigned short* source, uint32_t* destination,
                                 unsigned char threshold, int length) {
  for (int word = 0; word < length / 32; ++word) {
    // The word is built in a local and stored whole, so old contents of the destination need no
    // clearing.
    uint32_t bits = 0;
    for (int bit = 0; bit < 32; ++bit)
      if (IsBright(source[word * 32 + bit], threshold)) bits |= 1u << bit;
    destination[word] = bits;
  }
}

void UpdateBrightCounterScalar(const unsigned short* source, unsigned char* counter,
                               unsigned char threshold, int length) {
  for (int i = 0; i < length; ++i) {
    // The counter stops at both ends; without that, 255 + 1 would wrap to 0 and a steadily bright
    // pixel would look dark.
    const unsigned char c = counter[i];
    if (IsBright(source[i], threshold))
      counter[i] = c == 255 ? c : static_cast<unsigned char>(c + 1);
    else
      counter[i] = c == 0 ? c : static_cast<unsigned char>(c - 1);
  }
}

void ThresholdBytesToBitsScalar(const unsigned char* source, uint32_t* destination,
                                unsigned char threshold, int length) {
  for (int word = 0; word < length / 32; ++word) {
    uint32_t bits = 0;
    for (int bit = 0; bit < 32; ++bit)
      if (source[word * 32 + bit] >= threshold) bits |= 1u << bit;
    destination[word] = bits;
  }
}

void ExpandBitsToBytesScalar(const unsigned char* sourceBits, unsigned char* destination,
                             int length) {
  // Pixel 13 is bit 5 of byte 1. Reading 32-bit words as bytes this way relies on little-endian
  // order.
  for (int i = 0; i < length; ++i) destination[i] = (sourceBits[i / 8] >> (i % 8)) & 1 ? 255 : 0;
}

// Filled by position, so the entries must follow the field order of PixelKernelTable.
const PixelKernelTable kScalarTable = {
    "scalar",
    AndFrame16Scalar,
    ThresholdLuma16ToBitsScalar,
    UpdateBrightCounterScalar,
    ThresholdBytesToBitsScalar,
    ExpandBitsToBytesScalar,
};

}  // namespace

const PixelKernelTable& ScalarPixelKernels() { return kScalarTable; }

const PixelKernelTable* Sse2PixelKernels() {
#if defined(VISTREL_HAVE_SSE2)
  // The build may contain SSE2 kernels that the running CPU cannot execute, hence the test at run
  // time.
  if (__builtin_cpu_supports("sse2")) return &Sse2PixelKernelTable();
#endif
  return nullptr;
}

const PixelKernelTable& SelectPixelKernels(const char* scalarKernelsSetting) {
  // Only the exact text "1" forces the scalar table; "0" or "true" does not.
  if (scalarKernelsSetting != nullptr && std::strcmp(scalarKernelsSetting, "1") == 0)
    return kScalarTable;
  if (const PixelKernelTable* sse2 = Sse2PixelKernels()) return *sse2;
  return kScalarTable;
}

const PixelKernelTable& ActivePixelKernels() {
  // A local static is initialised once even when several threads arrive together. Later changes to
  // the environment have no effect.
  static const PixelKernelTable& active = SelectPixelKernels(std::getenv("LUMENO_SCALAR_KERNELS"));
  return active;
}

namespace {
// Choose at load time, so the first frame does not pay for it.
[[maybe_unused]] const bool kKernelsSelected = (ActivePixelKernels(), true);
}  // namespace

void AndFrame16(unsigned short* destination, const unsigned short* source, int length) {
  ActivePixelKernels().andFrame16(destination, source, length);
}

void ThresholdLuma16ToBits(const unsigned short* source, uint32_t* destination,
                           unsigned char threshold, int length) {
  ActivePixelKernels().thresholdLuma16ToBits(source, destination, threshold, length);
}

void UpdateBrightCounter(const unsigned short* source, unsigned char* counter,
                         unsigned char threshold, int length) {
  ActivePixelKernels().updateBrightCounter(source, counter, threshold, length);
}

void ThresholdBytesToBits(const unsigned char* source, uint32_t* destination,
                          unsigned char threshold, int length) {
  ActivePixelKernels().thresholdBytesToBits(source, destination, threshold, length);
}

void ExpandBitsToBytes(const unsigned char* sourceBits, unsigned char* destination, int length) {
  ActivePixelKernels().expandBitsToBytes(sourceBits, destination, length);
}
