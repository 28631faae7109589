// The engine's endpoint connections on the media-server thread: the
// kept-alive proxy swapping tasks' analysis connections into a running
// stream, the replay a new task sees, the bypass during a switch, stops that
// arrive in the middle of a switch, and the kept-alive session's stop rule.
// The proxy tests use a stand-in endpoint processor (its buffers, its
// notifications, one write per buffer); the session tests use the virtual
// card's own pins.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/RTAEngineDM_Connections.h"
#include "app/Sources/Samplings.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"
#include "tests/app/Sources/RTAEngineDM_ConnectionsTestSupport.h"

namespace kyx {
namespace {

using TProxy = TkyxRTAEngineEndpointConnection::_tStreamProcessorProxy;

// Serves the main thread's queue until APredicate holds; false after about
// ATimeout__ms of real time.
template <class F>
bool ConnThreadWaitUntil(F APredicate, int32_t ATimeout__ms = 5000) {
  for (int32_t i = 0; i < ATimeout__ms; ++i) {
    if (APredicate()) return true;
    CheckSynchronize(0);
    Sleep(1);
  }
  return APredicate();
}

TkyxMediaStreamConnectionArray ConnThreadConnections(TRTAConnTestSink* ASink) {
  return {IRef<IkyxMediaStreamConnection>(static_cast<IkyxMediaStreamConnection*>(ASink))};
}

// Counts the engine's "RTADefaultStop" announcements.
class TConnThreadStopCounter : public TComponent {
public:
  using TComponent::TComponent;
  int32_t Count = 0;
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) {
    if (APropertyName == "RTADefaultStop") ++Count;
  }
};

const std::vector<std::string> CConnThreadComingUp = {"rate 48000", "reset 0>1", "buffers 7680/2", "reset 1>2",
                                                      "reset 2>3"};

class RTAEngineDMConnectionsThreadTest : public testing::Test {
protected:
  TRTAConnTestRig FRig;
};

// Two tasks in a row on the kept-alive session: the endpoint's processor is
// made and initialized once; the second task's client sees the stream come
// up as if it had started it, the first sees it stop.
TEST_F(RTAEngineDMConnectionsThreadTest, TheSecondTaskSeesTheStreamComeUpAndTheFirstSeesItStop) {
  auto* connection = FRig.TestConnectionCreate(FRig.Engine()->RTARecordingDefault);
  IRef<TRTAConnTestSink> first(new TRTAConnTestSink("first"));
  IRef<TRTAConnTestSink> second(new TRTAConnTestSink("second"));

  const IRef<IkyxMediaStreamProcessor> p1 = connection->StreamProcessorCreate(ConnThreadConnections(first.get()));
  FRig.Session()->StreamAdd(p1, 2, TRTAConnTestEndpointProcessor::CFrames);
  ASSERT_TRUE(ConnThreadWaitUntil([&] {
    return connection->IsRunningGet() && connection->StreamProcessorProxyGet()->ConnectionStateGet() == kyxmscsRunning;
  }));
  EXPECT_EQ(connection->DeviceActiveGet(), FRig.Input());
  FRig.Session()->StreamRemove(p1);
  std::vector<std::string> firstSaw = first->Journal();
  ASSERT_FALSE(firstSaw.empty());
  EXPECT_EQ(firstSaw.back(), "reset 3>1");
  EXPECT_TRUE(connection->IsRunningGet()) << "the pins run on into the bypass";

  const IRef<IkyxMediaStreamProcessor> p2 = connection->StreamProcessorCreate(ConnThreadConnections(second.get()));
  EXPECT_EQ(p2.get(), p1.get()) << "the same adapter for every task";
  FRig.Session()->StreamAdd(p2, 2, TRTAConnTestEndpointProcessor::CFrames);
  EXPECT_EQ(second->Journal(), CConnThreadComingUp);
  EXPECT_EQ(first->Journal(), firstSaw) << "the detached client hears nothing more";
  EXPECT_EQ(connection->ProcessorsMade, 1);
  EXPECT_EQ(connection->Processor->InitializeCount(), 1);
  EXPECT_EQ(connection->Processor->FinalizeCount(), 0);

  FRig.Session()->StreamRemove(p2);
  EXPECT_EQ(second->Journal().back(), "reset 3>1");
  connection->Stop();
  EXPECT_EQ(connection->StreamProcessorProxyGet(), nullptr);
  EXPECT_EQ(connection->DeviceActiveGet(), nullptr);
  EXPECT_EQ(connection->Processor->FinalizeCount(), 1) << "the pin closes once, with the session";
}

// An analysis client that synchronizes with the user-interface thread when
// the stream is reset (as the analysis framework's connections do), reached
// from the media-server thread through the proxy (which holds its buffer
// section meanwhile): the call comes through.
TEST_F(RTAEngineDMConnectionsThreadTest, AClientMaySynchronizeWhileTheMediaServerThreadCallsTheProxy) {
  auto* connection = FRig.TestConnectionCreate(FRig.Engine()->RTARecordingDefault);
  IRef<TRTAConnTestSink> sink(new TRTAConnTestSink("task"));
  const IRef<IkyxMediaStreamProcessor> p = connection->StreamProcessorCreate(ConnThreadConnections(sink.get()));
  FRig.Session()->StreamAdd(p, 2, TRTAConnTestEndpointProcessor::CFrames);
  TProxy* proxy = connection->StreamProcessorProxyGet();
  ASSERT_EQ(proxy->ConnectionStateGet(), kyxmscsRunning);

  std::atomic<int32_t> synchronized{0};
  sink->OnReset = [&](TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState) {
    if (!IsMainThread()) TThread::Synchronize(nullptr, [&] { synchronized.fetch_add(1); });
  };
  std::atomic<bool> done{false};
  HRESULT result = E_FAIL;
  std::thread server([&] {
    try {
      result = proxy->ConnectionStateNotify(kyxmscsRunning, kyxmscsPaused);
    } catch (...) {
      result = E_UNEXPECTED;
    }
    done.store(true);
  });
  EXPECT_TRUE(ConnThreadWaitUntil([&] { return done.load(); }));
  server.join();
  sink->OnReset = nullptr;
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(synchronized.load(), 1);
  EXPECT_EQ(sink->Journal().back(), "reset 3>2");
  EXPECT_EQ(proxy->ConnectionStateGet(), kyxmscsPaused);
  FRig.Session()->StreamRemove(p);
  connection->Stop();
}

// The same on the virtual card's own capture pin: one pin instance from the
// first task to the end of the second, and the same processor behind the
// adapter.
TEST_F(RTAEngineDMConnectionsThreadTest, TwoTasksOnTheCardOpenThePinOnce) {
  TkyxVirtualCard* card = TRTAConnTestRig::Card();
  TkyxRTAEngineEndpointConnection* connection = FRig.Engine()->RecordingConnectionGet();
  ASSERT_GE(FRig.Input()->SoftwareEndpoint()->IOEnable(), 0);
  IRef<TRTAConnTestSink> first(new TRTAConnTestSink("first"));
  IRef<TRTAConnTestSink> second(new TRTAConnTestSink("second"));

  const IRef<IkyxMediaStreamProcessor> p1 = connection->StreamProcessorCreate(ConnThreadConnections(first.get()));
  FRig.Session()->StreamAdd(p1, -1, -1);
  ASSERT_TRUE(ConnThreadWaitUntil([&] { return connection->IsRunningGet(); }));
  EXPECT_EQ(card->PinInstanceCountGet(CkyxHostTestCard_WaveFilter, CkyxVirtualCard_WavePinCapture), 1u);
  const IRef<IkyxMediaStreamProcessor> pin = p1.As<IkyxMediaStreamProcessorWrapper>()->TargetGet();
  FRig.Session()->StreamRemove(p1);
  EXPECT_EQ(card->PinInstanceCountGet(CkyxHostTestCard_WaveFilter, CkyxVirtualCard_WavePinCapture), 1u);

  const IRef<IkyxMediaStreamProcessor> p2 = connection->StreamProcessorCreate(ConnThreadConnections(second.get()));
  FRig.Session()->StreamAdd(p2, -1, -1);
  EXPECT_EQ(p2.As<IkyxMediaStreamProcessorWrapper>()->TargetGet().get(), pin.get());
  EXPECT_EQ(card->PinInstanceCountGet(CkyxHostTestCard_WaveFilter, CkyxVirtualCard_WavePinCapture), 1u);
  const std::vector<std::string> saw = second->Journal();
  ASSERT_GE(saw.size(), 2u);
  EXPECT_EQ(saw.back(), "reset 2>3");

  FRig.Session()->StreamRemove(p2);
  FRig.Engine()->RTADefaultStop();
  EXPECT_FALSE(connection->IsRunningGet());
  EXPECT_EQ(connection->DeviceActiveGet(), nullptr);
  EXPECT_TRUE(ConnThreadWaitUntil(
      [&] { return card->PinInstanceCountGet(CkyxHostTestCard_WaveFilter, CkyxVirtualCard_WavePinCapture) == 0u; }));
}

// The kept-alive session's stop: a task that used one direction while the
// other still runs ends everything; with both running both keep running.
TEST_F(RTAEngineDMConnectionsThreadTest, ATaskStopEndsTheSessionOnlyWhenOneDirectionStreams) {
  ASSERT_GE(FRig.Input()->SoftwareEndpoint()->IOEnable(), 0);
  ASSERT_GE(FRig.Output()->SoftwareEndpoint()->IOEnable(), 0);
  TkyxRTAEngineEndpointConnection* recording = FRig.Engine()->RecordingConnectionGet();
  TkyxRTAEngineEndpointConnection* playback = FRig.Engine()->PlaybackConnectionGet();
  IRef<TRTAConnTestSink> sink(new TRTAConnTestSink("sink"));

  const IRef<IkyxMediaStreamProcessor> pr = recording->StreamProcessorCreate(ConnThreadConnections(sink.get()));
  FRig.Session()->StreamAdd(pr, -1, -1);
  const IRef<IkyxMediaStreamProcessor> pp = playback->StreamProcessorCreate(ConnThreadConnections(sink.get()));
  FRig.Session()->StreamAdd(pp, -1, -1);
  ASSERT_TRUE(ConnThreadWaitUntil([&] { return recording->IsRunningGet() && playback->IsRunningGet(); }));
  FRig.Session()->StreamRemove(pr);
  FRig.Session()->StreamRemove(pp);
  FRig.Session()->Stop();
  EXPECT_TRUE(recording->IsRunningGet());
  EXPECT_TRUE(playback->IsRunningGet());

  // Only the recording direction left: the task's stop ends the session.
  playback->Stop();
  ASSERT_FALSE(playback->IsRunningGet());
  ASSERT_TRUE(recording->IsRunningGet());
  FRig.Session()->Stop();
  EXPECT_FALSE(recording->IsRunningGet());
  EXPECT_EQ(recording->DeviceActiveGet(), nullptr);
  EXPECT_EQ(recording->StreamProcessorProxyGet(), nullptr);
}

// A sampling change of the input: while its endpoint streams it stops the
// default session; while the input is active but not streaming it does
// nothing (the playback stream goes on).
TEST_F(RTAEngineDMConnectionsThreadTest, ASamplingChangeStopsTheSessionOnlyWhileStreaming) {
  ASSERT_GE(FRig.Output()->SoftwareEndpoint()->IOEnable(), 0);
  TkyxRTAEngineEndpointConnection* recording = FRig.Engine()->RecordingConnectionGet();
  TkyxRTAEngineEndpointConnection* playback = FRig.Engine()->PlaybackConnectionGet();
  IRef<TRTAConnTestSink> sink(new TRTAConnTestSink("sink"));
  const IRef<IkyxMediaStreamProcessor> pp = playback->StreamProcessorCreate(ConnThreadConnections(sink.get()));
  FRig.Session()->StreamAdd(pp, -1, -1);
  ASSERT_TRUE(ConnThreadWaitUntil([&] { return playback->IsRunningGet(); }));

  // Idle: active, its input/output not enabled.
  recording->DeviceActivation(FRig.Input(), true);
  ASSERT_FALSE(FRig.Input()->SoftwareEndpoint()->IsIOReady());
  TSampling* sampling = FRig.Input()->Sampling();
  const uint32_t rate = sampling->SampleRate();
  sampling->SampleRateSet(rate == 48000 ? 44100 : 48000);
  EXPECT_TRUE(playback->IsRunningGet());
  EXPECT_EQ(recording->DeviceActiveGet(), FRig.Input());

  // Streaming: the change stops everything.
  sampling->SampleRateSet(rate);
  ASSERT_GE(FRig.Input()->SoftwareEndpoint()->IOEnable(), 0);
  const IRef<IkyxMediaStreamProcessor> pr = recording->StreamProcessorCreate(ConnThreadConnections(sink.get()));
  FRig.Session()->StreamAdd(pr, -1, -1);
  ASSERT_TRUE(ConnThreadWaitUntil([&] { return recording->IsRunningGet(); }));
  FRig.Session()->StreamRemove(pr);
  FRig.Session()->StreamRemove(pp);
  sampling->SampleRateSet(rate == 48000 ? 44100 : 48000);
  EXPECT_FALSE(recording->IsRunningGet());
  EXPECT_FALSE(playback->IsRunningGet());
  EXPECT_EQ(recording->DeviceActiveGet(), nullptr);
}

// A task's stream removed while the engine stops its default session frees
// the client and leaves the bypass alone; removed otherwise, the bypass takes
// the stream back at once.
TEST_F(RTAEngineDMConnectionsThreadTest, ARemovalDuringTheDefaultStopDoesNotStartTheBypass) {
  for (const bool duringStop : {false, true}) {
    SCOPED_TRACE(duringStop ? "during the default stop" : "alone");
    auto* connection = FRig.TestConnectionCreate(FRig.Engine()->RTARecordingDefault);
    IRef<TRTAConnTestSink> sink(new TRTAConnTestSink("task"));
    const IRef<IkyxMediaStreamProcessor> p = connection->StreamProcessorCreate(ConnThreadConnections(sink.get()));
    FRig.Session()->StreamAdd(p, 2, TRTAConnTestEndpointProcessor::CFrames);
    TProxy* proxy = connection->StreamProcessorProxyGet();
    ASSERT_NE(proxy->ClientGet(), nullptr);

    bool removed = false;
    bool bypassAttached = false;
    bool stopPending = false;
    const auto remove = [&] {
      stopPending = FRig.Engine()->RTADefaultStopPendingCountGet() > 0;
      FRig.Session()->StreamRemove(p);
      removed = true;
      bypassAttached = proxy->IsBypassAttachedGet();
    };
    if (duringStop) {
      // The engine's recording connection stops first; its OnStopped runs
      // inside the default stop.
      TkyxRTAEngineEndpointConnection* engineRecording = FRig.Engine()->RecordingConnectionGet();
      engineRecording->DeviceActivation(FRig.Input(), true);
      struct TOnStopped : TComponent {
        using TComponent::TComponent;
        std::function<void()> Proc;
        void Stopped(TObject*) {
          if (Proc) Proc();
          Proc = nullptr;
        }
      };
      auto* handler = Create<TOnStopped>(FRig.Engine());
      handler->Proc = remove;
      engineRecording->OnStoppedSet(TNotifyEvent::Of(handler, &TOnStopped::Stopped));
      FRig.Engine()->RTADefaultStop();
      engineRecording->OnStoppedSet({});
      delete handler;
    } else {
      remove();
    }
    ASSERT_TRUE(removed);
    EXPECT_EQ(stopPending, duringStop);
    EXPECT_EQ(proxy->ClientGet(), nullptr);
    EXPECT_EQ(sink->Journal().back(), "reset 3>1");
    EXPECT_EQ(bypassAttached, !duringStop);

    // Either way the stream's end closes the pin once.
    connection->Stop();
    EXPECT_EQ(connection->StreamProcessorProxyGet(), nullptr);
    EXPECT_EQ(connection->Processor->InitializeCount(), 1);
    EXPECT_EQ(connection->Processor->FinalizeCount(), 1);
    delete connection;
  }
}

// While a switch holds the buffer section, a buffer of the media-server
// thread goes through the bypass and the sink proxy drops its data: the
// attaching task's client gets nothing of it.
TEST_F(RTAEngineDMConnectionsThreadTest, DuringASwitchBuffersGoThroughTheBypassAndAreDropped) {
  auto* connection = FRig.TestConnectionCreate(FRig.Engine()->RTARecordingDefault);
  IRef<TRTAConnTestSink> first(new TRTAConnTestSink("first"));
  IRef<TRTAConnTestSink> second(new TRTAConnTestSink("second"));
  const IRef<IkyxMediaStreamProcessor> p1 = connection->StreamProcessorCreate(ConnThreadConnections(first.get()));
  FRig.Session()->StreamAdd(p1, 2, TRTAConnTestEndpointProcessor::CFrames);
  FRig.Session()->StreamRemove(p1);
  TProxy* proxy = connection->StreamProcessorProxyGet();
  TRTAConnTestEndpointProcessor* endpoint = connection->Processor;

  // Inside the switch (the replay reaches the new client on this thread,
  // which holds the section), another thread processes one buffer.
  int64_t index = -1;
  HRESULT processed = E_FAIL;
  second->OnReset = [&](TkyxMediaStreamConnectionState AFrom, TkyxMediaStreamConnectionState) {
    if (AFrom != kyxmscsDisconnected || index >= 0) return;
    EXPECT_TRUE(proxy->IsStreamSwitchPendingCheck());
    index = endpoint->Processed();
    std::vector<float> buffer(size_t(TRTAConnTestEndpointProcessor::CFrames) * 2);
    std::thread server([&] { processed = proxy->BufferProcess(TRTAConnTestEndpointProcessor::CFrames, buffer.data()); });
    server.join();
  };
  const IRef<IkyxMediaStreamProcessor> p2 = connection->StreamProcessorCreate(ConnThreadConnections(second.get()));
  FRig.Session()->StreamAdd(p2, 2, TRTAConnTestEndpointProcessor::CFrames);
  second->OnReset = nullptr;

  ASSERT_GE(index, 0);
  EXPECT_EQ(processed, S_OK) << "the bypass processed the buffer";
  EXPECT_EQ(endpoint->ResultAt(uint64_t(index)), S_FALSE) << "the sink proxy dropped it";
  EXPECT_EQ(second->Writes(), 0);
  EXPECT_EQ(first->Writes(), 0);

  // After the switch the same call reaches the client.
  std::vector<float> buffer(size_t(TRTAConnTestEndpointProcessor::CFrames) * 2);
  std::thread server([&] { processed = proxy->BufferProcess(TRTAConnTestEndpointProcessor::CFrames, buffer.data()); });
  server.join();
  EXPECT_EQ(second->Writes(), 1);
  FRig.Session()->StreamRemove(p2);
  connection->Stop();
}

// The engine's default stop arriving while a switch waits for the
// media-server thread (the object lock's wait handles the queued call):
// it takes the stream away in the middle of the switch; the switch ends
// without touching it again, the pin closes once and the proxy goes.
TEST_F(RTAEngineDMConnectionsThreadTest, ADefaultStopArrivingDuringTheSwitchWaitEndsItCleanly) {
  auto* connection = FRig.TestConnectionCreate(FRig.Engine()->RTARecordingDefault);
  IRef<TRTAConnTestSink> sink(new TRTAConnTestSink("task"));
  const IRef<IkyxMediaStreamProcessor> p = connection->StreamProcessorCreate(ConnThreadConnections(sink.get()));
  FRig.Session()->StreamAdd(p, 2, TRTAConnTestEndpointProcessor::CFrames);
  connection->Processor->Tick();
  ASSERT_TRUE(ConnThreadWaitUntil([&] { return sink->Writes() > 0; }));

  // The default stop stops the engine's recording connection first, whose
  // OnStopped stops this one (as the default stop would its own).
  TkyxRTAEngineEndpointConnection* engineRecording = FRig.Engine()->RecordingConnectionGet();
  engineRecording->DeviceActivation(FRig.Input(), true);
  struct TOnStopped : TComponent {
    using TComponent::TComponent;
    TkyxRTAEngineEndpointConnection* Target = nullptr;
    void Stopped(TObject*) { Target->Stop(); }
  };
  auto* handler = Create<TOnStopped>(FRig.Engine());
  handler->Target = connection;
  engineRecording->OnStoppedSet(TNotifyEvent::Of(handler, &TOnStopped::Stopped));
  auto* counter = Create<TConnThreadStopCounter>(FRig.Engine());
  PropertyChangeNotificationAddTo(FRig.Engine(),
                                  TkyxPropertyChangeNotifyEvent::Of(counter, &TConnThreadStopCounter::Changed));

  // The pin's own thread holds the analysis set (inside the client's format
  // notification) until the main thread has run the queued stop, so that the
  // switch's wait finds the set in use and serves the queue.
  TEvent entered(true, false);
  TEvent release(true, false);
  sink->OnFormat = [&] {
    entered.SetEvent();
    release.WaitFor(10000);
  };
  std::thread pin([&] { connection->Processor->FormatAnnounce(); });
  ASSERT_EQ(entered.WaitFor(5000), wrSignaled);
  TProxy* proxy = connection->StreamProcessorProxyGet();
  std::atomic<bool> asked{false};
  bool duringSwitch = false;
  std::thread asker([&] {
    TThread::Synchronize(nullptr, [&] {
      duringSwitch = proxy->IsStreamSwitchPendingCheck();
      release.SetEvent();
      FRig.Engine()->RTADefaultStop();
    });
    asked.store(true);
  });
  Sleep(20);
  // The stop is queued: the task's stream goes, and the switch's wait
  // serves the queue.
  FRig.Session()->StreamRemove(p);
  ASSERT_TRUE(ConnThreadWaitUntil([&] { return asked.load(); }));
  asker.join();
  pin.join();
  EXPECT_TRUE(duringSwitch);
  engineRecording->OnStoppedSet({});

  EXPECT_EQ(counter->Count, 1);
  EXPECT_EQ(connection->StreamProcessorProxyGet(), nullptr);
  EXPECT_EQ(connection->DeviceActiveGet(), nullptr);
  EXPECT_EQ(connection->Processor->InitializeCount(), 1);
  EXPECT_EQ(connection->Processor->FinalizeCount(), 1);
  const std::vector<std::string> saw = sink->Journal();
  EXPECT_EQ(std::count(saw.begin(), saw.end(), "reset 3>1"), 1);
  PropertyChangeNotificationRemoveFrom(FRig.Engine(), counter);
}

// 200 task switches on the real media-server thread, whose buffers a driver
// thread completes every millisecond of real time: every buffer reaches
// exactly one of the attached task's client and the bypass.
TEST_F(RTAEngineDMConnectionsThreadTest, EveryBufferReachesEitherTheClientOrTheBypass) {
  constexpr uint32_t CPositions = 1u << 20;
  auto* connection = FRig.TestConnectionCreate(FRig.Engine()->RTARecordingDefault);
  connection->PositionsMax = CPositions;
  TRTAConnTestCounts counts(CPositions);
  for (auto& c : counts) c.store(0);

  std::atomic<bool> driving{true};
  std::thread driver;
  int32_t tasksThatGotData = 0;
  for (int32_t task = 0; task < 200; ++task) {
    IRef<TRTAConnTestSink> sink(new TRTAConnTestSink("task " + std::to_string(task), &counts));
    const IRef<IkyxMediaStreamProcessor> p = connection->StreamProcessorCreate(ConnThreadConnections(sink.get()));
    FRig.Session()->StreamAdd(p, 2, TRTAConnTestEndpointProcessor::CFrames);
    if (task == 0) {
      TRTAConnTestEndpointProcessor* endpoint = connection->Processor;
      driver = std::thread([&driving, endpoint] {
        while (driving.load()) {
          endpoint->Tick();
          Sleep(1);
        }
      });
    }
    if (ConnThreadWaitUntil([&] { return sink->Writes() > 0; }, 200)) ++tasksThatGotData;
    FRig.Session()->StreamRemove(p);
    // A few buffers on the bypass between tasks.
    const int64_t seen = connection->Processor->Processed();
    (void)ConnThreadWaitUntil([&] { return connection->Processor->Processed() > seen + 2; }, 50);
  }
  driving.store(false);
  driver.join();
  connection->Stop();
  TRTAConnTestEndpointProcessor* endpoint = connection->Processor;
  ASSERT_EQ(connection->ProcessorsMade, 1);
  EXPECT_GT(tasksThatGotData, 190);

  const uint64_t processed = std::min<uint64_t>(uint64_t(endpoint->Processed()), CPositions);
  ASSERT_GT(processed, 200u);
  uint64_t toClients = 0;
  uint64_t wrong = 0;
  for (uint64_t i = 0; i < processed; ++i) {
    const bool delivered = endpoint->ResultAt(i) == S_OK;
    const int32_t received = counts[i].load();
    if (received != (delivered ? 1 : 0)) ++wrong;
    if (delivered) ++toClients;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(toClients, 0u);
  EXPECT_LT(toClients, processed) << "some buffers went through the bypass";
}

}  // namespace
}  // namespace kyx
