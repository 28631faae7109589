#include "tests/lib/Graph/kyxGraphLayer_DataTestSupport.h"

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TDataLayerTestSource) { (void)b; }
KYX_IMPLEMENT_CLASS(TDataLayerTestLayer) { GraphDataLayerFactoryDescribe(b); }
KYX_IMPLEMENT_CLASS(TDataLayerTestStorage) { (void)b; }

void DataLayerTestKindsRegister() {
  GraphDataLayersRegister();
  if (!GraphDataSourcesGet()->IsClassRegistered(std::string(CDataLayerTestSourceKind)))
    GraphDataSourcesGet()->ClassRegister(CDataLayerTestSourceKind, TDataLayerTestSource::StaticClass(), nullptr);
  if (!GraphDataLayersGet()->IsClassRegistered(std::string(CDataLayerTestLayerKind)))
    GraphDataLayersGet()->ClassRegister(CDataLayerTestLayerKind, TDataLayerTestLayer::StaticClass(), nullptr);
}

void TDataLayerTestSource::DataPointsInit(TkyxGraphLayer_DataPoints* ADataPoints) {
  // Counted before the inherited call, so a load that throws there still counts.
  ++Loads;
  inherited::DataPointsInit(ADataPoints);
}

void TDataLayerTestSource::DataInit(TkyxGraphLayer_DataPoint* ADataPoint) {
  // Thrown before the record is touched, so a failed point keeps its earlier values.
  if (Fail) throw Exception("load failed");
  TkyxGraphLayer_DataPoint_Data* record = ADataPoint->DataGet();
  record->Active = true;
  // The ID is the pair's index: the third pair gets 2. The cursor must be below Points.size(), as
  // the lookups below are unchecked.
  record->ID = static_cast<int32_t>(FCursor);
  record->X = Points[FCursor].first;
  record->Y = Points[FCursor].second;
  record->Visible = true;
}

bool TDataLayerTestSource::DataPointsCompatibleCheck(TkyxGraphLayer_DataPoints* ADataPoints) {
  return Compatible && inherited::DataPointsCompatibleCheck(ADataPoints);
}

void TDataLayerTestStorage::Save(TkyxGraphLayer_DataPoints* ADataPoints, double ARangeFrom, double ARangeTo) {
  // Keeps the pointer, not a copy of the points.
  Saved = ADataPoints;
  From = ARangeFrom;
  To = ARangeTo;
}

TDataLayerTestEar::TDataLayerTestEar(TObject* AObject) : FObject(AObject) {
  PropertyChangeNotificationAddTo(FObject, TkyxPropertyChangeNotifyEvent::Of(this, &TDataLayerTestEar::Changed));
}

TDataLayerTestEar::~TDataLayerTestEar() { Forget(); }

void TDataLayerTestEar::Forget() {
  // The null check makes a second call, such as the destructor's after an explicit Forget, do
  // nothing.
  if (FObject != nullptr) PropertyChangeNotificationRemoveFrom(FObject, this);
  FObject = nullptr;
}

void TDataLayerTestEar::Changed(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  // Both lists grow together, so Heard[i] belongs to Initiators[i].
  Heard.push_back(APropertyName);
  Initiators.push_back(AInitiator);
}

}  // namespace kyx
