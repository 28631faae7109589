/*
 * Computes the values of window functions such as Hann, Blackman, flat-top, Kaiser and Tukey, of
 * number sequences and of frequency weighting curves, and either writes them out or multiplies a
 * buffer by them. Callers come in through Generate and Multiply, which check the range and hand
 * over to GenerateInternal and MultiplyInternal. Most window classes supply only the generating
 * half and multiply through MultiplyByGenerated, which works in small stack blocks. A caller may
 * ask for a slice of the window, so positions count from the start of the whole window and no
 * state is kept between calls. The constructors work out the constant factors once.
 */
#include "lib/Math/kyxWindowFunctions.h"

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxFlattopNewType, "ftntHFT70", "ftntHFT95", "ftntHFT90D", "ftntHFT116D", "ftntHFT144D",
                  "ftntHFT169D", "ftntHFT196D", "ftntHFT223D", "ftntHFT248D")
KYX_ENUM_TYPEINFO(TkyxFrequencyWeightingCurveType, "fwctFlat", "fwctA", "fwctB", "fwctC", "fwctD", "fwctITUR468")

namespace {

constexpr double KPi = 3.141592653589793;
constexpr double KTwoPi = 6.283185307179586;
// Values are produced into a stack block of this many when a buffer is
// multiplied, so multiplying allocates nothing.
constexpr int32_t KBlock = 256;

// The phase step of the symmetric windows; unused for one point.
double SymmetricStep(int32_t ALength) { return ALength > 1 ? KTwoPi / double(ALength - 1) : 0.0; }

}  // namespace

// --- Base ------------------------------------------------------------------------

TkyxWindowFunctionGenerator::TkyxWindowFunctionGenerator(int32_t ALength) : FLength(ALength) {
  // Length 1 is legal, and each formula that divides by length minus one has to handle it
  // separately. Length 0 is not.
  KYX_ASSERT(ALength >= 1);
}

// Gives, for example, "Hann(N=1024, Alpha=0.5)". Both parts can be replaced by a derived class, so
// the text identifies the shape as well as its settings.
std::string TkyxWindowFunctionGenerator::IdentGet() const { return Format("%s(%s)", {NameGet(), ParamsGet()}); }

// Guards the public entry points; the Internal methods rely on it and do not check again. At least
// one value must be requested, which lets RegularSequence write its first value without testing
// the count.
void TkyxWindowFunctionGenerator::RangeCheck(int32_t APositionFrom, int32_t ACount) const {
  KYX_ASSERT(APositionFrom >= 0);
  KYX_ASSERT(ACount >= 1);
  // The sum is formed in 64 bits because two large int32_t values could overflow before the
  // comparison.
  KYX_ASSERT(int64_t(APositionFrom) + int64_t(ACount) <= int64_t(FLength));
}

// ABuffer[0] belongs to window position APositionFrom, not to position 0, so a long signal can be
// windowed piece by piece with the same generator.
void TkyxWindowFunctionGenerator::Multiply(double* ABuffer, int32_t APositionFrom, int32_t ACount) const {
  RangeCheck(APositionFrom, ACount);
  MultiplyInternal(ABuffer, APositionFrom, ACount);
}

void TkyxWindowFunctionGenerator::Generate(double* AValues, int32_t APositionFrom, int32_t ACount) const {
  RangeCheck(APositionFrom, ACount);
  GenerateInternal(AValues, APositionFrom, ACount);
}

// The values live in a local vector that is gone once this returns, so a handler must not keep a
// reference to them.
void TkyxWindowFunctionGenerator::Generate(const TkyxWindowFunctionGeneratorOutputHandleProcO& AHandleProc) const {
  const std::vector<double> values = ToArray();
  AHandleProc(values);
}

// Needs no RangeCheck: the constructor demands a length of at least 1, so the full range 0 to
// FLength is valid. Earlier contents of AValues are overwritten.
void TkyxWindowFunctionGenerator::GenerateArray(std::vector<double>& AValues) const {
  AValues.resize(size_t(FLength));
  GenerateInternal(AValues.data(), 0, FLength);
}

std::vector<double> TkyxWindowFunctionGenerator::ToArray() const {
  std::vector<double> values;
  GenerateArray(values);
  return values;
}

// The default is a window of ones, meant for Uniform and Rectangular alone. The assertion catches
// any other class that forgot its override and would otherwise quietly act as a rectangular
// window.
void TkyxWindowFunctionGenerator::GenerateInternal(double* AValues, int32_t, int32_t ACount) const {
  KYX_ASSERT(dynamic_cast<const TkyxWindowFunctionGenerator_Uniform*>(this) ||
             dynamic_cast<const TkyxWindowFunctionGenerator_Rectangular*>(this));
  std::fill(AValues, AValues + ACount, 1.0);
}

// Multiplying by ones changes nothing, so the buffer is left untouched. A new class must override
// this as well as GenerateInternal, or the assertion fires.
void TkyxWindowFunctionGenerator::MultiplyInternal(double*, int32_t, int32_t) const {
  KYX_ASSERT(dynamic_cast<const TkyxWindowFunctionGenerator_Uniform*>(this) ||
             dynamic_cast<const TkyxWindowFunctionGenerator_Rectangular*>(this));
}

std::string TkyxWindowFunctionGenerator::ParamsGet() const { return Format("N=%d", {FLength}); }

std::string TkyxWindowFunctionGenerator::NameGet() const {
  // The class name without the family prefix "TkyxWindowFunctionGenerator_".
  const std::string name = ClassName();
  // The prefix is 28 characters long, so a class name ending in "_Kaiser" gives "Kaiser". A name
  // of 28 characters or fewer is returned whole, as there would be nothing left after the cut.
  return name.size() > 28 ? name.substr(28) : name;
}

// Lets a class implement MultiplyInternal from its GenerateInternal alone. With ACount = 600 the
// blocks hold 256, 256 and 88 values. GenerateInternal must therefore give the right values from
// any starting position, since each block after the first starts inside the window.
void TkyxWindowFunctionGenerator::MultiplyByGenerated(double* ABuffer, int32_t APositionFrom, int32_t ACount) const {
  double block[KBlock];
  for (int32_t done = 0; done < ACount;) {
    const int32_t count = std::min(KBlock, ACount - done);
    // The position moves on with done while the block is refilled from its start; the buffer index
    // below has to use done + i to stay in step.
    GenerateInternal(block, APositionFrom + done, count);
    for (int32_t i = 0; i < count; ++i) ABuffer[done + i] *= block[i];
    done += count;
  }
}

const std::vector<std::string>& TkyxWindowFunctionGenerator::Registry() {
  // A function-local static is built once, on first use, and C++ makes that initialisation
  // thread-safe. Callers share one vector, so the returned reference stays valid.
  static const std::vector<std::string> registry = [] {
    std::vector<std::string> names = {"Uniform", "Blackman", "Hanning", "Flattop", "Kaiser", "Tukey"};
    // Sorting must come before std::unique, which removes only neighbouring duplicates. The result
    // runs from "Blackman" to "Uniform".
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }();
  return registry;
}

// --- Factories ---------------------------------------------------------------------

using IRefGenerator = TkyxWindowFunctionGenerator::IRefGenerator;

// The factories wrap a new object in an IRefGenerator and do no checking themselves. Argument
// limits are asserted in the constructors, so a bad value is reported while the object is being
// built.
IRefGenerator TkyxWindowFunctionGenerator::Uniform(int32_t ALength) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Uniform(ALength));
}
IRefGenerator TkyxWindowFunctionGenerator::Rectangular(int32_t ALength) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Rectangular(ALength));
}
IRefGenerator TkyxWindowFunctionGenerator::Hanning(int32_t ALength, double AAlpha) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Hanning(ALength, AAlpha));
}
IRefGenerator TkyxWindowFunctionGenerator::Blackman(int32_t ALength, double AAlpha) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Blackman(ALength, AAlpha));
}
IRefGenerator TkyxWindowFunctionGenerator::Flattop(int32_t ALength, bool ANormalized) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Flattop(ALength, ANormalized));
}
IRefGenerator TkyxWindowFunctionGenerator::FlattopNew(int32_t ALength, TkyxFlattopNewType AType) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_FlattopNew(ALength, AType));
}
IRefGenerator TkyxWindowFunctionGenerator::Kaiser(int32_t ALength, double AAlpha) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Kaiser(ALength, AAlpha));
}
IRefGenerator TkyxWindowFunctionGenerator::Tukey(int32_t ALength, double AAlpha) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Tukey(ALength, AAlpha));
}
IRefGenerator TkyxWindowFunctionGenerator::Sinc(int32_t ALength, double AFrequency, double ARatio) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Sinc(ALength, AFrequency, ARatio));
}
IRefGenerator TkyxWindowFunctionGenerator::HalfSpectrum(int32_t AFullSpectrumSize) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_HalfSpectrum(AFullSpectrumSize));
}
IRefGenerator TkyxWindowFunctionGenerator::Logariphmic(int32_t ALength, double AFrom, double ATo) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Logariphmic(ALength, AFrom, ATo));
}
IRefGenerator TkyxWindowFunctionGenerator::Arithmetic(int32_t ALength, double AA0, double ARatio) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Arithmetic(ALength, AA0, ARatio));
}
IRefGenerator TkyxWindowFunctionGenerator::Geometric(int32_t ALength, double AA0, double ARatio) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_Geometric(ALength, AA0, ARatio));
}
// Takes no length: the number of points follows from the frequency limits and the step, as worked
// out by GridOf. GridLengthGet tells a caller that number beforehand.
IRefGenerator TkyxWindowFunctionGenerator::FrequenciesByOctave(double AStartingFrequency, double AEndingFrequency,
                                                               double AStepInOctaves, double AReferenceFrequency) {
  return IRefGenerator(new TkyxWindowFunctionGenerator_FrequenciesByOctave(AStartingFrequency, AEndingFrequency,
                                                                           AStepInOctaves, AReferenceFrequency));
}
IRefGenerator TkyxWindowFunctionGenerator::FrequencyWeightingCurve(TkyxFrequencyWeightingCurveType ACurve,
                                                                   double AStartingFrequency, double AStep,
                                                                   int32_t ALength) {
  return IRefGenerator(
      new TkyxWindowFunctionGenerator_FrequencyWeightingCurve(ACurve, AStartingFrequency, AStep, ALength));
}

// --- Cosine sums ---------------------------------------------------------------------

TkyxWindowFunctionGenerator_CosineSum::TkyxWindowFunctionGenerator_CosineSum(int32_t ALength)
    : TkyxWindowFunctionGenerator(ALength), FdW(SymmetricStep(ALength)), FPhase0(ALength == 1 ? KPi : 0.0) {}

// Serves all the cosine windows, so a class derived from this one has to supply only
// GenerateInternal.
void TkyxWindowFunctionGenerator_CosineSum::MultiplyInternal(double* ABuffer, int32_t APositionFrom,
                                                             int32_t ACount) const {
  MultiplyByGenerated(ABuffer, APositionFrom, ACount);
}

TkyxWindowFunctionGenerator_Hanning::TkyxWindowFunctionGenerator_Hanning(int32_t ALength, double AAlpha)
    : TkyxWindowFunctionGenerator_CosineSum(ALength), FAlpha(AAlpha), FA2(1.0 - AAlpha) {
  // The smallest value of the window is Alpha - (1 - Alpha) = 2·Alpha - 1, so the lower limit of
  // 0.5 keeps it from going negative. Staying below 1 keeps the cosine term present.
  KYX_ASSERT(AAlpha >= 0.5 && AAlpha < 1.0);
}

void TkyxWindowFunctionGenerator_Hanning::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                           int32_t ACount) const {
  // The weights add up to 1, so the peak, where the cosine is -1, is 1. With Alpha = 0.5 and five
  // points the values are 0, 0.5, 1, 0.5, 0; with Alpha = 0.54 the ends stand at 0.08. A one-point
  // window has its phase at π and so yields the peak value rather than the edge.
  for (int32_t i = 0; i < ACount; ++i) AValues[i] = FAlpha - FA2 * std::cos(PhaseOf(APositionFrom + i, FdW));
}

std::string TkyxWindowFunctionGenerator_Hanning::ParamsGet() const {
  return Format("%s, Alpha=%g", {TkyxWindowFunctionGenerator::ParamsGet(), FAlpha});
}

std::string TkyxWindowFunctionGenerator_Hanning::NameGet() const {
  // Compared with a tolerance, so that an Alpha obtained by calculation still gets the familiar
  // name. Other values fall back to the general one.
  if (std::fabs(FAlpha - 0.5) < 1e-10) return "Hann";
  if (std::fabs(FAlpha - 0.54) < 1e-10) return "Hamming";
  return "Hanning";
}

// The three weights add up to 1, which is the peak, and FA0 - FA1 + FA2 is 0, which is the value
// at both ends. Alpha = 0.16 gives 0.42, 0.5 and 0.08.
TkyxWindowFunctionGenerator_Blackman::TkyxWindowFunctionGenerator_Blackman(int32_t ALength, double AAlpha)
    : TkyxWindowFunctionGenerator_CosineSum(ALength),
      FAlpha(AAlpha),
      FA0((1.0 - AAlpha) / 2.0),
      FA1(0.5),
      FA2(AAlpha / 2.0),
      FdW2(2.0 * SymmetricStep(ALength)) {
  KYX_ASSERT(AAlpha > 0.0 && AAlpha < 0.5);
}

void TkyxWindowFunctionGenerator_Blackman::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                            int32_t ACount) const {
  for (int32_t i = 0; i < ACount; ++i) {
    const int32_t n = APositionFrom + i;
    // PhaseOf brings in π once for a one-point window, but the second harmonic needs 2π there,
    // hence the extra FPhase0. For longer windows FPhase0 is 0 and drops out.
    AValues[i] = FA0 - FA1 * std::cos(PhaseOf(n, FdW)) + FA2 * std::cos(PhaseOf(n, FdW2) + FPhase0);
  }
}

std::string TkyxWindowFunctionGenerator_Blackman::ParamsGet() const {
  return Format("%s, Alpha=%g", {TkyxWindowFunctionGenerator::ParamsGet(), FAlpha});
}

TkyxWindowFunctionGenerator_Flattop::TkyxWindowFunctionGenerator_Flattop(int32_t ALength, bool ANormalized)
    : TkyxWindowFunctionGenerator_CosineSum(ALength),
      FNormalized(ANormalized),
      FdW2(2.0 * SymmetricStep(ALength)),
      FdW3(3.0 * SymmetricStep(ALength)),
      FdW4(4.0 * SymmetricStep(ALength)) {}

void TkyxWindowFunctionGenerator_Flattop::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                           int32_t ACount) const {
  for (int32_t i = 0; i < ACount; ++i) {
    const int32_t n = APositionFrom + i;
    // The k-th harmonic of a one-point window sits at k·π.
    double value = 1.0 - 1.93 * std::cos(PhaseOf(n, FdW)) + 1.29 * std::cos(PhaseOf(n, FdW2) + FPhase0) -
                   0.388 * std::cos(PhaseOf(n, FdW3) + 2.0 * FPhase0) +
                   0.032 * std::cos(PhaseOf(n, FdW4) + 3.0 * FPhase0);
    // 4.64 is 1 + 1.93 + 1.29 + 0.388 + 0.032, the height reached where all the terms add up, so
    // the normalised window peaks at 1. If a coefficient changes, this number must change with it.
    if (FNormalized) value /= 4.64;
    AValues[i] = value;
  }
}

std::string TkyxWindowFunctionGenerator_Flattop::ParamsGet() const {
  return TkyxWindowFunctionGenerator::ParamsGet() + (FNormalized ? "{/Norm}" : "");
}

TkyxWindowFunctionGenerator_FlattopNew::TkyxWindowFunctionGenerator_FlattopNew(int32_t ALength,
                                                                               TkyxFlattopNewType AType)
    : TkyxWindowFunctionGenerator_CosineSum(ALength), FType(AType) {
  FCoeffs = LCoeffsGet(AType);
}

// The list holds the weights of harmonics 0, 1, 2 and so on with their signs included, so
// GenerateInternal only adds. Its length sets the number of harmonics, and a new type needs just
// another case here.
std::vector<double> TkyxWindowFunctionGenerator_FlattopNew::LCoeffsGet(TkyxFlattopNewType AType) const {
  switch (AType) {
    case ftntHFT70:
      return {1.0, -1.90796, 1.07349, -0.18199};
    case ftntHFT95:
      return {1.0, -1.9383379, 1.3045202, -0.402827, 0.0350665};
    case ftntHFT90D:
      return {1.0, -1.942604, 1.340318, -0.440811, 0.043097};
    case ftntHFT116D:
      return {1.0, -1.9575375, 1.4780705, -0.6367431, 0.1228389, -0.0066288};
    case ftntHFT144D:
      return {1.0, -1.96760033, 1.57983607, -0.81123644, 0.22583558, -0.02773848, 0.0009036};
    case ftntHFT169D:
      return {1.0, -1.97441842, 1.65409888, -0.95788186, 0.3367342, -0.06364621, 0.00521942, -0.00010599};
    case ftntHFT196D:
      return {1.0,          -1.97928042,  1.710288951, -1.081629853, 0.448734314,
              -0.112376628, 0.015122992, -0.000871252, 0.000011896};
    case ftntHFT223D:
      return {1.0,           -1.98298997309, 1.75556083063, -1.19037717712, 0.56155440797,
              -0.17296769663, 0.03233247087, -0.00324954578, 0.0001380104,  -0.00000132725};
    case ftntHFT248D:
      return {1.0,           -1.985844164102, 1.791176438506, -1.282075284005, 0.667777530266, -0.240160796576,
              0.056656381764, -0.008134974479, 0.00062454465,  -0.000019808998, 0.000000132974};
  }
  // Reached only when AType holds a value outside the cases above, such as a number cast to the
  // enum.
  throw EkyxCaseExpressionNotHandled(Format("%s.LCoeffsGet, Type: %d", {ClassName(), int32_t(AType)}));
}

void TkyxWindowFunctionGenerator_FlattopNew::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                              int32_t ACount) const {
  const int32_t K = int32_t(FCoeffs.size());
  for (int32_t i = 0; i < ACount; ++i) {
    const int32_t n = APositionFrom + i;
    double value = FCoeffs[0];
    // Multiplying the whole phase by k also scales the π of a one-point window to k·π, so no
    // separate FPhase0 term is needed as in Flattop. The sum is not normalised: for ftntHFT70 the
    // peak is 1 + 1.90796 + 1.07349 + 0.18199 = 4.16344.
    for (int32_t k = 1; k < K; ++k) value += FCoeffs[size_t(k)] * std::cos(double(k) * PhaseOf(n, FdW));
    AValues[i] = value;
  }
}

std::string TkyxWindowFunctionGenerator_FlattopNew::ParamsGet() const {
  return Format("%s{:%d}", {TkyxWindowFunctionGenerator::ParamsGet(), int32_t(FType)});
}

// --- Kaiser ----------------------------------------------------------------------------

double TkyxWindowFunctionGenerator_Kaiser::BesselI0(double z) {
  double sum = 1.0, term = 1.0;
  for (int k = 1;; ++k) {
    const double q = z / (2.0 * k);
    term *= q * q;
    sum += term;
    // A term this small compared with the sum is far below the resolution of a double, so adding
    // more would not change the result. For z = 0 the first term is already 0 and the loop ends
    // with 1.
    if (term < 1e-21 * sum) break;
  }
  return sum;
}

TkyxWindowFunctionGenerator_Kaiser::TkyxWindowFunctionGenerator_Kaiser(int32_t ALength, double AAlpha)
    : TkyxWindowFunctionGenerator(ALength), FAlpha(AAlpha) {
  KYX_ASSERT(AAlpha > 0.0);
  FBeta = KPi * AAlpha;
  // Dividing by I₀ at the centre of the window, where its argument is largest, makes the peak 1.
  FK1 = 1.0 / BesselI0(FBeta);
  FKL = ALength > 1 ? 1.0 / double(ALength - 1) : 0.0;
  F2KL = 2.0 * FKL;
  // The last index of the lower half, the middle sample included when there is one: 2 for five
  // points and 1 for four. LowerHalfValue accepts indices up to this one.
  FSymmetryCenter = (ALength - 1) / 2;
  FSymmetryHalfLength = ALength / 2;
  // Mathematically this factor is 1 for any length above 1. Building it from the same product that
  // LowerHalfValue subtracts makes x come out as 0 in the middle of an odd window.
  FSymmetryFactor = double(FSymmetryCenter) * F2KL;
  // An even length has no middle sample; its centre lies half a step further on. For four points
  // this gives 1·2/3 + 1/3 = 1.
  if (FSymmetryCenter != FSymmetryHalfLength) FSymmetryFactor += FKL;
}

double TkyxWindowFunctionGenerator_Kaiser::LowerHalfValue(int32_t n) const {
  KYX_ASSERT(n >= 0 && n <= FSymmetryCenter);
  if (FLength == 1) return 1.0;
  // x is the distance from the centre, 1 at the edge and 0 in the middle. Five points give x = 1,
  // 0.5 and 0 for n = 0, 1 and 2, and the upper half is mirrored by the caller.
  const double x = FSymmetryFactor - double(n) * F2KL;
  // For some even lengths FSymmetryFactor rounds to one unit in the last
  // place above 1, which would put a tiny negative number under the root at
  // the two ends; their true value is FK1·I₀(0) = FK1.
  const double r = std::max(0.0, 1.0 - x * x);
  return FK1 * BesselI0(FBeta * std::sqrt(r));
}

// Values above the centre are copied from their mirror image, which saves Bessel sums and makes
// both halves equal to the last bit. A mirror index is below n, so if it lies in the requested
// range it has already been written.
void TkyxWindowFunctionGenerator_Kaiser::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                          int32_t ACount) const {
  for (int32_t i = 0; i < ACount; ++i) {
    const int32_t n = APositionFrom + i;
    if (n <= FSymmetryCenter) {
      AValues[i] = LowerHalfValue(n);
    } else {
      const int32_t mirror = FLength - 1 - n;
      // The mirror may lie before the requested range and then has to be computed. With nine
      // points, starting at 3, n = 5 copies the value of 3 from AValues[0], while n = 6 mirrors to
      // 2 and is calculated.
      AValues[i] = mirror >= APositionFrom ? AValues[mirror - APositionFrom] : LowerHalfValue(mirror);
    }
  }
}

void TkyxWindowFunctionGenerator_Kaiser::MultiplyInternal(double* ABuffer, int32_t APositionFrom,
                                                          int32_t ACount) const {
  MultiplyByGenerated(ABuffer, APositionFrom, ACount);
}

std::string TkyxWindowFunctionGenerator_Kaiser::ParamsGet() const {
  return Format("N=%d, Alpha=%g", {FLength, FAlpha});
}

// --- Tukey -----------------------------------------------------------------------------

TkyxWindowFunctionGenerator_Tukey::TkyxWindowFunctionGenerator_Tukey(int32_t ALength, double AAlpha)
    : TkyxWindowFunctionGenerator(ALength), FAlpha(AAlpha) {
  KYX_ASSERT(AAlpha >= 0.0);
  KYX_ASSERT(AAlpha <= 1.0);
  // h is the length of each tapered end in samples, not necessarily whole. With 11 points and
  // Alpha = 0.5 it is 2.5, so samples 0 to 2 rise, 3 to 7 are 1 and 8 to 10 fall.
  const double h = AAlpha * double(ALength - 1) / 2.0;
  FIndexBound1 = int32_t(std::ceil(h));
  FIndexBound2 = int32_t(std::floor(double(ALength - 1) - h)) + 1;
  // FIndexBound1 is 0 just when h is 0, for Alpha = 0 or a single point. Then no sample lies in a
  // taper and the division must be avoided.
  FIndexFactor = FIndexBound1 > 0 ? 1.0 / h : h;
  FIndexBound1Factor = -1.0;
  // The falling side needs (n - (N - 1) + h) / h, which simplifies to n / h + 1 - 2 / Alpha. For
  // Alpha = 0.5 the offset is -3, so n = 10 gives 10·0.4 - 3 = 1 and a value of 0. With Alpha = 0
  // there is no falling side, and the test keeps the division from running.
  FIndexBound2Factor = FIndexBound2 < ALength ? 1.0 - 2.0 / AAlpha : 0.0;
}

// The cosine argument runs from -π to 0 on the rising side and from 0 to π on the falling side, so
// both tapers reach 0 at the outer samples and meet the flat part at 1. Alpha = 1 leaves a Hann
// shape.
void TkyxWindowFunctionGenerator_Tukey::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                         int32_t ACount) const {
  for (int32_t i = 0; i < ACount; ++i) {
    const int32_t n = APositionFrom + i;
    if (n < FIndexBound1)
      AValues[i] = 0.5 * (1.0 + std::cos(KPi * (double(n) * FIndexFactor + FIndexBound1Factor)));
    else if (n < FIndexBound2)
      AValues[i] = 1.0;
    else
      AValues[i] = 0.5 * (1.0 + std::cos(KPi * (double(n) * FIndexFactor + FIndexBound2Factor)));
  }
}

void TkyxWindowFunctionGenerator_Tukey::MultiplyInternal(double* ABuffer, int32_t APositionFrom,
                                                         int32_t ACount) const {
  MultiplyByGenerated(ABuffer, APositionFrom, ACount);
}

std::string TkyxWindowFunctionGenerator_Tukey::ParamsGet() const {
  return Format("N=%d, Alpha=%g", {FLength, FAlpha});
}

// --- Sinc ------------------------------------------------------------------------------

TkyxWindowFunctionGenerator_Sinc::TkyxWindowFunctionGenerator_Sinc(int32_t ALength, double AFrequency, double ARatio)
    : TkyxWindowFunctionGenerator(ALength), FFrequency(AFrequency), FRatio(ARatio) {
  // An odd length puts the centre exactly on a sample, with as many points before it as after.
  KYX_ASSERT(ALength % 2 == 1);
  KYX_ASSERT(ARatio != 0.0);
  // The frequency is a fraction of the sampling rate, so 0.5 is the highest one a sampled signal
  // can hold.
  KYX_ASSERT(AFrequency > 0.0 && AFrequency <= 0.5);
  FIndexZero = (ALength - 1) / 2;
  KYX_ASSERT(FIndexZero == ALength - ALength / 2 - 1);
  FFrequencyW = KTwoPi * AFrequency;
  FRatioW = ARatio / KPi;
  FRatioW0 = 2.0 * AFrequency * ARatio;
  // The index sum of any mirrored pair, which GenerateInternal uses to find the partner of a
  // sample in the upper half.
  FSymmetryLength = 2 * FIndexZero;
}

double TkyxWindowFunctionGenerator_Sinc::LowerHalfValue(int32_t n) const {
  KYX_ASSERT(n >= 0 && n <= FIndexZero);
  // At the centre the formula below would be 0/0, so its limit 2·f·r is returned instead. With f =
  // 0.25 and r = 1 the centre is 0.5 and its neighbours are 1/π, about 0.318.
  if (n == FIndexZero) return FRatioW0;
  const double d = double(n - FIndexZero);
  return FRatioW * std::sin(FFrequencyW * d) / d;
}

// Uses the mirroring of the Kaiser generator: upper values are copied when the partner is inside
// the requested range and computed otherwise.
void TkyxWindowFunctionGenerator_Sinc::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                        int32_t ACount) const {
  for (int32_t i = 0; i < ACount; ++i) {
    const int32_t n = APositionFrom + i;
    if (n <= FIndexZero) {
      AValues[i] = LowerHalfValue(n);
    } else {
      const int32_t mirror = FSymmetryLength - n;
      AValues[i] = mirror >= APositionFrom ? AValues[mirror - APositionFrom] : LowerHalfValue(mirror);
    }
  }
}

void TkyxWindowFunctionGenerator_Sinc::MultiplyInternal(double* ABuffer, int32_t APositionFrom,
                                                        int32_t ACount) const {
  MultiplyByGenerated(ABuffer, APositionFrom, ACount);
}

std::string TkyxWindowFunctionGenerator_Sinc::ParamsGet() const {
  return Format("N=%d, f=%g, r=%g", {FLength, FFrequency, FRatio});
}

// --- Half spectrum -----------------------------------------------------------------------

void TkyxWindowFunctionGenerator_HalfSpectrum::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                                int32_t ACount) const {
  // Bins 0 and m keep their weight, those between are doubled and the rest are cleared, so the
  // lower half stands in for its mirrored partners as well. A size of 8 gives 1, 2, 2, 2, 1, 0, 0,
  // 0.
  const int32_t m = FLength / 2;
  for (int32_t i = 0; i < ACount; ++i) {
    const int32_t n = APositionFrom + i;
    AValues[i] = (n == 0 || n == m) ? 1.0 : (n < m ? 2.0 : 0.0);
  }
}

void TkyxWindowFunctionGenerator_HalfSpectrum::MultiplyInternal(double* ABuffer, int32_t APositionFrom,
                                                                int32_t ACount) const {
  MultiplyByGenerated(ABuffer, APositionFrom, ACount);
}

// --- Logarithmic -------------------------------------------------------------------------

TkyxWindowFunctionGenerator_Logariphmic::TkyxWindowFunctionGenerator_Logariphmic(int32_t ALength, double AFrom,
                                                                                 double ATo)
    : TkyxWindowFunctionGenerator(ALength), FFrom(AFrom), FTo(ATo) {
  // The step divides by the length minus one, so a single point is not possible here.
  KYX_ASSERT(ALength > 1);
  // Logarithmic spacing needs positive ends; others would yield NaN values.
  KYX_ASSERT(AFrom > 0.0);
  KYX_ASSERT(ATo > 0.0);
  const double invLn2 = 1.0 / std::log(2.0);
  FFromLog = std::log(AFrom) * invLn2;
  // The step is constant in octaves (logarithm to base 2). From 1 to 8 in four points it is 1,
  // giving 1, 2, 4, 8; if the start is above the end the step is negative and the values fall.
  FLogStep = (std::log(ATo) * invLn2 - FFromLog) / double(ALength - 1);
}

void TkyxWindowFunctionGenerator_Logariphmic::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                               int32_t ACount) const {
  for (int32_t i = 0; i < ACount; ++i) {
    const int32_t n = APositionFrom + i;
    // The two ends return the given limits directly, because going through the logarithm and back
    // could change their last digits.
    if (n == 0)
      AValues[i] = FFrom;
    else if (n == FLength - 1)
      AValues[i] = FTo;
    else
      AValues[i] = std::exp2(FFromLog + double(n) * FLogStep);
  }
}

void TkyxWindowFunctionGenerator_Logariphmic::MultiplyInternal(double* ABuffer, int32_t APositionFrom,
                                                               int32_t ACount) const {
  MultiplyByGenerated(ABuffer, APositionFrom, ACount);
}

std::string TkyxWindowFunctionGenerator_Logariphmic::ParamsGet() const {
  return Format("%s, From=%g, To=%g", {TkyxWindowFunctionGenerator::ParamsGet(), FFrom, FTo});
}

// --- Regular sequences -----------------------------------------------------------------------

TkyxWindowFunctionGenerator_RegularSequence::TkyxWindowFunctionGenerator_RegularSequence(int32_t ALength, double AA0,
                                                                                         double ARatio)
    : TkyxWindowFunctionGenerator(ALength), FA0(AA0), FRatio(ARatio) {
  // The arithmetic sequence divides by the ratio, and a geometric one would be 0 after its first
  // value.
  KYX_ASSERT(ARatio != 0.0);
}

// Derived sequences must replace this step or GenerateInternal; reaching it reports the class that
// did neither.
void TkyxWindowFunctionGenerator_RegularSequence::NextValueGenerate(double, double&) const {
  const std::string message = ClassName() + ".NextValueGenerate: not implemented";
  KYX_ASSERT_MSG(false, message.c_str());
}

// Each value is made from the previous one, so a range that starts later first replays the steps
// from A0 and costs more the further in it begins. The step takes its input by value, which is why
// the same variable may serve as input and output.
void TkyxWindowFunctionGenerator_RegularSequence::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                                   int32_t ACount) const {
  double x = FA0;
  for (int32_t p = 0; p < APositionFrom; ++p) NextValueGenerate(x, x);
  AValues[0] = x;
  for (int32_t i = 1; i < ACount; ++i) NextValueGenerate(AValues[i - 1], AValues[i]);
}

// Carries the running value in x and does not use MultiplyByGenerated, which would replay the
// sequence from A0 for every block.
void TkyxWindowFunctionGenerator_RegularSequence::MultiplyInternal(double* ABuffer, int32_t APositionFrom,
                                                                   int32_t ACount) const {
  double x = FA0;
  for (int32_t p = 0; p < APositionFrom; ++p) NextValueGenerate(x, x);
  for (int32_t i = 0; i < ACount; ++i) {
    if (i > 0) NextValueGenerate(x, x);
    ABuffer[i] *= x;
  }
}

std::string TkyxWindowFunctionGenerator_RegularSequence::ParamsGet() const {
  return Format("%s, A0=%g, R=%g {Ai=A0*R^i}", {TkyxWindowFunctionGenerator::ParamsGet(), FA0, FRatio});
}

TkyxWindowFunctionGenerator_Arithmetic::TkyxWindowFunctionGenerator_Arithmetic(int32_t ALength, double AA0,
                                                                               double ARatio)
    : TkyxWindowFunctionGenerator_RegularSequence(ALength, AA0, ARatio) {
  // Looks for a whole index at which the sequence passes through zero. That index may be negative,
  // lying before the first point: A0 = 1 with a step of 0.5 gives -2.
  const double b = double(Round(-AA0 / ARatio));
  // The tolerance is relative to the step's size, whatever its sign.
  if (std::fabs(b * ARatio + AA0) <= std::fabs(ARatio) * 1e-12) {
    FZeroCrossing = true;
    FZeroIndex = int64_t(b);
  }
}

// Counting from the zero index makes that value exactly 0. With A0 = -0.3 and a step of 0.1 the
// plain formula gives about 5.6e-17 at n = 3, while (3 - 3)·0.1 is 0. Each value comes from its
// index, so rounding errors do not build up.
double TkyxWindowFunctionGenerator_Arithmetic::ValueAt(int64_t n) const {
  return FZeroCrossing ? double(n - FZeroIndex) * FRatio : FA0 + double(n) * FRatio;
}

// Recovers the index from the value by rounding and then evaluates the next index directly, so an
// error in AX is not passed on. For A0 = 0 and a step of 0.1, an AX near 0.3 gives k = 3 and the
// result is the value at 4.
void TkyxWindowFunctionGenerator_Arithmetic::NextValueGenerate(double AX, double& AY) const {
  const int64_t k = Round((AX - FA0) / FRatio);
  AY = ValueAt(k + 1);
}

// Replaces the step-by-step walk of the base class, so a late starting position costs nothing
// extra.
void TkyxWindowFunctionGenerator_Arithmetic::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                              int32_t ACount) const {
  for (int32_t i = 0; i < ACount; ++i) AValues[i] = ValueAt(int64_t(APositionFrom) + i);
}

void TkyxWindowFunctionGenerator_Arithmetic::MultiplyInternal(double* ABuffer, int32_t APositionFrom,
                                                              int32_t ACount) const {
  for (int32_t i = 0; i < ACount; ++i) ABuffer[i] *= ValueAt(int64_t(APositionFrom) + i);
}

std::string TkyxWindowFunctionGenerator_Arithmetic::ParamsGet() const {
  return Format("%s, A0=%g, R=%g {Ai=A0+R*i}", {TkyxWindowFunctionGenerator::ParamsGet(), FA0, FRatio});
}

TkyxWindowFunctionGenerator_Geometric::TkyxWindowFunctionGenerator_Geometric(int32_t ALength, double AA0,
                                                                             double ARatio)
    : TkyxWindowFunctionGenerator_RegularSequence(ALength, AA0, ARatio) {
  // From 0 every further product would be 0 as well.
  KYX_ASSERT(AA0 != 0.0);
}

void TkyxWindowFunctionGenerator_Geometric::NextValueGenerate(double AX, double& AY) const { AY = AX * FRatio; }

// Lays a geometric grid through the reference frequency and fits it to the limits, with a
// tolerance of a tenth of a step at either end. For 100 to 1000 Hz in steps of one octave and
// reference 1000, the grid is 125, 250, 500, 1000.
TkyxWindowFunctionGenerator_FrequenciesByOctave::TGrid TkyxWindowFunctionGenerator_FrequenciesByOctave::GridOf(
    double AStartingFrequency, double AEndingFrequency, double AStepInOctaves, double AReferenceFrequency) {
  KYX_ASSERT(AStartingFrequency > 0.0 && AEndingFrequency > 0.0 && AReferenceFrequency > 0.0);
  KYX_ASSERT(AStepInOctaves > 0.0);
  const double R = std::pow(2.0, AStepInOctaves);
  const double lnR = std::log(R);
  const double tenth = std::pow(2.0, AStepInOctaves / 10.0);
  // The number of steps from the reference down to a grid point at or below the start; negative if
  // the reference lies lower. In the example log2(10) = 3.32 becomes 4, and A0 is 1000 / 16 =
  // 62.5.
  const double b = std::ceil(std::log(AReferenceFrequency / AStartingFrequency) / lnR);
  double A0 = AReferenceFrequency * std::pow(R, -b);
  // Moves up one step if the point is more than a tenth of a step below the start: 100 is above
  // 62.5·1.072 = 67, so A0 becomes 125. With a start of 130 the grid point 125 is near enough and
  // stays, so the first value can lie slightly below the requested start.
  if (AStartingFrequency > A0 * tenth) A0 *= R;
  double N = std::ceil(std::log(AEndingFrequency / A0) / lnR + 1.0);
  // The rounding up above puts the last point at or beyond the end, and it is dropped if it
  // overshoots by more than a tenth of a step. With an end of 900 the point 1000 exceeds 965 and
  // goes; with 950 it is below 1018 and stays, to be limited by NextValueGenerate. This also
  // removes an extra point caused by rounding in the logarithm.
  if (A0 * std::pow(R, N - 1.0) > AEndingFrequency * tenth) N -= 1.0;
  return TGrid{int32_t(N), A0, R};
}

// An end far enough below the start gives a count of 0 or less, reported here as 0. The
// constructor passes the raw count on, and the base class asserts that it is at least 1, so
// callers can ask here first.
int32_t TkyxWindowFunctionGenerator_FrequenciesByOctave::GridLengthGet(double AStartingFrequency,
                                                                       double AEndingFrequency,
                                                                       double AStepInOctaves,
                                                                       double AReferenceFrequency) {
  return std::max(GridOf(AStartingFrequency, AEndingFrequency, AStepInOctaves, AReferenceFrequency).Length, 0);
}

// Delegates so that the grid is computed once, although the base class needs its length, first
// value and ratio separately.
TkyxWindowFunctionGenerator_FrequenciesByOctave::TkyxWindowFunctionGenerator_FrequenciesByOctave(
    double AStartingFrequency, double AEndingFrequency, double AStepInOctaves, double AReferenceFrequency)
    : TkyxWindowFunctionGenerator_FrequenciesByOctave(
          GridOf(AStartingFrequency, AEndingFrequency, AStepInOctaves, AReferenceFrequency), AEndingFrequency,
          AReferenceFrequency) {}

TkyxWindowFunctionGenerator_FrequenciesByOctave::TkyxWindowFunctionGenerator_FrequenciesByOctave(
    const TGrid& AGrid, double AEndingFrequency, double AReferenceFrequency)
    : TkyxWindowFunctionGenerator_Geometric(AGrid.Length, AGrid.A0, AGrid.Ratio),
      FEndingFrequency(AEndingFrequency),
      FReferenceFrequency(AReferenceFrequency) {}

// Limits a last point that GridOf let through slightly beyond the end. With an end of 950 the
// sequence is 125, 250, 500, 950. The inherited generating and multiplying loops call this, so the
// limit applies to both.
void TkyxWindowFunctionGenerator_FrequenciesByOctave::NextValueGenerate(double AX, double& AY) const {
  AY = std::min(AX * FRatio, FEndingFrequency);
}

std::string TkyxWindowFunctionGenerator_FrequenciesByOctave::ParamsGet() const {
  return TkyxWindowFunctionGenerator_RegularSequence::ParamsGet() + Format(", Ref=%g", {FReferenceFrequency});
}

// --- Frequency weighting ------------------------------------------------------------------------

namespace {

// Frequencies are in hertz and levels in decibels relative to 1 kHz. Rows must stay in strictly
// ascending order: the search in ITUR468Gain relies on it, and two equal frequencies would make an
// interpolation divisor 0.
struct TITUR468Row {
  double Frequency, Level;
};

// Rows 3 to 23 are the response table of ITU-R BS.468; the others support
// the interpolation at the two ends.
constexpr TITUR468Row KITUR468[] = {
    {-60, -48.0},  {-30, -42.0},  {0, -35.9},     {31.5, -29.9},   {63, -23.9},    {100, -19.8},   {200, -13.8},
    {400, -7.8},   {800, -1.9},   {1000, 0.0},    {2000, 5.6},     {3150, 9.0},    {4000, 10.5},   {5000, 11.7},
    {6300, 12.2},  {7100, 12.0},  {8000, 11.4},   {9000, 10.1},    {10000, 8.1},   {12500, 0.0},   {14000, -5.3},
    {16000, -11.7}, {20000, -22.2}, {31500, -42.7}, {43000, -63.2}, {68000, -104.2}};

// Interpolates the level in decibels with a cubic through four table rows, two at or below f and
// two above, and then converts it to a factor. Frequencies outside 0 to 31500 Hz give a gain of 0.
double ITUR468Gain(double f) {
  if (f < 0.0 || f > KITUR468[23].Frequency) return 0.0;
  // Finds the first row above f. The range test keeps i between 3 (f = 0) and 24 (f = 31500), so
  // rows i - 2 to i + 1 are always within the table; changing its rows means revisiting the index
  // 23 as well.
  int i = 0;
  while (KITUR468[i].Frequency <= f) ++i;
  double level = 0.0;
  for (int a = i - 2; a <= i + 1; ++a) {
    // The Lagrange weight of row a: 1 at its own frequency and 0 at the other three. A table
    // frequency therefore returns its tabulated level; 1000 Hz gives 0 dB and a gain of 1.
    double basis = 1.0;
    for (int b = i - 2; b <= i + 1; ++b)
      if (b != a) basis *= (f - KITUR468[b].Frequency) / (KITUR468[a].Frequency - KITUR468[b].Frequency);
    level += basis * KITUR468[a].Level;
  }
  // Equals 10 to the power level / 20, so -19.8 dB at 100 Hz becomes about 0.102.
  return std::exp(level * std::log(10.0) / 20.0);
}

// The A and C weightings of IEC 61672-1 from the pole frequencies it defines
// (its equations E.1 to E.6): 20.598997, 107.65265, 737.86223 and
// 12194.217 Hz. Rounded poles move the curve by up to 0.08 dB near 20 Hz,
// more than the standard's tables allow. Both curves are divided by their
// own value at 1 kHz (A1000 and C1000, about -2.000 and -0.062 dB), as the
// standard does, so that the normalisation carries no rounding of its own.
constexpr double CWeightingF1 = 20.598997;
constexpr double CWeightingF2 = 107.65265;
constexpr double CWeightingF3 = 737.86223;
constexpr double CWeightingF4 = 12194.217;

// Both of f² (hertz squared), not normalised.
double AWeighting(double f2) {
  constexpr double f1s = CWeightingF1 * CWeightingF1, f2s = CWeightingF2 * CWeightingF2;
  constexpr double f3s = CWeightingF3 * CWeightingF3, f4s = CWeightingF4 * CWeightingF4;
  // The outer poles count twice, so their factors stand outside the root, while the two inner ones
  // count once and share it.
  return f4s * f2 * f2 / ((f2 + f1s) * std::sqrt((f2 + f2s) * (f2 + f3s)) * (f2 + f4s));
}

// The A curve without its two inner poles and the rise that goes with them.
double CWeighting(double f2) {
  constexpr double f1s = CWeightingF1 * CWeightingF1, f4s = CWeightingF4 * CWeightingF4;
  return f4s * f2 / ((f2 + f1s) * (f2 + f4s));
}

}  // namespace

TkyxWindowFunctionGenerator_FrequencyWeightingCurve::TkyxWindowFunctionGenerator_FrequencyWeightingCurve(
    TkyxFrequencyWeightingCurveType ACurve, double AStartingFrequency, double AStep, int32_t ALength)
    : TkyxWindowFunctionGenerator(ALength), FCurve(ACurve), FStartingFrequency(AStartingFrequency), FStep(AStep) {}

// Returns a linear factor, not decibels. It has no object to ask for a class name, which is why
// the exception below spells the name out.
double TkyxWindowFunctionGenerator_FrequencyWeightingCurve::GainAt(TkyxFrequencyWeightingCurveType ACurve, double f) {
  const double f2 = f * f;
  switch (ACurve) {
    case fwctFlat:
      return 1.0;
    case fwctA:
      // The argument 1e6 is 1000 Hz squared, because AWeighting takes f². At f = 1000 both calls
      // are the same, so the gain is exactly 1.
      return AWeighting(f2) / AWeighting(1e6);
    case fwctB:
      // The constants added to f2 are the squares of 20.6, 158.5 and 12200, matching the squared
      // frequency. The factor f2·f makes the gain 0 at zero frequency.
      return 151774864.0080933 * f2 * f /
             ((f2 + 424.36000000000007) * std::sqrt(f2 + 25122.25) * (f2 + 148840000.0));
    case fwctC:
      return CWeighting(f2) / CWeighting(1e6);
    case fwctD: {
      const double p = 1037918.48 - f2;
      const double q = 9837328.0 - f2;
      const double h = (p * p + 1080768.16 * f2) / (q * q + 11723776.0 * f2);
      // h is a ratio of squared magnitudes, so the root covers it together with the two pole
      // factors, 282.7² and 1160².
      return (f / 6.8966888496476e-5) * std::sqrt(h / ((f2 + 79919.29) * (f2 + 1345600.0)));
    }
    case fwctITUR468:
      return ITUR468Gain(f);
  }
  throw EkyxCaseExpressionNotHandled(Format("%s.GenerateInternal, Curve: %d",
                                            {"TkyxWindowFunctionGenerator_FrequencyWeightingCurve", int32_t(ACurve)}));
}

// Depends on fwctFlat being the first enumerator and fwctITUR468 the last; a curve added outside
// these two would be rejected here.
void TkyxWindowFunctionGenerator_FrequencyWeightingCurve::CurveCheck() const {
  if (FCurve < fwctFlat || FCurve > fwctITUR468)
    throw EkyxCaseExpressionNotHandled(Format("%s.GenerateInternal, Curve: %d", {ClassName(), int32_t(FCurve)}));
}

void TkyxWindowFunctionGenerator_FrequencyWeightingCurve::GenerateInternal(double* AValues, int32_t APositionFrom,
                                                                           int32_t ACount) const {
  CurveCheck();
  // The starting frequency comes from the position and is then advanced by addition, so the same
  // point can differ in its last bits when it is reached from a different starting position.
  double f = FStartingFrequency + double(APositionFrom) * FStep;
  for (int32_t i = 0; i < ACount; ++i) {
    AValues[i] = GainAt(FCurve, f);
    f += FStep;
  }
}

void TkyxWindowFunctionGenerator_FrequencyWeightingCurve::MultiplyInternal(double* ABuffer, int32_t APositionFrom,
                                                                           int32_t ACount) const {
  CurveCheck();
  // The flat curve has gain 1 everywhere, so the buffer can stay as it is. The check comes first
  // so that an invalid curve still throws.
  if (FCurve == fwctFlat) return;
  double f = FStartingFrequency + double(APositionFrom) * FStep;
  for (int32_t i = 0; i < ACount; ++i) {
    ABuffer[i] *= GainAt(FCurve, f);
    f += FStep;
  }
}

std::string TkyxWindowFunctionGenerator_FrequencyWeightingCurve::ParamsGet() const {
  return TkyxWindowFunctionGenerator::ParamsGet() + Format("{F[0]=%g, dF=%g}", {FStartingFrequency, FStep});
}

std::string TkyxWindowFunctionGenerator_FrequencyWeightingCurve::NameGet() const {
  return "Freq.Weighting:" + EnumCaptionGet(TypeInfo<TkyxFrequencyWeightingCurveType>(), FCurve, " ");
}

}  // namespace kyx
