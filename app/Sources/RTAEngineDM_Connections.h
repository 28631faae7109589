#pragma once
// The engine's endpoint connections: each binds one of the engine's default
// analysis endpoints (playback or recording) to the sound-card device the
// user selected, and is where the analysis manager gets that endpoint's
// stream processors from.
//
//   auto* connection = Create<TkyxRTAEngineEndpointConnection>(engine);   // owner: the engine module
//   connection->EngineEndpointSet(engine->RTAPlaybackDefault);
//   IRef<IkyxMediaStreamProcessor> p = connection->StreamProcessorCreate(connections);
//   connection->IsRunning();     // kept-alive session: the proxy still streams
//   connection->Stop();          // device deactivated (state restored), proxy removed
//
// With the finish-on-stop session every task gets the endpoint's own
// processor. With the kept-alive session (TkyxMediaStreamingRTASession_KeepRunning)
// the connection puts a switchable proxy between the media server and the
// endpoint's processor: the pins keep streaming between tasks (into a
// bypass), and each task's analysis connections are swapped into the running
// stream without stopping it.
//
// Threads: the connection and the proxy's switching run on the
// user-interface thread; the media-server thread calls the proxy's
// IkyxMediaStreamProcessor operations and, through the endpoint's processor,
// the sink and source proxies. The real-time side only tries the proxy's
// buffer section and never waits.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Sources/Soundcards_Devices.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TdmRTAEngine;
class TkyxMediaStreamingRTAController;
class TkyxMediaStreamingRTAEndpoint;
class TkyxSonyx_MeasurementHostEndpoint_Software;
class TkyxSonyxworkPath;
class TSoundcardDeviceReference;

// --- Saved endpoint state of an activated device -------------------------------------

// The endpoint state (control settings along the device's network path) of
// one device, stored when the engine first prepares or activates it and
// restored when the connection lets it go.
class TkyxRTAConnectionDeviceState : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxRTAConnectionDeviceState, TkyxPersistent)
public:
  using TPaths = TkyxPersistentObjectListT<TkyxSonyxworkPath>;

  TkyxRTAConnectionDeviceState();
  ~TkyxRTAConnectionDeviceState() override;

  // sdesuaStore: nothing when ADevice is held already with a path; else the
  // device is taken, the paths cleared and one new path filled by the
  // device's DoStateUpdate. sdesuaRestore: restores from the first path when
  // ADevice is held, a path exists and none of its endpoints is being
  // removed; the state is emptied in every case. Any other action raises
  // EkyxCaseExpressionNotHandled ("DoUpdate", "Invalid action").
  void DoUpdate(TSoundcardDevice* ADevice, TSoundcardDeviceEndpointsStateUpdateAction AAction);

  // Published, owned.
  TSoundcardDeviceReference* DeviceGet() const { return FDevice; }
  TPaths* PathsGet() const { return FPaths; }

private:
  TSoundcardDeviceReference* FDevice = nullptr;
  TPaths* FPaths = nullptr;
};

// --- Endpoint connection -------------------------------------------------------------

class TkyxRTAEngineEndpointConnection : public TComponent {
  KYX_DECLARE_CLASS(TkyxRTAEngineEndpointConnection, TComponent)
public:
  using _tEndpointLink = TkyxComponent_LinkT<TkyxMediaStreamingRTAEndpoint>;

  class _iStreamProcessorProxy;
  class _tStreamProcessorProxy;

  explicit TkyxRTAEngineEndpointConnection(TComponent* AOwner);
  // Frees the proxy.
  ~TkyxRTAEngineEndpointConnection() override;
  // Prepares the two component links, without change handlers.
  void AfterConstruction() override;
  // Stop; a failure goes to the application's exception handler.
  void BeforeDestruction() override;

  // --- Properties
  // The device the application selected for this direction (the playback
  // settings' output for RTAPlaybackDefault, the recording settings' input
  // for RTARecordingDefault); assertion failure when none is selected.
  TSoundcardDevice* DeviceGet();
  TSoundcardDevice* DeviceActiveGet() const { return FDeviceActive; }
  // The selected device's caption, "(n/a)" without one.
  std::string DeviceCaptionGet();
  // The selected device's Connected.
  bool IsDeviceConnectedGet();
  // The proxy streams (kept-alive session); false without proxy.
  bool IsRunningGet() const;
  bool IsRunning() const { return IsRunningGet(); }

  TkyxMediaStreamingRTAEndpoint* ControllerEndpointGet() const;
  void ControllerEndpointSet(TkyxMediaStreamingRTAEndpoint* AValue);
  TkyxMediaStreamingRTAEndpoint* EngineEndpointGet() const;
  void EngineEndpointSet(TkyxMediaStreamingRTAEndpoint* AValue);
  const TNotifyEvent& OnDeviceActivatingGet() const { return FOnDeviceActivating; }
  void OnDeviceActivatingSet(const TNotifyEvent& AValue) { FOnDeviceActivating = AValue; }
  const TNotifyEvent& OnDeviceDeactivatingGet() const { return FOnDeviceDeactivating; }
  void OnDeviceDeactivatingSet(const TNotifyEvent& AValue) { FOnDeviceDeactivating = AValue; }
  const TNotifyEvent& OnStoppedGet() const { return FOnStopped; }
  void OnStoppedSet(const TNotifyEvent& AValue) { FOnStopped = AValue; }

  // --- Operations (user-interface thread)
  // The processor for the analysis manager: the device is activated; with
  // the finish-on-stop session the software endpoint's own processor, else
  // the proxy's adapter (the proxy is made, or given the new connections).
  // A failure stops and frees the proxy and goes on.
  IRef<IkyxMediaStreamProcessor> StreamProcessorCreate(const TkyxMediaStreamConnectionArray& AConnections);
  // Ends the device activation and the proxy's stream; OnStopped follows
  // when something ran. An active device is deactivated also without a
  // proxy (the finish-on-stop session), so its endpoint state is restored.
  void Stop();
  // The sensitivity update of the active input device: for every channel
  // when ASender is that input's channel list, else for ASender alone.
  void ChannelSensitivityUpdate(TObject* ASender);
  // Watching: each runs the owner's RTADefaultStop when its condition holds.
  void DeviceChanged(TObject* ASender);
  void DeviceStatusChanged(TObject* ASender);
  void SamplingChanged(TObject* ASender);

  // The owner, a TdmRTAEngine (assertion failure otherwise).
  TdmRTAEngine* EngineGet() const;
  // The owner's default stop is under way (its pending count above 0).
  bool EngineDefaultStopPending() const;
  // What the endpoint's processor last told the proxy's source (ASource) or
  // sink: true when the proxy has that connection and it holds a default
  // format; AFormat and ASampleRate (0 when none was told) are set then.
  bool StreamFormatRememberedGet(bool ASource, IRef<IkyxMediaFormat>& AFormat, uint32_t& ASampleRate) const;
  // The proxy while the kept-alive session streams through it, else nullptr.
  _tStreamProcessorProxy* StreamProcessorProxyGet() const { return FStreamProcessorProxy; }
  // The software endpoint of the active device, nullptr when none.
  TkyxSonyx_MeasurementHostEndpoint_Software* DeviceEndpointGet() const { return FDeviceEndpoint; }

  // Activates (AActive) or deactivates ADevice (see the implementation).
  void DeviceActivation(TSoundcardDevice* ADevice, bool AActive);

protected:
  // The software endpoint's StreamProcessorCreate over AConnections: the
  // processor the adapter wraps, or the one handed out without proxy.
  virtual IRef<IkyxMediaStreamProcessor> EndpointStreamProcessorCreate(
      const TkyxMediaStreamConnectionArray& AConnections);

private:
  friend class _tStreamProcessorProxy;

  // The selected device, nullptr when none.
  TSoundcardDevice* DeviceFind();
  void EngineDefaultStop();
  // Subscriptions of an active device (and of its channels for an input).
  void DeviceSubscribe(TSoundcardDevice* ADevice, bool ASubscribe);
  void DeviceFreed(TObject* ASender);
  void DeviceEndpointFreed(TObject* ASender);
  void DeviceEndpointPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                     const std::string& APropertyName);
  void DevicePropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                             const std::string& APropertyName);
  void ChannelPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                              const std::string& APropertyName);
  void DeviceRefFreed(TObject* ASender);
  void ProxyFree();

  _tEndpointLink* FControllerEndpointRef = nullptr;
  TSoundcardDevice* FDeviceActive = nullptr;
  TkyxSonyx_MeasurementHostEndpoint_Software* FDeviceEndpoint = nullptr;
  TSoundcardDeviceReference* FDeviceRef = nullptr;
  _tEndpointLink* FEngineEndpointRef = nullptr;
  TNotifyEvent FOnDeviceActivating;
  TNotifyEvent FOnDeviceDeactivating;
  TNotifyEvent FOnStopped;
  _tStreamProcessorProxy* FStreamProcessorProxy = nullptr;
};

// What the kept-alive session calls on the proxy that its processor leads to.
class TkyxRTAEngineEndpointConnection::_iStreamProcessorProxy : public virtual IInterface {
public:
  virtual void ProxyStreamAdd(TkyxMediaServerThreadManager* AManager, const IRef<IkyxMediaStreamProcessor>& AProcessor,
                              int32_t ABufferCount, int32_t AFramesPerBuffer) = 0;
  virtual void ProxyStreamRemove(TkyxMediaServerThreadManager* AManager,
                                 const IRef<IkyxMediaStreamProcessor>& AProcessor) = 0;
};

// --- Switchable stream-processor proxy -------------------------------------------

// The stream the media server keeps for as long as the kept-alive session
// runs. Its processor is the client (the attached task's processor) or the
// bypass; both wrap the adapter around the endpoint's real processor, which
// is connected to the proxy's own sink and source proxies. Those pass data
// and notifications on to the analysis connections the attached task gave,
// which the real-time side reads through an object lock.
class TkyxRTAEngineEndpointConnection::_tStreamProcessorProxy : public TkyxNestedInterfacedObject,
                                                                public IkyxMediaStreamProcessor,
                                                                public _iStreamProcessorProxy {
public:
  class _tAdapter;
  class _tProcessorImpl;
  class _tConnectionState;
  template <class TIntf>
  class _tConnectionT;
  class _tStreamSinkProxy;
  class _tStreamSourceProxy;
  class _tStreamConnections;

  // The analysis connections a task gave, in order.
  struct _tAOStreamConnections {
    TkyxMediaStreamConnectionArray Items;

    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    static _tAOStreamConnections Create(const TkyxMediaStreamConnectionArray& AConnections);
    // Same count and the same interface at every index.
    bool Match(const _tAOStreamConnections& AOther) const;
  };

  using _tStreamConnectionsLock = TkyxRTObjectLock<_tStreamConnections>;
  using _tServerThreadLink = TkyxComponent_LinkT<TkyxMediaServerThreadManager>;

  // Assertion failure without a connection. Ends with ConnectionsReset.
  _tStreamProcessorProxy(TkyxRTAEngineEndpointConnection* AConnection,
                         const TkyxMediaStreamConnectionArray& AConnections);
  ~_tStreamProcessorProxy() override;

  // --- IkyxMediaStreamProcessor (media-server thread; Initialize and
  // Finalize also on the user-interface thread during a switch)
  std::string IdentGet() override;
  bool IsRealTimeGet() override;
  int32_t PartBufferCountGet() override;
  TkyxMediaServerState ServerStateLastGet() override;
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override;
  std::string StatusGet() override;
  HRESULT BufferActivate(int32_t AFrameCount, void* ABuffer) override;
  HRESULT BufferProcess(int32_t AFrameCount, void* ABuffer) override;
  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override;
  HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override;
  HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override;
  int64_t OverrunCountGet() override;
  HRESULT ServerStateHandle(TkyxMediaServerState AState) override;

  // --- _iStreamProcessorProxy (user-interface thread)
  void ProxyStreamAdd(TkyxMediaServerThreadManager* AManager, const IRef<IkyxMediaStreamProcessor>& AProcessor,
                      int32_t ABufferCount, int32_t AFramesPerBuffer) override;
  void ProxyStreamRemove(TkyxMediaServerThreadManager* AManager,
                         const IRef<IkyxMediaStreamProcessor>& AProcessor) override;

  // --- User-interface thread
  // The task's analysis connections; the real-time side picks them up at
  // its next lock of the set or at a switch.
  void ConnectionsReset(const TkyxMediaStreamConnectionArray& AConnections);
  // A switch is pending (the sum of both pending counters above 0).
  bool IsStreamSwitchPendingCheck() const;
  // Removes the proxy from its media-server thread manager, if added.
  void Stop();
  // Frees the proxy now, or when the outermost call in progress ends (a
  // default stop that arrives while a switch waits); false when it still
  // has interface references.
  bool Free();

  // Made on first use: activates the device and wraps the endpoint's
  // processor connected to the sink (and source) proxy.
  _tAdapter* AdapterGet();
  // The client when one is attached, else the bypass (made on first use).
  _tProcessorImpl* iProcessorGet();
  // An adapter exists and its wrapped processor's last server state is
  // paused or running.
  bool IsRunningGet() const;

  // For tests and benchmarks.
  TkyxRTAEngineEndpointConnection* ConnectionGet() const { return FConnection; }
  _tProcessorImpl* ClientGet() const { return FProcessor_Client; }
  _tProcessorImpl* BypassGet() const { return FProcessor_Bypass_; }
  // The bypass holds the stream (it is initialized with the media server's context).
  bool IsBypassAttachedGet() const;
  TkyxMediaStreamConnectionState ConnectionStateGet() const { return FConnectionState.load(); }
  TCriticalSection& BufferProcessCSGet() { return FBufferProcessCS; }
  std::atomic<int32_t>& StreamAddPendingGet() { return FStreamAddPending; }
  _tStreamSinkProxy* SinkObjGet() const { return FSinkObj; }
  _tStreamSourceProxy* SourceObjGet() const { return FSourceObj; }
  TkyxMediaServerThreadManager* ServerThreadManagerGet() const;

protected:
  // The last interface reference went: the adapter is released.
  void LastReleased() override;

private:
  friend class _tAdapter;
  friend class _tStreamSinkProxy;
  friend class _tStreamSourceProxy;

  // The bypass, made on first use around the adapter.
  _tProcessorImpl* BypassForce();
  // Detaches and releases the adapter (see the implementation); the bypass goes first.
  void AdapterRelease();
  // Replays the remembered connection state to ANew and resets AOld.
  void ConnectionsReplay(_tStreamConnections* ANew, _tStreamConnections* AOld);
  // The connections change to FConnectionsActive: replayed, then made active
  // through the object lock.
  void ConnectionsSwitch();
  // Object-lock handlers.
  void StreamConnectionsNewInitialize(_tStreamConnections*& AObj);
  bool StreamConnectionsUpdateNeededCheck(_tStreamConnections* AObj);
  // The user-interface side's calls in progress (switches, Initialize,
  // Finalize): their waits handle pending messages, through which the
  // default stop may remove the stream or free the proxy meanwhile.
  class TBusy;
  void BusyLeave();

  _tAdapter* FAdapter_ = nullptr;
  _tProcessorImpl* FProcessor_Bypass_ = nullptr;
  std::atomic<_tProcessorImpl*> FProcessor_Client{nullptr};
  IRef<IkyxMediaStreamProcessorContext> FRootContext;
  TkyxRTAEngineEndpointConnection* FConnection;
  _tServerThreadLink* FServerThreadMRef = nullptr;
  _tStreamConnectionsLock* FStreamConnectionsRT = nullptr;
  IRef<IkyxMediaStreamSink2> FSink;
  _tStreamSinkProxy* FSinkObj = nullptr;
  IRef<IkyxMediaStreamSource2> FSource;
  _tStreamSourceProxy* FSourceObj = nullptr;
  _tAOStreamConnections FConnectionsActive;
  std::atomic<TkyxMediaStreamConnectionState> FConnectionState{kyxmscsDisconnected};
  // The state the media server asked for last: what ServerStateLastGet
  // answers while a switch keeps the request from the processors.
  std::atomic<TkyxMediaServerState> FServerStateRequested{kyxmssStopped};
  std::atomic<int32_t> FStreamAddPending{0};
  std::atomic<int32_t> FStreamRemovePending{0};
  // Calls in progress (TBusy); the adapter's release and the proxy's own
  // deletion wait for the outermost one to end.
  std::atomic<int32_t> FBusy{0};
  bool FAdapterReleasePending = false;
  bool FFreeWhenIdle = false;
  // iProcessor is initialized with FRootContext.
  bool FAttached = false;
  // The media server finalized the proxy while a call was in progress.
  bool FRootLost = false;
  // Recursive: the sink proxy's data call tries it again inside BufferProcess
  // on the same thread. Its holder on the media-server thread may reach an
  // analysis client that synchronizes with the user-interface thread (a
  // reset of the stream), so Synchronize is allowed under it, and the
  // user-interface thread, when it has to wait for it, serves its queue.
  TCriticalSection FBufferProcessCS{TCriticalSection::suAllowed, TCriticalSection::mwServing};
};

// --- Kept-alive session --------------------------------------------------------------

// The session that keeps the engine's default streams running between tasks:
// every controller it serves streams on the media-server thread of its
// manager's default controller; a task's stream is attached to and detached
// from the connection's proxy instead of being added and removed.
class TkyxMediaStreamingRTASession_KeepRunning : public TkyxMediaStreamingRTASessionBase {
  KYX_DECLARE_CLASS(TkyxMediaStreamingRTASession_KeepRunning, TkyxMediaStreamingRTASessionBase)
public:
  explicit TkyxMediaStreamingRTASession_KeepRunning(TkyxMediaStreamingRTAController* AController);
  ~TkyxMediaStreamingRTASession_KeepRunning() override;

  // The thread manager of AController's manager's default controller
  // (assertion failure when there is none).
  TkyxMediaServerThreadManager* ControllerThreadManagerGet(TkyxMediaStreamingRTAController* AController) override;
  // Pause and Run only a server thread that is not running (a failure code raises).
  void Pause() override;
  void Run() override;
  // The engine's default stop when the server runs and exactly one of the
  // engine's two connections runs; otherwise nothing.
  void Stop() override;
  // ProxyStreamAdd / ProxyStreamRemove of the proxy AProcessor leads to.
  void StreamAdd(const IRef<IkyxMediaStreamProcessor>& AProcessor, int32_t ABufferCount,
                 int32_t AFramesPerBuffer) override;
  void StreamRemove(const IRef<IkyxMediaStreamProcessor>& AProcessor) override;

  // The proxy interface reached through AProcessor's chain of wrappers;
  // assertion failure when none answers it.
  static IRef<TkyxRTAEngineEndpointConnection::_iStreamProcessorProxy> ProxyOf(
      const IRef<IkyxMediaStreamProcessor>& AProcessor);
};

// Registers the classes of this unit by name (the kept-alive session among them).
void RTAEngineDM_Connections_UnitRegister();

}  // namespace kyx
