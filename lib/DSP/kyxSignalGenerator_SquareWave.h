#pragma once
// The square wave: V while the position within the period is at most the
// duty cycle, the low level (0 or −V) otherwise; optionally multiplied by a
// volume staircase that holds each level for one square-wave period, from
// VolumeFrom towards VolumeTo in steps of VolumeStep (and back again when
// periodic).
//
// Duty cycle, frequency and staircase are copied at PropertiesUpdate; later
// changes of those properties take effect at the next PropertiesUpdate.
// Volume and sample rate are read at every block.

#include <cstdint>

#include "lib/DSP/kyxSignalGenerators.h"

namespace kyx {

class TkyxSignalGenerator_SquareWave : public TkyxSignalGeneratorBase {
  KYX_DECLARE_CLASS(TkyxSignalGenerator_SquareWave, TkyxSignalGeneratorBase)
public:
  TkyxSignalGenerator_SquareWave();

  // 1000 / the properties' current Frequency, times the number of staircase
  // levels when the staircase is on.
  double PeriodDuration_msGet() override;
  // The period rule.
  int32_t PeriodDuration_samplesGet() override;
  void PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) override;
  void Reset() override;

  // The generator's own copies.
  double DutyCycle() const { return FDutyCycle; }
  void DutyCycleSet(double AValue) { FDutyCycle = AValue; }
  double Frequency() const { return FFrequency; }
  void FrequencySet(double AValue) { FFrequency = AValue; }

protected:
  void SamplesGenerate(double* ASamples, uint32_t ACount) override;

private:
  bool StaircaseOn() const;
  // n: the number of steps from VolumeFrom to VolumeTo (rounded up).
  int64_t StaircaseStepCount() const;

  double FDutyCycle = 0;
  double FFrequency = 0;
  TkyxDutyCycleNegativeLevel FNegativeDutyLevel = kyxdcnlInverted;
  // Runs on for as long as the generator runs: 64 bits, so that it does
  // not wrap within any real session (a 32-bit count would after 24.9 hours
  // at 48 kHz and restart the staircase).
  uint64_t FSampleIndex = 0;
  double FVolumeFrom = 0;
  double FVolumeTo = 0;
  double FVolumeStep = 0;
  bool FVolumeStepPeriodic = false;
};

}  // namespace kyx
