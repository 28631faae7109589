#pragma once
// The silence wrapper: each period is the first SignalDuration__samples
// samples of the freshly reset wrapped signal followed by
// SilenceSampleCount zeros, whatever the block size.
//
//   auto* gen = new TkyxSignalGenerator_Silence(Create<TkyxSignalGenerator_Sine>());
//   gen->PropertiesGet()->SilenceSampleCountSet(4800);

#include <cstdint>

#include "lib/DSP/kyxSignalGenerator_WrapperBase.h"

namespace kyx {

class TkyxSignalGenerator_Silence : public TkyxSignalGenerator_WrapperBase {
  KYX_DECLARE_CLASS(TkyxSignalGenerator_Silence, TkyxSignalGenerator_WrapperBase)
public:
  using TkyxSignalGenerator_WrapperBase::TkyxSignalGenerator_WrapperBase;

  // Signal plus silence (ERangeError from 2^31 on).
  int32_t PeriodDuration_samplesGet() override;
  double PeriodDuration_msGet() override;

  // The properties' SampleCount when not 0, else the wrapped generator's
  // period.
  uint32_t SignalDuration__samples();

protected:
  void SamplesGenerate(double* ASamples, uint32_t ACount) override;
};

}  // namespace kyx
