// The media server thread where its requesters and its own thread meet:
// calls back into the server from the server thread, hand-overs without a
// running loop, a failing position reading, and the end of a thread that
// never ran. Each case used to hang or fail a consistency check; a bounded
// run ends the process with a message instead of hanging the suite.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "lib/MediaServer/kyxDeviceNotificationHold.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

namespace kyx::test {
namespace {

using TProcessorRef = IRef<TFakeStreamProcessor>;

// Runs AProc on a worker while the main thread serves its queue; a run that
// does not end within ATimeout__ms is a hang, which ends the process.
void RunBounded(const char* AWhat, const std::function<void()>& AProc, uint32_t ATimeout__ms = 3000) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    AProc();
    done.store(true);
  });
  if (!WaitUntil([&] { return done.load(); }, ATimeout__ms)) {
    std::fprintf(stderr, "%s did not end within %u ms\n", AWhat, ATimeout__ms);
    std::_Exit(3);
  }
  worker.join();
}

class TRaisingStatistics : public TFakeStreamStatistics {
public:
  int64_t FrameCountProcessedGet() override { throw Exception("statistics unavailable"); }
};

class TRaisingStatisticsProcessor : public TFakeStreamProcessor {
public:
  using TFakeStreamProcessor::TFakeStreamProcessor;
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override { return FRaising; }

private:
  IRef<IkyxMediaStreamStatistics> FRaising{new TRaisingStatistics()};
};

TEST(kyxMediaServerCore_Reentry, AQueryWhoseReadingRaisesStillEndsAndTheServerShutsDown) {
  auto* server = new TkyxMediaServerThread();
  server->Start();
  TProcessorRef processor(new TRaisingStatisticsProcessor("raising", 2, 480));
  server->StreamAdd(processor, -1, -1);
  HRESULT result = S_OK;
  RunBounded("the position query", [&] {
    std::vector<int64_t> positions;
    std::vector<HRESULT> results;
    result = server->StreamsPositionsGet(spkFramesProcessed, {IRef<IkyxMediaStreamProcessor>(processor)},
                                         positions, results);
  });
  EXPECT_TRUE(SUCCEEDED(result) || result == E_FAIL) << result;
  server->StreamRemove(processor);
  RunBounded("Shutdown", [&] { EXPECT_EQ(server->Shutdown(), S_OK); });
  delete server;
}

TEST(kyxMediaServerCore_Reentry, StreamChangesBeforeTheThreadStartsAreInstalledDirectly) {
  auto* server = new TkyxMediaServerThread();
  TProcessorRef first(new TFakeStreamProcessor("first", 2, 480));
  TProcessorRef second(new TFakeStreamProcessor("second", 2, 480));
  // The second hand-over used to find the first one still waiting in the
  // slot that only the loop empties.
  RunBounded("stream changes before Start", [&] {
    server->StreamAdd(first, -1, -1);
    server->StreamAdd(second, -1, -1);
    EXPECT_TRUE(SUCCEEDED(server->StreamStateNotify(second, false)));
    EXPECT_TRUE(SUCCEEDED(server->StreamStateNotify(second, true)));
  });
  server->Start();
  ASSERT_EQ(server->Run(), S_OK);
  first->BufferComplete(0);
  second->BufferComplete(1);
  EXPECT_TRUE(WaitUntil([&] {
    return first->Log().Count(TFakeOp::BufferProcess) >= 1 && second->Log().Count(TFakeOp::BufferProcess) >= 1;
  }));
  ASSERT_EQ(server->Stop(), S_OK);
  server->StreamRemove(first);
  server->StreamRemove(second);
  EXPECT_EQ(server->Shutdown(), S_OK);
  delete server;
  EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
}

TEST(kyxMediaServerCore_Reentry, StreamChangesAfterTheLoopEndedAreInstalledDirectly) {
  auto* server = new TkyxMediaServerThread();
  server->Start();
  TProcessorRef processor(new TFakeStreamProcessor("late", 2, 480));
  server->StreamAdd(processor, -1, -1);
  ASSERT_EQ(server->Shutdown(), S_OK);
  RunBounded("stream changes after the loop ended", [&] {
    EXPECT_TRUE(SUCCEEDED(server->StreamStateNotify(processor, false)));
    EXPECT_TRUE(SUCCEEDED(server->StreamStateNotify(processor, true)));
    EXPECT_TRUE(SUCCEEDED(server->StreamStateNotify(processor, false)));
    server->StreamRemove(processor);
  });
  delete server;
  EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
}

TEST(kyxMediaServerCore_Reentry, ShutdownOfAThreadNeverStartedEndsIt) {
  auto* kept = new TkyxMediaServerThread();
  RunBounded("Shutdown of a kept thread", [&] { EXPECT_EQ(kept->Shutdown(), S_OK); });
  EXPECT_TRUE(kept->Terminated());
  delete kept;
  // Free-on-terminate: the object goes with the call (the leak check of the
  // sanitizer build sees it otherwise).
  auto* freed = new TkyxMediaServerThread();
  freed->FreeOnTerminateSet(true);
  RunBounded("Shutdown of a free-on-terminate thread", [&] { EXPECT_EQ(freed->Shutdown(), S_OK); });
}

// The server thread calls back into a stream change during the step a
// requester waits for, while that requester holds the stream lock.
TEST(kyxMediaServerCore_Reentry, AStreamChangeFromTheServerThreadWhileARequesterWaitsIsRefused) {
  auto* server = new TkyxMediaServerThread();
  server->Start();
  TProcessorRef caller(new TFakeStreamProcessor("caller", 2, 480));
  TProcessorRef removed(new TFakeStreamProcessor("removed", 2, 480));
  std::atomic<bool> armed{false};
  std::atomic<bool> requesterInside{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> called{false};
  std::atomic<HRESULT> notifyResult{S_OK};
  std::atomic<HRESULT> resetResult{S_OK};
  std::atomic<HRESULT> stateResult{S_OK};
  removed->OnServerStateHandleSet([&](TkyxMediaServerState AState) {
    if (!armed.load() || AState != kyxmssStopped) return;
    // The requester holds the stream lock from here until the server has
    // taken its new set over.
    // It keeps holding it until the server thread made its calls (or a
    // generous time passed, after which a server blocked on the lock
    // deadlocks against the hand-over below).
    requesterInside.store(true);
    caller->BufferComplete(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!called.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  });
  caller->OnBufferProcessSet([&](int32_t) {
    if (!requesterInside.load() || entered.exchange(true)) return;
    notifyResult.store(server->StreamStateNotify(caller, false));
    const IRef<IkyxMediaStreamProcessor> self(caller);
    resetResult.store(caller->Context()->ProcessorResetBegin(self, kyxmscsRunning, kyxmscsStopped));
    stateResult.store(caller->Context()->ProcessorStateNotify(self, kyxmscsRunning, kyxmscsRunning));
    called.store(true);
  });
  server->StreamAdd(caller, -1, -1);
  server->StreamAdd(removed, -1, -1);
  ASSERT_EQ(server->Run(), S_OK);
  armed.store(true);
  RunBounded("the deactivation", [&] { EXPECT_EQ(server->StreamStateNotify(removed, false), S_OK); });
  EXPECT_TRUE(called.load());
  EXPECT_EQ(notifyResult.load(), E_ACCESSDENIED);
  EXPECT_EQ(resetResult.load(), E_ACCESSDENIED);
  EXPECT_EQ(stateResult.load(), E_ACCESSDENIED);
  ASSERT_EQ(server->Stop(), S_OK);
  server->StreamRemove(caller);
  server->StreamRemove(removed);
  EXPECT_EQ(server->Shutdown(), S_OK);
  delete server;
}

// Two stream changes in one step of the server thread: the first hand-over
// still waits in the slot when the second comes.
TEST(kyxMediaServerCore_Reentry, StreamChangesOnTheServerThreadReplaceAWaitingSet) {
  auto* server = new TkyxMediaServerThread();
  server->Start();
  TProcessorRef caller(new TFakeStreamProcessor("caller", 2, 480));
  TProcessorRef other(new TFakeStreamProcessor("other", 2, 480));
  std::atomic<bool> armed{false};
  std::atomic<bool> called{false};
  std::atomic<HRESULT> off{S_OK};
  std::atomic<HRESULT> on{S_OK};
  caller->OnBufferProcessSet([&](int32_t) {
    if (!armed.load() || called.exchange(true)) return;
    off.store(server->StreamStateNotify(other, false));
    on.store(server->StreamStateNotify(other, true));
  });
  server->StreamAdd(caller, -1, -1);
  server->StreamAdd(other, -1, -1);
  ASSERT_EQ(server->Run(), S_OK);
  armed.store(true);
  caller->BufferComplete(0);
  ASSERT_TRUE(WaitUntil([&] { return called.load(); }));
  EXPECT_EQ(off.load(), S_OK);
  EXPECT_EQ(on.load(), S_OK);
  // The set that came last is the one the server waits on.
  const int64_t before = other->Log().Count(TFakeOp::BufferProcess);
  other->BufferComplete(1);
  EXPECT_TRUE(WaitUntil([&] { return other->Log().Count(TFakeOp::BufferProcess) > before; }));
  ASSERT_EQ(server->Stop(), S_OK);
  server->StreamRemove(caller);
  server->StreamRemove(other);
  EXPECT_EQ(server->Shutdown(), S_OK);
  delete server;
  EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
}

// --- The processor's context while its stream goes ---------------------------------

// A context call from another thread while the stream's removal finalises
// the processor waits for the removal and then finds no owner, instead of
// working on the handler being deleted.
TEST(kyxMediaServerCore_Reentry, AContextCallDuringTheStreamsRemovalWaitsAndFindsNoOwner) {
  auto* server = new TkyxMediaServerThread();
  server->Start();
  TProcessorRef processor(new TFakeStreamProcessor("removed", 2, 480));
  std::atomic<bool> finishedDuringFinalize{false};
  std::atomic<HRESULT> result{S_OK};
  std::thread caller;
  processor->OnFinalizeSet([&] {
    IRef<IkyxMediaStreamProcessorContext> context = processor->Context();
    void* data = processor->BufferData(0);
    std::atomic<bool> done{false};
    caller = std::thread([context, data, &done, &result] {
      result.store(context->BufferRemove(data));
      done.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    finishedDuringFinalize.store(done.load());
  });
  server->StreamAdd(processor, -1, -1);
  server->StreamRemove(processor);
  caller.join();
  EXPECT_FALSE(finishedDuringFinalize.load());
  EXPECT_EQ(result.load(), E_ACCESSDENIED);
  EXPECT_EQ(server->Shutdown(), S_OK);
  delete server;
  EXPECT_EQ(TkyxMediaServerThreadStreamBuffer::LiveCount(), 0);
}

// The real context behind a wrapper's proxy, counting from any thread.
class TCountingContext : public TInterfacedObject, public IkyxMediaStreamProcessorContext {
public:
  uint32_t BufferCountRequestedGet() override { return 2; }
  uint32_t FramesPerBufferRequestedGet() override { return 480; }
  double PartBufferDurationMin_msGet() override { return 10.0; }
  int32_t SampleRateDefault_HzGet() override { return 48000; }
  uint32_t ThreadIDGet() override { return 0; }
  HRESULT BufferAdd(void*, uint32_t, TEvent*& AhEvent_BufferReady) override {
    AhEvent_BufferReady = &FEvent;
    return S_OK;
  }
  HRESULT BufferRemove(void*) override {
    Removes.fetch_add(1);
    return S_OK;
  }
  HRESULT ProcessorResetBegin(const IRef<IkyxMediaStreamProcessor>&, TkyxMediaStreamConnectionState,
                              TkyxMediaStreamConnectionState) override {
    return S_OK;
  }
  HRESULT ProcessorResetEnd(const IRef<IkyxMediaStreamProcessor>&, TkyxMediaStreamConnectionState,
                            TkyxMediaStreamConnectionState) override {
    return S_OK;
  }
  HRESULT ProcessorStateNotify(const IRef<IkyxMediaStreamProcessor>&, TkyxMediaStreamConnectionState,
                               TkyxMediaStreamConnectionState) override {
    return S_OK;
  }
  std::atomic<int64_t> Removes{0};

private:
  TEvent FEvent{false, false};
};

// A call through the proxy races with the wrapper's detach and re-attach
// on another thread (a device reset during a stream's removal); under
// ThreadSanitizer an unguarded target shows as a data race, elsewhere as a
// call through a freed context.
TEST(kyxMediaServerCore_Reentry, CallsThroughAWrappersProxyWhileItIsDetachedAndAttached) {
  TProcessorRef wrapped(new TFakeStreamProcessor("wrapped", 2, 480));
  IRef<IkyxMediaStreamProcessor> wrapper(new TkyxMediaStreamProcessorWrapper(IRef<IkyxMediaStreamProcessor>(wrapped)));
  IRef<IkyxMediaStreamProcessorContext> current(new TCountingContext());
  ASSERT_EQ(wrapper->Initialize(current), S_OK);
  const IRef<IkyxMediaStreamProcessorContext> proxy = wrapped->Context();
  ASSERT_TRUE(proxy);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> answered{0};
  std::atomic<int64_t> unexpected{0};
  std::thread calls([&] {
    int dummy = 0;
    while (!stop.load()) {
      const HRESULT r = proxy->BufferRemove(&dummy);
      if (r == S_OK || r == E_ACCESSDENIED)
        answered.fetch_add(1);
      else
        unexpected.fetch_add(1);
    }
  });
  // The rounds race with calls already under way.
  while (answered.load() == 0 && unexpected.load() == 0) std::this_thread::yield();
  bool attached = true;
  for (int32_t round = 0; round < 2000 && attached; ++round) {
    attached = false;
    if (wrapper->Finalize(current) != S_OK) break;
    // The context the proxy let go of goes now, as a removed stream's does.
    current = IRef<IkyxMediaStreamProcessorContext>(new TCountingContext());
    attached = wrapper->Initialize(current) == S_OK;
  }
  stop.store(true);
  calls.join();
  EXPECT_TRUE(attached);
  if (attached) {
    EXPECT_EQ(wrapper->Finalize(current), S_OK);
  }
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
}

// --- Device notification hold -------------------------------------------------------

class TRecordingReleaseHandler : public TInterfacedObject, public virtual IkyxDeviceNotificationsReleaseHandler {
public:
  void DeviceNotificationsReleased() override {
    OnMain.store(IsMainThread());
    Count.fetch_add(1);
  }
  std::atomic<int32_t> Count{0};
  std::atomic<bool> OnMain{false};
};

TEST(kyxDeviceNotificationHold, AReleaseFromAWorkerHoldingALockIsDeliveredOnTheMainThread) {
  IRef<TRecordingReleaseHandler> handler(new TRecordingReleaseHandler());
  TServiceScope<IkyxDeviceNotificationsReleaseHandler> scope(DeviceNotificationsReleaseHandlerSlot,
                                                            IRef<IkyxDeviceNotificationsReleaseHandler>(handler));
  const int32_t holdsBefore = DeviceNotificationsHoldCount();
  ASSERT_EQ(holdsBefore, 0);
  std::string error;
  std::thread worker([&] {
    TCriticalSection section;
    section.Enter();
    try {
      DeviceNotificationsHold();
      DeviceNotificationsRelease();
    } catch (const std::exception& e) {
      error = e.what();
    }
    section.Leave();
  });
  worker.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(DeviceNotificationsHoldCount(), 0);
  EXPECT_TRUE(WaitUntil([&] { return handler->Count.load() == 1; }));
  EXPECT_TRUE(handler->OnMain.load());
}

}  // namespace
}  // namespace kyx::test
