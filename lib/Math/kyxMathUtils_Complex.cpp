/*
 * Implements lazy expression nodes over complex vectors (arithmetic, casts, windows, Fourier
 * transforms) and the line fitting and distortion measurement built on the same scheme. A CoCreate
 * checks the arguments and returns a node; the numbers are worked out in Calculate, which pulls
 * the values of the argument nodes, runs a static kernel over raw buffers and hands the outcome to
 * ValueSet. The kernels take plain pointers, so nodes borrow each other's. Lengths are fixed when
 * a node is built, and Calculate relies on them. The distortion factories at the end chain many of
 * these nodes and evaluate some of them at once, because bins and noise must be known to build the
 * rest.
 */
#include "lib/Math/kyxMathUtils_Complex.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>

#include "lib/Math/kyxFFTUtils.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMath_Func.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/FloatGuard.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// The smallest normal double: below it a sum of squares counts as zero.
constexpr double CComplexMinNormal = 2.2250738585072014e-308;

// These overloads turn a typed reference into the common expression type, so that a constructor
// can list arguments of different element types, such as a real and a complex vector, in one
// braced list for its base class.
IRef<IkyxExpression> ComplexArg(const IRef<IkyxExpression_VectorOfComplex>& A) { return IRef<IkyxExpression>(A); }
IRef<IkyxExpression> ComplexArg(const IRef<IkyxExpression_VectorOfDouble>& A) { return IRef<IkyxExpression>(A); }
IRef<IkyxExpression> ComplexArg(const IRef<IkyxExpression_VectorOfCardinal>& A) { return IRef<IkyxExpression>(A); }

// Element 0 of a computed value, through its writable-buffer view.
TkyxComplexRecord* ElementsOf(const IRef<IkyxVectorOfComplex>& AValue) { return TkyxMath::PData(AValue); }
double* ElementsOf(const IRef<IkyxVectorOfDouble>& AValue) { return TkyxMath::PData(AValue); }
uint32_t* ElementsOf(const IRef<IkyxVectorOfCardinal>& AValue) { return TkyxMath::PData(AValue); }

using kyxMathUtils_Shared::ArgumentValue;

// Every argument given and of the first one's length, at least two of them.
void ArgsCheck(std::span<const IRef<IkyxExpression_VectorOfComplex>> AArgs) {
  // The size test has to come first, because the next lines read element 0. The remaining
  // arguments are compared with the first one, which is enough to make all lengths equal.
  KYX_ASSERT(AArgs.size() >= 2);
  KYX_ASSERT(AArgs[0]);
  const int32_t dimention = AArgs[0]->ValueDimentionGet();
  for (const auto& arg : AArgs.subspan(1)) {
    KYX_ASSERT(arg);
    KYX_ASSERT(arg->ValueDimentionGet() == dimention);
  }
}

// The constructors of Add and Multiply pass the returned vector on as a span while it is still a
// temporary. It lives until the base class constructor returns, so the span must not be used after
// that.
std::vector<IRef<IkyxExpression>> ArgsOf(std::span<const IRef<IkyxExpression_VectorOfComplex>> AArgs) {
  std::vector<IRef<IkyxExpression>> result;
  result.reserve(AArgs.size());
  for (const auto& arg : AArgs) result.emplace_back(arg);
  return result;
}

// Arguments are stored in the operator without their element type, so the kernels' callers get
// them back through this cast. The assertion stops an argument that is no complex vector before
// its elements are read.
IRef<IkyxExpression_VectorOfComplex> ComplexArgAt(TkyxExpression_OperatorImpl* AOperator, int32_t AIndex) {
  IRef<IkyxExpression_VectorOfComplex> arg = AOperator->ArgsGet()->ItemGet(AIndex).As<IkyxExpression_VectorOfComplex>();
  KYX_ASSERT(arg);
  return arg;
}

}  // namespace

// --- Window ------------------------------------------------------------------------------------

TkyxExpression_Window_VectorOfComplex::TkyxExpression_Window_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& ASource, uint32_t AElementIndexFrom, uint32_t AElementCount,
    uint32_t AStep)
    : TkyxExpression_Lazy_VectorOfComplex(
          Format("Window{Dim:=%d; From:%d; Step:%d}", {AElementCount, AElementIndexFrom, AStep}), {ComplexArg(ASource)}),
      FElementCount(AElementCount),
      FElementIndexFrom(AElementIndexFrom),
      FStep(AStep),
      FSource(ASource) {}

// AIndexes is dereferenced in the initialiser list, so it must have been checked before
// construction, as the matching CoCreate does. Once FIndexes is set, Calculate takes its positions
// from the list and no longer looks at the start index and step.
TkyxExpression_Window_VectorOfComplex::TkyxExpression_Window_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& ASource, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes)
    : TkyxExpression_Lazy_VectorOfComplex("Window", {ComplexArg(ASource), ComplexArg(AIndexes)}),
      FElementCount(CheckedCast<uint32_t>(AIndexes->ValueDimentionGet())),
      FSource(ASource),
      FIndexes(AIndexes) {}

// Picks AElementCount elements starting at AElementIndexFrom, AStep apart. The whole range is
// checked here against the announced source length: start 2, step 4 and count 3 reach index 2 + 4
// * 2 = 10, so the source needs at least 11 elements.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Window_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& ASource, uint32_t AElementIndexFrom, uint32_t AElementCount,
    uint32_t AStep) {
  KYX_ASSERT(ASource);
  KYX_ASSERT(AStep != 0);
  // This must precede the computation of the last index: with a count of 0 the unsigned
  // subtraction of 1 would wrap to a huge number.
  KYX_ASSERT(AElementCount != 0);
  // 64-bit arithmetic: the last index of a large window must not wrap round
  // into the source.
  const uint64_t last = uint64_t(AElementIndexFrom) + uint64_t(AStep) * (uint64_t(AElementCount) - 1);
  // The clamp to 0 keeps a negative length from turning into a very large unsigned bound, which
  // would let every window through.
  KYX_ASSERT(last < uint64_t(std::max<int32_t>(ASource->ValueDimentionGet(), 0)));
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_Window_VectorOfComplex>(ASource, AElementIndexFrom, AElementCount, AStep));
}

// Picks the elements whose positions AIndexes lists, in list order; repeated or unsorted positions
// are fine, as each one is looked up by itself. Only lengths are tested here, since the positions
// become known when the list is computed; Calculate tests them one by one.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Window_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& ASource, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes) {
  KYX_ASSERT(ASource);
  KYX_ASSERT(AIndexes);
  KYX_ASSERT(ASource->ValueDimentionGet() != 0);
  KYX_ASSERT(AIndexes->ValueDimentionGet() != 0);
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_Window_VectorOfComplex>(ASource, AIndexes));
}

int32_t TkyxExpression_Window_VectorOfComplex::ValueDimentionGet() { return CheckedCast<int32_t>(FElementCount); }

// Has two paths. A contiguous range is delegated to a window object over the computed source,
// while a stepped or indexed window gathers its elements one at a time into new arrays.
void TkyxExpression_Window_VectorOfComplex::Calculate() {
  IRef<IkyxVectorOfComplex> source = FSource->ValueGet();
  const int32_t count = ValueDimentionGet();
  if (!FIndexes && FStep == 1) {
    ValueSet(TkyxVectorOfComplex_Window::CoCreate(source, static_cast<int32_t>(FElementIndexFrom), count));
    return;
  }
  const TkyxComplexRecord* elements = ElementsOf(source);
  const int64_t sourceCount = source->DimentionGet();
  const uint32_t* indexes = nullptr;
  IRef<IkyxVectorOfCardinal> indexValue;
  if (FIndexes) {
    indexValue = FIndexes->ValueGet();
    // The list may turn out longer than announced, and the surplus is ignored. A shorter one would
    // make the loop read past its end.
    KYX_ASSERT(indexValue->DimentionGet() >= count);
    indexes = ElementsOf(indexValue);
  }
  std::vector<double> re(static_cast<size_t>(count));
  std::vector<double> im(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // The position is formed in 64 bits so that the product of i and the step cannot wrap before
    // the bounds test below. With start 1 and step 3 the positions run 1, 4, 7.
    const int64_t index = indexes != nullptr ? int64_t(indexes[i]) : int64_t(FElementIndexFrom) + int64_t(i) * FStep;
    // The index list is not compared with the source at construction: an
    // index past the end must not read outside the value.
    if (index >= sourceCount) throw ERangeError("Index out of bounds");
    re[static_cast<size_t>(i)] = elements[index].Re;
    im[static_cast<size_t>(i)] = elements[index].Im;
  }
  ValueSet(re, im);
}

// --- PAdd ----------------------------------------------------------------------------------------

TkyxExpression_PAdd_VectorOfComplex::TkyxExpression_PAdd_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& AVector, uint32_t AMinDimention, const TkyxComplexRecord& ADefault,
    bool AReversed)
    : TkyxExpression_Lazy_VectorOfComplex(
          Format("Supplement{Dim:>=%d; def:%g+i%g%s}",
                 {AMinDimention, ADefault.Re, ADefault.Im, std::string(AReversed ? "; reversed" : "")}),
          {ComplexArg(AVector)}),
      FDefault(ADefault),
      FMinDimention(AMinDimention),
      FReversed(AReversed),
      FVector(AVector) {
  KYX_ASSERT(AMinDimention != 0);
}

// Lengthens a vector to at least AMinDimention by adding ADefault elements after it, or before it
// when AReversed is set. A vector that is already long enough is returned as it is, so the caller
// may get its own argument back instead of a new node.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_PAdd_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AVector, uint32_t AMinDimention, const TkyxComplexRecord& ADefault,
    bool AReversed) {
  KYX_ASSERT(AVector);
  if (int64_t(AVector->ValueDimentionGet()) >= int64_t(AMinDimention)) return AVector;
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_PAdd_VectorOfComplex>(AVector, AMinDimention, ADefault, AReversed));
}

int32_t TkyxExpression_PAdd_VectorOfComplex::ValueDimentionGet() {
  return std::max(FVector->ValueDimentionGet(), CheckedCast<int32_t>(FMinDimention));
}

// Works from the length of the computed value, not the announced one. With 3 elements and a
// minimum of 5, k is 2: the normal form puts the vector at 0..2 and defaults at 3..4, the reversed
// form puts defaults at 0..1 and the vector at 2..4.
void TkyxExpression_PAdd_VectorOfComplex::Calculate() {
  IRef<IkyxVectorOfComplex> vector = FVector->ValueGet();
  const int32_t c = vector->DimentionGet();
  if (int64_t(c) >= int64_t(FMinDimention)) {
    ValueSet(vector);
    return;
  }
  const int32_t total = CheckedCast<int32_t>(FMinDimention);
  const int32_t k = total - c;
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(total);
  TkyxComplexRecord* out = ElementsOf(result);
  // The two branches write complementary ranges that together cover all of the new buffer, so no
  // element is left unset. An empty vector skips the copy and the result consists of defaults
  // alone.
  if (FReversed) {
    TkyxVectorOfComplex::AssignConst(out, FDefault.Re, FDefault.Im, k);
    if (c > 0) vector->ElementsCopy(0, c, out + k);
  } else {
    if (c > 0) vector->ElementsCopy(0, c, out);
    TkyxVectorOfComplex::AssignConst(out + c, FDefault.Re, FDefault.Im, k);
  }
  ValueSet(result);
}

// --- Add / Subtract -------------------------------------------------------------------------------

TkyxExpression_Add_VectorOfComplex::TkyxExpression_Add_VectorOfComplex(
    std::span<const IRef<IkyxExpression_VectorOfComplex>> AAddendums)
    : TkyxExpression_Lazy_VectorOfComplex("Add", std::span<const IRef<IkyxExpression>>(ArgsOf(AAddendums))),
      FValueDimention(CheckedCast<uint32_t>(AAddendums[0]->ValueDimentionGet())) {}

// The check must run before the node is created, because the constructor takes the result length
// from the first addendum without testing it.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Add_VectorOfComplex::CoCreate(
    std::span<const IRef<IkyxExpression_VectorOfComplex>> AAddendums) {
  ArgsCheck(AAddendums);
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_Add_VectorOfComplex>(AAddendums));
}

// AResult may be the same buffer as either addendum, since both parts of element i are read before
// they are written. Calculate uses this to accumulate, and so does the averaging of windowed
// spectra further down.
void TkyxExpression_Add_VectorOfComplex::Calculate_Buffer(const TkyxComplexRecord* AAddendum1,
                                                          const TkyxComplexRecord* AAddendum2, int32_t ADimention,
                                                          TkyxComplexRecord* AResult) {
  for (int32_t i = 0; i < ADimention; ++i) {
    const double re = AAddendum1[i].Re + AAddendum2[i].Re;
    const double im = AAddendum1[i].Im + AAddendum2[i].Im;
    AResult[i].Re = re;
    AResult[i].Im = im;
  }
}

// The first two addendums are added into a fresh buffer and the others are then added to that
// buffer in argument order. No argument's own value is written to, which matters because other
// nodes may share it. The order also fixes the rounding: three terms are computed as (a + b) + c.
void TkyxExpression_Add_VectorOfComplex::Calculate() {
  const int32_t count = ValueDimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(count);
  TkyxComplexRecord* out = ElementsOf(result);
  const int32_t argCount = ArgsGet()->CountGet();
  IRef<IkyxVectorOfComplex> a1 = ArgumentValue(ComplexArgAt(this, 0), count);
  IRef<IkyxVectorOfComplex> a2 = ArgumentValue(ComplexArgAt(this, 1), count);
  Calculate_Buffer(ElementsOf(a1), ElementsOf(a2), count, out);
  for (int32_t i = 2; i < argCount; ++i) {
    IRef<IkyxVectorOfComplex> a = ArgumentValue(ComplexArgAt(this, i), count);
    Calculate_Buffer(out, ElementsOf(a), count, out);
  }
  ValueSet(result);
}

TkyxExpression_Subtract_VectorOfComplex::TkyxExpression_Subtract_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& AMinuend, const IRef<IkyxExpression_VectorOfComplex>& ASubtrahend)
    : TkyxExpression_Lazy_VectorOfComplex("Subtrack", {ComplexArg(AMinuend), ComplexArg(ASubtrahend)}),
      FValueDimention(CheckedCast<uint32_t>(AMinuend->ValueDimentionGet())) {}

// Equal lengths are demanded here because the node takes its length from the minuend alone, and
// the kernel then reads that many elements of both operands.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Subtract_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AMinuend, const IRef<IkyxExpression_VectorOfComplex>& ASubtrahend) {
  KYX_ASSERT(AMinuend);
  KYX_ASSERT(ASubtrahend);
  KYX_ASSERT(AMinuend->ValueDimentionGet() == ASubtrahend->ValueDimentionGet());
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_Subtract_VectorOfComplex>(AMinuend, ASubtrahend));
}

// Subtracts element by element. As in the addition kernel, AResult may coincide with one of the
// operands.
void TkyxExpression_Subtract_VectorOfComplex::Calculate_Buffer(const TkyxComplexRecord* AMinuend,
                                                               const TkyxComplexRecord* ASubtrahend, int32_t ADimention,
                                                               TkyxComplexRecord* AResult) {
  for (int32_t i = 0; i < ADimention; ++i) {
    const double re = AMinuend[i].Re - ASubtrahend[i].Re;
    const double im = AMinuend[i].Im - ASubtrahend[i].Im;
    AResult[i].Re = re;
    AResult[i].Im = im;
  }
}

void TkyxExpression_Subtract_VectorOfComplex::Calculate() {
  const int32_t count = ValueDimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(count);
  // The argument order set by the constructor carries the meaning here: index 0 is the minuend and
  // index 1 the subtrahend. Swapping them there would change the sign of the result.
  IRef<IkyxVectorOfComplex> m = ArgumentValue(ComplexArgAt(this, 0), count);
  IRef<IkyxVectorOfComplex> s = ArgumentValue(ComplexArgAt(this, 1), count);
  Calculate_Buffer(ElementsOf(m), ElementsOf(s), count, ElementsOf(result));
  ValueSet(result);
}

// --- Divide ------------------------------------------------------------------------------------------

TkyxExpression_Divide_VectorOfComplex::TkyxExpression_Divide_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& ANumerator, const IRef<IkyxExpression_VectorOfComplex>& ADenominator)
    : TkyxExpression_Lazy_VectorOfComplex("Divide", {ComplexArg(ANumerator), ComplexArg(ADenominator)}),
      FNumerator(ANumerator),
      FDenominator(ADenominator) {}

// This form leaves FNumerator null, and Calculate takes that as the sign to divide
// FNumerator_Scalar instead. The denominator is the node's one argument; the scalar appears in the
// operator text.
TkyxExpression_Divide_VectorOfComplex::TkyxExpression_Divide_VectorOfComplex(
    const TkyxComplexRecord& ANumerator, const IRef<IkyxExpression_VectorOfComplex>& ADenominator)
    : TkyxExpression_Lazy_VectorOfComplex(Format("Divide((%g, %g)/{c})", {ANumerator.Re, ANumerator.Im}),
                                          {ComplexArg(ADenominator)}),
      FNumerator_Scalar(ANumerator),
      FDenominator(ADenominator) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Divide_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& ANumerator, const IRef<IkyxExpression_VectorOfComplex>& ADenominator) {
  KYX_ASSERT(ANumerator);
  KYX_ASSERT(ADenominator);
  KYX_ASSERT(ANumerator->ValueDimentionGet() == ADenominator->ValueDimentionGet());
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_Divide_VectorOfComplex>(ANumerator, ADenominator));
}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Divide_VectorOfComplex::CoCreate(
    const TkyxComplexRecord& ANumerator, const IRef<IkyxExpression_VectorOfComplex>& ADenominator) {
  KYX_ASSERT(ADenominator);
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_Divide_VectorOfComplex>(ANumerator, ADenominator));
}

// The length comes from the denominator because the scalar form has no numerator vector; in the
// other form CoCreate has made both lengths equal.
int32_t TkyxExpression_Divide_VectorOfComplex::ValueDimentionGet() { return FDenominator->ValueDimentionGet(); }

// Multiplies by the conjugate of the divisor and divides by its squared magnitude. For (1 + 2i) /
// (3 + 4i) den is 25, Re is (3 + 8) / 25 = 0.44 and Im is (6 - 4) / 25 = 0.08. There is no test
// for a zero divisor; a caller that wants float faults noticed must bracket the call with a guard,
// as Calculate does.
void TkyxExpression_Divide_VectorOfComplex::Calculate_Buffer(const TkyxComplexRecord* ANumerator,
                                                             const TkyxComplexRecord* ADenominator,
                                                             TkyxComplexRecord* AResult, int32_t ASize) {
  for (int32_t i = 0; i < ASize; ++i) {
    // Both operands are copied because Im needs the original real parts after Re has been stored.
    // Without the copies AResult could not be the same buffer as an operand.
    const TkyxComplexRecord n = ANumerator[i];
    const TkyxComplexRecord d = ADenominator[i];
    const double den = d.Re * d.Re + d.Im * d.Im;
    AResult[i].Re = (n.Re * d.Re + n.Im * d.Im) / den;
    AResult[i].Im = (n.Im * d.Re - n.Re * d.Im) / den;
  }
}

void TkyxExpression_Divide_VectorOfComplex::Calculate_Buffer_ScalarByComplex(const TkyxComplexRecord& ANumerator,
                                                                             const TkyxComplexRecord* ADenominator,
                                                                             TkyxComplexRecord* AResult,
                                                                             int32_t ASize) {
  // The copy is taken before the loop, so the numerator may even be an element of AResult without
  // changing halfway through.
  const TkyxComplexRecord n = ANumerator;
  for (int32_t i = 0; i < ASize; ++i) {
    const TkyxComplexRecord d = ADenominator[i];
    const double den = d.Re * d.Re + d.Im * d.Im;
    AResult[i].Re = (n.Re * d.Re + n.Im * d.Im) / den;
    AResult[i].Im = (n.Im * d.Re - n.Re * d.Im) / den;
  }
}

void TkyxExpression_Divide_VectorOfComplex::Calculate() {
  const int32_t count = ValueDimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(count);
  IRef<IkyxVectorOfComplex> d = ArgumentValue(FDenominator, count);
  IRef<IkyxVectorOfComplex> n = FNumerator ? ArgumentValue(FNumerator, count) : IRef<IkyxVectorOfComplex>();
  // Only this kernel's faults: the arguments are computed before the guard.
  TFloatGuard guard;
  if (n) {
    Calculate_Buffer(ElementsOf(n), ElementsOf(d), ElementsOf(result), count);
  } else {
    Calculate_Buffer_ScalarByComplex(FNumerator_Scalar, ElementsOf(d), ElementsOf(result), count);
  }
  // The check stands before ValueSet, so that when it raises on a fault, such as a division by
  // zero, the node does not take on the faulty result.
  guard.Check();
  ValueSet(result);
}

// --- Multiply ----------------------------------------------------------------------------------------

TkyxExpression_Multiply_VectorOfComplex::TkyxExpression_Multiply_VectorOfComplex(
    std::span<const IRef<IkyxExpression_VectorOfComplex>> AMultipliers)
    : TkyxExpression_Lazy_VectorOfComplex("Multiply", std::span<const IRef<IkyxExpression>>(ArgsOf(AMultipliers))),
      FValueDimention(CheckedCast<uint32_t>(AMultipliers[0]->ValueDimentionGet())) {
  ArgsCheck(AMultipliers);
}

// With two factors one node does the work. With more, the last factor is split off: a, b, c, d
// becomes a node over a, b, c multiplied by d. The inner node is built directly and not through
// CoCreate, so the nesting stops at one level and its Calculate loops over the factors from the
// third on.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Multiply_VectorOfComplex::CoCreate(
    std::span<const IRef<IkyxExpression_VectorOfComplex>> AMultipliers) {
  // The first multiplier's length is read before the argument check runs.
  KYX_ASSERT(!AMultipliers.empty() && AMultipliers[0]);
  ArgsCheck(AMultipliers);
  if (AMultipliers.size() <= 2) {
    return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_Multiply_VectorOfComplex>(AMultipliers));
  }
  IRef<IkyxExpression_VectorOfComplex> inner(
      Create<TkyxExpression_Multiply_VectorOfComplex>(AMultipliers.first(AMultipliers.size() - 1)));
  // The span passed to the constructor refers to this local array, so the array must stay alive
  // until the node has been created.
  const IRef<IkyxExpression_VectorOfComplex> pair[2] = {inner, AMultipliers.back()};
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_Multiply_VectorOfComplex>(std::span<const IRef<IkyxExpression_VectorOfComplex>>(pair)));
}

// The full complex product: (1 + 2i)(3 + 4i) gives Re 3 - 8 = -5 and Im 4 + 6 = 10. The local
// copies keep the old real part available for Im, which is what lets Calculate pass the same
// buffer as first factor and result.
void TkyxExpression_Multiply_VectorOfComplex::Calculate_Buffer(const TkyxComplexRecord* AMultiplier1,
                                                               const TkyxComplexRecord* AMultiplier2,
                                                               TkyxComplexRecord* AResult, int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i) {
    const TkyxComplexRecord a = AMultiplier1[i];
    const TkyxComplexRecord b = AMultiplier2[i];
    AResult[i].Re = a.Re * b.Re - a.Im * b.Im;
    AResult[i].Im = a.Re * b.Im + a.Im * b.Re;
  }
}

// The factor is real, so both parts are simply scaled and two multiplications per element do
// instead of four. AResult may be the buffer of the complex factor.
void TkyxExpression_Multiply_VectorOfComplex::Calculate_BufferR(const TkyxComplexRecord* AMultiplier1,
                                                                const double* AMultiplier2R, TkyxComplexRecord* AResult,
                                                                int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i) {
    const double r = AMultiplier2R[i];
    const TkyxComplexRecord a = AMultiplier1[i];
    AResult[i].Re = a.Re * r;
    AResult[i].Im = a.Im * r;
  }
}

// The running product stays in the result buffer and becomes the first factor of the next step, so
// the values of the arguments remain untouched. Index 1 can be read without a test because the
// constructor demands at least two factors.
void TkyxExpression_Multiply_VectorOfComplex::Calculate() {
  const int32_t count = ValueDimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(count);
  TkyxComplexRecord* out = ElementsOf(result);
  IRef<IkyxVectorOfComplex> m1 = ArgumentValue(ComplexArgAt(this, 0), count);
  IRef<IkyxVectorOfComplex> m2 = ArgumentValue(ComplexArgAt(this, 1), count);
  Calculate_Buffer(ElementsOf(m1), ElementsOf(m2), out, count);
  const int32_t argCount = ArgsGet()->CountGet();
  for (int32_t i = 2; i < argCount; ++i) {
    IRef<IkyxVectorOfComplex> m = ArgumentValue(ComplexArgAt(this, i), count);
    Calculate_Buffer(out, ElementsOf(m), out, count);
  }
  ValueSet(result);
}

TkyxExpression_MultiplyByScalar_VectorOfComplex::TkyxExpression_MultiplyByScalar_VectorOfComplex(
    double AScalar, const IRef<IkyxExpression_VectorOfComplex>& AVector)
    : TkyxExpression_Lazy_VectorOfComplex(Format("Multiply{%g}", {AScalar}), {ComplexArg(AVector)}),
      FScalar(AScalar),
      FVector(AVector) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_MultiplyByScalar_VectorOfComplex::CoCreate(
    double AScalar, const IRef<IkyxExpression_VectorOfComplex>& AVector) {
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_MultiplyByScalar_VectorOfComplex>(AScalar, AVector));
}

// Scales both parts by one real number, in place if wanted. A count of 0 or less does nothing, and
// the HilbertFFT kernel relies on this for spectra so short that no bin lies between the first and
// the last.
void TkyxExpression_MultiplyByScalar_VectorOfComplex::Calculate_Buffer(const TkyxComplexRecord* AMultiplied,
                                                                       double AScalar, TkyxComplexRecord* AResult,
                                                                       int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i) {
    const TkyxComplexRecord m = AMultiplied[i];
    AResult[i].Re = m.Re * AScalar;
    AResult[i].Im = m.Im * AScalar;
  }
}

void TkyxExpression_MultiplyByScalar_VectorOfComplex::Calculate_BufferC(const TkyxComplexRecord* AMultiplied,
                                                                        const TkyxComplexRecord& AComplex,
                                                                        TkyxComplexRecord* AResult, int32_t ACount) {
  // The factor is copied first because it may be an element of the buffer being overwritten. The
  // copy of each element below serves the same end for its real part.
  const TkyxComplexRecord c = AComplex;
  for (int32_t i = 0; i < ACount; ++i) {
    const TkyxComplexRecord m = AMultiplied[i];
    AResult[i].Re = m.Re * c.Re - m.Im * c.Im;
    AResult[i].Im = m.Re * c.Im + m.Im * c.Re;
  }
}

void TkyxExpression_MultiplyByScalar_VectorOfComplex::Calculate() {
  const int32_t count = ValueDimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(count);
  IRef<IkyxVectorOfComplex> m = ArgumentValue(FVector, count);
  Calculate_Buffer(ElementsOf(m), FScalar, ElementsOf(result), count);
  ValueSet(result);
}

TkyxExpression_MultiplyByReal_VectorOfComplex::TkyxExpression_MultiplyByReal_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfDouble>& AReal, const IRef<IkyxExpression_VectorOfComplex>& AVector)
    : TkyxExpression_Lazy_VectorOfComplex("Multiply", {ComplexArg(AReal), ComplexArg(AVector)}), FReal(AReal), FVector(AVector) {
  KYX_ASSERT(AReal);
  KYX_ASSERT(AVector);
  KYX_ASSERT(AReal->ValueDimentionGet() == AVector->ValueDimentionGet());
}

// The gain vector and the complex vector must match in length, one real factor per element. The
// distortion code uses this node to apply a frequency weighting to a spectrum, one gain per bin.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_MultiplyByReal_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AReal, const IRef<IkyxExpression_VectorOfComplex>& AVector) {
  KYX_ASSERT(AReal);
  KYX_ASSERT(AVector);
  KYX_ASSERT(AReal->ValueDimentionGet() == AVector->ValueDimentionGet());
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_MultiplyByReal_VectorOfComplex>(AReal, AVector));
}

void TkyxExpression_MultiplyByReal_VectorOfComplex::Calculate_Buffer(const TkyxComplexRecord* AMultiplied,
                                                                     const double* AReal, TkyxComplexRecord* AResult,
                                                                     int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i) {
    const TkyxComplexRecord m = AMultiplied[i];
    const double r = AReal[i];
    AResult[i].Re = m.Re * r;
    AResult[i].Im = m.Im * r;
  }
}

void TkyxExpression_MultiplyByReal_VectorOfComplex::Calculate() {
  const int32_t count = ValueDimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(count);
  // The node's arguments are listed with the real vector first, while the kernel expects the
  // complex one first. Going through the named fields instead of argument positions keeps the two
  // orders from being mixed up.
  IRef<IkyxVectorOfComplex> m = ArgumentValue(FVector, count);
  IRef<IkyxVectorOfDouble> r = ArgumentValue(FReal, count);
  Calculate_Buffer(ElementsOf(m), ElementsOf(r), ElementsOf(result), count);
  ValueSet(result);
}

// --- Casts -------------------------------------------------------------------------------------------

TkyxExpression_VectorOfDouble_To_VectorOfComplex::TkyxExpression_VectorOfDouble_To_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, TkyxComplexPart AComplexPart)
    : TkyxExpression_Lazy_VectorOfComplex(
          Format("Cast{(x)->((Re, Im))|x:R; %s=x;}", {std::string(AComplexPart == kyxcpReal ? "Re" : "Im")}),
          {ComplexArg(AVector)}),
      FComplexPart(AComplexPart),
      FVector(AVector) {}

// Makes a complex vector from one real vector, which fills the part named by AComplexPart.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_VectorOfDouble_To_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, TkyxComplexPart AComplexPart) {
  KYX_ASSERT(AVector);
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_VectorOfDouble_To_VectorOfComplex>(AVector, AComplexPart));
}

// With two real vectors the work belongs to another node class, so this overload just passes them
// on; the null and length checks happen there.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_VectorOfDouble_To_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ARe, const IRef<IkyxExpression_VectorOfDouble>& AIm) {
  return TkyxExpression_VectorsOfDouble_To_VectorOfComplex::CoCreate(ARe, AIm);
}

void TkyxExpression_VectorOfDouble_To_VectorOfComplex::Calculate() {
  IRef<IkyxVectorOfDouble> vector = FVector->ValueGet();
  const int32_t count = vector->DimentionGet();
  // The loop bound is the unsigned length minus one.
  if (count == 0) RaiseIntOverflow();
  const double* x = ElementsOf(vector);
  std::vector<TkyxComplexRecord> elements(static_cast<size_t>(count));
  // The enumeration value itself is the index into Parts, so its numbering has to match the order
  // of the parts in the record. The part that was not chosen keeps what the vector's default
  // construction of its elements gave it.
  for (int32_t i = 0; i < count; ++i) elements[static_cast<size_t>(i)].Parts[FComplexPart] = x[i];
  ValueSet(std::span<const TkyxComplexRecord>(elements));
}

TkyxExpression_VectorsOfDouble_To_VectorOfComplex::TkyxExpression_VectorsOfDouble_To_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfDouble>& ARe, const IRef<IkyxExpression_VectorOfDouble>& AIm)
    : TkyxExpression_Lazy_VectorOfComplex("Cast{(x),(y)->((Re, Im))|x:R;y:R;}", {ComplexArg(ARe), ComplexArg(AIm)}),
      FVectorRe(ARe),
      FVectorIm(AIm) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_VectorsOfDouble_To_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ARe, const IRef<IkyxExpression_VectorOfDouble>& AIm) {
  KYX_ASSERT(ARe);
  KYX_ASSERT(AIm);
  KYX_ASSERT(ARe->ValueDimentionGet() == AIm->ValueDimentionGet());
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_VectorsOfDouble_To_VectorOfComplex>(ARe, AIm));
}

// Takes the length from the computed real parts and asks for the imaginary parts at that same
// length, so that the loop can index both. An empty vector is raised as an overflow here, as in
// the single-vector cast.
void TkyxExpression_VectorsOfDouble_To_VectorOfComplex::Calculate() {
  IRef<IkyxVectorOfDouble> re = FVectorRe->ValueGet();
  const int32_t count = re->DimentionGet();
  if (count == 0) RaiseIntOverflow();
  IRef<IkyxVectorOfDouble> im = ArgumentValue(FVectorIm, count);
  const double* x = ElementsOf(re);
  const double* y = ElementsOf(im);
  std::vector<TkyxComplexRecord> elements(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) elements[static_cast<size_t>(i)] = TkyxComplexRecord(x[i], y[i]);
  ValueSet(std::span<const TkyxComplexRecord>(elements));
}

// --- Polar to rectangular ----------------------------------------------------------------------------

TkyxExpression_PolarToRectangual_VectorOfComplex::TkyxExpression_PolarToRectangual_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfDouble>& AAmplitude, const IRef<IkyxExpression_VectorOfDouble>& AAngle)
    : TkyxExpression_Lazy_VectorOfComplex("PolarToRectangual", {ComplexArg(AAmplitude), ComplexArg(AAngle)}),
      FAmplitude(AAmplitude),
      FAngle(AAngle) {}

// Amplitudes and angles are paired by position, hence the equal lengths; empty vectors are refused
// at this point and not first when the value is calculated.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_PolarToRectangual_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AAmplitude, const IRef<IkyxExpression_VectorOfDouble>& AAngle) {
  KYX_ASSERT(AAmplitude);
  KYX_ASSERT(AAngle);
  KYX_ASSERT(AAmplitude->ValueDimentionGet() == AAngle->ValueDimentionGet());
  KYX_ASSERT(AAmplitude->ValueDimentionGet() != 0);
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_PolarToRectangual_VectorOfComplex>(AAmplitude, AAngle));
}

// Angles are in radians, as std::cos and std::sin take them. Amplitude 2 at angle pi/2 gives Re
// close to 0 and Im 2; a negative amplitude points in the opposite direction.
void TkyxExpression_PolarToRectangual_VectorOfComplex::Calculate_Buffer(const double* AAmplitude, const double* AAngle,
                                                                        TkyxComplexRecord* AResult,
                                                                        int32_t ADimention) {
  for (int32_t i = 0; i < ADimention; ++i) {
    const double a = AAmplitude[i];
    const double phi = AAngle[i];
    AResult[i].Re = a * std::cos(phi);
    AResult[i].Im = a * std::sin(phi);
  }
}

void TkyxExpression_PolarToRectangual_VectorOfComplex::Calculate() {
  const int32_t count = ValueDimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(count);
  IRef<IkyxVectorOfDouble> a = ArgumentValue(FAmplitude, count);
  IRef<IkyxVectorOfDouble> phi = ArgumentValue(FAngle, count);
  Calculate_Buffer(ElementsOf(a), ElementsOf(phi), ElementsOf(result), count);
  ValueSet(result);
}

// --- Integrate ---------------------------------------------------------------------------------------

TkyxExpression_Integrate_VectorOfComplex::TkyxExpression_Integrate_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& AFunc)
    : TkyxExpression_Lazy_VectorOfComplex("Integrate", {ComplexArg(AFunc)}), FFunc(AFunc) {}

// Yields the running sum of the elements. An empty vector passes here, since its length is tested
// in Calculate.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Integrate_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AFunc) {
  KYX_ASSERT(AFunc);
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_Integrate_VectorOfComplex>(AFunc));
}

// Element i of the result is the sum of elements 0..i, with no step width applied: real parts 1,
// 2, 3 give 1, 3, 6. Real and imaginary parts are summed independently. The sums are compensated,
// so that rounding errors do not pile up along a long vector. AFunc and AResult may be the same
// buffer, as an element is read before it is overwritten.
void TkyxExpression_Integrate_VectorOfComplex::Calculate_Buffer(const TkyxComplexRecord* AFunc,
                                                                TkyxComplexRecord* AResult, int32_t ACount) {
  // Element 0 seeds both sums before the loop, so an empty buffer cannot be handled.
  KYX_ASSERT(ACount > 0);
  TkyxSum_Compensated re = AFunc[0].Re;
  TkyxSum_Compensated im = AFunc[0].Im;
  AResult[0] = AFunc[0];
  for (int32_t i = 1; i < ACount; ++i) {
    re = re + AFunc[i].Re;
    im = im + AFunc[i].Im;
    AResult[i].Re = re.Value;
    AResult[i].Im = im.Value;
  }
}

void TkyxExpression_Integrate_VectorOfComplex::Calculate() {
  IRef<IkyxVectorOfComplex> f = FFunc->ValueGet();
  const int32_t count = f->DimentionGet();
  KYX_ASSERT(count > 0);
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(count);
  Calculate_Buffer(ElementsOf(f), ElementsOf(result), count);
  ValueSet(result);
}

// --- Spectral transforms ----------------------------------------------------------------------------

uint32_t kyxNextPow2(uint32_t AN) {
  // The search starts at 2, so 0, 1 and 2 all give 2; 5 gives 8, and a power of two from 2 up
  // gives itself. The 64-bit type lets the loop end for arguments above 2^31, where the answer
  // 2^32 no longer fits and the checked cast has to deal with it.
  uint64_t result = 2;
  while (AN > result) result *= 2;
  return CheckedCast<uint32_t>(result);
}

namespace {

bool IsPow2(int64_t AN) { return IsPowerOfTwo(AN); }

// Idle transforms of FFT_r, kept for the next calculation of their size: a
// new transform allocates and zero-fills a work buffer of N values that its
// loader overwrites anyway. A calculation takes a transform out and gives it
// back when done, so threads never share one; every loader writes all N
// positions of the work buffer, so a reused transform gives the bits of a
// new one. A few transforms and a few MiB of work buffers stay idle at most,
// the ones given back last; a transform larger than that is never kept.
class TFFTrTransformPool {
public:
  // Hands out an idle transform of exactly the wanted size, or a new one. The caller becomes the
  // owner, so a transform that is not given back, for instance because of an exception, is simply
  // destroyed.
  std::unique_ptr<TkyxTransform_FFTr> Take(int32_t AFFTSize) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      for (auto it = FIdle.begin(); it != FIdle.end(); ++it) {
        if ((*it)->Dimention() != AFFTSize) continue;
        std::unique_ptr<TkyxTransform_FFTr> transform = std::move(*it);
        // The byte count has to shrink by just what GiveBack added for this transform. This rests
        // on MemSizeCalculate giving the same number both times; otherwise the unsigned total
        // would drift.
        FIdleBytes -= transform->MemSizeCalculate();
        FIdle.erase(it);
        return transform;
      }
    }
    // Reached after the lock has been left, so that the allocation of a large transform does not
    // hold up other threads.
    return std::make_unique<TkyxTransform_FFTr>(AFFTSize, 1, 1);
  }

  // Puts the transform at the front of the idle list and then evicts from the back until both
  // limits hold. What stays is therefore the most recently used.
  void GiveBack(std::unique_ptr<TkyxTransform_FFTr> ATransform) {
    const size_t bytes = ATransform->MemSizeCalculate();
    if (bytes > CIdleBytesMax) return;
    // Freed after the lock is left: freeing releases the shared tables under
    // their own lock.
    std::vector<std::unique_ptr<TkyxTransform_FFTr>> dropped;
    std::lock_guard<std::mutex> guard(FLock);
    FIdle.insert(FIdle.begin(), std::move(ATransform));
    FIdleBytes += bytes;
    // The loop cannot empty the list: a lone entry is within the count limit, and its size was
    // tested against the byte limit above. So back() has an element whenever it is called, and the
    // transform just given back stays.
    while (FIdle.size() > CIdleCountMax || FIdleBytes > CIdleBytesMax) {
      FIdleBytes -= FIdle.back()->MemSizeCalculate();
      dropped.push_back(std::move(FIdle.back()));
      FIdle.pop_back();
    }
  }

  // Empties the idle list by swapping it into a local that is declared before the guard and so
  // destroyed after the lock is released. Transforms in use at that moment are not touched; they
  // come back through GiveBack and may fill the pool again.
  void Clear() {
    std::vector<std::unique_ptr<TkyxTransform_FFTr>> idle;
    std::lock_guard<std::mutex> guard(FLock);
    idle.swap(FIdle);
    FIdleBytes = 0;
  }

private:
  static constexpr size_t CIdleCountMax = 8;
  // 32 MiB, used both as the limit for the idle total and as the largest size at which a single
  // transform is kept.
  static constexpr size_t CIdleBytesMax = size_t(32) << 20;

  // Guards FIdle and FIdleBytes, which must change together.
  std::mutex FLock;
  // The transform given back last comes first.
  std::vector<std::unique_ptr<TkyxTransform_FFTr>> FIdle;
  // The sum of MemSizeCalculate over the transforms in FIdle.
  size_t FIdleBytes = 0;
};

// Made on first use and never freed: a calculation may run while the other
// statics are destroyed at exit.
TFFTrTransformPool& FFTrTransformPool() {
  // The initialisation of a local static is synchronised by the language, so two threads calling
  // for the first time still get one and the same pool.
  static TFFTrTransformPool* const pool = new TFFTrTransformPool();
  return *pool;
}

// The exponent-sign-plus transform of FFT_c: FFTInPlace runs the negative
// exponent, and conj(FFT−(conj x)) = FFT+(x).
void FFTPlusInPlace(TkyxComplexRecord* AData, int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i) AData[i].Im = -AData[i].Im;
  // The cast treats the records as one run of doubles, Re and Im in turn. This holds as long as
  // the record consists of just these two doubles in this order.
  FFTInPlace(ACount, reinterpret_cast<double*>(AData));
  for (int32_t i = 0; i < ACount; ++i) AData[i].Im = -AData[i].Im;
}

}  // namespace

TkyxExpression_FFT_VectorOfComplex::TkyxExpression_FFT_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfDouble>& AFrame)
    : TkyxExpression_Lazy_VectorOfComplex("FFT_r", {ComplexArg(AFrame)}), FFrame(AFrame) {
  // A power of two is taken as the transform size, and another length is rounded up. A real signal
  // has a spectrum whose upper half mirrors the lower, so only bins 0 to size/2 are produced: 1000
  // samples are transformed at size 1024 and give 513 bins.
  const int32_t n = AFrame->ValueDimentionGet();
  KYX_ASSERT(n >= 0);
  const uint32_t size = (n >= 1 && IsPow2(n)) ? uint32_t(n) : kyxNextPow2(uint32_t(n));
  FValueDimention = size / 2 + 1;
}

// The strict factory: the frame length must itself be a power of two, so that no padding takes
// place and the bin spacing follows from the frame alone.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_FFT_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AFrame) {
  KYX_ASSERT(AFrame);
  KYX_ASSERT(IsPow2(AFrame->ValueDimentionGet()));
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_FFT_VectorOfComplex>(AFrame));
}

// Accepts frames of other lengths too; the constructor then picks the next power of two as the
// transform size. Bin frequencies must be derived from that size and not from the frame length.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_FFT_VectorOfComplex::CoCreateExt(
    const IRef<IkyxExpression_VectorOfDouble>& AFrame) {
  KYX_ASSERT(AFrame);
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_FFT_VectorOfComplex>(AFrame));
}

// Spreads real samples into complex elements with a zero imaginary part and fills the rest of the
// buffer with zeros. The samples may already lie at the start of AFFTBuffer, which is what the
// direction of the loop provides for.
void TkyxExpression_FFT_VectorOfComplex::BufferPrepare(TkyxComplexRecord* AFFTBuffer, int32_t AFFTSize,
                                                       const double* ASignal, int32_t ASignalLength) {
  KYX_ASSERT(AFFTSize >= ASignalLength);
  // Downwards: element i of the complex buffer covers signal samples 2i and
  // 2i+1, which are read before it is written.
  for (int32_t i = ASignalLength - 1; i >= 0; --i) {
    const double x = ASignal[i];
    AFFTBuffer[i].Re = x;
    AFFTBuffer[i].Im = 0.0;
  }
  for (int32_t i = std::max(ASignalLength, 0); i < AFFTSize; ++i) AFFTBuffer[i] = TkyxComplexRecord(0.0, 0.0);
}

void TkyxExpression_FFT_VectorOfComplex::BufferPrepare(TkyxComplexRecord* AFFTBuffer, int32_t AFFTSize,
                                                       const IRef<IkyxVectorOfDouble>& ASignal) {
  KYX_ASSERT(ASignal);
  BufferPrepare(AFFTBuffer, AFFTSize, ElementsOf(ASignal), ASignal->DimentionGet());
}

void TkyxExpression_FFT_VectorOfComplex::Calculate() {
  const int32_t m = ValueDimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(m);
  const int32_t n = FFrame->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> frame = ArgumentValue(FFrame, n);
  TFFTrTransformPool& pool = FFTrTransformPool();
  // The transform size is recovered from the number of bins: 513 bins mean 2 * 512 = 1024. This
  // undoes the formula of the constructor, so the two have to be changed together.
  std::unique_ptr<TkyxTransform_FFTr> transform = pool.Take(2 * (m - 1));
  transform->Process(n, ElementsOf(frame), ElementsOf(result), m, 0);
  // Given back once Process has written the result buffer, as another thread may take the
  // transform out right afterwards.
  pool.GiveBack(std::move(transform));
  ValueSet(result);
}

// Releases the transforms kept idle between calculations. Later calculations still work and build
// new ones as needed.
void TkyxExpression_FFT_VectorOfComplex::TransformPoolClear() { FFTrTransformPool().Clear(); }

TkyxExpression_FFTC_VectorOfComplex::TkyxExpression_FFTC_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& ASignal)
    : TkyxExpression_Lazy_VectorOfComplex("FFT_c", {ComplexArg(ASignal)}),
      FValueDimention(CheckedCast<uint32_t>(ASignal->ValueDimentionGet())),
      FSignal(ASignal) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_FFTC_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& ASignal) {
  KYX_ASSERT(ASignal);
  KYX_ASSERT(IsPow2(ASignal->ValueDimentionGet()));
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_FFTC_VectorOfComplex>(ASignal));
}

// Transforms AData in place with the positive exponent sign, so the caller's data is overwritten.
// ACount is taken as given; the power of two is checked in CoCreate.
void TkyxExpression_FFTC_VectorOfComplex::Calculate_Buffer(TkyxComplexRecord* AData, int32_t ACount) {
  FFTPlusInPlace(AData, ACount);
}

void TkyxExpression_FFTC_VectorOfComplex::Calculate() {
  const int32_t n = ValueDimentionGet();
  IRef<IkyxVectorOfComplex> signal = ArgumentValue(FSignal, n);
  // The transform overwrites its input, so it runs on a new vector built from the signal's
  // elements. The value of the argument, which other nodes may read, stays as it was.
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreate(ElementsOf(signal), n);
  Calculate_Buffer(ElementsOf(result), n);
  ValueSet(result);
}

TkyxExpression_iFFT_VectorOfComplex::TkyxExpression_iFFT_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, int32_t AShift)
    : TkyxExpression_Lazy_VectorOfComplex(AShift == 0 ? std::string("iFFTc") : Format("iFFTc{shift: %d}", {AShift}),
                                          {ComplexArg(ASpectrum)}),
      FShift(AShift),
      FSpectrum(ASpectrum),
      FValueDimention(CheckedCast<uint32_t>(ASpectrum->ValueDimentionGet())) {}

// Takes a full spectrum of a power-of-two length and gives a complex signal of the same length.
// For a half spectrum and a real signal there is the iFFT node for doubles below.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_iFFT_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, int32_t AShift) {
  KYX_ASSERT(ASpectrum);
  KYX_ASSERT(IsPow2(ASpectrum->ValueDimentionGet()));
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_iFFT_VectorOfComplex>(ASpectrum, AShift));
}

void TkyxExpression_iFFT_VectorOfComplex::Calculate() {
  const int32_t n = ValueDimentionGet();
  IRef<IkyxVectorOfComplex> spectrum = ArgumentValue(FSpectrum, n);
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(n);
  TkyxTransform_FFTr transform(n, 1, 1);
  transform.ProcessInverseScaleC(1.0, ElementsOf(spectrum), ElementsOf(result), n, n, FShift);
  ValueSet(result);
}

TkyxExpression_HilbertFFT_VectorOfComplex::TkyxExpression_HilbertFFT_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& ASpectrum)
    : TkyxExpression_Lazy_VectorOfComplex("HilbertFFT", {ComplexArg(ASpectrum)}), FSpectrum(ASpectrum) {}

// Accepts a full spectrum of 2^k bins or a half spectrum of 2^k + 1 bins, as the real FFT node
// produces. Length 2 fits both descriptions and is treated as full, since the power-of-two test
// comes first wherever the two are told apart.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_HilbertFFT_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& ASpectrum) {
  KYX_ASSERT(ASpectrum);
  const int32_t d = ASpectrum->ValueDimentionGet();
  KYX_ASSERT(IsPow2(d) || (d >= 2 && IsPow2(int64_t(d) - 1)));
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_HilbertFFT_VectorOfComplex>(ASpectrum));
}

// The result is a full spectrum in both cases: a full one keeps its length, and a half one of 513
// bins gives (513 - 1) * 2 = 1024.
int32_t TkyxExpression_HilbertFFT_VectorOfComplex::ValueDimentionGet() {
  const int32_t d = FSpectrum->ValueDimentionGet();
  if (IsPow2(d)) return d;
  return CheckedMul(CheckedSub(d, 1), 2);
}

// Builds the spectrum of the analytic signal: the first and the middle bin are kept, the bins
// between them doubled, the upper half set to zero. For a full spectrum of 8 bins m is 5, so bins
// 0 and 4 are copied, 1 to 3 doubled and 5 to 7 cleared. The result may also have just m bins, and
// then nothing is left to clear.
void TkyxExpression_HilbertFFT_VectorOfComplex::Calculate_Buffer(const TkyxComplexRecord* ASpectrum, int32_t ADimention,
                                                                 TkyxComplexRecord* AResult, int32_t AResultDimention) {
  KYX_ASSERT(ASpectrum != AResult);
  int32_t m = ADimention;
  if (IsPow2(ADimention)) m = ADimention / 2 + 1;
  if (AResultDimention != m) KYX_ASSERT(int64_t(AResultDimention) == 2 * (int64_t(m) - 1));
  KYX_ASSERT(m >= 1);
  AResult[0] = ASpectrum[0];
  // The middle bin belongs to the positive and the negative frequencies alike and therefore must
  // not be doubled, just as bin 0. For m = 1 this is the same element as the line before.
  AResult[m - 1] = ASpectrum[m - 1];
  TkyxExpression_MultiplyByScalar_VectorOfComplex::Calculate_Buffer(ASpectrum + 1, 2.0, AResult + 1, m - 2);
  for (int32_t k = m; k < AResultDimention; ++k) AResult[k] = TkyxComplexRecord(0.0, 0.0);
}

void TkyxExpression_HilbertFFT_VectorOfComplex::Calculate() {
  const int32_t r = ValueDimentionGet();
  const int32_t d = FSpectrum->ValueDimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(r);
  IRef<IkyxVectorOfComplex> spectrum = ArgumentValue(FSpectrum, d);
  Calculate_Buffer(ElementsOf(spectrum), d, ElementsOf(result), r);
  ValueSet(result);
}

TkyxExpression_SymmetricConjugate_VectorOfComplex::TkyxExpression_SymmetricConjugate_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& AX, uint32_t AResultDimention)
    : TkyxExpression_Lazy_VectorOfComplex(Format("symm_conj{0..%d}", {AResultDimention}), {ComplexArg(AX)}),
      FValueDimention(AResultDimention),
      FX(AX) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_SymmetricConjugate_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AX, uint32_t AResultDimention) {
  KYX_ASSERT(AX);
  const int64_t d = AX->ValueDimentionGet();
  KYX_ASSERT(int64_t(AResultDimention) == 2 * d || int64_t(AResultDimention) == 2 * (d - 1));
  // A spectrum of one bin would give a result of 0 or 2 bins that no
  // transform can use; refuse what the kernel cannot fill.
  KYX_ASSERT(d >= 1 && AResultDimention >= 1);
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_SymmetricConjugate_VectorOfComplex>(AX, AResultDimention));
}

// Completes a half spectrum so that bin N - i is the conjugate of bin i, the symmetry a real
// signal has. With 5 input bins and 8 result bins l is 3: bins 0 to 4 are copied and bins 7, 6, 5
// receive the conjugates of 1, 2, 3.
void TkyxExpression_SymmetricConjugate_VectorOfComplex::Calculate_Buffer(const TkyxComplexRecord* AX,
                                                                         int32_t AXDimention,
                                                                         TkyxComplexRecord* AResult,
                                                                         int32_t AResultDimention) {
  KYX_ASSERT(AXDimention >= 1);
  const bool even = AResultDimention % 2 == 0;
  // l is the last bin that has a mirror image. With an even result length the bin after it is its
  // own mirror and is copied once; with an odd length there is no such bin, so 3 input bins and 5
  // result bins give l = 2.
  const int32_t l = even ? AXDimention - 2 : AXDimention - 1;
  // Every index written lies inside the result.
  KYX_ASSERT(even ? l + 1 < AResultDimention : l < AResultDimention);
  if (AX != AResult) {
    AResult[0] = AX[0];
    if (even) AResult[l + 1] = AX[l + 1];
    for (int32_t i = 1; i <= l; ++i) {
      const TkyxComplexRecord x = AX[i];
      AResult[i] = x;
      AResult[AResultDimention - i] = x.Conjugate();
    }
  } else {
    // In place the lower bins are already where they belong, so just the mirrored ones are
    // written.
    for (int32_t i = 1; i <= l; ++i) AResult[AResultDimention - i] = AX[i].Conjugate();
  }
}

void TkyxExpression_SymmetricConjugate_VectorOfComplex::Calculate() {
  const int32_t r = ValueDimentionGet();
  const int32_t d = FX->ValueDimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(r);
  IRef<IkyxVectorOfComplex> x = ArgumentValue(FX, d);
  Calculate_Buffer(ElementsOf(x), d, ElementsOf(result), r);
  ValueSet(result);
}

// The transform size is the next power of two from the window length, so a window of 1000 samples
// gives 1024 bins. AWindow is dereferenced in the initialiser list and must have been checked
// beforehand, as CoCreate does.
TkyxExpression_FFTAvg_Windowed_VectorOfComplex::TkyxExpression_FFTAvg_Windowed_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& AWindow,
    double AOverlapRatio)
    : TkyxExpression_Lazy_VectorOfComplex(Format("FFT_AVG_w{%g}", {AOverlapRatio}), {ComplexArg(AX), ComplexArg(AWindow)}),
      FOverlapRatio(AOverlapRatio),
      FValueDimention(kyxNextPow2(CheckedCast<uint32_t>(AWindow->ValueDimentionGet()))),
      FX(AX),
      FWindow(AWindow) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_FFTAvg_Windowed_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& AWindow,
    double AOverlapRatio) {
  KYX_ASSERT(AX);
  KYX_ASSERT(AWindow);
  // Written so that NaN is refused as well, since both comparisons are false for it.
  KYX_ASSERT(AOverlapRatio >= 0.0 && AOverlapRatio <= 0.75);
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_FFTAvg_Windowed_VectorOfComplex>(AX, AWindow, AOverlapRatio));
}

// Cuts the signal into overlapping frames, multiplies each by the window, transforms it at full
// length and averages the spectra. The average is taken over complex values, so a component whose
// phase changes from frame to frame partly cancels out, unlike in an average of magnitudes.
void TkyxExpression_FFTAvg_Windowed_VectorOfComplex::Calculate() {
  const int32_t n = ValueDimentionGet();
  IRef<IkyxVectorOfDouble> window = FWindow->ValueGet();
  IRef<IkyxVectorOfDouble> signal = FX->ValueGet();
  const uint32_t w = CheckedCast<uint32_t>(window->DimentionGet());
  const uint32_t l = CheckedCast<uint32_t>(signal->DimentionGet());
  // The size was fixed from the window's announced length; a longer value
  // would not fit the transform.
  KYX_ASSERT(w <= uint32_t(n));
  const uint32_t overlap = CheckedCast<uint32_t>(Round(double(w) * FOverlapRatio));
  const uint32_t hop = CheckedSub(w, overlap);
  uint32_t frames = 1;
  if (l > w) {
    // Counts the frames that fit entirely. With a window of 1024, a ratio of 0.5 and 4096 samples
    // the hop is 512 and (4096 - 1024) / 512 + 1 gives 7 frames.
    frames = CheckedAdd(CheckedDiv(l - w, hop), 1u);
    // What the hops have not covered earns one more frame if it is at least half a window long. In
    // the example above 4096 - 7 * 512 = 512 samples remain, which is 0.5 of the window, so there
    // are 8 frames. The subtraction cannot wrap: frames * hop is at most l - w + hop, and the hop
    // is no longer than the window.
    const uint32_t remainder = l - frames * hop;
    if (double(remainder) / double(w) >= 0.5) frames += 1;
  }
  // An empty value has no element 0 to point to. The null pointers are not dereferenced, because
  // the number of samples per frame is then 0.
  const double* x = signal->DimentionGet() > 0 ? ElementsOf(signal) : nullptr;
  const double* win = window->DimentionGet() > 0 ? ElementsOf(window) : nullptr;
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(n);
  TkyxComplexRecord* out = ElementsOf(result);
  std::vector<TkyxComplexRecord> temp;
  for (uint32_t k = 0; k < frames; ++k) {
    // The first frame is transformed directly in the result buffer. Later frames go through temp
    // and are added to it, so a signal with a single frame needs no second buffer.
    TkyxComplexRecord* buffer = out;
    if (k > 0) {
      if (temp.empty()) temp.resize(static_cast<size_t>(n));
      buffer = temp.data();
    }
    const uint64_t start = uint64_t(k) * hop;
    // The last frame, or a signal shorter than the window, may have fewer samples than the window;
    // the rest of the buffer is zeroed below. In the example the eighth frame starts at 3584 and
    // has 512 samples.
    const int32_t c = static_cast<int32_t>(std::min<uint64_t>(w, l - start));
    for (int32_t j = 0; j < c; ++j) buffer[j] = TkyxComplexRecord(x[start + j] * win[j], 0.0);
    // Needed for every frame and not just for short ones: the window may be shorter than the
    // transform, and temp still holds the spectrum of the frame before.
    for (int32_t j = c; j < n; ++j) buffer[j] = TkyxComplexRecord(0.0, 0.0);
    FFTPlusInPlace(buffer, n);
    if (k > 0) TkyxExpression_Add_VectorOfComplex::Calculate_Buffer(out, buffer, n, out);
  }
  if (frames > 1) {
    for (int32_t j = 0; j < n; ++j) {
      out[j].Re = out[j].Re / frames;
      out[j].Im = out[j].Im / frames;
    }
  }
  ValueSet(result);
}

// --- Inverse FFT into a real signal ------------------------------------------------------------------

namespace {

// The natural transform size of an accepted spectrum length.
int32_t iFFTNaturalSize(int32_t ASpectrumDimention) {
  // A power of two is read as a full spectrum, other lengths as a half one: 1024 bins and 513 bins
  // both give a size of 1024.
  return IsPow2(ASpectrumDimention) ? ASpectrumDimention : CheckedMul(CheckedSub(ASpectrumDimention, 1), 2);
}

bool iFFTSpectrumAccepted(int32_t AN) { return IsPow2(AN) || (AN >= 2 && IsPow2(int64_t(AN) - 1)); }

// Names just the settings that differ from the defaults: a shift of 3 with 100 wanted samples
// reads iFFT{[100]>>3}. A length of 0 or less stands for the natural size and is left out of the
// text.
std::string iFFTOperatorText(int32_t AShift, int32_t AResultDimention) {
  if (AResultDimention <= 0 && AShift == 0) return "iFFT";
  std::string parameters;
  if (AResultDimention >= 1) parameters += Format("[%d]", {AResultDimention});
  if (AShift != 0) parameters += Format(">>%d", {AShift});
  return Format("iFFT{%s}", {parameters});
}

}  // namespace

TkyxExpression_iFFT_VectorOfDouble::TkyxExpression_iFFT_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, int32_t AShift, int32_t AResultDimention)
    : TkyxExpression_Lazy_VectorOfDouble(iFFTOperatorText(AShift, AResultDimention), {ComplexArg(ASpectrum)}),
      FShift(AShift),
      FSpectrum(ASpectrum) {
  KYX_ASSERT(ASpectrum);
  const int32_t n = ASpectrum->ValueDimentionGet();
  KYX_ASSERT(iFFTSpectrumAccepted(n));
  // A wanted length of 0 or less means the full natural size of the transform. A positive one is
  // taken as it is; its upper limit is tested in CoCreate.
  FValueDimention = static_cast<uint32_t>(AResultDimention >= 1 ? AResultDimention : iFFTNaturalSize(n));
}

// Inverse transform into a real signal. In contrast to most factories here, an unsuitable length
// or shift is reported with an EInvalidArgument exception and not with an assertion.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_iFFT_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, int32_t AShift, int32_t AResultDimention) {
  KYX_ASSERT(ASpectrum);
  const int32_t n = ASpectrum->ValueDimentionGet();
  if (n == 0) RaiseIntOverflow();
  if (!iFFTSpectrumAccepted(n)) throw EInvalidArgument("Invalid spectrum dimention");
  // b becomes the transform size for the tests that follow: 513 bins and 1024 bins both give 1024.
  // The result may then have up to 1024 samples and the shift may lie between -512 and 512.
  int64_t b = 2;
  while (b < n) b *= 2;
  if (b < AResultDimention) throw EInvalidArgument("Invalid result dimention");
  // The widening to 64 bits comes before abs, because the most negative 32-bit value has no
  // positive counterpart in its own type.
  if (std::abs(int64_t(AShift)) > b / 2) throw EInvalidArgument("Invalid shift");
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_iFFT_VectorOfDouble>(ASpectrum, AShift, AResultDimention));
}

void TkyxExpression_iFFT_VectorOfDouble::Calculate() {
  const int32_t count = ValueDimentionGet();
  const int32_t n = FSpectrum->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(count);
  // The transform is sized by the spectrum and not by count, which may be smaller when the caller
  // asked for fewer samples. Both lengths are passed on to the inverse transform.
  TkyxTransform_FFTr transform(iFFTNaturalSize(n), 1, 1);
  IRef<IkyxVectorOfComplex> spectrum = ArgumentValue(FSpectrum, n);
  transform.ProcessInverse(ElementsOf(spectrum), ElementsOf(result), count, n, FShift);
  ValueSet(result);
}

// --- Argument-value map ------------------------------------------------------------------------------

TkyxExpression_ArgValueVectors_To_MapOfDouble::TkyxExpression_ArgValueVectors_To_MapOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector_Arg, const IRef<IkyxExpression_VectorOfDouble>& AVector_Value)
    : TkyxExpression_Lazy_MapOfDouble("Map{x#1->f(x)#2}", {ComplexArg(AVector_Arg), ComplexArg(AVector_Value)}),
      FVector_Arg(AVector_Arg),
      FVector_Value(AVector_Value) {}

// Pairs arguments and function values by position, so both vectors must have the same length. The
// distortion factories return their result in this form, with frequencies as arguments.
IRef<IkyxExpression_MapOfDouble> TkyxExpression_ArgValueVectors_To_MapOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector_Arg, const IRef<IkyxExpression_VectorOfDouble>& AVector_Value) {
  KYX_ASSERT(AVector_Arg);
  KYX_ASSERT(AVector_Value);
  KYX_ASSERT(AVector_Arg->ValueDimentionGet() == AVector_Value->ValueDimentionGet());
  return IRef<IkyxExpression_MapOfDouble>(
      Create<TkyxExpression_ArgValueVectors_To_MapOfDouble>(AVector_Arg, AVector_Value));
}

void TkyxExpression_ArgValueVectors_To_MapOfDouble::Calculate() {
  ValueSet(TkyxMapOfDouble::CoCreate(FVector_Arg->ValueGet(), FVector_Value->ValueGet()));
}

// --- Linear regression --------------------------------------------------------------------------------

TkyxExpression_LinearRegressionCoeffs_VectorOfDouble::TkyxExpression_LinearRegressionCoeffs_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& AY)
    : TkyxExpression_Lazy_VectorOfDouble("LinearRegressionCoeffs", {ComplexArg(AX), ComplexArg(AY)}), FX(AX), FY(AY) {
  KYX_ASSERT(AX);
  KYX_ASSERT(AY);
  KYX_ASSERT(AX->ValueDimentionGet() == AY->ValueDimentionGet());
  KYX_ASSERT(AX->ValueDimentionGet() >= 2);
}

// Fits a straight line y = Y0 + K * x by least squares. Two points are the minimum, since a single
// point does not determine a slope.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_LinearRegressionCoeffs_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& AY) {
  KYX_ASSERT(AX);
  KYX_ASSERT(AY);
  KYX_ASSERT(AX->ValueDimentionGet() == AY->ValueDimentionGet());
  KYX_ASSERT(AX->ValueDimentionGet() >= 2);
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_LinearRegressionCoeffs_VectorOfDouble>(AX, AY));
}

void TkyxExpression_LinearRegressionCoeffs_VectorOfDouble::Calculate() {
  const int32_t count = FX->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> x = ArgumentValue(FX, count);
  IRef<IkyxVectorOfDouble> y = ArgumentValue(FY, count);
  // The value has two elements: the intercept Y0 at index 0 and the slope K at index 1.
  std::vector<double> coeffs(2);
  // The guard starts after both arguments have been computed, so their faults are not counted
  // here. It matters when all x are equal: the sum of squares is then 0 and the slope is a
  // division by zero.
  TFloatGuard guard;
  Calculate_Buffer(ElementsOf(x), ElementsOf(y), coeffs[0], coeffs[1], count, nullptr);
  guard.Check();
  ValueSet(coeffs);
}

void TkyxExpression_LinearRegressionCoeffs_VectorOfDouble::Calculate_Buffer(const double* ABufferX,
                                                                            const double* ABufferY, double& ACoeff_Y0,
                                                                            double& ACoeff_K, int32_t ACount,
                                                                            double* APCoeff_Det) {
  if (APCoeff_Det != nullptr) {
    // Turns the simple optional pointer into the general list of requested outputs. The span
    // points at this local, which outlives the call.
    const _tOutput output{lroidCoeff_Det, APCoeff_Det};
    Calculate_BufferEx(ABufferX, ABufferY, ACoeff_Y0, ACoeff_K, ACount, std::span<const _tOutput>(&output, 1));
  } else {
    Calculate_BufferEx(ABufferX, ABufferY, ACoeff_Y0, ACoeff_K, ACount, {});
  }
}

void TkyxExpression_LinearRegressionCoeffs_VectorOfDouble::Calculate_BufferEx(const double* ABufferX,
                                                                              const double* ABufferY, double& ACoeff_Y0,
                                                                              double& ACoeff_K, int32_t ACount,
                                                                              std::span<const _tOutput> AOutputs) {
  Calculate_Buffer_Normalized(ABufferX, ABufferY, ACoeff_Y0, ACoeff_K, ACount, AOutputs);
}

namespace {

// R² from the centred sums; a flat line through constant y fits perfectly.
double CoefficientOfDetermination(double ASyy, double ASSE, double AK) {
  // R² is 1 - SSE / Syy: residuals of 2 against a total of 10 give 0.8. If y does not vary, the
  // quotient would be 0 / 0, and the slope decides between 1 and 0 instead. A NaN in Syy fails the
  // comparison and ends up there too.
  if (ASyy >= CComplexMinNormal) return 1.0 - ASSE / ASyy;
  return std::fabs(AK) < CComplexMinNormal ? 1.0 : 0.0;
}

}  // namespace

// Fits in two passes: the first finds the means, the second sums products of deviations from them.
// Centring first avoids subtracting two large, nearly equal numbers, as happens in the raw form
// when x lies far from 0. Extra outputs are delivered to the destinations named in AOutputs; R²
// costs a third pass.
void TkyxExpression_LinearRegressionCoeffs_VectorOfDouble::Calculate_Buffer_Normalized(
    const double* ABufferX, const double* ABufferY, double& ACoeff_Y0, double& ACoeff_K, int32_t ACount,
    std::span<const _tOutput> AOutputs) {
  // Requested destinations sorted by output id; a null entry means not requested. lroidYMean is
  // the highest id the table has room for, and if an id occurs twice, the later destination wins.
  double* dest[lroidYMean + 1] = {};
  for (const _tOutput& output : AOutputs) {
    KYX_ASSERT(output.id <= lroidYMean);
    dest[output.id] = output.PDest;
  }
  KYX_ASSERT(ACount > 0);
  const int32_t n = ACount;
  TkyxSum_Compensated sx = ABufferX[0];
  TkyxSum_Compensated sy = ABufferY[0];
  // Finding extremes needs four comparisons per point, so this pass exists in two forms and the
  // plain one is used when no position was asked for. Both add the same terms in the same order,
  // so the sums do not depend on the choice.
  const bool indexes = dest[lroidXMinIndex] || dest[lroidXMaxIndex] || dest[lroidYMinIndex] || dest[lroidYMaxIndex];
  if (indexes) {
    // Element 0 is the starting extreme and the loop begins at 1, so the position 0 has to be
    // stored beforehand. The comparisons are strict, so the first of equal extremes is reported: x
    // = 3, 1, 1, 5 gives minimum 1 and maximum 3. Positions are stored as doubles.
    for (int id : {lroidXMinIndex, lroidXMaxIndex, lroidYMinIndex, lroidYMaxIndex})
      if (dest[id] != nullptr) *dest[id] = 0.0;
    double xMin = ABufferX[0], xMax = ABufferX[0], yMin = ABufferY[0], yMax = ABufferY[0];
    for (int32_t j = 1; j < n; ++j) {
      const double x = ABufferX[j];
      const double y = ABufferY[j];
      sx = sx + x;
      sy = sy + y;
      if (x < xMin) {
        xMin = x;
        if (dest[lroidXMinIndex] != nullptr) *dest[lroidXMinIndex] = j;
      }
      if (x > xMax) {
        xMax = x;
        if (dest[lroidXMaxIndex] != nullptr) *dest[lroidXMaxIndex] = j;
      }
      if (y < yMin) {
        yMin = y;
        if (dest[lroidYMinIndex] != nullptr) *dest[lroidYMinIndex] = j;
      }
      if (y > yMax) {
        yMax = y;
        if (dest[lroidYMaxIndex] != nullptr) *dest[lroidYMaxIndex] = j;
      }
    }
  } else {
    for (int32_t j = 1; j < n; ++j) {
      sx = sx + ABufferX[j];
      sy = sy + ABufferY[j];
    }
  }
  const double meanX = sx / n;
  const double meanY = sy / n;
  if (dest[lroidXMean] != nullptr) *dest[lroidXMean] = meanX;
  if (dest[lroidYMean] != nullptr) *dest[lroidYMean] = meanY;
  TkyxSum_Compensated sxx;
  TkyxSum_Compensated sxy;
  for (int32_t j = 0; j < n; ++j) {
    const double dx = ABufferX[j] - meanX;
    sxx = sxx + dx * dx;
    sxy = sxy + dx * (ABufferY[j] - meanY);
  }
  // For x = 1, 2, 3 and y = 2, 4, 7 the means are 2 and 4.3333, sxx is 2 and sxy is 5, so k is 2.5
  // and the intercept 4.3333 - 2.5 * 2 = -0.6667. Equal x values, or a single point, make sxx 0;
  // nothing here tests for that.
  const double k = sxy.Value / sxx.Value;
  if (dest[lroidCoeff_Det] != nullptr) {
    TkyxSum_Compensated syy;
    TkyxSum_Compensated sse;
    for (int32_t j = 0; j < n; ++j) {
      const double dy = ABufferY[j] - meanY;
      // The fitted line passes through the point of the means, so the residual can be formed from
      // the deviations without the intercept. In the example above the residual squares add up to
      // 0.1667 against a total of 12.6667, which gives R² of about 0.987.
      const double e = dy - (ABufferX[j] - meanX) * k;
      syy = syy + dy * dy;
      sse = sse + e * e;
    }
    *dest[lroidCoeff_Det] = CoefficientOfDetermination(syy.Value, sse.Value, k);
  }
  ACoeff_K = k;
  ACoeff_Y0 = meanY - k * meanX;
}

// The same fit for callers that already have the sums of x and y, which spares the first pass.
// ASumX and ASumY must cover exactly the ACount points in the buffers; otherwise the means, and
// with them slope and intercept, are wrong.
void TkyxExpression_LinearRegressionCoeffs_VectorOfDouble::Calculate_Buffer_Normalized_FromSums(
    const double* ABufferX, const double* ABufferY, TkyxSum_Compensated ASumX, TkyxSum_Compensated ASumY,
    double& ACoeff_Y0, double& ACoeff_K, int32_t ACount, std::span<const _tOutput> AOutputs) {
  double* det = nullptr;
  for (const _tOutput& output : AOutputs) {
    switch (output.id) {
      case lroidCoeff_Det:
        det = output.PDest;
        break;
      case lroidXMean:
      case lroidYMean:
        break;
      default:
        // Positions of extremes cannot be delivered, since no pass over the data looks for them
        // here. Such a request is refused instead of leaving its destination unwritten.
        KYX_ASSERT(false);
    }
  }
  KYX_ASSERT(ACount > 0);
  const int32_t n = ACount;
  const double meanX = ASumX / n;
  const double meanY = ASumY / n;
  for (const _tOutput& output : AOutputs) {
    if (output.id == lroidXMean) *output.PDest = meanX;
    if (output.id == lroidYMean) *output.PDest = meanY;
  }
  // Each sum is a latency-bound chain of Kahan steps: the centred squares of
  // y share the loop of sxx and sxy (same summands, same order), so that
  // three chains overlap; only the residuals, which need K, take a loop of
  // their own.
  TkyxSum_Compensated sxx;
  TkyxSum_Compensated sxy;
  TkyxSum_Compensated syy;
  if (det != nullptr) {
    for (int32_t j = 0; j < n; ++j) {
      const double dx = ABufferX[j] - meanX;
      const double dy = ABufferY[j] - meanY;
      sxx = sxx + dx * dx;
      sxy = sxy + dx * dy;
      syy = syy + dy * dy;
    }
  } else {
    for (int32_t j = 0; j < n; ++j) {
      const double dx = ABufferX[j] - meanX;
      sxx = sxx + dx * dx;
      sxy = sxy + dx * (ABufferY[j] - meanY);
    }
  }
  const double k = sxy.Value / sxx.Value;
  if (det != nullptr) {
    TkyxSum_Compensated sse;
    for (int32_t j = 0; j < n; ++j) {
      const double e = (ABufferY[j] - meanY) - (ABufferX[j] - meanX) * k;
      sse = sse + e * e;
    }
    *det = CoefficientOfDetermination(syy.Value, sse.Value, k);
  }
  ACoeff_K = k;
  ACoeff_Y0 = meanY - k * meanX;
}

// The same two-pass formula with plain instead of compensated sums, so its results may differ from
// Calculate_Buffer_Normalized in the last digits, more so for long inputs.
void TkyxExpression_LinearRegressionCoeffs_VectorOfDouble::Calculate_Buffer_Normalized_bkp(
    const double* ABufferX, const double* ABufferY, double& ACoeff_Y0, double& ACoeff_K, int32_t ACount,
    double* APCoeff_Det) {
  KYX_ASSERT(ACount > 0);
  const int32_t n = ACount;
  double sx = ABufferX[0];
  double sy = ABufferY[0];
  for (int32_t j = 1; j < n; ++j) {
    sx += ABufferX[j];
    sy += ABufferY[j];
  }
  const double meanX = sx / n;
  const double meanY = sy / n;
  double sxx = 0.0;
  double sxy = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    const double dx = ABufferX[j] - meanX;
    sxx += dx * dx;
    sxy += dx * (ABufferY[j] - meanY);
  }
  const double k = sxy / sxx;
  if (APCoeff_Det != nullptr) {
    double syy = 0.0;
    double sse = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      const double dy = ABufferY[j] - meanY;
      const double e = dy - (ABufferX[j] - meanX) * k;
      syy += dy * dy;
      sse += e * e;
    }
    *APCoeff_Det = CoefficientOfDetermination(syy, sse, k);
  }
  ACoeff_K = k;
  ACoeff_Y0 = meanY - k * meanX;
}

// Fits from the raw sums of x, y, x² and xy in one pass, without centring. The variance v is then
// the difference of two means and loses digits when x is large compared with its spread.
void TkyxExpression_LinearRegressionCoeffs_VectorOfDouble::Calculate_Buffer_Raw(const double* ABufferX,
                                                                                const double* ABufferY,
                                                                                double& ACoeff_Y0, double& ACoeff_K,
                                                                                int32_t ACount, double* APCoeff_Det) {
  KYX_ASSERT(ACount > 0);
  const int32_t n = ACount;
  TkyxSum_Compensated sxy, sy, sxx, sx;
  for (int32_t j = 0; j < n; ++j) {
    const double x = ABufferX[j];
    const double y = ABufferY[j];
    sxy = sxy + x * y;
    sy = sy + y;
    sxx = sxx + x * x;
    sx = sx + x;
  }
  const double meanY = sy / n;
  const double meanX = sx / n;
  const double meanXX = sxx / n;
  const double meanXY = sxy / n;
  // For x = 1, 2, 3 and y = 2, 4, 7 v is 4.6667 - 4 = 0.6667. The slope is 10.3333 / v - (4.3333 /
  // v) * 2 = 15.5 - 13 = 2.5, and the intercept 6.5 * 4.6667 - 15.5 * 2 = -0.6667, the same line
  // as the centred form gives.
  const double v = meanXX - meanX * meanX;
  const double y0 = (meanY / v) * meanXX - (meanXY / v) * meanX;
  const double k = meanXY / v - (meanY / v) * meanX;
  if (APCoeff_Det != nullptr) {
    TkyxSum_Compensated sse, syy;
    for (int32_t j = 0; j < n; ++j) {
      const double e = ABufferY[j] - y0 - ABufferX[j] * k;
      const double dy = ABufferY[j] - meanY;
      sse = sse + e * e;
      syy = syy + dy * dy;
    }
    // Follows the rule of CoefficientOfDetermination for a constant y. A NaN in syy takes the
    // other branch here and comes out as NaN, whereas that function returns 1 or 0.
    if (std::fabs(syy.Value) < CComplexMinNormal)
      *APCoeff_Det = std::fabs(k) < CComplexMinNormal ? 1.0 : 0.0;
    else
      *APCoeff_Det = 1.0 - sse.Value / syy.Value;
  }
  ACoeff_Y0 = y0;
  ACoeff_K = k;
}

// --- Total harmonic distortion ------------------------------------------------------------------------

namespace {

// The run time's tolerant comparison with 0.
bool NoiseIsZero(double ANoiseLevel) { return std::fabs(ANoiseLevel) <= 1e-12; }

double NoiseRule(double AMagnitude, double ANoiseLevel) {
  // Lowers an amplitude by the noise and stops at 0: 5 with noise 2 gives 3, and 1 with noise 2
  // gives 0. A NaN amplitude also becomes 0, as the comparison is false for it.
  return AMagnitude > ANoiseLevel ? AMagnitude - ANoiseLevel : 0.0;
}

void RatioCountCheck(int32_t ACount) {
  // The ratio kernels read the fundamental at index 0 before anything else, so at least one
  // element has to be there.
  if (ACount <= 0) RaiseRangeError();
}

}  // namespace

TkyxExpression_THD_VectorOfDouble::TkyxExpression_THD_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfComplex>& AHarmonics, double ANoiseLevel)
    : TkyxExpression_Lazy_VectorOfDouble(Format("THD{NoiseLevel=%g}", {ANoiseLevel}), {ComplexArg(AHarmonics)}),
      FHarmonics(AHarmonics),
      FNoiseLevel(ANoiseLevel) {}

// AHarmonics[0] is the fundamental and the others are its harmonics, hence the minimum of two. The
// result has the same length: element 0 is the total distortion and element i the ratio of
// harmonic i to the fundamental. Amplitudes 10, 3, 4 give 0.5, 0.3, 0.4.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_THD_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AHarmonics, double ANoiseLevel) {
  KYX_ASSERT(AHarmonics);
  KYX_ASSERT(ANoiseLevel >= 0.0);  // false for NaN
  KYX_ASSERT(AHarmonics->ValueDimentionGet() > 1);
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_THD_VectorOfDouble>(AHarmonics, ANoiseLevel));
}

void TkyxExpression_THD_VectorOfDouble::Calculate() {
  const int32_t count = ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(count);
  IRef<IkyxVectorOfComplex> harmonics = ArgumentValue(FHarmonics, count);
  TFloatGuard guard;
  Calculate_Buffer_ByHarmonics(ElementsOf(harmonics), count, ElementsOf(result), FNoiseLevel);
  guard.Check();
  ValueSet(result);
}

// Works on squared magnitudes picked out of a spectrum by AIndices, whose first entry is the
// fundamental. AResult must not overlap AMagnitudeSqr, since later entries may point at any
// position of it.
void TkyxExpression_THD_VectorOfDouble::Calculate_Buffer(const double* AMagnitudeSqr, const uint32_t* AIndices,
                                                         int32_t ACount, double* AResult, double ANoiseLevel) {
  RatioCountCheck(ACount);
  const double p0 = AMagnitudeSqr[AIndices[0]];
  TkyxSum_Compensated sum;
  // Without noise the powers can be summed as they are. With noise the square root has to come
  // first, because the noise is subtracted from the amplitude and not from the power.
  if (NoiseIsZero(ANoiseLevel)) {
    // Without a positive fundamental there is nothing to relate the harmonics to, and the whole
    // result becomes 0 instead of a division by zero. The negated comparison catches NaN too.
    if (!(p0 > 0.0)) {
      for (int32_t i = 0; i < ACount; ++i) AResult[i] = 0.0;
      return;
    }
    const double a0 = std::sqrt(p0);
    for (int32_t i = 1; i < ACount; ++i) {
      const double p = AMagnitudeSqr[AIndices[i]];
      sum = sum + p;
      AResult[i] = p > 0.0 ? std::sqrt(p) / a0 : 0.0;
    }
    AResult[0] = sum.Value > 0.0 ? std::sqrt(sum.Value) / a0 : 0.0;
    return;
  }
  const double a0 = NoiseRule(p0 > 0.0 ? std::sqrt(p0) : 0.0, ANoiseLevel);
  // Also covers a fundamental that does not rise above the noise. With powers 100 and 25 and noise
  // 1 the amplitudes become 9 and 4, so both the ratio and the total are 0.4444.
  if (!(a0 > 0.0)) {
    for (int32_t i = 0; i < ACount; ++i) AResult[i] = 0.0;
    return;
  }
  for (int32_t i = 1; i < ACount; ++i) {
    const double p = AMagnitudeSqr[AIndices[i]];
    const double a = NoiseRule(p > 0.0 ? std::sqrt(p) : 0.0, ANoiseLevel);
    sum = sum + a * a;
    AResult[i] = a / a0;
  }
  AResult[0] = sum.Value > 0.0 ? std::sqrt(sum.Value) / a0 : 0.0;
}

// Computes the ratios from complex harmonics. A fundamental of 0 is not replaced by zeros here but
// goes into the division, and Calculate has its float guard around the call for such cases.
void TkyxExpression_THD_VectorOfDouble::Calculate_Buffer_ByHarmonics(const TkyxComplexRecord* AHarmonics,
                                                                     int32_t ACount, double* AResult,
                                                                     double ANoiseLevel) {
  RatioCountCheck(ACount);
  const bool noise = !NoiseIsZero(ANoiseLevel);
  // Gives the power of harmonic i after the noise has been taken off its amplitude. 3 + 4i has
  // power 25 and amplitude 5; with noise 1 this leaves 4 and a power of 16. Without noise the root
  // and the squaring are skipped.
  auto level = [&](int32_t i) {
    const double power = AHarmonics[i].Re * AHarmonics[i].Re + AHarmonics[i].Im * AHarmonics[i].Im;
    if (!noise) return power;
    const double a = NoiseRule(std::sqrt(power), ANoiseLevel);
    return a * a;
  };
  const double a0 = std::sqrt(level(0));
  double sum = 0.0;
  for (int32_t i = 1; i < ACount; ++i) {
    const double l = level(i);
    sum += l;
    AResult[i] = std::sqrt(l) / a0;
  }
  AResult[0] = std::sqrt(sum) / a0;
}

// Takes amplitudes that have already been computed. Element i is read before it is overwritten,
// and the fundamental is read first and replaced last, so AResult may be the input buffer.
void TkyxExpression_THD_VectorOfDouble::Calculate_Buffer_ByHarmonicsAmp(const double* AHarmonicsAmp, int32_t ACount,
                                                                        double* AResult, double /*ANoiseLevel*/) {
  RatioCountCheck(ACount);
  const double a0 = AHarmonicsAmp[0];
  TkyxSum_Compensated sum;
  for (int32_t i = 1; i < ACount; ++i) {
    const double a = AHarmonicsAmp[i];
    sum = sum + a * a;
    AResult[i] = a / a0;
  }
  AResult[0] = std::sqrt(sum.Value) / a0;
}

// Takes squared amplitudes, so they can be summed directly and a root is needed for the single
// ratios and the total alone. A fundamental that is not positive makes the whole result 0.
void TkyxExpression_THD_VectorOfDouble::Calculate_Buffer_ByHarmonicsAmpSqr(const double* AHarmonicsAmpSqr,
                                                                           int32_t ACount, double* AResult,
                                                                           double /*ANoiseLevel*/) {
  RatioCountCheck(ACount);
  const double p0 = AHarmonicsAmpSqr[0];
  if (!(p0 > 0.0)) {
    for (int32_t i = 0; i < ACount; ++i) AResult[i] = 0.0;
    return;
  }
  const double a0 = std::sqrt(p0);
  TkyxSum_Compensated sum;
  for (int32_t i = 1; i < ACount; ++i) {
    const double p = AHarmonicsAmpSqr[i];
    sum = sum + p;
    AResult[i] = std::sqrt(p) / a0;
  }
  AResult[0] = std::sqrt(sum.Value) / a0;
}

// Decides by the mean, so the signal is computed right here and not when the result is first used.
// A mean within the threshold returns the signal itself; otherwise the result is a new lazy node
// that subtracts the mean.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_THD_VectorOfDouble::RemoveDC(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, double AThresholdValue) {
  KYX_ASSERT(ASignal);
  IRef<IkyxVectorOfDouble> value = ASignal->ValueGet();
  const int32_t count = value->DimentionGet();
  const double mean = TkyxExpression_Mean_Double::Calculate_Buffer(count > 0 ? ElementsOf(value) : nullptr, count);
  if (std::fabs(mean) > AThresholdValue) return TkyxExpression_AddScalar_VectorOfDouble::CoCreate(-mean, ASignal);
  return ASignal;
}

void TkyxExpression_THD_VectorOfDouble::RemoveDC_Buffer(const double* ASignal, double* AResult, int32_t ACount,
                                                        double AThresholdValue) {
  KYX_ASSERT(ACount > 0);
  const double mean = TkyxExpression_Mean_Double::Calculate_Buffer(ASignal, ACount);
  if (std::fabs(mean) > AThresholdValue) {
    TkyxExpression_AddScalar_VectorOfDouble::Calculate_Buffer(ASignal, AResult, -mean, ACount);
  } else if (ASignal != AResult) {
    // Same contract as RemoveDC, but AResult must be filled even if nothing is subtracted. memmove
    // allows the two buffers to overlap, and identical buffers need no copy.
    std::memmove(AResult, ASignal, sizeof(double) * static_cast<size_t>(ACount));
  }
}

// Converts between a frequency, given as a fraction of the sample rate, and a bin of a half
// spectrum. AFrequency is input and output: 0 asks for a search, and the frequency found is then
// written back. Otherwise it is left alone and rounded to the nearest bin: 0.1 with 513 bins gives
// round(102.4) = 102.
uint32_t TkyxExpression_THD_VectorOfDouble::FrequencyBinGet(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum,
                                                            double& AFrequency) {
  KYX_ASSERT(ASpectrum);
  IRef<IkyxVectorOfComplex> spectrum = ASpectrum->ValueGet();
  const int32_t m = spectrum->DimentionGet();
  const double fftSize = 2.0 * (double(m) - 1.0);
  if (std::fabs(AFrequency) <= 1e-12) {
    KYX_ASSERT(m >= 2);
    std::vector<double> magnitudes(static_cast<size_t>(m - 1));
    // The search leaves out bin 0, the constant part, so that an offset is not mistaken for the
    // fundamental. This is why 1 is added to the position found: position 99 of a 513-bin spectrum
    // is bin 100 and frequency 100 / 1024.
    TkyxExpression_ComplexMagnitude_VectorOfDouble::Calculate_Buffer(ElementsOf(spectrum) + 1, magnitudes.data(),
                                                                     m - 1);
    const uint64_t loudest = TkyxVectorOfDouble::CoCreate(magnitudes)->MaxGet().Index;
    const uint32_t bin = CheckedCast<uint32_t>(loudest + 1);
    AFrequency = double(bin) / fftSize;
    return bin;
  }
  return CheckedCast<uint32_t>(Round(AFrequency * fftSize));
}

// Estimates the noise as the mean magnitude between the peaks. For each peak the range it occupies
// is determined, and the bins from the end of the previous range up to the start of this one are
// collected. The peaks should come in ascending order. Bins above the last peak do not count.
double TkyxExpression_THD_VectorOfDouble::NoiseLevelGet(const IRef<IkyxExpression_VectorOfDouble>& AMagnitudes,
                                                        const IRef<IkyxVectorOfCardinal>& AIndexes) {
  KYX_ASSERT(AMagnitudes);
  KYX_ASSERT(AIndexes);
  const int32_t count = AIndexes->DimentionGet();
  if (count <= 0) RaiseIntOverflow();
  IRef<IkyxVectorOfDouble> magnitudes = AMagnitudes->ValueGet();
  const double* m = ElementsOf(magnitudes);
  std::vector<double> collected;
  uint32_t a = 0;
  for (int32_t i = 0; i < count; ++i) {
    IRef<IkyxVectorOfCardinal> range =
        TkyxExpression_PeakRange_VectorOfCardinal::CoCreate(AMagnitudes, AIndexes->ElementGet(i))->ValueGet();
    const uint32_t lo = range->ElementGet(0);
    const uint32_t hi = range->ElementGet(1);
    // With ranges 10..14 and 30..33 the bins 0..10 and 14..30 are collected, 28 values in all, the
    // border bins included. A range that begins before the end of the previous one adds nothing.
    // The first round starts from 0 and so collects at least one value, which keeps the mean from
    // being taken over nothing.
    if (lo >= a) {
      if (a == 0) collected.clear();
      // The end of the copied range is lo + 1, so lo itself must be a valid position; otherwise
      // the copy would read past the magnitudes.
      KYX_ASSERT(int64_t(lo) < magnitudes->DimentionGet());
      collected.insert(collected.end(), m + a, m + lo + 1);
    }
    a = hi;
  }
  return TkyxExpression_Mean_Double::Calculate_Buffer(collected.data(), static_cast<int32_t>(collected.size()));
}

// Correlates the signal with a cosine and a sine at k times AFrequency, a fraction of the sample
// rate, and stores harmonic k at AResult[k - 1]. The sums are not divided by ACount, which does
// not matter for ratios between harmonics. The signal should span whole periods, since then the
// harmonics do not leak into each other.
void TkyxExpression_THD_VectorOfDouble::Calculate_Buffer_Correlation(const double* ASignal, int32_t ACount,
                                                                     double AFrequency, int32_t AHarmonicCount,
                                                                     TkyxComplexRecord* AResult) {
  // One pass per harmonic with the references computed on the fly: storing
  // a cosine and a sine vector per harmonic (and their products) would take
  // four signal-sized vectors per harmonic, gigabytes for a low fundamental.
  // The terms and the order of the plain sums are those of the dot products
  // over stored references, so the results are the same to the bit.
  for (int32_t k = 1; k <= AHarmonicCount; ++k) {
    const double fk = double(k) * AFrequency;
    double re = 0.0;
    double im = 0.0;
    for (int32_t j = 0; j < ACount; ++j) {
      const double c = std::cos(2.0 * std::numbers::pi * fk * double(j));
      const double s = std::sin(2.0 * std::numbers::pi * fk * double(j));
      re += ASignal[j] * c;
      im += ASignal[j] * s;
    }
    // The minus makes this the sum of x[j] * exp(-2πi * fk * j), the usual sign of a Fourier
    // coefficient.
    AResult[k - 1] = TkyxComplexRecord(re, -im);
  }
}

namespace {

using TTHD = TkyxExpression_THD_VectorOfDouble;

IRef<IkyxExpression_VectorOfDouble> WindowOf(const IRef<IkyxWindowFunctionGenerator>& AGenerator) {
  return TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(AGenerator);
}

// The spectrum multiplied bin by bin by the gains of the weighting curve at
// the bin frequencies; the flat curve leaves it alone.
IRef<IkyxExpression_VectorOfComplex> Weighted(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, double ASampleRate,
                                              TkyxFrequencyWeightingCurveType ACurve) {
  if (ACurve == fwctFlat) return ASpectrum;
  const int32_t m = ASpectrum->ValueDimentionGet();
  const double binWidth = FFTSizeNormalize(m, ASampleRate);
  // One gain per bin from frequency 0 upwards, so the vector has the length of the spectrum, as
  // the multiplication demands.
  IRef<IkyxExpression_VectorOfDouble> gains =
      WindowOf(TkyxWindowFunctionGenerator::FrequencyWeightingCurve(ACurve, 0.0, binWidth, m));
  return TkyxExpression_MultiplyByReal_VectorOfComplex::CoCreate(gains, ASpectrum);
}

// The harmonic bins of the windowed spectrum: from and step b, each moved to
// the loudest bin within ±round(b/10).
IRef<IkyxExpression_VectorOfCardinal> HarmonicBins(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, uint32_t ABin,
                                                   int32_t AMaxNumberOfHarmonics) {
  const uint32_t maxCount = CheckedCast<uint32_t>(AMaxNumberOfHarmonics);
  // The tolerance is derived from the fundamental: bin 100 allows a search within 10 bins, while
  // for bin 4 the 0.4 rounds to 0 and the calculated bins are used as they are.
  const double deviation = double(Round(double(ABin) * 0.1));
  return TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(ASpectrum, ABin, ABin, maxCount, deviation,
                                                                 kyxduFixed);
}

double NoiseLevelOf(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum,
                    const IRef<IkyxExpression_VectorOfCardinal>& ABins) {
  return TTHD::NoiseLevelGet(TkyxExpression_ComplexMagnitude_VectorOfDouble::CoCreate(ASpectrum), ABins->ValueGet());
}

// The arguments k·f, k = 1..ACount.
IRef<IkyxExpression_VectorOfDouble> HarmonicArgs(int32_t ACount, double AFrequency) {
  return WindowOf(TkyxWindowFunctionGenerator::Arithmetic(ACount, AFrequency, AFrequency));
}

}  // namespace

// Measures distortion by FFT and returns a map from the frequencies f, 2f, 3f and so on to the
// ratios. The value at f itself is the total distortion. The steps are: remove the offset, find
// the fundamental, take a windowed and weighted spectrum, locate the harmonic bins and relate
// their levels.
IRef<IkyxExpression_MapOfDouble> TkyxExpression_THD_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, double ASampleRate, double AFrequency,
    int32_t AMaxNumberOfHarmonics, bool ACheckNoiseLevel, TkyxFrequencyWeightingCurveType ACurve) {
  IRef<IkyxExpression_VectorOfDouble> x = RemoveDC(ASignal, 1e-4);
  const int32_t l = x->ValueDimentionGet();
  double f = AFrequency;
  // The fundamental is located in the spectrum of the signal without a window. If AFrequency was
  // 0, f receives the frequency found and is used for the arguments of the map at the end, so this
  // call has to come before them.
  const uint32_t b = FrequencyBinGet(TkyxExpression_FFT_VectorOfComplex::CoCreateExt(x), f);
  // A flat-top window keeps the height of a peak nearly right even if the frequency lies between
  // two bins, at the price of wider peaks. The levels are read from this spectrum, so the height
  // matters more than a narrow peak.
  IRef<IkyxExpression_VectorOfDouble> windowed = TkyxExpression_Multiply_VectorOfDouble::CoCreate(
      {x, WindowOf(TkyxWindowFunctionGenerator::FlattopNew(l, ftntHFT248D))});
  IRef<IkyxExpression_VectorOfComplex> spectrum =
      Weighted(TkyxExpression_FFT_VectorOfComplex::CoCreateExt(windowed), ASampleRate, ACurve);
  IRef<IkyxExpression_VectorOfCardinal> bins = HarmonicBins(spectrum, b, AMaxNumberOfHarmonics);
  IRef<IkyxExpression_VectorOfComplex> harmonics = TkyxExpression_Window_VectorOfComplex::CoCreate(spectrum, bins);
  const int32_t count = harmonics->ValueDimentionGet();
  // One harmonic alone has nothing to be compared with, and the ratio node refuses fewer than two.
  // An empty map is returned instead.
  if (count <= 1) return TkyxExpression_MapOfDouble::Empty();
  // The noise is taken from the same windowed and weighted spectrum as the harmonics, so that the
  // two can be subtracted from each other.
  const double noise = ACheckNoiseLevel ? NoiseLevelOf(spectrum, bins) : 0.0;
  return TkyxExpression_ArgValueVectors_To_MapOfDouble::CoCreate(HarmonicArgs(count, f), CoCreate(harmonics, noise));
}

// Measures distortion by correlating with the exact harmonic frequencies instead of reading FFT
// bins, so the fundamental need not fall on a bin. AFrequency has to be known and is not searched
// for. An FFT is used for the noise level alone, and only on request.
IRef<IkyxExpression_MapOfDouble> TkyxExpression_THD_VectorOfDouble::CoCreateByCorrelation(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, double AFrequency, double ASampleRate,
    int32_t AMaxNumberOfHarmonics, bool ACheckNoiseLevel, TkyxFrequencyWeightingCurveType ACurve) {
  KYX_ASSERT(ASignal);
  const int32_t l = ASignal->ValueDimentionGet();
  KYX_ASSERT(l != 0);
  // Whole periods only.
  const double period = 1.0 / AFrequency;
  // 1010 samples at frequency 0.03 have a period of 33.33 samples; 30 whole periods fit, so e is
  // 1000. Over whole periods the references are orthogonal, and a partial period at the end would
  // show up as false distortion.
  const int32_t e = CheckedCast<int32_t>(Round(std::trunc(double(l) / period) * period));
  IRef<IkyxExpression_VectorOfDouble> w = TkyxExpression_Window_VectorOfDouble::CoCreate(ASignal, 0, e, 1);
  // Harmonics above half the sample rate cannot be represented, so 0.5 / 0.03 = 16.67 limits the
  // count to 16.
  const double harmonicCount = std::trunc(0.5 / AFrequency);
  // Converting a double outside the 32-bit range to an integer is undefined, so the range is
  // tested first. The condition is written positively and negated as a whole, so NaN is caught as
  // well.
  if (!(harmonicCount > -2147483649.0 && harmonicCount < 2147483648.0)) RaiseIntOverflow();
  int32_t h = static_cast<int32_t>(harmonicCount);
  // A maximum of 0 means no limit apart from half the sample rate.
  if (AMaxNumberOfHarmonics != 0) h = std::min(h, AMaxNumberOfHarmonics);

  IRef<IkyxVectorOfDouble> samples = ArgumentValue(w, e);
  std::vector<TkyxComplexRecord> levels(static_cast<size_t>(std::max(h, 0)));
  Calculate_Buffer_Correlation(e > 0 ? ElementsOf(samples) : nullptr, e, AFrequency, h, levels.data());
  // Wraps the finished numbers in an expression, so that weighting and ratio nodes can take them
  // like a lazily computed vector.
  IRef<IkyxExpression_VectorOfComplex> harmonics = TkyxExpression_VectorOfComplex::Assign(
      "Harmonics", TkyxVectorOfComplex::CoCreate(std::span<const TkyxComplexRecord>(levels)));
  const double fundamental__Hz = AFrequency * ASampleRate;
  if (ACurve != fwctFlat) {
    // The gains are needed at the harmonics and not at FFT bins, so the curve starts at the
    // fundamental in Hz and advances by the same amount, h times.
    IRef<IkyxExpression_VectorOfDouble> gains =
        WindowOf(TkyxWindowFunctionGenerator::FrequencyWeightingCurve(ACurve, fundamental__Hz, fundamental__Hz, h));
    harmonics = TkyxExpression_Multiply_VectorOfComplex::CoCreate(
        {harmonics, TkyxExpression_VectorOfDouble_To_VectorOfComplex::CoCreate(gains, kyxcpReal)});
  }
  double noise = 0.0;
  if (ACheckNoiseLevel) {
    // The strict FFT factory wants a power of two, which e generally is not, so the trimmed signal
    // is padded with zeros: 1000 samples become 1024.
    const uint32_t n = kyxNextPow2(CheckedCast<uint32_t>(e));
    // A copy, because the bin search may write to its argument. The map below must carry the
    // caller's frequency.
    double f = AFrequency;
    const uint32_t b = FrequencyBinGet(
        TkyxExpression_FFT_VectorOfComplex::CoCreate(TkyxExpression_PAdd_VectorOfDouble::CoCreate(w, n, 0.0, -1)), f);
    // The window is made for the e real samples and applied before the padding. Applied afterwards
    // it would be stretched over the zeros and cut off at the end of the signal.
    IRef<IkyxExpression_VectorOfDouble> windowed = TkyxExpression_Multiply_VectorOfDouble::CoCreate(
        {w, WindowOf(TkyxWindowFunctionGenerator::FlattopNew(e, ftntHFT248D))});
    IRef<IkyxExpression_VectorOfComplex> spectrum =
        Weighted(TkyxExpression_FFT_VectorOfComplex::CoCreate(
                     TkyxExpression_PAdd_VectorOfDouble::CoCreate(windowed, n, 0.0, -1)),
                 ASampleRate, ACurve);
    noise = NoiseLevelOf(spectrum, HarmonicBins(spectrum, b, AMaxNumberOfHarmonics));
  }
  // The ratio node needs at least two harmonics, so AFrequency must not exceed 0.25 and a maximum
  // of 1 is refused there. There is no empty map for this case, unlike in the FFT variant.
  return TkyxExpression_ArgValueVectors_To_MapOfDouble::CoCreate(HarmonicArgs(h, AFrequency),
                                                                 CoCreate(harmonics, noise));
}

}  // namespace kyx
