// The value-record members that build the double-vector operators: formulas
// written with records give the operators' values and identities.

#include <gtest/gtest.h>

#include <climits>

#include "kyxMathUtilsTestSupport.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Scale.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using namespace testing_mathutils;
using tVector = TkyxMath::tDouble::tVector;

TEST(kyxMathUtils_Records, ArithmeticFormulas) {
  tVector x = TkyxMath::v("x", {1.0, 2.0, 4.0});
  tVector y = TkyxMath::v("y", {3.0, 2.0, 1.0});
  // The first element is (1 + 3)·2 - 1 = 7. The small integers and halves here are exact in
  // binary, so exact comparison is fair.
  EXPECT_EQ(((x + y) * 2.0 - 1.0).ToArray(), (std::vector<double>{7, 7, 9}));
  EXPECT_EQ((0.5 * (x * y) + 1.0).ToArray(), (std::vector<double>{2.5, 3, 3}));
  EXPECT_EQ((x / y).ToArray(), (std::vector<double>{1.0 / 3, 1, 4}));
  EXPECT_EQ((x / 4.0).ToArray(), (std::vector<double>{0.25, 0.5, 1}));
  EXPECT_EQ((x - 3).ToArray(), (std::vector<double>{-2, -1, 1}));
  // Subtracting an integer builds an addition of its negative. That is why INT32_MIN is refused
  // further down: its negative does not fit into 32 bits.
  EXPECT_EQ((x - 3).v->OperatorGet(), "Add{-3}");
  EXPECT_EQ((x * TkyxScaleFunc::Sqr()).ToArray(), (std::vector<double>{1, 4, 16}));
  EXPECT_EQ(TkyxMath::sum(std::vector<IRef<IkyxExpression_VectorOfDouble>>{x.v, y.v, x.v}).ToArray(),
            (std::vector<double>{5, 6, 9}));
  // A record formula is the operator expression itself: the same identity.
  EXPECT_EQ((x + y).v->CacheIdGet(), TkyxExpression_Add_VectorOfDouble::CoCreate({x.v, y.v})->CacheIdGet());

  EXPECT_THROW(x - INT32_MIN, EIntOverflow);
  // The zero divisor is caught while the formula is built; no value is requested here.
  EXPECT_THROW(x / 0.0, EZeroDivide);
}

TEST(kyxMathUtils_Records, SelectionAndReshaping) {
  tVector x = TkyxMath::v("x", {10.0, 11.0, 12.0, 13.0, 14.0, 15.0});
  // Select takes start, count and step, giving indices 1, 3 and 5. SelectR takes first and last
  // index, both included, so (4, 2) would mean a negative count and throws.
  EXPECT_EQ(x.Select(1, 3, 2).ToArray(), (std::vector<double>{11, 13, 15}));
  EXPECT_EQ(x.SelectR(2, 4).ToArray(), (std::vector<double>{12, 13, 14}));
  EXPECT_EQ(x.SelectTailC(2, 1).ToArray(), (std::vector<double>{14, 15}));
  EXPECT_EQ(x.SelectTailF(3, 1).ToArray(), (std::vector<double>{13, 14, 15}));
  EXPECT_THROW(x.SelectR(4, 2), EIntOverflow);
  // Seven elements are asked of a vector of six, so the start index would be negative.
  EXPECT_THROW(x.SelectTailC(7, 1), EIntOverflow);
  EXPECT_THROW(x.SelectTailF(7, 1), EIntOverflow);
  TkyxMath::tCardinal::tVector picks = TkyxMath::v("i", std::vector<uint32_t>{5, 0});
  EXPECT_EQ((x & picks).ToArray(), (std::vector<double>{15, 10}));

  tVector y = TkyxMath::v("y", {1.0, 2.0, 3.0});
  EXPECT_EQ(y.join(y).ToArray(), (std::vector<double>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(y.reverse().ToArray(), (std::vector<double>{3, 2, 1}));
  // The first argument is the final length, not the number of elements to add; the flag puts the
  // padding in front.
  EXPECT_EQ(y.PAdd(5, 0, false).ToArray(), (std::vector<double>{1, 2, 3, 0, 0}));
  EXPECT_EQ(y.PAdd(5, 0, true).ToArray(), (std::vector<double>{0, 0, 1, 2, 3}));
  EXPECT_EQ(y.PAdd_inner(4, 1, 9).ToArray(), (std::vector<double>{1, 9, 2, 3}));
  // Repeats the last one element until five are reached.
  EXPECT_EQ(y.PAdd_periodic(5, 1).ToArray(), (std::vector<double>{1, 2, 3, 3, 3}));
  EXPECT_EQ(y.CircularShift(1).ToArray(), (std::vector<double>{3, 1, 2}));
  EXPECT_EQ(y.integrate().ToArray(), (std::vector<double>{1, 3, 6}));
  // Sums squares from the end: 9, then 9 + 4 = 13, then 13 + 1 = 14.
  EXPECT_EQ(y.__EDC(false).ToArray(), (std::vector<double>{14, 13, 9}));
}

TEST(kyxMathUtils_Records, SearchesFunctionsPhasesAndWindows) {
  tVector x = TkyxMath::v("x", {0.0, 2.0, 0.0, 3.0, 1.0, 0.0});
  EXPECT_EQ(x.peaks(1, 0).ToArray(), (std::vector<uint32_t>{1, 3}));
  // The last argument reverses the order, so the highest index comes first. The 1 at index 4
  // counts because the comparison includes equality.
  EXPECT_EQ(x.find(1, kyxcoGreaterOrEqual, 0, true).ToArray(), (std::vector<uint32_t>{4, 3, 1}));

  TkyxMath::tDouble::tFunc parabola = TkyxMath::f(TkyxMath::v("a", {0.0, 1.0, 3.0}), TkyxMath::v("v", {0.0, 1.0, 9.0}));
  TkyxMath::tDouble::tFunc centred = parabola.derive_centered();
  EXPECT_EQ(centred.x.v.get(), parabola.x.v.get());
  // The middle slope spans both neighbours, (9 - 0) / (3 - 0) = 3; the ends use one interval. The
  // symmetric variant below averages the two adjoining slopes instead, (1 + 4) / 2 = 2.5.
  EXPECT_EQ(centred.y.ToArray(), (std::vector<double>{1, 3, 4}));
  EXPECT_EQ(centred.imDefault, kyximLinear);
  EXPECT_EQ(parabola.Spline().derive_symmetric().y.ToArray(), (std::vector<double>{1, 2.5, 4}));

  TkyxMath::tComplex::tPhase phase(TkyxMath::v("p", {1.0, -2.0}));
  // Scaling does not wrap: -4 lies below -π and is kept.
  EXPECT_EQ((2.0 * phase).ToArray(), (std::vector<double>{2, -4}));
  EXPECT_EQ((phase * TkyxScaleFunc::Abs()).ToArray(), (std::vector<double>{1, 2}));

  IRef<IkyxWindowFunctionGenerator> ramp = TkyxWindowFunctionGenerator::Arithmetic(3, 0.0, 2.0);
  EXPECT_EQ(TkyxMath::v(ramp).ToArray(), (std::vector<double>{0, 2, 4}));
  tVector fromGenerator = ramp;
  // The generator's own identity enters the operator text, so different windows get different
  // keys.
  EXPECT_EQ(fromGenerator.v->OperatorGet(), "WindowFunction{" + ramp->IdentGet() + "}");
}

}  // namespace
}  // namespace kyx
