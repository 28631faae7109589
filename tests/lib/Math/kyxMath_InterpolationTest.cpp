/*
 * Exercises linear, stepped and Akima spline interpolation over double and complex vectors. Small
 * helpers wrap plain vectors as expressions; a factory then picks the implementation from the
 * method value, and calling ValueGet on the result computes the numbers to compare. Some bad input
 * is refused by the factory and some only when the value is computed, so the tests separate these
 * two moments. Complex data is interpolated as level in decibels plus phase for the linear and
 * Akima methods, but as real and imaginary parts for the stepped one. Hand-worked cases come
 * first, and values loaded from a reference text conclude the checks.
 */
#include "lib/Math/kyxMath_Interpolation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/Math/kyxMath_Expressions.h"
#include "platform/rtl/Exceptions.h"
#include "kyxMathUtilsTestSupport.h"

namespace kyx {
namespace {

constexpr double InterpolationPi = std::numbers::pi;

IRef<IkyxExpression_VectorOfDouble> InterpolationVec(const std::vector<double>& AValues) {
  return TkyxExpression_VectorOfDouble::Assign("v", TkyxVectorOfDouble::CoCreate(AValues));
}

// Bare numbers in a call such as CVec({1, 10}) turn into complex records by implicit conversion,
// which keeps the purely real test data short.
IRef<IkyxExpression_VectorOfComplex> CVec(const std::vector<TkyxComplexRecord>& AValues) {
  return TkyxExpression_VectorOfComplex::Assign(
      "c", TkyxVectorOfComplex::CoCreate(std::span<const TkyxComplexRecord>(AValues)));
}

// Phase is in radians and may lie outside (−π, π]; the cosine and sine fold it, so a record built
// from −3.4 rad reads back as about 2.88 rad.
TkyxComplexRecord Polar(double AMagnitude, double APhase) {
  return TkyxComplexRecord(AMagnitude * std::cos(APhase), AMagnitude * std::sin(APhase));
}

// Arguments run: where to evaluate, then the reference arguments, then the reference values. It
// creates the expression without anchors and computes it at once, so an exception from either the
// factory or ValueGet comes out of this one call.
std::vector<double> Interp(const std::vector<double>& AXNew, const std::vector<double>& AX,
                           const std::vector<double>& AY, TkyxInterpolationMethod AMethod) {
  return TkyxExpression_Interpolate_VectorOfDouble::CoCreate(InterpolationVec(AXNew), InterpolationVec(AX), InterpolationVec(AY), AMethod)
      ->ValueGet()
      ->ToArray();
}

std::vector<TkyxComplexRecord> InterpolationValuesOf(const IRef<IkyxExpression_VectorOfComplex>& AExpression) {
  IRef<IkyxVectorOfComplex> v = AExpression->ValueGet();
  std::vector<TkyxComplexRecord> result;
  for (int32_t i = 0; i < v->DimentionGet(); ++i) result.push_back(v->ElementGet(i));
  return result;
}

// The size check comes first because the loop indexes both vectors by the length of the first. A
// failed ASSERT leaves only this helper, and the calling test runs on. Elements are compared
// within four units in the last place, so a NaN never matches and needs its own isnan check.
void InterpolationExpectValues(const std::vector<double>& AGot, const std::vector<double>& AExpected) {
  ASSERT_EQ(AGot.size(), AExpected.size());
  for (size_t i = 0; i < AGot.size(); ++i) EXPECT_DOUBLE_EQ(AGot[i], AExpected[i]) << "element " << i;
}

// --- Double functions --------------------------------------------------------------------------

TEST(kyxMath_Interpolation, LinearHoldsTheEndValuesOrRunsToTheAnchors) {
  const std::vector<double> x{0, 1, 2}, y{0, 10, 20};
  // Outside 0..2 the end values 0 and 20 are held; at 0.5 the result is 0 + 0.5 * 10 = 5.
  InterpolationExpectValues(Interp({-1, 0, 0.5, 2, 3}, x, y, kyximLinear), {0, 0, 5, 20, 20});
  // The four trailing numbers are the lower anchor (-2, -10) and the upper anchor (4, 40). The
  // left slope is 10 / 2 = 5, giving -10 - 5 = -15 at -3 and -5 at -1. The right line from (2, 20)
  // has slope 10, giving 30 at 3 and 50 at 5.
  auto anchored = TkyxExpression_Interpolate_VectorOfDouble::CoCreate(InterpolationVec({-3, -1, 0, 0.5, 2, 3, 5}), InterpolationVec(x), InterpolationVec(y),
                                                                      kyximLinear, -2, -10, 4, 40);
  // The left line runs from (-2, -10) to (0, 0) and on beyond the anchor.
  InterpolationExpectValues(anchored->ValueGet()->ToArray(), {-15, -5, 0, 5, 20, 30, 50});
  // At an argument shared by several points, the last of them.
  InterpolationExpectValues(Interp({1}, {0, 1, 1, 2}, {0, 1, 3, 4}, kyximLinear), {3});
  // A NaN argument gives NaN, also before any segment was searched.
  const std::vector<double> nan = Interp({std::nan("")}, x, y, kyximLinear);
  EXPECT_TRUE(std::isnan(nan[0]));
  // A single point: its value everywhere.
  InterpolationExpectValues(Interp({-1, 0, 1}, {0}, {7}, kyximLinear), {7, 7, 7});
}

TEST(kyxMath_Interpolation, SteppedTakesTheFirstPointNotBelowTheArgument) {
  // For 0.5 the first reference argument not below it is 1, hence 10, and 1 itself also gives 10.
  // Past the last point no such argument exists, and the last value 20 is held.
  InterpolationExpectValues(Interp({-1, 0, 0.5, 1, 1.5, 3}, {0, 1, 2}, {0, 10, 20}, kyximStepped), {0, 0, 10, 10, 20, 20});
  // At an argument shared by several points, the first of them.
  InterpolationExpectValues(Interp({1}, {0, 1, 1, 2}, {0, 1, 3, 4}, kyximStepped), {1});
  // The kernel is called directly on raw arrays here because the factory already refuses the
  // stepped method with anchors. Passing the two anchor ranges must trip the kernel's own
  // assertion.
  const double rx[2] = {0, 1}, ry[2] = {0, 1}, ax[1] = {0};
  double ay[1];
  const TkyxRange<double> bx = TkyxRange<double>::Create(-1, 2), by = TkyxRange<double>::Create(0, 0);
  EXPECT_THROW(TkyxExpression_Interpolate_Stepped_VectorOfDouble::Calculate_Buffer(rx, ry, 2, ax, ay, 1, &bx, &by),
               EAssertionFailed);
}

TEST(kyxMath_Interpolation, OperatorTextsAndArguments) {
  auto xNew = InterpolationVec({0.5}), x = InterpolationVec({0, 1, 2, 3, 4}), y = InterpolationVec({0, 1, 2, 3, 4});
  auto linear = TkyxExpression_Interpolate_VectorOfDouble::CoCreate(xNew, x, y, kyximLinear);
  EXPECT_EQ(linear->OperatorGet(), "Interpolate{Linear}");
  ASSERT_EQ(linear->ArgsGet()->CountGet(), 3);
  EXPECT_TRUE(linear->ArgsGet()->ItemGet(0)->IsEqualTo(IRef<IkyxExpression>(xNew)));
  EXPECT_TRUE(linear->ArgsGet()->ItemGet(1)->IsEqualTo(IRef<IkyxExpression>(x)));
  EXPECT_TRUE(linear->ArgsGet()->ItemGet(2)->IsEqualTo(IRef<IkyxExpression>(y)));
  EXPECT_EQ(TkyxExpression_Interpolate_VectorOfDouble::CoCreate(xNew, x, y, kyximSpline__Akima)->OperatorGet(),
            "Interpolate{Spline__Akima}");
  EXPECT_EQ(TkyxExpression_Interpolate_VectorOfDouble::CoCreate(xNew, x, y, kyximStepped)->OperatorGet(),
            "Interpolate{Stepped}");
  // Anchors become part of the operator text, lower pair first, and whole numbers are printed
  // without a decimal point.
  EXPECT_EQ(
      TkyxExpression_Interpolate_VectorOfDouble::CoCreate(xNew, x, y, kyximLinear, -2, -10, 4.5, 40)->OperatorGet(),
      "Interpolate{Linear;min(-2,-10), max(4.5,40)}");
  auto complex = TkyxExpression_Interpolate_VectorOfComplex::CoCreate(xNew, x, CVec({1, 2, 3, 4, 5}), kyximLinear);
  EXPECT_EQ(complex->OperatorGet(), "Interpolate{Linear}");
  EXPECT_TRUE(complex->ArgsGet()->ItemGet(0)->IsEqualTo(IRef<IkyxExpression>(xNew)));
  // The dimension follows the one new argument, not the five reference points.
  EXPECT_EQ(complex->ValueDimentionGet(), 1);
  EXPECT_EQ(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(xNew, x, CVec({1, 2, 3, 4, 5}), kyximSpline__Akima)
                ->OperatorGet(),
            "Interpolate{Spline__Akima}");
}

TEST(kyxMath_Interpolation, FactoriesRefuseUnknownMethodsAndBadArguments) {
  auto x = InterpolationVec({0, 1, 2}), y = InterpolationVec({0, 10, 20});
  // A value outside the methods the factory handles, forced in by a cast to reach its fallback
  // branch.
  const auto unknown = static_cast<TkyxInterpolationMethod>(7);
  // Caught by hand rather than with EXPECT_THROW because the message text is checked too;
  // ADD_FAILURE reports the case where the factory returns normally.
  try {
    TkyxExpression_Interpolate_VectorOfDouble::CoCreate(x, x, y, unknown);
    ADD_FAILURE() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("Create: Unknown Interpolation Method"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("TkyxInterpolationMethod"), std::string::npos) << e.Message();
  }
  try {
    // The stepped method is valid without anchors, so this refusal comes from the anchored
    // overload alone.
    TkyxExpression_Interpolate_VectorOfDouble::CoCreate(x, x, y, kyximStepped, -1, 0, 3, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("kyximStepped"), std::string::npos) << e.Message();
  }
  // The complex factory hands other methods to the double one.
  EXPECT_THROW(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(x, x, CVec({1, 2, 3}), unknown),
               EkyxCaseExpressionNotHandled);

  using F = TkyxExpression_Interpolate_VectorOfDouble;
  // An empty brace pair makes an empty reference, tried in each of the three argument positions in
  // turn. An existing expression holding no points is a separate case further down.
  EXPECT_THROW(F::CoCreate({}, x, y, kyximLinear), EAssertionFailed);
  EXPECT_THROW(F::CoCreate(x, {}, y, kyximLinear), EAssertionFailed);
  EXPECT_THROW(F::CoCreate(x, x, {}, kyximLinear), EAssertionFailed);
  EXPECT_THROW(F::CoCreate(x, TkyxExpression_VectorOfDouble::Empty(), TkyxExpression_VectorOfDouble::Empty(),
                           kyximLinear),
               EAssertionFailed);
  EXPECT_THROW(F::CoCreate(x, x, InterpolationVec({1, 2}), kyximLinear), EAssertionFailed);
  // New arguments must ascend just like reference arguments. Equal neighbours are allowed among
  // the reference arguments, as the linear and stepped tests with {0, 1, 1, 2} show.
  EXPECT_THROW(F::CoCreate(InterpolationVec({0, 2, 1}), x, y, kyximLinear), EAssertionFailed);
  EXPECT_THROW(F::CoCreate(x, InterpolationVec({0, 2, 1}), y, kyximLinear), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(x, InterpolationVec({0, 2, 1}), CVec({1, 2, 3}), kyximLinear),
               EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(x, x, CVec({1, 2}), kyximLinear),
               EAssertionFailed);
  // Anchors not strictly outside the reference arguments fail when computed.
  auto inside = F::CoCreate(x, x, y, kyximLinear, 0, 0, 3, 0);
  // The lower anchor argument 0 equals the first reference argument. Creation succeeds and the
  // assertion fires on ValueGet, so a caller can hold an expression that fails only later.
  EXPECT_THROW(inside->ValueGet(), EAssertionFailed);
  // The mirrored case: the lower anchor -1 is fine, but the upper one at 4 equals the last
  // reference argument.
  auto insideAkima = F::CoCreate(x, InterpolationVec({0, 1, 2, 3, 4}), InterpolationVec({0, 1, 2, 3, 4}), kyximSpline__Akima, -1, 0, 4, 0);
  EXPECT_THROW(insideAkima->ValueGet(), EAssertionFailed);
  // The bases' kernels are abstract.
  EXPECT_THROW(F::Calculate_Buffer(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr), EAbstractError);
  EXPECT_THROW(TkyxExpression_Interpolate_VectorOfComplex::Calculate_Buffer(nullptr, nullptr, 0, nullptr, nullptr, 0),
               EAbstractError);
}

// --- Akima -----------------------------------------------------------------------------------------

TEST(kyxMath_Interpolation, AkimaReproducesLinesAndKeepsFlatStretchesFlat) {
  const std::vector<double> x{0, 1, 2, 3, 4, 5};
  std::vector<double> line;
  for (double v : x) line.push_back(2 * v + 1);
  // The reference values are 1, 3, 5, 7, 9, 11. Inside the range the spline must give 2x + 1, such
  // as 10.8 at 4.9; outside it the end values 1 and 11 are held rather than the line continued.
  InterpolationExpectValues(Interp({-1, 0.5, 2.5, 4.9, 6}, x, line, kyximSpline__Akima), {1, 2, 6, 10.8, 11});

  // The only rise is between arguments 2 and 3. Akima's weighting favours the flat side at both
  // ends of it, so both slopes are 0 and the cubic passes through 0.5 halfway.
  const std::vector<double> step{0, 0, 0, 1, 1, 1, 1};
  InterpolationExpectValues(Interp({1.5, 2.5, 3.5, 4.5}, {0, 1, 2, 3, 4, 5, 6}, step, kyximSpline__Akima), {0, 0.5, 1, 1});
  // No overshoot anywhere across the step.
  std::vector<double> fine;
  // Dividing an integer counter avoids the error that repeated adding of 0.01 would build up, so
  // the last argument is exactly 6.
  for (int i = 0; i <= 600; ++i) fine.push_back(i / 100.0);
  for (double v : Interp(fine, {0, 1, 2, 3, 4, 5, 6}, step, kyximSpline__Akima)) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }

  // Akima treats anchors differently from the linear method. Between the reference points and an
  // anchor the curve carries on: 2 * -0.5 + 1 = 0 at -0.5 and 12 at 5.5, without bending towards
  // the anchor values. Beyond the anchors their values are held, 5 at -2 and 0 at 7.
  auto anchored = TkyxExpression_Interpolate_VectorOfDouble::CoCreate(InterpolationVec({-2, -0.5, 5.5, 7}), InterpolationVec(x), InterpolationVec(line),
                                                                      kyximSpline__Akima, -1, 5, 6, 0);
  InterpolationExpectValues(anchored->ValueGet()->ToArray(), {5, 0, 12, 0});

  // Four points pass the factory; the minimum of five is enforced only when the table is needed,
  // so the exception is expected from ValueGet.
  auto four = TkyxExpression_Interpolate_VectorOfDouble::CoCreate(InterpolationVec({0.5}), InterpolationVec({0, 1, 2, 3}), InterpolationVec({0, 1, 2, 3}),
                                                                  kyximSpline__Akima);
  try {
    four->ValueGet();
    ADD_FAILURE() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("ASPLINE: Number of Points must be greater than or equal to 5"), std::string::npos);
  }
  // Equal arguments among the first three points: the parabola of the end
  // slopes divides by zero.
  EXPECT_THROW(Interp({0.5}, {0, 0, 1, 2, 3}, {0, 0, 1, 2, 3}, kyximSpline__Akima), EMathError);
}

TEST(kyxMath_Interpolation, AkimaTableLayoutAndSegmentChoice) {
  const double x[5] = {0, 1, 2, 3, 4};
  const double y[5] = {0, 1, 4, 9, 16};
  const std::vector<double> table = TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::TableBuild(x, y, 5);
  // Three header entries, one entry for each of the 5 points, then four coefficients for each of
  // the 4 segments: 24 in all. The header holds the table's own size, the constant 3 and the
  // number of points.
  ASSERT_EQ(table.size(), 5u + 3 + 4 * 4);
  EXPECT_EQ(table[0], static_cast<double>(table.size()));
  EXPECT_EQ(table[1], 3.0);
  EXPECT_EQ(table[2], 5.0);
  // The end slopes come from the parabola through the first three points,
  // here the curve itself: 2x.
  EXPECT_DOUBLE_EQ(table[3 + 5 + 1], 0.0);
  // Offset 1 within a segment's four coefficients is the slope at its left end. The second segment
  // starts at argument 1, where the slope of x² is 2.
  EXPECT_DOUBLE_EQ(table[3 + 5 + 4 + 1], 2.0);
  // An inner point belongs to the segment before it (value at its right end).
  EXPECT_DOUBLE_EQ(TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::TableInterpolate(table, 2.0), 4.0);
  EXPECT_TRUE(std::isnan(TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::TableInterpolate(table, NAN)));
  // Only the second header entry is altered in the copy, which shows that it is checked before the
  // table is used.
  std::vector<double> bad = table;
  bad[1] = 2;
  EXPECT_THROW(TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::TableInterpolate(bad, 1.0), EAssertionFailed);
}

// --- Complex functions -------------------------------------------------------------------------------

TEST(kyxMath_Interpolation, ComplexValuesInLevelAndPhase) {
  TkyxComplexInterpolationValue v(TkyxComplexRecord(0, -2));
  // Y1 is the level in decibels, about 6.02 for magnitude 2, and Y2 the phase in radians.
  EXPECT_DOUBLE_EQ(v.Y1, 20 * std::log10(2.0));
  EXPECT_DOUBLE_EQ(v.Y2, -InterpolationPi / 2);
  const TkyxComplexRecord back = v;
  // A tolerance is needed here because the cosine of the rounded −π/2 is not exactly 0.
  EXPECT_NEAR(back.Re, 0, 1e-15);
  EXPECT_DOUBLE_EQ(back.Im, -2);
  TkyxComplexInterpolationValue zero(TkyxComplexRecord(0, 0));
  // The logarithm of 0 would be minus infinity; the lowest finite double takes its place and still
  // converts back to exactly 0.
  EXPECT_EQ(zero.Y1, -DBL_MAX);
  EXPECT_EQ(zero.Y2, 0);
  EXPECT_EQ(static_cast<TkyxComplexRecord>(zero).Re, 0);
  EXPECT_DOUBLE_EQ(ComplexArgOf(TkyxComplexRecord(-1, 0)), InterpolationPi);
  // An imaginary part this small would give −π from a plain arctangent. It is reported as +π
  // instead, so rounding noise on the negative real axis does not flip the phase by a full turn.
  EXPECT_DOUBLE_EQ(ComplexArgOf(TkyxComplexRecord(-1, -1e-16)), InterpolationPi);
  EXPECT_DOUBLE_EQ(ComplexArgOf(TkyxComplexRecord(-1, -1)), -3 * InterpolationPi / 4);
  TkyxComplexInterpolationValue pair{1.0, 2.0};
  EXPECT_EQ((pair * 2.0 - pair).Y2, 2.0);
  EXPECT_EQ((TkyxComplexInterpolationValue{-1.0, -2.0}).MakeAbs().Y1, 1.0);
  // The braces accept a list of any length at compile time, so a third element is caught only by
  // the assertion at run time.
  EXPECT_THROW((TkyxComplexInterpolationValue{1.0, 2.0, 3.0}), EAssertionFailed);
}

TEST(kyxMath_Interpolation, ComplexLinearInterpolatesLevelAndTheShorterPhaseStep) {
  auto x = InterpolationVec({0, 1});
  // Halfway between 0 dB and 20 dB: 10 dB, not the arithmetic mean.
  auto mid = InterpolationValuesOf(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(InterpolationVec({-1, 0.5, 2}), x,
                                                                           CVec({1, 10}), kyximLinear));
  EXPECT_DOUBLE_EQ(mid[0].Re, 1);
  // 10 dB is a factor of √10, about 3.162, where averaging 1 and 10 would give 5.5.
  EXPECT_NEAR(mid[1].Re, 3.1622776601683795, 1e-14);
  EXPECT_NEAR(mid[1].Im, 0, 1e-15);
  EXPECT_DOUBLE_EQ(mid[2].Re, 10);

  // Between 3 rad and -3 rad the phase turns through π, not through 0: the
  // value stays near -1 instead of flipping to +1.
  auto across = InterpolationValuesOf(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(
      InterpolationVec({0.25, 0.5, 0.75}), x, CVec({Polar(1, 3), Polar(1, -3)}), kyximLinear));
  EXPECT_NEAR(across[1].Re, -1, 1e-12);
  EXPECT_NEAR(across[1].Im, 0, 1e-12);
  // The direct difference is -6 rad, the shorter way round is 2π − 6, about 0.283 rad. A quarter
  // of it brings the phase from 3 to about 3.071; by symmetry the point at 0.75 lies at about
  // -3.071.
  EXPECT_NEAR(ComplexArgOf(across[0]), 3 + (2 * InterpolationPi - 6) / 4, 1e-12);
  EXPECT_NEAR(ComplexArgOf(across[2]), -3 - (2 * InterpolationPi - 6) / 4, 1e-12);
  for (const auto& z : across) EXPECT_NEAR(std::hypot(z.Re, z.Im), 1, 1e-12);

  // A point of zero magnitude silences both adjoining segments.
  auto zeros = InterpolationValuesOf(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(
      InterpolationVec({0.5, 1, 1.5, 2}), InterpolationVec({0, 1, 2}), CVec({2, 0, 3}), kyximLinear));
  EXPECT_EQ(zeros[0].Re, 0);
  EXPECT_EQ(zeros[1].Re, 0);
  EXPECT_EQ(zeros[2].Re, 0);
  EXPECT_EQ(zeros[3].Re, 3);
}

TEST(kyxMath_Interpolation, ComplexSteppedIsTheJoinOfTheSteppedParts) {
  auto xNew = InterpolationVec({-1, 0.5, 1.5, 3});
  auto x = InterpolationVec({0, 1, 2});
  auto y = CVec({{1, -1}, {2, -2}, {3, -3}});
  auto stepped = TkyxExpression_Interpolate_VectorOfComplex::CoCreate(xNew, x, y, kyximStepped);
  // The factory returns no single interpolation here but a cast that joins two stepped double
  // interpolations, one for each part. That is why it has two arguments instead of three.
  EXPECT_NE(stepped->OperatorGet().find("Cast"), std::string::npos) << stepped->OperatorGet();
  ASSERT_EQ(stepped->ArgsGet()->CountGet(), 2);
  EXPECT_EQ(stepped->ArgsGet()->ItemGet(0)->OperatorGet(), "Interpolate{Stepped}");
  const auto values = InterpolationValuesOf(stepped);
  // The dedicated stepped complex class must give the same numbers as the joined form.
  const auto direct = InterpolationValuesOf(TkyxExpression_Interpolate_Stepped_VectorOfComplex::CoCreate(xNew, x, y));
  ASSERT_EQ(values.size(), 4u);
  const double expected[4] = {1, 2, 3, 3};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(values[i].Re, expected[i]);
    EXPECT_EQ(values[i].Im, -expected[i]);
    EXPECT_EQ(direct[i].Re, expected[i]);
    EXPECT_EQ(direct[i].Im, -expected[i]);
  }
}

TEST(kyxMath_Interpolation, ComplexAkimaKeepsMagnitudeAndPhaseAcrossPi) {
  // Magnitude 1 and a phase growing linearly within (−π, π].
  std::vector<double> x;
  std::vector<TkyxComplexRecord> y;
  for (int i = 0; i < 7; ++i) {
    x.push_back(i);
    // Phases run from -2.4 to 2.4 rad in steps of 0.8, so no neighbouring pair crosses the wrap.
    y.push_back(Polar(1, -2.4 + 0.8 * i));
  }
  std::vector<double> xs{-1, 0.3, 2.5, 4.75, 6, 7};
  auto values = InterpolationValuesOf(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(InterpolationVec(xs), InterpolationVec(x), CVec(y),
                                                                              kyximSpline__Akima));
  // The first and last arguments, -1 and 7, lie outside the reference range and return the end
  // points; the loop below therefore covers indices 1 to 4 only.
  EXPECT_DOUBLE_EQ(values[0].Re, y[0].Re);
  EXPECT_DOUBLE_EQ(values[5].Im, y[6].Im);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_NEAR(std::hypot(values[i].Re, values[i].Im), 1, 1e-12) << i;
    EXPECT_NEAR(ComplexArgOf(values[i]), -2.4 + 0.8 * xs[i], 1e-12) << i;
  }

  // A phase falling steadily through −π (a delay): between the points on
  // either side of the wrap the value keeps turning the same way.
  y.clear();
  // Point 5 has phase -2.5, while point 6 at -3.4 is stored as about 2.88.
  for (int i = 0; i < 7; ++i) y.push_back(Polar(2, 2.0 - 0.9 * i));  // wraps between points 5 and 6
  const double xm = 5.5;
  auto wrap = InterpolationValuesOf(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(InterpolationVec({xm}), InterpolationVec(x), CVec(y),
                                                                            kyximSpline__Akima));
  // Midway the phase should be 2.0 - 4.95 = -2.95 rad. Comparing real and imaginary parts avoids
  // having to fold the phase.
  const TkyxComplexRecord expected = Polar(2, 2.0 - 0.9 * xm);
  EXPECT_NEAR(wrap[0].Re, expected.Re, 1e-12);
  EXPECT_NEAR(wrap[0].Im, expected.Im, 1e-12);

  EXPECT_THROW(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(InterpolationVec({0.5}), InterpolationVec({0, 1, 2, 3}),
                                                                    CVec({1, 2, 3, 4}), kyximSpline__Akima)
                   ->ValueGet(),
               EAssertionFailed);
}

TEST(kyxMath_Interpolation, ComplexAkimaThroughAZeroPoint) {
  // A spectrum whose first bin is exactly zero (the mean removed): the spline
  // stays finite, gives (next to) 0 at the zero point and the values elsewhere.
  std::vector<double> x;
  std::vector<TkyxComplexRecord> y;
  for (int i = 0; i < 7; ++i) {
    x.push_back(i);
    y.push_back(i == 0 ? TkyxComplexRecord(0.0, 0.0) : Polar(1.0 + 0.1 * i, 0.3 * i));
  }
  std::vector<double> xs{0, 0.5, 3, 4.5, 6};
  auto values = InterpolationValuesOf(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(InterpolationVec(xs), InterpolationVec(x), CVec(y),
                                                                              kyximSpline__Akima));
  EXPECT_LT(std::hypot(values[0].Re, values[0].Im), 1e-300);
  for (const TkyxComplexRecord& v : values) EXPECT_TRUE(std::isfinite(v.Re) && std::isfinite(v.Im));
  // Index 2 is the argument 3, a reference point with magnitude 1 + 0.3 and phase 0.9, so the zero
  // point must not disturb values further along.
  EXPECT_NEAR(std::hypot(values[2].Re, values[2].Im), 1.3, 1e-12);
  EXPECT_NEAR(ComplexArgOf(values[2]), 0.9, 1e-12);
  EXPECT_NEAR(std::hypot(values[4].Re, values[4].Im), 1.6, 1e-12);
}

// --- Against the outside reference ---------------------------------------------------------------

using TRefCase = testing_mathutils::TReferenceCase;
using testing_mathutils::ExpectNear;

std::map<std::string, TRefCase> InterpolationLoadReference() {
  return testing_mathutils::CountedReferenceCases("interp_reference.txt");
}

// Pairs the two lists by index over the length of the first, so the imaginary list must be at
// least as long.
std::vector<TkyxComplexRecord> ComplexOf(const std::vector<double>& ARe, const std::vector<double>& AIm) {
  std::vector<TkyxComplexRecord> result;
  for (size_t i = 0; i < ARe.size(); ++i) result.emplace_back(ARe[i], AIm[i]);
  return result;
}

TEST(kyxMath_Interpolation, AgreesWithNumpyAndScipy) {
  const auto cases = InterpolationLoadReference();
  // Stops with a clear message when nothing was loaded; a single absent case would instead throw
  // from the map lookup.
  ASSERT_FALSE(cases.empty()) << "interp_reference.txt missing";
  {
    const TRefCase& c = cases.at("linear");
    SCOPED_TRACE("linear");
    ExpectNear(Interp(c.at("x"), c.at("refx"), c.at("refy"), kyximLinear), c.at("y"), 1e-13);
  }
  {
    const TRefCase& c = cases.at("linear_anchors");
    SCOPED_TRACE("linear_anchors");
    // Stored as lower argument, lower value, upper argument, upper value, the order in which the
    // factory takes them.
    const std::vector<double>& a = c.at("anchors");
    auto e = TkyxExpression_Interpolate_VectorOfDouble::CoCreate(InterpolationVec(c.at("x")), InterpolationVec(c.at("refx")), InterpolationVec(c.at("refy")),
                                                                 kyximLinear, a[0], a[1], a[2], a[3]);
    ExpectNear(e->ValueGet()->ToArray(), c.at("y"), 1e-13);
  }
  {
    const TRefCase& c = cases.at("akima");
    SCOPED_TRACE("akima");
    ExpectNear(Interp(c.at("x"), c.at("refx"), c.at("refy"), kyximSpline__Akima), c.at("y"), 1e-11);
  }
  for (const char* name : {"complex_linear", "complex_akima"}) {
    SCOPED_TRACE(name);
    const TRefCase& c = cases.at(name);
    // The conversion to std::string makes this a comparison of text; comparing the two pointers
    // directly would not be reliable.
    const TkyxInterpolationMethod method = std::string(name) == "complex_linear" ? kyximLinear : kyximSpline__Akima;
    auto values = InterpolationValuesOf(TkyxExpression_Interpolate_VectorOfComplex::CoCreate(
        InterpolationVec(c.at("x")), InterpolationVec(c.at("refx")), CVec(ComplexOf(c.at("refre"), c.at("refim"))), method));
    // Split into separate lists because the reference keeps real and imaginary parts under their
    // own names.
    std::vector<double> re, im;
    for (const auto& z : values) {
      re.push_back(z.Re);
      im.push_back(z.Im);
    }
    ExpectNear(re, c.at("re"), 1e-11);
    ExpectNear(im, c.at("im"), 1e-11);
  }
}

}  // namespace
}  // namespace kyx
