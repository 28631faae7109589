#pragma once
// The check box of the forms. Its font follows its height (the height
// itself, two thirds of it when push-like), its width can follow its
// caption (`AutoWidth`), and it can draw itself from pictures, one per
// visual state (`StateExt`), instead of the system's check mark.
//
//   auto* box = new TCheckBoxScaled(form);
//   box->SetParent(form);
//   box->StyleGet(cbssChecked)->Glyph()->SetPicture(checkedPicture);
//   box->StyleGet(cbssUnchecked)->Glyph()->SetPicture(uncheckedPicture);
//   box->SetCaption("Loop");
//   box->AutoWidthSet(true);          // caption + glyph + 5 pixels
//   box->StateExtSet(cbssChecked);    // no OnClick: the program's change
//
// The user's click toggles StateExt and fires OnClick; state changes made
// by the program never fire it. The helpers below the class are shared
// with the scaled radio button (RadioButtonScaled.h).
//
// Failure: a state outside the enumeration reaching the user's toggle
// fails the consistency check "StateExt = "%d" is not supported"
// (EAssertionFailed). User-interface thread only.

#include <cstdint>
#include <functional>

#include "platform/rtl/StdCtrls.h"

namespace kyx {

class TCanvas;
class TkyxImagePicture;

enum TCheckBoxScaledState : uint8_t {
  cbssUnchecked,
  cbssChecked,
  cbssUncheckedPartly,
  cbssCheckedPartly,
  cbssUncheckedDisabled,
  cbssCheckedDisabled
};
KYX_DECLARE_ENUM_TYPEINFO(TCheckBoxScaledState)

// The look of one state: its glyph picture (owned), and OnChange whenever
// the glyph changes. Assigning a style copies the glyph.
class TCheckBoxScaledStyle : public TPersistent {
  KYX_DECLARE_CLASS(TCheckBoxScaledStyle, TPersistent)
public:
  TCheckBoxScaledStyle();
  ~TCheckBoxScaledStyle() override;

  TkyxImagePicture* Glyph() const { return FGlyph; }
  // Copies AValue into the owned glyph.
  void GlyphSet(TkyxImagePicture* AValue);

  void Assign(TPersistent* ASource) override;

  TNotifyEvent OnChange;

private:
  void GlyphChanged(TObject* ASender);

  TkyxImagePicture* FGlyph;
};

// What the scaled check box and radio button share: caption alignment,
// push-like look and AutoWidth, the font fitted to the height, the flag of
// a user's click, and their own painting from the state's glyph. The
// control owns it and passes its window procedure through WndProc.
class TScaledCheckCore {
public:
  explicit TScaledCheckCore(TWinControl& AControl) : FControl(AControl) {}

  // Each change of AlignmentText or PushLike makes the window again; an
  // AutoWidth change applies the width.
  TAlignment AlignmentText() const { return FAlignmentText; }
  void AlignmentTextSet(TAlignment AValue);
  bool AutoWidth() const { return FAutoWidth; }
  void AutoWidthSet(bool AValue);
  bool PushLike() const { return FPushLike; }
  void PushLikeSet(bool AValue);
  int32_t HeightAdjusted() const { return FHeightAdjusted; }
  // A user's press (until its release) or key release is under way.
  bool InClick() const { return FInClick; }

  // The glyph that sets the width of every state's glyph.
  void WidthGlyphSet(TkyxImagePicture* AGlyph) { FWidthGlyph = AGlyph; }
  // 0 when the height is 0, when push-like or when the width glyph has no
  // height; otherwise that glyph scaled to the height, aspect kept
  // (truncated).
  int32_t GlyphWidth() const;

  // Push-like and caption-alignment styles; the font is fitted again at
  // the next size message.
  void CreateParams(TCreateParams& AParams);
  // AutoWidth on: caption + 2 * (half the width of "A") when push-like,
  // caption + glyph + 5 with a glyph (only the glyph without caption),
  // caption + 22 otherwise, measured with the control's font on the
  // screen; off: a repaint. Nothing while reading or destroying.
  void AutoWidthApply();

  using TInherited = std::function<void(TMessage&)>;
  // Runs AInherited (the platform's window procedure) with the shared
  // handling around it: the click flag over a press and its release (and
  // over key releases when AKeyClicks), the control's own painting with
  // AStateGlyph (none: nullptr; engraved caption when ADisabledLook) while not push-like
  // and the width glyph has a size, the font after a size message and the
  // width after font and caption changes.
  void WndProc(TMessage& AMessage, TkyxImagePicture* AStateGlyph, bool ADisabledLook, bool AKeyClicks,
               const TInherited& AInherited);

private:
  // Runs AInherited with the click flag raised; AAfter afterwards, false
  // on failure.
  void InClickRun(TMessage& AMessage, bool AAfter, const TInherited& AInherited);
  void Paint(TCanvas& ACanvas, TkyxImagePicture* AStateGlyph, bool ADisabledLook);

  TWinControl& FControl;
  TkyxImagePicture* FWidthGlyph = nullptr;
  TAlignment FAlignmentText = taLeftJustify;
  bool FAutoWidth = false;
  int32_t FHeightAdjusted = 0;
  bool FInFontResize = false;
  bool FInClick = false;
  bool FPushLike = false;
};

class TCheckBoxScaled : public TCheckBox {
  KYX_DECLARE_CLASS(TCheckBoxScaled, TCheckBox)
public:
  explicit TCheckBoxScaled(TComponent* AOwner);
  ~TCheckBoxScaled() override;

  // Caption alignment; left at creation. A change makes the window again.
  TAlignment AlignmentText() const { return FCore.AlignmentText(); }
  void AlignmentTextSet(TAlignment AValue) { FCore.AlignmentTextSet(AValue); }
  // The width follows caption and glyph; a change applies it.
  bool AutoWidth() const { return FCore.AutoWidth(); }
  void AutoWidthSet(bool AValue) { FCore.AutoWidthSet(AValue); }
  // A push button look; a change makes the window again.
  bool PushLike() const { return FCore.PushLike(); }
  void PushLikeSet(bool AValue) { FCore.PushLikeSet(AValue); }
  // The visual state. A change repaints and, unless the form is loading or
  // a user's click is under way, sets the platform's state (grayed for the
  // partly states only when grayed is allowed) without a click. It never
  // enables or disables the control.
  TCheckBoxScaledState StateExt() const { return FStateExt; }
  void StateExtSet(TCheckBoxScaledState AValue);

  TCheckBoxScaledStyle* StyleGet(TCheckBoxScaledState ACheckboxState) const { return FStyles[ACheckboxState]; }
  // Copies AValue into the state's own style.
  void StyleSet(TCheckBoxScaledState ACheckboxState, TCheckBoxScaledStyle* AValue);
  TCheckBoxScaledStyle* StyleUnchecked() const { return StyleGet(cbssUnchecked); }
  void StyleUncheckedSet(TCheckBoxScaledStyle* AValue) { StyleSet(cbssUnchecked, AValue); }
  TCheckBoxScaledStyle* StyleChecked() const { return StyleGet(cbssChecked); }
  void StyleCheckedSet(TCheckBoxScaledStyle* AValue) { StyleSet(cbssChecked, AValue); }
  TCheckBoxScaledStyle* StyleUncheckedPartly() const { return StyleGet(cbssUncheckedPartly); }
  void StyleUncheckedPartlySet(TCheckBoxScaledStyle* AValue) { StyleSet(cbssUncheckedPartly, AValue); }
  TCheckBoxScaledStyle* StyleCheckedPartly() const { return StyleGet(cbssCheckedPartly); }
  void StyleCheckedPartlySet(TCheckBoxScaledStyle* AValue) { StyleSet(cbssCheckedPartly, AValue); }
  TCheckBoxScaledStyle* StyleUncheckedDisabled() const { return StyleGet(cbssUncheckedDisabled); }
  void StyleUncheckedDisabledSet(TCheckBoxScaledStyle* AValue) { StyleSet(cbssUncheckedDisabled, AValue); }
  TCheckBoxScaledStyle* StyleCheckedDisabled() const { return StyleGet(cbssCheckedDisabled); }
  void StyleCheckedDisabledSet(TCheckBoxScaledStyle* AValue) { StyleSet(cbssCheckedDisabled, AValue); }

  // Width of every state's glyph: the cbssChecked glyph scaled to the
  // height with its aspect kept; 0 when push-like or without that glyph.
  int32_t GlyphWidth() const { return FCore.GlyphWidth(); }

  // Copies every stored property into another TCheckBoxScaled (names stay
  // as they were); any other destination is the platform's cast failure.
  void AssignTo(TPersistent* ADest) override;

  // The user's click toggles StateExt, then fires OnClick; a click the
  // program causes does neither.
  void Click() override;

  // The height the font was last chosen for; 0 after the window was made.
  int32_t HeightAdjusted() const { return FCore.HeightAdjusted(); }

protected:
  void CreateParams(TCreateParams& AParams) override;
  void Resize() override;
  void WndProc(TMessage& AMessage) override;

private:
  void StateExtStore(TCheckBoxScaledState AValue);
  void StyleChanged(TObject* ASender);

  TScaledCheckCore FCore;
  TCheckBoxScaledState FStateExt = cbssUnchecked;
  TCheckBoxScaledStyle* FStyles[6] = {};
};

// Registers the module's classes by name for the form resources; called
// from kyxLight_Register.
void CheckBoxScaled_UnitRegister();

}  // namespace kyx
