// The analysis sink driven by the real media-server thread: a stream
// processor passes the server's state changes to its sink connection on
// the server's own (real-time) thread, as the pin stream processor does.
// The connection hands its configuration calls (state reset, buffer and
// format notifications) to the user-interface thread (this test's main
// thread), which serves them while it waits in Run, Pause and Stop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/RealtimeThread.h"
#include "platform/rtl/ServiceSlot.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamConnection_RTATestUtil.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {
namespace {

constexpr int32_t CRtaSrvBuffers = 3;
constexpr int32_t CRtaSrvFrames = 480;

// A probe that also records the active states it was told, in order.
class TRtaSrvProbe : public TRtaProbeClient {
public:
  explicit TRtaSrvProbe(TComponent* AOwner) : TRtaProbeClient(AOwner) {}

  void StreamActiveNotify(bool AActive) override {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FActiveStates.push_back(AActive);
    }
    TRtaProbeClient::StreamActiveNotify(AActive);
  }
  std::vector<bool> ActiveStates() {
    std::lock_guard<std::mutex> lock(FLock);
    return FActiveStates;
  }

private:
  std::mutex FLock;
  std::vector<bool> FActiveStates;
};

TkyxMediaStreamConnectionState RtaSrvConnectionStateOf(TkyxMediaServerState AState) {
  switch (AState) {
    case kyxmssStopped: return kyxmscsStopped;
    case kyxmssPaused: return kyxmscsPaused;
    case kyxmssRunning: return kyxmscsRunning;
  }
  return kyxmscsStopped;
}

// Ends the process when a step does not return in time: a deadlock between
// the server thread and the user-interface thread would otherwise hang the
// whole test run.
class TRtaSrvWatchdog {
public:
  explicit TRtaSrvWatchdog(int ASeconds) {
    FThread = std::thread([this, ASeconds] {
      std::unique_lock<std::mutex> lock(FLock);
      if (!FDone.wait_for(lock, std::chrono::seconds(ASeconds), [this] { return FReleased; })) {
        std::fprintf(stderr, "media-server state change did not return: deadlock\n");
        std::abort();
      }
    });
  }
  ~TRtaSrvWatchdog() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FReleased = true;
    }
    FDone.notify_all();
    FThread.join();
  }

private:
  std::mutex FLock;
  std::condition_variable FDone;
  bool FReleased = false;
  std::thread FThread;
};

// The owner, a probe loaded into it, its sink, the application's exception
// handler replaced by a recorder, the thread manager and a fake stream
// processor that resets the sink from its server-state handler.
class kyxRTAConnectionServerThread : public ::testing::Test {
protected:
  void SetUp() override {
    FRecorder = IRef<TRtaExceptionRecorder>(new TRtaExceptionRecorder);
    FScope = std::make_unique<TServiceScope<IkyxApplicationExceptionHandler>>(ApplicationExceptionHandlerSlot,
                                                                              FRecorder);
    FOwner = new TComponent(nullptr);
    FOwner->ComponentStateInclude(csLoading);
    FClient = kyx::Create<TRtaSrvProbe>(FOwner);
    FOwner->ComponentStateExclude(csLoading);
    FFormat = TkyxMediaFormat_WaveData_PCM_Int::CoCreate(2, 16, 16, 0);
    FSink = FClient->StreamSinkDefaultCreate("probe @ endpoint");
    FSink->Reset(kyxmscsDisconnected, kyxmscsStopped, FFormat);
    FProcessor = IRef<TFakeStreamProcessor>(new TFakeStreamProcessor("sink pin", CRtaSrvBuffers, CRtaSrvFrames));
    FProcessor->OnServerStateHandleSet([this](TkyxMediaServerState AState) { ProcessorStateHandle(AState); });
  }

  void TearDown() override {
    if (FManager != nullptr) FManager->StreamRemove(FProcessor);
    delete FServerOwner;  // frees the manager, which shuts its thread down
    delete FOwner;
    FProcessor.reset();
    FSink.reset();
    FScope.reset();
  }

  // As the pin stream processor does: the sink connection follows the
  // stream's state; on the way out of stopped the buffers are announced and
  // the stream's sample rate is told.
  void ProcessorStateHandle(TkyxMediaServerState AState) {
    if (RealtimeClassCurrent() == TRealtimeClass::Audio) FStatesOnServerThread.fetch_add(1);
    const TkyxMediaStreamConnectionState to = RtaSrvConnectionStateOf(AState);
    const TkyxMediaStreamConnectionState from = FConnectionState.load();
    if (from == to) return;
    if (from == kyxmscsStopped) {
      FSink->BuffersInitializedNotify(FFormat->BufferSizeOf(CRtaSrvBuffers * CRtaSrvFrames), CRtaSrvBuffers);
      FSink->SampleRateChanged(FSampleRate.load());
    }
    FSink->Reset(from, to, FFormat);
    FConnectionState.store(to);
  }

  TkyxMediaServerThreadManager* Manager() { return TkyxMediaServerThreadManager::Force(FServerOwner, FManager); }

  IRef<TRtaExceptionRecorder> FRecorder;
  std::unique_ptr<TServiceScope<IkyxApplicationExceptionHandler>> FScope;
  TComponent* FOwner = nullptr;
  // Owns the thread manager only, so that a test can free it on its own.
  TComponent* FServerOwner = new TComponent(nullptr);
  TRtaSrvProbe* FClient = nullptr;
  IRef<IkyxMediaFormat> FFormat;
  IRef<IkyxMediaStreamSink2> FSink;
  IRef<TFakeStreamProcessor> FProcessor;
  TkyxMediaServerThreadManager* FManager = nullptr;
  std::atomic<TkyxMediaStreamConnectionState> FConnectionState{kyxmscsStopped};
  std::atomic<uint32_t> FSampleRate{48000};
  std::atomic<int32_t> FStatesOnServerThread{0};
};

TEST_F(kyxRTAConnectionServerThread, RunPauseStopReachTheClientOnTheUserInterfaceThreadAndReturn) {
  // The manager starts its thread running; the stream joins a stopped server
  // so that every later change is made by the server thread itself.
  TkyxMediaServerThread* server = Manager()->InstanceGet();
  ASSERT_NE(server, nullptr);
  {
    TRtaSrvWatchdog watchdog(60);
    ASSERT_EQ(server->Stop(), S_OK);
  }
  Manager()->StreamAdd(FProcessor, -1, -1);
  ASSERT_EQ(int(FConnectionState.load()), int(kyxmscsStopped));
  ASSERT_EQ(FStatesOnServerThread.load(), 0);

  struct TStep {
    const char* Name;
    HRESULT (TkyxMediaServerThread::*Request)();
    TkyxMediaStreamConnectionState ConnectionState;
    std::vector<bool> ActiveStates;
  };
  // Paused counts as active for the client: it hears a change only between
  // stopped and the other two.
  const TStep steps[] = {
      {"run", &TkyxMediaServerThread::Run, kyxmscsRunning, {true}},
      {"pause", &TkyxMediaServerThread::Pause, kyxmscsPaused, {true}},
      {"stop", &TkyxMediaServerThread::Stop, kyxmscsStopped, {true, false}},
      {"pause after stop", &TkyxMediaServerThread::Pause, kyxmscsPaused, {true, false, true}},
      {"run from pause", &TkyxMediaServerThread::Run, kyxmscsRunning, {true, false, true}},
      {"stop again", &TkyxMediaServerThread::Stop, kyxmscsStopped, {true, false, true, false}},
      {"run after stop", &TkyxMediaServerThread::Run, kyxmscsRunning, {true, false, true, false, true}},
  };
  for (const TStep& step : steps) {
    // A new rate for every step; the stream tells it when it leaves stopped.
    FSampleRate.store(FSampleRate.load() == 48000 ? 96000 : 48000);
    HRESULT result = E_FAIL;
    {
      TRtaSrvWatchdog watchdog(60);
      EXPECT_NO_THROW(result = (server->*step.Request)()) << step.Name;
    }
    EXPECT_EQ(result, S_OK) << step.Name;
    EXPECT_EQ(int(FConnectionState.load()), int(step.ConnectionState)) << step.Name;
    EXPECT_EQ(FClient->ActiveStates(), step.ActiveStates) << step.Name;
  }
  // The state changes were made on the real-time thread, and every
  // configuration notification reached the client on this thread.
  EXPECT_GE(FStatesOnServerThread.load(), 8);
  EXPECT_EQ(FClient->ActiveNotifiesOffMain.load(), 0);
  EXPECT_EQ(FClient->BuffersNotifies.load(), 3);
  EXPECT_EQ(FClient->BuffersNotifiesOffMain.load(), 0);
  EXPECT_EQ(FClient->LastBuffersSamples.load(), uint32_t(CRtaSrvBuffers * CRtaSrvFrames));
  EXPECT_EQ(FClient->LastBuffersParts.load(), uint32_t(CRtaSrvBuffers));
  EXPECT_GE(FClient->FormatNotifies.load(), 3);
  EXPECT_EQ(FClient->FormatNotifiesOffMain.load(), 0);
  EXPECT_EQ(FClient->LastFormatRate.load(), FSampleRate.load());
  EXPECT_EQ(FClient->LastFormatChannels.load(), 2);
  EXPECT_TRUE(FRecorder->Messages().empty());
  TkyxMediaStreamConnection_RTA* connection = RtaSinkObject(FSink);
  ASSERT_NE(connection, nullptr);
  int32_t logged = 0;
  std::vector<TkyxMediaStreamConnection_RTA::_tErrorLogEntry> entries(8);
  connection->ErrorLogGet()->Read(entries, 8, logged, kyxclrcaPreserve);
  EXPECT_EQ(logged, 0);
  {
    TRtaSrvWatchdog watchdog(60);
    EXPECT_EQ(server->Stop(), S_OK);
  }
  EXPECT_EQ(FClient->ActiveStates(), (std::vector<bool>{true, false, true, false, true, false}));
}

// Freeing the manager while the stream runs: its shut-down stops the server
// on the server thread, the sink's reset reaches the client here while this
// thread waits in the manager's destructor, and the destructor returns.
TEST_F(kyxRTAConnectionServerThread, ShutDownWithTheStreamRunningStopsTheClientAndReturns) {
  Manager()->StreamAdd(FProcessor, -1, -1);  // on a running server: paused, then running, on this thread
  ASSERT_EQ(int(FConnectionState.load()), int(kyxmscsRunning));
  ASSERT_EQ(FClient->ActiveStates(), std::vector<bool>{true});
  const int32_t onServerBefore = FStatesOnServerThread.load();
  {
    TRtaSrvWatchdog watchdog(60);
    delete FServerOwner;
    FServerOwner = nullptr;
    FManager = nullptr;
  }
  EXPECT_GT(FStatesOnServerThread.load(), onServerBefore);
  EXPECT_EQ(int(FConnectionState.load()), int(kyxmscsStopped));
  EXPECT_EQ(FClient->ActiveStates(), (std::vector<bool>{true, false}));
  EXPECT_EQ(FClient->ActiveNotifiesOffMain.load(), 0);
  EXPECT_TRUE(FRecorder->Messages().empty());
}

}  // namespace
}  // namespace kyx::test
