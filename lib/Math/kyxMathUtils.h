#pragma once
// The operator library over double vectors: element-wise arithmetic, the
// real values of complex vectors, derivatives, running sums and energy decay
// curves, scalar reductions, index searches and reshaping. The complex and
// spectral operators live in kyxMathUtils_Complex.
//
// Every operator is a lazily evaluated expression (kyxMath_Expressions.h):
//   - it is made only by its static CoCreate, which takes the argument
//     expressions first and then the parameters, and returns the expression
//     interface of its value kind;
//   - its operator text names the operation and every parameter that changes
//     the result, so that the text with the arguments' cache ids identifies
//     the computation; equal expressions share one cached value;
//   - it computes its value on the first ValueGet; a failed computation
//     stores nothing, and the next ValueGet tries again;
//   - the numeric work is done by public static kernels (Calculate_Buffer and
//     its variants) on raw buffers, which other modules call directly.
//
//   IRef<IkyxExpression_VectorOfDouble> a = TkyxExpression_VectorOfDouble::Assign("a", va);
//   IRef<IkyxExpression_VectorOfDouble> b = TkyxExpression_VectorOfDouble::Assign("b", vb);
//   auto sum = TkyxExpression_Add_VectorOfDouble::CoCreate({a, b});          // "Add"
//   auto level = TkyxExpression_Scale_VectorOfDouble::CoCreate(sum, TkyxScaleFunc::dB_by_Ten(false));
//   IRef<IkyxVectorOfDouble> v = level->ValueGet();
//
// Misuse (a missing argument, dimensions that must agree, a dimension below
// an operator's minimum) fails an assertion while the expression is created.
// Faults only the data can show are raised when the value is computed:
// floating-point invalid operation, division by zero and overflow as
// EInvalidOp, EZeroDivide and EOverflow (underflow and precision loss pass
// silently); indices and counts outside their type as ERangeError or
// EIntOverflow. Kernels that may be handed such data say so.
//
// Kernels read element i of every input before they write element i of the
// output unless a kernel says otherwise, so their output may be an input.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "lib/Math/kyxMath_Expressions.h"

namespace kyx {

class IkyxScaleFunc;
class IkyxWindowFunctionGenerator;

// --- Complex to real (family) -------------------------------------------------------------

// The base of the operators that turn each complex element into one double.
// A member class supplies its operator text and its kernel; the base does the
// rest. CoCreate is called on the member class.
class TkyxExpression_ComplexToScalar_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
  KYX_DECLARE_CLASS(TkyxExpression_ComplexToScalar_VectorOfDouble, TkyxExpression_Lazy_VectorOfDouble)
public:
  ~TkyxExpression_ComplexToScalar_VectorOfDouble() override;

  // The base names no operation: raises EkyxExpression_NotImplemented
  // "TkyxExpression_ComplexToScalar_VectorOfDouble.Operator not implemented".
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AComplex);
  // Abstract on the base: raises EAbstractError.
  static void Calculate_Buffer(const TkyxComplexRecord* AComplex, double* AResult, int32_t ACount);

  // The operator text of the object's class; the base raises as CoCreate.
  virtual std::string Operator() const;
  int32_t ValueDimentionGet() override;

protected:
  TkyxExpression_ComplexToScalar_VectorOfDouble(std::string AOperator,
                                                const IRef<IkyxExpression_VectorOfComplex>& AComplex);
  // Makes a member T over AComplex.
  template <class T>
  static IRef<IkyxExpression_VectorOfDouble> CoCreateOf(const IRef<IkyxExpression_VectorOfComplex>& AComplex) {
    return IRef<IkyxExpression_VectorOfDouble>(Create<T>(AComplex));
  }
  // The kernel of the object's class; abstract on the base (EAbstractError).
  virtual void Calculate_BufferOf(const TkyxComplexRecord* AComplex, double* AResult, int32_t ACount) const;
  void Calculate() override;

  IRef<IkyxExpression_VectorOfComplex> FArg;
};

// "Sqr{=Re^2+Im^2}": re·re + im·im.
class TkyxExpression_ComplexSqr_VectorOfDouble final : public TkyxExpression_ComplexToScalar_VectorOfDouble {
public:
  explicit TkyxExpression_ComplexSqr_VectorOfDouble(const IRef<IkyxExpression_VectorOfComplex>& AComplex);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AComplex);
  static void Calculate_Buffer(const TkyxComplexRecord* AComplex, double* AResult, int32_t ACount);
  static std::string OperatorText() { return "Sqr{=Re^2+Im^2}"; }
  std::string Operator() const override { return OperatorText(); }

protected:
  void Calculate_BufferOf(const TkyxComplexRecord* AComplex, double* AResult, int32_t ACount) const override;
};

// "Norm{=(Re^2+Im^2)^(1/2)}": sqrt(re·re + im·im), not a scaled hypotenuse.
class TkyxExpression_ComplexMagnitude_VectorOfDouble final : public TkyxExpression_ComplexToScalar_VectorOfDouble {
public:
  explicit TkyxExpression_ComplexMagnitude_VectorOfDouble(const IRef<IkyxExpression_VectorOfComplex>& AComplex);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AComplex);
  static void Calculate_Buffer(const TkyxComplexRecord* AComplex, double* AResult, int32_t ACount);
  // The same magnitudes rounded to single precision.
  static void Calculate_BufferR4(const TkyxComplexRecord* AComplex, float* AResult, int32_t ACount);
  static std::string OperatorText() { return "Norm{=(Re^2+Im^2)^(1/2)}"; }
  std::string Operator() const override { return OperatorText(); }

protected:
  void Calculate_BufferOf(const TkyxComplexRecord* AComplex, double* AResult, int32_t ACount) const override;
};

// "Arg{=arctan(Im/Re)}": the phase in (-π, π]; parts within ±1e-15 count as
// zero, so (0, 0) gives 0, the negative real axis +π.
class TkyxExpression_ComplexArg_VectorOfDouble final : public TkyxExpression_ComplexToScalar_VectorOfDouble {
public:
  explicit TkyxExpression_ComplexArg_VectorOfDouble(const IRef<IkyxExpression_VectorOfComplex>& AComplex);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AComplex);
  static void Calculate_Buffer(const TkyxComplexRecord* AComplex, double* AResult, int32_t ACount);
  // The phase of one element, as the kernel computes it.
  static double Calculate_Element(const TkyxComplexRecord& AElement);
  static std::string OperatorText() { return "Arg{=arctan(Im/Re)}"; }
  std::string Operator() const override { return OperatorText(); }

protected:
  void Calculate_BufferOf(const TkyxComplexRecord* AComplex, double* AResult, int32_t ACount) const override;
};

// --- Sums and products of vectors ----------------------------------------------------------

// "Add": the element-wise sum of two or more vectors of one dimension, added
// left to right in argument order.
class TkyxExpression_Add_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // At least two addends, all given, all of the first one's dimension (assertions).
  explicit TkyxExpression_Add_VectorOfDouble(std::span<const IRef<IkyxExpression_VectorOfDouble>> AAddendums);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(std::span<const IRef<IkyxExpression_VectorOfDouble>> AAddendums);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(
      std::initializer_list<IRef<IkyxExpression_VectorOfDouble>> AAddendums) {
    return CoCreate(std::span<const IRef<IkyxExpression_VectorOfDouble>>(AAddendums.begin(), AAddendums.size()));
  }

  // AResult[i] = AAddendum1[i] + AAddendum2[i].
  static void Calculate_Buffer(const double* AAddendum1, const double* AAddendum2, double* AResult, int32_t ACount);
  // AResult[i] = AAddendum1[AAddendum1Index[i]] + AAddendum2[i]; the indices
  // are not checked against AAddendum1's length.
  static void CalculateIndexed_Buffer(const double* AAddendum1, const double* AAddendum2,
                                      const uint32_t* AAddendum1Index, double* AResult, int32_t ACount);

  int32_t ValueDimentionGet() override { return FValueDimention; }

protected:
  void Calculate() override;

private:
  int32_t FValueDimention;
};

// "Multiply": the element-wise product of two or more vectors of one
// dimension, multiplied left to right in argument order.
class TkyxExpression_Multiply_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  explicit TkyxExpression_Multiply_VectorOfDouble(std::span<const IRef<IkyxExpression_VectorOfDouble>> AMultipliers);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(
      std::span<const IRef<IkyxExpression_VectorOfDouble>> AMultipliers);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(
      std::initializer_list<IRef<IkyxExpression_VectorOfDouble>> AMultipliers) {
    return CoCreate(std::span<const IRef<IkyxExpression_VectorOfDouble>>(AMultipliers.begin(), AMultipliers.size()));
  }

  static void Calculate_Buffer(const double* AMultiplier1, const double* AMultiplier2, double* AResult, int32_t ACount);
  // AResult[i] = AMultiplier1[AMultiplier1Index[i]] · AMultiplier2[i]; the
  // indices are not checked against AMultiplier1's length.
  static void CalculateIndexed_Buffer(const double* AMultiplier1, const double* AMultiplier2,
                                      const uint32_t* AMultiplier1Index, double* AResult, int32_t ACount);

  int32_t ValueDimentionGet() override { return FValueDimention; }

protected:
  void Calculate() override;

private:
  int32_t FValueDimention;
};

// The power of each element. Only the kernel exists.
class TkyxExpression_Pow_VectorOfDouble final {
public:
  TkyxExpression_Pow_VectorOfDouble() = delete;
  // APower 2: x·x; 0.5: sqrt(x) (a negative x raises EInvalidOp); otherwise
  // the general power: exponent 0 gives 1, base 0 with a positive exponent
  // 0, an integral exponent up to 2147483647 in magnitude repeated squaring
  // (the reciprocal for a negative one), else exp(APower·ln x), where a
  // negative base raises EInvalidOp.
  static void Calculate_Buffer(const double* AVector, double* AResult, double APower, int32_t ACount);
  // The general power of one value (without the 2 and 0.5 shortcuts).
  static double Power(double ABase, double AExponent);
};

// --- Element maps with a parameter ----------------------------------------------------------

// "Scale{<the scale's ident>}": each element through a scale function. The
// scale is a parameter: two scales with the same ident give the same value.
class TkyxExpression_Scale_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // AVector and AScale given, AVector's dimension not 0 (assertions).
  TkyxExpression_Scale_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                      const IRef<IkyxScaleFunc>& AScale);
  ~TkyxExpression_Scale_VectorOfDouble() override;
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxScaleFunc>& AScale);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  IRef<IkyxScaleFunc> FScale;
  IRef<IkyxExpression_VectorOfDouble> FVector;
};

// "Add{%g}": AScalar + x[i].
class TkyxExpression_AddScalar_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_AddScalar_VectorOfDouble(double AScalar, const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(double AScalar,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static void Calculate_Buffer(const double* ABuffer, double* AResult, double AScalar, int32_t ACount);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  double FScalar;
  IRef<IkyxExpression_VectorOfDouble> FVector;
};

// "Multiply{%g}": AScalar · x[i].
class TkyxExpression_MultiplyByScalar_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_MultiplyByScalar_VectorOfDouble(double AScalar, const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(double AScalar,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AVector);
  // Note the order: the count before the constant.
  static void Calculate_Buffer(const double* AVector, double* AResult, int32_t ACount, double AScalar);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  double FScalar;
  IRef<IkyxExpression_VectorOfDouble> FVector;
};

// "Divide": numerator[i] / denominator[i], unguarded (a zero denominator
// raises EZeroDivide, 0/0 EInvalidOp).
class TkyxExpression_Divide_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // Both given and of one dimension (assertions).
  TkyxExpression_Divide_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& ANumerator,
                                       const IRef<IkyxExpression_VectorOfDouble>& ADenominator);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ANumerator,
                                                      const IRef<IkyxExpression_VectorOfDouble>& ADenominator);

  static void Calculate_Buffer(const double* ANumerator, const double* ADenominator, double* AResult, int32_t ACount);
  // Calculate_Safe per element.
  static void Calculate_Buffer_Safe(const double* ANumerator, const double* ADenominator, double* AResult,
                                    int32_t ACount);
  // Never divides by a magnitude at or below the smallest normal double:
  // then sign(n)·sign(d) when |n| is that small too, else sign(n) times the
  // largest finite double.
  static void Calculate_Safe(double ANumerator, double ADenominator, double& AResult);

  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FNumerator;
  IRef<IkyxExpression_VectorOfDouble> FDenominator;
};

// --- Derivatives, running sums, energy decay -------------------------------------------------

// "Derive{=dValue/dArg}": the slope at each point of a map (argument,
// value): forward difference at the first point, backward at the last,
// (v[i+1]-v[i-1])/(a[i+1]-a[i-1]) between. A map of fewer than two points
// fails when computed (ERangeError).
class TkyxExpression_DeriveCentred_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  explicit TkyxExpression_DeriveCentred_VectorOfDouble(const IRef<IkyxExpression_MapOfDouble>& AMap);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_MapOfDouble>& AMap);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_MapOfDouble> FMap;
};

// "DeriveSymmetric{=dValue/dArg}": the same ends; between them the mean of
// the left and the right slope. The map must have two points or more
// (assertion).
class TkyxExpression_DeriveSymmetric_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  explicit TkyxExpression_DeriveSymmetric_VectorOfDouble(const IRef<IkyxExpression_MapOfDouble>& AMap);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_MapOfDouble>& AMap);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_MapOfDouble> FMap;
};

// "Integrate": the running (compensated) sum f[0] + ... + f[i]; no step
// width, the caller scales.
class TkyxExpression_Integrate_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  explicit TkyxExpression_Integrate_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AFunc);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AFunc);
  // ACount > 0 (assertion); may run in place.
  static void Calculate_Buffer(const double* AFunc, double* AResult, int32_t ACount);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FFunc;
};

// "EDC", "EDC{Normalized}": the energy decay curve R[i] = Σ x[k]², k ≥ i
// (backward compensated sum), divided by R[0] when normalised. A normalised
// curve of a silent signal raises EZeroDivide.
class TkyxExpression_EDC_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_EDC_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& ASignal, bool ANormalized);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                      bool ANormalized);
  // ACount > 0 (ERangeError otherwise); may run in place.
  static void Calculate_Buffer(const double* ASignal, double* AResult, int32_t ACount, bool ANormalized);
  // The energy of element i is re·re + im·im.
  static void Calculate_BufferC(const TkyxComplexRecord* ASignalC, double* AResult, int32_t ACount, bool ANormalized);
  // The result length a caller must provide for ASignal (given, assertion):
  // its dimension.
  static void Calculate_BufferMaxLengthGet(const IRef<IkyxExpression_VectorOfDouble>& ASignal, int32_t& AMaxLength,
                                           int32_t ACount, bool ANormalized);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  bool FNormalized;
  IRef<IkyxExpression_VectorOfDouble> FSignal;
};

// --- Scalar reductions -------------------------------------------------------------------------

// "RMS": sqrt(Σx²/n) with a compensated sum. An empty vector fails the
// kernel's assertion.
class TkyxExpression_RMS_Double final : public TkyxExpression_VectorOfDouble_To_Double {
public:
  explicit TkyxExpression_RMS_Double(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static std::string Operator() { return "RMS"; }
  static IRef<IkyxExpression_Double> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  // ACount > 0 (assertion).
  static void Calculate_Buffer(const double* ABuffer, double& AResult, int32_t ACount);

protected:
  void Calculate() override;
};

// "Sum": a plain left-to-right sum (not compensated); 0 for no elements.
class TkyxExpression_Sum_Double final : public TkyxExpression_VectorOfDouble_To_Double {
public:
  explicit TkyxExpression_Sum_Double(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static std::string Operator() { return "Sum"; }
  static IRef<IkyxExpression_Double> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static void Calculate_Buffer(const double* ABuffer, double& AResult, int32_t ACount);

protected:
  void Calculate() override;
};

// "Mean": a compensated sum divided by the count. An empty vector fails the
// kernel's assertion.
class TkyxExpression_Mean_Double final : public TkyxExpression_VectorOfDouble_To_Double {
public:
  explicit TkyxExpression_Mean_Double(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static std::string Operator() { return "Mean"; }
  static IRef<IkyxExpression_Double> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  // ACount > 0 (assertion).
  static double Calculate_Buffer(const double* ABuffer, int32_t ACount);
  static void Calculate_Buffer(const double* ABuffer, double& AResult, int32_t ACount);
  // The plain mean of sqrt(ABuffer[AIndices[i]]), i = 0..ACount-1; ACount > 0
  // (assertion), the indices are not checked.
  static double Calculate_BufferI_Sqrt(const double* ABuffer, const uint32_t* AIndices, int32_t ACount);

protected:
  void Calculate() override;
};

// The dot product, built as Sum over Multiply of the two vectors: it has
// the same cache id as that expression. No object of this class is made.
class TkyxExpression_DotProduct_Double final {
public:
  TkyxExpression_DotProduct_Double() = delete;
  // Both given and of one dimension (assertions).
  static IRef<IkyxExpression_Double> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector1,
                                              const IRef<IkyxExpression_VectorOfDouble>& AVector2);
};

// A running-window length in samples; -1 is the window without end.
struct TkyxWeightingWindow {
  int32_t Value = 0;

  TkyxWeightingWindow() = default;
  TkyxWeightingWindow(int32_t AValue) : Value(AValue) {}
  operator int32_t() const { return Value; }
  bool operator==(const TkyxWeightingWindow& AOther) const = default;
  // Above 0, or -1.
  bool IsValid() const { return Value > 0 || Value == -1; }
  bool IsNone() const { return !IsValid(); }
};

// --- Index searches ------------------------------------------------------------------------------

// How FindHarmonics reads its deviation: a number of bins, or a fraction of
// the centre index.
enum TkyxDeviationType : uint8_t { kyxduFixed, kyxduRelative };
KYX_DECLARE_ENUM_TYPEINFO(TkyxDeviationType)

// "Find{=k[i] | (x[k[i]] <op> <ref>), (i<=<max>)[, Rev.]}": the indices of
// the elements that compare with the reference, the first AMaxLength in
// scan order (ascending, or descending when reversed). Its dimension and
// IsEmptyGet compute the value.
class TkyxExpression_Find_VectorOfCardinal final : public TkyxExpression_Lazy_VectorOfCardinal {
public:
  // AVector given, AMaxLength not above its dimension (assertions); a
  // maximum of 0 means the whole dimension.
  TkyxExpression_Find_VectorOfCardinal(const IRef<IkyxExpression_VectorOfDouble>& AVector, double AReference,
                                       TkyxCompareOperation AOperation, uint32_t AMaxLength, bool AReverse);
  static IRef<IkyxExpression_VectorOfCardinal> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                        double AReference, TkyxCompareOperation AOperation,
                                                        uint32_t AMaxLength, bool AReverse);

  // The scan kernels: append matching indices to AResult until
  // AResultCapacity is reached; AResultCount is how many were written. A NaN
  // element never matches.
  static void CalculateBuffer_Less(const double* AVector, uint32_t* AResult, int32_t ACount, int32_t AResultCapacity,
                                   int32_t& AResultCount, double AReference, bool AReverse);
  static void CalculateBuffer_LessOrEqual(const double* AVector, uint32_t* AResult, int32_t ACount,
                                          int32_t AResultCapacity, int32_t& AResultCount, double AReference,
                                          bool AReverse);
  // Within max(min(|x|, |ref|)·1e-12, 1e-12).
  static void CalculateBuffer_Equal(const double* AVector, uint32_t* AResult, int32_t ACount, int32_t AResultCapacity,
                                    int32_t& AResultCount, double AReference, bool AReverse);
  static void CalculateBuffer_GreaterOrEqual(const double* AVector, uint32_t* AResult, int32_t ACount,
                                             int32_t AResultCapacity, int32_t& AResultCount, double AReference,
                                             bool AReverse);
  static void CalculateBuffer_Greater(const double* AVector, uint32_t* AResult, int32_t ACount, int32_t AResultCapacity,
                                      int32_t& AResultCount, double AReference, bool AReverse);
  // On an ascending vector: the smallest index whose value is >= AReference.
  // False (AResult 0) for no elements or when the last value is below it.
  static bool CalculateBuffer_SortedAsc_GreaterOrEqual(double AReference, const double* AVector, intptr_t& AResult,
                                                       int32_t ACount);
  // On a descending vector: the smallest index whose value is <= AReference.
  static bool CalculateBuffer_SortedDesc_LessOrEqual(double AReference, const double* AVector, intptr_t& AResult,
                                                     int32_t ACount);

  int32_t ValueDimentionGet() override;
  bool IsEmptyGet() override;

protected:
  void Calculate() override;

private:
  TkyxCompareOperation FOperation;
  double FReference;
  bool FReverse;
  uint32_t FValueDimention_MaxLength;
  IRef<IkyxExpression_VectorOfDouble> FVector;
};

// Refines harmonic (or any expected) bin positions on a spectrum to the
// bin of the largest power within a deviation window around each centre.
//   "FindHarmonics{(I)|I>=%d; dI=%d; n<=%d; deviation<=%g; deviationtype=%d}" (from and step)
//   "FindHarmonics{deviation<=%g; deviationtype=%d}" (given centres)
class TkyxExpression_FindHarmonics_VectorOfCardinal final : public TkyxExpression_Lazy_VectorOfCardinal {
public:
  // ASpectrum given, AStep not 0, AFrom below the spectrum's dimension D
  // (assertions); the centres AFrom + i·AStep below D, at most AMaxCount of
  // them when it is not 0.
  TkyxExpression_FindHarmonics_VectorOfCardinal(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, uint32_t AFrom,
                                                uint32_t AStep, uint32_t AMaxCount, double AMaxDeviation,
                                                TkyxDeviationType ADeviationType);
  // Both given (assertions); one result per index.
  TkyxExpression_FindHarmonics_VectorOfCardinal(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum,
                                                const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
                                                double AMaxDeviation, TkyxDeviationType ADeviationType);
  static IRef<IkyxExpression_VectorOfCardinal> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum,
                                                        uint32_t AFrom, uint32_t AStep, uint32_t AMaxCount,
                                                        double AMaxDeviation, TkyxDeviationType ADeviationType);
  static IRef<IkyxExpression_VectorOfCardinal> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum,
                                                        const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
                                                        double AMaxDeviation, TkyxDeviationType ADeviationType);

  // On magnitudes (compared as they are): for each centre AIndexes[i] the
  // index of the largest value in its window, the lowest index among equal
  // maxima; a deviation of 0 copies the centres. ACount >= 1.
  static void Calculate_Buffer(const double* AMagnitude, uint32_t AMagnitudeCount, const uint32_t* AIndexes,
                               uint32_t* AResult, uint32_t ACount, double AMaxDeviation,
                               TkyxDeviationType ADeviationType);
  // Centres AFrom + i·AStep; the centre wins ties. AMaxDeviation >= 0, and
  // below 1 for the relative type (assertions). ACount >= 1.
  static void Calculate_Buffer2(const double* AMagnitude, uint32_t AMagnitudeCount, uint32_t AFrom, uint32_t AStep,
                                uint32_t* AResult, uint32_t ACount, double AMaxDeviation,
                                TkyxDeviationType ADeviationType);

  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

protected:
  void Calculate() override;

private:
  TkyxDeviationType FDeviationType;
  uint32_t FFrom = 0;
  uint32_t FStep = 0;
  double FMaxDeviation;
  uint32_t FValueDimention;
  IRef<IkyxExpression_VectorOfComplex> FSpectrum;
  IRef<IkyxExpression_VectorOfCardinal> FIndexes;
};

// "{i| v[i]>=%g & v[i-K]<..<v[i-1]<=v[i]>=v[i+1]...>v[i+K], K=%d}": local
// maxima above a threshold with at least K rising and K falling neighbours
// (a flat top counts at its last sample), at most N div (2K+1) of them.
// Its dimension computes the value.
class TkyxExpression_FindPeaks_VectorOfCardinal final : public TkyxExpression_Lazy_VectorOfCardinal {
public:
  // AMinNeihborCount not 0 (assertion).
  TkyxExpression_FindPeaks_VectorOfCardinal(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                            uint32_t AMinNeihborCount, double AMinValue);
  static IRef<IkyxExpression_VectorOfCardinal> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                        uint32_t AMinNeihborCount, double AMinValue);

  // The scan; APeakCount is how many peaks were written (at most
  // AMaxPeakCount). AMinNeihborCount > 0 (assertion).
  static void Calculate_Buffer(const double* AVector, uint32_t ADimention, uint32_t* AResult, uint32_t AMaxPeakCount,
                               uint32_t& APeakCount, uint32_t AMinNeihborCount, double AMinValue);
  // AValueCount div (2·AMinNeihborCount + 1).
  static int32_t MaxCountEstimate(int32_t AValueCount, int32_t AMinNeihborCount);

  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  uint32_t FMinNeihborCount;
  double FMinValue;
};

// "PeakRange{Peak:=%d}": the two ends [low, high] of the hill around a peak
// (walking down to both sides while the values do not rise).
class TkyxExpression_PeakRange_VectorOfCardinal final : public TkyxExpression_Lazy_VectorOfCardinal {
public:
  // AValue given with a dimension above 2 (assertions).
  TkyxExpression_PeakRange_VectorOfCardinal(const IRef<IkyxExpression_VectorOfDouble>& AValue, uint32_t APeakIndex);
  static IRef<IkyxExpression_VectorOfCardinal> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AValue,
                                                        uint32_t APeakIndex);

  // Every index of the hills of several peaks, in order; a hill never
  // reaches back into the previous one. AResultDimentionMax must equal
  // ADimension and every peak lie below it (assertions).
  static void Calculate_Buffer(const double* AVector, uint32_t ADimension, const uint32_t* APeakIndices,
                               uint32_t APeakCount, uint32_t* AResultIndices, uint32_t AResultDimentionMax,
                               uint32_t& AResultDimention);

  int32_t ValueDimentionGet() override { return 2; }

protected:
  void Calculate() override;

private:
  uint32_t FPeakIndex;
  IRef<IkyxExpression_VectorOfDouble> FValue;
};

// --- Reshaping ------------------------------------------------------------------------------------

// "CircularShift{Step:=%d}": element i moves to (i + step) mod n.
class TkyxExpression_CircularShift_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // AStep not 0 and not a multiple of the dimension (assertions).
  TkyxExpression_CircularShift_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector, int32_t AStep);
  // AVector given with a dimension n above 0 (assertions); a step that is a
  // multiple of n returns AVector itself.
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      int32_t AStep);
  // The rotation by n div 2 that brings element 0 to the middle.
  static IRef<IkyxExpression_VectorOfDouble> CoCreateFFTShift(const IRef<IkyxExpression_VectorOfDouble>& AVector);

  // -ADimension < AOffset < 2·ADimension; not in place (assertion).
  static void Calculate_Buffer(const double* AVector, int32_t ADimension, int32_t AOffset, double* AResult);
  // The same with two block copies.
  static void Calculate_BufferC(const double* AVector, int32_t ADimension, int32_t AOffset, double* AResult);

  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FVector;
  int32_t FStep;
};

// "{r|r: <ranges>; dummies: "<dummies joined by ,>"}": the values of a list
// text such as "100, 200..1000(100) Hz" (ValueListParse with "," and "..").
// The text is parsed when the value or the dimension is asked for.
class TkyxExpression_RangesExpand_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_RangesExpand_VectorOfDouble(const std::string& ARanges, const std::vector<std::string>& ADummies);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const std::string& ARanges,
                                                      const std::vector<std::string>& ADummies);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  std::vector<std::string> FDummies;
  std::string FRanges;
};

// "Join": the vectors end to end.
class TkyxExpression_Join_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // At least two vectors, all given (assertions).
  explicit TkyxExpression_Join_VectorOfDouble(std::span<const IRef<IkyxExpression_VectorOfDouble>> AVectors);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(std::span<const IRef<IkyxExpression_VectorOfDouble>> AVectors);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AOp1,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AOp2);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  std::vector<IRef<IkyxExpression_VectorOfDouble>> FVectors;
};

// A strided window, "Window{(x[I])| I>=%d; n=%d; dI=%d}", or a selection by
// indices, "Window". A window of step 1 is a view sharing the source's
// storage.
class TkyxExpression_Window_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // AStep and AElementCount not 0, the last index below the source's
  // dimension (assertions).
  TkyxExpression_Window_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& ASource, uint32_t AElementIndexFrom,
                                       uint32_t AElementCount, uint32_t AStep);
  // Both given with dimensions above 0 (assertions).
  TkyxExpression_Window_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& ASource,
                                       const IRef<IkyxExpression_VectorOfCardinal>& AIndexes);
  // ASource given (assertion); the whole source with step 1 returns ASource.
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ASource,
                                                      uint32_t AElementIndexFrom, uint32_t AElementCount,
                                                      uint32_t AStep);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ASource,
                                                      const IRef<IkyxExpression_VectorOfCardinal>& AIndexes);

  // AResult[i] = ASource[AIndices[i]]; every index below ASourceDimention
  // (assertion).
  static void Calculate_Buffer(const double* ASource, uint32_t ASourceDimention, const uint32_t* AIndices,
                               uint32_t AIndicesDimention, double* AResult);
  // AResult[i] = ASource[i·AStep]; AStep >= 2 (assertion), ACount >= 1.
  static void Calculate_Buffer(const double* ASource, double* AResult, uint32_t AStep, uint32_t ACount);

  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  uint32_t FElementCount;
  uint32_t FElementIndexFrom = 0;
  uint32_t FStep = 0;
  IRef<IkyxExpression_VectorOfDouble> FSource;
  IRef<IkyxExpression_VectorOfCardinal> FIndexes;
};

// "WindowFunction{<the generator's identifying text>}": all samples of a
// window-function generator. The generator is a parameter: equal texts share
// one value.
class TkyxExpression_WindowFunction_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // AGenerator given with a length of 1 or more (assertions).
  explicit TkyxExpression_WindowFunction_VectorOfDouble(const IRef<IkyxWindowFunctionGenerator>& AGenerator);
  ~TkyxExpression_WindowFunction_VectorOfDouble() override;
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxWindowFunctionGenerator>& AGenerator);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  IRef<IkyxWindowFunctionGenerator> FGenerator;
};

// "Reverse": the elements in reverse order.
class TkyxExpression_Reverse_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  explicit TkyxExpression_Reverse_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  // AVector and AResult may be the same buffer.
  static void Calculate_Buffer(const double* AVector, double* AResult, int32_t ACount);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FVector;
};

// Padding to a minimum length with a constant, at the end
// ("Supplement{Dim:>=%d; def:%g}", a negative position) or before the
// element at a position ("Supplement{Dim:>=%d; @%d; def:%g}").
class TkyxExpression_PAdd_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // AVector given, AMinDimention not 0 (assertions).
  TkyxExpression_PAdd_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector, uint32_t AMinDimention,
                                     double ADefault, int32_t APosition);
  // AVector given and APosition below its dimension (assertions); a vector
  // already long enough is returned itself.
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      uint32_t AMinDimention, double ADefault, int32_t APosition);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  double FDefault;
  uint32_t FMinDimention;
  int32_t FPosition;
  IRef<IkyxExpression_VectorOfDouble> FVector;
};

// "{x[i]| 0<=i<%d, x[i]=(i<%d)?v[i]:v[i-k*%d]}": the vector followed by
// repetitions of its last APeriod elements up to a minimum length.
class TkyxExpression_PAdd_periodic_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // AVector given, its dimension n below AMinDimention, APeriod below
  // AMinDimention and not above n (assertions).
  TkyxExpression_PAdd_periodic_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                              uint32_t AMinDimention, uint32_t APeriod);
  // AVector given (assertion); a vector already long enough is returned itself.
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      uint32_t AMinDimention, uint32_t APeriod);
  // ADimention >= APeriod and AMinDimention >= ADimention (assertions); a
  // period of 0 raises EDivByZero.
  static void Calculate_Buffer(const double* AVector, uint32_t ADimention, double* AResult, uint32_t AMinDimention,
                               uint32_t APeriod);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  uint32_t FMinDimention;
  uint32_t FPeriod;
};

// --- Helpers the operator units share --------------------------------------------------------------

namespace kyxMathUtils_Shared {

constexpr double CPi = 3.141592653589793;
constexpr double CTwoPi = 6.283185307179586;

// The writable element storage of a computed value. Every value an operator
// computes offers it; the shared empty values refuse it (EIntfCastError).
double* DataOf(const IRef<IkyxVectorOfDouble>& AValue);
TkyxComplexRecord* DataOf(const IRef<IkyxVectorOfComplex>& AValue);
uint32_t* DataOf(const IRef<IkyxVectorOfCardinal>& AValue);

// The value of an argument whose elements a kernel reads ACount of: an
// argument that announced more elements than it computed must not make the
// kernel read past them (assertion).
IRef<IkyxVectorOfDouble> ArgumentValue(const IRef<IkyxExpression_VectorOfDouble>& AExpression, int32_t ACount);
IRef<IkyxVectorOfComplex> ArgumentValue(const IRef<IkyxExpression_VectorOfComplex>& AExpression, int32_t ACount);
IRef<IkyxVectorOfCardinal> ArgumentValue(const IRef<IkyxExpression_VectorOfCardinal>& AExpression, int32_t ACount);

}  // namespace kyxMathUtils_Shared

}  // namespace kyx
