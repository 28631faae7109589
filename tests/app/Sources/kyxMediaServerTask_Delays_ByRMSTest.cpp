// The burst finder of the delay measurement by RMS against the numpy
// reference (tests/reference/make_bursts.py): the task's 20 ms rectangle
// burst at 48 kHz delayed by 0 .. 2000 samples with DC, noise and a low
// pass must start at the delay plus the pretrigger, within one sample; noise
// before the burst and a burst that does not end are misses; a correlation
// peak far from 1 is not valid. Also the activity's status line and its
// readouts.
#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/DSP/kyxSignalGenerator_SquareWave.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TypInfo.h"
#include "tests/app/Sources/kyxMediaServerTask_Delays_ByRMSTestSignals.h"

namespace kyx {
namespace {

using test::BurstsSlot;
using test::BurstsSquare;
using test::CBurstsAcquisition;
using test::CBurstsLength;
using test::CBurstsRate;
using test::CBurstsVolume;

struct BurstsCase {
  std::string name;
  int32_t d = 0;
  double dc = 0, snr = 0, fc = 0;
  uint64_t seed = 0;
  int32_t tail = 0;
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  int64_t onset = 0;
  double xcPeak = 0;
  int64_t xcIndex = 0, byXCorr = 0, byXCorrCurvature = 0, byRMSCurvature = 0, byPeakAbsReRMS = 0, start = 0;
  int32_t valid = 0;
};

struct BurstsBox {
  std::string name;
  int32_t S = 0, L = 0;
  double tailAmp = 0;
  int32_t tailLen = 0, A = 0, P = 0, w = 0;
  double curvature__ms = 0, xcPeak = 0;
  int64_t xcIndex = 0, start = 0;
  int32_t valid = 0;
};

void BurstsLoad(std::vector<BurstsCase>& ACases, std::vector<BurstsBox>& ABoxes) {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/bursts_reference.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "case") {
      BurstsCase c;
      f >> c.name >> c.d >> c.dc >> c.snr >> c.fc >> c.seed >> c.tail >> c.b0 >> c.b1 >> c.b2 >> c.a1 >> c.a2 >>
          c.onset >> c.xcPeak >> c.xcIndex >> c.byXCorr >> c.byXCorrCurvature >> c.byRMSCurvature >>
          c.byPeakAbsReRMS >> c.start >> c.valid;
      if (!f.fail()) ACases.push_back(c);
    } else if (tag == "box") {
      BurstsBox b;
      f >> b.name >> b.S >> b.L >> b.tailAmp >> b.tailLen >> b.A >> b.P >> b.w >> b.curvature__ms >> b.xcPeak >>
          b.xcIndex >> b.start >> b.valid;
      if (!f.fail()) ABoxes.push_back(b);
    }
  }
}

IRef<IkyxVectorOfDouble> BurstsVector(const std::vector<double>& AValues) {
  return TkyxVectorOfDouble::CoCreate(AValues);
}

// The curves the analysis hands over for one reference response.
struct BurstsCurves {
  test::TBurstsCurves Curves;
  double NoisePeak = 0;
  const TkyxDataSlotVectorOfDouble* R() const { return Curves.R.get(); }
  const TkyxDataSlotVectorOfDouble* Peak() const { return Curves.Peak.get(); }
};

BurstsCurves BurstsResponse(const BurstsCase& c) {
  test::TBurstsSignalParams params;
  params.D = c.d;
  params.DC = c.dc;
  params.SNR__dB = c.snr;
  params.Seed = c.seed;
  params.Tail = c.tail;
  params.b0 = c.b0;
  params.b1 = c.b1;
  params.b2 = c.b2;
  params.a1 = c.a1;
  params.a2 = c.a2;
  BurstsCurves result;
  result.Curves = test::BurstsCurves(test::BurstsStream(params));
  result.NoisePeak = test::BurstsNoisePeak(result.Curves.RMS.get());
  return result;
}

class BurstsFixture : public ::testing::Test {
protected:
  void SetUp() override {
    BurstsLoad(FCases, FBoxes);
    ASSERT_GE(FCases.size(), 10u) << "reference data missing";
    ASSERT_GE(FBoxes.size(), 3u) << "reference data missing";
    FFinder.reset(Create<TkyxBurstFinder>());
  }
  // The finder set up for the task's burst: RMS over the burst, 1020 ms,
  // half a square-wave period as the bend window.
  void TaskReset() { FFinder->Reset(CBurstsRate, BurstsVector(BurstsSquare(CBurstsLength)), 20.0, 1020.0, 0.5); }

  std::vector<BurstsCase> FCases;
  std::vector<BurstsBox> FBoxes;
  std::unique_ptr<TkyxBurstFinder> FFinder;
};

TEST_F(BurstsFixture, TheReferenceBurstIsWhatTheSquareWaveGeneratorMakes) {
  std::unique_ptr<TkyxSignalGenerator_SquareWave> generator(Create<TkyxSignalGenerator_SquareWave>());
  TkyxSignalGeneratorProperties* properties = generator->PropertiesGet();
  properties->SampleRateSet(CBurstsRate);
  properties->FrequencySet(1000);
  properties->DutyCycleSet(0.5);
  properties->DutyCycleNegativeLevelSet(kyxdcnlInverted);
  properties->VolumeSet(CBurstsVolume);
  generator->PropertiesUpdate(properties);
  std::vector<double> made(CBurstsLength);
  generator->SamplesGetDefault(made.data(), CBurstsLength);
  EXPECT_EQ(made, BurstsSquare(CBurstsLength));
}

TEST_F(BurstsFixture, ResetSizesTheCurvesForTheTasksBurst) {
  TaskReset();
  // L = 960, W = max(3, ceil(log2 24)) = 5, Q = max(480 - 96 - 1, 36, 10),
  // B = 960 + 960 - 1, D = B + 48960 - 1, FFT 2^16.
  EXPECT_EQ(FFinder->RMSTimeWeighting__samples(), 960);
  EXPECT_EQ(FFinder->SlopeWindow__samples(), 5);
  EXPECT_EQ(FFinder->CurvatureLength(), 383);
  EXPECT_EQ(FFinder->RMSStimulus()->Dimention(), 1919);
  EXPECT_EQ(FFinder->RMSXCorr()->Dimention(), 50878);
  EXPECT_EQ(FFinder->RMSAligned()->Dimention(), CBurstsAcquisition);
  EXPECT_EQ(FFinder->Slope()->Dimention(), 383 + 4);
  EXPECT_EQ(FFinder->SlopeRSquared()->Dimention(), 383 + 4);
  EXPECT_EQ(FFinder->PeakAbsReRMS()->Dimention(), 383);
  EXPECT_EQ(FFinder->FFTSize(), 65536);
  // The stimulus RMS reaches the burst's RMS when the window holds it all.
  EXPECT_NEAR(FFinder->RMSRefMax().Value, CBurstsVolume, 1e-12);
  EXPECT_FALSE(FFinder->BurstStartPositionIsValid());
  EXPECT_EQ(FFinder->BurstStartPosition(), -1);
}

TEST_F(BurstsFixture, FindsTheBurstStartAsNumpyDoes) {
  for (const BurstsCase& c : FCases) {
    SCOPED_TRACE(c.name);
    TaskReset();
    const BurstsCurves curves = BurstsResponse(c);
    FFinder->Process(curves.R(), curves.Peak(), curves.NoisePeak);
    EXPECT_NEAR(FFinder->RMSXCorrPeak().Value, c.xcPeak, 1e-9);
    EXPECT_EQ(static_cast<int64_t>(FFinder->RMSXCorrPeak().Index), c.xcIndex);
    EXPECT_EQ(FFinder->BurstStartPosition_ByXCorr(), c.byXCorr);
    EXPECT_EQ(FFinder->BurstStartPosition_ByXCorrCurvature(), c.byXCorrCurvature);
    EXPECT_EQ(FFinder->BurstStartPosition_ByRMSCurvature(), c.byRMSCurvature);
    EXPECT_EQ(FFinder->BurstStartPosition_ByPeakAbsReRMS(), c.byPeakAbsReRMS);
    EXPECT_EQ(FFinder->BurstStartPosition(), c.start);
    EXPECT_EQ(FFinder->BurstStartPositionIsValid(), c.valid != 0);
    if (c.name == "noisy" || c.name == "tail") {
      // Noise before the burst above a quarter of the RMS maximum; a burst
      // that does not fall back within the acquisition: no start.
      EXPECT_EQ(FFinder->BurstStartPosition(), -1);
      EXPECT_FALSE(FFinder->BurstStartPositionIsValid());
    } else {
      // The burst starts the delay plus the pretrigger into the acquisition.
      EXPECT_TRUE(FFinder->BurstStartPositionIsValid());
      EXPECT_NEAR(static_cast<double>(FFinder->BurstStartPosition()), double(c.onset), 1.0);
    }
  }
}

TEST_F(BurstsFixture, ACorrelationPeakFarFromOneIsNotValidEvenWithAStart) {
  for (const BurstsBox& b : FBoxes) {
    SCOPED_TRACE(b.name);
    std::vector<double> stimulus(static_cast<size_t>(b.S), 1.0);
    stimulus.insert(stimulus.end(), static_cast<size_t>(b.tailLen), b.tailAmp);
    std::vector<double> r(static_cast<size_t>(b.A), 1e-6);
    std::fill(r.begin() + b.P, r.begin() + b.P + b.w, 1.0);
    FFinder->Reset(1000, BurstsVector(stimulus), b.L, b.A, b.curvature__ms);
    const auto R = BurstsSlot(r);
    const auto peak = BurstsSlot(r);
    FFinder->Process(R.get(), peak.get(), 0);
    EXPECT_NEAR(FFinder->RMSXCorrPeak().Value, b.xcPeak, 1e-9);
    EXPECT_EQ(static_cast<int64_t>(FFinder->RMSXCorrPeak().Index), b.xcIndex);
    EXPECT_NEAR(FFinder->RMSXCorrError(), std::fabs(b.xcPeak - 1), 1e-9);
    EXPECT_EQ(FFinder->BurstStartPosition(), b.start);
    EXPECT_GE(FFinder->BurstStartPosition(), 0);
    EXPECT_EQ(FFinder->BurstStartPositionIsValid(), b.valid != 0);
  }
}

// The activity resets the finder before each impulse; until the next
// response is evaluated its status line still shows the last estimates, but
// they no longer count as a valid start.
TEST_F(BurstsFixture, AResultStaysButCountsOnlyUntilTheNextReset) {
  TaskReset();
  const BurstsCase& c = FCases[0];
  const BurstsCurves curves = BurstsResponse(c);
  FFinder->Process(curves.R(), curves.Peak(), curves.NoisePeak);
  ASSERT_TRUE(FFinder->BurstStartPositionIsValid());
  TaskReset();
  EXPECT_FALSE(FFinder->BurstStartPositionIsValid());
  EXPECT_EQ(FFinder->CurvatureRatio()->UpdateCount(), 0);
  EXPECT_EQ(FFinder->BurstStartPosition(), c.start);
  EXPECT_EQ(FFinder->BurstStartPosition_ByXCorr(), c.byXCorr);
  EXPECT_EQ(FFinder->BurstStartPosition_ByXCorrCurvature(), c.byXCorrCurvature);
  EXPECT_EQ(FFinder->BurstStartPosition_ByRMSCurvature(), c.byRMSCurvature);
  EXPECT_EQ(FFinder->BurstStartPosition_ByPeakAbsReRMS(), c.byPeakAbsReRMS);
  EXPECT_NEAR(FFinder->RMSXCorrPeak().Value, c.xcPeak, 1e-9);
}

// A response that is already loud at the first acquired sample has noise
// before any start, so none is found (-1); the bend estimates then bracket
// -1 (the correlation puts the burst before the acquisition), and a
// position that was not found must still not count as a valid start.
TEST_F(BurstsFixture, AStartNotFoundIsNotValidEvenInsideTheBendEstimates) {
  FFinder->Reset(1000, BurstsVector(std::vector<double>(20, 1.0)), 20, 1000, 4);
  std::vector<double> r(1000, 1e-6);
  std::fill(r.begin(), r.begin() + 39, 1.0);
  const auto R = BurstsSlot(r);
  FFinder->Process(R.get(), R.get(), 0);
  ASSERT_EQ(FFinder->BurstStartPosition(), -1);
  EXPECT_LE(std::min(FFinder->BurstStartPosition_ByXCorrCurvature(), FFinder->BurstStartPosition_ByRMSCurvature()),
            -1);
  EXPECT_GE(std::max(FFinder->BurstStartPosition_ByXCorrCurvature(), FFinder->BurstStartPosition_ByRMSCurvature()),
            -1);
  EXPECT_LT(FFinder->RMSXCorrError(), 0.5);
  EXPECT_FALSE(FFinder->BurstStartPositionIsValid());
}

TEST_F(BurstsFixture, ASilentStimulusFindsNothingWithoutDividingByZero) {
  FFinder->Reset(1000, BurstsVector(std::vector<double>(20, 0.0)), 20, 400, 4);
  EXPECT_EQ(FFinder->XCorrScaleFactor(), 0);
  std::vector<double> r(400, 1e-6);
  std::fill(r.begin() + 100, r.begin() + 140, 1.0);
  const auto R = BurstsSlot(r);
  FFinder->Process(R.get(), R.get(), 0);
  EXPECT_EQ(FFinder->RMSXCorrPeak().Value, 0);
  EXPECT_FALSE(FFinder->BurstStartPositionIsValid());
}

TEST_F(BurstsFixture, ContractViolationsFailChecks) {
  const IRef<IkyxVectorOfDouble> stimulus = BurstsVector(std::vector<double>(20, 1.0));
  const auto R = BurstsSlot(std::vector<double>(400, 0.5));
  // Process before any Reset.
  EXPECT_THROW(FFinder->Process(R.get(), R.get(), 0), EAssertionFailed);
  EXPECT_THROW(FFinder->Reset(0, stimulus, 20, 400, 4), EAssertionFailed);
  EXPECT_THROW(FFinder->Reset(1000, BurstsVector({}), 20, 400, 4), EAssertionFailed);
  // The stimulus's RMS span (20 + 20 - 1) must be shorter than the acquisition.
  EXPECT_THROW(FFinder->Reset(1000, stimulus, 20, 39, 4), EAssertionFailed);
  FFinder->Reset(1000, stimulus, 20, 400, 4);
  const auto shortR = BurstsSlot(std::vector<double>(399, 0.5));
  EXPECT_THROW(FFinder->Process(shortR.get(), R.get(), 0), EAssertionFailed);
  EXPECT_THROW(FFinder->Process(R.get(), shortR.get(), 0), EAssertionFailed);
  EXPECT_THROW(FFinder->Process(R.get(), nullptr, 0), EAssertionFailed);
}

// --- Readouts and activity ---------------------------------------------------------------

TEST(BurstsActivity, ReadoutsPublishThePeakAsTheDefaultBesideDCAndRMS) {
  std::unique_ptr<TkyxMediaStreamSink_Readouts_BurstFinder> readouts(
      Create<TkyxMediaStreamSink_Readouts_BurstFinder>());
  EXPECT_EQ(readouts->ReadoutDefault(), readouts->sPeakAbsGet());
  EXPECT_EQ(readouts->sPeakAbsGet()->SlotKindGet(), BufferClient_RTA::dsbskAcquisionPeakAbs);
  EXPECT_EQ(readouts->sDCGet()->SlotKindGet(), BufferClient_RTA::dsbskAcquisionDC);
  EXPECT_EQ(readouts->sRMSGet()->SlotKindGet(), BufferClient_RTA::dsbskAcquisionRMS);
  EXPECT_EQ(GetObjectProp(readouts.get(), "sPeakAbs"), static_cast<TObject*>(readouts->sPeakAbsGet()));
  EXPECT_EQ(readouts->BindingsCountGet(), 3);
}

TEST(BurstsActivity, TheStatusLineShowsTheFindersEstimates) {
  std::unique_ptr<TkyxMeasurement_Delay> activity(Create<TkyxMeasurement_Delay>());
  EXPECT_EQ(activity->DelayByRMS__ms(), -1);
  EXPECT_EQ(activity->InputGet(), activity->Input());
  EXPECT_EQ(activity->StatusDetailsGet(), "ByRMS: -1.000 (xc: 0.00%; -1; xcc: -1; rmsc: -1; Pk/RMS: -1)");

  std::vector<BurstsCase> cases;
  std::vector<BurstsBox> boxes;
  BurstsLoad(cases, boxes);
  ASSERT_FALSE(cases.empty());
  const BurstsCase& c = cases[0];
  TkyxBurstFinder* finder = activity->BurstFinder();
  finder->Reset(CBurstsRate, BurstsVector(BurstsSquare(CBurstsLength)), 20.0, 1020.0, 0.5);
  const BurstsCurves curves = BurstsResponse(c);
  finder->Process(curves.R(), curves.Peak(), curves.NoisePeak);
  EXPECT_EQ(activity->StatusDetailsGet(),
            Format("ByRMS: -1.000 (xc: %.2f%%; %d; xcc: %d; rmsc: %d; Pk/RMS: %d)",
                   {c.xcPeak * 100, c.byXCorr, c.byXCorrCurvature, c.byRMSCurvature, c.byPeakAbsReRMS}));
  // The activity's own reset leaves the finder alone and clears its delay.
  activity->Reset();
  EXPECT_EQ(activity->DelayByRMS__ms(), -1);
  EXPECT_EQ(finder->BurstStartPosition(), c.start);
}

TEST(BurstsActivity, InitDropsTheResponseCorrectionOfTheInputChannelOnly) {
  std::unique_ptr<TkyxMediaStreamSink_BufferClient_RTA> processor(
      Create<TkyxMediaStreamSink_BufferClient_RTA>(nullptr));
  auto* corrections = processor->AcquisionSpectrumCorrectionsGet();
  ASSERT_NE(corrections, nullptr);
  const auto record = decltype(corrections->ItemGet(0))::Create(
      nullptr, TkyxVectorOfComplex::CoCreate({TkyxComplexRecord(1, 0), TkyxComplexRecord(0.5, 0.5),
                                              TkyxComplexRecord(0.25, 0)}));
  corrections->ItemSet(0, record);
  corrections->ItemSet(1, record);
  std::unique_ptr<TkyxMeasurement_Delay> activity(Create<TkyxMeasurement_Delay>());
  activity->ParamsGet()->InputChannelSet(1);
  activity->Init(processor.get(), nullptr);
  EXPECT_TRUE(corrections->ItemGet(1).IsEmpty());
  EXPECT_FALSE(corrections->ItemGet(0).IsEmpty());
  EXPECT_EQ(corrections->CountGet(), 1);
}

}  // namespace
}  // namespace kyx
