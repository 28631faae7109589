// Localized message boxes through a scripted prompt service: captions by
// kind, the buttons and default button each set shows, the mapping of the
// answers (a Yes/No box escaped or closed answers No), the confirmation and
// the module's start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Light/kyxMessageDialog.h"
#include "platform/rtl/Prompt.h"

namespace kyx {
namespace {

// Runs the start of the module "MessageDialog" as the unit controller would.
void MessageDialogModuleStart() {
  for (int32_t i = 0; i < TkyxUnitController::Instance()->UnitEntries().Count(); ++i) {
    auto* entry = static_cast<TkyxUnitEntry*>(TkyxUnitController::Instance()->UnitEntries().Items(i));
    if (entry->Name() == "MessageDialog") {
      // The first pair of parentheses fetches the stored procedure, the second runs it.
      entry->InitializeProc()();
      return;
    }
  }
  // FAIL ends only this helper, not the test that called it, which goes on with the module not
  // started.
  FAIL() << "module MessageDialog not registered";
}

class MessageDialogTest : public ::testing::Test {
protected:
  // Script has to stand before Scope: members are initialised in order of declaration, and Scope
  // is built from it. On destruction the scope ends first, while the service still exists.
  IRef<TScriptedPromptService> Script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope Scope{Script};

  // Returns a copy of the newest request. At least one box must have been shown before, since
  // back() on an empty list is undefined.
  TPromptRequest LastPrompt() const { return Script->Prompts().back(); }
};

TEST_F(MessageDialogTest, EmptyCaptionTakesTheKindsCaptionAndEachKindItsIcon) {
  struct TCase {
    TkyxMessageDialogKind Kind;
    TMsgDlgType Icon;
    std::string Caption;
  };
  const TCase cases[] = {
      {kyxmdkExclamation, mtWarning, "Exclamation"}, {kyxmdkWarning, mtWarning, "Warning"},
      {kyxmdkInformation, mtInformation, "Information"}, {kyxmdkAsterisk, mtInformation, "Asterisk"},
      {kyxmdkQuestion, mtConfirmation, "Confirmation"}, {kyxmdkStop, mtError, "Stop"},
      {kyxmdkError, mtError, "Error"}, {kyxmdkHand, mtError, "Hand"},
  };
  for (const TCase& c : cases) {
    // The answer is queued before the box is opened, because the call returns only with a result
    // and the test has no chance to answer in between.
    Script->AnswerAdd(mrOk);
    EXPECT_EQ(MessageBoxLocalized("text", c.Kind, kyxmdbOk, kyxmddbFirst), kyxmdrOk);
    EXPECT_EQ(LastPrompt().Caption, c.Caption);
    EXPECT_EQ(LastPrompt().DlgType, c.Icon) << c.Caption;
    EXPECT_EQ(LastPrompt().Text, "text");
  }
  Script->AnswerAdd(mrOk);
  // The question kind would give "Confirmation"; a caption that is not empty takes precedence over
  // it.
  MessageBoxLocalized("text", kyxmdkQuestion, kyxmdbOk, kyxmddbFirst, "Own caption");
  EXPECT_EQ(LastPrompt().Caption, "Own caption");
}

TEST_F(MessageDialogTest, TheKindsCaptionIsTheLocalizersTextUnderItsKey) {
  // Comes before the lookup, so that the key is registered even when this test runs alone.
  MessageDialogModuleStart();
  TkyxLocalizerItem* item = nullptr;
  ASSERT_TRUE(TkyxLocalizer::Instance()->Find("SMessageDialog_Caption_Question", item));
  // Address points at the live string that the message box reads, so writing through it acts like
  // a loaded translation.
  auto* text = static_cast<std::string*>(item->Address);
  // A copy, not a reference: the string is shared by the whole process and is put back from here,
  // so that later tests find the English caption again.
  const std::string english = *text;
  EXPECT_EQ(english, "Confirmation");
  // As a translation would set it.
  *text = "Bestätigung";
  Script->AnswerAdd(mrYes);
  MessageBoxLocalized("Delete?", kyxmdkQuestion, kyxmdbYesNo, kyxmddbFirst);
  *text = english;
  EXPECT_EQ(LastPrompt().Caption, "Bestätigung");
  // Starting the module again registers nothing twice.
  MessageDialogModuleStart();
}

TEST_F(MessageDialogTest, EachButtonSetShowsItsButtonsWithTheChosenDefault) {
  struct TCase {
    TkyxMessageDialogButtons Buttons;
    TkyxMessageDialogDefaultButton Default;
    TMsgDlgButtons Shown;
    TMsgDlgBtn DefaultShown;
  };
  const TCase cases[] = {
      {kyxmdbAbortRetryIgnore, kyxmddbThird, {mbAbort, mbRetry, mbIgnore}, mbIgnore},
      {kyxmdbCancelTryContinue, kyxmddbSecond, {mbCancel, mbTryAgain, mbContinue}, mbTryAgain},
      {kyxmdbHelp, kyxmddbFirst, {mbOK, mbHelp}, mbOK},
      {kyxmdbOk, kyxmddbFirst, {mbOK}, mbOK},
      {kyxmdbOkCancel, kyxmddbSecond, {mbOK, mbCancel}, mbCancel},
      // Retry comes first in its set, although the platform shows Cancel further left.
      {kyxmdbRetryCancel, kyxmddbFirst, {mbRetry, mbCancel}, mbRetry},
      {kyxmdbYesNo, kyxmddbSecond, {mbYes, mbNo}, mbNo},
      {kyxmdbYesNoCancel, kyxmddbThird, {mbYes, mbNo, mbCancel}, mbCancel},
      // A position beyond the set falls back to its first button.
      {kyxmdbYesNo, kyxmddbFourth, {mbYes, mbNo}, mbYes},
      {kyxmdbRetryCancel, kyxmddbThird, {mbRetry, mbCancel}, mbRetry},
  };
  for (const TCase& c : cases) {
    // Answers with the expected default button, which in each row is also among the buttons shown,
    // so the scripted answer is one the box offers.
    Script->AnswerAdd(ModalResultOf(c.DefaultShown));
    MessageBoxLocalized("text", kyxmdkInformation, c.Buttons, c.Default);
    EXPECT_EQ(LastPrompt().Buttons, c.Shown) << c.Buttons;
    // The default is a position within the set, counted in the set's own order: second of Cancel,
    // Try Again, Continue is Try Again. The fourth of Yes and No does not exist, so Yes is
    // expected.
    EXPECT_EQ(LastPrompt().DefaultButton, c.DefaultShown) << c.Buttons << "/" << c.Default;
  }
}

TEST_F(MessageDialogTest, AnswersMapToResultsAndAYesNoBoxAnswersNoUnlessYesWasChosen) {
  struct TCase {
    TkyxMessageDialogButtons Buttons;
    bool Closed;  // escaped or closed without a button
    // Read only when Closed is false; the rows that close the box carry 0 as a filler.
    TModalResult Answer;
    TkyxMessageDialogResult Result;
  };
  const TCase cases[] = {
      {kyxmdbAbortRetryIgnore, false, mrAbort, kyxmdrAbort},
      {kyxmdbAbortRetryIgnore, false, mrRetry, kyxmdrRetry},
      {kyxmdbAbortRetryIgnore, false, mrIgnore, kyxmdrIgnore},
      {kyxmdbCancelTryContinue, false, mrCancel, kyxmdrCancel},
      {kyxmdbCancelTryContinue, false, mrTryAgain, kyxmdrTryAgain},
      {kyxmdbCancelTryContinue, false, mrContinue, kyxmdrContinue},
      {kyxmdbOkCancel, false, mrOk, kyxmdrOk},
      {kyxmdbOkCancel, true, 0, kyxmdrCancel},
      {kyxmdbYesNoCancel, false, mrYes, kyxmdrYes},
      {kyxmdbYesNoCancel, false, mrNo, kyxmdrNo},
      {kyxmdbYesNoCancel, true, 0, kyxmdrCancel},
      // An answer without a result of its own counts as Cancel.
      {kyxmdbHelp, false, mrHelp, kyxmdrCancel},
      {kyxmdbYesNo, false, mrYes, kyxmdrYes},
      {kyxmdbYesNo, false, mrNo, kyxmdrNo},
      {kyxmdbYesNo, true, 0, kyxmdrNo},
  };
  for (const TCase& c : cases) {
    if (c.Closed)
      Script->CloseAdd();
    else
      Script->AnswerAdd(c.Answer);
    // The default button is the first one throughout, which keeps closing apart from accepting the
    // default: a closed Yes/No box has Yes as default and still answers No, and a closed OK/Cancel
    // box answers Cancel.
    EXPECT_EQ(MessageBoxLocalized("text", kyxmdkWarning, c.Buttons, kyxmddbFirst), c.Result)
        << c.Buttons << (c.Closed ? " closed" : " answered ") << c.Answer;
  }
  // Checked once after the loop, so it covers the scripted answers of all rows together.
  EXPECT_EQ(Script->Failures(), 0u);
}

TEST_F(MessageDialogTest, ConfirmationIsTrueOnlyForYes) {
  Script->AnswerAdd(mrYes);
  EXPECT_TRUE(ConfirmationDialogYes("Delete the comment?"));
  EXPECT_EQ(LastPrompt().DlgType, mtConfirmation);
  // Only Yes and No are offered, so the closed box at the end of this test comes back as No and
  // reads as false, like a refusal.
  EXPECT_EQ(LastPrompt().Buttons, (TMsgDlgButtons{mbYes, mbNo}));
  EXPECT_EQ(LastPrompt().Text, "Delete the comment?");
  Script->AnswerAdd(mrNo);
  EXPECT_FALSE(ConfirmationDialogYes("Delete the link?"));
  Script->CloseAdd();
  EXPECT_FALSE(ConfirmationDialogYes("Delete the link?"));
}

TEST_F(MessageDialogTest, TheModuleLoadsThePlatformsButtonTextsIntoTheCaptionTable) {
  // Runs while the fixture's scripted service is installed, since the captions are later compared
  // with what that service returns.
  MessageDialogModuleStart();
  struct TRow {
    TkyxMessageDialogResult Result;
    int32_t ResourceId;
    TMsgDlgBtn Button;
  };
  const TRow rows[] = {{kyxmdrAbort, 802, mbAbort}, {kyxmdrCancel, 801, mbCancel}, {kyxmdrContinue, 810, mbContinue},
                       {kyxmdrIgnore, 804, mbIgnore}, {kyxmdrNo, 806, mbNo}, {kyxmdrOk, 800, mbOK},
                       {kyxmdrRetry, 803, mbRetry}, {kyxmdrTryAgain, 809, mbTryAgain}, {kyxmdrYes, 805, mbYes}};
  const std::vector<TkyxMessageDialogButtonCaption>& table = MessageDialogButtonCaptions();
  // Has to be an ASSERT: the loop indexes the table by result value, and a shorter table would be
  // read past its end.
  ASSERT_EQ(table.size(), std::size(rows));
  for (const TRow& r : rows) {
    // The enum value is the row's position, so the table must keep the order of the enum. The
    // Result check that follows catches a row that was moved.
    const TkyxMessageDialogButtonCaption& row = table[r.Result];
    EXPECT_EQ(row.Result, r.Result);
    EXPECT_EQ(row.ResourceId, r.ResourceId);
    // Compared with the service's answer for the button instead of a fixed text, so the test does
    // not depend on the wording.
    EXPECT_EQ(row.Caption, Script->ButtonCaption(r.Button)) << r.ResourceId;
  }
}

}  // namespace
}  // namespace kyx
