/*
 * Runs one measurement step on a task by borrowing four of its event handlers and the processor's
 * flush, and returning them at the end. Start hooks them and Finish unhooks them; in between,
 * generator events call the installed handlers and schedule acquisitions, while a result is only
 * armed by Complete and delivered from a processor flush. The scheduler at the end works on top of
 * this: it plays one stimulus period per expected acquisition, stores the period events and passes
 * them to the task's trigger one at a time. Its counters of queued, scheduled and done
 * acquisitions decide whether an event is scheduled at once or waits for the running acquisition
 * to finish.
 */
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Activities.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMeasurement_TaskActivity) {}
KYX_IMPLEMENT_CLASS(TkyxMeasurement_TaskActivityContinuousBase) {}
KYX_IMPLEMENT_CLASS(TkyxMeasurement_AcquisitionScheduler) {}

// --- Borrowed event entries -------------------------------------------------------------

void TkyxMeasurement_TaskActivity::_trtaHandler::Call(TkyxMediaStream_RTAEventBase* AEvent,
                                                     const TkyxMediaStream_RTAEventArgs& AArgs) const {
  // Copies: a handler may change the entry while it runs.
  const _tOnTriggered saved = Saved;
  // Both handlers are copied before either runs, so the first may finish the activity or replace
  // entries without affecting this call. The borrowed handler runs first, and the activity's
  // handler stays installed for the next event.
  const _tOnTriggered handler = Handler;
  if (saved) saved(AEvent, AArgs);
  if (handler) handler(AEvent, AArgs);
}

// Like Call, but the activity's handler serves one event only. Saved is left in place, so the
// borrowed handler goes on receiving each event.
void TkyxMeasurement_TaskActivity::_trtaHandler::CallOnce(TkyxMediaStream_RTAEventBase* AEvent,
                                                         const TkyxMediaStream_RTAEventArgs& AArgs) {
  const _tOnTriggered saved = Saved;
  const _tOnTriggered handler = Handler;
  // Cleared before the calls, not after: a handler that installs its own successor, for instance
  // by restarting the stimulus, would otherwise have it wiped on return.
  Handler = nullptr;
  if (saved) saved(AEvent, AArgs);
  if (handler) handler(AEvent, AArgs);
}

// --- Activity ---------------------------------------------------------------------------

TkyxMeasurement_TaskActivity::TkyxMeasurement_TaskActivity() = default;

TkyxMeasurement_TaskActivity::~TkyxMeasurement_TaskActivity() {
  // Reverse order of creation: the processor properties were given the trigger properties in
  // AfterConstruction, so they go first.
  delete FProcessorProperties;
  delete FTriggerProperties;
}

void TkyxMeasurement_TaskActivity::AfterConstruction() {
  inherited::AfterConstruction();
  FTriggerProperties = Create<TkyxMediaStreamTriggerProperties>();
  FProcessorProperties = Create<TkyxMediaStreamRTAProperties>();
  FProcessorProperties->TriggerSet(FTriggerProperties);
}

// The task's events and the processor's flush hold method pointers to this object while it runs,
// so Finish or Cancel has to come before the object is freed.
void TkyxMeasurement_TaskActivity::BeforeDestruction() {
  KYX_ASSERT(!IsRunning());
  inherited::BeforeDestruction();
}

// The task pointer is the running state. It is set before the first hook and cleared as the last
// step of Finish, so DoStart and DoStop both see a running activity.
bool TkyxMeasurement_TaskActivity::IsRunningOf(const TkyxMeasurement_TaskActivity* AActivity) {
  return AActivity != nullptr && AActivity->FTask != nullptr;
}

// A null activity counts as aborted, so callers need no test of their own. A failed Start sets the
// flag and the next Start clears it.
bool TkyxMeasurement_TaskActivity::IsAbortedOf(const TkyxMeasurement_TaskActivity* AActivity) {
  return AActivity == nullptr || AActivity->FAborted;
}

std::string TkyxMeasurement_TaskActivity::LogDetailsGetOf(const TkyxMeasurement_TaskActivity* AActivity) {
  if (AActivity == nullptr) return "(n/a)";
  std::string details;
  AActivity->LogDetailsGetInternal(details);
  return details;
}

// The base has no details to add; clearing makes the result independent of what the caller's
// string held.
void TkyxMeasurement_TaskActivity::LogDetailsGetInternal(std::string& ADetails) const { ADetails.clear(); }

void TkyxMeasurement_TaskActivity::RunningCheck() const { KYX_ASSERT(FTask != nullptr); }

TkyxMediaStreamSink_BufferClient_RTA* TkyxMeasurement_TaskActivity::ProcessorGet() const {
  RunningCheck();
  return FTask->ProcessorGet();
}

TkyxMediaStreamSource_RTAClient_Generator* TkyxMeasurement_TaskActivity::StimulusGet() const {
  RunningCheck();
  return FTask->StimulusGet();
}

const TkyxMeasurement_TaskActivity::_trtaHandler& TkyxMeasurement_TaskActivity::rtaHandlerGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= rtaHandlersCount) RaiseRangeError();
  return FrtaHandlers[AIndex];
}

// --- Hooking ---

TkyxMediaStream_RTAEventSource* TkyxMeasurement_TaskActivity::rtaSourceGet(int32_t AIndex) const {
  // An activity needs both: the events it borrows are theirs.
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  // Even an index that concerns only one of the two components requires both to be linked.
  KYX_ASSERT(stimulus != nullptr && processor != nullptr);
  switch (AIndex) {
    case rtaeiGeneratorStarted:
      return stimulus->StartedGet();
    case rtaeiTriggerExpired:
      return processor->TriggerExpiredGet();
    case rtaeiGeneratorPeriodDone:
      return stimulus->PeriodDoneGet();
    case rtaeiGeneratorFinished:
      return stimulus->FinishedGet();
    default:
      RaiseRangeError();
  }
}

// Builds the same object and method pair on each call. Finish relies on this when it compares the
// installed handler with this value to find out whether a hook is still in place.
TkyxMeasurement_TaskActivity::_tOnTriggered TkyxMeasurement_TaskActivity::rtaOwnHandlerGet(int32_t AIndex) {
  switch (AIndex) {
    case rtaeiGeneratorStarted:
      return _tOnTriggered::Of(this, &TkyxMeasurement_TaskActivity::rtaeGeneratorStarted);
    case rtaeiTriggerExpired:
      return _tOnTriggered::Of(this, &TkyxMeasurement_TaskActivity::rtaeTriggerExpired);
    case rtaeiGeneratorPeriodDone:
      return _tOnTriggered::Of(this, &TkyxMeasurement_TaskActivity::rtaeGeneratorPeriodDone);
    case rtaeiGeneratorFinished:
      return _tOnTriggered::Of(this, &TkyxMeasurement_TaskActivity::rtaeGeneratorFinished);
    default:
      RaiseRangeError();
  }
}

void TkyxMeasurement_TaskActivity::rtaHook(int32_t AIndex) {
  _trtaHandler& entry = FrtaHandlers[AIndex];
  // Overwriting a saved handler would lose the only reference through which it can be given back.
  KYX_ASSERT(!entry.Saved);
  TkyxMediaStream_RTAEventSource* source = rtaSourceGet(AIndex);
  // Read before the source is changed. From here on the previous handler is reached through Call
  // and CallOnce, so it keeps receiving its events during the measurement.
  entry.Saved = FTask->OnrtaeEventTriggeredBySourceGet(source);
  // The task's handler objects ignore an assignment over an assigned
  // handler: clear first.
  if (entry.Saved) FTask->OnrtaeEventTriggeredBySourceSet(source, nullptr);
  FTask->OnrtaeEventTriggeredBySourceSet(source, rtaOwnHandlerGet(AIndex));
}

void TkyxMeasurement_TaskActivity::rtaUnhook(int32_t AIndex) {
  _trtaHandler& entry = FrtaHandlers[AIndex];
  TkyxMediaStream_RTAEventSource* source = rtaSourceGet(AIndex);
  // Cleared first for the same reason as in rtaHook: the saved handler would be ignored if it were
  // assigned over the activity's own. With nothing saved, the event is simply left without a
  // handler.
  FTask->OnrtaeEventTriggeredBySourceSet(source, nullptr);
  if (entry.Saved) {
    FTask->OnrtaeEventTriggeredBySourceSet(source, entry.Saved);
    entry.Saved = nullptr;
  }
}

// --- Lifecycle ---

void TkyxMeasurement_TaskActivity::Start(TkyxMediaServerTask_RTA_Measurement* ATask,
                                         TkyxMediaServerTask_Statement* AStatement) {
  KYX_ASSERT(FTask == nullptr);
  KYX_ASSERT(ATask != nullptr);
  // The borrowed events and the flush are theirs: checked before anything
  // is taken, so a refused start leaves the activity idle.
  KYX_ASSERT(ATask->ProcessorGet() != nullptr && ATask->StimulusGet() != nullptr);
  FAborted = false;
  // Must precede the hooks, because the sources, the processor and the stimulus are all reached
  // through the task.
  FTask = ATask;
  FStatement = AStatement;
  try {
    for (int32_t i = 0; i < rtaHandlersCount; ++i) rtaHook(i);
    TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
    // Kept before the own handler goes in: ProcessorFlush calls it on each flush and Finish puts
    // it back.
    FProcessorFlush.Default = processor->OnFlushGet();
    processor->OnFlushSet(TNotifyEvent::Of(this, &TkyxMeasurement_TaskActivity::ProcessorFlush));
    // Activated only after events and flush are hooked, so nothing it triggers is missed. Finish
    // does not switch the processor off again.
    if (!processor->ActiveGet()) processor->ActiveSet(true);
    DoStart();
    FStarted = true;
  } catch (...) {
    // FStarted is still false here, so Finish skips DoStop and only returns what was borrowed. The
    // exception then reaches the caller with the activity idle and marked as aborted.
    FAborted = true;
    Finish();
    throw;
  }
}

void TkyxMeasurement_TaskActivity::Finish() {
  RunningCheck();
  if (FStarted) {
    // Cleared before the call, so a DoStop that leads back into Finish does not run a second time.
    FStarted = false;
    DoStop();
  }
  // Drops a completion that is armed but not delivered, including one armed by DoStop; the
  // statement is then told neither success nor failure.
  FProcessorFlush.Current = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  // Only a flush handler this activity installed is given back: a start
  // that failed before installing it leaves the processor's own in place.
  if (processor->OnFlushGet() == TNotifyEvent::Of(this, &TkyxMeasurement_TaskActivity::ProcessorFlush))
    processor->OnFlushSet(FProcessorFlush.Default);
  FProcessorFlush.Default = nullptr;
  FProcessorFlushSingle = nullptr;
  static constexpr int32_t unhookOrder[rtaHandlersCount] = {rtaeiGeneratorStarted, rtaeiGeneratorPeriodDone,
                                                            rtaeiTriggerExpired, rtaeiGeneratorFinished};
  for (int32_t i : unhookOrder) {
    // A hook that never happened (a start that failed half-way) has nothing
    // to give back; an activity handler still installed is taken away.
    if (FrtaHandlers[i].Saved || FTask->OnrtaeEventTriggeredBySourceGet(rtaSourceGet(i)) == rtaOwnHandlerGet(i))
      rtaUnhook(i);
    FrtaHandlers[i].Handler = nullptr;
  }
  FStatement = nullptr;
  // Cleared last, since unhooking above still reaches the sources through the task.
  FTask = nullptr;
}

// Does nothing on an idle activity, so it may be called at any time, also twice.
void TkyxMeasurement_TaskActivity::Cancel() {
  if (IsRunning()) Finish();
}

// --- Completion ---

void TkyxMeasurement_TaskActivity::Complete(bool ASuccess, bool AStimulusStop) {
  KYX_ASSERT(FTask != nullptr || FStatement != nullptr);
  if (AStimulusStop && IsRunning()) StimulusGet()->ActiveSet(false);
  FProcessorFlush.Current = ASuccess ? TNotifyEvent::Of(this, &TkyxMeasurement_TaskActivity::CompletedOnFlush)
                                     : TNotifyEvent::Of(this, &TkyxMeasurement_TaskActivity::FailedOnFlush);
}

bool TkyxMeasurement_TaskActivity::IsCompletePending() const {
  // The comparison needs a handler bound to a non-const object; nothing is modified.
  auto* self = const_cast<TkyxMeasurement_TaskActivity*>(this);
  return FProcessorFlush.MatchCurrent(TNotifyEvent::Of(self, &TkyxMeasurement_TaskActivity::CompletedOnFlush)) ||
         FProcessorFlush.MatchCurrent(TNotifyEvent::Of(self, &TkyxMeasurement_TaskActivity::FailedOnFlush));
}

void TkyxMeasurement_TaskActivity::CompletedOnFlush(TObject* /*ASender*/) {
  // Cleared before the statement or task is told, as either may finish this activity or arm a new
  // completion, and the result must not be delivered twice.
  FProcessorFlush.Current = nullptr;
  if (FStatement != nullptr) {
    FStatement->Done();
  } else {
    KYX_ASSERT(FTask != nullptr);
    FTask->Stop();
  }
}

void TkyxMeasurement_TaskActivity::FailedOnFlush(TObject* /*ASender*/) {
  FProcessorFlush.Current = nullptr;
  // A statement that has already finished (a failing Done handler fails its
  // statement by itself) cannot fail again: that would raise on every flush.
  if (FStatement != nullptr && (FStatement->IsRunningGet() || FStatement->IsReadyGet())) FStatement->Fail();
}

void TkyxMeasurement_TaskActivity::ProcessorFlush(TObject* ASender) {
  // A failure armed by an earlier flush completes on this one even when a
  // handler raises again, or a handler that raises on every flush would
  // keep the statement from ever failing.
  const bool failurePending =
      FProcessorFlush.MatchCurrent(TNotifyEvent::Of(this, &TkyxMeasurement_TaskActivity::FailedOnFlush));
  try {
    if (FProcessorFlush.Default) FProcessorFlush.Default(ASender);
    if (FProcessorFlushSingle) {
      const TNotifyEvent single = FProcessorFlushSingle;
      // Emptied before the call, so the handler may set another single handler, which then waits
      // for the next flush.
      FProcessorFlushSingle = nullptr;
      single(ASender);
    }
    if (FProcessorFlush.Current) {
      // A copy, because the completion handlers clear the field while they run.
      const TNotifyEvent current = FProcessorFlush.Current;
      current(ASender);
    }
  } catch (const Exception& e) {
    // Once the activity has finished there is no statement left to fail here, so the exception
    // goes on to the caller.
    if (!IsRunning()) throw;
    ApplicationExceptionReport(e);
    // The first flush that raises stops the stimulus and arms the failure. If the default handler
    // raises again on the next flush, the armed handler was never reached and is called here. The
    // second test matters when FailedOnFlush itself raised: it had already cleared the field, so
    // the failure is armed anew instead of being run again at once.
    if (failurePending &&
        FProcessorFlush.MatchCurrent(TNotifyEvent::Of(this, &TkyxMeasurement_TaskActivity::FailedOnFlush)))
      FailedOnFlush(ASender);
    else
      Complete(false, true);
  }
}

// --- Borrowed events ---

void TkyxMeasurement_TaskActivity::rtaeGeneratorStarted(TkyxMediaStream_RTAEventBase* AEvent,
                                                        const TkyxMediaStream_RTAEventArgs& AArgs) {
  _trtaHandler& entry = FrtaHandlers[rtaeiGeneratorStarted];
  // Read before the call, since CallOnce empties the handler. Without an installed handler, a
  // generator start schedules nothing.
  const bool schedule = static_cast<bool>(entry.Handler);
  entry.CallOnce(AEvent, AArgs);
  if (schedule) AcquisionSchedule(AArgs, 1);
}

void TkyxMeasurement_TaskActivity::rtaeTriggerExpired(TkyxMediaStream_RTAEventBase* AEvent,
                                                      const TkyxMediaStream_RTAEventArgs& AArgs) {
  FrtaHandlers[rtaeiTriggerExpired].CallOnce(AEvent, AArgs);
}

void TkyxMeasurement_TaskActivity::rtaeGeneratorPeriodDone(TkyxMediaStream_RTAEventBase* AEvent,
                                                           const TkyxMediaStream_RTAEventArgs& AArgs) {
  // While a started handler is waiting, the start event does the scheduling and a period end must
  // not schedule as well. Both handlers are read before the call because the period handler may
  // change them.
  const bool schedule =
      static_cast<bool>(FrtaHandlers[rtaeiGeneratorPeriodDone].Handler) && !FrtaHandlers[rtaeiGeneratorStarted].Handler;
  FrtaHandlers[rtaeiGeneratorPeriodDone].Call(AEvent, AArgs);
  if (schedule) AcquisionSchedule(AArgs, 0);
}

void TkyxMeasurement_TaskActivity::rtaeGeneratorFinished(TkyxMediaStream_RTAEventBase* AEvent,
                                                         const TkyxMediaStream_RTAEventArgs& AArgs) {
  FrtaHandlers[rtaeiGeneratorFinished].CallOnce(AEvent, AArgs);
  // Asked after the handler has run, so a subclass can base its answer on what the handler did.
  if (IsDoneOnGeneratorFinished()) Complete(true, true);
}

// --- Operations ---

void TkyxMeasurement_TaskActivity::ProcessorFlushSingleSet(const TNotifyEvent& AHandler) {
  // There is one slot: a second handler is refused until the first has been taken by a flush.
  KYX_ASSERT(!FProcessorFlushSingle);
  KYX_ASSERT(static_cast<bool>(AHandler));
  FProcessorFlushSingle = AHandler;
}

// Edits a private copy and writes it back only when something changed, so the processor is not set
// up again for nothing. If the handler raises, the processor keeps its properties.
void TkyxMeasurement_TaskActivity::ProcessorPropertiesUpdate(const _tProcessorPropertiesUpdateProc& AHandler) {
  KYX_ASSERT(static_cast<bool>(AHandler));
  RunningCheck();
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  FProcessorProperties->Assign(processor->PropertiesGet());
  TkyxPropertyChangeNotifications* changes = FProcessorProperties->PropertyChangeNotifications();
  changes->Lock();
  // Notifications held back by the lock serve as the change detector: the count is taken before
  // the handler and compared afterwards, while the lock is still held.
  const int32_t heldBefore = changes->SupressedCount();
  try {
    AHandler(FProcessorProperties);
  } catch (...) {
    changes->Unlock();
    throw;
  }
  const bool changed = changes->SupressedCount() != heldBefore;
  changes->Unlock();
  if (!changed) return;
  FProcessorProperties->PropertyChanged("*");
  processor->PropertiesSet(FProcessorProperties);
}

void TkyxMeasurement_TaskActivity::HandlerSet(const _tOnTriggered& AHandler) {
  // Concerns the generator's finished event only, and serves a single event, because that event is
  // passed on through CallOnce.
  FrtaHandlers[rtaeiGeneratorFinished].Handler = AHandler;
}

// Puts the processor's trigger into periodic mode, which scheduling requires, with a period that
// is never shorter than the acquisition window. With a window of 500 ms, a period of 200 ms
// becomes 500 ms and one of 800 ms is kept. A trigger coming from another mode starts with the
// window as its period.
void TkyxMeasurement_TaskActivity::TriggerPeriodicReset(int32_t APeriodCount) {
  RunningCheck();
  TkyxMediaStreamTriggerProperties* trigger = ProcessorGet()->PropertiesGet()->TriggerGet();
  KYX_ASSERT(trigger != nullptr);
  const double acquision__ms = trigger->Acquision__msGet();
  if (trigger->ModeGet() == mstmPeriodic) {
    TkyxMediaStreamTriggerModeParameters_Periodic* periodic = trigger->Param_PeriodicGet();
    const double period__ms = periodic->PeriodDuration__msGet();
    periodic->Reset(period__ms > acquision__ms ? period__ms : acquision__ms, APeriodCount);
  } else {
    trigger->ModeSet(mstmPeriodic);
    trigger->Param_PeriodicGet()->Reset(acquision__ms, APeriodCount);
  }
}

void TkyxMeasurement_TaskActivity::StimulusRun(const _tOnTriggered& AOnPeriodDone, const _tOnTriggered& AOnExpired,
                                               int32_t ARepeatCount) {
  RunningCheck();
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  // Compared before the handlers are replaced below. A stimulus already playing with the same
  // repeat count and period handler is left running, so a repeated call causes no gap in the
  // signal; any other is stopped and started afresh.
  if (stimulus->ActiveGet() && (stimulus->RepeatCountGet() != ARepeatCount ||
                                !FrtaHandlers[rtaeiGeneratorPeriodDone].MatchHandler(AOnPeriodDone)))
    stimulus->ActiveSet(false);
  TriggerPeriodicReset(0);
  // Both handlers are in place before the stimulus is activated, so its first events find them.
  // The expiry handler is replaced even when the stimulus keeps running.
  FrtaHandlers[rtaeiGeneratorPeriodDone].Handler = AOnPeriodDone;
  FrtaHandlers[rtaeiTriggerExpired].Handler = AOnExpired;
  if (stimulus->ActiveGet()) return;
  stimulus->RepeatCountSet(ARepeatCount);
  stimulus->GeneratorReset();
  stimulus->ActiveSet(true);
}

void TkyxMeasurement_TaskActivity::StimulusRestart(const _tOnTriggered& AOnStarted, const _tOnTriggered& AOnExpired) {
  RunningCheck();
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  // Unlike StimulusRun, this stops a playing stimulus in every case, so that a new start event
  // occurs and the single acquisition is scheduled from it.
  stimulus->ActiveSet(false);
  TriggerPeriodicReset(1);
  FrtaHandlers[rtaeiGeneratorStarted].Handler = AOnStarted;
  FrtaHandlers[rtaeiTriggerExpired].Handler = AOnExpired;
  stimulus->RepeatCountSet(1);
  stimulus->GeneratorReset();
  if (!stimulus->ActiveGet()) stimulus->ActiveSet(true);
}

void TkyxMeasurement_TaskActivity::DelayFactorsReset() {
  RunningCheck();
  FTask->DelayFactorsReset();
}

bool TkyxMeasurement_TaskActivity::AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs,
                                                     int32_t APeriodCount) {
  RunningCheck();
  return FTask->AcquisionSchedule(AArgs, APeriodCount);
}

// By default the end of the generator completes nothing; a subclass returning true finishes
// successfully at that point.
bool TkyxMeasurement_TaskActivity::IsDoneOnGeneratorFinished() { return false; }

// Called only after a DoStart that returned normally, so an override need not handle a
// half-started state.
void TkyxMeasurement_TaskActivity::DoStop() {}

void TkyxMeasurement_TaskActivity::DoStart() {}

// --- Continuous activity ----------------------------------------------------------------

TkyxMeasurement_TaskActivityContinuousBase::TkyxMeasurement_TaskActivityContinuousBase(int32_t ASchedulerCapacity)
    : FScheduler(Create<TkyxMeasurement_AcquisitionScheduler>(ASchedulerCapacity)) {}

TkyxMeasurement_TaskActivityContinuousBase::~TkyxMeasurement_TaskActivityContinuousBase() { delete FScheduler; }

// --- Scheduler --------------------------------------------------------------------------

TkyxMeasurement_AcquisitionScheduler::TkyxMeasurement_AcquisitionScheduler(int32_t ACapacity) {
  KYX_ASSERT(ACapacity >= 1);
  FStateData.resize(static_cast<size_t>(ACapacity));
}

TkyxMeasurement_AcquisitionScheduler::_tStateData& TkyxMeasurement_AcquisitionScheduler::StateDataItem(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= CapacityGet()) RaiseRangeError();
  return FStateData[static_cast<size_t>(AIndex)];
}

const TkyxMeasurement_AcquisitionScheduler::_tStateData& TkyxMeasurement_AcquisitionScheduler::StateDataGet(
    int32_t AIndex) const {
  // Shares the range check of the non-const accessor; the cast changes nothing in the data.
  return const_cast<TkyxMeasurement_AcquisitionScheduler*>(this)->StateDataItem(AIndex);
}

// Prepares one slot for a run and forgets its previous progress. The number of acquisitions is the
// larger of the requested minimum and what the total duration needs: windows of 300 ms for a total
// of 1000 ms give ceil(3.33) = 4, so a minimum of 3 yields 4 and a minimum of 6 yields 6. A range
// error is raised before the slot is touched.
void TkyxMeasurement_AcquisitionScheduler::AcquisitionSetup(int32_t AIndex, double AStimulusPeriod__ms,
                                                            double AAcquisitionDuration__ms, int32_t AAquisitionCountMin,
                                                            double AAquisitionDurationTotal_Min__ms) {
  _tStateData& data = StateDataItem(AIndex);
  int32_t expected = std::max(1, AAquisitionCountMin);
  if (AAcquisitionDuration__ms < AAquisitionDurationTotal_Min__ms) {
    const double count = std::ceil(AAquisitionDurationTotal_Min__ms / AAcquisitionDuration__ms);
    // A window of 0 ms (or one so short that the count overflows) gives no
    // count that could be played.
    if (!(count >= 0 && count <= static_cast<double>(INT32_MAX))) RaiseRangeError();
    expected = std::max(expected, static_cast<int32_t>(count));
  }
  data.AcquisitionsDone = 0;
  data.AcquisitionsQueued = 0;
  data.AcquisitionsScheduled = 0;
  data.AcquisitionStarted__ms = 0;
  data._StimulusPeriodsDone = 0;
  data.StimulusPeriod__ms = AStimulusPeriod__ms;
  data.AcquisitionDuration__ms = AAcquisitionDuration__ms;
  // One empty entry per expected acquisition, so queued events are stored by index.
  data.Acquisitions.assign(static_cast<size_t>(expected), TkyxMediaStream_RTAEventArgs{});
}

double TkyxMeasurement_AcquisitionScheduler::AcquisitionTimeWindow__msGet(int32_t AIndex) const {
  return StateDataGet(AIndex).AcquisitionDuration__ms;
}

void TkyxMeasurement_AcquisitionScheduler::AcquisitionsRun(TkyxMeasurement_TaskActivity* AActivity, int32_t AIndex,
                                                           const TkyxMeasurement_TaskActivity::_tOnTriggered& AOnExpired) {
  // Fetched first, so a bad index raises before the running state changes.
  const _tStateData& data = StateDataItem(AIndex);
  KYX_ASSERT(AActivity != nullptr);
  FStopped = false;
  // Set before the stimulus starts, because StimulusPeriodCount uses it to find the slot to count
  // in.
  FIndex_Running = AIndex;
  // The period handler is the same on every run. Starting a run with an unchanged acquisition
  // count while the stimulus still plays therefore continues that stimulus.
  AActivity->StimulusRun(
      TkyxMeasurement_TaskActivity::_tOnTriggered::Of(this, &TkyxMeasurement_AcquisitionScheduler::StimulusPeriodCount),
      AOnExpired, data.AcquisitionsExpected());
}

void TkyxMeasurement_AcquisitionScheduler::StimulusPeriodCount(TkyxMediaStream_RTAEventBase* /*AEvent*/,
                                                               const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  if (FIndex_Running < 0) return;
  ++StateDataItem(FIndex_Running)._StimulusPeriodsDone;
}

TkyxMeasurement_AcquisitionScheduler::_tAcquisitionScheduleResult TkyxMeasurement_AcquisitionScheduler::AcquisitionSchedule(
    TkyxMeasurement_TaskActivity* AActivity, int32_t AIndex, const TkyxMediaStream_RTAEventArgs& AArgs,
    int32_t /*APeriodCount*/) {
  _tStateData& data = StateDataItem(AIndex);
  if (FStopped) return asrUnexpected;
  // Also keeps the index below inside the array: with 4 expected acquisitions, a fifth event is
  // refused.
  if (data.AcquisitionsQueued >= data.AcquisitionsExpected()) return asrUnexpected;
  data.Acquisitions[static_cast<size_t>(data.AcquisitionsQueued)] = AArgs;
  ++data.AcquisitionsQueued;
  // Different counters mean an acquisition is still under way, and setting the trigger now would
  // disturb it. The event stays stored, and AcquisitionDoneNotify schedules it later.
  if (data.AcquisitionsScheduled != data.AcquisitionsDone) return asrQueue;
  KYX_ASSERT(AActivity != nullptr && AActivity->IsRunning());
  AActivity->TaskGet()->AcquisionSchedule(AArgs, 1);
  ++data.AcquisitionsScheduled;
  // Read after scheduling, which has just set this delay. It becomes the time origin for aligning
  // the acquisitions that follow from the queue.
  data.AcquisitionStarted__ms =
      AActivity->ProcessorGet()->PropertiesGet()->TriggerGet()->Param_PeriodicGet()->InitialDelay__msGet();
  return asrScheduled;
}

TkyxMeasurement_AcquisitionScheduler::_tAcquisitionScheduleResult
TkyxMeasurement_AcquisitionScheduler::AcquisitionDoneNotify(TkyxMeasurement_TaskActivity* AActivity, int32_t AIndex) {
  _tStateData& data = StateDataItem(AIndex);
  ++data.AcquisitionsDone;
  KYX_ASSERT(AActivity != nullptr && AActivity->IsRunning());
  if (data.AcquisitionsDone >= data.AcquisitionsExpected() || FStopped ||
      !AActivity->ProcessorGet()->IsStreamActiveGet())
    return asrUnexpected;
  // Nothing is waiting. Scheduled and done are now normally equal, so the next period event is
  // scheduled directly by AcquisitionSchedule.
  if (data.AcquisitionsQueued <= data.AcquisitionsScheduled) return asrQueue;
  // A copy: the alignment below moves its position while the stored event stays as it arrived.
  TkyxMediaStream_RTAEventArgs next = data.Acquisitions[static_cast<size_t>(data.AcquisitionsScheduled)];
  TkyxMediaServerTask_RTA_Measurement* task = AActivity->TaskGet();
  const double t = task->AcquisionSchedule_InitialDelay__msGet(next, 1);
  if (data.StimulusPeriod__ms > 0) {
    // Moves the start to the nearest whole number of stimulus periods from the origin, so every
    // window sees the same phase of the signal. With an origin of 1000 ms, a period of 500 ms and
    // t = 2012 ms, k = Round(2.024) = 2 and the grid time is 2000 ms. At 48000 Hz the position
    // then moves by 96000 - 96576 = -576 samples. The origin is not updated here, so rounding does
    // not add up from one queued acquisition to the next.
    const double k = static_cast<double>(Round((t - data.AcquisitionStarted__ms) / data.StimulusPeriod__ms));
    const double tGrid = data.AcquisitionStarted__ms + k * data.StimulusPeriod__ms;
    const TkyxSampleRate* rate = AActivity->StimulusGet()->SampleRateGet();
    if (TkyxSampleRate::IsValid(rate)) next.Position += rate->SampleCountOf__ms(tGrid) - rate->SampleCountOf__ms(t);
  }
  // On refusal the scheduled counter stays put, so it counts only acquisitions the trigger
  // accepted here.
  if (!task->AcquisionSchedule(next, 1)) return asrUnexpected;
  ++data.AcquisitionsScheduled;
  return asrScheduled;
}

}  // namespace kyx
