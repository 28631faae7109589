#pragma once
// Pieces of the curve-layer tests: a data source over (X, Y) pairs that
// counts its loads and can fail, refuse its list or give a hint; a plain
// data layer that is not a line; a storage that remembers what it was
// handed; and an ear that collects announced property names.
//
//   DataLayerTestKindsRegister();            // the kinds below, once per run
//   item->DataSourceKindSet(CDataLayerTestSourceKind);
//   item->DataLayerKindSet(CDataLayerTestLayerKind);
//
// User-interface thread only.

#include <string>
#include <utility>
#include <vector>

#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Data.h"

namespace kyx {

inline constexpr const char* CDataLayerTestSourceKind = "Layer Test Source";
inline constexpr const char* CDataLayerTestLayerKind = "Layer Test";

// Registers the two kinds (and the line kinds) unless they are registered.
void DataLayerTestKindsRegister();

class TDataLayerTestSource : public TkyxGraphDataSource {
  KYX_DECLARE_CLASS(TDataLayerTestSource, TkyxGraphDataSource)
public:
  explicit TDataLayerTestSource(TPersistent* AOwner) : TkyxGraphDataSource(AOwner) {}

  bool EOFGet() const override { return FCursor >= Points.size(); }
  void First() override { FCursor = 0; }
  void Next() override { ++FCursor; }
  // Exception "load failed" while Fail.
  void DataInit(TkyxGraphLayer_DataPoint* ADataPoint) override;
  std::string HintGet() const override { return HintText; }
  bool DataPointsCompatibleCheck(TkyxGraphLayer_DataPoints* ADataPoints) override;
  // Counts the loads.
  void DataPointsInit(TkyxGraphLayer_DataPoints* ADataPoints) override;
  // Announces "Data", as a source does when its values change.
  void DataChanged() { PropertyChanged("Data"); }

  std::vector<std::pair<double, double>> Points;
  int Loads = 0;
  bool Fail = false;
  bool Compatible = true;
  std::string HintText;

private:
  size_t FCursor = 0;
};

// A data layer that draws nothing and is no line.
class TDataLayerTestLayer : public TkyxGraphLayer_Data {
  KYX_DECLARE_CLASS(TDataLayerTestLayer, TkyxGraphLayer_Data)
public:
  TDataLayerTestLayer(TPersistent* AGraph, TkyxGraphLayer_DataLayersItem* AItem) : TkyxGraphLayer_Data(AGraph, AItem) {}
  bool IsAreaVisible() override { return false; }
};

class TDataLayerTestStorage : public TkyxGraphDataStorage {
  KYX_DECLARE_CLASS(TDataLayerTestStorage, TkyxGraphDataStorage)
public:
  explicit TDataLayerTestStorage(TComponent* AOwner) : TkyxGraphDataStorage(AOwner) {}
  void Save(TkyxGraphLayer_DataPoints* ADataPoints, double ARangeFrom, double ARangeTo) override;

  TkyxGraphLayer_DataPoints* Saved = nullptr;
  double From = 0;
  double To = 0;
};

// Collects the names a notifying object (persistent, collection or item)
// announces; Forget before the object goes.
class TDataLayerTestEar : public TObject {
public:
  explicit TDataLayerTestEar(TObject* AObject);
  ~TDataLayerTestEar() override;
  TDataLayerTestEar(const TDataLayerTestEar&) = delete;
  TDataLayerTestEar& operator=(const TDataLayerTestEar&) = delete;
  void Forget();

  std::vector<std::string> Heard;
  std::vector<TObject*> Initiators;

private:
  void Changed(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  TObject* FObject;
};

}  // namespace kyx
