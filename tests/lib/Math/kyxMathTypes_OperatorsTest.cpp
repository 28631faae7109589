// The value-record members that build the grouping, resampling, running-window
// and interpolation operators, the octave band centres and the products and
// quotients of complex functions: each gives the operator's own expression
// and the value worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMathUtils_Resample.h"
#include "lib/Math/kyxMathUtils_RunningWindow.h"
#include "lib/Math/kyxMath_Group.h"
#include "lib/Math/kyxMath_Interpolation.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using tVector = TkyxMath::tDouble::tVector;
using tMap = TkyxMath::tCardinal::tMap;
using tCVector = TkyxMath::tComplex::tVector;
using tCFunc = TkyxMath::tComplex::tFunc;

std::vector<TkyxMapOfCardinalRecord> Records(const tMap& AMap) {
  IRef<IkyxMapOfCardinal> map = AMap.Value();
  std::vector<TkyxMapOfCardinalRecord> records;
  for (int32_t i = 0; i < map->ElementCountGet(); ++i) records.push_back(map->ElementGet(i));
  return records;
}

// "(first, count)" per group, for readable failures.
std::string Text(const std::vector<TkyxMapOfCardinalRecord>& ARecords) {
  std::string text;
  for (const TkyxMapOfCardinalRecord& r : ARecords)
    text += "(" + std::to_string(r.Arg) + "," + std::to_string(r.Value) + ")";
  return text;
}

std::vector<TkyxComplexRecord> Elements(const tCVector& AVector) {
  IRef<IkyxVectorOfComplex> value = AVector.Value();
  std::vector<TkyxComplexRecord> elements;
  for (int32_t i = 0; i < value->DimentionGet(); ++i) elements.push_back(value->ElementGet(i));
  return elements;
}

void ExpectComplexNear(const tCVector& AActual, const std::vector<TkyxComplexRecord>& AExpected, double ATolerance) {
  const std::vector<TkyxComplexRecord> actual = Elements(AActual);
  ASSERT_EQ(actual.size(), AExpected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].Re, AExpected[i].Re, ATolerance) << "element " << i;
    EXPECT_NEAR(actual[i].Im, AExpected[i].Im, ATolerance) << "element " << i;
  }
}

void OperatorsExpectNear(const std::vector<double>& AActual, const std::vector<double>& AExpected, double ATolerance) {
  ASSERT_EQ(AActual.size(), AExpected.size());
  for (size_t i = 0; i < AActual.size(); ++i) EXPECT_NEAR(AActual[i], AExpected[i], ATolerance) << "element " << i;
}

// --- Groups ------------------------------------------------------------------------------------

TEST(kyxMathTypes_Operators, MapIndicesSortsValuesIntoBounds) {
  tVector bounds = TkyxMath::v("g", {2.0, 5.0, 10.0});
  tVector values = TkyxMath::v("o", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0});
  tMap map = bounds.mapIndices(values);
  // Up to 2: elements 0, 1; above 2 up to 5: 2..4; above 5 up to 10: 5, 6.
  EXPECT_EQ(Text(Records(map)), "(0,2)(2,3)(5,2)");
  EXPECT_EQ(map.m->CacheIdGet(),
            TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(bounds.v, values.v, false)->CacheIdGet());

  // The range is not checked: a value past the last bound ends the scan.
  tMap cut = TkyxMath::v("g2", {2.0, 5.0}).mapIndices(values);
  EXPECT_EQ(Text(Records(cut)), "(0,2)(2,3)");
}

TEST(kyxMathTypes_Operators, LogarithmicIntervalsWithAndWithoutReference) {
  // Octave steps of 2 around each value: x/2 .. 2x, both ends inside.
  tVector grid = TkyxMath::v("f", {1.0, 2.0, 4.0, 8.0});
  tMap bands = grid.mapIntervals_Logarithmic(2.0, 2.0);
  EXPECT_EQ(Text(Records(bands)), "(0,2)(0,3)(1,3)(2,2)");
  EXPECT_EQ(bands.m->CacheIdGet(),
            TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreate(grid.v, 2.0, 2.0)->CacheIdGet());

  // A reference that continues the grid keeps the top band at its full width.
  tVector shortGrid = TkyxMath::v("f3", {1.0, 2.0, 4.0});
  tVector reference = TkyxMath::v("r", {1.0, 2.0, 4.0, 8.0, 16.0});
  EXPECT_EQ(Text(Records(shortGrid.mapIntervals_Logarithmic(2.0, 2.0))), "(0,2)(0,3)(1,2)");
  tMap referenced = shortGrid.mapIntervals_Logarithmic(reference, 2.0, 2.0);
  EXPECT_EQ(Text(Records(referenced)), "(0,2)(0,3)(1,3)");
  EXPECT_EQ(referenced.m->CacheIdGet(), TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreateRef(
                                            shortGrid.v, reference.v, 2.0, 2.0)
                                            ->CacheIdGet());
}

TEST(kyxMathTypes_Operators, ReductionsOverGroups) {
  tMap map = TkyxMath::v("g", {2.0, 5.0, 10.0}).mapIndices(TkyxMath::v("o", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}));
  tVector x = TkyxMath::v("x", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0});

  EXPECT_EQ(x.sum(map).ToArray(), (std::vector<double>{3, 12, 13}));
  EXPECT_EQ(x.diff(map).ToArray(), (std::vector<double>{1, 2, 1}));
  OperatorsExpectNear(x.normAvg(map).ToArray(), {std::sqrt(5.0 / 2), std::sqrt(50.0 / 3), std::sqrt(85.0 / 2)}, 1e-12);

  // diffAvg of a running sum is the mean of the summed samples per group.
  tVector samples = TkyxMath::v("s", {1.0, 3.0, 2.0, 4.0, 6.0, 8.0, 10.0});
  OperatorsExpectNear(samples.integrate().diffAvg(map).ToArray(), {2, 4, 9}, 1e-12);

  const struct {
    const char* Name;
    tVector Record;
    IRef<IkyxExpression_VectorOfDouble> Direct;
  } cases[] = {
      {"sum", x.sum(map), TkyxExpression_Group_Sum_VectorOfDouble::CoCreate(x.v, map.m)},
      {"diff", x.diff(map), TkyxExpression_Group_Diff_VectorOfDouble::CoCreate(x.v, map.m)},
      {"diffAvg", x.diffAvg(map), TkyxExpression_Group_DiffAvg_VectorOfDouble::CoCreate(x.v, map.m)},
      {"normAvg", x.normAvg(map), TkyxExpression_Group_NormAvg_VectorOfDouble::CoCreate(x.v, map.m)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Record.v->CacheIdGet(), c.Direct->CacheIdGet()) << c.Name;
}

TEST(kyxMathTypes_Operators, PackKeepsOccupiedBounds) {
  tVector bounds = TkyxMath::v("g", {2.0, 5.0, 10.0, 20.0});
  tVector values = TkyxMath::v("o", {1.0, 6.0, 7.0});
  tVector packed = bounds.pack(values, false);
  EXPECT_EQ(packed.ToArray(), (std::vector<double>{2, 10}));
  EXPECT_EQ(packed.v->CacheIdGet(),
            TkyxExpression_Group_Pack_VectorOfDouble::CoCreate(bounds.v, values.v, false)->CacheIdGet());

  tVector beyond = TkyxMath::v("o2", {1.0, 6.0, 25.0});
  EXPECT_EQ(bounds.pack(beyond, false).ToArray(), (std::vector<double>{2, 10}));
  EXPECT_THROW(bounds.pack(beyond, true).ToArray(), EkyxExpression_Group_OutOfRange);
}

TEST(kyxMathTypes_Operators, ComplexDiffAvgTakesLastMinusFirst) {
  tMap map = TkyxMath::v("g", {1.5, 3.5}).mapIndices(TkyxMath::v("o", {1.0, 2.0, 3.0}));
  const std::vector<TkyxComplexRecord> values{{1, 0}, {2, 1}, {5, 3}};
  tCVector z = TkyxMath::v("z", std::span<const TkyxComplexRecord>(values));
  tCVector groups = z.diffAvg(map);
  ExpectComplexNear(groups, {{0, 0}, {3, 2}}, 0);
  EXPECT_EQ(groups.v->CacheIdGet(), TkyxExpression_Group_DiffAvg_VectorOfComplex::CoCreate(z.v, map.m)->CacheIdGet());
}

// --- Rates and running windows ------------------------------------------------------------

TEST(kyxMathTypes_Operators, ResampleChoosesTheRateConversion) {
  tVector x = TkyxMath::v("x", {1.0, 2.0, 3.0});
  // The rate the signal already has: the signal itself.
  EXPECT_EQ(x.resample(48000, 48000).v.get(), x.v.get());

  // 44100 -> 48000 reduces to 160/147: the polyphase operator, trimmed to
  // ceil(441·160/147) = 480 samples.
  std::vector<double> ramp(441);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = double(i);
  tVector signal = TkyxMath::v("ramp", std::span<const double>(ramp));
  tVector up = signal.resample(44100, 48000);
  EXPECT_EQ(up.ValueDimention(), 480);
  EXPECT_EQ(up.v->CacheIdGet(), ResampleExpressionCreate(signal.v, 44100, 48000)->CacheIdGet());

  // 1 -> 3000 Hz is too large a factor for a polyphase filter: the same
  // filter evaluated at the times i/3000 s, ceil(2·3000/1) samples.
  tVector pair = TkyxMath::v("pair", {0.0, 3.0});
  tVector far = pair.resample(1, 3000);
  EXPECT_EQ(far.ValueDimention(), 6000);
  EXPECT_EQ(far.v->CacheIdGet(), TkyxExpression_ResampleSinc_VectorOfDouble::CoCreate(pair.v, 1, 3000)->CacheIdGet());
  const std::vector<double> values = far.ToArray();
  ASSERT_EQ(values.size(), 6000u);
  // The input samples at 0 s and 1 s, to the filter's pass-band gain.
  EXPECT_NEAR(values[0], 0.0, 1e-12);
  EXPECT_NEAR(values[3000], 3.0, 1e-4);
}

TEST(kyxMathTypes_Operators, RunningRMSWithAndWithoutCentre) {
  const struct {
    std::vector<double> X;
    bool Circular;
    bool Center;
    std::vector<double> Expected;
  } cases[] = {
      // Window of two, the sample before the first counting as 0.
      {{3, 4, 0}, false, false, {std::sqrt(4.5), std::sqrt(12.5), std::sqrt(8.0)}},
      // Less the window's mean: the population deviation of each pair.
      {{3, 4, 0}, false, true, {1.5, 0.5, 2.0}},
      // Periodic: the first window holds the last sample.
      {{3, 4, 5}, true, false, {std::sqrt(17.0), std::sqrt(12.5), std::sqrt(20.5)}},
      {{3, 4, 5}, true, true, {1.0, 0.5, 0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "circular " << c.Circular << " center " << c.Center);
    tVector x = TkyxMath::v("x", std::span<const double>(c.X));
    tVector rms = x.RMS(2, c.Circular, c.Center);
    OperatorsExpectNear(rms.ToArray(), c.Expected, 1e-12);
    EXPECT_EQ(rms.v->CacheIdGet(),
              TkyxExpression_RMS_VectorOfDouble::CoCreate(x.v, 2, c.Circular, c.Center)->CacheIdGet());
  }
}

TEST(kyxMathTypes_Operators, CurvatureRatioOfACorner) {
  // Slope −1 then +1: a right-angle turn upwards, whose bend factor is
  // |√2 − √1| = √2 − 1 (the unit vectors add up to √2, the sine of the turn
  // is 1); straight stretches give 0.
  tVector corner = TkyxMath::v("v", {3.0, 2.0, 1.0, 0.0, 1.0, 2.0, 3.0});
  tVector bend = corner.CurvatureRatio(0, false);
  const std::vector<double> values = bend.ToArray();
  ASSERT_EQ(values.size(), 7u);
  EXPECT_EQ(values[1], 0.0);
  EXPECT_EQ(values[2], 0.0);
  EXPECT_NEAR(values[3], std::sqrt(2.0) - 1, 1e-15);
  EXPECT_EQ(values[4], 0.0);
  EXPECT_EQ(values[5], 0.0);
  EXPECT_EQ(bend.v->CacheIdGet(),
            TkyxExpression_CurvatureRatio_VectorOfDouble::CoCreate(corner.v, false, 0)->CacheIdGet());
  EXPECT_EQ(corner.CurvatureRatio(2, true).v->OperatorGet(), "CurvatureRatio{2;(circular)}");
}

// --- Octave band centres -------------------------------------------------------------------------

TEST(kyxMathTypes_Operators, OctaveWindowGivesBandCentresBetweenLimits) {
  auto octaves = TkyxMath::tDouble::tSmoothing::ByOctave(1, 1000);
  EXPECT_EQ(octaves.Window(100, 10000).ToArray(), (std::vector<double>{125, 250, 500, 1000, 2000, 4000, 8000}));
  auto thirds = TkyxMath::tDouble::tSmoothing::ByOctave(1.0 / 3, 1000);
  OperatorsExpectNear(thirds.Window(700, 1500).ToArray(),
             {1000 * std::pow(2.0, -1.0 / 3), 1000, 1000 * std::pow(2.0, 1.0 / 3)}, 1e-9);
  auto decades = TkyxMath::tDouble::tSmoothing::tLogarithmic::Create(1, 1000, 10);
  EXPECT_THROW(decades.Window(100, 10000), EAssertionFailed);
}

// --- Interpolated functions ----------------------------------------------------------------------

TEST(kyxMathTypes_Operators, RealFunctionInterpolate) {
  TkyxMath::tDouble::tFunc quad = TkyxMath::f(TkyxMath::v("x", {0.0, 1.0, 2.0}), TkyxMath::v("y", {0.0, 10.0, 40.0}));
  tVector at = TkyxMath::v("at", {0.5, 1.5});

  TkyxMath::tDouble::tFunc linear = quad.Interpolate(at);
  EXPECT_EQ(linear.x.v.get(), at.v.get());
  EXPECT_EQ(linear.y.ToArray(), (std::vector<double>{5, 25}));
  EXPECT_EQ(linear.imDefault, kyximLinear);
  EXPECT_EQ(linear.y.v->CacheIdGet(),
            TkyxExpression_Interpolate_VectorOfDouble::CoCreate(at.v, quad.x.v, quad.y.v, kyximLinear)->CacheIdGet());

  // Stepped: the value of the first point at or after each argument.
  TkyxMath::tDouble::tFunc stepped = quad.Stepped().Interpolate(at);
  EXPECT_EQ(stepped.y.ToArray(), (std::vector<double>{10, 40}));
  EXPECT_EQ(stepped.imDefault, kyximStepped);
}

TEST(kyxMathTypes_Operators, ComplexFunctionInterpolateInLevelAndPhase) {
  const std::vector<TkyxComplexRecord> h{{1, 0}, {0, 100}};
  tCFunc response = TkyxMath::f(TkyxMath::v("f", {0.0, 1.0}), TkyxMath::v("h", std::span<const TkyxComplexRecord>(h)));
  tVector mid = TkyxMath::v("mid", {0.5});
  // Halfway between 0 dB at 0 rad and 40 dB at π/2: 20 dB (10) at π/4.
  tCFunc halfway = response.Interpolate(mid);
  EXPECT_EQ(halfway.x.v.get(), mid.v.get());
  const double r = 10 / std::sqrt(2.0);
  ExpectComplexNear(halfway.z, {{r, r}}, 1e-12);
  EXPECT_EQ(halfway.z.v->CacheIdGet(), TkyxExpression_Interpolate_VectorOfComplex::CoCreate(
                                           mid.v, response.x.v, response.z.v, kyximLinear)
                                           ->CacheIdGet());

  // No arguments to read at: the function itself.
  for (const tVector& none : {tVector(), tVector::Empty()}) {
    tCFunc same = response.Interpolate(none);
    EXPECT_EQ(same.x.v.get(), response.x.v.get());
    EXPECT_EQ(same.z.v.get(), response.z.v.get());
  }
}

class kyxMathTypes_ComplexFunctionAlgebra : public testing::Test {
protected:
  // F on 0, 1, 2 with real values 1, 2, 3; G on 0, 2 from 1 (0 dB) to 100
  // (40 dB), read linearly in level: 1, 10, 100 on F's arguments.
  std::vector<TkyxComplexRecord> FValues{{1, 0}, {2, 0}, {3, 0}};
  std::vector<TkyxComplexRecord> GValues{{1, 0}, {100, 0}};
  tCFunc F = TkyxMath::f(TkyxMath::v("fx", {0.0, 1.0, 2.0}),
                         TkyxMath::v("fz", std::span<const TkyxComplexRecord>(FValues)));
  tCFunc G = TkyxMath::f(TkyxMath::v("gx", {0.0, 2.0}),
                         TkyxMath::v("gz", std::span<const TkyxComplexRecord>(GValues)));

  static void ExpectSame(const tCFunc& AActual, const tCFunc& AExpected) {
    EXPECT_EQ(AActual.x.v.get(), AExpected.x.v.get());
    EXPECT_EQ(AActual.z.v.get(), AExpected.z.v.get());
    EXPECT_EQ(AActual.imDefault, AExpected.imDefault);
  }
};

TEST_F(kyxMathTypes_ComplexFunctionAlgebra, ProductAndQuotientReadTheSecondOnTheFirstGrid) {
  tCFunc product = F * G;
  EXPECT_EQ(product.x.v.get(), F.x.v.get());
  ExpectComplexNear(product.z, {{1, 0}, {20, 0}, {300, 0}}, 1e-12);

  tCFunc quotient = F / G;
  EXPECT_EQ(quotient.x.v.get(), F.x.v.get());
  ExpectComplexNear(quotient.z, {{1, 0}, {0.2, 0}, {0.03, 0}}, 1e-12);

  // The second function's method reads it and stays with the result:
  // stepped, F's argument 1 takes G's value at 2.
  tCFunc steppedProduct = F * G.Stepped();
  EXPECT_EQ(steppedProduct.imDefault, kyximStepped);
  ExpectComplexNear(steppedProduct.z, {{1, 0}, {200, 0}, {300, 0}}, 1e-12);

  tCFunc scaled = 2.0 * G;
  EXPECT_EQ(scaled.x.v.get(), G.x.v.get());
  ExpectComplexNear(scaled.z, {{2, 0}, {200, 0}}, 0);

  tCFunc reciprocal = 2.0 / G;
  EXPECT_EQ(reciprocal.x.v.get(), G.x.v.get());
  ExpectComplexNear(reciprocal.z, {{2, 0}, {0.02, 0}}, 1e-15);
}

TEST_F(kyxMathTypes_ComplexFunctionAlgebra, EmptyFunctionsStandForOne) {
  const tCFunc empty = tCFunc::Empty();
  const tCFunc unassigned;
  for (const tCFunc& e : {empty, unassigned}) {
    ExpectSame(F * e, F);
    ExpectSame(e * G, G);
    ExpectSame(F / e, F);
    EXPECT_TRUE((2.0 * e).IsEmpty());
    EXPECT_TRUE((2.0 / e).IsEmpty());
    EXPECT_TRUE((e / e).IsEmpty());
    EXPECT_TRUE((e * e).IsEmpty());
  }
  tCFunc inverse = empty / G;
  EXPECT_EQ(inverse.x.v.get(), G.x.v.get());
  ExpectComplexNear(inverse.z, {{1, 0}, {0.01, 0}}, 1e-15);
}

}  // namespace
}  // namespace kyx
