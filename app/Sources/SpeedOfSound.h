#pragma once
// The speed of sound that turns acoustical distances into times and sample
// counts, and the air conditions it is computed from; temperature and
// relative-humidity conversions and texts.
//
//   TSpeedOfSound* c = Create<TSpeedOfSound>(nullptr);   // 343.990836148369 m/s
//   c->ValueUnitSet(ssu_fps);                             // about 1128.5789 ft/s
//   c->Conditions()->TemperatureSet(30);                  // recomputed and announced
//   c->TimeGet(1, du_f);                                  // seconds for one foot
//
// Setters limit their values (pressure 700 ... 800 mm Hg, humidity 0 ... 95 %,
// temperature -10 ... 45 °C, speed 300 ... 400 m/s) except while the
// object's change notifications are locked, as during a load; a load ends
// with LoadLimitsApply, which applies the same limits silently. Outside a
// load a value that is not a number is ignored. A unit change keeps the
// physical quantity. User-interface thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "app/Sources/DistanceDefs.h"
#include "app/Sources/PressureDefs.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TSoundSpeedUnit : uint8_t { ssu_mps, ssu_fps };
KYX_DECLARE_ENUM_TYPEINFO(TSoundSpeedUnit)

enum TTemperatureUnit : uint8_t { tu_C, tu_F };
KYX_DECLARE_ENUM_TYPEINFO(TTemperatureUnit)

// Localizable texts (English defaults); the module registers them.
extern std::string SSoundSpeedUnit_mps;          // "m/s"
extern std::string SSoundSpeedUnit_fps;          // "f/s"
extern std::string STemperatureUnit_Celsium;     // "°C"
extern std::string STemperatureUnit_Fahrenheit;  // "°F"

// The caption of each unit, by ordinal.
const std::array<std::string*, 2>& SoundSpeedUnitCaptions();
const std::array<std::string*, 2>& TemperatureUnitCaptions();

// The speed at 20 °C, 50 % relative humidity and 101.325 kPa, m/s, to 15
// digits; the default of TSpeedOfSound.Value is the formula's own result.
inline constexpr double CSpeedOfSoundDefault__mps = 343.990836148369;

// AValue in AFrom expressed in ATo (°F = °C × 1.8 + 32). A unit outside the
// enumeration fails the consistency check of the module.
double TemperatureConvert(double AValue, TTemperatureUnit AFrom, TTemperatureUnit ATo);
// FormatFloat(ANumberFormat, AValue), one space, the unit's caption.
std::string TemperatureToStr(double AValue, TTemperatureUnit AUnit, const std::string& ANumberFormat);
// FormatFloat(ANumberFormat, AValue) followed by " %".
std::string RelativeHumidityToStr(double AValue, const std::string& ANumberFormat);

// The speed of sound in humid air with 0.04 % carbon dioxide, m/s, from the
// temperature (°C), the relative humidity (percent, 0 ... 100: a value
// outside, or NaN, fails the consistency check) and the pressure (kPa).
// 343.990836148369 at 20 °C, 50 % and 101.325 kPa.
double SpeedOfSoundHumidAirGet(double ATemperature__C, double ARelativeHumidity, double APressure__kPa);

// The air a speed of sound is computed from. Published (stored): AirPressure
// (default 1013.25), AirPressureUnit (apu_hPa), RelativeHumidity (50),
// Temperature (20), TemperatureUnit (tu_C).
class TSpeedOfSound_Conditions : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSpeedOfSound_Conditions, TkyxRTTI_Object_Default)
public:
  explicit TSpeedOfSound_Conditions(TkyxPersistent* AOwner = nullptr);
  // The inherited one, then the unit handlers subscribe to the own units.
  void AfterConstruction() override;

  double AirPressure() const { return FAirPressure; }
  void AirPressureSet(double AValue);
  TAirPressureUnit AirPressureUnit() const { return FAirPressureUnit; }
  void AirPressureUnitSet(TAirPressureUnit AValue);
  double RelativeHumidity() const { return FRelativeHumidity; }
  void RelativeHumiditySet(double AValue);
  double Temperature() const { return FTemperature; }
  void TemperatureSet(double AValue);
  TTemperatureUnit TemperatureUnit() const { return FTemperatureUnit; }
  void TemperatureUnitSet(TTemperatureUnit AValue);

  // AirPressure converted to AUnit.
  double AirPressureAs(TAirPressureUnit AUnit) const;
  // Units and values all exactly equal; false for nothing.
  bool IsEqualTo(const TSpeedOfSound_Conditions* AConditions) const;

  // Change handlers: the value is converted from the unit in force before
  // the change to the new one and written through its setter.
  void AirPressureUnitChanged(TObject* ASender);
  void TemperatureUnitChanged(TObject* ASender);

  // Values that are not numbers become the defaults, and every value is
  // limited as its setter limits it; nothing is announced.
  void LoadLimitsApply() override;

protected:
  void DefaultsDefine() override;

private:
  double FAirPressure = 0;
  TAirPressureUnit FAirPressureUnit = apu_hPa;
  TAirPressureUnit FAirPressureUnitOld = apu_hPa;
  double FRelativeHumidity = 0;
  double FTemperature = 0;
  TTemperatureUnit FTemperatureUnit = tu_C;
  TTemperatureUnit FTemperatureUnitOld = tu_C;
};

// A speed of sound with its air conditions. Published: Conditions (owned,
// read-only, stored as nested keys), Value (default: the speed of the
// default air, 343.990836148369; 0 means not computed yet), ValueUnit (ssu_mps).
class TSpeedOfSound : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSpeedOfSound, TkyxRTTI_Object_Default)
public:
  explicit TSpeedOfSound(TkyxPersistent* AOwner = nullptr);
  // Frees the conditions.
  ~TSpeedOfSound() override;
  // Takes back the subscription to the conditions first, while this object
  // can still drop the free notification that subscription holds on it.
  void BeforeDestruction() override;
  // The inherited one, then ValueUnitChanged subscribes to the own
  // "ValueUnit" and ValueRecalculate to the conditions' "AirPressure",
  // "Temperature" and "RelativeHumidity".
  void AfterConstruction() override;

  // Created on first use (during construction); owned.
  TSpeedOfSound_Conditions* Conditions() const;
  // A stored value of exactly 0 is first recomputed with the notifications
  // locked (neither limited nor announced).
  double Value() const;
  // Limited to 300 ... 400 m/s in ValueUnit unless the notifications are
  // locked (then stored as given); announces "Value" when it changed. A
  // value that is not a number is ignored.
  void ValueSet(double AValue);
  TSoundSpeedUnit ValueUnit() const { return FValueUnit; }
  void ValueUnitSet(TSoundSpeedUnit AValue);

  // Feet per second are metres per second / 0.3048. A unit outside the
  // enumeration fails the consistency check of the module.
  static double Convert(double AValue, TSoundSpeedUnit AFrom, TSoundSpeedUnit ATo);
  // The value in AUnit; a stored 0 is recomputed first (announced).
  double ValueAsGet(TSoundSpeedUnit AUnit) const;
  // ValueUnit becomes AUnit, then Value AValue.
  void ValueAsSet(TSoundSpeedUnit AUnit, double AValue);
  // Seconds that sound takes for ADistance in AUnit.
  double TimeGet(double ADistance, TDistanceUnit AUnit) const;
  // Same unit, values within 1e-6 and equal conditions; false for nothing.
  bool IsEqualTo(const TSpeedOfSound* ASpeedOfSound) const;

  // Change handlers: the speed computed from the conditions, written
  // through ValueSet; the value converted to a new unit.
  void ValueRecalculate(TObject* ASender);
  void ValueUnitChanged(TObject* ASender);

  // A value that is not a number becomes 0 (computed when next read); any
  // other value but 0 is limited to 300 ... 400 m/s; nothing is announced.
  void LoadLimitsApply() override;

protected:
  void DefaultsDefine() override;

private:
  TSpeedOfSound_Conditions* ConditionsForce();
  // The speed computed from the conditions, in m/s.
  double ValueCompute();

  TSpeedOfSound_Conditions* FConditions = nullptr;
  double FValue = 0;
  TSoundSpeedUnit FValueUnit = ssu_mps;
  TSoundSpeedUnit FValueUnitOld = ssu_mps;
};

// Registers the module "SpeedOfSound" (group 2); idempotent.
void SpeedOfSound_UnitRegister();

}  // namespace kyx
