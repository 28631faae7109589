/*
 * Forces the range an axis asks for into one its constraint permits: a fixed range, a scaled copy
 * of another axis's range, or a range within bounds. The request reaches RangeAllowedForceInternal
 * by reference and is rewritten there; a false result leaves it as it came. Setters store first
 * and announce afterwards, so that linked axes reading the constraint during the announcement find
 * the new value. The scaled constraint also counts its links per graph through AxisNotification,
 * and that count decides when it starts and stops listening to the graph's axis lines.
 */
#include "lib/Graph/kyxGraphAxis_Constraints.h"

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

constexpr const char* CConstraintsModule = "Graph/Sources/kyxGraphAxis_Constraints";
constexpr const char* CConstraintsUnit = "kyxGraphAxis_Constraints";

// A minimum span counts as met within this much.
constexpr double CRangeMinTolerance = 1e-9;

// ALine is the caller's __LINE__, handed in because this helper's own line would say nothing about
// which check failed.
void ConstraintsAssert(bool ACondition, int ALine) {
  if (!ACondition) AssertFailed(nullptr, CConstraintsModule, ALine);
}

// The setter pattern of the constraints: nothing for an equal value, else
// store and announce with the constraint as initiator.
template <class T>
bool ConstraintsUpdate(TComponent* AConstraints, const char* APropertyName, T& AField, T AValue) {
  // The result tells the mirroring setters whether anything was stored. Their mutual calls end on
  // this test, so the stored value must compare equal to itself; the callers filter out NaN for
  // that reason.
  if (AField == AValue) return false;
  AField = AValue;
  TkyxPersistent::PropertyChangedC(AConstraints, AConstraints, APropertyName);
  return true;
}

// Gives the direction of a coordinate difference: 1, -1, or 0 when both ends fall on the same
// coordinate.
int32_t ConstraintsSign(double AValue) { return AValue > 0 ? 1 : (AValue < 0 ? -1 : 0); }

}  // namespace

// --- TkyxGraphLayer_AxisConstraints_FixedRange ------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisConstraints_FixedRange) {
  using T = TkyxGraphLayer_AxisConstraints_FixedRange;
  b.Prop("Range_To", &T::Range_ToGet, &T::Range_ToSet).NoDefault();
  b.Prop("Range_From", &T::Range_FromGet, &T::Range_FromSet).NoDefault();
  b.Prop("Symmetric", &T::SymmetricGet, &T::SymmetricSet).Default(false);
}

TkyxGraphLayer_AxisConstraints_FixedRange::TkyxGraphLayer_AxisConstraints_FixedRange(TComponent* AOwner)
    : TkyxGraphLayer_AxisConstraintsBase(AOwner) {}

// Writes the fields directly instead of through the setters, so the starting values are not
// announced.
void TkyxGraphLayer_AxisConstraints_FixedRange::AfterConstruction() {
  TkyxGraphLayer_AxisConstraintsBase::AfterConstruction();
  FRange_To = 1;
  FRange_From = 0;
  FSymmetric = false;
}

void TkyxGraphLayer_AxisConstraints_FixedRange::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphLayer_AxisConstraints_FixedRange*>(ADest);
  if (dest == nullptr) {
    TkyxGraphLayer_AxisConstraintsBase::AssignTo(ADest);
    return;
  }
  // Symmetric has to go first, because the bound setters act on the destination's flag. With a
  // destination still symmetric at -1..1, copying 0..360 would mirror each bound in turn and end
  // at -360..360.
  dest->SymmetricSet(FSymmetric);
  dest->Range_FromSet(FRange_From);
  dest->Range_ToSet(FRange_To);
}

bool TkyxGraphLayer_AxisConstraints_FixedRange::RangeAllowedForceInternal(TkyxGraphLayer_Axis* AAxis,
                                                                          TkyxMeasuredData& AFrom,
                                                                          TkyxMeasuredData& ATo) {
  (void)AAxis;
  AFrom = FRange_From;
  ATo = FRange_To;
  return true;
}

bool TkyxGraphLayer_AxisConstraints_FixedRange::RangeAllowed(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData AFrom,
                                                             TkyxMeasuredData ATo) {
  (void)AAxis;
  // Compared exactly, without a tolerance: a range that is off by a rounding error is refused too.
  return AFrom == FRange_From && ATo == FRange_To;
}

bool TkyxGraphLayer_AxisConstraints_FixedRange::ScrollValidate(TkyxGraphLayer_Axis* AAxis,
                                                               TkyxMeasuredData& AScrollFrom,
                                                               TkyxMeasuredData& AScrollTo) {
  (void)AAxis;
  // Both ends of the scroll become equal, so a caller that uses them in spite of the false result
  // still moves by nothing.
  AScrollTo = AScrollFrom;
  return false;
}

// A NaN never equals the stored bound: with Symmetric on, the two mirroring
// setters would call each other without end. It is ignored.
void TkyxGraphLayer_AxisConstraints_FixedRange::Range_ToSet(TkyxMeasuredData AValue) {
  if (std::isnan(AValue)) return;
  // The magnitude is taken before the comparison, so -180 given over a stored 180 counts as equal
  // and is not announced.
  if (FSymmetric) AValue = std::fabs(AValue);
  if (!ConstraintsUpdate(this, "Range_To", FRange_To, AValue)) return;
  // From -1..1, a call with 180 stores 180 and calls Range_FromSet(-180). That one stores -180,
  // finds Range_To already at 180 and stops. Listeners of the first announcement still see the old
  // Range_From.
  if (FSymmetric && FRange_From != -FRange_To) Range_FromSet(-FRange_To);
}

void TkyxGraphLayer_AxisConstraints_FixedRange::Range_FromSet(TkyxMeasuredData AValue) {
  if (std::isnan(AValue)) return;
  // The lower bound of a symmetric range is never positive: 180 is stored as -180, and Range_To is
  // then mirrored to 180.
  if (FSymmetric) AValue = -std::fabs(AValue);
  if (!ConstraintsUpdate(this, "Range_From", FRange_From, AValue)) return;
  if (FSymmetric && FRange_To != -FRange_From) Range_ToSet(-FRange_From);
}

void TkyxGraphLayer_AxisConstraints_FixedRange::SymmetricSet(bool AValue) {
  if (!ConstraintsUpdate(this, "Symmetric", FSymmetric, AValue)) return;
  if (!FSymmetric) return;
  // For -360..10 the larger magnitude is 360: the setter stores it in Range_To, finds Range_From
  // already at -360 and has nothing to mirror.
  Range_ToSet(std::max(std::fabs(FRange_To), std::fabs(FRange_From)));
  // Range_To may hold the larger magnitude already (-10..360): its setter
  // then stops before it mirrors, and Range_From must follow here.
  if (FRange_From != -FRange_To) Range_FromSet(-FRange_To);
}

// The magnitude is needed because, without Symmetric, the setters accept a Range_From above
// Range_To.
TkyxMeasuredData TkyxGraphLayer_AxisConstraints_FixedRange::RangeGet() const {
  return std::fabs(FRange_To - FRange_From);
}

// --- TkyxGraphLayer_AxisConstraints_Scaled -----------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisConstraints_Scaled) {
  using T = TkyxGraphLayer_AxisConstraints_Scaled;
  b.Prop("Factor", &T::FactorGet, &T::FactorSet).NoDefault();
  b.Prop("Offset", &T::OffsetGet, &T::OffsetSet).NoDefault();
  b.Prop("ReferenceAxis", &T::ReferenceAxisGet, &T::ReferenceAxisSet).NoDefault();
}

TkyxGraphLayer_AxisConstraints_Scaled::TkyxGraphLayer_AxisConstraints_Scaled(TComponent* AOwner)
    : TkyxGraphLayer_AxisConstraintsBase(AOwner) {}

void TkyxGraphLayer_AxisConstraints_Scaled::AfterConstruction() {
  TkyxGraphLayer_AxisConstraintsBase::AfterConstruction();
  FFactor = 1;
  FOffset = 0;
  FReferenceAxis = gapBottom;
}

// FLinks is not copied: it counts the axes linked to this constraint, and the destination has
// links of its own. Each setter announces separately, and only for a value that differs.
void TkyxGraphLayer_AxisConstraints_Scaled::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphLayer_AxisConstraints_Scaled*>(ADest);
  if (dest == nullptr) {
    TkyxGraphLayer_AxisConstraintsBase::AssignTo(ADest);
    return;
  }
  dest->FactorSet(FFactor);
  dest->OffsetSet(FOffset);
  dest->ReferenceAxisSet(FReferenceAxis);
}

bool TkyxGraphLayer_AxisConstraints_Scaled::RangeAllowedForceInternal(TkyxGraphLayer_Axis* AAxis,
                                                                      TkyxMeasuredData& AFrom,
                                                                      TkyxMeasuredData& ATo) {
  // The axis's owner is taken as the graph, and its axes are searched for the reference position.
  // If any step of this chain gives nothing, the request is left untouched and the answer is
  // false.
  TkyxGraphLayer_Axis_ByPositionCustom* axes = AAxis != nullptr ? AxisByPositionGet(AAxis->Owner()) : nullptr;
  TkyxGraphLayer_Axis* reference = axes != nullptr ? axes->ByPositionGet(FReferenceAxis) : nullptr;
  TkyxGraphLayer_AxisLine_Base* line = reference != nullptr ? reference->AxisLineGet() : nullptr;
  if (line == nullptr) return false;
  // The requested range plays no part. With Offset 32 and Factor 1.8, a reference range of 0..100
  // becomes 32..212.
  AFrom = FOffset + line->Range_FromGet() * FFactor;
  ATo = FOffset + line->Range_ToGet() * FFactor;
  return true;
}

void TkyxGraphLayer_AxisConstraints_Scaled::AxisNotification(TkyxGraphLayer_Axis* AAxis, TOperation AOperation) {
  ConstraintsAssert(AAxis != nullptr, __LINE__);
  TkyxGraphLayer_AxisConstraintsBase::AxisNotification(AAxis, AOperation);
  // The owner is the key of the entries in FLinks, so axes of one graph share one count while
  // other graphs are counted apart.
  TPersistent* graph = AAxis->Owner();
  // Lines of a graph being destroyed may be gone already: only the count
  // follows then.
  const bool destroying = EkyxDestroyInProgress::Check(AAxis) || EkyxDestroyInProgress::Check(graph);
  auto it = std::find_if(FLinks.begin(), FLinks.end(), [&](const TGraphLinks& AItem) { return AItem.Graph == graph; });
  switch (AOperation) {
    case opInsert:
      // The lines are already observed through the first link, so a further axis only raises the
      // count. Two axes of one graph bring it to 2, and both must leave before the subscriptions
      // end.
      if (it != FLinks.end()) {
        ++it->Count;
        return;
      }
      FLinks.push_back({graph, 1});
      if (!destroying) AxisLinesObserve(graph, true);
      return;
    case opRemove:
      // A removal without a matching insert is ignored, which keeps the count from falling below
      // zero.
      if (it == FLinks.end()) return;
      if (--it->Count > 0) return;
      FLinks.erase(it);
      // Only the graph is checked here. When the last linked axis is being destroyed but its graph
      // lives on, the subscriptions on the graph's lines are still ended.
      if (!EkyxDestroyInProgress::Check(graph)) AxisLinesObserve(graph, false);
      return;
  }
}

// Covers the lines at all positions and not just the reference axis's. ReferenceAxis can therefore
// change without any resubscription; AxisLineChanged filters by position instead.
void TkyxGraphLayer_AxisConstraints_Scaled::AxisLinesObserve(TPersistent* AGraph, bool AObserve) {
  TkyxGraphLayer_Axis_ByPositionCustom* axes = AxisByPositionGet(AGraph);
  if (axes == nullptr) return;
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
    TkyxGraphLayer_Axis* axis = axes->ItemGet(i);
    TkyxGraphLayer_AxisLine_Base* line = axis != nullptr ? axis->AxisLineGet() : nullptr;
    // A position without an axis or without a line is skipped, so the others are still handled.
    if (line == nullptr) continue;
    if (AObserve)
      PropertyChangeNotificationAddTo(
          line, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_AxisConstraints_Scaled::AxisLineChanged));
    else
      PropertyChangeNotificationRemoveFrom(line, this);
  }
}

void TkyxGraphLayer_AxisConstraints_Scaled::AxisLineChanged(TObject* ASender, TObject* AReceiver,
                                                            TObject* AInitiator, const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  static const TkyxPropertyNames names{"Range_From", "Range_To", "*"};
  // Besides filtering the property names, this check is given the axis line class together with
  // AInitiator; the static_cast below relies on it.
  if (!TkyxPersistent::PropertyChangeNamesCheckC(TkyxGraphLayer_AxisLine_Base::StaticClass(), AInitiator, names,
                                                 APropertyName))
    return;
  auto* line = static_cast<TkyxGraphLayer_AxisLine_Base*>(AInitiator);
  // The position is compared at the time of each change, so a new ReferenceAxis takes effect with
  // the next one.
  if (line->AxisPositionGet() != FReferenceAxis) return;
  TkyxPersistent::PropertyChangedC(this, line, APropertyName);
}

bool TkyxGraphLayer_AxisConstraints_Scaled::RangeAllowed(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData AFrom,
                                                         TkyxMeasuredData ATo) {
  (void)AAxis;
  (void)AFrom;
  (void)ATo;
  // No range is accepted as it stands, not even a matching one, so the result comes from
  // RangeAllowedForceInternal.
  return false;
}

bool TkyxGraphLayer_AxisConstraints_Scaled::ScrollValidate(TkyxGraphLayer_Axis* AAxis,
                                                           TkyxMeasuredData& AScrollFrom,
                                                           TkyxMeasuredData& AScrollTo) {
  (void)AAxis;
  (void)AScrollFrom;
  (void)AScrollTo;
  return false;
}

// A NaN factor or offset would become the range of every scaled axis.
void TkyxGraphLayer_AxisConstraints_Scaled::FactorSet(TkyxMeasuredData AValue) {
  if (std::isnan(AValue)) return;
  ConstraintsUpdate(this, "Factor", FFactor, AValue);
}

void TkyxGraphLayer_AxisConstraints_Scaled::OffsetSet(TkyxMeasuredData AValue) {
  if (std::isnan(AValue)) return;
  ConstraintsUpdate(this, "Offset", FOffset, AValue);
}

// The announcement is what brings the linked axes to the new reference range; without it they
// would keep the old one until the new reference line changes.
void TkyxGraphLayer_AxisConstraints_Scaled::ReferenceAxisSet(TkyxGraphAxisPosition AValue) {
  ConstraintsUpdate(this, "ReferenceAxis", FReferenceAxis, AValue);
}

int32_t TkyxGraphLayer_AxisConstraints_Scaled::LinkCountGet(const TPersistent* AGraph) const {
  for (const TGraphLinks& links : FLinks)
    if (links.Graph == AGraph) return links.Count;
  return 0;
}

// --- TkyxGraphLayer_AxisConstraints_BoundsRange ------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisConstraints_BoundsRange) {
  using T = TkyxGraphLayer_AxisConstraints_BoundsRange;
  b.Prop("Range_To", &T::Range_ToGet, &T::Range_ToSet).NoDefault();
  b.Prop("Range_From", &T::Range_FromGet, &T::Range_FromSet).NoDefault();
  b.Prop("Range_Min", &T::Range_MinGet, &T::Range_MinSet).NoDefault();
  b.Prop("ZeroBased", &T::ZeroBasedGet, &T::ZeroBasedSet).Default(false);
}

TkyxGraphLayer_AxisConstraints_BoundsRange::TkyxGraphLayer_AxisConstraints_BoundsRange(TComponent* AOwner)
    : TkyxGraphLayer_AxisConstraintsBase(AOwner) {}

void TkyxGraphLayer_AxisConstraints_BoundsRange::AfterConstruction() {
  TkyxGraphLayer_AxisConstraintsBase::AfterConstruction();
  FRange_To = 1;
  FRange_From = 0;
  FRange_Min = 0;
  FZeroBased = false;
}

void TkyxGraphLayer_AxisConstraints_BoundsRange::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphLayer_AxisConstraints_BoundsRange*>(ADest);
  if (dest == nullptr) {
    TkyxGraphLayer_AxisConstraintsBase::AssignTo(ADest);
    return;
  }
  // Between these two calls the destination may hold a Range_From above its old Range_To.
  // RangeAllowedForceInternal answers false in that state unless the destination is zero-based.
  dest->Range_FromSet(FRange_From);
  dest->Range_ToSet(FRange_To);
}

bool TkyxGraphLayer_AxisConstraints_BoundsRange::RangeAllowedForceInternal(TkyxGraphLayer_Axis* AAxis,
                                                                           TkyxMeasuredData& AFrom,
                                                                           TkyxMeasuredData& ATo) {
  if (AFrom > ATo) return false;
  const double w0 = FRange_From;
  const double t0 = FRange_To;
  const double m = FRange_Min;
  // Handled before the test for crossed bounds, since only the span of the bounds counts here and
  // not their position. With bounds 0..10 and a minimum of 4, a request of 2..3 becomes -2..2 and
  // one of 0..30 becomes -5..5.
  if (FZeroBased) {
    double s = std::fabs(ATo - AFrom);
    if (m != 0 && s < m) s = m;
    // Applied after the minimum, so the bounds win when they are narrower: a minimum of 20 within
    // bounds 0..10 gives a span of 10.
    if (s > std::fabs(t0 - w0)) s = std::fabs(t0 - w0);
    ATo = s / 2;
    AFrom = -s / 2;
    return true;
  }
  // Bounds set one after the other may cross for a moment (1..24000 to
  // 30000..48000 sets Range_From first): the clamps would then hand the axis
  // a reversed range that no later request could leave. The axis keeps its
  // range until the bounds are in order again.
  if (w0 > t0) return false;
  // Captures by reference, so each call measures the range as it stands then. A minimum of 0
  // switches the test off.
  const auto tooNarrow = [&]() { return m != 0 && m - std::fabs(ATo - AFrom) > CRangeMinTolerance; };
  // Widening keeps AFrom and moves only the upper end; if that passes Range_To, the push below
  // brings the range back.
  if (tooNarrow()) ATo = AFrom + m;
  // From here on AAxis must be given and must have a line, because the pushes are computed in its
  // coordinates.
  TkyxGraphLayer_AxisLine_Base* line = AAxis->AxisLineGet();
  // The width in whole pixels, signed with the direction of the line: a
  // push moves the range by pixels, which keeps the zoom of a logarithmic
  // line.
  const double w = line->Distance(AFrom, ATo) * ConstraintsSign(line->DataToCoord(ATo) - line->DataToCoord(AFrom));
  // On a linear line with 10 pixels per unit and bounds 0..100, a request of -5..15 is 200 pixels
  // wide and becomes 0..20.
  if (w0 > AFrom) {
    AFrom = w0;
    ATo = line->CoordToData(line->DataToCoord(AFrom) + w);
  }
  // The same push from the other end: 90..110 becomes 80..100.
  if (ATo > t0) {
    ATo = t0;
    AFrom = line->CoordToData(line->DataToCoord(ATo) - w);
  }
  // Needed for a request wider than the bounds. On the same line, -10..150 is first pushed to
  // 0..160 and then to -60..100; this clamp makes it 0..100.
  if (w0 > AFrom) AFrom = w0;
  if (ATo > t0) ATo = t0;
  // Whole pixels, and a push down a logarithmic line, can leave less than
  // the minimum span; it is restored inside the bounds where they allow it.
  if (tooNarrow() && t0 - w0 >= m) {
    // Grows upwards first and falls back to the upper bound. With a minimum of 10 and an upper
    // bound of 1000, 995..1000 would become 995..1005 and is set to 990..1000. The condition above
    // ensures that this stays at or above Range_From.
    ATo = AFrom + m;
    if (ATo > t0) {
      ATo = t0;
      AFrom = t0 - m;
    }
  }
  return true;
}

bool TkyxGraphLayer_AxisConstraints_BoundsRange::RangeAllowed(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData AFrom,
                                                              TkyxMeasuredData ATo) {
  (void)AAxis;
  (void)AFrom;
  (void)ATo;
  return false;
}

bool TkyxGraphLayer_AxisConstraints_BoundsRange::ScrollValidate(TkyxGraphLayer_Axis* AAxis,
                                                                TkyxMeasuredData& AScrollFrom,
                                                                TkyxMeasuredData& AScrollTo) {
  (void)AAxis;
  (void)AScrollFrom;
  (void)AScrollTo;
  // The scroll is let through unchanged; the bounds take effect when the resulting range passes
  // RangeAllowedForceInternal.
  return true;
}

// A NaN bound would fail every comparison and so lift that bound.
void TkyxGraphLayer_AxisConstraints_BoundsRange::Range_ToSet(TkyxMeasuredData AValue) {
  if (std::isnan(AValue)) return;
  ConstraintsUpdate(this, "Range_To", FRange_To, AValue);
}

void TkyxGraphLayer_AxisConstraints_BoundsRange::Range_FromSet(TkyxMeasuredData AValue) {
  if (std::isnan(AValue)) return;
  ConstraintsUpdate(this, "Range_From", FRange_From, AValue);
}

void TkyxGraphLayer_AxisConstraints_BoundsRange::Range_MinSet(TkyxMeasuredData AValue) {
  if (std::isnan(AValue)) return;
  // The given value is compared, the magnitude stored: -5 over a stored 5
  // is a change and is announced.
  if (AValue == FRange_Min) return;
  // RangeAllowedForceInternal compares spans, which are never negative, with this value; a
  // negative minimum would have no effect there.
  FRange_Min = std::fabs(AValue);
  TkyxPersistent::PropertyChangedC(this, this, "Range_Min");
}

void TkyxGraphLayer_AxisConstraints_BoundsRange::ZeroBasedSet(bool AValue) {
  ConstraintsUpdate(this, "ZeroBased", FZeroBased, AValue);
}

// The bounds may be crossed while they are being set one after the other, hence the magnitude.
TkyxMeasuredData TkyxGraphLayer_AxisConstraints_BoundsRange::RangeGet() const {
  return std::fabs(FRange_To - FRange_From);
}

// --- Registration ------------------------------------------------------------------------

namespace {

void AxisConstraints_Initialize() {
  RegisterClass(TkyxGraphLayer_AxisConstraints_FixedRange::StaticClass());
  RegisterClass(TkyxGraphLayer_AxisConstraints_Scaled::StaticClass());
  RegisterClass(TkyxGraphLayer_AxisConstraints_BoundsRange::StaticClass());
}

}  // namespace

void kyxGraphAxis_Constraints_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The test lets this function be called repeatedly without registering the unit twice. The
  // classes are registered by the initializer handed over here, not by this call itself.
  if (!units->IsUnitRegistered(CConstraintsUnit))
    units->UnitRegister(CConstraintsUnit, &AxisConstraints_Initialize, nullptr, 2, false);
}

}  // namespace kyx
