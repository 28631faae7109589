/*
 * Checks what the Qt prompt service shows in its message box and which result it answers for each
 * way of leaving the box. Show blocks in a modal loop, so a test first arms an action with UserAct
 * and then calls Show; the action runs inside that loop, records the box in FSeen and ends it. The
 * results are compared after Show has returned. The last tests call the service from a worker
 * thread and through MessageDlg.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtPrompt.h"
#include "tests/platform/qt/QtModalAct.h"
#include "tests/platform/qt/QtTestApplication.h"

// Fontconfig keeps a cache for the life of the process that the leak
// checker of sanitizer builds reports once message boxes have laid out text.
// The hook is only read by that checker.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kyx {
namespace {

// What the user saw.
struct TSeenBox {
  // Tells a box that was never found from one whose texts are empty.
  bool Found = false;
  std::string Title;
  std::string Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  std::set<std::string> Buttons;  // button texts without '&'
  std::string DefaultButton;
};

// Drops the mark of the keyboard shortcut, so "&Retry" becomes "Retry". A null button, as from a
// box without a default, gives an empty string.
std::string ButtonText(const QAbstractButton* AButton) {
  return AButton ? AButton->text().remove('&').toStdString() : std::string();
}

class QtPrompt : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::QtTestApplicationEnsure(); }

  // Waits (on the user-interface thread's loop) for the message box, notes
  // what it shows and acts on it.
  void UserAct(std::function<void(QMessageBox&)> AAction) {
    // The box is read before AAction runs, because the action closes it.
    test::QtModalAct<QMessageBox>([this, AAction](QMessageBox& ABox) {
      FSeen.Found = true;
      FSeen.Title = ABox.windowTitle().toStdString();
      FSeen.Text = ABox.text().toStdString();
      FSeen.Icon = ABox.icon();
      // A set is used because the order of the buttons on screen depends on the platform's style.
      for (QAbstractButton* b : ABox.buttons()) FSeen.Buttons.insert(ButtonText(b));
      FSeen.DefaultButton = ButtonText(ABox.defaultButton());
      AAction(ABox);
    });
  }
  // Works only on boxes that have a default button.
  static void DefaultClick(QMessageBox& ABox) { ABox.defaultButton()->click(); }

  TSeenBox FSeen;
};

TEST_F(QtPrompt, ShowsCaptionTextIconAndButtonsAndAnswersTheClickedButton) {
  struct TCase {
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
    TMsgDlgBtn Default;
    QMessageBox::Icon Icon;
    std::set<std::string> Texts;
    const char* DefaultText;
    TModalResult Expected;
  };
  const TCase cases[] = {
      {mtError, {mbAbort, mbRetry, mbIgnore}, mbRetry, QMessageBox::Critical, {"Abort", "Retry", "Ignore"}, "Retry", mrRetry},
      {mtConfirmation, {mbYes, mbNo, mbCancel}, mbNo, QMessageBox::Question, {"Yes", "No", "Cancel"}, "No", mrNo},
      {mtInformation, {mbOK}, mbOK, QMessageBox::Information, {"OK"}, "OK", mrOk},
      {mtWarning, {mbAll, mbNoToAll}, mbAll, QMessageBox::Warning, {"All", "No to All"}, "All", mrAll},
      {mtCustom, {mbClose, mbYesToAll}, mbYesToAll, QMessageBox::NoIcon, {"Close", "Yes to All"}, "Yes to All", mrYesToAll},
  };
  for (const TCase& c : cases) {
    // The button names are only ever added to the set, so without this reset those of the previous
    // case would remain and fail the comparison.
    FSeen = {};
    UserAct(DefaultClick);
    TQtPromptService service;
    const TModalResult r = service.Show(PromptRequestMake("Caption", "Some text", c.Type, c.Buttons, c.Default));
    SCOPED_TRACE(MsgDlgBtnName(c.Default));
    ASSERT_TRUE(FSeen.Found);
    EXPECT_EQ(r, c.Expected);
    EXPECT_EQ(FSeen.Title, "Caption");
    EXPECT_EQ(FSeen.Text, "Some text");
    EXPECT_EQ(FSeen.Icon, c.Icon);
    EXPECT_EQ(FSeen.Buttons, c.Texts);
    EXPECT_EQ(FSeen.DefaultButton, c.DefaultText);
  }
}

TEST_F(QtPrompt, ClosingWithoutAButtonAnswersCancel) {
  // Ends the box with result 0 and no clicked button. The answer must be mrCancel even though this
  // box shows no Cancel button.
  UserAct([](QMessageBox& ABox) { ABox.done(0); });
  TQtPromptService service;
  EXPECT_EQ(service.Show(PromptRequestMake("Error", "x", mtError, {mbAbort, mbRetry, mbIgnore})), mrCancel);
  EXPECT_TRUE(FSeen.Found);
}

// The user leaves a question without pressing a button: Escape, the
// window's close button, or the box rejected by other means.
TEST_F(QtPrompt, EscapeAndClosingAnswerNoToAYesNoQuestionAndCancelWhenCancelIsShown) {
  const std::pair<const char*, std::function<void(QMessageBox&)>> ways[] = {
      {"Escape",
       [](QMessageBox& ABox) {
         // Sent straight to the box, so the test does not depend on which window has the keyboard
         // focus.
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&ABox, &press);
       }},
      {"close", [](QMessageBox& ABox) { ABox.close(); }},
      {"reject", [](QMessageBox& ABox) { ABox.reject(); }},
  };
  // With Yes and No alone, leaving the box means No; once Cancel is shown it means Cancel,
  // although No is there too. The default passed below is Yes, so an answer taken from the default
  // button would be noticed.
  const std::pair<TMsgDlgButtons, TModalResult> boxes[] = {{{mbYes, mbNo}, mrNo}, {{mbYes, mbNo, mbCancel}, mrCancel}};
  for (const auto& [way, act] : ways) {
    for (const auto& [buttons, expected] : boxes) {
      FSeen = {};
      UserAct(act);
      TQtPromptService service;
      EXPECT_EQ(service.Show(PromptRequestMake("Confirm", "Delete?", mtConfirmation, buttons, mbYes)), expected)
          << way << " " << buttons.Bits();
      EXPECT_TRUE(FSeen.Found);
    }
  }
}

TEST_F(QtPrompt, ButtonCaptionsAreTheTextsTheBoxShows) {
  UserAct(DefaultClick);
  TQtPromptService service;
  EXPECT_EQ(service.Show(PromptRequestMake("Error", "x", mtError, {mbCancel, mbTryAgain, mbContinue}, mbContinue)),
            mrContinue);
  std::set<std::string> captions;
  for (TMsgDlgBtn b : {mbCancel, mbTryAgain, mbContinue}) {
    std::string caption = service.ButtonCaption(b);
    // The captions may hold shortcut marks, which ButtonText has already removed from the names in
    // FSeen.
    std::erase(caption, '&');
    captions.insert(caption);
  }
  EXPECT_EQ(FSeen.Buttons, captions);
  EXPECT_EQ(FSeen.DefaultButton, "Continue");
  // Here the marks stay on both sides: the caption must equal the text Qt gives its own standard
  // button. The temporary box owns that button and lives until the end of the statement, by which
  // time the text has been copied.
  EXPECT_EQ(service.ButtonCaption(mbYes), QMessageBox().addButton(QMessageBox::Yes)->text().toStdString());
}

TEST_F(QtPrompt, PromptFromAWorkerThreadIsShownByTheUserInterfaceThread) {
  TQtDispatcher dispatcher;
  // Armed on this thread, because the timer behind it has to run in the loop of the thread that
  // shows the box.
  UserAct(DefaultClick);
  auto service = MakeRef<TQtPromptService>();
  std::atomic<TModalResult> result{mrNone};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // The result is stored before the flag, so whoever sees done set also finds the answer in
    // place.
    result = service->Show(PromptRequestMake("Error", "from a worker", mtError, {mbAbort, mbIgnore}, mbIgnore));
    done = true;
  });
  // This thread has to process events while the worker waits for its answer. Joining the worker
  // straight away would block the thread that must show the box, and neither would go on. The
  // timer looks at the flag every 5 ms and ends the loop.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done) loop.quit();
  });
  poll.start(5);
  loop.exec();
  worker.join();
  EXPECT_EQ(result.load(), mrIgnore);
  EXPECT_EQ(FSeen.Text, "from a worker");
}

TEST_F(QtPrompt, InstalledAsTheCurrentServiceItAnswersMessageBox) {
  // MessageDlg is given no service, so it must find the one this scope installs. It is given no
  // title or default either: the test expects "Confirm" for a confirmation, and Yes as the default
  // button that gets clicked.
  TPromptServiceScope scope(MakeRef<TQtPromptService>());
  UserAct(DefaultClick);
  EXPECT_EQ(MessageDlg("Save?", mtConfirmation, {mbYes, mbNo}), mrYes);
  EXPECT_EQ(FSeen.Title, "Confirm");
}

}  // namespace
}  // namespace kyx
