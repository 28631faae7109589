#include "lib/Graph/kyxGraph_InterpolationUtils.h"

#include <cmath>
#include <cstddef>

#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Math/kyxMath_Interpolation.h"
#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

constexpr const char* CInterpolationUtilsModule = "Graph/Sources/kyxGraph_InterpolationUtils";
constexpr double CSplineDegree = 3;
constexpr int CSplinePointsMin = 5;

using TAkima = TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble;

}  // namespace

double ThreePointDerivative(double AT, double AX0, double AF0, double AX1, double AF1, double AX2, double AF2) {
  return TAkima::ParabolaSlope(AX0, AX1, AX2, AF0, AF1, AF2, AT, true);
}

TkyxArrayOfDouble AkimaSplineBuild(const TkyxArrayOfDouble& AX, const TkyxArrayOfDouble& AY) {
  KYX_ASSERT(AX.size() == AY.size());
  if (AX.size() < static_cast<size_t>(CSplinePointsMin))
    AssertFailed("ASPLINE: Number of Points must be bigger then 5", CInterpolationUtilsModule, __LINE__);
  // Neighbouring points at one X are mended so that the table stays finite.
  return TAkima::TableOfPoints(AX.data(), AY.data(), static_cast<uint32_t>(AX.size()), true);
}

// The points' data values, or their pixel coordinates, in list order, are
// read from the list's values: binding the list's shared point element to
// every point would cost more than the table.
TkyxArrayOfDouble AkimaSplineBuild(TkyxGraphLayer_DataPoints* APoints) {
  TkyxArrayOfDouble x, y;
  KYX_ASSERT(APoints != nullptr);
  APoints->ValuesCopy(false, x, y);
  return AkimaSplineBuild(x, y);
}

TkyxArrayOfDouble AkimaSplineBuildByCoords(TkyxGraphLayer_DataPoints* APoints) {
  TkyxArrayOfDouble x, y;
  KYX_ASSERT(APoints != nullptr);
  APoints->ValuesCopy(true, x, y);
  return AkimaSplineBuild(x, y);
}

double SplineInterpolation(const TkyxArrayOfDouble& AC, double AX) {
  // Beyond the degree, a table too short for its own knot count would send
  // the search outside it.
  const bool isCubic = AC.size() >= 3 && std::fabs(AC[1] - CSplineDegree) < 0.5 && AC[2] >= 1.5 &&
                       5 * std::nearbyint(AC[2]) - 1 <= static_cast<double>(AC.size());
  if (!isCubic) AssertFailed("SplineInterpolation: incorrect C!", CInterpolationUtilsModule, __LINE__);
  return TAkima::TableValue(AC, AX);
}

}  // namespace kyx
