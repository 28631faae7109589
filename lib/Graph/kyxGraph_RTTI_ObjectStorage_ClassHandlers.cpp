#include "lib/Graph/kyxGraph_RTTI_ObjectStorage_ClassHandlers.h"

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

constexpr const char* CDataHandlersUnitName = "kyxGraph_RTTI_ObjectStorage_ClassHandlers";

}  // namespace

// --- The collection ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraph_RTTI_ObjectStorage_DataLayersHandler) {}

void TkyxGraph_RTTI_ObjectStorage_DataLayersHandler::ObjectStore(TkyxRTTI_ObjectStorage* /*AStorage*/,
                                                                 TkyxRTTI_ObjectStoreDirection /*ADirection*/,
                                                                 TObject* /*AObject*/,
                                                                 const std::string& /*AObjectName*/) {
  // The collection's own published properties are all it stores: its curves
  // are made by their owners, not by a file.
}

// --- A data layer ----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraph_RTTI_ObjectStorage_DataLayerHandler) {}

void TkyxGraph_RTTI_ObjectStorage_DataLayerHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                                TkyxRTTI_ObjectStoreDirection ADirection,
                                                                TObject* AObject, const std::string& AObjectName) {
  auto* layer = dynamic_cast<TkyxGraphLayer_Data*>(AObject);
  KYX_ASSERT(layer != nullptr);
  TkyxGraphLayer_DataPoints* points = layer->DataPointsGet();
  int32_t count = 0;
  if (ADirection == kyxosdSave) {
    count = points->Count();
    CountWrite(AStorage, layer, AObjectName, count);
  } else {
    points->Clear();
    count = CountRead(AStorage, layer, AObjectName);
  }
  for (int32_t i = 0; i < count; ++i) {
    TkyxGraphLayer_DataPoint* point = ADirection == kyxosdSave ? points->PointGet(i) : points->Add();
    AStorage->ObjectStore(ADirection, point, "Point" + std::to_string(i), "");
  }
}

// --- A data point ----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraph_RTTI_ObjectStorage_DataPointHandler) {}

void TkyxGraph_RTTI_ObjectStorage_DataPointHandler::ObjectStore(TkyxRTTI_ObjectStorage* /*AStorage*/,
                                                                TkyxRTTI_ObjectStoreDirection /*ADirection*/,
                                                                TObject* /*AObject*/,
                                                                const std::string& /*AObjectName*/) {
  // The published properties (less the two display values) are the point.
}

std::vector<std::string> TkyxGraph_RTTI_ObjectStorage_DataPointHandler::ObjectProperties() {
  // What the axes make of the values at the moment: stored, they would move
  // the point when read back under other axes.
  return {"DisplayDataX", "DisplayDataY"};
}

TkyxRTTI_ObjectPropertiesAction TkyxGraph_RTTI_ObjectStorage_DataPointHandler::ObjectPropertiesAction() {
  return kyxopaIgnore;
}

// --- Registration ------------------------------------------------------------------------

namespace {

void DataHandlersRegister() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  const TClass storage = TkyxRTTI_ObjectStorage::StaticClass();
  const struct {
    TClass Object;
    TClass Handler;
  } entries[] = {
      {TkyxGraphLayer_DataLayers::StaticClass(), TkyxGraph_RTTI_ObjectStorage_DataLayersHandler::StaticClass()},
      {TkyxGraphLayer_Data::StaticClass(), TkyxGraph_RTTI_ObjectStorage_DataLayerHandler::StaticClass()},
      {TkyxGraphLayer_DataPoint::StaticClass(), TkyxGraph_RTTI_ObjectStorage_DataPointHandler::StaticClass()},
  };
  for (const auto& entry : entries)
    if (!registry->IsClassRegistered(storage, entry.Object)) registry->ClassRegister(entry.Object, entry.Handler);
}

}  // namespace

void kyxGraph_RTTI_ObjectStorage_ClassHandlers_UnitRegister() {
  // Runs now when the handler registry exists, else when it is made.
  kyxRTTI_ObjectStorage_RegistrationAdd(&DataHandlersRegister);
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered(CDataHandlersUnitName))
    units->UnitRegister(CDataHandlersUnitName, &DataHandlersRegister, nullptr, 2, false);
}

}  // namespace kyx
