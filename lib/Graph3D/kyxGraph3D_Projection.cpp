/*
 * Turns surface points in axis units into pixels and draws lines, polygons and text at them.
 * ViewportSetup fits the three axis ranges into a rectangle by choosing shifts, units and the
 * central point. A point is then shifted, scaled, turned by the matrix or sheared in dimetric
 * mode, optionally divided by depth, and placed round the central point. The angle setters cache
 * sines and cosines and choose the paint order, and the matrix is rebuilt from that cache. Changes
 * of the perspective reach the projection through its OnChange event. Lock holds back the rebuild
 * and the notification, and the last Unlock does the rebuild only.
 */
#include "lib/Graph3D/kyxGraph3D_Projection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxSurface3D_AxisKind, "kyxsakX", "kyxsakY", "kyxsakZ")
KYX_ENUM_TYPEINFO(TkyxProjection_PolygonsPaintOrder, "kyxpppoLRTB", "kyxpppoRLTB", "kyxpppoLRBT", "kyxpppoRLBT")
KYX_ENUM_TYPEINFO(TkyxPolygon3D_ItemIndex, "kyxp3DiiLeftBottom", "kyxp3DiiLeftTop", "kyxp3DiiRightBottom",
                  "kyxp3DiiRightTop")

KYX_IMPLEMENT_CLASS(TkyxProjection_Perspective) {
  using C = TkyxProjection_Perspective;
  // The defaults of the writable properties repeat the values AfterConstruction assigns, so change
  // both together. Distance, NearPlane and PlaneRatio have no setter because Recompute derives
  // them.
  b.Prop("BoundSphereRadius", &C::BoundSphereRadius, &C::BoundSphereRadiusSet).Default(1.0);
  b.Prop("Distance", &C::Distance);
  b.Prop("Enabled", &C::Enabled, &C::EnabledSet).Default(false);
  b.Prop("FieldOfView__deg", &C::FieldOfView__deg, &C::FieldOfView__degSet).Default(5.0);
  b.Prop("NearPlane", &C::NearPlane);
  b.Prop("NearPlaneRadius", &C::NearPlaneRadius, &C::NearPlaneRadiusSet).Default(1.0);
  b.Prop("PlaneRatio", &C::PlaneRatio);
}

KYX_IMPLEMENT_CLASS(TkyxProjection) {
  using C = TkyxProjection;
  // The three angle defaults repeat what the constructor sets, so keep the two places in step.
  b.Prop("AlphaDeg", &C::AlphaDeg, &C::AlphaDegSet).Default(60.0);
  b.Prop("BetaDeg", &C::BetaDeg, &C::BetaDegSet).Default(-30.0);
  b.Prop("GammaDeg", &C::GammaDeg, &C::GammaDegSet).Default(0.0);
  b.Prop("Dimetric", &C::Dimetric, &C::DimetricSet).Default(false);
  b.Prop("Perspective", &C::Perspective);
  b.Prop("ResolutionPixels", &C::ResolutionPixels, &C::ResolutionPixelsSet).Default(uint8_t{16});
  b.Prop("ZoomPercent", &C::ZoomPercent, &C::ZoomPercentSet).Default(100.0);
}

KYX_IMPLEMENT_CLASS(TkyxCanvas3D) {
  using C = TkyxCanvas3D;
  b.Prop("Brush", &C::Brush);
  b.Prop("Pen", &C::Pen);
  b.Prop("Projection", &C::Projection);
}

namespace {

constexpr double CDegToRad = std::numbers::pi / 180;

// Delphi's Floor and Ceil answer an Integer: a result beyond it is an
// integer overflow, never a wrapped pixel.
int32_t FloorChecked(double AValue) {
  const double f = std::floor(AValue);
  // The range is tested in double before the cast, because casting an unrepresentable double to
  // int32_t is undefined. The negated form also catches NaN, for which both comparisons are false.
  if (!(f >= -2147483648.0 && f <= 2147483647.0)) RaiseIntOverflow();
  return static_cast<int32_t>(f);
}

int32_t CeilChecked(double AValue) {
  const double f = std::ceil(AValue);
  if (!(f >= -2147483648.0 && f <= 2147483647.0)) RaiseIntOverflow();
  return static_cast<int32_t>(f);
}

// Both ends belong to the range, so neighbouring quarters share their border angle: 90 lies in
// 0..90 and in 90..180. NaN is in no range.
bool InRange(double AValue, double ALow, double AHigh) { return AValue >= ALow && AValue <= AHigh; }

// Releases a projection's lock however the fitting ends.
class TProjectionLockScope {
public:
  explicit TProjectionLockScope(TkyxProjection& AProjection) : FProjection(AProjection) { FProjection.Lock(); }
  // Destructors are noexcept by default, and an overflow raised by Unlock's checked subtraction
  // would then end the program instead of reaching the caller.
  ~TProjectionLockScope() noexcept(false) { FProjection.Unlock(); }
  TProjectionLockScope(const TProjectionLockScope&) = delete;
  TProjectionLockScope& operator=(const TProjectionLockScope&) = delete;

private:
  TkyxProjection& FProjection;
};

}  // namespace

// Cycles X, Y, Z and back to X, so three calls return to the starting axis. A value outside the
// enumeration falls through the switch and raises a range error.
TkyxSurface3D_AxisKind Surface3D_AxisKindNext(TkyxSurface3D_AxisKind AKind) {
  switch (AKind) {
    case kyxsakX: return kyxsakY;
    case kyxsakY: return kyxsakZ;
    case kyxsakZ: return kyxsakX;
  }
  RaiseRangeError();
}

// --- TkyxPoint3D ---------------------------------------------------------------

TkyxPoint3D TkyxPoint3D::Create(TkyxSurface3D_AxisKind AAxis, double AValue) {
  TkyxPoint3D result;
  result[AAxis] = AValue;
  return result;
}

// Works on a copy: this point stays as it is, and the result differs from it in one coordinate.
TkyxPoint3D TkyxPoint3D::MoveTo(TkyxSurface3D_AxisKind AAxis, double AValue) const {
  TkyxPoint3D result = *this;
  result[AAxis] = AValue;
  return result;
}

double& TkyxPoint3D::operator[](TkyxSurface3D_AxisKind AAxis) {
  switch (AAxis) {
    case kyxsakX: return X;
    case kyxsakY: return Y;
    case kyxsakZ: return Z;
  }
  RaiseRangeError();
}

double TkyxPoint3D::operator[](TkyxSurface3D_AxisKind AAxis) const {
  // The cast only reuses the switch of the writable overload. The coordinate is read and returned
  // by value, so the const object is not changed.
  return const_cast<TkyxPoint3D&>(*this)[AAxis];
}

TkyxPoint3D& TkyxPolygon3D_Points::Items(TkyxPolygon3D_ItemIndex AIndex) {
  switch (AIndex) {
    case kyxp3DiiLeftBottom: return LeftBottom;
    case kyxp3DiiLeftTop: return LeftTop;
    case kyxp3DiiRightBottom: return RightBottom;
    case kyxp3DiiRightTop: return RightTop;
  }
  RaiseRangeError();
}

const TkyxPoint3D& TkyxPolygon3D_Points::Items(TkyxPolygon3D_ItemIndex AIndex) const {
  return const_cast<TkyxPolygon3D_Points&>(*this).Items(AIndex);
}

// --- TkyxProjection_Perspective -----------------------------------------------------

TkyxProjection_Perspective::TkyxProjection_Perspective() = default;

TkyxProjection_Perspective::~TkyxProjection_Perspective() = default;

// The fields are set directly, not through the setters, so Recompute runs once. With the
// perspective off it leaves the derived distances alone.
void TkyxProjection_Perspective::AfterConstruction() {
  TPersistent::AfterConstruction();
  FBoundSphereRadius = 1;
  FNearPlaneRadius = 1;
  FFieldOfView__deg = 5;
  FEnabled = false;
  Recompute();
}

void TkyxProjection_Perspective::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxProjection_Perspective*>(ADest);
  if (dest == nullptr) {
    TPersistent::AssignTo(ADest);
    return;
  }
  // Going through the setters makes the target recompute its own derived values. Each value that
  // differs raises the target's OnChange separately unless it is locked.
  dest->BoundSphereRadiusSet(FBoundSphereRadius);
  dest->EnabledSet(FEnabled);
  dest->FieldOfView__degSet(FFieldOfView__deg);
  dest->NearPlaneRadiusSet(FNearPlaneRadius);
}

void TkyxProjection_Perspective::BoundSphereRadiusSet(double AValue) {
  if (AValue == FBoundSphereRadius) return;
  FBoundSphereRadius = AValue;
  Recompute();
}

void TkyxProjection_Perspective::EnabledSet(bool AValue) {
  if (AValue == FEnabled) return;
  FEnabled = AValue;
  Recompute();
}

void TkyxProjection_Perspective::FieldOfView__degSet(double AValue) {
  if (AValue == FFieldOfView__deg) return;
  // An angle of exactly 0 would put the eye infinitely far away.
  FFieldOfView__deg = AValue == 0 ? 0.01 : AValue;
  // Tests the value passed in, not the one stored: an assigned 0 is kept as 0.01 yet still
  // switches the perspective off, as do negative angles and NaN.
  if (!(AValue > 0)) FEnabled = false;
  Recompute();
}

void TkyxProjection_Perspective::NearPlaneRadiusSet(double AValue) {
  if (AValue == FNearPlaneRadius) return;
  FNearPlaneRadius = AValue;
  Recompute();
}

void TkyxProjection_Perspective::Lock() { FLockCount = CheckedAdd(FLockCount, 1); }

// This lock only silences OnChange. Recompute still runs while it is held, and releasing it sends
// no late notification.
void TkyxProjection_Perspective::Unlock() { FLockCount = CheckedSub(FLockCount, 1); }

void TkyxProjection_Perspective::Recompute() {
  if (FEnabled) {
    const double theta = FFieldOfView__deg * CDegToRad;
    FDistance = FBoundSphereRadius / std::sin(theta);
    FNearPlane = FDistance - FBoundSphereRadius;
    // The ratio below divides by the near plane distance and would grow without bound as that
    // nears 0. Eye and plane move together, so the gap between them stays the sphere's radius.
    if (FNearPlane < 1) {
      FNearPlane += 1;
      FDistance += 1;
    }
    FPlaneRatio = FNearPlaneRadius / (FNearPlane * std::tan(theta));
  }
  // Raised even while the perspective is off, although the derived values are then left unchanged.
  if (!Locked() && OnChange.Assigned()) OnChange(this);
}

// --- TkyxProjection -------------------------------------------------------------

TkyxProjection::TkyxProjection() {
  FPerspective = Create<TkyxProjection_Perspective>();
  FPerspective->OnChange = TNotifyEvent::Of(this, &TkyxProjection::PerspectiveChange);
  // Under the lock the setters refresh only their cached sines and cosines and the paint order.
  // Unlock then builds the matrix once from the finished set.
  Lock();
  AlphaDegSet(60);
  BetaDegSet(-30);
  GammaDegSet(0);
  Unlock();
}

TkyxProjection::~TkyxProjection() { delete FPerspective; }

void TkyxProjection::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxProjection*>(ADest);
  if (dest == nullptr) {
    TPersistent::AssignTo(ADest);
    return;
  }
  // The target's setters rebuild its cached values. Shifts, units, central point and viewport are
  // not copied; ViewportSetup computes them for a given rectangle.
  dest->AlphaDegSet(FAlphaDeg);
  dest->BetaDegSet(FBetaDeg);
  dest->DimetricSet(FDimetric);
  dest->GammaDegSet(FGammaDeg);
  dest->FPerspective->Assign(FPerspective);
  dest->ResolutionPixelsSet(FResolutionPixels);
  dest->ZoomPercentSet(FZoomPercent);
}

// The sine and cosine must be cached before DoChange, since MatrixUpdate reads them and not the
// angle. The paint order is refreshed even under a lock, while the matrix waits for Unlock.
void TkyxProjection::AlphaDegSet(double AValue) {
  if (AValue == FAlphaDeg) return;
  FAlphaDeg = AValue;
  FAlphaCos = std::cos(AValue * CDegToRad);
  FAlphaSin = std::sin(AValue * CDegToRad);
  PolygonsPaintOrderUpdate();
  DoChange();
}

void TkyxProjection::BetaDegSet(double AValue) {
  if (AValue == FBetaDeg) return;
  FBetaDeg = AValue;
  FBetaCos = std::cos(AValue * CDegToRad);
  FBetaSin = std::sin(AValue * CDegToRad);
  PolygonsPaintOrderUpdate();
  DoChange();
}

void TkyxProjection::GammaDegSet(double AValue) {
  if (AValue == FGammaDeg) return;
  FGammaDeg = AValue;
  FGammaCos = std::cos(AValue * CDegToRad);
  FGammaSin = std::sin(AValue * CDegToRad);
  DoChange();
}

void TkyxProjection::DimetricSet(bool AValue) {
  if (AValue == FDimetric) return;
  FDimetric = AValue;
  // Dimetric and perspective exclude each other. If the perspective was on, this fires
  // PerspectiveChange, so OnChange can be raised once from there and again at the end.
  if (AValue) FPerspective->EnabledSet(false);
  PolygonsPaintOrderUpdate();
  DoChange();
}

void TkyxProjection::ResolutionPixelsSet(uint8_t AValue) {
  KYX_ASSERT_MSG(AValue != 0, "ResolutionPixels must be above 0");
  if (AValue == FResolutionPixels) return;
  FResolutionPixels = AValue;
  DoChange();
}

void TkyxProjection::ResolutionPixelsMaxSet(uint8_t AValue) {
  if (AValue == FResolutionPixelsMax) return;
  // Must be compared before the maximum is overwritten. With both at 16, a new maximum of 4 takes
  // the resolution to 4 too; a resolution set apart, say 32, stays.
  const bool following = FResolutionPixelsMax == FResolutionPixels;
  FResolutionPixelsMax = AValue;
  if (following) ResolutionPixelsSet(AValue);
}

void TkyxProjection::ZoomPercentSet(double AValue) {
  if (AValue == FZoomPercent) return;
  FZoomPercent = AValue;
  FZoom = AValue / 100;
  DoChange();
}

double TkyxProjection::ShiftGet(TkyxSurface3D_AxisKind AAxis) const {
  switch (AAxis) {
    case kyxsakX: return FShiftX;
    case kyxsakY: return FShiftY;
    case kyxsakZ: return FShiftZ;
  }
  RaiseRangeError();
}

double TkyxProjection::UnitGet(TkyxSurface3D_AxisKind AAxis) const {
  switch (AAxis) {
    case kyxsakX: return FUnitX;
    case kyxsakY: return FUnitY;
    case kyxsakZ: return FUnitZ;
  }
  RaiseRangeError();
}

void TkyxProjection::Lock() { FLockCount = CheckedAdd(FLockCount, 1); }

// Locks nest, and only the release that brings the count to 0 rebuilds the matrix. OnChange is not
// raised, so a caller that changed values under the lock has to tell listeners itself.
void TkyxProjection::Unlock() {
  FLockCount = CheckedSub(FLockCount, 1);
  if (FLockCount == 0) MatrixUpdate();
}

// The matrix comes before the event, so a listener that projects points already gets the new view.
void TkyxProjection::DoChange() {
  if (Locked()) return;
  MatrixUpdate();
  if (OnChange.Assigned()) OnChange(this);
}

// The rows give screen right (u), screen up (v) and nearness to the viewer (w). They are
// perpendicular unit vectors, so turning keeps lengths. At alpha 60 and beta -30 the point (1, 0,
// 0) becomes u = 0.5, v = -0.433, w = 0.75.
void TkyxProjection::MatrixUpdate() {
  // A turn about the vertical axis by alpha, then a tilt about the
  // horizontal axis by beta.
  FMatrix = {FAlphaCos,
             0,
             -FAlphaSin,
             FAlphaSin * FBetaSin,
             FBetaCos,
             FAlphaCos * FBetaSin,
             FAlphaSin * FBetaCos,
             -FBetaSin,
             FAlphaCos * FBetaCos};
}

// Outside dimetric mode, p says that the end of the X range is nearer the viewer than its start,
// and q says the same for Z, matching the signs in the matrix's third row. The far side is painted
// first. Alpha 60 and beta -30 make both true, index 3, hence LRTB: left before right, top before
// bottom.
void TkyxProjection::PolygonsPaintOrderUpdate() {
  static constexpr TkyxProjection_PolygonsPaintOrder CTable[4] = {kyxpppoRLBT, kyxpppoRLTB, kyxpppoLRBT,
                                                                  kyxpppoLRTB};
  // The angles are not normalised: one outside 0..360 fails every test.
  const double a = FAlphaDeg;
  const double b = FBetaDeg;
  const bool alphaFrontQuarters = InRange(a, 0, 90) || InRange(a, 270, 360);
  bool p;
  bool q;
  if (FDimetric) {
    p = InRange(a, 0, 90);
    // For these angles the sine of beta is negative, so the depth term -z * FBetaSin grows with z
    // and the end of the Z range is the nearer one.
    q = b < 0 || b > 180;
  } else if (b > 90 && b < 270) {
    // Here the cosine of beta is negative, which swaps near and far on both axes, so both tests
    // are the inverse of those in the last branch.
    p = !InRange(a, 0, 180);
    q = !alphaFrontQuarters;
  } else {
    p = InRange(a, 0, 180);
    q = alphaFrontQuarters;
  }
  FPolygonsPaintOrder = CTable[2 * int(p) + int(q)];
}

void TkyxProjection::PerspectiveChange(TObject* /*ASender*/) {
  // DimetricSet ends in DoChange itself, so calling DoChange here as well would notify twice. It
  // leaves the perspective alone when given false, so the two do not call each other in a loop.
  if (FPerspective->Enabled() && FDimetric)
    DimetricSet(false);
  else
    DoChange();
}

// The shift is in axis units and must be added before the unit turns the sum into pixels. Depth w
// is needed only for the perspective division.
TPointR8 TkyxProjection::Point3DToPointF(const TkyxPoint3D& APoint3D) const {
  const double x = (APoint3D.X + FShiftX) * FUnitX;
  const double y = (APoint3D.Y + FShiftY) * FUnitY;
  const double z = (APoint3D.Z + FShiftZ) * FUnitZ;
  double u;
  double v;
  double w = 0;
  if (FDimetric) {
    // The dimetric view does not turn X and Y; Z alone is drawn as a slanted offset whose
    // direction is alpha.
    const double t = z * FBetaSin;
    u = x + t * FAlphaCos;
    v = y + t * FAlphaSin;
    w = -z * FBetaSin;
  } else {
    u = FMatrix[0] * x + FMatrix[1] * y + FMatrix[2] * z;
    v = FMatrix[3] * x + FMatrix[4] * y + FMatrix[5] * z;
    if (FPerspective->Enabled()) w = FMatrix[6] * x + FMatrix[7] * y + FMatrix[8] * z;
  }
  // Screen Y runs downwards, so v is subtracted. With the central point (100, 100) and zoom 2, u =
  // 10 and v = 5 land on (120, 90).
  if (!FPerspective->Enabled()) return {FCentralPoint.X + FZoom * u, FCentralPoint.Y - FZoom * v};
  // A larger w is nearer the eye and is magnified more. With distance 20, near plane 10, ratio
  // 17.32 and zoom 1, the factor is 5.77 at w = -10, 8.66 at 0 and 17.32 at 10. The eye itself, w
  // = Distance, would divide by zero.
  const double f = FZoom * FPerspective->PlaneRatio() * FPerspective->NearPlane() / (FPerspective->Distance() - w);
  return {FCentralPoint.X + u * f, FCentralPoint.Y - v * f};
}

TPoint TkyxProjection::Point3DToPoint(const TkyxPoint3D& APoint3D) const { return Point3DToPointF(APoint3D); }

TPoints TkyxProjection::Points3DToPoints(const std::vector<TkyxPoint3D>& APoints3D) const {
  TPoints result(APoints3D.size());
  for (size_t i = 0; i < APoints3D.size(); ++i) result[i] = Point3DToPoint(APoints3D[i]);
  return result;
}

void TkyxProjection::PolygonPointsGet(const TkyxPolygon3D_Points& APoints, const TkyxPolygon3D_ItemIndices& AIndices,
                                      TkyxPolygonPoints& AProjectionPoints) const {
  // The output follows AIndices, not the field order of the record, so the caller decides where
  // the outline starts and which way it runs.
  for (size_t i = 0; i < 4; ++i) AProjectionPoints[i] = Point3DToPoint(APoints.Items(AIndices[i]));
}

void TkyxProjection::PolygonPointsGet(const TkyxPolygon3D_Points& APoints, TkyxPolygonPoints& AProjectionPoints) const {
  PolygonPointsGet(APoints, PolygonItemIndicesOf(FPolygonsPaintOrder), AProjectionPoints);
}

// Each row walks round the patch, so neighbouring entries share an edge and the outline does not
// cross itself. It starts at the corner that the order puts first on both axes: left-top for LRTB.
// The rows must stay in the order of the enumeration, which indexes them.
const TkyxPolygon3D_ItemIndices& TkyxProjection::PolygonItemIndicesOf(TkyxProjection_PolygonsPaintOrder AOrder) {
  static constexpr TkyxPolygon3D_ItemIndices CIndices[4] = {
      {kyxp3DiiLeftTop, kyxp3DiiLeftBottom, kyxp3DiiRightBottom, kyxp3DiiRightTop},   // LRTB
      {kyxp3DiiRightTop, kyxp3DiiRightBottom, kyxp3DiiLeftBottom, kyxp3DiiLeftTop},   // RLTB
      {kyxp3DiiLeftBottom, kyxp3DiiLeftTop, kyxp3DiiRightTop, kyxp3DiiRightBottom},   // LRBT
      {kyxp3DiiRightBottom, kyxp3DiiRightTop, kyxp3DiiLeftTop, kyxp3DiiLeftBottom}};  // RLBT
  if (AOrder > kyxpppoRLBT) RaiseRangeError();
  return CIndices[AOrder];
}

// Takes the turn from the edge left-bottom to left-top to the edge left-bottom to right-bottom, in
// whole pixels. Corners at (0, 10), (0, 0) and (10, 10) give 0 * 0 - (-10) * 10 = 100, visible;
// with right-bottom at (-10, 10) it is -100, hidden. The right-top corner has no say.
bool TkyxProjection::IsVisible(const TkyxPolygon3D_Points& APolygon) const {
  const TPoint a = Point3DToPoint(APolygon.LeftBottom);
  const TPoint b = Point3DToPoint(APolygon.LeftTop);
  const TPoint c = Point3DToPoint(APolygon.RightBottom);
  // Screen Y runs downwards; an edge-on polygon (0) faces the viewer.
  const int32_t cross = CheckedSub(CheckedMul(CheckedSub(b.X, a.X), CheckedSub(c.Y, a.Y)),
                                   CheckedMul(CheckedSub(b.Y, a.Y), CheckedSub(c.X, a.X)));
  return cross >= 0;
}

// Each RangeWidth is a divisor and must not be 0, and neither may every StepCount. The lock stops
// the perspective's setters from notifying halfway through. Listeners are not told of the new fit,
// since Unlock only rebuilds the matrix.
void TkyxProjection::ViewportSetup(const TRect& ARect, const TkyxProjectionAxisViewport& AAxisX,
                                   const TkyxProjectionAxisViewport& AAxisY, const TkyxProjectionAxisViewport& AAxisZ) {
  TProjectionLockScope lock(*this);
  const int32_t w = CheckedSub(ARect.Right, ARect.Left);
  const int32_t h = CheckedSub(ARect.Bottom, ARect.Top);
  const double xs = AAxisX.StepCount;
  const double ys = AAxisY.StepCount;
  const double zs = AAxisZ.StepCount;
  TPoint central;
  if (!FDimetric) {
    central = {w / 2, h / 2};
    const double e = std::max({xs, ys, zs});
    const double g = std::sqrt((xs / e) * (xs / e) + (ys / e) * (ys / e) + (zs / e) * (zs / e));
    // Every grid step of every axis gets the same length s / e; the box's
    // diagonal is the smaller side less 12 pixels.
    const double s = std::min((w - 12.0) / g, (h - 12.0) / g);
    // For 412 x 312 pixels and 10, 5 and 10 steps, e is 10, g is 1.5 and s is min(400, 300) / 1.5
    // = 200. The sides become 200, 100 and 200, so a step is 20 pixels on each axis and the
    // diagonal is 300.
    const double lx = s / e * xs;
    const double ly = s / e * ys;
    const double lz = s / e * zs;
    FUnitX = lx / AAxisX.RangeWidth;
    FUnitY = ly / AAxisY.RangeWidth;
    FUnitZ = lz / AAxisZ.RangeWidth;
    // Moves the middle of each range to 0, the point the matrix turns about. A range from 2 with
    // width 4 gets the shift -4, so 2..6 becomes -2..2.
    FShiftX = -AAxisX.RangeFrom - AAxisX.RangeWidth / 2;
    FShiftY = -AAxisY.RangeFrom - AAxisY.RangeWidth / 2;
    FShiftZ = -AAxisZ.RangeFrom - AAxisZ.RangeWidth / 2;
    // Half the diagonal is the radius of the sphere round the box, which holds the box at every
    // angle.
    FPerspective->BoundSphereRadiusSet(std::sqrt(lx * lx + ly * ly + lz * lz) / 2);
    FPerspective->NearPlaneRadiusSet(std::min(w, h) / 2.0);
  } else {
    // The Z axis counts with its steps shortened by the sine of beta; the next two lines split
    // that into its shares across and up the screen.
    const double zc = std::fabs(zs * FBetaSin);
    const double zcCos = std::fabs(zc * FAlphaCos);
    const double zcSin = std::fabs(zc * FAlphaSin);
    const double s = std::min((w - 12.0) / (xs + zcCos), (h - 12.0) / (ys + zcSin));
    // Outside the first case the X axis starts 6 pixels from the left edge. In it, 412 pixels, 10
    // X steps, a Z share of 2.5 and s = 32 give (406 - 320 + 86) / 2 = 86, so X runs from 86 to
    // 406 and again ends 6 pixels short of the edge.
    central.X = FAlphaDeg < 90 ? FloorChecked(((w - 6.0) - xs * s + (zcCos * s + 6)) / 2) : 6;
    central.Y = FBetaDeg < 0 ? CeilChecked(((h - 6.0) - FloorChecked(zcSin * s) + (ys * s + 6)) / 2)
                             : CheckedSub(h, 6);
    FUnitX = xs * s / AAxisX.RangeWidth;
    FUnitY = ys * s / AAxisY.RangeWidth;
    FUnitZ = zc * s / AAxisZ.RangeWidth;
    // The range start of every axis maps to the central point.
    FShiftX = -AAxisX.RangeFrom;
    FShiftY = -AAxisY.RangeFrom;
    FShiftZ = -AAxisZ.RangeFrom;
  }
  // The central point was worked out relative to the rectangle's corner, so its origin is added
  // last, with overflow checks.
  FCentralPoint = {CheckedAdd(central.X, ARect.Left), CheckedAdd(central.Y, ARect.Top)};
  FViewport = ARect;
}

// --- TkyxCanvas3D -------------------------------------------------------------

TkyxCanvas3D::TkyxCanvas3D(TCanvas* ACanvas, TkyxProjection* AProjection)
    : FCanvas(ACanvas), FProjection(AProjection) {}

TkyxCanvas3D::~TkyxCanvas3D() = default;

TBrush* TkyxCanvas3D::Brush() const { return FCanvas->Brush(); }

TPen* TkyxCanvas3D::Pen() const { return FCanvas->Pen(); }

void TkyxCanvas3D::DrawLine(const TkyxPoint3D& APoint1, const TkyxPoint3D& APoint2) {
  const TPoint p1 = FProjection->Point3DToPointF(APoint1);
  const TPoint p2 = FProjection->Point3DToPointF(APoint2);
  FCanvas->MoveTo(p1.X, p1.Y);
  FCanvas->LineTo(p2.X, p2.Y);
}

void TkyxCanvas3D::DrawLine(double AX1, double AY1, double AZ1, double AX2, double AY2, double AZ2) {
  DrawLine(TkyxPoint3D{AX1, AY1, AZ1}, TkyxPoint3D{AX2, AY2, AZ2});
}

// Projects the points, then hands the pixels to the overload below, which draws them as they are.
void TkyxCanvas3D::Polygon(const std::vector<TkyxPoint3D>& APoints) { Polygon(FProjection->Points3DToPoints(APoints)); }

void TkyxCanvas3D::Polygon(const TPoints& APoints) { FCanvas->Polygon(APoints); }

// Takes pixels, like MoveTo and LineTo below: the projection is not applied.
void TkyxCanvas3D::FillRect(const TRect& ARect) { FCanvas->FillRect(ARect); }

void TkyxCanvas3D::MoveTo(const TPoint& APoint) { FCanvas->MoveTo(APoint.X, APoint.Y); }

void TkyxCanvas3D::LineTo(const TPoint& APoint) { FCanvas->LineTo(APoint.X, APoint.Y); }

// Only the anchor point is projected; the text is neither turned nor scaled with the view.
void TkyxCanvas3D::TextOut(const TkyxPoint3D& APoint, const std::string& AText) {
  const TPoint p = FProjection->Point3DToPoint(APoint);
  FCanvas->TextOut(p.X, p.Y, AText);
}

void TkyxCanvas3D::TextOut(double AX, double AY, double AZ, const std::string& AText) {
  TextOut(TkyxPoint3D{AX, AY, AZ}, AText);
}

}  // namespace kyx
