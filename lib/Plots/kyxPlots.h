#pragma once
// The 3-D plot: a surface sampled on a grid of X and Z values shown as a
// colour map seen from above, one pixel per (x, z) point of the control,
// coloured by the surface's Y there. X grows to the right, Z downwards.
// The picture is rendered through the pixel-chain renderer into a 32-bit
// bitmap the control keeps; it is rendered again only when the size
// changed, the data was invalidated or a copy is painted.
//
// The data is loaded lazily: after DataInvalidate the next paint asks the
// owner (OnPlotDataLoad), which calls _SurfaceLoad with the X references,
// the Z references and the matrix of Y values. An owner that never shows
// the plot takes the picture from BitmapValidForce.
//
//   plot->OnAxisYColorGet = TkyxPlot3DAxisYColorGetEvent::Of(form, &TForm1::ColorOfY);
//   plot->OnPlotDataLoad = TkyxPlot3DDataLoadEvent::Of(form, &TForm1::PlotDataLoad);
//   plot->DataInvalidate();                  // whenever the measurement changes
//   TBitmap* picture = plot->BitmapValidForce();
//
//   void TForm1::PlotDataLoad(TkyxPlot3D* APlot) { APlot->_SurfaceLoad(xs, zs, ys, false); }
//
// User-interface thread only.

#include <cstdint>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TkyxPlot3D;
class TkyxPlotRenderer;

// Rows of Single values.
using TArrayOfArrayOfSingle = std::vector<std::vector<float>>;

// The Y value at a point.
using TkyxSurfaceYGetEvent = TMethod<double(const double& AX, const double& AZ)>;
// The colour of a Y value.
using TkyxPlot3DAxisYColorGetEvent = TMethod<TColor(const double& AValue)>;
// Asks the owner to load the plot's data.
using TkyxPlot3DDataLoadEvent = TMethod<void(TkyxPlot3D* APlot)>;
// Lets the owner draw over the finished picture.
using TkyxPlot3D_WatermarkDraw =
    TMethod<void(TCanvas* ACanvas, const TRect& AClientRect, const TRect& AGraphRect)>;

// The camera kept with the plot and stored with its form. The picture does
// not depend on it; the setters only store.
class TkyxPlot3DCameraProperties : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxPlot3DCameraProperties, TkyxPersistent)
public:
  TkyxPlot3DCameraProperties();
  ~TkyxPlot3DCameraProperties() override;
  // The base's, then PlaneNear -1 and PlaneFar 1.
  void AfterConstruction() override;
  // Takes the four planes of another camera.
  void Assign(TPersistent* ASource) override;

  float PlaneFar() const { return FPlaneFar; }
  void PlaneFarSet(float AValue) { FPlaneFar = AValue; }
  float PlaneNear() const { return FPlaneNear; }
  void PlaneNearSet(float AValue) { FPlaneNear = AValue; }
  float PlaneNearHeight() const { return FPlaneNearHeight; }
  void PlaneNearHeightSet(float AValue) { FPlaneNearHeight = AValue; }
  float PlaneNearWidth() const { return FPlaneNearWidth; }
  void PlaneNearWidthSet(float AValue) { FPlaneNearWidth = AValue; }

private:
  float FPlaneNear = 0;
  float FPlaneFar = 0;
  float FPlaneNearWidth = 0;
  float FPlaneNearHeight = 0;
};

class TkyxPlot3D : public TCustomControl {
  KYX_DECLARE_CLASS(TkyxPlot3D, TCustomControl)
public:
  explicit TkyxPlot3D(TComponent* AOwner);
  // Frees the bitmap, the renderer and the camera.
  ~TkyxPlot3D() override;
  // Creates the renderer; data and picture start invalid.
  void AfterConstruction() override;

  // Created on first read; setting it assigns into the owned camera.
  TkyxPlot3DCameraProperties* Camera() const;
  void CameraSet(TkyxPlot3DCameraProperties* AValue);

  // The kept picture, created on first read at the control's size with 32
  // bits per pixel.
  TBitmap* Bitmap() const;
  // Paints at once when the picture was not painted since it was last
  // invalidated; answers Bitmap.
  TBitmap* BitmapValidForce();
  // The data and the picture are invalid; the control repaints.
  void DataInvalidate();

  // Loads the grid: ARefX and ARefZ strictly ascending, ASurface indexed
  // [X index][Z index], or [Z index][X index] when ATransposed, every row
  // complete. A matrix that does not fit the references, or references
  // that do not ascend, fail the consistency check and the old data stays.
  // Empty references with an empty matrix empty the grid and leave the data
  // invalid, so that the next paint asks again.
  void _SurfaceLoad(const std::vector<double>& ARefX, const std::vector<double>& ARefZ,
                    const TArrayOfArrayOfSingle& ASurface, bool ATransposed);

  // The colour of a Y value as a 32-bit bitmap pixel: white without
  // OnAxisYColorGet, else the event's colour with red and blue exchanged
  // and the top byte cleared.
  TColor AxisYColorGet(float AValue);
  // The renderer (consistency check when there is none).
  TkyxPlotRenderer* RendererGet() const;
  // Lets OnWatermarkDraw draw on ACanvas in the control canvas's font; the
  // canvas's own font is put back afterwards. The event gets ACanvas's clip
  // rectangle and AGraphRect.
  void WatermarkPaint(TCanvas* ACanvas, const TRect& AGraphRect);

  // Whether AValue is the OnSurfaceYGet handler set already.
  bool OnSurfaceYGetHandledByCheck(const TkyxSurfaceYGetEvent& AValue) const;
  const TkyxSurfaceYGetEvent& OnSurfaceYGet() const { return FOnSurfaceYGet; }
  // Stores a new handler and invalidates the data; nothing for the same one.
  void OnSurfaceYGetSet(const TkyxSurfaceYGetEvent& AValue);

  TkyxPlot3DAxisYColorGetEvent OnAxisYColorGet;
  TkyxPlot3DDataLoadEvent OnPlotDataLoad;
  TkyxPlot3D_WatermarkDraw OnWatermarkDraw;

protected:
  void Paint() override;
  void MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) override;
  void MouseMove(TShiftState AShift, int32_t AX, int32_t AY) override;
  void WndProc(TMessage& AMessage) override;

private:
  // The scene of the open renderer from the grid or OnSurfaceYGet.
  void SceneRender();

  mutable TBitmap* FBitmap = nullptr;
  mutable TkyxPlot3DCameraProperties* FCamera = nullptr;
  bool FIsMoving = false;
  TPoint FPointMouseDown;
  TPoint FPointMouseCurrent;
  TkyxPlotRenderer* FRenderer = nullptr;
  TkyxSurfaceYGetEvent FOnSurfaceYGet;
  TArrayOfArrayOfSingle _FSurface;
  bool _FBitmapValid = false;
  bool _FDataValid = false;
  std::vector<double> _FRef0_X;
  std::vector<double> _FRef1_Z;
};

// The module's start-up work (the plot's classes registered by name, for the
// forms that hold a plot); called by kyxPlots_Register.
void kyxPlots_UnitRegister();

}  // namespace kyx
