#include "app/Sources/SettingsProfiles.h"

#include <cctype>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "app/Sources/Adapters.h"
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/DataLines_Sections.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/ElectronicsDelay.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/Playback.h"
#include "app/Sources/SoundcardDeviceReferenceT.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxWideStringUtils.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

std::string SSettingsProfileDefaultName = "Profile";
std::string SSettingsProfileReference_Invalid = "<no profile>";

namespace {

// The name a profile takes for AValue: trimmed, the characters that file
// names cannot hold replaced, cut to the longest name.
std::string spNameNormalize(const std::string& AValue) {
  return FileNameSanitize(WideTrim(AValue), CSettingsProfileNameLengthMax);
}

// The default name under the name rules; "Profile" when a translation
// leaves nothing of it.
std::string spNameDefaultGet() {
  const std::string name = spNameNormalize(SSettingsProfileDefaultName);
  return name.empty() ? std::string("Profile") : name;
}

// The first free name for AName (which the name rules keep as it is) that
// the rules keep too: a numbered "<base> (<n>)" that would run past the
// longest name has its base shortened to fit.
std::string spNameFreeGet(const std::string& AName, const std::function<bool(const std::string&)>& ATaken) {
  std::string shortened;
  const auto taken = [&](const std::string& ACandidate) {
    if (spNameNormalize(ACandidate) == ACandidate) return ATaken(ACandidate);
    // "<base> (<n>)": the number stays, the base gives way.
    const size_t at = ACandidate.rfind(" (");
    KYX_ASSERT(at != std::string::npos);
    const std::string suffix = ACandidate.substr(at);
    shortened = WideTrim(FileNameSanitize(ACandidate.substr(0, at),
                                          static_cast<uint16_t>(CSettingsProfileNameLengthMax - suffix.size()))) +
                suffix;
    return ATaken(shortened);
  };
  const std::string name = NameUniqueGet(AName, taken);
  return spNameNormalize(name) == name ? name : shortened;
}

}  // namespace

// One reading of the profiles folder. Whether a name is taken by an entry,
// letter case ignored as names are: "car.[zuq]profile" takes "Car" as much
// as "Car.[zuq]profile" does. A load reads the folder once: the list file's
// entries and the scan for profiles the list does not name both look here.
class TSettingsProfilesFolder {
public:
  TSettingsProfilesFolder() {
    std::vector<TFileEntry> entries;
    FError = DirectoryEntriesGet(SettingsProfilesFolderGet(), entries);
    if (FError != 0) return;
    const std::string ext = CSettingsProfileFileExt;
    const std::string mask = std::string("*") + ext;
    for (const TFileEntry& entry : entries) {
      const std::string lower = LowerCase(entry.Name);
      FTaken.insert(lower);
      if (!entry.IsDirectory && FileMaskMatch(entry.Name, mask)) FMatching.push_back(entry.Name);
      if (entry.IsDirectory || entry.Name.size() <= ext.size() ||
          !SameText(entry.Name.substr(entry.Name.size() - ext.size()), ext))
        continue;
      const std::string name = entry.Name.substr(0, entry.Name.size() - ext.size());
      FFiles.insert(name);
      // Sorted by bytes: the first spelling of a name wins.
      FFilesLower.emplace(LowerCase(name), name);
    }
  }
  bool Taken(const std::string& AName) const { return FTaken.count(LowerCase(AName + CSettingsProfileFileExt)) > 0; }
  // The name of the profile file AName names, as the folder spells it: the
  // same spelling first, else one that differs in letter case; empty when
  // there is none.
  std::string FileNameFind(const std::string& AName) const {
    if (FFiles.count(AName) > 0) return AName;
    const auto found = FFilesLower.find(LowerCase(AName));
    return found == FFilesLower.end() ? std::string() : found->second;
  }
  // The error (errno) that kept the folder from being read; 0 when read.
  int Error() const { return FError; }
  // The names of the files (no folders) that the mask "*.[zuq]profile"
  // matches, sorted by bytes.
  const std::vector<std::string>& Matching() const { return FMatching; }

private:
  int FError = 0;
  std::unordered_set<std::string> FTaken;
  std::unordered_set<std::string> FFiles;
  std::unordered_map<std::string, std::string> FFilesLower;
  std::vector<std::string> FMatching;
};

namespace {

// A change that reports the state of the sound-card hardware, not of the
// profile: anything a device announces (relayed through the selection's
// references), and "Connected" of a card or of a device reference. Plugging
// or unplugging a card changes nothing a profile stores.
bool spHardwareChange(TObject* AInitiator, const std::string& APropertyName) {
  if (AInitiator == nullptr) return false;
  if (dynamic_cast<TSoundcardDevice*>(AInitiator) != nullptr) return true;
  if (!TkyxPersistent::PropertyChangeNameCheck("Connected", APropertyName, true)) return false;
  return dynamic_cast<TSoundcard*>(AInitiator) != nullptr ||
         dynamic_cast<TSoundcardDeviceReference*>(AInitiator) != nullptr;
}

}  // namespace

std::string SettingsProfilesFolderGet() { return ApplicationFolderGet(3, "Profiles"); }

// --- TSettingsProfile ---------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSettingsProfile) {
  using T = TSettingsProfile;
  b.Prop("Name", &T::Name, &T::NameSet).Stored(false);
  b.Prop("Adapter", &T::Adapter, &T::AdapterSet);
  b.Prop("Calibration", &T::Calibration, &T::CalibrationSet);
  b.Prop("Microphone", &T::Microphone, &T::MicrophoneSet);
  b.Prop("Playback", &T::Playback, &T::PlaybackSet);
  b.Prop("Recording", &T::Recording, &T::RecordingSet);
  b.Prop("SystemDelay", &T::SystemDelay, &T::SystemDelaySet);
  b.Prop("Version", &T::Version, &T::VersionSet);
}

TSettingsProfile::TSettingsProfile(TkyxPersistent* AOwner, const std::string& AName)
    : TkyxRTTI_Object_Default(AOwner), FName(AName) {
  auto* list = dynamic_cast<TSettingsProfiles*>(AOwner);
  TSoundcards* cards = list != nullptr ? list->Soundcards() : nullptr;
  FAdapter = Create<TAdapter>(this);
  FCalibration = Create<TElectronicsCalibration>(this);
  FMicrophone = Create<TMicrophone>(this);
  FPlayback = Create<TPlayback>(this, cards);
  FRecording = Create<TRecording>(this, cards);
  FSystemDelay = Create<TElectronicsDelay>(this);
}

void TSettingsProfile::AfterConstruction() {
  TkyxRTTI_Object_Default::AfterConstruction();
  static const std::vector<std::string> names = {"Name"};
  ChangeNotificationsGet()->Add(names, TNotifyEvent::Of(this, &TSettingsProfile::NameChanged));
}

void TSettingsProfile::BeforeDestruction() {
  TkyxRTTI_Object_Default::BeforeDestruction();
  delete FSystemDelay;
  FSystemDelay = nullptr;
  delete FRecording;
  FRecording = nullptr;
  delete FPlayback;
  FPlayback = nullptr;
  delete FMicrophone;
  FMicrophone = nullptr;
  delete FCalibration;
  FCalibration = nullptr;
  delete FAdapter;
  FAdapter = nullptr;
}

TSettingsProfile::~TSettingsProfile() {
  delete FSystemDelay;
  delete FRecording;
  delete FPlayback;
  delete FMicrophone;
  delete FCalibration;
  delete FAdapter;
}

TSettingsProfiles* TSettingsProfile::Owner() const {
  return dynamic_cast<TSettingsProfiles*>(TkyxRTTI_Object_Default::Owner());
}

void TSettingsProfile::NameSet(const std::string& AValue) {
  std::string name = spNameNormalize(AValue);
  if (name.empty() || name == FName) return;
  if (!FName.empty()) {
    // A rename never takes a name in use, nor the file of another profile.
    TSettingsProfiles* list = Owner();
    if (list != nullptr) {
      name = list->NameAvailableGet(name);
    } else {
      const TSettingsProfilesFolder folder;
      name = spNameFreeGet(name, [&](const std::string& ACandidate) { return folder.Taken(ACandidate); });
    }
    if (name == FName) return;
  }
  FNamePrevious = FName;
  FName = name;
  PropertyChanged("Name");
}

void TSettingsProfile::AdapterSet(TAdapter* AValue) {
  KYX_ASSERT(AValue != nullptr);
  if (!FAdapter->IsEqualTo(AValue)) FAdapter->Assign(AValue);
}

void TSettingsProfile::CalibrationSet(TElectronicsCalibration* AValue) {
  if (AValue == nullptr || FCalibration->IsEqualTo(AValue)) return;
  // The spectra and the microphone's curves are read together: an unread
  // file is read first, so that the curves a copy does not replace are kept.
  if (!FSpectrumLoaded) Load_Spectrum();
  FCalibration->Assign(AValue);
}

void TSettingsProfile::MicrophoneSet(TMicrophone* AValue) {
  KYX_ASSERT(AValue != nullptr);
  if (FMicrophone->IsEqualTo(AValue)) return;
  if (!FSpectrumLoaded) Load_Spectrum();
  FMicrophone->Assign(AValue);
}

void TSettingsProfile::PlaybackSet(TPlayback* AValue) {
  if (AValue != nullptr && !FPlayback->IsEqualTo(AValue)) FPlayback->Assign(AValue);
}

void TSettingsProfile::RecordingSet(TRecording* AValue) {
  if (AValue != nullptr && !FRecording->IsEqualTo(AValue)) FRecording->Assign(AValue);
}

void TSettingsProfile::SystemDelaySet(TElectronicsDelay* AValue) {
  KYX_ASSERT(AValue != nullptr);
  if (!FSystemDelay->IsEqualTo(AValue)) FSystemDelay->Assign(AValue);
}

std::string TSettingsProfile::Version() const {
  if (FVersion.empty()) FVersion = ApplicationVersionGet();
  return FVersion;
}

void TSettingsProfile::VersionSet(const std::string& AValue) { PropertyUpdate("Version", FVersion, AValue); }

std::string TSettingsProfile::DataFilePathGet() const { return DataFilePathGet(FName); }

std::string TSettingsProfile::DataFilePathGet(const std::string& AName) const {
  return LongPathPrefixAdd(SettingsProfilesFolderGet() + AName + CSettingsProfileFileExt);
}

void TSettingsProfile::DataFileDelete() {
  // A missing file is no error.
  DeleteFile(DataFilePathGet());
}

namespace {

// One block; an empty list writes its two markers, after an empty line
// when the text's last line is not empty, as a block does.
void spSectionWrite(TDataLines* AList, TStrings* ALines, const char* ABegin, const char* AEnd) {
  if (AList->CountGet() > 0) {
    DataLinesSectionWrite(AList, ALines, ABegin, AEnd);
    return;
  }
  if (ALines->Count() > 0 && !ALines->Strings(ALines->Count() - 1).empty()) ALines->Add("");
  ALines->Add(ABegin);
  ALines->Add(AEnd);
}

// Everything a block's list holds: its stored properties and its block.
std::string spBlockListState(TDataLines* AList) {
  TPlainText text;
  {
    TkyxRTTI_ObjectStorage_PlainText storage(&text);
    storage.ObjectStore(kyxosdSave, AList, "", "");
  }
  spSectionWrite(AList, text.Lines(), "<", ">");
  return text.Lines()->Text();
}

// Whether AList holds what spBlockListState gave when it was kept as
// AKept; an empty AKept stands for an empty list (see LoadInternal).
bool spBlockListUnchanged(TDataLines* AList, const std::string& AKept) {
  if (AKept.empty()) return AList->CountGet() == 0;
  return spBlockListState(AList) == AKept;
}

// The begin and end markers of the three blocks, in the order of BlockLists.
constexpr const char* spBlockMarkers[3][2] = {
    {CSettingsProfileSineSweepBegin, CSettingsProfileSineSweepEnd},
    {CSettingsProfileZUQBegin, CSettingsProfileZUQEnd},
    {CSettingsProfileMicrophoneCalibrationBegin, CSettingsProfileMicrophoneCalibrationEnd}};

}  // namespace

std::array<TDataLines*, 3> TSettingsProfile::BlockLists() const {
  return {FCalibration->SignalSpectrum()->SineSweep(), FCalibration->SignalSpectrum()->ZUQ(),
          FMicrophone->Calibration()->DataLines()};
}

void TSettingsProfile::Load() { LoadInternal(true); }

void TSettingsProfile::LoadNew() { LoadInternal(false); }

void TSettingsProfile::LoadInternal(bool AKept) {
  FSpectrumLoaded = false;
  FBlockListsAsLoaded.clear();
  const std::string path = DataFilePathGet();
  try {
    // An empty text (a file of no lines, or none) is the one case that asks
    // whether the file is there.
    TPlainText text;
    text.Load(path);
    if (text.Lines()->Count() > 0 || FileExists(path)) {
      // The blocks are read on demand (Load_Spectrum): cut out here.
      static constexpr TSectionMarkers blocks[] = {
          {CSettingsProfileZUQBegin, CSettingsProfileZUQEnd},
          {CSettingsProfileSineSweepBegin, CSettingsProfileSineSweepEnd},
          {CSettingsProfileMicrophoneCalibrationBegin, CSettingsProfileMicrophoneCalibrationEnd}};
      SectionsExtract(text.Lines(), blocks);
      TkyxRTTI_ObjectStorage_PlainText storage(&text);
      storage.FileNameSet(path);
      // A file that fails part-way leaves the profile as it was.
      if (AKept)
        TkyxRTTI_ObjectStorage_PlainText::ObjectLoadKept(this, "", "",
                                                         [&] { storage.ObjectStore(kyxosdLoad, this, "", ""); });
      else
        storage.ObjectStore(kyxosdLoad, this, "", "");
    }
  } catch (...) {
    FModified = false;
    throw;
  }
  // The block lists as the file left them (without their points): a list
  // replaced before the blocks are read is newer than its block. An empty
  // list stores nothing but its two markers: it is kept as the empty state,
  // which the list keeps for as long as it holds no line.
  for (TDataLines* list : BlockLists())
    FBlockListsAsLoaded.push_back(list->CountGet() == 0 ? std::string() : spBlockListState(list));
  FModified = false;
}

void TSettingsProfile::Load_Spectrum() {
  KYX_ASSERT(!FSpectrumLoaded);
  const std::string path = DataFilePathGet();
  try {
    TPlainText text;
    text.Load(path);
    if (text.Lines()->Count() > 0 || FileExists(path)) {
      const std::array<TDataLines*, 3> lists = BlockLists();
      // A list that was replaced in place since the load (through the
      // parts, not the setters) keeps what it holds now.
      bool read[3];
      for (size_t k = 0; k < lists.size(); ++k)
        read[k] =
            FBlockListsAsLoaded.size() != lists.size() || spBlockListUnchanged(lists[k], FBlockListsAsLoaded[k]);
      // Reading the profile's own data changes nothing of what it stores.
      NotificationsSilentRun(this, [&] {
        for (size_t k = 0; k < lists.size(); ++k)
          if (read[k]) DataLinesSectionRead(lists[k], text.Lines(), spBlockMarkers[k][0], spBlockMarkers[k][1]);
      });
    }
  } catch (...) {
    FSpectrumLoaded = true;
    FBlockListsAsLoaded.clear();
    throw;
  }
  FSpectrumLoaded = true;
  FBlockListsAsLoaded.clear();
}

void TSettingsProfile::Save() {
  if (!FModified) return;
  const std::string path = DataFilePathGet();
  // A profile without a name has no file of its own.
  if (FName.empty())
    throw Exception(Format("Unable to save file \"%s\".\r\nError: %s", {path, "The profile has no name"}));
  // The blocks of an unread file are read first, so that they are written
  // again; lists replaced since the load keep their contents.
  if (!FSpectrumLoaded) Load_Spectrum();
  TPlainText text;
  {
    TkyxRTTI_ObjectStorage_PlainText storage(&text);
    storage.FileNameSet(path);
    storage.ObjectStore(kyxosdSave, this, "", "");
  }
  text.FormatAdjust();
  const std::array<TDataLines*, 3> lists = BlockLists();
  for (size_t k = 0; k < lists.size(); ++k)
    spSectionWrite(lists[k], text.Lines(), spBlockMarkers[k][0], spBlockMarkers[k][1]);
  text.Save(path);
  FModified = false;
}

void TSettingsProfile::NameChanged(TObject*) {
  // A first name moves nothing; the profile is written when it is saved.
  if (FNamePrevious.empty()) return;
  const std::string from = DataFilePathGet(FNamePrevious);
  const std::string to = DataFilePathGet();
  // Never over another file: the new name is free of files (NameAvailableGet).
  if (from != to && FileExists(from)) RenameFileNoReplace(from, to);
  Save();
}

void TSettingsProfile::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  if (!InDestroy() && !FModified && !NotificationsLocked(this) && !spHardwareChange(AInitiator, APropertyName))
    FModified = true;
  TkyxRTTI_Object_Default::DoPropertyChanged(AInitiator, APropertyName);
}

// --- TSettingsProfiles --------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSettingsProfiles) {
  b.Prop("Count", &TSettingsProfiles::Count).Stored(false);
  b.Prop("Items", &TSettingsProfiles::Items);
}

TSettingsProfiles::TSettingsProfiles(TkyxPersistent* AOwner, TSoundcards* ASoundcards)
    : TkyxRTTI_Object_Collection<TSettingsProfile>(AOwner), FSoundcards(ASoundcards) {
  FItems = Create<TkyxRTTI_PersistentObjectList>(
      this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TSettingsProfiles::ItemCreate));
}

void TSettingsProfiles::BeforeDestruction() {
  TkyxRTTI_Object_Collection<TSettingsProfile>::BeforeDestruction();
  delete FItems;
  FItems = nullptr;
}

TSettingsProfiles::~TSettingsProfiles() { delete FItems; }

TkyxRTTI_Object_Default* TSettingsProfiles::ItemCreate(TkyxPersistent*, int32_t) {
  return Create<TSettingsProfile>(this);
}

int32_t TSettingsProfiles::CountGet() const { return FItems == nullptr ? 0 : FItems->CountGet(); }

TSettingsProfile* TSettingsProfiles::ItemGet(int32_t AIndex) const {
  if (FItems == nullptr || AIndex < 0 || AIndex >= FItems->CountGet())
    throw EListError(Format("List Index out of bounds: %d", {AIndex}));
  return static_cast<TSettingsProfile*>(FItems->ItemTGet(AIndex));
}

int32_t TSettingsProfiles::IndexOf(TSettingsProfile* AProfile) const {
  return FItems == nullptr ? -1 : FItems->IndexOf(AProfile);
}

int32_t TSettingsProfiles::IndexOfName(const std::string& AName) const {
  for (int32_t i = 0; i < CountGet(); ++i)
    if (SameText(ItemGet(i)->Name(), AName)) return i;
  return -1;
}

bool TSettingsProfiles::Find(const std::string& AName, TSettingsProfile*& AProfile) const {
  const int32_t index = IndexOfName(AName);
  if (index < 0) return false;
  AProfile = ItemGet(index);
  return true;
}

std::string TSettingsProfiles::NameAvailableGet(const std::string& AName) const {
  KYX_ASSERT(!AName.empty());
  std::string name = spNameNormalize(AName);
  if (name.empty()) name = spNameDefaultGet();
  const TSettingsProfilesFolder folder;
  const auto taken = [&](const std::string& ACandidate) {
    return IndexOfName(ACandidate) >= 0 || folder.Taken(ACandidate);
  };
  return spNameFreeGet(name, taken);
}

std::string TSettingsProfiles::DataFilePathGet() {
  return LongPathPrefixAdd(SettingsProfilesFolderGet() + CSettingsProfilesListFileName);
}

TSettingsProfile* TSettingsProfiles::ProfileLoadAppend(const std::string& AName) {
  // The file's own name, kept as it is (the name rules would lose a longer one).
  auto* profile = Create<TSettingsProfile>(this, AName);
  FItems->Add(profile);
  try {
    NotificationsSilentRun(profile, [&] { profile->LoadNew(); });
    return profile;
  } catch (const std::exception& e) {
    // A profile whose file cannot be read is reported and left out; its
    // file stays as it is.
    ApplicationExceptionReport(Exception(Format("Could not load profile \"%s\" from \"%s\".\r\nError: %s",
                              {AName, profile->DataFilePathGet(), std::string(e.what())})));
    FItems->Remove(profile);
    return nullptr;
  }
}

void TSettingsProfiles::Load() {
  // The folder is read once, for the list file's entries and for the
  // profiles the list does not name.
  const TSettingsProfilesFolder scan;
  ++FLoading;
  FLoadFolder = &scan;
  try {
    try {
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, this, "", DataFilePathGet(), "");
    } catch (const std::exception& e) {
      // A list file that cannot be read loses only the order: the folder
      // scan below finds every profile.
      ApplicationExceptionReport(e);
    }
    FModified = false;

    const std::string folder = SuffixEnsure(SettingsProfilesFolderGet(), "/");
    if (scan.Error() == EACCES || scan.Error() == EPERM) RaiseLastOSError(scan.Error(), folder);
    const std::string ext = CSettingsProfileFileExt;
    std::unordered_set<std::string> found, names;
    for (int32_t i = 0; i < CountGet(); ++i) names.insert(LowerCase(ItemGet(i)->Name()));
    for (const std::string& matching : scan.Matching()) {
      const std::string file = folder + matching;
      std::string fileFolder, fileName;
      PathSplit(file, fileFolder, fileName);
      if (fileName.size() <= ext.size() || !SameText(fileName.substr(fileName.size() - ext.size()), ext)) continue;
      found.insert(LowerCase(LongPathPrefixAdd(file)));
      const std::string name = fileName.substr(0, fileName.size() - ext.size());
      // Under the file's own name, also one the name rules would change (a
      // longer one, say): the file is in the folder, and it is never lost.
      if (names.insert(LowerCase(name)).second) ProfileLoadAppend(name);
    }
    for (int32_t i = CountGet() - 1; i >= 0; --i) {
      TSettingsProfile* profile = ItemGet(i);
      if (found.count(LowerCase(profile->DataFilePathGet())) == 0) FItems->Remove(profile);
    }
  } catch (...) {
    FLoadFolder = nullptr;
    --FLoading;
    throw;
  }
  FLoadFolder = nullptr;
  --FLoading;
}

void TSettingsProfiles::Save() {
  // The list file and every profile are tried; the first failure is raised
  // after the others were written.
  std::exception_ptr failure;
  if (FModified) {
    try {
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, this, "", DataFilePathGet(), "");
      FModified = false;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  for (int32_t i = 0; i < CountGet(); ++i) {
    try {
      ItemGet(i)->Save();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

TSettingsProfile* TSettingsProfiles::Add(TSettingsProfile* AProfile) {
  FItems->Add(AProfile);
  return AProfile;
}

TSettingsProfile* TSettingsProfiles::AddNew() {
  auto* profile = Create<TSettingsProfile>(this, NameAvailableGet(spNameDefaultGet()));
  Add(profile);
  if (!profile->Modified()) {
    profile->ModifiedSet(true);
    profile->SpectrumLoadedSet(true);
  }
  profile->Save();
  return profile;
}

TSettingsProfile* TSettingsProfiles::Clone(TSettingsProfile* AProfile) {
  KYX_ASSERT(AProfile != nullptr);
  auto* profile = Create<TSettingsProfile>(this, NameAvailableGet(AProfile->Name()));
  try {
    if (!AProfile->SpectrumLoaded()) AProfile->Load_Spectrum();
    profile->Assign(AProfile);
  } catch (...) {
    delete profile;
    throw;
  }
  // Modified before it is announced: a handler of "ItemAdded" sees a profile
  // that brings values of its own. A new profile has nothing left to read.
  profile->ModifiedSet(true);
  FItems->Insert(IndexOf(AProfile) + 1, profile);
  profile->Save();
  return profile;
}

void TSettingsProfiles::Remove(TSettingsProfile* AProfile) {
  KYX_ASSERT(AProfile != nullptr);
  // Another list's profile keeps its file.
  if (IndexOf(AProfile) < 0) return;
  AProfile->DataFileDelete();
  FItems->Remove(AProfile);
}

void TSettingsProfiles::Move(int32_t AFromIndex, int32_t AToIndex) {
  ItemGet(AFromIndex);  // EListError outside the list
  FItems->Move(AFromIndex, AToIndex);
  FModified = true;
}

void TSettingsProfiles::Clear() {
  while (CountGet() > 0) FItems->Remove(ItemGet(CountGet() - 1));
}

void TSettingsProfiles::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  if (!InDestroy() && !NotificationsLocked(this) && !spHardwareChange(AInitiator, APropertyName)) FModified = true;
  if (FLoading > 0) return;
  TkyxRTTI_Object_Collection<TSettingsProfile>::DoPropertyChanged(AInitiator, APropertyName);
}

// --- TSettingsProfileReference ------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSettingsProfileReference) {}

TSettingsProfileReference::TSettingsProfileReference(TkyxPersistent* AOwner, TSettingsProfiles* AInstances)
    : TSettingsProfileReference_Base(AOwner, AInstances) {}

bool TSettingsProfileReference::KeysEqual(const std::string& A, const std::string& B) const { return SameText(A, B); }

bool TSettingsProfileReference::InstanceFindByKey(const std::string& AKey, TSettingsProfile*& AInstance) {
  TSettingsProfiles* list = Instances();
  return list != nullptr && list->Find(AKey, AInstance);
}

bool TSettingsProfileReference::InstanceDefaultGet(TSettingsProfile*& AInstance) {
  TSettingsProfiles* list = Instances();
  if (list == nullptr) return false;
  AInstance = list->CountGet() > 0 ? list->ItemGet(0) : list->AddNew();
  return AInstance != nullptr;
}

std::string TSettingsProfileReference::KeyOfInstance(TSettingsProfile* AInstance) { return AInstance->Name(); }

// --- TSettingsProfiles_PlainText_ClassHandler ---------------------------------------------

KYX_IMPLEMENT_CLASS(TSettingsProfiles_PlainText_ClassHandler) {}

void TSettingsProfiles_PlainText_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                           TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                                           const std::string& AObjectName) {
  auto* list = dynamic_cast<TSettingsProfiles*>(AObject);
  KYX_ASSERT(list != nullptr);
  const auto itemName = [](int32_t AIndex) { return Format("Item.%d", {AIndex}); };
  if (ADirection == kyxosdSave) {
    const int32_t count = list->CountGet();
    if (count > 0) CountWrite(AStorage, list, AObjectName, count);
    // The profiles' own files are written by TSettingsProfiles::Save, after
    // this one: a profile that cannot be written keeps neither the list file
    // nor the other profiles from being written.
    for (int32_t i = 0; i < count; ++i)
      AStorage->WriteValue(list, AObjectName, itemName(i), TypeInfo<std::string>(), Variant(list->ItemGet(i)->Name()));
    return;
  }
  if (ADirection != kyxosdLoad) throw EkyxCaseExpressionNotHandled(list, "ObjectStore", "Invalid direction",
                                                                  int32_t(ADirection));
  // The count is checked before the list changes: a count past the storage's
  // limit raises and leaves the profiles as they were.
  const int32_t count = CountRead(AStorage, list, AObjectName);
  list->Clear();
  // Only entries whose file is in the folder make profiles (the load drops
  // the others anyway): the cost stays bounded by the files, not the entries.
  std::unique_ptr<TSettingsProfilesFolder> own;
  if (list->FLoadFolder == nullptr) own = std::make_unique<TSettingsProfilesFolder>();
  const TSettingsProfilesFolder& folder = list->FLoadFolder != nullptr ? *list->FLoadFolder : *own;
  std::unordered_set<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    const Variant value = AStorage->ReadValue(list, AObjectName, itemName(i), TypeInfo<std::string>(), false);
    if (VarIsClear(value)) continue;
    // Entries name files of the profiles folder: no path may leave it. Only
    // names of the folder's own files are looked up, so none does: the
    // entry as written (a name the list itself wrote), else with the path
    // characters replaced, else under the name rules; each as the folder
    // spells it.
    const std::string written = value.AsString();
    const std::string entry = FileNameSanitize(written, CSettingsProfilesListNameLengthMax);
    std::string name;
    for (const std::string& candidate : {written, entry, spNameNormalize(entry)}) {
      if (!candidate.empty()) name = folder.FileNameFind(candidate);
      if (!name.empty()) break;
    }
    if (name.empty() || !names.insert(LowerCase(name)).second) continue;
    list->ProfileLoadAppend(name);
  }
}

std::vector<std::string> TSettingsProfiles_PlainText_ClassHandler::ObjectProperties() { return {"Items"}; }

TkyxRTTI_ObjectPropertiesAction TSettingsProfiles_PlainText_ClassHandler::ObjectPropertiesAction() {
  return kyxopaIgnore;
}

// --- Module registration ------------------------------------------------------------------

namespace {

void SettingsProfilesInitialize() {
  ModuleTextsRegister({
      {"SSettingsProfileDefaultName", &SSettingsProfileDefaultName},
      {"SSettingsProfileReference_Invalid", &SSettingsProfileReference_Invalid},
  });
  TkyxRTTI_ObjectStorage_ClassHandlers* handlers = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  int32_t index = -1;
  bool inherited = false;
  if (!handlers->IsClassRegistered(TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TSettingsProfiles::StaticClass(),
                                   index, inherited) ||
      inherited)
    handlers->ClassRegister(TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TSettingsProfiles::StaticClass(),
                            TSettingsProfiles_PlainText_ClassHandler::StaticClass());
}

}  // namespace

void SettingsProfiles_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("SettingsProfiles"))
    units->UnitRegister("SettingsProfiles", &SettingsProfilesInitialize, nullptr, 2, false);
}

}  // namespace kyx
