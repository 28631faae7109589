#pragma once
// The patches of a surface: a quadtree over the X x Z rectangle of its
// axes. A patch is a quadrilateral whose four corners lie on the surface
// (their Y comes from the surface's height function), with the grid-line
// segments that cross it. Rendering splits a patch into four wherever it is
// coarser than the X and Z grid steps, or not flat, bent or bulging
// relative to the Y step, down to the surface's RenderLevelMax; painting
// walks the tree back to front in the projection's paint order and paints
// the leaves, or a whole deep patch (level 5 or more) once it is no larger
// on screen than the projection's ResolutionPixels.
//
// Orientation: Left is towards the X range start, Right towards its end;
// Top is towards the Z range start, Bottom towards its end. Every
// sub-patch keeps it.
//
//   // TkyxSurface3D::Render
//   FRootPolygon = new TkyxPolygon3D(this, 0, TkyxPolygon3D::PointsOf(lt, lb, rt, rb));
//   FRootPolygon->Render();
//   // TkyxSurface3D::PaintTo
//   FRootPolygon->PaintTo(canvas3D, canvasTemp, bitmapMask, PolygonPaintModes());
//
// The surface keeps the counters: patches created (PolygonCount), patches
// the criterion left unsplit (PolygonLeafsCount) and patches painted
// (PolygonsDisplayed). User-interface thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/Graph3D/kyxGraph3D_Projection.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TkyxCanvas3D;
class TkyxPolygon3D;
class TkyxSubPolygons3D;
class TkyxSurface3D;

// A grid segment between two surface points.
struct TkyxLine3D {
  TkyxPoint3D Point1;
  TkyxPoint3D Point2;
};
using TkyxLines3D = std::vector<TkyxLine3D>;

// How patches are painted: filled in their colour (Surface), outlined in
// their colour (Model, which wins over Surface), with their grid segments
// in black (Grid).
enum TkyxPolygon3DPaintMode : uint8_t { kyxppmSurface, kyxppmModel, kyxppmGrid };
KYX_DECLARE_ENUM_TYPEINFO(TkyxPolygon3DPaintMode)
using TkyxPolygon3DPaintModes = TSet<TkyxPolygon3DPaintMode>;
KYX_DECLARE_SET_TYPEINFO(TkyxPolygon3DPaintModes)

// One paint of a patch tree. CanvasTemp and BitmapMask are carried along
// for the caller; the patches do not touch them.
struct TkyxPolygonPaintContext {
  TkyxCanvas3D* Canvas3D = nullptr;
  TCanvas* CanvasTemp = nullptr;
  TBitmap* BitmapMask = nullptr;
  TkyxPolygon3DPaintModes PaintModes;
  bool PaintModes_Grid = false;
  bool PaintModes_Model = false;
  bool PaintModes_SurfaceOrModel = false;
};

// The four sub-patches, also addressable by corner index.
struct TkyxSubPolygons3D_Items {
  TkyxPolygon3D* LeftBottom = nullptr;
  TkyxPolygon3D* LeftTop = nullptr;
  TkyxPolygon3D* RightBottom = nullptr;
  TkyxPolygon3D* RightTop = nullptr;

  TkyxPolygon3D*& Items(TkyxPolygon3D_ItemIndex AIndex);
  TkyxPolygon3D* Items(TkyxPolygon3D_ItemIndex AIndex) const;
};

// One patch. Created with new; its owner (the surface or the parent's
// sub-patch set) deletes it.
class TkyxPolygon3D : public TObject {
  KYX_DECLARE_CLASS(TkyxPolygon3D, TObject)
public:
  // A root patch of ASurface. Both constructors count the patch in the
  // surface's PolygonCount, then compute CenterPoint through the height
  // function (whose failure passes on; the count stays).
  TkyxPolygon3D(TkyxSurface3D* ASurface, int32_t ALevel, const TkyxPolygon3D_Points& APoints);
  // A sub-patch of AParentPolygon, on its surface.
  TkyxPolygon3D(TkyxPolygon3D* AParentPolygon, int32_t ALevel, const TkyxPolygon3D_Points& APoints);
  // Frees the sub-patches.
  ~TkyxPolygon3D() override;
  TkyxPolygon3D(const TkyxPolygon3D&) = delete;
  TkyxPolygon3D& operator=(const TkyxPolygon3D&) = delete;

  // The corners record from corners given left-top first.
  static TkyxPolygon3D_Points PointsOf(const TkyxPoint3D& ALeftTopPoint, const TkyxPoint3D& ALeftBottomPoint,
                                       const TkyxPoint3D& ARightTopPoint, const TkyxPoint3D& ARightBottomPoint);

  // Builds the grid segments and, where the split criterion asks for it,
  // the four sub-patches, recursively; an existing subtree is freed first.
  // A failure of the height function or of an axis event passes on; the
  // patches of a failing split that were made already are freed.
  void Render();

  // Paints the patch or its sub-patches back to front; true when every
  // painted patch answered true.
  bool PaintTo(TkyxCanvas3D* ACanvas3D, TCanvas* ACanvasTemp, TBitmap* ABitmapMask,
               TkyxPolygon3DPaintModes APaintModes);
  bool PaintTo(const TkyxPolygonPaintContext& AContext);

  const TkyxPoint3D& CenterPoint() const { return FCenterPoint; }
  int32_t Level() const { return FLevel; }
  const TkyxLines3D& LinesX() const { return FLinesX; }
  const TkyxLines3D& LinesZ() const { return FLinesZ; }
  TkyxPolygon3D* ParentPolygon() const { return FParentPolygon; }
  const TkyxPolygon3D_Points& Points() const { return FPoints; }
  const TkyxPoint3D& LeftBottomPoint() const { return FPoints.LeftBottom; }
  const TkyxPoint3D& LeftTopPoint() const { return FPoints.LeftTop; }
  const TkyxPoint3D& RightBottomPoint() const { return FPoints.RightBottom; }
  const TkyxPoint3D& RightTopPoint() const { return FPoints.RightTop; }
  // nullptr for a leaf.
  TkyxSubPolygons3D* SubPolygons() const { return FSubPolygons.get(); }
  TkyxSurface3D* Surface() const { return FSurface; }

private:
  void CenterPointUpdate();
  // The four sub-patches when the criterion splits, else nullptr.
  std::unique_ptr<TkyxSubPolygons3D> SplitCreate();

  TkyxPoint3D FCenterPoint;
  int32_t FLevel;
  TkyxLines3D FLinesX;
  TkyxLines3D FLinesZ;
  TkyxPolygon3D* FParentPolygon;
  TkyxPolygon3D_Points FPoints;
  std::unique_ptr<TkyxSubPolygons3D> FSubPolygons;
  TkyxSurface3D* FSurface;
};

// The four sub-patches of a split patch; owns them.
class TkyxSubPolygons3D : public TObject {
  KYX_DECLARE_CLASS(TkyxSubPolygons3D, TObject)
public:
  // Takes ownership of the four patches.
  explicit TkyxSubPolygons3D(const TkyxSubPolygons3D_Items& APolygons);
  // Frees LeftBottom, LeftTop, RightBottom, RightTop in this order.
  ~TkyxSubPolygons3D() override;
  TkyxSubPolygons3D(const TkyxSubPolygons3D&) = delete;
  TkyxSubPolygons3D& operator=(const TkyxSubPolygons3D&) = delete;

  // LeftTop, LeftBottom, RightTop, RightBottom.
  void Render();
  // In the given order, stopping at the first that answers false; true
  // when all four answered true.
  bool PaintTo(const TkyxPolygonPaintContext& AContext, const TkyxPolygon3D_ItemIndices& AIndices);
  // Back to front for the projection's current paint order.
  bool PaintTo(const TkyxPolygonPaintContext& AContext);

  // The back-to-front order of the four sub-patches for a paint order.
  static const TkyxPolygon3D_ItemIndices& PaintOrderIndicesOf(TkyxProjection_PolygonsPaintOrder AOrder);

  const TkyxSubPolygons3D_Items& Polygons() const { return FPolygons; }
  TkyxPolygon3D* LeftBottom() const { return FPolygons.LeftBottom; }
  TkyxPolygon3D* LeftTop() const { return FPolygons.LeftTop; }
  TkyxPolygon3D* RightBottom() const { return FPolygons.RightBottom; }
  TkyxPolygon3D* RightTop() const { return FPolygons.RightTop; }

private:
  TkyxSubPolygons3D_Items FPolygons;
};

}  // namespace kyx
