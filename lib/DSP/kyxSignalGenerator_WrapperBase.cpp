/*
 * Forwards period, properties, updates and resets to the wrapped generator, which it owns, and
 * runs the base class's own part after the wrapped one for updates and resets. Reset also clears
 * FSampleIndex; PropertiesUpdate does not touch it itself.
 */
#include "lib/DSP/kyxSignalGenerator_WrapperBase.h"

#include "platform/rtl/Assert.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSignalGenerator_WrapperBase) {}

namespace {
// Runs inside the member initializer, so the pointer is checked before the unique_ptr takes it
// over.
TkyxSignalGeneratorBase* GeneratorChecked(TkyxSignalGeneratorBase* AGenerator) {
  KYX_ASSERT(AGenerator != nullptr);
  return AGenerator;
}
}  // namespace

TkyxSignalGenerator_WrapperBase::TkyxSignalGenerator_WrapperBase(TkyxSignalGeneratorBase* AGenerator)
    : FGenerator(GeneratorChecked(AGenerator)) {}

TkyxSignalGenerator_WrapperBase::~TkyxSignalGenerator_WrapperBase() = default;

double TkyxSignalGenerator_WrapperBase::PeriodDuration_msGet() { return FGenerator->PeriodDuration_msGet(); }

int32_t TkyxSignalGenerator_WrapperBase::PeriodDuration_samplesGet() {
  return FGenerator->PeriodDuration_samplesGet();
}

TkyxSignalGeneratorProperties* TkyxSignalGenerator_WrapperBase::PropertiesGet() {
  return FGenerator->PropertiesGet();
}

void TkyxSignalGenerator_WrapperBase::PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) {
  FGenerator->PropertiesUpdate(AProperties);
  TkyxSignalGeneratorBase::PropertiesUpdate(AProperties);
}

void TkyxSignalGenerator_WrapperBase::Reset() {
  FGenerator->Reset();
  TkyxSignalGeneratorBase::Reset();
  FSampleIndex = 0;
}

}  // namespace kyx
