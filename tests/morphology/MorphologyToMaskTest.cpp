// The 3 x 3 operations that go from the run image straight to bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MaskRuns.h"
#include "Morphology.h"
#include "RandomMasks.h"
#include "RunTestSupport.h"
#include "ScratchRows.h"

namespace keltor::test {
namespace {

// Holds no seed. Each test numbers its masks itself, starting from a different value.
struct Input {
  MaskSize size;
  Pattern pattern;
  double density;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  for (MaskSize size : AwkwardSizes()) {
    inputs.push_back({size, Pattern::kRandom, 0.5});
    inputs.push_back({size, Pattern::kRandom, 0.9});
    inputs.push_back({size, Pattern::kParityRows, 0.5});
    inputs.push_back({size, Pattern::kBlobs, 0.3});
  }
  return inputs;
}

std::string Name(const Input& in) {
  return std::to_string(in.size.width) + "x" + std::to_string(in.size.height) + " " +
         PatternName(in.pattern) + " " + std::to_string(in.density);
}

using RunImageOperation = void (*)(RunImage&, const ScratchRows&);
using ToMaskByRows = void (*)(const RunImage&, const ScratchRows&, uint8_t*, WriteRowMaskFn);

// Pairs the operation that changes a run image in place with the one that leaves the image alone
// and writes bytes.
struct Operation {
  const char* name;
  RunImageOperation onRuns;
  ToMaskByRows byRows;
};

// The AVX2 test picks its reference by index, so dilation must stay first and erosion second.
const Operation kOperations[] = {
    {"dilate8", Dilate8, Dilate8ToMaskByRows},
    {"erode8", Erode8, Erode8ToMaskByRows},
};

// The bytes of the operation on the run image, written by the plain writer.
Mask OnRunsThenWritten(const Operation& op, const Mask& in, MaskSize size) {
  // Builds its own image from the mask because the operation overwrites it. The caller's image
  // then stays usable for the next operation.
  RunImage image(size.width, size.height);
  MaskToRunImage(in.data(), image);
  op.onRuns(image, ScratchRows(size.width));
  Mask out(in.size(), 7);
  RunImageToMask(image, out.data(), WriteRowMaskScalar);
  return out;
}

// Combining the rows as pixel sets gives the bytes of the run-level operation.
TEST(Morph_ToMask, givesTheBytesOfTheRunImageOperation) {
  uint32_t seed = 1;
  for (const Input& input : Inputs()) {
    const Mask in = MakeMask(input.size, input.pattern, input.density, seed++);
    RunImage image(input.size.width, input.size.height);
    MaskToRunImage(in.data(), image);
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(Name(input) + " " + op.name);
      Mask out(in.size(), 7);
      // The image is passed as const, so both operations can share the one scanned above.
      op.byRows(image, ScratchRows(input.size.width), out.data(), WriteRowMaskScalar);
      ASSERT_EQ(out, OnRunsThenWritten(op, in, input.size));
    }
  }
}

#ifdef KELTOR_HAVE_AVX2

using ToMaskAvx2 = void (*)(const RunImage&, Run*, uint8_t*);

// Bit for bit against the plain path, and nothing written past the mask.
TEST(Morph_ToMaskAvx2, matchesThePlainPathAndStaysInTheBuffer) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "AVX2 not supported by this CPU";
  // The reference members bind to entries of kOperations, which outlive this table.
  const struct {
    const Operation& op;
    ToMaskAvx2 fast;
  } kernels[] = {{kOperations[0], Dilate8ToMaskAvx2}, {kOperations[1], Erode8ToMaskAvx2}};
  constexpr size_t kGuard = 64;
  uint32_t seed = 100;
  std::vector<Input> inputs = Inputs();
  // Widths 31, 32 and 33 sit around the 32 bytes of an AVX2 register: just short of one, exactly
  // one, and one byte over.
  for (MaskSize s :
       {MaskSize{1, 40}, MaskSize{31, 4}, MaskSize{32, 4}, MaskSize{33, 2}, MaskSize{640, 6}})
    inputs.push_back({s, Pattern::kBlobs, 0.3});
  for (const Input& input : inputs) {
    const Mask in = MakeMask(input.size, input.pattern, input.density, seed++);
    RunImage image(input.size.width, input.size.height);
    MaskToRunImage(in.data(), image);
    const ScratchRows scratch(input.size.width);
    for (const auto& k : kernels) {
      SCOPED_TRACE(Name(input) + " " + k.op.name);
      Mask plain(in.size() + kGuard, 7), fast(in.size() + kGuard, 7);
      k.op.byRows(image, scratch, plain.data(), WriteRowMaskScalar);
      // The AVX2 functions take a bare pointer to the first scratch row instead of the ScratchRows
      // object. The same scratch was just used by the plain path, so they must not rely on its
      // contents.
      k.fast(image, scratch[0], fast.data());
      ASSERT_EQ(fast, plain);
      // Checks the guard against the fill directly, as the equality above would also hold if both
      // paths overran in the same way.
      for (size_t i = in.size(); i < fast.size(); ++i)
        ASSERT_EQ(fast[i], 7) << "past the end at " << i;
    }
  }
}

#endif  // KELTOR_HAVE_AVX2

}  // namespace
}  // namespace keltor::test
