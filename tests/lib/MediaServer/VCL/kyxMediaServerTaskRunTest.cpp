// The measurement task with its own controller, endpoints, buffer client and
// generator source, made as a form resource makes them: the start and stop
// sequences as the template hooks, the task's events, the endpoints' events,
// the clients' Active announcements and the controller's session record them;
// statement chaining; the status timer on a manual clock.
//
// The endpoints' stream processors are the controller tests' fakes, carried
// by the real media-server thread through a session that records each command.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_ControllerTestUtil.h"
#include "tests/support/ApplicationExceptionRecorder.h"

namespace kyx::test {

// The manual clock's readings and timers, so that the status timer ticks and
// the process clock moves only when the test advances it; but timed waits
// and sleeps last their span in real time, as the media-server thread's
// waits for its streams need.
using MstRunClock = TManualTimersClockService;

// Where the sessions write; set by the fixture.
inline std::vector<std::string>*& MstRunSessionLog() {
  static std::vector<std::string>* log = nullptr;
  return log;
}

// The default session with Run, Pause and Stop recorded first.
class MstRunSession : public TkyxMediaStreamingRTASession_FihishOnStop {
  KYX_DECLARE_CLASS(MstRunSession, TkyxMediaStreamingRTASession_FihishOnStop)
public:
  explicit MstRunSession(TkyxMediaStreamingRTAController* AController)
      : TkyxMediaStreamingRTASession_FihishOnStop(AController) {}
  void Pause() override {
    Record("session:Pause");
    TkyxMediaStreamingRTASession_FihishOnStop::Pause();
  }
  void Run() override {
    Record("session:Run");
    TkyxMediaStreamingRTASession_FihishOnStop::Run();
  }
  void Stop() override {
    Record("session:Stop");
    TkyxMediaStreamingRTASession_FihishOnStop::Stop();
  }

private:
  static void Record(const std::string& AEntry) {
    if (MstRunSessionLog() != nullptr) MstRunSessionLog()->push_back(AEntry);
  }
};
KYX_IMPLEMENT_CLASS(MstRunSession) { TkyxMediaStreamingRTASessionBase::FactoryDescribe(b); }

namespace {

using TMstRunStatement = TkyxMediaServerTask_Statement;

// A task whose virtual steps write into the log before they do their part.
class MstRunTask : public TkyxMediaServerTask_RTA {
public:
  explicit MstRunTask(TComponent* AOwner) : TkyxMediaServerTask_RTA(AOwner) {}
  std::vector<std::string>* Log = nullptr;
  std::function<void()> OnDoStart;

protected:
  void DoStart() override {
    Write("task:DoStart");
    if (OnDoStart) OnDoStart();
    TkyxMediaServerTask_RTA::DoStart();
  }
  void DoStarting() override {
    Write("task:DoStarting");
    TkyxMediaServerTask_RTA::DoStarting();
  }
  void DoStop() override {
    Write("task:DoStop");
    TkyxMediaServerTask_RTA::DoStop();
  }
  void DoStopped() override {
    Write("task:DoStopped");
    TkyxMediaServerTask_RTA::DoStopped();
  }
  void DoStatementFailed(TMstRunStatement* AStatement) override {
    Write("task:DoStatementFailed(" + std::to_string(AStatement->Index()) + ")");
    TkyxMediaServerTask_RTA::DoStatementFailed(AStatement);
  }

private:
  void Write(const std::string& AEntry) {
    if (Log != nullptr) Log->push_back(AEntry);
  }
};

// The handlers of the template, the task, the endpoints and the statements,
// and the observer of the clients: each writes one entry; Hook runs after
// the entry it names.
class MstRunRecorder : public TObject {
public:
  std::vector<std::string> Log;
  std::map<std::string, std::function<void()>> Hooks;

  void Write(const std::string& AEntry) {
    Log.push_back(AEntry);
    if (auto it = Hooks.find(AEntry); it != Hooks.end() && it->second) {
      // A hook runs once.
      auto hook = it->second;
      it->second = nullptr;
      hook();
    }
  }
  // Template
  void Starting(TkyxMediaServerTask_RTA*) { Write("tmpl:Starting"); }
  void Running(TkyxMediaServerTask_RTA*) { Write("tmpl:Running"); }
  void Stopped(TkyxMediaServerTask_RTA*) { Write("tmpl:Stopped"); }
  void EndpointActive(TkyxMediaServerTask_RTA*, TkyxMediaStreamingRTAEndpoint* AEndpoint, bool AActive) {
    Write("tmpl:" + AEndpoint->Name() + "=" + (AActive ? "1" : "0"));
  }
  // Task
  void TaskStarting(TkyxMediaServerTask_RTA*) { Write("task:OnStarting"); }
  void TaskStart(TkyxMediaServerTask_RTA*) { Write("task:OnStart"); }
  void TaskStop(TkyxMediaServerTask_RTA*) { Write("task:OnStop"); }
  void TaskStatement(TkyxMediaServerTask_RTA*, TMstRunStatement* AStatement) {
    static const char* const names[] = {"Reset", "Ready", "Running", "Done", "Failed", "Cancelled"};
    Write("statement" + std::to_string(AStatement->Index()) + ":" + names[AStatement->StateGet()]);
  }
  // Endpoints
  void Activate(TkyxMediaStreamingRTAEndpoint* AEndpoint) { Write(AEndpoint->Name() + ":Activate"); }
  void Deactivate(TkyxMediaStreamingRTAEndpoint* AEndpoint) { Write(AEndpoint->Name() + ":Deactivate"); }
  // Clients
  void ClientChanged(TObject* ASender, TObject*, TObject*, const std::string& AName) {
    auto* client = dynamic_cast<TkyxMediaStreamConnection_RTAClient*>(ASender);
    if (client != nullptr && AName == "Active") Write(client->Name() + ".Active=" + (client->ActiveGet() ? "1" : "0"));
  }
  // Statements
  void StatementRun(TMstRunStatement* S) { Write("run" + std::to_string(S->Index())); }
  // The probe's processors, without the probe keeping the connections (a
  // client kept connected could not take the next activation's connection).
  RtaCtlProbe* Probe = nullptr;
  IRef<IkyxMediaStreamProcessor> ProcessorCreate(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                 const TkyxMediaStreamConnectionArray& AConnections) {
    IRef<IkyxMediaStreamProcessor> result = Probe->ProcessorCreate(AEndpoint, AConnections);
    Probe->ConnectionsSeen.clear();
    return result;
  }
};

class kyxMediaServerTaskRun : public ::testing::Test {
protected:
  void SetUp() override {
    FClockRun = MakeRef<MstRunClock>();
    FClock = FClockRun->ManualGet();
    FClockScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(FClockRun.get()));
    FPreviousHandler = ApplicationExceptionHandlerSet(FReports);
    MstRunSessionLog() = &FRec.Log;
    FOwner = new TComponent(nullptr);
    FProbe = Create<RtaCtlProbe>();
    FManager = Create<TkyxMediaStreamingRTAManager>(FOwner);
    FManager->SessionClassDefaultSet(MstRunSession::StaticClass());
    FRec.Probe = FProbe;
    FManager->OnEndpointStreamProcessorCreateSet(
        TkyxRTAEndpointStreamProcessorCreateEvent::Of(&FRec, &MstRunRecorder::ProcessorCreate));
    FTask = TkyxMediaServerTask_RTA::CreateWithComponents<MstRunTask>(FOwner, "mstTask", FManager);
    FTask->Log = &FRec.Log;
    FTemplate = Create<TkyxMediaServerTaskTemplate>(FOwner);
    FTask->TemplateSet(FTemplate);

    using TNotify = TkyxMediaServerTaskTemplate::_tTaskNotify;
    FTemplate->OnTaskStartingSet(TNotify::Of(&FRec, &MstRunRecorder::Starting));
    FTemplate->OnTaskRunningSet(TNotify::Of(&FRec, &MstRunRecorder::Running));
    FTemplate->OnTaskStoppedSet(TNotify::Of(&FRec, &MstRunRecorder::Stopped));
    FTemplate->OnTaskEndpointActiveUpdateSet(
        TkyxMediaServerTaskTemplate::_tTaskEndpointActiveUpdate::Of(&FRec, &MstRunRecorder::EndpointActive));
    using TTaskNotify = TkyxMediaServerTask_RTA::_tNotifyProc;
    FTask->OnStartingSet(TTaskNotify::Of(&FRec, &MstRunRecorder::TaskStarting));
    FTask->OnStartSet(TTaskNotify::Of(&FRec, &MstRunRecorder::TaskStart));
    FTask->OnStopSet(TTaskNotify::Of(&FRec, &MstRunRecorder::TaskStop));
    FTask->OnStatementSet(TkyxMediaServerTask_RTA::_tNotifyStatementProc::Of(&FRec, &MstRunRecorder::TaskStatement));
    using TEpNotify = TkyxMediaStreamingRTAEndpoint::_tNotifyProc;
    for (TkyxMediaStreamingRTAEndpoint* endpoint : {FTask->RecordingGet(), FTask->PlaybackGet()}) {
      endpoint->OnActivateSet(TEpNotify::Of(&FRec, &MstRunRecorder::Activate));
      endpoint->OnDeactivateSet(TEpNotify::Of(&FRec, &MstRunRecorder::Deactivate));
    }
    for (TObject* client : {static_cast<TObject*>(FTask->ProcessorGet()), static_cast<TObject*>(FTask->StimulusGet())})
      PropertyChangeNotificationAddTo(client, TkyxPropertyChangeNotifyEvent::Of(&FRec, &MstRunRecorder::ClientChanged));
  }
  void TearDown() override {
    if (FTask != nullptr)
      for (TObject* client : {static_cast<TObject*>(FTask->ProcessorGet()), static_cast<TObject*>(FTask->StimulusGet())})
      PropertyChangeNotificationRemoveFrom(client, &FRec);
    FRec.Hooks.clear();
    delete FOwner;
    delete FProbe;
    MstRunSessionLog() = nullptr;
    ApplicationExceptionHandlerSet(FPreviousHandler);
    FClockScope.reset();
  }

  TMstRunStatement* StatementAdd() {
    TMstRunStatement* s = FTask->StatementsGet()->Add();
    s->OnRunSet(TMstRunStatement::TNotifyEvent::Of(&FRec, &MstRunRecorder::StatementRun));
    return s;
  }
  // Moves the manual clock on by AMs milliseconds, one millisecond at a time
  // (every timer tick on the way fires).
  void AdvanceMs(int64_t AMs) {
    FClock->Advance(std::chrono::milliseconds(AMs));
    FElapsedMs += AMs;
  }
  std::vector<std::string> Take() {
    std::vector<std::string> result;
    result.swap(FRec.Log);
    return result;
  }
  TkyxMediaStreamingRTAController* Controller() const { return FTask->ControllerGet(); }

  IRef<MstRunClock> FClockRun;
  IRef<TManualClockService> FClock;
  std::unique_ptr<TClockServiceScope> FClockScope;
  IRef<TApplicationExceptionRecorder> FReports{new TApplicationExceptionRecorder()};
  IRef<IkyxApplicationExceptionHandler> FPreviousHandler;
  TComponent* FOwner = nullptr;
  RtaCtlProbe* FProbe = nullptr;
  TkyxMediaStreamingRTAManager* FManager = nullptr;
  MstRunTask* FTask = nullptr;
  TkyxMediaServerTaskTemplate* FTemplate = nullptr;
  MstRunRecorder FRec;
  int64_t FElapsedMs = 0;
};

// --- Resource stand-in ----------------------------------------------------------------------

TEST_F(kyxMediaServerTaskRun, ComponentsAreMadeAsAFormResourceMakesThem) {
  TkyxMediaStreamingRTAController* controller = Controller();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->ClassType(), TkyxMediaServerTaskComponent_Controller::StaticClass());
  EXPECT_EQ(FTask->RecordingGet()->ClassType(), TkyxMediaServerTaskComponent_Endpoint::StaticClass());
  EXPECT_EQ(FTask->ProcessorGet()->ClassType(), TkyxMediaServerTaskComponent_Processor::StaticClass());
  EXPECT_EQ(FTask->StimulusGet()->ClassType(), TkyxMediaServerTaskComponent_Stimulus::StaticClass());
  EXPECT_EQ(controller->Name(), "mstTask_Controller");
  EXPECT_EQ(FTask->PlaybackGet()->Name(), "mstTask_Playback");
  EXPECT_EQ(controller->ManagerGet(), FManager);
  EXPECT_EQ(FTask->RecordingGet()->ControllerGet(), controller);
  EXPECT_EQ(FTask->PlaybackGet()->ControllerGet(), controller);
  EXPECT_EQ(FTask->ProcessorGet()->EndpointGet(), FTask->RecordingGet());
  EXPECT_EQ(FTask->StimulusGet()->EndpointGet(), FTask->PlaybackGet());
  for (TComponent* c : std::vector<TComponent*>{controller, FTask->RecordingGet(), FTask->PlaybackGet(),
                                                FTask->ProcessorGet(), FTask->StimulusGet()}) {
    auto* child = dynamic_cast<TkyxMediaStreamingRTAComponent*>(c);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->ParentGet(), FTask) << c->Name();
    EXPECT_EQ(c->Owner(), FOwner) << c->Name();
  }
  // Clients made so stay when their stream disconnects, as loaded ones do.
  EXPECT_FALSE(FTask->ProcessorGet()->DestroyOnStreamDisconnectGet());
  EXPECT_FALSE(FOwner->ComponentState().Contains(csLoading));

  // The readout definitions are copied, not taken over.
  TkyxMediaStreamReadoutsDefs defs(nullptr);
  defs.Add();
  defs.Add();
  FTask->ReadoutsDefsSet(&defs);
  EXPECT_EQ(FTask->ReadoutsDefsGet()->Count(), 2);
  EXPECT_NE(FTask->ReadoutsDefsGet(), &defs);
  FTask->ReadoutsDefsSet(nullptr);
  EXPECT_EQ(FTask->ReadoutsDefsGet()->Count(), 0);

  // A new task name carries the sub-components that bear the old one along.
  FTask->RecordingGet()->SetName("Mic");
  FTask->SetName("mstLevel");
  EXPECT_EQ(controller->Name(), "mstLevel_Controller");
  EXPECT_EQ(FTask->ProcessorGet()->Name(), "mstLevel_Processor");
  EXPECT_EQ(FTask->RecordingGet()->Name(), "Mic");

  // Linking a playback endpoint hands it to the stimulus that had the previous
  // one; a new controller reaches the endpoints that had the previous one.
  auto* playback = Create<TkyxMediaServerTaskComponent_Endpoint>(FOwner);
  playback->SetName("Speaker");
  FTask->PlaybackSet(playback);
  EXPECT_EQ(FTask->StimulusGet()->EndpointGet(), playback);
  auto* other = Create<TkyxMediaServerTaskComponent_Controller>(FOwner);
  other->SetName("Shared");
  FTask->ControllerSet(other);
  EXPECT_EQ(FTask->RecordingGet()->ControllerGet(), other);
  EXPECT_EQ(playback->ControllerGet(), other);
}

// In a designer a new task names itself and completes what its form lacks;
// a second task of the same form only takes a free name.
TEST(kyxMediaServerTaskDesign, InitializedForceNamesAndCompletes) {
  auto* form = new TComponent(nullptr);
  form->SetDesigning(true, false);
  auto* existing = Create<TkyxMediaStreamSink_BufferClient_RTA>(form);
  existing->SetName("Analyser");
  auto* task = Create<TkyxMediaServerTask_RTA>(form);
  EXPECT_EQ(task->Name(), "mstTask");
  EXPECT_EQ(task->ProcessorGet(), existing);
  ASSERT_NE(task->StimulusGet(), nullptr);
  EXPECT_EQ(task->StimulusGet()->Name(), "mstTask_Stimulus");
  EXPECT_EQ(task->StimulusGet()->ParentGet(), task);
  ASSERT_NE(task->RecordingGet(), nullptr);
  EXPECT_EQ(task->RecordingGet()->Name(), "mstTask_Recording");
  EXPECT_EQ(existing->EndpointGet(), task->RecordingGet());
  EXPECT_EQ(task->StimulusGet()->EndpointGet(), task->PlaybackGet());
  ASSERT_NE(task->ControllerGet(), nullptr);
  EXPECT_EQ(task->ControllerGet()->Name(), "mstTask_Controller");
  EXPECT_EQ(task->RecordingGet()->ControllerGet(), task->ControllerGet());
  EXPECT_EQ(task->PlaybackGet()->ControllerGet(), task->ControllerGet());

  auto* second = Create<TkyxMediaServerTask_RTA>(form);
  EXPECT_EQ(second->Name(), "mstTask1");
  EXPECT_EQ(second->ProcessorGet(), nullptr);
  EXPECT_EQ(second->ControllerGet(), nullptr);
  delete form;
}

// --- Start and stop sequences -------------------------------------------------------------------

// The controller is paused before the endpoints activate; the playback side
// comes first; processor and stimulus stay inactive meanwhile; the processor
// is activated at the end of the activation and the stimulus only after
// DoStart, and only when it was active before the start or was made active
// by the start's own handlers.
TEST_F(kyxMediaServerTaskRun, StartAndStopSequencesRunInOrder) {
  using V = std::vector<std::string>;
  const V head = {"tmpl:Starting", "task:DoStarting", "task:OnStarting"};
  const V activation = {"tmpl:mstTask_Playback=1",  "mstTask_Playback:Activate",  "tmpl:mstTask_Recording=1",
                        "mstTask_Recording:Activate", "mstTask_Processor.Active=1", "task:DoStart",
                        "task:OnStart"};
  const V tail = {"session:Run", "tmpl:Running"};
  struct TCase {
    const char* Name;
    bool ActiveBefore;
    bool ActivatedInOnStarting;
    V AfterOnStarting;  // between OnStarting and the pause
    V AfterDeferred;    // right after the playback's activation
    V AfterDoStart;     // between DoStart and the controller's run
  };
  const TCase cases[] = {
      {"inactive", false, false, {}, {}, {}},
      {"active before the start", true, false, {}, {"mstTask_Stimulus.Active=0"}, {"mstTask_Stimulus.Active=1"}},
      {"activated by OnStarting", false, true, {"mstTask_Stimulus.Active=1", "mstTask_Stimulus.Active=0"}, {},
       {"mstTask_Stimulus.Active=1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FTask->StimulusGet()->ActiveSet(c.ActiveBefore);
    if (c.ActivatedInOnStarting) FRec.Hooks["task:OnStarting"] = [&] { FTask->StimulusGet()->ActiveSet(true); };
    Take();
    FTask->Run();
    ASSERT_TRUE(FTask->IsRunningGet());
    V expected = head;
    expected.insert(expected.end(), c.AfterOnStarting.begin(), c.AfterOnStarting.end());
    expected.push_back("session:Pause");
    for (const std::string& e : activation) {
      expected.push_back(e);
      if (e == "mstTask_Playback:Activate") expected.insert(expected.end(), c.AfterDeferred.begin(), c.AfterDeferred.end());
      if (e == "task:OnStart") expected.insert(expected.end(), c.AfterDoStart.begin(), c.AfterDoStart.end());
    }
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Take(), expected);
    EXPECT_TRUE(FTask->InputActiveGet());
    EXPECT_EQ(FTask->OutputActiveGet(), c.ActiveBefore || c.ActivatedInOnStarting);
    EXPECT_TRUE(FTask->ControllerRunningGet());
    EXPECT_EQ(FManager->ActiveControllerGet(), Controller());

    FTask->Stop();
    V stop = {"session:Pause", "mstTask_Processor.Active=0", "tmpl:mstTask_Recording=0", "mstTask_Recording:Deactivate"};
    if (c.ActiveBefore || c.ActivatedInOnStarting) stop.push_back("mstTask_Stimulus.Active=0");
    for (const std::string& e : V{"tmpl:mstTask_Playback=0", "mstTask_Playback:Deactivate", "task:DoStop",
                                  "task:OnStop", "session:Stop", "tmpl:Stopped", "task:DoStopped"})
      stop.push_back(e);
    EXPECT_EQ(Take(), stop);
    EXPECT_FALSE(FTask->IsRunningGet());
    EXPECT_FALSE(FTask->RecordingGet()->ActiveGet());
    EXPECT_FALSE(FTask->PlaybackGet()->ActiveGet());
    EXPECT_TRUE(FReports->Messages().empty());
  }

  // Stop on a stopped task fires OnStop again and nothing else.
  FTask->Stop();
  EXPECT_EQ(Take(), V{"task:OnStop"});
}

// Requests from inside a start or stop: Run and Stop from OnStarting are
// ignored; Run from OnStop during a stop is rejected through the application's
// exception handler, a Stop there only repeats OnStop.
TEST_F(kyxMediaServerTaskRun, NestedRequestsDuringStartAndStop) {
  FRec.Hooks["task:OnStarting"] = [&] {
    FTask->Run();
    FTask->Stop();
  };
  FTask->Run();
  EXPECT_TRUE(FTask->IsRunningGet());
  EXPECT_FALSE(FTask->IsFailedGet());
  EXPECT_TRUE(FReports->Messages().empty());

  FRec.Hooks["task:OnStop"] = [&] {
    FTask->Stop();
    FTask->Run();
  };
  Take();
  FTask->Stop();
  EXPECT_FALSE(FTask->IsRunningGet());
  ASSERT_EQ(FReports->Messages().size(), 1u);
  EXPECT_NE(FReports->Messages()[0].find("Nested start of a task"), std::string::npos);
  const std::vector<std::string> log = Take();
  int32_t onStop = 0;
  for (const std::string& e : log) onStop += e == "task:OnStop";
  EXPECT_EQ(onStop, 2);
  EXPECT_EQ(log.back(), "task:DoStopped");
}

// A template or the task's own start handler that cancels ends the start
// quietly: nothing of the start runs after it, the endpoints end inactive,
// the statements are cancelled and the task reports itself cancelled and
// failed. Cancelled while the endpoints are activated, the playback endpoint
// activated before is deactivated again. The template hears the end as its
// stop, once, after the clean-up.
TEST_F(kyxMediaServerTaskRun, ATemplateThatCancelsEndsTheStart) {
  StatementAdd();
  StatementAdd();
  struct TCase {
    const char* Name;
    std::string CancelAfter;
    bool Raise;
  };
  const TCase cases[] = {
      {"at the start hook", "tmpl:Starting", false},
      {"in the task's own start handler", "task:OnStarting", false},
      {"at the recording's activation", "tmpl:mstTask_Recording=1", false},
      {"at the recording's activation, raising", "tmpl:mstTask_Recording=1", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FRec.Hooks[c.CancelAfter] = [&] {
      FTask->Cancel();
      if (c.Raise) throw std::runtime_error("veto");
    };
    Take();
    EXPECT_NO_THROW(FTask->Run());
    EXPECT_FALSE(FTask->IsRunningGet());
    EXPECT_TRUE(FTask->IsFailedGet());
    // A raising veto counts as an abort; the exception is dropped.
    EXPECT_EQ(FTask->IsAbortedGet(), c.Raise);
    EXPECT_EQ(FTask->IsCancelledGet(), !c.Raise);
    EXPECT_FALSE(FTask->PlaybackGet()->ActiveGet());
    EXPECT_FALSE(FTask->RecordingGet()->ActiveGet());
    EXPECT_FALSE(FTask->ProcessorGet()->ActiveGet());
    for (int32_t i = 0; i < 2; ++i)
      EXPECT_TRUE(FTask->StatementByIndexGet(i)->IsCancelledGet()) << i;
    const std::vector<std::string> log = Take();
    auto has = [&](const std::string& AEntry) { return std::find(log.begin(), log.end(), AEntry) != log.end(); };
    EXPECT_FALSE(has("task:DoStart"));
    EXPECT_FALSE(has("tmpl:Running"));
    EXPECT_FALSE(has("run0"));
    EXPECT_EQ(log.back(), "task:DoStopped");
    EXPECT_EQ(has("task:DoStarting"), c.CancelAfter != "tmpl:Starting");
    EXPECT_EQ(std::count(log.begin(), log.end(), "tmpl:Stopped"), 1);
    // After the clean-up, just before the task's own DoStopped.
    EXPECT_EQ(log.end() - std::find(log.begin(), log.end(), "tmpl:Stopped"), 2);
    EXPECT_TRUE(FReports->Messages().empty());
  }
  // The next start clears the flags.
  FTask->Run();
  EXPECT_TRUE(FTask->IsExecutingGet());
  EXPECT_FALSE(FTask->IsCancelledGet());
  EXPECT_FALSE(FTask->IsAbortedGet());
}

// An activation that fails without a cancellation aborts the start and
// reaches the caller; so does a start with neither side enabled. The
// template hears the aborted start as its stop; when that stop raises too,
// its exception goes to the application's exception handler and the first
// one still reaches the caller.
TEST_F(kyxMediaServerTaskRun, AFailingActivationAbortsAndRaises) {
  StatementAdd();
  for (bool stopRaises : {false, true}) {
    SCOPED_TRACE(stopRaises ? "the template's stop raises" : "plain");
    FRec.Hooks["tmpl:mstTask_Recording=1"] = [] { throw std::runtime_error("no device"); };
    if (stopRaises) FRec.Hooks["tmpl:Stopped"] = [] { throw std::runtime_error("stop failed"); };
    Take();
    const size_t reportsBefore = FReports->Messages().size();
    EXPECT_THROW(
        try { FTask->Run(); } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "no device");
          throw;
        },
        std::runtime_error);
    EXPECT_FALSE(FTask->IsRunningGet());
    EXPECT_TRUE(FTask->IsAbortedGet());
    EXPECT_FALSE(FTask->StateChangingGet());
    EXPECT_FALSE(FTask->PlaybackGet()->ActiveGet());
    EXPECT_FALSE(FTask->DeferActiveGet());
    EXPECT_TRUE(FTask->StatementByIndexGet(0)->IsCancelledGet());
    const std::vector<std::string> log = Take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "tmpl:Stopped"), 1);
    EXPECT_EQ(log.back(), "task:DoStopped");
    const std::vector<std::string> reports = FReports->Messages();
    ASSERT_EQ(reports.size() - reportsBefore, stopRaises ? 1u : 0u);
    if (stopRaises) {
      EXPECT_EQ(reports.back(), "stop failed");
    }
  }

  FTask->PlaybackSet(nullptr);
  FTask->StimulusSet(nullptr);
  FTask->RecordingSet(nullptr);
  FTask->ProcessorSet(nullptr);
  EXPECT_THROW(FTask->Run(), EAssertionFailed);
  EXPECT_FALSE(FTask->IsRunningGet());
  FTask->ControllerSet(nullptr);
  EXPECT_THROW(FTask->Run(), EAssertionFailed);
}

// --- Statements -----------------------------------------------------------------------------------

// The start resets every statement and runs the first; each Done or
// Cancelled statement hands over to the next Ready one; after the last one
// the task stops; Running statements fail and Ready ones are cancelled when
// it stops.
TEST_F(kyxMediaServerTaskRun, StatementsRunOneAfterTheOther) {
  TMstRunStatement* s0 = StatementAdd();
  TMstRunStatement* s1 = StatementAdd();
  TMstRunStatement* s2 = StatementAdd();
  FTask->Run();
  EXPECT_TRUE(s0->IsRunningGet());
  EXPECT_TRUE(s1->IsReadyGet());
  Take();
  s0->Done();
  EXPECT_EQ(Take(), (std::vector<std::string>{"statement0:Done", "run1", "statement1:Running"}));
  // Running cannot be cancelled.
  EXPECT_THROW(s1->Cancel(), EAssertionFailed);
  EXPECT_TRUE(s1->IsRunningGet());
  s1->Done();
  EXPECT_TRUE(s2->IsRunningGet());
  EXPECT_EQ(FTask->StatementsGet()->Count_Done(), 2);
  s2->Done();
  EXPECT_FALSE(FTask->IsRunningGet());
  EXPECT_FALSE(FTask->IsFailedGet());

  // A second run resets the statements; a stop fails the running statement.
  FTask->Run();
  EXPECT_TRUE(s0->IsRunningGet());
  s0->Done();
  s1->Done();
  EXPECT_TRUE(s2->IsRunningGet());
  FTask->Stop();
  EXPECT_TRUE(s2->IsFailedGet());
  EXPECT_TRUE(FTask->IsFailedGet());
  EXPECT_EQ(FTask->StatementsGet()->FirstFailed(), s2);

  // A Cancelled statement with no Ready one after it stops the task as well;
  // the stop fails the one still running: Done, Failed, Cancelled.
  FTask->Run();
  s0->Done();
  ASSERT_TRUE(s1->IsRunningGet());
  s2->Cancel();
  EXPECT_FALSE(FTask->IsRunningGet());
  EXPECT_TRUE(s0->IsDoneGet());
  EXPECT_TRUE(s1->IsFailedGet());
  EXPECT_TRUE(s2->IsCancelledGet());
  EXPECT_TRUE(FTask->IsFailedGet());
  EXPECT_EQ(FTask->StatementsGet()->FirstFailed(), nullptr);
  EXPECT_EQ(FTask->StatementByIndexGet(3), nullptr);
}

// Fail from inside OnDone: the task sees a Failed change, not a Done one, and
// does not hand over; a failed statement does not stop the task by itself.
TEST_F(kyxMediaServerTaskRun, FailInsideOnDoneEndsFailedAndTheTaskSeesFailed) {
  TMstRunStatement* s0 = StatementAdd();
  TMstRunStatement* s1 = StatementAdd();
  TMstRunStatement* s2 = StatementAdd();
  s0->OnDoneSet(TMstRunStatement::TNotifyEvent::Of(&FRec, &MstRunRecorder::StatementRun));
  FRec.Hooks["run0"] = nullptr;
  FTask->Run();
  ASSERT_TRUE(s0->IsRunningGet());
  // The OnDone handler (StatementRun writes "run0" again) fails the statement.
  FRec.Hooks["run0"] = [&] { s0->Fail(); };
  Take();
  s0->Done();
  EXPECT_EQ(Take(), (std::vector<std::string>{"run0", "task:DoStatementFailed(0)", "statement0:Failed"}));
  EXPECT_TRUE(s0->IsFailedGet());
  EXPECT_TRUE(s1->IsReadyGet());
  EXPECT_TRUE(FTask->IsRunningGet());
  // The task's failure is read from its last statement that is not
  // Cancelled: still Ready here, so the task still executes ...
  EXPECT_FALSE(FTask->IsFailedGet());
  EXPECT_TRUE(FTask->IsExecutingGet());
  // ... until the stop cancels the Ready ones behind the failed one.
  FTask->Stop();
  EXPECT_TRUE(s1->IsCancelledGet());
  EXPECT_TRUE(s2->IsCancelledGet());
  EXPECT_TRUE(FTask->IsFailedGet());
  EXPECT_EQ(FTask->StatementsGet()->FirstFailed(), nullptr);
}

TEST_F(kyxMediaServerTaskRun, StartsWithoutStatementsOrWithoutAReadyOne) {
  // No statements: the task runs until it is stopped.
  FTask->Run();
  EXPECT_TRUE(FTask->IsExecutingGet());
  FTask->Stop();

  // Statements, none of them Ready once the start completes: it stops at once.
  StatementAdd();
  StatementAdd();
  FRec.Hooks["task:OnStarting"] = [&] {
    for (TMstRunStatement* s : *FTask->StatementsGet()) s->Cancel();
  };
  Take();
  FTask->Run();
  EXPECT_FALSE(FTask->IsRunningGet());
  const std::vector<std::string> log = Take();
  EXPECT_NE(std::find(log.begin(), log.end(), "tmpl:Running"), log.end());
  EXPECT_EQ(log.back(), "task:DoStopped");

  // A statement that is still Ready fails the start (Ready to Ready).
  FTask->StatementByIndexGet(0)->Reset();
  EXPECT_THROW(FTask->Run(), EAssertionFailed);
  EXPECT_FALSE(FTask->IsRunningGet());
  EXPECT_TRUE(FTask->IsAbortedGet());
}

// A start that fails before it has touched the controller leaves a
// controller that was running by itself running.
TEST_F(kyxMediaServerTaskRun, AStartFailingEarlyLeavesARunningControllerRunning) {
  struct TCase {
    const char* Name;
    std::function<void()> Arrange;
  };
  const TCase cases[] = {
      {"a statement still Ready", [&] { FTask->StatementByIndexGet(0)->Reset(); }},
      {"a raising start hook", [&] { FRec.Hooks["tmpl:Starting"] = [] { throw std::runtime_error("no card"); }; }},
  };
  StatementAdd();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Controller()->Run();
    ASSERT_TRUE(Controller()->IsRunningGet());
    c.Arrange();
    EXPECT_ANY_THROW(FTask->Run());
    EXPECT_FALSE(FTask->IsRunningGet());
    EXPECT_TRUE(Controller()->IsRunningGet());
    Controller()->Stop();
    FTask->StatementByIndexGet(0)->Cancel();
  }
}

// The next statement's failing run is dropped and that statement failed.
TEST_F(kyxMediaServerTaskRun, AChainedRunThatRaisesFailsThatStatement) {
  TMstRunStatement* s0 = StatementAdd();
  TMstRunStatement* s1 = StatementAdd();
  FTask->Run();
  FRec.Hooks["run1"] = [] { throw std::runtime_error("no signal"); };
  EXPECT_NO_THROW(s0->Done());
  EXPECT_TRUE(s1->IsFailedGet());
  EXPECT_TRUE(FTask->IsRunningGet());
  EXPECT_TRUE(FTask->IsFailedGet());
  FTask->Stop();
}

// A stop whose endpoint hook raises still completes before the exception
// reaches the caller: the task no longer runs, the running statement fails,
// the Ready one is cancelled instead of run, the controller is stopped and
// the template told; the next start works.
TEST_F(kyxMediaServerTaskRun, AStopThatRaisesStillStops) {
  TMstRunStatement* s0 = StatementAdd();
  TMstRunStatement* s1 = StatementAdd();
  FTask->Run();
  ASSERT_TRUE(s0->IsRunningGet());
  FRec.Hooks["tmpl:mstTask_Recording=0"] = [] { throw std::runtime_error("device gone"); };
  Take();
  EXPECT_THROW(FTask->Stop(), std::runtime_error);
  EXPECT_FALSE(FTask->IsRunningGet());
  EXPECT_FALSE(FTask->StateChangingGet());
  EXPECT_TRUE(s0->IsFailedGet());
  EXPECT_TRUE(s1->IsCancelledGet());
  EXPECT_FALSE(FTask->PlaybackGet()->ActiveGet());
  EXPECT_FALSE(FTask->RTAStatusCheckTimerGet()->Enabled());
  const std::vector<std::string> log = Take();
  auto has = [&](const std::string& AEntry) { return std::find(log.begin(), log.end(), AEntry) != log.end(); };
  EXPECT_FALSE(has("run1"));
  EXPECT_TRUE(has("session:Stop"));
  EXPECT_TRUE(has("tmpl:Stopped"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "task:DoStopped");
  EXPECT_TRUE(FReports->Messages().empty());

  FTask->Run();
  EXPECT_TRUE(FTask->IsExecutingGet());
  EXPECT_TRUE(s0->IsRunningGet());
  FTask->Stop();
  EXPECT_FALSE(FTask->RecordingGet()->ActiveGet());
}

// --- Status timer --------------------------------------------------------------------------------

// The timer's interval follows the longer of the stimulus's and the
// processor's buffers: 50 ms up to 25 ms, twice the duration above.
TEST_F(kyxMediaServerTaskRun, StatusTimerIntervalFollowsTheBuffers) {
  struct TCase {
    uint32_t ProcessorSamples, StimulusSamples;
    uint32_t Interval;
  };
  // At 48 kHz: 960 samples 20 ms, 1200 25 ms, 1224 25.5 ms (26 ms, halves to
  // even), 1248 26 ms, 1440 30 ms.
  const TCase cases[] = {
      {960, 960, 50}, {1200, 960, 50}, {1224, 960, 52}, {1248, 960, 52}, {960, 1440, 60}, {1440, 1248, 60},
  };
  for (const TCase& c : cases) {
    FTask->ProcessorGet()->SampleRate__HzSet(48000);
    FTask->ProcessorGet()->BuffersInitializedNotify(c.ProcessorSamples, 1);
    FTask->StimulusGet()->SampleRate__HzSet(48000);
    FTask->StimulusGet()->BuffersInitializedNotify(c.StimulusSamples, 1);
    FTask->Run();
    ASSERT_NE(FTask->RTAStatusCheckTimerGet(), nullptr);
    EXPECT_EQ(FTask->RTAStatusCheckTimerGet()->Interval(), c.Interval) << c.ProcessorSamples << " " << c.StimulusSamples;
    EXPECT_TRUE(FTask->RTAStatusCheckTimerGet()->Enabled());
    FTask->Stop();
    EXPECT_FALSE(FTask->RTAStatusCheckTimerGet()->Enabled());
  }
}

// An overrun, an endpoint time-out or a lost stream stops the task at the
// first tick after one second from the tick that first saw it.
TEST_F(kyxMediaServerTaskRun, AnInvalidStatusStopsTheTaskOneSecondLater) {
  enum TKind { kOverrun, kTimeout, kStreamLoss };
  for (TKind kind : {kOverrun, kTimeout, kStreamLoss}) {
    SCOPED_TRACE(kind);
    FTask->Run();
    ASSERT_TRUE(FTask->IsRunningGet());
    const uint32_t interval = FTask->RTAStatusCheckTimerGet()->Interval();
    ASSERT_EQ(interval, 50u);
    // Healthy ticks keep the task running.
    AdvanceMs(1000);
    ASSERT_TRUE(FTask->IsRunningGet());
    ASSERT_LT(FTask->RTAStatusCheck_StopAtGet(), 0);

    RtaCtlProcessor* recording = FProbe->ProcessorLast();
    uint32_t tick = interval;
    if (kind == kOverrun) {
      recording->Overruns.store(1);
    } else if (kind == kStreamLoss) {
      // The media server ends the recording stream: the processor's
      // connection is told, as the server tells it.
      const auto& connections = FTask->RecordingGet()->StreamProcessorImplGet()->StreamConnections();
      ASSERT_EQ(connections.size(), 1u);
      const IRef<IkyxMediaFormat> format = TkyxMediaFormat_WaveData::CoCreate<float>(2, 0);
      connections[0]->Reset(kyxmscsStopped, kyxmscsRunning, format);
      ASSERT_TRUE(FTask->ProcessorGet()->IsStreamActiveGet());
      Take();
      connections[0]->Reset(kyxmscsRunning, kyxmscsStopped, format);
      EXPECT_TRUE(FTask->IsAbortedGet());
      EXPECT_EQ(FTask->RTAStatusCheckTimerGet()->Interval(), 1u);
      // The controller is paused at once.
      EXPECT_EQ(Take(), std::vector<std::string>{"session:Pause"});
      tick = 1;
    } else {
      // The statistics stop advancing (the fakes never do): the endpoint times
      // out 5 s + 7 x 0.25 s after its activation.
    }
    // Up to the tick that first sees the fault.
    const double before = TkyxHighResolutionTimeProvider::GetCurrentTime();
    int64_t waited = 0;
    while (!(FTask->RTAStatusCheck_StopAtGet() > 0) && waited < 20000) {
      AdvanceMs(tick);
      waited += tick;
    }
    ASSERT_GT(FTask->RTAStatusCheck_StopAtGet(), 0);
    if (kind == kTimeout) {
      EXPECT_EQ(waited, 6750 - 1000);
    }
    const double seen = before + static_cast<double>(waited) / 86400000.0;
    EXPECT_NEAR((FTask->RTAStatusCheck_StopAtGet() - seen) * 86400.0, 1.0, 1e-6);
    // One second of ticks later it still runs; the next tick stops it.
    AdvanceMs(1000);
    EXPECT_TRUE(FTask->IsRunningGet());
    AdvanceMs(tick);
    EXPECT_FALSE(FTask->IsRunningGet());
    EXPECT_EQ(FTask->IsAbortedGet(), kind == kStreamLoss);
    EXPECT_FALSE(FTask->RTAStatusCheckTimerGet()->Enabled());
  }
}

// An invalid status that clears before the second is up cancels the stop.
TEST_F(kyxMediaServerTaskRun, AStatusThatRecoversCancelsThePendingStop) {
  FTask->Run();
  RtaCtlProcessor* recording = FProbe->ProcessorLast();
  recording->Overruns.store(2);
  AdvanceMs(50);
  ASSERT_GT(FTask->RTAStatusCheck_StopAtGet(), 0);
  recording->Overruns.store(0);
  AdvanceMs(50);
  EXPECT_LT(FTask->RTAStatusCheck_StopAtGet(), 0);
  AdvanceMs(2000);
  EXPECT_TRUE(FTask->IsRunningGet());
}

// --- Shutdown ---------------------------------------------------------------------------------------

// Freeing the form while the task runs stops it first: aborted, the template
// told, the endpoints inactive before anything goes.
TEST_F(kyxMediaServerTaskRun, FreeingTheFormStopsARunningTask) {
  StatementAdd();
  FTask->Run();
  Take();
  for (TObject* client : {static_cast<TObject*>(FTask->ProcessorGet()), static_cast<TObject*>(FTask->StimulusGet())})
    PropertyChangeNotificationRemoveFrom(client, &FRec);
  FTask->OnStatementSet({});
  TkyxMediaStreamingRTAEndpoint* recording = FTask->RecordingGet();
  bool recordingActiveAtStop = true;
  FRec.Hooks["tmpl:Stopped"] = [&] { recordingActiveAtStop = recording->ActiveGet(); };
  FTask->Log = nullptr;
  delete FOwner;
  FOwner = nullptr;
  const std::vector<std::string> log = Take();
  EXPECT_NE(std::find(log.begin(), log.end(), "tmpl:Stopped"), log.end());
  EXPECT_FALSE(recordingActiveAtStop);
  EXPECT_TRUE(FReports->Messages().empty());
  FOwner = new TComponent(nullptr);
  FTask = nullptr;
}

// Deleting the task itself stops it when it runs; a stopped one is not told
// to stop again (its OnStop would reach a form that may be going away).
TEST_F(kyxMediaServerTaskRun, DeletingTheTaskStopsItOnlyWhenItRuns) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    if (FTask == nullptr) {
      FTask = TkyxMediaServerTask_RTA::CreateWithComponents<MstRunTask>(FOwner, "mstTask", FManager);
      FTask->OnStopSet(TkyxMediaServerTask_RTA::_tNotifyProc::Of(&FRec, &MstRunRecorder::TaskStop));
      FTask->TemplateSet(FTemplate);
    }
    if (running) FTask->Run();
    ASSERT_EQ(FTask->IsRunningGet(), running);
    for (TObject* client : {static_cast<TObject*>(FTask->ProcessorGet()), static_cast<TObject*>(FTask->StimulusGet())})
      PropertyChangeNotificationRemoveFrom(client, &FRec);
    FTask->OnStatementSet({});
    FTask->Log = nullptr;
    Take();
    delete FTask;
    FTask = nullptr;
    const std::vector<std::string> log = Take();
    auto has = [&](const std::string& AEntry) { return std::find(log.begin(), log.end(), AEntry) != log.end(); };
    EXPECT_EQ(has("task:OnStop"), running);
    EXPECT_EQ(has("tmpl:Stopped"), running);
    EXPECT_TRUE(FReports->Messages().empty());
  }
}

}  // namespace
}  // namespace kyx::test
