#include "lib/Math/kyxScaleValues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/rtl/Assert.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TScaleValuesArray125_ValueType, "sva125_Max", "sva125_Min", "sva125_PreMin")

namespace {

// Multiplying 1 by these in turn gives 2, 5, 10; dividing 10 by them in turn
// gives 5, 2, 1. A running step counter indexes them modulo 3 (one step
// back from the start gives -1, the ratio from 0.5 to 1).
constexpr std::array<double, 3> CRatios125 = {2.0, 2.5, 2.0};

double Ratio125(int32_t AStep) { return CRatios125[static_cast<size_t>((AStep % 3 + 3) % 3)]; }

// The tolerance within which a value counts as a series value.
double Values125Tolerance(double ADecade, int32_t ACount) {
  return std::pow(10.0, std::ceil(ADecade - (ACount + 2.0) / 3.0) - 3.0);
}

bool ValuesEqualWithin(double A, double B, double AEpsilon) { return std::fabs(A - B) <= AEpsilon; }

// The first element of the smallest distance to AValue. The running best
// starts at an unbeatable distance, so elements far from AValue are still
// compared with each other; NaN elements are never nearer, and when nothing
// is (all NaN) the first element is the answer.
template <class T, class D>
size_t NearestIndexOf(T AValue, const std::vector<T>& AValues) {
  size_t best = 0;
  D bestDistance = std::numeric_limits<D>::has_infinity ? std::numeric_limits<D>::infinity()
                                                        : std::numeric_limits<D>::max();
  for (size_t i = 0; i < AValues.size(); ++i) {
    const D distance = static_cast<D>(AValue) - static_cast<D>(AValues[i]);
    const D magnitude = distance < 0 ? -distance : distance;
    if (magnitude < bestDistance) {
      best = i;
      bestDistance = magnitude;
    }
  }
  return best;
}

}  // namespace

bool Values125Supported(double AValue, int32_t ACount) {
  // An infinite value, or one whose power of ten above is not a double,
  // would walk down from an infinite start forever. The tolerance is at most
  // a thousandth of the power of ten below, so a normal tolerance also keeps
  // that start above 0.
  if (!(AValue > 0) || !std::isfinite(AValue) || ACount < 1) return false;
  const double decade = std::log10(AValue);
  return std::isfinite(std::pow(10.0, std::ceil(decade))) &&
         Values125Tolerance(decade, ACount) >= std::numeric_limits<double>::min();
}

std::vector<double> Values125Create(double AValue, int32_t ACount, TScaleValuesArray125_ValueType AKind) {
  KYX_ASSERT(Values125Supported(AValue, ACount));
  KYX_ASSERT(AKind == sva125_Max || AKind == sva125_Min || AKind == sva125_PreMin);
  const double decade = std::log10(AValue);
  const double eps = Values125Tolerance(decade, ACount);
  std::vector<double> result(static_cast<size_t>(ACount));
  int32_t j = 0;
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
  return AValues[NearestIndexGet(AValue, AValues)];
}

size_t NearestIndexGet(double AValue, const std::vector<double>& AValues) {
  return NearestIndexOf<double, double>(AValue, AValues);
}

size_t NearestIndexGetInt(int32_t AValue, const std::vector<int32_t>& AValues) {
  // Distances in 64 bits: the difference of two 32-bit values need not fit 32.
  return NearestIndexOf<int32_t, int64_t>(AValue, AValues);
}

int32_t NearestValueGetInt(int32_t AValue, const std::vector<int32_t>& AValues) {
  KYX_ASSERT(!AValues.empty());
  return AValues[NearestIndexGetInt(AValue, AValues)];
}

}  // namespace kyx
