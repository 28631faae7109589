/*
 * Checks the analyser that turns logged pairs of stream position and clock stamp into a straight
 * line, whose slope gives the sample rate and whose intercept gives the time of position 0.
 * Entries go through LogEntriesSelect, which picks the range worth fitting, and then
 * ProcessLogEntries, which fits it and collects interval statistics. Results are compared with
 * figures read from a data file, with a slower reference calculation that must agree bit for bit,
 * and with small hand-made lines. The last part feeds a real collector and lets it drive the
 * analyser, to show how consuming and overlapping reads, the start entry and a Reset affect a
 * pass.
 */
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

// The name under which a pass stores its fit. Lookups compare it exactly, case included, so a
// change of spelling in the analyser makes the lookups here fail.
constexpr const char* CFit = "PC:a(UQ)";

// Builds one log entry whose before stamp lies 2000 ticks ahead of the after stamp. ASince is the
// interval since the previous update in ticks; 0 means that no interval is known, and such an
// entry adds nothing to the interval statistics.
TkyxMediaStreamPositionLogEntry TimingEntry(int64_t APosition, int64_t AAfter, int64_t ASince = 0) {
  TkyxMediaStreamPositionLogEntry e;
  e.TimeStamp_SinceUpdated = ASince;
  e.Position = APosition;
  e.TimeStamp_PC_After = AAfter;
  e.TimeStamp_PC_Before = AAfter - 2000;
  return e;
}

// --- The numpy oracle ---------------------------------------------------------------------------

struct TOracleStream {
  std::string Name;
  double Rate = 0;
  int32_t BytesPerFrame = 0;
  int32_t Nominal = 0;
  // The true moment of position 0, in ticks of a counter running at 1e9 a second. It belongs to
  // the clock itself, whereas Intercept is what a fit to jittered samples yields.
  int64_t StartTicks = 0;
  std::vector<TkyxMediaStreamPositionLogEntry> Buffer;  // start entry, then the log
  // Index into Buffer, so 0 means the start entry and 1 the first entry of the log.
  int32_t First = 0;
  int32_t Count = 0;
  // Distinct points that go into the fit. It can be below Count, since repeated positions count
  // once and a first point at position 0 is left out.
  int32_t Points = 0;
  // Ticks per byte, with position as x and time as y. At 48000 Hz and 4 bytes a frame that is 1e9
  // / 48000 / 4, about 5208.33.
  double Slope = 0;
  double Intercept = 0;
  double R2 = 0;
};

// The after stamp stands ahead of the before stamp in the data, so the order of extraction
// matters: swapping the two would shift the intercept without any read error.
TkyxMediaStreamPositionLogEntry ReadEntry(std::istringstream& AIn) {
  TkyxMediaStreamPositionLogEntry e;
  AIn >> e.TimeStamp_SinceUpdated >> e.Position >> e.TimeStamp_PC_After >> e.TimeStamp_PC_Before;
  return e;
}

// Reads tagged lines, each applying to the stream opened last, so a stream line has to precede its
// other lines. A file that cannot be opened yields an empty vector and no error, which is why the
// callers assert the number of streams first.
std::vector<TOracleStream> OracleStreams() {
  std::ifstream file(std::string(KYX_TEST_DATA_DIR) + "/stream_timing_reference.txt");
  std::vector<TOracleStream> streams;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "stream") {
      streams.emplace_back();
      TOracleStream& s = streams.back();
      in >> s.Name >> s.Rate >> s.BytesPerFrame >> s.Nominal >> s.StartTicks;
    } else if (tag == "start" || tag == "entry") {
      // The start line and the entry lines share one vector. The start line must therefore come
      // first within its stream to land at index 0, where LogEntriesSelect expects it.
      streams.back().Buffer.push_back(ReadEntry(in));
    } else if (tag == "select") {
      in >> streams.back().First >> streams.back().Count >> streams.back().Points;
    } else if (tag == "fit") {
      in >> streams.back().Slope >> streams.back().Intercept >> streams.back().R2;
    }
  }
  return streams;
}

// Goes through selection and fit as a real pass does, then compares twice: tightly with the stored
// fit of the same samples, and loosely with the true clock, which jittered samples can only
// approach.
TEST(kyxMediaStreamTimingAnalyserOracle, SelectionAndFitMatchNumpyPolyfitAndTheTrueClock) {
  const std::vector<TOracleStream> streams = OracleStreams();
  ASSERT_EQ(streams.size(), 8u) << "stream_timing_reference.txt is missing or incomplete";
  for (const TOracleStream& s : streams) {
    SCOPED_TRACE(s.Name);
    int32_t first = -1;
    // The count passed is that of the log alone, so the start entry at index 0 is subtracted.
    // Passing the full size would make the selection read one entry past the buffer.
    const int32_t count = TkyxMediaStreamStatisticsAnalyser::LogEntriesSelect(
        s.Buffer.data(), static_cast<int32_t>(s.Buffer.size()) - 1, first);
    // These two stop the test on a mismatch, because first and count are used right below as an
    // offset and a length into the buffer.
    ASSERT_EQ(first, s.First);
    ASSERT_EQ(count, s.Count);

    TkyxMediaStreamStatisticsAnalyser analyser;
    // No counter is given, only its frequency; the check of TimeCounter_ below shows that the
    // performance counter is then taken.
    ASSERT_TRUE(analyser.ProcessLogEntries(s.Buffer.data() + first, count, s.Nominal, s.BytesPerFrame, nullptr, 1e9));
    const TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByName(CFit);
    EXPECT_EQ(fit->EntryCountProcessed(), s.Points);
    // The fit offers a rate and not its slope, so the slope is worked back: ticks per second over
    // frames per second gives ticks per frame, and dividing by the bytes per frame gives ticks per
    // byte.
    const double slope = fit->TimeCounter_TickCountPerSecond() / fit->SampleRate__Hz() / s.BytesPerFrame;
    // The tolerance is relative, one part in 1e9 of the expected slope, so it means the same for
    // each rate and frame size.
    EXPECT_NEAR(slope, s.Slope, 1e-9 * s.Slope);
    EXPECT_NEAR(fit->TimestampStarted__sec() * 1e9, s.Intercept, 1.0);  // ticks, of ~3.6e12
    EXPECT_NEAR(fit->R_squared(), s.R2, 1e-9);
    EXPECT_EQ(fit->SampleRateOriginal__Hz(), s.Nominal);
    EXPECT_EQ(fit->TimeCounter_(), TkyxTimeCounter_PerformanceCounter::ClassRef());
    // The last processed position is that of the last selected entry, not of the last entry in the
    // buffer: trailing repeats may follow it.
    EXPECT_EQ(analyser.PositionLastProcessed(), s.Buffer[static_cast<size_t>(first + count - 1)].Position);
    EXPECT_DOUBLE_EQ(fit->PosLast(), static_cast<double>(analyser.PositionLastProcessed()) / s.BytesPerFrame);
    EXPECT_LT(fit->PosFirst(), fit->PosMean());
    EXPECT_LT(fit->TimestampFirst_sec(), fit->TimestampMean_sec());
    EXPECT_LT(fit->TimestampMean_sec(), fit->TimestampLast_sec());
    // 4 ms reads with 5 us jitter: the update intervals are 4 ms apart.
    EXPECT_NEAR(analyser.Stats_UpdateInterval__ms().Average(), 4.0, 0.01);
    // More than 600 entries at 4 ms are over 2.4 s. Shorter streams are held only to the stored
    // fit, as jitter moves their slope too far from the true rate for the bounds below.
    if (s.Buffer.size() > 600) {
      // 2.5 s of samples pin the clock down.
      EXPECT_NEAR(fit->SampleRate__Hz(), s.Rate, 0.05);
      EXPECT_NEAR(fit->TimestampStarted__sec(), s.StartTicks / 1e9, 5e-6);
    }
  }
}

// --- The pass against its reference -------------------------------------------------------------

// What a pass computed before its sums were merged into the copy loop: the
// interval statistics from TkyxStatisticsCalculator::Create over the
// intervals in entry order, the fit from TkyxMediaStreamTimingParameters::
// Calculate (the regression's own three passes) over the unique positions.
struct TReferencePass {
  // Stays false when the reference refuses the entries; the analyser must then refuse them too,
  // and Fit and Stats hold nothing to compare.
  bool Fitted = false;
  TkyxMediaStreamTimingParameters Fit{CFit};
  TkyxStatisticsCalculator Stats;
};

// Needs at least one entry, as it reads position[0] without a check. AResult is written only once
// enough points are known to exist.
void ReferencePass(const std::vector<TkyxMediaStreamPositionLogEntry>& AEntries, int32_t ABytesPerFrame,
                   TReferencePass& AResult) {
  // Comes to 1e6, so an interval of 4000000 ticks becomes 4.0 ms. The 1e9 has to agree with the
  // frequency given to the fit below and to ProcessLogEntries in the comparison.
  const double ticksPerMs = 1e9 / 1000.0;
  std::vector<double> intervals;
  std::vector<double> position;
  std::vector<double> after;
  for (const TkyxMediaStreamPositionLogEntry& e : AEntries) {
    // Intervals are taken from repeated positions as well, before repeats are dropped, so there
    // can be more intervals than fitted points.
    if (e.TimeStamp_SinceUpdated > 0) intervals.push_back(static_cast<double>(e.TimeStamp_SinceUpdated) / ticksPerMs);
    // Only neighbouring repeats collapse, and the stamp of the first of them is kept. Positions
    // 800, 800, 96, 4000, 4000, 8, 8, 12 give five points: 800, 96, 4000, 8 and 12. A position
    // that returns later counts again.
    if (position.empty() || static_cast<double>(e.Position) != position.back()) {
      position.push_back(static_cast<double>(e.Position));
      after.push_back(static_cast<double>(e.TimeStamp_PC_After));
    }
  }
  // Leading zeros have already collapsed into one, so skipping a single point removes them all.
  // With 0, 192, 192 the points are 0 and 192; one is left after the skip, and the pass is
  // refused.
  const size_t first = position[0] == 0.0 ? 1 : 0;
  if (position.size() - first < 2) return;
  AResult.Fit.Calculate(position.data() + first, after.data() + first, static_cast<int32_t>(position.size() - first),
                       48000, ABytesPerFrame, 1e9, TkyxTimeCounter_PerformanceCounter::ClassRef());
  AResult.Stats = TkyxStatisticsCalculator::Create(intervals.data(), static_cast<int32_t>(intervals.size()));
  AResult.Fitted = true;
}

// Equal bit for bit (a NaN equals the same NaN, 0 differs from -0).
bool SameBits(double A, double B) { return std::memcmp(&A, &B, sizeof(double)) == 0; }

// Runs both calculations over the same entries and demands identical bits, so even a different
// order of summation can fail it. The ASSERT in here leaves only this helper; the caller goes on
// with its next case.
void ExpectPassMatchesReference(const std::vector<TkyxMediaStreamPositionLogEntry>& AEntries, int32_t ABytesPerFrame) {
  TReferencePass reference;
  ReferencePass(AEntries, ABytesPerFrame, reference);
  TkyxMediaStreamStatisticsAnalyser analyser;
  ASSERT_EQ(analyser.ProcessLogEntries(AEntries.data(), static_cast<int32_t>(AEntries.size()), 48000, ABytesPerFrame,
                                       nullptr, 1e9),
            reference.Fitted);
  // Both sides refused, so there is no fit to look up, and the lookup by name would throw on a
  // fresh analyser.
  if (!reference.Fitted) return;
  const TkyxMediaStreamTimingParameters& a = *analyser.TimingParameter_ByName(CFit);
  const TkyxMediaStreamTimingParameters& r = reference.Fit;
  EXPECT_EQ(a.EntryCountProcessed(), r.EntryCountProcessed());
  // A table of member pointers lets one loop compare the getters and still name the one that
  // differs. These getters need a fit, or at least mean nothing without one, hence the return
  // above.
  const std::pair<const char*, double (TkyxMediaStreamTimingParameters::*)() const> getters[] = {
      {"SampleRate__Hz", &TkyxMediaStreamTimingParameters::SampleRate__Hz},
      {"TimestampStarted__sec", &TkyxMediaStreamTimingParameters::TimestampStarted__sec},
      {"R_squared", &TkyxMediaStreamTimingParameters::R_squared},
      {"PosFirst", &TkyxMediaStreamTimingParameters::PosFirst},
      {"PosLast", &TkyxMediaStreamTimingParameters::PosLast},
      {"PosMean", &TkyxMediaStreamTimingParameters::PosMean},
      {"TimestampFirst_sec", &TkyxMediaStreamTimingParameters::TimestampFirst_sec},
      {"TimestampLast_sec", &TkyxMediaStreamTimingParameters::TimestampLast_sec},
      {"TimestampMean_sec", &TkyxMediaStreamTimingParameters::TimestampMean_sec},
  };
  for (const auto& [name, getter] : getters)
    EXPECT_TRUE(SameBits((a.*getter)(), (r.*getter)())) << name << ": " << (a.*getter)() << " vs " << (r.*getter)();
  // The record is packed: its bytes are its fields.
  const TkyxStatisticsCalculator& stats = analyser.Stats_UpdateInterval__ms();
  EXPECT_EQ(std::memcmp(&stats, &reference.Stats, sizeof(TkyxStatisticsCalculator)), 0)
      << stats.Count() << " " << stats.Average() << " " << stats.StDev() << " vs " << reference.Stats.Count() << " "
      << reference.Stats.Average() << " " << reference.Stats.StDev();
}

TEST(kyxMediaStreamTimingAnalyserPassReference, TheOracleStreamsGiveTheReferenceResultsBitForBit) {
  const std::vector<TOracleStream> streams = OracleStreams();
  ASSERT_EQ(streams.size(), 8u) << "stream_timing_reference.txt is missing or incomplete";
  for (const TOracleStream& s : streams) {
    SCOPED_TRACE(s.Name);
    int32_t first = -1;
    const int32_t count = TkyxMediaStreamStatisticsAnalyser::LogEntriesSelect(
        s.Buffer.data(), static_cast<int32_t>(s.Buffer.size()) - 1, first);
    // The reference reads the first point unconditionally, so an empty selection must stop the
    // test here.
    ASSERT_GT(count, 0);
    ExpectPassMatchesReference({s.Buffer.begin() + first, s.Buffer.begin() + first + count}, s.BytesPerFrame);
    // The whole buffer as well: its leading zeros and a start entry.
    ExpectPassMatchesReference(s.Buffer, s.BytesPerFrame);
  }
}

TEST(kyxMediaStreamTimingAnalyserPassReference, AdversarialPassesGiveTheReferenceResultsBitForBit) {
  // Hand-made cases first, random ones appended below. In the one with huge stamps the values lie
  // within 31 of 9e18, where neighbouring doubles are 1024 apart, so all of them convert to the
  // same double and the fit sees no change in time at all.
  std::vector<std::pair<const char*, std::vector<TkyxMediaStreamPositionLogEntry>>> cases = {
      // Position 0 first, so that the fit starts at the second point; no
      // intervals at all.
      {"zero first, no intervals", {TimingEntry(0, 1000), TimingEntry(192, 2000), TimingEntry(384, 3000), TimingEntry(576, 4000)}},
      // Position 0 first leaving one point: no pass.
      {"zero then one point", {TimingEntry(0, 1000, 5), TimingEntry(192, 2000, 5), TimingEntry(192, 3000, 5)}},
      // Repeats and positions that go back: the extremes lie inside, the
      // intervals outnumber the points.
      {"repeats, extremes inside",
       {TimingEntry(800, 10, 3), TimingEntry(800, 20, 4000000), TimingEntry(96, 30, 1), TimingEntry(4000, 40, 999999999999),
        TimingEntry(4000, 50, 7), TimingEntry(8, 60, 4000001), TimingEntry(8, 70, 3999999), TimingEntry(12, 80, 2)}},
      // Huge stamps, intervals of every size, some missing.
      {"huge stamps",
       {TimingEntry(4, 9000000000000000001, 0), TimingEntry(8, 9000000000000000003, 1), TimingEntry(16, 9000000000000000017, 0),
        TimingEntry(24, 9000000000000000029, 123456789012345), TimingEntry(28, 9000000000000000031, 0)}},
  };
  // Seeded random streams: jittered clocks, stalls (repeated positions),
  // missing intervals, a leading zero now and then.
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    // The seed makes a failure repeatable with the same standard library. Distributions may draw
    // other values in another library, which does no harm, as both calculations get the same
    // entries.
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int64_t> step(0, 3000);
    std::uniform_int_distribution<int64_t> jitter(-40000, 40000);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<TkyxMediaStreamPositionLogEntry> entries;
    // Three draws in ten start at position 0, to exercise the skipped first point. Factors of 4
    // keep positions on whole frames of 4 bytes.
    int64_t position = pick(rng) < 3 ? 0 : step(rng) * 4;
    int64_t stamp = 3600LL * 1000000000LL + jitter(rng);
    // From 3 to 702 entries, so very short passes occur as well as long ones.
    const int count = 3 + static_cast<int>(rng() % 700);
    for (int i = 0; i < count; ++i) {
      // About one entry in ten has no interval; the others lie between 3.96 and 4.04 ms.
      entries.push_back(TimingEntry(position, stamp, pick(rng) == 0 ? 0 : 4000000 + jitter(rng)));
      // About one time in ten the position stands still, and a drawn step of 0 adds further
      // repeats. The stamp below advances regardless, as it would for a stalled stream.
      if (pick(rng) != 0) position += step(rng) * 4;
      stamp += 4000000 + jitter(rng);
    }
    cases.emplace_back("random", std::move(entries));
  }
  for (const auto& [name, entries] : cases) {
    SCOPED_TRACE(name);
    ExpectPassMatchesReference(entries, 4);
  }
}

// --- Fit ----------------------------------------------------------------------------------------

// 1 000 000 ticks per second, 192 bytes per 1000 ticks, 4 bytes per frame.
TEST(kyxMediaStreamTimingAnalyserFit, AnExactLineGives48000HzAndRSquared1) {
  // The stamp at which position 0 would fall, 7000.000123 s at 1e6 ticks a second. No entry is at
  // position 0, so the fit has to extrapolate back to it.
  const int64_t y0 = 7'000'000'123;
  std::vector<TkyxMediaStreamPositionLogEntry> entries;
  // Each step is 192 frames in 4000 ticks, which is 4 ms here, hence 192 / 0.004 = 48000 Hz.
  for (int64_t m = 1; m <= 300; ++m) entries.push_back(TimingEntry(192 * 4 * m, y0 + 4000 * m, 4000));
  TkyxMediaStreamStatisticsAnalyser analyser;
  // The explicit 1e6 takes precedence over the counter's own rate, which is 1e9; otherwise the
  // same ticks would give a rate a thousand times higher.
  ASSERT_TRUE(analyser.ProcessLogEntries(entries.data(), 300, 48000, 4,
                                         TkyxTimeCounter_PerformanceCounter::ClassRef(), 1e6));
  const TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByMaxR2();
  EXPECT_EQ(fit->Name(), CFit);
  EXPECT_NEAR(fit->SampleRate__Hz(), 48000.0, 48000.0 * 1e-12);
  EXPECT_DOUBLE_EQ(fit->R_squared(), 1.0);
  EXPECT_NEAR(fit->TimestampStarted__sec(), y0 / 1e6, 1e-9);
  EXPECT_EQ(fit->TimeCounter_TickCountPerSecond(), 1e6);
  EXPECT_EQ(fit->EntryCountProcessed(), 300);
  EXPECT_DOUBLE_EQ(fit->PosFirst(), 192.0);
  EXPECT_DOUBLE_EQ(fit->PosLast(), 192.0 * 300);
  // The mean of 1 to 300 is 150.5, and the time mean below uses the same factor.
  EXPECT_DOUBLE_EQ(fit->PosMean(), 192.0 * 150.5);
  EXPECT_DOUBLE_EQ(fit->TimestampFirst_sec(), (y0 + 4000) / 1e6);
  EXPECT_DOUBLE_EQ(fit->TimestampLast_sec(), (y0 + 4000 * 300) / 1e6);
  EXPECT_NEAR(fit->TimestampMean_sec(), (y0 + 4000 * 150.5) / 1e6, 1e-9);
  EXPECT_EQ(analyser.Stats_UpdateInterval__ms().Count(), 300);
  EXPECT_DOUBLE_EQ(analyser.Stats_UpdateInterval__ms().Average(), 4.0);
  EXPECT_TRUE(analyser.HasData());

  // A refit replaces the one set; Reset removes it.
  ASSERT_TRUE(analyser.ProcessLogEntries(entries.data() + 100, 200, 48000, 4, nullptr, 1e6));
  EXPECT_EQ(analyser.TimingParameters2().Count(), 1);
  // Read through the pointer obtained before the refit: a later pass updates the existing set in
  // place. After Reset the set is gone, so the pointer is not used again.
  EXPECT_EQ(fit->EntryCountProcessed(), 200);
  analyser.Reset();
  EXPECT_EQ(analyser.TimingParameters2().Count(), 0);
  EXPECT_EQ(analyser.PositionLastProcessed(), 0);
  EXPECT_FALSE(analyser.HasData());
}

TEST(kyxMediaStreamTimingAnalyserFit, WithoutAGivenFrequencyTheCountersOwnRateIsUsed) {
  std::vector<TkyxMediaStreamPositionLogEntry> entries;
  // 1e9 ticks per second: 4 ms per 192 frames of 4 bytes is 48 000 Hz.
  for (int64_t m = 1; m <= 10; ++m) entries.push_back(TimingEntry(768 * m, 4'000'000 * m, 4'000'000));
  TkyxMediaStreamStatisticsAnalyser analyser;
  // A frequency of 0 asks for the counter's own. Both the rate and the intervals in milliseconds
  // depend on it, so both are checked.
  ASSERT_TRUE(analyser.ProcessLogEntries(entries.data(), 10, 48000, 4, nullptr, 0.0));
  EXPECT_NEAR(analyser.TimingParameter_ByName(CFit)->SampleRate__Hz(), 48000.0, 1e-6);
  EXPECT_EQ(analyser.TimingParameter_ByName(CFit)->TimeCounter_TickCountPerSecond(), 1e9);
  EXPECT_DOUBLE_EQ(analyser.Stats_UpdateInterval__ms().Max(), 4.0);
}

TEST(kyxMediaStreamTimingAnalyserFit, TheFileTimeCounterIsRefused) {
  std::vector<TkyxMediaStreamPositionLogEntry> entries{TimingEntry(100, 1000), TimingEntry(200, 2000), TimingEntry(300, 3000)};
  TkyxMediaStreamStatisticsAnalyser analyser;
  EXPECT_THROW(analyser.ProcessLogEntries(entries.data(), 3, 48000, 4, TkyxTimeCounter_FileTime::ClassRef(), 0.0),
               EAssertionFailed);
  // The refusal comes before a parameter set is added, so no half-filled set stays behind.
  EXPECT_EQ(analyser.TimingParameters2().Count(), 0);
}

// When leaving out a first point at position 0 leaves fewer than two, the
// pass refuses and the previous fit, position and intervals stay.
TEST(kyxMediaStreamTimingAnalyserFit, TooFewPointsAfterPositionZeroChangeNothing) {
  TkyxMediaStreamStatisticsAnalyser analyser;
  std::vector<TkyxMediaStreamPositionLogEntry> good{TimingEntry(768, 4000, 4000), TimingEntry(1536, 8000, 4000),
                                                    TimingEntry(2304, 12000, 4000)};
  ASSERT_TRUE(analyser.ProcessLogEntries(good.data(), 3, 48000, 4, nullptr, 1e6));
  const TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByName(CFit);
  const double rate = fit->SampleRate__Hz();

  // The two zeros collapse into one point, which is then left out, so only 480 remains. The
  // intervals of 9000 ticks would be 9 ms; the maximum still reading 4.0 further down shows that
  // they were not taken in.
  std::vector<TkyxMediaStreamPositionLogEntry> tooFew{TimingEntry(0, 100000, 9000), TimingEntry(0, 104000, 9000),
                                                      TimingEntry(480, 108000, 9000)};
  EXPECT_FALSE(analyser.ProcessLogEntries(tooFew.data(), 3, 48000, 4, nullptr, 1e6));
  // The same refusal without a repeat: two entries, of which the one at 0 is left out.
  EXPECT_FALSE(analyser.ProcessLogEntries(tooFew.data() + 1, 2, 48000, 4, nullptr, 1e6));
  EXPECT_EQ(analyser.TimingParameters2().Count(), 1);
  EXPECT_EQ(fit->SampleRate__Hz(), rate);
  EXPECT_EQ(fit->EntryCountProcessed(), 3);
  EXPECT_EQ(analyser.PositionLastProcessed(), 2304);
  EXPECT_EQ(analyser.Stats_UpdateInterval__ms().Count(), 3);
  EXPECT_DOUBLE_EQ(analyser.Stats_UpdateInterval__ms().Max(), 4.0);

  // An analyser that never had a fit must not gain an empty set from a refused pass.
  TkyxMediaStreamStatisticsAnalyser fresh;
  EXPECT_FALSE(fresh.ProcessLogEntries(tooFew.data(), 3, 48000, 4, nullptr, 1e6));
  EXPECT_EQ(fresh.TimingParameters2().Count(), 0);
}

TEST(kyxMediaStreamTimingParameters, GettersOfTheFitNeedAFitAndTheFitTwoPointsAndACounter) {
  TkyxMediaStreamTimingParameters p("X");
  EXPECT_FALSE(p.IsAssigned());
  EXPECT_THROW(p.SampleRate__Hz(), EAssertionFailed);
  EXPECT_THROW(p.SampleRateOriginal__Hz(), EAssertionFailed);
  EXPECT_THROW(p.TimeCounter_(), EAssertionFailed);
  EXPECT_THROW(p.TimeCounter_TickCountPerSecond(), EAssertionFailed);
  EXPECT_THROW(p.TimestampStarted__sec(), EAssertionFailed);
  EXPECT_THROW(p.R_squared(), EAssertionFailed);
  EXPECT_EQ(p.PosMean(), 0.0);  // plain fields read without a fit

  const double x[] = {100.0, 200.0};
  const double y[] = {1000.0, 2000.0};
  const TkyxTimeCounterClass pc = TkyxTimeCounter_PerformanceCounter::ClassRef();
  EXPECT_THROW(p.Calculate(x, y, 1, 48000, 4, 1e6, pc), EAssertionFailed);
  EXPECT_THROW(p.Calculate(x, y, 2, 48000, 4, 1e6, nullptr), EAssertionFailed);
  // Failed calls of Calculate leave the object unassigned, so the guarded getters go on refusing.
  EXPECT_FALSE(p.IsAssigned());

  // Update stores ready-made results without fitting anything. It takes no frequency, so the tick
  // rate is that of the counter passed in, as the last check here shows.
  p.Update(12, 47999.5, 48000, pc, 3.25, 0.5);
  EXPECT_TRUE(p.IsAssigned());
  EXPECT_EQ(p.EntryCountProcessed(), 12);
  EXPECT_EQ(p.SampleRate__Hz(), 47999.5);
  EXPECT_EQ(p.TimestampStarted__sec(), 3.25);
  EXPECT_EQ(p.R_squared(), 0.5);
  EXPECT_EQ(p.TimeCounter_TickCountPerSecond(), static_cast<double>(pc->QueryFrequency__TicsPerSecond()));
}

// --- Selection of a pass ------------------------------------------------------------------------

struct TSelectionCase {
  const char* Name;
  int64_t Start;                  // the collector's start entry
  std::vector<int64_t> Log;       // the log's positions, oldest first
  int32_t First;                  // index of the pass's first entry (0: the start entry)
  int32_t Count;                  // entries of the pass, 0: none
  int32_t Points;                 // points fitted
};

// The first case traced: start 0 and log 0, 0, 0, 96, 192, 288 make a buffer of seven entries. The
// last zero is at index 3, so the pass is the four entries from there, and the fit drops the zero
// and keeps three points. The two short cases would select only two entries, which is too few for
// a pass.
TEST(kyxMediaStreamTimingAnalyserSelection, TheRulesOfAPass) {
  const TSelectionCase cases[] = {
      {"leading zeros collapse to the last, which the fit leaves out", 0, {0, 0, 0, 96, 192, 288}, 3, 4, 3},
      {"a start from 0 whose first logged sample moved", 0, {96, 192, 288}, 0, 4, 3},
      {"trailing repeats drop", 48, {96, 192, 288, 288, 288}, 0, 4, 4},
      {"a moving stream keeps its first sample with consuming reads", 480, {9600, 9696, 9792}, 0, 4, 4},
      {"repeats inside a pass count once", 48, {96, 96, 192, 288}, 0, 5, 4},
      {"constant position, never moved", 0, {0, 0, 0, 0}, 0, 0, 0},
      {"constant position, stopped", 960, {960, 960, 960}, 0, 0, 0},
      {"a single moving sample after zeros", 0, {0, 0, 96}, 0, 0, 0},
      {"two samples after the start entry", 48, {96}, 0, 0, 0},
  };
  for (const TSelectionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The start entry takes index 0 and the log follows 4000 ticks apart, 4 ms at the 1e6 ticks a
    // second used below.
    std::vector<TkyxMediaStreamPositionLogEntry> buffer{TimingEntry(c.Start, 1'000'000)};
    for (size_t i = 0; i < c.Log.size(); ++i)
      buffer.push_back(TimingEntry(c.Log[i], 1'000'000 + 4000 * static_cast<int64_t>(i + 1), 4000));
    int32_t first = -1;
    const int32_t count =
        TkyxMediaStreamStatisticsAnalyser::LogEntriesSelect(buffer.data(), static_cast<int32_t>(c.Log.size()), first);
    EXPECT_EQ(count, c.Count);
    // Without a pass there is no meaningful first index, so nothing more is checked.
    if (c.Count == 0) continue;
    EXPECT_EQ(first, c.First);
    TkyxMediaStreamStatisticsAnalyser analyser;
    ASSERT_TRUE(analyser.ProcessLogEntries(buffer.data() + first, count, 48000, 4, nullptr, 1e6));
    EXPECT_EQ(analyser.TimingParameter_ByName(CFit)->EntryCountProcessed(), c.Points);
    EXPECT_EQ(analyser.PositionLastProcessed(), buffer[static_cast<size_t>(first + count - 1)].Position);
  }
}

// --- Parameter sets by name ---------------------------------------------------------------------

TEST(kyxMediaStreamTimingAnalyserLookup, NamesMatchExactlyAndTiesGoToTheEarlierSet) {
  TkyxMediaStreamStatisticsAnalyser analyser;
  EXPECT_THROW(analyser.TimingParameter_ByMaxR2(), EListError);
  EXPECT_THROW(analyser.TimingParameterGet(0), EListError);

  const TkyxTimeCounterClass pc = TkyxTimeCounter_PerformanceCounter::ClassRef();
  // TimingParameterForce creates a set when the name is new and otherwise returns the existing
  // one, so repeated calls do not grow the list.
  TkyxMediaStreamTimingParameters* first = analyser.TimingParameterForce(CFit);
  TkyxMediaStreamTimingParameters* second = analyser.TimingParameterForce("PC:b");
  EXPECT_EQ(analyser.TimingParameterForce(CFit), first);
  EXPECT_EQ(analyser.TimingParameters2().Count(), 2);
  // Equal R squared values make a tie, which the set added earlier wins; only a strictly greater
  // value, 0.8 against 0.75, moves the choice.
  first->Update(10, 48000, 48000, pc, 0, 0.75);
  second->Update(10, 48000, 48000, pc, 0, 0.75);
  EXPECT_EQ(analyser.TimingParameter_ByMaxR2(), first);
  second->Update(10, 48000, 48000, pc, 0, 0.8);
  EXPECT_EQ(analyser.TimingParameter_ByMaxR2(), second);

  EXPECT_EQ(analyser.TimingParameterGet(1), second);
  EXPECT_THROW(analyser.TimingParameterGet(2), EListError);
  EXPECT_THROW(analyser.TimingParameterGet(-1), EListError);
  EXPECT_TRUE(analyser.TimingParameter_ByNameCheck(CFit));
  EXPECT_FALSE(analyser.TimingParameter_ByNameCheck("pc:a(uq)"));
  // Starts out non-null on purpose, to show that a failed lookup sets the pointer to null and does
  // not leave the old value standing.
  TkyxMediaStreamTimingParameters* found = second;
  EXPECT_FALSE(analyser.TimingParameter_ByNameGetCheck("PC:A(UQ)", found));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(analyser.TimingParameter_ByNameGetCheck("PC:b", found));
  EXPECT_EQ(found, second);
  try {
    analyser.TimingParameter_ByName("Pc:a(UQ)");
    ADD_FAILURE() << "no error";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Parameter \"Pc:a(UQ)\" could not be found");
  }
  // Sets exist but no pass ran: no data yet.
  EXPECT_FALSE(analyser.HasData());
}

}  // namespace
}  // namespace kyx

namespace kyx {
namespace {

// --- Passes over a collector's log --------------------------------------------------------------

// Samples on an exact 48 000 Hz line of a 1e9 ticks/s counter: 4 ms apart,
// 192 frames of 4 bytes each.
class kyxMediaStreamTimingAnalyserPass : public ::testing::Test {
protected:
  void SetUp() override {
    FStatistics.CapacitySet(100);
    FStatistics.Reset(4, 48000);
  }
  // Each call is one sample 4 ms after the previous one, whatever the position, so repeated
  // positions stand for a stream at rest while time runs on.
  void Add(int64_t APosition) {
    TkyxMediaStreamPositionLogEntry e = TimingEntry(APosition, CBase + FNext++ * 4'000'000);
    FStatistics.LogEntryAdd(e);
  }
  static constexpr int64_t CBase = 5'000'000'000'000;
  TkyxMediaStreamStatistics FStatistics;
  // Counts samples over the whole test and is not restarted by a Reset of the collector. Expected
  // start times are worked out from it.
  int64_t FNext = 0;
};

TEST_F(kyxMediaStreamTimingAnalyserPass, ConsumingPassesSeeNewEntriesOverlappingOnesTheWindow) {
  for (int i = 0; i < 3; ++i) Add(0);
  for (int i = 1; i <= 20; ++i) Add(768 * i);
  TkyxMediaStreamStatisticsAnalyser overlapping;
  overlapping.LogReadOptions_OverlappingSet(true);
  // The samples are three at 0 and twenty moving, numbered 0 to 22 in time. The line passes 0 at
  // sample 2, the last one before movement, which gives the start time expected below.
  ASSERT_TRUE(FStatistics.AnalyzerAccept(&overlapping));
  const TkyxMediaStreamTimingParameters* window = overlapping.TimingParameter_ByName(CFit);
  // The last sample at 0 opens the pass and is left out of the fit.
  EXPECT_EQ(window->EntryCountProcessed(), 20);
  EXPECT_NEAR(window->SampleRate__Hz(), 48000.0, 1e-6);
  // Position 0 was at the third sample.
  EXPECT_NEAR(window->TimestampStarted__sec(), (CBase + 2 * 4'000'000) / 1e9, 1e-9);
  EXPECT_DOUBLE_EQ(window->R_squared(), 1.0);
  EXPECT_EQ(overlapping.PositionLastProcessed(), 768 * 20);
  // Overlapping reads keep old entries in view, but a pass still needs something new since the
  // last one.
  EXPECT_FALSE(FStatistics.AnalyzerAccept(&overlapping));  // nothing new
  for (int i = 21; i <= 30; ++i) Add(768 * i);
  ASSERT_TRUE(FStatistics.AnalyzerAccept(&overlapping));
  EXPECT_EQ(window->EntryCountProcessed(), 30);

  TkyxMediaStreamStatisticsAnalyser consuming;
  ASSERT_TRUE(FStatistics.AnalyzerAccept(&consuming));
  const TkyxMediaStreamTimingParameters* fit = consuming.TimingParameter_ByName(CFit);
  // All 30 positions are still there for another analyser: the overlapping passes before it
  // consumed nothing.
  EXPECT_EQ(fit->EntryCountProcessed(), 30);
  for (int i = 31; i <= 40; ++i) Add(768 * i);
  ASSERT_TRUE(FStatistics.AnalyzerAccept(&consuming));
  // Only the ten new positions count. The stream began at 0, and a point at 0 is left out of the
  // fit, so the start entry adds none here.
  EXPECT_EQ(fit->EntryCountProcessed(), 10);
  EXPECT_NEAR(fit->TimestampStarted__sec(), (CBase + 2 * 4'000'000) / 1e9, 1e-9);
  EXPECT_EQ(consuming.PositionLastProcessed(), 768 * 40);
}

TEST_F(kyxMediaStreamTimingAnalyserPass, AMovingStreamsFirstSampleOpensEveryConsumingPass) {
  for (int i = 0; i < 10; ++i) Add(96000 + 768 * i);
  TkyxMediaStreamStatisticsAnalyser analyser;
  ASSERT_TRUE(FStatistics.AnalyzerAccept(&analyser));
  // The first sample is both the start entry and the log's first: once.
  EXPECT_EQ(analyser.TimingParameter_ByName(CFit)->EntryCountProcessed(), 10);
  for (int i = 10; i < 15; ++i) Add(96000 + 768 * i);
  ASSERT_TRUE(FStatistics.AnalyzerAccept(&analyser));
  const TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByName(CFit);
  // Five new samples and the stream's very first one, which opens the pass again because it lies
  // at a position other than 0.
  EXPECT_EQ(fit->EntryCountProcessed(), 6);
  EXPECT_DOUBLE_EQ(fit->PosFirst(), 96000.0 / 4);
  EXPECT_NEAR(fit->SampleRate__Hz(), 48000.0, 1e-6);
  // 96000 bytes are 24000 frames, half a second at 48000 Hz, so position 0 lies 500000000 ticks
  // before the first sample.
  EXPECT_NEAR(fit->TimestampStarted__sec(), (CBase - 500'000'000) / 1e9, 1e-9);
}

TEST_F(kyxMediaStreamTimingAnalyserPass, AStoppedOrUnmovedStreamAndTooShortALogGiveNoPass) {
  for (int i = 0; i < 10; ++i) Add(960);
  TkyxMediaStreamStatisticsAnalyser analyser;
  EXPECT_FALSE(FStatistics.AnalyzerAccept(&analyser));
  EXPECT_EQ(analyser.TimingParameters2().Count(), 0);
  EXPECT_EQ(analyser.PositionLastProcessed(), 0);

  TkyxMediaStreamStatisticsAnalyser wantsMore;
  wantsMore.LogReadOptions_CountMinSet(25);
  // The empty pass above consumed the repeats: 20 held.
  for (int i = 1; i <= 20; ++i) Add(960 + 768 * i);
  // 20 entries are fewer than the 25 asked for.
  EXPECT_FALSE(FStatistics.AnalyzerAccept(&wantsMore));
  // The refused pass consumed nothing: a later one with its minimum met sees
  // all, opened by the start entry.
  for (int i = 21; i <= 30; ++i) Add(960 + 768 * i);
  ASSERT_TRUE(FStatistics.AnalyzerAccept(&wantsMore));
  // The 30 moving positions and the start entry at 960, which opens the pass even though the
  // repeats were consumed.
  EXPECT_EQ(wantsMore.TimingParameter_ByName(CFit)->EntryCountProcessed(), 31);

  // A minimum beyond what the log can hold is the ring log's consistency failure.
  TkyxMediaStreamStatisticsAnalyser impossible;
  // Above the capacity of 100 set in SetUp, so waiting for more samples could never satisfy it.
  impossible.LogReadOptions_CountMinSet(102);
  Add(960 + 768 * 31);
  try {
    FStatistics.AnalyzerAccept(&impossible);
    ADD_FAILURE() << "no consistency failure";
  } catch (const EAssertionFailed& e) {
    // Looks for the log's name in the message, so that an assertion raised elsewhere does not pass
    // for this one.
    EXPECT_NE(std::string(e.what()).find("kyxCustomLog"), std::string::npos) << e.what();
  }
}

// The pass reads the start entry of the log it is given, not of the
// collector's current log: another collector's log, and a log that a Reset
// with another format has replaced (and restarted) while it was lent.
TEST_F(kyxMediaStreamTimingAnalyserPass, APassPairsItsLogsEntriesWithThatLogsStartEntry) {
  // Moving from the first sample on: the start entry is the first sample,
  // which opens every pass.
  for (int i = 0; i < 20; ++i) Add(768 * (i + 5));
  // Another collector's stream, moving too, met 1 s later at another place.
  TkyxMediaStreamStatistics other;
  other.CapacitySet(100);
  other.Reset(4, 48000);
  for (int i = 0; i < 30; ++i) {
    TkyxMediaStreamPositionLogEntry e = TimingEntry(768 * (i + 2), CBase + 1'000'000'000 + i * 4'000'000);
    other.LogEntryAdd(e);
  }
  TkyxMediaStreamStatisticsAnalyser analyser;
  analyser.LogReadOptions_OverlappingSet(true);
  bool processed = false;
  ASSERT_TRUE(FStatistics.LogProcess_Ref([&](TkyxMediaStreamStatistics*, TkyxMediaStreamPositionLog* ALog) {
    // Hands over a collector that does not own the log. If the start entry came from that
    // collector, a point off this log's line would join the fit, giving 21 points and an R squared
    // below 1.
    processed = analyser.Process(&other, ALog);
    return true;
  }));
  ASSERT_TRUE(processed);
  // This log's 20 positions on one exact line, which passed 0 five samples
  // before the first.
  const TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByName(CFit);
  EXPECT_EQ(fit->EntryCountProcessed(), 20);
  EXPECT_NEAR(fit->TimestampStarted__sec(), (CBase - 5 * 4'000'000) / 1e9, 1e-9);
  EXPECT_DOUBLE_EQ(fit->R_squared(), 1.0);

  // A Reset to another format restarts the lent log's bookkeeping and queues
  // a new log, which the next sample makes current with its own start: the
  // lent log's entries now belong to no run.
  TkyxMediaStreamStatisticsAnalyser late;
  late.LogReadOptions_OverlappingSet(true);
  // Set to true beforehand, so that false afterwards proves that Process ran and refused.
  processed = true;
  ASSERT_TRUE(FStatistics.LogProcess_Ref([&](TkyxMediaStreamStatistics* AStatistics, TkyxMediaStreamPositionLog* ALog) {
    AStatistics->Reset(8, 96000);
    // These samples go to the new log while the old one is still lent to this callback. Five stand
    // at 0, then each step is 1536 bytes, 192 frames of the new 8 bytes.
    for (int i = 0; i < 30; ++i) Add(i < 5 ? 0 : 1536 * (i - 4));
    EXPECT_TRUE(AStatistics->LogStarted());
    processed = late.Process(AStatistics, ALog);
    return true;
  }));
  EXPECT_FALSE(processed);
  EXPECT_FALSE(late.TimingParameter_ByNameCheck(CFit));
  // The new log's own pass counts from its own start.
  ASSERT_TRUE(FStatistics.AnalyzerAccept(&late));
  // The first log used samples 0 to 19 and the zeros of the new one are 20 to 24, so movement
  // starts from sample 24.
  EXPECT_NEAR(late.TimingParameter_ByName(CFit)->TimestampStarted__sec(), (CBase + (20 + 4) * 4'000'000) / 1e9, 1e-9);
}

TEST_F(kyxMediaStreamTimingAnalyserPass, ProcessNeedsAStatisticsAndALog) {
  TkyxMediaStreamStatisticsAnalyser analyser;
  EXPECT_THROW(analyser.Process(nullptr, nullptr), EAssertionFailed);
  EXPECT_THROW(analyser.Process(&FStatistics, nullptr), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
