#include "lib/Light/CheckBoxScaled.h"

#include <memory>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Light/EditScaled.h"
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

KYX_ENUM_TYPEINFO(TCheckBoxScaledState, "cbssUnchecked", "cbssChecked", "cbssUncheckedPartly", "cbssCheckedPartly",
                  "cbssUncheckedDisabled", "cbssCheckedDisabled")

KYX_IMPLEMENT_CLASS(TCheckBoxScaledStyle) {
  b.Prop("Glyph", &TCheckBoxScaledStyle::Glyph, &TCheckBoxScaledStyle::GlyphSet);
}

KYX_IMPLEMENT_CLASS(TCheckBoxScaled) {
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
constexpr double CCheckBoxScaled_PushLikeFontRatio = 2.0 / 3.0;

// The state that shows the platform's check mark.
TCheckBoxScaledState CheckBoxScaled_StateFromPlatform(TCheckBoxState AState, bool AEnabled) {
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
  FGlyph->OnChange = TNotifyEvent::Of(this, &TCheckBoxScaledStyle::GlyphChanged);
}

TCheckBoxScaledStyle::~TCheckBoxScaledStyle() { delete FGlyph; }

void TCheckBoxScaledStyle::GlyphSet(TkyxImagePicture* AValue) { FGlyph->Assign(AValue); }

void TCheckBoxScaledStyle::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TCheckBoxScaledStyle*>(ASource)) {
    GlyphSet(source->Glyph());
    return;
  }
  inherited::Assign(ASource);
}

void TCheckBoxScaledStyle::GlyphChanged(TObject* /*ASender*/) {
  if (OnChange.Assigned()) OnChange(this);
}

// --- Shared helpers ---------------------------------------------------------------

int32_t ScaledCheckGlyphWidth(int32_t AHeight, bool APushLike, TkyxImagePicture* AGlyph) {
  if (AHeight == 0 || APushLike) return 0;
  TPicture* picture = AGlyph->Picture();
  if (picture->Height() == 0) return 0;
  return static_cast<int32_t>(static_cast<double>(AHeight) / picture->Height() * picture->Width());
}

int32_t ScaledCheckAutoWidth(TControl& AControl, bool APushLike, int32_t AGlyphWidth) {
  std::unique_ptr<TCanvas> canvas = ScreenCanvasCreate();
  canvas->Font()->Assign(AControl.Font());
  const std::string& caption = AControl.Caption();
  const int32_t a = APushLike && !caption.empty() ? canvas->TextWidth("A") / 2 : 0;
  const int32_t text = canvas->TextWidth(caption);
  if (APushLike) return text + 2 * a;
  if (AGlyphWidth != 0) return caption.empty() ? text + AGlyphWidth : text + AGlyphWidth + 5;
  return text + 22;
}

void ScaledCheckCreateParams(TCreateParams& AParams, bool APushLike, TAlignment AAlignment) {
  if (APushLike) AParams.Style |= BS_PUSHLIKE;
  AParams.Style &= ~(BS_LEFT | BS_RIGHT | BS_CENTER);
  switch (AAlignment) {
    case taLeftJustify:
      AParams.Style |= BS_LEFT;
      break;
    case taRightJustify:
      AParams.Style |= BS_RIGHT;
      break;
    case taCenter:
      AParams.Style |= BS_CENTER;
      break;
  }
}

bool ScaledCheckPaintsItself(bool APushLike, TkyxImagePicture* AWidthGlyph) {
  if (APushLike) return false;
  TPicture* picture = AWidthGlyph->Picture();
  return picture->Width() != 0 && picture->Height() != 0;
}

void ScaledCheckPaint(TWinControl& AControl, TCanvas& ACanvas, TkyxImagePicture* AGlyph, int32_t AGlyphWidth,
                      bool ADisabledLook) {
  const TRect client = AControl.ClientRect();
  ACanvas.Brush()->SetStyle(bsSolid);
  ACanvas.Brush()->SetColor(AControl.Color());
  ACanvas.FillRect(client);

  TRect glyphRect = EmptyRect();
  if (AGlyph->Picture()->Graphic() != nullptr) {
    TBitmap* bitmap = AGlyph->PictureBitmapsGet(AGlyphWidth, AControl.Height());
    if (bitmap != nullptr) {
      glyphRect = TRect{0, 0, bitmap->Width(), bitmap->Height()};
      CanvasAlphaDraw(bitmap->Canvas(), &ACanvas, glyphRect, glyphRect);
    }
  }

  const std::string& caption = AControl.Caption();
  if (caption.empty()) return;
  // The canvas's text colour stays: the font's own colour is not used.
  const TColor textColor = ACanvas.Font()->Color();
  ACanvas.Font()->Assign(AControl.Font());
  ACanvas.Brush()->SetStyle(bsClear);
  TRect textRect = client;
  if (!glyphRect.IsEmpty()) textRect.Left = glyphRect.Right + 5;
  constexpr uint32_t flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP;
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

void ScaledControlAssign(TComponent& ASource, TComponent& ADest) {
  const std::string sourceName = ASource.Name();
  const std::string destName = ADest.Name();
  auto restore = [&] {
    ASource.SetName(sourceName);
    ADest.SetName(destName);
  };
  try {
    ASource.SetName("");
    ADest.SetName("");
    std::unique_ptr<TkyxRTTI_ObjectStorage_Assign> storage(Create<TkyxRTTI_ObjectStorage_Assign>(&ASource, &ADest));
    storage->ObjectStore(kyxosdSave, &ASource, "", "");
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// --- TCheckBoxScaled ------------------------------------------------------------

TCheckBoxScaled::TCheckBoxScaled(TComponent* AOwner) : TCheckBox(AOwner) {
  for (TCheckBoxScaledStyle*& style : FStyles) {
    style = new TCheckBoxScaledStyle();
    style->OnChange = TNotifyEvent::Of(this, &TCheckBoxScaled::StyleChanged);
  }
}

TCheckBoxScaled::~TCheckBoxScaled() {
  for (TCheckBoxScaledStyle*& style : FStyles) {
    delete style;
    style = nullptr;
  }
}

void TCheckBoxScaled::AlignmentTextSet(TAlignment AValue) {
  if (FAlignmentText == AValue) return;
  FAlignmentText = AValue;
  RecreateWnd();
}

void TCheckBoxScaled::AutoWidthSet(bool AValue) {
  if (FAutoWidth == AValue) return;
  FAutoWidth = AValue;
  AutoWidthApply();
}

void TCheckBoxScaled::PushLikeSet(bool AValue) {
  if (FPushLike == AValue) return;
  FPushLike = AValue;
  RecreateWnd();
}

void TCheckBoxScaled::StateExtStore(TCheckBoxScaledState AValue) {
  if (FStateExt == AValue) return;
  FStateExt = AValue;
  Invalidate();
}

void TCheckBoxScaled::StateExtSet(TCheckBoxScaledState AValue) {
  if (FStateExt == AValue) return;
  StateExtStore(AValue);
  if (ComponentState().Contains(csLoading) || FInClick) return;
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
      state = AllowGrayed() ? cbGrayed : cbUnchecked;
      break;
    case cbssCheckedPartly:
      state = AllowGrayed() ? cbGrayed : cbChecked;
      break;
  }
  TClicksDisabledScope noClicks(*this);
  SetState(state);
}

void TCheckBoxScaled::StyleSet(TCheckBoxScaledState ACheckboxState, TCheckBoxScaledStyle* AValue) {
  FStyles[ACheckboxState]->Assign(AValue);
}

int32_t TCheckBoxScaled::GlyphWidth() const {
  return ScaledCheckGlyphWidth(Height(), FPushLike, FStyles[cbssChecked]->Glyph());
}

void TCheckBoxScaled::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TCheckBoxScaled*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  ScaledControlAssign(*this, *dest);
}

void TCheckBoxScaled::Click() {
  if (!Enabled() || !FInClick) return;
  switch (FStateExt) {
    case cbssUnchecked:
    case cbssCheckedPartly:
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
  ScaledCheckCreateParams(AParams, FPushLike, FAlignmentText);
  FHeightAdjusted = 0;
}

void TCheckBoxScaled::Resize() {
  inherited::Resize();
  AutoWidthApply();
}

void TCheckBoxScaled::WndProc(TMessage& AMessage) {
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
    case WM_KEYUP: {
      const bool previous = FInClick;
      FInClick = true;
      try {
        inherited::WndProc(AMessage);
      } catch (...) {
        FInClick = previous;
        throw;
      }
      FInClick = previous;
      return;
    }
    case CM_ENABLEDCHANGED:
      StateExtStore(CheckBoxScaled_StateFromPlatform(State(), Enabled()));
      break;
    case WM_PAINT:
      if (AMessage.WParam != 0 && ScaledCheckPaintsItself(FPushLike, FStyles[cbssChecked]->Glyph())) {
        ControlStateInclude(csCustomPaint);
        ScaledCheckPaint(*this, *reinterpret_cast<TCanvas*>(AMessage.WParam), FStyles[FStateExt]->Glyph(),
                         GlyphWidth(), FStateExt == cbssUncheckedDisabled || FStateExt == cbssCheckedDisabled);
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
      // The state the program writes from StateExt (clicks suppressed) is
      // not read back: it would undo a partly state.
      if (!FInClick && !ClicksDisabled())
        StateExtStore(CheckBoxScaled_StateFromPlatform(static_cast<TCheckBoxState>(AMessage.WParam), Enabled()));
      break;
    case WM_SIZE:
      ScaledFontFromHeight(*this, FPushLike ? CCheckBoxScaled_PushLikeFontRatio : 1.0, FHeightAdjusted,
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

void TCheckBoxScaled::StyleChanged(TObject* /*ASender*/) { AutoWidthApply(); }

void TCheckBoxScaled::AutoWidthApply() {
  const TComponentState state = ComponentState();
  if (state.Contains(csReading) || state.Contains(csDestroying)) return;
  if (!FAutoWidth) {
    Invalidate();
    return;
  }
  SetWidth(ScaledCheckAutoWidth(*this, FPushLike, GlyphWidth()));
}

void CheckBoxScaled_Register() {
  if (GetClass(TCheckBoxScaled::StaticClass()->Name()) != TCheckBoxScaled::StaticClass())
    RegisterClass(TCheckBoxScaled::StaticClass());
}

}  // namespace kyx
