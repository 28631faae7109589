#pragma once
// Recursive (IIR) digital filters: coefficient records with their design
// routines, per-sample processors for one section or a cascade of sections,
// and the lazily evaluated filter expression over double vectors.
//
// A record describes
//   y[n] = A[0]·x[n] + … + A[M]·x[n−M] − B[0]·y[n−1] − … − B[N−1]·y[n−N],
// that is H(z) = (A[0] + A[1]·z⁻¹ + …) / (1 + B[0]·z⁻¹ + …): B is the
// denominator without its leading 1. Cut-off frequencies are normalised to
// the sample rate (cycles per sample).
//
//   auto hp = TkyxIIRFilterCoefficients::CreateChebyshev(lo / fs, 0, 2, true);
//   auto lp = TkyxIIRFilterCoefficients::CreateChebyshev(hi / fs, 0, 2, false);
//   IRef<IkyxExpression_VectorOfDouble> band =
//       TkyxExpression_IIR_Filter_VectorOfDouble::CoCreate({hp, lp}, impulseResponse, false, 0);
//
// The processors keep their history in two rings of linked nodes that point
// into their own arrays: a processor must not be copied after Init (the frame
// operations detect a copy and refuse it).

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "lib/Math/kyxMath_Expressions.h"
#include "lib/Math/kyxMath_Func.h"

namespace kyx {

// --- Coefficient records ---------------------------------------------------------

struct TkyxIIRFilterCoefficients;
using TkyxIIRFilterCoefficientsArray = std::vector<TkyxIIRFilterCoefficients>;

struct TkyxIIRFilterCoefficientDimentions {
  uint32_t A = 0;
  uint32_t B = 0;

  static TkyxIIRFilterCoefficientDimentions Create(uint32_t AA, uint32_t AB) {
    TkyxIIRFilterCoefficientDimentions result;
    result.A = AA;
    result.B = AB;
    return result;
  }
};

struct TkyxIIRFilterCoefficients {
  // Feed-forward coefficients; A[0] multiplies the newest input sample.
  std::vector<double> A;
  // Feedback coefficients without the leading 1, with the sign with which the
  // filter subtracts them.
  std::vector<double> B;

  // ADimentions.A zeros in A and ADimentions.B zeros in B.
  static TkyxIIRFilterCoefficients Create(TkyxIIRFilterCoefficientDimentions ADimentions);
  // A Chebyshev low-pass (or high-pass) of ANumPoles poles; ARipple is the
  // pass-band ripple in per cent. With ripple 0 the poles stay on the circle:
  // the Butterworth response, 1/√2 at the cut-off. The gain is normalised to 1
  // at zero frequency (at half the sample rate for a high-pass). Checks
  // (assertions): 0 ≤ ARipple ≤ 29, ANumPoles ≥ 2 and even. The cut-off is
  // not checked.
  //
  // The record is the product of the sections of CreateChebyshevSections.
  // One polynomial of high order cannot hold poles that crowd near z = 1:
  // the rounding of its coefficients moves them, so that 4 poles at a
  // cut-off of 0.0005 filter 4e-6 of the rms off, and 6 poles at 0.0005 or
  // 8 at 0.002 are unstable. Filters of that kind run as sections.
  static TkyxIIRFilterCoefficients CreateChebyshev(double ACutOff_normalized, double ARipple, int32_t ANumPoles,
                                                   bool AHighPass);
  // The same design as ANumPoles/2 second-order sections (A three entries,
  // B two), to be run in cascade in this order. Each section has unit gain at
  // zero frequency (at half the sample rate for a high-pass), evaluated from
  // the section itself. Same checks as CreateChebyshev.
  static TkyxIIRFilterCoefficientsArray CreateChebyshevSections(double ACutOff_normalized, double ARipple,
                                                                int32_t ANumPoles, bool AHighPass);
  // Fourth-order Linkwitz–Riley: 1/2 at the cut-off, 1 in the pass band.
  static TkyxIIRFilterCoefficients CreateLinkwitzRiley4thOrder(double ACutOff_normalized, bool AHighPass);
  // The same filter as two equal second-order Butterworth sections (a
  // Linkwitz–Riley filter is a Butterworth filter twice), which stays exact
  // at low cut-offs where the fourth-order polynomial loses digits.
  static TkyxIIRFilterCoefficientsArray CreateLinkwitzRiley4thOrderSections(double ACutOff_normalized,
                                                                            bool AHighPass);
  // Not provided: raise EkyxNotImplemented "CalculateButterworth" and
  // "CalculateBessel" (the zero-ripple Chebyshev design is the Butterworth).
  [[noreturn]] static TkyxIIRFilterCoefficients CreateButterworth(double ACutOff_normalized, int32_t AOrder,
                                                                  bool AHighPass);
  [[noreturn]] static TkyxIIRFilterCoefficients CreateBessel(double ACutOff_normalized, bool AHighPass);

  // Length of A plus length of B.
  int32_t Count() const;

  // Equal lengths and elements within the smallest normal double, A first,
  // then B: practically exact.
  friend bool operator==(const TkyxIIRFilterCoefficients& C1, const TkyxIIRFilterCoefficients& C2);
  // The same filter with its gain multiplied: A scaled, B unchanged.
  friend TkyxIIRFilterCoefficients operator*(const TkyxIIRFilterCoefficients& C, double AFactor);
};

// A new array holding copies of the sections.
TkyxIIRFilterCoefficientsArray IIRFilterCoefficientsArrayOf(std::span<const TkyxIIRFilterCoefficients> ACoefficients);

// --- Processors --------------------------------------------------------------------

struct TkyxIIRFilterNode;
using PkyxIIRFilterNode = TkyxIIRFilterNode*;

// One stored sample of a history ring.
struct TkyxIIRFilterNode {
  double Sample = 0.0;
  // Towards the next older sample; sums walk the history this way.
  PkyxIIRFilterNode PPrev = nullptr;
  // The other way; from the newest node of a ring it leads to the oldest,
  // which the next sample overwrites.
  PkyxIIRFilterNode PNext = nullptr;

  // Sample 0; links APrev as the older neighbour and APNext (when given) as
  // the newer one, both ways.
  void Init(TkyxIIRFilterNode& APrev, PkyxIIRFilterNode APNext);
};

// The processor of one section. Usable after Init and Reset; no allocation
// per sample.
struct TkyxIIRFilter_Processor {
  double FA0 = 0.0;
  int64_t FNodeFactorIndexLast = -1;
  // A[1..M] then −B[0..N−1]: the order in which the history is walked.
  std::vector<double> FNodeFactors;
  std::vector<TkyxIIRFilterNode> FNodesX;
  std::vector<TkyxIIRFilterNode> FNodesY;
  PkyxIIRFilterNode FPNodeCurrentX = nullptr;
  PkyxIIRFilterNode FPNodeCurrentY = nullptr;
  // Value: the last output; PFrame_: where ProcessFrame writes.
  TkyxRunningWindow_Calculator_Output Out_Y;
  const TkyxIIRFilter_Processor* _FPSelf = nullptr;

  // Builds the factors and the two rings (all samples 0); Reset must follow.
  // A section with fewer than two entries in A or none in B raises
  // ERangeError: it has no history to keep.
  void Init(const TkyxIIRFilterCoefficients& ACoefficients);
  // Back to silence. Initial data is not supported (assertion when given).
  void Reset(const double* APInitialData = nullptr, int32_t AInitialDataCount = 0);
  // One sample; the output is left in Out_Y.Value.
  void ProcessSample(double AX);
  // ACount samples; output i goes to index i of the bound output frame. A
  // copied processor fails an assertion.
  void ProcessFrame(const double* AX, int32_t ACount);
};

struct TkyxIIRFilterCascade_ProcessorNode {
  // The sample waiting to enter this stage.
  double Input = 0.0;
  TkyxIIRFilter_Processor Processor;

  // Filters Input and writes the output where the stage's frame points.
  void ProcessInput();
};

// Several sections in series: the output of each is the input of the next.
struct TkyxIIRFilterCascade_Processor {
  std::vector<TkyxIIRFilterCascade_ProcessorNode> Nodes;
  TkyxRunningWindow_Calculator_Output Out_Y;
  const TkyxIIRFilterCascade_Processor* _FPSelf = nullptr;

  // One stage per section (at least two: assertion), linked, then Reset.
  void Init(std::span<const TkyxIIRFilterCoefficients> ACoefficients);
  // Every stage back to silence; with data (AInitialDataCount > 0, else an
  // assertion) the data is run through the cascade without writing a frame.
  void Reset(const double* APInitialData = nullptr, int32_t AInitialDataCount = 0);
  void ProcessSample(double AX);
  // As ProcessSample for each sample, output i to index i of the bound
  // frame. A copied cascade fails an assertion.
  void ProcessFrame(const double* AX, int32_t ACount);
};

// --- Expression ----------------------------------------------------------------------

// "IIR{A:[…]; B:[…]}.Filter{…}" (one section) or "IIR{(A:[…]; B:[…])*(…)}.Filter{…}"
// (a cascade): the input filtered through the sections, starting from
// silence. Positions past the end of the input are the response to zeros;
// a shorter result takes the first outputs. The bidirectional flag only
// marks the text ("{Bidirectional}"): evaluating such an expression fails.
class TkyxExpression_IIR_Filter_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
public:
  // One section (at least one coefficient: assertion).
  TkyxExpression_IIR_Filter_VectorOfDouble(const TkyxIIRFilterCoefficients& ACoefficients,
                                           const IRef<IkyxExpression_VectorOfDouble>& ASignalInput,
                                           bool ABidirectional, uint32_t AResultDimention);
  // The cascade of ACoefficients[0..ALastIndex] (at least one section, each
  // with at least one coefficient: assertions).
  TkyxExpression_IIR_Filter_VectorOfDouble(std::span<const TkyxIIRFilterCoefficients> ACoefficients,
                                           int32_t ALastIndex,
                                           const IRef<IkyxExpression_VectorOfDouble>& ASignalInput,
                                           bool ABidirectional, uint32_t AResultDimention);

  // AResultDimention 0: the input's length. One section gives the one-section
  // form (CoCreateSingle).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(std::span<const TkyxIIRFilterCoefficients> ACoefficients,
                                                      const IRef<IkyxExpression_VectorOfDouble>& ASignalInput,
                                                      bool ABidirectional, uint32_t AResultDimention);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(std::initializer_list<TkyxIIRFilterCoefficients> ACoefficients,
                                                      const IRef<IkyxExpression_VectorOfDouble>& ASignalInput,
                                                      bool ABidirectional, uint32_t AResultDimention) {
    return CoCreate(std::span<const TkyxIIRFilterCoefficients>(ACoefficients.begin(), ACoefficients.size()),
                    ASignalInput, ABidirectional, AResultDimention);
  }
  static IRef<IkyxExpression_VectorOfDouble> CoCreateSingle(const TkyxIIRFilterCoefficients& ACoefficients,
                                                            const IRef<IkyxExpression_VectorOfDouble>& ASignalInput,
                                                            bool ABidirectional, uint32_t AResultDimention);

  int32_t ValueDimentionGet() override;

  // Kernels over raw buffers. Calculate_Buffer and _Cascade write exactly
  // AResultDimention outputs: the first min(ADimention, AResultDimention)
  // from the input, the rest the filter's ringing on zeros.
  static void Calculate_Buffer(const TkyxIIRFilterCoefficients& ACoefficients, const double* ASignal,
                               uint32_t ADimention, double* AResult, uint32_t AResultDimention);
  static void Calculate_Buffer_Cascade(std::span<const TkyxIIRFilterCoefficients> ACoefficients,
                                       const double* ASignal, uint32_t ADimention, double* AResult,
                                       uint32_t AResultDimention);
  // The direct form by indexing: exactly ADimention outputs, no history nodes.
  static void Calculate_Buffer_LFilterForward(const TkyxIIRFilterCoefficients& ACoefficients, const double* ASignal,
                                              uint32_t ADimention, double* AResult);

  bool Bidirectional() const { return FBidirectional; }
  const TkyxIIRFilterCoefficientsArray& Coefficients() const { return FCoefficients; }

protected:
  void Calculate() override;

private:
  bool FBidirectional = false;
  TkyxIIRFilterCoefficientsArray FCoefficients;
  IRef<IkyxExpression_VectorOfDouble> FSignalInput;
  uint32_t FValueDimention = 0;
};

}  // namespace kyx
