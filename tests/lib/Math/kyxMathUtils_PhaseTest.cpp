/*
 * Checks the phase operators at two levels: static kernels that map one buffer of doubles to
 * another, and expression objects that take a vector and compute when their value is asked for.
 * Short tables with worked values pin down ties and interval ends, and named cases read from a
 * text file compare longer data with stored results. Further tests cover what the kernels have in
 * common, such as running in place, empty counts and non-finite input, and how expressions share
 * values through their keys. The last group checks the phase of an air delay and the speed of
 * sound from which a delay can be derived.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMathUtils_Phase.h"
#include "platform/rtl/Exceptions.h"
#include "kyxMathUtilsTestSupport.h"

namespace kyx {
namespace {

// These literals give the doubles nearest to π and 2π, and the second is exactly twice the first.
// PhasePi / TwoPi is therefore exactly 0.5, so the tables below can hit the half-turn ties on
// purpose.
constexpr double PhasePi = 3.141592653589793;
constexpr double TwoPi = 6.283185307179586;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

using TPhaseCase = testing_mathutils::TReferenceCase;
using testing_mathutils::ExpectNear;
using testing_mathutils::Values;

// Passes on the helper's reference, so callers bind a case, or a vector inside it, without a copy.
// A case maps names to vectors; a scalar such as P, R or tau is a one-element vector read with
// [0].
const TPhaseCase& PhaseReference(const std::string& AName) {
  return testing_mathutils::ReferenceIn("phase_reference.txt", AName);
}

IRef<IkyxExpression_VectorOfDouble> PhaseV(const std::vector<double>& AValues) {
  return testing_mathutils::V(AValues, "phase");
}

using TKernel = void (*)(const double*, double*, int32_t);

std::vector<double> RunKernel(TKernel AKernel, const std::vector<double>& AX) {
  // The fill value lies far from the expected results, so an element the kernel leaves unwritten
  // fails the comparison instead of passing as a zero.
  std::vector<double> y(AX.size(), -12345.0);
  AKernel(AX.data(), y.data(), static_cast<int32_t>(AX.size()));
  return y;
}

// --- Unwrap ---------------------------------------------------------------------------------------

struct TTableCase {
  const char* name;
  std::vector<double> x;
  std::vector<double> expected;
};

// Each step loses its nearest whole number of turns, and a tie goes to the even number. A step of
// 3π is 1.5 turns, rounds to 2 and leaves 3π - 4π = -π; a step of π is 0.5 turns, rounds to 0 and
// stays. In the first row the step from 3 to -3 is -6, or -0.955 turns, so one turn is added and
// the output is -3 + 2π = 3.283.
TEST(PhaseUnwrapTest, StepsMoveByWholePeriodsWithTiesToEven) {
  const TTableCase cases[] = {
      {"jump back", {0, 3, -3}, {0, 3, 3.2831853071795862}},
      {"step of +pi stays", {0, PhasePi}, {0, PhasePi}},
      {"step of -pi stays", {0, -PhasePi}, {0, -PhasePi}},
      {"step of 3pi becomes -pi", {0, 3 * PhasePi}, {0, -PhasePi}},
      {"step of -3pi becomes pi", {0, -3 * PhasePi}, {0, PhasePi}},
      {"whole periods vanish", {1, 1 + 2 * TwoPi, 1 - 3 * TwoPi}, {1, 1, 1}},
      {"one element", {5}, {5}},
      {"first element kept outside one turn", {10, 10.5}, {10, 10.5}},
  };
  for (const TTableCase& c : cases) {
    ExpectNear(RunKernel(&TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_Buffer, c.x), c.expected, 1e-15, c.name);
    // The expression must reproduce the kernel's numbers, which also covers how it passes its
    // argument's data and length on.
    ExpectNear(Values(TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreate(PhaseV(c.x))), c.expected, 1e-15, c.name);
  }
}

// numpy.unwrap keeps a step of exactly -pi but turns a step of exactly 3pi
// into +pi; the running rule with ties to even gives -pi there. Random data
// has no ties, so both must agree.
TEST(PhaseUnwrapTest, AgreesWithNumpyUnwrap) {
  for (const char* name : {"unwrap_delay", "unwrap_random", "unwrap_wide"}) {
    const TPhaseCase& c = PhaseReference(name);
    const std::vector<double> y = Values(TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreate(PhaseV(c.at("x"))));
    ExpectNear(y, c.at("numpy"), 1e-11, name);
    // The entry "truth" is optional. It is tested with count first, because at would throw for a
    // case that lacks it.
    if (c.count("truth")) ExpectNear(y, c.at("truth"), 1e-11, std::string(name) + " truth");
  }
}

// With a limit of P turns the output stays in [-πP, πP). The plain unwrap of {0, 3, -3} ends at
// 3.283: P = 1 allows less than 3.142, so the last sample comes back as -3, while P = 2 allows up
// to 6.283 and keeps it.
TEST(PhaseUnwrapTest, LimitedToPeriods) {
  const std::vector<double> x = {0, 3, -3};
  const struct {
    // A limit applies for positive values. Zero, a negative number and NaN all mean no limit, and
    // their rows expect the plain unwrap.
    double periods;
    std::vector<double> expected;
  } cases[] = {
      {1, {0, 3, -3}},
      {2, {0, 3, 3.2831853071795862}},
      {0, {0, 3, 3.2831853071795862}},
      {-1, {0, 3, 3.2831853071795862}},
      {NaN, {0, 3, 3.2831853071795862}},
  };
  for (const auto& c : cases) {
    std::vector<double> y(3);
    TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_BufferP(x.data(), y.data(), 3, c.periods);
    ExpectNear(y, c.expected, 1e-15, "P = " + std::to_string(c.periods));
    // CoCreateP must read the limit the same way as the kernel, including the values that switch
    // it off.
    ExpectNear(Values(TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreateP(PhaseV(x), c.periods)), c.expected, 1e-15,
               "expression P = " + std::to_string(c.periods));
  }
  // The running value is never folded: a long fall keeps every sample in
  // [-pi·P, pi·P) while the first sample stays as given.
  for (const char* name : {"unwrapP_1", "unwrapP_2", "unwrapP_3", "unwrapP_0.5"}) {
    const TPhaseCase& c = PhaseReference(name);
    const double periods = c.at("P")[0];
    const std::vector<double>& in = c.at("x");
    std::vector<double> y(in.size());
    TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_BufferP(in.data(), y.data(), static_cast<int32_t>(in.size()),
                                                                 periods);
    ExpectNear(y, c.at("numpy"), 1e-11, name);
    // Starts at 1 because the first sample is copied as given and may lie outside the interval.
    // The bounds carry no tolerance: the lower end belongs to the interval and the upper end does
    // not.
    for (size_t i = 1; i < y.size(); ++i) {
      EXPECT_GE(y[i], -PhasePi * periods) << name << " [" << i << "]";
      EXPECT_LT(y[i], PhasePi * periods) << name << " [" << i << "]";
    }
  }
}

// --- Wrap -----------------------------------------------------------------------------------------

TEST(PhaseWrapTest, IntoMinusPiToPi) {
  // The target interval is [-π, π), so π itself moves to -π while -π stays. The last row needs
  // five turns added in one go, so a single correction by one turn would not be enough.
  const TTableCase cases[] = {
      {"pi becomes -pi", {PhasePi}, {-PhasePi}},     {"-pi stays", {-PhasePi}, {-PhasePi}},
      {"1.5 pi", {1.5 * PhasePi}, {-0.5 * PhasePi}}, {"7", {7}, {7 - TwoPi}},
      {"inside", {0, 1, -3}, {0, 1, -3}},  {"many turns down", {-5 * TwoPi + 0.25}, {0.25}},
  };
  for (const TTableCase& c : cases) {
    // The bound is wider than for unwrapping because the input -5·TwoPi + 0.25, near -31, is
    // already rounded by up to about 1.8e-15, and that error remains in full after the turns are
    // removed.
    ExpectNear(RunKernel(&TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer, c.x), c.expected, 1e-14, c.name);
    ExpectNear(Values(TkyxExpression_PhaseWrap_VectorOfDouble::CoCreate(PhaseV(c.x))), c.expected, 1e-14, c.name);
  }
  const TPhaseCase& c = PhaseReference("wrap");
  const std::vector<double> y = RunKernel(&TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer, c.at("x"));
  ExpectNear(y, c.at("numpy"), 1e-11, "wrap");
  // Checked without tolerance, apart from the comparison above: a result that rounds up to π would
  // be near the right value and still break the half-open interval.
  for (double v : y) {
    EXPECT_GE(v, -PhasePi);
    EXPECT_LT(v, PhasePi);
  }
}

// Results lie in [lo, hi). With bounds -180..180 and period 360, 900 loses three periods to give
// -180, because the 180 left after two is the excluded upper end. With bounds -180..540 the span
// is two periods and values move by the whole span: 700 becomes 700 - 720 = -20, although 340
// would also lie inside.
TEST(PhaseWrapTest, BoundedWrap) {
  const struct {
    // The interval from lo to hi must be at least one period long; the next test shows that a
    // shorter one is refused.
    double lo, hi, period;
    std::vector<double> x;
    std::vector<double> expected;
  } cases[] = {
      {-180, 180, 360, {190, -190, 900, 180, -180, 0, 179.5}, {-170, 170, -180, -180, -180, 0, 179.5}},
      {0, 360, 360, {-10, 360, 725, 359}, {350, 0, 5, 359}},
      // A span of two periods: values inside it never move, values outside
      // move by the periods their spans imply.
      {-180, 540, 360, {500, -180, 700, -500}, {500, -180, -20, 220}},
      {-PhasePi, PhasePi, TwoPi, {PhasePi, 1.5 * PhasePi, 7}, {-PhasePi, -0.5 * PhasePi, 7 - TwoPi}},
  };
  for (const auto& c : cases) {
    std::vector<double> y(c.x.size());
    TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(c.x.data(), y.data(), static_cast<int32_t>(y.size()),
                                                               c.lo, c.hi, c.period);
    ExpectNear(y, c.expected, 1e-14, "bounds " + std::to_string(c.lo) + ".." + std::to_string(c.hi));
  }
  const TPhaseCase& c = PhaseReference("wrap_deg");
  std::vector<double> y(c.at("x").size());
  TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(c.at("x").data(), y.data(), static_cast<int32_t>(y.size()),
                                                             -180, 180, 360);
  ExpectNear(y, c.at("numpy"), 1e-12, "wrap_deg");
}

TEST(PhaseWrapTest, BoundedWrapRefusesBadPeriods) {
  // One output variable serves all the calls below, so the check at the end also shows that no
  // refused call wrote to it.
  const double x = 1;
  double y = 0;
  EXPECT_THROW(TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(&x, &y, 1, -180, 180, 0), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(&x, &y, 1, -180, 180, -360),
               EAssertionFailed);
  EXPECT_THROW(TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(&x, &y, 1, -180, 180, NaN), EAssertionFailed);
  // The bounds span 180 but the period is 360, so a value such as 100 has no equivalent inside:
  // 100 - 360 = -260 already lies below -90.
  EXPECT_THROW(TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(&x, &y, 1, -90, 90, 360), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(&x, &y, 1, NaN, 180, 360), EAssertionFailed);
  EXPECT_EQ(y, 0.0);
}

// --- Noise-resistant unwrap ---------------------------------------------------------------------

TEST(PhaseUnwrapNoiseResistantTest, FollowsAFractionOfEachStep) {
  using T = TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble;
  // The output moves from its previous value by a fraction of the folded step to the next sample.
  // With resistance 0.5 and input {0, 1, 2} it goes to 0 + 0.5·1 = 0.5 and then to 0.5 + 0.5·(2 -
  // 0.5) = 1.25, so it trails the input. With resistance 1 it follows completely.
  const struct {
    const char* name;
    std::vector<double> x;
    double resistance;
    // Index of the sample whose result decides how many whole turns are taken off the others, or
    // -1 for no such shift. The first element is exempt: in the last row 20.5 loses three turns
    // while 20 stays.
    int32_t reference;
    std::vector<double> expected;
  } cases[] = {
      {"half of each step", {0, 1, 2}, 0.5, 0, {0, 0.5, 1.25}},
      {"R = 1 is the plain unwrap", {0, 3, -3}, 1, -1, {0, 3, 3.2831853071795862}},
      {"reference value 7 lowers all but the first by one turn",
       {0, 2, 4, 6, 7},
       1,
       4,
       {0, 2 - TwoPi, 4 - TwoPi, 6 - TwoPi, 7 - TwoPi}},
      {"reference value below pi shifts nothing", {0.5, 1, 2}, 1, 1, {0.5, 1, 2}},
      {"first element keeps its turn", {20, 20.5}, 1, 1, {20, 20.5 - 3 * TwoPi}},
  };
  for (const auto& c : cases) {
    std::vector<double> y(c.x.size());
    T::Calculate_Buffer_NoiseResistant(c.x.data(), y.data(), static_cast<int32_t>(y.size()), c.resistance, 1.0 / 3,
                                       c.reference);
    ExpectNear(y, c.expected, 1e-14, c.name);
  }
  for (const char* name : {"noise_1", "noise_0.3"}) {
    const TPhaseCase& c = PhaseReference(name);
    std::vector<double> y(c.at("x").size());
    T::Calculate_Buffer_NoiseResistant(c.at("x").data(), y.data(), static_cast<int32_t>(y.size()), c.at("R")[0], 0, 0);
    ExpectNear(y, c.at("loop"), 1e-12, name);
    // numpy.unwrap has no fraction to set, so it can serve as a reference only where the result
    // equals a plain unwrap. Cases without that entry are compared with "loop" alone.
    if (c.count("numpy")) ExpectNear(y, c.at("numpy"), 1e-11, std::string(name) + " numpy");
  }
}

// For three samples the last valid index is 2, so 3 is refused. The check has to come before the
// first write, which the untouched nines confirm.
TEST(PhaseUnwrapNoiseResistantTest, ReferenceIndexMustLieInside) {
  const std::vector<double> x = {0, 1, 2};
  std::vector<double> y = {9, 9, 9};
  EXPECT_THROW(TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::Calculate_Buffer_NoiseResistant(
                   x.data(), y.data(), 3, 1, 0, 3),
               EAssertionFailed);
  EXPECT_EQ(y, (std::vector<double>{9, 9, 9}));
}

// --- Kernels in general -------------------------------------------------------------------------

TEST(PhaseKernelsTest, RunInPlace) {
  const std::vector<double>& x = PhaseReference("unwrap_wide").at("x");
  const int32_t n = static_cast<int32_t>(x.size());
  // The lambdas bind the length and the extra parameters, so kernels with different signatures can
  // run through one loop. The reference index 5 in the "noise" entry requires at least six
  // samples.
  const struct {
    const char* name;
    std::function<void(const double*, double*)> kernel;
  } kernels[] = {
      {"unwrap",
       [n](const double* a, double* r) { TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_Buffer(a, r, n); }},
      {"unwrapP",
       [n](const double* a, double* r) { TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_BufferP(a, r, n, 2); }},
      {"noise",
       [n](const double* a, double* r) {
         TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::Calculate_Buffer_NoiseResistant(a, r, n, 0.7, 0, 5);
       }},
      {"wrap", [n](const double* a, double* r) { TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer(a, r, n); }},
      {"wrap2", [n](const double* a,
                    double* r) { TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(a, r, n, -1, 2, 1.5); }},
  };
  for (const auto& k : kernels) {
    std::vector<double> apart(x.size());
    k.kernel(x.data(), apart.data());
    std::vector<double> inPlace = x;
    k.kernel(inPlace.data(), inPlace.data());
    // Compared exactly: both runs perform the same arithmetic, so a difference means that a kernel
    // read an input element after overwriting it. An unwrap step needs the previous sample as well
    // as the current one, which makes that easy to get wrong.
    EXPECT_EQ(inPlace, apart) << k.name;
  }
}

// A count of zero or below means no work and is not an error. The noise-resistant call passes
// reference index 0, which cannot lie inside an empty range, yet must return quietly too.
TEST(PhaseKernelsTest, NoElementsWriteNothing) {
  double sentinel = 42;
  const double x = 1;
  TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_Buffer(&x, &sentinel, 0);
  TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_BufferP(&x, &sentinel, 0, 2);
  TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::Calculate_Buffer_NoiseResistant(&x, &sentinel, 0, 1, 0, 0);
  TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer(&x, &sentinel, 0);
  TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(&x, &sentinel, -3, -180, 180, 360);
  EXPECT_EQ(sentinel, 42.0);
}

// The bad value stands second, so it is met as a step from a valid sample. NaN and both infinities
// must raise EInvalidOp and not spread through the output.
TEST(PhaseKernelsTest, NonFinitePhasesAreInvalidOperations) {
  const std::vector<std::vector<double>> inputs = {{0, NaN}, {0, Inf}, {0, -Inf}};
  for (const std::vector<double>& x : inputs) {
    std::vector<double> y(2);
    EXPECT_THROW(TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_Buffer(x.data(), y.data(), 2), EInvalidOp);
    EXPECT_THROW(TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_BufferP(x.data(), y.data(), 2, 2), EInvalidOp);
    EXPECT_THROW(TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer(x.data(), y.data(), 2), EInvalidOp);
    EXPECT_THROW(TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(x.data(), y.data(), 2, -180, 180, 360),
                 EInvalidOp);
    EXPECT_THROW(TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::Calculate_Buffer_NoiseResistant(
                     x.data(), y.data(), 2, 1, 0, 0),
                 EInvalidOp);
  }
  // The failed evaluation stores nothing: the next request fails again.
  const IRef<IkyxExpression_VectorOfDouble> unwrap = TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreate(PhaseV({0, NaN}));
  // Creating the expression above succeeded although its data holds a NaN; the error appears only
  // when the value is computed.
  EXPECT_THROW(unwrap->ValueGet(), EInvalidOp);
  EXPECT_THROW(unwrap->ValueGet(), EInvalidOp);
}

// --- Operators ------------------------------------------------------------------------------------

TEST(PhaseTransformTest, OperatorTextsAndSharing) {
  const IRef<IkyxExpression_VectorOfDouble> x = PhaseV({0, 3, -3});
  EXPECT_EQ(TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreate(x)->OperatorGet(), "PhaseUnwrap");
  EXPECT_EQ(TkyxExpression_PhaseWrap_VectorOfDouble::CoCreate(x)->OperatorGet(), "PhaseWrap");
  EXPECT_EQ(TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::CoCreate(x)->OperatorGet(),
            "PhaseUnwrap_NoiseResistant");
  EXPECT_EQ(TkyxExpression_PhaseTransform_VectorOfDouble::CoCreate(x)->OperatorGet(), "PhaseTransform");
  // The limit is written into the operator text in its shortest form, 2 and not 2.0, and keeps a
  // fraction when there is one.
  EXPECT_EQ(TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreateP(x, 2)->OperatorGet(), "PhaseUnwrap{P=2}");
  EXPECT_EQ(TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreateP(x, 2.5)->OperatorGet(), "PhaseUnwrap{P=2.5}");
  EXPECT_EQ(TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreate(x)->ValueDimentionGet(), 3);

  // No limit is the plain unwrap: same key, so the second finds the first's value.
  const IRef<IkyxExpression_VectorOfDouble> plain = TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreate(x);
  const IRef<IkyxExpression_VectorOfDouble> unlimited = TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreateP(x, 0);
  EXPECT_EQ(unlimited->OperatorGet(), "PhaseUnwrap");
  EXPECT_TRUE(plain->IsEqualTo(unlimited));
  // Compares the addresses of the value objects, so it proves that one stored result is shared,
  // not merely that two results are equal.
  EXPECT_EQ(plain->ValueGet().get(), unlimited->ValueGet().get());
  // A limit is part of the key.
  const IRef<IkyxExpression_VectorOfDouble> limited = TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreateP(x, 1);
  EXPECT_FALSE(plain->IsEqualTo(limited));
  // If the limit were missing from the key, this request could be answered with the plain result
  // stored above, and the last element would be 3.283 instead of -3.
  ExpectNear(Values(limited), {0, 3, -3}, 1e-15, "limited");
}

// The transform base has no kernel of its own. The noise-resistant class has one, but it needs
// extra parameters that CoCreate(x) does not supply, so evaluating that expression ends in the
// same error.
TEST(PhaseTransformTest, TransformWithoutKernelIsAbstract) {
  const IRef<IkyxExpression_VectorOfDouble> x = PhaseV({0, 1});
  double y[2];
  EXPECT_THROW(TkyxExpression_PhaseTransform_VectorOfDouble::Calculate_Buffer(y, y, 2), EAbstractError);
  for (const IRef<IkyxExpression_VectorOfDouble>& e :
       {TkyxExpression_PhaseTransform_VectorOfDouble::CoCreate(x),
        TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::CoCreate(x)}) {
    // Asked twice, because a failed evaluation must not leave something behind that a second
    // request would return.
    EXPECT_THROW(e->ValueGet(), EAbstractError) << e->OperatorGet();
    EXPECT_THROW(e->ValueGet(), EAbstractError) << e->OperatorGet();
  }
}

// A null reference and a vector of length zero are both refused when the expression is created,
// before a value is requested.
TEST(PhaseTransformTest, ArgumentMustBeGivenAndNotEmpty) {
  const IRef<IkyxExpression_VectorOfDouble> none;
  const IRef<IkyxExpression_VectorOfDouble> empty = TkyxExpression_VectorOfDouble::Empty();
  for (const IRef<IkyxExpression_VectorOfDouble>& x : {none, empty}) {
    EXPECT_THROW(TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreate(x), EAssertionFailed);
    EXPECT_THROW(TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreateP(x, 2), EAssertionFailed);
    EXPECT_THROW(TkyxExpression_PhaseWrap_VectorOfDouble::CoCreate(x), EAssertionFailed);
    EXPECT_THROW(TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::CoCreate(x), EAssertionFailed);
    EXPECT_THROW(TkyxExpression_PhaseTransform_VectorOfDouble::CoCreate(x), EAssertionFailed);
  }
}

// unwrap and wrap each return a new record around a new expression and can be chained. The last
// sample goes from -3 to 3.283 and back to 3.283 - 2π = -3.
TEST(PhaseTransformTest, PhaseRecordUnwrapsAndWraps) {
  const TkyxMath::tComplex::tPhase phase(PhaseV({0, 3, -3}));
  const TkyxMath::tComplex::tPhase unwrapped = phase.unwrap();
  EXPECT_EQ(unwrapped.v->OperatorGet(), "PhaseUnwrap");
  ExpectNear(unwrapped.ToArray(), {0, 3, 3.2831853071795862}, 1e-15, "unwrap");
  const TkyxMath::tComplex::tPhase wrapped = unwrapped.wrap();
  EXPECT_EQ(wrapped.v->OperatorGet(), "PhaseWrap");
  ExpectNear(wrapped.ToArray(), {0, 3, -3}, 1e-14, "wrap");
}

// --- Air-delay phase ------------------------------------------------------------------------------

TEST(AmbiencePhaseResponseTest, LagGrowsWithFrequency) {
  using T = TkyxExpression_AmbiencePhaseResponse_VectorOfDouble;
  // The phase is -360·f·delay in degrees or -2π·f·delay in radians. For 1000 Hz and 0.001 s that
  // is one full turn, -360, and it is not wrapped to zero.
  const IRef<IkyxExpression_VectorOfDouble> f = PhaseV({100, 1000});
  const IRef<IkyxExpression_VectorOfDouble> degrees = T::CoCreate(f, 0.001, true);
  EXPECT_EQ(degrees->OperatorGet(), "AmbiencePhaseResponse{deg.; Delay:0.001 sec}");
  EXPECT_EQ(degrees->ValueDimentionGet(), 2);
  ExpectNear(Values(degrees), {-36, -360}, 1e-14, "degrees");
  const IRef<IkyxExpression_VectorOfDouble> radians = T::CoCreate(f, 0.001, false);
  EXPECT_EQ(radians->OperatorGet(), "AmbiencePhaseResponse{rad.; Delay:0.001 sec}");
  ExpectNear(Values(radians), {-0.2 * PhasePi, -2 * PhasePi}, 1e-14, "radians");

  // 3.43 m at 343 m/s is the delay of 0.01 s.
  EXPECT_EQ(T::CoCreate(f, 3.43, 343.0, true)->OperatorGet(), T::CoCreate(f, 0.01, true)->OperatorGet());
  EXPECT_TRUE(T::CoCreate(f, 3.43, 343.0, false)->IsEqualTo(T::CoCreate(f, 0.01, false)));
  // The delay is distance divided by speed and is worked out during creation, so a zero speed
  // fails here without a request for the value.
  EXPECT_THROW(T::CoCreate(f, 1.0, 0.0, true), EZeroDivide);

  const TPhaseCase& c = PhaseReference("ambience");
  const double tau = c.at("tau")[0];
  ExpectNear(Values(T::CoCreate(PhaseV(c.at("f")), tau, false)), c.at("rad"), 1e-14, "ambience rad");
  ExpectNear(Values(T::CoCreate(PhaseV(c.at("f")), tau, true)), c.at("deg"), 1e-14, "ambience deg");
}

TEST(AmbiencePhaseResponseTest, FrequenciesMustBeGivenAndNotEmpty) {
  using T = TkyxExpression_AmbiencePhaseResponse_VectorOfDouble;
  EXPECT_THROW(T::CoCreate(IRef<IkyxExpression_VectorOfDouble>(), 0.01, true), EAssertionFailed);
  EXPECT_THROW(T::CoCreate(TkyxExpression_VectorOfDouble::Empty(), 0.01, true), EAssertionFailed);
  // The overload taking distance and speed must apply the same check on the frequencies.
  EXPECT_THROW(T::CoCreate(TkyxExpression_VectorOfDouble::Empty(), 3.43, 343.0, false), EAssertionFailed);
}

TEST(AmbiencePhaseResponseTest, SpeedOfSound) {
  using T = TkyxExpression_AmbiencePhaseResponse_VectorOfDouble;
  EXPECT_DOUBLE_EQ(T::SpeedOfSoundMeterPerSecByTemperatureGet(0), 331.300955124);
  EXPECT_NEAR(T::SpeedOfSoundMeterPerSecByTemperatureGet(20), 343.2156, 1e-4);
  EXPECT_NEAR(T::SpeedOfSoundMeterPerSecGet(20, 50, 101.325), 343.98689, 1e-5);
  // The humid formula at zero humidity gives 331.448, while the dry one above gives 331.301 for
  // the same temperature. They are separate approximations, so one cannot stand in for the other.
  EXPECT_NEAR(T::SpeedOfSoundMeterPerSecGet(0, 0, 101.325), 331.44767, 1e-5);
  const TPhaseCase& c = PhaseReference("sound");
  // The lists run in parallel: entry i of t, h and p belongs to entry i of c_dry and c_humid.
  for (size_t i = 0; i < c.at("t").size(); ++i) {
    EXPECT_NEAR(T::SpeedOfSoundMeterPerSecByTemperatureGet(c.at("t")[i]), c.at("c_dry")[i], 1e-12) << i;
    EXPECT_NEAR(T::SpeedOfSoundMeterPerSecGet(c.at("t")[i], c.at("h")[i], c.at("p")[i]), c.at("c_humid")[i], 1e-11)
        << i;
  }
  // Humidity is a percentage. NaN is in the list because it fails every ordered comparison, so a
  // check that only looked for values below or above the limits would let it through.
  for (double humidity : {101.0, -0.5, NaN})
    EXPECT_THROW(T::SpeedOfSoundMeterPerSecGet(20, humidity, 101.325), EAssertionFailed) << humidity;
  // Below absolute zero there is no speed.
  EXPECT_THROW(T::SpeedOfSoundMeterPerSecByTemperatureGet(-300), EInvalidOp);
}

}  // namespace
}  // namespace kyx
