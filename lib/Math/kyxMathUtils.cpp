/*
 * Computes real vectors, index lists and single numbers from other vectors: element-wise
 * arithmetic, slopes, running sums, reductions, searches and reshaping. The usual split is a
 * constructor that checks its arguments and writes its parameters into the operator text, and a
 * Calculate that runs at evaluation. Calculate fetches the argument values, takes raw pointers to
 * them, lets a static buffer routine fill the result and passes it to ValueSet. The buffer
 * routines work on plain arrays and know nothing of expressions. Raw pointers live only as long as
 * the value behind them, so values are held while a loop reads them. Several CoCreate functions
 * return their argument itself when the operation would change nothing.
 */
#include "lib/Math/kyxMathUtils.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Math/kyxMath_Func.h"
#include "lib/Math/kyxMath_Scale.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatGuard.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// Supplies the names that TypeInfo<TkyxDeviationType>() gives to the exception in
// RaiseDeviationType. The strings follow the enumerators, so a new deviation type needs its name
// here as well as a case in both harmonic searches.
KYX_ENUM_TYPEINFO(TkyxDeviationType, "kyxduFixed", "kyxduRelative")

namespace kyxMathUtils_Shared {

// Asks the value for its buffer interface and returns the address of its elements. The pointer
// carries no ownership: the caller must hold the value for as long as it reads or writes there.
// Passing a temporary, as in DataOf(ArgumentValue(...)), works only inside one full expression,
// because the temporary reference is released at its end.
double* DataOf(const IRef<IkyxVectorOfDouble>& AValue) {
  IRef<IkyxVectorOfDouble_Buffer> buffer = AValue.As<IkyxVectorOfDouble_Buffer>();
  if (!buffer) throw EIntfCastError("Interface not supported");
  return buffer->PDataGet();
}

TkyxComplexRecord* DataOf(const IRef<IkyxVectorOfComplex>& AValue) {
  IRef<IkyxVectorOfComplex_Buffer> buffer = AValue.As<IkyxVectorOfComplex_Buffer>();
  if (!buffer) throw EIntfCastError("Interface not supported");
  return buffer->PDataGet();
}

uint32_t* DataOf(const IRef<IkyxVectorOfCardinal>& AValue) {
  IRef<IkyxVectorOfCardinal_Buffer> buffer = AValue.As<IkyxVectorOfCardinal_Buffer>();
  if (!buffer) throw EIntfCastError("Interface not supported");
  return buffer->PDataGet();
}

// Evaluates the argument and checks the value against the dimension that was announced for it.
// More elements than ACount are accepted and the surplus is ignored; fewer would let the buffer
// loops read past the end, so that fails the assertion.
IRef<IkyxVectorOfDouble> ArgumentValue(const IRef<IkyxExpression_VectorOfDouble>& AExpression, int32_t ACount) {
  IRef<IkyxVectorOfDouble> value = AExpression->ValueGet();
  KYX_ASSERT(ACount <= value->DimentionGet());
  return value;
}

IRef<IkyxVectorOfComplex> ArgumentValue(const IRef<IkyxExpression_VectorOfComplex>& AExpression, int32_t ACount) {
  IRef<IkyxVectorOfComplex> value = AExpression->ValueGet();
  KYX_ASSERT(ACount <= value->DimentionGet());
  return value;
}

IRef<IkyxVectorOfCardinal> ArgumentValue(const IRef<IkyxExpression_VectorOfCardinal>& AExpression, int32_t ACount) {
  IRef<IkyxVectorOfCardinal> value = AExpression->ValueGet();
  KYX_ASSERT(ACount <= value->DimentionGet());
  return value;
}

}  // namespace kyxMathUtils_Shared

namespace {

// The smallest positive normal double: the guarded quotient never divides by
// anything of smaller magnitude.
constexpr double CMathUtilsMinNormal = 2.2250738585072014e-308;
// The largest finite double, the magnitude Calculate_Safe returns when a numerator of ordinary
// size meets a vanishing denominator.
constexpr double CMaxDouble = 1.7976931348623157e308;

using kyxMathUtils_Shared::ArgumentValue;
using kyxMathUtils_Shared::CPi;
using kyxMathUtils_Shared::CTwoPi;
using kyxMathUtils_Shared::DataOf;

// Allocates the result and returns its writable memory. AResult owns that memory, so it must stay
// in scope until ValueSet has received it.
double* NewBuffer(int32_t ADimention, IRef<IkyxVectorOfDouble>& AResult) {
  AResult = TkyxVectorOfDouble::CoCreateBuffer(ADimention);
  return DataOf(AResult);
}

// The checks of a list of vector arguments: at least two, the first given,
// every later one given and of the first one's dimension.
std::vector<IRef<IkyxExpression>> VectorArgs(std::span<const IRef<IkyxExpression_VectorOfDouble>> AVectors) {
  // The size check has to come first, since the next lines read element 0.
  KYX_ASSERT(AVectors.size() >= 2);
  KYX_ASSERT(AVectors[0]);
  // Asking for a dimension is not free for each kind of expression: RangesExpand, for instance,
  // has to compute its value to know it.
  const int32_t dimention = AVectors[0]->ValueDimentionGet();
  std::vector<IRef<IkyxExpression>> args;
  args.reserve(AVectors.size());
  for (const IRef<IkyxExpression_VectorOfDouble>& vector : AVectors) {
    KYX_ASSERT(vector && vector->ValueDimentionGet() == dimention);
    args.emplace_back(vector);
  }
  return args;
}

// Passes its argument through after checking that it is set. This form lets a constructor run the
// check inside its initializer list, before the base class receives the argument.
template <class E>
const IRef<E>& Given(const IRef<E>& AExpression) {
  KYX_ASSERT(AExpression);
  return AExpression;
}

// Converts to the base expression type, so that typed arguments can be listed in the braces of a
// base-class initializer.
IRef<IkyxExpression> Arg(const IRef<IkyxExpression_VectorOfDouble>& AExpression) {
  return IRef<IkyxExpression>(AExpression);
}

// Index arithmetic of the searches: a window bound that is no unsigned 32-bit
// index fails the range check.
uint32_t RoundIndex(double AValue) {
  // Written as a negated comparison so that NaN, for which the comparison is false, is refused
  // together with huge values. The limit 9.2e18 lies just below 2^63, so the rounded value fits a
  // signed 64-bit integer before it is narrowed.
  if (!(std::fabs(AValue) < 9.2e18)) RaiseRangeError();
  // The narrowing refuses what is left outside the unsigned range: a window bound that rounds to
  // -50 fails here instead of wrapping to a huge index.
  return CheckedCast<uint32_t>(Round(AValue));
}

}  // namespace

// --- Complex to real -----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxExpression_ComplexToScalar_VectorOfDouble) {}

// The complex argument is kept twice, once in the base class's argument list and once as the typed
// FArg, which spares Calculate and ValueDimentionGet a conversion.
TkyxExpression_ComplexToScalar_VectorOfDouble::TkyxExpression_ComplexToScalar_VectorOfDouble(
    std::string AOperator, const IRef<IkyxExpression_VectorOfComplex>& AComplex)
    : TkyxExpression_Lazy_VectorOfDouble(std::move(AOperator), {IRef<IkyxExpression>(AComplex)}), FArg(AComplex) {}

TkyxExpression_ComplexToScalar_VectorOfDouble::~TkyxExpression_ComplexToScalar_VectorOfDouble() = default;

// This class is only the common frame for square, magnitude and phase. It has no operator of its
// own, so creating it directly fails, and each concrete class below brings its own CoCreate.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_ComplexToScalar_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>&) {
  throw EkyxExpression_NotImplemented(StaticClass(), "Operator");
}

void TkyxExpression_ComplexToScalar_VectorOfDouble::Calculate_Buffer(const TkyxComplexRecord*, double*, int32_t) {
  throw EAbstractError("Abstract Error");
}

std::string TkyxExpression_ComplexToScalar_VectorOfDouble::Operator() const {
  throw EkyxExpression_NotImplemented(this, "Operator");
}

int32_t TkyxExpression_ComplexToScalar_VectorOfDouble::ValueDimentionGet() { return FArg->ValueDimentionGet(); }

// The step that differs between the concrete classes. They implement it by forwarding to their
// static Calculate_Buffer, which keeps that routine usable on plain arrays as well.
void TkyxExpression_ComplexToScalar_VectorOfDouble::Calculate_BufferOf(const TkyxComplexRecord*, double*,
                                                                       int32_t) const {
  throw EAbstractError("Abstract Error");
}

// The shared evaluation: one real result element for each complex element. A new complex-to-real
// operation needs only its own Calculate_BufferOf and leaves allocation, argument checking and
// ValueSet to this method.
void TkyxExpression_ComplexToScalar_VectorOfDouble::Calculate() {
  const int32_t count = FArg->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(count, result);
  // The value is held in a local because the pointer taken from it on the next line must stay
  // valid through the whole call.
  IRef<IkyxVectorOfComplex> complex = ArgumentValue(FArg, count);
  Calculate_BufferOf(DataOf(complex), out, count);
  ValueSet(result);
}

TkyxExpression_ComplexSqr_VectorOfDouble::TkyxExpression_ComplexSqr_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfComplex>& AComplex)
    : TkyxExpression_ComplexToScalar_VectorOfDouble(OperatorText(), AComplex) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_ComplexSqr_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AComplex) {
  return CoCreateOf<TkyxExpression_ComplexSqr_VectorOfDouble>(AComplex);
}

// Computes the squared magnitude Re² + Im², so 3 + 4i gives 25. Where only the order of magnitudes
// matters this saves the square root.
void TkyxExpression_ComplexSqr_VectorOfDouble::Calculate_Buffer(const TkyxComplexRecord* AComplex, double* AResult,
                                                                int32_t ACount) {
  // The guard spans the whole loop, so a floating-point error is looked for once at the end and
  // not at each element. By the time Check runs, AResult has already been written.
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = AComplex[i].Re * AComplex[i].Re + AComplex[i].Im * AComplex[i].Im;
  guard.Check();
}

void TkyxExpression_ComplexSqr_VectorOfDouble::Calculate_BufferOf(const TkyxComplexRecord* AComplex, double* AResult,
                                                                  int32_t ACount) const {
  Calculate_Buffer(AComplex, AResult, ACount);
}

TkyxExpression_ComplexMagnitude_VectorOfDouble::TkyxExpression_ComplexMagnitude_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfComplex>& AComplex)
    : TkyxExpression_ComplexToScalar_VectorOfDouble(OperatorText(), AComplex) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_ComplexMagnitude_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AComplex) {
  return CoCreateOf<TkyxExpression_ComplexMagnitude_VectorOfDouble>(AComplex);
}

// Takes the root of the squared magnitude, so 3 + 4i gives 5.
void TkyxExpression_ComplexMagnitude_VectorOfDouble::Calculate_Buffer(const TkyxComplexRecord* AComplex,
                                                                      double* AResult, int32_t ACount) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i)
    AResult[i] = std::sqrt(AComplex[i].Re * AComplex[i].Re + AComplex[i].Im * AComplex[i].Im);
  guard.Check();
}

// The single-precision variant still squares, adds and takes the root in double and rounds only
// the final value to float. Rounding earlier would lose accuracy, and the squares would leave the
// float range much sooner.
void TkyxExpression_ComplexMagnitude_VectorOfDouble::Calculate_BufferR4(const TkyxComplexRecord* AComplex,
                                                                        float* AResult, int32_t ACount) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i)
    AResult[i] = static_cast<float>(std::sqrt(AComplex[i].Re * AComplex[i].Re + AComplex[i].Im * AComplex[i].Im));
  guard.Check();
}

void TkyxExpression_ComplexMagnitude_VectorOfDouble::Calculate_BufferOf(const TkyxComplexRecord* AComplex,
                                                                        double* AResult, int32_t ACount) const {
  Calculate_Buffer(AComplex, AResult, ACount);
}

TkyxExpression_ComplexArg_VectorOfDouble::TkyxExpression_ComplexArg_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfComplex>& AComplex)
    : TkyxExpression_ComplexToScalar_VectorOfDouble(OperatorText(), AComplex) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_ComplexArg_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AComplex) {
  return CoCreateOf<TkyxExpression_ComplexArg_VectorOfDouble>(AComplex);
}

// Returns the phase in (-π, π]. The sector comes from the classes of both parts, the angle inside
// it from an arc tangent of a positive quotient, which keeps each branch in the first quadrant
// before it is moved to its sector. A negative real number gives +π, also when its imaginary part
// is a tiny negative value such as -1e-16, because that part counts as zero.
double TkyxExpression_ComplexArg_VectorOfDouble::Calculate_Element(const TkyxComplexRecord& AElement) {
  // Each part is negative, zero (within ±1e-15) or positive; the pair picks
  // the angle sector, so that noise around an axis does not flip the phase.
  const auto classOf = [](double AValue) { return AValue < -1e-15 ? -1 : (AValue > 1e-15 ? 1 : 0); };
  const int re = classOf(AElement.Re);
  const int im = classOf(AElement.Im);
  // The start value is also the answer for the cases without an assignment below: the positive
  // real axis, and the origin, where both parts count as zero.
  double angle = 0.0;
  if (re > 0) {
    if (im > 0)
      angle = std::atan(AElement.Im / AElement.Re);
    else if (im < 0)
      angle = CTwoPi - std::atan(-AElement.Im / AElement.Re);
  } else if (re == 0) {
    if (im > 0)
      angle = 1.5707963267948966;
    else if (im < 0)
      angle = 4.71238898038469;
  } else {
    // With a negative real part the sign is arranged so that the quotient is positive. For -1 + 1i
    // it is 1, and the angle becomes π - π/4 = 3π/4.
    if (im > 0)
      angle = CPi - std::atan(-AElement.Im / AElement.Re);
    else if (im == 0)
      angle = CPi;
    else
      angle = std::atan(AElement.Im / AElement.Re) + CPi;
  }
  // The branches produce angles from 0 to below 2π; the upper half is folded to negative values
  // here. For 1 - 1i the branch gives 2π - π/4 = 7π/4, which becomes -π/4, and -1 - 1i goes from
  // 5π/4 to -3π/4.
  if (angle > CPi) angle -= CTwoPi;
  return angle;
}

void TkyxExpression_ComplexArg_VectorOfDouble::Calculate_Buffer(const TkyxComplexRecord* AComplex, double* AResult,
                                                                int32_t ACount) {
  // A phase never fails: the quotient of a tiny and a huge part may overflow
  // on its way into the arc tangent, which still gives the right angle, so
  // the flags are left as they were found.
  std::fexcept_t flags;
  // Saves the exception flags as they stood on entry, including those an enclosing guard may still
  // have to look at.
  std::fegetexceptflag(&flags, FE_ALL_EXCEPT);
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = Calculate_Element(AComplex[i]);
  // An empty statement that the compiler must assume touches memory. It keeps the writes to
  // AResult, and the arithmetic they depend on, ahead of the flag restore; moved behind it, that
  // arithmetic could leave its flags set after all.
  asm volatile("" : : : "memory");
  std::fesetexceptflag(&flags, FE_ALL_EXCEPT);
}

void TkyxExpression_ComplexArg_VectorOfDouble::Calculate_BufferOf(const TkyxComplexRecord* AComplex, double* AResult,
                                                                  int32_t ACount) const {
  Calculate_Buffer(AComplex, AResult, ACount);
}

// --- Sums and products of vectors ----------------------------------------------------------------

TkyxExpression_Add_VectorOfDouble::TkyxExpression_Add_VectorOfDouble(
    std::span<const IRef<IkyxExpression_VectorOfDouble>> AAddendums)
    : TkyxExpression_Lazy_VectorOfDouble("Add", VectorArgs(AAddendums)),
      FValueDimention(AAddendums[0]->ValueDimentionGet()) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Add_VectorOfDouble::CoCreate(
    std::span<const IRef<IkyxExpression_VectorOfDouble>> AAddendums) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Add_VectorOfDouble>(AAddendums));
}

// AResult may be the same array as either addend, since each element is read before it is written
// and no other element is involved. Calculate relies on this when it sums more than two vectors.
void TkyxExpression_Add_VectorOfDouble::Calculate_Buffer(const double* AAddendum1, const double* AAddendum2,
                                                         double* AResult, int32_t ACount) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = AAddendum1[i] + AAddendum2[i];
  guard.Check();
}

// Only the first addend is read through the index list; the second is read in step with the
// result. With AAddendum1 = {10, 20, 30}, indices {2, 0} and AAddendum2 = {1, 2} the result is
// {31, 12}. The indices must lie inside AAddendum1, because the loop does not test them.
void TkyxExpression_Add_VectorOfDouble::CalculateIndexed_Buffer(const double* AAddendum1, const double* AAddendum2,
                                                                const uint32_t* AAddendum1Index, double* AResult,
                                                                int32_t ACount) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = AAddendum1[AAddendum1Index[i]] + AAddendum2[i];
  guard.Check();
}

// Adds the first two arguments into the result and then each further one on top of it, so three
// vectors are summed as (a + b) + c. The constructor's check of at least two arguments is what
// makes argument(1) available.
void TkyxExpression_Add_VectorOfDouble::Calculate() {
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(FValueDimention, result);
  IRef<IkyxExpressions> args = ArgsGet();
  // Fetches an argument through the base class's list, because this class keeps no typed copies of
  // its addends. The conversion is sure to match, as VectorArgs filled the list from double
  // vectors.
  const auto argument = [&](int32_t AIndex) {
    return ArgumentValue(args->ItemGet(AIndex).As<IkyxExpression_VectorOfDouble>(), FValueDimention);
  };
  Calculate_Buffer(DataOf(argument(0)), DataOf(argument(1)), out, FValueDimention);
  // Works in place, with the result as both addend and destination, so the number of arguments
  // does not change the number of result buffers.
  for (int32_t k = 2; k < args->CountGet(); ++k) Calculate_Buffer(out, DataOf(argument(k)), out, FValueDimention);
  ValueSet(result);
}

TkyxExpression_Multiply_VectorOfDouble::TkyxExpression_Multiply_VectorOfDouble(
    std::span<const IRef<IkyxExpression_VectorOfDouble>> AMultipliers)
    : TkyxExpression_Lazy_VectorOfDouble("Multiply", VectorArgs(AMultipliers)),
      FValueDimention(AMultipliers[0]->ValueDimentionGet()) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Multiply_VectorOfDouble::CoCreate(
    std::span<const IRef<IkyxExpression_VectorOfDouble>> AMultipliers) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Multiply_VectorOfDouble>(AMultipliers));
}

// As with the sum, AResult may be one of the factors, which the repeated in-place product in
// Calculate depends on.
void TkyxExpression_Multiply_VectorOfDouble::Calculate_Buffer(const double* AMultiplier1, const double* AMultiplier2,
                                                              double* AResult, int32_t ACount) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = AMultiplier1[i] * AMultiplier2[i];
  guard.Check();
}

// Reads only the first factor through the index list. Factors {10, 20, 30} and {1, 2} with indices
// {2, 0} give {30, 20}; the caller is responsible for indices inside AMultiplier1.
void TkyxExpression_Multiply_VectorOfDouble::CalculateIndexed_Buffer(const double* AMultiplier1,
                                                                     const double* AMultiplier2,
                                                                     const uint32_t* AMultiplier1Index, double* AResult,
                                                                     int32_t ACount) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = AMultiplier1[AMultiplier1Index[i]] * AMultiplier2[i];
  guard.Check();
}

// Multiplies pairwise from the left, (a · b) · c, accumulating in the result buffer.
void TkyxExpression_Multiply_VectorOfDouble::Calculate() {
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(FValueDimention, result);
  IRef<IkyxExpressions> args = ArgsGet();
  const auto argument = [&](int32_t AIndex) {
    return ArgumentValue(args->ItemGet(AIndex).As<IkyxExpression_VectorOfDouble>(), FValueDimention);
  };
  Calculate_Buffer(DataOf(argument(0)), DataOf(argument(1)), out, FValueDimention);
  for (int32_t k = 2; k < args->CountGet(); ++k) Calculate_Buffer(out, DataOf(argument(k)), out, FValueDimention);
  ValueSet(result);
}

// --- Power ---------------------------------------------------------------------------------------

double TkyxExpression_Pow_VectorOfDouble::Power(double ABase, double AExponent) {
  // The order of these tests fixes the special cases. Exponent 0 gives 1 for any base, 0 included,
  // and the test on the next line then answers 0 to a positive power, which would otherwise reach
  // the logarithm of 0 for a fractional exponent.
  if (AExponent == 0.0) return 1.0;
  if (ABase == 0.0 && AExponent > 0.0) return 0.0;
  // Whole exponents take this path so that negative bases work: (-2)³ is -8, whereas the logarithm
  // below has no real value for -2. The bound on the magnitude keeps the conversion to an integer
  // exact.
  if (std::trunc(AExponent) == AExponent && std::fabs(AExponent) <= 2147483647.0) {
    // Repeated squaring, as the platform's integral power does.
    const int64_t exponent = static_cast<int64_t>(AExponent);
    uint64_t y = static_cast<uint64_t>(exponent < 0 ? -exponent : exponent);
    double base = ABase;
    double result = 1.0;
    // Squares the base while the remaining exponent is even and takes one factor out when it is
    // odd. For 3^5 the result becomes 3, the exponent goes 4, 2, 1 while the base becomes 9 and
    // 81, and the last factor gives 3 · 81 = 243.
    while (y > 0) {
      while ((y & 1) == 0) {
        y >>= 1;
        base *= base;
      }
      --y;
      result *= base;
    }
    // A negative exponent is computed as the reciprocal of the positive power, so 2 to the -3 is 1
    // / 8. Base 0 therefore divides by zero here.
    return exponent < 0 ? 1.0 / result : result;
  }
  // ln of a negative base is the invalid operation the caller's guard reports.
  return std::exp(AExponent * std::log(ABase));
}

// Squares and square roots skip the general routine, which makes these two exponents cheaper. The
// tests compare exactly, so only an exponent of precisely 2 or 0.5 takes the short way.
void TkyxExpression_Pow_VectorOfDouble::Calculate_Buffer(const double* AVector, double* AResult, double APower,
                                                         int32_t ACount) {
  TFloatGuard guard;
  if (APower == 2.0) {
    for (int32_t i = 0; i < ACount; ++i) AResult[i] = AVector[i] * AVector[i];
  } else if (APower == 0.5) {
    for (int32_t i = 0; i < ACount; ++i) AResult[i] = std::sqrt(AVector[i]);
  } else {
    for (int32_t i = 0; i < ACount; ++i) AResult[i] = Power(AVector[i], APower);
  }
  guard.Check();
}

// --- Element maps with a parameter ---------------------------------------------------------------

namespace {

// Builds the operator text and, because it runs as the first argument of the base constructor,
// also performs the checks before anything is stored. The identifier of the scale function goes
// into the text, which distinguishes two scalings of the same vector. Empty vectors are refused
// here.
std::string ScaleOperator(const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxScaleFunc>& AScale) {
  KYX_ASSERT(AVector);
  KYX_ASSERT(AScale);
  KYX_ASSERT(AVector->ValueDimentionGet() != 0);
  return Format("Scale{%s}", {AScale->IdentGet()});
}

}  // namespace

TkyxExpression_Scale_VectorOfDouble::TkyxExpression_Scale_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxScaleFunc>& AScale)
    : TkyxExpression_Lazy_VectorOfDouble(ScaleOperator(AVector, AScale), {Arg(AVector)}),
      FScale(AScale),
      FVector(AVector) {}

TkyxExpression_Scale_VectorOfDouble::~TkyxExpression_Scale_VectorOfDouble() = default;

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Scale_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxScaleFunc>& AScale) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Scale_VectorOfDouble>(AVector, AScale));
}

int32_t TkyxExpression_Scale_VectorOfDouble::ValueDimentionGet() { return FVector->ValueDimentionGet(); }

// Allocates the result and leaves the mapping to the scale function, which receives whole arrays
// and not single elements.
void TkyxExpression_Scale_VectorOfDouble::Calculate() {
  const int32_t count = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(count, result);
  IRef<IkyxVectorOfDouble> source = ArgumentValue(FVector, count);
  // The guard is opened after the argument has been evaluated, so it encloses only the work of the
  // scale function.
  TFloatGuard guard;
  FScale->Scale(DataOf(source), out, count);
  guard.Check();
  ValueSet(result);
}

TkyxExpression_AddScalar_VectorOfDouble::TkyxExpression_AddScalar_VectorOfDouble(
    double AScalar, const IRef<IkyxExpression_VectorOfDouble>& AVector)
    : TkyxExpression_Lazy_VectorOfDouble(Format("Add{%g}", {AScalar}), {Arg(AVector)}),
      FScalar(AScalar),
      FVector(AVector) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_AddScalar_VectorOfDouble::CoCreate(
    double AScalar, const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_AddScalar_VectorOfDouble>(AScalar, AVector));
}

// Subtraction needs no routine of its own, as a negative AScalar covers it. AResult may be
// ABuffer.
void TkyxExpression_AddScalar_VectorOfDouble::Calculate_Buffer(const double* ABuffer, double* AResult, double AScalar,
                                                               int32_t ACount) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = AScalar + ABuffer[i];
  guard.Check();
}

int32_t TkyxExpression_AddScalar_VectorOfDouble::ValueDimentionGet() { return FVector->ValueDimentionGet(); }

void TkyxExpression_AddScalar_VectorOfDouble::Calculate() {
  const int32_t count = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(count, result);
  Calculate_Buffer(DataOf(ArgumentValue(FVector, count)), out, FScalar, count);
  ValueSet(result);
}

TkyxExpression_MultiplyByScalar_VectorOfDouble::TkyxExpression_MultiplyByScalar_VectorOfDouble(
    double AScalar, const IRef<IkyxExpression_VectorOfDouble>& AVector)
    : TkyxExpression_Lazy_VectorOfDouble(Format("Multiply{%g}", {AScalar}), {Arg(AVector)}),
      FScalar(AScalar),
      FVector(AVector) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_MultiplyByScalar_VectorOfDouble::CoCreate(
    double AScalar, const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_MultiplyByScalar_VectorOfDouble>(AScalar, AVector));
}

// AResult may be the same array as AVector, which DecayCurve uses to normalise its curve in place.
// The count comes before the scalar here, while AddScalar takes them the other way round; since
// int32_t and double convert into each other silently, swapped arguments would still compile.
void TkyxExpression_MultiplyByScalar_VectorOfDouble::Calculate_Buffer(const double* AVector, double* AResult,
                                                                      int32_t ACount, double AScalar) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = AScalar * AVector[i];
  guard.Check();
}

int32_t TkyxExpression_MultiplyByScalar_VectorOfDouble::ValueDimentionGet() { return FVector->ValueDimentionGet(); }

void TkyxExpression_MultiplyByScalar_VectorOfDouble::Calculate() {
  const int32_t count = FVector->ValueDimentionGet();
  // The result is built as an array: no elements means no first element.
  if (count <= 0) RaiseRangeError();
  // The elements are gathered in a local array, which ValueSet receives as a whole once the
  // guarded calculation has succeeded.
  std::vector<double> elements(static_cast<size_t>(count));
  Calculate_Buffer(DataOf(ArgumentValue(FVector, count)), elements.data(), count, FScalar);
  ValueSet(elements);
}

namespace {

// Runs the checks while the base class is being initialised. The null tests come first because
// comparing the dimensions already calls both expressions.
std::string DivideOperator(const IRef<IkyxExpression_VectorOfDouble>& ANumerator,
                           const IRef<IkyxExpression_VectorOfDouble>& ADenominator) {
  KYX_ASSERT(ANumerator);
  KYX_ASSERT(ADenominator);
  KYX_ASSERT(ANumerator->ValueDimentionGet() == ADenominator->ValueDimentionGet());
  return "Divide";
}

// Returns 0 for zero of either sign, and also for NaN, which fails both comparisons.
double SignOf(double AValue) { return AValue > 0.0 ? 1.0 : (AValue < 0.0 ? -1.0 : 0.0); }

}  // namespace

TkyxExpression_Divide_VectorOfDouble::TkyxExpression_Divide_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& ANumerator, const IRef<IkyxExpression_VectorOfDouble>& ADenominator)
    : TkyxExpression_Lazy_VectorOfDouble(DivideOperator(ANumerator, ADenominator),
                                         {Arg(ANumerator), Arg(ADenominator)}),
      FNumerator(ANumerator),
      FDenominator(ADenominator) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Divide_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ANumerator, const IRef<IkyxExpression_VectorOfDouble>& ADenominator) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Divide_VectorOfDouble>(ANumerator, ADenominator));
}

// The plain quotient without special cases: a zero denominator sets the floating-point flags that
// the guard looks at after the loop. Calculate uses this routine, not the variant with substitute
// results.
void TkyxExpression_Divide_VectorOfDouble::Calculate_Buffer(const double* ANumerator, const double* ADenominator,
                                                            double* AResult, int32_t ACount) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = ANumerator[i] / ADenominator[i];
  guard.Check();
}

// Gives a finite result where the denominator is too small to divide by. 6 / 2 is divided
// normally; when both are tiny the result is the product of the signs, so 0 / 0 gives 0 and 1e-310
// / -1e-310 gives -1; and -5 / 0 gives -CMaxDouble.
void TkyxExpression_Divide_VectorOfDouble::Calculate_Safe(double ANumerator, double ADenominator, double& AResult) {
  if (std::fabs(ADenominator) > CMathUtilsMinNormal)
    AResult = ANumerator / ADenominator;
  else if (std::fabs(ANumerator) <= CMathUtilsMinNormal)
    AResult = SignOf(ANumerator) * SignOf(ADenominator);
  else
    AResult = SignOf(ANumerator) * CMaxDouble;
}

void TkyxExpression_Divide_VectorOfDouble::Calculate_Buffer_Safe(const double* ANumerator, const double* ADenominator,
                                                                 double* AResult, int32_t ACount) {
  // The guard is still needed although small denominators are caught: 1e300 / 1e-300 passes the
  // denominator test and overflows in the quotient.
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) Calculate_Safe(ANumerator[i], ADenominator[i], AResult[i]);
  guard.Check();
}

int32_t TkyxExpression_Divide_VectorOfDouble::ValueDimentionGet() { return FNumerator->ValueDimentionGet(); }

// Both values are held in locals across the division. The constructor has checked equal
// dimensions, so the numerator's count serves for both arrays.
void TkyxExpression_Divide_VectorOfDouble::Calculate() {
  const int32_t count = FNumerator->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(count, result);
  IRef<IkyxVectorOfDouble> numerator = ArgumentValue(FNumerator, count);
  IRef<IkyxVectorOfDouble> denominator = ArgumentValue(FDenominator, count);
  Calculate_Buffer(DataOf(numerator), DataOf(denominator), out, count);
  ValueSet(result);
}

// --- Derivatives ---------------------------------------------------------------------------------

namespace {

// The slopes of a map's points; ASymmetric takes the mean of the left and
// right slopes between the ends instead of the centred difference.
std::vector<double> Slopes(const IRef<IkyxMapOfDouble>& AMap, bool ASymmetric) {
  const int32_t n = AMap->ElementCountGet();
  // A result of no elements has no first element to write.
  if (n <= 0) RaiseRangeError();
  std::vector<double> r(static_cast<size_t>(n));
  // Divides the difference of the values by the difference of the arguments, so unequally spaced
  // points are handled. Two equal arguments make the divisor zero, which falls under the guard
  // below.
  const auto slope = [&](int32_t AFrom, int32_t ATo) {
    return (AMap->ValueGet(ATo) - AMap->ValueGet(AFrom)) / (AMap->ArgGet(ATo) - AMap->ArgGet(AFrom));
  };
  TFloatGuard guard;
  r[0] = slope(0, 1);  // a single point fails here: the map has no second one
  // Only inner points have neighbours on both sides. For the points (0,0), (1,1), (3,9) the
  // centred slope at the middle is (9 - 0) / (3 - 0) = 3, while the symmetric one is the mean of 1
  // and 4, 2.5. The two agree for equal spacing. With two points the loop does not run.
  for (int32_t i = 1; i <= n - 2; ++i)
    r[static_cast<size_t>(i)] = ASymmetric ? (slope(i - 1, i) + slope(i, i + 1)) / 2 : slope(i - 1, i + 1);
  // The last point has only a left neighbour, as the first has only a right one. In the example
  // above the ends get 1 and 4.
  if (n > 1) r[static_cast<size_t>(n - 1)] = slope(n - 2, n - 1);
  guard.Check();
  return r;
}

}  // namespace

TkyxExpression_DeriveCentred_VectorOfDouble::TkyxExpression_DeriveCentred_VectorOfDouble(
    const IRef<IkyxExpression_MapOfDouble>& AMap)
    : TkyxExpression_Lazy_VectorOfDouble("Derive{=dValue/dArg}", {IRef<IkyxExpression>(AMap)}), FMap(AMap) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_DeriveCentred_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_MapOfDouble>& AMap) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_DeriveCentred_VectorOfDouble>(AMap));
}

int32_t TkyxExpression_DeriveCentred_VectorOfDouble::ValueDimentionGet() { return FMap->ValueElementCountGet(); }

// The slopes are taken from the map's computed points. A map of fewer than two points is noticed
// only here, at evaluation, as the constructor does not test the count.
void TkyxExpression_DeriveCentred_VectorOfDouble::Calculate() { ValueSet(Slopes(FMap->ValueGet(), false)); }

namespace {

// Requires at least two points already when the expression is built, so that a map without any
// slope is refused there and not at its first evaluation.
const IRef<IkyxExpression_MapOfDouble>& SymmetricMap(const IRef<IkyxExpression_MapOfDouble>& AMap) {
  KYX_ASSERT(AMap);
  KYX_ASSERT(AMap->ValueElementCountGet() > 1);
  return AMap;
}

}  // namespace

TkyxExpression_DeriveSymmetric_VectorOfDouble::TkyxExpression_DeriveSymmetric_VectorOfDouble(
    const IRef<IkyxExpression_MapOfDouble>& AMap)
    : TkyxExpression_Lazy_VectorOfDouble("DeriveSymmetric{=dValue/dArg}", {IRef<IkyxExpression>(SymmetricMap(AMap))}),
      FMap(AMap) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_DeriveSymmetric_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_MapOfDouble>& AMap) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_DeriveSymmetric_VectorOfDouble>(AMap));
}

int32_t TkyxExpression_DeriveSymmetric_VectorOfDouble::ValueDimentionGet() { return FMap->ValueElementCountGet(); }

void TkyxExpression_DeriveSymmetric_VectorOfDouble::Calculate() { ValueSet(Slopes(FMap->ValueGet(), true)); }

// --- Running sum ---------------------------------------------------------------------------------

TkyxExpression_Integrate_VectorOfDouble::TkyxExpression_Integrate_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AFunc)
    : TkyxExpression_Lazy_VectorOfDouble("Integrate", {Arg(Given(AFunc))}), FFunc(AFunc) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Integrate_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AFunc) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Integrate_VectorOfDouble>(AFunc));
}

// Writes the prefix sums, so {1, 2, 3} becomes {1, 3, 6}. AResult may be AFunc, because each input
// element is read before the element at its place is written. At least one element is required, as
// the first is read unconditionally.
void TkyxExpression_Integrate_VectorOfDouble::Calculate_Buffer(const double* AFunc, double* AResult, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  TFloatGuard guard;
  // Compensated, so that long prefix sums (the smoothing transforms run them
  // over whole spectra) keep their precision: the plain sum s runs on, the
  // rounding error of each of its additions (the branch-free two-sum) gathers
  // in c, and each result is s + c. Only s + x lies on the path from one
  // element to the next, so the loop runs at nearly the speed of a plain
  // running sum (feeding the correction back into the next addition would
  // put four dependent operations on that path).
  double s = AFunc[0];
  double c = 0.0;
  AResult[0] = s;
  for (int32_t i = 1; i < ACount; ++i) {
    const double x = AFunc[i];
    const double t = s + x;
    const double z = t - s;
    // Recovers what the addition s + x lost to rounding. For {1e16, 1, 1} each addition of 1
    // leaves t at 1e16, and this line collects 1 and then 2 in c, so the last result is 1e16 + 2
    // where a plain sum would stay at 1e16. The parentheses carry the method: reassociated, as
    // fast-math options permit, the expression would reduce to 0.
    c += (s - (t - z)) + (x - z);
    s = t;
    // The correction is added only to the stored result and not to s, so s stays the plain running
    // sum that the two-sum expects.
    AResult[i] = s + c;
  }
  guard.Check();
}

int32_t TkyxExpression_Integrate_VectorOfDouble::ValueDimentionGet() { return FFunc->ValueDimentionGet(); }

void TkyxExpression_Integrate_VectorOfDouble::Calculate() {
  const int32_t count = FFunc->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(count, result);
  Calculate_Buffer(DataOf(ArgumentValue(FFunc, count)), out, count);
  ValueSet(result);
}

// --- Energy decay curve --------------------------------------------------------------------------

namespace {

// R[i] = Σ energy(k), k = i..n-1, summed backwards with compensation. AEnergy
// reads element i (before R[i] is written, so the output may be the input).
template <class F>
void DecayCurve(double* AResult, int32_t ACount, bool ANormalized, F&& AEnergy) {
  // Covers both the plain and the normalised curve. For the signal {3, 0, 4} the energies are 9,
  // 0, 16 and the curve is {25, 16, 16}; normalised it is multiplied by 1/25 and becomes {1, 0.64,
  // 0.64}. The curve never rises, since energies are not negative.
  if (ACount <= 0) RaiseRangeError();
  TFloatGuard guard;
  // Summing from the end lets one pass give the remaining energy at each index. It also adds the
  // usually small tail of a decay first, before larger terms could swallow it.
  double s = AEnergy(ACount - 1);
  double c = 0.0;
  AResult[ACount - 1] = s;
  // The counter must be signed: the loop ends when i reaches -1, and for a single element it
  // starts there.
  for (int32_t i = ACount - 2; i >= 0; --i) {
    const double y = AEnergy(i) - c;
    const double t = s + y;
    AResult[i] = t;
    // Here c is the excess that the last addition put into the sum, hence the subtraction in the
    // next step. The correction in Integrate has the opposite sign, so the two loops must not be
    // mixed.
    c = (t - s) - y;
    s = t;
  }
  guard.Check();
  // Normalising divides by the total energy R[0]. A signal of zeros has none, and the reciprocal
  // is then a division by zero inside FloatChecked.
  if (ANormalized) {
    // One reciprocal, then a product: the curve starts at R[0]·(1/R[0]).
    const double scale = FloatChecked([&] { return 1.0 / AResult[0]; });
    TkyxExpression_MultiplyByScalar_VectorOfDouble::Calculate_Buffer(AResult, AResult, ACount, scale);
  }
}

}  // namespace

TkyxExpression_EDC_VectorOfDouble::TkyxExpression_EDC_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                                     bool ANormalized)
    : TkyxExpression_Lazy_VectorOfDouble(Format("EDC%s", {ANormalized ? "{Normalized}" : ""}), {Arg(Given(ASignal))}),
      FNormalized(ANormalized),
      FSignal(ASignal) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_EDC_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, bool ANormalized) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_EDC_VectorOfDouble>(ASignal, ANormalized));
}

// The energy of a sample is its square. AResult may be ASignal, since DecayCurve reads an element
// before it writes the same place.
void TkyxExpression_EDC_VectorOfDouble::Calculate_Buffer(const double* ASignal, double* AResult, int32_t ACount,
                                                         bool ANormalized) {
  DecayCurve(AResult, ACount, ANormalized, [ASignal](int32_t i) { return ASignal[i] * ASignal[i]; });
}

// Takes Re² + Im² as the energy of a complex sample and otherwise runs the same summation.
void TkyxExpression_EDC_VectorOfDouble::Calculate_BufferC(const TkyxComplexRecord* ASignalC, double* AResult,
                                                          int32_t ACount, bool ANormalized) {
  DecayCurve(AResult, ACount, ANormalized,
             [ASignalC](int32_t i) { return ASignalC[i].Re * ASignalC[i].Re + ASignalC[i].Im * ASignalC[i].Im; });
}

// Tells a caller how large the result buffer must be: the curve has one element for each element
// of the signal. The two unnamed parameters have no influence on that.
void TkyxExpression_EDC_VectorOfDouble::Calculate_BufferMaxLengthGet(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                                     int32_t& AMaxLength, int32_t, bool) {
  KYX_ASSERT(ASignal);
  AMaxLength = ASignal->ValueDimentionGet();
}

int32_t TkyxExpression_EDC_VectorOfDouble::ValueDimentionGet() { return FSignal->ValueDimentionGet(); }

void TkyxExpression_EDC_VectorOfDouble::Calculate() {
  const int32_t count = FSignal->ValueDimentionGet();
  // Tested before the conversion to size_t, in which a negative count would turn into an enormous
  // array size.
  if (count <= 0) RaiseRangeError();
  std::vector<double> elements(static_cast<size_t>(count));
  Calculate_Buffer(DataOf(ArgumentValue(FSignal, count)), elements.data(), count, FNormalized);
  ValueSet(elements);
}

// --- Scalar reductions ---------------------------------------------------------------------------

namespace {

// The elements of a reduction's argument: its count and, when there are
// any, their address.
const double* ReductionData(const IRef<IkyxExpression_VectorOfDouble>& AVector, IRef<IkyxVectorOfDouble>& AValue,
                            int32_t& ACount) {
  // AValue is handed back together with the pointer so that the caller keeps the value alive while
  // it reads. An empty vector gives a null pointer and count 0; Sum then returns 0, while RMS and
  // Mean refuse the count with their assertions.
  AValue = AVector->ValueGet();
  ACount = AVector->ValueDimentionGet();
  if (ACount < 0) RaiseRangeError();
  KYX_ASSERT(ACount <= AValue->DimentionGet());
  return ACount > 0 ? DataOf(AValue) : nullptr;
}

}  // namespace

TkyxExpression_RMS_Double::TkyxExpression_RMS_Double(const IRef<IkyxExpression_VectorOfDouble>& AVector)
    : TkyxExpression_VectorOfDouble_To_Double(Operator(), AVector) {}

IRef<IkyxExpression_Double> TkyxExpression_RMS_Double::CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  return IRef<IkyxExpression_Double>(Create<TkyxExpression_RMS_Double>(AVector));
}

// Takes the root of the mean of the squares: {3, 4} gives sqrt(25 / 2), about 3.536. The sum
// carries a correction term, so that many small squares are not lost against a large running
// total.
void TkyxExpression_RMS_Double::Calculate_Buffer(const double* ABuffer, double& AResult, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  TFloatGuard guard;
  double value = ABuffer[0] * ABuffer[0];
  double residual = 0.0;
  for (int32_t i = 1; i < ACount; ++i) {
    const double y = ABuffer[i] * ABuffer[i] - residual;
    const double s = value + y;
    // The part of the last addition that exceeds what should have been added; the next square is
    // reduced by it.
    residual = (s - value) - y;
    value = s;
  }
  AResult = std::sqrt(value / ACount);
  guard.Check();
}

void TkyxExpression_RMS_Double::Calculate() {
  IRef<IkyxVectorOfDouble> value;
  int32_t count = 0;
  const double* data = ReductionData(FVector, value, count);
  double result = 0.0;
  Calculate_Buffer(data, result, count);
  ValueSet(result);
}

TkyxExpression_Sum_Double::TkyxExpression_Sum_Double(const IRef<IkyxExpression_VectorOfDouble>& AVector)
    : TkyxExpression_VectorOfDouble_To_Double(Operator(), AVector) {}

IRef<IkyxExpression_Double> TkyxExpression_Sum_Double::CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  return IRef<IkyxExpression_Double>(Create<TkyxExpression_Sum_Double>(AVector));
}

// A plain sum without the correction used by RMS and Mean, so the order of the elements can affect
// the last digits. No elements give 0.
void TkyxExpression_Sum_Double::Calculate_Buffer(const double* ABuffer, double& AResult, int32_t ACount) {
  TFloatGuard guard;
  double sum = 0.0;
  for (int32_t i = 0; i < ACount; ++i) sum += ABuffer[i];
  AResult = sum;
  guard.Check();
}

void TkyxExpression_Sum_Double::Calculate() {
  IRef<IkyxVectorOfDouble> value;
  int32_t count = 0;
  const double* data = ReductionData(FVector, value, count);
  double result = 0.0;
  Calculate_Buffer(data, result, count);
  ValueSet(result);
}

TkyxExpression_Mean_Double::TkyxExpression_Mean_Double(const IRef<IkyxExpression_VectorOfDouble>& AVector)
    : TkyxExpression_VectorOfDouble_To_Double(Operator(), AVector) {}

IRef<IkyxExpression_Double> TkyxExpression_Mean_Double::CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  return IRef<IkyxExpression_Double>(Create<TkyxExpression_Mean_Double>(AVector));
}

// Sums with the same correction term as RMS and divides by the count, so {1, 2, 6} gives 3. An
// empty array fails the assertion, which also rules out the division 0 / 0.
double TkyxExpression_Mean_Double::Calculate_Buffer(const double* ABuffer, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  TFloatGuard guard;
  double value = ABuffer[0];
  double residual = 0.0;
  for (int32_t i = 1; i < ACount; ++i) {
    const double y = ABuffer[i] - residual;
    const double s = value + y;
    residual = (s - value) - y;
    value = s;
  }
  const double result = value / ACount;
  // The quotient leaves through the return value and not through memory, so it is pinned here,
  // ahead of the check that has to cover its division.
  detail::FloatResultPin(result);
  guard.Check();
  return result;
}

void TkyxExpression_Mean_Double::Calculate_Buffer(const double* ABuffer, double& AResult, int32_t ACount) {
  AResult = Calculate_Buffer(ABuffer, ACount);
}

// Averages the square roots of selected elements, which turns squared magnitudes into a mean
// magnitude without an intermediate array. For {4, 9, 16} and indices {0, 2} it gives (2 + 4) / 2
// = 3. An index listed twice counts twice, and the indices must lie inside ABuffer.
double TkyxExpression_Mean_Double::Calculate_BufferI_Sqrt(const double* ABuffer, const uint32_t* AIndices,
                                                          int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  TFloatGuard guard;
  double sum = 0.0;
  for (int32_t i = 0; i < ACount; ++i) sum += std::sqrt(ABuffer[AIndices[i]]);
  const double result = sum / ACount;
  detail::FloatResultPin(result);
  guard.Check();
  return result;
}

void TkyxExpression_Mean_Double::Calculate() {
  IRef<IkyxVectorOfDouble> value;
  int32_t count = 0;
  const double* data = ReductionData(FVector, value, count);
  ValueSet(Calculate_Buffer(data, count));
}

// Needs no class of its own: the dot product is built as the sum of an element-wise product, so
// {1, 2, 3} and {4, 5, 6} give 4 + 10 + 18 = 32. The sum is the uncorrected one.
IRef<IkyxExpression_Double> TkyxExpression_DotProduct_Double::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector1, const IRef<IkyxExpression_VectorOfDouble>& AVector2) {
  KYX_ASSERT(AVector1);
  KYX_ASSERT(AVector2);
  KYX_ASSERT(AVector1->ValueDimentionGet() == AVector2->ValueDimentionGet());
  return TkyxExpression_Sum_Double::CoCreate(TkyxExpression_Multiply_VectorOfDouble::CoCreate({AVector1, AVector2}));
}

// --- Find ----------------------------------------------------------------------------------------

namespace {

// Gives the comparison as it appears in the operator text. As the text is built in the
// constructor, an unknown operation is refused there already; no object exists yet, so the
// exception names none.
const char* CompareSymbol(TkyxCompareOperation AOperation) {
  switch (AOperation) {
    case kyxcoLess: return "<";
    case kyxcoLessOrEqual: return "<=";
    case kyxcoEqual: return "=";
    case kyxcoGreaterOrEqual: return ">=";
    case kyxcoGreater: return ">";
  }
  throw EkyxCaseExpressionNotHandled(nullptr, "Create", "Invalid CompareOperation", TypeInfo<TkyxCompareOperation>(),
                                     static_cast<int64_t>(AOperation));
}

// Resolves the limit on the number of matches, where 0 stands for no limit. For a vector of 10
// elements, 0 becomes 10, 3 stays 3 and 11 fails the assertion.
uint32_t FindMaxLength(const IRef<IkyxExpression_VectorOfDouble>& AVector, uint32_t AMaxLength) {
  KYX_ASSERT(AVector);
  const int64_t dimention = AVector->ValueDimentionGet();
  KYX_ASSERT(static_cast<int64_t>(AMaxLength) <= dimention);
  return AMaxLength != 0 ? AMaxLength : CheckedCast<uint32_t>(dimention);
}

// The text carries the resolved limit and not the one passed in, so 0 and the full dimension lead
// to the same text.
std::string FindOperator(const IRef<IkyxExpression_VectorOfDouble>& AVector, double AReference,
                         TkyxCompareOperation AOperation, uint32_t AMaxLength, bool AReverse) {
  const uint32_t maxLength = FindMaxLength(AVector, AMaxLength);
  return Format("Find{=k[i] | (x[k[i]] %s %g), (i<=%u)%s}",
                {CompareSymbol(AOperation), AReference, maxLength, AReverse ? ", Rev." : ""});
}

// Stores the indices of matching elements in the order of the scan. For {5, 1, 7, 2} and the
// condition x > 3 the forward scan gives {0, 2} and the reverse scan {2, 0}. With a capacity of 1
// the direction therefore decides between the first match and the last.
template <class P>
void FindScan(const double* AVector, uint32_t* AResult, int32_t ACount, int32_t AResultCapacity, int32_t& AResultCount,
              bool AReverse, P&& AMatches) {
  AResultCount = 0;
  // Without this test the first match would be written before the capacity is compared.
  if (AResultCapacity <= 0) return;
  for (int32_t k = 0; k < ACount; ++k) {
    const int32_t i = AReverse ? ACount - 1 - k : k;
    if (!AMatches(AVector[i])) continue;
    AResult[AResultCount++] = static_cast<uint32_t>(i);
    if (AResultCount >= AResultCapacity) return;
  }
}

}  // namespace

// The operator text is built first, and with it the vector, the limit and the operation are
// checked, before the members below call the vector again.
TkyxExpression_Find_VectorOfCardinal::TkyxExpression_Find_VectorOfCardinal(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, double AReference, TkyxCompareOperation AOperation,
    uint32_t AMaxLength, bool AReverse)
    : TkyxExpression_Lazy_VectorOfCardinal(FindOperator(AVector, AReference, AOperation, AMaxLength, AReverse),
                                           {Arg(AVector)}),
      FOperation(AOperation),
      FReference(AReference),
      FReverse(AReverse),
      FValueDimention_MaxLength(FindMaxLength(AVector, AMaxLength)),
      FVector(AVector) {}

IRef<IkyxExpression_VectorOfCardinal> TkyxExpression_Find_VectorOfCardinal::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, double AReference, TkyxCompareOperation AOperation,
    uint32_t AMaxLength, bool AReverse) {
  return IRef<IkyxExpression_VectorOfCardinal>(
      Create<TkyxExpression_Find_VectorOfCardinal>(AVector, AReference, AOperation, AMaxLength, AReverse));
}

// A NaN element satisfies none of the comparisons in these scans, so it never appears in a result.
void TkyxExpression_Find_VectorOfCardinal::CalculateBuffer_Less(const double* AVector, uint32_t* AResult,
                                                                int32_t ACount, int32_t AResultCapacity,
                                                                int32_t& AResultCount, double AReference,
                                                                bool AReverse) {
  FindScan(AVector, AResult, ACount, AResultCapacity, AResultCount, AReverse,
           [AReference](double x) { return x < AReference; });
}

void TkyxExpression_Find_VectorOfCardinal::CalculateBuffer_LessOrEqual(const double* AVector, uint32_t* AResult,
                                                                       int32_t ACount, int32_t AResultCapacity,
                                                                       int32_t& AResultCount, double AReference,
                                                                       bool AReverse) {
  FindScan(AVector, AResult, ACount, AResultCapacity, AResultCount, AReverse,
           [AReference](double x) { return x <= AReference; });
}

void TkyxExpression_Find_VectorOfCardinal::CalculateBuffer_Equal(const double* AVector, uint32_t* AResult,
                                                                 int32_t ACount, int32_t AResultCapacity,
                                                                 int32_t& AResultCount, double AReference,
                                                                 bool AReverse) {
  FindScan(AVector, AResult, ACount, AResultCapacity, AResultCount, AReverse, [AReference](double x) {
    // The tolerance is relative for large numbers and absolute for small ones. Near 1000 it is
    // 1e-9, so 1000.0000000005 still equals 1000; near 0 it stays at 1e-12, so 1e-13 counts as 0.
    // Taking the smaller of the two magnitudes keeps a huge element from widening its own
    // tolerance.
    const double tolerance = std::max(std::min(std::fabs(x), std::fabs(AReference)) * 1e-12, 1e-12);
    return std::fabs(x - AReference) <= tolerance;
  });
}

void TkyxExpression_Find_VectorOfCardinal::CalculateBuffer_GreaterOrEqual(const double* AVector, uint32_t* AResult,
                                                                          int32_t ACount, int32_t AResultCapacity,
                                                                          int32_t& AResultCount, double AReference,
                                                                          bool AReverse) {
  FindScan(AVector, AResult, ACount, AResultCapacity, AResultCount, AReverse,
           [AReference](double x) { return x >= AReference; });
}

void TkyxExpression_Find_VectorOfCardinal::CalculateBuffer_Greater(const double* AVector, uint32_t* AResult,
                                                                   int32_t ACount, int32_t AResultCapacity,
                                                                   int32_t& AResultCount, double AReference,
                                                                   bool AReverse) {
  FindScan(AVector, AResult, ACount, AResultCapacity, AResultCount, AReverse,
           [AReference](double x) { return x > AReference; });
}

// Finds by bisection the first element of an ascending array that is not below the reference. For
// {1, 3, 3, 8} and reference 3 the answer is index 1. If there is none, as for reference 9, it
// returns false with AResult 0, so the return value must be tested before the index is used. The
// array is not checked for order.
bool TkyxExpression_Find_VectorOfCardinal::CalculateBuffer_SortedAsc_GreaterOrEqual(double AReference,
                                                                                    const double* AVector,
                                                                                    intptr_t& AResult, int32_t ACount) {
  AResult = 0;
  if (ACount <= 0 || AVector[ACount - 1] < AReference) return false;
  // Together with the line before, this establishes the bracket the bisection needs: the first
  // element below the reference and the last one not.
  if (AVector[0] >= AReference) return true;
  // AVector[low] is below the reference and AVector[high] is not.
  intptr_t low = 0;
  intptr_t high = ACount - 1;
  while (high - low > 1) {
    const intptr_t mid = (low + high) / 2;
    if (AVector[mid] < AReference)
      low = mid;
    else
      high = mid;
  }
  AResult = high;
  return true;
}

// The mirror image for descending arrays: the first element that is not above the reference. For
// {8, 5, 5, 2} and reference 5 it is index 1.
bool TkyxExpression_Find_VectorOfCardinal::CalculateBuffer_SortedDesc_LessOrEqual(double AReference,
                                                                                  const double* AVector,
                                                                                  intptr_t& AResult, int32_t ACount) {
  AResult = 0;
  if (ACount <= 0 || AVector[ACount - 1] > AReference) return false;
  if (AVector[0] <= AReference) return true;
  intptr_t low = 0;
  intptr_t high = ACount - 1;
  // Throughout the loop AVector[low] is above the reference and AVector[high] is not, so high is
  // the answer once the two are adjacent.
  while (high - low > 1) {
    const intptr_t mid = (low + high) / 2;
    if (AVector[mid] > AReference)
      low = mid;
    else
      high = mid;
  }
  AResult = high;
  return true;
}

// The number of matches is known only after the search, so asking for the dimension runs it.
int32_t TkyxExpression_Find_VectorOfCardinal::ValueDimentionGet() { return ValueGet()->DimentionGet(); }

bool TkyxExpression_Find_VectorOfCardinal::IsEmptyGet() { return ValueGet()->DimentionGet() == 0; }

void TkyxExpression_Find_VectorOfCardinal::Calculate() {
  // An empty vector makes the maximum 0: no result array to allocate.
  if (FValueDimention_MaxLength == 0) RaiseRangeError();
  const int32_t capacity = CheckedCast<int32_t>(FValueDimention_MaxLength);
  const int32_t count = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> value = ArgumentValue(FVector, count);
  const double* data = DataOf(value);
  // Room for the largest possible number of matches. Only the filled part goes into the value at
  // the end, so the dimension is the number found and not the limit.
  std::vector<uint32_t> found(static_cast<size_t>(capacity));
  int32_t foundCount = 0;
  switch (FOperation) {
    case kyxcoLess: CalculateBuffer_Less(data, found.data(), count, capacity, foundCount, FReference, FReverse); break;
    case kyxcoLessOrEqual:
      CalculateBuffer_LessOrEqual(data, found.data(), count, capacity, foundCount, FReference, FReverse);
      break;
    case kyxcoEqual:
      CalculateBuffer_Equal(data, found.data(), count, capacity, foundCount, FReference, FReverse);
      break;
    case kyxcoGreaterOrEqual:
      CalculateBuffer_GreaterOrEqual(data, found.data(), count, capacity, foundCount, FReference, FReverse);
      break;
    case kyxcoGreater:
      CalculateBuffer_Greater(data, found.data(), count, capacity, foundCount, FReference, FReverse);
      break;
    default:
      throw EkyxCaseExpressionNotHandled(this, "Calculate", "Invalid CompareOperation",
                                         TypeInfo<TkyxCompareOperation>(), static_cast<int64_t>(FOperation));
  }
  ValueSet(std::span<const uint32_t>(found.data(), static_cast<size_t>(foundCount)));
}

// --- FindHarmonics -------------------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseDeviationType(TkyxExceptionSubject ASubject, TkyxDeviationType AType) {
  throw EkyxCaseExpressionNotHandled(ASubject, "Calculate", "Invalid DeviationType", TypeInfo<TkyxDeviationType>(),
                                     static_cast<int64_t>(AType));
}

// The refined index of centre AC on APower (C values): the window of the
// deviation, clipped to the data, and in it the lowest index of the largest
// value.
template <class V>
uint32_t HarmonicRefine(V&& APower, uint32_t AValueCount, uint32_t AC, double AMaxDeviation,
                        TkyxDeviationType ADeviationType, TkyxExceptionSubject ASubject) {
  // A deviation of zero means that the centre is taken as it stands, without looking at the data
  // or at the end of the array.
  if (AMaxDeviation == 0.0) return AC;
  uint32_t low = 0;
  uint32_t high = 0;
  switch (ADeviationType) {
    // A fixed deviation counts elements: centre 10 with deviation 2 searches 8 to 12. If the
    // deviation reaches the centre or beyond, the window starts at 0, because the checked
    // subtraction would otherwise fail.
    case kyxduFixed: {
      const uint32_t d = RoundIndex(AMaxDeviation);
      low = AMaxDeviation < static_cast<double>(AC) ? CheckedSub(AC, d) : 0;
      high = CheckedAdd(AC, d);
      break;
    }
    // A relative deviation is a fraction of the centre, so the window widens with the index: 0.05
    // gives 95 to 105 around 100. A fraction clearly above 1 makes the lower bound negative, which
    // RoundIndex refuses.
    case kyxduRelative:
      low = RoundIndex(AC * (1.0 - AMaxDeviation));
      high = RoundIndex(AC * (1.0 + AMaxDeviation));
      break;
    default: RaiseDeviationType(ASubject, ADeviationType);
  }
  // Cuts the window at the last element. An empty array has none and fails in the checked
  // subtraction.
  high = std::min(high, CheckedSub(AValueCount, 1u));
  // A window of a single element leaves nothing to choose, and low passes high when the window
  // lies beyond the data. In both cases the centre is returned unchanged.
  if (low >= high) return AC;
  uint32_t best = low;
  double bestValue = APower(low);
  for (uint32_t k = low + 1; k <= high; ++k) {
    const double value = APower(k);
    if (value > bestValue) {
      best = k;
      bestValue = value;
    }
  }
  return best;
}

// Counts the centres AFrom, AFrom + AStep and so on that fall inside the spectrum. With 10 bins,
// start 2 and step 4 these are 2 and 6: (10 - 1 - 2) / 4 + 1 = 2. The assertion on AFrom comes
// before the subtraction, which would wrap otherwise.
uint32_t HarmonicCount(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, uint32_t AFrom, uint32_t AStep,
                       uint32_t AMaxCount) {
  KYX_ASSERT(ASpectrum);
  KYX_ASSERT(AStep != 0);
  const uint32_t dimention = CheckedCast<uint32_t>(ASpectrum->ValueDimentionGet());
  KYX_ASSERT(AFrom < dimention);
  // The centres below the dimension. Counting (D - AFrom) div AStep + 1 would
  // claim one centre too many whenever AStep divides D - AFrom, and the check
  // below would then refuse a valid request.
  uint32_t n = (dimention - 1 - AFrom) / AStep + 1;
  // A maximum of 0 means no limit; any other value only ever lowers the count.
  if (AMaxCount != 0 && n >= AMaxCount) n = AMaxCount;
  KYX_ASSERT(static_cast<uint64_t>(AFrom) + static_cast<uint64_t>(AStep) * (n - 1) < dimention);
  return n;
}

}  // namespace

// Describes the centres by a start and a step. FIndexes stays unset, and that is how Calculate
// later tells this form from the one with an index list. The spectrum, the step and the start are
// checked by HarmonicCount while the members are initialised.
TkyxExpression_FindHarmonics_VectorOfCardinal::TkyxExpression_FindHarmonics_VectorOfCardinal(
    const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, uint32_t AFrom, uint32_t AStep, uint32_t AMaxCount,
    double AMaxDeviation, TkyxDeviationType ADeviationType)
    : TkyxExpression_Lazy_VectorOfCardinal(
          Format("FindHarmonics{(I)|I>=%d; dI=%d; n<=%d; deviation<=%g; deviationtype=%d}",
                 {AFrom, AStep, AMaxCount, AMaxDeviation, static_cast<int32_t>(ADeviationType)}),
          {IRef<IkyxExpression>(ASpectrum)}),
      FDeviationType(ADeviationType),
      FFrom(AFrom),
      FStep(AStep),
      FMaxDeviation(AMaxDeviation),
      FValueDimention(HarmonicCount(ASpectrum, AFrom, AStep, AMaxCount)),
      FSpectrum(ASpectrum) {}

namespace {

// Checks both arguments while the base class is being set up, before the constructor asks the
// index vector for its dimension. The centres are missing from the text because they come in as an
// argument expression.
std::string HarmonicsIndexesOperator(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum,
                                     const IRef<IkyxExpression_VectorOfCardinal>& AIndexes, double AMaxDeviation,
                                     TkyxDeviationType ADeviationType) {
  KYX_ASSERT(ASpectrum);
  KYX_ASSERT(AIndexes);
  return Format("FindHarmonics{deviation<=%g; deviationtype=%d}",
                {AMaxDeviation, static_cast<int32_t>(ADeviationType)});
}

}  // namespace

// Takes the centres from an index vector, one result for each of them. FFrom and FStep have no
// part in this form.
TkyxExpression_FindHarmonics_VectorOfCardinal::TkyxExpression_FindHarmonics_VectorOfCardinal(
    const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
    double AMaxDeviation, TkyxDeviationType ADeviationType)
    : TkyxExpression_Lazy_VectorOfCardinal(HarmonicsIndexesOperator(ASpectrum, AIndexes, AMaxDeviation, ADeviationType),
                                           {IRef<IkyxExpression>(ASpectrum), IRef<IkyxExpression>(AIndexes)}),
      FDeviationType(ADeviationType),
      FMaxDeviation(AMaxDeviation),
      FValueDimention(CheckedCast<uint32_t>(AIndexes->ValueDimentionGet())),
      FSpectrum(ASpectrum),
      FIndexes(AIndexes) {}

IRef<IkyxExpression_VectorOfCardinal> TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, uint32_t AFrom, uint32_t AStep, uint32_t AMaxCount,
    double AMaxDeviation, TkyxDeviationType ADeviationType) {
  return IRef<IkyxExpression_VectorOfCardinal>(Create<TkyxExpression_FindHarmonics_VectorOfCardinal>(
      ASpectrum, AFrom, AStep, AMaxCount, AMaxDeviation, ADeviationType));
}

IRef<IkyxExpression_VectorOfCardinal> TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
    double AMaxDeviation, TkyxDeviationType ADeviationType) {
  return IRef<IkyxExpression_VectorOfCardinal>(
      Create<TkyxExpression_FindHarmonics_VectorOfCardinal>(ASpectrum, AIndexes, AMaxDeviation, ADeviationType));
}

// Refines each listed centre on an array of magnitudes. Calculate does the same on squared
// magnitudes, which have their maximum at the same place. A count of 0 is refused by the checked
// subtraction.
void TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer(const double* AMagnitude, uint32_t AMagnitudeCount,
                                                                     const uint32_t* AIndexes, uint32_t* AResult,
                                                                     uint32_t ACount, double AMaxDeviation,
                                                                     TkyxDeviationType ADeviationType) {
  const uint32_t last = CheckedSub(ACount, 1u);
  const auto value = [AMagnitude](uint32_t k) { return AMagnitude[k]; };
  for (uint32_t i = 0; i <= last; ++i)
    AResult[i] = HarmonicRefine(value, AMagnitudeCount, AIndexes[i], AMaxDeviation, ADeviationType, nullptr);
}

// The variant for evenly spaced centres. It treats equal values differently from HarmonicRefine:
// if the elements 8 to 12 are all equal, centre 10 stays 10 here, while HarmonicRefine moves to 8.
// The centres must lie inside the array, because the magnitude at the centre is read first.
void TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer2(const double* AMagnitude,
                                                                      uint32_t AMagnitudeCount, uint32_t AFrom,
                                                                      uint32_t AStep, uint32_t* AResult,
                                                                      uint32_t ACount, double AMaxDeviation,
                                                                      TkyxDeviationType ADeviationType) {
  KYX_ASSERT(AMaxDeviation >= 0);
  const uint32_t last = CheckedSub(ACount, 1u);
  const uint32_t top = CheckedSub(AMagnitudeCount, 1u);
  for (uint32_t i = 0; i <= last; ++i) {
    // Checked arithmetic makes a centre beyond 32 bits fail; a wrapped value would point at an
    // unrelated element.
    const uint32_t c = CheckedAdd(AFrom, CheckedMul(AStep, i));
    if (AMaxDeviation == 0.0) {
      AResult[i] = c;
      continue;
    }
    // The bounds are signed and wide because the window may reach below 0 before it is clipped:
    // centre 3 with a fixed deviation of 5 gives -2, which becomes 0.
    int64_t low = 0;
    int64_t high = 0;
    switch (ADeviationType) {
      case kyxduFixed:
        low = Round(c - AMaxDeviation);
        high = Round(c + AMaxDeviation);
        break;
      case kyxduRelative:
        // Below 1 the lower bound cannot become negative. The test sits in this branch because a
        // fixed deviation is a number of elements and may well be larger.
        KYX_ASSERT(AMaxDeviation < 1);
        low = Round(c * (1.0 - AMaxDeviation));
        high = Round(c * (1.0 + AMaxDeviation));
        break;
      default: RaiseDeviationType(nullptr, ADeviationType);
    }
    const uint32_t from = static_cast<uint32_t>(std::max<int64_t>(0, low));
    const uint32_t to = static_cast<uint32_t>(std::min<int64_t>(top, high));
    // The centre holds the title until a strictly larger value beats it.
    uint32_t best = c;
    double bestValue = AMagnitude[c];
    // The window is scanned in two parts around the centre, which already holds the best value.
    // Among equal larger values the lowest index wins, as only a strictly larger one replaces it.
    for (uint32_t k = from; k < c; ++k) {
      if (AMagnitude[k] > bestValue) {
        best = k;
        bestValue = AMagnitude[k];
      }
    }
    for (uint32_t k = c + 1; k <= to; ++k) {
      if (AMagnitude[k] > bestValue) {
        best = k;
        bestValue = AMagnitude[k];
      }
    }
    AResult[i] = best;
  }
}

// Refines each centre on the power spectrum Re² + Im², which has its peaks at the same bins as the
// magnitude and needs no square roots. The power is computed on demand, so only bins inside the
// search windows are touched.
void TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate() {
  IRef<IkyxVectorOfCardinal> result = TkyxVectorOfCardinal::CoCreateBuffer(CheckedCast<int32_t>(FValueDimention));
  uint32_t* out = DataOf(result);
  IRef<IkyxVectorOfComplex> spectrum = FSpectrum->ValueGet();
  // An empty spectrum gives a null pointer and not a buffer request. No bin is read from it, since
  // binCount is then 0 and the refinement stops at its upper bound.
  const TkyxComplexRecord* bins = spectrum->DimentionGet() > 0 ? DataOf(spectrum) : nullptr;
  const uint32_t binCount = CheckedCast<uint32_t>(spectrum->DimentionGet());
  const auto power = [bins](uint32_t k) { return bins[k].Re * bins[k].Re + bins[k].Im * bins[k].Im; };
  IRef<IkyxVectorOfCardinal> indexes;
  if (FIndexes) indexes = ArgumentValue(FIndexes, CheckedCast<int32_t>(FValueDimention));
  TFloatGuard guard;
  for (uint32_t i = 0; i < FValueDimention; ++i) {
    // The centre comes from the index list when there is one, otherwise from start and step.
    const uint32_t c =
        FIndexes ? indexes->ElementGet(static_cast<int32_t>(i)) : CheckedAdd(FFrom, CheckedMul(FStep, i));
    out[i] = HarmonicRefine(power, binCount, c, FMaxDeviation, FDeviationType, this);
  }
  guard.Check();
  ValueSet(result);
}

// --- FindPeaks -----------------------------------------------------------------------------------

namespace {

// Checks the neighbour count while the operator text is being formatted, so an expression with K =
// 0 is never completed.
uint32_t NeighbourCount(uint32_t AMinNeihborCount) {
  KYX_ASSERT(AMinNeihborCount != 0);
  return AMinNeihborCount;
}

}  // namespace

TkyxExpression_FindPeaks_VectorOfCardinal::TkyxExpression_FindPeaks_VectorOfCardinal(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, uint32_t AMinNeihborCount, double AMinValue)
    : TkyxExpression_Lazy_VectorOfCardinal(Format("{i| v[i]>=%g & v[i-K]<..<v[i-1]<=v[i]>=v[i+1]...>v[i+K], K=%d}",
                                                  {AMinValue, NeighbourCount(AMinNeihborCount)}),
                                           {Arg(AVector)}),
      FMinNeihborCount(AMinNeihborCount),
      FMinValue(AMinValue) {}

IRef<IkyxExpression_VectorOfCardinal> TkyxExpression_FindPeaks_VectorOfCardinal::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, uint32_t AMinNeihborCount, double AMinValue) {
  return IRef<IkyxExpression_VectorOfCardinal>(
      Create<TkyxExpression_FindPeaks_VectorOfCardinal>(AVector, AMinNeihborCount, AMinValue));
}

// A peak with K neighbours on both sides takes up 2K + 1 elements: 100 values with K = 2 leave
// room for 100 / 5 = 20 peaks. The result is used as the capacity at which the search stops.
int32_t TkyxExpression_FindPeaks_VectorOfCardinal::MaxCountEstimate(int32_t AValueCount, int32_t AMinNeihborCount) {
  return CheckedDiv(AValueCount, CheckedAdd(CheckedMul(AMinNeihborCount, 2), 1));
}

// Walks through the vector once as a small state machine that counts steps up, level steps and
// steps down. A peak can be judged only when its descent is over, so its index is worked out
// backwards from the current position and the length of the fall. AResult needs room for
// AMaxPeakCount indices, and the loop ends as soon as that many are found.
void TkyxExpression_FindPeaks_VectorOfCardinal::Calculate_Buffer(const double* AVector, uint32_t ADimention,
                                                                 uint32_t* AResult, uint32_t AMaxPeakCount,
                                                                 uint32_t& APeakCount, uint32_t AMinNeihborCount,
                                                                 double AMinValue) {
  KYX_ASSERT(AMinNeihborCount > 0);
  enum { sRising, sPlateau, sFalling } state = sRising;
  const uint64_t k = AMinNeihborCount;
  uint64_t rise = 1;
  uint64_t plateau = 0;
  uint64_t fall = 0;
  double candidate = AMinValue - 1;
  APeakCount = 0;
  // The candidate stands as a peak when it is above the threshold and either
  // had K steps up and K down, or both neighbours two apart lie below the
  // threshold (a narrow peak alone in the noise floor).
  const auto qualifies = [&](uint64_t AAt) {
    if (!(candidate > AMinValue)) return false;
    if (rise + plateau >= k && fall >= k) return true;
    if (AAt < 2) RaiseRangeError();
    return AMinValue > AVector[AAt] && AMinValue > AVector[AAt - 2];
  };
  for (uint32_t i = 1; i < ADimention; ++i) {
    const double x = AVector[i];
    const double previous = AVector[i - 1];
    const int direction = x > previous ? 1 : (x < previous ? -1 : 0);
    switch (state) {
      case sRising:
      case sPlateau:
        if (direction > 0) {
          // The level stretch turned out to be a step on the way up and not a summit, so it is
          // added to the rise together with the current step.
          if (state == sPlateau) {
            rise += plateau + 1;
            plateau = 0;
          } else {
            ++rise;
          }
          state = sRising;
        } else if (direction == 0) {
          ++plateau;
          state = sPlateau;
        } else {
          // The first step down makes the previous element the candidate. On a flat summit this is
          // its last element: {1, 3, 3, 1} has its candidate at index 2.
          candidate = previous;
          fall = 1;
          state = sFalling;
        }
        break;
      case sFalling:
        if (direction > 0) {
          // The next rise closes the descent. The fall covers the elements after the peak up to i
          // - 1, so the peak lies at i - fall - 1: with a rise at i = 7 after a fall of 3 it is
          // index 3.
          if (qualifies(i)) AResult[APeakCount++] = static_cast<uint32_t>(i - fall - 1);
          rise = 1;
          plateau = 0;
          fall = 0;
          candidate = x;
          state = sRising;
        } else {
          // Level steps during a descent count as part of the fall.
          ++fall;
        }
        break;
    }
    if (APeakCount >= AMaxPeakCount) return;
  }
  // A descent that runs to the end of the vector has no following rise to close it, so its
  // candidate is judged here. For 7 elements and a fall of 3 the peak is 7 - 3 - 1 = 3. A vector
  // that ends while still rising yields no peak there.
  if (state == sFalling && APeakCount < AMaxPeakCount && qualifies(ADimention - 1))
    AResult[APeakCount++] = static_cast<uint32_t>(ADimention - fall - 1);
}

// The number of peaks is a result of the search, so this call evaluates the expression.
int32_t TkyxExpression_FindPeaks_VectorOfCardinal::ValueDimentionGet() { return ValueGet()->DimentionGet(); }

void TkyxExpression_FindPeaks_VectorOfCardinal::Calculate() {
  IRef<IkyxExpression_VectorOfDouble> vector = ArgsGet()->ItemGet(0).As<IkyxExpression_VectorOfDouble>();
  IRef<IkyxVectorOfDouble> value = vector->ValueGet();
  const int32_t count = value->DimentionGet();
  const int32_t capacity = MaxCountEstimate(count, CheckedCast<int32_t>(FMinNeihborCount));
  // With fewer than 2K + 1 elements no peak fits, and the shared empty vector is the result.
  // Returning here also avoids taking the address of an empty value.
  if (capacity == 0) {
    ValueSet(TkyxVectorOfCardinal::Empty());
    return;
  }
  std::vector<uint32_t> peaks(static_cast<size_t>(capacity));
  uint32_t found = 0;
  Calculate_Buffer(DataOf(value), static_cast<uint32_t>(count), peaks.data(), static_cast<uint32_t>(capacity), found,
                   FMinNeihborCount, FMinValue);
  ValueSet(std::span<const uint32_t>(peaks.data(), found));
}

// --- PeakRange -----------------------------------------------------------------------------------

namespace {

// Refuses vectors of fewer than three elements, in which a peak could not have a neighbour on both
// sides.
const IRef<IkyxExpression_VectorOfDouble>& PeakRangeVector(const IRef<IkyxExpression_VectorOfDouble>& AValue) {
  KYX_ASSERT(AValue);
  KYX_ASSERT(AValue->ValueDimentionGet() > 2);
  return AValue;
}

}  // namespace

TkyxExpression_PeakRange_VectorOfCardinal::TkyxExpression_PeakRange_VectorOfCardinal(
    const IRef<IkyxExpression_VectorOfDouble>& AValue, uint32_t APeakIndex)
    : TkyxExpression_Lazy_VectorOfCardinal(Format("PeakRange{Peak:=%d}", {APeakIndex}), {Arg(PeakRangeVector(AValue))}),
      FPeakIndex(APeakIndex),
      FValue(AValue) {}

IRef<IkyxExpression_VectorOfCardinal> TkyxExpression_PeakRange_VectorOfCardinal::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AValue, uint32_t APeakIndex) {
  return IRef<IkyxExpression_VectorOfCardinal>(Create<TkyxExpression_PeakRange_VectorOfCardinal>(AValue, APeakIndex));
}

// Collects the indices of the slopes around several peaks, walking from each peak as long as the
// values do not rise. For {1, 5, 2, 6, 1} and peaks {1, 3} the first range is 0 to 2 and the
// second 3 to 4. The peaks must be in ascending order and at least one must be given.
// AResultIndices needs as many places as the vector has elements.
void TkyxExpression_PeakRange_VectorOfCardinal::Calculate_Buffer(const double* AVector, uint32_t ADimension,
                                                                 const uint32_t* APeakIndices, uint32_t APeakCount,
                                                                 uint32_t* AResultIndices, uint32_t AResultDimentionMax,
                                                                 uint32_t& AResultDimention) {
  KYX_ASSERT(AResultDimentionMax == ADimension);
  const uint32_t lastPeak = CheckedSub(APeakCount, 1u);
  uint32_t leftLimit = 0;
  AResultDimention = 0;
  const auto append = [&](uint32_t AIndex) {
    KYX_ASSERT(AResultDimention < AResultDimentionMax);
    AResultIndices[AResultDimention++] = AIndex;
  };
  for (uint32_t n = 0; n <= lastPeak; ++n) {
    const uint32_t p = APeakIndices[n];
    KYX_ASSERT(p < ADimension);
    uint32_t start = p;
    while (start > leftLimit && AVector[start - 1] <= AVector[start]) --start;
    for (uint32_t j = start; j <= p; ++j) append(j);
    for (uint32_t j = p + 1; j < ADimension && AVector[j] <= AVector[j - 1]; ++j) append(j);
    // The next range may not reach back into this one. In the example the limit becomes 3, so
    // element 2, the valley between the peaks, is listed once only.
    leftLimit = AResultIndices[AResultDimention - 1] + 1;
  }
}

// Returns two indices, the first and the last element of the slopes around one peak. For {1, 2, 5,
// 3, 4} and peak 2 the result is {0, 3}: the walk to the right stops at 3 because 4 is larger.
// Equal neighbours count as part of the slope, so plateaus are crossed.
void TkyxExpression_PeakRange_VectorOfCardinal::Calculate() {
  IRef<IkyxVectorOfDouble> value = FValue->ValueGet();
  const uint32_t n = CheckedCast<uint32_t>(value->DimentionGet());
  // The peak must lie inside the vector; outside it there is nothing to read.
  if (FPeakIndex >= n) RaiseRangeError();
  const double* x = DataOf(value);
  uint32_t low = FPeakIndex;
  while (low > 0 && x[low - 1] <= x[low]) --low;
  uint32_t high = FPeakIndex;
  while (high + 1 < n && x[high + 1] <= x[high]) ++high;
  const uint32_t range[2] = {low, high};
  ValueSet(std::span<const uint32_t>(range, 2));
}

// --- CircularShift -------------------------------------------------------------------------------

namespace {

// Accepts only shifts that move something. A step of 0 or a multiple of the length is refused,
// because CoCreate answers those with the vector itself.
int32_t ShiftStep(const IRef<IkyxExpression_VectorOfDouble>& AVector, int32_t AStep) {
  KYX_ASSERT(AVector);
  const int32_t n = AVector->ValueDimentionGet();
  KYX_ASSERT(n > 0);
  KYX_ASSERT(AStep != 0);
  KYX_ASSERT(CheckedMod(AStep, n) != 0);
  return AStep;
}

}  // namespace

TkyxExpression_CircularShift_VectorOfDouble::TkyxExpression_CircularShift_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, int32_t AStep)
    : TkyxExpression_Lazy_VectorOfDouble(Format("CircularShift{Step:=%d}", {ShiftStep(AVector, AStep)}),
                                         {Arg(AVector)}),
      FVector(AVector),
      FStep(AStep) {}

// A shift by whole turns, such as 8 for a vector of 4, changes nothing, so the argument is
// returned and no new expression is made.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_CircularShift_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, int32_t AStep) {
  KYX_ASSERT(AVector);
  const int32_t n = AVector->ValueDimentionGet();
  KYX_ASSERT(n > 0);
  if (CheckedMod(AStep, n) == 0) return AVector;
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_CircularShift_VectorOfDouble>(AVector, AStep));
}

// Rotates by half the length, which brings element 0 to index n / 2: {0, 1, 2, 3} becomes {2, 3,
// 0, 1} and {0, 1, 2, 3, 4} becomes {3, 4, 0, 1, 2}. A single element is returned unchanged, as
// its half length is 0.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_CircularShift_VectorOfDouble::CoCreateFFTShift(
    const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  KYX_ASSERT(AVector);
  const int32_t n = AVector->ValueDimentionGet();
  KYX_ASSERT(n > 0);
  return CoCreate(AVector, n / 2);
}

namespace {

// Brings an offset that is at most one turn out of range to 0..n. For n = 5, -2 becomes 3 and 7
// becomes 2. It is not a full modulo: 11 would give 6 and fails the assertion, so larger steps
// must be reduced beforehand.
int32_t ShiftOffset(int32_t ADimension, int32_t AOffset) {
  int32_t s = AOffset;
  if (AOffset < 0) {
    s = CheckedAdd(AOffset, ADimension);
    KYX_ASSERT(s >= 0);
  } else if (AOffset >= ADimension) {
    s = AOffset - ADimension;
  }
  KYX_ASSERT(s <= ADimension);
  return s;
}

}  // namespace

// Moves elements to the right by s and lets the last s wrap to the front: {1, 2, 3, 4, 5} with
// offset 2 gives {4, 5, 1, 2, 3}. The arrays must be different, since in place the first loop
// would overwrite elements that are still to be read.
void TkyxExpression_CircularShift_VectorOfDouble::Calculate_Buffer(const double* AVector, int32_t ADimension,
                                                                   int32_t AOffset, double* AResult) {
  KYX_ASSERT(AVector != AResult);
  const int32_t s = ShiftOffset(ADimension, AOffset);
  if (s < ADimension)
    for (int32_t i = 0; i < ADimension - s; ++i) AResult[s + i] = AVector[i];
  if (s > 0)
    for (int32_t i = 0; i < s; ++i) AResult[i] = AVector[ADimension - s + i];
}

// Gives the same result as Calculate_Buffer with two block copies. memcpy does not allow
// overlapping memory, so source and result must be separate.
void TkyxExpression_CircularShift_VectorOfDouble::Calculate_BufferC(const double* AVector, int32_t ADimension,
                                                                    int32_t AOffset, double* AResult) {
  KYX_ASSERT(AVector != AResult);
  const int32_t s = ShiftOffset(ADimension, AOffset);
  if (s < ADimension) std::memcpy(AResult + s, AVector, sizeof(double) * static_cast<size_t>(ADimension - s));
  if (s > 0) std::memcpy(AResult, AVector + (ADimension - s), sizeof(double) * static_cast<size_t>(s));
}

int32_t TkyxExpression_CircularShift_VectorOfDouble::ValueDimentionGet() { return FVector->ValueDimentionGet(); }

void TkyxExpression_CircularShift_VectorOfDouble::Calculate() {
  const int32_t n = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(n, result);
  // The step is reduced to less than one turn first, which is the range ShiftOffset can handle.
  Calculate_Buffer(DataOf(ArgumentValue(FVector, n)), n, CheckedMod(FStep, n), out);
  ValueSet(result);
}

// --- RangesExpand --------------------------------------------------------------------------------

TkyxExpression_RangesExpand_VectorOfDouble::TkyxExpression_RangesExpand_VectorOfDouble(
    const std::string& ARanges, const std::vector<std::string>& ADummies)
    : TkyxExpression_Lazy_VectorOfDouble(Format("{r|r: %s; dummies: \"%s\"}", {ARanges, StringsJoin(ADummies, ",")}),
                                         std::span<const IRef<IkyxExpression>>()),
      FDummies(ADummies),
      FRanges(ARanges) {}

// The expression has no arguments; its value depends only on the two texts, which are therefore
// both part of the operator text.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_RangesExpand_VectorOfDouble::CoCreate(
    const std::string& ARanges, const std::vector<std::string>& ADummies) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_RangesExpand_VectorOfDouble>(ARanges, ADummies));
}

// How many numbers the text describes is known only after parsing, so this call evaluates the
// expression.
int32_t TkyxExpression_RangesExpand_VectorOfDouble::ValueDimentionGet() { return ValueGet()->DimentionGet(); }

// The text is parsed at evaluation and not at construction, with a comma between entries and two
// dots within a range.
void TkyxExpression_RangesExpand_VectorOfDouble::Calculate() {
  ValueSet(ValueListParse(FRanges, std::span<const std::string>(FDummies), ",", ".."));
}

// --- Join ----------------------------------------------------------------------------------------

namespace {

// Unlike VectorArgs, this accepts vectors of different dimensions, because they are placed one
// after the other and not combined element by element.
std::vector<IRef<IkyxExpression>> JoinArgs(std::span<const IRef<IkyxExpression_VectorOfDouble>> AVectors) {
  KYX_ASSERT(AVectors.size() >= 2);
  std::vector<IRef<IkyxExpression>> args;
  for (const IRef<IkyxExpression_VectorOfDouble>& vector : AVectors) {
    KYX_ASSERT(vector);
    args.emplace_back(vector);
  }
  return args;
}

}  // namespace

TkyxExpression_Join_VectorOfDouble::TkyxExpression_Join_VectorOfDouble(
    std::span<const IRef<IkyxExpression_VectorOfDouble>> AVectors)
    : TkyxExpression_Lazy_VectorOfDouble("Join", JoinArgs(AVectors)), FVectors(AVectors.begin(), AVectors.end()) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Join_VectorOfDouble::CoCreate(
    std::span<const IRef<IkyxExpression_VectorOfDouble>> AVectors) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Join_VectorOfDouble>(AVectors));
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Join_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AOp1, const IRef<IkyxExpression_VectorOfDouble>& AOp2) {
  const IRef<IkyxExpression_VectorOfDouble> vectors[2] = {AOp1, AOp2};
  return CoCreate(std::span<const IRef<IkyxExpression_VectorOfDouble>>(vectors, 2));
}

// Adds up the current dimensions of the parts. The checked addition makes a total beyond 32 bits
// fail, so no buffer of a wrapped size is allocated.
int32_t TkyxExpression_Join_VectorOfDouble::ValueDimentionGet() {
  int32_t total = 0;
  for (const IRef<IkyxExpression_VectorOfDouble>& vector : FVectors)
    total = CheckedAdd(total, vector->ValueDimentionGet());
  return total;
}

// Copies each part behind the previous one: parts of 2 and 3 elements start at offsets 0 and 2.
// Elements are read through ElementsCopy, so the parts need not offer a writable buffer.
void TkyxExpression_Join_VectorOfDouble::Calculate() {
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(ValueDimentionGet(), result);
  int32_t offset = 0;
  for (const IRef<IkyxExpression_VectorOfDouble>& vector : FVectors) {
    const int32_t count = vector->ValueDimentionGet();
    IRef<IkyxVectorOfDouble> value = ArgumentValue(vector, count);
    if (count > 0) value->ElementsCopy(0, count, out + offset);
    offset += count;
  }
  ValueSet(result);
}

// --- Window --------------------------------------------------------------------------------------

namespace {

// Checks the window before its text is built. Starting at 3 with 5 elements in steps of 4, the
// last index is 3 + 4 · 4 = 19, which must lie inside the source. An element count of 0 is refused
// first, since AElementCount - 1 would wrap.
std::string StridedWindowOperator(const IRef<IkyxExpression_VectorOfDouble>& ASource, uint32_t AElementIndexFrom,
                                  uint32_t AElementCount, uint32_t AStep) {
  KYX_ASSERT(ASource);
  KYX_ASSERT(AStep != 0);
  KYX_ASSERT(AElementCount != 0);
  const uint32_t last = CheckedAdd(AElementIndexFrom, CheckedMul(AStep, AElementCount - 1));
  KYX_ASSERT(static_cast<int64_t>(last) < ASource->ValueDimentionGet());
  return Format("Window{(x[I])| I>=%d; n=%d; dI=%d}", {AElementIndexFrom, AElementCount, AStep});
}

// Requires elements on both sides. Whether each index lies inside the source can be told only from
// the values, so that is checked at evaluation.
std::vector<IRef<IkyxExpression>> IndexWindowArgs(const IRef<IkyxExpression_VectorOfDouble>& ASource,
                                                  const IRef<IkyxExpression_VectorOfCardinal>& AIndexes) {
  KYX_ASSERT(ASource);
  KYX_ASSERT(AIndexes);
  KYX_ASSERT(ASource->ValueDimentionGet() != 0);
  KYX_ASSERT(AIndexes->ValueDimentionGet() != 0);
  return {IRef<IkyxExpression>(ASource), IRef<IkyxExpression>(AIndexes)};
}

}  // namespace

TkyxExpression_Window_VectorOfDouble::TkyxExpression_Window_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& ASource, uint32_t AElementIndexFrom, uint32_t AElementCount,
    uint32_t AStep)
    : TkyxExpression_Lazy_VectorOfDouble(StridedWindowOperator(ASource, AElementIndexFrom, AElementCount, AStep),
                                         {Arg(ASource)}),
      FElementCount(AElementCount),
      FElementIndexFrom(AElementIndexFrom),
      FStep(AStep),
      FSource(ASource) {}

// Selects by an index vector, whose dimension becomes that of the result. A set FIndexes is what
// steers Calculate to this form.
TkyxExpression_Window_VectorOfDouble::TkyxExpression_Window_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& ASource, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes)
    : TkyxExpression_Lazy_VectorOfDouble("Window", IndexWindowArgs(ASource, AIndexes)),
      FElementCount(static_cast<uint32_t>(AIndexes->ValueDimentionGet())),
      FSource(ASource),
      FIndexes(AIndexes) {}

// A window that covers the whole source in steps of 1 is the source, so it is returned without a
// new expression.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Window_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ASource, uint32_t AElementIndexFrom, uint32_t AElementCount,
    uint32_t AStep) {
  KYX_ASSERT(ASource);
  if (AElementIndexFrom == 0 && AStep == 1 && static_cast<int64_t>(AElementCount) == ASource->ValueDimentionGet())
    return ASource;
  // The results of these two casts are not needed. They make positions and counts above the signed
  // 32-bit range fail now, because Calculate later converts the start without a check.
  CheckedCast<int32_t>(AElementIndexFrom);
  CheckedCast<int32_t>(AElementCount);
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_Window_VectorOfDouble>(ASource, AElementIndexFrom, AElementCount, AStep));
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Window_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ASource, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Window_VectorOfDouble>(ASource, AIndexes));
}

// Indices may come in any order and repeat: {10, 20, 30} with indices {2, 0, 2} gives {30, 10,
// 30}. An empty index list fails in the checked subtraction.
void TkyxExpression_Window_VectorOfDouble::Calculate_Buffer(const double* ASource, uint32_t ASourceDimention,
                                                            const uint32_t* AIndices, uint32_t AIndicesDimention,
                                                            double* AResult) {
  const uint32_t last = CheckedSub(AIndicesDimention, 1u);
  for (uint32_t i = 0; i <= last; ++i) {
    KYX_ASSERT(AIndices[i] < ASourceDimention);
    AResult[i] = ASource[AIndices[i]];
  }
}

// Takes every AStep-th element from ASource, which must already point at the first one wanted. A
// step of 1 is excluded because Calculate serves it without copying. The index is widened before
// the multiplication so that it cannot wrap at 32 bits.
void TkyxExpression_Window_VectorOfDouble::Calculate_Buffer(const double* ASource, double* AResult, uint32_t AStep,
                                                            uint32_t ACount) {
  KYX_ASSERT(AStep >= 2);
  const uint32_t last = CheckedSub(ACount, 1u);
  for (uint32_t i = 0; i <= last; ++i) AResult[i] = ASource[static_cast<size_t>(i) * AStep];
}

int32_t TkyxExpression_Window_VectorOfDouble::ValueDimentionGet() { return static_cast<int32_t>(FElementCount); }

// Chooses between three ways: gathering by an index list, a view for a contiguous window, and a
// strided copy. Only the view shares memory with the source; the other two fill a new buffer.
void TkyxExpression_Window_VectorOfDouble::Calculate() {
  const int32_t count = CheckedCast<int32_t>(FElementCount);
  IRef<IkyxVectorOfDouble> source = FSource->ValueGet();
  if (FIndexes) {
    IRef<IkyxVectorOfDouble> result;
    double* out = NewBuffer(count, result);
    IRef<IkyxVectorOfCardinal> indexes = ArgumentValue(FIndexes, count);
    Calculate_Buffer(DataOf(source), CheckedCast<uint32_t>(source->DimentionGet()), DataOf(indexes), FElementCount,
                     out);
    ValueSet(result);
  } else if (FStep == 1) {
    // A contiguous window needs no copy: a view that keeps the source alive.
    ValueSet(TkyxVectorOfDouble::CoCreateWindow(source, static_cast<int32_t>(FElementIndexFrom), count));
  } else {
    // The constructor tested the announced dimension; this repeats the test on the value that is
    // read. The sum is formed in 64 bits so that it cannot wrap.
    KYX_ASSERT(static_cast<uint64_t>(FElementIndexFrom) + static_cast<uint64_t>(FStep) * (FElementCount - 1) <
               static_cast<uint64_t>(source->DimentionGet()));
    IRef<IkyxVectorOfDouble> result;
    double* out = NewBuffer(count, result);
    Calculate_Buffer(DataOf(source) + FElementIndexFrom, out, FStep, FElementCount);
    ValueSet(result);
  }
}

// --- WindowFunction ------------------------------------------------------------------------------

namespace {

// Requires at least one sample and puts the identifier of the generator into the text, since
// without argument expressions nothing else tells two window functions apart.
std::string WindowFunctionOperator(const IRef<IkyxWindowFunctionGenerator>& AGenerator) {
  KYX_ASSERT(AGenerator);
  KYX_ASSERT(AGenerator->LengthGet() >= 1);
  return "WindowFunction{" + AGenerator->IdentGet() + "}";
}

}  // namespace

TkyxExpression_WindowFunction_VectorOfDouble::TkyxExpression_WindowFunction_VectorOfDouble(
    const IRef<IkyxWindowFunctionGenerator>& AGenerator)
    : TkyxExpression_Lazy_VectorOfDouble(WindowFunctionOperator(AGenerator), std::span<const IRef<IkyxExpression>>()),
      FGenerator(AGenerator) {}

TkyxExpression_WindowFunction_VectorOfDouble::~TkyxExpression_WindowFunction_VectorOfDouble() = default;

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(
    const IRef<IkyxWindowFunctionGenerator>& AGenerator) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_WindowFunction_VectorOfDouble>(AGenerator));
}

int32_t TkyxExpression_WindowFunction_VectorOfDouble::ValueDimentionGet() { return FGenerator->LengthGet(); }

// Asks the generator for its whole length, from sample 0 on, directly into the result buffer.
void TkyxExpression_WindowFunction_VectorOfDouble::Calculate() {
  const int32_t n = FGenerator->LengthGet();
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(n, result);
  FGenerator->Generate(out, 0, n);
  ValueSet(result);
}

// --- Reverse -------------------------------------------------------------------------------------

TkyxExpression_Reverse_VectorOfDouble::TkyxExpression_Reverse_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector)
    : TkyxExpression_Lazy_VectorOfDouble("Reverse", {Arg(AVector)}), FVector(AVector) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Reverse_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Reverse_VectorOfDouble>(AVector));
}

// AResult may be AVector itself or a separate array, but the two must not partly overlap. In
// place, the elements are swapped in pairs from the outside, because plain copying would overwrite
// values that are still needed.
void TkyxExpression_Reverse_VectorOfDouble::Calculate_Buffer(const double* AVector, double* AResult, int32_t ACount) {
  const int32_t half = ACount / 2;
  if (AVector == AResult) {
    for (int32_t j = 0; j < half; ++j) std::swap(AResult[j], AResult[ACount - 1 - j]);
    return;
  }
  for (int32_t j = 0; j < half; ++j) {
    AResult[j] = AVector[ACount - 1 - j];
    AResult[ACount - 1 - j] = AVector[j];
  }
  // With an odd count the middle element has no partner and the loop leaves it out: for 5 elements
  // it covers the pairs 0/4 and 1/3, and index 2 is copied here. In place it is already where it
  // belongs.
  if (ACount % 2 != 0) AResult[half] = AVector[half];
}

int32_t TkyxExpression_Reverse_VectorOfDouble::ValueDimentionGet() { return FVector->ValueDimentionGet(); }

void TkyxExpression_Reverse_VectorOfDouble::Calculate() {
  const int32_t n = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(n, result);
  Calculate_Buffer(DataOf(ArgumentValue(FVector, n)), out, n);
  ValueSet(result);
}

// --- PAdd ----------------------------------------------------------------------------------------

namespace {

// A negative position stands for adding at the end, and its text names no position. The two forms
// thus have different texts for otherwise equal parameters.
std::string PAddOperator(const IRef<IkyxExpression_VectorOfDouble>& AVector, uint32_t AMinDimention, double ADefault,
                         int32_t APosition) {
  KYX_ASSERT(AVector);
  KYX_ASSERT(AMinDimention != 0);
  if (APosition < 0) return Format("Supplement{Dim:>=%d; def:%g}", {AMinDimention, ADefault});
  return Format("Supplement{Dim:>=%d; @%d; def:%g}", {AMinDimention, APosition, ADefault});
}

}  // namespace

TkyxExpression_PAdd_VectorOfDouble::TkyxExpression_PAdd_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, uint32_t AMinDimention, double ADefault, int32_t APosition)
    : TkyxExpression_Lazy_VectorOfDouble(PAddOperator(AVector, AMinDimention, ADefault, APosition), {Arg(AVector)}),
      FDefault(ADefault),
      FMinDimention(AMinDimention),
      FPosition(APosition),
      FVector(AVector) {}

// A vector that is long enough is returned as it is. The position must name an existing element or
// be negative, so an empty vector can only be extended with a negative position.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_PAdd_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, uint32_t AMinDimention, double ADefault, int32_t APosition) {
  KYX_ASSERT(AVector);
  const int64_t dimention = AVector->ValueDimentionGet();
  KYX_ASSERT(APosition < dimention);
  if (dimention >= static_cast<int64_t>(AMinDimention)) return AVector;
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_PAdd_VectorOfDouble>(AVector, AMinDimention, ADefault, APosition));
}

// The larger of the two, because the minimum only sets a lower bound and never shortens the
// vector.
int32_t TkyxExpression_PAdd_VectorOfDouble::ValueDimentionGet() {
  return std::max(CheckedCast<int32_t>(FMinDimention), FVector->ValueDimentionGet());
}

// Places the fill values according to the position. Extending {1, 2, 3} to 5 elements with 0 gives
// {1, 2, 3, 0, 0} for a negative position, {0, 0, 1, 2, 3} for position 0 and {1, 0, 0, 2, 3} for
// position 1.
void TkyxExpression_PAdd_VectorOfDouble::Calculate() {
  const int32_t m = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> value = ArgumentValue(FVector, m);
  const int32_t minimum = CheckedCast<int32_t>(FMinDimention);
  // If the value already has enough elements it is passed on as it is, without a copy.
  if (m >= minimum) {
    ValueSet(value);
    return;
  }
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(minimum, result);
  const int32_t p = minimum - m;
  if (FPosition < 0) {
    TkyxVectorOfDouble::AssignConst(out + m, FDefault, p);
    value->ElementsCopy(0, m, out);
  } else {
    // From here on the position splits the source in two, and the part after it must not be empty.
    KYX_ASSERT(FPosition < m);
    if (FPosition > 0) value->ElementsCopy(0, FPosition, out);
    TkyxVectorOfDouble::AssignConst(out + FPosition, FDefault, p);
    value->ElementsCopy(FPosition, m - FPosition, out + FPosition + p);
  }
  ValueSet(result);
}

// --- PAdd_periodic -------------------------------------------------------------------------------

namespace {

// States what a periodic extension needs: a result longer than the source and at least one whole
// period inside the source. The text gives the rule itself: beyond the source, an element equals
// the one a whole number of periods earlier.
std::string PeriodicOperator(const IRef<IkyxExpression_VectorOfDouble>& AVector, uint32_t AMinDimention,
                             uint32_t APeriod) {
  KYX_ASSERT(AVector);
  const int64_t n = AVector->ValueDimentionGet();
  KYX_ASSERT(n < static_cast<int64_t>(AMinDimention));
  KYX_ASSERT(APeriod < AMinDimention);
  KYX_ASSERT(n >= static_cast<int64_t>(APeriod));
  return Format("{x[i]| 0<=i<%d, x[i]=(i<%d)?v[i]:v[i-k*%d]}", {AMinDimention, n, APeriod});
}

}  // namespace

TkyxExpression_PAdd_periodic_VectorOfDouble::TkyxExpression_PAdd_periodic_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, uint32_t AMinDimention, uint32_t APeriod)
    : TkyxExpression_Lazy_VectorOfDouble(PeriodicOperator(AVector, AMinDimention, APeriod), {Arg(AVector)}),
      FMinDimention(AMinDimention),
      FPeriod(APeriod) {}

// A source that is long enough is returned before the stricter checks of the constructor, which
// would refuse it.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_PAdd_periodic_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, uint32_t AMinDimention, uint32_t APeriod) {
  KYX_ASSERT(AVector);
  if (static_cast<int64_t>(AVector->ValueDimentionGet()) >= static_cast<int64_t>(AMinDimention)) return AVector;
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_PAdd_periodic_VectorOfDouble>(AVector, AMinDimention, APeriod));
}

// Repeats the last APeriod elements until the result is full. For {1, 2, 3, 4, 5} with period 2
// and length 10, d is 3, and the 7 places from there hold q = 3 periods and r = 1 element: {1, 2,
// 3, 4, 5, 4, 5, 4, 5, 4}. Source and result must not overlap, as memcpy requires.
void TkyxExpression_PAdd_periodic_VectorOfDouble::Calculate_Buffer(const double* AVector, uint32_t ADimention,
                                                                   double* AResult, uint32_t AMinDimention,
                                                                   uint32_t APeriod) {
  KYX_ASSERT(ADimention >= APeriod);
  KYX_ASSERT(AMinDimention >= ADimention);
  const int64_t period = APeriod;
  const int64_t d = static_cast<int64_t>(ADimention) - period;  // the last period of the source starts here
  // The checked division fails for a period of 0, for which there would be nothing to repeat.
  const int64_t q = CheckedDiv(static_cast<int64_t>(AMinDimention) - d, period);
  const int64_t r = CheckedMod(static_cast<int64_t>(AMinDimention) - d, period);
  std::memcpy(AResult, AVector, sizeof(double) * ADimention);
  // Starts at 1 because the copy of the source has already put the first period in place.
  for (int64_t c = 1; c < q; ++c)
    std::memcpy(AResult + d + c * period, AResult + d, sizeof(double) * static_cast<size_t>(period));
  // The rest is shorter than a period and is filled with its beginning; when the length divides
  // evenly, r is 0 and nothing is copied.
  std::memcpy(AResult + d + q * period, AResult + d, sizeof(double) * static_cast<size_t>(r));
}

int32_t TkyxExpression_PAdd_periodic_VectorOfDouble::ValueDimentionGet() { return CheckedCast<int32_t>(FMinDimention); }

// Reads the source through the base class's argument list, as the class keeps no typed reference
// to it, and uses the value's own dimension to find where the last period starts.
void TkyxExpression_PAdd_periodic_VectorOfDouble::Calculate() {
  IRef<IkyxVectorOfDouble> value = ArgsGet()->ItemGet(0).As<IkyxExpression_VectorOfDouble>()->ValueGet();
  const uint32_t n = CheckedCast<uint32_t>(value->DimentionGet());
  IRef<IkyxVectorOfDouble> result;
  double* out = NewBuffer(CheckedCast<int32_t>(FMinDimention), result);
  Calculate_Buffer(n > 0 ? DataOf(value) : nullptr, n, out, FMinDimention, FPeriod);
  ValueSet(result);
}

}  // namespace kyx
