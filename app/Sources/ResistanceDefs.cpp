/*
 * Formats resistances as text and links pick-list items to whole-number values. Lists are filled
 * through the integer overload of ResistanceToStr, and both overloads add the unit through one
 * helper, so texts stay alike.
 */
#include "app/Sources/ResistanceDefs.h"

#include <algorithm>
#include <cmath>

#include "app/Sources/FrequencyDefs.h"
#include "app/Sources/TimeDefs.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

namespace {

std::string ResistanceUnitAppend(std::string AText, TResistanceToStrOptions AOptions) {
  if (AOptions.Contains(TResistanceToStrOption::vtsoUnit)) AText += std::string(" ") + CResistanceUnit;
  return AText;
}

}  // namespace

// The bounds are included: 0.2 becomes 1 and 60000 becomes 50000.
double ResistanceLimit(double AValue) { return std::clamp(AValue, CResistanceMin, CResistanceMax); }

std::string ResistanceToStr(double AValue, TResistanceToStrOptions AOptions) {
  std::string text;
  // NaN, infinities, zero and negative values also take this branch, so the fixed formats get only
  // finite values above 0.1.
  if (!std::isfinite(AValue) || AValue <= 0.1) {
    const TMetricPrefixText t = MetricPrefixToStr(AValue);
    text = t.Number + t.Prefix;
  } else if (AValue >= 10) {
    text = FormatFloat("#0.0", AValue);
  } else {
    // The branch is chosen before rounding, so 9.996 gives "10.00", while 10 gives "10.0".
    text = FormatFloat("0.00", AValue);
  }
  return ResistanceUnitAppend(text, AOptions);
}

std::string ResistanceToStr(int32_t AValue, TResistanceToStrOptions AOptions) {
  return ResistanceUnitAppend(std::to_string(AValue), AOptions);
}

void ResistancesToStrings(const std::vector<int32_t>& AValues, TStrings* AList, TResistanceToStrOptions AOptions) {
  TkyxStringUtils::ToStrings<int32_t>(
      AList, AValues, [AOptions](const int32_t& AValue) { return ResistanceToStr(AValue, AOptions); });
}

int32_t ResistanceStringsValueGet(TStrings* AList, int32_t AIndex) {
  return IntegerStringsValueGet(AList, AIndex);
}

// As 0 is also the first index, a result of 0 does not prove that AValue is listed.
int32_t ResistanceStringsIndexOf(int32_t AValue, TStrings* AList) {
  return IntegerStringsIndexOf(AValue, AList);
}

void ResistanceDefs_UnitRegister() {
  // No texts: the unit symbol is fixed.
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The test makes repeated calls harmless.
  if (!units->IsUnitRegistered("ResistanceDefs")) units->UnitRegister("ResistanceDefs", nullptr, nullptr, 2, false);
}

}  // namespace kyx
