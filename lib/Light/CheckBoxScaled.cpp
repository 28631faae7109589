/*
 * Implements a check box that fits its font to its height and can paint itself from one picture
 * per visual state. TScaledCheckCore wraps the platform's window procedure: it raises a click flag
 * around user input, paints from the glyph it is handed, and refits font and width after size,
 * font and caption messages. TCheckBoxScaled owns six styles, picks the glyph for the current
 * state before each message and keeps that visual state in step with the platform's check state.
 * The click flag decides the direction: during a user's click the platform's state is left alone,
 * otherwise StateExtSet writes it with clicks suppressed.
 */
#include "lib/Light/CheckBoxScaled.h"

#include <memory>
#include <string>

#include "lib/Light/kyxScaledControls.h"
#include "lib/Light/kyxBitmapUtils.h"
#include "lib/Light/kyxImagePicture.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// The names stand in the order of the enumerators, because a name is matched to its value by
// position; a new state needs its name at the same place.
KYX_ENUM_TYPEINFO(TCheckBoxScaledState, "cbssUnchecked", "cbssChecked", "cbssUncheckedPartly", "cbssCheckedPartly",
                  "cbssUncheckedDisabled", "cbssCheckedDisabled")

KYX_IMPLEMENT_CLASS(TCheckBoxScaledStyle) {
  b.Prop("Glyph", &TCheckBoxScaledStyle::Glyph, &TCheckBoxScaledStyle::GlyphSet);
}

KYX_IMPLEMENT_CLASS(TCheckBoxScaled) {
  // The default given here has to equal the initial value of FAlignmentText in the core. A stored
  // form may leave out a property that has its default, and the control then keeps what it was
  // created with.
  b.Prop("AlignmentText", &TCheckBoxScaled::AlignmentText, &TCheckBoxScaled::AlignmentTextSet).Default(taLeftJustify);
  b.Prop("AutoWidth", &TCheckBoxScaled::AutoWidth, &TCheckBoxScaled::AutoWidthSet);
  b.Prop("PushLike", &TCheckBoxScaled::PushLike, &TCheckBoxScaled::PushLikeSet).Default(false);
  b.Prop("StateExt", &TCheckBoxScaled::StateExt, &TCheckBoxScaled::StateExtSet);
  b.Prop("StyleUnchecked", &TCheckBoxScaled::StyleUnchecked, &TCheckBoxScaled::StyleUncheckedSet);
  b.Prop("StyleChecked", &TCheckBoxScaled::StyleChecked, &TCheckBoxScaled::StyleCheckedSet);
  b.Prop("StyleUncheckedPartly", &TCheckBoxScaled::StyleUncheckedPartly, &TCheckBoxScaled::StyleUncheckedPartlySet);
  b.Prop("StyleCheckedPartly", &TCheckBoxScaled::StyleCheckedPartly, &TCheckBoxScaled::StyleCheckedPartlySet);
  b.Prop("StyleUncheckedDisabled", &TCheckBoxScaled::StyleUncheckedDisabled,
         &TCheckBoxScaled::StyleUncheckedDisabledSet);
  b.Prop("StyleCheckedDisabled", &TCheckBoxScaled::StyleCheckedDisabled, &TCheckBoxScaled::StyleCheckedDisabledSet);
}

namespace {

// The font's cell height is this share of a push-like control's height.
constexpr double CScaledCheck_PushLikeFontRatio = 2.0 / 3.0;

// The state that shows the platform's check mark.
TCheckBoxScaledState CheckBoxScaled_StateFromPlatform(TCheckBoxState AState, bool AEnabled) {
  // Enabled or not picks between two looks of the same mark: cbChecked gives cbssChecked when
  // enabled and cbssCheckedDisabled when not. Grayed has no disabled look of its own, so it leaves
  // the switch and takes one of the two partly states.
  switch (AState) {
    case cbUnchecked:
      return AEnabled ? cbssUnchecked : cbssUncheckedDisabled;
    case cbChecked:
      return AEnabled ? cbssChecked : cbssCheckedDisabled;
    case cbGrayed:
      break;
  }
  return AEnabled ? cbssCheckedPartly : cbssUncheckedPartly;
}

}  // namespace

// --- TCheckBoxScaledStyle -----------------------------------------------------

TCheckBoxScaledStyle::TCheckBoxScaledStyle() : FGlyph(new TkyxImagePicture()) {
  // Changes made directly on the picture are reported as well, not just those that come through
  // GlyphSet.
  FGlyph->OnChange = TNotifyEvent::Of(this, &TCheckBoxScaledStyle::GlyphChanged);
}

TCheckBoxScaledStyle::~TCheckBoxScaledStyle() { delete FGlyph; }

void TCheckBoxScaledStyle::GlyphSet(TkyxImagePicture* AValue) { FGlyph->Assign(AValue); }

void TCheckBoxScaledStyle::Assign(TPersistent* ASource) {
  // A source of another class, or a null one, fails the cast and goes to the base class. OnChange
  // is not copied, so the destination keeps reporting to its own control.
  if (auto* source = dynamic_cast<TCheckBoxScaledStyle*>(ASource)) {
    GlyphSet(source->Glyph());
    return;
  }
  inherited::Assign(ASource);
}

void TCheckBoxScaledStyle::GlyphChanged(TObject* /*ASender*/) {
  // The style passes itself as the sender, not the picture that changed.
  if (OnChange.Assigned()) OnChange(this);
}

// --- TScaledCheckCore -------------------------------------------------------------

void TScaledCheckCore::AlignmentTextSet(TAlignment AValue) {
  if (FAlignmentText == AValue) return;
  FAlignmentText = AValue;
  FControl.RecreateWnd();
}

void TScaledCheckCore::AutoWidthSet(bool AValue) {
  if (FAutoWidth == AValue) return;
  FAutoWidth = AValue;
  AutoWidthApply();
}

void TScaledCheckCore::PushLikeSet(bool AValue) {
  if (FPushLike == AValue) return;
  FPushLike = AValue;
  FControl.RecreateWnd();
}

int32_t TScaledCheckCore::GlyphWidth() const {
  const int32_t height = FControl.Height();
  // A zero result has two uses: AutoWidthApply takes it as "no glyph", and the early return keeps
  // the division below away from a picture without height.
  if (height == 0 || FPushLike || FWidthGlyph == nullptr) return 0;
  TPicture* picture = FWidthGlyph->Picture();
  if (picture->Height() == 0) return 0;
  // The division is done in floating point so that the ratio survives until the final truncation.
  // A picture 30 wide and 20 high in a control 25 high gives 25 / 20 * 30 = 37.5, so 37.
  return static_cast<int32_t>(static_cast<double>(height) / picture->Height() * picture->Width());
}

void TScaledCheckCore::CreateParams(TCreateParams& AParams) {
  if (FPushLike) AParams.Style |= BS_PUSHLIKE;
  ButtonAlignmentStyleApply(AParams, FAlignmentText);
  FHeightAdjusted = 0;
}

void TScaledCheckCore::AutoWidthApply() {
  const TComponentState state = FControl.ComponentState();
  // While the form is being read, caption, font and glyph may still be on their way, so a width
  // measured now could be wrong.
  if (state.Contains(csReading) || state.Contains(csDestroying)) return;
  if (!FAutoWidth) {
    // Style changes arrive here too, so a control with a fixed width still has to repaint to show
    // a new glyph.
    FControl.Invalidate();
    return;
  }
  std::unique_ptr<TCanvas> canvas = ScreenCanvasCreate();
  canvas->Font()->Assign(FControl.Font());
  const std::string& caption = FControl.Caption();
  // Half an "A" is the margin on each side of a push-like caption. The integer division comes
  // first, so an "A" 9 pixels wide gives 4 per side and 8 in all.
  const int32_t a = FPushLike && !caption.empty() ? canvas->TextWidth("A") / 2 : 0;
  const int32_t text = canvas->TextWidth(caption);
  const int32_t glyph = GlyphWidth();
  // For a caption 40 pixels wide: 62 with the system's mark, 61 with a glyph 16 wide (40 + 16 +
  // 5), and 48 when push-like with an "A" 9 wide. The 5 matches the gap that Paint leaves between
  // glyph and caption.
  int32_t width = text + 22;
  if (FPushLike)
    width = text + 2 * a;
  else if (glyph != 0)
    width = caption.empty() ? text + glyph : text + glyph + 5;
  FControl.SetWidth(width);
}

void TScaledCheckCore::InClickRun(TMessage& AMessage, bool AAfter, const TInherited& AInherited) {
  // The flag is up while the platform handles the message, because the Click it may cause runs
  // inside this call and tests InClick. An exception lowers the flag before it travels on, so that
  // later changes by the program do not pass for a user's click.
  FInClick = true;
  try {
    AInherited(AMessage);
  } catch (...) {
    FInClick = false;
    throw;
  }
  FInClick = AAfter;
}

void TScaledCheckCore::WndProc(TMessage& AMessage, TkyxImagePicture* AStateGlyph, bool ADisabledLook,
                               bool AKeyClicks, const TInherited& AInherited) {
  switch (AMessage.Msg) {
    // Messages handled in this first switch return at once, so the follow-up switch at the end
    // runs just for those that were passed on through the plain AInherited call.
    case WM_LBUTTONDOWN:
      // Held until the release has been handled.
      InClickRun(AMessage, true, AInherited);
      return;
    case WM_LBUTTONUP:
      InClickRun(AMessage, false, AInherited);
      return;
    case WM_KEYUP:
      if (AKeyClicks) {
        // The flag's present value is passed as the value to restore, so a key released while the
        // mouse button is still down does not end the mouse's click.
        InClickRun(AMessage, FInClick, AInherited);
        return;
      }
      break;
    case WM_PAINT:
      // WParam carries the canvas to draw on. Without it, when push-like, or when the width glyph
      // has no size, the platform paints the control. The test looks at the width glyph and not at
      // the state's own: a state without a picture is then still painted here, with its caption
      // alone.
      if (AMessage.WParam != 0 && !FPushLike && FWidthGlyph != nullptr && FWidthGlyph->Picture()->Width() != 0 &&
          FWidthGlyph->Picture()->Height() != 0) {
        FControl.ControlStateInclude(csCustomPaint);
        Paint(*reinterpret_cast<TCanvas*>(AMessage.WParam), AStateGlyph, ADisabledLook);
        FControl.ControlStateExclude(csCustomPaint);
        AMessage.Result = 0;
        return;
      }
      break;
    default:
      break;
  }
  AInherited(AMessage);
  switch (AMessage.Msg) {
    case WM_SIZE:
      // Runs after the platform has taken in the new size. A push-like control 30 pixels high asks
      // for a font of 20, a plain one for a font of 30.
      ScaledFontFromHeight(FControl, FPushLike ? CScaledCheck_PushLikeFontRatio : 1.0, FHeightAdjusted,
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

void TScaledCheckCore::Paint(TCanvas& ACanvas, TkyxImagePicture* AStateGlyph, bool ADisabledLook) {
  const TRect client = FControl.ClientRect();
  // The whole client area is filled first, since the platform's painting is skipped and the glyph
  // is blended over what lies beneath it.
  ACanvas.Brush()->SetStyle(bsSolid);
  ACanvas.Brush()->SetColor(FControl.Color());
  ACanvas.FillRect(client);

  TRect glyphRect = EmptyRect();
  if (AStateGlyph != nullptr && AStateGlyph->Picture()->Graphic() != nullptr) {
    // The width comes from the shared width glyph, so the captions of different states start at
    // the same place even if their pictures have other proportions.
    TBitmap* bitmap = AStateGlyph->PictureBitmapsGet(GlyphWidth(), FControl.Height());
    if (bitmap != nullptr) {
      glyphRect = TRect{0, 0, bitmap->Width(), bitmap->Height()};
      CanvasAlphaDraw(bitmap->Canvas(), &ACanvas, glyphRect, glyphRect);
    }
  }

  const std::string& caption = FControl.Caption();
  if (caption.empty()) return;
  // The canvas's text colour stays: the font's own colour is not used.
  const TColor textColor = ACanvas.Font()->Color();
  ACanvas.Font()->Assign(FControl.Font());
  ACanvas.Brush()->SetStyle(bsClear);
  TRect textRect = client;
  // A glyph 20 pixels wide puts the caption at 25. Without a drawn glyph the caption starts at the
  // left edge.
  if (!glyphRect.IsEmpty()) textRect.Left = glyphRect.Right + 5;
  constexpr uint32_t flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP;
  // The engraved look is two passes: white, one pixel to the right and down, then the shadow
  // colour on top at the real place. The order matters, as the second pass must cover the first.
  if (ADisabledLook) {
    TRect engraved = textRect.Offset(1, 1);
    ACanvas.Font()->SetColor(clWhite);
    ACanvas.DrawText(caption, engraved, flags);
    ACanvas.Font()->SetColor(clBtnShadow);
  } else {
    ACanvas.Font()->SetColor(textColor);
  }
  ACanvas.DrawText(caption, textRect, flags);
}

// --- TCheckBoxScaled ------------------------------------------------------------

TCheckBoxScaled::TCheckBoxScaled(TComponent* AOwner) : TCheckBox(AOwner), FCore(*this) {
  for (TCheckBoxScaledStyle*& style : FStyles) {
    style = new TCheckBoxScaledStyle();
    style->OnChange = TNotifyEvent::Of(this, &TCheckBoxScaled::StyleChanged);
  }
  // The core keeps just a pointer into the checked style, so that style has to exist before this
  // call and must not be replaced by another object later; StyleSet therefore copies into it.
  FCore.WidthGlyphSet(FStyles[cbssChecked]->Glyph());
}

TCheckBoxScaled::~TCheckBoxScaled() {
  // Cleared before the styles go, because the core would otherwise hold a pointer to a deleted
  // glyph.
  FCore.WidthGlyphSet(nullptr);
  for (TCheckBoxScaledStyle*& style : FStyles) {
    delete style;
    style = nullptr;
  }
}

void TCheckBoxScaled::StateExtStore(TCheckBoxScaledState AValue) {
  // Changes the look alone and leaves the platform's state untouched, which makes it fit for
  // following a change that the platform has already made.
  if (FStateExt == AValue) return;
  FStateExt = AValue;
  Invalidate();
}

void TCheckBoxScaled::StateExtSet(TCheckBoxScaledState AValue) {
  if (FStateExt == AValue) return;
  StateExtStore(AValue);
  // During a user's click the platform changes its own check state, so writing it here as well
  // would interfere. While loading, only the visual state is taken over.
  if (ComponentState().Contains(csLoading) || FCore.InClick()) return;
  TCheckBoxState state = cbUnchecked;
  switch (AValue) {
    case cbssUnchecked:
    case cbssUncheckedDisabled:
      state = cbUnchecked;
      break;
    case cbssChecked:
    case cbssCheckedDisabled:
      state = cbChecked;
      break;
    case cbssUncheckedPartly:
      // Without grayed, a partly state falls back to the mark it is named after: cbssCheckedPartly
      // sets cbChecked, while StateExt itself stays partly.
      state = AllowGrayed() ? cbGrayed : cbUnchecked;
      break;
    case cbssCheckedPartly:
      state = AllowGrayed() ? cbGrayed : cbChecked;
      break;
  }
  // The scope has to outlive SetState: it suppresses the click, and WndProc reads it to tell this
  // write from other changes of the check state.
  TClicksDisabledScope noClicks(*this);
  SetState(state);
}

void TCheckBoxScaled::StyleSet(TCheckBoxScaledState ACheckboxState, TCheckBoxScaledStyle* AValue) {
  FStyles[ACheckboxState]->Assign(AValue);
}

void TCheckBoxScaled::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TCheckBoxScaled*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  ScaledControlAssign(*this, *dest);
}

void TCheckBoxScaled::Click() {
  // The platform can also call Click for a change made by the program; the flag is down then, and
  // neither the toggle nor OnClick follows.
  if (!Enabled() || !FCore.InClick()) return;
  switch (FStateExt) {
    case cbssUnchecked:
    case cbssCheckedPartly:
      // The toggle comes before the inherited call, so a handler of OnClick already sees the new
      // StateExt. Partly states settle on a full one: cbssCheckedPartly becomes cbssChecked,
      // cbssUncheckedPartly becomes cbssUnchecked.
      StateExtSet(cbssChecked);
      break;
    case cbssChecked:
    case cbssUncheckedPartly:
      StateExtSet(cbssUnchecked);
      break;
    case cbssUncheckedDisabled:
    case cbssCheckedDisabled:
      break;
    default: {
      const std::string text = "StateExt = \"" + std::to_string(static_cast<int>(FStateExt)) + "\" is not supported";
      KYX_ASSERT_MSG(false, text.c_str());
    }
  }
  inherited::Click();
}

void TCheckBoxScaled::CreateParams(TCreateParams& AParams) {
  inherited::CreateParams(AParams);
  FCore.CreateParams(AParams);
}

void TCheckBoxScaled::Resize() {
  inherited::Resize();
  // A new height scales the glyph and so changes the width that AutoWidth needs.
  FCore.AutoWidthApply();
}

void TCheckBoxScaled::WndProc(TMessage& AMessage) {
  // Done before the glyph is picked below, so that this message is already handled with the look
  // that fits the new enabled state.
  if (AMessage.Msg == CM_ENABLEDCHANGED) StateExtStore(CheckBoxScaled_StateFromPlatform(State(), Enabled()));
  // A state outside the enumeration has no style to paint from.
  TkyxImagePicture* glyph = FStateExt <= cbssCheckedDisabled ? FStyles[FStateExt]->Glyph() : nullptr;
  FCore.WndProc(AMessage, glyph,
                FStateExt == cbssUncheckedDisabled || FStateExt == cbssCheckedDisabled, true,
                [this](TMessage& AInner) { inherited::WndProc(AInner); });
  // The state the program writes from StateExt (clicks suppressed) is not
  // read back: it would undo a partly state.
  if (AMessage.Msg == BM_SETCHECK && !FCore.InClick() && !ClicksDisabled())
    StateExtStore(CheckBoxScaled_StateFromPlatform(static_cast<TCheckBoxState>(AMessage.WParam), Enabled()));
}

void TCheckBoxScaled::StyleChanged(TObject* /*ASender*/) { FCore.AutoWidthApply(); }

void CheckBoxScaled_UnitRegister() {
  // Comparing with the class registered under the name makes a repeated call do nothing.
  if (GetClass(TCheckBoxScaled::StaticClass()->Name()) != TCheckBoxScaled::StaticClass())
    RegisterClass(TCheckBoxScaled::StaticClass());
}

}  // namespace kyx
