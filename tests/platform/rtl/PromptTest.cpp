/*
 * Exercises message boxes and dialogs without a user: MessageBox and MessageDlg build a request,
 * pass it to the installed prompt service and return that service's modal result. Most tests
 * install a scripted service through a scope, queue its answers before prompting, and then read
 * back the recorded prompts, the failures and the answers left over. The remaining ones check the
 * console service and the helpers that complete requests, name buttons and map them to results.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/rtl/Prompt.h"

namespace kyx {
namespace {

TEST(Prompt, ScriptedAnswersAreGivenInOrderAndEveryPromptIsRecorded) {
  auto script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope scope(script);
  script->AnswerAdd(mrRetry);
  script->AnswerAdd(mrNo);

  // No default button is passed, so the request falls back to the first one, mbAbort, as checked
  // below.
  EXPECT_EQ(MessageBox("Error", "Exception in unit A on initialization.", mtError, {mbAbort, mbRetry, mbIgnore}),
            mrRetry);
  EXPECT_EQ(MessageDlg("Save changes?", mtConfirmation, {mbYes, mbNo, mbCancel}, mbCancel), mrNo);

  const std::vector<TPromptRequest> prompts = script->Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].Caption, "Error");
  EXPECT_EQ(prompts[0].Text, "Exception in unit A on initialization.");
  EXPECT_EQ(prompts[0].DlgType, mtError);
  EXPECT_EQ(prompts[0].Buttons, (TMsgDlgButtons{mbAbort, mbRetry, mbIgnore}));
  EXPECT_EQ(prompts[0].DefaultButton, mbAbort);
  // MessageDlg takes no caption; it comes from the dialog type, here mtConfirmation.
  EXPECT_EQ(prompts[1].Caption, "Confirm");
  EXPECT_EQ(prompts[1].DefaultButton, mbCancel);
  EXPECT_EQ(script->AnswersPending(), 0u);
  EXPECT_EQ(script->Failures(), 0u);
}

TEST(Prompt, PromptWithoutScriptedAnswerFailsLoudly) {
  auto script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope scope(script);
  ::testing::internal::CaptureStderr();
  try {
    MessageBox("Error", "Something broke", mtError, {mbOK});
    ADD_FAILURE() << "no exception";
  } catch (const EPromptNotScripted& e) {
    // The prompt's text must be in the exception as well as on stderr, so that a failed test tells
    // which prompt had no answer.
    EXPECT_NE(e.Message().find("Something broke"), std::string::npos) << e.Message();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unexpected prompt"), std::string::npos);
  EXPECT_EQ(script->Failures(), 1u);
  // A prompt is recorded even when it fails for want of an answer.
  EXPECT_EQ(script->Prompts().size(), 1u);
}

TEST(Prompt, ScriptedAnswerThatIsNoButtonOfThePromptFails) {
  auto script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope scope(script);
  // mrYes matches neither Abort nor Ignore. The mismatch counts as a failure and still uses up the
  // answer, so none is pending afterwards.
  script->AnswerAdd(mrYes);
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(MessageBox("Error", "x", mtError, {mbAbort, mbIgnore}), EPromptNotScripted);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(script->Failures(), 1u);
  EXPECT_EQ(script->AnswersPending(), 0u);
}

TEST(Prompt, ScopeRestoresThePreviousService) {
  auto outer = MakeRef<TScriptedPromptService>();
  TPromptServiceScope outerScope(outer);
  {
    auto inner = MakeRef<TScriptedPromptService>();
    TPromptServiceScope innerScope(inner);
    // The cast turns the scripted service's pointer into the interface type that
    // PromptServiceGet() hands out, so both sides compare as the same type.
    EXPECT_EQ(PromptServiceGet().get(), static_cast<IPromptService*>(inner.get()));
  }
  EXPECT_EQ(PromptServiceGet().get(), static_cast<IPromptService*>(outer.get()));
}

TEST(Prompt, ConsoleServiceReportsOnStderrAndAnswersTheDefault) {
  // A null service does not leave prompts without a receiver: PromptServiceGet() still returns
  // one, which writes to stderr.
  TPromptServiceScope scope(nullptr);  // no user interface
  ASSERT_TRUE(PromptServiceGet());
  ::testing::internal::CaptureStderr();
  // mbIgnore is the last of the three buttons, so mrIgnore shows that the passed default was used
  // and not the first button.
  const TModalResult r = MessageBox("Error", "Exception in unit B on initialization.", mtError,
                                    {mbAbort, mbRetry, mbIgnore}, mbIgnore);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, mrIgnore);
  EXPECT_NE(err.find("Error"), std::string::npos) << err;
  EXPECT_NE(err.find("Exception in unit B on initialization."), std::string::npos) << err;
  EXPECT_NE(err.find("Abort, Retry, Ignore"), std::string::npos) << err;
}

TEST(Prompt, RequestsAreCompleted) {
  struct TCase {
    TMsgDlgButtons Buttons;
    // An int and not a TMsgDlgBtn, so that the table can hold -1 for no default and 99 for a value
    // beyond the buttons.
    int Default;
    TMsgDlgButtons ExpectedButtons;
    TMsgDlgBtn ExpectedDefault;
  };
  // A default that is missing, not offered or out of range becomes the first button in display
  // order. With OK and Cancel offered, mbYes gives mbOK; with Close and Help, 99 gives mbHelp
  // although mbClose is written first.
  const TCase cases[] = {
      {{}, -1, {mbOK}, mbOK},                                     // a box always has a button
      {{mbAbort, mbRetry, mbIgnore}, -1, {mbAbort, mbRetry, mbIgnore}, mbAbort},
      {{mbYes, mbNo}, mbNo, {mbYes, mbNo}, mbNo},
      {{mbOK, mbCancel}, mbYes, {mbOK, mbCancel}, mbOK},          // default not offered
      {{mbClose, mbHelp}, 99, {mbClose, mbHelp}, mbHelp},         // out of range; Help comes first
  };
  for (const TCase& c : cases) {
    const TPromptRequest r = PromptRequestMake("c", "t", mtWarning, c.Buttons, c.Default);
    EXPECT_EQ(r.Buttons, c.ExpectedButtons);
    EXPECT_EQ(r.DefaultButton, c.ExpectedDefault) << c.Default;
    EXPECT_EQ(r.Caption, "c");
    EXPECT_EQ(r.Text, "t");
    EXPECT_EQ(r.DlgType, mtWarning);
  }
}

TEST(Prompt, ButtonsAnswerWithThePlatformsModalResults) {
  // The results are written as plain numbers, so a changed constant fails here instead of changing
  // both sides of the comparison.
  const std::pair<TMsgDlgBtn, TModalResult> table[] = {
      {mbYes, 6},   {mbNo, 7},       {mbOK, 1},        {mbCancel, 2}, {mbAbort, 3}, {mbRetry, 4},
      {mbIgnore, 5}, {mbAll, 12},    {mbNoToAll, 13}, {mbYesToAll, 14}, {mbHelp, 9}, {mbClose, 8},
      {mbTryAgain, 10}, {mbContinue, 11}};
  for (const auto& [button, result] : table) EXPECT_EQ(ModalResultOf(button), result) << MsgDlgBtnName(button);
}

// What Escape or the window's close button answer.
TEST(Prompt, APromptClosedWithoutAButtonAnswersCancelElseNoElseItsOnlyButton) {
  // Yes with NoToAll gives mrCancel: NoToAll does not count as No, and with two buttons there is
  // no single one to fall back on. The same last resort serves Abort, Retry, Ignore.
  const std::pair<TMsgDlgButtons, TModalResult> table[] = {
      {{mbYes, mbNo}, mrNo},
      {{mbYes, mbNo, mbCancel}, mrCancel},
      {{mbOK, mbCancel}, mrCancel},
      {{mbCancel, mbTryAgain, mbContinue}, mrCancel},
      {{mbOK}, mrOk},
      {{mbYes, mbNoToAll}, mrCancel},
      {{mbAbort, mbRetry, mbIgnore}, mrCancel},
  };
  for (const auto& [buttons, result] : table)
    EXPECT_EQ(PromptEscapeResult(PromptRequestMake("c", "t", mtConfirmation, buttons)), result) << buttons.Bits();
}

TEST(Prompt, AScriptedCloseAnswersAsThePromptIsClosed) {
  auto script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope scope(script);
  // Closes and answers share one queue: the first two prompts are closed and the third gets mrYes.
  script->CloseAdd();
  script->CloseAdd();
  script->AnswerAdd(mrYes);
  EXPECT_EQ(MessageDlg("Delete the comment?", mtConfirmation, {mbYes, mbNo}), mrNo);
  // Closing is open to every prompt, even one whose answer then is no button.
  EXPECT_EQ(MessageDlg("Failed", mtError, {mbAbort, mbRetry, mbIgnore}), mrCancel);
  EXPECT_EQ(MessageDlg("Delete the comment?", mtConfirmation, {mbYes, mbNo}), mrYes);
  EXPECT_EQ(script->Prompts().size(), 3u);
  EXPECT_EQ(script->Failures(), 0u);
}

TEST(Prompt, ButtonCaptionsComeFromTheServiceWithEnglishTextsByDefault) {
  auto script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope scope(script);
  EXPECT_EQ(MsgDlgBtnCaption(mbYes), "&Yes");
  EXPECT_EQ(MsgDlgBtnCaption(mbNo), "&No");
  EXPECT_EQ(MsgDlgBtnCaption(mbTryAgain), "&Try Again");
  std::set<std::string> captions;
  // Relies on the button values running from 0 to cMsgDlgBtnCount - 1 without a gap. Equal sizes
  // then mean that no two buttons share a caption.
  for (int b = 0; b < cMsgDlgBtnCount; ++b) captions.insert(MsgDlgBtnCaption(TMsgDlgBtn(b)));
  EXPECT_EQ(captions.size(), size_t(cMsgDlgBtnCount));
  EXPECT_EQ(captions.count(""), 0u);
}

TEST(Prompt, MessageDlgCaptionsFollowTheType) {
  EXPECT_EQ(MsgDlgTypeCaption(mtWarning), "Warning");
  EXPECT_EQ(MsgDlgTypeCaption(mtError), "Error");
  EXPECT_EQ(MsgDlgTypeCaption(mtInformation), "Information");
  EXPECT_EQ(MsgDlgTypeCaption(mtConfirmation), "Confirm");
  EXPECT_EQ(MsgDlgTypeCaption(mtCustom), "");
}

TEST(Prompt, ButtonSetsListInDisplayOrder) {
  // Listed as Close, Ignore, Yes on purpose: ToVector() must give the display order and not the
  // order of insertion.
  const TMsgDlgButtons set{mbClose, mbIgnore, mbYes};
  EXPECT_EQ(set.ToVector(), (std::vector<TMsgDlgBtn>{mbYes, mbIgnore, mbClose}));
  EXPECT_TRUE(set.Contains(mbIgnore));
  EXPECT_FALSE(set.Contains(mbNo));
}

}  // namespace
}  // namespace kyx
