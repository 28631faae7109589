/*
 * Keeps the four-valued visual state, the platform's Checked and the enabled flag in step. Changes
 * come from StateExtSet (properties and user clicks), from BM_SETCHECK and from CM_ENABLEDCHANGED,
 * and all end in StateExtStore, which also keeps the state to return to. StateExtSet passes the
 * state on to Checked with clicks disabled, so the change does not come back through BM_SETCHECK.
 * FCore is handed each message with the current state's picture and tells whether a user's click
 * is under way.
 */
#include "lib/Light/RadioButtonScaled.h"

#include "lib/Light/kyxImagePicture.h"
#include "lib/Light/kyxScaledControls.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TRadioButtonScaledState, "rbssUnchecked", "rbssChecked", "rbssUncheckedDisabled",
                  "rbssCheckedDisabled")

KYX_IMPLEMENT_CLASS(TRadioButtonScaledStyle) {}

KYX_IMPLEMENT_CLASS(TRadioButtonScaled) {
  b.Prop("AlignmentText", &TRadioButtonScaled::AlignmentText, &TRadioButtonScaled::AlignmentTextSet)
      .Default(taLeftJustify);
  b.Prop("AutoWidth", &TRadioButtonScaled::AutoWidth, &TRadioButtonScaled::AutoWidthSet);
  b.Prop("PushLike", &TRadioButtonScaled::PushLike, &TRadioButtonScaled::PushLikeSet).Default(false);
  b.Prop("StateExt", &TRadioButtonScaled::StateExt, &TRadioButtonScaled::StateExtSet);
  b.Prop("StyleUnchecked", &TRadioButtonScaled::StyleUnchecked, &TRadioButtonScaled::StyleUncheckedSet);
  b.Prop("StyleChecked", &TRadioButtonScaled::StyleChecked, &TRadioButtonScaled::StyleCheckedSet);
  b.Prop("StyleUncheckedDisabled", &TRadioButtonScaled::StyleUncheckedDisabled,
         &TRadioButtonScaled::StyleUncheckedDisabledSet);
  b.Prop("StyleCheckedDisabled", &TRadioButtonScaled::StyleCheckedDisabled,
         &TRadioButtonScaled::StyleCheckedDisabledSet);
}

namespace {

TRadioButtonScaledState RadioButtonScaled_DisabledState(bool AChecked) {
  return AChecked ? rbssCheckedDisabled : rbssUncheckedDisabled;
}

}  // namespace

TRadioButtonScaled::TRadioButtonScaled(TComponent* AOwner) : TRadioButton(AOwner), FCore(*this) {
  for (TRadioButtonScaledStyle*& style : FStyles) {
    style = new TRadioButtonScaledStyle();
    style->OnChange = TNotifyEvent::Of(this, &TRadioButtonScaled::StyleChanged);
  }
  // The checked picture alone serves for the width, so toggling the state does not change it.
  FCore.WidthGlyphSet(FStyles[rbssChecked]->Glyph());
}

TRadioButtonScaled::~TRadioButtonScaled() {
  // FCore must let go of the glyph before the style it came from is deleted.
  FCore.WidthGlyphSet(nullptr);
  for (TRadioButtonScaledStyle*& style : FStyles) {
    delete style;
    style = nullptr;
  }
}

void TRadioButtonScaled::StateExtStore(TRadioButtonScaledState AValue) {
  if (FStateExt == AValue) return;
  FStateExt = AValue;
  // While disabled, a disabled state is translated to its enabled twin: rbssCheckedDisabled means
  // rbssChecked on enabling. An enabled state stored while disabled is shown but leaves the
  // remembered one alone.
  if (Enabled())
    FStateExtEnabled = AValue;
  else if (AValue == rbssUncheckedDisabled)
    FStateExtEnabled = rbssUnchecked;
  else if (AValue == rbssCheckedDisabled)
    FStateExtEnabled = rbssChecked;
  Invalidate();
}

void TRadioButtonScaled::StateExtSet(TRadioButtonScaledState AValue) {
  if (FStateExt == AValue) return;
  StateExtStore(AValue);
  if (ComponentState().Contains(csLoading) || FCore.InClick()) return;
  // Keeps SetChecked from firing a click and WndProc from storing the state again. Without it,
  // rbssCheckedDisabled set on an enabled control would be overwritten by rbssChecked through
  // BM_SETCHECK.
  TClicksDisabledScope noClicks(*this);
  SetChecked(AValue == rbssChecked || AValue == rbssCheckedDisabled);
}

void TRadioButtonScaled::StyleSet(TRadioButtonScaledState ARadioButtonState, TRadioButtonScaledStyle* AValue) {
  FStyles[ARadioButtonState]->Assign(AValue);
}

void TRadioButtonScaled::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TRadioButtonScaled*>(ADest);
  // A null destination ends here too, since the cast yields null for it.
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  ScaledControlAssign(*this, *dest);
}

void TRadioButtonScaled::Click() {
  if (!Enabled()) return;
  // During the user's click StateExtSet only stores the state and leaves Checked alone. An enabled
  // control that was given a disabled state keeps it and fires no OnClick.
  if (FCore.InClick()) {
    if (FStateExt == rbssUnchecked)
      StateExtSet(rbssChecked);
    else if (FStateExt == rbssChecked)
      StateExtSet(rbssUnchecked);
    else
      return;
  }
  inherited::Click();
}

void TRadioButtonScaled::CreateParams(TCreateParams& AParams) {
  inherited::CreateParams(AParams);
  FCore.CreateParams(AParams);
}

void TRadioButtonScaled::Resize() {
  inherited::Resize();
  FCore.AutoWidthApply();
}

void TRadioButtonScaled::WndProc(TMessage& AMessage) {
  if (AMessage.Msg == CM_ENABLEDCHANGED) {
    if (Enabled()) {
      StateExtStore(FStateExtEnabled);
    } else {
      // Enabled() is already false here, so StateExtStore derives the remembered state from the
      // disabled one, which follows Checked. Putting the earlier state back afterwards lets
      // enabling restore exactly what was shown, even where it differed from Checked.
      const TRadioButtonScaledState enabledState = FStateExt;
      StateExtStore(RadioButtonScaled_DisabledState(Checked()));
      FStateExtEnabled = enabledState;
    }
  }
  // No key handling of its own: only the mouse marks a user's click.
  TkyxImagePicture* glyph = FStateExt <= rbssCheckedDisabled ? FStyles[FStateExt]->Glyph() : nullptr;
  // Runs after the enabled change above, so the inherited handling of that message already gets
  // the new state's picture.
  FCore.WndProc(AMessage, glyph,
                FStateExt == rbssUncheckedDisabled || FStateExt == rbssCheckedDisabled, false,
                [this](TMessage& AInner) { inherited::WndProc(AInner); });
  // Follows a check mark set by the platform or the program. On a disabled control BST_CHECKED
  // stores rbssCheckedDisabled, and enabling then shows rbssChecked.
  if (AMessage.Msg == BM_SETCHECK && !FCore.InClick() && !ClicksDisabled()) {
    const bool checked = AMessage.WParam != BST_UNCHECKED;
    StateExtStore(Enabled() ? (checked ? rbssChecked : rbssUnchecked) : RadioButtonScaled_DisabledState(checked));
  }
}

void TRadioButtonScaled::StyleChanged(TObject* /*ASender*/) { FCore.AutoWidthApply(); }

void RadioButtonScaled_UnitRegister() {
  // The look-up by name lets a repeated call pass without registering the class twice.
  if (GetClass(TRadioButtonScaled::StaticClass()->Name()) != TRadioButtonScaled::StaticClass())
    RegisterClass(TRadioButtonScaled::StaticClass());
}

}  // namespace kyx
