// Pixel kernels that turn frames into packed one-bit images, combine frames
// and expand one-bit images back to bytes.
//
// Bit images: pixel i (row-major) is bit i % 32 of word i / 32, least
// significant bit first, so byte i / 8 holds pixel i in bit i % 8.
//
// Every kernel has a plain scalar reference and, on x86, an SSE2 twin that
// gives the same result bit for bit. The table used by the free functions is
// chosen once, on first use: SSE2 when the CPU has it, unless the environment
// sets LUMENO_SCALAR_KERNELS=1. Lengths count pixels; a length that is 0 or
// not a whole number of steps is outside the contract. No kernel allocates.
#pragma once

#include <cstdint>

struct PixelKernelTable {
  const char* name;  // "scalar" or "sse2"
  // destination[i] &= source[i]. Length: a multiple of 4. Any alignment.
  void (*andFrame16)(unsigned short* destination, const unsigned short* source, int length);
  // Bit i set when (source[i] & 0xFF) >= threshold, else clear. Length: a
  // multiple of 32; writes length / 32 words. Any alignment of source.
  void (*thresholdLuma16ToBits)(const unsigned short* source, uint32_t* destination,
                                unsigned char threshold, int length);
  // counter[i] + 1 (at most 255) when (source[i] & 0xFF) >= threshold, else
  // counter[i] - 1 (at least 0). Length: a multiple of 8. Any alignment.
  void (*updateBrightCounter)(const unsigned short* source, unsigned char* counter,
                              unsigned char threshold, int length);
  // Bit i set when source[i] >= threshold, else clear. Source 16-byte
  // aligned; length a multiple of 32; writes length / 32 words.
  void (*thresholdBytesToBits)(const unsigned char* source, uint32_t* destination,
                               unsigned char threshold, int length);
  // destination[i] = 255 when bit i of the bit bytes is set, else 0. Length:
  // a multiple of 8; reads length / 8 bytes. Any alignment.
  void (*expandBitsToBytes)(const unsigned char* sourceBits, unsigned char* destination,
                            int length);
};

// The plain reference kernels.
const PixelKernelTable& ScalarPixelKernels();
// The SSE2 kernels, or null when they are not built in or the CPU lacks SSE2.
const PixelKernelTable* Sse2PixelKernels();
// The table the given value of LUMENO_SCALAR_KERNELS (null when unset)
// selects: scalar for "1", otherwise the fastest available.
const PixelKernelTable& SelectPixelKernels(const char* scalarKernelsSetting);
// The table chosen for this process (selected once, from the environment).
const PixelKernelTable& ActivePixelKernels();

// The kernels through the process's table; contracts as in PixelKernelTable.
void AndFrame16(unsigned short* destination, const unsigned short* source, int length);
void ThresholdLuma16ToBits(const unsigned short* source, uint32_t* destination,
                           unsigned char threshold, int length);
void UpdateBrightCounter(const unsigned short* source, unsigned char* counter,
                         unsigned char threshold, int length);
void ThresholdBytesToBits(const unsigned char* source, uint32_t* destination,
                          unsigned char threshold, int length);
void ExpandBitsToBytes(const unsigned char* sourceBits, unsigned char* destination, int length);
