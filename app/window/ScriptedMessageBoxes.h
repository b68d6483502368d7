// Message boxes answered without a person, for runs that nobody watches (the
// desktop tests, demonstrations): with LUMENO_ANSWER_MESSAGE_BOXES set in
// the environment, every box gets its default answer and is reported on
// standard output as one line, "message box: <caption> | <text>" (line
// breaks of the text as "\n").
#pragma once

#include <QTimer>
#include <memory>

#include "platform/messagebox.h"

namespace lumeno::window {

inline constexpr char kAnswerMessageBoxesVariable[] = "LUMENO_ANSWER_MESSAGE_BOXES";

class CScriptedMessageBoxes {
 public:
  // Null unless the environment asks for it.
  static std::unique_ptr<CScriptedMessageBoxes> FromEnvironment();
  CScriptedMessageBoxes();
  // Reports the boxes not reported yet.
  void Report();

 private:
  platform::MessageBoxResponder responder_;
  size_t reported_ = 0;
  QTimer timer_;
};

}  // namespace lumeno::window
