/*
 * Keeps a layer's points as plain value records in one resizable array and presents them through a
 * few reusable element objects. The list hands out one shared element and rebinds it to the index
 * asked for; selecting an element or capturing the mouse on it locks it to its index, and another
 * element takes the shared place. Elements cache a pointer into the array, so a change of storage
 * has to be followed by a refresh. Pixel positions are computed from the records through the
 * layer's axis lines, and drags travel the reverse route, where the data source may decline them.
 * The searches expect records in ascending X.
 */
#include "lib/Graph/kyxGraphLayer_DataPoint.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraphLayer_DataPoint_Kind, "kyxgldpkNone", "kyxgldpkVertEditable", "kyxgldpkHorzEditable",
                  "kyxgldpkBothEditable")
KYX_ENUM_TYPEINFO(TkyxGraphLayer_DataPoint_Shape, "kyxgldpsDefault", "kyxgldpsEllipse", "kyxgldpsVertLine")

namespace {

// Passes a null object to AssertFailed because free functions use this check as well. Code behind
// a check dereferences what was tested, so it relies on a failed check not returning.
void DataPointUnitCheck(bool ACondition, int ALine) {
  if (!ACondition) AssertFailed(nullptr, CkyxGraphLayer_DataPoint_Module, ALine);
}
// A macro, so that __LINE__ expands at the place of the check and the failure names that line
// rather than one in the helper.
#define KYX_DATAPOINT_CHECK(cond) DataPointUnitCheck((cond), __LINE__)

// The largest pixel coordinate an axis line hands out.
constexpr double CDataPointCoordLimit = TkyxGraphAxisLineMapping::CCoordMax;

// The axis lines clamp their results; the pixel shift may carry a
// coordinate past the limit again.
double DataPointCoordClamp(double AValue) { return std::clamp(AValue, -CDataPointCoordLimit, CDataPointCoordLimit); }

int32_t DataPointCoordRound(double AValue) { return static_cast<int32_t>(Round(AValue)); }

// Keeps a dragged coordinate at least 2 pixels inside the plotting area on
// the side it would leave.
int32_t DataPointDragClamp(int32_t AValue, int32_t ALow, int32_t AHigh) {
  // Only a value beyond an edge is moved. With ALow 10 and AHigh 100, 9 becomes 12 and 103 becomes
  // 98, while 10 and 100 pass unchanged.
  if (AValue < ALow) AValue = ALow + 2;
  if (AValue > AHigh) AValue = AHigh - 2;
  return AValue;
}

TkyxGraphLayer_AxisLine_Base* DataPointAxisLineOf(TkyxGraphLayer_Axis* AAxis) {
  KYX_DATAPOINT_CHECK(AAxis != nullptr);
  return AAxis->AxisLineGet();
}

// A point's pixel position from its values: X on the X axis line plus the
// layer's X shift, Y through the layer's line data on the Y axis line.
double DataPointCoordXOf(TkyxGraphLayer_Data* ALayer, TkyxGraphLayer_AxisLine_Base* ALine, double AX) {
  // The shift is added in pixels after the axis conversion, so CoordXSet and CoordsSet must
  // subtract it before they convert back.
  return DataPointCoordClamp(ALine->DataToCoord(AX) + ALayer->ShiftX());
}

double DataPointCoordYOf(TkyxGraphLayer_Data* ALayer, TkyxGraphLayer_AxisLine_Base* ALine, double AY) {
  // Y passes two conversions, data to line data and then line data to pixels. The setters undo
  // them in the opposite order.
  return DataPointCoordClamp(ALine->DataToCoord(ALayer->DataToLineData(AY)));
}

// Called from the element's constructor initializer, before the base class is built, so a null
// list or one being destroyed is refused before an element starts to exist.
TPersistent* DataPointOwnerGet(TkyxGraphLayer_DataPoints* ADataPoints) {
  KYX_DATAPOINT_CHECK(ADataPoints != nullptr);
  EkyxDestroyInProgress::CheckRaise(ADataPoints->InDestroy());
  return ADataPoints->Owner();
}

// Gives each element class a plain function with one common signature, which its class record
// stores and DataPointGet later calls through FDataPointClass.
template <class T>
TkyxGraphLayer_DataPoint* DataPointCreate(TkyxGraphLayer_DataPoints* ADataPoints) {
  return Create<T>(ADataPoints);
}

}  // namespace

// --- TkyxGraphLayer_DataPoints_Values -------------------------------------------------

TkyxGraphLayer_DataPoints_Values TkyxGraphLayer_DataPoints_Values::OfRecords(
    const TkyxGraphLayer_DataPoint_Data* ARecords, int32_t ACount) {
  // The view stores two base pointers and a byte stride instead of copying values, so one reader
  // serves both records and separate arrays. It is usable only as long as the memory behind it
  // stays in place; a change of the list's capacity ends that.
  TkyxGraphLayer_DataPoints_Values result;
  if (ARecords == nullptr || ACount <= 0) return result;
  result.FX = reinterpret_cast<const char*>(&ARecords->X);
  result.FY = reinterpret_cast<const char*>(&ARecords->Y);
  result.FStride = static_cast<ptrdiff_t>(sizeof(TkyxGraphLayer_DataPoint_Data));
  result.FCount = ACount;
  return result;
}

TkyxGraphLayer_DataPoints_Values TkyxGraphLayer_DataPoints_Values::OfArrays(const double* AX, const double* AY,
                                                                            int32_t ACount, bool ACorrect) {
  TkyxGraphLayer_DataPoints_Values result;
  // Missing input gives back the default view, so callers need no null test of their own.
  if (AX == nullptr || AY == nullptr || ACount <= 0) return result;
  result.FX = reinterpret_cast<const char*>(AX);
  result.FY = reinterpret_cast<const char*>(AY);
  // X and Y lie in separate arrays here, so the step from one value to the next is a single
  // double, not a whole record.
  result.FStride = static_cast<ptrdiff_t>(sizeof(double));
  result.FCount = ACount;
  result.FCorrect = ACorrect;
  return result;
}

double TkyxGraphLayer_DataPoints_Values::Correct(double AValue) { return DataSourceValueCorrect(AValue); }

// --- TkyxGraphLayer_DataPoint_Data ---------------------------------------------------

void TkyxGraphLayer_DataPoint_Data::RangeUpdate(double& AMinX, double& AMaxX, double& AMinY, double& AMaxY) const {
  // Widens the range and never narrows it, so the caller has to supply starting bounds. A NaN
  // fails both comparisons and leaves the bounds of its axis as they were.
  if (X < AMinX) AMinX = X;
  if (X > AMaxX) AMaxX = X;
  if (Y < AMinY) AMinY = Y;
  if (Y > AMaxY) AMaxY = Y;
}

// --- TkyxGraphLayer_DataPoint --------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_DataPoint) {
  using C = TkyxGraphLayer_DataPoint;
  b.Prop("DataIndex", &C::DataIndexGet, &C::DataIndexSet).NoDefault();
  b.Prop("DataLayer", &C::DataLayerGet);
  // Read-only here; the editable subclass declares the two display values again with setters.
  b.Prop("DisplayDataX", &C::DisplayDataXGet);
  b.Prop("DisplayDataY", &C::DisplayDataYGet);
  b.Prop("Visible", &C::Visible, &C::VisibleSet).Default(true);
}

TkyxGraphLayer_DataPoint::TkyxGraphLayer_DataPoint(TkyxGraphLayer_DataPoints* ADataPoints)
    : TkyxGraphSelectableElement(DataPointOwnerGet(ADataPoints)), FDataPoints(ADataPoints) {}

TkyxGraphLayer_DataPoint::~TkyxGraphLayer_DataPoint() = default;

void TkyxGraphLayer_DataPoint::BeforeDestruction() {
  // A visible element hides itself before it goes; the record it shows must
  // not be hidden with it.
  FData = nullptr;
  // With the index at -1 and no record, DataValidGet is false and VisibleSet returns without
  // writing.
  FDataIndex = -1;
  TkyxGraphSelectableElement::BeforeDestruction();
}

TkyxGraphLayer_DataPointClass TkyxGraphLayer_DataPoint::ClassRef() {
  // A function-local static, so the pointer handed out stays valid for as long as lists keep it in
  // FDataPointClass.
  static const TkyxGraphLayer_DataPointClassRec rec{&DataPointCreate<TkyxGraphLayer_DataPoint>};
  return &rec;
}

TkyxGraphLayer_Data* TkyxGraphLayer_DataPoint::DataLayer() const {
  return FDataPoints != nullptr ? FDataPoints->DataLayer() : nullptr;
}

void TkyxGraphLayer_DataPoint::DataIndexSet(int32_t AValue) { DataIndexBind(AValue, false); }

// Attaches the element to a record and takes over its name. AForce is for Insert and CoordAdd:
// they put a fresh record at an index the shared element may already hold, and without it the
// early return would keep the old name. A locked element must not be moved to another index.
void TkyxGraphLayer_DataPoint::DataIndexBind(int32_t AIndex, bool AForce) {
  KYX_DATAPOINT_CHECK(!PositionLockedGet());
  if (AIndex == FDataIndex && !AForce) return;
  FDataIndex = AIndex;
  if (AIndex < 0) {
    // Cleared before the name is set: DoPropertyChanged writes a changed name into the bound
    // record, and the placeholder must not land in the record just left.
    FData = nullptr;
    NameSet("(n/a)");
  } else {
    // The new record is bound before NameSet for the same reason, so a name change is written to
    // the record it was read from.
    FData = DataRecordGet(AIndex);
    NameSet(FData->Name);
  }
  DataIndexChangedHandle();
}

// Hook for subclasses, called once the index, record and name are in place.
void TkyxGraphLayer_DataPoint::DataIndexChangedHandle() {}

PkyxGraphLayer_DataPoint_Data TkyxGraphLayer_DataPoint::DataRecordGet(int32_t AIndex) {
  KYX_DATAPOINT_CHECK(FDataPoints != nullptr);
  return FDataPoints->RecordAt(AIndex);
}

std::string TkyxGraphLayer_DataPoint::DataLayerGet() const {
  TkyxGraphLayer_Data* layer = DataLayer();
  return layer != nullptr ? layer->NameGet() : std::string();
}

TkyxGraphLayer_Axis* TkyxGraphLayer_DataPoint::AxisXGet() const {
  TkyxGraphLayer_Data* layer = DataLayer();
  KYX_DATAPOINT_CHECK(layer != nullptr);
  return layer->AxisXGet();
}

TkyxGraphLayer_Axis* TkyxGraphLayer_DataPoint::AxisYGet() const {
  TkyxGraphLayer_Data* layer = DataLayer();
  KYX_DATAPOINT_CHECK(layer != nullptr);
  return layer->AxisYGet();
}

double TkyxGraphLayer_DataPoint::CoordXGet() {
  // Computed afresh from the record on each call, so a change of axis range or shift shows without
  // any update of the element. DataGet fails the check when no record is bound.
  return DataPointCoordXOf(DataLayer(), DataPointAxisLineOf(AxisXGet()), DataGet()->X);
}

// Writes straight into the record, with no validation by the data source and no notification.
// CoordAdd uses it to fill a new point; moving an existing one with both goes through CoordsSet.
void TkyxGraphLayer_DataPoint::CoordXSet(double AValue) {
  DataGet()->X = DataPointAxisLineOf(AxisXGet())->CoordToData(AValue - DataLayer()->ShiftX());
}

double TkyxGraphLayer_DataPoint::CoordYGet() {
  return DataPointCoordYOf(DataLayer(), DataPointAxisLineOf(AxisYGet()), DataGet()->Y);
}

void TkyxGraphLayer_DataPoint::CoordYSet(double AValue) {
  DataGet()->Y = DataLayer()->LineDataToData(DataPointAxisLineOf(AxisYGet())->CoordToData(AValue));
}

TPoint TkyxGraphLayer_DataPoint::PointGet() { return TPoint{DataPointCoordRound(CoordXGet()), DataPointCoordRound(CoordYGet())}; }

// Gives the value the axis shows at the drawn position, not the stored X: the layer's pixel shift
// is included. With a shift of zero the two agree apart from rounding and clamping.
TkyxMeasuredData TkyxGraphLayer_DataPoint::DisplayDataXGet() {
  return DataPointAxisLineOf(AxisXGet())->CoordToData(CoordXGet());
}

// The drawn position already contains the layer's line data conversion, so this is the value read
// off the Y axis and may differ from the record's Y.
TkyxMeasuredData TkyxGraphLayer_DataPoint::DisplayDataYGet() {
  return DataPointAxisLineOf(AxisYGet())->CoordToData(CoordYGet());
}

PkyxGraphLayer_DataPoint_Data TkyxGraphLayer_DataPoint::DataGet() const {
  KYX_DATAPOINT_CHECK(FData != nullptr);
  return FData;
}

// A non-null FData is not enough: PointDelete lowers the count and leaves the pointer set, so the
// index is compared with the current count as well.
bool TkyxGraphLayer_DataPoint::DataValidGet() const {
  return !InDestroy() && FData != nullptr && FDataPoints != nullptr && FDataIndex >= 0 &&
         FDataIndex < FDataPoints->Count();
}

// A name of the point's own is used as it stands. Otherwise the index identifies the point: index
// 3 gives "Point #3", or "Series; point #3" when the default name is "Series".
std::string TkyxGraphLayer_DataPoint::FriendlyNameGet() const {
  const std::string name = NameGet();
  const std::string nameDefault = NameDefaultGet();
  if (name != nameDefault) return name;
  if (nameDefault.empty()) return Format("Point #%d", {FDataIndex});
  return Format("%s; point #%d", {nameDefault, FDataIndex});
}

std::string TkyxGraphLayer_DataPoint::HintGet() {
  TkyxGraphLayer_Data* layer = DataLayer();
  KYX_DATAPOINT_CHECK(layer != nullptr);
  std::string caption = layer->CaptionGet();
  if (caption.empty()) caption = layer->NameGet();
  TkyxGraphLayer_Axis* axisX = AxisXGet();
  TkyxGraphLayer_Axis* axisY = AxisYGet();
  const PkyxGraphLayer_DataPoint_Data data = DataGet();
  // The hint formats the record's own values, not the display values, so shift and line data
  // conversion do not enter here.
  const std::string y = axisY->ScaleTextGet()->ValueFormat(data->Y, {});
  const std::string x = axisX->ScaleTextGet()->ValueFormat(data->X, {});
  return Format("%s\r\n%s\r\n%s (Y, %s)\r\nat %s (X, %s)",
                {caption, FriendlyNameGet(), y, axisY->AxisTextGet()->CaptionGet(), x,
                 axisX->AxisTextGet()->CaptionGet()});
}

// Kind and shape live in the record, not in the element, so they stay with the point when the
// shared element moves on. Calling these four accessors without a bound record fails the check in
// DataGet.
TkyxGraphLayer_DataPoint_Kind TkyxGraphLayer_DataPoint::KindGet() const { return DataGet()->Kind; }

void TkyxGraphLayer_DataPoint::KindSet(TkyxGraphLayer_DataPoint_Kind AValue) { DataGet()->Kind = AValue; }

TkyxGraphLayer_DataPoint_Shape TkyxGraphLayer_DataPoint::ShapeGet() const { return DataGet()->Shape; }

void TkyxGraphLayer_DataPoint::ShapeSet(TkyxGraphLayer_DataPoint_Shape AValue) { DataGet()->Shape = AValue; }

bool TkyxGraphLayer_DataPoint::Visible() const { return DataValidGet() && FData->Visible; }

void TkyxGraphLayer_DataPoint::VisibleSet(bool AValue) {
  // Unlike the kind and shape setters, this quietly ignores an element without a valid record,
  // which lets an element being destroyed hide itself.
  if (!DataValidGet() || FData->Visible == AValue) return;
  ChangeCheck("Visible");
  FData->Visible = AValue;
  PropertyChanged(this, "Visible");
}

// Moves the point to a pixel position. The coordinates are turned back into data values, offered
// to the data source and stored, and the source may still decline the result. Shift and the
// editable display setters end here.
void TkyxGraphLayer_DataPoint::CoordsSet(double AX, double AY) {
  TkyxGraphLayer_Data* layer = DataLayer();
  KYX_DATAPOINT_CHECK(layer != nullptr);
  double newX = DataPointAxisLineOf(AxisXGet())->CoordToData(AX - layer->ShiftX());
  double newY = layer->LineDataToData(DataPointAxisLineOf(AxisYGet())->CoordToData(AY));
  TkyxGraphDataSource* source = layer->DataSourceGet();
  if (source != nullptr) source->DataValidate(newX, newY);
  const PkyxGraphLayer_DataPoint_Data data = DataGet();
  // A move below 1e-10 on both axes counts as none, so conversion noise from data to pixels and
  // back raises no update or notification.
  if (std::fabs(data->X - newX) < 1e-10 && std::fabs(data->Y - newY) < 1e-10) return;
  const double oldX = data->X;
  const double oldY = data->Y;
  data->X = newX;
  data->Y = newY;
  // The source is asked after the new values are stored, so it can read them from the element. If
  // it returns false the old pair is put back; "Coords" is announced in either case.
  if (source != nullptr && !source->DataUpdatedHandle(this)) {
    data->X = oldX;
    data->Y = oldY;
  }
  PropertyChanged(this, "Coords");
}

TkyxMeasuredData TkyxGraphLayer_DataPoint::DataVGet(TkyxGraphLayer_Axis* AAxis) {
  KYX_DATAPOINT_CHECK(AAxis != nullptr);
  // Axes are compared by identity. An axis that is neither of the layer's two raises an exception
  // instead of returning a value.
  if (AAxis == AxisXGet()) return DataGet()->X;
  if (AAxis == AxisYGet()) return DataGet()->Y;
  throw EkyxCaseExpressionNotHandled(this, "DataVGet", "Invalid Axis", TypeInfo<TkyxGraphAxisPosition>(),
                                     static_cast<int64_t>(AAxis->PositionGet()));
}

// Applies a mouse movement from AFrom to ATo. The kind decides which axes follow the mouse, and
// the result is kept within the plotting rectangle before CoordsSet stores it.
void TkyxGraphLayer_DataPoint::Shift(const TPoint& AFrom, const TPoint& ATo) {
  const TkyxGraphLayer_DataPoint_Kind kind = KindGet();
  if (kind == kyxgldpkNone) return;
  const double coordX = CoordXGet();
  const double coordY = CoordYGet();
  int32_t newX = DataPointCoordRound(coordX);
  int32_t newY = DataPointCoordRound(coordY);
  const TRect rect = GraphRect();
  if (kind == kyxgldpkVertEditable || kind == kyxgldpkBothEditable)
    newY = DataPointDragClamp(DataPointCoordRound(coordY + (ATo.Y - AFrom.Y)), rect.Top, rect.Bottom);
  if (kind == kyxgldpkHorzEditable || kind == kyxgldpkBothEditable)
    newX = DataPointDragClamp(DataPointCoordRound(coordX + (ATo.X - AFrom.X)), rect.Left, rect.Right);
  CoordsSet(newX, newY);
}

// Ties the element to its index. Locks are counted, because selection and mouse capture can
// overlap; only the first one moves the element from the shared place into the locked list. An
// element without an index cannot be locked.
void TkyxGraphLayer_DataPoint::PositionLock() {
  if (FPositionLockCount == 0) {
    KYX_DATAPOINT_CHECK(FDataPoints != nullptr);
    KYX_DATAPOINT_CHECK(FDataPoints->FLocked->IndexOf(this) < 0);
    KYX_DATAPOINT_CHECK(FDataIndex >= 0);
    // The element keeps its index; the list hands out another one.
    if (FDataPoints->FDataPoint == this) FDataPoints->FDataPoint = nullptr;
    FDataPoints->FLocked->Add(this);
  }
  ++FPositionLockCount;
}

// Gives the element back when the last lock goes. A point that is both selected and captured has a
// count of 2 and stays locked until both have ended.
void TkyxGraphLayer_DataPoint::PositionUnlock() {
  KYX_DATAPOINT_CHECK(FPositionLockCount > 0);
  --FPositionLockCount;
  if (FPositionLockCount > 0 || FDataPoints == nullptr) return;
  // Extract takes the element out of the owning list without freeing it, since it goes on living
  // as the shared or a pooled element.
  FDataPoints->FLocked->Extract(this);
  // A replacement was handed out in the meantime, so this element waits in the pool. Its index is
  // reset, otherwise a later binding to the same number would return early and leave it without a
  // record.
  if (FDataPoints->FDataPoint != nullptr) {
    KYX_DATAPOINT_CHECK(FDataPoints->FPool->IndexOf(this) < 0);
    FDataPoints->FPool->Add(this);
    FDataIndex = -1;
    FData = nullptr;
  } else {
    FDataPoints->FDataPoint = this;
    // Left without a record by a refill: the next binding fetches one.
    if (FData == nullptr) FDataIndex = -1;
  }
}

// Fetches the record pointer again after the storage or the count changed. An index still in the
// list is kept; an unlocked element whose index is gone moves to point 0, or to -1 when the list
// is empty. With 3 points left, an unlocked element at index 5 goes to 0.
void TkyxGraphLayer_DataPoint::Refresh() {
  if (!InDestroy() && FDataPoints != nullptr && FDataIndex >= 0 && FDataIndex < FDataPoints->Count()) {
    FData = DataRecordGet(FDataIndex);
  } else if (PositionLockedGet()) {
    // A locked element keeps its index while the list holds fewer points (a
    // refill under a selected point): it shows no record until the index is
    // within the list again and the list refreshes it.
    FData = nullptr;
  } else {
    DataIndexSet(FDataPoints != nullptr && FDataPoints->Count() > 0 ? 0 : -1);
  }
}

void TkyxGraphLayer_DataPoint::RangeUpdate(double& AMinX, double& AMaxX, double& AMinY, double& AMaxY) const {
  DataGet()->RangeUpdate(AMinX, AMaxX, AMinY, AMaxY);
}

bool TkyxGraphLayer_DataPoint::IsEditingPoint() const { return FDataPoints != nullptr && FDataPoints->IsEditing(); }

// The cursor shows the directions in which Shift lets this point move.
TCursor TkyxGraphLayer_DataPoint::CursorGet() const {
  switch (KindGet()) {
    case kyxgldpkNone:
      return crHandPoint;
    case kyxgldpkVertEditable:
      return crSizeNS;
    case kyxgldpkHorzEditable:
      return crSizeWE;
    case kyxgldpkBothEditable:
      return crSizeAll;
  }
  throw Exception("TkyxGraphLayer_DataPoint.CursorGet(): kind is not supported");
}

TkyxGraphModes TkyxGraphLayer_DataPoint::SelectableInModesGet() const { return TkyxGraphModes{gmView}; }

void TkyxGraphLayer_DataPoint::MouseCapturedHandle() {
  TkyxGraphSelectableElement::MouseCapturedHandle();
  // Keeps the element on its point during a drag, since code asking the list for other indices
  // would otherwise rebind it.
  PositionLock();
}

void TkyxGraphLayer_DataPoint::MouseCaptureReleasedHandle() {
  // Unlocks in the reverse order of the capture: the lock is dropped first, then the base class is
  // told.
  PositionUnlock();
  TkyxGraphSelectableElement::MouseCaptureReleasedHandle();
}

// Tests in pixels whether the mouse is on the point. With a selection distance of 10, a vertical
// line is hit within 20 pixels up or down and 5 to either side; other shapes are hit inside a
// circle of radius 10.
bool TkyxGraphLayer_DataPoint::MouseInSelection(const TPoint& APoint) {
  const double d = GraphSelectionGet(Owner())->Distance();
  const double dx = std::fabs(CoordXGet() - APoint.X);
  const double dy = std::fabs(CoordYGet() - APoint.Y);
  if (ShapeGet() == kyxgldpsVertLine) return dy <= 2 * d && dx <= d / 2;
  // A cheap box test before the square root. It cannot decide alone: dx 8 and dy 8 pass it, but
  // their distance is about 11.3 and the circle test rejects them.
  if (dx > d || dy > d) return false;
  return std::sqrt(dx * dx + dy * dy) <= d;
}

// A selected element must stay on its point while the list serves other indices, so selection
// holds a lock. Each selection has to be matched by one deselection, or PositionUnlock fails its
// count check.
void TkyxGraphLayer_DataPoint::SelectedHandle(bool ASelected) {
  if (ASelected)
    PositionLock();
  else
    PositionUnlock();
  if (TkyxGraphLayer_Data* layer = DataLayer()) layer->HighlightedCheckNotify();
  TkyxGraphSelectableElement::SelectedHandle(ASelected);
}

void TkyxGraphLayer_DataPoint::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  if (AInitiator != this) return;
  if (PropertyChangeNameCheck("Name", APropertyName) && DataValidGet()) {
    const std::string name = NameGet();
    // A name equal to the default is stored as an empty string, so the record does not freeze a
    // default that may change later.
    if (FData->Name != name) FData->Name = name == NameDefaultGet() ? std::string() : name;
  }
  // One move changes both display values, so it is passed on as two separate notifications, which
  // come back through this method and match the set below.
  if (PropertyChangeNameCheck("Coords", APropertyName)) {
    PropertyChanged(this, "DisplayDataX");
    PropertyChanged(this, "DisplayDataY");
  }
  // Filters what reaches the base class: a name that does not match this set ends here.
  static const TkyxPropertyNames passed{"DisplayDataX", "DisplayDataY", "Selected"};
  if (PropertyChangeNamesCheck(passed, APropertyName)) TkyxGraphSelectableElement::DoPropertyChanged(AInitiator, APropertyName);
}

// --- TkyxGraphLayer_DataPointEditable ------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_DataPointEditable) {
  using C = TkyxGraphLayer_DataPointEditable;
  b.Prop("DisplayDataX", &C::DisplayDataXGet, &C::DisplayDataXSet).NoDefault();
  b.Prop("DisplayDataY", &C::DisplayDataYGet, &C::DisplayDataYSet).NoDefault();
}

TkyxGraphLayer_DataPointEditable::TkyxGraphLayer_DataPointEditable(TkyxGraphLayer_DataPoints* ADataPoints)
    : TkyxGraphLayer_DataPoint(ADataPoints) {}

TkyxGraphLayer_DataPointEditable::~TkyxGraphLayer_DataPointEditable() = default;

TkyxGraphLayer_DataPointClass TkyxGraphLayer_DataPointEditable::ClassRef() {
  static const TkyxGraphLayer_DataPointClassRec rec{&DataPointCreate<TkyxGraphLayer_DataPointEditable>};
  return &rec;
}

void TkyxGraphLayer_DataPointEditable::DisplayDataXSet(TkyxMeasuredData AValue) {
  // The inverse of the getter: the displayed value becomes a pixel position and CoordsSet removes
  // the shift. The other axis passes its current position, so the source gets a complete pair.
  CoordsSet(DataPointAxisLineOf(AxisXGet())->DataToCoord(AValue), CoordYGet());
}

void TkyxGraphLayer_DataPointEditable::DisplayDataYSet(TkyxMeasuredData AValue) {
  CoordsSet(CoordXGet(), DataPointAxisLineOf(AxisYGet())->DataToCoord(AValue));
}

void TkyxGraphLayer_DataPointEditable::DataIndexChangedHandle() { TkyxGraphLayer_DataPoint::DataIndexChangedHandle(); }

// --- TkyxGraphLayer_DataPoints -------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_DataPoints) {}

TkyxGraphLayer_DataPoints::TkyxGraphLayer_DataPoints(TPersistent* AGraph, TkyxGraphLayer_Data* ADataLayer,
                                                     TkyxGraphLayer_DataPointClass ADataPointClass)
    : TkyxGraphElement(AGraph),
      FDataPointClass(ADataPointClass),
      FDataLayer(ADataLayer),
      FLocked(new TkyxObjectList(true)),
      FPool(new TkyxObjectList(true)) {}

TkyxGraphLayer_DataPoints::~TkyxGraphLayer_DataPoints() {
  // The members are emptied before the deletes, so a callback arriving while elements are being
  // freed finds null and not a list that is half gone.
  TkyxObjectList* pool = std::exchange(FPool, nullptr);
  TkyxObjectList* locked = std::exchange(FLocked, nullptr);
  TkyxGraphLayer_DataPoint* shared = std::exchange(FDataPoint, nullptr);
  delete pool;
  delete locked;
  delete shared;
}

void TkyxGraphLayer_DataPoints::AfterConstruction() {
  // A null class given to the constructor is replaced here, before DataPointGet needs it to create
  // the first element.
  if (FDataPointClass == nullptr) FDataPointClass = DataPointClassDefaultGet();
  TkyxGraphElement::AfterConstruction();
}

TkyxGraphLayer_DataPointClass TkyxGraphLayer_DataPoints::DataPointClassDefaultGet() const {
  return TkyxGraphLayer_DataPoint::ClassRef();
}

int32_t TkyxGraphLayer_DataPoints::CountGet() const { return FCount; }

// The limit is the capacity, not the count, so slots that are not yet counted can be reached; Load
// sets the count only after its callback has run. The pointer is valid until the storage is
// resized.
PkyxGraphLayer_DataPoint_Data TkyxGraphLayer_DataPoints::RecordAt(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= CapacityGet()) throw ERangeError("Range check error");
  return &FPoints[static_cast<size_t>(AIndex)];
}

TkyxGraphLayer_DataPoints_Values TkyxGraphLayer_DataPoints::ValuesGet() {
  // Takes the smaller of count and capacity, so the view never reaches past the stored records.
  return TkyxGraphLayer_DataPoints_Values::OfRecords(FPoints.data(), std::min(FCount, CapacityGet()));
}

// Copies the values into the caller's vectors, either as data or as pixels. The pixel form uses
// the same helpers as CoordXGet and CoordYGet, so it matches the elements' positions.
void TkyxGraphLayer_DataPoints::ValuesCopy(bool AByCoords, std::vector<double>& AX, std::vector<double>& AY) {
  const TkyxGraphLayer_DataPoints_Values values = ValuesGet();
  const int32_t count = values.Count();
  AX.resize(static_cast<size_t>(count));
  AY.resize(static_cast<size_t>(count));
  if (!AByCoords) {
    for (int32_t i = 0; i < count; ++i) {
      AX[static_cast<size_t>(i)] = values.X(i);
      AY[static_cast<size_t>(i)] = values.Y(i);
    }
    return;
  }
  // An empty list returns before the layer and its axes are needed.
  if (count == 0) return;
  KYX_DATAPOINT_CHECK(FDataLayer != nullptr);
  TkyxGraphLayer_AxisLine_Base* lineX = AxisLineXGet();
  TkyxGraphLayer_AxisLine_Base* lineY = AxisLineYGet();
  for (int32_t i = 0; i < count; ++i) {
    AX[static_cast<size_t>(i)] = DataPointCoordXOf(FDataLayer, lineX, values.X(i));
    AY[static_cast<size_t>(i)] = DataPointCoordYOf(FDataLayer, lineY, values.Y(i));
  }
}

void TkyxGraphLayer_DataPoints::CapacitySet(int32_t AValue) {
  if (AValue == CapacityGet()) return;
  if (AValue < 0) throw ERangeError("Range check error");
  CapacityChange(AValue);
  // Resizing can move the whole array, which leaves the cached record pointers dangling until this
  // refresh.
  LockedRefresh();
}

void TkyxGraphLayer_DataPoints::CapacityChange(int32_t ANewCapacity) {
  FPoints.resize(static_cast<size_t>(ANewCapacity));
  // Shrinking cuts the count down to what is left; growing leaves it alone, as the new slots are
  // not points yet.
  if (FCount > ANewCapacity) FCount = ANewCapacity;
}

void TkyxGraphLayer_DataPoints::LockedRefresh() {
  if (FLocked != nullptr)
    for (int32_t i = 0; i < FLocked->Count(); ++i) static_cast<TkyxGraphLayer_DataPoint*>(FLocked->Items(i))->Refresh();
  // The shared element points into the storage as well: a new storage
  // would leave it on the old records, since binding it to the index it
  // has does nothing.
  if (FDataPoint != nullptr && FDataPoint->FDataIndex >= 0) FDataPoint->Refresh();
}

void TkyxGraphLayer_DataPoints::CountGrow() {
  // The count is raised first and the storage doubles that count when it is
  // full: an empty list grows to 2, then 4, 8, ...
  const int32_t count = FCount + 1;
  // After this a spare slot is always left. With capacity 4, the fourth point already raises it to
  // 8.
  if (count >= CapacityGet()) CapacitySet(count * 2);
  FCount = count;
}

// Called when an element is freed by someone else. It is taken out of the place that holds it, so
// the list neither hands it out again nor deletes it twice.
void TkyxGraphLayer_DataPoints::DataPointFreed(TObject* Sender) {
  if (InDestroy()) return;
  if (Sender == FDataPoint) FDataPoint = nullptr;
  if (FPool != nullptr && FPool->IndexOf(Sender) >= 0) FPool->Extract(Sender);
  if (FLocked != nullptr && FLocked->IndexOf(Sender) >= 0) FLocked->Extract(Sender);
}

// Returns the shared element, taking one from the pool or creating it when the last one was
// locked. Its index is whatever it had before, so callers bind it themselves.
TkyxGraphLayer_DataPoint* TkyxGraphLayer_DataPoints::DataPointGet() {
  if (FDataPoint != nullptr) return FDataPoint;
  if (FPool->Count() > 0) {
    auto* point = static_cast<TkyxGraphLayer_DataPoint*>(FPool->Last());
    FPool->Extract(point);
    FDataPoint = point;
  } else {
    TkyxGraphLayer_DataPoint* point = FDataPointClass->Create(this);
    FreeNotificationAddTo(point, TNotifyEvent::Of(this, &TkyxGraphLayer_DataPoints::DataPointFreed));
    FDataPoint = point;
  }
  return FDataPoint;
}

void TkyxGraphLayer_DataPoints::Clear() {
  // Locked elements (a selected point, one under the mouse) keep their
  // indices without a record until the list is filled again: new data
  // while the user holds a point is not an error.
  CapacitySet(0);
}

TkyxGraphLayer_DataPoint* TkyxGraphLayer_DataPoints::Add() {
  try {
    return Insert(FCount);
  } catch (...) {
  }
  return Insert(FCount);
}

// Opens a slot at AIndex and returns the shared element bound to it. AIndex may equal the count,
// which appends. The returned element is reused by later calls unless it gets locked.
TkyxGraphLayer_DataPoint* TkyxGraphLayer_DataPoints::Insert(int32_t AIndex) {
  if (AIndex < 0 || AIndex > FCount) throw ERangeError("Range check error");
  CountGrow();
  // Taken after CountGrow, because a resize would invalidate the iterator.
  auto first = FPoints.begin() + AIndex;
  // The count is already raised. Inserting at 1 into a, b, c makes it 4 and moves b and c to slots
  // 2 and 3, working from the end so that nothing is overwritten before it is moved.
  std::move_backward(first, FPoints.begin() + (FCount - 1), FPoints.begin() + FCount);
  *first = TkyxGraphLayer_DataPoint_Data{};
  first->Active = true;
  first->Visible = true;
  TkyxGraphLayer_DataPoint* point = DataPointGet();
  point->DataIndexBind(AIndex, true);
  return point;
}

TkyxGraphLayer_DataPoint* TkyxGraphLayer_DataPoints::CoordAdd(double ACoordX, double ACoordY) {
  CountGrow();
  // The slot may still hold a record that was deleted: start from an empty one.
  FPoints[static_cast<size_t>(FCount - 1)] = TkyxGraphLayer_DataPoint_Data{};
  TkyxGraphLayer_DataPoint* point = DataPointGet();
  // Bound before the coordinates are set, because those setters write through the element's
  // record.
  point->DataIndexBind(FCount - 1, true);
  point->CoordXSet(DataSourceValueCorrect(ACoordX));
  point->CoordYSet(DataSourceValueCorrect(ACoordY));
  PkyxGraphLayer_DataPoint_Data data = point->DataGet();
  data->Active = true;
  data->Visible = true;
  return point;
}

void TkyxGraphLayer_DataPoints::DataInsert(TkyxMeasuredData ADataX, TkyxMeasuredData ADataY, int32_t AIndex) {
  // The record pointer is used at once, before another insertion could resize the storage.
  PkyxGraphLayer_DataPoint_Data data = Insert(AIndex)->DataGet();
  data->X = DataSourceValueCorrect(ADataX);
  data->Y = DataSourceValueCorrect(ADataY);
  data->Active = true;
  data->Visible = true;
}

void TkyxGraphLayer_DataPoints::PointDelete(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= FCount) throw ERangeError("Range check error");
  // Closes the gap and keeps the capacity. Deleting the first of three records leaves two counted
  // ones; the slot behind them holds leftovers until it is reused.
  std::move(FPoints.begin() + AIndex + 1, FPoints.begin() + FCount, FPoints.begin() + AIndex);
  --FCount;
}

// Lets the callback fill the storage and report how many records it wrote. The callback must
// provide enough capacity itself, since a count above it fails the check. Locked elements are
// refreshed once the new count is known.
void TkyxGraphLayer_DataPoints::Load(const TkyxGraphLayer_DataPointsLoadProc& ALoadProc) {
  KYX_DATAPOINT_CHECK(ALoadProc.Assigned());
  int32_t countLoaded = 0;
  ALoadProc(this, countLoaded);
  KYX_DATAPOINT_CHECK(countLoaded >= 0 && countLoaded <= CapacityGet());
  FCount = countLoaded;
  LockedRefresh();
}

// Looks among the locked elements first, so a selected point is represented by one element and not
// by two. Otherwise the shared element is rebound, which means a pointer from an earlier call may
// now show a different point; PositionLock prevents that.
TkyxGraphLayer_DataPoint* TkyxGraphLayer_DataPoints::PointGet(int32_t AIndex) {
  for (int32_t i = 0; i < FLocked->Count(); ++i) {
    auto* point = static_cast<TkyxGraphLayer_DataPoint*>(FLocked->Items(i));
    if (point->FDataIndex == AIndex) return point;
  }
  TkyxGraphLayer_DataPoint* point = DataPointGet();
  point->DataIndexSet(AIndex);
  return point;
}

TkyxGraphLayer_AxisLine_Base* TkyxGraphLayer_DataPoints::AxisLineXGet() const {
  KYX_DATAPOINT_CHECK(FDataLayer != nullptr);
  return DataPointAxisLineOf(FDataLayer->AxisXGet());
}

TkyxGraphLayer_AxisLine_Base* TkyxGraphLayer_DataPoints::AxisLineYGet() const {
  KYX_DATAPOINT_CHECK(FDataLayer != nullptr);
  return DataPointAxisLineOf(FDataLayer->AxisYGet());
}

// Binary search for the point nearest to ADataX between two indices, both included. It needs
// ascending X and a range that is not empty. For X values 0, 10, 20, 30 and ADataX 12 the range
// 0..3 shrinks to 0..2, then to 1..2, and those two are compared by pixel distance.
bool TkyxGraphLayer_DataPoints::DataXIndexGet(TkyxMeasuredData ADataX, int32_t AFromIndex, int32_t AToIndex,
                                              int32_t& APointIndex) {
  const TkyxGraphLayer_DataPoints_Values values = ValuesGet();
  auto xAt = [&](int32_t AIndex) {
    if (AIndex < 0 || AIndex >= values.Count()) throw ERangeError("Range check error");
    return values.X(AIndex);
  };
  TkyxGraphLayer_AxisLine_Base* line = nullptr;
  while (true) {
    if (AFromIndex == AToIndex) {
      APointIndex = AFromIndex;
      return true;
    }
    KYX_DATAPOINT_CHECK(AFromIndex < AToIndex);
    if (AToIndex == AFromIndex + 1) {
      if (line == nullptr) line = AxisLineXGet();
      // Distances are whole pixels, so ties are frequent; they go to the
      // higher index.
      const double d1 = line->Distance(xAt(AFromIndex), ADataX);
      const double d2 = line->Distance(xAt(AToIndex), ADataX);
      APointIndex = d2 > d1 ? AFromIndex : AToIndex;
      return true;
    }
    // Reached only with at least one index between the ends, so the middle lies strictly inside
    // and each round shrinks the range.
    const int32_t middle = (AFromIndex + AToIndex + 1) / 2;
    if (xAt(middle) > ADataX)
      AToIndex = middle;
    else
      AFromIndex = middle;
  }
}

bool TkyxGraphLayer_DataPoints::Find(TkyxMeasuredData ADataXFrom, TkyxMeasuredData ADataXTo, int32_t& AIndexCenter,
                                     int32_t& AIndexMin, int32_t& AIndexMax) {
  return FindIn(ValuesGet(), ADataXFrom, ADataXTo, AIndexCenter, AIndexMin, AIndexMax);
}

// Finds the visible points around an X interval in ascending values: the one nearest the centre,
// the first at or past ADataXFrom and the first past ADataXTo. For X 1 to 6, all visible, and the
// interval 2.5 to 4.5 these are indices 2, 2 and 4. The minimum or maximum stays -1 if the walk
// ends before reaching it.
bool TkyxGraphLayer_DataPoints::FindIn(const TkyxGraphLayer_DataPoints_Values& AValues, TkyxMeasuredData ADataXFrom,
                                       TkyxMeasuredData ADataXTo, int32_t& AIndexCenter, int32_t& AIndexMin,
                                       int32_t& AIndexMax) {
  KYX_DATAPOINT_CHECK(ADataXFrom < ADataXTo);
  const int32_t count = AValues.Count();
  const double centre = (ADataXFrom + ADataXTo) / 2;
  TkyxGraphLayer_AxisLine_Base* lineX = AxisLineXGet();
  TkyxGraphLayer_AxisLine_Base* lineY = AxisLineYGet();
  // The axis range may run from high to low, so its ends are put in order before comparing.
  const double xLow = std::min(lineX->Range_FromGet(), lineX->Range_ToGet());
  const double xHigh = std::max(lineX->Range_FromGet(), lineX->Range_ToGet());
  const double yLow = std::min(lineY->Range_FromGet(), lineY->Range_ToGet());
  const double yHigh = std::max(lineY->Range_FromGet(), lineY->Range_ToGet());
  auto yInside = [&](int32_t AIndex) {
    const double y = AValues.Y(AIndex);
    return y >= yLow && y <= yHigh;
  };
  int32_t first = -1;
  for (int32_t i = 0; i < count; ++i) {
    const double x = AValues.X(i);
    if (x >= xLow && x <= xHigh && yInside(i)) {
      first = i;
      break;
    }
  }
  // Without a visible point the output parameters keep the caller's values.
  if (first < 0) return false;
  AIndexCenter = -1;
  AIndexMin = -1;
  AIndexMax = -1;
  double best = 0;
  // The walks stop at the first point right of the visible range or outside it in Y, so later
  // points are not considered even if they are visible again.
  auto usable = [&](int32_t AIndex) { return AIndex < count && AValues.X(AIndex) <= xHigh && yInside(AIndex); };
  for (int32_t i = first; usable(i); ++i) {
    const double x = AValues.X(i);
    if (std::fabs(centre - x) < best || AIndexCenter == -1) {
      AIndexCenter = i;
      best = std::fabs(centre - x);
    }
    if (x >= ADataXFrom) {
      AIndexMin = i;
      break;
    }
  }
  if (AIndexMin >= 0) {
    for (int32_t i = AIndexMin; usable(i); ++i) {
      const double x = AValues.X(i);
      // Strictly smaller, so of two points equally far from the centre the lower index wins.
      if (std::fabs(centre - x) < best) {
        AIndexCenter = i;
        best = std::fabs(centre - x);
      }
      if (x > ADataXTo) {
        AIndexMax = i;
        break;
      }
    }
  }
  return AIndexCenter >= 0;
}

// Finds the point closest in pixels to a data position. True means only that the list has points:
// the result may lie beyond the selection distance, so the caller has to judge ADistance.
bool TkyxGraphLayer_DataPoints::FindNearest(TkyxMeasuredData ADataX, TkyxMeasuredData ADataY, int32_t& AIndex,
                                            double& ADistance) {
  // The values as the list keeps them: records, or a source's vectors.
  const TkyxGraphLayer_DataPoints_Values values = ValuesGet();
  const int32_t count = values.Count();
  if (count == 0) return false;
  TkyxGraphLayer_AxisLine_Base* lineX = AxisLineXGet();
  TkyxGraphLayer_AxisLine_Base* lineY = AxisLineYGet();
  const double coordX = lineX->DataToCoord(ADataX);
  const bool queryByXOnly = ADataY == CDataPointCoordLimit;
  const double coordY = queryByXOnly ? 0 : lineY->DataToCoord(ADataY);
  auto distance = [&](int32_t APointIndex, double& ADx) {
    ADx = std::fabs(lineX->DataToCoord(values.X(APointIndex)) - coordX);
    const double y = values.Y(APointIndex);
    if (queryByXOnly || y == CDataPointCoordLimit) return ADx;
    const double dy = std::fabs(lineY->DataToCoord(y) - coordY);
    return std::sqrt(ADx * ADx + dy * dy);
  };
  int32_t start = 0;
  // This start is nearest in X alone. On a steep curve a neighbour can be closer once Y counts,
  // hence the walks to both sides.
  DataXIndexGet(ADataX, 0, count - 1, start);
  double dx = 0;
  AIndex = start;
  ADistance = distance(start, dx);
  const double limit = GraphSelectionGet(Owner())->Distance();
  // Each walk ends at the selection distance in X and, once more than 20
  // points were visited, at the first point a whole pixel away in X.
  auto walk = [&](int32_t AStep) {
    int32_t visited = 0;
    for (int32_t i = start + AStep; i >= 0 && i < count; i += AStep) {
      const double d = distance(i, dx);
      if (dx > limit) break;
      if (d < ADistance) {
        AIndex = i;
        ADistance = d;
      }
      ++visited;
      // While dx is under one pixel the walk continues however many points were visited, because
      // in such a dense column Y decides which is nearest.
      if (visited > 20 && dx >= 1) break;
    }
  };
  walk(-1);
  walk(1);
  return true;
}

// Widens the given ranges by the list's points. An axis with its reset flag set starts from the
// first point instead of the caller's bounds; an empty list returns false and changes nothing.
bool TkyxGraphLayer_DataPoints::RangeUpdate(double& AMinX, double& AMaxX, double& AMinY, double& AMaxY, bool AResetX,
                                            bool AResetY) {
  const TkyxGraphLayer_DataPoints_Values values = ValuesGet();
  const int32_t count = values.Count();
  if (count == 0) return false;
  if (AResetX) AMinX = AMaxX = values.X(0);
  if (AResetY) AMinY = AMaxY = values.Y(0);
  // Point 0 can be skipped only when both axes started from it; otherwise one of them has yet to
  // see it.
  for (int32_t i = AResetX && AResetY ? 1 : 0; i < count; ++i) {
    const double x = values.X(i);
    const double y = values.Y(i);
    if (x < AMinX) AMinX = x;
    if (x > AMaxX) AMaxX = x;
    if (y < AMinY) AMinY = y;
    if (y > AMaxY) AMaxY = y;
  }
  return true;
}

void TkyxGraphLayer_DataPoints::Sort() {
  // Quicksort with the middle record as pivot; the smaller part is sorted
  // by recursion and the larger by the loop, so the depth stays logarithmic.
  std::function<void(int32_t, int32_t)> sort;
  // Both limits are inclusive, and an empty list arrives as 0 and -1, which ends at once. Records
  // with equal X may change their order.
  sort = [&](int32_t ALow, int32_t AHigh) {
    while (ALow < AHigh) {
      int32_t i = ALow;
      int32_t j = AHigh;
      const double pivot = FPoints[static_cast<size_t>((ALow + AHigh) / 2)].X;
      do {
        while (FPoints[static_cast<size_t>(i)].X < pivot) ++i;
        while (FPoints[static_cast<size_t>(j)].X > pivot) --j;
        if (i <= j) {
          if (i != j) std::swap(FPoints[static_cast<size_t>(i)], FPoints[static_cast<size_t>(j)]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (j - ALow < AHigh - i) {
        sort(ALow, j);
        ALow = i;
      } else {
        sort(i, AHigh);
        AHigh = j;
      }
    }
  };
  sort(0, FCount - 1);
}

bool TkyxGraphLayer_DataPoints::IsEditing() const {
  // Editing is not a flag of the list: it holds while the layer names this very list as its
  // editing points.
  return FDataLayer != nullptr && FDataLayer->EditingPointsExisting() == this;
}

void TkyxGraphLayer_DataPoints::AssignToInternal(TPersistent* ADest) {
  TkyxGraphElement::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_DataPoints>(ADest);
  if (dest == this) return;
  {
    TkyxGraphNotificationsLock lock(dest);
    // Gives the destination as many slots as the source, which the copy below requires as it
    // writes the whole storage and not just the counted records.
    dest->CapacitySet(CapacityGet());
    std::copy(FPoints.begin(), FPoints.end(), dest->FPoints.begin());
    dest->FCount = FCount;
    // Needed again although CapacitySet refreshes: that call does nothing at equal capacity, and
    // otherwise it ran before the new count was set.
    dest->LockedRefresh();
  }
  // Sent after the lock's scope has ended, as one notification for the whole assignment.
  dest->PropertyChanged(dest, "*");
}

void TkyxGraphLayer_DataPoints::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  TkyxGraphElement::DoPropertyChanged(AInitiator, APropertyName);
  if (AInitiator == this && APropertyName == "*") {
    // The values behind the list changed: the locked elements fetch their
    // records again (or lose them when their index is gone), and the shared
    // one is refreshed.
    LockedRefresh();
    // LockedRefresh skips a shared element without an index. Here it is refreshed too, which binds
    // it to point 0 if the list now has points.
    if (FDataPoint != nullptr && FDataPoint->FDataIndex < 0) FDataPoint->Refresh();
  }
}

}  // namespace kyx

#undef KYX_DATAPOINT_CHECK
