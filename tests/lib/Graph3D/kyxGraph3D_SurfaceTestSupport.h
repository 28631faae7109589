#pragma once
// A surface on an unfitted projection with a recording canvas, and an owner
// whose events count their calls: what the tests of the patches, the
// surface and the legend share.

#include <functional>
#include <memory>
#include <vector>

#include "lib/Graph3D/kyxGraph3D_Projection.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/RecordingCanvas.h"

namespace kyx::test {

// The graph's owner as a tool form is: a height function, colour events
// and a data query, each optional and counted.
class TSurfaceTestOwner : public TObject {
public:
  std::function<double(double, double)> Height;
  int HeightCalls = 0;
  bool DataAvailable = true;
  int DataQueries = 0;
  std::vector<double> ColorZs;

  double YCalculate(const double& AX, const double& AZ) {
    ++HeightCalls;
    return Height(AX, AZ);
  }
  bool DataQuery(TkyxSurface3D* /*ASurface*/) {
    ++DataQueries;
    return DataAvailable;
  }
  TColor ColorOfY(const double& AY) { return static_cast<TColor>(0x010000 + static_cast<int>(AY)); }
  TColor ColorOfYZ(const double& AY, const double& AZ) {
    ColorZs.push_back(AZ);
    return static_cast<TColor>(0x020000 + static_cast<int>(AY));
  }
  TColor ColorOfPolygon(TkyxPolygon3D* /*APolygon*/) { return static_cast<TColor>(0x030000); }
};

struct TSurfaceTestRig {
  TkyxProjection* Projection = Create<TkyxProjection>();
  std::unique_ptr<TkyxSurface3D> Surface = std::make_unique<TkyxSurface3D>(Projection);
  TRecordingCanvas Canvas{TRecordingMetrics{.CharWidth = 6, .CellHeight = 10, .Ascent = 8}};
  TkyxCanvas3D Canvas3D{&Canvas, Projection};
  TSurfaceTestOwner Owner;

  TSurfaceTestRig() = default;
  ~TSurfaceTestRig() {
    Surface.reset();
    delete Projection;
  }

  // Binds the height function.
  void HeightSet(std::function<double(double, double)> AHeight) {
    Owner.Height = std::move(AHeight);
    Surface->OnYCalculate = TkyxSurface3D_YCalculateEvent::Of(&Owner, &TSurfaceTestOwner::YCalculate);
  }
  // One axis's range and step, in one lock so that it renders once.
  void AxisSet(TkyxSurface3D_AxisKind AKind, double AFrom, double ATo, double AStep) {
    TkyxSurface3D_Axis* axis = Surface->AxisGet(AKind);
    axis->Lock();
    axis->RangeFromSet(AFrom);
    axis->RangeToSet(ATo);
    axis->StepSet(AStep);
    axis->Unlock();
  }
  // Binds a data query that answers true and asks for it.
  void DataLoad() {
    Surface->OnDataQuery = TkyxSurface3D_DataQuery::Of(&Owner, &TSurfaceTestOwner::DataQuery);
    Surface->DataInvalidate();
  }
};

}  // namespace kyx::test
