#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "lib/Common/kyxStringUtils.h"

namespace kyx {
namespace {

// The value texts of the graph's hints, with the default prefix symbols and
// '.' as the decimal separator.
TEST(MeasuredValueText, PrefixesExponentsBordersAndSigns) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double Value;
    const char* Units;
    const char* Text;
  } cases[] = {
      {0, "Hz", "0 Hz"},
      {-0.0, "Hz", "0 Hz"},
      {0, "", "0"},
      {1234.6, "Hz", "1.235 kHz"},
      {-1234.6, "Hz", "-1.235 kHz"},
      // Rounded up into the next decade: the next prefix, not "1000 Hz".
      {999.96, "Hz", "1 kHz"},
      {999.96, "", "1k"},
      {-999.96, "Hz", "-1 kHz"},
      {123.456, "s", "123.5 s"},
      {12.3456, "", "12.35"},
      {0.5, "V", "500 mV"},
      {0.001, "V", "1 mV"},
      {1500, "Hz", "1.5 kHz"},
      // Above 1e12: mantissa and exponent, no unit.
      {2.5e13, "Hz", "2.5E+13"},
      {-2.5e13, "Hz", "-2.5E+13"},
      {1.5e12, "Hz", "1.5E+12"},
      // 1e12 itself still has a prefix: giga is the largest.
      {1e12, "Hz", "1000 GHz"},
      {-1e12, "Hz", "-1000 GHz"},
      // Beyond the single-precision range the mantissa stays right.
      {1e39, "", "1E+39"},
      {-3e300, "", "-3E+300"},
      // Below 1e-27 the value reads as 0 with its unit; from 1e-27 on yocto.
      {9.9e-28, "Hz", "0 Hz"},
      {-9.9e-28, "", "0"},
      {1e-27, "Hz", "0.001 yHz"},
      {-1e-27, "Hz", "-0.001 yHz"},
      {2.5e-24, "Hz", "2.5 yHz"},
      {1e-15, "Hz", "1 fHz"},
      {-1e-15, "Hz", "-1 fHz"},
      {9.99e-16, "Hz", "999 aHz"},
      // No unit for the special values.
      {nan, "Hz", "+NAN"},
      {-nan, "Hz", "-NAN"},
      {inf, "Hz", "+INF"},
      {-inf, "Hz", "-INF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MeasuredValueTextGet(c.Value, c.Units), c.Text) << c.Value << " " << c.Units;
}

// The shared text in other number formats: the axis labels pass the
// system's settings, trimmed or not; the hints' text stays invariant.
TEST(MeasuredValueText, OtherSettingsAndTheShortestForm) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  const struct {
    double Value;
    const char* Units;
    bool Trimmed;
    const char* Text;
  } cases[] = {
      {1234.6, "Hz", true, "1,235 kHz"},
      {1234.6, "", false, "1,2346k"},
      {999.96, "", true, "1k"},
      {0.5, "V", true, "500 mV"},
      {2.5e13, "", true, "2,5E+13"},
      // The shortest mantissa carries no digits of a single-precision power.
      {3e13, "", false, "3E+13"},
      {1.2345678e20, "", false, "1,2345678E+20"},
      {-1.0005e-30, "", false, "0"},
      // Below yocto's own decade the shortest text stays in yocto.
      {5e-26, "", false, "0,05y"},
      {1e-27, "s", false, "0,001 ys"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MetricPrefixValueText(c.Value, c.Units, comma, c.Trimmed), c.Text) << c.Value;
    if (c.Trimmed) {
      std::string invariant = c.Text;
      for (char& ch : invariant)
        if (ch == ',') ch = '.';
      EXPECT_EQ(MeasuredValueTextGet(c.Value, c.Units), invariant) << c.Value;
    }
  }
}

// A replaced prefix symbol (a language file) shows in the text.
TEST(MeasuredValueText, PrefixComesFromTheLocalizableSymbol) {
  const std::string kept = SMetricPrefix_Kilo;
  SMetricPrefix_Kilo = "K";
  EXPECT_EQ(MeasuredValueTextGet(1500, "Hz"), "1.5 KHz");
  SMetricPrefix_Kilo = kept;
  EXPECT_EQ(MeasuredValueTextGet(1500, "Hz"), "1.5 kHz");
}

}  // namespace
}  // namespace kyx
