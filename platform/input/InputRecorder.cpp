// The recording backend: tests read what was sent; dry runs print it.
#include <string>

#include "platform/input.h"

namespace lumeno::platform {
namespace {

struct FlagName {
  uint32_t flag;
  const char* name;
};

// In the order of their bits, as DescribeInput promises.
constexpr FlagName kButtonFlags[] = {
    {MOUSEEVENTF_LEFTDOWN, "leftdown"},     {MOUSEEVENTF_LEFTUP, "leftup"},
    {MOUSEEVENTF_RIGHTDOWN, "rightdown"},   {MOUSEEVENTF_RIGHTUP, "rightup"},
    {MOUSEEVENTF_MIDDLEDOWN, "middledown"}, {MOUSEEVENTF_MIDDLEUP, "middleup"},
};

void AppendWord(std::string& text, const std::string& word) {
  if (!text.empty()) text += ' ';
  text += word;
}

}  // namespace

// Builds the text in a fixed order: move, buttons, wheel. An absolute move to 100, 200 with the
// left button pressed gives "move 100 200 leftdown".
std::string DescribeInput(const INPUT& input) {
  const MOUSEINPUT& mi = input.mi;
  std::string text;
  if ((mi.dwFlags & MOUSEEVENTF_MOVE) != 0) {
    AppendWord(text, (mi.dwFlags & MOUSEEVENTF_ABSOLUTE) != 0 ? "move" : "moverel");
    AppendWord(text, std::to_string(mi.dx) + " " + std::to_string(mi.dy));
  }
  for (const FlagName& f : kButtonFlags) {
    if ((mi.dwFlags & f.flag) != 0) AppendWord(text, f.name);
  }
  if ((mi.dwFlags & MOUSEEVENTF_WHEEL) != 0) {
    // The cast brings back the sign of a backward turn: 0xFFFFFF88 prints as -120.
    AppendWord(text, "wheel " + std::to_string(static_cast<int32_t>(mi.mouseData)));
  }
  // An absolute flag without a move flag adds no word, so such a record also ends up here.
  if (text.empty()) text = "none";
  return text;
}

InputRecorder::InputRecorder(std::FILE* echo) : echo_(echo) {}

// Storing and printing share one lock, so the echoed lines keep the order of the records. It never
// refuses a record.
bool InputRecorder::Send(const INPUT& input) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(input);
  if (echo_ != nullptr) {
    std::fprintf(echo_, "%s\n", DescribeInput(input).c_str());
    // Without the flush, output to a pipe or file would lag behind the sends.
    std::fflush(echo_);
  }
  return true;
}

void InputRecorder::Reserve(size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.reserve(count);
}

std::vector<INPUT> InputRecorder::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<INPUT> InputRecorder::TakeRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<INPUT> taken;
  // The swap hands over the storage too, so capacity from an earlier Reserve is gone afterwards,
  // whereas Clear keeps it.
  taken.swap(records_);
  return taken;
}

void InputRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

}  // namespace lumeno::platform
