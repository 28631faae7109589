#pragma once
// The air a measurement takes place in, and the speed of sound that follows
// from it: acoustic delays turn into distances through Speed__m_per_sec.
//
//   TkyxSonyx_Speed_Base            a speed of sound in m/s, set by hand
//   TkyxSonyx_AirConditions         temperature, relative humidity and pressure,
//                                   with the density of the air and the speed
//                                   of sound computed from them
//   TkyxSonyx_Speed_ByAirConditions a speed that always equals the one computed
//                                   from its own air conditions
//
//   auto* speed = Create<TkyxSonyx_Speed_ByAirConditions>();   // 20 °C, 0 %, 101.325 kPa
//   speed->AirTemperature__degrees_CSet(25);                   // Speed__m_per_sec follows at once
//   speed->AirConditionsGet()->Density__kg_per_m_pow_3_Calculate();
//
// Values are checked against their valid ranges only while the object is
// ready: what a stored file or an assignment brings is taken as it is.

#include <string>

#include "lib/Math/kyxSonyx_Persistent.h"

namespace kyx {

// A share in percent (0 to 100 where it is a share of something).
using TkyxPercents = double;

// A speed of sound in metres per second.
class TkyxSonyx_Speed_Base : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyx_Speed_Base, TkyxSonyx_Persistent)
public:
  double Speed__m_per_secGet() const { return FSpeed__m_per_sec; }
  // While ready, a value of 0 or less (or NaN) raises ERangeError
  // "Value %g is not a valid speed" and keeps the stored speed. Announces
  // "Speed__m_per_sec" when the value changed.
  void Speed__m_per_secSet(double AValue);

protected:
  // The destination's speed becomes this one's.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  double FSpeed__m_per_sec = 0;
};

// Temperature, relative humidity and pressure of the air.
class TkyxSonyx_AirConditions : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyx_AirConditions, TkyxSonyx_Persistent)
public:
  // The valid ranges (bounds included).
  static constexpr double CTemperatureLow__degrees_C = -10;
  static constexpr double CTemperatureHigh__degrees_C = 45;
  static constexpr double CRelativeHumidityLow__percent = 0;
  static constexpr double CRelativeHumidityHigh__percent = 100;
  static constexpr double CPressureLow__kPa = 87;
  static constexpr double CPressureHigh__kPa = 108;

  double Temperature__degrees_CGet() const { return FTemperature__degrees_C; }
  TkyxPercents RelativeHumidity__percentGet() const { return FRelativeHumidity__percent; }
  double Pressure__kPaGet() const { return FPressure__kPa; }
  // While ready, a value outside the valid range (or NaN) raises
  // EkyxCalculation_RangeError and keeps the stored value. The property is
  // announced when its value changed.
  void Temperature__degrees_CSet(double AValue);
  void RelativeHumidity__percentSet(TkyxPercents AValue);
  void Pressure__kPaSet(double AValue);

  // The density of moist air in kg/m³ by the CIPM-81/91 equation, from the
  // stored values as they are.
  double Density__kg_per_m_pow_3_Calculate() const;
  // The speed of sound in m/s (Cramer's equation with 0.04 % carbon dioxide).
  double Speed__m_per_sec_Calculate() const;

  // The inherited defaults, then 20 °C, 0 % and 101.325 kPa through the setters.
  void DefaultsApply() override;

protected:
  // Temperature, humidity and pressure, in that order, through the
  // destination's setters.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  double FTemperature__degrees_C = 20;
  TkyxPercents FRelativeHumidity__percent = 0;
  double FPressure__kPa = 101.325;
};

// A speed of sound that follows its own air conditions: any change of the
// air, made through this object or through AirConditionsGet() directly, sets
// Speed__m_per_sec to the computed speed, and the object announces the air
// change under its own property name as well as "Speed__m_per_sec".
class TkyxSonyx_Speed_ByAirConditions : public TkyxSonyx_Speed_Base {
  KYX_DECLARE_CLASS(TkyxSonyx_Speed_ByAirConditions, TkyxSonyx_Speed_Base)
public:
  // Stops listening to the air conditions before the base frees them.
  ~TkyxSonyx_Speed_ByAirConditions() override;

  // The owned air conditions, created on first use.
  TkyxSonyx_AirConditions* AirConditionsGet();
  // Copies AValue (given: assertion) into the owned air conditions.
  void AirConditionsSet(TkyxSonyx_AirConditions* AValue);

  double AirTemperature__degrees_CGet() { return AirConditionsGet()->Temperature__degrees_CGet(); }
  void AirTemperature__degrees_CSet(double AValue) { AirConditionsGet()->Temperature__degrees_CSet(AValue); }
  double AirTemperature__CGet() { return AirTemperature__degrees_CGet(); }
  void AirTemperature__CSet(double AValue) { AirTemperature__degrees_CSet(AValue); }
  TkyxPercents RelativeHumidity__percentGet() { return AirConditionsGet()->RelativeHumidity__percentGet(); }
  void RelativeHumidity__percentSet(TkyxPercents AValue) { AirConditionsGet()->RelativeHumidity__percentSet(AValue); }
  double AirPressure__kPaGet() { return AirConditionsGet()->Pressure__kPaGet(); }
  void AirPressure__kPaSet(double AValue) { AirConditionsGet()->Pressure__kPaSet(AValue); }

  // The inherited defaults, the air conditions' defaults, then the speed
  // computed from them.
  void DefaultsApply() override;

protected:
  // The speed, then the air conditions into the destination's (which
  // recomputes its speed when the air differs).
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  TClass PropertyClassGet(const std::string& APropertyName) const override;

private:
  TkyxSonyx_AirConditions* FAirConditions = nullptr;
};

// Registers the classes with the class registry (once).
void kyxSonyx_Ambience_Register();

}  // namespace kyx
