/*
 * Checks a guard that turns floating-point exception flags into C++ exceptions. The flags are
 * sticky state of the thread, shared by nested guards: a guard answers for what was raised since
 * it began, reports it once through Check, and hands what it did not report to the scope around
 * it. Invalid operation, division by zero and overflow raise; underflow, denormal operands and
 * lost precision pass. FloatChecked runs a callable under the same rules and returns its result.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatGuard.h"

namespace kyx {
namespace {

// Operands live in volatile memory so that every operation happens at run
// time, after the guard began.
volatile double vZero = 0.0;
volatile double vOne = 1.0;
volatile double vMinusOne = -1.0;
volatile double vHuge = 1e308;
volatile double vTiny = 1e-308;
volatile double vInf = std::numeric_limits<double>::infinity();
volatile double vSink = 0.0;
volatile float vFloatMax = std::numeric_limits<float>::max();

struct TFaultCase {
  const char* Name;
  // Stored as a callable so that the arithmetic runs inside the test, after its guard exists, and
  // not while the table is built.
  std::function<void()> Operation;
  const char* ExpectedClass;  // empty: passes silently
  const char* ExpectedMessage;
};

class FloatGuardFaults : public ::testing::TestWithParam<TFaultCase> {
protected:
  // The flags stay set until cleared, so a fault left by an earlier test would still be there.
  void SetUp() override { std::feclearexcept(FE_ALL_EXCEPT); }
};

TEST_P(FloatGuardFaults, RaisesOnlyInvalidZeroDivideAndOverflow) {
  const TFaultCase& c = GetParam();
  TFloatGuard guard;
  c.Operation();
  if (std::string(c.ExpectedClass).empty()) {
    EXPECT_NO_THROW(guard.Check());
    return;
  }
  try {
    guard.Check();
    ADD_FAILURE() << "no exception";
  } catch (const EMathError& e) {
    // Compares the name of the actual class, since the catch clause takes any EMathError.
    EXPECT_EQ(e.ClassName(), c.ExpectedClass);
    EXPECT_EQ(e.Message(), c.ExpectedMessage);
  }
}

const char* const cInvalid = "Invalid floating point operation";
const char* const cZeroDivide = "Floating point division by zero";
const char* const cOverflow = "Floating point overflow";

// The operands are picked to raise one chosen flag. 1e308 * 10 passes the largest double, about
// 1.8e308, and overflows; log(0) is a pole and counts as division by zero, not as invalid. On the
// quiet side 1e-308 squared vanishes to zero, 1e-308 / 1e10 leaves a denormal operand, and
// infinity plus one is exact, so it raises no flag although the result is infinite.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatGuardFaults,
    ::testing::Values(
        TFaultCase{"ZeroByZero", [] { vSink = vZero / vZero; }, "EInvalidOp", cInvalid},
        TFaultCase{"InfMinusInf", [] { vSink = vInf - vInf; }, "EInvalidOp", cInvalid},
        TFaultCase{"SqrtOfNegative", [] { vSink = std::sqrt(vMinusOne); }, "EInvalidOp", cInvalid},
        TFaultCase{"InfinityRoundedToInteger", [] { volatile long long i = std::llrint(vInf); (void)i; },
                   "EInvalidOp", cInvalid},
        TFaultCase{"OneByZero", [] { vSink = vOne / vZero; }, "EZeroDivide", cZeroDivide},
        TFaultCase{"LogOfZero", [] { vSink = std::log(vZero); }, "EZeroDivide", cZeroDivide},
        TFaultCase{"HugeTimesTen", [] { vSink = vHuge * 10.0; }, "EOverflow", cOverflow},
        TFaultCase{"ExpOfThousand", [] { vSink = std::exp(1000.0 * vOne); }, "EOverflow", cOverflow},
        TFaultCase{"SinglePrecisionOverflow", [] { volatile float f = vFloatMax * 2.0f; (void)f; },
                   "EOverflow", cOverflow},
        TFaultCase{"Underflow", [] { vSink = vTiny * vTiny; }, "", ""},
        TFaultCase{"DenormalOperand", [] { vSink = (vTiny / 1e10) * vOne; }, "", ""},
        TFaultCase{"PrecisionLoss", [] { vSink = vOne / 3.0; }, "", ""},
        TFaultCase{"InfinityUsedQuietly", [] { vSink = vInf + vOne; }, "", ""},
        TFaultCase{"QuietNaNCompared", [] { vSink = std::isnan(vZero) ? 1.0 : 0.0; }, "", ""}),
    [](const ::testing::TestParamInfo<TFaultCase>& info) { return std::string(info.param.Name); });

TEST(FloatGuard, InvalidWinsWhenSeveralFaultsHappened) {
  TFloatGuard guard;
  vSink = vOne / vZero;
  vSink = vHuge * 10.0;
  vSink = vZero / vZero;
  // The flags hold no order of events, so a fixed precedence decides, not which fault came first.
  EXPECT_THROW(guard.Check(), EInvalidOp);
}

TEST(FloatGuard, AFaultIsReportedOnce) {
  TFloatGuard guard;
  vSink = vOne / vZero;
  EXPECT_THROW(guard.Check(), EZeroDivide);
  // The first Check took the flag away, so the same division is not reported twice; a new fault
  // still is.
  EXPECT_NO_THROW(guard.Check());
  vSink = vHuge * 10.0;
  EXPECT_THROW(guard.Check(), EOverflow);
}

TEST(FloatGuard, FaultsBeforeTheGuardAreNotItsOwnButSurviveIt) {
  std::feclearexcept(FE_ALL_EXCEPT);
  vSink = vOne / vZero;
  {
    TFloatGuard guard;
    EXPECT_NO_THROW(guard.Check());
  }
  // The guard hid the older flag from its own Check but had to leave it set for the code around
  // it.
  EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(FloatGuard, NestedGuardKeepsTheOuterGuardsFaults) {
  TFloatGuard outer;
  vSink = vHuge * 10.0;  // the outer guard's fault
  {
    TFloatGuard inner;
    // Only an underflow, which is quiet; the overflow pending from outside must not show in the
    // inner Check, yet must be back when the inner guard has ended.
    vSink = vTiny * vTiny;
    EXPECT_NO_THROW(inner.Check());
  }
  EXPECT_THROW(outer.Check(), EOverflow);
}

TEST(FloatGuard, UnreportedFaultOfAnInnerGuardReachesTheOuterGuard) {
  TFloatGuard outer;
  {
    TFloatGuard inner;
    vSink = vZero / vZero;
  }
  // The inner guard ended without a Check, and instead of raising from its destructor it left the
  // flag for this one.
  EXPECT_THROW(outer.Check(), EInvalidOp);
}

TEST(FloatGuard, FaultReportedByAnInnerGuardIsNotReportedAgain) {
  TFloatGuard outer;
  // Sets the underflow flag before the inner guard begins, to show that reporting the division
  // does not wipe the other flags.
  vSink = vTiny * vTiny;
  try {
    TFloatGuard inner;
    vSink = vOne / vZero;
    inner.Check();
    FAIL() << "no exception";
  } catch (const EZeroDivide&) {
  }
  EXPECT_NO_THROW(outer.Check());
  EXPECT_NE(std::fetestexcept(FE_UNDERFLOW), 0);  // the outer scope's quiet flags stay
}

TEST(FloatChecked, ReturnsTheResultOrRaises) {
  // Plain locals captured by reference: the compiler sees the constants, and
  // the fault must still happen inside the guard.
  double a = 1.0, b = 0.0, big = 1e300;
  EXPECT_DOUBLE_EQ(FloatChecked([&] { return a / 4.0; }), 0.25);
  EXPECT_THROW(FloatChecked([&] { return a / b; }), EZeroDivide);
  EXPECT_THROW(FloatChecked([&] { return b / b; }), EInvalidOp);
  EXPECT_THROW(FloatChecked([&] { return big * big; }), EOverflow);
  // The product, 1e-600, underflows to zero and is returned, not raised.
  EXPECT_DOUBLE_EQ(FloatChecked([&] { return (a * 1e-300) * 1e-300; }), 0.0);
}

// A kernel over buffers that outlive it, as the numeric code writes them.
double gIn[3] = {1.0, 2.0, 0.0};
double gOut[3] = {};

TEST(FloatChecked, ChecksCallablesWithoutResult) {
  // The third input is zero, so the last round divides by zero; the loop below stops after two and
  // leaves 1 / 2 = 0.5 in the second place.
  EXPECT_THROW(FloatChecked([] {
                 for (int i = 0; i < 3; ++i) gOut[i] = 1.0 / gIn[i];
               }),
               EZeroDivide);
  EXPECT_NO_THROW(FloatChecked([] {
    for (int i = 0; i < 2; ++i) gOut[i] = 1.0 / gIn[i];
  }));
  EXPECT_DOUBLE_EQ(gOut[1], 0.5);
}

TEST(FloatChecked, ExceptionsOfTheCallablePassThrough) {
  // An exception thrown by the callable itself keeps its type and is not replaced by a
  // floating-point one.
  EXPECT_THROW(FloatChecked([]() -> double { throw EConvertError("x"); }), EConvertError);
}

}  // namespace
}  // namespace kyx
