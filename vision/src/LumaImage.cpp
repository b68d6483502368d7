/*
 * Reduces 16-bit frame elements to their low bytes and fills up with zeros when the frame holds
 * fewer elements than its dimensions call for.
 */
#include "LumaImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

void LumaOf(const CImageFrameT<unsigned short>& frame, CImageFrameT<unsigned char>& luma) {
  if (!luma.Create(frame.Width(), frame.Height(), 1) || luma.Data() == nullptr) return;
  const int64_t pixels = int64_t{frame.Width()} * frame.Height();
  // A frame without a buffer counts as zero elements, so the whole image is cleared.
  const int64_t known = frame.Data() != nullptr ? std::min<int64_t>(frame.Count(), pixels) : 0;
  const unsigned short* in = frame.Data();
  unsigned char* out = luma.Data();
  for (int64_t i = 0; i < known; ++i) out[i] = static_cast<unsigned char>(in[i] & 0xFF);
  std::memset(out + known, 0, static_cast<size_t>(pixels - known));
}
