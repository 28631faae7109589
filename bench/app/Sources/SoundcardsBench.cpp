// The sound-card list's hardware check on four linked virtual cards (the
// host test cards: 10 pins each) against the host configuration's endpoint
// synchronisation of the same cards, measured in the same run: every
// iteration makes a new list in an empty sound-card folder and runs the
// check (cards, devices, endpoint binding, samplings, the save), then
// synchronises the endpoints once.
//
// Counters: "check_ms" and "sync_ms" per iteration, "ratio" = check / sync
// (the target is at most 2), "format_changes_per_device": the pin format
// changes (WaveFormatSet calls that reached the driver) the check caused,
// per device it made.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxSources_Registration.h"
#include "bench/app/Sources/AppBenchHome.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"

namespace kyx {
namespace soundcards_bench {

constexpr uint32_t CCards = 4;

std::string GBenchHome;
IRef<TkyxVirtualCardDriver> GBenchDriver;

// Runs before the statics go: the modules end (the host configuration with
// them) while the cards still exist, then the cards and the private home go.
void BenchTearDown() {
  TkyxUnitController::Instance()->FinalizeUnits();
  if (GBenchDriver) KsDriverUnregister(GBenchDriver.get());
  GBenchDriver = IRef<TkyxVirtualCardDriver>();
  AppBench_PrivateHomeRemove(GBenchHome);
}

// Registered once: the model, a private home, the four cards and the
// process's host configuration on them.
TkyxSonyx_MeasurementHostConfiguration* HostGet() {
  static TkyxSonyx_MeasurementHostConfiguration* host = [] {
    // Each iteration empties the sound-card folder: without a home of its
    // own the bench does not run.
    GBenchHome = AppBench_PrivateHomeMake("kyx-soundcards-bench");
    if (GBenchHome.empty()) return static_cast<TkyxSonyx_MeasurementHostConfiguration*>(nullptr);
    kyxSources_Register();
    TkyxUnitController::Instance()->InitializeUnits();
    GBenchDriver = MakeRef<TkyxVirtualCardDriver>();
    for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(CCards, "bench"))
      GBenchDriver->CardAdd(std::move(card));
    KsDriverRegister(IRef<IKsDriver>(GBenchDriver.get()));
    std::atexit(&BenchTearDown);
    return TkyxSonyx_MeasurementHostConfiguration::Local();
  }();
  return host;
}

// The pin format changes so far, over every endpoint's pin I/O.
int64_t FormatChangesGet(TkyxSonyx_MeasurementHostConfiguration* AHost) {
  int64_t changes = 0;
  TkyxSonyx_MeasurementHostEndpoints* endpoints = AHost->EndpointsGet();
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    TkyxSonyx_MeasurementHostDevicePin* pin = endpoints->ItemGet(i)->AssociatedPin();
    IRef<IkyxKSFilterPin> ks = pin != nullptr ? pin->KSPinGet() : IRef<IkyxKSFilterPin>();
    if (!ks) continue;
    IRef<IkyxKSFilterPinIO> io = ks->IOGet();
    if (auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get())) changes += base->WaveFormatVersion();
  }
  return changes;
}

int32_t DevicesCount(TSoundcards* AList) {
  int32_t count = 0;
  for (int32_t i = 0; i < AList->Count(); ++i)
    count += AList->ItemGet(i)->Inputs()->Count() + AList->ItemGet(i)->Outputs()->Count();
  return count;
}

void BM_Soundcards_HardwareCheckAgainstSynchronisation(benchmark::State& AState) {
  TkyxSonyx_MeasurementHostConfiguration* host = HostGet();
  if (host == nullptr) {
    AState.SkipWithError("no private home could be made");
    return;
  }
  if (host->DevicesGet()->Count() != int32_t(CCards)) {
    AState.SkipWithError("the cards were not enumerated");
    return;
  }
  using TClock = std::chrono::steady_clock;
  double check = 0, sync = 0;
  int64_t formatChanges = 0, devices = 0;
  for (auto _ : AState) {
    std::filesystem::remove_all(SoundcardsFolderGet());
    TSoundcards* list = Create<TSoundcards>(nullptr);
    const int64_t changesBefore = FormatChangesGet(host);
    const auto t0 = TClock::now();
    list->HardwareCheck();
    const auto t1 = TClock::now();
    formatChanges += FormatChangesGet(host) - changesBefore;
    host->EndpointsSynchronize();
    const auto t2 = TClock::now();
    devices += DevicesCount(list);
    delete list;
    check += std::chrono::duration<double>(t1 - t0).count();
    sync += std::chrono::duration<double>(t2 - t1).count();
    AState.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = double(AState.iterations());
  AState.counters["check_ms"] = check / n * 1e3;
  AState.counters["sync_ms"] = sync / n * 1e3;
  AState.counters["ratio"] = sync > 0 ? check / sync : 0;
  AState.counters["devices"] = double(devices) / n;
  AState.counters["format_changes_per_device"] = devices > 0 ? double(formatChanges) / double(devices) : 0;
}
BENCHMARK(BM_Soundcards_HardwareCheckAgainstSynchronisation)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace soundcards_bench
}  // namespace kyx
