/*
 * Checks the complex-vector expressions, the linear regression, the Fourier transforms and the
 * harmonic distortion operators against hand-worked results and stored reference arrays. A typical
 * test wraps literals as constant expressions, passes them to a factory, compares the operator
 * text and length, then requests the value and compares the elements. Where the exception is
 * raised is part of the contract: wrong shapes mostly fail in the factory, failures that depend on
 * the data when the value is requested. The static buffer kernels are also called directly on
 * arrays, often with the same memory as source and target. Reference arrays come from one file
 * that is read on first use and shared by the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Func.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Exceptions.h"
#include "kyxMathUtilsTestSupport.h"

namespace kyx {
namespace {

using CRec = TkyxComplexRecord;
using CExpr = IRef<IkyxExpression_VectorOfComplex>;
using DExpr = IRef<IkyxExpression_VectorOfDouble>;

// Constants built here share the name "c" whatever they hold, and tests combine several of them in
// one expression, so the name alone must not identify a constant. The real constants below share
// "d" in the same way.
CExpr Cv(std::initializer_list<CRec> AValues) {
  return TkyxMath::v("c", std::span<const CRec>(AValues.begin(), AValues.size())).v;
}
CExpr Cv(const std::vector<CRec>& AValues) { return TkyxMath::v("c", std::span<const CRec>(AValues)).v; }
DExpr Dv(std::initializer_list<double> AValues) { return TkyxMath::v("d", AValues).v; }
DExpr Dv(const std::vector<double>& AValues) { return TkyxMath::v("d", std::span<const double>(AValues)).v; }

// Requesting the value is what runs the calculation, so failures that depend on the data surface
// here. The overload for real vectors lets tests use one name for both kinds.
std::vector<CRec> ComplexValues(const CExpr& AExpression) {
  IRef<IkyxVectorOfComplex> value = AExpression->ValueGet();
  std::vector<CRec> result(static_cast<size_t>(value->DimentionGet()));
  for (int32_t i = 0; i < value->DimentionGet(); ++i) result[static_cast<size_t>(i)] = value->ElementGet(i);
  return result;
}

std::vector<double> ComplexValues(const DExpr& AExpression) { return AExpression->ValueGet()->ToArray(); }

// The default tolerance of 0 asks for equal values, though -0.0 still matches 0.0. A length
// mismatch stops this helper before it indexes past an end, but the calling test goes on.
void ExpectComplex(const std::vector<CRec>& AActual, const std::vector<CRec>& AExpected, double ATolerance = 0.0) {
  ASSERT_EQ(AActual.size(), AExpected.size());
  for (size_t i = 0; i < AActual.size(); ++i) {
    EXPECT_NEAR(AActual[i].Re, AExpected[i].Re, ATolerance) << "element " << i;
    EXPECT_NEAR(AActual[i].Im, AExpected[i].Im, ATolerance) << "element " << i;
  }
}

// --- Reference data ------------------------------------------------------------------------

const std::map<std::string, std::vector<double>>& ComplexReference() {
  // The reference returned is the same on every call, which is why Real may compare iterators
  // taken from separate calls.
  return testing_mathutils::CountedReference("transforms_reference.txt");
}

std::vector<double> Real(const std::string& AName) {
  // EXPECT_NE records the failure but doesn't stop, so the end is tested again before the iterator
  // is read. A missing array comes back empty.
  auto it = ComplexReference().find(AName);
  EXPECT_NE(it, ComplexReference().end()) << AName;
  return it == ComplexReference().end() ? std::vector<double>() : it->second;
}

std::vector<CRec> Complex(const std::string& AName) {
  const std::vector<double> flat = Real(AName);
  // Complex arrays are stored flat as re, im, re, im. The file is read without pair keys, so an
  // array of n complex values carries the count 2n.
  std::vector<CRec> result(flat.size() / 2);
  for (size_t i = 0; i < result.size(); ++i) result[i] = CRec(flat[2 * i], flat[2 * i + 1]);
  return result;
}

// Agreement relative to the largest magnitude of the reference.
void ComplexExpectClose(const std::vector<CRec>& AActual, const std::vector<CRec>& AExpected, double ARelative = 1e-12) {
  // One scale serves the whole vector because a transform's rounding error follows its largest
  // element: a bin that should be 0 beside one of 1000 can't be held to 1e-12. The floor of 1
  // turns the limit into an absolute one for small data.
  double scale = 1.0;
  for (const CRec& c : AExpected) scale = std::max(scale, std::hypot(c.Re, c.Im));
  ExpectComplex(AActual, AExpected, ARelative * scale);
}

void ComplexExpectClose(const std::vector<double>& AActual, const std::vector<double>& AExpected, double ARelative = 1e-12) {
  ASSERT_EQ(AActual.size(), AExpected.size());
  double scale = 1.0;
  for (double v : AExpected) scale = std::max(scale, std::fabs(v));
  for (size_t i = 0; i < AActual.size(); ++i) EXPECT_NEAR(AActual[i], AExpected[i], ARelative * scale) << i;
}

// --- Complex vector arithmetic -----------------------------------------------------------

TEST(kyxMathUtils_Complex, StridedWindowGathersAndStepOneSharesTheSource) {
  // Element i is (i, -i), so a result shows directly which source index it came from.
  std::vector<CRec> source;
  for (int i = 0; i < 10; ++i) source.emplace_back(i, -i);
  CExpr s = Cv(source);
  // The arguments are first index, count and step: 2, 4, 2 picks the indexes 2, 4, 6, 8, and 8 is
  // still inside the ten elements.
  CExpr w = TkyxExpression_Window_VectorOfComplex::CoCreate(s, 2, 4, 2);
  EXPECT_EQ(w->OperatorGet(), "Window{Dim:=4; From:2; Step:2}");
  EXPECT_EQ(w->ValueDimentionGet(), 4);
  ExpectComplex(ComplexValues(w), {CRec(2, -2), CRec(4, -4), CRec(6, -6), CRec(8, -8)});
  // Index 10 would be past the end.
  EXPECT_THROW(TkyxExpression_Window_VectorOfComplex::CoCreate(s, 2, 5, 2), EAssertionFailed);
  // A step or a count of zero is refused. With the count 0x80000001 the last index is 2 +
  // 0x80000000·2 = 2 + 2^32, which 32 bits would wrap to 2, an index that looks valid.
  EXPECT_THROW(TkyxExpression_Window_VectorOfComplex::CoCreate(s, 0, 1, 0), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Window_VectorOfComplex::CoCreate(s, 0, 0, 1), EAssertionFailed);
  // A count so large that the last index wraps round 32 bits is refused too.
  EXPECT_THROW(TkyxExpression_Window_VectorOfComplex::CoCreate(s, 2, 0x80000001u, 2), EAssertionFailed);

  // With step 1 the elements already lie next to each other, so the window points into the source
  // at offset 3. The address comparison would fail for a copy even if its values were right.
  CExpr view = TkyxExpression_Window_VectorOfComplex::CoCreate(s, 3, 5, 1);
  ExpectComplex(ComplexValues(view), {CRec(3, -3), CRec(4, -4), CRec(5, -5), CRec(6, -6), CRec(7, -7)});
  EXPECT_EQ(TkyxMath::PData(view->ValueGet()), TkyxMath::PData(s->ValueGet()) + 3);
}

TEST(kyxMathUtils_Complex, IndexedWindowPicksListedElementsAndRefusesIndexesPastTheEnd) {
  // The index list gives the order and may repeat an entry; the result is as long as the list.
  CExpr s = Cv({CRec(0, 1), CRec(1, 2), CRec(2, 3)});
  CExpr w = TkyxExpression_Window_VectorOfComplex::CoCreate(s, TkyxMath::v("i", std::vector<uint32_t>{2, 0, 2}).v);
  EXPECT_EQ(w->OperatorGet(), "Window");
  ExpectComplex(ComplexValues(w), {CRec(2, 3), CRec(0, 1), CRec(2, 3)});

  // Index 3 lies just past three elements. The factory doesn't look into the index values, so the
  // error comes with the value request.
  CExpr bad = TkyxExpression_Window_VectorOfComplex::CoCreate(s, TkyxMath::v("i", std::vector<uint32_t>{1, 3}).v);
  EXPECT_THROW(bad->ValueGet(), ERangeError);
}

TEST(kyxMathUtils_Complex, PAddPadsAfterOrBeforeAndReturnsLongVectorsUnchanged) {
  // The 5 is a minimum length: two padding elements are missing and go after the data or, when
  // reversed, before it. The data keeps its order in both cases; reversed changes the side, not
  // the direction.
  CExpr v = Cv({CRec(1, 2), CRec(3, 4), CRec(5, 6)});
  CExpr after = TkyxExpression_PAdd_VectorOfComplex::CoCreate(v, 5, CRec(1, -1), false);
  CExpr before = TkyxExpression_PAdd_VectorOfComplex::CoCreate(v, 5, CRec(1, -1), true);
  EXPECT_EQ(after->OperatorGet(), "Supplement{Dim:>=5; def:1+i-1}");
  EXPECT_EQ(before->OperatorGet(), "Supplement{Dim:>=5; def:1+i-1; reversed}");
  EXPECT_EQ(after->ValueDimentionGet(), 5);
  ExpectComplex(ComplexValues(after), {CRec(1, 2), CRec(3, 4), CRec(5, 6), CRec(1, -1), CRec(1, -1)});
  ExpectComplex(ComplexValues(before), {CRec(1, -1), CRec(1, -1), CRec(1, 2), CRec(3, 4), CRec(5, 6)});
  // A vector that is already long enough gives back the same expression object, with no operator
  // around it.
  EXPECT_EQ(TkyxExpression_PAdd_VectorOfComplex::CoCreate(v, 3, CRec(0, 0), false).get(), v.get());
}

TEST(kyxMathUtils_Complex, SumDifferenceAndTheirChecks) {
  CExpr a = Cv({CRec(1, 2), CRec(3, 4)});
  CExpr b = Cv({CRec(10, 20), CRec(30, 40)});
  CExpr c = Cv({CRec(100, 200), CRec(300, 400)});
  // The addends stay three direct arguments of one operator and aren't nested in pairs.
  CExpr sum = TkyxExpression_Add_VectorOfComplex::CoCreate({a, b, c});
  EXPECT_EQ(sum->OperatorGet(), "Add");
  EXPECT_EQ(sum->ArgsGet()->CountGet(), 3);
  ExpectComplex(ComplexValues(sum), {CRec(111, 222), CRec(333, 444)});
  // The second argument is taken from the first, here b - a. The operator text is compared letter
  // by letter, so it must stay as spelled.
  CExpr diff = TkyxExpression_Subtract_VectorOfComplex::CoCreate(b, a);
  EXPECT_EQ(diff->OperatorGet(), "Subtrack");
  ExpectComplex(ComplexValues(diff), {CRec(9, 18), CRec(27, 36)});

  // A sum needs at least two addends, and operands must have equal lengths; the shorter one is
  // neither padded nor cut.
  CExpr five = Cv({CRec(1, 0), CRec(1, 0), CRec(1, 0), CRec(1, 0), CRec(1, 0)});
  CExpr four = Cv({CRec(1, 0), CRec(1, 0), CRec(1, 0), CRec(1, 0)});
  EXPECT_THROW(TkyxExpression_Add_VectorOfComplex::CoCreate({a}), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Add_VectorOfComplex::CoCreate({four, five}), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Subtract_VectorOfComplex::CoCreate(four, five), EAssertionFailed);
}

TEST(kyxMathUtils_Complex, QuotientsAndZeroDenominator) {
  // 1/i = -i. The form with a scalar numerator divides it by each element: 2/(1+i) = 1-i and
  // 2/(2i) = -i.
  CExpr q = TkyxExpression_Divide_VectorOfComplex::CoCreate(Cv({CRec(1, 0)}), Cv({CRec(0, 1)}));
  EXPECT_EQ(q->OperatorGet(), "Divide");
  ExpectComplex(ComplexValues(q), {CRec(0, -1)});
  CExpr qc = TkyxExpression_Divide_VectorOfComplex::CoCreate(CRec(2, 0), Cv({CRec(1, 1), CRec(0, 2)}));
  EXPECT_EQ(qc->OperatorGet(), "Divide((2, 0)/{c})");
  ExpectComplex(ComplexValues(qc), {CRec(1, -1), CRec(0, -1)});

  // A denominator (0, 0) makes every part 0/0; one whose squared norm
  // underflows to 0 divides a non-zero numerator by zero.
  CExpr zero = TkyxExpression_Divide_VectorOfComplex::CoCreate(Cv({CRec(1, 0)}), Cv({CRec(0, 0)}));
  EXPECT_THROW(zero->ValueGet(), EInvalidOp);
  // A failed calculation stores nothing: the next request tries again.
  EXPECT_THROW(zero->ValueGet(), EInvalidOp);
  // The squared norm would be 2e-400, far below the smallest double, so it becomes 0 while the
  // numerator's parts, 3e-200 and 1e-200, don't. That makes it a zero divide where the true zero
  // denominator is an invalid operation.
  CExpr tiny = TkyxExpression_Divide_VectorOfComplex::CoCreate(Cv({CRec(1, 2)}), Cv({CRec(1e-200, 1e-200)}));
  EXPECT_THROW(tiny->ValueGet(), EZeroDivide);
  CExpr tinyScalar = TkyxExpression_Divide_VectorOfComplex::CoCreate(CRec(1, 2), Cv({CRec(1e-200, 1e-200)}));
  EXPECT_THROW(tinyScalar->ValueGet(), EZeroDivide);
}

TEST(kyxMathUtils_Complex, ProductSplitsMoreThanTwoMultipliers) {
  CExpr a = Cv({CRec(1, 1), CRec(2, 0)});
  CExpr b = Cv({CRec(0, 1), CRec(1, 1)});
  CExpr c = Cv({CRec(2, 0), CRec(0, -1)});
  CExpr d = Cv({CRec(1, -1), CRec(3, 0)});
  // Four multipliers become a product of two arguments: an inner product that holds the first
  // three side by side, and the last one. Code that walks the argument list must expect this
  // nesting.
  CExpr p = TkyxExpression_Multiply_VectorOfComplex::CoCreate({a, b, c, d});
  EXPECT_EQ(p->OperatorGet(), "Multiply");
  ASSERT_EQ(p->ArgsGet()->CountGet(), 2);
  IRef<IkyxExpression> inner = p->ArgsGet()->ItemGet(0);
  EXPECT_EQ(inner->OperatorGet(), "Multiply");
  EXPECT_EQ(inner->ArgsGet()->CountGet(), 3);
  EXPECT_TRUE(p->ArgsGet()->ItemGet(1)->IsEqualTo(IRef<IkyxExpression>(d)));

  // The expected values are multiplied from left to right like the nested product, so the
  // comparison needs no tolerance.
  std::vector<CRec> expected;
  const std::vector<CRec> va = ComplexValues(a), vb = ComplexValues(b), vc = ComplexValues(c), vd = ComplexValues(d);
  for (size_t i = 0; i < va.size(); ++i) expected.push_back(((va[i] * vb[i]) * vc[i]) * vd[i]);
  ExpectComplex(ComplexValues(p), expected);

  // Refused are a single multiplier, multipliers of different lengths and an empty list.
  EXPECT_THROW(TkyxExpression_Multiply_VectorOfComplex::CoCreate({a}), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Multiply_VectorOfComplex::CoCreate({a, Cv({CRec(1, 0)})}), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Multiply_VectorOfComplex::CoCreate(std::span<const CExpr>()), EAssertionFailed);
}

TEST(kyxMathUtils_Complex, ProductKernelsRunInPlace) {
  // The target is first the left and then the right operand. Both parts of a complex product need
  // both parts of each operand, so a kernel that stored Re before computing Im would read a value
  // already overwritten.
  const std::vector<CRec> a = {CRec(1, 2), CRec(-3, 0.5)};
  const std::vector<CRec> b = {CRec(0.5, -1), CRec(2, 2)};
  const std::vector<CRec> expected = {a[0] * b[0], a[1] * b[1]};
  std::vector<CRec> first = a;
  TkyxExpression_Multiply_VectorOfComplex::Calculate_Buffer(first.data(), b.data(), first.data(), 2);
  ExpectComplex(first, expected);
  std::vector<CRec> second = b;
  TkyxExpression_Multiply_VectorOfComplex::Calculate_Buffer(a.data(), second.data(), second.data(), 2);
  ExpectComplex(second, expected);

  // Multiplying by i turns (re, im) into (-im, re): (1, 2) becomes (-2, 1) and (-3, 0.5) becomes
  // (-0.5, -3).
  std::vector<CRec> scaled = a;
  TkyxExpression_MultiplyByScalar_VectorOfComplex::Calculate_BufferC(scaled.data(), CRec(0, 1), scaled.data(), 2);
  ExpectComplex(scaled, {CRec(-2, 1), CRec(-0.5, -3)});
  // Real factors scale both parts alike, here by 2 and by -1.
  const double r[] = {2.0, -1.0};
  std::vector<CRec> real = a;
  TkyxExpression_Multiply_VectorOfComplex::Calculate_BufferR(real.data(), r, real.data(), 2);
  ExpectComplex(real, {CRec(2, 4), CRec(3, -0.5)});
}

TEST(kyxMathUtils_Complex, ScalarAndRealProducts) {
  CExpr v = Cv({CRec(1, -2), CRec(0.5, 4)});
  // The scalar is part of the operator text, while a vector of real factors is an argument and
  // leaves the text at plain "Multiply". The real vector must match the complex one in length.
  CExpr s = TkyxExpression_MultiplyByScalar_VectorOfComplex::CoCreate(2.5, v);
  EXPECT_EQ(s->OperatorGet(), "Multiply{2.5}");
  ExpectComplex(ComplexValues(s), {CRec(2.5, -5), CRec(1.25, 10)});
  CExpr r = TkyxExpression_MultiplyByReal_VectorOfComplex::CoCreate(Dv({3, -1}), v);
  EXPECT_EQ(r->OperatorGet(), "Multiply");
  ExpectComplex(ComplexValues(r), {CRec(3, -6), CRec(-0.5, -4)});
  EXPECT_THROW(TkyxExpression_MultiplyByReal_VectorOfComplex::CoCreate(Dv({1}), v), EAssertionFailed);
}

TEST(kyxMathUtils_Complex, CastsFromRealVectors) {
  // One real vector fills the chosen part and the other part becomes zero; with two vectors the
  // first gives Re and the second Im. The text records which part was filled, so the two single
  // casts of one vector differ.
  CExpr im = TkyxExpression_VectorOfDouble_To_VectorOfComplex::CoCreate(Dv({1, 2}), kyxcpImaginary);
  EXPECT_EQ(im->OperatorGet(), "Cast{(x)->((Re, Im))|x:R; Im=x;}");
  ExpectComplex(ComplexValues(im), {CRec(0, 1), CRec(0, 2)});
  CExpr re = TkyxExpression_VectorOfDouble_To_VectorOfComplex::CoCreate(Dv({1, 2}), kyxcpReal);
  EXPECT_EQ(re->OperatorGet(), "Cast{(x)->((Re, Im))|x:R; Re=x;}");
  ExpectComplex(ComplexValues(re), {CRec(1, 0), CRec(2, 0)});

  CExpr both = TkyxExpression_VectorOfDouble_To_VectorOfComplex::CoCreate(Dv({1, 2}), Dv({3, 4}));
  EXPECT_EQ(both->OperatorGet(), "Cast{(x),(y)->((Re, Im))|x:R;y:R;}");
  ExpectComplex(ComplexValues(both), {CRec(1, 3), CRec(2, 4)});
  EXPECT_THROW(TkyxExpression_VectorsOfDouble_To_VectorOfComplex::CoCreate(Dv({1, 2}), Dv({3})), EAssertionFailed);

  // A constant of no elements: the loop bound (length − 1) overflows.
  DExpr none = TkyxMath::v("none", std::span<const double>()).v;
  // Both casts accept vectors without elements when they are built and fail once the value is
  // requested.
  EXPECT_THROW(TkyxExpression_VectorOfDouble_To_VectorOfComplex::CoCreate(none, kyxcpReal)->ValueGet(), EIntOverflow);
  EXPECT_THROW(TkyxExpression_VectorsOfDouble_To_VectorOfComplex::CoCreate(none, none)->ValueGet(), EIntOverflow);
}

TEST(kyxMathUtils_Complex, PolarToRectangular) {
  // 2 at the angle π/2 should be 2i, but the double nearest π/2 has a cosine of about 6e-17. The
  // expected real part is therefore computed the same way and not written as 0.
  CExpr p = TkyxExpression_PolarToRectangual_VectorOfComplex::CoCreate(Dv({2, 1}), Dv({std::numbers::pi / 2, 0}));
  EXPECT_EQ(p->OperatorGet(), "PolarToRectangual");
  const std::vector<CRec> v = ComplexValues(p);
  EXPECT_DOUBLE_EQ(v[0].Re, 2 * std::cos(std::numbers::pi / 2));
  EXPECT_DOUBLE_EQ(v[0].Im, 2);
  EXPECT_DOUBLE_EQ(v[1].Re, 1);
  EXPECT_DOUBLE_EQ(v[1].Im, 0);
  // Unlike the casts, this factory refuses empty vectors itself.
  EXPECT_THROW(TkyxExpression_PolarToRectangual_VectorOfComplex::CoCreate(Dv({1}), Dv({1, 2})), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_PolarToRectangual_VectorOfComplex::CoCreate(TkyxExpression_VectorOfDouble::Empty(),
                                                                          TkyxExpression_VectorOfDouble::Empty()),
               EAssertionFailed);
}

TEST(kyxMathUtils_Complex, RunningIntegralIsACompensatedPlainSum) {
  // There is no step width and no halving of the end points: three ones give 1, 2, 3. The text and
  // shape match a running sum, and a single element comes back unchanged.
  ExpectComplex(ComplexValues(TkyxExpression_Integrate_VectorOfComplex::CoCreate(Cv({CRec(1, 0), CRec(1, 0), CRec(1, 0)}))),
                {CRec(1, 0), CRec(2, 0), CRec(3, 0)});
  ExpectComplex(ComplexValues(TkyxExpression_Integrate_VectorOfComplex::CoCreate(Cv({CRec(4, -2)}))), {CRec(4, -2)});
  CExpr none = TkyxMath::v("none", std::span<const CRec>()).v;
  EXPECT_THROW(TkyxExpression_Integrate_VectorOfComplex::CoCreate(none)->ValueGet(), EAssertionFailed);
  // 1 followed by ten thousand 1e-16: a plain sum stays at 1, the
  // compensated one reaches 1 + 1e-12.
  std::vector<CRec> small(10001, CRec(1e-16, -1e-16));
  // 1e-16 is less than half the gap between 1 and its neighbours, so each plain addition would
  // round away and the sum would miss by 1e-12. The limit of 1e-15 is a thousand times tighter.
  // The imaginary part repeats this with the opposite sign.
  small[0] = CRec(1, -1);
  std::vector<CRec> out(small.size());
  TkyxExpression_Integrate_VectorOfComplex::Calculate_Buffer(small.data(), out.data(), int32_t(small.size()));
  EXPECT_NEAR(out.back().Re, 1 + 1e-12, 1e-15);
  EXPECT_NEAR(out.back().Im, -1 - 1e-12, 1e-15);
}

TEST(kyxMathUtils_Complex, OperatorsOverEqualArgumentsShareOneValue) {
  CExpr a = Cv({CRec(1, 2), CRec(3, 4)});
  CExpr b = Cv({CRec(5, 6), CRec(7, 8)});
  // The two products are built separately, yet they compare equal and hand out the same value
  // object, so equality must cover everything that affects the result.
  CExpr p1 = TkyxExpression_Multiply_VectorOfComplex::CoCreate({a, b});
  CExpr p2 = TkyxExpression_Multiply_VectorOfComplex::CoCreate({a, b});
  EXPECT_TRUE(p1->IsEqualTo(IRef<IkyxExpression>(p2)));
  EXPECT_EQ(p1->ValueGet().get(), p2->ValueGet().get());
  // The arguments are the same and just the factor differs. If these two compared equal, one could
  // be given the value of the other.
  CExpr s1 = TkyxExpression_MultiplyByScalar_VectorOfComplex::CoCreate(1, a);
  CExpr s2 = TkyxExpression_MultiplyByScalar_VectorOfComplex::CoCreate(2, a);
  EXPECT_FALSE(s1->IsEqualTo(IRef<IkyxExpression>(s2)));
}

// --- Argument-value maps -----------------------------------------------------------------

TEST(kyxMathUtils_Complex, ArgValueMapKeepsPairsInOrder) {
  // The arguments are deliberately unsorted: the map keeps the pairs in the order given, and
  // position i pairs x[i] with f[i].
  DExpr x = Dv({3, 1, 2});
  DExpr f = Dv({30, 10, 20});
  IRef<IkyxExpression_MapOfDouble> m = TkyxExpression_ArgValueVectors_To_MapOfDouble::CoCreate(x, f);
  EXPECT_EQ(m->OperatorGet(), "Map{x#1->f(x)#2}");
  EXPECT_EQ(m->ValueElementCountGet(), 3);
  IRef<IkyxMapOfDouble> value = m->ValueGet();
  ASSERT_EQ(value->ElementCountGet(), 3);
  const double args[] = {3, 1, 2}, values[] = {30, 10, 20};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(value->ArgGet(i), args[i]);
    EXPECT_EQ(value->ValueGet(i), values[i]);
  }
  IRef<IkyxExpression_MapOfDouble> same = TkyxExpression_ArgValueVectors_To_MapOfDouble::CoCreate(x, f);
  // Swapping the vectors swaps arguments and values, so the order of the two counts towards
  // equality.
  IRef<IkyxExpression_MapOfDouble> swapped = TkyxExpression_ArgValueVectors_To_MapOfDouble::CoCreate(f, x);
  EXPECT_TRUE(m->IsEqualTo(IRef<IkyxExpression>(same)));
  EXPECT_FALSE(m->IsEqualTo(IRef<IkyxExpression>(swapped)));
  // Vectors of four and five elements can't be paired, and the factory refuses them.
  EXPECT_THROW(TkyxExpression_ArgValueVectors_To_MapOfDouble::CoCreate(Dv({1, 2, 3, 4}), Dv({1, 2, 3, 4, 5})),
               EAssertionFailed);
}

// --- Regression --------------------------------------------------------------------------

using TRegression = TkyxExpression_LinearRegressionCoeffs_VectorOfDouble;

TEST(kyxMathUtils_Complex, RegressionLineAndDeterminationOfSmallCases) {
  // The result has two elements, the intercept and then the slope: the points lie on y = 1 + 2x.
  DExpr line = TRegression::CoCreate(Dv({0, 1, 2}), Dv({1, 3, 5}));
  EXPECT_EQ(line->OperatorGet(), "LinearRegressionCoeffs");
  EXPECT_EQ(line->ValueDimentionGet(), 2);
  EXPECT_EQ(ComplexValues(line), (std::vector<double>{1, 2}));

  // The second case is a flat line. Its y values have no spread, so a determination coefficient
  // computed as a quotient would be 0/0; the kernels report 1 for this perfect fit.
  struct TCase {
    std::vector<double> x, y;
    double y0, k, r2;
  } cases[] = {
      {{0, 1, 2}, {1, 3, 5}, 1, 2, 1},
      {{1, 2, 3}, {5, 5, 5}, 5, 0, 1},
  };
  for (const TCase& c : cases) {
    // The determination starts at -1, a value it can't take here, so an output that was left
    // unwritten would show.
    double y0 = 0, k = 0, r2 = -1;
    TRegression::Calculate_Buffer(c.x.data(), c.y.data(), y0, k, 3, &r2);
    EXPECT_DOUBLE_EQ(y0, c.y0);
    EXPECT_DOUBLE_EQ(k, c.k);
    EXPECT_DOUBLE_EQ(r2, c.r2);
    // The raw kernel gets the same points but a wider absolute limit, while the kernel above must
    // agree within a few ulps.
    double raw0 = 0, rawK = 0, rawR2 = -1;
    TRegression::Calculate_Buffer_Raw(c.x.data(), c.y.data(), raw0, rawK, 3, &rawR2);
    EXPECT_NEAR(raw0, c.y0, 1e-12);
    EXPECT_NEAR(rawK, c.k, 1e-12);
    EXPECT_NEAR(rawR2, c.r2, 1e-12);
  }

  // A line needs two points, and the vectors must match in length. Two points with the same x pass
  // the factory, but both sums behind the slope are then 0, and 0/0 is an invalid operation when
  // the value is requested.
  EXPECT_THROW(TRegression::CoCreate(Dv({1}), Dv({1})), EAssertionFailed);
  EXPECT_THROW(TRegression::CoCreate(Dv({1, 2}), Dv({1, 2, 3})), EAssertionFailed);
  EXPECT_THROW(TRegression::CoCreate(Dv({2, 2}), Dv({1, 3}))->ValueGet(), EInvalidOp);
}

TEST(kyxMathUtils_Complex, RegressionExtraOutputs) {
  // The extremes occur twice on purpose: x has its minimum at 1 and 2 and its maximum at 3 and 4,
  // y at 2 and 3 and at 1 and 4. The first position is reported in each case.
  const double x[] = {3, 1, 1, 4, 4};
  const double y[] = {2, 7, -1, -1, 7};
  double y0, k, xMin = -1, xMax = -1, yMin = -1, yMax = -1, xMean = 0, yMean = 0, det = 0, unused = 99;
  // An output record ties a requested quantity to a variable that receives it, as a double even
  // for an index. When a quantity is requested twice the later record wins, so the first variable
  // keeps its 99.
  const TRegression::_tOutput outputs[] = {
      TRegression::_tOutput::XMinIndex(unused), TRegression::_tOutput::XMinIndex(xMin),
      TRegression::_tOutput::XMaxIndex(xMax),   TRegression::_tOutput::YMinIndex(yMin),
      TRegression::_tOutput::YMaxIndex(yMax),   TRegression::_tOutput::XMean(xMean),
      TRegression::_tOutput::YMean(yMean),      TRegression::_tOutput::Coeff_Det(det),
  };
  TRegression::Calculate_BufferEx(x, y, y0, k, 5, outputs);
  EXPECT_EQ(unused, 99);  // replaced by the later record of the same output
  EXPECT_EQ(xMin, 1);
  EXPECT_EQ(xMax, 3);
  EXPECT_EQ(yMin, 2);
  EXPECT_EQ(yMax, 1);
  // The means are 13/5 and 14/5.
  EXPECT_DOUBLE_EQ(xMean, 2.6);
  EXPECT_DOUBLE_EQ(yMean, 2.8);
  // A second kernel fits the same points; line and determination must agree to 1e-12.
  double y0b, kb, detb;
  TRegression::Calculate_Buffer_Normalized_bkp(x, y, y0b, kb, 5, &detb);
  EXPECT_NEAR(y0, y0b, 1e-12);
  EXPECT_NEAR(k, kb, 1e-12);
  EXPECT_NEAR(det, detb, 1e-12);
}

// The fit from the caller's own sums is the compensated fit bit for bit,
// with and without R² (two loop shapes), near and far from the origin.
TEST(kyxMathUtils_Complex, RegressionFromSumsMatchesTheNormalizedFitBitForBit) {
  // Comparing the bytes is stricter than ==, which treats 0.0 and -0.0 as equal; it also lets two
  // identical NaN results match.
  const auto bits = [](double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  };
  // The fixed sets cover a plain line, repeated x with constant y, and values from 1e-300 up to
  // 4e15, where the order of rounding matters most.
  std::vector<std::vector<double>> xs = {{0, 1, 2}, {5, 5, 6}, {3.5e12, 1, -7e-3, 2e15, 4}};
  std::vector<std::vector<double>> ys = {{1, 3, 5}, {2, 2, 2}, {1e-300, 9e12, 3, -4e15, 5e-7}};
  uint64_t state = 12345;
  for (int n : {2, 17, 250, 625}) {
    std::vector<double> x, y;
    for (int i = 0; i < n; ++i) {
      // The fixed seed and the unsigned arithmetic, which wraps at 64 bits, give the same data on
      // each run. The shift by 40 leaves up to 2^24 of scatter against steps of 1e6, so x isn't
      // sorted; the shift by 44 leaves less than 2^20 against steps of 4e6, so y keeps rising.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      x.push_back(1e6 * i + static_cast<double>(state >> 40));
      y.push_back(3.6e12 + 4e6 * i + static_cast<double>(state >> 44));
    }
    xs.push_back(x);
    ys.push_back(y);
  }
  for (size_t c = 0; c < xs.size(); ++c) {
    SCOPED_TRACE(c);
    const int32_t n = static_cast<int32_t>(xs[c].size());
    // The sums start from element 0 and then add the rest in index order. Rounding depends on that
    // order, so another one could break the bitwise match even though the total is mathematically
    // the same.
    TkyxSum_Compensated sx = xs[c][0];
    TkyxSum_Compensated sy = ys[c][0];
    for (int32_t j = 1; j < n; ++j) {
      sx = sx + xs[c][j];
      sy = sy + ys[c][j];
    }
    // Slots 0 to 4 are intercept, slope, mean of x, mean of y and determination. Without the last
    // request slot 4 stays 0 in both arrays, so the loop over five slots still holds.
    for (bool withR2 : {true, false}) {
      double r[5] = {};
      double f[5] = {};
      std::vector<TRegression::_tOutput> ro = {TRegression::_tOutput::XMean(r[2]), TRegression::_tOutput::YMean(r[3])};
      std::vector<TRegression::_tOutput> fo = {TRegression::_tOutput::XMean(f[2]), TRegression::_tOutput::YMean(f[3])};
      if (withR2) {
        ro.push_back(TRegression::_tOutput::Coeff_Det(r[4]));
        fo.push_back(TRegression::_tOutput::Coeff_Det(f[4]));
      }
      TRegression::Calculate_Buffer_Normalized(xs[c].data(), ys[c].data(), r[0], r[1], n, ro);
      TRegression::Calculate_Buffer_Normalized_FromSums(xs[c].data(), ys[c].data(), sx, sy, f[0], f[1], n, fo);
      for (int i = 0; i < 5; ++i) EXPECT_EQ(bits(f[i]), bits(r[i])) << i << ": " << f[i] << " vs " << r[i];
    }
  }
}

TEST(kyxMathUtils_Complex, RegressionMatchesPolyfitAndLinregress) {
  const std::vector<double> x = Real("reg_x");
  const std::vector<double> y = Real("reg_y");
  // The stored coefficients are the intercept, the slope and the determination. The intercept gets
  // a limit with a relative part, the other two an absolute one.
  const std::vector<double> expected = Real("reg_coeffs");
  DExpr fit = TRegression::CoCreate(Dv(x), Dv(y));
  const std::vector<double> coeffs = ComplexValues(fit);
  EXPECT_NEAR(coeffs[0], expected[0], 1e-9 * std::fabs(expected[0]) + 1e-9);
  EXPECT_NEAR(coeffs[1], expected[1], 1e-11);
  double y0, k, det;
  TRegression::Calculate_Buffer(x.data(), y.data(), y0, k, int32_t(x.size()), &det);
  EXPECT_NEAR(det, expected[2], 1e-12);
}

// --- Spectral transforms -----------------------------------------------------------------

TEST(kyxMathUtils_Complex, NextPow2NeverGoesBelowTwo) {
  // The pairs are input and result. A power of two is returned unchanged, and 0 and 1 are raised
  // to 2.
  const uint32_t cases[][2] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024}, {1025, 2048}};
  for (const auto& c : cases) EXPECT_EQ(kyxNextPow2(c[0]), c[1]) << c[0];
}

TEST(kyxMathUtils_Complex, RealFFTMatchesNumpyRfft) {
  // 100 samples are padded with zeros to 128, and a real signal's spectrum keeps the bins 0 to
  // N/2, which makes 65. The 8 samples need no padding and give 5 bins.
  for (int n : {8, 100}) {
    const std::vector<double> x = Real("fftr_x_" + std::to_string(n));
    CExpr X = TkyxExpression_FFT_VectorOfComplex::CoCreateExt(Dv(x));
    EXPECT_EQ(X->OperatorGet(), "FFT_r");
    EXPECT_EQ(X->ValueDimentionGet(), int32_t(kyxNextPow2(uint32_t(n)) / 2 + 1));
    ComplexExpectClose(ComplexValues(X), Complex("fftr_X_" + std::to_string(n)));
  }
  // Only the extended factory pads.
  EXPECT_THROW(TkyxExpression_FFT_VectorOfComplex::CoCreate(Dv(std::vector<double>(1000, 1.0))), EAssertionFailed);
  // 1000 samples become 1024 and so 513 bins. Bin 0 is the plain sum of the samples, so the
  // padding leaves it at 1000.
  CExpr padded = TkyxExpression_FFT_VectorOfComplex::CoCreateExt(Dv(std::vector<double>(1000, 1.0)));
  EXPECT_EQ(padded->ValueDimentionGet(), 513);
  EXPECT_DOUBLE_EQ(ComplexValues(padded)[0].Re, 1000);
}

TEST(kyxMathUtils_Complex, RealFFTOfSmallFramesAndSharedIdentity) {
  // A constant signal has its whole sum in bin 0, and the other bins cancel out to rounding error.
  CExpr ones = TkyxExpression_FFT_VectorOfComplex::CoCreate(Dv(std::vector<double>(1024, 1.0)));
  const std::vector<CRec> spectrum = ComplexValues(ones);
  ASSERT_EQ(spectrum.size(), 513u);
  EXPECT_DOUBLE_EQ(spectrum[0].Re, 1024);
  for (size_t k = 1; k < spectrum.size(); ++k) EXPECT_NEAR(std::hypot(spectrum[k].Re, spectrum[k].Im), 0, 1e-9) << k;

  // An impulse at index 1 gives e^(-2πik/4), that is 1, -i, -1, which pins the minus sign of the
  // real transform.
  DExpr frame = Dv({0, 1, 0, 0});
  ExpectComplex(ComplexValues(TkyxExpression_FFT_VectorOfComplex::CoCreate(frame)), {CRec(1, 0), CRec(0, -1), CRec(-1, 0)}, 1e-15);
  // At a length that is already a power of two the extended factory has nothing to pad, so both
  // factories must give equal expressions.
  CExpr a = TkyxExpression_FFT_VectorOfComplex::CoCreate(frame);
  CExpr b = TkyxExpression_FFT_VectorOfComplex::CoCreateExt(frame);
  EXPECT_TRUE(a->IsEqualTo(IRef<IkyxExpression>(b)));
}

TEST(kyxMathUtils_Complex, BufferPrepareWidensInPlace) {
  // The complex buffer starts at the signal's own memory.
  std::vector<double> memory = {1, 2, 3, 0, 0, 0, 0, 0};
  // Four complex records cover exactly the eight doubles. Record 0 takes the places of the samples
  // 1 and 2, so widening from the front would destroy the 2 before it was read. The unused last
  // record must come out as zero.
  auto* buffer = reinterpret_cast<CRec*>(memory.data());
  TkyxExpression_FFT_VectorOfComplex::BufferPrepare(buffer, 4, memory.data(), 3);
  ExpectComplex(std::vector<CRec>(buffer, buffer + 4), {CRec(1, 0), CRec(2, 0), CRec(3, 0), CRec(0, 0)});
  // Room for two records can't take three samples, so the call is refused.
  std::vector<CRec> out(4, CRec(9, 9));
  EXPECT_THROW(TkyxExpression_FFT_VectorOfComplex::BufferPrepare(out.data(), 2, memory.data(), 3), EAssertionFailed);
}

TEST(kyxMathUtils_Complex, ComplexFFTUsesThePlusSign) {
  // The same impulse at index 1 gives 1, i, -1, -i here, the conjugate of what the real transform
  // gives. Code that combines the two must allow for the opposite signs.
  CExpr X = TkyxExpression_FFTC_VectorOfComplex::CoCreate(Cv(Complex("fftc_x")));
  EXPECT_EQ(X->OperatorGet(), "FFT_c");
  ComplexExpectClose(ComplexValues(X), Complex("fftc_X"));
  ExpectComplex(ComplexValues(TkyxExpression_FFTC_VectorOfComplex::CoCreate(Cv({CRec(0, 0), CRec(1, 0), CRec(0, 0), CRec(0, 0)}))),
                {CRec(1, 0), CRec(0, 1), CRec(-1, 0), CRec(0, -1)}, 1e-15);
  ExpectComplex(ComplexValues(TkyxExpression_FFTC_VectorOfComplex::CoCreate(Cv({CRec(1, 0), CRec(0, 0), CRec(0, 0), CRec(0, 0)}))),
                {CRec(1, 0), CRec(1, 0), CRec(1, 0), CRec(1, 0)});
  // Three elements aren't a power of two, and this factory doesn't pad.
  EXPECT_THROW(TkyxExpression_FFTC_VectorOfComplex::CoCreate(Cv({CRec(1, 0), CRec(0, 0), CRec(0, 0)})), EAssertionFailed);

  // FFT_c then iFFTc reverses the signal in time.
  CExpr abcd = Cv({CRec(1, 1), CRec(2, 0), CRec(3, -1), CRec(4, 2)});
  CExpr back = TkyxExpression_iFFT_VectorOfComplex::CoCreate(TkyxExpression_FFTC_VectorOfComplex::CoCreate(abcd), 0);
  ExpectComplex(ComplexValues(back), {CRec(1, 1), CRec(4, 2), CRec(3, -1), CRec(2, 0)}, 1e-14);
}

TEST(kyxMathUtils_Complex, ComplexInverseFFTMatchesNumpyWithShifts) {
  CExpr spectrum = Cv(Complex("ifftc_X"));
  // The shift is part of the reference array's name, its minus sign included, as in "ifftc_y_-3".
  for (int shift : {0, 5, -3}) {
    CExpr y = TkyxExpression_iFFT_VectorOfComplex::CoCreate(spectrum, shift);
    ComplexExpectClose(ComplexValues(y), Complex("ifftc_y_" + std::to_string(shift)));
  }
  // A shift of 0 is left out of the operator text, while other shifts appear with their sign.
  EXPECT_EQ(TkyxExpression_iFFT_VectorOfComplex::CoCreate(spectrum, 0)->OperatorGet(), "iFFTc");
  EXPECT_EQ(TkyxExpression_iFFT_VectorOfComplex::CoCreate(spectrum, 3)->OperatorGet(), "iFFTc{shift: 3}");
  EXPECT_EQ(TkyxExpression_iFFT_VectorOfComplex::CoCreate(spectrum, -3)->OperatorGet(), "iFFTc{shift: -3}");

  // A flat spectrum is an impulse at 0, which makes the shift visible: 3 moves it to index 3, and
  // -3 wraps round the end to 16 - 3 = 13.
  CExpr flat = Cv(std::vector<CRec>(16, CRec(1, 0)));
  for (auto [shift, at] : {std::pair{0, 0}, std::pair{3, 3}, std::pair{-3, 13}}) {
    const std::vector<CRec> y = ComplexValues(TkyxExpression_iFFT_VectorOfComplex::CoCreate(flat, shift));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(y[size_t(i)].Re, i == at ? 1.0 : 0.0, 1e-15) << shift << " " << i;
  }
  EXPECT_THROW(TkyxExpression_iFFT_VectorOfComplex::CoCreate(Cv(std::vector<CRec>(12)), 0), EAssertionFailed);
}

TEST(kyxMathUtils_Complex, HilbertThenInverseGivesScipyAnalyticSignal) {
  const std::vector<double> x = Real("hilbert_x");
  // The real transform supplies the bins 0 to N/2, the Hilbert step turns them into a full
  // one-sided spectrum, and the complex inverse of that is the analytic signal.
  CExpr half = TkyxExpression_FFT_VectorOfComplex::CoCreate(Dv(x));
  CExpr analytic =
      TkyxExpression_iFFT_VectorOfComplex::CoCreate(TkyxExpression_HilbertFFT_VectorOfComplex::CoCreate(half), 0);
  ComplexExpectClose(ComplexValues(analytic), Complex("hilbert_analytic"));
}

TEST(kyxMathUtils_Complex, HilbertSpectrumShapes) {
  // 513 bins stand for N = 2·(513 - 1) = 1024. Bin 0 and bin 512 are kept, those between are
  // doubled, as in (2, -1) to (4, -2) at bin 1, and those from 513 on are zero.
  std::vector<CRec> half(513);
  for (size_t k = 0; k < half.size(); ++k) half[k] = CRec(double(k) + 1, -double(k));
  CExpr h = TkyxExpression_HilbertFFT_VectorOfComplex::CoCreate(Cv(half));
  EXPECT_EQ(h->OperatorGet(), "HilbertFFT");
  EXPECT_EQ(h->ValueDimentionGet(), 1024);
  const std::vector<CRec> v = ComplexValues(h);
  ASSERT_EQ(v.size(), 1024u);
  ExpectComplex({v[0], v[1], v[511], v[512], v[513], v[1023]},
                {half[0], CRec(4, -2), CRec(1024, -1022), half[512], CRec(0, 0), CRec(0, 0)});

  // A full spectrum: only bins 0..N/2 are read.
  std::vector<CRec> full(1024, CRec(7, 7));
  for (size_t k = 0; k < 513; ++k) full[k] = half[k];
  ExpectComplex(ComplexValues(TkyxExpression_HilbertFFT_VectorOfComplex::CoCreate(Cv(full))), v);
  // With two bins there is nothing between the first and the middle one, so nothing is doubled.
  ExpectComplex(ComplexValues(TkyxExpression_HilbertFFT_VectorOfComplex::CoCreate(Cv({CRec(1, 2), CRec(3, 4)}))),
                {CRec(1, 2), CRec(3, 4)});
  // Six is neither a power of two nor one more than a power of two, so it fits neither a full nor
  // a half spectrum.
  EXPECT_THROW(TkyxExpression_HilbertFFT_VectorOfComplex::CoCreate(Cv(std::vector<CRec>(6))), EAssertionFailed);
  std::vector<CRec> buffer(5);
  EXPECT_THROW(TkyxExpression_HilbertFFT_VectorOfComplex::Calculate_Buffer(buffer.data(), 5, buffer.data(), 8),
               EAssertionFailed);
}

TEST(kyxMathUtils_Complex, SymmetricConjugateCompletesHalfSpectra) {
  std::vector<CRec> half(513);
  // The real part is the bin's own number and the imaginary part is never zero, so both the source
  // bin and the conjugation can be read off the result.
  for (size_t k = 0; k < half.size(); ++k) half[k] = CRec(double(k), double(k) + 0.5);
  CExpr x = Cv(half);
  // Bin N - k becomes the conjugate of bin k: 1023 comes from 1 and 513 from 511. Bin 512 is its
  // own mirror and is copied as it is.
  CExpr full = TkyxExpression_SymmetricConjugate_VectorOfComplex::CoCreate(x, 1024);
  EXPECT_EQ(full->OperatorGet(), "symm_conj{0..1024}");
  const std::vector<CRec> v = ComplexValues(full);
  ExpectComplex({v[0], v[1], v[512], v[1023], v[513]},
                {half[0], half[1], half[512], half[1].Conjugate(), half[511].Conjugate()});
  // At length 1026 the mirror of bin k is 1026 - k, so 515 comes from 511 and 1025 from 1. The two
  // bins between, 513 and 514, are zero.
  const std::vector<CRec> longer = ComplexValues(TkyxExpression_SymmetricConjugate_VectorOfComplex::CoCreate(x, 1026));
  ExpectComplex({longer[512], longer[513], longer[514], longer[515], longer[1025]},
                {half[512], CRec(0, 0), CRec(0, 0), half[511].Conjugate(), half[1].Conjugate()});
  // An odd length has no middle bin and is refused.
  EXPECT_THROW(TkyxExpression_SymmetricConjugate_VectorOfComplex::CoCreate(x, 1025), EAssertionFailed);

  // In place only the mirrored half is written.
  std::vector<CRec> buffer = {CRec(1, 1), CRec(2, 2), CRec(3, 3), CRec(9, 9)};
  TkyxExpression_SymmetricConjugate_VectorOfComplex::Calculate_Buffer(buffer.data(), 3, buffer.data(), 4);
  ExpectComplex(buffer, {CRec(1, 1), CRec(2, 2), CRec(3, 3), CRec(2, -2)});
}

TEST(kyxMathUtils_Complex, AveragedWindowedFFTMatchesNumpy) {
  CExpr avg = TkyxExpression_FFTAvg_Windowed_VectorOfComplex::CoCreate(Dv(Real("avg_x")), Dv(Real("avg_w")), 0.25);
  // The text names just the overlap ratio; the signal and the window are arguments of the
  // expression.
  EXPECT_EQ(avg->OperatorGet(), "FFT_AVG_w{0.25}");
  EXPECT_EQ(avg->ValueDimentionGet(), 32);
  ComplexExpectClose(ComplexValues(avg), Complex("avg_X"));
  // This looks at the reference data alone: its average was taken over five frames.
  EXPECT_EQ(Real("avg_frames")[0], 5);
}

TEST(kyxMathUtils_Complex, AveragedWindowedFFTFrameCounts) {
  // A constant signal under a unit window: each full frame's bin 0 is W, a
  // trailing frame's bin 0 is its sample count, and bin 0 of the result is
  // the mean of those.
  struct TCase {
    // w is the window length, l the signal length, ratio the overlap of neighbouring frames and
    // bin0 the expected bin 0. The second and third case differ by one sample and fix the limit
    // for a trailing frame: 512 samples, half the window, count as a frame, and 511 don't.
    int w, l;
    double ratio;
    double bin0;
  } cases[] = {
      {1024, 4096, 0.5, (7 * 1024 + 512) / 8.0},  // H 512, F 7 + a half frame
      {1024, 2560, 0.0, (2 * 1024 + 512) / 3.0},  // r = 512: a third frame
      {1024, 2559, 0.0, 1024.0},                  // r = 511: two frames only
      {10, 5, 0.25, 5.0},                         // shorter than the window: no division
  };
  for (const TCase& c : cases) {
    CExpr avg = TkyxExpression_FFTAvg_Windowed_VectorOfComplex::CoCreate(
        Dv(std::vector<double>(size_t(c.l), 1.0)), Dv(std::vector<double>(size_t(c.w), 1.0)), c.ratio);
    // The result has the window length raised to a power of two, so a window of 10 gives 16 bins,
    // however long the signal is.
    EXPECT_EQ(avg->ValueDimentionGet(), int32_t(kyxNextPow2(uint32_t(c.w))));
    EXPECT_NEAR(ComplexValues(avg)[0].Re, c.bin0, 1e-9) << c.w << " " << c.l;
  }
  // An overlap from 0 up to and including 0.75 is accepted; values just outside are refused by the
  // factory.
  EXPECT_NO_THROW(TkyxExpression_FFTAvg_Windowed_VectorOfComplex::CoCreate(Dv({1}), Dv({1}), 0.75));
  EXPECT_THROW(TkyxExpression_FFTAvg_Windowed_VectorOfComplex::CoCreate(Dv({1}), Dv({1}), 0.7500001), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_FFTAvg_Windowed_VectorOfComplex::CoCreate(Dv({1}), Dv({1}), -0.1), EAssertionFailed);
  // A hop of zero cannot count frames.
  CExpr stuck = TkyxExpression_FFTAvg_Windowed_VectorOfComplex::CoCreate(Dv({1, 2, 3}), Dv({1, 1}), 0.75);
  // A window of 2 with an overlap of 0.75 advances by half a sample, which becomes 0 as a whole
  // number. The factory lets this pass, and counting the frames then divides by zero.
  EXPECT_THROW(stuck->ValueGet(), EDivByZero);
}

// --- Inverse FFT into a real signal ------------------------------------------------------

using TiFFT = TkyxExpression_iFFT_VectorOfDouble;

TEST(kyxMathUtils_Complex, RealInverseFFTFactoryChecks) {
  // 513 bins are read as a half spectrum and 1024 as a full one, both for 1024 samples, while 1000
  // fits neither form. The length may not exceed the transform, and a shift may reach 512
  // backwards but not 513 forwards.
  struct TCase {
    int bins, shift, length;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {513, 0, 0, nullptr},
      {1024, 0, 0, nullptr},
      {1000, 0, 0, "Invalid spectrum dimention"},
      {513, 0, 2048, "Invalid result dimention"},
      {513, 513, 0, "Invalid shift"},
      {513, -512, 0, nullptr},
      {513, 0, 1024, nullptr},
  };
  for (const TCase& c : cases) {
    CExpr spectrum = Cv(std::vector<CRec>(size_t(c.bins)));
    if (c.error == nullptr) {
      EXPECT_NO_THROW(TiFFT::CoCreate(spectrum, c.shift, c.length)) << c.bins;
    } else {
      // The message is compared as well as the type, because three different checks raise the same
      // exception. Getting past the call is itself a failure, hence the ADD_FAILURE behind it.
      try {
        TiFFT::CoCreate(spectrum, c.shift, c.length);
        ADD_FAILURE() << c.error;
      } catch (const EInvalidArgument& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
    }
  }
  // An empty spectrum fails in the factory, with an overflow and not with one of the messages
  // above.
  EXPECT_THROW(TiFFT::CoCreate(TkyxExpression_VectorOfComplex::Empty(), 0, 0), EIntOverflow);
  // Both forms of the spectrum give 1024 samples when no length is asked for.
  EXPECT_EQ(TiFFT::CoCreate(Cv(std::vector<CRec>(513)), 0, 0)->ValueDimentionGet(), 1024);
  EXPECT_EQ(TiFFT::CoCreate(Cv(std::vector<CRec>(1024)), 0, 0)->ValueDimentionGet(), 1024);
  // A result of one sample passes the factory, not the transform.
  EXPECT_THROW(TiFFT::CoCreate(Cv(std::vector<CRec>(513)), 0, 1)->ValueGet(), EAssertionFailed);
}

TEST(kyxMathUtils_Complex, RealInverseFFTTextsNameEveryParameter) {
  CExpr spectrum = Cv(std::vector<CRec>(33));
  // Length and shift appear in the text just when they aren't 0, the length in brackets and the
  // shift behind >>.
  EXPECT_EQ(TiFFT::CoCreate(spectrum, 0, 0)->OperatorGet(), "iFFT");
  EXPECT_EQ(TiFFT::CoCreate(spectrum, 0, 40)->OperatorGet(), "iFFT{[40]}");
  EXPECT_EQ(TiFFT::CoCreate(spectrum, -5, 0)->OperatorGet(), "iFFT{>>-5}");
  EXPECT_EQ(TiFFT::CoCreate(spectrum, 3, 40)->OperatorGet(), "iFFT{[40]>>3}");
  // The lengths 40 and 41 must not compare equal, since equal expressions share one value.
  DExpr a = TiFFT::CoCreate(spectrum, 0, 40);
  DExpr b = TiFFT::CoCreate(spectrum, 0, 41);
  EXPECT_FALSE(a->IsEqualTo(IRef<IkyxExpression>(b)));
}

TEST(kyxMathUtils_Complex, RealInverseFFTMatchesNumpyIrfftAndRoll) {
  CExpr half = Cv(Complex("ifft_X_half"));
  CExpr full = Cv(Complex("ifft_X_full"));
  // The half and the full spectrum are held against the same array, whose name carries shift and
  // length; the pair 3 and 40 shows the two combined.
  for (auto [shift, length] : {std::pair{0, 0}, std::pair{7, 0}, std::pair{-5, 0}, std::pair{3, 40}}) {
    const std::vector<double> expected = Real("ifft_y_" + std::to_string(shift) + "_" + std::to_string(length));
    ComplexExpectClose(ComplexValues(TiFFT::CoCreate(half, shift, length)), expected);
    ComplexExpectClose(ComplexValues(TiFFT::CoCreate(full, shift, length)), expected);
  }
}

TEST(kyxMathUtils_Complex, RealInverseFFTOfImpulsesAndConstants) {
  // The inverse divides by N, so 1024 in bin 0 alone becomes a constant signal of 1.
  std::vector<CRec> dc(513);
  dc[0] = CRec(1024, 0);
  for (double v : ComplexValues(TiFFT::CoCreate(Cv(dc), 0, 0))) EXPECT_NEAR(v, 1.0, 1e-12);
  // Ones in every bin give an impulse at 0 for both forms of the spectrum; the shift moves it to
  // 5, or with -3 round the end to 1021.
  for (int bins : {513, 1024}) {
    CExpr ones = Cv(std::vector<CRec>(size_t(bins), CRec(1, 0)));
    for (auto [shift, at] : {std::pair{0, 0}, std::pair{5, 5}, std::pair{-3, 1021}}) {
      const std::vector<double> y = ComplexValues(TiFFT::CoCreate(ones, shift, 0));
      for (int i = 0; i < 1024; ++i) EXPECT_NEAR(y[size_t(i)], i == at ? 1.0 : 0.0, 1e-12) << bins << " " << i;
    }
  }
}

// --- Numeric factory and complex records ------------------------------------------------

TEST(kyxMathUtils_Complex, FFTFrequenciesMatchRfftfreq) {
  // The second argument may be the transform length or the number of bins, so 1024 and 513 give
  // the same frequencies, as do 8 and 5. Twelve is neither and is refused.
  ComplexExpectClose(TkyxMath::FFTFrequencies(48000, 1024).ToArray(), Real("freq_48000_1024"));
  ComplexExpectClose(TkyxMath::FFTFrequencies(48000, 513).ToArray(), Real("freq_48000_1024"));
  EXPECT_EQ(TkyxMath::FFTFrequencies(44100, 8).ToArray(), Real("freq_44100_8"));
  EXPECT_EQ(TkyxMath::FFTFrequencies(44100, 5).ToArray(), Real("freq_44100_8"));
  EXPECT_THROW(TkyxMath::FFTFrequencies(44100, 12), EAssertionFailed);
}

TEST(kyxMathUtils_Complex, FactoryFFTAndInverseRoundTrip) {
  const std::vector<double> x = Real("fftr_x_100");
  // The 100 samples are padded to 128 and give 65 bins. The inverse returns all 128 samples, so
  // the last 28 must be zero, unless a length is passed as in the final check.
  TkyxMath::tComplex::tVector X = TkyxMath::FFT(TkyxMath::v("x", std::span<const double>(x)));
  EXPECT_EQ(X.ValueDimention(), 65);
  std::vector<double> y = TkyxMath::iFFT(X).ToArray();
  ASSERT_EQ(y.size(), 128u);
  for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], i < x.size() ? x[i] : 0.0, 1e-12) << i;
  EXPECT_EQ(X.iFFT(3, 100).ValueDimention(), 100);
}

TEST(kyxMathUtils_Complex, ComplexRecordOperatorsBuildTheirOperators) {
  using tC = TkyxMath::tComplex::tVector;
  const tC a = TkyxMath::v("a", std::vector<CRec>{CRec(1, 2), CRec(3, 4), CRec(5, 6)});
  const tC b = TkyxMath::v("b", std::vector<CRec>{CRec(2, 0), CRec(0, 1), CRec(1, 1)});
  const TkyxMath::tDouble::tVector r = TkyxMath::v("r", {2, 3, 4});
  // Each row holds a result built by one operator or method, the operator text expected for it and
  // its elements. Division by a number is expected as multiplication by the reciprocal, so a / 2.0
  // and 0.5 * a have the same text. The {c} in the quotient's text is fixed and isn't the name of
  // the divisor, which is b.
  struct TCase {
    tC record;
    const char* text;
    std::vector<CRec> expected;
  } cases[] = {
      {a + b, "Add", {CRec(3, 2), CRec(3, 5), CRec(6, 7)}},
      {a - b, "Subtrack", {CRec(-1, 2), CRec(3, 3), CRec(4, 5)}},
      {a * b, "Multiply", {CRec(2, 4), CRec(-4, 3), CRec(-1, 11)}},
      {a * r, "Multiply", {CRec(2, 4), CRec(9, 12), CRec(20, 24)}},
      {a * 2.0, "Multiply{2}", {CRec(2, 4), CRec(6, 8), CRec(10, 12)}},
      {0.5 * a, "Multiply{0.5}", {CRec(0.5, 1), CRec(1.5, 2), CRec(2.5, 3)}},
      {a / 2.0, "Multiply{0.5}", {CRec(0.5, 1), CRec(1.5, 2), CRec(2.5, 3)}},
      {a / int32_t(4), "Multiply{0.25}", {CRec(0.25, 0.5), CRec(0.75, 1), CRec(1.25, 1.5)}},
      {a / b, "Divide", {CRec(0.5, 1), CRec(4, -3), CRec(5.5, 0.5)}},
      {CRec(2, 0) / b, "Divide((2, 0)/{c})", {CRec(1, 0), CRec(0, -2), CRec(1, -1)}},
      {a & TkyxMath::v("i", std::vector<uint32_t>{2, 0}), "Window", {CRec(5, 6), CRec(1, 2)}},
      {a.SelectR(1, 2), "Window{Dim:=2; From:1; Step:1}", {CRec(3, 4), CRec(5, 6)}},
      {a.SelectTailC(2, 1), "Window{Dim:=2; From:1; Step:1}", {CRec(3, 4), CRec(5, 6)}},
      {a.SelectTailF(1, 1), "Window{Dim:=2; From:1; Step:1}", {CRec(3, 4), CRec(5, 6)}},
      {a.PAdd(4, CRec(0, 0), true), "Supplement{Dim:>=4; def:0+i0; reversed}", {CRec(0, 0), CRec(1, 2), CRec(3, 4), CRec(5, 6)}},
      {a.integrate(), "Integrate", {CRec(1, 2), CRec(4, 6), CRec(9, 12)}},
      {TkyxMath::tComplex::FromPolar(r, TkyxMath::v("phi", {0, 0, 0})),
       "PolarToRectangual",
       {CRec(2, 0), CRec(3, 0), CRec(4, 0)}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.record.v->OperatorGet(), c.text);
    ExpectComplex(ComplexValues(c.record.v), c.expected, 1e-15);
  }
  // A range that ends before it starts has a negative count, and the last four of three elements
  // would start at -1. Both are caught as integer overflow, not as a failed assertion.
  EXPECT_THROW(a.SelectR(2, 1), EIntOverflow);
  EXPECT_THROW(a.SelectTailC(4, 1), EIntOverflow);
  EXPECT_THROW(a / TkyxMath::v("short", std::vector<CRec>{CRec(1, 0)}), EAssertionFailed);
  EXPECT_THROW(a / tC(), EAssertionFailed);

  // Four elements are taken as a full spectrum of length 4, so the real inverse gives 4/4 = 1 at
  // each sample.
  const tC spectrum = TkyxMath::v("s", std::vector<CRec>{CRec(4, 0), CRec(0, 0), CRec(0, 0), CRec(0, 0)});
  EXPECT_EQ(spectrum.FFT().v->OperatorGet(), "FFT_c");
  EXPECT_EQ(spectrum.hilbertFFT().v->OperatorGet(), "HilbertFFT");
  EXPECT_EQ(spectrum.iFFTC(1).v->OperatorGet(), "iFFTc{shift: 1}");
  EXPECT_EQ(spectrum.SymmetricConjugate(6).v->OperatorGet(), "symm_conj{0..6}");
  EXPECT_EQ(spectrum.iFFT().ToArray(), (std::vector<double>{1, 1, 1, 1}));
  const CRec i[] = {CRec(0, 1)};
  EXPECT_NEAR(TkyxMath::v("i", std::span<const CRec>(i)).arg().ToArray()[0], std::numbers::pi / 2, 1e-15);
  EXPECT_EQ(TkyxMath::v("m", std::vector<CRec>{CRec(3, 4)}).magnitude().ToArray(), std::vector<double>{5});
  // An addend listed twice is kept twice and isn't merged.
  const IRef<IkyxExpression_VectorOfComplex> addends[] = {a.v, b.v, a.v};
  EXPECT_EQ(TkyxMath::sum(addends).v->ArgsGet()->CountGet(), 3);
}

// --- Total harmonic distortion ----------------------------------------------------------

using TTHD = TkyxExpression_THD_VectorOfDouble;

// The limit is absolute, which suits ratios that stay below 1.
void ExpectRatios(const std::vector<double>& AActual, const std::vector<double>& AExpected) {
  ASSERT_EQ(AActual.size(), AExpected.size());
  for (size_t i = 0; i < AActual.size(); ++i) EXPECT_NEAR(AActual[i], AExpected[i], 1e-15) << i;
}

TEST(kyxMathUtils_Complex, THDRatioKernels) {
  std::vector<double> r(3);
  // Slot 0 gets the total, the root of the harmonics' summed squares over the fundamental: √(0.01
  // + 0.0025) = 0.1118. Each later slot gets its own harmonic over the fundamental.
  const double amp[] = {1, 0.1, 0.05};
  TTHD::Calculate_Buffer_ByHarmonicsAmp(amp, 3, r.data(), 0);
  ExpectRatios(r, {0.11180339887498948, 0.1, 0.05});
  // Here the levels are squares, so the ratios are roots of quotients: √(0.04/4) = 0.1 and
  // √(0.01/4) = 0.05, the same as from the amplitudes.
  const double pow[] = {4, 0.04, 0.01};
  TTHD::Calculate_Buffer_ByHarmonicsAmpSqr(pow, 3, r.data(), 0);
  ExpectRatios(r, {0.11180339887498948, 0.1, 0.05});
  // A fundamental of 0 gives zeros throughout instead of a division by zero.
  const double silent[] = {0, 0.04, 0.01};
  TTHD::Calculate_Buffer_ByHarmonicsAmpSqr(silent, 3, r.data(), 0);
  ExpectRatios(r, {0, 0, 0});

  // The bins pick squared levels out of the spectrum: 25, 1, 0.25 stand for the amplitudes 5, 1,
  // 0.5, which gives 0.2 and 0.1 and a total of √1.25/5 = 0.2236.
  const double spectrum[] = {0, 25, 0, 1, 0, 0.25};
  const uint32_t bins[] = {1, 3, 5};
  TTHD::Calculate_Buffer(spectrum, bins, 3, r.data(), 0);
  ExpectRatios(r, {0.223606797749979, 0.2, 0.1});
  // The noise level is an amplitude and is taken off after the root: 5, 1, 0.5 become 4.4, 0.4
  // and, held at zero, 0. With one harmonic left, the total equals its ratio.
  TTHD::Calculate_Buffer(spectrum, bins, 3, r.data(), 0.6);
  ExpectRatios(r, {0.4 / 4.4, 0.4 / 4.4, 0});
  const uint32_t silentBins[] = {0, 3, 5};
  TTHD::Calculate_Buffer(spectrum, silentBins, 3, r.data(), 0);
  ExpectRatios(r, {0, 0, 0});

  // One level: the empty sum.
  std::vector<double> one(1, 7.0);
  // Without harmonics the total is 0, and it must overwrite the 7. No levels at all is an error,
  // since the fundamental is missing.
  TTHD::Calculate_Buffer_ByHarmonicsAmp(amp, 1, one.data(), 0);
  EXPECT_EQ(one[0], 0.0);
  EXPECT_THROW(TTHD::Calculate_Buffer_ByHarmonicsAmp(amp, 0, r.data(), 0), ERangeError);
  EXPECT_THROW(TTHD::Calculate_Buffer(spectrum, bins, 0, r.data(), 0), ERangeError);
}

TEST(kyxMathUtils_Complex, THDOperatorOverComplexLevels) {
  // The magnitudes are 5, 1 and 0.05, so the ratios are 0.2 and 0.01 and the total is √(1 +
  // 0.0025)/5.
  CExpr levels = Cv({CRec(3, 4), CRec(0.6, 0.8), CRec(0.05, 0)});
  DExpr plain = TTHD::CoCreate(levels, 0);
  EXPECT_EQ(plain->OperatorGet(), "THD{NoiseLevel=0}");
  EXPECT_EQ(plain->ValueDimentionGet(), 3);
  ExpectRatios(ComplexValues(plain), {std::sqrt(1.0025) / 5, 0.2, 0.01});
  // With 0.1 taken off, the levels are 4.9 and 0.9, and the 0.05 lies below the noise and counts
  // as 0.
  DExpr noisy = TTHD::CoCreate(levels, 0.1);
  EXPECT_EQ(noisy->OperatorGet(), "THD{NoiseLevel=0.1}");
  ExpectRatios(ComplexValues(noisy), {0.9 / 4.9, 0.9 / 4.9, 0});

  // Below 1e-12 the noise level counts as zero.
  CExpr small = Cv({CRec(1, 0), CRec(0.5, 0)});
  // The exact comparison shows that 5e-13 is dropped altogether, while 2e-12 is taken off both the
  // harmonic and the fundamental.
  EXPECT_EQ(ComplexValues(TTHD::CoCreate(small, 5e-13))[1], 0.5);
  EXPECT_EQ(ComplexValues(TTHD::CoCreate(small, 2e-12))[1], (0.5 - 2e-12) / (1 - 2e-12));

  // The factory wants at least two levels, although the kernel takes one, and a noise level that
  // is neither negative nor NaN.
  EXPECT_THROW(TTHD::CoCreate(Cv({CRec(1, 0)}), 0), EAssertionFailed);
  EXPECT_THROW(TTHD::CoCreate(small, -1), EAssertionFailed);
  EXPECT_THROW(TTHD::CoCreate(small, std::nan("")), EAssertionFailed);
  // A silent fundamental raises an error here, whereas the ratio kernels return zeros for it.
  EXPECT_THROW(TTHD::CoCreate(Cv({CRec(0, 0), CRec(1, 0)}), 0)->ValueGet(), EMathError);
}

TEST(kyxMathUtils_Complex, RemoveDCOnExpressionsAndBuffers) {
  // The mean is 0, within the threshold, so the very same expression comes back. The values 1, 2,
  // 3 have the mean 2 and are shifted to -1, 0, 1.
  DExpr balanced = Dv({1, -1});
  EXPECT_EQ(TTHD::RemoveDC(balanced, 1e-4).get(), balanced.get());
  EXPECT_EQ(ComplexValues(TTHD::RemoveDC(Dv({1, 2, 3}), 1e-4)), (std::vector<double>{-1, 0, 1}));
  std::vector<double> buffer = {1, 2, 3};
  TTHD::RemoveDC_Buffer(buffer.data(), buffer.data(), 3, 1e-4);
  EXPECT_EQ(buffer, (std::vector<double>{-1, 0, 1}));
  // Even when the mean is too small to remove, the kernel must still fill the target, which here
  // is separate from the source.
  const double kept[] = {1, -1};
  std::vector<double> copy(2);
  TTHD::RemoveDC_Buffer(kept, copy.data(), 2, 1e-4);
  EXPECT_EQ(copy, (std::vector<double>{1, -1}));
  EXPECT_THROW(TTHD::RemoveDC_Buffer(kept, copy.data(), 0, 1e-4), EAssertionFailed);
  const TkyxMath::tDouble::tVector record = TkyxMath::v("x", {1, 2, 3});
  EXPECT_EQ(record.center(1e-4).ToArray(), (std::vector<double>{-1, 0, 1}));
  // The threshold is an absolute amount: a mean of 2 stays below 5, so nothing is removed and the
  // expression is the same object.
  EXPECT_EQ(record.center(5).v.get(), record.v.get());
}

TEST(kyxMathUtils_Complex, FrequencyBinOfTheFundamental) {
  // 33 bins belong to a transform of 64 samples. The strongest bin is 5, with magnitude 3 against
  // 2 at bin 9.
  std::vector<CRec> spectrum(33);
  spectrum[5] = CRec(0, 3);
  spectrum[9] = CRec(2, 0);
  CExpr X = Cv(spectrum);
  // A given frequency is a fraction of the sample rate and decides the bin alone, 0.125·64 = 8,
  // even though that bin is empty. The halfway case 2.5 goes to bin 2.
  double f = 0.125;
  EXPECT_EQ(TTHD::FrequencyBinGet(X, f), 8u);
  f = 2.5 / 64;
  EXPECT_EQ(TTHD::FrequencyBinGet(X, f), 2u);
  // Zero asks for a search: the strongest bin is returned and its frequency, 5/64, is written back
  // into f, so the argument is both input and output.
  f = 0;
  EXPECT_EQ(TTHD::FrequencyBinGet(X, f), 5u);
  EXPECT_EQ(f, 5.0 / 64);
}

TEST(kyxMathUtils_Complex, NoiseLevelAveragesBetweenHarmonicHills) {
  // Hills around 3 (2..4) and 7 (6..8); the bins 0..2 and 4..6 count.
  DExpr m = Dv({1, 2, 3, 9, 4, 5, 6, 9, 7, 8});
  IRef<IkyxVectorOfCardinal> bins = TkyxVectorOfCardinal::CoCreate({3, 7});
  // The limits of the hills come from the library itself, so this test fixes which bins are
  // averaged and not how a hill is found.
  const IRef<IkyxVectorOfCardinal> first = TkyxExpression_PeakRange_VectorOfCardinal::CoCreate(m, 3)->ValueGet();
  const IRef<IkyxVectorOfCardinal> second = TkyxExpression_PeakRange_VectorOfCardinal::CoCreate(m, 7)->ValueGet();
  // What the hills are is PeakRange's business; the level averages
  // 0..lo(3) and hi(3)..lo(7).
  const std::vector<double> values = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8};
  double sum = 0;
  int count = 0;
  // Both runs include the limits of the hills. With the hills given above, the bins hold 1, 2, 3
  // and 4, 5, 6, which average to 21/6 = 3.5. Bins beyond the last hill don't count.
  for (uint32_t i = 0; i <= first->ElementGet(0); ++i, ++count) sum += values[i];
  for (uint32_t i = first->ElementGet(1); i <= second->ElementGet(0); ++i, ++count) sum += values[i];
  EXPECT_DOUBLE_EQ(TTHD::NoiseLevelGet(m, bins), sum / count);
  EXPECT_THROW(TTHD::NoiseLevelGet(m, TkyxVectorOfCardinal::Empty()), EIntOverflow);
}

TEST(kyxMathUtils_Complex, CorrelationLevelsOfKnownHarmonics) {
  // 1000 samples, ten whole periods of f = 0.01, harmonics of known
  // amplitude and phase: level k is (A·E/2)·e^(iφ) for A·cos(2πkfj + φ).
  const double f = 0.01;
  const int32_t e = 1000;
  // Over whole periods the harmonics don't disturb each other, so each level has a closed form:
  // the fundamental gives 1000/2 = 500 and the second harmonic 50 at the phase 0.5. The fourth,
  // with amplitude 0, must vanish.
  const double amplitudes[] = {1.0, 0.1, 0.03, 0.0};
  const double phases[] = {0.0, 0.5, -1.0, 0.0};
  std::vector<double> x(e);
  for (int32_t j = 0; j < e; ++j)
    for (int k = 0; k < 4; ++k)
      x[size_t(j)] += amplitudes[k] * std::cos(2 * std::numbers::pi * (k + 1) * f * j + phases[k]);
  std::vector<CRec> levels(4);
  TTHD::Calculate_Buffer_Correlation(x.data(), e, f, 4, levels.data());
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(levels[size_t(k)].Re, amplitudes[k] * e / 2 * std::cos(phases[k]), 1e-9) << k;
    EXPECT_NEAR(levels[size_t(k)].Im, amplitudes[k] * e / 2 * std::sin(phases[k]), 1e-9) << k;
  }
  // The factor E/2 is common to all levels and cancels in the ratios, so the distortion comes out
  // as the amplitudes themselves.
  const std::vector<double> thd = ComplexValues(TTHD::CoCreate(Cv(levels), 0));
  EXPECT_NEAR(thd[0], std::sqrt(0.1 * 0.1 + 0.03 * 0.03), 1e-12);
  EXPECT_NEAR(thd[1], 0.1, 1e-12);
  EXPECT_NEAR(thd[2], 0.03, 1e-12);
  EXPECT_NEAR(thd[3], 0.0, 1e-12);
}

TEST(kyxMathUtils_Complex, CorrelationLevelsEqualDotProductsOverStoredReferences) {
  // The straightforward formulation: a cosine and a sine reference vector
  // per harmonic and the dot products of the signal with them.
  const double f = 0.0123;
  // 243·0.0123 is about 2.99 periods, so the harmonics don't separate cleanly and the levels have
  // no simple closed form. That is no matter here, since both sides compute the same sums.
  const int32_t e = 243;
  std::vector<double> x(e);
  for (int32_t j = 0; j < e; ++j) x[size_t(j)] = std::sin(0.37 * j) + 0.25 * std::cos(1.1 * j + 0.2) + 0.01 * j;
  const int32_t h = 5;
  std::vector<CRec> levels(h);
  TTHD::Calculate_Buffer_Correlation(x.data(), e, f, h, levels.data());
  DExpr w = Dv(x);
  for (int32_t k = 1; k <= h; ++k) {
    // The results are compared for equality, so the angle must be formed with this grouping, k·f
    // first and then 2π·fk·j. Regrouping the factors could change the last bits and fail the
    // comparison.
    const double fk = double(k) * f;
    std::vector<double> c(e), s(e);
    for (int32_t j = 0; j < e; ++j) {
      c[size_t(j)] = std::cos(2.0 * std::numbers::pi * fk * double(j));
      s[size_t(j)] = std::sin(2.0 * std::numbers::pi * fk * double(j));
    }
    const double re = TkyxExpression_DotProduct_Double::CoCreate(w, Dv(c))->ValueGet()->ValueGet();
    // The minus sign makes the level the sum of x[j]·e^(-iφ), which gives a cosine with the phase
    // φ a level with that same phase.
    const double im = -TkyxExpression_DotProduct_Double::CoCreate(w, Dv(s))->ValueGet()->ValueGet();
    EXPECT_EQ(levels[size_t(k - 1)].Re, re) << k;
    EXPECT_EQ(levels[size_t(k - 1)].Im, im) << k;
  }
}

// Harmonics k = 1..4 of f with the given amplitudes (the fundamental 1).
std::vector<double> Distorted(int32_t ALength, double AFrequency, double AAmplitude2, double AAmplitude3) {
  std::vector<double> x(static_cast<size_t>(ALength));
  for (int32_t j = 0; j < ALength; ++j) {
    // The second harmonic has a phase offset and the third is a sine, so correct ratios must come
    // from magnitudes and not from real parts alone.
    const double phi = 2 * std::numbers::pi * AFrequency * j;
    x[size_t(j)] = std::cos(phi) + AAmplitude2 * std::cos(2 * phi + 0.3) + AAmplitude3 * std::sin(3 * phi);
  }
  return x;
}

TEST(kyxMathUtils_Complex, THDByFFTOfKnownHarmonics) {
  // The fundamental makes exactly 100 periods in 4096 samples, so it and its harmonics fall on
  // whole bins. That is what makes the limit of 1e-9 possible.
  const double f = 100.0 / 4096;
  DExpr signal = Dv(Distorted(4096, f, 0.1, 0.03));
  // The second pass gives 0 as the frequency, so the operator has to find the fundamental itself
  // and must arrive at the same map.
  for (double given : {f, 0.0}) {
    IRef<IkyxMapOfDouble> map = TTHD::CoCreate(signal, 48000, given, 5, false, fwctFlat)->ValueGet();
    ASSERT_EQ(map->ElementCountGet(), 5);
    // The arguments are the harmonics' frequencies as fractions of the sample rate. The value at 0
    // is the total distortion, and the value at k belongs to harmonic k + 1.
    for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(map->ArgGet(k), (k + 1) * f);
    EXPECT_NEAR(map->ValueGet(0), std::sqrt(0.1 * 0.1 + 0.03 * 0.03), 1e-9);
    EXPECT_NEAR(map->ValueGet(1), 0.1, 1e-9);
    EXPECT_NEAR(map->ValueGet(2), 0.03, 1e-9);
    EXPECT_NEAR(map->ValueGet(3), 0.0, 1e-9);
  }
  // With the noise floor estimated the clean harmonics barely move.
  IRef<IkyxMapOfDouble> checked = TTHD::CoCreate(signal, 48000, f, 3, true, fwctFlat)->ValueGet();
  ASSERT_EQ(checked->ElementCountGet(), 3);
  EXPECT_NEAR(checked->ValueGet(1), 0.1, 1e-6);

  // 1000 samples: 1024-point transforms, at most the limit of entries.
  IRef<IkyxMapOfDouble> short_ =
      TTHD::CoCreate(Dv(Distorted(1000, 0.05, 0.1, 0)), 48000, 0.05, 5, false, fwctFlat)->ValueGet();
  // 0.05·1024 = 51.2 isn't a whole bin, so just the number of entries is bounded here and no ratio
  // is checked.
  EXPECT_LE(short_->ElementCountGet(), 5);
  EXPECT_GE(short_->ElementCountGet(), 2);
  // A fundamental above a quarter of the sample rate has no harmonic bin.
  EXPECT_EQ(TTHD::CoCreate(Dv(Distorted(64, 20.0 / 64, 0, 0)), 48000, 0, 0, false, fwctFlat)->ValueElementCountGet(),
            0);
  // A limit of 0 is accepted, as in the check before, but a negative one is refused when the
  // operator is created.
  EXPECT_THROW(TTHD::CoCreate(signal, 48000, f, -1, false, fwctFlat), ERangeError);
}

TEST(kyxMathUtils_Complex, THDByCorrelationOfKnownHarmonics) {
  const double f = 0.01;
  // 1050 samples hold ten and a half periods of 100. Correlating over all of them would let the
  // harmonics leak into each other, so limits of 1e-12 can be met just over whole periods.
  DExpr signal = Dv(Distorted(1050, f, 0.1, 0.03));
  // With the limit 0 the operator takes the harmonics up to half the sample rate: 0.5/0.01 = 50.
  IRef<IkyxExpression_MapOfDouble> all = TTHD::CoCreateByCorrelation(signal, f, 48000, 0, false, fwctFlat);
  EXPECT_EQ(all->ValueElementCountGet(), 50);
  IRef<IkyxMapOfDouble> map = TTHD::CoCreateByCorrelation(signal, f, 48000, 5, false, fwctFlat)->ValueGet();
  ASSERT_EQ(map->ElementCountGet(), 5);
  EXPECT_NEAR(map->ArgGet(4), 5 * f, 1e-15);
  EXPECT_NEAR(map->ValueGet(0), std::sqrt(0.1 * 0.1 + 0.03 * 0.03), 1e-12);
  EXPECT_NEAR(map->ValueGet(1), 0.1, 1e-12);
  EXPECT_NEAR(map->ValueGet(2), 0.03, 1e-12);
  EXPECT_NEAR(map->ValueGet(3), 0.0, 1e-12);

  // Weighting scales each level by the curve's gain at its frequency.
  IRef<IkyxMapOfDouble> weighted = TTHD::CoCreateByCorrelation(signal, f, 48000, 3, false, fwctA)->ValueGet();
  // The curve is sampled from 480 Hz, which is 0.01·48000, in steps of 480 Hz, one gain for each
  // of the three harmonics. The ratios refer to the weighted fundamental, hence the division by
  // gains[0].
  const std::vector<double> gains = TkyxWindowFunctionGenerator::FrequencyWeightingCurve(fwctA, 480, 480, 3)->ToArray();
  EXPECT_NEAR(weighted->ValueGet(1), 0.1 * gains[1] / gains[0], 1e-12);
  EXPECT_NEAR(weighted->ValueGet(2), 0.03 * gains[2] / gains[0], 1e-12);

  IRef<IkyxMapOfDouble> checked = TTHD::CoCreateByCorrelation(signal, f, 48000, 3, true, fwctFlat)->ValueGet();
  ASSERT_EQ(checked->ElementCountGet(), 3);
  // Taking the same noise level n off both parts can't raise a ratio below 1: (0.1 - n)/(1 - n) is
  // at most 0.1.
  EXPECT_LE(checked->ValueGet(1), 0.1);
  // An empty signal is refused by the factory, with no value requested.
  EXPECT_THROW(
      TTHD::CoCreateByCorrelation(TkyxMath::v("none", std::span<const double>()).v, f, 48000, 0, false, fwctFlat),
      EAssertionFailed);
}

}  // namespace
}  // namespace kyx
