#pragma once
// The geometry under the 3-D graph: the model point, the projection that
// maps it to a pixel of the control, the fitting of the projection to a
// rectangle from the three axis ranges, the back-to-front painting order
// of the current view, and a thin canvas wrapper that draws lines,
// polygons and texts given in model coordinates.
//
// X and Z span the plane over which the surface is defined, Y is the
// height. The projection is a rotation by two angles (AlphaDeg about the
// vertical axis, BetaDeg tilting), or a dimetric projection in which Z is
// drawn as an oblique, shortened direction; either may be combined with a
// perspective division, but not both: switching one on switches the other
// off.
//
//   TkyxProjection* p = Create<TkyxProjection>();
//   p->Lock();
//   p->AlphaDegSet(45); p->BetaDegSet(-45); p->DimetricSet(true);
//   p->Unlock();                                   // matrix recomputed, nothing announced
//   p->ViewportSetup(TRect{0, 0, 800, 600}, vx, vy, vz);
//   TPoint pixel = p->Point3DToPoint({10, 20, 30});
//   TkyxCanvas3D c3d(canvas, p);
//   c3d.DrawLine({0, 0, 0}, {100, 0, 0});
//
// Integer arithmetic (lock counters, the back-face cross product, the
// fitting's pixel differences) raises EIntOverflow instead of wrapping.
// User-interface thread only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TBrush;
class TCanvas;
class TPen;

// The three axes; they form the cycle X -> Y -> Z -> X.
enum TkyxSurface3D_AxisKind : uint8_t { kyxsakX, kyxsakY, kyxsakZ };
KYX_DECLARE_ENUM_TYPEINFO(TkyxSurface3D_AxisKind)

// The next axis of the cycle: Y for X, Z for Y, X for Z.
TkyxSurface3D_AxisKind Surface3D_AxisKindNext(TkyxSurface3D_AxisKind AKind);

// The painting order of the patches for the current view: left to right or
// right to left, top to bottom or bottom to top.
enum TkyxProjection_PolygonsPaintOrder : uint8_t { kyxpppoLRTB, kyxpppoRLTB, kyxpppoLRBT, kyxpppoRLBT };
KYX_DECLARE_ENUM_TYPEINFO(TkyxProjection_PolygonsPaintOrder)

// The corners of a quadrilateral.
enum TkyxPolygon3D_ItemIndex : uint8_t {
  kyxp3DiiLeftBottom,
  kyxp3DiiLeftTop,
  kyxp3DiiRightBottom,
  kyxp3DiiRightTop
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxPolygon3D_ItemIndex)

// A point of the model.
struct TkyxPoint3D {
  double X = 0;
  double Y = 0;
  double Z = 0;

  // The point whose coordinate on AAxis is AValue, the others 0.
  static TkyxPoint3D Create(TkyxSurface3D_AxisKind AAxis, double AValue);
  // A copy with the coordinate on AAxis replaced by AValue.
  TkyxPoint3D MoveTo(TkyxSurface3D_AxisKind AAxis, double AValue) const;

  // The coordinate on an axis.
  double& operator[](TkyxSurface3D_AxisKind AAxis);
  double operator[](TkyxSurface3D_AxisKind AAxis) const;

  friend TkyxPoint3D operator+(const TkyxPoint3D& A, const TkyxPoint3D& B) {
    return {A.X + B.X, A.Y + B.Y, A.Z + B.Z};
  }
  friend bool operator==(const TkyxPoint3D&, const TkyxPoint3D&) = default;
};

// The four corners of a surface patch or of an axis plane; which corner is
// which is said by whoever fills it.
struct TkyxPolygon3D_Points {
  TkyxPoint3D LeftBottom;
  TkyxPoint3D LeftTop;
  TkyxPoint3D RightBottom;
  TkyxPoint3D RightTop;

  TkyxPoint3D& Items(TkyxPolygon3D_ItemIndex AIndex);
  const TkyxPoint3D& Items(TkyxPolygon3D_ItemIndex AIndex) const;

  friend bool operator==(const TkyxPolygon3D_Points&, const TkyxPolygon3D_Points&) = default;
};

// The member of a record of four corners (LeftBottom, LeftTop, RightBottom,
// RightTop) that an item index names; ERangeError for any other index.
template <class TQuad>
auto& Polygon3D_ItemOf(TQuad& AQuad, TkyxPolygon3D_ItemIndex AIndex) {
  switch (AIndex) {
    case kyxp3DiiLeftBottom: return AQuad.LeftBottom;
    case kyxp3DiiLeftTop: return AQuad.LeftTop;
    case kyxp3DiiRightBottom: return AQuad.RightBottom;
    case kyxp3DiiRightTop: return AQuad.RightTop;
  }
  RaiseRangeError();
}

using TkyxPolygon3D_ItemIndices = std::array<TkyxPolygon3D_ItemIndex, 4>;
using TkyxPolygonPoints = std::array<TPoint, 4>;
using TPoints = std::vector<TPoint>;

// The range of one axis in model units, its width (To - From) and how many
// grid steps it spans (|RangeWidth / Step|, not rounded).
struct TkyxProjectionAxisViewport {
  double RangeFrom = 0;
  double RangeTo = 0;
  double RangeWidth = 0;
  double StepCount = 0;
};

// The perspective division of a projection, owned by it. The eye looks at
// the centre of a sphere of BoundSphereRadius around the drawn box under
// FieldOfView__deg; Distance, NearPlane and PlaneRatio follow from these
// whenever a setting changes while Enabled. OnChange is told after every
// recomputation unless locked. Create it with Create<>.
class TkyxProjection_Perspective : public TPersistent {
  KYX_DECLARE_CLASS(TkyxProjection_Perspective, TPersistent)
public:
  TkyxProjection_Perspective();
  ~TkyxProjection_Perspective() override;
  // BoundSphereRadius 1, NearPlaneRadius 1, FieldOfView__deg 5, not
  // enabled; then recomputes.
  void AfterConstruction() override;
  // Fills another perspective through its setters (BoundSphereRadius,
  // Enabled, FieldOfView__deg, NearPlaneRadius); EConvertError for any
  // other destination.
  void AssignTo(TPersistent* ADest) override;

  double BoundSphereRadius() const { return FBoundSphereRadius; }
  void BoundSphereRadiusSet(double AValue);
  double Distance() const { return FDistance; }
  bool Enabled() const { return FEnabled; }
  void EnabledSet(bool AValue);
  // 0 is stored as 0.01; a value not above 0 also clears Enabled.
  double FieldOfView__deg() const { return FFieldOfView__deg; }
  void FieldOfView__degSet(double AValue);
  double NearPlane() const { return FNearPlane; }
  double NearPlaneRadius() const { return FNearPlaneRadius; }
  void NearPlaneRadiusSet(double AValue);
  double PlaneRatio() const { return FPlaneRatio; }

  // A counter that holds back OnChange; unlocking neither recomputes nor
  // announces.
  void Lock();
  void Unlock();
  bool Locked() const { return FLockCount > 0; }

  TNotifyEvent OnChange;

private:
  void Recompute();

  double FDistance = 0;
  bool FEnabled = false;
  int32_t FLockCount = 0;
  double FNearPlane = 0;
  double FPlaneRatio = 0;
  double FFieldOfView__deg = 0;
  double FNearPlaneRadius = 0;
  double FBoundSphereRadius = 0;
};

// Maps model points to pixels. After construction AlphaDeg 60, BetaDeg -30,
// GammaDeg 0 (stored and announced, never used), not dimetric, ZoomPercent
// 100, ResolutionPixels and ResolutionPixelsMax 16; the shifts and units are
// 0 until the first ViewportSetup, so every point maps to CentralPoint.
// A change announces through OnChange unless locked; Lock/Unlock hold back
// the matrix and OnChange (the values change at once). Create it with
// Create<>.
class TkyxProjection : public TPersistent {
  KYX_DECLARE_CLASS(TkyxProjection, TPersistent)
public:
  TkyxProjection();
  // Frees the perspective.
  ~TkyxProjection() override;
  // Fills another projection: AlphaDeg, BetaDeg, Dimetric, GammaDeg through
  // the setters, the perspective by Assign, then ResolutionPixels and
  // ZoomPercent; EConvertError for any other destination.
  void AssignTo(TPersistent* ADest) override;

  double AlphaDeg() const { return FAlphaDeg; }
  void AlphaDegSet(double AValue);
  double BetaDeg() const { return FBetaDeg; }
  void BetaDegSet(double AValue);
  double GammaDeg() const { return FGammaDeg; }
  void GammaDegSet(double AValue);
  // Turning it on switches the perspective off.
  bool Dimetric() const { return FDimetric; }
  void DimetricSet(bool AValue);
  // The owned perspective; its settings are set through it.
  TkyxProjection_Perspective* Perspective() const { return FPerspective; }
  // 0 fails the consistency check.
  uint8_t ResolutionPixels() const { return FResolutionPixels; }
  void ResolutionPixelsSet(uint8_t AValue);
  // ResolutionPixels follows it while it equals the maximum.
  uint8_t ResolutionPixelsMax() const { return FResolutionPixelsMax; }
  void ResolutionPixelsMaxSet(uint8_t AValue);
  double ZoomPercent() const { return FZoomPercent; }
  void ZoomPercentSet(double AValue);
  double Zoom() const { return FZoom; }

  TPoint CentralPoint() const { return FCentralPoint; }
  void CentralPointSet(const TPoint& AValue) { FCentralPoint = AValue; }
  TkyxProjection_PolygonsPaintOrder PolygonsPaintOrder() const { return FPolygonsPaintOrder; }
  TRect Viewport() const { return FViewport; }

  // The rotation matrix, row by row (valid while not locked).
  const std::array<double, 9>& Matrix() const { return FMatrix; }
  // What the last ViewportSetup set, per axis (0 before the first).
  double ShiftGet(TkyxSurface3D_AxisKind AAxis) const;
  double UnitGet(TkyxSurface3D_AxisKind AAxis) const;

  // The counter that holds back the matrix and OnChange; the last Unlock
  // recomputes the matrix without announcing.
  void Lock();
  void Unlock();
  bool Locked() const { return FLockCount > 0; }

  // The pixel of a model point, unrounded.
  TPointR8 Point3DToPointF(const TkyxPoint3D& APoint3D) const;
  // The same, each coordinate rounded (halves to even) and held to
  // +-2147483647.
  TPoint Point3DToPoint(const TkyxPoint3D& APoint3D) const;
  TPoints Points3DToPoints(const std::vector<TkyxPoint3D>& APoints3D) const;
  // Point i of the result is the pixel of APoints.Items(AIndices[i]).
  void PolygonPointsGet(const TkyxPolygon3D_Points& APoints, const TkyxPolygon3D_ItemIndices& AIndices,
                        TkyxPolygonPoints& AProjectionPoints) const;
  // In the vertex order of the current paint order.
  void PolygonPointsGet(const TkyxPolygon3D_Points& APoints, TkyxPolygonPoints& AProjectionPoints) const;
  // The vertex order of a projected quadrilateral for a paint order.
  static const TkyxPolygon3D_ItemIndices& PolygonItemIndicesOf(TkyxProjection_PolygonsPaintOrder AOrder);
  // Whether the polygon faces the viewer, judged on the rounded pixels of
  // LeftBottom, LeftTop and RightBottom (an edge-on polygon does).
  bool IsVisible(const TkyxPolygon3D_Points& APolygon) const;
  // Fits the projection to ARect from the three axes' ranges and step
  // counts; announces nothing.
  void ViewportSetup(const TRect& ARect, const TkyxProjectionAxisViewport& AAxisX,
                     const TkyxProjectionAxisViewport& AAxisY, const TkyxProjectionAxisViewport& AAxisZ);

  TNotifyEvent OnChange;

private:
  void DoChange();
  void MatrixUpdate();
  void PolygonsPaintOrderUpdate();
  void PerspectiveChange(TObject* ASender);

  double FAlphaCos = 0;
  double FAlphaDeg = 1;
  double FAlphaSin = 0;
  double FBetaCos = 0;
  double FBetaDeg = 1;
  double FBetaSin = 0;
  TPoint FCentralPoint;
  double FGammaCos = 0;
  double FGammaDeg = 1;
  double FGammaSin = 0;
  int32_t FLockCount = 0;
  std::array<double, 9> FMatrix{};
  uint8_t FResolutionPixels = 16;
  uint8_t FResolutionPixelsMax = 16;
  TkyxProjection_Perspective* FPerspective = nullptr;
  TkyxProjection_PolygonsPaintOrder FPolygonsPaintOrder = kyxpppoLRTB;
  double FShiftX = 0;
  double FShiftY = 0;
  double FShiftZ = 0;
  double FUnitX = 0;
  double FUnitY = 0;
  double FUnitZ = 0;
  TRect FViewport;
  double FZoom = 1;
  double FZoomPercent = 100;
  bool FDimetric = false;
};

// Draws on a platform canvas what is given in model coordinates, through a
// projection; owns neither.
class TkyxCanvas3D : public TPersistent {
  KYX_DECLARE_CLASS(TkyxCanvas3D, TPersistent)
public:
  TkyxCanvas3D(TCanvas* ACanvas, TkyxProjection* AProjection);
  ~TkyxCanvas3D() override;

  TBrush* Brush() const;
  TPen* Pen() const;
  TkyxProjection* Projection() const { return FProjection; }
  TCanvas* Canvas() const { return FCanvas; }

  void DrawLine(const TkyxPoint3D& APoint1, const TkyxPoint3D& APoint2);
  void DrawLine(double AX1, double AY1, double AZ1, double AX2, double AY2, double AZ2);
  // Filled with the brush, outlined with the pen.
  void Polygon(const std::vector<TkyxPoint3D>& APoints);
  void Polygon(const TPoints& APoints);
  // In pixels, unchanged.
  void FillRect(const TRect& ARect);
  void MoveTo(const TPoint& APoint);
  void LineTo(const TPoint& APoint);
  // The text's top-left corner at the pixel of the point.
  void TextOut(const TkyxPoint3D& APoint, const std::string& AText);
  void TextOut(double AX, double AY, double AZ, const std::string& AText);

private:
  TCanvas* FCanvas;
  TkyxProjection* FProjection;
};

}  // namespace kyx
