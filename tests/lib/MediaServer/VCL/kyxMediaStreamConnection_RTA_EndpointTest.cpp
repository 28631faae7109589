// The analysis endpoint: its time-out watch on a manual clock, and its
// stream-processor wrapper following the stream's state.

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Threads.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_ControllerTestUtil.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {
namespace {

// --- Time-out watch ------------------------------------------------------------------

// An endpoint that holds a processor as an activation leaves it, without a
// media server: the watch only reads the processor's statistics. The process
// clock runs on a manual clock.
class kyxRTAEndpointTimeProvider : public ::testing::Test {
protected:
  void SetUp() override {
    FClock = MakeRef<TManualClockService>();
    FScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(FClock.get()));
    FOwner = new TComponent(nullptr);
    FProbe = Create<RtaCtlProbe>();
    FEndpoint = RtaCtlEndpointMake(FOwner, nullptr, FProbe, "Ep");
  }
  void TearDown() override {
    FEndpoint->StreamProcessorSet(IRef<IkyxMediaStreamProcessor>());
    delete FOwner;
    delete FProbe;
    FScope.reset();
  }

  // As the controller's activation: the processor is built and held.
  void Activate() {
    FEndpoint->StreamProcessorSet(FEndpoint->StreamProcessorCreate());
    FStartTime = FElapsed;
  }
  void AdvanceTo(double ASeconds) {
    const auto target = std::chrono::nanoseconds(int64_t(ASeconds * 1e9 + 0.5));
    FClock->Advance(target - FElapsedNs);
    FElapsedNs = target;
    FElapsed = ASeconds;
  }
  // Checks on the status timer's grid (every 0.25 s from now on) until the
  // endpoint reads timed out; the time that took since AFrom, -1 if it did
  // not within 20 s.
  double TimeoutOnGrid(double AFrom) {
    for (int i = 1; i <= 80; ++i) {
      AdvanceTo(AFrom + i * 0.25);
      FEndpoint->TimeoutCheckNotify();
      if (FEndpoint->IsTimeoutGet()) return FElapsed - AFrom;
    }
    return -1;
  }
  TFakeStreamStatistics* Statistics() { return FProbe->ProcessorLast()->StatisticsOwn(); }
  int32_t Timeouts() { return FProbe->CountOf("Ep:Timeout"); }

  IRef<TManualClockService> FClock;
  std::unique_ptr<TClockServiceScope> FScope;
  TComponent* FOwner = nullptr;
  RtaCtlProbe* FProbe = nullptr;
  TkyxMediaStreamingRTAEndpoint* FEndpoint = nullptr;
  std::chrono::nanoseconds FElapsedNs{0};
  double FElapsed = 0;
  double FStartTime = 0;
};

TEST_F(kyxRTAEndpointTimeProvider, AStreamWithoutFramesTimesOutAtTheEighthDueCheck) {
  // Inactive: the watch does nothing.
  for (int i = 1; i <= 40; ++i) {
    AdvanceTo(i * 0.25);
    FEndpoint->TimeoutCheckNotify();
  }
  EXPECT_FALSE(FEndpoint->IsTimeoutGet());
  EXPECT_EQ(Timeouts(), 0);

  AdvanceTo(20.0);
  Activate();
  // Due first at 5 s, then every 0.25 s: the eighth due check is at 6.75 s.
  EXPECT_DOUBLE_EQ(TimeoutOnGrid(20.0), 5.0 + 7 * 0.25);
  EXPECT_EQ(Timeouts(), 1);
  // Every later call counts and reports again.
  AdvanceTo(FElapsed + 0.25);
  FEndpoint->TimeoutCheckNotify();
  EXPECT_EQ(Timeouts(), 2);
  // Also off the grid.
  AdvanceTo(FElapsed + 0.01);
  FEndpoint->TimeoutCheckNotify();
  EXPECT_EQ(Timeouts(), 3);
  EXPECT_EQ(FEndpoint->StreamPositionLastProcessedGet(), 0);

  // One new frame: back to normal, nothing reported.
  Statistics()->FramesProcessed.store(1);
  AdvanceTo(FElapsed + 0.01);
  FEndpoint->TimeoutCheckNotify();
  EXPECT_FALSE(FEndpoint->IsTimeoutGet());
  EXPECT_EQ(Timeouts(), 3);
  EXPECT_EQ(FEndpoint->StreamPositionLastProcessedGet(), 1);
}

TEST_F(kyxRTAEndpointTimeProvider, AChecklessWaitBeforeTheFirstDueTimeCountsNothing) {
  Activate();
  // Just before 5 s, again and again: never due.
  AdvanceTo(5.0 - 0.001);
  for (int i = 0; i < 20; ++i) FEndpoint->TimeoutCheckNotify();
  EXPECT_FALSE(FEndpoint->IsTimeoutGet());
  // The eight due checks from 5 s on, then timed out.
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(FEndpoint->IsTimeoutGet()) << i;
    AdvanceTo(5.0 + i * 0.25);
    FEndpoint->TimeoutCheckNotify();
  }
  EXPECT_TRUE(FEndpoint->IsTimeoutGet());
}

TEST_F(kyxRTAEndpointTimeProvider, AnAdvancingStreamNeverTimesOutAndEachProgressMovesTheCheck) {
  Activate();
  int64_t frames = 0;
  for (int i = 1; i <= 24; ++i) {  // frames until 6 s
    frames += 480;
    Statistics()->FramesProcessed.store(frames);
    AdvanceTo(i * 0.25);
    FEndpoint->TimeoutCheckNotify();
    EXPECT_FALSE(FEndpoint->IsTimeoutGet());
  }
  EXPECT_EQ(FEndpoint->StreamPositionLastProcessedGet(), frames);
  // The last progress at 6 s put the next check at 6.25 s: eight stalled
  // checks end at 8 s.
  const double timedOutAt = 6.0 + TimeoutOnGrid(6.0);
  EXPECT_DOUBLE_EQ(timedOutAt, 8.0);
}

TEST_F(kyxRTAEndpointTimeProvider, ANewProcessorRestartsTheWatch) {
  Activate();
  ASSERT_DOUBLE_EQ(TimeoutOnGrid(0.0), 6.75);
  FEndpoint->StreamProcessorSet(IRef<IkyxMediaStreamProcessor>());
  ASSERT_EQ(FEndpoint->StreamProcessorImplGet(), nullptr);
  AdvanceTo(10.0);
  Activate();
  EXPECT_FALSE(FEndpoint->IsTimeoutGet());
  EXPECT_DOUBLE_EQ(TimeoutOnGrid(10.0), 6.75);
}

// --- Wrapper -------------------------------------------------------------------------

// An active endpoint of a controller on the real media-server thread.
class kyxRTAEndpointThread : public ::testing::Test {
protected:
  void SetUp() override {
    FOwner = new TComponent(nullptr);
    FProbe = Create<RtaCtlProbe>();
    FController = Create<TkyxMediaStreamingRTAController>(FOwner);
    FEndpoint = RtaCtlEndpointMake(FOwner, FController, FProbe, "Ep");
    FProbe->Hook = [this](TkyxMediaStreamingRTAEndpoint*, const std::string& AEvent) {
      if (AEvent == "Deactivate") FDeactivatedOnMain = IsMainThread();
    };
  }
  void TearDown() override {
    delete FOwner;
    delete FProbe;
    EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
  }

  // The endpoint holds a new processor as after an activation.
  void HeldProcessorSet() {
    FEndpoint->StreamProcessorSet(FEndpoint->StreamProcessorCreate());
    FWrapper = FEndpoint->StreamProcessorImplGet();
    ASSERT_NE(FWrapper, nullptr);
  }
  void HeldProcessorRelease() {
    FEndpoint->StreamProcessorSet(IRef<IkyxMediaStreamProcessor>());
    FWrapper = nullptr;
    EXPECT_EQ(FEndpoint->StreamProcessorImplGet(), nullptr);
  }

  TComponent* FOwner = nullptr;
  RtaCtlProbe* FProbe = nullptr;
  TkyxMediaStreamingRTAController* FController = nullptr;
  TkyxMediaStreamingRTAEndpoint* FEndpoint = nullptr;
  TkyxMediaStreamingRTAEndpoint::_tStreamProcessor* FWrapper = nullptr;
  bool FDeactivatedOnMain = false;
};

// The wrapper's state notifications called as the media server calls them,
// for an endpoint that holds its processor as after an activation (the
// stream itself is not on the server: its removal finds nothing to do).
TEST_F(kyxRTAEndpointThread, TheStreamLeavingPausedOrRunningDeactivatesTheEndpoint) {
  using S = TkyxMediaStreamConnectionState;
  struct TCase {
    S From, To;
    bool Deactivates;
  };
  const TCase cases[] = {
      {kyxmscsRunning, kyxmscsStopped, true},  {kyxmscsPaused, kyxmscsDisconnected, true},
      {kyxmscsRunning, kyxmscsPaused, false},  {kyxmscsPaused, kyxmscsRunning, false},
      {kyxmscsStopped, kyxmscsRunning, false}, {kyxmscsStopped, kyxmscsDisconnected, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.From)) + " -> " + std::to_string(int(c.To)));
    HeldProcessorSet();
    const int32_t before = FProbe->CountOf("Ep:Deactivate");
    RtaCtlProcessor* processor = FProbe->ProcessorLast();
    // The wrapped processor hears the call and its result comes back.
    processor->ResultSet(TFakeOp::ConnectionStateNotify, S_FALSE);
    EXPECT_EQ(FWrapper->ConnectionStateNotify(c.From, c.To), S_FALSE);
    EXPECT_EQ(processor->Log().Count(TFakeOp::ConnectionStateNotify), 1);
    EXPECT_EQ(FEndpoint->ActiveGet(), !c.Deactivates);
    EXPECT_EQ(FProbe->CountOf("Ep:Deactivate") - before, c.Deactivates ? 1 : 0);
    HeldProcessorRelease();
  }
}

TEST_F(kyxRTAEndpointThread, TheServerLeavingPausedOrRunningDeactivatesTheEndpoint) {
  struct TCase {
    TkyxMediaServerState Last, State;
    bool Deactivates;
  };
  const TCase cases[] = {
      {kyxmssRunning, kyxmssStopped, true}, {kyxmssPaused, kyxmssStopped, true},
      {kyxmssRunning, kyxmssPaused, false}, {kyxmssStopped, kyxmssStopped, false},
      {kyxmssStopped, kyxmssRunning, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.Last)) + " -> " + std::to_string(int(c.State)));
    HeldProcessorSet();
    const int32_t before = FProbe->CountOf("Ep:Deactivate");
    RtaCtlProcessor* processor = FProbe->ProcessorLast();
    // The state the wrapped processor handled last is the one left.
    processor->ReportedStateOverride(c.Last);
    processor->ResultSet(TFakeOp::ServerStateHandle, S_FALSE);
    EXPECT_EQ(FWrapper->ServerStateHandle(c.State), S_FALSE);
    EXPECT_EQ(processor->Log().Count(TFakeOp::ServerStateHandle), 1);
    EXPECT_EQ(FEndpoint->ActiveGet(), !c.Deactivates);
    EXPECT_EQ(FProbe->CountOf("Ep:Deactivate") - before, c.Deactivates ? 1 : 0);
    HeldProcessorRelease();
  }
}

// From another thread the deactivation is posted to the user-interface
// thread: the caller does not wait for it.
TEST_F(kyxRTAEndpointThread, AStopSeenOnAnotherThreadDeactivatesOnTheUserInterfaceThread) {
  RtaCtlWatchdog watchdog("a stop carried over from a worker");
  FEndpoint->ActiveSet(true);
  IRef<IkyxMediaStreamProcessor> processor(
      static_cast<IkyxMediaStreamProcessor*>(FEndpoint->StreamProcessorImplGet()));
  std::latch done(1);
  HRESULT result = E_FAIL;
  std::thread worker([&] {
    result = processor->ConnectionStateNotify(kyxmscsRunning, kyxmscsStopped);
    done.count_down();
  });
  EXPECT_TRUE(WaitUntil([&] { return done.try_wait(); }));
  worker.join();
  EXPECT_EQ(result, S_OK);
  EXPECT_TRUE(WaitUntil([&] { return !FEndpoint->ActiveGet(); }));
  EXPECT_TRUE(FDeactivatedOnMain);
  EXPECT_EQ(FProbe->CountOf("Ep:Deactivate"), 1);
}

// A stop posted by an activation's wrapper ends that activation only: the
// endpoint deactivated and activated again before the call ran stays active.
TEST_F(kyxRTAEndpointThread, APostedStopOfAnEarlierActivationLeavesTheNextOneAlone) {
  RtaCtlWatchdog watchdog("a posted stop");
  FEndpoint->ActiveSet(true);
  IRef<IkyxMediaStreamProcessor> first(static_cast<IkyxMediaStreamProcessor*>(FEndpoint->StreamProcessorImplGet()));
  std::thread worker([&] { (void)first->ConnectionStateNotify(kyxmscsRunning, kyxmscsStopped); });
  worker.join();  // posted, not run: this thread has not served its queue
  FEndpoint->ActiveSet(false);
  FEndpoint->ActiveSet(true);
  ASSERT_TRUE(FEndpoint->ActiveGet());
  first.reset();
  while (CheckSynchronize(0)) {
  }
  EXPECT_TRUE(FEndpoint->ActiveGet());
  EXPECT_EQ(FProbe->CountOf("Ep:Deactivate"), 1);
  EXPECT_EQ(FProbe->ProcessorLast()->StreamsHeld(), 1);
}

// A wrapper whose endpoint went (or detached it) touches nothing.
TEST_F(kyxRTAEndpointThread, ADetachedWrapperDoesNothing) {
  IRef<IkyxMediaStreamProcessor> processor = FEndpoint->StreamProcessorCreate();
  TkyxMediaStreamingRTAEndpoint::_tStreamProcessor* wrapper = FEndpoint->StreamProcessorImplGet();
  ASSERT_NE(wrapper, nullptr);
  // As if active without the controller knowing: a deactivation would reach
  // the controller, which has no such activation.
  FEndpoint->StreamProcessorSet(processor);
  wrapper->EndpointDetach();
  EXPECT_EQ(FEndpoint->StreamProcessorImplGet(), nullptr);
  EXPECT_EQ(wrapper->EndpointGet(), nullptr);
  EXPECT_EQ(processor->ConnectionStateNotify(kyxmscsRunning, kyxmscsStopped), S_OK);
  EXPECT_TRUE(FEndpoint->ActiveGet());
  EXPECT_EQ(FProbe->CountOf("Ep:Deactivate"), 0);
  FEndpoint->StreamProcessorSet(IRef<IkyxMediaStreamProcessor>());

  // The endpoint freed while a wrapper lives: detached, not left dangling.
  processor = FEndpoint->StreamProcessorCreate();
  wrapper = FEndpoint->StreamProcessorImplGet();
  delete FEndpoint;
  FEndpoint = nullptr;
  EXPECT_EQ(wrapper->EndpointGet(), nullptr);
  EXPECT_EQ(processor->ServerStateHandle(kyxmssStopped), S_OK);
}

TEST_F(kyxRTAEndpointThread, AWrapperIsBuiltOnlyOnceTheLastOneWent) {
  IRef<IkyxMediaStreamProcessor> processor = FEndpoint->StreamProcessorCreate();
  EXPECT_THROW(FEndpoint->StreamProcessorCreate(), EAssertionFailed);
  processor.reset();
  EXPECT_NO_THROW(processor = FEndpoint->StreamProcessorCreate());
}

}  // namespace
}  // namespace kyx::test
