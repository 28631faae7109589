/*
 * Turns property values into window styles and keeps font, width and hint in step with the window.
 * Setters whose value is a window style store it and recreate the window, and CreateParams then
 * reads the fields. Sizes run in a chain: WM_SIZE picks a font for the height, CM_FONTCHANGED
 * leads to AutoWidthApply, and that sets the width from the caption. While a form is being read,
 * the width update waits for Loaded.
 */
#include "lib/Light/StaticTextScaled.h"

#include <cctype>
#include <memory>
#include <string>

#include "lib/Light/kyxScaledControls.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TStaticBorderStyle, "sbsNone", "sbsSingle", "sbsSunken")
KYX_ENUM_TYPEINFO(TEllipsisPosition, "epNone", "epPathEllipsis", "epEndEllipsis", "epWordEllipsis")

KYX_IMPLEMENT_CLASS(TStaticTextScaled) {
  b.Prop("Caption", &TStaticTextScaled::Text, &TStaticTextScaled::SetText);
  b.Prop("Alignment", &TStaticTextScaled::Alignment, &TStaticTextScaled::AlignmentSet).Default(taLeftJustify);
  b.Prop("AutoWidth", &TStaticTextScaled::AutoWidth, &TStaticTextScaled::AutoWidthSet).Default(true);
  b.Prop("BorderStyle", &TStaticTextScaled::BorderStyle, &TStaticTextScaled::BorderStyleSet).Default(sbsNone);
  b.Prop("Clickable", &TStaticTextScaled::Clickable, &TStaticTextScaled::ClickableSet).Default(false);
  b.Prop("EllipsisPosition", &TStaticTextScaled::EllipsisPosition, &TStaticTextScaled::EllipsisPositionSet)
      .Default(epNone);
  b.Prop("FocusControl", &TStaticTextScaled::FocusControl, &TStaticTextScaled::FocusControlSet);
  b.Prop("ShowAccelChar", &TStaticTextScaled::ShowAccelChar, &TStaticTextScaled::ShowAccelCharSet).Default(true);
  b.Prop("Transparent", &TStaticTextScaled::Transparent, &TStaticTextScaled::TransparentSet).Default(true);
}

namespace {

// Whether AChar is the caption's accelerator: the character after a single
// "&" ("&&" stands for "&"), letters compared without case.
bool StaticText_IsAccel(char16_t AChar, const std::string& ACaption) {
  // Only the first single "&" decides. In "A&&B&Level" the pair is skipped as a whole, then "L" is
  // compared, so "l" matches and "b" does not. The bound leaves a lone "&" at the end without
  // effect and holds for an empty caption too.
  for (size_t i = 0; i + 1 < ACaption.size(); ++i) {
    if (ACaption[i] != '&') continue;
    if (ACaption[i + 1] == '&') {
      ++i;
      continue;
    }
    const auto accel = static_cast<unsigned char>(ACaption[i + 1]);
    return AChar < 0x80 && std::tolower(accel) == std::tolower(static_cast<int>(AChar));
  }
  return false;
}

}  // namespace

TStaticTextScaled::TStaticTextScaled(TComponent* AOwner) : TWinControl(AOwner) {
  // csParentBackground has to agree with FTransparent, which starts as true: TransparentSet
  // returns early on an equal value and would not add the flag later.
  SetControlStyle(
      TControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks, csReplicatable, csGestures,
                    csParentBackground});
  SetBounds(Left(), Top(), 65, 17);
  AutoWidthApply();
}

TStaticTextScaled::~TStaticTextScaled() = default;

void TStaticTextScaled::AlignmentSet(TAlignment AValue) {
  if (FAlignment == AValue) return;
  FAlignment = AValue;
  RecreateWnd();
}

void TStaticTextScaled::AutoWidthSet(bool AValue) {
  if (FAutoWidth == AValue) return;
  FAutoWidth = AValue;
  RecreateWnd();
  AutoWidthApply();
}

void TStaticTextScaled::BorderStyleSet(TStaticBorderStyle AValue) {
  if (FBorderStyle == AValue) return;
  FBorderStyle = AValue;
  RecreateWnd();
}

void TStaticTextScaled::ClickableSet(bool AValue) {
  if (FClickable == AValue) return;
  FClickable = AValue;
  // Runs in both directions, so a border removed for the link does not come back when Clickable is
  // switched off.
  BorderStyleSet(sbsNone);
  if (FClickable) {
    Font()->SetStyle(Font()->Style() + TFontStyles{fsUnderline});
    SetCursor(crHandPoint);
  } else {
    Font()->SetStyle(Font()->Style() - TFontStyles{fsUnderline});
    SetCursor(crDefault);
  }
}

void TStaticTextScaled::EllipsisPositionSet(TEllipsisPosition AValue) {
  if (FEllipsisPosition == AValue) return;
  FEllipsisPosition = AValue;
  HintFromCaption();
  RecreateWnd();
}

void TStaticTextScaled::FocusControlSet(TWinControl* AValue) {
  if (FFocusControl == AValue) return;
  // The old control is released before the pointer to it is overwritten. The new one reports its
  // destruction to Notification, which clears the pointer before WndProc could use it.
  if (FFocusControl != nullptr) FFocusControl->RemoveFreeNotification(this);
  FFocusControl = AValue;
  if (FFocusControl != nullptr) FFocusControl->FreeNotification(this);
}

void TStaticTextScaled::ShowAccelCharSet(bool AValue) {
  if (FShowAccelChar == AValue) return;
  FShowAccelChar = AValue;
  RecreateWnd();
}

void TStaticTextScaled::TransparentSet(bool AValue) {
  if (FTransparent == AValue) return;
  FTransparent = AValue;
  // Transparent: the window leaves its background to the parent's.
  TControlStyle style = ControlStyle();
  if (AValue)
    style.Include(csParentBackground);
  else
    style.Exclude(csParentBackground);
  SetControlStyle(style);
  Perform(CM_COLORCHANGED);
  Invalidate();
}

void TStaticTextScaled::CreateParams(TCreateParams& AParams) {
  inherited::CreateParams(AParams);
  FHeightAdjusted = 0;
  AParams.WinClassName = "STATIC";
  AParams.Style |= SS_NOTIFY;
  // The type is a number in the low bits, not a set of flags: left is 0, centre 1, right 2.
  // Without the clearing, a leftover 1 combined with 2 would give 3, a different type.
  AParams.Style &= ~SS_TYPEMASK;
  switch (FAlignment) {
    case taLeftJustify:
      AParams.Style |= SS_LEFT;
      break;
    case taRightJustify:
      AParams.Style |= SS_RIGHT;
      break;
    case taCenter:
      AParams.Style |= SS_CENTER;
      break;
  }
  switch (FBorderStyle) {
    case sbsNone:
      break;
    case sbsSingle:
      AParams.Style |= WS_BORDER;
      break;
    case sbsSunken:
      AParams.Style |= SS_SUNKEN;
      break;
  }
  if (!FShowAccelChar) AParams.Style |= SS_NOPREFIX;
  if (!FAutoWidth) {
    switch (FEllipsisPosition) {
      case epNone:
        // SS_LEFT would wrap the text, so the type is replaced, again by clearing first. STATIC
        // has no such type for centred or right-aligned text, which can still wrap.
        if (FAlignment == taLeftJustify) AParams.Style = (AParams.Style & ~SS_TYPEMASK) | SS_LEFTNOWORDWRAP;
        break;
      case epPathEllipsis:
        AParams.Style |= SS_PATHELLIPSIS;
        break;
      case epEndEllipsis:
        AParams.Style |= SS_ENDELLIPSIS;
        break;
      case epWordEllipsis:
        AParams.Style |= SS_WORDELLIPSIS;
        break;
    }
  }
  AParams.WindowClassStyle &= ~CS_VREDRAW;
}

void TStaticTextScaled::Loaded() {
  inherited::Loaded();
  // AutoWidthApply does nothing while csReading is set, so the caption, font and border read from
  // the form reach the width here.
  AutoWidthApply();
}

void TStaticTextScaled::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FFocusControl) FFocusControl = nullptr;
}

void TStaticTextScaled::Resize() {
  inherited::Resize();
  // Puts back a width set from outside while AutoWidth is on. The result depends on caption, font
  // and border, not on the current width, so a repeat gives the same number.
  AutoWidthApply();
}

void TStaticTextScaled::WndProc(TMessage& AMessage) {
  if (AMessage.Msg == CM_DIALOGCHAR && FFocusControl != nullptr && Enabled() && FShowAccelChar &&
      StaticText_IsAccel(static_cast<char16_t>(AMessage.WParam), Caption())) {
    if (FFocusControl->CanFocus()) FFocusControl->SetFocus();
    // Counts as handled even when the focus control cannot take the focus, and the inherited code
    // is skipped.
    AMessage.Result = 1;
    return;
  }
  inherited::WndProc(AMessage);
  switch (AMessage.Msg) {
    case WM_SIZE:
      ScaledFontFromHeight(*this, 1.0, FHeightAdjusted, FInFontResize);
      break;
    case CM_FONTCHANGED:
      AutoWidthApply();
      break;
    case CM_TEXTCHANGED:
      HintFromCaption();
      Invalidate();
      AutoWidthApply();
      break;
    default:
      break;
  }
}

void TStaticTextScaled::AutoWidthApply() {
  if (!FAutoWidth || ComponentState().Contains(csReading)) return;
  std::unique_ptr<TCanvas> canvas = ScreenCanvasCreate();
  canvas->Font()->Assign(Font());
  const int32_t text = canvas->TextWidth(Caption());
  // A text 40 pixels wide gives 41 without a border and, where SM_CXBORDER is 1, 42 with one.
  SetWidth(FBorderStyle != sbsNone ? text + 2 * GetSystemMetrics(SM_CXBORDER) : text + 1);
}

// Overwrites Hint and ShowHint in both branches; a hint set by the caller lasts until the next
// change of caption or ellipsis.
void TStaticTextScaled::HintFromCaption() {
  if (FEllipsisPosition != epNone) {
    SetHint(Caption());
    SetShowHint(true);
  } else {
    SetHint("");
    SetShowHint(false);
  }
}

void StaticTextHeightAdjust(TCustomStaticText& AText) {
  std::unique_ptr<TCanvas> canvas = ScreenCanvasCreate();
  canvas->Font()->Assign(AText.Font());
  // Only the width is given. DT_CALCRECT paints nothing and moves the bottom down to the end of
  // the wrapped text: three lines of 13 pixels give a height of 39.
  TRect rect{0, 0, AText.ClientWidth(), 0};
  canvas->DrawText(AText.Caption(), rect, DT_CALCRECT | DT_WORDBREAK);
  AText.SetHeight(rect.Height());
}

void StaticTextScaled_UnitRegister() {
  if (GetClass(TStaticTextScaled::StaticClass()->Name()) != TStaticTextScaled::StaticClass())
    RegisterClass(TStaticTextScaled::StaticClass());
}

}  // namespace kyx
