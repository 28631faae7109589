/*
 * Checks voltage formatting and limiting against fixed tables, and the sine peak-to-RMS ratio
 * against both √2 and a numerically summed sine.
 */
#include "app/Sources/VoltageDefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kyx {
namespace {

TEST(VoltageDefs, Texts) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TVoltageToStrOptions all{vtsoPlusSign, vtsoUnit, vtsoPrefix};
  struct Case {
    double Value;
    TVoltageToStrOptions Options;
    const char* Text;
  };
  // Rounding comes before the choice of prefix: 0.00099996 is 999.96 µ, which at four significant
  // digits becomes 1000 µ and so reads "1m". Zero gets no plus sign even when one is asked for,
  // while NaN carries one without any option.
  const Case cases[] = {
      {0.0015, all, "+1.5mV"},
      {0.70710678, {vtsoUnit}, "0.707V"},
      {-0.5, {vtsoPlusSign, vtsoUnit}, "-0.5V"},
      {0.0, {vtsoPlusSign, vtsoUnit}, "0V"},
      {1234.56, {}, "1234.56"},
      {1234.56, {vtsoPrefix}, "1.235k"},
      {0.00099996, {vtsoPrefix}, "1m"},
      {9.9996e12, {vtsoPrefix}, "1E+13"},  // the mantissa's carry moves into the exponent
      {-9.9996e12, all, "-1E+13V"},
      {2.0, {vtsoPlusSign}, "+2"},
      {inf, {vtsoPlusSign, vtsoPrefix}, "+INF"},  // one sign
      {inf, {vtsoPlusSign}, "+INF"},
      {-inf, all, "-INFV"},
      {nan, {}, "+NAN"},
  };
  for (const Case& c : cases) EXPECT_EQ(VoltageToStr(c.Value, c.Options), c.Text) << c.Value;
}

TEST(VoltageDefs, LimitsAndRatio) {
  // Both ends, -400 and 400, are themselves allowed values; anything beyond is pulled back to the
  // nearer end.
  const std::pair<double, double> cases[] = {{-500, -400}, {-400, -400}, {12.5, 12.5}, {400, 400}, {1e9, 400}};
  for (const auto& [value, limited] : cases) EXPECT_EQ(VoltageLimit(value), limited) << value;
  EXPECT_DOUBLE_EQ(SinePeakToRmsRatio(), std::sqrt(2.0));
  // A sine of peak 1 has the RMS 1/√2.
  double sum = 0;
  const int n = 4096;
  // The samples span exactly one period, so the squares sum to n/2 = 2048 and the mean is 0.5.
  for (int i = 0; i < n; ++i) sum += std::pow(std::sin(2 * M_PI * i / n), 2);
  EXPECT_NEAR(1.0 / std::sqrt(sum / n), SinePeakToRmsRatio(), 1e-12);
}

}  // namespace
}  // namespace kyx
