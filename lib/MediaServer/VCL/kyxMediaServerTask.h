#pragma once
// The measurement task: a component that links one analysis controller, a
// recording endpoint with its analysis buffer client (the processor), a
// playback endpoint with its generator stream source (the stimulus), an
// ordered list of statements and a task template. It starts and stops all of
// them in a fixed order, watches the streams while it runs, runs its
// statements one after the other and stops itself once the last one has
// finished or the streams fail.
//
//   auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA>(form, "mstTask", manager);
//   task->TemplateSet(engineTemplate);
//   TkyxMediaServerTask_Statement* s = task->StatementsGet()->Add();
//   s->OnRunSet(TkyxMediaServerTask_Statement::TNotifyEvent::Of(form, &TForm::MeasureRun));
//   task->Run();                 // statements reset, endpoints, processor, stimulus, controller
//   ...  s->Done();              // the next Ready statement runs; after the last the task stops
//   task->Stop();
//
// A statement is a guarded state machine (Reset, Ready, Running, Done,
// Failed, Cancelled); a request made from inside another request's handler
// takes over the state the outer request was about to set, so a Fail from
// inside an OnDone handler leaves the statement Failed.
//
// A template carries the start, run, stop and endpoint-activation hooks that
// many tasks share; its Master runs its hooks too (before the own handler,
// after it for the stop).
//
// Everything here runs on the user-interface thread and takes no lock; the
// status timer is a timer of the clock service.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/Common/kyxNotifyableObjects_Collections.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/kyxMediaStreamReadouts.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Timers.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TkyxMediaServerTask_RTA;

// --- Statement ---------------------------------------------------------------------

// One step of a task. Allowed transitions (every other request fails the
// consistency check "Unexpected state change: <from> -> <to>"):
//   Reset -> Ready, Cancelled;  Ready -> Running, Failed, Cancelled;
//   Running -> Done, Failed;    Done -> Ready;  Failed -> Ready;
//   Cancelled -> Ready, Cancelled.
class TkyxMediaServerTask_Statement : public TkyxCollectionItem {
  KYX_DECLARE_CLASS(TkyxMediaServerTask_Statement, TkyxCollectionItem)
public:
  enum tState : uint8_t { mstssReset, mstssReady, mstssRunning, mstssDone, mstssFailed, mstssCancelled };
  using TNotifyEvent = TMethod<void(TkyxMediaServerTask_Statement* AStatement)>;

  // One change in progress; nested changes form a stack through PPending.
  struct _tStateChange {
    _tStateChange* PPending = nullptr;
    tState TargetState = mstssReset;
    // The state of this change has been set already, or must no longer be.
    bool Notified = false;
  };

  TkyxMediaServerTask_Statement();
  ~TkyxMediaServerTask_Statement() override;

  // The requests: StateChange to Ready (OnReset), Running (OnRun), Done
  // (OnDone), Failed (OnFail), Cancelled (OnCancelled).
  void Reset();
  void Run();
  void Done();
  void Fail();
  void Cancel();

  // The state is AState and no change is pending, or the innermost pending
  // change targets AState.
  bool IsState(tState AState) const;
  // The same; a missing statement counts as mstssReset.
  static bool IsStateOf(const TkyxMediaServerTask_Statement* AStatement, tState AState);
  // The display name, or ADefault for a missing statement.
  static std::string DisplayNameGetSafe(TkyxMediaServerTask_Statement* AStatement, const std::string& ADefault);

  // --- Published
  bool IsCancelledGet() const { return IsState(mstssCancelled); }
  bool IsDoneGet() const { return IsState(mstssDone); }
  bool IsReadyGet() const { return IsState(mstssReady); }
  bool IsRunningGet() const { return IsState(mstssRunning); }
  bool IsFailedGet() const { return IsState(mstssFailed); }
  tState StateGet() const { return FState; }
  const TNotifyEvent& OnCancelledGet() const { return FOnCancelled; }
  void OnCancelledSet(const TNotifyEvent& AValue) { FOnCancelled = AValue; }
  const TNotifyEvent& OnDoneGet() const { return FOnDone; }
  void OnDoneSet(const TNotifyEvent& AValue) { FOnDone = AValue; }
  const TNotifyEvent& OnFailGet() const { return FOnFail; }
  void OnFailSet(const TNotifyEvent& AValue) { FOnFail = AValue; }
  const TNotifyEvent& OnResetGet() const { return FOnReset; }
  void OnResetSet(const TNotifyEvent& AValue) { FOnReset = AValue; }
  const TNotifyEvent& OnRunGet() const { return FOnRun; }
  void OnRunSet(const TNotifyEvent& AValue) { FOnRun = AValue; }

  // FDisplayNameCustom when set, else the collection item's default.
  std::string DisplayName() override;
  // Stores the text, then the inherited behaviour.
  void SetDisplayName(const std::string& AValue) override;

  // Whether the table allows AFrom -> ATo.
  static bool TransitionAllowed(tState AFrom, tState ATo);

protected:
  // The guarded change to ATargetState, firing AEvent (when assigned) before
  // the state is set; see the unit's comment for nested requests.
  void StateChange(tState ATargetState, const TNotifyEvent& AEvent);

private:
  // Sets the state and announces "State" when it changes.
  void StateSet(tState AValue);

  std::string FDisplayNameCustom;
  TNotifyEvent FOnFail;
  TNotifyEvent FOnDone;
  TNotifyEvent FOnReset;
  TNotifyEvent FOnRun;
  tState FState = mstssReset;
  _tStateChange* FPStateChangePending = nullptr;
  TNotifyEvent FOnCancelled;
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaServerTask_Statement::tState)

// --- Template ----------------------------------------------------------------------

// Hooks shared by many tasks. Order of master and own handler:
//   DoTaskStarting              master, own   (each step skipped once the task is cancelled)
//   DoTaskRunning               master, own
//   DoTaskStopped               own, master
//   DoTaskEndpointActiveUpdate  master, own   (each step skipped once the task is cancelled)
// DoTaskStopped ends every start that reached DoTaskStarting: at the task's
// stop, or once a start ends without running (cancelled, aborted or raising).
// Each requires a task (consistency check). The chain of masters must not
// reach back to the template itself.
class TkyxMediaServerTaskTemplate : public TComponent {
  KYX_DECLARE_CLASS(TkyxMediaServerTaskTemplate, TComponent)
public:
  using _tTaskNotify = TMethod<void(TkyxMediaServerTask_RTA* ATask)>;
  using _tTaskEndpointActiveUpdate =
      TMethod<void(TkyxMediaServerTask_RTA* ATask, TkyxMediaStreamingRTAEndpoint* AEndpoint, bool AActive)>;
  using _tMasterLink = TkyxComponent_LinkT<TkyxMediaServerTaskTemplate>;

  explicit TkyxMediaServerTaskTemplate(TComponent* AOwner);
  ~TkyxMediaServerTaskTemplate() override;

  void AfterConstruction() override;

  virtual void DoTaskStarting(TkyxMediaServerTask_RTA* ATask);
  virtual void DoTaskRunning(TkyxMediaServerTask_RTA* ATask);
  virtual void DoTaskStopped(TkyxMediaServerTask_RTA* ATask);
  virtual void DoTaskEndpointActiveUpdate(TkyxMediaServerTask_RTA* ATask, TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                          bool AActive);

  // --- Published
  TkyxMediaServerTaskTemplate* MasterGet() const;
  // Consistency check, with nothing changed, when this template is AValue or
  // stands in AValue's chain of masters.
  void MasterSet(TkyxMediaServerTaskTemplate* AValue);
  const _tTaskEndpointActiveUpdate& OnTaskEndpointActiveUpdateGet() const { return FOnTaskEndpointActiveUpdate; }
  void OnTaskEndpointActiveUpdateSet(const _tTaskEndpointActiveUpdate& AValue) { FOnTaskEndpointActiveUpdate = AValue; }
  const _tTaskNotify& OnTaskRunningGet() const { return FOnTaskRunning; }
  void OnTaskRunningSet(const _tTaskNotify& AValue) { FOnTaskRunning = AValue; }
  const _tTaskNotify& OnTaskStartingGet() const { return FOnTaskStarting; }
  void OnTaskStartingSet(const _tTaskNotify& AValue) { FOnTaskStarting = AValue; }
  const _tTaskNotify& OnTaskStoppedGet() const { return FOnTaskStopped; }
  void OnTaskStoppedSet(const _tTaskNotify& AValue) { FOnTaskStopped = AValue; }

protected:
  // Clears the link field when the link component is removed.
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  _tMasterLink* FMasterRef = nullptr;
  _tTaskEndpointActiveUpdate FOnTaskEndpointActiveUpdate;
  _tTaskNotify FOnTaskRunning;
  _tTaskNotify FOnTaskStarting;
  _tTaskNotify FOnTaskStopped;
};

// --- Task --------------------------------------------------------------------------

class TkyxMediaServerTask_RTA : public TkyxMediaStreamingRTAComponent {
  KYX_DECLARE_CLASS(TkyxMediaServerTask_RTA, TkyxMediaStreamingRTAComponent)
public:
  using _tNotifyProc = TMethod<void(TkyxMediaServerTask_RTA* ASender)>;
  using _tNotifyStatementProc =
      TMethod<void(TkyxMediaServerTask_RTA* ASender, TkyxMediaServerTask_Statement* AStatement)>;
  using _tErrorReportProc = TMethod<void(TkyxMediaServerTask_RTA* ASender, const std::string& AMessage)>;

  using _tControllerLink = TkyxComponent_LinkT<TkyxMediaStreamingRTAController>;
  using _tEndpointLink = TkyxComponent_LinkT<TkyxMediaStreamingRTAEndpoint>;
  using _tProcessorLink = TkyxComponent_LinkT<TkyxMediaStreamSink_BufferClient_RTA>;
  using _tStimulusLink = TkyxComponent_LinkT<TkyxMediaStreamSource_RTAClient_Generator>;
  using _tTemplateLink = TkyxComponent_LinkT<TkyxMediaServerTaskTemplate>;

  // The statements, owned by the task.
  class _tStatements : public TkyxOwnedCollectionT<TkyxMediaServerTask_Statement> {
  public:
    explicit _tStatements(TPersistent* AOwner) : TkyxOwnedCollectionT<TkyxMediaServerTask_Statement>(AOwner) {}
    // From AIndexStartFrom (clamped to 0 and the last index) to the end, the
    // first statement for which IsState(mstssReady) holds, with true; false
    // and nullptr at the end; false with AStatement unchanged for an empty list.
    bool NextReadyGet(TkyxMediaServerTask_Statement*& AStatement, int32_t AIndexStartFrom) const;
    // The number of leading statements in state Done.
    int32_t Count_Done() const;
    // The first of the run of Failed statements at the end; nullptr when the
    // last statement is not Failed.
    TkyxMediaServerTask_Statement* FirstFailed() const;
    // nullptr for an empty list.
    TkyxMediaServerTask_Statement* Last() const;
  };

  // The status timer's interval when no buffer is longer.
  static constexpr uint32_t CRTAStatusCheckInterval__msMin = 50;

  explicit TkyxMediaServerTask_RTA(TComponent* AOwner);
  // Frees the readout definitions and the statements; the inherited
  // destruction frees the child sub-components.
  ~TkyxMediaServerTask_RTA() override;

  // Statements, links, status timer, readout definitions; a task made in a
  // designer (owner designing, not loading or reading) runs InitializedForce.
  void AfterConstruction() override;
  // Shutdown (a failure goes to the application's exception handler).
  void BeforeDestruction() override;

  // A task of class T named AName (owned by AOwner), with its own controller,
  // recording and playback endpoints, processor and stimulus, made as a form
  // resource makes them: owned by AOwner while it loads, children of the
  // task, named after the task, the controller's manager AManager (may be
  // nullptr), the endpoints' controller the task's, the processor's endpoint
  // the recording, the stimulus's the playback; then the task's links.
  template <class T>
  static T* CreateWithComponents(TComponent* AOwner, const std::string& AName, TkyxMediaStreamingRTAManager* AManager) {
    T* task = nullptr;
    ComponentsMake(AOwner, AName, AManager, [&](TComponent* AOwnerLoading) -> TkyxMediaServerTask_RTA* {
      task = kyx::Create<T>(AOwnerLoading);
      return task;
    });
    return task;
  }

  // --- Operations
  // StateUpdate(true) / StateUpdate(false).
  void Run();
  void Stop();
  // Starts (true) or stops (false) the task.
  void StateUpdate(bool ARunning);
  // Marks the task cancelled; the start sequence and the template hooks look at it.
  void Cancel();
  // Aborts a running task, stops it, deactivates input and output and shuts
  // down a controller that is the task's own child.
  void Shutdown();
  // OnErrorReport with the task and AMessage; whether a handler was assigned.
  bool DoErrorReport(const std::string& AMessage);
  // False when aborted, when an active endpoint timed out, or when the
  // endpoints' overrun counts add up to more than 0.
  bool RTAStatusValidCheck();
  // Design-time completion: the name and the missing sub-components.
  void InitializedForce();
  // The statement at AIndex; nullptr at or past the end.
  TkyxMediaServerTask_Statement* StatementByIndexGet(int32_t AIndex) const;

  // --- Published
  TkyxMediaStreamingRTAController* ControllerGet() const;
  void ControllerSet(TkyxMediaStreamingRTAController* AValue);
  TkyxMediaStreamingRTAEndpoint* PlaybackGet() const;
  void PlaybackSet(TkyxMediaStreamingRTAEndpoint* AValue);
  TkyxMediaStreamSink_BufferClient_RTA* ProcessorGet() const;
  void ProcessorSet(TkyxMediaStreamSink_BufferClient_RTA* AValue);
  TkyxMediaStreamingRTAEndpoint* RecordingGet() const;
  void RecordingSet(TkyxMediaStreamingRTAEndpoint* AValue);
  TkyxMediaStreamSource_RTAClient_Generator* StimulusGet() const;
  void StimulusSet(TkyxMediaStreamSource_RTAClient_Generator* AValue);
  TkyxMediaServerTaskTemplate* TemplateGet() const;
  void TemplateSet(TkyxMediaServerTaskTemplate* AValue);
  TkyxMediaStreamReadoutsDefs* ReadoutsDefsGet() const { return FReadoutsDefs; }
  // Copies AValue's definitions into the owned ones.
  void ReadoutsDefsSet(TkyxMediaStreamReadoutsDefs* AValue);
  const _tErrorReportProc& OnErrorReportGet() const { return FOnErrorReport; }
  void OnErrorReportSet(const _tErrorReportProc& AValue) { FOnErrorReport = AValue; }
  const _tNotifyProc& OnStartGet() const { return FOnStart; }
  void OnStartSet(const _tNotifyProc& AValue) { FOnStart = AValue; }
  const _tNotifyProc& OnStartingGet() const { return FOnStarting; }
  void OnStartingSet(const _tNotifyProc& AValue) { FOnStarting = AValue; }
  const _tNotifyStatementProc& OnStatementGet() const { return FOnStatement; }
  void OnStatementSet(const _tNotifyStatementProc& AValue) { FOnStatement = AValue; }
  const _tNotifyProc& OnStopGet() const { return FOnStop; }
  void OnStopSet(const _tNotifyProc& AValue) { FOnStop = AValue; }

  // --- Public
  bool StateChangingGet() const { return FStateChanging; }
  // The recording or the processor link holds a component.
  bool InputEnabledGet() const;
  // The playback or the stimulus link holds a component.
  bool OutputEnabledGet() const;
  bool IsAbortedGet() const { return FAborted; }
  bool IsCancelledGet() const { return FCancelled; }
  // Running and not IsFailed.
  bool IsExecutingGet() const;
  // Aborted or cancelled; otherwise whether the last statement not in state
  // Cancelled is Failed.
  bool IsFailedGet() const;
  bool IsRunningGet() const { return FRunning; }
  _tStatements* StatementsGet() const { return FStatements; }
  TDateTime TimeStartedGet() const { return FTimeStarted; }
  // The recording endpoint is linked and active, and FDeferActive is set or
  // the processor is linked and active.
  bool InputActiveGet() const;
  void InputActiveSet(bool AValue);
  // The same with the playback endpoint and the stimulus.
  bool OutputActiveGet() const;
  void OutputActiveSet(bool AValue);

  // --- Inspection
  ITimer* RTAStatusCheckTimerGet() const { return FRTAStatusCheckTimer.get(); }
  // When an invalid status stops the task (days); -1 when no stop is pending.
  TDateTime RTAStatusCheck_StopAtGet() const { return FRTAStatusCheck_StopAt; }
  bool ControllerRunningGet() const { return FControllerRunning; }
  bool DeferActiveGet() const { return FDeferActive; }

  // After the name changed, the links' default names and the sub-components
  // that bear them follow the new name.
  void SetName(const std::string& ANewName) override;

protected:
  // --- The steps that derived tasks extend
  // Running statements fail; statements neither Done nor Failed are cancelled.
  virtual void StatementsAbort();
  // Fires OnStart.
  virtual void DoStart();
  // Resets every statement, then fires OnStarting.
  virtual void DoStarting();
  // Running statements fail, Ready ones are cancelled; then OnStop.
  virtual void DoStop();
  virtual void DoStopped();
  virtual void DoStatementDone(TkyxMediaServerTask_Statement* AStatement);
  virtual void DoStatementFailed(TkyxMediaServerTask_Statement* AStatement);
  virtual void DoStatementRunning(TkyxMediaServerTask_Statement* AStatement);
  // The stream-loss watch over the processor and the stimulus.
  virtual void StreamClientPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                           const std::string& APropertyName);

  // Clears a removed link; the owner's removal shuts the task down.
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  // One tick of the status timer.
  void RTAStatusCheckTimerTimer();

private:
  // Makes the task (through AMake, owner loading) and its sub-components.
  static void ComponentsMake(TComponent* AOwner, const std::string& AName, TkyxMediaStreamingRTAManager* AManager,
                             const std::function<TkyxMediaServerTask_RTA*(TComponent*)>& AMake);

  bool RunInternal();
  void StopInternal();
  // Template, endpoint and cancellation: see the design of the activation.
  void EndpointActiveUpdate(TkyxMediaStreamingRTAEndpoint* AEndpoint, bool AValue);
  // Finds and runs the first Ready statement after a start (or stops).
  void StateUpdateClose();
  void StatementStateChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                             const std::string& APropertyName);
  void StatementChain(TkyxMediaServerTask_Statement* AStatement);
  // Max(50 ms, 2 x the longer buffer of stimulus and processor).
  uint32_t RTAStatusCheckIntervalGet() const;
  void ControllerPause();

  // Link handlers.
  void ControllerRefChanged(_tControllerLink* ALink, TkyxMediaStreamingRTAController* APrevious);
  void PlaybackRefChanged(_tEndpointLink* ALink, TkyxMediaStreamingRTAEndpoint* APrevious);
  void RecordingRefChanged(_tEndpointLink* ALink, TkyxMediaStreamingRTAEndpoint* APrevious);
  void ProcessorRefChanged(_tProcessorLink* ALink, TkyxMediaStreamSink_BufferClient_RTA* APrevious);
  void StimulusRefChanged(_tStimulusLink* ALink, TkyxMediaStreamSource_RTAClient_Generator* APrevious);
  _tControllerLink* ControllerRefForce();
  _tEndpointLink* PlaybackRefForce();
  _tProcessorLink* ProcessorRefForce();
  _tEndpointLink* RecordingRefForce();
  _tStimulusLink* StimulusRefForce();
  _tTemplateLink* TemplateRefForce();

  _tControllerLink* FControllerRef = nullptr;
  _tEndpointLink* FPlaybackRef = nullptr;
  _tProcessorLink* FProcessorRef = nullptr;
  TkyxMediaStreamReadoutsDefs* FReadoutsDefs = nullptr;
  _tEndpointLink* FRecordingRef = nullptr;
  _tStimulusLink* FStimulusRef = nullptr;
  _tTemplateLink* FTemplateRef = nullptr;
  bool FAborted = false;
  bool FCancelled = false;
  bool FControllerRunning = false;
  bool FDeferActive = false;
  bool FRunning = false;
  bool FStateChanging = false;
  _tNotifyProc FOnStart;
  _tNotifyProc FOnStarting;
  _tNotifyProc FOnStop;
  _tNotifyStatementProc FOnStatement;
  std::unique_ptr<ITimer> FRTAStatusCheckTimer;
  TDateTime FRTAStatusCheck_StopAt = -1;
  _tStatements* FStatements = nullptr;
  TDateTime FTimeStarted = 0;
  _tErrorReportProc FOnErrorReport;
};

// --- Sub-components ------------------------------------------------------------------

// The classes of a task's own sub-components; they add nothing to their bases.
class TkyxMediaServerTaskComponent_Controller : public TkyxMediaStreamingRTAController {
  KYX_DECLARE_CLASS(TkyxMediaServerTaskComponent_Controller, TkyxMediaStreamingRTAController)
public:
  using TkyxMediaStreamingRTAController::TkyxMediaStreamingRTAController;
};

class TkyxMediaServerTaskComponent_Endpoint : public TkyxMediaStreamingRTAEndpoint {
  KYX_DECLARE_CLASS(TkyxMediaServerTaskComponent_Endpoint, TkyxMediaStreamingRTAEndpoint)
public:
  using TkyxMediaStreamingRTAEndpoint::TkyxMediaStreamingRTAEndpoint;
};

class TkyxMediaServerTaskComponent_Processor : public TkyxMediaStreamSink_BufferClient_RTA {
  KYX_DECLARE_CLASS(TkyxMediaServerTaskComponent_Processor, TkyxMediaStreamSink_BufferClient_RTA)
public:
  using TkyxMediaStreamSink_BufferClient_RTA::TkyxMediaStreamSink_BufferClient_RTA;
};

class TkyxMediaServerTaskComponent_Stimulus : public TkyxMediaStreamSource_RTAClient_Generator {
  KYX_DECLARE_CLASS(TkyxMediaServerTaskComponent_Stimulus, TkyxMediaStreamSource_RTAClient_Generator)
public:
  using TkyxMediaStreamSource_RTAClient_Generator::TkyxMediaStreamSource_RTAClient_Generator;
};

// Registers the task's classes by name (tasks, templates, sub-components),
// as form resources name them.
void kyxMediaServerTask_Register();

}  // namespace kyx
