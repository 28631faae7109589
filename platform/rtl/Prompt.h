#pragma once
// The message-box service: questions and error reports that wait for the
// user's answer. The program talks to one process-wide service; the Qt
// message box is installed at start-up, tests install a scripted one, and
// before either exists a console service reports on stderr.
//
//   switch (MessageBox("Error", text, mtError, {mbAbort, mbRetry, mbIgnore})) {
//     case mrAbort: ...
//   }
//
//   auto script = MakeRef<TScriptedPromptService>();
//   TPromptServiceScope scope(script);
//   script->AnswerAdd(mrRetry);
//   ... code that asks ...
//   EXPECT_EQ(script->Prompts()[0].Caption, "Error");

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// In the order the buttons appear from left to right.
enum TMsgDlgBtn {
  mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose,
  mbTryAgain, mbContinue
};
constexpr int cMsgDlgBtnCount = mbContinue + 1;

class TMsgDlgButtons {
public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> AButtons) {
    for (TMsgDlgBtn b : AButtons) FBits |= Bit(b);
  }
  constexpr bool Contains(TMsgDlgBtn AButton) const { return (FBits & Bit(AButton)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TMsgDlgButtons& Include(TMsgDlgBtn AButton) { FBits |= Bit(AButton); return *this; }
  constexpr uint32_t Bits() const { return FBits; }
  // The buttons in display order.
  std::vector<TMsgDlgBtn> ToVector() const;
  friend constexpr bool operator==(TMsgDlgButtons, TMsgDlgButtons) = default;

private:
  static constexpr uint32_t Bit(TMsgDlgBtn AButton) { return uint32_t(1) << AButton; }
  uint32_t FBits = 0;
};

// The answer of a dialog: the pressed button, as the platform numbers it.
using TModalResult = int32_t;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrClose = 8;
constexpr TModalResult mrHelp = 9;
constexpr TModalResult mrTryAgain = 10;
constexpr TModalResult mrContinue = 11;
constexpr TModalResult mrAll = 12;
constexpr TModalResult mrNoToAll = 13;
constexpr TModalResult mrYesToAll = 14;

TModalResult ModalResultOf(TMsgDlgBtn AButton);
// The button's name as the logs and the console show it ("Abort", "NoToAll").
std::string MsgDlgBtnName(TMsgDlgBtn AButton);
// The text a prompt of the current service shows on the button, with '&'
// before the mnemonic letter ("&Yes", "OK" on Qt).
std::string MsgDlgBtnCaption(TMsgDlgBtn AButton);
// The caption a message dialog of this type gets when none is given:
// "Warning", "Error", "Information", "Confirm", and empty for mtCustom.
std::string MsgDlgTypeCaption(TMsgDlgType AType);

// One prompt as shown.
struct TPromptRequest {
  TMsgDlgType DlgType = mtInformation;
  TMsgDlgButtons Buttons;
  // The button that Enter presses and that the console answers.
  TMsgDlgBtn DefaultButton = mbOK;
  std::string Caption;
  std::string Text;
};

// The answer of a prompt closed without a button (Escape, the window's
// close button): Cancel's when the prompt shows Cancel, else No's when it
// shows No, else that of its only button, else mrCancel. So a Yes/No
// question closed or escaped answers mrNo.
TModalResult PromptEscapeResult(const TPromptRequest& ARequest);

// Shows a prompt and waits for the answer; returns the pressed button's
// modal result, PromptEscapeResult when the prompt was closed without a
// button.
class IPromptService : public virtual IInterface {
public:
  virtual TModalResult Show(const TPromptRequest& ARequest) = 0;
  // The text the service's prompts show on the button; here the platform's
  // English texts ("&Yes", "&No", "OK", "Cancel", "&Try Again", ...).
  virtual std::string ButtonCaption(TMsgDlgBtn AButton);
  // Those English texts.
  static std::string DefaultButtonCaption(TMsgDlgBtn AButton);
};

// The current service; never empty (the console service when none was set).
extern TServiceSlot<IPromptService> PromptServiceSlot;
IRef<IPromptService> PromptServiceGet();
// Installs AService (an empty reference installs the console service) and
// returns the one it replaces.
IRef<IPromptService> PromptServiceSet(IRef<IPromptService> AService);

// Installs a service for the life of the scope and puts the previous back.
class TPromptServiceScope : public TServiceScope<IPromptService> {
public:
  explicit TPromptServiceScope(IRef<IPromptService> AService)
      : TServiceScope(PromptServiceSlot, std::move(AService)) {}
};

// A request made complete: no buttons means OK alone, and a default button
// that is not among the buttons becomes the first button shown.
TPromptRequest PromptRequestMake(std::string ACaption, std::string AText, TMsgDlgType ADlgType,
                                 TMsgDlgButtons AButtons, int ADefaultButton = -1);

// Shows a prompt through the current service. ADefaultButton is a
// TMsgDlgBtn, or -1 for the first button shown.
TModalResult MessageBox(const std::string& ACaption, const std::string& AText, TMsgDlgType ADlgType,
                        TMsgDlgButtons AButtons, int ADefaultButton = -1);
// The same with the type's own caption (MsgDlgTypeCaption).
TModalResult MessageDlg(const std::string& AText, TMsgDlgType ADlgType, TMsgDlgButtons AButtons,
                        int ADefaultButton = -1);

// Used when no user interface exists: writes the prompt to stderr and
// answers the default button.
class TConsolePromptService : public TInterfacedObject, public IPromptService {
public:
  TModalResult Show(const TPromptRequest& ARequest) override;
};

// A prompt shown while a scripted service had no answer for it.
KYX_EXCEPTION_CLASS(EPromptNotScripted, EAssertionFailed);

// For tests: answers prompts from a queue and records every prompt shown.
// A prompt without a queued answer, or whose answer is not one of its
// buttons, raises EPromptNotScripted (and is still recorded).
class TScriptedPromptService : public TInterfacedObject, public IPromptService {
public:
  TScriptedPromptService();
  ~TScriptedPromptService() override;
  TModalResult Show(const TPromptRequest& ARequest) override;

  void AnswerAdd(TModalResult AAnswer);
  // The next prompt is closed without a button: it answers
  // PromptEscapeResult.
  void CloseAdd();
  // Answers still queued.
  size_t AnswersPending() const;
  std::vector<TPromptRequest> Prompts() const;
  // Prompts that found no fitting answer.
  size_t Failures() const;

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace kyx
