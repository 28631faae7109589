// The task framework's parts that run without a stream: the statement's
// guarded state machine, the statement list's searches and the task
// template's hook order, cancellation skipping and master chain.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Classes.h"
#include "tests/support/ApplicationExceptionRecorder.h"

namespace kyx::test {
namespace {

using TMstState = TkyxMediaServerTask_Statement::tState;
using TMstEvent = TkyxMediaServerTask_Statement::TNotifyEvent;
constexpr TMstState MstReset = TkyxMediaServerTask_Statement::mstssReset;
constexpr TMstState MstReady = TkyxMediaServerTask_Statement::mstssReady;
constexpr TMstState MstRunning = TkyxMediaServerTask_Statement::mstssRunning;
constexpr TMstState MstDone = TkyxMediaServerTask_Statement::mstssDone;
constexpr TMstState MstFailed = TkyxMediaServerTask_Statement::mstssFailed;
constexpr TMstState MstCancelled = TkyxMediaServerTask_Statement::mstssCancelled;

const char* const MstStateNames[] = {"mstssReset", "mstssReady",  "mstssRunning",
                                     "mstssDone",  "mstssFailed", "mstssCancelled"};

// A statement whose guarded change can be asked for any target, Reset and
// values outside the enumeration included.
class MstStatementProbe : public TkyxMediaServerTask_Statement {
public:
  using TkyxMediaServerTask_Statement::StateChange;
};

// Records the statement's events ("Run", "Done", ...) and the states its
// "State" announcements carry; a hook runs inside the named event.
class MstStatementLog : public TObject {
public:
  void Attach(TkyxMediaServerTask_Statement* AStatement) {
    AStatement->OnResetSet(TMstEvent::Of(this, &MstStatementLog::OnReset));
    AStatement->OnRunSet(TMstEvent::Of(this, &MstStatementLog::OnRun));
    AStatement->OnDoneSet(TMstEvent::Of(this, &MstStatementLog::OnDone));
    AStatement->OnFailSet(TMstEvent::Of(this, &MstStatementLog::OnFail));
    AStatement->OnCancelledSet(TMstEvent::Of(this, &MstStatementLog::OnCancelled));
    PropertyChangeNotificationAddTo(AStatement, TkyxPropertyChangeNotifyEvent::Of(this, &MstStatementLog::Changed));
  }
  void OnReset(TkyxMediaServerTask_Statement* S) { Event("Reset", S); }
  void OnRun(TkyxMediaServerTask_Statement* S) { Event("Run", S); }
  void OnDone(TkyxMediaServerTask_Statement* S) { Event("Done", S); }
  void OnFail(TkyxMediaServerTask_Statement* S) { Event("Fail", S); }
  void OnCancelled(TkyxMediaServerTask_Statement* S) { Event("Cancelled", S); }
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    if (AName != "State") return;
    auto* s = dynamic_cast<TkyxMediaServerTask_Statement*>(AInitiator);
    ASSERT_NE(s, nullptr);
    States.push_back(s->StateGet());
    if (RaiseOnState == s->StateGet()) throw std::runtime_error("observer failed");
  }

  std::vector<std::string> Events;
  std::vector<TMstState> States;
  // Runs inside the event of that name (after it was recorded).
  std::string HookOn;
  std::function<void(TkyxMediaServerTask_Statement*)> Hook;
  // Event names whose handler raises.
  std::vector<std::string> RaiseOn;
  int RaiseOnState = -1;

private:
  void Event(const std::string& AName, TkyxMediaServerTask_Statement* S) {
    Events.push_back(AName);
    if (AName == HookOn && Hook) Hook(S);
    for (const std::string& r : RaiseOn)
      if (r == AName) throw std::runtime_error(AName + " handler failed");
  }
};

// Brings a new statement into AState along allowed transitions.
void MstStatementDrive(TkyxMediaServerTask_Statement* AStatement, TMstState AState) {
  switch (AState) {
    case MstReset:
      break;
    case MstReady:
      AStatement->Reset();
      break;
    case MstRunning:
      AStatement->Reset();
      AStatement->Run();
      break;
    case MstDone:
      AStatement->Reset();
      AStatement->Run();
      AStatement->Done();
      break;
    case MstFailed:
      AStatement->Reset();
      AStatement->Fail();
      break;
    case MstCancelled:
      AStatement->Cancel();
      break;
  }
  ASSERT_EQ(AStatement->StateGet(), AState);
}

class kyxMediaServerTaskStatement : public ::testing::Test {
protected:
  void SetUp() override { FPrevious = ApplicationExceptionHandlerSet(FReports); }
  void TearDown() override {
    ApplicationExceptionHandlerSet(FPrevious);
    for (TkyxMediaServerTask_Statement* s : FStatements) delete s;
    for (MstStatementLog* l : FLogs) delete l;
  }
  MstStatementProbe* StatementMake() {
    FStatements.push_back(Create<MstStatementProbe>());
    return static_cast<MstStatementProbe*>(FStatements.back());
  }
  MstStatementLog* LogMake(TkyxMediaServerTask_Statement* AStatement) {
    FLogs.push_back(Create<MstStatementLog>());
    FLogs.back()->Attach(AStatement);
    return FLogs.back();
  }

  IRef<TApplicationExceptionRecorder> FReports{new TApplicationExceptionRecorder()};
  IRef<IkyxApplicationExceptionHandler> FPrevious;
  std::vector<TkyxMediaServerTask_Statement*> FStatements;
  std::vector<MstStatementLog*> FLogs;
};

// Every pair of current and requested state: the eleven allowed changes of
// the table take effect with their event; the twenty-five others fail the
// check with both names and leave state and events alone.
TEST_F(kyxMediaServerTaskStatement, AllThirtySixTransitionsFollowTheTable) {
  // [from][to], in the order of the enumeration.
  const bool allowed[6][6] = {
      /* Reset     */ {false, true, false, false, false, true},
      /* Ready     */ {false, false, true, false, true, true},
      /* Running   */ {false, false, false, true, true, false},
      /* Done      */ {false, true, false, false, false, false},
      /* Failed    */ {false, true, false, false, false, false},
      /* Cancelled */ {false, true, false, false, false, true},
  };
  const char* const eventOf[6] = {"", "Reset", "Run", "Done", "Fail", "Cancelled"};
  for (int from = 0; from < 6; ++from) {
    for (int to = 0; to < 6; ++to) {
      SCOPED_TRACE(std::string(MstStateNames[from]) + " -> " + MstStateNames[to]);
      MstStatementProbe* s = StatementMake();
      MstStatementDrive(s, TMstState(from));
      MstStatementLog* log = LogMake(s);
      const TMstEvent event = to == MstReset ? TMstEvent() : TMstEvent::Of(log, &MstStatementLog::OnRun);
      if (allowed[from][to]) {
        // The request operations themselves, where one exists.
        switch (TMstState(to)) {
          case MstReady: s->Reset(); break;
          case MstRunning: s->Run(); break;
          case MstDone: s->Done(); break;
          case MstFailed: s->Fail(); break;
          case MstCancelled: s->Cancel(); break;
          case MstReset: s->StateChange(MstReset, event); break;
        }
        EXPECT_EQ(s->StateGet(), to);
        EXPECT_EQ(log->Events, std::vector<std::string>{eventOf[to]});
        // An announcement only for a change of value.
        EXPECT_EQ(log->States.size(), from == to ? 0u : 1u);
        continue;
      }
      try {
        s->StateChange(TMstState(to), event);
        ADD_FAILURE() << "no failure";
      } catch (const EAssertionFailed& e) {
        const std::string expected = std::string("Unexpected state change: ") + MstStateNames[from] + " -> " +
                                     MstStateNames[to] + " (";
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
      }
      EXPECT_EQ(s->StateGet(), from);
      EXPECT_TRUE(log->Events.empty());
      EXPECT_TRUE(log->States.empty());
      EXPECT_TRUE(s->IsState(TMstState(from)));
    }
  }
  // A value outside the enumeration is written as such.
  MstStatementProbe* s = StatementMake();
  MstStatementDrive(s, MstReady);
  try {
    s->StateChange(static_cast<TMstState>(9), TMstEvent());
    ADD_FAILURE() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unexpected state change: mstssReady -> (out of bounds: 9) (", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(s->StateGet(), MstReady);
}

// A request from inside another request's handler: the outer state is set
// first, then the inner change runs, and the outer change sets nothing
// afterwards. The exception is Fail from inside OnDone: the statement never
// shows Done and ends Failed, even when that handler asks for more.
TEST_F(kyxMediaServerTaskStatement, NestedRequestsHandOverAndFailInsideOnDoneWins) {
  struct TCase {
    const char* Name;
    std::string HookOn;
    std::function<void(TkyxMediaServerTask_Statement*)> Hook;
    TMstState Final;
    std::vector<TMstState> Announced;
  };
  const std::vector<TCase> cases = {
      {"Done from OnRun", "Run", [](TkyxMediaServerTask_Statement* S) { S->Done(); }, MstDone, {MstRunning, MstDone}},
      {"Fail from OnRun", "Run", [](TkyxMediaServerTask_Statement* S) { S->Fail(); }, MstFailed, {MstRunning, MstFailed}},
      {"Fail from OnDone", "Done", [](TkyxMediaServerTask_Statement* S) { S->Fail(); }, MstFailed, {MstFailed}},
      {"Fail then Reset from OnDone", "Done",
       [](TkyxMediaServerTask_Statement* S) {
         S->Fail();
         S->Reset();
       },
       MstReady, {MstFailed, MstReady}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MstStatementProbe* s = StatementMake();
    MstStatementDrive(s, c.HookOn == "Done" ? MstRunning : MstReady);
    MstStatementLog* log = LogMake(s);
    log->HookOn = c.HookOn;
    bool pendingSeen = false;
    log->Hook = [&](TkyxMediaServerTask_Statement* S) {
      // Inside the handler the pending change already counts.
      pendingSeen = c.HookOn == "Done" ? S->IsDoneGet() && !S->IsRunningGet() : S->IsRunningGet();
      c.Hook(S);
    };
    if (c.HookOn == "Done")
      s->Done();
    else
      s->Run();
    EXPECT_TRUE(pendingSeen);
    EXPECT_EQ(s->StateGet(), c.Final);
    EXPECT_EQ(log->States, c.Announced);
    EXPECT_TRUE(s->IsState(c.Final));
  }
}

// A raising handler or observer fails the statement unless it has finished,
// and the exception goes on; a failure of that Fail goes to the application's
// exception handler.
TEST_F(kyxMediaServerTaskStatement, ARaisingHandlerFailsTheStatementAndPropagates) {
  {
    MstStatementProbe* s = StatementMake();
    MstStatementDrive(s, MstReady);
    MstStatementLog* log = LogMake(s);
    log->RaiseOn = {"Run"};
    EXPECT_THROW(s->Run(), std::runtime_error);
    EXPECT_EQ(s->StateGet(), MstFailed);
    EXPECT_EQ(log->Events, (std::vector<std::string>{"Run", "Fail"}));
    EXPECT_TRUE(FReports->Messages().empty());
  }
  {
    // The Fail's own handler raises too: reported, the first one goes on.
    MstStatementProbe* s = StatementMake();
    MstStatementDrive(s, MstRunning);
    MstStatementLog* log = LogMake(s);
    log->RaiseOn = {"Done", "Fail"};
    try {
      s->Done();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Done handler failed");
    }
    ASSERT_EQ(FReports->Messages().size(), 1u);
    EXPECT_EQ(FReports->Messages()[0], "Fail handler failed");
    EXPECT_EQ(s->StateGet(), MstFailed);
    EXPECT_EQ(log->Events, (std::vector<std::string>{"Done", "Fail"}));
  }
  {
    // An observer of the new state raises: a finished state stays.
    MstStatementProbe* s = StatementMake();
    MstStatementDrive(s, MstRunning);
    MstStatementLog* log = LogMake(s);
    log->RaiseOnState = MstDone;
    EXPECT_THROW(s->Done(), std::runtime_error);
    EXPECT_EQ(s->StateGet(), MstDone);
    EXPECT_EQ(log->Events, std::vector<std::string>{"Done"});
  }
  {
    // ... an unfinished one is failed.
    MstStatementProbe* s = StatementMake();
    MstStatementDrive(s, MstReady);
    MstStatementLog* log = LogMake(s);
    log->RaiseOnState = MstRunning;
    EXPECT_THROW(s->Run(), std::runtime_error);
    EXPECT_EQ(s->StateGet(), MstFailed);
  }
}

TEST_F(kyxMediaServerTaskStatement, MissingStatementsAndDisplayNames) {
  EXPECT_TRUE(TkyxMediaServerTask_Statement::IsStateOf(nullptr, MstReset));
  EXPECT_FALSE(TkyxMediaServerTask_Statement::IsStateOf(nullptr, MstReady));
  EXPECT_EQ(TkyxMediaServerTask_Statement::DisplayNameGetSafe(nullptr, "none"), "none");

  TkyxMediaServerTask_RTA::_tStatements list(nullptr);
  TkyxMediaServerTask_Statement* s = list.Add();
  const std::string inherited = s->DisplayName();
  EXPECT_FALSE(inherited.empty());
  s->SetDisplayName("Electrical");
  EXPECT_EQ(TkyxMediaServerTask_Statement::DisplayNameGetSafe(s, "none"), "Electrical");
  s->SetDisplayName("");
  EXPECT_EQ(s->DisplayName(), inherited);
}

// --- Statement list ---------------------------------------------------------------------

struct MstListCase {
  std::vector<TMstState> States;
  int32_t StartFrom;
  int32_t NextReady;  // -1: none
  int32_t CountDone;
  int32_t FirstFailed;  // -1: none
};

TEST(kyxMediaServerTaskStatements, SearchesOverTheList) {
  const MstListCase cases[] = {
      {{MstDone, MstReady, MstDone}, -1, 1, 1, -1},
      {{MstDone, MstReady, MstDone}, 2, -1, 1, -1},
      {{MstReady, MstFailed, MstFailed}, 0, 0, 0, 1},
      {{MstFailed, MstDone, MstFailed}, 0, -1, 0, 2},
      {{MstDone, MstDone, MstDone}, 0, -1, 3, -1},
      // Past the end: only the last statement is looked at.
      {{MstReady, MstReady, MstReady}, 7, 2, 0, -1},
      {{MstReady, MstReady, MstDone}, 7, -1, 0, -1},
      {{MstCancelled, MstReady}, -5, 1, 0, -1},
  };
  for (const MstListCase& c : cases) {
    TkyxMediaServerTask_RTA::_tStatements list(nullptr);
    for (TMstState state : c.States) MstStatementDrive(list.Add(), state);
    TkyxMediaServerTask_Statement* found = list.ItemGet(0);
    const bool ok = list.NextReadyGet(found, c.StartFrom);
    EXPECT_EQ(ok, c.NextReady >= 0) << c.StartFrom;
    EXPECT_EQ(found, c.NextReady >= 0 ? list.ItemGet(c.NextReady) : nullptr);
    EXPECT_EQ(list.Count_Done(), c.CountDone);
    EXPECT_EQ(list.FirstFailed(), c.FirstFailed >= 0 ? list.ItemGet(c.FirstFailed) : nullptr);
    EXPECT_EQ(list.Last(), list.ItemGet(list.Count() - 1));
  }

  // An empty list finds nothing and leaves the out-argument alone.
  TkyxMediaServerTask_RTA::_tStatements empty(nullptr);
  auto* marker = reinterpret_cast<TkyxMediaServerTask_Statement*>(&empty);
  TkyxMediaServerTask_Statement* found = marker;
  EXPECT_FALSE(empty.NextReadyGet(found, 0));
  EXPECT_EQ(found, marker);
  EXPECT_EQ(empty.Last(), nullptr);
  EXPECT_EQ(empty.Count_Done(), 0);
  EXPECT_EQ(empty.FirstFailed(), nullptr);
}

// --- Template ----------------------------------------------------------------------------

// Two templates, the own one with a master, and a task (without components)
// for them to be called with; the handlers write "<template>:<hook>".
class kyxMediaServerTaskTemplate : public ::testing::Test {
protected:
  using TNotify = TkyxMediaServerTaskTemplate::_tTaskNotify;
  using TEndpointNotify = TkyxMediaServerTaskTemplate::_tTaskEndpointActiveUpdate;

  struct TRecorder : TObject {
    std::string Tag;
    std::vector<std::string>* Log = nullptr;
    std::string CancelOn;
    void Hook(TkyxMediaServerTask_RTA* ATask, const std::string& AName) {
      Log->push_back(Tag + ":" + AName);
      if (AName == CancelOn) ATask->Cancel();
    }
    void Starting(TkyxMediaServerTask_RTA* T) { Hook(T, "Starting"); }
    void Running(TkyxMediaServerTask_RTA* T) { Hook(T, "Running"); }
    void Stopped(TkyxMediaServerTask_RTA* T) { Hook(T, "Stopped"); }
    void Endpoint(TkyxMediaServerTask_RTA* T, TkyxMediaStreamingRTAEndpoint*, bool AActive) {
      Hook(T, AActive ? "Endpoint1" : "Endpoint0");
    }
  };

  void SetUp() override {
    FOwner = new TComponent(nullptr);
    FTask = Create<TkyxMediaServerTask_RTA>(FOwner);
    FMaster = Create<TkyxMediaServerTaskTemplate>(FOwner);
    FOwn = Create<TkyxMediaServerTaskTemplate>(FOwner);
    FOwn->MasterSet(FMaster);
    for (auto [tmpl, rec, tag] : {std::tuple{FMaster, &FMasterRec, "M"}, std::tuple{FOwn, &FOwnRec, "T"}}) {
      rec->Tag = tag;
      rec->Log = &FLog;
      tmpl->OnTaskStartingSet(TNotify::Of(rec, &TRecorder::Starting));
      tmpl->OnTaskRunningSet(TNotify::Of(rec, &TRecorder::Running));
      tmpl->OnTaskStoppedSet(TNotify::Of(rec, &TRecorder::Stopped));
      tmpl->OnTaskEndpointActiveUpdateSet(TEndpointNotify::Of(rec, &TRecorder::Endpoint));
    }
  }
  void TearDown() override { delete FOwner; }

  TComponent* FOwner = nullptr;
  TkyxMediaServerTask_RTA* FTask = nullptr;
  TkyxMediaServerTaskTemplate* FMaster = nullptr;
  TkyxMediaServerTaskTemplate* FOwn = nullptr;
  TRecorder FMasterRec;
  TRecorder FOwnRec;
  std::vector<std::string> FLog;
};

// Master first except for the stop; the start and the endpoint hooks read
// the task's cancellation before each step, so a master that cancels keeps
// the own handler from running, while run and stop hooks always run.
TEST_F(kyxMediaServerTaskTemplate, HookOrderAndCancellationSkipping) {
  using V = std::vector<std::string>;
  struct TCase {
    const char* Hook;
    std::function<void()> Call;
    V Plain, MasterCancels, Cancelled;
  };
  const std::vector<TCase> cases = {
      {"Starting", [&] { FOwn->DoTaskStarting(FTask); }, {"M:Starting", "T:Starting"}, {"M:Starting"}, {}},
      {"Running",
       [&] { FOwn->DoTaskRunning(FTask); },
       {"M:Running", "T:Running"},
       {"M:Running", "T:Running"},
       {"M:Running", "T:Running"}},
      {"Stopped",
       [&] { FOwn->DoTaskStopped(FTask); },
       {"T:Stopped", "M:Stopped"},
       {"T:Stopped", "M:Stopped"},
       {"T:Stopped", "M:Stopped"}},
      {"Endpoint1", [&] { FOwn->DoTaskEndpointActiveUpdate(FTask, nullptr, true); }, {"M:Endpoint1", "T:Endpoint1"},
       {"M:Endpoint1"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Hook);
    // A fresh task for each call: a task's cancellation lasts until its next start.
    FTask = Create<TkyxMediaServerTask_RTA>(FOwner);
    FLog.clear();
    c.Call();
    EXPECT_EQ(FLog, c.Plain);

    FTask = Create<TkyxMediaServerTask_RTA>(FOwner);
    FLog.clear();
    FMasterRec.CancelOn = c.Hook;
    c.Call();
    FMasterRec.CancelOn.clear();
    EXPECT_EQ(FLog, c.MasterCancels);

    FTask = Create<TkyxMediaServerTask_RTA>(FOwner);
    FTask->Cancel();
    FLog.clear();
    c.Call();
    EXPECT_EQ(FLog, c.Cancelled);
  }
  EXPECT_THROW(FOwn->DoTaskStarting(nullptr), EAssertionFailed);
  EXPECT_THROW(FOwn->DoTaskRunning(nullptr), EAssertionFailed);
  EXPECT_THROW(FOwn->DoTaskStopped(nullptr), EAssertionFailed);
  EXPECT_THROW(FOwn->DoTaskEndpointActiveUpdate(nullptr, nullptr, true), EAssertionFailed);
}

// The chain of masters stays free of cycles, the template itself included
// (a template made its own master would call its hooks for ever).
TEST_F(kyxMediaServerTaskTemplate, MasterChainRefusesCycles) {
  auto* third = Create<TkyxMediaServerTaskTemplate>(FOwner);
  third->MasterSet(FOwn);  // third -> own -> master
  EXPECT_THROW(FMaster->MasterSet(FMaster), EAssertionFailed);
  EXPECT_EQ(FMaster->MasterGet(), nullptr);
  EXPECT_THROW(FMaster->MasterSet(FOwn), EAssertionFailed);
  EXPECT_THROW(FMaster->MasterSet(third), EAssertionFailed);
  EXPECT_EQ(FMaster->MasterGet(), nullptr);
  EXPECT_THROW(FOwn->MasterSet(third), EAssertionFailed);
  EXPECT_EQ(FOwn->MasterGet(), FMaster);
  // Moving along the chain is no cycle.
  third->MasterSet(FMaster);
  EXPECT_EQ(third->MasterGet(), FMaster);
  FLog.clear();
  third->DoTaskStarting(FTask);
  EXPECT_EQ(FLog, std::vector<std::string>{"M:Starting"});

  // A master that goes leaves no link behind.
  delete FMaster;
  FMaster = nullptr;
  EXPECT_EQ(FOwn->MasterGet(), nullptr);
  EXPECT_EQ(third->MasterGet(), nullptr);
  FLog.clear();
  FOwn->DoTaskStopped(FTask);
  EXPECT_EQ(FLog, std::vector<std::string>{"T:Stopped"});
}

}  // namespace
}  // namespace kyx::test
