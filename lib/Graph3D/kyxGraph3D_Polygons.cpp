/*
 * Approximates the surface by a tree of four-cornered patches and paints it. Render samples the
 * grid lines of a patch, splits it into four where the surface is too coarse or too curved, and
 * renders the four in turn. PaintTo walks down the same tree and stops at patches without
 * sub-patches or too small on screen to refine. The patches of a tree share one surface, which
 * supplies the points, axes and colours and keeps the patch counters. Render has to run before
 * PaintTo, or the patch is painted unrefined and without grid lines.
 */
#include "lib/Graph3D/kyxGraph3D_Polygons.h"

#include <algorithm>
#include <cmath>

#include "lib/Graph3D/kyxGraph3D_Axes.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Checked.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxPolygon3DPaintMode, "kyxppmSurface", "kyxppmModel", "kyxppmGrid")
KYX_SET_TYPEINFO(TkyxPolygon3DPaintModes)

KYX_IMPLEMENT_CLASS(TkyxPolygon3D) {}
KYX_IMPLEMENT_CLASS(TkyxSubPolygons3D) {}

namespace {

// A patch counts as small on screen only from this depth on: shallower
// patches with sub-patches are always refined, so the coarse picture
// still shows the surface's shape.
constexpr int32_t CPolygonSmallLevelMin = 5;

int32_t PatchSlopeSign(double AValue) { return AValue > 0 ? 1 : (AValue < 0 ? -1 : 0); }

}  // namespace

// --- TkyxSubPolygons3D_Items -----------------------------------------------

TkyxPolygon3D*& TkyxSubPolygons3D_Items::Items(TkyxPolygon3D_ItemIndex AIndex) {
  // Returns a reference, so a slot can be filled through it as well as read. A value that is none
  // of the four enumerators ends in the range error.
  switch (AIndex) {
    case kyxp3DiiLeftBottom: return LeftBottom;
    case kyxp3DiiLeftTop: return LeftTop;
    case kyxp3DiiRightBottom: return RightBottom;
    case kyxp3DiiRightTop: return RightTop;
  }
  RaiseRangeError();
}

// Borrows the other overload; the pointer is returned by value, so the slots of a const object
// stay unchanged.
TkyxPolygon3D* TkyxSubPolygons3D_Items::Items(TkyxPolygon3D_ItemIndex AIndex) const {
  return const_cast<TkyxSubPolygons3D_Items*>(this)->Items(AIndex);
}

// --- TkyxPolygon3D ---------------------------------------------------------

TkyxPolygon3D::TkyxPolygon3D(TkyxSurface3D* ASurface, int32_t ALevel, const TkyxPolygon3D_Points& APoints)
    : FLevel(ALevel), FParentPolygon(nullptr), FPoints(APoints), FSurface(ASurface) {
  KYX_ASSERT(ASurface != nullptr);
  CenterPointUpdate();
}

TkyxPolygon3D::TkyxPolygon3D(TkyxPolygon3D* AParentPolygon, int32_t ALevel, const TkyxPolygon3D_Points& APoints)
    : FLevel(ALevel), FParentPolygon(AParentPolygon), FPoints(APoints), FSurface(nullptr) {
  KYX_ASSERT(AParentPolygon != nullptr);
  // The surface comes from the parent, and has to be set before CenterPointUpdate, which uses it.
  FSurface = AParentPolygon->FSurface;
  CenterPointUpdate();
}

TkyxPolygon3D::~TkyxPolygon3D() = default;

// Counts the patch on the surface and samples its centre. It belongs to construction: a second
// call would count the same patch twice.
void TkyxPolygon3D::CenterPointUpdate() {
  FSurface->FPolygonCount = CheckedAdd(FSurface->FPolygonCount, 1);
  const double cx = FPoints.LeftTop.X + (FPoints.RightTop.X - FPoints.LeftTop.X) / 2;
  const double cz = FPoints.LeftTop.Z + (FPoints.LeftBottom.Z - FPoints.LeftTop.Z) / 2;
  FCenterPoint = FSurface->PointGet(cx, cz);
}

// Fills the corners by name because the parameters come in another order than the fields, which
// run LeftBottom, LeftTop, RightBottom, RightTop.
TkyxPolygon3D_Points TkyxPolygon3D::PointsOf(const TkyxPoint3D& ALeftTopPoint, const TkyxPoint3D& ALeftBottomPoint,
                                             const TkyxPoint3D& ARightTopPoint,
                                             const TkyxPoint3D& ARightBottomPoint) {
  TkyxPolygon3D_Points points;
  points.LeftBottom = ALeftBottomPoint;
  points.LeftTop = ALeftTopPoint;
  points.RightBottom = ARightBottomPoint;
  points.RightTop = ARightTopPoint;
  return points;
}

void TkyxPolygon3D::Render() {
  // Frees the tree of an earlier Render, so a patch that no longer needs splitting is left without
  // sub-patches.
  FSubPolygons.reset();

  const TkyxPoint3D& lt = FPoints.LeftTop;
  std::vector<double> values;

  FLinesX.clear();
  // LineGetCheck gives no values without an OnLineGet handler, so such an axis has no grid lines.
  // Each X value becomes one straight piece across the patch in Z; sub-patches hold shorter pieces
  // that follow the surface more closely.
  if (FSurface->AxisGet(kyxsakX)->LineGetCheck(lt.X, FPoints.RightTop.X, values)) {
    FLinesX.reserve(values.size());
    for (double v : values)
      FLinesX.push_back({FSurface->PointGet(v, lt.Z), FSurface->PointGet(v, FPoints.LeftBottom.Z)});
  }

  // Emptied so that no X value can be taken for a Z value.
  values.clear();
  FLinesZ.clear();
  if (FSurface->AxisGet(kyxsakZ)->LineGetCheck(lt.Z, FPoints.LeftBottom.Z, values)) {
    FLinesZ.reserve(values.size());
    for (double v : values)
      FLinesZ.push_back({FSurface->PointGet(lt.X, v), FSurface->PointGet(FPoints.RightTop.X, v)});
  }

  if (std::unique_ptr<TkyxSubPolygons3D> subs = SplitCreate()) {
    FSubPolygons = std::move(subs);
    FSubPolygons->Render();
  }
}

std::unique_ptr<TkyxSubPolygons3D> TkyxPolygon3D::SplitCreate() {
  const int32_t level = CheckedAdd(FLevel, 1);
  // The limit is exclusive: with RenderLevelMax 8 the deepest patch has level 7. Patches stopped
  // here are not added to FPolygonLeafsCount.
  if (level >= FSurface->RenderLevelMax()) return nullptr;

  const TkyxPoint3D& lt = FPoints.LeftTop;
  const TkyxPoint3D& lb = FPoints.LeftBottom;
  const TkyxPoint3D& rt = FPoints.RightTop;
  const TkyxPoint3D& rb = FPoints.RightBottom;
  const TkyxPoint3D& c = FCenterPoint;

  const double dx = std::fabs(rt.X - lt.X);
  const double dz = std::fabs(lt.Z - lb.Z);
  // A patch wider than the grid step in X or Z is split without looking at its shape. With both
  // steps 1, patches of 8, 4 and 2 are split in any case, and the tests below begin at 1.
  const bool fine = FSurface->AxisGet(kyxsakX)->Step() >= dx && FSurface->AxisGet(kyxsakZ)->Step() >= dz;

  // Sampled before the tests since both the tests and the sub-patches use them. Neighbouring
  // sub-patches get the same edge points, so they meet without gaps.
  const TkyxPoint3D mL = FSurface->PointGet(lt.X, c.Z);
  const TkyxPoint3D mR = FSurface->PointGet(rt.X, c.Z);
  const TkyxPoint3D mT = FSurface->PointGet(c.X, lt.Z);
  const TkyxPoint3D mB = FSurface->PointGet(c.X, lb.Z);

  if (fine) {
    const double sY = FSurface->AxisGet(kyxsakY)->Step();
    const double dL = lb.Y - lt.Y;
    const double dR = rb.Y - rt.Y;
    const double dT = rt.Y - lt.Y;
    const double dB = rb.Y - lb.Y;
    const bool flat = std::fabs(dL) < sY && std::fabs(dR) < sY && std::fabs(dT) < sY && std::fabs(dB) < sY;
    if (flat) {
      const double q = sY / 4;
      // Finds a twisted patch: opposite edges sloping opposite ways, both by more than a quarter
      // step. With a Y step of 1, edges of 0.4 and -0.4 pass the flat test but still cause a
      // split.
      const bool bent = (PatchSlopeSign(dT) != PatchSlopeSign(dB) && std::fabs(dT) > q && std::fabs(dB) > q) ||
                        (PatchSlopeSign(dL) != PatchSlopeSign(dR) && std::fabs(dL) > q && std::fabs(dR) > q);
      // Compares the corners with the edge middles and the centre, which catches a bump between
      // level corners: with corners at 0, a centre at 1.5 and a Y step of 1, the patch is split.
      const double deviations[] = {lt.Y - mL.Y, lb.Y - mL.Y, rt.Y - mR.Y, rb.Y - mR.Y, lt.Y - mT.Y, rt.Y - mT.Y,
                                   lb.Y - mB.Y, rb.Y - mB.Y, lt.Y - c.Y,  rt.Y - c.Y,  lb.Y - c.Y,  rb.Y - c.Y};
      const bool deviating =
          std::any_of(std::begin(deviations), std::end(deviations), [sY](double d) { return std::fabs(d) > sY; });
      if (!bent && !deviating) {
        FSurface->FPolygonLeafsCount = CheckedAdd(FSurface->FPolygonLeafsCount, 1);
        return nullptr;
      }
    }
  }

  // Each made as (LeftBottom, LeftTop, RightBottom, RightTop); a failing
  // one frees those made before it as the holders go.
  auto make = [&](const TkyxPoint3D& ALeftBottom, const TkyxPoint3D& ALeftTop, const TkyxPoint3D& ARightBottom,
                  const TkyxPoint3D& ARightTop) {
    return std::make_unique<TkyxPolygon3D>(this, level,
                                           TkyxPolygon3D_Points{ALeftBottom, ALeftTop, ARightBottom, ARightTop});
  };
  std::unique_ptr<TkyxPolygon3D> leftTop = make(mL, lt, c, mT);
  std::unique_ptr<TkyxPolygon3D> leftBottom = make(lb, mL, mB, c);
  std::unique_ptr<TkyxPolygon3D> rightTop = make(c, mT, mR, rt);
  std::unique_ptr<TkyxPolygon3D> rightBottom = make(mB, c, rb, mR);

  TkyxSubPolygons3D_Items items;
  items.LeftBottom = leftBottom.get();
  items.LeftTop = leftTop.get();
  items.RightBottom = rightBottom.get();
  items.RightTop = rightTop.get();
  // The holders keep ownership until the new object exists and give it up only then. Releasing
  // them earlier would leak the four patches if this allocation failed.
  auto subs = std::make_unique<TkyxSubPolygons3D>(items);
  leftBottom.release();
  leftTop.release();
  rightBottom.release();
  rightTop.release();
  return subs;
}

bool TkyxPolygon3D::PaintTo(TkyxCanvas3D* ACanvas3D, TCanvas* ACanvasTemp, TBitmap* ABitmapMask,
                            TkyxPolygon3DPaintModes APaintModes) {
  // The mode flags are worked out once here and passed down the tree, so the patches need not
  // search the set again.
  TkyxPolygonPaintContext context;
  context.Canvas3D = ACanvas3D;
  context.CanvasTemp = ACanvasTemp;
  context.BitmapMask = ABitmapMask;
  context.PaintModes = APaintModes;
  context.PaintModes_Grid = APaintModes.Contains(kyxppmGrid);
  context.PaintModes_Model = APaintModes.Contains(kyxppmModel);
  context.PaintModes_SurfaceOrModel = APaintModes.Contains(kyxppmSurface) || APaintModes.Contains(kyxppmModel);
  return PaintTo(context);
}

bool TkyxPolygon3D::PaintTo(const TkyxPolygonPaintContext& AContext) {
  TkyxCanvas3D* canvas3D = AContext.Canvas3D;
  TkyxProjection* projection = canvas3D->Projection();

  TkyxPolygonPoints corners;
  projection->PolygonPointsGet(FPoints, corners);
  int32_t left = corners[0].X, right = corners[0].X, top = corners[0].Y, bottom = corners[0].Y;
  for (const TPoint& p : corners) {
    left = std::min(left, p.X);
    right = std::max(right, p.X);
    top = std::min(top, p.Y);
    bottom = std::max(bottom, p.Y);
  }
  // The bounding box grown by a pixel on every side; its width and height
  // in 64 bits, since corners far off screen are clamped to +-2^31.
  const int64_t width = int64_t(right) - left + 2;
  const int64_t height = int64_t(bottom) - top + 2;
  // The narrower side decides, so a patch seen nearly edge-on counts as small however long it is.
  // At a resolution of 4 pixels, corners spanning 2 by 50 pixels give 4 and 52, and the patch is
  // small.
  const int64_t m = std::min(width, height);
  const bool small = FLevel >= CPolygonSmallLevelMin && m <= projection->ResolutionPixels();

  // A small patch stands in for everything below it, with its own colour and grid lines.
  if (FSubPolygons && !small) return FSubPolygons->PaintTo(AContext);

  if (AContext.PaintModes_SurfaceOrModel) {
    TPen* pen = canvas3D->Pen();
    TBrush* brush = canvas3D->Brush();
    pen->SetColor(FSurface->PolygonColorGet(this));
    // Model wins when both modes are set: the outline is coloured and the inside left open. In
    // surface mode outline and filling share one colour, so the patch borders do not show.
    if (AContext.PaintModes_Model) {
      brush->SetStyle(bsClear);
    } else {
      // A coloured brush is a solid one, whatever the walls left behind.
      brush->SetStyle(bsSolid);
      brush->SetColor(pen->Color());
    }
    canvas3D->Polygon(TPoints(corners.begin(), corners.end()));
  }
  // Drawn after the filling, which would otherwise cover the lines. The pen stays black
  // afterwards; the next patch sets its own colour before its polygon.
  if (AContext.PaintModes_Grid) {
    canvas3D->Pen()->SetColor(clBlack);
    for (const TkyxLine3D& line : FLinesX) canvas3D->DrawLine(line.Point1, line.Point2);
    for (const TkyxLine3D& line : FLinesZ) canvas3D->DrawLine(line.Point1, line.Point2);
  }
  FSurface->FPolygonsDisplayed = CheckedAdd(FSurface->FPolygonsDisplayed, 1);
  return true;
}

// --- TkyxSubPolygons3D -----------------------------------------------------

TkyxSubPolygons3D::TkyxSubPolygons3D(const TkyxSubPolygons3D_Items& APolygons) : FPolygons(APolygons) {}

// Owns the four patches, and through them the whole tree below.
TkyxSubPolygons3D::~TkyxSubPolygons3D() {
  delete FPolygons.LeftBottom;
  delete FPolygons.LeftTop;
  delete FPolygons.RightBottom;
  delete FPolygons.RightTop;
}

// All four slots must be filled, since neither rendering nor painting tests them for nullptr.
void TkyxSubPolygons3D::Render() {
  FPolygons.LeftTop->Render();
  FPolygons.LeftBottom->Render();
  FPolygons.RightTop->Render();
  FPolygons.RightBottom->Render();
}

bool TkyxSubPolygons3D::PaintTo(const TkyxPolygonPaintContext& AContext, const TkyxPolygon3D_ItemIndices& AIndices) {
  for (TkyxPolygon3D_ItemIndex index : AIndices)
    if (!FPolygons.Items(index)->PaintTo(AContext)) return false;
  return true;
}

bool TkyxSubPolygons3D::PaintTo(const TkyxPolygonPaintContext& AContext) {
  // The order depends on the projection alone, so it is the same at every depth of the tree during
  // one paint.
  return PaintTo(AContext, PaintOrderIndicesOf(AContext.Canvas3D->Projection()->PolygonsPaintOrder()));
}

// Later patches paint over earlier ones, so the order decides what hides what. Left or right is
// the outer choice and top or bottom the inner one: RLBT gives RightBottom, RightTop, LeftBottom,
// LeftTop. The lists are static, so the returned reference stays valid.
const TkyxPolygon3D_ItemIndices& TkyxSubPolygons3D::PaintOrderIndicesOf(TkyxProjection_PolygonsPaintOrder AOrder) {
  static const TkyxPolygon3D_ItemIndices LRTB{kyxp3DiiLeftTop, kyxp3DiiLeftBottom, kyxp3DiiRightTop,
                                              kyxp3DiiRightBottom};
  static const TkyxPolygon3D_ItemIndices RLTB{kyxp3DiiRightTop, kyxp3DiiRightBottom, kyxp3DiiLeftTop,
                                              kyxp3DiiLeftBottom};
  static const TkyxPolygon3D_ItemIndices LRBT{kyxp3DiiLeftBottom, kyxp3DiiLeftTop, kyxp3DiiRightBottom,
                                              kyxp3DiiRightTop};
  static const TkyxPolygon3D_ItemIndices RLBT{kyxp3DiiRightBottom, kyxp3DiiRightTop, kyxp3DiiLeftBottom,
                                              kyxp3DiiLeftTop};
  switch (AOrder) {
    case kyxpppoLRTB: return LRTB;
    case kyxpppoRLTB: return RLTB;
    case kyxpppoLRBT: return LRBT;
    case kyxpppoRLBT: return RLBT;
  }
  RaiseRangeError();
}

}  // namespace kyx
