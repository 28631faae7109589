/*
 * Plays a repeating pseudo-random bit sequence as samples of plus or minus the volume. Init looks
 * up a polynomial and derives the sequence length, start state and feedback mask from it.
 * NextBitGet then steps the shift register, and SamplesGenerate maps each bit to a level. FPolynom
 * decides whether bits can be produced at all.
 */
#include "lib/DSP/kyxSignalGenerator_MLS.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSignalGenerator_MLS) {
  b.Prop("PolynomDegree", &TkyxSignalGenerator_MLS::PolynomDegree, &TkyxSignalGenerator_MLS::PolynomDegreeSet);
}

namespace {
constexpr TkyxMLSPolynomDegree CDegreeDefault = 12;
}  // namespace

TkyxSignalGenerator_MLS::TkyxSignalGenerator_MLS() {
  FInitialized = false;
  Init(CDegreeDefault);
}

void TkyxSignalGenerator_MLS::Init(TkyxMLSPolynomDegree ADegree) {
  FPolynom = IrreduciblePolynomsGet()->ByDegreeGet(ADegree);
  if (FPolynom == nullptr)
    throw Exception(Format("Polynom with degree = %d is not registered", {static_cast<int32_t>(ADegree)}));
  const int32_t degree = FPolynom->Degree();
  FSequenceLength = static_cast<int32_t>((uint32_t(1) << degree) - 1);
  FMLSMask = FSequenceLength;
  FBitPosition = 0;
  const std::vector<int32_t>& taps = FPolynom->Taps();
  FFeedbackMask = 1;
  // The first and last taps are skipped: the degree itself lies outside the register, and bit 0 is
  // already set. Taps 3, 1, 0 give the mask binary 011.
  for (int32_t i = 1; i + 1 < FPolynom->PolynomLength(); ++i) FFeedbackMask |= uint32_t(1) << taps[i];
  FInitialized = true;
}

// FSequenceLength outlives a failed Init, so the pointer decides.
int32_t TkyxSignalGenerator_MLS::PeriodDuration_samplesGet() { return FPolynom != nullptr ? FSequenceLength : 0; }

void TkyxSignalGenerator_MLS::Reset() {
  TkyxSignalGeneratorBase::Reset();
  FInitialized = false;
  if (FPolynom != nullptr) Init(FPolynom->Degree());
}

TkyxMLSPolynomDegree TkyxSignalGenerator_MLS::PolynomDegree() const {
  return FPolynom != nullptr ? FPolynom->Degree() : 0;
}

void TkyxSignalGenerator_MLS::PolynomDegreeSet(TkyxMLSPolynomDegree AValue) {
  if (FPolynom != nullptr && FPolynom->Degree() == AValue) return;
  Init(AValue);
}

int32_t TkyxSignalGenerator_MLS::NextBitGet() {
  if (FPolynom == nullptr) throw Exception("Firstly call Init() procedure");
  const int32_t degree = FPolynom->Degree();
  if (++FBitPosition > FSequenceLength) {
    // Period complete: the register starts from all ones again, which
    // continues the same periodic sequence.
    FBitPosition = 1;
    FMLSMask = FSequenceLength;
  }
  // These ones are already in the register, so it is not shifted yet. With degree 3 and mask 011,
  // the state 111 then yields 0, 0, 1, 0, completing the period 1110010.
  if (FBitPosition <= degree) return 1;
  const uint32_t mask = static_cast<uint32_t>(FMLSMask);
  const uint32_t r = static_cast<uint32_t>(__builtin_parity(mask & FFeedbackMask));
  FMLSMask = static_cast<int32_t>((mask >> 1) | (r << (degree - 1)));
  return static_cast<int32_t>(r);
}

void TkyxSignalGenerator_MLS::SamplesGenerate(double* ASamples, uint32_t ACount) {
  const double volume = VolumeGet();
  FBitToSample = {volume, -volume};
  for (uint32_t i = 0; i < ACount; ++i) ASamples[i] = FBitToSample[static_cast<size_t>(NextBitGet())];
}

}  // namespace kyx
