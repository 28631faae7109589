/*
 * Models the air around a sound path: its temperature, humidity and pressure, the density and
 * speed of sound that follow from them, and a speed object that keeps itself up to date. A change
 * travels by notification. The setter of the air object stores the value and announces it, the
 * speed object that owns the subscription repeats it under its own property name, and that second
 * announcement makes it recalculate the speed. Setters check their limits only in the ready state.
 */
#include "lib/DSP/kyxSonyx_Ambience.h"

#include <cmath>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMathUtils_Phase.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyx_Speed_Base) {
  b.Prop("Speed__m_per_sec", &TkyxSonyx_Speed_Base::Speed__m_per_secGet, &TkyxSonyx_Speed_Base::Speed__m_per_secSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_AirConditions) {
  using T = TkyxSonyx_AirConditions;
  b.Prop("Temperature__degrees_C", &T::Temperature__degrees_CGet, &T::Temperature__degrees_CSet);
  b.Prop("RelativeHumidity__percent", &T::RelativeHumidity__percentGet, &T::RelativeHumidity__percentSet);
  b.Prop("Pressure__kPa", &T::Pressure__kPaGet, &T::Pressure__kPaSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_Speed_ByAirConditions) {
  using T = TkyxSonyx_Speed_ByAirConditions;
  b.Prop("AirTemperature__degrees_C", &T::AirTemperature__degrees_CGet, &T::AirTemperature__degrees_CSet);
  b.Prop("RelativeHumidity__percent", &T::RelativeHumidity__percentGet, &T::RelativeHumidity__percentSet);
  b.Prop("AirPressure__kPa", &T::AirPressure__kPaGet, &T::AirPressure__kPaSet);
  // Registered again without a setter: here the speed is a result of the air conditions, not an
  // input.
  b.Prop("Speed__m_per_sec", &T::Speed__m_per_secGet);
}

namespace {

// Stores AValue in AField and announces APropertyName on AObject when it
// changed (a NaN on either side counts as a change).
void AmbienceValueUpdate(TkyxPersistent* AObject, double& AField, double AValue, const char* APropertyName) {
  if (AValue == AField) return;
  // Stored before the announcement, because a listener may calculate from the field at once, as
  // the speed object does.
  AField = AValue;
  AObject->PropertyChanged(APropertyName);
}

}  // namespace

// --- TkyxSonyx_Speed_Base ----------------------------------------------------------------------

void TkyxSonyx_Speed_Base::Speed__m_per_secSet(double AValue) {
  // Written as "not greater" so that a NaN is refused as well.
  if (State() == kyxposReady && !(AValue > 0)) throw ERangeError(Format("Value %g is not a valid speed", {AValue}));
  // Outside the ready state a value arrives here unchecked, even zero or a negative one.
  AmbienceValueUpdate(this, FSpeed__m_per_sec, AValue, "Speed__m_per_sec");
}

void TkyxSonyx_Speed_Base::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  // A destination of another class is no error; it just gets no speed.
  if (auto* dest = dynamic_cast<TkyxSonyx_Speed_Base*>(ADest)) dest->Speed__m_per_secSet(FSpeed__m_per_sec);
}

// --- TkyxSonyx_AirConditions -------------------------------------------------------------------

void TkyxSonyx_AirConditions::Temperature__degrees_CSet(double AValue) {
  // The check comes before the store, so a refused value leaves the old one in place and announces
  // nothing.
  if (State() == kyxposReady)
    EkyxCalculation_RangeError::CheckRaise(AValue, CTemperatureLow__degrees_C, CTemperatureHigh__degrees_C,
                                           "air temperature", "°C");
  AmbienceValueUpdate(this, FTemperature__degrees_C, AValue, "Temperature__degrees_C");
}

void TkyxSonyx_AirConditions::RelativeHumidity__percentSet(TkyxPercents AValue) {
  if (State() == kyxposReady)
    EkyxCalculation_RangeError::CheckRaise(AValue, CRelativeHumidityLow__percent, CRelativeHumidityHigh__percent,
                                           "relative humidity", "%");
  AmbienceValueUpdate(this, FRelativeHumidity__percent, AValue, "RelativeHumidity__percent");
}

void TkyxSonyx_AirConditions::Pressure__kPaSet(double AValue) {
  if (State() == kyxposReady)
    EkyxCalculation_RangeError::CheckRaise(AValue, CPressureLow__kPa, CPressureHigh__kPa, "air pressure", "kPa");
  AmbienceValueUpdate(this, FPressure__kPa, AValue, "Pressure__kPa");
}

// Follows the CIPM equation for moist air and is worked out anew on each call. The default air, 20
// °C, dry, 101.325 kPa, gives about 1.2045 kg/m³.
double TkyxSonyx_AirConditions::Density__kg_per_m_pow_3_Calculate() const {
  const double t = FTemperature__degrees_C;
  const double T = t + 273.15;
  const double p = FPressure__kPa * 1000.0;
  const double h = FRelativeHumidity__percent / 100.0;
  // Saturation vapour pressure (Pa), enhancement factor, mole fraction of
  // water vapour.
  const double psv = std::exp(1.2378847e-5 * T * T - 1.9121316e-2 * T + 33.93711047 - 6343.1645 / T);
  const double f = 1.00062 + 3.14e-8 * p + 5.6e-7 * t * t;
  // Dry air gives 0, and all humidity terms below vanish. At 20 °C, 50 % and 101.325 kPa, psv is
  // about 2339 Pa and xv about 0.0116.
  const double xv = h * f * psv / p;
  // Compressibility.
  constexpr double a0 = 1.58123e-6, a1 = -2.9331e-8, a2 = 1.1043e-10;
  constexpr double b0 = 5.707e-6, b1 = -2.051e-8;
  constexpr double c0 = 1.9898e-4, c1 = -2.376e-6;
  constexpr double d = 1.83e-11, e = -7.65e-9;
  const double Z = 1.0 - (p / T) * (a0 + a1 * t + a2 * t * t + (b0 + b1 * t) * xv + (c0 + c1 * t) * xv * xv) +
                   (p * p / (T * T)) * (d + e * xv * xv);
  // Molar mass of dry air (kg/mol), gas constant (J/(mol·K)) and
  // 1 − Mv/Ma with the molar mass of water 0.018015 kg/mol.
  constexpr double Ma = 0.0289635, R = 8.31451, CWaterShare = 0.37801025428556634;
  // Water vapour is lighter than dry air, so humidity lowers the density: xv = 0.0116 makes the
  // last factor about 0.9956. CWaterShare is derived from Ma, so a new Ma needs a new share.
  return p * Ma / (Z * R * T) * (1.0 - CWaterShare * xv);
}

double TkyxSonyx_AirConditions::Speed__m_per_sec_Calculate() const {
  // Takes the fields in their stored units, °C, percent and kPa, without the conversions the
  // density needs.
  return TkyxExpression_AmbiencePhaseResponse_VectorOfDouble::SpeedOfSoundMeterPerSecGet(
      FTemperature__degrees_C, FRelativeHumidity__percent, FPressure__kPa);
}

void TkyxSonyx_AirConditions::DefaultsApply() {
  inherited::DefaultsApply();
  // Through the setters, so a listening speed object recalculates after each value that really
  // changes.
  Temperature__degrees_CSet(20);
  RelativeHumidity__percentSet(0);
  Pressure__kPaSet(101.325);
}

void TkyxSonyx_AirConditions::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  if (auto* dest = dynamic_cast<TkyxSonyx_AirConditions*>(ADest)) {
    dest->Temperature__degrees_CSet(FTemperature__degrees_C);
    dest->RelativeHumidity__percentSet(FRelativeHumidity__percent);
    dest->Pressure__kPaSet(FPressure__kPa);
  }
}

// --- TkyxSonyx_Speed_ByAirConditions -----------------------------------------------------------

TkyxSonyx_Speed_ByAirConditions::~TkyxSonyx_Speed_ByAirConditions() {
  // The air object holds an event bound to this object, which must not outlive it. Without an air
  // object there is no subscription, since AirConditionsGet makes both together.
  if (FAirConditions != nullptr) FAirConditions->PropertyChangeNotificationRemove(this);
}

TkyxSonyx_AirConditions* TkyxSonyx_Speed_ByAirConditions::AirConditionsGet() {
  // The early return also keeps the subscription below to one per air object.
  if (FAirConditions != nullptr) return FAirConditions;
  ObjectPropertyForce(FAirConditions, "AirConditions");
  FAirConditions->PropertyChangeNotificationForce(
      TkyxPropertyChangeNotifyEvent::Of(static_cast<TkyxPersistent*>(this), &TkyxPersistent::PropertyChangeNotify));
  return FAirConditions;
}

void TkyxSonyx_Speed_ByAirConditions::AirConditionsSet(TkyxSonyx_AirConditions* AValue) {
  KYX_ASSERT(AValue != nullptr);
  // Copies the values into the object's own air conditions. Taking over the pointer instead would
  // lose the subscription; AValue stays with the caller.
  AValue->AssignTo(AirConditionsGet());
}

TClass TkyxSonyx_Speed_ByAirConditions::PropertyClassGet(const std::string& APropertyName) const {
  // Answers for the name that AirConditionsGet hands to ObjectPropertyForce, so keep the two texts
  // alike.
  if (SameText(APropertyName, "AirConditions")) return TkyxSonyx_AirConditions::StaticClass();
  return inherited::PropertyClassGet(APropertyName);
}

void TkyxSonyx_Speed_ByAirConditions::DefaultsApply() {
  inherited::DefaultsApply();
  AirConditionsGet()->DefaultsApply();
  // Needed although changes in the air already recalculate the speed: air that has its defaults
  // already announces nothing, and the speed would keep its former value.
  Speed__m_per_secSet(AirConditionsGet()->Speed__m_per_sec_Calculate());
}

void TkyxSonyx_Speed_ByAirConditions::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  // Copies the stored speed first. Copying the air afterwards recalculates it in the destination
  // if any air value differs; with equal air the copied speed stands.
  inherited::AssignToInternal(ADest);
  if (auto* dest = dynamic_cast<TkyxSonyx_Speed_ByAirConditions*>(ADest))
    AirConditionsGet()->AssignTo(dest->AirConditionsGet());
}

void TkyxSonyx_Speed_ByAirConditions::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  static const TkyxPropertyNames COwnAirNames = {"AirTemperature__degrees_C", "RelativeHumidity__percent",
                                                 "AirPressure__kPa"};
  // Pairs by position with CAirNamesHere, so keep both in the same order: Pressure__kPa here is
  // AirPressure__kPa there. The humidity has one name on both objects, so the initiator is needed
  // to tell them apart.
  static const TkyxPropertyNames CAirNames = {"Pressure__kPa", "RelativeHumidity__percent", "Temperature__degrees_C"};
  static const TkyxPropertyNames CAirNamesHere = {"AirPressure__kPa", "RelativeHumidity__percent",
                                                  "AirTemperature__degrees_C"};
  // Speed__m_per_sec is in none of the lists, so announcing the new speed does not start another
  // calculation.
  if (PropertyChangeNamesCheck(AInitiator, COwnAirNames, APropertyName, true))
    Speed__m_per_secSet(AirConditionsGet()->Speed__m_per_sec_Calculate());
  else if (FAirConditions != nullptr)
    FAirConditions->PropertyChangeNamesCheckPropagate(AInitiator, CAirNames, APropertyName, CAirNamesHere, this);
  // Runs in every case and last, so the base class handles an air change when the speed already
  // matches it.
  inherited::DoPropertyChanged(AInitiator, APropertyName);
}

// --- Registration ------------------------------------------------------------------------------

void kyxSonyx_Ambience_Register() {
  // A class already registered under its name is skipped, so a repeated call registers nothing
  // twice.
  for (TClass c : {TkyxSonyx_Speed_Base::StaticClass(), TkyxSonyx_AirConditions::StaticClass(),
                   TkyxSonyx_Speed_ByAirConditions::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace kyx
