#pragma once
// The model of the drawn surface: its three axes (the normals of the three
// axis-plane pairs it owns), the height function and the colouring as
// events of the graph's owner, the paint modes, and the tree of patches
// that a render builds over the X x Z rectangle.
//
//   TkyxSurface3D* s = new TkyxSurface3D(projection);
//   s->OnYCalculate = TkyxSurface3D_YCalculateEvent::Of(form, &TForm1::Height);
//   s->OnYColorGet = TkyxSurface3D_YColorGetEvent::Of(form, &TForm1::ColorOfY);
//   s->RenderLock();
//   s->AxisX()->RangeToSet(100);      // counted, not rendered yet
//   s->AxisZ()->RangeToSet(100);
//   s->RenderUnlock();                // one change announced, one render
//   s->DataInvalidate();              // the next PaintTo asks OnDataQuery
//   s->PaintTo(canvas3D, canvasTemp, bitmapMask);
//
// Every axis change renders at once unless render-locked, and announces
// through OnChange (counted while locked, announced once by the last
// unlock). Painting draws the axis planes and, once OnDataQuery has
// answered true, the patches. User-interface thread only; rendering runs
// synchronously inside the calls that trigger it.

#include <array>
#include <cstdint>
#include <string>

#include "lib/Graph3D/kyxGraph3D_Axes.h"
#include "lib/Graph3D/kyxGraph3D_Polygons.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TkyxCanvas3D;
class TkyxGraph3D;
class TkyxProjection;

// The surface height at (AX, AZ).
using TkyxSurface3D_YCalculateEvent = TMethod<double(const double& AX, const double& AZ)>;
// The colour of a height.
using TkyxSurface3D_YColorGetEvent = TMethod<TColor(const double& AY)>;
// The colour of a height at a Z.
using TkyxSurface3D_YColorGet2Event = TMethod<TColor(const double& AY, const double& AZ)>;
// The colour of the Z line of the graph control's slices.
using TkyxSurface3D_ZLineColorGetEvent = TMethod<TColor(const double& AZ)>;
// The colour of a patch, over every other colouring.
using TkyxSurface3D_PolygonColorGetEvent = TMethod<TColor(TkyxPolygon3D* APolygon)>;
// Whether data is available to paint.
using TkyxSurface3D_DataQuery = TMethod<bool(TkyxSurface3D* ASurface)>;

class TkyxSurface3D : public TPersistent {
  KYX_DECLARE_CLASS(TkyxSurface3D, TPersistent)
public:
  // Keeps AProjection (not owned); creates the plane pairs of X, Y and Z
  // and hears their normal axes' changes. RenderLevelMax 10, paint modes
  // Surface and Grid, GridColor black, no data loaded.
  explicit TkyxSurface3D(TkyxProjection* AProjection);
  // Frees the patch tree, then the plane pairs.
  ~TkyxSurface3D() override;
  TkyxSurface3D(const TkyxSurface3D&) = delete;
  TkyxSurface3D& operator=(const TkyxSurface3D&) = delete;

  // Another surface gets the three plane pairs, GridColor,
  // PolygonPaintModes and RenderLevelMax through its setters; any other
  // destination raises EConvertError.
  void AssignTo(TPersistent* ADest) override;

  // The normal axis of a pair; writing copies range and step (an axis of
  // another kind raises EConvertError).
  TkyxSurface3D_Axis* AxisGet(TkyxSurface3D_AxisKind AKind) const;
  void AxisSet(TkyxSurface3D_AxisKind AKind, TkyxSurface3D_Axis* AValue);
  TkyxSurface3D_Axis* AxisX() const { return AxisGet(kyxsakX); }
  void AxisXSet(TkyxSurface3D_Axis* AValue) { AxisSet(kyxsakX, AValue); }
  TkyxSurface3D_Axis* AxisY() const { return AxisGet(kyxsakY); }
  void AxisYSet(TkyxSurface3D_Axis* AValue) { AxisSet(kyxsakY, AValue); }
  TkyxSurface3D_Axis* AxisZ() const { return AxisGet(kyxsakZ); }
  void AxisZSet(TkyxSurface3D_Axis* AValue) { AxisSet(kyxsakZ, AValue); }
  TkyxSurface3D_AxisPlanes* AxisPlanesGet(TkyxSurface3D_AxisKind AKind) const;
  // A pair whose normal is of another kind raises EConvertError "Axis
  // Planes X assignment from Axis Plane Y is not allowed" and changes
  // nothing.
  void AxisPlanesSet(TkyxSurface3D_AxisKind AKind, TkyxSurface3D_AxisPlanes* AValue);

  // Setters store and announce a different value.
  TColor GridColor() const { return FGridColor; }
  void GridColorSet(TColor AValue);
  TkyxPolygon3DPaintModes PolygonPaintModes() const { return FPolygonPaintModes; }
  void PolygonPaintModesSet(TkyxPolygon3DPaintModes AValue);
  // Adds or removes one mode; announces when the set changed.
  void PolygonPaintModeUpdate(TkyxPolygon3DPaintMode AMode, bool AActive);
  // The maximum patch depth + 1: 0 or 1 keep the root patch alone.
  int32_t RenderLevelMax() const { return FRenderLevelMax; }
  void RenderLevelMaxSet(int32_t AValue);

  // Texts of the axes without their own OnValueTextGet; setting always
  // announces.
  const TkyxSurface3D_ValueTextGet& OnAxisValueTextGetDefault() const { return FOnAxisValueTextGetDefault; }
  void OnAxisValueTextGetDefaultSet(const TkyxSurface3D_ValueTextGet& AValue);

  TkyxProjection* Projection() const { return FProjection; }

  // Counters of the last render and paint.
  int32_t PolygonCount() const { return FPolygonCount; }
  void PolygonCountSet(int32_t AValue) { FPolygonCount = AValue; }
  int32_t PolygonLeafsCount() const { return FPolygonLeafsCount; }
  void PolygonLeafsCountSet(int32_t AValue) { FPolygonLeafsCount = AValue; }
  int32_t PolygonsDisplayed() const { return FPolygonsDisplayed; }
  void PolygonsDisplayedSet(int32_t AValue) { FPolygonsDisplayed = AValue; }

  // The patch tree of the last render; nullptr without one.
  TkyxPolygon3D* RootPolygon() const { return FRootPolygon; }
  // Whether the last data query answered true.
  bool DataLoaded() const { return FDataLoaded; }
  // Whether the next paint asks OnDataQuery.
  bool DataQueryNeeded() const { return FDataQueryNeeded; }

  // Announces: counted while locked, else OnChange.
  void DoChange();
  // Bound to every axis's OnChange: renders, then announces.
  void AxisChange(TObject* ASender);
  // All three axes validate; a render needs it.
  bool AxesValidate() const;
  // (AX, Y, AZ) with Y from OnYCalculate, else the Y axis's RangeMiddle.
  TkyxPoint3D PointGet(double AX, double AZ) const;
  // OnYColorGet, else OnYColorGet2 at the Z axis's RangeMiddle, else
  // GridColor.
  TColor YColorGet(double AY) const;
  // OnYColorGet2, else OnYColorGet, else GridColor.
  TColor YColorGet2(double AY, double AZ) const;
  // OnPolygonColorGet, else the colour of the patch's centre by
  // OnYColorGet2, else by OnYColorGet, else GridColor.
  TColor PolygonColorGet(TkyxPolygon3D* APolygon) const;
  // The next paint asks OnDataQuery again; announces.
  void DataInvalidate();

  // Builds the patch tree anew (nothing while render-locked; no tree
  // while an axis does not validate) and announces.
  void Render();
  // The render bracket: RenderLock holds back renders and counts changes;
  // the last RenderUnlock announces a counted change once, then renders.
  void RenderLock();
  void RenderUnlock();
  bool RenderLocked() const { return FRenderLockCount != 0; }

  // Asks OnDataQuery when a query is due; without a patch tree paints
  // nothing; otherwise the axis planes and, when data is loaded, the
  // patches in PolygonPaintModes.
  void PaintTo(TkyxCanvas3D* ACanvas3D, TCanvas* ACanvasTemp, TBitmap* ABitmapMask);
  // The walls, grid lines and scale labels of the bounding box.
  void PaintTo_AxisPlanes(TkyxCanvas3D* ACanvas3D);

  TkyxSurface3D_YCalculateEvent OnYCalculate;
  TkyxSurface3D_YColorGetEvent OnYColorGet;
  TkyxSurface3D_YColorGet2Event OnYColorGet2;
  TkyxSurface3D_PolygonColorGetEvent OnPolygonColorGet;
  TkyxSurface3D_ZLineColorGetEvent OnZLineColorGet;
  TkyxSurface3D_DataQuery OnDataQuery;
  TNotifyEvent OnChange;

private:
  // The graph control reads the data flags and binds the before-render
  // event directly; the patches keep the counters.
  friend class TkyxGraph3D;
  friend class TkyxPolygon3D;

  void RootPolygonFree();

  std::array<TkyxSurface3D_AxisPlanes*, 3> FAxisPlanes{};
  bool FDataLoaded = false;
  bool FDataQueryNeeded = false;
  TColor FGridColor = clBlack;
  int32_t FLockedChangeCount = 0;
  int32_t FLockCount = 0;
  TkyxSurface3D_ValueTextGet FOnAxisValueTextGetDefault;
  // Called during a render, after the root patch is made and before it is
  // rendered.
  TNotifyEvent FOnBeforeRender;
  TkyxProjection* FProjection;
  int32_t FPolygonCount = 0;
  int32_t FPolygonLeafsCount = 0;
  TkyxPolygon3DPaintModes FPolygonPaintModes;
  int32_t FPolygonsDisplayed = 0;
  int32_t FRenderLockCount = 0;
  int32_t FRenderLevelMax = 10;
  TkyxPolygon3D* FRootPolygon = nullptr;
};

}  // namespace kyx
