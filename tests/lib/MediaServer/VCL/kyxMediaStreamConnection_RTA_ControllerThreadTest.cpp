// The analysis controller on the real media-server thread (through its
// thread manager), with fake stream processors as streams and a recording
// session class where the commands themselves matter.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Statistics.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/ComObj.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_ControllerTestUtil.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {

KYX_IMPLEMENT_CLASS(RtaCtlSessionA) { TkyxMediaStreamingRTASessionBase::FactoryDescribe(b); }
KYX_IMPLEMENT_CLASS(RtaCtlSessionB) { TkyxMediaStreamingRTASessionBase::FactoryDescribe(b); }

namespace {

// A manager with the recording session as default, one controller of it,
// two endpoints of that controller whose notifications and processors come
// from one probe.
class kyxRTAControllerThread : public ::testing::Test {
protected:
  void SetUp() override {
    RtaCtlSessionLog::Current() = &FLog;
    FOwner = new TComponent(nullptr);
    FProbe = Create<RtaCtlProbe>();
    FManager = Create<TkyxMediaStreamingRTAManager>(FOwner);
    FManager->SessionClassDefaultSet(RtaCtlSessionA::StaticClass());
    FController = Create<TkyxMediaStreamingRTAController>(FOwner);
    FController->SetName("Ctl");
    FController->ManagerSet(FManager);
    FEndpoint1 = EndpointMake("Ep1");
    FEndpoint2 = EndpointMake("Ep2");
  }
  void TearDown() override {
    delete FOwner;  // the controller shuts its endpoints and thread down
    FOwner = nullptr;
    delete FProbe;
    RtaCtlSessionLog::Current() = nullptr;
    EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
  }

  TkyxMediaStreamingRTAEndpoint* EndpointMake(const std::string& AName) {
    return RtaCtlEndpointMake(FOwner, FController, FProbe, AName);
  }
  TkyxMediaServerThread* Server() { return FController->ThreadManagerGet()->InstanceGet(); }

  RtaCtlSessionLog FLog;
  TComponent* FOwner = nullptr;
  RtaCtlProbe* FProbe = nullptr;
  TkyxMediaStreamingRTAManager* FManager = nullptr;
  TkyxMediaStreamingRTAController* FController = nullptr;
  TkyxMediaStreamingRTAEndpoint* FEndpoint1 = nullptr;
  TkyxMediaStreamingRTAEndpoint* FEndpoint2 = nullptr;
};

// --- Activation ----------------------------------------------------------------------

TEST_F(kyxRTAControllerThread, ActivationAddsOneStreamAndDeactivationRemovesIt) {
  FEndpoint1->ActiveSet(true);
  FController->EndpointActiveSet(FEndpoint1, true);  // already active: nothing
  ASSERT_TRUE(FEndpoint1->ActiveGet());
  ASSERT_EQ(FProbe->Processors().size(), 1u);
  RtaCtlProcessor* processor = FProbe->ProcessorLast();
  EXPECT_EQ(processor->StreamsHeld(), 1);
  EXPECT_EQ(FLog.Calls, (std::vector<std::string>{"A:StreamAdd(-1,-1)"}));
  EXPECT_EQ(FController->EndpointsActive(), (std::vector<TkyxMediaStreamingRTAEndpoint*>{FEndpoint1}));
  EXPECT_NE(FEndpoint1->StreamProcessorImplGet(), nullptr);
  // The processor's statistics are the endpoint's now.
  EXPECT_EQ(FEndpoint1->StreamingStatisticsGet()->StreamStatistics().get(),
            static_cast<IkyxMediaStreamStatistics*>(processor->StatisticsOwn()));

  FEndpoint1->ActiveSet(false);
  FController->EndpointActiveSet(FEndpoint1, false);  // already inactive: nothing
  EXPECT_FALSE(FEndpoint1->ActiveGet());
  EXPECT_EQ(processor->StreamsHeld(), 0);
  EXPECT_EQ(FLog.Count("A:StreamRemove"), 1);
  EXPECT_TRUE(FController->EndpointsActive().empty());
  EXPECT_FALSE(FEndpoint1->StreamingStatisticsGet()->StreamStatistics());
  // Nobody holds the wrapper any more: it went and detached itself.
  EXPECT_EQ(FEndpoint1->StreamProcessorImplGet(), nullptr);
  EXPECT_EQ(FProbe->Events, (std::vector<std::string>{"Ep1:Activating", "Ep1:Activate", "Ep1:ActiveChanged",
                                                      "Ep1:Deactivate", "Ep1:ActiveChanged"}));
}

struct RtaCtlFailingStep {
  const char* Name;
  std::function<void(RtaCtlProbe&, RtaCtlSessionLog&)> Arrange;
  // The stream reached the media server before the step failed.
  bool Added;
};

// Every step of an activation that can fail leaves the endpoint inactive,
// without statistics or wrapper, and the media server without the stream;
// the next activation then goes through.
TEST_F(kyxRTAControllerThread, AFailingActivationStepIsUndoneCompletely) {
  const std::vector<RtaCtlFailingStep> steps = {
      {"processor factory raises", [](RtaCtlProbe& p, RtaCtlSessionLog&) { p.ProcessorCreateRaise = true; }, false},
      {"no processor", [](RtaCtlProbe& p, RtaCtlSessionLog&) { p.ProcessorCreateNone = true; }, false},
      {"OnActivating raises", [](RtaCtlProbe& p, RtaCtlSessionLog&) { p.RaiseOn = {"Activating"}; }, false},
      {"statistics attachment fails", [](RtaCtlProbe& p, RtaCtlSessionLog&) { p.StatisticsMissing = true; }, false},
      {"StreamAdd raises", [](RtaCtlProbe&, RtaCtlSessionLog& l) { l.StreamAddFail = true; }, false},
      {"OnActivate raises", [](RtaCtlProbe& p, RtaCtlSessionLog&) { p.RaiseOn = {"Activate"}; }, true},
      {"OnActiveChanged raises", [](RtaCtlProbe& p, RtaCtlSessionLog&) { p.RaiseOn = {"ActiveChanged"}; }, true},
  };
  for (const RtaCtlFailingStep& step : steps) {
    SCOPED_TRACE(step.Name);
    FLog.Calls.clear();
    step.Arrange(*FProbe, FLog);
    EXPECT_ANY_THROW(FEndpoint1->ActiveSet(true));
    EXPECT_FALSE(FEndpoint1->ActiveGet());
    EXPECT_TRUE(FController->EndpointsActive().empty());
    EXPECT_FALSE(FEndpoint1->StreamingStatisticsGet()->StreamStatistics());
    EXPECT_EQ(FEndpoint1->StreamProcessorImplGet(), nullptr);
    for (const auto& processor : FProbe->Processors()) EXPECT_EQ(processor->StreamsHeld(), 0);
    EXPECT_EQ(FLog.Count("A:StreamRemove"), step.Added ? 1 : 0);

    FProbe->Reset();
    FLog.StreamAddFail = false;
    FEndpoint1->ActiveSet(true);
    ASSERT_TRUE(FEndpoint1->ActiveGet());
    EXPECT_EQ(FProbe->ProcessorLast()->StreamsHeld(), 1);
    FEndpoint1->ActiveSet(false);
    EXPECT_EQ(FProbe->ProcessorLast()->StreamsHeld(), 0);
  }
}

TEST_F(kyxRTAControllerThread, AFailingRemovalLeavesTheEndpointHoldingItsProcessor) {
  FEndpoint1->ActiveSet(true);
  FLog.StreamRemoveFail = true;
  EXPECT_THROW(FEndpoint1->ActiveSet(false), std::runtime_error);
  // Out of the active list, but still holding the processor.
  EXPECT_TRUE(FEndpoint1->ActiveGet());
  EXPECT_TRUE(FController->EndpointsActive().empty());
  EXPECT_EQ(FProbe->CountOf("Ep1:Deactivate"), 0);
  FLog.StreamRemoveFail = false;
  FEndpoint1->ActiveSet(false);
  EXPECT_FALSE(FEndpoint1->ActiveGet());
  EXPECT_EQ(FProbe->ProcessorLast()->StreamsHeld(), 0);
}

// A handler that asks for the opposite state while the change is under way
// changes nothing: the change already running wins.
TEST_F(kyxRTAControllerThread, HandlersSettingTheEndpointDuringItsChangeDoNothing) {
  struct TCase {
    const char* Event;
    bool Value;
  };
  for (const TCase& c : {TCase{"Activating", false}, TCase{"Activate", false}, TCase{"Deactivate", true}}) {
    SCOPED_TRACE(c.Event);
    FProbe->Hook = [&](TkyxMediaStreamingRTAEndpoint* AEndpoint, const std::string& AEvent) {
      if (AEvent == c.Event) AEndpoint->ActiveSet(c.Value);
    };
    FEndpoint1->ActiveSet(true);
    EXPECT_TRUE(FEndpoint1->ActiveGet());
    FEndpoint1->ActiveSet(false);
    EXPECT_FALSE(FEndpoint1->ActiveGet());
    FProbe->Hook = nullptr;
    for (const auto& processor : FProbe->Processors()) EXPECT_EQ(processor->StreamsHeld(), 0);
  }
  EXPECT_EQ(FLog.Count("A:StreamAdd(-1,-1)"), 3);
  EXPECT_EQ(FLog.Count("A:StreamRemove"), 3);
}

// Another endpoint may change from within a handler.
TEST_F(kyxRTAControllerThread, AHandlerMayActivateAnotherEndpoint) {
  FProbe->Hook = [&](TkyxMediaStreamingRTAEndpoint* AEndpoint, const std::string& AEvent) {
    if (AEndpoint == FEndpoint1 && AEvent == "Activate") FEndpoint2->ActiveSet(true);
  };
  FEndpoint1->ActiveSet(true);
  EXPECT_TRUE(FEndpoint2->ActiveGet());
  EXPECT_EQ(FController->EndpointsActive(), (std::vector<TkyxMediaStreamingRTAEndpoint*>{FEndpoint2, FEndpoint1}));
  for (const auto& processor : FProbe->Processors()) EXPECT_EQ(processor->StreamsHeld(), 1);
}

// A handler that would free the session an activation is using gets an
// assertion failure instead, and the activation is undone completely: the
// session stays, the next activation goes through it.
TEST_F(kyxRTAControllerThread, AHandlerFreeingTheSessionDuringAnActivationFailsAndTheActivationIsUndone) {
  struct TCase {
    const char* Name;
    std::function<void()> Act;
  };
  const std::vector<TCase> cases = {
      {"Stop", [&] { FController->Stop(); }},
      {"Run after the session class changed",
       [&] {
         FManager->SessionClassDefaultSet(RtaCtlSessionB::StaticClass());
         FController->Run();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FManager->SessionClassDefaultSet(RtaCtlSessionA::StaticClass());
    FLog.Calls.clear();
    FProbe->Reset();
    FProbe->Hook = [&](TkyxMediaStreamingRTAEndpoint* AEndpoint, const std::string& AEvent) {
      if (AEndpoint == FEndpoint1 && AEvent == "Activating") c.Act();
    };
    EXPECT_THROW(FEndpoint1->ActiveSet(true), EAssertionFailed);
    FProbe->Hook = nullptr;
    TkyxMediaStreamingRTASessionBase* const session = FController->SessionCurrentGet();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->ClassType(), RtaCtlSessionA::StaticClass());
    EXPECT_FALSE(FEndpoint1->ActiveGet());
    EXPECT_TRUE(FController->EndpointsActive().empty());
    EXPECT_EQ(FEndpoint1->StreamProcessorImplGet(), nullptr);
    EXPECT_FALSE(FEndpoint1->StreamingStatisticsGet()->StreamStatistics());
    for (const auto& processor : FProbe->Processors()) EXPECT_EQ(processor->StreamsHeld(), 0);

    FManager->SessionClassDefaultSet(RtaCtlSessionA::StaticClass());
    FEndpoint1->ActiveSet(true);
    ASSERT_TRUE(FEndpoint1->ActiveGet());
    EXPECT_EQ(FController->SessionCurrentGet(), session);
    EXPECT_EQ(FProbe->ProcessorLast()->StreamsHeld(), 1);
    FEndpoint1->ActiveSet(false);
    EXPECT_EQ(FProbe->ProcessorLast()->StreamsHeld(), 0);
  }
}

// A deactivation's handlers run after its stream went: one that stops the
// controller releases the session, and the next activation makes a new one.
TEST_F(kyxRTAControllerThread, AHandlerStoppingTheControllerAfterADeactivationReleasesTheSession) {
  FEndpoint1->ActiveSet(true);
  ASSERT_TRUE(FEndpoint1->ActiveGet());
  ASSERT_NE(FController->SessionCurrentGet(), nullptr);
  FProbe->Hook = [&](TkyxMediaStreamingRTAEndpoint* AEndpoint, const std::string& AEvent) {
    if (AEndpoint == FEndpoint1 && AEvent == "Deactivate") FController->Stop();
  };
  FEndpoint1->ActiveSet(false);
  FProbe->Hook = nullptr;
  EXPECT_FALSE(FEndpoint1->ActiveGet());
  EXPECT_EQ(FController->SessionCurrentGet(), nullptr);
  EXPECT_EQ(FProbe->ProcessorLast()->StreamsHeld(), 0);
  FEndpoint1->ActiveSet(true);
  EXPECT_TRUE(FEndpoint1->ActiveGet());
  EXPECT_NE(FController->SessionCurrentGet(), nullptr);
  FEndpoint1->ActiveSet(false);
}

// An active endpoint moved to another controller ends its activation with
// the controller that made it: that controller's server keeps no stream of
// it, and the next activation goes through the new controller.
TEST_F(kyxRTAControllerThread, AnActiveEndpointMovedToAnotherControllerIsDeactivatedByTheFirst) {
  auto* other = Create<TkyxMediaStreamingRTAController>(FOwner);
  other->SetName("Other");
  other->ManagerSet(FManager);
  TkyxMediaServerThread* const otherServer = other->ThreadManagerGet()->InstanceGet();
  ASSERT_NE(otherServer, Server());

  FEndpoint1->ActiveSet(true);
  RtaCtlProcessor* const first = FProbe->ProcessorLast();
  ASSERT_EQ(first->StreamsHeld(), 1);
  FEndpoint1->ControllerSet(other);
  EXPECT_EQ(FEndpoint1->ControllerGet(), other);
  EXPECT_FALSE(FEndpoint1->ActiveGet());
  EXPECT_EQ(first->StreamsHeld(), 0);
  EXPECT_TRUE(FController->EndpointsActive().empty());
  EXPECT_TRUE(other->EndpointsActive().empty());
  EXPECT_EQ(FProbe->CountOf("Ep1:Deactivate"), 1);
  EXPECT_EQ(FEndpoint1->StreamProcessorImplGet(), nullptr);

  FEndpoint1->ActiveSet(true);
  EXPECT_EQ(other->EndpointsActive(), (std::vector<TkyxMediaStreamingRTAEndpoint*>{FEndpoint1}));
  RtaCtlProcessor* const second = FProbe->ProcessorLast();
  ASSERT_NE(second, first);
  EXPECT_EQ(second->StreamsHeld(), 1);

  // A failing deactivation keeps the endpoint where it is.
  FLog.StreamRemoveFail = true;
  EXPECT_ANY_THROW(FEndpoint1->ControllerSet(FController));
  FLog.StreamRemoveFail = false;
  EXPECT_EQ(FEndpoint1->ControllerGet(), other);
  EXPECT_TRUE(FEndpoint1->ActiveGet());
  FEndpoint1->ActiveSet(false);
  EXPECT_EQ(second->StreamsHeld(), 0);
}

// --- Framing -------------------------------------------------------------------------

TEST_F(kyxRTAControllerThread, FramingPreferencesReachTheStreamConvertedToTheServersRate) {
  struct TCase {
    bool Answer;
    int32_t Buffers, Frames, Rate;
    const char* Expected;
  };
  const TCase cases[] = {
      {false, 4, 512, 44100, "A:StreamAdd(-1,-1)"},  // not answered: the server's defaults
      {true, 4, 441, 44100, "A:StreamAdd(4,480)"},
      {true, 3, 512, 44100, "A:StreamAdd(3,557)"},
      {true, 2, 256, 44100, "A:StreamAdd(2,279)"},
      {true, 4, 1024, 48000, "A:StreamAdd(4,1024)"},  // the server's rate: unchanged
      {true, 4, -1, 48000, "A:StreamAdd(4,-1)"},
      {true, -1, -1, 96000, "A:StreamAdd(-1,-1)"},  // the default asked for at another rate stays the default
      {true, -1, -1, 192000, "A:StreamAdd(-1,-1)"},
  };
  FEndpoint1->OnFramingPreferencesGetSet(FProbe->FramingEvent());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    FLog.Calls.clear();
    FProbe->FramingAnswer = c.Answer;
    FProbe->FramingBufferCount = c.Buffers;
    FProbe->FramingFrames = c.Frames;
    FProbe->FramingRate = c.Rate;
    FEndpoint1->ActiveSet(true);
    FEndpoint1->ActiveSet(false);
    ASSERT_FALSE(FLog.Calls.empty());
    EXPECT_EQ(FLog.Calls.front(), c.Expected);
    // Asked with -1 counts and the server's default rate.
    EXPECT_EQ(FProbe->FramingBufferCountOffered, -1);
    EXPECT_EQ(FProbe->FramingFramesOffered, -1);
    EXPECT_EQ(FProbe->FramingRateOffered, Server()->SampleRateDefault__Hz());
  }
}

TEST_F(kyxRTAControllerThread, FramingFollowsTheServersDefaultRate) {
  Server()->SampleRateDefault__HzSet(44100);
  FEndpoint1->OnFramingPreferencesGetSet(FProbe->FramingEvent());
  FProbe->FramingAnswer = true;
  FProbe->FramingBufferCount = 2;
  FProbe->FramingFrames = 480;
  FProbe->FramingRate = 48000;
  FEndpoint1->ActiveSet(true);
  EXPECT_EQ(FProbe->FramingRateOffered, 44100);
  EXPECT_EQ(FLog.Calls.front(), "A:StreamAdd(2,441)");
}

// --- Sessions ------------------------------------------------------------------------

TEST_F(kyxRTAControllerThread, AFirstActivationAfterTheSessionClassChangedExchangesTheSession) {
  FEndpoint1->ActiveSet(true);
  TkyxMediaStreamingRTASessionBase* const first = FController->SessionCurrentGet();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ClassType(), RtaCtlSessionA::StaticClass());

  // Another endpoint while one is active: the session stays.
  FManager->SessionClassDefaultSet(RtaCtlSessionB::StaticClass());
  FEndpoint2->ActiveSet(true);
  EXPECT_EQ(FController->SessionCurrentGet(), first);
  EXPECT_EQ(FLog.Count("A:StreamAdd(-1,-1)"), 2);

  FEndpoint1->ActiveSet(false);
  FEndpoint2->ActiveSet(false);
  EXPECT_EQ(FController->SessionCurrentGet(), first);
  // The first activation with none active gets a session of the new class.
  FEndpoint1->ActiveSet(true);
  ASSERT_NE(FController->SessionCurrentGet(), nullptr);
  EXPECT_EQ(FController->SessionCurrentGet()->ClassType(), RtaCtlSessionB::StaticClass());
  EXPECT_EQ(FLog.Calls.back(), "B:StreamAdd(-1,-1)");
  EXPECT_EQ(FProbe->ProcessorLast()->StreamsHeld(), 1);
}

TEST_F(kyxRTAControllerThread, RunExchangesAnOutdatedSessionAndRunsTheThread) {
  FController->Run();
  EXPECT_TRUE(FController->IsRunningGet());
  EXPECT_EQ(FLog.Calls, (std::vector<std::string>{"A:Run"}));
  FManager->SessionClassDefaultSet(RtaCtlSessionB::StaticClass());
  FController->Run();
  EXPECT_EQ(FController->SessionCurrentGet()->ClassType(), RtaCtlSessionB::StaticClass());
  EXPECT_EQ(FLog.Calls.back(), "B:Run");
}

TEST_F(kyxRTAControllerThread, StopDeactivatesEveryEndpointThenStopsAndReleasesTheSession) {
  FEndpoint1->ActiveSet(true);
  FEndpoint2->ActiveSet(true);
  FController->Run();
  FController->Stop();
  EXPECT_FALSE(FEndpoint1->ActiveGet());
  EXPECT_FALSE(FEndpoint2->ActiveGet());
  EXPECT_EQ(FProbe->CountOf("Ep1:Deactivate"), 1);
  EXPECT_EQ(FProbe->CountOf("Ep2:Deactivate"), 1);
  EXPECT_EQ(FLog.Calls, (std::vector<std::string>{"A:StreamAdd(-1,-1)", "A:StreamAdd(-1,-1)", "A:Run",
                                                  "A:StreamRemove", "A:StreamRemove", "A:Stop"}));
  EXPECT_EQ(FController->SessionCurrentGet(), nullptr);
  EXPECT_EQ(Server()->State(), kyxmssStopped);

  // Without a session, Stop of a controller that is not the default one makes one.
  FLog.Calls.clear();
  FController->Stop();
  EXPECT_EQ(FLog.Calls, (std::vector<std::string>{"A:Stop"}));
  EXPECT_EQ(FController->SessionCurrentGet(), nullptr);
}

TEST_F(kyxRTAControllerThread, TheDefaultControllerWithoutSessionActsOnItsThreadDirectly) {
  FManager->DefaultControllerSet(FController);
  ASSERT_TRUE(FController->IsDefaultGet());
  // The default controller ignores the manager's session class.
  EXPECT_EQ(FController->SessionClassGet(), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());

  FController->Pause();
  EXPECT_EQ(FController->SessionCurrentGet(), nullptr);
  EXPECT_EQ(Server()->State(), kyxmssPaused);
  FController->Stop();
  EXPECT_EQ(FController->SessionCurrentGet(), nullptr);
  EXPECT_EQ(Server()->State(), kyxmssStopped);
  EXPECT_TRUE(FLog.Calls.empty());

  // With a session it goes through the session.
  FController->Run();
  ASSERT_NE(FController->SessionCurrentGet(), nullptr);
  FController->Pause();
  EXPECT_EQ(Server()->State(), kyxmssPaused);
  FController->Stop();
  EXPECT_EQ(FController->SessionCurrentGet(), nullptr);
}

// A default controller whose owner is being freed: its thread manager,
// reached before it made a thread, hands out none; Pause and Stop raise.
TEST_F(kyxRTAControllerThread, TheDefaultControllerWithoutAThreadWhileItsManagerGoesRaises) {
  auto* dying = Create<TkyxMediaStreamingRTAController>(FOwner);
  dying->ManagerSet(FManager);
  FManager->DefaultControllerSet(dying);
  ASSERT_TRUE(dying->IsDefaultGet());
  dying->ThreadManagerGet()->Destroying();
  ASSERT_EQ(dying->ThreadManagerGet()->InstanceGet(), nullptr);
  EXPECT_THROW(dying->Pause(), EkyxDestroyInProgress);
  EXPECT_THROW(dying->Stop(), EkyxDestroyInProgress);
  EXPECT_EQ(dying->SessionCurrentGet(), nullptr);
  FManager->DefaultControllerSet(nullptr);
  delete dying;
}

TEST_F(kyxRTAControllerThread, PauseOfAnotherControllerGoesThroughItsSession) {
  FController->Pause();
  EXPECT_EQ(FLog.Calls, (std::vector<std::string>{"A:Pause"}));
  EXPECT_EQ(Server()->State(), kyxmssPaused);
}

TEST_F(kyxRTAControllerThread, ShutdownDeactivatesTheEndpointsAndLeavesSessionAndThreadRunning) {
  FController->Run();
  FEndpoint1->ActiveSet(true);
  FEndpoint2->ActiveSet(true);
  TkyxMediaStreamingRTASessionBase* const session = FController->SessionCurrentGet();
  FController->Shutdown();
  EXPECT_FALSE(FEndpoint1->ActiveGet());
  EXPECT_FALSE(FEndpoint2->ActiveGet());
  EXPECT_EQ(FController->SessionCurrentGet(), session);
  EXPECT_TRUE(FController->IsRunningGet());
  EXPECT_EQ(FLog.Count("A:Stop"), 0);
}

// Freeing the controller deactivates its endpoints; a removal that fails
// then is shown, and the stream goes with the controller's thread.
TEST_F(kyxRTAControllerThread, FreeingTheControllerDeactivatesItsEndpointsAndSurvivesAFailingRemoval) {
  FEndpoint1->ActiveSet(true);
  FEndpoint2->ActiveSet(true);
  RtaCtlProcessor* second = FProbe->ProcessorLast();
  FProbe->Hook = [&](TkyxMediaStreamingRTAEndpoint*, const std::string& AEvent) {
    if (AEvent == "Deactivate") FLog.StreamRemoveFail = true;  // the first removal goes through
  };
  auto recorder = MakeRef<RtaCtlExceptionRecorder>();
  auto previous = ApplicationExceptionHandlerSet(IRef<IkyxApplicationExceptionHandler>(recorder.get()));
  delete FController;
  FController = nullptr;
  ApplicationExceptionHandlerSet(previous);
  EXPECT_FALSE(FEndpoint1->ActiveGet());
  EXPECT_EQ(FProbe->CountOf("Ep1:Deactivate"), 1);
  EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{"StreamRemove failed"}));
  // The thread's shutdown finalised the stream that stayed.
  EXPECT_EQ(second->StreamsHeld(), 0);
  EXPECT_EQ(FEndpoint2->ControllerGet(), nullptr);
  FEndpoint2->StreamProcessorSet(IRef<IkyxMediaStreamProcessor>());
}

// An owner frees its components newest first and announces each removal
// before the deletion: a controller made after its endpoint is gone from the
// endpoint's link by the time it shuts down, and still deactivates it.
TEST_F(kyxRTAControllerThread, AnOwnerFreeingAControllerMadeAfterItsActiveEndpointDeactivatesIt) {
  auto recorder = MakeRef<RtaCtlExceptionRecorder>();
  auto previous = ApplicationExceptionHandlerSet(IRef<IkyxApplicationExceptionHandler>(recorder.get()));
  auto* owner = new TComponent(nullptr);
  TkyxMediaStreamingRTAEndpoint* const endpoint = RtaCtlEndpointMake(owner, nullptr, FProbe, "Early");
  auto* controller = Create<TkyxMediaStreamingRTAController>(owner);
  endpoint->ControllerSet(controller);
  endpoint->ActiveSet(true);
  RtaCtlProcessor* const processor = FProbe->ProcessorLast();
  ASSERT_EQ(processor->StreamsHeld(), 1);
  delete owner;
  ApplicationExceptionHandlerSet(previous);
  EXPECT_TRUE(recorder->Messages().empty()) << recorder->Messages().front();
  EXPECT_EQ(FProbe->CountOf("Early:Deactivate"), 1);
  EXPECT_EQ(processor->StreamsHeld(), 0);
}

// --- Statistics and overruns ---------------------------------------------------------

TEST_F(kyxRTAControllerThread, StatisticsReadyCheckAsksTheActiveEndpointsOnly) {
  EXPECT_TRUE(FController->StatisticsReadyCheck());  // no endpoint active
  FEndpoint1->ActiveSet(true);
  RtaCtlProcessor* first = FProbe->ProcessorLast();
  FEndpoint2->ActiveSet(true);
  RtaCtlProcessor* second = FProbe->ProcessorLast();
  EXPECT_TRUE(FController->StatisticsReadyCheck());
  second->StatisticsOwn()->Ready.store(false);
  EXPECT_FALSE(FController->StatisticsReadyCheck());
  FEndpoint2->ActiveSet(false);
  EXPECT_TRUE(FController->StatisticsReadyCheck());
  first->StatisticsOwn()->Ready.store(false);
  EXPECT_FALSE(FController->StatisticsReadyCheck());
}

TEST_F(kyxRTAControllerThread, OverrunCountOutlivesTheActivationAndRestartsWithTheNext) {
  EXPECT_EQ(FEndpoint1->OverrunCountGet(), 0);
  FEndpoint1->ActiveSet(true);
  RtaCtlProcessor* processor = FProbe->ProcessorLast();
  processor->Overruns.store(7);
  EXPECT_EQ(FEndpoint1->OverrunCountGet(), 7);
  processor->Overruns.store(9);  // never read while active
  FEndpoint1->ActiveSet(false);
  EXPECT_EQ(FEndpoint1->OverrunCountGet(), 7);

  FEndpoint1->ActiveSet(true);
  EXPECT_EQ(FEndpoint1->OverrunCountGet(), 0);
  FEndpoint1->ActiveSet(false);
  EXPECT_EQ(FEndpoint1->OverrunCountGet(), 0);
}

// --- The media server stopping the stream --------------------------------------------

// Every stop the wrapper sees posts a deactivation: here the connection's,
// seen on a worker, and the server's, on the media-server thread. The
// endpoint is deactivated once all the same.
TEST_F(kyxRTAControllerThread, TheServerStoppingDeactivatesTheEndpointOnce) {
  auto recorder = MakeRef<RtaCtlExceptionRecorder>();
  auto previous = ApplicationExceptionHandlerSet(IRef<IkyxApplicationExceptionHandler>(recorder.get()));
  {
    RtaCtlWatchdog watchdog("the server's stop with an active endpoint");
    // The connection's stop, posted and not yet run: this thread has not
    // served its queue.
    const auto connectionStop = [this] {
      IRef<IkyxMediaStreamProcessor> wrapper(static_cast<IkyxMediaStreamProcessor*>(FEndpoint1->StreamProcessorImplGet()));
      std::thread worker([&] { (void)wrapper->ConnectionStateNotify(kyxmscsRunning, kyxmscsStopped); });
      worker.join();
      EXPECT_TRUE(FEndpoint1->ActiveGet());
    };
    const auto stopHeard = [this](RtaCtlProcessor* AProcessor, int32_t ADeactivations) {
      EXPECT_TRUE(WaitUntil([&] { return !FEndpoint1->ActiveGet(); }));
      EXPECT_TRUE(WaitUntil([&] { return AProcessor->StreamsHeld() == 0; }));
      while (CheckSynchronize(0)) {
      }
      const TFakeCallLog& log = AProcessor->Log();
      int32_t serverStops = 0;
      int32_t connectionStops = 0;
      int64_t serverState = kyxmssStopped;
      for (const TFakeCall& call : log.Snapshot()) {
        if (call.Op == TFakeOp::ServerStateHandle) {
          if (call.Arg1 == kyxmssStopped && serverState != kyxmssStopped) ++serverStops;
          serverState = call.Arg1;
        }
        if (call.Op == TFakeOp::ConnectionStateNotify && call.Arg1 == kyxmscsRunning && call.Arg2 == kyxmscsStopped)
          ++connectionStops;
      }
      EXPECT_EQ(serverStops, 1) << log.Trace();
      EXPECT_EQ(connectionStops, 1) << log.Trace();
      EXPECT_EQ(FProbe->CountOf("Ep1:Deactivate"), ADeactivations);
      EXPECT_TRUE(FController->EndpointsActive().empty());
      EXPECT_EQ(FEndpoint1->StreamProcessorImplGet(), nullptr);
    };
    FController->Run();
    FEndpoint1->ActiveSet(true);
    RtaCtlProcessor* const first = FProbe->ProcessorLast();
    connectionStop();
    OleCheck(Server()->Stop());
    stopHeard(first, 1);

    // A new activation, the server run and stopped again: one more.
    FEndpoint1->ActiveSet(true);
    RtaCtlProcessor* const second = FProbe->ProcessorLast();
    ASSERT_NE(second, first);
    OleCheck(Server()->Run());
    connectionStop();
    OleCheck(Server()->Stop());
    stopHeard(second, 2);
    EXPECT_EQ(FLog.Count("A:StreamRemove"), 2);
  }
  ApplicationExceptionHandlerSet(previous);
  EXPECT_TRUE(recorder->Messages().empty()) << recorder->Messages().front();
}

}  // namespace
}  // namespace kyx::test
