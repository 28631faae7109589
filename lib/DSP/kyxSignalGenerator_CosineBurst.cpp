/*
 * Produces a carrier tone shaped by a slow raised-cosine envelope, using two oscillators that
 * advance together, one step per sample. PropertiesUpdate sets both from the shared properties,
 * after which SamplesGenerate only reads and turns them. Reset must restart both, or the envelope
 * would shift against the carrier.
 */
#include "lib/DSP/kyxSignalGenerator_CosineBurst.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSignalGenerator_CosineBurst) {}

TkyxSignalGenerator_CosineBurst::TkyxSignalGenerator_CosineBurst()
    : FSineLFO(Create<TkyxGenerator_Sine>()), FCosineLFO(Create<TkyxGenerator_Sine>()) {}

TkyxSignalGenerator_CosineBurst::~TkyxSignalGenerator_CosineBurst() = default;

double TkyxSignalGenerator_CosineBurst::PeriodDuration_msGet() {
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  // A ratio of 5 at 1000 Hz gives 5 * 1000 / 1000 = 5 ms, one full envelope cycle.
  return properties->CosBurst_FrequencyRatio() * 1000.0 / properties->CosBurst_BaseFrequency();
}

int32_t TkyxSignalGenerator_CosineBurst::PeriodDuration_samplesGet() {
  return PeriodSamplesOf(PropertiesGet()->SampleRateGet(), PeriodDuration_msGet());
}

void TkyxSignalGenerator_CosineBurst::PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) {
  TkyxSignalGeneratorBase::PropertiesUpdate(AProperties);
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  const double rate = properties->SampleRateGet();
  const double base = properties->CosBurst_BaseFrequency();
  // Frequency first: the rate change then restarts each oscillator at phase 0.
  FSineLFO->FrequencySet(base);
  FSineLFO->SampleRateSet(rate);
  FCosineLFO->FrequencySet(base / properties->CosBurst_FrequencyRatio());
  FCosineLFO->SampleRateSet(rate);
}

void TkyxSignalGenerator_CosineBurst::Reset() {
  TkyxSignalGeneratorBase::Reset();
  FSineLFO->Reset();
  FCosineLFO->Reset();
}

void TkyxSignalGenerator_CosineBurst::SamplesGenerate(double* ASamples, uint32_t ACount) {
  const double halfVolume = VolumeGet() / 2.0;
  for (uint32_t i = 0; i < ACount; ++i) {
    // At the envelope's start its cosine is 1 and the factor is 0; halfway it is -1, so halfVolume
    // * 2 restores the full volume.
    ASamples[i] = halfVolume * (1.0 - FCosineLFO->Cosine()) * FSineLFO->Sine();
    FSineLFO->CalculateNextSample();
    FCosineLFO->CalculateNextSample();
  }
}

}  // namespace kyx
