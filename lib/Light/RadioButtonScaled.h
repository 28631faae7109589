#pragma once
// The radio button of the forms, the twin of the scaled check box
// (CheckBoxScaled.h): font from the height, width from the caption
// (`AutoWidth`), one picture per visual state (`StateExt`). Disabled, it
// shows rbssCheckedDisabled or rbssUncheckedDisabled and returns to its
// earlier state when enabled again.
//
//   auto* option = new TRadioButtonScaled(form);
//   option->SetParent(group);
//   option->StyleGet(rbssChecked)->Glyph()->SetPicture(onPicture);
//   option->StateExtSet(rbssChecked);   // the platform's Checked follows
//
// The user's click toggles StateExt and fires OnClick; a click while
// disabled does nothing. User-interface thread only.

#include <cstdint>

#include "lib/Light/CheckBoxScaled.h"
#include "platform/rtl/StdCtrls.h"

namespace kyx {

enum TRadioButtonScaledState : uint8_t { rbssUnchecked, rbssChecked, rbssUncheckedDisabled, rbssCheckedDisabled };
KYX_DECLARE_ENUM_TYPEINFO(TRadioButtonScaledState)

// The look of one state (see TCheckBoxScaledStyle).
class TRadioButtonScaledStyle : public TCheckBoxScaledStyle {
  KYX_DECLARE_CLASS(TRadioButtonScaledStyle, TCheckBoxScaledStyle)
public:
  TRadioButtonScaledStyle() = default;
};

class TRadioButtonScaled : public TRadioButton {
  KYX_DECLARE_CLASS(TRadioButtonScaled, TRadioButton)
public:
  explicit TRadioButtonScaled(TComponent* AOwner);
  ~TRadioButtonScaled() override;

  TAlignment AlignmentText() const { return FCore.AlignmentText(); }
  void AlignmentTextSet(TAlignment AValue) { FCore.AlignmentTextSet(AValue); }
  bool AutoWidth() const { return FCore.AutoWidth(); }
  void AutoWidthSet(bool AValue) { FCore.AutoWidthSet(AValue); }
  bool PushLike() const { return FCore.PushLike(); }
  void PushLikeSet(bool AValue) { FCore.PushLikeSet(AValue); }
  // The visual state. A change repaints and remembers the state to return
  // to on enabling; unless the form is loading or a user's click is under
  // way, Checked becomes true for the checked states (without a click).
  TRadioButtonScaledState StateExt() const { return FStateExt; }
  void StateExtSet(TRadioButtonScaledState AValue);
  // The state shown again when the control is enabled.
  TRadioButtonScaledState StateExtEnabled() const { return FStateExtEnabled; }

  TRadioButtonScaledStyle* StyleGet(TRadioButtonScaledState ARadioButtonState) const {
    return FStyles[ARadioButtonState];
  }
  void StyleSet(TRadioButtonScaledState ARadioButtonState, TRadioButtonScaledStyle* AValue);
  TRadioButtonScaledStyle* StyleUnchecked() const { return StyleGet(rbssUnchecked); }
  void StyleUncheckedSet(TRadioButtonScaledStyle* AValue) { StyleSet(rbssUnchecked, AValue); }
  TRadioButtonScaledStyle* StyleChecked() const { return StyleGet(rbssChecked); }
  void StyleCheckedSet(TRadioButtonScaledStyle* AValue) { StyleSet(rbssChecked, AValue); }
  TRadioButtonScaledStyle* StyleUncheckedDisabled() const { return StyleGet(rbssUncheckedDisabled); }
  void StyleUncheckedDisabledSet(TRadioButtonScaledStyle* AValue) { StyleSet(rbssUncheckedDisabled, AValue); }
  TRadioButtonScaledStyle* StyleCheckedDisabled() const { return StyleGet(rbssCheckedDisabled); }
  void StyleCheckedDisabledSet(TRadioButtonScaledStyle* AValue) { StyleSet(rbssCheckedDisabled, AValue); }

  // The rbssChecked glyph scaled to the height (see TScaledCheckCore).
  int32_t GlyphWidth() const { return FCore.GlyphWidth(); }

  // Copies every stored property into another TRadioButtonScaled.
  void AssignTo(TPersistent* ADest) override;

  // While enabled: the user's click toggles StateExt, then OnClick; a
  // click the program causes only fires OnClick. Disabled: nothing.
  void Click() override;

  int32_t HeightAdjusted() const { return FCore.HeightAdjusted(); }

protected:
  void CreateParams(TCreateParams& AParams) override;
  void Resize() override;
  void WndProc(TMessage& AMessage) override;

private:
  void StateExtStore(TRadioButtonScaledState AValue);
  void StyleChanged(TObject* ASender);

  TScaledCheckCore FCore;
  TRadioButtonScaledState FStateExt = rbssUnchecked;
  TRadioButtonScaledState FStateExtEnabled = rbssUnchecked;
  TRadioButtonScaledStyle* FStyles[4] = {};
};

// Registers the module's classes by name for the form resources; called
// from kyxLight_Register.
void RadioButtonScaled_UnitRegister();

}  // namespace kyx
