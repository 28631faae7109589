/*
 * Interpolates tabulated points, real or complex, at a list of new arguments, as nodes of an
 * expression tree. Constructing a node checks its inputs, which already evaluates both argument
 * vectors; the result is produced by Calculate, which fetches the input vectors and passes raw
 * arrays to the Calculate_Buffer kernel of the node's own class. The linear and stepped kernels
 * walk the reference points and the new arguments forward together, so both must ascend. The
 * spline kernels first build a coefficient table and then search it by bisection for each argument
 * in range. Complex linear and spline interpolation works on level and phase.
 */
#include "lib/Math/kyxMath_Interpolation.h"

#include <cfloat>
#include <cmath>
#include <numbers>

#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/FloatGuard.h"
#include "platform/rtl/Format.h"

namespace kyx {

// UnknownMethodRaise hands the type info declared here to its exception, together with the ordinal
// of the offending value.
KYX_ENUM_TYPEINFO(TkyxInterpolationMethod, "kyximLinear", "kyximSpline__Akima", "kyximStepped")

namespace {

constexpr double CPi = std::numbers::pi;

// The kernels take unsigned counts and compute N - 1 on them. A count of 0 would wrap round there,
// which is why they assert at least one reference point before using it.
uint32_t InterpolationCountOf(int32_t ADimention) { return CheckedCast<uint32_t>(ADimention); }

// The phase step from AFrom to ATo the shorter way round, in (−π, π].
double PhaseStep(double AFrom, double ATo) {
  double d = ATo - AFrom;
  // One correction by a full turn is enough because ComplexArgOf keeps phases in (−π, π], so two
  // of them differ by less than 2π. From 170° to −170° the raw difference of −340° becomes +20°. A
  // difference of exactly −π becomes +π, so a half turn has one fixed direction.
  if (d > CPi)
    d -= 2.0 * CPi;
  else if (d <= -CPi)
    d += 2.0 * CPi;
  return d;
}

// Ascending (equal neighbours allowed); evaluates the vector.
bool IsSortedAscending(const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  IRef<IkyxVectorOfDouble> value = AVector->ValueGet();
  const int32_t n = value->DimentionGet();
  // Fewer than two values are sorted by definition, and the data pointer of an empty vector is not
  // asked for.
  if (n < 2) return true;
  const double* p = TkyxMath::PData(value);
  // A NaN compares false with both neighbours and so passes this test; the kernels have to cope
  // with NaN arguments themselves.
  for (int32_t i = 1; i < n; ++i)
    if (p[i] < p[i - 1]) return false;
  return true;
}

// Rules for the inputs of an interpolation node: all three present, at least one reference point,
// as many reference values as reference arguments, and both argument vectors ascending. The order
// test evaluates AXNew and AX at once, while of AY only the dimension is asked for. AXNew may be
// empty.
void ArgumentsCheck(const IRef<IkyxExpression_VectorOfDouble>& AXNew, const IRef<IkyxExpression_VectorOfDouble>& AX,
                    const IRef<IkyxExpression_Vector>& AY) {
  KYX_ASSERT(AXNew);
  KYX_ASSERT(AX);
  KYX_ASSERT(AY);
  KYX_ASSERT(AX->ValueDimentionGet() != 0);
  KYX_ASSERT(AX->ValueDimentionGet() == AY->ValueDimentionGet());
  KYX_ASSERT_MSG(IsSortedAscending(AXNew), "New arguments not ascending");
  KYX_ASSERT_MSG(IsSortedAscending(AX), "Reference arguments not ascending");
}

std::string DoubleTextOf(const std::string& AMethodName, const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                         const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& AY) {
  // The checks run while the text for the base constructor is being made, so bad inputs fail
  // before the base class or a member of the node is constructed.
  ArgumentsCheck(AXNew, AX, AY.As<IkyxExpression_Vector>());
  KYX_ASSERT(!AMethodName.empty());
  return Format("Interpolate{%s}", {AMethodName});
}

// The variant with bounds applies the same checks. The bounds come as the (x, y) pair of the lower
// end, then that of the upper end; the node regroups them into one X range and one Y range.
std::string DoubleTextOf(const std::string& AMethodName, const IRef<IkyxExpression_VectorOfDouble>& AXNew,
                         const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& AY,
                         double AXMin, double AYMin, double AXMax, double AYMax) {
  ArgumentsCheck(AXNew, AX, AY.As<IkyxExpression_Vector>());
  KYX_ASSERT(!AMethodName.empty());
  return Format("Interpolate{%s;min(%g,%g), max(%g,%g)}", {AMethodName, AXMin, AYMin, AXMax, AYMax});
}

std::string ComplexTextOf(const std::string& AMethodName, const IRef<IkyxExpression_VectorOfDouble>& AX,
                          const IRef<IkyxExpression_VectorOfDouble>& ARefX,
                          const IRef<IkyxExpression_VectorOfComplex>& ARefY) {
  ArgumentsCheck(AX, ARefX, ARefY.As<IkyxExpression_Vector>());
  KYX_ASSERT(!AMethodName.empty());
  return Format("Interpolate{%s}", {AMethodName});
}

// Being noreturn lets the CoCreate functions end in this call without a return value behind it.
[[noreturn]] void UnknownMethodRaise(TClass AClass, TkyxInterpolationMethod AMethod) {
  throw EkyxCaseExpressionNotHandled(AClass, "Create", "Unknown Interpolation Method",
                                     TypeInfo<TkyxInterpolationMethod>(), static_cast<int64_t>(AMethod));
}

// The forward segment search of the linear kernels: j moves past every point
// whose argument is at most x (never beyond the last point), so the segment
// ARefX[j - 1] .. ARefX[j] never has zero length inside the range. Only for
// ARefX[0] < x < ARefX[N - 1].
inline void SegmentAdvance(const double* ARefX, uint32_t N, double x, uint32_t& j) {
  while (j < N - 1 && ARefX[j] <= x) ++j;
}

// The derivative at AT of the parabola through three points. With
// AMendEqualX two coinciding X values take the chord between the two
// distinct points, and three coinciding ones give 0.
double ParabolaDerivative(double X0, double X1, double X2, double F0, double F1, double F2, double AT,
                          bool AMendEqualX = false) {
  // Offsets are measured from X0, so the parabola is F0 + B·u + A·u² with u = x − X0. Without
  // AMendEqualX the three X values must be distinct, because the formula divides by x1 and by
  // x2·(x2 − x1).
  const double x1 = X1 - X0;
  const double x2 = X2 - X0;
  if (AMendEqualX) {
    if (x1 == 0.0 && x2 == 0.0) return 0.0;
    if (x1 == 0.0) return (F2 - F1) / (X2 - X1);
    // Covers X2 equal to X0 as well as X2 equal to X1. The divisor x1 cannot be 0 here, since the
    // line above has already returned in that case.
    if (x2 == 0.0 || x2 == x1) return (F1 - F0) / x1;
  }
  const double A = ((F2 - F0) - (x2 / x1) * (F1 - F0)) / (x2 * x2 - x1 * x2);
  const double B = ((F1 - F0) - A * x1 * x1) / x1;
  // For F = x² at 0, 1, 2 this gives A = (4 − 2·1) / (4 − 2) = 1 and B = (1 − 1) / 1 = 0, hence
  // the slope 2 at AT = 1.
  return 2.0 * A * (AT - X0) + B;
}

// A zero width is replaced by 1, so that divided differences and cubic coefficients stay finite
// where two points share an X: for the values 3 and 7 at one X the divided difference is 4. The
// slopes, the real table and the complex Setup all take widths from here and so agree on such a
// segment.
double WidthOf(double AFrom, double ATo) {
  const double h = ATo - AFrom;
  return h == 0.0 ? 1.0 : h;
}

// Akima's slopes of one component: ADiff the N - 1 divided differences, AW
// their absolute changes (index 1 .. N - 2), AD receives N slopes. With
// AMendEqualX both neighbours at one X weigh the two differences alike.
void AkimaSlopes(const double* AX, const double* AY, const std::vector<double>& ADiff, const std::vector<double>& AW,
                 std::vector<double>& AD, uint32_t N, bool AMendEqualX) {
  // An interior slope needs the weights on both sides, and AW is filled for 1 .. N − 2, so i runs
  // from 2 to N − 3. With N = 5 that is the single point i = 2. Writing i + 2 < N instead of i < N
  // - 2 keeps the unsigned count from wrapping for tiny N.
  for (uint32_t i = 2; i + 2 < N; ++i) {
    const double w = AW[i - 1] + AW[i + 1];
    // Each difference is weighted by the change on the opposite side, so the steadier side wins.
    // With the differences 0, 0, 1, 2 and i = 2, AW[1] is 0 and AW[3] is 1, and the slope is 0:
    // the flat run stays flat. With 0, 0, 1, 1 both weights are 0 and the quotient would be 0/0;
    // the slope is then the mean of the two differences weighted by segment widths, 0.5 at unit
    // spacing.
    if (w != 0.0)
      AD[i] = (AW[i + 1] * ADiff[i - 1] + AW[i - 1] * ADiff[i]) / (AW[i + 1] + AW[i - 1]);
    else if (AMendEqualX && AX[i + 1] == AX[i - 1])
      AD[i] = (ADiff[i - 1] + ADiff[i]) / 2.0;
    else
      AD[i] = ((AX[i + 1] - AX[i]) * ADiff[i - 1] + (AX[i] - AX[i - 1]) * ADiff[i]) / (AX[i + 1] - AX[i - 1]);
  }
  const bool m = AMendEqualX;
  // The two outermost points at each end lack a weight on one side, so their slopes come from the
  // parabola through the three points nearest that end. The indices down to N - 3 make three
  // points the minimum for this function.
  AD[0] = ParabolaDerivative(AX[0], AX[1], AX[2], AY[0], AY[1], AY[2], AX[0], m);
  AD[1] = ParabolaDerivative(AX[0], AX[1], AX[2], AY[0], AY[1], AY[2], AX[1], m);
  AD[N - 2] = ParabolaDerivative(AX[N - 3], AX[N - 2], AX[N - 1], AY[N - 3], AY[N - 2], AY[N - 1], AX[N - 2], m);
  AD[N - 1] = ParabolaDerivative(AX[N - 3], AX[N - 2], AX[N - 1], AY[N - 3], AY[N - 2], AY[N - 1], AX[N - 1], m);
}

// The slopes of one component of Akima's spline through (AX, AY).
std::vector<double> AkimaSlopesOf(const double* AX, const double* AY, uint32_t N, bool AMendEqualX = false) {
  std::vector<double> diff(N - 1);
  for (uint32_t i = 0; i + 1 < N; ++i) diff[i] = (AY[i + 1] - AY[i]) / WidthOf(AX[i], AX[i + 1]);
  // Entry w[i] is the change of slope at point i, so index 0 has no meaning; it stays 0 and is not
  // read.
  std::vector<double> w(N - 1, 0.0);
  for (uint32_t i = 1; i + 1 < N; ++i) w[i] = std::fabs(diff[i] - diff[i - 1]);
  std::vector<double> d(N);
  AkimaSlopes(AX, AY, diff, w, d, N, AMendEqualX);
  return d;
}

// The cubic Hermite table through (AX, AY) with the slopes AD.
std::vector<double> HermiteTableOf(const double* AX, const double* AY, const std::vector<double>& AD, uint32_t N) {
  // Layout: three header values (total size, the degree 3, N), then the N arguments, then four
  // coefficients for each of the N − 1 segments. For N = 5 the size is 24, the arguments sit at 3
  // .. 7, and the coefficients of segment i start at 8 + 4·i. TableInterpolate and TableValue rely
  // on these positions.
  const size_t size = static_cast<size_t>(N) + 3 + 4 * (static_cast<size_t>(N) - 1);
  std::vector<double> table(size, 0.0);
  table[0] = static_cast<double>(size);
  table[1] = 3.0;
  table[2] = static_cast<double>(N);
  for (uint32_t i = 0; i < N; ++i) table[3 + i] = AX[i];
  for (uint32_t i = 0; i + 1 < N; ++i) {
    const double h = WidthOf(AX[i], AX[i + 1]);
    double* a = &table[3 + N + 4 * static_cast<size_t>(i)];
    // Coefficients of a cubic in t = x − AX[i] that meets both end values and both end slopes of
    // the segment, so neighbouring segments join with the same value and slope. For values 0 and
    // 1, width 1 and zero slopes they are 0, 0, 3, −2, which gives 0.75 − 0.25 = 0.5 at t = 0.5.
    a[0] = AY[i];
    a[1] = AD[i];
    a[2] = (3.0 * (AY[i + 1] - AY[i]) - 2.0 * AD[i] * h - AD[i + 1] * h) / (h * h);
    a[3] = (2.0 * (AY[i] - AY[i + 1]) + AD[i] * h + AD[i + 1] * h) / (h * h * h);
  }
  return table;
}

// The method part of an interpolation class's identifier; empty when the
// class is not named as an interpolation.
std::string MethodNameWithoutPrefix(const std::string& AIdent) {
  // "Interpolate_Linear" yields "Linear". A name without the prefix yields an empty string, which
  // the text functions refuse by assertion when it is used as a method name.
  constexpr std::string_view prefix = "Interpolate_";
  return AIdent.starts_with(prefix) ? AIdent.substr(prefix.size()) : std::string();
}

// Five is the smallest number of points for which the weighted loop in AkimaSlopes computes a
// slope: point 2 needs the weights 1 and 3.
constexpr const char* CTooFewPoints = "ASPLINE: Number of Points must be greater than or equal to 5";

}  // namespace

// --- Complex values as level and phase ---------------------------------------------------------------

bool kyxInterpolation_IsLevelOfZero(double ALevel) { return ALevel + DBL_MAX < DBL_MIN; }

// Phase of a complex value in (−π, π], found by quadrant. The branches first produce an angle from
// 0 up to 2π, and the last step folds the upper half down: (−1, −1) gives π/4 + π = 5π/4 and then
// −3π/4.
double ComplexArgOf(const TkyxComplexRecord& AValue) {
  // Parts within 1e-15 of zero count as zero, so rounding noise cannot flip the phase between π
  // and −π: (−1, −1e-16) gives exactly π. The limit is absolute, and a value with both parts
  // inside it gets phase 0.
  const auto classOf = [](double v) { return v < -1e-15 ? -1 : (v > 1e-15 ? 1 : 0); };
  const int re = classOf(AValue.Re);
  const int im = classOf(AValue.Im);
  double a = 0.0;
  if (re > 0 && im > 0)
    a = std::atan(AValue.Im / AValue.Re);
  else if (re == 0 && im > 0)
    a = CPi / 2.0;
  else if (re < 0 && im > 0)
    a = CPi - std::atan(-AValue.Im / AValue.Re);
  else if (re < 0 && im == 0)
    a = CPi;
  else if (re < 0 && im < 0)
    a = std::atan(AValue.Im / AValue.Re) + CPi;
  else if (re == 0 && im < 0)
    a = 3.0 * CPi / 2.0;
  else if (re > 0 && im < 0)
    a = 2.0 * CPi - std::atan(-AValue.Im / AValue.Re);
  // Strictly greater, so that π itself is kept and stays the one representation of the negative
  // real axis. PhaseStep depends on this range.
  if (a > CPi) a -= 2.0 * CPi;
  return a;
}

// The span holds the level first and the phase second; another length is refused.
TkyxComplexInterpolationValue::TkyxComplexInterpolationValue(std::span<const double> AValues) : Y1(0), Y2(0) {
  KYX_ASSERT(AValues.size() == 2);
  Y1 = AValues[0];
  Y2 = AValues[1];
}

TkyxComplexInterpolationValue::TkyxComplexInterpolationValue(const TkyxComplexRecord& AValue) : Y1(0), Y2(0) {
  const double m = std::sqrt(ComplexAbsSqr(AValue));
  // A magnitude below the smallest normal double gets the level that marks zero, since the
  // logarithm of 0 would be −∞. Otherwise the level is logarithmic, with K20 as its scale; the
  // conversion back multiplies by the same constant, so the two must change together.
  Y1 = m < DBL_MIN ? CkyxInterpolation_LevelOfZero : std::log(m) / K20;
  Y2 = ComplexArgOf(AValue);
}

TkyxComplexInterpolationValue::operator TkyxComplexRecord() const {
  // The mark is recognised by adding DBL_MAX: the most negative double gives 0, while an ordinary
  // level such as −300 is lost in rounding and leaves DBL_MAX. A marked value comes back as exact
  // zero, whatever its phase.
  if (kyxInterpolation_IsLevelOfZero(Y1)) return TkyxComplexRecord(0.0, 0.0);
  const double m = std::exp(Y1 * K20);
  return TkyxComplexRecord(m * std::cos(Y2), m * std::sin(Y2));
}

// Takes the absolute value of level and phase separately; this is not the magnitude of the complex
// number.
TkyxComplexInterpolationValue TkyxComplexInterpolationValue::MakeAbs() const {
  return {std::fabs(Y1), std::fabs(Y2)};
}

// AD and AX must each point at two consecutive elements, those of the segment's left and right
// end. TableBuild passes addresses inside its arrays, so the last segment starts at N − 2.
void TkyxComplexInterpolation_SplineData::Setup(const TkyxComplexInterpolationValue* AD, const double* AX,
                                                const TkyxComplexInterpolationValue& AY0,
                                                const TkyxComplexInterpolationValue& AY1) {
  const double h = WidthOf(AX[0], AX[1]);
  X = AX[0];
  C0 = AY0;
  C1 = AD[0];
  // Same end conditions as in HermiteTableOf, solved for level and phase together.
  C2 = (3.0 * (AY1 - AY0) - 2.0 * AD[0] * h - AD[1] * h) / (h * h);
  C3 = (2.0 * (AY0 - AY1) + AD[0] * h + AD[1] * h) / (h * h * h);
}

// Evaluates the cubic by nested multiplication in the distance from the segment's left end. The
// distance is not limited to the segment; choosing the right entry is the caller's task.
TkyxComplexInterpolationValue TkyxComplexInterpolation_SplineData::Interpolate(double AX) const {
  const double t = AX - X;
  return C0 + t * (C1 + t * (C2 + t * C3));
}

// --- Double functions: base ------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxExpression_Interpolate_VectorOfDouble) {}

// Form without bounds: FBoundsDetect makes Calculate pass null ranges, and the kernels then fall
// back on the first and last reference points. The three inputs go to the base class as a list as
// well as into the members.
TkyxExpression_Interpolate_VectorOfDouble::TkyxExpression_Interpolate_VectorOfDouble(
    const std::string& AMethodName, const IRef<IkyxExpression_VectorOfDouble>& AXNew,
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& AY)
    : TkyxExpression_Lazy_VectorOfDouble(
          DoubleTextOf(AMethodName, AXNew, AX, AY),
          {IRef<IkyxExpression>(AXNew), IRef<IkyxExpression>(AX), IRef<IkyxExpression>(AY)}),
      FBoundsDetect(true),
      FX(AX),
      FXNew(AXNew),
      FY(AY) {}

// Form with bounds. That the X range really encloses the reference arguments is not tested here
// but in the kernel, so a wrong range shows up only when the value is calculated.
TkyxExpression_Interpolate_VectorOfDouble::TkyxExpression_Interpolate_VectorOfDouble(
    const std::string& AMethodName, const IRef<IkyxExpression_VectorOfDouble>& AXNew,
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& AY, double AXMin,
    double AYMin, double AXMax, double AYMax)
    : TkyxExpression_Lazy_VectorOfDouble(
          DoubleTextOf(AMethodName, AXNew, AX, AY, AXMin, AYMin, AXMax, AYMax),
          {IRef<IkyxExpression>(AXNew), IRef<IkyxExpression>(AX), IRef<IkyxExpression>(AY)}),
      FBoundsDetect(false),
      FX(AX),
      FBounds_X(TkyxRange<double>::Create(AXMin, AXMax)),
      FBounds_Y(TkyxRange<double>::Create(AYMin, AYMax)),
      FXNew(AXNew),
      FY(AY) {}

// Picks the node class for a method. A value outside the three cases leaves the switch and raises.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Interpolate_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AXNew, const IRef<IkyxExpression_VectorOfDouble>& AX,
    const IRef<IkyxExpression_VectorOfDouble>& AY, TkyxInterpolationMethod AMethod) {
  switch (AMethod) {
    case kyximLinear:
      return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Interpolate_Linear_VectorOfDouble>(AXNew, AX, AY));
    case kyximSpline__Akima:
      return IRef<IkyxExpression_VectorOfDouble>(
          Create<TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble>(AXNew, AX, AY));
    case kyximStepped:
      return IRef<IkyxExpression_VectorOfDouble>(
          Create<TkyxExpression_Interpolate_Stepped_VectorOfDouble>(AXNew, AX, AY));
  }
  UnknownMethodRaise(StaticClass(), AMethod);
}

// Only the linear and the spline nodes have a form with bounds, so kyximStepped ends in the
// exception here although the overload without bounds accepts it.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Interpolate_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AXNew, const IRef<IkyxExpression_VectorOfDouble>& AX,
    const IRef<IkyxExpression_VectorOfDouble>& AY, TkyxInterpolationMethod AMethod, double AXMin, double AYMin,
    double AXMax, double AYMax) {
  switch (AMethod) {
    case kyximLinear:
      return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Interpolate_Linear_VectorOfDouble>(
          AXNew, AX, AY, AXMin, AYMin, AXMax, AYMax));
    case kyximSpline__Akima:
      return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble>(
          AXNew, AX, AY, AXMin, AYMin, AXMax, AYMax));
    default: break;
  }
  UnknownMethodRaise(StaticClass(), AMethod);
}

// The base class has no kernel of its own; a derived class that fails to supply one ends up here.
void TkyxExpression_Interpolate_VectorOfDouble::Calculate_Buffer(const double*, const double*, uint32_t,
                                                                 const double*, double*, uint32_t,
                                                                 const TkyxRange<double>*, const TkyxRange<double>*) {
  throw EAbstractError("Abstract error");
}

// Calls the Calculate_Buffer visible in this class. That is why each derived class repeats this
// forwarding body: with the base version alone, the call would reach the base kernel, which
// throws.
void TkyxExpression_Interpolate_VectorOfDouble::Calculate_BufferOf(const double* ARefX, const double* ARefY,
                                                                   uint32_t ARefDimention, const double* AX,
                                                                   double* AY, uint32_t ADimention,
                                                                   const TkyxRange<double>* APBounds_X,
                                                                   const TkyxRange<double>* APBounds_Y) const {
  Calculate_Buffer(ARefX, ARefY, ARefDimention, AX, AY, ADimention, APBounds_X, APBounds_Y);
}

std::string TkyxExpression_Interpolate_VectorOfDouble::MethodNameFrom(const std::string& AIdent) {
  return MethodNameWithoutPrefix(AIdent);
}

// The result has one value per new argument, so its length is known without interpolating.
int32_t TkyxExpression_Interpolate_VectorOfDouble::ValueDimentionGet() { return FXNew->ValueDimentionGet(); }

void TkyxExpression_Interpolate_VectorOfDouble::Calculate() {
  // All three inputs are evaluated before the result buffer is made, and the buffer is published
  // through ValueSet only after the kernel has filled it. If an assertion or the kernel throws, no
  // value is set.
  IRef<IkyxVectorOfDouble> xNew = FXNew->ValueGet();
  IRef<IkyxVectorOfDouble> x = FX->ValueGet();
  IRef<IkyxVectorOfDouble> y = FY->ValueGet();
  const int32_t count = xNew->DimentionGet();
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(count);
  // The constructor saw equal lengths; values computed since must agree.
  KYX_ASSERT(x->DimentionGet() == y->DimentionGet() && x->DimentionGet() > 0);
  // Both ranges are passed or neither is, as the kernels require.
  Calculate_BufferOf(TkyxMath::PData(x), TkyxMath::PData(y), InterpolationCountOf(x->DimentionGet()), TkyxMath::PData(xNew),
                     TkyxMath::PData(result), InterpolationCountOf(count), FBoundsDetect ? nullptr : &FBounds_X,
                     FBoundsDetect ? nullptr : &FBounds_Y);
  ValueSet(result);
}

// --- Double functions: members ---------------------------------------------------------------------

TkyxExpression_Interpolate_Linear_VectorOfDouble::TkyxExpression_Interpolate_Linear_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AXNew, const IRef<IkyxExpression_VectorOfDouble>& AX,
    const IRef<IkyxExpression_VectorOfDouble>& AY)
    : TkyxExpression_Interpolate_VectorOfDouble(MethodNameOf<TkyxExpression_Interpolate_Linear_VectorOfDouble>(),
                                                AXNew, AX, AY) {}

TkyxExpression_Interpolate_Linear_VectorOfDouble::TkyxExpression_Interpolate_Linear_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AXNew, const IRef<IkyxExpression_VectorOfDouble>& AX,
    const IRef<IkyxExpression_VectorOfDouble>& AY, double AXMin, double AYMin, double AXMax, double AYMax)
    : TkyxExpression_Interpolate_VectorOfDouble(MethodNameOf<TkyxExpression_Interpolate_Linear_VectorOfDouble>(),
                                                AXNew, AX, AY, AXMin, AYMin, AXMax, AYMax) {}

void TkyxExpression_Interpolate_Linear_VectorOfDouble::Calculate_BufferOf(
    const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX, double* AY,
    uint32_t ADimention, const TkyxRange<double>* APBounds_X, const TkyxRange<double>* APBounds_Y) const {
  Calculate_Buffer(ARefX, ARefY, ARefDimention, AX, AY, ADimention, APBounds_X, APBounds_Y);
}

// Joins the reference points by straight lines. Outside them the value stays constant at the end
// value or, with bounds, follows the line through the bound and the nearest end point. AX and
// ARefX must ascend; a single reference point is enough.
void TkyxExpression_Interpolate_Linear_VectorOfDouble::Calculate_Buffer(const double* ARefX, const double* ARefY,
                                                                        uint32_t ARefDimention, const double* AX,
                                                                        double* AY, uint32_t ADimention,
                                                                        const TkyxRange<double>* APBounds_X,
                                                                        const TkyxRange<double>* APBounds_Y) {
  const uint32_t N = ARefDimention;
  KYX_ASSERT(N >= 1);
  // Only APBounds_X is tested below before both ranges are read, so the two pointers must be null
  // together.
  KYX_ASSERT((APBounds_X == nullptr) == (APBounds_Y == nullptr));
  const double x0 = ARefX[0];
  const double xN = ARefX[N - 1];
  double yL = ARefY[0], yR = ARefY[N - 1];
  // These defaults serve the case without bounds: with slope 0 the formulas for the outside reduce
  // to the first and last reference values.
  double anchorL = x0, anchorR = xN;
  double slopeL = 0.0, slopeR = 0.0;
  if (APBounds_X != nullptr) {
    anchorL = APBounds_X->From_;
    anchorR = APBounds_X->To_;
    yL = APBounds_Y->From_;
    yR = APBounds_Y->To_;
    // The bounds must lie strictly outside the reference arguments; equality would make the
    // divisor of the slope zero.
    KYX_ASSERT(anchorL < x0);
    KYX_ASSERT(xN < anchorR);
    // For the bound (−2, 0) and the first point (0, 4) the slope is 4 / 2 = 2, so x = −1 gives 0 +
    // 1·2 = 2. The line is not cut off at the bound: x = −4 gives −4.
    slopeL = (ARefY[0] - yL) / (x0 - anchorL);
    slopeR = (ARefY[N - 1] - yR) / (xN - anchorR);
  }
  // Kept across all arguments, so the search passes over the reference points once in total. An
  // argument smaller than its predecessor would be matched with a segment too far right.
  uint32_t j = 0;
  for (uint32_t i = 0; i < ADimention; ++i) {
    const double x = AX[i];
    if (x <= x0) {
      AY[i] = yL + (x - anchorL) * slopeL;
    } else if (x >= xN) {
      AY[i] = yR + (x - anchorR) * slopeR;
    } else if (std::isnan(x)) {
      // No segment to search for: the value is as undefined as the argument.
      AY[i] = x;
    } else {
      // Here x > x0, so the search moves j to at least 1 and j - 1 is a valid index. Where two
      // points share an X, as in 0, 1, 1, 2, the argument 1 moves j to 3 and takes the value of
      // the later one, ARefY[2].
      SegmentAdvance(ARefX, N, x, j);
      AY[i] = ARefY[j - 1] + (x - ARefX[j - 1]) * (ARefY[j] - ARefY[j - 1]) / (ARefX[j] - ARefX[j - 1]);
    }
  }
}

TkyxExpression_Interpolate_Stepped_VectorOfDouble::TkyxExpression_Interpolate_Stepped_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AXNew, const IRef<IkyxExpression_VectorOfDouble>& AX,
    const IRef<IkyxExpression_VectorOfDouble>& AY)
    : TkyxExpression_Interpolate_VectorOfDouble(MethodNameOf<TkyxExpression_Interpolate_Stepped_VectorOfDouble>(),
                                                AXNew, AX, AY) {}

void TkyxExpression_Interpolate_Stepped_VectorOfDouble::Calculate_BufferOf(
    const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX, double* AY,
    uint32_t ADimention, const TkyxRange<double>* APBounds_X, const TkyxRange<double>* APBounds_Y) const {
  Calculate_Buffer(ARefX, ARefY, ARefDimention, AX, AY, ADimention, APBounds_X, APBounds_Y);
}

// Gives each argument the value of the first reference point whose argument is not below it, and
// the last value beyond the end. With reference arguments 1, 2, 3 the argument 1.5 takes the
// second value, 2 also takes the second, and 5 the third.
void TkyxExpression_Interpolate_Stepped_VectorOfDouble::Calculate_Buffer(const double* ARefX, const double* ARefY,
                                                                         uint32_t ARefDimention, const double* AX,
                                                                         double* AY, uint32_t ADimention,
                                                                         const TkyxRange<double>* APBounds_X,
                                                                         const TkyxRange<double>* APBounds_Y) {
  // A step function has no use for bounds here: the ends already extend as constants, and no
  // constructor of this class accepts bounds.
  KYX_ASSERT(APBounds_X == nullptr && APBounds_Y == nullptr);
  KYX_ASSERT(ARefDimention >= 1);
  uint32_t i = 0;
  // The index i is not reset between arguments, which is correct only for ascending AX. A NaN
  // compares false, leaves i alone and receives the value of the current point.
  for (uint32_t k = 0; k < ADimention; ++k) {
    const double x = AX[k];
    while (i < ARefDimention - 1 && x > ARefX[i]) ++i;
    AY[k] = ARefY[i];
  }
}

TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AXNew, const IRef<IkyxExpression_VectorOfDouble>& AX,
    const IRef<IkyxExpression_VectorOfDouble>& AY)
    : TkyxExpression_Interpolate_VectorOfDouble(
          MethodNameOf<TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble>(), AXNew, AX, AY) {}

TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AXNew, const IRef<IkyxExpression_VectorOfDouble>& AX,
    const IRef<IkyxExpression_VectorOfDouble>& AY, double AXMin, double AYMin, double AXMax, double AYMax)
    : TkyxExpression_Interpolate_VectorOfDouble(
          MethodNameOf<TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble>(), AXNew, AX, AY, AXMin, AYMin,
          AXMax, AYMax) {}

void TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::Calculate_BufferOf(
    const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX, double* AY,
    uint32_t ADimention, const TkyxRange<double>* APBounds_X, const TkyxRange<double>* APBounds_Y) const {
  Calculate_Buffer(ARefX, ARefY, ARefDimention, AX, AY, ADimention, APBounds_X, APBounds_Y);
}

// Checked way to a table: at least five points, with no special handling of equal X values.
// TableOfPoints does the same arithmetic without either check.
std::vector<double> TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::TableBuild(const double* AX,
                                                                                       const double* AY, uint32_t N) {
  KYX_ASSERT_MSG(N >= 5, CTooFewPoints);
  // The guard is set up before the arithmetic and checked after it; further calculation on the
  // table belongs between the two.
  TFloatGuard guard;
  std::vector<double> table = TableOfPoints(AX, AY, N, false);
  guard.Check();
  return table;
}

// Slopes first, then the cubic table made from them. The number of points is not tested here, and
// the slopes need at least three.
std::vector<double> TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::TableOfPoints(const double* AX,
                                                                                          const double* AY, uint32_t N,
                                                                                          bool AMendEqualX) {
  return HermiteTableOf(AX, AY, AkimaSlopesOf(AX, AY, N, AMendEqualX), N);
}

// Validates the header before the lookup: degree 3, at least two points, and enough elements for
// the N arguments and their coefficients. For N = 5 that is 24 elements. A longer table is
// accepted, and the size stored in element 0 is not consulted.
double TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::TableInterpolate(const std::vector<double>& ATable,
                                                                               double AX) {
  KYX_ASSERT(ATable.size() >= 3);
  KYX_ASSERT_MSG(std::lround(ATable[1]) == 3, "SplineInterpolation: incorrect C!");
  const int64_t N = std::lround(ATable[2]);
  KYX_ASSERT(N >= 2 && static_cast<size_t>(N + 3 + 4 * (N - 1)) <= ATable.size());
  return TableValue(ATable, AX);
}

double TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::ParabolaSlope(double AX0, double AX1, double AX2,
                                                                             double AF0, double AF1, double AF2,
                                                                             double AT, bool AMendEqualX) {
  return ParabolaDerivative(AX0, AX1, AX2, AF0, AF1, AF2, AT, AMendEqualX);
}

// Looks up a table without checking it. With N = 1 the search below would never end, so at least
// two points are a precondition.
double TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::TableValue(const std::vector<double>& ATable,
                                                                          double AX) {
  const int64_t N = std::lround(ATable[2]);
  // L and R are positions in the table, not point numbers: the first argument is at 3 and the last
  // at N + 2.
  int64_t L = 3, R = N + 2;
  while (L != R - 1) {
    const int64_t M = (L + R) / 2;
    // An argument equal to an inner point belongs to the segment on its left. With N = 5 and AX
    // equal to the third argument, R becomes 5, then L becomes 4, and the second segment is
    // evaluated at its right end.
    if (ATable[M] >= AX)
      R = M;
    else
      L = M;
  }
  // Neither end of the range is checked, so an AX outside the points continues the first or last
  // cubic. The kernel relies on this between the outer points and the bounds.
  const double t = AX - ATable[L];
  const double* a = &ATable[3 + N + 4 * (L - 3)];
  return a[0] + t * (a[1] + t * (a[2] + t * a[3]));
}

// Evaluates the spline between a and b and returns constants beyond them. Without bounds a and b
// are the outer reference arguments. With bounds the first and last cubics are continued as far as
// the bounds, and the bound values apply past them, unlike in the linear kernel, where the bound
// is a point on the line.
void TkyxExpression_Interpolate_Spline__Akima_VectorOfDouble::Calculate_Buffer(
    const double* ARefX, const double* ARefY, uint32_t ARefDimention, const double* AX, double* AY,
    uint32_t ADimention, const TkyxRange<double>* APBounds_X, const TkyxRange<double>* APBounds_Y) {
  KYX_ASSERT((APBounds_X == nullptr) == (APBounds_Y == nullptr));
  // Enough to read the end points; the table asks for five.
  KYX_ASSERT_MSG(ARefDimention >= 1, CTooFewPoints);
  double a = ARefX[0], b = ARefX[ARefDimention - 1];
  double lower = ARefY[0], upper = ARefY[ARefDimention - 1];
  if (APBounds_X != nullptr) {
    KYX_ASSERT(APBounds_X->From_ < ARefX[0]);
    KYX_ASSERT(ARefX[ARefDimention - 1] < APBounds_X->To_);
    a = APBounds_X->From_;
    b = APBounds_X->To_;
    lower = APBounds_Y->From_;
    upper = APBounds_Y->To_;
  }
  // Built once for all arguments and before looking at them, so fewer than five points fail even
  // if every argument lies outside the range.
  const std::vector<double> table = TableBuild(ARefX, ARefY, ARefDimention);
  for (uint32_t i = 0; i < ADimention; ++i) {
    const double x = AX[i];
    // Strict comparisons send the limits themselves to the spline. A NaN also gets there, and the
    // result is NaN through t.
    if (x < a)
      AY[i] = lower;
    else if (x > b)
      AY[i] = upper;
    else
      AY[i] = TableInterpolate(table, x);
  }
}

// --- Complex functions: base -----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxExpression_Interpolate_VectorOfComplex) {}

// Here AX holds the new arguments and ARefX the reference ones, whereas in the real-valued base
// class AX names the reference arguments. There is no form with bounds.
TkyxExpression_Interpolate_VectorOfComplex::TkyxExpression_Interpolate_VectorOfComplex(
    const std::string& AMethodName, const IRef<IkyxExpression_VectorOfDouble>& AX,
    const IRef<IkyxExpression_VectorOfDouble>& ARefX, const IRef<IkyxExpression_VectorOfComplex>& ARefY)
    : TkyxExpression_Lazy_VectorOfComplex(
          ComplexTextOf(AMethodName, AX, ARefX, ARefY),
          {IRef<IkyxExpression>(AX), IRef<IkyxExpression>(ARefX), IRef<IkyxExpression>(ARefY)}),
      FX(AX),
      FRefX(ARefX),
      FRefY(ARefY) {}

// Linear and spline have nodes that interpolate level and phase. Other methods are split into real
// and imaginary parts, interpolated separately and put together again. For kyximStepped this loses
// nothing, since both parts select the same reference point.
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Interpolate_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& ARefX,
    const IRef<IkyxExpression_VectorOfComplex>& ARefY, TkyxInterpolationMethod AMethod) {
  switch (AMethod) {
    case kyximLinear: return TkyxExpression_Interpolate_Linear_VectorOfComplex::CoCreate(AX, ARefX, ARefY);
    case kyximSpline__Akima:
      return TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex::CoCreate(AX, ARefX, ARefY);
    default: break;
  }
  KYX_ASSERT(ARefY);
  // A method unknown to the real-valued CoCreate raises there, so this function needs no exception
  // of its own.
  IRef<IkyxExpression_VectorOfDouble> re = TkyxExpression_Interpolate_VectorOfDouble::CoCreate(
      AX, ARefX, TkyxExpression_ComplexPart_VectorOfDouble::CoCreate(ARefY, kyxcpReal), AMethod);
  IRef<IkyxExpression_VectorOfDouble> im = TkyxExpression_Interpolate_VectorOfDouble::CoCreate(
      AX, ARefX, TkyxExpression_ComplexPart_VectorOfDouble::CoCreate(ARefY, kyxcpImaginary), AMethod);
  return TkyxExpression_VectorOfDouble_To_VectorOfComplex::CoCreate(re, im);
}

void TkyxExpression_Interpolate_VectorOfComplex::Calculate_Buffer(const double*, const TkyxComplexRecord*, uint32_t,
                                                                  const double*, TkyxComplexRecord*, uint32_t) {
  throw EAbstractError("Abstract error");
}

void TkyxExpression_Interpolate_VectorOfComplex::Calculate_BufferOf(const double* ARefX,
                                                                    const TkyxComplexRecord* ARefY,
                                                                    uint32_t ARefDimention, const double* AX,
                                                                    TkyxComplexRecord* AY, uint32_t ADimention) const {
  Calculate_Buffer(ARefX, ARefY, ARefDimention, AX, AY, ADimention);
}

std::string TkyxExpression_Interpolate_VectorOfComplex::MethodNameFrom(const std::string& AIdent) {
  return MethodNameWithoutPrefix(AIdent);
}

int32_t TkyxExpression_Interpolate_VectorOfComplex::ValueDimentionGet() { return FX->ValueDimentionGet(); }

// Follows the real-valued Calculate, without ranges: evaluate the inputs, fill a buffer of one
// element per new argument, then publish it.
void TkyxExpression_Interpolate_VectorOfComplex::Calculate() {
  IRef<IkyxVectorOfDouble> x = FX->ValueGet();
  IRef<IkyxVectorOfDouble> refX = FRefX->ValueGet();
  IRef<IkyxVectorOfComplex> refY = FRefY->ValueGet();
  const int32_t count = x->DimentionGet();
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(count);
  // The lengths were compared at construction through the expressions' dimensions; here the
  // evaluated vectors themselves must agree, because the kernel uses a single count for both.
  KYX_ASSERT(refX->DimentionGet() == refY->DimentionGet() && refX->DimentionGet() > 0);
  Calculate_BufferOf(TkyxMath::PData(refX), TkyxMath::PData(refY), InterpolationCountOf(refX->DimentionGet()), TkyxMath::PData(x),
                     TkyxMath::PData(result), InterpolationCountOf(count));
  ValueSet(result);
}

// --- Complex functions: members --------------------------------------------------------------------

TkyxExpression_Interpolate_Linear_VectorOfComplex::TkyxExpression_Interpolate_Linear_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& ARefX,
    const IRef<IkyxExpression_VectorOfComplex>& ARefY)
    : TkyxExpression_Interpolate_VectorOfComplex(MethodNameOf<TkyxExpression_Interpolate_Linear_VectorOfComplex>(),
                                                 AX, ARefX, ARefY) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Interpolate_Linear_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& ARefX,
    const IRef<IkyxExpression_VectorOfComplex>& ARefY) {
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_Interpolate_Linear_VectorOfComplex>(AX, ARefX, ARefY));
}

void TkyxExpression_Interpolate_Linear_VectorOfComplex::Calculate_BufferOf(const double* ARefX,
                                                                           const TkyxComplexRecord* ARefY,
                                                                           uint32_t ARefDimention, const double* AX,
                                                                           TkyxComplexRecord* AY,
                                                                           uint32_t ADimention) const {
  Calculate_Buffer(ARefX, ARefY, ARefDimention, AX, AY, ADimention);
}

// Interpolates level and phase linearly instead of real and imaginary parts. Halfway between
// magnitudes 1 and 100 the magnitude is therefore 10, and the phase turns evenly. Both argument
// arrays must ascend, as in the real-valued kernel.
void TkyxExpression_Interpolate_Linear_VectorOfComplex::Calculate_Buffer(const double* ARefX,
                                                                         const TkyxComplexRecord* ARefY,
                                                                         uint32_t ARefDimention, const double* AX,
                                                                         TkyxComplexRecord* AY, uint32_t ADimention) {
  const uint32_t N = ARefDimention;
  KYX_ASSERT(N >= 1);
  const double x0 = ARefX[0];
  const double xN = ARefX[N - 1];
  uint32_t j = 0;
  uint32_t segment = 0;  // the segment whose end points are converted (0: none yet)
  // End points and phase step of the current segment are kept, so the logarithms and arctangents
  // are computed once per segment, however many arguments fall into it.
  TkyxComplexInterpolationValue left, right;
  double phaseStep = 0.0;
  for (uint32_t i = 0; i < ADimention; ++i) {
    const double x = AX[i];
    if (x <= x0) {
      // End values are copied as they are, without the detour through level and phase and its
      // rounding.
      AY[i] = ARefY[0];
    } else if (x >= xN) {
      AY[i] = ARefY[N - 1];
    } else if (std::isnan(x)) {
      // A NaN argument fails both comparisons above and has no segment, so both parts become NaN.
      AY[i] = TkyxComplexRecord(x, x);
    } else {
      SegmentAdvance(ARefX, N, x, j);
      // Inside the range the search leaves j at 1 or more, so the initial segment 0 can never
      // match and the first use always converts.
      if (segment != j) {
        segment = j;
        left = TkyxComplexInterpolationValue(ARefY[j - 1]);
        right = TkyxComplexInterpolationValue(ARefY[j]);
        // The shorter way round: the phase never runs through 0 when the two
        // points lie on either side of ±π.
        phaseStep = PhaseStep(left.Y2, right.Y2);
      }
      // Through the fraction of the segment, so that the step of a level at
      // the floor (the most negative double) is never divided by a width
      // below 1, which would overflow.
      const double t = (x - ARefX[j - 1]) / (ARefX[j] - ARefX[j - 1]);
      // The phase may pass ±π here, which does no harm because only its sine and cosine are used.
      // From 170° to −170° the step is 20°, so the middle is at 180° and not at 0°.
      const TkyxComplexInterpolationValue v(left.Y1 + t * (right.Y1 - left.Y1), left.Y2 + t * phaseStep);
      AY[i] = static_cast<TkyxComplexRecord>(v);
    }
  }
}

TkyxExpression_Interpolate_Stepped_VectorOfComplex::TkyxExpression_Interpolate_Stepped_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& ARefX,
    const IRef<IkyxExpression_VectorOfComplex>& ARefY)
    : TkyxExpression_Interpolate_VectorOfComplex(MethodNameOf<TkyxExpression_Interpolate_Stepped_VectorOfComplex>(),
                                                 AX, ARefX, ARefY) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Interpolate_Stepped_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& ARefX,
    const IRef<IkyxExpression_VectorOfComplex>& ARefY) {
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_Interpolate_Stepped_VectorOfComplex>(AX, ARefX, ARefY));
}

void TkyxExpression_Interpolate_Stepped_VectorOfComplex::Calculate_BufferOf(const double* ARefX,
                                                                            const TkyxComplexRecord* ARefY,
                                                                            uint32_t ARefDimention, const double* AX,
                                                                            TkyxComplexRecord* AY,
                                                                            uint32_t ADimention) const {
  Calculate_Buffer(ARefX, ARefY, ARefDimention, AX, AY, ADimention);
}

// Same search as in the real-valued stepped kernel: the first reference point not below the
// argument, or else the last point. The stored complex value is copied whole, so no conversion to
// level and phase is involved.
void TkyxExpression_Interpolate_Stepped_VectorOfComplex::Calculate_Buffer(const double* ARefX,
                                                                          const TkyxComplexRecord* ARefY,
                                                                          uint32_t ARefDimention, const double* AX,
                                                                          TkyxComplexRecord* AY, uint32_t ADimention) {
  KYX_ASSERT(ARefDimention >= 1);
  uint32_t i = 0;
  for (uint32_t k = 0; k < ADimention; ++k) {
    const double x = AX[k];
    while (i < ARefDimention - 1 && x > ARefX[i]) ++i;
    AY[k] = ARefY[i];
  }
}

TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex::TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& ARefX,
    const IRef<IkyxExpression_VectorOfComplex>& ARefY)
    : TkyxExpression_Interpolate_VectorOfComplex(
          MethodNameOf<TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex>(), AX, ARefX, ARefY) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX, const IRef<IkyxExpression_VectorOfDouble>& ARefX,
    const IRef<IkyxExpression_VectorOfComplex>& ARefY) {
  return IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex>(AX, ARefX, ARefY));
}

void TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex::Calculate_BufferOf(
    const double* ARefX, const TkyxComplexRecord* ARefY, uint32_t ARefDimention, const double* AX,
    TkyxComplexRecord* AY, uint32_t ADimention) const {
  Calculate_Buffer(ARefX, ARefY, ARefDimention, AX, AY, ADimention);
}

// Builds one cubic per segment in level and phase. Entry 0 is a header, entries 1 .. N − 1 are the
// segments, and entry N is left unset: it serves the search as an upper limit and is not read.
std::vector<TkyxComplexInterpolation_SplineData> TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex::TableBuild(
    const double* AX, const TkyxComplexRecord* AY, uint32_t N) {
  KYX_ASSERT_MSG(N >= 5, CTooFewPoints);
  // Level and phase of every point, the phase made continuous from point to
  // point so that each step is the shorter way round.
  std::vector<TkyxComplexInterpolationValue> y(N);
  for (uint32_t i = 0; i < N; ++i) y[i] = TkyxComplexInterpolationValue(AY[i]);
  // The level that marks a zero (the most negative double) would overflow the
  // slopes; the spline takes the level of the smallest normal magnitude
  // instead, far below anything measurable.
  const double floorLevel = std::log(DBL_MIN) / K20;
  for (uint32_t i = 0; i < N; ++i)
    if (kyxInterpolation_IsLevelOfZero(y[i].Y1)) y[i].Y1 = floorLevel;
  // Holds the phase before it is made continuous. PhaseStep corrects by a single turn only, so it
  // must compare two phases in (−π, π]; the accumulated phase can be several turns away.
  double previousArg = y[0].Y2;
  for (uint32_t i = 1; i < N; ++i) {
    const double arg = y[i].Y2;
    // Phases of 170°, −170°, −150° become 170°, 190°, 210°. Left as they were, the jump of −340°
    // would bend the spline through the whole circle.
    y[i].Y2 = y[i - 1].Y2 + PhaseStep(previousArg, arg);
    previousArg = arg;
  }

  std::vector<TkyxComplexInterpolation_SplineData> table(static_cast<size_t>(N) + 1);
  TFloatGuard guard;
  std::vector<TkyxComplexInterpolationValue> d(N);
  std::vector<double> component(N);
  // Level and phase are independent curves, so each is copied into a plain array and given its
  // slopes by the routine that also serves real values.
  for (int c = 0; c < 2; ++c) {
    for (uint32_t i = 0; i < N; ++i) component[i] = y[i].y[c];
    const std::vector<double> slopes = AkimaSlopesOf(AX, component.data(), N);
    for (uint32_t i = 0; i < N; ++i) d[i].y[c] = slopes[i];
  }
  // The header stores the number of entries in X and the degree and point count in C0.
  // TableInterpolate checks all three before it searches.
  table[0].X = static_cast<double>(N) + 1.0;
  table[0].C0 = TkyxComplexInterpolationValue(3.0, static_cast<double>(N));
  // Segment i goes into entry i + 1, behind the header. Setup reads the elements i and i + 1 of
  // slopes and arguments, hence the end at N − 2.
  for (uint32_t i = 0; i + 1 < N; ++i) table[i + 1].Setup(&d[i], &AX[i], y[i], y[i + 1]);
  guard.Check();
  return table;
}

// Finds the segment by bisection and converts its level and phase back to a complex value. Outside
// the points the first or last cubic is continued; the kernel keeps such arguments away.
TkyxComplexRecord TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex::TableInterpolate(
    const std::vector<TkyxComplexInterpolation_SplineData>& ATable, double AX) {
  KYX_ASSERT(!ATable.empty());
  KYX_ASSERT_MSG(std::lround(ATable[0].C0.Y1) == 3, "SplineInterpolation: incorrect C!");
  const int64_t N = std::lround(ATable[0].C0.Y2);
  // Stricter than the real-valued check: the size must match exactly. N ≥ 2 is needed for the
  // search to end, since it starts with lo = 1 and hi = N.
  KYX_ASSERT_MSG(std::lround(ATable[0].X) == N + 1 && static_cast<size_t>(N + 1) == ATable.size() && N >= 2,
                 "SplineInterpolation: incorrect TblSize!");
  int64_t lo = 1, hi = N;
  // The middle lies strictly between lo and hi, so entry N is never read and lo ends in 1 .. N −
  // 1. An argument equal to an inner point selects the segment on its left, as in the real-valued
  // table.
  while (hi != lo + 1) {
    const int64_t mid = (lo + hi) / 2;
    if (AX <= ATable[mid].X)
      hi = mid;
    else
      lo = mid;
  }
  const TkyxComplexInterpolationValue v = ATable[lo].Interpolate(AX);
  return static_cast<TkyxComplexRecord>(v);
}

// Arguments beyond the reference points take the nearest end value unchanged. The outer points
// themselves go through the spline, so they can differ from the stored values by rounding.
void TkyxExpression_Interpolate_Spline__Akima_VectorOfComplex::Calculate_Buffer(const double* ARefX,
                                                                                const TkyxComplexRecord* ARefY,
                                                                                uint32_t ARefDimention,
                                                                                const double* AX,
                                                                                TkyxComplexRecord* AY,
                                                                                uint32_t ADimention) {
  // Tested before the table is built and tested again in TableBuild, which can also be called on
  // its own.
  KYX_ASSERT_MSG(ARefDimention >= 5, CTooFewPoints);
  const std::vector<TkyxComplexInterpolation_SplineData> table = TableBuild(ARefX, ARefY, ARefDimention);
  for (uint32_t i = 0; i < ADimention; ++i) {
    const double x = AX[i];
    if (x < ARefX[0])
      AY[i] = ARefY[0];
    else if (x > ARefX[ARefDimention - 1])
      AY[i] = ARefY[ARefDimention - 1];
    else
      AY[i] = TableInterpolate(table, x);
  }
}

}  // namespace kyx
