/*
 * Derives each sample from a running index: the fraction of index × frequency / rate selects the
 * high or low level, and its whole part counts the periods that drive the staircase. The index
 * does not wrap at a period; PropertiesUpdate and Reset set it back to 0, which also restarts the
 * staircase.
 */
#include "lib/DSP/kyxSignalGenerator_SquareWave.h"

#include <cmath>

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSignalGenerator_SquareWave) {}

namespace {
// A step this small counts as no staircase at all.
constexpr double CVolumeStepZero = 1e-12;
}  // namespace

TkyxSignalGenerator_SquareWave::TkyxSignalGenerator_SquareWave() = default;

bool TkyxSignalGenerator_SquareWave::StaircaseOn() const { return std::fabs(FVolumeStep) > CVolumeStepZero; }

// Call only when StaircaseOn holds, because it divides by the step. From 0 to 1 in steps of 0.3, q
// is 3.33, so there are 3 whole steps and a shortened last one: 4 steps, 5 levels.
int64_t TkyxSignalGenerator_SquareWave::StaircaseStepCount() const {
  const double q = (FVolumeTo - FVolumeFrom) / FVolumeStep;
  const double whole = std::trunc(q);
  return static_cast<int64_t>(whole) + (q - whole > 0.0 ? 1 : 0);
}

double TkyxSignalGenerator_SquareWave::PeriodDuration_msGet() {
  double period = 1000.0 / PropertiesGet()->Frequency();
  if (StaircaseOn()) period *= static_cast<double>(StaircaseStepCount() + 1);
  return period;
}

int32_t TkyxSignalGenerator_SquareWave::PeriodDuration_samplesGet() {
  return PeriodSamplesOf(PropertiesGet()->SampleRateGet(), PeriodDuration_msGet());
}

void TkyxSignalGenerator_SquareWave::PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) {
  TkyxSignalGeneratorBase::PropertiesUpdate(AProperties);
  FSampleIndex = 0;
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  FDutyCycle = properties->DutyCycle();
  FNegativeDutyLevel = properties->DutyCycleNegativeLevel();
  FFrequency = properties->Frequency();
  FVolumeFrom = properties->VolumeFrom();
  FVolumeTo = properties->VolumeTo();
  FVolumeStep = properties->VolumeStep();
  FVolumeStepPeriodic = properties->VolumeStepPeriodic();
}

void TkyxSignalGenerator_SquareWave::Reset() {
  TkyxSignalGeneratorBase::Reset();
  FSampleIndex = 0;
}

void TkyxSignalGenerator_SquareWave::SamplesGenerate(double* ASamples, uint32_t ACount) {
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  const double volume = properties->Volume();
  const double r = FFrequency / properties->SampleRateGet();
  const double low = FNegativeDutyLevel == kyxdcnlZero ? 0.0 : -volume;
  const bool staircase = StaircaseOn();
  const int64_t n = staircase ? StaircaseStepCount() : 0;
  const bool descending = FVolumeFrom > FVolumeTo;

  for (uint32_t i = 0; i < ACount; ++i) {
    const double position = static_cast<double>(FSampleIndex) * r;
    const double p = position - std::floor(position);
    // Equality counts as high: at 1000 Hz, 48000 Hz and a duty cycle of 0.5, samples 0 to 24 of
    // the first period are high and 25 to 47 low.
    double sample = FDutyCycle >= p ? volume : low;
    if (staircase) {
      int64_t c = static_cast<int64_t>(std::floor(position));
      // A periodic staircase without steps stays on its one level.
      if (FVolumeStepPeriodic && n > 0) {
        c %= 2 * n;
        // Folds the count into a triangle: for n = 4 the levels run 0, 1, 2, 3, 4, 3, 2, 1, so
        // neither end is held twice.
        if (c > n) c = 2 * n - c;
      }
      double g = FVolumeFrom + static_cast<double>(c) * FVolumeStep;
      if (descending) {
        // The clamp shortens an overshooting last step and holds VolumeTo once a non-periodic
        // staircase has finished. The negated comparison also turns a NaN into VolumeTo.
        if (!(g > FVolumeTo)) g = FVolumeTo;
      } else {
        if (!(g < FVolumeTo)) g = FVolumeTo;
      }
      sample *= g;
    }
    ASamples[i] = sample;
    ++FSampleIndex;
  }
}

}  // namespace kyx
