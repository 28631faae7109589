#pragma once
// The push button of the forms whose font follows its height (the cell
// height becomes two thirds of it: a 34-pixel button gets a 23-pixel font),
// whose width can follow its caption and image (`AutoWidth`), whose
// caption alignment can be chosen (`AlignmentText`) and which can repeat
// its click while it is held down (`TouchDown`, the step buttons of the
// forms).
//
//   auto* step = new TButtonScaled(form);
//   step->SetParent(form);
//   step->SetCaption("+");
//   step->TouchDownSet(true);
//   step->OnClick = TNotifyEvent::Of(view, &TView::StepClick);
//   // held down: clicks 600 ms after the press, then 550, 500, ... ms
//   // later, down to every 100 ms; the release clicks once more
//
// The repetition timer comes from the clock service (manual in tests).
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/StdCtrls.h"

namespace kyx {

class ITimer;

class TButtonScaled : public TButton {
  KYX_DECLARE_CLASS(TButtonScaled, TButton)
public:
  explicit TButtonScaled(TComponent* AOwner);
  ~TButtonScaled() override;

  // Horizontal alignment of the caption; centred by default. A change
  // re-creates the window so that the new style applies.
  TAlignment AlignmentText() const { return FAlignmentText; }
  void AlignmentTextSet(TAlignment AValue);
  // The width follows caption and image; a change applies it.
  bool AutoWidth() const { return FAutoWidth; }
  void AutoWidthSet(bool AValue);
  // Holding the button down repeats its click.
  bool TouchDown() const { return FTouchDown; }
  void TouchDownSet(bool AValue);

  // Copies every stored property into another TButtonScaled (names stay
  // as they were); any other destination is the platform's cast failure.
  void AssignTo(TPersistent* ADest) override;

  // The height the font was last chosen for; a new window forgets it, so
  // that its first size message chooses the font again.
  int32_t HeightAdjusted() const { return FHeightAdjusted; }

  // The first repetition follows the press after this many milliseconds.
  static constexpr uint32_t CTouchDownFirstInterval = 600;

protected:
  void CreateParams(TCreateParams& AParams) override;
  void WndProc(TMessage& AMessage) override;
  void Loaded() override;
  void Resize() override;

private:
  // Caption, "A" spacing and image: the width AutoWidth gives.
  void AutoWidthApply();
  void TouchDownTimerRestart(uint32_t AInterval);
  void TouchDownTimerStop();
  void TouchDownTimerFire();

  TAlignment FAlignmentText = taCenter;
  bool FAutoWidth = false;
  int32_t FHeightAdjusted = 0;
  bool FInFontResize = false;
  int32_t FRepeatIntervalIndex = 0;
  // Milliseconds, built on first use.
  std::vector<int32_t> FRepeatIntervals;
  std::unique_ptr<ITimer> FTouchDownTimer;
  bool FTouchDown = false;
};

// Registers the module's class by name for the form resources; called from
// kyxLight_Register.
void ButtonScaled_UnitRegister();

}  // namespace kyx
