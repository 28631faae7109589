// The delay and volume-control mode stage without a task: the level lists
// of the controls, the burst statistics against numpy
// (tests/reference/make_dvcm_stats.py), the quality factor, the result
// predicates, the outcome, the directions of the controls, the front of a
// burst, the log columns and the details text of a measured grid against
// its golden file (tests/reference/make_dvcm_details.py). The results are
// filled in by hand through a probe that opens the activity's fields.

#include "app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMeasurement_SignalLevel.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "tests/app/Sources/SourcesTestFiles.h"
#include "tests/app/Sources/ValueListRowTestSupport.h"
#include "tests/app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlModeTestSupport.h"

namespace kyx {
namespace {

using TDVCM = TkyxMeasurement_DelayAndVolumeControlMode;

using test::DvcmControl;

// Opens the activity's fields, so that results can be laid out by hand.
class DvcmProbe : public TDVCM {
public:
  using TDVCM::TkyxMeasurement_DelayAndVolumeControlMode;
  using TDVCM::FResultIndex;
  using TDVCM::FResultIndexBest;
  using TDVCM::FResults;
  using TDVCM::ResultsInitialize;
};

std::unique_ptr<DvcmProbe> DvcmProbeCreate(const std::vector<TDVCM::_tLevelControl*>& AControls,
                                           int32_t AStatsCountMin) {
  std::unique_ptr<DvcmProbe> probe(Create<DvcmProbe>(AControls, 0.5, AStatsCountMin, 50.0, gsRectangleBurst, 1000.0));
  probe->ResultsInitialize(AStatsCountMin);
  return probe;
}

// A burst: accepted or not, its delay, its level at the maximum (DC, RMS,
// peak) and just before its front (DC, RMS).
TDVCM::_tDelayResult DvcmBurst(bool AAccepted, double ADuration__ms, double ADC, double ADC0, double ARMS,
                               double ARMS0, double APeak, int64_t ARefPosition = 0,
                               int64_t ADuration__samples = 0, double ATime__ms = 0) {
  TDVCM::_tDelayResult result;
  result.Accepted = AAccepted;
  result.Duration__ms = ADuration__ms;
  result.TimeReInputStarted__ms = ATime__ms;
  result.RefPosition = ARefPosition;
  result.Duration__samples = ADuration__samples;
  result.Level = {ADC, ARMS, APeak};
  result.Level0 = {ADC0, ARMS0, 0};
  return result;
}

// An accepted burst of a delay and an RMS level.
TDVCM::_tDelayResult DvcmAccepted(double ADuration__ms, double ARMS) {
  return DvcmBurst(true, ADuration__ms, 0, 0, ARMS, 0, ARMS);
}

// Records the bursts into result AIndex as the evaluation does: the entry,
// the statistics, the count.
void DvcmMeasure(DvcmProbe* AProbe, int32_t AIndex, const std::vector<TDVCM::_tDelayResult>& ABursts) {
  TDVCM::_tResult& r = AProbe->FResults[static_cast<size_t>(AIndex)];
  r.AttemptCount = 1;
  for (const TDVCM::_tDelayResult& burst : ABursts) {
    r.Delays[static_cast<size_t>(r.DelayStats.Count)] = burst;
    r.DelayStats.Append(burst);
    ++r.DelayStats.Count;
  }
}

// --- Level lists --------------------------------------------------------------------------

TEST(DvcmLevels, EachRangeGetsTheLevelsOfTheFirstRuleThatFits) {
  struct Case {
    const char* Name;
    double Min, Max, Step;
    bool Valid;
    bool HasDefault;
    double Default;
    std::vector<double> Levels;
  };
  const Case cases[] = {
      // A preamplifier of a few coarse steps: its two lowest settings apart.
      {"coarse 0..30/10", 0, 30, 10, true, false, 0, {0, 20}},
      // Wide around 0 dB: up, flat, down by 18.
      {"wide -96..30/1", -96, 30, 1, true, false, 0, {18, 0, -18}},
      // Wide below 0 dB: 15 dB apart from a sixth of the span above the default.
      {"attenuator -50..0/0.5", -50, 0, 0.5, true, true, -20, {-11.5, -26.5, -41.5}},
      // Narrow: a step (at least 1 dB) in from either end.
      {"narrow -12..12/0.5", -12, 12, 0.5, true, false, 0, {11, -11}},
      {"narrow -10.5..12/1.5", -10.5, 12, 1.5, true, false, 0, {10.5, -9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DvcmControl control(c.Min, c.Max, c.Step, c.Valid);
    EXPECT_EQ(TDVCM::VolumeLevelsOf(*control.Control(c.HasDefault ? &c.Default : nullptr)), c.Levels);
  }
  // Without a valid range the control stays where it is.
  DvcmControl invalid(0, 0, 0, false);
  invalid.Value = 3.5;
  EXPECT_EQ(TDVCM::VolumeLevelsOf(*invalid.Control()), (std::vector<double>{3.5}));
}

TEST(DvcmLevels, TheResultsAreTheProductOfTheListsEachLaidOutEmpty) {
  DvcmControl preamp(-96, 30, 1), volume(0, 30, 10);
  std::unique_ptr<DvcmProbe> probe = DvcmProbeCreate({preamp.Control(), volume.Control()}, 7);
  EXPECT_EQ(probe->VolumeLevelsGet(), (std::vector<std::vector<double>>{{18, 0, -18}, {0, 20}}));
  ASSERT_EQ(probe->ResultsGet().size(), 6u);
  for (const TDVCM::_tResult& r : probe->ResultsGet()) {
    EXPECT_EQ(r.VolumeLevelIndices, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(r.Delays.size(), 7u);
    EXPECT_EQ(r.Noise.size(), 1u);
    EXPECT_EQ(r.DelayStats.Count, 0);
    EXPECT_EQ(r.AttemptCount, 0);
  }
  // Nothing is measured yet.
  EXPECT_EQ(probe->ResultIndexGet(), -1);
  EXPECT_EQ(probe->ResultIndexBestGet(), -1);
}

// --- Statistics ---------------------------------------------------------------------------

struct DvcmStatsCase {
  std::string Name;
  std::vector<double> Delays, RMS;
  double DelayMean = 0, DelayStDev = 0, RMSMean = 0, RMSStDev = 0;
};

std::vector<DvcmStatsCase> DvcmStatsLoad() {
  std::vector<DvcmStatsCase> result;
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/dvcm_stats.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string tag;
    int32_t n = 0;
    DvcmStatsCase c;
    f >> tag >> c.Name >> n;
    if (tag != "case" || n <= 0) continue;
    c.Delays.resize(static_cast<size_t>(n));
    c.RMS.resize(static_cast<size_t>(n));
    for (double& d : c.Delays) f >> d;
    for (double& r : c.RMS) f >> r;
    f >> c.DelayMean >> c.DelayStDev >> c.RMSMean >> c.RMSStDev;
    if (!f.fail()) result.push_back(c);
  }
  return result;
}

TEST(DvcmStats, DeviationsAndMeansAreNumpysAroundTheMean) {
  const std::vector<DvcmStatsCase> cases = DvcmStatsLoad();
  ASSERT_GE(cases.size(), 8u) << "reference data missing";
  for (const DvcmStatsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    DvcmControl control(0, 0, 0, false);
    std::unique_ptr<DvcmProbe> probe = DvcmProbeCreate({control.Control()}, static_cast<int32_t>(c.Delays.size()));
    std::vector<TDVCM::_tDelayResult> bursts;
    for (size_t i = 0; i < c.Delays.size(); ++i) bursts.push_back(DvcmAccepted(c.Delays[i], c.RMS[i]));
    DvcmMeasure(probe.get(), 0, bursts);
    probe->FResultIndex = 0;
    const TDVCM::_tDelayStats& stats = probe->ResultsGet()[0].DelayStats;
    EXPECT_EQ(stats.AcceptedCount, static_cast<int32_t>(c.Delays.size()));
    // The sums of squares lose the digits that the square of the mean
    // takes: about 1e-16 of mean², seen by the deviation divided by itself
    // (at 2 s with microseconds of jitter, a few nanoseconds).
    const double tolerance = 1e-7 * c.DelayStDev + 1e-15 * c.DelayMean * c.DelayMean / c.DelayStDev;
    EXPECT_NEAR(stats.StDev_Duration__ms(), c.DelayStDev, tolerance);
    EXPECT_NEAR(stats.Delay_99_7p_Deviation__ms(), 3 * c.DelayStDev, 3 * tolerance);
    EXPECT_NEAR(stats.Avg.Level.RMSRectified, c.RMSMean, 1e-12);
    // The per-control view of the same bursts: the RMS mean and its
    // deviation, three of them either side.
    const std::vector<TDVCM::_tControlVolumeStats> view = probe->ControlVolumeStatsGet(0);
    ASSERT_EQ(view.size(), 1u);
    ASSERT_EQ(view[0].Measurements.size(), 1u);
    const TDVCM::_tControlVolumeMeasurement& m = view[0].Measurements[0];
    EXPECT_NEAR(m.RMSAvg, c.RMSMean, 1e-12);
    EXPECT_NEAR(m.RMSStDev, c.RMSStDev, 1e-9);
    EXPECT_NEAR(m.RMSRange3S.From_, c.RMSMean - 3 * c.RMSStDev, 1e-8);
    EXPECT_NEAR(m.RMSRange3S.To_, c.RMSMean + 3 * c.RMSStDev, 1e-8);
  }
}

// The delay the statistics keep is one burst's (the loudest when it came),
// not the mean; the deviation must still be taken around the mean, or the
// kept burst's offset from the mean counts as spread.
TEST(DvcmStats, TheDeviationIsAroundTheMeanNotAroundTheKeptDelay) {
  TDVCM::_tDelayStats stats;
  for (const auto& [d, r] : std::vector<std::pair<double, double>>{{10.0, 0.5}, {10.2, 0.1}, {10.4, 0.1}, {10.6, 0.1}})
    stats.Append(DvcmAccepted(d, r));
  EXPECT_EQ(stats.Avg.Duration__ms, 10.0);
  // numpy.std([10.0, 10.2, 10.4, 10.6], ddof=1); around 10.0 it would be 0.4320.
  EXPECT_NEAR(stats.StDev_Duration__ms(), 0.2581988897471611, 1e-12);
  EXPECT_NEAR(stats.Delay_99_7p_Deviation__ms(), 3 * 0.2581988897471611, 1e-12);
}

TEST(DvcmStats, AppendCountsOnlyAcceptedBurstsButEveryLevelRaisesTheMaximum) {
  TDVCM::_tDelayStats stats;
  // A later burst takes over the delay unless the levels so far outweigh it.
  EXPECT_TRUE(stats.Append(DvcmBurst(true, 12.0, 0.01, 0.001, 0.2, 0.02, 0.4)));
  EXPECT_EQ(stats.Avg.Duration__ms, 12.0);
  EXPECT_TRUE(stats.Append(DvcmBurst(true, 13.0, 0.03, 0.003, 0.3, 0.04, 0.6)));
  EXPECT_EQ(stats.Avg.Duration__ms, 13.0);  // 1 × 0.2 is not above 0.3
  EXPECT_FALSE(stats.Append(DvcmBurst(true, 14.0, 0.02, 0.002, 0.25, 0.03, 0.5)));
  EXPECT_EQ(stats.Avg.Duration__ms, 13.0);  // 2 × 0.25 is above 0.25
  // A rejected burst leaves the means alone but may raise the maximum.
  EXPECT_TRUE(stats.Append(DvcmBurst(false, 99.0, 0.5, 0.5, 0.9, 0.9, 1.0)));
  EXPECT_EQ(stats.AcceptedCount, 3);
  EXPECT_DOUBLE_EQ(stats.RMSMax, 0.9);
  EXPECT_DOUBLE_EQ(stats.Avg.Level.DC, 0.02);
  EXPECT_DOUBLE_EQ(stats.Avg.Level.RMSRectified, 0.25);
  EXPECT_DOUBLE_EQ(stats.Avg.Level.PeakFS, 0.5);
  EXPECT_DOUBLE_EQ(stats.Avg.Level0.DC, 0.002);
  EXPECT_DOUBLE_EQ(stats.Avg.Level0.RMSRectified, 0.03);
  EXPECT_DOUBLE_EQ(stats.Sum_rmsSqr.Value, 0.04 + 0.09 + 0.0625);
  // The averaged record keeps no burst's position.
  EXPECT_FALSE(stats.Avg.Accepted);
  EXPECT_EQ(stats.Avg.RefPosition, 0);
  EXPECT_EQ(stats.Avg.TimeReInputStarted__ms, 0);
  EXPECT_NEAR(stats.RMSMax__dB(), 20 * std::log10(0.9), 1e-12);
  EXPECT_EQ(TDVCM::_tDelayStats().RMSMax__dB(), -120);
  // One burst has no spread.
  TDVCM::_tDelayStats one;
  one.Append(DvcmAccepted(5, 0.1));
  EXPECT_EQ(one.StDev_Duration__ms(), 0);
}

TEST(DvcmStats, QualityWeighsLevelAgainstSynchronisation) {
  struct Case {
    const char* Name;
    double RMSMax;
    double Deviation__samples;  // of two bursts around 10 ms at 48 samples/ms
    double Q;
  };
  const Case cases[] = {
      {"level at the middle", 0.5, 0, 1.0},
      {"near full scale", 0.95, 0, 0.745},
      {"near silence", 0.05, 0, 0.715},
      {"falling towards 0.9", 0.8, 0, 0.3 * 0.25 + 0.7},
      // 96 samples of deviation halve the synchronisation share.
      {"96 samples", 0.5, 96, 0.3 + 0.35},
      // A sample or less is no deviation; 192 and more leave no share.
      {"half a sample", 0.5, 0.5, 1.0},
      {"beyond 192", 0.5, 400, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDVCM::_tDelayStats stats;
    // Two bursts h apart deviate by h / sqrt(2); three of those are D.
    const double d__ms = c.Deviation__samples / 48;
    const double h = d__ms / 3 * std::sqrt(2.0);
    stats.Append(DvcmAccepted(10 - h / 2, c.RMSMax));
    stats.Append(DvcmAccepted(10 + h / 2, c.RMSMax));
    stats.Avg.Duration__ms = 10;
    stats.Avg.Duration__samples = 480;
    EXPECT_NEAR(stats.Delay_99_7p_Deviation__ms(), d__ms, 1e-9);
    EXPECT_NEAR(stats.Q_Factor(), c.Q, 1e-9);
  }
  // Without a delay in samples, the deviation in ms counts in 192ths.
  TDVCM::_tDelayStats stats;
  stats.RMSMax = 0.5;
  EXPECT_NEAR(stats.Q_Factor(), 1.0, 1e-12);
  TDVCM::_tDelayStats worse = stats;
  worse.RMSMax = 0.2;
  EXPECT_TRUE(stats.IsBetterThan(worse));
  EXPECT_FALSE(worse.IsBetterThan(stats));
  EXPECT_FALSE(stats.IsBetterThan(stats));
}

TEST(DvcmStats, ResultPredicates) {
  TDVCM::_tResult r;
  r.Delays.resize(4);
  // The delay may lie a hair (less than a sample at 44.1 kHz) below 0.
  r.DelayStats.Avg.Duration__ms = -0.02;
  EXPECT_TRUE(r.IsDurationValid());
  r.DelayStats.Avg.Duration__ms = -0.03;
  EXPECT_FALSE(r.IsDurationValid());

  // In sync: every burst evaluated and more than 80 % accepted.
  r.DelayStats.Avg.Duration__ms = 12;
  r.DelayStats.Count = 3;
  r.DelayStats.AcceptedCount = 3;
  EXPECT_FALSE(r.IsDone());
  EXPECT_FALSE(r.IsSyncValid());
  r.DelayStats.Count = 4;
  EXPECT_TRUE(r.IsDone());
  EXPECT_FALSE(r.IsSyncValid());  // 3 of 4 is not above 80 %
  r.DelayStats.AcceptedCount = 4;
  EXPECT_TRUE(r.IsSyncValid());
  // Accurate: a deviation within the allowance, or a long delay.
  r.DelayStats.Sum_Duration__ms = 48;
  r.DelayStats.Sum_Duration__msSqr = 4 * 144 + 3 * 0.01 * 0.01;  // deviation 0.01, D 0.03
  EXPECT_NEAR(r.DelayStats.Delay_99_7p_Deviation__ms(), 0.03, 1e-6);
  EXPECT_TRUE(r.IsAccuracyValid(0.05));
  EXPECT_FALSE(r.IsAccuracyValid(0.02));
  EXPECT_TRUE(r.IsSyncOK(0.05));
  EXPECT_FALSE(r.IsSyncOK(0.02));
  r.DelayStats.Avg.Duration__ms = 100.5;
  EXPECT_TRUE(r.IsAccuracyValid(0.02));

  // No signal: three bursts all rejected at a near-silent input.
  TDVCM::_tResult quiet;
  quiet.Delays.resize(7);
  quiet.DelayStats.Count = 2;
  quiet.DelayStats.RMSMax = 0.0004;
  EXPECT_FALSE(quiet.NoSignal());
  quiet.DelayStats.Count = 3;
  EXPECT_TRUE(quiet.NoSignal());
  quiet.DelayStats.RMSMax = 0.0006;
  EXPECT_FALSE(quiet.NoSignal());
  quiet.DelayStats.RMSMax = 0.0004;
  quiet.DelayStats.AcceptedCount = 1;
  EXPECT_FALSE(quiet.NoSignal());
}

// --- Outcome ------------------------------------------------------------------------------

class DvcmOutcome : public ::testing::Test {
protected:
  // Two controls of two levels each, three bursts per combination.
  void SetUp() override { FProbe = DvcmProbeCreate({FPreamp.Control(), FVolume.Control()}, 3); }

  DvcmControl FPreamp{0, 30, 10};
  DvcmControl FVolume{-10.5, 12, 1.5};
  std::unique_ptr<DvcmProbe> FProbe;
};

TEST_F(DvcmOutcome, TheDelayIsTheBestResultsLessItsDeviationNeverBelowZero) {
  EXPECT_EQ(TDVCM::Delay__msCalculateOf(nullptr), 0);
  EXPECT_EQ(TDVCM::Delay_99_7p_Deviation__msGetOf(nullptr), 0);
  EXPECT_EQ(FProbe->Delay__msCalculate(), 0);
  EXPECT_FALSE(FProbe->IsSyncOK());
  EXPECT_FALSE(FProbe->IsLevelOKCheck());

  // 5.0 ms with a deviation of 6.0 ms: never a negative delay.
  DvcmMeasure(FProbe.get(), 0, {DvcmAccepted(5, 0.5), DvcmAccepted(3, 0.1), DvcmAccepted(7, 0.1)});
  FProbe->FResultIndex = 0;
  EXPECT_EQ(FProbe->Delay__msCalculate(), 0);  // no best result yet
  FProbe->FResultIndexBest = 0;
  EXPECT_NEAR(FProbe->Delay_99_7p_Deviation__msGet(), 6.0, 1e-9);
  EXPECT_EQ(FProbe->Delay__msCalculate(), 0);

  // Around 12.5 ms with little spread; the kept delay is the second
  // burst's (as loud as the first).
  DvcmMeasure(FProbe.get(), 1, {DvcmAccepted(12.5, 0.5), DvcmAccepted(12.49, 0.5), DvcmAccepted(12.51, 0.5)});
  FProbe->FResultIndex = 1;
  FProbe->FResultIndexBest = 1;
  EXPECT_NEAR(FProbe->Delay_99_7p_Deviation__msGet(), 0.03, 1e-9);
  EXPECT_NEAR(FProbe->Delay__msCalculate(), 12.46, 1e-9);
  FProbe->DelayDeviationMax__msSet(0.05);
  EXPECT_TRUE(FProbe->IsSyncOK());
  FProbe->DelayDeviationMax__msSet(0.02);
  EXPECT_FALSE(FProbe->IsSyncOK());
}

TEST_F(DvcmOutcome, TheLevelIsOKByTheBestResultsMaximumAndItsSynchronisation) {
  struct Case {
    const char* Name;
    double RMS;
    double Spread__ms;     // of the three accepted bursts around 12 ms
    int32_t Rejected;      // of the three bursts
    double DeviationMax;   // DelayDeviationMax__ms
    bool OK;
  };
  const Case cases[] = {
      {"loud", 0.06, 5, 1, 0.05, true},
      {"moderate and in sync", 0.006, 0.001, 0, 0.05, true},
      {"moderate out of sync", 0.006, 0.1, 0, 0.05, false},
      // Faint: synchronised well within a tenth of the allowance.
      {"faint and tight", 0.002, 0.0001, 0, 0.05, true},
      {"faint, in sync but not tight", 0.002, 0.003, 0, 0.05, false},
      {"faint, a burst missing", 0.002, 0.0001, 1, 0.05, false},
      {"silent", 0.0009, 0.0001, 0, 0.05, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    std::vector<TDVCM::_tDelayResult> bursts;
    for (int32_t i = 0; i < 3; ++i)
      bursts.push_back(i < c.Rejected ? DvcmBurst(false, 0, 0, 0, c.RMS / 2, 0, 0)
                                      : DvcmAccepted(12 + (i - 1) * c.Spread__ms, c.RMS));
    DvcmMeasure(FProbe.get(), 0, bursts);
    FProbe->FResultIndex = 0;
    FProbe->FResultIndexBest = 0;
    FProbe->DelayDeviationMax__msSet(c.DeviationMax);
    EXPECT_EQ(FProbe->IsLevelOKCheck(), c.OK);
  }
  // Without a best result, any loud burst so far will do.
  SetUp();
  DvcmMeasure(FProbe.get(), 0, {DvcmBurst(false, 0, 0, 0, 0.04, 0, 0)});
  DvcmMeasure(FProbe.get(), 1, {DvcmBurst(false, 0, 0, 0, 0.051, 0, 0)});
  FProbe->FResultIndex = 0;
  EXPECT_FALSE(FProbe->IsLevelOKCheck());
  FProbe->FResultIndex = 1;
  EXPECT_TRUE(FProbe->IsLevelOKCheck());
  EXPECT_FALSE(FProbe->IsSyncOK());
}

// --- Directions ---------------------------------------------------------------------------

class DvcmDirections : public ::testing::Test {
protected:
  // One control of three levels in the order the lists give them (18, 0,
  // -18 dB: falling); result i measured at level i with bursts of the RMS
  // levels given.
  void Measure(const std::vector<std::vector<double>>& ALevels) {
    FProbe = DvcmProbeCreate({FControl.Control()}, 3);
    for (size_t i = 0; i < ALevels.size(); ++i) {
      TDVCM::_tResult& r = FProbe->FResults[i];
      r.VolumeLevelIndices = {static_cast<int32_t>(i)};
      std::vector<TDVCM::_tDelayResult> bursts;
      for (double rms : ALevels[i]) bursts.push_back(rms > 0 ? DvcmAccepted(12, rms) : DvcmBurst(false, 0, 0, 0, 0, 0, 0));
      DvcmMeasure(FProbe.get(), static_cast<int32_t>(i), bursts);
      FProbe->FResultIndex = static_cast<int32_t>(i);
    }
  }

  DvcmControl FControl{-96, 30, 1};
  std::unique_ptr<DvcmProbe> FProbe;
};

TEST_F(DvcmDirections, SeparatedRangesTellTheDirection) {
  struct Case {
    const char* Name;
    std::vector<std::vector<double>> Levels;  // at 18, 0, -18 dB
    int32_t Direction;
  };
  const Case cases[] = {
      // Louder at the higher setting, in every pair.
      {"raising lifts", {{0.8, 0.81, 0.79}, {0.1, 0.11, 0.09}, {0.012, 0.013, 0.011}}, 1},
      {"raising lowers", {{0.012, 0.013, 0.011}, {0.1, 0.11, 0.09}, {0.8, 0.81, 0.79}}, -1},
      // Ranges that overlap everywhere tell nothing.
      {"overlapping", {{0.1, 0.3, 0.2}, {0.15, 0.25, 0.2}, {0.1, 0.3, 0.2}}, 0},
      // Rising for one pair, falling for another.
      {"mixed", {{0.1, 0.11, 0.09}, {0.8, 0.81, 0.79}, {0.012, 0.013, 0.011}}, 0},
      // A level without accepted bursts takes no part.
      {"one level silent", {{0.8, 0.81, 0.79}, {0, 0, 0}, {0.012, 0.013, 0.011}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Measure(c.Levels);
    EXPECT_EQ(FProbe->VolumeControlDirectionCalculate(0), c.Direction);
  }
}

TEST_F(DvcmDirections, NothingIsToldBeforeASecondCombinationWasMeasured) {
  FProbe = DvcmProbeCreate({FControl.Control()}, 3);
  EXPECT_EQ(FProbe->VolumeControlDirectionCalculate(0), 0);  // nothing measured
  Measure({{0.8, 0.81, 0.79}});
  EXPECT_EQ(FProbe->VolumeControlDirectionCalculate(0), 0);
  // The second combination without an accepted burst.
  Measure({{0.8, 0.81, 0.79}, {0, 0, 0}});
  EXPECT_EQ(FProbe->VolumeControlDirectionCalculate(0), 0);
  Measure({{0.8, 0.81, 0.79}, {0.1, 0.11, 0.09}});
  EXPECT_EQ(FProbe->VolumeControlDirectionCalculate(0), 1);
  EXPECT_THROW(FProbe->VolumeControlDirectionCalculate(1), ERangeError);
}

TEST_F(DvcmDirections, EachResultFillsTheSlotOfTheOtherControlsLevels) {
  // Three controls of 2, 3 and 2 levels: for the middle control the slot is
  // the first control's index times 2 plus the last control's.
  DvcmControl a(0, 30, 10), b(-96, 30, 1), c(-10.5, 12, 1.5);
  FProbe = DvcmProbeCreate({a.Control(), b.Control(), c.Control()}, 1);
  ASSERT_EQ(FProbe->ResultsGet().size(), 12u);
  TDVCM::_tResult& r = FProbe->FResults[5];
  r.VolumeLevelIndices = {1, 2, 1};
  DvcmMeasure(FProbe.get(), 5, {DvcmAccepted(12, 0.25)});
  FProbe->FResultIndex = 5;
  const std::vector<TDVCM::_tControlVolumeStats> stats = FProbe->ControlVolumeStatsGet(1);
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[2].Level, -18);
  ASSERT_EQ(stats[2].Measurements.size(), 4u);
  const TDVCM::_tControlVolumeMeasurement& m = stats[2].Measurements[3];
  EXPECT_EQ(m.AcceptedCount, 1);
  EXPECT_EQ(m.LevelsOther, (std::vector<double>{20, -9}));
  EXPECT_EQ(m.RMSAvg, 0.25);
  EXPECT_EQ(m.RMSStDev, 0);
  // The same slot filled twice is a broken grid.
  FProbe->FResults[4].VolumeLevelIndices = {1, 2, 1};
  DvcmMeasure(FProbe.get(), 4, {DvcmAccepted(12, 0.25)});
  EXPECT_THROW(FProbe->ControlVolumeStatsGet(1), EAssertionFailed);
}

// --- Front --------------------------------------------------------------------------------

TEST(DvcmFront, TheFrontIsTheFirstRiseAboveTheFirstStepBeforeTheMaximum) {
  struct Case {
    const char* Name;
    std::vector<double> Values;
    int32_t Window;
    int32_t IndexMax, Front;
  };
  // A floor of 0.1 rising to 1.0: the first step is 0.1 + 0.9 / 19 = 0.147.
  const std::vector<double> rise = {0.1, 0.1, 0.1, 0.1, 0.12, 0.14, 0.15, 0.5, 0.9, 1.0, 0.8};
  const Case cases[] = {
      {"rise", rise, 8, 9, 6},
      // A window of two samples before the maximum: its floor is 0.5 (at
      // index 7), its first step 0.526, passed at index 8.
      {"window of two", rise, 2, 9, 8},
      // Floor 0.15 at index 6, first step 0.195, passed at index 7.
      {"window of three", rise, 3, 9, 7},
      // The maximum at the first sample: nothing before it.
      {"maximum first", {1.0, 0.5, 0.2}, 4, 0, -1},
      // Nothing between the floor and the maximum.
      {"a jump", {0.1, 0.1, 1.0}, 4, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int32_t iMax = -2;
    EXPECT_EQ(TDVCM::FrontFind(c.Values.data(), static_cast<int32_t>(c.Values.size()), c.Window, iMax), c.Front);
    EXPECT_EQ(iMax, c.IndexMax);
  }
  int32_t iMax = 0;
  EXPECT_EQ(TDVCM::FrontFind(nullptr, 0, 4, iMax), -1);
  EXPECT_EQ(iMax, -1);
}

// --- Log ----------------------------------------------------------------------------------

using DvcmColumns = test::TValueListRow::TColumns;

DvcmColumns DvcmLogOf(const TDVCM* AActivity) {
  IRef<test::TValueListRow> row(new test::TValueListRow());
  TDVCM::LogAddOf(AActivity, IRef<IkyxValueListBuilder>(row.get()));
  return row->Columns;
}

TEST_F(DvcmOutcome, TheLogShowsTheBestOrTheLastEvaluatedCombination) {
  const DvcmColumns empty = {{"D, ms", ""}, {"±, ms", ""}, {"D.OK", ""}, {"r#", ""},
                             {"RMS max", ""}, {"..dB", ""}, {"a#", ""}};
  EXPECT_EQ(DvcmLogOf(nullptr), empty);
  // Before the first combination there is nothing to show from.
  EXPECT_THROW(DvcmLogOf(FProbe.get()), ERangeError);
  std::string details;
  EXPECT_THROW(FProbe->LogDetailsGetInternal(details), ERangeError);

  // The first combination without an evaluated burst yet.
  FProbe->FResultIndex = 0;
  FProbe->FResults[0].AttemptCount = 1;
  EXPECT_EQ(DvcmLogOf(FProbe.get()), (DvcmColumns{{"D, ms", ".00"}, {"±, ms", ".0000"}, {"D.OK", ""}, {"r#", ""},
                                                  {"RMS max", ""}, {"..dB", ""}, {"a#", ""}}));
  // Combination 0 is done without a best; 1 has started: 0 is shown.
  DvcmMeasure(FProbe.get(), 0, {DvcmBurst(false, 0, 0, 0, 0.0004, 0, 0)});
  FProbe->FResults[0].AttemptCount = 2;
  FProbe->FResultIndex = 1;
  FProbe->FResults[1].AttemptCount = 1;
  EXPECT_EQ(DvcmLogOf(FProbe.get()), (DvcmColumns{{"D, ms", ".00"}, {"±, ms", ".0000"}, {"D.OK", ""}, {"r#", "0"},
                                                  {"RMS max", ".000"}, {"..dB", "-68.0"}, {"a#", "2"}}));
  // Once 1 has a burst, it is shown.
  DvcmMeasure(FProbe.get(), 1, {DvcmAccepted(12.5, 0.52)});
  EXPECT_EQ(DvcmLogOf(FProbe.get())[3], (std::pair<std::string, std::string>{"r#", "1"}));
  // The best result, marked.
  DvcmMeasure(FProbe.get(), 1, {DvcmAccepted(12.49, 0.52), DvcmAccepted(12.51, 0.52)});
  FProbe->FResultIndexBest = 1;
  FProbe->FResultIndex = 2;
  EXPECT_EQ(DvcmLogOf(FProbe.get()), (DvcmColumns{{"D, ms", "12.46"}, {"±, ms", ".0300"}, {"D.OK", "*"}, {"r#", "1"},
                                                  {"RMS max", ".520"}, {"..dB", "-5.7"}, {"a#", "1"}}));
}

// The grid of the reference script: two controls of two levels, the fourth
// combination under way with one rejected burst, the third the best.
TEST(DvcmDetails, TheDetailsTextOfAMeasuredGrid) {
  DvcmControl preamp(0, 30, 10), volume(-10.5, 12, 1.5);
  std::unique_ptr<DvcmProbe> probe = DvcmProbeCreate({preamp.Control(), volume.Control()}, 3);
  const std::vector<std::vector<int32_t>> indices = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (size_t i = 0; i < indices.size(); ++i) {
    probe->FResults[i].VolumeLevelIndices = indices[i];
    probe->FResults[i].Noise[0] = {0.0001, 0.00002, 0.0001};
  }
  DvcmMeasure(probe.get(), 0,
              {DvcmBurst(true, 12.5, 0.001, 0.0001, 0.1, 0.002, 0.3, 96600, 600, 2012.5),
               DvcmBurst(true, 12.52, 0.0012, 0.0001, 0.12, 0.002, 0.33, 192601, 601, 4012.52),
               DvcmBurst(true, 12.48, 0.0011, 0.0002, 0.11, 0.003, 0.31, 288599, 599, 6012.48)});
  DvcmMeasure(probe.get(), 1,
              {DvcmBurst(true, 12.5, 0.0001, 0.00001, 0.012, 0.0002, 0.03, 96600, 600, 2012.5),
               DvcmBurst(false, 0, 0.0001, 0.00001, 0.0003, 0.0002, 0.001),
               DvcmBurst(true, 12.6, 0.0001, 0.00001, 0.013, 0.0002, 0.032, 192605, 605, 4012.6)});
  DvcmMeasure(probe.get(), 2,
              {DvcmBurst(true, 12.51, 0.002, 0.0003, 0.5, 0.01, 0.9, 96600, 600, 2012.51),
               DvcmBurst(true, 12.49, 0.0021, 0.0003, 0.52, 0.01, 0.92, 192599, 599, 4012.49),
               DvcmBurst(true, 12.5, 0.0019, 0.0002, 0.51, 0.012, 0.91, 288600, 600, 6012.5)});
  DvcmMeasure(probe.get(), 3, {DvcmBurst(false, 0, 0.0005, 0.0004, 0.06, 0.05, 0.1)});
  probe->FResultIndex = 3;
  probe->FResultIndexBest = 2;
  preamp.Value = 20;
  volume.Value = -9;

  const std::string golden =
      SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/DelayAndVolumeControlMode_Details.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(probe->LogDetailsGet(), golden);
  // The kept delay of the best combination is one burst's (12.49 ms), its
  // deviation the spread around the mean 12.50 ms.
  EXPECT_EQ(probe->ResultsGet()[2].DelayStats.Avg.Duration__ms, 12.49);
  EXPECT_NEAR(probe->Delay_99_7p_Deviation__msGet(), 0.03, 1e-9);
}

}  // namespace
}  // namespace kyx
