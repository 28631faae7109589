/*
 * Turns the values of one curve into a smoothed level or into a phase that is unwrapped, smoothed
 * if asked for, and wrapped again. Control enters at Apply, which hands back the slot's own vector
 * unless the transform is active and valid; otherwise DataProcess finds or makes a processor for
 * the argument and parameters and lets it write into a second slot. A processor holds what depends
 * on argument and parameters alone: a copy of both, the band map and a scratch buffer. Its set-up
 * must assign the argument first, since the map, buffer and reference index are derived from it. A
 * parameter change clears the processors.
 */
#include "lib/Graph/kyxGraphData_Transform.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <numbers>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMathUtils_Phase.h"
#include "lib/Math/kyxMath_Expressions.h"
#include "lib/Math/kyxMath_Group.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

// Values that compare equal in the parameter and argument comparisons.
constexpr double CEqualityPrecision = 1e-18;
// The octave bands of the FFT grid are centred on 1000 Hz.
constexpr double CBandReference__Hz = 1000.0;
// The wrap period: 2π rounded to single precision, the period the bounds in
// turns have always been multiplied by (a wrapped curve lands where it did).
constexpr double CWrapPeriod = static_cast<double>(static_cast<float>(2.0 * std::numbers::pi));

// Natural-logarithm factors of the level in dB of a power: p = e^(Y·c),
// Y = ln(p) / c, c = ln(10) / 10.
constexpr double CPowerPerDecibel = std::numbers::ln10 / 10.0;
constexpr double CDecibelPerPower = 10.0 / std::numbers::ln10;

// The tolerance is absolute. Above roughly 0.01 neighbouring doubles lie further apart than 1e-18,
// so there the test amounts to exact equality. NaN equals nothing, not even itself.
bool ValuesEqual(double A, double B) { return std::fabs(A - B) <= CEqualityPrecision; }

// Points per octave shown for a step in octaves, and back (0: smoothing off).
double PointsPerOctaveOf(double AStepInOctaves) { return AStepInOctaves > 0.0 ? 1.0 / AStepInOctaves : 0.0; }
// 3 points per octave become a step of 0.333 and come back as 3. Negative values and NaN fail the
// comparison and give 0, so no division by zero can occur.
double StepInOctavesOf(double APointsPerOctave) { return APointsPerOctave > 0.0 ? 1.0 / APointsPerOctave : 0.0; }

// The frequencies a band map is built from: at least two, the last one above
// 0. Fewer, or a last one at or below 0, would read past the vector or size
// the band grid from the logarithm of a non-positive number.
void BandArgumentCheck(const TkyxTransformProcessorBase& AProcessor) {
  // The count also guards a division: the FFT set-up takes its grid step as the span over count
  // minus one.
  KYX_ASSERT(AProcessor.ArgCount() >= 2);
  // Written as a positive test so that a NaN frequency fails it as well.
  KYX_ASSERT(AProcessor.ArgData()[AProcessor.ArgCount() - 1] > 0.0);
}

// --- Level and power conversions of the magnitude smoothing ---------------------------------
//
// (10^(Y/20))² is 10^(Y/10) and 20·log10(√R) is 10·log10(R). The library's
// exp and log cost several times a running sum per element, so values in the
// usual range go through the branch-free kernels below, which the compiler
// vectorises where the processor has AVX2 with FMA (the variant is chosen at
// the first call); the rest (non-finite levels, levels beyond ±3000 dB, powers
// that are 0, negative, subnormal, infinite or NaN) are then redone one by
// one through the library.

// The loops are vectorised at -O2 too (its cost model leaves them scalar).
#if defined(__GNUC__) && !defined(__clang__)
#define KYX_TRANSFORM_VECTORISE __attribute__((optimize("O3")))
#else
#define KYX_TRANSFORM_VECTORISE
#endif
#define KYX_TRANSFORM_INLINE inline

// Levels whose powers the kernel computes: 10^(Y/10) stays a normal number.
KYX_TRANSFORM_INLINE bool LevelInKernelRange(double ALevel) { return std::fabs(ALevel) < 3000.0; }
// Powers whose levels the kernel computes: positive normal numbers.
KYX_TRANSFORM_INLINE bool PowerInKernelRange(double APower) {
  // The single & evaluates both comparisons and so adds no branch to the loop. NaN fails both,
  // infinity fails the second, and 0, negative and subnormal numbers fail the first.
  return (APower >= std::numeric_limits<double>::min()) & (APower <= std::numeric_limits<double>::max());
}

// 2^x for |x| < 1000: 2^k times e^(g), g = (x - k)·ln 2 in [-0.35, 0.35],
// by its Taylor series to the 11th power (remainder below 7e-15).
KYX_TRANSFORM_INLINE double Exp2Kernel(double x) {
  // Adding 1.5·2^52 rounds to an integer (ties to even) held in the low bits.
  constexpr double shifter = 6755399441055744.0;
  // Near 1.5·2^52 doubles are exactly 1 apart, so the addition itself rounds x. For x = 3.3 the
  // sum is shifter + 3, k becomes 3 and g is 0.3·ln 2 = 0.208.
  const double shifted = x + shifter;
  // This must be evaluated as written. A compiler allowed to reorder floating-point sums would
  // reduce k to x, g would be 0 and the rounding lost.
  const double k = shifted - shifter;
  const double g = (x - k) * std::numbers::ln2;
  // Horner's scheme starts at the highest coefficient, 1/11!, and the list continues down to 1/1!
  // and 1/0!.
  double p = 1.0 / 39916800.0;
  for (const double c : {1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0,
                         1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0})
    p = p * g + c;
  // 2^k from k's low bits put into the exponent field.
  uint64_t kBits;
  // The low 12 bits of shifted equal those of k in two's complement, negative k included, because
  // the shifter's own mantissa bit sits far above them.
  std::memcpy(&kBits, &shifted, sizeof kBits);
  // The shift drops the higher bits and leaves k + 1023 in the exponent field: k = 3 gives 1026,
  // which is the double 8.0. With |x| < 1000 the field stays between 23 and 2023, so the sign bit
  // is clear and the scale is a normal number. A level outside the kernel's range yields a
  // meaningless number here, which the caller replaces.
  const uint64_t scaleBits = (kBits + 1023) << 52;
  double scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  return p * scale;
}

// log2(p) for a positive normal p: the exponent plus log2 of the mantissa
// moved into [√½, √2), from atanh: ln m = 2·(s + s³/3 + ... + s¹⁷/17),
// s = (m - 1)/(m + 1), |s| < 0.172 (remainder below 1e-15).
KYX_TRANSFORM_INLINE double Log2Kernel(double p) {
  // The bit pattern of √½. Starting the mantissa range there instead of at 1 centres it on 1,
  // which keeps |s| small and the series short.
  constexpr uint64_t sqrtHalfBits = 0x3FE6A09E667F3BCDULL;
  uint64_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  // Adding the distance from √½ to 1.0 makes the exponent field step at √½·2^k instead of at 2^k.
  // For p = 1.5 the field becomes 1024, so p is treated as 2^1 · 0.75; for p = 8 it stays 1026 and
  // the mantissa is exactly 1.
  const uint64_t moved = bits + (0x3FF0000000000000ULL - sqrtHalfBits);
  // The biased exponent as a double through the low bits of 2^52.
  const uint64_t exponentBits = (moved >> 52) | 0x4330000000000000ULL;
  // AVX2 has no packed conversion from 64-bit integers to doubles; going through the bits of 2^52
  // needs none and keeps the loop vectorisable.
  double exponent;
  std::memcpy(&exponent, &exponentBits, sizeof exponent);
  // Takes off the 2^52 and the exponent bias together. For p = 1.5 this leaves 2^52 + 1024 - 2^52
  // - 1023 = 1.
  exponent -= 4503599627370496.0 + 1023.0;
  // Adding the pattern of √½ back undoes the shift above, so the result reads as a double in [√½,
  // √2), which is 0.75 for p = 1.5.
  const uint64_t mantissaBits = (moved & 0x000FFFFFFFFFFFFFULL) + sqrtHalfBits;
  double m;
  std::memcpy(&m, &mantissaBits, sizeof m);
  // For m = 0.75 this is -0.25 / 1.75 = -0.143. For m = 1 it is 0, so exact powers of two get
  // their exponent with no error from the series.
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double t = 1.0 / 17.0;
  // Horner's scheme in s², from the 1/17 term down to the leading 1. The missing factor 2·s is
  // applied in the return.
  for (const double c : {1.0 / 15.0, 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0})
    t = t * s2 + c;
  // 2·s·t is the natural logarithm of m, and log2e turns it into base 2. For p = 1.5 the sum is 1
  // - 0.415 = 0.585.
  return exponent + 2.0 * s * t * std::numbers::log2e;
}

// The conversion loops of one variant, ASuffix, compiled with AAttributes:
// PowersOfLevels_ASuffix (10^(Y/10) of every level) and LevelsOfPowers_ASuffix
// (10·log10(R) of every power), each telling whether every input was in the
// kernel's range (the others' results are not to be used). The loops are
// written out in each variant: the vectoriser leaves a loop that was inlined
// from a function without the variant's attributes as it is. In-range inputs
// are counted, not and-ed: a Boolean reduction keeps a loop from being
// vectorised.
#define KYX_TRANSFORM_CONVERSIONS(ASuffix, AAttributes)                                          \
  AAttributes bool PowersOfLevels_##ASuffix(const double* ALevels, double* APowers, int32_t ACount) { \
    constexpr double log2PowerPerDecibel = std::numbers::log2e * std::numbers::ln10 / 10.0;      \
    int64_t inRange = 0;                                                                          \
    for (int32_t i = 0; i < ACount; ++i) {                                                        \
      inRange += LevelInKernelRange(ALevels[i]) ? 1 : 0;                                          \
      APowers[i] = Exp2Kernel(ALevels[i] * log2PowerPerDecibel);                                  \
    }                                                                                             \
    return inRange == ACount;                                                                     \
  }                                                                                               \
  AAttributes bool LevelsOfPowers_##ASuffix(const double* APowers, double* ALevels, int32_t ACount) { \
    constexpr double decibelPerLog2 = 10.0 / (std::numbers::log2e * std::numbers::ln10);         \
    int64_t inRange = 0;                                                                          \
    for (int32_t i = 0; i < ACount; ++i) {                                                        \
      inRange += PowerInKernelRange(APowers[i]) ? 1 : 0;                                          \
      ALevels[i] = Log2Kernel(APowers[i]) * decibelPerLog2;                                       \
    }                                                                                             \
    return inRange == ACount;                                                                     \
  }

using TConversionLoop = bool (*)(const double*, double*, int32_t);

// The portable pair comes first because the branch without AVX2 below takes the address of these
// functions. For a count of 0 both report success, as 0 inputs in range equal 0 inputs.
KYX_TRANSFORM_CONVERSIONS(Portable, KYX_TRANSFORM_VECTORISE)

#if defined(__x86_64__) && defined(__GNUC__)
// The same loops for processors with AVX2 and FMA. The variant is chosen at
// the first call, not through an indirect function: that would be resolved
// while the program is loaded, before a sanitizer's runtime is ready.
KYX_TRANSFORM_CONVERSIONS(Avx2, __attribute__((target("avx2,fma"))) KYX_TRANSFORM_VECTORISE)

bool Avx2Available() {
  // A function-local static is initialised once, also when several threads arrive together, so
  // later calls just read the flag.
  static const bool available = [] {
    // Fills the processor data that the two queries below read.
    __builtin_cpu_init();
    // Both features are needed: the variant is compiled for AVX2 and FMA together, and a processor
    // that lacks either one could not execute it.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return available;
}
#else
// In builds for another processor family or compiler the AVX2 names stand for the portable loops,
// so the selection code compiles unchanged. As the answer is false, tkAuto picks the portable loop
// and tkAvx2 fails its assertion.
bool Avx2Available() { return false; }
constexpr TConversionLoop PowersOfLevels_Avx2 = &PowersOfLevels_Portable;
constexpr TConversionLoop LevelsOfPowers_Avx2 = &LevelsOfPowers_Portable;
#endif

#undef KYX_TRANSFORM_CONVERSIONS
#undef KYX_TRANSFORM_INLINE
#undef KYX_TRANSFORM_VECTORISE

// The loop of the variant asked for (the processor's best for tkAuto).
TConversionLoop ConversionLoopOf(TkyxTransformKernel AKernel, TConversionLoop APortable, TConversionLoop AAvx2) {
  // Each enumerator returns from its own case, so the assertion after the switch is reached just
  // by a value that is not an enumerator.
  switch (AKernel) {
    case TkyxTransformKernel::tkAuto: return Avx2Available() ? AAvx2 : APortable;
    case TkyxTransformKernel::tkPortable: return APortable;
    // An explicit request is not quietly replaced by the portable loop: a caller comparing the two
    // variants would otherwise compare one with itself.
    case TkyxTransformKernel::tkAvx2: KYX_ASSERT(Avx2Available()); return AAvx2;
  }
  KYX_ASSERT(false);
  return APortable;
}

}  // namespace

// Lets a caller find out beforehand whether tkAvx2 may be requested, since kernel selection
// asserts it.
bool kyxTransformKernelAvx2Available() { return Avx2Available(); }

// Converts in two passes: the kernel fills the whole result, then the levels outside its range are
// computed again. The second pass reads ALevels after APowers has been written, so the two buffers
// must not overlap. 20 dB gives 100; 4000 dB goes through the library and gives infinity, -4000 dB
// gives 0, and NaN stays NaN.
void kyxTransformPowersOfLevels(const double* ALevels, double* APowers, int32_t ACount, TkyxTransformKernel AKernel) {
  // The usual case ends here: the loop reports that no input was out of range, and the second pass
  // is skipped.
  if (ConversionLoopOf(AKernel, &PowersOfLevels_Portable, PowersOfLevels_Avx2)(ALevels, APowers, ACount)) return;
  for (int32_t i = 0; i < ACount; ++i)
    if (!LevelInKernelRange(ALevels[i])) APowers[i] = std::exp(ALevels[i] * CPowerPerDecibel);
}

// The inverse, built the same way and with the same need for separate buffers. A power of 100
// gives 20 dB. A power of 0 is redone by the library and gives minus infinity, and a negative one
// gives NaN.
void kyxTransformLevelsOfPowers(const double* APowers, double* ALevels, int32_t ACount, TkyxTransformKernel AKernel) {
  if (ConversionLoopOf(AKernel, &LevelsOfPowers_Portable, LevelsOfPowers_Avx2)(APowers, ALevels, ACount)) return;
  for (int32_t i = 0; i < ACount; ++i)
    if (!PowerInKernelRange(APowers[i])) ALevels[i] = std::log(APowers[i]) * CDecibelPerPower;
}

// --- Parameters -----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxTransformParams) {}

// The base carries no values that could describe a transform, so a parameter class has to override
// this before a transform using it can become valid.
bool TkyxTransformParams::IsValid() const { return false; }

// Settles identity, null and class here and leaves the values to IsEqualValues. Parameters of two
// different classes are unequal even when the values they share agree.
bool TkyxTransformParams::IsEqualTo(const TkyxTransformParams* AOther) const {
  if (AOther == nullptr) return false;
  if (AOther == this) return true;
  // The overrides of IsEqualValues cast without a check and rely on this test having been made.
  if (AOther->ClassType() != ClassType()) return false;
  return IsEqualValues(AOther);
}

// Nothing to compare at this level. An override compares its own fields and combines them with the
// inherited result.
bool TkyxTransformParams::IsEqualValues(const TkyxTransformParams*) const { return true; }

KYX_IMPLEMENT_CLASS(TkyxTransformParams_SmoothingByOctaves) {}

// Goes through PropertyUpdate because the transform that owns the parameters depends on the
// notification to drop the processors built for the old step.
void TkyxTransformParams_SmoothingByOctaves::StepInOctavesSet(double AValue) {
  PropertyUpdate("StepInOctaves", FStepInOctaves, AValue);
}

bool TkyxTransformParams_SmoothingByOctaves::IsValid() const {
  return FStepInOctaves > 0.0 && FStepInOctaves <= 2.0;
}

// The unwrap parameters derive from this class, so they are accepted as a source too and supply
// just their step. Other sources, null included, go to the inherited method.
void TkyxTransformParams_SmoothingByOctaves::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TkyxTransformParams_SmoothingByOctaves*>(ASource)) {
    StepInOctavesSet(source->StepInOctaves());
    return;
  }
  inherited::Assign(ASource);
}

// The cast needs no check because IsEqualTo calls this after comparing the classes.
bool TkyxTransformParams_SmoothingByOctaves::IsEqualValues(const TkyxTransformParams* AOther) const {
  const auto* other = static_cast<const TkyxTransformParams_SmoothingByOctaves*>(AOther);
  return ValuesEqual(FStepInOctaves, other->FStepInOctaves);
}

KYX_IMPLEMENT_CLASS(TkyxTransformParams_SmoothingAndUnwrap) {}

// Takes part in IsEqualValues, so a processor built with another value is not reused.
void TkyxTransformParams_SmoothingAndUnwrap::NoiseResistanceSet(double AValue) {
  PropertyUpdate("NoiseResistance", FNoiseResistance, AValue);
}

// A value at or below 0 means that no reference is looked up when a processor is set up.
void TkyxTransformParams_SmoothingAndUnwrap::ReferenceFrequencySet(double AValue) {
  PropertyUpdate("ReferenceFrequency", FReferenceFrequency, AValue);
}

double TkyxTransformParams_SmoothingAndUnwrap::UnwrapBoundGet(TkyxRangeBoundKind AKind) const {
  return FUnwrap.Bound(AKind);
}

// The bounds count turns, so -1 and 1 stand for -360 and 360 degrees. Each bound is stored and
// announced separately; while both are being changed, listeners can see the new one beside the
// old.
void TkyxTransformParams_SmoothingAndUnwrap::UnwrapBoundSet(TkyxRangeBoundKind AKind, double AValue) {
  switch (AKind) {
    case rbkMin: PropertyUpdate("UnwrapBoundMin", FUnwrap.From_, AValue); return;
    case rbkMax: PropertyUpdate("UnwrapBoundMax", FUnwrap.To_, AValue); return;
  }
  // Both kinds return above, so this is reached just by a value that is not one of them.
  throw EkyxCaseExpressionNotHandled::CreateForRangeBoundKind(this, "TkyxRange<T>.Bound", "Invalid kind", AKind);
}

// Either part is enough: a valid smoothing step, or an unwrap range wider than one turn. Bounds of
// -0.5 and 0.5 span exactly one turn and are not valid without smoothing; -1 and 1 are.
bool TkyxTransformParams_SmoothingAndUnwrap::IsValid() const {
  if (inherited::IsValid()) return true;
  return FUnwrap.Span() > 1.0 && (FUnwrap.From_ < -0.5 || FUnwrap.To_ > 0.5);
}

// The inherited call copies the step. A source that has just the smoothing parameters passes that
// call, and the bounds, reference and noise resistance here keep their values.
void TkyxTransformParams_SmoothingAndUnwrap::Assign(TPersistent* ASource) {
  inherited::Assign(ASource);
  if (auto* source = dynamic_cast<TkyxTransformParams_SmoothingAndUnwrap*>(ASource)) {
    // Read before writing: the source may be this object.
    const double lower = source->UnwrapBoundGet(rbkMin);
    const double upper = source->UnwrapBoundGet(rbkMax);
    // Each setter below can announce its own change, so one Assign may reach the handlers several
    // times, with part of the values still old.
    UnwrapBoundSet(rbkMin, lower);
    UnwrapBoundSet(rbkMax, upper);
    ReferenceFrequencySet(source->ReferenceFrequency());
    NoiseResistanceSet(source->NoiseResistance());
  }
}

// The bounds and the range's flags must agree exactly, while the two scalar settings use the
// shared tolerance.
bool TkyxTransformParams_SmoothingAndUnwrap::IsEqualValues(const TkyxTransformParams* AOther) const {
  if (!inherited::IsEqualValues(AOther)) return false;
  const auto* other = static_cast<const TkyxTransformParams_SmoothingAndUnwrap*>(AOther);
  return FUnwrap.From_ == other->FUnwrap.From_ && FUnwrap.To_ == other->FUnwrap.To_ &&
         FUnwrap.flags == other->FUnwrap.flags && ValuesEqual(FReferenceFrequency, other->FReferenceFrequency) &&
         ValuesEqual(FNoiseResistance, other->FNoiseResistance);
}

// --- Processors -----------------------------------------------------------------------------

TkyxTransformProcessorBase::~TkyxTransformProcessorBase() = default;

// Decides whether a cached processor fits an argument, going from cheap to costly: same object,
// count, both end elements, then the full comparison. The end elements already tell most differing
// frequency grids apart.
bool TkyxTransformProcessorBase::ArgIsEqual(const IRef<IkyxVectorOfDouble>& AArg) const {
  // The same object counts as equal without a look at its elements, so a vector that has been
  // bound must not be changed in place. Two null references are equal as well.
  if (AArg.get() == FArg.get()) return true;
  if (!AArg || !FArg) return false;
  const int32_t n = ArgCount();
  // Empty vectors are turned away here, before elements 0 and n - 1 are read.
  if (AArg->DimentionGet() != n || n == 0) return false;
  // The negated form also rejects a NaN, for which the comparison is false.
  if (!(std::fabs(AArg->ElementGet(0) - FArgData[0]) < CEqualityPrecision)) return false;
  if (!(std::fabs(AArg->ElementGet(n - 1) - FArgData[static_cast<size_t>(n - 1)]) < CEqualityPrecision)) return false;
  return AArg->CompareArray(FArgData.data(), n, CEqualityPrecision) == crEqual;
}

// First step of each set-up. ArgCount and ArgData depend on it, and TempCreate checks its size
// against it.
void TkyxTransformProcessorBase::ArgAssign(const IRef<IkyxVectorOfDouble>& AArg) {
  KYX_ASSERT(AArg);
  KYX_ASSERT(!AArg->IsEmptyGet() && AArg->DimentionGet() > 0);
  // The reference is kept for the identity test in ArgIsEqual, the plain array for the loops.
  FArg = AArg;
  FArgData = AArg->ToArray();
}

// May be called once per processor, after which the map is fixed. The band averaging reads the
// records through a raw pointer, so a map that does not offer one is copied into a map that does.
void TkyxTransformProcessorBase::IndicesAssign(const IRef<IkyxMapOfCardinal>& AIndices) {
  KYX_ASSERT(!FIndices);
  KYX_ASSERT(AIndices);
  IRef<IkyxMapOfCardinal> map = AIndices;
  IRef<IkyxMapOfCardinal_Buffer> buffer = map.As<IkyxMapOfCardinal_Buffer>();
  if (!buffer) {
    // A map without a raw view: keep a plain copy that has one.
    const int32_t count = map->ElementCountGet();
    // The replacement is complete before FIndices is set, so a failure during the copy leaves the
    // processor without a map instead of with a half-filled one.
    map = TkyxMapOfCardinal::CoCreateBuffer(count);
    buffer = map.As<IkyxMapOfCardinal_Buffer>();
    TkyxMapOfCardinalRecord* records = buffer->PDataGet();
    for (int32_t i = 0; i < count; ++i) records[i] = AIndices->ElementGet(i);
  }
  // Holding the reference keeps the records alive that FIndicesData points into.
  FIndices = map;
  FIndicesData = buffer->PDataGet();
}

// The smoothing set-ups pass the count of the band map, so the second assertion also proves that
// the map has one record per argument element, as the averaging step expects.
void TkyxTransformProcessorBase::TempCreate(int32_t ACount) {
  KYX_ASSERT(!FTemp);
  KYX_ASSERT(ACount == ArgCount());
  FTemp = TkyxVectorOfDouble::CoCreateBuffer(ACount);
  // Points into FTemp and lives as long as it does. The buffer is overwritten by each run, so one
  // processor cannot serve two runs at the same time.
  FTempData = FTemp.As<IkyxVectorOfDouble_Buffer>()->PDataGet();
}

template <class TParams>
TkyxTransformProcessor<TParams>::TkyxTransformProcessor(const TParams* AParams) {
  // The processor keeps its own copy of the parameters. Its map and buffer stay matched to the
  // values they were made for, and ProcessorForce can tell when the component's parameters have
  // moved on.
  KYX_ASSERT(AParams != nullptr);
  FParams = Create<TParams>();
  // Assign takes a non-const source, hence the cast; the Assign methods above just read from it.
  FParams->Assign(const_cast<TParams*>(AParams));
}

template <class TParams>
TkyxTransformProcessor<TParams>::~TkyxTransformProcessor() {
  delete FParams;
}

template <class TParams>
bool TkyxTransformProcessor<TParams>::ParamsIsEqualTo(const TkyxTransformParams* AParams) const {
  return FParams->IsEqualTo(AParams);
}

// The member templates are defined in this source file, so other units can link just to the
// instantiations named here. A new parameter class needs its own line here and in the groups
// further down.
template class TkyxTransformProcessor<TkyxTransformParams_SmoothingByOctaves>;
template class TkyxTransformProcessor<TkyxTransformParams_SmoothingAndUnwrap>;

template <class TParams>
void TkyxTransformProcessor_Init<TParams>::ProcessorInitDefault(TkyxTransformProcessorBase& AProcessor,
                                                                const IRef<IkyxVectorOfDouble>& AArg) {
  // Set-up without smoothing: argument and scratch buffer, no band map. Such a processor must not
  // reach code that averages bands, which asserts that the map exists.
  AProcessor.ArgAssign(AArg);
  KYX_ASSERT(!AProcessor.Indices());
  AProcessor.TempCreate(AProcessor.ArgCount());
}

template struct TkyxTransformProcessor_Init<TkyxTransformParams_SmoothingByOctaves>;
template struct TkyxTransformProcessor_Init<TkyxTransformParams_SmoothingAndUnwrap>;

void TkyxTransform_SmoothingByOctaves_Init_FFT::Init(TkyxTransformProcessorBase& AProcessor,
                                                     const IRef<IkyxVectorOfDouble>& AArg,
                                                     const TkyxTransformParams_SmoothingByOctaves& AParams) {
  // Set-up for a uniform frequency grid: checks the spacing, extends the grid past the last
  // frequency, and maps each frequency to the interval of bins its band covers.
  AProcessor.ArgAssign(AArg);
  BandArgumentCheck(AProcessor);
  const double* f = AProcessor.ArgData();
  const int32_t n = AProcessor.ArgCount();
  // The mean spacing. A constant or falling argument makes it 0 or negative, and then neither
  // assertion below can hold.
  const double delta = (f[n - 1] - f[0]) / (n - 1);
  // Only the first and the last step are looked at: a uniform grid is the
  // caller's promise, these two catch the usual mistakes (a log grid, a
  // shifted first bin).
  KYX_ASSERT(std::fabs(f[1] - f[0] - delta) < 0.001 * delta);
  KYX_ASSERT(std::fabs(f[n - 1] - f[n - 2] - delta) < 0.001 * delta);

  const double step = AParams.StepInOctaves();
  const TkyxMath::tDouble::tSmoothing::tLogarithmic bands =
      TkyxMath::tDouble::tSmoothing::ByOctave(step, CBandReference__Hz);
  // The grid continued up to the upper edge of the band holding the last
  // frequency, so that the top bands keep their full width.
  const double top = bands.RangeTo(f[n - 1]);
  // The grid's points are numbered in multiples of delta, from w up to but not including v. With
  // spacing 10 Hz, a first frequency of 0 and an upper band edge of 1414 Hz, v is 142 and w is 0,
  // so the grid has 142 points and ends at 1410 Hz.
  const double v = std::ceil(top / delta);
  const double w = std::floor(f[0] / delta);
  // The grid must hold at least as many points as the argument, and the count must fit the integer
  // it is cast to in the next statement.
  KYX_ASSERT(v - w >= n && v - w <= std::numeric_limits<int32_t>::max());
  const TkyxMath::tDouble::tVector grid(
      TkyxWindowFunctionGenerator::Arithmetic(static_cast<int32_t>(v - w), w * delta, delta));
  const TkyxMath::tDouble::tVector arg(TkyxExpression_VectorOfDouble::Assign("f", AArg));
  AProcessor.IndicesAssign(arg.mapIntervals_Logarithmic(grid, step, 2.0).Value());
  // Must follow IndicesAssign, whose map supplies the count.
  AProcessor.TempCreate(AProcessor.Indices()->ElementCountGet());
}

void TkyxTransform_SmoothingByOctaves_Init_ZUQ::Init(TkyxTransformProcessorBase& AProcessor,
                                                     const IRef<IkyxVectorOfDouble>& AArg,
                                                     const TkyxTransformParams_SmoothingByOctaves& AParams) {
  // The same job without the demand for uniform spacing. The object made from the frequencies
  // supplies the bin indices, the sample rate and the FFT size, and the band map is computed from
  // those and the step.
  AProcessor.ArgAssign(AArg);
  BandArgumentCheck(AProcessor);
  const IRef<TkyxMath::tZUQ::iBMH> bmh = TkyxMath::tZUQ::BMHByFrequencies(AArg);
  const TkyxMath::tZUQ::tIndices bins = bmh->FFTBinIndicesGet();
  const TkyxMath::tCardinal::tMap map = bins.map(bmh->SampleRateGet()->Value__Hz(),
                                                 static_cast<uint32_t>(bmh->FFTSizeGet()), AParams.StepInOctaves());
  AProcessor.IndicesAssign(map.Value());
  AProcessor.TempCreate(AProcessor.Indices()->ElementCountGet());
}

int32_t TkyxTransform_SmoothingAndUnwrap_Init_Base::NearestIndexFind(const double* AValues, int32_t AFrom,
                                                                     int32_t ATo, double AX) {
  // Bisection over ascending values, both ends included. An AX outside the range gives the nearer
  // end, and a tie goes to the upper index: in 10, 20, 40 the value 30 first moves a to 1, then
  // finds both distances equal to 10 and returns 2.
  KYX_ASSERT(AFrom <= ATo);
  int32_t a = AFrom;
  int32_t b = ATo;
  for (;;) {
    if (a == b) return a;
    if (b == a + 1) return std::fabs(AX - AValues[a]) < std::fabs(AValues[b] - AX) ? a : b;
    // At least one element lies between a and b here, so m differs from both, the interval shrinks
    // in each round and the loop ends.
    const int32_t m = a + (b - a + 1) / 2;
    if (AValues[m] > AX)
      b = m;
    else
      a = m;
  }
}

void TkyxTransform_SmoothingAndUnwrap_Init_Base::Init(TkyxTransformProcessorBase& AProcessor,
                                                      const IRef<IkyxVectorOfDouble>&,
                                                      const TkyxTransformParams_SmoothingAndUnwrap& AParams) {
  // Without a positive reference the index keeps its value; the negated test treats NaN the same
  // way.
  if (!(AParams.ReferenceFrequency() > 0.0)) return;
  // Searches the processor's own copy of the argument, so the argument must have been assigned
  // before.
  AProcessor.ReferenceFrequencyIndexSet(
      NearestIndexFind(AProcessor.ArgData(), 0, AProcessor.ArgCount() - 1, AParams.ReferenceFrequency()));
}

void TkyxTransform_SmoothingAndUnwrap_Init_FFT::Init(TkyxTransformProcessorBase& AProcessor,
                                                     const IRef<IkyxVectorOfDouble>& AArg,
                                                     const TkyxTransformParams_SmoothingAndUnwrap& AParams) {
  // The phase processing makes the same test on the step and then needs the band map, so the two
  // conditions must stay alike.
  if (AParams.StepInOctaves() > 0.0)
    TkyxTransform_SmoothingByOctaves_Init_FFT::Init(AProcessor, AArg, AParams);
  else
    ProcessorInitDefault(AProcessor, AArg);
  // Comes last because both branches above assign the argument that it searches.
  TkyxTransform_SmoothingAndUnwrap_Init_Base::Init(AProcessor, AArg, AParams);
}

void TkyxTransform_SmoothingAndUnwrap_Init_ZUQ::Init(TkyxTransformProcessorBase& AProcessor,
                                                     const IRef<IkyxVectorOfDouble>& AArg,
                                                     const TkyxTransformParams_SmoothingAndUnwrap& AParams) {
  // The same sequence as for the uniform grid: the band map when there is a step, otherwise the
  // plain set-up, then the reference. The reference is looked up among the frequencies, not among
  // the bin indices.
  if (AParams.StepInOctaves() > 0.0)
    TkyxTransform_SmoothingByOctaves_Init_ZUQ::Init(AProcessor, AArg, AParams);
  else
    ProcessorInitDefault(AProcessor, AArg);
  TkyxTransform_SmoothingAndUnwrap_Init_Base::Init(AProcessor, AArg, AParams);
}

void TkyxTransform_SmoothingByOctaves_Process_Magnitude__dB::Process(
    TkyxTransformProcessorBase& AProcessor, const TkyxTransformParams_SmoothingByOctaves&, const double* AInput,
    double* AResult) {
  // Averages power, not decibels: levels become powers, a running sum is formed, each band mean is
  // taken from it, and the means become levels again. A band holding 0 dB and 20 dB has the powers
  // 1 and 100, a mean of 50.5 and thus a level of 17.0 dB, where averaging the levels would give
  // 10.
  const int32_t n = AProcessor.ArgCount();
  double* q = AProcessor.TempData();
  // A processor set up without smoothing has no map and cannot be used here.
  KYX_ASSERT(AProcessor.IndicesData() != nullptr);
  // The running sum goes to AResult and the band means back to q, so that
  // the levels are written from a buffer the conversion does not overwrite.
  kyxTransformPowersOfLevels(AInput, q, n);
  TkyxExpression_Integrate_VectorOfDouble::Calculate_Buffer(q, AResult, n);
  // With a running sum a band's total is the difference of two entries, so a wide band costs no
  // more than a narrow one.
  TkyxExpression_Group_DiffAvg_VectorOfDouble::Calculate_Buffer(AProcessor.IndicesData(), AResult, q,
                                                                static_cast<uint32_t>(n), static_cast<uint32_t>(n));
  kyxTransformLevelsOfPowers(q, AResult, n);
}

void TkyxTransform_SmoothingAndUnwrap_Process_Phase__Deg::Process(
    TkyxTransformProcessorBase& AProcessor, const TkyxTransformParams_SmoothingAndUnwrap& AParams,
    const double* AInput, double* AResult) {
  // The order of the stages matters. Unwrapping comes before smoothing, as a jump of a full turn
  // would otherwise be averaged like a real change of phase. Wrapping comes after it, so that the
  // averaging does not meet the jumps it puts back.
  const int32_t n = AProcessor.ArgCount();
  const double* f = AProcessor.ArgData();
  double* q = AProcessor.TempData();
  constexpr double toRadians = std::numbers::pi / 180.0;
  // The unwrapping and wrapping below work in radians, while input and result are in degrees.
  for (int32_t i = 0; i < n; ++i) q[i] = AInput[i] * toRadians;

  const int32_t reference = AProcessor.ReferenceFrequencyIndex();
  // An index of 0 stands for no reference as well as for the first element. With a noise
  // resistance of exactly 1 as well, the plain unwrapping is used.
  if (reference == 0 && AParams.NoiseResistance() == 1.0)
    TkyxExpression_PhaseUnwrap_VectorOfDouble::Calculate_Buffer(q, AResult, n);
  else
    TkyxExpression_PhaseUnwrap_NoiseResistant_VectorOfDouble::Calculate_Buffer_NoiseResistant(
        q, AResult, n, AParams.NoiseResistance(), AParams.StepInOctaves(), reference);

  if (AParams.StepInOctaves() > 0.0) {
    // The map exists when the processor was set up with a positive step.
    KYX_ASSERT(AProcessor.IndicesData() != nullptr);
    // The phase per hertz is what a pure delay keeps constant; a DC bin has none.
    int32_t first = 0;
    // Avoids dividing by a first frequency of 0. The multiplication by f at the end makes the
    // result of that bin 0 in any case.
    if (std::fabs(f[0]) < CEqualityPrecision) {
      q[0] = 0.0;
      first = 1;
    }
    // A pure delay with a phase of -0.01·f becomes the constant -0.01 here, passes the averaging
    // unchanged and is restored by the multiplication with f. Averaging the phase itself over a
    // band that is not symmetric about its frequency would shift it.
    for (int32_t i = first; i < n; ++i) q[i] = AResult[i] / f[i];
    // Runs in place. The quotients are not needed again, and AResult stays free to receive the
    // band means.
    TkyxExpression_Integrate_VectorOfDouble::Calculate_Buffer(q, q, n);
    TkyxExpression_Group_DiffAvg_VectorOfDouble::Calculate_Buffer(AProcessor.IndicesData(), q, AResult,
                                                                  static_cast<uint32_t>(n), static_cast<uint32_t>(n));
    // Back from phase per hertz to phase.
    for (int32_t i = 0; i < n; ++i) AResult[i] *= f[i];
  }

  // The bounds apply when they span more than one turn: -1 and 1 turn into about -6.283 and 6.283
  // radians. Other ranges get the ordinary wrapping without bounds.
  if (AParams.Unwrap().Span() > 1.0)
    TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer2(AResult, AResult, n,
                                                               AParams.UnwrapBoundGet(rbkMin) * CWrapPeriod,
                                                               AParams.UnwrapBoundGet(rbkMax) * CWrapPeriod,
                                                               CWrapPeriod);
  else
    TkyxExpression_PhaseWrap_VectorOfDouble::Calculate_Buffer(AResult, AResult, n);

  constexpr double toDegrees = 180.0 / std::numbers::pi;
  for (int32_t i = 0; i < n; ++i) AResult[i] *= toDegrees;
}

// --- Transform components -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphDataSource_DataSeries_Transform) {
  using C = TkyxGraphDataSource_DataSeries_Transform;
  b.Prop("Active", &C::Active, &C::ActiveSet).NoDefault();
}

TkyxGraphDataSource_DataSeries_Transform::TkyxGraphDataSource_DataSeries_Transform(TComponent* AOwner)
    : TComponent(AOwner) {}

TkyxGraphDataSource_DataSeries_Transform::~TkyxGraphDataSource_DataSeries_Transform() = default;

// The announcement matters to the links, which invalidate themselves on a change of their
// transform and so hand their values over again.
void TkyxGraphDataSource_DataSeries_Transform::ActiveSet(bool AValue) {
  TkyxPersistent::PropertyUpdateTC<bool>(this, "Active", FActive, AValue);
}

// A transform class without its own test stays invalid, and Apply then passes the data through.
bool TkyxGraphDataSource_DataSeries_Transform::ValidGet() const { return false; }

IRef<IkyxVectorOfDouble> TkyxGraphDataSource_DataSeries_Transform::Apply(
    TkyxGraphDataSource_DataSeries_Transform* ATransform, const IRef<IkyxVectorOfDouble>& AArg,
    TkyxDataSlotVectorOfDouble* ADataSlot, TkyxDataSlotVectorOfDouble*& ATransformed) {
  // Copes with a missing slot and a missing transform, so a link can call it without testing
  // first. ATransformed belongs to the caller but is created and replaced in here, so the caller
  // must read the pointer again after the call.
  if (ADataSlot == nullptr) return TkyxVectorOfDouble::Empty();
  if (ATransform == nullptr || !ATransform->Active() || !ATransform->Valid()) return ADataSlot->Vector;
  // The target is reused from call to call as long as its size fits, and made anew when the slot
  // has another dimension.
  if (ATransformed != nullptr && ATransformed->Dimention() != ADataSlot->Dimention()) {
    delete ATransformed;
    // Cleared at once, so that the caller is not left with a dangling pointer should the creation
    // below raise.
    ATransformed = nullptr;
  }
  if (ATransformed == nullptr) ATransformed = Create<TkyxDataSlotVectorOfDouble>(ADataSlot->Dimention());
  // On failure the target may hold partly written values. It is neither stamped nor returned, and
  // the original values are shown.
  if (!ATransform->DataProcess(AArg, ADataSlot, ATransformed)) return ADataSlot->Vector;
  // The result takes the stamp of the data it was computed from, so it counts as exactly as new as
  // its source.
  ATransformed->Updated(ADataSlot->TSUpdated());
  return ATransformed->Vector;
}

namespace {

// Declared without a body: a parameter class for which no name is specialised fails to build
// instead of being registered under a wrong name.
template <class TParams>
const char* TransformClassNameOf();
template <>
const char* TransformClassNameOf<TkyxTransformParams_SmoothingByOctaves>() {
  return "TkyxGraphDataSource_DataSeries_Transform<TkyxTransformParams_SmoothingByOctaves>";
}
template <>
const char* TransformClassNameOf<TkyxTransformParams_SmoothingAndUnwrap>() {
  return "TkyxGraphDataSource_DataSeries_Transform<TkyxTransformParams_SmoothingAndUnwrap>";
}

}  // namespace

template <class TParams>
TClass TkyxGraphDataSource_DataSeries_TransformT<TParams>::StaticClass() {
  // Built on the first call, separately for each instantiation, with the name taken from the
  // specialisations above.
  static const TClass info = detail::BuildClassInfo<TkyxGraphDataSource_DataSeries_TransformT>(
      TransformClassNameOf<TParams>(), inherited::StaticClass(), &kyxDescribe);
  return info;
}

template <class TParams>
void TkyxGraphDataSource_DataSeries_TransformT<TParams>::kyxDescribe(
    TClassBuilder<TkyxGraphDataSource_DataSeries_TransformT>&) {}

template <class TParams>
TkyxGraphDataSource_DataSeries_TransformT<TParams>::TkyxGraphDataSource_DataSeries_TransformT(TComponent* AOwner)
    : TkyxGraphDataSource_DataSeries_Transform(AOwner) {
  FParams = Create<TParams>();
  // The one subscription to the parameters. The subclasses extend the handler to announce changes
  // under their own property names.
  FParams->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphDataSource_DataSeries_TransformT::ParamsChangedHandle));
}

template <class TParams>
TkyxGraphDataSource_DataSeries_TransformT<TParams>::~TkyxGraphDataSource_DataSeries_TransformT() {
  // Detaches from the template first, as its handlers would otherwise still call into this object.
  // FParams goes last because the template's change handler assigns to it.
  ParamsTemplateSet(nullptr);
  FProcessors.clear();
  delete FParams;
  FParams = nullptr;
}

template <class TParams>
void TkyxGraphDataSource_DataSeries_TransformT<TParams>::OnProcessorCreateSet(_tCreateFunc AValue) {
  if (AValue == FOnProcessorCreate) return;
  FOnProcessorCreate = AValue;
  // Processors made by the previous function must be gone before the announcement, since a
  // listener may ask for new data at once.
  ProcessorsClear();
  PropertyChangedOf(this, "OnProcessorCreate");
}

template <class TParams>
void TkyxGraphDataSource_DataSeries_TransformT<TParams>::ParamsTemplateSet(TParams* AValue) {
  if (AValue == FParamsTemplate) return;
  // The component's own parameters as their own template would make each change assign them to
  // themselves.
  KYX_ASSERT(AValue == nullptr || AValue != FParams);
  const auto onChanged = TkyxPropertyChangeNotifyEvent::Of(
      this, &TkyxGraphDataSource_DataSeries_TransformT::ParamsTemplateChangedHandle);
  const auto onFreed = TNotifyEvent::Of(this, &TkyxGraphDataSource_DataSeries_TransformT::ParamsTemplateFreed);
  // Unregistering skips a template that is being destroyed.
  if (FParamsTemplate != nullptr) TkyxPersistent::NotificationsRegister(FParamsTemplate, false, onChanged, onFreed);
  FParamsTemplate = AValue;
  // Removing the template leaves the parameters at the values they last took from it.
  if (AValue == nullptr) return;
  TkyxPersistent::NotificationsRegister(AValue, true, onChanged, onFreed);
  // Copies right away; later changes follow through the change handler. The flow goes one way, and
  // changes to FParams do not reach the template.
  FParams->Assign(AValue);
}

template <class TParams>
void TkyxGraphDataSource_DataSeries_TransformT<TParams>::ParamsTemplateFreed(TObject* Sender) {
  // The comparison ignores a late notice from a template that has been replaced in the meantime.
  if (Sender == FParamsTemplate) ParamsTemplateSet(nullptr);
}

template <class TParams>
void TkyxGraphDataSource_DataSeries_TransformT<TParams>::ParamsChangedHandle(TObject*, TObject*, TObject*,
                                                                            const std::string&) {
  // The processors were built for the old values. They are rebuilt when data is next processed,
  // not here.
  ProcessorsClear();
}

template <class TParams>
void TkyxGraphDataSource_DataSeries_TransformT<TParams>::ParamsTemplateChangedHandle(TObject*, TObject*, TObject*,
                                                                                    const std::string&) {
  // Copies all values, whichever property changed.
  if (FParamsTemplate != nullptr) FParams->Assign(FParamsTemplate);
}

template <class TParams>
bool TkyxGraphDataSource_DataSeries_TransformT<TParams>::ValidGet() const {
  // Valid parameters are not enough: without a creating function no processor could be made.
  return ParamsValid() && FOnProcessorCreate != nullptr;
}

template <class TParams>
typename TkyxGraphDataSource_DataSeries_TransformT<TParams>::TProcessor*
TkyxGraphDataSource_DataSeries_TransformT<TParams>::ProcessorForce(const IRef<IkyxVectorOfDouble>& AArg) {
  // Returns the cached processor for this argument and the current parameters, or makes one. The
  // list keeps one entry per distinct argument, so curves on the same frequencies share the map
  // and buffer. The returned pointer belongs to the list and ends with it when the processors are
  // cleared.
  KYX_ASSERT(AArg && !AArg->IsEmptyGet() && AArg->DimentionGet() > 0);
  KYX_ASSERT(ParamsValid());
  for (const std::unique_ptr<TProcessor>& processor : FProcessors)
    if (processor->ArgIsEqual(AArg) && processor->Params()->IsEqualTo(FParams)) return processor.get();
  KYX_ASSERT(FOnProcessorCreate != nullptr);
  // Owned from the moment of creation, so the processor is not leaked if extending the list fails.
  std::unique_ptr<TProcessor> created(FOnProcessorCreate(AArg, FParams));
  FProcessors.push_back(std::move(created));
  // The list holds pointers, so its growth does not move processors that were returned earlier.
  return FProcessors.back().get();
}

template <class TParams>
bool TkyxGraphDataSource_DataSeries_TransformT<TParams>::DataProcess(const IRef<IkyxVectorOfDouble>& AArg,
                                                                    TkyxDataSlotVectorOfDouble* ADataSlot,
                                                                    TkyxDataSlotVectorOfDouble* ATransformed) {
  // A result of false tells Apply to use the untransformed vector.
  if (!Valid()) return false;
  try {
    // The checks and the creation of the processor lie inside the try as well, so a standard
    // exception from them also ends in false instead of reaching the caller.
    KYX_ASSERT(ADataSlot != nullptr && ATransformed != nullptr && AArg);
    const int32_t n = AArg->DimentionGet();
    KYX_ASSERT(n == ADataSlot->Dimention());
    KYX_ASSERT(n == ATransformed->Dimention());
    TProcessor* processor = ProcessorForce(AArg);
    // Reads and writes the slots' buffers directly; both hold n elements, as checked above.
    processor->Process(ADataSlot->Buffer->PDataGet(), ATransformed->Buffer->PDataGet());
    return true;
  } catch (const std::exception&) {
    // The link then shows the untransformed data.
    return false;
  }
}

template class TkyxGraphDataSource_DataSeries_TransformT<TkyxTransformParams_SmoothingByOctaves>;
template class TkyxGraphDataSource_DataSeries_TransformT<TkyxTransformParams_SmoothingAndUnwrap>;

KYX_IMPLEMENT_CLASS(TkyxGraphDataSource_DataSeries_SmoothingByOctaves) {
  using C = TkyxGraphDataSource_DataSeries_SmoothingByOctaves;
  b.Prop("Points_per_Oct", &C::Points_per_Oct, &C::Points_per_OctSet).NoDefault();
}

TkyxGraphDataSource_DataSeries_SmoothingByOctaves::TkyxGraphDataSource_DataSeries_SmoothingByOctaves(
    TComponent* AOwner)
    : inherited(AOwner) {}

double TkyxGraphDataSource_DataSeries_SmoothingByOctaves::Points_per_Oct() const {
  return PointsPerOctaveOf(Params()->StepInOctaves());
}

// Stored as a step: 3 points become 1/3 octave, and 0 switches smoothing off. Reading the property
// converts it back.
void TkyxGraphDataSource_DataSeries_SmoothingByOctaves::Points_per_OctSet(double AValue) {
  Params()->StepInOctavesSet(StepInOctavesOf(AValue));
}

void TkyxGraphDataSource_DataSeries_SmoothingByOctaves::ParamsChangedHandle(TObject* ASender, TObject* AReceiver,
                                                                            TObject* AInitiator,
                                                                            const std::string& APropertyName) {
  // The inherited handler clears the processors first, so a listener reacting to the announcement
  // below gets values computed with the new step.
  inherited::ParamsChangedHandle(ASender, AReceiver, AInitiator, APropertyName);
  if (TkyxPersistent::PropertyChangeNameCheck("StepInOctaves", APropertyName, true))
    PropertyChangedOf(this, "Points_per_Oct");
}

KYX_IMPLEMENT_CLASS(TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap) {
  using C = TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap;
  b.Prop("Points_per_Oct", &C::Points_per_Oct, &C::Points_per_OctSet).NoDefault();
  b.Prop("NoiseResistance", &C::NoiseResistance, &C::NoiseResistanceSet).NoDefault();
  b.Prop("ReferenceFrequency", &C::ReferenceFrequency, &C::ReferenceFrequencySet).NoDefault();
  b.Prop("UnwrapBoundMin", &C::UnwrapBoundMin, &C::UnwrapBoundMinSet).NoDefault();
  b.Prop("UnwrapBoundMax", &C::UnwrapBoundMax, &C::UnwrapBoundMaxSet).NoDefault();
}

TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap(
    TComponent* AOwner)
    : inherited(AOwner) {}

double TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::Points_per_Oct() const {
  return PointsPerOctaveOf(Params()->StepInOctaves());
}

void TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::Points_per_OctSet(double AValue) {
  Params()->StepInOctavesSet(StepInOctavesOf(AValue));
}

double TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::NoiseResistance() const {
  return Params()->NoiseResistance();
}

// Needs no further action here: the parameters report the change, and the handler below clears the
// processors and announces it.
void TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::NoiseResistanceSet(double AValue) {
  Params()->NoiseResistanceSet(AValue);
}

double TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::ReferenceFrequency() const {
  return Params()->ReferenceFrequency();
}

void TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::ReferenceFrequencySet(double AValue) {
  Params()->ReferenceFrequencySet(AValue);
}

// In turns, as stored: -1 means -360 degrees.
double TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::UnwrapBoundMin() const {
  return Params()->UnwrapBoundGet(rbkMin);
}

void TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::UnwrapBoundMinSet(double AValue) {
  Params()->UnwrapBoundSet(rbkMin, AValue);
}

double TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::UnwrapBoundMax() const {
  return Params()->UnwrapBoundGet(rbkMax);
}

void TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::UnwrapBoundMaxSet(double AValue) {
  Params()->UnwrapBoundSet(rbkMax, AValue);
}

void TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::ParamsChangedHandle(TObject* ASender, TObject* AReceiver,
                                                                            TObject* AInitiator,
                                                                            const std::string& APropertyName) {
  // Processors first, announcement second, as in the smoothing component.
  inherited::ParamsChangedHandle(ASender, AReceiver, AInitiator, APropertyName);
  // The two lists are paired by position and must keep the same order and length. Just the first
  // pair differs, where the step is announced as points per octave.
  static const TkyxPropertyNames observed = {"StepInOctaves", "UnwrapBoundMin", "UnwrapBoundMax",
                                             "ReferenceFrequency", "NoiseResistance"};
  static const TkyxPropertyNames announced = {"Points_per_Oct", "UnwrapBoundMin", "UnwrapBoundMax",
                                              "ReferenceFrequency", "NoiseResistance"};
  for (size_t i = 0; i < observed.size(); ++i)
    if (TkyxPersistent::PropertyChangeNameCheck(observed[i], APropertyName, true)) {
      PropertyChangedOf(this, announced[i]);
      // One change leads to at most one announcement.
      return;
    }
}

// --- Registration ---------------------------------------------------------------------------

namespace {

void Transform_Initialize() {
  // Registering the classes lets them be found by name, as when a stored form is loaded.
  RegisterClass(TkyxGraphDataSource_DataSeries_SmoothingByOctaves::StaticClass());
  RegisterClass(TkyxGraphDataSource_DataSeries_SmoothingAndUnwrap::StaticClass());
}

}  // namespace

void kyxGraphData_Transform_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The test makes repeated calls harmless, so several units may each ask for the registration.
  if (!units->IsUnitRegistered("kyxGraphData_Transform"))
    units->UnitRegister("kyxGraphData_Transform", &Transform_Initialize, nullptr, 2, false);
}

}  // namespace kyx
