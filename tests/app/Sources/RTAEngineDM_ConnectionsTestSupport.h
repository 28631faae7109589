#pragma once
// What the endpoint-connection tests (and the proxy bench) share:
//
// - TRTAConnTestSink: an analysis sink that writes every notification into a
//   journal ("rate 48000", "reset 0>1", "buffers 3840/2", ...) and counts the
//   data it receives by stream position;
// - TRTAConnTestEndpointProcessor: a stand-in for the endpoint's processor on
//   the media-server thread: part buffers registered with its context, the
//   connection notifications a pin sends, one sink Write per buffer with the
//   buffer's running index as position, and a per-index record of whether
//   the write reached an analysis sink (S_OK) or went nowhere;
// - TRTAConnTestConnection: an endpoint connection whose endpoint processor
//   is that stand-in;
// - TRTAConnTestRig: one host test card under the process-wide host
//   configuration, its devices in the application's sound-card list (the
//   speakers selected for playback, the line input for recording), a clock
//   whose waits pass in real time, and the engine module.
//
//   TRTAConnTestRig rig;
//   auto* connection = rig.TestConnectionCreate(rig.Engine()->RTARecordingDefault);
//   IRef<IkyxMediaStreamProcessor> p = connection->StreamProcessorCreate({sink});
//   rig.Session()->StreamAdd(p, 3, 960);      // the kept-alive session of a task controller
//
// Main thread only, except where a comment says otherwise.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/Playback.h"
#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/RTAEngineDM_Connections.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/SyncObjs.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsDriver.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {

// --- Analysis sink -------------------------------------------------------------------

// Per stream position: how many analysis sinks received it (shared by the
// sinks of several tasks).
using TRTAConnTestCounts = std::vector<std::atomic<int32_t>>;

class TRTAConnTestSink : public TInterfacedObject, public IkyxMediaStreamSink2 {
public:
  explicit TRTAConnTestSink(std::string AName, TRTAConnTestCounts* ACounts = nullptr)
      : FName(std::move(AName)), FCounts(ACounts) {}

  // Run inside Reset and StreamFormatDefaultSet (on the caller's thread);
  // set before the sink is attached.
  std::function<void(TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo)> OnReset;
  std::function<void()> OnFormat;

  std::string FriendlyNameGet() override { return FName; }
  void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) override {
    Add("buffers " + std::to_string(ATotalSizeInBytes) + "/" + std::to_string(APartCount));
  }
  void Reset(TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo,
             const IRef<IkyxMediaFormat>& /*ABufferFormatDefault*/) override {
    Add("reset " + std::to_string(int(AStateFrom)) + ">" + std::to_string(int(AStateTo)));
    if (OnReset) OnReset(AStateFrom, AStateTo);
  }
  void SampleRateChanged(uint32_t ASampleRateNew) override { Add("rate " + std::to_string(ASampleRateNew)); }
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& /*ABufferFormat*/) override {
    Add("format");
    if (OnFormat) OnFormat();
    return S_OK;
  }
  // Media-server thread.
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* /*ABuffer*/) override {
    FWrites.fetch_add(1);
    if (FCounts != nullptr && APHeader != nullptr && APHeader->Position < FCounts->size())
      (*FCounts)[APHeader->Position].fetch_add(1);
    return S_OK;
  }

  std::vector<std::string> Journal() {
    std::lock_guard<std::mutex> lock(FLock);
    return FJournal;
  }
  void JournalClear() {
    std::lock_guard<std::mutex> lock(FLock);
    FJournal.clear();
  }
  int64_t Writes() const { return FWrites.load(); }

private:
  void Add(std::string ALine) {
    std::lock_guard<std::mutex> lock(FLock);
    FJournal.push_back(std::move(ALine));
  }
  std::string FName;
  TRTAConnTestCounts* FCounts;
  std::mutex FLock;
  std::vector<std::string> FJournal;
  std::atomic<int64_t> FWrites{0};
};

// --- Stand-in endpoint processor ------------------------------------------------------

// The notifications a pin sends, the part buffers and one Write per buffer.
// With AutoComplete each activated buffer completes at once, so the
// media-server thread processes buffers as fast as it can; without it a
// buffer is processed when Tick completes it (a driver's clock).
class TRTAConnTestEndpointProcessor : public TInterfacedObject, public IkyxMediaStreamProcessor {
public:
  static constexpr uint32_t CRate = 48000;
  static constexpr int32_t CParts = 2;
  static constexpr int32_t CFrames = 480;

  TRTAConnTestEndpointProcessor(const TkyxMediaStreamConnectionArray& AConnections, uint32_t APositionsMax)
      : FResults(APositionsMax), FFormat(TkyxMediaFormat_WaveData::CoCreate<float>(2, 0)) {
    for (auto& r : FResults) r.store(-1);
    for (const auto& c : AConnections)
      if (auto sink = c.As<IkyxMediaStreamSink2>()) FSink = sink;
    for (int32_t i = 0; i < CParts; ++i) FData[i].resize(size_t(CFrames) * 2);
  }

  void AutoCompleteSet(bool AValue) { FAutoComplete.store(AValue); }
  // Completes every part buffer, as a driver whose clock ticked (any
  // thread; between Initialize and Finalize).
  void Tick() {
    if (uint64_t(FProcessed.load()) >= FResults.size()) return;
    for (int32_t i = 0; i < CParts; ++i)
      if (FEvents[i] != nullptr) FEvents[i]->SetEvent();
  }
  // The default format announced to the sink proxy as a pin announces it,
  // from the caller's thread.
  void FormatAnnounce() {
    if (FSink) FSink->StreamFormatDefaultSet(FFormat);
  }
  // How often each operation ran.
  int32_t InitializeCount() const { return FInitializeCount.load(); }
  int32_t FinalizeCount() const { return FFinalizeCount.load(); }
  int64_t Processed() const { return FProcessed.load(); }
  // The Write result of the buffer of running index AIndex: -1 not
  // processed, S_OK delivered to an analysis sink, anything else dropped.
  HRESULT ResultAt(uint64_t AIndex) const { return FResults.at(AIndex).load(); }
  size_t PositionsMax() const { return FResults.size(); }
  IkyxMediaStreamSink2* Sink() const { return FSink.get(); }

  std::string IdentGet() override { return "test endpoint"; }
  bool IsRealTimeGet() override { return true; }
  int32_t PartBufferCountGet() override { return CParts; }
  TkyxMediaServerState ServerStateLastGet() override { return FServerState.load(); }
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override { return {}; }
  std::string StatusGet() override { return "ok"; }
  HRESULT BufferActivate(int32_t /*AFrameCount*/, void* ABuffer) override {
    // Bounded: once every position was used the stream stalls.
    if (FAutoComplete.load() && uint64_t(FProcessed.load()) < FResults.size())
      for (int32_t i = 0; i < CParts; ++i)
        if (ABuffer == FData[i].data() && FEvents[i] != nullptr) FEvents[i]->SetEvent();
    return S_OK;
  }
  HRESULT BufferProcess(int32_t /*AFrameCount*/, void* ABuffer) override {
    const uint64_t index = uint64_t(FProcessed.fetch_add(1));
    TkyxMediaStreamChunkHeader header;
    header.BufferSizeInBytes = uint64_t(CFrames) * 8;
    header.PBufferFormat = &FFormat;
    header.Position = index;
    const HRESULT r = FSink ? FSink->Write(&header, ABuffer) : S_FALSE;
    if (index < FResults.size()) FResults[index].store(r);
    return S_OK;
  }
  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override {
    if (FSink) FSink->Reset(AStateFrom, AStateTo, FFormat);
    return S_OK;
  }
  HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
    FFinalizeCount.fetch_add(1);
    for (int32_t i = 0; i < CParts; ++i)
      if (AContext) (void)AContext->BufferRemove(FData[i].data());
    StateReport(kyxmscsDisconnected);
    FServerState.store(kyxmssStopped);
    FContext.reset();
    return S_OK;
  }
  HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override {
    FInitializeCount.fetch_add(1);
    FContext = AContext;
    for (int32_t i = 0; i < CParts; ++i) {
      const HRESULT r = AContext->BufferAdd(FData[i].data(), uint32_t(CFrames), FEvents[i]);
      if (FAILED(r)) return r;
    }
    if (FSink) FSink->SampleRateChanged(CRate);
    StateReport(kyxmscsStopped);
    if (FSink) FSink->BuffersInitializedNotify(uint32_t(CFrames) * 8 * CParts, uint32_t(CParts));
    return S_OK;
  }
  int64_t OverrunCountGet() override { return 0; }
  HRESULT ServerStateHandle(TkyxMediaServerState AState) override {
    FServerState.store(AState);
    StateReport(AState == kyxmssRunning ? kyxmscsRunning : AState == kyxmssPaused ? kyxmscsPaused : kyxmscsStopped);
    return S_OK;
  }

private:
  // Tells the context of the pin's new state, one step at a time, as a pin
  // does; the media server passes it back through ConnectionStateNotify.
  void StateReport(TkyxMediaStreamConnectionState ATo) {
    while (FState.load() != ATo) {
      const TkyxMediaStreamConnectionState from = FState.load();
      const TkyxMediaStreamConnectionState to =
          ATo > from ? TkyxMediaStreamConnectionState(from + 1) : TkyxMediaStreamConnectionState(from - 1);
      FState.store(to);
      if (FContext)
        (void)FContext->ProcessorStateNotify(IRef<IkyxMediaStreamProcessor>(static_cast<IkyxMediaStreamProcessor*>(this)),
                                             from, to);
    }
  }
  IRef<IkyxMediaStreamProcessorContext> FContext;
  // Only the thread that drives the pin's state changes it.
  std::atomic<TkyxMediaStreamConnectionState> FState{kyxmscsDisconnected};
  IRef<IkyxMediaStreamSink2> FSink;
  std::vector<float> FData[CParts];
  TEvent* FEvents[CParts] = {};
  std::vector<std::atomic<HRESULT>> FResults;
  IRef<IkyxMediaFormat> FFormat;
  std::atomic<bool> FAutoComplete{false};
  std::atomic<int32_t> FInitializeCount{0};
  std::atomic<int32_t> FFinalizeCount{0};
  std::atomic<int64_t> FProcessed{0};
  std::atomic<TkyxMediaServerState> FServerState{kyxmssStopped};
};

// An endpoint connection whose endpoint processor is the stand-in (made
// anew each time the connection asks, the last one kept in Processor).
class TRTAConnTestConnection : public TkyxRTAEngineEndpointConnection {
public:
  using TkyxRTAEngineEndpointConnection::TkyxRTAEngineEndpointConnection;
  uint32_t PositionsMax = 1 << 16;
  bool AutoComplete = false;
  // The last processor made; kept while the connection lives, so that a
  // test reads it after the stream went.
  TRTAConnTestEndpointProcessor* Processor = nullptr;
  int32_t ProcessorsMade = 0;

protected:
  IRef<IkyxMediaStreamProcessor> EndpointStreamProcessorCreate(
      const TkyxMediaStreamConnectionArray& AConnections) override {
    auto* p = new TRTAConnTestEndpointProcessor(AConnections, PositionsMax);
    p->AutoCompleteSet(AutoComplete);
    Processor = p;
    FProcessorRef = IRef<IkyxMediaStreamProcessor>(static_cast<IkyxMediaStreamProcessor*>(p));
    ++ProcessorsMade;
    return FProcessorRef;
  }

private:
  IRef<IkyxMediaStreamProcessor> FProcessorRef;
};

// --- Rig --------------------------------------------------------------------------

// One host test card ("VIRTUAL\\conn0") with the process-wide host
// configuration on it, found by the application's sound cards' hardware
// check; the speakers are selected for playback, the line input for
// recording; then the engine module (dmRTAEngine), on a clock whose
// main-thread timers go by hand and whose waits pass in real time. The card,
// the configuration and the home stay for the rest of the process, as the
// application entry does.
class TRTAConnTestRig {
public:
  // AKeepRunning: the engine's streaming session is the kept-alive one (the
  // default without the "debug" switch); false selects finish-on-stop
  // through the "debug" switch and the electronics setting.
  explicit TRTAConnTestRig(bool AKeepRunning = true)
      : FClock(MakeRef<TManualTimersClockService>(MakeRef<TManualClockService>(),
                                                  TManualTimersClockService::TReadings::System)),
        FClockScope(std::make_unique<TClockServiceScope>(IRef<IClockService>(FClock.get()))) {
    ProcessOnce();
    TApplicationEntry* entry = ApplicationEntryGet();
    entry->Settings()->Electronics()->Soundcards()->HardwareCheck();
    const std::string card = Card()->InstanceIdGet();
    entry->Playback()->Soundcard()->IDSet(card);
    entry->Playback()->Output()->IDSet(DeviceId(CkyxHostTestCard_TopoPinSpeakers));
    entry->Recording()->Soundcard()->IDSet(card);
    entry->Recording()->Input()->IDSet(DeviceId(CkyxHostTestCard_TopoPinLineIn));
    if (!AKeepRunning) {
      CommandLineArgsSet({"test_sources", "-debug"});
      entry->Settings()->Electronics()->KeepAudioSessionRunningSet(false);
    }
    FEngine = Create<TdmRTAEngine>(nullptr);
    if (!AKeepRunning) FEngine->RTASessionKeepRunningSet(false);
  }
  ~TRTAConnTestRig() {
    delete FSession;
    FSession = nullptr;
    delete FEngine;
    FEngine = nullptr;
    CommandLineArgsSet({"test_sources"});
    ApplicationEntryGet()->Settings()->Electronics()->KeepAudioSessionRunningSet(true);
    FClockScope.reset();
  }
  TRTAConnTestRig(const TRTAConnTestRig&) = delete;
  TRTAConnTestRig& operator=(const TRTAConnTestRig&) = delete;

  TdmRTAEngine* Engine() const { return FEngine; }
  TSoundcardOutput* Output() const { return ApplicationEntryGet()->SoundcardOutput(); }
  TSoundcardInput* Input() const { return ApplicationEntryGet()->SoundcardInput(); }
  static TkyxVirtualCard* Card() { return CardRef().get(); }
  // The identifier the hardware check gives the device of a topology pin.
  static std::string DeviceId(uint32_t ATopologyPin) { return "topology." + std::to_string(ATopologyPin); }

  // A connection of the test's own, owned by the engine, for AEndpoint (the
  // engine's playback or recording endpoint).
  TRTAConnTestConnection* TestConnectionCreate(TkyxMediaStreamingRTAEndpoint* AEndpoint) {
    auto* connection = Create<TRTAConnTestConnection>(FEngine);
    connection->EngineEndpointSet(AEndpoint);
    return connection;
  }

  // A task's controller on the engine's manager and its kept-alive session:
  // the session a task's endpoints add their streams through.
  TkyxMediaStreamingRTASessionBase* Session() {
    if (FSession == nullptr) {
      FController = Create<TkyxMediaStreamingRTAController>(FEngine);
      FController->ManagerSet(FEngine->RTAManager);
      FSession = TkyxMediaStreamingRTASessionBase::CreateOf(TkyxMediaStreamingRTASession_KeepRunning::StaticClass(),
                                                            FController);
    }
    return FSession;
  }
  // The media-server thread manager every kept-alive stream runs on.
  TkyxMediaServerThreadManager* ServerManager() const { return FEngine->RTAControllerDefault->ThreadManagerGet(); }

private:
  // What the rig keeps for the rest of the process.
  struct TProcessState {
    std::unique_ptr<test::TTestHomeScope> Home;
    std::unique_ptr<TApplicationFoldersCacheScope> Folders;
    IRef<TkyxVirtualCardDriver> Driver;
    IRef<TkyxVirtualCard> Card;
  };
  static TProcessState& Process() {
    static TProcessState state;
    return state;
  }
  static IRef<TkyxVirtualCard>& CardRef() { return Process().Card; }
  static void ProcessOnce() {
    TProcessState& state = Process();
    if (state.Driver) return;
    state.Home = std::make_unique<test::TTestHomeScope>();
    state.Folders = std::make_unique<TApplicationFoldersCacheScope>();
    // The modules start as in the program (the host configuration's
    // references, the localizer's texts).
    TkyxUnitController::Instance()->InitializeUnits();
    state.Driver = MakeRef<TkyxVirtualCardDriver>();
    std::vector<TkyxVirtualCardDescription> cards = kyxVirtualCard_HostTestDescriptions(1, "conn");
    state.Card = state.Driver->CardAdd(std::move(cards[0]));
    KsDriverRegister(IRef<IKsDriver>(state.Driver.get()));
    // The process ends as the sound-card tests' children do: without the
    // modules' finalisation, which the application entry with a hardware
    // check behind it does not survive in a test process.
    std::atexit(&ProcessEnd);
  }
  static void ProcessEnd() {
    std::error_code error;
    if (Process().Home) std::filesystem::remove_all(Process().Home->Root(), error);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
  }

  IRef<TManualTimersClockService> FClock;
  std::unique_ptr<TClockServiceScope> FClockScope;
  TdmRTAEngine* FEngine = nullptr;
  TkyxMediaStreamingRTAController* FController = nullptr;
  TkyxMediaStreamingRTASessionBase* FSession = nullptr;
};

}  // namespace kyx
