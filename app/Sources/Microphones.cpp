/*
 * Models a microphone as an amplifier value plus three owned parts: frequency calibration curves,
 * a sensitivity, and the calibration data for that sensitivity. Curves come from a measured-data
 * text file: Load turns each channel that has data into one line with frequency, magnitude and
 * phase slots, then stamps the load time. That time stands for the curves when calibrations are
 * compared. The microphone's setters pass objects on to its own parts and never swap the pointers.
 */
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Microphones.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/Common/kyxDataTransformation.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/MemoryMappedFile.h"

namespace kyx {

namespace {

void MicrophonesInitialize() {
  TDataLineRegistrations* registry = DataLineRegistrationsGet();
  // A negative index means the class is not registered yet, so a repeated start adds no second
  // entry.
  if (registry->IndexOf(TMicrophoneCalibration_DataLine::StaticClass()) < 0)
    registry->Add(TMicrophoneCalibration_DataLine::StaticClass(), "MC");
}

}  // namespace

// --- Calibration curves -----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TMicrophoneCalibration_DataPoints) { DataLinesFactoryDescribe(b); }

KYX_IMPLEMENT_CLASS(TMicrophoneCalibration_DataLine) { DataLinesFactoryDescribe(b); }

// Makes each calibration line work with the calibration's own point class.
TDataPointsClass TMicrophoneCalibration_DataLine::DataPointsClassGet() const {
  return TMicrophoneCalibration_DataPoints::StaticClass();
}

// --- TMicrophoneCalibration -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TMicrophoneCalibration) {
  using T = TMicrophoneCalibration;
  b.Prop("DataLines", &T::DataLines);
  b.Prop("LoadedAt", &T::LoadedAt, &T::LoadedAtSet);
}

TMicrophoneCalibration::TMicrophoneCalibration(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TMicrophoneCalibration::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("LoadedAt", Variant(0.0));
}

TMicrophoneCalibration::~TMicrophoneCalibration() { delete FDataLines; }

TDataLines* TMicrophoneCalibration::DataLines() const {
  // The list is created on first access, even through a const object, which is why the const_cast
  // is needed to pass this object as owner. The destructor deletes it, and a list never asked for
  // is simply null.
  if (FDataLines == nullptr)
    FDataLines = Create<TDataLines>(const_cast<TMicrophoneCalibration*>(this),
                                    TMicrophoneCalibration_DataLine::StaticClass());
  return FDataLines;
}

void TMicrophoneCalibration::LoadedAtSet(TDateTime AValue) { PropertyUpdate("LoadedAt", FLoadedAt.Value, AValue.Value); }

bool TMicrophoneCalibration::IsValid() const {
  // Reads the field instead of calling DataLines(), so that a mere check does not create the list.
  if (FDataLines == nullptr) return false;
  for (int32_t i = 0; i < FDataLines->CountGet(); ++i)
    if (!FDataLines->ItemGet(i)->IsEmptyGet()) return true;
  return false;
}

bool TMicrophoneCalibration::IsEqualTo(const TMicrophoneCalibration* ACalibration) const {
  // Only the load times are compared, not the curve points. Two calibrations that were never
  // loaded both hold 0 and are equal.
  return ACalibration != nullptr && ACalibration->FLoadedAt.Value == FLoadedAt.Value;
}

void TMicrophoneCalibration::Reset() {
  DataLines()->Clear();
  // Returns to 0, the default, which also makes this object equal to one never loaded.
  LoadedAtSet(TDateTime(0));
}

void TMicrophoneCalibration::Load(const std::string& AFilePath) {
  TDataLines* lines = DataLines();
  // Old curves go before the file is looked for, so after a missing file IsValid returns false.
  lines->Clear();
  const std::string path = LongPathPrefixAdd(AFilePath);
  if (!FileExists(path)) return;
  std::vector<std::string> names;
  std::vector<std::string> rejected;
  TArrayOfArrayOfkyxMeasuredData data;
  MeasuredDataTextLoad(FileToAnsiString(path), names, data, rejected);
  for (const TkyxMeasuredDataChannel& channel : data) {
    // Channels without points get no line: three channels of which one is empty give two lines.
    if (channel.Data.empty()) continue;
    TDataLine* line = lines->AddNew(CLineColor, 0);
    TDataPoints* points = line->DataPointsGet();
    const int32_t count = static_cast<int32_t>(channel.Data.size());
    // The size must be set before the buffer pointers are taken, as the loop writes count values
    // through each of them.
    points->DimensionSet(count);
    // Slot order is fixed: 0 holds frequency in Hz, 1 magnitude in dB and 2 phase in degrees.
    double* frequencies = points->DataSlotGet(0)->Buffer->PDataGet();
    double* magnitudes = points->DataSlotGet(1)->Buffer->PDataGet();
    double* phases = points->DataSlotGet(2)->Buffer->PDataGet();
    for (int32_t i = 0; i < count; ++i) {
      const TkyxMeasuredData_Spectrum& point = channel.Data[static_cast<size_t>(i)].Spectrum;
      frequencies[i] = point.Frequency__Hz;
      magnitudes[i] = point.Magnitude__dB;
      phases[i] = point.Phase__Deg;
    }
  }
  // The values were written through raw pointers, so the points have to be told explicitly, once
  // all lines are filled.
  for (int32_t i = 0; i < lines->CountGet(); ++i) lines->ItemGet(i)->DataPointsGet()->SlotsChanged();
  // Set at the end, after the curves are complete, because this change is announced and IsEqualTo
  // relies on the time.
  LoadedAtSet(Now());
}

// --- TMicrophone -----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TMicrophone) {
  using T = TMicrophone;
  b.Prop("Amplifier", &T::Amplifier, &T::AmplifierSet);
  b.Prop("Calibration", &T::Calibration, &T::CalibrationSet);
  b.Prop("Sensitivity", &T::Sensitivity, &T::SensitivitySet);
  b.Prop("SensitivityCalibration", &T::SensitivityCalibration, &T::SensitivityCalibrationSet);
}

TMicrophone::TMicrophone(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {
  // The parts exist from the constructor on, so the setters and IsEqualTo use them without null
  // checks.
  FCalibration = Create<TMicrophoneCalibration>(this);
  FSensitivity = Create<TMicrophoneSensitivity>(this);
  FSensitivityCalibration = Create<TMicrophoneSensitivityCalibration>(this);
}

void TMicrophone::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Amplifier", 0.0);
}

TMicrophone::~TMicrophone() {
  delete FSensitivityCalibration;
  delete FSensitivity;
  delete FCalibration;
}

bool TMicrophone::IsEqualTo(const TMicrophone* AMicrophone) const {
  return AMicrophone != nullptr && AMicrophone->FAmplifier == FAmplifier &&
         FCalibration->IsEqualTo(AMicrophone->FCalibration) && FSensitivity->IsEqualTo(AMicrophone->FSensitivity) &&
         FSensitivityCalibration->IsEqualTo(AMicrophone->FSensitivityCalibration);
}

void TMicrophone::AmplifierSet(double AValue) {
  if (!NotificationsLocked(this)) {
    // Ignores NaN and keeps the present value, since std::clamp would pass it on.
    if (std::isnan(AValue)) return;
    AValue = std::clamp(AValue, CAmplifierMin, CAmplifierMax);
  }
  PropertyUpdate("Amplifier", FAmplifier, AValue);
}

// AValue goes to Assign of the owned object; its pointer is not kept, so the caller still owns it.
// The two setters below work alike.
void TMicrophone::CalibrationSet(TMicrophoneCalibration* AValue) { FCalibration->Assign(AValue); }

void TMicrophone::SensitivitySet(TMicrophoneSensitivity* AValue) { FSensitivity->Assign(AValue); }

void TMicrophone::SensitivityCalibrationSet(TMicrophoneSensitivityCalibration* AValue) {
  FSensitivityCalibration->Assign(AValue);
}

void TMicrophone::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  // Corrects what the setter stored unchecked while locked. Unlike there, NaN cannot fall back on
  // an earlier value and becomes the minimum.
  FAmplifier = std::isnan(FAmplifier) ? CAmplifierMin : std::clamp(FAmplifier, CAmplifierMin, CAmplifierMax);
}

void Microphones_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The name check makes repeated calls harmless.
  if (!units->IsUnitRegistered("Microphones")) units->UnitRegister("Microphones", &MicrophonesInitialize, nullptr, 2, false);
}

}  // namespace kyx
