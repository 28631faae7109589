#pragma once
// A real graph for the model's tests: the Qt application of the test
// program, made once on first use, and a graph with a data-series manager
// whose curves are real line layers fed by data-series sources.
//
//   TkyxSourcesTestGraph plot;                    // makes the Qt application when needed
//   plot.Manager->LinkAdd(plot.Graph, "Left", arg, slot, lineInit, nullptr);
//   TkyxGraph* phase = plot.GraphAdd();           // a second graph, freed with the fixture
//
// Main thread only.

#include <memory>
#include <vector>

namespace kyx {

class TkyxGraph;
class TkyxGraphDataSource_DataSeriesManager;

// Makes the Qt application (offscreen unless QT_QPA_PLATFORM names another
// platform) on the first call, in the main thread, and keeps it until the
// program ends; later calls do nothing. The services it installs are put
// back to what they were at once, so that the tests that follow run as
// without it: only a TkyxSourcesTestGraph installs Qt's graphics, screen,
// control, icon and image-codec services, for as long as it lives. The
// graph's modules are registered and the kinds of its curves ("Line") and
// sources ("DataSeries") made known.
void SourcesTestGraphApplicationEnsure();

// A graph of 640 x 480 and a data-series manager, neither owned by anything
// else, on the Qt services the fixture installs; the manager is freed
// first, then the graphs, then the services go back.
class TkyxSourcesTestGraph {
public:
  TkyxSourcesTestGraph();
  ~TkyxSourcesTestGraph();
  TkyxSourcesTestGraph(const TkyxSourcesTestGraph&) = delete;
  TkyxSourcesTestGraph& operator=(const TkyxSourcesTestGraph&) = delete;

  // Another graph of the same size, freed with the fixture.
  TkyxGraph* GraphAdd();

  TkyxGraph* Graph = nullptr;
  TkyxGraphDataSource_DataSeriesManager* Manager = nullptr;

  struct TServices;

private:
  std::unique_ptr<TServices> FServices;
  std::vector<TkyxGraph*> FGraphs;
};

}  // namespace kyx
