#include "ScriptedMessageBoxes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumeno::window {

namespace {
constexpr int kReportIntervalMs = 20;

std::string OneLine(std::string text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
    text.replace(at, 1, "\\n");
  return text;
}
}  // namespace

std::unique_ptr<CScriptedMessageBoxes> CScriptedMessageBoxes::FromEnvironment() {
  const char* value = std::getenv(kAnswerMessageBoxesVariable);
  if (value == nullptr || *value == '\0') return nullptr;
  return std::make_unique<CScriptedMessageBoxes>();
}

CScriptedMessageBoxes::CScriptedMessageBoxes() {
  timer_.setInterval(kReportIntervalMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Report(); });
  timer_.start();
}

void CScriptedMessageBoxes::Report() {
  const std::vector<platform::MessageBoxRecord> records = responder_.Records();
  for (; reported_ < records.size(); ++reported_) {
    const platform::MessageBoxRecord& box = records[reported_];
    std::printf("message box: %s | %s\n", OneLine(box.caption).c_str(), OneLine(box.text).c_str());
  }
  std::fflush(stdout);
}

}  // namespace lumeno::window
