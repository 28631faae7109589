// The stimulus set-up helpers on a generator stream source: the default
// period of every signal kind, the set-up of every kind (class, properties,
// period), the rendered stimulus against the analytic signal and against
// what the source plays, and the stimulus spectrum against numpy's rfft
// (tests/reference/make_stimulus_rfft.py) and the multitone description.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/SignalGenerator_SquareWaveMLS.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/DSP/kyxSignalGenerator_CosineBurst.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "lib/DSP/kyxSignalGenerator_Silence.h"
#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/DSP/kyxSignalGenerator_SineSweep.h"
#include "lib/DSP/kyxSignalGenerator_SquareWave.h"
#include "lib/DSP/kyxSignalGenerator_ZUQ.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/Math/kyxMath_ZUQ.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"

namespace kyx {
namespace {

using TStimulusSource = TkyxMediaStreamSource_RTAClient_Generator;

std::string StimulusKindName(TGeneratorSignal ASignal) { return EnumNameGet(TypeInfo<TGeneratorSignal>(), ASignal); }

// A generator source (optionally with a stream rate) and an analysis buffer client.
class StimulusHelpersTest : public ::testing::Test {
protected:
  // Starts each test on a source without a rate, so that the default rate given to the helpers
  // decides. Tests that need a rate of the source's own call Make again with one.
  void SetUp() override { Make(0); }
  // Make runs this as well, first when nothing has been created and later between cases. Nulling
  // the two pointers keeps the next call from deleting the same objects twice, and deleting null
  // does nothing. FGen has no delete here because it was created with FOwner as its owner, which
  // frees it.
  void TearDown() override {
    delete FOwner;
    delete FProcessor;
    FOwner = nullptr;
    FProcessor = nullptr;
  }
  // A fresh source; ARate 0 leaves its rate unset.
  void Make(uint32_t ARate) {
    TearDown();
    FOwner = new TComponent(nullptr);
    // The owner is in its loading state only while the source is constructed. It leaves that state
    // before the rate is set, so SampleRate__HzSet meets a source whose owner has finished
    // loading.
    FOwner->ComponentStateInclude(csLoading);
    FGen = Create<TStimulusSource>(FOwner);
    FOwner->ComponentStateExclude(csLoading);
    if (ARate != 0) FGen->SampleRate__HzSet(ARate);
    FProcessor = Create<TkyxMediaStreamSink_BufferClient_RTA>(nullptr);
  }
  // Looks the properties up through the present generator at every call, since a set-up may put
  // another one in place. It needs a generator: a fresh source has none until a class or a signal
  // has been set.
  TkyxSignalGeneratorProperties* Props() const { return FGen->GeneratorGet()->PropertiesGet(); }

  TComponent* FOwner = nullptr;
  TStimulusSource* FGen = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* FProcessor = nullptr;
};

// The samples the source's stream renders in one block from a fresh start.
std::vector<double> StimulusPlayed(TStimulusSource* AGen, int32_t ACount) {
  // Samples that the stream fails to write stay NaN. NaN is unequal to everything, so the caller's
  // comparison counts them as differing instead of taking a leftover zero for silence.
  std::vector<double> data(static_cast<size_t>(ACount), std::nan(""));
  double* channels[1] = {data.data()};
  TkyxMediaStreamConnection_RTAClient::_tStreamChunk chunk;
  chunk.ChannelCount = 1;
  chunk.PData = channels;
  chunk.SampleCount = ACount;
  chunk.Position = 0;
  AGen->ActiveChannelSet(-1);
  AGen->ActiveSet(true);
  // The caller compares from index 0, so the block has to begin at the start of the signal, the
  // same point from which StimulusVectorGet renders.
  AGen->GeneratorReset();
  int32_t processed = -1;
  AGen->StreamDataProcess(&chunk, processed);
  EXPECT_EQ(processed, ACount);
  return data;
}

// --- Default period lengths --------------------------------------------------------------

TEST_F(StimulusHelpersTest, DefaultPeriodOfEveryPeriodicKind) {
  struct TCase {
    TGeneratorSignal Signal;
    double Frequency;
    int32_t Rate;
    int32_t Expected;
  };
  // The square wave MLS at 1000 Hz, traced: log2 of 1000 is 9.97 and rounds to 10, so d = 7 and
  // 2^7 − 1 = 127; n = 48000 / 1000 / 4 = 12; together 1524 samples. For the sweeps, 32768 is the
  // first power of two not below 30720, and 65536 the first not below 56449.
  const TCase cases[] = {
      // One signal period: 1000/f ms in samples (997 Hz: 48.14 samples).
      {gsSine, 1000, 48000, 48},
      {gsSine, 997, 48000, 48},
      {gsSine, 441, 44100, 100},
      {gsSineBurst, 1000, 48000, 48},
      {gsSineBurstRect, 1000, 48000, 48},
      {gsRectangle, 3000, 48000, 16},
      {gsRectangleBurst, 1000, 48000, 48},
      {gsRectangleBurstSine, 24000, 48000, 2},
      // Five periods of the base frequency.
      {gsCosBurst, 1000, 48000, 240},
      {gsCosBurst, 441, 44100, 500},
      // The BMH period (30720 at 48 kHz, 56449 at 44.1 kHz) and its power of two.
      {gsZUQ, 1, 48000, 30720},
      {gsZUQ, 1, 44100, 56449},
      {gsSineSweep, 1, 48000, 32768},
      {gsSineSweepReversed, 1, 48000, 32768},
      {gsChirp, 1, 44100, 65536},
      // (2^d − 1) · n with d = round(log2 f) − 3, n = round(r / f / 4).
      {gsSquareWaveMLS, 1000, 48000, 127 * 12},
      {gsSquareWaveMLS, 100, 48000, 63 * 120},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(StimulusKindName(c.Signal)) + " " + std::to_string(c.Frequency) + " Hz at " +
                 std::to_string(c.Rate));
    // The source has no rate in this test, so c.Rate decides although it is passed as the default.
    EXPECT_EQ(RTAGeneratorPeriodDurationDefault__samplesGet(FGen, c.Signal, c.Frequency, c.Rate), c.Expected);
    // Without a source the default rate serves the same way.
    EXPECT_EQ(RTAGeneratorPeriodDurationDefault__samplesGet(nullptr, c.Signal, c.Frequency, c.Rate), c.Expected);
  }
}

// The source runs at 44100 Hz while 48000 is passed as the default. 441 Hz then gives 44100 / 441
// = 100 samples, where the default would give about 108.8, and the BMH period is 56449 instead of
// 30720.
TEST_F(StimulusHelpersTest, DefaultPeriodTakesTheSourcesRateOverTheDefault) {
  Make(44100);
  EXPECT_EQ(RTAGeneratorPeriodDurationDefault__samplesGet(FGen, gsSine, 441, 48000), 100);
  EXPECT_EQ(RTAGeneratorPeriodDurationDefault__samplesGet(FGen, gsZUQ, 1, 48000), 56449);
}

TEST_F(StimulusHelpersTest, DefaultPeriodRefusesKindsWithoutOneAndFrequenciesOutOfRange) {
  for (TGeneratorSignal signal : {gsTriangle, gsStep, gsMLS}) {
    SCOPED_TRACE(StimulusKindName(signal));
    // EXPECT_THROW would check the type alone. Catching the exception lets its text be checked
    // too: it has to name the function, the reason and the kind. An exception of another type
    // leaves the test body and is reported by GoogleTest as a failure.
    try {
      RTAGeneratorPeriodDurationDefault__samplesGet(FGen, signal, 1000, 48000);
      ADD_FAILURE() << "no exception";
    } catch (const EkyxCaseExpressionNotHandled& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("RTAGeneratorPeriodDurationDefault__samplesGet"), std::string::npos) << message;
      EXPECT_NE(message.find("Invalid Signal Kind"), std::string::npos) << message;
      EXPECT_NE(message.find(StimulusKindName(signal)), std::string::npos) << message;
    }
  }
  // 1 .. R/2 for the periodic kinds; a rate not above 0.
  EXPECT_THROW(RTAGeneratorPeriodDurationDefault__samplesGet(FGen, gsSine, 0.5, 48000), EAssertionFailed);
  EXPECT_THROW(RTAGeneratorPeriodDurationDefault__samplesGet(FGen, gsCosBurst, 24000.5, 48000), EAssertionFailed);
  // NaN compares false with both limits, so the range check has to ask whether the frequency lies
  // inside; asking whether it lies outside would let NaN through.
  EXPECT_THROW(RTAGeneratorPeriodDurationDefault__samplesGet(FGen, gsRectangle, std::nan(""), 48000),
               EAssertionFailed);
  EXPECT_THROW(RTAGeneratorPeriodDurationDefault__samplesGet(FGen, gsZUQ, 1, 0), EAssertionFailed);
  EXPECT_THROW(RTAGeneratorPeriodDurationDefault__samplesGet(nullptr, gsSine, 1000, -48000), EAssertionFailed);
}

// --- Set-up of every kind ------------------------------------------------------------------

TEST_F(StimulusHelpersTest, SetupGivesEveryKindItsGeneratorAndPeriod) {
  // Period__ms is what is asked for and Expected__ms what the source reports afterwards. They
  // differ where a kind has a minimum, rounds up to whole periods or brings its own period.
  struct TCase {
    TGeneratorSignal Signal;
    double Frequency;
    double Period__ms;
    TClass Class;
    double Expected__ms;
  };
  // 30720 samples at 48 samples per millisecond are 640 ms.
  const double zuq__ms = 30720 / 48.0;
  // A 1000 Hz sine burst needs 1.5 ms, so a request for 1 ms is raised and one for 10 ms kept. A
  // 375 Hz period lasts 2.667 ms and 20 ms hold 7.5 of them, so 8 are taken, 21.33 ms. At 10 Hz a
  // single period of 100 ms already covers the 20 ms. The square wave MLS ignores the request:
  // 1524 samples are 31.75 ms even when 100 ms are asked for.
  const TCase cases[] = {
      {gsSine, 1000, 10, TkyxSignalGenerator_Sine::StaticClass(), 10},
      {gsTriangle, 1000, 10, TkyxSignalGenerator_Sine::StaticClass(), 10},
      {gsRectangle, 1000, 10, TkyxSignalGenerator_SquareWave::StaticClass(), 10},
      {gsStep, 1000, 10, TkyxSignalGenerator_SquareWave::StaticClass(), 10},
      {gsCosBurst, 1000, 10, TkyxSignalGenerator_CosineBurst::StaticClass(), 10},
      // At least 1.5 signal periods.
      {gsSineBurst, 1000, 1, TkyxSignalGenerator_Sine::StaticClass(), 1.5},
      {gsSineBurst, 1000, 10, TkyxSignalGenerator_Sine::StaticClass(), 10},
      {gsSineBurstRect, 100, 10, TkyxSignalGenerator_SquareWave::StaticClass(), 15},
      // Whole signal periods covering 20 ms: 1 kHz 20 ms, 375 Hz 8 periods.
      {gsRectangleBurst, 1000, 10, TkyxSignalGenerator_SquareWave::StaticClass(), 20},
      {gsRectangleBurst, 1000, 30, TkyxSignalGenerator_SquareWave::StaticClass(), 30},
      {gsRectangleBurstSine, 375, 0, TkyxSignalGenerator_Sine::StaticClass(), 8 * 1000 / 375.0},
      {gsRectangleBurstSine, 10, 0, TkyxSignalGenerator_Sine::StaticClass(), 100},
      // The generator's own period; the default one for a period without samples.
      {gsZUQ, 1, 0, TkyxSignalGenerator_ZUQ::StaticClass(), zuq__ms},
      {gsZUQ, 1, 10, TkyxSignalGenerator_ZUQ::StaticClass(), zuq__ms},
      {gsSineSweep, 1, 0, TkyxSignalGenerator_SineSweep::StaticClass(), 32768 / 48.0},
      {gsSineSweep, 1, 100, TkyxSignalGenerator_SineSweep::StaticClass(), 100},
      {gsSineSweepReversed, 1, 0, TkyxSignalGenerator_SineSweep::StaticClass(), 32768 / 48.0},
      {gsChirp, 1, 250, TkyxSignalGenerator_SineSweep::StaticClass(), 250},
      {gsSquareWaveMLS, 1000, 0, TSignalGenerator_SquareWaveMLS::StaticClass(), 1524 / 48.0},
      {gsSquareWaveMLS, 1000, 100, TSignalGenerator_SquareWaveMLS::StaticClass(), 1524 / 48.0},
      // 1 Hz: m = 48001, f = 65536, degree 15; 1 kHz: m = 49, f = 64, degree 5.
      {gsMLS, 1, 0, TkyxSignalGenerator_MLS::StaticClass(), 32767 / 48.0},
      {gsMLS, 1000, 0, TkyxSignalGenerator_MLS::StaticClass(), 31 / 48.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(StimulusKindName(c.Signal)) + " " + std::to_string(c.Frequency) + " Hz, " +
                 std::to_string(c.Period__ms) + " ms");
    // A fresh source for each case, so that no rate, class or period left by the case before can
    // satisfy the checks.
    Make(0);
    GeneratorSignalSetup(FGen, c.Signal, c.Frequency, c.Period__ms, 48000, true);
    EXPECT_EQ(FGen->GeneratorGet()->ClassType(), c.Class);
    EXPECT_EQ(FGen->SampleRate__HzGet(), 48000u);
    EXPECT_EQ(Props()->SampleRateGet(), 48000.0);
    EXPECT_NEAR(FGen->PeriodDuration__msGet(), c.Expected__ms, 1e-9);
    // The generator's properties are the source's, and they were handed over.
    EXPECT_EQ(Props(), FGen->GeneratorPropertiesGet());
  }
}

TEST_F(StimulusHelpersTest, SetupSetsTheKindsOwnProperties) {
  GeneratorSignalSetup(FGen, gsRectangleBurst, 1000, 0, 48000, true);
  EXPECT_EQ(Props()->DutyCycle(), 0.5);
  EXPECT_EQ(Props()->DutyCycleNegativeLevel(), kyxdcnlInverted);
  EXPECT_FALSE(Props()->VolumeStepPeriodic());
  EXPECT_EQ(Props()->VolumeFrom(), 0.0);
  EXPECT_EQ(Props()->VolumeTo(), 0.0);
  EXPECT_EQ(Props()->VolumeStep(), 0.0);
  EXPECT_EQ(Props()->Frequency(), 1000.0f);

  // A rate of 44100: the sweep ends at R div 2, the chirp at min(24000, R/2).
  Make(44100);
  // The source's 44100 wins over the 48000 passed in: the sweep ends at 22050 and not at 24000.
  GeneratorSignalSetup(FGen, gsSineSweep, 1, 0, 48000, true);
  EXPECT_EQ(Props()->SineSweepType(), kyxssLogariphmic);
  EXPECT_EQ(Props()->StartingFrequency(), 1.0);
  EXPECT_EQ(Props()->EndingFrequency(), 22050.0);
  EXPECT_EQ(Props()->FrequencyChangeDirection(), kyxfcdLowToHigh);
  GeneratorSignalSetup(FGen, gsSineSweepReversed, 1, 0, 48000, true);
  EXPECT_EQ(Props()->FrequencyChangeDirection(), kyxfcdHighToLow);
  GeneratorSignalSetup(FGen, gsChirp, 1, 0, 48000, true);
  EXPECT_EQ(Props()->SineSweepType(), kyxssLogariphmic);
  EXPECT_EQ(Props()->StartingFrequency(), 3.0);
  EXPECT_EQ(Props()->EndingFrequency(), 22050.0);
  EXPECT_EQ(Props()->FrequencyChangeDirection(), kyxfcdHighToLow);
  Make(96000);
  GeneratorSignalSetup(FGen, gsChirp, 1, 0, 48000, true);
  // Half of 96000 is 48000, so the fixed limit of 24000 applies; at 44100 the half, 22050, was the
  // lower one.
  EXPECT_EQ(Props()->EndingFrequency(), 24000.0);

  // The cosine burst: base frequency and ratio 5, the plain frequency untouched.
  GeneratorSignalSetup(FGen, gsCosBurst, 500, 0, 48000, true);
  EXPECT_EQ(Props()->CosBurst_BaseFrequency(), 500.0);
  EXPECT_EQ(Props()->CosBurst_FrequencyRatio(), 5);

  // Phase π only for the sine burst; a later sine goes back to 0.
  GeneratorSignalSetup(FGen, gsSineBurst, 1000, 0, 48000, true);
  EXPECT_EQ(Props()->Phase__rad(), std::numbers::pi);
  GeneratorSignalSetup(FGen, gsSine, 1000, 0, 48000, true);
  EXPECT_EQ(Props()->Phase__rad(), 0.0);

  // The MLS degree for 1 Hz at 48 kHz.
  Make(0);
  GeneratorSignalSetup(FGen, gsMLS, 1, 0, 48000, true);
  // The cast is unchecked. It holds because the set-up, told to clear the silence, leaves the MLS
  // generator itself in the source and not a wrapper around it.
  EXPECT_EQ(static_cast<TkyxSignalGenerator_MLS*>(FGen->GeneratorGet())->PolynomDegree(), 15);
}

// Unlike the default period helper, which refuses frequencies outside 1 .. R/2, the set-up moves
// them to the nearer limit: 30000 Hz becomes 24000, while 0.5 and -5 become 1. Zero is not moved
// but refused, as a later test shows.
TEST_F(StimulusHelpersTest, SetupLimitsTheFrequencyAndTakesTheRequestedSamples) {
  struct TCase {
    double Requested;
    float Expected;
  };
  for (const TCase& c : {TCase{30000, 24000}, TCase{0.5, 1}, TCase{-5, 1}, TCase{997.5, 997.5f}}) {
    SCOPED_TRACE(c.Requested);
    GeneratorSignalSetup(FGen, gsSine, c.Requested, 0, 48000, true);
    EXPECT_EQ(Props()->Frequency(), c.Expected);
  }
  // The requested period becomes SampleCount; a period without samples leaves it.
  GeneratorSignalSetup(FGen, gsSine, 1000, 12.5, 48000, true);
  EXPECT_EQ(Props()->SampleCount(), 600u);
  EXPECT_EQ(FGen->PeriodDuration__msGet(), 12.5);
}

TEST_F(StimulusHelpersTest, SetupTakesTheSourcesRateOverTheDefault) {
  Make(44100);
  // At 44100 Hz the sweep takes 65536 samples, about 1486 ms. With the default rate it would take
  // 32768 samples, about 683 ms.
  GeneratorSignalSetup(FGen, gsSineSweep, 1, 0, 48000, true);
  EXPECT_EQ(Props()->SampleRateGet(), 44100.0);
  EXPECT_NEAR(FGen->PeriodDuration__msGet(), 65536 / 44.1, 1e-9);
}

// The last argument of the set-up asks for the silence to be cleared. The sine, the ZUQ signal and
// both MLS kinds obey; the two sweeps and the chirp keep their 480 samples in spite of it.
TEST_F(StimulusHelpersTest, SetupClearsTheSilenceExceptForTheSweepsWhenAsked) {
  struct TCase {
    TGeneratorSignal Signal;
    bool Reset;
    uint32_t Expected;
  };
  const TCase cases[] = {
      {gsSine, true, 0},           {gsSine, false, 480},       {gsZUQ, true, 0},
      {gsSineSweep, true, 480},    {gsSineSweepReversed, true, 480}, {gsChirp, true, 480},
      {gsSquareWaveMLS, true, 0},  {gsMLS, true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(StimulusKindName(c.Signal)) + (c.Reset ? " reset" : " kept"));
    Make(48000);
    FGen->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
    FGen->GeneratorPropertiesGet()->SilenceSampleCountSet(480);
    // Makes sure the wrapper is there to begin with; otherwise its absence after the set-up would
    // prove nothing.
    ASSERT_EQ(FGen->GeneratorGet()->ClassType(), TkyxSignalGenerator_Silence::StaticClass());
    GeneratorSignalSetup(FGen, c.Signal, 1000, 0, 48000, c.Reset);
    EXPECT_EQ(FGen->GeneratorPropertiesGet()->SilenceSampleCount(), c.Expected);
    // Without silence the source drops its wrapper; the generator it plays
    // then keeps what the set-up gave it (1 kHz: MLS degree 5, 31 samples).
    EXPECT_EQ(FGen->GeneratorGet()->ClassType() == TkyxSignalGenerator_Silence::StaticClass(), c.Expected != 0);
    if (c.Signal == gsMLS) {
      EXPECT_EQ(static_cast<TkyxSignalGenerator_MLS*>(FGen->GeneratorGet())->PolynomDegree(), 5);
      EXPECT_NEAR(FGen->PeriodDuration__msGet(), 31 / 48.0, 1e-9);
      EXPECT_EQ(StimulusVectorGet(FGen)->DimentionGet(), 31);
    }
  }
}

TEST_F(StimulusHelpersTest, SetupRefusesAZeroFrequencyARateNotAboveZeroAndMLSDegreesOutOfRange) {
  // Refused before the source changes: it keeps no generator.
  EXPECT_THROW(GeneratorSignalSetup(FGen, gsSine, 0, 10, 48000, true), EAssertionFailed);
  EXPECT_THROW(GeneratorSignalSetup(FGen, gsSine, std::nan(""), 10, 48000, true), EAssertionFailed);
  EXPECT_THROW(GeneratorSignalSetup(FGen, gsSine, 1000, 10, 0, true), EAssertionFailed);
  EXPECT_THROW(GeneratorSignalSetup(FGen, gsSine, 1000, 10, -44100, true), EAssertionFailed);
  // Still null after four refused calls: the arguments are checked before a generator is made.
  EXPECT_EQ(FGen->GeneratorGet(), nullptr);
  EXPECT_THROW(GeneratorSignalSetup(nullptr, gsSine, 1000, 10, 48000, true), EAssertionFailed);

  // 20 kHz: m = 3, degree 1; 0.00001 Hz: degree 32; negative: no power of two.
  for (double frequency : {20000.0, 0.00001, -1000.0, 1e-300}) {
    SCOPED_TRACE(frequency);
    // The MLS works from the frequency as given, without moving it into 1 .. R/2 first. A limited
    // -1000 would become 1 Hz, which has the valid degree 15, and nothing would be thrown.
    EXPECT_THROW(GeneratorSignalSetup(FGen, gsMLS, frequency, 0, 48000, true), ERangeError);
  }
  // The extremes inside: 6000 Hz (m = 9, degree 3) and 0.002 Hz (m = 24000001, degree 24).
  GeneratorSignalSetup(FGen, gsMLS, 6000, 0, 48000, true);
  // 48000 / 6000 + 1 = 9, the next power of two is 16 = 2^4, and one less than that exponent is
  // the degree.
  EXPECT_EQ(static_cast<TkyxSignalGenerator_MLS*>(FGen->GeneratorGet())->PolynomDegree(), 3);
  GeneratorSignalSetup(FGen, gsMLS, 0.002, 0, 48000, true);
  EXPECT_EQ(static_cast<TkyxSignalGenerator_MLS*>(FGen->GeneratorGet())->PolynomDegree(), 24);
}

// --- The stimulus vector ------------------------------------------------------------------

TEST_F(StimulusHelpersTest, StimulusVectorOfTheSourcesPeriodIsTheSineFromItsStart) {
  Make(48000);
  GeneratorSignalSetup(FGen, gsSine, 1000, 100, 48000, true);
  // The generator has moved on: the vector still starts at the signal's start.
  std::vector<double> scratch(333);
  FGen->GeneratorGet()->SamplesGet(scratch.data(), 333, false);

  const IRef<IkyxVectorOfDouble> stimulus = StimulusVectorGet(FGen, 0);
  ASSERT_EQ(stimulus->DimentionGet(), 4800);
  for (int32_t n = 0; n < 4800; ++n)
    ASSERT_NEAR(stimulus->ElementGet(n), std::sin(2 * std::numbers::pi * 1000 * n / 48000.0), 1e-9) << n;
  // Rendering leaves the generator at its start, so taking the vector does not shift what is
  // rendered next.
  EXPECT_EQ(FGen->GeneratorGet()->SamplesProcessed(), 0);

  // An explicit count; a second call gives the same samples.
  const IRef<IkyxVectorOfDouble> first = StimulusVectorGet(FGen, 100);
  ASSERT_EQ(first->DimentionGet(), 100);
  for (int32_t n = 0; n < 100; ++n) ASSERT_EQ(first->ElementGet(n), stimulus->ElementGet(n)) << n;
  EXPECT_EQ(FGen->GeneratorGet()->SamplesProcessed(), 0);
}

TEST_F(StimulusHelpersTest, StimulusVectorFallsBackToTheGeneratorsPeriod) {
  // A period without samples: one signal period of the sine.
  Make(48000);
  GeneratorSignalSetup(FGen, gsSine, 1000, 0, 48000, true);
  // Confirms that the source has no period to offer, so the lengths below can come from the
  // generator alone: 48000 / 1000 = 48.
  ASSERT_EQ(FGen->PeriodDuration__msGet(), 0.0);
  EXPECT_EQ(StimulusVectorGet(FGen)->DimentionGet(), 48);
  EXPECT_EQ(StimulusVectorGet(FGen, -3)->DimentionGet(), 48);
  // Nothing to count from: refused.
  EXPECT_THROW(StimulusVectorGet(nullptr, 10), EAssertionFailed);
  Make(0);
  EXPECT_THROW(StimulusVectorGet(FGen, 10), EAssertionFailed);
}

// What the delay measurements compare with is what the source plays.
TEST_F(StimulusHelpersTest, StimulusVectorEqualsWhatTheSourcePlays) {
  struct TCase {
    TGeneratorSignal Signal;
    double Frequency;
    double Period__ms;
  };
  // The cases range from short periods to long ones: the 1 ms sine burst grows to 1.5 ms or 72
  // samples, the 1000 Hz MLS has 31, the 100 Hz MLS 255 and the sweep 32768.
  for (const TCase& c : {TCase{gsSine, 997, 20}, TCase{gsSineBurst, 1000, 1}, TCase{gsCosBurst, 1000, 0},
                         TCase{gsSquareWaveMLS, 1000, 0}, TCase{gsMLS, 1000, 0}, TCase{gsMLS, 100, 0},
                         TCase{gsSineSweep, 1, 0}, TCase{gsZUQ, 1, 0}}) {
    SCOPED_TRACE(std::string(StimulusKindName(c.Signal)) + " " + std::to_string(c.Frequency) + " Hz");
    Make(48000);
    GeneratorSignalSetup(FGen, c.Signal, c.Frequency, c.Period__ms, 48000, true);
    const IRef<IkyxVectorOfDouble> stimulus = StimulusVectorGet(FGen);
    const int32_t count = stimulus->DimentionGet();
    ASSERT_GT(count, 0);
    ASSERT_LE(count, 48000);
    const std::vector<double> played = StimulusPlayed(FGen, count);
    int32_t differing = 0;
    // Counts the mismatches, so that a broken kind gives one message and not thousands. There is
    // no tolerance: the played samples have to equal the vector exactly.
    for (int32_t n = 0; n < count; ++n) differing += played[size_t(n)] != stimulus->ElementGet(n) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "of " << count;
  }
}

// --- The stimulus spectrum ------------------------------------------------------------------

std::vector<double> StimulusNumbers(const std::string& ALine) {
  // Skips the first two characters, which are not part of the numbers. A shorter line makes substr
  // throw std::out_of_range, so a reference file that ends within a case does not go unnoticed.
  std::istringstream s(ALine.substr(2));
  std::vector<double> result;
  double v;
  while (s >> v) result.push_back(v);
  return result;
}

TEST_F(StimulusHelpersTest, SineSpectrumEqualsNumpysRfftOfThePaddedVector) {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/stimulus_rfft_reference.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(in, line)) {
    if (line.rfind("case ", 0) != 0) continue;
    std::istringstream header(line);
    std::string word, name;
    int32_t rate = 0, length = 0, size = 0;
    double frequency = 0;
    header >> word >> name >> rate >> frequency >> length >> size;
    // Each header is followed by three lines in a fixed order: samples, bin frequencies, bin
    // values.
    std::string xLine, fLine, zLine;
    std::getline(in, xLine);
    std::getline(in, fLine);
    std::getline(in, zLine);
    const std::vector<double> x = StimulusNumbers(xLine);
    const std::vector<double> f = StimulusNumbers(fLine);
    const std::vector<double> z = StimulusNumbers(zLine);
    ASSERT_EQ(x.size(), size_t(length));
    // The spectrum of size real samples has size / 2 + 1 bins from 0 to half the rate, and z holds
    // two numbers for each bin, the real part first.
    ASSERT_EQ(f.size(), size_t(size / 2 + 1));
    ASSERT_EQ(z.size(), 2 * f.size());
    SCOPED_TRACE(name);
    seen.push_back(name);

    // The source renders the reference's sine.
    Make(uint32_t(rate));
    GeneratorSignalSetup(FGen, gsSine, frequency, 0, rate, true);
    const IRef<IkyxVectorOfDouble> rendered = StimulusVectorGet(FGen, length);
    for (int32_t n = 0; n < length; ++n) ASSERT_NEAR(rendered->ElementGet(n), x[size_t(n)], 1e-9) << n;

    // The processor has no rate: the generator's serves; then the processor's.
    for (const bool processorRate : {false, true}) {
      SCOPED_TRACE(processorRate ? "processor's rate" : "generator's rate");
      if (processorRate) {
        FProcessor->SampleRate__HzSet(uint32_t(rate));
        // Spoils the generator's rate, so that a spectrum still scaled by it would have wrong
        // frequencies and fail.
        Props()->SampleRateSet(8000);
      }
      // Takes the reference's own samples and not the rendered ones: those may differ by up to
      // 1e-9, more than the 1e-12 allowed for the values.
      const TkyxMath::tComplex::tFunc spectrum =
          StimulusSpectrumFuncGet(FGen, TkyxVectorOfDouble::CoCreate(x), FProcessor);
      const IRef<IkyxVectorOfDouble> frequencies = spectrum.x.Value();
      const IRef<IkyxVectorOfComplex> values = spectrum.z.Value();
      ASSERT_EQ(frequencies->DimentionGet(), int32_t(f.size()));
      ASSERT_EQ(values->DimentionGet(), int32_t(f.size()));
      for (int32_t k = 0; k < int32_t(f.size()); ++k) {
        EXPECT_NEAR(frequencies->ElementGet(k), f[size_t(k)], 1e-9) << "bin " << k;
        EXPECT_NEAR(values->ElementGet(k).Re, z[size_t(2 * k)], 1e-12) << "bin " << k;
        EXPECT_NEAR(values->ElementGet(k).Im, z[size_t(2 * k + 1)], 1e-12) << "bin " << k;
      }
    }
  }
  // A missing or renamed case would otherwise just go untested; the list also fixes the order.
  EXPECT_EQ(seen, (std::vector<std::string>{"sine997_48k", "sine1k_44k1", "sine1k_48k_one_period"}));
}

TEST_F(StimulusHelpersTest, ZUQSpectrumIsTheMultitoneDescriptions) {
  GeneratorSignalSetup(FGen, gsZUQ, 1, 0, 48000, true);
  const IRef<IkyxVectorOfDouble> stimulus = StimulusVectorGet(FGen);
  ASSERT_EQ(stimulus->DimentionGet(), 30720);
  const TkyxMath::tComplex::tFunc spectrum = StimulusSpectrumFuncGet(FGen, stimulus, FProcessor);

  // The expected values come from the multitone description applied to the same samples, so the
  // two paths are compared without a tolerance.
  const IRef<TkyxMath::tZUQ::iBMH> bmh = TkyxMath::tZUQ::BMH(48000);
  const std::vector<double> expectedFrequencies = bmh->FrequenciesGet().Value()->ToArray();
  const IRef<IkyxVectorOfComplex> expected = bmh->SpectrumOf(TkyxMath::v("s", stimulus)).Value();
  // One value per tone, not the FFT's bins.
  ASSERT_EQ(expectedFrequencies.size(), ZUQ_BMH_ToneBins48k().size());
  EXPECT_EQ(spectrum.x.Value()->ToArray(), expectedFrequencies);
  const IRef<IkyxVectorOfComplex> values = spectrum.z.Value();
  ASSERT_EQ(values->DimentionGet(), expected->DimentionGet());
  for (int32_t k = 0; k < values->DimentionGet(); ++k) {
    EXPECT_EQ(values->ElementGet(k).Re, expected->ElementGet(k).Re) << k;
    EXPECT_EQ(values->ElementGet(k).Im, expected->ElementGet(k).Im) << k;
  }
  // The played multitone is flat: every tone within a few dB of the mean.
  const auto level = [&values](int32_t k) { return std::hypot(values->ElementGet(k).Re, values->ElementGet(k).Im); };
  double sum = 0;
  for (int32_t k = 0; k < values->DimentionGet(); ++k) sum += level(k);
  const double mean = sum / values->DimentionGet();
  // 6 dB is nearly a factor of two: a tone at double or half the mean level gives 20 · log10(2) =
  // 6.02 and fails.
  for (int32_t k = 0; k < values->DimentionGet(); ++k) EXPECT_NEAR(20 * std::log10(level(k) / mean), 0, 6) << k;
}

TEST_F(StimulusHelpersTest, SpectrumRefusesMissingPartsAndAnEmptyStimulus) {
  GeneratorSignalSetup(FGen, gsSine, 1000, 0, 48000, true);
  const IRef<IkyxVectorOfDouble> stimulus = StimulusVectorGet(FGen);
  EXPECT_THROW(StimulusSpectrumFuncGet(nullptr, stimulus, FProcessor), EAssertionFailed);
  EXPECT_THROW(StimulusSpectrumFuncGet(FGen, stimulus, nullptr), EAssertionFailed);
  EXPECT_THROW(StimulusSpectrumFuncGet(FGen, IRef<IkyxVectorOfDouble>(), FProcessor), EAssertionFailed);
  EXPECT_THROW(StimulusSpectrumFuncGet(FGen, TkyxVectorOfDouble::Empty(), FProcessor), EAssertionFailed);
  // One sample: padded to 2.
  const TkyxMath::tComplex::tFunc one = StimulusSpectrumFuncGet(FGen, TkyxVectorOfDouble::CoCreate({0.5}), FProcessor);
  // The padded samples are 0.5 and 0. Their two bins lie at 0 and 48000 / 2 = 24000 Hz; the sum
  // and the difference of the samples are both 0.5, which shows that the values are not scaled by
  // the length.
  EXPECT_EQ(one.x.Value()->ToArray(), (std::vector<double>{0, 24000}));
  EXPECT_EQ(one.z.Value()->ElementGet(0).Re, 0.5);
  EXPECT_EQ(one.z.Value()->ElementGet(1).Re, 0.5);
}

}  // namespace
}  // namespace kyx
