/*
 * Holds the steps in a ring and keeps, per button, the time of its last change. HeadDueNs reads
 * those times and Pop records them, so a caller checks the head's due time before popping it.
 */
#include "UinputStepQueue.h"

#include <linux/input-event-codes.h>

namespace lumeno::platform {
namespace {

// The slot of a button's history; buttons outside the three have none.
size_t ButtonSlot(uint16_t code) { return static_cast<size_t>(code - BTN_LEFT); }

}  // namespace

bool UinputStepQueue::PushAll(const InputSteps& steps) {
  if (steps.count > kCapacity - count_) return false;
  for (size_t i = 0; i < steps.count; ++i)
    ring_[(first_ + count_ + i) % kCapacity] = steps.items[i];
  count_ += steps.count;
  return true;
}

uint64_t UinputStepQueue::HeadDueNs() const {
  const InputStep& head = ring_[first_];
  if (head.kind != InputStep::Kind::kButton) return 0;
  const size_t slot = ButtonSlot(head.button);
  // A code below BTN_LEFT wraps to a huge slot, so this one comparison turns away codes on either
  // side of the three.
  if (slot >= kButtons || !changed_[slot]) return 0;
  return lastChangeNs_[slot] + kButtonChangeSpacingNs;
}

InputStep UinputStepQueue::Pop(uint64_t nowNs) {
  const InputStep step = ring_[first_];
  first_ = (first_ + 1) % kCapacity;
  --count_;
  if (step.kind == InputStep::Kind::kButton) {
    const size_t slot = ButtonSlot(step.button);
    if (slot < kButtons) {
      lastChangeNs_[slot] = nowNs;
      changed_[slot] = true;
    }
  }
  return step;
}

void UinputStepQueue::Clear() {
  first_ = 0;
  count_ = 0;
  changed_ = {};
}

}  // namespace lumeno::platform
