#pragma once
// What the transfer-function tests and the spectrum bench share: a data
// slot holding given values, and one period of a signal played periodically
// through a biquad (the steady state), delayed circularly and scaled, as
// the loop-back of the calibration rig returns it. The biquad of the rig is
// the second-order Butterworth low-pass at 20 kHz for 48 kHz, whose
// coefficients scipy gives (tests/reference/make_transfer_function_reference.py
// writes them to tests/app/Sources/data/transfer_function_reference.txt).

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"

namespace kyx::test {

using TTransferFunctionBiquad = std::array<double, 3>;

// scipy.signal.butter(2, 20000, fs=48000): numerator and denominator.
inline constexpr TTransferFunctionBiquad CTransferFunctionLowPassB = {0.6893061687675816, 1.378612337535163,
                                                                     0.6893061687675816};
inline constexpr TTransferFunctionBiquad CTransferFunctionLowPassA = {1.0, 1.2796324249978088, 0.47759225007251704};

// A slot holding AValues, stamped with their count.
inline std::unique_ptr<TkyxDataSlotVectorOfDouble> TransferFunctionSlotOf(const std::vector<double>& AValues) {
  std::unique_ptr<TkyxDataSlotVectorOfDouble> slot(
      Create<TkyxDataSlotVectorOfDouble>(static_cast<int32_t>(AValues.size())));
  std::copy(AValues.begin(), AValues.end(), slot->Buffer->PDataGet());
  slot->Updated(static_cast<int64_t>(AValues.size()));
  return slot;
}

// APeriod played periodically through the biquad b/a (three passes settle
// it), ADelay samples late (circularly) and times AGain.
inline std::vector<double> TransferFunctionPeriodicResponse(const std::vector<double>& APeriod,
                                                            const TTransferFunctionBiquad& b,
                                                            const TTransferFunctionBiquad& a, int32_t ADelay,
                                                            double AGain) {
  const size_t n = APeriod.size();
  std::vector<double> y(n);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int pass = 0; pass < 3; ++pass)
    for (size_t i = 0; i < n; ++i) {
      const double x0 = APeriod[i];
      const double y0 = (b[0] * x0 + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2) / a[0];
      x2 = x1;
      x1 = x0;
      y2 = y1;
      y1 = y0;
      y[(i + static_cast<size_t>(ADelay)) % n] = AGain * y0;
    }
  return y;
}

}  // namespace kyx::test
