#pragma once
// The base of generators that put one generator inside another. A wrapper
// owns the wrapped generator and has no properties of its own: its period
// and properties are the wrapped generator's.

#include <cstdint>
#include <memory>

#include "lib/DSP/kyxSignalGenerators.h"

namespace kyx {

class TkyxSignalGenerator_WrapperBase : public TkyxSignalGeneratorBase {
  KYX_DECLARE_CLASS(TkyxSignalGenerator_WrapperBase, TkyxSignalGeneratorBase)
public:
  // Takes ownership of AGenerator, which must be given (assertion).
  explicit TkyxSignalGenerator_WrapperBase(TkyxSignalGeneratorBase* AGenerator);
  ~TkyxSignalGenerator_WrapperBase() override;

  double PeriodDuration_msGet() override;
  int32_t PeriodDuration_samplesGet() override;
  TkyxSignalGeneratorProperties* PropertiesGet() override;
  // The wrapped generator's first, then the base's.
  void PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) override;
  // The wrapped generator's, the base's, then the wrapper's index.
  void Reset() override;

  TkyxSignalGeneratorBase* Generator() const { return FGenerator.get(); }

protected:
  uint32_t FSampleIndex = 0;
  std::unique_ptr<TkyxSignalGeneratorBase> FGenerator;
};

}  // namespace kyx
