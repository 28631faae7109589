#pragma once
// The filled areas of a curve: every curve layer owns an area below its
// curve (between the curve and the lower edge of the plot) and one above it
// (between the curve and the upper edge). What an area looks like is set by
// its parameters: a bound value on the Y axis with a bound colour, an ordered
// list of bands leading from the bound towards the area's edge (each with a
// height in Y data units and the colour reached at its far end), the fill's
// transparency and two optional thin bound lines. Heights beyond the bound
// are tinted in the bound colour, across the bands the colour runs from band
// to band while the fill fades out, beyond the last band nothing is filled.
//
//   TkyxGraphLineAreaParameters* p = line->AreaBelowGet()->ParametersGet();
//   p->BoundSet(1);
//   p->RangeGet(0)->SpanSet(0.5);       // the first band, created on demand
//   p->RangeGet(1)->SpanSet(2);         // asking for index 1 creates the second
//   line->AreaPositionSet(kyxlapBoth);  // show both areas
//
// Free-standing parameters (Create<TkyxGraphLineAreaParameters>()) are
// filled the same way and copied into an area through ParametersSet; the
// caller keeps and frees its own object.
//
// The drawing (kyxGraphLayer_Data_Line_AreaBounded_Paint.cpp) builds a
// column one pixel wide and as high as the graph control's client rectangle
// that holds the colour and opacity of every row, caches it, and blends it
// through a polygon of the curve clipped by the graph region.
// User-interface thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Common/kyxFilterT.h"
#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphElement.h"
#include "lib/Graph/kyxGraphLayer_Data_LineProcessor.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TRegion;
class TkyxGraphLayer_Data_Line;

// --- One band -------------------------------------------------------------------

// A band of an area: its height in Y data units (Span), counted from the far
// end of the previous band (from the bound for the first) towards the area's
// edge, and the colour reached at its far end. LeaveTransparency is stored
// and copied; the fill does not use it for pixels. A new range is all zero.
class TkyxGraphLineAreaRange : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxGraphLineAreaRange, TkyxPersistent)
public:
  // Setters announce "LeaveColor", "LeaveTransparency", "Span" on a change.
  TColor LeaveColorGet() const { return FLeaveColor; }
  void LeaveColorSet(TColor AValue);
  TPercent LeaveTransparencyGet() const { return FLeaveTransparency; }
  void LeaveTransparencySet(TPercent AValue);
  TkyxMeasuredData SpanGet() const { return FSpan; }
  void SpanSet(TkyxMeasuredData AValue);

  // ADest must be a range (EConvertError otherwise): its Span, LeaveColor
  // and LeaveTransparency, in this order, through its setters.
  void AssignTo(TPersistent* ADest) override;

private:
  TColor FLeaveColor = static_cast<TColor>(0);
  TPercent FLeaveTransparency = 0;
  TkyxMeasuredData FSpan = 0;
};

// The owning, typed list of the bands, and the generic filter over them.
using TkyxGraphLineAreaRanges = TkyxPersistentObjectListT<TkyxGraphLineAreaRange>;
using TkyxGraphLineAreaRangeFilter = TkyxFilter<TkyxGraphLineAreaRange*>;

// --- The look of one area ---------------------------------------------------------

class TkyxGraphLineAreaParameters : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxGraphLineAreaParameters, TkyxPersistent)
public:
  // Walks the ranges by index, accumulating a Double.
  using TRangeFoldFunc = std::function<double(double AAccumulator, TkyxGraphLineAreaRange* ARange, int32_t AIndex)>;

  ~TkyxGraphLineAreaParameters() override;
  // Creates the owning list of ranges, then the inherited (which runs
  // DefaultsInit).
  void AfterConstruction() override;

  // Setters announce "Bound", "BoundColor", "BoundsTransparency",
  // "BoundsVisible", "Transparency" on a change.
  TkyxMeasuredData BoundGet() const { return FBound; }
  void BoundSet(TkyxMeasuredData AValue);
  TColor BoundColorGet() const { return FBoundColor; }
  void BoundColorSet(TColor AValue);
  TPercent BoundsTransparencyGet() const { return FBoundsTransparency; }
  void BoundsTransparencySet(TPercent AValue);
  bool BoundsVisibleGet() const { return FBoundsVisible; }
  void BoundsVisibleSet(bool AValue);
  TPercent TransparencyGet() const { return FTransparency; }
  void TransparencySet(TPercent AValue);

  // The bands, in order from the bound outwards (owned by the parameters).
  TkyxGraphLineAreaRanges* RangesGet() const { return FRanges; }
  // The range at AIndex; while AIndex is not below the number of ranges a
  // new, all-zero range is appended first. So index 1 of a one-range list
  // creates the second range. A negative index raises the list's index error.
  // The getter of the published Range1 (0) and Range2 (1).
  TkyxGraphLineAreaRange* RangeGet(int32_t AIndex);
  // Assigns AValue into the range RangeGet(AIndex) returns; the list keeps
  // its own object and the caller keeps AValue.
  void RangeSet(int32_t AIndex, TkyxGraphLineAreaRange* AValue);

  // AFunc over every range in index order, starting from AInitial.
  double RangesFold(const TRangeFoldFunc& AFunc, double AInitial = 0) const;
  // The sum of the absolute spans of all ranges (through RangesFold).
  double RangesSpanAbsSumGet() const;

  // ADest must be parameters (EConvertError otherwise): its Bound,
  // BoundsTransparency, BoundsVisible and BoundColor through its setters;
  // its ranges are cleared and refilled with new copies of this object's;
  // finally its Transparency.
  void AssignTo(TPersistent* ADest) override;

protected:
  // Bound 10, BoundColor clRed, BoundsVisible, BoundsTransparency 50,
  // Transparency 90, without announcements; range 0 (created by RangeGet)
  // with Span 20 and LeaveColor clBlue through its setters.
  void DefaultsInit() override;

private:
  TkyxMeasuredData FBound = 0;
  TColor FBoundColor = static_cast<TColor>(0);
  TPercent FBoundsTransparency = 0;
  bool FBoundsVisible = false;
  TkyxGraphLineAreaRanges* FRanges = nullptr;
  TPercent FTransparency = 0;
};

// --- The area element ------------------------------------------------------------------

// One filled area of a curve layer (its element owner). The area's Position
// and Visible follow from the owning line: it is the line's AreaBelow or
// AreaAbove, and it is visible when the line's AreaPosition is its position
// or kyxlapBoth.
class TkyxGraphLayer_Data_Line_AreaBounded : public TkyxGraphElement {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Data_Line_AreaBounded, TkyxGraphElement)
public:
  // One entry of the band list the column is built from: entry 0 stands for
  // the bound, each further one for a range that covers at least one row.
  struct _tRange {
    // Y data value of the band's far edge (entry 0: the bound).
    TkyxMeasuredData Leave = 0;
    // Client pixel row of Leave.
    int32_t LeaveCoord = 0;
    // Entry 0: the parameters' Transparency; others: the range's.
    TPercent LeaveTransparency = 0;
    // The band's colours: FColorStart at row FRangeStart, FColorFinish at
    // row FRangeFinish.
    TColorGradient Gradient;

    bool operator==(const _tRange& AOther) const;
    bool operator!=(const _tRange& AOther) const { return !(*this == AOther); }
  };
  using _tRanges = std::vector<_tRange>;

  explicit TkyxGraphLayer_Data_Line_AreaBounded(TPersistent* AOwner);
  // Frees the cached column and the parameters.
  ~TkyxGraphLayer_Data_Line_AreaBounded() override;

  // Created on first access (free-standing defaults), with the area
  // subscribed to their changes; the area never replaces this object.
  TkyxGraphLineAreaParameters* ParametersGet();
  // Copies AValue into the area's own parameters; the caller keeps AValue.
  void ParametersSet(TkyxGraphLineAreaParameters* AValue);

  // kyxlapBelow when the area is its owner's AreaBelow, kyxlapAbove when it
  // is its AreaAbove, kyxlapNone otherwise (or when the owner is no line).
  TkyxLineAreaPosition PositionGet() const;
  // True when the owner is a line whose AreaPosition is Position or
  // kyxlapBoth.
  bool VisibleGet() const;
  // Sets the owner's AreaPosition so that this area is shown or hidden and
  // the other keeps its state; nothing when unchanged or the owner is no line.
  void VisibleSet(bool AValue);

  // The owning curve layer, or nullptr.
  TkyxGraphLayer_Data_Line* LineGet() const;

  // --- Drawing (kyxGraphLayer_Data_Line_AreaBounded_Paint.cpp)
  // The fill column, built first when the cache does not fit. The area
  // owns it; callers must not free it nor use it after a later call.
  TBitmap* AlphaBitmapGet();
  // Nothing unless Visible; else the polygon between the curve of
  // AAreaPoints and the area's edge, filled with the column through the
  // polygon intersected with AGraphRegion. The canvas's clip is AGraphRegion
  // again when it returns (also on failure).
  void PointsProcessAndDraw(const TkyxGraphLayer_Data_LineProcessor_Instructions& AAreaPoints, TCanvas& ACanvas,
                            TRegion* AGraphRegion);

protected:
  // The element copy hook (AssignToElement): ADest's Parameters become a
  // copy of this area's; the cached column is not copied.
  void AssignToInternal(TPersistent* ADest) override;
  // Per-position defaults through the parameters' setters (see the .cpp).
  void Initialize() override;

private:
  // Announces "Parameters" for the parameters' own Bound, BoundColor,
  // BoundsTransparency, BoundsVisible and Transparency.
  void ParametersChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                         const std::string& APropertyName);

  // The line reruns the initialiser once it has stored its areas.
  friend class TkyxGraphLayer_Data_Line;
  // The drawing's helpers live in the paint unit and reach the cache here.
  friend class TkyxGraphLayer_Data_Line_AreaBounded_Painter;

  // The cached column (owned); nullptr until first drawn.
  TBitmap* FAlphaBitmap = nullptr;
  // The band list the cached column was built from.
  _tRanges FCache_Ranges;
  // The rest of the column's cache key: the base colour it was built with,
  // and the inputs of the bound lines and of the single-entry fill, which the
  // band list does not hold.
  TColor FCache_BaseColor = static_cast<TColor>(0);
  int32_t FCache_Height = 0;
  bool FCache_BoundsVisible = false;
  TPercent FCache_BoundsTransparency = 0;
  TkyxLineSize FCache_CurveThickness__pt = 0;
  TPercent FCache_AreaTransparency = 0;
  // Added by the drawing: the plot rows the opacity profile ran between
  // (a change of the plot's height alone would otherwise keep a stale fade).
  int32_t FCache_GraphTop = 0;
  int32_t FCache_GraphBottom = 0;
  TkyxGraphLineAreaParameters* FParameters = nullptr;
};

}  // namespace kyx
