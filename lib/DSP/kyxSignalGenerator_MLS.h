#pragma once
// The maximum-length-sequence generator: a two-level pseudo-random signal
// from a linear feedback shift register whose taps come from the
// polynomial table. Each period has 2^degree − 1 bits and begins with
// degree ones (the all-ones start state); bit 0 plays +Volume, bit 1
// −Volume. A new generator uses degree 12 (period 4095).
//
// PropertiesUpdate does not restart the sequence; Reset and a change of
// PolynomDegree do.

#include <array>
#include <cstdint>

#include "lib/DSP/kyxIrreduciblePolynoms.h"
#include "lib/DSP/kyxSignalGenerators.h"

namespace kyx {

class TkyxSignalGenerator_MLS : public TkyxSignalGeneratorBase {
  KYX_DECLARE_CLASS(TkyxSignalGenerator_MLS, TkyxSignalGeneratorBase)
public:
  TkyxSignalGenerator_MLS();

  // Takes the polynomial of ADegree and starts its sequence. A degree
  // without one raises "Polynom with degree = %d is not registered" and
  // leaves the generator without polynomial: every bit request then raises
  // "Firstly call Init() procedure" until a registered degree is set.
  void Init(TkyxMLSPolynomDegree ADegree);

  // The sequence length (0 without polynomial).
  int32_t PeriodDuration_samplesGet() override;
  // Restarts the sequence of the current polynomial; without one, only
  // the processed count is cleared.
  void Reset() override;

  // 0 without polynomial.
  TkyxMLSPolynomDegree PolynomDegree() const;
  // Init with the new degree when it differs from the current one.
  void PolynomDegreeSet(TkyxMLSPolynomDegree AValue);
  // Each call produces the next bit of the sequence.
  int32_t NextBitGet();
  int32_t SequenceLength() const { return FSequenceLength; }
  const TkyxIrreduciblePolynomItem* Polynom() const { return FPolynom; }

protected:
  // Volume is read once per block.
  void SamplesGenerate(double* ASamples, uint32_t ACount) override;

private:
  bool FInitialized = false;
  int32_t FBitPosition = 0;
  std::array<double, 2> FBitToSample{};
  // Bit 0 is the oldest bit; bits from degree on stay 0.
  int32_t FMLSMask = 0;
  TkyxIrreduciblePolynomItem* FPolynom = nullptr;
  int32_t FSequenceLength = 0;
  // Bit 0 and the bits of the taps between the degree and the final 0: the
  // feedback is the parity of the register under this mask.
  uint32_t FFeedbackMask = 0;
};

}  // namespace kyx
