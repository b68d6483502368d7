/*
 * Checks the platform's MessageBox in two ways. While a MessageBoxResponder exists, it answers
 * calls on the calling thread, first from its queue and then with the default button, and keeps a
 * record of each. Without one, a real QMessageBox appears on the UI thread. That call blocks until
 * the box is answered, so AnswerNextBox must start its timer beforehand; the timer fires inside
 * the modal loop, notes the box in a SeenBox and answers it. ExpectShownAs then compares the notes
 * with the BoxCase.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <future>
#include <string>
#include <thread>

#include "UiTestSupport.h"
#include "platform/messagebox.h"

using lumeno::platform::DefaultMessageBoxAnswer;
using lumeno::platform::MessageBoxRecord;
using lumeno::platform::MessageBoxResponder;
using lumeno::test::RunUntil;
using lumeno::test::UiTest;

namespace {

using Ui_MessageBoxResponder = UiTest;
using Ui_MessageBox = UiTest;

// The default follows from the button set and the MB_DEFBUTTON bits, not from the icon:
// MB_DEFBUTTON2 picks the second button, which is IDNO for MB_YESNO and IDRETRY for
// MB_ABORTRETRYIGNORE.
TEST(Ui_DefaultMessageBoxAnswer, isTheChosenDefaultButton) {
  struct Case {
    UINT type;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(DefaultMessageBoxAnswer(c.type), c.answer);
  }
}

TEST_F(Ui_MessageBoxResponder, answersInTurnThenWithTheDefaultAndRecordsEachBox) {
  MessageBoxResponder responder;
  responder.Answer(IDCANCEL);
  responder.Answer(IDNO);
  // This window only supplies a real handle, so that the owner kept in the first record can be
  // compared with it.
  const HWND owner = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  EXPECT_EQ(MessageBox(owner, "Are you sure?", "Confirmation", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(responder.PendingAnswers(), 1u);
  EXPECT_EQ(MessageBox(nullptr, "Reset?", "Confirmation", MB_YESNO | MB_ICONQUESTION), IDNO);
  // Both queued answers are used up, so the default decides: the second button of OK and Cancel
  // gives IDCANCEL.
  EXPECT_EQ(MessageBox(nullptr, "Calibration Failed! Please Try Again.", "Error!",
                       MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONERROR),
            IDCANCEL);
  EXPECT_EQ(responder.PendingAnswers(), 0u);
  const std::vector<MessageBoxRecord> records = responder.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].owner, owner);
  EXPECT_EQ(records[0].text, "Are you sure?");
  EXPECT_EQ(records[0].caption, "Confirmation");
  EXPECT_EQ(records[0].type, MB_OKCANCEL);
  EXPECT_EQ(records[0].answer, IDCANCEL);
  EXPECT_EQ(records[1].type, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(records[2].text, "Calibration Failed! Please Try Again.");
  EXPECT_EQ(records[2].caption, "Error!");
  EXPECT_EQ(records[2].answer, IDCANCEL);
  DestroyWindow(owner);
}

TEST_F(Ui_MessageBoxResponder, answersBoxesOfWorkerThreadsOnThoseThreads) {
  MessageBoxResponder responder;
  responder.Answer(IDRETRY);
  int answer = 0;
  // No event loop runs here: the answer cannot come from the UI thread.
  std::thread([&] {
    answer = MessageBox(nullptr, L"X坐标", L"Prompt Information", MB_RETRYCANCEL);
  }).join();
  EXPECT_EQ(answer, IDRETRY);
  const auto records = responder.Records();
  ASSERT_EQ(records.size(), 1u);
  // The wide text is recorded as UTF-8, in which each of the two Chinese characters takes three
  // bytes.
  EXPECT_EQ(records[0].text, "X\xE5\x9D\x90\xE6\xA0\x87");  // UTF-8
  EXPECT_EQ(records[0].caption, "Prompt Information");
}

TEST_F(Ui_MessageBoxResponder, innerResponderTakesOverUntilItGoes) {
  MessageBoxResponder outer;
  outer.Answer(IDNO);
  {
    MessageBoxResponder inner;
    inner.Answer(IDYES);
    EXPECT_EQ(MessageBox(nullptr, "inner", "", MB_YESNO), IDYES);
    EXPECT_EQ(inner.Records().size(), 1u);
  }
  // IDNO differs from the default IDYES, so this shows that outer kept its queued answer while
  // inner was in charge.
  EXPECT_EQ(MessageBox(nullptr, "outer", "", MB_YESNO), IDNO);
  // The box answered by inner must not be recorded here as well.
  ASSERT_EQ(outer.Records().size(), 1u);
  EXPECT_EQ(outer.Records()[0].text, "outer");
}

// A real box, answered by clicking the button that the case names.
struct BoxCase {
  UINT type;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton;
  QMessageBox::StandardButton click;  // NoButton: press Escape instead
  int answer;
};

// The second and third cases click a button that is not the default, so a MessageBox that just
// returned the default would fail. The last two press Escape, which must give IDCANCEL where there
// is a Cancel button and IDNO in a plain Yes/No box.
const BoxCase kBoxCases[] = {
    {MB_OK | MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok,
     QMessageBox::Ok, IDOK},
    {MB_OKCANCEL | MB_ICONERROR, QMessageBox::Critical, QMessageBox::Ok | QMessageBox::Cancel,
     QMessageBox::Ok, QMessageBox::Cancel, IDCANCEL},
    {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, QMessageBox::Question,
     QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Yes, IDYES},
    {MB_RETRYCANCEL | MB_ICONWARNING, QMessageBox::Warning,
     QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, QMessageBox::Retry, IDRETRY},
    {MB_YESNOCANCEL, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
     QMessageBox::Yes, QMessageBox::NoButton, IDCANCEL},
    {MB_YESNO, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
     QMessageBox::NoButton, IDNO},
};

// What the shown box looked like, filled in by the answering timer.
struct SeenBox {
  // Stays false if the timer found no box, so a missing box is not mistaken for one that matches
  // the initial values below.
  bool found = false;
  std::string text, caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Waits on the UI thread for a modal box, notes what it shows and answers it.
void AnswerNextBox(const BoxCase& c, SeenBox* seen, QTimer* poll) {
  // The case is copied into the lambda, but seen is a raw pointer and must outlive the timer;
  // callers declare seen before poll, so poll is destroyed first.
  QObject::connect(poll, &QTimer::timeout, poll, [c, seen, poll] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Ticks that come before the box is up find no modal widget and leave the timer running.
    if (!box) return;
    // Stopped before the answer is given, so that a later tick cannot answer another box.
    poll->stop();
    seen->found = true;
    seen->text = box->text().toStdString();
    seen->caption = box->windowTitle().toStdString();
    seen->icon = box->icon();
    seen->buttons = box->standardButtons();
    seen->defaultButton = box->standardButton(box->defaultButton());
    if (c.click == QMessageBox::NoButton) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(box, &escape);
    } else {
      // button() returns null for a button that the box lacks, so the click of a case must be one
      // of its buttons.
      box->button(c.click)->click();
    }
  });
  poll->start(1);
}

void ExpectShownAs(const SeenBox& seen, const BoxCase& c, const char* text, const char* caption) {
  EXPECT_TRUE(seen.found);
  EXPECT_EQ(seen.text, text);
  EXPECT_EQ(seen.caption, caption);
  EXPECT_EQ(seen.icon, c.icon);
  EXPECT_EQ(seen.buttons, c.buttons);
  EXPECT_EQ(seen.defaultButton, c.defaultButton);
}

TEST_F(Ui_MessageBox, showsCaptionIconAndButtonsAndReturnsTheChoice) {
  for (const BoxCase& c : kBoxCases) {
    SCOPED_TRACE(c.type);
    SeenBox seen;
    QTimer poll;
    AnswerNextBox(c, &seen, &poll);
    EXPECT_EQ(MessageBox(nullptr, "The Specified USB Camera Is Missing!", "Error!", c.type),
              c.answer);
    ExpectShownAs(seen, c, "The Specified USB Camera Is Missing!", "Error!");
  }
}

TEST_F(Ui_MessageBox, fromAWorkerThreadIsShownOnTheUiThread) {
  const BoxCase& c = kBoxCases[1];
  SeenBox seen;
  QTimer poll;
  AnswerNextBox(c, &seen, &poll);
  auto answer = std::async(std::launch::async, [&] {
    return MessageBox(nullptr, L"Are you sure?", L"Confirmation", c.type);
  });
  // The worker's box is shown and answered on this thread, so its loop has to run; calling
  // answer.get() straight away would leave both threads blocked.
  ASSERT_TRUE(RunUntil(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), c.answer);
  ExpectShownAs(seen, c, "Are you sure?", "Confirmation");
}

}  // namespace
