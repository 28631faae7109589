// The operator conventions (identity, sharing, retry after failure, dumps),
// element-wise arithmetic on double vectors and the floating-point error
// policy of the kernels.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <regex>

#include "kyxMathUtilsTestSupport.h"
#include "lib/Math/kyxMath_Scale.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

using namespace testing_mathutils;

// --- Conventions -------------------------------------------------------------------------------------

TEST(kyxMathUtils_Conventions, EqualExpressionsShareOneValueAndParametersSeparateThem) {
  // The three sums share one x on purpose. A constant gets its identity when it is assigned, so a
  // second V({1, 2, 3}) would already make plus1Again differ from plus1.
  IRef<IkyxExpression_VectorOfDouble> x = V({1, 2, 3});
  IRef<IkyxExpression_VectorOfDouble> plus1 = TkyxExpression_AddScalar_VectorOfDouble::CoCreate(1.0, x);
  IRef<IkyxExpression_VectorOfDouble> plus1Again = TkyxExpression_AddScalar_VectorOfDouble::CoCreate(1.0, x);
  IRef<IkyxExpression_VectorOfDouble> plus2 = TkyxExpression_AddScalar_VectorOfDouble::CoCreate(2.0, x);

  EXPECT_EQ(plus1->OperatorGet(), "Add{1}");
  EXPECT_EQ(plus2->OperatorGet(), "Add{2}");
  EXPECT_TRUE(plus1->IsEqualTo(IRef<IkyxExpression>(plus1Again)));
  EXPECT_FALSE(plus1->IsEqualTo(IRef<IkyxExpression>(plus2)));
  EXPECT_NE(plus1->CacheIdGet(), plus2->CacheIdGet());

  // Holding this reference keeps the value alive, so an equal address below means the same object
  // and not a new one placed where a freed one sat.
  IRef<IkyxVectorOfDouble> first = plus1->ValueGet();
  // The second expression finds the first one's value: the very same object.
  EXPECT_EQ(plus1Again->ValueGet().get(), first.get());
  EXPECT_EQ(Values(plus1), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(Values(plus2), (std::vector<double>{3, 4, 5}));
  EXPECT_NE(plus2->ValueGet().get(), first.get());
}

TEST(kyxMathUtils_Conventions, ArgumentIsEvaluatedFirstAndASecondValueGetComputesNothing) {
  IRef<IkyxExpression_VectorOfDouble> x = V({1, 4, 9});
  IRef<IkyxExpression_VectorOfDouble> inner = TkyxExpression_MultiplyByScalar_VectorOfDouble::CoCreate(2.0, x);
  IRef<IkyxExpression_VectorOfDouble> outer = TkyxExpression_AddScalar_VectorOfDouble::CoCreate(-1.0, inner);
  // outer is read before anyone has asked inner for its value, so the evaluation has to compute
  // inner by itself: for x = 4, first 2·4 = 8, then 8 − 1 = 7.
  EXPECT_EQ(Values(outer), (std::vector<double>{1, 7, 17}));
  EXPECT_EQ(Values(inner), (std::vector<double>{2, 8, 18}));
  // Both references live until the comparison is done, so a value computed anew for the second
  // call would have a different address.
  EXPECT_EQ(outer->ValueGet().get(), outer->ValueGet().get());
}

TEST(kyxMathUtils_Conventions, FailedEvaluationStoresNothingAndIsRetried) {
  IRef<IkyxVectorOfDouble> denominatorValue = TkyxVectorOfDouble::CoCreateBuffer(2);
  // The pointer leads into the buffer held by denominatorValue, and the constant built on it reads
  // that same memory. That is why the later write of 4 reaches the quotient without a new
  // expression being built.
  double* denominator = denominatorValue.As<IkyxVectorOfDouble_Buffer>()->PDataGet();
  denominator[0] = 2.0;  // denominator[1] stays 0
  IRef<IkyxExpression_VectorOfDouble> quotient = TkyxExpression_Divide_VectorOfDouble::CoCreate(
      V({4, 3}), TkyxExpression_VectorOfDouble::Assign("d", denominatorValue));

  // One faulty element fails the whole vector: 4/2 = 2 is fine, but 3/0 raises, and the finished
  // first element is not kept as a result.
  EXPECT_THROW(quotient->ValueGet(), EZeroDivide);
  EXPECT_THROW(quotient->ValueGet(), EZeroDivide);  // tried again, fails again
  // Writing into the data does not change the identity of the constant. The new number counts here
  // because no quotient has been stored yet; after a successful evaluation ValueGet would go on
  // returning the stored value.
  denominator[1] = 4.0;
  EXPECT_EQ(Values(quotient), (std::vector<double>{2, 0.75}));
}

TEST(kyxMathUtils_Conventions, DumpOfASumOfTwoConstants) {
  IRef<IkyxExpression_VectorOfDouble> a = V({1, 2}, "a");
  IRef<IkyxExpression_VectorOfDouble> b = V({3, 4}, "b");
  IRef<IkyxExpression_VectorOfDouble> sum = TkyxExpression_Add_VectorOfDouble::CoCreate({a, b});
  TStringList lines;
  sum->Dump(&lines, false, "");
  // ASSERT rather than EXPECT, since the lines below index into the list and must not run when it
  // is too short.
  ASSERT_GE(lines.Count(), 4);
  EXPECT_EQ(lines.Strings(0), "Add(");
  EXPECT_EQ(lines.Strings(1), "  " + a->OperatorGet() + "(");
  EXPECT_EQ(lines.Strings(lines.Count() - 1), ")");
  // The opening line of b has no fixed position, because it follows however many lines a takes. It
  // is searched for instead, and the sequence number in its text keeps it from being mistaken for
  // a's line, so exactly one match is expected.
  int32_t constants = 0;
  for (int32_t i = 1; i < lines.Count() - 1; ++i) {
    EXPECT_EQ(lines.Strings(i).substr(0, 2), "  ") << i;
    if (lines.Strings(i) == "  " + b->OperatorGet() + "(") ++constants;
  }
  EXPECT_EQ(constants, 1);
}

// A constant's identity comes from a process-wide sequence: assigning one
// value twice, or a new value that may sit where a freed one sat, never
// gives an identity seen before.
TEST(kyxMathUtils_Conventions, ConstantsHaveIdentitiesOfTheirOwn) {
  // Name and value object are the same for both assignments, which leaves the act of assigning as
  // the only source of a difference.
  IRef<IkyxVectorOfDouble> value = TkyxVectorOfDouble::CoCreate(std::vector<double>{1, 2, 3});
  IRef<IkyxExpression_VectorOfDouble> first = TkyxExpression_VectorOfDouble::Assign("x", value);
  IRef<IkyxExpression_VectorOfDouble> second = TkyxExpression_VectorOfDouble::Assign("x", value);
  EXPECT_NE(first->OperatorGet(), second->OperatorGet());
  EXPECT_FALSE(first->IsEqualTo(IRef<IkyxExpression>(second)));

  // The text ends in the sequence number, which grows by assignment.
  const std::regex pattern(R"(^Assign\{x=\[\(x\)\|x:R;n=3\];ts=.*_(\d+);\}$)");
  std::smatch m1, m2;
  // The match results keep iterators into the searched strings, so the texts need variables that
  // outlive m1 and m2; a temporary returned by OperatorGet would not do.
  const std::string text1 = first->OperatorGet(), text2 = second->OperatorGet();
  ASSERT_TRUE(std::regex_match(text1, m1, pattern)) << text1;
  ASSERT_TRUE(std::regex_match(text2, m2, pattern)) << text2;
  // Compared as numbers, because text order fails when the digit count grows: "10" sorts before
  // "9".
  EXPECT_LT(std::stoull(m1[1]), std::stoull(m2[1]));

  std::vector<std::string> seen;
  // Each round releases its x before the next one is made, which gives the allocator the chance to
  // reuse the address. Name and numbers stay the same, so an identity built from those or from the
  // address could repeat.
  for (int i = 0; i < 20; ++i) {
    IRef<IkyxExpression_VectorOfDouble> x = V({1, 2, 3}, "x");
    // The identity is read through an operator on top of the constant, which shows that the
    // difference is carried on into expressions built from it.
    const std::string id = TkyxExpression_Reverse_VectorOfDouble::CoCreate(x)->CacheIdGet();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0);
    seen.push_back(id);
  }
}

TEST(kyxMathUtils_Conventions, ComplexFamilyBaseIsAbstract) {
  TkyxComplexRecord z{1, 1};
  double out = 0;
  EXPECT_THROW(TkyxExpression_ComplexToScalar_VectorOfDouble::Calculate_Buffer(&z, &out, 1), EAbstractError);
  // A try block instead of EXPECT_THROW, because the message is checked too: it has to name the
  // class and the method that a derived operator must supply.
  try {
    TkyxExpression_ComplexToScalar_VectorOfDouble::CoCreate(C({{1, 1}}));
    FAIL() << "the base made an operator";
  } catch (const EkyxExpression_NotImplemented& e) {
    EXPECT_NE(e.Message().find("TkyxExpression_ComplexToScalar_VectorOfDouble.Operator"), std::string::npos)
        << e.Message();
  }
}

// --- Complex to real ------------------------------------------------------------------------------------

TEST(kyxMathUtils_ComplexToReal, PhaseBySector) {
  // Phases lie above −π and go up to π. Parts as small as 1e-16 count as zero, which is where the
  // results leave atan2: (−1, −1e-16) gives π instead of −π, and (1e-16, 1e-16) gives 0 instead of
  // π/4. The origin has phase 0.
  struct TCase {
    double Re, Im, Phase;
  } cases[] = {
      {-1, 0, std::numbers::pi},
      {-1, -1e-16, std::numbers::pi},
      {0, -2, -std::numbers::pi / 2},
      {1e-16, 1e-16, 0},
      {-1, -1, -3 * std::numbers::pi / 4},
      {0, 0, 0},
      {1, 1, std::numbers::pi / 4},
      {0, 3, std::numbers::pi / 2},
      {-1, 1, 3 * std::numbers::pi / 4},
      {1, -1, -std::numbers::pi / 4},
      {2, 0, 0},
      {1e-15, 5, std::numbers::pi / 2},
  };
  for (const TCase& c : cases) {
    TkyxComplexRecord z{c.Re, c.Im};
    // 99 is outside the range of phases, so a branch that writes nothing cannot pass.
    double phase = 99;
    TkyxExpression_ComplexArg_VectorOfDouble::Calculate_Buffer(&z, &phase, 1);
    EXPECT_NEAR(phase, c.Phase, 1e-15) << c.Re << "," << c.Im;
  }
}

TEST(kyxMathUtils_ComplexToReal, OperatorsAndKernels) {
  // The parts are chosen so that squares and roots are exact, such as 9 + 16 = 25 and √25 = 5,
  // which allows comparison without a tolerance.
  IRef<IkyxExpression_VectorOfComplex> z = C({{3, 4}, {0, -2}, {-1, 0}});
  IRef<IkyxExpression_VectorOfDouble> sqr = TkyxExpression_ComplexSqr_VectorOfDouble::CoCreate(z);
  IRef<IkyxExpression_VectorOfDouble> norm = TkyxExpression_ComplexMagnitude_VectorOfDouble::CoCreate(z);
  IRef<IkyxExpression_VectorOfDouble> arg = TkyxExpression_ComplexArg_VectorOfDouble::CoCreate(z);
  EXPECT_EQ(sqr->OperatorGet(), "Sqr{=Re^2+Im^2}");
  EXPECT_EQ(norm->OperatorGet(), "Norm{=(Re^2+Im^2)^(1/2)}");
  EXPECT_EQ(arg->OperatorGet(), "Arg{=arctan(Im/Re)}");
  EXPECT_EQ(sqr->ValueDimentionGet(), 3);
  EXPECT_EQ(Values(sqr), (std::vector<double>{25, 4, 1}));
  EXPECT_EQ(Values(norm), (std::vector<double>{5, 2, 1}));
  EXPECT_EQ(Values(arg), (std::vector<double>{std::atan(4.0 / 3.0), -std::numbers::pi / 2, std::numbers::pi}));

  // The R4 kernel reads double parts but writes single precision; 5 is exact in both.
  TkyxComplexRecord e{3, 4};
  float single = 0;
  TkyxExpression_ComplexMagnitude_VectorOfDouble::Calculate_BufferR4(&e, &single, 1);
  EXPECT_EQ(single, 5.0f);
}

// --- Sums and products ------------------------------------------------------------------------------------

TEST(kyxMathUtils_Arithmetic, SumsAndProductsOfSeveralVectors) {
  // The numbers make the order of additions visible. Doubles near 1e16 are 2 apart, so 1e16 + 1
  // rounds back to 1e16 and the second sum is 0, although the exact sum is 1. In the third, 1 −
  // 1e16 loses the 1 in the same way.
  IRef<IkyxExpression_VectorOfDouble> a = V({0.1, 1e16, 1});
  IRef<IkyxExpression_VectorOfDouble> b = V({0.2, 1, -1e16});
  IRef<IkyxExpression_VectorOfDouble> c = V({0.3, -1e16, 1e16});
  IRef<IkyxExpression_VectorOfDouble> abc = TkyxExpression_Add_VectorOfDouble::CoCreate({a, b, c});
  IRef<IkyxExpression_VectorOfDouble> cba = TkyxExpression_Add_VectorOfDouble::CoCreate({c, b, a});
  EXPECT_EQ(abc->OperatorGet(), "Add");
  EXPECT_EQ(abc->ValueDimentionGet(), 3);
  // Left to right: ((a + b) + c), element by element.
  EXPECT_EQ(Values(abc), (std::vector<double>{(0.1 + 0.2) + 0.3, (1e16 + 1) + -1e16, (1 + -1e16) + 1e16}));
  // The order of the arguments belongs to the identity, because it can change the value: the third
  // element is 0 for abc, but (1e16 − 1e16) + 1 = 1 for cba.
  EXPECT_NE(abc->CacheIdGet(), cba->CacheIdGet());

  IRef<IkyxExpression_VectorOfDouble> product =
      TkyxExpression_Multiply_VectorOfDouble::CoCreate({V({1, 2, 3}), V({4, 5, 6}), V({-1, 0.5, 2})});
  EXPECT_EQ(product->OperatorGet(), "Multiply");
  EXPECT_EQ(Values(product), (std::vector<double>{-4, 5, 36}));
}

TEST(kyxMathUtils_Arithmetic, ListsAreCheckedAtCreation) {
  IRef<IkyxExpression_VectorOfDouble> a = V({1, 2});
  IRef<IkyxExpression_VectorOfDouble> b3 = V({1, 2, 3});
  IRef<IkyxExpression_VectorOfDouble> none;
  // No ValueGet is needed for these to throw. A sum or product takes at least two vectors, all
  // assigned and of one length, and an unassigned entry is refused in the first place as well as
  // in a later one.
  EXPECT_THROW(TkyxExpression_Add_VectorOfDouble::CoCreate({a}), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Add_VectorOfDouble::CoCreate({a, b3}), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Add_VectorOfDouble::CoCreate({a, none}), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Multiply_VectorOfDouble::CoCreate({a}), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Multiply_VectorOfDouble::CoCreate({none, a}), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Divide_VectorOfDouble::CoCreate(a, b3), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Divide_VectorOfDouble::CoCreate(a, none), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Scale_VectorOfDouble::CoCreate(a, IRef<IkyxScaleFunc>()), EAssertionFailed);
  // Scale refuses an empty argument already at creation, even with the None function, while the
  // scalar operators accept it and throw when evaluated.
  EXPECT_THROW(
      TkyxExpression_Scale_VectorOfDouble::CoCreate(TkyxExpression_VectorOfDouble::Empty(), TkyxScaleFunc::None()),
      EAssertionFailed);
}

TEST(kyxMathUtils_Arithmetic, IndexedKernelsAndInPlaceUse) {
  const double a1[] = {10, 20, 30};
  const double a2[] = {1, 2, 3, 4};
  // The index applies to the first operand only: out[i] = a1[index[i]] op a2[i]. For i = 0 that is
  // a1[2] + a2[0] = 30 + 1 = 31. The count 4 is the length of index, a2 and out; a1 may be shorter
  // as long as the indices stay below its length.
  const uint32_t index[] = {2, 0, 0, 1};
  double out[4];
  TkyxExpression_Add_VectorOfDouble::CalculateIndexed_Buffer(a1, a2, index, out, 4);
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{31, 12, 13, 24}));
  TkyxExpression_Multiply_VectorOfDouble::CalculateIndexed_Buffer(a1, a2, index, out, 4);
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{30, 20, 30, 80}));

  // Output and input may be the same array. The first element runs 1 + 10 = 11, 11² = 121, 121 − 1
  // = 120, 120·0.5 = 60.
  double acc[] = {1, 2, 3};
  TkyxExpression_Add_VectorOfDouble::Calculate_Buffer(acc, a1, acc, 3);
  TkyxExpression_Multiply_VectorOfDouble::Calculate_Buffer(acc, acc, acc, 3);
  // Mind the argument order: AddScalar takes the scalar before the count, MultiplyByScalar the
  // count before the scalar. Numbers convert implicitly, so a swap would still compile.
  TkyxExpression_AddScalar_VectorOfDouble::Calculate_Buffer(acc, acc, -1, 3);
  TkyxExpression_MultiplyByScalar_VectorOfDouble::Calculate_Buffer(acc, acc, 3, 0.5);
  EXPECT_EQ(std::vector<double>(acc, acc + 3), (std::vector<double>{60, 241.5, 544}));
}

// --- Power, scale, constants, quotients ----------------------------------------------------------------------

TEST(kyxMathUtils_Arithmetic, PowerKernel) {
  // Negative bases appear with whole exponents only, since a fractional one raises. Any base here
  // to the power 0 gives 1, zero included.
  struct TCase {
    double X, Power, Expected;
  } cases[] = {
      {-3, 2, 9},
      {9, 0.5, 3},
      {-2, 3, -8},
      {2, -1, 0.5},
      {0, 2.5, 0},
      {-5, 0, 1},
      {0, 0, 1},
      {4, 1.5, 8},
      {2, 10, 1024},
      {-2, -2, 0.25},
      {1.5, 2.5, std::pow(1.5, 2.5)},
  };
  for (const TCase& c : cases) {
    double out = 0;
    TkyxExpression_Pow_VectorOfDouble::Calculate_Buffer(&c.X, &out, c.Power, 1);
    // The tolerance is relative for results above 1 and absolute below: about 1e-11 for 1024, but
    // 1e-14 for 0.25.
    EXPECT_NEAR(out, c.Expected, 1e-14 * std::max(1.0, std::fabs(c.Expected))) << c.X << "^" << c.Power;
  }
}

TEST(kyxMathUtils_Arithmetic, ScaleByTheScaleFunctionsIdent) {
  IRef<IkyxExpression_VectorOfDouble> x = V({1, 10, 100});
  IRef<IkyxScaleFunc> scale = TkyxScaleFunc::dB_by_Twenty();
  IRef<IkyxExpression_VectorOfDouble> db = TkyxExpression_Scale_VectorOfDouble::CoCreate(x, scale);
  EXPECT_EQ(db->OperatorGet(), "Scale{" + scale->IdentGet() + "}");
  ExpectNear(Values(db), {0, 20, 40}, 1e-12, "dB");
  // Another scale object with the same ident is the same computation.
  IRef<IkyxExpression_VectorOfDouble> again =
      TkyxExpression_Scale_VectorOfDouble::CoCreate(x, TkyxScaleFunc::dB_by_Twenty());
  EXPECT_EQ(again->ValueGet().get(), db->ValueGet().get());
}

TEST(kyxMathUtils_Arithmetic, ConstantsAndQuotients) {
  IRef<IkyxExpression_VectorOfDouble> x = V({1, -2, 4});
  IRef<IkyxExpression_VectorOfDouble> half = TkyxExpression_MultiplyByScalar_VectorOfDouble::CoCreate(0.5, x);
  EXPECT_EQ(half->OperatorGet(), "Multiply{0.5}");
  EXPECT_EQ(Values(half), (std::vector<double>{0.5, -1, 2}));
  // The operator text writes the scalar in its short form, not as 0.10000000000000001.
  EXPECT_EQ(TkyxExpression_AddScalar_VectorOfDouble::CoCreate(0.1, x)->OperatorGet(), "Add{0.1}");
  IRef<IkyxExpression_VectorOfDouble> q = TkyxExpression_Divide_VectorOfDouble::CoCreate(x, V({2, 4, -8}));
  EXPECT_EQ(q->OperatorGet(), "Divide");
  EXPECT_EQ(q->ValueDimentionGet(), 3);
  EXPECT_EQ(Values(q), (std::vector<double>{0.5, -0.5, -0.5}));

  // An empty argument has no identity to cache under: refused when evaluated.
  EXPECT_THROW(
      TkyxExpression_MultiplyByScalar_VectorOfDouble::CoCreate(2, TkyxExpression_VectorOfDouble::Empty())->ValueGet(),
      EkyxExpression_NotSupported);
  EXPECT_THROW(TkyxExpression_AddScalar_VectorOfDouble::CoCreate(2, TkyxExpression_VectorOfDouble::Empty())->ValueGet(),
               EkyxExpression_NotSupported);
}

TEST(kyxMathUtils_Arithmetic, GuardedQuotient) {
  constexpr double big = 1.7976931348623157e308;
  // A zero divisor gives the largest finite double with the sign of the numerator; the sign of the
  // zero is ignored, so 3/−0.0 is +big. A zero or denormal numerator over zero gives 0. A denormal
  // divisor is still divided by: −1e-310/1e-310 = −1.
  struct TCase {
    double N, D, Expected;
  } cases[] = {
      {5, 2, 2.5},   {0, 0, 0},      {-1e-310, 1e-310, -1}, {3, 0, big}, {3, -0.0, big},
      {-3, 0, -big}, {1e-310, 0, 0}, {-2e-310, -0.0, 0},    {0, 5, 0},   {1, 3e-308, 1 / 3e-308},
  };
  for (const TCase& c : cases) {
    double r = 99;
    TkyxExpression_Divide_VectorOfDouble::Calculate_Safe(c.N, c.D, r);
    EXPECT_EQ(r, c.Expected) << c.N << "/" << c.D;
  }
  const double n[] = {5, 3, 0};
  const double d[] = {2, 0, 0};
  double out[3];
  // The buffer form applies the same rule per element, so 3/0 and 0/0 yield numbers here where the
  // plain Divide operator raises.
  TkyxExpression_Divide_VectorOfDouble::Calculate_Buffer_Safe(n, d, out, 3);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{2.5, big, 0}));
}

// --- Floating-point policy -----------------------------------------------------------------------------------

// Invalid operation, division by zero and overflow raise; underflow and
// precision loss pass silently.
TEST(kyxMathUtils_FloatingPoint, FaultsRaiseAndUnderflowPasses) {
  double out[2];
  // The valid element comes first, so the fault has to be noticed beyond the start of the buffer.
  // −4 has no real power for either fractional exponent.
  const double negative[] = {4, -4};
  EXPECT_THROW(TkyxExpression_Pow_VectorOfDouble::Calculate_Buffer(negative, out, 0.5, 2), EInvalidOp);
  EXPECT_THROW(TkyxExpression_Pow_VectorOfDouble::Calculate_Buffer(negative, out, 1.5, 2), EInvalidOp);
  const double zero[] = {0, 1};
  EXPECT_THROW(TkyxExpression_Pow_VectorOfDouble::Calculate_Buffer(zero, out, -1, 2), EZeroDivide);
  const double huge[] = {1e200, 1};
  EXPECT_THROW(TkyxExpression_Pow_VectorOfDouble::Calculate_Buffer(huge, out, 3, 2), EOverflow);

  // The two faults are told apart by the numerator: 0/0 is an invalid operation, 2/0 a division by
  // zero.
  EXPECT_THROW(TkyxExpression_Divide_VectorOfDouble::CoCreate(V({1, 0}), V({1, 0}))->ValueGet(), EInvalidOp);
  EXPECT_THROW(TkyxExpression_Divide_VectorOfDouble::CoCreate(V({1, 2}), V({1, 0}))->ValueGet(), EZeroDivide);
  EXPECT_THROW(TkyxExpression_Multiply_VectorOfDouble::CoCreate({V({1e200}), V({1e200})})->ValueGet(), EOverflow);
  EXPECT_THROW(TkyxExpression_AddScalar_VectorOfDouble::CoCreate(1.7e308, V({1.7e308}))->ValueGet(), EOverflow);
  // The magnitude itself, about 1.4e300, would fit into a double; the squares of the parts, 1e600,
  // do not, and that intermediate overflow raises.
  EXPECT_THROW(TkyxExpression_ComplexMagnitude_VectorOfDouble::CoCreate(C({{1e300, 1e300}}))->ValueGet(), EOverflow);

  // Underflow to zero and to denormals, and inexact results, are no faults.
  EXPECT_EQ(Values(TkyxExpression_Multiply_VectorOfDouble::CoCreate({V({1e-300, 1e-160}), V({1e-300, 1e-160})})),
            (std::vector<double>{1e-300 * 1e-300, 1e-160 * 1e-160}));
  EXPECT_EQ(Values(TkyxExpression_Divide_VectorOfDouble::CoCreate(V({1}), V({3}))), (std::vector<double>{1.0 / 3}));
  // The phase of an element with a huge ratio of its parts is no fault either.
  EXPECT_NEAR(Values(TkyxExpression_ComplexArg_VectorOfDouble::CoCreate(C({{1e-10, 1e300}})))[0], std::numbers::pi / 2,
              1e-15);
}

}  // namespace
}  // namespace kyx
