// The configuration side of the analysis buffer client: millisecond
// parameters into sample counts, the rebuilds of the real-time state and of
// the output queues, the resets on stream start, stop and format change, the
// scale factors, and the rebuild of the channel buffers during a flush.
// User-interface thread throughout; the real-time side only ever sees objects
// prepared here.

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProcessor.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_OutQueue.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_State.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Threads.h"

namespace kyx {

using namespace BufferClient_RTA;

namespace {

// Dereferences ARate unchecked, so callers establish a valid rate first. At 48000 Hz, 10 ms become
// 480 samples.
int32_t BcfgSamplesOf(const TkyxSampleRate* ARate, double ADuration__ms) {
  return static_cast<int32_t>(ARate->SampleCountOf__ms(ADuration__ms));
}

// The tolerance is absolute. From 8 upwards neighbouring doubles lie further apart than 1e-15, so
// for such values this amounts to exact equality.
bool BcfgNearlyEqual(double ALeft, double ARight) { return std::abs(ALeft - ARight) < 1e-15; }

}  // namespace

// --- Sample counts -------------------------------------------------------------------

bool TkyxMediaStreamSink_BufferClient_RTA::SampleCountsGet(int32_t& A, int32_t& B, int32_t& S) const {
  // A is the acquisition length, B the acquisition plus its holdoff, S the scope window. On false
  // the three outputs stay untouched, so a caller presets them or sets them itself afterwards.
  const TkyxSampleRate* rate = SampleRateGet();
  if (FProperties == nullptr || !(FProperties->ScopeTimeWindow__msGet() > 0) || !TkyxSampleRate::IsValid(rate))
    return false;
  if (const TkyxMediaStreamTriggerProperties* trigger = FProperties->TriggerGet()) {
    A = BcfgSamplesOf(rate, trigger->Acquision__msGet());
    // With 100 ms of acquisition and 50 ms of holdoff at 48000 Hz, A is 4800 and B is 4800 + 2400
    // = 7200. Without a trigger there is no holdoff and B equals A.
    B = A + BcfgSamplesOf(rate, trigger->Holdoff__msGet());
  } else {
    A = B = BcfgSamplesOf(rate, FProperties->TimeWindow__msGet());
  }
  S = BcfgSamplesOf(rate, FProperties->ScopeTimeWindow__msGet());
  return true;
}

int32_t TkyxMediaStreamSink_BufferClient_RTA::PretriggerSamplesGet() const {
  const TkyxSampleRate* rate = SampleRateGet();
  if (!TkyxSampleRate::IsValid(rate) || FProperties == nullptr || FProperties->TriggerGet() == nullptr) return 0;
  return BcfgSamplesOf(rate, FProperties->TriggerGet()->Pretriggering__msGet());
}

// The history has to cover the longer of headroom plus B and the scope window, then two buffer
// lengths, then the longer peak weighting. With B = 7200, S = 9600, no headroom, 1024 buffer
// samples and weightings of 480 and 240, that is 9600 + 2048 + 480 = 12128. Without sample counts
// the two buffer lengths alone remain.
int32_t TkyxMediaStreamSink_BufferClient_RTA::StateDepthSamplesGet() const {
  const TkyxSampleRate* rate = SampleRateGet();
  const int64_t buffers = 2 * static_cast<int64_t>(BuffersSampleCountGet());
  int64_t depth = buffers;
  int32_t A = 0, B = 0, S = 0;
  if (SampleCountsGet(A, B, S)) {
    int64_t headroom = 0;
    const TkyxMediaStreamTriggerProperties* trigger = FProperties->TriggerGet();
    // Headroom applies to the periodic trigger mode alone and is computed from the acquisition's
    // duration in milliseconds, hence the conversion there and back.
    if (trigger != nullptr && trigger->ModeGet() == mstmPeriodic)
      headroom = BcfgSamplesOf(rate, trigger->Param_PeriodicGet()->HeadroomCalculate__ms(rate->Duration__msOf(
                                         static_cast<int64_t>(A))));
    depth = std::max<int64_t>(headroom + B, S) + buffers;
    const int32_t pfs = FPeakAbsFSTimeWeighting__samples.Value;
    const int32_t p = FPeakAbsTimeWeighting__samples.Value;
    // The test for values above 0 keeps the -1 of an invalid weighting from shortening the depth:
    // -1 and 240 add 240, -1 and 0 add nothing.
    if (pfs > 0 || p > 0) depth += std::max(pfs, p);
  }
  // The minimum is given in milliseconds, so it can take part only once a rate is known. It raises
  // the depth and never lowers it.
  if (TkyxSampleRate::IsValid(rate)) depth = std::max<int64_t>(depth, BcfgSamplesOf(rate, FStateDepthMin__ms));
  return static_cast<int32_t>(depth);
}

// --- Reset requests ---------------------------------------------------------------------

void TkyxMediaStreamSink_BufferClient_RTA::BuffersResetRequest(bool AInit) {
  // The flag before the request: whoever serves the request sees the flag.
  if (AInit) FBuffersResetInit.store(true, std::memory_order_release);
  // A counter and not a flag, so that a request made while a rebuild is running can be told from
  // the ones that rebuild already serves.
  FBuffersResetRequested.fetch_add(1, std::memory_order_acq_rel);
}

bool TkyxMediaStreamSink_BufferClient_RTA::BuffersResetPending() const {
  return FBuffersResetProcessed < FBuffersResetRequested.load(std::memory_order_acquire);
}

void TkyxMediaStreamSink_BufferClient_RTA::AcquisitionsReset() {
  // Set before the update, because StateUpdateNeededCheck answers true as long as this flag
  // stands, even for a state that matches in every parameter. StateActivated clears it.
  FStateRTResetRequired.store(true, std::memory_order_release);
  FStateRT->UpdateWait();
  FBuffersResetInit.store(true, std::memory_order_release);
  BuffersResetRequest(false);
  FOutQueueRT_Acquision->Reset();
}

// --- Scale factors -----------------------------------------------------------------------

void TkyxMediaStreamSink_BufferClient_RTA::ScaleFactorsFetch() {
  // Without a handler the default-constructed set still goes to the properties, so taking the
  // handler away is passed on as well.
  TkyxScaleFactors factors;
  if (FOnScaleFactorsGet) factors = FOnScaleFactorsGet(this);
  FProperties->ScaleFactorsUpdate(factors);
}

void TkyxMediaStreamSink_BufferClient_RTA::OnScaleFactorsGetSet(const _tScaleFactorsGetEvent& AValue) {
  FOnScaleFactorsGet = AValue;
  // While the component is being read or loaded the fetch is skipped; StreamActiveNotify fetches
  // the factors again at stream start.
  if (!ComponentState().Contains(csReading) && !ComponentState().Contains(csLoading)) ScaleFactorsFetch();
}

void TkyxMediaStreamSink_BufferClient_RTA::ScaleFactorChangeNotificationAdd(TObject* ANotifier) {
  if (ANotifier == nullptr) return;
  TkyxPropertyChangeNotifications* list = PropertyChangeNotificationsOf(ANotifier, true);
  // One registration per notifier is enough: a second would fetch the factors twice for one
  // change.
  if (list == nullptr || list->Exists(this)) return;
  list->Add(this, TkyxPropertyChangeNotifyEvent::Of(
                      this, &TkyxMediaStreamSink_BufferClient_RTA::ScaleFactorNotifierChanged));
}

void TkyxMediaStreamSink_BufferClient_RTA::ScaleFactorNotifierChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                                     TObject* /*AInitiator*/,
                                                                     const std::string& APropertyName) {
  if (TkyxPersistent::PropertyChangeNameCheck("Factor", APropertyName)) ScaleFactorsFetch();
}

// --- Properties ------------------------------------------------------------------------

void TkyxMediaStreamSink_BufferClient_RTA::PropertiesSet(TkyxMediaStreamRTAProperties* AValue) {
  // The pointer stays and the content goes over through Assign, so code holding FProperties keeps
  // a valid object. Passing the client's own object back does nothing.
  if (AValue != FProperties) FProperties->Assign(AValue);
}

void TkyxMediaStreamSink_BufferClient_RTA::StateDepthMin__msSet(uint32_t AValue) {
  if (AValue == FStateDepthMin__ms) return;
  FStateDepthMin__ms = AValue;
  PropertyChangedOf(this, "StateDepthMin__ms");
  // The minimum enters StateDepthSamplesGet alone, so the state and the processor are updated and
  // the output queues are left as they are.
  StateUpdate();
}

void TkyxMediaStreamSink_BufferClient_RTA::PropertiesPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                                    TObject* AInitiator,
                                                                    const std::string& APropertyName) {
  // The change is passed on under its own name and initiator, as if it were the client's. Which
  // property changed is not examined, so each change runs the full parameter update or defers it.
  PropertyChangedOf(this, APropertyName, AInitiator);
  RTParametersUpdate();
}

// --- Parameter conversion and updates ---------------------------------------------------

void TkyxMediaStreamSink_BufferClient_RTA::RTParametersCalculate() {
  const TkyxSampleRate* rate = SampleRateGet();
  // Without a valid rate the earlier counts stay in place; DoSampleRateChanged runs the conversion
  // again when the rate changes.
  if (!TkyxSampleRate::IsValid(rate)) return;
  FRMSTimeWeighting__samples = BcfgSamplesOf(rate, FProperties->RMSTimeWeighting__msGet());
  const int32_t pfs = BcfgSamplesOf(rate, FProperties->PeakAbsFSTimeWeighting__msGet());
  // Any negative count is folded into -1, the one mark for an invalid weighting, so later
  // comparisons between counts do not see different negative values as a change.
  FPeakAbsFSTimeWeighting__samples = pfs < 0 ? -1 : pfs;
  const int32_t p = BcfgSamplesOf(rate, FProperties->PeakAbsTimeWeighting__msGet());
  FPeakAbsTimeWeighting__samples = p < 0 ? -1 : p;
  // A running mean over one sample is the signal itself: no DC slot.
  const int32_t dc = BcfgSamplesOf(rate, FProperties->DCTimeWeighting__msGet());
  // For example -5 becomes -1, 1 becomes 0 and 480 stays 480.
  FDCTimeWeighting__samples = dc < 0 ? -1 : (dc == 1 ? 0 : dc);
  const int32_t irwPretrigger = BcfgSamplesOf(rate, FProperties->IRW_Pretriggering__msGet());
  const int32_t irwWindow = BcfgSamplesOf(rate, FProperties->IRW_TimeWindow__msGet());
  // These two counts enter neither the state nor the output queues, so no queue swap would bring
  // the channel buffers up to date. The rebuild is therefore requested here, and only on a real
  // change.
  if (irwPretrigger != FIRW_Pretriggering__samples || irwWindow != FIRW_TimeWindow__samples) {
    FIRW_Pretriggering__samples = irwPretrigger;
    FIRW_TimeWindow__samples = irwWindow;
    BuffersResetRequest(false);
  }
}

void TkyxMediaStreamSink_BufferClient_RTA::ScopeSpanPublish() {
  // Publishes the shorter of acquisition and scope window for the real-time side, or -1 when there
  // are no sample counts. A = 4800 and S = 9600 publish 4800.
  int32_t A = 0, B = 0, S = 0;
  FScopeSpanRT.store(SampleCountsGet(A, B, S) ? std::min(A, S) : -1, std::memory_order_release);
}

void TkyxMediaStreamSink_BufferClient_RTA::RTParametersUpdate() {
  const auto factors = static_cast<int32_t>(FProperties->ChannelScaleFactorsGet().Items.size());
  // Put off while a flush is pending, or while the scale factors do not fit the channel count,
  // such as 2 factors for 4 channels. An empty factor list is accepted. The count records that an
  // update is still owed.
  if (FFlushPending || (factors != 0 && factors != FActive_ChannelCount)) {
    ++FRTParametersUpdateRequestCount;
    return;
  }
  // Cleared before the work, so that an update put off while the steps below run stays counted.
  FRTParametersUpdateRequestCount = 0;
  // The conversion comes first: the state depth and the queues' slot definitions are computed from
  // the counts it stores.
  RTParametersCalculate();
  ScopeSpanPublish();
  StateUpdate();
  FOutQueueRT_Acquision->Update();
  FOutQueueRT_Scope->Update();
}

void TkyxMediaStreamSink_BufferClient_RTA::StateUpdate() {
  // A running stream gets the plain update. Only a stopped one takes the waiting variant and has
  // the cache reset too.
  if (IsStreamActiveGet()) {
    FStateRT->Update();
  } else {
    FStateRT->UpdateWait();
    FStateRT->CacheReset();
  }
  // Clamped at 0, since a negative depth would become a huge count in the unsigned conversion.
  FProcessor->Update(static_cast<uint32_t>(std::max(StateDepthSamplesGet(), 0)));
}

void TkyxMediaStreamSink_BufferClient_RTA::DoActiveChanged() {
  // Stored before the inherited handling, so that whatever it sets off already finds the new value
  // in the atomic copy.
  FActiveRT.store(ActiveGet(), std::memory_order_release);
  inherited::DoActiveChanged();
  FlushTimerUpdate();
}

void TkyxMediaStreamSink_BufferClient_RTA::DoBuffersInitialized(uint32_t ASampleCount, uint32_t APartCount) {
  inherited::DoBuffersInitialized(ASampleCount, APartCount);
  // The required depth includes twice the buffers' sample count, so it is computed anew once the
  // buffers are set up.
  StateUpdate();
}

void TkyxMediaStreamSink_BufferClient_RTA::DoSampleRateChanged() {
  FRateRT.store(SampleRate__HzGet(), std::memory_order_release);
  inherited::DoSampleRateChanged();
  // All sample counts derive from the rate, hence the full update and not just that of the state.
  RTParametersUpdate();
}

// --- Stream start, stop and format changes ------------------------------------------------

void TkyxMediaStreamSink_BufferClient_RTA::StreamActiveNotify(bool AActive) {
  if (AActive) {
    // The stop branch resets both queues, so nothing of an earlier run may be pending when a new
    // one starts.
    KYX_ASSERT(!FOutQueueRT_Acquision->AcquisionsPendingCheck() && !FOutQueueRT_Scope->AcquisionsPendingCheck());
    BuffersResetRequest(false);
    // Both positions go to 0 before the updates below, because the state handlers read 0 as the
    // start of a run and any other value as a swap in mid-stream. Left at the old run's end, they
    // would make the new history look interrupted.
    FPosition.store(0, std::memory_order_release);
    FPositionNext.store(0, std::memory_order_release);
    FBuffersResetInit.store(true, std::memory_order_release);
    // Fetched ahead of StateUpdate, since a state is built with these factors and matched against
    // them.
    ScaleFactorsFetch();
    FTrigger->_Reset(SampleRate__HzGet());
    ScopeSpanPublish();
    StateUpdate();
    FOutQueueRT_Acquision->Update();
    FOutQueueRT_Scope->Update();
    FOutQueueRT_EventsQueue->Start(tpHighest);
  }
  // Placed between the two halves on purpose: at a start everything above is ready before the
  // inherited code runs, and at a stop the queues are emptied after it.
  inherited::StreamActiveNotify(AActive);
  if (!AActive) {
    // What is still queued reaches its handlers before the pump ends and
    // before the final flush, so that the run's last spans reach its
    // buffers; the reset then drops whatever the flush left behind.
    if (FOutQueueRT_EventsQueue->PumpAttached()) FOutQueueRT_EventsQueue->Pump();
    Flush();
    FOutQueueRT_EventsQueue->Stop();
    FOutQueueRT_Acquision->Reset();
    FOutQueueRT_Scope->Reset();
  }
  FlushTimerUpdate();
  PropertyChangedOf(this, "IsStreamActive");
}

void TkyxMediaStreamSink_BufferClient_RTA::AcquisionsCancel() {
  // Nothing is triggered unless a running stream has acquisitions pending. The event carries the
  // current position, so callers that zero FPosition must call this first.
  if (IsStreamActiveGet() && FOutQueueRT_Acquision->AcquisionsPendingCheck())
    FAcquisionCanceled->Trigger(FPosition.load(std::memory_order_acquire));
}

void TkyxMediaStreamSink_BufferClient_RTA::StreamFormatChangedNotify(int32_t AChannelCount, uint32_t ASampleRate,
                                                                    const IRef<IkyxMediaFormat>& AFormat) {
  // Channel count and format are stored before the inherited call, so that the updates it may set
  // off, and those below, work with the new values.
  FActive_ChannelCount = AChannelCount;
  FActive_Format = AFormat;
  inherited::StreamFormatChangedNotify(AChannelCount, ASampleRate, AFormat);
  FRateRT.store(SampleRate__HzGet(), std::memory_order_release);
  const auto factors = static_cast<int32_t>(FProperties->ChannelScaleFactorsGet().Items.size());
  // A list of the wrong length would also keep RTParametersUpdate putting itself off; an empty one
  // fits any channel count and is left alone.
  if (factors != 0 && factors != AChannelCount) ScaleFactorsFetch();
  FTrigger->_Reset(SampleRate__HzGet());
  ScopeSpanPublish();
  StateUpdate();
  // Comes before the positions are zeroed and the queues reset: it reads FPosition for the event
  // and acts only while the acquisition queue still has something pending.
  AcquisionsCancel();
  FPosition.store(0, std::memory_order_release);
  FPositionNext.store(0, std::memory_order_release);
  FOutQueueRT_Acquision->Reset();
  FOutQueueRT_Scope->Reset();
  PropertyChangedOf(this, "StreamFormat");
}

// --- Real-time state handlers -------------------------------------------------------------

bool TkyxMediaStreamSink_BufferClient_RTA::StateUpdateNeededCheck(_tState* AState) {
  if (FStateRTResetRequired.load(std::memory_order_acquire)) return true;
  if (!AState->Match(FActive_ChannelCount, FDCTimeWeighting__samples, FRMSTimeWeighting__samples,
                     FProperties->ChannelScaleFactorsGet().Items))
    return true;
  // The chunk path stores FPositionNext before it writes the state and
  // FPosition after: read in the opposite order, a history that went on
  // streaming lies between the two (a chunk in progress or just ended).
  const int64_t positionNext = FPositionNext.load(std::memory_order_acquire);
  const int64_t position = AState->Position();
  const int64_t positionDone = FPosition.load(std::memory_order_acquire);
  // With a chunk from 1000 to 1512 in progress, done is 1000 and next is 1512, so a state anywhere
  // from 1000 to 1512 is current and only its depth decides. After a restart both are 0, and a
  // state left at 5000 falls through to true.
  if (position == positionDone || (position >= positionDone && position <= positionNext))
    return AState->Depth() < StateDepthSamplesGet();
  return true;
}

void TkyxMediaStreamSink_BufferClient_RTA::StateInitialize(_tState*& AState) {
  const int32_t depth = StateDepthSamplesGet();
  std::vector<TkyxScaleFactor> factors = FProperties->ChannelScaleFactorsGet().Items;
  // Fetches once more when the list does not fit. If it still does not, it is brought to the
  // channel count: 2 factors for 4 channels gain two identity factors, 4 factors for 2 channels
  // lose the last two.
  if (FActive_ChannelCount > 0 && !factors.empty() && static_cast<int32_t>(factors.size()) != FActive_ChannelCount) {
    ScaleFactorsFetch();
    factors = FProperties->ChannelScaleFactorsGet().Items;
    if (!factors.empty()) factors.resize(static_cast<size_t>(FActive_ChannelCount), TkyxScaleFactor::Identity());
  }
  if (AState != nullptr) {
    // A state that is deeper than needed is kept, as only too little depth or another parameter
    // set forces a new one. One that fits but stands at another position is merely reset.
    if (!AState->Match(FActive_ChannelCount, FDCTimeWeighting__samples, FRMSTimeWeighting__samples, factors) ||
        AState->Depth() < depth) {
      StateFinalize(AState);
    } else if (AState->Position() != FPosition.load(std::memory_order_acquire)) {
      AState->Reset();
    }
  }
  // Also reached right after StateFinalize has nulled the pointer, so replacing takes one call.
  // With no depth or no channels the pointer stays null, which StateActivated accepts.
  if (AState == nullptr && depth > 0 && FActive_ChannelCount > 0) {
    AState = new _tState(depth, FActive_ChannelCount, FDCTimeWeighting__samples, FRMSTimeWeighting__samples, 0.0,
                         factors);
    FMemSize_RT_State += AState->MemSize();
  }
}

void TkyxMediaStreamSink_BufferClient_RTA::StateFinalize(_tState*& AState) {
  if (AState == nullptr) return;
  // Subtracted while the object still exists, as the size is asked of it. It balances the addition
  // in StateInitialize.
  FMemSize_RT_State -= AState->MemSize();
  delete AState;
  AState = nullptr;
}

void TkyxMediaStreamSink_BufferClient_RTA::StateActivated(_tState* ANew, _tState* /*AOld*/) {
  // Swapped in while the stream runs, the new history has lost what came
  // before its first chunk.
  if (ANew != nullptr) ANew->Reset(FPosition.load(std::memory_order_acquire) != 0);
  // Cleared after the reset, so the forced update counts as done only when the new state has been
  // prepared.
  FStateRTResetRequired.store(false, std::memory_order_release);
}

bool TkyxMediaStreamSink_BufferClient_RTA::ProcessorStateReset(TkyxMediaStreamRTAProcessor* /*AProcessor*/,
                                                              TkyxMediaStreamRTAProcessorState* ANew,
                                                              TkyxMediaStreamRTAProcessorState* AOld) {
  // In mid-stream the new state is given the old one to reset from. At position 0 it gets null, so
  // nothing of an earlier run is carried over.
  if (ANew != nullptr) ANew->Reset(FPosition.load(std::memory_order_acquire) != 0 ? AOld : nullptr);
  return true;
}

bool TkyxMediaStreamSink_BufferClient_RTA::ProcessorStateUpdateNeededCheck(
    TkyxMediaStreamRTAProcessor* /*AProcessor*/, TkyxMediaStreamRTAProcessorState* AState) {
  // True for a state left from an earlier run: the stream is active and stands at 0 while the
  // state has already advanced.
  return IsStreamActiveGet() && FPosition.load(std::memory_order_acquire) == 0 && AState != nullptr &&
         AState->Position() > 0;
}

// --- Output queue handlers -----------------------------------------------------------------

bool TkyxMediaStreamSink_BufferClient_RTA::OutQueueSlotDefsBuild(bool AScope,
                                                                 _tOutQueue::_tPacketSlotDefs& ADefs) const {
  // Emptied before anything can fail, so false goes with an empty list. OutQueueInitialize ignores
  // the result and relies on that: no definitions, no queue.
  ADefs.clear();
  _tOutQueue::_tSlotDefsArgs args;
  if (!SampleCountsGet(args.A, args.B, args.S)) return false;
  args.PeakAbsFS = FPeakAbsFSTimeWeighting__samples.Value;
  args.PeakAbs = FPeakAbsTimeWeighting__samples.Value;
  args.DCValid = FDCTimeWeighting__samples.IsValid();
  args.RMS = FRMSTimeWeighting__samples;
  // These two flags are found by _ChannelBuffersInitialize, which looks at the slots actually
  // present in the channel buffers. What is bound there thus feeds back into what the queues
  // carry.
  args.IsAcquisionFSPeakAbsInUse = FOutputSlotsDefs_IsAcquisionFSPeakAbsInUse;
  args.Scope_IsAcquision_NoTriggerInUse = FOutputSlotsDefs_Scope_IsAcquision_NoTriggerInUse;
  if (AScope) {
    _tOutQueue::ScopeSlotDefsBuild(args, ADefs);
  } else {
    _tOutQueue::AcquisitionSlotDefsBuild(args, ADefs);
  }
  return true;
}

int32_t TkyxMediaStreamSink_BufferClient_RTA::OutQueueCapacityGet(bool AScope,
                                                                  const _tOutQueue::_tPacketSlotDefs& ADefs) const {
  if (AScope) return _tOutQueue::ScopeCapacityGet(FQueueCapacity_Scope, FProperties->ScopeTimeWindow__msGet());
  return _tOutQueue::AcquisitionCapacityGet(FQueueCapacity_Acquisition,
                                            static_cast<int32_t>(BufferPartSampleCountGet()), ADefs);
}

void TkyxMediaStreamSink_BufferClient_RTA::OutQueueInitialize(bool AScope, _tOutQueue*& AQueue) {
  _tOutQueue::_tPacketSlotDefs defs;
  OutQueueSlotDefsBuild(AScope, defs);
  const int32_t pretrigger = PretriggerSamplesGet();
  const TkyxRange<double> range = FProperties->THD_MainFrequency__HzRangeGet();
  // A queue that still fits is kept. Otherwise OutQueueFinalize deletes it and nulls AQueue, which
  // lets the next block build the replacement in the same call.
  if (AQueue != nullptr &&
      !(AQueue->PackedSlotDefsMatch(defs) &&
        AQueue->ParamsMatch(FActive_ChannelCount, pretrigger, FProperties->THD_MainFrequency__HzGet(), range,
                            FProperties->Impedance_R_cal_input__OhmGet(), FProperties->Impedance_R_sense__OhmGet(),
                            FPeakAbsFSTimeWeighting__samples.Value, FPeakAbsTimeWeighting__samples.Value)))
    OutQueueFinalize(AScope, AQueue);
  if (AQueue == nullptr && !defs.empty() && FActive_ChannelCount > 0) {
    AQueue = kyx::Create<_tOutQueue>(OutQueueCapacityGet(AScope, defs), FActive_ChannelCount, pretrigger,
                                     FProperties->THD_MainFrequency__HzGet(), range,
                                     FProperties->Impedance_R_cal_input__OhmGet(),
                                     FProperties->Impedance_R_sense__OhmGet(), FPeakAbsFSTimeWeighting__samples.Value,
                                     FPeakAbsTimeWeighting__samples.Value, defs);
    (AScope ? FMemSize_RT_QueueS : FMemSize_RT_QueueA) += AQueue->MemSize();
  }
}

void TkyxMediaStreamSink_BufferClient_RTA::OutQueueFinalize(bool AScope, _tOutQueue*& AQueue) {
  // Null is accepted, so an empty place can be finalized too. The size leaves the same counter,
  // scope or acquisition, that OutQueueInitialize added it to.
  if (AQueue == nullptr) return;
  (AScope ? FMemSize_RT_QueueS : FMemSize_RT_QueueA) -= AQueue->MemSize();
  delete AQueue;
  AQueue = nullptr;
}

bool TkyxMediaStreamSink_BufferClient_RTA::OutQueueUpdateNeededCheck(bool AScope, _tOutQueue* AQueue) {
  // Without properties or a valid rate no definitions could be built, so no update is asked for.
  // The scope queue is treated the same way when it has no time window.
  if (FProperties == nullptr || !TkyxSampleRate::IsValid(SampleRateGet())) return false;
  if (AScope && !(FProperties->ScopeTimeWindow__msGet() > 0)) return false;
  _tOutQueue::_tPacketSlotDefs defs;
  OutQueueSlotDefsBuild(AScope, defs);
  if (!AQueue->PackedSlotDefsMatch(defs) || AQueue->ChannelCount() != FActive_ChannelCount ||
      AQueue->Pretrigger() != PretriggerSamplesGet() ||
      !BcfgNearlyEqual(AQueue->THD_MainFrequency__Hz(), FProperties->THD_MainFrequency__HzGet()) ||
      !BcfgNearlyEqual(AQueue->Impedance_R_cal_input__Ohm(), FProperties->Impedance_R_cal_input__OhmGet()) ||
      !BcfgNearlyEqual(AQueue->Impedance_R_sense__Ohm(), FProperties->Impedance_R_sense__OhmGet()))
    return true;
  // The capacity a queue would be built with now: comparing the requested
  // value alone would rebuild a queue whose computed capacity exceeds it on
  // every update.
  const int32_t capacity = OutQueueCapacityGet(AScope, defs);
  // A computed capacity of 1 or less does not force a rebuild.
  if (capacity > 1 && capacity != AQueue->Capacity()) return true;
  const bool peaksEqual = AQueue->PeakAbsFSTimeWeighting__samples() == FPeakAbsFSTimeWeighting__samples.Value &&
                          AQueue->PeakAbsTimeWeighting__samples() == FPeakAbsTimeWeighting__samples.Value;
  // Equal peak weightings suffice when the stream is stopped or already past position 0. An active
  // stream still at 0 gets true even then, so a new run starts with renewed queues.
  if (peaksEqual && (!IsStreamActiveGet() || FPosition.load(std::memory_order_acquire) != 0)) return false;
  return true;
}

void TkyxMediaStreamSink_BufferClient_RTA::OutQueueActivated(_tOutQueue* /*ANew*/, _tOutQueue* /*AOld*/) {
  // The channel buffers take their dimensions from the queue's slot definitions, so a swapped
  // queue calls for their rebuild. Without the init flag, buffers that still match are kept.
  BuffersResetRequest(false);
}

// --- Channel buffers ------------------------------------------------------------------------

void TkyxMediaStreamSink_BufferClient_RTA::_ChannelBuffersInitialize(_tOutQueue* AQueue) {
  KYX_ASSERT(AQueue != nullptr);
  int32_t A = -1, B = -1, S = -1;
  if (!SampleCountsGet(A, B, S)) A = S = -1;
  for (const auto& def : AQueue->PacketChannelSlotDefs()) {
    // The acquisition takes the largest of the configured length and the queue's dimensions, while
    // the scope takes the queue's dimension as it is. With A = 4800 configured and 5000 in the
    // queue, A becomes 5000.
    if (def.Params.ReadoutSlotId == dsbskAcquision) A = std::max(A, def.Dimention);
    if (def.Params.ReadoutSlotId == dsbskScope) S = def.Dimention;
  }
  // Noted before the work begins: requests up to here are served by this rebuild, later ones are
  // not.
  FBuffersResetProcessed = FBuffersResetRequested.load(std::memory_order_acquire);
  // Replaced objects live until the end: bindings and handlers may still
  // hold slots of the old list while the new one is bound.
  std::unique_ptr<_tBuffers> replacedBuffers;
  std::unique_ptr<_tReferenceBuffers> replacedReference;
  auto finish = [&] {
    int32_t processed = FBuffersResetProcessed;
    // If 3 requests were noted and the counter still reads 3, both go back to 0. If a fourth came
    // in meanwhile, the exchange fails, 3 stays noted against 4, and BuffersResetPending remains
    // true.
    if (FBuffersResetRequested.compare_exchange_strong(processed, 0, std::memory_order_acq_rel))
      FBuffersResetProcessed = 0;
    // Channel buffers go before the reference buffers, because they were created with a pointer to
    // them. The change is announced after both are gone.
    replacedBuffers.reset();
    replacedReference.reset();
    PropertyChangedOf(this, "ChannelBuffers");
  };
  try {
    // Neither span exists, so an empty list takes over. FBuffersResetInit is not cleared on this
    // path and is left for the next rebuild that has a span.
    if (A < 1 && S < 1) {
      replacedBuffers = std::move(FBuffers);
      FBuffers = std::make_unique<_tBuffers>();
    } else {
      // n becomes the smallest power of two, at least 2, that holds A: 4800 gives 8192. The window
      // is capped at n and the pretrigger at what the window leaves, so a window of 8000 and a
      // pretrigger of 480 end up as 8000 and 192.
      int32_t n = 2;
      while (n < A) n *= 2;
      const int32_t window =
          A >= 1 && FIRW_TimeWindow__samples >= 1 ? std::min(n, FIRW_TimeWindow__samples) : 0;
      const int32_t pretrigger =
          window >= 1 && FIRW_Pretriggering__samples >= 1 ? std::min(n - window, FIRW_Pretriggering__samples) : 0;
      const uint32_t rate = SampleRate__HzGet();
      const int32_t pfs = FPeakAbsFSTimeWeighting__samples.Value;
      const int32_t p = FPeakAbsTimeWeighting__samples.Value;
      if (!FReferenceBuffers ||
          !FReferenceBuffers->Match(rate, A, S, AQueue->Pretrigger(), FAcquisionSpectrumCorrections.get(),
                                    AQueue->THD_MainFrequency__Hz(), AQueue->THD_MainFrequency__HzRange(),
                                    AQueue->Impedance_R_cal_input__Ohm(), AQueue->Impedance_R_sense__Ohm(),
                                    FImpedanceSpectrumReferences.get(), window, pretrigger, pfs, p)) {
        // Moved aside and not freed, since the old channel buffers still refer to them. New
        // reference buffers imply a new channel list for the same reason.
        replacedReference = std::move(FReferenceBuffers);
        FReferenceBuffers = _tReferenceBuffers::Create(
            rate, A, S, AQueue->Pretrigger(), FAcquisionSpectrumCorrections.get(), AQueue->THD_MainFrequency__Hz(),
            AQueue->THD_MainFrequency__HzRange(), AQueue->Impedance_R_cal_input__Ohm(),
            AQueue->Impedance_R_sense__Ohm(), FImpedanceSpectrumReferences.get(), window, pretrigger, pfs, p);
        replacedBuffers = std::move(FBuffers);
        FBuffers = std::make_unique<_tBuffers>();
      } else if (FBuffersResetInit.load(std::memory_order_acquire)) {
        // The reference buffers still match, so only the channel buffers start afresh.
        replacedBuffers = std::move(FBuffers);
        FBuffers = std::make_unique<_tBuffers>();
      }
      FBuffersResetInit.store(false, std::memory_order_release);
      // Starts at the present count: a new list is filled from channel 0, and a kept one gains
      // just the channels it lacks.
      for (int32_t i = FBuffers->Count(); i < AQueue->ChannelCount(); ++i)
        FBuffers->Add(new _tChannelBuffers(FReferenceBuffers.get(), i, FAcquisionSpectrumCorrections->ItemGet(i),
                                           FImpedanceSpectrumReferences->ItemGet(i)));
      // Handlers and bindings run before the slots are examined below, because binding can create
      // slots, as CheckBind does. Without a format the channel's own index stands in for the
      // absolute one.
      for (int32_t i = 0; i < FBuffers->Count(); ++i) {
        const auto channel =
            FActive_Format ? FActive_Format->ChannelIndexAbsoluteOf(static_cast<uint16_t>(i)) : static_cast<uint16_t>(i);
        if (FOnChannelBuffersBind) FOnChannelBuffersBind(this, i, channel, FBuffers->Items(i));
        if (FOnChannelBuffersBindRef) FOnChannelBuffersBindRef(this, i, channel, FBuffers->Items(i));
      }
      if (FDataSlotBindings) {
        for (int32_t i = 0; i < FDataSlotBindings->Count(); ++i)
          if (auto* binding = dynamic_cast<_tDataSlotBinding*>(FDataSlotBindings->Items(i)))
            binding->CheckBind(FBuffers.get());
      }
      bool noTriggerInUse = false;
      bool fsPeakAbsInUse = false;
      for (int32_t i = 0; i < FBuffers->Count(); ++i) {
        // Receives the slot that SlotGetCheck hands out and is not used further; the result alone
        // matters. Once a kind is found, the || skips the lookup for the remaining channels.
        TkyxDataSlotVectorOfDouble* slot = nullptr;
        noTriggerInUse = noTriggerInUse || FBuffers->Items(i)->SlotGetCheck(dsbskAcquision_NoTrigger, slot);
        fsPeakAbsInUse = fsPeakAbsInUse || FBuffers->Items(i)->SlotGetCheck(dsbskAcquisionFSPeakAbs, slot);
      }
      if (noTriggerInUse != FOutputSlotsDefs_Scope_IsAcquision_NoTriggerInUse ||
          fsPeakAbsInUse != FOutputSlotsDefs_IsAcquisionFSPeakAbsInUse) {
        FOutputSlotsDefs_Scope_IsAcquision_NoTriggerInUse = noTriggerInUse;
        FOutputSlotsDefs_IsAcquisionFSPeakAbsInUse = fsPeakAbsInUse;
        // Counted as an owed parameter update and not run here, because that would update the
        // output queues while this method works from one of them.
        ++FRTParametersUpdateRequestCount;
      }
    }
  } catch (...) {
    // The failure path shares the clean-up, so the request count is settled, the replaced objects
    // are freed and the change is announced before the exception goes on.
    finish();
    throw;
  }
  finish();
}

}  // namespace kyx
