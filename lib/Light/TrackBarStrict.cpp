/*
 * Keeps a list of scale values, an integer thumb position and a Double value in step. The scale
 * setters end in ScaleRebuild, which fills the list, derives tick spacing and range from the bar's
 * size and can place the thumb. An index into the list links both directions: PositionFromValueSet
 * goes from value to thumb, Changed from thumb to value. Two counters keep these from calling each
 * other in a circle: under the value lock a moving thumb leaves Value alone, under the position
 * lock a new Value leaves the thumb alone.
 */
#include "lib/Light/TrackBarStrict.h"

#include <algorithm>
#include <cmath>

#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxScaleValues.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TTrackBarStrict_ScaleKind, "tbsskDefault", "tbsskCustom", "tbsskLinear", "tbssk125")
KYX_ENUM_TYPEINFO(TTrackBarStrict_ScaleOption, "tbssoEndsInclude")
KYX_SET_TYPEINFO(TTrackBarStrict_ScaleOptions)

// Stored in this order: Value is read before ValueFrom and ValueTo, so the
// rebuild that follows those places the thumb for the loaded value.
KYX_IMPLEMENT_CLASS(TTrackBarStrict) {
  b.Prop("Options", &TTrackBarStrict::Options, &TTrackBarStrict::OptionsSet).Default(TTrackBarStrict_ScaleOptions{});
  b.Prop("ScaleKind", &TTrackBarStrict::ScaleKind, &TTrackBarStrict::ScaleKindSet).Default(tbsskDefault);
  b.Prop("ScaleStep", &TTrackBarStrict::ScaleStep, &TTrackBarStrict::ScaleStepSet).Default(0.0);
  b.Prop("ScaleSteps", &TTrackBarStrict::ScaleSteps, &TTrackBarStrict::ScaleStepsSet);
  b.Prop("Value", &TTrackBarStrict::Value, &TTrackBarStrict::ValueSet).Default(0.0);
  b.Prop("ValueFrom", &TTrackBarStrict::ValueFrom, &TTrackBarStrict::ValueFromSet).Default(0.0);
  b.Prop("ValueTo", &TTrackBarStrict::ValueTo, &TTrackBarStrict::ValueToSet).Default(0.0);
}

namespace {

bool TrackBarStrict_DoubleChanged(double AOld, double ANew) {
  return AOld != ANew || std::isnan(AOld) || std::isnan(ANew);
}

// Raises a counter for a scope, lowering it also on failure.
class TLockScope {
public:
  // A count rather than a flag, because scopes nest: ScaleRebuild holds the value lock while
  // PositionFromValueSet takes it again, and leaving the inner scope goes from 2 to 1, still
  // locked.
  explicit TLockScope(int32_t& ACount) : FCount(ACount) { ++FCount; }
  ~TLockScope() { --FCount; }
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

private:
  int32_t& FCount;
};

}  // namespace

TTrackBarStrict::TTrackBarStrict(TComponent* AOwner) : TTrackBar(AOwner) {
  SetTickMarks(tmBoth);
  SetThumbLength(32);
  SetShowSelRange(false);
}

TTrackBarStrict::~TTrackBarStrict() = default;

void TTrackBarStrict::ScaleSet(double AValueFrom, double AValueTo, double AScaleStep, int32_t AScaleSteps,
                               TTrackBarStrict_ScaleOptions AOptions, TTrackBarStrict_ScaleSetOptions ASetOptions) {
  // Written directly so that one rebuild sees all five; setter by setter, the list would be
  // rebuilt on a half-changed scale.
  FValueFrom = AValueFrom;
  FValueTo = AValueTo;
  FScaleStep = AScaleStep;
  FScaleSteps = AScaleSteps;
  FOptions = AOptions;
  ScaleRebuild(ASetOptions.Contains(tbsssoUpdatePosition));
}

void TTrackBarStrict::ScaleSet(const std::vector<double>& AScaleValues, TTrackBarStrict_ScaleSetOptions ASetOptions) {
  FScaleKind = tbsskCustom;
  FScaleValues = AScaleValues;
  if (ASetOptions.Contains(tbsssoReverseOrder)) {
    if (FScaleValues.empty()) throw ERangeError("Range check error");
    TkyxExpression_Reverse_VectorOfDouble::Calculate_Buffer(FScaleValues.data(), FScaleValues.data(),
                                                            static_cast<int32_t>(FScaleValues.size()));
  }
  FOptions.Include(tbssoEndsInclude);
  ScaleRebuild(ASetOptions.Contains(tbsssoUpdatePosition));
}

void TTrackBarStrict::ScaleKindSet(TTrackBarStrict_ScaleKind AValue) {
  if (FScaleKind == AValue) return;
  FScaleKind = AValue;
  ScaleRebuild(true);
}

void TTrackBarStrict::ScaleStepSet(double AValue) {
  if (!TrackBarStrict_DoubleChanged(FScaleStep, AValue)) return;
  FScaleStep = AValue;
  ScaleRebuild(true);
}

void TTrackBarStrict::ScaleStepsSet(int32_t AValue) {
  if (FScaleSteps == AValue) return;
  FScaleSteps = AValue;
  ScaleRebuild(true);
}

void TTrackBarStrict::OptionsSet(TTrackBarStrict_ScaleOptions AValue) {
  if (FOptions == AValue) return;
  FOptions = AValue;
  ScaleRebuild(true);
}

void TTrackBarStrict::ValueFromSet(double AValue) {
  if (!TrackBarStrict_DoubleChanged(FValueFrom, AValue)) return;
  FValueFrom = AValue;
  ScaleRebuild(true);
}

void TTrackBarStrict::ValueToSet(double AValue) {
  if (!TrackBarStrict_DoubleChanged(FValueTo, AValue)) return;
  FValueTo = AValue;
  ScaleRebuild(true);
}

void TTrackBarStrict::ValueSet(double AValue) {
  if (ValueLocked() || !TrackBarStrict_DoubleChanged(FValue, AValue)) return;
  // The event comes last, so its handler finds Value stored and the thumb placed. When Changed is
  // the caller, its position lock keeps the thumb where the user put it.
  FValue = AValue;
  PositionFromValueSet(true);
  DoValueChanged();
}

std::vector<double> TTrackBarStrict::LinearValuesBuild() const {
  const bool endsInclude = FOptions.Contains(tbssoEndsInclude);
  std::vector<double> values;
  size_t start = 0;
  size_t end = 0;
  double d = 0;
  // A step other than 0 wins over ScaleSteps. From 0.3 to 5.2 in steps of 1, rounding gives 0 and
  // 5, and 0 lies below the start, so first becomes 1. That makes 5 places; with the ends option
  // both ends are added, giving 0.3, 1, 2, 3, 4, 5, 5.2.
  if (FScaleStep != 0) {
    const double s = FScaleStep;
    // A negative step is not meaningful; its size counts for the places
    // and the ends' tolerance, so that the count never turns negative.
    const double size = std::fabs(s);
    double first = std::nearbyint(FValueFrom / s) * s;
    if (first < FValueFrom) first += s;
    double last = std::nearbyint(FValueTo / s) * s;
    if (last > FValueTo) last -= s;
    const auto places = static_cast<size_t>(std::nearbyint(std::fabs(last - first) / size)) + 1;
    // An end within a tenth of a step of its tick is not added, as the two would nearly coincide:
    // with a step of 1, an end of 5.05 is left to the tick at 5.
    const bool fromAdded = endsInclude && std::fabs(first - FValueFrom) > size / 10;
    const bool toAdded = endsInclude && std::fabs(last - FValueTo) > size / 10;
    values.resize(places + (fromAdded ? 1 : 0) + (toAdded ? 1 : 0));
    if (fromAdded) values[0] = FValueFrom;
    start = fromAdded ? 1 : 0;
    end = start + places - 1;
    values[start] = first;
    values[end] = last;
    if (toAdded) values[end + 1] = FValueTo;
    d = s;
  } else {
    // ScaleSteps counts the values, both ends included: 6 from 0 to 5 gives a spacing of 1.
    // ScaleRebuild turns away a count of 0 without a step, so places - 1 does not wrap round here.
    const auto places = static_cast<size_t>(std::max(FScaleSteps, 0));
    values.resize(places);
    end = places - 1;
    values[0] = FValueFrom;
    values[end] = FValueTo;
    d = std::fabs(FValueTo - FValueFrom) / static_cast<double>(FScaleSteps - 1);
  }
  const double a = values[start];
  const double b = values[end];
  if (a > b) d = -d;
  // The inner values sit on multiples of the spacing.
  for (size_t p = start + 1; p < end; ++p) {
    const double v = a + static_cast<double>(p - start) * d;
    values[p] = std::nearbyint(v / d) * d;
  }
  return values;
}

void TTrackBarStrict::ScaleRebuild(bool AUpdatePosition) {
  TLockScope valueLock(FValueLockCount);
  const int32_t steps = std::max(FScaleSteps, 0);
  if ((FScaleKind == tbsskLinear || FScaleKind == tbssk125) &&
      !((steps != 0 || FScaleStep != 0) && FValueFrom != FValueTo)) {
    // An incomplete scale collapses the bar.
    SetMin(0);
    SetMax(0);
    // The previous list stays and the thumb is not placed. This is an ordinary state while the
    // scale properties arrive one after another.
    return;
  }
  switch (FScaleKind) {
    case tbsskDefault: {
      std::vector<double> values;
      // Takes Min and Max as they stand, so 0 to 10 gives eleven values. The 64-bit counter can
      // step past a Max at the top of the int32_t range.
      for (int64_t i = Min(); i <= Max(); ++i) values.push_back(static_cast<double>(i));
      FScaleValues = std::move(values);
      break;
    }
    case tbsskCustom:
      break;
    case tbsskLinear:
      FScaleValues = LinearValuesBuild();
      break;
    case tbssk125: {
      const double top = FValueFrom > FValueTo ? FValueFrom : FValueTo;
      std::vector<double> values = Values125Create(top, FScaleSteps, sva125_Max);
      // The ends option adds the top value itself at the large end.
      if (FOptions.Contains(tbssoEndsInclude) && std::fabs(values.back() - top) > 1e-6) values.push_back(top);
      // Reversed only after the top was added at the back: 1, 2, 5, 7 becomes 7, 5, 2, 1, with
      // index 0 at ValueFrom's end.
      if (FValueFrom > FValueTo) std::reverse(values.begin(), values.end());
      FScaleValues = std::move(values);
      break;
    }
  }
  if (FScaleKind != tbsskDefault) {
    const auto n = static_cast<int32_t>(FScaleValues.size());
    if (n >= 2) {
      const int32_t frequency = FrequencyCalculate(n);
      SetFrequency(frequency);
      SetMin(0);
      // With 6 values at a spacing of 34, Max is 169 while the last tick is at 170. A thumb at 169
      // still selects it, as Changed rounds 169 / 34 to 5.
      SetMax((n - 1) * frequency - 1);
      SetMin(0);  // once more when the old range lay below 0
    } else {
      SetMin(0);
    }
  }
  if (AUpdatePosition) PositionFromValueSet(true);
}

int32_t TTrackBarStrict::TrackSize() const { return Orientation() == trHorizontal ? Width() : Height(); }

int32_t TTrackBarStrict::FrequencyCalculate(int32_t ACount) const {
  const int32_t t = ThumbLength();
  // A bar 211 long with a thumb of 32 loses Round(37.33) = 37, leaving 174; for 6 values the
  // spacing is 174 / 5 = 34.
  const auto usable = static_cast<int32_t>(TrackSize() - Round((t / 3.0 + t / 4.0) * 2));
  const int32_t frequency = ACount > 1 ? usable / (ACount - 1) : usable;
  return frequency < 1 ? 1 : frequency;
}

int32_t TTrackBarStrict::PositionOfIndexGet(int32_t AIndex) const {
  if (Orientation() == trHorizontal) return AIndex * Frequency();
  return (static_cast<int32_t>(FScaleValues.size()) - 1 - AIndex) * Frequency();
}

int32_t TTrackBarStrict::PositionFromPointGet(TPoint APoint) const {
  if (Min() == Max()) return Min();
  const int32_t size = TrackSize();
  const int32_t length = size - ThumbLength() - 6;
  // A track with no length left has no point to map.
  if (length <= 0) return Min();
  const int32_t start = (size - length) / 2;
  const int32_t c = Orientation() == trHorizontal ? APoint.X : APoint.Y;
  const double perPosition = static_cast<double>(length) / (static_cast<double>(Max()) - Min());
  // For a bar of 211, a thumb of 32 and a range of 0 to 169, the track is 173 long and starts at
  // 19; a click at 105 gives position 84. The limit is applied before narrowing to 32 bits.
  const int64_t position = Round((c - start) / perPosition) + Min();
  return static_cast<int32_t>(std::clamp<int64_t>(position, Min(), Max()));
}

void TTrackBarStrict::PositionFromValueSet(bool AInterpolate) {
  if (PositionLocked()) return;
  // SetPosition leads to Changed, which without this lock would replace a Value between two ticks
  // with the nearest tick's.
  TLockScope valueLock(FValueLockCount);
  if (FScaleValues.empty()) {
    SetPosition(0);
    return;
  }
  const auto i = static_cast<int32_t>(NearestIndexGet(FValue, FScaleValues));
  const double u = FScaleValues[static_cast<size_t>(i)];
  const int32_t q = PositionOfIndexGet(i);
  // A NaN value has no distance to interpolate over: its nearest tick.
  if (!AInterpolate || u == FValue || std::isnan(FValue)) {
    SetPosition(q);
    return;
  }
  const bool descending = FScaleValues.front() > FScaleValues.back();
  int32_t j;
  // Picks the neighbour on Value's side. For 2.4 on horizontal ticks 0 to 5 with spacing 34, the
  // nearest is index 2 at 68 and the neighbour index 3 at 102, so the thumb goes to 68 + 14 = 82.
  if (u > FValue) j = descending ? i + 1 : i - 1;
  else j = descending ? i - 1 : i + 1;
  if (j < 0 || j >= static_cast<int32_t>(FScaleValues.size())) {
    // Value lies beyond the end of the scale: the thumb rests on the end tick and Value keeps its
    // number.
    SetPosition(q);
    return;
  }
  const double w = FScaleValues[static_cast<size_t>(j)];
  const int32_t r = PositionOfIndexGet(j);
  SetPosition(q + static_cast<int32_t>(Round((FValue - u) * (q - r) / (u - w))));
}

void TTrackBarStrict::Changed() {
  if (!ValueLocked() && !ComponentState().Contains(csLoading)) {
    TLockScope positionLock(FPositionLockCount);
    // A spacing below 1 (possible only with the Default kind) counts as 1.
    const int32_t frequency = std::max(Frequency(), 1);
    // Position 84 at a spacing of 34 gives 2.47, so k is 2. A k outside the list, as when it is
    // empty, leaves Value alone.
    const auto k = Round(static_cast<double>(Position()) / frequency);
    const auto n = static_cast<int64_t>(FScaleValues.size());
    if (k >= 0 && k < n) {
      const auto index = static_cast<size_t>(Orientation() == trHorizontal ? k : n - 1 - k);
      ValueSet(FScaleValues[index]);
    }
  }
  inherited::Changed();
}

bool TTrackBarStrict::DoMouseWheel(TShiftState /*AShift*/, int32_t AWheelDelta, TPoint /*AMousePos*/) {
  int32_t step = AWheelDelta <= 0 ? 1 : -1;
  if (Orientation() == trHorizontal) step = -step;
  // Snaps to the tick first, without touching Value, so that one Frequency further is a tick
  // again: 82 goes to 68, then to 102. The second move runs outside the value lock, so Changed
  // selects the new Value.
  PositionFromValueSet(false);
  SetPosition(Position() + step * Frequency());
  DoEndInteraction();
  return true;
}

void TTrackBarStrict::PointerAt(TPoint AClientPoint) {
  FMousePos = AClientPoint;
  const int32_t position = PositionFromPointGet(FMousePos);
  if (position == Position()) return;
  if (CanFocus()) SetFocus();
  SetPosition(position);
}

void TTrackBarStrict::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case WM_LBUTTONDOWN:
      PointerAt(LParamToPoint(AMessage.LParam));
      break;
    case WM_POINTERUPDATE:
      // WM_POINTERUPDATE carries screen coordinates, WM_LBUTTONDOWN client ones.
      PointerAt(ScreenToClient(LParamToPoint(AMessage.LParam)));
      break;
    case WM_LBUTTONUP:
    case WM_POINTERUP:
    case WM_POINTERCAPTURECHANGED:
      PositionFromValueSet(false);
      DoEndInteraction();
      break;
    default:
      break;
  }
  inherited::WndProc(AMessage);
  switch (AMessage.Msg) {
    case WM_SIZE:
      ScaleRebuild(true);
      // Counts from the next rebuild on.
      SetThumbLength((Orientation() == trHorizontal ? Height() : Width()) - 20);
      break;
    case CM_PARENTCOLORCHANGED:
      RecreateWnd();
      break;
    default:
      break;
  }
}

void TTrackBarStrict::DoValueChanged() {
  if (OnValueChanged.Assigned() && !ComponentState().Contains(csLoading)) OnValueChanged(this);
}

// Has no loading test, unlike DoValueChanged; the calls come from the wheel and from the end of a
// pointer interaction.
void TTrackBarStrict::DoEndInteraction() {
  if (OnEndInteraction.Assigned()) OnEndInteraction(this);
}

void TrackBarStrict_UnitRegister() {
  if (GetClass(TTrackBarStrict::StaticClass()->Name()) != TTrackBarStrict::StaticClass())
    RegisterClass(TTrackBarStrict::StaticClass());
}

}  // namespace kyx
