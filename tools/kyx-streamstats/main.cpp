// kyx-streamstats: samples a synthetic stream whose position follows the
// monotonic clock at a given rate, through a real statistics collector on
// the real statistics update thread, fits it with the timing analyser and
// prints one JSON line.
//
//   kyx-streamstats --rate R --seconds S --bytes-per-frame B [--dump FILE]
//
// The stream's position is the whole bytes elapsed since it started at R
// frames a second of B bytes, taken at the after-read stamp. The collector gets the delay measurement's settings:
// 150 ms settle time, 2500 ms depth, maximum depth + settle time, 4 ms
// interval. After S seconds the line holds the fitted rate (Hz), the
// counter time of position 0 (s), the coefficient of determination, the
// entries fitted, the nearest standard rate (0: none), and whether the
// collector was ready. --dump writes the collector's diagnostic file.
// Exit code 0; 1 when the log held too little to fit (the figures are then
// null); 2 for bad arguments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "lib/MediaServer/kyxMediaStreamDelayCalculator.h"
#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "lib/MediaServer/kyxMediaStreamStatistics_UpdateThread.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "platform/rtl/ClockService.h"
#include "tools/rig/kyxRigOptions.h"

using namespace kyx;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: kyx-streamstats --rate R --seconds S --bytes-per-frame B [--dump FILE]\n");
  return 2;
}

// The synthetic stream: position = elapsed time x rate x bytes per frame,
// whole bytes (whole frames read at a steady 4 ms would alias into the
// fit), at the moment of the after-read stamp (this process's delays between two
// clock readings are not the stream's).
class TStreamStatsClockSource : public TObject {
public:
  TStreamStatsClockSource(double ARate, int64_t ABytesPerFrame)
      : FRate(ARate), FBytesPerFrame(ABytesPerFrame), FClock(ClockServiceGet()), FStart(FClock->PerformanceCounter()) {}
  // The statistics' counter is the clock service's counter (ns).
  void Sample(TkyxMediaStreamStatistics* AStatistics) {
    TkyxMediaStreamPositionLogEntry entry;
    entry.TimeStamp_PC_Before = FClock->PerformanceCounter();
    entry.TimeStamp_PC_After = FClock->PerformanceCounter();
    const double elapsed = static_cast<double>(entry.TimeStamp_PC_After - FStart) * 1e-9;
    entry.Position = static_cast<int64_t>(std::floor(elapsed * FRate * static_cast<double>(FBytesPerFrame)));
    AStatistics->LogEntryAdd(entry);
  }

private:
  double FRate;
  int64_t FBytesPerFrame;
  IRef<IClockService> FClock;
  int64_t FStart;
};

}  // namespace

int main(int argc, char** argv) {
  double rate = 0, seconds = 0, bytesPerFrame = 0;
  std::string dump;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string_view text = argv[++i];
    double value = 0;
    if (name == "--dump") {
      dump = std::string(text);
      continue;
    }
    if (!kyxRig_NumberParse(text, value) || !(value > 0)) return Usage();
    if (name == "--rate")
      rate = value;
    else if (name == "--seconds")
      seconds = value;
    else if (name == "--bytes-per-frame" && value == std::floor(value) && value <= 1024)
      bytesPerFrame = value;
    else
      return Usage();
  }
  if (rate <= 0 || seconds <= 0 || bytesPerFrame <= 0 || rate > 1e7) return Usage();

  try {
    auto stats = std::make_unique<TkyxMediaStreamStatistics>();
    const double settle = 150, depth = 2500, interval = 4, maximum = depth + settle;
    stats->DurationMax__msSet(std::max(maximum, depth + settle));
    stats->DurationInitMin__msSet(settle);
    stats->UpdateInterval__msSet(static_cast<uint32_t>(interval));
    stats->CapacitySet(static_cast<uint32_t>(std::ceil(std::max(maximum, depth) / interval)));
    // The stream is opened at its nominal rate, the standard one nearest to
    // the rate it actually runs at, as a device's stream would be; a rate
    // that no standard one is near is taken as its own nominal rate.
    TkyxMediaStreamTimingParameters requested("--rate");
    requested.Update(0, rate, rate, TkyxMediaStreamStatistics::TimeCounter(), 0.0, 1.0);
    std::unique_ptr<TkyxMediaStreamTimingData> nominal(Create<TkyxMediaStreamTimingData>());
    nominal->UpdateFrom(&requested, nullptr);
    double rateNominal = nominal->SampleRateStandard__Hz_Estimate();
    if (rateNominal <= 0) rateNominal = std::max(1.0, std::round(rate));
    stats->Reset(static_cast<uint32_t>(bytesPerFrame), static_cast<uint32_t>(rateNominal));

    TStreamStatsClockSource source(rate, static_cast<int64_t>(bytesPerFrame));
    IRef<IClockService> clock = ClockServiceGet();
    stats->OnUpdateSet(TkyxMediaStreamStatisticsUpdateEvent::Of(&source, &TStreamStatsClockSource::Sample));
    clock->SleepUntil(clock->PerformanceCounter() + static_cast<int64_t>(seconds * 1e9));
    const bool ready = stats->ReadyCheck();
    stats->OnUpdateSet(nullptr);

    TkyxMediaStreamStatisticsAnalyser analyser;
    analyser.LogReadOptions_OverlappingSet(true);
    const bool fitted = stats->AnalyzerAccept(&analyser) && analyser.TimingParameter_ByNameCheck("PC:a(UQ)");
    if (!dump.empty()) stats->Dump(dump, "kyx-streamstats");
    // An ended thread is joined by the next registration; none follows here.
    TkyxMediaStreamStatisticsUpdateControlThread::InstanceRelease();

    if (!fitted) {
      std::printf("{\"rate\":null,\"start\":null,\"r2\":null,\"entries\":0,\"standard_rate\":0,\"ready\":%s}\n",
                  ready ? "true" : "false");
      return 1;
    }
    TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByName("PC:a(UQ)");
    std::unique_ptr<TkyxMediaStreamTimingData> timing(Create<TkyxMediaStreamTimingData>());
    timing->UpdateFrom(&analyser);
    std::printf("{\"rate\":%.6f,\"start\":%.9f,\"r2\":%.12f,\"entries\":%d,\"standard_rate\":%.0f,\"ready\":%s}\n",
                fit->SampleRate__Hz(), fit->TimestampStarted__sec(), fit->R_squared(), fit->EntryCountProcessed(),
                timing->SampleRateStandard__Hz_Estimate(), ready ? "true" : "false");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kyx-streamstats: %s\n", e.what());
    return 1;
  }
  return 0;
}
