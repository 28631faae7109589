/*
 * Checks a correlator that finds by how many samples a response lags a known stimulus and how
 * strongly the two agree, in percent. The fixture gives the stimulus to Setup, which has to come
 * first, then copies each response into a slot, stamps it and hands it to Process. Two results
 * come back: Delay, searched within the bounds, and DelayFullRange, searched without them. The
 * responses are mostly streams shifted by a known amount, so the shift is the expected delay; a
 * numpy reference supplies further cases. Other tests cover the index ranges, refused bounds, the
 * log, the callbacks and allocations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement_XCorr.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/kyxMediaServerTask_RTA_Measurement_XCorrTestSignals.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using MediaServerTask_RTA_Measurement::_tDelay;
using MediaServerTask_RTA_Measurement::_tLogEntry;
using MediaServerTask_RTA_Measurement::_tXCorr;
using MediaServerTask_RTA_Measurement::CXCorrNone;
using test::XCorrShifted;
using test::XCorrStream;

IRef<IkyxVectorOfDouble> XCorrVector(const std::vector<double>& AValues) {
  return TkyxVectorOfDouble::CoCreate(AValues);
}

// Owns the correlator and a response slot of the stimulus length.
class XCorrFixture : public ::testing::Test {
protected:
  void TearDown() override {
    delete FSlot;
    delete FXCorr;
  }

  void SetupWith(const std::vector<double>& AStimulus, bool ACircular = true) {
    FXCorr->Setup(XCorrVector(AStimulus), ACircular);
  }
  // Processes AResponse under the stamp APosition.
  void ProcessWith(const std::vector<double>& AResponse, int64_t APosition = 1000) {
    const int32_t n = static_cast<int32_t>(AResponse.size());
    // Keeps the slot while the length stays the same, so repeated responses of one length need no
    // new one; the allocation test relies on its first call having made the slot.
    if (FSlot == nullptr || FSlot->Dimention() != n) {
      delete FSlot;
      FSlot = Create<TkyxDataSlotVectorOfDouble>(n);
    }
    std::copy(AResponse.begin(), AResponse.end(), FSlot->Buffer->PDataGet());
    // Stamps the slot after the samples are in place. The position set here is the one found later
    // in the result's stamp and in the log.
    FSlot->Updated(APosition);
    FXCorr->Process(FSlot);
  }

  _tXCorr* FXCorr = Create<_tXCorr>();
  TkyxDataSlotVectorOfDouble* FSlot = nullptr;
};

// --- Results -----------------------------------------------------------------------

TEST(XCorrDelay, RecordOperations) {
  _tDelay none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.Samples, CXCorrNone);

  _tDelay a = _tDelay::Create(12, 80.0);
  _tDelay b = _tDelay::Create(12, 30.0);
  EXPECT_TRUE(a.IsValid());
  // The ratios are 80 and 30, yet the two count as equal: the comparison looks at the samples
  // alone.
  EXPECT_TRUE(a.IsEqualTo(b));
  b.Assign(13, 80.0);
  EXPECT_FALSE(a.IsEqualTo(b));
  a.Reset();
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(a.Ratio__percents, 0.0);

  const _tLogEntry entry = _tLogEntry::Create(4800, -7, _tDelay::Create(3, 90.0), _tDelay::Create(-2, 95.0));
  EXPECT_EQ(entry.Position, 4800);
  EXPECT_EQ(entry.DelayMin, -7);
  EXPECT_EQ(entry.Delay.Samples, 3);
  EXPECT_EQ(entry.DelayFullRange.Samples, -2);
  EXPECT_EQ(entry.DelayFullRange.Ratio__percents, 95.0);
}

TEST_F(XCorrFixture, NewCorrelatorIsIdleWithoutBounds) {
  EXPECT_TRUE(FXCorr->CircularPaddingEnabled());
  EXPECT_EQ(FXCorr->RatioThreshold__percents(), 25.0);
  // The value of a bound that is not set, one above the lowest int32_t. The lowest value itself is
  // no such mark, and a later test has it refused as a lower bound.
  EXPECT_EQ(FXCorr->DelayMax(), -2147483647);
  EXPECT_EQ(FXCorr->DelayMin(), -2147483647);
  EXPECT_FALSE(FXCorr->Delay().IsValid());
  EXPECT_FALSE(FXCorr->DelayFullRange().IsValid());
  EXPECT_FALSE(FXCorr->IsCorrectionValid());
  EXPECT_FALSE(FXCorr->IsActive());
  EXPECT_EQ(FXCorr->Response(), nullptr);
  EXPECT_EQ(FXCorr->Log()->Capacity(), 100);
  // Assigning bounds before any set-up only stores them.
  FXCorr->DelayMaxSet(0);
  EXPECT_EQ(FXCorr->DelayMax(), 0);
}

// --- Layout ------------------------------------------------------------------------

TEST_F(XCorrFixture, EightSampleSetupLayout) {
  const std::vector<double> stimulus = XCorrStream(7, 8);
  SetupWith(stimulus);
  EXPECT_TRUE(FXCorr->IsActive());
  EXPECT_EQ(FXCorr->CircularPaddingLeft(), 3);
  EXPECT_EQ(FXCorr->CircularPaddingRight(), 5);
  ASSERT_NE(FXCorr->Response(), nullptr);
  EXPECT_EQ(FXCorr->Response()->Dimention(), 16);
  EXPECT_EQ(FXCorr->ResponseReceived()->Dimention(), 8);
  EXPECT_EQ(FXCorr->Result()->Dimention(), 32);
  EXPECT_EQ(FXCorr->ResultIndex_ZeroDelay(), 2);
  // Delays 0 .. 7, then -2 .. -1 and, wrapped to the end, -9 .. -3: the
  // negative lags are those of one period and one sample, as many as were
  // cut below index 0.
  ASSERT_EQ(FXCorr->ResultIndexCount(), 3);
  const int32_t expected[3][2] = {{2, 9}, {0, 1}, {25, 31}};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(FXCorr->ResultIndices(i).From_, expected[i][0]) << "range " << i;
    EXPECT_EQ(FXCorr->ResultIndices(i).To_, expected[i][1]) << "range " << i;
  }
  // The index of delay 0 is subtracted, and for the wrapped end the length of 32 as well: 9 - 2 =
  // 7, 1 - 2 = -1, 25 - 2 - 32 = -9.
  EXPECT_EQ(FXCorr->ResultIndexToDelay(2), 0);
  EXPECT_EQ(FXCorr->ResultIndexToDelay(9), 7);
  EXPECT_EQ(FXCorr->ResultIndexToDelay(1), -1);
  EXPECT_EQ(FXCorr->ResultIndexToDelay(25), -9);
  EXPECT_EQ(FXCorr->ResultIndexToDelay(31), -3);

  // Until the first response the buffer holds the padded stimulus: the last
  // three samples, the period, its first five.
  const std::vector<double> buffer = FXCorr->Response()->Vector->ToArray();
  // Index 0 holds sample (0 - 3 + 8) % 8 = 5 and index 3 holds sample 0. The added 8 keeps the
  // operand from going below zero, where % would give a negative index.
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(buffer[size_t(i)], stimulus[size_t((i - 3 + 8) % 8)]) << i;

  // Bounds narrow the ranges and are applied at once.
  FXCorr->DelayMaxSet(4);
  // The upper bound 4 ends the first range at 2 + 4 = 6. The lower bound reaches one delay further
  // than asked: 30 - 2 - 32 = -4 for a bound of -3 and, further down, index 1 or delay -1 for a
  // bound of 0.
  FXCorr->DelayMinSet(-3);
  ASSERT_EQ(FXCorr->ResultIndexCount(), 3);
  EXPECT_EQ(FXCorr->ResultIndices(0).To_, 6);
  EXPECT_EQ(FXCorr->ResultIndices(1).From_, 0);
  EXPECT_EQ(FXCorr->ResultIndices(2).From_, 30);  // delays -4 .. -3
  FXCorr->DelayMinSet(0);
  ASSERT_EQ(FXCorr->ResultIndexCount(), 2);
  EXPECT_EQ(FXCorr->ResultIndices(1).From_, 1);
  EXPECT_EQ(FXCorr->ResultIndices(1).To_, 1);
}

// A period under four samples leaves no room for a positive upper bound:
// set up unbounded above, the search still covers the period's delays.
TEST_F(XCorrFixture, ShortPeriodsWithoutUpperBound) {
  struct Case {
    int32_t L, left, right, n, zero;
  };
  // The zero delay sits one index under the left padding, so periods below four samples, which
  // have no left padding, put it at -1, outside the result. The ranges still have to stay within
  // the buffer, which the first inner loop checks.
  const Case cases[] = {{1, 0, 1, 2, -1}, {2, 0, 2, 8, -1}, {3, 0, 2, 8, -1}, {4, 1, 3, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.L);
    FXCorr->DelayMinSet(0);
    SetupWith(XCorrStream(31, c.L));
    EXPECT_EQ(FXCorr->CircularPaddingLeft(), c.left);
    EXPECT_EQ(FXCorr->CircularPaddingRight(), c.right);
    EXPECT_EQ(FXCorr->Result()->Dimention(), c.n);
    EXPECT_EQ(FXCorr->ResultIndex_ZeroDelay(), c.zero);
    for (int32_t i = 0; i < FXCorr->ResultIndexCount(); ++i) {
      EXPECT_GE(FXCorr->ResultIndices(i).From_, 0);
      EXPECT_LE(FXCorr->ResultIndices(i).From_, FXCorr->ResultIndices(i).To_);
      EXPECT_LT(FXCorr->ResultIndices(i).To_, c.n);
    }
    for (int32_t shift = 0; shift < c.L; ++shift) {
      ProcessWith(XCorrShifted(XCorrStream(31, c.L), shift, 1.0));
      EXPECT_TRUE(FXCorr->Delay().IsValid());
      if (c.L > 1) {
        // In a periodic signal a delay of -1 and one of L - 1 are the same, so the result is
        // reduced to 0 .. L - 1 first: for L = 3, -1 % 3 is -1, and (-1 + 3) % 3 = 2. With a
        // single sample all shifts coincide and there is nothing to compare.
        EXPECT_EQ(((FXCorr->Delay().Samples % c.L) + c.L) % c.L, shift);
      }
    }
  }
  // The bound such a period would give (L div 2 - 1 <= 0) is refused, at
  // once with a buffer and at the next set-up without one.
  EXPECT_THROW(FXCorr->DelayMaxSet(0), EAssertionFailed);
  // Drops the buffers, so the next bound is stored without a check and the refusal comes from the
  // set-up.
  FXCorr->Reset();
  FXCorr->DelayMaxSet(-1);
  EXPECT_THROW(SetupWith(XCorrStream(31, 3)), EAssertionFailed);
}

// --- Against the reference -----------------------------------------------------------

struct XCorrReferenceCase {
  std::string mode;
  int32_t L = 0;
  uint64_t seed = 0;
  int32_t shift = 0;
  double gain = 0;
  // Any value but 0 adds a tenth of the stream made from seed + 1 to the response.
  int32_t noise = 0;
  int32_t delayMax = CXCorrNone;
  int32_t delayMin = CXCorrNone;
  std::vector<int64_t> delay;  // the first is the reference's pick; the rest tie with it
  double ratio = 0;
  std::vector<int64_t> delayFull;
  double ratioFull = 0;
};

int32_t XCorrBoundParse(const std::string& AText) { return AText == "none" ? CXCorrNone : std::stoi(AText); }

// Splits at the bars: 12|-5 gives 12 and -5, in the order of the file.
std::vector<int64_t> XCorrAnswersParse(const std::string& AText) {
  std::vector<int64_t> result;
  std::stringstream in(AText);
  std::string item;
  while (std::getline(in, item, '|')) result.push_back(std::stoll(item));
  return result;
}

std::vector<XCorrReferenceCase> XCorrReferenceLoad() {
  std::vector<XCorrReferenceCase> result;
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/xcorr_reference.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string tag, delayMax, delayMin, delay, delayFull;
    XCorrReferenceCase c;
    // The bounds and delays are read as words, since a bound may be "none" and a delay field may
    // hold several answers; reading them as numbers would fail the stream or stop at the first
    // bar.
    fields >> tag >> c.mode >> c.L >> c.seed >> c.shift >> c.gain >> c.noise >> delayMax >> delayMin >> delay >>
        c.ratio >> delayFull >> c.ratioFull;
    // Drops lines that are not cases and also cases with unreadable fields; the count check in the
    // test is what notices when many are lost.
    if (tag != "case" || fields.fail()) continue;
    c.delayMax = XCorrBoundParse(delayMax);
    c.delayMin = XCorrBoundParse(delayMin);
    c.delay = XCorrAnswersParse(delay);
    c.delayFull = XCorrAnswersParse(delayFull);
    result.push_back(c);
  }
  return result;
}

// Where several peaks tie, rounding can decide which one wins, so any of the listed delays is
// accepted.
bool XCorrAnswerListed(const std::vector<int64_t>& AAnswers, int64_t ASamples) {
  return std::find(AAnswers.begin(), AAnswers.end(), ASamples) != AAnswers.end();
}

TEST_F(XCorrFixture, MatchesNumpyReference) {
  const std::vector<XCorrReferenceCase> cases = XCorrReferenceLoad();
  // An unreadable file gives an empty list, and the loop below would then pass without testing
  // anything.
  ASSERT_GT(cases.size(), 100u) << "reference data missing";
  for (const XCorrReferenceCase& c : cases) {
    SCOPED_TRACE(c.mode + " L=" + std::to_string(c.L) + " seed=" + std::to_string(c.seed) +
                 " shift=" + std::to_string(c.shift));
    const std::vector<double> stimulus = XCorrStream(c.seed, c.L);
    std::vector<double> response = XCorrShifted(stimulus, c.shift, c.gain);
    if (c.noise != 0) {
      const std::vector<double> noise = XCorrStream(c.seed + 1, c.L);
      for (size_t i = 0; i < response.size(); ++i) response[i] = response[i] + 0.1 * noise[i];
    }
    // One correlator serves all cases, so the bounds of the case before are cleared first; a
    // set-up checks stored bounds and could refuse them for the new layout.
    FXCorr->DelayMaxSet(CXCorrNone);
    FXCorr->DelayMinSet(CXCorrNone);
    const bool circular = c.mode == "circular" || c.mode == "windowed";
    if (c.mode == "windowed" || c.mode == "windowed_linear") {
      // SetupWindowed has no argument for the circular mode, so the plain set-up runs first to
      // choose it.
      FXCorr->Setup(XCorrVector(stimulus), circular);
      FXCorr->SetupWindowed(XCorrVector(stimulus));
    } else {
      FXCorr->Setup(XCorrVector(stimulus), circular);
    }
    FXCorr->DelayMaxSet(c.delayMax);
    FXCorr->DelayMinSet(c.delayMin);
    ProcessWith(response);
    EXPECT_TRUE(XCorrAnswerListed(c.delay, FXCorr->Delay().Samples)) << FXCorr->Delay().Samples;
    EXPECT_NEAR(FXCorr->Delay().Ratio__percents, c.ratio, 1e-9);
    EXPECT_TRUE(XCorrAnswerListed(c.delayFull, FXCorr->DelayFullRange().Samples))
        << FXCorr->DelayFullRange().Samples;
    EXPECT_NEAR(FXCorr->DelayFullRange().Ratio__percents, c.ratioFull, 1e-9);
  }
}

// --- Behaviour ---------------------------------------------------------------------

// A zero-mean period of even length: the padded buffers hold exactly two
// periods, so a scaled copy correlates at exactly its gain (or its inverse,
// the larger norm normalising).
TEST_F(XCorrFixture, ScaledResponseGivesItsGainAsRatio) {
  std::vector<double> stimulus = XCorrStream(99, 4800);
  double mean = 0;
  for (double v : stimulus) mean += v;
  mean /= double(stimulus.size());
  for (double& v : stimulus) v -= mean;
  SetupWith(stimulus);
  // With E as the stimulus's energy, a response at gain 2 correlates at 2E and has the energy 4E,
  // the larger of the two, which gives 50 percent. At gain 0.5 it is 0.5E over E, again 50.
  const struct {
    double gain;
    int32_t shift;
    double ratio;
  } cases[] = {{1.0, 0, 100.0}, {0.5, 17, 50.0}, {0.25, -300, 25.0}, {0.01, 2000, 1.0}, {2.0, 5, 50.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain);
    ProcessWith(XCorrShifted(stimulus, c.shift, c.gain));
    EXPECT_EQ(FXCorr->Delay().Samples, c.shift);
    EXPECT_NEAR(FXCorr->Delay().Ratio__percents, c.ratio, 1e-6);
  }
  // An inverted response correlates as strongly, at the same delay.
  ProcessWith(XCorrShifted(stimulus, 40, -0.5));
  EXPECT_EQ(FXCorr->Delay().Samples, 40);
  EXPECT_NEAR(FXCorr->Delay().Ratio__percents, 50.0, 1e-6);
}

TEST_F(XCorrFixture, BoundsHideOutlyingPeaksFromDelayOnly) {
  const std::vector<double> stimulus = XCorrStream(5, 1000);
  SetupWith(stimulus);
  FXCorr->DelayMaxSet(100);
  FXCorr->DelayMinSet(-50);
  // The upper bound is inclusive, as the case at 100 shows.
  const struct {
    int32_t shift;
    bool inside;
  } cases[] = {{150, false}, {100, true}, {-45, true}, {-80, false}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shift);
    ProcessWith(XCorrShifted(stimulus, c.shift, 0.8));
    EXPECT_EQ(FXCorr->DelayFullRange().Samples, c.shift);
    // Allows a whole percent, because the mean is not taken out of this stream as it is in the
    // test of exact gains.
    EXPECT_NEAR(FXCorr->DelayFullRange().Ratio__percents, 80.0, 1.0);
    if (c.inside) {
      EXPECT_EQ(FXCorr->Delay().Samples, c.shift);
      EXPECT_TRUE(FXCorr->IsCorrectionValid());
    } else {
      // With the true peak out of reach, the bounded search settles on a weaker one. That stays
      // under the threshold of 25 percent, so a delay is reported but does not count as valid for
      // a correction.
      EXPECT_NE(FXCorr->Delay().Samples, c.shift);
      // One under the bound of -50, because the search reaches one delay past the lower bound.
      EXPECT_GE(FXCorr->Delay().Samples, -51);
      EXPECT_LE(FXCorr->Delay().Samples, 100);
      EXPECT_LT(FXCorr->Delay().Ratio__percents, 25.0);
      EXPECT_FALSE(FXCorr->IsCorrectionValid());
    }
  }
}

TEST_F(XCorrFixture, ThresholdIsExceededOnlyStrictly) {
  const std::vector<double> stimulus = XCorrStream(11, 480);
  SetupWith(stimulus);
  ProcessWith(XCorrShifted(stimulus, 3, 0.3));
  const double ratio = FXCorr->Delay().Ratio__percents;
  FXCorr->RatioThreshold__percentsSet(ratio);
  EXPECT_FALSE(FXCorr->IsRatioThresholdExceeded());
  EXPECT_FALSE(FXCorr->IsCorrectionValid());
  // The next smaller double is the least possible step under the measured ratio, so the answer
  // turns exactly at the threshold: an equal ratio does not exceed it, the smallest excess does.
  FXCorr->RatioThreshold__percentsSet(std::nextafter(ratio, 0.0));
  EXPECT_TRUE(FXCorr->IsRatioThresholdExceeded());
  EXPECT_TRUE(FXCorr->IsCorrectionValid());
}

// Without the circular extension the correlation runs over the zero-padded
// period: a response equal to the stimulus lies at delay 0, a shifted one at
// its shift.
TEST_F(XCorrFixture, LinearSetupFindsShifts) {
  const std::vector<double> stimulus = XCorrStream(21, 1000);
  for (bool windowed : {false, true}) {
    SCOPED_TRACE(windowed);
    // SetupWindowed keeps the mode chosen here, so the windowed pass is linear too.
    SetupWith(stimulus, false);
    if (windowed) FXCorr->SetupWindowed(XCorrVector(stimulus));
    EXPECT_FALSE(FXCorr->CircularPaddingEnabled());
    EXPECT_EQ(FXCorr->Response()->Dimention(), 1000);
    EXPECT_EQ(FXCorr->Result()->Dimention(), 1024);
    for (int32_t shift : {0, 9, -9}) {
      SCOPED_TRACE(shift);
      ProcessWith(XCorrShifted(stimulus, shift, 1.0));
      EXPECT_EQ(FXCorr->DelayFullRange().Samples, shift);
    }
    FXCorr->DelayMaxSet(5);
    ProcessWith(XCorrShifted(stimulus, 4, 1.0));
    EXPECT_EQ(FXCorr->Delay().Samples, 4);
    FXCorr->DelayMaxSet(CXCorrNone);
  }
}

TEST_F(XCorrFixture, ProcessStampsSlotsAndLogsEachResult) {
  const std::vector<double> stimulus = XCorrStream(3, 48);
  std::vector<int32_t> processedLogCounts;
  FXCorr->OnProcessedSet([&](_tXCorr* AXCorr) {
    EXPECT_EQ(AXCorr, FXCorr);
    int32_t n = AXCorr->Log()->CountReadAvailableCalculate(1000);
    processedLogCounts.push_back(n);
  });
  SetupWith(stimulus);
  FXCorr->DelayMinSet(-4);
  // One result more than the log's 100 entries, so the first is lost and counted as missed.
  for (int64_t k = 1; k <= 101; ++k) ProcessWith(XCorrShifted(stimulus, int32_t(k % 5), 1.0), 480 * k);
  // The padded buffer runs 48 / 2 + 1 = 25 samples past the received period, so its stamp lies
  // that much later.
  EXPECT_EQ(FXCorr->Response()->TSUpdated(), 480 * 101 + 25);
  EXPECT_EQ(FXCorr->ResponseReceived()->TSUpdated(), 480 * 101);
  EXPECT_EQ(FXCorr->Result()->TSUpdated(), 480 * 101);
  ASSERT_EQ(processedLogCounts.size(), 101u);
  EXPECT_EQ(processedLogCounts[0], 1);  // the entry is logged before the notification

  EXPECT_EQ(FXCorr->Log()->EntriesMissedCount(), 1);
  std::vector<_tLogEntry> entries(100);
  int32_t read = 0;
  ASSERT_TRUE(FXCorr->Log()->Read(entries, 100, read));
  ASSERT_EQ(read, 100);
  for (int32_t i = 0; i < 100; ++i) {
    // Entry 1 is gone, so the oldest one left, at i = 0, is that of k = 2.
    const int64_t k = i + 2;
    EXPECT_EQ(entries[size_t(i)].Position, 480 * k);
    EXPECT_EQ(entries[size_t(i)].DelayMin, -4);
    EXPECT_EQ(entries[size_t(i)].Delay.Samples, k % 5);
    EXPECT_EQ(entries[size_t(i)].DelayFullRange.Samples, k % 5);
  }
}

TEST_F(XCorrFixture, SetupNotifiesThenClearsResultsAndLog) {
  const std::vector<double> stimulus = XCorrStream(8, 96);
  SetupWith(stimulus);
  ProcessWith(stimulus);
  ASSERT_TRUE(FXCorr->Delay().IsValid());
  // Kept to show later that a set-up of the same length reuses the buffer.
  TkyxDataSlotVectorOfDouble* response = FXCorr->Response();

  int32_t setupCalls = 0;
  // Runs inside Setup with the correlator already active, so its bounds are applied to the ranges
  // there and not merely stored.
  FXCorr->OnSetupSet([&](_tXCorr* AXCorr) {
    ++setupCalls;
    EXPECT_TRUE(AXCorr->IsActive());
    // The handler's bounds apply to the ranges at once.
    AXCorr->DelayMaxSet(10);
    AXCorr->DelayMinSet(0);
  });
  SetupWith(XCorrStream(9, 96));
  EXPECT_EQ(setupCalls, 1);
  EXPECT_EQ(FXCorr->Response(), response);  // same length: buffers kept
  EXPECT_EQ(FXCorr->ResultIndices(0).To_, FXCorr->ResultIndex_ZeroDelay() + 10);
  EXPECT_FALSE(FXCorr->Delay().IsValid());
  EXPECT_FALSE(FXCorr->DelayFullRange().IsValid());
  EXPECT_EQ(FXCorr->Log()->CountReadAvailableCalculate(100), 0);
  // -1 marks a slot that has not been updated since the set-up, although the buffer itself is the
  // one the earlier response had stamped.
  EXPECT_EQ(FXCorr->Response()->TSUpdated(), -1);
  EXPECT_EQ(FXCorr->ResponseReceived()->TSUpdated(), -1);
}

// Set-ups of another length or mode replace the buffers, so the received
// samples always fill the window that the correlation reads.
TEST_F(XCorrFixture, SetupRebuildsBuffersForANewLayout) {
  const std::vector<double> shortPeriod = XCorrStream(12, 4);
  const std::vector<double> longPeriod = XCorrStream(13, 8);
  SetupWith(shortPeriod, true);
  // 1 + 4 + 3 samples, the same 8 that the longer period takes without padding; comparing the
  // buffer length alone would not tell the two layouts apart.
  EXPECT_EQ(FXCorr->Response()->Dimention(), 8);
  EXPECT_EQ(FXCorr->Result()->Dimention(), 16);
  // The same buffer length without padding: the window must move.
  SetupWith(longPeriod, false);
  EXPECT_EQ(FXCorr->Response()->Dimention(), 8);
  EXPECT_EQ(FXCorr->ResponseReceived()->Dimention(), 8);
  ProcessWith(longPeriod);
  EXPECT_EQ(FXCorr->Response()->Vector->ToArray(), longPeriod);
  EXPECT_EQ(FXCorr->DelayFullRange().Samples, 0);
  EXPECT_EQ(FXCorr->Result()->Dimention(), 8);

  FXCorr->Reset();
  EXPECT_FALSE(FXCorr->IsActive());
  EXPECT_EQ(FXCorr->Response(), nullptr);
  EXPECT_EQ(FXCorr->CircularPaddingLeft(), 0);
  EXPECT_EQ(FXCorr->CircularPaddingRight(), 0);
  SetupWith(XCorrStream(14, 100), true);
  ProcessWith(XCorrShifted(XCorrStream(14, 100), -7, 1.0));
  EXPECT_EQ(FXCorr->Delay().Samples, -7);
}

TEST_F(XCorrFixture, ContractViolationsFailChecks) {
  EXPECT_THROW(FXCorr->Setup(TkyxVectorOfDouble::Empty(), true), EAssertionFailed);
  EXPECT_FALSE(FXCorr->IsActive());
  // The fixture makes its slot without trouble; it is Process that refuses, since there is no
  // stimulus to compare with.
  EXPECT_THROW(ProcessWith(XCorrStream(1, 16)), EAssertionFailed);  // before any set-up

  SetupWith(XCorrStream(2, 16));
  EXPECT_THROW(ProcessWith(XCorrStream(1, 15)), EAssertionFailed);
  EXPECT_THROW(ProcessWith(XCorrStream(1, 17)), EAssertionFailed);
  EXPECT_THROW(FXCorr->DelayMaxSet(0), EAssertionFailed);
  SetupWith(XCorrStream(2, 16), false);
  EXPECT_THROW(ProcessWith(XCorrStream(1, 15)), EAssertionFailed);
  EXPECT_THROW(FXCorr->DelayMaxSet(-1), EAssertionFailed);
  // A lower bound whose range would leave the integers overflows.
  FXCorr->DelayMaxSet(CXCorrNone);
  SetupWith(XCorrStream(2, 16), true);
  // The search reaches one delay below the bound, and nothing below the lowest int32_t can be
  // represented, so this throws instead of wrapping round to a large positive delay.
  EXPECT_THROW(FXCorr->DelayMinSet(std::numeric_limits<int32_t>::min()), EIntOverflow);
}

// A refused bound leaves the correlator as it was: the bounds in force, the
// ranges they give, and set-ups that keep working.
TEST_F(XCorrFixture, RefusedBoundKeepsTheBoundsInForce) {
  const std::vector<double> stimulus = XCorrStream(5, 1000);
  const struct {
    bool max;
    int32_t value;
  } cases[] = {{true, 0}, {true, -5}, {false, std::numeric_limits<int32_t>::min()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max << " " << c.value);
    SetupWith(stimulus);
    FXCorr->DelayMaxSet(100);
    FXCorr->DelayMinSet(-50);
    // Taken before the refused call, to tell whether the ranges were changed ahead of the check.
    const int32_t count = FXCorr->ResultIndexCount();
    const TkyxRange<int32_t> first = FXCorr->ResultIndices(0);
    if (c.max) {
      EXPECT_THROW(FXCorr->DelayMaxSet(c.value), EAssertionFailed);
    } else {
      EXPECT_THROW(FXCorr->DelayMinSet(c.value), EIntOverflow);
    }
    EXPECT_EQ(FXCorr->DelayMax(), 100);
    EXPECT_EQ(FXCorr->DelayMin(), -50);
    ASSERT_EQ(FXCorr->ResultIndexCount(), count);
    EXPECT_EQ(FXCorr->ResultIndices(0).From_, first.From_);
    EXPECT_EQ(FXCorr->ResultIndices(0).To_, first.To_);
    // The bounded search still finds a peak within the bounds ...
    ProcessWith(XCorrShifted(stimulus, 30, 0.8));
    EXPECT_EQ(FXCorr->Delay().Samples, 30);
    EXPECT_NEAR(FXCorr->Delay().Ratio__percents, 80.0, 1.0);
    // ... and the next set-up is not refused.
    EXPECT_NO_THROW(SetupWith(stimulus));
    ProcessWith(XCorrShifted(stimulus, -20, 0.8));
    EXPECT_EQ(FXCorr->Delay().Samples, -20);
  }
}

// A set-up refused for a bound stored before any buffer existed leaves the
// correlator idle, not active on a half-made stimulus spectrum that would
// report a delay for any response.
TEST_F(XCorrFixture, RefusedSetupLeavesTheCorrelatorIdle) {
  const std::vector<double> stimulus = XCorrStream(6, 480);
  SetupWith(stimulus);
  // Leaves no buffer, so the bound of 0 set next is stored unchecked and trips the set-up after
  // it.
  FXCorr->Reset();
  FXCorr->DelayMaxSet(0);
  EXPECT_THROW(SetupWith(stimulus), EAssertionFailed);
  EXPECT_FALSE(FXCorr->IsActive());
  EXPECT_THROW(ProcessWith(XCorrShifted(stimulus, 7, 1.0)), EAssertionFailed);
  EXPECT_FALSE(FXCorr->Delay().IsValid());
  // With a valid bound the same stimulus sets up and correlates.
  FXCorr->DelayMaxSet(10);
  SetupWith(stimulus);
  ProcessWith(XCorrShifted(stimulus, 7, 1.0));
  EXPECT_EQ(FXCorr->Delay().Samples, 7);
}

// Silence against a silent stimulus: no peak, a ratio of 0, never NaN.
TEST_F(XCorrFixture, SilentSignalsGiveZeroRatio) {
  SetupWith(std::vector<double>(64, 0.0));
  ProcessWith(std::vector<double>(64, 0.0));
  // Both signals have no energy, so a plain quotient would be 0 / 0. A NaN would fail this check,
  // as it is unequal to 0.
  EXPECT_EQ(FXCorr->Delay().Ratio__percents, 0.0);
  EXPECT_EQ(FXCorr->DelayFullRange().Ratio__percents, 0.0);
  EXPECT_FALSE(FXCorr->IsCorrectionValid());
  // A silent response to a real stimulus: likewise.
  SetupWith(XCorrStream(4, 64));
  ProcessWith(std::vector<double>(64, 0.0));
  EXPECT_NEAR(FXCorr->DelayFullRange().Ratio__percents, 0.0, 1e-12);
}

TEST_F(XCorrFixture, ProcessAllocatesNothingAfterSetup) {
  for (int32_t length : {4800, 65536}) {
    SCOPED_TRACE(length);
    const std::vector<double> stimulus = XCorrStream(77, length);
    SetupWith(stimulus);
    FXCorr->DelayMaxSet(length / 4);
    FXCorr->DelayMinSet(-length / 8);
    // Installed so that the notification is part of what is measured.
    FXCorr->OnProcessedSet([](_tXCorr*) {});
    ProcessWith(XCorrShifted(stimulus, 1, 1.0));  // the test's own slot is made here
    test::TAllocationGuard guard;
    for (int32_t k = 0; k < 3; ++k) {
      // Process is called directly, because building a response for ProcessWith would allocate and
      // be counted. The slot keeps its samples, shifted by 1, and just gets later stamps of 2, 3
      // and 4 periods.
      FSlot->Updated(int64_t(length) * (k + 2));
      FXCorr->Process(FSlot);
    }
    EXPECT_EQ(guard.Allocations(), 0);
    EXPECT_EQ(FXCorr->Delay().Samples, 1);
  }
}

}  // namespace
}  // namespace kyx
