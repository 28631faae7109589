// Derivatives, running sums, energy decay curves and scalar reductions,
// on small vectors worked out by hand and against numpy's results.

#include <gtest/gtest.h>

#include <cmath>

#include "kyxMathUtilsTestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using namespace testing_mathutils;

// Pairs the two arrays by index into a finished map and wraps it in a local expression class,
// because the derivative operators take an expression and not a bare map. Nothing is sorted or
// checked here, so a test can pass a single point or equal arguments.
IRef<IkyxExpression_MapOfDouble> CalculusMap(const std::vector<double>& AArgs, const std::vector<double>& AValues) {
  // A map expression that hands out a given map: the operators only read it.
  class TGivenMap final : public TkyxExpression_Lazy_MapOfDouble {
  public:
    // The expression has no arguments, so the map's address in the operator text is what sets two
    // given maps apart. The base class is initialised before FMap, so the address is read while
    // AMap still holds the map, ahead of the move.
    explicit TGivenMap(IRef<IkyxMapOfDouble> AMap)
        : TkyxExpression_Lazy_MapOfDouble(Format("GivenMap{%p}", {static_cast<const void*>(AMap.get())}),
                                          std::span<const IRef<IkyxExpression>>()),
          FMap(std::move(AMap)) {}
    // The size is answered from the held map, so asking for it doesn't run Calculate.
    int32_t ValueElementCountGet() override { return FMap->ElementCountGet(); }

  protected:
    // Hands out the held map itself; there is nothing to compute.
    void Calculate() override { ValueSet(FMap); }

  private:
    // Holding a reference keeps the map alive as long as the expression, so the address in the
    // operator text can't pass to another map in that time.
    IRef<IkyxMapOfDouble> FMap;
  };
  IRef<IkyxMapOfDouble> map =
      TkyxMapOfDouble::CoCreate(TkyxVectorOfDouble::CoCreate(AArgs), TkyxVectorOfDouble::CoCreate(AValues));
  return IRef<IkyxExpression_MapOfDouble>(Create<TGivenMap>(map));
}

// --- Derivatives ------------------------------------------------------------------------------------------

TEST(kyxMathUtils_Derive, CentredAndSymmetricSlopesOnUnevenSteps) {
  // The end points use the one slope next to them: (1-0)/(1-0) = 1 and (9-1)/(3-1) = 4. In the
  // middle the centred rule takes the chord over both neighbours, (9-0)/(3-0) = 3, and the
  // symmetric rule the mean of the two slopes, (1+4)/2 = 2.5.
  IRef<IkyxExpression_MapOfDouble> points = CalculusMap({0, 1, 3}, {0, 1, 9});
  IRef<IkyxExpression_VectorOfDouble> centred = TkyxExpression_DeriveCentred_VectorOfDouble::CoCreate(points);
  IRef<IkyxExpression_VectorOfDouble> symmetric = TkyxExpression_DeriveSymmetric_VectorOfDouble::CoCreate(points);
  EXPECT_EQ(centred->OperatorGet(), "Derive{=dValue/dArg}");
  EXPECT_EQ(symmetric->OperatorGet(), "DeriveSymmetric{=dValue/dArg}");
  EXPECT_EQ(centred->ValueDimentionGet(), 3);
  EXPECT_EQ(Values(centred), (std::vector<double>{1, 3, 4}));
  EXPECT_EQ(Values(symmetric), (std::vector<double>{1, 2.5, 4}));

  // Two points have a single slope, (1-5)/(3-1) = -2, and both rules give it to both ends.
  IRef<IkyxExpression_MapOfDouble> two = CalculusMap({1, 3}, {5, 1});
  EXPECT_EQ(Values(TkyxExpression_DeriveCentred_VectorOfDouble::CoCreate(two)), (std::vector<double>{-2, -2}));
  EXPECT_EQ(Values(TkyxExpression_DeriveSymmetric_VectorOfDouble::CoCreate(two)), (std::vector<double>{-2, -2}));
}

TEST(kyxMathUtils_Derive, TooFewPointsAndEqualArguments) {
  // One point has no slope. The symmetric factory refuses it at once, while the centred operator
  // can be built and fails when its value is requested.
  IRef<IkyxExpression_MapOfDouble> one = CalculusMap({1}, {5});
  EXPECT_THROW(TkyxExpression_DeriveSymmetric_VectorOfDouble::CoCreate(one), EAssertionFailed);
  IRef<IkyxExpression_VectorOfDouble> centred = TkyxExpression_DeriveCentred_VectorOfDouble::CoCreate(one);
  EXPECT_THROW(centred->ValueGet(), ERangeError);
  // Equal arguments make the step zero, and the numerator decides the exception: (3-2)/0 is a
  // division by zero, (2-2)/0 is an invalid operation.
  EXPECT_THROW(TkyxExpression_DeriveCentred_VectorOfDouble::CoCreate(CalculusMap({1, 1}, {2, 3}))->ValueGet(), EZeroDivide);
  EXPECT_THROW(TkyxExpression_DeriveCentred_VectorOfDouble::CoCreate(CalculusMap({1, 1}, {2, 2}))->ValueGet(), EInvalidOp);
}

TEST(kyxMathUtils_Derive, AgainstNumpy) {
  // With even steps h the mean of the two slopes equals the chord (f[i+1]-f[i-1])/2h, so both
  // operators are held against the same array.
  const TReferenceCase& even = Reference("derive_even");
  IRef<IkyxExpression_MapOfDouble> evenMap = CalculusMap(even.at("arg"), even.at("value"));
  ExpectNear(Values(TkyxExpression_DeriveCentred_VectorOfDouble::CoCreate(evenMap)), even.at("gradient"), 1e-12,
             "centred, even");
  ExpectNear(Values(TkyxExpression_DeriveSymmetric_VectorOfDouble::CoCreate(evenMap)), even.at("gradient"), 1e-12,
             "symmetric, even");

  // With uneven steps the two rules differ, as 3 and 2.5 do in the hand-worked case, so the
  // reference case has an array for either rule.
  const TReferenceCase& uneven = Reference("derive_uneven");
  IRef<IkyxExpression_MapOfDouble> unevenMap = CalculusMap(uneven.at("arg"), uneven.at("value"));
  ExpectNear(Values(TkyxExpression_DeriveCentred_VectorOfDouble::CoCreate(unevenMap)), uneven.at("centred"), 1e-12,
             "centred, uneven");
  ExpectNear(Values(TkyxExpression_DeriveSymmetric_VectorOfDouble::CoCreate(unevenMap)), uneven.at("symmetric"), 1e-12,
             "symmetric, uneven");
}

// --- Running sum ------------------------------------------------------------------------------------------

TEST(kyxMathUtils_Integrate, RunningSum) {
  // Element i of the result is the sum of elements 0 to i, so the length stays the same and a
  // single element comes back unchanged.
  IRef<IkyxExpression_VectorOfDouble> sum = TkyxExpression_Integrate_VectorOfDouble::CoCreate(V({1, 2, 3, 4}));
  EXPECT_EQ(sum->OperatorGet(), "Integrate");
  EXPECT_EQ(sum->ValueDimentionGet(), 4);
  EXPECT_EQ(Values(sum), (std::vector<double>{1, 3, 6, 10}));
  EXPECT_EQ(Values(TkyxExpression_Integrate_VectorOfDouble::CoCreate(V({-2.5}))), (std::vector<double>{-2.5}));

  // Source and target are the same array here, so the kernel must read an element before it stores
  // the sum in its place.
  double inPlace[] = {1, 2, 3, 4};
  TkyxExpression_Integrate_VectorOfDouble::Calculate_Buffer(inPlace, inPlace, 4);
  EXPECT_EQ(std::vector<double>(inPlace, inPlace + 4), (std::vector<double>{1, 3, 6, 10}));
  // A length of zero is refused by the kernel and a null argument by the factory, before any value
  // is requested.
  EXPECT_THROW(TkyxExpression_Integrate_VectorOfDouble::Calculate_Buffer(inPlace, inPlace, 0), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Integrate_VectorOfDouble::CoCreate(IRef<IkyxExpression_VectorOfDouble>()),
               EAssertionFailed);
}

TEST(kyxMathUtils_Integrate, CompensatedOverAMillionSteps) {
  // The double nearest 0.1 is slightly off, but a million of them miss 100000 by less than half an
  // ulp. The limit of four ulps, about 5.8e-11, therefore measures the summation and not the
  // input.
  std::vector<double> tenths(1000000, 0.1);
  std::vector<double> sums(tenths.size());
  TkyxExpression_Integrate_VectorOfDouble::Calculate_Buffer(tenths.data(), sums.data(),
                                                            static_cast<int32_t>(tenths.size()));
  // A naive sum ends about 1.3e-6 off; the compensated one within a few ulps.
  EXPECT_NEAR(sums.back(), 100000.0, 4 * (std::nextafter(100000.0, 1e6) - 100000.0));
  // Index 9 holds the sum of the first ten terms, so an early partial sum is checked as well as
  // the last one.
  EXPECT_NEAR(sums[9], 1.0, 1e-15);
}

// A large value that a later one cancels leaves the small values summed
// beside it: the rounding errors are gathered apart from the running sum.
TEST(kyxMathUtils_Integrate, CompensatedThroughCancellation) {
  // Sums holds the expected running sum after each input, not just the final one.
  struct TCase {
    std::vector<double> Input, Sums;
  };
  // In the first case 1e100 + 1 rounds to 1e100 and the lost 1 goes into the correction; after
  // -1e100 the running sum is 0 and the correction gives 1. In the second the running sum itself
  // is the smaller operand when 1e100 arrives, so its 1 must be kept too, which makes 2. In the
  // third 0.5 and 0.25 are kept, giving 0.75 and then 0.875.
  for (const TCase& c : {TCase{{1e100, 1, -1e100}, {1e100, 1e100, 1}},
                         TCase{{1, 1e100, 1, -1e100}, {1, 1e100, 1e100, 2}},
                         TCase{{0.5, -1e20, 0.25, 1e20, 0.125}, {0.5, -1e20, -1e20, 0.75, 0.875}}}) {
    std::vector<double> sums(c.Input.size());
    TkyxExpression_Integrate_VectorOfDouble::Calculate_Buffer(c.Input.data(), sums.data(),
                                                              static_cast<int32_t>(c.Input.size()));
    // Exact comparison works because the small values and their sums are exact in binary.
    EXPECT_EQ(sums, c.Sums);
    // In place as well.
    std::vector<double> inPlace = c.Input;
    TkyxExpression_Integrate_VectorOfDouble::Calculate_Buffer(inPlace.data(), inPlace.data(),
                                                              static_cast<int32_t>(inPlace.size()));
    EXPECT_EQ(inPlace, c.Sums);
  }
}

TEST(kyxMathUtils_Integrate, AgainstNumpy) {
  // The tolerance is relative for elements above 1 in magnitude and absolute below that, as
  // ExpectNear scales by the larger of 1 and the expected value.
  const TReferenceCase& ref = Reference("integrate");
  ExpectNear(Values(TkyxExpression_Integrate_VectorOfDouble::CoCreate(V(ref.at("input")))), ref.at("cumsum"), 1e-13,
             "cumsum");
}

// --- Energy decay curve ------------------------------------------------------------------------------------

TEST(kyxMathUtils_EDC, BackwardSumsNormalisedAndInPlace) {
  // Element i is the sum of the squares from i to the end: four ones give 4, 3, 2, 1. Normalising
  // scales by the first element, the total, which gives 1, 0.75, 0.5, 0.25.
  IRef<IkyxExpression_VectorOfDouble> ones = V({1, 1, 1, 1});
  IRef<IkyxExpression_VectorOfDouble> edc = TkyxExpression_EDC_VectorOfDouble::CoCreate(ones, false);
  IRef<IkyxExpression_VectorOfDouble> normalized = TkyxExpression_EDC_VectorOfDouble::CoCreate(ones, true);
  EXPECT_EQ(edc->OperatorGet(), "EDC");
  EXPECT_EQ(normalized->OperatorGet(), "EDC{Normalized}");
  EXPECT_EQ(edc->ValueDimentionGet(), 4);
  EXPECT_EQ(Values(edc), (std::vector<double>{4, 3, 2, 1}));
  EXPECT_EQ(Values(normalized), (std::vector<double>{1, 0.75, 0.5, 0.25}));

  // R[0]·(1/R[0]): 49·(1/49) is one rounding below 1.
  EXPECT_EQ(Values(TkyxExpression_EDC_VectorOfDouble::CoCreate(V({7}), true))[0], 49 * (1.0 / 49));

  // For complex input the squared magnitude is summed: |3+4i|² = 25 and |i|² = 1, so the curve is
  // 26, 1.
  const TkyxComplexRecord z[] = {{3, 4}, {0, 1}};
  double curve[2];
  TkyxExpression_EDC_VectorOfDouble::Calculate_BufferC(z, curve, 2, false);
  EXPECT_EQ(std::vector<double>(curve, curve + 2), (std::vector<double>{26, 1}));

  // Worked from the end: 2² = 4, then 4 + 2² = 8, then 8 + 1² = 9. In place, each input must be
  // squared before its slot takes the sum.
  double inPlace[] = {1, 2, 2};
  TkyxExpression_EDC_VectorOfDouble::Calculate_Buffer(inPlace, inPlace, 3, false);
  EXPECT_EQ(std::vector<double>(inPlace, inPlace + 3), (std::vector<double>{9, 8, 4}));

  // Starting at -1 shows that the call writes the length. It is the full 4 of the input, also with
  // normalising on.
  int32_t length = -1;
  TkyxExpression_EDC_VectorOfDouble::Calculate_BufferMaxLengthGet(ones, length, 1, true);
  EXPECT_EQ(length, 4);
}

TEST(kyxMathUtils_EDC, Failures) {
  // The failures come at different stages: a null expression is refused by the factory and by the
  // length query, an empty vector when the value is requested, and a count of zero in the kernel.
  EXPECT_THROW(TkyxExpression_EDC_VectorOfDouble::CoCreate(IRef<IkyxExpression_VectorOfDouble>(), false),
               EAssertionFailed);
  int32_t length = 0;
  EXPECT_THROW(TkyxExpression_EDC_VectorOfDouble::Calculate_BufferMaxLengthGet(IRef<IkyxExpression_VectorOfDouble>(),
                                                                               length, 0, false),
               EAssertionFailed);
  EXPECT_THROW(TkyxExpression_EDC_VectorOfDouble::CoCreate(TkyxExpression_VectorOfDouble::Empty(), false)->ValueGet(),
               EkyxExpression_NotSupported);
  double curve[1];
  EXPECT_THROW(TkyxExpression_EDC_VectorOfDouble::Calculate_Buffer(curve, curve, 0, false), ERangeError);
  // A silent input has the total 0. Normalising forms 1/0 first, hence a zero divide and not the
  // invalid operation of 0/0; without normalising the curve is simply zeros.
  EXPECT_THROW(TkyxExpression_EDC_VectorOfDouble::CoCreate(V({0, 0, 0}), true)->ValueGet(), EZeroDivide);
  EXPECT_EQ(Values(TkyxExpression_EDC_VectorOfDouble::CoCreate(V({0, 0, 0}), false)), (std::vector<double>{0, 0, 0}));
}

TEST(kyxMathUtils_EDC, AgainstNumpy) {
  const TReferenceCase& ref = Reference("edc");
  IRef<IkyxExpression_VectorOfDouble> impulse = V(ref.at("input"));
  ExpectNear(Values(TkyxExpression_EDC_VectorOfDouble::CoCreate(impulse, false)), ref.at("edc"), 1e-13, "edc");
  // The first normalised element is R[0] times the rounded 1/R[0], so it may miss 1 by one
  // rounding, about 1.1e-16; the limit of 1.2e-16 allows just that.
  const std::vector<double> normalized = Values(TkyxExpression_EDC_VectorOfDouble::CoCreate(impulse, true));
  ExpectNear(normalized, ref.at("edc_normalized"), 1e-13, "normalised edc");
  EXPECT_NEAR(normalized[0], 1.0, 1.2e-16);

  const TReferenceCase& complexRef = Reference("edc_complex");
  // The reference keeps real and imaginary parts in two arrays, which are joined by index before
  // the kernel runs.
  const std::vector<double>& re = complexRef.at("re");
  const std::vector<double>& im = complexRef.at("im");
  std::vector<TkyxComplexRecord> z;
  for (size_t i = 0; i < re.size(); ++i) z.push_back({re[i], im[i]});
  std::vector<double> curve(z.size());
  TkyxExpression_EDC_VectorOfDouble::Calculate_BufferC(z.data(), curve.data(), static_cast<int32_t>(z.size()), false);
  ExpectNear(curve, complexRef.at("edc"), 1e-13, "complex edc");
}

// --- Scalar reductions ----------------------------------------------------------------------------------------

double Value(const IRef<IkyxExpression_Double>& AExpression) { return AExpression->ValueGet()->ValueGet(); }

TEST(kyxMathUtils_Reductions, RmsMeanAndCompensatedSum) {
  // RMS is the root of the mean square, (9+16)/2 = 12.5, and the mean is 10/4. The exact
  // comparisons hold because these sums and quotients are exact in binary.
  IRef<IkyxExpression_Double> rms = TkyxExpression_RMS_Double::CoCreate(V({3, 4}));
  IRef<IkyxExpression_Double> mean = TkyxExpression_Mean_Double::CoCreate(V({1, 2, 3, 4}));
  IRef<IkyxExpression_Double> sum = TkyxExpression_Sum_Double::CoCreate(V({1, 2, 3, 4}));
  EXPECT_EQ(rms->OperatorGet(), "RMS");
  EXPECT_EQ(mean->OperatorGet(), "Mean");
  EXPECT_EQ(sum->OperatorGet(), "Sum");
  EXPECT_EQ(Value(rms), std::sqrt(12.5));
  EXPECT_EQ(Value(mean), 2.5);
  EXPECT_EQ(Value(sum), 10);
  EXPECT_EQ(Value(TkyxExpression_Sum_Double::CoCreate(TkyxExpression_VectorOfDouble::Empty())), 0.0);

  // Compensated mean against the plain sum.
  IRef<IkyxExpression_VectorOfDouble> tenths = V(std::vector<double>(10, 0.1));
  // Ten tenths tell the two summations apart: the mean comes out as exactly 0.1, while the plain
  // sum ends one rounding below 1.
  EXPECT_EQ(Value(TkyxExpression_Mean_Double::CoCreate(tenths)), 0.1);
  EXPECT_EQ(Value(TkyxExpression_Sum_Double::CoCreate(tenths)), 0.9999999999999999);

  // An empty vector has a sum of 0 but no mean or RMS, which would divide by a count of zero. The
  // factories accept it and the value request fails.
  EXPECT_THROW(TkyxExpression_RMS_Double::CoCreate(TkyxExpression_VectorOfDouble::Empty())->ValueGet(),
               EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Mean_Double::CoCreate(TkyxExpression_VectorOfDouble::Empty())->ValueGet(),
               EAssertionFailed);

  // The indices pick the elements whose roots are averaged: 25, 4, 4 give 5, 2, 2. A repeated
  // index counts each time, and the divisor is the number of indices, 3, not of values.
  const double values[] = {4, 9, 16, 25};
  const uint32_t indices[] = {3, 0, 0};
  EXPECT_EQ(TkyxExpression_Mean_Double::Calculate_BufferI_Sqrt(values, indices, 3), (5.0 + 2 + 2) / 3);
  double out = 0;
  TkyxExpression_Mean_Double::Calculate_Buffer(values, out, 4);
  EXPECT_EQ(out, 13.5);
}

TEST(kyxMathUtils_Reductions, DotProductIsTheSumOfTheProduct) {
  IRef<IkyxExpression_VectorOfDouble> a = V({1, 2, 3});
  IRef<IkyxExpression_VectorOfDouble> b = V({4, 5, 6});
  IRef<IkyxExpression_Double> dot = TkyxExpression_DotProduct_Double::CoCreate(a, b);
  EXPECT_EQ(Value(dot), 32);
  IRef<IkyxExpression_Double> explicitSum =
      TkyxExpression_Sum_Double::CoCreate(TkyxExpression_Multiply_VectorOfDouble::CoCreate({a, b}));
  // Equal cache ids mean the dot product is identified as the sum over the elementwise product,
  // not as an operator of its own.
  EXPECT_EQ(dot->CacheIdGet(), explicitSum->CacheIdGet());
  EXPECT_THROW(TkyxExpression_DotProduct_Double::CoCreate(a, V({1, 2})), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_DotProduct_Double::CoCreate(a, IRef<IkyxExpression_VectorOfDouble>()), EAssertionFailed);
}

TEST(kyxMathUtils_Reductions, AgainstNumpy) {
  const TReferenceCase& ref = Reference("reductions");
  IRef<IkyxExpression_VectorOfDouble> x = V(ref.at("input"));
  IRef<IkyxExpression_VectorOfDouble> y = V(ref.at("input2"));
  // The RMS limit scales with the reference value, while the limits for the mean, the sum and the
  // dot product are absolute.
  EXPECT_NEAR(Value(TkyxExpression_RMS_Double::CoCreate(x)), ref.at("rms")[0], 1e-14 * ref.at("rms")[0]);
  EXPECT_NEAR(Value(TkyxExpression_Mean_Double::CoCreate(x)), ref.at("mean")[0], 1e-13);
  EXPECT_NEAR(Value(TkyxExpression_Sum_Double::CoCreate(x)), ref.at("sum")[0], 1e-11);
  EXPECT_NEAR(Value(TkyxExpression_DotProduct_Double::CoCreate(x, y)), ref.at("dot")[0], 1e-11);
}

TEST(kyxMathUtils_Reductions, WeightingWindow) {
  struct TCase {
    int32_t Value;
    bool Valid;
  } cases[] = {{1, true}, {-1, true}, {4800, true}, {0, false}, {-2, false}, {INT32_MIN, false}};
  // Valid values are the positive numbers and -1; zero and anything below -1 count as none. The
  // number is kept either way and converts back unchanged.
  for (const TCase& c : cases) {
    TkyxWeightingWindow window = c.Value;
    EXPECT_EQ(window.IsValid(), c.Valid) << c.Value;
    EXPECT_EQ(window.IsNone(), !c.Valid) << c.Value;
    EXPECT_EQ(static_cast<int32_t>(window), c.Value);
  }
  // Equality compares the stored number, so two valid windows with different numbers aren't equal.
  EXPECT_EQ(TkyxWeightingWindow(5), TkyxWeightingWindow(5));
  EXPECT_FALSE(TkyxWeightingWindow(5) == TkyxWeightingWindow(-1));
}

}  // namespace
}  // namespace kyx
