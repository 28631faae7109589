/*
 * Computes each sample from a closed-form phase, so rounding does not build up along the sweep.
 * PropertiesUpdate must come before SamplesGenerate, because the laws divide by the period length
 * in seconds that it stores; frequencies, volume and sample rate are read again for each block.
 * FSampleIndex carries the position from block to block and wraps at the period. With Inverse, a
 * second pass applies the gain to the finished block.
 */
#include "lib/DSP/kyxSignalGenerator_SineSweep.h"

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxTypes.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSignalGenerator_SineSweep) {}

namespace {
constexpr double C2Pi = 6.283185307179586;
// Stands in for an end frequency of exactly 0, whose logarithm does not exist.
constexpr double CZeroAngularFrequency = 1e-6;
// 10^(−0.3): −6 dB as an amplitude factor.
constexpr double CMinus6dB = 0.501187233627272;

double AngularOf(double AFrequency__Hz) {
  const double omega = C2Pi * AFrequency__Hz;
  return omega == 0.0 ? CZeroAngularFrequency : omega;
}
}  // namespace

TkyxSignalGenerator_SineSweep::TkyxSignalGenerator_SineSweep() = default;

int32_t TkyxSignalGenerator_SineSweep::PeriodDuration_samplesGet() {
  return TkyxSignalGeneratorBase::PeriodDuration_samplesGet();
}

void TkyxSignalGenerator_SineSweep::PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) {
  TkyxSignalGeneratorBase::PropertiesUpdate(AProperties);
  FSampleIndex = 0;
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  FSamplesPeriod__sec = properties->SampleCount() / properties->SampleRateGet();
}

void TkyxSignalGenerator_SineSweep::Reset() {
  TkyxSignalGeneratorBase::Reset();
  FSampleIndex = 0;
}

void TkyxSignalGenerator_SineSweep::SamplesGenerate(double* ASamples, uint32_t ACount) {
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  const bool lowToHigh = properties->FrequencyChangeDirection() == kyxfcdLowToHigh;
  double omegaA, omegaB;
  if (lowToHigh != FInverse) {
    omegaA = AngularOf(properties->EndingFrequency());
    omegaB = AngularOf(properties->StartingFrequency());
  } else {
    omegaA = AngularOf(properties->StartingFrequency());
    omegaB = AngularOf(properties->EndingFrequency());
  }
  const double volume = properties->Volume();
  const double rate = properties->SampleRateGet();
  const uint32_t period = static_cast<uint32_t>(PeriodDuration_samplesGet());
  const bool rectangular = properties->Rectangular();
  const double T = FSamplesPeriod__sec;
  // The write lambda advances FSampleIndex, so the envelope pass needs the block's first position
  // kept here.
  const uint32_t blockStartIndex = FSampleIndex;

  const auto write = [&](double APhase, uint32_t AIndex) {
    const double s = std::sin(APhase);
    ASamples[AIndex] = rectangular ? (s < 0.0 ? -volume : volume) : volume * s;
    if (++FSampleIndex >= period) FSampleIndex = 0;
  };

  double envelopeExponent = 0.0;  // D of the inverse envelope
  switch (properties->SineSweepType()) {
    case kyxssLinear: {
      for (uint32_t i = 0; i < ACount; ++i) {
        const double t = FSampleIndex / rate;
        // The derivative of this phase is ωA + t·(ωB − ωA) / T: ωA at t = 0 and ωB at t = T. The 2
        // comes from integrating the ramp.
        write(t * (omegaA + t * (omegaB - omegaA) / (2.0 * T)), i);
      }
      break;
    }
    case kyxssLogariphmic: {
      const double lo = std::min(omegaA, omegaB);
      const double hi = std::max(omegaA, omegaB);
      const bool falling = omegaA > omegaB;
      // The phase K·(exp(L·tau) − 1) has the derivative lo·exp(L·tau), which grows from lo to hi
      // as tau goes from 0 to T.
      const double L = std::log(hi / lo) / T;
      const double K = lo / L;
      for (uint32_t i = 0; i < ACount; ++i) {
        // A falling sweep is the rising one played backwards.
        const double tau = (falling ? static_cast<double>(period) - 1.0 - FSampleIndex : FSampleIndex) / rate;
        // Equal ends: the limit of the law, a steady tone.
        write(L == 0.0 ? lo * tau : K * (std::exp(L * tau) - 1.0), i);
      }
      envelopeExponent = std::log2(lo / hi) / period;
      break;
    }
    case kyxssExponential: {
      // One formula serves both directions, since L changes sign with them. The derivative is
      // −ωA·exp(−L·t), which reaches −ωB at t = T, so the sine runs with inverted polarity.
      const double L = std::log(omegaA / omegaB) / T;
      const double K = omegaA / L;
      for (uint32_t i = 0; i < ACount; ++i) {
        const double t = FSampleIndex / rate;
        write(L == 0.0 ? -omegaA * t : K * (std::exp(-L * t) - 1.0), i);
      }
      envelopeExponent = std::log2(omegaA / omegaB) / period;
      break;
    }
    default:
      throw EkyxCaseExpressionNotHandled(this, "SamplesGet", "Invalid Sine Sweep Type",
                                         TypeInfo<TkyxSineSweepType>(), properties->SineSweepType());
  }

  if (FInverse && properties->SineSweepType() != kyxssLinear) {
    uint32_t j = blockStartIndex;
    for (uint32_t i = 0; i < ACount; ++i) {
      // For ends of 1:4 the logarithmic law has log2(1/4) = −2 over the period, so halfway the
      // gain is 0.501^−1 = 1.995. Here j wraps as FSampleIndex does, which keeps gain and sample
      // at the same position.
      ASamples[i] *= std::pow(CMinus6dB, j * envelopeExponent);
      if (++j >= period) j = 0;
    }
  }
}

}  // namespace kyx
