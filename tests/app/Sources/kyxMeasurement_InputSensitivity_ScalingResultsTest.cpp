// The result records of the level-controls scaling: the statistics of a run
// against numpy (tests/reference/make_level_scaling_stats.py), the named
// cases of the records' operations, and how two runs compare.

#include "app/Sources/kyxMeasurement_InputSensitivity_Scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using TScale = TkyxMeasurement_LevelControlsScale;
using TScaleMeasurement = TScale::_tMeasurementResult;
using TScaleStats = TScale::_tStats;
using TScaleLevelResult = TScale::_tLevelResult;

constexpr double CScaleResultsLowest = std::numeric_limits<double>::lowest();

TScaleMeasurement ScalingMeasurement(double ADC, double ARMS, double APeakAbs, double AError = 0, int64_t ATS = 0) {
  TScaleMeasurement m;
  m.Measured.DC = ADC;
  m.Measured.RMS = ARMS;
  m.Measured.PeakAbs = APeakAbs;
  m.PeakAbsMax = std::max(APeakAbs, m.PeakAbsByRMS());
  m.PeakAbsError__percents = AError;
  m.TS = ATS;
  return m;
}

// A run at ADeviation with the RMS values ARMS counted (no DC, sine peaks).
TScaleLevelResult ScalingRun(double ADeviation, double AAdjustment, const std::vector<double>& ARMS) {
  TScaleLevelResult r;
  r.Deviation = ADeviation;
  r.Adjustment = AAdjustment;
  for (double rms : ARMS) r.Stats.Append(ScalingMeasurement(0, rms, std::sqrt(2.0) * rms));
  return r;
}

// --- Statistics against numpy -----------------------------------------------------------

TEST(LevelScalingStats, MatchNumpyOnRunsOfAcquisitions) {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/level_scaling_stats.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int32_t cases = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    SCOPED_TRACE(line.substr(0, 60));
    std::istringstream fields(line);
    int32_t n = 0;
    double requested = 0;
    fields >> n >> requested;
    TScale::_tResult result;
    result.Requested.RMS = requested;
    for (int32_t i = 0; i < n; ++i) {
      double dc = 0, rms = 0, peak = 0, err = 0;
      fields >> dc >> rms >> peak >> err;
      result.Current.Stats.Append(ScalingMeasurement(dc, rms, peak, err, 100 + i));
    }
    double meanDC = 0, meanRMS = 0, meanPeak = 0, sdDC = 0, sdRMS = 0, sdPeak = 0, errRMS = 0, dev = 0, devMax = 0;
    fields >> meanDC >> meanRMS >> meanPeak >> sdDC >> sdRMS >> sdPeak >> errRMS >> dev >> devMax;
    ASSERT_FALSE(fields.fail());
    const TScaleStats& s = result.Current.Stats;
    EXPECT_EQ(s.Count, n);
    EXPECT_EQ(s.Avg.TS, 100 + n - 1);
    EXPECT_NEAR(s.Avg.Measured.DC, meanDC, 1e-15 + 1e-13 * std::fabs(meanDC));
    EXPECT_NEAR(s.Avg.Measured.RMS, meanRMS, 1e-13 * meanRMS);
    EXPECT_NEAR(s.Avg.Measured.PeakAbs, meanPeak, 1e-13 * meanPeak);
    // The spread comes from sums of squares less the square of the sum:
    // its variance is good to a few rounding units of the squared level,
    // which is all a run close together far from 0 keeps of its spread.
    const auto sdTolerance = [](double AMean, double ASD) {
      const double eps = std::numeric_limits<double>::epsilon();
      return 1e-6 * ASD + 4 * eps * AMean * AMean /
                                 std::max({ASD, std::sqrt(eps) * std::fabs(AMean), std::numeric_limits<double>::min()});
    };
    EXPECT_NEAR(s.StDev_DC(), sdDC, sdTolerance(meanDC, sdDC));
    EXPECT_NEAR(s.StDev_rms(), sdRMS, sdTolerance(meanRMS, sdRMS));
    EXPECT_NEAR(s.StDev_PeakAbs(), sdPeak, sdTolerance(meanPeak, sdPeak));
    EXPECT_NEAR(s.Err_rms(), errRMS, n > 1 ? 300 * sdTolerance(meanRMS, sdRMS) / meanRMS : 0);
    result.Current.Deviation = result.DeviationWithError__dB();
    EXPECT_NEAR(result.Current.Deviation, dev, 1e-11);
    EXPECT_NEAR(result.Current.DeviationMax(), devMax, 1e-9);
    ++cases;
  }
  EXPECT_EQ(cases, 9);
}

// --- Named cases --------------------------------------------------------------------------

TEST(LevelScalingStats, NamedCasesOfTheRecords) {
  // One counted acquisition: no spread, a repeatability of 100 % (0 for a
  // mean of 0).
  TScaleStats one;
  one.Append(ScalingMeasurement(0.01, 0.5, 0.72));
  EXPECT_EQ(one.StDev_DC(), 0);
  EXPECT_EQ(one.StDev_rms(), 0);
  EXPECT_EQ(one.StDev_PeakAbs(), 0);
  EXPECT_EQ(one.Err_rms(), 100);
  TScaleStats silent;
  silent.Append(ScalingMeasurement(0, 0, 0));
  EXPECT_EQ(silent.Err_rms(), 0);
  // No acquisition at all.
  EXPECT_EQ(TScaleStats().Err_rms(), 0);

  // 1.0, 1.1, 0.9: mean 1, sd 0.1, 30 %.
  TScaleStats three;
  for (double rms : {1.0, 1.1, 0.9}) three.Append(ScalingMeasurement(0, rms, std::sqrt(2.0) * rms));
  EXPECT_NEAR(three.Avg.Measured.RMS, 1.0, 1e-15);
  EXPECT_NEAR(three.StDev_rms(), 0.1, 1e-12);
  EXPECT_NEAR(three.Err_rms(), 30, 1e-9);

  // A spread around a mean of 0: 200 %.
  TScaleStats zeroMean;
  for (double rms : {-0.1, 0.1}) zeroMean.Append(ScalingMeasurement(0, rms, 0.2));
  EXPECT_EQ(zeroMean.Err_rms(), 200);

  // The peak of a sine on a DC: sqrt(2) RMS + |DC|; 0 for silence.
  struct PeakCase {
    double RMS, DC, Expected;
  };
  for (const PeakCase& c : {PeakCase{1, 0.1, 1.5142135623730951}, PeakCase{1, -0.1, 1.5142135623730951},
                            PeakCase{0, 0, 0}, PeakCase{0, -0.25, 0.25}, PeakCase{1e-320, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.RMS) + " / " + std::to_string(c.DC));
    EXPECT_DOUBLE_EQ(ScalingMeasurement(c.DC, c.RMS, 0).PeakAbsByRMS(), c.Expected);
  }

  // The deviation with the crest error: 0.5 raised by 2 % against 0.5.
  TScale::_tResult result;
  result.Requested.RMS = 0.5;
  result.Current.Stats.Append(ScalingMeasurement(0, 0.5, 0.5 * std::sqrt(2.0), 2));
  EXPECT_NEAR(result.DeviationWithError__dB(), 0.1720, 5e-5);
  EXPECT_NEAR(result.MaxDeviation__dB(), 0, 1e-12);
  EXPECT_NEAR(result.MinDeviation__dB(), 0, 1e-12);
  // Nothing measured: the lowest double for all three.
  TScale::_tResult empty;
  empty.Requested.RMS = 0.5;
  EXPECT_EQ(empty.DeviationWithError__dB(), CScaleResultsLowest);
  EXPECT_EQ(empty.MaxDeviation__dB(), CScaleResultsLowest);
  EXPECT_EQ(empty.MinDeviation__dB(), CScaleResultsLowest);
  // The DC counts into the maximum, not into the minimum.
  TScale::_tResult withDC;
  withDC.Requested.RMS = 0.5;
  withDC.Current.Stats.Append(ScalingMeasurement(-0.5, 0.5, 1.2));
  EXPECT_NEAR(withDC.MaxDeviation__dB(), 20 * std::log10(2.0), 1e-12);
  EXPECT_NEAR(withDC.MinDeviation__dB(), 0, 1e-12);
  // A target whose RMS is negative cannot be taken in dB.
  TScale::_tResult noTarget;
  noTarget.Requested.RMS = -0.5;
  noTarget.Current.Stats.Append(ScalingMeasurement(0, 0.5, 0.7));
  EXPECT_THROW(noTarget.DeviationWithError__dB(), EAssertionFailed);

  // The kind of a run: above only for a deviation above 0.
  for (double d : {0.5, 0.0, -0.5}) {
    TScale::_tResult r;
    r.Current.Deviation = d;
    EXPECT_EQ(r.Current_TargetKindGet(), d > 0 ? TScale::lrkAbove : TScale::lrkBelow) << d;
  }
}

TEST(LevelScalingStats, OperatorsCombineMeasuredValuesAndKeepTheLargestErrors) {
  TScaleMeasurement a = ScalingMeasurement(0.1, 0.5, 0.8, 3, 7);
  a.Err_rms = 4;
  a.Deviation = 1;
  a.Measured_rmsPrev = 0.4;
  TScaleMeasurement b = ScalingMeasurement(-0.3, 0.25, 0.4, 5, 9);
  struct Case {
    const char* Name;
    TScaleMeasurement Got;
    double DC, RMS, PeakAbs, PeakAbsMax, Error;
  };
  const Case cases[] = {
      {"a + b", a + b, -0.2, 0.75, 1.2, std::max(a.PeakAbsMax, b.PeakAbsMax), 5},
      {"a * 2", a * 2, 0.2, 1.0, 1.6, a.PeakAbsMax, 3},
      {"a / 2", a / 2, 0.05, 0.25, 0.4, a.PeakAbsMax, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_DOUBLE_EQ(c.Got.Measured.DC, c.DC);
    EXPECT_DOUBLE_EQ(c.Got.Measured.RMS, c.RMS);
    EXPECT_DOUBLE_EQ(c.Got.Measured.PeakAbs, c.PeakAbs);
    EXPECT_DOUBLE_EQ(c.Got.PeakAbsMax, c.PeakAbsMax);
    EXPECT_DOUBLE_EQ(c.Got.PeakAbsError__percents, c.Error);
    EXPECT_EQ(c.Got.Err_rms, 0);
    EXPECT_EQ(c.Got.Deviation, 0);
    EXPECT_EQ(c.Got.Measured_rmsPrev, 0);
    EXPECT_EQ(c.Got.TS, 0);
  }
}

TEST(LevelScalingStats, ResetClearsTheRunButCountsItself) {
  TScaleStats s;
  s.SkipCount = 3;
  s.SkipCountTotal = 4;
  s.R_squared = 0.5;
  s.Append(ScalingMeasurement(0.1, 0.5, 0.9, 7, 12));
  s.Reset();
  s.Reset();
  EXPECT_EQ(s.ResetCount, 2);
  EXPECT_EQ(s.SkipCount, 3);
  EXPECT_EQ(s.SkipCountTotal, 4);
  EXPECT_EQ(s.Count, 0);
  EXPECT_EQ(s.R_squared, 0);
  EXPECT_EQ(s.Avg.Measured.RMS, 0);
  EXPECT_EQ(s.Avg.PeakAbsMax, 0);
  EXPECT_EQ(s.Avg.PeakAbsError__percents, 0);
  EXPECT_EQ(s.Avg.TS, 0);
  EXPECT_EQ(s.Sum_rms.Value, 0);
  EXPECT_EQ(s.Sum_rmsSqr.Value, 0);
  // A fresh run after the reset counts alone.
  s.Append(ScalingMeasurement(0, 0.2, 0.3, 1));
  EXPECT_DOUBLE_EQ(s.Avg.Measured.RMS, 0.2);
  EXPECT_DOUBLE_EQ(s.Avg.PeakAbsError__percents, 1);

  // A level result's reset is its statistics' reset; the rest stays.
  TScaleLevelResult r = ScalingRun(-2, 1.5, {0.4, 0.41});
  r.Volumes = {10, 1.5};
  r.Reset();
  EXPECT_FALSE(r.IsValid());
  EXPECT_EQ(r.Deviation, -2);
  EXPECT_EQ(r.Adjustment, 1.5);
  EXPECT_EQ(r.Volumes, (std::vector<double>{10, 1.5}));
  EXPECT_EQ(r.Stats.ResetCount, 1);
}

// --- Comparing runs -----------------------------------------------------------------------

TEST(LevelScalingRuns, DeviationMaxMovesAwayFromTheTargetByOneDeviation) {
  // Mean 1, sd 0.1.
  EXPECT_NEAR(ScalingRun(1, 0, {1.0, 1.1, 0.9}).DeviationMax(), 1.8279, 5e-5);
  EXPECT_NEAR(ScalingRun(-1, 0, {1.0, 1.1, 0.9}).DeviationMax(), -1.8279, 5e-5);
  EXPECT_EQ(ScalingRun(-1, 0, {}).DeviationMax(), -1);
  // No spread: the deviation itself.
  EXPECT_NEAR(ScalingRun(0.7, 0, {0.5}).DeviationMax(), 0.7, 1e-15);
}

TEST(LevelScalingRuns, WhichRunIsTheBetterOfItsSide) {
  const TScaleLevelResult none = ScalingRun(-3, 1.5, {});
  const TScaleLevelResult below2 = ScalingRun(-2, 1.5, {0.40, 0.41, 0.39});
  const TScaleLevelResult below1 = ScalingRun(-1, 1.5, {0.40, 0.41, 0.39});
  const TScaleLevelResult below1Steady = ScalingRun(-1.2, 1.5, {0.40, 0.40, 0.40});
  const TScaleLevelResult below1Small = ScalingRun(-1.2, 0.5, {0.40, 0.40, 0.40});
  const TScaleLevelResult above = ScalingRun(0.5, -1.5, {0.40, 0.41, 0.39});
  const TScaleLevelResult atTarget = ScalingRun(0, 0, {0.40});
  struct Case {
    const char* Name;
    const TScaleLevelResult& Run;
    const TScaleLevelResult& Best;
    bool Better;
  };
  const Case cases[] = {
      {"anything beats no best run", none, none, true},
      {"a valid run beats no best run", below2, none, true},
      {"a run without acquisitions never beats a valid one", none, below2, false},
      {"nearer the target", below1, below2, true},
      {"farther from the target", below2, below1, false},
      {"above never replaces below", above, below2, false},
      {"below never replaces above", below1, above, false},
      // A run right on the target has no side: it replaces neither.
      {"0 does not replace a run below", atTarget, below2, false},
      {"0 does not replace a run above", atTarget, above, false},
      {"a run below does not replace 0", below1, atTarget, false},
      // -1.2 without spread against -1 with a spread of 0.1 dB: the steady
      // run's worst case is nearer.
      {"a steady run beats a spread one", below1Steady, below1, true},
      // The same deviation within the precision: the smaller adjustment wins.
      {"same deviation, smaller adjustment", below1Small, below1Steady, true},
      {"same deviation, larger adjustment", below1Steady, below1Small, false},
      {"itself is not better", below1, below1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Run.IsErrorLowerThan(c.Best, 1.5), c.Better);
  }

  // Matching the best run of a side: deviation and adjustment within the
  // precision, strictly, and a valid best run.
  EXPECT_TRUE(below1Steady.MatchDeviation(below1, 0.5));
  EXPECT_FALSE(below1Steady.MatchDeviation(below1, 0.15));
  EXPECT_FALSE(below1Small.MatchDeviation(below1Steady, 1.0));
  EXPECT_FALSE(below1.MatchDeviation(none, 10));

  // A copy of a run keeps its own levels.
  std::vector<double> levels = {10, -3};
  TScaleLevelResult source = below1;
  source.Volumes = levels;
  TScaleLevelResult copy;
  copy.UpdateFrom(source);
  source.Volumes[1] = 4.5;
  EXPECT_EQ(copy.Volumes, levels);
  EXPECT_EQ(copy.Deviation, -1);
  EXPECT_EQ(copy.Adjustment, 1.5);
  EXPECT_EQ(copy.Stats.Count, 3);
}

}  // namespace
}  // namespace kyx
