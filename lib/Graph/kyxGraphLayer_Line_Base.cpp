/*
 * Draws the axes of a graph: the axis lines with their arrows, the grid lines across the plotting
 * area, and a movable scale line with ticks. An axis line holds the visible range and scale type
 * and turns values into pixels through a cached linear mapping, which works on natural logarithms
 * for a logarithmic scale. The grid layer asks that line for range and distances, keeps the
 * resulting values until a change notification drops them, and the scale line places its ticks
 * between those same values. Zooming and scrolling compute new bounds, have them checked or
 * adjusted, and store them through the range setters. Painting starts with the base class
 * preparing the pen, then draws, and collects selection regions only when none are held.
 */
#include "lib/Graph/kyxGraphLayer_Line_Base.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "lib/Graph/Utils/kyxScaleValues.h"
#include "lib/Graph/kyxCoordTransform_Linear.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphPicture.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Picture.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraphAxisType, "gatNormal", "gatLogarithmic")

namespace {

// Below this a value has no logarithm on the axis; it is taken as 1e-16.
constexpr double CLineLogMin = TkyxGraphAxisLineMapping::CLogMin;
constexpr double CLineLogFloor = TkyxGraphAxisLineMapping::CLogFloor;
// Pixel coordinates stay within 32 bits.
constexpr double CLineCoordMax = TkyxGraphAxisLineMapping::CCoordMax;
// A logarithmic range ends at a million.
constexpr double CLineLogRangeMax = 1000000.0;

// Halves to the even neighbour (the default rounding mode).
double LineRoundF(double AValue) { return std::nearbyint(AValue); }
// The cast needs a value that fits 32 bits, which DataToCoord provides by limiting its result.
// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t LineRound(double AValue) { return static_cast<int32_t>(LineRoundF(AValue)); }

// A region is added only when it is not empty: a selection Size of 0 makes
// the degenerate rectangles of thin lines empty, which the element refuses.
void LineSelectionRegionAdd(TkyxGraphSelectableElement& AElement, const TRect& ARect) {
  if (ARect.Left < ARect.Right && ARect.Top < ARect.Bottom) AElement.SelectionRegionAdd(ARect);
}

// A null axis stays null, while an object of any other class fails the assertion. Many callers
// below dereference the result directly, so they need an axis to have been given to the
// constructor.
TkyxGraphLayer_Axis* LineAxisOf(TPersistent* AAxis) {
  if (AAxis == nullptr) return nullptr;
  auto* axis = dynamic_cast<TkyxGraphLayer_Axis*>(AAxis);
  KYX_ASSERT(axis != nullptr);
  return axis;
}

// Being noreturn, it can end a switch in a function with a result, as in CoordToData, without a
// dummy return value.
[[noreturn]] void LineAxisTypeRaise(const TObject* AInstance, const char* AMethod, const char* AMessage,
                                    TkyxGraphAxisType AValue) {
  throw EkyxCaseExpressionNotHandled(AInstance, AMethod, AMessage, TypeInfo<TkyxGraphAxisType>(),
                                     static_cast<int64_t>(AValue));
}

}  // namespace

// --- TkyxGraphLayer_Line_Base ---------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Line_Base) {
  // No defaults are declared here because the derived layers differ: axis lines are gray and grid
  // lines silver, so each redeclares these properties with its own.
  b.Prop("Color", &TkyxGraphLayer_Line_Base::ColorGet, &TkyxGraphLayer_Line_Base::ColorSet);
  b.Prop("Size", &TkyxGraphLayer_Line_Base::SizeGet, &TkyxGraphLayer_Line_Base::SizeSet);
  b.Prop("Style", &TkyxGraphLayer_Line_Base::StyleGet, &TkyxGraphLayer_Line_Base::StyleSet);
}

TkyxGraphLayer_Line_Base::TkyxGraphLayer_Line_Base(TPersistent* AOwner) : TkyxGraphLayer(AOwner) {}

TkyxGraphLayerType TkyxGraphLayer_Line_Base::Type_Get() { return CkyxGraphLayerType_AxisLineLayer; }

// The setters share one order: an equal value ends the call silently, ChangeCheck runs while the
// field still holds the old value, and PropertyChanged runs once it holds the new one.
void TkyxGraphLayer_Line_Base::ColorSet(TColor AValue) {
  if (AValue == FColor) return;
  ChangeCheck("Color");
  FColor = AValue;
  PropertyChanged("Color");
}

void TkyxGraphLayer_Line_Base::SizeSet(TkyxLineSize AValue) {
  // Clamping comes before the comparison, so an oversized value counts as no change when the size
  // already is at the maximum.
  AValue = std::clamp(AValue, CkyxLineSizeMin, CkyxLineSizeMax);
  if (AValue == FSize) return;
  ChangeCheck("Size");
  FSize = AValue;
  PropertyChanged("Size");
}

void TkyxGraphLayer_Line_Base::StyleSet(TPenStyle AValue) {
  if (AValue == FStyle) return;
  ChangeCheck("Style");
  FStyle = AValue;
  PropertyChanged("Style");
}

// The copy goes through the destination's setters, so its own checks and notifications run for
// each value that differs.
void TkyxGraphLayer_Line_Base::AssignToInternal(TPersistent* ADest) {
  TkyxGraphLayer::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_Line_Base>(ADest);
  dest->ColorSet(FColor);
  dest->SizeSet(FSize);
  dest->StyleSet(FStyle);
}

// A hidden line still counts as shown in design mode, where it has to be drawn faded and be
// selectable.
bool TkyxGraphLayer_Line_Base::ShownGet() const { return Visible() || GraphModeGet(Owner()) == gmDesign; }

int32_t TkyxGraphLayer_Line_Base::SelectionSizeGet() const { return GraphSelectionGet(Owner())->Size(); }

// Prepares pen and brush only and draws nothing itself. Derived paints call it first, then leave
// if ShownGet is false, and rely on this pen in their LineDraw.
void TkyxGraphLayer_Line_Base::PaintTo(TCanvas& ACanvas) {
  TPen* pen = ACanvas.Pen();
  pen->SetWidth(PixelsScaleByCanvas(FSize, ACanvas));
  pen->SetStyle(FStyle);
  pen->SetColor(!Visible() && GraphModeGet(Owner()) == gmDesign ? ColorFadedGet(Owner(), FColor) : FColor);
  ACanvas.Brush()->SetStyle(bsClear);
}

// --- TkyxGraphLayer_AxisLine_Base ----------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisLine_Base) {
  using T = TkyxGraphLayer_AxisLine_Base;
  b.Prop("Arrow", &T::ArrowGet, &T::ArrowSet).NoDefault();
  b.Prop("ArrowVisible", &T::ArrowVisibleGet, &T::ArrowVisibleSet).Default(true);
  b.Prop("AxisType", &T::AxisTypeGet, &T::AxisTypeSet).Default(gatNormal);
  b.Prop("Range_From", &T::Range_FromGet, &T::Range_FromSet).NoDefault();
  b.Prop("Range_To", &T::Range_ToGet, &T::Range_ToSet).NoDefault();
  b.Prop("RangeDefault_From", &T::RangeDefault_FromGet, &T::RangeDefault_FromSet).NoDefault();
  b.Prop("RangeDefault_To", &T::RangeDefault_ToGet, &T::RangeDefault_ToSet).NoDefault();
  b.Prop("RangeLocked", &T::RangeLockedGet, &T::RangeLockedSet).NoDefault();
  b.Prop("Caption", &T::CaptionGet, &T::CaptionSet).Stored(&T::CaptionIsStored);
  b.Prop("RangeDefault", &T::RangeDefaultGet);
  // These defaults and those above repeat the values that Initialize puts into the fields; the two
  // places have to change together.
  b.Prop("Color", &T::ColorGet, &T::ColorSet).Default(clGray);
  b.Prop("Size", &T::SizeGet, &T::SizeSet).Default(1);
  b.Prop("Style", &T::StyleGet, &T::StyleSet).Default(psSolid);
}

TkyxGraphLayer_AxisLine_Base::TkyxGraphLayer_AxisLine_Base(TPersistent* AGraph, TPersistent* AAxis)
    : TkyxGraphLayer_Line_Base(AGraph), FAxis(AAxis), FCoordToDataTransform(new TkyxCoordTransform_Linear()) {}

// The arrow and the mapping belong to the line and are freed here. The axis is only referred to
// and is left alone.
TkyxGraphLayer_AxisLine_Base::~TkyxGraphLayer_AxisLine_Base() {
  delete FArrow;
  FArrow = nullptr;
  delete FCoordToDataTransform;
  FCoordToDataTransform = nullptr;
}

// Writes the fields directly, without notifications. The derived classes call it first and then
// add their scale type and range.
void TkyxGraphLayer_AxisLine_Base::Initialize() {
  TkyxGraphLayer_Line_Base::Initialize();
  FColor = clGray;
  FSize = 1;
  FStyle = psSolid;
  FArrowVisible = true;
}

// Takes the starting range as the default range, so the derived Initialize must have filled it by
// now. A bottom axis thus starts with defaults 1 and 120000.
void TkyxGraphLayer_AxisLine_Base::AfterConstruction() {
  TkyxGraphLayer_Line_Base::AfterConstruction();
  FRangeDefault_From = FRange_From;
  FRangeDefault_To = FRange_To;
  FRangeLocked = false;
  FCoordToDataTransformValid = false;
}

TkyxGraphLayer_Axis* TkyxGraphLayer_AxisLine_Base::AxisLayerGet() const { return LineAxisOf(FAxis); }

// Null when the axis has no alternative, so the caller has to test the result.
TkyxGraphLayer_AxisLine_Base* TkyxGraphLayer_AxisLine_Base::AlternativeGet() const {
  TkyxGraphLayer_Axis* alternative = AxisLayerGet()->AlternativeGet();
  return alternative != nullptr ? alternative->AxisLineGet() : nullptr;
}

TkyxGraphLayerType TkyxGraphLayer_AxisLine_Base::AxisLayerTypeGet() const { return AxisLayerGet()->Type_(); }

TkyxGraphAxisPosition TkyxGraphLayer_AxisLine_Base::AxisPositionGet() const { return AxisLayerGet()->PositionGet(); }

TkyxRange<TkyxMeasuredData> TkyxGraphLayer_AxisLine_Base::RangeGet() const {
  return TkyxRange<TkyxMeasuredData>::Create(FRange_From, FRange_To);
}

// --- Values and pixels

double TkyxGraphLayer_AxisLine_Base::DataToCoord(TkyxMeasuredData AData) {
  // The mapping is linear in x, which is the value itself or its natural logarithm. With a range
  // of 1 to 120000 over pixels 0 to 600, the value 346.4 has half the logarithm of 120000 and
  // lands at pixel 300.
  double x = AData;
  switch (FAxisType) {
    case gatNormal: break;
    // Zero, negative and NaN values fail this comparison and take the floor's logarithm, so
    // std::log is not called outside its domain.
    case gatLogarithmic: x = AData > CLineLogMin ? std::log(AData) : std::log(CLineLogFloor); break;
    default: LineAxisTypeRaise(this, "DataToCoord", "Invalid Axis type", FAxisType);
  }
  TkyxCoordTransform_Linear* transform = CoordToDataTransformGet();
  // A range without span (only the setters make one) was never mapped:
  // every value lies at the start of the line instead of failing the paint.
  if (!transform->IsValid()) {
    double coordFrom = 0;
    double coordTo = 0;
    CoordBoundsGet(GraphRect(), coordFrom, coordTo);
    return coordFrom;
  }
  // Far outside the visible range a coordinate can exceed 32 bits; the limit keeps the later
  // conversion to int32_t defined.
  return TkyxGraphAxisLineMapping::CoordLimit(transform->ToCoord(x));
}

// Copies the mapping into a plain record, so that many values can be converted without coming back
// to this object. It is a snapshot: a later change of range, scale type or plotting area does not
// reach it, and the caller has to fetch a new one.
TkyxGraphAxisLineMapping TkyxGraphLayer_AxisLine_Base::MappingGet() {
  TkyxGraphAxisLineMapping m;
  // Tested up front because the last branch below treats whatever is not logarithmic as normal.
  if (FAxisType != gatNormal && FAxisType != gatLogarithmic)
    LineAxisTypeRaise(this, "MappingGet", "Invalid Axis type", FAxisType);
  const TkyxCoordTransform_Linear* transform = CoordToDataTransformGet();
  if (!transform->IsValid()) {
    // Without a valid mapping DataToCoord gives the start of the line for any value, so one stored
    // coordinate describes the whole conversion.
    m.Kind = TkyxGraphAxisLineMapping::amkConstant;
    m.Floor = DataToCoord(0);
    return m;
  }
  m.BoundFrom = transform->BoundFrom();
  m.CoordBoundFrom = transform->CoordBoundFrom();
  m.Ratio = transform->Ratio();
  if (FAxisType == gatLogarithmic) {
    m.Kind = TkyxGraphAxisLineMapping::amkLogarithmic;
    // 0 lies below the floor: the line's own coordinate of the floor.
    m.Floor = DataToCoord(0);
  } else {
    m.Kind = TkyxGraphAxisLineMapping::amkNormal;
  }
  return m;
}

// The inverse of DataToCoord: the linear mapping gives back x, and a logarithmic scale then needs
// the exponential. Over pixels 0 to 600 with a range of 1 to 120000, pixel 300 gives about 346.4.
// An invalid mapping yields the start of the range.
TkyxMeasuredData TkyxGraphLayer_AxisLine_Base::CoordToData(double ACoord) {
  TkyxCoordTransform_Linear* transform = CoordToDataTransformGet();
  if (!transform->IsValid()) return FRange_From;
  const double d = transform->ToData(ACoord);
  switch (FAxisType) {
    case gatNormal: return d;
    case gatLogarithmic: return std::exp(d);
    default: LineAxisTypeRaise(this, "CoordToData", "Invalid Axis type", FAxisType);
  }
}

// Whole pixels between two values, handed to the scale value calculation as its measure. The
// absolute value is needed because coordinates fall as data rises on a vertical axis: with 0 to 60
// over pixels 300 to 0, the values 0 and 10 are 50 apart.
double TkyxGraphLayer_AxisLine_Base::Distance(double ADataFrom, double ADataTo) {
  return LineRoundF(std::fabs(DataToCoord(ADataTo) - DataToCoord(ADataFrom)));
}

// Gives -1 before the start of the range, 1 beyond its end and 0 inside, the bounds included. The
// second branch serves a reversed range: with 10 to 2, the value 12 lies before the start and 1
// beyond the end.
int32_t TkyxGraphLayer_AxisLine_Base::CompareToRange(TkyxMeasuredData AData) const {
  if (FRange_To > FRange_From) {
    if (AData < FRange_From) return -1;
    if (AData > FRange_To) return 1;
  } else {
    if (AData > FRange_From) return -1;
    if (AData < FRange_To) return 1;
  }
  return 0;
}

// --- The mapping

TkyxCoordTransform_Linear* TkyxGraphLayer_AxisLine_Base::CoordToDataTransformGet() {
  // Rebuilds the mapping on demand and returns the line's own object, which may still be invalid
  // when the range has no span; callers therefore test IsValid. The condition does not look at the
  // plotting rectangle, which is why PaintTo and Scroll rebuild unconditionally.
  KYX_ASSERT(FCoordToDataTransform != nullptr);
  if (!FCoordToDataTransformValid || !FCoordToDataTransform->IsValid())
    CoordToDataTransformUpdate(FCoordToDataTransform);
  return FCoordToDataTransform;
}

// Only marks the mapping as stale. The announced name is one that the grid layer listens for, so
// its values are dropped along with the mapping.
void TkyxGraphLayer_AxisLine_Base::CoordToDataTransformInvalidate() {
  FCoordToDataTransformValid = false;
  PropertyChanged("CoordToDataTransform");
}

void TkyxGraphLayer_AxisLine_Base::CoordToDataTransformUpdate(TkyxCoordTransform_Linear* ATransform) {
  KYX_ASSERT(ATransform != nullptr);
  double coordFrom = 0;
  double coordTo = 0;
  CoordBoundsGet(GraphRect(), coordFrom, coordTo);
  // A plotting area collapsed to nothing still gets a span of one pixel, so that the mapping can
  // be set up.
  if (coordFrom == coordTo) coordTo = coordTo + 1;
  double dataFrom = 0;
  double dataTo = 0;
  CoordToDataTransform_DataBoundsGet(dataFrom, dataTo);
  const bool ok = ATransform->Setup(dataFrom, dataTo, coordFrom, coordTo);
  // The flag describes the line's own mapping only; filling another object leaves it untouched.
  // After a failed setup it stays false, and the next request tries again.
  if (ATransform == FCoordToDataTransform) FCoordToDataTransformValid = ok;
}

void TkyxGraphLayer_AxisLine_Base::CoordToDataTransform_DataBoundsGet(TkyxMeasuredData& AFrom,
                                                                        TkyxMeasuredData& ATo) const {
  // These must be in the same units that DataToCoord feeds to the mapping. The logarithms need
  // positive bounds, which Range_BoundValidForce ensures for values coming through the setters on
  // a logarithmic scale.
  switch (FAxisType) {
    case gatNormal:
      AFrom = FRange_From;
      ATo = FRange_To;
      return;
    case gatLogarithmic:
      AFrom = std::log(FRange_From);
      ATo = std::log(FRange_To);
      return;
  }
  LineAxisTypeRaise(this, "CoordToDataTransform_DataBoundsGet", "Invalid Axis type", FAxisType);
}

// --- Range bounds

TkyxMeasuredData TkyxGraphLayer_AxisLine_Base::Range_BoundValidForce(TkyxMeasuredData AValue) const {
  // Keeps a bound within 32 bits and, on a logarithmic scale, above zero: -5 becomes the
  // logarithmic floor there but stays -5 on a normal scale. NaN fails all these comparisons and
  // passes through, so RangeValidForce has to replace it beforehand.
  if (AValue >= CLineCoordMax)
    AValue = 2147483646.0;
  else if (AValue <= -CLineCoordMax)
    AValue = -2147483646.0;
  if (FAxisType == gatLogarithmic && AValue <= CLineLogMin) AValue = CLineLogFloor;
  return AValue;
}

// Stores one bound without checking it against the other or against the axis constraints; RangeSet
// does that before calling here. The mapping is dropped before Range_From is announced, so a
// listener that asks for pixels gets the new ones. Selection regions across the graph depend on
// the range and are dropped last.
void TkyxGraphLayer_AxisLine_Base::Range_FromSet(TkyxMeasuredData AValue) {
  if (AValue == FRange_From) return;
  ChangeCheck("Range_From");
  FRange_From = Range_BoundValidForce(AValue);
  CoordToDataTransformInvalidate();
  PropertyChanged("Range_From");
  GraphSelectionInvalidateAll(Owner());
}

void TkyxGraphLayer_AxisLine_Base::Range_ToSet(TkyxMeasuredData AValue) {
  if (AValue == FRange_To) return;
  ChangeCheck("Range_To");
  FRange_To = Range_BoundValidForce(AValue);
  CoordToDataTransformInvalidate();
  PropertyChanged("Range_To");
  GraphSelectionInvalidateAll(Owner());
}

// The default bounds do not enter the mapping, so neither it nor the selection regions are
// invalidated.
void TkyxGraphLayer_AxisLine_Base::RangeDefault_FromSet(TkyxMeasuredData AValue) {
  if (AValue == FRangeDefault_From) return;
  ChangeCheck("RangeDefault_From");
  FRangeDefault_From = Range_BoundValidForce(AValue);
  PropertyChanged("RangeDefault_From");
}

void TkyxGraphLayer_AxisLine_Base::RangeDefault_ToSet(TkyxMeasuredData AValue) {
  if (AValue == FRangeDefault_To) return;
  ChangeCheck("RangeDefault_To");
  FRangeDefault_To = Range_BoundValidForce(AValue);
  PropertyChanged("RangeDefault_To");
}

void TkyxGraphLayer_AxisLine_Base::AxisTypeSet(TkyxGraphAxisType AValue) {
  if (AValue == FAxisType) return;
  TkyxMeasuredData from = FRange_From;
  // A logarithmic scale cannot start at zero or below, so such a start moves to the floor. A
  // vertical axis at 0 to 60 is an example.
  if (AValue == gatLogarithmic && from < CLineLogMin) from = CLineLogFloor;
  ChangeCheck("AxisType");
  // Stored before Range_FromSet is called, because that setter limits the bound by the rules of
  // the current scale type.
  FAxisType = AValue;
  // The mapping of the old scale must not outlive it, also when the range
  // stays as it is.
  CoordToDataTransformInvalidate();
  Range_FromSet(from);
  PropertyChanged("AxisType");
  GraphSelectionInvalidateAll(Owner());
}

// Locking returns the axis to its default range; unlocking leaves the range as it is.
void TkyxGraphLayer_AxisLine_Base::RangeLockedSet(bool AValue) {
  if (!PropertyUpdate("RangeLocked", FRangeLocked, AValue)) return;
  if (!FRangeLocked) return;
  auto* graph = dynamic_cast<TComponent*>(Owner());
  // While the graph is being read, or before this line is ready, the lock is only stored, so that
  // the range is not reset in the middle of loading or construction.
  const bool reading = graph != nullptr && graph->ComponentState().Contains(csReading);
  if (!reading && State() == kyxposReady) AxisLayerGet()->ZoomRevertToDefault({});
}

// Without AApply only the defaults change and the visible range stays. With it, the defaults are
// stored first because the revert goes back to them. For defaults 1 to 120000 and a zoomed range
// of 10 to 100, passing the same defaults with AApply changes no default but still undoes the
// zoom.
void TkyxGraphLayer_AxisLine_Base::RangeDefaultUpdate(TkyxMeasuredData AFrom, TkyxMeasuredData ATo, bool AApply) {
  if (AFrom == FRangeDefault_From && ATo == FRangeDefault_To && !AApply) return;
  RangeDefault_FromSet(AFrom);
  RangeDefault_ToSet(ATo);
  if (AApply && !(FRange_From == AFrom && FRange_To == ATo)) AxisLayerGet()->ZoomRevertToDefault({});
}

// --- Allowed ranges

bool TkyxGraphLayer_AxisLine_Base::RangeAllowed(TkyxMeasuredData AFrom, TkyxMeasuredData ATo) {
  // During loading the axis and its constraints may be incomplete, so any range is accepted then.
  auto* graph = dynamic_cast<TComponent*>(Owner());
  if (graph != nullptr && graph->ComponentState().Contains(csLoading)) return true;
  // Written as a negation so that a NaN bound is refused too, along with empty and reversed
  // ranges.
  if (!(ATo > AFrom)) return false;
  double from = AFrom;
  double to = ATo;
  switch (FAxisType) {
    case gatNormal: break;
    case gatLogarithmic:
      // A logarithmic range has to start above the smallest usable value and end at a million or
      // less; from here on the bounds are logarithms, and the constraints receive them in that
      // form as well.
      if (AFrom <= CLineLogMin || ATo > CLineLogRangeMax) return false;
      from = std::log(AFrom);
      to = std::log(ATo);
      break;
    default: LineAxisTypeRaise(this, "RangeAllowed", "Invalid Axis type", FAxisType);
  }
  const double tenth = std::fabs(to - from) / 10;
  TkyxGraphLayer_Axis* axis = AxisLayerGet();
  TkyxGraphLayer_AxisConstraintsBase* constraints = axis != nullptr ? axis->ConstraintsGet() : nullptr;
  if (constraints != nullptr && !constraints->RangeAllowed(axis, from, to)) return false;
  double coordFrom = 0;
  double coordTo = 0;
  CoordBoundsGet(GraphRect(), coordFrom, coordTo);
  // Unlike the mapping update, which widens a collapsed plotting area to one pixel, the check
  // refuses any range there, since there are no pixels to test with.
  if (coordFrom == coordTo) return false;
  // Any failure of the pixel test refuses the range.
  try {
    // A local mapping is used so that trying out a candidate range leaves the line's own mapping
    // as it is.
    TkyxCoordTransform_Linear transform;
    if (!transform.Setup(from, to, coordFrom, coordTo)) return false;
    const double pFrom = transform.ToCoord(from);
    const double pTo = transform.ToCoord(to);
    const double pTenth = transform.ToCoord(from + tenth);
    if (!std::isfinite(pFrom) || !std::isfinite(pTo) || !std::isfinite(pTenth)) return false;
    // The point a tenth of the way along has to land, once rounded, at or after the start and
    // before the end. This refuses ranges so narrow or so extreme that the arithmetic no longer
    // separates their points.
    const double p = LineRoundF(pTenth);
    if (pTo > pFrom) return pFrom <= p && p < pTo;
    // The mirrored test for falling coordinates, as on a vertical axis: from pixel 300 up to 0 the
    // tenth lies at 270, which passes.
    return pTo < p && p <= pFrom;
  } catch (const Exception&) {
    return false;
  }
}

void TkyxGraphLayer_AxisLine_Base::RangeValidForce(TkyxMeasuredData& AFrom, TkyxMeasuredData& ATo) const {
  // NaN stands for "use the default", separately for each bound, so a caller can change one end
  // and reset the other.
  if (std::isnan(AFrom)) AFrom = FRangeDefault_From;
  if (std::isnan(ATo)) ATo = FRangeDefault_To;
}

bool TkyxGraphLayer_AxisLine_Base::RangeAllowedForce(TkyxMeasuredData& AFrom, TkyxMeasuredData& ATo) {
  // Both bounds are changed in place: NaN is replaced first, then a range that fails the check
  // goes to the axis constraints for adjustment. After a true result the caller must go on with
  // the adjusted bounds, not with the ones it passed.
  RangeValidForce(AFrom, ATo);
  if (RangeAllowed(AFrom, ATo)) return true;
  TkyxGraphLayer_Axis* axis = AxisLayerGet();
  return TkyxGraphLayer_AxisConstraintsBase::RangeAllowedForce(axis->ConstraintsGet(), axis, AFrom, ATo);
}

void TkyxGraphLayer_AxisLine_Base::RangeSet(TkyxMeasuredData AFrom, TkyxMeasuredData ATo,
                                            TPercent AExpandBy_Percents) {
  // Without expansion the bounds stay as given: a NaN bound must not spread
  // to the other one through (ATo - AFrom) * 0.
  const double expand = AExpandBy_Percents == 0 ? 0 : (ATo - AFrom) * AExpandBy_Percents / 100.0;
  // The expansion is linear in data values on either scale: 0 to 60 by 10 percent becomes -6 to
  // 66, and 100 to 1000 by 5 percent becomes 55 to 1045.
  TkyxMeasuredData from = AFrom - expand;
  TkyxMeasuredData to = ATo + expand;
  // A range that can be neither accepted nor adjusted leaves the present one in place.
  if (!RangeAllowedForce(from, to)) return;
  if (from == FRange_From && to == FRange_To) return;
  {
    // Between the two setters the new start stands beside the old end. The lock covers that
    // moment, and the single announcement for all properties follows after its scope has ended.
    TkyxGraphNotificationsLock lock(this);
    Range_FromSet(from);
    Range_ToSet(to);
  }
  PropertyChanged("*");
}

// --- Zoom and scroll

bool TkyxGraphLayer_AxisLine_Base::RangeCheckUpdate(double ARangeCenter, double ARatio) {
  // Zooms about a pixel: a ratio below 1 narrows the range and one above 1 widens it. The result
  // tells whether the wanted range was allowed, not whether anything changed.
  if (!CoordToDataTransformGet()->IsValid()) return false;
  const double c = CoordToData(ARangeCenter);
  TkyxMeasuredData from = 0;
  TkyxMeasuredData to = 0;
  switch (FAxisType) {
    case gatNormal:
      // Each side's distance from the centre value is scaled, so that value keeps its pixel. With
      // 0 to 60, a centre of 20 and a ratio of 0.5, the range becomes 10 to 40.
      from = c - (c - FRange_From) * ARatio;
      to = c + (FRange_To - c) * ARatio;
      break;
    case gatLogarithmic:
      // The same zoom in logarithms, where distances become quotients. With 1 to 10000, a centre
      // of 100 and a ratio of 0.5, the range becomes 10 to 1000.
      from = c / std::pow(c / FRange_From, ARatio);
      to = c * std::pow(FRange_To / c, ARatio);
      break;
    default: LineAxisTypeRaise(this, "RangeCheckUpdate", "Invalid Axis type", FAxisType);
  }
  const bool allowed = RangeAllowedForce(from, to);
  if (allowed) RangeSet(from, to, 0);
  return allowed;
}

// Zooms by a span of pixels, and its direction decides what happens: rising coordinates zoom in to
// the span, falling ones zoom out about ARangeCenter.
bool TkyxGraphLayer_AxisLine_Base::RangeCheckUpdate(double ARangeCenter, double ACoordFrom, double ACoordTo) {
  if (!CoordToDataTransformGet()->IsValid()) return false;
  double a = CoordToData(ACoordFrom);
  double b = CoordToData(ACoordTo);
  const auto sign = [](double AValue) { return AValue > 0 ? 1 : (AValue < 0 ? -1 : 0); };
  // Puts the values in the order of the pixel direction, whichever way the axis runs. On a
  // vertical axis a downward span meets falling values; swapping them makes a smaller than b, so
  // it zooms in just as a rightward span does on a horizontal axis.
  if (sign(ACoordTo - ACoordFrom) != sign(b - a)) std::swap(a, b);
  // The smaller the span, the stronger the zoom out: with a range of 0 to 60 and a span from 40
  // back to 20 the ratio is 60 / 20 = 3.
  if (a > b) return RangeCheckUpdate(ARangeCenter, (FRange_To - FRange_From) / (a - b));
  const bool allowed = RangeAllowedForce(a, b);
  if (allowed) RangeSet(a, b, 0);
  return allowed;
}

void TkyxGraphLayer_AxisLine_Base::Scroll(int32_t AFrom, int32_t ATo) {
  // The pixel distance only makes sense against the present plotting rectangle, so the mapping is
  // rebuilt before it is used.
  CoordToDataTransformUpdate(FCoordToDataTransform);
  // The content follows the movement: going from pixel 100 to 130 gives -30, which turns 0 to 60
  // over 600 horizontal pixels into -3 to 57. Shifting both bounds in pixels also works on a
  // logarithmic scale, where it multiplies them by the same factor.
  const double d = static_cast<double>(AFrom) - static_cast<double>(ATo);
  const TkyxMeasuredData from = CoordToData(DataToCoord(FRange_From) + d);
  const TkyxMeasuredData to = CoordToData(DataToCoord(FRange_To) + d);
  RangeSet(from, to, 0);
}

// --- Arrow

TkyxGraphPicture* TkyxGraphLayer_AxisLine_Base::ArrowGet() {
  // Made on first use and tied to this line's notifications. PaintTo looks at FArrow directly, so
  // painting alone does not create a picture.
  if (FArrow == nullptr) {
    FArrow = Create<TkyxGraphPicture>(Owner());
    FArrow->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_AxisLine_Base::ArrowChanged));
  }
  return FArrow;
}

void TkyxGraphLayer_AxisLine_Base::ArrowChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                const std::string& APropertyName) {
  // Passes a change inside the arrow picture on to this line's own listeners, with the original
  // initiator kept.
  PropertyChangeNotify(ASender, AReceiver, AInitiator, APropertyName);
}

void TkyxGraphLayer_AxisLine_Base::ArrowSet(TkyxGraphPicture* AValue) {
  // Copies the content into the line's own picture; AValue itself is not kept, so the caller still
  // owns it.
  TkyxGraphPicture* arrow = ArrowGet();
  if (AValue == arrow) return;
  arrow->Assign(AValue);
}

void TkyxGraphLayer_AxisLine_Base::ArrowVisibleSet(bool AValue) {
  if (AValue == FArrowVisible) return;
  ChangeCheck("ArrowVisible");
  FArrowVisible = AValue;
  PropertyChanged("ArrowVisible");
}

// --- Copy and paint

void TkyxGraphLayer_AxisLine_Base::AssignToInternal(TPersistent* ADest) {
  TkyxGraphLayer_Line_Base::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_AxisLine_Base>(ADest);
  // Unlocked while the range is copied, so that a locked source leaves the
  // copy at its default range once the lock is copied last.
  dest->RangeLockedSet(false);
  // The scale type goes before the bounds because the destination limits them by its own type: a
  // start of 0 copied into a line that is still logarithmic would turn into the floor.
  dest->AxisTypeSet(FAxisType);
  dest->RangeDefault_FromSet(FRangeDefault_From);
  dest->RangeDefault_ToSet(FRangeDefault_To);
  dest->RangeLockedSet(false);
  dest->Range_FromSet(FRange_From);
  dest->Range_ToSet(FRange_To);
  dest->RangeLockedSet(FRangeLocked);
  // ArrowGet creates an empty picture when the source has none yet, so the copy has a real object
  // to read from.
  dest->ArrowSet(ArrowGet());
  dest->ArrowVisibleSet(FArrowVisible);
}

void TkyxGraphLayer_AxisLine_Base::PaintTo(TCanvas& ACanvas) {
  // Rebuilt at every paint, since the plotting rectangle may have changed since the last one. The
  // layers that ask this line for coordinates later use the refreshed mapping.
  CoordToDataTransformUpdate(FCoordToDataTransform);
  TkyxGraphLayer_Line_Base::PaintTo(ACanvas);
  if (!ShownGet()) return;
  LineDraw(ACanvas);
  TRect arrowRect{};
  bool arrowDrawn = false;
  TPicture* picture = FArrowVisible && FArrow != nullptr ? FArrow->PictureGet() : nullptr;
  if (picture != nullptr && picture->Graphic() != nullptr && !picture->Graphic()->Empty()) {
    // The rectangle starts at the origin with the picture's size, and each side's ArrowRectPlace
    // only moves it to the end of its line.
    arrowRect = TRect{0, 0, picture->Width(), picture->Height()};
    ArrowRectPlace(arrowRect);
    if (Visible()) {
      ACanvas.Draw(arrowRect.Left, arrowRect.Top, picture->Graphic());
    } else {
      // Reached only in design mode, since ShownGet has ended the paint of a hidden line
      // otherwise. The arrow is blended in faintly to match the faded line.
      TBitmap* invisible = FArrow->InvisibleBitmapGet();
      CanvasAlphaBlendDraw(*invisible->Canvas(), TRect{0, 0, invisible->Width(), invisible->Height()}, ACanvas,
                           arrowRect);
    }
    arrowDrawn = true;
  }
  // Regions are collected once and kept until something invalidates them. The line's rectangle has
  // no thickness, so it is grown by half the line size plus the selection size: 3 / 2 + 2 = 3
  // pixels for a line size of 3 and a selection size of 2.
  if (SelectionRegionsEmpty() && SelectableInModeCheck()) {
    LineSelectionRegionAdd(*this, LineRectGet().Inflate(FSize / 2 + SelectionSizeGet(), FSize / 2 + SelectionSizeGet()));
    if (arrowDrawn) LineSelectionRegionAdd(*this, arrowRect);
  }
}

// --- Sides

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisLine_Bottom) {
  // Redeclared because the bottom axis starts logarithmic, unlike the normal scale declared for
  // the other axis lines.
  b.Prop("AxisType", &TkyxGraphLayer_AxisLine_Bottom::AxisTypeGet, &TkyxGraphLayer_AxisLine_Bottom::AxisTypeSet)
      .Default(gatLogarithmic);
}

void TkyxGraphLayer_AxisLine_Bottom::Initialize() {
  TkyxGraphLayer_AxisLine_Base::Initialize();
  FAxisType = gatLogarithmic;
  FRange_From = 1;
  FRange_To = 120000;
}

void TkyxGraphLayer_AxisLine_Bottom::ArrowRectPlace(TRect& ARect) {
  const TRect line = LineRectGet();
  // Attached to the right end of the line and centred on it: for a line at 300 and an arrow 9
  // pixels high, the top lies at 300 - 4 = 296.
  ARect = ARect.Offset(line.Right, line.Bottom - ARect.Height() / 2);
}

void TkyxGraphLayer_AxisLine_Bottom::CoordBoundsGet(const TRect& AGraphRect, double& ACoordFrom, double& ACoordTo) {
  ACoordFrom = AGraphRect.Left;
  ACoordTo = AGraphRect.Right;
}

void TkyxGraphLayer_AxisLine_Bottom::LineDraw(TCanvas& ACanvas) {
  const TRect r = LineRectGet();
  ACanvas.MoveTo(r.Left, r.Bottom);
  // LineTo leaves out its end point, hence the extra pixel that brings the line up to the right
  // edge.
  ACanvas.LineTo(r.Right + 1, r.Bottom);
}

TRect TkyxGraphLayer_AxisLine_Bottom::LineRectGet() {
  TRect r = GraphRect();
  // A rectangle without height on the lower edge of the plotting area. Drawing, arrow placement
  // and the selection region all start from it.
  r.Top = r.Bottom;
  return r;
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisLine_Top) {
  b.Prop("Visible", &TkyxGraphLayer_AxisLine_Top::Visible, &TkyxGraphLayer_AxisLine_Top::VisibleSet).Default(false);
}

// Same span as the bottom axis but on a normal scale, and hidden until it is switched on.
void TkyxGraphLayer_AxisLine_Top::Initialize() {
  TkyxGraphLayer_AxisLine_Base::Initialize();
  FAxisType = gatNormal;
  FRange_From = 1;
  FRange_To = 120000;
  VisibleSet(false);
}

void TkyxGraphLayer_AxisLine_Top::ArrowRectPlace(TRect& ARect) {
  const TRect line = LineRectGet();
  ARect = ARect.Offset(line.Right, line.Bottom - ARect.Height() / 2);
}

void TkyxGraphLayer_AxisLine_Top::CoordBoundsGet(const TRect& AGraphRect, double& ACoordFrom, double& ACoordTo) {
  ACoordFrom = AGraphRect.Left;
  ACoordTo = AGraphRect.Right;
}

void TkyxGraphLayer_AxisLine_Top::LineDraw(TCanvas& ACanvas) {
  const TRect r = LineRectGet();
  ACanvas.MoveTo(r.Left, r.Top);
  ACanvas.LineTo(r.Right + 1, r.Top);
}

TRect TkyxGraphLayer_AxisLine_Top::LineRectGet() {
  TRect r = GraphRect();
  r.Bottom = r.Top;
  return r;
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisLine_Vertical) {}

void TkyxGraphLayer_AxisLine_Vertical::Initialize() {
  TkyxGraphLayer_AxisLine_Base::Initialize();
  FAxisType = gatNormal;
  FRange_From = 0;
  FRange_To = 60;
}

void TkyxGraphLayer_AxisLine_Vertical::CoordBoundsGet(const TRect& AGraphRect, double& ACoordFrom,
                                                      double& ACoordTo) {
  // Screen coordinates grow downwards, so the range starts at the bottom edge and the values rise
  // upwards. The start coordinate is therefore the larger one, which Distance and RangeAllowed
  // take into account.
  ACoordFrom = AGraphRect.Bottom;
  ACoordTo = AGraphRect.Top;
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisLine_Left) {}

void TkyxGraphLayer_AxisLine_Left::ArrowRectPlace(TRect& ARect) {
  const TRect line = LineRectGet();
  // Centred on the line and overlapping its upper end by one pixel: with the line's top at 20 and
  // an arrow 9 pixels high, the arrow begins at 12 and reaches the line without a gap.
  ARect = ARect.Offset(line.Left - ARect.Width() / 2, line.Top - ARect.Height() + 1);
}

void TkyxGraphLayer_AxisLine_Left::LineDraw(TCanvas& ACanvas) {
  const TRect r = LineRectGet();
  ACanvas.MoveTo(r.Left, r.Top);
  ACanvas.LineTo(r.Left, r.Bottom + 1);
}

TRect TkyxGraphLayer_AxisLine_Left::LineRectGet() {
  TRect r = GraphRect();
  r.Right = r.Left;
  return r;
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_AxisLine_Right) {
  b.Prop("Visible", &TkyxGraphLayer_AxisLine_Right::Visible, &TkyxGraphLayer_AxisLine_Right::VisibleSet)
      .Default(false);
}

void TkyxGraphLayer_AxisLine_Right::Initialize() {
  TkyxGraphLayer_AxisLine_Vertical::Initialize();
  VisibleSet(false);
}

void TkyxGraphLayer_AxisLine_Right::ArrowRectPlace(TRect& ARect) {
  const TRect line = LineRectGet();
  ARect = ARect.Offset(line.Right + ARect.Width() / 2, line.Top - ARect.Height() + 1);
}

void TkyxGraphLayer_AxisLine_Right::LineDraw(TCanvas& ACanvas) {
  const TRect r = LineRectGet();
  ACanvas.MoveTo(r.Right, r.Top);
  ACanvas.LineTo(r.Right, r.Bottom + 1);
}

TRect TkyxGraphLayer_AxisLine_Right::LineRectGet() {
  TRect r = GraphRect();
  r.Left = r.Right;
  return r;
}

// --- TkyxGraphLayer_ScaleLines_Base ------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleLines_Base) {
  using T = TkyxGraphLayer_ScaleLines_Base;
  b.Prop("Color", &T::ColorGet, &T::ColorSet).Default(clSilver);
  b.Prop("Size", &T::SizeGet, &T::SizeSet).Default(1);
  b.Prop("Style", &T::StyleGet, &T::StyleSet).Default(psSolid);
  b.Prop("Logarithmic_Base10", &T::Logarithmic_Base10Get, &T::Logarithmic_Base10Set).Default(false);
  b.Prop("MinSpacePixels", &T::MinSpacePixelsGet, &T::MinSpacePixelsSet).Default(50);
  b.Prop("Step", &T::StepGet, &T::StepSet).Default(0.0);
}

TkyxGraphLayer_ScaleLines_Base::TkyxGraphLayer_ScaleLines_Base(TPersistent* AGraph, TPersistent* AAxis)
    : TkyxGraphLayer_Line_Base(AGraph), FAxis(AAxis) {}

void TkyxGraphLayer_ScaleLines_Base::AfterConstruction() {
  TkyxGraphLayer_Line_Base::AfterConstruction();
  FValuesValid = false;
  TkyxGraphLayer_Axis* axis = LineAxisOf(FAxis);
  // The axis line must exist by now, since this is where the grid subscribes to its changes. The
  // pointer is kept apart so that the destructor can unsubscribe without going through the axis.
  FObservedAxisLine = axis != nullptr ? axis->AxisLineGet() : nullptr;
  if (FObservedAxisLine != nullptr)
    FObservedAxisLine->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_ScaleLines_Base::ValuesInvalidateCheck));
}

TkyxGraphLayer_ScaleLines_Base::~TkyxGraphLayer_ScaleLines_Base() {
  // A line that is already being destroyed is left alone.
  if (FObservedAxisLine != nullptr && !FObservedAxisLine->InDestroy())
    FObservedAxisLine->PropertyChangeNotificationRemove(this);
}

void TkyxGraphLayer_ScaleLines_Base::Initialize() {
  TkyxGraphLayer_Line_Base::Initialize();
  FColor = clSilver;
  FSize = 1;
  FStyle = psSolid;
  FMinSpacePixels = 50;
}

TkyxGraphLayer_Axis* TkyxGraphLayer_ScaleLines_Base::AxisLayerGet() const { return LineAxisOf(FAxis); }

TkyxGraphLayer_AxisLine_Base* TkyxGraphLayer_ScaleLines_Base::AxisLineGet() const {
  return AxisLayerGet()->AxisLineGet();
}

void TkyxGraphLayer_ScaleLines_Base::Logarithmic_Base10Set(bool AValue) {
  PropertyUpdate("Logarithmic_Base10", FLogarithmic_Base10, AValue);
}

// Another minimum space can bring other grid lines, so the old selection regions no longer match
// and are dropped. The other setters of the grid and the scale line do the same where the drawing
// moves.
void TkyxGraphLayer_ScaleLines_Base::MinSpacePixelsSet(uint8_t AValue) {
  if (AValue == FMinSpacePixels) return;
  ChangeCheck("MinSpacePixels");
  FMinSpacePixels = AValue;
  PropertyChanged("MinSpacePixels");
  SelectionInvalidate();
}

void TkyxGraphLayer_ScaleLines_Base::StepSet(TkyxMeasuredData AValue) {
  // ValuesArrayBuild divides by the step, so zero is replaced by a small one.
  if (AValue == 0) AValue = 0.01;
  if (AValue == FStep) return;
  ChangeCheck("Step");
  FStep = AValue;
  PropertyChanged("Step");
  SelectionInvalidate();
}

// Only the flag is cleared; the old values stay in the array until ValuesArrayBuild runs again.
void TkyxGraphLayer_ScaleLines_Base::ValuesInvalidate() { FValuesValid = false; }

void TkyxGraphLayer_ScaleLines_Base::ValuesInvalidateCheck(TObject* ASender, TObject* AReceiver,
                                                           TObject* AInitiator, const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  // The names under which the axis line announces what the grid depends on. They have to match the
  // strings used in its setters, or the grid would keep outdated values.
  static const TkyxPropertyNames names{"AxisType", "Range_From", "Range_To", "CoordToDataTransform"};
  if (PropertyChangeNamesCheck(FObservedAxisLine, AInitiator, names, APropertyName)) ValuesInvalidate();
}

void TkyxGraphLayer_ScaleLines_Base::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  static const TkyxPropertyNames names{"MinSpacePixels", "Step", "Logarithmic_Base10"};
  // The values are dropped before the change is passed on, so that a listener reading them
  // afterwards does not get the old grid.
  if (PropertyChangeNamesCheck(AInitiator, names, APropertyName)) ValuesInvalidate();
  TkyxGraphLayer_Line_Base::DoPropertyChanged(AInitiator, APropertyName);
}

// Searches the array as it stands, without rebuilding it. The quick test against the first and
// last value relies on ascending order, and the match is exact, so the argument should be a value
// taken from the array.
int32_t TkyxGraphLayer_ScaleLines_Base::ValueIndexOf(TkyxMeasuredData AValue) const {
  if (FValuesLength == 0) return -1;
  if (AValue < FValues[0] || AValue > FValues[static_cast<size_t>(FValuesLength - 1)]) return -1;
  for (int32_t i = 0; i < FValuesLength; ++i)
    if (FValues[static_cast<size_t>(i)] == AValue) return i;
  return -1;
}

// Fills FValues with the grid positions for the present range. The source is the application's
// handler if there is one, otherwise a calculation that keeps lines at least MinSpacePixels apart
// as measured by the axis line's Distance.
void TkyxGraphLayer_ScaleLines_Base::ValuesArrayBuild() {
  if (FValuesValid) return;
  TkyxGraphLayer_Axis* axis = AxisLayerGet();
  TkyxGraphLayer_AxisLine_Base* line = axis->AxisLineGet();
  const TkyxMeasuredData from = line->Range_FromGet();
  const TkyxMeasuredData to = line->Range_ToGet();
  std::unique_ptr<TkyxScaleValues> values;
  // The handler's values are not limited to the visible range here; PaintTo skips those outside
  // it.
  if (FOnValuesGet) {
    std::vector<double> given;
    FOnValuesGet(from, to, given);
    values = TkyxScaleValues::Create(given);
  } else {
    const bool horizontal = line->AxisLayerTypeGet() == gltAxis_Bottom || line->AxisLayerTypeGet() == gltAxis_Top;
    TkyxGraphLayer_Axis_ByPositionCustom* directory = AxisByPositionGet(Owner());
    TCanvas* canvas = directory->GraphCanvasGet();
    KYX_ASSERT(canvas != nullptr);
    const TRect graphRect = GraphRect();
    // A stored MinSpacePixels of 0 would ask the scale values for ticks 0
    // pixels apart, which they refuse; one pixel is the least.
    const int32_t m = std::max(1, horizontal ? TkyxScreen::ToCanvasX(FMinSpacePixels, *canvas)
                                             : TkyxScreen::ToCanvasY(FMinSpacePixels, *canvas));
    // The plotting rectangle is in canvas pixels already: only the minimum
    // space, kept in screen pixels, is converted, so that a printed or
    // exported graph chooses the grid that the screen shows.
    const int32_t length = horizontal ? graphRect.Width() : graphRect.Height();
    const auto distance = TkyxScaleValuesDistanceCalculateMethod::Of(line, &TkyxGraphLayer_AxisLine_Base::Distance);
    switch (line->AxisTypeGet()) {
      case gatLogarithmic:
        if (FLogarithmic_Base10)
          values = TkyxScaleValues::Create_Log10(from, to, m, distance);
        else
          values = TkyxScaleValues::Create(from, to, m, 1.0, distance, false);
        break;
      case gatNormal: {
        // k is the number of steps in the range and n how many minimum spaces fit into the length.
        // For 0 to 60, a step of 10, 400 pixels and a minimum of 50, k is 6 and n is 8, so the
        // step is used.
        const double k = std::fabs(to - from) / FStep;
        const double n = std::floor(static_cast<double>(length) / m);
        TkyxGraphLayer_ScaleLine_Base* scaleLine = axis->ScaleLineGet();
        // A step too coarse to give two intervals, or too fine for the pixels, is not used
        // directly. If a visible scale line divides its intervals, the divided step is tried, so
        // that grid and ticks agree; otherwise the spacing is chosen freely.
        if (2 <= k && k <= n)
          values = TkyxScaleValues::Create_Stepped(from, to, FStep, m, distance);
        else if (scaleLine != nullptr && scaleLine->Visible() && scaleLine->DivisionsGet() > 1)
          values = TkyxScaleValues::Create_Stepped(from, to, FStep / scaleLine->DivisionsGet(), m, distance);
        else
          values = TkyxScaleValues::Create(from, to, m, 1.0, distance, false);
        break;
      }
      default:
        throw EkyxCaseExpressionNotHandled(this, "ValuesArrayBuild", "AxisType is not valid",
                                           TypeInfo<TkyxGraphAxisType>(), static_cast<int64_t>(line->AxisTypeGet()));
    }
  }
  FValues.assign(static_cast<size_t>(values->Count()), 0.0);
  for (int32_t i = 0; i < values->Count(); ++i) FValues[static_cast<size_t>(i)] = values->Value(i);
  FValuesLength = values->Count();
  // Set last, so that an exception during the calculation leaves the array marked as stale.
  FValuesValid = true;
}

// Leaves out a first or last value whose grid line would fall on another visible axis line. On a
// bottom axis starting at 1, for example, the line for 1 lies on the left axis. The result is an
// index range; it is empty, with the end below the start, when no values are left.
void TkyxGraphLayer_ScaleLines_Base::ValuesIndexRangeGet(int32_t& AIndexFrom, int32_t& AIndexTo) {
  AIndexFrom = 0;
  AIndexTo = FValuesLength - 1;
  if (FValuesLength == 0) return;
  TkyxGraphLayer_Axis* own = AxisLayerGet();
  TkyxGraphLayer_AxisLine_Base* ownLine = own->AxisLineGet();
  const TRect ownLineRect = ownLine->LineRectGet();
  const TPoint corner{ownLineRect.Left, ownLineRect.Top};
  TkyxGraphLayer_Axis_ByPositionCustom* directory = AxisByPositionGet(Owner());
  const int32_t grow = SelectionSizeGet();
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
    // Earlier axes may have used up all values; leaving here keeps the indices used below valid.
    if (AIndexFrom > AIndexTo) return;
    TkyxGraphLayer_Axis* other = directory->ItemGet(i);
    if (other == nullptr || other == own || own->AlternativeGet() == other) continue;
    TkyxGraphLayer_AxisLine_Base* otherLine = other->AxisLineGet();
    if (!other->Visible() || otherLine == nullptr || !otherLine->Visible()) continue;
    const TRect r = otherLine->LineRectGet().Inflate(grow, grow);
    const auto hits = [&](int32_t AIndex) {
      const TPoint q = own->CoordToPoint(LineRound(ownLine->DataToCoord(FValues[static_cast<size_t>(AIndex)])),
                                         corner);
      return q.X >= r.Left && q.X < r.Right && q.Y >= r.Top && q.Y < r.Bottom;
    };
    // Each other axis takes away at most one value, from the start or else from the end.
    if (hits(AIndexFrom))
      ++AIndexFrom;
    else if (hits(AIndexTo))
      --AIndexTo;
  }
}

void TkyxGraphLayer_ScaleLines_Base::PaintTo(TCanvas& ACanvas) {
  TkyxGraphLayer_Line_Base::PaintTo(ACanvas);
  if (!ShownGet()) return;
  ValuesArrayBuild();
  ACanvas.Brush()->SetColor(AxisByPositionGet(Owner())->GraphInColorGet());
  ACanvas.Brush()->SetStyle(bsSolid);
  // Decided before the loop: the first region added makes the list non-empty, and a test inside
  // the loop would then register that one line only.
  const bool registerRegions = SelectionRegionsEmpty() && SelectableInModeCheck();
  const int32_t grow = FSize / 2 + SelectionSizeGet();
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  // Sorted so that a reversed range works too. The negated test below also skips NaN.
  const double lo = std::min(line->Range_FromGet(), line->Range_ToGet());
  const double hi = std::max(line->Range_FromGet(), line->Range_ToGet());
  int32_t i0 = 0;
  int32_t i1 = -1;
  ValuesIndexRangeGet(i0, i1);
  for (int32_t i = i0; i <= i1; ++i) {
    const double v = FValues[static_cast<size_t>(i)];
    if (!(lo <= v && v <= hi)) continue;
    const double c = LineRoundF(line->DataToCoord(v));
    LineDraw(ACanvas, c);
    if (registerRegions) LineSelectionRegionAdd(*this, LineRectGet(c).Inflate(grow, grow));
  }
}

void TkyxGraphLayer_ScaleLines_Base::AssignToInternal(TPersistent* ADest) {
  TkyxGraphLayer_Line_Base::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_ScaleLines_Base>(ADest);
  dest->StepSet(FStep);
  dest->MinSpacePixelsSet(FMinSpacePixels);
  dest->Logarithmic_Base10Set(FLogarithmic_Base10);
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleLines_X) {}

void TkyxGraphLayer_ScaleLines_X::Initialize() {
  TkyxGraphLayer_ScaleLines_Base::Initialize();
  FStep = 5;
}

TRect TkyxGraphLayer_ScaleLines_X::LineRectGet(double ACoord) {
  const int32_t c = LineRound(ACoord);
  TRect r = GraphRect();
  r.Left = c;
  r.Right = c;
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  const TRect lineRect = line->LineRectGet();
  const int32_t half = line->SizeGet() / 2;
  // Compares the middle of the plotting area with the axis line to see which end of the grid line
  // touches it, then shortens that end by half the axis line's size. With a size of 5 the grid
  // line stops 2 pixels short and does not cut into the axis line.
  if ((r.Top + r.Bottom) / 2 < lineRect.Top)
    r.Bottom -= half;
  else
    r.Top += half;
  return r;
}

void TkyxGraphLayer_ScaleLines_X::LineDraw(TCanvas& ACanvas, double ACoord) {
  const TRect r = LineRectGet(ACoord);
  ACanvas.MoveTo(r.Left, r.Top);
  ACanvas.LineTo(r.Left, r.Bottom + 1);
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleLines_Top) {
  b.Prop("Visible", &TkyxGraphLayer_ScaleLines_Top::Visible, &TkyxGraphLayer_ScaleLines_Top::VisibleSet)
      .Default(false);
}

void TkyxGraphLayer_ScaleLines_Top::Initialize() {
  TkyxGraphLayer_ScaleLines_X::Initialize();
  VisibleSet(false);
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleLines_Y) {}

void TkyxGraphLayer_ScaleLines_Y::Initialize() {
  TkyxGraphLayer_ScaleLines_Base::Initialize();
  FStep = 10;
}

TRect TkyxGraphLayer_ScaleLines_Y::LineRectGet(double ACoord) {
  const int32_t c = LineRound(ACoord);
  TRect r = GraphRect();
  r.Top = c;
  r.Bottom = c;
  return r;
}

void TkyxGraphLayer_ScaleLines_Y::LineDraw(TCanvas& ACanvas, double ACoord) {
  const TRect r = LineRectGet(ACoord);
  ACanvas.MoveTo(r.Left, r.Top);
  ACanvas.LineTo(r.Right + 1, r.Top);
}

// --- TkyxGraphLayer_ScaleLine_Base -------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleLine_Base) {
  using T = TkyxGraphLayer_ScaleLine_Base;
  b.Prop("Visible", &T::Visible, &T::VisibleSet).Default(false);
  b.Prop("Color", &T::ColorGet, &T::ColorSet).Default(clGray);
  b.Prop("Size", &T::SizeGet, &T::SizeSet).Default(1);
  b.Prop("Style", &T::StyleGet, &T::StyleSet).Default(psSolid);
  b.Prop("Divisions", &T::DivisionsGet, &T::DivisionsSet).Default(1);
  b.Prop("HightPixels", &T::HightPixelsGet, &T::HightPixelsSet).Default(3);
  b.Prop("MinSpacePixels", &T::MinSpacePixelsGet, &T::MinSpacePixelsSet).Default(50);
  b.Prop("PerpendicularAxis", &T::PerpendicularAxisGet, &T::PerpendicularAxisSet).Default(gapLeft);
  b.Prop("PerpendicularValue", &T::PerpendicularValueGet, &T::PerpendicularValueSet).Default(0.0);
}

TkyxGraphLayer_ScaleLine_Base::TkyxGraphLayer_ScaleLine_Base(TPersistent* AGraph, TPersistent* AAxis)
    : TkyxGraphLayer_Line_Base(AGraph), FAxis(AAxis) {}

void TkyxGraphLayer_ScaleLine_Base::Initialize() {
  TkyxGraphLayer_Line_Base::Initialize();
  VisibleSet(false);
  FColor = clGray;
  FSize = 1;
  FStyle = psSolid;
  FPerpendicularValue = 0;
  FDivisions = 1;
  FHightPixels = 3;
  FMinSpacePixels = 50;
}

TkyxGraphLayer_Axis* TkyxGraphLayer_ScaleLine_Base::AxisLayerGet() const { return LineAxisOf(FAxis); }

TkyxGraphLayer_AxisLine_Base* TkyxGraphLayer_ScaleLine_Base::AxisLineGet() const {
  return AxisLayerGet()->AxisLineGet();
}

TkyxGraphLayer_ScaleLines_Base* TkyxGraphLayer_ScaleLine_Base::ScaleLinesGet() const {
  return AxisLayerGet()->ScaleLinesGet();
}

// Null when there is no axis at the chosen position. PaintTo leaves in that case, and it has to,
// because LineRectGet of both derived classes uses the result without a test.
TkyxGraphLayer_AxisLine_Base* TkyxGraphLayer_ScaleLine_Base::PerpendicularAxisLineGet() const {
  TkyxGraphLayer_Axis* axis = AxisByPositionGet(Owner())->ByPositionGet(FPerpendicularAxis);
  return axis != nullptr ? axis->AxisLineGet() : nullptr;
}

void TkyxGraphLayer_ScaleLine_Base::DivisionsSet(uint16_t AValue) {
  // An interval is at least one part: 0 (a damaged stored file) would fail
  // the tick drawing's check on every paint.
  if (AValue == 0) AValue = 1;
  if (AValue == FDivisions) return;
  ChangeCheck("Divisions");
  FDivisions = AValue;
  PropertyChanged("Divisions");
  SelectionInvalidate();
}

void TkyxGraphLayer_ScaleLine_Base::HightPixelsSet(uint8_t AValue) {
  if (AValue == FHightPixels) return;
  ChangeCheck("HightPixels");
  FHightPixels = AValue;
  PropertyChanged("HightPixels");
  SelectionInvalidate();
}

void TkyxGraphLayer_ScaleLine_Base::MinSpacePixelsSet(uint8_t AValue) {
  if (AValue == FMinSpacePixels) return;
  ChangeCheck("MinSpacePixels");
  FMinSpacePixels = AValue;
  PropertyChanged("MinSpacePixels");
  SelectionInvalidate();
}

void TkyxGraphLayer_ScaleLine_Base::PerpendicularAxisSet(TkyxGraphAxisPosition AValue) {
  if (AValue == FPerpendicularAxis) return;
  ChangeCheck("PerpendicularAxis");
  FPerpendicularAxis = AValue;
  PropertyChanged("PerpendicularAxis");
  SelectionInvalidate();
}

void TkyxGraphLayer_ScaleLine_Base::PerpendicularValueSet(TkyxMeasuredData AValue) {
  if (AValue == FPerpendicularValue) return;
  ChangeCheck("PerpendicularValue");
  FPerpendicularValue = AValue;
  PropertyChanged("PerpendicularValue");
  SelectionInvalidate();
}

void TkyxGraphLayer_ScaleLine_Base::AssignToInternal(TPersistent* ADest) {
  TkyxGraphLayer_Line_Base::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_ScaleLine_Base>(ADest);
  dest->DivisionsSet(FDivisions);
  dest->HightPixelsSet(FHightPixels);
  dest->MinSpacePixelsSet(FMinSpacePixels);
  dest->PerpendicularAxisSet(FPerpendicularAxis);
  dest->PerpendicularValueSet(FPerpendicularValue);
}

void TkyxGraphLayer_ScaleLine_Base::TickPaint(TCanvas& ACanvas, double AValue, uint16_t AHeight, bool ARegister) {
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  // Intervals may reach beyond the visible range; their ticks outside it are neither drawn nor
  // made selectable.
  if (AValue < line->Range_FromGet() || AValue > line->Range_ToGet()) return;
  TickDraw(ACanvas, AValue, AHeight);
  if (ARegister)
    LineSelectionRegionAdd(*this,
                           TickRectGet(AValue, AHeight).Inflate(ACanvas.Pen()->Width() / 2 + SelectionSizeGet(), ACanvas.Pen()->Width() / 2 + SelectionSizeGet()));
}

// Draws one interval between two neighbouring grid values: the end ticks asked for, then the
// smaller ticks between them if there is room. It sets the pen itself, so it does not depend on an
// earlier PaintTo.
void TkyxGraphLayer_ScaleLine_Base::DivisionsDraw(TCanvas& ACanvas, double AFrom, double ATo, bool ATickFrom,
                                                  bool ATickTo, bool ADivisions, bool ARegister) {
  KYX_ASSERT(FDivisions != 0);
  TPen* pen = ACanvas.Pen();
  pen->SetColor(FColor);
  pen->SetStyle(FStyle);
  pen->SetWidth(PixelsScaleByCanvas(FSize, ACanvas));
  // End ticks reach twice as far as the intermediate ones: with HightPixels at 3 that is 6 pixels
  // to each side of the line against 3.
  if (ATickFrom) TickPaint(ACanvas, AFrom, static_cast<uint16_t>(2 * FHightPixels), ARegister);
  if (ATickTo) TickPaint(ACanvas, ATo, static_cast<uint16_t>(2 * FHightPixels), ARegister);
  if (!ADivisions || FDivisions <= 1) return;
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  switch (line->AxisTypeGet()) {
    case gatNormal: {
      // The interval from 10 to 20 with 5 divisions has a step of 2 and gets ticks at 12, 14, 16
      // and 18; the ends are left to the two calls above.
      const double step = (ATo - AFrom) / FDivisions;
      for (int32_t i = 1; i < FDivisions; ++i) {
        const double gap = std::fabs(line->DataToCoord(AFrom + step * i) - line->DataToCoord(AFrom + step * (i - 1)));
        // A tick closer to its predecessor than the minimum, or exactly at it, is left out.
        if (gap > FMinSpacePixels) TickPaint(ACanvas, AFrom + step * i, FHightPixels, ARegister);
      }
      break;
    }
    case gatLogarithmic: {
      TkyxGraphLayer_ScaleLines_Base* scaleLines = ScaleLinesGet();
      if (scaleLines == nullptr || !scaleLines->Logarithmic_Base10Get()) break;
      // A tenth of the interval's length must exceed the minimum space, so with a minimum of 50
      // the interval has to be longer than 500 pixels.
      if (!(line->Distance(AFrom, ATo) / 10 > FMinSpacePixels) || !(ATo > AFrom)) break;
      const auto values = TkyxScaleValues::Create_Log10_Intermediate(
          AFrom, ATo, std::max<double>(1, FMinSpacePixels),
          TkyxScaleValuesDistanceCalculateMethod::Of(line, &TkyxGraphLayer_AxisLine_Base::Distance));
      // Only a set of exactly 11 values is drawn; with any other count the interval keeps its end
      // ticks alone.
      if (values->Count() != 11) break;
      for (int32_t i = 0; i < values->Count(); ++i) TickPaint(ACanvas, values->Value(i), FHightPixels, ARegister);
      break;
    }
  }
}

void TkyxGraphLayer_ScaleLine_Base::PaintTo(TCanvas& ACanvas) {
  TkyxGraphLayer_Line_Base::PaintTo(ACanvas);
  if (!ShownGet()) return;
  TkyxGraphLayer_AxisLine_Base* perpendicular = PerpendicularAxisLineGet();
  if (perpendicular == nullptr) return;
  // A crossing value outside the perpendicular axis's range would put the line outside the
  // plotting area, so nothing is drawn.
  if (FPerpendicularValue < perpendicular->Range_FromGet() || FPerpendicularValue > perpendicular->Range_ToGet())
    return;
  const bool registerRegions = SelectionRegionsEmpty() && SelectableInModeCheck();
  ACanvas.Brush()->SetColor(AxisByPositionGet(Owner())->GraphInColorGet());
  ACanvas.Brush()->SetStyle(bsSolid);
  TkyxGraphLayer_ScaleLines_Base* scaleLines = ScaleLinesGet();
  const TArrayOfMeasuredData& values = scaleLines->ValuesGet();
  // Neighbouring intervals share a value, so only the first one draws its starting tick. For 0, 10
  // and 20 the first interval draws 0 and 10 and the second only 20, and no end tick is drawn or
  // registered twice.
  for (int32_t i = 1; i < scaleLines->ValuesLengthGet(); ++i)
    DivisionsDraw(ACanvas, values[static_cast<size_t>(i - 1)], values[static_cast<size_t>(i)], i == 1, true, true,
                  registerRegions);
  LineDraw(ACanvas);
  if (registerRegions)
    LineSelectionRegionAdd(*this, LineRectGet().Inflate(ACanvas.Pen()->Width() / 2 + SelectionSizeGet(), ACanvas.Pen()->Width() / 2 + SelectionSizeGet()));
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleLine_X) {
  b.Prop("PerpendicularAxis", &TkyxGraphLayer_ScaleLine_X::PerpendicularAxisGet,
         &TkyxGraphLayer_ScaleLine_X::PerpendicularAxisSet)
      .Default(gapLeft);
}

void TkyxGraphLayer_ScaleLine_X::Initialize() {
  TkyxGraphLayer_ScaleLine_Base::Initialize();
  FPerpendicularAxis = gapLeft;
}

TRect TkyxGraphLayer_ScaleLine_X::LineRectGet() {
  // The height comes from the perpendicular axis: with a left axis of 0 to 60 over pixels 300 to
  // 0, a crossing value of 20 puts the line at 200. That axis must exist, which PaintTo has
  // tested.
  const int32_t p = LineRound(PerpendicularAxisLineGet()->DataToCoord(FPerpendicularValue));
  TRect r = GraphRect();
  r.Top = p;
  r.Bottom = p;
  return r;
}

void TkyxGraphLayer_ScaleLine_X::LineDraw(TCanvas& ACanvas) {
  const TRect r = LineRectGet();
  ACanvas.MoveTo(r.Left, r.Top);
  ACanvas.LineTo(r.Right, r.Top);
}

TRect TkyxGraphLayer_ScaleLine_X::TickRectGet(double AValue, uint16_t AHeight) {
  // The position along the line comes from the layer's own axis, the crossing point from
  // LineRectGet. AHeight is added on both sides, so the tick spans twice that length.
  const int32_t c = LineRound(AxisLineGet()->DataToCoord(AValue));
  TRect r = LineRectGet();
  r.Top -= AHeight;
  r.Bottom += AHeight;
  r.Left = c;
  r.Right = c;
  return r;
}

void TkyxGraphLayer_ScaleLine_X::TickDraw(TCanvas& ACanvas, double AValue, uint16_t AHeight) {
  const TRect r = TickRectGet(AValue, AHeight);
  ACanvas.MoveTo(r.Left, r.Top);
  ACanvas.LineTo(r.Left, r.Bottom);
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_ScaleLine_Y) {
  b.Prop("PerpendicularAxis", &TkyxGraphLayer_ScaleLine_Y::PerpendicularAxisGet,
         &TkyxGraphLayer_ScaleLine_Y::PerpendicularAxisSet)
      .Default(gapBottom);
}

void TkyxGraphLayer_ScaleLine_Y::Initialize() {
  TkyxGraphLayer_ScaleLine_Base::Initialize();
  FPerpendicularAxis = gapBottom;
}

TRect TkyxGraphLayer_ScaleLine_Y::LineRectGet() {
  // Mirrors the horizontal variant: here the perpendicular axis, the bottom one by default, gives
  // the horizontal position, on whatever scale that axis uses.
  const int32_t p = LineRound(PerpendicularAxisLineGet()->DataToCoord(FPerpendicularValue));
  TRect r = GraphRect();
  r.Left = p;
  r.Right = p;
  return r;
}

void TkyxGraphLayer_ScaleLine_Y::LineDraw(TCanvas& ACanvas) {
  const TRect r = LineRectGet();
  ACanvas.MoveTo(r.Left, r.Top);
  ACanvas.LineTo(r.Left, r.Bottom);
}

TRect TkyxGraphLayer_ScaleLine_Y::TickRectGet(double AValue, uint16_t AHeight) {
  // The tick lies flat at the value's height and extends to the left and right of the line by
  // AHeight each.
  const int32_t c = LineRound(AxisLineGet()->DataToCoord(AValue));
  TRect r = LineRectGet();
  r.Left -= AHeight;
  r.Right += AHeight;
  r.Top = c;
  r.Bottom = c;
  return r;
}

void TkyxGraphLayer_ScaleLine_Y::TickDraw(TCanvas& ACanvas, double AValue, uint16_t AHeight) {
  const TRect r = TickRectGet(AValue, AHeight);
  ACanvas.MoveTo(r.Left, r.Top);
  ACanvas.LineTo(r.Right, r.Top);
}

}  // namespace kyx
