/*
 * Supplies the default behaviour of a graph's data source, plus a storage base class and the
 * tables that map kind names to classes. Points travel from a source's forward cursor into a
 * layer's list in DataPointsInit, which rewinds, copies and, if needed, sorts; subclasses provide
 * the cursor. The Connected flag gates the change announcements on their way out of the source.
 * The remaining virtual methods are neutral answers that a subclass replaces to correct edits,
 * make its own editing points or feed a points processor.
 */
#include "lib/Graph/kyxGraphDataSource.h"

#include <cmath>

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

// The strings stand in the order of the enumerators, so a new enumerator needs its name at the
// same position.
KYX_ENUM_TYPEINFO(TkyxGraphDataSource_EditingPointsKind, "kyxgdsepkAll", "kyxgdsepkCustom")
KYX_ENUM_TYPEINFO(TkyxGraphDataSource_EditingPointsDrawingKind, "kyxgdsepdkNormal", "kyxgdsepdkUsingLines")

namespace {

// ALine is the caller's __LINE__, so a failure points at the check itself and not at this helper.
void DataSourceCheck(bool ACondition, int ALine) {
  if (!ACondition) AssertFailed(nullptr, CkyxGraphLayer_DataPoint_Module, ALine);
}

constexpr const char* CGraphDataSources = "Graph Data Sources";
constexpr const char* CGraphDataLayers = "Graph Data Layers";

}  // namespace

// --- TkyxGraphDataSource -----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphDataSource) {
  using C = TkyxGraphDataSource;
  // The declared default agrees with the value Initialize stores, not with the field's own initial
  // false; change the two together.
  b.Prop("Connected", &C::Connected, &C::ConnectedSet).Default(true);
}

TkyxGraphDataSource::TkyxGraphDataSource(TPersistent* AOwner) : TkyxGraphElement(AOwner) {}

TkyxGraphDataSource::~TkyxGraphDataSource() = default;

void TkyxGraphDataSource::Initialize() {
  TkyxGraphElement::Initialize();
  FConnected = true;
}

bool TkyxGraphDataSource::ConnectedGet() const { return FConnected; }

void TkyxGraphDataSource::ConnectedSet(bool AValue) {
  if (AValue == FConnected) return;
  // Runs before the store, so an exception raised here leaves the old value in place.
  ChangeCheck("Connected");
  FConnected = AValue;
  // The flag is already stored at this point, and DoPropertyChanged consults it: switching on is
  // announced, switching off is swallowed.
  PropertyChanged(this, "Connected");
}

void TkyxGraphDataSource::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  // Asks the virtual getter, not the field, so a subclass that overrides ConnectedGet also
  // controls which changes pass.
  if (ConnectedGet()) TkyxGraphElement::DoPropertyChanged(AInitiator, APropertyName);
}

TkyxGraphDataSource_EditingPointsDrawingKind TkyxGraphDataSource::DrawingKindGet() const { return kyxgdsepdkNormal; }

std::string TkyxGraphDataSource::HintGet() const { return {}; }

TkyxGraphDataSource_EditingPointsKind TkyxGraphDataSource::KindGet() const { return kyxgdsepkAll; }

bool TkyxGraphDataSource::DataPointsCompatibleCheck(TkyxGraphLayer_DataPoints* ADataPoints) {
  return ADataPoints != nullptr;
}

TkyxGraphLayer_DataPoints* TkyxGraphDataSource::DataPointsCreate(TPersistent* AGraph, TkyxGraphLayer_Data* ADataLayer) {
  return Create<TkyxGraphLayer_DataPoints>(AGraph, ADataLayer, TkyxGraphLayer_DataPoint::ClassRef());
}

TkyxGraphLayer_DataPoints* TkyxGraphDataSource::EditingPointsCreate(TPersistent* AGraph,
                                                                    TkyxGraphLayer_Data* ADataLayer) {
  return EditingPointsCreateDefault(AGraph, ADataLayer);
}

TkyxGraphLayer_DataPoints* TkyxGraphDataSource::EditingPointsCreateDefault(TPersistent* AGraph,
                                                                           TkyxGraphLayer_Data* ADataLayer) {
  // The point class handed over is the only difference from DataPointsCreate.
  return Create<TkyxGraphLayer_DataPoints>(AGraph, ADataLayer, TkyxGraphLayer_DataPointEditable::ClassRef());
}

bool TkyxGraphDataSource::DataPointsDrawConnected(TkyxGraphLayer_DataPoints* ADataPoints,
                                                  TkyxGraphLayer_DataPoint* ADataPoint1,
                                                  TkyxGraphLayer_DataPoint* ADataPoint2) {
  (void)ADataPoint1;
  (void)ADataPoint2;
  return ADataPoints != nullptr && ADataPoints->IsEditing();
}

// Tracks whether X ever falls while copying, so input already in order costs no sort. For X values
// 1, 3, 2, 5 the step from 3 to 2 counts one inversion and the list is sorted once at the end; 1,
// 2, 2, 5 counts none, because equal neighbours are not an inversion.
void TkyxGraphDataSource::DataPointsInit(TkyxGraphLayer_DataPoints* ADataPoints) {
  DataSourceCheck(ADataPoints != nullptr, __LINE__);
  // Comes before the end test, so an empty source leaves an empty list and not the previous
  // points.
  ADataPoints->Clear();
  First();
  if (EOFGet()) return;
  // The first point is taken outside the loop because it has no predecessor; its X seeds the
  // comparison.
  TkyxGraphLayer_DataPoint* point = ADataPoints->Add();
  DataInit(point);
  double previousX = point->DataGet()->X;
  Next();
  int32_t inversions = 0;
  while (!EOFGet()) {
    point = ADataPoints->Add();
    DataInit(point);
    const double x = point->DataGet()->X;
    if (previousX > x) ++inversions;
    previousX = x;
    Next();
  }
  if (inversions > 0) ADataPoints->Sort();
}

bool TkyxGraphDataSource::DataUpdatedHandle(TkyxGraphLayer_DataPoint* ADataPoint) {
  (void)ADataPoint;
  return true;
}

void TkyxGraphDataSource::DataValidate(TkyxMeasuredData& ADataX, TkyxMeasuredData& ADataY) {
  (void)ADataX;
  (void)ADataY;
}

// A subclass whose KindGet answers kyxgdsepkCustom must override this too, as the base version
// only raises.
void TkyxGraphDataSource::EditingPointsInit(TkyxGraphLayer_DataPoints* APoints) {
  (void)APoints;
  throw EAbstractError("Abstract error");
}

bool TkyxGraphDataSource::PointsProcessorAccept(IkyxGraphDataSource_PointsProcessor* AProcessor) {
  (void)AProcessor;
  return false;
}

bool TkyxGraphDataSource::IsSelectionSynchronizedWith(TkyxGraphDataSource* ADataSource) {
  (void)ADataSource;
  return false;
}

// --- TkyxGraphDataStorage ----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphDataStorage) {}

TkyxGraphDataStorage::TkyxGraphDataStorage(TComponent* AOwner) : TComponent(AOwner) {}

TkyxGraphDataStorage::~TkyxGraphDataStorage() = default;

void TkyxGraphDataStorage::AfterConstruction() {
  TComponent::AfterConstruction();
  // Called from here because a virtual call inside the constructor would not reach a subclass's
  // override.
  CreateInit();
}

void TkyxGraphDataStorage::CreateInit() {}

// Only NaN and the infinities are replaced: negative infinity gives -2147483647, while a finite
// 1e12 passes unchanged, so the result is not limited to the 32-bit range.
TkyxMeasuredData DataSourceValueCorrect(TkyxMeasuredData AValue) {
  if (std::isnan(AValue)) return 0;
  if (std::isinf(AValue)) return AValue > 0 ? 2147483647.0 : -2147483647.0;
  return AValue;
}

// --- Registries ----------------------------------------------------------------------

TkyxRegisteredClasses* GraphDataSourcesGet() {
  return TkyxRegisteredClassesCollection::Instance()->Force(CGraphDataSources);
}

TkyxRegisteredClasses* GraphDataLayersGet() {
  return TkyxRegisteredClassesCollection::Instance()->Force(CGraphDataLayers);
}

void GraphDataLayersRegister() {
  TkyxRegisteredClasses* layers = GraphDataLayersGet();
  // The module's registration may run again after a finalisation; a kind
  // that is there already stays.
  if (!layers->IsClassRegistered("Line (editable)"))
    layers->ClassRegister("Line (editable)", TkyxGraphLayer_Data_Line_Editable::StaticClass(), nullptr);
  // Tested separately from the editable kind, so a table holding just one of the two still gains
  // the other.
  if (!layers->IsClassRegistered("Line"))
    layers->ClassRegister("Line", TkyxGraphLayer_Data_Line_ReadOnly::StaticClass(), nullptr);
}

}  // namespace kyx
