#pragma once
// The object-storage handlers of a graph's curves: the collection of data
// layers, a data layer and a data point. A data layer's points are no
// published property, so its handler stores them itself:
//
//   Count      number of points (the handler base's count key), also 0
//   Point<i>   the object of point i, named without the layer's name
//
// A data point is stored through its published properties, less
// "DisplayDataX" and "DisplayDataY" (derived from the axes, never stored).
// The collection handler adds nothing to what the storage writes for the
// collection itself. User-interface thread only.

#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"

namespace kyx {

// Handler of TkyxGraphLayer_DataLayers: nothing of its own.
class TkyxGraph_RTTI_ObjectStorage_DataLayersHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxGraph_RTTI_ObjectStorage_DataLayersHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
};

// Handler of TkyxGraphLayer_Data: the points of its DataPoints list.
class TkyxGraph_RTTI_ObjectStorage_DataLayerHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxGraph_RTTI_ObjectStorage_DataLayerHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
};

// Handler of TkyxGraphLayer_DataPoint: leaves out the two display values.
class TkyxGraph_RTTI_ObjectStorage_DataPointHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxGraph_RTTI_ObjectStorage_DataPointHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  // "DisplayDataX", "DisplayDataY", ignored.
  std::vector<std::string> ObjectProperties() override;
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override;
};

// Registers the module with the unit controller; it adds the three handlers
// to the storage's handler registry (again whenever the registry is made
// anew).
void kyxGraph_RTTI_ObjectStorage_ClassHandlers_UnitRegister();

}  // namespace kyx
