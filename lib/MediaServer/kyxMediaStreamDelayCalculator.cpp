/*
 * Turns the fitted timing of a recording and a playback stream into the delay at which a played
 * signal is expected in the recording. TimingDataUpdate picks one fitted variant for both
 * analysers and copies each side's fit into a timing object; the delay methods then combine those
 * two objects with the codec latencies and position settings, computing afresh on each call.
 * StreamTime__secGet is the shared step that maps a position in either stream to the common clock,
 * which is what makes the two streams subtractable. A delay is meaningful only after
 * TimingDataUpdate, and Reset takes that state away again.
 */
#include "lib/MediaServer/kyxMediaStreamDelayCalculator.h"

#include <cmath>
#include <cstdint>

#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "platform/rtl/Assert.h"

namespace kyx {

// Getters only, so the fit can't be edited through a property. The announced names are the same
// strings that PropertyUpdate receives further down; keep both in step when renaming.
KYX_IMPLEMENT_CLASS(TkyxMediaStreamTimingData) {
  b.Prop("AlgorithmId", &TkyxMediaStreamTimingData::AlgorithmId);
  b.Prop("R_squared", &TkyxMediaStreamTimingData::R_squared);
  b.Prop("SampleRateActual__Hz", &TkyxMediaStreamTimingData::SampleRateActual__Hz);
  b.Prop("SampleRateOriginal__Hz", &TkyxMediaStreamTimingData::SampleRateOriginal__Hz);
  b.Prop("TimestampStarted__sec", &TkyxMediaStreamTimingData::TimestampStarted__sec);
  b.Prop("Stats_UpdateInterval_Average__ms", &TkyxMediaStreamTimingData::Stats_UpdateInterval_Average__ms);
  b.Prop("Stats_UpdateInterval_Deviation_p99_7__ms",
         &TkyxMediaStreamTimingData::Stats_UpdateInterval_Deviation_p99_7__ms);
  b.Prop("Stats_UpdateInterval_Max__ms", &TkyxMediaStreamTimingData::Stats_UpdateInterval_Max__ms);
  b.Prop("Stats_UpdateInterval_Min__ms", &TkyxMediaStreamTimingData::Stats_UpdateInterval_Min__ms);
  b.Prop("PosFirst", &TkyxMediaStreamTimingData::PosFirst);
  b.Prop("PosLast", &TkyxMediaStreamTimingData::PosLast);
  b.Prop("PosMean", &TkyxMediaStreamTimingData::PosMean);
  b.Prop("TimestampFirst_sec", &TkyxMediaStreamTimingData::TimestampFirst_sec);
  b.Prop("TimestampLast_sec", &TkyxMediaStreamTimingData::TimestampLast_sec);
  b.Prop("TimestampMean_sec", &TkyxMediaStreamTimingData::TimestampMean_sec);
}

KYX_IMPLEMENT_CLASS(TkyxMediaStreamDelayCalculator) {
  b.Prop("CodecLatency_Output__ms", &TkyxMediaStreamDelayCalculator::CodecLatency_Output__ms,
         &TkyxMediaStreamDelayCalculator::CodecLatency_Output__msSet);
  b.Prop("CodecLatency_Input__ms", &TkyxMediaStreamDelayCalculator::CodecLatency_Input__ms,
         &TkyxMediaStreamDelayCalculator::CodecLatency_Input__msSet);
  b.Prop("GeneratorLatency_samples", &TkyxMediaStreamDelayCalculator::GeneratorLatency_samples,
         &TkyxMediaStreamDelayCalculator::GeneratorLatency_samplesSet);
  b.Prop("InputStarted", &TkyxMediaStreamDelayCalculator::InputStarted);
  b.Prop("OutputStarted", &TkyxMediaStreamDelayCalculator::OutputStarted);
  b.Prop("ResponseCaptureLatency_samples", &TkyxMediaStreamDelayCalculator::ResponseCaptureLatency_samples,
         &TkyxMediaStreamDelayCalculator::ResponseCaptureLatency_samplesSet);
  b.Prop("SampleRateOriginalUse", &TkyxMediaStreamDelayCalculator::SampleRateOriginalUse,
         &TkyxMediaStreamDelayCalculator::SampleRateOriginalUseSet);
  // Has no setter because the name must change together with both timings, which only
  // TimingDataUpdate and Reset do.
  b.Prop("TimingParameterUsed_Name", &TkyxMediaStreamDelayCalculator::TimingParameterUsed_Name);
}

namespace {

// The rates sound hardware is built for, ascending.
constexpr uint32_t CkyxDelayCalculator_SampleRatesStandard[] = {44100,  48000,  88200,  96000,
                                                              176400, 192000, 352800, 384000};

// How far a refit may move a stream's start time before the stored timing
// counts as stale: far below one frame at any standard rate.
constexpr double CkyxDelayCalculator_TimestampStartedTolerance__sec = 1e-5;

}  // namespace

// --- TkyxMediaStreamTimingData ---------------------------------------------------------

void TkyxMediaStreamTimingData::Reset() {
  // An empty id marks the timing as not fitted; Delay_Response__msExpectedCalculate asserts on it.
  FAlgorithmId.clear();
  FR_squared = 0;
  PropertyUpdate("SampleRateActual__Hz", FSampleRateActual__Hz, FSampleRateOriginal__Hz);
  PropertyUpdate("TimestampStarted__sec", FTimestampStarted__sec, 0.0);
  FStats_UpdateInterval_Average__ms = 0;
  FStats_UpdateInterval_Deviation_p99_7__ms = 0;
  // With first and last position equal, StreamTime__secGet no longer takes its branch through the
  // means, which are zeroed here as well.
  PropertyUpdate("PosFirst", FPosFirst, 0.0);
  PropertyUpdate("PosLast", FPosLast, 0.0);
  PropertyUpdate("PosMean", FPosMean, 0.0);
  PropertyUpdate("TimestampFirst_sec", FTimestampFirst_sec, 0.0);
  PropertyUpdate("TimestampLast_sec", FTimestampLast_sec, 0.0);
  PropertyUpdate("TimestampMean_sec", FTimestampMean_sec, 0.0);
}

// Fields are written one after another and observers run in between, so an observer of an early
// field still reads the previous fit in the later ones: while TimestampStarted__sec is announced,
// PosFirst is still the old value.
void TkyxMediaStreamTimingData::UpdateFrom(TkyxMediaStreamTimingParameters* AParameters,
                                           TkyxMediaStreamStatisticsAnalyser* AAnalyzer) {
  KYX_ASSERT(AParameters != nullptr);
  FAlgorithmId = AParameters->Name();
  FR_squared = AParameters->R_squared();
  PropertyUpdate("SampleRateActual__Hz", FSampleRateActual__Hz, AParameters->SampleRate__Hz());
  FSampleRateOriginal__Hz = AParameters->SampleRateOriginal__Hz();
  PropertyUpdate("TimestampStarted__sec", FTimestampStarted__sec, AParameters->TimestampStarted__sec());
  // Without an analyser the interval figures of an earlier update stay beside the new fit.
  if (AAnalyzer != nullptr) {
    const TkyxStatisticsCalculator& intervals = AAnalyzer->Stats_UpdateInterval__ms();
    FStats_UpdateInterval_Average__ms = intervals.Average();
    FStats_UpdateInterval_Deviation_p99_7__ms = intervals.StdError();
    FStats_UpdateInterval_Max__ms = intervals.Max();
    FStats_UpdateInterval_Min__ms = intervals.Min();
  }
  PropertyUpdate("PosFirst", FPosFirst, AParameters->PosFirst());
  PropertyUpdate("PosLast", FPosLast, AParameters->PosLast());
  PropertyUpdate("PosMean", FPosMean, AParameters->PosMean());
  PropertyUpdate("TimestampFirst_sec", FTimestampFirst_sec, AParameters->TimestampFirst_sec());
  PropertyUpdate("TimestampLast_sec", FTimestampLast_sec, AParameters->TimestampLast_sec());
  PropertyUpdate("TimestampMean_sec", FTimestampMean_sec, AParameters->TimestampMean_sec());
}

void TkyxMediaStreamTimingData::UpdateFrom(TkyxMediaStreamStatisticsAnalyser* AAnalyzer) {
  KYX_ASSERT(AAnalyzer != nullptr);
  UpdateFrom(AAnalyzer->TimingParameter_ByMaxR2(), AAnalyzer);
}

// Needs a fit first, since the measured rate starts at 0 and is the divisor here.
double TkyxMediaStreamTimingData::Samples_To_Time__sec(int64_t ASamples) const {
  return static_cast<double>(ASamples) / FSampleRateActual__Hz;
}

// Adds the frame's offset to the start time in seconds, then converts to days. With a start of
// 43200 s and 48000 Hz, frame 48000 lies at 43201 s, just past 0.5 days.
TDateTime TkyxMediaStreamTimingData::FrameCount_to_TimeStamp(int64_t AFrameCount) const {
  return TDateTime((FTimestampStarted__sec + Samples_To_Time__sec(AFrameCount)) / SecsPerDay);
}

// Scans the whole table for the smallest distance. For 47990 Hz the choice goes from 0 to 44100
// (3890 away) to 48000 (10 away) and stays there; for 46050 Hz both neighbours are 1950 away and
// 44100 is kept.
double TkyxMediaStreamTimingData::SampleRateStandard__Hz_Estimate() const {
  // Starting from 0 and replacing only on a strictly smaller distance makes a
  // tie keep the lower rate and leaves rates nearer 0 than 44100 unmatched.
  double choice = 0;
  for (const uint32_t rate : CkyxDelayCalculator_SampleRatesStandard) {
    if (std::fabs(rate - FSampleRateActual__Hz) < std::fabs(choice - FSampleRateActual__Hz)) choice = rate;
  }
  return choice;
}

// --- TkyxMediaStreamDelayCalculator ------------------------------------------------------

namespace detail {

TkyxMediaStreamDelayCalculator_Timings::TkyxMediaStreamDelayCalculator_Timings() {
  FInputStarted = Create<TkyxMediaStreamTimingData>();
  try {
    FOutputStarted = Create<TkyxMediaStreamTimingData>();
  } catch (...) {
    // The destructor doesn't run for an object whose constructor threw, so the first timing has to
    // be freed by hand here.
    delete FInputStarted;
    throw;
  }
}

// This class owns both timings, so pointers obtained from InputStarted() and OutputStarted() end
// here.
TkyxMediaStreamDelayCalculator_Timings::~TkyxMediaStreamDelayCalculator_Timings() {
  delete FOutputStarted;
  delete FInputStarted;
}

}  // namespace detail

// Latencies, generator position and the rate choice are settings and stay. With the name empty,
// TimingDataMatch reports false and the next TimingDataUpdate without a preferred name picks by
// fit quality again.
void TkyxMediaStreamDelayCalculator::Reset() {
  FInputStarted->Reset();
  FOutputStarted->Reset();
  FTimingParameterUsed_Name.clear();
}

void TkyxMediaStreamDelayCalculator::TimingDataUpdate(TkyxMediaStreamStatisticsAnalyser* AInputAnalyzer,
                                                      TkyxMediaStreamStatisticsAnalyser* AOutputAnalyzer,
                                                      const std::string& AParametersNamePreferred) {
  KYX_ASSERT(AInputAnalyzer != nullptr);
  KYX_ASSERT(AOutputAnalyzer != nullptr);
  // Both variants are found before anything is stored: a name an analyser
  // lacks must not stay chosen, or every later update would fail on it.
  const std::string& chosen = AParametersNamePreferred.empty() ? FTimingParameterUsed_Name : AParametersNamePreferred;
  TkyxMediaStreamTimingParameters* input;
  TkyxMediaStreamTimingParameters* output;
  // A name once chosen sticks: later updates without a preferred name reuse it, even if another
  // variant fits better by then, until Reset or a different preferred name.
  if (!chosen.empty()) {
    input = AInputAnalyzer->TimingParameter_ByName(chosen);
    output = AOutputAnalyzer->TimingParameter_ByName(chosen);
  } else {
    input = AInputAnalyzer->TimingParameter_ByMaxR2();
    output = AOutputAnalyzer->TimingParameter_ByMaxR2();
    // The two sides prefer different variants, so one must give way. With R_squared 0.9999 on the
    // input and 0.9990 on the output, the output is asked for the input's variant first. On a tie,
    // or if the output lacks that variant, the input is asked for the output's.
    if (input->Name() != output->Name()) {
      TkyxMediaStreamTimingParameters* found = nullptr;
      if (input->R_squared() > output->R_squared() &&
          AOutputAnalyzer->TimingParameter_ByNameGetCheck(input->Name(), found)) {
        output = found;
      } else if (AInputAnalyzer->TimingParameter_ByNameGetCheck(output->Name(), found)) {
        input = found;
      } else {
        // Reached when the input lacks the output's best variant. The last option is the input's
        // best on the output side, and this lookup raises if that is missing too, still before
        // anything is stored.
        output = AOutputAnalyzer->TimingParameter_ByName(input->Name());
      }
    }
  }
  // Stored before the timings so that observers notified by the two updates already read the new
  // name. The reference chosen may point at this very member, so it must not be used as the old
  // name from here on.
  FTimingParameterUsed_Name = output->Name();
  FInputStarted->UpdateFrom(input, AInputAnalyzer);
  FOutputStarted->UpdateFrom(output, AOutputAnalyzer);
}

bool TkyxMediaStreamDelayCalculator::TimingDataMatch(TkyxMediaStreamStatisticsAnalyser* AInputAnalyzer,
                                                     TkyxMediaStreamStatisticsAnalyser* AOutputAnalyzer) const {
  KYX_ASSERT(AInputAnalyzer != nullptr);
  KYX_ASSERT(AOutputAnalyzer != nullptr);
  if (FTimingParameterUsed_Name.empty()) return false;
  // One side's best is enough, because an automatic choice takes its variant from either analyser.
  // A preferred name that is neither side's best therefore gives false every time.
  if (FTimingParameterUsed_Name != AInputAnalyzer->TimingParameter_ByMaxR2()->Name() &&
      FTimingParameterUsed_Name != AOutputAnalyzer->TimingParameter_ByMaxR2()->Name())
    return false;
  const auto stillFits = [this](TkyxMediaStreamStatisticsAnalyser* AAnalyzer,
                                const TkyxMediaStreamTimingData* ATiming) {
    TkyxMediaStreamTimingParameters* parameters = nullptr;
    // The checking lookup makes a variant that has disappeared count as a mismatch instead of
    // raising.
    if (!AAnalyzer->TimingParameter_ByNameGetCheck(FTimingParameterUsed_Name, parameters)) return false;
    // Only start times are compared, not rates. The 10 us limit equals 0.48 frames at 48000 Hz and
    // 3.84 frames at 384000 Hz. A NaN start time fails the comparison and so counts as stale.
    return std::fabs(parameters->TimestampStarted__sec() - ATiming->TimestampStarted__sec()) <=
           CkyxDelayCalculator_TimestampStartedTolerance__sec;
  };
  return stillFits(AInputAnalyzer, FInputStarted) && stillFits(AOutputAnalyzer, FOutputStarted);
}

// Evaluates a straight line at APosition, anchored at the means or at position 0. With a nominal
// 48000 Hz, PosMean 480000 and TimestampMean_sec 110, position 528000 gives 110 + 48000 / 48000 =
// 111 s.
double TkyxMediaStreamDelayCalculator::StreamTime__secGet(const TkyxMediaStreamTimingData* ATiming,
                                                          int64_t APosition) const {
  KYX_ASSERT(ATiming != nullptr);
  // A timing taken over from a fit spans positions; one set by value has
  // no means to go through.
  if (FSampleRateOriginalUse && ATiming->PosLast() > ATiming->PosFirst())
    return ATiming->TimestampMean_sec() +
           (static_cast<double>(APosition) - ATiming->PosMean()) / ATiming->SampleRate__HzGet(true);
  // Also serves the nominal rate when the fit has no span of positions, so the rate still follows
  // the flag here.
  return ATiming->TimestampStarted__sec() +
         static_cast<double>(APosition) / ATiming->SampleRate__HzGet(FSampleRateOriginalUse);
}

// Output start at 10.000 s, input start at 9.900 s, 48000 Hz on both: generator position 4800 is
// at 10100 ms, codecs of 5 and 3 ms plus 2 ms ambience make 10110 ms, and less 9900 ms the result
// is 210 ms.
double TkyxMediaStreamDelayCalculator::Delay_Response__msExpectedCalculate(int64_t APosition_GeneratorStarted,
                                                                           double AAmbienceDelay__ms) const {
  KYX_ASSERT(!FInputStarted->AlgorithmId().empty());
  KYX_ASSERT(!FOutputStarted->AlgorithmId().empty());
  return StreamTime__msGet(FOutputStarted, APosition_GeneratorStarted) +
         (FCodecLatency_Output__ms + AAmbienceDelay__ms + FCodecLatency_Input__ms) -
         StreamTime__msGet(FInputStarted, 0);
}

double TkyxMediaStreamDelayCalculator::Delay_Total__msCalculate(double AAmbienceDelay__ms) const {
  return Delay_Response__msExpectedCalculate(FGeneratorLatency_samples, AAmbienceDelay__ms);
}

// Converts with the input stream's rate because the result is a position in the recording; the
// generator position was counted in output frames. The 210 ms above become 10080 frames at 48000
// Hz.
double TkyxMediaStreamDelayCalculator::Delay_Total__samplesCalculate(double AAmbienceDelay__ms) const {
  return Delay_Total__msCalculate(AAmbienceDelay__ms) * FInputStarted->SampleRate__HzGet(FSampleRateOriginalUse) /
         1000.0;
}

// With a capture latency of 480 frames, a total of 10080 becomes 9600.
double TkyxMediaStreamDelayCalculator::Delay_Response__samplesCalculate(double AAmbienceDelay__ms) const {
  return Delay_Total__samplesCalculate(AAmbienceDelay__ms) - static_cast<double>(FResponseCaptureLatency_samples);
}

// ATotalDelay__samples must still include the capture latency, as Delay_Total__samplesCalculate
// does. Frame 10080 in the example above is at 10.110 s; less 10.100 s and 8 ms of codecs, 2 ms
// remain. The result is negative if the response comes earlier than the codecs alone explain.
double TkyxMediaStreamDelayCalculator::Delay_Ambience__msCalculate(int64_t ATotalDelay__samples) const {
  return (StreamTime__secGet(FInputStarted, ATotalDelay__samples) -
          StreamTime__secGet(FOutputStarted, FGeneratorLatency_samples) -
          (FCodecLatency_Output__ms + FCodecLatency_Input__ms) / 1000.0) *
         1000.0;
}

// The three setters here go through PropertyUpdate and announce the change, whereas those defined
// in the header store silently. No delay is cached, so a new value counts from the next
// calculation.
void TkyxMediaStreamDelayCalculator::CodecLatency_Input__msSet(double AValue) {
  PropertyUpdate("CodecLatency_Input__ms", FCodecLatency_Input__ms, AValue);
}

void TkyxMediaStreamDelayCalculator::CodecLatency_Output__msSet(double AValue) {
  PropertyUpdate("CodecLatency_Output__ms", FCodecLatency_Output__ms, AValue);
}

void TkyxMediaStreamDelayCalculator::GeneratorLatency_samplesSet(int64_t AValue) {
  PropertyUpdate("GeneratorLatency_samples", FGeneratorLatency_samples, AValue);
}

}  // namespace kyx
