// Butterworth and Linkwitz-Riley filters designed and run as second-order
// sections, down to the low cut-offs of octave bands at high sample rates
// (25 Hz at 192 kHz is 0.00013 cycles per sample), where one high-order
// polynomial loses its poles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "kyxMathUtilsTestSupport.h"
#include "lib/Math/kyxMath_IIR.h"

namespace kyx {
namespace {

using TCoeffs = TkyxIIRFilterCoefficients;
using TSections = TkyxIIRFilterCoefficientsArray;
using TFilterExpr = TkyxExpression_IIR_Filter_VectorOfDouble;

// Written by tests/reference/make_iir_sections.py: scipy's butter(output='sos')
// run as sosfilt runs them (in extended precision) over "input", kept at the
// indices "positions".
const std::vector<double>& SectionsRef(const std::string& AName) {
  const auto& reference = testing_mathutils::CountedReference("iir_sections_reference.txt");
  const auto it = reference.find(AName);
  if (it == reference.end()) throw std::runtime_error("missing reference " + AName);
  return it->second;
}

constexpr double CCutOffs[] = {0.0002, 0.0005, 0.002, 0.02, 0.2, 0.45};
constexpr double CBands[][2] = {{0.0002, 0.0004}, {0.002, 0.004}, {0.1, 0.3}};

TSections Butterworth(int32_t AOrder, double ACutOff, bool AHighPass) {
  return TCoeffs::CreateChebyshevSections(ACutOff, 0.0, AOrder, AHighPass);
}

// Order 2n: the Butterworth of order n twice; order 4 has its own design.
TSections LinkwitzRiley(int32_t AOrder, double ACutOff, bool AHighPass) {
  if (AOrder == 4) return TCoeffs::CreateLinkwitzRiley4thOrderSections(ACutOff, AHighPass);
  TSections result = Butterworth(AOrder / 2, ACutOff, AHighPass);
  const TSections again = result;
  result.insert(result.end(), again.begin(), again.end());
  return result;
}

TSections Joined(TSections AFirst, const TSections& ASecond) {
  AFirst.insert(AFirst.end(), ASecond.begin(), ASecond.end());
  return AFirst;
}

struct TSectionsCase {
  std::string Name;
  TSections Sections;
};

std::vector<TSectionsCase> SectionsCases() {
  std::vector<TSectionsCase> cases;
  for (bool lr : {false, true}) {
    const std::vector<int32_t> orders = lr ? std::vector<int32_t>{4, 8} : std::vector<int32_t>{2, 4, 6, 8, 10};
    const auto design = lr ? LinkwitzRiley : Butterworth;
    for (int32_t order : orders) {
      for (double fc : CCutOffs)
        for (bool hp : {false, true}) {
          std::ostringstream name;
          name << (lr ? "lr_" : "bw_") << order << (hp ? "_hi_" : "_lo_") << fc;
          cases.push_back({name.str(), design(order, fc, hp)});
        }
      for (const auto& band : CBands) {
        std::ostringstream name;
        name << (lr ? "lr_" : "bw_") << order << "_bp_" << band[0] << "_" << band[1];
        cases.push_back({name.str(), Joined(design(order, band[0], true), design(order, band[1], false))});
      }
    }
  }
  return cases;
}

// |H| of a cascade at a normalised frequency, section by section.
double SectionsMagnitudeAt(const TSections& ASections, double AFrequency_normalized) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * AFrequency_normalized);
  double result = 1.0;
  for (const TCoeffs& s : ASections) {
    const std::complex<double> num = s.A[0] + z1 * (s.A[1] + z1 * s.A[2]);
    const std::complex<double> den = 1.0 + z1 * (s.B[0] + z1 * s.B[1]);
    result *= std::abs(num / den);
  }
  return result;
}

double Decibels(double AMagnitude) { return 20.0 * std::log10(AMagnitude); }

TEST(kyxMath_IIR_Sections, OutputsMatchScipySosfiltFromVeryLowToHighCutOffs) {
  const std::vector<double>& x = SectionsRef("input");
  const std::vector<double>& positions = SectionsRef("positions");
  for (const TSectionsCase& c : SectionsCases()) {
    SCOPED_TRACE(c.Name);
    const std::vector<double>& expected = SectionsRef(c.Name);
    std::vector<double> y(x.size());
    TFilterExpr::Calculate_Buffer_Cascade(c.Sections, x.data(), static_cast<uint32_t>(x.size()), y.data(),
                                          static_cast<uint32_t>(y.size()));
    double sumSquares = 0.0;
    for (double e : expected) sumSquares += e * e;
    const double rms = std::sqrt(sumSquares / static_cast<double>(expected.size()));
    double worst = 0.0;
    for (size_t i = 0; i < positions.size(); ++i)
      worst = std::max(worst, std::abs(y[static_cast<size_t>(positions[i])] - expected[i]));
    // 1e-9 of the rms; for the narrow bands at the lowest cut-offs the
    // rounding of any double-precision run is of that size (sosfilt's own
    // deviation is stored), and the bound is four times that.
    const double bound = std::max(1e-9, 4.0 * SectionsRef(c.Name + "_sosfilt")[0]);
    EXPECT_LE(worst, bound * rms) << "worst deviation " << worst / rms << " of rms";
  }
}

TEST(kyxMath_IIR_Sections, HalfPowerAtTheCutOffAndPolesInsideTheUnitCircle) {
  for (int32_t order : {2, 4, 6, 8, 10})
    for (double fc : CCutOffs)
      for (bool hp : {false, true})
        for (double ripple : {0.0, 5.0, 29.0}) {
          SCOPED_TRACE(::testing::Message() << order << " poles at " << fc << (hp ? " hp" : " lp") << " ripple "
                                            << ripple);
          const TSections sections = TCoeffs::CreateChebyshevSections(fc, ripple, order, hp);
          ASSERT_EQ(sections.size(), static_cast<size_t>(order / 2));
          for (const TCoeffs& s : sections) {
            ASSERT_EQ(s.A.size(), 3u);
            ASSERT_EQ(s.B.size(), 2u);
            // z² + B0·z + B1: complex poles have radius √B1, real ones are the roots.
            const double disc = s.B[0] * s.B[0] - 4.0 * s.B[1];
            const double radius = disc < 0 ? std::sqrt(s.B[1])
                                           : (std::abs(s.B[0]) + std::sqrt(disc)) / 2.0;
            EXPECT_LT(radius, 1.0);
          }
          // Unit gain in the pass band; half power at the cut-off relative
          // to the ripple's peak.
          EXPECT_NEAR(SectionsMagnitudeAt(sections, hp ? 0.5 : 0.0), 1.0, 1e-12);
          const double peak = ripple == 0.0 ? 1.0 : 100.0 / (100.0 - ripple);
          EXPECT_NEAR(Decibels(SectionsMagnitudeAt(sections, fc) / peak), -3.0103, 0.001);
        }
  for (double fc : CCutOffs)
    for (bool hp : {false, true})
      for (int32_t order : {4, 8})
        EXPECT_NEAR(Decibels(SectionsMagnitudeAt(LinkwitzRiley(order, fc, hp), fc)), -6.0206, 0.001)
            << order << " " << fc << " " << hp;
}

}  // namespace
}  // namespace kyx
