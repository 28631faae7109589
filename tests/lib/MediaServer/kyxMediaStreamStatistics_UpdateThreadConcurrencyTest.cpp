// Registrations with the statistics update thread from several threads at
// once while the collectors' timers fire, the thread ending and starting
// again as the last collector leaves and the next comes, and one collector
// leaving from its own handler on the thread (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "lib/MediaServer/kyxMediaStreamStatistics_UpdateThread.h"
#include "platform/rtl/ClockService.h"

namespace kyx {
namespace {

using TUpdateThread = TkyxMediaStreamStatisticsUpdateControlThread;

class TUpdateThreadConcurrencySampler : public TObject {
public:
  std::atomic<int32_t> Calls{0};
  std::atomic<int32_t> CallsOnThread{0};
  // Clears its own collector's handler on the thread at this call there (0:
  // never), once its registration has returned (Armed); the owner installs
  // it again once it has left.
  std::atomic<int32_t> LeaveAtCall{0};
  std::atomic<bool> Armed{false};
  std::atomic<bool> Left{false};

  void Sample(TkyxMediaStreamStatistics* AStatistics) {
    Calls.fetch_add(1, std::memory_order_acq_rel);
    const TUpdateThread* thread = TUpdateThread::Instance();
    if (thread == nullptr || CurrentThreadId() != thread->ThreadID()) return;
    const int32_t n = CallsOnThread.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (Armed.load(std::memory_order_acquire) && n >= LeaveAtCall.load(std::memory_order_acquire) &&
        !Left.load(std::memory_order_acquire)) {
      AStatistics->OnUpdateSet(nullptr);
      Left.store(true, std::memory_order_release);
    }
  }
  TkyxMediaStreamStatisticsUpdateEvent Handler() {
    return TkyxMediaStreamStatisticsUpdateEvent::Of(this, &TUpdateThreadConcurrencySampler::Sample);
  }
};

struct TUpdateThreadConcurrencyStream {
  std::unique_ptr<TkyxMediaStreamStatistics> Stats = std::make_unique<TkyxMediaStreamStatistics>();
  std::unique_ptr<TUpdateThreadConcurrencySampler> Sampler = std::make_unique<TUpdateThreadConcurrencySampler>();
  TUpdateThreadConcurrencyStream() { Stats->UpdateInterval__msSet(1); }
  bool On() const { return Stats->OnUpdateGet().Assigned(); }
  void Toggle() { Stats->OnUpdateSet(On() ? TkyxMediaStreamStatisticsUpdateEvent() : Sampler->Handler()); }
};

void UpdateThreadConcurrency_Sleep(int64_t ANanoseconds) {
  IRef<IClockService> clock = ClockServiceGet();
  clock->SleepUntil(clock->PerformanceCounter() + ANanoseconds);
}

TEST(kyxMediaStreamStatistics_UpdateThreadConcurrency, RegistrationsFromSeveralThreadsWhileTimersFire) {
  constexpr int32_t CThreads = 4;
  constexpr int32_t CStreamsPerThread = 4;
  constexpr int32_t CRounds = 150;
  std::vector<std::vector<std::unique_ptr<TUpdateThreadConcurrencyStream>>> streams(CThreads);
  for (auto& own : streams)
    for (int32_t i = 0; i < CStreamsPerThread; ++i) own.push_back(std::make_unique<TUpdateThreadConcurrencyStream>());
  // Leaves from its own handler every few calls; thread 0 brings it back.
  TUpdateThreadConcurrencyStream leaver;
  std::atomic<int32_t> leaverReturns{0};

  std::vector<std::thread> threads;
  for (int32_t t = 0; t < CThreads; ++t) {
    threads.emplace_back([&, t] {
      auto& own = streams[t];
      // Read by thread 0 only: the handler itself clears the leaver's handler.
      bool leaverOn = false;
      for (int32_t round = 0; round < CRounds; ++round) {
        own[round % CStreamsPerThread]->Toggle();
        if (t == 0 && (!leaverOn || leaver.Sampler->Left.load(std::memory_order_acquire))) {
          leaver.Sampler->Armed.store(false, std::memory_order_release);
          leaver.Sampler->Left.store(false, std::memory_order_release);
          leaver.Sampler->LeaveAtCall.store(leaver.Sampler->CallsOnThread.load() + 3, std::memory_order_release);
          leaver.Toggle();
          leaver.Sampler->Armed.store(true, std::memory_order_release);
          leaverOn = true;
          leaverReturns.fetch_add(1);
        }
        // Every thread's collectors off together now and then: the thread
        // ends and the next registration starts another.
        if (round % 40 == 39)
          for (auto& stream : own)
            if (stream->On()) stream->Toggle();
        UpdateThreadConcurrency_Sleep(300000);
      }
      for (auto& stream : own)
        if (stream->On()) stream->Toggle();
    });
  }
  for (auto& thread : threads) thread.join();
  // The leaver leaves within three calls of its last return.
  const int64_t end = ClockServiceGet()->PerformanceCounter() + 5000000000;
  while (!leaver.Sampler->Left.load(std::memory_order_acquire) && ClockServiceGet()->PerformanceCounter() < end)
    UpdateThreadConcurrency_Sleep(1000000);
  ASSERT_TRUE(leaver.Sampler->Left.load(std::memory_order_acquire));
  EXPECT_FALSE(leaver.On());
  TUpdateThread::InstanceRelease();
  EXPECT_EQ(TUpdateThread::Instance(), nullptr);

  int32_t onThread = 0;
  for (auto& own : streams)
    for (auto& stream : own) {
      EXPECT_FALSE(stream->On());
      onThread += stream->Sampler->CallsOnThread.load();
    }
  EXPECT_GT(onThread, 0);
  EXPECT_GT(leaverReturns.load(), 1);
  EXPECT_GT(leaver.Sampler->CallsOnThread.load(), 0);
}

}  // namespace
}  // namespace kyx
