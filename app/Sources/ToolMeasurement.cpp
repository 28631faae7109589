/*
 * Gives measuring tools their shared behaviour: a list of measured lines made on first use, a
 * mode, and a running flag that is cleared before saving, closing and destruction. Concrete tool
 * classes put their operations into one mutex-guarded table, and lookups walk from a class up to
 * TToolMeasurement, so those entries have to exist before RegistrationAdd or DataLinesGet runs for
 * the class. The line class found there decides which marked text sections a document has, and
 * extracting, loading and saving work from that same set of sections. A measured line carries its
 * own record of devices, levels, sampling and mode, filled by the Store methods and turned into
 * name parts by AutoNameFill.
 */
#include "app/Sources/ToolMeasurement.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/DecibelsDefs.h"
#include "app/Sources/FrequencyDefs.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/ToolMeasurementChannels.h"
#include "app/Sources/VoltageDefs.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

// The names follow the same order as CCaptions in MeasurementModeCaptionGet. A new mode needs an
// entry at the same position in both, and its text listed in ToolMeasurementInitialize.
KYX_ENUM_TYPEINFO(TMeasurementMode, "mmNone", "mmSingle", "mmContinuous", "mmMean", "mmMeanAbs", "mmPlusOne",
                  "mmCombined")

std::string SMeasurementMode_None;
// The captions are plain variables rather than constants because ToolMeasurementInitialize hands
// out their addresses.
std::string SMeasurementMode_Single = "Single";
std::string SMeasurementMode_Continuous = "Continuous";
std::string SMeasurementMode_Mean = "Mean";
std::string SMeasurementMode_MeanAbs = "Modulo mean";
std::string SMeasurementMode_PlusOne = "+1";
std::string SMeasurementMode_Combined = "Combined";
std::string SMeasurementChannel_Muted = "Muted";

// Looks the caption up by the numeric value of the mode, so the table has to keep the order of the
// enumerators. A value past the table, such as 7 with the seven entries here, gives an empty text
// instead of reading beyond the end.
std::string MeasurementModeCaptionGet(TMeasurementMode AMode) {
  // Pointers are kept instead of texts: the table is built once, while the string behind a pointer
  // is read at each call, so a caption changed later is still picked up.
  static const std::string* const CCaptions[] = {
      &SMeasurementMode_None, &SMeasurementMode_Single,  &SMeasurementMode_Continuous, &SMeasurementMode_Mean,
      &SMeasurementMode_MeanAbs, &SMeasurementMode_PlusOne, &SMeasurementMode_Combined,
  };
  const size_t index = static_cast<size_t>(AMode);
  return index < std::size(CCaptions) ? *CCaptions[index] : std::string();
}

namespace {

// A sample rate as the signed whole hertz the frequency texts take: a rate
// beyond their range (only a damaged document holds one) gives the largest
// they can show, never a negative one.
int32_t ToolMeasurementRateToInt(uint32_t ASampleRate) {
  // The comparison is made unsigned, before the cast: 48000 passes unchanged, while 4294967295
  // becomes 2147483647, where a direct cast would give -1.
  return static_cast<int32_t>(std::min<uint32_t>(ASampleRate, static_cast<uint32_t>(INT32_MAX)));
}

// The created-on-first-use object behind AField, made without owner.
template <class T>
T* ToolMeasurementOwnedGet(T*& AField) {
  // The new object is stored in the caller's field, so later calls return the same one. It has no
  // owner to free it, so the class holding the field deletes it in its destructor.
  if (AField == nullptr) AField = Create<T>(nullptr);
  return AField;
}

// The markers of the lines' own points.
constexpr const char* CDataSectionBeginMarkerData = "---DATA---";
constexpr const char* CDataSectionEndMarkerData = "---END OF DATA---";
// A property of this name stands for the line's own points; the TDataSectionEntry constructor
// treats it like a null property.
constexpr const char* CDataSectionPropertyData = "DataPoints";

// The words of a property name, joined by blanks, in upper case.
std::string DataSectionWordsGet(const std::string& APropertyName) {
  std::string words;
  for (const std::string& word : StringTokensParse(APropertyName)) {
    // The blank goes in before every word but the first, so the words "Left" and "Points" give
    // "LEFT POINTS" with nothing at either end.
    if (!words.empty()) words += ' ';
    words += word;
  }
  return UpperCase(words);
}

// What each tool class registered, keyed by class. Items is read and written only with Lock held.
struct TToolMeasurementClassTable {
  std::mutex Lock;
  std::unordered_map<TClass, TToolMeasurementClassOperations> Items;
};

// The table is a local static, so it is built on the first call and is ready even for a class that
// registers while other static objects are still being initialised.
TToolMeasurementClassTable& ToolMeasurementClassTable() {
  static TToolMeasurementClassTable table;
  return table;
}

// The first operation the chain from AClass up to TToolMeasurement names
// through AField; nullptr when none does.
template <class F>
F ToolMeasurementOperationFind(TToolClass AClass, F TToolMeasurementClassOperations::*AField) {
  // AClass has to be TToolMeasurement or a descendant, so the walk below is certain to reach
  // TToolMeasurement.
  KYX_ASSERT(AClass != nullptr && AClass->InheritsFrom(TToolMeasurement::StaticClass()));
  TToolMeasurementClassTable& table = ToolMeasurementClassTable();
  // The lock covers the search only. The callers invoke the returned function after it is
  // released, so an operation may use this table itself without blocking on the non-recursive
  // mutex.
  std::lock_guard<std::mutex> lock(table.Lock);
  for (TClass cls = AClass; cls != nullptr; cls = cls->Parent()) {
    auto it = table.Items.find(cls);
    // The search goes field by field: an entry whose field is null does not end it. A class that
    // registers only its line class therefore still takes its settings class from the nearest
    // ancestor that names one.
    if (it != table.Items.end() && it->second.*AField != nullptr) return it->second.*AField;
    // The test comes after the lookup, so operations registered for TToolMeasurement itself still
    // count, but nothing above it does.
    if (cls == TToolMeasurement::StaticClass()) break;
  }
  return nullptr;
}

}  // namespace

// --- Data sections --------------------------------------------------------------------------

TDataSectionEntry::TDataSectionEntry(const TPropInfo* AProperty) {
  // A null FProperty is the mark for the line's own points, and DataPointsGet and
  // DataPointsSelectorGet branch on it.
  if (AProperty == nullptr || AProperty->Name == CDataSectionPropertyData) {
    FProperty = nullptr;
    FBeginMarker = CDataSectionBeginMarkerData;
    FEndMarker = CDataSectionEndMarkerData;
    return;
  }
  const TTypeInfo* type = AProperty->PropType();
  // DataPointsGet casts the property's object to TDataPoints, so a property of another type is
  // refused here, when the entry is made.
  KYX_ASSERT(type != nullptr && type->Kind == tkClass && type->ClassType != nullptr &&
             type->ClassType->InheritsFrom(TDataPoints::StaticClass()));
  FProperty = AProperty;
  const std::string words = DataSectionWordsGet(AProperty->Name);
  // With the words "LEFT POINTS" the section runs from "---LEFT POINTS---" to "---END OF LEFT
  // POINTS---". The markers are part of the document format: renaming the property changes them,
  // and sections written under the old name are no longer found.
  FBeginMarker = "---" + words + "---";
  FEndMarker = "---END OF " + words + "---";
}

// Returns the points this section describes on ALine. For a property that holds no object the
// result is nullptr.
TDataPoints* TDataSectionEntry::DataPointsGet(TDataLine* ALine) const {
  KYX_ASSERT(ALine != nullptr);
  if (FProperty == nullptr) return ALine->DataPointsGet();
  // A property record applies only to instances of its declaring class.
  KYX_ASSERT(ALine->ClassType()->InheritsFrom(FProperty->DeclaringClass));
  return dynamic_cast<TDataPoints*>(GetObjectProp(ALine, FProperty));
}

TDataLinesDataPointsSelector TDataSectionEntry::DataPointsSelectorGet() const {
  if (FProperty == nullptr) return {};
  // The selector captures a copy of the entry, not a reference, so it stays valid after the entry
  // is gone.
  const TDataSectionEntry entry = *this;
  return [entry](TDataLine* ALine) { return entry.DataPointsGet(ALine); };
}

void TDataSectionEntry::Extract(TStrings* ALines, TStrings* ATarget) const {
  // An empty target takes the section as it is moved out, without a second
  // copy of its lines.
  if (ATarget->Count() == 0) {
    SectionExtract(ALines, ATarget, FBeginMarker, FEndMarker);
    return;
  }
  // ATarget already holds other sections, so this one is collected apart and then added after
  // them.
  TStringList section;
  SectionExtract(ALines, &section, FBeginMarker, FEndMarker);
  ATarget->AddStrings(section);
}

void TDataSectionEntry::Load(TDataLines* AList, TStrings* ASectionLines) const {
  DataLinesSectionRead(AList, ASectionLines, FBeginMarker, FEndMarker, DataPointsSelectorGet());
}

void TDataSectionEntry::Save(TDataLines* AList, TStrings* ALines) const {
  DataLinesSectionWrite(AList, ALines, FBeginMarker, FEndMarker, DataPointsSelectorGet());
}

// --- TToolMeasurement -------------------------------------------------------------------------

namespace detail {

// Registers the operations of one class, or replaces its whole entry when it has one. A field left
// null in the new entry is not merged with the old value; lookups then go on to the ancestors.
void ToolMeasurementClassOperationsRegister(TClass AClass, const TToolMeasurementClassOperations& AOperations) {
  KYX_ASSERT(AClass != nullptr);
  // DataLinesClassGet and DataLinesCreate go together.
  KYX_ASSERT((AOperations.DataLinesClassGet == nullptr) == (AOperations.DataLinesCreate == nullptr));
  TToolMeasurementClassTable& table = ToolMeasurementClassTable();
  std::lock_guard<std::mutex> lock(table.Lock);
  table.Items[AClass] = AOperations;
}

}  // namespace detail

KYX_IMPLEMENT_CLASS(TToolMeasurement) {
  // DataLines has no setter: the getter makes the list, and DataSectionsLoad fills it in place.
  b.Prop("DataLines", &TToolMeasurement::DataLinesGet);
  b.Prop("Mode", &TToolMeasurement::Mode, &TToolMeasurement::ModeSet).Default(mmSingle);
  b.Prop("Running", &TToolMeasurement::Running, &TToolMeasurement::RunningSet).Stored(false);
}

TToolMeasurement::TToolMeasurement(TkyxPersistent* AOwner) : TTool(AOwner) {}

TToolMeasurement::~TToolMeasurement() {
  delete FDataLines;
  FDataLines = nullptr;
}

// Stops the measurement while the object is still whole. In the destructor virtual calls would no
// longer reach the derived classes, so their reaction to the stop would be lost.
void TToolMeasurement::BeforeDestruction() {
  RunningSet(false);
  inherited::BeforeDestruction();
}

// Gives nullptr when no class on the chain names a settings class; RegistrationAdd asserts that
// this is not the case.
TTool_SettingsClass TToolMeasurement::SettingsClassGet(TToolClass AClass) {
  const auto get = ToolMeasurementOperationFind(AClass, &TToolMeasurementClassOperations::SettingsClassGet);
  return get == nullptr ? nullptr : get();
}

TDataLineClass TToolMeasurement::DataLineClassGet(TToolClass AClass) {
  const auto get = ToolMeasurementOperationFind(AClass, &TToolMeasurementClassOperations::DataLineClassGet);
  return get == nullptr ? nullptr : get();
}

// Without a registered operation the answer is TDataLines, matching the list that DataLinesGet
// makes when there is no DataLinesCreate.
TClass TToolMeasurement::DataLinesClassGet(TToolClass AClass) {
  const auto get = ToolMeasurementOperationFind(AClass, &TToolMeasurementClassOperations::DataLinesClassGet);
  return get == nullptr ? TDataLines::StaticClass() : get();
}

// Derives the sections from the properties of the line class: each one whose type is TDataPoints
// or a descendant becomes an entry. A line class with two such properties gives two sections, in
// the order GetPropInfos lists them.
TDataSectionEntries TToolMeasurement::DataSectionEntriesGet(TToolClass AClass) {
  TDataSectionEntries entries;
  if (const TDataLineClass lineClass = DataLineClassGet(AClass)) {
    for (const TPropInfo* prop : GetPropInfos(lineClass)) {
      const TTypeInfo* type = prop->PropType();
      if (type == nullptr || type->Kind != tkClass || type->ClassType == nullptr) continue;
      if (type->ClassType->InheritsFrom(TDataPoints::StaticClass())) entries.push_back(TDataSectionEntry::Create(prop));
    }
  }
  // The result is never empty. Without a matching property, or without a line class, one entry for
  // the line's own points remains, with the "---DATA---" markers.
  if (entries.empty()) entries.push_back(TDataSectionEntry::Create(nullptr));
  return entries;
}

// The class operations have to be registered first, for AClass or an ancestor, since the settings
// and line classes are looked up here and both must be found. The identifier and the default name
// text must not be empty.
TToolRegistration* TToolMeasurement::RegistrationAdd(TToolClass AClass, const std::string& AToolId,
                                                     const std::string* ADefaultNameText) {
  KYX_ASSERT(!AToolId.empty());
  KYX_ASSERT(ADefaultNameText != nullptr && !ADefaultNameText->empty());
  const TTool_SettingsClass settingsClass = SettingsClassGet(AClass);
  const TDataLineClass lineClass = DataLineClassGet(AClass);
  KYX_ASSERT(settingsClass != nullptr);
  KYX_ASSERT(lineClass != nullptr);
  return ToolRegistrationsGet()->Add(AToolId, AClass, settingsClass, lineClass, ADefaultNameText);
}

TDataLines* TToolMeasurement::DataLinesGet() const {
  if (FDataLines == nullptr) {
    // The lookup starts from the runtime class, so a derived tool gets the list its own
    // registration asks for even though this getter is written in the base.
    const auto create = ToolMeasurementOperationFind(ClassType(), &TToolMeasurementClassOperations::DataLinesCreate);
    const TDataLineClass lineClass = DataLineClassGet();
    KYX_ASSERT(lineClass != nullptr);
    // The getter is const, but the new list takes the tool as a non-const owner.
    auto* self = const_cast<TToolMeasurement*>(this);
    FDataLines = create != nullptr ? create(self, lineClass) : Create<TDataLines>(self, lineClass);
  }
  return FDataLines;
}

// Moves the sections of this class after those of the base. Extracting, loading and saving all ask
// DataSectionEntriesGet, so a section that is written is also looked for when reading.
void TToolMeasurement::DataSectionsExtract(TStrings* ALines, TStrings* ASectionLines) {
  inherited::DataSectionsExtract(ALines, ASectionLines);
  for (const TDataSectionEntry& entry : DataSectionEntriesGet()) entry.Extract(ALines, ASectionLines);
}

void TToolMeasurement::DataSectionsLoad(TStrings* ASectionLines) {
  inherited::DataSectionsLoad(ASectionLines);
  for (const TDataSectionEntry& entry : DataSectionEntriesGet()) entry.Load(DataLinesGet(), ASectionLines);
}

void TToolMeasurement::DataSectionsSave(TStrings* ALines) {
  inherited::DataSectionsSave(ALines);
  for (const TDataSectionEntry& entry : DataSectionEntriesGet()) entry.Save(DataLinesGet(), ALines);
}

// The stop comes before the base class's preparations, so these already see a tool at rest;
// Closing keeps the same order.
void TToolMeasurement::BeforeSave(const std::string& APath) {
  RunningSet(false);
  inherited::BeforeSave(APath);
}

void TToolMeasurement::Closing() {
  RunningSet(false);
  inherited::Closing();
}

void TToolMeasurement::ModeSet(TMeasurementMode AValue) { PropertyUpdate("Mode", FMode, AValue); }

void TToolMeasurement::RunningSet(bool AValue) {
  // The flag is never stored, and a document or a copy must not set it
  // either: a loaded "Running" would leave a tool that measures nothing
  // claiming it measures. Loads and copies run with the notifications
  // locked, so only a start is refused then; stopping always works.
  if (AValue && NotificationsLocked(this)) return;
  PropertyUpdate("Running", FRunning, AValue);
}

// --- TToolMeasurement_DeviceInfo --------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolMeasurement_DeviceInfo) {
  b.Prop("Device", &TToolMeasurement_DeviceInfo::Device, &TToolMeasurement_DeviceInfo::DeviceSet);
  b.Prop("Level", &TToolMeasurement_DeviceInfo::Level, &TToolMeasurement_DeviceInfo::LevelSet);
  b.Prop("Muted", &TToolMeasurement_DeviceInfo::Muted, &TToolMeasurement_DeviceInfo::MutedSet);
  b.Prop("Sampling", &TToolMeasurement_DeviceInfo::Sampling, &TToolMeasurement_DeviceInfo::SamplingSet);
  b.Prop("Soundcard", &TToolMeasurement_DeviceInfo::Soundcard, &TToolMeasurement_DeviceInfo::SoundcardSet);
}

TToolMeasurement_DeviceInfo::TToolMeasurement_DeviceInfo(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

TToolMeasurement_DeviceInfo::~TToolMeasurement_DeviceInfo() {
  delete FSampling;
  FSampling = nullptr;
}

void TToolMeasurement_DeviceInfo::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Device", std::string());
  DefaultSet("Level", std::string());
  DefaultSet("Soundcard", std::string());
}

void TToolMeasurement_DeviceInfo::DeviceSet(const std::string& AValue) { PropertyUpdate("Device", FDevice, AValue); }

// While muted, the text is the muted caption, but FLevel is left alone. With "1 V" set,
// MutedSet(true) makes this return the caption and MutedSet(false) brings "1 V" back.
std::string TToolMeasurement_DeviceInfo::Level() const { return FMuted ? SMeasurementChannel_Muted : FLevel; }

void TToolMeasurement_DeviceInfo::LevelSet(const std::string& AValue) { PropertyUpdate("Level", FLevel, AValue); }

void TToolMeasurement_DeviceInfo::MutedSet(bool AValue) { PropertyUpdate("Muted", FMuted, AValue); }

TSampling* TToolMeasurement_DeviceInfo::Sampling() const { return ToolMeasurementOwnedGet(FSampling); }

// Hands the values over with Assign instead of taking the pointer, so FSampling remains this
// object's own and AValue stays with the caller. Null is ignored, and so is the object's own
// sampling.
void TToolMeasurement_DeviceInfo::SamplingSet(TSampling* AValue) {
  if (AValue == nullptr || AValue == Sampling()) return;
  Sampling()->Assign(AValue);
}

void TToolMeasurement_DeviceInfo::SoundcardSet(const std::string& AValue) {
  PropertyUpdate("Soundcard", FSoundcard, AValue);
}

// --- TDataLine_Measurement ----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TDataLine_Measurement) {
  b.Prop("Mode", &TDataLine_Measurement::Mode, &TDataLine_Measurement::ModeSet).Default(mmSingle);
  b.Prop("Playback", &TDataLine_Measurement::Playback, &TDataLine_Measurement::PlaybackSet);
  b.Prop("Recording", &TDataLine_Measurement::Recording, &TDataLine_Measurement::RecordingSet);
  b.Prop("SpeakerPosition", &TDataLine_Measurement::SpeakerPosition, &TDataLine_Measurement::SpeakerPositionSet);
  DataLinesFactoryDescribe(b);
}

TDataLine_Measurement::TDataLine_Measurement(TkyxPersistent* AOwner) : TDataLine(AOwner) {}

// Both records are made on first use, so either may still be null here; deleting null does
// nothing.
TDataLine_Measurement::~TDataLine_Measurement() {
  delete FPlayback;
  FPlayback = nullptr;
  delete FRecording;
  FRecording = nullptr;
}

// Supplies the parts an automatic line name can be built from. Sample rate and speaker positions
// come from the recording side, the level from the playback side.
void TDataLine_Measurement::AutoNameFill(TDataLine_AutoName* AAutoName) {
  inherited::AutoNameFill(AAutoName);
  TToolMeasurement_DeviceInfo* playback = Playback();
  TToolMeasurement_DeviceInfo* recording = Recording();
  TSampling* sampling = recording->Sampling();
  AAutoName->ValueSet("SampleRate",
                      AcousticFrequencyToStr(ToolMeasurementRateToInt(sampling->SampleRate()), {aftsoUnit}));
  // With playback on "A" and recording on "B" the text is "A→B"; when both are "A" it is just "A".
  AAutoName->ValueSet("Soundcard", recording->Soundcard() != playback->Soundcard()
                                       ? Format("%s→%s", {playback->Soundcard(), recording->Soundcard()})
                                       : recording->Soundcard());
  AAutoName->ValueSet("Mode", MeasurementModeCaptionGet(FMode));
  // The caption depends on the set of positions in the recording's sampling as well as on the
  // position of this line.
  AAutoName->ValueSet("SpeakerPosition", SpeakerPositionCaptionInMask(
                                             SpeakerPositionsToMask(sampling->SpeakerPositions()), FSpeakerPosition));
  AAutoName->ValueSet("Playback.Level", playback->Level());
}

// The counterpart of ToolStore: puts the line's mode back into the tool. A tool that is not a
// TToolMeasurement is left unchanged.
void TDataLine_Measurement::ToolRestore(TTool* ATool) {
  if (auto* tool = dynamic_cast<TToolMeasurement*>(ATool)) tool->ModeSet(FMode);
}

void TDataLine_Measurement::ToolStore(TTool* ATool) {
  auto* tool = dynamic_cast<TToolMeasurement*>(ATool);
  // A tool of another kind, or null, stores mmNone, which replaces whatever mode the line had
  // before.
  ModeSet(tool != nullptr ? tool->Mode() : mmNone);
}

namespace {

// The device the selection resolves to, written into ARecord, then the
// selection's sampling.
template <class TSelection>
void DataLineDeviceStore(TToolMeasurement_DeviceInfo* ARecord, TSelection* ASelection) {
  // A null selection leaves the whole record as it was.
  if (ASelection == nullptr) return;
  // When the selection resolves to no device, the device and soundcard texts keep their earlier
  // values, yet the sampling below is still stored. A device without a soundcard likewise replaces
  // only the device text.
  if (TSoundcardDevice* device = ASelection->Device()) {
    ARecord->DeviceSet(device->Caption());
    if (TSoundcard* card = device->Soundcard()) ARecord->SoundcardSet(card->Caption());
  }
  ARecord->SamplingSet(ASelection->Sampling());
}

// ALevel as the record's level text in AUnit.
std::string DataLineLevelText(TToolMeasurement_ChannelLevel* ALevel, TSoundcardDeviceLevelUnit AUnit) {
  const double value = ALevel->ValueAsGet(AUnit);
  return AUnit == sdlu_dBV ? DecibelsToStr(value, {dtsoUnit}) : VoltageToStr(value, {vtsoUnit});
}

}  // namespace

void TDataLine_Measurement::PlaybackStore(TPlayback* APlayback) { DataLineDeviceStore(Playback(), APlayback); }

void TDataLine_Measurement::RecordingStore(TRecording* ARecording) { DataLineDeviceStore(Recording(), ARecording); }

void TDataLine_Measurement::PlaybackChannelLevelStore(TToolMeasurement_ChannelLevel* ALevel,
                                                      TSoundcardDeviceLevelUnit AUnit) {
  if (ALevel == nullptr) return;
  Playback()->LevelSet(DataLineLevelText(ALevel, AUnit));
  // The mute state is found through the level's owner. For an owner of another kind Muted keeps
  // its value, so the flag of an earlier store remains.
  if (auto* channel = dynamic_cast<TToolMeasurement_OutputMuteable_Channel*>(ALevel->Owner()))
    Playback()->MutedSet(!channel->Active());
}

// Stores the level only; unlike the playback side, the recording's Muted flag is not touched.
void TDataLine_Measurement::RecordingChannelLevelStore(TToolMeasurement_ChannelLevel* ALevel,
                                                       TSoundcardDeviceLevelUnit AUnit) {
  if (ALevel == nullptr) return;
  Recording()->LevelSet(DataLineLevelText(ALevel, AUnit));
}

void TDataLine_Measurement::ModeSet(TMeasurementMode AValue) { PropertyUpdate("Mode", FMode, AValue); }

TToolMeasurement_DeviceInfo* TDataLine_Measurement::Playback() const { return ToolMeasurementOwnedGet(FPlayback); }

// As with SamplingSet, the line keeps its own record and takes over the values; null and the
// record itself are ignored. RecordingSet follows the same rule.
void TDataLine_Measurement::PlaybackSet(TToolMeasurement_DeviceInfo* AValue) {
  if (AValue == nullptr || AValue == Playback()) return;
  Playback()->Assign(AValue);
}

TToolMeasurement_DeviceInfo* TDataLine_Measurement::Recording() const { return ToolMeasurementOwnedGet(FRecording); }

void TDataLine_Measurement::RecordingSet(TToolMeasurement_DeviceInfo* AValue) {
  if (AValue == nullptr || AValue == Recording()) return;
  Recording()->Assign(AValue);
}

void TDataLine_Measurement::SpeakerPositionSet(TSpeakerPosition AValue) {
  PropertyUpdate("SpeakerPosition", FSpeakerPosition, AValue);
}

// --- TToolMeasurementGenerator ------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolMeasurementGenerator) {
  b.Prop("Signal", &TToolMeasurementGenerator::Signal, &TToolMeasurementGenerator::SignalSet);
}

TToolMeasurementGenerator::TToolMeasurementGenerator(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

// The stored signal is checked again on reading, because FSignal may hold a value that did not
// pass through SignalSet, such as its initial one.
TGeneratorSignal TToolMeasurementGenerator::Signal() const {
  return GeneratorSignalValidGet(FSignal, SignalsSupportedGet());
}

void TToolMeasurementGenerator::SignalSet(TGeneratorSignal AValue) {
  // The value is adjusted before the update, so the signal that is compared and stored is the
  // adjusted one, not the one the caller asked for.
  PropertyUpdate("Signal", FSignal, GeneratorSignalValidGet(AValue, SignalsSupportedGet()));
}

// --- Module registration ------------------------------------------------------------------------

namespace {

void ToolMeasurementInitialize() {
  // Pairs each text's name with the address of its variable. These are the same variables that
  // MeasurementModeCaptionGet and Level read, so no second copy has to be kept in step.
  ModuleTextsRegister({
      {"SMeasurementMode_None", &SMeasurementMode_None},
      {"SMeasurementMode_Single", &SMeasurementMode_Single},
      {"SMeasurementMode_Continuous", &SMeasurementMode_Continuous},
      {"SMeasurementMode_Mean", &SMeasurementMode_Mean},
      {"SMeasurementMode_MeanAbs", &SMeasurementMode_MeanAbs},
      {"SMeasurementMode_PlusOne", &SMeasurementMode_PlusOne},
      {"SMeasurementMode_Combined", &SMeasurementMode_Combined},
      {"SMeasurementChannel_Muted", &SMeasurementChannel_Muted},
  });
}

}  // namespace

void ToolMeasurement_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The check makes repeated calls harmless: once the name is registered, a further call does
  // nothing. ToolMeasurementInitialize is passed on as a function here, not called.
  if (!units->IsUnitRegistered("ToolMeasurement"))
    units->UnitRegister("ToolMeasurement", &ToolMeasurementInitialize, nullptr, 2, false);
}

}  // namespace kyx
