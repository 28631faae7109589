/*
 * Generates a sine by repeatedly multiplying a complex position by a fixed rotation per sample;
 * the imaginary part is the output. The signal generator owns one such oscillator, creates it on
 * first use and copies rate, frequency and phase into it in PropertiesUpdate. SamplesGenerate then
 * scales the sine by the volume. The position carries over between blocks, so the block size does
 * not alter the waveform.
 */
#include "lib/DSP/kyxSignalGenerator_Sine.h"

#include <cmath>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

// --- TkyxGenerator_Sine ---------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGenerator_Sine) {}

TkyxGenerator_Sine::TkyxGenerator_Sine() = default;

void TkyxGenerator_Sine::AfterConstruction() {
  TObject::AfterConstruction();
  SampleRateSet(44100);
  FrequencySet(1000);
  PhaseSet(0);
  Reset();
}

void TkyxGenerator_Sine::AngleUpdate() {
  // 2π with all the digits the angle needs.
  const double omega = FFrequency * 6.283185307179586 * FSampleRateInv;
  // 1000 Hz at 48000 Hz gives 2π / 48, or 7.5 degrees per sample, so 48 turns complete one cycle.
  FAngle = TkyxComplexRecord(std::cos(omega), std::sin(omega));
}

void TkyxGenerator_Sine::FrequencySet(double AValue) {
  FFrequency = AValue;
  AngleUpdate();
}

void TkyxGenerator_Sine::SampleRateSet(double AValue) {
  KYX_ASSERT(AValue > 0);
  FSampleRate = AValue;
  // AngleUpdate reads the inverse, so it must be stored first.
  FSampleRateInv = 1.0 / AValue;
  AngleUpdate();
  Reset();
}

void TkyxGenerator_Sine::PhaseSet(double AValue) {
  FPhase = AValue;
  Reset();
}

// A phase of π/2 starts at (0, -1), so the first sine value is -1.
void TkyxGenerator_Sine::Reset() { FPosition = TkyxComplexRecord(std::cos(-FPhase), std::sin(-FPhase)); }

// --- TkyxSignalGenerator_Sine --------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSignalGenerator_Sine) {}

TkyxSignalGenerator_Sine::TkyxSignalGenerator_Sine() = default;
TkyxSignalGenerator_Sine::~TkyxSignalGenerator_Sine() = default;

TkyxGenerator_Sine& TkyxSignalGenerator_Sine::SineLFO() {
  if (!FSineLFO) FSineLFO.reset(Create<TkyxGenerator_Sine>());
  return *FSineLFO;
}

double TkyxSignalGenerator_Sine::PeriodDuration_msGet() { return 1000.0 / PropertiesGet()->Frequency(); }

int32_t TkyxSignalGenerator_Sine::PeriodDuration_samplesGet() {
  // 440 Hz at 48000 Hz is 109.09 samples and is reported as 109, while the oscillator keeps
  // turning by the unrounded angle.
  return PeriodSamplesOf(PropertiesGet()->SampleRateGet(), PeriodDuration_msGet());
}

void TkyxSignalGenerator_Sine::PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) {
  TkyxSignalGeneratorBase::PropertiesUpdate(AProperties);
  TkyxSignalGeneratorProperties* properties = PropertiesGet();
  TkyxGenerator_Sine& lfo = SineLFO();
  lfo.SampleRateSet(properties->SampleRateGet());
  lfo.FrequencySet(properties->Frequency());
  // Comes last because its restart uses the new phase; the restart inside SampleRateSet still used
  // the former one.
  lfo.PhaseSet(properties->Phase__rad());
}

void TkyxSignalGenerator_Sine::Reset() {
  TkyxSignalGeneratorBase::Reset();
  SineLFO().Reset();
}

int32_t TkyxSignalGenerator_Sine::Frequency() { return CheckedCast<int32_t>(Round(SineLFO().Frequency())); }
// Holds only until the next PropertiesUpdate, which writes the properties' frequency over it.
void TkyxSignalGenerator_Sine::FrequencySet(int32_t AValue) { SineLFO().FrequencySet(AValue); }
int32_t TkyxSignalGenerator_Sine::SampleRate() { return CheckedCast<int32_t>(Round(SineLFO().SampleRate())); }
void TkyxSignalGenerator_Sine::SampleRateSet(int32_t AValue) { SineLFO().SampleRateSet(AValue); }
double TkyxSignalGenerator_Sine::Phase() { return SineLFO().Phase(); }
void TkyxSignalGenerator_Sine::PhaseSet(double AValue) { SineLFO().PhaseSet(AValue); }

void TkyxSignalGenerator_Sine::SamplesGenerate(double* ASamples, uint32_t ACount) {
  const double volume = VolumeGet();
  TkyxGenerator_Sine& lfo = SineLFO();
  for (uint32_t i = 0; i < ACount; ++i) {
    ASamples[i] = volume * lfo.Sine();
    lfo.CalculateNextSample();
  }
}

}  // namespace kyx
