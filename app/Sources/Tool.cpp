/*
 * Reads and writes tool documents, and keeps the registry of tool classes and the settings of each
 * tool. A document holds stored properties and data sections in one text: reading takes the
 * sections out before the storage reads the properties, and writing adds them last. The shared
 * registry ties an id to a tool class, a settings class and a file extension, and default names,
 * file lookups and settings entries all go through it. Objects whose class is known only at run
 * time come from factories registered by class. A storage handler saves the settings as numbered
 * entries and finds each entry's class by its id.
 */
#include "app/Sources/Tool.h"

#include <mutex>
#include <unordered_map>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/DataLines.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {

// The prefix of every tool document's extension.
constexpr const char* CToolFileExtPrefix = ".[zuq]";

// Without blanks and control characters at either end.
std::string ToolNameTrim(const std::string& AText) {
  // The bytes are compared unsigned, because the bytes of non-ASCII letters could be negative as
  // plain char and would be cut off as blanks. A text of blanks only gives an empty string.
  size_t first = 0, last = AText.size();
  while (first < last && static_cast<unsigned char>(AText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(AText[last - 1]) <= ' ') --last;
  return AText.substr(first, last - first);
}

// The file name of APath without folder and extension.
std::string ToolFileNameGet(const std::string& APath) {
  std::string folder, name, ext;
  PathSplitExt(APath, folder, name, ext);
  return name;
}

// Lock guards Items; the registration and the lookup both take it.
struct TToolFactories {
  std::mutex Lock;
  std::unordered_map<TClass, detail::TToolOwnedFactory> Items;
};

TToolFactories& ToolFactories() {
  // Built on the first call, so a class can register its factory during static initialization
  // whatever the order of the source files.
  static TToolFactories factories;
  return factories;
}

// Owned here: ToolRegistrationsGet creates it on first use, and ToolFinalize deletes it and sets
// it back to null.
TToolRegistrations* GToolRegistrations = nullptr;

}  // namespace

namespace detail {

void ToolOwnedFactoryRegister(TClass AClass, TToolOwnedFactory AFactory) {
  KYX_ASSERT(AClass != nullptr && AFactory);
  TToolFactories& factories = ToolFactories();
  std::lock_guard<std::mutex> lock(factories.Lock);
  // A second registration of the same class replaces the first.
  factories.Items[AClass] = std::move(AFactory);
}

TkyxRTTI_Object_Default* ToolOwnedCreate(TClass AClass, TClass ABaseClass, TkyxPersistent* AOwner) {
  KYX_ASSERT(AClass != nullptr && AClass->InheritsFrom(ABaseClass));
  // The factory is copied out under the lock and called after it is released. The mutex is not
  // recursive, so a factory that created another owned object while it was held would block.
  TToolOwnedFactory factory;
  {
    TToolFactories& factories = ToolFactories();
    std::lock_guard<std::mutex> lock(factories.Lock);
    // The lookup is by the exact class: a derived class does not use the factory of its base and
    // needs its own ToolFactoryDescribe.
    auto it = factories.Items.find(AClass);
    if (it != factories.Items.end()) factory = it->second;
  }
  if (!factory) {
    const std::string message =
        AClass->Name() + " cannot be created with an owner: its class description does not call ToolFactoryDescribe";
    AssertFailed(message.c_str(), __FILE__, __LINE__);
  }
  return factory(AOwner);
}

// Takes over AItem: on success the list holds it, on failure it is freed here. AInit runs with the
// item's notifications silenced, so its first values are not announced.
void ToolListItemAppend(TkyxRTTI_PersistentObjectList* AList, TkyxRTTI_Object_Default* AItem,
                        const std::function<void()>& AInit) {
  try {
    NotificationsSilentRun(AItem, AInit);
    AList->Add(AItem);
  } catch (...) {
    // Add may fail after the item has entered the list; deleting it then would leave the list with
    // a dangling pointer.
    if (!AList->Contains(AItem)) delete AItem;
    throw;
  }
}

}  // namespace detail

// --- TTool ----------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TTool) {
  b.Prop("Description", &TTool::Description, &TTool::DescriptionSet);
  // The name is not stored, because Load and Save take it from the file name.
  b.Prop("Name", &TTool::Name, &TTool::NameSet).Stored(false);
  b.Prop("NameIsDefault", &TTool::NameIsDefault, &TTool::NameIsDefaultSet).Default(false);
  // Without this the class has no factory, and CreateOf fails for it.
  ToolFactoryDescribe(b);
}

TTool::TTool(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TTool::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Description", std::string());
}

TTool* TTool::CreateOf(TToolClass AClass, TkyxPersistent* AOwner) {
  // The cast is valid because ToolOwnedCreate has checked that AClass descends from TTool.
  return static_cast<TTool*>(detail::ToolOwnedCreate(AClass, TTool::StaticClass(), AOwner));
}

// The hooks do nothing here, so a tool without data sections need not override them. DocumentRead
// calls the first two around the loading of the properties; DocumentWrite calls the third at the
// end.
void TTool::DataSectionsExtract(TStrings* /*ALines*/, TStrings* /*ASectionLines*/) {}
void TTool::DataSectionsLoad(TStrings* /*ASectionLines*/) {}
void TTool::DataSectionsSave(TStrings* /*ALines*/) {}
void TTool::BeforeSave(const std::string& /*APath*/) {}
void TTool::Closing() {}

std::string TTool::DefaultNameGet() const {
  // An unregistered class gets an empty name here, where ItemByClassGet would throw.
  const TToolRegistrations* registry = ToolRegistrationsGet();
  const int32_t index = registry->IndexOf(ClassType());
  return index < 0 ? std::string() : registry->ItemGet(index)->DefaultName();
}

// While the flag is set, the caption follows the registered default text and FName is not shown,
// even if the two differ.
std::string TTool::Caption() const { return FNameIsDefault ? DefaultNameGet() : FName; }

void TTool::DescriptionSet(const std::string& AValue) { PropertyUpdate("Description", FDescription, AValue); }

void TTool::NameSet(const std::string& AValue) {
  // The cleaned name is what gets compared and stored. If nothing is left of it, the call is
  // ignored and the old name stays.
  const std::string name = FileNameSanitize(ToolNameTrim(AValue), CToolNameLengthMax);
  if (name.empty() || name == FName) return;
  // The flag is set before "Name" is announced, so a listener that reads Caption sees the name and
  // the flag in step. The flag gets no announcement of its own.
  FNameIsDefault = name == DefaultNameGet();
  FName = name;
  PropertyChanged("Name");
}

void TTool::NameIsDefaultSet(bool AValue) { PropertyUpdate("NameIsDefault", FNameIsDefault, AValue); }

void TTool::DocumentRead(TPlainText* AText, const std::string& AFilePath) {
  TStringList sections;
  // The section lines have to leave the text before the storage reads it as properties. They are
  // loaded last, onto the tool as its properties have left it.
  DataSectionsExtract(AText->Lines(), &sections);
  TkyxRTTI_ObjectStorage_PlainText storage(AText);
  storage.FileNameSet(AFilePath);
  storage.ObjectStore(kyxosdLoad, this, "", "");
  DataSectionsLoad(&sections);
}

void TTool::DocumentWrite(TPlainText* AText, const std::string& AFilePath) {
  {
    // The storage is closed by the end of this block, before the text is adjusted. The sections
    // are added after FormatAdjust, so it does not touch them.
    TkyxRTTI_ObjectStorage_PlainText storage(AText);
    storage.FileNameSet(AFilePath);
    storage.ObjectStore(kyxosdSave, this, "", "");
  }
  AText->FormatAdjust();
  DataSectionsSave(AText->Lines());
}

void TTool::Load(const std::string& AFilePath) {
  const std::string path = LongPathPrefixAdd(AFilePath);
  // Only an empty text asks whether the file is there.
  TPlainText text;
  text.Load(path);
  // An existing but empty file is still read as a document. If there is no file, the tool keeps
  // its content and only takes the name from the path.
  if (text.Lines()->Count() > 0 || FileExists(path)) {
    // A document that fails part-way would leave the tool half-loaded, and
    // the points of its lines live only in the sections: the tool's present
    // document is kept in memory and read back when the load fails.
    TPlainText before;
    // Written before the tool is touched, so a failure here leaves it as it was.
    DocumentWrite(&before, "");
    try {
      DocumentRead(&text, path);
    } catch (...) {
      try {
        DocumentRead(&before, "");
      } catch (const Exception&) {
        // The first failure is the one to report.
      }
      // The inner handler has ended by now, so this rethrows the failure of the load itself. The
      // name has not been changed yet.
      throw;
    }
  }
  NotificationsSilentRun(this, [&] {
    const bool nameIsDefault = FNameIsDefault;
    NameSet(ToolFileNameGet(path));
    // NameSet clears the flag when the file name differs from the default name. A flag loaded as
    // true is restored here, so such a tool keeps its default caption; a file that bears the
    // default name sets the flag as well.
    FNameIsDefault = FNameIsDefault || nameIsDefault;
  });
}

void TTool::Save(const std::string& AFilePath) {
  const std::string path = LongPathPrefixAdd(AFilePath);
  // A relative path would land wherever the process happens to run, and a
  // path without a file name would leave a document whose name is not its
  // file name: neither is written.
  const char* refusal = nullptr;
  if (path.empty() || path.front() != '/')
    refusal = "The path is not absolute";
  else if (ToolNameTrim(ToolFileNameGet(path)).empty())
    refusal = "The path names no document";
  if (refusal != nullptr) throw Exception(Format("Unable to save file \"%s\".\r\nError: %s", {AFilePath, refusal}));

  // From here on the path is accepted; a refusal above has changed nothing in the tool.
  BeforeSave(path);
  // The name comes before the document is written, because it may change NameIsDefault, which is
  // stored. Unlike in Load, the change is announced and a cleared flag is not restored.
  NameSet(ToolFileNameGet(path));
  // The whole document is built in memory first, so a failure while writing it out leaves an
  // existing file untouched.
  TPlainText text;
  DocumentWrite(&text, path);
  std::string folder, name;
  PathSplit(path, folder, name);
  if (!folder.empty()) FolderForce(folder);
  text.Save(path);
}

// --- Registrations ----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TToolRegistration) {}

// The extension is built from the member ToolId, since the parameter has been moved from by then.
// Members are initialized in the order of their declaration, so ToolId must stay declared before
// FileExt. The default name text is kept as a pointer and must outlive the registration.
TToolRegistration::TToolRegistration(std::string AToolId, TToolClass AToolClass, TTool_SettingsClass ASettingsClass,
                                     TClass ADataLineClass, const std::string* ADefaultNameText)
    : ToolId(std::move(AToolId)),
      ToolClass(AToolClass),
      SettingsClass(ASettingsClass),
      DataLineClass(ADataLineClass),
      FileExt(CToolFileExtPrefix + LowerCase(ToolId)),
      FDefaultNameText(ADefaultNameText) {}

std::string TToolRegistration::DefaultName() const {
  // Read through the pointer on each call, so a replaced text takes effect at once; a null pointer
  // means no default name.
  return FDefaultNameText == nullptr ? std::string() : *FDefaultNameText;
}

std::string TToolRegistration::DialogFilesFilter() const {
  return Format("%s (*%s)|*%s", {DefaultName(), FileExt, FileExt});
}

KYX_IMPLEMENT_CLASS(TToolRegistrations) {}

TToolRegistrations::TToolRegistrations() = default;

TToolRegistrations::~TToolRegistrations() {
  // The registry owns its registrations, so pointers from Add and ItemGet end with it.
  for (TToolRegistration* item : FItems) delete item;
}

TToolRegistration* TToolRegistrations::Add(const std::string& AToolId, TToolClass AToolClass,
                                           TTool_SettingsClass ASettingsClass, TClass ADataLineClass,
                                           const std::string* ADefaultNameText) {
  // All checks run before anything is stored, so a rejected registration leaves the list as it
  // was.
  KYX_ASSERT(AToolClass != nullptr && AToolClass->InheritsFrom(TTool::StaticClass()));
  KYX_ASSERT(ASettingsClass != nullptr && ASettingsClass->InheritsFrom(TTool_Settings::StaticClass()));
  if (IndexOf(AToolClass) >= 0) throw Exception(Format("Class %s already registered", {AToolClass->Name()}));
  // This search ignores case. It has to, because the file extension is the id in lower case, and
  // two ids that differ only in case would share one.
  const int32_t holder = IndexOf(AToolId);
  if (holder >= 0)
    throw Exception(Format("Id %s already used by %s", {AToolId, FItems[static_cast<size_t>(holder)]->ToolClass->Name()}));
  if (ADataLineClass != nullptr) DataLineRegistrationsGet()->Add(ADataLineClass, LowerCase(AToolId));
  auto* item = new TToolRegistration(AToolId, AToolClass, ASettingsClass, ADataLineClass, ADefaultNameText);
  FItems.push_back(item);
  return item;
}

TToolRegistration* TToolRegistrations::ItemGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FItems[static_cast<size_t>(AIndex)];
}

// Finds only the exact class; a class derived from a registered one gives -1.
int32_t TToolRegistrations::IndexOf(TToolClass AToolClass) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)]->ToolClass == AToolClass) return i;
  return -1;
}

int32_t TToolRegistrations::IndexOf(const std::string& AToolId) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(FItems[static_cast<size_t>(i)]->ToolId, AToolId)) return i;
  return -1;
}

// The id must match in case as well, unlike in IndexOf. AToolClass is left alone when nothing is
// found, and the same holds for FindClassByFile.
bool TToolRegistrations::FindClass(const std::string& AToolId, TToolClass& AToolClass) const {
  for (const TToolRegistration* item : FItems)
    if (item->ToolId == AToolId) {
      AToolClass = item->ToolClass;
      return true;
    }
  return false;
}

bool TToolRegistrations::FindClassByFile(const std::string& AFilePath, TToolClass& AToolClass) const {
  std::string folder, name, ext;
  PathSplitExt(AFilePath, folder, name, ext);
  for (const TToolRegistration* item : FItems)
    if (SameText(ext, item->FileExt)) {
      AToolClass = item->ToolClass;
      return true;
    }
  return false;
}

TToolRegistration* TToolRegistrations::ItemByClassGet(TToolClass AToolClass) const {
  const int32_t index = IndexOf(AToolClass);
  // A null class ends up here too, so the message must not ask it for its name.
  if (index < 0)
    throw Exception(Format("Class %s is not registered", {AToolClass == nullptr ? std::string() : AToolClass->Name()}));
  return FItems[static_cast<size_t>(index)];
}

TToolRegistrations* ToolRegistrationsGet() {
  if (GToolRegistrations == nullptr) GToolRegistrations = new TToolRegistrations();
  return GToolRegistrations;
}

std::string ToolsFolderGet() { return ApplicationFolderGet(1, "Tools"); }

// --- Tool settings ----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TTool_Settings) {
  b.Prop("Name", &TTool_Settings::Name, &TTool_Settings::NameSet);
  ToolFactoryDescribe(b);
}

TTool_Settings::TTool_Settings(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TTool_Settings::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("Name", std::string());
}

TTool_Settings* TTool_Settings::CreateOf(TTool_SettingsClass AClass, TkyxPersistent* AOwner) {
  return static_cast<TTool_Settings*>(detail::ToolOwnedCreate(AClass, TTool_Settings::StaticClass(), AOwner));
}

void TTool_Settings::NameSet(const std::string& AValue) {
  if (AValue == FName) return;
  TToolClass toolClass = nullptr;
  // An id that is not registered is ignored, which keeps the former name and class together.
  if (!ToolRegistrationsGet()->FindClass(AValue, toolClass)) return;
  // Set before the announcement, so a listener to "Name" already finds the matching class.
  FToolClass = toolClass;
  PropertyUpdate("Name", FName, AValue);
}

void TTool_Settings::ToolClassSet(TToolClass AValue) {
  // The lookup throws for an unregistered class before either field has changed.
  const TToolRegistration* registration = ToolRegistrationsGet()->ItemByClassGet(AValue);
  FToolClass = AValue;
  PropertyUpdate("Name", FName, registration->ToolId);
}

KYX_IMPLEMENT_CLASS(TTools_Settings) { b.Prop("Items", &TTools_Settings::Items); }

TTools_Settings::TTools_Settings(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {
  FItems = Create<TkyxRTTI_PersistentObjectList>(
      this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TTools_Settings::ItemCreate));
}

TTools_Settings::~TTools_Settings() {
  delete FItems;
  FItems = nullptr;
}

// The settings class of an entry depends on its tool, which an index does not tell, so no item is
// made here; Add creates the entries.
TkyxRTTI_Object_Default* TTools_Settings::ItemCreate(TkyxPersistent* /*AOwner*/, int32_t /*AIndex*/) {
  return nullptr;
}

TTool_Settings* TTools_Settings::Add(TToolClass AToolClass) {
  // There is one entry for each tool class at most; ItemGet and the storage handler look for an
  // existing one before they call this.
  KYX_ASSERT(IndexOf(AToolClass) < 0);
  const TToolRegistration* registration = ToolRegistrationsGet()->ItemByClassGet(AToolClass);
  TTool_Settings* item = TTool_Settings::CreateOf(registration->SettingsClass, this);
  // ToolClassSet runs before the item joins the list, so IndexOf finds it by its class from the
  // start.
  detail::ToolListItemAppend(FItems, item, [&] { item->ToolClassSet(AToolClass); });
  return item;
}

void TTools_Settings::Clear() { FItems->Clear(); }

int32_t TTools_Settings::Count() const { return FItems->CountGet(); }

TTool_Settings* TTools_Settings::ItemByIndexGet(int32_t AIndex) const {
  return static_cast<TTool_Settings*>(FItems->ItemTGet(AIndex));
}

int32_t TTools_Settings::IndexOf(TToolClass AToolClass) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemByIndexGet(i)->ToolClass() == AToolClass) return i;
  return -1;
}

bool TTools_Settings::Find(TToolClass AToolClass, TTool_Settings*& AItem) const {
  const int32_t index = IndexOf(AToolClass);
  if (index < 0) return false;
  AItem = ItemByIndexGet(index);
  return true;
}

// Asking for the settings of a registered tool that has none adds an entry, so this call can
// change the list.
TTool_Settings* TTools_Settings::ItemGet(TToolClass AToolClass) {
  TTool_Settings* item = nullptr;
  if (Find(AToolClass, item)) return item;
  return Add(AToolClass);
}

// --- Storage handler --------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TTools_Settings_PlainText_ClassHandler) {}

void TTools_Settings_PlainText_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                         TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                                         const std::string& AObjectName) {
  auto* settings = dynamic_cast<TTools_Settings*>(AObject);
  KYX_ASSERT(settings != nullptr);
  KYX_ASSERT(ADirection == kyxosdLoad || ADirection == kyxosdSave);
  // Entries are numbered from 0 under the object's own name.
  const auto itemPath = [&](int32_t AIndex) { return TPlainText::NameEncode(AObjectName, std::to_string(AIndex)); };
  if (ADirection == kyxosdSave) {
    const int32_t count = settings->Count();
    if (count > 0) CountWrite(AStorage, settings, AObjectName, count);
    for (int32_t i = 0; i < count; ++i) AStorage->ObjectStore(kyxosdSave, settings->ItemByIndexGet(i), itemPath(i), "");
    return;
  }
  // The count is checked before the list changes: a count past the limit
  // leaves the entries as they were.
  const int32_t count = CountRead(AStorage, settings, AObjectName);
  // The entries are replaced, not merged: those missing from the document are gone after a load.
  settings->Clear();
  TToolRegistrations* registry = ToolRegistrationsGet();
  for (int32_t i = 0; i < count; ++i) {
    const std::string path = itemPath(i);
    // The id is read on its own first, because it decides which settings class has to be created
    // before the rest of the entry can be loaded.
    const Variant name = AStorage->ReadValue(settings, path, "Name", TypeInfo<std::string>(), false);
    TToolClass toolClass = nullptr;
    // Entries without an id or with an unknown one are skipped. If entry 1 of 3 is skipped,
    // entries 0 and 2 take positions 0 and 1 and are numbered so at the next save.
    if (VarIsClear(name) || !registry->FindClass(name.AsString(), toolClass)) continue;
    // The first of two entries for one tool wins; a second would fail the check in Add.
    if (settings->IndexOf(toolClass) >= 0) continue;
    AStorage->ObjectStore(kyxosdLoad, settings->Add(toolClass), path, "");
  }
}

// Together with the ignore action below, this keeps "Items" out of the general property storage,
// as ObjectStore handles the entries itself.
std::vector<std::string> TTools_Settings_PlainText_ClassHandler::ObjectProperties() { return {"Items"}; }

TkyxRTTI_ObjectPropertiesAction TTools_Settings_PlainText_ClassHandler::ObjectPropertiesAction() {
  return kyxopaIgnore;
}

// --- Module registration ------------------------------------------------------------------------

namespace {

void ToolInitialize() {
  TkyxRTTI_ObjectStorage_ClassHandlers* handlers = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  int32_t index = -1;
  bool inherited = false;
  // A handler found only through a base class does not count, so this one is still registered; one
  // registered for TTools_Settings itself is kept.
  if (!handlers->IsClassRegistered(TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TTools_Settings::StaticClass(),
                                   index, inherited) ||
      inherited)
    handlers->ClassRegister(TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TTools_Settings::StaticClass(),
                            TTools_Settings_PlainText_ClassHandler::StaticClass());
}

void ToolFinalize() {
  delete GToolRegistrations;
  // Back to null, so a later ToolRegistrationsGet starts an empty registry and does not return a
  // freed one.
  GToolRegistrations = nullptr;
}

}  // namespace

void Tool_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("Tool")) units->UnitRegister("Tool", &ToolInitialize, &ToolFinalize, 2, false);
}

}  // namespace kyx
