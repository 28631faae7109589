/*
 * Keeps track of which forms exist, which one is active and which wait to be freed. A form enters
 * the screen's list in its constructor and leaves it on destruction, when the application also
 * drops its pointers to it. Activation reported by the platform passes through ActiveChanged,
 * which updates the screen and then sends the form a message that WndProc turns into the event.
 * Closing lets OnClose pick the action; a form to be freed is queued on the application and
 * deleted by a later ProcessMessages.
 */
#include "platform/rtl/Forms.h"

#include <algorithm>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TFormBorderStyle, "bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin")
KYX_ENUM_TYPEINFO(TCloseAction, "caNone", "caHide", "caFree", "caMinimize")

// --- TScrollingWinControl ------------------------------------------------------

KYX_IMPLEMENT_CLASS(TScrollingWinControl) {}

TScrollingWinControl::TScrollingWinControl(TComponent* AOwner) : TWinControl(AOwner) {}

// --- TCustomForm -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TCustomForm) {
  b.Prop("Caption", &TCustomForm::Text, &TCustomForm::SetText);
  // The default given here repeats the initial value of FBorderStyle in the class; change both
  // together.
  b.Prop("BorderStyle", &TCustomForm::BorderStyle, &TCustomForm::SetBorderStyle).Default(bsSizeable);
  // A form starts hidden; Show makes it visible.
  b.Prop("Visible", &TCustomForm::Visible, &TCustomForm::SetVisible).Default(false);
}

TCustomForm::TCustomForm(TComponent* AOwner) : TScrollingWinControl(AOwner) {
  // Written to the field, not through SetVisible, so construction raises neither OnShow nor
  // OnHide.
  FVisible = false;
  FColor = clBtnFace;
  FParentColor = false;
  FParentFont = false;
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  SetBounds(0, 0, 320, 240);
  Screen()->FormAdd(this);
}

TCustomForm::~TCustomForm() {
  // Repeats what BeforeDestruction does. Both calls do nothing for a form that is already out of
  // the lists, so running them twice does no harm.
  Screen()->FormRemove(this);
  Application()->FormDestroyed(this);
}

void TCustomForm::BeforeDestruction() {
  // The form leaves the lists before the inherited teardown starts, so code run by that teardown
  // no longer finds it through Screen() or as the main form.
  Screen()->FormRemove(this);
  Application()->FormDestroyed(this);
  TScrollingWinControl::BeforeDestruction();
}

void TCustomForm::SetBorderStyle(TFormBorderStyle AValue) {
  if (AValue == FBorderStyle) return;
  FBorderStyle = AValue;
  // The border style takes effect in CreateParams, which is read when a window is made, so an
  // existing window has to be made again.
  RecreateWnd();
}

void TCustomForm::CreateParams(TCreateParams& AParams) {
  TScrollingWinControl::CreateParams(AParams);
  // Such a form keeps the child window styles that the base class chose.
  if (Parent() != nullptr) return;  // a form placed inside another control
  AParams.Style &= ~(WS_CHILD | WS_CLIPSIBLINGS);
  if (FBorderStyle == bsNone) AParams.Style |= WS_POPUP;
  if (FBorderStyle == bsToolWindow || FBorderStyle == bsSizeToolWin) AParams.ExStyle |= WS_EX_TOOLWINDOW;
}

void TCustomForm::Show() {
  SetVisible(true);
  BringToFront();
}

void TCustomForm::Hide() { SetVisible(false); }

void TCustomForm::Close() {
  // This value stands when OnClose is unassigned or leaves its argument alone.
  TCloseAction action = caHide;
  DoClose(action);
  switch (action) {
    case caNone:
      return;
    case caHide:
    case caMinimize:
      Hide();
      return;
    case caFree:
      Hide();
      // Close may have been called from one of the form's own handlers, so deleting it here would
      // pull the object from under the running code.
      Application()->FormReleaseLater(this);
      return;
  }
}

void TCustomForm::CloseQuery() { Close(); }

void TCustomForm::SetActiveControl(TWinControl* AValue) {
  if (AValue == FActiveControl) return;
  // Accepts nullptr, which clears the choice, or a control whose parent form is this one; the form
  // itself is refused.
  if (AValue != nullptr && (AValue == this || GetParentForm(AValue) != this))
    throw EInvalidOperation("Invalid ActiveControl value");
  FActiveControl = AValue;
  // While the form is inactive only the field changes, so the focus is not taken from another
  // form.
  if (AValue != nullptr && FActive && AValue->CanFocus()) AValue->SetFocus();
}

void TCustomForm::ActiveChanged(bool AActive) {
  // Repeated reports of the same state stop here, so the events fire once per change.
  if (AActive == FActive) return;
  FActive = AActive;
  if (AActive) {
    // Set before Activate, so an OnActivate handler already sees this form as
    // Screen()->ActiveForm().
    Screen()->ActiveFormSet(this);
    Activate();
  } else {
    // The next form may report its activation before this one reports the loss. If B is already
    // the active form when A gets false, B must stay.
    if (Screen()->ActiveForm() == this) Screen()->ActiveFormSet(nullptr);
    Deactivate();
  }
}

void TCustomForm::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case CM_ACTIVATE:
      if (OnActivate) OnActivate(this);
      break;
    case CM_DEACTIVATE:
      if (OnDeactivate) OnDeactivate(this);
      break;
    default:
      break;
  }
  // The base class runs after the handler, so a handler must not delete the form directly; closing
  // with caFree defers that.
  TScrollingWinControl::WndProc(AMessage);
}

void TCustomForm::VisibleChanged() {
  TScrollingWinControl::VisibleChanged();
  if (Visible())
    DoShow();
  else
    DoHide();
}

void TCustomForm::Notification(TComponent* AComponent, TOperation AOperation) {
  TScrollingWinControl::Notification(AComponent, AOperation);
  // Without this the pointer would dangle once the control is gone.
  if (AOperation == opRemove && AComponent == FActiveControl) FActiveControl = nullptr;
}

void TCustomForm::Activate() { Perform(CM_ACTIVATE); }
void TCustomForm::Deactivate() { Perform(CM_DEACTIVATE); }

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}

void TCustomForm::DoClose(TCloseAction& AAction) {
  if (OnClose) OnClose(this, AAction);
}

// --- TForm, frames -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TForm) {}

TForm::TForm(TComponent* AOwner) : TCustomForm(AOwner) {}

KYX_IMPLEMENT_CLASS(TCustomFrame) {}

TCustomFrame::TCustomFrame(TComponent* AOwner) : TScrollingWinControl(AOwner) {
  // A frame takes the same control style and starting size as a form but does not join the
  // screen's list.
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  SetBounds(0, 0, 320, 240);
}

KYX_IMPLEMENT_CLASS(TFrame) {}

TFrame::TFrame(TComponent* AOwner) : TCustomFrame(AOwner) {}

// --- TScreen -----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TScreen) {}

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

TScreen::~TScreen() = default;

TCustomForm* TScreen::Forms(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= FormCount()) throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FForms[static_cast<size_t>(AIndex)];
}

TWinControl* TScreen::ActiveControl() const { return FActiveForm ? FActiveForm->ActiveControl() : nullptr; }

void TScreen::SetCursor(TCursor AValue) {
  if (AValue == FCursor) return;
  // The shape is stored even when no control service is registered; then nothing is told of the
  // change.
  FCursor = AValue;
  if (IRef<IControlService> service = ControlServiceSlot.Get()) service->ScreenCursorSet(AValue);
}

void TScreen::FormAdd(TCustomForm* AForm) {
  if (std::find(FForms.begin(), FForms.end(), AForm) == FForms.end()) FForms.push_back(AForm);
}

void TScreen::FormRemove(TCustomForm* AForm) {
  // Removing keeps the remaining forms in creation order.
  FForms.erase(std::remove(FForms.begin(), FForms.end(), AForm), FForms.end());
  if (FActiveForm == AForm) FActiveForm = nullptr;
}

void TScreen::ActiveFormSet(TCustomForm* AForm) { FActiveForm = AForm; }

// --- TApplication ------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TApplication) {}

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() = default;

void TApplication::SetMainForm(TCustomForm* AValue) { FMainForm = AValue; }

void TApplication::ProcessMessages() {
  if (IRef<IControlService> service = ControlServiceSlot.Get()) service->ProcessMessages();
  // Runs after the events, so a form closed with caFree by one of them is freed in this same call,
  // once its handler has returned.
  ReleasedFree();
}

void TApplication::FormDestroyed(TCustomForm* AForm) {
  if (FMainForm == AForm) FMainForm = nullptr;
  // A form deleted by other code while it waits in the queue must leave it, or ReleasedFree would
  // delete it a second time.
  FReleased.erase(std::remove(FReleased.begin(), FReleased.end(), AForm), FReleased.end());
}

void TApplication::FormReleaseLater(TCustomForm* AForm) {
  // Closing a form twice still queues it once, hence one delete.
  if (std::find(FReleased.begin(), FReleased.end(), AForm) == FReleased.end()) FReleased.push_back(AForm);
}

void TApplication::ReleasedFree() {
  while (!FReleased.empty()) {
    TCustomForm* form = FReleased.back();
    // Taken off before the delete, because the form's destruction calls FormDestroyed, which edits
    // this same vector. Testing for empty on each round, with no iterator held, also copes with
    // forms queued or removed meanwhile. The last one queued goes first.
    FReleased.pop_back();
    delete form;
  }
}

TScreen* Screen() {
  // Never deleted, so forms destroyed late in the process can still sign off here.
  static TScreen* screen = new TScreen(nullptr);
  return screen;
}

TApplication* Application() {
  static TApplication* application = new TApplication(nullptr);
  return application;
}

}  // namespace kyx
