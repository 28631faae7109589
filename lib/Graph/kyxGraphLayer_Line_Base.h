#pragma once
// The three line layers that every axis of the graph owns, and that do the
// axis's arithmetic:
//  - the axis line (TkyxGraphLayer_AxisLine_Bottom, _Top, _Left, _Right): the
//    line along one edge of the plotting area with an optional arrow, and the
//    keeper of the axis's range, default range, linear or logarithmic scale
//    and of the mapping between values and pixels; zooming and scrolling
//    change the range;
//  - the scale lines (TkyxGraphLayer_ScaleLines_X, _Top, _Y): the grid, one
//    line across the plotting area at each scale value; the values are built
//    here and serve the scale labels as well;
//  - the scale line (TkyxGraphLayer_ScaleLine_X, _Y): a reference line at a
//    value of the perpendicular axis, with a tick at every scale value and
//    smaller ticks between them.
// Every part of the graph that converts between values and pixels does so
// through an axis line:
//
//   auto* line = axis->AxisLineGet();
//   int32_t x = static_cast<int32_t>(RoundHalfEven(line->DataToCoord(1000)));
//   double v = line->CoordToData(x);   // 1000 again, within rounding
//
// The axis (kyxGraphLayer_Axis) creates these layers with the graph as owner
// and itself as axis. User-interface thread only.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphSelectableElement.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TkyxCoordTransform_Linear;
class TkyxGraphPicture;
class TkyxGraphLayer_Axis;

KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphAxisType)

// A line width in points, 1 to 5, scaled to the canvas when drawn.
using TkyxLineSize = uint8_t;
constexpr TkyxLineSize CkyxLineSizeMin = 1;
constexpr TkyxLineSize CkyxLineSizeMax = 5;

using TArrayOfMeasuredData = std::vector<TkyxMeasuredData>;

// Supplies the grid values of a range in place of the computed ones.
using TkyxGraphLayer_ScaleLines_ValuesGetEvent =
    TMethod<void(TkyxMeasuredData AFrom, TkyxMeasuredData ATo, std::vector<double>& AValues)>;

// A value copy of an axis line's mapping from data values to pixel
// coordinates (TkyxGraphLayer_AxisLine_Base::MappingGet). DataToCoord gives
// exactly what the line's own DataToCoord gives (the logarithm and its
// floor, the linear transform, NaN to 0, the limit of +-2147483647) without
// a call and the line's checks per value, while the line stays as it was.
struct TkyxGraphAxisLineMapping {
  enum TKind : uint8_t { amkConstant, amkNormal, amkLogarithmic };

  // Values at or below this have no logarithm on a logarithmic line: they
  // map where 1e-16 maps.
  static constexpr double CLogMin = 9.9e-17;
  static constexpr double CLogFloor = 1e-16;
  // Pixel coordinates stay within 32 bits.
  static constexpr double CCoordMax = 2147483647.0;

  double DataToCoord(TkyxMeasuredData AData) const {
    double x = AData;
    switch (Kind) {
      case amkNormal: break;
      case amkLogarithmic:
        // NaN fails the comparison and takes the floor, as on the line.
        if (!(AData > CLogMin)) return Floor;
        x = std::log(AData);
        break;
      default: return Floor;
    }
    return LinearToCoord(x, BoundFrom, CoordBoundFrom, Ratio);
  }
  // The linear part: the transform's formula, then CoordLimit.
  static double LinearToCoord(double AX, TkyxMeasuredData ABoundFrom, double ACoordBoundFrom, double ARatio) {
    return CoordLimit(ACoordBoundFrom + (AX - ABoundFrom) * ARatio);
  }
  // NaN to 0, then the limits.
  static double CoordLimit(double ACoord) {
    if (std::isnan(ACoord)) return 0;
    return std::clamp(ACoord, -CCoordMax, CCoordMax);
  }

  // amkConstant: a line without a valid transform maps every value to Floor.
  TKind Kind = amkConstant;
  // The coordinate of every value (amkConstant) or of the values at or
  // below CLogMin, 0 among them (amkLogarithmic).
  double Floor = 0;
  TkyxMeasuredData BoundFrom = 0;
  double CoordBoundFrom = 0;
  double Ratio = 0;
};

// The pen shared by the three line layers.
class TkyxGraphLayer_Line_Base : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Line_Base, TkyxGraphLayer)
public:
  explicit TkyxGraphLayer_Line_Base(TPersistent* AOwner);

  TColor ColorGet() const { return FColor; }
  void ColorSet(TColor AValue);
  TkyxLineSize SizeGet() const { return FSize; }
  // Values outside 1..5 (a damaged stored file) are brought into the range.
  void SizeSet(TkyxLineSize AValue);
  TPenStyle StyleGet() const { return FStyle; }
  void StyleSet(TPenStyle AValue);

  // Sets up the pen (width, style, colour, faded when hidden in design mode)
  // and a clear brush.
  void PaintTo(TCanvas& ACanvas) override;

  // CkyxGraphLayerType_AxisLineLayer: the line layers are parts of an axis,
  // not layers of the graph.
  static TkyxGraphLayerType Type_Get();
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Line_Base>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }

protected:
  void AssignToInternal(TPersistent* ADest) override;
  // Visible, or the graph is in design mode.
  bool ShownGet() const;
  // The selection's Size (the grow of every selection region).
  int32_t SelectionSizeGet() const;

  TColor FColor = clGray;
  TkyxLineSize FSize = 1;
  TPenStyle FStyle = psSolid;
};

// The axis line: range, default range, scale type and value/pixel mapping.
class TkyxGraphLayer_AxisLine_Base : public TkyxGraphLayer_Line_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisLine_Base, TkyxGraphLayer_Line_Base)
public:
  TkyxGraphLayer_AxisLine_Base(TPersistent* AGraph, TPersistent* AAxis);
  ~TkyxGraphLayer_AxisLine_Base() override;
  void AfterConstruction() override;

  // --- Values and pixels
  // The pixel coordinate of AData, limited to +-2147483647 (NaN gives 0);
  // callers round it.
  double DataToCoord(TkyxMeasuredData AData);
  // The current mapping as a value (brought up to date first, as
  // DataToCoord does); an axis type the line does not know fails as in
  // DataToCoord.
  TkyxGraphAxisLineMapping MappingGet();
  TkyxMeasuredData CoordToData(double ACoord);
  // round(|DataToCoord(ADataTo) - DataToCoord(ADataFrom)|): the distance
  // method of the scale values.
  double Distance(double ADataFrom, double ADataTo);
  // -1 before the range, 1 after it, 0 inside (either direction).
  int32_t CompareToRange(TkyxMeasuredData AData) const;
  bool Contains(TkyxMeasuredData AData) const { return CompareToRange(AData) == 0; }

  // --- The mapping
  TkyxCoordTransform_Linear* CoordToDataTransformGet();
  void CoordToDataTransformInvalidate();
  void CoordToDataTransformUpdate(TkyxCoordTransform_Linear* ATransform);
  void CoordToDataTransform_DataBoundsGet(TkyxMeasuredData& AFrom, TkyxMeasuredData& ATo) const;
  bool CoordToDataTransformValid() const { return FCoordToDataTransformValid; }

  // --- Ranges
  void RangeSet(TkyxMeasuredData AFrom, TkyxMeasuredData ATo, TPercent AExpandBy_Percents);
  void RangeDefaultUpdate(TkyxMeasuredData AFrom, TkyxMeasuredData ATo, bool AApply);
  bool RangeAllowed(TkyxMeasuredData AFrom, TkyxMeasuredData ATo);
  bool RangeAllowedForce(TkyxMeasuredData& AFrom, TkyxMeasuredData& ATo);
  void RangeValidForce(TkyxMeasuredData& AFrom, TkyxMeasuredData& ATo) const;
  TkyxMeasuredData Range_BoundValidForce(TkyxMeasuredData AValue) const;

  // --- Zoom and scroll
  bool RangeCheckUpdate(double ARangeCenter, double ARatio);
  bool RangeCheckUpdate(double ARangeCenter, double ACoordFrom, double ACoordTo);
  void Scroll(int32_t AFrom, int32_t ATo);

  // --- Properties
  TkyxGraphPicture* ArrowGet();
  void ArrowSet(TkyxGraphPicture* AValue);
  bool ArrowVisibleGet() const { return FArrowVisible; }
  void ArrowVisibleSet(bool AValue);
  TkyxGraphAxisType AxisTypeGet() const { return FAxisType; }
  void AxisTypeSet(TkyxGraphAxisType AValue);
  TkyxMeasuredData Range_FromGet() const { return FRange_From; }
  void Range_FromSet(TkyxMeasuredData AValue);
  TkyxMeasuredData Range_ToGet() const { return FRange_To; }
  void Range_ToSet(TkyxMeasuredData AValue);
  TkyxMeasuredData RangeDefault_FromGet() const { return FRangeDefault_From; }
  void RangeDefault_FromSet(TkyxMeasuredData AValue);
  TkyxMeasuredData RangeDefault_ToGet() const { return FRangeDefault_To; }
  void RangeDefault_ToSet(TkyxMeasuredData AValue);
  bool RangeLockedGet() const { return FRangeLocked; }
  void RangeLockedSet(bool AValue);
  TkyxMeasuredData RangeDefaultGet() const { return FRangeDefault_To - FRangeDefault_From; }
  TkyxRange<TkyxMeasuredData> RangeGet() const;
  TkyxMeasuredData Range_CenterGet() const { return (FRange_From + FRange_To) / 2; }

  TPersistent* AxisGet() const { return FAxis; }
  TkyxGraphLayer_Axis* AxisLayerGet() const;
  // The axis line of the axis on the opposite side.
  TkyxGraphLayer_AxisLine_Base* AlternativeGet() const;
  TkyxGraphLayerType AxisLayerTypeGet() const;
  TkyxGraphAxisPosition AxisPositionGet() const;
  TRect LineRect() { return LineRectGet(); }

  void PaintTo(TCanvas& ACanvas) override;

  // --- Per side
  // Moves the arrow's rectangle (0, 0, width, height) to its place.
  virtual void ArrowRectPlace(TRect& ARect) = 0;
  // The pixel coordinates where Range_From and Range_To lie.
  virtual void CoordBoundsGet(const TRect& AGraphRect, double& ACoordFrom, double& ACoordTo) = 0;
  virtual void LineDraw(TCanvas& ACanvas) = 0;
  // A degenerate rectangle along one edge of the plotting rectangle.
  virtual TRect LineRectGet() = 0;

protected:
  void AssignToInternal(TPersistent* ADest) override;
  void Initialize() override;
  void ArrowChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);

  TPersistent* FAxis = nullptr;
  TkyxGraphPicture* FArrow = nullptr;
  bool FArrowVisible = true;
  TkyxGraphAxisType FAxisType = gatNormal;
  TkyxCoordTransform_Linear* FCoordToDataTransform = nullptr;
  bool FCoordToDataTransformValid = false;
  TkyxMeasuredData FRange_From = 0;
  TkyxMeasuredData FRange_To = 0;
  TkyxMeasuredData FRangeDefault_From = 0;
  TkyxMeasuredData FRangeDefault_To = 0;
  bool FRangeLocked = false;
};

class TkyxGraphLayer_AxisLine_Bottom : public TkyxGraphLayer_AxisLine_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisLine_Bottom, TkyxGraphLayer_AxisLine_Base)
public:
  using TkyxGraphLayer_AxisLine_Base::TkyxGraphLayer_AxisLine_Base;
  void ArrowRectPlace(TRect& ARect) override;
  void CoordBoundsGet(const TRect& AGraphRect, double& ACoordFrom, double& ACoordTo) override;
  void LineDraw(TCanvas& ACanvas) override;
  TRect LineRectGet() override;

protected:
  void Initialize() override;
};

class TkyxGraphLayer_AxisLine_Top : public TkyxGraphLayer_AxisLine_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisLine_Top, TkyxGraphLayer_AxisLine_Base)
public:
  using TkyxGraphLayer_AxisLine_Base::TkyxGraphLayer_AxisLine_Base;
  void ArrowRectPlace(TRect& ARect) override;
  void CoordBoundsGet(const TRect& AGraphRect, double& ACoordFrom, double& ACoordTo) override;
  void LineDraw(TCanvas& ACanvas) override;
  TRect LineRectGet() override;

protected:
  void Initialize() override;
};

// The common base of the left and right lines: the range runs from the
// bottom edge up, so the mapping's ratio is negative.
class TkyxGraphLayer_AxisLine_Vertical : public TkyxGraphLayer_AxisLine_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisLine_Vertical, TkyxGraphLayer_AxisLine_Base)
public:
  using TkyxGraphLayer_AxisLine_Base::TkyxGraphLayer_AxisLine_Base;
  void CoordBoundsGet(const TRect& AGraphRect, double& ACoordFrom, double& ACoordTo) override;

protected:
  void Initialize() override;
};

class TkyxGraphLayer_AxisLine_Left : public TkyxGraphLayer_AxisLine_Vertical {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisLine_Left, TkyxGraphLayer_AxisLine_Vertical)
public:
  using TkyxGraphLayer_AxisLine_Vertical::TkyxGraphLayer_AxisLine_Vertical;
  void ArrowRectPlace(TRect& ARect) override;
  void LineDraw(TCanvas& ACanvas) override;
  TRect LineRectGet() override;
};

class TkyxGraphLayer_AxisLine_Right : public TkyxGraphLayer_AxisLine_Vertical {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisLine_Right, TkyxGraphLayer_AxisLine_Vertical)
public:
  using TkyxGraphLayer_AxisLine_Vertical::TkyxGraphLayer_AxisLine_Vertical;
  void ArrowRectPlace(TRect& ARect) override;
  void LineDraw(TCanvas& ACanvas) override;
  TRect LineRectGet() override;

protected:
  void Initialize() override;
};

// The grid: one line across the plotting area at each scale value.
class TkyxGraphLayer_ScaleLines_Base : public TkyxGraphLayer_Line_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleLines_Base, TkyxGraphLayer_Line_Base)
public:
  TkyxGraphLayer_ScaleLines_Base(TPersistent* AGraph, TPersistent* AAxis);
  ~TkyxGraphLayer_ScaleLines_Base() override;
  // Registers the values handler on the axis's axis line.
  void AfterConstruction() override;

  // Rebuilds Values when they are not valid.
  void ValuesArrayBuild();
  void ValuesInvalidate();
  bool ValuesValid() const { return FValuesValid; }
  // -1 without values or outside first..last; else the first index equal to
  // AValue, -1 when none is.
  int32_t ValueIndexOf(TkyxMeasuredData AValue) const;
  const TArrayOfMeasuredData& ValuesGet() const { return FValues; }
  int32_t ValuesLengthGet() const { return FValuesLength; }

  TPersistent* AxisGet() const { return FAxis; }
  TkyxGraphLayer_Axis* AxisLayerGet() const;
  TkyxGraphLayer_AxisLine_Base* AxisLineGet() const;

  bool Logarithmic_Base10Get() const { return FLogarithmic_Base10; }
  void Logarithmic_Base10Set(bool AValue);
  uint8_t MinSpacePixelsGet() const { return FMinSpacePixels; }
  void MinSpacePixelsSet(uint8_t AValue);
  TkyxMeasuredData StepGet() const { return FStep; }
  // 0 is stored as 0.01.
  void StepSet(TkyxMeasuredData AValue);
  const TkyxGraphLayer_ScaleLines_ValuesGetEvent& OnValuesGet() const { return FOnValuesGet; }
  void OnValuesGetSet(const TkyxGraphLayer_ScaleLines_ValuesGetEvent& AValue) { FOnValuesGet = AValue; }

  void PaintTo(TCanvas& ACanvas) override;
  // The first and last index of the values to draw: a value whose line would
  // lie on a shown perpendicular axis line is left out.
  void ValuesIndexRangeGet(int32_t& AIndexFrom, int32_t& AIndexTo);

  virtual void LineDraw(TCanvas& ACanvas, double ACoord) = 0;
  // The rectangle of the grid line at ACoord.
  virtual TRect LineRectGet(double ACoord) = 0;

protected:
  void AssignToInternal(TPersistent* ADest) override;
  void Initialize() override;
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  void ValuesInvalidateCheck(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                             const std::string& APropertyName);

  TPersistent* FAxis = nullptr;
  bool FLogarithmic_Base10 = false;
  uint8_t FMinSpacePixels = 50;
  TkyxGraphLayer_ScaleLines_ValuesGetEvent FOnValuesGet;
  TkyxMeasuredData FStep = 0;
  TArrayOfMeasuredData FValues;
  int32_t FValuesLength = 0;
  bool FValuesValid = false;
  // The axis line that the values handler is registered on.
  TkyxGraphLayer_AxisLine_Base* FObservedAxisLine = nullptr;
};

class TkyxGraphLayer_ScaleLines_X : public TkyxGraphLayer_ScaleLines_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleLines_X, TkyxGraphLayer_ScaleLines_Base)
public:
  using TkyxGraphLayer_ScaleLines_Base::TkyxGraphLayer_ScaleLines_Base;
  void LineDraw(TCanvas& ACanvas, double ACoord) override;
  TRect LineRectGet(double ACoord) override;

protected:
  void Initialize() override;
};

class TkyxGraphLayer_ScaleLines_Top : public TkyxGraphLayer_ScaleLines_X {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleLines_Top, TkyxGraphLayer_ScaleLines_X)
public:
  using TkyxGraphLayer_ScaleLines_X::TkyxGraphLayer_ScaleLines_X;

protected:
  void Initialize() override;
};

class TkyxGraphLayer_ScaleLines_Y : public TkyxGraphLayer_ScaleLines_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleLines_Y, TkyxGraphLayer_ScaleLines_Base)
public:
  using TkyxGraphLayer_ScaleLines_Base::TkyxGraphLayer_ScaleLines_Base;
  void LineDraw(TCanvas& ACanvas, double ACoord) override;
  TRect LineRectGet(double ACoord) override;

protected:
  void Initialize() override;
};

// A reference line at a value of the perpendicular axis, with ticks.
class TkyxGraphLayer_ScaleLine_Base : public TkyxGraphLayer_Line_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleLine_Base, TkyxGraphLayer_Line_Base)
public:
  TkyxGraphLayer_ScaleLine_Base(TPersistent* AGraph, TPersistent* AAxis);

  TPersistent* AxisGet() const { return FAxis; }
  TkyxGraphLayer_Axis* AxisLayerGet() const;
  TkyxGraphLayer_AxisLine_Base* AxisLineGet() const;
  TkyxGraphLayer_ScaleLines_Base* ScaleLinesGet() const;
  TkyxGraphLayer_AxisLine_Base* PerpendicularAxisLineGet() const;

  uint16_t DivisionsGet() const { return FDivisions; }
  // 0 is stored as 1.
  void DivisionsSet(uint16_t AValue);
  uint8_t HightPixelsGet() const { return FHightPixels; }
  void HightPixelsSet(uint8_t AValue);
  uint8_t MinSpacePixelsGet() const { return FMinSpacePixels; }
  void MinSpacePixelsSet(uint8_t AValue);
  TkyxGraphAxisPosition PerpendicularAxisGet() const { return FPerpendicularAxis; }
  void PerpendicularAxisSet(TkyxGraphAxisPosition AValue);
  TkyxMeasuredData PerpendicularValueGet() const { return FPerpendicularValue; }
  void PerpendicularValueSet(TkyxMeasuredData AValue);

  void PaintTo(TCanvas& ACanvas) override;

  virtual void LineDraw(TCanvas& ACanvas) = 0;
  virtual TRect LineRectGet() = 0;
  virtual void TickDraw(TCanvas& ACanvas, double AValue, uint16_t AHeight) = 0;
  virtual TRect TickRectGet(double AValue, uint16_t AHeight) = 0;

protected:
  void AssignToInternal(TPersistent* ADest) override;
  void Initialize() override;
  void DivisionsDraw(TCanvas& ACanvas, double AFrom, double ATo, bool ATickFrom, bool ATickTo, bool ADivisions,
                     bool ARegister);
  void TickPaint(TCanvas& ACanvas, double AValue, uint16_t AHeight, bool ARegister);

  TPersistent* FAxis = nullptr;
  uint16_t FDivisions = 1;
  uint8_t FHightPixels = 3;
  uint8_t FMinSpacePixels = 50;
  TkyxGraphAxisPosition FPerpendicularAxis = gapLeft;
  TkyxMeasuredData FPerpendicularValue = 0;
};

class TkyxGraphLayer_ScaleLine_X : public TkyxGraphLayer_ScaleLine_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleLine_X, TkyxGraphLayer_ScaleLine_Base)
public:
  using TkyxGraphLayer_ScaleLine_Base::TkyxGraphLayer_ScaleLine_Base;
  void LineDraw(TCanvas& ACanvas) override;
  TRect LineRectGet() override;
  void TickDraw(TCanvas& ACanvas, double AValue, uint16_t AHeight) override;
  TRect TickRectGet(double AValue, uint16_t AHeight) override;

protected:
  void Initialize() override;
};

class TkyxGraphLayer_ScaleLine_Y : public TkyxGraphLayer_ScaleLine_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleLine_Y, TkyxGraphLayer_ScaleLine_Base)
public:
  using TkyxGraphLayer_ScaleLine_Base::TkyxGraphLayer_ScaleLine_Base;
  void LineDraw(TCanvas& ACanvas) override;
  TRect LineRectGet() override;
  void TickDraw(TCanvas& ACanvas, double AValue, uint16_t AHeight) override;
  TRect TickRectGet(double AValue, uint16_t AHeight) override;

protected:
  void Initialize() override;
};

}  // namespace kyx
