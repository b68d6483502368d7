// The mask fuzzer's seed bitmaps are what their names say, and the reader
// keeps its promises on seeded random mutations of them in every build (the
// fuzzer itself is built with clang only): a refused input leaves the mask
// as it was, an accepted one gives only pass or blocked elements and writes
// back to a bitmap that reads as the same mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "MaskTestSupport.h"
#include "ScreenMasks.h"

namespace lumeno::tracking {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::Elements;
using test::MaskOf;

constexpr unsigned short kUntouched = 0x1234;  // neither pass nor blocked

// The picture the 32 x 8 seeds hold: open at columns 3 .. 27 of rows 1 .. 6.
std::vector<unsigned short> SeedScreen() {
  std::vector<unsigned short> out(32 * 8, kMaskBlocked);
  for (int y = 1; y < 7; ++y)
    for (int x = 3; x < 28; ++x) out[y * 32 + x] = kMaskPass;
  return out;
}

std::vector<unsigned short> Checkerboard5x3() {
  std::vector<unsigned short> out(15);
  for (int i = 0; i < 15; ++i) out[i] = (i % 5 + i / 5) % 2 == 0 ? kMaskPass : kMaskBlocked;
  return out;
}

// Every row the same: pass where the first byte of the 3-byte step is 255.
std::vector<unsigned short> ZeroBitRows() {
  std::vector<unsigned short> row(640);
  for (int x = 0; x < 640; ++x) row[x] = x % 5 != 0 ? kMaskPass : kMaskBlocked;
  std::vector<unsigned short> out;
  for (int y = 0; y < 480; ++y) out.insert(out.end(), row.begin(), row.end());
  return out;
}

std::map<std::string, Bytes> Seeds() {
  std::map<std::string, Bytes> seeds;
  for (const auto& entry : fs::directory_iterator(LUMENO_MASK_CORPUS_DIR))
    seeds[entry.path().filename().string()] = test::ReadFileBytes(entry.path());
  return seeds;
}

TEST(MaskBitmap_Seeds, eachSeedReadsAsItsNameSays) {
  struct Case {
    const char* file;
    int width;
    int height;
    bool loads;
    std::vector<unsigned short> expected;
  };
  const std::vector<Case> cases = {
      {"valid-32x8.bmp", 32, 8, true, SeedScreen()},
      {"top-down-32x8.bmp", 32, 8, true, SeedScreen()},
      {"colour-table-32x8.bmp", 32, 8, true, SeedScreen()},
      {"valid-5x3-padded.bmp", 5, 3, true, Checkerboard5x3()},
      {"zero-bit-640x480.bmp", 640, 480, true, ZeroBitRows()},
      {"truncated-32x8.bmp", 32, 8, false, {}},
      {"8-bit-32x8.bmp", 32, 8, false, {}},
  };
  const std::map<std::string, Bytes> seeds = Seeds();
  EXPECT_EQ(seeds.size(), cases.size()) << "every seed needs a case here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto found = seeds.find(c.file);
    ASSERT_NE(found, seeds.end());
    MaskFrame mask = MaskOf(c.width, c.height, kUntouched);
    EXPECT_EQ(DecodeMaskBitmap(found->second.data(), found->second.size(), mask), c.loads);
    if (c.loads) {
      EXPECT_EQ(Elements(mask), c.expected);
    } else {
      EXPECT_EQ(Elements(mask), Elements(MaskOf(c.width, c.height, kUntouched)));
    }
  }
}

// One random change: a byte, a header field set to an edge value, a cut or
// an insertion.
void Mutate(Bytes& b, std::mt19937& rng) {
  static constexpr uint32_t kEdges[] = {
      0, 1, 2, 3, 8, 24, 32, 40, 54, 640, 480, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF8, 822};
  static constexpr size_t kFields[] = {2, 10, 14, 18, 22, 28, 34, 46};
  switch (rng() % 4) {
    case 0:
      if (!b.empty()) b[rng() % b.size()] = static_cast<uint8_t>(rng());
      break;
    case 1: {
      const size_t at = kFields[rng() % std::size(kFields)];
      const uint32_t value = kEdges[rng() % std::size(kEdges)];
      const size_t width = at == 28 ? 2 : 4;
      for (size_t i = 0; i < width && at + i < b.size(); ++i)
        b[at + i] = static_cast<uint8_t>(value >> (8 * i));
      break;
    }
    case 2:
      b.resize(b.empty() ? 0 : rng() % (b.size() + 1));
      break;
    default:
      b.insert(b.begin() + (b.empty() ? 0 : rng() % b.size()), rng() % 64,
               static_cast<uint8_t>(rng()));
      break;
  }
}

void ExpectPromisesKept(const Bytes& b, int width, int height) {
  MaskFrame mask = MaskOf(width, height, kUntouched);
  if (!DecodeMaskBitmap(b.data(), b.size(), mask)) {
    ASSERT_TRUE(std::all_of(mask.Data(), mask.Data() + mask.Count(),
                            [](unsigned short e) { return e == kUntouched; }));
    return;
  }
  ASSERT_TRUE(std::all_of(mask.Data(), mask.Data() + mask.Count(),
                          [](unsigned short e) { return e == kMaskPass || e == kMaskBlocked; }));
  const std::string again = EncodeMaskBitmap(mask);
  MaskFrame reread = MaskOf(width, height, kUntouched);
  ASSERT_TRUE(
      DecodeMaskBitmap(reinterpret_cast<const unsigned char*>(again.data()), again.size(), reread));
  ASSERT_EQ(Elements(reread), Elements(mask));
}

TEST(MaskBitmap_Seeds, randomMutationsKeepTheReadersPromises) {
  std::mt19937 rng(20240601);
  int accepted = 0;
  for (const auto& [name, seed] : Seeds()) {
    SCOPED_TRACE(name);
    MaskFrame probe = MaskOf(32, 8, 0);
    for (int round = 0; round < 1500; ++round) {
      Bytes b = seed;
      for (int changes = 1 + rng() % 3; changes > 0; --changes) Mutate(b, rng);
      ASSERT_NO_FATAL_FAILURE(ExpectPromisesKept(b, 32, 8));
      ASSERT_NO_FATAL_FAILURE(ExpectPromisesKept(b, 5, 3));
      accepted += DecodeMaskBitmap(b.data(), b.size(), probe);
    }
  }
  // The mutations reach the accepting path too, not only refusals.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace lumeno::tracking
