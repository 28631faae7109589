#pragma once
// The two halves of an analysis stream: the client component that lives on
// the user-interface thread and analyses samples (TkyxMediaStreamConnection_RTAClient),
// and the reference-counted connection object that the media server holds
// and calls on its own thread (TkyxMediaStreamConnection_RTA).
//
//   // a concrete client creates its connection object (a sink or a source):
//   IRef<IkyxMediaStreamConnection> c = client->StreamConnectionDefaultCreate("Rec @ Endpoint");
//   // the media server then drives it: Reset, BuffersInitializedNotify,
//   // StreamFormatDefaultSet and the data calls of the descendant.
//
// Threads: the client belongs to the user-interface thread. The connection's
// configuration calls (BuffersInitializedNotify, Reset, StreamFormatDefaultSet,
// SampleRateChanged) tell the client on the user-interface thread: called on
// another thread they run the client's part there and block the caller until
// it returned. That holds for the media server's real-time thread too, which
// makes these calls while it changes state: the user-interface thread serves
// them while it waits for a state change it requested, so this configuration
// step is the one place where that thread may wait for it
// (TSynchronizeOnAudioThreadScope).
// Sample data stay on the media-server thread: the client's StreamDataProcess
// runs there, under the connection's client lock, and must neither allocate
// nor wait for the user-interface thread.
//
// Every call into the client is guarded: an exception of the platform's base
// class never reaches the media server; on the user-interface thread it goes
// to the application's exception handler, on any other thread into the
// connection's ten-entry error log.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "lib/Common/kyxCustomLog.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

class IkyxValueListBuilder;
class TkyxFreeNotification;
class TkyxFreeNotifications;
class TkyxMediaStream_RTAEventSource;
class TkyxMediaStreamingRTAEndpoint;
class TkyxMediaStreamConnection_RTA;

// --- Client component ------------------------------------------------------------------

// The analysis client: knows the buffer geometry and sample rate of its
// stream and receives the samples as chunks of doubles, one array per
// channel. Concrete clients derive from it and implement
// StreamConnectionDefaultCreate; they analyse in StreamDataProcess.
class TkyxMediaStreamConnection_RTAClient : public TkyxMediaStreamingRTAComponent {
  KYX_DECLARE_CLASS(TkyxMediaStreamConnection_RTAClient, TkyxMediaStreamingRTAComponent)
public:
  // One block of samples: ChannelCount pointers at PData, each addressing the
  // first unprocessed double of its channel; SampleCount frames in each.
  struct _tStreamChunk {
    int32_t ChannelCount = 0;
    // The stream position that the media server gave with the buffer being
    // written or read.
    uint64_t Position = 0;
    double* const* PData = nullptr;
    int32_t SampleCount = 0;

    // Channel AChannelIndex's data; -1 gives channel 0, any other index
    // outside the channels nullptr.
    double* PChannelDataGet(int32_t AChannelIndex) const;
  };
  using _PtStreamChunk = _tStreamChunk*;

  explicit TkyxMediaStreamConnection_RTAClient(TComponent* AOwner);
  ~TkyxMediaStreamConnection_RTAClient() override;

  // Creates the endpoint link; a client made at run time (not loading,
  // reading or designed through its owner) frees itself when its stream
  // disconnects.
  void AfterConstruction() override;
  // Detaches the client from its connection before any part of it is
  // destroyed: a chunk in progress ends first, later ones are dropped.
  void BeforeDestruction() override;

  // --- Properties ---
  bool ActiveGet() const;
  void ActiveSet(bool AValue);
  TkyxMediaStreamingRTAEndpoint* EndpointGet() const;
  void EndpointSet(TkyxMediaStreamingRTAEndpoint* AValue);
  using _tEndpointLink = TkyxComponent_LinkT<TkyxMediaStreamingRTAEndpointBase>;
  // Created on first use.
  _tEndpointLink* EndpointRefGet();
  TkyxMediaStream_RTAEventSource* XRUNGet() const { return FXRUN; }
  // Copies AValue's settings into the owned event source.
  void XRUNSet(TkyxMediaStream_RTAEventSource* AValue);

  // 20.0 while the buffers or the sample rate are unknown.
  double BufferDuration__msGet() const;
  // BuffersSampleCount / BuffersPartCount; BuffersSampleCount for 0 parts.
  uint32_t BufferPartSampleCountGet() const;
  uint32_t BuffersPartCountGet() const { return FBuffersPartCount; }
  uint32_t BuffersSampleCountGet() const { return FBuffersSampleCount; }
  const std::string& FriendlyNameGet() const { return FFriendlyName; }
  bool IsStreamActiveGet() const { return FStreamActive.load(std::memory_order_acquire); }
  bool StreamConnectedGet() const { return FStreamConnected.load(std::memory_order_acquire); }
  uint32_t SampleRate__HzGet() const;
  // Replaces the sample-rate object when the rate differs (then DoSampleRateChanged).
  void SampleRate__HzSet(uint32_t AValue);
  const TkyxSampleRate* SampleRateGet() const { return FSampleRate.get(); }
  int64_t StreamingPositionProcessedLastGet() const {
    return FStreamingPositionProcessedLast.load(std::memory_order_acquire);
  }
  bool DestroyOnStreamDisconnectGet() const { return FDestroyOnStreamDisconnect_; }

  // "%d X %4d (%.3fms)": part count, samples per part, part duration; "n/a"
  // for no client.
  static std::string FramingToLogString(const TkyxMediaStreamConnection_RTAClient* AClient);
  std::string FramingToLogString() const { return FramingToLogString(this); }
  // Adds the client's profiling values; nothing in this class.
  virtual void ProfilingLogAdd(IkyxValueListBuilder* ALogger);

  // --- Notifications sent by the connection object ---
  // Assertion when already connected: a client serves one connection at a time.
  void StreamConnectedNotify();
  // May free the client (run-time clients): the caller must not touch it
  // afterwards. Off the user-interface thread the client is freed there
  // later, by a posted call (unless it was freed before that call runs).
  // That call runs at the next point where the user-interface thread serves
  // queued calls: not only between messages but inside any waiting call
  // there that serves them (entering a lock, waiting for an event or a
  // thread). So code there must not keep a run-time client across such a
  // wait for the media server. Runs no lock of other connections: the
  // handler (DoStreamDisconnected) may wait for other threads that create
  // or release connections.
  void StreamDisconnectedNotify();
  void BuffersInitializedNotify(uint32_t ASampleCount, uint32_t APartCount);
  void FriendlyNameSet(const std::string& AValue);

  virtual void StreamActiveNotify(bool AActive);
  // Media-server thread. This class consumes the whole chunk; descendants
  // report how many samples they consumed (the rest is offered again).
  virtual void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed);
  // Sets SampleRate__Hz; descendants extend it and call it.
  virtual void StreamFormatChangedNotify(int32_t AChannelCount, uint32_t ASampleRate,
                                         const IRef<IkyxMediaFormat>& AFormat);
  // Each concrete client creates its connection object here.
  virtual IRef<IkyxMediaStreamConnection> StreamConnectionDefaultCreate(const std::string& AFriendlyName) = 0;

  // Copies Active, and the sample rate when it is known, onto another client.
  void AssignTo(TPersistent* ADest) override;

protected:
  virtual void DoActiveChanged();
  virtual void DoBuffersInitialized(uint32_t ASampleCount, uint32_t APartCount);
  virtual void DoSampleRateChanged();
  virtual void DoStreamDisconnected();

  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Moves the client from the previous endpoint's connections to the new one's.
  void EndpointRefChanged(_tEndpointLink* ALink, TkyxMediaStreamingRTAEndpointBase* APrevious);

private:
  bool FActive = false;
  uint32_t FBuffersPartCount = 0;
  uint32_t FBuffersSampleCount = 0;
  bool FDestroyOnStreamDisconnect_ = false;
  std::string FFriendlyName;
  std::unique_ptr<TkyxSampleRate> FSampleRate;
  // Set on the user-interface thread, read by the analysis on other threads.
  std::atomic<bool> FStreamActive{false};
  std::atomic<bool> FStreamConnected{false};
  std::atomic<int64_t> FStreamingPositionProcessedLast{0};
  _tEndpointLink* FEndpointRef = nullptr;
  TkyxMediaStream_RTAEventSource* FXRUN = nullptr;
  // The connection serving this client (guarded by the process-wide link
  // lock of the connection unit), so that a client being freed can detach
  // itself before its own parts go.
  friend class TkyxMediaStreamConnection_RTA;
  TkyxMediaStreamConnection_RTA* FConnection_ = nullptr;
  // Set first in BeforeDestruction: a posted free that a wait inside the
  // destruction serves leaves the client alone.
  std::atomic<bool> FDestructionBegun_{false};

public:
  // True from the start of BeforeDestruction on (any thread may ask).
  bool DestructionBegunGet() const { return FDestructionBegun_.load(std::memory_order_acquire); }
};

// --- Connection object -------------------------------------------------------------------

// The connection that the media server holds: one converter per stream channel
// into one channel of doubles, one temporary buffer per channel, the client
// under a lock. Only descendants (a sink or a source) are created.
class TkyxMediaStreamConnection_RTA : public TInterfacedObject, public virtual IkyxMediaStreamConnection2 {
  KYX_DECLARE_CLASS(TkyxMediaStreamConnection_RTA, TInterfacedObject)
public:
  enum _tErrorScope : uint8_t {
    esCLP,    // a call into the client made under the client lock
    esCLPT,   // the client's sample processing
    esBI_CN,  // the client's notification of initialised buffers
    esReset,  // the client's notification of a changed stream activity
  };
  static constexpr int32_t ErrorMessageLengthMax = 1025;
  static constexpr int32_t ErrorLogCapacity = 10;
  struct _tErrorLogEntry {
    TDateTime ts = 0;
    // The exception's class; nullptr without an exception object.
    const std::type_info* EClass = nullptr;
    // The start of the message in UTF-16, not terminated.
    char16_t EMsg[ErrorMessageLengthMax] = {};
    int32_t EMsgLen = 0;
    _tErrorScope Scope = esCLP;
  };
  using TkyxErrorLog = TkyxCustomLogT<_tErrorLogEntry>;

  // Asserts a client; tells the client that it is connected and watches it being freed.
  TkyxMediaStreamConnection_RTA(const std::string& AFriendlyName, TkyxMediaStreamConnection_RTAClient* AClient);
  ~TkyxMediaStreamConnection_RTA() override;
  // Asserts that the object is exactly one of sink and source.
  void AfterConstruction() override;
  // Unlinks the client and tells it that the stream disconnected (a client
  // made at run time then frees itself: at once on the user-interface
  // thread, by a posted call from any other). A client freed meanwhile on
  // another thread waits for the end of that call.
  // Limit: off the user-interface thread, the registration on a client's
  // free list is taken off on the thread that drops the connection's last
  // reference (under the link lock, which rules out the client's own
  // teardown only). A subscriber that adds or removes its own registration
  // on that client on the user-interface thread at the same moment is not
  // guarded against it.
  void BeforeDestruction() override;

  // --- IkyxMediaStreamConnection ---
  std::string FriendlyNameGet() override;
  void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) override;
  void Reset(TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo,
             const IRef<IkyxMediaFormat>& ABufferFormatDefault) override;
  void SampleRateChanged(uint32_t ASampleRateNew) override;
  // --- IkyxMediaStreamConnection2 ---
  // S_FALSE for a format that converts like the current one. A failed
  // converter request keeps the format (the buffers are sized from it; the
  // client is not told) with its failure: a buffer in that same format gets
  // the failure back without a new request, a different format asks again.
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) override;

  // --- Inspection ---
  TkyxMediaStreamConnection_RTAClient* ClientGet() const { return FClient.load(std::memory_order_acquire); }
  bool IsSourceGet() const { return FIsSource; }
  TkyxMediaStreamConnectionState StateGet() const { return FState.load(std::memory_order_acquire); }
  const IRef<IkyxMediaFormat>& MediaFormat_ClientGet() const { return FMediaFormat_Client; }
  const IRef<IkyxMediaFormat>& MediaFormat_StreamGet() const { return FMediaFormat_Stream; }
  uint32_t SampleRateGet() const { return FSampleRate.load(std::memory_order_acquire); }
  int64_t PositionGet() const { return FPosition; }
  int32_t ConverterCountGet() const { return static_cast<int32_t>(FMediaFormatConverters.size()); }
  int32_t BuffersTempCountGet() const { return static_cast<int32_t>(FBuffersTemp.size()); }
  intptr_t BuffersTemp_SamplePositionEOBGet() const { return FBuffersTemp_SamplePositionEOB; }
  intptr_t BuffersTemp_SamplePositionToProcessGet() const { return FBuffersTemp_SamplePositionToProcess; }
  intptr_t BuffersTemp_SamplePositionToWriteGet() const { return FBuffersTemp_SamplePositionToWrite; }
  const double* BufferTempGet(int32_t AChannel) const { return FBuffersTemp[static_cast<size_t>(AChannel)].data(); }
  TkyxErrorLog* ErrorLogGet() const { return FErrorLog.get(); }

  // The active connection states: kyxmscsPaused and kyxmscsRunning.
  static bool StateIsActive(TkyxMediaStreamConnectionState AState) {
    return AState == kyxmscsPaused || AState == kyxmscsRunning;
  }

protected:
  // False at once while the client is told that it disconnects; else enters
  // the client lock and succeeds when a client is attached (leaving it again
  // when none is).
  bool ClientLock();
  void ClientUnlock();
  // Runs AProc under the client lock; an exception of the platform's base
  // class goes to ErrorHandle (esCLP) and makes the result false.
  bool ClientCall(const TMethod<void()>& AProc);
  // Offers the unprocessed samples of every channel to the client and
  // advances the processed position by what it took. False when the lock
  // failed or the client raised.
  bool ClientDataProcess(uint64_t APosition);
  bool StreamActiveCheck() const { return StateIsActive(StateGet()); }
  void PositionAdvance(int64_t ACount) { FPosition += ACount; }
  // Records AException (nullptr: none) with AScope: on the user-interface
  // thread through the application's exception handler, elsewhere in the log.
  void ErrorHandle(const std::exception* AException, _tErrorScope AScope);

  // The client's notifications, each on the user-interface thread.
  void ClientFormatNotify();
  void ClientBuffersInitializedNotify(const uint32_t& ASampleCount, const uint32_t& APartCount);
  void ClientDisconnect();

  std::string FFriendlyName;
  std::atomic<TkyxMediaStreamConnection_RTAClient*> FClient{nullptr};
  TCriticalSection FClientCS;
  std::atomic<bool> FClientDisconnecting{false};
  bool FIsSource = false;
  IRef<IkyxMediaFormat> FMediaFormat_Client;
  IRef<IkyxMediaFormat> FMediaFormat_Stream;
  std::atomic<uint32_t> FSampleRate{0};
  int64_t FPosition = 0;
  std::vector<IRef<IkyxMediaFormatConverter>> FMediaFormatConverters;
  std::vector<std::vector<double>> FBuffersTemp;
  std::vector<double*> FBuffersTemp_ProcessInfos;
  intptr_t FBuffersTemp_SamplePositionEOB = 0;
  intptr_t FBuffersTemp_SamplePositionToProcess = 0;
  intptr_t FBuffersTemp_SamplePositionToWrite = 0;
  std::atomic<TkyxMediaStreamConnectionState> FState{kyxmscsDisconnected};
  std::unique_ptr<TkyxErrorLog> FErrorLog;

private:
  friend class TkyxMediaStreamConnection_RTAClient;
  void ClientFreeNotify(TObject* Sender);
  // Called by a client that is being freed: waits for a call into it to end
  // and drops it.
  void ClientDetach();
  // Takes this connection's registration off the client's free list (silently,
  // with its back link). Under the link lock, while the client is linked.
  void ClientFreeNotificationRemove();
  void ResetBody(const TkyxMediaStreamConnectionState& AStateFrom, const TkyxMediaStreamConnectionState& AStateTo,
                 const IRef<IkyxMediaFormat>& ABufferFormatDefault);
  // ClientFormatNotify through ClientCall.
  void ClientFormatNotifyGuarded();
  // Hands ClientFormatNotify to the user-interface thread (blocking) or runs it here.
  void ClientFormatNotifyHandOver();
  // Runs ABody and catches the platform's exceptions into ErrorHandle; false when one was caught.
  template <class F>
  bool ClientGuarded(F&& ABody, _tErrorScope AScope);

  std::unique_ptr<TkyxFreeNotifications> FFreeNotifications;
  // The registration on the client's free list while the two are linked
  // (guarded by the link lock).
  TkyxFreeNotification* FClientFreeNotification_ = nullptr;
  // Whether the client's link points here (guarded by the link lock).
  bool FClientLinked_ = false;
  // Set under the link lock while the client is told of the disconnection:
  // signalled when that call ended, and the thread it runs on.
  std::shared_ptr<TEvent> FDisconnectDone_;
  std::thread::id FDisconnectThread_;
  // The failure of the converter request for FMediaFormat_Stream, or S_OK.
  HRESULT FMediaFormatFailure_ = S_OK;
  // The chunk handed to the client; filled per call without allocating.
  TkyxMediaStreamConnection_RTAClient::_tStreamChunk FChunk;
};

}  // namespace kyx
