#pragma once
// The complex and spectral operators of the operator library: element-wise
// arithmetic on complex vectors, the casts between real and complex vectors,
// the FFTs and their inverses, the analytic-signal spectrum, argument-value
// maps, straight-line regression and total harmonic distortion. The double
// operators live in kyxMathUtils.h.
//
// Each operator is an expression of kyxMath_Expressions.h made only by its
// static CoCreate; its text together with its arguments' identities is its
// cache key. The public static Calculate_Buffer kernels do the numeric work
// on raw buffers and are also called directly by the analysis code.
//
//   IRef<IkyxExpression_VectorOfComplex> X = TkyxExpression_FFT_VectorOfComplex::CoCreateExt(signal);
//   IRef<IkyxExpression_VectorOfDouble> x = TkyxExpression_iFFT_VectorOfDouble::CoCreate(X, 0, 0);
//
// FFT sign conventions (a caller must keep them apart):
//   FFT_r (TkyxExpression_FFT_VectorOfComplex)   X[k] = sum x[n]·exp(-2πi·nk/N), bins 0..N/2, unscaled
//   FFT_c (TkyxExpression_FFTC_VectorOfComplex)  X[k] = sum x[n]·exp(+2πi·nk/N), all N bins, unscaled
//   iFFTc / iFFT (real)                          y[n] = (1/N)·sum X[k]·exp(+2πi·nk/N)
// so iFFTc inverts FFT_r, while FFT_c of a real signal gives the conjugates of
// FFT_r's bins and FFT_c followed by iFFTc reverses the signal in time.
//
// Preconditions are assertions raised while the expression is created, so a
// refused expression is never built. Complex kernels read element i of every
// operand before they write element i: the result may be an operand.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "lib/Math/kyxMath_Expressions.h"
#include "lib/Math/kyxMath_Func.h"

namespace kyx {

// lib/Math/kyxWindowFunctions.h
enum TkyxFrequencyWeightingCurveType : int32_t;

// --- Selection and padding -------------------------------------------------------------

// A strided window "Window{Dim:=%d; From:%d; Step:%d}" or an index list
// "Window" over a complex vector. With step 1 the value is a view that
// shares the source value's storage.
class TkyxExpression_Window_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_Window_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& ASource, uint32_t AElementIndexFrom,
                                        uint32_t AElementCount, uint32_t AStep);
  TkyxExpression_Window_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& ASource,
                                        const IRef<IkyxExpression_VectorOfCardinal>& AIndexes);
  // ASource given, AStep and AElementCount not 0, and the last index
  // AElementIndexFrom + AStep·(AElementCount − 1) inside the source.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& ASource,
                                                       uint32_t AElementIndexFrom, uint32_t AElementCount,
                                                       uint32_t AStep);
  // Both given and not empty. An index at or past the source's end fails the
  // calculation with ERangeError.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& ASource,
                                                       const IRef<IkyxExpression_VectorOfCardinal>& AIndexes);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  uint32_t FElementCount = 0;
  uint32_t FElementIndexFrom = 0;
  uint32_t FStep = 0;
  IRef<IkyxExpression_VectorOfComplex> FSource;
  IRef<IkyxExpression_VectorOfCardinal> FIndexes;
};

// "Supplement{Dim:>=%d; def:%g+i%g%s}": the vector extended to AMinDimention
// elements with ADefault, after the elements or (AReversed) before them.
class TkyxExpression_PAdd_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_PAdd_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& AVector, uint32_t AMinDimention,
                                      const TkyxComplexRecord& ADefault, bool AReversed);
  // AVector itself when it is long enough already.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AVector,
                                                       uint32_t AMinDimention, const TkyxComplexRecord& ADefault,
                                                       bool AReversed);
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  TkyxComplexRecord FDefault;
  uint32_t FMinDimention;
  bool FReversed;
  IRef<IkyxExpression_VectorOfComplex> FVector;
};

// --- Element-wise arithmetic ---------------------------------------------------------------

// "Add": the sum of two or more vectors of one length.
class TkyxExpression_Add_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  explicit TkyxExpression_Add_VectorOfComplex(std::span<const IRef<IkyxExpression_VectorOfComplex>> AAddendums);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(
      std::span<const IRef<IkyxExpression_VectorOfComplex>> AAddendums);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(
      std::initializer_list<IRef<IkyxExpression_VectorOfComplex>> AAddendums) {
    return CoCreate(std::span<const IRef<IkyxExpression_VectorOfComplex>>(AAddendums.begin(), AAddendums.size()));
  }
  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

  static void Calculate_Buffer(const TkyxComplexRecord* AAddendum1, const TkyxComplexRecord* AAddendum2,
                               int32_t ADimention, TkyxComplexRecord* AResult);

protected:
  void Calculate() override;

private:
  uint32_t FValueDimention;
};

// "Subtrack": minuend minus subtrahend, of one length.
class TkyxExpression_Subtract_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_Subtract_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& AMinuend,
                                          const IRef<IkyxExpression_VectorOfComplex>& ASubtrahend);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AMinuend,
                                                       const IRef<IkyxExpression_VectorOfComplex>& ASubtrahend);
  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

  static void Calculate_Buffer(const TkyxComplexRecord* AMinuend, const TkyxComplexRecord* ASubtrahend,
                               int32_t ADimention, TkyxComplexRecord* AResult);

protected:
  void Calculate() override;

private:
  uint32_t FValueDimention;
};

// "Divide" (vector by vector) or "Divide((%g, %g)/{c})" (a constant by a
// vector). A zero denominator element fails the calculation with EZeroDivide
// (EInvalidOp when the numerator element is zero too); the kernels do not
// guard it.
class TkyxExpression_Divide_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_Divide_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& ANumerator,
                                        const IRef<IkyxExpression_VectorOfComplex>& ADenominator);
  TkyxExpression_Divide_VectorOfComplex(const TkyxComplexRecord& ANumerator,
                                        const IRef<IkyxExpression_VectorOfComplex>& ADenominator);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& ANumerator,
                                                       const IRef<IkyxExpression_VectorOfComplex>& ADenominator);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const TkyxComplexRecord& ANumerator,
                                                       const IRef<IkyxExpression_VectorOfComplex>& ADenominator);
  int32_t ValueDimentionGet() override;

  static void Calculate_Buffer(const TkyxComplexRecord* ANumerator, const TkyxComplexRecord* ADenominator,
                               TkyxComplexRecord* AResult, int32_t ASize);
  static void Calculate_Buffer_ScalarByComplex(const TkyxComplexRecord& ANumerator,
                                               const TkyxComplexRecord* ADenominator, TkyxComplexRecord* AResult,
                                               int32_t ASize);

protected:
  void Calculate() override;

private:
  TkyxComplexRecord FNumerator_Scalar;
  IRef<IkyxExpression_VectorOfComplex> FNumerator;
  IRef<IkyxExpression_VectorOfComplex> FDenominator;
};

// "Multiply": the element-wise product of two or more vectors. More than
// two multipliers become the product of (the product of all but the last)
// and the last.
class TkyxExpression_Multiply_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  explicit TkyxExpression_Multiply_VectorOfComplex(std::span<const IRef<IkyxExpression_VectorOfComplex>> AMultipliers);
  // At least two multipliers, all given and of the first one's length.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(
      std::span<const IRef<IkyxExpression_VectorOfComplex>> AMultipliers);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(
      std::initializer_list<IRef<IkyxExpression_VectorOfComplex>> AMultipliers) {
    return CoCreate(std::span<const IRef<IkyxExpression_VectorOfComplex>>(AMultipliers.begin(), AMultipliers.size()));
  }
  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

  static void Calculate_Buffer(const TkyxComplexRecord* AMultiplier1, const TkyxComplexRecord* AMultiplier2,
                               TkyxComplexRecord* AResult, int32_t ACount);
  // Both parts of m1[i] scaled by r[i].
  static void Calculate_BufferR(const TkyxComplexRecord* AMultiplier1, const double* AMultiplier2R,
                                TkyxComplexRecord* AResult, int32_t ACount);

protected:
  void Calculate() override;

private:
  uint32_t FValueDimention;
};

// "Multiply{%g}": every element times a real constant.
class TkyxExpression_MultiplyByScalar_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_MultiplyByScalar_VectorOfComplex(double AScalar, const IRef<IkyxExpression_VectorOfComplex>& AVector);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(double AScalar,
                                                       const IRef<IkyxExpression_VectorOfComplex>& AVector);
  int32_t ValueDimentionGet() override { return FVector->ValueDimentionGet(); }

  static void Calculate_Buffer(const TkyxComplexRecord* AMultiplied, double AScalar, TkyxComplexRecord* AResult,
                               int32_t ACount);
  static void Calculate_BufferC(const TkyxComplexRecord* AMultiplied, const TkyxComplexRecord& AComplex,
                                TkyxComplexRecord* AResult, int32_t ACount);

protected:
  void Calculate() override;

private:
  double FScalar;
  IRef<IkyxExpression_VectorOfComplex> FVector;
};

// "Multiply" over [AReal, AVector]: every element scaled by the real vector's
// element.
class TkyxExpression_MultiplyByReal_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_MultiplyByReal_VectorOfComplex(const IRef<IkyxExpression_VectorOfDouble>& AReal,
                                                const IRef<IkyxExpression_VectorOfComplex>& AVector);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AReal,
                                                       const IRef<IkyxExpression_VectorOfComplex>& AVector);
  int32_t ValueDimentionGet() override { return FVector->ValueDimentionGet(); }

  static void Calculate_Buffer(const TkyxComplexRecord* AMultiplied, const double* AReal, TkyxComplexRecord* AResult,
                               int32_t ACount);

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FReal;
  IRef<IkyxExpression_VectorOfComplex> FVector;
};

// --- Real to complex ------------------------------------------------------------------------

// "Cast{(x)->((Re, Im))|x:R; Re=x;}" (or "Im=x"): a real vector as one part
// of a complex vector, the other part 0.
class TkyxExpression_VectorOfDouble_To_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_VectorOfDouble_To_VectorOfComplex(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                   TkyxComplexPart AComplexPart);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                       TkyxComplexPart AComplexPart);
  // TkyxExpression_VectorsOfDouble_To_VectorOfComplex::CoCreate.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ARe,
                                                       const IRef<IkyxExpression_VectorOfDouble>& AIm);
  int32_t ValueDimentionGet() override { return FVector->ValueDimentionGet(); }

protected:
  void Calculate() override;

private:
  TkyxComplexPart FComplexPart;
  IRef<IkyxExpression_VectorOfDouble> FVector;
};

// "Cast{(x),(y)->((Re, Im))|x:R;y:R;}": two real vectors of one length as
// the parts of a complex vector.
class TkyxExpression_VectorsOfDouble_To_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_VectorsOfDouble_To_VectorOfComplex(const IRef<IkyxExpression_VectorOfDouble>& ARe,
                                                    const IRef<IkyxExpression_VectorOfDouble>& AIm);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ARe,
                                                       const IRef<IkyxExpression_VectorOfDouble>& AIm);
  int32_t ValueDimentionGet() override { return FVectorRe->ValueDimentionGet(); }

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FVectorRe;
  IRef<IkyxExpression_VectorOfDouble> FVectorIm;
};

// "PolarToRectangual": amplitude·(cos angle, sin angle), angles in radians.
class TkyxExpression_PolarToRectangual_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_PolarToRectangual_VectorOfComplex(const IRef<IkyxExpression_VectorOfDouble>& AAmplitude,
                                                   const IRef<IkyxExpression_VectorOfDouble>& AAngle);
  // Both given, of one length, not empty.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AAmplitude,
                                                       const IRef<IkyxExpression_VectorOfDouble>& AAngle);
  int32_t ValueDimentionGet() override { return FAmplitude->ValueDimentionGet(); }

  static void Calculate_Buffer(const double* AAmplitude, const double* AAngle, TkyxComplexRecord* AResult,
                               int32_t ADimention);

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FAmplitude;
  IRef<IkyxExpression_VectorOfDouble> FAngle;
};

// "Integrate": the running sum f[0] + … + f[i] of each part, compensated;
// no step width.
class TkyxExpression_Integrate_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  explicit TkyxExpression_Integrate_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& AFunc);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AFunc);
  int32_t ValueDimentionGet() override { return FFunc->ValueDimentionGet(); }

  // ACount > 0 (assertion).
  static void Calculate_Buffer(const TkyxComplexRecord* AFunc, TkyxComplexRecord* AResult, int32_t ACount);

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfComplex> FFunc;
};

// --- Spectral transforms ------------------------------------------------------------------------

// The power-of-two length of the FFTs: the smallest power of two not below
// AN, never less than 2.
uint32_t kyxNextPow2(uint32_t AN);

// "FFT_r": the half spectrum (bins 0..N/2) of a real frame, zero-padded to
// the power-of-two N; raw sums, no window, no scaling.
class TkyxExpression_FFT_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  explicit TkyxExpression_FFT_VectorOfComplex(const IRef<IkyxExpression_VectorOfDouble>& AFrame);
  // AFrame given and of power-of-two length.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AFrame);
  // AFrame given; any length, padded to kyxNextPow2 of it.
  static IRef<IkyxExpression_VectorOfComplex> CoCreateExt(const IRef<IkyxExpression_VectorOfDouble>& AFrame);
  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

  // AFFTBuffer[i] = (ASignal[i], 0) for i < ASignalLength, then zeros up to
  // AFFTSize. Written from the end down, so the complex buffer may start at
  // the signal's memory.
  static void BufferPrepare(TkyxComplexRecord* AFFTBuffer, int32_t AFFTSize, const double* ASignal,
                            int32_t ASignalLength);
  static void BufferPrepare(TkyxComplexRecord* AFFTBuffer, int32_t AFFTSize, const IRef<IkyxVectorOfDouble>& ASignal);

  // Frees the transforms kept idle between calculations, and with them their
  // hold on the shared FFT tables. For tests that count those holders.
  static void TransformPoolClear();

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FFrame;
  uint32_t FValueDimention;
};

// "FFT_c": all N bins of a complex signal with the exponent sign +,
// X[k] = sum x[m]·exp(+2πi·mk/N), unscaled (the conjugate of FFT_r's
// convention).
class TkyxExpression_FFTC_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  explicit TkyxExpression_FFTC_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& ASignal);
  // ASignal given and of power-of-two length.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& ASignal);
  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

  // The transform above in place on ACount (a power of two) values.
  static void Calculate_Buffer(TkyxComplexRecord* AData, int32_t ACount);

protected:
  void Calculate() override;

private:
  uint32_t FValueDimention;
  IRef<IkyxExpression_VectorOfComplex> FSignal;
};

// "iFFTc" or "iFFTc{shift: %d}": the complex signal y[n] = (1/N)·sum
// X[k]·exp(+2πi·nk/N) of an N-bin spectrum; element i is y[(i − shift) mod N].
class TkyxExpression_iFFT_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_iFFT_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, int32_t AShift);
  // ASpectrum given and of power-of-two length; the transform asserts
  // N >= 2 and |AShift| <= N/2 when the value is computed.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum,
                                                       int32_t AShift);
  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

protected:
  void Calculate() override;

private:
  int32_t FShift;
  IRef<IkyxExpression_VectorOfComplex> FSpectrum;
  uint32_t FValueDimention;
};

// "HilbertFFT": the one-sided spectrum of the analytic signal: DC and the
// N/2 bin kept, bins 1..N/2−1 doubled, the upper half cleared. A spectrum of
// power-of-two length d is a full spectrum (N = d), one of d = 2^k + 1 bins a
// half spectrum (N = 2(d − 1)).
class TkyxExpression_HilbertFFT_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  explicit TkyxExpression_HilbertFFT_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum);
  int32_t ValueDimentionGet() override;

  // ASpectrum and AResult must be different buffers; AResultDimention is m
  // or 2(m − 1), m being the number of bins 0..N/2 read.
  static void Calculate_Buffer(const TkyxComplexRecord* ASpectrum, int32_t ADimention, TkyxComplexRecord* AResult,
                               int32_t AResultDimention);

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfComplex> FSpectrum;
};

// "symm_conj{0..%d}": a full spectrum of AResultDimention bins completed from
// the half spectrum AX by conjugate symmetry.
class TkyxExpression_SymmetricConjugate_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_SymmetricConjugate_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& AX,
                                                    uint32_t AResultDimention);
  // AX given; AResultDimention is 2d or 2(d − 1), d being AX's length.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AX,
                                                       uint32_t AResultDimention);
  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

  // May run in place (AResult == AX), then only the mirrored half is written.
  static void Calculate_Buffer(const TkyxComplexRecord* AX, int32_t AXDimention, TkyxComplexRecord* AResult,
                               int32_t AResultDimention);

protected:
  void Calculate() override;

private:
  uint32_t FValueDimention;
  IRef<IkyxExpression_VectorOfComplex> FX;
};

// "FFT_AVG_w{%g}": the mean of the complex spectra (FFT_c convention) of the
// windowed frames of a long signal, hop = W − round(W·overlap), a trailing
// frame when at least half a window remains; N = kyxNextPow2(W) bins.
class TkyxExpression_FFTAvg_Windowed_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
public:
  TkyxExpression_FFTAvg_Windowed_VectorOfComplex(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                 const IRef<IkyxExpression_VectorOfDouble>& AWindow,
                                                 double AOverlapRatio);
  // 0 <= AOverlapRatio <= 0.75.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                       const IRef<IkyxExpression_VectorOfDouble>& AWindow,
                                                       double AOverlapRatio);
  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

protected:
  void Calculate() override;

private:
  double FOverlapRatio;
  uint32_t FValueDimention;
  IRef<IkyxExpression_VectorOfDouble> FX;
  IRef<IkyxExpression_VectorOfDouble> FWindow;
};

// "iFFT" or "iFFT{[%d]>>%d}": the real signal of a full (power-of-two) or
// half (2^k + 1 bins) spectrum, scaled by 1/N, rotated by AShift and cut to
// AResultDimention samples (0 or less: N).
class TkyxExpression_iFFT_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_iFFT_VectorOfDouble(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, int32_t AShift,
                                     int32_t AResultDimention);
  // EInvalidArgument "Invalid spectrum dimention", "Invalid result
  // dimention" or "Invalid shift" for parameters the transform cannot take.
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum,
                                                      int32_t AShift, int32_t AResultDimention);
  int32_t ValueDimentionGet() override { return static_cast<int32_t>(FValueDimention); }

protected:
  void Calculate() override;

private:
  int32_t FShift;
  IRef<IkyxExpression_VectorOfComplex> FSpectrum;
  uint32_t FValueDimention;
};

// --- Argument-value maps ------------------------------------------------------------------------

// "Map{x#1->f(x)#2}": element i of the map is (x[i], f(x)[i]), in order.
class TkyxExpression_ArgValueVectors_To_MapOfDouble : public TkyxExpression_Lazy_MapOfDouble {
public:
  TkyxExpression_ArgValueVectors_To_MapOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector_Arg,
                                                const IRef<IkyxExpression_VectorOfDouble>& AVector_Value);
  // Both given and of one length.
  static IRef<IkyxExpression_MapOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector_Arg,
                                                   const IRef<IkyxExpression_VectorOfDouble>& AVector_Value);
  int32_t ValueElementCountGet() override { return FVector_Arg->ValueDimentionGet(); }

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FVector_Arg;
  IRef<IkyxExpression_VectorOfDouble> FVector_Value;
};

// --- Straight-line regression -------------------------------------------------------------------

// "LinearRegressionCoeffs": the least-squares line y = Y0 + K·x through the
// pairs (x[i], y[i]); the value is (Y0, K). All x equal makes K = 0/0: the
// calculation fails with EInvalidOp (the kernels do not guard it).
class TkyxExpression_LinearRegressionCoeffs_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
public:
  enum _tOutputId : uint8_t {
    lroidCoeff_Det,  // coefficient of determination R²
    lroidXMinIndex,  // first index of the smallest x
    lroidXMaxIndex,  // first index of the largest x
    lroidXMean,
    lroidYMinIndex,
    lroidYMaxIndex,
    lroidYMean,
  };
  // An extra output of the fit and the variable that receives it (indices
  // are written as doubles).
  struct _tOutput {
    _tOutputId id;
    double* PDest;

    static _tOutput Bind(_tOutputId AId, double& ADest) { return _tOutput{AId, &ADest}; }
    static _tOutput Coeff_Det(double& ADest) { return Bind(lroidCoeff_Det, ADest); }
    static _tOutput XMinIndex(double& ADest) { return Bind(lroidXMinIndex, ADest); }
    static _tOutput XMaxIndex(double& ADest) { return Bind(lroidXMaxIndex, ADest); }
    static _tOutput XMean(double& ADest) { return Bind(lroidXMean, ADest); }
    static _tOutput YMinIndex(double& ADest) { return Bind(lroidYMinIndex, ADest); }
    static _tOutput YMaxIndex(double& ADest) { return Bind(lroidYMaxIndex, ADest); }
    static _tOutput YMean(double& ADest) { return Bind(lroidYMean, ADest); }
  };

  TkyxExpression_LinearRegressionCoeffs_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                       const IRef<IkyxExpression_VectorOfDouble>& AY);
  // Both given, of one length, at least 2 points.
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AY);
  int32_t ValueDimentionGet() override { return 2; }

  // The fit of ACount pairs; APCoeff_Det (may be null) receives R².
  static void Calculate_Buffer(const double* ABufferX, const double* ABufferY, double& ACoeff_Y0, double& ACoeff_K,
                               int32_t ACount, double* APCoeff_Det);
  static void Calculate_BufferEx(const double* ABufferX, const double* ABufferY, double& ACoeff_Y0, double& ACoeff_K,
                                 int32_t ACount, std::span<const _tOutput> AOutputs);
  // The compensated, mean-centred fit (what Calculate_BufferEx runs).
  static void Calculate_Buffer_Normalized(const double* ABufferX, const double* ABufferY, double& ACoeff_Y0,
                                          double& ACoeff_K, int32_t ACount, std::span<const _tOutput> AOutputs);
  // The same fit from the compensated sums of x and of y that the caller took
  // itself, in Calculate_Buffer_Normalized's order (x[0] as the start, then
  // x[1] ... x[ACount - 1]): a caller that passes over its data anyway saves
  // a pass, and the results match Calculate_Buffer_Normalized's bit for bit.
  // Takes Coeff_Det, XMean and YMean; the caller finds extremes itself.
  static void Calculate_Buffer_Normalized_FromSums(const double* ABufferX, const double* ABufferY,
                                                   TkyxSum_Compensated ASumX, TkyxSum_Compensated ASumY,
                                                   double& ACoeff_Y0, double& ACoeff_K, int32_t ACount,
                                                   std::span<const _tOutput> AOutputs);
  // One pass over raw sums, compensated; less accurate far from the origin.
  static void Calculate_Buffer_Raw(const double* ABufferX, const double* ABufferY, double& ACoeff_Y0, double& ACoeff_K,
                                   int32_t ACount, double* APCoeff_Det);
  // The mean-centred fit with plain sums.
  static void Calculate_Buffer_Normalized_bkp(const double* ABufferX, const double* ABufferY, double& ACoeff_Y0,
                                              double& ACoeff_K, int32_t ACount, double* APCoeff_Det);

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FX;
  IRef<IkyxExpression_VectorOfDouble> FY;
};

// --- Total harmonic distortion -------------------------------------------------------------------

// "THD{NoiseLevel=%g}": from the complex levels of a fundamental (element 0)
// and its harmonics, the vector R with R[0] = THD = sqrt(sum of harmonic
// powers) / fundamental amplitude and R[i] = amplitude of level i / the
// fundamental's, all plain ratios. A noise level N above 1e-12 is taken off
// every magnitude first (a > N becomes a − N, else 0).
class TkyxExpression_THD_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_THD_VectorOfDouble(const IRef<IkyxExpression_VectorOfComplex>& AHarmonics, double ANoiseLevel);
  // AHarmonics given with more than one level, ANoiseLevel >= 0 (not NaN).
  // A fundamental of 0 fails the calculation with a floating-point error.
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AHarmonics,
                                                      double ANoiseLevel);
  int32_t ValueDimentionGet() override { return FHarmonics->ValueDimentionGet(); }

  // The ratio kernels; ACount <= 0 raises ERangeError.
  // Powers of a power spectrum at the bins AIndices (fundamental first);
  // a fundamental of no power gives all zeros.
  static void Calculate_Buffer(const double* AMagnitudeSqr, const uint32_t* AIndices, int32_t ACount, double* AResult,
                               double ANoiseLevel);
  // Complex levels; the fundamental is not guarded.
  static void Calculate_Buffer_ByHarmonics(const TkyxComplexRecord* AHarmonics, int32_t ACount, double* AResult,
                                           double ANoiseLevel);
  // Amplitudes, no noise rule; the fundamental is not guarded.
  static void Calculate_Buffer_ByHarmonicsAmp(const double* AHarmonicsAmp, int32_t ACount, double* AResult,
                                              double ANoiseLevel);
  // Powers, no noise rule; a fundamental of no power gives all zeros.
  static void Calculate_Buffer_ByHarmonicsAmpSqr(const double* AHarmonicsAmpSqr, int32_t ACount, double* AResult,
                                                 double ANoiseLevel);

  // The distortion analyses of a time signal: a map from k·f (k = 1..n,
  // f the fundamental in cycles per sample) to the result vector R of the
  // levels found; the empty map when fewer than two levels are found. What
  // they need to build the map (the mean, the fundamental's bin, the
  // harmonic bins, the correlation sums, the noise level) is computed at
  // once, so its errors come from the call; R is computed on first request.
  // By FFT: DC removed, flat-top window HFT248D, optional weighting, the
  // harmonic bins refined to the loudest within ±round(b/10) bins.
  // AFrequency 0 takes the loudest bin; AMaxNumberOfHarmonics 0 means no
  // limit (a negative one raises ERangeError).
  static IRef<IkyxExpression_MapOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                   double ASampleRate, double AFrequency, int32_t AMaxNumberOfHarmonics,
                                                   bool ACheckNoiseLevel, TkyxFrequencyWeightingCurveType ACurve);
  // By correlation with reference sinusoids over the whole periods of
  // AFrequency (note the order: frequency, then sample rate), all harmonics
  // below half the sample rate unless limited.
  static IRef<IkyxExpression_MapOfDouble> CoCreateByCorrelation(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                                double AFrequency, double ASampleRate,
                                                                int32_t AMaxNumberOfHarmonics, bool ACheckNoiseLevel,
                                                                TkyxFrequencyWeightingCurveType ACurve);

  // ASignal less its mean when the mean's magnitude exceeds AThresholdValue,
  // else ASignal itself. Computes ASignal and its mean at once.
  static IRef<IkyxExpression_VectorOfDouble> RemoveDC(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                      double AThresholdValue);
  // The same on buffers (ACount > 0; AResult may be ASignal).
  static void RemoveDC_Buffer(const double* ASignal, double* AResult, int32_t ACount, double AThresholdValue);

  // The bin of the fundamental on a half spectrum of M bins: round(f·2(M−1))
  // (halves to even) for a given AFrequency in cycles per sample, or, for
  // AFrequency 0, the loudest bin above 0, AFrequency then set to
  // bin / (2(M − 1)).
  static uint32_t FrequencyBinGet(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum, double& AFrequency);
  // The mean magnitude below the first harmonic's hill and between the
  // hills of consecutive harmonic bins (edge bins included). No bins raise
  // EIntOverflow.
  static double NoiseLevelGet(const IRef<IkyxExpression_VectorOfDouble>& AMagnitudes,
                              const IRef<IkyxVectorOfCardinal>& AIndexes);
  // The complex levels of harmonics k = 1..AHarmonicCount of AFrequency
  // (cycles per sample) in the ACount samples of ASignal, by correlation:
  // re = sum x[j]·cos(2π·k·f·j), im = −sum x[j]·sin(2π·k·f·j), each a plain
  // sum from j = 0. No reference vectors are allocated.
  static void Calculate_Buffer_Correlation(const double* ASignal, int32_t ACount, double AFrequency,
                                           int32_t AHarmonicCount, TkyxComplexRecord* AResult);

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfComplex> FHarmonics;
  double FNoiseLevel;
};

}  // namespace kyx
