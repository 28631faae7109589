#pragma once
// Measuring tools: the base of every registered tool (TToolMeasurement), which
// owns the tool's measured curves, its measurement mode and its running flag,
// and writes the points of those curves as data sections after the stored
// properties of its document; the measured line (TDataLine_Measurement) that
// records with which devices, levels and samplings a curve was taken; the
// device record of such a line (TToolMeasurement_DeviceInfo); and the base of
// the tools' generator settings (TToolMeasurementGenerator).
//
//   // A tool module describes its class operations and registers at start:
//   KYX_IMPLEMENT_CLASS(TToolMagnitude) {
//     ToolFactoryDescribe(b);
//     ToolMeasurementClassDescribe<TToolMagnitude_Channels, TDataLine_Magnitude>(b);
//   }
//   TToolMeasurement::RegistrationAdd(TToolMagnitude::StaticClass(), "Magnitude", &SMagnitudeNameDefault);
//
//   // When a measurement completes:
//   TDataLine_Measurement* line = static_cast<TDataLine_Measurement*>(tool->DataLinesGet()->AddNew(clRed, 0));
//   line->PlaybackStore(playback);
//   line->RecordingStore(recording);
//   line->PlaybackChannelLevelStore(channels->Output()->LevelGet(), sdlu_dBV);
//   line->ToolStore(tool);
//
// A measuring tool's document holds, after its sorted property lines, one data
// section per data-points property of its line class: "---DATA---" for the
// lines' own points, then "---ACCURACY---" and the like for further points,
// in declaration order.
//
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "app/Sources/DataLines.h"
#include "app/Sources/DataLines_Sections.h"
#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/SpeakerPositionsDefs.h"
#include "app/Sources/Soundcards_Levels.h"
#include "app/Sources/Tool.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TPlayback;
class TRecording;
class TStrings;
class TToolMeasurement_ChannelLevel;

// --- Measurement mode ---------------------------------------------------------------------

enum TMeasurementMode : uint8_t {
  mmNone,
  mmSingle,
  mmContinuous,
  mmMean,
  mmMeanAbs,
  mmPlusOne,
  mmCombined,
};
KYX_DECLARE_ENUM_TYPEINFO(TMeasurementMode)

// Localizable texts (English defaults); the module registers them.
extern std::string SMeasurementMode_None;        // ""
extern std::string SMeasurementMode_Single;      // "Single"
extern std::string SMeasurementMode_Continuous;  // "Continuous"
extern std::string SMeasurementMode_Mean;        // "Mean"
extern std::string SMeasurementMode_MeanAbs;     // "Modulo mean"
extern std::string SMeasurementMode_PlusOne;     // "+1"
extern std::string SMeasurementMode_Combined;    // "Combined"
extern std::string SMeasurementChannel_Muted;    // "Muted"

// The current caption of AMode; "" for a value outside the enumeration.
std::string MeasurementModeCaptionGet(TMeasurementMode AMode);

// --- Data sections ------------------------------------------------------------------------

// One data section of a tool class: which points of a line it holds and the
// marker lines around it. AProperty nullptr (or the property "DataPoints")
// stands for each line's own points between "---DATA---" and "---END OF
// DATA---"; any other property, which must hold TDataPoints, for the points
// it holds, between "---W---" and "---END OF W---", W being the property's
// name split into words (a new word where a character that is not a
// lower-case letter follows a lower-case letter), joined by blanks and in
// upper case ("SurfaceArea" gives "SURFACE AREA").
class TDataSectionEntry {
public:
  explicit TDataSectionEntry(const TPropInfo* AProperty = nullptr);
  static TDataSectionEntry Create(const TPropInfo* AProperty) { return TDataSectionEntry(AProperty); }

  // The points of ALine that the section holds. ALine must have the
  // entry's property (assertion).
  TDataPoints* DataPointsGet(TDataLine* ALine) const;
  // The selector the data-point text blocks take; empty for a line's own points.
  TDataLinesDataPointsSelector DataPointsSelectorGet() const;

  // Moves the section (from the first line matching the begin marker to the
  // first matching the end marker, or to the last line when there is none)
  // out of ALines and appends it to ATarget; without a begin marker nothing
  // moves.
  void Extract(TStrings* ALines, TStrings* ATarget) const;
  // Reads the section in ASectionLines into the points of AList's lines;
  // without a begin marker the points stay as they are.
  void Load(TDataLines* AList, TStrings* ASectionLines) const;
  // Appends the section of AList's lines to ALines (nothing without lines).
  void Save(TDataLines* AList, TStrings* ALines) const;

  // nullptr for the lines' own points.
  const TPropInfo* Property() const { return FProperty; }
  const std::string& BeginMarker() const { return FBeginMarker; }
  const std::string& EndMarker() const { return FEndMarker; }

private:
  const TPropInfo* FProperty;
  std::string FBeginMarker;
  std::string FEndMarker;
};

using TDataSectionEntries = std::vector<TDataSectionEntry>;

// --- Measuring tool -------------------------------------------------------------------------

// The class operations of a measuring tool class; see ToolMeasurementClassDescribe.
struct TToolMeasurementClassOperations {
  TTool_SettingsClass (*SettingsClassGet)() = nullptr;
  TDataLineClass (*DataLineClassGet)() = nullptr;
  TClass (*DataLinesClassGet)() = nullptr;
  // Makes a list of DataLinesClassGet's class.
  TDataLines* (*DataLinesCreate)(TkyxPersistent* AOwner, TDataLineClass AItemClass) = nullptr;
};

namespace detail {
void ToolMeasurementClassOperationsRegister(TClass AClass, const TToolMeasurementClassOperations& AOperations);
}  // namespace detail

// The base of every registered tool. Published: DataLines (stored as an
// object; created on first use), Mode (stored, default mmSingle; announces
// "Mode"), Running (never written nor read; announces "Running").
class TToolMeasurement : public TTool {
  KYX_DECLARE_CLASS(TToolMeasurement, TTool)
public:
  explicit TToolMeasurement(TkyxPersistent* AOwner = nullptr);
  // Frees the data lines.
  ~TToolMeasurement() override;
  // Running becomes false (announced), then the inherited one.
  void BeforeDestruction() override;

  // --- Class operations. The class of a measuring tool names them through
  // ToolMeasurementClassDescribe; a class that names none takes its
  // ancestor's. AClass must be a TToolMeasurement class (assertion).
  // The class of the tool's entry in the tool settings; nullptr when no
  // class of the chain names one.
  static TTool_SettingsClass SettingsClassGet(TToolClass AClass);
  // The class of the tool's data lines; nullptr when none is named.
  static TDataLineClass DataLineClassGet(TToolClass AClass);
  // The class of the data-line list; TDataLines unless a class names another.
  static TClass DataLinesClassGet(TToolClass AClass);
  // One entry per published TDataPoints property of the data-line class
  // (base classes' first, each class's in declaration order); the single
  // default entry when there is no such property or no data-line class.
  static TDataSectionEntries DataSectionEntriesGet(TToolClass AClass);
  // Registers AClass with the tool registry under AToolId. AToolId must not
  // be empty, ADefaultNameText must be given and hold a text, and the class
  // must have a settings class and a data-line class (assertions); the
  // registry's own errors (a class or identifier in use) pass through.
  static TToolRegistration* RegistrationAdd(TToolClass AClass, const std::string& AToolId,
                                            const std::string* ADefaultNameText);

  // The same operations for this tool's class.
  TTool_SettingsClass SettingsClassGet() const { return SettingsClassGet(ClassType()); }
  TDataLineClass DataLineClassGet() const { return DataLineClassGet(ClassType()); }
  TClass DataLinesClassGet() const { return DataLinesClassGet(ClassType()); }
  TDataSectionEntries DataSectionEntriesGet() const { return DataSectionEntriesGet(ClassType()); }

  // The data lines: made on first use as a list of DataLinesClassGet with this
  // tool as owner and DataLineClassGet as item class.
  virtual TDataLines* DataLinesGet() const;

  // The inherited one, then each entry's section is cut out of ALines and
  // appended to ASectionLines, in entry order.
  void DataSectionsExtract(TStrings* ALines, TStrings* ASectionLines) override;
  // The inherited one, then each entry's section is read into the lines the
  // stored properties created.
  void DataSectionsLoad(TStrings* ASectionLines) override;
  // The inherited one, then each entry's section is appended.
  void DataSectionsSave(TStrings* ALines) override;
  // Running becomes false (also under a lock), then the inherited one.
  void BeforeSave(const std::string& APath) override;
  // Running becomes false (also under a lock), then the inherited one.
  void Closing() override;

  TMeasurementMode Mode() const { return FMode; }
  void ModeSet(TMeasurementMode AValue);
  bool Running() const { return FRunning; }
  // True is ignored while the notifications are locked (a load or a copy):
  // the flag is neither written nor read. False always clears it.
  void RunningSet(bool AValue);

private:
  mutable TDataLines* FDataLines = nullptr;
  TMeasurementMode FMode = mmSingle;
  bool FRunning = false;
};

// Names the class operations of the measuring tool class T: its settings
// class TSettings (a TTool_Settings descendant), its data-line class TLine
// (a TDataLine_Measurement descendant, normally) and its data-line list
// class TLines (TDataLines or a descendant with TDataLines' constructor).
// Call it from T's KYX_IMPLEMENT_CLASS.
template <class TSettings, class TLine, class TLines = TDataLines, class T>
void ToolMeasurementClassDescribe(TClassBuilder<T>& b) {
  TToolMeasurementClassOperations operations;
  operations.SettingsClassGet = &TSettings::StaticClass;
  operations.DataLineClassGet = &TLine::StaticClass;
  operations.DataLinesClassGet = &TLines::StaticClass;
  operations.DataLinesCreate = [](TkyxPersistent* AOwner, TDataLineClass AItemClass) -> TDataLines* {
    return Create<TLines>(AOwner, AItemClass);
  };
  detail::ToolMeasurementClassOperationsRegister(&b.Info(), operations);
}

// --- Device record --------------------------------------------------------------------------

// A device as text, so that a stored curve names its devices even when they
// are absent. Published: Device, Level, Soundcard (strings, empty not
// written), Muted (always written), Sampling (an object made on first use
// without owner; setting it copies).
class TToolMeasurement_DeviceInfo : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TToolMeasurement_DeviceInfo, TkyxRTTI_Object_Default)
public:
  explicit TToolMeasurement_DeviceInfo(TkyxPersistent* AOwner = nullptr);
  // Frees Sampling.
  ~TToolMeasurement_DeviceInfo() override;

  std::string Device() const { return FDevice; }
  void DeviceSet(const std::string& AValue);
  // The localized "Muted" while Muted is true, else the level text.
  std::string Level() const;
  void LevelSet(const std::string& AValue);
  bool Muted() const { return FMuted; }
  void MutedSet(bool AValue);
  TSampling* Sampling() const;
  // Copies AValue (nothing for nullptr).
  void SamplingSet(TSampling* AValue);
  std::string Soundcard() const { return FSoundcard; }
  void SoundcardSet(const std::string& AValue);

protected:
  void DefaultsDefine() override;

private:
  std::string FDevice;
  std::string FLevel;
  bool FMuted = false;
  mutable TSampling* FSampling = nullptr;
  std::string FSoundcard;
};

// --- Measured line --------------------------------------------------------------------------

// The base of every tool's data lines. Published: Mode (default mmSingle),
// Playback and Recording (device records made on first use without owner;
// setting one copies), SpeakerPosition (always written).
class TDataLine_Measurement : public TDataLine {
  KYX_DECLARE_CLASS(TDataLine_Measurement, TDataLine)
public:
  explicit TDataLine_Measurement(TkyxPersistent* AOwner = nullptr);
  // Frees both device records.
  ~TDataLine_Measurement() override;

  // The inherited parts, then "SampleRate" (the recording's rate),
  // "Soundcard" ("<playback card>→<recording card>" when the two differ,
  // else the recording card), "Mode" (the mode's caption), "SpeakerPosition"
  // (its caption within the recording's positions) and "Playback.Level".
  void AutoNameFill(TDataLine_AutoName* AAutoName) override;

  // --- Virtual operations (the tools' line classes extend them)
  // A measuring tool's Mode becomes the line's Mode; other tools are left alone.
  virtual void ToolRestore(TTool* ATool);
  // Mode becomes the tool's Mode for a measuring tool, mmNone for any other.
  virtual void ToolStore(TTool* ATool);

  // The selected output or input into the line's record: with a resolving
  // device, Device becomes its Caption and, when it has a card, Soundcard
  // the card's Caption (without a device both keep their texts); in every
  // case Sampling becomes a copy of the selection's sampling. Nothing for
  // nullptr.
  void PlaybackStore(TPlayback* APlayback);
  void RecordingStore(TRecording* ARecording);
  // Level of the record becomes ALevel in dBV as decibel text with unit
  // (sdlu_dBV) or in volts as voltage text with unit (sdlu_V). For the
  // playback, when ALevel belongs to a muteable output channel, Muted
  // becomes the negation of the channel's Active. Nothing for nullptr.
  void PlaybackChannelLevelStore(TToolMeasurement_ChannelLevel* ALevel, TSoundcardDeviceLevelUnit AUnit);
  void RecordingChannelLevelStore(TToolMeasurement_ChannelLevel* ALevel, TSoundcardDeviceLevelUnit AUnit);

  TMeasurementMode Mode() const { return FMode; }
  void ModeSet(TMeasurementMode AValue);
  TToolMeasurement_DeviceInfo* Playback() const;
  void PlaybackSet(TToolMeasurement_DeviceInfo* AValue);
  TToolMeasurement_DeviceInfo* Recording() const;
  void RecordingSet(TToolMeasurement_DeviceInfo* AValue);
  TSpeakerPosition SpeakerPosition() const { return FSpeakerPosition; }
  void SpeakerPositionSet(TSpeakerPosition AValue);

private:
  TMeasurementMode FMode = mmSingle;
  mutable TToolMeasurement_DeviceInfo* FPlayback = nullptr;
  mutable TToolMeasurement_DeviceInfo* FRecording = nullptr;
  TSpeakerPosition FSpeakerPosition = spFL;
};

// --- Generator settings ---------------------------------------------------------------------

// The base of the tools' generator settings. Published Signal (always
// written). Reading and setting it pass the value through the supported-
// signal rule (GeneratorSignalValidGet with SignalsSupportedGet): the value
// when supported, else the supported signal of the lowest ordinal, the value
// itself when the set is empty.
class TToolMeasurementGenerator : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TToolMeasurementGenerator, TkyxRTTI_Object_Default)
public:
  explicit TToolMeasurementGenerator(TkyxPersistent* AOwner = nullptr);

  // The signals the tool supports.
  virtual TGeneratorSignals SignalsSupportedGet() const = 0;

  TGeneratorSignal Signal() const;
  // Announces "Signal" when the supported value differs from the stored one.
  void SignalSet(TGeneratorSignal AValue);

private:
  TGeneratorSignal FSignal = gsSine;
};

// Registers the module "ToolMeasurement" (group 2), whose start registers
// its texts with the localizer. Idempotent.
void ToolMeasurement_UnitRegister();

}  // namespace kyx
