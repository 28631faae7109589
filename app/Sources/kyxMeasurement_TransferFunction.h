#pragma once
// The transfer-function measurement of the input calibration: one test
// signal (the BMH multitone or a sine sweep) is played periodically through
// the output under calibration, one response period per stimulus period is
// acquired on one input channel and cross-correlated with one period of the
// stimulus. The activity follows the delay and the correlation ratio of
// every response, stops the stimulus early once the delay is stable, and
// keeps the response with the best ratio, shifted so that it lines up with
// the stimulus. The calibration task turns stimulus and best response into
// the electronics signal spectrum.
//
//   auto* tf = Create<TkyxMeasurement_TransferFunction>(gsZUQ, 2);   // or (gsZUQ, delay__ms, 2)
//   tf->InputGet()->ChannelSet(inputChannel);
//   tf->Headroom__dBSet(3);                   // optional
//   tf->Start(calibrationTask, statement);    // statement Done / Failed follows
//   ...
//   tf->Finish();
//   spectrum(tf->Signal_StimulusGet(), tf->Response_ByMaxRatioGet());
//
// The first acquisition of a run is skipped; at most PeriodCountMax are
// processed. The run is Done when the best correlation ratio is above
// half a percent (IsLevelOK), else Failed.
//
// Everything runs on the user-interface thread: the start and stop from the
// calibration task, the responses from the processor's flush, the schedule
// and expiry from the task's event pump. No locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Activities.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_XCorr.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class IkyxValueListBuilder;
class TkyxMediaStreamSink_RTAClientDataSlotBinding;
class TkyxSampleRate;

class TkyxMeasurement_TransferFunction : public TkyxMeasurement_TaskActivity {
  KYX_DECLARE_CLASS(TkyxMeasurement_TransferFunction, TkyxMeasurement_TaskActivity)
public:
  // One processed acquisition.
  struct _tLogEntry {
    // Lag found by the correlator and its correlation ratio.
    MediaServerTask_RTA_Measurement::_tDelay XCorr{0, 0};
    // Delay already compensated beyond the preliminary delay when this
    // acquisition was positioned (0 for the first entry).
    double Delay_Relative__ms = 0;
    // Total measured delay.
    double Delay__ms = 0;
    // Delay__ms in samples of the processor's rate.
    int32_t Delay__samples = 0;
    // Three standard deviations of the delay, in samples.
    int32_t Delay_3S__samples = 0;
    // Standard deviations over the entries processed so far, this one
    // included.
    double StDev_Delay__ms = 0;
    double StDev_Ratio__percents = 0;
    // Generator volume in dB.
    double OutputVolume__dB = 0;
    // Values of the input's volume and preamplifier controls.
    double InputLevel__dB = 0;
    double PreAmp__dB = 0;
    // Peak input volts of full scale at these control values (0 when no
    // input calibration matches them).
    double InputSensitivity__Vpeak = 0;
    // Peak output volts at the generator volume.
    double OutputLevel__Vpeak = 0;
  };
  using _tLog = std::vector<_tLogEntry>;

#pragma pack(push, 1)
  // Running sums over the processed entries (compensated).
  struct _tLogStats {
    int32_t Count = 0;
    TkyxSum_CompensatedUnaligned Sum_Delay__ms;
    TkyxSum_CompensatedUnaligned Sum_DelaySqr__ms;
    TkyxSum_CompensatedUnaligned Sum_Ratio__percents;
    TkyxSum_CompensatedUnaligned Sum_RatioSqr__percents;

    void Reset();
    // Adds the entry's delay and ratio (and their squares), then writes the
    // standard deviations so far into AEntry.
    void Add(_tLogEntry& AEntry);
    // Mean over Count when Count >= 2, else the plain sum (0 when empty).
    double Delay_Mean__ms() const;
    double Ratio_Mean__percents() const;
    // Sample standard deviations; 0 for one entry or none.
    double Delay_StDev__ms() const;
    double Ratio_StDev__percents() const;
  };
#pragma pack(pop)

  // The correlation ratio (percent) the entries before the last must exceed
  // for the delay to count as stable.
  static constexpr double CRatioMin__percents = 0.5;
  // The correlation ratio (percent) the best entry must exceed for the level
  // to count as OK. Noise alone correlates up to about 2 % with one period
  // of the multitone or the sweep when it is as loud as the stimulus, a
  // response of the loop-back at -6 dB at about 47 %: the threshold lies
  // between them with a margin of about 5 on either side.
  static constexpr double CLevelRatioMin__percents = 10;
  // Three standard deviations of a stable delay: one sample period at
  // 44.1 kHz, whatever the processor's rate.
  static constexpr double CDelayDeviationStableMax__ms = 1000.0 / 44100.0;
  // The switch that shrinks the acquisition queue and state depth to
  // provoke overruns.
  static constexpr const char* CXrunSimulateSwitch = "calibration-tf-xrun-simulate";

  // With a preliminary delay: applied through the task's calibration delay
  // factor and added to every measured delay.
  TkyxMeasurement_TransferFunction(TGeneratorSignal ASignal, double ADelayPreliminary__ms, int32_t APeriodCountMax);
  // Without one.
  TkyxMeasurement_TransferFunction(TGeneratorSignal ASignal, int32_t APeriodCountMax);
  ~TkyxMeasurement_TransferFunction() override;

  // --- Checks
  // The delay is stable: the last min(PeriodCountMax, 3) entries have
  // valid results and equal delays in samples, the ones before the last
  // have ratios above CRatioMin__percents, and three standard deviations
  // of all delays are at most CDelayDeviationStableMax__ms. With one
  // period a valid last result is enough.
  bool IsDelayStableCheck() const;
  // The best entry's ratio is above CLevelRatioMin__percents (false before
  // the first processed entry).
  bool IsLevelOK() const;

  // --- Results
  // A copy of the processed entries.
  _tLog LogGet() const;
  // The entry with the best ratio; all zero while there is none.
  _tLogEntry Log_ByMaxRatioGet() const;
  int32_t ProcessedCountGet() const { return FLogStats.Count; }
  double DelayAvg__msGet() const { return FLogStats.Delay_Mean__ms(); }
  double Delay_99_7p_Deviation__msGet() const { return 3 * FLogStats.Delay_StDev__ms(); }
  double RatioAvg__percentsGet() const { return FLogStats.Ratio_Mean__percents(); }
  double Ratio_99_7p_Deviation__percentsGet() const { return 3 * FLogStats.Ratio_StDev__percents(); }
  double OutputVolume__dBGet() const { return Log_ByMaxRatioGet().OutputVolume__dB; }
  double InputLevel__dBGet() const { return Log_ByMaxRatioGet().InputLevel__dB; }
  double PreAmp__dBGet() const { return Log_ByMaxRatioGet().PreAmp__dB; }

  // Columns "#" ("%d"), "dT, ms" ("##.000"), "..±, µs" ("###.000"),
  // "R, %" ("##.0") and "..±, %" ("#.00"); names only for no activity.
  static void LogAddOf(const TkyxMeasurement_TransferFunction* AActivity, const IRef<IkyxValueListBuilder>& ALogger);
  void LogAdd(const IRef<IkyxValueListBuilder>& ALogger) const { LogAddOf(this, ALogger); }
  // 100 × min(0.99, (processed + 1) / (PeriodCountMax + 1)); 0 for no
  // activity or PeriodCountMax <= 0.
  static double ProgressGet__percentsOf(const TkyxMeasurement_TransferFunction* AActivity);
  double ProgressGet__percents() const { return ProgressGet__percentsOf(this); }

  // --- Fields
  TGeneratorSignal SignalGet() const { return FSignal; }
  // One stimulus period in peak output volts (nullptr before the first start).
  TkyxDataSlotVectorOfDouble* Signal_StimulusGet() const { return FSignal_Stimulus; }
  // The best response period, aligned with the stimulus (nullptr before the
  // first start).
  TkyxDataSlotVectorOfDouble* Response_ByMaxRatioGet() const { return FResponse_ByMaxRatio; }
  // Log index of that response; -1 before the first processed acquisition.
  int32_t Response_ByMaxRatio_IndexGet() const { return FResponse_ByMaxRatio_Index; }
  // The binding to the acquisition slot of the input channel.
  TkyxMediaStreamSink_RTAClientDataSlotBinding* InputGet() const { return FInput; }
  int32_t ExpiredCountGet() const { return FExpiredCount; }
  int32_t SkipCountGet() const { return FSkipCount; }
  int32_t PeriodCountMaxGet() const { return FPeriodCountMax; }
  bool DelayPreliminaryUseGet() const { return FDelayPreliminaryUse; }
  double DelayPreliminary__msGet() const { return FDelayPreliminary__ms; }
  // Extra output headroom in dB (a negative value counts as 0).
  double Headroom__dBGet() const { return FHeadroom__dB; }
  void Headroom__dBSet(double AValue) { FHeadroom__dB = AValue; }
  TkyxMeasurement_AcquisitionScheduler* SchedulerGet() const { return FScheduler; }
  // The processor's rate taken at the start (nullptr before the first one).
  const TkyxSampleRate* SampleRateGet() const { return FSampleRate.get(); }

  // --- Overrides, in slot order
  // The first line with the counts and statistics, the column header and
  // one line per processed entry, newest first.
  void LogDetailsGetInternal(std::string& ADetails) const override;
  // One acquisition per generator period while the scheduler runs.
  bool AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs, int32_t APeriodCount) override;
  // Inherited, then the input leaves the processor.
  void DoStop() override;
  // Level settings, stimulus period, slots, processor and correlator set-up,
  // then the acquisitions run.
  void DoStart() override;

protected:
  // The response handling, open to subclasses that feed acquisitions
  // themselves: the binding's handler, the evaluation of one processed
  // response period of AChannel, what follows every acquisition, the
  // expiry and the stop of the scheduler.
  void InputDataUpdated(TkyxMediaStreamSink_RTAClientDataSlotBinding* ASender, TkyxDataSlotVectorOfDouble* ASlot);
  void ResponseProcess(int32_t AChannel, TkyxDataSlotVectorOfDouble* ASlot);
  void AcquisitionDone();
  void AcquisitionExpired(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  void SchedulerStop(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  // Installs InputDataUpdated on the binding unless it has a handler.
  void InputDataUpdatedInstall();

  // The state, in the order the run fills it.
  bool FDelayPreliminaryUse = false;
  double FDelayPreliminary__ms = 0;
  int32_t FPeriodCountMax = 0;
  TGeneratorSignal FSignal = gsZUQ;
  TkyxDataSlotVectorOfDouble* FSignal_Stimulus = nullptr;
  TkyxMeasurement_AcquisitionScheduler* FScheduler = nullptr;
  std::unique_ptr<TkyxSampleRate> FSampleRate;
  TkyxMediaStreamSink_RTAClientDataSlotBinding* FInput = nullptr;
  int32_t FProcessedCount = 0;
  int32_t FExpiredCount = 0;
  int32_t FSkipCount = 0;
  int32_t FSkipCountMax = 1;
  _tLog FLog;
  _tLogStats FLogStats;
  TkyxDataSlotVectorOfDouble* FResponse_ByMaxRatio = nullptr;
  int32_t FResponse_ByMaxRatio_Index = -1;
  double FHeadroom__dB = 0;

private:
  // The log text of entry AIndex.
  static std::string LogEntryText(const _tLogEntry& AEntry, int32_t AIndex);
};


}  // namespace kyx
