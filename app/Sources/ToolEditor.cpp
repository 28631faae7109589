#include "app/Sources/ToolEditor.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "app/Sources/ApplicationDefs.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FileIdentity.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

const char* const CToolEditorSlotSettingsFileExt = ".[zuq]tool";

namespace {

// APath ends in the extension AFileExt, letter case ignored: as
// PathSplitExt splits it, its name is not empty and its extension (from
// the last '.' of the file name on, unless all dots lead the name) is
// AFileExt. Read in place: the slots ask this of every path they load.
bool ToolEditorPathHasExt(std::string_view APath, std::string_view AFileExt) {
  const size_t slash = APath.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? APath : APath.substr(slash + 1);
  const size_t first = name.find_first_not_of('.');
  const size_t dot = name.rfind('.');
  // Without an extension the name is the whole file name.
  if (dot == std::string_view::npos || first == std::string_view::npos || dot < first)
    return !name.empty() && AFileExt.empty();
  // The dot follows a character that is no dot: the name before it is not
  // empty. The extension mostly stands as the slot writes it.
  const std::string_view ext = name.substr(dot);
  return ext == AFileExt || SameText(ext, AFileExt);
}

// AName (a tool name, or one with a " (n)" number appended) cut so that it
// is a whole tool name: the number stays, the part before it is shortened.
std::string ToolEditorNameFit(const std::string& AName) {
  if (FileNameSanitize(AName, CToolNameLengthMax).size() == AName.size()) return AName;
  const size_t at = AName.rfind(" (");
  if (at == std::string::npos) return FileNameSanitize(AName, CToolNameLengthMax);
  const std::string number = AName.substr(at);
  const int32_t baseMax = std::max<int32_t>(CToolNameLengthMax - static_cast<int32_t>(number.size()), 1);
  return FileNameSanitize(AName.substr(0, at), static_cast<uint16_t>(baseMax)) + number;
}

// Another file than ASlot's own document is at APath: anything there, unless
// the slot opened or saved its document and APath leads to that same file.
bool ToolEditorPathTaken(const TToolEditorSlot* ASlot, const std::string& APath) {
  return PathEntryExists(APath) && !(ASlot->PathKind() == tepkExisting && FileSameCheck(ASlot->Path(), APath));
}

// Runs AProc with the notifications of ASlot and then of its settings
// locked (as TToolEditorSlot::Lock does), unlocking also when AProc raises.
void ToolEditorSlotLockedRun(TToolEditorSlot* ASlot, const std::function<void()>& AProc) {
  NotificationsSilentRun(ASlot, [&] { NotificationsSilentRun(ASlot->Settings(), AProc); });
}

}  // namespace

// --- TToolEditorSlot_Settings -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolEditorSlot_Settings) {
  b.Prop("Recents", &TToolEditorSlot_Settings::Recents);
  b.Prop("ToolPath", &TToolEditorSlot_Settings::ToolPath, &TToolEditorSlot_Settings::ToolPathSet);
}

TToolEditorSlot_Settings::TToolEditorSlot_Settings(TkyxPersistent* AOwner, std::string AToolFileExt)
    : TkyxRTTI_Object_Default(AOwner), FToolFileExt(std::move(AToolFileExt)) {}

TToolEditorSlot_Settings::~TToolEditorSlot_Settings() {
  delete FRecents;
  FRecents = nullptr;
}

TRecentOpenTools* TToolEditorSlot_Settings::Recents() const {
  if (FRecents == nullptr) FRecents = Create<TRecentOpenTools>(const_cast<TToolEditorSlot_Settings*>(this));
  return FRecents;
}

void TToolEditorSlot_Settings::ToolPathSet(const std::string& AValue) { PropertyUpdate("ToolPath", FToolPath, AValue); }

void TToolEditorSlot_Settings::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  if (!InDestroy() && !NotificationsLocked(this)) FModified = true;
  inherited::DoPropertyChanged(AInitiator, APropertyName);
}

void TToolEditorSlot_Settings::Load(const std::string& AFilePath) {
  FileRead(AFilePath, true);
  std::vector<std::string> paths;
  Recents()->CleanupPathsAppend(paths);
  RecentsSettle(FilesExist(paths), 0);
}

void TToolEditorSlot_Settings::FileRead(const std::string& AFilePath, bool AKeptOnFailure) {
  const std::string path = LongPathPrefixAdd(AFilePath);
  // Only an empty text asks whether the file is there.
  TPlainText text;
  text.Load(path);
  if (text.Lines()->Count() > 0 || FileExists(path)) {
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->FileNameSet(path);
    // A list longer than any the slot writes is refused before a single
    // entry is made for it: a damaged or hostile count costs no time.
    const int32_t recentsCount = TkyxRTTI_ObjectStorage_ClassHandler::CountRead(storage.get(), Recents(), "Recents");
    if (recentsCount > CRecentOpenToolsCountMax)
      storage->ValueErrorRaise(
          "Recents", "Count",
          Format("the count %d is above the limit of %d", {recentsCount, CRecentOpenToolsCountMax}));
    if (AKeptOnFailure)
      TkyxRTTI_ObjectStorage_PlainText::ObjectLoadKept(this, "", "",
                                                       [&] { storage->ObjectStore(kyxosdLoad, this, "", ""); });
    else
      storage->ObjectStore(kyxosdLoad, this, "", "");
    // Only documents of the slot's tool belong here: a path of another kind
    // of file is forgotten, so that nothing opens, lists or replaces it.
    if (!FToolFileExt.empty()) {
      NotificationsSilentRun(this, [&] {
        if (!FToolPath.empty() && !ToolEditorPathHasExt(FToolPath, FToolFileExt)) FToolPath.clear();
        TRecentOpenTools* recents = Recents();
        for (int32_t i = recents->Count() - 1; i >= 0; --i)
          if (!ToolEditorPathHasExt(recents->ItemGet(i)->Path(), FToolFileExt)) recents->Items()->Delete(i);
      });
    }
  }
}

void TToolEditorSlot_Settings::RecentsSettle(const std::vector<bool>& AExists, size_t AFirst) {
  Recents()->Cleanup(AExists, AFirst);
  Recents()->Sort();
  TkyxRTTI_PersistentObjectList* items = Recents()->Items();
  while (items->CountGet() > CRecentOpenToolsCountMax) items->Delete(0);
  FModified = false;
}

void TToolEditorSlot_Settings::Save(const std::string& AFilePath) {
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, this, "", LongPathPrefixAdd(AFilePath), "");
  FModified = false;
}

// --- TToolEditorSlot -------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolEditorSlot) {}

TToolEditorSlot::TToolEditorSlot(TToolClass AToolClass) : TkyxRTTI_Object_Default(nullptr), FToolClass(AToolClass) {
  const TToolRegistration* registration = ToolRegistrationsGet()->ItemByClassGet(AToolClass);
  FSettings = Create<TToolEditorSlot_Settings>(nullptr, registration->FileExt);
}

TToolEditorSlot::~TToolEditorSlot() {
  delete FTool;
  FTool = nullptr;
  delete FSettings;
  FSettings = nullptr;
}

const TToolRegistration* TToolEditorSlot::RegistrationGet() const {
  return ToolRegistrationsGet()->ItemByClassGet(FToolClass);
}

std::string TToolEditorSlot::DialogFilesFilter() const { return RegistrationGet()->DialogFilesFilter(); }

std::string TToolEditorSlot::SettingsFilePathGet() const {
  return LongPathPrefixAdd(ApplicationFolderGet(1, "") + RegistrationGet()->ToolId + CToolEditorSlotSettingsFileExt);
}

std::string TToolEditorSlot::DefaultPathGet() const {
  const TToolRegistration* registration = RegistrationGet();
  return LongPathPrefixAdd(ToolsFolderGet() + registration->DefaultName() + registration->FileExt);
}

std::string TToolEditorSlot::Path() const { return FPath.empty() ? DefaultPathGet() : FPath; }

void TToolEditorSlot::PathSet(const std::string& AValue) {
  FPath = AValue;
  FSettings->ToolPathSet(AValue);
  if (FTool != nullptr) {
    std::string folder, name, ext;
    PathSplitExt(AValue, folder, name, ext);
    NotificationsSilentRun(FTool, [&] { FTool->NameSet(name); });
  }
}

std::string TToolEditorSlot::NamePathGet() const {
  std::string folder, name;
  PathSplit(Path(), folder, name);
  const TToolRegistration* registration = RegistrationGet();
  const std::string toolName = FTool != nullptr ? FTool->Name() : registration->DefaultName();
  return LongPathPrefixAdd(folder + toolName + registration->FileExt);
}

void TToolEditorSlot::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  if (!InDestroy() && !NotificationsLocked(this)) FModified = true;
  inherited::DoPropertyChanged(AInitiator, APropertyName);
}

void TToolEditorSlot::Lock() {
  PropertyChangeNotifications()->Lock();
  FSettings->PropertyChangeNotifications()->Lock();
}

void TToolEditorSlot::Unlock() {
  FSettings->PropertyChangeNotifications()->Unlock();
  PropertyChangeNotifications()->Unlock();
}

TTool* TToolEditorSlot::Tool() {
  if (FTool != nullptr) return FTool;
  ToolEditorSlotLockedRun(this, [&] {
    if (FPath.empty()) {
      // New makes the tool through this getter once the path is set.
      New();
      return;
    }
    TTool* tool = TTool::CreateOf(FToolClass, this);
    try {
      tool->Load(FPath);
    } catch (...) {
      // A document that cannot be read leaves no tool behind: a tool of
      // default values would be saved over it.
      delete tool;
      throw;
    }
    FTool = tool;
    if (FOnToolLoad) FOnToolLoad(FTool);
  });
  return FTool;
}

void TToolEditorSlot::Activate() {
  TTool* tool = Tool();
  if (FOnToolActivate) FOnToolActivate(tool);
}

void TToolEditorSlot::Deactivate() {
  TTool* tool = Tool();
  if (FOnToolDeactivate) FOnToolDeactivate(tool);
}

void TToolEditorSlot::Close() {
  if (FTool != nullptr) {
    FTool->Closing();
    TTool* tool = FTool;
    FTool = nullptr;
    delete tool;
  }
  FModified = false;
}

void TToolEditorSlot::New() {
  FPathKind = tepkNew;
  Close();
  PathSet(FilePathUniqueGet(NamePathGet()));
  Tool();
  FModified = false;
}

void TToolEditorSlot::Open(const std::string& APath) {
  Close();
  const std::string pathBefore = FPath;
  const std::string toolPathBefore = FSettings->ToolPath();
  const TToolEditorSlotPathKind pathKindBefore = FPathKind;
  const bool settingsModifiedBefore = FSettings->Modified();
  FPathKind = tepkExisting;
  PathSet(APath);
  TTool* tool = nullptr;
  try {
    tool = Tool();
  } catch (...) {
    // A document that cannot be read becomes neither the slot's document
    // nor the one the next start opens.
    FPath = pathBefore;
    FPathKind = pathKindBefore;
    NotificationsSilentRun(FSettings, [&] { FSettings->ToolPathSet(toolPathBefore); });
    FSettings->ModifiedSet(settingsModifiedBefore);
    throw;
  }
  FSettings->Recents()->Add(tool, APath);
  FModified = false;
}

void TToolEditorSlot::Save() {
  TTool* tool = Tool();
  const std::string path = Path();
  // Only a document this slot opened or saved is its own: a file at the
  // path of a new document, or at the name the tool was renamed to, belongs
  // to someone else and is never written over.
  const bool pathOwned = FPathKind == tepkExisting;
  std::string target = NamePathGet();
  if (ToolEditorPathTaken(this, target)) {
    std::string folder, name, ext;
    PathSplitExt(target, folder, name, ext);
    target = folder + ToolEditorNameFit(NameUniqueGet(name, [&](const std::string& ACandidate) {
               return ToolEditorPathTaken(this, folder + ToolEditorNameFit(ACandidate) + ext);
             })) + ext;
  }

  if (target != path) {
    // The same file under two spellings (a link, or a file system that
    // ignores letter case) is never removed as the old one.
    const bool sameFileBefore = FileSameCheck(path, target);
    FSettings->Recents()->Update(tool, path, target);
    tool->Save(target);
    if (pathOwned && !sameFileBefore && ToolEditorPathHasExt(path, RegistrationGet()->FileExt) &&
        !FileSameCheck(path, target))
      DeleteFile(path);  // a failure leaves the old file: nothing is lost
    PathSet(target);
  } else {
    FSettings->Recents()->Update(tool, path, path);
    tool->Save(path);
  }
  FSettings->Recents()->Add(tool, Path());
  FPathKind = tepkExisting;
  FModified = false;
}

void TToolEditorSlot::SaveAs(const std::string& APath) {
  TTool* tool = Tool();
  tool->Save(APath);
  PathSet(APath);
  FPathKind = tepkExisting;
  FSettings->Recents()->Add(tool, APath);
  FModified = false;
  if (FOnToolLoad) FOnToolLoad(tool);
}

void TToolEditorSlot::CancelChanges() {
  switch (FPathKind) {
    case tepkNew:
      New();
      return;
    case tepkExisting:
      Open(Path());
      return;
  }
  AssertFailed(Format("Unknown path kind %d", {static_cast<int32_t>(FPathKind)}).c_str(), __FILE__, __LINE__);
}

// --- TToolEditorSlots ----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolEditorSlots) {}

TToolEditorSlots::TToolEditorSlots(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

TToolEditorSlots::~TToolEditorSlots() { Clear(); }

void TToolEditorSlots::Clear() {
  FSelected = nullptr;
  FSelectedClass = nullptr;
  while (!FItems.empty()) {
    TToolEditorSlot* slot = FItems.back();
    FItems.pop_back();
    delete slot;
  }
}

void TToolEditorSlots::Init(const TToolRegistrations* ARegistrations) {
  Clear();
  for (int32_t i = 0; i < ARegistrations->Count(); ++i)
    FItems.push_back(Create<TToolEditorSlot>(ARegistrations->ItemGet(i)->ToolClass));
}

TToolEditorSlot* TToolEditorSlots::ItemByIndexGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FItems[static_cast<size_t>(AIndex)];
}

bool TToolEditorSlots::Find(TToolClass AToolClass, TToolEditorSlot*& ASlot) const {
  for (TToolEditorSlot* slot : FItems)
    if (slot->ToolClass() == AToolClass) {
      ASlot = slot;
      return true;
    }
  return false;
}

TToolEditorSlot* TToolEditorSlots::ItemGet(TToolClass AToolClass) {
  if (AToolClass == nullptr) AssertFailed("Not assigned AToolClass", __FILE__, __LINE__);
  if (!AToolClass->InheritsFrom(TTool::StaticClass()))
    AssertFailed(("Wrong class = " + AToolClass->Name()).c_str(), __FILE__, __LINE__);
  if (FSelected != nullptr && FSelected->ToolClass() != AToolClass) FSelected = nullptr;
  FSelectedClass = AToolClass;
  return Selected();
}

TToolEditorSlot* TToolEditorSlots::Selected() {
  if (FSelected == nullptr && FSelectedClass != nullptr) Find(FSelectedClass, FSelected);
  return FSelected;
}

bool TToolEditorSlots::Modified() const {
  for (const TToolEditorSlot* slot : FItems)
    if (slot->Modified()) return true;
  return false;
}

void TToolEditorSlots::ModifiedSet(bool AValue) {
  for (TToolEditorSlot* slot : FItems) slot->ModifiedSet(AValue);
}

void TToolEditorSlots::SettingsLoad() {
  // One damaged file costs only its slot's history: the slot starts empty,
  // the others load, and the file stays for the user to look at.
  const auto settingsKeep = [](TToolEditorSlot* ASlot, const std::exception& AError) {
    ApplicationExceptionReport(AError);
    TToolEditorSlot_Settings* settings = ASlot->Settings();
    ASlot->FSettingsFileKept = true;
    NotificationsSilentRun(settings, [&] {
      settings->ToolPathSet(std::string());
      settings->Recents()->Items()->Clear();
    });
    settings->ModifiedSet(false);
  };
  for (TToolEditorSlot* slot : FItems) {
    slot->FSettingsFileKept = false;
    try {
      // A file that fails leaves its slot empty (settingsKeep): nothing
      // needs to be put back as it was.
      slot->Settings()->FileRead(slot->SettingsFilePathGet(), false);
    } catch (const std::exception& e) {
      settingsKeep(slot, e);
    }
  }
  // The documents of all slots (each slot's recent entries, then its
  // document) are checked together: most share the tools folder.
  std::vector<std::string> paths;
  std::vector<size_t> firsts;
  firsts.reserve(FItems.size());
  for (TToolEditorSlot* slot : FItems) {
    TToolEditorSlot_Settings* settings = slot->Settings();
    firsts.push_back(paths.size());
    settings->Recents()->CleanupPathsAppend(paths);
    if (!settings->ToolPath().empty()) paths.push_back(LongPathPrefixAdd(settings->ToolPath()));
  }
  const std::vector<bool> exists = FilesExist(paths);
  for (size_t s = 0; s < FItems.size(); ++s) {
    TToolEditorSlot* slot = FItems[s];
    TToolEditorSlot_Settings* settings = slot->Settings();
    const size_t toolPathAt = firsts[s] + static_cast<size_t>(settings->Recents()->Count());
    if (!slot->FSettingsFileKept) {
      try {
        settings->RecentsSettle(exists, firsts[s]);
      } catch (const std::exception& e) {
        settingsKeep(slot, e);
      }
    }
    const std::string toolPath = settings->ToolPath();
    const bool toolExists = !toolPath.empty() && exists[toolPathAt];
    // Unannounced: reading the settings changes nothing that needs saving.
    ToolEditorSlotLockedRun(slot, [&] {
      slot->PathSet(toolExists ? toolPath : std::string());
      slot->PathKindSet(toolExists ? tepkExisting : tepkNew);
    });
  }
}

void TToolEditorSlots::SettingsSave() {
  for (TToolEditorSlot* slot : FItems) {
    TToolEditorSlot_Settings* settings = slot->Settings();
    if (slot->SettingsFileKept()) continue;
    if (slot->ToolExisting() != nullptr) {
      const std::string namePath = slot->NamePathGet();
      // A name that another document holds is not this slot's document:
      // the next start must not open that one as its own.
      if (settings->ToolPath() != namePath && !ToolEditorPathTaken(slot, namePath)) settings->ToolPathSet(namePath);
    }
    if (settings->Modified()) settings->Save(slot->SettingsFilePathGet());
  }
}

// --- TToolEditor -----------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolEditor) {}

TToolEditor::TToolEditor(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

TToolEditor::~TToolEditor() {
  delete FSlots;
  FSlots = nullptr;
}

void TToolEditor::AfterConstruction() {
  inherited::AfterConstruction();
  Slots()->Init(ToolRegistrationsGet());
  Slots()->SettingsLoad();
}

TToolEditorSlots* TToolEditor::Slots() const {
  if (FSlots == nullptr) FSlots = Create<TToolEditorSlots>(const_cast<TToolEditor*>(this));
  return FSlots;
}

std::string TToolEditor::LastTool() const {
  const TToolClass selected = Slots()->SelectedClass();
  if (selected == nullptr) return std::string();
  // A selected class without a registration has no identifier.
  const TToolRegistrations* registrations = ToolRegistrationsGet();
  const int32_t index = registrations->IndexOf(selected);
  return index >= 0 ? registrations->ItemGet(index)->ToolId : std::string();
}

void TToolEditor::LastToolSet(const std::string& AValue) {
  TToolClass toolClass = nullptr;
  if (!ToolRegistrationsGet()->FindClass(AValue, toolClass)) return;
  TToolEditorSlot* slot = Slots()->ItemGet(toolClass);
  if (slot == nullptr) return;
  try {
    slot->Tool();
  } catch (const std::exception& e) {
    // The last document cannot be read: the user learns why, the slot
    // stays without a tool and the file as it is.
    ApplicationExceptionReport(e);
  }
}

void TToolEditor::OnToolActivateSet(TToolEditorToolEvent AValue) {
  for (int32_t i = 0; i < Slots()->Count(); ++i) Slots()->ItemByIndexGet(i)->OnToolActivateSet(AValue);
}

void TToolEditor::OnToolDeactivateSet(TToolEditorToolEvent AValue) {
  for (int32_t i = 0; i < Slots()->Count(); ++i) Slots()->ItemByIndexGet(i)->OnToolDeactivateSet(AValue);
}

void TToolEditor::OnToolLoadSet(TToolEditorToolEvent AValue) {
  for (int32_t i = 0; i < Slots()->Count(); ++i) Slots()->ItemByIndexGet(i)->OnToolLoadSet(AValue);
}

void TToolEditor::Save() { Slots()->SettingsSave(); }

}  // namespace kyx
