/*
 * Designs recursive filters and runs them over sampled signals. The design routines place poles,
 * turn them into coefficient records, and return either one polynomial pair or second-order
 * sections. A processor loads a record in Init, must then be Reset, and takes samples one at a
 * time, keeping its past inputs and outputs in linked nodes; a cascade chains such processors by
 * letting each write straight into the input of the next. The expression at the end copies its
 * records when built, and on evaluation sets up a new processor, filters the input's vector and
 * pads with zeros up to the requested length.
 */
#include "lib/Math/kyxMath_IIR.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

// --- Coefficient records ---------------------------------------------------------

TkyxIIRFilterCoefficients TkyxIIRFilterCoefficients::Create(TkyxIIRFilterCoefficientDimentions ADimentions) {
  TkyxIIRFilterCoefficients result;
  // Dimensions 3 and 2 give the shape of one second-order section. Until A is filled in, such a
  // record turns every input into 0.
  result.A.assign(ADimentions.A, 0.0);
  result.B.assign(ADimentions.B, 0.0);
  return result;
}

namespace {
// The upper limit keeps ES in ChebyshevSection below 1, because its second logarithm takes the
// square root of 1/ES² − 1. At 29, ES² = (100/71)² − 1 ≈ 0.984; at 30 it would be about 1.041 and
// the root NaN. Poles are handled in conjugate pairs, hence the even count.
void ChebyshevArgumentsCheck(double ARipple, int32_t ANumPoles) {
  // Written so that a NaN ripple fails as well.
  KYX_ASSERT(ARipple >= 0.0 && ARipple <= 29.0);
  KYX_ASSERT(ANumPoles >= 2 && ANumPoles % 2 == 0);
}

// Pole pair p of the design as a section with unit gain in its pass band.
TkyxIIRFilterCoefficients ChebyshevSection(double FC, double PR, int32_t NP, int32_t p, bool AHighPass) {
  // The caller keeps p below NP/2, so the angle stays under π/2 and the real part is negative,
  // which means a stable analog pole. For NP = 4 the angles are π/8 and 3π/8. Only the upper pole
  // of each pair is computed; its conjugate is implied.
  const double angle = M_PI / (2.0 * NP) + p * M_PI / NP;
  double RP = -std::cos(angle);
  double IP = std::sin(angle);
  // At zero ripple ES is 0 and 1/ES infinite, so the pole stays on the unit circle, which is the
  // Butterworth case.
  if (std::fabs(PR) > 1e-12) {
    // Chebyshev: the Butterworth circle squeezed into an ellipse.
    const double ES = std::sqrt(std::pow(100.0 / (100.0 - PR), 2) - 1.0);
    // VX is asinh(1/ES)/NP; its sinh and cosh below become the two half-axes of the ellipse.
    const double VX = (1.0 / NP) * std::log(1.0 / ES + std::sqrt(1.0 / (ES * ES) + 1.0));
    // Here it is acosh(1/ES)/NP, and the next step takes its cosh: the frequency at which the
    // response has dropped to 1/√2 of its ripple peak. Dividing both half-axes by it moves that
    // frequency to 1 rad/s, so the cut-off means the same at any ripple.
    double KX = (1.0 / NP) * std::log(1.0 / ES + std::sqrt(1.0 / (ES * ES) - 1.0));
    KX = (std::exp(KX) + std::exp(-KX)) / 2.0;
    RP = RP * ((std::exp(VX) - std::exp(-VX)) / 2.0) / KX;
    IP = IP * ((std::exp(VX) + std::exp(-VX)) / 2.0) / KX;
  }

  // The analog pole (cut-off 1 rad/s) through the bilinear transform
  // pre-warped to the cut-off, straight to its digital pole z. Mapping a
  // fixed digital prototype onto the cut-off afterwards gives the same filter
  // but rounds the feedback terms a hundred times more coarsely once the
  // poles crowd near z = 1, as they do at low cut-offs.
  const std::complex<double> pole(RP, IP);
  // For cut-offs between 0 and 0.5, t is positive and a pole with a negative real part lands
  // inside the unit circle. A quarter of the sample rate gives t = 1.
  const double t = std::tan(M_PI * FC);
  // The high-pass form is the low-pass one with the pole replaced by its reciprocal, multiplied
  // through by the pole.
  const std::complex<double> z = AHighPass ? (pole + t) / (pole - t) : (1.0 + pole * t) / (1.0 - pole * t);

  // The conjugate pair as 1 + B0·z⁻¹ + B1·z⁻². The zeros are a double zero
  // at half the sample rate (at zero frequency for a high-pass), so the
  // numerator is g·(1 ± 2z⁻¹ + z⁻²), with g from the rounded denominator as
  // it will run: unit gain at zero frequency, or at half the sample rate for
  // a high-pass.
  TkyxIIRFilterCoefficients result;
  // std::norm is the squared magnitude, as the product of a conjugate pair requires. Two poles, no
  // ripple and cut-off 0.25 give z ≈ 0.4142i, so B ≈ {0, 0.1716}.
  result.B = {-2.0 * z.real(), std::norm(z)};
  if (AHighPass) {
    // At half the sample rate z⁻¹ is −1: the numerator sums to 4g and the denominator to 1 − B[0]
    // + B[1].
    const double g = (1.0 - result.B[0] + result.B[1]) / 4.0;
    result.A = {g, -2.0 * g, g};
  } else {
    // At zero frequency z⁻¹ is 1 and the numerator again sums to 4g. With B ≈ {0, 0.1716}, g ≈
    // 0.2929 and A ≈ {0.2929, 0.5858, 0.2929}.
    const double g = (1.0 + result.B[0] + result.B[1]) / 4.0;
    result.A = {g, 2.0 * g, g};
  }
  return result;
}

// The product of two polynomials in z⁻¹ (entry 0 the constant term).
std::vector<double> PolynomialProduct(const std::vector<double>& AX, const std::vector<double>& AY) {
  // Neither factor may be empty, or the size no longer fits. {1, 2} times {1, 3} gives {1, 5, 6}.
  std::vector<double> result(AX.size() + AY.size() - 1, 0.0);
  for (size_t i = 0; i < AX.size(); ++i)
    for (size_t j = 0; j < AY.size(); ++j) result[i + j] += AX[i] * AY[j];
  return result;
}
}  // namespace

TkyxIIRFilterCoefficientsArray TkyxIIRFilterCoefficients::CreateChebyshevSections(double ACutOff_normalized,
                                                                                  double ARipple, int32_t ANumPoles,
                                                                                  bool AHighPass) {
  ChebyshevArgumentsCheck(ARipple, ANumPoles);
  TkyxIIRFilterCoefficientsArray result;
  result.reserve(static_cast<size_t>(ANumPoles / 2));
  // Sections come out from the most damped pole pair to the most resonant: for four poles without
  // ripple the analog real parts are about −0.924, then −0.383.
  for (int32_t p = 0; p < ANumPoles / 2; ++p)
    result.push_back(ChebyshevSection(ACutOff_normalized, ARipple, ANumPoles, p, AHighPass));
  return result;
}

TkyxIIRFilterCoefficients TkyxIIRFilterCoefficients::CreateChebyshev(double ACutOff_normalized, double ARipple,
                                                                     int32_t ANumPoles, bool AHighPass) {
  const TkyxIIRFilterCoefficientsArray sections =
      CreateChebyshevSections(ACutOff_normalized, ARipple, ANumPoles, AHighPass);
  std::vector<double> numerator = {1.0};
  std::vector<double> denominator = {1.0};
  for (const TkyxIIRFilterCoefficients& section : sections) {
    numerator = PolynomialProduct(numerator, section.A);
    // B lacks the leading 1, which has to be put back before multiplying.
    denominator = PolynomialProduct(denominator, {1.0, section.B[0], section.B[1]});
  }
  // The product's own gain, as it is stored, back to exactly 1 at zero
  // frequency (half the sample rate for a high-pass).
  double SA = 0.0, SB = 0.0;
  // One loop serves both sums, since each section adds two to either length and both end at
  // ANumPoles + 1 entries.
  for (size_t i = 0; i < numerator.size(); ++i) {
    // Alternating signs evaluate the polynomials at z⁻¹ = −1, half the sample rate.
    const double sign = (AHighPass && i % 2 == 1) ? -1.0 : 1.0;
    SA += sign * numerator[i];
    SB += sign * denominator[i];
  }
  TkyxIIRFilterCoefficients result;
  result.A = std::move(numerator);
  // SA / SB is the gain reached so far. Only the numerator is divided, so the poles stay where
  // they are.
  for (double& a : result.A) a /= SA / SB;
  // The leading entry is a product of ones and thus exactly 1; the record format leaves it out.
  result.B.assign(denominator.begin() + 1, denominator.end());
  return result;
}

TkyxIIRFilterCoefficients TkyxIIRFilterCoefficients::CreateLinkwitzRiley4thOrder(double ACutOff_normalized,
                                                                                 bool AHighPass) {
  const double wc = 2.0 * M_PI * ACutOff_normalized;
  // The bilinear constant, warped so that the analog cut-off wc falls on the wanted digital
  // frequency. At cut-off 0.25 the tangent is 1 and k equals wc.
  const double k = wc / std::tan(wc / 2.0);
  const double wc2 = wc * wc, wc4 = wc2 * wc2;
  const double k2 = k * k, k4 = k2 * k2;
  const double s1 = std::sqrt(2.0) * wc * wc2 * k;
  const double s2 = std::sqrt(2.0) * wc * k * k2;
  // Equals (wc² + √2·wc·k + k²)², the leading denominator coefficient of two identical Butterworth
  // sections multiplied out. Dividing by it brings that coefficient to the implied 1.
  const double a = 4.0 * wc2 * k2 + 2.0 * s1 + k4 + 2.0 * s2 + wc4;

  TkyxIIRFilterCoefficients result;
  // At cut-off 0.25 this gives about {0, 0.3431, 0, 0.0294}, the square of the section denominator
  // 1 + 0.1716·z⁻².
  result.B = {4.0 * (wc4 + s1 - k4 - s2) / a, (6.0 * wc4 - 8.0 * wc2 * k2 + 6.0 * k4) / a,
              4.0 * (wc4 - s1 + s2 - k4) / a, (k4 - 2.0 * s1 + wc4 - 2.0 * s2 + 4.0 * wc2 * k2) / a};
  if (AHighPass) {
    const double g = k4 / a;
    result.A = {g, -4.0 * g, 6.0 * g, -4.0 * g, g};
  } else {
    const double g = wc4 / a;
    result.A = {g, 4.0 * g, 6.0 * g, 4.0 * g, g};
  }
  return result;
}

TkyxIIRFilterCoefficientsArray TkyxIIRFilterCoefficients::CreateLinkwitzRiley4thOrderSections(
    double ACutOff_normalized, bool AHighPass) {
  // Two poles make exactly one section, so element 0 is the whole filter.
  const TkyxIIRFilterCoefficients butterworth = CreateChebyshevSections(ACutOff_normalized, 0.0, 2, AHighPass)[0];
  return {butterworth, butterworth};
}

TkyxIIRFilterCoefficients TkyxIIRFilterCoefficients::CreateButterworth(double, int32_t, bool) {
  throw EkyxNotImplemented("CalculateButterworth");
}

TkyxIIRFilterCoefficients TkyxIIRFilterCoefficients::CreateBessel(double, bool) {
  throw EkyxNotImplemented("CalculateBessel");
}

int32_t TkyxIIRFilterCoefficients::Count() const { return CheckedCast<int32_t>(A.size() + B.size()); }

namespace {
// The smallest normal double: the comparison is practically exact.
constexpr double CCoefficientTolerance = std::numeric_limits<double>::min();

bool CoefficientArraysEqual(const std::vector<double>& X, const std::vector<double>& Y) {
  // The comparison takes last indices, so an empty array is passed as −1. A result of 1 is read as
  // equal.
  const int32_t highX = CheckedCast<int32_t>(X.size()) - 1;
  const int32_t highY = CheckedCast<int32_t>(Y.size()) - 1;
  return DoubleArraysCompareLex(X.data(), highX, Y.data(), highY, CCoefficientTolerance) == 1;
}
}  // namespace

bool operator==(const TkyxIIRFilterCoefficients& C1, const TkyxIIRFilterCoefficients& C2) {
  return CoefficientArraysEqual(C1.A, C2.A) && CoefficientArraysEqual(C1.B, C2.B);
}

TkyxIIRFilterCoefficients operator*(const TkyxIIRFilterCoefficients& C, double AFactor) {
  TkyxIIRFilterCoefficients result = C;
  // Scaling A alone scales the output; touching B would move the poles and change the response.
  for (double& a : result.A) a *= AFactor;
  return result;
}

TkyxIIRFilterCoefficientsArray IIRFilterCoefficientsArrayOf(std::span<const TkyxIIRFilterCoefficients> ACoefficients) {
  return TkyxIIRFilterCoefficientsArray(ACoefficients.begin(), ACoefficients.end());
}

// --- Processors --------------------------------------------------------------------

void TkyxIIRFilterNode::Init(TkyxIIRFilterNode& APrev, PkyxIIRFilterNode APNext) {
  // Both neighbours are rewritten as well, so their own links need not have been set before.
  Sample = 0.0;
  PPrev = &APrev;
  APrev.PNext = this;
  PNext = APNext;
  if (APNext != nullptr) APNext->PPrev = this;
}

namespace {
// Links the nodes into a ring: along PPrev 0, 1, …, last, 0; along PNext the
// other way.
void RingLink(std::vector<TkyxIIRFilterNode>& ANodes) {
  // Must come before last is formed, as size() − 1 would wrap for an empty ring.
  if (ANodes.empty()) RaiseRangeError();
  const size_t last = ANodes.size() - 1;
  // A lone node is newest and oldest at once and links to itself; there is no ANodes[1] for the
  // general case.
  if (last == 0) {
    ANodes[0].Sample = 0.0;
    ANodes[0].PPrev = &ANodes[0];
    ANodes[0].PNext = &ANodes[0];
    return;
  }
  // The last node never gets its own Init: node 0 sets its PPrev and node last − 1 its PNext. Its
  // sample is already 0 from the assign in Init. Three nodes give 0→1→2→0 along PPrev and 0→2→1→0
  // along PNext.
  ANodes[0].Init(ANodes[1], &ANodes[last]);
  for (size_t i = 1; i < last; ++i) ANodes[i].Init(ANodes[i + 1], &ANodes[i - 1]);
}

constexpr const char* SProcessorCopied = "Filter Processor copying is not supported yet, Init() must be called";
}  // namespace

void TkyxIIRFilter_Processor::Init(const TkyxIIRFilterCoefficients& ACoefficients) {
  // A section without history cannot be run: no input or no output ring.
  if (ACoefficients.A.size() < 2 || ACoefficients.B.empty()) RaiseRangeError();
  // A copy carries the original's address here, which is how ProcessFrame recognises it.
  _FPSelf = this;
  FA0 = ACoefficients.A[0];
  const size_t M = ACoefficients.A.size() - 1;
  const size_t N = ACoefficients.B.size();
  // The arrays must have their final size before RingLink runs, since the links are addresses into
  // them.
  FNodesX.assign(M, TkyxIIRFilterNode());
  FNodesY.assign(N, TkyxIIRFilterNode());
  FNodeFactors.resize(M + N);
  // For a second-order section M = N = 2: the factors are A[1], A[2], −B[0], −B[1] and the last
  // index is 3.
  FNodeFactorIndexLast = static_cast<int64_t>(M + N) - 1;
  RingLink(FNodesX);
  RingLink(FNodesY);
  for (size_t i = 1; i <= M; ++i) FNodeFactors[i - 1] = ACoefficients.A[i];
  // Negated once here, so that ProcessSample can add every term in a single loop.
  for (size_t j = 0; j < N; ++j) FNodeFactors[M + j] = -ACoefficients.B[j];
  // Null until Reset picks the starting nodes; ProcessSample would dereference them.
  FPNodeCurrentX = nullptr;
  FPNodeCurrentY = nullptr;
}

void TkyxIIRFilter_Processor::Reset(const double* APInitialData, int32_t AInitialDataCount) {
  KYX_ASSERT(APInitialData == nullptr);
  // Catches a Reset before Init, while there is no node 0 to start from.
  KYX_ASSERT(!FNodesX.empty() && !FNodesY.empty());
  // With node 0 as the newest input, its PNext, the last node, is the oldest. That is the node
  // whose PPrev gets redirected to the outputs below.
  FPNodeCurrentX = &FNodesX[0];
  FPNodeCurrentY = &FNodesY[0];
  // The walk over the history passes from the oldest input to the newest output.
  FNodesX.back().PPrev = &FNodesY[0];
  for (TkyxIIRFilterNode& node : FNodesX) node.Sample = 0.0;
  for (TkyxIIRFilterNode& node : FNodesY) node.Sample = 0.0;
  Out_Y.Value = 0.0;
}

void TkyxIIRFilter_Processor::ProcessSample(double AX) {
  // The whole sum comes before any node is changed, because the node about to be overwritten still
  // holds x[n−M].
  double y = AX * FA0;
  PkyxIIRFilterNode node = FPNodeCurrentX;
  const double* factor = FNodeFactors.data();
  // With M = N = 2 the walk meets x[n−1], x[n−2], y[n−1], y[n−2], in step with the factors. The
  // redirected PPrev of the oldest input carries it into the output ring without a test in the
  // loop.
  for (int64_t i = 0; i <= FNodeFactorIndexLast; ++i) {
    y += node->Sample * factor[i];
    node = node->PPrev;
  }

  // The oldest input node takes the new input and becomes the newest.
  PkyxIIRFilterNode oldest = FPNodeCurrentX->PNext;
  // Closes the input ring again: until now this link led to the outputs.
  oldest->PPrev = FPNodeCurrentX;
  FPNodeCurrentX = oldest;
  oldest->Sample = AX;

  // The output ring is never cut open, so moving on to its oldest node needs no relinking.
  FPNodeCurrentY = FPNodeCurrentY->PNext;
  FPNodeCurrentY->Sample = y;

  // The node that is now the oldest input leads on to the newest output. This has to follow the
  // relinking above: with a single input node both write the same PPrev, and this value must win.
  FPNodeCurrentX->PNext->PPrev = FPNodeCurrentY;
  // Only Value is set; copying it into a bound frame is left to the caller's Flush.
  Out_Y.Value = y;
}

void TkyxIIRFilter_Processor::ProcessFrame(const double* AX, int32_t ACount) {
  // Tested once per frame. ProcessSample has no such test, and a copy's links still point into the
  // original's nodes, so direct callers must hold the initialised object itself.
  KYX_ASSERT_MSG(_FPSelf == this, SProcessorCopied);
  for (int32_t i = 0; i < ACount; ++i) {
    ProcessSample(AX[i]);
    Out_Y.Flush(i);
  }
}

void TkyxIIRFilterCascade_ProcessorNode::ProcessInput() {
  Processor.ProcessSample(Input);
  // A stage's frame is a single double, either the Input of the next stage or the cascade's
  // Out_Y.Value, hence index 0.
  Processor.Out_Y.Flush(0);
}

void TkyxIIRFilterCascade_Processor::Init(std::span<const TkyxIIRFilterCoefficients> ACoefficients) {
  KYX_ASSERT(ACoefficients.size() >= 2);
  _FPSelf = this;
  // Sized once: the stages point at one another's inputs.
  Nodes.clear();
  Nodes.resize(ACoefficients.size());
  const size_t last = Nodes.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    Nodes[i].Processor.Init(ACoefficients[i]);
    // Stages hand over by address, so Nodes must not be resized or reallocated after this loop.
    Nodes[i].Processor.Out_Y.BindFrame(&Nodes[i + 1].Input);
  }
  Nodes[last].Processor.Init(ACoefficients[last]);
  // The last stage writes into this very object, one more reason why the cascade must stay where
  // it was initialised.
  Nodes[last].Processor.Out_Y.BindFrame(&Out_Y.Value);
  // The stages' Init leaves their current-node pointers null; without this the first sample could
  // not run.
  Reset();
}

void TkyxIIRFilterCascade_Processor::Reset(const double* APInitialData, int32_t AInitialDataCount) {
  for (TkyxIIRFilterCascade_ProcessorNode& node : Nodes) {
    node.Input = 0.0;
    node.Processor.Reset();
  }
  Out_Y.Value = 0.0;
  if (APInitialData == nullptr) return;
  KYX_ASSERT(AInitialDataCount > 0);
  for (int32_t i = 0; i < AInitialDataCount; ++i) {
    Nodes[0].Input = APInitialData[i];
    // The order of the stages matters: each reads the Input that the one before it has just
    // written, so a sample crosses the whole cascade in one pass, with no delay between stages.
    // The last result remains in Out_Y.Value.
    for (TkyxIIRFilterCascade_ProcessorNode& node : Nodes) node.ProcessInput();
  }
}

void TkyxIIRFilterCascade_Processor::ProcessSample(double AX) {
  Nodes[0].Input = AX;
  // Out_Y.Value needs no assignment here, as the last stage's Flush fills it.
  for (TkyxIIRFilterCascade_ProcessorNode& node : Nodes) node.ProcessInput();
}

void TkyxIIRFilterCascade_Processor::ProcessFrame(const double* AX, int32_t ACount) {
  KYX_ASSERT_MSG(_FPSelf == this, SProcessorCopied);
  for (int32_t i = 0; i < ACount; ++i) {
    ProcessSample(AX[i]);
    Out_Y.Flush(i);
  }
}

// --- Expression ----------------------------------------------------------------------

namespace {
std::string JoinedCoefficients(const std::vector<double>& AValues) {
  const std::vector<std::string> texts = DoubleArrayToStringFmt(AValues);
  std::string result;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Separators go between values only, so an empty list yields an empty text.
    if (i > 0) result += ';';
    result += texts[i];
  }
  return result;
}

// The braces belong to the text: a forward filter ends in Filter{}, a bidirectional one in
// Filter{{Bidirectional}}.
std::string DirectionText(bool ABidirectional) { return ABidirectional ? "{Bidirectional}" : ""; }

std::string SingleOperatorText(const TkyxIIRFilterCoefficients& ACoefficients,
                               const IRef<IkyxExpression_VectorOfDouble>& ASignalInput, bool ABidirectional) {
  // The constructors build this text for their base class, before any member is initialised, so a
  // missing input is caught here ahead of the call in ResultDimentionOf.
  KYX_ASSERT(ASignalInput);
  KYX_ASSERT(ACoefficients.Count() > 0);
  return Format("IIR{A:[%s]; B:[%s]}.Filter{%s}", {JoinedCoefficients(ACoefficients.A),
                                                  JoinedCoefficients(ACoefficients.B), DirectionText(ABidirectional)});
}

std::span<const TkyxIIRFilterCoefficients> SectionsUpTo(std::span<const TkyxIIRFilterCoefficients> ACoefficients,
                                                        int32_t ALastIndex) {
  KYX_ASSERT(ALastIndex >= 0 && static_cast<size_t>(ALastIndex) < ACoefficients.size());
  // The index is inclusive: 1 selects the first two sections. The result is only a view of the
  // caller's array.
  return ACoefficients.first(static_cast<size_t>(ALastIndex) + 1);
}

std::string CascadeOperatorText(std::span<const TkyxIIRFilterCoefficients> ASections,
                                const IRef<IkyxExpression_VectorOfDouble>& ASignalInput, bool ABidirectional) {
  KYX_ASSERT(ASignalInput);
  KYX_ASSERT(!ASections.empty());
  std::string sections;
  for (size_t i = 0; i < ASections.size(); ++i) {
    KYX_ASSERT(ASections[i].Count() > 0);
    if (i > 0) sections += '*';
    sections += Format("(A:[%s]; B:[%s])", {JoinedCoefficients(ASections[i].A), JoinedCoefficients(ASections[i].B)});
  }
  return Format("IIR{%s}.Filter{%s}", {sections, DirectionText(ABidirectional)});
}

uint32_t ResultDimentionOf(uint32_t AResultDimention, const IRef<IkyxExpression_VectorOfDouble>& ASignalInput) {
  // The input is asked for its length at construction, and the answer stays fixed for this
  // expression.
  if (AResultDimention != 0) return AResultDimention;
  return CheckedCast<uint32_t>(ASignalInput->ValueDimentionGet());
}
}  // namespace

TkyxExpression_IIR_Filter_VectorOfDouble::TkyxExpression_IIR_Filter_VectorOfDouble(
    const TkyxIIRFilterCoefficients& ACoefficients, const IRef<IkyxExpression_VectorOfDouble>& ASignalInput,
    bool ABidirectional, uint32_t AResultDimention)
    : TkyxExpression_Lazy_VectorOfDouble(SingleOperatorText(ACoefficients, ASignalInput, ABidirectional),
                                         {IRef<IkyxExpression>(ASignalInput)}),
      FBidirectional(ABidirectional),
      FCoefficients{ACoefficients},
      FSignalInput(ASignalInput),
      FValueDimention(ResultDimentionOf(AResultDimention, ASignalInput)) {}

// The view from SectionsUpTo is copied into FCoefficients, so the expression does not depend on
// the caller's array, which may be a temporary initializer list.
TkyxExpression_IIR_Filter_VectorOfDouble::TkyxExpression_IIR_Filter_VectorOfDouble(
    std::span<const TkyxIIRFilterCoefficients> ACoefficients, int32_t ALastIndex,
    const IRef<IkyxExpression_VectorOfDouble>& ASignalInput, bool ABidirectional, uint32_t AResultDimention)
    : TkyxExpression_Lazy_VectorOfDouble(
          CascadeOperatorText(SectionsUpTo(ACoefficients, ALastIndex), ASignalInput, ABidirectional),
          {IRef<IkyxExpression>(ASignalInput)}),
      FBidirectional(ABidirectional),
      FCoefficients(IIRFilterCoefficientsArrayOf(SectionsUpTo(ACoefficients, ALastIndex))),
      FSignalInput(ASignalInput),
      FValueDimention(ResultDimentionOf(AResultDimention, ASignalInput)) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_IIR_Filter_VectorOfDouble::CoCreate(
    std::span<const TkyxIIRFilterCoefficients> ACoefficients, const IRef<IkyxExpression_VectorOfDouble>& ASignalInput,
    bool ABidirectional, uint32_t AResultDimention) {
  // A single section goes the other way because its text has another form, without the parentheses
  // around the coefficients.
  if (ACoefficients.size() == 1)
    return CoCreateSingle(ACoefficients[0], ASignalInput, ABidirectional, AResultDimention);
  // The last index of an empty array is -1, which the constructor refuses.
  const int32_t lastIndex = CheckedCast<int32_t>(ACoefficients.size()) - 1;
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_IIR_Filter_VectorOfDouble>(
      ACoefficients, lastIndex, ASignalInput, ABidirectional, AResultDimention));
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_IIR_Filter_VectorOfDouble::CoCreateSingle(
    const TkyxIIRFilterCoefficients& ACoefficients, const IRef<IkyxExpression_VectorOfDouble>& ASignalInput,
    bool ABidirectional, uint32_t AResultDimention) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_IIR_Filter_VectorOfDouble>(
      ACoefficients, ASignalInput, ABidirectional, AResultDimention));
}

// Known since construction, so asking for the length does not run the filter.
int32_t TkyxExpression_IIR_Filter_VectorOfDouble::ValueDimentionGet() { return CheckedCast<int32_t>(FValueDimention); }

void TkyxExpression_IIR_Filter_VectorOfDouble::Calculate() {
  KYX_ASSERT_MSG(!FBidirectional, "Is not yet working properly, autotest is failing");
  // The buffer factory refuses zero elements; an empty input asked for its
  // own length gives the shared empty vector instead.
  if (FValueDimention == 0) {
    ValueSet(TkyxVectorOfDouble::Empty());
    return;
  }
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(ValueDimentionGet());
  double* resultData = result.As<IkyxVectorOfDouble_Buffer>()->PDataGet();

  // Holding the reference keeps the input vector alive while inputData points into it.
  IRef<IkyxVectorOfDouble> input = FSignalInput->ValueGet();
  const uint32_t inputCount = CheckedCast<uint32_t>(input->DimentionGet());
  const double* inputData = nullptr;
  // For an empty input the pointer stays null. It is never read, since FilterInto then takes no
  // samples from the signal.
  if (inputCount > 0) inputData = input.As<IkyxVectorOfDouble_Buffer>()->PDataGet();
  const uint32_t resultCount = CheckedCast<uint32_t>(result->DimentionGet());

  // The cascade processor asserts at least two sections, so one section needs the plain kernel.
  if (FCoefficients.size() > 1)
    Calculate_Buffer_Cascade(FCoefficients, inputData, inputCount, resultData, resultCount);
  else
    Calculate_Buffer(FCoefficients[0], inputData, inputCount, resultData, resultCount);
  ValueSet(result);
}

namespace {
// Runs a processor (one section or a cascade) over the input and then over
// zeros up to the result length.
template <class TProcessor>
void FilterInto(TProcessor& AProcessor, const double* ASignal, uint32_t ADimention, double* AResult,
                uint32_t AResultDimention) {
  AProcessor.Out_Y.BindFrame(AResult);
  const int32_t total = CheckedCast<int32_t>(AResultDimention);
  // Five inputs and a result length of 8 give five filtered samples and three of ringing; eight
  // inputs and a length of 5 use only the first five.
  const int32_t fromInput = CheckedCast<int32_t>(std::min(ADimention, AResultDimention));
  AProcessor.ProcessFrame(ASignal, fromInput);
  // The index runs on from the input part, so the ringing lands right behind it in the result.
  for (int32_t i = fromInput; i < total; ++i) {
    AProcessor.ProcessSample(0.0);
    AProcessor.Out_Y.Flush(i);
  }
}
}  // namespace

void TkyxExpression_IIR_Filter_VectorOfDouble::Calculate_Buffer(const TkyxIIRFilterCoefficients& ACoefficients,
                                                                const double* ASignal, uint32_t ADimention,
                                                                double* AResult, uint32_t AResultDimention) {
  if (AResultDimention == 0) return;
  // A new processor for each call, so nothing carries over from one signal to the next.
  TkyxIIRFilter_Processor processor;
  processor.Init(ACoefficients);
  processor.Reset();
  FilterInto(processor, ASignal, ADimention, AResult, AResultDimention);
}

void TkyxExpression_IIR_Filter_VectorOfDouble::Calculate_Buffer_Cascade(
    std::span<const TkyxIIRFilterCoefficients> ACoefficients, const double* ASignal, uint32_t ADimention,
    double* AResult, uint32_t AResultDimention) {
  // Lets direct callers pass one section, which the cascade's Init would refuse.
  if (ACoefficients.size() == 1) {
    Calculate_Buffer(ACoefficients[0], ASignal, ADimention, AResult, AResultDimention);
    return;
  }
  if (AResultDimention == 0) return;
  TkyxIIRFilterCascade_Processor processor;
  processor.Init(ACoefficients);
  processor.Reset();
  FilterInto(processor, ASignal, ADimention, AResult, AResultDimention);
}

// AResult doubles as the output history, so samples are computed in order. It must not overlap
// ASignal, whose earlier entries are read again after the outputs at those positions are written.
// With A = {1} and B = {−0.5} an impulse gives 1, 0.5, 0.25.
void TkyxExpression_IIR_Filter_VectorOfDouble::Calculate_Buffer_LFilterForward(
    const TkyxIIRFilterCoefficients& ACoefficients, const double* ASignal, uint32_t ADimention, double* AResult) {
  // Tested first because size() − 1 would wrap. Unlike the processor's Init, this kernel accepts
  // an empty A or B.
  const size_t M = ACoefficients.A.empty() ? 0 : ACoefficients.A.size() - 1;
  const size_t N = ACoefficients.B.size();
  for (size_t i = 0; i < ADimention; ++i) {
    double y = 0.0;
    if (!ACoefficients.A.empty())
      for (size_t k = 0; k <= std::min(i, M); ++k) y += ACoefficients.A[k] * ASignal[i - k];
    // The limit min(i, N) treats outputs before the start as 0 and keeps i − 1 − j from going
    // below zero. At i = 1 only AResult[0] is used.
    for (size_t j = 0; j < std::min(i, N); ++j) y -= ACoefficients.B[j] * AResult[i - 1 - j];
    AResult[i] = y;
  }
}

}  // namespace kyx
