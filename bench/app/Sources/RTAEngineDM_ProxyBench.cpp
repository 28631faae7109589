// The kept-alive session's proxy on the real media-server thread: what it
// costs per buffer beyond the endpoint's own stream processor (the buffer
// section's try-lock, the choice of client or bypass, the adapter, the sink
// and source proxies, the object lock of the analysis connections), with a
// task's connections attached and on the bypass; beside it, in the same
// run, the endpoint's processor added to the server alone (the
// finish-on-stop session's stream), which is the reference.
//
// The endpoint's processor is a stand-in that does what a pin's processor
// does per buffer and nothing more: a capture buffer goes to the sink's data
// call, a render buffer is asked of the source (has-data, then read). The
// task's connections take a buffer and do nothing with it, so the
// difference between a stream and the reference is the proxy's own. The
// bench completes one buffer at a time and waits until the server thread has
// handed it on; the server thread's processor time (CLOCK_THREAD_CPUTIME_ID)
// from one buffer to the next is the cost of one buffer, waiting excluded.
//
// Streams (the connection of the engine module's recording or playback
// default endpoint, on a virtual card's device):
//   2 ch x 960 frames int16 at 48 kHz, 8 ch x 3840 frames int32 at 192 kHz
//   (20 ms each), recording (sink proxy) and playback (source proxy).
// Counters, as fractions of the buffer period (ratios, not percent):
//   ref_mean, ref_p999            the endpoint's processor alone
//   mean, p999                    through the proxy
//   extra_mean = mean - ref_mean, extra_p999 = p999 - ref_p999
// and the switches, in buffer periods (wall time on the user-interface
// thread): attach (ProxyStreamAdd onto the running bypass), detach
// (ProxyStreamRemove), and for the finish-on-stop session the stream's
// removal and a new one's addition.
//
// Run: taskset -c 7 bench_engine_proxy --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/Playback.h"
#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/RTAEngineDM_Connections.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxSources_Registration.h"
#include "bench/app/Sources/AppBenchHome.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {
namespace engine_proxy_bench {

using TProxy = TkyxRTAEngineEndpointConnection::_tStreamProcessorProxy;

struct TProxyBenchCase {
  uint16_t Channels;
  uint32_t Frames;
  uint16_t Bits;
  uint32_t Rate;
};
constexpr TProxyBenchCase CProxyBenchCases[] = {{2, 960, 16, 48000}, {8, 3840, 32, 192000}};
constexpr int32_t CProxyBenchParts = 3;
// Buffers timed per stream; the first ones warm up and are left out.
constexpr int32_t CProxyBenchBuffers = 4000;
constexpr int32_t CProxyBenchWarmUp = 50;
constexpr int32_t CProxyBenchSwitches = 100;

double ProxyBenchThreadCPU__s() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// --- The task's analysis connections: take a buffer, keep nothing ----------------------

class TProxyBenchTaskSink : public TInterfacedObject, public virtual IkyxMediaStreamSink2 {
public:
  std::string FriendlyNameGet() override { return "bench sink"; }
  void BuffersInitializedNotify(uint32_t, uint32_t) override {}
  void Reset(TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState, const IRef<IkyxMediaFormat>&) override {}
  void SampleRateChanged(uint32_t) override {}
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>&) override { return S_OK; }
  HRESULT Write(const TkyxMediaStreamChunkHeader*, const void* ABuffer) override {
    benchmark::DoNotOptimize(ABuffer);
    return S_OK;
  }
};

class TProxyBenchTaskSource : public TInterfacedObject, public virtual IkyxMediaStreamSource2 {
public:
  std::string FriendlyNameGet() override { return "bench source"; }
  void BuffersInitializedNotify(uint32_t, uint32_t) override {}
  void Reset(TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState, const IRef<IkyxMediaFormat>&) override {}
  void SampleRateChanged(uint32_t) override {}
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>&) override { return S_OK; }
  bool HasData() override { return true; }
  HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) override {
    benchmark::DoNotOptimize(ABuffer);
    ABytesRead = size_t(APHeader->BufferSizeInBytes);
    return S_OK;
  }
};

TkyxMediaStreamConnectionArray ProxyBenchTaskConnections(bool APlayback) {
  if (APlayback) return {IRef<IkyxMediaStreamConnection>(new TProxyBenchTaskSource())};
  return {IRef<IkyxMediaStreamConnection>(new TProxyBenchTaskSink())};
}

// --- The endpoint's processor -----------------------------------------------------------

// Registers its parts with the context it is initialized with; each buffer
// the server hands it goes to the sink (capture) or comes from the source
// (render). The bench completes the parts (SetEvent) and waits for
// ProcessedGet to move; the server thread's processor time at each buffer
// is recorded.
class TProxyBenchEndpoint : public TInterfacedObject, public virtual IkyxMediaStreamProcessor {
public:
  TProxyBenchEndpoint(const TkyxMediaStreamConnectionArray& AConnections, const TProxyBenchCase& ACase)
      : FFormat(TkyxMediaFormat_WaveData_PCM_Int::CoCreate(ACase.Channels, ACase.Bits, ACase.Bits, 0)),
        FFrames(ACase.Frames),
        FRate(ACase.Rate) {
    for (const IRef<IkyxMediaStreamConnection>& c : AConnections) {
      if (!FSink) FSink = c.As<IkyxMediaStreamSink2>();
      if (!FSource) FSource = c.As<IkyxMediaStreamSource2>();
    }
    FBytes = FFormat->BufferSizeOf(FFrames);
    for (auto& part : FParts) part.assign(FBytes, 0);
    FTimes.assign(size_t(CProxyBenchBuffers + CProxyBenchWarmUp + 16), 0.0);
  }

  std::string IdentGet() override { return "bench endpoint"; }
  bool IsRealTimeGet() override { return true; }
  int32_t PartBufferCountGet() override { return CProxyBenchParts; }
  TkyxMediaServerState ServerStateLastGet() override { return FState.load(); }
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override { return {}; }
  std::string StatusGet() override { return "bench"; }
  int64_t OverrunCountGet() override { return 0; }
  HRESULT ServerStateHandle(TkyxMediaServerState AState) override {
    FState.store(AState);
    return S_OK;
  }
  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override {
    for (IkyxMediaStreamConnection* c : ConnectionsGet()) {
      if (AStateFrom == kyxmscsDisconnected) {
        c->SampleRateChanged(FRate);
        c->Reset(AStateFrom, AStateTo, FFormat);
        c->BuffersInitializedNotify(FBytes * CProxyBenchParts, CProxyBenchParts);
      } else {
        c->Reset(AStateFrom, AStateTo, FFormat);
      }
    }
    return S_OK;
  }
  HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
    FContext = AContext;
    for (int32_t i = 0; i < CProxyBenchParts; ++i) {
      TEvent* event = nullptr;
      const HRESULT r = AContext->BufferAdd(FParts[size_t(i)].data(), FFrames, event);
      if (FAILED(r)) return r;
      FEvents[size_t(i)].store(event);
    }
    return S_OK;
  }
  HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
    for (int32_t i = 0; i < CProxyBenchParts; ++i) {
      if (FEvents[size_t(i)].exchange(nullptr) != nullptr && AContext) AContext->BufferRemove(FParts[size_t(i)].data());
    }
    FContext.reset();
    return S_OK;
  }
  HRESULT BufferActivate(int32_t, void*) override { return S_OK; }
  HRESULT BufferProcess(int32_t, void* ABuffer) override {
    const int64_t n = FProcessed.load(std::memory_order_relaxed);
    if (n < int64_t(FTimes.size())) FTimes[size_t(n)] = ProxyBenchThreadCPU__s();
    TkyxMediaStreamChunkHeader header;
    header.BufferSizeInBytes = FBytes;
    header.PBufferFormat = &FFormat;
    header.Position = uint64_t(n) * FFrames;
    if (FSource && FSource->HasData()) {
      size_t read = 0;
      FSource->Read(&header, ABuffer, read);
    }
    if (FSink) FSink->Write(&header, ABuffer);
    FProcessed.store(n + 1, std::memory_order_release);
    return S_OK;
  }

  // --- The bench's side
  int64_t ProcessedGet() const { return FProcessed.load(std::memory_order_acquire); }
  bool Registered() const { return FEvents[0].load() != nullptr; }
  // Waits up to a second until the server registered the parts and runs
  // the stream.
  bool RunningAwait() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!Registered() || FState.load() != kyxmssRunning) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Completes the next part and waits until the server has handed it on;
  // false when it did not within a second.
  bool Step() {
    const int64_t before = ProcessedGet();
    TEvent* event = FEvents[size_t(FNext)].load();
    if (event == nullptr) return false;
    FNext = (FNext + 1) % CProxyBenchParts;
    event->SetEvent();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (ProcessedGet() == before) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Processor time per buffer (s) of the buffers from AFrom on.
  std::vector<double> CostsGet(int64_t AFrom) const {
    std::vector<double> costs;
    const int64_t last = std::min<int64_t>(ProcessedGet(), int64_t(FTimes.size()));
    for (int64_t i = AFrom + 1; i < last; ++i) costs.push_back(FTimes[size_t(i)] - FTimes[size_t(i - 1)]);
    return costs;
  }
  void TimesReset() { FProcessed.store(0); }

private:
  std::vector<IkyxMediaStreamConnection*> ConnectionsGet() {
    std::vector<IkyxMediaStreamConnection*> out;
    if (FSink) out.push_back(FSink.get());
    if (FSource) out.push_back(FSource.get());
    return out;
  }

  IRef<IkyxMediaFormat> FFormat;
  uint32_t FFrames;
  uint32_t FRate;
  uint32_t FBytes = 0;
  IRef<IkyxMediaStreamSink2> FSink;
  IRef<IkyxMediaStreamSource2> FSource;
  IRef<IkyxMediaStreamProcessorContext> FContext;
  std::vector<unsigned char> FParts[CProxyBenchParts];
  std::atomic<TEvent*> FEvents[CProxyBenchParts] = {};
  int32_t FNext = 0;
  std::atomic<TkyxMediaServerState> FState{kyxmssStopped};
  std::atomic<int64_t> FProcessed{0};
  std::vector<double> FTimes;
};

// A connection whose device's software endpoint hands out the stand-in.
class TProxyBenchConnection : public TkyxRTAEngineEndpointConnection {
public:
  using TkyxRTAEngineEndpointConnection::TkyxRTAEngineEndpointConnection;
  TProxyBenchCase Case{};
  TProxyBenchEndpoint* Endpoint = nullptr;

protected:
  IRef<IkyxMediaStreamProcessor> EndpointStreamProcessorCreate(
      const TkyxMediaStreamConnectionArray& AConnections) override {
    auto* endpoint = new TProxyBenchEndpoint(AConnections, Case);
    Endpoint = endpoint;
    return IRef<IkyxMediaStreamProcessor>(endpoint);
  }
};

// --- Set-up: the model on one virtual card, the engine module ---------------------------

std::string GProxyBenchHome;
IRef<TkyxVirtualCardDriver> GProxyBenchDriver;
TdmRTAEngine* GProxyBenchEngine = nullptr;

void ProxyBenchTearDown() {
  delete GProxyBenchEngine;
  GProxyBenchEngine = nullptr;
  TkyxUnitController::Instance()->FinalizeUnits();
  if (GProxyBenchDriver) KsDriverUnregister(GProxyBenchDriver.get());
  GProxyBenchDriver = IRef<TkyxVirtualCardDriver>();
  AppBench_PrivateHomeRemove(GProxyBenchHome);
}

// The engine module with the first card's input and output selected; nullptr
// when the set-up failed (AError says why).
TdmRTAEngine* ProxyBenchEngineGet(std::string& AError) {
  static std::string error;
  static TdmRTAEngine* engine = []() -> TdmRTAEngine* {
    GProxyBenchHome = AppBench_PrivateHomeMake("kyx-engine-proxy-bench");
    if (GProxyBenchHome.empty()) {
      error = "no private home could be made";
      return nullptr;
    }
    kyxSources_Register();
    if (!TkyxUnitController::Instance()->InitializeUnits()) {
      error = "the modules did not start";
      return nullptr;
    }
    GProxyBenchDriver = MakeRef<TkyxVirtualCardDriver>();
    for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(1, "proxybench"))
      GProxyBenchDriver->CardAdd(std::move(card));
    KsDriverRegister(IRef<IKsDriver>(GProxyBenchDriver.get()));
    std::atexit(&ProxyBenchTearDown);
    TElectronics* electronics = ApplicationEntryGet()->Settings()->Electronics();
    TSoundcards* cards = electronics->Soundcards();
    // The bench's stand-in streams in place of the card's pins: the device
    // need not report its input/output available.
    cards->AcceptDisconnectedSet(true);
    cards->HardwareCheck();
    if (cards->Count() == 0 || cards->ItemGet(0)->Inputs()->Count() == 0 ||
        cards->ItemGet(0)->Outputs()->Count() == 0) {
      error = "the card was not found";
      return nullptr;
    }
    electronics->Recording()->DeviceSet(static_cast<TSoundcardInput*>(cards->ItemGet(0)->Inputs()->ItemGet(0)));
    electronics->Playback()->DeviceSet(static_cast<TSoundcardOutput*>(cards->ItemGet(0)->Outputs()->ItemGet(0)));
    GProxyBenchEngine = Create<TdmRTAEngine>(nullptr);
    return GProxyBenchEngine;
  }();
  AError = error;
  return engine;
}

// --- Statistics ----------------------------------------------------------------------------

struct TProxyBenchFigures {
  double Mean = 0;
  double P999 = 0;
};

TProxyBenchFigures ProxyBenchFiguresOf(std::vector<double> ACosts, double APeriod__s) {
  TProxyBenchFigures f;
  if (ACosts.empty()) return f;
  double sum = 0;
  for (double c : ACosts) sum += c;
  std::sort(ACosts.begin(), ACosts.end());
  const size_t k = std::min(ACosts.size() - 1, size_t(double(ACosts.size()) * 0.999));
  f.Mean = sum / double(ACosts.size()) / APeriod__s;
  f.P999 = ACosts[k] / APeriod__s;
  return f;
}

// Steps ACount buffers of AEndpoint; false on a stall.
bool ProxyBenchRun(TProxyBenchEndpoint* AEndpoint, int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i)
    if (!AEndpoint->Step()) return false;
  return true;
}

double ProxyBenchSince(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

void ProxyBenchLabel(benchmark::State& AState, const TProxyBenchCase& ACase, bool APlayback, const char* AWhat) {
  AState.SetLabel(std::string(AWhat) + (APlayback ? " playback: " : " recording: ") +
                  std::to_string(ACase.Channels) + " ch x " + std::to_string(ACase.Frames) + " int" +
                  std::to_string(ACase.Bits) + " @ " + std::to_string(ACase.Rate / 1000) + " kHz");
}

// The reference: the endpoint's processor on the server alone.
TProxyBenchFigures ProxyBenchReference(TComponent* AOwner, const TProxyBenchCase& ACase, bool APlayback,
                                       std::string& AError) {
  TkyxMediaServerThreadManager* server = nullptr;
  TkyxMediaServerThreadManager::Force(AOwner, server);
  IRef<TProxyBenchEndpoint> endpoint(new TProxyBenchEndpoint(ProxyBenchTaskConnections(APlayback), ACase));
  server->StreamAdd(IRef<IkyxMediaStreamProcessor>(endpoint.get()), CProxyBenchParts, int32_t(ACase.Frames));
  TProxyBenchFigures figures;
  if (!endpoint->RunningAwait() || !ProxyBenchRun(endpoint.get(), CProxyBenchBuffers + CProxyBenchWarmUp))
    AError = "the reference stream stalled";
  else
    figures = ProxyBenchFiguresOf(endpoint->CostsGet(CProxyBenchWarmUp), double(ACase.Frames) / ACase.Rate);
  server->StreamRemove(IRef<IkyxMediaStreamProcessor>(endpoint.get()));
  delete server;
  return figures;
}

// Client attached (AClient) or on the bypass: the proxy's stream.
void BM_EngineProxy_PerBuffer(benchmark::State& AState, TProxyBenchCase ACase, bool APlayback, bool AClient) {
  std::string error;
  TdmRTAEngine* engine = ProxyBenchEngineGet(error);
  if (engine == nullptr) {
    AState.SkipWithError(error.c_str());
    return;
  }
  ProxyBenchLabel(AState, ACase, APlayback, AClient ? "client" : "bypass");
  const double period = double(ACase.Frames) / ACase.Rate;
  TProxyBenchFigures reference, proxy;
  for (auto _ : AState) {
    std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
    reference = ProxyBenchReference(owner.get(), ACase, APlayback, error);
    if (!error.empty()) break;

    auto* connection = Create<TProxyBenchConnection>(engine);
    connection->Case = ACase;
    connection->EngineEndpointSet(APlayback ? engine->RTAPlaybackDefault : engine->RTARecordingDefault);
    TkyxMediaServerThreadManager* server = nullptr;
    TkyxMediaServerThreadManager::Force(owner.get(), server);
    const IRef<IkyxMediaStreamProcessor> adapter =
        connection->StreamProcessorCreate(ProxyBenchTaskConnections(APlayback));
    TProxy* proxy_ = connection->StreamProcessorProxyGet();
    proxy_->ProxyStreamAdd(server, adapter, CProxyBenchParts, int32_t(ACase.Frames));
    if (!AClient) proxy_->ProxyStreamRemove(server, adapter);
    TProxyBenchEndpoint* endpoint = connection->Endpoint;
    if (endpoint == nullptr || !endpoint->RunningAwait()) {
      error = "the proxy's stream did not come up";
    } else {
      endpoint->TimesReset();
      if (!ProxyBenchRun(endpoint, CProxyBenchBuffers + CProxyBenchWarmUp))
        error = "the proxy's stream stalled";
      else
        proxy = ProxyBenchFiguresOf(endpoint->CostsGet(CProxyBenchWarmUp), period);
    }
    if (AClient) proxy_->ProxyStreamRemove(server, adapter);
    connection->Stop();
    delete connection;
    delete server;
    if (!error.empty()) break;
  }
  if (!error.empty()) {
    AState.SkipWithError(error.c_str());
    return;
  }
  AState.counters["ref_mean"] = reference.Mean;
  AState.counters["ref_p999"] = reference.P999;
  AState.counters["mean"] = proxy.Mean;
  AState.counters["p999"] = proxy.P999;
  AState.counters["extra_mean"] = proxy.Mean - reference.Mean;
  AState.counters["extra_p999"] = proxy.P999 - reference.P999;
}

// A switch: attaching a task's connections to the running bypass and
// detaching them again, against the finish-on-stop session's removal of a
// stream and the addition of a new one; in buffer periods.
void BM_EngineProxy_Switch(benchmark::State& AState, TProxyBenchCase ACase, bool APlayback) {
  std::string error;
  TdmRTAEngine* engine = ProxyBenchEngineGet(error);
  if (engine == nullptr) {
    AState.SkipWithError(error.c_str());
    return;
  }
  ProxyBenchLabel(AState, ACase, APlayback, "switch");
  const double period = double(ACase.Frames) / ACase.Rate;
  double attach = 0, detach = 0, attachMax = 0, detachMax = 0, remove = 0, add = 0;
  int64_t switches = 0, restarts = 0;
  for (auto _ : AState) {
    std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
    TkyxMediaServerThreadManager* server = nullptr;
    TkyxMediaServerThreadManager::Force(owner.get(), server);

    auto* connection = Create<TProxyBenchConnection>(engine);
    connection->Case = ACase;
    connection->EngineEndpointSet(APlayback ? engine->RTAPlaybackDefault : engine->RTARecordingDefault);
    IRef<IkyxMediaStreamProcessor> adapter = connection->StreamProcessorCreate(ProxyBenchTaskConnections(APlayback));
    TProxy* proxy = connection->StreamProcessorProxyGet();
    proxy->ProxyStreamAdd(server, adapter, CProxyBenchParts, int32_t(ACase.Frames));
    if (connection->Endpoint == nullptr || !connection->Endpoint->RunningAwait()) error = "the proxy's stream did not come up";
    for (int32_t i = 0; i < CProxyBenchSwitches && error.empty(); ++i) {
      auto t0 = std::chrono::steady_clock::now();
      proxy->ProxyStreamRemove(server, adapter);
      const double d = ProxyBenchSince(t0) / period;
      detach += d;
      detachMax = std::max(detachMax, d);
      if (!connection->Endpoint->Step()) error = "the bypass stalled";
      adapter = connection->StreamProcessorCreate(ProxyBenchTaskConnections(APlayback));
      t0 = std::chrono::steady_clock::now();
      proxy->ProxyStreamAdd(server, adapter, CProxyBenchParts, int32_t(ACase.Frames));
      const double a = ProxyBenchSince(t0) / period;
      attach += a;
      attachMax = std::max(attachMax, a);
      if (!connection->Endpoint->Step()) error = "the client stalled";
      ++switches;
    }
    proxy->ProxyStreamRemove(server, adapter);
    connection->Stop();
    delete connection;

    // The finish-on-stop session: every task's stream is removed and a new
    // one added.
    IRef<TProxyBenchEndpoint> endpoint(new TProxyBenchEndpoint(ProxyBenchTaskConnections(APlayback), ACase));
    server->StreamAdd(IRef<IkyxMediaStreamProcessor>(endpoint.get()), CProxyBenchParts, int32_t(ACase.Frames));
    if (!endpoint->RunningAwait()) error = "the finish-on-stop stream did not come up";
    for (int32_t i = 0; i < CProxyBenchSwitches && error.empty(); ++i) {
      auto t0 = std::chrono::steady_clock::now();
      server->StreamRemove(IRef<IkyxMediaStreamProcessor>(endpoint.get()));
      remove += ProxyBenchSince(t0) / period;
      endpoint = IRef<TProxyBenchEndpoint>(new TProxyBenchEndpoint(ProxyBenchTaskConnections(APlayback), ACase));
      t0 = std::chrono::steady_clock::now();
      server->StreamAdd(IRef<IkyxMediaStreamProcessor>(endpoint.get()), CProxyBenchParts, int32_t(ACase.Frames));
      if (!endpoint->RunningAwait()) error = "the finish-on-stop stream did not come up";
      add += ProxyBenchSince(t0) / period;
      if (error.empty() && !endpoint->Step()) error = "the finish-on-stop stream stalled";
      ++restarts;
    }
    server->StreamRemove(IRef<IkyxMediaStreamProcessor>(endpoint.get()));
    delete server;
    if (!error.empty()) break;
  }
  if (!error.empty()) {
    AState.SkipWithError(error.c_str());
    return;
  }
  AState.counters["attach_periods"] = switches > 0 ? attach / double(switches) : 0;
  AState.counters["attach_max_periods"] = attachMax;
  AState.counters["detach_periods"] = switches > 0 ? detach / double(switches) : 0;
  AState.counters["detach_max_periods"] = detachMax;
  AState.counters["fos_remove_periods"] = restarts > 0 ? remove / double(restarts) : 0;
  AState.counters["fos_add_periods"] = restarts > 0 ? add / double(restarts) : 0;
}

void ProxyBenchRegister() {
  for (const TProxyBenchCase& c : CProxyBenchCases) {
    for (const bool playback : {false, true}) {
      const std::string tag = std::string(playback ? "playback" : "recording") + "/" + std::to_string(c.Channels) +
                              "ch_" + std::to_string(c.Rate / 1000) + "k";
      for (const bool client : {true, false})
        benchmark::RegisterBenchmark(("BM_EngineProxy_PerBuffer/" + tag + (client ? "/client" : "/bypass")).c_str(),
                                     BM_EngineProxy_PerBuffer, c, playback, client)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_EngineProxy_Switch/" + tag).c_str(), BM_EngineProxy_Switch, c, playback)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

const bool GProxyBenchRegistered = (ProxyBenchRegister(), true);

}  // namespace engine_proxy_bench
}  // namespace kyx
