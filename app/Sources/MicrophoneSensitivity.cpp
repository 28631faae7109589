/*
 * Holds a microphone's sensitivity as a number plus its unit and keeps the two consistent. A unit
 * change is announced, and the subscribed handler converts the number from the remembered previous
 * unit. Setters limit the number while notifications are unlocked; during a load they store it
 * raw, and LoadLimitsApply limits it afterwards. A plain-text handler turns the pair into one line
 * of text and back, through StoredTextGet and StoredTextSet. Limits and the default are defined in
 * dBV and pass through Convert for other units.
 */
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/MicrophoneSensitivity.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include "app/Sources/FrequencyDefs.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

namespace {

// Strips spaces and all control characters from both ends. The cast to unsigned char keeps bytes
// from 0x80 up from comparing as negative and being stripped too. The result is a view into AText,
// so the caller's text must outlive it.
std::string_view SensitivityTextTrimmed(std::string_view AText) {
  size_t b = 0;
  size_t e = AText.size();
  while (b < e && static_cast<unsigned char>(AText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ') --e;
  return AText.substr(b, e - b);
}

// The shortest fixed-point text that reads back as AValue, with at least one
// decimal ("-35.0", "17.78279410038923").
std::string SensitivityNumberText(double AValue) {
  // Infinity and NaN print without a point, so the step below would append ".0" to them.
  if (!std::isfinite(AValue)) return FloatToStr(AValue);
  // Fixed notation can be long: the largest double has 309 integer digits and the tiniest ones
  // need about 326 characters, so 400 hold any finite value.
  char digits[400];
  const auto result = std::to_chars(digits, digits + sizeof(digits), AValue, std::chars_format::fixed);
  KYX_ASSERT(result.ec == std::errc());
  std::string text(digits, static_cast<size_t>(result.ptr - digits));
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Can run more than once, because both the module start and MicrophoneSensitivity_UnitRegister add
// it; the check keeps the class pair from being registered twice.
void MicrophoneSensitivityHandlersRegister() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  if (!registry->IsClassRegistered(TkyxRTTI_ObjectStorage_PlainText::StaticClass(),
                                   TMicrophoneSensitivity::StaticClass()))
    registry->ClassRegister(TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TMicrophoneSensitivity::StaticClass(),
                            TMicrophoneSensitivity_PlainText_ClassHandler::StaticClass());
}

void MicrophoneSensitivityInitialize() { kyxRTTI_ObjectStorage_RegistrationAdd(&MicrophoneSensitivityHandlersRegister); }

}  // namespace

// --- TMicrophoneSensitivity ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TMicrophoneSensitivity) {
  using T = TMicrophoneSensitivity;
  b.Prop("Value", &T::Value, &T::ValueSet);
  b.Prop("ValueUnit", &T::ValueUnit, &T::ValueUnitSet).Default(msu_dBV);
}

TMicrophoneSensitivity::TMicrophoneSensitivity(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TMicrophoneSensitivity::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Value", CValueDefault__dBV);
}

void TMicrophoneSensitivity::AfterConstruction() {
  inherited::AfterConstruction();
  static const std::vector<std::string> names = {"ValueUnit"};
  // Subscribes to "ValueUnit" only, so the "Value" change that the handler itself makes does not
  // call it again.
  ChangeNotificationsGet()->Add(names, TNotifyEvent::Of(this, &TMicrophoneSensitivity::ValueUnitChanged));
}

double TMicrophoneSensitivity::Convert(double AValue, TMicrophoneSensitivityUnit AFrom,
                                       TMicrophoneSensitivityUnit ATo) {
  KYX_ASSERT_MSG(AFrom <= msu_mV && ATo <= msu_mV, "MicrophoneSensitivity: unit not supported");
  if (AFrom == ATo) return AValue;
  if (AFrom == msu_dBV) {
    // The 0 returned here cannot be converted back, since the opposite direction demands a value
    // above 0.
    if (AValue <= -std::numeric_limits<double>::max()) return 0;
    // K20 is ln(10) / 20, so the exponential equals 10^(AValue / 20): -40 dBV gives 1000 * 0.01 =
    // 10 mV.
    return 1000 * std::exp(AValue * K20);
  }
  // NaN fails this check as well, because it compares as not above 0.
  KYX_ASSERT_MSG(AValue > 0, "kyxMath_Func: logarithm of a value not above 0");
  return std::log(AValue / 1000) / K20;
}

double TMicrophoneSensitivity::ValueAsGet(TMicrophoneSensitivityUnit AUnit) const {
  return Convert(FValue, FValueUnit, AUnit);
}

void TMicrophoneSensitivity::ValueAsSet(TMicrophoneSensitivityUnit AUnit, double AValue) {
  // The unit has to come first. Setting 10 for mV while the unit is still dBV would limit it to
  // -10 dBV, and the unit change would then turn that into 316.2 mV.
  ValueUnitSet(AUnit);
  ValueSet(AValue);
}

std::string TMicrophoneSensitivity::UnitCaptionOf(TMicrophoneSensitivityUnit AUnit) {
  return MicrophoneSensitivityUnitCaptionGet(AUnit);
}

std::string TMicrophoneSensitivity::ToCaption(double AValue, TMicrophoneSensitivityUnit AUnit,
                                              const std::string& AFormat) {
  return FormatFloat(AFormat, AValue) + " " + UnitCaptionOf(AUnit);
}

void TMicrophoneSensitivity::ToStrings(TStrings* AStrings, TMicrophoneSensitivityUnits AUnits) {
  AStrings->BeginUpdate();
  // EndUpdate must match BeginUpdate even when adding a line throws, hence the catch and rethrow.
  try {
    AStrings->Clear();
    for (int32_t u = msu_dBV; u <= msu_mV; ++u) {
      const auto unit = static_cast<TMicrophoneSensitivityUnit>(u);
      // An empty set means no filter, not an empty list.
      if (!AUnits.Empty() && !AUnits.Contains(unit)) continue;
      // The unit travels as the line's object, so StringsIndexOf finds it whatever the caption's
      // language or the filter.
      AStrings->AddObject(UnitCaptionOf(unit), TkyxStringUtils::ObjectOfValue(unit));
    }
  } catch (...) {
    AStrings->EndUpdate();
    throw;
  }
  AStrings->EndUpdate();
}

int32_t TMicrophoneSensitivity::StringsIndexOf(const TStrings* AStrings, TMicrophoneSensitivityUnit AUnit) {
  return AStrings->IndexOfObject(TkyxStringUtils::ObjectOfValue(AUnit));
}

bool TMicrophoneSensitivity::IsEqualTo(const TMicrophoneSensitivity* ASensitivity) const {
  // Compares the representation, not the physical quantity: -40 dBV and 10 mV count as different.
  return ASensitivity != nullptr && ASensitivity->FValueUnit == FValueUnit && ASensitivity->FValue == FValue;
}

void TMicrophoneSensitivity::ValueUnitChanged(TObject*) {
  if (FValueUnitPrevious == FValueUnit) return;
  const TMicrophoneSensitivityUnit from = FValueUnitPrevious;
  // Updated before ValueSet, so that a repeated call finds equal units and returns instead of
  // converting twice. From -35 dBV to mV, FValue becomes 17.78.
  FValueUnitPrevious = FValueUnit;
  ValueSet(Convert(FValue, from, FValueUnit));
}

double TMicrophoneSensitivity::ValueMinGet(TMicrophoneSensitivityUnit AUnit) {
  return Convert(CValueMin__dBV, msu_dBV, AUnit);
}

double TMicrophoneSensitivity::ValueMaxGet(TMicrophoneSensitivityUnit AUnit) {
  return Convert(CValueMax__dBV, msu_dBV, AUnit);
}

double TMicrophoneSensitivity::ValueLimit(double AValue, TMicrophoneSensitivityUnit AUnit) {
  // NaN is handled first because std::clamp would return it unchanged. Convert rises with its
  // input, so the converted limits keep their order.
  if (std::isnan(AValue)) return Convert(CValueDefault__dBV, msu_dBV, AUnit);
  return std::clamp(AValue, ValueMinGet(AUnit), ValueMaxGet(AUnit));
}

void TMicrophoneSensitivity::ValueSet(double AValue) {
  // While locked, the number is stored as given, since its unit may not have been loaded yet;
  // LoadLimitsApply limits it later.
  if (!NotificationsLocked(this)) AValue = ValueLimit(AValue, FValueUnit);
  PropertyUpdate("Value", FValue, AValue);
}

void TMicrophoneSensitivity::ValueUnitSet(TMicrophoneSensitivityUnit AValue) {
  KYX_ASSERT_MSG(AValue <= msu_mV, "MicrophoneSensitivity: unit not supported");
  if (AValue == FValueUnit) return;
  // Must precede PropertyUpdate, whose announcement runs ValueUnitChanged, which reads the
  // previous unit.
  FValueUnitPrevious = FValueUnit;
  PropertyUpdate("ValueUnit", FValueUnit, AValue);
  // While the notifications are locked (a load, a copy) nothing converts:
  // the value that follows is already in the new unit.
  if (NotificationsLocked(this)) FValueUnitPrevious = FValueUnit;
}

std::string TMicrophoneSensitivity::StoredTextGet() const {
  return SensitivityNumberText(FValue) + " " + MicrophoneSensitivityUnitStorageTextGet(FValueUnit);
}

void TMicrophoneSensitivity::StoredTextSet(const std::string& AText) {
  const std::string_view text = SensitivityTextTrimmed(AText);
  TMicrophoneSensitivityUnit unit = msu_dBV;
  std::string_view number = text;
  for (int32_t u = msu_dBV; u <= msu_mV; ++u) {
    const auto candidate = static_cast<TMicrophoneSensitivityUnit>(u);
    // For "17.78 mV/Pa" the dBV/Pa search fails, mV/Pa is found at position 6, and the trimmed
    // text before it is "17.78". Anything after the unit is ignored.
    const size_t at = text.find(MicrophoneSensitivityUnitStorageTextGet(candidate));
    if (at == std::string_view::npos) continue;
    unit = candidate;
    number = SensitivityTextTrimmed(text.substr(0, at));
    break;
  }
  // A text that is no number gives the default sensitivity, -35 dBV, in the
  // unit found (not -35 of that unit, which mV/Pa cannot be).
  double value = 0;
  // Without the finite check, an infinity would be limited to the nearest end of the range instead
  // of giving the default.
  if (!TryStrToFloat(number, value, TFormatSettings::Invariant()) || !std::isfinite(value))
    value = Convert(CValueDefault__dBV, msu_dBV, unit);
  ValueAsSet(unit, value);
}

void TMicrophoneSensitivity::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  // Aligns the previous unit with the loaded one, so the next unit change converts from the right
  // unit. The fields are written directly to avoid announcements.
  FValueUnitPrevious = FValueUnit;
  FValue = ValueLimit(FValue, FValueUnit);
}

// --- Plain-text storage form ---------------------------------------------------------------

void TMicrophoneSensitivity_PlainText_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                                TkyxRTTI_ObjectStoreDirection ADirection,
                                                                TObject* AObject, const std::string& AObjectName) {
  // A null AObject also yields a null cast result and raises the exception.
  auto* sensitivity = dynamic_cast<TMicrophoneSensitivity*>(AObject);
  if (sensitivity == nullptr) throw EInvalidCast("Invalid class typecast");
  StoredTextLineStore(
      AStorage, ADirection, sensitivity, AObjectName, [sensitivity] { return sensitivity->StoredTextGet(); },
      [sensitivity](const std::string& AText) { sensitivity->StoredTextSet(AText); });
}

std::vector<std::string> TMicrophoneSensitivity_PlainText_ClassHandler::ObjectProperties() {
  return {"Value", "ValueUnit"};
}

TkyxRTTI_ObjectPropertiesAction TMicrophoneSensitivity_PlainText_ClassHandler::ObjectPropertiesAction() {
  return kyxopaIgnore;
}

KYX_IMPLEMENT_CLASS(TMicrophoneSensitivity_PlainText_ClassHandler) {}

// --- Registration ----------------------------------------------------------------------------

void MicrophoneSensitivity_UnitRegister() {
  // The handler must be there also in programs that start no module.
  kyxRTTI_ObjectStorage_RegistrationAdd(&MicrophoneSensitivityHandlersRegister);
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("MicrophoneSensitivity"))
    units->UnitRegister("MicrophoneSensitivity", &MicrophoneSensitivityInitialize, nullptr, 2, false);
}

}  // namespace kyx
