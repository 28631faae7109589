#pragma once
// The signal-level measurement: the level of a sine stimulus as it arrives at
// one input channel (RMS, DC, absolute peak and the RMS without DC), read
// from the running-window slots of the analysis buffer client at the end of
// periodically triggered acquisitions.
//
// TkyxMeasurement_SignalLevel is a series activity with one dimension (the
// measurements). It is not run on its own: the calibration's level stages
// derive from it, override the data step (DataProcess), the item checks and
// the log details, and read the level through LevelReadoutsGet and
// IsLevelOK.
//
//   class TMyLevelStage : public TkyxMeasurement_SignalLevel {
//   public:
//     TMyLevelStage() : TkyxMeasurement_SignalLevel(1000, 0, 10, 125, 7, 10, 10) {}
//   protected:
//     void DataProcess() override {
//       TkyxMeasurement_SignalLevel::_tMeasurement m;
//       LevelReadoutsGet(m);              // also raises the held peak
//       ...
//     }
//   };
//   auto* stage = Create<TMyLevelStage>();
//   stage->Start(task, statement);          // from the statement's OnRun
//   ...                                     // stage->IsLevelOK() once data came
//
// Durations of one item are kept on the stimulus's period grid: the
// generator's period follows GeneratorPeriodsAlign (a multiple of the sine's
// period that is close to a whole number of samples), so that every
// acquisition sees the sine at the same phase.
//
// User-interface thread only, as the series it derives from.

#include <cstdint>
#include <span>

#include "app/Sources/kyxMediaServerTask_RTA_Templates_Series.h"

namespace kyx {

class TkyxMediaStreamRTAProperties;
class TkyxMediaStreamSink_BufferClient_RTA;
class TkyxMediaStreamSource_RTAClient_Generator;

// The level readouts of one input channel: the acquisition itself and its
// running absolute peak, DC, RMS and RMS without DC. The value getters read
// one element of a readout: AIndex -1 is the last element; any other index
// is shifted by ReadoutIndexStartFrom when that is positive, so that index 0
// is the first sample after the pretrigger headroom.
class TkyxMeasurement_Level_StreamReadouts : public TkyxMediaStreamSink_Readouts_WithRMSRectified {
  KYX_DECLARE_CLASS(TkyxMeasurement_Level_StreamReadouts, TkyxMediaStreamSink_Readouts_WithRMSRectified)
public:
  // Default slot kind dsbskAcquisionPeakAbs.
  TkyxMeasurement_Level_StreamReadouts();

  // --- Published bindings (channel and processor of the readouts)
  TkyxMediaStreamSink_RTAClientDataSlotBinding* SignalGet();
  TkyxMediaStreamSink_RTAClientDataSlotBinding* sPeakAbsGet();

  // --- Values (the slot must be bound and hold the index: the binding and
  // the vector check; sRMSRectified must exist: assertion)
  double DCGet() { return DCAtGet(-1); }
  double PeakAbsGet() { return PeakAbsAtGet(-1); }
  double RMSGet() { return RMSAtGet(-1); }
  double RMSRectifiedGet() { return RMSRectifiedAtGet(-1); }
  double DCAtGet(int32_t AIndex);
  double PeakAbsAtGet(int32_t AIndex);
  double RMSAtGet(int32_t AIndex);
  double RMSRectifiedAtGet(int32_t AIndex);

  // The element of a slot of ADimention elements that AIndex reads.
  int32_t ReadoutIndexOf(int32_t AIndex, int32_t ADimention) const;

private:
  double BindingValueAt(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, int32_t AIndex) const;
};

class TkyxMeasurement_SignalLevel : public TkyxMeasurement_TaskActivity_Series {
  KYX_DECLARE_CLASS(TkyxMeasurement_SignalLevel, TkyxMeasurement_TaskActivity_Series)
public:
  // One measurement: in the scaled units of the processor.
  struct _tMeasurement {
    double RMS = 0;
    double DC = 0;
    double PeakAbs = 0;

    friend _tMeasurement operator+(const _tMeasurement& A, const _tMeasurement& B);
    friend _tMeasurement operator*(const _tMeasurement& A, double AFactor);
    friend _tMeasurement operator/(const _tMeasurement& A, double ADivisor);

    // PeakAbs / RMS when RMS > 0, else 0.
    double CrestFactor() const;
    // The peak of a sine of this RMS.
    double PeakAbsByRMS() const;
    void Reset();
  };

  // The level of a AStimulusFrequency__Hz sine on AChannel, measured up to
  // AMeasurementCountMax times (series items); each item takes
  // AAcquisitionsPerItem acquisitions of AAcquisitionTimeWindow__ms, recorded
  // with AHeadroom_Pretriggering__ms before the window, while the stimulus
  // plays AHeadroom_Holdoff__ms beyond it. The series' default slot kind is
  // dsbskAcquision; AMeasurementCountMax must be at least 1 (assertion).
  TkyxMeasurement_SignalLevel(double AStimulusFrequency__Hz, int32_t AChannel, int32_t AMeasurementCountMax,
                              double AAcquisitionTimeWindow__ms, int32_t AAcquisitionsPerItem,
                              double AHeadroom_Pretriggering__ms, double AHeadroom_Holdoff__ms);
  ~TkyxMeasurement_SignalLevel() override;

  // --- Duration helpers on the stimulus generator (a generator whose signal
  // period is above 0 is required: assertion). A duration that division puts
  // within a billionth above a whole number of units counts as that number.
  // The smallest whole multiple of the alignment unit that is at least
  // ADuration__ms. The unit is the signal period, or, when one period is
  // more than 0.001 ms off a whole number of samples, the multiple of it that
  // brings that offset nearest to one sample (the generator's sample rate is
  // required: assertion).
  static double GeneratorPeriodsAlign(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, double ADuration__ms);
  // Whole signal periods covering ADuration__ms, at least APeriodsMin of them.
  static double GeneratorPeriodsCover(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, int32_t APeriodsMin,
                                      double ADuration__ms);

  // --- Level
  // The held peak is above 0.01 % of full scale.
  bool IsLevelOK() const;
  // The latest RMS, DC and absolute peak of Input; the peak, in percent of
  // the channel's full scale (the processor's scale-factor multiplier),
  // raises PeakAbsHold_percents. Running activity required (assertion).
  void LevelReadoutsGet(_tMeasurement& AMeasurement);
  // AcquisitionTimeWindow__ms + Headroom_Pretriggering__ms.
  double TriggerAcquisition__msGet() const;

  // --- Fields
  int32_t AcquisitionsPerItemGet() const { return FAcquisitionsPerItem; }
  double AcquisitionTimeWindow__msGet() const { return FAcquisitionTimeWindow__ms; }
  double Headroom_Holdoff__msGet() const { return FHeadroom_Holdoff__ms; }
  double Headroom_Pretriggering__msGet() const { return FHeadroom_Pretriggering__ms; }
  TkyxMeasurement_Level_StreamReadouts* InputGet() const { return FInput; }
  // Highest absolute peak since the start, in percent of full scale.
  double PeakAbsHold_percentsGet() const { return FPeakAbsHold_percents; }
  double StimulusFrequency__HzGet() const { return FStimulusFrequency__Hz; }

  // Pretrigger headroom in samples of the processor's rate (Input's
  // ReadoutIndexStartFrom), Input follows the processor, the held peak
  // starts at 0; then the series starts (and runs the first item). When
  // that raises, Input leaves the processor again.
  void DoStart() override;
  // The series stops; Input leaves the processor.
  void DoStop() override;

  // Stimulus off; a sine of StimulusFrequency__Hz at its default period and
  // the generator's own rate, no silence (the series' OnGeneratorInit does
  // not take part); the generator's period aligned to cover window and both
  // headrooms; then the item's acquisition set-up.
  void StimulusSetup(std::span<const int32_t> AIndices, int32_t ALevel) override;
  // Time windows, weightings (at least 4 periods covering 25 ms) and a
  // periodic trigger of one acquisition per aligned acquisition period.
  void ProcessorPropertiesSetup(std::span<const int32_t> AIndices, int32_t ALevel,
                                TkyxMediaStreamRTAProperties* AProperties) override;
  // The item's acquisition set-up again, then the series' repeat.
  void SeriesItemRepeat(std::span<const int32_t> AIndices, int32_t ALevel,
                        TkyxMediaStreamSink_BufferClient_RTA* AProcessor) override;

protected:
  // The scheduler's set-up of item AIndex: AcquisitionsPerItem acquisitions
  // of TriggerAcquisition__ms over the generator's period.
  void SeriesItemAcquisitionSetup(int32_t AIndex);

  int32_t FAcquisitionsPerItem = 0;
  double FAcquisitionTimeWindow__ms = 0;
  double FHeadroom_Holdoff__ms = 0;
  double FHeadroom_Pretriggering__ms = 0;
  TkyxMeasurement_Level_StreamReadouts* FInput = nullptr;
  double FPeakAbsHold_percents = 0;
  double FStimulusFrequency__Hz = 0;
};

void kyxMeasurement_SignalLevel_UnitRegister();

}  // namespace kyx
