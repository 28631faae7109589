#include "tests/app/Sources/kyxSourcesTestGraph.h"

#include <cstdlib>
#include <string>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "platform/qt/QtApplication.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"
#include "tests/app/Sources/ModuleTestRegistration.h"

namespace kyx {

namespace {

// The start-up of one registered module (the test program runs no unit
// initialisation of its own); it tolerates running again.
void SourcesTestGraphModuleStart(const std::string& AName) {
  const TkyxUnitEntry* entry = ModuleTestEntryFind(AName);
  if (entry == nullptr || !entry->InitializeProc()) throw Exception("No start of module " + AName);
  entry->InitializeProc()();
}

constexpr int32_t CSourcesTestGraphWidth = 640;
constexpr int32_t CSourcesTestGraphHeight = 480;

}  // namespace

void SourcesTestGraphApplicationEnsure() {
  KYX_ASSERT(IsMainThread());
  // Kept to the end of the program: objects a test leaves to static
  // destructors may still reach the services, and a QApplication torn down
  // after Qt's own statics is not safe. The pointer keeps it reachable.
  static TQtApplication* const application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "kyx-sources-test";
    static char* argv[] = {name, nullptr};
    auto* created = new TQtApplication(argc, argv);
    kyxGraph_Register();
    // The curve kinds ("Line", ...) and the "DataSeries" source.
    SourcesTestGraphModuleStart("kyxGraphLayer_DataPoint");
    SourcesTestGraphModuleStart("kyxGraphData_DataSeries");
    return created;
  }();
  (void)application;
}

TkyxSourcesTestGraph::TkyxSourcesTestGraph() {
  SourcesTestGraphApplicationEnsure();
  Graph = GraphAdd();
  Manager = Create<TkyxGraphDataSource_DataSeriesManager>(static_cast<TComponent*>(nullptr));
}

TkyxSourcesTestGraph::~TkyxSourcesTestGraph() {
  delete Manager;
  for (auto it = FGraphs.rbegin(); it != FGraphs.rend(); ++it) delete *it;
}

TkyxGraph* TkyxSourcesTestGraph::GraphAdd() {
  auto* graph = Create<TkyxGraph>(static_cast<TComponent*>(nullptr));
  FGraphs.push_back(graph);
  graph->SetBounds(0, 0, CSourcesTestGraphWidth, CSourcesTestGraphHeight);
  return graph;
}

}  // namespace kyx
