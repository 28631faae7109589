/*
 * Keeps the result of an electronics calibration: delays per signal and frequency, spectrum lines
 * per signal, two general delays, the channels, the mode and the time of the run.
 * TElectronicsCalibration owns these parts and its setters copy into them, so the part objects
 * stay the same for its whole life. Scalar setters announce changes by property name, and a change
 * announced by the calibration marks it modified. After loading, LoadLimitsApply corrects fields
 * directly. Pick-list helpers for the mode and the writing of a log file with one previous copy
 * complete the unit.
 */
#include "app/Sources/ElectronicsCalibrations.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <unistd.h>

#include "app/Sources/ApplicationDefs.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

// The names follow the ordinals of the enumeration, so a new mode needs its name at the matching
// place here.
KYX_ENUM_TYPEINFO(TElectronicsCalibrationMode, "ecmNormal", "ecmDiagnostics")

std::string SElectronicsCalibrationMode_Normal = "Normal";
std::string SElectronicsCalibrationMode_Diagnostics = "Diagnostics";

namespace {

// The set lists the exceptions, so a signal missing from it counts as having a frequency.
bool ElectronicsSignalHasFrequency(TGeneratorSignal ASignal) {
  return !GeneratorSignalsWithoutFrequency.Contains(ASignal);
}

int32_t ElectronicsFrequencyLimit(int32_t AValue) {
  return std::clamp(AValue, CElectronicsSignalDelayFrequencyMin, CElectronicsSignalDelayFrequencyMax);
}

// Stores AValue unless it lies within ATolerance of AField; announces the change.
void ElectronicsDoubleUpdate(TkyxPersistent* AObject, const char* AName, double& AField, double AValue,
                             double ATolerance) {
  // A difference equal to the tolerance still counts as unchanged. The comparison uses the stored
  // value, which a skipped update leaves alone, so a series of small steps in one direction is
  // stored once their sum exceeds the tolerance.
  if (std::fabs(AValue - AField) <= ATolerance) return;
  AObject->PropertyUpdate(AName, AField, AValue);
}

// A value that is not finite becomes 0.
void ElectronicsFiniteLimit(double& AValue) {
  // Writes the field itself, without an announcement; the LoadLimitsApply methods use it on loaded
  // values. Infinities are replaced as well as NaN.
  if (!std::isfinite(AValue)) AValue = 0;
}

// Copies AValue into the owned part APart unless both are the same object.
void ElectronicsPartAssign(TPersistent* APart, TPersistent* AValue) {
  // A null value leaves the part as it is. The identity test keeps a part from being assigned to
  // itself, for instance when a caller passes back what the getter returned.
  if (AValue != nullptr && AValue != APart) APart->Assign(AValue);
}

}  // namespace

// --- Mode pick lists ------------------------------------------------------------------------

void ElectronicsCalibrationModesToStrings(TStrings* AStrings) {
  KYX_ASSERT(AStrings != nullptr);
  // BeginUpdate and EndUpdate must stay paired, so the handler below ends the update before
  // passing an exception on.
  AStrings->BeginUpdate();
  try {
    AStrings->Clear();
    // The mode travels in the item's object, which lets the two functions below work whatever the
    // caption's wording or the item's position.
    AStrings->AddObject(SElectronicsCalibrationMode_Normal, TkyxStringUtils::ObjectOfValue(ecmNormal));
    AStrings->AddObject(SElectronicsCalibrationMode_Diagnostics, TkyxStringUtils::ObjectOfValue(ecmDiagnostics));
  } catch (...) {
    AStrings->EndUpdate();
    throw;
  }
  AStrings->EndUpdate();
}

TElectronicsCalibrationMode ElectronicsCalibrationModeStringsValueGet(const TStrings* AStrings, int32_t AIndex) {
  KYX_ASSERT(AStrings != nullptr);
  return TkyxStringUtils::ValueOfObject<TElectronicsCalibrationMode>(AStrings->Objects(AIndex));
}

int32_t ElectronicsCalibrationModeStringsIndexOf(TElectronicsCalibrationMode AMode, const TStrings* AStrings) {
  KYX_ASSERT(AStrings != nullptr);
  // Searches by the same object encoding that filled the list; both sides must go on using
  // ObjectOfValue.
  return AStrings->IndexOfObject(TkyxStringUtils::ObjectOfValue(AMode));
}

// --- Control state -------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TElectronicsCalibrationControlsState) {
  using T = TElectronicsCalibrationControlsState;
  // These names must match the ones given to DefaultSet and PropertyUpdate below, since defaults
  // and change announcements refer to a property by its name.
  b.Prop("RefInputLevel__dB", &T::RefInputLevel__dB, &T::RefInputLevel__dBSet);
  b.Prop("RefPreAmp__dB", &T::RefPreAmp__dB, &T::RefPreAmp__dBSet);
  b.Prop("RefOutputVolume__dB", &T::RefOutputVolume__dB, &T::RefOutputVolume__dBSet);
  b.Prop("InputSensitivity__Vpeak", &T::InputSensitivity__Vpeak, &T::InputSensitivity__VpeakSet);
  b.Prop("OutputLevel__Vpeak", &T::OutputLevel__Vpeak, &T::OutputLevel__VpeakSet);
}

// The floating-point defaults are defined here by name, while integer and enumeration properties
// in this unit state theirs with Default in the class description.
void TElectronicsCalibrationControlsState::DefaultsDefine() {
  inherited::DefaultsDefine();
  for (const char* name :
       {"RefInputLevel__dB", "RefPreAmp__dB", "RefOutputVolume__dB", "InputSensitivity__Vpeak", "OutputLevel__Vpeak"})
    DefaultSet(name, 0.0);
}

void TElectronicsCalibrationControlsState::RefInputLevel__dBSet(double AValue) {
  PropertyUpdate("RefInputLevel__dB", FRefInputLevel__dB, AValue);
}
void TElectronicsCalibrationControlsState::RefPreAmp__dBSet(double AValue) {
  PropertyUpdate("RefPreAmp__dB", FRefPreAmp__dB, AValue);
}
void TElectronicsCalibrationControlsState::RefOutputVolume__dBSet(double AValue) {
  PropertyUpdate("RefOutputVolume__dB", FRefOutputVolume__dB, AValue);
}
void TElectronicsCalibrationControlsState::InputSensitivity__VpeakSet(double AValue) {
  PropertyUpdate("InputSensitivity__Vpeak", FInputSensitivity__Vpeak, AValue);
}
void TElectronicsCalibrationControlsState::OutputLevel__VpeakSet(double AValue) {
  PropertyUpdate("OutputLevel__Vpeak", FOutputLevel__Vpeak, AValue);
}

// --- Spectrum lines ------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TDataPoints_ElectronicsSignalSpectrum) { DataLinesFactoryDescribe(b); }

KYX_IMPLEMENT_CLASS(TDataLine_ElectronicsSignalSpectrum) { DataLinesFactoryDescribe(b); }

TDataLine_ElectronicsSignalSpectrum::~TDataLine_ElectronicsSignalSpectrum() {
  // Controls may never have been asked for; deleting a null pointer does nothing.
  delete FControls;
  FControls = nullptr;
}

// Copies what the base class knows first, then the fields of this class if the destination has
// them. A destination of another line class therefore receives only the inherited part.
void TDataLine_ElectronicsSignalSpectrum::AssignTo(TPersistent* ADest) {
  inherited::AssignTo(ADest);
  auto* dest = dynamic_cast<TDataLine_ElectronicsSignalSpectrum*>(ADest);
  if (dest == nullptr) return;
  // Goes through the setters so that the destination handles the changes as its own. Controls()
  // makes the part on either side where it is still absent, and its contents are copied, so the
  // two lines never share one object.
  dest->ControlsSet(Controls());
  dest->Q_CountSet(FQ_Count);
  dest->Q_Delay_Dev__msSet(FQ_Delay_Dev__ms);
  dest->Q_Ratio_Avg__pSet(FQ_Ratio_Avg__p);
  dest->Q_Ratio_Dev__pSet(FQ_Ratio_Dev__p);
}

// Pairs this line class with its own points class.
TDataPointsClass TDataLine_ElectronicsSignalSpectrum::DataPointsClassGet() const {
  return TDataPoints_ElectronicsSignalSpectrum::StaticClass();
}

// Made on first access, even from a const line, so reading the property can allocate. The
// const_cast is needed only to name this line as the owner; callers get a non-null object that the
// line deletes.
TElectronicsCalibrationControlsState* TDataLine_ElectronicsSignalSpectrum::Controls() const {
  if (FControls == nullptr)
    FControls = Create<TElectronicsCalibrationControlsState>(const_cast<TDataLine_ElectronicsSignalSpectrum*>(this));
  return FControls;
}

void TDataLine_ElectronicsSignalSpectrum::ControlsSet(TElectronicsCalibrationControlsState* AValue) {
  // Calling Controls() rather than reading FControls ensures there is a part to copy into.
  ElectronicsPartAssign(Controls(), AValue);
}

void TDataLine_ElectronicsSignalSpectrum::Q_CountSet(int32_t AValue) { PropertyUpdate("Q_Count", FQ_Count, AValue); }
void TDataLine_ElectronicsSignalSpectrum::Q_Delay_Dev__msSet(double AValue) {
  PropertyUpdate("Q_Delay_Dev__ms", FQ_Delay_Dev__ms, AValue);
}
void TDataLine_ElectronicsSignalSpectrum::Q_Ratio_Avg__pSet(double AValue) {
  PropertyUpdate("Q_Ratio_Avg__p", FQ_Ratio_Avg__p, AValue);
}
void TDataLine_ElectronicsSignalSpectrum::Q_Ratio_Dev__pSet(double AValue) {
  PropertyUpdate("Q_Ratio_Dev__p", FQ_Ratio_Dev__p, AValue);
}

// --- Spectrum ------------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TElectronicsSignalSpectrum) {
  // Both lists are published without a setter: their contents can change, but the list objects
  // cannot be swapped through the property.
  b.Prop("ZUQ", &TElectronicsSignalSpectrum::ZUQ);
  b.Prop("SineSweep", &TElectronicsSignalSpectrum::SineSweep);
}

TElectronicsSignalSpectrum::~TElectronicsSignalSpectrum() {
  delete FSineSweep;
  FSineSweep = nullptr;
  delete FZUQ;
  FZUQ = nullptr;
}

// Shared by both getters so that the two lists hold the same line class. The caller stores the
// result in its field, and the destructor frees it from there.
TDataLines* TElectronicsSignalSpectrum::ListCreate() const {
  return Create<TDataLines>(const_cast<TElectronicsSignalSpectrum*>(this),
                            TDataLine_ElectronicsSignalSpectrum::StaticClass());
}

TDataLines* TElectronicsSignalSpectrum::ZUQ() const {
  // Created on first use like the controls of a line; code in this class should use the getter,
  // because the field may still be null.
  if (FZUQ == nullptr) FZUQ = ListCreate();
  return FZUQ;
}

TDataLines* TElectronicsSignalSpectrum::SineSweep() const {
  if (FSineSweep == nullptr) FSineSweep = ListCreate();
  return FSineSweep;
}

void TElectronicsSignalSpectrum::Clear() {
  ZUQ()->Clear();
  SineSweep()->Clear();
}

// Only gsZUQ and gsSineSweep have a list here; another signal, or an empty list, gives false and
// leaves ADataLine untouched. Where a list holds several lines, the first one is returned.
bool TElectronicsSignalSpectrum::DataLineGet(TGeneratorSignal ASignal, TDataLine*& ADataLine) const {
  TDataLines* list = nullptr;
  if (ASignal == gsZUQ)
    list = ZUQ();
  else if (ASignal == gsSineSweep)
    list = SineSweep();
  if (list == nullptr || list->CountGet() == 0) return false;
  ADataLine = list->ItemGet(0);
  return true;
}

// One signal with data is enough: a filled sweep line makes the spectrum valid even when the ZUQ
// list is empty. A line that exists but has no points does not count.
bool TElectronicsSignalSpectrum::IsValid() const {
  for (TGeneratorSignal signal : {gsZUQ, gsSineSweep}) {
    TDataLine* line = nullptr;
    if (DataLineGet(signal, line) && !line->IsEmptyGet()) return true;
  }
  return false;
}

// --- Delay ---------------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TElectronicsSignalDelay) {
  using T = TElectronicsSignalDelay;
  b.Prop("Controls", &T::Controls, &T::ControlsSet);
  // The frequency is stored only for signals that have one; for the others it is the fixed default
  // and carries no information.
  b.Prop("Frequency", &T::Frequency, &T::FrequencySet)
      .Default(CElectronicsSignalDelayFrequencyDefault)
      .Stored(&T::IsFrequencyStored);
  b.Prop("Signal", &T::Signal, &T::SignalSet).Default(gsSine);
  b.Prop("Value", &T::Value, &T::ValueSet);
}

TElectronicsSignalDelay::~TElectronicsSignalDelay() {
  delete FControls;
  FControls = nullptr;
}

void TElectronicsSignalDelay::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Value", 0.0);
}

// Maps a signal without a frequency to one fixed frequency whatever the caller passes. Setters,
// loading and Find share this rule, so such a signal is found again under a different requested
// frequency.
int32_t TElectronicsSignalDelay::FrequencyEffectiveGet(TGeneratorSignal ASignal, int32_t AFrequency) {
  return ElectronicsSignalHasFrequency(ASignal) ? AFrequency : CElectronicsSignalDelayFrequencyDefault;
}

TElectronicsCalibrationControlsState* TElectronicsSignalDelay::Controls() const {
  if (FControls == nullptr)
    FControls = Create<TElectronicsCalibrationControlsState>(const_cast<TElectronicsSignalDelay*>(this));
  return FControls;
}

void TElectronicsSignalDelay::ControlsSet(TElectronicsCalibrationControlsState* AValue) {
  ElectronicsPartAssign(Controls(), AValue);
}

void TElectronicsSignalDelay::FrequencySet(int32_t AValue) {
  // The rule depends on FSignal, so set the signal before the frequency. With a signal that has no
  // frequency, the given value is replaced by the default before the range limit applies.
  PropertyUpdate("Frequency", FFrequency, ElectronicsFrequencyLimit(FrequencyEffectiveGet(FSignal, AValue)));
}

void TElectronicsSignalDelay::SignalSet(TGeneratorSignal AValue) {
  PropertyUpdateT("Signal", FSignal, AValue);
  // Keeps frequency and signal consistent when the signal loses its frequency. The earlier
  // frequency is not remembered: switching back to a sine leaves the default until FrequencySet is
  // called.
  if (!ElectronicsSignalHasFrequency(FSignal))
    PropertyUpdate("Frequency", FFrequency, CElectronicsSignalDelayFrequencyDefault);
}

void TElectronicsSignalDelay::ValueSet(double AValue) { PropertyUpdate("Value", FValue, AValue); }

bool TElectronicsSignalDelay::IsFrequencyStored() const { return ElectronicsSignalHasFrequency(FSignal); }

void TElectronicsSignalDelay::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  // Applies the same rule as FrequencySet to the loaded pair, but assigns the field directly, so
  // nothing is announced.
  FFrequency = ElectronicsFrequencyLimit(FrequencyEffectiveGet(FSignal, FFrequency));
  ElectronicsFiniteLimit(FValue);
}

// --- Delays --------------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TElectronicsSignalDelays) { b.Prop("Items", &TElectronicsSignalDelays::Items); }

TElectronicsSignalDelays::TElectronicsSignalDelays(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {
  // The list gets a factory bound to this object, so items it makes itself have the right class.
  FItems = Create<TkyxRTTI_PersistentObjectList>(
      this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TElectronicsSignalDelays::ItemCreate));
}

TElectronicsSignalDelays::~TElectronicsSignalDelays() {
  delete FItems;
  FItems = nullptr;
}

// The index is not needed: a new item starts with its class defaults and takes its signal and
// frequency afterwards.
TkyxRTTI_Object_Default* TElectronicsSignalDelays::ItemCreate(TkyxPersistent* AOwner, int32_t /*AIndex*/) {
  return Create<TElectronicsSignalDelay>(AOwner);
}

void TElectronicsSignalDelays::Clear() { FItems->Clear(); }

void TElectronicsSignalDelays::Clear(TGeneratorSignal ASignal) {
  // Runs from the end because removing an item moves the later ones down; counting upwards would
  // skip the neighbour of each removed item.
  for (int32_t i = FItems->CountGet() - 1; i >= 0; --i)
    if (ItemGet(i)->Signal() == ASignal) FItems->Remove(ItemGet(i));
}

bool TElectronicsSignalDelays::Find(TGeneratorSignal ASignal, int32_t AFrequency,
                                    TElectronicsSignalDelay*& AItem) const {
  // Items hold the effective frequency, so the request must be translated the same way before
  // comparing.
  const int32_t frequency = TElectronicsSignalDelay::FrequencyEffectiveGet(ASignal, AFrequency);
  for (int32_t i = 0; i < FItems->CountGet(); ++i) {
    TElectronicsSignalDelay* item = ItemGet(i);
    // The first match in list order wins. Without a match AItem keeps the caller's value, so test
    // the result before using it.
    if (item->Signal() == ASignal && item->Frequency() == frequency) {
      AItem = item;
      return true;
    }
  }
  return false;
}

// Returns the matching item or adds a new one with the default value, so unlike Find it can change
// the list. DelaySet relies on it to write a delay without checking first.
TElectronicsSignalDelay* TElectronicsSignalDelays::Force(TGeneratorSignal ASignal, int32_t AFrequency) {
  TElectronicsSignalDelay* item = nullptr;
  if (Find(ASignal, AFrequency, item)) return item;
  item = Create<TElectronicsSignalDelay>(this);
  try {
    // Signal first: FrequencySet consults it. The other way round, the frequency would be judged
    // by the new item's initial signal.
    item->SignalSet(ASignal);
    item->FrequencySet(AFrequency);
  } catch (...) {
    // Until Add the item is not in the list, so a setter that throws would otherwise leave it
    // behind.
    delete item;
    throw;
  }
  FItems->Add(item);
  return item;
}

double TElectronicsSignalDelays::DelayGet(TGeneratorSignal ASignal, int32_t AFrequency) const {
  TElectronicsSignalDelay* item = nullptr;
  // A missing item reads as 0, the same as a stored delay of 0; use Find to tell them apart.
  return Find(ASignal, AFrequency, item) ? item->Value() : 0;
}

void TElectronicsSignalDelays::DelaySet(TGeneratorSignal ASignal, int32_t AFrequency, double AValue) {
  Force(ASignal, AFrequency)->ValueSet(AValue);
}

TElectronicsSignalDelay* TElectronicsSignalDelays::ItemGet(int32_t AIndex) const {
  // Rejects a bad index with an exception before the list is touched, so callers need no null
  // test.
  if (AIndex < 0 || AIndex >= FItems->CountGet()) throw EListError(Format("List Index out of bounds: %d", {AIndex}));
  // The unchecked cast rests on the list holding only TElectronicsSignalDelay objects, which is
  // what Force and ItemCreate supply.
  return static_cast<TElectronicsSignalDelay*>(FItems->ItemTGet(AIndex));
}

int32_t TElectronicsSignalDelays::Count() const { return FItems->CountGet(); }

// --- Calibration ---------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TElectronicsCalibration_InputChannel) {}
// Like the input channel, this class publishes no properties of its own here.
KYX_IMPLEMENT_CLASS(TElectronicsCalibration_OutputChannel) {}

KYX_IMPLEMENT_CLASS(TElectronicsCalibration) {
  using T = TElectronicsCalibration;
  b.Prop("DelayElectricalDefault__ms", &T::DelayElectricalDefault__ms, &T::DelayElectricalDefault__msSet);
  b.Prop("DelayStreaming__ms", &T::DelayStreaming__ms, &T::DelayStreaming__msSet);
  b.Prop("ExecutedAt", &T::ExecutedAt, &T::ExecutedAtSet);
  b.Prop("InputChannel", &T::InputChannel, &T::InputChannelSet);
  b.Prop("Mode", &T::Mode, &T::ModeSet).Default(ecmNormal);
  b.Prop("OutputChannel", &T::OutputChannel, &T::OutputChannelSet);
  b.Prop("SignalDelays", &T::SignalDelays, &T::SignalDelaysSet);
  b.Prop("SignalSpectrum", &T::SignalSpectrum, &T::SignalSpectrumSet);
}

TElectronicsCalibration::TElectronicsCalibration(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {
  // Unlike the lazily made parts above, these four exist from construction on; the setters,
  // IsValid and Reset use them without a null test.
  FInputChannel = Create<TElectronicsCalibration_InputChannel>(this);
  FOutputChannel = Create<TElectronicsCalibration_OutputChannel>(this);
  FSignalDelays = Create<TElectronicsSignalDelays>(this);
  FSignalSpectrum = Create<TElectronicsSignalSpectrum>(this);
}

TElectronicsCalibration::~TElectronicsCalibration() {
  // Frees the parts in the reverse order of their creation.
  delete FSignalSpectrum;
  FSignalSpectrum = nullptr;
  delete FSignalDelays;
  FSignalDelays = nullptr;
  delete FOutputChannel;
  FOutputChannel = nullptr;
  delete FInputChannel;
  FInputChannel = nullptr;
}

void TElectronicsCalibration::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("DelayElectricalDefault__ms", 0.0);
  DefaultSet("DelayStreaming__ms", 0.0);
  DefaultSet("ExecutedAt", 0.0);
}

void TElectronicsCalibration::DelayElectricalDefault__msSet(double AValue) {
  // The tolerance keeps tiny differences from being announced and from marking the calibration
  // modified.
  ElectronicsDoubleUpdate(this, "DelayElectricalDefault__ms", FDelayElectricalDefault__ms, AValue,
                          CDelayElectricalDefaultTolerance__ms);
}

void TElectronicsCalibration::DelayStreaming__msSet(double AValue) {
  ElectronicsDoubleUpdate(this, "DelayStreaming__ms", FDelayStreaming__ms, AValue, CDelayStreamingTolerance__ms);
}

void TElectronicsCalibration::ExecutedAtSet(TDateTime AValue) {
  // Passes the number inside TDateTime, the same value that IsEqualTo compares.
  PropertyUpdate("ExecutedAt", FExecutedAt.Value, AValue.Value);
}

void TElectronicsCalibration::ModeSet(TElectronicsCalibrationMode AValue) { PropertyUpdateT("Mode", FMode, AValue); }

void TElectronicsCalibration::InputChannelSet(TElectronicsCalibration_InputChannel* AValue) {
  // Copies the contents; AValue stays the caller's object.
  ElectronicsPartAssign(FInputChannel, AValue);
}

void TElectronicsCalibration::OutputChannelSet(TElectronicsCalibration_OutputChannel* AValue) {
  ElectronicsPartAssign(FOutputChannel, AValue);
}

void TElectronicsCalibration::SignalDelaysSet(TElectronicsSignalDelays* AValue) {
  ElectronicsPartAssign(FSignalDelays, AValue);
}

void TElectronicsCalibration::SignalSpectrumSet(TElectronicsSignalSpectrum* AValue) {
  ElectronicsPartAssign(FSignalSpectrum, AValue);
}

// Both halves are required: a spectrum with data but no delay item is not valid, nor are delays
// without a spectrum.
bool TElectronicsCalibration::IsValid() const { return FSignalSpectrum->IsValid() && FSignalDelays->Count() > 0; }

bool TElectronicsCalibration::IsEqualTo(const TElectronicsCalibration* ACalibration) const {
  // The time of the run stands for the whole content, compared exactly. Two calibrations with time
  // 0, as after Reset, count as equal even if their modes differ. TElectronics::CalibrationSet
  // skips its copy on this answer, so changed results need a new ExecutedAt to be taken over
  // there.
  return ACalibration != nullptr && ACalibration->FExecutedAt.Value == FExecutedAt.Value;
}

// Discards the results but keeps the mode and both channels.
void TElectronicsCalibration::Reset() {
  FSignalDelays->Clear();
  FSignalSpectrum->Clear();
  DelayElectricalDefault__msSet(0);
  DelayStreaming__msSet(0);
  ExecutedAtSet(TDateTime(0));
}

void TElectronicsCalibration::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  // Works on the fields, past the setters, so correcting a loaded value does not by itself mark
  // the calibration modified.
  ElectronicsFiniteLimit(FDelayElectricalDefault__ms);
  ElectronicsFiniteLimit(FDelayStreaming__ms);
}

void TElectronicsCalibration::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  const TkyxPropertyChangeNotifications* changes = PropertyChangeNotificationsExisting();
  // A missing notifications object counts as unlocked. Changes made under a lock or during
  // destruction leave the flag as it was, and the flag is set before the inherited call so that
  // code reached from there already sees it.
  if (!InDestroy() && (changes == nullptr || !changes->Locked())) FModified = true;
  inherited::DoPropertyChanged(AInitiator, APropertyName);
}

std::string TElectronicsCalibration::LogFilePathGet(const std::string& ADataFilePath) {
  // Accepts a data file or a log path: "a.dat" becomes "a.dat.$log", while "a.dat.$log" comes back
  // unchanged. The marker is looked for anywhere in the path, not just at its end.
  if (ADataFilePath.find("$log") != std::string::npos) return ADataFilePath;
  return ADataFilePath + ".$log";
}

void TElectronicsCalibration::LogSave(const std::string& ADataFilePath, const std::string& ALog) {
  const std::string log = LogFilePathGet(ADataFilePath);
  const std::string previous = log + ".prev";
  // The new text is on the disk under a private name before anything is
  // moved, so a failed write leaves the log and its previous copy as they
  // are; then the earlier log moves over the previous copy and the new text
  // takes the log's name, each in one step.
  const std::string temp = FileWriteTemporary(log, ALog);
  // Removes the temporary file and then throws, so it does not return to the steps below. The
  // error code is passed by value because unlink may overwrite errno before the message is built.
  auto fail = [&](const std::string& AFrom, const std::string& ATo, int AError) {
    ::unlink(temp.c_str());
    throw EInOutError(Format("Cannot rename \"%s\" to \"%s\". %s", {AFrom, ATo, OSErrorText(AError)}));
  };
  // On the first save there is no earlier log and the move is skipped. Otherwise "a.dat.$log"
  // becomes "a.dat.$log.prev", which must happen before the next line puts the new text under the
  // log's name.
  if (PathEntryExists(log) && !RenameFile(log, previous)) fail(log, previous, errno);
  if (!RenameFile(temp, log)) fail(temp, log, errno);
}

// --- Module registration -------------------------------------------------------------------------

namespace {

// Run by the unit controller: registers the two captions and makes the spectrum line class known
// to the data line registry.
void ElectronicsCalibrationsInitialize() {
  ModuleTextsRegister({
      {"SElectronicsCalibrationMode_Normal", &SElectronicsCalibrationMode_Normal},
      {"SElectronicsCalibrationMode_Diagnostics", &SElectronicsCalibrationMode_Diagnostics},
  });
  TDataLineRegistrations* registry = DataLineRegistrationsGet();
  // The registry is shared, so the class is added only when it is not there yet.
  if (registry->IndexOf(TDataLine_ElectronicsSignalSpectrum::StaticClass()) < 0)
    registry->Add(TDataLine_ElectronicsSignalSpectrum::StaticClass(), "ESS");
}

}  // namespace

void ElectronicsCalibrations_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // A repeated call finds the name registered and does nothing.
  if (!units->IsUnitRegistered("ElectronicsCalibrations"))
    units->UnitRegister("ElectronicsCalibrations", &ElectronicsCalibrationsInitialize, nullptr, 2, false);
}

}  // namespace kyx
