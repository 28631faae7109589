#pragma once
// Phase operators of the operator library: the phase response of a pure
// time delay (with the speed of sound in air that turns a distance into a
// delay), and the transforms of phase vectors: unwrap, unwrap limited to a
// number of periods, noise-resistant unwrap and wrap.
//
//   auto phase = TkyxExpression_ComplexArg_VectorOfDouble::CoCreate(spectrum);
//   auto unwrapped = TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreate(phase);   // "PhaseUnwrap"
//   auto wrapped = TkyxExpression_PhaseWrap_VectorOfDouble::CoCreate(unwrapped);   // "PhaseWrap"
//   auto air = TkyxExpression_AmbiencePhaseResponse_VectorOfDouble::CoCreate(freqs, 3.43, 343.0, true);
//
// Phases are radians, except where an operator says degrees and in the
// bounded wrap, which works in the unit of its bounds and period. Rounding is
// to the nearest integer with ties to even; a step of exactly ±π between
// neighbours therefore stays. A NaN or infinite phase fails the kernels with
// EInvalidOp.
//
// The phase kernels read an input element before they write the output
// element of the same index and keep their running values apart, so the
// output may be the input. A count of 0 or less writes nothing.

#include <cstdint>
#include <string>

#include "lib/Math/kyxMath_Expressions.h"

namespace kyx {

// --- Air-delay phase ----------------------------------------------------------------------------

// "AmbiencePhaseResponse{rad.; Delay:%g sec}" (or "deg."): the phase of
// e^(−j·2π·f·τ) over the frequencies f in hertz, y = −(τ·K)·f with K = 2π
// (radians) or 360 (degrees); a lag that grows with frequency, not wrapped.
class TkyxExpression_AmbiencePhaseResponse_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
 public:
  TkyxExpression_AmbiencePhaseResponse_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AFrequenciesHz,
                                                      double ADelaySec, bool AResultInDegree);
  // The frequencies given and not empty (assertions).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AFrequenciesHz,
                                                      double ADelaySec, bool AResultInDegree);
  // The delay of ADistance metres at ASpeed metres per second (the text
  // shows the quotient). A speed of 0 raises EZeroDivide (EInvalidOp for a
  // distance of 0 too).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AFrequenciesHz,
                                                      double ADistance, double ASpeed, bool AResultInDegree);

  // The speed of sound in dry air at AAirTemperatureC (°C), in m/s:
  // 331.300955124·√((t + 273.15)/273.15).
  static double SpeedOfSoundMeterPerSecByTemperatureGet(double AAirTemperatureC);
  // The speed of sound in humid air by Cramer (1993), in m/s, with 0.04 %
  // carbon dioxide. ARelativeHumidityPercent in 0..100 (assertion; NaN
  // fails), AAirPressureKPa in kPa.
  static double SpeedOfSoundMeterPerSecGet(double AAirTemperatureC, double ARelativeHumidityPercent,
                                           double AAirPressureKPa);

  int32_t ValueDimentionGet() override { return FFrequencies->ValueDimentionGet(); }

 protected:
  void Calculate() override;

 private:
  double FDelaySec;
  IRef<IkyxExpression_VectorOfDouble> FFrequencies;
  bool FResultInDegree;
};

// --- Phase transforms (family) ------------------------------------------------------------------

// The base of the phase transforms. Each member class is an operator over
// one phase vector whose text is the class's default identifier
// (TkyxExpression_VectorOfDouble::IdentDefault) and whose value is its
// kernel's result; CoCreate is called on the member class.
class TkyxExpression_PhaseTransform_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
 public:
  // "PhaseTransform": the base itself transforms nothing, so evaluating it
  // raises EAbstractError.
  explicit TkyxExpression_PhaseTransform_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AX);
  ~TkyxExpression_PhaseTransform_VectorOfDouble() override;
  // AX given and not empty (assertions).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX);

  // Abstract on the base: raises EAbstractError.
  static void Calculate_Buffer(const double* AX, double* AResult, int32_t ACount);
  // The transform of this expression: the kernel of the object's class,
  // unless a member class says otherwise.
  virtual void Transform(const double* AX, double* AResult, int32_t ACount) const;

  int32_t ValueDimentionGet() override { return FX->ValueDimentionGet(); }

 protected:
  // Checks AX (given, not empty) and keeps it.
  TkyxExpression_PhaseTransform_VectorOfDouble(std::string AOperator, const IRef<IkyxExpression_VectorOfDouble>& AX);
  // Makes a member T over AX.
  template <class T>
  static IRef<IkyxExpression_VectorOfDouble> CoCreateOf(const IRef<IkyxExpression_VectorOfDouble>& AX) {
    return IRef<IkyxExpression_VectorOfDouble>(Create<T>(AX));
  }
  // The kernel of the object's class (its static Calculate_Buffer);
  // abstract on the base (EAbstractError).
  virtual void Calculate_BufferOf(const double* AX, double* AResult, int32_t ACount) const;
  void Calculate() override;

  IRef<IkyxExpression_VectorOfDouble> FX;
};

// "PhaseUnwrap", or "PhaseUnwrap{P=%g}" when limited to AMaxPeriods > 0
// periods: the jumps of whole periods removed.
class TkyxExpression_PhaseUnwrap_VectorOfDouble final : public TkyxExpression_PhaseTransform_VectorOfDouble {
 public:
  explicit TkyxExpression_PhaseUnwrap_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AX);
  TkyxExpression_PhaseUnwrap_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AX, double AMaxPeriods);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX);
  // AMaxPeriods 0 or less (or NaN): the same operator, and key, as CoCreate.
  static IRef<IkyxExpression_VectorOfDouble> CoCreateP(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                                       double AMaxPeriods);

  // y[0] = x[0]; y[n] = x[n] − 2π·round((x[n] − y[n−1])/2π): each sample
  // moved by whole periods to within π of the previous output.
  static void Calculate_Buffer(const double* AX, double* AResult, int32_t ACount);
  // The unwrapped phase u (carried unfolded) folded into [−π·P, π·P):
  // y[n] = P·(c − 2π·floor((c + π)/2π)), c = u/P; y[0] = x[0]. P = 1 gives
  // the wrapped phase; AMaxPeriods 0 or less (or NaN) is Calculate_Buffer.
  static void Calculate_BufferP(const double* AX, double* AResult, int32_t ACount, double AMaxPeriods);

  void Transform(const double* AX, double* AResult, int32_t ACount) const override;

 protected:
  void Calculate_BufferOf(const double* AX, double* AResult, int32_t ACount) const override;

 private:
  double FMaxPeriods = 0.0;
};

// "PhaseUnwrap_NoiseResistant": carries the noise-resistant kernel only; as
// an expression it has no transform of its own, so evaluating it raises
// EAbstractError.
class TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble final
    : public TkyxExpression_PhaseTransform_VectorOfDouble {
 public:
  explicit TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AX);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX);

  // A running value a = x[0] follows the fraction R = ANoiseResistance of
  // each wrapped step: d = x[n] − a; a += R·(d − 2π·round(d/2π)); y[n] = a,
  // y[0] = x[0]. R = 1 is the plain unwrap. Then, for
  // AReferenceFrequencyIndex >= 1 (which must be below ACount, assertion),
  // y[1..] are lowered by 2π·round(y[ref]/2π). AStepInOctaves has no effect.
  static void Calculate_Buffer_NoiseResistant(const double* AX, double* AResult, int32_t ACount,
                                              double ANoiseResistance, double AStepInOctaves,
                                              int32_t AReferenceFrequencyIndex);
};

// "PhaseWrap": every phase into [−π, π); π becomes −π.
class TkyxExpression_PhaseWrap_VectorOfDouble final : public TkyxExpression_PhaseTransform_VectorOfDouble {
 public:
  explicit TkyxExpression_PhaseWrap_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AX);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AX);

  // y = x − 2π·floor((x + π)/2π).
  static void Calculate_Buffer(const double* AX, double* AResult, int32_t ACount);
  // Wrap in any unit: APeriod > 0 and span = ABoundMax − ABoundMin >= APeriod
  // (assertions, NaN fails). With k = floor((x − lo)/span), x moves by
  // −P·floor(span·k/P) (k > 0) or +P·floor(−span·k/P) (k < 0). With
  // span = P every value lands in [lo, hi); values inside [lo, hi) never move.
  static void Calculate_Buffer2(const double* AX, double* AResult, int32_t ACount, double ABoundMin, double ABoundMax,
                                double APeriod);

 protected:
  void Calculate_BufferOf(const double* AX, double* AResult, int32_t ACount) const override;
};

}  // namespace kyx
