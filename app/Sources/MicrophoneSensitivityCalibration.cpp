/*
 * Derives a microphone's sensitivity from a measured voltage and the sound level that caused it.
 * The setters store their input through PropertyUpdate, and the subscription made in
 * AfterConstruction then runs SensitivityRecalculate, which writes the result into the owned
 * sensitivity object. A load bypasses the setters' limits, so LoadLimitsApply corrects the fields
 * directly and recalculates itself.
 */
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/MicrophoneSensitivityCalibration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxScaleValues.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TMicrophoneSensitivityCalibrationDevice, "mscdSPLMeter", "mscdCalibrator")

KYX_IMPLEMENT_CLASS(TMicrophoneSensitivityCalibration_InputChannel) {}

KYX_IMPLEMENT_CLASS(TMicrophoneSensitivityCalibration) {
  using T = TMicrophoneSensitivityCalibration;
  b.Prop("CalibratorLevel", &T::CalibratorLevel, &T::CalibratorLevelSet).Default(94);
  b.Prop("Device", &T::Device, &T::DeviceSet).Default(mscdSPLMeter);
  b.Prop("InputChannel", &T::InputChannel);
  b.Prop("ReferenceLevel", &T::ReferenceLevel, &T::ReferenceLevelSet);
  b.Prop("SoundPressureLevel", &T::SoundPressureLevel, &T::SoundPressureLevelSet);
}

TMicrophoneSensitivityCalibration::TMicrophoneSensitivityCalibration(TkyxPersistent* AOwner)
    : TkyxRTTI_Object_Default(AOwner) {}

void TMicrophoneSensitivityCalibration::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("ReferenceLevel", 0.0);
  DefaultSet("SoundPressureLevel", 94.0);
}

TMicrophoneSensitivityCalibration::~TMicrophoneSensitivityCalibration() {
  // Both pointers are null until AfterConstruction has run; delete accepts that.
  delete FInputChannel;
  delete FSensitivity;
}

void TMicrophoneSensitivityCalibration::AfterConstruction() {
  inherited::AfterConstruction();
  // Created before the subscription, so that the first announced change already finds an object to
  // write to.
  FSensitivity = Create<TMicrophoneSensitivity>(this);
  // Only the calibration's own properties: the sensitivity's changes, which
  // this object relays, must not start another calculation.
  ChangeNotificationsGet()->Add({}, TNotifyEvent::Of(this, &TMicrophoneSensitivityCalibration::SensitivityRecalculate));
  FInputChannel = Create<TMicrophoneSensitivityCalibration_InputChannel>(this);
}

bool TMicrophoneSensitivityCalibration::IsEqualTo(const TMicrophoneSensitivityCalibration* ACalibration) const {
  // Sensitivity is left out because it is derived from these fields; the input channel is not
  // compared either.
  return ACalibration != nullptr && ACalibration->FCalibratorLevel == FCalibratorLevel &&
         ACalibration->FDevice == FDevice && ACalibration->FReferenceLevel == FReferenceLevel &&
         ACalibration->FSoundPressureLevel == FSoundPressureLevel;
}

void TMicrophoneSensitivityCalibration::SensitivityRecalculate(TObject*) {
  // A call before AfterConstruction has created the object has nothing to set.
  if (FSensitivity == nullptr) return;
  double sensitivity__dBV = TMicrophoneSensitivity::CValueMin__dBV;
  // Zero and negative voltages keep -90, as they have no usable logarithm. NaN passes this test
  // and makes the result NaN, which ValueSet replaces by -35 dBV while its notifications are
  // unlocked.
  if (!(FReferenceLevel < std::numeric_limits<double>::min())) {
    double level = 0;
    switch (FDevice) {
      case mscdSPLMeter:
        level = FSoundPressureLevel;
        break;
      case mscdCalibrator:
        level = FCalibratorLevel;
        break;
      default:
        throw EkyxCaseExpressionNotHandled(StaticClass(), "SensitivityCalculate", "Invalid device",
                                           TypeInfo<TMicrophoneSensitivityCalibrationDevice>(), FDevice);
    }
    // The second term refers the voltage to 94 dB, that is 1 Pa: 0.01 V at 74 dB gives -40 + 20 =
    // -20 dBV.
    sensitivity__dBV = 20 * std::log10(FReferenceLevel) + (94 - level);
  }
  // Also switches the sensitivity's unit to dBV if it was mV. Results outside the range are
  // limited there: 1 V at 94 dB gives 0, stored as -10.
  FSensitivity->ValueAsSet(msu_dBV, sensitivity__dBV);
}

int32_t TMicrophoneSensitivityCalibration::CalibratorLevelLimit(int32_t AValue) {
  // Picks from the supported list, so 100 becomes 94 and 110 becomes 114.
  return NearestValueGetInt(AValue, std::vector<int32_t>(std::begin(CCalibratorLevels), std::end(CCalibratorLevels)));
}

void TMicrophoneSensitivityCalibration::CalibratorLevelSet(int32_t AValue) {
  if (!NotificationsLocked(this)) AValue = CalibratorLevelLimit(AValue);
  PropertyUpdate("CalibratorLevel", FCalibratorLevel, AValue);
}

void TMicrophoneSensitivityCalibration::DeviceSet(TMicrophoneSensitivityCalibrationDevice AValue) {
  PropertyUpdate("Device", FDevice, AValue);
}

void TMicrophoneSensitivityCalibration::ReferenceLevelSet(double AValue) {
  // Takes any number without limiting it; SensitivityRecalculate deals with values that are zero
  // or negative.
  PropertyUpdate("ReferenceLevel", FReferenceLevel, AValue);
}

void TMicrophoneSensitivityCalibration::SoundPressureLevelSet(double AValue) {
  if (!NotificationsLocked(this)) {
    // Must come before std::clamp, which would let NaN through; the old reading stays.
    if (std::isnan(AValue)) return;
    AValue = std::clamp(AValue, CSoundPressureLevelMin, CSoundPressureLevelMax);
  }
  PropertyUpdate("SoundPressureLevel", FSoundPressureLevel, AValue);
}

void TMicrophoneSensitivityCalibration::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  // Direct field writes announce nothing, so the subscription does not fire and the recalculation
  // below has to be explicit.
  FCalibratorLevel = CalibratorLevelLimit(FCalibratorLevel);
  FSoundPressureLevel = std::isnan(FSoundPressureLevel)
                            ? DefaultGet("SoundPressureLevel").AsDouble()
                            : std::clamp(FSoundPressureLevel, CSoundPressureLevelMin, CSoundPressureLevelMax);
  // With 0 the recalculation yields the lower limit, -90 dBV.
  if (std::isnan(FReferenceLevel)) FReferenceLevel = 0;
  // Runs last because it reads the fields corrected above.
  SensitivityRecalculate(this);
}

void MicrophoneSensitivityCalibration_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("MicrophoneSensitivityCalibration"))
    units->UnitRegister("MicrophoneSensitivityCalibration", nullptr, nullptr, 2, false);
}

}  // namespace kyx
