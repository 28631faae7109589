#include "lib/Graph/kyxGraph_InterpolationUtils.h"

#include <cmath>
#include <cstddef>

#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

constexpr const char* CInterpolationUtilsModule = "Graph/Sources/kyxGraph_InterpolationUtils";
constexpr int CSplineDegree = 3;
constexpr int CSplinePointsMin = 5;

// A step between neighbouring knots; equal knots count as a unit step so that
// neither the differences nor the pieces divide by zero.
double InterpolationStepGet(double AXFrom, double AXTo) {
  const double h = AXTo - AXFrom;
  return h == 0 ? 1.0 : h;
}

int InterpolationRoundedGet(double AValue) { return static_cast<int>(std::nearbyint(AValue)); }

// The points' data values, or their pixel coordinates, in list order.
void InterpolationPointsGather(TkyxGraphLayer_DataPoints* APoints, bool AByCoords, TkyxArrayOfDouble& AX,
                               TkyxArrayOfDouble& AY) {
  KYX_ASSERT(APoints != nullptr);
  const int32_t count = APoints->Count();
  AX.resize(static_cast<size_t>(count));
  AY.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TkyxGraphLayer_DataPoint* point = APoints->PointGet(i);
    if (AByCoords) {
      AX[i] = point->CoordXGet();
      AY[i] = point->CoordYGet();
    } else {
      const PkyxGraphLayer_DataPoint_Data data = point->DataGet();
      AX[i] = data->X;
      AY[i] = data->Y;
    }
  }
}

}  // namespace

double ThreePointDerivative(double AT, double AX0, double AF0, double AX1, double AF1, double AX2, double AF2) {
  const double h1 = AX1 - AX0;
  const double h2 = AX2 - AX0;
  // A parabola needs three distinct X; with two of them equal the chord
  // through the middle point and the distinct one stands in for it.
  if (h1 == 0 && h2 == 0) return 0;
  if (h1 == 0) return (AF2 - AF1) / (AX2 - AX1);
  if (h2 == 0 || h2 == h1) return (AF1 - AF0) / h1;
  const double a = ((AF2 - AF0) - (h2 / h1) * (AF1 - AF0)) / (h2 * (h2 - h1));
  return 2 * a * (AT - AX0) + ((AF1 - AF0) - a * h1 * h1) / h1;
}

TkyxArrayOfDouble HermiteSplineBuild(const TkyxArrayOfDouble& ADerivatives, const TkyxArrayOfDouble& AX,
                                     const TkyxArrayOfDouble& AY) {
  KYX_ASSERT(AX.size() == AY.size() && ADerivatives.size() == AX.size() && !AX.empty());
  const size_t n = AX.size();
  TkyxArrayOfDouble c(5 * n - 1);
  c[0] = static_cast<double>(5 * n - 1);
  c[1] = CSplineDegree;
  c[2] = static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) c[3 + i] = AX[i];
  for (size_t i = 0; i + 1 < n; ++i) {
    const double h = InterpolationStepGet(AX[i], AX[i + 1]);
    const double d0 = ADerivatives[i];
    const double d1 = ADerivatives[i + 1];
    const size_t k = n + 3 + 4 * i;
    c[k] = AY[i];
    c[k + 1] = d0;
    c[k + 2] = (3 * (AY[i + 1] - AY[i]) - 2 * d0 * h - d1 * h) / (h * h);
    c[k + 3] = (2 * (AY[i] - AY[i + 1]) + d0 * h + d1 * h) / (h * h * h);
  }
  return c;
}

TkyxArrayOfDouble AkimaSplineBuild(const TkyxArrayOfDouble& AX, const TkyxArrayOfDouble& AY) {
  KYX_ASSERT(AX.size() == AY.size());
  if (AX.size() < static_cast<size_t>(CSplinePointsMin))
    AssertFailed("ASPLINE: Number of Points must be bigger then 5", CInterpolationUtilsModule, __LINE__);
  const size_t n = AX.size();

  TkyxArrayOfDouble diff(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) diff[i] = (AY[i + 1] - AY[i]) / InterpolationStepGet(AX[i], AX[i + 1]);

  // Weight W(i) = |Diff(i) - Diff(i - 1)| for i = 1 .. n - 2; index 0 unused.
  TkyxArrayOfDouble w(n - 1);
  for (size_t i = 1; i + 1 < n; ++i) w[i] = std::fabs(diff[i] - diff[i - 1]);

  TkyxArrayOfDouble d(n);
  for (size_t i = 2; i + 2 < n; ++i) {
    const double wSum = w[i - 1] + w[i + 1];
    if (wSum != 0) {
      d[i] = (w[i + 1] * diff[i - 1] + w[i - 1] * diff[i]) / wSum;
    } else {
      const double span = AX[i + 1] - AX[i - 1];
      // Both neighbours at one X: the distance weighting has nothing to
      // weigh, so the two differences count alike.
      d[i] = span == 0 ? (diff[i - 1] + diff[i]) / 2
                       : ((AX[i + 1] - AX[i]) * diff[i - 1] + (AX[i] - AX[i - 1]) * diff[i]) / span;
    }
  }
  d[0] = ThreePointDerivative(AX[0], AX[0], AY[0], AX[1], AY[1], AX[2], AY[2]);
  d[1] = ThreePointDerivative(AX[1], AX[0], AY[0], AX[1], AY[1], AX[2], AY[2]);
  d[n - 2] = ThreePointDerivative(AX[n - 2], AX[n - 3], AY[n - 3], AX[n - 2], AY[n - 2], AX[n - 1], AY[n - 1]);
  d[n - 1] = ThreePointDerivative(AX[n - 1], AX[n - 3], AY[n - 3], AX[n - 2], AY[n - 2], AX[n - 1], AY[n - 1]);
  return HermiteSplineBuild(d, AX, AY);
}

TkyxArrayOfDouble AkimaSplineBuild(TkyxGraphLayer_DataPoints* APoints) {
  TkyxArrayOfDouble x, y;
  InterpolationPointsGather(APoints, false, x, y);
  return AkimaSplineBuild(x, y);
}

TkyxArrayOfDouble AkimaSplineBuildByCoords(TkyxGraphLayer_DataPoints* APoints) {
  TkyxArrayOfDouble x, y;
  InterpolationPointsGather(APoints, true, x, y);
  return AkimaSplineBuild(x, y);
}

TkyxArrayOfDouble HermiteSplineBuild(const TkyxArrayOfDouble& ADerivatives, TkyxGraphLayer_DataPoints* APoints) {
  TkyxArrayOfDouble x, y;
  InterpolationPointsGather(APoints, false, x, y);
  return HermiteSplineBuild(ADerivatives, x, y);
}

TkyxArrayOfDouble HermiteSplineBuildByCoords(const TkyxArrayOfDouble& ADerivatives,
                                             TkyxGraphLayer_DataPoints* APoints) {
  TkyxArrayOfDouble x, y;
  InterpolationPointsGather(APoints, true, x, y);
  return HermiteSplineBuild(ADerivatives, x, y);
}

double SplineInterpolation(const TkyxArrayOfDouble& AC, double AX) {
  // Beyond the degree, a table too short for its own knot count would send
  // the search outside it.
  const bool isCubic = AC.size() >= 3 && std::fabs(AC[1] - CSplineDegree) < 0.5 && AC[2] >= 1.5 &&
                       5 * std::nearbyint(AC[2]) - 1 <= static_cast<double>(AC.size());
  if (!isCubic) AssertFailed("SplineInterpolation: incorrect C!", CInterpolationUtilsModule, __LINE__);
  const int n = InterpolationRoundedGet(AC[2]);
  int l = 3;
  int r = n + 2;
  while (l != r - 1) {
    const int m = (l + r) / 2;
    if (AC[m] < AX)
      l = m;
    else
      r = m;
  }
  const double t = AX - AC[l];
  const size_t k = static_cast<size_t>(n + 3 + 4 * (l - 3));
  return AC[k] + t * (AC[k + 1] + t * (AC[k + 2] + t * AC[k + 3]));
}

}  // namespace kyx
