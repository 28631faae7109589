/*
 * Turns a kind, a button set and a default position into one platform message box, and its modal
 * answer back into a result value. The enum values serve directly as indexes into constant tables,
 * so the enums and tables must keep the same order. The start routine fills the button captions
 * and gives the localizer the addresses of the caption strings. Boxes read those strings when they
 * open, so a translation applies from the next box on.
 */
#include "lib/Light/kyxMessageDialog.h"

#include <array>
#include <vector>

#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Prompt.h"

namespace kyx {

// The names stand in the declaration order of each enum; a value inserted in the header needs its
// name at the same position here.
KYX_ENUM_TYPEINFO(TkyxMessageDialogResult, "kyxmdrAbort", "kyxmdrCancel", "kyxmdrContinue", "kyxmdrIgnore",
                  "kyxmdrNo", "kyxmdrOk", "kyxmdrRetry", "kyxmdrTryAgain", "kyxmdrYes")
KYX_ENUM_TYPEINFO(TkyxMessageDialogKind, "kyxmdkExclamation", "kyxmdkWarning", "kyxmdkInformation",
                  "kyxmdkAsterisk", "kyxmdkQuestion", "kyxmdkStop", "kyxmdkError", "kyxmdkHand")
KYX_ENUM_TYPEINFO(TkyxMessageDialogButtons, "kyxmdbAbortRetryIgnore", "kyxmdbCancelTryContinue", "kyxmdbHelp",
                  "kyxmdbOk", "kyxmdbOkCancel", "kyxmdbRetryCancel", "kyxmdbYesNo", "kyxmdbYesNoCancel")
KYX_ENUM_TYPEINFO(TkyxMessageDialogDefaultButton, "kyxmddbFirst", "kyxmddbSecond", "kyxmddbThird", "kyxmddbFourth")

std::string SMessageDialog_Caption_Exclamation = "Exclamation";
std::string SMessageDialog_Caption_Warning = "Warning";
std::string SMessageDialog_Caption_Information = "Information";
std::string SMessageDialog_Caption_Asterisk = "Asterisk";
// The one default text that differs from its key: a question box is titled "Confirmation".
std::string SMessageDialog_Caption_Question = "Confirmation";
std::string SMessageDialog_Caption_Stop = "Stop";
std::string SMessageDialog_Caption_Error = "Error";
std::string SMessageDialog_Caption_Hand = "Hand";

namespace {

// One row per TkyxMessageDialogKind, found by the kind's number.
struct TMessageDialogKindInfo {
  TMsgDlgType Icon;
  const char* Key;
  // Points at the global string itself, not a copy, so text the localizer writes there is what the
  // next box shows. The same address tells MessageDialog_Initialize whether the key is already its
  // own.
  std::string* Caption;
};

// Exclamation and warning show the exclamation mark, information and
// asterisk the information sign, question the question mark, stop, error
// and hand the stop sign.
const std::array<TMessageDialogKindInfo, 8> CMessageDialogKinds = {{
    {mtWarning, "SMessageDialog_Caption_Exclamation", &SMessageDialog_Caption_Exclamation},
    {mtWarning, "SMessageDialog_Caption_Warning", &SMessageDialog_Caption_Warning},
    {mtInformation, "SMessageDialog_Caption_Information", &SMessageDialog_Caption_Information},
    {mtInformation, "SMessageDialog_Caption_Asterisk", &SMessageDialog_Caption_Asterisk},
    {mtConfirmation, "SMessageDialog_Caption_Question", &SMessageDialog_Caption_Question},
    {mtError, "SMessageDialog_Caption_Stop", &SMessageDialog_Caption_Stop},
    {mtError, "SMessageDialog_Caption_Error", &SMessageDialog_Caption_Error},
    {mtError, "SMessageDialog_Caption_Hand", &SMessageDialog_Caption_Hand},
}};

// Each set's buttons in the order the default-button position counts them.
const std::array<std::vector<TMsgDlgBtn>, 8> CMessageDialogButtonSets = {{
    {mbAbort, mbRetry, mbIgnore},
    {mbCancel, mbTryAgain, mbContinue},
    {mbOK, mbHelp},
    {mbOK},
    {mbOK, mbCancel},
    {mbRetry, mbCancel},
    {mbYes, mbNo},
    {mbYes, mbNo, mbCancel},
}};

// The system's string resources of the buttons, and the platform's button
// that shows the same text.
struct TMessageDialogButtonSource {
  // Only passed on to readers of the caption table; the text itself is fetched through Button.
  int32_t ResourceId;
  TMsgDlgBtn Button;
};
// Rows follow TkyxMessageDialogResult, because the row number is cast to the answer: row 5 is
// {800, mbOK} and becomes kyxmdrOk.
const std::array<TMessageDialogButtonSource, 9> CMessageDialogButtonSources = {{
    {802, mbAbort}, {801, mbCancel}, {810, mbContinue}, {804, mbIgnore}, {806, mbNo},
    {800, mbOK}, {803, mbRetry}, {809, mbTryAgain}, {805, mbYes},
}};

// Built once, on the first call, with empty captions. The start routine writes into this same
// table, so references handed out earlier see the texts afterwards.
std::vector<TkyxMessageDialogButtonCaption>& MessageDialogButtonCaptionTable() {
  static std::vector<TkyxMessageDialogButtonCaption> table = [] {
    std::vector<TkyxMessageDialogButtonCaption> rows;
    for (size_t i = 0; i < CMessageDialogButtonSources.size(); ++i)
      rows.push_back({static_cast<TkyxMessageDialogResult>(i), CMessageDialogButtonSources[i].ResourceId, ""});
    return rows;
  }();
  return table;
}

// At most ACount characters (code points) of a UTF-8 text.
std::string Utf8Head(const std::string& AText, size_t ACount) {
  // Each round steps over one lead byte and then over its continuation bytes (10xxxxxx), so a
  // character is never cut in half. For the bytes 41 C3 B1 62 and a count of 2, i goes to 1, then
  // to 3, and the first three bytes are returned. A shorter text comes back whole.
  size_t i = 0;
  for (size_t n = 0; i < AText.size() && n < ACount; ++n) {
    ++i;
    while (i < AText.size() && (static_cast<unsigned char>(AText[i]) & 0xC0) == 0x80) ++i;
  }
  return AText.substr(0, i);
}

TkyxMessageDialogResult MessageDialogResultOf(TModalResult AAnswer) {
  switch (AAnswer) {
    case mrAbort: return kyxmdrAbort;
    case mrCancel: return kyxmdrCancel;
    case mrContinue: return kyxmdrContinue;
    case mrIgnore: return kyxmdrIgnore;
    case mrNo: return kyxmdrNo;
    case mrOk: return kyxmdrOk;
    case mrRetry: return kyxmdrRetry;
    case mrTryAgain: return kyxmdrTryAgain;
    case mrYes: return kyxmdrYes;
    // Answers without a result value of their own, such as one from the Help button, count as
    // Cancel.
    default: return kyxmdrCancel;
  }
}

// Can run more than once: the button texts are read afresh each time, while caption keys already
// held for the same strings are left alone.
void MessageDialog_Initialize() {
  std::vector<TkyxMessageDialogButtonCaption>& table = MessageDialogButtonCaptionTable();
  const IRef<IPromptService> prompts = PromptServiceGet();
  // The table and the sources share their row numbers. The limit of 260 counts characters, so the
  // text may take more bytes than that.
  for (size_t i = 0; i < table.size(); ++i)
    table[i].Caption = Utf8Head(prompts->ButtonCaption(CMessageDialogButtonSources[i].Button), 260);
  TkyxLocalizer* localizer = TkyxLocalizer::Instance();
  for (const TMessageDialogKindInfo& kind : CMessageDialogKinds) {
    // The module started again after a finalisation finds its own texts.
    TkyxLocalizerItem* known = nullptr;
    // Key and address must both match to skip; a key held for some other string still goes on to
    // Add_UnicodeString.
    if (localizer->Find(kind.Key, known) && known->Address == kind.Caption) continue;
    localizer->Add_UnicodeString(kind.Key, kind.Caption, "");
  }
}

}  // namespace

const std::vector<TkyxMessageDialogButtonCaption>& MessageDialogButtonCaptions() {
  return MessageDialogButtonCaptionTable();
}

TkyxMessageDialogResult MessageBoxLocalized(const std::string& AText, TkyxMessageDialogKind AKind,
                                            TkyxMessageDialogButtons AButtons,
                                            TkyxMessageDialogDefaultButton ADefaultButton,
                                            const std::string& ACaption) {
  // The enums are bytes, so a cast can carry a number past the last name. Kind 7 is the last row
  // and 8 throws, before the table is indexed and before a box appears.
  if (AKind >= CMessageDialogKinds.size())
    throw EkyxCaseExpressionNotHandled(nullptr, "MessageBoxLocalized", "Unknown kind",
                                       TypeInfo<TkyxMessageDialogKind>(), AKind);
  if (AButtons >= CMessageDialogButtonSets.size())
    throw EkyxCaseExpressionNotHandled(nullptr, "MessageBoxLocalized", "Unknown buttons",
                                       TypeInfo<TkyxMessageDialogButtons>(), AButtons);
  const TMessageDialogKindInfo& kind = CMessageDialogKinds[AKind];
  const std::vector<TMsgDlgBtn>& set = CMessageDialogButtonSets[AButtons];
  // The platform's set only says which buttons are present, so the default position is looked up
  // in the ordered list instead.
  TMsgDlgButtons buttons;
  for (TMsgDlgBtn b : set) buttons.Include(b);
  // With kyxmdbOkCancel, kyxmddbSecond is index 1 and gives mbCancel; kyxmddbThird is index 2, not
  // below the size of 2, and falls back to mbOK. Unlike the kind and buttons, a position out of
  // range does not throw.
  const int defaultButton = ADefaultButton < set.size() ? static_cast<int>(set[ADefaultButton]) : static_cast<int>(set[0]);
  const std::string& caption = ACaption.empty() ? *kind.Caption : ACaption;
  const TModalResult answer = MessageBox(caption, AText, kind.Icon, buttons, defaultButton);
  // Handled ahead of the general mapping, which would turn a closed box's mrCancel into
  // kyxmdrCancel, an answer this set has no button for.
  if (AButtons == kyxmdbYesNo) return answer == mrYes ? kyxmdrYes : kyxmdrNo;
  return MessageDialogResultOf(answer);
}

// Goes straight to MessageDlg without the tables above, so it works the same before the module has
// started; every answer but mrYes is false.
bool ConfirmationDialogYes(const std::string& AText) { return MessageDlg(AText, mtConfirmation, {mbYes, mbNo}) == mrYes; }

// Only hands the start routine to the controller; captions and keys are filled in when that
// routine runs. The name tested and the name registered must stay identical, or a second call
// would register again.
void kyxMessageDialog_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("MessageDialog"))
    units->UnitRegister("MessageDialog", &MessageDialog_Initialize, nullptr, 2, false);
}

}  // namespace kyx
