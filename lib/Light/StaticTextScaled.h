#pragma once
// The label of the forms: a window of the "STATIC" class whose font
// follows its height (a 20-pixel label gets a 20-pixel font), whose width
// can follow its caption (`AutoWidth`, on at creation), which can look and
// act like a link (`Clickable`: underlined, hand pointer) and which can let
// its parent's background show through (`Transparent`).
//
//   auto* label = new TStaticTextScaled(form);
//   label->SetParent(form);
//   label->SetCaption("&Level");
//   label->FocusControlSet(levelEdit);   // Alt+L (the dialog character "l") focuses the edit
//   label->SetHeight(20);                // font 20 pixels, width = text + 1
//
// `StaticTextHeightAdjust` fits a plain platform static text's height to
// its word-wrapped caption. User-interface thread only.

#include <cstdint>

#include "platform/rtl/StdCtrls.h"

namespace kyx {

enum TStaticBorderStyle : uint8_t { sbsNone, sbsSingle, sbsSunken };
KYX_DECLARE_ENUM_TYPEINFO(TStaticBorderStyle)
enum TEllipsisPosition : uint8_t { epNone, epPathEllipsis, epEndEllipsis, epWordEllipsis };
KYX_DECLARE_ENUM_TYPEINFO(TEllipsisPosition)

class TStaticTextScaled : public TWinControl {
  KYX_DECLARE_CLASS(TStaticTextScaled, TWinControl)
public:
  // 65 x 17 pixels, then the width update.
  explicit TStaticTextScaled(TComponent* AOwner);
  ~TStaticTextScaled() override;

  // Each change of Alignment, BorderStyle, ShowAccelChar makes the window
  // again (its styles change).
  TAlignment Alignment() const { return FAlignment; }
  void AlignmentSet(TAlignment AValue);
  // The width follows the caption: text + 1, or text + 2 border widths
  // with a border. A change makes the window again, then applies it.
  bool AutoWidth() const { return FAutoWidth; }
  void AutoWidthSet(bool AValue);
  TStaticBorderStyle BorderStyle() const { return FBorderStyle; }
  void BorderStyleSet(TStaticBorderStyle AValue);
  // A link: no border; on, the font is underlined and the pointer is the
  // hand; off, no underline and the default pointer.
  bool Clickable() const { return FClickable; }
  void ClickableSet(bool AValue);
  // Applies only with AutoWidth off. Other than none, the hint shows the
  // whole caption.
  TEllipsisPosition EllipsisPosition() const { return FEllipsisPosition; }
  void EllipsisPositionSet(TEllipsisPosition AValue);
  // Takes the focus when the caption's accelerator is typed; cleared when
  // that control is freed.
  TWinControl* FocusControl() const { return FFocusControl; }
  void FocusControlSet(TWinControl* AValue);
  bool ShowAccelChar() const { return FShowAccelChar; }
  void ShowAccelCharSet(bool AValue);
  // On (at creation): the window leaves its background unfilled and the
  // parent's shows through; off: it fills it with Color. A change repaints.
  bool Transparent() const { return FTransparent; }
  void TransparentSet(bool AValue);

  // The height the font was last chosen for; 0 after the window was made.
  int32_t HeightAdjusted() const { return FHeightAdjusted; }

protected:
  void CreateParams(TCreateParams& AParams) override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void Resize() override;
  void WndProc(TMessage& AMessage) override;

private:
  void AutoWidthApply();
  void HintFromCaption();

  TAlignment FAlignment = taLeftJustify;
  bool FAutoWidth = true;
  bool FTransparent = true;
  TStaticBorderStyle FBorderStyle = sbsNone;
  bool FClickable = false;
  TEllipsisPosition FEllipsisPosition = epNone;
  int32_t FHeightAdjusted = 0;
  bool FInFontResize = false;
  TWinControl* FFocusControl = nullptr;
  bool FShowAccelChar = true;
};

// Sets AText's height to its caption's height, word-wrapped in the client
// width, measured with its font on the screen.
void StaticTextHeightAdjust(TCustomStaticText& AText);

// Registers the module's class by name for the form resources; called from
// kyxLight_Register.
void StaticTextScaled_UnitRegister();

}  // namespace kyx
