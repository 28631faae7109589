#pragma once
// The curve layer: a data layer that draws its points as a line with a pen of
// a colour and a thickness in points, joined straight, as steps or by an
// Akima spline, with point markers that follow a density rule, editing
// points while the curve is edited, and the settings of the filled areas
// above and below it.
//
// The line caches the pen moves of its curve (the draw instructions) until
// its points, its interpolation, the plot rectangle or an axis range change;
// a rebuild creates a line processor, which reduces any number of points to a
// few moves per pixel column. Painting (kyxGraphLayer_Data_Line_Paint.cpp)
// draws those moves in one of the four paint modes of a data layer:
//
//   auto* line = static_cast<TkyxGraphLayer_Data_Line*>(item->DataLayer());
//   line->ColorSet(clRed);
//   line->InterpolationSet(kyxliSpline);
//   line->PaintTo(canvas, gldpmNormal);
//
// Two classes publish the stored properties: TkyxGraphLayer_Data_Line_Editable
// (kind "Line (editable)", with Editing) and TkyxGraphLayer_Data_Line_ReadOnly
// (kind "Line"). User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_LineProcessor.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TCanvas;
class TRegion;
class TkyxGraphLayer_Background;
class TkyxGraphLayer_DataPoints;
class TkyxGraphLayer_Data_Line_AreaBounded;

// TkyxLineAreaPosition (which filled areas are shown) and
// TkyxLineInterpolation (straight segments, an Akima spline, steps) are
// declared with the display settings (kyxDisplaySettingsDefs.h).
// When point markers are drawn: by point density, never, always, while the
// line is highlighted.
enum TkyxDataLinePointsVisibility : uint8_t { kyxdlpvAuto, kyxdlpvNever, kyxdlpvAlways, kyxdlpvSelected };

KYX_DECLARE_ENUM_TYPEINFO(TkyxLineAreaPosition)
KYX_DECLARE_ENUM_TYPEINFO(TkyxLineInterpolation)
KYX_DECLARE_ENUM_TYPEINFO(TkyxDataLinePointsVisibility)

// Narrows the clip rectangle of a paint: AClipRect starts as AGraphRect.
using TkyxGraphLayer_Data_Line_ClipRectEvent = TMethod<void(const TRect& AGraphRect, TRect& AClipRect)>;

class TkyxGraphLayer_Data_Line : public TkyxGraphLayer_Data {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Data_Line, TkyxGraphLayer_Data)
public:
  TkyxGraphLayer_Data_Line(TPersistent* AGraph, TkyxGraphLayer_DataLayersItem* ADataLayersItem);
  ~TkyxGraphLayer_Data_Line() override;
  void AfterConstruction() override;

  // --- Settings (setters do nothing for an equal value)
  // The filled areas above and below the curve, owned by the line and made
  // with it; any change of one is announced as "AreaAbove" or "AreaBelow".
  TkyxGraphLayer_Data_Line_AreaBounded* AreaAboveGet() const { return FAreaAbove; }
  TkyxGraphLayer_Data_Line_AreaBounded* AreaBelowGet() const { return FAreaBelow; }
  TkyxLineAreaPosition AreaPositionGet() const { return FAreaPosition; }
  void AreaPositionSet(TkyxLineAreaPosition AValue);
  TPercent AreaTransparencyGet() const { return FAreaTransparency; }
  void AreaTransparencySet(TPercent AValue);
  TColor ColorGet() const { return FColor; }
  void ColorSet(TColor AValue);
  TkyxLineSize CurveThickness__ptGet() const { return FCurveThickness__pt; }
  void CurveThickness__ptSet(TkyxLineSize AValue);
  // A second name of CurveThickness__pt.
  TkyxLineSize SizeGet() const { return FCurveThickness__pt; }
  void SizeSet(TkyxLineSize AValue) { CurveThickness__ptSet(AValue); }
  TkyxLineInterpolation InterpolationGet() const { return FInterpolation; }
  // Also drops the spline table.
  void InterpolationSet(TkyxLineInterpolation AValue);
  TkyxDataLinePointsVisibility PointsVisibilityGet() const { return FPointsVisibility; }
  void PointsVisibilitySet(TkyxDataLinePointsVisibility AValue);
  // The view-option references, created on the first read.
  TkyxGraphLayer_Data_LineViewOptionsRef* OptionsGet();
  // The application object this curve shows; the line never uses it.
  TObject* DataOwnerGet() const { return FDataOwner; }
  void DataOwnerSet(TObject* AValue) { FDataOwner = AValue; }
  TkyxGraphLayer_Data_Line_ClipRectEvent OnClipRectGet() const { return FOnClipRect; }
  void OnClipRectSet(TkyxGraphLayer_Data_Line_ClipRectEvent AValue) { FOnClipRect = AValue; }

  // --- Curve geometry
  // The spline's value at a data X; the line's interpolation must be
  // kyxliSpline. The spline table is built on the first call after a change.
  TkyxMeasuredData DataInterpolate(TkyxMeasuredData AX);
  // Whether a spline table is cached (it is built on demand).
  bool SplineCooefBuilt() const { return !FSplineCooef.empty(); }
  // The pen moves for the current points, interpolation, plot rectangle and
  // axis ranges, and the indices of the points visible when they were built;
  // cached until one of those changes.
  void DrawInstructionsGet(TkyxGraphLayer_Data_LineProcessor_Instructions& AInstructions, const TRect& ACanvasRect,
                           std::vector<int32_t>& AVisibleIndices);
  // The graph rectangle with Left moved in by the X axis line's Size and Top
  // by the X scale lines' Size.
  TRect CanvasRectGet();
  // The current ranges of the X and Y axis lines.
  TkyxMeasuredDataRect DataRectGet();

  // --- Colours
  // AColor, or a colour 40 % of the way to white or black when AColor lies
  // too close to the plot's background.
  TColor ColorContrastGet(TColor AColor);
  TColor LineColorContrastGet() { return ColorContrastGet(FColor); }

  // --- Painting (kyxGraphLayer_Data_Line_Paint.cpp)
  bool ForceVisibleWhenSelected() const override;
  bool IsAreaVisible() override;
  void PaintTo(TCanvas& ACanvas, TkyxGraphLayer_DataPaintMode AMode) override;
  // The marker-density test; remembers its result.
  bool DataPointsShowCheck(const std::vector<int32_t>& AVisibleIndices) override;
  // Not editing and the last density test allowed markers.
  bool DataPointsShowGet() const override;
  // Markers for APoints' points AIndices[0..ALastIndex], or all of them with
  // ALastIndex -1. AConnectMode: 0 never joined, 1 always, 2 as the data
  // source says.
  void EditingPointsDraw(TCanvas& ACanvas, TkyxGraphLayer_DataPoints* APoints, const std::vector<int32_t>& AIndices,
                         int32_t ALastIndex, TkyxGraphLayer_DataPoint_Shape AShapeDefault, int32_t AConnectMode,
                         int32_t ASize);
  // The filled areas from the instructions, clipped by AGraphRegion.
  void AreasDraw(const TkyxGraphLayer_Data_LineProcessor_Instructions& AAreaPoints, TCanvas& ACanvas,
                 TRegion* AGraphRegion);
  // The substitute curve of the area pass when the curve lies wholly outside
  // the plot: a horizontal segment along the edge beyond which both ends
  // AFirst and ALast lie, clamped to ACanvasRect; empty otherwise.
  static TkyxGraphLayer_Data_LineProcessor_Instructions AreaFallbackInstructionsGet(const TPoint& AFirst,
                                                                                   const TPoint& ALast,
                                                                                   const TRect& ACanvasRect);
  // The colour 66 % of the way from the line's colour to the background.
  static TColor ColorFadedGet(TColor AColor, TColor AInColor);
  // Half a marker's width for a pen of APenWidth pixels.
  static int32_t MarkerSizeGet(int32_t APenWidth);

protected:
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  void AssignToInternal(TPersistent* ADest) override;
  void Initialize() override;
  void DataPointsChangedHandle(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                               const std::string& APropertyName) override;

private:
  TkyxGraphLayer_Background* BackgroundGet() const;
  TkyxGraphLayer_Data_LineProcessor_Instructions DrawInstructionsBuild(const TRect& ACanvasRect,
                                                                      std::vector<int32_t>& AVisibleIndices);
  void LinePaint(TCanvas& ACanvas, TkyxGraphLayer_DataPaintMode AMode);
  void MarkersDraw(TCanvas& ACanvas, const std::vector<int32_t>& AVisibleIndices, TColor AFadedColor);

  // An area announced a change: relayed as "AreaAbove" or "AreaBelow".
  void AreaChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);

  TkyxGraphLayer_Data_Line_AreaBounded* FAreaAbove = nullptr;
  TkyxGraphLayer_Data_Line_AreaBounded* FAreaBelow = nullptr;
  TkyxLineAreaPosition FAreaPosition = kyxlapNone;
  TPercent FAreaTransparency = 90;
  TColor FColor = clBlack;
  TkyxLineSize FCurveThickness__pt = 3;
  TkyxLineInterpolation FInterpolation = kyxliNone;
  TkyxGraphLayer_Data_LineViewOptionsRef* FOptions = nullptr;
  TkyxArrayOfDouble FSplineCooef;
  TObject* FDataOwner = nullptr;
  bool FDataPointsShowCached = false;
  TRect FDrawProcessor_CanvasRect{};
  TkyxMeasuredDataRect FDrawProcessor_DataRect{};
  TkyxLineInterpolation FDrawProcessor_Interpolation = kyxliNone;
  TkyxGraphLayer_Data_LineProcessor_Instructions FDrawProcessor_Instructions;
  std::vector<int32_t> FDrawProcessor_VisiblePointsIndices;
  TkyxGraphLayer_Data_Line_ClipRectEvent FOnClipRect;
  int32_t FPaintLockCount = 0;
  TkyxDataLinePointsVisibility FPointsVisibility = kyxdlpvAuto;
};

// Kind "Line (editable)": publishes Editing as well.
class TkyxGraphLayer_Data_Line_Editable : public TkyxGraphLayer_Data_Line {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Data_Line_Editable, TkyxGraphLayer_Data_Line)
public:
  using TkyxGraphLayer_Data_Line::TkyxGraphLayer_Data_Line;
};

// Kind "Line".
class TkyxGraphLayer_Data_Line_ReadOnly : public TkyxGraphLayer_Data_Line {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Data_Line_ReadOnly, TkyxGraphLayer_Data_Line)
public:
  using TkyxGraphLayer_Data_Line::TkyxGraphLayer_Data_Line;
};

// Start-up of the data-point design unit: the data-layer registry with the
// kinds "Line (editable)" and "Line", in that order.
void kyxGraphLayer_DataPoint_UnitRegister();

}  // namespace kyx
