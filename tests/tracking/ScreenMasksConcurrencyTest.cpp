// Per-frame readers on their own threads while edits and the tracker's
// writes run: every frame sees one whole mask state, never a mixture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "MaskTestSupport.h"
#include "ScreenMasks.h"

namespace lumeno::tracking {
namespace {

using test::Elements;
using test::MaskOf;

constexpr int kRounds = 300;  // edits and frames each side does at least
constexpr RECT kRectA = {64, 48, 320, 240};
constexpr RECT kRectB = {300, 200, 600, 460};

// The frame a bright frame becomes under MaskAllButRect(rect).
std::vector<unsigned short> ExpectedFrame(const RECT& rect, unsigned short bright) {
  CScreenMasks masks;
  masks.MaskAllButRect(rect);
  MaskFrame frame = MaskOf(640, 480, bright);
  masks.ApplyStaticMask(frame);
  return Elements(frame);
}

// Runs writer and reader until each has done at least kRounds steps while
// the other was still going, so the two overlap whatever the scheduling.
template <typename Writer, typename Reader>
void RunTogether(Writer writer, Reader reader) {
  std::atomic<int> writes{0};
  std::atomic<int> reads{0};
  std::thread writing([&] {
    for (int i = 0; reads.load() < kRounds || i < kRounds; ++i) {
      writer(i);
      writes.fetch_add(1);
    }
  });
  for (int i = 0; writes.load() < kRounds || i < kRounds; ++i) {
    if (!reader()) break;
    reads.fetch_add(1);
  }
  // A failed check stops the reader; the writer then stops on its own count.
  reads.store(kRounds);
  writing.join();
}

TEST(ScreenMasks_Concurrency, aMaskedFrameSeesTheOldOrTheNewEditNeverAMixture) {
  const unsigned short bright = 0x80FF;
  const auto a = ExpectedFrame(kRectA, bright);
  const auto b = ExpectedFrame(kRectB, bright);
  ASSERT_NE(a, b);
  CScreenMasks masks;
  masks.MaskAllButRect(kRectA);
  MaskFrame frame = MaskOf(640, 480, bright);
  int sawA = 0, sawB = 0, sawOther = 0;
  RunTogether([&](int i) { masks.MaskAllButRect(i % 2 == 0 ? kRectB : kRectA); },
              [&] {
                std::fill_n(frame.Data(), frame.Count(), bright);
                masks.ApplyStaticMask(frame);
                const auto seen = Elements(frame);
                if (seen == a) {
                  ++sawA;
                } else if (seen == b) {
                  ++sawB;
                } else {
                  ++sawOther;
                  return false;
                }
                return true;
              });
  EXPECT_EQ(sawOther, 0);
  EXPECT_GT(sawA + sawB, 0);
}

TEST(ScreenMasks_Concurrency, aReaderHoldingTheLockSeesOneWholeStaticMask) {
  CScreenMasks reference;
  reference.MaskAllButRect(kRectA);
  const auto a = Elements(reference.StaticMask());
  reference.MaskAllButRect(kRectB);
  const auto b = Elements(reference.StaticMask());
  CScreenMasks masks;
  masks.MaskAllButRect(kRectA);
  bool mixed = false;
  RunTogether([&](int i) { masks.MaskAllButRect(i % 2 == 0 ? kRectB : kRectA); },
              [&] {
                const auto locked = masks.LockForReading();
                const auto seen = Elements(masks.StaticMask());
                mixed = seen != a && seen != b;
                return !mixed;
              });
  EXPECT_FALSE(mixed);
}

TEST(ScreenMasks_Concurrency, thePreviewSeesTheDynamicMaskBeforeOrAfterAnUpdate) {
  // The tracker thread flips the whole dynamic mask through the counter; a
  // reader of the preview sees all blocked or all open.
  CScreenMasks masks;
  const auto open = std::vector<unsigned short>(640 * 480, kMaskPass);
  const auto blocked = std::vector<unsigned short>(640 * 480, kMaskBlocked);
  bool mixed = false;
  RunTogether(
      [&](int i) {
        {
          const auto locked = masks.LockForReading();  // as the blob detector writes it
          std::fill_n(masks.BrightCounter().Data(), 640 * 480, i % 2 == 0 ? 255 : 0);
        }
        masks.UpdateDynamicMask();
      },
      [&] {
        const auto locked = masks.LockForReading();
        const auto seen = Elements(masks.DynamicMask());
        mixed = seen != open && seen != blocked;
        return !mixed;
      });
  EXPECT_FALSE(mixed);
}

}  // namespace
}  // namespace lumeno::tracking
