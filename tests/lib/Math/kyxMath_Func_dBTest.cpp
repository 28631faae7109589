#include "lib/Math/kyxMath_Func_dB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// 20·log10(2), to more digits than a double holds.
constexpr double k20Log10Of2 = 6.0205999132796239042747778944899;

// Whole powers of ten are exact both ways: the ln/(ln 10/20) form misses
// several of them by an ulp (-79.99999999999999 for 1e-4), which moves a
// value that sits on a dB grid to the other side of a floor or ceiling.
TEST(kyxMath_Func_dB, PowersOfTenAreExactBothWays) {
  struct Case {
    double Ratio;
    double Level__dB;
  };
  const Case cases[] = {
      {1, 0}, {10, 20}, {100, 40}, {1e6, 120}, {0.1, -20}, {1e-3, -60}, {1e-4, -80}, {1e-6, -120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ratio);
    EXPECT_EQ(AmplitudeRatio__dB(c.Ratio), c.Level__dB);
    EXPECT_EQ(AmplitudeRatioOf__dB(c.Level__dB), c.Ratio);
  }
}

TEST(kyxMath_Func_dB, OtherRatiosAndTheInfinities) {
  struct Case {
    double Ratio;
    double Level__dB;
    double Tolerance__dB;
  };
  const Case cases[] = {
      {0.5, -k20Log10Of2, 1e-14},
      {2, k20Log10Of2, 1e-14},
      {1.0 / 16777216, -24 * k20Log10Of2, 1e-12},  // one step of a 24-bit sample
      {std::sqrt(0.5), -k20Log10Of2 / 2, 1e-14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ratio);
    EXPECT_NEAR(AmplitudeRatio__dB(c.Ratio), c.Level__dB, c.Tolerance__dB);
    EXPECT_NEAR(AmplitudeRatioOf__dB(c.Level__dB), c.Ratio, 1e-14 * c.Ratio);
    EXPECT_NEAR(AmplitudeRatioOf__dB(AmplitudeRatio__dB(c.Ratio)), c.Ratio, 1e-14 * c.Ratio);
  }
  EXPECT_EQ(AmplitudeRatioOf__dB(-kInf), 0);
  EXPECT_EQ(AmplitudeRatioOf__dB(kInf), kInf);
  EXPECT_EQ(AmplitudeRatio__dB(kInf), kInf);
  // Far below the smallest double: 0, not an error.
  EXPECT_EQ(AmplitudeRatioOf__dB(-7000), 0);
}

// A level of a ratio not above 0 is a caller's fault, reported under the
// numeric helpers' module.
TEST(kyxMath_Func_dB, RatioNotAboveZeroFailsAnAssertion) {
  for (double ratio : {0.0, -0.0, -1.0, -kInf, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(ratio);
    try {
      AmplitudeRatio__dB(ratio);
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("kyxMath_Func"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kyx
