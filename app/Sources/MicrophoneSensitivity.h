#pragma once
// The sensitivity of a measurement microphone, in dBV/Pa or mV/Pa. Changing
// the unit converts the stored value, so the physical sensitivity stays the
// same; the value is kept within -90 ... -10 dBV (0.0316 ... 316.2 mV).
//
//   TMicrophoneSensitivity* s = Create<TMicrophoneSensitivity>(owner);   // -35 dBV
//   s->ValueUnitSet(msu_mV);              // Value() == 17.7827...
//   s->ValueAsSet(msu_dBV, -40);          // unit first, then the value
//   double mV = s->ValueAsGet(msu_mV);    // 10
//
// In a plain-text settings file the sensitivity is one line under the
// object's own path, the value and the unit's storage text:
// "Sensitivity=-35.0 dBV/Pa", "Sensitivity=17.78279410038923 mV/Pa". The
// value is written with as many decimals as read back as the same number
// (at least one), so a load gives back the saved sensitivity exactly.

#include <cstdint>
#include <string>
#include <vector>

#include "app/Sources/MicrophoneSensitivityDefs.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TStrings;

class TMicrophoneSensitivity : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TMicrophoneSensitivity, TkyxRTTI_Object_Default)
public:
  static constexpr double CValueMin__dBV = -90;
  static constexpr double CValueMax__dBV = -10;
  static constexpr double CValueDefault__dBV = -35;

  explicit TMicrophoneSensitivity(TkyxPersistent* AOwner = nullptr);
  // The inherited one (defaults), then ValueUnitChanged subscribes to
  // "ValueUnit".
  void AfterConstruction() override;

  // Equal units: AValue. dBV to mV: 1000 * 10^(AValue / 20) (0 for a value
  // at or below the most negative double); mV to dBV: 20 * log10(AValue /
  // 1000), AValue above 0. A unit outside the type fails the consistency
  // check, as does a millivolt value at or below 0.
  static double Convert(double AValue, TMicrophoneSensitivityUnit AFrom, TMicrophoneSensitivityUnit ATo);
  double ValueAsGet(TMicrophoneSensitivityUnit AUnit) const;
  // ValueUnit first (converting the present value), then Value.
  void ValueAsSet(TMicrophoneSensitivityUnit AUnit, double AValue);

  static std::string UnitCaptionOf(TMicrophoneSensitivityUnit AUnit);
  // AValue formatted with AFormat (FormatFloat), one space and the caption.
  static std::string ToCaption(double AValue, TMicrophoneSensitivityUnit AUnit, const std::string& AFormat);
  // Clears AStrings in one update and adds the caption of every unit in
  // declaration order (the unit as the line's object); a non-empty AUnits
  // keeps only its members.
  static void ToStrings(TStrings* AStrings, TMicrophoneSensitivityUnits AUnits);
  // The line holding AUnit; -1 when none does.
  static int32_t StringsIndexOf(const TStrings* AStrings, TMicrophoneSensitivityUnit AUnit);

  // ASensitivity given, the same unit and exactly the same value.
  bool IsEqualTo(const TMicrophoneSensitivity* ASensitivity) const;
  // Converts Value from the unit in force before the last unit change into
  // the present one (through the Value setter).
  void ValueUnitChanged(TObject* ASender);

  // The limits of ValueSet in AUnit.
  static double ValueMinGet(TMicrophoneSensitivityUnit AUnit);
  static double ValueMaxGet(TMicrophoneSensitivityUnit AUnit);

  double Value() const { return FValue; }
  // Unless the notifications are locked (a load), limited to -90 ... -10 dBV
  // in ValueUnit (not a number: the default -35 dBV); announces "Value".
  void ValueSet(double AValue);
  TMicrophoneSensitivityUnit ValueUnit() const { return FValueUnit; }
  // Remembers the unit in force and announces "ValueUnit" when it changes.
  void ValueUnitSet(TMicrophoneSensitivityUnit AValue);
  std::string UnitCaption() const { return UnitCaptionOf(FValueUnit); }

  // The stored form: the value with as many decimals as read back as the
  // same number (at least one, "." as separator), a space and the unit's
  // storage text.
  std::string StoredTextGet() const;
  // Reads a stored text: the first storage text found (dBV/Pa before mV/Pa)
  // gives the unit and the trimmed text before it the number; without one
  // the whole text is a number in dBV. A text that is no finite number
  // gives the default -35 dBV, expressed in that unit.
  void StoredTextSet(const std::string& AText);

  // A loaded value outside -90 ... -10 dBV (in the loaded unit) is taken to
  // the nearest limit, one that is not a number to -35 dBV; nothing announced.
  void LoadLimitsApply() override;

protected:
  void DefaultsDefine() override;

private:
  static double ValueLimit(double AValue, TMicrophoneSensitivityUnit AUnit);

  double FValue = CValueDefault__dBV;
  TMicrophoneSensitivityUnit FValueUnit = msu_dBV;
  TMicrophoneSensitivityUnit FValueUnitPrevious = msu_dBV;
};

// The plain-text form of a sensitivity: takes "Value" and "ValueUnit" out of
// the general walk and stores StoredTextGet under the object's own path.
// A file without that line leaves the sensitivity as it is.
class TMicrophoneSensitivity_PlainText_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TMicrophoneSensitivity_PlainText_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  std::vector<std::string> ObjectProperties() override;
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override;
};

// Registers the module "MicrophoneSensitivity" (group 2), whose start
// registers the plain-text handler; idempotent.
void MicrophoneSensitivity_UnitRegister();

}  // namespace kyx
