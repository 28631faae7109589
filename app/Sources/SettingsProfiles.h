#pragma once
// Settings profiles: named sets of the settings of one measurement setup
// (adapter, electronics calibration with its measured spectra, microphone
// with its calibration curve, playback and recording selection, system
// delay), the list of them that the application settings keep, and the
// reference to a profile by name.
//
// Files live in the profiles folder (SettingsProfilesFolderGet). Each
// profile has "<name>.[zuq]profile": its stored properties, sorted, then
// three data-point text blocks (sine sweep spectra, ZUQ spectra, the
// microphone's calibration curves), each between its begin and end marker
// and written also when the list is empty (then as the two marker lines).
// The list file ".[zuq]profiles" keeps the order ("Count", "Item.0", ...
// with the names); profiles whose files appear in the folder are appended
// when the list loads, profiles whose files are gone are dropped.
//
//   TSettingsProfiles* profiles = Create<TSettingsProfiles>(settings, cards);
//   profiles->Load();                         // list file, then the folder scan
//   TSettingsProfile* p = profiles->AddNew(); // "Profile", "Profile (1)", ...; file written at once
//   p->NameSet("Car");                        // the file moves to Car.[zuq]profile
//   profiles->Clone(p);                       // "Car (1)", right after it
//   profiles->Save();                         // list file when changed, every changed profile
//
// Loading state: while TSettingsProfiles::Load runs, Loading() is true and
// the list passes none of its announcements on (its subscriptions, its
// observers and its owner hear nothing of the profiles it adds, names,
// reads or drops); the changes still set the list's modified flag. A
// handler of "ItemAdded" that copies the current settings into the new
// profile and activates it therefore runs only for additions made after
// the load (AddNew, Clone, Add). An owner that adds profiles during a load
// of its own (resolving the profile reference, say) checks its own state.
//
// User-interface thread only; nothing is locked.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_ReferenceT.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TAdapter;
class TDataLines;
class TElectronicsCalibration;
class TElectronicsDelay;
class TMicrophone;
class TPlayback;
class TRecording;
class TSoundcards;
class TSettingsProfiles;
class TSettingsProfilesFolder;

// The texts of the module (localized; registered by SettingsProfiles_UnitRegister).
extern std::string SSettingsProfileDefaultName;        // "Profile"
extern std::string SSettingsProfileReference_Invalid;  // "<no profile>"

// The profile files' extension and the list file's whole name.
inline constexpr const char* CSettingsProfileFileExt = ".[zuq]profile";
inline constexpr const char* CSettingsProfilesListFileName = ".[zuq]profiles";
// The longest profile name, in characters.
inline constexpr uint16_t CSettingsProfileNameLengthMax = 40;
// The longest name a list file entry keeps before the name rules apply.
inline constexpr uint16_t CSettingsProfilesListNameLengthMax = 260;

// The markers of the three data-point blocks of a profile file.
inline constexpr const char* CSettingsProfileSineSweepBegin = "---SINE SWEEP BEGIN---";
inline constexpr const char* CSettingsProfileSineSweepEnd = "---SINE SWEEP END---";
inline constexpr const char* CSettingsProfileZUQBegin = "---ZUQ BEGIN---";
inline constexpr const char* CSettingsProfileZUQEnd = "---ZUQ END---";
inline constexpr const char* CSettingsProfileMicrophoneCalibrationBegin = "---MICROPHONE CALIBRATION BEGIN---";
inline constexpr const char* CSettingsProfileMicrophoneCalibrationEnd = "---MICROPHONE CALIBRATION END---";

// The profiles folder ("Profiles" in the product folder of the user's data
// folder), with a trailing '/'.
std::string SettingsProfilesFolderGet();

// --- Profile ------------------------------------------------------------------------------

// One profile. Published and stored: Adapter, Calibration, Microphone,
// Playback, Recording, SystemDelay (owned, made by the constructor; the
// setters copy the given object unless it is equal already), Version.
// Name is not stored: it is the file's name.
class TSettingsProfile : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSettingsProfile, TkyxRTTI_Object_Default)
public:
  // AName is kept as given (no name rule). The playback and recording
  // selection resolve in the sound cards of the owning list, if any.
  explicit TSettingsProfile(TkyxPersistent* AOwner = nullptr, const std::string& AName = std::string());
  // Subscribes NameChanged to the profile's own "Name".
  void AfterConstruction() override;
  // Frees the parts.
  void BeforeDestruction() override;
  ~TSettingsProfile() override;

  const std::string& Name() const { return FName; }
  // Trimmed; each of " * / : ; < > ? \ | becomes '.', cut to 40 characters.
  // An empty result or the present name changes nothing. A profile that has
  // a name already takes the owner's NameAvailableGet of the result (a
  // rename never takes a name in use), or without an owner the first name
  // free of the folder's files the same way; a first name is stored as it is.
  // Remembers the present name (NamePrevious) and announces "Name".
  void NameSet(const std::string& AValue);
  const std::string& NamePrevious() const { return FNamePrevious; }

  TAdapter* Adapter() const { return FAdapter; }
  // AValue must be given (assertion).
  void AdapterSet(TAdapter* AValue);
  TElectronicsCalibration* Calibration() const { return FCalibration; }
  void CalibrationSet(TElectronicsCalibration* AValue);
  TMicrophone* Microphone() const { return FMicrophone; }
  // AValue must be given (assertion).
  void MicrophoneSet(TMicrophone* AValue);
  TPlayback* Playback() const { return FPlayback; }
  void PlaybackSet(TPlayback* AValue);
  TRecording* Recording() const { return FRecording; }
  void RecordingSet(TRecording* AValue);
  TElectronicsDelay* SystemDelay() const { return FSystemDelay; }
  // AValue must be given (assertion).
  void SystemDelaySet(TElectronicsDelay* AValue);
  // Read while empty: becomes the program's version text (nothing announced).
  std::string Version() const;
  void VersionSet(const std::string& AValue);

  // The owning list, or nullptr.
  TSettingsProfiles* Owner() const;
  // The three blocks have been read (or there was nothing to read).
  bool SpectrumLoaded() const { return FSpectrumLoaded; }
  void SpectrumLoadedSet(bool AValue) { FSpectrumLoaded = AValue; }
  bool Modified() const { return FModified; }
  void ModifiedSet(bool AValue) { FModified = AValue; }

  // The profile file of AName, or of the profile's own name.
  std::string DataFilePathGet() const;
  std::string DataFilePathGet(const std::string& AName) const;
  // Deletes the profile file (a missing file is no error).
  void DataFileDelete();

  // SpectrumLoaded false; when the file exists, reads the stored properties
  // (absent keys keep their values), leaving the blocks unread. The
  // modified flag is cleared, also when reading fails.
  void Load();
  // Load for a profile made just now, which the caller drops when the load
  // fails: what the profile held before is not kept for a failure to put
  // back, which spares storing every new profile once more at start-up.
  void LoadNew();
  // Only while SpectrumLoaded is false (assertion): reads the three blocks
  // of the file, when it exists, into the spectra and the microphone's
  // curves; SpectrumLoaded true in any case. A list changed in place since
  // Load (say by an Assign to Calibration() or Microphone()) keeps what it
  // holds. Reading the profile's own data does not mark it modified.
  void Load_Spectrum();
  // Writes the profile file when the profile is modified: the blocks of an
  // unread file are read first (Load_Spectrum), so that they are written
  // again. A failure raises "Unable to save file ..." and leaves the
  // modified flag set; so does a profile without a name.
  void Save();

  // The profile's own "Name" changed: a file under the previous name moves
  // to the new one (a failed move is ignored), then the profile is saved.
  void NameChanged(TObject* ASender);

protected:
  // A change sets the modified flag unless the notifications are locked, or
  // it comes from the sound-card hardware: its initiator is a sound card or
  // a device of one, or it is "Connected" announced by a device reference.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  // The lists of the three blocks: sine sweep and ZUQ spectra, microphone curves.
  std::array<TDataLines*, 3> BlockLists() const;
  // Load and LoadNew: AKept keeps the profile's state for a failure.
  void LoadInternal(bool AKept);

  std::string FName;
  std::string FNamePrevious;
  mutable std::string FVersion;
  TAdapter* FAdapter = nullptr;
  TElectronicsCalibration* FCalibration = nullptr;
  TMicrophone* FMicrophone = nullptr;
  TPlayback* FPlayback = nullptr;
  TRecording* FRecording = nullptr;
  TElectronicsDelay* FSystemDelay = nullptr;
  // What the block lists held right after Load, while the blocks are unread.
  std::vector<std::string> FBlockListsAsLoaded;
  bool FSpectrumLoaded = true;
  bool FModified = false;
};

// --- Profile list -------------------------------------------------------------------------

// The profiles in the user's order. Published: Items (owned; written by the
// class handler only), Count (not stored).
class TSettingsProfiles : public TkyxRTTI_Object_Collection<TSettingsProfile> {
  KYX_DECLARE_CLASS(TSettingsProfiles, TkyxRTTI_Object_Default)
public:
  // ASoundcards (may be nullptr) is where the profiles' playback and
  // recording selections resolve their devices.
  explicit TSettingsProfiles(TkyxPersistent* AOwner = nullptr, TSoundcards* ASoundcards = nullptr);
  // Frees the profiles; writes nothing.
  void BeforeDestruction() override;
  ~TSettingsProfiles() override;

  TkyxRTTI_PersistentObjectList* Items() const { return FItems; }
  int32_t Count() const { return CountGet(); }
  TSoundcards* Soundcards() const { return FSoundcards; }
  bool Modified() const { return FModified; }
  void ModifiedSet(bool AValue) { FModified = AValue; }
  // True while Load runs (see the loading state above).
  bool Loading() const { return FLoading > 0; }

  int32_t CountGet() const override;
  // EListError "List Index out of bounds: %d" outside the list.
  TSettingsProfile* ItemGet(int32_t AIndex) const override;
  int32_t IndexOf(TSettingsProfile* AProfile) const override;
  // The first profile named AName, letter case ignored; -1 when none.
  int32_t IndexOfName(const std::string& AName) const;
  bool Find(const std::string& AName, TSettingsProfile*& AProfile) const;
  // AName (must not be empty: assertion) under the name rules (the default
  // name when they leave nothing) when neither a profile nor a profile file
  // of the folder has it (letter case ignored), else the first free
  // "<base> (<n>)", counting on from a trailing " (<n>)" or from 1; the base
  // is shortened so that the name stays within the longest name.
  std::string NameAvailableGet(const std::string& AName) const;

  // Reads the list file (a missing one gives an empty list; entries without
  // a profile file are left out), clears the modified flag, then adds a
  // profile for every profile file of the folder that no profile has (in the
  // order found, each under its file's own name) and drops the profiles
  // whose file is not there. A folder that cannot be read raises.
  void Load();
  // The list file when the list changed, then every changed profile. Every
  // profile is tried: the first failure is raised after the others were
  // written; whatever failed keeps its modified flag.
  void Save();
  TSettingsProfile* Add(TSettingsProfile* AProfile);
  // A saved profile with a free default name, appended.
  TSettingsProfile* AddNew();
  // A saved copy of AProfile under a free name, right after it.
  TSettingsProfile* Clone(TSettingsProfile* AProfile);
  // Deletes the profile's file, announces "ItemRemoved" with it, frees it.
  // AProfile must be given (assertion); one of another list is left alone.
  void Remove(TSettingsProfile* AProfile);
  // Announces "ItemMoved" with the moved profile.
  void Move(int32_t AFromIndex, int32_t AToIndex);
  void Clear();

  // The list file's path.
  static std::string DataFilePathGet();

protected:
  // Every change announced while the notifications are not locked sets the
  // modified flag; while Load runs nothing is passed on.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  friend class TSettingsProfiles_PlainText_ClassHandler;
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AIndex);
  // Appends a profile named AName (kept as it is) and loads it with its
  // notifications locked.
  TSettingsProfile* ProfileLoadAppend(const std::string& AName);

  TkyxRTTI_PersistentObjectList* FItems = nullptr;
  TSoundcards* FSoundcards = nullptr;
  bool FModified = false;
  int32_t FLoading = 0;
  // The folder as Load read it, for the class handler; nullptr otherwise.
  const TSettingsProfilesFolder* FLoadFolder = nullptr;
};

// --- Reference by name --------------------------------------------------------------------

using TSettingsProfileReference_Base = TkyxRTTI_Object_ReferenceByName<TSettingsProfile, TSettingsProfiles>;

// A profile of a list by its Name (stored). Resolving always yields a
// profile: the named one (letter case ignored), else the first of the list,
// else a new one (AddNew).
class TSettingsProfileReference : public TSettingsProfileReference_Base {
  KYX_DECLARE_CLASS(TSettingsProfileReference, TSettingsProfileReference_Base)
public:
  explicit TSettingsProfileReference(TkyxPersistent* AOwner = nullptr, TSettingsProfiles* AInstances = nullptr);

  std::string Name() const { return KeyGet(); }
  void NameSet(const std::string& AValue) { KeySet(AValue); }
  TSettingsProfile* Instance() { return InstanceGet(); }

  // Names match without regard to letter case.
  bool KeysEqual(const std::string& A, const std::string& B) const override;

protected:
  bool InstanceFindByKey(const std::string& AKey, TSettingsProfile*& AInstance) override;
  bool InstanceDefaultGet(TSettingsProfile*& AInstance) override;
  std::string KeyOfInstance(TSettingsProfile* AInstance) override;
};

// The plain-text storage of TSettingsProfiles: "Count" (only for a list
// that is not empty) and "Item.<i>" with each name; loading creates and
// loads the profiles whose file is in the folder, each under the file's own
// spelling: the entry's as written, else with the path characters replaced,
// else the name rules' form of it, each found also in another letter case.
class TSettingsProfiles_PlainText_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TSettingsProfiles_PlainText_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  // {"Items"}, ignored by the general walk.
  std::vector<std::string> ObjectProperties() override;
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override;
};

// Registers the module "SettingsProfiles" (group 2): its start registers
// the texts and the list's plain-text handler. Idempotent.
void SettingsProfiles_UnitRegister();

}  // namespace kyx
