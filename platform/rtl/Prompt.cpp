/*
 * Builds prompt requests, passes them to the current service, and implements two services: one
 * that writes to stderr and one that answers from a queue. MessageDlg adds a caption and calls
 * MessageBox, which completes the request through PromptRequestMake before Show sees it. A
 * button's enum value is both its bit in a set and its index into the tables here, while answers
 * are modal results with their own numbering; ModalResultOf converts from the first to the second.
 * The scripted service keeps its queue, recorded prompts and failure count under one lock.
 */
#include "platform/rtl/Prompt.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace kyx {

namespace {

std::string ButtonsText(TMsgDlgButtons AButtons) {
  std::string text;
  for (TMsgDlgBtn b : AButtons.ToVector()) {
    if (!text.empty()) text += ", ";
    text += MsgDlgBtnName(b);
  }
  return text;
}

}  // namespace

std::vector<TMsgDlgBtn> TMsgDlgButtons::ToVector() const {
  std::vector<TMsgDlgBtn> result;
  // Walking the enum upwards gives display order however the set was built: {mbCancel, mbYes}
  // comes out as mbYes, mbCancel.
  for (int b = 0; b < cMsgDlgBtnCount; ++b)
    if (Contains(static_cast<TMsgDlgBtn>(b))) result.push_back(static_cast<TMsgDlgBtn>(b));
  return result;
}

TModalResult ModalResultOf(TMsgDlgBtn AButton) {
  // Must follow the order of TMsgDlgBtn: mbOK is 2 and finds mrOk, whose value is 1. A missing
  // last entry would still compile and answer 0, which is mrNone.
  static constexpr TModalResult results[cMsgDlgBtnCount] = {
      mrYes, mrNo,      mrOk,       mrCancel, mrAbort, mrRetry,    mrIgnore,
      mrAll, mrNoToAll, mrYesToAll, mrHelp,   mrClose, mrTryAgain, mrContinue};
  return (AButton >= 0 && AButton < cMsgDlgBtnCount) ? results[AButton] : mrNone;
}

std::string MsgDlgBtnName(TMsgDlgBtn AButton) {
  // Same order as the enum. A missing last entry would be a null pointer, from which no
  // std::string can be built.
  static const char* const names[cMsgDlgBtnCount] = {
      "Yes", "No",      "OK",       "Cancel", "Abort", "Retry",    "Ignore",
      "All", "NoToAll", "YesToAll", "Help",   "Close", "TryAgain", "Continue"};
  return (AButton >= 0 && AButton < cMsgDlgBtnCount) ? names[AButton] : std::string();
}

std::string MsgDlgBtnCaption(TMsgDlgBtn AButton) { return PromptServiceGet()->ButtonCaption(AButton); }

std::string IPromptService::ButtonCaption(TMsgDlgBtn AButton) { return DefaultButtonCaption(AButton); }

std::string IPromptService::DefaultButtonCaption(TMsgDlgBtn AButton) {
  static const char* const captions[cMsgDlgBtnCount] = {
      "&Yes", "&No", "OK", "Cancel", "&Abort", "&Retry", "&Ignore", "&All", "N&o to All", "Yes to &All",
      "&Help", "&Close", "&Try Again", "&Continue"};
  return (AButton >= 0 && AButton < cMsgDlgBtnCount) ? captions[AButton] : std::string();
}

std::string MsgDlgTypeCaption(TMsgDlgType AType) {
  // mtCustom leaves the switch and gets the empty caption below.
  switch (AType) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirm";
    case mtCustom: break;
  }
  return {};
}

// Constant initialisation makes the slot ready before any dynamic initialiser runs, whatever the
// order of the source files.
constinit TServiceSlot<IPromptService> PromptServiceSlot{&ServiceSingleton<IPromptService, TConsolePromptService>};

IRef<IPromptService> PromptServiceGet() { return PromptServiceSlot.Get(); }

IRef<IPromptService> PromptServiceSet(IRef<IPromptService> AService) { return PromptServiceSlot.Set(std::move(AService)); }

TPromptRequest PromptRequestMake(std::string ACaption, std::string AText, TMsgDlgType ADlgType,
                                 TMsgDlgButtons AButtons, int ADefaultButton) {
  TPromptRequest r;
  r.DlgType = ADlgType;
  // A box without buttons could never be answered; the platform shows OK then.
  r.Buttons = AButtons.Empty() ? TMsgDlgButtons{mbOK} : AButtons;
  // The range test must come first, because Contains shifts by the value and a shift by -1 is
  // undefined.
  const bool known = ADefaultButton >= 0 && ADefaultButton < cMsgDlgBtnCount &&
                     r.Buttons.Contains(static_cast<TMsgDlgBtn>(ADefaultButton));
  // Buttons holds at least OK by now, so front() is valid. With {mbNo, mbYes} and -1 the default
  // becomes mbYes.
  r.DefaultButton = known ? static_cast<TMsgDlgBtn>(ADefaultButton) : r.Buttons.ToVector().front();
  r.Caption = std::move(ACaption);
  r.Text = std::move(AText);
  return r;
}

TModalResult PromptEscapeResult(const TPromptRequest& ARequest) {
  // Cancel is tested before No, so a Yes/No/Cancel prompt answers mrCancel.
  if (ARequest.Buttons.Contains(mbCancel)) return mrCancel;
  if (ARequest.Buttons.Contains(mbNo)) return mrNo;
  const std::vector<TMsgDlgBtn> buttons = ARequest.Buttons.ToVector();
  // A lone OK answers mrOk. Abort/Retry/Ignore answers mrCancel although it has no such button, so
  // callers must expect that value too.
  return buttons.size() == 1 ? ModalResultOf(buttons.front()) : mrCancel;
}

TModalResult MessageBox(const std::string& ACaption, const std::string& AText, TMsgDlgType ADlgType,
                        TMsgDlgButtons AButtons, int ADefaultButton) {
  // The temporary reference lasts until Show returns, so replacing the service during the prompt
  // does not release the one showing it.
  return PromptServiceGet()->Show(PromptRequestMake(ACaption, AText, ADlgType, AButtons, ADefaultButton));
}

TModalResult MessageDlg(const std::string& AText, TMsgDlgType ADlgType, TMsgDlgButtons AButtons,
                        int ADefaultButton) {
  return MessageBox(MsgDlgTypeCaption(ADlgType), AText, ADlgType, AButtons, ADefaultButton);
}

// ---------------------------------------------------------------------------

TModalResult TConsolePromptService::Show(const TPromptRequest& ARequest) {
  // Built as one string so that the whole prompt goes out in a single fputs call.
  const std::string report = "[" + ARequest.Caption + "] " + ARequest.Text + "\n  (" +
                             ButtonsText(ARequest.Buttons) + ") -> " + MsgDlgBtnName(ARequest.DefaultButton) +
                             "\n";
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
  return ModalResultOf(ARequest.DefaultButton);
}

// ---------------------------------------------------------------------------

struct TScriptedPromptService::TState {
  std::mutex Lock;
  // cClosed stands for a prompt closed without a button.
  static constexpr TModalResult cClosed = -1;
  std::deque<TModalResult> Answers;
  std::vector<TPromptRequest> Prompts;
  size_t Failures = 0;
};

TScriptedPromptService::TScriptedPromptService() : FState(std::make_unique<TState>()) {}
TScriptedPromptService::~TScriptedPromptService() = default;

TModalResult TScriptedPromptService::Show(const TPromptRequest& ARequest) {
  // Filled under the lock but reported after its release, so neither the output nor the throw
  // happens while other callers wait.
  std::string failure;
  TModalResult answer = mrNone;
  {
    std::lock_guard<std::mutex> lock(FState->Lock);
    FState->Prompts.push_back(ARequest);
    if (FState->Answers.empty()) {
      failure = "Unexpected prompt";
    } else {
      answer = FState->Answers.front();
      // The answer is used up even if it turns out not to fit, so the next prompt gets the one
      // after it.
      FState->Answers.pop_front();
      // Closing is open to every prompt.
      const bool closed = answer == TState::cClosed;
      if (closed) answer = PromptEscapeResult(ARequest);
      // A closed prompt skips the button check, since its result may match no button, as mrCancel
      // does for Abort/Retry/Ignore.
      bool offered = closed;
      for (TMsgDlgBtn b : ARequest.Buttons.ToVector()) offered = offered || ModalResultOf(b) == answer;
      // With mrRetry (4) queued for a Yes/No prompt, 4 is compared with 6 and 7, nothing matches,
      // and the prompt fails.
      if (!offered) failure = "Scripted answer " + std::to_string(answer) + " is not a button of the prompt";
    }
    if (!failure.empty()) ++FState->Failures;
  }
  if (!failure.empty()) {
    // Also on stderr: the code under test may swallow the exception.
    failure += " [" + ARequest.Caption + "] " + ARequest.Text + " (" + ButtonsText(ARequest.Buttons) + ")";
    std::fprintf(stderr, "%s\n", failure.c_str());
    throw EPromptNotScripted(failure);
  }
  return answer;
}

void TScriptedPromptService::AnswerAdd(TModalResult AAnswer) {
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->Answers.push_back(AAnswer);
}

void TScriptedPromptService::CloseAdd() {
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->Answers.push_back(TState::cClosed);
}

size_t TScriptedPromptService::AnswersPending() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->Answers.size();
}

std::vector<TPromptRequest> TScriptedPromptService::Prompts() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  // Returns a copy made under the lock, so later prompts do not change what the caller holds.
  return FState->Prompts;
}

size_t TScriptedPromptService::Failures() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->Failures;
}

}  // namespace kyx
