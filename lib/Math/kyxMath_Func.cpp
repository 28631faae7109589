#include "lib/Math/kyxMath_Func.h"
#include "lib/Math/kyxMath_Func_dB.h"

#include <cfloat>
#include <cmath>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx {

namespace detail {
void MathFunc_CountOverflow() { RaiseIntOverflow(); }
}  // namespace detail

TkyxDeviationCalculator TkyxDeviationCalculator::Create(const double* AValues, int32_t ACount) {
  KYX_ASSERT(ACount <= 0 || AValues != nullptr);
  TkyxDeviationCalculator result;
  for (int32_t i = 0; i < ACount; ++i) result.Add(AValues[i]);
  return result;
}

double TkyxDeviationCalculator::StDev() const {
  return StandardDeviationCalculate(FSumSqr, FSum, FCount);
}

TkyxStatisticsCalculator TkyxStatisticsCalculator::Create(const double* AValues, int32_t ACount) {
  KYX_ASSERT(ACount <= 0 || AValues != nullptr);
  TkyxStatisticsCalculator result;
  for (int32_t i = 0; i < ACount; ++i) result.Add(AValues[i]);
  return result;
}

TkyxStatisticsCalculator TkyxStatisticsCalculator::FromSums(int32_t ACount, TkyxSum_Compensated ASum,
                                                            TkyxSum_Compensated ASumSqr, double AMin, double AMax) {
  KYX_ASSERT(ACount >= 0);
  TkyxStatisticsCalculator result;
  if (ACount > 0) {
    result.FMin = AMin;
    result.FMax = AMax;
  }
  result.FStatsCalculator = TkyxDeviationCalculator::FromSums(ACount, ASum, ASumSqr);
  return result;
}

double TkyxStatisticsCalculator::StdError__Percents(double ADefault) const {
  const double average = std::fabs(Average());
  // Below the smallest normal double the quotient would only amplify noise
  // (or overflow).
  if (average <= DBL_MIN) return ADefault;
  return StDev() * 300.0 / average;
}

void TkyxRunningWindow_Calculator_Output::Flush(int32_t AIndex) {
  KYX_ASSERT(PFrame_ != nullptr);
  PFrame_[AIndex] = Value;
}

void TkyxRunningWindow_Calculator_Output::Flush2(int32_t AIndex) {
  KYX_ASSERT(PFrame2_ != nullptr);
  PFrame2_[AIndex] = static_cast<float>(Value);
}

double StandardDeviationCalculate(TkyxSum_Compensated ASumSqr, TkyxSum_Compensated ASum,
                                  int32_t ACount) {
  if (ACount <= 1) return 0.0;
  // The quotient enters as a sum without residual, so only the residual of
  // the sum of squares refines the difference.
  const TkyxSum_Compensated v = ASumSqr - TkyxSum_Compensated(ASum.Value * ASum.Value / ACount);
  // "Not above" also catches a NaN spread.
  if (!(v.Value > 0.0)) return 0.0;
  return std::sqrt(v.Value / (ACount - 1));
}

double StandardDeviationOf(const double* AValues, int32_t ACount) {
  return TkyxStatisticsCalculator::Create(AValues, ACount).StDev();
}

double FFTSizeNormalize(int32_t N, double x) {
  if (IsPowerOfTwo(N)) return x / N;
  // A half spectrum of an FFT of 2(N-1) points.
  KYX_ASSERT(IsPowerOfTwo(int64_t(N) - 1));
  return x / CheckedMul(N - 1, 2);
}

uint64_t ModuloComplement(uint64_t AModulus, uint64_t AValue) {
  const uint64_t r = CheckedMod(AValue, AModulus);
  return r == 0 ? 0 : AModulus - r;
}

double AmplitudeRatio__dB(double ARatio) {
  KYX_ASSERT(ARatio > 0);
  return 20.0 * std::log10(ARatio);
}

// pow(10, -inf) is +0, so minus infinity needs no case of its own.
double AmplitudeRatioOf__dB(double AValue__dB) { return std::pow(10.0, AValue__dB / 20.0); }

}  // namespace kyx
