// The hardware refresh of the host configuration on the linked virtual host
// test cards (10 pins and 12 topology nodes each):
//
//   BM_HostRefresh_First          a configuration made on four cards: its
//                                 first refresh enumerates, reads the pins,
//                                 topologies and controls and synchronises
//                                 the endpoints. "of_budget": the time over
//                                 25 ms per device.
//   BM_HostRefresh_FourthArrives  three cards are in the tree and the fourth
//                                 (the partner of the third) arrives: the
//                                 device event that brings it, with its three
//                                 phases. "of_budget": the time over 25 ms.
//
// Each run starts from closed filters (the filter registry is restarted), as
// a refresh meets hardware it has not opened yet; only the refresh or the
// event is timed. Reading a streaming pin probes its formats, and the pin's
// format-option log is written into the runtime folder at each change (by
// rename, not synced: the folder does not outlive the session).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilter.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/ClockService.h"

namespace {

using namespace kyx;

constexpr uint32_t kHostRefreshDevices = 4;
constexpr double kHostRefreshSecondsPerDevice = 0.025;

// The four cards' descriptions and the driver they are registered with.
struct THostRefreshCards {
  IRef<TManualClockService> Clock;
  std::unique_ptr<TClockServiceScope> ClockScope;
  IRef<TkyxVirtualCardDriver> Driver;
  std::vector<TkyxVirtualCardDescription> Descriptions;
  std::vector<IRef<TkyxVirtualCard>> Cards;
};

THostRefreshCards& HostRefreshCards() {
  static THostRefreshCards cards = [] {
    kyxDSP_Register();
    TkyxUnitController::Instance()->InitializeUnits();
    THostRefreshCards c;
    c.Clock = MakeRef<TManualClockService>();
    c.ClockScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(c.Clock.get()));
    c.Driver = MakeRef<TkyxVirtualCardDriver>();
    c.Descriptions = kyxVirtualCard_HostTestDescriptions(kHostRefreshDevices, "refresh");
    for (const TkyxVirtualCardDescription& card : c.Descriptions) c.Cards.push_back(c.Driver->CardAdd(card));
    KsDriverRegister(IRef<IKsDriver>(c.Driver.get()));
    return c;
  }();
  return cards;
}

// Every filter is closed: the next refresh opens and reads them afresh.
void HostRefreshFiltersClose() {
  KSFiltersRelease();
  KSFiltersCreate();
}

double HostRefreshSeconds(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

void HostRefreshCounters(benchmark::State& AState, TkyxSonyx_MeasurementHostConfiguration* AConfig,
                         double ABudgetSeconds) {
  AState.counters["devices"] = double(AConfig->DevicesGet()->Count());
  AState.counters["endpoints"] = double(AConfig->EndpointsGet()->Count());
  AState.counters["controls"] = double(AConfig->ControlsGet()->Count());
  AState.counters["of_budget"] = benchmark::Counter(double(AState.iterations()) * ABudgetSeconds,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HostRefresh_First(benchmark::State& AState) {
  HostRefreshCards();
  TkyxSonyx_MeasurementHostConfiguration* last = nullptr;
  for (auto _ : AState) {
    delete last;
    last = nullptr;
    HostRefreshFiltersClose();
    const auto start = std::chrono::steady_clock::now();
    last = Create<TkyxSonyx_MeasurementHostConfiguration>();
    AState.SetIterationTime(HostRefreshSeconds(start));
    if (last->DevicesGet()->Count() != int32_t(kHostRefreshDevices)) {
      AState.SkipWithError("the cards were not enumerated");
      break;
    }
  }
  if (last != nullptr) HostRefreshCounters(AState, last, kHostRefreshSecondsPerDevice * kHostRefreshDevices);
  delete last;
}
BENCHMARK(BM_HostRefresh_First)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HostRefresh_FourthArrives(benchmark::State& AState) {
  THostRefreshCards& cards = HostRefreshCards();
  const uint32_t fourth = kHostRefreshDevices - 1;
  TkyxSonyx_MeasurementHostConfiguration* last = nullptr;
  for (auto _ : AState) {
    delete last;
    last = nullptr;
    cards.Driver->CardRemove(cards.Cards[fourth].get());
    HostRefreshFiltersClose();
    last = Create<TkyxSonyx_MeasurementHostConfiguration>();
    cards.Cards[fourth] = cards.Driver->CardAdd(cards.Descriptions[fourth]);
    const auto start = std::chrono::steady_clock::now();
    last->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaBegin);
    last->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaExecute);
    last->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaEnd);
    AState.SetIterationTime(HostRefreshSeconds(start));
    if (last->DevicesGet()->Count() != int32_t(kHostRefreshDevices)) {
      AState.SkipWithError("the fourth card was not added");
      break;
    }
  }
  if (last != nullptr) HostRefreshCounters(AState, last, kHostRefreshSecondsPerDevice);
  delete last;
}
BENCHMARK(BM_HostRefresh_FourthArrives)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
