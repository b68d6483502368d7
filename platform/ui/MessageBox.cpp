/*
 * Shows Windows-style message boxes through Qt, or answers them from a script without showing
 * anything. MessageBox first asks the newest live MessageBoxResponder; only when there is none
 * does it run ShowBox on the UI thread. Both ways take their buttons and default from the same
 * type bits. The responders form a linked chain, and one mutex guards it because boxes may be
 * requested from different threads.
 */
#include "platform/messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <mutex>
#include <string>

#include "ui/MessageQueue.h"

namespace lumeno::platform {
namespace {

struct ButtonSet {
  int ids[3];
  int count;
};

ButtonSet ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{IDOK, IDCANCEL}, 2};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, IDRETRY, IDIGNORE}, 3};
    case MB_YESNOCANCEL:
      return {{IDYES, IDNO, IDCANCEL}, 3};
    case MB_YESNO:
      return {{IDYES, IDNO}, 2};
    case MB_RETRYCANCEL:
      return {{IDRETRY, IDCANCEL}, 2};
    default:
      return {{IDOK}, 1};
  }
}

// What closing the box (Escape, the close button) answers.
int CloseAnswer(const ButtonSet& set) {
  // Tried in this order, a Yes/No box closes as No and a lone OK box as OK. Abort/Retry/Ignore has
  // none of the three and falls to its first button, Abort.
  for (int wanted : {IDCANCEL, IDNO, IDOK}) {
    for (int i = 0; i < set.count; ++i) {
      if (set.ids[i] == wanted) return wanted;
    }
  }
  return set.ids[0];
}

QMessageBox::StandardButton QtButton(int id) {
  switch (id) {
    case IDOK:
      return QMessageBox::Ok;
    case IDCANCEL:
      return QMessageBox::Cancel;
    case IDABORT:
      return QMessageBox::Abort;
    case IDRETRY:
      return QMessageBox::Retry;
    case IDIGNORE:
      return QMessageBox::Ignore;
    case IDYES:
      return QMessageBox::Yes;
    case IDNO:
      return QMessageBox::No;
    default:
      return QMessageBox::NoButton;
  }
}

QMessageBox::Icon QtIcon(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// UI thread.
int ShowBox(const std::string& text, const std::string& caption, UINT type) {
  const ButtonSet set = ButtonsOf(type);
  QMessageBox box(QtIcon(type), QString::fromStdString(caption), QString::fromStdString(text));
  QMessageBox::StandardButtons buttons;
  for (int i = 0; i < set.count; ++i) buttons |= QtButton(set.ids[i]);
  box.setStandardButtons(buttons);
  box.setDefaultButton(QtButton(DefaultMessageBoxAnswer(type)));
  // Needs the standard buttons already set: box.button() returns null for a button the box does
  // not have yet.
  box.setEscapeButton(box.button(QtButton(CloseAnswer(set))));
  if (type & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  // The Qt button is mapped back through the same set, so the caller gets an id that belongs to
  // the type. A box that ended without a matching button counts as closed.
  const QMessageBox::StandardButton chosen = box.standardButton(box.clickedButton());
  for (int i = 0; i < set.count; ++i) {
    if (QtButton(set.ids[i]) == chosen) return set.ids[i];
  }
  return CloseAnswer(set);
}

std::mutex& ResponderMutex() {
  static std::mutex mutex;  // guards the responder chain and each responder's contents
  return mutex;
}

MessageBoxResponder*& CurrentResponder() {
  static MessageBoxResponder* current = nullptr;
  return current;
}

}  // namespace

// Works on the responder chain, which runs from the newest responder through previous_ to older
// ones. Only the newest is asked; older ones take over again once it is removed.
class ScriptedAnswers {
 public:
  // True, with *answer set, when a responder answered the box.
  static bool Answer(HWND owner, std::string_view text, std::string_view caption, UINT type,
                     int* answer) {
    std::lock_guard lock(ResponderMutex());
    MessageBoxResponder* r = CurrentResponder();
    if (!r) return false;
    *answer =
        r->used_ < r->answers_.size() ? r->answers_[r->used_++] : DefaultMessageBoxAnswer(type);
    // The record owns copies of the texts, since the views are only sure to hold during the call.
    r->records_.push_back(
        MessageBoxRecord{owner, std::string(text), std::string(caption), type, *answer});
    return true;
  }

  static void Install(MessageBoxResponder* r) {
    std::lock_guard lock(ResponderMutex());
    r->previous_ = CurrentResponder();
    CurrentResponder() = r;
  }

  static void Remove(MessageBoxResponder* r) {
    std::lock_guard lock(ResponderMutex());
    // Walking the links themselves treats the head and a middle element alike, so responders may
    // be destroyed in any order. One that is not in the chain changes nothing.
    MessageBoxResponder** link = &CurrentResponder();
    while (*link && *link != r) link = &(*link)->previous_;
    if (*link) *link = r->previous_;
  }
};

MessageBoxResponder::MessageBoxResponder() { ScriptedAnswers::Install(this); }

MessageBoxResponder::~MessageBoxResponder() { ScriptedAnswers::Remove(this); }

void MessageBoxResponder::Answer(int id) {
  std::lock_guard lock(ResponderMutex());
  answers_.push_back(id);
}

std::vector<MessageBoxRecord> MessageBoxResponder::Records() const {
  std::lock_guard lock(ResponderMutex());
  return records_;
}

size_t MessageBoxResponder::PendingAnswers() const {
  std::lock_guard lock(ResponderMutex());
  // Used answers stay in the list and used_ only moves up to its size, so the difference cannot go
  // below zero.
  return answers_.size() - used_;
}

int DefaultMessageBoxAnswer(UINT type) {
  const ButtonSet set = ButtonsOf(type);
  // The default-button bits hold an index from bit 8 up: MB_DEFBUTTON2 (0x100) gives 1, which is
  // No in a Yes/No box. An index beyond the set, such as MB_DEFBUTTON3 there, falls back to the
  // first button.
  const int index = static_cast<int>((type & MB_DEFMASK) >> 8);
  return set.ids[index < set.count ? index : 0];
}

}  // namespace lumeno::platform

int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
  int answer = 0;
  // Comes before the check for an application, so scripted boxes also work in a process without a
  // QApplication.
  if (lumeno::platform::ScriptedAnswers::Answer(owner, text, caption, type, &answer)) {
    return answer;
  }
  // 0 is no button id and tells the caller that no box could be shown.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  const std::string textCopy(text), captionCopy(caption);
  // The lambda refers to this function's locals, so it must have finished running before the
  // function returns.
  const std::function<LRESULT()> show = [&] {
    return static_cast<LRESULT>(lumeno::platform::ShowBox(textCopy, captionCopy, type));
  };
  LRESULT result = 0;
  if (!lumeno::platform::ui::CallOnUiThread(show, &result)) return 0;
  return static_cast<int>(result);
}

int MessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type) {
  const auto utf8 = [](std::wstring_view s) {
    return QString::fromWCharArray(s.data(), static_cast<qsizetype>(s.size())).toStdString();
  };
  // The temporary UTF-8 strings live until the end of this full expression, long enough for the
  // views passed to the call.
  return MessageBox(owner, std::string_view(utf8(text)), std::string_view(utf8(caption)), type);
}
