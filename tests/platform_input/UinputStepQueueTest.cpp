/*
 * Checks the queue that holds input steps until each may leave. PushAll adds the steps of a
 * record, HeadDueNs tells when the first one may go, and Pop removes it and is told the time it
 * left. Two changes of one button are kept apart by a minimum spacing counted from that time, and
 * the order never changes, so a waiting step holds up those behind it. The time is a number the
 * tests pass in, so nothing really waits.
 */
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "UinputStepQueue.h"

namespace {

using lumeno::platform::InputStep;
using lumeno::platform::InputSteps;
using lumeno::platform::kButtonChangeSpacingNs;
using lumeno::platform::UinputStepQueue;

using Kind = InputStep::Kind;
constexpr uint64_t kMs = 1'000'000;

// Fills items from the front and does not check for room, so a list must fit the fixed array; the
// longest here has four steps.
InputSteps Steps(std::initializer_list<InputStep> list) {
  InputSteps steps;
  for (const InputStep& s : list) steps.items[steps.count++] = s;
  return steps;
}

constexpr InputStep Press(uint16_t button) { return {Kind::kButton, button, 1, 0}; }
constexpr InputStep Release(uint16_t button) { return {Kind::kButton, button, 0, 0}; }
constexpr InputStep Move(int32_t x) { return {Kind::kMove, 0, x, 0}; }

// Buttons are numbered from BTN_LEFT: 0 is left, 1 right and 2 middle.
std::string Name(const InputStep& s) {
  if (s.kind == Kind::kMove) return "move " + std::to_string(s.a);
  if (s.kind == Kind::kWheel) return "wheel";
  return std::string(s.a != 0 ? "press " : "release ") + std::to_string(s.button - BTN_LEFT);
}

// Drains the queue as the backend's thread does, on a clock that jumps to
// each due time: each step with the time it left.
std::vector<std::pair<std::string, uint64_t>> Drain(UinputStepQueue& queue, uint64_t startNs) {
  std::vector<std::pair<std::string, uint64_t>> sent;
  uint64_t nowNs = startNs;
  while (!queue.Empty()) {
    // The due time may already be past, and max keeps the clock from running backwards. The time
    // given to Pop is the one the next change of that button is spaced from.
    nowNs = std::max(nowNs, queue.HeadDueNs());
    sent.emplace_back(Name(queue.Pop(nowNs)), nowNs / kMs);
  }
  return sent;
}

using Sent = std::vector<std::pair<std::string, uint64_t>>;

// libinput's debouncing swallowed a release and a press of one button sent
// at once, so the pen's double-click help gave no double click.
TEST(UinputStepQueue_Spacing, aDoubleClickAtOnceLeavesThirtyMillisecondsBetweenChanges) {
  UinputStepQueue queue;
  ASSERT_TRUE(queue.PushAll(Steps({Move(7), Press(BTN_LEFT), Release(BTN_LEFT)})));
  ASSERT_TRUE(queue.PushAll(Steps({Move(7), Press(BTN_LEFT), Release(BTN_LEFT)})));
  // The second press is due 30 ms after the release really left, at 1030, so it goes at 1060
  // although it was pushed at the start. The second move needs no spacing and leaves as soon as
  // the release ahead of it has gone.
  EXPECT_EQ(Drain(queue, 1000 * kMs), (Sent{{"move 7", 1000},
                                            {"press 0", 1000},
                                            {"release 0", 1030},
                                            {"move 7", 1030},
                                            {"press 0", 1060},
                                            {"release 0", 1090}}));
}

TEST(UinputStepQueue_Spacing, keepsTheOrderAndSpacesOnlyChangesOfOneButton) {
  struct Case {
    const char* name;
    std::vector<InputSteps> records;
    Sent sent;
  };
  // Moves wait behind a pending release because overtaking it would turn a click into a drag.
  const Case cases[] = {
      {"different buttons go together",
       {Steps({Press(BTN_LEFT), Press(BTN_RIGHT), Release(BTN_MIDDLE)})},
       {{"press 0", 0}, {"press 1", 0}, {"release 2", 0}}},
      {"a move waits behind a waiting change",
       {Steps({Press(BTN_RIGHT), Release(BTN_RIGHT), Move(1), Move(2)})},
       {{"press 1", 0}, {"release 1", 30}, {"move 1", 30}, {"move 2", 30}}},
      {"another button waits behind a waiting change too",
       {Steps({Press(BTN_LEFT), Release(BTN_LEFT), Press(BTN_MIDDLE)})},
       {{"press 0", 0}, {"release 0", 30}, {"press 2", 30}}},
      {"a wheel step is not spaced",
       {Steps({{Kind::kWheel, 0, 120, 0}, {Kind::kWheel, 0, 120, 0}})},
       {{"wheel", 0}, {"wheel", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UinputStepQueue queue;
    for (const InputSteps& r : c.records) ASSERT_TRUE(queue.PushAll(r));
    EXPECT_EQ(Drain(queue, 0), c.sent);
  }
}

TEST(UinputStepQueue_Spacing, aChangeLongAfterTheLastOneGoesAtOnce) {
  UinputStepQueue queue;
  ASSERT_TRUE(queue.PushAll(Steps({Press(BTN_LEFT)})));
  EXPECT_EQ(Drain(queue, 0), (Sent{{"press 0", 0}}));
  ASSERT_TRUE(queue.PushAll(Steps({Release(BTN_LEFT)})));
  // The press left at 0, so the release is due at 30 ms. Drained from 500 ms, it has nothing left
  // to wait for.
  EXPECT_EQ(queue.HeadDueNs(), kButtonChangeSpacingNs);
  EXPECT_EQ(Drain(queue, 500 * kMs), (Sent{{"release 0", 500}}));
  // A new device forgets the history.
  ASSERT_TRUE(queue.PushAll(Steps({Press(BTN_LEFT)})));
  // Drops the waiting press and also the release time of 500 ms, which would have made the next
  // press due at 530 ms instead of 0.
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
  ASSERT_TRUE(queue.PushAll(Steps({Press(BTN_LEFT)})));
  EXPECT_EQ(queue.HeadDueNs(), 0u);
}

TEST(UinputStepQueue_Capacity, takesARecordWholeOrNotAtAll) {
  UinputStepQueue queue;
  const InputSteps three = Steps({Move(1), Move(2), Move(3)});
  size_t pushed = 0;
  while (queue.PushAll(three)) pushed += 3;
  // Whole records of three go in until one no longer fits. With a capacity of 64, for example,
  // that would be 63 steps.
  EXPECT_EQ(pushed, UinputStepQueue::kCapacity - UinputStepQueue::kCapacity % 3);
  EXPECT_EQ(queue.Size(), pushed);
  // Exactly one slot must be left here, so this holds only for a capacity that leaves 1 when
  // divided by 3.
  EXPECT_TRUE(queue.PushAll(Steps({Move(4)})));
  EXPECT_FALSE(queue.PushAll(Steps({Move(5)})));
  // Frees the three oldest slots for the next record. Moves are not spaced, so 0 will do as the
  // time.
  for (int i = 0; i < 3; ++i) queue.Pop(0);
  ASSERT_TRUE(queue.PushAll(three));  // wraps round the ring
  std::vector<int32_t> order;
  while (!queue.Empty()) order.push_back(queue.Pop(0).a);
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], 1);
  // The tail shows that the refused move 5 left nothing behind and that the order survives the
  // wrap.
  EXPECT_EQ(std::vector<int32_t>(order.end() - 4, order.end()), (std::vector<int32_t>{4, 1, 2, 3}));
}

}  // namespace
