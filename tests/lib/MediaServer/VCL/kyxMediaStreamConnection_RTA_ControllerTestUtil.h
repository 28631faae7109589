#pragma once
// Helpers of the analysis controller's and endpoint's tests: a probe object
// whose methods serve as the components' handlers and record what they were
// asked, a session class that records the commands it carries on to the
// real media-server thread, and a fake processor whose statistics readiness
// and overrun count the test sets.
//
//   RtaCtlProbe* probe = Create<RtaCtlProbe>();
//   endpoint->OnStreamProcessorCreateSet(probe->ProcessorCreateEvent());
//   endpoint->ActiveSet(true);
//   probe->Processors()[0]->Log().Count(TFakeOp::Initialize);   // 1: the server holds it

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "platform/rtl/ApplicationException.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTATestUtil.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {

// Statistics whose readiness the test sets.
class RtaCtlStatistics : public TFakeStreamStatistics {
public:
  std::atomic<bool> Ready{true};
  bool ReadyCheck() override { return Ready.load(); }
};

// A fake processor with settable overrun count and statistics readiness;
// StatisticsMissing makes StatisticsGet answer nothing.
class RtaCtlProcessor : public TFakeStreamProcessor {
public:
  RtaCtlProcessor(std::string AName, int32_t ABufferCount, int32_t AFrameCount)
      : TFakeStreamProcessor(std::move(AName), ABufferCount, AFrameCount), FStatisticsOwn(new RtaCtlStatistics()) {
    FStatisticsOwnRef = IRef<IkyxMediaStreamStatistics>(FStatisticsOwn);
  }
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override {
    if (StatisticsMissing.load()) return IRef<IkyxMediaStreamStatistics>();
    return FStatisticsOwnRef;
  }
  int64_t OverrunCountGet() override { return Overruns.load(); }
  RtaCtlStatistics* StatisticsOwn() const { return FStatisticsOwn; }
  // Streams the media server holds of this processor.
  int64_t StreamsHeld() { return Log().Count(TFakeOp::Initialize) - Log().Count(TFakeOp::Finalize); }

  std::atomic<int64_t> Overruns{0};
  std::atomic<bool> StatisticsMissing{false};

private:
  RtaCtlStatistics* FStatisticsOwn;
  IRef<IkyxMediaStreamStatistics> FStatisticsOwnRef;
};

// The handlers of the components under test, as methods of one object.
class RtaCtlProbe : public TObject {
public:
  // --- Processor creation
  IRef<IkyxMediaStreamProcessor> ProcessorCreate(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                 const TkyxMediaStreamConnectionArray& AConnections) {
    ProcessorCreateCalls.push_back(AEndpoint);
    ConnectionsSeen = AConnections;
    if (ProcessorCreateRaise) throw std::runtime_error("processor factory failed");
    if (ProcessorCreateNone) return IRef<IkyxMediaStreamProcessor>();
    IRef<RtaCtlProcessor> processor(
        new RtaCtlProcessor("p" + std::to_string(FProcessors.size()), 2, 480));
    processor->StatisticsMissing.store(StatisticsMissing);
    FProcessors.push_back(processor);
    return IRef<IkyxMediaStreamProcessor>(processor.get());
  }
  TkyxRTAEndpointStreamProcessorCreateEvent ProcessorCreateEvent() {
    return TkyxRTAEndpointStreamProcessorCreateEvent::Of(this, &RtaCtlProbe::ProcessorCreate);
  }
  const std::vector<IRef<RtaCtlProcessor>>& Processors() const { return FProcessors; }
  RtaCtlProcessor* ProcessorLast() const { return FProcessors.empty() ? nullptr : FProcessors.back().get(); }

  // --- Framing
  bool Framing(TkyxMediaStreamingRTAEndpoint* AEndpoint, int32_t& ABufferCount, int32_t& AFramesPerBuffer,
               int32_t& ASampleRateDefault__Hz) {
    FramingCalls.push_back(AEndpoint);
    FramingRateOffered = ASampleRateDefault__Hz;
    FramingBufferCountOffered = ABufferCount;
    FramingFramesOffered = AFramesPerBuffer;
    ABufferCount = FramingBufferCount;
    AFramesPerBuffer = FramingFrames;
    ASampleRateDefault__Hz = FramingRate;
    return FramingAnswer;
  }
  TkyxRTAEndpointFramingPreferencesGetEvent FramingEvent() {
    return TkyxRTAEndpointFramingPreferencesGetEvent::Of(this, &RtaCtlProbe::Framing);
  }

  // --- Endpoint notifications: recorded as "<name>:<event>"; a hook may act
  void Activating(TkyxMediaStreamingRTAEndpoint* ASender) { Notify(ASender, "Activating"); }
  void Activate(TkyxMediaStreamingRTAEndpoint* ASender) { Notify(ASender, "Activate"); }
  void ActiveChanged(TkyxMediaStreamingRTAEndpoint* ASender) { Notify(ASender, "ActiveChanged"); }
  void Deactivate(TkyxMediaStreamingRTAEndpoint* ASender) { Notify(ASender, "Deactivate"); }
  void Timeout(TkyxMediaStreamingRTAEndpoint* ASender) { Notify(ASender, "Timeout"); }
  // Hands every notification of AEndpoint to this probe.
  void Listen(TkyxMediaStreamingRTAEndpoint* AEndpoint) {
    using N = TkyxMediaStreamingRTAEndpoint::_tNotifyProc;
    AEndpoint->OnActivatingSet(N::Of(this, &RtaCtlProbe::Activating));
    AEndpoint->OnActivateSet(N::Of(this, &RtaCtlProbe::Activate));
    AEndpoint->OnActiveChangedSet(N::Of(this, &RtaCtlProbe::ActiveChanged));
    AEndpoint->OnDeactivateSet(N::Of(this, &RtaCtlProbe::Deactivate));
    AEndpoint->OnTimeoutSet(N::Of(this, &RtaCtlProbe::Timeout));
  }
  int32_t CountOf(const std::string& AEntry) const {
    int32_t n = 0;
    for (const std::string& e : Events)
      if (e == AEntry) ++n;
    return n;
  }

  // Back to answering normally, nothing recorded; the processors made stay.
  void Reset() {
    ProcessorCreateRaise = ProcessorCreateNone = StatisticsMissing = false;
    ProcessorCreateCalls.clear();
    ConnectionsSeen.clear();
    FramingAnswer = false;
    FramingCalls.clear();
    Events.clear();
    Hook = nullptr;
    RaiseOn.clear();
  }

  bool ProcessorCreateRaise = false;
  bool ProcessorCreateNone = false;
  bool StatisticsMissing = false;
  std::vector<TkyxMediaStreamingRTAEndpoint*> ProcessorCreateCalls;
  TkyxMediaStreamConnectionArray ConnectionsSeen;

  bool FramingAnswer = false;
  int32_t FramingBufferCount = -1;
  int32_t FramingFrames = -1;
  int32_t FramingRate = 48000;
  int32_t FramingRateOffered = 0;
  int32_t FramingBufferCountOffered = 0;
  int32_t FramingFramesOffered = 0;
  std::vector<TkyxMediaStreamingRTAEndpoint*> FramingCalls;

  std::vector<std::string> Events;
  // Runs after an event was recorded: (endpoint, event name).
  std::function<void(TkyxMediaStreamingRTAEndpoint*, const std::string&)> Hook;
  // Events whose handler raises after recording (e.g. "Activate").
  std::vector<std::string> RaiseOn;

private:
  void Notify(TkyxMediaStreamingRTAEndpoint* ASender, const std::string& AEvent) {
    Events.push_back(ASender->Name() + ":" + AEvent);
    if (Hook) Hook(ASender, AEvent);
    for (const std::string& e : RaiseOn)
      if (e == AEvent) throw std::runtime_error(AEvent + " handler failed");
  }

  std::vector<IRef<RtaCtlProcessor>> FProcessors;
};

// An endpoint named AName of AController (may be nullptr) whose processors
// and notifications come from AProbe.
inline TkyxMediaStreamingRTAEndpoint* RtaCtlEndpointMake(TComponent* AOwner, TkyxMediaStreamingRTAController* AController,
                                                         RtaCtlProbe* AProbe, const std::string& AName) {
  auto* endpoint = Create<TkyxMediaStreamingRTAEndpoint>(AOwner);
  endpoint->SetName(AName);
  endpoint->ControllerSet(AController);
  endpoint->OnStreamProcessorCreateSet(AProbe->ProcessorCreateEvent());
  AProbe->Listen(endpoint);
  return endpoint;
}

// What the recording sessions carried, in order: "Run", "Pause", "Stop",
// "StreamAdd(<buffers>,<frames>)", "StreamRemove"; with the class's name in
// front ("A:" or "B:").
struct RtaCtlSessionLog {
  std::vector<std::string> Calls;
  bool StreamAddFail = false;
  bool StreamRemoveFail = false;
  int32_t Count(const std::string& AEntry) const {
    int32_t n = 0;
    for (const std::string& e : Calls)
      if (e == AEntry) ++n;
    return n;
  }
  static RtaCtlSessionLog*& Current() {
    static RtaCtlSessionLog* log = nullptr;
    return log;
  }
};

// The default session with every command recorded first.
class RtaCtlSessionA : public TkyxMediaStreamingRTASession_FihishOnStop {
  KYX_DECLARE_CLASS(RtaCtlSessionA, TkyxMediaStreamingRTASession_FihishOnStop)
public:
  explicit RtaCtlSessionA(TkyxMediaStreamingRTAController* AController)
      : TkyxMediaStreamingRTASession_FihishOnStop(AController) {}

  void Pause() override {
    Record("Pause");
    TkyxMediaStreamingRTASession_FihishOnStop::Pause();
  }
  void Run() override {
    Record("Run");
    TkyxMediaStreamingRTASession_FihishOnStop::Run();
  }
  void Stop() override {
    Record("Stop");
    TkyxMediaStreamingRTASession_FihishOnStop::Stop();
  }
  void StreamAdd(const IRef<IkyxMediaStreamProcessor>& AProcessor, int32_t ABufferCount,
                 int32_t AFramesPerBuffer) override {
    Record("StreamAdd(" + std::to_string(ABufferCount) + "," + std::to_string(AFramesPerBuffer) + ")");
    RtaCtlSessionLog* log = RtaCtlSessionLog::Current();
    if (log != nullptr && log->StreamAddFail) throw std::runtime_error("StreamAdd failed");
    TkyxMediaStreamingRTASession_FihishOnStop::StreamAdd(AProcessor, ABufferCount, AFramesPerBuffer);
  }
  void StreamRemove(const IRef<IkyxMediaStreamProcessor>& AProcessor) override {
    Record("StreamRemove");
    RtaCtlSessionLog* log = RtaCtlSessionLog::Current();
    if (log != nullptr && log->StreamRemoveFail) throw std::runtime_error("StreamRemove failed");
    TkyxMediaStreamingRTASession_FihishOnStop::StreamRemove(AProcessor);
  }

protected:
  virtual const char* Tag() const { return "A"; }

private:
  void Record(const std::string& ACall) {
    if (RtaCtlSessionLog* log = RtaCtlSessionLog::Current()) log->Calls.push_back(std::string(Tag()) + ":" + ACall);
  }
};

class RtaCtlSessionB : public RtaCtlSessionA {
  KYX_DECLARE_CLASS(RtaCtlSessionB, RtaCtlSessionA)
public:
  using RtaCtlSessionA::RtaCtlSessionA;

protected:
  const char* Tag() const override { return "B"; }
};

// What reaches the application's exception handler: the connection tests' recorder.
using RtaCtlExceptionRecorder = TRtaExceptionRecorder;

// Ends the process when it is not disarmed in time: a deadlock of the
// user-interface thread cannot be reported any other way.
class RtaCtlWatchdog {
public:
  explicit RtaCtlWatchdog(std::string AWhat, std::chrono::seconds ALimit = std::chrono::seconds(60))
      : FWhat(std::move(AWhat)), FThread([this, ALimit] {
          std::unique_lock<std::mutex> lock(FLock);
          if (!FCondition.wait_for(lock, ALimit, [this] { return FDisarmed; })) {
            std::fprintf(stderr, "watchdog: %s did not finish in time\n", FWhat.c_str());
            std::abort();
          }
        }) {}
  ~RtaCtlWatchdog() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FDisarmed = true;
    }
    FCondition.notify_all();
    FThread.join();
  }

private:
  std::string FWhat;
  std::mutex FLock;
  std::condition_variable FCondition;
  bool FDisarmed = false;
  std::thread FThread;
};

}  // namespace kyx::test
