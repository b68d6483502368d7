// The exported functions: mask to run image, the operation, back to the mask;
// the 3 x 3 operations on masks of many runs straight on the bytes instead.
#include "Keltor.h"

#include "MaskRuns.h"
#include "Morphology.h"
#include "RunImage.h"
#include "ScratchRows.h"
#include "SquareBytes.h"
#include "SquarePaths.h"

namespace keltor {
namespace {

// noexcept: an allocation failure ends the process instead of unwinding into C
// callers.
template <typename Operation>
void TransformMask(const unsigned char* src, unsigned char* dst, int width, int height,
                   Operation operation) noexcept {
  // The whole input is read here, so src may be dst.
  RunImage image(width, height, RunImage::RowsSetLater{});
  MaskToRunImage(src, image);
  ScratchRows scratch(width);
  operation(image, scratch);
  RunImageToMask(image, dst);
}

// For the operations that go from the input run image straight to bytes.
template <typename Operation>
void WriteMaskFromRuns(const unsigned char* src, unsigned char* dst, int width, int height,
                       Operation operation) noexcept {
  // The whole input is read here, so src may be dst.
  RunImage image(width, height, RunImage::RowsSetLater{});
  MaskToRunImage(src, image);
  ScratchRows scratch(width);
  operation(image, scratch, dst);
}

using BytePathFn = void (*)(const uint8_t* src, uint8_t* dst, int width, int height,
                            const SquareKernels& kernels);
using RunPathFn = void (*)(const uint8_t* src, uint8_t* dst, int width, int height);

// The 3 x 3 operations by whichever path suits the mask; a null src (all
// background) costs nothing on runs.
void SquareOperation(const uint8_t* src, uint8_t* dst, int width, int height, BytePathFn bytes,
                     RunPathFn runs) noexcept {
  const SquareKernels& kernels = ActiveSquareKernels();
  if (src != nullptr && PreferBytePath(src, width, height, kernels))
    bytes(src, dst, width, height, kernels);
  else
    runs(src, dst, width, height);
}

void ReconstructMask(unsigned char* marker, const unsigned char* mask, int width,
                     int height) noexcept {
  RunImage seeds(width, height, RunImage::RowsSetLater{});
  MaskToRunImage(marker, seeds);
  RunImage limit(width, height, RunImage::RowsSetLater{});
  MaskToRunImage(mask, limit);
  ScratchRows scratch(width);
  Reconstruct(seeds, limit, scratch);
  RunImageToMask(seeds, marker);
}

}  // namespace

void Dilate8Runs(const uint8_t* src, uint8_t* dst, int width, int height) {
  WriteMaskFromRuns(src, dst, width, height, Dilate8ToMask);
}

void Erode8Runs(const uint8_t* src, uint8_t* dst, int width, int height) {
  WriteMaskFromRuns(src, dst, width, height, Erode8ToMask);
}

void CloseRuns(const uint8_t* src, uint8_t* dst, int width, int height) {
  TransformMask(src, dst, width, height, [](RunImage& image, const ScratchRows& scratch) {
    Dilate8(image, scratch);
    Erode8(image, scratch);
  });
}

void OpenRuns(const uint8_t* src, uint8_t* dst, int width, int height) {
  TransformMask(src, dst, width, height, [](RunImage& image, const ScratchRows& scratch) {
    Erode8(image, scratch);
    Dilate8(image, scratch);
  });
}

}  // namespace keltor

using keltor::RunImage;
using keltor::ScratchRows;
using keltor::TransformMask;

extern "C" {

KELTOR_API void Morph_Erode4(const unsigned char* src, unsigned char* dst, int width, int height) {
  TransformMask(src, dst, width, height, keltor::Erode4);
}

KELTOR_API void Morph_Erode8(const unsigned char* src, unsigned char* dst, int width, int height) {
  keltor::SquareOperation(src, dst, width, height, keltor::Erode8Bytes, keltor::Erode8Runs);
}

KELTOR_API void Morph_Dilate4(const unsigned char* src, unsigned char* dst, int width, int height) {
  TransformMask(src, dst, width, height, keltor::Dilate4);
}

KELTOR_API void Morph_Dilate8(const unsigned char* src, unsigned char* dst, int width, int height) {
  keltor::SquareOperation(src, dst, width, height, keltor::Dilate8Bytes, keltor::Dilate8Runs);
}

KELTOR_API void Morph_Open(const unsigned char* src, unsigned char* dst, int width, int height) {
  keltor::SquareOperation(src, dst, width, height, keltor::OpenBytes, keltor::OpenRuns);
}

KELTOR_API void Morph_Close(const unsigned char* src, unsigned char* dst, int width, int height) {
  keltor::SquareOperation(src, dst, width, height, keltor::CloseBytes, keltor::CloseRuns);
}

KELTOR_API void Morph_Reconstruct(unsigned char* marker, const unsigned char* mask, int width,
                                  int height) {
  keltor::ReconstructMask(marker, mask, width, height);
}

KELTOR_API void Morph_FillHole(const unsigned char* src, unsigned char* dst, int width,
                               int height) {
  TransformMask(src, dst, width, height, keltor::FillHoles);
}

}  // extern "C"
