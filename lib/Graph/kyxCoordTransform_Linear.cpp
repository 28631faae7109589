#include "lib/Graph/kyxCoordTransform_Linear.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

int Sign(double AValue) { return AValue > 0 ? 1 : (AValue < 0 ? -1 : 0); }

// Halves to even, as the processor's default rounding mode does.
double RoundEven(double AValue) { return std::nearbyint(AValue); }

}  // namespace

bool TkyxCoordTransform_Linear::Setup(TkyxMeasuredData AFrom, TkyxMeasuredData ATo, double ACoordFrom,
                                      double ACoordTo) {
  // Written so that NaN bounds fail the guards as well.
  if (!(std::fabs(ACoordTo - ACoordFrom) > 0.5)) return false;
  if (!(std::fabs(ATo - AFrom) > 1e-15)) return false;
  FRatio = (ACoordTo - ACoordFrom) / (ATo - AFrom);
  FCoordBoundFrom = ACoordFrom;
  if (Sign(AFrom) == Sign(ATo)) {
    FBoundFrom = AFrom;
  } else {
    // The interval crosses zero: move it by less than a pixel so that a
    // round value near its centre (a multiple of the smaller bound when the
    // span is one, else zero) lies on a whole pixel.
    double b = 0;
    if (std::fabs(AFrom + ATo) > 1e-15) b = std::min(std::fabs(AFrom), std::fabs(ATo));
    double c = 0;
    if (b > 0) {
      const double multiples = std::fabs(ATo - AFrom) / b;
      if (multiples - std::floor(multiples) < 1e-15) c = RoundEven((AFrom + ATo) / 2 / b) * b;
    }
    const double d = RoundEven(FCoordBoundFrom + (c - AFrom) * FRatio);
    FBoundFrom = (FCoordBoundFrom - d) / FRatio + c;
  }
  FIsValid = true;
  return true;
}

double TkyxCoordTransform_Linear::ToCoord(TkyxMeasuredData AData) const {
  KYX_ASSERT(FIsValid && FRatio != 0);
  return FCoordBoundFrom + (AData - FBoundFrom) * FRatio;
}

TkyxMeasuredData TkyxCoordTransform_Linear::ToData(double ACoord) const {
  KYX_ASSERT(FIsValid && FRatio != 0);
  return FBoundFrom + (ACoord - FCoordBoundFrom) / FRatio;
}

}  // namespace kyx
