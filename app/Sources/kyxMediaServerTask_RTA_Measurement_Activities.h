#pragma once
// Task activities and the acquisition scheduler.
//
// A statement of a measurement task does its measuring through an activity.
// While it runs, the activity borrows four events of the task (stimulus
// started, trigger expired, stimulus period done, stimulus finished), takes
// over the processor's flush handler, drives the stimulus and finally marks
// its statement done or failed. Completion is two-step: Complete arms it,
// the processor's next flush (after that flush's data has been handed out)
// marks the statement.
//
//   class TMyActivity : public TkyxMeasurement_TaskActivityContinuousBase {
//     void DoStart() override {
//       SchedulerGet()->AcquisitionSetup(0, period__ms, window__ms, 4, 1000);
//       SchedulerGet()->AcquisitionsRun(this, 0, Expired);
//     }
//     bool AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs, int32_t) override {
//       return SchedulerGet()->AcquisitionSchedule(this, 0, AArgs, 1) == asrScheduled;
//     }
//     // on each processed acquisition: SchedulerGet()->AcquisitionDoneNotify(this, 0);
//     // when enough was measured:       Complete(true, true);
//   };
//   activity->Start(task, statement);   // from the statement's OnRun
//   ...
//   activity->Finish();                 // once the statement is done (Cancel when it failed)
//
// The scheduler spreads a number of acquisitions over repeated stimulus
// periods, one acquisition in flight at a time: periods that end while one
// is in flight are queued and scheduled, moved onto the period grid of the
// first acquisition, as the previous one is reported done.
//
// Everything here runs on the user-interface thread: the borrowed events
// arrive through the task's event queue, the flush through the processor's
// flush. No locks.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Object.h"

namespace kyx {

class TkyxMediaServerTask_RTA_Measurement;
class TkyxMediaServerTask_Statement;
class TkyxMediaStreamRTAProperties;
class TkyxMediaStreamSink_BufferClient_RTA;
class TkyxMediaStreamSource_RTAClient_Generator;
class TkyxMediaStreamTriggerProperties;

class TkyxMeasurement_TaskActivity : public TObject {
  KYX_DECLARE_CLASS(TkyxMeasurement_TaskActivity, TObject)
public:
  using _tOnTriggered = TkyxMediaStream_RTAEventBase::_tOnTriggered;
  // Edits the working copy of the processor's properties.
  using _tProcessorPropertiesUpdateProc = std::function<void(TkyxMediaStreamRTAProperties* AProperties)>;

  // One borrowed task event: the handler the task had installed before the
  // activity started, and the activity's own handler for it.
  struct _trtaHandler {
    _tOnTriggered Saved;
    _tOnTriggered Handler;

    // Saved, then Handler (each when assigned), with the same arguments.
    void Call(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs) const;
    // Call, for a handler that serves one event: Handler is cleared before
    // anything is called, so a handler that installs itself (or another)
    // again for the next event keeps that installation.
    void CallOnce(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
    bool MatchHandler(const _tOnTriggered& AMethod) const { return Handler == AMethod; }
  };

  // The processor's flush handlers: the one found at the start, and the
  // pending completion.
  struct _trtaClientNotify {
    TNotifyEvent Default;
    TNotifyEvent Current;

    bool MatchCurrent(const TNotifyEvent& AMethod) const { return Current == AMethod; }
  };

  // The borrowed events, by entry.
  enum : int32_t {
    rtaeiGeneratorStarted = 0,     // stimulus Started
    rtaeiTriggerExpired = 1,       // processor TriggerExpired
    rtaeiGeneratorPeriodDone = 2,  // stimulus PeriodDone
    rtaeiGeneratorFinished = 3,    // stimulus Finished
  };
  static constexpr int32_t rtaHandlersCount = 4;

  TkyxMeasurement_TaskActivity();
  ~TkyxMeasurement_TaskActivity() override;
  // Creates the working copy of the processor's properties and its trigger
  // properties.
  void AfterConstruction() override;
  // Assertion failure while running.
  void BeforeDestruction() override;

  // --- State and lifecycle
  // Idle activity and a task required (assertions). Hooks the four events,
  // takes over the processor's flush, activates the processor, DoStart. When
  // DoStart raises: aborted, finished, and the exception goes on.
  void Start(TkyxMediaServerTask_RTA_Measurement* ATask, TkyxMediaServerTask_Statement* AStatement);
  // Running activity required (assertion): DoStop (when started), gives the
  // processor its flush handler back, unhooks the events, forgets task and
  // statement.
  void Finish();
  // Finish when running, else nothing.
  void Cancel();
  // Arms the completion for the next processor flush (AStimulusStop:
  // deactivates the stimulus now). Assertion failure without a task and
  // without a statement.
  void Complete(bool ASuccess, bool AStimulusStop);
  // A completion is armed and not yet served.
  bool IsCompletePending() const;

  // --- Properties
  // A task is assigned (false for no activity).
  static bool IsRunningOf(const TkyxMeasurement_TaskActivity* AActivity);
  bool IsRunning() const { return IsRunningOf(this); }
  // The start failed (true for no activity).
  static bool IsAbortedOf(const TkyxMeasurement_TaskActivity* AActivity);
  bool IsAborted() const { return IsAbortedOf(this); }
  // "(n/a)" for no activity, else LogDetailsGetInternal's text.
  static std::string LogDetailsGetOf(const TkyxMeasurement_TaskActivity* AActivity);
  std::string LogDetailsGet() const { return LogDetailsGetOf(this); }

  TkyxMediaServerTask_RTA_Measurement* TaskGet() const { return FTask; }
  TkyxMediaServerTask_Statement* StatementGet() const { return FStatement; }
  // The task's processor (running activity required: assertion).
  TkyxMediaStreamSink_BufferClient_RTA* ProcessorGet() const;
  // The task's stimulus (running activity required: assertion).
  TkyxMediaStreamSource_RTAClient_Generator* StimulusGet() const;
  TkyxMediaStreamRTAProperties* ProcessorPropertiesGet() const { return FProcessorProperties; }
  TkyxMediaStreamTriggerProperties* TriggerPropertiesGet() const { return FTriggerProperties; }
  // Entry AIndex of the borrowed events (ERangeError outside 0..3).
  const _trtaHandler& rtaHandlerGet(int32_t AIndex) const;
  const _trtaClientNotify& ProcessorFlushGet() const { return FProcessorFlush; }
  const TNotifyEvent& ProcessorFlushSingleGet() const { return FProcessorFlushSingle; }

  // --- Operations
  // Installs a one-shot flush handler: it must be assigned and none may be
  // installed yet (assertions).
  void ProcessorFlushSingleSet(const TNotifyEvent& AHandler);
  // AHandler edits a working copy of the processor's properties; when it
  // changed anything, the processor's properties are set from the copy.
  // Assigned handler and running activity required (assertions).
  void ProcessorPropertiesUpdate(const _tProcessorPropertiesUpdateProc& AHandler);
  // The handler of the stimulus's Finished event.
  void HandlerSet(const _tOnTriggered& AHandler);
  // Plays the stimulus ARepeatCount periods (keeping it playing when it
  // already plays them with AOnPeriodDone); every period done calls
  // AOnPeriodDone and, unless a start handler is pending, asks
  // AcquisionSchedule(arguments, 0). Running activity required.
  void StimulusRun(const _tOnTriggered& AOnPeriodDone, const _tOnTriggered& AOnExpired, int32_t ARepeatCount);
  // Restarts the stimulus for one period; when it starts, AOnStarted runs
  // once and one acquisition is scheduled from the start event. Running
  // activity required.
  void StimulusRestart(const _tOnTriggered& AOnStarted, const _tOnTriggered& AOnExpired);
  // Puts the processor's live trigger into periodic mode for APeriodCount
  // periods, without initial delay. Running activity required.
  void TriggerPeriodicReset(int32_t APeriodCount);
  // The task's DelayFactorsReset.
  void DelayFactorsReset();

  // --- Overridable, in slot order
  virtual void LogDetailsGetInternal(std::string& ADetails) const;
  // The task's AcquisionSchedule with the same arguments.
  virtual bool AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs, int32_t APeriodCount);
  // True: the stimulus's Finished event completes the activity with success.
  virtual bool IsDoneOnGeneratorFinished();
  virtual void DoStop();
  virtual void DoStart();

protected:
  // The borrowed events' handlers.
  void rtaeGeneratorStarted(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  void rtaeTriggerExpired(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  void rtaeGeneratorPeriodDone(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  void rtaeGeneratorFinished(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  // The processor's OnFlush while running: the previous handler, the
  // one-shot handler, the completion.
  void ProcessorFlush(TObject* ASender);
  // The two completions.
  void CompletedOnFlush(TObject* ASender);
  void FailedOnFlush(TObject* ASender);

private:
  // The source of entry AIndex and the activity's handler for it.
  TkyxMediaStream_RTAEventSource* rtaSourceGet(int32_t AIndex) const;
  _tOnTriggered rtaOwnHandlerGet(int32_t AIndex);
  void rtaHook(int32_t AIndex);
  void rtaUnhook(int32_t AIndex);
  void RunningCheck() const;

  _trtaHandler FrtaHandlers[rtaHandlersCount];
  _trtaClientNotify FProcessorFlush;
  TNotifyEvent FProcessorFlushSingle;
  bool FAborted = false;
  bool FStarted = false;
  TkyxMediaServerTask_Statement* FStatement = nullptr;
  TkyxMediaServerTask_RTA_Measurement* FTask = nullptr;
  TkyxMediaStreamRTAProperties* FProcessorProperties = nullptr;
  TkyxMediaStreamTriggerProperties* FTriggerProperties = nullptr;
};

class TkyxMeasurement_AcquisitionScheduler : public TObject {
  KYX_DECLARE_CLASS(TkyxMeasurement_AcquisitionScheduler, TObject)
public:
  enum _tAcquisitionScheduleResult : uint8_t {
    asrUnexpected = 0,  // nothing was scheduled
    asrScheduled = 1,   // handed to the trigger
    asrQueue = 2,       // kept for later, or nothing to schedule yet
  };

  // The run of one acquisition index.
  struct _tStateData {
    double AcquisitionDuration__ms = 0;
    // Generator events queued for acquisition; the length is the expected count.
    std::vector<TkyxMediaStream_RTAEventArgs> Acquisitions;
    int32_t AcquisitionsDone = 0;
    int32_t AcquisitionsQueued = 0;
    int32_t AcquisitionsScheduled = 0;
    // The trigger's initial delay of the first scheduled acquisition.
    double AcquisitionStarted__ms = 0;
    double StimulusPeriod__ms = 0;
    int32_t _StimulusPeriodsDone = 0;

    int32_t AcquisitionsExpected() const { return static_cast<int32_t>(Acquisitions.size()); }
  };

  // ACapacity acquisition indexes, at least 1 (assertion).
  explicit TkyxMeasurement_AcquisitionScheduler(int32_t ACapacity);

  // Every method taking an index raises ERangeError outside 0 .. capacity - 1.

  // Resets index AIndex for a run: AAquisitionCountMin acquisitions of
  // AAcquisitionDuration__ms, and at least AAquisitionDurationTotal_Min__ms
  // of them in total; at least one.
  void AcquisitionSetup(int32_t AIndex, double AStimulusPeriod__ms, double AAcquisitionDuration__ms,
                        int32_t AAquisitionCountMin, double AAquisitionDurationTotal_Min__ms);
  double AcquisitionTimeWindow__msGet(int32_t AIndex) const;
  // Starts the run of AIndex: the stimulus plays as many periods as
  // acquisitions are expected, counted by the scheduler.
  void AcquisitionsRun(TkyxMeasurement_TaskActivity* AActivity, int32_t AIndex,
                       const TkyxMeasurement_TaskActivity::_tOnTriggered& AOnExpired);
  // One generator period of AIndex's run (from the activity's
  // AcquisionSchedule): scheduled at once when nothing is in flight, else
  // queued. One trigger period is scheduled per acquisition.
  _tAcquisitionScheduleResult AcquisitionSchedule(TkyxMeasurement_TaskActivity* AActivity, int32_t AIndex,
                                                  const TkyxMediaStream_RTAEventArgs& AArgs, int32_t APeriodCount);
  // One acquisition of AIndex was processed: schedules the next queued one.
  _tAcquisitionScheduleResult AcquisitionDoneNotify(TkyxMeasurement_TaskActivity* AActivity, int32_t AIndex);
  // Every later AcquisitionSchedule and AcquisitionDoneNotify answers
  // asrUnexpected until the next AcquisitionsRun.
  void Stop() { FStopped = true; }

  bool StoppedGet() const { return FStopped; }
  int32_t CapacityGet() const { return static_cast<int32_t>(FStateData.size()); }
  int32_t Index_RunningGet() const { return FIndex_Running; }
  const _tStateData& StateDataGet(int32_t AIndex) const;

protected:
  // The stimulus period counter of the running index.
  void StimulusPeriodCount(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);

private:
  _tStateData& StateDataItem(int32_t AIndex);

  std::vector<_tStateData> FStateData;
  bool FStopped = false;
  int32_t FIndex_Running = -1;
};

class TkyxMeasurement_TaskActivityContinuousBase : public TkyxMeasurement_TaskActivity {
  KYX_DECLARE_CLASS(TkyxMeasurement_TaskActivityContinuousBase, TkyxMeasurement_TaskActivity)
public:
  explicit TkyxMeasurement_TaskActivityContinuousBase(int32_t ASchedulerCapacity);
  ~TkyxMeasurement_TaskActivityContinuousBase() override;

  TkyxMeasurement_AcquisitionScheduler* SchedulerGet() const { return FScheduler; }

private:
  TkyxMeasurement_AcquisitionScheduler* FScheduler = nullptr;
};

}  // namespace kyx
