#pragma once
// Acoustic frequencies and octave fractions: the short texts of test
// frequencies ("48 kHz", "44.1 kHz", "22050 Hz"), their limits and pick
// lists, the fixed set of octave fractions (None, 1, 1/2 ... 1/96) with
// their captions, the persisted octave-fraction setting TOctaveWrapper and
// the frequency sequences by octave used for banding.
//
//   AcousticFrequencyToStr(44100, {aftsoUnit});   // "44.1 kHz"
//   OctaveToStr(1.0 / 3, {aftsoUnit});            // "1/3 octave"
//   TOctaveWrapper* w = Create<TOctaveWrapper>(owner, 1.0 / 3, std::vector<double>{});
//   // stored in a plain-text file under path P as the line "P=1/3"
//
// Pick lists hold the frequency (or the octave map index) as each item's
// object (TkyxStringUtils::ObjectOfValue). User-interface thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TStrings;

// Localizable texts (English defaults); the module registers them.
extern std::string SFrequencyUnit_Hz;   // "Hz"
extern std::string SFrequencyUnit_kHz;  // "kHz"
extern std::string SOctave_None;        // "None"
extern std::string SOctave_Units_One;   // "octave"
extern std::string SOctave_Units_Part;  // "octave"

enum TAcousticFrequencyToStrOption : uint8_t { aftsoUnit };
using TAcousticFrequencyToStrOptions = TSet<TAcousticFrequencyToStrOption>;

// ---- Frequencies (integer hertz) ----------------------------------------------------------

// Without aftsoUnit the decimal digits. With it: whole thousands as "48 kHz"
// (0 gives "0 kHz"), other values below 1000 or not whole hundreds as
// "22050 Hz", whole hundreds above 1000 as "44.1 kHz".
std::string AcousticFrequencyToStr(int32_t AFrequency, TAcousticFrequencyToStrOptions AOptions);
// 1 ... 24000.
int32_t AcousticFrequencyLimit(int32_t AFrequency);
// The supported frequency nearest to AFrequency (the first on ties);
// AcousticFrequencyLimit(AFrequency) when none is supported.
int32_t AcousticFrequencyNearestGet(int32_t AFrequency, const std::vector<int32_t>& ASupported);
// Clears AList and fills it in one update with the texts of AFrequencies
// from the last to the first, each with its frequency as object.
void AcousticFrequenciesToStrings(const std::vector<int32_t>& AFrequencies, TStrings* AList,
                                  TAcousticFrequencyToStrOptions AOptions);
// The position of the item holding AFrequency; 0 when none does.
int32_t AcousticFrequenciesStringsIndexOf(int32_t AFrequency, TStrings* AList);

// ---- Octave fractions -------------------------------------------------------------------------

// One entry of the fixed map of octave fractions; positions 0 ... 8 are the
// octave indices stored in pick lists. Captions are fixed texts.
struct TOctaveMap {
  double Octave;
  const char* Caption;
};
inline constexpr int32_t COctaveMapCount = 9;
const std::array<TOctaveMap, COctaveMapCount>& OctaveMap();

// The index of the map entry whose Octave is nearest to x (the first on ties).
int32_t OctaveMapIndexGet(double x);
TOctaveMap OctaveMapGet(double x);
double OctaveNearestGet(double x);
// The supported value nearest to x (the first on ties); OctaveNearestGet(x)
// when none is supported.
double OctaveSupportedNearestGet(double x, const std::vector<double>& ASupported);
// The nine map octaves for no values, else each value snapped to the map.
std::vector<double> OctaveFractionsGet(const std::vector<double>& AValues);
// The caption of the nearest map entry, with aftsoUnit followed by " octave";
// SOctave_None (without unit) for the entry 0.
std::string OctaveToStr(double x, TAcousticFrequencyToStrOptions AOptions);
// Clears AList and fills it in one update, in array order, with the texts of
// the values, each with its map index as object.
void OctaveFractionsToStrings(const std::vector<double>& AValues, TStrings* AList,
                              TAcousticFrequencyToStrOptions AOptions);
// The first position whose object is OctaveMapIndexGet(x); -1 when none.
int32_t OctaveStringsIndexOf(double x, TStrings* AList);
// The Octave of the map index held by the item at APosition (asserted 0 ... 8).
double OctaveStringsValueGet(TStrings* AList, int32_t APosition);

// ---- Frequencies by octave ------------------------------------------------------------------------

// From AFrom to ATo in steps of OctaveNearestGet(AFraction) octaves on the
// grid through 1000 Hz. Empty (never an error) when the fraction snaps to
// None (0, negative, below 1/192), when AFrom or ATo is not above 0 Hz, and
// when no grid point lies within a tenth of a step of the range.
std::vector<double> FrequenciesByOctaveGet(double AFrom, double ATo, double AFraction);
// FrequenciesByOctaveGet with AFrom put in front when the first value lies
// more than a tenth of AFraction octaves above it, and ATo appended when it
// lies more than that above the last value. An empty sequence gives the
// bounds alone.
std::vector<double> FrequenciesByOctaveBoundedGet(double AFrom, double ATo, double AFraction);

// ---- The octave setting ------------------------------------------------------------------------------

// A persisted octave fraction restricted to a list of supported values.
// Stored in plain text as one line holding the map caption ("P=1/3",
// "P=None"), written on every save.
class TOctaveWrapper : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TOctaveWrapper, TkyxRTTI_Object_Default)
public:
  // ASupportedValues are snapped to the map (all nine when empty); the
  // default is AValueDefault snapped to them and is Value after construction.
  TOctaveWrapper(TkyxPersistent* AOwner, double AValueDefault, const std::vector<double>& ASupportedValues);

  double Value() const { return FValue; }
  // The supported value nearest to AValue; announces "Value" when it changes.
  void ValueSet(double AValue);
  const std::vector<double>& SupportedValues() const { return FSupportedValues; }
  double ValueDefault() const { return FValueDefault; }

  // OctaveToStr(Value, no options): the localized None for 0.
  std::string TextGet() const;
  // A map caption (exact) sets its octave; the current text changes
  // nothing; any other text sets the first supported value.
  void TextSet(const std::string& AText);

  // The fixed map caption of Value ("None" for 0, never localized): the
  // stored form.
  std::string StoredTextGet() const;
  // Reads a stored text: a map caption, or the current culture's None text
  // (files written with the localized None) as 0; otherwise as TextSet.
  void StoredTextSet(const std::string& AText);

protected:
  void DefaultsDefine() override;

private:
  std::vector<double> FSupportedValues;
  double FValue = 0;
  double FValueDefault = 0;
};

// Stores an object as one text line under its own path: AGet gives the text
// to save, ASet takes the text loaded ("" for an empty value). A plain-text
// file without the line leaves the object as it is, as absent keys leave
// every other property.
void StoredTextLineStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                         TObject* AObject, const std::string& AObjectName,
                         const std::function<std::string()>& AGet,
                         const std::function<void(const std::string&)>& ASet);

// The plain-text storage form of TOctaveWrapper: takes "Value" out of the
// general walk and stores the caption under the object's own path.
class TOctaveWrapper_PlainText_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TOctaveWrapper_PlainText_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  std::vector<std::string> ObjectProperties() override;
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override;
};

// ---- Pick lists of integer values ------------------------------------------------------------------

// The value held as the object of the item at AIndex.
int32_t IntegerStringsValueGet(TStrings* AList, int32_t AIndex);
// The position of the first item holding AValue; 0 when none does.
int32_t IntegerStringsIndexOf(int32_t AValue, TStrings* AList);

// ---- Module texts ----------------------------------------------------------------------------------------

// Registers the module "FrequencyDefs" (group 2) and the storage handler;
// idempotent.
void FrequencyDefs_UnitRegister();

}  // namespace kyx
