/*
 * Turns voltages into text, limits them to the permitted range and registers the unit text under
 * its name.
 */
#include "app/Sources/VoltageDefs.h"

#include <algorithm>
#include <cmath>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/FrequencyDefs.h"
#include "app/Sources/TimeDefs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Format.h"

namespace kyx {

std::string SVoltageUnit_Volt = "V";

namespace {

void VoltageDefsInitialize() { ModuleTextsRegister({{"SVoltageUnit_Volt", &SVoltageUnit_Volt}}); }

}  // namespace

double VoltageLimit(double AValue) { return std::clamp(AValue, CVoltageMin, CVoltageMax); }

std::string VoltageToStr(double AValue, TVoltageToStrOptions AOptions) {
  std::string text;
  // An infinity or a value that is not a number takes this path even without vtsoPrefix, so the
  // fixed pattern below sees finite numbers only.
  if (AOptions.Contains(vtsoPrefix) || !std::isfinite(AValue)) {
    const TMetricPrefixText t = MetricPrefixToStr(AValue);
    text = t.Number + t.Prefix;
  } else {
    text = FormatFloat("#0.###", AValue);
  }
  if (AOptions.Contains(vtsoPlusSign) && AValue > 0 && !std::isinf(AValue)) text.insert(0, "+");
  // The unit text is read at each call, so a text replaced through the registered address shows
  // from the next call on.
  if (AOptions.Contains(vtsoUnit)) text += SVoltageUnit_Volt;
  return text;
}

double SinePeakToRmsRatio() { return std::sqrt(2.0); }

void VoltageDefs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("VoltageDefs"))
    units->UnitRegister("VoltageDefs", &VoltageDefsInitialize, nullptr, 2, false);
}

}  // namespace kyx
