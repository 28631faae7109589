/*
 * Presents the graph's range selection, which is kept as two pixel points, as data values on one
 * axis, and moves those points when a value is set. Getters convert pixels to data on each call;
 * setters go back to pixels through BoundSet. The caches remember the chosen data values, from
 * which AxisChanged puts the edges back after a zoom. Two counters, one in the item and one on the
 * selection shared by its items, keep such moves from being taken for new choices. The list class
 * finds, creates and deletes items by selection and axis.
 */
#include "lib/Graph/kyxGraph_AxisDataRanges.h"

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphRangeSelectionText.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraph_AxisDataRange_Bound, "kyxgadrbFrom", "kyxgadrbTo")

KYX_IMPLEMENT_CLASS(TkyxGraph_AxisDataRange) {
  using T = TkyxGraph_AxisDataRange;
  // Axis_ has no setter and is read-only; setting one of the other three ends in BoundSet.
  b.Prop("Axis_", &T::Axis_);
  b.Prop("Delta_", &T::Delta_, &T::Delta_Set);
  b.Prop("From_", &T::From_, &T::From_Set);
  b.Prop("To_", &T::To_, &T::To_Set);
}

KYX_IMPLEMENT_CLASS(TkyxGraph_AxisDataRanges) {}

namespace {

constexpr char CModule[] = "Graph/Sources/kyxGraphLayer_RangeSelection";
constexpr char CUnitName[] = "kyxGraph_AxisDataRanges";

// The caller passes its own __LINE__, since the macro used in here would report the same line for
// every failure.
void ModuleAssert(bool ACondition, int ALine) {
  if (!ACondition) AssertFailed(nullptr, CModule, ALine);
}

int32_t Sign(double AValue) { return AValue > 0 ? 1 : AValue < 0 ? -1 : 0; }

// The graph's axis at the position for the selection's graph.
TkyxGraphLayer_Axis* AxisOf(TkyxGraphLayer_RangeSelection* ARange, TkyxGraphAxisPosition APosition) {
  TkyxGraphLayer_Axis_ByPositionCustom* axes = AxisByPositionGet(ARange->Owner());
  KYX_ASSERT(axes != nullptr);
  return axes->ByPositionGet(APosition);
}

// A name for display: "Axis" removed in any letter case, the first no-break
// space made a blank, blanks and control characters trimmed, the first
// blank made a no-break space.
std::string AxisNameClean(std::string AName) {
  // After an erase, i stays where it is, so the text that moved up is tested too and "AxisAxis"
  // vanishes completely. Writing the limit as i + 4 <= size avoids an unsigned underflow for names
  // shorter than four bytes.
  for (size_t i = 0; i + 4 <= AName.size();) {
    if (std::tolower(static_cast<unsigned char>(AName[i])) == 'a' &&
        std::tolower(static_cast<unsigned char>(AName[i + 1])) == 'x' &&
        std::tolower(static_cast<unsigned char>(AName[i + 2])) == 'i' &&
        std::tolower(static_cast<unsigned char>(AName[i + 3])) == 's')
      AName.erase(i, 4);
    else
      ++i;
  }
  // The no-break space takes two bytes. It becomes a plain blank first so that the trimming can
  // remove it: "Left", no-break space, "Axis" loses "Axis", then the trailing blank, and ends as
  // "Left".
  const size_t nbsp = AName.find(CNoBreakSpace);
  if (nbsp != std::string::npos) AName.replace(nbsp, 2, " ");
  size_t first = 0;
  while (first < AName.size() && static_cast<unsigned char>(AName[first]) <= ' ') ++first;
  size_t last = AName.size();
  while (last > first && static_cast<unsigned char>(AName[last - 1]) <= ' ') --last;
  AName = AName.substr(first, last - first);
  // After trimming, a blank found here lies between two words. Only the first one is replaced, so
  // a name of three words can still wrap at the second gap.
  const size_t blank = AName.find(' ');
  if (blank != std::string::npos) AName.replace(blank, 1, CNoBreakSpace);
  return AName;
}

void RegisterClasses() {
  RegisterClass(TkyxGraph_AxisDataRange::StaticClass());
  RegisterClass(TkyxGraph_AxisDataRanges::StaticClass());
}

// Holds the lock counter up while the item moves an edge itself.
class TBoundLock {
public:
  // FNested takes the state before the increment: it is false for the outermost lock and true for
  // one made while another is held. The destructor lowers the counter on every way out, including
  // exceptions.
  explicit TBoundLock(int32_t& ACount) : FCount(ACount), FNested(ACount++ > 0) {}
  ~TBoundLock() { --FCount; }
  TBoundLock(const TBoundLock&) = delete;
  TBoundLock& operator=(const TBoundLock&) = delete;
  bool Nested() const { return FNested; }

private:
  int32_t& FCount;
  bool FNested;
};

}  // namespace

// --- TkyxGraph_AxisDataRange -------------------------------------------------------------

TkyxGraph_AxisDataRange::TkyxGraph_AxisDataRange(TkyxGraphLayer_RangeSelection* ARange,
                                                 TkyxGraphAxisPosition AAxisPosition) {
  // Checked before the first use of ARange.
  ModuleAssert(ARange != nullptr, __LINE__);
  FRange = ARange;
  FRange->FreeNotifications()->Add(TNotifyEvent::Of(this, &TkyxPersistent::FreeOnNotify));
  FRange->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraph_AxisDataRange::RangeChanged));
  FAxis = AxisOf(ARange, AAxisPosition);
  FAxis->FreeNotifications()->Add(TNotifyEvent::Of(this, &TkyxPersistent::FreeOnNotify));
  // One handler serves the axis, its line and its text; AxisChanged tells them apart by the
  // initiator.
  const TkyxPropertyChangeNotifyEvent axisChanged =
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraph_AxisDataRange::AxisChanged);
  FAxis->PropertyChangeNotificationAdd(axisChanged);
  // The axis frees its sub-layers before it tells of its own end: the item
  // forgets them as they go.
  const TNotifyEvent subLayerFreed = TNotifyEvent::Of(this, &TkyxGraph_AxisDataRange::SubLayerFreed);
  FAxisLine = FAxis->AxisLineGet();
  FAxisLine->FreeNotifications()->Add(subLayerFreed);
  FAxisLine->PropertyChangeNotificationAdd(axisChanged);
  FAxisText = FAxis->AxisTextGet();
  FAxisText->FreeNotifications()->Add(subLayerFreed);
  FAxisText->PropertyChangeNotificationAdd(axisChanged);
  // The caches start at the selection's bounds, so that a zoom before the
  // first drag keeps the selection where it is instead of moving its edges
  // to the value 0.
  RawBoundsGet(FCache_From, FCache_To);
}

TkyxGraph_AxisDataRange::~TkyxGraph_AxisDataRange() { LinksRemove(); }

// Links that SubLayerFreed has already cleared are skipped, and each one removed here is set to
// null, so a second call finds nothing to do.
void TkyxGraph_AxisDataRange::LinksRemove() {
  for (TkyxPersistent* sub : {FAxisLine, FAxisText}) {
    if (sub == nullptr) continue;
    sub->PropertyChangeNotificationRemove(this);
    sub->FreeNotificationRemove(this);
  }
  FAxisLine = nullptr;
  FAxisText = nullptr;
  if (FAxis != nullptr) {
    FAxis->PropertyChangeNotificationRemove(this);
    FAxis->FreeNotificationRemove(this);
    FAxis = nullptr;
  }
  if (FRange != nullptr) {
    FRange->PropertyChangeNotificationRemove(this);
    FRange->FreeNotificationRemove(this);
    FRange = nullptr;
  }
}

// Compares addresses only. Without its axis line the item can convert no values: RangeChanged and
// AxisChanged then return early, and AxisLineGet fails its check.
void TkyxGraph_AxisDataRange::SubLayerFreed(TObject* ASender) {
  if (ASender == FAxisLine) FAxisLine = nullptr;
  if (ASender == FAxisText) FAxisText = nullptr;
}

TkyxGraphLayer_AxisLine_Base* TkyxGraph_AxisDataRange::AxisLineGet() const {
  KYX_ASSERT(FAxisLine != nullptr);
  return static_cast<TkyxGraphLayer_AxisLine_Base*>(FAxisLine);
}

// --- Values

void TkyxGraph_AxisDataRange::RawBoundsGet(TkyxMeasuredData& AFrom, TkyxMeasuredData& ATo) const {
  // Each edge goes from point to the coordinate along this axis and from there to data. The two
  // are sorted afterwards because the selection can be dragged either way and pixels may run
  // against the values: if pixel 300 means 20 and pixel 100 means 80, the result is 20 and 80. The
  // bounds are not limited to the axis range.
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  const TkyxMeasuredData a = line->CoordToData(FAxis->PointCoordGet(FRange->RawCoordFrom()));
  const TkyxMeasuredData b = line->CoordToData(FAxis->PointCoordGet(FRange->RawCoordTo()));
  AFrom = std::min(a, b);
  ATo = std::max(a, b);
}

TkyxMeasuredData TkyxGraph_AxisDataRange::From_() const {
  TkyxMeasuredData from = 0, to = 0;
  RawBoundsGet(from, to);
  // Only the lower end is limited here, and To_ limits only the upper one. With raw bounds 10 and
  // 40 on an axis showing 20 to 100, From_ answers 20 and To_ answers 40.
  return std::max(from, AxisLineGet()->Range_FromGet());
}

TkyxMeasuredData TkyxGraph_AxisDataRange::To_() const {
  TkyxMeasuredData from = 0, to = 0;
  RawBoundsGet(from, to);
  return std::min(to, AxisLineGet()->Range_ToGet());
}

TkyxGraph_AxisDataRange_Bound TkyxGraph_AxisDataRange::Delta_StartAtBound() const {
  // Finds the edge on which the drag began, comparing whole pixels because the way through data
  // values is not exact. If the pixels differ, the answer is kyxgadrbTo, also when they differ
  // because From_ was limited to the axis range.
  const double from = detail::RoundHalfEven(AxisLineGet()->DataToCoord(From_()));
  const int32_t start = FAxis->PointCoordGet(TkyxCanvasCoordinatePoint::ToPoint(FRange->CoordStart()));
  return from == start ? kyxgadrbFrom : kyxgadrbTo;
}

void TkyxGraph_AxisDataRange::From_Set(TkyxMeasuredData AValue) {
  // The cache takes the value as given, not the value of the pixel it landed on, so a later zoom
  // can place the edge more exactly. When BoundSet reports no move, the cache stays.
  if (BoundSet(From_(), AValue)) FCache_From = AValue;
}

void TkyxGraph_AxisDataRange::To_Set(TkyxMeasuredData AValue) {
  if (BoundSet(To_(), AValue)) FCache_To = AValue;
}

void TkyxGraph_AxisDataRange::Delta_Set(TkyxMeasuredData AValue) {
  // The edge where the drag began stays fixed and the other one moves. A start at From_ = 100 with
  // a delta of 50 asks for To_ = 150; a start at To_ = 200 asks for From_ = 150.
  if (Delta_StartAtBound() == kyxgadrbTo)
    From_Set(To_() - AValue);
  else
    To_Set(From_() + AValue);
}

bool TkyxGraph_AxisDataRange::BoundSet(TkyxMeasuredData AOld, TkyxMeasuredData ANew) {
  // Setting a point below makes the selection announce the change, which reaches RangeChanged; the
  // raised counter makes it ignore the item's own move. A setter called from within such an
  // announcement is refused as nested.
  TBoundLock lock(FBoundUpdatingLockCount);
  if (lock.Nested() || AOld == ANew) return false;
  // A value that is no number (or no finite one) names no pixel: the edge
  // stays where it is.
  if (!std::isfinite(ANew)) return false;
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  auto coordOf = [&](TkyxMeasuredData AValue) {
    return static_cast<int32_t>(detail::RoundHalfEven(line->DataToCoord(AValue)));
  };
  int32_t lo = coordOf(line->Range_FromGet());
  int32_t hi = coordOf(line->Range_ToGet());
  // On an axis whose pixels fall while values rise, the range start has the larger pixel.
  // std::clamp needs its limits in order.
  if (lo > hi) std::swap(lo, hi);
  const int32_t cO = coordOf(AOld);
  TPoint start = TkyxCanvasCoordinatePoint::ToPoint(FRange->CoordStart());
  TPoint current = TkyxCanvasCoordinatePoint::ToPoint(FRange->CoordCurrent());
  // The caller names the edge by its old value only, so the point on that pixel is looked up. Both
  // points are clamped first because AOld comes from From_ or To_, which are limited to the axis
  // range. If CoordCurrent does not match, CoordStart is moved.
  const bool movingCurrent = std::clamp(FAxis->PointCoordGet(current), lo, hi) == cO;
  TPoint& moving = movingCurrent ? current : start;
  const int32_t other = std::clamp(FAxis->PointCoordGet(movingCurrent ? start : current), lo, hi);
  // With the other edge at pixel 100 and the old one at 150, a new pixel of 90 turns the sign from
  // 1 to -1 and one of 100 turns it to 0; both are refused.
  int32_t cN = coordOf(ANew);
  // An edge never crosses or reaches the other edge: such a value leaves
  // the edge where it is.
  if (Sign(cN - other) != Sign(cO - other)) return false;
  // A change too small for a whole pixel still moves the edge by one, in
  // the direction of the change, while there is room.
  if (cN == cO && std::abs(cN - other) > 1) {
    // Tries the next higher pixel to learn which way the values run. If 50 lies at pixel 200,
    // 50.01 is wanted and pixel 201 means 49.9, the signs differ and the edge goes to 199.
    const int32_t s = Sign(line->CoordToData(cN + 1) - AOld) == Sign(ANew - AOld) ? 1 : -1;
    cN += s;
    if (cN == other) cN = cO;
  }
  // Changes the local copy that moving refers to; the selection learns of it only through the
  // setter below.
  FAxis->PointCoordSet(cN, moving);
  const TkyxCanvasCoordinatePoint point = TkyxCanvasCoordinatePoint::Create(moving.X, moving.Y);
  if (movingCurrent)
    FRange->CoordCurrentSet(point);
  else
    FRange->CoordStartSet(point);
  // False when the edge ends on its old pixel, which tells From_Set and To_Set to keep their
  // caches.
  return cN != cO;
}

bool TkyxGraph_AxisDataRange::ContainsPoint(const TPoint& APoint, double AMaxDeviation) const {
  // The raw edges may come in either order, hence the two cases below. Edges at 300 and 100 with a
  // deviation of 4 accept 96 to 304, both ends included.
  const double a = FAxis->PointCoordGet(FRange->RawCoordFrom());
  const double b = FAxis->PointCoordGet(FRange->RawCoordTo());
  const double p = FAxis->PointCoordGet(APoint);
  if (a < b) return a - AMaxDeviation <= p && p <= b + AMaxDeviation;
  return b - AMaxDeviation <= p && p <= a + AMaxDeviation;
}

std::string TkyxGraph_AxisDataRange::Axis_() const {
  // Caption, name and default name are tried in turn until one is not empty after cleaning; a
  // caption of just "Axis" therefore falls through to the name.
  std::string name = AxisNameClean(FAxis->CaptionGet());
  if (name.empty()) name = AxisNameClean(FAxis->NameGet());
  if (name.empty()) name = AxisNameClean(FAxis->NameDefaultGet());
  // The text layer may be freed before the item, so the link is tested first. A title "Frequency"
  // and a name "Left" give "Frequency (Left)", joined by a no-break space.
  const std::string title = FAxisText != nullptr ? FAxis->AxisTextGet()->CaptionGet() : std::string();
  if (title.empty()) return name;
  return name.empty() ? title : title + CNoBreakSpace + "(" + name + ")";
}

// --- Editor ranges

TkyxMeasuredData TkyxGraph_AxisDataRange::PixelStepGet(TkyxMeasuredData AValue) const {
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  const double p = line->DataToCoord(AValue);
  // The sign of the ratio tells which neighbouring pixel holds the larger value, so both
  // differences below come out positive.
  const bool rising = line->MappingGet().Ratio > 0;
  const TkyxMeasuredData up = line->CoordToData(rising ? p + 1 : p - 1);
  const TkyxMeasuredData down = line->CoordToData(rising ? p - 1 : p + 1);
  // On a logarithmic axis the two neighbours are not equally far away. For 100 between 98 and 103
  // the step is 2, the finer of the two.
  return std::min(AValue - down, up - AValue);
}

// The other edge limits the editor on one side and the axis range on the other, matching BoundSet,
// which refuses to let edges cross.
void TkyxGraph_AxisDataRange::From__RangeGet(Variant& AMinValue, Variant& AMaxValue, Variant& AStepping) const {
  AMinValue = AxisLineGet()->Range_FromGet();
  AMaxValue = To_();
  AStepping = PixelStepGet(From_());
}

void TkyxGraph_AxisDataRange::To__RangeGet(Variant& AMinValue, Variant& AMaxValue, Variant& AStepping) const {
  AMinValue = From_();
  AMaxValue = AxisLineGet()->Range_ToGet();
  AStepping = PixelStepGet(To_());
}

void TkyxGraph_AxisDataRange::Delta__RangeGet(Variant& AMinValue, Variant& AMaxValue, Variant& AStepping) const {
  AMinValue = int32_t{0};
  // Follows the choice made in Delta_Set, so limit and step belong to the edge that would move. On
  // an axis of 0 to 100, a start at To_ = 80 allows a delta up to 80, and a start at From_ = 30
  // allows one up to 70.
  if (Delta_StartAtBound() == kyxgadrbTo) {
    AMaxValue = To_() - AxisLineGet()->Range_FromGet();
    AStepping = PixelStepGet(From_());
  } else {
    AMaxValue = AxisLineGet()->Range_ToGet() - From_();
    AStepping = PixelStepGet(To_());
  }
}

// --- Notifications

void TkyxGraph_AxisDataRange::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  // Delta_ and the editor ranges are computed from the bounds, so they are announced along with
  // them, ahead of the bound's own name. The qualified calls go straight to the base class and do
  // not enter this override again.
  if (AInitiator == this && (APropertyName == "From_" || APropertyName == "To_")) {
    for (const char* name : {"Delta_", "Delta__Range", "To__Range", "From__Range"})
      TkyxPersistent::DoPropertyChanged(this, name);
  }
  TkyxPersistent::DoPropertyChanged(AInitiator, APropertyName);
}

void TkyxGraph_AxisDataRange::RangeChanged(TObject* /*ASender*/, TObject* /*AReceiver*/, TObject* AInitiator,
                                           const std::string& APropertyName) {
  // Only changes that the selection itself began count, and none while BoundSet is moving an edge.
  if (AInitiator != FRange || FBoundUpdatingLockCount > 0 || FAxisLine == nullptr) return;
  // Another axis moving the edges back onto its own data after a zoom is no
  // change of the selection: the pixels it chose are not this axis's data.
  if (FRange->FDataRangesReapplying > 0) return;
  const bool start = APropertyName == "CoordStart";
  if (!start && APropertyName != "CoordCurrent") return;
  TkyxMeasuredData from = 0, to = 0;
  // Raw bounds, so the cache is not cut to the axis range. Only the cache of the moved edge is
  // updated below; the other keeps its value.
  RawBoundsGet(from, to);
  const TkyxCanvasCoordinatePoint& point = start ? FRange->CoordStart() : FRange->CoordCurrent();
  const int32_t coord = FAxis->PointCoordGet(TkyxCanvasCoordinatePoint::ToPoint(point));
  // The pixel of the lower bound, rounded: the way back from pixel to data
  // and to pixel again need not give the integer exactly (a logarithmic
  // axis seldom does).
  if (detail::RoundHalfEven(AxisLineGet()->DataToCoord(from)) == coord)
    PropertyUpdate("From_", FCache_From, from);
  else
    PropertyUpdate("To_", FCache_To, to);
}

void TkyxGraph_AxisDataRange::AxisChanged(TObject* /*ASender*/, TObject* /*AReceiver*/, TObject* AInitiator,
                                          const std::string& APropertyName) {
  if (FAxisLine == nullptr) return;
  // FAxisText can be null after SubLayerFreed, so a null initiator must be ruled out before the
  // comparison, or it would match.
  if ((AInitiator == FAxis || (AInitiator != nullptr && AInitiator == FAxisText)) &&
      PropertyChangeNameCheck(std::string("Caption"), APropertyName))
    PropertyChanged("Axis_");
  if (AInitiator != FAxisLine ||
      !PropertyChangeNamesCheckC(TkyxGraphLayer_AxisLine_Base::StaticClass(), AInitiator,
                                 TkyxPropertyNames{"AxisType", "Range_From", "Range_To"}, APropertyName))
    return;
  TkyxGraphLayer_AxisLine_Base* line = AxisLineGet();
  const TkyxMeasuredData cf = FCache_From;
  const TkyxMeasuredData ct = FCache_To;
  // The re-application keeps the caches, this item's and those of the
  // selection's other items: a zoom in and back out returns the selection
  // to the same data, also with two visible axes of one direction.
  struct TReapplying {
    // A count and not a flag, so that after nested re-applications only the end of the outermost
    // one lets RangeChanged react again.
    explicit TReapplying(int32_t& ACount) : Count(ACount) { ++Count; }
    ~TReapplying() { --Count; }
    int32_t& Count;
  } reapplying(FRange->FDataRangesReapplying);
  if (ct < From_() || cf > To_()) {
    BoundSet(To_(), std::min(line->Range_ToGet(), ct));
    BoundSet(From_(), std::max(cf, line->Range_FromGet()));
  } else {
    // The targets are cut to the visible range while the caches stay whole. Cached bounds 20 and
    // 80 on an axis zoomed to 50 to 100 put the edges at 50 and 80, and the cached 20 is still
    // there for zooming out.
    BoundSet(From_(), std::max(cf, line->Range_FromGet()));
    BoundSet(To_(), std::min(line->Range_ToGet(), ct));
  }
}

// --- TkyxGraph_AxisDataRanges ----------------------------------------------------------

int32_t TkyxGraph_AxisDataRanges::IndexOf(TkyxGraphAxisPosition AAxisPosition) const {
  // Matches by axis alone and returns the highest fitting index; when several selections share a
  // list, Force and Delete compare the selection as well.
  for (int32_t i = CountGet() - 1; i >= 0; --i) {
    TkyxGraph_AxisDataRange* item = ItemTGet(i);
    if (item->Axis() == AxisOf(item->Range(), AAxisPosition)) return i;
  }
  return -1;
}

TkyxGraph_AxisDataRange* TkyxGraph_AxisDataRanges::ByAxisPositionGet(TkyxGraphAxisPosition AAxisPosition) const {
  const int32_t index = IndexOf(AAxisPosition);
  // The message carries the -1 from IndexOf. Callers unsure whether an item exists can ask IndexOf
  // first.
  if (index < 0) throw EListError(Format("List Index out of bounds: %d", {index}));
  return ItemTGet(index);
}

TkyxGraph_AxisDataRange* TkyxGraph_AxisDataRanges::Force(TkyxGraphLayer_RangeSelection* ARange,
                                                        TkyxGraphAxisPosition AAxisPosition) {
  ModuleAssert(ARange != nullptr, __LINE__);
  TkyxGraphLayer_Axis* axis = AxisOf(ARange, AAxisPosition);
  for (int32_t i = CountGet() - 1; i >= 0; --i) {
    TkyxGraph_AxisDataRange* item = ItemTGet(i);
    if (item->Range() == ARange && item->Axis() == axis) return item;
  }
  // Reached only when no item joins this selection and axis, so repeated calls return the same
  // item. The list holds it; the caller must not delete it.
  auto* item = Create<TkyxGraph_AxisDataRange>(ARange, AAxisPosition);
  try {
    Add(item);
  } catch (...) {
    // Add may fail before or after it has taken the item. An item already in the list stays there;
    // otherwise it is deleted here so that it does not leak.
    if (!TkyxPersistentObjectListT<TkyxGraph_AxisDataRange>::Contains(item)) delete item;
    throw;
  }
  return item;
}

void TkyxGraph_AxisDataRanges::Delete(TkyxGraphLayer_RangeSelection* ARange, TkyxGraphAxisPosition AAxisPosition) {
  ModuleAssert(ARange != nullptr, __LINE__);
  TkyxGraphLayer_Axis* axis = AxisOf(ARange, AAxisPosition);
  // Runs backwards, so a removal does not shift items still to be visited.
  for (int32_t i = CountGet() - 1; i >= 0; --i) {
    // Deleting one item can shorten the list by more than one entry, so the index is checked again
    // before use.
    if (i >= CountGet()) continue;
    TkyxGraph_AxisDataRange* item = ItemTGet(i);
    // Freeing an item takes it out of the list.
    if (item->Range() == ARange && item->Axis() == axis) delete item;
  }
}

void kyxGraph_AxisDataRanges_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The check lets this function be called repeatedly; the classes are registered through the
  // callback passed here.
  if (!units->IsUnitRegistered(CUnitName)) units->UnitRegister(CUnitName, &RegisterClasses, nullptr, 2, false);
}

}  // namespace kyx
