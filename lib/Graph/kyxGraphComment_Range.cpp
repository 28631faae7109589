/*
 * Marks a band between two values of a graph axis, which the user can shift as a whole or resize
 * by an edge. The two ends are bound objects owned by the range: a dynamic one keeps a value, an
 * open one reads the end of the axis range. Values become pixels through the axis line each time
 * they are needed, so the band follows the axis, and PaintTo clips the result to the plotting area
 * and stores it for later mouse tests. A resize needs MovingStateSet before the first BorderMove.
 * A changed bound reports to the range, which announces it as its own property.
 */
#include "lib/Graph/kyxGraphComment_Range.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Format.h"

namespace kyx {

// Provides the type information that RangeBoundIdRaise hands to the exception together with the
// bad id.
KYX_ENUM_TYPEINFO(TkyxGraphComment_RangeBoundId, "gcrbidFrom", "gcrbidTo")

namespace {

constexpr const char* CRangeUnitName = "kyxGraphComment_Range";
constexpr const char* CRangeInvalidBoundId = "Invalid Bound Id";
// The narrowest band an edge drag leaves, in pixels across the axis.
constexpr int32_t CRangeThicknessMinHorizontal = 50;
constexpr int32_t CRangeThicknessMinVertical = 8;

// Being noreturn, it can close the default branch of a switch in functions that must return a
// value.
[[noreturn]] void RangeBoundIdRaise(const TObject* AInstance, const char* AMethod, TkyxGraphComment_RangeBoundId AId) {
  throw EkyxCaseExpressionNotHandled(AInstance, AMethod, CRangeInvalidBoundId, TypeInfo<TkyxGraphComment_RangeBoundId>(),
                                     static_cast<int64_t>(AId));
}

// Guards each use of an id as an index into FBounds, since an enumeration variable can hold other
// values as well.
bool RangeBoundIdValid(TkyxGraphComment_RangeBoundId AId) { return AId == gcrbidFrom || AId == gcrbidTo; }

bool RangePositionIsHorizontal(TkyxGraphAxisPosition APosition) { return APosition == gapBottom || APosition == gapTop; }

// A pixel coordinate (already within +-2147483647) rounded half to even.
int32_t RangeCoordRound(double ACoord) { return static_cast<int32_t>(Round(ACoord)); }

// Closed containment of both corners, with the pixel test of TRect: a
// rectangle without height or width holds nothing.
bool RangeRectContainsRect(const TRect& AOuter, const TRect& AInner) {
  return AOuter.Contains(AInner.TopLeft()) && AOuter.Contains(AInner.BottomRight());
}

// Overlapping or touching.
bool RangeRectIntersects(const TRect& A, const TRect& B) {
  // The comparisons are strict, so a shared edge counts: a right side at 10 meets a left side at
  // 10.
  return !(A.Right < B.Left || A.Bottom < B.Top || B.Right < A.Left || B.Bottom < A.Top);
}

}  // namespace

// --- Bounds ----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphComment_RangeBound) {}
KYX_IMPLEMENT_CLASS(TkyxGraphComment_RangeBound_Open) {}
KYX_IMPLEMENT_CLASS(TkyxGraphComment_RangeBound_Dynamic) {}

// Must run before the bound is asked for its axis, coordinate or neighbour, all of which go
// through FComment. AfterConstruction calls it straight after creating the bound.
void TkyxGraphComment_RangeBound::Setup(TkyxGraphComment_CustomRange* AComment, TkyxGraphComment_RangeBoundId AId) {
  FComment = AComment;
  FId = AId;
}

TkyxGraphLayer_AxisLine_Base* TkyxGraphComment_RangeBound::AxisLineGet() const {
  KYX_ASSERT(FComment != nullptr);
  return FComment->AxisLineGet();
}

// Left unrounded, so that a shift by whole pixels can be converted back to a value without adding
// a rounding error.
double TkyxGraphComment_RangeBound::CoordGet() {
  KYX_ASSERT(FComment != nullptr);
  return FComment->ValueToCoord(ValueGet());
}

TkyxGraphComment_RangeBoundId TkyxGraphComment_RangeBound::Other(TkyxGraphComment_RangeBoundId AId) {
  KYX_ASSERT(RangeBoundIdValid(AId));
  return AId == gcrbidFrom ? gcrbidTo : gcrbidFrom;
}

// The way from this bound to the other in terms of values, not pixels: From looks up to To (1), To
// looks down to From (-1). BorderMove combines it with the axis's own direction to get a pixel
// side.
int32_t TkyxGraphComment_RangeBound::Other_Direction(TkyxGraphComment_RangeBoundId AId) {
  KYX_ASSERT(RangeBoundIdValid(AId));
  return AId == gcrbidFrom ? 1 : -1;
}

TkyxGraphComment_RangeBoundId TkyxGraphComment_RangeBound::Other() const { return Other(FId); }
int32_t TkyxGraphComment_RangeBound::Other_Direction() const { return Other_Direction(FId); }

TkyxGraphComment_RangeBound* TkyxGraphComment_RangeBound::OtherBound() const {
  KYX_ASSERT(FComment != nullptr);
  return FComment->Bound(Other());
}

// Nothing is cached: the value is the current end of the axis range, so the band keeps reaching
// that end while the axis scrolls or zooms.
TkyxMeasuredData TkyxGraphComment_RangeBound_Open::ValueGet() {
  switch (FId) {
    case gcrbidFrom: return AxisLineGet()->Range_FromGet();
    case gcrbidTo: return AxisLineGet()->Range_ToGet();
    default: RangeBoundIdRaise(this, "ValueGet", FId);
  }
}

// Writes are dropped on purpose of the callers' simplicity: CoordSet and BorderMove set both
// bounds without asking which kind they are.
void TkyxGraphComment_RangeBound_Open::ValueSet(TkyxMeasuredData) {}

// BoundNearestGet reads this distance as "cannot be grabbed", which keeps an open end from being
// chosen for a drag.
int64_t TkyxGraphComment_RangeBound_Open::DistanceTo(const TPoint&) { return CkyxGraphComment_RangeBoundDistanceNone; }

void TkyxGraphComment_RangeBound_Open::AssignTo(TPersistent*) {}

// The name must stay "Value", because BoundValueChanged filters on it before it announces
// Range_From or Range_To.
void TkyxGraphComment_RangeBound_Dynamic::ValueSet(TkyxMeasuredData AValue) { PropertyUpdate("Value", FValue, AValue); }

// Measures along the axis only; how far the point lies from the band in the other direction plays
// no part. The difference is taken in double and rounded afterwards, so the fraction of the
// bound's coordinate counts.
int64_t TkyxGraphComment_RangeBound_Dynamic::DistanceTo(const TPoint& APoint) {
  KYX_ASSERT(FComment != nullptr);
  return std::llabs(Round(static_cast<double>(FComment->PointCoordGet(APoint)) - CoordGet()));
}

void TkyxGraphComment_RangeBound_Dynamic::AssignTo(TPersistent* ADest) {
  // Copying through the setter takes the same path as any other change, so the destination's range
  // can hear of it.
  if (auto* dest = dynamic_cast<TkyxGraphComment_RangeBound_Dynamic*>(ADest)) {
    dest->ValueSet(FValue);
    return;
  }
  // An open bound keeps no value: a copy into it leaves it at the axis range.
  if (dynamic_cast<TkyxGraphComment_RangeBound_Open*>(ADest) != nullptr) return;
  TkyxGraphComment_RangeBound::AssignTo(ADest);
}

// --- TkyxGraphComment_Range -------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphComment_Range) {}

TkyxGraphComment_Range::TkyxGraphComment_Range(TPersistent* AOwner) : TkyxGraphCommentEditable(AOwner) {
  // Pixels that CustomRange adds to the border's pen width to get the distance at which an edge
  // can be grabbed.
  FBorderActivationSize = 3;
}

// Asked anew on each call, because AxisGet may answer with another axis once the preferred one is
// hidden.
TkyxGraphLayer_AxisLine_Base* TkyxGraphComment_Range::AxisLineGet() const {
  TkyxGraphLayer_Axis* axis = AxisGet();
  KYX_ASSERT(axis != nullptr);
  return axis->AxisLineGet();
}

// The axis at right angles to the range's own. Left and bottom are preferred; if the preferred one
// is hidden, its opposite is returned without a look at whether that one is visible.
TkyxGraphLayer_Axis* TkyxGraphComment_Range::AxisNormalGet() const {
  TkyxGraphLayer_Axis_ByPositionCustom* axes = AxisByPositionGet(Owner());
  KYX_ASSERT(axes != nullptr);
  const TkyxGraphAxisPosition position = AxisGet()->PositionGet();
  switch (position) {
    case gapBottom:
    case gapTop: {
      TkyxGraphLayer_Axis* left = axes->ByPositionGet(gapLeft);
      return left->Visible() ? left : axes->ByPositionGet(gapRight);
    }
    case gapLeft:
    case gapRight: {
      TkyxGraphLayer_Axis* bottom = axes->ByPositionGet(gapBottom);
      return bottom->Visible() ? bottom : axes->ByPositionGet(gapTop);
    }
    default: AssertFailed("Invalid axis position", __FILE__, __LINE__);
  }
}

void TkyxGraphComment_Range::BorderActivationSizeSet(int32_t AValue) {
  PropertyUpdate("BorderActivationSize", FBorderActivationSize, AValue);
}

// Here the id leads to Range_FromGet or Range_ToGet, while CustomRange goes the other way and
// builds those two on its own Range_BoundGet. Without that redefinition the methods would call
// each other without end; the same holds for the setters.
TkyxMeasuredData TkyxGraphComment_Range::Range_BoundGet(TkyxGraphComment_RangeBoundId AId) {
  switch (AId) {
    case gcrbidFrom: return Range_FromGet();
    case gcrbidTo: return Range_ToGet();
    default: RangeBoundIdRaise(this, "Range_BoundGet", AId);
  }
}

void TkyxGraphComment_Range::Range_BoundSet(TkyxGraphComment_RangeBoundId AId, TkyxMeasuredData AValue) {
  switch (AId) {
    case gcrbidFrom: Range_FromSet(AValue); break;
    case gcrbidTo: Range_ToSet(AValue); break;
    default: RangeBoundIdRaise(this, "Range_BoundSet", AId);
  }
}

int32_t TkyxGraphComment_Range::ThicknessMinGet() const {
  return RangePositionIsHorizontal(AxisGet()->PositionGet()) ? CRangeThicknessMinHorizontal : CRangeThicknessMinVertical;
}

void TkyxGraphComment_Range::SelectionDisabledSet(bool AValue) {
  PropertyUpdate("SelectionDisabled", FSelectionDisabled, AValue);
}

int32_t TkyxGraphComment_Range::WidthGet() { return CommentRect().Width(); }

// The width follows from the two bounds and the clipping in PaintTo, so a width given from outside
// is ignored.
void TkyxGraphComment_Range::WidthSet(int32_t) {}

// The axis decides which of the point's two coordinates counts. This lets the code for dragging,
// clipping and hit tests serve horizontal and vertical ranges alike.
int32_t TkyxGraphComment_Range::PointCoordGet(const TPoint& APoint) const { return AxisGet()->PointCoordGet(APoint); }

void TkyxGraphComment_Range::PointCoordSet(int32_t ACoord, TPoint& APoint) const {
  AxisGet()->PointCoordSet(ACoord, APoint);
}

double TkyxGraphComment_Range::ValueToCoord(TkyxMeasuredData AValue) const {
  return AxisLineGet()->DataToCoord(AValue);
}

TkyxMeasuredData TkyxGraphComment_Range::CoordToValue(double ACoord) const { return AxisLineGet()->CoordToData(ACoord); }

// Sorted by pixel, not by bound, as values may grow against the pixel direction. With From at
// pixel 400 and To at pixel 100 on a vertical axis, ALo is 100 and AHi is 400.
void TkyxGraphComment_Range::BoundCoordsGet(int32_t& ALo, int32_t& AHi) {
  const int32_t from = RangeCoordRound(ValueToCoord(Range_FromGet()));
  const int32_t to = RangeCoordRound(ValueToCoord(Range_ToGet()));
  ALo = std::min(from, to);
  AHi = std::max(from, to);
}

bool TkyxGraphComment_Range::IsOutOfView() {
  TRect line = AxisLineGet()->LineRect();
  int32_t lo = 0, hi = 0;
  BoundCoordsGet(lo, hi);
  // The band borrows the axis line's extent across the axis and takes the bounds' pixels along it,
  // so only the position along the axis decides the outcome.
  TPoint topLeft = line.TopLeft();
  TPoint bottomRight = line.BottomRight();
  PointCoordSet(lo, topLeft);
  PointCoordSet(hi, bottomRight);
  const TRect band{topLeft.X, topLeft.Y, bottomRight.X, bottomRight.Y};
  if (!(RangeRectContainsRect(line, band) && RangeRectIntersects(line, band))) {
    // The axis line is a rectangle without height (or width): grown by a
    // pixel in that direction it can hold the band's corners.
    line = line.Inflate(line.Width() == 0 ? 1 : 0, line.Height() == 0 ? 1 : 0);
  }
  // A band partly on the line is visible, but one whose edges round to the same pixel must lie on
  // the line itself. For a horizontal line from 50 to 450, edges at 20 and 80 are visible; 460 and
  // 500 are not, nor are 20 and 20.
  const bool visible = RangeRectContainsRect(line, band) || (hi > lo && RangeRectIntersects(line, band));
  return !visible;
}

void TkyxGraphComment_Range::PaintTo(TCanvas& ACanvas) {
  // Leaves CommentRect as the last visible paint set it.
  if (IsOutOfView()) return;
  int32_t lo = 0, hi = 0;
  BoundCoordsGet(lo, hi);
  const TRect r = GraphRect();
  const int32_t start = PointCoordGet(r.TopLeft());
  const int32_t end = PointCoordGet(r.BottomRight());
  // Both edges are held within the plotting area: with an area from 50 to 450, bounds at 20 and
  // 200 give 50 and 200. Across the axis the band keeps the area's full extent.
  const int32_t x1 = std::min(std::max(start, lo), end);
  const int32_t x2 = std::max(std::min(end, hi), start);
  TPoint topLeft = r.TopLeft();
  TPoint bottomRight = r.BottomRight();
  PointCoordSet(x1, topLeft);
  PointCoordSet(x2, bottomRight);
  // Has to come before the drawing steps, as BorderDraw reads CommentRect. The steps then run from
  // back to front, with the selection beneath the background and the delete icon on top.
  CommentRectSet(TRect{topLeft.X, topLeft.Y, bottomRight.X, bottomRight.Y});

  TkyxGraphCommentEditable::PaintTo(ACanvas);
  if (SelectedGet() && !FSelectionDisabled) SelectionDraw(ACanvas);
  BackgroundDraw(ACanvas);
  BorderDraw(ACanvas);
  TextDraw(ACanvas);
  DeleteIconDraw(ACanvas);
}

void TkyxGraphComment_Range::BorderDraw(TCanvas& ACanvas) {
  TBevelEdges edges = Borders();
  // No edges or all four go to the inherited drawing; the cut-off test below concerns a partial
  // choice only.
  if (edges.Empty() || TBevelEdges{beLeft, beTop, beRight, beBottom} <= edges) {
    TkyxGraphCommentEditable::BorderDraw(ACanvas);
    return;
  }
  const TRect& r = CommentRect();
  if (r.Left == r.Right) return;
  // An edge that the plotting area cuts off is no edge of the band.
  int32_t lo = 0, hi = 0;
  BoundCoordsGet(lo, hi);
  const bool horizontal = RangePositionIsHorizontal(AxisGet()->PositionGet());
  // A corner that differs from the bound's pixel was moved there by the clipping in PaintTo. If
  // the area starts at 50 and the lower bound lies at 20, the corner is at 50 and the left edge is
  // dropped.
  if (PointCoordGet(r.TopLeft()) != lo) edges.Exclude(horizontal ? beLeft : beTop);
  if (PointCoordGet(r.BottomRight()) != hi) edges.Exclude(horizontal ? beRight : beBottom);
  BorderEdgesDraw(ACanvas, edges);
}

// Shifts both bounds by the same number of pixels rather than the same amount of data, which keeps
// the band's width on screen even where the axis is not linear. A pointer step from 120 to 135
// takes edges at 100 and 200 to 115 and 215. An open bound ignores its write and stays at the end
// of the axis.
void TkyxGraphComment_Range::CoordSet(const TPoint& APoint1, const TPoint& APoint2) {
  TkyxGraphCommentEditable::CoordSet(APoint1, APoint2);
  const double delta = static_cast<double>(PointCoordGet(APoint2)) - PointCoordGet(APoint1);
  for (const TkyxGraphComment_RangeBoundId id : {gcrbidFrom, gcrbidTo}) {
    const double coord = ValueToCoord(Range_BoundGet(id));
    Range_BoundSet(id, CoordToValue(coord + delta));
  }
}

// Only the part from the top of the box down to the bottom of the text reacts, over the band's
// full width, plus the zone around the edges. Elsewhere in the band the mouse passes to whatever
// else tests the point. The answer is remembered even when it is false, so an earlier hit does not
// linger.
bool TkyxGraphComment_Range::MouseInSelection(const TPoint& APoint) {
  const TRect& box = CommentRect();
  const TRect strip{box.Left, box.Top, box.Right, TextRect().Bottom};
  const bool result = strip.Contains(APoint) || IsPointOnBorder(APoint);
  MouseInCommentRectSet(result);
  return result;
}

bool TkyxGraphComment_Range::IsPointOnBorder(const TPoint& APoint) {
  if (ReadOnly() || TextRect().Contains(APoint)) return false;
  int32_t lo = 0, hi = 0;
  BoundCoordsGet(lo, hi);
  const int64_t at = PointCoordGet(APoint);
  const int64_t size = GraphSelectionGet(Owner())->Size();
  // The limit is exclusive: with a Size of 5, an edge at 100 is hit from 96 to 104. The
  // coordinates are widened to 64 bits so the subtraction cannot overflow.
  return std::llabs(at - lo) < size || std::llabs(at - hi) < size;
}

// --- TkyxGraphComment_CustomRange -------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphComment_CustomRange) {}

// The handler is taken off before the bound is freed, so no change of a bound can reach a range
// that is being destroyed.
TkyxGraphComment_CustomRange::~TkyxGraphComment_CustomRange() {
  for (TkyxGraphComment_RangeBound*& bound : FBounds) {
    if (bound == nullptr) continue;
    bound->PropertyChangeNotificationRemove(this);
    delete bound;
    bound = nullptr;
  }
}

void TkyxGraphComment_CustomRange::AfterConstruction() {
  // The bounds come first: the steps of the construction that follow may
  // already read the range.
  FBoundIdMoving = CkyxGraphComment_RangeBoundIdNone;
  // This cannot move to the constructor: BoundClassGet is answered by the derived class, and a
  // virtual call made while a base is under construction does not get there.
  for (const TkyxGraphComment_RangeBoundId id : {gcrbidFrom, gcrbidTo}) {
    TClass cls = BoundClassGet(id);
    KYX_ASSERT(cls != nullptr && cls->InheritsFrom(TkyxGraphComment_RangeBound::StaticClass()));
    auto* bound = static_cast<TkyxGraphComment_RangeBound*>(cls->Create());
    KYX_ASSERT(bound != nullptr);
    bound->Setup(this, id);
    FBounds[id] = bound;
    bound->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphComment_CustomRange::BoundValueChanged));
  }
  TkyxGraphComment_Range::AfterConstruction();
}

// Turns a bound's change into one of the range's own properties, told apart by the sender, so
// listeners need not know the bound objects.
void TkyxGraphComment_CustomRange::BoundValueChanged(TObject* ASender, TObject*, TObject*,
                                                     const std::string& APropertyName) {
  if (!PropertyChangeNameCheck("Value", APropertyName, true)) return;
  if (ASender == FBounds[gcrbidFrom])
    PropertyChanged("Range_From");
  else if (ASender == FBounds[gcrbidTo])
    PropertyChanged("Range_To");
}

TkyxGraphComment_RangeBound* TkyxGraphComment_CustomRange::Bound(TkyxGraphComment_RangeBoundId AId) const {
  return RangeBoundIdValid(AId) ? FBounds[AId] : nullptr;
}

// Raises for an id other than the two, where Bound answers nullptr. AMethod is the caller's name
// for the exception.
TkyxGraphComment_RangeBound* TkyxGraphComment_CustomRange::BoundChecked(TkyxGraphComment_RangeBoundId AId,
                                                                        const char* AMethod) const {
  if (!RangeBoundIdValid(AId)) RangeBoundIdRaise(this, AMethod, AId);
  KYX_ASSERT(FBounds[AId] != nullptr);
  return FBounds[AId];
}

TkyxMeasuredData TkyxGraphComment_CustomRange::Range_BoundGet(TkyxGraphComment_RangeBoundId AId) {
  return BoundChecked(AId, "Range_BoundGet")->ValueGet();
}

void TkyxGraphComment_CustomRange::Range_BoundSet(TkyxGraphComment_RangeBoundId AId, TkyxMeasuredData AValue) {
  BoundChecked(AId, "Range_BoundSet")->ValueSet(AValue);
}

TkyxMeasuredData TkyxGraphComment_CustomRange::Range_FromGet() { return Range_BoundGet(gcrbidFrom); }
void TkyxGraphComment_CustomRange::Range_FromSet(TkyxMeasuredData AValue) { Range_BoundSet(gcrbidFrom, AValue); }
TkyxMeasuredData TkyxGraphComment_CustomRange::Range_ToGet() { return Range_BoundGet(gcrbidTo); }
void TkyxGraphComment_CustomRange::Range_ToSet(TkyxMeasuredData AValue) { Range_BoundSet(gcrbidTo, AValue); }

// Copies bound by bound, and a pair with an open side transfers nothing. If the source has an open
// From and the destination's From is 2, it stays 2 while To is still copied.
void TkyxGraphComment_CustomRange::AssignTo(TPersistent* ADest) {
  TkyxGraphComment_Range::AssignTo(ADest);
  auto* dest = dynamic_cast<TkyxGraphComment_CustomRange*>(ADest);
  if (dest == nullptr) return;
  for (const TkyxGraphComment_RangeBoundId id : {gcrbidFrom, gcrbidTo})
    dest->BoundChecked(id, "AssignTo")->Assign(BoundChecked(id, "AssignTo"));
}

TCursor TkyxGraphComment_CustomRange::CursorGet() const {
  if (!Enabled()) {
    auto* graph = dynamic_cast<TControl*>(Owner());
    return graph != nullptr ? graph->Cursor() : crDefault;
  }
  // The cast is needed because IsPointOnBorder is not const.
  auto* self = const_cast<TkyxGraphComment_CustomRange*>(this);
  const TPoint p = GraphMouseMovePointGet(Owner());
  // The order settles overlaps: an edge wins over the delete icon. Text cannot lose to an edge,
  // because IsPointOnBorder already rejects points in it.
  if (self->IsPointOnBorder(p)) return RangePositionIsHorizontal(AxisGet()->PositionGet()) ? crSizeWE : crSizeNS;
  if (TextRect().Contains(p)) return crIBeam;
  if (MouseInDeleteRect(p)) return crHandPoint;
  return crSizeAll;
}

bool TkyxGraphComment_CustomRange::IsPointOnBorder(const TPoint& APoint) {
  if (!Enabled() || TextRect().Contains(APoint)) return false;
  // A pen width of 1 and the initial activation size of 3 give a reach of 4 pixels.
  const int64_t reach = static_cast<int64_t>(BorderPenWidth()) + BorderActivationSizeGet();
  const int64_t at = PointCoordGet(APoint);
  for (const TkyxGraphComment_RangeBoundId id : {gcrbidFrom, gcrbidTo}) {
    TkyxGraphComment_RangeBound* bound = BoundChecked(id, "IsPointOnBorder");
    if (bound->DistanceTo(APoint) > reach) continue;
    // Positive into the band, negative outside it.
    const int64_t inside = Round(static_cast<double>(at) - bound->CoordGet()) * bound->Other_Direction();
    // The grab zone is lopsided, with the full reach on one side of the edge and half of it on the
    // other. With a reach of 4, a From edge at pixel 100 answers from 96 to 102 and a To edge at
    // 200 from 198 to 204.
    if (inside <= reach / 2) return true;
  }
  return false;
}

// At equal distances From wins. If only one bound is dynamic, that one is found however far away
// the point is; with two open bounds there is nothing to drag.
TkyxGraphComment_RangeBoundId TkyxGraphComment_CustomRange::BoundNearestGet(const TPoint& APoint) {
  const int64_t from = BoundChecked(gcrbidFrom, "BoundNearestGet")->DistanceTo(APoint);
  const int64_t to = BoundChecked(gcrbidTo, "BoundNearestGet")->DistanceTo(APoint);
  if (from >= CkyxGraphComment_RangeBoundDistanceNone && to >= CkyxGraphComment_RangeBoundDistanceNone)
    return CkyxGraphComment_RangeBoundIdNone;
  return to < from ? gcrbidTo : gcrbidFrom;
}

// Fixes the edge for the whole drag; BorderMove does nothing until an edge has been chosen here.
void TkyxGraphComment_CustomRange::MovingStateSet(const TPoint& APoint) { FBoundIdMoving = BoundNearestGet(APoint); }

void TkyxGraphComment_CustomRange::BorderMove(const TPoint&, const TPoint& APoint2) {
  const TRect line = AxisLineGet()->LineRect();
  const int32_t lineStart = PointCoordGet(line.TopLeft());
  const int32_t lineEnd = PointCoordGet(line.BottomRight());
  TPoint p = APoint2;
  // The pointer may leave the axis, the edge may not. std::clamp requires its limits in ascending
  // order, hence the min and max of the line's two ends.
  PointCoordSet(std::clamp(PointCoordGet(p), std::min(lineStart, lineEnd), std::max(lineStart, lineEnd)), p);

  const TkyxGraphComment_RangeBoundId id = BoundNearestGet(p);
  // The held edge moves only while it is also the nearest one. With edges at 100 and 200 and From
  // held, a jump to 180 is nearer to To and changes nothing.
  if (FBoundIdMoving == CkyxGraphComment_RangeBoundIdNone || FBoundIdMoving != id) return;
  const int32_t c = PointCoordGet(p);
  TkyxMeasuredData value = CoordToValue(c);
  if (FOnBorderMove) FOnBorderMove(this, id, value);
  TkyxGraphComment_RangeBound* bound = BoundChecked(id, "BorderMove");
  bound->ValueSet(value);

  TkyxGraphComment_RangeBound* other = bound->OtherBound();
  const int32_t thickness = ThicknessMinGet();
  // Measured from the pointer's position, where the dragged edge has just been put. At or above
  // the minimum the other edge stays untouched.
  if (other->DistanceTo(p) >= thickness) return;
  // The other edge goes ThicknessMin pixels ahead of the dragged one, on
  // the side into the band whichever way the axis runs.
  const double step = CoordToValue(static_cast<double>(c) + 1) - CoordToValue(c);
  // Tells whether values rise (1) or fall (-1) with growing pixels; if the two converted values
  // are equal, the sign is 0 and the other edge lands on the pointer.
  const int32_t sign = step > 0 ? 1 : (step < 0 ? -1 : 0);
  const int64_t u = static_cast<int64_t>(thickness) * bound->Other_Direction();
  // On a horizontal axis with rising values, From dragged to 160 while To is at 200 leaves 40 of
  // the 50 pixels, so To is pushed to 210. On a vertical axis with values growing upwards the sign
  // is -1, and From at 300 puts To at 292, eight pixels higher.
  other->ValueSet(CoordToValue(static_cast<double>(c) + static_cast<double>(u * sign)));
}

// --- The typed classes -----------------------------------------------------------------

namespace {

// Every class but the bottom axis maps to the left one, which is enough for the two axis classes
// instantiated below. Another axis class needs its own branch.
template <class TAxisClass>
constexpr TkyxGraphAxisPosition RangeAxisClassPosition() {
  if constexpr (std::is_same_v<TAxisClass, TkyxGraphLayer_Axis_Bottom>)
    return gapBottom;
  else
    return gapLeft;
}

}  // namespace

// Answers the call from AfterConstruction, so the template arguments alone decide which end is
// open.
template <class TAxisClass, class TFromBound, class TToBound>
TClass TkyxGraphComment_RangeT<TAxisClass, TFromBound, TToBound>::BoundClassGet(
    TkyxGraphComment_RangeBoundId AId) const {
  switch (AId) {
    case gcrbidFrom: return TFromBound::StaticClass();
    case gcrbidTo: return TToBound::StaticClass();
    default: RangeBoundIdRaise(this, "BoundClassGet", AId);
  }
}

template <class TAxisClass, class TFromBound, class TToBound>
TkyxGraphLayer_Axis* TkyxGraphComment_RangeT<TAxisClass, TFromBound, TToBound>::AxisGet() const {
  KYX_ASSERT(Owner() != nullptr);
  TkyxGraphLayer_Axis_ByPositionCustom* axes = AxisByPositionGet(Owner());
  KYX_ASSERT(axes != nullptr);
  TkyxGraphLayer_Axis* axis = axes->ByPositionGet(RangeAxisClassPosition<TAxisClass>());
  KYX_ASSERT(axis != nullptr);
  // The opposite axis steps in when the preferred one is hidden or when FUseAlternativeAxis asks
  // for it. As this is decided on each call, the same bound values are then read on the other
  // axis's scale.
  if (axis->Visible() && !FUseAlternativeAxis) return axis;
  return axis->AlternativeGet();
}

// ALength is in data units: 5 and 20 give a range from 5 to 25. From is set first, so for a moment
// the new From stands beside the old To.
template <class TAxisClass>
void TkyxGraphComment_Range_Def<TAxisClass>::_tDynamic::RangeUpdate(TkyxMeasuredData AFrom,
                                                                    TkyxMeasuredData ALength) {
  this->Range_FromSet(AFrom);
  this->Range_ToSet(AFrom + ALength);
}

// The member templates are defined in this source file, so other units can link only the
// combinations instantiated here. A new pairing of axis and bounds needs a line of its own.
template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Bottom, TkyxGraphComment_RangeBound_Dynamic,
                                       TkyxGraphComment_RangeBound_Dynamic>;
template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Bottom, TkyxGraphComment_RangeBound_Open,
                                       TkyxGraphComment_RangeBound_Dynamic>;
template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Bottom, TkyxGraphComment_RangeBound_Dynamic,
                                       TkyxGraphComment_RangeBound_Open>;
template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Left, TkyxGraphComment_RangeBound_Dynamic,
                                       TkyxGraphComment_RangeBound_Dynamic>;
template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Left, TkyxGraphComment_RangeBound_Open,
                                       TkyxGraphComment_RangeBound_Dynamic>;
template class TkyxGraphComment_RangeT<TkyxGraphLayer_Axis_Left, TkyxGraphComment_RangeBound_Dynamic,
                                       TkyxGraphComment_RangeBound_Open>;
template class TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Bottom>::_tDynamic;
template class TkyxGraphComment_Range_Def<TkyxGraphLayer_Axis_Left>::_tDynamic;

namespace {

// The stored values: those of the dynamic bounds.
template <class T>
void RangeFromPublish(TClassBuilder<T>& b) {
  b.Prop("Range_From", &T::Range_FromGet, &T::Range_FromSet).NoDefault();
}
template <class T>
void RangeToPublish(TClassBuilder<T>& b) {
  b.Prop("Range_To", &T::Range_ToGet, &T::Range_ToSet).NoDefault();
}

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxGraphComment_RangeX) {
  RangeFromPublish(b);
  RangeToPublish(b);
}
// One bound is published where the other is open, since an open bound would ignore a value written
// to it.
KYX_IMPLEMENT_CLASS(TkyxGraphComment_RangeX_Left) { RangeToPublish(b); }
KYX_IMPLEMENT_CLASS(TkyxGraphComment_RangeX_Right) { RangeFromPublish(b); }
KYX_IMPLEMENT_CLASS(TkyxGraphComment_RangeY) {
  RangeFromPublish(b);
  RangeToPublish(b);
}
KYX_IMPLEMENT_CLASS(TkyxGraphComment_RangeY_Bottom) { RangeToPublish(b); }
KYX_IMPLEMENT_CLASS(TkyxGraphComment_RangeY_Top) { RangeFromPublish(b); }

// --- Registration -------------------------------------------------------------------------

namespace {

// Registration lets the class be found by its name. A new concrete range class has to be added to
// this list.
void Range_Initialize() {
  for (TClass cls : {TkyxGraphComment_RangeX::StaticClass(), TkyxGraphComment_RangeX_Left::StaticClass(),
                     TkyxGraphComment_RangeX_Right::StaticClass(), TkyxGraphComment_RangeY::StaticClass(),
                     TkyxGraphComment_RangeY_Bottom::StaticClass(), TkyxGraphComment_RangeY_Top::StaticClass()})
    RegisterClass(cls);
}

}  // namespace

void kyxGraphComment_Range_UnitRegister() {
  // The check makes repeated calls harmless: the unit is entered once, and Range_Initialize is
  // handed over as its start-up routine rather than called here.
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered(CRangeUnitName)) units->UnitRegister(CRangeUnitName, &Range_Initialize, nullptr, 2, false);
}

}  // namespace kyx
