/*
 * Runs a measurement task: it brings endpoints, their stream clients and a controller into
 * operation together and works through an ordered list of statements. Run and Stop lead to
 * StateUpdate, which calls RunInternal or StopInternal under FStateChanging; StateUpdateClose then
 * starts the first ready statement. State changes of statements return through
 * StatementStateChanged, and StatementChain runs the next one or stops the task. A chain of
 * templates hears of starts, stops and endpoint switches. Cancel only sets a flag that a start
 * reads between its steps, while a timer stops a running task when its streams stay in trouble.
 */
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

// EnumNameGet takes the names in the message about a refused state change from this type
// information.
KYX_ENUM_TYPEINFO(TkyxMediaServerTask_Statement::tState, "mstssReset", "mstssReady", "mstssRunning", "mstssDone",
                  "mstssFailed", "mstssCancelled")

KYX_IMPLEMENT_CLASS(TkyxMediaServerTask_Statement) {
  // The six properties have a getter and no setter: a state changes through Reset, Run, Done, Fail
  // and Cancel, which check the transition. StatementStateChanged compares with the literal name
  // "State", so renaming it in StateSet would stop the chaining of statements.
  b.Prop("State", &TkyxMediaServerTask_Statement::StateGet);
  b.Prop("IsCancelled", &TkyxMediaServerTask_Statement::IsCancelledGet);
  b.Prop("IsDone", &TkyxMediaServerTask_Statement::IsDoneGet);
  b.Prop("IsReady", &TkyxMediaServerTask_Statement::IsReadyGet);
  b.Prop("IsRunning", &TkyxMediaServerTask_Statement::IsRunningGet);
  b.Prop("IsFailed", &TkyxMediaServerTask_Statement::IsFailedGet);
}

KYX_IMPLEMENT_CLASS(TkyxMediaServerTaskTemplate) {
  b.Prop("Master", &TkyxMediaServerTaskTemplate::MasterGet, &TkyxMediaServerTaskTemplate::MasterSet);
}

KYX_IMPLEMENT_CLASS(TkyxMediaServerTask_RTA) {
  b.Prop("Controller", &TkyxMediaServerTask_RTA::ControllerGet, &TkyxMediaServerTask_RTA::ControllerSet);
  b.Prop("Playback", &TkyxMediaServerTask_RTA::PlaybackGet, &TkyxMediaServerTask_RTA::PlaybackSet);
  b.Prop("Processor", &TkyxMediaServerTask_RTA::ProcessorGet, &TkyxMediaServerTask_RTA::ProcessorSet);
  b.Prop("Recording", &TkyxMediaServerTask_RTA::RecordingGet, &TkyxMediaServerTask_RTA::RecordingSet);
  b.Prop("Stimulus", &TkyxMediaServerTask_RTA::StimulusGet, &TkyxMediaServerTask_RTA::StimulusSet);
  b.Prop("Template", &TkyxMediaServerTask_RTA::TemplateGet, &TkyxMediaServerTask_RTA::TemplateSet);
  b.Prop("ReadoutsDefs", &TkyxMediaServerTask_RTA::ReadoutsDefsGet, &TkyxMediaServerTask_RTA::ReadoutsDefsSet);
}

KYX_IMPLEMENT_CLASS(TkyxMediaServerTaskComponent_Controller) {}
KYX_IMPLEMENT_CLASS(TkyxMediaServerTaskComponent_Endpoint) {}
KYX_IMPLEMENT_CLASS(TkyxMediaServerTaskComponent_Processor) {}
KYX_IMPLEMENT_CLASS(TkyxMediaServerTaskComponent_Stimulus) {}

namespace {

// Date-times here are days as a double, so seconds are divided by this: one second is 1 / 86400,
// about 0.0000116 days.
constexpr double CMstSecondsPerDay = 86400.0;
// A tick that lands on the stop moment itself does not count as past it: a
// date-time (days as a double) carries rounding noise of about a microsecond.
constexpr double CMstStopTolerance__days = 1e-4 / CMstSecondsPerDay;
// The designer's default name of a new task.
const char* const CMstDesignerDefaultName = "kyxMediaServerTask_RTA1";

// The suffixes serve twice, in the names of components made here and in the default names of the
// links, so both must use the same constants. A task "mstTask" gets the controller
// "mstTask_Controller".
const char* const CMstSuffixController = "_Controller";
const char* const CMstSuffixPlayback = "_Playback";
const char* const CMstSuffixProcessor = "_Processor";
const char* const CMstSuffixRecording = "_Recording";
const char* const CMstSuffixStimulus = "_Stimulus";

// Runs AProc; an exception of the platform's kind goes to the application's
// exception handler instead of leaving.
template <class F>
void MstReported(F&& AProc) {
  // Used for clean-up steps, so that one failing step does not keep the following ones from
  // running. What is not derived from std::exception passes through.
  try {
    AProc();
  } catch (const std::exception& e) {
    ApplicationExceptionReport(e);
  }
}

// Tells the three end states from the others. StateChange uses it to decide whether a statement
// whose handler raised must still be failed.
bool MstStateFinished(TkyxMediaServerTask_Statement::tState AState) {
  return AState == TkyxMediaServerTask_Statement::mstssDone || AState == TkyxMediaServerTask_Statement::mstssFailed ||
         AState == TkyxMediaServerTask_Statement::mstssCancelled;
}

// A buffer duration rounded to whole milliseconds (halves to even); 0 for no client.
int64_t MstBufferDurationRounded(const TkyxMediaStreamConnection_RTAClient* AClient) {
  // With the default rounding mode 10.5 gives 10 and 11.5 gives 12. The 0 for no client lets
  // RTAStatusCheckIntervalGet take the larger of two durations without a case of its own.
  if (AClient == nullptr) return 0;
  return static_cast<int64_t>(std::nearbyint(AClient->BufferDuration__msGet()));
}

}  // namespace

// --- Statement ---------------------------------------------------------------------

TkyxMediaServerTask_Statement::TkyxMediaServerTask_Statement() = default;

TkyxMediaServerTask_Statement::~TkyxMediaServerTask_Statement() = default;

// Reset leads to mstssReady, not to mstssReset; no allowed transition leads back to mstssReset.
void TkyxMediaServerTask_Statement::Reset() { StateChange(mstssReady, FOnReset); }
void TkyxMediaServerTask_Statement::Run() { StateChange(mstssRunning, FOnRun); }
void TkyxMediaServerTask_Statement::Done() { StateChange(mstssDone, FOnDone); }
void TkyxMediaServerTask_Statement::Fail() { StateChange(mstssFailed, FOnFail); }
void TkyxMediaServerTask_Statement::Cancel() { StateChange(mstssCancelled, FOnCancelled); }

// While a change is under way the answer is the target of the innermost request, not the stored
// state. Inside an OnRun handler, IsState(mstssRunning) is therefore true although FState is still
// mstssReady.
bool TkyxMediaServerTask_Statement::IsState(tState AState) const {
  if (FPStateChangePending != nullptr) return FPStateChangePending->TargetState == AState;
  return FState == AState;
}

// No statement counts as one in mstssReset, so a caller can ask without a null test.
bool TkyxMediaServerTask_Statement::IsStateOf(const TkyxMediaServerTask_Statement* AStatement, tState AState) {
  if (AStatement == nullptr) return AState == mstssReset;
  return AStatement->IsState(AState);
}

std::string TkyxMediaServerTask_Statement::DisplayNameGetSafe(TkyxMediaServerTask_Statement* AStatement,
                                                              const std::string& ADefault) {
  return AStatement != nullptr ? AStatement->DisplayName() : ADefault;
}

// The custom name wins as long as it is not empty; setting an empty one brings back the inherited
// name.
std::string TkyxMediaServerTask_Statement::DisplayName() {
  return FDisplayNameCustom.empty() ? TkyxCollectionItem::DisplayName() : FDisplayNameCustom;
}

void TkyxMediaServerTask_Statement::SetDisplayName(const std::string& AValue) {
  FDisplayNameCustom = AValue;
  TkyxCollectionItem::SetDisplayName(AValue);
}

// The table of permitted moves. A running statement can end as done or failed but cannot be
// cancelled, which is why the abort and stop code fails it instead. Ready to ready is refused, so
// a stop must clear ready statements before the next start resets them. Cancelled to cancelled is
// allowed because StatementsAbort also cancels statements that are cancelled already.
bool TkyxMediaServerTask_Statement::TransitionAllowed(tState AFrom, tState ATo) {
  switch (AFrom) {
    case mstssReset:
      return ATo == mstssReady || ATo == mstssCancelled;
    case mstssReady:
      return ATo == mstssRunning || ATo == mstssFailed || ATo == mstssCancelled;
    case mstssRunning:
      return ATo == mstssDone || ATo == mstssFailed;
    case mstssDone:
    case mstssFailed:
      return ATo == mstssReady;
    case mstssCancelled:
      return ATo == mstssReady || ATo == mstssCancelled;
  }
  return false;
}

void TkyxMediaServerTask_Statement::StateSet(tState AValue) {
  // The update is announced under the name "State", which is the message the task's
  // StatementStateChanged waits for.
  TkyxPersistent::PropertyUpdateTC<tState>(this, "State", FState, AValue);
}

// Requests may nest, because a handler can ask for the next change while its own is under way.
// Each request is a record on the stack, linked to the enclosing one by PPending. Example: Run
// calls OnRun, which calls Done. The inner request first sets mstssRunning for the outer one and
// marks it Notified, then calls OnDone and sets mstssDone. Back in Run, the Notified mark keeps
// mstssRunning from being set again.
void TkyxMediaServerTask_Statement::StateChange(tState ATargetState, const TNotifyEvent& AEvent) {
  _tStateChange change;
  change.PPending = FPStateChangePending;
  change.TargetState = ATargetState;
  FPStateChangePending = &change;
  // Unlinks the record on every way out, exceptions included; otherwise FPStateChangePending would
  // point to a dead stack frame.
  struct TPop {
    TkyxMediaServerTask_Statement* Self;
    _tStateChange* Change;
    ~TPop() { Self->FPStateChangePending = Change->PPending; }
  } pop{this, &change};

  // A Fail asked for during OnDone leaves the enclosing mstssDone unset, since done to failed is
  // not permitted. The state is still mstssRunning then, from which the failure is a valid move.
  if (_tStateChange* enclosing = change.PPending; enclosing != nullptr) {
    // The enclosing change hands its state over now. One that has been
    // handed over already (or must not be set) stays as it is: setting it
    // again would, say, turn a Fail requested from an OnDone handler back
    // into Done when that handler asks for one more change.
    if (!enclosing->Notified && !(enclosing->TargetState == mstssDone && ATargetState == mstssFailed))
      StateSet(enclosing->TargetState);
    enclosing->Notified = true;
  }

  // The check uses FState after the enclosing change was handed over, so a nested request is
  // judged from the state its caller has just reached. It stands before the try block, so that a
  // refused request does not fail the statement by way of the handler below.
  if (!TransitionAllowed(FState, ATargetState)) {
    const TTypeInfo* info = TypeInfo<tState>();
    AssertFailed(Format("Unexpected state change: %s -> %s",
                        {EnumNameGet(info, static_cast<int64_t>(FState)), EnumNameGet(info, static_cast<int64_t>(ATargetState))})
                     .c_str(),
                 __FILE__, __LINE__);
  }

  try {
    // The handler runs before the state is set and announced. For OnDone this means that its work
    // is finished before the announcement starts the next statement.
    if (AEvent.Assigned()) AEvent(this);
    if (!change.Notified) StateSet(ATargetState);
  } catch (...) {
    // A statement must not stay ready or running after its handler raised. When OnRun raises, Fail
    // runs nested in this request: it sets mstssRunning first, calls OnFail and ends in
    // mstssFailed. A statement still in an end state keeps it, for instance a done one whose
    // OnReset raised.
    if (!MstStateFinished(FState)) {
      // A failing Fail still ends Failed, without its handler once more.
      if (ATargetState == mstssFailed)
        MstReported([this] { StateSet(mstssFailed); });
      else
        MstReported([this] { Fail(); });
    }
    throw;
  }
}

// --- Template ----------------------------------------------------------------------

TkyxMediaServerTaskTemplate::TkyxMediaServerTaskTemplate(TComponent* AOwner) : TComponent(AOwner) {}

TkyxMediaServerTaskTemplate::~TkyxMediaServerTaskTemplate() = default;

void TkyxMediaServerTaskTemplate::AfterConstruction() {
  TComponent::AfterConstruction();
  // The link is made early so that it exists before a master is set; MasterGet still allows for a
  // missing link, which Notification can cause.
  _tMasterLink::Force(FMasterRef, this);
}

TkyxMediaServerTaskTemplate* TkyxMediaServerTaskTemplate::MasterGet() const {
  return FMasterRef != nullptr ? FMasterRef->InstanceGet() : nullptr;
}

void TkyxMediaServerTaskTemplate::MasterSet(TkyxMediaServerTaskTemplate* AValue) {
  // The chain of masters stays free of cycles: neither AValue nor any of its
  // masters may be this template, or the hooks would call each other for ever.
  for (const TkyxMediaServerTaskTemplate* t = AValue; t != nullptr; t = t->MasterGet()) KYX_ASSERT(t != this);
  // Force also covers the case that Notification has cleared the reference, by making a new link.
  _tMasterLink::Force(FMasterRef, this)->InstanceSet(AValue);
}

void TkyxMediaServerTaskTemplate::DoTaskStarting(TkyxMediaServerTask_RTA* ATask) {
  KYX_ASSERT(ATask != nullptr);
  // The master goes first, so the outermost template prepares the task before the more specific
  // ones. The cancel flag is read again after its hook, because the master may have cancelled the
  // start.
  if (!ATask->IsCancelledGet())
    if (TkyxMediaServerTaskTemplate* master = MasterGet()) master->DoTaskStarting(ATask);
  if (!ATask->IsCancelledGet() && FOnTaskStarting.Assigned()) FOnTaskStarting(ATask);
}

void TkyxMediaServerTaskTemplate::DoTaskRunning(TkyxMediaServerTask_RTA* ATask) {
  KYX_ASSERT(ATask != nullptr);
  // No cancel test is needed here: RunInternal calls this only after its last check of the flag.
  if (TkyxMediaServerTaskTemplate* master = MasterGet()) master->DoTaskRunning(ATask);
  if (FOnTaskRunning.Assigned()) FOnTaskRunning(ATask);
}

void TkyxMediaServerTaskTemplate::DoTaskStopped(TkyxMediaServerTask_RTA* ATask) {
  KYX_ASSERT(ATask != nullptr);
  // The order is the reverse of the start, so a template takes down its own set-up before its
  // master does. This hook does not look at the cancel flag, so a template whose starting hook was
  // skipped by a cancel still hears the stop.
  if (FOnTaskStopped.Assigned()) FOnTaskStopped(ATask);
  if (TkyxMediaServerTaskTemplate* master = MasterGet()) master->DoTaskStopped(ATask);
}

void TkyxMediaServerTaskTemplate::DoTaskEndpointActiveUpdate(TkyxMediaServerTask_RTA* ATask,
                                                             TkyxMediaStreamingRTAEndpoint* AEndpoint, bool AActive) {
  KYX_ASSERT(ATask != nullptr);
  // Same order and same double test as at the start: a cancel by the master keeps this template's
  // handler from being called.
  if (!ATask->IsCancelledGet())
    if (TkyxMediaServerTaskTemplate* master = MasterGet()) master->DoTaskEndpointActiveUpdate(ATask, AEndpoint, AActive);
  if (!ATask->IsCancelledGet() && FOnTaskEndpointActiveUpdate.Assigned())
    FOnTaskEndpointActiveUpdate(ATask, AEndpoint, AActive);
}

void TkyxMediaServerTaskTemplate::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  // The link is a component itself and can be freed on its own; the reference is cleared so that
  // MasterGet does not read a freed link.
  if (AOperation == opRemove && AComponent != nullptr && AComponent == FMasterRef) FMasterRef = nullptr;
}

// --- Statement list ----------------------------------------------------------------

bool TkyxMediaServerTask_RTA::_tStatements::NextReadyGet(TkyxMediaServerTask_Statement*& AStatement,
                                                         int32_t AIndexStartFrom) const {
  // On an empty list AStatement stays as the caller passed it, so callers start with a null
  // pointer.
  const int32_t count = Count();
  if (count == 0) return false;
  // The start index is clamped into the list: -1 begins at 0, and 3 in a list of three begins at
  // 2. Chaining on from the last statement thus looks at that statement once more, finds it
  // finished and answers false.
  for (int32_t i = std::clamp(AIndexStartFrom, 0, count - 1); i < count; ++i) {
    TkyxMediaServerTask_Statement* const statement = ItemGet(i);
    if (statement->IsState(TkyxMediaServerTask_Statement::mstssReady)) {
      AStatement = statement;
      return true;
    }
  }
  AStatement = nullptr;
  return false;
}

// Counts the done statements at the head of the list and stops at the first other one: done, done,
// cancelled, done gives 2.
int32_t TkyxMediaServerTask_RTA::_tStatements::Count_Done() const {
  int32_t result = 0;
  while (result < Count() && ItemGet(result)->IsState(TkyxMediaServerTask_Statement::mstssDone)) ++result;
  return result;
}

// Walks back from the end while statements are failed and returns the earliest of that closing
// run. Failed, done, failed, failed gives the third statement; a last statement that is not failed
// gives null.
TkyxMediaServerTask_Statement* TkyxMediaServerTask_RTA::_tStatements::FirstFailed() const {
  TkyxMediaServerTask_Statement* result = nullptr;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TkyxMediaServerTask_Statement* const statement = ItemGet(i);
    if (!statement->IsState(TkyxMediaServerTask_Statement::mstssFailed)) break;
    result = statement;
  }
  return result;
}

TkyxMediaServerTask_Statement* TkyxMediaServerTask_RTA::_tStatements::Last() const {
  return Count() > 0 ? ItemGet(Count() - 1) : nullptr;
}

// --- Task: construction --------------------------------------------------------------

TkyxMediaServerTask_RTA::TkyxMediaServerTask_RTA(TComponent* AOwner) : TkyxMediaStreamingRTAComponent(AOwner) {}

TkyxMediaServerTask_RTA::~TkyxMediaServerTask_RTA() {
  // The timer goes first because its callback holds this task and reads its links and statements.
  FRTAStatusCheckTimer.reset();
  delete FReadoutsDefs;
  FReadoutsDefs = nullptr;
  if (FStatements != nullptr) {
    // The handler is removed before the list is deleted, so that nothing the list announces while
    // going down reaches StatementStateChanged.
    PropertyChangeNotificationRemoveFrom(FStatements, this);
    delete FStatements;
    FStatements = nullptr;
  }
}

void TkyxMediaServerTask_RTA::AfterConstruction() {
  // The list and the links are made before the inherited step, so that they exist for whatever
  // that step calls on this task. The statement handler is attached while the list is still empty.
  FStatements = new _tStatements(this);
  PropertyChangeNotificationAddTo(FStatements,
                                  TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaServerTask_RTA::StatementStateChanged));
  ControllerRefForce();
  PlaybackRefForce();
  ProcessorRefForce();
  RecordingRefForce();
  StimulusRefForce();
  TemplateRefForce();
  TkyxMediaStreamingRTAComponent::AfterConstruction();
  try {
    FRTAStatusCheckTimer = ClockServiceGet()->TimerCreate();
    FRTAStatusCheckTimer->EnabledSet(false);
    // This interval is provisional; RunInternal sets one derived from the buffer durations before
    // it enables the timer.
    FRTAStatusCheckTimer->IntervalSet(100);
    FRTAStatusCheckTimer->OnTimerSet([this] { MstReported([this] { RTAStatusCheckTimerTimer(); }); });
  } catch (const EInvalidOperation&) {
    // No timer service yet: the start makes the timer.
    FRTAStatusCheckTimer.reset();
  }
  FStateChanging = false;
  FReadoutsDefs = new TkyxMediaStreamReadoutsDefs(this);
  FDeferActive = false;
  if (TComponent* owner = Owner()) {
    // Asks the owner to report its removal, which Notification answers with a Shutdown.
    owner->FreeNotification(this);
    const TComponentState state = owner->ComponentState();
    // Only a task newly placed in the designer gets its name and sub-components made here. While
    // the owner loads, they come from its stored form and must not be doubled.
    if (state.Contains(csDesigning) && !state.Contains(csLoading) && !state.Contains(csReading)) InitializedForce();
  }
}

void TkyxMediaServerTask_RTA::BeforeDestruction() {
  // Marked destroying first, so that the shutdown of a stopped task does not
  // repeat OnStop into an owner that may be going away itself.
  Destroying();
  // An exception must not leave a deletion.
  MstReported([this] { Shutdown(); });
  // The clients can outlive the task, so its handler is taken off them here, while the links can
  // still be read.
  if (TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet()) PropertyChangeNotificationRemoveFrom(processor, this);
  if (TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet())
    PropertyChangeNotificationRemoveFrom(stimulus, this);
  TkyxMediaStreamingRTAComponent::BeforeDestruction();
}

void TkyxMediaServerTask_RTA::ComponentsMake(TComponent* AOwner, const std::string& AName,
                                             TkyxMediaStreamingRTAManager* AManager,
                                             const std::function<TkyxMediaServerTask_RTA*(TComponent*)>& AMake) {
  // As a form resource: the owner loads while its components are made, so
  // that the clients stay when their stream disconnects.
  const bool wasLoading = AOwner != nullptr && AOwner->ComponentState().Contains(csLoading);
  if (AOwner != nullptr) AOwner->ComponentStateInclude(csLoading);
  // Removes the loading mark only when it was set here; an owner that was loading already keeps
  // it. It runs on exceptions too.
  struct TLoadingRestore {
    TComponent* Owner;
    bool Was;
    ~TLoadingRestore() {
      if (Owner != nullptr && !Was) Owner->ComponentStateExclude(csLoading);
    }
  } restore{AOwner, wasLoading};

  TkyxMediaServerTask_RTA* const task = AMake(AOwner);
  try {
    task->SetName(AName);
    // The components belong to AOwner but have the task as parent. The parent is what Shutdown
    // checks to see whether a controller is the task's own.
    auto child = [&](auto* AComponent, const char* ASuffix) {
      AComponent->ParentSet(task);
      AComponent->SetName(AName + ASuffix);
      return AComponent;
    };
    auto* controller = child(kyx::Create<TkyxMediaServerTaskComponent_Controller>(AOwner), CMstSuffixController);
    auto* recording = child(kyx::Create<TkyxMediaServerTaskComponent_Endpoint>(AOwner), CMstSuffixRecording);
    auto* playback = child(kyx::Create<TkyxMediaServerTaskComponent_Endpoint>(AOwner), CMstSuffixPlayback);
    auto* processor = child(kyx::Create<TkyxMediaServerTaskComponent_Processor>(AOwner), CMstSuffixProcessor);
    auto* stimulus = child(kyx::Create<TkyxMediaServerTaskComponent_Stimulus>(AOwner), CMstSuffixStimulus);
    // The parts are linked to each other before the task gets them. RecordingRefChanged then finds
    // the processor already on this endpoint and leaves it alone.
    processor->EndpointSet(recording);
    stimulus->EndpointSet(playback);
    recording->ControllerSet(controller);
    playback->ControllerSet(controller);
    controller->ManagerSet(AManager);
    task->ControllerSet(controller);
    task->PlaybackSet(playback);
    task->ProcessorSet(processor);
    task->RecordingSet(recording);
    task->StimulusSet(stimulus);
  } catch (...) {
    // AMake runs outside the try block, so there is a task to delete whenever this point is
    // reached.
    delete task;
    throw;
  }
}

// --- Task: links -------------------------------------------------------------------------

// The sub-component link in AField, made on first use with its handler and
// the default name of the sub-component (the task's name and ASuffix).
namespace {
template <class L, class H>
L* MstLinkForce(TkyxMediaServerTask_RTA* ATask, L*& AField, H AHandler, const char* ASuffix) {
  // Remembered before Force, which fills AField. The default name is set only for a new link, so a
  // later call does not overwrite a name that SetName has moved on.
  const bool made = AField == nullptr;
  L* link = L::Force(AField, ATask, L::TOnInstanceChanged::Of(ATask, AHandler));
  if (made) link->InstanceNameDefaultSet(ATask->Name() + ASuffix);
  return link;
}
}  // namespace

TkyxMediaServerTask_RTA::_tControllerLink* TkyxMediaServerTask_RTA::ControllerRefForce() {
  return MstLinkForce(this, FControllerRef, &TkyxMediaServerTask_RTA::ControllerRefChanged, CMstSuffixController);
}

TkyxMediaServerTask_RTA::_tEndpointLink* TkyxMediaServerTask_RTA::PlaybackRefForce() {
  return MstLinkForce(this, FPlaybackRef, &TkyxMediaServerTask_RTA::PlaybackRefChanged, CMstSuffixPlayback);
}

TkyxMediaServerTask_RTA::_tProcessorLink* TkyxMediaServerTask_RTA::ProcessorRefForce() {
  return MstLinkForce(this, FProcessorRef, &TkyxMediaServerTask_RTA::ProcessorRefChanged, CMstSuffixProcessor);
}

TkyxMediaServerTask_RTA::_tEndpointLink* TkyxMediaServerTask_RTA::RecordingRefForce() {
  return MstLinkForce(this, FRecordingRef, &TkyxMediaServerTask_RTA::RecordingRefChanged, CMstSuffixRecording);
}

TkyxMediaServerTask_RTA::_tStimulusLink* TkyxMediaServerTask_RTA::StimulusRefForce() {
  return MstLinkForce(this, FStimulusRef, &TkyxMediaServerTask_RTA::StimulusRefChanged, CMstSuffixStimulus);
}

// The template link has neither a change handler nor a default name: no other component has to
// follow a change of template.
TkyxMediaServerTask_RTA::_tTemplateLink* TkyxMediaServerTask_RTA::TemplateRefForce() {
  return _tTemplateLink::Force(FTemplateRef, this);
}

// The getters do not make a link; they answer null until there is a valid one. The setters make it
// on demand through the matching Force method.
TkyxMediaStreamingRTAController* TkyxMediaServerTask_RTA::ControllerGet() const {
  return _tControllerLink::IsValid(FControllerRef) ? FControllerRef->InstanceGet() : nullptr;
}
void TkyxMediaServerTask_RTA::ControllerSet(TkyxMediaStreamingRTAController* AValue) {
  ControllerRefForce()->InstanceSet(AValue);
}
TkyxMediaStreamingRTAEndpoint* TkyxMediaServerTask_RTA::PlaybackGet() const {
  return _tEndpointLink::IsValid(FPlaybackRef) ? FPlaybackRef->InstanceGet() : nullptr;
}
void TkyxMediaServerTask_RTA::PlaybackSet(TkyxMediaStreamingRTAEndpoint* AValue) { PlaybackRefForce()->InstanceSet(AValue); }
TkyxMediaStreamSink_BufferClient_RTA* TkyxMediaServerTask_RTA::ProcessorGet() const {
  return _tProcessorLink::IsValid(FProcessorRef) ? FProcessorRef->InstanceGet() : nullptr;
}
void TkyxMediaServerTask_RTA::ProcessorSet(TkyxMediaStreamSink_BufferClient_RTA* AValue) {
  ProcessorRefForce()->InstanceSet(AValue);
}
TkyxMediaStreamingRTAEndpoint* TkyxMediaServerTask_RTA::RecordingGet() const {
  return _tEndpointLink::IsValid(FRecordingRef) ? FRecordingRef->InstanceGet() : nullptr;
}
void TkyxMediaServerTask_RTA::RecordingSet(TkyxMediaStreamingRTAEndpoint* AValue) {
  RecordingRefForce()->InstanceSet(AValue);
}
TkyxMediaStreamSource_RTAClient_Generator* TkyxMediaServerTask_RTA::StimulusGet() const {
  return _tStimulusLink::IsValid(FStimulusRef) ? FStimulusRef->InstanceGet() : nullptr;
}
void TkyxMediaServerTask_RTA::StimulusSet(TkyxMediaStreamSource_RTAClient_Generator* AValue) {
  StimulusRefForce()->InstanceSet(AValue);
}
TkyxMediaServerTaskTemplate* TkyxMediaServerTask_RTA::TemplateGet() const {
  return _tTemplateLink::IsValid(FTemplateRef) ? FTemplateRef->InstanceGet() : nullptr;
}
void TkyxMediaServerTask_RTA::TemplateSet(TkyxMediaServerTaskTemplate* AValue) { TemplateRefForce()->InstanceSet(AValue); }

void TkyxMediaServerTask_RTA::ReadoutsDefsSet(TkyxMediaStreamReadoutsDefs* AValue) {
  // The definitions are copied into the task's own list, so the caller keeps its object; null
  // empties the list. Assigning the list to itself is ignored.
  if (FReadoutsDefs == nullptr || AValue == FReadoutsDefs) return;
  if (AValue == nullptr)
    FReadoutsDefs->Clear();
  else
    FReadoutsDefs->Assign(AValue);
}

void TkyxMediaServerTask_RTA::ControllerRefChanged(_tControllerLink* ALink, TkyxMediaStreamingRTAController* APrevious) {
  TkyxMediaStreamingRTAController* const controller = ALink->InstanceGet();
  if (controller == nullptr) return;
  // Endpoints follow the new controller only if they had none or still used the previous one. An
  // endpoint deliberately put on another controller stays there, and clearing the controller
  // changes no endpoint.
  for (TkyxMediaStreamingRTAEndpoint* endpoint : {RecordingGet(), PlaybackGet()}) {
    if (endpoint == nullptr) continue;
    TkyxMediaStreamingRTAController* const current = endpoint->ControllerGet();
    if (current == nullptr || current == APrevious) endpoint->ControllerSet(controller);
  }
}

void TkyxMediaServerTask_RTA::PlaybackRefChanged(_tEndpointLink* ALink, TkyxMediaStreamingRTAEndpoint* APrevious) {
  TkyxMediaStreamingRTAEndpoint* const playback = ALink->InstanceGet();
  TkyxMediaStreamSource_RTAClient_Generator* const stimulus = StimulusGet();
  if (playback == nullptr || stimulus == nullptr) return;
  TkyxMediaStreamingRTAEndpoint* const current = stimulus->EndpointGet();
  // Same rule as for controllers: the stimulus moves along only from no endpoint or from the
  // previous one.
  if (current == nullptr || current == APrevious) stimulus->EndpointSet(playback);
}

void TkyxMediaServerTask_RTA::RecordingRefChanged(_tEndpointLink* ALink, TkyxMediaStreamingRTAEndpoint* APrevious) {
  TkyxMediaStreamingRTAEndpoint* const recording = ALink->InstanceGet();
  TkyxMediaStreamSink_BufferClient_RTA* const processor = ProcessorGet();
  if (recording == nullptr || processor == nullptr) return;
  TkyxMediaStreamingRTAEndpoint* const current = processor->EndpointGet();
  // The processor likewise keeps an endpoint that was chosen for it separately.
  if (current == nullptr || current == APrevious) processor->EndpointSet(recording);
}

void TkyxMediaServerTask_RTA::ProcessorRefChanged(_tProcessorLink* ALink, TkyxMediaStreamSink_BufferClient_RTA* APrevious) {
  // A previous client in destruction is not touched; one that lives on must lose the handler, or
  // its stream changes would still abort this task.
  if (APrevious != nullptr && !APrevious->ComponentState().Contains(csDestroying))
    PropertyChangeNotificationRemoveFrom(APrevious, this);
  if (TkyxMediaStreamSink_BufferClient_RTA* processor = ALink->InstanceGet()) {
    // Unlike a change of endpoint, a newly linked processor takes over the task's recording
    // endpoint whatever it had before. Without a recording endpoint it keeps its own.
    if (TkyxMediaStreamingRTAEndpoint* recording = RecordingGet()) processor->EndpointSet(recording);
    PropertyChangeNotificationAddTo(
        processor, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaServerTask_RTA::StreamClientPropertyChanged));
  }
  PropertyChangedOf(this, "Processor");
}

void TkyxMediaServerTask_RTA::StimulusRefChanged(_tStimulusLink* ALink, TkyxMediaStreamSource_RTAClient_Generator* APrevious) {
  if (APrevious != nullptr && !APrevious->ComponentState().Contains(csDestroying))
    PropertyChangeNotificationRemoveFrom(APrevious, this);
  if (TkyxMediaStreamSource_RTAClient_Generator* stimulus = ALink->InstanceGet()) {
    // The stimulus is tied to the playback endpoint in the same unconditional way.
    if (TkyxMediaStreamingRTAEndpoint* playback = PlaybackGet()) stimulus->EndpointSet(playback);
    PropertyChangeNotificationAddTo(
        stimulus, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaServerTask_RTA::StreamClientPropertyChanged));
  }
  PropertyChangedOf(this, "Stimulus");
}

void TkyxMediaServerTask_RTA::SetName(const std::string& ANewName) {
  const std::string previous = Name();
  TkyxMediaStreamingRTAComponent::SetName(ANewName);
  // Compared after the inherited call, so a name refused there by an exception leaves the links'
  // default names alone.
  if (previous == ANewName) return;
  auto follow = [&](auto* ALink, const char* ASuffix) {
    if (ALink == nullptr) return;
    // Links made while the task had no name carry the bare suffix.
    if (previous.empty()) {
      // A link still at "_Processor" becomes "Meter_Processor" when the task is first named
      // "Meter"; a default changed in the meantime is left as it is.
      if (ALink->InstanceNameDefault() == ASuffix) ALink->InstanceNameDefaultSet(ANewName + ASuffix);
      return;
    }
    ALink->InstanceNameDefaultPrefixCheckUpdate(ANewName, previous);
  };
  follow(FControllerRef, CMstSuffixController);
  follow(FPlaybackRef, CMstSuffixPlayback);
  follow(FProcessorRef, CMstSuffixProcessor);
  follow(FRecordingRef, CMstSuffixRecording);
  follow(FStimulusRef, CMstSuffixStimulus);
}

void TkyxMediaServerTask_RTA::Notification(TComponent* AComponent, TOperation AOperation) {
  TkyxMediaStreamingRTAComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove || AComponent == nullptr) return;
  // The links are components too, and each reference is cleared when its link goes, so that the
  // getters answer null.
  if (AComponent == FControllerRef) FControllerRef = nullptr;
  if (AComponent == FPlaybackRef) FPlaybackRef = nullptr;
  if (AComponent == FProcessorRef) FProcessorRef = nullptr;
  if (AComponent == FRecordingRef) FRecordingRef = nullptr;
  if (AComponent == FStimulusRef) FStimulusRef = nullptr;
  if (AComponent == FTemplateRef) FTemplateRef = nullptr;
  // When the owner goes, the streams are shut down now. The call is wrapped because an exception
  // must not break off the owner's removal.
  if (AComponent == Owner()) MstReported([this] { Shutdown(); });
}

// --- Task: design time -------------------------------------------------------------------

void TkyxMediaServerTask_RTA::InitializedForce() {
  TComponent* const owner = Owner();
  if (owner != nullptr && (Name().empty() || Name() == CMstDesignerDefaultName)) {
    // Tries "mstTask", then "mstTask1", "mstTask2" and so on until a name is free or already
    // belongs to this task. With the first two taken the result is "mstTask2".
    std::string candidate = "mstTask";
    for (int32_t i = 1;; ++i) {
      TComponent* const bearer = owner->FindComponent(candidate);
      if (bearer == nullptr || bearer == this) break;
      candidate = Format("mstTask%s", {std::to_string(i)});
    }
    SetName(candidate);
  }
  if (owner == nullptr) return;
  // Only the first task on an owner is furnished with sub-components; a further one gets its name
  // and leaves the linking to the user.
  for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TkyxMediaServerTask_RTA*>(owner->Components(i));
    if (other != nullptr && other != this) return;
  }
  auto make = [&](auto* AComponent, const char* ASuffix) {
    AComponent->ParentSet(this);
    AComponent->SetName(Name() + ASuffix);
    return AComponent;
  };
  // 1. Processor.
  if (ProcessorGet() == nullptr) {
    // A processor already on the owner is preferred to a new one, and its endpoint becomes the
    // recording endpoint if the task has none. That is why the clients are settled before the
    // endpoints.
    TkyxMediaStreamSink_BufferClient_RTA* processor = _tProcessorLink::ComponentFindNextC(nullptr, owner);
    if (processor == nullptr)
      processor = make(kyx::Create<TkyxMediaServerTaskComponent_Processor>(owner), CMstSuffixProcessor);
    ProcessorSet(processor);
    if (RecordingGet() == nullptr && processor->EndpointGet() != nullptr) RecordingSet(processor->EndpointGet());
  }
  // 2. Stimulus.
  if (StimulusGet() == nullptr) {
    TkyxMediaStreamSource_RTAClient_Generator* stimulus = _tStimulusLink::ComponentFindNextC(nullptr, owner);
    if (stimulus == nullptr) stimulus = make(kyx::Create<TkyxMediaServerTaskComponent_Stimulus>(owner), CMstSuffixStimulus);
    StimulusSet(stimulus);
    if (PlaybackGet() == nullptr && stimulus->EndpointGet() != nullptr) PlaybackSet(stimulus->EndpointGet());
  }
  // 3. and 4. Endpoints.
  if (RecordingGet() == nullptr)
    RecordingSet(make(kyx::Create<TkyxMediaServerTaskComponent_Endpoint>(owner), CMstSuffixRecording));
  if (PlaybackGet() == nullptr)
    PlaybackSet(make(kyx::Create<TkyxMediaServerTaskComponent_Endpoint>(owner), CMstSuffixPlayback));
  // 5. Controller.
  if (ControllerGet() == nullptr) {
    // Both endpoints exist by now, so they are read without a null test. A controller already used
    // by one of them comes first, then one found on the owner, and a new one last.
    TkyxMediaStreamingRTAController* controller = RecordingGet()->ControllerGet();
    if (controller == nullptr) controller = PlaybackGet()->ControllerGet();
    if (controller == nullptr) controller = _tControllerLink::ComponentFindNextC(nullptr, owner);
    if (controller == nullptr)
      controller = make(kyx::Create<TkyxMediaServerTaskComponent_Controller>(owner), CMstSuffixController);
    ControllerSet(controller);
  }
}

// --- Task: properties -------------------------------------------------------------------

bool TkyxMediaServerTask_RTA::InputEnabledGet() const { return RecordingGet() != nullptr || ProcessorGet() != nullptr; }

// Either the endpoint or its client is enough to count as enabled, and the same holds for the
// input; RunInternal needs at least one enabled side.
bool TkyxMediaServerTask_RTA::OutputEnabledGet() const { return PlaybackGet() != nullptr || StimulusGet() != nullptr; }

bool TkyxMediaServerTask_RTA::IsExecutingGet() const { return FRunning && !IsFailedGet(); }

bool TkyxMediaServerTask_RTA::IsFailedGet() const {
  // An aborted or cancelled task counts as failed whatever its statements say. Otherwise the last
  // statement that is not cancelled decides: done, failed, cancelled is a failure, while failed,
  // done is not. A list without such a statement is no failure.
  if (FAborted || FCancelled) return true;
  for (int32_t i = FStatements->Count() - 1; i >= 0; --i) {
    TkyxMediaServerTask_Statement* const statement = FStatements->ItemGet(i);
    if (statement->IsState(TkyxMediaServerTask_Statement::mstssCancelled)) continue;
    return statement->IsState(TkyxMediaServerTask_Statement::mstssFailed);
  }
  return false;
}

TkyxMediaServerTask_Statement* TkyxMediaServerTask_RTA::StatementByIndexGet(int32_t AIndex) const {
  // An index past the end answers null instead of raising.
  if (AIndex >= FStatements->Count()) return nullptr;
  return FStatements->ItemGet(AIndex);
}

bool TkyxMediaServerTask_RTA::InputActiveGet() const {
  TkyxMediaStreamingRTAEndpoint* const recording = RecordingGet();
  if (recording == nullptr || !recording->ActiveGet()) return false;
  // During a start the clients are held back on purpose, so the endpoint alone decides; outside it
  // the processor must be active as well.
  if (FDeferActive) return true;
  TkyxMediaStreamSink_BufferClient_RTA* const processor = ProcessorGet();
  return processor != nullptr && processor->ActiveGet();
}

bool TkyxMediaServerTask_RTA::OutputActiveGet() const {
  TkyxMediaStreamingRTAEndpoint* const playback = PlaybackGet();
  if (playback == nullptr || !playback->ActiveGet()) return false;
  if (FDeferActive) return true;
  TkyxMediaStreamSource_RTAClient_Generator* const stimulus = StimulusGet();
  return stimulus != nullptr && stimulus->ActiveGet();
}

void TkyxMediaServerTask_RTA::InputActiveSet(bool AValue) {
  TkyxMediaStreamSink_BufferClient_RTA* const processor = ProcessorGet();
  if (AValue) {
    if (InputActiveGet()) return;
    // Outside a start the client is made active ahead of its endpoint. During a start it waits,
    // and the later call sets it inactive until RunInternal activates it.
    if (!FDeferActive && processor != nullptr) processor->ActiveSet(true);
    EndpointActiveUpdate(RecordingGet(), true);
    if (processor != nullptr) processor->ActiveSet(!FDeferActive);
    return;
  }
  // Switching off goes from the client to the endpoint, so the client is inactive before its
  // endpoint stops.
  if (processor != nullptr) processor->ActiveSet(false);
  EndpointActiveUpdate(RecordingGet(), false);
}

void TkyxMediaServerTask_RTA::OutputActiveSet(bool AValue) {
  TkyxMediaStreamSource_RTAClient_Generator* const stimulus = StimulusGet();
  if (AValue) {
    if (OutputActiveGet()) return;
    // The same steps as for the input, with one difference in a start: RunInternal activates the
    // processor right after the endpoints, but the stimulus only after DoStart.
    if (!FDeferActive && stimulus != nullptr) stimulus->ActiveSet(true);
    EndpointActiveUpdate(PlaybackGet(), true);
    if (stimulus != nullptr) stimulus->ActiveSet(!FDeferActive);
    return;
  }
  if (stimulus != nullptr) stimulus->ActiveSet(false);
  EndpointActiveUpdate(PlaybackGet(), false);
}

void TkyxMediaServerTask_RTA::EndpointActiveUpdate(TkyxMediaStreamingRTAEndpoint* AEndpoint, bool AValue) {
  if (AEndpoint == nullptr || AEndpoint->ActiveGet() == AValue) return;
  // The template hears of the switch first and may carry it out itself, which is why the
  // endpoint's state is read again below. An endpoint already in the wanted state has left above,
  // so the template hears of real changes only.
  if (TkyxMediaServerTaskTemplate* tmpl = TemplateGet()) tmpl->DoTaskEndpointActiveUpdate(this, AEndpoint, AValue);
  // A cancelled task vetoes an activation only: a deactivation goes through
  // whatever the task's state, or a start cancelled while the endpoints were
  // activated (or a cancelled task's stop) would leave an endpoint streaming.
  if (AEndpoint->ActiveGet() != AValue && !(AValue && FCancelled)) AEndpoint->ActiveSet(AValue);
}

// --- Task: operations ---------------------------------------------------------------------

void TkyxMediaServerTask_RTA::Run() { StateUpdate(true); }

// Has no effect when called from a handler during a start, because StateUpdate ignores nested
// stops; Cancel is the way to end a start from inside.
void TkyxMediaServerTask_RTA::Stop() { StateUpdate(false); }

// Sets the flag and nothing else. A start in progress reads it between its steps, a task already
// running goes on until Stop, and RunInternal clears it, so a cancel before Run is lost.
void TkyxMediaServerTask_RTA::Cancel() { FCancelled = true; }

// False tells the caller that nobody took the message.
bool TkyxMediaServerTask_RTA::DoErrorReport(const std::string& AMessage) {
  if (!FOnErrorReport.Assigned()) return false;
  FOnErrorReport(this, AMessage);
  return true;
}

void TkyxMediaServerTask_RTA::Shutdown() {
  // A task cut off while running must count as failed, and FAborted makes IsFailedGet say so.
  if (FRunning) FAborted = true;
  StateUpdate(false);
  // Repeated here because the endpoints can be active without a running task, in which case the
  // stop above does not touch them.
  InputActiveSet(false);
  OutputActiveSet(false);
  TkyxMediaStreamingRTAController* const controller = ControllerGet();
  // Only a controller that is a child of this task is shut down; a shared one may serve others.
  if (controller != nullptr && controller->ParentGet() == this) controller->Shutdown();
}

void TkyxMediaServerTask_RTA::ControllerPause() {
  if (TkyxMediaStreamingRTAController* controller = ControllerGet()) controller->Pause();
}

void TkyxMediaServerTask_RTA::StateUpdate(bool ARunning) {
  // A stop of a stopped task still fires OnStop, so callers that wait for the event get it, except
  // during destruction.
  if (ARunning == FRunning) {
    if (!ARunning && !ComponentState().Contains(csDestroying) && FOnStop.Assigned()) FOnStop(this);
    return;
  }
  TkyxMediaStreamingRTAController* const controller = ControllerGet();
  KYX_ASSERT(controller != nullptr);
  if (FStateChanging) {
    // A nested stop is ignored; a nested start is shown and goes no further.
    if (ARunning) MstReported([] { KYX_ASSERT_MSG(false, "Nested start of a task"); });
    return;
  }

  // From here to StateUpdateClose the flag makes nested requests return early and keeps
  // StatementChain from acting. FRunning is set before the start itself, because RunInternal takes
  // a cleared FRunning as a sign to give up.
  FStateChanging = true;
  if (ARunning) FRunning = true;
  bool controllerWasRunning = false;
  // The template heard the start: a start that ends without running (a
  // cancel, an abort or an exception) is its stop, once, after the clean-up,
  // or what it set up for the task would stay until the next start.
  bool startEndTold = false;
  auto startEndTell = [&] {
    if (startEndTold) return;
    startEndTold = true;
    if (TkyxMediaServerTaskTemplate* tmpl = TemplateGet()) tmpl->DoTaskStopped(this);
  };
  try {
    if (ARunning) {
      // Kept for the failure path, which runs the controller again only if it was running before
      // this start.
      controllerWasRunning = controller->IsRunningGet();
      if (!RunInternal()) {
        FRunning = false;
        startEndTell();
      }
    } else {
      StopInternal();
    }
    if (!(ARunning && FRunning)) FRunning = false;
  } catch (...) {
    // Reached by a failed stop, or by a start that had already given up and cleared FRunning. The
    // clean-up is done then, so only the template is told and the exception goes on.
    if (!(ARunning && FRunning)) {
      if (ARunning) MstReported(startEndTell);
      StateUpdateClose();
      throw;
    }
    // Saved before FAborted is set for the failure itself: only an abort from before the exception
    // makes it stay inside.
    const bool wasAborted = FAborted;
    FAborted = true;
    FRunning = false;
    // The exception in flight is the one to report: failures of the clean-up
    // go to the application's exception handler.
    MstReported([this] { StatementsAbort(); });
    MstReported([this] { InputActiveSet(false); });
    MstReported([this] { OutputActiveSet(false); });
    FDeferActive = false;
    if (wasAborted) MstReported([this] { DoStop(); });
    MstReported([&] {
      // Undoes the pause made by RunInternal. A controller that was running runs again, one that
      // is merely allowed to run by itself is left alone, and any other is paused.
      if (FControllerRunning) {
        if (controllerWasRunning) controller->Run();
      } else {
        controller->Pause();
      }
    });
    MstReported(startEndTell);
    StateUpdateClose();
    // RunInternal turns a cancel followed by an exception into an abort, so a start the user
    // cancelled ends quietly, while a real failure reaches the caller.
    if (!wasAborted) throw;
    return;
  }
  StateUpdateClose();
}

void TkyxMediaServerTask_RTA::StateUpdateClose() {
  // Cleared first, because the statement run below and a Stop it leads to would otherwise be
  // turned away as nested.
  FStateChanging = false;
  if (!FRunning) {
    DoStopped();
    return;
  }
  try {
    TkyxMediaServerTask_Statement* statement = nullptr;
    // The -1 is clamped to the start of the list. If there are statements but none is ready, the
    // task has nothing to do and stops; with no statements at all it runs until someone calls
    // Stop.
    if (FStatements->NextReadyGet(statement, -1))
      statement->Run();
    else if (FStatements->Count() > 0)
      Stop();
  } catch (const std::exception& e) {
    // A first statement that raises ends the whole task. The exception is reported here and does
    // not reach the caller of Run.
    ApplicationExceptionReport(e);
    MstReported([this] { Stop(); });
  }
}

bool TkyxMediaServerTask_RTA::RunInternal() {
  // The flags belong to one run; left over from the last one, they would end this start at its
  // first check.
  FAborted = false;
  FCancelled = false;
  // Read now as well as after DoStarting: a start that fails before then
  // restores the controller from this, not from the previous start's value
  // (which would pause a controller that was running by itself).
  if (TkyxMediaStreamingRTAController* controller = ControllerGet())
    FControllerRunning = controller->IsRunningGet() || controller->AutoRunGet();
  TkyxMediaStreamSource_RTAClient_Generator* const stimulus = StimulusGet();
  const bool stimulusActiveBefore = stimulus != nullptr && stimulus->ActiveGet();
  // Remembers whether the stimulus was playing before the start, because it is silenced while the
  // endpoints come up and has to be resumed at the end.
  bool stimulusPlay = OutputEnabledGet() && stimulusActiveBefore;

  if (TkyxMediaServerTaskTemplate* tmpl = TemplateGet()) tmpl->DoTaskStarting(this);

  TkyxMediaStreamingRTAController* const controller = ControllerGet();
  if (!FCancelled && !FAborted) {
    FTimeStarted = FileTimeToLocalDateTime(ClockServiceGet()->FileTime());
    // Makes the statements ready and calls OnStarting. Both come after the template's hook, so a
    // cancel there leaves the statements without a reset.
    DoStarting();
    // A handler that switched the stimulus during DoStarting overrides the remembered state:
    // switched on, it is stopped for now and played later; switched off, it stays off.
    if (stimulus != nullptr && stimulus->ActiveGet() != stimulusActiveBefore) {
      stimulusPlay = stimulus->ActiveGet();
      // Played again once DoStart has run.
      if (stimulus->ActiveGet()) stimulus->ActiveSet(false);
    }
    if (controller != nullptr) {
      if (TkyxMediaStreamingRTAManager* manager = controller->ManagerGet()) manager->ActiveControllerSet(controller);
      FControllerRunning = controller->IsRunningGet() || controller->AutoRunGet();
    } else {
      FControllerRunning = false;
    }
  }

  if (!FCancelled && !FAborted) {
    try {
      KYX_ASSERT(InputEnabledGet() || OutputEnabledGet());
      // The controller is paused before the endpoints are switched, and runs again only when
      // endpoints and clients are ready.
      ControllerPause();
      // While this is set, the two setters activate endpoints but keep the clients inactive. It
      // must be cleared on the ways out, or InputActiveGet and OutputActiveGet would ignore the
      // clients later on.
      FDeferActive = true;
      if (OutputEnabledGet()) OutputActiveSet(true);
      if (InputEnabledGet()) InputActiveSet(true);
      if (InputEnabledGet())
        if (TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet()) processor->ActiveSet(true);
    } catch (...) {
      // An exception after a cancel is taken as a consequence of it. Turned into an abort, it is
      // not passed on by StateUpdate, which then calls DoStop itself.
      if (FCancelled) {
        FAborted = true;
        FCancelled = false;
      }
      throw;
    }
  }

  // FRunning is cleared before anything is switched off, so handlers called on the way see a task
  // that no longer runs. It also tells StateUpdate that the clean-up was done here.
  auto abort = [this] {
    FRunning = false;
    FDeferActive = false;
    if (InputEnabledGet()) InputActiveSet(false);
    if (OutputEnabledGet()) OutputActiveSet(false);
    StatementsAbort();
  };
  // OnStart has not been called yet, so this way out has no OnStop. The next one, after DoStart,
  // calls DoStop to give OnStart its counterpart.
  if (!FRunning || FCancelled) {
    abort();
    return false;
  }
  FDeferActive = false;
  DoStart();
  if (!FRunning || FCancelled) {
    abort();
    DoStop();
    return false;
  }

  // The stimulus starts after OnStart, so what that handler sets up is in place before playback.
  // It stays silent if it was not playing and no starting handler switched it on.
  if (OutputEnabledGet() && stimulusPlay && stimulus != nullptr && !stimulus->ActiveGet()) stimulus->ActiveSet(true);
  KYX_ASSERT(!FCancelled);
  if (controller != nullptr) {
    controller->Run();
    if (FRTAStatusCheckTimer == nullptr) {
      FRTAStatusCheckTimer = ClockServiceGet()->TimerCreate();
      FRTAStatusCheckTimer->EnabledSet(false);
      FRTAStatusCheckTimer->OnTimerSet([this] { MstReported([this] { RTAStatusCheckTimerTimer(); }); });
    }
    FRTAStatusCheckTimer->IntervalSet(RTAStatusCheckIntervalGet());
    // -1 means that no stop is pending; the status check sets a moment when it first finds
    // trouble.
    FRTAStatusCheck_StopAt = -1;
    FRTAStatusCheckTimer->EnabledSet(true);
  }
  // The controller runs by now, but no statement does: the first one starts in StateUpdateClose,
  // after this hook.
  if (TkyxMediaServerTaskTemplate* tmpl = TemplateGet()) tmpl->DoTaskRunning(this);
  return true;
}

// Twice the longer buffer duration, but at least the fixed minimum, so that a check spans more
// than one buffer. Buffers of 200 and 80 ms give 400 ms, unless the minimum is higher. Without
// clients the minimum applies.
uint32_t TkyxMediaServerTask_RTA::RTAStatusCheckIntervalGet() const {
  const int64_t longest = std::max(MstBufferDurationRounded(StimulusGet()), MstBufferDurationRounded(ProcessorGet()));
  return static_cast<uint32_t>(std::max<int64_t>(CRTAStatusCheckInterval__msMin, 2 * longest));
}

void TkyxMediaServerTask_RTA::StopInternal() {
  // Every step runs even when an earlier one raised: a stop that failed part
  // way would otherwise leave the task marked running, and the closing steps
  // would run its next statement. The first exception goes on to the caller
  // at the end, later ones to the application's exception handler.
  std::exception_ptr failure;
  auto step = [&](auto&& AProc) {
    try {
      AProc();
    } catch (...) {
      if (failure == nullptr)
        failure = std::current_exception();
      else
        MstReported([] { throw; });
    }
  };
  // Off before anything else, so the status check does not judge streams that are being taken
  // down.
  if (FRTAStatusCheckTimer != nullptr) FRTAStatusCheckTimer->EnabledSet(false);
  TkyxMediaStreamingRTAController* const controller = ControllerGet();
  const bool controllerWasRunning = controller != nullptr && controller->IsRunningGet();
  // Pausing the controller comes before switching the endpoints. The final Stop of the controller
  // follows OnStop, so that handler still finds it merely paused.
  if (controllerWasRunning) step([&] { controller->Pause(); });
  step([this] { InputActiveSet(false); });
  step([this] { OutputActiveSet(false); });
  // OnStop handlers see a stopped task, yet FStateChanging is still set, so a Run from OnStop is
  // reported as nested and not carried out.
  FRunning = false;
  MstReported([this] { DoStop(); });
  if (controllerWasRunning) step([&] { controller->Stop(); });
  if (TkyxMediaServerTaskTemplate* tmpl = TemplateGet()) step([&] { tmpl->DoTaskStopped(this); });
  if (failure != nullptr) std::rethrow_exception(failure);
}

// --- Task: virtual steps ---------------------------------------------------------------------

void TkyxMediaServerTask_RTA::StatementsAbort() {
  // Running statements are failed first, since they cannot be cancelled; the second pass cancels
  // what is neither done nor failed. Done, running, ready becomes done, failed, cancelled.
  for (int32_t i = 0; i < FStatements->Count(); ++i) {
    TkyxMediaServerTask_Statement* const statement = FStatements->ItemGet(i);
    if (statement->IsState(TkyxMediaServerTask_Statement::mstssRunning)) statement->Fail();
  }
  for (int32_t i = 0; i < FStatements->Count(); ++i) {
    TkyxMediaServerTask_Statement* const statement = FStatements->ItemGet(i);
    if (!statement->IsState(TkyxMediaServerTask_Statement::mstssDone) &&
        !statement->IsState(TkyxMediaServerTask_Statement::mstssFailed))
      statement->Cancel();
  }
}

void TkyxMediaServerTask_RTA::DoStart() {
  if (FOnStart.Assigned()) FOnStart(this);
}

void TkyxMediaServerTask_RTA::DoStarting() {
  // Reset comes before OnStarting, so the handler finds the statements ready and can, for
  // instance, cancel some of them for this run.
  for (int32_t i = 0; i < FStatements->Count(); ++i) FStatements->ItemGet(i)->Reset();
  if (FOnStarting.Assigned()) FOnStarting(this);
}

void TkyxMediaServerTask_RTA::DoStop() {
  // A stop in the middle fails the running statement and cancels the ones still waiting. Without
  // this the next start could not reset them, as ready to ready is not permitted.
  for (int32_t i = 0; i < FStatements->Count(); ++i) {
    TkyxMediaServerTask_Statement* const statement = FStatements->ItemGet(i);
    if (statement->IsState(TkyxMediaServerTask_Statement::mstssRunning))
      statement->Fail();
    else if (statement->IsState(TkyxMediaServerTask_Statement::mstssReady))
      statement->Cancel();
  }
  if (FOnStop.Assigned()) FOnStop(this);
}

// Called by StateUpdateClose after FStateChanging was cleared, so unlike in DoStop an override can
// start the task again from here.
void TkyxMediaServerTask_RTA::DoStopped() {}

// The three statement hooks are empty here and run ahead of the OnStatement event for the same
// change.
void TkyxMediaServerTask_RTA::DoStatementDone(TkyxMediaServerTask_Statement* /*AStatement*/) {}

void TkyxMediaServerTask_RTA::DoStatementFailed(TkyxMediaServerTask_Statement* /*AStatement*/) {}

void TkyxMediaServerTask_RTA::DoStatementRunning(TkyxMediaServerTask_Statement* /*AStatement*/) {}

// --- Task: statement chaining ------------------------------------------------------------------

void TkyxMediaServerTask_RTA::StatementStateChanged(TObject* /*ASender*/, TObject* /*AReceiver*/, TObject* AInitiator,
                                                    const std::string& APropertyName) {
  if (APropertyName != "State") return;
  auto* const statement = dynamic_cast<TkyxMediaServerTask_Statement*>(AInitiator);
  if (statement == nullptr) return;
  const int32_t index = statement->Index();
  // The message must come from a statement still in this list, because StatementChain goes on from
  // its index.
  KYX_ASSERT(index >= 0 && index < FStatements->Count() && FStatements->ItemGet(index) == statement);

  auto notify = [&] {
    if (FOnStatement.Assigned()) FOnStatement(this, statement);
  };
  // The stored state is used, not the pending one: with nested requests each state handed over
  // brings its own message.
  const TkyxMediaServerTask_Statement::tState state = statement->StateGet();
  switch (state) {
    case TkyxMediaServerTask_Statement::mstssRunning:
      DoStatementRunning(statement);
      notify();
      break;
    case TkyxMediaServerTask_Statement::mstssDone:
      DoStatementDone(statement);
      notify();
      // Chaining comes last, since it may run the next statement or stop the task before it
      // returns; the hook and the event for this statement must be through by then.
      StatementChain(statement);
      break;
    case TkyxMediaServerTask_Statement::mstssCancelled:
      notify();
      // A cancelled statement is skipped, not a failure, so the chain goes on after it as after a
      // done one.
      StatementChain(statement);
      break;
    case TkyxMediaServerTask_Statement::mstssFailed:
      // During a start a Stop would be ignored as nested, so a failing statement cancels the start
      // instead. In the running task a failure does not chain on, and the ready statements behind
      // it wait.
      if (FRunning && FStateChanging) Cancel();
      DoStatementFailed(statement);
      notify();
      break;
    case TkyxMediaServerTask_Statement::mstssReset:
    case TkyxMediaServerTask_Statement::mstssReady:
      notify();
      break;
    default:
      throw EkyxCaseExpressionNotHandled(this, "TkyxMediaServerTask_RTA.StatementStateChanged", "State",
                                         TypeInfo<TkyxMediaServerTask_Statement::tState>(), state);
  }
}

void TkyxMediaServerTask_RTA::StatementChain(TkyxMediaServerTask_Statement* AStatement) {
  // During a start StateUpdateClose picks the first statement, and during a stop no further one
  // may run, although cancelling them comes through here.
  if (FStateChanging) return;
  TkyxMediaServerTask_Statement* next = nullptr;
  // Only statements behind this one are considered; with none ready there the work is finished and
  // the task stops.
  if (!FStatements->NextReadyGet(next, AStatement->Index() + 1)) {
    Stop();
    return;
  }
  try {
    // Runs inside the state message of the previous statement. An exception let out here would
    // reach whoever called Done or Cancel on that one, which has itself ended properly.
    next->Run();
  } catch (...) {
    // Dropped: the statement is failed instead (its own request has done so
    // unless a handler finished it otherwise).
    if (!MstStateFinished(next->StateGet())) MstReported([next] { next->Fail(); });
  }
}

// --- Task: stream watch and status timer -------------------------------------------------------

void TkyxMediaServerTask_RTA::StreamClientPropertyChanged(TObject* ASender, TObject* /*AReceiver*/, TObject* /*AInitiator*/,
                                                          const std::string& APropertyName) {
  // Streams also go inactive in an ordinary start or stop; only a loss in between counts as
  // trouble.
  if (!FRunning || FStateChanging || FAborted) return;
  if (APropertyName != "IsStreamActive") return;
  TkyxMediaStreamConnection_RTAClient* client = nullptr;
  if (TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet(); processor != nullptr && ASender == processor)
    client = processor;
  else if (TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet(); stimulus != nullptr && ASender == stimulus)
    client = stimulus;
  // Only a client whose stream has ended matters; a stream becoming active needs no action.
  if (client == nullptr || client->IsStreamActiveGet()) return;
  // The task is not stopped inside the client's message. The flag makes RTAStatusValidCheck fail
  // from now on, and the timer, set to 1 ms, starts the one-second countdown to Stop almost at
  // once.
  FAborted = true;
  if (TkyxMediaStreamingRTAController* controller = ControllerGet(); controller != nullptr && controller->IsRunningGet())
    controller->Pause();
  if (FRTAStatusCheckTimer != nullptr) {
    FRTAStatusCheckTimer->IntervalSet(1);
    FRTAStatusCheckTimer->EnabledSet(true);
  }
}

bool TkyxMediaServerTask_RTA::RTAStatusValidCheck() {
  if (FAborted) return false;
  TkyxMediaStreamingRTAEndpoint* const playback = PlaybackGet();
  TkyxMediaStreamingRTAEndpoint* const recording = RecordingGet();
  for (TkyxMediaStreamingRTAEndpoint* endpoint : {playback, recording}) {
    if (endpoint == nullptr || !endpoint->ActiveGet()) continue;
    // The endpoint is asked to check for a timeout first, so that the following read reflects the
    // present moment.
    endpoint->TimeoutCheckNotify();
    if (endpoint->IsTimeoutGet()) return false;
  }
  // The counts of both endpoints are added, and a single overrun on either side makes the status
  // invalid.
  int64_t overruns = 0;
  if (playback != nullptr) overruns += playback->OverrunCountGet();
  if (recording != nullptr) overruns += recording->OverrunCountGet();
  return overruns == 0;
}

void TkyxMediaServerTask_RTA::RTAStatusCheckTimerTimer() {
  // A tick that comes after the task ended switches the timer off and does nothing more.
  if (!FRunning) {
    if (FRTAStatusCheckTimer != nullptr) FRTAStatusCheckTimer->EnabledSet(false);
    return;
  }
  if (RTAStatusValidCheck()) {
    // A good check withdraws a pending stop, so trouble that passes within the second does not end
    // the task.
    if (FRTAStatusCheck_StopAt > 0) FRTAStatusCheck_StopAt = -1;
    return;
  }
  const TDateTime now = TkyxHighResolutionTimeProvider::GetCurrentTime();
  if (!(FRTAStatusCheck_StopAt > 0)) {
    // The first bad check only sets the stop moment one second ahead. With a 400 ms timer and
    // trouble first seen at 0, the ticks at 0.4 and 0.8 s do nothing and the one at 1.2 s stops
    // the task.
    FRTAStatusCheck_StopAt = now + 1.0 / CMstSecondsPerDay;
    return;
  }
  // With a 500 ms timer the tick at 1.0 s is not past the moment by the tolerance, so the stop
  // comes at 1.5 s.
  if (now - FRTAStatusCheck_StopAt > CMstStopTolerance__days) Stop();
}

// --- Registration -------------------------------------------------------------------------------

void kyxMediaServerTask_Register() {
  // Registers the classes by name so that stored forms can create them. Classes already registered
  // are passed over, so a second call changes nothing.
  for (TClass c : {TkyxMediaServerTask_RTA::StaticClass(), TkyxMediaServerTaskTemplate::StaticClass(),
                   TkyxMediaServerTask_Statement::StaticClass(), TkyxMediaServerTaskComponent_Controller::StaticClass(),
                   TkyxMediaServerTaskComponent_Endpoint::StaticClass(),
                   TkyxMediaServerTaskComponent_Processor::StaticClass(),
                   TkyxMediaServerTaskComponent_Stimulus::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace kyx
