#include "lib/Math/kyxScaleValues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "platform/rtl/Assert.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TScaleValuesArray125_ValueType, "sva125_Max", "sva125_Min", "sva125_PreMin")

namespace {

// Multiplying 1 by these in turn gives 2, 5, 10; dividing 10 by them in turn
// gives 5, 2, 1. A running step counter indexes them modulo 3 (one step
// back from the start gives -1, the ratio from 0.5 to 1).
constexpr std::array<double, 3> CRatios125 = {2.0, 2.5, 2.0};

double Ratio125(int32_t AStep) { return CRatios125[static_cast<size_t>((AStep % 3 + 3) % 3)]; }

// |a - b| <= e; a tolerance of 0 (it underflows for long arrays) means
// max(min(|a|, |b|) * 1e-12, 1e-12).
bool ValuesEqualWithin(double A, double B, double AEpsilon) {
  if (AEpsilon == 0) AEpsilon = std::max(std::min(std::fabs(A), std::fabs(B)) * 1e-12, 1e-12);
  return std::fabs(A - B) <= AEpsilon;
}

// The first element of the smallest distance to AValue. The running best
// starts at the first element, not at a fixed large distance, so elements
// far from AValue are still compared with each other.
template <class T, class D>
size_t NearestIndexOf(T AValue, const std::vector<T>& AValues) {
  size_t best = 0;
  D bestDistance = 0;
  for (size_t i = 0; i < AValues.size(); ++i) {
    const D distance = static_cast<D>(AValue) - static_cast<D>(AValues[i]);
    const D magnitude = distance < 0 ? -distance : distance;
    if (i == 0 || magnitude < bestDistance) {
      best = i;
      bestDistance = magnitude;
    }
  }
  return best;
}

}  // namespace

std::vector<double> Values125Create(double AValue, int32_t ACount, TScaleValuesArray125_ValueType AKind) {
  // A finite value only: for an infinite one the search below never ends.
  KYX_ASSERT(AValue > 0 && std::isfinite(AValue));
  KYX_ASSERT(ACount >= 1);
  KYX_ASSERT(AKind == sva125_Max || AKind == sva125_Min || AKind == sva125_PreMin);
  const double decade = std::log10(AValue);
  const double eps = std::pow(10.0, std::ceil(decade - (ACount + 2) / 3.0) - 3.0);
  std::vector<double> result(static_cast<size_t>(ACount));
  int32_t j = 0;
  // Both powers of ten around the value must be doubles: above about 1e308
  // the upper one is infinite and a search would never come down from it;
  // below about 1e-323 the lower one is 0 and a search would never grow.
  KYX_ASSERT(std::isfinite(std::pow(10.0, std::ceil(decade))) && std::pow(10.0, std::floor(decade)) > 0);
  if (AKind == sva125_Max) {
    double x = std::pow(10.0, std::ceil(decade));
    if (!ValuesEqualWithin(x, AValue, eps)) {
      do {
        x = x / Ratio125(j);
        ++j;
      } while (!(AValue > x || ValuesEqualWithin(x, AValue, eps)));
    }
    // The last element is the series value found, also for a single element.
    result[static_cast<size_t>(ACount - 1)] = x;
    for (int32_t i = ACount - 2; i >= 0; --i) {
      result[static_cast<size_t>(i)] = result[static_cast<size_t>(i + 1)] / Ratio125(j);
      ++j;
    }
    return result;
  }
  double x = std::pow(10.0, std::floor(decade));
  if (!ValuesEqualWithin(x, AValue, eps)) {
    do {
      x = x * Ratio125(j);
      ++j;
    } while (!(x > AValue || ValuesEqualWithin(x, AValue, eps)));
  }
  if (AKind == sva125_PreMin && std::fabs(x - AValue) > 0.1 * std::fabs(AValue)) {
    --j;
    x = x / Ratio125(j);
  }
  result[0] = x;
  for (int32_t i = 1; i < ACount; ++i) {
    result[static_cast<size_t>(i)] = result[static_cast<size_t>(i - 1)] * Ratio125(j);
    ++j;
  }
  return result;
}

double NearestValueGet(double AValue, const std::vector<double>& AValues) {
  KYX_ASSERT(!AValues.empty());
  return AValues[NearestIndexOf<double, double>(AValue, AValues)];
}

int32_t NearestValueGetInt(int32_t AValue, const std::vector<int32_t>& AValues) {
  KYX_ASSERT(!AValues.empty());
  // Distances in 64 bits: the difference of two 32-bit values need not fit 32.
  return AValues[NearestIndexOf<int32_t, int64_t>(AValue, AValues)];
}

}  // namespace kyx
