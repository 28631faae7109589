#include "lib/Light/RadioButtonScaled.h"

#include "lib/Light/EditScaled.h"
#include "lib/Light/kyxImagePicture.h"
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

constexpr double CRadioButtonScaled_PushLikeFontRatio = 2.0 / 3.0;

TRadioButtonScaledState RadioButtonScaled_DisabledState(bool AChecked) {
  return AChecked ? rbssCheckedDisabled : rbssUncheckedDisabled;
}

}  // namespace

TRadioButtonScaled::TRadioButtonScaled(TComponent* AOwner) : TRadioButton(AOwner) {
  for (TRadioButtonScaledStyle*& style : FStyles) {
    style = new TRadioButtonScaledStyle();
    style->OnChange = TNotifyEvent::Of(this, &TRadioButtonScaled::StyleChanged);
  }
}

TRadioButtonScaled::~TRadioButtonScaled() {
  for (TRadioButtonScaledStyle*& style : FStyles) {
    delete style;
    style = nullptr;
  }
}

void TRadioButtonScaled::AlignmentTextSet(TAlignment AValue) {
  if (FAlignmentText == AValue) return;
  FAlignmentText = AValue;
  RecreateWnd();
}

void TRadioButtonScaled::AutoWidthSet(bool AValue) {
  if (FAutoWidth == AValue) return;
  FAutoWidth = AValue;
  AutoWidthApply();
}

void TRadioButtonScaled::PushLikeSet(bool AValue) {
  if (FPushLike == AValue) return;
  FPushLike = AValue;
  RecreateWnd();
}

void TRadioButtonScaled::StateExtStore(TRadioButtonScaledState AValue) {
  if (FStateExt == AValue) return;
  FStateExt = AValue;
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
  if (ComponentState().Contains(csLoading) || FInClick) return;
  TClicksDisabledScope noClicks(*this);
  SetChecked(AValue == rbssChecked || AValue == rbssCheckedDisabled);
}

void TRadioButtonScaled::StyleSet(TRadioButtonScaledState ARadioButtonState, TRadioButtonScaledStyle* AValue) {
  FStyles[ARadioButtonState]->Assign(AValue);
}

int32_t TRadioButtonScaled::GlyphWidth() const {
  return ScaledCheckGlyphWidth(Height(), FPushLike, FStyles[rbssChecked]->Glyph());
}

void TRadioButtonScaled::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TRadioButtonScaled*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  ScaledControlAssign(*this, *dest);
}

void TRadioButtonScaled::Click() {
  if (!Enabled()) return;
  if (FInClick) {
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
  ScaledCheckCreateParams(AParams, FPushLike, FAlignmentText);
  FHeightAdjusted = 0;
}

void TRadioButtonScaled::Resize() {
  inherited::Resize();
  AutoWidthApply();
}

void TRadioButtonScaled::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case WM_LBUTTONDOWN:
      FInClick = true;
      break;
    case WM_LBUTTONUP:
      try {
        inherited::WndProc(AMessage);
      } catch (...) {
        FInClick = false;
        throw;
      }
      FInClick = false;
      return;
    case CM_ENABLEDCHANGED:
      if (Enabled()) {
        StateExtStore(FStateExtEnabled);
      } else {
        const TRadioButtonScaledState enabledState = FStateExt;
        StateExtStore(RadioButtonScaled_DisabledState(Checked()));
        FStateExtEnabled = enabledState;
      }
      break;
    case WM_PAINT:
      if (AMessage.WParam != 0 && ScaledCheckPaintsItself(FPushLike, FStyles[rbssChecked]->Glyph())) {
        ControlStateInclude(csCustomPaint);
        ScaledCheckPaint(*this, *reinterpret_cast<TCanvas*>(AMessage.WParam), FStyles[FStateExt]->Glyph(),
                         GlyphWidth(), FStateExt == rbssUncheckedDisabled || FStateExt == rbssCheckedDisabled);
        ControlStateExclude(csCustomPaint);
        AMessage.Result = 0;
        return;
      }
      break;
    default:
      break;
  }
  inherited::WndProc(AMessage);
  switch (AMessage.Msg) {
    case BM_SETCHECK:
      if (!FInClick && !ClicksDisabled()) {
        const bool checked = AMessage.WParam != BST_UNCHECKED;
        StateExtStore(Enabled() ? (checked ? rbssChecked : rbssUnchecked) : RadioButtonScaled_DisabledState(checked));
      }
      break;
    case WM_SIZE:
      ScaledFontFromHeight(*this, FPushLike ? CRadioButtonScaled_PushLikeFontRatio : 1.0, FHeightAdjusted,
                           FInFontResize);
      break;
    case CM_FONTCHANGED:
    case CM_TEXTCHANGED:
      AutoWidthApply();
      break;
    default:
      break;
  }
}

void TRadioButtonScaled::StyleChanged(TObject* /*ASender*/) { AutoWidthApply(); }

void TRadioButtonScaled::AutoWidthApply() {
  const TComponentState state = ComponentState();
  if (state.Contains(csReading) || state.Contains(csDestroying)) return;
  if (!FAutoWidth) {
    Invalidate();
    return;
  }
  SetWidth(ScaledCheckAutoWidth(*this, FPushLike, GlyphWidth()));
}

void RadioButtonScaled_Register() {
  if (GetClass(TRadioButtonScaled::StaticClass()->Name()) != TRadioButtonScaled::StaticClass())
    RegisterClass(TRadioButtonScaled::StaticClass());
}

}  // namespace kyx
