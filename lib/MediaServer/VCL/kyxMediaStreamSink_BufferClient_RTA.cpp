/*
 * Moves analysis data from the media stream into the data slots that clients read, in two stages
 * that meet at the real-time lock objects. Each incoming chunk extends the locked state, runs the
 * trigger and schedules spans on the acquisition and scope queues. Those queues raise one shared
 * event, whose handler reads the spans from the state into packets. Flush, called directly or by
 * the timer, drains the packets into FBuffers, rebuilding the buffers first when a reset is
 * pending, and then notifies the handlers and bindings. LockRT and UnlockRT must stay paired on
 * every path, including exceptions and null results.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProcessor.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_OutQueue.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_State.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Timers.h"

namespace kyx {

using namespace BufferClient_RTA;

KYX_IMPLEMENT_CLASS(TkyxMediaStreamSink_BufferClient_RTA) {
  using C = TkyxMediaStreamSink_BufferClient_RTA;
  b.Prop("FlushInterval__ms", &C::FlushInterval__msGet, &C::FlushInterval__msSet).NoDefault();
  b.Prop("Properties", &C::PropertiesGet, &C::PropertiesSet);
  b.Prop("AcquisionCanceled", &C::AcquisionCanceledGet, &C::AcquisionCanceledSet);
  b.Prop("AcquisionStart", &C::AcquisionStartGet, &C::AcquisionStartSet);
  b.Prop("AcquisionDone", &C::AcquisionDoneGet, &C::AcquisionDoneSet);
  b.Prop("TriggerExpired", &C::TriggerExpiredGet, &C::TriggerExpiredSet);
  b.Prop("QueueXRUN", &C::QueueXRUNGet, &C::QueueXRUNSet);
  b.Prop("QueueCapacity_Acquisition", &C::QueueCapacity_AcquisitionGet, &C::QueueCapacity_AcquisitionSet).Default(0);
  b.Prop("QueueCapacity_Scope", &C::QueueCapacity_ScopeGet, &C::QueueCapacity_ScopeSet).Default(0);
  // This default and the initialiser of FStateDepthMin__ms use the same constant, 2500, so the
  // declared default matches what a new component holds. Change the constant rather than either
  // use of it.
  b.Prop("StateDepthMin__ms", &C::StateDepthMin__msGet, &C::StateDepthMin__msSet)
      .Default(static_cast<int32_t>(C::StateDepthMin__msDefault));
}

// --- Construction and destruction --------------------------------------------------

TkyxMediaStreamSink_BufferClient_RTA::TkyxMediaStreamSink_BufferClient_RTA(TComponent* AOwner)
    : TkyxMediaStreamSink_RTAClient(AOwner) {
  using C = TkyxMediaStreamSink_BufferClient_RTA;
  // The event queue and the internal event that both output queues target.
  FOutQueueRT_EventsQueue = kyx::Create<TkyxMediaStream_RTAEventQueue>(this);
  FOutQueueRT_AcquisitionAvailable = kyx::Create<TkyxMediaStream_RTAEvent>(this);
  FOutQueueRT_AcquisitionAvailable->QueueSet(FOutQueueRT_EventsQueue);
  FOutQueueRT_AcquisitionAvailable->OnTriggeredSet(
      TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(this, &C::AcquisitionAvailableTriggered));

  // These four sources and FProperties are created without an owner, so the destructor deletes
  // them by hand. The trigger, the event queue and the internal event get this component as owner
  // and are not deleted there.
  FAcquisionStart = kyx::Create<TkyxMediaStream_RTAEventSource>();
  FAcquisionDone = kyx::Create<TkyxMediaStream_RTAEventSource>();
  FAcquisionCanceled = kyx::Create<TkyxMediaStream_RTAEventSource>();
  FQueueXRUN = kyx::Create<TkyxMediaStream_RTAEventSource>();

  FTrigger = kyx::Create<TkyxMediaStreamTrigger>(this);
  FTrigger->SetName("Trigger");
  FTrigger->OnStateLogSet(TkyxMediaStreamTrigger::_tStateLogNotifyProc::Of(this, &C::TriggerStateLogged));

  FProperties = kyx::Create<TkyxMediaStreamRTAProperties>();
  FProperties->TriggerSet(FTrigger->PropertiesGet());
  // Subscribed only after the trigger's properties are attached, so that TriggerSet is not
  // reported to PropertiesPropertyChanged while the rest of the client is still unbuilt.
  FProperties->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &C::PropertiesPropertyChanged));

  FBuffers = std::make_unique<_tBuffers>();
  FAcquisionSpectrumCorrections = std::make_unique<_tSpectrumDataSet>();
  FAcquisionSpectrumCorrections->FTarget = this;
  FImpedanceSpectrumReferences = std::make_unique<_tSpectrumDataSet>();
  FImpedanceSpectrumReferences->FTarget = this;

  FProcessor.reset(kyx::Create<TkyxMediaStreamRTAProcessor>());
  // Both processor handlers ignore the processor passed to them and hand on FProcessor.get(),
  // which is the one they are installed on.
  FProcessor->OnStateReset = [this](TkyxMediaStreamRTAProcessor*, TkyxMediaStreamRTAProcessorState* ANew,
                                    TkyxMediaStreamRTAProcessorState* AOld) {
    return ProcessorStateReset(FProcessor.get(), ANew, AOld);
  };
  FProcessor->OnStateUpdateNeededCheck = [this](TkyxMediaStreamRTAProcessor*,
                                                TkyxMediaStreamRTAProcessorState* AState) {
    return ProcessorStateUpdateNeededCheck(FProcessor.get(), AState);
  };

  FStateRT = std::make_unique<_tStateRT>([this](_tState*& AState) { StateInitialize(AState); },
                                         [this](_tState*& AState) { StateFinalize(AState); },
                                         [this](_tState* ANew, _tState* AOld) { StateActivated(ANew, AOld); },
                                         [this](_tState* AState) { return StateUpdateNeededCheck(AState); });
  // The loop builds the acquisition queue first, then the scope queue. The lambdas capture scope
  // by value because they outlive the loop variable; it is how the shared OutQueue methods know
  // which queue they serve. The activation handler gets no such flag and has to work from the
  // queue objects alone.
  for (bool scope : {false, true}) {
    auto queue = std::make_unique<_tOutQueueRT>(
        [this, scope](_tOutQueue*& AQueue) { OutQueueInitialize(scope, AQueue); },
        [this, scope](_tOutQueue*& AQueue) { OutQueueFinalize(scope, AQueue); },
        [this](_tOutQueue* ANew, _tOutQueue* AOld) { OutQueueActivated(ANew, AOld); },
        [this, scope](_tOutQueue* AQueue) { return OutQueueUpdateNeededCheck(scope, AQueue); });
    // Both queues target the same event, so AcquisitionAvailableTriggered has to find out from the
    // event arguments which of them raised it.
    queue->AcquisitionAvailable().TargetSet(FOutQueueRT_AcquisitionAvailable);
    (scope ? FOutQueueRT_Scope : FOutQueueRT_Acquision) = std::move(queue);
  }
  // Only the acquisition queue gets these three handlers. AcquisionDone and QueueXRUN are
  // therefore raised here for acquisitions, not for scope windows.
  FOutQueueRT_Acquision->OnAcquisionProcessedSet([this](const _tAcquision& A) { OutQueueAcquisionProcessed(A); });
  FOutQueueRT_Acquision->OnPacketIncompleteSet(
      [this](_tOutQueue* AQueue, _tPacket* APacket) { OutQueuePacketIncomplete(AQueue, APacket); });
  FOutQueueRT_Acquision->OnXRUNSet([this](_tOutQueueRT* AQueue) { OutQueueXRUN(AQueue); });
}

TkyxMediaStreamSink_BufferClient_RTA::~TkyxMediaStreamSink_BufferClient_RTA() {
  // Set before anything is released, so that Flush and the hand-over handler return early if they
  // are reached while members are disappearing.
  FDestroying = true;
  FBuffers.reset();
  FReferenceBuffers.reset();
  FAcquisionSpectrumCorrections.reset();
  FImpedanceSpectrumReferences.reset();
  if (FProperties != nullptr) {
    // Unsubscribes before the delete, so that nothing FProperties reports while it is being
    // destroyed reaches a half-dismantled client.
    PropertyChangeNotificationRemoveFrom(FProperties, this);
    delete FProperties;
    FProperties = nullptr;
  }
  // The queue and state locks carry lambdas that call methods of this client, so they are released
  // here, while the object still exists and before FProcessor goes. A unique_ptr is already null
  // while reset deletes its object, which is why AcquisitionAvailableTriggered tests both
  // pointers.
  FOutQueueRT_Acquision.reset();
  FOutQueueRT_Scope.reset();
  FStateRT.reset();
  FDataSlotBindings.reset();
  FProcessor.reset();
  delete FAcquisionStart;
  FAcquisionStart = nullptr;
  delete FAcquisionDone;
  FAcquisionDone = nullptr;
  delete FAcquisionCanceled;
  FAcquisionCanceled = nullptr;
  delete FQueueXRUN;
  FQueueXRUN = nullptr;
  FFlushTimer.reset();
}

void TkyxMediaStreamSink_BufferClient_RTA::BeforeDestruction() {
  // Detached first, so that bindings removed during the teardown no longer request buffer resets
  // through DataSlotBindingsNotification.
  if (FDataSlotBindings) FDataSlotBindings->ItemNotification()->OnNotifySet(nullptr);
  // From here on a new chunk leaves StreamDataProcess right after the inherited part, without
  // touching state or queues.
  FActiveRT.store(false, std::memory_order_release);
  inherited::BeforeDestruction();
  KYX_ASSERT(!FFlushPending);
  // Runs after the inherited call, when DestroyingCheck can see that destruction has begun; the
  // timer is then switched off whatever its interval.
  FlushTimerUpdate();
}

void TkyxMediaStreamSink_BufferClient_RTA::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxMediaStreamSink_BufferClient_RTA*>(ADest);
  // Thrown before the inherited part runs, so a destination of the wrong type is left unchanged.
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  inherited::AssignTo(ADest);
  dest->FlushInterval__msSet(FFlushInterval__ms);
  dest->OnBuffersFlushSet(FOnBuffersFlush);
  dest->OnChannelBuffersBindSet(FOnChannelBuffersBind);
  dest->OnFlushSet(FOnFlush);
  dest->PropertiesSet(FProperties);
  // Comes after PropertiesSet because this setter may fetch scale factors at once, and they have
  // to land in the properties already copied. In the opposite order the copy would overwrite them.
  dest->OnScaleFactorsGetSet(FOnScaleFactorsGet);
}

// --- Real-time path ------------------------------------------------------------------

void TkyxMediaStreamSink_BufferClient_RTA::StreamDataProcess(_PtStreamChunk APChunk,
                                                            int32_t& ASampleCountProcessed) {
  inherited::StreamDataProcess(APChunk, ASampleCountProcessed);
  if (!FActiveRT.load(std::memory_order_acquire) || APChunk == nullptr) return;
  _tState* state = FStateRT->LockRT();
  if (state == nullptr) {
    // A null result is still paired with an unlock, then the lock is tried once more. If there is
    // no state the second time either, the chunk adds no history and runs no trigger, but the
    // queues below still get their swap.
    FStateRT->UnlockRT(state);
    state = FStateRT->LockRT();
  }
  try {
    // Pending new queue objects are swapped in before this chunk's work.
    for (_tOutQueueRT* queueRT : {FOutQueueRT_Acquision.get(), FOutQueueRT_Scope.get()}) {
      _tOutQueue* queue = queueRT->LockRT();
      queueRT->UnlockRT(queue);
    }
    if (state != nullptr) {
      // Where the history ends after this chunk (past a gap, the chunk's end).
      FPositionNext.store(std::max<int64_t>(state->Position(), static_cast<int64_t>(APChunk->Position)) +
                              std::max(APChunk->SampleCount, 0),
                          std::memory_order_release);
      // FPositionNext is published before the history grows and FPosition only at the end of the
      // chunk. With the state at 1000, a chunk of 480 samples at 1000 gives a next position of
      // 1480; after a gap, the same chunk at 1500 gives 1980.
      state->Update(std::span<double* const>(APChunk->PData, static_cast<size_t>(std::max(APChunk->ChannelCount, 0))),
                    APChunk->SampleCount, static_cast<int64_t>(APChunk->Position));
      const uint32_t rate = FRateRT.load(std::memory_order_acquire);
      // Converts the oldest sample still held into milliseconds for the trigger: position 24000 at
      // 48000 Hz gives 500 ms. Without a rate the value is 0, which also avoids a division by
      // zero.
      FTrigger->Periodic_StreamDataAvailableFrom__msUpdate(
          rate > 0 ? static_cast<double>(state->PositionFrom()) * 1000.0 / rate : 0.0);
      // Has to follow the state update: TriggerStateLogged may process acquisitions from the
      // state, and the history must already contain the samples the trigger is reacting to.
      FTrigger->StreamDataProcess(APChunk);
      const int32_t span = FScopeSpanRT.load(std::memory_order_acquire);
      // Schedules the newest span samples after every chunk, so successive windows overlap. With a
      // span of 4800 and the state at 5280 the window starts at 480. Below 4800 samples nothing is
      // scheduled, as the start would be negative; a span of -1 or 0 turns the scope off.
      if (span > 0 && state->Position() >= span) FOutQueueRT_Scope->Schedule(state->Position() - span, span);
      // Processing comes last so that it covers both the spans the trigger has just scheduled and
      // the scope window above.
      for (_tOutQueueRT* queueRT : {FOutQueueRT_Acquision.get(), FOutQueueRT_Scope.get()})
        queueRT->Process(state, state->Position());
      FPosition.store(state->Position(), std::memory_order_release);
    }
  } catch (...) {
    FStateRT->UnlockRT(state);
    throw;
  }
  FStateRT->UnlockRT(state);
}

void TkyxMediaStreamSink_BufferClient_RTA::TriggerStateLogged(TkyxMediaStreamTrigger* ASender,
                                                             const TkyxMediaStreamTriggerLogEntry& ALogEntry) {
  // Takes its own state lock, so a call from inside FTrigger->StreamDataProcess nests within the
  // lock StreamDataProcess holds. The state may be null here; only the mstsOff case uses it.
  _tState* state = FStateRT->LockRT();
  try {
    const int64_t pretrigger = ASender->DurationPretrigger__samplesGet();
    const int64_t on = ASender->DurationOn__samplesGet();
    const int64_t acquisition = ASender->DurationAcquision__samplesGet();
    const int64_t holdoff = ASender->DurationHoldoff__samplesGet();
    // Without an acquisition queue object (no slot definitions) nothing
    // would take the spans: none is scheduled and none is announced.
    _tOutQueue* queue = FOutQueueRT_Acquision->LockRT();
    // The queue pointer serves only as a yes or no answer and is not used after the unlock.
    // Schedule and Process go through the lock object instead.
    const bool acquiring = queue != nullptr;
    FOutQueueRT_Acquision->UnlockRT(queue);
    // Without a queue object every entry is treated as mstsReset, which does nothing, so no
    // AcquisionStart is raised for data that would never arrive.
    switch (acquiring ? ALogEntry.State : mstsReset) {
      case mstsOn:
        // The span starts before the trigger point: an entry at 10000 with a pretrigger of 100 and
        // an acquisition of 4800 schedules 4800 samples from 9900. AcquisionStart still reports
        // 10000, the trigger point itself.
        FOutQueueRT_Acquision->Schedule(ALogEntry.Position - pretrigger, acquisition);
        FAcquisionStart->Trigger(ALogEntry.Position);
        break;
      case mstsHold:
        // Counts back over the on phase to the same start as the mstsOn span. If On was logged at
        // 10000 and Hold at 10500, with on = 500 and pretrigger = 100, the start is again 9900,
        // now with 500 + 4800 = 5300 samples. Without a hold-off nothing more is scheduled.
        if (holdoff > 0)
          FOutQueueRT_Acquision->Schedule(ALogEntry.Position - pretrigger - on, on + acquisition);
        break;
      case mstsOff:
        // Processes the acquisition queue at the exact position of the entry, without waiting for
        // the pass at the end of the chunk.
        if (state != nullptr) FOutQueueRT_Acquision->Process(state, ALogEntry.Position);
        break;
      case mstsReset:
        break;
    }
  } catch (...) {
    FStateRT->UnlockRT(state);
    throw;
  }
  FStateRT->UnlockRT(state);
}

// --- Hand-over and queue callbacks (user-interface thread) -------------------------

void TkyxMediaStreamSink_BufferClient_RTA::AcquisitionAvailableTriggered(TkyxMediaStream_RTAEventBase* /*ASender*/,
                                                                        const TkyxMediaStream_RTAEventArgs& AArgs) {
  // A delivery that a wait inside the destruction serves finds the queues gone.
  if (FDestroying || !FOutQueueRT_Acquision || !FOutQueueRT_Scope) return;
  // The order of this list fixes the meaning of the index: 0 is the acquisition queue, 1 the scope
  // queue. A negative index means that neither raised the event, and it is ignored.
  const int32_t index =
      AArgs.SourceIndexOf({&FOutQueueRT_Acquision->AcquisitionAvailable(), &FOutQueueRT_Scope->AcquisitionAvailable()});
  if (index < 0) return;
  _tOutQueueRT* queueRT = index == 0 ? FOutQueueRT_Acquision.get() : FOutQueueRT_Scope.get();
  // Reading in blocks keeps each hold of the state lock short, so the media-server thread is not
  // shut out for a whole packet. With 480 samples per buffer part a block is 960 samples.
  queueRT->ProcessByBlocks(FStateRT.get(), AArgs.Position,
                           PacketReadBlockParts * static_cast<int32_t>(BufferPartSampleCountGet()));
}

void TkyxMediaStreamSink_BufferClient_RTA::OutQueueAcquisionProcessed(const _tAcquision& AAcquision) {
  // An empty acquisition has no meaningful end position to report, so the queue must not announce
  // one.
  KYX_ASSERT(!AAcquision.IsEmpty());
  FAcquisionDone->Trigger(AAcquision.PositionTo);
}

void TkyxMediaStreamSink_BufferClient_RTA::OutQueuePacketIncomplete(_tOutQueue* /*AQueue*/, _tPacket* APacket) {
  FQueueXRUN->Trigger(APacket->PositionMax());
}

void TkyxMediaStreamSink_BufferClient_RTA::OutQueueXRUN(_tOutQueueRT* AQueue) {
  FQueueXRUN->Trigger(AQueue->PosXRUNLast());
}

// --- Flush ---------------------------------------------------------------------------

bool TkyxMediaStreamSink_BufferClient_RTA::DestroyingCheck(bool AOwner) const {
  // With AOwner set, a dying owner counts as well. The timer uses this wider test; Flush itself
  // looks only at the client.
  if (FDestroying || DestructionBegunGet()) return true;
  return AOwner && Owner() != nullptr && Owner()->ComponentState().Contains(csDestroying);
}

void TkyxMediaStreamSink_BufferClient_RTA::Flush() {
  // FFlushPending blocks re-entry, for example from a handler that calls Flush again while packets
  // are being loaded.
  if (DestroyingCheck(false) || FFlushPending) return;
  FFlushPending = true;
  try {
    FStateRT->CacheReset();
    bool buffersInitialized = false;
    bool flushed = true;
    if (!FlushQueueProcess(FOutQueueRT_Acquision.get(), false, buffersInitialized)) {
      // Without an acquisition queue object the waiting events are pumped once and the pass is
      // repeated. If there is still none, the scope pass, the memory count and OnFlush are all
      // skipped.
      FOutQueueRT_EventsQueue->Pump();
      flushed = FlushQueueProcess(FOutQueueRT_Acquision.get(), false, buffersInitialized);
    }
    if (flushed) {
      // Scope packets are loaded only into buffers that are up to date: either rebuilt in this
      // flush, or present with no reset outstanding. Otherwise they would land in buffers about to
      // be replaced.
      if (ActiveGet() && (buffersInitialized || (!BuffersResetPending() && FBuffers->Count() > 0)))
        FlushQueueProcess(FOutQueueRT_Scope.get(), true, buffersInitialized);
      int64_t memory = FReferenceBuffers ? FReferenceBuffers->MemSizeCalculate() : 0;
      for (int32_t i = 0; i < FBuffers->Count(); ++i) memory += FBuffers->Items(i)->MemSizeCalculate();
      FMemSize_Buffers = memory;
      if (FOnFlush) FOnFlush(this);
    }
  } catch (...) {
    // The flag must be cleared before RTParametersUpdate, here and on the normal path below,
    // because that method defers itself while a flush runs and the postponed request would stay
    // pending.
    FFlushPending = false;
    if (FRTParametersUpdateRequestCount > 0) RTParametersUpdate();
    throw;
  }
  FFlushPending = false;
  if (FRTParametersUpdateRequestCount > 0) RTParametersUpdate();
}

bool TkyxMediaStreamSink_BufferClient_RTA::FlushQueueProcess(_tOutQueueRT* AQueueRT, bool AScope,
                                                            bool& ABuffersInitialized) {
  // The queue stays locked for the whole pass, handler calls included. The result says only that a
  // queue object existed, not that a packet was loaded.
  _tOutQueue* queue = AQueueRT->LockRT();
  const bool result = queue != nullptr;
  try {
    if (queue != nullptr) {
      try {
        // Rebuilds when a reset is pending or there are no buffers yet, but not for an inactive
        // client with an empty queue. ABuffersInitialized carries over between Flush's passes, so
        // a reset requested by a handler during this flush waits for the next one.
        if ((ActiveGet() || !queue->EOF_()) &&
            ((!ABuffersInitialized && BuffersResetPending()) || FBuffers->Count() == 0)) {
          _ChannelBuffersInitialize(queue);
          ABuffersInitialized = true;
        }
        if (AScope) {
          // Only the newest scope window matters: of three waiting packets the first two are read
          // and dropped, and the third is loaded with all its slots.
          _tPacket* last = nullptr;
          while (!queue->EOF_())
            if (_tPacket* packet = queue->PacketReadNext()) last = packet;
          if (last != nullptr) FlushPacketProcess(queue, last, true, true);
        } else {
          bool stopped = false;
          while (!queue->EOF_()) {
            _tPacket* packet = queue->PacketReadNext();
            // Once the client has been deactivated, the remaining packets are still read so that
            // the queue empties, but they are not loaded. The check follows the load, so the first
            // packet is loaded even if the client was inactive from the start, as in the last
            // flush on a stop.
            if (packet == nullptr || stopped) continue;
            // Tested after the read, so it is true for the packet that empties the queue; that
            // packet is loaded with AUpdateAll set.
            const bool isLast = queue->EOF_();
            FlushPacketProcess(queue, packet, false, isLast);
            if (!ActiveGet()) stopped = true;
          }
        }
      } catch (const std::exception& e) {
        bool continueExecution = false;
        if (FOnQueueProcessException) FOnQueueProcessException(this, e, continueExecution);
        // If the handler allows it, the exception ends here and the pass counts as done, leaving
        // unread packets in the queue. Without a handler, or if it declines, the client is
        // deactivated and the exception goes on to the caller of Flush.
        if (!continueExecution) {
          ActiveSet(false);
          throw;
        }
      }
    }
  } catch (...) {
    AQueueRT->UnlockRT(queue);
    AQueueRT->CacheReset();
    throw;
  }
  AQueueRT->UnlockRT(queue);
  AQueueRT->CacheReset();
  return result;
}

int32_t TkyxMediaStreamSink_BufferClient_RTA::FlushPacketProcess(_tOutQueue* AQueue, _tPacket* APacket, bool AScope,
                                                                bool AUpdateAll) {
  _tBuffers* buffers = FBuffers.get();
  // The queue asks for each target slot through the callback, so it can fill the channel buffers
  // without knowing their layout.
  const int32_t loaded = AQueue->ReadoutsUpdate(
      APacket,
      [buffers](int32_t AChannel, int32_t ASlotId, TkyxDataSlotVectorOfDouble*& ASlot) {
        return buffers->ReadoutSlotGetCheck(AChannel, ASlotId, ASlot);
      },
      AUpdateAll);
  // With nothing loaded, no channel is marked as flushed and neither the handler nor the bindings
  // are notified.
  if (loaded < 1) return loaded;
  // The smaller count is used because the queue and the buffers may have been built for different
  // channel counts.
  const int32_t channels = std::min(AQueue->ChannelCount(), buffers->Count());
  for (int32_t i = 0; i < channels; ++i) {
    _tChannelBuffers* channel = buffers->Items(i);
    if (AScope) {
      TkyxDataSlotVectorOfDouble* noTrigger = nullptr;
      TkyxDataSlotVectorOfDouble* scope = nullptr;
      // Gives the no-trigger slot the scope slot's time stamp, so that both count as updated
      // together. The no-trigger slot must hold data and the scope must be at least as long:
      // lengths 4800 and 48000 qualify, 4800 and 2400 do not.
      if (channel->SlotGetCheck(dsbskAcquision_NoTrigger, noTrigger) && channel->SlotGetCheck(dsbskScope, scope) &&
          noTrigger->Dimention() > 0 && scope->Dimention() >= noTrigger->Dimention())
        noTrigger->Updated(scope->TSUpdated());
    }
    channel->Flushed();
  }
  if (FOnBuffersFlush) FOnBuffersFlush(this, buffers);
  if (FDataSlotBindings) FDataSlotBindings->UpdatedCheckNotify();
  return loaded;
}

// --- Flush timer ---------------------------------------------------------------------

void TkyxMediaStreamSink_BufferClient_RTA::FlushInterval__msSet(uint32_t AValue) {
  FFlushInterval__ms = AValue;
  if (AValue != 0) {
    if (!FFlushTimer) {
      FFlushTimer = ClockServiceGet()->TimerCreate();
      // Created disabled; FlushTimerUpdate alone decides whether it runs. An interval of 0 keeps
      // the timer object but stops it.
      FFlushTimer->EnabledSet(false);
      FFlushTimer->OnTimerSet([this] { FlushTimerTimer(); });
    }
    FFlushTimer->IntervalSet(AValue);
  }
  FlushTimerUpdate();
}

void TkyxMediaStreamSink_BufferClient_RTA::FlushTimerUpdate() {
  if (!FFlushTimer) return;
  const bool run = !DestroyingCheck(true) && FFlushInterval__ms != 0 && ActiveGet() && IsStreamActiveGet();
  if (FFlushTimer->Enabled() != run) FFlushTimer->EnabledSet(run);
}

void TkyxMediaStreamSink_BufferClient_RTA::FlushTimerTimer() {
  if (FFlushing) return;
  if (DestroyingCheck(true)) return;
  // FFlushing covers the whole tick, including the restart of the timer. The timer is off
  // meanwhile, so a flush longer than the interval does not have further ticks arriving behind it.
  FFlushing = true;
  FFlushTimer->EnabledSet(false);
  try {
    Flush();
  } catch (...) {
    // Re-evaluates the conditions instead of just switching the timer on again, so it stays off if
    // the failed flush deactivated the client.
    FlushTimerUpdate();
    FFlushing = false;
    throw;
  }
  FlushTimerUpdate();
  FFlushing = false;
}

// --- Events and reports ----------------------------------------------------------------

void TkyxMediaStreamSink_BufferClient_RTA::AcquisionCanceledSet(TkyxMediaStream_RTAEventSource* AValue) {
  // Copies the settings into the client's own source, as the three setters below do; the pointer
  // is not taken over, so AValue stays with its caller.
  FAcquisionCanceled->Assign(AValue);
}
void TkyxMediaStreamSink_BufferClient_RTA::AcquisionDoneSet(TkyxMediaStream_RTAEventSource* AValue) {
  FAcquisionDone->Assign(AValue);
}
void TkyxMediaStreamSink_BufferClient_RTA::AcquisionStartSet(TkyxMediaStream_RTAEventSource* AValue) {
  FAcquisionStart->Assign(AValue);
}
void TkyxMediaStreamSink_BufferClient_RTA::QueueXRUNSet(TkyxMediaStream_RTAEventSource* AValue) {
  FQueueXRUN->Assign(AValue);
}
TkyxMediaStream_RTAEventSource* TkyxMediaStreamSink_BufferClient_RTA::TriggerExpiredGet() const {
  return FTrigger->ExpiredGet();
}
void TkyxMediaStreamSink_BufferClient_RTA::TriggerExpiredSet(TkyxMediaStream_RTAEventSource* AValue) {
  FTrigger->ExpiredSet(AValue);
}

bool TkyxMediaStreamSink_BufferClient_RTA::StreamDataAvailableGet(double& AFrom__ms, double& ATo__ms) {
  if (!ActiveGet()) return false;
  _tState* state = FStateRT->LockRT();
  const bool result = state != nullptr;
  // On false both outputs keep whatever the caller had in them.
  if (result) {
    const TkyxSampleRate* rate = SampleRateGet();
    const int64_t from = state->PositionFrom();
    const int64_t to = state->Position();
    AFrom__ms = TkyxSampleRate::IsValid(rate) ? rate->Duration__msOf(from) : 0.0;
    ATo__ms = TkyxSampleRate::IsValid(rate) ? rate->Duration__msOf(to) : 0.0;
  }
  FStateRT->UnlockRT(state);
  return result;
}

std::string TkyxMediaStreamSink_BufferClient_RTA::ProfilerStatsGetLast() const { return "(n/a)"; }

std::string TkyxMediaStreamSink_BufferClient_RTA::ProfilersStatsGet() const {
  return "<<RT>> " + ProfilerStatsGetLast();
}

// --- Bindings list ---------------------------------------------------------------------

TkyxMediaStreamSink_BufferClient_RTA::_tDataSlotBindings* TkyxMediaStreamSink_BufferClient_RTA::DataSlotBindingsGet() {
  if (!FDataSlotBindings) {
    // Raises only when a list would have to be created; one that already exists is still returned
    // during destruction.
    EkyxDestroyInProgress::CheckRaise(DestroyingCheck(false));
    FDataSlotBindings = std::make_unique<_tDataSlotBindings>();
    FDataSlotBindings->ItemNotification()->OnNotifySet(
        TkyxComponentNotificationT<_tDataSlotBindingBase>::_tProc::Of(
            this, &TkyxMediaStreamSink_BufferClient_RTA::DataSlotBindingsNotification));
  }
  return FDataSlotBindings.get();
}

void TkyxMediaStreamSink_BufferClient_RTA::DataSlotBindingsNotification(_tDataSlotBindingBase* ABinding,
                                                                       TOperation AOperation) {
  // Requested before the null test, so a notification without a binding also leads to a rebuild.
  // Passing false asks for it without a fresh list.
  BuffersResetRequest(false);
  if (ABinding == nullptr) return;
  TComponent* AComponent = ABinding;
  if (AOperation == opInsert) {
    PropertyChangeNotificationAddTo(AComponent,
                                    TkyxPropertyChangeNotifyEvent::Of(
                                        this, &TkyxMediaStreamSink_BufferClient_RTA::DataSlotBindingPropertyChanged));
  } else if (AOperation == opRemove) {
    PropertyChangeNotificationRemoveFrom(AComponent, this);
  }
}

void TkyxMediaStreamSink_BufferClient_RTA::DataSlotBindingPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                                         TObject* /*AInitiator*/,
                                                                         const std::string& /*APropertyName*/) {
  BuffersResetRequest(false);
}

}  // namespace kyx
