// The transfer-function activity's bookkeeping: the delay and ratio
// statistics, the delay-stable and level checks, the progress, the log
// columns and the log text (golden files), on states as a run leaves them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMeasurement_TransferFunction.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "platform/rtl/Format.h"
#include "tests/app/Sources/SourcesTestFiles.h"
#include "tests/app/Sources/ValueListRowTestSupport.h"

namespace kyx {
namespace {

using TTF = TkyxMeasurement_TransferFunction;
using TEntry = TTF::_tLogEntry;
// The sentinel in XCorr.Samples that marks a cross-correlation without a valid result; the checks
// below expect an entry carrying it to count as invalid whatever its ratio is.
constexpr int64_t CNone = MediaServerTask_RTA_Measurement::CXCorrNone;

// The activity with the state a run would have left.
class TransferFunctionState : public TkyxMeasurement_TransferFunction {
public:
  using TkyxMeasurement_TransferFunction::TkyxMeasurement_TransferFunction;

  // AEntries processed in order (through the statistics, which write the
  // deviations so far), ABest the index of the best response.
  void Processed(std::vector<TEntry> AEntries, int32_t ABest) {
    // The log is given its full length up front, so more entries than FPeriodCountMax make at()
    // throw. The maximum must not be negative either, because the cast would turn it into a huge
    // size.
    FLog.assign(static_cast<size_t>(FPeriodCountMax), TEntry{});
    // One object can be given several states in a row, as the level test does, so the statistics
    // must forget the earlier entries first.
    FLogStats.Reset();
    for (size_t i = 0; i < AEntries.size(); ++i) {
      // Add writes the deviations so far into the entry it receives, so the copy into the log has
      // to come after it. In the other order the logged entries would lack them.
      FLogStats.Add(AEntries[i]);
      FLog.at(i) = AEntries[i];
    }
    FProcessedCount = static_cast<int32_t>(AEntries.size());
    FResponse_ByMaxRatio_Index = ABest;
  }
  void CountsSet(int32_t ASkipped, int32_t AExpired) {
    FSkipCount = ASkipped;
    FExpiredCount = AExpired;
  }
  // The rate object does not exist after construction. Without this call the log text shows a
  // question mark for its figures in samples.
  void SampleRateSet(uint32_t AValue__Hz) { TkyxSampleRate::Reset(FSampleRate, AValue__Hz); }
};

// The delay in milliseconds and the delay in samples are set independently and nothing ties them
// together, so a case can vary one and hold the other. Volume, level and preamplifier gain are
// left for the caller to set.
TEntry At(int64_t ASamples, double ARatio__percents, double ADelay__ms, int32_t ADelay__samples) {
  TEntry e;
  e.XCorr = MediaServerTask_RTA_Measurement::_tDelay::Create(ASamples, ARatio__percents);
  e.Delay__ms = ADelay__ms;
  e.Delay__samples = ADelay__samples;
  return e;
}

// The sample standard deviation, two passes.
double PlainStDev(const std::vector<double>& AValues) {
  // The divisor below is the count less one, so a single value would divide by 0. Zero is also
  // what the activity has to report for no entry or one.
  if (AValues.size() < 2) return 0;
  double mean = 0;
  for (double v : AValues) mean += v;
  mean /= static_cast<double>(AValues.size());
  double sum = 0;
  for (double v : AValues) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(AValues.size() - 1));
}

// The mean of one entry is its value, of more the average; the deviations
// are sample deviations, written into each entry as they stood after it.
TEST(TransferFunctionStatistics, MeansAndDeviationsOverTheProcessedEntries) {
  // For the pair, the mean delay is 2.55 ms and the sample deviation 0.0707 ms, so the reported
  // 99.7 % figure is 0.212 ms. The last case has delays near 1000 that differ by half at most,
  // where a method that subtracts large squares would lose digits.
  const std::vector<std::vector<std::pair<double, double>>> cases = {
      {},
      {{2.5, 97}},
      {{2.5, 97}, {2.6, 95}},
      {{1000.25, 80}, {1000.5, 81.5}, {1000.125, 79.25}, {1000.0, 90}},
  };
  for (const auto& values : cases) {
    SCOPED_TRACE(values.size());
    std::unique_ptr<TransferFunctionState> tf(Create<TransferFunctionState>(gsZUQ, 10));
    std::vector<TEntry> entries;
    std::vector<double> delays, ratios;
    for (const auto& [delay, ratio] : values) {
      entries.push_back(At(0, ratio, delay, 0));
      delays.push_back(delay);
      ratios.push_back(ratio);
    }
    // Index -1 stands for no best response, the same value a newly constructed activity reports.
    tf->Processed(entries, values.empty() ? -1 : 0);
    EXPECT_EQ(tf->ProcessedCountGet(), static_cast<int32_t>(values.size()));
    double delaySum = 0, ratioSum = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      delaySum += delays[i];
      ratioSum += ratios[i];
    }
    // With no entries the divisor stays 1, so the expected mean is 0 and not 0/0.
    const double n = values.size() >= 2 ? static_cast<double>(values.size()) : 1.0;
    EXPECT_DOUBLE_EQ(tf->DelayAvg__msGet(), delaySum / n);
    EXPECT_DOUBLE_EQ(tf->RatioAvg__percentsGet(), ratioSum / n);
    EXPECT_NEAR(tf->Delay_99_7p_Deviation__msGet(), 3 * PlainStDev(delays), 1e-9);
    EXPECT_NEAR(tf->Ratio_99_7p_Deviation__percentsGet(), 3 * PlainStDev(ratios), 1e-9);
    const TTF::_tLog log = tf->LogGet();
    // The log returned holds the processed entries only, although Processed allocated room for all
    // 10 periods. It must be an assertion, since the loop below indexes the input values by log
    // position.
    ASSERT_EQ(log.size(), values.size());
    for (size_t i = 0; i < log.size(); ++i) {
      // Entry i must hold the deviation over entries 0 to i, not over the whole run, so each is
      // compared with the matching prefix. The first entry therefore has 0.
      const std::vector<double> d(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(i + 1));
      const std::vector<double> r(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(i + 1));
      EXPECT_NEAR(log[i].StDev_Delay__ms, PlainStDev(d), 1e-9) << i;
      EXPECT_NEAR(log[i].StDev_Ratio__percents, PlainStDev(r), 1e-9) << i;
    }
  }
}

// One row for the stability check: the period maximum decides how many entries have to agree, and
// the entries are listed oldest first.
struct StableCase {
  const char* Name;
  int32_t PeriodCountMax;
  std::vector<TEntry> Entries;
  bool Stable;
};

// The cases need one valid entry for a maximum of 1, two for 2 and three for 10. Delays of 2.58,
// 2.60 and 2.62 ms deviate by 0.02 ms, and three times that, 0.06 ms, exceeds the 0.0227 ms of a
// sample at 44.1 kHz. Steps of 0.005 ms give 0.015 ms and pass. No sample rate is set here, so the
// limit cannot come from the run's own rate.
TEST(TransferFunctionChecks, DelayStableNeedsAgreeingValidEntriesAndASmallDeviation) {
  // 125 samples at 48 kHz, about 2.604 ms. Entries sharing this value have no deviation, so such a
  // case turns on validity, ratio, count or delay in samples alone.
  const double d = 125 / 48.0;
  const StableCase cases[] = {
      {"nothing processed", 2, {}, false},
      {"normal mode, two agree", 2, {At(2, 0.6, d, 125), At(1, 0, d, 125)}, true},
      {"the last ratio is not tested", 10, {At(2, 0.6, d, 125), At(2, 0.6, d, 125), At(1, 0, d, 125)}, true},
      {"fewer than three of ten", 10, {At(2, 60, d, 125), At(2, 60, d, 125)}, false},
      {"a ratio of half a percent is not above it", 10,
       {At(2, 60, d, 125), At(2, 0.5, d, 125), At(1, 60, d, 125)}, false},
      {"an earlier result invalid", 10, {At(CNone, 60, d, 125), At(2, 60, d, 125), At(1, 60, d, 125)}, false},
      {"the last result invalid", 10, {At(2, 60, d, 125), At(2, 60, d, 125), At(CNone, 60, d, 125)}, false},
      {"another delay in samples", 10, {At(2, 60, d, 125), At(2, 60, d, 126), At(1, 60, d, 125)}, false},
      {"three deviations above a sample at 44.1 kHz", 10,
       {At(2, 60, 2.58, 125), At(2, 60, 2.60, 125), At(1, 60, 2.62, 125)}, false},
      {"three deviations within it", 10,
       {At(2, 60, 2.600, 125), At(2, 60, 2.605, 125), At(1, 60, 2.610, 125)}, true},
      {"only the last three are compared", 10,
       {At(CNone, 0, d, 0), At(7, 0, d, 9), At(2, 60, d, 125), At(2, 60, d, 125), At(1, 60, d, 125)}, true},
      {"one period: a valid result", 1, {At(2, 0, 9, 432)}, true},
      {"one period: an invalid one", 1, {At(CNone, 90, d, 125)}, false},
  };
  for (const StableCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TransferFunctionState> tf(Create<TransferFunctionState>(gsSineSweep, c.PeriodCountMax));
    tf->Processed(c.Entries, c.Entries.empty() ? -1 : 0);
    EXPECT_EQ(tf->IsDelayStableCheck(), c.Stable);
  }
}

// The limit is exclusive: a best ratio of 0.5 fails and 0.51 passes.
TEST(TransferFunctionChecks, LevelIsTheBestRatioAboveHalfAPercent) {
  std::unique_ptr<TransferFunctionState> tf(Create<TransferFunctionState>(gsZUQ, 2));
  // Before the first entry: an all-zero best entry.
  EXPECT_FALSE(tf->IsLevelOK());
  // With the index at -1 the getters must not look into the log; they fall back to an entry of
  // zeros.
  EXPECT_EQ(tf->Response_ByMaxRatio_IndexGet(), -1);
  const TEntry none = tf->Log_ByMaxRatioGet();
  EXPECT_EQ(none.XCorr.Samples, 0);
  EXPECT_EQ(none.XCorr.Ratio__percents, 0);
  EXPECT_EQ(none.OutputVolume__dB, 0);
  EXPECT_EQ(tf->OutputVolume__dBGet(), 0);

  struct Row {
    double Best, Other;
    bool OK;
  };
  // In the first row the other entry's 9 % would pass, yet the result is false because only the
  // indexed entry counts. In the last row 40 is reported although the other entry has 55.
  for (const Row row : {Row{0.5, 9, false}, Row{0.51, 0.2, true}, Row{40, 55, true}}) {
    SCOPED_TRACE(row.Best);
    TEntry best = At(3, row.Best, 1, 48);
    // These three values are set on the best entry alone, so a getter that read the other entry
    // would be noticed.
    best.OutputVolume__dB = -7.5;
    best.InputLevel__dB = 1.5;
    best.PreAmp__dB = 20;
    // The index names the best entry, whatever the other's ratio.
    tf->Processed({At(2, row.Other, 1, 48), best}, 1);
    EXPECT_EQ(tf->IsLevelOK(), row.OK);
    EXPECT_EQ(tf->Log_ByMaxRatioGet().XCorr.Ratio__percents, row.Best);
    EXPECT_EQ(tf->OutputVolume__dBGet(), -7.5);
    EXPECT_EQ(tf->InputLevel__dBGet(), 1.5);
    EXPECT_EQ(tf->PreAmp__dBGet(), 20);
  }
}

// The expected value is 100 * (processed + 1) / (maximum + 1), held at 99. For a maximum of 2 that
// gives 33.3, 66.7 and then 99 in place of 100. A maximum of 0 or below gives 0; the formula
// itself would yield 100 for 0 and divide by 0 for -1.
TEST(TransferFunctionProgress, GrowsWithTheProcessedPeriodsAndStopsShortOfAHundred) {
  EXPECT_EQ(TTF::ProgressGet__percentsOf(nullptr), 0);
  struct Row {
    int32_t PeriodCountMax, Processed;
    double Percent;
  };
  for (const Row row : {Row{2, 0, 100.0 / 3}, Row{2, 1, 200.0 / 3}, Row{2, 2, 99}, Row{10, 0, 100.0 / 11},
                        Row{10, 9, 1000.0 / 11}, Row{10, 10, 99}, Row{1, 0, 50}, Row{0, 0, 0}, Row{-1, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << row.PeriodCountMax << "/" << row.Processed);
    std::unique_ptr<TransferFunctionState> tf(Create<TransferFunctionState>(gsZUQ, row.PeriodCountMax));
    // A maximum of -1 cannot be used to size the log, so those rows test the activity as
    // constructed.
    if (row.PeriodCountMax > 0) tf->Processed(std::vector<TEntry>(static_cast<size_t>(row.Processed)), 0);
    EXPECT_NEAR(tf->ProgressGet__percents(), row.Percent, 1e-12);
  }
}

// The two constructors differ by the delay argument in the middle. Without it the delay reads 0,
// so the use flag is what tells an absent delay from a given one of 0 ms.
TEST(TransferFunctionConstruction, WithAndWithoutAPreliminaryDelay) {
  std::unique_ptr<TTF> with(Create<TTF>(gsSineSweep, 15.0, 10));
  EXPECT_TRUE(with->DelayPreliminaryUseGet());
  EXPECT_EQ(with->DelayPreliminary__msGet(), 15.0);
  EXPECT_EQ(with->PeriodCountMaxGet(), 10);
  EXPECT_EQ(with->SignalGet(), gsSineSweep);
  std::unique_ptr<TTF> without(Create<TTF>(gsZUQ, 2));
  EXPECT_FALSE(without->DelayPreliminaryUseGet());
  EXPECT_EQ(without->DelayPreliminary__msGet(), 0);
  // What holds before any start, whichever constructor ran: the rate, stimulus and response are
  // null, and the log is empty despite a period maximum above 0.
  for (TTF* tf : {with.get(), without.get()}) {
    EXPECT_EQ(tf->Headroom__dBGet(), 0);
    EXPECT_EQ(tf->InputGet()->ChannelGet(), 0);
    EXPECT_EQ(tf->InputGet()->SlotKindGet(), BufferClient_RTA::dsbskAcquision);
    EXPECT_EQ(tf->SchedulerGet()->CapacityGet(), 1);
    EXPECT_EQ(tf->SampleRateGet(), nullptr);
    EXPECT_EQ(tf->Signal_StimulusGet(), nullptr);
    EXPECT_EQ(tf->Response_ByMaxRatioGet(), nullptr);
    EXPECT_EQ(tf->Response_ByMaxRatio_IndexGet(), -1);
    EXPECT_TRUE(tf->LogGet().empty());
  }
}

// --- Log --------------------------------------------------------------------------------

// Each column of ARow as "name=value", one a line.
std::string TransferFunctionLogLines(const test::TValueListRow& ARow) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : ARow.Columns) lines.push_back(name + "=" + value);
  // The separator goes between columns only, so the golden text must have CR LF line ends and none
  // after the last column.
  return StringsJoin(lines, "\r\n");
}

// Two periods at 48 kHz: 125 and 126 samples, ratios 97.5 % and 98.3 %.
std::unique_ptr<TransferFunctionState> TransferFunctionTwoPeriods() {
  std::unique_ptr<TransferFunctionState> tf(Create<TransferFunctionState>(gsZUQ, 2));
  TEntry first = At(2, 97.5, 125 / 48.0, 125);
  TEntry second = At(1, 98.3, 126 / 48.0, 126);
  second.Delay_Relative__ms = 125 / 48.0;
  // Delays one sample apart have a sample deviation of 0.707 samples; three times that is 2.12, or
  // 2 to the nearest sample.
  second.Delay_3S__samples = 2;
  for (TEntry* e : {&first, &second}) {
    // Half amplitude, about -6.02 dB.
    e->OutputVolume__dB = 20 * std::log10(0.5);
    e->InputLevel__dB = 1.5;
    e->PreAmp__dB = 20;
  }
  // Processed works on copies, so every field has to be set before this call. Index 1 is the entry
  // with the higher ratio, 98.3 %.
  tf->Processed({first, second}, 1);
  tf->CountsSet(1, 0);
  tf->SampleRateSet(48000);
  return tf;
}

TEST(TransferFunctionLog, ColumnsWithTheStagePrefix) {
  IRef<test::TValueListRow> row(new test::TValueListRow());
  // No activity: the names only.
  TTF::LogAddOf(nullptr, row->UsePrefix("SineSweep."));
  // Both stages write into the same row, and the prefix keeps their equally named columns apart.
  // The activity is a temporary that is gone after this statement, while the row is read later.
  TransferFunctionTwoPeriods()->LogAdd(row->UsePrefix("ZUQ."));
  const std::string golden =
      SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/kyxMeasurement_TransferFunction_LogColumns.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(TransferFunctionLogLines(*row), golden);
}

TEST(TransferFunctionLog, DetailsTextNewestEntryFirst) {
  const std::string golden =
      SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/kyxMeasurement_TransferFunction_Details.txt");
  ASSERT_FALSE(golden.empty());
  std::unique_ptr<TransferFunctionState> tf = TransferFunctionTwoPeriods();
  EXPECT_EQ(tf->LogDetailsGet(), golden);
  // The static form accepts a null activity and returns a placeholder, so callers need no check of
  // their own.
  EXPECT_EQ(TkyxMeasurement_TaskActivity::LogDetailsGetOf(nullptr), "(n/a)");

  // Before any start: no rate for the sample figures, no entries.
  std::unique_ptr<TTF> fresh(Create<TTF>(gsZUQ, 2));
  // With no entries the column heading line is still written, and the averages and deviations show
  // as zeros. The figures in samples show question marks, because there is no rate to convert
  // with.
  EXPECT_EQ(fresh->LogDetailsGet(),
            "0(s)+0(p); 0(X); Dms: 0.000 (\u00b1 0.000 \u00b5s; R%: 0.00 \u00b1 0.00); Ds: ? (\u00b1 ?)\r\n"
            "  ##; dB out; dB in; preAmp; d_S; \u00b1 dev; d_xC; R%; \u00b1 dev; d(re, ms)\r\n");
}

}  // namespace
}  // namespace kyx
