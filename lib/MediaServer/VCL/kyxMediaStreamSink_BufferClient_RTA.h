#pragma once
// The analysis buffer client: the component every measurement tool reads its
// analysis results from.
//
// On the media-server thread (StreamDataProcess) it keeps a sample history per
// channel (the real-time state), runs the trigger over the samples and cuts
// acquisitions and scope windows out of the history into packets of its two
// output queues. On the user-interface thread Flush loads the ready packets
// into the per-channel data slots of its channel buffers, from which tools,
// readouts and data-slot bindings read.
//
//   auto* client = Create<TkyxMediaStreamSink_BufferClient_RTA>(form);
//   client->PropertiesGet()->ScopeTimeWindow__msSet(1000);
//   client->PropertiesGet()->TriggerGet()->Acquision__msSet(100);
//   client->FlushInterval__msSet(25);            // or call Flush from the events
//   client->OnFlushSet(TNotifyEvent::Of(form, &TForm::Flushed));
//   client->EndpointSet(endpoint);               // the stream then drives it
//
// Threads: three meet here. The media-server thread runs StreamDataProcess and
// the trigger's state-log handler; it touches the state and the output queues
// only through their real-time object locks, never waits for the
// user-interface thread and allocates nothing. The event queue's pump thread
// only hands events over. Everything else belongs to the user-interface
// thread. The fields both sides read (positions, the reset request counter,
// the state-reset flag, the scope span) are atomics.
//
// The configuration side (parameter conversion, the rebuilds of state and
// queues, resets on stream start, stop and format change, the channel
// buffers' rebuild) lives in kyxMediaStreamSink_BufferClient_RTA_Config.cpp.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_OutQueue.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_State.h"
#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class ITimer;
class TkyxMediaStreamRTAProcessor;
class TkyxMediaStreamRTAProcessorState;
class TkyxMediaStreamRTAProperties;
class TkyxMediaStreamTrigger;
struct TkyxMediaStreamTriggerLogEntry;
class TkyxMediaStream_RTAEvent;
class TkyxMediaStream_RTAEventBase;
class TkyxMediaStream_RTAEventQueue;
class TkyxMediaStream_RTAEventSource;
struct TkyxMediaStream_RTAEventArgs;
class TkyxMediaStreamIOQueuePacket;
struct TkyxScaleFactors;
class TkyxMediaStreamSink_BufferClient_RTA;

namespace BufferClient_RTA {

using _tStateRT = TkyxRTObjectLock<_tState>;
// The generic binding over the client's double-vector slots and the list the
// client keeps of them; the buffer client's own binding class derives from
// the former.
using _tDataSlotBindingBase = TkyxDataSlotBindingT<TkyxMediaStreamSink_BufferClient_RTA, TkyxDataSlotVectorOfDouble>;
using _tDataSlotBindings = TkyxDataSourceDataSlotBindingsT<_tDataSlotBindingBase>;

}  // namespace BufferClient_RTA

class TkyxMediaStreamSink_BufferClient_RTA : public TkyxMediaStreamSink_RTAClient,
                                             public BufferClient_RTA::_tBuffersResetTarget {
  KYX_DECLARE_CLASS(TkyxMediaStreamSink_BufferClient_RTA, TkyxMediaStreamSink_RTAClient)
public:
  using _tState = BufferClient_RTA::_tState;
  using _tStateRT = BufferClient_RTA::_tStateRT;
  using _tAcquision = BufferClient_RTA::_tAcquision;
  using _tOutQueue = BufferClient_RTA::_tOutQueue;
  using _tOutQueueRT = BufferClient_RTA::_tOutQueueRT;
  using _tChannelBuffers = BufferClient_RTA::_tChannelBuffers;
  using _tBuffers = BufferClient_RTA::_tBuffers;
  using _tReferenceBuffers = BufferClient_RTA::_tReferenceBuffers;
  using _tSpectrumData = BufferClient_RTA::_tSpectrumData;
  using _tSpectrumDataSet = BufferClient_RTA::_tSpectrumDataSet;
  using _tDataSlotBindingBase = BufferClient_RTA::_tDataSlotBindingBase;
  using _tDataSlotBindings = BufferClient_RTA::_tDataSlotBindings;
  using _tPacket = TkyxMediaStreamIOQueuePacket;

  // Events.
  using _tBuffersFlushEvent = TMethod<void(TObject* ASender, _tBuffers* ABuffers)>;
  using _tChannelBuffersBindEvent =
      TMethod<void(TObject* ASender, int32_t AChannelIndex, uint16_t AChannel, _tChannelBuffers* ABuffers)>;
  using _tChannelBuffersBindRef =
      std::function<void(TObject* ASender, int32_t AChannelIndex, uint16_t AChannel, _tChannelBuffers* ABuffers)>;
  using _tQueueProcessExceptionEvent =
      TMethod<void(TObject* ASender, const std::exception& AException, bool& AContinueExecution)>;
  using _tScaleFactorsGetEvent = TMethod<TkyxScaleFactors(TObject* ASender)>;

  // Blocks of a packet read hold the state lock for at most this many buffer parts.
  static constexpr int32_t PacketReadBlockParts = 2;
  static constexpr uint32_t StateDepthMin__msDefault = 2500;

  explicit TkyxMediaStreamSink_BufferClient_RTA(TComponent* AOwner);
  ~TkyxMediaStreamSink_BufferClient_RTA() override;
  // Detaches the bindings list, ends the inherited part, disables the flush
  // timer. Assertion failure while a flush is running.
  void BeforeDestruction() override;
  // To another buffer client (anything else: EInvalidCast): the inherited
  // settings, FlushInterval__ms, OnBuffersFlush, OnChannelBuffersBind,
  // OnFlush, Properties (by value) and OnScaleFactorsGet.
  void AssignTo(TPersistent* ADest) override;

  // --- Notifications of the analysis framework ---
  // Start: resets positions, trigger, state and queues and starts the event
  // pump; stop: a last Flush, the pump ends, both queues reset.
  void StreamActiveNotify(bool AActive) override;
  // Media-server thread: history, trigger, queues. Allocates nothing.
  void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) override;
  // Takes the new format and rate over; resets trigger, state, positions and
  // queues; cancels pending acquisitions.
  void StreamFormatChangedNotify(int32_t AChannelCount, uint32_t ASampleRate,
                                 const IRef<IkyxMediaFormat>& AFormat) override;

  // --- Operations (user-interface thread) ---
  // Loads the ready packets of both queues into the channel buffers (and
  // rebuilds those first when a reset is pending), then OnFlush. Returns at
  // once while destroying or while a flush runs.
  void Flush();
  // Rebuilds or resets the state and waits for the swap, asks for fresh
  // channel buffers and resets the acquisition queue (the scope queue keeps
  // its schedule).
  void AcquisitionsReset();
  // False when inactive or without state; else the first and last available
  // stream positions of the history in ms (0 without sample rate).
  bool StreamDataAvailableGet(double& AFrom__ms, double& ATo__ms);
  std::string ProfilerStatsGetLast() const;
  std::string ProfilersStatsGet() const;
  // Subscribes to ANotifier's changes: every change whose name matches
  // "Factor" runs ScaleFactorsFetch.
  void ScaleFactorChangeNotificationAdd(TObject* ANotifier);

  // --- Configuration (kyxMediaStreamSink_BufferClient_RTA_Config.cpp) ---
  // A acquisition, B acquisition + hold-off, S scope, in samples. False
  // without Properties, without a positive scope window or without rate.
  bool SampleCountsGet(int32_t& A, int32_t& B, int32_t& S) const;
  // The trigger's pretrigger in samples; 0 without rate, Properties or trigger.
  int32_t PretriggerSamplesGet() const;
  // The history depth the state needs, in samples.
  int32_t StateDepthSamplesGet() const;
  // _tBuffersResetTarget: AInit first (the next rebuild starts from a fresh
  // list), then the atomic request. Any thread.
  void BuffersResetRequest(bool AInit) override;
  bool BuffersResetPending() const;
  // Properties.ScaleFactorsUpdate with OnScaleFactorsGet's list (an empty
  // list without handler).
  void ScaleFactorsFetch();
  // The sample counts of the millisecond parameters (only with a rate).
  void RTParametersCalculate();
  // Deferred while a flush runs or while the scale factors do not fit the
  // channel count; else conversion, state and queue updates.
  void RTParametersUpdate();
  // Prepares a new state (and waits for its swap while not streaming), then
  // keeps the processor's depth in step.
  void StateUpdate();
  // Enables the flush timer exactly when it should run.
  void FlushTimerUpdate();

  // --- Properties ---
  uint32_t FlushInterval__msGet() const { return FFlushInterval__ms; }
  void FlushInterval__msSet(uint32_t AValue);
  TkyxMediaStreamRTAProperties* PropertiesGet() const { return FProperties; }
  // Assigns AValue's values unless it is the own object.
  void PropertiesSet(TkyxMediaStreamRTAProperties* AValue);
  TkyxMediaStream_RTAEventSource* AcquisionCanceledGet() const { return FAcquisionCanceled; }
  void AcquisionCanceledSet(TkyxMediaStream_RTAEventSource* AValue);
  TkyxMediaStream_RTAEventSource* AcquisionDoneGet() const { return FAcquisionDone; }
  void AcquisionDoneSet(TkyxMediaStream_RTAEventSource* AValue);
  TkyxMediaStream_RTAEventSource* AcquisionStartGet() const { return FAcquisionStart; }
  void AcquisionStartSet(TkyxMediaStream_RTAEventSource* AValue);
  TkyxMediaStream_RTAEventSource* QueueXRUNGet() const { return FQueueXRUN; }
  void QueueXRUNSet(TkyxMediaStream_RTAEventSource* AValue);
  // The trigger's own Expired source.
  TkyxMediaStream_RTAEventSource* TriggerExpiredGet() const;
  void TriggerExpiredSet(TkyxMediaStream_RTAEventSource* AValue);
  int32_t QueueCapacity_AcquisitionGet() const { return FQueueCapacity_Acquisition; }
  void QueueCapacity_AcquisitionSet(int32_t AValue) { FQueueCapacity_Acquisition = AValue; }
  int32_t QueueCapacity_ScopeGet() const { return FQueueCapacity_Scope; }
  void QueueCapacity_ScopeSet(int32_t AValue) { FQueueCapacity_Scope = AValue; }
  uint32_t StateDepthMin__msGet() const { return FStateDepthMin__ms; }
  // A different value announces "StateDepthMin__ms" and runs StateUpdate.
  void StateDepthMin__msSet(uint32_t AValue);

  const _tBuffersFlushEvent& OnBuffersFlushGet() const { return FOnBuffersFlush; }
  void OnBuffersFlushSet(const _tBuffersFlushEvent& AValue) { FOnBuffersFlush = AValue; }
  const _tChannelBuffersBindEvent& OnChannelBuffersBindGet() const { return FOnChannelBuffersBind; }
  void OnChannelBuffersBindSet(const _tChannelBuffersBindEvent& AValue) { FOnChannelBuffersBind = AValue; }
  const _tChannelBuffersBindRef& OnChannelBuffersBindRefGet() const { return FOnChannelBuffersBindRef; }
  void OnChannelBuffersBindRefSet(const _tChannelBuffersBindRef& AValue) { FOnChannelBuffersBindRef = AValue; }
  const TNotifyEvent& OnFlushGet() const { return FOnFlush; }
  void OnFlushSet(const TNotifyEvent& AValue) { FOnFlush = AValue; }
  const _tQueueProcessExceptionEvent& OnQueueProcessExceptionGet() const { return FOnQueueProcessException; }
  void OnQueueProcessExceptionSet(const _tQueueProcessExceptionEvent& AValue) { FOnQueueProcessException = AValue; }
  const _tScaleFactorsGetEvent& OnScaleFactorsGetGet() const { return FOnScaleFactorsGet; }
  // Stores the handler and, unless the component is being loaded, fetches.
  void OnScaleFactorsGetSet(const _tScaleFactorsGetEvent& AValue);

  TkyxMediaStreamTrigger* TriggerGet() const { return FTrigger; }
  _tSpectrumDataSet* AcquisionSpectrumCorrectionsGet() const { return FAcquisionSpectrumCorrections.get(); }
  _tSpectrumDataSet* ImpedanceSpectrumReferencesGet() const { return FImpedanceSpectrumReferences.get(); }
  // Created on first use; EkyxDestroyInProgress while destroying.
  _tDataSlotBindings* DataSlotBindingsGet();
  int32_t IRW_Pretriggering__samplesGet() const { return FIRW_Pretriggering__samples; }
  int32_t IRW_TimeWindow__samplesGet() const { return FIRW_TimeWindow__samples; }
  int64_t MemSize_RT_StateGet() const { return FMemSize_RT_State; }
  int64_t MemSize_RT_QueueAGet() const { return FMemSize_RT_QueueA; }
  int64_t MemSize_RT_QueueSGet() const { return FMemSize_RT_QueueS; }
  int64_t MemSize_BuffersGet() const { return FMemSize_Buffers; }

  // --- Inspection ---
  int32_t Active_ChannelCountGet() const { return FActive_ChannelCount; }
  const IRef<IkyxMediaFormat>& Active_FormatGet() const { return FActive_Format; }
  _tStateRT* StateRTGet() const { return FStateRT.get(); }
  _tOutQueueRT* OutQueueRT_AcquisionGet() const { return FOutQueueRT_Acquision.get(); }
  _tOutQueueRT* OutQueueRT_ScopeGet() const { return FOutQueueRT_Scope.get(); }
  TkyxMediaStream_RTAEventQueue* OutQueueRT_EventsQueueGet() const { return FOutQueueRT_EventsQueue; }
  _tBuffers* BuffersGet() const { return FBuffers.get(); }
  const _tReferenceBuffers* ReferenceBuffersGet() const { return FReferenceBuffers.get(); }
  TkyxMediaStreamRTAProcessor* ProcessorGet() const { return FProcessor.get(); }
  ITimer* FlushTimerGet() const { return FFlushTimer.get(); }
  int64_t PositionGet() const { return FPosition.load(std::memory_order_acquire); }
  int64_t PositionNextGet() const { return FPositionNext.load(std::memory_order_acquire); }
  int32_t BuffersResetRequestedGet() const { return FBuffersResetRequested.load(std::memory_order_acquire); }
  int32_t BuffersResetProcessedGet() const { return FBuffersResetProcessed; }
  bool BuffersResetInitGet() const { return FBuffersResetInit.load(std::memory_order_acquire); }
  bool StateRTResetRequiredGet() const { return FStateRTResetRequired.load(std::memory_order_acquire); }
  int32_t RTParametersUpdateRequestCountGet() const { return FRTParametersUpdateRequestCount; }
  bool FlushPendingGet() const { return FFlushPending; }
  TkyxWeightingWindow PeakAbsFSTimeWeighting__samplesGet() const { return FPeakAbsFSTimeWeighting__samples; }
  TkyxWeightingWindow PeakAbsTimeWeighting__samplesGet() const { return FPeakAbsTimeWeighting__samples; }
  TkyxWeightingWindow DCTimeWeighting__samplesGet() const { return FDCTimeWeighting__samples; }
  int32_t RMSTimeWeighting__samplesGet() const { return FRMSTimeWeighting__samples; }
  bool OutputSlotsDefs_Scope_IsAcquision_NoTriggerInUseGet() const {
    return FOutputSlotsDefs_Scope_IsAcquision_NoTriggerInUse;
  }
  bool OutputSlotsDefs_IsAcquisionFSPeakAbsInUseGet() const { return FOutputSlotsDefs_IsAcquisionFSPeakAbsInUse; }

protected:
  void DoActiveChanged() override;
  void DoBuffersInitialized(uint32_t ASampleCount, uint32_t APartCount) override;
  void DoSampleRateChanged() override;

  // Media-server thread: the trigger's state changes schedule and process
  // acquisitions; allocates nothing.
  void TriggerStateLogged(TkyxMediaStreamTrigger* ASender, const TkyxMediaStreamTriggerLogEntry& ALogEntry);
  // User-interface thread: the queue that raised AArgs reads its available
  // acquisitions into packets.
  void AcquisitionAvailableTriggered(TkyxMediaStream_RTAEventBase* ASender, const TkyxMediaStream_RTAEventArgs& AArgs);
  // Callbacks of the acquisition queue (user-interface thread).
  void OutQueueAcquisionProcessed(const _tAcquision& AAcquision);
  void OutQueuePacketIncomplete(_tOutQueue* AQueue, _tPacket* APacket);
  void OutQueueXRUN(_tOutQueueRT* AQueue);
  // StreamFormatChangedNotify: AcquisionCanceled at FPosition when the stream
  // is active and acquisitions are pending.
  void AcquisionsCancel();

  // The state lock's handlers.
  bool StateUpdateNeededCheck(_tState* AState);
  void StateInitialize(_tState*& AState);
  void StateFinalize(_tState*& AState);
  void StateActivated(_tState* ANew, _tState* AOld);

  // The queue locks' handlers (AScope: which queue).
  void OutQueueInitialize(bool AScope, _tOutQueue*& AQueue);
  void OutQueueFinalize(bool AScope, _tOutQueue*& AQueue);
  bool OutQueueUpdateNeededCheck(bool AScope, _tOutQueue* AQueue);
  void OutQueueActivated(_tOutQueue* ANew, _tOutQueue* AOld);
  // The definitions the queue would be built with now (empty, and false,
  // while the sample counts are not known).
  bool OutQueueSlotDefsBuild(bool AScope, _tOutQueue::_tPacketSlotDefs& ADefs) const;
  // The packet capacity a new queue gets.
  int32_t OutQueueCapacityGet(bool AScope, const _tOutQueue::_tPacketSlotDefs& ADefs) const;

  // The processor's handlers.
  bool ProcessorStateReset(TkyxMediaStreamRTAProcessor* AProcessor, TkyxMediaStreamRTAProcessorState* ANew,
                           TkyxMediaStreamRTAProcessorState* AOld);
  bool ProcessorStateUpdateNeededCheck(TkyxMediaStreamRTAProcessor* AProcessor,
                                       TkyxMediaStreamRTAProcessorState* AState);

  // Rebuilds the channel buffers from the locked acquisition queue object.
  void _ChannelBuffersInitialize(_tOutQueue* AQueue);

  void PropertiesPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                 const std::string& APropertyName);
  void ScaleFactorNotifierChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                  const std::string& APropertyName);
  // The bindings list: insertions and removals request a channel-buffer
  // reset and (un)subscribe from the binding's changes, which request one too.
  void DataSlotBindingsNotification(_tDataSlotBindingBase* ABinding, TOperation AOperation);
  void DataSlotBindingPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                      const std::string& APropertyName);
  void FlushTimerTimer();

private:
  // Flush's steps for one queue lock: whether it had an active object.
  bool FlushQueueProcess(_tOutQueueRT* AQueueRT, bool AScope, bool& ABuffersInitialized);
  // Loads one packet; the number of slots loaded.
  int32_t FlushPacketProcess(_tOutQueue* AQueue, _tPacket* APacket, bool AScope, bool AUpdateAll);
  // The scope span published for the media-server thread.
  void ScopeSpanPublish();
  // Whether the client, and with AOwner also its owner, is being destroyed.
  bool DestroyingCheck(bool AOwner) const;

  int32_t FActive_ChannelCount = 0;
  IRef<IkyxMediaFormat> FActive_Format;
  TkyxMediaStreamTrigger* FTrigger = nullptr;
  TkyxMediaStreamRTAProperties* FProperties = nullptr;
  std::unique_ptr<_tStateRT> FStateRT;
  std::atomic<bool> FStateRTResetRequired{false};
  std::unique_ptr<_tOutQueueRT> FOutQueueRT_Acquision;
  std::unique_ptr<_tOutQueueRT> FOutQueueRT_Scope;
  TkyxMediaStream_RTAEventQueue* FOutQueueRT_EventsQueue = nullptr;
  TkyxMediaStream_RTAEvent* FOutQueueRT_AcquisitionAvailable = nullptr;
  std::unique_ptr<_tBuffers> FBuffers;
  std::atomic<int32_t> FBuffersResetRequested{0};
  int32_t FBuffersResetProcessed = 0;
  std::atomic<bool> FBuffersResetInit{false};
  std::unique_ptr<_tReferenceBuffers> FReferenceBuffers;
  std::atomic<int64_t> FPosition{0};
  std::atomic<int64_t> FPositionNext{0};
  TkyxMediaStream_RTAEventSource* FAcquisionCanceled = nullptr;
  TkyxMediaStream_RTAEventSource* FAcquisionDone = nullptr;
  TkyxMediaStream_RTAEventSource* FAcquisionStart = nullptr;
  TkyxMediaStream_RTAEventSource* FQueueXRUN = nullptr;
  _tBuffersFlushEvent FOnBuffersFlush;
  _tChannelBuffersBindEvent FOnChannelBuffersBind;
  _tChannelBuffersBindRef FOnChannelBuffersBindRef;
  TNotifyEvent FOnFlush;
  _tScaleFactorsGetEvent FOnScaleFactorsGet;
  _tQueueProcessExceptionEvent FOnQueueProcessException;
  bool FFlushing = false;
  uint32_t FFlushInterval__ms = 0;
  bool FFlushPending = false;
  std::unique_ptr<ITimer> FFlushTimer;
  TkyxWeightingWindow FPeakAbsFSTimeWeighting__samples{0};
  TkyxWeightingWindow FPeakAbsTimeWeighting__samples{0};
  TkyxWeightingWindow FDCTimeWeighting__samples{0};
  int32_t FRMSTimeWeighting__samples = 0;
  int32_t FIRW_Pretriggering__samples = 0;
  int32_t FIRW_TimeWindow__samples = 0;
  std::unique_ptr<TkyxMediaStreamRTAProcessor> FProcessor;
  std::unique_ptr<_tSpectrumDataSet> FAcquisionSpectrumCorrections;
  std::unique_ptr<_tSpectrumDataSet> FImpedanceSpectrumReferences;
  int32_t FRTParametersUpdateRequestCount = 0;
  uint32_t FStateDepthMin__ms = StateDepthMin__msDefault;
  bool FOutputSlotsDefs_Scope_IsAcquision_NoTriggerInUse = false;
  bool FOutputSlotsDefs_IsAcquisionFSPeakAbsInUse = false;
  std::unique_ptr<_tDataSlotBindings> FDataSlotBindings;
  int64_t FMemSize_RT_State = 0;
  int64_t FMemSize_RT_QueueA = 0;
  int64_t FMemSize_RT_QueueS = 0;
  int64_t FMemSize_Buffers = 0;
  int32_t FQueueCapacity_Acquisition = 0;
  int32_t FQueueCapacity_Scope = 0;
  // The scope span the media-server thread schedules after every chunk:
  // min(A, S) of SampleCountsGet, -1 when the counts are not known. Published
  // by every parameter update, read without a lock on the media-server thread.
  std::atomic<int32_t> FScopeSpanRT{-1};
  // Active as the media-server thread sees it: ActiveGet reads the
  // component's state, which the user-interface thread changes.
  std::atomic<bool> FActiveRT{false};
  // The sample rate in Hz for the media-server thread (0: none).
  std::atomic<uint32_t> FRateRT{0};
  // Set while the destructor runs (Flush returns at once).
  bool FDestroying = false;
};

}  // namespace kyx
