#pragma once
// The outcome of a stream timing fit as an observable object, and the
// expected response delay computed from a playback and a recording fit.
//
// The stream timing analysers fit, for every running stream, the counter time
// at which the stream was at position 0 and its actual frame rate. To place a
// test signal's response in a recording to within a sample, the measurement
// compares the two streams on that common clock:
//
//   TkyxMediaStreamDelayCalculator* calculator = Create<TkyxMediaStreamDelayCalculator>();
//   calculator->GeneratorLatency_samplesSet(generatorStart);
//   calculator->CodecLatency_Output__msSet(playbackLatency);
//   calculator->CodecLatency_Input__msSet(recordingLatency);
//   if (!calculator->TimingDataMatch(recordingAnalyser, playbackAnalyser))
//     calculator->TimingDataUpdate(recordingAnalyser, playbackAnalyser, "");
//   double expected = calculator->Delay_Response__samplesCalculate(0);  // input frames
//
// Both streams are compared through the same fitted variant, so that neither
// side's choice of points biases the difference of their start times.
//
// Everything here runs on the thread that owns the analysers; change
// notifications run synchronously on it.

#include <cstdint>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/DateTime.h"

namespace kyx {

class TkyxMediaStreamStatisticsAnalyser;
class TkyxMediaStreamTimingParameters;

// --- TkyxMediaStreamTimingData ---------------------------------------------------------

// One stream's fitted timing. All properties are read-only from outside; the
// rate, the start time and the fitted positions and their timestamps announce
// their changes, the quality and interval figures change silently.
class TkyxMediaStreamTimingData : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxMediaStreamTimingData, TkyxPersistent)
public:
  // Forgets the fit. The measured rate falls back to the nominal one, and the
  // interval extremes stay: they describe the sampling, not the fit.
  void Reset();
  // Copies the fitted variant AParameters (required); with AAnalyzer also the
  // statistics of its sampling intervals.
  void UpdateFrom(TkyxMediaStreamTimingParameters* AParameters, TkyxMediaStreamStatisticsAnalyser* AAnalyzer);
  // The analyser's (required) best variant, by coefficient of determination.
  void UpdateFrom(TkyxMediaStreamStatisticsAnalyser* AAnalyzer);

  double SampleRate__HzGet(bool AOriginal) const {
    return AOriginal ? FSampleRateOriginal__Hz : FSampleRateActual__Hz;
  }
  // At the measured rate.
  double Samples_To_Time__sec(int64_t ASamples) const;
  // The counter time of that frame as a date-time value (days).
  TDateTime FrameCount_to_TimeStamp(int64_t AFrameCount) const;
  // The standard rate nearest to the measured one; halfway between two gives
  // the lower, 22050 Hz or less gives 0 (no standard rate is that close).
  double SampleRateStandard__Hz_Estimate() const;

  const std::string& AlgorithmId() const { return FAlgorithmId; }
  double R_squared() const { return FR_squared; }
  double SampleRateActual__Hz() const { return FSampleRateActual__Hz; }
  double SampleRateOriginal__Hz() const { return FSampleRateOriginal__Hz; }
  double TimestampStarted__sec() const { return FTimestampStarted__sec; }
  double Stats_UpdateInterval_Average__ms() const { return FStats_UpdateInterval_Average__ms; }
  double Stats_UpdateInterval_Deviation_p99_7__ms() const { return FStats_UpdateInterval_Deviation_p99_7__ms; }
  double Stats_UpdateInterval_Max__ms() const { return FStats_UpdateInterval_Max__ms; }
  double Stats_UpdateInterval_Min__ms() const { return FStats_UpdateInterval_Min__ms; }
  double PosFirst() const { return FPosFirst; }
  double PosLast() const { return FPosLast; }
  double PosMean() const { return FPosMean; }
  double TimestampFirst_sec() const { return FTimestampFirst_sec; }
  double TimestampLast_sec() const { return FTimestampLast_sec; }
  double TimestampMean_sec() const { return FTimestampMean_sec; }

private:
  std::string FAlgorithmId;
  double FR_squared = 0;
  double FSampleRateActual__Hz = 0;
  double FSampleRateOriginal__Hz = 0;
  double FTimestampStarted__sec = 0;
  double FStats_UpdateInterval_Average__ms = 0;
  double FStats_UpdateInterval_Deviation_p99_7__ms = 0;
  double FStats_UpdateInterval_Max__ms = 0;
  double FStats_UpdateInterval_Min__ms = 0;
  double FPosFirst = 0;
  double FPosLast = 0;
  double FPosMean = 0;
  double FTimestampFirst_sec = 0;
  double FTimestampLast_sec = 0;
  double FTimestampMean_sec = 0;
};

// --- TkyxMediaStreamDelayCalculator ------------------------------------------------------

namespace detail {
// The calculator's two timings, made before the persistent base is built and
// freed after it is gone: observers told of the calculator's release (from
// the base's destructor) may still read them.
class TkyxMediaStreamDelayCalculator_Timings {
public:
  TkyxMediaStreamDelayCalculator_Timings();
  ~TkyxMediaStreamDelayCalculator_Timings();
  TkyxMediaStreamDelayCalculator_Timings(const TkyxMediaStreamDelayCalculator_Timings&) = delete;
  TkyxMediaStreamDelayCalculator_Timings& operator=(const TkyxMediaStreamDelayCalculator_Timings&) = delete;

protected:
  TkyxMediaStreamTimingData* FInputStarted = nullptr;
  TkyxMediaStreamTimingData* FOutputStarted = nullptr;
};
}  // namespace detail

// The expected delay of a response: from the output position at which the
// generator started, through the playback codec, any further (acoustic) delay
// and the recording codec, to the input position at which it arrives.
class TkyxMediaStreamDelayCalculator : private detail::TkyxMediaStreamDelayCalculator_Timings,
                                       public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxMediaStreamDelayCalculator, TkyxPersistent)
public:
  // Both timings reset and no variant chosen.
  void Reset();
  // Fits both timings from the analysers (both required) with one variant:
  // APreferredName when given, else the one chosen before, else the better of
  // the two analysers' best variants that both have. A variant an analyser
  // lacks raises EListError "Parameter \"%s\" could not be found" and leaves
  // the timings and the chosen name as they were.
  void TimingDataUpdate(TkyxMediaStreamStatisticsAnalyser* AInputAnalyzer,
                        TkyxMediaStreamStatisticsAnalyser* AOutputAnalyzer,
                        const std::string& AParametersNamePreferred);
  // Whether the stored timings are still what the analysers give: the chosen
  // variant is one analyser's best, and neither start time moved by more than
  // 10 us.
  bool TimingDataMatch(TkyxMediaStreamStatisticsAnalyser* AInputAnalyzer,
                       TkyxMediaStreamStatisticsAnalyser* AOutputAnalyzer) const;

  // The counter time (s) at which the stream of ATiming (required) was at
  // APosition, at the rate SampleRateOriginalUse selects. At the nominal
  // rate the line goes through the middle of the fitted positions (their
  // means) rather than through the fit's start: that start lies where the
  // fitted rate extrapolates to position 0, off the nominal line by the
  // rate's error times the distance (milliseconds on a stream whose
  // positions jitter, such as a sound server's).
  double StreamTime__secGet(const TkyxMediaStreamTimingData* ATiming, int64_t APosition) const;
  double StreamTime__msGet(const TkyxMediaStreamTimingData* ATiming, int64_t APosition) const {
    return 1000.0 * StreamTime__secGet(ATiming, APosition);
  }

  // The time, counted from the input stream's position 0, at which a signal
  // started at output position APosition_GeneratorStarted arrives after both
  // codecs and AAmbienceDelay__ms. Both timings must have been updated.
  double Delay_Response__msExpectedCalculate(int64_t APosition_GeneratorStarted, double AAmbienceDelay__ms) const;
  // The same from GeneratorLatency_samples.
  double Delay_Total__msCalculate(double AAmbienceDelay__ms) const;
  // In input frames.
  double Delay_Total__samplesCalculate(double AAmbienceDelay__ms) const;
  // Less ResponseCaptureLatency_samples.
  double Delay_Response__samplesCalculate(double AAmbienceDelay__ms) const;
  // The further delay implied by a response found at input position
  // ATotalDelay__samples: the inverse of Delay_Total__samplesCalculate.
  double Delay_Ambience__msCalculate(int64_t ATotalDelay__samples) const;

  double CodecLatency_Input__ms() const { return FCodecLatency_Input__ms; }
  void CodecLatency_Input__msSet(double AValue);
  double CodecLatency_Output__ms() const { return FCodecLatency_Output__ms; }
  void CodecLatency_Output__msSet(double AValue);
  int64_t GeneratorLatency_samples() const { return FGeneratorLatency_samples; }
  void GeneratorLatency_samplesSet(int64_t AValue);
  TkyxMediaStreamTimingData* InputStarted() const { return FInputStarted; }
  TkyxMediaStreamTimingData* OutputStarted() const { return FOutputStarted; }
  int64_t ResponseCaptureLatency_samples() const { return FResponseCaptureLatency_samples; }
  void ResponseCaptureLatency_samplesSet(int64_t AValue) { FResponseCaptureLatency_samples = AValue; }
  bool SampleRateOriginalUse() const { return FSampleRateOriginalUse; }
  void SampleRateOriginalUseSet(bool AValue) { FSampleRateOriginalUse = AValue; }
  const std::string& TimingParameterUsed_Name() const { return FTimingParameterUsed_Name; }

private:
  double FCodecLatency_Input__ms = 0;
  double FCodecLatency_Output__ms = 0;
  int64_t FGeneratorLatency_samples = 0;
  int64_t FResponseCaptureLatency_samples = 0;
  bool FSampleRateOriginalUse = false;
  std::string FTimingParameterUsed_Name;
};

}  // namespace kyx
