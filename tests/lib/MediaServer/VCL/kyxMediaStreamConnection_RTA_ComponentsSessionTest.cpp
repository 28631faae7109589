// Streaming sessions on the real media-server thread of an analysis
// controller (through its thread manager), with the media server's fake
// stream processors as streams; the manager's endpoint questions.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::test {

// A session that keeps every operation of the base.
class TRtaCmSessionBare : public TkyxMediaStreamingRTASessionBase {
  KYX_DECLARE_CLASS(TRtaCmSessionBare, TkyxMediaStreamingRTASessionBase)
public:
  explicit TRtaCmSessionBare(TkyxMediaStreamingRTAController* AController)
      : TkyxMediaStreamingRTASessionBase(AController) {}
};
// Registers the factory that CreateOf needs to build a session from a class reference. The base
// has none and is refused, as the case list in ASessionIsMadeOfItsClassForAController shows.
KYX_IMPLEMENT_CLASS(TRtaCmSessionBare) { TkyxMediaStreamingRTASessionBase::FactoryDescribe(b); }

// The default session carrying its controller's streams on the thread of
// the controller named in GCarrier.
TkyxMediaStreamingRTAController* GRtaCmSessionCarrier = nullptr;
class TRtaCmSessionCarried : public TkyxMediaStreamingRTASession_FihishOnStop {
  KYX_DECLARE_CLASS(TRtaCmSessionCarried, TkyxMediaStreamingRTASession_FihishOnStop)
public:
  explicit TRtaCmSessionCarried(TkyxMediaStreamingRTAController* AController)
      : TkyxMediaStreamingRTASession_FihishOnStop(AController) {}
  // Ignores the controller it is given and answers with the carrier's thread manager. The
  // session's own ThreadManagerGet then returns that manager as well, so commands and streams go
  // to the carrier's thread while Controller() still names the session's own controller.
  TkyxMediaServerThreadManager* ControllerThreadManagerGet(TkyxMediaStreamingRTAController*) override {
    // The carrier is dereferenced unchecked, so a test must set GRtaCmSessionCarrier before it
    // asks the session for a thread manager, runs a command or adds a stream.
    return GRtaCmSessionCarrier->ThreadManagerGet();
  }
};
KYX_IMPLEMENT_CLASS(TRtaCmSessionCarried) { TkyxMediaStreamingRTASessionBase::FactoryDescribe(b); }

namespace {

using TRtaCmProcessorRef = IRef<TFakeStreamProcessor>;

// The 3 is the fake's own buffer count: BuffersRegistered gives 3 after the stream is added, even
// where StreamAdd asked for 4.
TRtaCmProcessorRef RtaCmProcessor(const std::string& AName) {
  return TRtaCmProcessorRef(new TFakeStreamProcessor(AName, 3, 480));
}

// Returns the server states the stream was told, as numbers and in the order of its log. The log
// is never cleared here, so a test sees everything since the stream was made, including the states
// sent while it was being added.
std::vector<int64_t> RtaCmStatesHandled(TFakeStreamProcessor* AProcessor) {
  std::vector<int64_t> states;
  for (const TFakeCall& call : AProcessor->Log().Snapshot(TFakeOp::ServerStateHandle)) states.push_back(call.Arg1);
  return states;
}

// Each test gets its own root, default controller and session list. Controllers belong to FRoot.
// Sessions have no owner, so they are kept in FSessions and deleted by hand.
class kyxRTASessionThread : public ::testing::Test {
protected:
  void SetUp() override { FController = Controller("Controller"); }
  void TearDown() override {
    // Sessions go first, while the controllers still owned by the root are alive. Test locals such
    // as processor references were already released when the test body returned.
    for (TkyxMediaStreamingRTASessionBase* session : FSessions) delete session;
    delete FRoot;  // the controllers' thread managers stop and shut their threads down
    // Checked only after the root is gone, because a thread that still runs may hold stream
    // buffers. A count above zero means that a stream's buffers outlived its thread.
    EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
  }
  TkyxMediaStreamingRTAController* Controller(const std::string& AName) {
    auto* controller = Create<TkyxMediaStreamingRTAController>(FRoot);
    controller->SetName(AName);
    return controller;
  }
  // A null controller selects FController here, so this helper cannot ask for a session without a
  // controller. Tests of that case call CreateOf directly.
  TkyxMediaStreamingRTASessionBase* Session(TkyxMediaStreamingRTASessionClass AClass,
                                            TkyxMediaStreamingRTAController* AController = nullptr) {
    // CreateOf runs before the push, so a refused session throws and leaves no entry for TearDown
    // to delete.
    FSessions.push_back(TkyxMediaStreamingRTASessionBase::CreateOf(AClass, AController ? AController : FController));
    return FSessions.back();
  }
  TkyxMediaStreamingRTASessionBase* Session() { return Session(TkyxMediaStreamingRTASession_FihishOnStop::StaticClass()); }

  TComponent* FRoot = new TComponent(nullptr);
  TkyxMediaStreamingRTAController* FController = nullptr;
  std::vector<TkyxMediaStreamingRTASessionBase*> FSessions;
};

TEST_F(kyxRTASessionThread, ASessionIsMadeOfItsClassForAController) {
  TkyxMediaStreamingRTASessionBase* session = Session();
  EXPECT_EQ(session->ClassType(), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
  EXPECT_EQ(session->Controller(), FController);
  EXPECT_EQ(session->ThreadManagerGet(), FController->ThreadManagerGet());
  // Making a session starts no thread.
  EXPECT_FALSE(FController->IsRunningGet());

  // A controller that its owner's destruction has reached refuses the link.
  TkyxMediaStreamingRTAController* dying = Controller("Dying");
  // Only marks the component as being destroyed. The object stays allocated and owned by FRoot,
  // which frees it in TearDown.
  dying->Destroying();
  struct TCase {
    const char* Name;
    TkyxMediaStreamingRTASessionClass Class;
    TkyxMediaStreamingRTAController* Controller;
  };
  // Each row breaks one precondition of CreateOf and keeps the other argument valid, so an
  // assertion can be traced to that one argument.
  const TCase cases[] = {
      {"a session without a controller", TkyxMediaStreamingRTASession_FihishOnStop::StaticClass(), nullptr},
      {"no class", nullptr, FController},
      {"a class that is no session", TComponent::StaticClass(), FController},
      {"the base, which has no factory", TkyxMediaStreamingRTASessionBase::StaticClass(), FController},
      {"a controller being destroyed", TkyxMediaStreamingRTASession_FihishOnStop::StaticClass(), dying},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      // The guard starts after SCOPED_TRACE, so the trace's own allocations are not counted. The
      // exception object is freed when the handler ends, which is before the two counts are
      // compared.
      TAllocationGuard guard;
      try {
        TkyxMediaStreamingRTASessionBase::CreateOf(c.Class, c.Controller);
        ADD_FAILURE() << "no assertion";
      } catch (const EAssertionFailed&) {
      }
      // A refused session leaves nothing behind.
      EXPECT_EQ(guard.Allocations(), guard.Deallocations());
    }
  }
  // A session whose controller went has none and no thread manager.
  TkyxMediaStreamingRTAController* gone = Controller("Gone");
  // The session is in FSessions as usual, so TearDown also shows that a session can be deleted
  // after its controller.
  TkyxMediaStreamingRTASessionBase* orphan = Session(TkyxMediaStreamingRTASession_FihishOnStop::StaticClass(), gone);
  delete gone;
  EXPECT_EQ(orphan->Controller(), nullptr);
  EXPECT_THROW(orphan->ThreadManagerGet(), EAssertionFailed);
}

// Calls each operation on a session class that overrides none of them. The try block is used
// instead of EXPECT_THROW because the message is compared too.
TEST_F(kyxRTASessionThread, TheBaseOperationsAreAbstract) {
  TkyxMediaStreamingRTASessionBase* session = Session(TRtaCmSessionBare::StaticClass());
  const TRtaCmProcessorRef processor = RtaCmProcessor("p");
  struct TCase {
    const char* Name;
    std::function<void()> Call;
  };
  const TCase cases[] = {
      {"Pause", [&] { session->Pause(); }},
      {"Run", [&] { session->Run(); }},
      {"Stop", [&] { session->Stop(); }},
      {"StreamAdd", [&] { session->StreamAdd(processor, -1, -1); }},
      {"StreamRemove", [&] { session->StreamRemove(processor); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Call();
      ADD_FAILURE() << "no exception";
    } catch (const EAbstractError& e) {
      EXPECT_STREQ(e.what(), "Abstract Error");
    }
  }
  // The thread manager is not abstract.
  EXPECT_EQ(session->ThreadManagerGet(), FController->ThreadManagerGet());
  EXPECT_FALSE(FController->IsRunningGet());
  // A zero count shows that the abstract StreamAdd failed before the processor was touched.
  EXPECT_EQ(processor->Log().Count(TFakeOp::Initialize), 0);
}

// Every command gets a fresh controller. On a shared one, the second command would find the thread
// that the first had started and would no longer be a first command.
TEST_F(kyxRTASessionThread, TheFirstCommandStartsTheControllersThread) {
  struct TCase {
    const char* Name;
    std::function<void(TkyxMediaStreamingRTASessionBase*)> Command;
    TkyxMediaServerState State;
  };
  const TCase cases[] = {
      {"Run", [](TkyxMediaStreamingRTASessionBase* ASession) { ASession->Run(); }, kyxmssRunning},
      {"Pause", [](TkyxMediaStreamingRTASessionBase* ASession) { ASession->Pause(); }, kyxmssPaused},
      {"Stop", [](TkyxMediaStreamingRTASessionBase* ASession) { ASession->Stop(); }, kyxmssStopped},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxMediaStreamingRTAController* controller = Controller(std::string("For") + c.Name);
    TkyxMediaStreamingRTASessionBase* session = Session(TkyxMediaStreamingRTASession_FihishOnStop::StaticClass(), controller);
    c.Command(session);
    TkyxMediaServerThread* thread = controller->ThreadManagerGet()->InstanceGet();
    // Fatal on failure, since the next line dereferences the thread.
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->State(), c.State);
    // IsRunningGet reports the running state, not the existence of a thread: after Pause or Stop
    // the thread is there and the answer is still false.
    EXPECT_EQ(controller->IsRunningGet(), c.State == kyxmssRunning);
  }
}

TEST_F(kyxRTASessionThread, CommandsAndStreamsReachTheThread) {
  TkyxMediaStreamingRTASessionBase* session = Session();
  const TRtaCmProcessorRef a = RtaCmProcessor("a");
  const TRtaCmProcessorRef b = RtaCmProcessor("b");
  // No Run comes before this. Adding the first stream is enough to make the thread and leave it
  // running, which the state check below confirms.
  session->StreamAdd(a, 4, 256);
  // A request of -1 leaves the choice to the thread: the context then holds the thread's
  // BufferCountDefault, whereas stream a keeps its explicit 4 and 256.
  session->StreamAdd(b, -1, -1);
  TkyxMediaServerThread* thread = FController->ThreadManagerGet()->InstanceGet();
  EXPECT_EQ(thread->State(), kyxmssRunning);
  EXPECT_EQ(a->Context()->BufferCountRequestedGet(), 4u);
  EXPECT_EQ(a->Context()->FramesPerBufferRequestedGet(), 256u);
  EXPECT_EQ(b->Context()->BufferCountRequestedGet(), uint32_t(thread->BufferCountDefault()));
  EXPECT_EQ(a->BuffersRegistered(), 3);

  session->Pause();
  EXPECT_EQ(thread->State(), kyxmssPaused);
  session->Run();
  EXPECT_EQ(thread->State(), kyxmssRunning);
  session->Stop();
  EXPECT_EQ(thread->State(), kyxmssStopped);
  // Added while running (paused, then running), then the three commands.
  EXPECT_EQ(RtaCmStatesHandled(a.get()), (std::vector<int64_t>{1, 2, 1, 2, 0}));
  // Stopping keeps the thread: the next command runs the same one again.
  session->Run();
  EXPECT_EQ(FController->ThreadManagerGet()->InstanceGet(), thread);
  EXPECT_EQ(thread->State(), kyxmssRunning);

  session->StreamRemove(a);
  // Read without waiting: the stream is already finalized and its buffers deregistered when
  // StreamRemove returns.
  EXPECT_EQ(a->Log().Count(TFakeOp::Finalize), 1);
  EXPECT_EQ(a->BuffersRegistered(), 0);
  EXPECT_EQ(b->Log().Count(TFakeOp::Finalize), 0);
  // The stream that stays is still served.
  b->BufferComplete(0);
  // BufferComplete only announces the buffer and the server thread processes it later, so the test
  // has to wait for the count.
  ASSERT_TRUE(WaitUntil([&] { return b->Log().Count(TFakeOp::BufferProcess) == 1; }));
  // Shows that the processing ran on the server thread itself and not on the test's thread inside
  // BufferComplete.
  EXPECT_EQ(b->Log().CountOnThread(TFakeOp::BufferProcess, thread->ThreadID()), 1);
}

TEST_F(kyxRTASessionThread, FailingResultCodesAreRaised) {
  // The thread refuses requests made on itself; a stream processor asks
  // from inside its buffer processing. The session and the thread manager
  // belong to the user-interface thread: the server thread may use them
  // here only because the main thread stays idle in WaitUntil (and touches
  // neither) until the callback has finished.
  TkyxMediaStreamingRTASessionBase* session = Session();
  const TRtaCmProcessorRef a = RtaCmProcessor("a");
  std::mutex lock;
  std::vector<std::string> raised;
  std::vector<HRESULT> codes;
  std::atomic<bool> done{false};
  a->OnBufferProcessSet([&](int32_t) {
    // A further buffer must not repeat the commands, because the expected lists hold exactly one
    // entry for each of the three.
    if (done.load()) return;
    const std::function<void()> commands[] = {[&] { session->Pause(); }, [&] { session->Run(); },
                                              [&] { session->Stop(); }};
    for (const std::function<void()>& command : commands) {
      try {
        command();
        // The lock is taken only after the command has returned or thrown, so it is never held
        // during a call into the session. A command that is not refused records "nothing", which
        // makes the comparison below show which one it was.
        std::lock_guard<std::mutex> guard(lock);
        raised.push_back("nothing");
      } catch (const EOleSysError& e) {
        std::lock_guard<std::mutex> guard(lock);
        raised.push_back("EOleSysError");
        codes.push_back(e.ErrorCode());
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(lock);
        raised.push_back(e.what());
      }
    }
    // Set last, so that once the main thread sees it, the three results are complete and the
    // callback no longer uses the session.
    done.store(true);
  });
  session->StreamAdd(a, -1, -1);
  a->BufferComplete(0);
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(raised, (std::vector<std::string>{"EOleSysError", "EOleSysError", "EOleSysError"}));
  EXPECT_EQ(codes, (std::vector<HRESULT>{E_ACCESSDENIED, E_ACCESSDENIED, E_ACCESSDENIED}));
  // The refused Pause and Stop had no effect on the thread, which is still running.
  EXPECT_EQ(FController->ThreadManagerGet()->InstanceGet()->State(), kyxmssRunning);
}

TEST_F(kyxRTASessionThread, CommandsWithoutAThreadWhileTheManagerIsDestroyedAreRaised) {
  // The controller's owner is being freed: its thread manager, reached
  // before it made a thread, hands out none.
  TkyxMediaStreamingRTASessionBase* session = Session();
  // Must come before anything makes the thread, so that InstanceGet has none to hand out. The next
  // line stops the test if that does not hold.
  FController->ThreadManagerGet()->Destroying();
  ASSERT_EQ(FController->ThreadManagerGet()->InstanceGet(), nullptr);
  struct TCase {
    const char* Name;
    std::function<void()> Command;
  };
  const TCase cases[] = {
      {"Pause", [&] { session->Pause(); }},
      {"Run", [&] { session->Run(); }},
      {"Stop", [&] { session->Stop(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THROW(c.Command(), EkyxDestroyInProgress);
  }
  // The failed commands did not make a thread on their way either.
  EXPECT_EQ(FController->ThreadManagerGet()->InstanceGet(), nullptr);
}

TEST_F(kyxRTASessionThread, AStateAStreamRefusesIsRaised) {
  TkyxMediaStreamingRTASessionBase* session = Session();
  const TRtaCmProcessorRef a = RtaCmProcessor("a");
  session->StreamAdd(a, -1, -1);
  // Switched on only after StreamAdd, because adding a stream already sends it the paused and
  // running states and would meet the refusal there.
  a->ServerStateHandleRaise(true);
  try {
    session->Pause();
    ADD_FAILURE() << "no exception";
  } catch (const EkyxMediaServerThreadStateUpdateException& e) {
    // The message names the state that was refused, here the one Pause asked for.
    EXPECT_NE(std::string(e.what()).find("Paused"), std::string::npos) << e.what();
  }
  // A refused change leaves the thread in its previous state. The Pause below, with the refusal
  // switched off, shows that the thread still takes commands afterwards.
  EXPECT_EQ(FController->ThreadManagerGet()->InstanceGet()->State(), kyxmssRunning);
  a->ServerStateHandleRaise(false);
  session->Pause();
  EXPECT_EQ(FController->ThreadManagerGet()->InstanceGet()->State(), kyxmssPaused);
}

TEST_F(kyxRTASessionThread, ASessionMayCarryStreamsOnAnotherControllersThread) {
  TkyxMediaStreamingRTAController* carrier = Controller("Carrier");
  // Set before the session is made and used, since its thread manager is looked up through this
  // pointer.
  GRtaCmSessionCarrier = carrier;
  TkyxMediaStreamingRTASessionBase* session = Session(TRtaCmSessionCarried::StaticClass());
  EXPECT_EQ(session->Controller(), FController);
  EXPECT_EQ(session->ThreadManagerGet(), carrier->ThreadManagerGet());
  const TRtaCmProcessorRef a = RtaCmProcessor("a");
  session->StreamAdd(a, -1, -1);
  EXPECT_TRUE(carrier->IsRunningGet());
  // The session's own controller stays idle: the stream started the carrier's thread only.
  EXPECT_FALSE(FController->IsRunningGet());
  session->Pause();
  EXPECT_EQ(carrier->ThreadManagerGet()->InstanceGet()->State(), kyxmssPaused);
  session->StreamRemove(a);
  EXPECT_EQ(a->Log().Count(TFakeOp::Finalize), 1);
  // TearDown frees the carrier, so the global must not keep pointing at it for later tests.
  GRtaCmSessionCarrier = nullptr;
}

// --- The manager's endpoint questions ---------------------------------------------------

// Answers for the manager's events; records the endpoints asked about.
class TRtaCmManagerAnswers : public TComponent {
public:
  explicit TRtaCmManagerAnswers(TComponent* AOwner) : TComponent(AOwner) {}
  // The three answers differ from the values the test passes in (-1, -1 and 48000), so each output
  // shows whether this handler was reached.
  bool FramingGet(TkyxMediaStreamingRTAEndpoint* AEndpoint, int32_t& ABufferCount, int32_t& AFramesPerBuffer,
                  int32_t& ASampleRate__Hz) {
    FAsked.push_back(AEndpoint);
    ABufferCount = 6;
    AFramesPerBuffer = 441;
    ASampleRate__Hz = 44100;
    return true;
  }
  // Hands out the same processor on every call, which lets the test compare pointers to prove that
  // the manager passes the handler's result through unchanged.
  IRef<IkyxMediaStreamProcessor> ProcessorCreate(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                 const TkyxMediaStreamConnectionArray& AConnections) {
    FAsked.push_back(AEndpoint);
    FConnectionCount = static_cast<int32_t>(AConnections.size());
    return FProcessor;
  }
  // Answers with a class other than the manager's default, so the result tells the event apart
  // from the fallback.
  TkyxMediaStreamingRTASessionClass SessionClassGet(TkyxMediaStreamingRTAManager* AManager,
                                                    TkyxMediaStreamingRTAController* AController) {
    FManagerSeen = AManager;
    FControllerSeen = AController;
    return TRtaCmSessionBare::StaticClass();
  }
  std::vector<TkyxMediaStreamingRTAEndpoint*> FAsked;
  int32_t FConnectionCount = -1;
  IRef<IkyxMediaStreamProcessor> FProcessor{new TFakeStreamProcessor("made", 2, 480)};
  TkyxMediaStreamingRTAManager* FManagerSeen = nullptr;
  TkyxMediaStreamingRTAController* FControllerSeen = nullptr;
};

// Components only: the root owns the managers, controllers, endpoints and the answers object, and
// deleting it is the whole cleanup.
class kyxRTAManagerEndpoints : public ::testing::Test {
protected:
  void TearDown() override { delete FRoot; }
  template <class T>
  T* Make(const std::string& AName) {
    T* component = Create<T>(FRoot);
    component->SetName(AName);
    return component;
  }
  TComponent* FRoot = new TComponent(nullptr);
};

TEST_F(kyxRTAManagerEndpoints, OnlyEndpointsOfTheManagersControllersAreAnswered) {
  auto* manager = Make<TkyxMediaStreamingRTAManager>("Manager");
  auto* other = Make<TkyxMediaStreamingRTAManager>("Other");
  auto* answers = new TRtaCmManagerAnswers(FRoot);
  manager->OnEndpointFramingPreferencesGetSet(
      TkyxRTAEndpointFramingPreferencesGetEvent::Of(answers, &TRtaCmManagerAnswers::FramingGet));
  manager->OnEndpointStreamProcessorCreateSet(
      TkyxRTAEndpointStreamProcessorCreateEvent::Of(answers, &TRtaCmManagerAnswers::ProcessorCreate));

  auto* ours = Make<TkyxMediaStreamingRTAController>("Ours");
  ours->ManagerSet(manager);
  auto* theirs = Make<TkyxMediaStreamingRTAController>("Theirs");
  theirs->ManagerSet(other);
  auto* unmanaged = Make<TkyxMediaStreamingRTAController>("Unmanaged");
  // Controllers enter the list of their manager.
  ASSERT_EQ(manager->ControllersGet()->Count(), 1);
  EXPECT_EQ(manager->ControllersGet()->Items(0), ours);
  manager->ActiveControllerSet(ours);
  // Only a controller in the manager's own list may become active, and this one is listed with the
  // other manager.
  EXPECT_THROW(manager->ActiveControllerSet(theirs), EAssertionFailed);

  struct TCase {
    const char* Name;
    TkyxMediaStreamingRTAController* Controller;
    bool Answered;
  };
  const TCase cases[] = {
      {"an endpoint of the manager's controller", ours, true},
      {"an endpoint of another manager's controller", theirs, false},
      {"an endpoint of a controller without manager", unmanaged, false},
      {"an endpoint without controller", nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The names become EOurs, ETheirs, EUnmanaged and ENone, so the four endpoints under the same
    // root stay distinct.
    auto* endpoint = Make<TkyxMediaStreamingRTAEndpoint>(std::string("E") + (c.Controller ? c.Controller->Name() : "None"));
    endpoint->ControllerSet(c.Controller);
    // One answers object serves all cases, so earlier entries would spoil the exact comparison and
    // the emptiness check below.
    answers->FAsked.clear();
    int32_t buffers = -1;
    int32_t frames = -1;
    int32_t rate = 48000;
    EXPECT_EQ(manager->EndpointFramingPreferencesGet(endpoint, buffers, frames, rate), c.Answered);
    // When the manager does not answer, the caller's three values stay as they were passed in.
    EXPECT_EQ(buffers, c.Answered ? 6 : -1);
    EXPECT_EQ(frames, c.Answered ? 441 : -1);
    EXPECT_EQ(rate, c.Answered ? 44100 : 48000);
    if (c.Answered) {
      const IRef<IkyxMediaStreamProcessor> made = manager->EndpointStreamProcessorCreate(endpoint, {});
      EXPECT_EQ(made.get(), answers->FProcessor.get());
      // The endpoint appears twice, once from the framing question and once from the creation of
      // the processor.
      EXPECT_EQ(answers->FAsked, (std::vector<TkyxMediaStreamingRTAEndpoint*>{endpoint, endpoint}));
    } else {
      try {
        // A handler is set, yet an endpoint outside the manager's controllers gets the same
        // exception as if there were none, and the handler is not called.
        manager->EndpointStreamProcessorCreate(endpoint, {});
        ADD_FAILURE() << "no exception";
      } catch (const EkyxNotImplemented& e) {
        EXPECT_NE(std::string(e.what()).find("Could not create Stream Processor as respective method is not specified"),
                  std::string::npos)
            << e.what();
      }
      EXPECT_TRUE(answers->FAsked.empty());
    }
  }
}

TEST_F(kyxRTAManagerEndpoints, TheSessionClassEventIsAskedWithTheController) {
  auto* manager = Make<TkyxMediaStreamingRTAManager>("Manager");
  auto* controller = Make<TkyxMediaStreamingRTAController>("Controller");
  controller->ManagerSet(manager);
  // Asked before any handler is set, so this is the manager's default class. The same question
  // after the event is assigned must give the handler's class.
  EXPECT_EQ(manager->ControllerSessionClassGet(controller), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
  auto* answers = new TRtaCmManagerAnswers(FRoot);
  manager->OnControllerSessionClassGetSet(
      TkyxMediaStreamingRTAControllerOnSessionClassGet::Of(answers, &TRtaCmManagerAnswers::SessionClassGet));
  EXPECT_EQ(manager->ControllerSessionClassGet(controller), TRtaCmSessionBare::StaticClass());
  EXPECT_EQ(answers->FManagerSeen, manager);
  EXPECT_EQ(answers->FControllerSeen, controller);
}

}  // namespace
}  // namespace kyx::test
