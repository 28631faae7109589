#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

class TBodyThread : public TThread {
public:
  explicit TBodyThread(std::function<void(TBodyThread&)> ABody) : FBody(std::move(ABody)) {}
  ~TBodyThread() override {
    if (Started()) {
      Terminate();
      WaitFor();
    }
  }
  using TThread::Queue;
  using TThread::Synchronize;

protected:
  void Execute() override { FBody(*this); }

private:
  std::function<void(TBodyThread&)> FBody;
};

// Runs every call queued so far; leaves nothing behind for the next test.
void DrainQueue() {
  while (CheckSynchronize(0)) {
  }
}

// Several workers synchronise into the main thread, which either waits for
// them one by one (WaitFor) or serves its queue (CheckSynchronize).
class DispatcherSynchronizeTest : public ::testing::TestWithParam<bool> {};

TEST_P(DispatcherSynchronizeTest, CallsFromSeveralWorkersRunOnTheMainThreadInTurn) {
  const bool mainWaitsInWaitFor = GetParam();
  constexpr int kWorkers = 4;
  constexpr int kCalls = 50;
  int counter = 0;  // main-thread data: no lock, the dispatcher must serialise
  int offMain = 0;
  std::vector<std::unique_ptr<TBodyThread>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(std::make_unique<TBodyThread>([&](TBodyThread& self) {
      for (int i = 0; i < kCalls; ++i) {
        int before = -1;
        self.Synchronize([&] {
          if (!IsMainThread()) ++offMain;
          before = counter++;
        });
        // The call has run when Synchronize returns.
        EXPECT_GE(before, 0);
      }
    }));
    workers.back()->Start();
  }
  if (mainWaitsInWaitFor) {
    for (auto& worker : workers) worker->WaitFor();
  } else {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto allFinished = [&] {
      for (auto& worker : workers)
        if (!worker->Finished()) return false;
      return true;
    };
    while (!allFinished() && std::chrono::steady_clock::now() < deadline) CheckSynchronize(5);
    ASSERT_TRUE(allFinished());
  }
  EXPECT_EQ(counter, kWorkers * kCalls);
  EXPECT_EQ(offMain, 0);
  for (auto& worker : workers) EXPECT_FALSE(worker->FatalException());
}

INSTANTIATE_TEST_SUITE_P(MainWaits, DispatcherSynchronizeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InWaitFor" : "InCheckSynchronize"; });

TEST(DispatcherTest, ExceptionInASynchronisedCallIsRaisedInTheWorker) {
  std::string caught;
  bool sameClass = false;
  TBodyThread worker([&](TBodyThread& self) {
    try {
      self.Synchronize([] { throw EListError("List index out of bounds (5)"); });
    } catch (const EListError& e) {
      sameClass = true;
      caught = e.Message();
    }
  });
  worker.Start();
  worker.WaitFor();
  EXPECT_TRUE(sameClass);
  EXPECT_EQ(caught, "List index out of bounds (5)");
  EXPECT_FALSE(worker.FatalException());
}

TEST(DispatcherTest, OnTheMainThreadSynchronizeAndQueueRunAtOnce) {
  int ran = 0;
  TThread::Synchronize(nullptr, [&] { ++ran; });
  EXPECT_EQ(ran, 1);
  TThread::Queue(nullptr, [&] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_THROW(TThread::Synchronize(nullptr, [] { throw EAbort("Operation aborted"); }), EAbort);
  EXPECT_FALSE(CheckSynchronize(0));
}

TEST(DispatcherTest, QueuedCallsWaitForCheckSynchronizeAndRunInOrder) {
  std::vector<int> order;
  TBodyThread worker([&](TBodyThread& self) {
    for (int i = 0; i < 5; ++i) self.Queue([&order, i] { order.push_back(i); });
  });
  worker.Start();
  // Wait without serving, so the calls stay queued.
  while (!worker.Finished()) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(CheckSynchronize(0));
}

TEST(DispatcherTest, QueuedCallsOfADestroyedThreadAreDropped) {
  int ran = 0;
  std::thread([&] { TThread::Queue(nullptr, [&ran] { ran += 10; }); }).join();
  auto* worker = new TBodyThread([&](TBodyThread& self) {
    self.Queue([&ran, &self] {
      // Would touch a destroyed thread if it ever ran.
      ran += self.Terminated() ? 1 : 2;
    });
  });
  worker->Start();
  // Wait for the end from another thread, so that the main thread does not
  // serve the queue meanwhile.
  std::thread([worker] { worker->WaitFor(); }).join();
  delete worker;
  // Only the post made without a thread is left.
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(ran, 10);
  EXPECT_FALSE(CheckSynchronize(0));
}

TEST(DispatcherTest, ExceptionFromAQueuedCallLeavesCheckSynchronizeAndTheRestStaysQueued) {
  std::vector<int> order;
  std::thread poster([&] {
    TThread::Queue(nullptr, [&] { order.push_back(1); });
    TThread::Queue(nullptr, [] { throw EInvalidOperation("Cannot focus a disabled or invisible window"); });
    TThread::Queue(nullptr, [&] { order.push_back(3); });
  });
  poster.join();
  EXPECT_THROW(CheckSynchronize(0), EInvalidOperation);
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST(DispatcherTest, CheckSynchronizeWaitsForACallOrItsTimeout) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(CheckSynchronize(30));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);

  bool ran = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    TThread::Queue(nullptr, [&] { ran = true; });
  });
  EXPECT_TRUE(CheckSynchronize(10000));
  EXPECT_TRUE(ran);
  poster.join();
}

// A retry slice is real time on every thread, so a manual clock that nobody
// advances cannot hold it; on the main thread it runs what is queued.
TEST(DispatcherTest, RetrySliceEndsInRealTimeAndServesTheMainThreadsQueue) {
  TClockServiceScope scope(MakeRef<TManualClockService>());
  bool ran = false;
  std::thread worker([&] {
    RetrySlice(1);
    TThread::Queue(nullptr, [&] { ran = true; });
  });
  worker.join();
  RetrySlice(1);
  EXPECT_TRUE(ran);
}

TEST(DispatcherTest, CheckSynchronizeOffTheMainThreadRaisesEThread) {
  bool raised = false;
  std::thread other([&] {
    try {
      CheckSynchronize(0);
    } catch (const EThread& e) {
      raised = e.Message().find("which is NOT the main thread") != std::string::npos;
    }
  });
  other.join();
  EXPECT_TRUE(raised);
}

TEST(DispatcherTest, WakeMainThreadHookIsToldOfEveryPost) {
  std::atomic<int> wakes{0};
  WakeMainThreadSet([&] { ++wakes; });
  std::thread poster([] {
    TThread::Queue(nullptr, [] {});
    TThread::Queue(nullptr, [] {});
  });
  poster.join();
  EXPECT_EQ(wakes.load(), 2);
  WakeMainThreadSet({});
  std::thread after([] { TThread::Queue(nullptr, [] {}); });
  after.join();
  EXPECT_EQ(wakes.load(), 2);
  DrainQueue();
}

TEST(DispatcherTest, MainThreadWaitingOnAnEventServesSynchronize) {
  TEvent done(false, false);
  bool ranOnMain = false;
  TBodyThread worker([&](TBodyThread& self) {
    self.Synchronize([&] { ranOnMain = IsMainThread(); });
    done.SetEvent();
  });
  worker.Start();
  // Without serving, the worker would stay in Synchronize and this would time out.
  EXPECT_EQ(done.WaitFor(10000), wrSignaled);
  EXPECT_TRUE(ranOnMain);
}

TEST(DispatcherTest, ACallThatWaitsOnTheMainThreadServesCallsQueuedBehindIt) {
  // Worker 1's call waits for worker 2, which is blocked in a call queued
  // behind it: the nested wait must serve that call.
  std::atomic<int> wakes{0};
  WakeMainThreadSet([&] { ++wakes; });
  TEvent secondDone(true, false);
  TWaitResult nested = wrError;
  TBodyThread first([&](TBodyThread& self) { self.Synchronize([&] { nested = secondDone.WaitFor(10000); }); });
  TBodyThread second([&](TBodyThread& self) {
    self.Synchronize([] {});
    secondDone.SetEvent();
  });
  first.Start();
  while (wakes.load() < 1) std::this_thread::yield();
  second.Start();
  while (wakes.load() < 2) std::this_thread::yield();
  WakeMainThreadSet({});
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(nested, wrSignaled);
  first.WaitFor();
  second.WaitFor();
}

TEST(DispatcherTest, ACallQueuedByARunningCallWaitsForTheNextCheck) {
  int runs = 0;
  std::function<void()> again;
  again = [&] {
    ++runs;
    std::thread([&] { TThread::Queue(nullptr, again); }).join();
  };
  std::thread([&] { TThread::Queue(nullptr, again); }).join();
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(runs, 2);
  // The call still queued posts the new function once more, which stops.
  again = [&] { ++runs; };
  DrainQueue();
  EXPECT_EQ(runs, 4);
}

}  // namespace
}  // namespace kyx
