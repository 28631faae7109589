#pragma once
// The 3-D graph control: a surface y = f(x, z) in a projected box with its
// walls, grid lines and scale labels, a colour legend beside it and a
// header line above it. The control owns the projection, the surface (with
// its three axes) and the legend; it fits the projection to its client
// area whenever one of them or the size changes, paints into an off-screen
// bitmap and keeps that picture until something changes, so that a repaint
// of an uncovered window costs one copy.
//
// Two ways of drawing: the surface mode, in which the surface paints its
// patches, and the slices mode, in which the control draws one filled Y
// profile per Z value from the matrix handed to DataPointsInit.
// With DynamicResolution a changed view is drawn coarsely first
// (ResolutionPixelsMax) and refined at timer ticks (1500 ms, then every
// 500 ms) down to one pixel while no key or mouse button is held.
//
//   auto* graph = Create<TkyxGraph3D>(form);
//   graph->SetParent(form);
//   graph->BeginUpdate();
//   graph->PaintModeSet(kyxgpmSlicesY);
//   graph->Surface()->AxisX()->RangeToSet(100);
//   graph->DataPointsInit(xs, zs, levels);       // levels[iz][ix]
//   graph->Header()->CaptionSet("Waterfall");
//   graph->Header()->VisibleSet(true);
//   graph->EndUpdate();                          // one render, one repaint
//   graph->PaintTo(*bitmap.Canvas(), 0, 0);      // a copy for the clipboard
//
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Graph3D/kyxGraph3D_Projection.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TFont;
class TTimer;
class TkyxGraph3D;
class TkyxGraphLegend;
class TkyxSurface3D;

// How the control draws: the surface paints its patches, or the control
// paints filled Y profiles, one per Z value.
enum TkyxGraph3D_PaintMode : uint8_t { kyxgpmSurface, kyxgpmSlicesY };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraph3D_PaintMode)

// Rows of Single values.
using TArrayOfArrayOfSingle = std::vector<std::vector<float>>;

// The values of the slices mode: ValuesY[iz][ix] is the Y value at
// ValuesX[ix] and ValuesZ[iz]; ValuesX and ValuesZ ascend.
struct TkyxGraph3D_DataPoints {
  std::vector<double> ValuesX;
  std::vector<double> ValuesZ;
  TArrayOfArrayOfSingle ValuesY;
};

// Lets the owner draw over the finished picture: AClientRect is the
// picture, AGraphRect the rectangle between the projected box corners
// (X From, Y From, Z To) and (X To, Y To, Z From).
using TkyxGraph3D_WatermarkDraw =
    TMethod<void(TCanvas* ACanvas, const TRect& AClientRect, const TRect& AGraphRect)>;

// The caption line at the top of the control: hidden and empty after
// construction, in a copy of the owner's font. Every change (caption,
// visibility, font) invalidates the owner and its kept picture.
class TkyxGraph3D_Header : public TPersistent {
  KYX_DECLARE_CLASS(TkyxGraph3D_Header, TPersistent)
public:
  // AOwner must not be nullptr (consistency check).
  explicit TkyxGraph3D_Header(TkyxGraph3D* AOwner);
  ~TkyxGraph3D_Header() override;
  TkyxGraph3D_Header(const TkyxGraph3D_Header&) = delete;
  TkyxGraph3D_Header& operator=(const TkyxGraph3D_Header&) = delete;

  // Another header gets the font, then Visible and Caption; any other
  // destination raises EInvalidCast.
  void AssignTo(TPersistent* ADest) override;

  const std::string& Caption() const { return FCaption; }
  void CaptionSet(const std::string& AValue);
  // Setting assigns into the owned font.
  TFont* Font() const { return FFont; }
  void FontSet(TFont* AValue);
  bool Visible() const { return FVisible; }
  void VisibleSet(bool AValue);
  TkyxGraph3D* Owner() const { return FOwner; }
  // Where the caption lies on the control, from the last PaintTo; empty
  // when it is hidden or has no text.
  const TRect& DrawRect() const { return FDrawRect; }
  void DrawRectSet(const TRect& AValue) { FDrawRect = AValue; }

  // Invalidates the owner and its picture.
  void Change();
  // Places the caption centred over ACanvas's clip rectangle,
  // |Font.Height| div 4 pixels below the top edge, in the header's font on
  // a clear brush, and draws it unless ACalcOnly.
  void PaintTo(TCanvas* ACanvas, bool ACalcOnly);

private:
  void FontChange(TObject* ASender);

  std::string FCaption;
  TRect FDrawRect;
  TFont* FFont = nullptr;
  TkyxGraph3D* FOwner;
  bool FVisible = false;
};

class TkyxGraph3D : public TCustomControl {
  KYX_DECLARE_CLASS(TkyxGraph3D, TCustomControl)
public:
  // The header, the three bitmaps at the control's size, the projection,
  // the surface on it and the legend on the surface, with their change
  // events bound; then the first fitting and DynamicResolution on.
  explicit TkyxGraph3D(TComponent* AOwner);
  // Frees the legend, the timer, the 3-D canvas, the surface, the
  // projection, the bitmaps and the header.
  ~TkyxGraph3D() override;

  // Another graph control gets Color, Legend, Projection and Surface
  // inside its update bracket (not the header, DynamicResolution or
  // PaintMode); any other destination is the platform's assignment.
  void AssignTo(TPersistent* ADest) override;

  // Copies the values of the slices mode and invalidates the picture.
  // ValuesY must have one row of |ValuesX| values per Z value: any other
  // shape raises ERangeError and the old values stay.
  void DataPointsInit(const std::vector<double>& AValuesX, const std::vector<double>& AValuesZ,
                      const TArrayOfArrayOfSingle& AValuesY);
  const TkyxGraph3D_DataPoints& DataPoints() const { return FDataPoints; }

  // The update bracket: the outermost pair holds the surface's renders
  // (its render lock) and the control's repaints; the closing EndUpdate
  // renders once and repaints once when a repaint was held back.
  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateLockCount() const { return FUpdateLockCount; }
  // Only counted inside an update bracket.
  void Invalidate() override;

  // Progressive refinement on or off (on after construction).
  bool DynamicResolution() const { return FDynamicResolution; }
  void DynamicResolutionSet(bool AValue);
  // Setting assigns into the owned header.
  TkyxGraph3D_Header* Header() const { return FHeader; }
  void HeaderSet(TkyxGraph3D_Header* AValue);
  // Setting assigns into the owned legend. Every change of the legend
  // fits the box again and invalidates the picture.
  TkyxGraphLegend* Legend() const { return FLegend; }
  void LegendSet(TkyxGraphLegend* AValue);
  TkyxGraph3D_PaintMode PaintMode() const { return FPaintMode; }
  void PaintModeSet(TkyxGraph3D_PaintMode AValue);
  // Setting assigns into the owned projection.
  TkyxProjection* Projection() const { return FProjection; }
  void ProjectionSet(TkyxProjection* AValue);
  // Setting assigns into the owned surface.
  TkyxSurface3D* Surface() const { return FSurface; }
  void SurfaceSet(TkyxSurface3D* AValue);

  // The off-screen picture and whether it matches the current state.
  TBitmap* Bitmap() const { return FBitmap; }
  bool BitmapValid() const { return FBitmapValid; }

  // Fits the 3-D box into the client area (after every change of the
  // surface, the projection, the legend or the size): room for the header
  // and the axis labels once the window exists, room for a visible legend
  // beside it, then the projection's ViewportSetup from the three axes.
  // Nothing while an axis does not validate or the area is empty.
  void ViewportUpdate();

  // The indices of the ascending AValues that lie within [A, B] (1e-6
  // tolerance); false when there are none or A > B.
  static bool ValuesIndexRangeGet(double A, double B, const std::vector<double>& AValues, int32_t& ALow,
                                  int32_t& AHigh);

  TkyxGraph3D_WatermarkDraw OnWatermarkDraw;

protected:
  // A paint of the window shows the kept picture, drawn again first when
  // something changed (a status text goes to the window before long work).
  // A copy (PaintTo, csPaintCopy) renders afresh at ResolutionPixels 1,
  // shows no status text and leaves the kept picture marked invalid.
  void Paint() override;
  // Takes the focus first when the control is not the active one.
  void MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) override;
  // The focus frame changes colour.
  void DoEnter() override;
  void DoExit() override;
  // Erase-background answered as handled; size: bitmaps resized, the
  // refinement reset and the box fitted again; a font change invalidates.
  void WndProc(TMessage& AMessage) override;

private:
  friend class TkyxGraph3D_Header;

  void ProjectionChange(TObject* ASender);
  void SurfaceChange(TObject* ASender);
  void SurfaceBeforeRender(TObject* ASender);
  void LegendChange(TObject* ASender);
  void BitmapInvalidate();
  void BitmapsResize(int32_t AWidth, int32_t AHeight);
  void DynamicResolutionStep(TObject* ASender);
  void DynamicResolutionReset();
  // The clip rectangle of the off-screen picture: all of it.
  TRect BitmapClipRect() const;
  void StatusTextPaint(const std::string& AText, TColor ABoxColor);
  void WatermarkPaint(TCanvas* ACanvas);
  void SlicesPaint();
  void SlicePaint(int32_t AK, int32_t AI0, int32_t AI1);
  void SlicePolygonPaint(double AZ, const std::vector<TkyxPoint3D>& APoints);
  float AxisYClamp(double AValue) const;
  bool ActiveControlIs() const;

  TBitmap* FBitmap = nullptr;
  bool FBitmapValid = false;
  TBitmap* FBitmapTemp = nullptr;
  TBitmap* FBitmapMask = nullptr;
  TkyxCanvas3D* FCanvas3D = nullptr;
  TkyxGraph3D_DataPoints FDataPoints;
  bool FDynamicResolution = false;
  TTimer* FDynamicResolutionTimer = nullptr;
  bool FDynamicResolutionInProgress = false;
  TkyxGraph3D_Header* FHeader = nullptr;
  TkyxGraphLegend* FLegend = nullptr;
  bool FPainting = false;
  TkyxProjection* FProjection = nullptr;
  TkyxSurface3D* FSurface = nullptr;
  int32_t FUpdateLockCount = 0;
  int32_t FUpdateSupressedCount = 0;
  TkyxGraph3D_PaintMode FPaintMode = kyxgpmSurface;
};

// The module's start-up work (the control's classes registered by name, for
// the forms that hold one); called by kyxGraph3D_Register.
void kyxGraph3D_UnitRegister();

}  // namespace kyx
