/*
 * Checks how TimeToStr turns seconds into a short text of up to four significant digits. It picks
 * a prefix up to G, and larger values switch to scientific notation. The unit text is read on each
 * call, so a change of language takes effect at once.
 */
#include "app/Sources/TimeDefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kyx {
namespace {

constexpr double CTimeNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double CTimeInf = std::numeric_limits<double>::infinity();

TEST(TimeDefs, TextsWithUnit) {
  // 0.00099996 is 999.96 µs, which rounds to 1000 and so becomes 1 ms. G is the largest prefix,
  // hence "1000 Gs" for 1e12.
  const std::pair<double, const char*> cases[] = {
      {0.00099996, "1 ms"},      // the rounding carries into the next prefix
      {0.0015, "1.5 ms"},        {250e-6, "250 µs"},      {2.0, "2 s"},           {0.0, "0 s"},
      {1e-28, "0 s"},            {-0.0015, "-1.5 ms"},    {1234.56, "1.235 ks"}, {0.123456, "123.5 ms"},
      {12.3456, "12.35 s"},      {9.99996, "10 s"},       {999.96, "1 ks"},       {5e-25, "0.5 ys"},
      {1e-27, "0.001 ys"},       {2.5e9, "2.5 Gs"},       {999.96e9, "1000 Gs"},  {1e12, "1000 Gs"},
      {1.5e13, "1.5E+13"},       {-1.5e13, "-1.5E+13"},
      {9.9994e12, "9.999E+12"},  {9.9996e12, "1E+13"},   {-9.9996e12, "-1E+13"},  // the mantissa carries
      {CTimeNaN, "+NAN"},        {-CTimeNaN, "-NAN"},     {CTimeInf, "+INF"},     {-CTimeInf, "-INF"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(TimeToStr(value, {ttsoUnit}), text) << value;
}

TEST(TimeDefs, TextsWithoutUnit) {
  const std::pair<double, const char*> cases[] = {
      {0.0015, "1.5m"}, {0.0, "0"}, {2.0, "2"}, {0.00099996, "1m"}, {-CTimeInf, "-INF"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(TimeToStr(value, {}), text) << value;
}

TEST(TimeDefs, UnitFollowsTheLanguage) {
  // The unit text is shared by the whole program, so it is put back at the end for the tests that
  // follow.
  const std::string seconds = STimeUnit_Seconds;
  STimeUnit_Seconds = "с";
  EXPECT_EQ(TimeToStr(0.0015, {ttsoUnit}), "1.5 mс");
  EXPECT_EQ(TimeToStr(0, {ttsoUnit}), "0 с");
  STimeUnit_Seconds = seconds;
}

}  // namespace
}  // namespace kyx
