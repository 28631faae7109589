#pragma once
// The live scene: a graph whose curves a measurement keeps feeding. Each
// curve is bound through one data-series manager to a double-vector data
// slot over the bins of a 65536-point FFT at 48 kHz (1 .. 32768, shown on
// a logarithmic axis from 20 Hz to 20 kHz); one curve shows both its areas,
// each with two bands. SlotsUpdate writes the next generation of values
// into every slot, as an analysis would; the manager's UpdateAll hands them
// to the curves. For kyx-graph-gallery --live and the data-series benchmark.
//
//   auto* graph = Create<TkyxGraph>(nullptr);
//   TGraphLiveScene scene(*graph, 640, 480, 8, 32768);
//   scene.SlotsUpdate();
//   scene.Manager()->UpdateAll();     // the curves take the new values
//
// The scene frees its manager (and with it the links) before its slots; the
// graph must outlive the scene. User-interface thread only.

#include <cstdint>
#include <vector>

#include "lib/Math/kyxDataSlots.h"

namespace kyx {

class TkyxGraph;
class TkyxGraphDataSource_DataSeriesManager;

// The curve that shows its areas, and the number of bands of each area.
constexpr int32_t CGraphLive_AreaCurve = 0;
constexpr int32_t CGraphLive_AreaBands = 2;

class TGraphLiveScene {
public:
  // Builds the scene on AGraph (a graph without curves yet) at AWidth x
  // AHeight pixels inside one update bracket: ACurves curves (1..64) of
  // APoints values (2..1048576) each, bound and filled with the first
  // generation (handed over by the first UpdateAll).
  TGraphLiveScene(TkyxGraph& AGraph, int32_t AWidth, int32_t AHeight, int32_t ACurves, int32_t APoints);
  ~TGraphLiveScene();
  TGraphLiveScene(const TGraphLiveScene&) = delete;
  TGraphLiveScene& operator=(const TGraphLiveScene&) = delete;

  TkyxGraphDataSource_DataSeriesManager* Manager() const { return FManager; }
  const std::vector<TkyxDataSlotVectorOfDouble*>& Slots() const { return FSlots; }
  // The generation last written (1 after construction).
  int64_t Generation() const { return FGeneration; }

  // Writes the next generation into every slot and stamps it: each curve's
  // own shape plus a ripple that moves along the bins from one generation
  // to the next, so that every pixel column changes.
  void SlotsUpdate();

private:
  void SlotWrite(int32_t ACurve);

  TkyxGraphDataSource_DataSeriesManager* FManager = nullptr;
  std::vector<TkyxDataSlotVectorOfDouble*> FSlots;
  // Per curve, the shape the ripple moves over.
  std::vector<std::vector<double>> FShapes;
  std::vector<double> FRipple;
  int64_t FGeneration = 0;
};

}  // namespace kyx
