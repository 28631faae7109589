#pragma once
// The analysis endpoint: one audio stream of a measurement. It collects the
// analysis clients attached to it and, when its controller activates it,
// builds the stream processor the media server runs for it: one connection
// object per client, a processor from the application, and a wrapper around
// that processor through which the endpoint follows the stream's state.
//
//   auto* endpoint = Create<TkyxMediaStreamingRTAEndpoint>(owner);
//   endpoint->ControllerSet(controller);
//   endpoint->OnStreamProcessorCreateSet(...);   // or the controller's / manager's handler
//   client->EndpointSet(endpoint);               // enters Connections
//   endpoint->ActiveSet(true);                   // through the controller
//   endpoint->TimeoutCheckNotify();              // from a status timer, repeatedly
//   endpoint->IsTimeoutGet();
//
// While active the endpoint holds the processor, carries the stream's timing
// statistics, watches whether the stream still advances (the time-out watch,
// on the process clock) and reports the overrun count, which stays readable
// after the stream stopped. When the media server stops the stream, the
// wrapper sets the endpoint inactive on the user-interface thread.
//
// The endpoint's operations run on the user-interface thread; only the
// wrapper's state notifications come from the media-server thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxVCLUtils.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

class TkyxMediaStreamingRTAController;
class TkyxMediaStreamConnection_RTAClient;
class TkyxMediaStreamingRTAEndpointStreamingStatistics;

class TkyxMediaStreamingRTAEndpoint : public TkyxMediaStreamingRTAEndpointBase {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTAEndpoint, TkyxMediaStreamingRTAEndpointBase)
public:
  using _tNotifyProc = TMethod<void(TkyxMediaStreamingRTAEndpoint* ASender)>;
  using _tControllerLink = TkyxComponent_LinkT<TkyxMediaStreamingRTAController>;
  using _tConnectionList = TkyxComponentList<TkyxMediaStreamConnection_RTAClient>;

  // The processor the media server runs for an active endpoint: it wraps the
  // application's processor, holds the connection objects, and turns the
  // stream's leaving the paused or running state into a deactivation of the
  // endpoint. It lives while the media server or the endpoint holds it; the
  // endpoint and the wrapper cut their links to each other when either goes.
  class _tStreamProcessor : public TkyxMediaStreamProcessorWrapper {
  public:
    // Assertion failure without an endpoint.
    _tStreamProcessor(const IRef<IkyxMediaStreamProcessor>& ATarget, TkyxMediaStreamingRTAEndpoint* AEndpoint,
                      const TkyxMediaStreamConnectionArray& AStreamConnections,
                      const std::vector<TkyxMediaStreamConnection_RTAClient*>& AEndpointConnections);
    ~_tStreamProcessor() override;

    HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                  TkyxMediaStreamConnectionState AStateTo) override;
    HRESULT ServerStateHandle(TkyxMediaServerState AState) override;

    // Cuts the link to the endpoint (and the endpoint's to this object).
    void EndpointDetach();
    TkyxMediaStreamingRTAEndpoint* EndpointGet();

    const TkyxMediaStreamConnectionArray& StreamConnections() const { return FStreamConnections; }
    const std::vector<TkyxMediaStreamConnection_RTAClient*>& EndpointConnections() const {
      return FEndpointConnections;
    }

  private:
    // Acts when the stream was active and is no longer: the attached and
    // still active endpoint is set inactive on the user-interface thread, at
    // once when called there, else by a call posted to it.
    void StreamActiveChangeHandle(bool AWasActive, bool AIsActive);
    // User-interface thread: sets the attached endpoint inactive when it is
    // still active with this wrapper.
    void EndpointDeactivate();

    // Written under FEndpointCS; the user-interface thread, the only one
    // that frees endpoints, may read it without.
    std::atomic<TkyxMediaStreamingRTAEndpoint*> FEndpoint;
    // Guards FEndpoint: a deactivation is posted and read only while the
    // endpoint cannot detach.
    TCriticalSection FEndpointCS;
    TkyxMediaStreamConnectionArray FStreamConnections;
    std::vector<TkyxMediaStreamConnection_RTAClient*> FEndpointConnections;
  };

  // The time-out watch: first check 5 s after the processor was built, then
  // every 0.25 s; timed out after 8 consecutive due checks without progress.
  static constexpr double CTimeoutCheckFirst__s = 5.0;
  static constexpr double CTimeoutCheckInterval__s = 0.25;
  static constexpr int32_t CTimeoutCheckCount = 8;

  explicit TkyxMediaStreamingRTAEndpoint(TComponent* AOwner);
  // Detaches a remaining wrapper, then frees Connections and the statistics.
  ~TkyxMediaStreamingRTAEndpoint() override;

  // Resets the time-out watch, makes the statistics and the controller link.
  void AfterConstruction() override;

  // --- Published
  TkyxMediaStreamingRTAController* ControllerGet() const;
  // An active endpoint is deactivated through its present controller first
  // (a failing deactivation raises and leaves the link as it was).
  void ControllerSet(TkyxMediaStreamingRTAController* AValue);
  TkyxMediaStreamingRTAEndpointStreamingStatistics* StreamingStatisticsGet() const { return FStreamingStatistics; }
  // Assigns AValue into the owned statistics object.
  void StreamingStatisticsSet(TkyxMediaStreamingRTAEndpointStreamingStatistics* AValue);
  _tNotifyProc OnActivateGet() const { return FOnActivate; }
  void OnActivateSet(const _tNotifyProc& AValue) { FOnActivate = AValue; }
  _tNotifyProc OnActivatingGet() const { return FOnActivating; }
  void OnActivatingSet(const _tNotifyProc& AValue) { FOnActivating = AValue; }
  _tNotifyProc OnActiveChangedGet() const { return FOnActiveChanged; }
  void OnActiveChangedSet(const _tNotifyProc& AValue) { FOnActiveChanged = AValue; }
  _tNotifyProc OnDeactivateGet() const { return FOnDeactivate; }
  void OnDeactivateSet(const _tNotifyProc& AValue) { FOnDeactivate = AValue; }
  _tNotifyProc OnTimeoutGet() const { return FOnTimeout; }
  void OnTimeoutSet(const _tNotifyProc& AValue) { FOnTimeout = AValue; }
  TkyxRTAEndpointFramingPreferencesGetEvent OnFramingPreferencesGetGet() const { return FOnFramingPreferencesGet; }
  void OnFramingPreferencesGetSet(const TkyxRTAEndpointFramingPreferencesGetEvent& AValue) {
    FOnFramingPreferencesGet = AValue;
  }
  TkyxRTAEndpointStreamProcessorCreateEvent OnStreamProcessorCreateGet() const { return FOnStreamProcessorCreate; }
  void OnStreamProcessorCreateSet(const TkyxRTAEndpointStreamProcessorCreateEvent& AValue) {
    FOnStreamProcessorCreate = AValue;
  }

  // --- Public, read-only
  // The clients whose Endpoint is this endpoint, made on first use
  // (EkyxDestroyInProgress while the endpoint is being destroyed).
  _tConnectionList* ConnectionsGet();
  _tControllerLink* ControllerRefGet() const { return FControllerRef; }
  // At least 8 consecutive due checks without progress.
  bool IsTimeoutGet() const;
  // While active the processor's count (kept); afterwards the count read last.
  int64_t OverrunCountGet();
  int64_t StreamPositionLastProcessedGet() const { return FStreamPositionLastProcessed; }

  // --- Called by the controller
  // Builds the processor for an activation: one connection per client named
  // "<client> @ <endpoint>", the application's processor, the wrapper.
  // EkyxNotImplemented when no processor can be obtained.
  IRef<IkyxMediaStreamProcessor> StreamProcessorCreate();
  // Clears the last overrun count and fires OnActivating.
  void DoActivating();
  // The handler's answer, else the controller's, else false.
  bool FramingPreferencesGet(int32_t& ABufferCount, int32_t& AFramesPerBuffer, int32_t& ASampleRateDefault__Hz);
  // The processor while active (empty while inactive); the controller sets
  // and clears it.
  const IRef<IkyxMediaStreamProcessor>& StreamProcessorGet() const { return FStreamProcessor; }
  void StreamProcessorSet(const IRef<IkyxMediaStreamProcessor>& AValue) { FStreamProcessor = AValue; }
  void DoActivate();
  void DoActiveChanged();
  void DoDeactivate();
  // The wrapper behind the processor, nullptr when none is attached.
  _tStreamProcessor* StreamProcessorImplGet() const { return FStreamProcessorImpl.load(std::memory_order_acquire); }

  // --- Time-out watch
  // One step of the watch (only while active); the status timer calls it.
  void TimeoutCheckNotify();

protected:
  bool ActiveStateGet() override;
  // Assertion failure without a controller; else the controller's
  // EndpointActiveSet.
  void ActiveStateSet(bool AValue) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // To another endpoint: Controller, OnStreamProcessorCreate; the statistics
  // are assigned too.
  void AssignTo(TPersistent* ADest) override;

private:
  friend class _tStreamProcessor;

  void ControllerRefChanged(_tControllerLink* ALink, TkyxMediaStreamingRTAController* APrevious);
  void TimeoutWatchReset();

  _tConnectionList* FConnections = nullptr;
  _tControllerLink* FControllerRef = nullptr;
  _tNotifyProc FOnActivate;
  _tNotifyProc FOnActivating;
  _tNotifyProc FOnActiveChanged;
  _tNotifyProc FOnDeactivate;
  TkyxRTAEndpointFramingPreferencesGetEvent FOnFramingPreferencesGet;
  TkyxRTAEndpointStreamProcessorCreateEvent FOnStreamProcessorCreate;
  IRef<IkyxMediaStreamProcessor> FStreamProcessor;
  TkyxMediaStreamingRTAEndpointStreamingStatistics* FStreamingStatistics = nullptr;
  _tNotifyProc FOnTimeout;
  int64_t FOverrunCountLast = 0;
  // Cleared by the wrapper when it goes, which may happen on the media-server
  // thread. While not nullptr, FStreamProcessor or a reference held on the
  // user-interface thread keeps the wrapper alive.
  std::atomic<_tStreamProcessor*> FStreamProcessorImpl{nullptr};
  TDateTime FStreamPositionCheckNext = 0.0;
  int64_t FStreamPositionLastProcessed = 0;
  int32_t FStreamPositionTimeoutCount = 0;
};

}  // namespace kyx
