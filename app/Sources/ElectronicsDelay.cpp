/*
 * Holds one delay as a time and presents it in samples, seconds, milliseconds or microseconds at
 * the object's sample rate. Reads, writes, comparisons and display formats all go through one
 * conversion that uses seconds as the intermediate unit, so the current rate matters wherever
 * samples are involved. Writes are limited to the permitted range unless notifications are locked;
 * loaded values get their limits in a separate step that writes the fields directly. A change of
 * rate reapplies the limits through a handler subscribed after construction.
 */
#include "app/Sources/ElectronicsDelay.h"

#include <algorithm>
#include <cmath>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/SpeedOfSound.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"

namespace kyx {

std::string SElectronicsDelayUnit_samples = "samples";
std::string SElectronicsDelayUnit_s = "s";
std::string SElectronicsDelayUnit_ms = "ms";
std::string SElectronicsDelayUnit_mks = "µs";

KYX_ENUM_TYPEINFO(TElectronicsDelayUnit, "edu_samples", "edu_s", "edu_ms", "edu_mks")

namespace {

// Two delays on the same sample differ by at most this many samples.
constexpr double CElectronicsDelaySampleTolerance = 0.1;

void ElectronicsDelayInitialize() {
  ModuleTextsRegister({
      {"SElectronicsDelayUnit_samples", &SElectronicsDelayUnit_samples},
      {"SElectronicsDelayUnit_s", &SElectronicsDelayUnit_s},
      {"SElectronicsDelayUnit_ms", &SElectronicsDelayUnit_ms},
      {"SElectronicsDelayUnit_mks", &SElectronicsDelayUnit_mks},
  });
}

}  // namespace

// Holds pointers to the caption variables, not copies, so a text replaced later is seen by callers
// that already have the array.
const std::array<std::string*, 4>& ElectronicsDelayUnitCaptions() {
  static const std::array<std::string*, 4> captions = {&SElectronicsDelayUnit_samples, &SElectronicsDelayUnit_s,
                                                       &SElectronicsDelayUnit_ms, &SElectronicsDelayUnit_mks};
  return captions;
}

// Spends ADigits on the integer part of ALargest first and leaves the rest for decimals: 200 with
// 6 digits has log10 of about 2.3, so 3 integer digits and 3 decimals. Zero, non-finite values and
// magnitudes below 1 use no integer digits.
std::string ElectronicsDelayNumberFormatGet(double ALargest, int32_t ADigits) {
  const double magnitude = std::fabs(ALargest);
  int32_t integerDigits = 0;
  if (magnitude > 0 && std::isfinite(magnitude))
    integerDigits = std::max(0, static_cast<int32_t>(std::ceil(std::log10(magnitude))));
  return FloatFormatStringGet(0, ADigits - integerDigits);
}

// --- TElectronicsDelay ------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TElectronicsDelay) {
  using T = TElectronicsDelay;
  b.Prop("SampleRate", &T::SampleRate, &T::SampleRateSet).Default(int32_t(CElectronicsDelaySampleRateDefault));
  b.Prop("Value", &T::Value, &T::ValueSet);
}

TElectronicsDelay::TElectronicsDelay(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TElectronicsDelay::AfterConstruction() {
  inherited::AfterConstruction();
  static const std::vector<std::string> names = {"SampleRate"};
  ChangeNotificationsGet()->Add(names, TNotifyEvent::Of(this, &TElectronicsDelay::SampleRateChanged));
}

void TElectronicsDelay::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Value", 0.0);
}

void TElectronicsDelay::SampleRateSet(uint32_t AValue) {
  // Must be saved before the update, because SampleRateChanged compares it with the new rate;
  // saved afterwards, the two would always match and the limits would not be reapplied.
  FSampleRateOld = FSampleRate;
  PropertyUpdate("SampleRate", FSampleRate, AValue);
}

// Samples are rounded to whole numbers on the way in and out, so a trip through them loses
// precision: at 48000 Hz, 0.51 ms is 24.48 samples, becomes 24, and converts back to 0.5 ms. Equal
// units return the value untouched, even a fractional sample count.
double TElectronicsDelay::Convert(double AValue, TElectronicsDelayUnit AFrom, TElectronicsDelayUnit ATo) const {
  if (AFrom == ATo) return AValue;
  const double r = FSampleRate;
  auto fromSeconds = [&](double ASeconds) -> double {
    switch (ATo) {
      case edu_samples: return std::nearbyint(ASeconds * r);
      case edu_s: return ASeconds;
      case edu_ms: return ASeconds * 1000;
      case edu_mks: return ASeconds * 1000000;
    }
    throw EkyxCaseExpressionNotHandled(this, "Convert", "Invalid \"To\" type", TypeInfo<TElectronicsDelayUnit>(), ATo);
  };
  switch (AFrom) {
    case edu_samples: return fromSeconds(std::nearbyint(AValue) / r);
    case edu_s: return fromSeconds(AValue);
    case edu_ms: return fromSeconds(AValue / 1000);
    case edu_mks: return fromSeconds(AValue / 1000000);
  }
  throw EkyxCaseExpressionNotHandled(this, "Convert", "Invalid \"From\" type", TypeInfo<TElectronicsDelayUnit>(),
                                     AFrom);
}

double TElectronicsDelay::ValueAsGet(TElectronicsDelayUnit AUnit) const { return Convert(FValue, FValueUnit, AUnit); }

void TElectronicsDelay::ValueAsSet(TElectronicsDelayUnit AUnit, double AValue) {
  double value = Convert(AValue, AUnit, FValueUnit);
  // While notifications are locked the converted value is stored unchecked. Otherwise NaN leaves
  // the present value alone; it has to be caught first because clamping does not remove it.
  if (!NotificationsLocked(this)) {
    if (std::isnan(value)) return;
    value = std::clamp(value, Convert(0, edu_ms, FValueUnit), Convert(CElectronicsDelayMax__ms, edu_ms, FValueUnit));
  }
  PropertyUpdate("Value", FValue, value);
}

std::string TElectronicsDelay::ValueFormatGet(TElectronicsDelayUnit AUnit) const {
  int32_t digits = 0;
  switch (AUnit) {
    case edu_samples: digits = 5; break;
    case edu_s: digits = 4; break;
    case edu_ms: digits = 6; break;
    case edu_mks: return "#0";
    default: KYX_ASSERT(false);
  }
  // The range maximum serves as the largest number, so the decimals stay the same whatever the
  // current value is.
  return ElectronicsDelayNumberFormatGet(Convert(CElectronicsDelayMax__ms, edu_ms, AUnit), digits);
}

// Compares on the sample grid of this object's rate: at 48000 Hz, 0.5 ms and 0.51 ms both give 24
// and are equal, while 0.52 ms gives 25 and is not.
bool TElectronicsDelay::IsEqualTo(double AValue, TElectronicsDelayUnit AValueUnit) const {
  return std::fabs(ValueAsGet(edu_samples) - Convert(AValue, AValueUnit, edu_samples)) <=
         CElectronicsDelaySampleTolerance;
}

bool TElectronicsDelay::IsEqualTo(const TElectronicsDelay* ADelay) const {
  // The other delay is passed as a time, so its own sample rate plays no part in the result.
  return ADelay != nullptr && IsEqualTo(ADelay->ValueAsGet(edu_ms), edu_ms);
}

bool TElectronicsDelay::IsDefault() const { return IsEqualTo(0, edu_ms); }

bool TElectronicsDelay::IsZero() const { return IsEqualTo(0, FValueUnit); }

void TElectronicsDelay::Reset() { ValueAsSet(edu_ms, 0); }

void TElectronicsDelay::SampleRateChanged(TObject*) {
  if (FSampleRateOld == 0 || FSampleRateOld == FSampleRate || FValue == 0) return;
  // The value is held in milliseconds, which do not depend on the rate: the
  // time stays and only the limits are applied again.
  ValueAsSet(FValueUnit, FValue);
}

void TElectronicsDelay::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  if (FSampleRate == 0) FSampleRate = CElectronicsDelaySampleRateDefault;
  FSampleRateOld = FSampleRate;
  // Unlike the setter, which ignores NaN, this replaces it with 0, as a loaded object has no
  // earlier good value to keep.
  if (std::isnan(FValue)) {
    FValue = 0;
    return;
  }
  FValue = std::clamp(FValue, Convert(0, edu_ms, FValueUnit), Convert(CElectronicsDelayMax__ms, edu_ms, FValueUnit));
}

void ElectronicsDelay_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("ElectronicsDelay"))
    units->UnitRegister("ElectronicsDelay", &ElectronicsDelayInitialize, nullptr, 2, false);
}

}  // namespace kyx
