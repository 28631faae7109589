#pragma once
// A maximum-length sequence played as a square wave: each bit of the base
// generator's sequence is held for n samples, so the sequence's spectrum
// centres on the test frequency f. From the properties' Frequency f
// (limited to 1 ... 24000 Hz) and SampleRate r:
//   degree d = round(log2 f) − 3, at least 6 (2^d − 1 bits per period);
//   n = round(r / f / 4), at least 1 sample per bit;
//   period = (2^d − 1) × n samples.
// A 1 bit plays +Volume, a 0 bit −Volume, and the output repeats one period
// without a break. At 48000 Hz: 1000 Hz gives d 7, n 12, period 1524.
//
//   auto* g = Create<TSignalGenerator_SquareWaveMLS>();
//   g->PropertiesGet()->FrequencySet(1000);
//   g->PropertiesGet()->SampleRateSet(48000);
//   g->SamplesGet(block, 960, false);
//
// The stretched period is built at a fill when it differs from the one the
// generator holds (a new frequency or sample rate), and kept with its
// position otherwise: Reset restarts the base sequence and the processed
// count, while the output continues where it stopped.
//
// One thread at a time.

#include <cstdint>
#include <vector>

#include "lib/DSP/kyxSignalGenerator_MLS.h"

namespace kyx {

class TSignalGenerator_SquareWaveMLS : public TkyxSignalGenerator_MLS {
  KYX_DECLARE_CLASS(TSignalGenerator_SquareWaveMLS, TkyxSignalGenerator_MLS)
public:
  TSignalGenerator_SquareWaveMLS();

  // Sets PolynomDegree to d (the base restarts its sequence only when the
  // degree changes) and answers (2^d − 1) × n. ERangeError when that does
  // not fit 32 signed bits (sample rates far beyond any sound card).
  int32_t PeriodDuration_samplesGet() override;

  // The lowest and highest frequency the period is computed from; other
  // values, and values that are no number, are taken as the nearer limit
  // (not a number as the lowest).
  static constexpr float CFrequencyMin__Hz = 1.0f;
  static constexpr float CFrequencyMax__Hz = 24000.0f;

protected:
  void SamplesGenerate(double* ASamples, uint32_t ACount) override;

private:
  // Sets the degree for the current properties and answers the period,
  // with the samples per bit in ASamplesPerBit.
  int32_t PeriodGet(int32_t& ASamplesPerBit);
  void SampleBitsBuild(int32_t APeriod, int32_t ASamplesPerBit);

  // Position of the next sample in FSampleBits.
  int32_t FSampleBitIndex = 0;
  // One 0 or 1 per sample of one period.
  std::vector<uint8_t> FSampleBits;
  // The samples per bit FSampleBits was built with (0: not built).
  int32_t FSampleBitsPerBit = 0;
};

}  // namespace kyx
