#pragma once
// Message boxes whose captions are localized by the kind of message, and a
// plain Yes/No confirmation. They ask through the platform's prompt service
// (platform/rtl/Prompt.h), which tests replace by a scripted one.
//
//   switch (MessageBoxLocalized("Save the changes?", kyxmdkQuestion, kyxmdbYesNoCancel, kyxmddbFirst)) {
//     case kyxmdrYes: ...
//   }
//   if (ConfirmationDialogYes("Delete the comment?")) ...
//
// A Yes/No box shows real Yes and No buttons; No, Escape and closing the box
// all answer kyxmdrNo.
//
// The module "MessageDialog", when the unit controller starts it, registers
// the eight caption keys with the localizer and loads the platform's button
// texts into the caption table.
//
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TkyxMessageDialogResult : uint8_t {
  kyxmdrAbort, kyxmdrCancel, kyxmdrContinue, kyxmdrIgnore, kyxmdrNo, kyxmdrOk, kyxmdrRetry, kyxmdrTryAgain, kyxmdrYes
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxMessageDialogResult)

// The kind of message: its icon and its localizable default caption.
enum TkyxMessageDialogKind : uint8_t {
  kyxmdkExclamation, kyxmdkWarning, kyxmdkInformation, kyxmdkAsterisk, kyxmdkQuestion, kyxmdkStop, kyxmdkError,
  kyxmdkHand
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxMessageDialogKind)

// kyxmdbHelp is OK with a Help button.
enum TkyxMessageDialogButtons : uint8_t {
  kyxmdbAbortRetryIgnore, kyxmdbCancelTryContinue, kyxmdbHelp, kyxmdbOk, kyxmdbOkCancel, kyxmdbRetryCancel,
  kyxmdbYesNo, kyxmdbYesNoCancel
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxMessageDialogButtons)

// The first to fourth button of the box's set, in the order the set names
// them; a position the set does not have falls back to the first button.
enum TkyxMessageDialogDefaultButton : uint8_t { kyxmddbFirst, kyxmddbSecond, kyxmddbThird, kyxmddbFourth };
KYX_DECLARE_ENUM_TYPEINFO(TkyxMessageDialogDefaultButton)

// One row of the button caption table: the answer, the identifier of the
// system's string resource for its button, and the button's text as the
// platform shows it (at most 260 characters).
struct TkyxMessageDialogButtonCaption {
  TkyxMessageDialogResult Result;
  int32_t ResourceId;
  std::string Caption;
};

// The table, one row per answer in the order of TkyxMessageDialogResult; the
// captions are empty until the module has started.
const std::vector<TkyxMessageDialogButtonCaption>& MessageDialogButtonCaptions();

// The texts under the keys SMessageDialog_Caption_<Kind>; the localizer
// replaces them with their translations.
extern std::string SMessageDialog_Caption_Exclamation;
extern std::string SMessageDialog_Caption_Warning;
extern std::string SMessageDialog_Caption_Information;
extern std::string SMessageDialog_Caption_Asterisk;
extern std::string SMessageDialog_Caption_Question;
extern std::string SMessageDialog_Caption_Stop;
extern std::string SMessageDialog_Caption_Error;
extern std::string SMessageDialog_Caption_Hand;

// Shows AText in a box of the kind's icon with the buttons and the default
// button given, captioned ACaption or, when that is empty, the kind's
// localized caption; waits for the answer. An answer the buttons cannot give
// counts as kyxmdrCancel; for kyxmdbYesNo everything but Yes is kyxmdrNo.
TkyxMessageDialogResult MessageBoxLocalized(const std::string& AText, TkyxMessageDialogKind AKind,
                                            TkyxMessageDialogButtons AButtons,
                                            TkyxMessageDialogDefaultButton ADefaultButton,
                                            const std::string& ACaption = "");

// A confirmation with the buttons Yes and No; true when Yes was chosen.
bool ConfirmationDialogYes(const std::string& AText);

// Registers the module "MessageDialog" (group 2, exceptions not ignored)
// with the unit controller unless it is registered; the library's
// registration calls it.
void kyxMessageDialog_UnitRegister();

}  // namespace kyx
