/*
 * Computes the speed of sound in humid air and keeps it in step with the air it depends on.
 * TSpeedOfSound owns its conditions and listens to their pressure, temperature and humidity; a
 * change runs ValueRecalculate, which computes in m/s and writes through ValueSet. A unit setter
 * keeps the old unit while the new one is announced, so that the subscribed handler can convert
 * the number. A stored speed of 0 marks one still to be computed, which the getters do on reading.
 * Values set under a notification lock skip the limits, and LoadLimitsApply applies them at the
 * end of a load.
 */
#include "app/Sources/SpeedOfSound.h"

#include <algorithm>
#include <cmath>

#include "app/Sources/ApplicationDefs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

std::string SSoundSpeedUnit_mps = "m/s";
std::string SSoundSpeedUnit_fps = "f/s";
std::string STemperatureUnit_Celsium = "°C";
std::string STemperatureUnit_Fahrenheit = "°F";

KYX_ENUM_TYPEINFO(TSoundSpeedUnit, "ssu_mps", "ssu_fps")
KYX_ENUM_TYPEINFO(TTemperatureUnit, "tu_C", "tu_F")

namespace {

// The limits the setters apply.
constexpr double CAirPressureMin__mmHg = 700;
constexpr double CAirPressureMax__mmHg = 800;
// 760 mm Hg is 1013.25 hPa, the number DefaultsDefine arrives at for apu_hPa.
constexpr double CAirPressureDefault__mmHg = 760;
constexpr double CRelativeHumidityMin = 0;
constexpr double CRelativeHumidityMax = 95;
constexpr double CRelativeHumidityDefault = 50;
// The temperature limits are held in °C whatever unit is in force; in °F they are 14 ... 113.
constexpr double CTemperatureMin__C = -10;
constexpr double CTemperatureMax__C = 45;
constexpr double CTemperatureDefault__C = 20;
constexpr double CSpeedOfSoundMin__mps = 300;
constexpr double CSpeedOfSoundMax__mps = 400;
// Metres per foot.
constexpr double CSpeedOfSound_MetresPerFoot = 0.3048;
// How near two speeds must be to count as equal.
constexpr double CSpeedOfSoundTolerance = 1e-6;

void SpeedOfSoundInitialize() {
  ModuleTextsRegister({
      {"SSoundSpeedUnit_mps", &SSoundSpeedUnit_mps},
      {"SSoundSpeedUnit_fps", &SSoundSpeedUnit_fps},
      {"STemperatureUnit_Celsium", &STemperatureUnit_Celsium},
      {"STemperatureUnit_Fahrenheit", &STemperatureUnit_Fahrenheit},
  });
}

// AValue limited to [AMin, AMax]; ADefault when it is not a number.
double SpeedOfSoundLimited(double AValue, double AMin, double AMax, double ADefault) {
  // std::clamp hands a NaN back unchanged, because neither of its comparisons holds, so this test
  // has to come first.
  if (std::isnan(AValue)) return ADefault;
  return std::clamp(AValue, AMin, AMax);
}

}  // namespace

const std::array<std::string*, 2>& SoundSpeedUnitCaptions() {
  // The array holds addresses, not copies, so a text that is replaced later shows in the captions
  // at once.
  static const std::array<std::string*, 2> captions = {&SSoundSpeedUnit_mps, &SSoundSpeedUnit_fps};
  return captions;
}

const std::array<std::string*, 2>& TemperatureUnitCaptions() {
  // The order must follow the enumeration, because TemperatureToStr uses the unit as the index.
  static const std::array<std::string*, 2> captions = {&STemperatureUnit_Celsium, &STemperatureUnit_Fahrenheit};
  return captions;
}

double TemperatureConvert(double AValue, TTemperatureUnit AFrom, TTemperatureUnit ATo) {
  // Past this check a unit other than tu_C can only be tu_F, which the two formulas below rely on.
  KYX_ASSERT(AFrom <= tu_F && ATo <= tu_F);
  if (AFrom == ATo) return AValue;
  // 20 °C gives 20 * 1.8 + 32 = 68 °F. The factor of the way back is 5/9 rounded to a double: (68
  // - 32) * 5/9 = 20.
  if (AFrom == tu_C) return AValue * 1.8 + 32;
  return (AValue - 32) * 0.5555555555555556;
}

std::string TemperatureToStr(double AValue, TTemperatureUnit AUnit, const std::string& ANumberFormat) {
  // The unit indexes an array of two, so it is checked before the access.
  KYX_ASSERT(AUnit <= tu_F);
  return FormatFloat(ANumberFormat, AValue) + " " + *TemperatureUnitCaptions()[AUnit];
}

std::string RelativeHumidityToStr(double AValue, const std::string& ANumberFormat) {
  return FormatFloat(ANumberFormat, AValue) + " %";
}

double SpeedOfSoundHumidAirGet(double ATemperature__C, double ARelativeHumidity, double APressure__kPa) {
  KYX_ASSERT(ARelativeHumidity >= 0 && ARelativeHumidity <= 100);
  const double t = ATemperature__C;
  // The polynomials take t in °C, while the exponentials need the absolute temperature T in
  // kelvin; the two names differ only in case. The pressure is used in pascals, 101325 for 101.325
  // kPa.
  const double T = t + 273.15;
  const double p = 1000 * APressure__kPa;
  // Enhancement factor, saturation vapour pressure, mole fractions of water
  // vapour and carbon dioxide.
  const double f = 1.00062 + 3.14e-8 * p + 5.6e-7 * t * t;
  // In pascals like p, so that their quotient below has no unit; about 2339 Pa at 20 °C.
  const double psv = std::exp(1.2378847e-5 * T * T - 1.9121316e-2 * T) * std::exp(33.93711047 - 6343.1645 / T);
  // The division by 100 turns percent into a fraction: at 20 °C, 50 % and 101325 Pa the mole
  // fraction is about 0.0116.
  const double xw = ARelativeHumidity * f * psv / p / 100;
  const double xc = 0.0004;
  // The terms follow in this order: temperature alone, water vapour, pressure, carbon dioxide and
  // the second-order corrections. At 20 °C, 50 % and 101.325 kPa they are about 343.3523 + 0.6276
  // + 0.0453 - 0.0359 + 0.0016, together 343.99 m/s.
  return 331.5024 + 0.603055 * t - 0.000528 * t * t + (51.471935 + 0.1495874 * t - 0.000782 * t * t) * xw +
         (-1.82e-7 + 3.73e-8 * t - 2.93e-10 * t * t) * p + (-85.20931 - 0.228525 * t + 5.91e-5 * t * t) * xc -
         (2.835149 * xw * xw - 2.15e-13 * p * p + 29.179762 * xc * xc + 0.000486 * xw * p * xc);
}

// --- TSpeedOfSound_Conditions ---------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSpeedOfSound_Conditions) {
  using T = TSpeedOfSound_Conditions;
  b.Prop("AirPressure", &T::AirPressure, &T::AirPressureSet);
  // The unit defaults are declared here because DefaultsDefine reads them back to express the
  // pressure and temperature defaults in those units.
  b.Prop("AirPressureUnit", &T::AirPressureUnit, &T::AirPressureUnitSet).Default(apu_hPa);
  b.Prop("RelativeHumidity", &T::RelativeHumidity, &T::RelativeHumiditySet);
  b.Prop("Temperature", &T::Temperature, &T::TemperatureSet);
  b.Prop("TemperatureUnit", &T::TemperatureUnit, &T::TemperatureUnitSet).Default(tu_C);
}

TSpeedOfSound_Conditions::TSpeedOfSound_Conditions(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TSpeedOfSound_Conditions::AfterConstruction() {
  inherited::AfterConstruction();
  // The object listens to its own units: the unit setter only stores and announces, and the number
  // follows in the handler.
  ChangeNotificationsGet()->Add({"AirPressureUnit"},
                                TNotifyEvent::Of(this, &TSpeedOfSound_Conditions::AirPressureUnitChanged));
  ChangeNotificationsGet()->Add({"TemperatureUnit"},
                                TNotifyEvent::Of(this, &TSpeedOfSound_Conditions::TemperatureUnitChanged));
}

void TSpeedOfSound_Conditions::DefaultsDefine() {
  inherited::DefaultsDefine();
  // A default is a bare number, so it has to be given in the declared default unit. With tu_C the
  // temperature default is 20; declared as tu_F it would have to be 68, which the conversion below
  // yields by itself.
  const auto pressureUnit = static_cast<TAirPressureUnit>(PropertyDeclaredDefaultGet(this, "AirPressureUnit"));
  const auto temperatureUnit = static_cast<TTemperatureUnit>(PropertyDeclaredDefaultGet(this, "TemperatureUnit"));
  DefaultSet("AirPressure", AirPressureConvert(CAirPressureDefault__mmHg, apu_mmHg, pressureUnit));
  DefaultSet("RelativeHumidity", CRelativeHumidityDefault);
  DefaultSet("Temperature", TemperatureConvert(CTemperatureDefault__C, tu_C, temperatureUnit));
}

void TSpeedOfSound_Conditions::AirPressureSet(double AValue) {
  double value = AValue;
  if (!NotificationsLocked(this)) {
    if (std::isnan(value)) return;
    // Limiting in mm Hg keeps the range the same in every unit. 1100 hPa is about 825 mm Hg, is
    // limited to 800 and comes back as about 1066.6 hPa.
    const double mmHg = std::clamp(AirPressureConvert(value, FAirPressureUnit, apu_mmHg), CAirPressureMin__mmHg,
                                   CAirPressureMax__mmHg);
    value = AirPressureConvert(mmHg, apu_mmHg, FAirPressureUnit);
  }
  PropertyUpdate("AirPressure", FAirPressure, value);
}

void TSpeedOfSound_Conditions::AirPressureUnitSet(TAirPressureUnit AValue) {
  // The handler runs inside PropertyUpdate, when the field already holds the new unit, and needs
  // the old one to convert from. Afterwards both are equal again, so a handler called on its own
  // converts nothing.
  FAirPressureUnitOld = FAirPressureUnit;
  PropertyUpdate("AirPressureUnit", FAirPressureUnit, AValue);
  FAirPressureUnitOld = FAirPressureUnit;
}

void TSpeedOfSound_Conditions::RelativeHumiditySet(double AValue) {
  double value = AValue;
  if (!NotificationsLocked(this)) {
    // Only an unlocked call drops a NaN; one stored under a lock stays until LoadLimitsApply
    // replaces it with 50.
    if (std::isnan(value)) return;
    value = std::clamp(value, CRelativeHumidityMin, CRelativeHumidityMax);
  }
  PropertyUpdate("RelativeHumidity", FRelativeHumidity, value);
}

void TSpeedOfSound_Conditions::TemperatureSet(double AValue) {
  double value = AValue;
  if (!NotificationsLocked(this)) {
    if (std::isnan(value)) return;
    // 150 °F is about 65.6 °C, is limited to 45 and is stored as 113 °F.
    const double celsius =
        std::clamp(TemperatureConvert(value, FTemperatureUnit, tu_C), CTemperatureMin__C, CTemperatureMax__C);
    value = TemperatureConvert(celsius, tu_C, FTemperatureUnit);
  }
  PropertyUpdate("Temperature", FTemperature, value);
}

void TSpeedOfSound_Conditions::TemperatureUnitSet(TTemperatureUnit AValue) {
  // Same order as in AirPressureUnitSet: on a change from tu_C to tu_F the handler must still see
  // tu_C to turn 20 into 68.
  FTemperatureUnitOld = FTemperatureUnit;
  PropertyUpdate("TemperatureUnit", FTemperatureUnit, AValue);
  FTemperatureUnitOld = FTemperatureUnit;
}

double TSpeedOfSound_Conditions::AirPressureAs(TAirPressureUnit AUnit) const {
  return AirPressureConvert(FAirPressure, FAirPressureUnit, AUnit);
}

bool TSpeedOfSound_Conditions::IsEqualTo(const TSpeedOfSound_Conditions* AConditions) const {
  // The comparison is of stored numbers, not of physical quantities: 20 °C and 68 °F count as
  // different.
  return AConditions != nullptr && FAirPressureUnit == AConditions->FAirPressureUnit &&
         FAirPressure == AConditions->FAirPressure && FRelativeHumidity == AConditions->FRelativeHumidity &&
         FTemperatureUnit == AConditions->FTemperatureUnit && FTemperature == AConditions->FTemperature;
}

void TSpeedOfSound_Conditions::AirPressureUnitChanged(TObject*) {
  // FAirPressure is still in the old unit here. The setter takes the converted number as one in
  // the new unit, limits it and announces "AirPressure", which in turn makes an owning
  // TSpeedOfSound recompute.
  AirPressureSet(AirPressureConvert(FAirPressure, FAirPressureUnitOld, FAirPressureUnit));
}

void TSpeedOfSound_Conditions::TemperatureUnitChanged(TObject*) {
  TemperatureSet(TemperatureConvert(FTemperature, FTemperatureUnitOld, FTemperatureUnit));
}

void TSpeedOfSound_Conditions::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  // No conversion is pending after a load, so the old units are set equal to the loaded ones.
  FAirPressureUnitOld = FAirPressureUnit;
  FTemperatureUnitOld = FTemperatureUnit;
  // The loaded number is read in the loaded unit, limited in mm Hg and written straight to the
  // field, which is why nothing is announced.
  const double mmHg = SpeedOfSoundLimited(AirPressureConvert(FAirPressure, FAirPressureUnit, apu_mmHg),
                                          CAirPressureMin__mmHg, CAirPressureMax__mmHg, CAirPressureDefault__mmHg);
  FAirPressure = AirPressureConvert(mmHg, apu_mmHg, FAirPressureUnit);
  FRelativeHumidity =
      SpeedOfSoundLimited(FRelativeHumidity, CRelativeHumidityMin, CRelativeHumidityMax, CRelativeHumidityDefault);
  // A NaN survives the conversion, so the default is chosen in °C and then expressed in the unit
  // in force: with tu_F it becomes 68.
  const double celsius = SpeedOfSoundLimited(TemperatureConvert(FTemperature, FTemperatureUnit, tu_C),
                                             CTemperatureMin__C, CTemperatureMax__C, CTemperatureDefault__C);
  FTemperature = TemperatureConvert(celsius, tu_C, FTemperatureUnit);
}

// --- TSpeedOfSound ------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSpeedOfSound) {
  using T = TSpeedOfSound;
  b.Prop("Conditions", &T::Conditions);
  b.Prop("Value", &T::Value, &T::ValueSet);
  b.Prop("ValueUnit", &T::ValueUnit, &T::ValueUnitSet).Default(ssu_mps);
}

TSpeedOfSound::TSpeedOfSound(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TSpeedOfSound::BeforeDestruction() {
  // The field is tested directly, because Conditions() would create a new object during
  // destruction.
  if (FConditions != nullptr) FConditions->ChangeNotificationsRemove(this);
  inherited::BeforeDestruction();
}

TSpeedOfSound::~TSpeedOfSound() {
  // The field is cleared first, so it does not point to an object whose destructor is running.
  TSpeedOfSound_Conditions* conditions = FConditions;
  FConditions = nullptr;
  delete conditions;
}

void TSpeedOfSound::AfterConstruction() {
  inherited::AfterConstruction();
  ChangeNotificationsGet()->Add({"ValueUnit"}, TNotifyEvent::Of(this, &TSpeedOfSound::ValueUnitChanged));
  // The units of the conditions need no subscription: a unit change converts the number through
  // its setter, and that change arrives here.
  ConditionsForce()->ChangeNotificationsGet()->Add({"AirPressure", "Temperature", "RelativeHumidity"},
                                                   TNotifyEvent::Of(this, &TSpeedOfSound::ValueRecalculate));
}

void TSpeedOfSound::DefaultsDefine() {
  inherited::DefaultsDefine();
  // The speed the default air gives (343.990836148369 m/s): a speed
  // recomputed for that air again equals its default and is not written.
  DefaultSet("Value", Convert(ValueCompute(), ssu_mps,
                              static_cast<TSoundSpeedUnit>(PropertyDeclaredDefaultGet(this, "ValueUnit"))));
}

// Whichever comes first, the defaults, AfterConstruction or a getter, creates the conditions;
// later calls return the same object.
TSpeedOfSound_Conditions* TSpeedOfSound::ConditionsForce() {
  if (FConditions == nullptr) FConditions = Create<TSpeedOfSound_Conditions>(this);
  return FConditions;
}

TSpeedOfSound_Conditions* TSpeedOfSound::Conditions() const {
  return const_cast<TSpeedOfSound*>(this)->ConditionsForce();
}

double TSpeedOfSound::Value() const {
  // A speed set without a lock is at least 300 m/s in either unit, so 0 is free to mean "not
  // computed".
  if (FValue == 0) {
    auto* self = const_cast<TSpeedOfSound*>(this);
    NotificationsSilentRun(self, [self] { self->ValueRecalculate(self); });
  }
  return FValue;
}

void TSpeedOfSound::ValueSet(double AValue) {
  double value = AValue;
  // Under a lock the number is stored as it is, even a NaN, since the unit it belongs to may not
  // be loaded yet.
  if (!NotificationsLocked(this)) {
    if (std::isnan(value)) return;
    // 900 f/s is 274.32 m/s, is limited to 300 and is stored as about 984.25 f/s.
    const double mps = std::clamp(Convert(value, FValueUnit, ssu_mps), CSpeedOfSoundMin__mps, CSpeedOfSoundMax__mps);
    value = Convert(mps, ssu_mps, FValueUnit);
  }
  PropertyUpdate("Value", FValue, value);
}

void TSpeedOfSound::ValueUnitSet(TSoundSpeedUnit AValue) {
  // ValueUnitChanged converts from this unit while PropertyUpdate runs, so it must be kept before
  // the new one is stored.
  FValueUnitOld = FValueUnit;
  PropertyUpdate("ValueUnit", FValueUnit, AValue);
  FValueUnitOld = FValueUnit;
}

double TSpeedOfSound::Convert(double AValue, TSoundSpeedUnit AFrom, TSoundSpeedUnit ATo) {
  // As in TemperatureConvert, the last formula takes whatever is not ssu_mps for ssu_fps.
  KYX_ASSERT(AFrom <= ssu_fps && ATo <= ssu_fps);
  if (AFrom == ATo) return AValue;
  if (AFrom == ssu_mps) return AValue / CSpeedOfSound_MetresPerFoot;
  return AValue * CSpeedOfSound_MetresPerFoot;
}

double TSpeedOfSound::ValueAsGet(TSoundSpeedUnit AUnit) const {
  if (FValue == 0) {
    auto* self = const_cast<TSpeedOfSound*>(this);
    self->ValueRecalculate(self);
  }
  return Convert(FValue, FValueUnit, AUnit);
}

void TSpeedOfSound::ValueAsSet(TSoundSpeedUnit AUnit, double AValue) {
  // The unit has to come first, because ValueSet reads its number in the unit in force: 1128 meant
  // as f/s would be taken for m/s and limited to 400.
  ValueUnitSet(AUnit);
  ValueSet(AValue);
}

double TSpeedOfSound::TimeGet(double ADistance, TDistanceUnit AUnit) const {
  // Both parts are in metres, so the quotient is in seconds: 34.399 m at 343.99 m/s take 0.1 s.
  return DistanceConvert(ADistance, AUnit, du_m) / ValueAsGet(ssu_mps);
}

bool TSpeedOfSound::IsEqualTo(const TSpeedOfSound* ASpeedOfSound) const {
  // Value() is used instead of the field, so a speed not computed yet is computed before it is
  // compared.
  return ASpeedOfSound != nullptr && FValueUnit == ASpeedOfSound->FValueUnit &&
         std::fabs(Value() - ASpeedOfSound->Value()) <= CSpeedOfSoundTolerance &&
         Conditions()->IsEqualTo(ASpeedOfSound->Conditions());
}

double TSpeedOfSound::ValueCompute() {
  // The conditions may be in any unit; the formula wants °C and kPa.
  TSpeedOfSound_Conditions* conditions = ConditionsForce();
  const double celsius = TemperatureConvert(conditions->Temperature(), conditions->TemperatureUnit(), tu_C);
  const double kPa = conditions->AirPressureAs(apu_kPa);
  return SpeedOfSoundHumidAirGet(celsius, conditions->RelativeHumidity(), kPa);
}

// The computed speed is in m/s, while ValueSet expects ValueUnit.
void TSpeedOfSound::ValueRecalculate(TObject*) { ValueSet(Convert(ValueCompute(), ssu_mps, FValueUnit)); }

void TSpeedOfSound::ValueUnitChanged(TObject*) {
  // A value not computed yet is computed in the new unit when it is read;
  // converting the mark 0 would only put the lowest speed in its place.
  if (FValue == 0) return;
  ValueSet(Convert(FValue, FValueUnitOld, FValueUnit));
}

void TSpeedOfSound::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  FValueUnitOld = FValueUnit;
  if (std::isnan(FValue)) {
    // The next read then computes the speed from the loaded conditions, which a fixed default
    // would ignore.
    FValue = 0;
  } else if (FValue != 0) {
    const double mps = std::clamp(Convert(FValue, FValueUnit, ssu_mps), CSpeedOfSoundMin__mps, CSpeedOfSoundMax__mps);
    FValue = Convert(mps, ssu_mps, FValueUnit);
  }
}

void SpeedOfSound_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("SpeedOfSound"))
    units->UnitRegister("SpeedOfSound", &SpeedOfSoundInitialize, nullptr, 2, false);
}

}  // namespace kyx
