#include "app/Sources/TimeDefs.h"

#include <algorithm>
#include <cmath>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/FrequencyDefs.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Format.h"

namespace kyx {

std::string STimeUnit_Seconds = "s";

namespace {

constexpr double CMetricPrefixMagnitudeLow = 1e-27;
constexpr double CMetricPrefixMagnitudeHigh = 1e12;

// AValue formatted for the decimal exponent AExponent: the number and the
// prefix, and how many integer digits the number should have.
TMetricPrefixText MetricPrefixFormatAt(double AValue, int32_t AExponent, int32_t& AIntegerDigits) {
  int32_t position = 0, index = 0;
  ExponentToEngineering(AExponent, position, index);
  index = std::clamp(index, CMetricPrefixIndexLow, CMetricPrefixIndexHigh);
  AIntegerDigits = AExponent - 3 * index + 1;
  // Beyond giga the number has four integer digits and no decimals.
  const char* format = AIntegerDigits > 3 ? "#0" : MetricPrefixFormatGet(index, position);
  TMetricPrefixText result;
  result.Number = FormatFloat(format, AValue / MetricPrefixMultiplierGet(index));
  result.Prefix = MetricPrefixSymbolGet(index);
  return result;
}

void TimeDefsInitialize() { ModuleTextsRegister({{"STimeUnit_Seconds", &STimeUnit_Seconds}}); }

}  // namespace

TMetricPrefixText MetricPrefixToStr(double AValue) {
  TMetricPrefixText result;
  if (!std::isfinite(AValue)) {
    result.Kind = TMetricPrefixText::mptNotFinite;
    result.Number = std::string(CSignMarks[std::signbit(AValue) ? 1 : 0]) + (std::isnan(AValue) ? "NAN" : "INF");
    return result;
  }
  const double magnitude = std::fabs(AValue);
  if (magnitude < CMetricPrefixMagnitudeLow) {
    result.Kind = TMetricPrefixText::mptZero;
    result.Number = "0";
    return result;
  }
  if (magnitude > CMetricPrefixMagnitudeHigh) {
    int32_t exponent = static_cast<int32_t>(std::floor(std::log10(magnitude)));
    std::string mantissa = FormatFloat("0.###", AValue / std::pow(10.0, exponent));
    // A mantissa rounded up to 10 moves into the exponent ("1E+13", not "10E+12").
    if (std::fabs(StrToFloat(mantissa)) >= 10.0) {
      ++exponent;
      mantissa = FormatFloat("0.###", AValue / std::pow(10.0, exponent));
    }
    result.Kind = TMetricPrefixText::mptExponent;
    result.Number = mantissa + CExponentMarks[1] + std::to_string(exponent);
    return result;
  }
  const int32_t exponent = DecimalExponentOf(AValue);
  int32_t digits = 0;
  result = MetricPrefixFormatAt(AValue, exponent, digits);
  // Rounding may carry into the next decade ("1000" µ): the value is
  // formatted again for that decade ("1" m).
  if (std::fabs(StrToFloat(result.Number)) >= std::pow(10.0, digits))
    result = MetricPrefixFormatAt(AValue, exponent + 1, digits);
  return result;
}

std::string TimeToStr(double AValue, TTimeToStrOptions AOptions) {
  const TMetricPrefixText t = MetricPrefixToStr(AValue);
  switch (t.Kind) {
    case TMetricPrefixText::mptNumber:
      return AOptions.Contains(ttsoUnit) ? t.Number + " " + t.Prefix + STimeUnit_Seconds : t.Number + t.Prefix;
    case TMetricPrefixText::mptZero:
      return AOptions.Contains(ttsoUnit) ? t.Number + " " + STimeUnit_Seconds : t.Number;
    default:
      return t.Number;
  }
}

void TimeDefs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("TimeDefs")) units->UnitRegister("TimeDefs", &TimeDefsInitialize, nullptr, 2, false);
}

}  // namespace kyx
