// Every exported operation against the per-pixel models on random masks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Keltor.h"
#include "NaiveMorphology.h"
#include "RandomMasks.h"
#include "RunTestSupport.h"

namespace keltor::test {
namespace {

struct ModelCase {
  MaskSize size;
  Pattern pattern;
  double density;
  uint32_t seed;
};

// Each size gets nine cases: five random densities, two of parity rows and two of blobs. The seed
// runs on through the whole list, so inserting a case or size changes the masks of all later ones.
std::vector<ModelCase> ModelCases() {
  std::vector<ModelCase> cases;
  uint32_t seed = 1;
  for (MaskSize size : AwkwardSizes()) {
    for (double density : {0.05, 0.3, 0.5, 0.8, 0.97})
      cases.push_back({size, Pattern::kRandom, density, seed++});
    cases.push_back({size, Pattern::kParityRows, 0.0, seed++});
    cases.push_back({size, Pattern::kParityRows, 0.5, seed++});
    cases.push_back({size, Pattern::kBlobs, 0.05, seed++});
    cases.push_back({size, Pattern::kBlobs, 0.3, seed++});
  }
  return cases;
}

// GoogleTest accepts only letters, digits and underscores here, so the density appears as a whole
// percentage, 0.5 as 50. The index at the end keeps names unique.
std::string CaseName(const ::testing::TestParamInfo<ModelCase>& info) {
  const ModelCase& c = info.param;
  return std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + "_" +
         PatternName(c.pattern) + "_" + std::to_string(static_cast<int>(c.density * 100)) + "_" +
         std::to_string(info.index);
}

class Morph_MatchesPixelModel : public ::testing::TestWithParam<ModelCase> {
 protected:
  int w() const { return GetParam().size.width; }
  int h() const { return GetParam().size.height; }
  Mask input() const {
    const ModelCase& c = GetParam();
    return MakeMask(c.size, c.pattern, c.density, c.seed);
  }
  using MorphFn = void (*)(const unsigned char*, unsigned char*, int, int);
  // The output starts as 7 so that unwritten bytes cannot match the model by chance.
  Mask run(MorphFn fn, const Mask& in) const {
    Mask out(in.size(), 7);
    fn(in.data(), out.data(), w(), h());
    return out;
  }
};

TEST_P(Morph_MatchesPixelModel, dilate4) {
  const Mask in = input();
  // The last argument of the model picks the neighbourhood: false for the four direct neighbours,
  // true for all eight.
  EXPECT_TRUE(SameMask(run(Morph_Dilate4, in), NaiveDilate(in, w(), h(), false), w(), h()));
}

TEST_P(Morph_MatchesPixelModel, dilate8) {
  const Mask in = input();
  EXPECT_TRUE(SameMask(run(Morph_Dilate8, in), NaiveDilate(in, w(), h(), true), w(), h()));
}

TEST_P(Morph_MatchesPixelModel, erode4) {
  const Mask in = input();
  EXPECT_TRUE(SameMask(run(Morph_Erode4, in), NaiveErode(in, w(), h(), false), w(), h()));
}

TEST_P(Morph_MatchesPixelModel, erode8) {
  const Mask in = input();
  EXPECT_TRUE(SameMask(run(Morph_Erode8, in), NaiveErode(in, w(), h(), true), w(), h()));
}

TEST_P(Morph_MatchesPixelModel, open) {
  const Mask in = input();
  // Opening is the plain composition of the two pixel models, erosion first.
  const Mask want = NaiveDilate(NaiveErode(in, w(), h(), true), w(), h(), true);
  EXPECT_TRUE(SameMask(run(Morph_Open, in), want, w(), h()));
}

TEST_P(Morph_MatchesPixelModel, close) {
  const Mask in = input();
  // Closing has a model of its own, because dilating and then eroding pixels would join runs that
  // merely touch after widening. For foreground at columns 0 and 3 of one row that would give
  // columns 1..3, where Morph_Close keeps column 3 only.
  EXPECT_TRUE(SameMask(run(Morph_Close, in), NaiveClose(in, w(), h()), w(), h()));
}

TEST_P(Morph_MatchesPixelModel, fillHole) {
  const Mask in = input();
  EXPECT_TRUE(SameMask(run(Morph_FillHole, in), NaiveFillHole(in, w(), h()), w(), h()));
}

TEST_P(Morph_MatchesPixelModel, reconstruct) {
  const Mask mask = input();
  // Sparse markers, partly outside the mask.
  for (double markerDensity : {0.0, 0.002, 0.02, 0.1}) {
    SCOPED_TRACE(markerDensity);
    // The derived seed differs from the one that made the mask, for example 1 * 31 + 5 = 36, so
    // the marker does not follow the mask's own random sequence. All four densities share it.
    const Mask marker0 =
        MakeMask(GetParam().size, Pattern::kRandom, markerDensity, GetParam().seed * 31 + 5);
    // The call overwrites its marker, while the model still needs the original.
    Mask marker = marker0;
    Morph_Reconstruct(marker.data(), mask.data(), w(), h());
    EXPECT_TRUE(SameMask(marker, NaiveReconstruct(marker0, mask, w(), h()), w(), h()));
  }
}

INSTANTIATE_TEST_SUITE_P(AwkwardMasks, Morph_MatchesPixelModel, ::testing::ValuesIn(ModelCases()),
                         CaseName);

}  // namespace
}  // namespace keltor::test
