/*
 * Holds the surface's axes, colours and paint settings and rebuilds a tree of patches when an axis
 * changes. The change arrives at AxisChange, which calls Render; Render takes four corner heights
 * from PointGet, makes the root patch from them and lets it render itself. The colour, paint mode
 * and level setters only announce through DoChange. FLockCount holds back announcements and
 * FRenderLockCount holds back renders. PaintTo draws the tree the last Render left, with the
 * patches gated by the data flags.
 */
#include "lib/Graph3D/kyxGraph3D_Surface.h"

#include "lib/Common/kyxTypes.h"
#include "lib/Graph3D/kyxGraph3D_Scales.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSurface3D) {
  using C = TkyxSurface3D;
  b.Prop("AxisX", &C::AxisX, &C::AxisXSet);
  b.Prop("AxisY", &C::AxisY, &C::AxisYSet);
  b.Prop("AxisZ", &C::AxisZ, &C::AxisZSet);
  b.Prop("GridColor", &C::GridColor, &C::GridColorSet).Default(clBlack);
  b.Prop("PolygonPaintModes", &C::PolygonPaintModes, &C::PolygonPaintModesSet)
      .Default(TkyxPolygon3DPaintModes{kyxppmSurface, kyxppmGrid});
  b.Prop("RenderLevelMax", &C::RenderLevelMax, &C::RenderLevelMaxSet).Default(int32_t(10));
}

TkyxSurface3D::TkyxSurface3D(TkyxProjection* AProjection) : FProjection(AProjection) {
  FRenderLevelMax = 10;
  for (TkyxSurface3D_AxisKind kind : {kyxsakX, kyxsakY, kyxsakZ}) {
    FAxisPlanes[kind] = new TkyxSurface3D_AxisPlanes(this, kind);
    FAxisPlanes[kind]->Normal()->OnChange = TNotifyEvent::Of(this, &TkyxSurface3D::AxisChange);
  }
  FPolygonPaintModes = TkyxPolygon3DPaintModes{kyxppmSurface, kyxppmGrid};
}

TkyxSurface3D::~TkyxSurface3D() {
  RootPolygonFree();
  for (TkyxSurface3D_AxisPlanes*& planes : FAxisPlanes) {
    delete planes;
    planes = nullptr;
  }
}

void TkyxSurface3D::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxSurface3D*>(ADest);
  if (!dest) return inherited::AssignTo(ADest);
  // Each setter runs on the destination and may render or announce there; a caller that wants one
  // render for the whole copy brackets it with the destination's RenderLock and RenderUnlock.
  dest->AxisPlanesSet(kyxsakX, FAxisPlanes[kyxsakX]);
  dest->AxisPlanesSet(kyxsakY, FAxisPlanes[kyxsakY]);
  dest->AxisPlanesSet(kyxsakZ, FAxisPlanes[kyxsakZ]);
  dest->GridColorSet(FGridColor);
  dest->PolygonPaintModesSet(FPolygonPaintModes);
  dest->RenderLevelMaxSet(FRenderLevelMax);
}

// --- Axes ------------------------------------------------------------------

TkyxSurface3D_Axis* TkyxSurface3D::AxisGet(TkyxSurface3D_AxisKind AKind) const {
  return AxisPlanesGet(AKind)->Normal();
}

void TkyxSurface3D::AxisSet(TkyxSurface3D_AxisKind AKind, TkyxSurface3D_Axis* AValue) {
  AxisPlanesGet(AKind)->NormalSet(AValue);
}

TkyxSurface3D_AxisPlanes* TkyxSurface3D::AxisPlanesGet(TkyxSurface3D_AxisKind AKind) const {
  if (AKind > kyxsakZ) RaiseRangeError();
  return FAxisPlanes[AKind];
}

void TkyxSurface3D::AxisPlanesSet(TkyxSurface3D_AxisKind AKind, TkyxSurface3D_AxisPlanes* AValue) {
  KYX_ASSERT(AValue != nullptr);
  const TkyxSurface3D_AxisKind kind = AValue->Normal()->Kind();
  if (kind != AKind)
    throw EConvertError(Format("Axis Planes %s assignment from Axis Plane %s is not allowed",
                               {TkyxUtils::_t<TkyxSurface3D_AxisKind>::EnumCaptionOf(AKind),
                                TkyxUtils::_t<TkyxSurface3D_AxisKind>::EnumCaptionOf(kind)}));
  AxisPlanesGet(AKind)->Assign(AValue);
}

bool TkyxSurface3D::AxesValidate() const {
  return AxisGet(kyxsakX)->Validate() && AxisGet(kyxsakY)->Validate() && AxisGet(kyxsakZ)->Validate();
}

void TkyxSurface3D::AxisChange(TObject* /*ASender*/) {
  // Render announces only after it has built a tree. While locked, or with an axis that does not
  // validate, it returns early, and the DoChange below is what counts or announces the change.
  Render();
  DoChange();
}

// --- Settings --------------------------------------------------------------

void TkyxSurface3D::GridColorSet(TColor AValue) {
  if (FGridColor == AValue) return;
  FGridColor = AValue;
  DoChange();
}

void TkyxSurface3D::PolygonPaintModesSet(TkyxPolygon3DPaintModes AValue) {
  if (FPolygonPaintModes == AValue) return;
  FPolygonPaintModes = AValue;
  DoChange();
}

void TkyxSurface3D::PolygonPaintModeUpdate(TkyxPolygon3DPaintMode AMode, bool AActive) {
  // Working on a copy lets PolygonPaintModesSet compare old and new: including Grid in a set that
  // already holds Surface and Grid gives an equal set, so nothing is announced.
  TkyxPolygon3DPaintModes modes = FPolygonPaintModes;
  if (AActive)
    modes.Include(AMode);
  else
    modes.Exclude(AMode);
  PolygonPaintModesSet(modes);
}

void TkyxSurface3D::RenderLevelMaxSet(int32_t AValue) {
  if (FRenderLevelMax == AValue) return;
  FRenderLevelMax = AValue;
  DoChange();
}

void TkyxSurface3D::OnAxisValueTextGetDefaultSet(const TkyxSurface3D_ValueTextGet& AValue) {
  FOnAxisValueTextGetDefault = AValue;
  DoChange();
}

void TkyxSurface3D::DoChange() {
  if (FLockCount > 0) {
    FLockedChangeCount = CheckedAdd(FLockedChangeCount, 1);
    return;
  }
  if (OnChange) OnChange(this);
}

// --- Heights and colours ---------------------------------------------------

TkyxPoint3D TkyxSurface3D::PointGet(double AX, double AZ) const {
  const double y = OnYCalculate ? OnYCalculate(AX, AZ) : AxisGet(kyxsakY)->RangeMiddle();
  return {AX, y, AZ};
}

TColor TkyxSurface3D::YColorGet(double AY) const {
  if (OnYColorGet) return OnYColorGet(AY);
  if (OnYColorGet2) return OnYColorGet2(AY, AxisGet(kyxsakZ)->RangeMiddle());
  return FGridColor;
}

TColor TkyxSurface3D::YColorGet2(double AY, double AZ) const {
  if (OnYColorGet2) return OnYColorGet2(AY, AZ);
  if (OnYColorGet) return OnYColorGet(AY);
  return FGridColor;
}

TColor TkyxSurface3D::PolygonColorGet(TkyxPolygon3D* APolygon) const {
  if (OnPolygonColorGet) return OnPolygonColorGet(APolygon);
  return YColorGet2(APolygon->CenterPoint().Y, APolygon->CenterPoint().Z);
}

void TkyxSurface3D::DataInvalidate() {
  // Both flags change before the announcement, so a paint started from OnChange already sees the
  // query due. Until OnDataQuery answers true, PaintTo leaves the patches out.
  FDataQueryNeeded = true;
  FDataLoaded = false;
  DoChange();
}

// --- Rendering -------------------------------------------------------------

void TkyxSurface3D::RootPolygonFree() {
  delete FRootPolygon;
  FRootPolygon = nullptr;
}

void TkyxSurface3D::Render() {
  // Returning before anything is touched keeps the previous tree and its counters in place during
  // the lock.
  if (RenderLocked()) return;
  FPolygonCount = 0;
  FPolygonLeafsCount = 0;
  FPolygonsDisplayed = 0;
  RootPolygonFree();
  // The old tree is already gone here, so an axis that fails leaves no root patch and PaintTo
  // draws nothing.
  if (!AxesValidate()) return;

  const TkyxSurface3D_Axis* x = AxisGet(kyxsakX);
  const TkyxSurface3D_Axis* z = AxisGet(kyxsakZ);
  // Left and right are the ends of the X range, top and bottom the start and end of the Z range.
  // With X 0 to 100 and Z 0 to 50, leftBottom lies at X 0, Z 50 and rightTop at X 100, Z 0.
  const TkyxPoint3D leftTop = PointGet(x->RangeFrom(), z->RangeFrom());
  const TkyxPoint3D leftBottom = PointGet(x->RangeFrom(), z->RangeTo());
  const TkyxPoint3D rightTop = PointGet(x->RangeTo(), z->RangeFrom());
  const TkyxPoint3D rightBottom = PointGet(x->RangeTo(), z->RangeTo());
  FRootPolygon = new TkyxPolygon3D(this, 0, TkyxPolygon3D::PointsOf(leftTop, leftBottom, rightTop, rightBottom));

  if (FOnBeforeRender) FOnBeforeRender(this);
  FRootPolygon->Render();
  DoChange();
}

void TkyxSurface3D::RenderLock() {
  FLockCount = CheckedAdd(FLockCount, 1);
  FRenderLockCount = CheckedAdd(FRenderLockCount, 1);
}

void TkyxSurface3D::RenderUnlock() {
  // Announcements open first and renders last. With two changes counted, the counter returns to 0
  // and OnChange fires once for both; a Render called from that handler still finds the render
  // lock held and returns. The final Render runs even if no change was counted.
  FLockCount = CheckedSub(FLockCount, 1);
  if (FLockCount == 0 && FLockedChangeCount > 0) {
    FLockedChangeCount = 0;
    DoChange();
  }
  FRenderLockCount = CheckedSub(FRenderLockCount, 1);
  if (FRenderLockCount == 0) Render();
}

// --- Painting --------------------------------------------------------------

void TkyxSurface3D::PaintTo(TkyxCanvas3D* ACanvas3D, TCanvas* ACanvasTemp, TBitmap* ABitmapMask) {
  // The query comes before the tree check, so it is asked even when there is nothing to draw. The
  // due flag is cleared only after the handler returns, so a handler that throws leaves the query
  // due for the next paint.
  if (FDataQueryNeeded && OnDataQuery) {
    FDataLoaded = OnDataQuery(this);
    FDataQueryNeeded = false;
  }
  if (!FRootPolygon) return;
  FPolygonsDisplayed = 0;
  PaintTo_AxisPlanes(ACanvas3D);
  if (FDataLoaded) FRootPolygon->PaintTo(ACanvas3D, ACanvasTemp, ABitmapMask, FPolygonPaintModes);
}

void TkyxSurface3D::PaintTo_AxisPlanes(TkyxCanvas3D* ACanvas3D) {
  Surface3D_AxisPlanesPaint(ACanvas3D, {AxisX(), AxisY(), AxisZ()}, FOnAxisValueTextGetDefault);
}

}  // namespace kyx
