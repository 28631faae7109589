// The analysis controller without a stream: frame conversion, the questions
// endpoints ask and where they are answered, links and assignment.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_ControllerTestUtil.h"

namespace kyx::test {
namespace {

// Reference values from the conversion's definition evaluated in Python:
// d = F*1000/R; x = S/1000*d*5; n = ceil(x); round(n/5) (halves to even).
TEST(kyxRTAControllerFraming, FramesPerBufferConvertToTheServersRate) {
  struct TCase {
    int32_t Frames, Rate, RateServer, Expected;
  };
  const TCase cases[] = {
      {441, 44100, 48000, 480},  {512, 44100, 48000, 557},  {256, 44100, 48000, 279},
      {480, 48000, 44100, 441},  {1024, 96000, 48000, 512}, {64, 192000, 48000, 16},
      {333, 32000, 48000, 500},  {4096, 44100, 96000, 8917}, {2, 44100, 48000, 2},
      // The server's default (-1) and 0 stay as they are at any rate.
      {-1, 96000, 48000, -1},    {-1, 192000, 48000, -1},  {-1, 44100, 48000, -1},
      {0, 96000, 48000, 0},
      // Large counts: exact while they fit, the largest one beyond.
      {1000000000, 48000, 96000, 2000000000},
      {INT32_MAX, 48000, 48000, INT32_MAX},
      {INT32_MAX, 1, 48000, INT32_MAX},
      {1100000000, 48000, 96000, INT32_MAX},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TkyxMediaStreamingRTAController::FramesPerBufferConvert(c.Frames, c.Rate, c.RateServer), c.Expected)
        << c.Frames << " frames at " << c.Rate << " Hz to " << c.RateServer << " Hz";
  }
  EXPECT_THROW(TkyxMediaStreamingRTAController::FramesPerBufferConvert(480, 0, 48000), EAssertionFailed);
  EXPECT_THROW(TkyxMediaStreamingRTAController::FramesPerBufferConvert(480, 48000, -1), EAssertionFailed);
}

// Two managers, a controller of the first with two endpoints, and an endpoint
// of a second controller that belongs to the second manager.
class kyxRTAControllerQuestions : public ::testing::Test {
protected:
  void SetUp() override {
    FOwner = new TComponent(nullptr);
    FProbe = Create<RtaCtlProbe>();
    FManagerProbe = Create<RtaCtlProbe>();
    FManager = Create<TkyxMediaStreamingRTAManager>(FOwner);
    FController = Create<TkyxMediaStreamingRTAController>(FOwner);
    FController->SetName("Ctl");
    FController->ManagerSet(FManager);
    FEndpoint = Create<TkyxMediaStreamingRTAEndpoint>(FOwner);
    FEndpoint->SetName("Ep");
    FEndpoint->ControllerSet(FController);
    FOther = Create<TkyxMediaStreamingRTAController>(FOwner);
    FOtherEndpoint = Create<TkyxMediaStreamingRTAEndpoint>(FOwner);
    FOtherEndpoint->ControllerSet(FOther);
  }
  void TearDown() override {
    delete FOwner;
    delete FProbe;
    delete FManagerProbe;
  }

  TComponent* FOwner = nullptr;
  RtaCtlProbe* FProbe = nullptr;
  RtaCtlProbe* FManagerProbe = nullptr;
  TkyxMediaStreamingRTAManager* FManager = nullptr;
  TkyxMediaStreamingRTAController* FController = nullptr;
  TkyxMediaStreamingRTAEndpoint* FEndpoint = nullptr;
  TkyxMediaStreamingRTAController* FOther = nullptr;
  TkyxMediaStreamingRTAEndpoint* FOtherEndpoint = nullptr;
};

const char* const CRtaCtlNoProcessor = "not implemented: Could not create Stream Processor as respective method is not specified";

std::string RtaCtlMessageOf(const std::function<void()>& AProc) {
  try {
    AProc();
  } catch (const EkyxNotImplemented& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST_F(kyxRTAControllerQuestions, NoProcessorAnywhereRaisesNotImplementedNamingTheAskingMethod) {
  // The controller for itself, the endpoint for itself (the controller's
  // refusal counts as no processor).
  EXPECT_NE(RtaCtlMessageOf([&] { FController->EndpointStreamProcessorCreate(FEndpoint, {}); })
                .find(std::string(".EndpointStreamProcessorCreate ") + CRtaCtlNoProcessor),
            std::string::npos);
  EXPECT_NE(RtaCtlMessageOf([&] { FEndpoint->StreamProcessorCreate(); })
                .find(std::string("Ep.StreamProcessorCreate ") + CRtaCtlNoProcessor),
            std::string::npos);
  // Without a controller at all.
  FEndpoint->ControllerSet(nullptr);
  EXPECT_NE(RtaCtlMessageOf([&] { FEndpoint->StreamProcessorCreate(); })
                .find(std::string("Ep.StreamProcessorCreate ") + CRtaCtlNoProcessor),
            std::string::npos);
  // A handler that answers nothing is no processor either.
  FEndpoint->OnStreamProcessorCreateSet(FProbe->ProcessorCreateEvent());
  FProbe->ProcessorCreateNone = true;
  EXPECT_NE(RtaCtlMessageOf([&] { FEndpoint->StreamProcessorCreate(); }).find(CRtaCtlNoProcessor),
            std::string::npos);
  EXPECT_EQ(FEndpoint->StreamProcessorImplGet(), nullptr);
}

TEST_F(kyxRTAControllerQuestions, ProcessorCreationIsAskedOfTheNearestHandler) {
  // The manager's handler answers for the controller's endpoints only.
  FManager->OnEndpointStreamProcessorCreateSet(FManagerProbe->ProcessorCreateEvent());
  IRef<IkyxMediaStreamProcessor> processor = FEndpoint->StreamProcessorCreate();
  EXPECT_TRUE(processor);
  EXPECT_EQ(FManagerProbe->ProcessorCreateCalls, (std::vector<TkyxMediaStreamingRTAEndpoint*>{FEndpoint}));
  processor.reset();
  EXPECT_EQ(FEndpoint->StreamProcessorImplGet(), nullptr);

  // The controller's handler comes first, for its own endpoints only.
  FController->OnEndpointStreamProcessorCreateSet(FProbe->ProcessorCreateEvent());
  processor = FEndpoint->StreamProcessorCreate();
  EXPECT_EQ(FProbe->ProcessorCreateCalls.size(), 1u);
  processor.reset();
  // Another controller's endpoint passes the handler; the manager refuses it
  // too, since that controller is none of its own.
  EXPECT_THROW(FController->EndpointStreamProcessorCreate(FOtherEndpoint, {}), EkyxNotImplemented);
  EXPECT_EQ(FProbe->ProcessorCreateCalls.size(), 1u);
  EXPECT_EQ(FManagerProbe->ProcessorCreateCalls.size(), 1u);
}

TEST_F(kyxRTAControllerQuestions, FramingIsAskedOfTheNearestHandler) {
  int32_t buffers = -1, frames = -1, rate = 48000;
  EXPECT_FALSE(FEndpoint->FramingPreferencesGet(buffers, frames, rate));  // nobody answers

  FManager->OnEndpointFramingPreferencesGetSet(FManagerProbe->FramingEvent());
  FManagerProbe->FramingAnswer = true;
  FManagerProbe->FramingFrames = 256;
  EXPECT_TRUE(FEndpoint->FramingPreferencesGet(buffers, frames, rate));
  EXPECT_EQ(frames, 256);

  FController->OnEndpointFramingPreferencesGetSet(FProbe->FramingEvent());
  FProbe->FramingAnswer = true;
  FProbe->FramingFrames = 512;
  EXPECT_TRUE(FEndpoint->FramingPreferencesGet(buffers, frames, rate));
  EXPECT_EQ(frames, 512);
  // Another controller's endpoint goes past the handler to the manager,
  // which answers only for its own controllers' endpoints.
  frames = -1;
  EXPECT_FALSE(FController->EndpointFramingPreferencesGet(FOtherEndpoint, buffers, frames, rate));
  EXPECT_EQ(frames, -1);

  RtaCtlProbe* own = Create<RtaCtlProbe>();
  FEndpoint->OnFramingPreferencesGetSet(own->FramingEvent());
  own->FramingAnswer = false;
  EXPECT_FALSE(FEndpoint->FramingPreferencesGet(buffers, frames, rate));
  EXPECT_EQ(own->FramingCalls.size(), 1u);
  EXPECT_EQ(FProbe->FramingCalls.size(), 1u);
  delete own;
}

// --- Links and assignment ------------------------------------------------------------

TEST_F(kyxRTAControllerQuestions, EndpointsAndControllersFollowTheirLinks) {
  EXPECT_EQ(FController->EndpointsGet()->Count(), 1);
  EXPECT_EQ(FController->EndpointsGet()->Items(0), FEndpoint);
  EXPECT_GE(FManager->ControllersGet()->IndexOf(FController), 0);
  EXPECT_LT(FManager->ControllersGet()->IndexOf(FOther), 0);

  FEndpoint->ControllerSet(FOther);
  EXPECT_EQ(FController->EndpointsGet()->Count(), 0);
  EXPECT_EQ(FOther->EndpointsGet()->Count(), 2);
  FController->ManagerSet(nullptr);
  EXPECT_LT(FManager->ControllersGet()->IndexOf(FController), 0);
  FOther->ManagerSet(FManager);
  EXPECT_GE(FManager->ControllersGet()->IndexOf(FOther), 0);

  EXPECT_FALSE(FOther->IsDefaultGet());
  FManager->DefaultControllerSet(FOther);
  EXPECT_TRUE(FOther->IsDefaultGet());
  EXPECT_FALSE(FController->IsDefaultGet());

  // A freed controller leaves its endpoints without controller.
  delete FOther;
  FOther = nullptr;
  EXPECT_EQ(FEndpoint->ControllerGet(), nullptr);
  EXPECT_EQ(FOtherEndpoint->ControllerGet(), nullptr);
  EXPECT_THROW(FEndpoint->ActiveSet(true), EAssertionFailed);  // no controller to ask
}

TEST_F(kyxRTAControllerQuestions, SessionClassComesFromTheManagerUnlessDefault) {
  EXPECT_EQ(FController->SessionClassGet(), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
  EXPECT_EQ(FOther->SessionClassGet(), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
  FManager->SessionClassDefaultSet(RtaCtlSessionB::StaticClass());
  EXPECT_EQ(FController->SessionClassGet(), RtaCtlSessionB::StaticClass());
  EXPECT_EQ(FOther->SessionClassGet(), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
  FManager->DefaultControllerSet(FController);
  EXPECT_EQ(FController->SessionClassGet(), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
  // Made on demand, of that class.
  EXPECT_EQ(FController->SessionCurrentGet(), nullptr);
  EXPECT_EQ(FController->SessionGet()->ClassType(), TkyxMediaStreamingRTASession_FihishOnStop::StaticClass());
  FController->SessionRelease();
  EXPECT_EQ(FController->SessionCurrentGet(), nullptr);
}

TEST_F(kyxRTAControllerQuestions, AssignmentCopiesSettingsButNotTheFramingHandler) {
  FController->AutoRunSet(false);
  FController->DefaultPlaybackSet(FEndpoint);
  FController->DefaultRecordingSet(FOtherEndpoint);
  FController->OnEndpointStreamProcessorCreateSet(FProbe->ProcessorCreateEvent());
  FController->OnEndpointFramingPreferencesGetSet(FProbe->FramingEvent());
  EXPECT_TRUE(FOther->AutoRunGet());
  FOther->Assign(FController);
  EXPECT_FALSE(FOther->AutoRunGet());
  EXPECT_EQ(FOther->ManagerGet(), FManager);
  EXPECT_EQ(FOther->DefaultPlaybackGet(), FEndpoint);
  EXPECT_EQ(FOther->DefaultRecordingGet(), FOtherEndpoint);
  EXPECT_TRUE(FOther->OnEndpointStreamProcessorCreateGet() == FProbe->ProcessorCreateEvent());
  EXPECT_FALSE(FOther->OnEndpointFramingPreferencesGetGet().Assigned());
  // A default endpoint that goes leaves its link empty.
  delete FOtherEndpoint;
  FOtherEndpoint = nullptr;
  EXPECT_EQ(FController->DefaultRecordingGet(), nullptr);
}

// The endpoint's assignment ends with its statistics, which refuse any
// assignment: what came before is copied, and the refusal reaches the caller.
TEST_F(kyxRTAControllerQuestions, EndpointAssignmentCopiesControllerAndFactoryThenTheStatisticsRefuse) {
  FEndpoint->OnStreamProcessorCreateSet(FProbe->ProcessorCreateEvent());
  FEndpoint->OnFramingPreferencesGetSet(FProbe->FramingEvent());
  try {
    FOtherEndpoint->Assign(FEndpoint);
    ADD_FAILURE() << "the statistics took an assignment";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot assign a TkyxMediaStreamingRTAEndpointStreamingStatistics to a "
              "TkyxMediaStreamingRTAEndpointStreamingStatistics");
  }
  EXPECT_EQ(FOtherEndpoint->ControllerGet(), FController);
  EXPECT_EQ(FController->EndpointsGet()->IndexOf(FOtherEndpoint), 1);
  EXPECT_TRUE(FOtherEndpoint->OnStreamProcessorCreateGet() == FProbe->ProcessorCreateEvent());
  EXPECT_FALSE(FOtherEndpoint->OnFramingPreferencesGetGet().Assigned());
}

}  // namespace
}  // namespace kyx::test
