// The exported functions: mask to run image, the operation, back to the mask.
#include "Keltor.h"

#include "MaskRuns.h"
#include "Morphology.h"
#include "RunImage.h"
#include "ScratchRows.h"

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
}  // namespace keltor

using keltor::RunImage;
using keltor::ScratchRows;
using keltor::TransformMask;

extern "C" {

KELTOR_API void Morph_Erode4(const unsigned char* src, unsigned char* dst, int width, int height) {
  TransformMask(src, dst, width, height, keltor::Erode4);
}

KELTOR_API void Morph_Erode8(const unsigned char* src, unsigned char* dst, int width, int height) {
  keltor::WriteMaskFromRuns(src, dst, width, height, keltor::Erode8ToMask);
}

KELTOR_API void Morph_Dilate4(const unsigned char* src, unsigned char* dst, int width, int height) {
  TransformMask(src, dst, width, height, keltor::Dilate4);
}

KELTOR_API void Morph_Dilate8(const unsigned char* src, unsigned char* dst, int width, int height) {
  keltor::WriteMaskFromRuns(src, dst, width, height, keltor::Dilate8ToMask);
}

KELTOR_API void Morph_Open(const unsigned char* src, unsigned char* dst, int width, int height) {
  TransformMask(src, dst, width, height, [](RunImage& image, const ScratchRows& scratch) {
    keltor::Erode8(image, scratch);
    keltor::Dilate8(image, scratch);
  });
}

KELTOR_API void Morph_Close(const unsigned char* src, unsigned char* dst, int width, int height) {
  TransformMask(src, dst, width, height, [](RunImage& image, const ScratchRows& scratch) {
    keltor::Dilate8(image, scratch);
    keltor::Erode8(image, scratch);
  });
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
