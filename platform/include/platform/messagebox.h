// Message boxes with a caption, an icon and a set of buttons, and the
// responder through which tests answer them instead of a person.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"
#include "platform/messages.h"
#include "platform/types.h"

// Buttons (one of).
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
// Icons (one of).
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;
// Default button (one of): the first unless one of these is given.
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFMASK = 0x00000F00;
// Keeps the box above other windows.
constexpr UINT MB_TOPMOST = 0x00040000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a modal box with text (UTF-8), caption, the MB_ button, icon and
// default-button choice of type, and returns the ID of the button chosen.
// Closing the box answers as its Cancel button would, else its No button,
// else its OK button, else its first. Runs on the UI thread (from another thread the caller waits
// as in SendMessage). The owner window is not used: our windows are not
// parents of dialogs. Returns 0 when there is no Qt application. With a
// responder installed, nothing is shown and the responder answers.
LUMENO_PLATFORM_API int MessageBox(HWND owner, std::string_view text, std::string_view caption,
                                   UINT type);
// The same with wide text.
LUMENO_PLATFORM_API int MessageBox(HWND owner, std::wstring_view text, std::wstring_view caption,
                                   UINT type);

namespace lumeno::platform {

// One box that a responder answered.
struct MessageBoxRecord {
  HWND owner;
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  UINT type;
  int answer;
};

// While it exists, every MessageBox of the process, from any thread, is
// answered by it: the next scripted answer, or when none is left the box's
// default button. A responder made while another exists takes over until it
// goes. Thread-safe.
class LUMENO_PLATFORM_API MessageBoxResponder {
 public:
  MessageBoxResponder();
  ~MessageBoxResponder();
  MessageBoxResponder(const MessageBoxResponder&) = delete;
  MessageBoxResponder& operator=(const MessageBoxResponder&) = delete;

  // Queues the answer for the next box.
  void Answer(int id);
  // The boxes answered so far, oldest first.
  std::vector<MessageBoxRecord> Records() const;
  // Scripted answers not used yet.
  size_t PendingAnswers() const;

 private:
  friend class ScriptedAnswers;
  MessageBoxResponder* previous_;
  std::vector<int> answers_;  // the next answer first
  size_t used_ = 0;
  std::vector<MessageBoxRecord> records_;
};

// The ID of the button that a box of this type answers with by default.
LUMENO_PLATFORM_API int DefaultMessageBoxAnswer(UINT type);

}  // namespace lumeno::platform
