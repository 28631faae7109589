/*
 * Checks recursive filters from coefficient design through sample processing to the expression
 * layer, against stored reference vectors, published numbers and closed-form gains. A design call
 * yields a record whose A weighs the current and past inputs and whose B weighs past outputs with
 * the leading 1 left out, so y[n] is the sum of A[i]*x[n-i] minus the sum of B[i]*y[n-1-i]. The
 * tests hand that record to a buffer routine, a processor or an expression and compare the outputs
 * within a tolerance. A processor is driven in the order Init, Reset, BindFrame on Out_Y, then
 * ProcessFrame. Frequencies are fractions of the sample rate, so 0.5 is the top of the range.
 */
#include "lib/Math/kyxMath_IIR.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Exceptions.h"
#include "kyxMathUtilsTestSupport.h"

namespace kyx {
namespace {

using TCoeffs = TkyxIIRFilterCoefficients;
using TFilterExpr = TkyxExpression_IIR_Filter_VectorOfDouble;

// Vectors written by tests/reference/make_iir.py: "<name> <count> <values...>".
const std::map<std::string, std::vector<double>>& IirReference() {
  return testing_mathutils::CountedReference("iir_reference.txt");
}

// An unknown name throws, so a misspelt key ends the test with that name in the message instead of
// comparing against an empty vector. The iterator comparison relies on both IirReference() calls
// returning the same map object.
const std::vector<double>& IirRef(const std::string& AName) {
  auto it = IirReference().find(AName);
  if (it == IirReference().end()) throw std::runtime_error("missing reference " + AName);
  return it->second;
}

// |H(e^{jω})| of a record at a normalised frequency.
double IirMagnitudeAt(const TCoeffs& C, double AFrequency_normalized) {
  // One sample of delay at this frequency: a unit phasor turned by -2π times the fraction. At 0.5
  // it is -1, at 0 it is 1.
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * AFrequency_normalized);
  // The denominator starts at 1 because that leading coefficient is not stored in B.
  std::complex<double> num = 0.0, den = 1.0, zk = 1.0;
  for (double a : C.A) {
    num += a * zk;
    zk *= z1;
  }
  // B[0] belongs to the output one sample back, so the powers restart at one delay, whereas A[0]
  // above was paired with no delay.
  zk = z1;
  for (double b : C.B) {
    den += b * zk;
    zk *= z1;
  }
  return std::abs(num / den);
}

using testing_mathutils::ExpectNear;

// AResultCount may differ from the input length. The result is filled with -99 beforehand so that
// a sample the routine failed to write stands out in the comparison instead of passing as a
// plausible zero.
std::vector<double> FilterBuffer(const TCoeffs& C, const std::vector<double>& AInput, uint32_t AResultCount) {
  std::vector<double> result(AResultCount, -99.0);
  TFilterExpr::Calculate_Buffer(C, AInput.data(), static_cast<uint32_t>(AInput.size()), result.data(), AResultCount);
  return result;
}

// ACount must be at least 1, since the first element is written unconditionally.
std::vector<double> Impulse(size_t ACount) {
  std::vector<double> x(ACount, 0.0);
  x[0] = 1.0;
  return x;
}

IRef<IkyxExpression_VectorOfDouble> InputOf(const std::vector<double>& AValues) {
  return TkyxExpression_VectorOfDouble::Assign("x", TkyxVectorOfDouble::CoCreate(AValues));
}

// Asks the expression for its value, so a failure during evaluation surfaces in the test that
// calls this.
std::vector<double> ValueOf(const IRef<IkyxExpression_VectorOfDouble>& AExpression) {
  return AExpression->ValueGet()->ToArray();
}

// Turns an expected assertion into text that a test can search. Only EAssertionFailed is caught:
// another exception type passes through and fails the test. If nothing is thrown, the fallback
// text contains none of the fragments the tests look for, so their find() checks fail too.
template <class F>
std::string AssertionMessageOf(F AFunc) {
  try {
    AFunc();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return "(no assertion)";
}

// --- Design against scipy ----------------------------------------------------------

struct TButterCase {
  // Number of poles, which is even in each generated case because the design routine refuses odd
  // counts.
  int32_t Order;
  double Cutoff;
  bool HighPass;
};

// Builds the key prefix used in the reference file, for example butter_2_0.1_lp. Default stream
// formatting prints 0.1 without trailing zeros; changing the precision would make the lookups
// throw.
std::string NameOf(const TButterCase& C) {
  std::ostringstream s;
  s << "butter_" << C.Order << "_" << C.Cutoff << "_" << (C.HighPass ? "hp" : "lp");
  return s.str();
}

class kyxMath_IIR_ZeroRippleChebyshev : public ::testing::TestWithParam<TButterCase> {};

// With zero ripple the Chebyshev design reduces to a Butterworth one, so a single design routine
// can be held against the Butterworth references. Coefficients are checked before outputs, which
// separates a design error from a filtering error.
TEST_P(kyxMath_IIR_ZeroRippleChebyshev, IsTheButterworthOfScipyInDesignAndResponse) {
  const TButterCase c = GetParam();
  const std::string name = NameOf(c);
  const TCoeffs design = TCoeffs::CreateChebyshev(c.Cutoff, 0.0, c.Order, c.HighPass);
  ExpectNear(design.A, IirRef(name + "_A"), 1e-11, name + " A");
  ExpectNear(design.B, IirRef(name + "_B"), 1e-11, name + " B");

  const std::vector<double>& x = IirRef("input");
  const std::vector<double>& y = IirRef(name + "_y");
  // The outputs get a wider tolerance than the coefficients because the recursion feeds each
  // rounding error back into later samples.
  ExpectNear(FilterBuffer(design, x, static_cast<uint32_t>(x.size())), y, 1e-9, name + " processor");
  std::vector<double> direct(x.size());
  // This routine takes no result count: it writes one output per input, so the destination must
  // already hold x.size() elements.
  TFilterExpr::Calculate_Buffer_LFilterForward(design, x.data(), static_cast<uint32_t>(x.size()), direct.data());
  ExpectNear(direct, y, 1e-9, name + " direct form");
}

std::vector<TButterCase> ButterCases() {
  std::vector<TButterCase> cases;
  // Three orders, four cut-offs and two pass types give 24 cases, and each needs its _A, _B and _y
  // vectors in the reference file.
  for (int32_t order : {2, 4, 6})
    for (double fc : {0.02, 0.1, 0.25, 0.4})
      for (bool hp : {false, true}) cases.push_back({order, fc, hp});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Scipy, kyxMath_IIR_ZeroRippleChebyshev, ::testing::ValuesIn(ButterCases()));

TEST(kyxMath_IIR_LinkwitzRiley, IsTheSecondOrderButterworthSquared) {
  const std::vector<double>& x = IirRef("input");
  for (double fc : {0.01, 0.1, 0.3}) {
    for (bool hp : {false, true}) {
      std::ostringstream s;
      s << "lr4_" << fc << "_" << (hp ? "hp" : "lp");
      const std::string name = s.str();
      // Squaring a two-pole section gives four poles, hence five A values and four B values.
      const TCoeffs design = TCoeffs::CreateLinkwitzRiley4thOrder(fc, hp);
      ExpectNear(design.A, IirRef(name + "_A"), 1e-10, name + " A");
      ExpectNear(design.B, IirRef(name + "_B"), 1e-10, name + " B");
      ExpectNear(FilterBuffer(design, x, static_cast<uint32_t>(x.size())), IirRef(name + "_y"), 1e-8, name + " y");
      // Half the amplitude at the cut-off, unity in the pass band.
      EXPECT_NEAR(IirMagnitudeAt(design, fc), 0.5, 1e-9) << name;
      // The pass band is probed at its far end: half the sample rate for a high-pass, zero
      // frequency for a low-pass.
      EXPECT_NEAR(IirMagnitudeAt(design, hp ? 0.5 : 0.0), 1.0, 1e-9) << name;
    }
  }
}

TEST(kyxMath_IIR_LinkwitzRiley, PublishedCoefficientsAtPointOne) {
  const TCoeffs lp = TCoeffs::CreateLinkwitzRiley4thOrder(0.1, false);
  // These follow from squaring the two-pole section at 0.1, whose A[0] is 0.06745527: its square
  // is 0.004550214. Likewise B[0] is twice -1.142981, about -2.28596. The tolerances match the
  // number of digits given.
  ExpectNear(lp.A, {0.004550214, 0.01820086, 0.02730128, 0.01820086, 0.004550214}, 2e-7, "A");
  ExpectNear(lp.B, {-2.285961, 2.132008, -0.9436484, 0.1704052}, 2e-6, "B");
  // The high-pass must have the same poles as the low-pass at this cut-off, so B is compared
  // exactly; the pass type shows only in A.
  EXPECT_EQ(TCoeffs::CreateLinkwitzRiley4thOrder(0.1, true).B, lp.B);
}

// --- Design: the numbers and rules of the design routine ------------------------------

TEST(kyxMath_IIR_Chebyshev, TwoPoleCoefficientsAtPointOne) {
  const TCoeffs lp = TCoeffs::CreateChebyshev(0.1, 0, 2, false);
  // The gain at zero frequency can be read off these numbers: A sums to 0.269821, and 1 - 1.142981
  // + 0.4128016 gives the same, so the ratio is 1.
  ExpectNear(lp.A, {0.06745527, 0.1349105, 0.06745527}, 1e-7, "lp A");
  ExpectNear(lp.B, {-1.142981, 0.4128016}, 1e-6, "lp B");
  const TCoeffs hp = TCoeffs::CreateChebyshev(0.1, 0, 2, true);
  ExpectNear(hp.A, {0.6389455, -1.277891, 0.6389455}, 1e-6, "hp A");
  ExpectNear(hp.B, lp.B, 1e-12, "hp B");
}

TEST(kyxMath_IIR_Chebyshev, UnitPassBandGainAndHalfPowerAtTheCutOff) {
  // A single high-order polynomial loses digits at very low cut-offs
  // (6 poles at 0.01 are off by 3e-8): the cut-offs here keep 1e-9.
  for (int32_t poles : {2, 4, 6, 8}) {
    for (double fc : {0.05, 0.15, 0.35}) {
      for (bool hp : {false, true}) {
        const TCoeffs zero = TCoeffs::CreateChebyshev(fc, 0, poles, hp);
        // The half-power point sits on the cut-off only without ripple, so this check stays
        // outside the ripple loop.
        EXPECT_NEAR(IirMagnitudeAt(zero, fc), 1.0 / std::sqrt(2.0), 1e-9) << poles << " " << fc << " " << hp;
        for (double ripple : {0.0, 5.0, 29.0}) {
          const TCoeffs c = TCoeffs::CreateChebyshev(fc, ripple, poles, hp);
          ASSERT_EQ(c.A.size(), static_cast<size_t>(poles) + 1);
          ASSERT_EQ(c.B.size(), static_cast<size_t>(poles));
          // Gain 1 at zero frequency (low-pass) or at half the sample rate (high-pass).
          double sumA = 0, sumB = 0;
          // For a high-pass the sums are taken at half the sample rate, where one delay equals -1,
          // so the odd powers change sign. In A those are the odd indexes.
          for (size_t i = 0; i < c.A.size(); ++i) sumA += (hp && i % 2 == 1) ? -c.A[i] : c.A[i];
          // B[0] already stands for one delay, so here the even indexes are the odd powers. For
          // the two-pole high-pass at 0.1 the denominator becomes 1 + 1.142981 + 0.4128016 =
          // 2.555783, matching 0.6389455 + 1.277891 + 0.6389455 from A.
          for (size_t i = 0; i < c.B.size(); ++i) sumB += (hp && i % 2 == 0) ? -c.B[i] : c.B[i];
          EXPECT_NEAR(sumA / (1.0 + sumB), 1.0, 1e-9) << poles << " " << fc << " " << hp << " " << ripple;
        }
      }
    }
  }
}

TEST(kyxMath_IIR_Chebyshev, RippleSwingsUpToItsPeakAndKeepsTheCutOffRelativeToIt) {
  const TCoeffs c = TCoeffs::CreateChebyshev(0.2, 10, 6, false);
  double peak = 0;
  // Scans the pass band from zero up to the cut-off in steps of 0.00005. The crest may fall
  // between two points, which the 1e-6 tolerance below allows for.
  for (int i = 0; i <= 4000; ++i) peak = std::max(peak, IirMagnitudeAt(c, 0.2 * i / 4000.0));
  // Ripple is a percentage: with 10, the gain rises from 1 at zero frequency to 1 / (1 - 0.10) =
  // 1.1111. The cut-off gain is measured from that peak, 1.1111 / 1.41421 = 0.7857, not from 1.
  EXPECT_NEAR(peak, 100.0 / 90.0, 1e-6);
  EXPECT_NEAR(IirMagnitudeAt(c, 0.2), 0.7857, 1e-4);
  EXPECT_NEAR(IirMagnitudeAt(c, 0.2), peak / std::sqrt(2.0), 1e-6);
  // Six poles give seven A values and six B values.
  EXPECT_EQ(c.Count(), 13);
}

TEST(kyxMath_IIR_Chebyshev, ArgumentChecks) {
  EXPECT_NO_THROW(TCoeffs::CreateChebyshev(0.1, 29, 2, false));
  // The accepted ripple range includes 29 and 0. NaN compares false with everything, so it is
  // refused only if the check asks whether the value is inside the range, not whether it is
  // outside.
  for (double ripple : {29.5, -0.1, std::nan("")}) {
    const std::string message = AssertionMessageOf([&] { TCoeffs::CreateChebyshev(0.1, ripple, 2, false); });
    EXPECT_NE(message.find("Assertion failure (lib/Math/kyxMath_IIR.cpp"), std::string::npos) << ripple << message;
  }
  // Zero, odd and negative pole counts must be refused.
  for (int32_t poles : {0, 3, -2}) {
    const std::string message = AssertionMessageOf([&] { TCoeffs::CreateChebyshev(0.1, 0, poles, false); });
    EXPECT_NE(message.find("Assertion failure (lib/Math/kyxMath_IIR.cpp"), std::string::npos) << poles << message;
  }
}

TEST(kyxMath_IIR_Coefficients, ButterworthAndBesselReportThatTheyAreNotImplemented) {
  try {
    TCoeffs::CreateButterworth(0.1, 2, false);
    FAIL();
  } catch (const EkyxNotImplemented& e) {
    // The message names the calculation routine, not the Create function that was called. FAIL()
    // returns from the test, so if the first call does not throw, the Bessel half does not run.
    EXPECT_EQ(e.Message(), "CalculateButterworth");
  }
  try {
    TCoeffs::CreateBessel(0.1, true);
    FAIL();
  } catch (const EkyxNotImplemented& e) {
    EXPECT_EQ(e.Message(), "CalculateBessel");
  }
}

TEST(kyxMath_IIR_Coefficients, CreateEqualityAndGain) {
  const TCoeffs zeros = TCoeffs::Create(TkyxIIRFilterCoefficientDimentions::Create(3, 2));
  EXPECT_EQ(zeros.A, std::vector<double>({0, 0, 0}));
  EXPECT_EQ(zeros.B, std::vector<double>({0, 0}));
  EXPECT_EQ(zeros.Count(), 5);

  const TCoeffs c = TCoeffs::CreateChebyshev(0.1, 0, 2, false);
  // Gain scales A alone. Scaling B as well would move the poles and change the shape of the
  // response, not just its level.
  const TCoeffs doubled = c * 2.0;
  EXPECT_EQ(doubled.B, c.B);
  // Exact comparison is justified because doubling a binary floating-point number introduces no
  // rounding here.
  for (size_t i = 0; i < c.A.size(); ++i) EXPECT_EQ(doubled.A[i], 2.0 * c.A[i]);

  EXPECT_TRUE(c == TCoeffs::CreateChebyshev(0.1, 0, 2, false));
  EXPECT_FALSE(c == doubled);
  TCoeffs longer = c;
  // A trailing zero leaves the filter's response unchanged, yet the records must differ: equality
  // compares the stored coefficients and their number, not the behaviour.
  longer.B.push_back(0.0);
  EXPECT_FALSE(c == longer);
  TCoeffs nudged = c;
  // Moves one coefficient to the next representable double, which shows that equality has no
  // tolerance.
  nudged.B[1] = std::nextafter(nudged.B[1], 1.0);
  EXPECT_FALSE(c == nudged);
}

// --- Processors ------------------------------------------------------------------------

TEST(kyxMath_IIR_Processor, ImpulseAndStepResponseOfTheTwoPoleLowPass) {
  const TCoeffs lp = TCoeffs::CreateChebyshev(0.1, 0, 2, false);
  // The second output traces the recursion: 0.1349105 from A[1], plus 1.142981 * 0.06745527 =
  // 0.0771 from the previous output, gives 0.2120106. The minus sign in front of B turns the
  // negative B[0] into a positive contribution.
  ExpectNear(FilterBuffer(lp, Impulse(5), 5), {0.06745527, 0.2120106, 0.2819336, 0.2347263, 0.1519050}, 1e-6,
             "impulse");
  // A constant input of 1 settles at the gain for zero frequency, which is 1. The pole radius is
  // the square root of 0.4128, about 0.64, so after 200 samples the transient is far below the
  // tolerance.
  const std::vector<double> step = FilterBuffer(lp, std::vector<double>(200, 1.0), 200);
  EXPECT_NEAR(step.back(), 1.0, 1e-12);
}

TEST(kyxMath_IIR_Processor, SectionsOfEveryShapeMatchTheDirectForm) {
  // Ring sizes 1 and several on either side, including one input node.
  const std::vector<TCoeffs> sections = {
      {{0.5, 0.25}, {-0.5}},
      {{0.2, 0.3, -0.1, 0.05}, {0.1}},
      {{1.0, -0.5}, {-0.9, 0.2, -0.05}},
      TCoeffs::CreateChebyshev(0.07, 3, 6, true),
  };
  const std::vector<double>& x = IirRef("input");
  for (size_t s = 0; s < sections.size(); ++s) {
    std::vector<double> direct(x.size());
    TFilterExpr::Calculate_Buffer_LFilterForward(sections[s], x.data(), static_cast<uint32_t>(x.size()),
                                                 direct.data());
    ExpectNear(FilterBuffer(sections[s], x, static_cast<uint32_t>(x.size())), direct, 1e-12,
               "section " + std::to_string(s));
  }
}

TEST(kyxMath_IIR_Processor, ResetReturnsToSilence) {
  const TCoeffs lp = TCoeffs::CreateChebyshev(0.1, 0, 4, false);
  TkyxIIRFilter_Processor p;
  p.Init(lp);
  p.Reset();
  std::vector<double> first(6), second(6);
  p.Out_Y.BindFrame(first.data());
  // Fills the history with nonzero samples, so the Reset that follows has something to clear.
  for (int i = 0; i < 20; ++i) p.ProcessSample(1.0);
  p.Reset();
  EXPECT_EQ(p.Out_Y.Value, 0.0);
  const std::vector<double> impulse = Impulse(6);
  // The frame bound before the second Reset is still in use here: nothing is bound again, yet the
  // output must land in first.
  p.ProcessFrame(impulse.data(), 6);
  // A tolerance of 0 demands the same values as a fresh run, so even a tiny remnant of the earlier
  // samples would fail.
  ExpectNear(first, FilterBuffer(lp, impulse, 6), 0, "after reset");
}

TEST(kyxMath_IIR_Processor, RefusesCopiesInitialDataAndSectionsWithoutHistory) {
  const TCoeffs lp = TCoeffs::CreateChebyshev(0.1, 0, 2, false);
  TkyxIIRFilter_Processor p;
  p.Init(lp);
  p.Reset();
  // Making the copy is allowed; the refusal comes when the copy processes a frame without its own
  // Init(). The original stays usable.
  TkyxIIRFilter_Processor copy = p;
  std::vector<double> in(3, 1.0), out(3);
  copy.Out_Y.BindFrame(out.data());
  EXPECT_NE(AssertionMessageOf([&] { copy.ProcessFrame(in.data(), 3); })
                .find("Filter Processor copying is not supported yet, Init() must be called (lib/Math/kyxMath_IIR.cpp"),
            std::string::npos);
  const double data = 1.0;
  // A single section does not accept initial data in Reset, unlike the cascade processor, which is
  // primed that way.
  EXPECT_NE(AssertionMessageOf([&] { p.Reset(&data, 1); }).find("Assertion failure"), std::string::npos);

  TkyxIIRFilter_Processor bad;
  // Init needs at least one past input and one past output. One A value leaves no input history,
  // and an empty B leaves no output history; either raises ERangeError instead of an assertion.
  EXPECT_THROW(bad.Init(TCoeffs{{1.0}, {0.5}}), ERangeError);
  EXPECT_THROW(bad.Init(TCoeffs{{1.0, 0.5}, {}}), ERangeError);

  TkyxIIRFilter_Processor unbound;
  unbound.Init(lp);
  unbound.Reset();
  // Without a bound frame the assertion comes from the output's own code, so the message names
  // kyxMath_Func and not the filter source.
  EXPECT_NE(AssertionMessageOf([&] { unbound.ProcessFrame(in.data(), 1); }).find("kyxMath_Func"), std::string::npos);
}

TEST(kyxMath_IIR_Cascade, HighPassThenLowPassIsTheTwoFilteredInTurn) {
  const TCoeffs hp = TCoeffs::CreateChebyshev(0.05, 0, 2, true);
  const TCoeffs lp = TCoeffs::CreateChebyshev(0.2, 0, 2, false);
  const std::vector<TCoeffs> sections = {hp, lp};
  std::vector<double> cascade(5);
  const std::vector<double> impulse = Impulse(5);
  TFilterExpr::Calculate_Buffer_Cascade(sections, impulse.data(), 5, cascade.data(), 5);
  // For an impulse the first output is simply the product of the two sections' A[0] values, since
  // neither stage has any history yet.
  ExpectNear(cascade, {0.1653800, 0.3192737, 0.05176388, -0.2617758, -0.2606942}, 1e-6, "published");

  const std::vector<double>& x = IirRef("input");
  std::vector<double> both(x.size());
  TFilterExpr::Calculate_Buffer_Cascade(sections, x.data(), static_cast<uint32_t>(x.size()), both.data(),
                                        static_cast<uint32_t>(x.size()));
  // The reference run filters the whole input through the high-pass before the low-pass starts,
  // while the cascade takes both sections in one call. Both must give the same samples.
  const std::vector<double> inTurn = FilterBuffer(lp, FilterBuffer(hp, x, static_cast<uint32_t>(x.size())),
                                                  static_cast<uint32_t>(x.size()));
  ExpectNear(both, inTurn, 1e-12, "in turn");
}

TEST(kyxMath_IIR_Cascade, ResetWithDataPrimesTheStagesWithoutWriting) {
  const std::vector<TCoeffs> sections = {TCoeffs::CreateChebyshev(0.05, 0, 2, true),
                                         TCoeffs::CreateChebyshev(0.2, 0, 4, false)};
  const std::vector<double>& x = IirRef("input");
  std::vector<double> whole(x.size());
  TFilterExpr::Calculate_Buffer_Cascade(sections, x.data(), static_cast<uint32_t>(x.size()), whole.data(),
                                        static_cast<uint32_t>(x.size()));

  TkyxIIRFilterCascade_Processor p;
  p.Init(sections);
  // The first ten inputs only build up the history of the stages. No frame is bound yet, so these
  // samples have nowhere to be written. Processing then resumes at input 10 and must match the
  // uninterrupted run from output 10 on.
  p.Reset(x.data(), 10);
  std::vector<double> rest(x.size() - 10);
  p.Out_Y.BindFrame(rest.data());
  p.ProcessFrame(x.data() + 10, static_cast<int32_t>(rest.size()));
  ExpectNear(rest, std::vector<double>(whole.begin() + 10, whole.end()), 1e-12, "primed");

  // Passing a data pointer with a count of 0 is refused, not treated as a plain reset.
  EXPECT_NE(AssertionMessageOf([&] { p.Reset(x.data(), 0); }).find("Assertion failure"), std::string::npos);
  TkyxIIRFilterCascade_Processor single;
  // A single section is refused here; the expression layer still accepts a one-element list and
  // treats it as the single form.
  EXPECT_NE(AssertionMessageOf([&] { single.Init(std::span<const TCoeffs>(sections.data(), 1)); })
                .find("Assertion failure"),
            std::string::npos);
  TkyxIIRFilterCascade_Processor copy = p;
  EXPECT_NE(AssertionMessageOf([&] { copy.ProcessFrame(x.data(), 1); }).find("Filter Processor copying"),
            std::string::npos);
}

// --- Expression --------------------------------------------------------------------------

TEST(kyxMath_IIR_Expression, OperatorTextsOfOneSectionAndOfACascade) {
  const TCoeffs a{{0.5, 0.25}, {-0.125}};
  const TCoeffs b{{1, -1}, {0.75, 2}};
  const IRef<IkyxExpression_VectorOfDouble> x = InputOf({1, 2, 3});
  // Coefficients are printed with 18 decimals and separated by semicolons. The parentheses and the
  // asterisk between sections appear only for a cascade.
  EXPECT_EQ(TFilterExpr::CoCreateSingle(a, x, false, 0)->OperatorGet(),
            "IIR{A:[0.500000000000000000;0.250000000000000000]; B:[-0.125000000000000000]}.Filter{}");
  EXPECT_EQ(TFilterExpr::CoCreate({a}, x, true, 0)->OperatorGet(),
            "IIR{A:[0.500000000000000000;0.250000000000000000]; B:[-0.125000000000000000]}.Filter{{Bidirectional}}");
  // The requested length of 7 leaves no trace in the operator text, so two filters that differ
  // only in length cannot be told apart by it.
  EXPECT_EQ(TFilterExpr::CoCreate({a, b}, x, false, 7)->OperatorGet(),
            "IIR{(A:[0.500000000000000000;0.250000000000000000]; B:[-0.125000000000000000])*"
            "(A:[1.000000000000000000;-1.000000000000000000]; B:[0.750000000000000000;2.000000000000000000])}"
            ".Filter{}");
}

TEST(kyxMath_IIR_Expression, OneSectionThroughCoCreateIsTheSingleForm) {
  const TCoeffs lp = TCoeffs::CreateChebyshev(0.1, 0, 2, false);
  const std::vector<double>& x = IirRef("input");
  const auto viaList = TFilterExpr::CoCreate({lp}, InputOf(x), false, 0);
  const auto single = TFilterExpr::CoCreateSingle(lp, InputOf(x), false, 0);
  EXPECT_EQ(viaList->OperatorGet(), single->OperatorGet());
  EXPECT_EQ(ValueOf(viaList), ValueOf(single));
  // Comparing the two forms with each other would miss an error they share, so the value is also
  // held against the reference.
  ExpectNear(ValueOf(single), IirRef("butter_2_0.1_lp_y"), 1e-9, "value");
}

TEST(kyxMath_IIR_Expression, ResultLengths) {
  const TCoeffs lp = TCoeffs::CreateChebyshev(0.1, 0, 2, false);
  const std::vector<double> impulse5 = {0.06745527, 0.2120106, 0.2819336, 0.2347263, 0.1519050};
  // Past the input the filter rings on zeros.
  const auto rung = TFilterExpr::CoCreateSingle(lp, InputOf({1.0}), false, 5);
  EXPECT_EQ(rung->ValueDimentionGet(), 5);
  ExpectNear(ValueOf(rung), impulse5, 1e-6, "ringing");
  // Shorter: the first outputs; 0: the input's length.
  const std::vector<double> longInput = Impulse(50);
  ExpectNear(ValueOf(TFilterExpr::CoCreateSingle(lp, InputOf(longInput), false, 3)),
             {impulse5[0], impulse5[1], impulse5[2]}, 1e-6, "shorter");
  const auto own = TFilterExpr::CoCreate({lp, lp}, InputOf(longInput), false, 0);
  EXPECT_EQ(own->ValueDimentionGet(), 50);
  EXPECT_EQ(ValueOf(own).size(), 50u);
  // Nothing in, nothing out.
  const auto empty = TFilterExpr::CoCreateSingle(lp, InputOf({}), false, 0);
  EXPECT_EQ(empty->ValueDimentionGet(), 0);
  EXPECT_EQ(empty->ValueGet()->DimentionGet(), 0);
}

TEST(kyxMath_IIR_Expression, EqualFiltersOverTheSameInputShareOneValue) {
  const TCoeffs lp = TCoeffs::CreateChebyshev(0.1, 0, 2, false);
  const auto x = InputOf(IirRef("input"));
  const auto first = TFilterExpr::CoCreateSingle(lp, x, false, 0);
  // The coefficients are designed afresh, so equality has to come from their values and not from a
  // shared record.
  const auto second = TFilterExpr::CoCreateSingle(TCoeffs::CreateChebyshev(0.1, 0, 2, false), x, false, 0);
  const auto other = TFilterExpr::CoCreateSingle(TCoeffs::CreateChebyshev(0.1, 0, 2, true), x, false, 0);
  EXPECT_TRUE(first->IsEqualTo(second));
  EXPECT_FALSE(first->IsEqualTo(other));
  // Compares the addresses of the value objects: equal contents in two separate vectors would not
  // be enough.
  EXPECT_EQ(first->ValueGet().get(), second->ValueGet().get());
}

TEST(kyxMath_IIR_Expression, FailuresAtCreationAndAtEvaluation) {
  const TCoeffs lp = TCoeffs::CreateChebyshev(0.1, 0, 2, false);
  const auto x = InputOf({1, 2, 3});

  // Creation stands outside the checked call on purpose: a bidirectional filter can be built and
  // printed, and fails only when its value is requested.
  const auto both = TFilterExpr::CoCreateSingle(lp, x, true, 0);
  EXPECT_NE(AssertionMessageOf([&] { both->ValueGet(); })
                .find("Is not yet working properly, autotest is failing (lib/Math/kyxMath_IIR.cpp"),
            std::string::npos);

  // Creation and evaluation are both inside the checked statement, so this fixes the exception
  // type but not which of the two calls raises it.
  EXPECT_THROW(TFilterExpr::CoCreateSingle(TCoeffs{{1.0}, {0.5}}, x, false, 0)->ValueGet(), ERangeError);
  EXPECT_THROW(TFilterExpr::CoCreateSingle(TCoeffs{{1.0, 0.5}, {}}, x, false, 0)->ValueGet(), ERangeError);

  // No value is requested here or in the checks below, so an empty coefficient record or an empty
  // section list must be refused at creation.
  EXPECT_NE(AssertionMessageOf([&] { TFilterExpr::CoCreateSingle(TCoeffs{}, x, false, 0); }).find("kyxMath_IIR"),
            std::string::npos);
  EXPECT_NE(AssertionMessageOf([&] { TFilterExpr::CoCreate(std::span<const TCoeffs>(), x, false, 0); })
                .find("kyxMath_IIR"),
            std::string::npos);
  // One valid section does not make up for an empty one: each record in the list has to hold
  // coefficients.
  EXPECT_NE(AssertionMessageOf([&] { TFilterExpr::CoCreate({lp, TCoeffs{}}, x, false, 0); }).find("kyxMath_IIR"),
            std::string::npos);
}

}  // namespace
}  // namespace kyx
