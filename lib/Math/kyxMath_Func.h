#pragma once
// Value-type numeric helpers: a compensated (Kahan) running sum, the
// deviation and statistics calculators built on it, the output record of the
// running-window calculators and a few scalar helpers.
//
// Everything here is a plain value (no heap, copied by value), so it can live
// inside other objects and on the stack of real-time code. The order of the
// floating-point operations is part of the behaviour: rewriting an expression
// "equivalently" changes the compensation and therefore the results.
//
//   TkyxSum_Compensated sum = 0.0;
//   for (double x : samples) sum = sum + x;
//   double mean = sum / int64_t(samples.size());
//
//   TkyxStatisticsCalculator stats;
//   for (double x : samples) stats.Add(x);
//   double spread = stats.StDev();      // sample standard deviation

#include <cstdint>
#include <concepts>
#include <numbers>

namespace kyx {

// The complex record of lib/Common/kyxTypes.h; include that header to call
// ComplexAbsSqr.
template <class T>
struct TkyxComplexRecordT;

// Converting decibels through the exponential: an amplitude level L dB is
// exp(L * K20), a power level exp(L * K10); 20*log10(x) is ln(x) / K20.
inline constexpr double K20 = std::numbers::ln10 / 20.0;
inline constexpr double K10 = std::numbers::ln10 / 10.0;

// A running sum that carries the rounding error of its additions along.
// The sum's value is Value; Residual is the negative of the low-order part
// lost so far (true sum = Value - Residual) and only improves later steps.
struct TkyxSum_Compensated {
  double Residual = 0.0;
  double Value = 0.0;

  TkyxSum_Compensated() = default;
  // Implicit on purpose: a plain double starts a sum with no residual.
  TkyxSum_Compensated(double AValue) : Residual(0.0), Value(AValue) {}
  // Explicit, so that mixing sums and numbers never silently drops to
  // plain double arithmetic; use .Value or a cast.
  explicit operator double() const { return Value; }
};
static_assert(sizeof(TkyxSum_Compensated) == 16);

// One Kahan step. Parameters are taken by value: sums also live inside packed
// records, where a reference to them could be misaligned.
inline TkyxSum_Compensated operator+(TkyxSum_Compensated A, double x) {
  const double y = x - A.Residual;
  const double t = A.Value + y;
  TkyxSum_Compensated r;
  r.Residual = (t - A.Value) - y;
  r.Value = t;
  return r;
}

inline TkyxSum_Compensated operator-(TkyxSum_Compensated A, double x) {
  return A + (-x);
}

// Adds B's value with one Kahan step, then B's own lost part with a second
// one. B's true value is B.Value - B.Residual, so the second step adds
// -B.Residual.
inline TkyxSum_Compensated operator+(TkyxSum_Compensated A, TkyxSum_Compensated B) {
  const TkyxSum_Compensated s1 = A + B.Value;
  const double y2 = -B.Residual - s1.Residual;
  const double t2 = s1.Value + y2;
  TkyxSum_Compensated r;
  r.Value = t2;
  r.Residual = (t2 - s1.Value) - y2;
  return r;
}

inline TkyxSum_Compensated operator-(TkyxSum_Compensated A, TkyxSum_Compensated B) {
  TkyxSum_Compensated negB;
  negB.Residual = -B.Residual;
  negB.Value = -B.Value;
  return A + negB;
}

inline double operator/(TkyxSum_Compensated A, TkyxSum_Compensated B) { return A.Value / B.Value; }
template <std::integral I>
inline double operator/(TkyxSum_Compensated A, I n) { return A.Value / static_cast<double>(static_cast<int64_t>(n)); }
inline double operator/(double x, TkyxSum_Compensated A) { return x / A.Value; }
inline double operator*(double x, TkyxSum_Compensated A) { return x * A.Value; }
inline double operator*(TkyxSum_Compensated A, double x) { return x * A.Value; }

namespace detail {
[[noreturn]] void MathFunc_CountOverflow();
}

#pragma pack(push, 1)

// A compensated sum as a member of the packed records below: the same two
// doubles (Residual, Value) at no alignment, so that a record may lie at
// any address. A TkyxSum_Compensated there would be misaligned at most
// addresses, and binding it to a reference (its copy, its assignment) is
// undefined behaviour; this member converts by value instead.
struct TkyxSum_CompensatedUnaligned {
  double Residual = 0.0;
  double Value = 0.0;

  TkyxSum_CompensatedUnaligned() = default;
  TkyxSum_CompensatedUnaligned(TkyxSum_Compensated A) : Residual(A.Residual), Value(A.Value) {}
  operator TkyxSum_Compensated() const {
    TkyxSum_Compensated result;
    result.Residual = Residual;
    result.Value = Value;
    return result;
  }
};

// Running mean and sample standard deviation through compensated sums of the
// values and of their squares. Running windows exchange their oldest sample
// for the newest with Replace.
struct TkyxDeviationCalculator {
  // A calculator holding the ACount values, added in order.
  static TkyxDeviationCalculator Create(const double* AValues, int32_t ACount);

  // Raises EIntOverflow when the count would exceed the 32-bit range; the
  // calculator is then unchanged.
  void Add(double AValue) {
    if (FCount == INT32_MAX) detail::MathFunc_CountOverflow();
    FSumSqr = TkyxSum_Compensated(FSumSqr) + AValue * AValue;
    FSum = TkyxSum_Compensated(FSum) + AValue;
    FCount += 1;
  }
  // Exchanges AValue for ANewValue; does nothing while no value was added.
  void Replace(double AValue, double ANewValue) {
    if (FCount == 0) return;
    FSumSqr = (TkyxSum_Compensated(FSumSqr) + ANewValue * ANewValue) - AValue * AValue;
    FSum = (TkyxSum_Compensated(FSum) + ANewValue) - AValue;
  }
  // The calculator that ACount (>= 0) calls of Add would leave, from the
  // sums taken in Add's order.
  static TkyxDeviationCalculator FromSums(int32_t ACount, TkyxSum_Compensated ASum, TkyxSum_Compensated ASumSqr) {
    TkyxDeviationCalculator result;
    result.FCount = ACount;
    result.FSumSqr = ASumSqr;
    result.FSum = ASum;
    return result;
  }
  void Reset() {
    FCount = 0;
    FSumSqr = TkyxSum_Compensated();
    FSum = TkyxSum_Compensated();
  }

  int32_t Count() const { return FCount; }
  // The mean; with fewer than two values the plain sum (0 when empty).
  double Average() const { return FCount < 2 ? FSum.Value : FSum.Value / FCount; }
  // Sample standard deviation (divisor n - 1); 0 for fewer than two values.
  double StDev() const;

private:
  int32_t FCount = 0;
  TkyxSum_CompensatedUnaligned FSumSqr;
  TkyxSum_CompensatedUnaligned FSum;
};

// The deviation calculator plus the extremes of the values added.
struct TkyxStatisticsCalculator {
  static TkyxStatisticsCalculator Create(const double* AValues, int32_t ACount);
  // The calculator that ACount (>= 0) calls of Add would leave: the
  // compensated sums of the values and of their squares taken in the order
  // of Add, and the extremes (0 when ACount is 0). For callers that run the
  // sums beside other work.
  static TkyxStatisticsCalculator FromSums(int32_t ACount, TkyxSum_Compensated ASum, TkyxSum_Compensated ASumSqr,
                                           double AMin, double AMax);

  void Add(double AValue) {
    if (FStatsCalculator.Count() == 0) {
      FMax = AValue;
      FMin = AValue;
    } else if (AValue > FMax) {
      FMax = AValue;
    } else if (AValue < FMin) {
      FMin = AValue;
    }
    FStatsCalculator.Add(AValue);
  }
  void Reset() {
    FMax = 0.0;
    FMin = 0.0;
    FStatsCalculator.Reset();
  }

  int32_t Count() const { return FStatsCalculator.Count(); }
  double Average() const { return FStatsCalculator.Average(); }
  double StDev() const { return FStatsCalculator.StDev(); }
  // 0 while nothing was added.
  double Max() const { return FMax; }
  double Min() const { return FMin; }
  // Three standard deviations.
  double StdError() const { return 3.0 * StDev(); }
  // StdError relative to |Average| in percent; ADefault when the average is
  // zero or subnormal.
  double StdError__Percents(double ADefault) const;

private:
  double FMax = 0.0;
  double FMin = 0.0;
  TkyxDeviationCalculator FStatsCalculator;
};

#pragma pack(pop)

static_assert(sizeof(TkyxSum_CompensatedUnaligned) == 16 && alignof(TkyxSum_CompensatedUnaligned) == 1);
static_assert(sizeof(TkyxDeviationCalculator) == 36);
static_assert(sizeof(TkyxStatisticsCalculator) == 52);

// The latest result of a running-window calculator and the frames it may be
// flushed to: a double frame, a single-precision frame, or neither.
struct TkyxRunningWindow_Calculator_Output {
  double* PFrame_ = nullptr;
  float* PFrame2_ = nullptr;
  double Value = 0.0;

  void Reset() {
    PFrame_ = nullptr;
    PFrame2_ = nullptr;
    Value = 0.0;
  }
  // AFrame is the first element of the frame.
  void BindFrame(double* AFrame) { PFrame_ = AFrame; }
  void BindFrame2(float* AFrame) { PFrame2_ = AFrame; }
  bool IsFrameBound() const { return PFrame_ != nullptr; }
  bool IsFrameBound2() const { return PFrame2_ != nullptr; }
  // Stores Value at AIndex of the bound frame; an unbound frame fails an
  // assertion.
  void Flush(int32_t AIndex);
  // As Flush, into the single-precision frame, rounded to single.
  void Flush2(int32_t AIndex);
};
static_assert(sizeof(TkyxRunningWindow_Calculator_Output) == 24);

// Sector of the complex plane a value lies in: the four axis directions and
// the four open quadrants between them, counter-clockwise from 0.
enum TAngleSector : uint8_t {
  as0,
  as0_PIdiv2,
  asPIdiv2,
  asPIdiv2_PI,
  asPI,
  asPI_3PIdiv2,
  as3PIdiv2,
  as3PIdiv2_0,
};

// Sample standard deviation from the sums of squares and of values of ACount
// samples: 0 for ACount <= 1 and whenever rounding leaves no positive spread.
double StandardDeviationCalculate(TkyxSum_Compensated ASumSqr, TkyxSum_Compensated ASum,
                                  int32_t ACount);
// Sample standard deviation of ACount values.
double StandardDeviationOf(const double* AValues, int32_t ACount);

// N > 0 with exactly one bit set.
constexpr bool IsPowerOfTwo(int64_t N) { return N > 0 && (N & (N - 1)) == 0; }

// Scales x by 1/N for an FFT of N points, or by 1/(2(N-1)) when N is the bin
// count of a half spectrum (N - 1 a power of two); any other N fails an
// assertion. Raises EIntOverflow when 2(N-1) leaves the 32-bit range.
double FFTSizeNormalize(int32_t N, double x);

// The distance from AValue up to the next multiple of AModulus (0 when AValue
// is one). Raises EDivByZero for a modulus of 0.
uint64_t ModuloComplement(uint64_t AModulus, uint64_t AValue);

// Re^2 + Im^2 of a complex record (TkyxComplexRecord for doubles).
template <class T>
inline T ComplexAbsSqr(const TkyxComplexRecordT<T>& AComplex) {
  return AComplex.Re * AComplex.Re + AComplex.Im * AComplex.Im;
}

}  // namespace kyx
