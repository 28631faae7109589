#pragma once
// The sine sweep: one period of SampleCount samples whose instantaneous
// frequency runs between StartingFrequency and EndingFrequency by a linear,
// logarithmic or exponential law, repeated.
//
// Direction: the sweep runs from ωA to ωB, where ωA is EndingFrequency and
// ωB StartingFrequency when (FrequencyChangeDirection = kyxfcdLowToHigh)
// differs from Inverse, and the other way round otherwise. With
// StartingFrequency below EndingFrequency, kyxfcdLowToHigh therefore plays a
// falling sweep and kyxfcdHighToLow a rising one; callers rely on this.
//
// With Inverse, the logarithmic and exponential laws are shaped by a gain
// that changes by 6 dB per octave of the swept range.

#include <cstdint>

#include "lib/DSP/kyxSignalGenerators.h"

namespace kyx {

class TkyxSignalGenerator_SineSweep : public TkyxSignalGeneratorBase {
  KYX_DECLARE_CLASS(TkyxSignalGenerator_SineSweep, TkyxSignalGeneratorBase)
public:
  TkyxSignalGenerator_SineSweep();

  // The properties' SampleCount.
  int32_t PeriodDuration_samplesGet() override;
  // Restarts the sweep and takes the period length in seconds
  // (SampleCount / SampleRate) for the laws; it is read only here.
  void PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) override;
  void Reset() override;

  bool Inverse() const { return FInverse; }
  void InverseSet(bool AValue) { FInverse = AValue; }

protected:
  // A SineSweepType outside the three laws raises
  // EkyxCaseExpressionNotHandled ("SamplesGet", "Invalid Sine Sweep Type").
  void SamplesGenerate(double* ASamples, uint32_t ACount) override;

private:
  bool FInverse = false;
  uint32_t FSampleIndex = 0;
  double FSamplesPeriod__sec = 0;
};

}  // namespace kyx
