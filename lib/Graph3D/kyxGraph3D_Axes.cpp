/*
 * Keeps the numbers of a graph axis (two range bounds, a step and a signed step) and paints the
 * two walls at right angles to it. A pair of walls owns its normal axis and both planes, and asks
 * the surface for the other two axes at each use. Corners are worked out from the current ranges
 * while painting, so a new range leaves nothing stale here. A setter that changes an axis ends in
 * DoChange, which fires OnChange or, between Lock and Unlock, only counts. The signed step has to
 * point along the range, or Validate refuses the axis.
 */
#include "lib/Graph3D/kyxGraph3D_Axes.h"

#include <cmath>

#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxAxisRangeBound, "kyxarbFrom", "kyxarbTo")

KYX_IMPLEMENT_CLASS(TkyxSurface3D_Axis) {
  using C = TkyxSurface3D_Axis;
  b.Prop("Kind", &C::Kind);
  // The three defaults together pass Validate: the width 2 exceeds the step 1.
  b.Prop("RangeFrom", &C::RangeFrom, &C::RangeFromSet).Default(0.0);
  b.Prop("RangeTo", &C::RangeTo, &C::RangeToSet).Default(2.0);
  b.Prop("Step", &C::Step, &C::StepSet).Default(1.0);
}

KYX_IMPLEMENT_CLASS(TkyxSurface3D_AxisPlane) {}

KYX_IMPLEMENT_CLASS(TkyxSurface3D_AxisPlanes) {}

namespace {

// Gives 0 for equal bounds, so the signed step of an empty range becomes 0 too.
double SignOf(double AValue) { return AValue > 0 ? 1.0 : (AValue < 0 ? -1.0 : 0.0); }

std::string AxisKindCaption(TkyxSurface3D_AxisKind AKind) {
  return EnumCaptionGet(TypeInfo<TkyxSurface3D_AxisKind>(), AKind, " ");
}

std::string RangeBoundCaption(TkyxAxisRangeBound ABound) {
  return EnumCaptionGet(TypeInfo<TkyxAxisRangeBound>(), ABound, " ");
}

// Checks before the value is used as an array index, since a cast can put any number into the
// enum.
size_t BoundIndex(TkyxAxisRangeBound ABound) {
  if (ABound > kyxarbTo) RaiseRangeError();
  return ABound;
}

// The tint of the walls as the pair paints them, by normal axis.
constexpr TColor CNormalColors[3] = {TColor(0x008000), TColor(0xFF0000), TColor(0x2A2AA5)};

}  // namespace

TkyxAxisRangeBound AxisRangeBoundOpposite(TkyxAxisRangeBound ABound) {
  return ABound == kyxarbFrom ? kyxarbTo : kyxarbFrom;
}

// --- TkyxSurface3D_Axis -----------------------------------------------------------

TkyxSurface3D_Axis::TkyxSurface3D_Axis(TkyxSurface3D_AxisKind AKind) : FKind(AKind) {}

TkyxSurface3D_Axis::~TkyxSurface3D_Axis() = default;

// Goes through the setters so that the destination recomputes its signed step and middle and
// reports its own changes. The kind, the handlers and the lock count stay as they are; a caller
// who wants a single event brackets the copy with Lock and Unlock.
void TkyxSurface3D_Axis::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxSurface3D_Axis*>(ADest);
  if (dest == nullptr) {
    TPersistent::AssignTo(ADest);
    return;
  }
  dest->RangeFromSet(RangeFrom());
  dest->RangeToSet(RangeTo());
  dest->StepSet(FStep);
}

double TkyxSurface3D_Axis::RangeBoundGet(TkyxAxisRangeBound ABound) const { return FRange[BoundIndex(ABound)]; }

void TkyxSurface3D_Axis::RangeBoundSet(TkyxAxisRangeBound ABound, double AValue) {
  double& bound = FRange[BoundIndex(ABound)];
  if (AValue == bound) return;
  bound = AValue;
  // Both derived values are renewed before the event, so a handler sees a consistent axis. With
  // range 0 to 2 and step 1, setting From to 5 gives width -3, signed step -1 and middle 3.5.
  FStepInc = FStep * SignOf(RangeTo() - RangeFrom());
  FRangeMiddle = (RangeFrom() + RangeTo()) / 2;
  DoChange();
}

void TkyxSurface3D_Axis::StepSet(double AValue) {
  // The step is a size without direction: for a range from 10 to 0, step 2 is passed as 2 and the
  // signed step becomes -2.
  KYX_ASSERT_MSG(AValue > 1e-8, "Axis step must be above 1e-8");
  if (AValue == FStep) return;
  // Must be stored before StepIncSet, which calls back into this setter; the equality test above
  // then ends the recursion.
  FStep = AValue;
  StepIncSet(SignOf(RangeTo() - RangeFrom()) * FStep);
  DoChange();
}

// Only the size of AValue lasts, as the sign is taken from the range again. With range 0 to 2 and
// step 1, passing -1 leaves the signed step at 1 but still reports a change.
void TkyxSurface3D_Axis::StepIncSet(double AValue) {
  if (AValue == FStepInc) return;
  FStepInc = AValue;
  StepSet(std::fabs(AValue));
  // The step setter re-signs the increment only when the step itself
  // changed; a bare sign flip must not leave it pointing against the range,
  // where Validate would refuse the axis for good.
  FStepInc = SignOf(RangeTo() - RangeFrom()) * FStep;
  DoChange();
}

void TkyxSurface3D_Axis::OnLineGetSet(const TkyxSurface3D_LineGet& AValue) {
  if (AValue == FOnLineGet) return;
  FOnLineGet = AValue;
  DoChange();
}

void TkyxSurface3D_Axis::OnReferenceValueGetSet(const TkyxSurface3D_ReferenceValueGet& AValue) {
  if (AValue == FOnReferenceValueGet) return;
  FOnReferenceValueGet = AValue;
  DoChange();
}

void TkyxSurface3D_Axis::OnValueTextGetSet(const TkyxSurface3D_ValueTextGet& AValue) {
  if (AValue == FOnValueTextGet) return;
  FOnValueTextGet = AValue;
  DoChange();
}

void TkyxSurface3D_Axis::Lock() { FLockCount = CheckedAdd(FLockCount, 1); }

void TkyxSurface3D_Axis::Unlock() {
  FLockCount = CheckedSub(FLockCount, 1);
  if (FLockCount == 0 && FLockedChangeCount != 0) {
    // Cleared before the event, so a handler that locks and unlocks this axis does not set off
    // another one. However many changes were counted, one event follows.
    FLockedChangeCount = 0;
    DoChange();
  }
}

void TkyxSurface3D_Axis::DoChange() {
  if (Locked()) {
    FLockedChangeCount = CheckedAdd(FLockedChangeCount, 1);
    return;
  }
  if (OnChange.Assigned()) OnChange(this);
}

bool TkyxSurface3D_Axis::LineGet(double AFrom, double ATo, std::vector<double>& ALineValues) const {
  if (FOnLineGet.Assigned()) return FOnLineGet(AFrom, ATo, ALineValues);
  // Without a handler the line is 21 evenly spaced values, both ends included: 0 to 2 gives 0,
  // 0.1, 0.2 and so on up to 2.
  ALineValues.resize(21);
  for (int i = 0; i <= 20; ++i) ALineValues[static_cast<size_t>(i)] = AFrom + i * (ATo - AFrom) / 20;
  return true;
}

// Unlike LineGet, reports false and an empty list when no handler is bound, so the caller can tell
// a supplied line from the default one.
bool TkyxSurface3D_Axis::LineGetCheck(double AFrom, double ATo, std::vector<double>& ALineValues) const {
  if (FOnLineGet.Assigned()) return FOnLineGet(AFrom, ATo, ALineValues);
  ALineValues.clear();
  return false;
}

bool TkyxSurface3D_Axis::Validate() const {
  const double width = RangeTo() - RangeFrom();
  // The width must be strictly larger than the step: 0 to 1 with step 1 fails, 0 to 2 passes. An
  // empty range fails as well.
  return std::fabs(width) > FStep && SignOf(FStepInc) == SignOf(width);
}

void TkyxSurface3D_Axis::PaintTo(TkyxCanvas3D* ACanvas3D) {
  ACanvas3D->Pen()->SetColor(clBlack);
  ACanvas3D->DrawLine(TkyxPoint3D::Create(FKind, RangeFrom()), TkyxPoint3D::Create(FKind, RangeTo()));
}

// --- TkyxSurface3D_AxisPlane ----------------------------------------------------------

TkyxSurface3D_AxisPlane::TkyxSurface3D_AxisPlane(TkyxSurface3D_AxisPlanes* AMaster, TkyxAxisRangeBound ABound)
    : FMaster(AMaster), FBound(ABound) {
  KYX_ASSERT_MSG(AMaster != nullptr, "Axis plane without its pair");
}

TkyxSurface3D_AxisPlane::~TkyxSurface3D_AxisPlane() = default;

void TkyxSurface3D_AxisPlane::AssignTo(TPersistent* /*ADest*/) {
  // A plane is fully given by its pair and bound: there is nothing to copy.
}

TkyxPolygon3D_Points TkyxSurface3D_AxisPlane::PolygonGet() const {
  const TkyxSurface3D_Axis* normal = FMaster->Normal();
  const TkyxSurface3D_Axis* a = FMaster->aX();
  const TkyxSurface3D_Axis* b = FMaster->aY();
  const auto corner = [&](TkyxAxisRangeBound ABoundA, TkyxAxisRangeBound ABoundB) {
    TkyxPoint3D p;
    p[normal->Kind()] = normal->RangeBoundGet(FBound);
    p[a->Kind()] = a->RangeBoundGet(ABoundA);
    p[b->Kind()] = b->RangeBoundGet(ABoundB);
    return p;
  };
  const TkyxAxisRangeBound opposite = AxisRangeBoundOpposite(FBound);
  // The outer two corners swap with the bound, which makes the outlines of the two walls turn in
  // opposite directions. The second and third corners lie diagonally, so this list is not a walk
  // round the edge; PaintTo picks the corners by name for that.
  return {corner(FBound, FBound), corner(kyxarbFrom, kyxarbTo), corner(kyxarbTo, kyxarbFrom),
          corner(opposite, opposite)};
}

void TkyxSurface3D_AxisPlane::PaintTo(TkyxCanvas3D* ACanvas3D) {
  const TkyxPolygon3D_Points polygon = PolygonGet();
  if (!ACanvas3D->Projection()->IsVisible(polygon)) return;
  const TColor normalColor = CNormalColors[FMaster->Normal()->Kind()];
  // The From wall gets the stronger outline, 0.4 of the way from white to the tint against 0.2;
  // the fill is then a paler shade of that outline.
  const TColor pen = TColorGradient::Create(clWhite, normalColor, 0, 1).GetAt(FBound == kyxarbFrom ? 0.4 : 0.2);
  ACanvas3D->Pen()->SetColor(pen);
  ACanvas3D->Brush()->SetColor(TColorGradient::Create(clWhite, pen, 0, 1).GetAt(0.2));
  ACanvas3D->Brush()->SetStyle(bsSolid);
  ACanvas3D->Polygon(std::vector<TkyxPoint3D>{polygon.LeftBottom, polygon.LeftTop, polygon.RightTop, polygon.RightBottom});
}

// --- TkyxSurface3D_AxisPlanes -----------------------------------------------------------

TkyxSurface3D_AxisPlanes::TkyxSurface3D_AxisPlanes(TkyxSurface3D* ASurface, TkyxSurface3D_AxisKind ANormal)
    : FSurface(ASurface) {
  KYX_ASSERT_MSG(ASurface != nullptr, "Axis planes without their surface");
  FNormal = Create<TkyxSurface3D_Axis>(ANormal);
  FPlanes[kyxarbFrom] = Create<TkyxSurface3D_AxisPlane>(this, kyxarbFrom);
  FPlanes[kyxarbTo] = Create<TkyxSurface3D_AxisPlane>(this, kyxarbTo);
}

TkyxSurface3D_AxisPlanes::~TkyxSurface3D_AxisPlanes() {
  // The planes point back to this pair and read its normal axis, so they go before the axis.
  delete FPlanes[kyxarbFrom];
  delete FPlanes[kyxarbTo];
  delete FNormal;
}

void TkyxSurface3D_AxisPlanes::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxSurface3D_AxisPlanes*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  dest->NormalSet(FNormal);
  dest->PlaneSet(kyxarbFrom, FPlanes[kyxarbFrom]);
  dest->PlaneSet(kyxarbTo, FPlanes[kyxarbTo]);
}

void TkyxSurface3D_AxisPlanes::NormalSet(TkyxSurface3D_Axis* AValue) {
  KYX_ASSERT_MSG(AValue != nullptr, "Axis assignment from nil");
  // The kind decides which coordinate PolygonGet fills, so values may only come from an axis of
  // the same kind. They are copied; AValue stays with the caller.
  if (AValue->Kind() != FNormal->Kind())
    throw EConvertError(Format("Axis %s assignment from axis %s is not allowed",
                               {AxisKindCaption(FNormal->Kind()), AxisKindCaption(AValue->Kind())}));
  FNormal->Assign(AValue);
}

TkyxSurface3D_AxisPlane* TkyxSurface3D_AxisPlanes::PlaneGet(TkyxAxisRangeBound ABound) const {
  return FPlanes[BoundIndex(ABound)];
}

void TkyxSurface3D_AxisPlanes::PlaneSet(TkyxAxisRangeBound ABound, TkyxSurface3D_AxisPlane* AValue) {
  KYX_ASSERT_MSG(AValue != nullptr, "Axis plane assignment from nil");
  if (AValue->Bound() != ABound)
    throw EConvertError(Format("Axis Plane \"%s\" assignment from Axis Plane \"%s\" is not allowed",
                               {RangeBoundCaption(ABound), RangeBoundCaption(AValue->Bound())}));
  // Beyond the checks this changes nothing, because a plane's AssignTo copies nothing.
  FPlanes[BoundIndex(ABound)]->Assign(AValue);
}

TkyxSurface3D_Axis* TkyxSurface3D_AxisPlanes::aX() const {
  // Looked up at each call and not kept, as the axis belongs to another pair of the surface.
  return FSurface->AxisGet(Surface3D_AxisKindNext(FNormal->Kind()));
}

TkyxSurface3D_Axis* TkyxSurface3D_AxisPlanes::aY() const {
  return FSurface->AxisGet(Surface3D_AxisKindNext(Surface3D_AxisKindNext(FNormal->Kind())));
}

void TkyxSurface3D_AxisPlanes::PaintTo(TkyxCanvas3D* ACanvas3D) {
  FPlanes[kyxarbFrom]->PaintTo(ACanvas3D);
  FPlanes[kyxarbTo]->PaintTo(ACanvas3D);
}

}  // namespace kyx
