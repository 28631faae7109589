// The stream timing statistics collector: which samples it keeps, when it is
// ready, the log hand-over under readers, the handler rules, the dump and the
// way the analysis layer drives a stream's statistics.

#include "lib/MediaServer/kyxMediaStreamStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/WaitableTimer.h"
#include "tests/lib/MediaServer/kyxMediaStreamStatisticsTestStream.h"
#include "tests/platform/rtl/TestTempFolder.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using Entry = TkyxMediaStreamPositionLogEntry;
using namespace std::chrono_literals;

// Ticks (ns) of a moment on the test's timeline, given in ms.
int64_t TicksAt(double AAt__ms) { return 1000000000 + static_cast<int64_t>(std::llround(AAt__ms * 1e6)); }

// The held entries, oldest first, left in the log.
std::vector<Entry> HeldEntries(TkyxMediaStreamStatistics& AStats) {
  std::vector<Entry> entries;
  AStats.LogProcess_Ref([&](TkyxMediaStreamStatistics*, TkyxMediaStreamPositionLog* ALog) {
    if (ALog == nullptr) return false;
    entries.resize(static_cast<size_t>(ALog->Capacity()));
    int32_t n = 0;
    ALog->Read(entries, ALog->Capacity(), n, kyxclrcaPreserve);
    entries.resize(static_cast<size_t>(n));
    return true;
  });
  return entries;
}

TkyxMediaStreamPositionLog* CurrentLog(TkyxMediaStreamStatistics& AStats) {
  TkyxMediaStreamPositionLog* log = nullptr;
  AStats.LogProcess_Ref([&](TkyxMediaStreamStatistics*, TkyxMediaStreamPositionLog* ALog) {
    log = ALog;
    return true;
  });
  return log;
}

class StatisticsFixture : public ::testing::Test {
protected:
  // Offers a sample whose position was read at AAt__ms (ms on the timeline).
  void Offer(int64_t APosition, double AAt__ms) {
    Entry entry;
    entry.Position = APosition;
    entry.TimeStamp_PC_Before = TicksAt(AAt__ms) - 2000;
    entry.TimeStamp_PC_After = TicksAt(AAt__ms);
    FStats.LogEntryAdd(entry);
  }
  // A stream of 4 bytes per frame at 48 kHz times ARateFactor, already
  // moving, sampled every AStep__ms from 0 to ASpan__ms.
  void OfferRun(double ASpan__ms, double AStep__ms = 4.0, double ARateFactor = 1.0) {
    for (double t = 0.0; t <= ASpan__ms + 1e-9; t += AStep__ms)
      Offer(768 + 4 * std::llround(48.0 * t * ARateFactor), t);
  }

  IRef<TManualClockService> FClock = MakeRef<TManualClockService>(0);
  TClockServiceScope FClockScope{FClock};
  TkyxMediaStreamStatistics FStats;
};

// --- Construction and format --------------------------------------------------------

TEST_F(StatisticsFixture, NewCollectorHasNoLogUntilReset) {
  EXPECT_FALSE(FStats.LogStarted());
  EXPECT_FALSE(FStats.ReadyCheck());
  EXPECT_EQ(FStats.BytesPerSampleGet(), 0u);
  EXPECT_EQ(FStats.SamplesPerSecondGet(), 0u);
  EXPECT_EQ(FStats.CapacityGet(), 250u);
  EXPECT_EQ(FStats.UpdateInterval__msGet(), 4u);
  Offer(768, 0);  // without a log the sample is ignored
  EXPECT_FALSE(FStats.LogStarted());

  FStats.Reset(4, 48000);
  EXPECT_EQ(FStats.BytesPerSampleGet(), 4u);
  EXPECT_EQ(FStats.SamplesPerSecondGet(), 48000u);
  EXPECT_FALSE(FStats.LogStarted());
  Offer(768, 0);
  EXPECT_TRUE(FStats.LogStarted());
  EXPECT_DOUBLE_EQ(CurrentLog(FStats)->TickCountPerSecond(), 1e9);
}

TEST_F(StatisticsFixture, ResetWithBadFormatFailsTheCheck) {
  EXPECT_THROW(FStats.Reset(0, 48000), EAssertionFailed);
  EXPECT_THROW(FStats.Reset(4, 0), EAssertionFailed);
}

TEST_F(StatisticsFixture, SameFormatResetKeepsTheLogAndEmptiesIt) {
  FStats.Reset(4, 48000);
  OfferRun(20);
  TkyxMediaStreamPositionLog* first = CurrentLog(FStats);
  ASSERT_EQ(HeldEntries(FStats).size(), 6u);

  FStats.Reset(4, 48000);
  EXPECT_EQ(CurrentLog(FStats), first);
  EXPECT_TRUE(HeldEntries(FStats).empty());
  EXPECT_FALSE(FStats.LogStarted());
  EXPECT_EQ(FStats.LogEntry_Added_Last().Position, -1);
  EXPECT_EQ(FStats.Stats_UpdateInterval().Count(), 0);

  // Another format queues a new log of the capacity then current; the
  // capacity also resizes the current log at once.
  FStats.CapacitySet(10);
  EXPECT_EQ(first->Capacity(), 10);
  FStats.Reset(8, 44100);
  TkyxMediaStreamPositionLog* second = CurrentLog(FStats);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->Capacity(), 10);
  EXPECT_EQ(FStats.BytesPerSampleGet(), 8u);
  EXPECT_EQ(FStats.SamplesPerSecondGet(), 44100u);
}

// --- Which samples are kept ---------------------------------------------------------

TEST_F(StatisticsFixture, SettleTimeKeepsNothingOfTheFirst150ms) {
  FStats.DurationInitMin__msSet(150);
  FStats.Reset(4, 48000);
  OfferRun(400);
  const std::vector<Entry> held = HeldEntries(FStats);
  // Strictly more than 150 ms after the first sample: 152 ms .. 400 ms.
  ASSERT_EQ(held.size(), 63u);
  EXPECT_EQ(held.front().TimeStamp_PC_After, TicksAt(152));
  EXPECT_EQ(held.back().TimeStamp_PC_After, TicksAt(400));
  EXPECT_EQ(FStats.LogEntry_Added_Last().TimeStamp_PC_After, TicksAt(400));
  EXPECT_EQ(FStats.LogEntry_PositionInitial().TimeStamp_PC_After, TicksAt(0));
}

TEST_F(StatisticsFixture, WithoutSettleTimeTheFirstSampleIsKept) {
  FStats.Reset(4, 48000);
  OfferRun(8);
  const std::vector<Entry> held = HeldEntries(FStats);
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held.front().TimeStamp_PC_After, TicksAt(0));
}

TEST_F(StatisticsFixture, MaximumDurationStopsStoringButKeepsFollowing) {
  FStats.DurationMax__msSet(100);
  FStats.Reset(4, 48000);
  OfferRun(100);
  EXPECT_FALSE(FStats.ReadyCheck());  // 100 ms observed, not more
  Offer(768 + 4 * 48 * 104, 104);
  EXPECT_TRUE(FStats.ReadyCheck());
  for (double t = 108; t <= 200; t += 4) Offer(768 + 4 * std::llround(48.0 * t), t);
  const std::vector<Entry> held = HeldEntries(FStats);
  ASSERT_EQ(held.size(), 26u);  // 0 .. 100 ms
  EXPECT_EQ(held.back().TimeStamp_PC_After, TicksAt(100));
  EXPECT_EQ(FStats.LogEntry_Added_Last().TimeStamp_PC_After, TicksAt(100));
  EXPECT_EQ(FStats.LogEntry_Updated_Last().TimeStamp_PC_After, TicksAt(200));
  EXPECT_TRUE(FStats.ReadyCheck());
}

// The start entry, from which both time tests count: the last sample at
// position 0 when the stream starts from 0, else the first sample.
TEST_F(StatisticsFixture, StartEntryIsTheLastSampleAtPositionZero) {
  struct Case {
    const char* Name;
    std::vector<int64_t> Positions;  // one every 4 ms from 0 ms
    double Settle__ms;
    double StartAt__ms;
    double FirstStoredAt__ms;  // -1: none stored
  };
  const Case cases[] = {
      {"starts from 0", {0, 0, 0, 768, 1536, 2304, 3072, 3840}, 10, 8, 20},
      {"already moving", {768, 1536, 2304, 3072, 3840}, 10, 0, 12},
      {"never moves", {0, 0, 0, 0, 0, 0}, 10, 20, -1},
      {"starts from 0, no settle", {0, 0, 768, 1536}, 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FStats.DurationInitMin__msSet(c.Settle__ms);
    FStats.Reset(4, 48000);
    for (size_t i = 0; i < c.Positions.size(); ++i) Offer(c.Positions[i], 4.0 * static_cast<double>(i));
    EXPECT_EQ(FStats.LogEntry_PositionInitial().TimeStamp_PC_After, TicksAt(c.StartAt__ms));
    const std::vector<Entry> held = HeldEntries(FStats);
    if (c.FirstStoredAt__ms < 0) {
      EXPECT_TRUE(held.empty());
    } else {
      ASSERT_FALSE(held.empty());
      EXPECT_EQ(held.front().TimeStamp_PC_After, TicksAt(c.FirstStoredAt__ms));
    }
  }
}

// A stream that does not yet run steadily (a sound server's stream stands
// still for its first blocks, or goes back, or jumps ahead) starts over from
// the sample where it has moved on once its lag there has drifted by more
// than LagSpreadMax__ms: what was held before is dropped, and the settle
// time and the maximum duration count from the new start. A stream whose
// position moves in large but punctual steps runs steadily, and so does one
// whose short hiccup stays within the spread; after the maximum duration
// nothing starts over.
TEST_F(StatisticsFixture, AStreamThatIsNotYetSteadyStartsOver) {
  // Bytes at t ms of a 48 kHz stream of 4 bytes per frame, already moving.
  const auto steady = [](double At__ms) { return 768 + 4 * std::llround(48.0 * At__ms); };
  struct Case {
    const char* Name;
    std::function<int64_t(double)> Position;
    double StartAt__ms;
    double FirstStoredAt__ms;
  };
  const Case cases[] = {
      {"stands still from 100 to 400 ms",
       [&](double t) { return t < 100 ? steady(t) : t < 400 ? steady(100) : steady(t - 300); }, 404, 428},
      {"goes back by 30 ms at 200 ms", [&](double t) { return t < 200 ? steady(t) : steady(t - 30); }, 200, 224},
      {"jumps ahead by 30 ms at 200 ms", [&](double t) { return t < 200 ? steady(t) : steady(t + 30); }, 200, 224},
      {"stands still for 20 ms", [&](double t) { return t < 100 ? steady(t) : t < 120 ? steady(100) : steady(t - 20); },
       0, 24},
      {"moves in punctual steps of 100 ms", [&](double t) { return steady(100 * std::floor(t / 100)); }, 0, 24},
      {"stands still after the maximum duration",
       [&](double t) { return t < 1100 ? steady(t) : t < 1400 ? steady(1100) : steady(t - 300); }, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FStats.DurationInitMin__msSet(20);
    FStats.DurationMax__msSet(1000);
    FStats.Reset(4, 48000);
    // Ready only once the maximum duration has passed since the last start.
    for (double t = 0; t <= 1200; t += 4) Offer(c.Position(t), t);
    EXPECT_EQ(FStats.ReadyCheck(), c.StartAt__ms + 1000 < 1200);
    for (double t = 1204; t <= 1600; t += 4) Offer(c.Position(t), t);
    EXPECT_EQ(FStats.LogEntry_PositionInitial().TimeStamp_PC_After, TicksAt(c.StartAt__ms));
    const std::vector<Entry> held = HeldEntries(FStats);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.front().TimeStamp_PC_After, TicksAt(c.FirstStoredAt__ms));
    // The whole maximum duration from the start on is held.
    EXPECT_EQ(held.back().TimeStamp_PC_After, TicksAt(c.StartAt__ms + 1000));
    EXPECT_TRUE(FStats.ReadyCheck());
  }
}

TEST_F(StatisticsFixture, DurationsAreStoredInWholeNanosecondsRoundedUp) {
  const struct {
    double Set__ms;
    double Get__ms;
  } cases[] = {{0.0000011, 0.000002}, {0.00000025, 0.000001}, {150, 150}, {0.001, 0.001}, {0, 0}, {2650, 2650}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Set__ms);
    FStats.DurationInitMin__msSet(c.Set__ms);
    FStats.DurationMax__msSet(c.Set__ms);
    EXPECT_DOUBLE_EQ(FStats.DurationInitMin__msGet(), c.Get__ms);
    EXPECT_DOUBLE_EQ(FStats.DurationMax__msGet(), c.Get__ms);
  }
}

TEST_F(StatisticsFixture, EntriesCarryTheTimeSinceTheLastUpdate) {
  FStats.Reset(4, 48000);
  FClock->Advance(3ms);
  Offer(768, 0);
  FClock->Advance(4ms);
  Offer(1536, 4);
  const std::vector<Entry> held = HeldEntries(FStats);
  ASSERT_EQ(held.size(), 2u);
  // No update ran: counted from tick 0.
  EXPECT_EQ(held[0].TimeStamp_SinceUpdated, 3000000);
  EXPECT_EQ(held[1].TimeStamp_SinceUpdated, 7000000);
  EXPECT_EQ(FStats.Stats_UpdateInterval().Count(), 2);
  EXPECT_DOUBLE_EQ(FStats.Stats_UpdateInterval().Max(), 7.0);
}

// --- Readiness ----------------------------------------------------------------------

TEST_F(StatisticsFixture, ReadyCheckTable) {
  struct Case {
    const char* Name;
    double Max__ms;
    uint32_t Capacity;
    double Span__ms;
    double Step__ms;
    double RateFactor;
    bool Ready;
    int32_t HeldAfter;  // -1: not checked
  };
  const Case cases[] = {
      {"0.6 s and 151 held", 0, 250, 600, 4, 1.0, true, 151},
      {"exactly 0.5 s is not enough", 0, 250, 500, 4, 1.0, false, 126},
      {"few held, stream time agrees", 0, 10, 600, 4, 1.0, true, 10},
      {"few held, stream 4 % fast", 0, 10, 600, 4, 1.04, true, 10},
      {"few held, stream 10 % fast", 0, 10, 600, 4, 1.1, false, 10},
      {"49 held, stream 10 % fast", 0, 49, 600, 4, 1.1, false, 49},
      {"50 held, stream 10 % fast", 0, 50, 600, 4, 1.1, true, 50},
      {"under 0.1 s the log is emptied", 0, 250, 96, 4, 1.0, false, 0},
      {"0.1 s keeps the log", 0, 250, 100, 4, 1.0, false, 26},
      {"maximum duration observed", 300, 250, 304, 4, 1.0, true, 76},
      {"maximum duration not yet observed", 300, 250, 300, 4, 1.0, false, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxMediaStreamStatistics stats;
    stats.CapacitySet(c.Capacity);
    stats.DurationMax__msSet(c.Max__ms);
    stats.Reset(4, 48000);
    for (double t = 0.0; t <= c.Span__ms + 1e-9; t += c.Step__ms) {
      Entry entry;
      entry.Position = 768 + 4 * std::llround(48.0 * t * c.RateFactor);
      entry.TimeStamp_PC_Before = TicksAt(t) - 2000;
      entry.TimeStamp_PC_After = TicksAt(t);
      stats.LogEntryAdd(entry);
    }
    EXPECT_EQ(stats.ReadyCheck(), c.Ready);
    if (c.HeldAfter >= 0) {
      EXPECT_EQ(HeldEntries(stats).size(), static_cast<size_t>(c.HeldAfter));
    }
  }
}

TEST_F(StatisticsFixture, ReadyCheckWithoutSamplesIsFalse) {
  FStats.DurationMax__msSet(100);
  EXPECT_FALSE(FStats.ReadyCheck());
  FStats.Reset(4, 48000);
  EXPECT_FALSE(FStats.ReadyCheck());
}

// --- Handler and timer --------------------------------------------------------------

// Counts the updates that ran on the test's own thread (the statistics
// update thread may run others once the collector is registered).
class TTestSampler : public TObject {
public:
  void Sample(TkyxMediaStreamStatistics* AStats) {
    if (std::this_thread::get_id() == FOwner) ++Calls;
    Entry entry;
    entry.TimeStamp_PC_Before = TkyxMediaStreamStatistics::TimeCounter()->QueryTickCount();
    entry.Position = Position.load();
    entry.TimeStamp_PC_After = TkyxMediaStreamStatistics::TimeCounter()->QueryTickCount();
    AStats->LogEntryAdd(entry);
  }
  void Other(TkyxMediaStreamStatistics*) {}
  TkyxMediaStreamStatisticsUpdateEvent Handler() { return TkyxMediaStreamStatisticsUpdateEvent::Of(this, &TTestSampler::Sample); }

  int Calls = 0;
  std::atomic<int64_t> Position{768};

private:
  std::thread::id FOwner = std::this_thread::get_id();
};

TEST_F(StatisticsFixture, HandlerRules) {
  TTestSampler sampler;
  FClock->Advance(5ms);
  FStats.OnUpdateSet(sampler.Handler());
  // Installing runs one update at once and makes the timer.
  EXPECT_EQ(sampler.Calls, 1);
  EXPECT_EQ(FStats.TimeStamp_LastUpdated(), 5000000);
  TWaitableTimer* timer = FStats.hEvent_Invalidate();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->Period__ms(), 4u);

  // The same handler again: nothing happens.
  FStats.OnUpdateSet(sampler.Handler());
  EXPECT_EQ(sampler.Calls, 1);
  // Another handler without clearing first: consistency failure, the first stays.
  EXPECT_THROW(FStats.OnUpdateSet(TkyxMediaStreamStatisticsUpdateEvent::Of(&sampler, &TTestSampler::Other)),
               EAssertionFailed);
  EXPECT_EQ(FStats.OnUpdateGet(), sampler.Handler());

  // An interval change keeps the existing timer's period ...
  FStats.UpdateInterval__msSet(10);
  EXPECT_EQ(FStats.hEvent_Invalidate(), timer);
  EXPECT_EQ(timer->Period__ms(), 4u);
  FStats.DoUpdate();
  EXPECT_EQ(sampler.Calls, 2);
  FStats.OnUpdateSet(nullptr);
  EXPECT_FALSE(FStats.OnUpdateGet().Assigned());
  FStats.DoUpdate();  // without a handler: nothing
  EXPECT_EQ(sampler.Calls, 2);
  // ... and a timer made after the handler was cleared has the new one.
  EXPECT_EQ(FStats.hEvent_Invalidate()->Period__ms(), 10u);
  // Clearing an unassigned handler fails the check.
  EXPECT_THROW(FStats.OnUpdateSet(nullptr), EAssertionFailed);
}

TEST_F(StatisticsFixture, ExpiresInCountsFromTheStartOfTheLastUpdate) {
  TTestSampler sampler;
  FClock->Advance(10ms);
  FStats.OnUpdateSet(sampler.Handler());
  EXPECT_DOUBLE_EQ(FStats.ExpiresIn__msGet(10000000 + 3000000), 1.0);
  EXPECT_DOUBLE_EQ(FStats.ExpiresIn__msGet(10000000 + 5500000), -1.5);
  FStats.OnUpdateSet(nullptr);
}

TEST_F(StatisticsFixture, SamplingPathAllocatesNothing) {
  TTestSampler sampler;
  FStats.DurationInitMin__msSet(1);
  FStats.Reset(4, 48000);
  FStats.OnUpdateSet(sampler.Handler());
  {
    test::TAllocationGuard guard;
    for (int i = 0; i < 1000; ++i) {
      FClock->Advance(4ms);
      sampler.Position += 768;
      FStats.DoUpdate();
    }
    EXPECT_EQ(guard.Allocations(), 0);
  }
  FStats.OnUpdateSet(nullptr);
  // The full ring kept being written.
  EXPECT_EQ(HeldEntries(FStats).size(), 250u);
}

TEST_F(StatisticsFixture, LogProcessNeedsAProcedure) {
  EXPECT_THROW(FStats.LogProcess(TkyxMediaStreamStatisticsLogProcessProc()), EAssertionFailed);
  EXPECT_THROW(FStats.LogProcess_Ref(nullptr), EAssertionFailed);
  EXPECT_THROW(FStats.AnalyzerAccept(nullptr), EAssertionFailed);
  // Without a log the procedure runs with none.
  bool sawNone = false;
  EXPECT_TRUE(FStats.LogProcess_Ref([&](TkyxMediaStreamStatistics* AStats, TkyxMediaStreamPositionLog* ALog) {
    sawNone = AStats == &FStats && ALog == nullptr;
    return true;
  }));
  EXPECT_TRUE(sawNone);
}

TEST_F(StatisticsFixture, AnalyzerAcceptOnlyWhenSomethingNewWasStored) {
  TkyxMediaStreamStatisticsAnalyser analyser;
  analyser.LogReadOptions_OverlappingSet(true);
  EXPECT_FALSE(FStats.AnalyzerAccept(&analyser));  // no log
  FStats.Reset(4, 48000);
  OfferRun(200);
  EXPECT_TRUE(FStats.AnalyzerAccept(&analyser));
  EXPECT_EQ(analyser.PositionLastProcessed(), FStats.LogEntry_Added_Last().Position);
  EXPECT_NEAR(analyser.TimingParameter_ByMaxR2()->SampleRate__Hz(), 48000.0, 0.5);
  // Nothing new: no pass.
  EXPECT_FALSE(FStats.AnalyzerAccept(&analyser));
  // A sample offered but not stored (past the maximum) is nothing new either.
  FStats.DurationMax__msSet(200);
  Offer(768 + 4 * 48 * 204, 204);
  EXPECT_FALSE(FStats.AnalyzerAccept(&analyser));
  FStats.DurationMax__msSet(0);
  Offer(768 + 4 * 48 * 208, 208);
  EXPECT_TRUE(FStats.AnalyzerAccept(&analyser));
}

// --- Log hand-over under readers ----------------------------------------------------

// Holds one chosen thread at one point of LogAcquire until released.
struct TAcquireHold {
  static inline std::atomic<bool> Armed{false};
  static inline std::atomic<bool> Reached{false};
  static inline std::atomic<bool> Released{false};
  static inline std::thread::id Thread;
  static inline detail::TkyxMediaStreamStatisticsAcquirePoint Point;

  static void Hook(TkyxMediaStreamStatistics*, detail::TkyxMediaStreamStatisticsAcquirePoint APoint) {
    if (APoint != Point || std::this_thread::get_id() != Thread) return;
    if (!Armed.exchange(false)) return;
    Reached = true;
    while (!Released) std::this_thread::yield();
  }

  // Runs ACall on a new thread, held at APoint; returns once it is held.
  template <class F>
  static std::future<uint32_t> Start(detail::TkyxMediaStreamStatisticsAcquirePoint APoint, F ACall) {
    Point = APoint;
    Reached = false;
    Released = false;
    std::promise<std::thread::id> id;
    auto idFuture = id.get_future();
    auto result = std::async(std::launch::async, [ACall, &id]() {
      Thread = std::this_thread::get_id();
      Armed = true;
      id.set_value(Thread);
      return ACall();
    });
    idFuture.wait();
    while (!Reached) std::this_thread::yield();
    return result;
  }
};

class HandOverFixture : public StatisticsFixture {
protected:
  void SetUp() override { detail::gkyxMediaStreamStatistics_AcquireHook = &TAcquireHold::Hook; }
  void TearDown() override {
    TAcquireHold::Released = true;
    detail::gkyxMediaStreamStatistics_AcquireHook = nullptr;
  }
};

// A reader that has read the current slot but not yet borrowed the log must
// keep the log alive: the Reset that retires it waits for the reader.
TEST_F(HandOverFixture, RetiredLogOutlivesAReaderBetweenReadAndBorrow) {
  FStats.Reset(4, 48000);
  Offer(768, 0);
  auto reader = TAcquireHold::Start(detail::kyxmssapLoaded, [this] { return FStats.BytesPerSampleGet(); });

  // The reader's log is replaced and moved to the retired slot.
  FStats.Reset(8, 48000);
  EXPECT_EQ(FStats.BytesPerSampleGet(), 8u);
  // The next Reset retires it while the reader still holds its address.
  auto resetter = std::async(std::launch::async, [this] { FStats.Reset(16, 48000); });
  EXPECT_EQ(resetter.wait_for(200ms), std::future_status::timeout)
      << "the retired log was freed under a reader that had not borrowed it yet";
  TAcquireHold::Released = true;
  EXPECT_EQ(reader.get(), 4u);
  resetter.get();
  EXPECT_EQ(FStats.BytesPerSampleGet(), 16u);
}

// While one reader moves a queued log into place, others go on with the
// current log instead of spinning; a Reset meanwhile waits for the swap and
// is not lost: its log becomes current with the next acquire.
TEST_F(HandOverFixture, OneSwapperAtATimeAndNoResetLostOrStuck) {
  FStats.Reset(4, 48000);
  EXPECT_EQ(FStats.BytesPerSampleGet(), 4u);  // 4 current
  FStats.Reset(8, 48000);                     // 8 queued
  auto swapper = TAcquireHold::Start(detail::kyxmssapSwapping, [this] { return FStats.BytesPerSampleGet(); });

  // Another reader meanwhile: no second swap, the current log serves.
  auto other = std::async(std::launch::async, [this] { return FStats.BytesPerSampleGet(); });
  ASSERT_EQ(other.wait_for(2s), std::future_status::ready) << "a reader spun while another swapped";
  EXPECT_EQ(other.get(), 4u);
  auto resetter = std::async(std::launch::async, [this] { FStats.Reset(16, 48000); });
  // The Reset either waits for the swap or, unordered, is done before it.
  (void)resetter.wait_for(100ms);

  TAcquireHold::Released = true;
  EXPECT_EQ(swapper.get(), 8u);
  ASSERT_EQ(resetter.wait_for(2s), std::future_status::ready);
  resetter.get();
  // No further Reset is needed to bring 16 into place.
  auto reader = std::async(std::launch::async, [this] { return FStats.BytesPerSampleGet(); });
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready) << "a reader spun on the occupied retired slot";
  EXPECT_EQ(reader.get(), 16u);
}

// A Reset to the format of the current log while a swapper holds the queued
// log of another format: emptying the current log and returning would let
// the swapper install the stale format afterwards (the fit then off by the
// ratio of the formats). The Reset must end with its own format current and
// nothing of the old samples kept.
TEST_F(HandOverFixture, SameFormatResetDuringASwapIsNotLost) {
  FStats.Reset(4, 48000);
  Offer(768, 0);
  Offer(768 + 4 * 192, 1);
  EXPECT_EQ(FStats.BytesPerSampleGet(), 4u);  // 4 current
  FStats.Reset(8, 48000);                     // 8 queued
  auto swapper = TAcquireHold::Start(detail::kyxmssapSwapping, [this] { return FStats.BytesPerSampleGet(); });
  auto resetter = std::async(std::launch::async, [this] { FStats.Reset(4, 48000); });
  // Give an unordered Reset the time to finish before the swap does.
  (void)resetter.wait_for(100ms);
  TAcquireHold::Released = true;
  EXPECT_EQ(swapper.get(), 8u);
  resetter.get();
  EXPECT_EQ(FStats.BytesPerSampleGet(), 4u) << "the Reset was lost behind the swap";
  EXPECT_EQ(FStats.SamplesPerSecondGet(), 48000u);
  EXPECT_FALSE(FStats.LogStarted());
}

// --- How the analysis layer drives a stream's statistics ----------------------------

// A stream's statistics as a stream processor hands them out, with the
// stream-side rows. Its position advances one 4 ms step (192 frames of 4
// bytes) per Step; enabling installs the handler, which samples the step
// then current.
class TTestStreamStatistics : public TkyxTestStreamStatistics {
public:
  // The handler is this class's own method: the statistics thread must stop
  // calling it before this class's part goes, also when a failing assertion
  // leaves the test before it disables the stream.
  ~TTestStreamStatistics() override { EnabledApply(false); }
  bool EnabledGet() override { return OnUpdateGet().Assigned(); }
  int64_t FrameCountProcessedGet() override { return 192 * Step.load(); }
  int64_t StreamingPositionCurrent__framesGet() override { return 192 * Step.load(); }
  int64_t StreamingPositionLast__framesGet() override { return 192 * Step.load(); }
  HRESULT TimeIOCurrent__msGet(double& AValue) override {
    AValue = 4.0 * Step.load();
    return S_OK;
  }

  // The handler: the stream at the current step, read at 4 ms per step.
  // Each step is offered once, whether the test's own update or the
  // statistics thread's timer gets there first.
  void Sample(TkyxMediaStreamStatistics* AStats) {
    const int64_t step = Step.load();
    if (FStepSampled.exchange(step) == step) return;
    Entry entry;
    entry.TimeStamp_PC_Before = TicksAt(4.0 * static_cast<double>(step)) - 2000;
    entry.Position = 768 * (step + 1);
    entry.TimeStamp_PC_After = TicksAt(4.0 * static_cast<double>(step));
    AStats->LogEntryAdd(entry);
  }

  std::atomic<int64_t> Step{0};

protected:
  void EnabledApply(bool AValue) override {
    if (AValue == EnabledGet()) return;
    OnUpdateSet(AValue ? TkyxMediaStreamStatisticsUpdateEvent::Of(this, &TTestStreamStatistics::Sample)
                       : TkyxMediaStreamStatisticsUpdateEvent());
  }

private:
  std::atomic<int64_t> FStepSampled{-1};
};

// One client's wishes for a stream's statistics.
struct TStatisticsWish {
  uint32_t Interval__ms;
  double Depth__ms;
  double Settle__ms;
  double Max__ms;
};

// How the analysis layer applies its clients' wishes together.
void StatisticsWishesApply(IkyxMediaStreamStatistics& AStats, const std::vector<TStatisticsWish>& AWishes) {
  uint32_t interval = 0;
  double depth = 0, settle = 0, wishedMax = 0;
  for (const TStatisticsWish& w : AWishes) {
    if (w.Interval__ms > 0 && (interval == 0 || w.Interval__ms < interval)) interval = w.Interval__ms;
    depth = std::max(depth, w.Depth__ms);
    settle = std::max(settle, w.Settle__ms);
    if (w.Max__ms > 0 && (wishedMax == 0 || w.Max__ms < wishedMax)) wishedMax = w.Max__ms;
  }
  interval = std::max<uint32_t>(interval, 1);
  depth = std::max(depth, 100.0);
  const double durationMax = std::max(wishedMax, depth + settle);
  const bool ready = AStats.ReadyCheck();
  if (!(ready && durationMax <= AStats.DurationMax__msGet() && settle <= AStats.DurationInitMin__msGet() &&
        interval == AStats.UpdateInterval__msGet())) {
    if (ready) AStats.EnabledSet(false);
    AStats.DurationMax__msSet(durationMax);
    AStats.DurationInitMin__msSet(settle);
    AStats.UpdateInterval__msSet(interval);
    AStats.CapacitySet(static_cast<uint32_t>(std::ceil(std::max(wishedMax, depth) / AStats.UpdateInterval__msGet())));
  }
  if (!AStats.EnabledGet()) AStats.Reset();
  AStats.EnabledSet(true);
}

TEST_F(StatisticsFixture, AnalysisLayerDrivingSequence) {
  TTestStreamStatistics stream;
  IRef<IkyxMediaStreamStatistics> stats(&stream);
  // The delay measurement (150 ms settle, 2500 ms depth, maximum depth +
  // settle, 4 ms) beside a client with the defaults (4 ms, 1000 ms).
  const std::vector<TStatisticsWish> wishes = {{4, 2500, 150, 2650}, {4, 1000, 0, 0}};

  StatisticsWishesApply(*stats, wishes);
  EXPECT_EQ(stream.Calls, (std::vector<std::string>{"DurationMax 2650", "DurationInitMin 150", "UpdateInterval 4",
                                                     "CapacitySet 663", "Reset", "Enabled on"}));
  EXPECT_TRUE(stats->EnabledGet());
  EXPECT_TRUE(stream.LogStarted());  // installing sampled at once
  EXPECT_EQ(CurrentLog(stream)->Capacity(), 663);

  // The stream runs 2.8 s; its processor updates every 4 ms.
  for (int k = 1; k <= 700; ++k) {
    stream.Step = k;
    stream.DoUpdate();
  }
  ASSERT_TRUE(stats->ReadyCheck());
  TkyxMediaStreamPositionLog* log = CurrentLog(stream);
  const size_t held = HeldEntries(stream).size();
  // Stored after the settle time and up to the maximum: 152 .. 2648 ms.
  EXPECT_EQ(held, 625u);

  // The same wishes on a ready stream change nothing.
  stream.Calls.clear();
  StatisticsWishesApply(*stats, wishes);
  EXPECT_EQ(stream.Calls, (std::vector<std::string>{"Enabled on"}));
  EXPECT_EQ(CurrentLog(stream), log);
  EXPECT_EQ(HeldEntries(stream).size(), held);

  // A deeper history: sampling goes off, the settings change, the log starts over.
  stream.Calls.clear();
  StatisticsWishesApply(*stats, {{4, 5000, 150, 0}});
  EXPECT_EQ(stream.Calls, (std::vector<std::string>{"Enabled off", "DurationMax 5150", "DurationInitMin 150",
                                                     "UpdateInterval 4", "CapacitySet 1250", "Reset", "Enabled on"}));
  EXPECT_EQ(CurrentLog(stream), log);  // same format: the same log, emptied
  EXPECT_EQ(log->Capacity(), 1250);
  EXPECT_TRUE(HeldEntries(stream).empty());
  EXPECT_FALSE(stats->ReadyCheck());

  stats->EnabledSet(false);
}

// --- Dump ----------------------------------------------------------------------------

class DumpFixture : public StatisticsFixture {
protected:
  void TearDown() override { CommandLineArgsReset(); }

  // Five samples of a 4-byte, 48 kHz stream with some jitter; the clock
  // gives the time since the last update (no update ran: since tick 0).
  void FiveEntries() {
    FStats.Reset(4, 48000);
    const int64_t before[] = {1000000000, 1004010000, 1007993000, 1012003000, 1016000000};
    const int64_t after[] = {1000005000, 1004015200, 1007997800, 1012008100, 1016005000};
    const int64_t position[] = {0, 768, 1540, 2304, 3076};
    for (int i = 0; i < 5; ++i) {
      FClock->Advance(4100us);
      Entry entry;
      entry.TimeStamp_PC_Before = before[i];
      entry.Position = position[i];
      entry.TimeStamp_PC_After = after[i];
      FStats.LogEntryAdd(entry);
    }
  }

  std::string DumpText(const std::string& AIdent) {
    const std::string file = FFolder.Path() + "/stats.txt";
    FStats.Dump(file, AIdent);
    // Written through a temporary beside the target: nothing else is left.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(FFolder.Path())) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(files, 1u);
    return FileReadAll(file);
  }

  test::TTestTempFolder FFolder;
};

const char* const CDumpBody =
    "Timer (PC), tics-per-sec:\t1000000000\r\n"
    "  PC Freq:\t1000000000\r\n"
    "  PC Value:\t#\r\n"
    "Timer (FT), tics-per-sec:\t10000000\r\n"
    "Sample Rate, Hz:\t48000\r\n"
    "UpdateInterval, ms:\t4\r\n"
    "Bytes-per-frame(sample):\t4\r\n"
    "Capacity:\t250\r\n"
    "Before (PC), ticks\tPos\tAfter (PC), ticks\tdPos, samples\tdPos, ms\tdPC, ms\tdTS(u), ms\r\n"
    "1000000000\t0\t1000005000\t0.0\t0.000\t0.00\t0.0\r\n"
    "1004010000\t768\t1004015200\t192.0\t4.000\t4.01\t8.2\r\n"
    "1007993000\t1540\t1007997800\t193.0\t4.021\t3.98\t12.3\r\n"
    "1012003000\t2304\t1012008100\t191.0\t3.979\t4.01\t16.4\r\n"
    "1016000000\t3076\t1016005000\t193.0\t4.021\t4.00\t20.5\r\n";

// The "PC Value" line is the counter at the moment of the dump: only its
// form is fixed. Everything else must match byte for byte.
void ExpectDump(const std::string& AText, const std::string& AExpectedWithMark) {
  const std::string mark = "  PC Value:\t#\r\n";
  const size_t at = AExpectedWithMark.find(mark);
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(AText.size(), at);
  EXPECT_EQ(AText.substr(0, at), AExpectedWithMark.substr(0, at));
  const size_t lineEnd = AText.find("\r\n", at);
  ASSERT_NE(lineEnd, std::string::npos);
  EXPECT_TRUE(std::regex_match(AText.substr(at, lineEnd + 2 - at), std::regex("  PC Value:\t[0-9]+\r\n")))
      << AText.substr(at, lineEnd + 2 - at);
  EXPECT_EQ(AText.substr(lineEnd + 2), AExpectedWithMark.substr(at + mark.size()));
}

TEST_F(DumpFixture, FiveEntryGolden) {
  FiveEntries();
  ExpectDump(DumpText(""), CDumpBody);
}

TEST_F(DumpFixture, FiveEntryGoldenWithIdentAndNoSchedulingTask) {
  CommandLineArgsSet(std::vector<std::string>{"test", "--mss-no-avrt"});
  FiveEntries();
  ExpectDump(DumpText("Capture 1 (hw:0,0)"),
             std::string("Ident:\tCapture 1 (hw:0,0)\r\nmss-no-avrt:\t+\r\n") + CDumpBody);
}

TEST_F(DumpFixture, WithoutLogOrEntries) {
  EXPECT_EQ(DumpText(""), "(n/a)\r\n");
  EXPECT_EQ(DumpText("Render \xC3\xA9"), "Ident:\tRender \xC3\xA9\r\n(n/a)\r\n");
  CommandLineArgsSet(std::vector<std::string>{"test", "--mss-no-avrt"});
  EXPECT_EQ(DumpText(""), "mss-no-avrt:\t+\r\n(n/a)\r\n");
  // A log without entries: the file ends after the identification.
  FStats.Reset(4, 48000);
  EXPECT_EQ(DumpText("x"), "Ident:\tx\r\nmss-no-avrt:\t+\r\n");
}

TEST_F(DumpFixture, UnwritableTargetRaises) {
  FiveEntries();
  EXPECT_THROW(FStats.Dump(FFolder.Path() + "/missing/stats.txt", ""), Exception);
  // The log was given back: a same-format Reset empties the same log.
  TkyxMediaStreamPositionLog* log = CurrentLog(FStats);
  EXPECT_EQ(log->RefCount(), 0);
}

}  // namespace
}  // namespace kyx
