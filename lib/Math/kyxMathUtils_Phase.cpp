/*
 * Computes phase vectors on demand: the lag of a pure delay over frequencies, and the unwrapping
 * and wrapping of phases in radians. A transform operator checks its argument while it is
 * constructed; Calculate then fetches the argument, allocates a buffer and calls Transform, which
 * goes through the virtual Calculate_BufferOf to the static kernel of the object's class. The
 * limited unwrap picks its kernel in Transform instead. The kernels keep no state between calls
 * and can be used directly on plain arrays. Floating-point trouble is collected by a guard that is
 * checked after the loop, while a period count out of range throws at once.
 */
#include "lib/Math/kyxMathUtils_Phase.h"

#include <cmath>
#include <vector>

#include "lib/Math/kyxMathUtils.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatGuard.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

using kyxMathUtils_Shared::ArgumentValue;
using kyxMathUtils_Shared::CPi;
using kyxMathUtils_Shared::CTwoPi;
using kyxMathUtils_Shared::DataOf;

// Whole periods are counted in 64-bit integers, as the platform's rounding
// functions do: a NaN, an infinity or a count beyond that range is an
// invalid operation rather than a silent NaN in the result.
double RoundOf(double AValue) { return static_cast<double>(Round(AValue)); }

// Rounds down for negative values too (-0.25 gives -1), which the wrap formulas need below the
// lower bound. The range test is negated so that a NaN, for which both comparisons are false, is
// refused; -2^63 is accepted and 2^63 is not, as in a signed 64-bit integer.
double FloorOf(double AValue) {
  if (!(AValue >= -9223372036854775808.0 && AValue < 9223372036854775808.0))
    throw EInvalidOp("Invalid floating point operation");
  return std::floor(AValue);
}

// Runs inside the base initializer, so the checks on the frequencies come before the object has
// any members.
std::string AmbienceOperator(const IRef<IkyxExpression_VectorOfDouble>& AFrequenciesHz, double ADelaySec,
                             bool AResultInDegree) {
  KYX_ASSERT(AFrequenciesHz);
  KYX_ASSERT(AFrequenciesHz->ValueDimentionGet() != 0);
  return Format("AmbiencePhaseResponse{%s; Delay:%g sec}", {AResultInDegree ? "deg." : "rad.", ADelaySec});
}

// Hands its argument back so that the checks can sit in the base initializer, ahead of the
// constructor body and of FX.
const IRef<IkyxExpression_VectorOfDouble>& PhaseArgument(const IRef<IkyxExpression_VectorOfDouble>& AX) {
  KYX_ASSERT(AX);
  KYX_ASSERT(AX->ValueDimentionGet() != 0);
  return AX;
}

// The test is false for a NaN as well as for 0 or less, and it is the same test Transform uses, so
// the text names the kernel that runs. A limit of 2 gives the identifier followed by {P=2}.
std::string PhaseUnwrapOperator(double AMaxPeriods) {
  const std::string ident = TkyxExpression_VectorOfDouble::IdentDefault<TkyxExpression_PhaseUnwrap_VectorOfDouble>();
  return AMaxPeriods > 0 ? Format("%s{P=%g}", {ident, AMaxPeriods}) : ident;
}

}  // namespace

// --- Air-delay phase ----------------------------------------------------------------------------

TkyxExpression_AmbiencePhaseResponse_VectorOfDouble::TkyxExpression_AmbiencePhaseResponse_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AFrequenciesHz, double ADelaySec, bool AResultInDegree)
    : TkyxExpression_Lazy_VectorOfDouble(AmbienceOperator(AFrequenciesHz, ADelaySec, AResultInDegree),
                                         {IRef<IkyxExpression>(AFrequenciesHz)}),
      FDelaySec(ADelaySec),
      FFrequencies(AFrequenciesHz),
      FResultInDegree(AResultInDegree) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_AmbiencePhaseResponse_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AFrequenciesHz, double ADelaySec, bool AResultInDegree) {
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_AmbiencePhaseResponse_VectorOfDouble>(AFrequenciesHz, ADelaySec, AResultInDegree));
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_AmbiencePhaseResponse_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AFrequenciesHz, double ADistance, double ASpeed, bool AResultInDegree) {
  // Divided under the check before the operator is made, so a bad speed fails here and not at
  // evaluation. For example, 3.43 m at 343 m/s becomes a delay of 0.01 s.
  const double delay = FloatChecked([&] { return ADistance / ASpeed; });
  return CoCreate(AFrequenciesHz, delay, AResultInDegree);
}

double TkyxExpression_AmbiencePhaseResponse_VectorOfDouble::SpeedOfSoundMeterPerSecByTemperatureGet(
    double AAirTemperatureC) {
  // The factor is 1 at 0 °C; at 20 °C it is √(293.15/273.15) ≈ 1.036, which gives about 343.2 m/s.
  // Below -273.15 °C the root would be taken of a negative number.
  return FloatChecked([&] { return 331.300955124 * std::sqrt((AAirTemperatureC + 273.15) / 273.15); });
}

double TkyxExpression_AmbiencePhaseResponse_VectorOfDouble::SpeedOfSoundMeterPerSecGet(double AAirTemperatureC,
                                                                                       double ARelativeHumidityPercent,
                                                                                       double AAirPressureKPa) {
  KYX_ASSERT(ARelativeHumidityPercent >= 0.0 && ARelativeHumidityPercent <= 100.0);
  // The whole formula is checked at once, since it divides by the kelvin temperature and by the
  // pressure, and either can be 0.
  return FloatChecked([&] {
    const double t = AAirTemperatureC;
    const double T = t + 273.15;
    // The formula takes the pressure in pascals, the argument is in kilopascals.
    const double p = 1000.0 * AAirPressureKPa;
    const double h = ARelativeHumidityPercent;
    const double e = 1.00062 + 3.14e-8 * p + 5.6e-7 * t * t;
    // Saturation vapour pressure of water in pascals, from the kelvin temperature; about 2339 at
    // 20 °C.
    const double Psv = std::exp(1.2378847e-5 * T * T - 0.019121316 * T) * std::exp(33.93711047 - 6343.1645 / T);
    // Mole fraction of water vapour; the division by 100 turns the percentage into a fraction. At
    // 20 °C, 50 % and 101.325 kPa, e is about 1.004 and xw about 0.0116, and the sum below comes
    // to about 344.0 m/s.
    const double xw = h * e * Psv / p / 100.0;
    const double xc = 0.0004;
    return 331.5024 + 0.603055 * t - 0.000528 * t * t + (51.471935 + 0.1495874 * t - 0.000782 * t * t) * xw +
           (-1.82e-7 + 3.73e-8 * t - 2.93e-10 * t * t) * p + (-85.20931 - 0.228525 * t + 5.91e-5 * t * t) * xc -
           2.835149 * xw * xw - 2.15e-13 * p * p + 29.179762 * xc * xc + 0.000486 * xw * p * xc;
  });
}

void TkyxExpression_AmbiencePhaseResponse_VectorOfDouble::Calculate() {
  const int32_t count = FFrequencies->ValueDimentionGet();
  // The result is built as an array: no elements means no first element.
  if (count <= 0) RaiseRangeError();
  std::vector<double> result(static_cast<size_t>(count));
  const double* f = DataOf(ArgumentValue(FFrequencies, count));
  // One factor serves all elements. A delay of 0.01 s in degrees gives -3.6, so 100 Hz yields
  // -360, which is kept as it is and not folded to 0.
  const double factor = -(FDelaySec * (FResultInDegree ? 360.0 : CTwoPi));
  TFloatGuard guard;
  for (int32_t i = 0; i < count; ++i) result[static_cast<size_t>(i)] = factor * f[i];
  // Checked before ValueSet, so a failure raised here leaves no value stored.
  guard.Check();
  ValueSet(result);
}

// --- Phase transforms ---------------------------------------------------------------------------

TkyxExpression_PhaseTransform_VectorOfDouble::TkyxExpression_PhaseTransform_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AX)
    : TkyxExpression_PhaseTransform_VectorOfDouble(
          TkyxExpression_VectorOfDouble::IdentDefault<TkyxExpression_PhaseTransform_VectorOfDouble>(), AX) {}

TkyxExpression_PhaseTransform_VectorOfDouble::TkyxExpression_PhaseTransform_VectorOfDouble(
    std::string AOperator, const IRef<IkyxExpression_VectorOfDouble>& AX)
    : TkyxExpression_Lazy_VectorOfDouble(std::move(AOperator), {IRef<IkyxExpression>(PhaseArgument(AX))}), FX(AX) {}

TkyxExpression_PhaseTransform_VectorOfDouble::~TkyxExpression_PhaseTransform_VectorOfDouble() = default;

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_PhaseTransform_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX) {
  return CoCreateOf<TkyxExpression_PhaseTransform_VectorOfDouble>(AX);
}

void TkyxExpression_PhaseTransform_VectorOfDouble::Calculate_Buffer(const double*, double*, int32_t) {
  throw EAbstractError("Abstract Error");
}

void TkyxExpression_PhaseTransform_VectorOfDouble::Transform(const double* AX, double* AResult, int32_t ACount) const {
  Calculate_BufferOf(AX, AResult, ACount);
}

// The kernel is static, so the name is bound at compile time to this class's version. A derived
// class with its own Calculate_Buffer must override this method too, or evaluation ends in the
// base's EAbstractError.
void TkyxExpression_PhaseTransform_VectorOfDouble::Calculate_BufferOf(const double* AX, double* AResult,
                                                                      int32_t ACount) const {
  Calculate_Buffer(AX, AResult, ACount);
}

// Both references are held in locals until the transform is done, because the kernel works on raw
// pointers into them. The result is published only after it has been filled.
void TkyxExpression_PhaseTransform_VectorOfDouble::Calculate() {
  const int32_t count = FX->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(count);
  IRef<IkyxVectorOfDouble> x = ArgumentValue(FX, count);
  Transform(DataOf(x), DataOf(result), result->DimentionGet());
  ValueSet(result);
}

// --- Unwrap ---

TkyxExpression_PhaseUnwrap_VectorOfDouble::TkyxExpression_PhaseUnwrap_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AX)
    : TkyxExpression_PhaseTransform_VectorOfDouble(PhaseUnwrapOperator(0.0), AX) {}

TkyxExpression_PhaseUnwrap_VectorOfDouble::TkyxExpression_PhaseUnwrap_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AX, double AMaxPeriods)
    : TkyxExpression_PhaseTransform_VectorOfDouble(PhaseUnwrapOperator(AMaxPeriods), AX), FMaxPeriods(AMaxPeriods) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX) {
  return CoCreateOf<TkyxExpression_PhaseUnwrap_VectorOfDouble>(AX);
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreateP(
    const IRef<IkyxExpression_VectorOfDouble>& AX, double AMaxPeriods) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_PhaseUnwrap_VectorOfDouble>(AX, AMaxPeriods));
}

void TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_Buffer(const double* AX, double* AResult, int32_t ACount) {
  if (ACount <= 0) return;
  TFloatGuard guard;
  double previous = AX[0];
  AResult[0] = previous;
  for (int32_t n = 1; n < ACount; ++n) {
    const double x = AX[n];
    // The count is taken against the previous output, not the previous input, so corrections
    // accumulate. After 3.0 an input of -3.0 gives round(-6/2π) = -1 and becomes 3.283.
    previous = x - CTwoPi * RoundOf((x - previous) / CTwoPi);
    AResult[n] = previous;
  }
  guard.Check();
}

void TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_BufferP(const double* AX, double* AResult, int32_t ACount,
                                                                  double AMaxPeriods) {
  // Negated so that a NaN limit also takes the plain unwrap.
  if (!(AMaxPeriods > 0)) {
    Calculate_Buffer(AX, AResult, ACount);
    return;
  }
  if (ACount <= 0) return;
  TFloatGuard guard;
  // The unfolded phase is carried apart from the output. With a fractional limit a fold moves the
  // value by part of a period, so stepping on from the folded output would count the wrong
  // periods.
  double unwrapped = AX[0];
  AResult[0] = unwrapped;
  for (int32_t n = 1; n < ACount; ++n) {
    const double x = AX[n];
    unwrapped = x - CTwoPi * RoundOf((x - unwrapped) / CTwoPi);
    const double c = unwrapped / AMaxPeriods;
    // Folds in units of the limit and scales back. With P = 2 and an unwrapped 7, c is 3.5, the
    // floor is 1, and the result is 2·(3.5 - 2π) ≈ -5.566, which is 7 - 4π.
    AResult[n] = AMaxPeriods * (c - CTwoPi * FloorOf((c + CPi) / CTwoPi));
  }
  guard.Check();
}

void TkyxExpression_PhaseUnwrap_VectorOfDouble::Transform(const double* AX, double* AResult, int32_t ACount) const {
  if (FMaxPeriods > 0)
    Calculate_BufferP(AX, AResult, ACount, FMaxPeriods);
  else
    Calculate_BufferOf(AX, AResult, ACount);
}

void TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_BufferOf(const double* AX, double* AResult,
                                                                   int32_t ACount) const {
  Calculate_Buffer(AX, AResult, ACount);
}

// --- Noise-resistant unwrap ---

TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AX)
    : TkyxExpression_PhaseTransform_VectorOfDouble(
          TkyxExpression_VectorOfDouble::IdentDefault<TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble>(), AX) {
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX) {
  return CoCreateOf<TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble>(AX);
}

void TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::Calculate_Buffer_NoiseResistant(
    const double* AX, double* AResult, int32_t ACount, double ANoiseResistance, double /*AStepInOctaves*/,
    int32_t AReferenceFrequencyIndex) {
  // Checked before anything is written, so a refused call leaves the output alone.
  if (AReferenceFrequencyIndex >= 1) KYX_ASSERT(AReferenceFrequencyIndex < ACount);
  if (ACount <= 0) return;
  TFloatGuard guard;
  double running = AX[0];
  AResult[0] = running;
  for (int32_t n = 1; n < ACount; ++n) {
    const double d = AX[n] - running;
    // Only a share of the wrapped step is followed. With a resistance of 0.5, a running 3.0 and an
    // input of -3.0, d is -6, the wrapped step 0.283 and the new value about 3.142; the plain
    // unwrap would reach 3.283.
    running = running + ANoiseResistance * (d - CTwoPi * RoundOf(d / CTwoPi));
    AResult[n] = running;
  }
  if (AReferenceFrequencyIndex >= 1) {
    // Taken before the loop, which changes the reference element itself. A reference value of 13.0
    // is about 2.07 periods, so the shift is 4π and the element ends near 0.434. The first element
    // keeps its input value.
    const double shift = CTwoPi * RoundOf(AResult[AReferenceFrequencyIndex] / CTwoPi);
    for (int32_t n = 1; n < ACount; ++n) AResult[n] -= shift;
  }
  guard.Check();
}

// --- Wrap ---

TkyxExpression_PhaseWrap_VectorOfDouble::TkyxExpression_PhaseWrap_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AX)
    : TkyxExpression_PhaseTransform_VectorOfDouble(
          TkyxExpression_VectorOfDouble::IdentDefault<TkyxExpression_PhaseWrap_VectorOfDouble>(), AX) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_PhaseWrap_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX) {
  return CoCreateOf<TkyxExpression_PhaseWrap_VectorOfDouble>(AX);
}

void TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer(const double* AX, double* AResult, int32_t ACount) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) {
    const double x = AX[i];
    // An input of 4 gives floor(1.137) = 1 and becomes about -2.283; an input already in range
    // gives 0 and passes unchanged.
    AResult[i] = x - CTwoPi * FloorOf((x + CPi) / CTwoPi);
  }
  guard.Check();
}

void TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(const double* AX, double* AResult, int32_t ACount,
                                                                double ABoundMin, double ABoundMax, double APeriod) {
  KYX_ASSERT(APeriod > 0);
  const double span = ABoundMax - ABoundMin;
  KYX_ASSERT(span >= APeriod);
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) {
    double x = AX[i];
    // Counts spans, not periods, from the lower bound; 0 means the value is inside the bounds and
    // stays put.
    const double k = FloorOf((x - ABoundMin) / span);
    // Both branches floor a positive quotient, so the move is a whole number of periods, rounded
    // toward zero in either direction. With bounds 0 and 450 and a period of 360, 500 has k = 1
    // and becomes 140, while -100 has k = -1 and becomes 260.
    if (k > 0)
      x = x - APeriod * FloorOf(span * k / APeriod);
    else if (k < 0)
      x = x + APeriod * FloorOf(-span * k / APeriod);
    AResult[i] = x;
  }
  guard.Check();
}

// Ties evaluation to the fixed ±π kernel; Calculate_Buffer2 is not reached through Transform and
// has to be called directly.
void TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_BufferOf(const double* AX, double* AResult,
                                                                 int32_t ACount) const {
  Calculate_Buffer(AX, AResult, ACount);
}

}  // namespace kyx
