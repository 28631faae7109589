/*
 * Implements the common part of a curve layer: it owns a list of data points read from a data
 * source and a second list of editing points, and makes and fills both only when they are asked
 * for. Invalidation merely marks a list as stale, with a flag for the data points and a counter
 * for the editing points; the next getter call refreshes it, and reading the data points makes the
 * editing points stale in turn. Changes of either list come back through DataPointsChangedHandle
 * and are passed on as changes of the layer. CreateOf makes concrete layers from a registry that
 * must hold a factory for the class beforehand. The view-option classes at the end keep named
 * references to objects they do not own and drop a reference when its object is freed.
 */
#include "lib/Graph/kyxGraphLayer_Data.h"

#include <mutex>
#include <unordered_map>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

// Reports a failed check under the data point module's name and without a text. The do/while
// wrapper makes it a single statement, so it can stand in an unbraced if.
#define KYX_DATAPOINT_ASSERT(cond) \
  do { if (!(cond)) ::kyx::AssertFailed(nullptr, CkyxGraphLayer_DataPoint_Module, __LINE__); } while (0)

// Lock guards Items; both registration and lookup take it before touching the map.
struct TGraphDataLayerFactories {
  std::mutex Lock;
  std::unordered_map<TClass, detail::TGraphDataLayerFactory> Items;
};

// The function-local static is built on the first call, so a registration that runs during the
// static initialization of another module already finds a usable map.
TGraphDataLayerFactories& GraphDataLayerFactories() {
  static TGraphDataLayerFactories factories;
  return factories;
}

}  // namespace

namespace detail {

// A second registration for the same class replaces the first. A null class or an empty factory
// fails the assertion.
void GraphDataLayerFactoryRegister(TClass AClass, TGraphDataLayerFactory AFactory) {
  KYX_ASSERT(AClass != nullptr && AFactory);
  TGraphDataLayerFactories& factories = GraphDataLayerFactories();
  std::lock_guard<std::mutex> lock(factories.Lock);
  factories.Items[AClass] = std::move(AFactory);
}

}  // namespace detail

KYX_ENUM_TYPEINFO(TkyxGraphLayer_DataPaintMode, "gldpmNormal", "gldpmSelected", "gldpmDisabled", "gldpmArea")
KYX_ENUM_TYPEINFO(TkyxGraphLayerDataSmooth, "gldsNone", "gldsOne24thOctave", "gldsOne12thOctave", "gldsOne6thOctave",
                  "gldsOne3rdOctave", "gldsOne2ndOctave", "gldsOneOctave")
KYX_ENUM_TYPEINFO(TkyxGraphLayer_PointKind, "kyxglpkEditing", "kyxglpkData")

// None of the data layer's own properties is published: the line classes
// publish what is stored.
KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Data) { (void)b; }

// The item is kept as a plain pointer and not freed here. HintGet and CaptionDefaultGet cope with
// a null item, while DataSourceGet requires one.
TkyxGraphLayer_Data::TkyxGraphLayer_Data(TPersistent* AGraph, TkyxGraphLayer_DataLayersItem* ADataLayersItem)
    : TkyxGraphLayer(AGraph), FDataLayersItem(ADataLayersItem) {}

// Each field is cleared before its list is deleted, so code that runs during the deletion cannot
// reach a half-destroyed list through the layer. The handlers are taken off first for the same
// reason: the dying list must not call back into a layer that is itself going away.
TkyxGraphLayer_Data::~TkyxGraphLayer_Data() {
  TkyxGraphLayer_DataPoints* dataPoints = FDataPoints;
  FDataPoints = nullptr;
  if (dataPoints != nullptr) {
    dataPoints->PropertyChangeNotificationRemove(this);
    delete dataPoints;
  }
  TkyxGraphLayer_DataPoints* editingPoints = FEditingPoints;
  FEditingPoints = nullptr;
  if (editingPoints != nullptr) {
    // The false undoes the registration that EditingPointsGet made with true; the two calls must
    // name the same handlers.
    TkyxPersistent::NotificationsRegister(
        editingPoints, false, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_Data::DataPointsChangedHandle),
        TNotifyEvent::Of(this, &TkyxGraphLayer_Data::EditingPointsFreed));
    delete editingPoints;
  }
}

// Looks up the factory under the lock but calls it after the lock is released. The mutex is not
// recursive, so a constructor that registers a class or creates another layer would otherwise
// block itself.
TkyxGraphLayer_Data* TkyxGraphLayer_Data::CreateOf(TClass AClass, TPersistent* AGraph,
                                                   TkyxGraphLayer_DataLayersItem* ADataLayersItem) {
  KYX_ASSERT(AClass != nullptr && AClass->InheritsFrom(StaticClass()));
  detail::TGraphDataLayerFactory factory;
  {
    TGraphDataLayerFactories& factories = GraphDataLayerFactories();
    std::lock_guard<std::mutex> lock(factories.Lock);
    auto it = factories.Items.find(AClass);
    if (it != factories.Items.end()) factory = it->second;
  }
  // A class can pass the inheritance check and still have no factory; the message names that
  // class.
  if (!factory) {
    const std::string message =
        AClass->Name() + " cannot be made with a graph and an item: its class description does not call "
                         "GraphDataLayerFactoryDescribe";
    AssertFailed(message.c_str(), __FILE__, __LINE__);
  }
  return factory(AGraph, ADataLayersItem);
}

TkyxGraphLayerType TkyxGraphLayer_Data::Type_Get() { return static_cast<TkyxGraphLayerType>(255); }

// Covers both an object already in its destructor and one whose state says that it is about to go.
// The point getters refuse to make a list then, and DoPropertyChanged stops announcing
// displayability.
bool TkyxGraphLayer_Data::StateDestroying() const { return InDestroy() || StateGet() == kyxgesDestroying; }

// --- Axes

TkyxGraphLayer_Axis* TkyxGraphLayer_Data::AxisXGet() const {
  // A custom axis is the one on the opposite side: top instead of bottom here, right instead of
  // left for Y below.
  return AxisByPositionGet(Owner())->ByPositionGet(FAxisXCustom ? gapTop : gapBottom);
}

TkyxGraphLayer_Axis* TkyxGraphLayer_Data::AxisYGet() const {
  return AxisByPositionGet(Owner())->ByPositionGet(FAxisYCustom ? gapRight : gapLeft);
}

// Shared body of the simple setters; returns whether the value changed. ChangeCheck runs while the
// field still has its old value, so an exception from it leaves the setting untouched. The regions
// are dropped before the announcement, so listeners do not meet regions that belong to the old
// setting.
template <class V>
bool TkyxGraphLayer_Data::SettingUpdate(V& AField, V AValue, const char* AName, bool ASelectionClear) {
  if (AValue == AField) return false;
  ChangeCheck(AName);
  AField = AValue;
  if (ASelectionClear) SelectionRegionsClear();
  PropertyChanged(AName);
  return true;
}

void TkyxGraphLayer_Data::AxisXCustomSet(bool AValue) { SettingUpdate(FAxisXCustom, AValue, "AxisXCustom", false); }

void TkyxGraphLayer_Data::AxisYCustomSet(bool AValue) { SettingUpdate(FAxisYCustom, AValue, "AxisYCustom", false); }

// Needs an item, but the source returned may still be null, so callers test it. Code that may run
// without an item tests FDataLayersItem first.
TkyxGraphDataSource* TkyxGraphLayer_Data::DataSourceGet() const {
  KYX_ASSERT(FDataLayersItem != nullptr);
  return FDataLayersItem->DataSourceGet();
}

// --- Point lists

TkyxGraphLayer_DataPoints* TkyxGraphLayer_Data::DataPointsGet() {
  TkyxGraphDataSource* source = FDataLayersItem != nullptr ? DataSourceGet() : nullptr;
  // Compatibility is tested only when the list is stale, so a clean list stays the same object
  // from call to call. An incompatible list is deleted and replaced below by one the source
  // creates, so pointers to its points do not outlive an invalidation.
  if (FDataPoints != nullptr && _FDataPointsDirty && source != nullptr &&
      !source->DataPointsCompatibleCheck(FDataPoints)) {
    TkyxGraphLayer_DataPoints* old = FDataPoints;
    FDataPoints = nullptr;
    old->PropertyChangeNotificationRemove(this);
    delete old;
  }
  if (FDataPoints == nullptr) {
    KYX_DATAPOINT_ASSERT(!StateDestroying());
    if (source != nullptr)
      FDataPoints = source->DataPointsCreate(Owner(), this);
    else
      FDataPoints = Create<TkyxGraphLayer_DataPoints>(Owner(), this, TkyxGraphLayer_DataPoint::ClassRef());
    FDataPoints->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_Data::DataPointsChangedHandle));
  }
  // During destruction an existing list is returned as it stands, without a new read from the
  // source.
  if (_FDataPointsDirty && !StateDestroying()) DataPointsUpdate();
  return FDataPoints;
}

void TkyxGraphLayer_Data::DataPointsUpdate() {
  // Filling the list can lead back to DataPointsGet while the dirty flag is still set. The nested
  // call ends here and gets the partly filled list instead of starting a second read.
  if (_FDataPointsInitializing) return;
  TkyxGraphNotificationsLock lock(this);
  TkyxGraphDataSource* source = DataSourceGet();
  // Without a connected source the list keeps its points and stays dirty, so the next
  // DataPointsGet tries again.
  if (source != nullptr && source->Connected()) {
    source->First();
    _FDataPointsInitializing = !source->EOFGet();
    KYX_DATAPOINT_ASSERT(FDataPoints != nullptr);
    try {
      TkyxGraphNotificationsLock pointsLock(FDataPoints);
      source->DataPointsInit(FDataPoints);
    } catch (...) {
      // The dirty flag is cleared on failure too. Otherwise each later access would repeat the
      // failing read; now a retry waits for the next _DataPointsInvalidate.
      _FDataPointsInitializing = false;
      _FDataPointsDirty = false;
      throw;
    }
    _FDataPointsInitializing = false;
    _FDataPointsDirty = false;
    // Announced once for the whole fill, after the list's own lock has ended and both flags are
    // cleared, so a listener that reads the points gets the finished list and starts no new fill.
    FDataPoints->PropertyChanged("*");
  }
  EditingPointsInvalidate();
}

TkyxGraphLayer_DataPoints* TkyxGraphLayer_Data::EditingPointsGet() {
  TkyxGraphDataSource* source = DataSourceGet();
  if (FEditingPoints == nullptr) {
    KYX_DATAPOINT_ASSERT(!StateDestroying());
    // A curve without a source edits a copy of its own points, as a source
    // that makes nothing special of them would have it.
    if (source != nullptr)
      FEditingPoints = source->EditingPointsCreate(Owner(), this);
    else
      FEditingPoints = TkyxGraphDataSource::EditingPointsCreateDefault(Owner(), this);
    // The free notification is needed because EditingPointsFreed has to clear the pointer if the
    // list is deleted by someone other than this layer.
    TkyxPersistent::NotificationsRegister(
        FEditingPoints, true, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_Data::DataPointsChangedHandle),
        TNotifyEvent::Of(this, &TkyxGraphLayer_Data::EditingPointsFreed));
  }
  // Several invalidations cost one fill: a count of 3 is handled like a count of 1. It is reset
  // before the fill because DataPointsToEditingPoints asks for this list again, and a count of
  // zero lets that nested call return the list instead of filling it once more.
  if (FEditingPointsUpdateCount > 0) {
    FEditingPointsUpdateCount = 0;
    // A missing source counts as kyxgdsepkAll, so the source is never null in the custom case.
    // With a kind other than these two the list keeps its present content.
    switch (source != nullptr ? source->KindGet() : kyxgdsepkAll) {
      case kyxgdsepkCustom:
        source->EditingPointsInit(FEditingPoints);
        break;
      case kyxgdsepkAll:
        DataPointsToEditingPoints();
        break;
    }
  }
  return FEditingPoints;
}

void TkyxGraphLayer_Data::EditingPointsFreed(TObject* Sender) {
  if (Sender == FEditingPoints) FEditingPoints = nullptr;
}

// Reads nothing itself; the source is asked at the next DataPointsGet. The visibility remembered
// for the paint round goes too, since it depends on the number of points.
void TkyxGraphLayer_Data::_DataPointsInvalidate() {
  _FDataPointsDirty = true;
  FPaintRoundVisibleToUser = -1;
}

void TkyxGraphLayer_Data::EditingPointsInvalidate() { ++FEditingPointsUpdateCount; }

void TkyxGraphLayer_Data::DataPointsToEditingPoints() { PointsCopy(DataPointsGet(), EditingPointsGet()); }

void TkyxGraphLayer_Data::EditingPointsToDataPoints() { PointsCopy(EditingPointsGet(), DataPointsGet()); }

// Replaces the content of ATarget by copies of the points of ASource; used in both directions
// between the two lists.
void TkyxGraphLayer_Data::PointsCopy(TkyxGraphLayer_DataPoints* ASource, TkyxGraphLayer_DataPoints* ATarget) {
  TkyxGraphNotificationsLock lock(this);
  // The data points decide in both directions: when there are none, the target is left as it is
  // and not even cleared.
  if (DataPointsGet()->Count() <= 0) return;
  ATarget->Clear();
  {
    TkyxGraphNotificationsLock targetLock(ATarget);
    const int32_t count = ASource->Count();
    for (int32_t i = 0; i < count; ++i) {
      TkyxGraphLayer_DataPoint* target = ATarget->Add();
      TkyxGraphLayer_DataPoint* source = ASource->PointGet(i);
      // Through pixel space: the copy is clamped like every coordinate.
      target->CoordXSet(source->CoordXGet());
      target->CoordYSet(source->CoordYGet());
      target->VisibleSet(source->Visible());
      // The kind is not copied: each copy becomes vertically editable, whatever its source point
      // was.
      target->KindSet(kyxgldpkVertEditable);
    }
    // Sorted while the target's notifications are still locked, so listeners hear one "*"
    // afterwards, for a list already in order.
    ATarget->Sort();
  }
  ATarget->PropertyChanged("*");
}

void TkyxGraphLayer_Data::EditingPointsInit(const std::vector<TkyxGraphLayer_DataPoint_Data>& APoints) {
  TkyxGraphNotificationsLock lock(this);
  // An empty vector changes nothing; it does not clear the editing points.
  if (APoints.empty()) return;
  TkyxGraphLayer_DataPoints* points = EditingPointsGet();
  {
    TkyxGraphNotificationsLock pointsLock(points);
    const int32_t count = static_cast<int32_t>(APoints.size());
    points->CapacitySet(count);
    // The list holds exactly the records given: records beyond its count
    // would be written but never drawn, sorted or searched.
    while (points->Count() < count) points->Add();
    for (size_t i = 0; i < APoints.size(); ++i) {
      const TkyxGraphLayer_DataPoint_Data& record = APoints[i];
      TkyxGraphLayer_DataPoint* point = points->PointGet(static_cast<int32_t>(i));
      point->KindSet(record.Kind);
      point->VisibleSet(record.Visible);
      point->CoordXSet(record.X);
      point->CoordYSet(record.Y);
    }
    // Sorting waits until all records are written, because the loop pairs point i with record i
    // and an earlier reordering would break that pairing.
    points->Sort();
  }
  points->PropertyChanged("*");
}

bool TkyxGraphLayer_Data::DataPointsShowGet() const { return false; }

bool TkyxGraphLayer_Data::DataPointsShowCheck(const std::vector<int32_t>& AVisibleIndices) {
  (void)AVisibleIndices;
  return false;
}

// The original initiator is passed along, not the layer. That is how DoPropertyChanged tells a
// change inside a point list from a change of the layer's own properties.
void TkyxGraphLayer_Data::DataPointsChangedHandle(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                  const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  PropertyChanged(AInitiator, APropertyName);
}

// --- Value mapping. The smoothing step is the identity, so both directions
// reduce to the Y shift; the forms stay as the design writes them.

namespace {
TkyxMeasuredData SmoothStep(TkyxMeasuredData AValue) { return AValue; }
}  // namespace

// From a stored value to the drawn one: with ShiftY = 3 a value of 10 is drawn at 13.
TkyxMeasuredData TkyxGraphLayer_Data::DataToLineData(TkyxMeasuredData AData) const {
  TkyxMeasuredData value = AData;
  if (FSmoothing != gldsNone) value = SmoothStep(value);
  return value + FShiftY;
}

TkyxMeasuredData TkyxGraphLayer_Data::LineDataToData(TkyxMeasuredData AData) const {
  const TkyxMeasuredData a = AData - FShiftY;
  // Takes the smoothing's offset, SmoothStep(a) - a, back off a. With the identity step nothing is
  // taken off: a drawn 13 with ShiftY = 3 gives a = 10 and 2 * 10 - 10 = 10. Must stay the
  // counterpart of DataToLineData.
  if (FSmoothing != gldsNone) return 2.0 * a - SmoothStep(a);
  return a;
}

// --- Settings

void TkyxGraphLayer_Data::EditingSet(bool AValue) {
  if (AValue == FEditing) return;
  ChangeCheck("Editing");
  FEditing = AValue;
  // Editing starts from the current data: switching it on makes the editing points stale, so the
  // next EditingPointsGet refreshes them. Switching it off leaves them as they are.
  if (AValue) EditingPointsInvalidate();
  SelectionRegionsClear();
  PropertyChanged("Editing");
}

void TkyxGraphLayer_Data::InvertedSet(bool AValue) { SettingUpdate(FInverted, AValue, "Inverted", true); }

void TkyxGraphLayer_Data::SmoothingSet(TkyxGraphLayerDataSmooth AValue) {
  SettingUpdate(FSmoothing, AValue, "Smoothing", true);
}

// Shifts compare exactly: any other value moves the drawn curve.
void TkyxGraphLayer_Data::ShiftXSet(TkyxMeasuredData AValue) { SettingUpdate(FShiftX, AValue, "ShiftX", true); }

void TkyxGraphLayer_Data::ShiftYSet(TkyxMeasuredData AValue) { SettingUpdate(FShiftY, AValue, "ShiftY", true); }

void TkyxGraphLayer_Data::VisibleSet(bool AValue) {
  inherited::VisibleSet(AValue);
  // Runs even when the value did not change.
  SelectionRegionsClear();
}

void TkyxGraphLayer_Data::SelectionRegionsClear() { inherited::SelectionRegionsClear(); }

// --- State

bool TkyxGraphLayer_Data::HighlightedGet() const {
  if (SelectedGet()) return true;
  // A curve also counts as highlighted while one of its points is selected. Elements of other
  // kinds fail the cast, and points without a list are skipped.
  for (TkyxGraphSelectableElement* element : GraphSelectionGet(Owner())->Elements()) {
    auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(element);
    if (point != nullptr && point->DataPointsGet() != nullptr && point->DataPointsGet()->DataLayer() == this) return true;
  }
  return false;
}

// The highlight is derived from the graph's selection and has no setter, so this has to be called
// after the selection changed. It compares with the last announced state and stores the new one
// before announcing, so a nested call finds nothing to do.
void TkyxGraphLayer_Data::HighlightedCheckNotify() {
  const bool highlighted = HighlightedGet();
  if (highlighted == FHighlighted) return;
  FHighlighted = highlighted;
  PropertyChanged("Highlighted");
}

bool TkyxGraphLayer_Data::IsDisplayableToUserGet() const { return Visible() || SelectedGet() || HighlightedGet(); }

bool TkyxGraphLayer_Data::IsVisibleToUserGet() {
  // Within a paint round the answer is worked out once: -1 means not known yet, 0 no and 1 yes.
  if (FPaintRound && FPaintRoundVisibleToUser >= 0) return FPaintRoundVisibleToUser != 0;
  bool result = false;
  if (IsDisplayableToUserGet()) {
    try {
      result = DataPointsGet()->Count() > 0;
    } catch (...) {
      // Reading the points can fail in the source. The layer is then hidden and deselected before
      // the exception goes on, so that these flags do not make the next paint run into the same
      // failing read.
      if (Visible()) VisibleSet(false);
      if (SelectedGet()) SelectedSet(false);
      throw;
    }
  }
  // Taken after the read: a change the read announced drops no answer.
  if (FPaintRound) FPaintRoundVisibleToUser = result ? 1 : 0;
  return result;
}

// Must be paired with PaintRoundEnd. In between, IsVisibleToUserGet reuses its answer until a
// property change or an invalidation resets it.
void TkyxGraphLayer_Data::PaintRoundBegin() {
  FPaintRound = true;
  FPaintRoundVisibleToUser = -1;
}

void TkyxGraphLayer_Data::PaintRoundEnd() {
  FPaintRound = false;
  FPaintRoundVisibleToUser = -1;
}

void TkyxGraphLayer_Data::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  // Whatever changed may change whether the layer shows.
  FPaintRoundVisibleToUser = -1;
  inherited::DoPropertyChanged(AInitiator, APropertyName);
  // Changes relayed from the point lists carry another initiator and end here; only the layer's
  // own properties can change whether it is displayable.
  if (AInitiator != this) return;
  if (!PropertyChangeNamesCheck(AInitiator, {"Visible", "Selected", "Highlighted"}, APropertyName, true)) return;
  if (StateDestroying()) return;
  const bool displayable = IsDisplayableToUserGet();
  // Only a real change of the combined answer is announced. Hiding a curve that is selected
  // changes Visible, but the curve stays displayable, so nothing follows.
  if (displayable == FIsDisplayableToUserCached) return;
  FIsDisplayableToUserCached = displayable;
  PropertyChanged("IsDisplayableToUser");
}

std::string TkyxGraphLayer_Data::HintGet() const {
  std::string hint;
  if (FDataLayersItem != nullptr) {
    TkyxGraphDataSource* source = FDataLayersItem->DataSourceGet();
    if (source != nullptr) hint = source->HintGet();
  }
  const std::string name = NameGet();
  // The source's hint goes on a second line, with the layer's name taken off its front. It is the
  // name that is removed, even when the first line shows a caption instead.
  if (!hint.empty()) hint = "\r\n" + PrefixRemove(hint, name);
  const std::string caption = CaptionGet();
  return (caption.empty() ? name : caption) + hint;
}

// --- Painting and hit tests

void TkyxGraphLayer_Data::PaintTo(TCanvas& ACanvas, TkyxGraphLayer_DataPaintMode AMode) {
  (void)AMode;
  TkyxGraphLayer::PaintTo(ACanvas);
}

// The mouse position is turned into data values to find the nearest point, and that point alone
// then decides in pixels. The visibility test comes first, so a hidden layer does not read its
// points for a mouse move.
bool TkyxGraphLayer_Data::MouseInSelection(const TPoint& APoint) {
  if (!IsVisibleToUserGet()) return false;
  const double x = AxisXGet()->AxisLineGet()->CoordToData(APoint.X);
  const double y = AxisYGet()->AxisLineGet()->CoordToData(APoint.Y);
  TkyxGraphLayer_DataPoints* points = DataPointsGet();
  int32_t index = -1;
  double distance = 0;
  if (!points->FindNearest(x, y, index, distance)) return false;
  return points->PointGet(index)->MouseInSelection(APoint);
}

TkyxGraphModes TkyxGraphLayer_Data::SelectableInModesGet() const { return TkyxGraphModes{gmView}; }

// Goes through DataPointsGet, so stale points are refreshed before they are stored.
void TkyxGraphLayer_Data::Save(TkyxGraphDataStorage* ADataStorage, double ARangeFrom, double ARangeTo) {
  ADataStorage->Save(DataPointsGet(), ARangeFrom, ARangeTo);
}

// --- Copy, defaults

void TkyxGraphLayer_Data::AssignToInternal(TPersistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_Data>(ADest);
  // Copied through the setters, so the target announces each difference and drops its selection
  // regions. Neither the points nor the axis choice and editing state are copied at this level.
  dest->ShiftXSet(FShiftX);
  dest->ShiftYSet(FShiftY);
  dest->InvertedSet(FInverted);
  dest->SmoothingSet(FSmoothing);
}

std::string TkyxGraphLayer_Data::CaptionDefaultGet() const {
  if (FDataLayersItem != nullptr) return FDataLayersItem->CaptionGet();
  return inherited::CaptionDefaultGet();
}

void TkyxGraphLayer_Data::Initialize() {
  inherited::Initialize();
  // Written straight to the fields, so setting the defaults announces nothing.
  FInverted = false;
  FShiftY = 0;
  FSmoothing = gldsNone;
  // The cache starts from the real state: a layer that is displayable from
  // the start announces its first hiding.
  FIsDisplayableToUserCached = IsDisplayableToUserGet();
}

// --- View-option references

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Data_LineViewOptionRef) { (void)b; }

// Without this the instance would later call InstanceFreed on a deleted reference.
TkyxGraphLayer_Data_LineViewOptionRef::~TkyxGraphLayer_Data_LineViewOptionRef() {
  if (FInstance != nullptr) FInstance->FreeNotificationRemove(this);
}

// The caller owns the result. If naming or binding fails, the unfinished reference is deleted
// before the exception goes on.
TkyxGraphLayer_Data_LineViewOptionRef* TkyxGraphLayer_Data_LineViewOptionRef::CreateRef(const std::string& AName,
                                                                                       TkyxPersistent* AInstance) {
  KYX_DATAPOINT_ASSERT(AInstance != nullptr);
  auto* ref = Create<TkyxGraphLayer_Data_LineViewOptionRef>();
  try {
    ref->NameSet(AName);
    ref->InstanceSet(AInstance);
  } catch (...) {
    delete ref;
    throw;
  }
  return ref;
}

// The old instance's notification is removed while the field still points to it; afterwards there
// would be no way to reach it. A null instance is accepted and simply leaves the reference
// unbound.
void TkyxGraphLayer_Data_LineViewOptionRef::InstanceSet(TkyxPersistent* AInstance) {
  if (AInstance == FInstance) return;
  if (FInstance != nullptr) FInstance->FreeNotificationRemove(this);
  PropertyChanging("Instance");
  FInstance = AInstance;
  if (FInstance != nullptr)
    FInstance->FreeNotificationForce(TNotifyEvent::Of(this, &TkyxGraphLayer_Data_LineViewOptionRef::InstanceFreed));
  PropertyChanged("Instance");
}

void TkyxGraphLayer_Data_LineViewOptionRef::InstanceFreed(TObject* Sender) {
  if (Sender != FInstance) return;
  // Cleared before the reference frees itself; otherwise the destructor would call
  // FreeNotificationRemove on an object that is being destroyed.
  FInstance = nullptr;
  // Freeing the reference takes it out of its owning list.
  FreeSafe();
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Data_LineViewOptionsRef) { (void)b; }

TkyxGraphLayer_Data_LineViewOptionsRef::~TkyxGraphLayer_Data_LineViewOptionsRef() {
  TkyxNamedObjectList* items = FItems;
  FItems = nullptr;
  if (items != nullptr) {
    // Removed first, so that the references leaving during the deletion do not reach ItemsChanged.
    items->PropertyChangeNotificationRemove(this);
    delete items;
  }
}

// The list is made at the first Add, so an unused set of references costs only a null pointer.
void TkyxGraphLayer_Data_LineViewOptionsRef::Add(const std::string& AName, TkyxPersistent* AInstance) {
  TkyxGraphLayer_Data_LineViewOptionRef* ref = TkyxGraphLayer_Data_LineViewOptionRef::CreateRef(AName, AInstance);
  if (FItems == nullptr) {
    FItems = Create<TkyxNamedObjectList>(true);
    FItems->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_Data_LineViewOptionsRef::ItemsChanged));
  }
  try {
    FItems->Add(ref);
  } catch (...) {
    // The exception may come before or after the list took the reference. Once it is in the list
    // it belongs to the list, and deleting it here would free it twice.
    if (FItems->IndexOf(ref) < 0) delete ref;
    throw;
  }
}

// Adding the same name with the same object again does nothing; the same name with another object
// fails the assertion.
void TkyxGraphLayer_Data_LineViewOptionsRef::CheckAdd(const std::string& AName, TkyxPersistent* AInstance) {
  TkyxPersistent* instance = nullptr;
  if (Lookup(AName, instance)) {
    KYX_DATAPOINT_ASSERT(instance == AInstance);
    return;
  }
  Add(AName, AInstance);
}

// When the name is not found, AInstance keeps the value the caller gave it.
bool TkyxGraphLayer_Data_LineViewOptionsRef::Lookup(const std::string& AName, TkyxPersistent*& AInstance) const {
  if (FItems == nullptr) return false;
  const int32_t index = FItems->IndexOf(AName);
  if (index < 0) return false;
  AInstance = InstanceGet(index);
  return true;
}

TkyxPersistent* TkyxGraphLayer_Data_LineViewOptionsRef::InstanceGet(int32_t AIndex) const {
  KYX_DATAPOINT_ASSERT(FItems != nullptr);
  auto* ref = dynamic_cast<TkyxGraphLayer_Data_LineViewOptionRef*>(FItems->ItemGet(AIndex));
  KYX_DATAPOINT_ASSERT(ref != nullptr);
  return ref->Instance();
}

// The list stays in place after its last reference has left, so an empty list counts as none just
// like one never made.
bool TkyxGraphLayer_Data_LineViewOptionsRef::IsNoneGet() const { return FItems == nullptr || FItems->Count() == 0; }

// Passes on only additions and removals, with the reference as initiator; other changes of the
// list stop here.
void TkyxGraphLayer_Data_LineViewOptionsRef::ItemsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                           const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  // A reference that leaves because its object was freed is heard from
  // inside its destruction, where its class can no longer be asked; the
  // list holds nothing but references, so its leaving needs no class test.
  if (PropertyChangeNameCheck("ItemAdded", APropertyName, true)) {
    if (dynamic_cast<TkyxGraphLayer_Data_LineViewOptionRef*>(AInitiator) != nullptr)
      PropertyChanged(AInitiator, APropertyName);
  } else if (PropertyChangeNameCheck("ItemExtracted", APropertyName, true)) {
    PropertyChanged(AInitiator, APropertyName);
  }
}

}  // namespace kyx

#undef KYX_DATAPOINT_ASSERT
