#pragma once
// The slider with which the forms choose a value from a scale (a level, an
// offset, a division, a trigger level, ...). The platform's integer
// Position is not the value: the control keeps a list of scale values laid
// out at equal distances along the track, one tick per value, and a Double
// Value. Every thumb position selects the value at the nearest tick; any
// Value, also one between two ticks, places the thumb at the matching
// point. A click or a touch makes the thumb jump under the pointer; the
// thumb snaps onto the nearest tick when the interaction ends.
//
//   auto* level = new TTrackBarStrict(form);
//   level->SetParent(form);
//   level->SetBounds(8, 8, 211, 40);
//   level->ScaleKindSet(tbsskLinear);
//   level->ScaleSet(0, 5, 1, 0, {tbssoEndsInclude}, {tbsssoUpdatePosition});
//   level->ValueSet(2);          // the thumb at the third tick
//   level->OnValueChanged = TNotifyEvent::Of(view, &TView::LevelChanged);
//
// The list comes from one of four kinds: the integer positions (Default),
// the caller's list (Custom), a linear scale (Linear) or a 1-2-5 series
// (125). After a rebuild of a Custom, Linear or 125 scale with n >= 2
// values, Min is 0, Frequency >= 1 and Max = (n - 1) * Frequency - 1; the
// value with index i sits at i * Frequency on a horizontal bar and at
// (n - 1 - i) * Frequency on a vertical one (the first value at the bottom).
//
// Failures: the 125 kind with a top value not above 0 or fewer than one
// step fails the series' consistency check (EAssertionFailed), leaving the
// list and the range as they were; ScaleSet of an empty list with
// tbsssoReverseOrder raises ERangeError. User-interface thread only.

#include <cstdint>
#include <vector>

#include "platform/rtl/ComCtrls.h"

namespace kyx {

enum TTrackBarStrict_ScaleKind : uint8_t { tbsskDefault, tbsskCustom, tbsskLinear, tbssk125 };
KYX_DECLARE_ENUM_TYPEINFO(TTrackBarStrict_ScaleKind)
enum TTrackBarStrict_ScaleOption : uint8_t { tbssoEndsInclude };
KYX_DECLARE_ENUM_TYPEINFO(TTrackBarStrict_ScaleOption)
using TTrackBarStrict_ScaleOptions = TSet<TTrackBarStrict_ScaleOption>;
KYX_DECLARE_SET_TYPEINFO(TTrackBarStrict_ScaleOptions)
enum TTrackBarStrict_ScaleSetOption : uint8_t { tbsssoUpdatePosition, tbsssoReverseOrder };
using TTrackBarStrict_ScaleSetOptions = TSet<TTrackBarStrict_ScaleSetOption>;

class TTrackBarStrict : public TTrackBar {
  KYX_DECLARE_CLASS(TTrackBarStrict, TTrackBar)
public:
  // Ticks on both sides, ThumbLength 32, no selection range; kind Default
  // with an empty list.
  explicit TTrackBarStrict(TComponent* AOwner);
  ~TTrackBarStrict() override;

  // Stores the five values as given (without the setters' change tests;
  // ScaleKind stays), then rebuilds, with the thumb placed for Value when
  // ASetOptions holds tbsssoUpdatePosition. tbsssoReverseOrder does nothing
  // here.
  void ScaleSet(double AValueFrom, double AValueTo, double AScaleStep, int32_t AScaleSteps,
                TTrackBarStrict_ScaleOptions AOptions, TTrackBarStrict_ScaleSetOptions ASetOptions);
  // A Custom scale of AScaleValues as given (neither sorted nor merged),
  // reversed with tbsssoReverseOrder; adds tbssoEndsInclude to Options.
  void ScaleSet(const std::vector<double>& AScaleValues, TTrackBarStrict_ScaleSetOptions ASetOptions);

  // Builds the list of the kind, sets Frequency, Min and Max, and with
  // AUpdatePosition places the thumb for Value (interpolated). Runs under
  // the value lock: the platform's own position changes never touch Value.
  void ScaleRebuild(bool AUpdatePosition);

  // Each setter stores a changed value and rebuilds with the thumb update.
  // A Double counts as changed when it differs or either side is NaN.
  TTrackBarStrict_ScaleKind ScaleKind() const { return FScaleKind; }
  void ScaleKindSet(TTrackBarStrict_ScaleKind AValue);
  double ScaleStep() const { return FScaleStep; }
  void ScaleStepSet(double AValue);
  // A negative count counts as 0.
  int32_t ScaleSteps() const { return FScaleSteps; }
  void ScaleStepsSet(int32_t AValue);
  TTrackBarStrict_ScaleOptions Options() const { return FOptions; }
  void OptionsSet(TTrackBarStrict_ScaleOptions AValue);
  double ValueFrom() const { return FValueFrom; }
  void ValueFromSet(double AValue);
  double ValueTo() const { return FValueTo; }
  void ValueToSet(double AValue);

  // The chosen value. The setter does nothing under the value lock or when
  // the value is the same; otherwise it stores the value as given (not
  // moved onto a tick), places the thumb by interpolation and fires
  // OnValueChanged (not while the form is loading).
  double Value() const { return FValue; }
  void ValueSet(double AValue);

  // The list, one value per tick.
  const std::vector<double>& ScaleValues() const { return FScaleValues; }

  // Tick spacing for ACount values: the usable length size -
  // Round((ThumbLength / 3 + ThumbLength / 4) * 2) over ACount - 1,
  // truncated, at least 1 (size: Width horizontally, Height vertically).
  int32_t FrequencyCalculate(int32_t ACount) const;
  // The position of the list's value AIndex.
  int32_t PositionOfIndexGet(int32_t AIndex) const;
  // The position under a client point: the track of length size -
  // ThumbLength - 6 centred in the bar, limited to Min..Max. Min when
  // Min = Max or when the track has no length left.
  int32_t PositionFromPointGet(TPoint APoint) const;
  // Places the thumb for Value: at the nearest tick, or (AInterpolate)
  // between the nearest tick and its neighbour on Value's side. Nothing
  // under the position lock; an empty list gives position 0.
  void PositionFromValueSet(bool AInterpolate);

  // The last pointer position handled, in client coordinates.
  TPoint MousePos() const { return FMousePos; }

  // After a pointer interaction or a wheel step.
  TNotifyEvent OnEndInteraction;
  // After Value changed; never while the form is loading.
  TNotifyEvent OnValueChanged;

protected:
  // The thumb moved (by the program or the user): selects the value at the
  // nearest tick unless the value lock is held or the form is loading,
  // then the platform's notification.
  void Changed() override;
  // One tick per notification: up moves up on a vertical bar and right on
  // a horizontal one. Always handled.
  bool DoMouseWheel(TShiftState AShift, int32_t AWheelDelta, TPoint AMousePos) override;
  void WndProc(TMessage& AMessage) override;

  virtual void DoValueChanged();
  virtual void DoEndInteraction();

  void ValueLock() { ++FValueLockCount; }
  void ValueUnlock() { --FValueLockCount; }
  bool ValueLocked() const { return FValueLockCount > 0; }
  void PositionLock() { ++FPositionLockCount; }
  void PositionUnlock() { --FPositionLockCount; }
  bool PositionLocked() const { return FPositionLockCount > 0; }

private:
  // The pointer at a client point: the thumb jumps there (with the focus).
  void PointerAt(TPoint AClientPoint);
  // The list of the Linear kind from ValueFrom, ValueTo, ScaleStep,
  // ScaleSteps and Options.
  std::vector<double> LinearValuesBuild() const;
  int32_t TrackSize() const;

  TPoint FMousePos;
  TTrackBarStrict_ScaleOptions FOptions;
  int32_t FPositionLockCount = 0;
  TTrackBarStrict_ScaleKind FScaleKind = tbsskDefault;
  double FScaleStep = 0;
  int32_t FScaleSteps = 0;
  std::vector<double> FScaleValues;
  double FValue = 0;
  double FValueFrom = 0;
  int32_t FValueLockCount = 0;
  double FValueTo = 0;
};

// Registers the module's class by name for the form resources; called from
// kyxLight_Register.
void TrackBarStrict_UnitRegister();

}  // namespace kyx
