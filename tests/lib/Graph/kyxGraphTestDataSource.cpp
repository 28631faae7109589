/*
 * Serves graph tests from two parallel vectors by two roads: a cursor that First and Next move and
 * DataInit reads, and a single pass that pushes a slice of points into a processor and leaves the
 * cursor alone. A fixture then puts one such source behind a layer on a graph, registering the
 * kinds before it selects them by name.
 */
#include "tests/lib/Graph/kyxGraphTestDataSource.h"

#include <algorithm>

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "platform/rtl/Assert.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGraphTestDataSource) {}

TkyxGraphTestDataSource::TkyxGraphTestDataSource(TPersistent* AOwner) : TkyxGraphDataSource(AOwner) {}

TkyxGraphTestDataSource::~TkyxGraphTestDataSource() = default;

void TkyxGraphTestDataSource::ValuesSet(std::vector<double> AX, std::vector<double> AY) {
  KYX_ASSERT(AX.size() == AY.size());
  FX = std::move(AX);
  FY = std::move(AY);
  FCursor = 0;
  // Announced last, so that a handler reading the source finds the new vectors and a rewound
  // cursor.
  PropertyChanged(this, "Values");
}

bool TkyxGraphTestDataSource::EOFGet() const { return FCursor >= FX.size(); }

void TkyxGraphTestDataSource::First() { FCursor = 0; }

void TkyxGraphTestDataSource::Next() { ++FCursor; }

void TkyxGraphTestDataSource::DataInit(TkyxGraphLayer_DataPoint* ADataPoint) {
  PkyxGraphLayer_DataPoint_Data data = ADataPoint->DataGet();
  // The at calls throw std::out_of_range once the cursor has reached the end, so EOFGet must be
  // false here.
  data->X = DataSourceValueCorrect(FX.at(FCursor));
  data->Y = DataSourceValueCorrect(FY.at(FCursor));
  data->ID = static_cast<int32_t>(FCursor);
  data->Active = true;
  data->Visible = true;
}

bool TkyxGraphTestDataSource::PointsProcessorAccept(IkyxGraphDataSource_PointsProcessor* AProcessor) {
  if (!FProcessorsAccept || AProcessor == nullptr) return false;
  const double xMax = AProcessor->DataXMaxGet();
  const double xMin = AProcessor->DataXMinGet();
  const auto n = static_cast<int64_t>(FX.size());
  int64_t from = 0;
  int64_t to = -1;
  if (n > 0) {
    // The visible points, and the last one before and the first one after
    // them where they exist.
    const int64_t firstInside = std::lower_bound(FX.begin(), FX.end(), xMin) - FX.begin();
    const int64_t lastInside = (std::upper_bound(FX.begin(), FX.end(), xMax) - FX.begin()) - 1;
    // With X = 1, 2, 3, 4, 5 and a visible range of 2.5 to 3.5, firstInside is 2 and lastInside is
    // 2, so from becomes 1 and to becomes 3: the points 2, 3 and 4.
    from = std::max<int64_t>(0, std::min(firstInside, n - 1) - (firstInside > 0 ? 1 : 0));
    // All points lie left of the range: the line above would give n - 2, but only the last point
    // is a neighbour.
    if (firstInside >= n) from = n - 1;
    to = std::min(n - 1, std::max<int64_t>(lastInside, -1) + 1);
  }
  const int32_t count = to >= from ? static_cast<int32_t>(to - from + 1) : 0;
  ++FProcessorPassCount;
  FProcessorPointCount = count;
  TkyxGraphDataSource_PointsProcessor_Context context;
  // Empty vectors still make a counted pass: to stays -1, the processor gets a begin with 0 and an
  // end, and the result is true.
  AProcessor->ProcessBegin(count);
  try {
    for (int64_t i = from; i <= to; ++i) {
      context.PointIdSet(static_cast<int32_t>(i));
      context.DataXSet(DataSourceValueCorrect(FX[static_cast<size_t>(i)]));
      context.DataYSet(DataSourceValueCorrect(FY[static_cast<size_t>(i)]));
      AProcessor->PointProcess(context);
    }
  } catch (...) {
    AProcessor->ProcessEnd();
    throw;
  }
  AProcessor->ProcessEnd();
  return true;
}

void kyxGraphTestDataSource_Register() {
  TkyxRegisteredClasses* sources = GraphDataSourcesGet();
  if (!sources->IsClassRegistered("Test Vectors"))
    sources->ClassRegister("Test Vectors", TkyxGraphTestDataSource::StaticClass(), nullptr);
}

TkyxGraphTestCurve::TkyxGraphTestCurve(TkyxGraph* AGraph, const std::string& ALayerKind,
                                       const std::string& ASourceKind) {
  kyxGraphTestDataSource_Register();
  // The start-up of the data-point unit, which the test program does not run.
  GraphDataLayersRegister();
  Layers = Create<TkyxGraphLayer_DataLayers>(AGraph,
                                             TkyxGraphLayer_DataLayersItem::StaticClass());
  Item = Layers->Add();
  Item->DataSourceKindSet(ASourceKind);
  Item->DataLayerKindSet(ALayerKind);
  Layer = Item->DataLayerGet();
  // The cast gives null when ASourceKind creates a source of another class, which the assertion
  // then catches.
  Source = dynamic_cast<TkyxGraphTestDataSource*>(Item->DataSourceGet());
  KYX_ASSERT(Layer != nullptr && Source != nullptr);
}

TkyxGraphTestCurve::~TkyxGraphTestCurve() { delete Layers; }

}  // namespace kyx
