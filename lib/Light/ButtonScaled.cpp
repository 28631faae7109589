/*
 * Extends the standard button with a font that follows its height, an optional width fitted to
 * caption and image, and clicks that repeat while it is held down. Window messages drive all
 * three: WndProc starts or stops the repeat timer before the inherited handling and refits font
 * and width after it. The timer is re-armed after each click rather than left running, and the
 * repeat index shared by WndProc and the tick selects the next, shorter wait.
 */
#include "lib/Light/ButtonScaled.h"

#include <string>

#include "lib/Light/EditScaled.h"
#include "lib/Light/kyxScaledControls.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ImgList.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/Timers.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

// The font's cell height is this share of the button's height.
constexpr double CButtonScaled_FontRatio = 2.0 / 3.0;

// The repetition slows down from 600 ms to 100 ms in steps of 50 ms.
std::vector<int32_t> ButtonScaled_RepeatIntervalsBuild() {
  std::vector<int32_t> intervals;
  for (int32_t i = 0; i <= 10; ++i) intervals.push_back(600 - 50 * i);
  return intervals;
}

}  // namespace

KYX_IMPLEMENT_CLASS(TButtonScaled) {
  b.Prop("AlignmentText", &TButtonScaled::AlignmentText, &TButtonScaled::AlignmentTextSet).Default(taCenter);
  b.Prop("AutoWidth", &TButtonScaled::AutoWidth, &TButtonScaled::AutoWidthSet).Default(false);
  b.Prop("TouchDown", &TButtonScaled::TouchDown, &TButtonScaled::TouchDownSet).Default(false);
}

TButtonScaled::TButtonScaled(TComponent* AOwner) : TButton(AOwner) {}

TButtonScaled::~TButtonScaled() = default;

void TButtonScaled::AlignmentTextSet(TAlignment AValue) {
  if (FAlignmentText == AValue) return;
  FAlignmentText = AValue;
  // The alignment reaches the window as a style set in CreateParams, so a change needs a new
  // window.
  RecreateWnd();
}

void TButtonScaled::AutoWidthSet(bool AValue) {
  if (FAutoWidth == AValue) return;
  FAutoWidth = AValue;
  AutoWidthApply();
}

void TButtonScaled::TouchDownSet(bool AValue) { FTouchDown = AValue; }

void TButtonScaled::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TButtonScaled*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  ScaledControlAssign(*this, *dest);
}

void TButtonScaled::CreateParams(TCreateParams& AParams) {
  inherited::CreateParams(AParams);
  ButtonAlignmentStyleApply(AParams, FAlignmentText);
  FHeightAdjusted = 0;
}

void TButtonScaled::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case WM_LBUTTONDOWN:
      if (FTouchDown) {
        FRepeatIntervalIndex = 0;
        TouchDownTimerRestart(CTouchDownFirstInterval);
      }
      break;
    case WM_GESTURENOTIFY:
      // Perform re-enters this method as WM_LBUTTONDOWN, which starts the timer; the return keeps
      // the gesture message itself from the inherited handler.
      if (Enabled() && FTouchDown) {
        // A finger on the button is a left press at its centre.
        Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(Width() / 2, Height() / 2));
        return;
      }
      break;
    case WM_LBUTTONUP:
    case WM_POINTERUP:
    case WM_POINTERCAPTURECHANGED:
      TouchDownTimerStop();
      break;
    default:
      break;
  }
  inherited::WndProc(AMessage);
  // These cases read state that the inherited handling may just have changed, so they come after
  // it.
  switch (AMessage.Msg) {
    case WM_SIZE:
      ScaledFontFromHeight(*this, CButtonScaled_FontRatio, FHeightAdjusted, FInFontResize);
      break;
    case CM_ENABLEDCHANGED:
      if (!Enabled()) TouchDownTimerStop();
      break;
    case BCM_SETIMAGELIST:
    case CM_FONTCHANGED:
    case CM_TEXTCHANGED:
      AutoWidthApply();
      break;
    default:
      break;
  }
}

void TButtonScaled::Loaded() {
  inherited::Loaded();
  AutoWidthApply();
}

void TButtonScaled::Resize() {
  inherited::Resize();
  AutoWidthApply();
}

void TButtonScaled::AutoWidthApply() {
  // While properties are still being read, caption, font and images may be incomplete; Loaded fits
  // the width afterwards.
  if (!FAutoWidth || ComponentState().Contains(csReading)) return;
  std::unique_ptr<TCanvas> canvas = ScreenCanvasCreate();
  canvas->Font()->Assign(Font());
  const std::string caption = Caption();
  const int32_t m = caption.empty() ? 0 : canvas->TextWidth("A") / 2;
  const int32_t c = canvas->TextWidth(caption);
  int32_t image = 0;
  if (Images() != nullptr && ImageIndex() != -1) {
    image = Images()->Width();
    if (!caption.empty()) image += ImageMargins()->Left() + ImageMargins()->Right();
  }
  // Half an "A" serves as the padding unit: with "A" 10 wide, a caption of 40 and no image, the
  // width is 40 + 3 * 5 = 55. An empty caption has no padding and no image margins.
  SetWidth(image + c + 3 * m);
}

void TButtonScaled::TouchDownTimerRestart(uint32_t AInterval) {
  if (!FTouchDownTimer) {
    FTouchDownTimer = ClockServiceGet()->TimerCreate();
    FTouchDownTimer->EnabledSet(false);
    // The callback holds a bare this, so the timer must not outlive the button.
    FTouchDownTimer->OnTimerSet([this] { TouchDownTimerFire(); });
  }
  FTouchDownTimer->EnabledSet(false);
  FTouchDownTimer->IntervalSet(AInterval);
  FTouchDownTimer->EnabledSet(true);
}

void TButtonScaled::TouchDownTimerStop() {
  if (FTouchDownTimer) FTouchDownTimer->EnabledSet(false);
}

void TButtonScaled::TouchDownTimerFire() {
  if (FRepeatIntervals.empty()) {
    FRepeatIntervals = ButtonScaled_RepeatIntervalsBuild();
    FRepeatIntervalIndex = 0;
  }
  // Stopped before the handler runs, so a slow handler is not entered again by a further tick.
  // Returning below leaves it stopped, which ends the repetition until the next press.
  TouchDownTimerStop();
  if (!Enabled() || !OnClick.Assigned()) return;
  OnClick(this);
  // After a press the index is 0, so the first tick clicks and waits 550 ms, the next 500 ms, down
  // to 100 ms, where the index stays.
  if (FRepeatIntervalIndex < static_cast<int32_t>(FRepeatIntervals.size()) - 1) ++FRepeatIntervalIndex;
  TouchDownTimerRestart(static_cast<uint32_t>(FRepeatIntervals[static_cast<size_t>(FRepeatIntervalIndex)]));
}

void ButtonScaled_UnitRegister() {
  // Looking the name up first makes a repeated call harmless.
  if (GetClass(TButtonScaled::StaticClass()->Name()) != TButtonScaled::StaticClass())
    RegisterClass(TButtonScaled::StaticClass());
}

}  // namespace kyx
