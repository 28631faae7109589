#pragma once
// The sine generator and its recursive quadrature oscillator.
//
// The oscillator turns a point on the unit circle by a fixed angle per
// sample (one complex multiplication, no trigonometric call) and is
// re-seeded only by Reset, a phase change or a sample-rate change; it is
// never renormalised.

#include <cstdint>
#include <memory>

#include "lib/Common/kyxTypes.h"
#include "lib/DSP/kyxSignalGenerators.h"

namespace kyx {

class TkyxGenerator_Sine : public TObject {
  KYX_DECLARE_CLASS(TkyxGenerator_Sine, TObject)
public:
  // 44100 Hz, 1000 Hz, phase 0 when made with Create<>.
  TkyxGenerator_Sine();
  void AfterConstruction() override;

  double Frequency() const { return FFrequency; }
  // Keeps the position: the frequency changes from the next sample on.
  void FrequencySet(double AValue);
  double SampleRate() const { return FSampleRate; }
  // Must be positive (assertion); restarts the oscillator.
  void SampleRateSet(double AValue);
  double Phase() const { return FPhase; }
  // Restarts the oscillator at the new phase.
  void PhaseSet(double AValue);

  double Sine() const { return FPosition.Im; }
  double Cosine() const { return FPosition.Re; }

  // Back to the start point (cos(−Phase), sin(−Phase)).
  void Reset();
  // One turn by the angle per sample.
  void CalculateNextSample() { FPosition = FPosition * FAngle; }

private:
  void AngleUpdate();

  double FFrequency = 0;
  double FSampleRate = 0;
  double FSampleRateInv = 0;
  TkyxComplexRecord FAngle;
  TkyxComplexRecord FPosition;
  double FPhase = 0;
};

// V · sin(n·ω − Phase__rad): the first sample is −V·sin(Phase__rad).
// PropertiesUpdate restarts the sine at its start phase.
class TkyxSignalGenerator_Sine : public TkyxSignalGeneratorBase {
  KYX_DECLARE_CLASS(TkyxSignalGenerator_Sine, TkyxSignalGeneratorBase)
public:
  TkyxSignalGenerator_Sine();
  ~TkyxSignalGenerator_Sine() override;

  // 1000 / Frequency.
  double PeriodDuration_msGet() override;
  // The period rule: the nearest whole number of samples of one cycle.
  int32_t PeriodDuration_samplesGet() override;
  void PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) override;
  void Reset() override;

  // The oscillator's own values, bypassing the properties (whole hertz for
  // the two integer ones).
  int32_t Frequency();
  void FrequencySet(int32_t AValue);
  int32_t SampleRate();
  void SampleRateSet(int32_t AValue);
  double Phase();
  void PhaseSet(double AValue);

protected:
  void SamplesGenerate(double* ASamples, uint32_t ACount) override;

private:
  TkyxGenerator_Sine& SineLFO();

  std::unique_ptr<TkyxGenerator_Sine> FSineLFO;
};

}  // namespace kyx
