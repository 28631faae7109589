#pragma once
// The cosine burst: a Hann-shaped burst of CosBurst_FrequencyRatio carrier
// cycles at CosBurst_BaseFrequency, repeated without a gap. Each sample is
// (V / 2) × (1 − envelope cosine) × carrier sine, so a burst starts at 0,
// peaks at V in its middle and returns to 0.

#include <cstdint>
#include <memory>

#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/DSP/kyxSignalGenerators.h"

namespace kyx {

class TkyxSignalGenerator_CosineBurst : public TkyxSignalGeneratorBase {
  KYX_DECLARE_CLASS(TkyxSignalGenerator_CosineBurst, TkyxSignalGeneratorBase)
public:
  TkyxSignalGenerator_CosineBurst();
  ~TkyxSignalGenerator_CosineBurst() override;

  // CosBurst_FrequencyRatio × 1000 / CosBurst_BaseFrequency.
  double PeriodDuration_msGet() override;
  // The period rule.
  int32_t PeriodDuration_samplesGet() override;
  // Restarts both oscillators at phase 0 with the carrier at the base
  // frequency and the envelope at base / ratio.
  void PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) override;
  void Reset() override;

protected:
  void SamplesGenerate(double* ASamples, uint32_t ACount) override;

private:
  std::unique_ptr<TkyxGenerator_Sine> FSineLFO;
  std::unique_ptr<TkyxGenerator_Sine> FCosineLFO;
};

}  // namespace kyx
