/*
 * Formats and limits test frequencies, snaps octave fractions to a fixed table and builds
 * frequency sequences for banding. Octave values pass through one nearest-entry search over the
 * table, so texts, pick lists and the persisted setting agree on the same nine fractions. Pick
 * lists carry the frequency or the table index as the item's object, and lookups read that object
 * instead of parsing the text. The setting snaps again to its own supported values and is stored
 * as a table caption through a plain-text class handler, which the registration at the end has to
 * make known.
 */
#include "app/Sources/FrequencyDefs.h"

#include <cmath>
#include <cstdlib>

#include "app/Sources/ApplicationDefs.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxScaleValues.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

std::string SFrequencyUnit_Hz = "Hz";
std::string SFrequencyUnit_kHz = "kHz";
std::string SOctave_None = "None";
std::string SOctave_Units_One = "octave";
std::string SOctave_Units_Part = "octave";

namespace {

// The position in this table is what octave pick lists store and what OctaveMapIndexGet returns.
// The captions are also the stored form of the setting, so changing one makes files holding the
// old caption load as an unknown text.
const std::array<TOctaveMap, COctaveMapCount> COctaveMap = {{
    {0.0, "None"},
    {1.0, "1"},
    {1.0 / 2, "1/2"},
    {1.0 / 3, "1/3"},
    {1.0 / 6, "1/6"},
    {1.0 / 12, "1/12"},
    {1.0 / 24, "1/24"},
    {1.0 / 48, "1/48"},
    {1.0 / 96, "1/96"},
}};

// The banding grid passes through this frequency.
constexpr double CFrequenciesByOctaveReference = 1000.0;

// Hands over the addresses of the variables. The formatting functions read them at each call, so a
// replaced text shows up the next time a caption is built.
void FrequencyDefsInitialize() {
  ModuleTextsRegister({
      {"SFrequencyUnit_Hz", &SFrequencyUnit_Hz},
      {"SFrequencyUnit_kHz", &SFrequencyUnit_kHz},
      {"SOctave_None", &SOctave_None},
      {"SOctave_Units_One", &SOctave_Units_One},
      {"SOctave_Units_Part", &SOctave_Units_Part},
  });
}

void FrequencyDefsHandlersRegister() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  // Registering is skipped when the pair of storage class and object class is already known, so
  // this may run again on the same registry.
  if (!registry->IsClassRegistered(TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TOctaveWrapper::StaticClass()))
    registry->ClassRegister(TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TOctaveWrapper::StaticClass(),
                            TOctaveWrapper_PlainText_ClassHandler::StaticClass());
}

}  // namespace

// ---- Pick lists of integer values ---------------------------------------------------------------------

int32_t IntegerStringsValueGet(TStrings* AList, int32_t AIndex) {
  return TkyxStringUtils::ValueOfObject<int32_t>(AList->Objects(AIndex));
}

int32_t IntegerStringsIndexOf(int32_t AValue, TStrings* AList) {
  const int32_t i = AList->IndexOfObject(TkyxStringUtils::ObjectOfValue(AValue));
  // A missing value gives 0, the same as a match on the first item, so the caller cannot tell the
  // two apart. An empty list also gives 0.
  return i < 0 ? 0 : i;
}


// ---- Frequencies ------------------------------------------------------------------------------------------

std::string AcousticFrequencyToStr(int32_t AFrequency, TAcousticFrequencyToStrOptions AOptions) {
  if (!AOptions.Contains(aftsoUnit)) return std::to_string(AFrequency);
  if (AFrequency % 1000 == 0) return std::to_string(AFrequency / 1000) + " " + SFrequencyUnit_kHz;
  // Values that one decimal of kHz cannot show exactly stay in Hz: 22050 leaves 50 after whole
  // hundreds. 44100 passes on and becomes 44, a point and 100 / 100 = 1, so "44.1 kHz".
  if (AFrequency % 100 != 0 || AFrequency < 1000) return std::to_string(AFrequency) + " " + SFrequencyUnit_Hz;
  return std::to_string(AFrequency / 1000) + "." + std::to_string((AFrequency % 1000) / 100) + " " +
         SFrequencyUnit_kHz;
}

int32_t AcousticFrequencyLimit(int32_t AFrequency) {
  if (AFrequency <= 0) return 1;
  if (AFrequency > 23999) return 24000;
  return AFrequency;
}

int32_t AcousticFrequencyNearestGet(int32_t AFrequency, const std::vector<int32_t>& ASupported) {
  return ASupported.empty() ? AcousticFrequencyLimit(AFrequency) : NearestValueGetInt(AFrequency, ASupported);
}

void AcousticFrequenciesToStrings(const std::vector<int32_t>& AFrequencies, TStrings* AList,
                                  TAcousticFrequencyToStrOptions AOptions) {
  TkyxStringUtils::ToStrings<int32_t>(AList, AFrequencies, [AOptions](const int32_t& AFrequency) {
    return AcousticFrequencyToStr(AFrequency, AOptions);
  });
}

int32_t AcousticFrequenciesStringsIndexOf(int32_t AFrequency, TStrings* AList) {
  return IntegerStringsIndexOf(AFrequency, AList);
}

// ---- Octave fractions -------------------------------------------------------------------------------------

const std::array<TOctaveMap, COctaveMapCount>& OctaveMap() { return COctaveMap; }

int32_t OctaveMapIndexGet(double x) {
  // Built once, in table order, so the index found in this vector is also the index into
  // COctaveMap. For example 0.2 lies 0.033 from 1/6 and 0.133 from 1/3, which gives index 4.
  static const std::vector<double> octaves = [] {
    std::vector<double> v;
    for (const TOctaveMap& m : COctaveMap) v.push_back(m.Octave);
    return v;
  }();
  // NaN is near to nothing: the first entry, as for a tie.
  return static_cast<int32_t>(NearestIndexGet(x, octaves));
}

TOctaveMap OctaveMapGet(double x) { return COctaveMap[static_cast<size_t>(OctaveMapIndexGet(x))]; }

double OctaveNearestGet(double x) { return OctaveMapGet(x).Octave; }

double OctaveSupportedNearestGet(double x, const std::vector<double>& ASupported) {
  return ASupported.empty() ? OctaveNearestGet(x) : NearestValueGet(x, ASupported);
}

std::vector<double> OctaveFractionsGet(const std::vector<double>& AValues) {
  std::vector<double> result;
  if (AValues.empty()) {
    for (const TOctaveMap& m : COctaveMap) result.push_back(m.Octave);
  } else {
    // Order and number of the values are kept, so two inputs may snap to the same fraction: 0.3
    // and 0.35 both become 1/3.
    for (double v : AValues) result.push_back(OctaveNearestGet(v));
  }
  return result;
}

std::string OctaveToStr(double x, TAcousticFrequencyToStrOptions AOptions) {
  const TOctaveMap m = OctaveMapGet(x);
  // The exact comparison holds because m.Octave is copied from the table and not calculated. None
  // returns before the unit is added.
  if (m.Octave == 0.0) return SOctave_None;
  std::string text = m.Caption;
  if (AOptions.Contains(aftsoUnit)) text += " " + (m.Octave == 1.0 ? SOctave_Units_One : SOctave_Units_Part);
  return text;
}

void OctaveFractionsToStrings(const std::vector<double>& AValues, TStrings* AList,
                              TAcousticFrequencyToStrOptions AOptions) {
  // The list filler adds from the last value to the first: hand it the
  // indices reversed to list them in array order.
  std::vector<int32_t> indices;
  for (auto v = AValues.rbegin(); v != AValues.rend(); ++v) indices.push_back(OctaveMapIndexGet(*v));
  TkyxStringUtils::ToStrings<int32_t>(AList, indices, [AOptions](const int32_t& AIndex) {
    return OctaveToStr(COctaveMap[static_cast<size_t>(AIndex)].Octave, AOptions);
  });
}

int32_t OctaveStringsIndexOf(double x, TStrings* AList) {
  // Unlike IntegerStringsIndexOf, a missing fraction stays -1 here. x is snapped first, so 0.3
  // finds the item for 1/3.
  return AList->IndexOfObject(TkyxStringUtils::ObjectOfValue(OctaveMapIndexGet(x)));
}

double OctaveStringsValueGet(TStrings* AList, int32_t APosition) {
  const auto index = TkyxStringUtils::ValueOfObject<intptr_t>(AList->Objects(APosition));
  // Checked before the cast to size_t, which would turn a negative index into a huge one.
  KYX_ASSERT_MSG(index >= 0 && index < COctaveMapCount, "Octave map index out of range");
  return COctaveMap[static_cast<size_t>(index)].Octave;
}

// ---- Frequencies by octave --------------------------------------------------------------------------------

std::vector<double> FrequenciesByOctaveGet(double AFrom, double ATo, double AFraction) {
  // The grid uses the snapped fraction, so 0.4 gives third-octave steps.
  const double step = OctaveNearestGet(AFraction);
  // No banding (None), or a range no positive grid frequency can cover.
  if (!(step > 0.0 && AFrom > 0.0 && ATo > 0.0)) return {};
  // The length is asked for first, so that a range without grid points returns an empty sequence
  // and the generator is not called for it.
  if (TkyxWindowFunctionGenerator_FrequenciesByOctave::GridLengthGet(AFrom, ATo, step,
                                                                     CFrequenciesByOctaveReference) == 0)
    return {};
  return TkyxWindowFunctionGenerator::FrequenciesByOctave(AFrom, ATo, step, CFrequenciesByOctaveReference)
      ->ToArray();
}

std::vector<double> FrequenciesByOctaveBoundedGet(double AFrom, double ATo, double AFraction) {
  std::vector<double> F = FrequenciesByOctaveGet(AFrom, ATo, AFraction);
  if (F.empty()) {
    // Equal bounds give one value, not the same frequency twice.
    if (AFrom == ATo) return {AFrom};
    return {AFrom, ATo};
  }
  // The tolerance is a tenth of AFraction as passed, not of the snapped step. With 1/3 the factor
  // is 2^(1/30), about 1.023: for a first value of 1000 the limit is about 977, so an AFrom of 970
  // is inserted and 980 is not.
  if (F.front() * std::pow(2.0, -AFraction / 10.0) > AFrom) F.insert(F.begin(), AFrom);
  if (ATo > F.back() * std::pow(2.0, AFraction / 10.0)) F.push_back(ATo);
  return F;
}

// ---- The octave setting -----------------------------------------------------------------------------------

TOctaveWrapper::TOctaveWrapper(TkyxPersistent* AOwner, double AValueDefault,
                               const std::vector<double>& ASupportedValues)
    : TkyxRTTI_Object_Default(AOwner), FSupportedValues(OctaveFractionsGet(ASupportedValues)) {
  // The initializer list has already filled FSupportedValues, with all nine fractions when none
  // were passed, so the default is itself a supported value. With 1 and 1/2 supported, a default
  // of 0.3 becomes 1/2.
  FValueDefault = OctaveSupportedNearestGet(AValueDefault, FSupportedValues);
}

void TOctaveWrapper::DefaultsDefine() {
  TkyxRTTI_Object_Default::DefaultsDefine();
  DefaultSet("Value", FValueDefault);
}

void TOctaveWrapper::ValueSet(double AValue) {
  // Snapping comes before the update, so FValue receives only supported values and an input that
  // snaps to the current one is no change.
  PropertyUpdate("Value", FValue, OctaveSupportedNearestGet(AValue, FSupportedValues));
}

std::string TOctaveWrapper::TextGet() const { return OctaveToStr(FValue, {}); }

void TOctaveWrapper::TextSet(const std::string& AText) {
  // Needed for a localized None: it matches no table caption, so setting the unchanged text again
  // would otherwise end at the first supported value.
  if (AText == TextGet()) return;
  for (const TOctaveMap& m : COctaveMap)
    if (AText == m.Caption) {
      // A known caption can still name an unsupported fraction, and ValueSet then moves it: "1/3"
      // with 1 and 1/2 supported gives 1/2.
      ValueSet(m.Octave);
      return;
    }
  ValueSet(FSupportedValues.empty() ? 0.0 : FSupportedValues.front());
}

std::string TOctaveWrapper::StoredTextGet() const { return OctaveMapGet(FValue).Caption; }

void TOctaveWrapper::StoredTextSet(const std::string& AText) {
  for (const TOctaveMap& m : COctaveMap)
    if (AText == m.Caption) {
      ValueSet(m.Octave);
      return;
    }
  // Earlier files hold the None of the culture they were written in.
  if (AText == SOctave_None) {
    ValueSet(0.0);
    return;
  }
  // Captions and the current None text are handled above, so what arrives here, an empty text
  // included, ends at the first supported value.
  TextSet(AText);
}

KYX_IMPLEMENT_CLASS(TOctaveWrapper) { b.Prop("Value", &TOctaveWrapper::Value, &TOctaveWrapper::ValueSet); }

// ---- Plain-text storage form ------------------------------------------------------------------------------

void StoredTextLineStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                         TObject* AObject, const std::string& AObjectName,
                         const std::function<std::string()>& AGet,
                         const std::function<void(const std::string&)>& ASet) {
  switch (ADirection) {
    case kyxosdSave:
      // The empty property name puts the text under the object's own path instead of below it.
      AStorage->WriteValue(AObject, AObjectName, "", TypeInfo<std::string>(), Variant(AGet()));
      break;
    case kyxosdLoad: {
      auto* plainText = dynamic_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage);
      int32_t line = 0;
      // Looks for the line itself, because a missing line must leave the object unchanged while an
      // empty one still reaches ASet as "". Other storages skip this check and go straight to
      // reading.
      if (plainText != nullptr && plainText->PlainText() != nullptr &&
          !plainText->PlainText()->LineFind(TPlainText::NameEncode(AObjectName, ""), line))
        break;
      const Variant value = AStorage->ReadValue(AObject, AObjectName, "", TypeInfo<std::string>(), false);
      ASet(VarIsClear(value) ? std::string() : value.AsString());
      break;
    }
    default:
      KYX_ASSERT_MSG(false, "Invalid storage direction");
  }
}

void TOctaveWrapper_PlainText_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                        TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                                        const std::string& AObjectName) {
  auto* wrapper = dynamic_cast<TOctaveWrapper*>(AObject);
  // A null object ends here too, since the cast then also gives null.
  if (wrapper == nullptr) throw EInvalidCast("Invalid class typecast");
  // Both lambdas hold the bare pointer, which is enough because StoredTextLineStore calls them
  // before it returns and does not keep them.
  StoredTextLineStore(
      AStorage, ADirection, wrapper, AObjectName, [wrapper] { return wrapper->StoredTextGet(); },
      [wrapper](const std::string& AText) { wrapper->StoredTextSet(AText); });
}

std::vector<std::string> TOctaveWrapper_PlainText_ClassHandler::ObjectProperties() { return {"Value"}; }

// Works together with ObjectProperties: the names listed there are the ones to ignore, so "Value"
// is not stored a second time as a number beside the caption line.
TkyxRTTI_ObjectPropertiesAction TOctaveWrapper_PlainText_ClassHandler::ObjectPropertiesAction() {
  return kyxopaIgnore;
}

KYX_IMPLEMENT_CLASS(TOctaveWrapper_PlainText_ClassHandler) {}

// ---- Registration -----------------------------------------------------------------------------------------

void FrequencyDefs_UnitRegister() {
  // Runs now when the handler registry exists, else whenever one is made.
  kyxRTTI_ObjectStorage_RegistrationAdd(&FrequencyDefsHandlersRegister);
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The name is the key for this check, so a repeated call does not register the unit twice.
  if (!units->IsUnitRegistered("FrequencyDefs"))
    units->UnitRegister("FrequencyDefs", &FrequencyDefsInitialize, nullptr, 2, false);
}

}  // namespace kyx
