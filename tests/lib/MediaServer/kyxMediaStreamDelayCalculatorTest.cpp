// The fitted timing of a stream and the expected response delay: the nearest
// standard rate, the delay arithmetic and its inverse, the choice of one
// fitted variant for both streams, the staleness check, and which changes
// are announced to observers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamDelayCalculator.h"
#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Deletes through the concrete type, so TOwned can hold what Create<T>() returns as a raw pointer.
template <class T>
struct TDeleter {
  void operator()(T* AObject) const { delete AObject; }
};
// Frees the object at the end of the test, also when a failed ASSERT_ macro returns from the test
// early.
template <class T>
using TOwned = std::unique_ptr<T, TDeleter<T>>;

// Records every announced property name.
class TChangeLog : public TObject {
public:
  // Names stay in the order of their announcement and repeats are kept, so comparing the list with
  // ElementsAre checks order and count as well. Tests clear it between steps to look at one step
  // alone.
  std::vector<std::string> Names;
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  TkyxPropertyChangeNotifyEvent Handler() { return TkyxPropertyChangeNotifyEvent::Of(this, &TChangeLog::Changed); }
};

// A fitted variant with the given figures, as a fit elsewhere would leave it.
TkyxMediaStreamTimingParameters* DelayCalcVariant(TkyxMediaStreamStatisticsAnalyser& AAnalyser, const std::string& AName,
                                         double AR_squared, double AStart__sec, double ARate__Hz = 48000,
                                         double AOriginal__Hz = 48000) {
  // Forcing a name that the analyser already has gives back that same variant, so a second call
  // with the same name moves an existing fit instead of adding another. The staleness tests rely
  // on this.
  TkyxMediaStreamTimingParameters* parameters = AAnalyser.TimingParameterForce(AName);
  // The 100 is the count of processed entries; no test reads it back from a variant made here. No
  // log entries stand behind such a variant, just the figures passed in.
  parameters->Update(100, ARate__Hz, AOriginal__Hz, TkyxTimeCounter_PerformanceCounter::ClassRef(), AStart__sec,
                     AR_squared);
  return parameters;
}

// Five samples of a 48 kHz stream with 4 bytes per frame, 192 frames (768
// bytes) and 4 ms apart on a 1 GHz counter, the first at 10 s; the sampling
// intervals the collector saw were 4, 4, 5 and 3 ms.
void AnalyserWithSampledStream(TkyxMediaStreamStatisticsAnalyser& AAnalyser) {
  // The leading 0 belongs to the first sample, which has no predecessor. It must stay out of the
  // interval statistics: counted in, it would make the minimum 0 and the mean 3.2 instead of 3 and
  // 4.
  const int64_t since__ms[] = {0, 4, 4, 5, 3};
  TkyxMediaStreamPositionLogEntry entries[5];
  for (int32_t i = 0; i < 5; ++i) {
    // Milliseconds become ticks of the 1 GHz counter, 1000000 per millisecond.
    entries[i].TimeStamp_SinceUpdated = since__ms[i] * 1000000;
    // Positions are in bytes and mark the end of a block, so the first sample stands at 768 bytes,
    // which is frame 192 and not frame 0.
    entries[i].Position = 768 * (i + 1);
    entries[i].TimeStamp_PC_After = 10000000000 + int64_t{4000000} * i;
    // The two counter readings lie 20 microseconds apart. The tests expect the first timestamp at
    // exactly 10.0 s, so the fit has to work with the later reading.
    entries[i].TimeStamp_PC_Before = entries[i].TimeStamp_PC_After - 20000;
  }
  // ASSERT_ macros need a function that returns void, hence the analyser is filled in place
  // through a reference.
  ASSERT_TRUE(AAnalyser.ProcessLogEntries(entries, 5, 48000, 4, TkyxTimeCounter_PerformanceCounter::ClassRef(), 1e9));
}

// Turns an expected list error into its text for comparison. Exceptions of other types pass
// through and fail the calling test.
std::string ListErrorText(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const EListError& e) {
    return e.what();
  }
  // Differs from the real messages, so an action that does not throw shows up as a failed
  // comparison.
  return "(no list error)";
}

// --- Timing data -----------------------------------------------------------------

TEST(kyxMediaStreamTimingDataTest, StandardRateIsTheNearestTableRateWithTiesAndLowRatesResolvedDownwards) {
  struct TCase {
    double Measured;
    double Standard;
  };
  // Zero counts as the lowest candidate: 22050 is as far from 0 as from 44100 and gives 0, while
  // 22050.5 gives 44100. Likewise 136200 is halfway between 96000 and 176400 and goes down to
  // 96000. Rates above the table end at 384000.
  const TCase cases[] = {
      {44099.7, 44100},  {47999.2, 48000},  {48000.7, 48000},  {46050, 44100},  // halfway: the lower
      {46050.001, 48000}, {20000, 0},       {22050, 0},        {22050.5, 44100}, {96001.3, 96000},
      {136200, 96000},   {370000, 384000},  {1000000, 384000}, {0, 0},
  };
  TkyxMediaStreamStatisticsAnalyser analyser;
  TOwned<TkyxMediaStreamTimingData> timing(Create<TkyxMediaStreamTimingData>());
  for (const TCase& c : cases) {
    // The single variant "v" is overwritten for each case, and the nullptr says that there is no
    // analyser to take interval statistics from.
    timing->UpdateFrom(DelayCalcVariant(analyser, "v", 1, 0, c.Measured), nullptr);
    EXPECT_EQ(timing->SampleRateStandard__Hz_Estimate(), c.Standard) << c.Measured;
  }
}

TEST(kyxMediaStreamTimingDataTest, UpdateFromCopiesTheFitAndTheSamplingIntervalStatistics) {
  TkyxMediaStreamStatisticsAnalyser analyser;
  AnalyserWithSampledStream(analyser);
  // With just an analyser given, UpdateFrom takes the variant of the highest R squared, so the
  // same one is fetched here for comparison. It belongs to the analyser and is not released by the
  // test.
  const TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByMaxR2();
  TOwned<TkyxMediaStreamTimingData> timing(Create<TkyxMediaStreamTimingData>());
  timing->UpdateFrom(&analyser);

  EXPECT_EQ(timing->AlgorithmId(), fit->Name());
  EXPECT_EQ(timing->R_squared(), fit->R_squared());
  EXPECT_NEAR(timing->SampleRateActual__Hz(), 48000, 1e-6);
  EXPECT_EQ(timing->SampleRateOriginal__Hz(), 48000);
  // Frame 192 was seen at 10 s. Going back 192 / 48000 s = 4 ms to frame 0 gives a start of 9.996
  // s.
  EXPECT_NEAR(timing->TimestampStarted__sec(), 9.996, 1e-9);
  // Positions come out in frames: 768 / 4 = 192 for the first sample, 3840 / 4 = 960 for the last,
  // and 576 as the mean of the five.
  EXPECT_NEAR(timing->PosFirst(), 192, 1e-9);
  EXPECT_NEAR(timing->PosLast(), 960, 1e-9);
  EXPECT_NEAR(timing->PosMean(), 576, 1e-9);
  EXPECT_NEAR(timing->TimestampFirst_sec(), 10.0, 1e-12);
  EXPECT_NEAR(timing->TimestampLast_sec(), 10.016, 1e-12);
  EXPECT_NEAR(timing->TimestampMean_sec(), 10.008, 1e-12);
  // Intervals 4, 4, 5, 3 ms: mean 4, sample deviation sqrt(2/3).
  EXPECT_DOUBLE_EQ(timing->Stats_UpdateInterval_Average__ms(), 4.0);
  // The squared differences 0, 0, 1 and 1 add up to 2 and are divided by 4 - 1, and the property
  // holds three deviations, about 2.449 ms. Dividing by 4 would give 2.121 ms.
  EXPECT_NEAR(timing->Stats_UpdateInterval_Deviation_p99_7__ms(), 3.0 * std::sqrt(2.0 / 3.0), 1e-12);
  EXPECT_EQ(timing->Stats_UpdateInterval_Max__ms(), 5.0);
  EXPECT_EQ(timing->Stats_UpdateInterval_Min__ms(), 3.0);

  // Without an analyser the interval figures stay as they were.
  TkyxMediaStreamStatisticsAnalyser other;
  timing->UpdateFrom(DelayCalcVariant(other, "other", 0.5, 1.25, 44100, 44100), nullptr);
  EXPECT_EQ(timing->AlgorithmId(), "other");
  EXPECT_EQ(timing->TimestampStarted__sec(), 1.25);
  EXPECT_DOUBLE_EQ(timing->Stats_UpdateInterval_Average__ms(), 4.0);
  EXPECT_EQ(timing->Stats_UpdateInterval_Max__ms(), 5.0);
}

TEST(kyxMediaStreamTimingDataTest, ResetFallsBackToTheNominalRateAndKeepsTheIntervalExtremes) {
  TkyxMediaStreamStatisticsAnalyser analyser;
  AnalyserWithSampledStream(analyser);
  TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByMaxR2();
  // The sampled stream fits at its nominal rate, where a fallback could not be told from a kept
  // value. Moving the measured rate to 48000.7 makes the two differ before the reset.
  fit->Update(fit->EntryCountProcessed(), 48000.7, 48000, TkyxTimeCounter_PerformanceCounter::ClassRef(), 9.996, 0.99);
  TOwned<TkyxMediaStreamTimingData> timing(Create<TkyxMediaStreamTimingData>());
  timing->UpdateFrom(&analyser);
  ASSERT_EQ(timing->SampleRateActual__Hz(), 48000.7);

  timing->Reset();
  EXPECT_EQ(timing->AlgorithmId(), "");
  EXPECT_EQ(timing->R_squared(), 0);
  // The measured rate returns to the stored nominal rate and not to 0, so code that divides by the
  // rate still has a usable divisor after a reset.
  EXPECT_EQ(timing->SampleRateActual__Hz(), 48000);
  EXPECT_EQ(timing->SampleRateOriginal__Hz(), 48000);
  EXPECT_EQ(timing->TimestampStarted__sec(), 0);
  EXPECT_EQ(timing->Stats_UpdateInterval_Average__ms(), 0);
  EXPECT_EQ(timing->Stats_UpdateInterval_Deviation_p99_7__ms(), 0);
  // Average and deviation are cleared, but the largest and smallest interval survive the reset.
  EXPECT_EQ(timing->Stats_UpdateInterval_Max__ms(), 5.0);
  EXPECT_EQ(timing->Stats_UpdateInterval_Min__ms(), 3.0);
  for (double value : {timing->PosFirst(), timing->PosLast(), timing->PosMean(), timing->TimestampFirst_sec(),
                       timing->TimestampLast_sec(), timing->TimestampMean_sec()})
    EXPECT_EQ(value, 0);
}

TEST(kyxMediaStreamTimingDataTest, PositionsBecomeTimesAtTheMeasuredRate) {
  TkyxMediaStreamStatisticsAnalyser analyser;
  TOwned<TkyxMediaStreamTimingData> timing(Create<TkyxMediaStreamTimingData>());
  timing->UpdateFrom(DelayCalcVariant(analyser, "v", 1, 86400.5, 44100.5, 44100), nullptr);
  EXPECT_EQ(timing->SampleRate__HzGet(false), 44100.5);
  EXPECT_EQ(timing->SampleRate__HzGet(true), 44100);
  // 88201 / 44100.5 is exactly 2 s. At the nominal 44100 Hz it would be about 2.0000227 s, which
  // the comparison would reject.
  EXPECT_DOUBLE_EQ(timing->Samples_To_Time__sec(88201), 2.0);
  // Day 1 plus 2.5 s.
  EXPECT_DOUBLE_EQ(static_cast<double>(timing->FrameCount_to_TimeStamp(88201)), 1.0 + 2.5 / 86400);
}

TEST(kyxMediaStreamTimingDataTest, OnlyChangedNotifyingPropertiesAreAnnounced) {
  TkyxMediaStreamStatisticsAnalyser analyser;
  AnalyserWithSampledStream(analyser);
  TOwned<TkyxMediaStreamTimingData> timing(Create<TkyxMediaStreamTimingData>());
  TChangeLog log;
  timing->PropertyChangeNotificationAdd(log.Handler());

  // The first update starts from a fresh object, so the eight announcing properties differ from
  // their initial values and are reported in the order in which they are assigned.
  timing->UpdateFrom(&analyser);
  // The name, the quality, the nominal rate and the interval figures change
  // silently.
  EXPECT_THAT(log.Names, ElementsAre("SampleRateActual__Hz", "TimestampStarted__sec", "PosFirst", "PosLast", "PosMean",
                                     "TimestampFirst_sec", "TimestampLast_sec", "TimestampMean_sec"));
  log.Names.clear();
  // The same fit a second time assigns equal values, which must stay silent.
  timing->UpdateFrom(&analyser);
  EXPECT_THAT(log.Names, IsEmpty());

  // A refit that moves only the start time announces only that.
  TkyxMediaStreamTimingParameters* fit = analyser.TimingParameter_ByMaxR2();
  // The unchanged figures are passed back in because Update replaces them together. Fitted
  // positions and timestamps survive the call, or they would be announced too. A shift of one
  // microsecond is enough for an announcement here, although the calculator's match check
  // tolerates ten.
  fit->Update(fit->EntryCountProcessed(), fit->SampleRate__Hz(), 48000, TkyxTimeCounter_PerformanceCounter::ClassRef(),
              fit->TimestampStarted__sec() + 1e-6, fit->R_squared());
  timing->UpdateFrom(&analyser);
  EXPECT_THAT(log.Names, ElementsAre("TimestampStarted__sec"));

  // Reset brings a measured rate off the nominal one back to it, announced.
  fit->Update(fit->EntryCountProcessed(), 48000.7, 48000, TkyxTimeCounter_PerformanceCounter::ClassRef(),
              fit->TimestampStarted__sec(), fit->R_squared());
  timing->UpdateFrom(&analyser);
  log.Names.clear();
  timing->Reset();
  // The order of announcements during a reset is left open, unlike the order during an update.
  EXPECT_THAT(log.Names, UnorderedElementsAre("SampleRateActual__Hz", "TimestampStarted__sec", "PosFirst", "PosLast", "PosMean",
                                              "TimestampFirst_sec", "TimestampLast_sec", "TimestampMean_sec"));
  log.Names.clear();
  // The values already stand at their reset state, so a second reset has nothing to report.
  timing->Reset();
  EXPECT_THAT(log.Names, IsEmpty());
}

// --- Delay arithmetic --------------------------------------------------------------

class kyxMediaStreamDelayCalculatorTest : public ::testing::Test {
protected:
  // Both streams fitted with the variant "v".
  void Fit(double AInputRate, double AInputStart, double AOutputRate, double AOutputStart, double AInputNominal = 48000,
           double AOutputNominal = 48000) {
    // The rates and starts are interleaved by stream in the parameter list, while the helper takes
    // the start before the rate; mind the order when changing either.
    DelayCalcVariant(FInput, "v", 1, AInputStart, AInputRate, AInputNominal);
    DelayCalcVariant(FOutput, "v", 1, AOutputStart, AOutputRate, AOutputNominal);
    // With no preferred name and "v" as the one variant on both sides, the choice falls on "v".
    FCalculator->TimingDataUpdate(&FInput, &FOutput, "");
  }

  // FInput stands for the recording and FOutput for the playback. The framework builds a new
  // fixture for each test, so variants do not carry over.
  TkyxMediaStreamStatisticsAnalyser FInput;
  TkyxMediaStreamStatisticsAnalyser FOutput;
  // Declared last and therefore released first, before the analysers that fed it.
  TOwned<TkyxMediaStreamDelayCalculator> FCalculator{Create<TkyxMediaStreamDelayCalculator>()};
};

TEST_F(kyxMediaStreamDelayCalculatorTest, GeneratorLatencyOfATenthOfASecondIs100msAnd4800Frames) {
  // Equal starts remove the offset between the streams, so only the generator's 4800 / 48000 s =
  // 100 ms remain.
  Fit(48000, 5.0, 48000, 5.0);
  FCalculator->GeneratorLatency_samplesSet(4800);
  EXPECT_DOUBLE_EQ(FCalculator->Delay_Total__msCalculate(0), 100.0);
  EXPECT_DOUBLE_EQ(FCalculator->Delay_Total__samplesCalculate(0), 4800.0);
  EXPECT_DOUBLE_EQ(FCalculator->Delay_Response__samplesCalculate(0), 4800.0);

  // Codecs and the further delay add up; the capture latency comes off the
  // response only.
  FCalculator->CodecLatency_Output__msSet(2.5);
  FCalculator->CodecLatency_Input__msSet(1.5);
  FCalculator->ResponseCaptureLatency_samplesSet(96);
  // 100 ms of generator latency, 2.5 and 1.5 ms for the codecs and 6 ms passed in make 110 ms. At
  // 48 frames per millisecond that is 5280 frames, and 96 frames less for the response.
  EXPECT_DOUBLE_EQ(FCalculator->Delay_Total__msCalculate(6), 110.0);
  EXPECT_DOUBLE_EQ(FCalculator->Delay_Total__samplesCalculate(6), 5280.0);
  EXPECT_DOUBLE_EQ(FCalculator->Delay_Response__samplesCalculate(6), 5184.0);
}

TEST_F(kyxMediaStreamDelayCalculatorTest, StartTimesAndRatesOfBothStreamsEnterTheDelay) {
  // The playback started 30 ms after the recording; its generator starts at
  // frame 441 of 44100 Hz (10 ms); the recording runs at 48000 Hz.
  Fit(48000, 100.0, 44100, 100.030, 48000, 44100);
  FCalculator->GeneratorLatency_samplesSet(441);
  // 30 ms between the starts plus 441 / 44100 s = 10 ms. The generator latency counts in playback
  // frames and is converted at the playback rate.
  EXPECT_NEAR(FCalculator->Delay_Total__msCalculate(0), 40.0, 1e-9);
  // The result counts in frames of the recording: 40 ms at 48000 Hz make 1920, where the playback
  // rate would give 1764.
  EXPECT_NEAR(FCalculator->Delay_Total__samplesCalculate(0), 1920.0, 1e-6);
  // With zeros passed in, the expected response is the 30 ms between the starts alone; the
  // generator latency set above does not enter.
  EXPECT_NEAR(FCalculator->Delay_Response__msExpectedCalculate(0, 0), 30.0, 1e-9);
  // The stream time is absolute: 100.030 s plus 10 ms, given in milliseconds.
  EXPECT_NEAR(FCalculator->StreamTime__msGet(FCalculator->OutputStarted(), 441), 100040.0, 1e-6);
}

TEST_F(kyxMediaStreamDelayCalculatorTest, NominalRatesAreUsedOnlyWhenAsked) {
  Fit(48000.7, 2.0, 44099.7, 2.0, 48000, 44100);
  FCalculator->GeneratorLatency_samplesSet(44100);
  // 44100 frames at 44099.7 Hz take about 1000.0068 ms. The tolerance is far smaller than the
  // 0.0068 ms that separate this from the nominal result.
  EXPECT_NEAR(FCalculator->Delay_Total__msCalculate(0), 1000.0 * 44100 / 44099.7, 1e-9);
  // Two rates enter: the playback rate turns the latency into seconds, and the recording rate
  // turns the seconds into frames, about 48001.03.
  EXPECT_NEAR(FCalculator->Delay_Total__samplesCalculate(0), 48000.7 * 44100 / 44099.7, 1e-6);
  // The switch acts on the stored timings at the next calculation; no new TimingDataUpdate is
  // needed.
  FCalculator->SampleRateOriginalUseSet(true);
  EXPECT_NEAR(FCalculator->Delay_Total__msCalculate(0), 1000.0, 1e-9);
  EXPECT_NEAR(FCalculator->Delay_Total__samplesCalculate(0), 48000.0, 1e-6);
  // 2.0 s plus 24000 / 48000 s. The measured rate would give about 2.499993 s and fail.
  EXPECT_NEAR(FCalculator->StreamTime__secGet(FCalculator->InputStarted(), 24000), 2.5, 1e-12);
}

// A fit whose rate is off the nominal one (positions that wander by a few
// milliseconds over the fitted span, as a sound server's do) extrapolates to
// a start that the nominal line misses by that error times the distance to
// position 0. At the nominal rate the stream's time therefore goes through
// the middle of the fitted positions; at the measured rate, and for a timing
// set by value, through the fit's start.
TEST_F(kyxMediaStreamDelayCalculatorTest, AtTheNominalRateTheTimeGoesThroughTheMiddleOfTheFit) {
  // 500 samples of 192 frames (768 bytes), one every 4.008 ms on a 1 GHz
  // counter from 10 s on: a rate 0.2 % below the nominal 48 kHz.
  std::vector<TkyxMediaStreamPositionLogEntry> entries(500);
  for (int32_t i = 0; i < 500; ++i) {
    entries[size_t(i)].Position = int64_t{768} * (i + 1);
    entries[size_t(i)].TimeStamp_PC_After = 10000000000 + int64_t{4008000} * i;
    entries[size_t(i)].TimeStamp_PC_Before = entries[size_t(i)].TimeStamp_PC_After - 20000;
  }
  // Both sides get identical entries, so the best variant has the same name on each and no
  // fallback is involved.
  for (TkyxMediaStreamStatisticsAnalyser* analyser : {&FInput, &FOutput})
    ASSERT_TRUE(analyser->ProcessLogEntries(entries.data(), 500, 48000, 4,
                                            TkyxTimeCounter_PerformanceCounter::ClassRef(), 1e9));
  FCalculator->TimingDataUpdate(&FInput, &FOutput, "");
  const TkyxMediaStreamTimingData* timing = FCalculator->InputStarted();
  // 192 frames in 4.008 ms are about 47904.19 frames per second.
  ASSERT_NEAR(timing->SampleRateActual__Hz(), 48000 / 1.002, 1e-6);
  // The first sample already stands at frame 192, so frame 0 lies one sampling step of 4.008 ms
  // before it.
  ASSERT_NEAR(timing->TimestampStarted__sec(), 10 - 0.004008, 1e-9);
  // The middle: frame 192 * 250.5 at 10 s + 249.5 * 4.008 ms.
  const double middle__sec = 10 + 249.5 * 0.004008;
  // The block numbers 1 to 500 average 250.5, and 192 * 250.5 = 48096.
  EXPECT_NEAR(timing->PosMean(), 48096, 1e-9);
  EXPECT_NEAR(timing->TimestampMean_sec(), middle__sec, 1e-9);

  FCalculator->SampleRateOriginalUseSet(false);
  // At the measured rate the start and the middle lie on the same fitted line, so both positions
  // must agree with it.
  EXPECT_NEAR(FCalculator->StreamTime__secGet(timing, 48096), middle__sec, 1e-9);
  EXPECT_NEAR(FCalculator->StreamTime__secGet(timing, 0), 10 - 0.004008, 1e-9);
  FCalculator->SampleRateOriginalUseSet(true);
  EXPECT_NEAR(FCalculator->StreamTime__secGet(timing, 48096), middle__sec, 1e-9);
  // Frame 96192 lies another 48096 frames past the middle, which take 48096 / 48000 = 1.002 s at
  // the nominal rate.
  EXPECT_NEAR(FCalculator->StreamTime__secGet(timing, 96192), middle__sec + 1.002, 1e-9);
  // Through the fit's start the nominal line would miss the middle by the
  // rate's error over the 48096 frames from position 0: 2.004 ms.
  EXPECT_NEAR(timing->TimestampStarted__sec() + 48096 / 48000.0 - middle__sec, -0.002004, 1e-9);
}

TEST_F(kyxMediaStreamDelayCalculatorTest, AmbienceDelayInvertsTheTotalWithMeasuredRates) {
  // Here the recording starts about 5.56 ms after the playback, so the offset between the starts
  // enters with a negative sign.
  Fit(44099.7, 12.3456789, 48000.7, 12.3401234, 44100, 48000);
  FCalculator->GeneratorLatency_samplesSet(12345);
  FCalculator->CodecLatency_Output__msSet(1.75);
  FCalculator->CodecLatency_Input__msSet(2.25);
  // The length of one recorded frame, about 0.0227 ms.
  const double frame__ms = 1000.0 / 44099.7;
  for (double ambience__ms : {0.0, 3.7, 25.0, 123.456}) {
    // A response found where the total puts it gives back the further delay,
    // up to the rounding of the position to a whole frame.
    const double position = FCalculator->Delay_Total__samplesCalculate(ambience__ms);
    const int64_t found = std::llround(position);
    // Rounding moves the position by up to half a frame, about 0.011 ms. That is far above the
    // tolerance, so the shift is added to the expectation instead of loosening the check.
    EXPECT_NEAR(FCalculator->Delay_Ambience__msCalculate(found), ambience__ms + (found - position) * frame__ms, 1e-9)
        << ambience__ms;
  }
  // And the other way round, exactly: from a position to its further delay and back.
  for (int64_t position : {int64_t{1000}, int64_t{7777}, int64_t{480000}}) {
    // The fixed latencies alone come to about 255.6 ms or 11273 frames. Positions 1000 and 7777
    // lie before that and give negative further delays, about -233 ms for the first. The round
    // trip works only while these are not clamped to 0.
    const double ambience__ms = FCalculator->Delay_Ambience__msCalculate(position);
    EXPECT_NEAR(FCalculator->Delay_Total__samplesCalculate(ambience__ms), static_cast<double>(position), 1e-6)
        << position;
  }
}

TEST_F(kyxMediaStreamDelayCalculatorTest, SettersAnnounceOnlyChangesAndTheCaptureLatencyIsSilent) {
  TChangeLog log;
  FCalculator->PropertyChangeNotificationAdd(log.Handler());
  FCalculator->CodecLatency_Output__msSet(2);
  // Setting the value it already has must not announce again; the same pairing follows for the
  // input codec and the generator.
  FCalculator->CodecLatency_Output__msSet(2);
  FCalculator->CodecLatency_Input__msSet(3);
  FCalculator->CodecLatency_Input__msSet(3);
  FCalculator->GeneratorLatency_samplesSet(4800);
  FCalculator->GeneratorLatency_samplesSet(4800);
  FCalculator->ResponseCaptureLatency_samplesSet(17);
  FCalculator->SampleRateOriginalUseSet(true);
  // Three names for eight calls: the repeats are dropped, and neither the capture latency nor the
  // switch to nominal rates is announced. Observers of those two have to read them.
  EXPECT_THAT(log.Names, ElementsAre("CodecLatency_Output__ms", "CodecLatency_Input__ms", "GeneratorLatency_samples"));
  EXPECT_EQ(FCalculator->ResponseCaptureLatency_samples(), 17);
  EXPECT_TRUE(FCalculator->SampleRateOriginalUse());
}

TEST_F(kyxMediaStreamDelayCalculatorTest, ConsistencyChecksGuardMissingArgumentsAndUnfittedTimings) {
  // Nothing fitted yet: no delay.
  EXPECT_THROW(FCalculator->Delay_Total__msCalculate(0), EAssertionFailed);
  EXPECT_THROW(FCalculator->Delay_Response__samplesCalculate(0), EAssertionFailed);
  EXPECT_THROW(FCalculator->StreamTime__secGet(nullptr, 0), EAssertionFailed);
  EXPECT_THROW(FCalculator->TimingDataUpdate(nullptr, &FOutput, ""), EAssertionFailed);
  EXPECT_THROW(FCalculator->TimingDataUpdate(&FInput, nullptr, ""), EAssertionFailed);
  // The two-argument form needs a fit even when an analyser is given; the analyser may be null
  // there, the fit may not. In the one-argument form below, the analyser is the required part.
  EXPECT_THROW(FCalculator->InputStarted()->UpdateFrom(nullptr, &FInput), EAssertionFailed);
  EXPECT_THROW(FCalculator->InputStarted()->UpdateFrom(nullptr), EAssertionFailed);
  // One side fitted is not enough.
  FCalculator->OutputStarted()->UpdateFrom(DelayCalcVariant(FOutput, "v", 1, 0), nullptr);
  EXPECT_THROW(FCalculator->Delay_Total__msCalculate(0), EAssertionFailed);
  // Filling the timings directly skips the choice of a variant, and the delay needs no chosen
  // name. A start of 0 s counts as fitted, so zero must not be read as a missing start.
  FCalculator->InputStarted()->UpdateFrom(DelayCalcVariant(FInput, "v", 1, 0), nullptr);
  EXPECT_NO_THROW(FCalculator->Delay_Total__msCalculate(0));
}

// --- Choosing one variant for both streams ------------------------------------------------

struct TVariantSpec {
  const char* Name;
  double R_squared;
  double Start;  // identifies the variant a timing was taken from
};

struct TChoiceCase {
  // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
  // or underscores.
  const char* What;
  std::vector<TVariantSpec> Input;
  std::vector<TVariantSpec> Output;
  // An empty string leaves the choice to the quality of the fits.
  const char* Preferred;
  const char* Chosen;  // nullptr: a list error naming Missing
  // The expected starts show which variant each side was read from. They are not looked at in the
  // cases that end in an error.
  double InputStart;
  double OutputStart;
  const char* Missing;
};

class kyxMediaStreamDelayCalculatorChoiceTest : public ::testing::TestWithParam<TChoiceCase> {};

TEST_P(kyxMediaStreamDelayCalculatorChoiceTest, BothStreamsUseOneVariant) {
  const TChoiceCase& c = GetParam();
  TkyxMediaStreamStatisticsAnalyser input;
  TkyxMediaStreamStatisticsAnalyser output;
  for (const TVariantSpec& v : c.Input) DelayCalcVariant(input, v.Name, v.R_squared, v.Start);
  for (const TVariantSpec& v : c.Output) DelayCalcVariant(output, v.Name, v.R_squared, v.Start);
  TOwned<TkyxMediaStreamDelayCalculator> calculator(Create<TkyxMediaStreamDelayCalculator>());
  if (c.Chosen == nullptr) {
    // The message has to name the variant that was looked for last, which for automatic choice is
    // the fallback and not the first candidate.
    EXPECT_EQ(ListErrorText([&] { calculator->TimingDataUpdate(&input, &output, c.Preferred); }),
              std::string("Parameter \"") + c.Missing + "\" could not be found");
    // A failed update must leave nothing half done. In PreferredMissingInOutput the input does
    // have the variant, yet its timing stays unfitted as well.
    EXPECT_EQ(calculator->TimingParameterUsed_Name(), "");
    EXPECT_EQ(calculator->InputStarted()->AlgorithmId(), "");
    EXPECT_EQ(calculator->OutputStarted()->AlgorithmId(), "");
    return;
  }
  calculator->TimingDataUpdate(&input, &output, c.Preferred);
  EXPECT_EQ(calculator->TimingParameterUsed_Name(), c.Chosen);
  EXPECT_EQ(calculator->InputStarted()->AlgorithmId(), c.Chosen);
  EXPECT_EQ(calculator->OutputStarted()->AlgorithmId(), c.Chosen);
  // Within a case the starts differ between variants and between sides, so a timing taken from the
  // wrong variant or the wrong stream fails here.
  EXPECT_EQ(calculator->InputStarted()->TimestampStarted__sec(), c.InputStart);
  EXPECT_EQ(calculator->OutputStarted()->TimestampStarted__sec(), c.OutputStart);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, kyxMediaStreamDelayCalculatorChoiceTest,
    ::testing::Values(
        TChoiceCase{"SameBestName", {{"A", 0.9, 1}, {"B", 0.99, 2}}, {{"A", 0.8, 3}, {"B", 0.95, 4}}, "", "B", 2, 4,
                    ""},
        TChoiceCase{"InputBetterAndOutputHasIt", {{"A", 0.99, 1}, {"B", 0.9, 2}}, {{"A", 0.8, 3}, {"B", 0.95, 4}}, "",
                    "A", 1, 3, ""},
        TChoiceCase{"InputBetterOutputLacksItInputHasOutputs", {{"A", 0.99, 1}, {"B", 0.9, 2}}, {{"B", 0.95, 4}}, "",
                    "B", 2, 4, ""},
        TChoiceCase{"OutputBetterInputHasIt", {{"A", 0.9, 1}, {"B", 0.8, 2}}, {{"A", 0.9, 3}, {"B", 0.99, 4}}, "",
                    "B", 2, 4, ""},
        TChoiceCase{"EqualQualityInputHasOutputs", {{"A", 0.95, 1}, {"B", 0.9, 2}}, {{"A", 0.5, 3}, {"B", 0.95, 4}},
                    "", "B", 2, 4, ""},
        TChoiceCase{"OutputBetterInputLacksItOutputHasInputs", {{"A", 0.9, 1}}, {{"A", 0.5, 3}, {"B", 0.99, 4}}, "",
                    "A", 1, 3, ""},
        TChoiceCase{"NoCommonVariant", {{"A", 0.9, 1}}, {{"B", 0.99, 4}}, "", nullptr, 0, 0, "A"},
        TChoiceCase{"PreferredOverBest", {{"A", 0.99, 1}, {"B", 0.9, 2}}, {{"A", 0.99, 3}, {"B", 0.9, 4}}, "B", "B",
                    2, 4, ""},
        TChoiceCase{"PreferredMissingInOutput", {{"A", 0.99, 1}, {"B", 0.9, 2}}, {{"A", 0.99, 3}}, "B", nullptr, 0, 0,
                    "B"},
        TChoiceCase{"NamesAreCaseSensitive", {{"a", 0.99, 1}}, {{"A", 0.99, 3}}, "A", nullptr, 0, 0, "A"}),
    [](const ::testing::TestParamInfo<TChoiceCase>& AInfo) { return std::string(AInfo.param.What); });

TEST_F(kyxMediaStreamDelayCalculatorTest, AChosenVariantIsKeptUntilReset) {
  DelayCalcVariant(FInput, "A", 0.99, 1);
  DelayCalcVariant(FOutput, "A", 0.99, 3);
  DelayCalcVariant(FInput, "B", 0.5, 2);
  DelayCalcVariant(FOutput, "B", 0.5, 4);
  FCalculator->TimingDataUpdate(&FInput, &FOutput, "");
  ASSERT_EQ(FCalculator->TimingParameterUsed_Name(), "A");
  // B becomes the better fit on both sides, but A stays chosen.
  DelayCalcVariant(FInput, "B", 1, 2);
  DelayCalcVariant(FOutput, "B", 1, 4);
  DelayCalcVariant(FOutput, "A", 0.99, 3.5);
  // An empty preferred name now means the variant chosen earlier, not a new comparison. Switching
  // variants between updates would make delays jump. The figures are still read anew, as the start
  // of 3.5 shows.
  FCalculator->TimingDataUpdate(&FInput, &FOutput, "");
  EXPECT_EQ(FCalculator->TimingParameterUsed_Name(), "A");
  EXPECT_EQ(FCalculator->OutputStarted()->TimestampStarted__sec(), 3.5);
  // A preferred name that one side lacks fails and changes nothing.
  EXPECT_EQ(ListErrorText([&] { FCalculator->TimingDataUpdate(&FInput, &FOutput, "C"); }),
            "Parameter \"C\" could not be found");
  // Both the chosen name and the timings taken with it survive the failed call.
  EXPECT_EQ(FCalculator->TimingParameterUsed_Name(), "A");
  EXPECT_EQ(FCalculator->InputStarted()->AlgorithmId(), "A");

  // Clears the chosen name together with both timings, which opens the choice again. The next
  // update picks "B", now at 1 against 0.99.
  FCalculator->Reset();
  EXPECT_EQ(FCalculator->TimingParameterUsed_Name(), "");
  EXPECT_EQ(FCalculator->InputStarted()->AlgorithmId(), "");
  EXPECT_EQ(FCalculator->OutputStarted()->TimestampStarted__sec(), 0);
  FCalculator->TimingDataUpdate(&FInput, &FOutput, "");
  EXPECT_EQ(FCalculator->TimingParameterUsed_Name(), "B");
}

// --- Staleness of the stored timings --------------------------------------------------------

TEST_F(kyxMediaStreamDelayCalculatorTest, MatchFailsOnceEitherStartMovesBeyondTenMicroseconds) {
  EXPECT_FALSE(FCalculator->TimingDataMatch(&FInput, &FOutput));  // nothing chosen yet
  DelayCalcVariant(FInput, "A", 0.99, 1.0);
  DelayCalcVariant(FOutput, "A", 0.99, 2.0);
  FCalculator->TimingDataUpdate(&FInput, &FOutput, "");
  EXPECT_TRUE(FCalculator->TimingDataMatch(&FInput, &FOutput));

  struct TCase {
    bool Input;
    double Shift;
    bool Match;
  };
  // The shifts lie 1 microsecond on either side of the limit. The limit itself is left out because
  // sums such as 1.0 + 1e-5 are not exact in binary.
  for (const TCase c : {TCase{true, 0.9e-5, true}, TCase{true, -0.9e-5, true}, TCase{true, 1.1e-5, false},
                        TCase{true, -1.1e-5, false}, TCase{false, 0.9e-5, true}, TCase{false, 1.1e-5, false},
                        TCase{false, -1.1e-5, false}}) {
    TkyxMediaStreamStatisticsAnalyser& moved = c.Input ? FInput : FOutput;
    // R squared stays the same, so the moved start is the one thing that can change the answer.
    DelayCalcVariant(moved, "A", 0.99, (c.Input ? 1.0 : 2.0) + c.Shift);
    EXPECT_EQ(FCalculator->TimingDataMatch(&FInput, &FOutput), c.Match) << c.Input << " " << c.Shift;
    // Puts the start back so that the next case begins from a match; the calculator's stored
    // timings are not touched in between.
    DelayCalcVariant(moved, "A", 0.99, c.Input ? 1.0 : 2.0);
  }
  ASSERT_TRUE(FCalculator->TimingDataMatch(&FInput, &FOutput));

  // The chosen variant must still be the best of one side.
  DelayCalcVariant(FInput, "B", 1.0, 5);
  // "B" is now the best of the input, but "A" is still the best of the output, and one side is
  // enough.
  EXPECT_TRUE(FCalculator->TimingDataMatch(&FInput, &FOutput));
  DelayCalcVariant(FOutput, "B", 1.0, 6);
  EXPECT_FALSE(FCalculator->TimingDataMatch(&FInput, &FOutput));
  // And both sides must still have it.
  FInput.Reset();
  // The input now has just "B" and the output just "A". "A" is the best of the output, yet the
  // input lacks it. The check answers false here, where an update asking for "A" would raise a
  // list error.
  DelayCalcVariant(FInput, "B", 1.0, 5);
  FOutput.Reset();
  DelayCalcVariant(FOutput, "A", 0.99, 2.0);
  EXPECT_FALSE(FCalculator->TimingDataMatch(&FInput, &FOutput));
}

// --- Life and description ------------------------------------------------------------------

TEST(kyxMediaStreamDelayCalculatorLifeTest, TimingsOutliveTheCalculatorsReleaseNotification) {
  // An observer that linked to the calculator's timing may still read it
  // when told that the calculator goes.
  struct TWatcher : public TObject {
    const TkyxMediaStreamTimingData* Timing = nullptr;
    // A rate no fit here produces, so the final check also proves that the notification arrived.
    double Rate = -1;
    // Runs while the calculator is being destroyed. The timing must still exist at that moment, so
    // the destructor has to notify before it releases its timings; the other order would read
    // freed memory.
    void Freed(TObject*) { Rate = Timing->SampleRateActual__Hz(); }
  } watcher;
  TkyxMediaStreamStatisticsAnalyser analyser;
  // Held as a raw pointer because the test itself deletes it to set off the notification.
  auto* calculator = Create<TkyxMediaStreamDelayCalculator>();
  calculator->InputStarted()->UpdateFrom(DelayCalcVariant(analyser, "v", 1, 0, 44100.25), nullptr);
  watcher.Timing = calculator->InputStarted();
  FreeNotificationAddTo(calculator, TNotifyEvent::Of(&watcher, &TWatcher::Freed));
  delete calculator;
  EXPECT_EQ(watcher.Rate, 44100.25);
}

TEST(kyxMediaStreamDelayCalculatorLifeTest, PublishedPropertiesAreTheStoredKeysInTheirOrder) {
  const TClass cls = TkyxMediaStreamDelayCalculator::StaticClass();
  std::vector<std::string> own;
  for (int32_t i = 0; i < cls->PropCount(); ++i) own.push_back(cls->Prop(i)->Name);
  // The names and their order are fixed here because stored data depends on them; adding, renaming
  // or moving a published property fails this check.
  EXPECT_THAT(own, ElementsAre("CodecLatency_Output__ms", "CodecLatency_Input__ms", "GeneratorLatency_samples",
                               "InputStarted", "OutputStarted", "ResponseCaptureLatency_samples",
                               "SampleRateOriginalUse", "TimingParameterUsed_Name"));
  TOwned<TkyxMediaStreamDelayCalculator> calculator(Create<TkyxMediaStreamDelayCalculator>());
  // Reading the property by name gives the calculator's own timing object, not a copy.
  EXPECT_EQ(GetObjectProp(calculator.get(), "OutputStarted"), calculator->OutputStarted());
  // Writing by name has to reach the same value that the typed getter returns.
  SetFloatProp(calculator.get(), "CodecLatency_Input__ms", 4.5);
  EXPECT_EQ(calculator->CodecLatency_Input__ms(), 4.5);
}

}  // namespace
}  // namespace kyx
