/*
 * Times the acquisitions of a measurement against the signal its generator plays, and lets
 * listeners follow the events of both. A generator event's position becomes the end of a signal
 * period, then a time that includes the calculator's delays while that is active, then the initial
 * delay of the processor's periodic trigger. The delay factors used are remembered per schedule,
 * and the calibration factor also bounds the search of the cross-correlations, kept per input
 * channel. Handler objects put an own event before each source's previous target and forward to
 * it. DoStarting starts the queue that these events pass through.
 */
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lib/Common/kyxFilterT.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMediaServerTask_RTA_Measurement) {}

namespace {

// The five switches of the delay statistics (milliseconds).
constexpr const char* CSwitch_Init = "rta-m-iostats-init";
constexpr const char* CSwitch_HistoryMin = "rta-m-iostats-h-min";
constexpr const char* CSwitch_Max = "rta-m-iostats-max";
constexpr const char* CSwitch_Interval = "rta-m-iostats-interval";
constexpr const char* CSwitch_Refresh = "rta-m-iostats-refresh";

// A switch's value in ms; its default when it is missing, not an integer
// number or negative.
uint32_t MeasurementTaskSwitchGet(const char* AName, uint32_t ADefault) {
  return TCommandLineParam::Create(AName) | ADefault;
}

// The periodic parameters of the processor's trigger; the mode must be
// periodic (assertion).
TkyxMediaStreamTriggerModeParameters_Periodic* MeasurementTaskPeriodicGet(
    TkyxMediaStreamSink_BufferClient_RTA* AProcessor) {
  KYX_ASSERT(AProcessor != nullptr);
  TkyxMediaStreamTriggerProperties* trigger = AProcessor->PropertiesGet()->TriggerGet();
  KYX_ASSERT(trigger->ModeGet() == mstmPeriodic);
  return trigger->Param_PeriodicGet();
}

// Whether an event index follows a source of the stimulus (else of the processor).
bool MeasurementTaskIsStimulusEvent(int32_t AIndex) {
  return AIndex == TkyxMediaServerTask_RTA_Measurement::eiGeneratorPeriodDone ||
         AIndex == TkyxMediaServerTask_RTA_Measurement::eiGeneratorStarted ||
         AIndex == TkyxMediaServerTask_RTA_Measurement::eiGeneratorFinished;
}

// The sample count of a duration at a rate object (0 without one).
int64_t MeasurementTaskSamplesOf(const TkyxSampleRate* ARate, double ADuration__ms) {
  return ARate != nullptr ? ARate->SampleCountOf__ms(ADuration__ms) : 0;
}

}  // namespace

// --- Event handler object -----------------------------------------------------------

TkyxMediaServerTask_RTA_Measurement::_tRTAEventHandler::_tRTAEventHandler(TkyxMediaStream_RTAEventQueue* AQueue,
                                                                         TkyxMediaStream_RTAEventSource* ASource) {
  KYX_ASSERT(AQueue != nullptr);
  KYX_ASSERT(AQueue->Owner() != nullptr);
  _tEventLink::Force(Fbkp, nullptr);
  _tEventLink::Force(Fevent, nullptr);
  Fsource = ASource;
  try {
    // The event belongs to the queue's owner, not to this object, so it can outlive the handler;
    // the destructor therefore detaches it instead of freeing it.
    auto* event = kyx::Create<TkyxMediaStream_RTAEvent>(AQueue->Owner());
    Fevent->InstanceSet(event);
    event->QueueSet(AQueue);
    event->OnTriggeredSet(_tOnTriggered::Of(this, &_tRTAEventHandler::Triggered));
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so both links are freed
    // here.
    delete Fbkp;
    delete Fevent;
    throw;
  }
}

TkyxMediaServerTask_RTA_Measurement::_tRTAEventHandler::~_tRTAEventHandler() {
  // Clearing the handler hands the source back to its previous target. This has to come before the
  // links are deleted, because it reads both of them.
  OnTriggeredSet(nullptr);
  // The own event stays with its owner; it must no longer call this object.
  if (TkyxMediaStream_RTAEvent* event = EventGet()) event->OnTriggeredSet(nullptr);
  delete Fbkp;
  delete Fevent;
}

TkyxMediaStream_RTAEvent* TkyxMediaServerTask_RTA_Measurement::_tRTAEventHandler::EventGet() const {
  return Fevent != nullptr ? Fevent->InstanceGet() : nullptr;
}

TkyxMediaStream_RTAEvent* TkyxMediaServerTask_RTA_Measurement::_tRTAEventHandler::BackupGet() const {
  return Fbkp != nullptr ? Fbkp->InstanceGet() : nullptr;
}

// Installing puts the own event in the source's place and keeps the former target; clearing undoes
// this only while the source still points to the own event. If another listener has taken the
// source over meanwhile, the source and the kept target both stay as they are, so that a listener
// still forwarding to the own event reaches the earlier target through Triggered.
void TkyxMediaServerTask_RTA_Measurement::_tRTAEventHandler::OnTriggeredSet(const _tOnTriggered& AValue) {
  if (AValue.Assigned() == FOnTriggered.Assigned()) return;
  if (Fsource != nullptr) {
    if (AValue.Assigned()) {
      // A source handed back to the own event (by a listener that took it
      // over while this handler was installed, and restored it after this one
      // was cleared) keeps the kept target: the own event as its own previous
      // listener would call itself for ever.
      if (Fsource->TargetGet() != EventGet()) Fbkp->InstanceSet(Fsource->TargetGet());
      // From here on the former target hears of the source only through the forwarding in
      // Triggered.
      Fsource->TargetSet(EventGet());
    } else if (Fsource->TargetGet() == EventGet()) {
      // A kept event that goes with its owner (a form freeing the task and
      // its own listener together) is not handed the source.
      TkyxMediaStream_RTAEvent* kept = BackupGet();
      if (kept != nullptr && kept->ComponentState().Contains(csDestroying)) kept = nullptr;
      Fsource->TargetSet(kept);
      Fbkp->InstanceSet(nullptr);
    }
  }
  // Stored last, after the source has been switched: an exception while switching leaves the old
  // state recorded here.
  FOnTriggered = AValue;
}

void TkyxMediaServerTask_RTA_Measurement::_tRTAEventHandler::Triggered(TkyxMediaStream_RTAEventBase* AEvent,
                                                                      const TkyxMediaStream_RTAEventArgs& AArgs) {
  // The task's queue does not deliver from inside its own delivery, so coming
  // back here while forwarding means two handler objects keep each other's
  // events (their tasks installed and cleared on one source out of order):
  // the round ends.
  if (FTriggering) return;
  FTriggering = true;
  try {
    // The own handler runs before the previous target. The forwarding does not depend on a handler
    // being assigned, so a cleared object that is still called passes the event on.
    if (FOnTriggered.Assigned()) FOnTriggered(AEvent, AArgs);
    if (TkyxMediaStream_RTAEvent* previous = BackupGet()) previous->DoTriggered(AArgs);
  } catch (...) {
    // Without this reset one exception from a listener would leave the flag set, and each later
    // event would be dropped at the check above.
    FTriggering = false;
    throw;
  }
  FTriggering = false;
}

// --- Construction and destruction ---------------------------------------------------

TkyxMediaServerTask_RTA_Measurement::TkyxMediaServerTask_RTA_Measurement(TComponent* AOwner)
    : TkyxMediaServerTask_RTA(AOwner) {}

TkyxMediaServerTask_RTA_Measurement::~TkyxMediaServerTask_RTA_Measurement() {
  // The handler objects go first: they give the sources back and detach their events, which the
  // task owns and which are freed only later, by the base class.
  HandlersFree();
  delete FMeasurementController;
  FMeasurementController = nullptr;
  FXCorrs.reset();
  FmsdfDurationsLastScheduled__ms.reset();
}

void TkyxMediaServerTask_RTA_Measurement::AfterConstruction() {
  TkyxMediaServerTask_RTA::AfterConstruction();
  FMeasurementController = nullptr;
  FrtaeqEventsQueue = kyx::Create<TkyxMediaStream_RTAEventQueue>(this);

  // The calculator has to exist before the DelayFactorCreate calls below, since each of them adds
  // an entry to its factor list.
  FmsdcDelays = kyx::Create<TkyxMediaStreamRTADelayCalculator>(this);
  FmsdcDelays->SetName("msdcDelays");
  const uint32_t init = MeasurementTaskSwitchGet(CSwitch_Init, 150);
  FmsdcDelays->DurationInitMin__msSet(init);
  const uint32_t historyMin = MeasurementTaskSwitchGet(CSwitch_HistoryMin, 2500);
  FmsdcDelays->HistoryDepthMin__msSet(historyMin);
  // The default of the maximum is the sum of the two, kept within the range
  // a switch can give.
  const uint32_t maxDefault = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{init} + historyMin, static_cast<uint64_t>(INT32_MAX)));
  // Without switches the maximum is 150 + 2500 = 2650 ms. The sum is formed in 64 bits, so two
  // large switch values cannot wrap round before the limit is applied.
  FmsdcDelays->DurationMax__msSet(MeasurementTaskSwitchGet(CSwitch_Max, maxDefault));
  FmsdcDelays->UpdateIntervalMin__msSet(MeasurementTaskSwitchGet(CSwitch_Interval, 4));
  FmsdcDelays->RefreshInterval__msSet(MeasurementTaskSwitchGet(CSwitch_Refresh, 40));
  FmsdcDelays->SampleRateSet(TkyxMediaStreamRTADelayCalculator::srsOriginal);

  FmsdfDurationsLastScheduled__ms = std::make_unique<std::map<TkyxMediaStreamDelayCustomFactor*, double>>();

  DelayFactorCreate("msdfCalibration", FmsdfCalibration);
  DelayFactorCreate("msdfElectrical", FmsdfElectrical);
  DelayFactorCreate("msdfAcoustical", FmsdfAcoustical);
  DelayFactorCreate("msdfXCorr", FmsdfXCorr);

  // The reference is the playback side and the target the recording side. DoStarting sets both
  // again, as either may have changed by then.
  FmsdcDelays->ReferenceSet(PlaybackGet());
  FmsdcDelays->TargetSet(RecordingGet());

  FXCorrs = std::make_unique<std::map<int32_t, std::unique_ptr<_tXCorr>>>();
}

// Each object's destructor restores its source's target. With the array empty, the next
// OnrtaeEventTriggeredByIndexSet builds new objects from the sources that exist then.
void TkyxMediaServerTask_RTA_Measurement::HandlersFree() {
  for (std::unique_ptr<_tRTAEventHandler>& handler : FrtaeEvents) handler.reset();
}

void TkyxMediaServerTask_RTA_Measurement::Notification(TComponent* AComponent, TOperation AOperation) {
  TkyxMediaServerTask_RTA::Notification(AComponent, AOperation);
  // Only removals matter here. The three steps below are independent of each other, as the same
  // notification may concern a source's component or a delay factor.
  if (AOperation != opRemove || AComponent == nullptr) return;
  // A processor or stimulus that goes takes its sources along: the handler
  // objects following them must not touch them any more.
  for (std::unique_ptr<_tRTAEventHandler>& handler : FrtaeEvents)
    if (handler && handler->FSourceComponent == AComponent) handler->SourceDrop();
  // A manual factor freed by someone else is no longer the task's.
  for (TkyxMediaStreamDelayFactor_Manual** field : {&FmsdfCalibration, &FmsdfElectrical, &FmsdfAcoustical, &FmsdfXCorr})
    if (static_cast<TComponent*>(*field) == AComponent) *field = nullptr;
  // A factor that goes leaves no duration behind for a later one at its address.
  if (FmsdfDurationsLastScheduled__ms)
    std::erase_if(*FmsdfDurationsLastScheduled__ms, [AComponent](const auto& AEntry) {
      // Only addresses are compared, both taken as TComponent so that they refer to the same base
      // part of the object.
      return static_cast<const void*>(static_cast<const TComponent*>(AEntry.first)) ==
             static_cast<const void*>(AComponent);
    });
}

// --- Components ---------------------------------------------------------------------

TkyxMeasurementController* TkyxMediaServerTask_RTA_Measurement::MeasurementControllerGet() {
  // Created on first use and owned by the task, whose destructor deletes it.
  if (FMeasurementController == nullptr) {
    EkyxDestroyInProgress::CheckRaise(this);
    auto* controller = kyx::Create<TkyxMeasurementController>();
    try {
      controller->EndpointsSet(TkyxSonyx_MeasurementHostConfiguration::Local()->EndpointsGet());
    } catch (...) {
      delete controller;
      throw;
    }
    // The field is set only once the endpoints are in place, so a failure leaves it null and the
    // next call starts afresh.
    FMeasurementController = controller;
  }
  return FMeasurementController;
}

// --- Events -------------------------------------------------------------------------

std::array<TkyxMediaStream_RTAEventSource*, TkyxMediaServerTask_RTA_Measurement::EventCount>
TkyxMediaServerTask_RTA_Measurement::SourcesGet() const {
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  // The order has to match the ei index constants, because callers use those to pick an entry and
  // to tell stimulus events from processor events. A missing processor or stimulus gives null
  // entries, not a shorter list.
  return {processor != nullptr ? processor->AcquisionDoneGet() : nullptr,
          stimulus != nullptr ? stimulus->PeriodDoneGet() : nullptr,
          stimulus != nullptr ? stimulus->StartedGet() : nullptr,
          processor != nullptr ? processor->TriggerExpiredGet() : nullptr,
          processor != nullptr ? processor->AcquisionStartGet() : nullptr,
          processor != nullptr ? processor->AcquisionCanceledGet() : nullptr,
          stimulus != nullptr ? stimulus->FinishedGet() : nullptr};
}

TkyxMediaServerTask_RTA_Measurement::_tOnTriggered TkyxMediaServerTask_RTA_Measurement::OnrtaeEventTriggeredByIndexGet(
    int32_t AIndex) const {
  // This also catches the −1 that the lookup by source yields for a null or foreign source.
  if (AIndex < 0 || AIndex >= EventCount) RaiseRangeError();
  // Once a handler object exists, it alone answers, even with an empty handler. Before that, the
  // answer is the handler of whatever event the source currently targets.
  if (const std::unique_ptr<_tRTAEventHandler>& handler = FrtaeEvents[static_cast<size_t>(AIndex)])
    return handler->OnTriggeredGet();
  TkyxMediaStream_RTAEventSource* source = SourcesGet()[static_cast<size_t>(AIndex)];
  if (source == nullptr) return {};
  TkyxMediaStream_RTAEvent* target = source->TargetGet();
  return target != nullptr ? target->OnTriggered() : _tOnTriggered();
}

void TkyxMediaServerTask_RTA_Measurement::OnrtaeEventTriggeredByIndexSet(int32_t AIndex, const _tOnTriggered& AValue) {
  if (AIndex < 0 || AIndex >= EventCount) RaiseRangeError();
  // The first call for an index without an object builds the objects of all the sources, so both
  // the processor and the stimulus have to be set, even if only one of them is to be followed. The
  // objects leave their sources untouched until a handler is assigned to them.
  if (!FrtaeEvents[static_cast<size_t>(AIndex)]) {
    KYX_ASSERT(ProcessorGet() != nullptr);
    KYX_ASSERT(StimulusGet() != nullptr);
    const auto sources = SourcesGet();
    using F = TkyxFilter<TkyxMediaStream_RTAEventSource*>;
    F::for_each(std::vector<TkyxMediaStream_RTAEventSource*>(sources.begin(), sources.end()),
                [this](TkyxMediaStream_RTAEventSource* const& ASource, int32_t AIndexOfSource) {
                  std::unique_ptr<_tRTAEventHandler>& handler = FrtaeEvents[static_cast<size_t>(AIndexOfSource)];
                  // An object already present may hold a source's former target, so it is kept and
                  // not replaced.
                  if (handler) return;
                  handler = std::make_unique<_tRTAEventHandler>(FrtaeqEventsQueue, ASource);
                  // Remembered so that Notification can find the objects whose source disappears
                  // with this component.
                  handler->FSourceComponent = MeasurementTaskIsStimulusEvent(AIndexOfSource)
                                                  ? static_cast<TComponent*>(StimulusGet())
                                                  : static_cast<TComponent*>(ProcessorGet());
                });
    // Followed for the sources' free notifications (see Notification).
    ProcessorGet()->FreeNotification(this);
    StimulusGet()->FreeNotification(this);
  }
  FrtaeEvents[static_cast<size_t>(AIndex)]->OnTriggeredSet(AValue);
}

namespace {

int32_t MeasurementTaskSourceIndexOf(
    const std::array<TkyxMediaStream_RTAEventSource*, TkyxMediaServerTask_RTA_Measurement::EventCount>& ASources,
    TkyxMediaStream_RTAEventSource* ASource) {
  // The array holds nulls while a component is missing, so without this check a null source would
  // match the first such entry and be taken for a valid index.
  if (ASource == nullptr) return -1;
  for (size_t i = 0; i < ASources.size(); ++i)
    if (ASources[i] == ASource) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

TkyxMediaServerTask_RTA_Measurement::_tOnTriggered TkyxMediaServerTask_RTA_Measurement::OnrtaeEventTriggeredBySourceGet(
    TkyxMediaStream_RTAEventSource* ASource) const {
  return OnrtaeEventTriggeredByIndexGet(MeasurementTaskSourceIndexOf(SourcesGet(), ASource));
}

void TkyxMediaServerTask_RTA_Measurement::OnrtaeEventTriggeredBySourceSet(TkyxMediaStream_RTAEventSource* ASource,
                                                                         const _tOnTriggered& AValue) {
  OnrtaeEventTriggeredByIndexSet(MeasurementTaskSourceIndexOf(SourcesGet(), ASource), AValue);
}

// --- Acquisition schedule -----------------------------------------------------------

int64_t TkyxMediaServerTask_RTA_Measurement::AcquisionSchedule_Position_GeneratorPeriodDoneGet(
    const TkyxMediaStream_RTAEventArgs& AGeneratorEventArgs) {
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  KYX_ASSERT(stimulus != nullptr);
  // A start event carries the position where the period begins, so one period is added; a
  // period-done event already carries the end. At 48000 samples per second, a start at position
  // 48000 with a 500 ms period gives 1000 + 500 = 1500 ms, which is position 72000. An event from
  // another source raises an exception.
  switch (AGeneratorEventArgs.SourceIndexOf(
      {stimulus->StartedGet(), stimulus->PeriodStartedGet(), stimulus->PeriodDoneGet()})) {
    case 0:
    case 1: {
      const TkyxSampleRate* rate = stimulus->SampleRateGet();
      const double start__ms = rate != nullptr ? rate->Duration__msOf(AGeneratorEventArgs.Position) : 0.0;
      return MeasurementTaskSamplesOf(rate, start__ms + stimulus->SignalPeriodDuration__msGet());
    }
    case 2:
      return AGeneratorEventArgs.Position;
    default:
      throw EkyxCaseExpressionNotHandled(
          this, "AcquisionSchedule", "Invalid Event Source",
          Format("%d:%d", {static_cast<int64_t>(AGeneratorEventArgs.Category),
                           static_cast<int64_t>(AGeneratorEventArgs.Code)}));
  }
}

double TkyxMediaServerTask_RTA_Measurement::PositionTime__msGet(int64_t APosition) {
  if (FmsdcDelays->ActiveGet()) {
    // An active calculator without a result yet has no usable delay, so callers have to wait until
    // it is ready. With the calculator inactive, the position is converted at the stimulus's rate
    // alone, without a delay.
    KYX_ASSERT(FmsdcDelays->IsReady());
    return FmsdcDelays->TotalByReferencePosition__ms(APosition);
  }
  const TkyxSampleRate* rate = StimulusGet()->SampleRateGet();
  return rate != nullptr ? rate->Duration__msOf(APosition) : 0.0;
}

double TkyxMediaServerTask_RTA_Measurement::AcquisionSchedule_InitialDelay__msGet(int64_t APosition_GeneratorPeriodDone,
                                                                                int32_t ATriggerPeriodCount) {
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  KYX_ASSERT(stimulus != nullptr);
  TkyxMediaStreamTriggerModeParameters_Periodic* periodic = MeasurementTaskPeriodicGet(processor);
  // A negative count stands for the one already set in the trigger; 0 is taken as given and uses
  // the grid below.
  const int32_t n = ATriggerPeriodCount < 0 ? periodic->PeriodCountGet() : ATriggerPeriodCount;
  const double d = periodic->PeriodDuration__msGet();

  // This is the time at which the finished signal period began. A single acquisition starts
  // exactly there, while other counts are aligned to the grid.
  const double t1 = PositionTime__msGet(APosition_GeneratorPeriodDone) - stimulus->SignalPeriodDuration__msGet();
  if (n == 1) return t1;

  // The grid starts at the generator start; its step is the period, or a
  // multiple of it that comes back to the same sample phase when the period
  // is not a whole number of samples: each period moves the phase by r of
  // the sample length s, so it returns after s / r periods.
  const double t0 = PositionTime__msGet(stimulus->Position_GeneratorStartedGet());
  const TkyxSampleRate* rate = processor->SampleRateGet();
  const double s = TkyxSampleRate::IsValid(rate) ? 1.0 / rate->Value__per_ms() : 0.0;
  double r = 0.0;
  if (s > 0.0) {
    r = d - static_cast<double>(Round(d / s)) * s;
    // Rounding up makes the remainder negative; adding one sample length brings it back to the
    // equivalent phase between 0 and s. The small tolerance keeps floating-point noise of a
    // whole-sample period from turning into nearly a full sample.
    if (r < -1e-12) r += s;
  }
  // At 8 samples per ms s is 0.125, and a period of 10.0625 ms is 80.5 samples. That leaves r =
  // 0.0625, so the step is 2 × 10.0625 = 20.125 ms, or 161 whole samples. A remainder of at most
  // 0.01 ms counts as none, which also covers an invalid rate, where r stays 0 and nothing is
  // divided by it.
  const double step = r > 0.01 ? std::ceil(s / r) * d : d;

  const double now__ms = rate != nullptr ? rate->Duration__msOf(processor->TriggerGet()->Position_Get()) : 0.0;
  // The start may lie at most half a trigger period ahead of the trigger's current position, and
  // not after the signal period's begin.
  const double limit = std::min(t1, now__ms + d / 2);
  // Rounding down picks the last grid point not after the limit, and the lower bound of 0 keeps
  // the start from falling before the generator's. With t0 = 100, step = d = 20, t1 = 175 and now
  // = 150, the limit is 160, k is 3 and the result is 160 ms.
  const double k = std::max(0.0, std::floor((limit - t0) / step));
  return t0 + k * step;
}

double TkyxMediaServerTask_RTA_Measurement::AcquisionSchedule_InitialDelay__msGet(
    const TkyxMediaStream_RTAEventArgs& AGeneratorEventArgs, int32_t ATriggerPeriodCount) {
  return AcquisionSchedule_InitialDelay__msGet(AcquisionSchedule_Position_GeneratorPeriodDoneGet(AGeneratorEventArgs),
                                               ATriggerPeriodCount);
}

// Returns whether the acquisitions can be expected to happen. A false result after the first check
// does not undo anything: the trigger has been set up and the factor durations are recorded all
// the same.
bool TkyxMediaServerTask_RTA_Measurement::AcquisionSchedule(int64_t APosition_GeneratorPeriodDone,
                                                            int32_t APeriodCount) {
  TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet();
  TkyxMediaStreamTriggerModeParameters_Periodic* periodic = MeasurementTaskPeriodicGet(processor);

  bool result = IsExecutingGet();
  if (!result) return false;
  if (FmsdcDelays->ActiveGet()) {
    result = FmsdcDelays->IsReady();
    KYX_ASSERT(result);
  }

  const int32_t n = APeriodCount >= 0 ? APeriodCount : periodic->PeriodCountGet();
  const double d = periodic->PeriodDuration__msGet();
  const double initial = AcquisionSchedule_InitialDelay__msGet(APosition_GeneratorPeriodDone, n);

  const TkyxSampleRate* rate = processor->SampleRateGet();
  // Times are compared as sample counts, so a shift that comes to zero samples leaves the
  // trigger's present setup alone. A trigger without a valid initial delay is set up in any case.
  const bool unchanged = periodic->IsInitialDelayValid() &&
                         MeasurementTaskSamplesOf(rate, d - periodic->PeriodDuration__msGet()) == 0 &&
                         MeasurementTaskSamplesOf(rate, initial - periodic->InitialDelay__msGet()) == 0 &&
                         n == periodic->PeriodCountGet();
  if (!unchanged) periodic->Setup(initial, d, n);

  if (processor->IsStreamActiveGet()) {
    double from__ms = 0;
    double to__ms = 0;
    if (!processor->StreamDataAvailableGet(from__ms, to__ms)) {
      result = false;
    } else {
      const int32_t count = periodic->PeriodCountGet();
      // The last period begins count − 1 periods after the initial delay; once the available data
      // starts later than that, no period can be captured from its beginning. With an initial
      // delay of 1000 ms, 5 periods of 100 ms and data from 1450 ms on, the last one began at 1400
      // ms and is missed. A count of 0 or less has no last period and is not treated as missed.
      const bool missed = count > 0 && from__ms > periodic->InitialDelay__msGet() +
                                                      static_cast<double>(count - 1) * periodic->PeriodDuration__msGet();
      // Missed periods still count as scheduled when a trigger-expired handler is installed.
      result = !missed || OnrtaeTriggerExpiredTriggeredGet().Assigned();
    }
  }

  // Keeps the duration of each active factor as this schedule found it, for
  // msdfDurationLastScheduled__msGet. Inactive factors lose their entry, so a value from an
  // earlier schedule does not linger.
  TkyxMediaStreamRTADelayCalculator::_tFactors* factors = FmsdcDelays->FactorsGet();
  for (int32_t i = 0; i < factors->Count(); ++i) {
    TkyxMediaStreamDelayCalculatorFactor* entry = factors->ItemGet(i);
    TkyxMediaStreamDelayCustomFactor* factor = entry->FactorGet();
    if (factor == nullptr) continue;
    if (FmsdcDelays->IsFactorActive(factor))
      (*FmsdfDurationsLastScheduled__ms)[factor] = entry->Duration__msGet();
    else
      FmsdfDurationsLastScheduled__ms->erase(factor);
  }
  return result;
}

bool TkyxMediaServerTask_RTA_Measurement::AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AGeneratorEventArgs,
                                                            int32_t APeriodCount) {
  return AcquisionSchedule(AcquisionSchedule_Position_GeneratorPeriodDoneGet(AGeneratorEventArgs), APeriodCount);
}

// --- Cross-correlation --------------------------------------------------------------

TkyxMediaServerTask_RTA_Measurement::_tXCorr* TkyxMediaServerTask_RTA_Measurement::XCorrGet(int32_t AInputChannelIndex) {
  if (!FXCorrs) FXCorrs = std::make_unique<std::map<int32_t, std::unique_ptr<_tXCorr>>>();
  // Looking up a channel creates its entry. The map owns the object, so the returned pointer is
  // valid only until XCorrsClear, which each start of the task calls.
  std::unique_ptr<_tXCorr>& entry = (*FXCorrs)[AInputChannelIndex];
  if (!entry) {
    entry.reset(kyx::Create<_tXCorr>());
    // Attached at creation, so that the first setup of the correlation already gets its delay
    // bounds.
    entry->OnSetupSet([this](_tXCorr* AXCorr) { XCorrSetupDone(AXCorr); });
  }
  return entry.get();
}

TkyxMediaServerTask_RTA_Measurement::_tDelay TkyxMediaServerTask_RTA_Measurement::_XCorrDelayGet(
    int32_t AInputChannelIndex) {
  return XCorrGet(AInputChannelIndex)->Delay();
}

void TkyxMediaServerTask_RTA_Measurement::XCorrSetupDone(_tXCorr* AXCorr) {
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  if (stimulus == nullptr || stimulus->GeneratorClassGet() == nullptr) return;
  const int64_t length = AXCorr->Stimulus() ? AXCorr->Stimulus()->DimentionGet() : 0;
  // The upper bound is 300 ms, but less than half the stimulus. At 48000 samples per second 300 ms
  // are 14400 samples: a stimulus of 65536 samples gets 14400, one of 8192 gets 4095. Without a
  // stimulus the length is 0 and the bound −1.
  const int64_t bound = std::min<int64_t>(MeasurementTaskSamplesOf(stimulus->SampleRateGet(), 300), length / 2 - 1);
  // A stimulus under four samples leaves no positive bound: none is set then.
  AXCorr->DelayMaxSet(bound > 0 ? CheckedCast<int32_t>(bound) : MediaServerTask_RTA_Measurement::CXCorrNone);
  AXCorr->DelayMinSet(XCorrDelayMinDefault__samplesGet());
}

int32_t TkyxMediaServerTask_RTA_Measurement::XCorrDelayMinDefault__samplesGet() {
  // Without an active calibration factor the search does not go below a delay of zero.
  if (!FmsdcDelays->IsFactorActive(FmsdfCalibration)) return 0;
  const double c = FmsdcDelays->_FactorGet(FmsdfCalibration)->Duration__msGet();
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  const double period__ms = stimulus != nullptr ? stimulus->GeneratorPeriodDuration__msGet() : 0.0;
  // The search reaches back by the calibrated duration, capped at a sixth of the generator period
  // but with the cap no lower than 100 ms. For a period of 1200 ms and a calibration of 250 ms the
  // cap is 200 ms; at 48 samples per ms that gives −(9600 + 1) = −9601. Without a stimulus the
  // result is −1.
  const double w = std::max(100.0, period__ms / 6);
  const TkyxSampleRate* rate = stimulus != nullptr ? stimulus->SampleRateGet() : nullptr;
  return CheckedCast<int32_t>(-(MeasurementTaskSamplesOf(rate, std::min(c, w)) + 1));
}

void TkyxMediaServerTask_RTA_Measurement::XCorrsClear() {
  if (FXCorrs)
    FXCorrs->clear();
  else
    FXCorrs = std::make_unique<std::map<int32_t, std::unique_ptr<_tXCorr>>>();
}

// --- Delay factors ------------------------------------------------------------------

double TkyxMediaServerTask_RTA_Measurement::msdfDurationLastScheduled__msGet(
    TkyxMediaStreamDelayCustomFactor* AFactor) const {
  if (!FmsdfDurationsLastScheduled__ms) return 0;
  // A lookup with find adds no entry for an unknown factor. The result is 0 both for a factor that
  // was never scheduled and for one that was inactive at the last schedule.
  const auto it = FmsdfDurationsLastScheduled__ms->find(AFactor);
  return it != FmsdfDurationsLastScheduled__ms->end() ? it->second : 0.0;
}

void TkyxMediaServerTask_RTA_Measurement::DelayFactorsReset() {
  for (TkyxMediaStreamDelayFactor_Manual* factor : {FmsdfCalibration, FmsdfElectrical, FmsdfAcoustical, FmsdfXCorr}) {
    // Notification clears a field when its factor is freed elsewhere, so some may be null here.
    if (factor == nullptr) continue;
    FmsdcDelays->_FactorGet(factor)->ActiveSet(false);
    factor->Reset();
  }
  // The remembered durations belong to the factors' former values and go with them.
  if (FmsdfDurationsLastScheduled__ms) FmsdfDurationsLastScheduled__ms->clear();
}

TkyxMediaStreamDelayCalculatorFactor* TkyxMediaServerTask_RTA_Measurement::DelayFactorCreate(
    const std::string& AName, TkyxMediaStreamDelayFactor_Manual*& AField) {
  auto* factor = kyx::Create<TkyxMediaStreamDelayFactor_Manual>(this);
  factor->SetName(AName);
  // The field is the caller's own member; Notification compares it with components being removed,
  // so it has to hold the factor for as long as that exists.
  AField = factor;
  TkyxMediaStreamDelayCalculatorFactor* entry = FmsdcDelays->FactorsGet()->Add();
  entry->FactorSet(factor);
  return entry;
}

// --- Lifecycle ----------------------------------------------------------------------

void TkyxMediaServerTask_RTA_Measurement::DoStart() {
  TkyxMediaServerTask_RTA::DoStart();
  // The acquisition state is reset after the base class has started, and skipped without a
  // processor.
  if (TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet()) processor->AcquisitionsReset();
}

void TkyxMediaServerTask_RTA_Measurement::DoStarting() {
  // The queue runs before the base class begins its start, so events raised during that start
  // already find it running.
  FrtaeqEventsQueue->Start(tpHigher);
  FmsdcDelays->ReferenceSet(PlaybackGet());
  FmsdcDelays->TargetSet(RecordingGet());
  // Correlations of an earlier run are dropped; XCorrGet makes new ones on demand.
  XCorrsClear();
  TkyxMediaServerTask_RTA::DoStarting();
}

void TkyxMediaServerTask_RTA_Measurement::DoStop() { TkyxMediaServerTask_RTA::DoStop(); }

void TkyxMediaServerTask_RTA_Measurement::DoStopped() {
  TkyxMediaServerTask_RTA::DoStopped();
  // The reverse of DoStarting: the queue stops only after the base class has finished its own stop
  // handling.
  FrtaeqEventsQueue->Stop();
}

// --- Registration -------------------------------------------------------------------

namespace {

void MeasurementTaskInitialize() {
  const TClass c = TkyxMediaServerTask_RTA_Measurement::StaticClass();
  // Registers only when the name does not already lead to this class, so a repeated call changes
  // nothing.
  if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

void kyxMediaServerTask_RTA_Measurement_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaServerTask_RTA_Measurement"))
    units->UnitRegister("kyxMediaServerTask_RTA_Measurement", &MeasurementTaskInitialize, nullptr, 2, false);
}

}  // namespace kyx
