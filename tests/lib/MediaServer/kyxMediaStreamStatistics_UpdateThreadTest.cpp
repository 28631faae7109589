// The statistics update thread with real collectors and their kernel timers:
// its life from the first registration to the last, the wait sets handed to
// it, the refusal of a 63rd collector, a collector leaving from its own
// handler, the scheduling task, and one stream sampled end to end.
#include "lib/MediaServer/kyxMediaStreamStatistics_UpdateThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxAvRt.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaStreamDelayCalculator.h"
#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Avrt.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using TUpdateThread = TkyxMediaStreamStatisticsUpdateControlThread;

int64_t UpdateThreadTest_Now() { return ClockServiceGet()->PerformanceCounter(); }
void UpdateThreadTest_Sleep(int64_t ANanoseconds) {
  IRef<IClockService> clock = ClockServiceGet();
  clock->SleepUntil(clock->PerformanceCounter() + ANanoseconds);
}
constexpr int64_t CMs = 1000000;

// A sampling handler that records when and on which thread it ran. The
// times of up to CTimesMax calls on the statistics thread are kept (the
// setter's own first update runs on the caller, possibly at the same time).
class TUpdateThreadTestSampler : public TObject {
public:
  static constexpr int32_t CTimesMax = 4096;
  std::atomic<int32_t> Calls{0};
  std::atomic<int32_t> CallsOnThread{0};
  std::atomic<uint32_t> LastThread{0};
  int64_t Times[CTimesMax] = {};
  // Clears its collector's handler at this call on the thread (0: never),
  // once the registration has returned (Armed).
  std::atomic<int32_t> LeaveAtCall{0};
  std::atomic<bool> Armed{false};
  std::atomic<bool> Left{false};
  bool Raise = false;

  void Sample(TkyxMediaStreamStatistics* AStatistics) {
    Calls.fetch_add(1, std::memory_order_acq_rel);
    LastThread.store(CurrentThreadId(), std::memory_order_relaxed);
    const TUpdateThread* thread = TUpdateThread::Instance();
    if (thread != nullptr && CurrentThreadId() == thread->ThreadID()) {
      const int32_t n = CallsOnThread.load(std::memory_order_relaxed);
      if (n < CTimesMax) Times[n] = UpdateThreadTest_Now();
      CallsOnThread.store(n + 1, std::memory_order_release);
      if (Armed.load(std::memory_order_acquire) && n + 1 >= LeaveAtCall.load(std::memory_order_acquire) &&
          LeaveAtCall.load(std::memory_order_acquire) != 0 && !Left.load(std::memory_order_acquire)) {
        AStatistics->OnUpdateSet(nullptr);
        Left.store(true, std::memory_order_release);
      }
    }
    if (Raise) throw Exception("sampling failed");
  }
  TkyxMediaStreamStatisticsUpdateEvent Handler() {
    return TkyxMediaStreamStatisticsUpdateEvent::Of(this, &TUpdateThreadTestSampler::Sample);
  }
  // The largest gap between calls on the thread from index AFrom on.
  int64_t GapMax(int32_t AFrom) const {
    const int32_t n = std::min(CallsOnThread.load(std::memory_order_acquire), CTimesMax);
    int64_t gap = 0;
    for (int32_t i = std::max(AFrom, 1); i < n; ++i) gap = std::max(gap, Times[i] - Times[i - 1]);
    return gap;
  }
};

// One collector with its sampler; the handler is cleared before both go.
struct TUpdateThreadTestStream {
  std::unique_ptr<TkyxMediaStreamStatistics> Stats = std::make_unique<TkyxMediaStreamStatistics>();
  std::unique_ptr<TUpdateThreadTestSampler> Sampler = std::make_unique<TUpdateThreadTestSampler>();
  explicit TUpdateThreadTestStream(uint32_t AInterval__ms = 4) { Stats->UpdateInterval__msSet(AInterval__ms); }
  ~TUpdateThreadTestStream() {
    if (Stats->OnUpdateGet().Assigned()) Stats->OnUpdateSet(nullptr);
  }
  void On() { Stats->OnUpdateSet(Sampler->Handler()); }
  void Off() { Stats->OnUpdateSet(nullptr); }
};

// The longest the waiting thread itself was held up beyond a 1 ms sleep in
// UpdateThreadTest_Await: how badly the machine stalls threads right now.
int64_t UpdateThreadTest_StallMax = 0;

// Waits (real time) until ACondition holds or AMs pass.
template <class C>
bool UpdateThreadTest_Await(C ACondition, int64_t AMs = 5000) {
  const int64_t end = UpdateThreadTest_Now() + AMs * CMs;
  while (!ACondition()) {
    if (UpdateThreadTest_Now() > end) return false;
    const int64_t before = UpdateThreadTest_Now();
    UpdateThreadTest_Sleep(1 * CMs);
    UpdateThreadTest_StallMax = std::max(UpdateThreadTest_StallMax, UpdateThreadTest_Now() - before - 1 * CMs);
  }
  return true;
}

class kyxMediaStreamStatistics_UpdateThread : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(TUpdateThread::Instance(), nullptr);
    UpdateThreadTest_StallMax = 0;
  }
  void TearDown() override {
    // A thread that ended itself waits for a registration or the unit's end.
    TUpdateThread::InstanceRelease();
    CommandLineArgsReset();
  }
};

TEST_F(kyxMediaStreamStatistics_UpdateThread, FirstRegistrationStartsTheThreadWhoseTimerFiresEveryInterval) {
  TUpdateThreadTestStream stream(4);
  stream.On();
  TUpdateThread* thread = TUpdateThread::Instance();
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->Started());
  EXPECT_EQ(thread->CountGet(), 1);
  // The setter's own update ran on this thread; the rest come from the timer.
  EXPECT_GE(stream.Sampler->Calls.load(), 1);

  const int32_t before = stream.Sampler->CallsOnThread.load();
  const int64_t t0 = UpdateThreadTest_Now();
  UpdateThreadTest_Sleep(400 * CMs);
  const int64_t elapsed = UpdateThreadTest_Now() - t0;
  const int32_t calls = stream.Sampler->CallsOnThread.load() - before;
  // A 4 ms timer: never more often, and a loaded machine may only delay it
  // (its expirations then count once).
  EXPECT_LE(calls, elapsed / (4 * CMs) + 2);
  EXPECT_GE(calls, elapsed / (4 * CMs) / 2);
  EXPECT_EQ(stream.Sampler->LastThread.load(), thread->ThreadID());
  EXPECT_EQ(stream.Sampler->Calls.load(), stream.Sampler->CallsOnThread.load() + 1);
  stream.Off();
  EXPECT_EQ(TUpdateThread::Instance(), nullptr);
}

TEST_F(kyxMediaStreamStatistics_UpdateThread, ASecondRegistrationLeavesTheFirstSamplingUndisturbed) {
  TUpdateThreadTestStream first(4);
  TUpdateThreadTestStream second(4);
  first.On();
  TUpdateThread* thread = TUpdateThread::Instance();
  TWaitableTimer* timer = first.Stats->hEvent_Invalidate();
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return first.Sampler->CallsOnThread.load() > 20; }));
  const int32_t from = first.Sampler->CallsOnThread.load();
  second.On();
  const int32_t atSecond = first.Sampler->CallsOnThread.load();
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return first.Sampler->CallsOnThread.load() > atSecond + 20; }));
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return second.Sampler->Calls.load() > 10; }));

  // The same thread and the same timer went on; the first collector's
  // samples kept coming at the pace they had before.
  EXPECT_EQ(TUpdateThread::Instance(), thread);
  EXPECT_EQ(thread->CountGet(), 2);
  EXPECT_EQ(first.Stats->hEvent_Invalidate(), timer);
  // No pause of the first collector's sampling: a sampling stopped and
  // restarted by the registration would show a gap far beyond the stalls that
  // a loaded machine (two cores, the thread sanitizer) gives every thread,
  // the waiting one here too.
  EXPECT_LT(first.Sampler->GapMax(from), 200 * CMs + 2 * UpdateThreadTest_StallMax)
      << "stall of the waiting thread " << UpdateThreadTest_StallMax;
  EXPECT_EQ(second.Sampler->LastThread.load(), thread->ThreadID());
  first.Off();
  // The second stays and samples on.
  EXPECT_EQ(TUpdateThread::Instance(), thread);
  const int32_t secondCalls = second.Sampler->Calls.load();
  EXPECT_TRUE(UpdateThreadTest_Await([&] { return second.Sampler->Calls.load() > secondCalls + 10; }));
}

TEST_F(kyxMediaStreamStatistics_UpdateThread, TheLastUnregistrationEndsAndFreesTheThreadAndTheNextMakesANewOne) {
  TUpdateThreadTestStream a(4);
  TUpdateThreadTestStream b(4);
  a.On();
  b.On();
  a.Off();
  ASSERT_NE(TUpdateThread::Instance(), nullptr);
  b.Off();
  EXPECT_EQ(TUpdateThread::Instance(), nullptr);
  // Nothing samples any more.
  const int32_t calls = b.Sampler->Calls.load();
  UpdateThreadTest_Sleep(20 * CMs);
  EXPECT_EQ(b.Sampler->Calls.load(), calls);

  // The calls the first thread made count already: await calls of the new
  // one (the setter's own update runs on this thread before On returns).
  const int32_t callsBefore = a.Sampler->CallsOnThread.load();
  a.On();
  TUpdateThread* second = TUpdateThread::Instance();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->Started());
  EXPECT_NE(second->ThreadID(), 0u);
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return a.Sampler->CallsOnThread.load() > callsBefore + 5; }));
  EXPECT_EQ(a.Sampler->LastThread.load(), second->ThreadID());
  a.Off();
  EXPECT_EQ(TUpdateThread::Instance(), nullptr);
}

TEST_F(kyxMediaStreamStatistics_UpdateThread, ASecondInstanceIsRefused) {
  TUpdateThreadTestStream stream(4);
  stream.On();
  TUpdateThread* thread = TUpdateThread::Instance();
  try {
    TUpdateThread other;
    FAIL() << "a second instance was made";
  } catch (const EkyxMediaServerException& e) {
    EXPECT_STREQ(e.what(), "Another control thread is already running");
  }
  EXPECT_EQ(TUpdateThread::Instance(), thread);
  stream.Off();
}

TEST_F(kyxMediaStreamStatistics_UpdateThread, A63rdCollectorIsRefusedBeforeAnythingChanges) {
  // Slow timers: 62 of them run while the list fills.
  std::vector<std::unique_ptr<TUpdateThreadTestStream>> streams;
  for (uint32_t i = 0; i < CkyxControlThreadCollectorCountMax; ++i) {
    streams.push_back(std::make_unique<TUpdateThreadTestStream>(50));
    streams.back()->On();
  }
  TUpdateThread* thread = TUpdateThread::Instance();
  ASSERT_EQ(thread->CountGet(), 62);

  TUpdateThreadTestStream extra(50);
  EXPECT_THROW(extra.On(), EkyxMediaServerException);
  // Unregistered, its handler unset, the others untouched.
  EXPECT_FALSE(extra.Stats->OnUpdateGet().Assigned());
  EXPECT_EQ(thread->CountGet(), 62);
  EXPECT_EQ(extra.Sampler->Calls.load(), 0);
  const int32_t lastCalls = streams.back()->Sampler->Calls.load();
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return streams.back()->Sampler->Calls.load() > lastCalls + 1; }));

  // Room again once one leaves.
  streams.front()->Off();
  extra.On();
  EXPECT_EQ(thread->CountGet(), 62);
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return extra.Sampler->CallsOnThread.load() > 1; }));
  extra.Off();
  streams.clear();
  EXPECT_EQ(TUpdateThread::Instance(), nullptr);
}

TEST_F(kyxMediaStreamStatistics_UpdateThread, ALastCollectorLeavingFromItsHandlerEndsTheThreadForTheNextRegistrationToJoin) {
  TUpdateThreadTestStream stream(4);
  stream.Sampler->LeaveAtCall = 5;
  stream.On();
  stream.Sampler->Armed = true;
  TUpdateThread* thread = TUpdateThread::Instance();
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return stream.Sampler->Left.load(); }));
  EXPECT_FALSE(stream.Stats->OnUpdateGet().Assigned());
  // The thread ends by itself; it stays in the slot until someone joins it.
  const int32_t atLeave = stream.Sampler->CallsOnThread.load();
  EXPECT_GE(atLeave, 5);
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return thread->Finished(); }));
  EXPECT_EQ(TUpdateThread::Instance(), thread);
  EXPECT_EQ(stream.Sampler->CallsOnThread.load(), atLeave);

  // The next registration joins and frees it and makes a new thread.
  TUpdateThreadTestStream next(4);
  next.On();
  TUpdateThread* second = TUpdateThread::Instance();
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->Finished());
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return next.Sampler->CallsOnThread.load() > 3; }));
  next.Off();

  // The unit's end joins a thread that ended itself as well.
  stream.Sampler->Armed = false;
  stream.Sampler->Left = false;
  stream.Sampler->CallsOnThread = 0;
  stream.Sampler->LeaveAtCall = 3;
  stream.On();
  stream.Sampler->Armed = true;
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return stream.Sampler->Left.load(); }));
  ASSERT_NE(TUpdateThread::Instance(), nullptr);
  kyxMediaStreamStatistics_UpdateThread_Finalize();
  EXPECT_EQ(TUpdateThread::Instance(), nullptr);
}

TEST_F(kyxMediaStreamStatistics_UpdateThread, AHandlerThatRaisesDoesNotStopTheOthers) {
  TUpdateThreadTestStream failing(4);
  TUpdateThreadTestStream good(4);
  failing.Sampler->Raise = true;
  // The setter's own first update raises to the caller; the registration stands.
  EXPECT_THROW(failing.On(), Exception);
  ASSERT_TRUE(failing.Stats->OnUpdateGet().Assigned());
  good.On();
  ASSERT_TRUE(UpdateThreadTest_Await(
      [&] { return failing.Sampler->CallsOnThread.load() > 10 && good.Sampler->CallsOnThread.load() > 10; }));
  failing.Off();
  good.Off();
}

TEST_F(kyxMediaStreamStatistics_UpdateThread, TheLoopAllocatesNothingWhileItSamples) {
  TUpdateThreadTestStream a(2);
  TUpdateThreadTestStream b(3);
  a.On();
  b.On();
  TUpdateThread* thread = TUpdateThread::Instance();
  // Past the thread's start (task, wait limit).
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return a.Sampler->CallsOnThread.load() > 2; }));
  const int32_t calls = a.Sampler->Calls.load() + b.Sampler->Calls.load();
  {
    test::TThreadAllocationWatch watch(thread->ThreadID());
    UpdateThreadTest_Sleep(200 * CMs);
    EXPECT_EQ(watch.Allocations(), 0);
  }
  EXPECT_GT(a.Sampler->Calls.load() + b.Sampler->Calls.load(), calls + 50);
  a.Off();
  b.Off();
}

// Sampling held (a rig's virtual clock): the thread takes its collectors'
// timers without sampling, SamplingRun samples every registered collector
// once on the calling thread, and released the thread samples again.
TEST_F(kyxMediaStreamStatistics_UpdateThread, HeldSamplingRunsOnlyWhenAskedOnTheCallersThread) {
  // No thread, no collector: nothing to sample, and no failure.
  TUpdateThread::SamplingRun();
  struct THold {
    THold() { TUpdateThread::SamplingHoldSet(true); }
    ~THold() { TUpdateThread::SamplingHoldSet(false); }
  };
  TUpdateThreadTestStream a(2);
  TUpdateThreadTestStream b(3);
  {
    THold hold;
    EXPECT_TRUE(TUpdateThread::SamplingHeldGet());
    a.On();
    b.On();
    // The setters' own first updates.
    ASSERT_EQ(a.Sampler->Calls.load(), 1);
    ASSERT_EQ(b.Sampler->Calls.load(), 1);
    UpdateThreadTest_Sleep(100 * CMs);
    EXPECT_EQ(a.Sampler->CallsOnThread.load(), 0);
    EXPECT_EQ(b.Sampler->CallsOnThread.load(), 0);
    TUpdateThread::SamplingRun();
    TUpdateThread::SamplingRun();
    EXPECT_EQ(a.Sampler->Calls.load(), 3);
    EXPECT_EQ(b.Sampler->Calls.load(), 3);
    EXPECT_EQ(a.Sampler->LastThread.load(), CurrentThreadId());
    EXPECT_EQ(a.Sampler->CallsOnThread.load(), 0);
    // A collector that left is not sampled.
    b.Off();
    TUpdateThread::SamplingRun();
    EXPECT_EQ(a.Sampler->Calls.load(), 4);
    EXPECT_EQ(b.Sampler->Calls.load(), 3);
  }
  EXPECT_FALSE(TUpdateThread::SamplingHeldGet());
  ASSERT_TRUE(UpdateThreadTest_Await([&] { return a.Sampler->CallsOnThread.load() > 2; }));
  a.Off();
}

// --- End to end -----------------------------------------------------------------------

// A stream whose position follows the monotonic clock at an exact rate: the
// whole bytes elapsed since its start at ARate frames a second. Whole frames
// sampled at exactly 4 ms would alias (192.0028 frames a period: the
// rounding error drifts slowly through a frame and tilts the fit by up to
// 0.1 Hz); whole bytes keep that below 0.015 Hz. The position is
// that of the moment of the after-read stamp, so that the fit sees the rate
// itself and not the delays of this process between two clock readings
// (which a sanitizer's run makes large); the update's own lateness does not
// matter, as a device's position does not wait for its reader either.
class TUpdateThreadTestClockSource : public TObject {
public:
  TUpdateThreadTestClockSource(double ARate, uint32_t ABytesPerFrame)
      : FRate(ARate), FBytesPerFrame(ABytesPerFrame), FStart(TkyxMediaStreamStatistics::TimeCounter()->QueryTickCount()) {}
  void Sample(TkyxMediaStreamStatistics* AStatistics) {
    TkyxTimeCounterClass counter = TkyxMediaStreamStatistics::TimeCounter();
    TkyxMediaStreamPositionLogEntry entry;
    entry.TimeStamp_PC_Before = counter->QueryTickCount();
    entry.TimeStamp_PC_After = counter->QueryTickCount();
    const double elapsed = static_cast<double>(entry.TimeStamp_PC_After - FStart) * 1e-9;
    entry.Position = static_cast<int64_t>(std::floor(elapsed * FRate * static_cast<double>(FBytesPerFrame)));
    AStatistics->LogEntryAdd(entry);
  }

private:
  double FRate;
  int64_t FBytesPerFrame;
  int64_t FStart;
};

TEST_F(kyxMediaStreamStatistics_UpdateThread, AClockDrivenStreamSampledForThreeSecondsFitsItsRate) {
  constexpr double CRate = 48000.7;
  auto stats = std::make_unique<TkyxMediaStreamStatistics>();
  // What the delay measurement asks for: 150 ms settle time, 2500 ms depth,
  // maximum depth + settle time, 4 ms interval, capacity for the maximum.
  const double settle = 150, depth = 2500, interval = 4, maximum = depth + settle;
  stats->DurationMax__msSet(std::max(maximum, depth + settle));
  stats->DurationInitMin__msSet(settle);
  stats->UpdateInterval__msSet(static_cast<uint32_t>(interval));
  stats->CapacitySet(static_cast<uint32_t>(std::ceil(std::max(maximum, depth) / stats->UpdateInterval__msGet())));
  stats->Reset(4, 48000);
  TUpdateThreadTestClockSource source(CRate, 4);
  stats->OnUpdateSet(TkyxMediaStreamStatisticsUpdateEvent::Of(&source, &TUpdateThreadTestClockSource::Sample));
  UpdateThreadTest_Sleep(3000 * CMs);
  const bool ready = stats->ReadyCheck();
  TkyxMediaStreamStatisticsAnalyser analyser;
  analyser.LogReadOptions_OverlappingSet(true);
  const bool accepted = stats->AnalyzerAccept(&analyser);
  stats->OnUpdateSet(nullptr);

  EXPECT_TRUE(ready);
  ASSERT_TRUE(accepted);
  TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByName("PC:a(UQ)");
  EXPECT_NEAR(fit->SampleRate__Hz(), CRate, 0.05);
  EXPECT_GT(fit->R_squared(), 0.999999);
  // 2.5 s of samples every 4 ms, less what a loaded machine delays.
  EXPECT_GT(fit->EntryCountProcessed(), 300);
  std::unique_ptr<TkyxMediaStreamTimingData> timing(Create<TkyxMediaStreamTimingData>());
  timing->UpdateFrom(&analyser);
  EXPECT_EQ(timing->SampleRateStandard__Hz_Estimate(), 48000.0);
}

// --- The scheduling task ------------------------------------------------------------

class kyxMediaStreamStatistics_UpdateThreadAvrt : public kyxMediaStreamStatistics_UpdateThread {};

// Records the task registrations of every thread.
class TUpdateThreadTestAvrt final : public TInterfacedObject, public virtual IAvrtBackend {
public:
  std::atomic<int32_t> Joins{0};
  std::atomic<int32_t> Priority{-100};
  bool FunctionPresent(TAvrtFunction) const noexcept override { return true; }
  TAvrtHandle AvSetMmThreadCharacteristicsA(const char* ATaskName, uint32_t* ATaskIndex) noexcept override {
    if (std::string(ATaskName) == "Audio") Joins.fetch_add(1);
    *ATaskIndex = 1;
    return 0x77;
  }
  TAvrtBool AvSetMmThreadPriority(TAvrtHandle, int32_t APriority) noexcept override {
    Priority.store(APriority);
    return 1;
  }
  TAvrtBool AvRevertMmThreadCharacteristics(TAvrtHandle) noexcept override { return 1; }
};

TEST_F(kyxMediaStreamStatistics_UpdateThreadAvrt, TheThreadJoinsTheAudioTaskUnlessMssNoAvrt) {
  struct TCase {
    std::vector<std::string> Args;
    int32_t Joins;
    bool Registered;
  };
  const TCase cases[] = {
      {{"test"}, 1, true},
      {{"test", "--mss-no-avrt"}, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.back());
    IRef<TUpdateThreadTestAvrt> backend(new TUpdateThreadTestAvrt());
    TServiceScope<IAvrtBackend> scope(AvrtBackendSlot, backend);
    CommandLineArgsSet(c.Args);
    TUpdateThreadTestStream stream(4);
    stream.On();
    TUpdateThread* thread = TUpdateThread::Instance();
    ASSERT_TRUE(UpdateThreadTest_Await([&] { return stream.Sampler->CallsOnThread.load() > 0; }));
    EXPECT_EQ(backend->Joins.load(), c.Joins);
    EXPECT_EQ(thread->AvrtTaskRegistered(), c.Registered);
    if (c.Registered)
      EXPECT_EQ(backend->Priority.load(), CkyxAvrtPriorityCritical);
    else
      EXPECT_EQ(thread->Priority(), tpTimeCritical);
    stream.Off();
  }
}

}  // namespace
}  // namespace kyx
