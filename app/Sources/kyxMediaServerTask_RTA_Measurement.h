#pragma once
// The measurement task that every tool, the delay measurement, the
// diagnostics and the input calibration run. On top of the analysis task it
// keeps:
//
// - its own analysis event queue, through which seven events of its
//   processor and stimulus reach the user-interface thread, and one handler
//   object per event that lets the task (and its activities) listen to an
//   event source without taking it away from the source's previous listener;
// - the delay calculator "msdcDelays" between its playback and recording
//   endpoints, tuned by five command-line switches, with four manual delay
//   factors;
// - the scheduling of periodic acquisitions on the processor's trigger, so
//   that each acquisition window lines up with a generator period that has
//   reached the recording input;
// - one cross-correlator per input channel;
// - a measurement controller over the local host's endpoints.
//
//   auto* task = Create<TkyxMediaServerTask_RTA_Measurement>(form);
//   task->OnrtaeGeneratorPeriodDoneTriggeredSet(
//       TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(form, &TForm::PeriodDone));
//   task->Run();
//   // in PeriodDone: task->AcquisionSchedule(AArgs, 4);
//
// Everything here runs on the user-interface thread.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement_XCorr.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TkyxMeasurementController;
class TkyxMediaStreamRTADelayCalculator;
class TkyxMediaStreamDelayCustomFactor;
class TkyxMediaStreamDelayFactor_Manual;
class TkyxMediaStreamDelayCalculatorFactor;

class TkyxMediaServerTask_RTA_Measurement : public TkyxMediaServerTask_RTA {
  KYX_DECLARE_CLASS(TkyxMediaServerTask_RTA_Measurement, TkyxMediaServerTask_RTA)
public:
  using _tDelay = MediaServerTask_RTA_Measurement::_tDelay;
  using _tLogEntry = MediaServerTask_RTA_Measurement::_tLogEntry;
  using _tXCorr = MediaServerTask_RTA_Measurement::_tXCorr;
  using _tOnTriggered = TkyxMediaStream_RTAEventBase::_tOnTriggered;

  // The number of events the task follows.
  static constexpr int32_t EventCount = 7;
  // The event indices, in the order of the sources.
  enum _tEventIndex : int32_t {
    eiAcquisionDone = 0,         // processor AcquisionDone
    eiGeneratorPeriodDone = 1,   // stimulus PeriodDone
    eiGeneratorStarted = 2,      // stimulus Started
    eiTriggerExpired = 3,        // processor TriggerExpired
    eiAcquisionStart = 4,        // processor AcquisionStart
    eiAcquisionCanceled = 5,     // processor AcquisionCanceled
    eiGeneratorFinished = 6      // stimulus Finished
  };

  // Follows one event source: while a handler is installed, the source
  // targets the handler object's own event, and the event the source
  // targeted before is served right after the handler, with the same
  // arguments.
  class _tRTAEventHandler : public TObject {
  public:
    using _tEventLink = TkyxComponent_LinkT<TkyxMediaStream_RTAEvent>;

    // AQueue and its owner must exist (assertions). The handler's own event
    // is owned by the queue's owner and delivered through AQueue.
    _tRTAEventHandler(TkyxMediaStream_RTAEventQueue* AQueue, TkyxMediaStream_RTAEventSource* ASource);
    // Clears OnTriggered (putting the source's previous target back), then
    // frees both links.
    ~_tRTAEventHandler() override;

    const _tOnTriggered& OnTriggeredGet() const { return FOnTriggered; }
    // Nothing when the new and the current value are both assigned or both
    // empty: installing over an installed handler keeps the installed one.
    // Empty to assigned: the source's target is kept aside and the source
    // re-targeted to the own event. Assigned to empty: the kept target comes
    // back when the source still targets the own event.
    void OnTriggeredSet(const _tOnTriggered& AValue);

    TkyxMediaStream_RTAEventSource* SourceGet() const { return Fsource; }
    // The handler's own event (nullptr once it was freed).
    TkyxMediaStream_RTAEvent* EventGet() const;
    // The event the source targeted before the handler took over.
    TkyxMediaStream_RTAEvent* BackupGet() const;

  private:
    friend class TkyxMediaServerTask_RTA_Measurement;
    // The own event's handler: OnTriggered first, then the kept event.
    void Triggered(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
    // The source is going away with its component: forget it.
    void SourceDrop() {
      Fsource = nullptr;
      FSourceComponent = nullptr;
    }

    _tEventLink* Fbkp = nullptr;
    _tEventLink* Fevent = nullptr;
    TkyxMediaStream_RTAEventSource* Fsource = nullptr;
    _tOnTriggered FOnTriggered;
    // The component that owns the source (the processor or the stimulus).
    TComponent* FSourceComponent = nullptr;
    // Set while Triggered runs.
    bool FTriggering = false;
  };

  explicit TkyxMediaServerTask_RTA_Measurement(TComponent* AOwner);
  // Frees the handler objects (restoring their sources), the measurement
  // controller, the correlators and the durations.
  ~TkyxMediaServerTask_RTA_Measurement() override;
  // The inherited construction, the event queue, the delay calculator with
  // its settings from the command line, the four manual factors, the
  // calculator's endpoints and the correlator dictionary.
  void AfterConstruction() override;

  // --- Components -------------------------------------------------------------------
  // Created on first read over the local host configuration's endpoints.
  TkyxMeasurementController* MeasurementControllerGet();
  TkyxMediaStreamRTADelayCalculator* msdcDelaysGet() const { return FmsdcDelays; }
  TkyxMediaStreamDelayFactor_Manual* msdfCalibrationGet() const { return FmsdfCalibration; }
  TkyxMediaStreamDelayFactor_Manual* msdfElectricalGet() const { return FmsdfElectrical; }
  TkyxMediaStreamDelayFactor_Manual* msdfAcousticalGet() const { return FmsdfAcoustical; }
  TkyxMediaStreamDelayFactor_Manual* msdfXCorrGet() const { return FmsdfXCorr; }
  TkyxMediaStream_RTAEventQueue* rtaeqEventsQueueGet() const { return FrtaeqEventsQueue; }

  // --- Events -----------------------------------------------------------------------
  // By index (0 .. 6, else ERangeError). Reading: the handler object's
  // handler when it exists, else the handler of the event the source
  // targets (empty without target). Setting creates the handler objects of
  // every source that has none yet; processor and stimulus must be linked.
  _tOnTriggered OnrtaeEventTriggeredByIndexGet(int32_t AIndex) const;
  void OnrtaeEventTriggeredByIndexSet(int32_t AIndex, const _tOnTriggered& AValue);
  // The same by source; a source that is not one of the seven is an index
  // outside 0 .. 6 (ERangeError).
  _tOnTriggered OnrtaeEventTriggeredBySourceGet(TkyxMediaStream_RTAEventSource* ASource) const;
  void OnrtaeEventTriggeredBySourceSet(TkyxMediaStream_RTAEventSource* ASource, const _tOnTriggered& AValue);

  _tOnTriggered OnrtaeAcquisionDoneTriggeredGet() const { return OnrtaeEventTriggeredByIndexGet(eiAcquisionDone); }
  void OnrtaeAcquisionDoneTriggeredSet(const _tOnTriggered& AValue) {
    OnrtaeEventTriggeredByIndexSet(eiAcquisionDone, AValue);
  }
  _tOnTriggered OnrtaeGeneratorPeriodDoneTriggeredGet() const {
    return OnrtaeEventTriggeredByIndexGet(eiGeneratorPeriodDone);
  }
  void OnrtaeGeneratorPeriodDoneTriggeredSet(const _tOnTriggered& AValue) {
    OnrtaeEventTriggeredByIndexSet(eiGeneratorPeriodDone, AValue);
  }
  _tOnTriggered OnrtaeGeneratorStartedTriggeredGet() const {
    return OnrtaeEventTriggeredByIndexGet(eiGeneratorStarted);
  }
  void OnrtaeGeneratorStartedTriggeredSet(const _tOnTriggered& AValue) {
    OnrtaeEventTriggeredByIndexSet(eiGeneratorStarted, AValue);
  }
  _tOnTriggered OnrtaeTriggerExpiredTriggeredGet() const { return OnrtaeEventTriggeredByIndexGet(eiTriggerExpired); }
  void OnrtaeTriggerExpiredTriggeredSet(const _tOnTriggered& AValue) {
    OnrtaeEventTriggeredByIndexSet(eiTriggerExpired, AValue);
  }
  _tOnTriggered OnrtaeAcquisionStartTriggeredGet() const { return OnrtaeEventTriggeredByIndexGet(eiAcquisionStart); }
  void OnrtaeAcquisionStartTriggeredSet(const _tOnTriggered& AValue) {
    OnrtaeEventTriggeredByIndexSet(eiAcquisionStart, AValue);
  }
  _tOnTriggered OnrtaeAcquisionCancelTriggeredGet() const {
    return OnrtaeEventTriggeredByIndexGet(eiAcquisionCanceled);
  }
  void OnrtaeAcquisionCancelTriggeredSet(const _tOnTriggered& AValue) {
    OnrtaeEventTriggeredByIndexSet(eiAcquisionCanceled, AValue);
  }
  _tOnTriggered OnrtaeGeneratorFinishedGet() const { return OnrtaeEventTriggeredByIndexGet(eiGeneratorFinished); }
  void OnrtaeGeneratorFinishedSet(const _tOnTriggered& AValue) {
    OnrtaeEventTriggeredByIndexSet(eiGeneratorFinished, AValue);
  }

  // --- Acquisition schedule ---------------------------------------------------------
  // Sets the processor's periodic trigger so that the next acquisitions
  // follow the generator period ending at APosition_GeneratorPeriodDone;
  // APeriodCount below 0 keeps the trigger's PeriodCount. False when the
  // task does not execute (nothing changes then) or when the schedule was
  // missed and nobody handles the trigger's expiry. The trigger must be
  // periodic, and an active delay calculator ready (assertions).
  bool AcquisionSchedule(int64_t APosition_GeneratorPeriodDone, int32_t APeriodCount);
  bool AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AGeneratorEventArgs, int32_t APeriodCount);
  // The trigger's initial delay (ms on the recording stream) for such a
  // schedule; ATriggerPeriodCount below 0 takes the trigger's PeriodCount.
  double AcquisionSchedule_InitialDelay__msGet(int64_t APosition_GeneratorPeriodDone, int32_t ATriggerPeriodCount);
  double AcquisionSchedule_InitialDelay__msGet(const TkyxMediaStream_RTAEventArgs& AGeneratorEventArgs,
                                               int32_t ATriggerPeriodCount);
  // The stimulus position at which the generator period of the event ends:
  // Started and PeriodStarted add one signal period to their position,
  // PeriodDone is taken as it is; any other source raises
  // EkyxCaseExpressionNotHandled "Invalid Event Source" with "Category:Code".
  int64_t AcquisionSchedule_Position_GeneratorPeriodDoneGet(const TkyxMediaStream_RTAEventArgs& AGeneratorEventArgs);

  // --- Cross-correlation ------------------------------------------------------------
  // The correlator of an input channel, created on first use with delay
  // bounds that follow the stimulus at each of its set-ups.
  _tXCorr* XCorrGet(int32_t AInputChannelIndex);
  // The correlator's current delay result (the correlator is created if needed).
  _tDelay _XCorrDelayGet(int32_t AInputChannelIndex);
  // The lower delay bound of new correlators: 0 while "msdfCalibration" is
  // not active, else -(samples of min(C, W) + 1) with C the factor's current
  // duration and W the larger of 100 ms and a sixth of the generator period.
  virtual int32_t XCorrDelayMinDefault__samplesGet();

  // --- Delay factors ----------------------------------------------------------------
  // The duration (ms) AFactor had when the last acquisition was scheduled;
  // 0 when it was not active then or nothing was scheduled.
  double msdfDurationLastScheduled__msGet(TkyxMediaStreamDelayCustomFactor* AFactor) const;
  // Deactivates the calculator's entries of the four manual factors,
  // resets the four factors and forgets the durations of the last schedule.
  void DelayFactorsReset();
  // A manual factor owned by the task, named AName, stored into AField and
  // bound to a new entry appended to the calculator's factors; returns that
  // entry.
  TkyxMediaStreamDelayCalculatorFactor* DelayFactorCreate(const std::string& AName,
                                                          TkyxMediaStreamDelayFactor_Manual*& AField);

  void Notification(TComponent* AComponent, TOperation AOperation) override;

protected:
  // The inherited start, then the processor's acquisitions are reset.
  void DoStart() override;
  // Starts the event queue, binds the calculator to the current endpoints,
  // drops the correlators, then the inherited behaviour.
  void DoStarting() override;
  void DoStop() override;
  // The inherited behaviour, then the event queue stops.
  void DoStopped() override;

private:
  // The seven sources in index order (nullptr for a component not linked).
  std::array<TkyxMediaStream_RTAEventSource*, EventCount> SourcesGet() const;
  // The time (ms on the recording stream) of a stimulus position: through
  // the delay calculator when it is active (it must be ready), else the
  // position's duration at the stimulus rate.
  double PositionTime__msGet(int64_t APosition);
  // Runs after every set-up of a correlator.
  void XCorrSetupDone(_tXCorr* AXCorr);
  // Drops every correlator; the dictionary exists afterwards.
  void XCorrsClear();
  void HandlersFree();

  TkyxMeasurementController* FMeasurementController = nullptr;
  TkyxMediaStreamRTADelayCalculator* FmsdcDelays = nullptr;
  TkyxMediaStreamDelayFactor_Manual* FmsdfXCorr = nullptr;
  TkyxMediaStreamDelayFactor_Manual* FmsdfElectrical = nullptr;
  TkyxMediaStreamDelayFactor_Manual* FmsdfAcoustical = nullptr;
  TkyxMediaStreamDelayFactor_Manual* FmsdfCalibration = nullptr;
  std::unique_ptr<std::map<TkyxMediaStreamDelayCustomFactor*, double>> FmsdfDurationsLastScheduled__ms;
  std::array<std::unique_ptr<_tRTAEventHandler>, EventCount> FrtaeEvents;
  TkyxMediaStream_RTAEventQueue* FrtaeqEventsQueue = nullptr;
  std::unique_ptr<std::map<int32_t, std::unique_ptr<_tXCorr>>> FXCorrs;
};

// Registers the task's class by name.
void kyxMediaServerTask_RTA_Measurement_UnitRegister();

}  // namespace kyx
