// The collector's log hand-over under load: Reset alternating formats while
// a sampler adds entries, an analyser takes passes and readiness is asked,
// each on its own thread. Run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"

namespace kyx {
namespace {

TEST(kyxMediaStreamStatisticsConcurrency, ResetRacesSamplingAnalysisAndReadiness) {
  TkyxMediaStreamStatistics stats;
  stats.CapacitySet(64);
  stats.Reset(4, 48000);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> added{0}, accepted{0}, ready{0}, analysisPasses{0}, readinessPasses{0};

  std::thread sampler([&] {
    const TkyxTimeCounterClass counter = TkyxMediaStreamStatistics::TimeCounter();
    int64_t position = 768;
    while (!stop.load(std::memory_order_relaxed)) {
      TkyxMediaStreamPositionLogEntry entry;
      entry.TimeStamp_PC_Before = counter->QueryTickCount();
      entry.Position = position;
      entry.TimeStamp_PC_After = counter->QueryTickCount();
      stats.LogEntryAdd(entry);
      position += 768;
      added.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::thread analysis([&] {
    TkyxMediaStreamStatisticsAnalyser analyser;
    analyser.LogReadOptions_OverlappingSet(true);
    while (!stop.load(std::memory_order_relaxed)) {
      if (stats.AnalyzerAccept(&analyser)) accepted.fetch_add(1, std::memory_order_relaxed);
      // A new format starts the positions again: let the analyser start over.
      if (analyser.PositionLastProcessed() > stats.LogEntry_Added_Last().Position) analyser.Reset();
      analysisPasses.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::thread readiness([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (stats.ReadyCheck()) ready.fetch_add(1, std::memory_order_relaxed);
      (void)stats.BytesPerSampleGet();
      readinessPasses.fetch_add(1, std::memory_order_relaxed);
    }
  });

  // The resets start once every racing thread is under way.
  while (added.load() == 0 || analysisPasses.load() == 0 || readinessPasses.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 10000; ++i) {
    if (i % 2 == 0) {
      stats.Reset(8, 44100);
    } else {
      stats.Reset(4, 48000);
    }
    // Every few resets keep the format: the log is emptied in place.
    if (i % 7 == 0) stats.Reset(i % 2 == 0 ? 8 : 4, i % 2 == 0 ? 44100 : 48000);
  }
  stop = true;
  sampler.join();
  analysis.join();
  readiness.join();

  EXPECT_GT(added.load(), 0);
  // The last format is in force once the queued log has been taken.
  EXPECT_EQ(stats.BytesPerSampleGet(), 4u);
  EXPECT_EQ(stats.SamplesPerSecondGet(), 48000u);
}

}  // namespace
}  // namespace kyx
