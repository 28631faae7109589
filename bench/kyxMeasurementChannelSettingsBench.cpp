// The host configuration on four linked virtual cards (the host test cards:
// 10 pins and 12 topology nodes each): the endpoint synchronisation, which
// rebuilds the media network and brings the endpoints in line, and the XML
// round trip of the whole tree (stored into a document and its text, then
// loaded from that text into another configuration, in memory).
//
// The counter "of_budget" is the time of one run as a fraction of its
// budget: 5 ms per device for the synchronisation, 10 ms per device for the
// save plus load.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"

namespace {

using namespace kyx;

constexpr uint32_t kHostBenchDevices = 4;

// Built once: a configuration without hardware (to load into) and one
// refreshed from the four cards.
struct THostBenchTrees {
  TkyxSonyx_MeasurementHostConfiguration* Empty = nullptr;
  TkyxSonyx_MeasurementHostConfiguration* Live = nullptr;
};

THostBenchTrees& HostBenchTrees() {
  static THostBenchTrees trees = [] {
    kyxDSP_Register();
    TkyxUnitController::Instance()->InitializeUnits();
    THostBenchTrees t;
    t.Empty = Create<TkyxSonyx_MeasurementHostConfiguration>();
    static IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
    for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(kHostBenchDevices, "bench"))
      driver->CardAdd(std::move(card));
    KsDriverRegister(IRef<IKsDriver>(driver.get()));
    t.Live = Create<TkyxSonyx_MeasurementHostConfiguration>();
    return t;
  }();
  return trees;
}

void HostBenchBudget(benchmark::State& AState, double ASecondsPerDevice) {
  AState.counters["of_budget"] = benchmark::Counter(
      double(AState.iterations()) * ASecondsPerDevice * kHostBenchDevices,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HostConfig_EndpointsSynchronize(benchmark::State& AState) {
  TkyxSonyx_MeasurementHostConfiguration* live = HostBenchTrees().Live;
  if (live->DevicesGet()->Count() != int32_t(kHostBenchDevices)) {
    AState.SkipWithError("the cards were not enumerated");
    return;
  }
  for (auto _ : AState) live->EndpointsSynchronize();
  AState.counters["endpoints"] = double(live->EndpointsGet()->Count());
  HostBenchBudget(AState, 0.005);
}
BENCHMARK(BM_HostConfig_EndpointsSynchronize)->Unit(benchmark::kMillisecond);

void BM_HostConfig_XmlSaveLoad(benchmark::State& AState) {
  THostBenchTrees& trees = HostBenchTrees();
  size_t bytes = 0;
  for (auto _ : AState) {
    IRef<IXmlDocument> doc = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(trees.Live, "config-active", "host-config");
    const std::string text = doc->SaveToText(false, "");
    TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(text, trees.Empty, "config-active", "host-config");
    bytes = text.size();
  }
  if (trees.Empty->DevicesGet()->Count() != int32_t(kHostBenchDevices)) AState.SkipWithError("the tree did not load");
  AState.counters["xml_bytes"] = double(bytes);
  HostBenchBudget(AState, 0.010);
}
BENCHMARK(BM_HostConfig_XmlSaveLoad)->Unit(benchmark::kMillisecond);

}  // namespace
