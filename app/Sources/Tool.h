#pragma once
// Tools: the persisted base of every measuring instrument of the station
// (TTool) with its document file, the process-wide registry of tool classes
// (TToolRegistrations) and the per-tool entries of the application settings
// (TTool_Settings, TTools_Settings).
//
// A tool document is a plain-text file named after the tool, with the
// registration's extension (".[zuq]" and the tool identifier in lower case).
// It holds the tool's stored properties, sorted, and after them the data
// sections that the tool class appends through its hooks; loading cuts the
// sections out before the properties are read.
//
//   // A tool module, from its start procedure:
//   ToolRegistrationsGet()->Add("Magnitude", TToolMagnitude::StaticClass(),
//                               TToolMagnitude_Channels::StaticClass(),
//                               TDataLine_Magnitude::StaticClass(), &SMagnitudeNameDefault);
//
//   TTool* tool = TTool::CreateOf(TToolMagnitude::StaticClass(), slot);
//   tool->Load(ToolsFolderGet() + "Living room.[zuq]magnitude");   // Name "Living room"
//   tool->DescriptionSet("Left speaker");
//   tool->Save(ToolsFolderGet() + "Living room.[zuq]magnitude");
//
// Tool classes and their settings classes are created by class with an
// owner; each such class calls ToolFactoryDescribe(b) in its
// KYX_IMPLEMENT_CLASS.
//
// User-interface thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TPlainText;
class TStrings;
class TTool;
class TTool_Settings;

// The class of a TTool descendant, of a TTool_Settings descendant and of a
// data line (TDataLine descendant), or nullptr where "none" is allowed.
using TToolClass = TClass;
using TTool_SettingsClass = TClass;

// The longest tool name: names become file names.
inline constexpr int32_t CToolNameLengthMax = 50;

// --- Creating tools and tool settings by class ------------------------------------------

namespace detail {
using TToolOwnedFactory = std::function<TkyxRTTI_Object_Default*(TkyxPersistent* AOwner)>;
void ToolOwnedFactoryRegister(TClass AClass, TToolOwnedFactory AFactory);
TkyxRTTI_Object_Default* ToolOwnedCreate(TClass AClass, TClass ABaseClass, TkyxPersistent* AOwner);
// Runs AInit (which sets AItem's key) with AItem's change notifications
// locked, so that the key is not announced, then appends AItem to AList,
// which announces "ItemAdded"; AItem is freed when either step fails.
void ToolListItemAppend(TkyxRTTI_PersistentObjectList* AList, TkyxRTTI_Object_Default* AItem,
                        const std::function<void()>& AInit);
}  // namespace detail

// Gives the tool or tool-settings class T the factory through which
// TTool::CreateOf and TTool_Settings::CreateOf make it with an owner; call
// it from T's KYX_IMPLEMENT_CLASS.
template <class T>
void ToolFactoryDescribe(TClassBuilder<T>& b) {
  detail::ToolOwnedFactoryRegister(
      &b.Info(), [](TkyxPersistent* AOwner) -> TkyxRTTI_Object_Default* { return Create<T>(AOwner); });
}

// --- Tool ---------------------------------------------------------------------------------

// The persisted base of every tool model. Published: Description (stored),
// Name (never stored: the document's file name is the name), NameIsDefault
// (stored).
class TTool : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTool, TkyxRTTI_Object_Default)
public:
  // AOwner: normally the editor slot that holds the tool.
  explicit TTool(TkyxPersistent* AOwner = nullptr);

  // A new tool of AClass (a TTool class that described its factory:
  // assertion) owned by AOwner.
  static TTool* CreateOf(TToolClass AClass, TkyxPersistent* AOwner);

  // --- Virtual operations (measuring tools override them)
  // Moves the tool's own sections out of ALines (the loaded document) into
  // ASectionLines. Nothing in the base.
  virtual void DataSectionsExtract(TStrings* ALines, TStrings* ASectionLines);
  // Reads the sections cut out by DataSectionsExtract, after the stored
  // properties were read. Nothing in the base.
  virtual void DataSectionsLoad(TStrings* ASectionLines);
  // Appends the tool's sections after the sorted property lines. Nothing in
  // the base.
  virtual void DataSectionsSave(TStrings* ALines);
  // Called first by Save with the target path. Nothing in the base.
  virtual void BeforeSave(const std::string& APath);
  // Called by the editor slot before it frees the tool. Nothing in the base.
  virtual void Closing();

  // Reads the document at AFilePath: the sections are cut out, the stored
  // properties read (absent keys leave properties as they are), the sections
  // read; then, announcing nothing, Name becomes the file name without its
  // extension while NameIsDefault keeps the value the document (or the tool)
  // had. A missing file is no error: the tool keeps its values and takes its
  // name from the path. A document that cannot be read (a value, a count
  // past the storage's limit, a section row) raises and leaves the tool as
  // it was, the points of its sections included.
  void Load(const std::string& AFilePath);
  // Writes the document to AFilePath: BeforeSave, Name from the file name
  // (announced), the stored properties sorted, the sections after them; the
  // folder is made when missing and the file replaced atomically. A path
  // that is not absolute, or whose file name (without extension) is blank,
  // raises "Unable to save file "%s".\r\nError: %s" and writes nothing.
  void Save(const std::string& AFilePath);

  // The registration's DefaultName while NameIsDefault, else Name.
  std::string Caption() const;

  std::string Description() const { return FDescription; }
  // Announces "Description".
  void DescriptionSet(const std::string& AValue);
  std::string Name() const { return FName; }
  // Trimmed, each of " * / : ; < > ? \ | replaced by ".", cut to 50
  // characters; an empty result or the present name changes nothing.
  // Otherwise NameIsDefault becomes whether the result equals the
  // registration's DefaultName exactly, and "Name" is announced.
  void NameSet(const std::string& AValue);
  bool NameIsDefault() const { return FNameIsDefault; }
  // Announces "NameIsDefault".
  void NameIsDefaultSet(bool AValue);

protected:
  // An empty Description is not written.
  void DefaultsDefine() override;

private:
  // The registration's current default name; "" for an unregistered class.
  std::string DefaultNameGet() const;
  // The stored properties and the sections, read from or written to AText.
  void DocumentRead(TPlainText* AText, const std::string& AFilePath);
  void DocumentWrite(TPlainText* AText, const std::string& AFilePath);

  std::string FDescription;
  std::string FName;
  bool FNameIsDefault = false;
};

// --- Registry -----------------------------------------------------------------------------

// One registered tool class.
class TToolRegistration : public TObject {
  KYX_DECLARE_CLASS(TToolRegistration, TObject)
public:
  TToolRegistration(std::string AToolId, TToolClass AToolClass, TTool_SettingsClass ASettingsClass,
                    TClass ADataLineClass, const std::string* ADefaultNameText);

  // The current text of the default-name variable (it follows the
  // interface language); "" when no variable was given.
  std::string DefaultName() const;
  // "<DefaultName> (*<FileExt>)|*<FileExt>": an entry for the file dialogs.
  std::string DialogFilesFilter() const;

  const std::string ToolId;
  const TToolClass ToolClass;
  const TTool_SettingsClass SettingsClass;
  // nullptr when the tool has no data lines.
  const TClass DataLineClass;
  // ".[zuq]" followed by ToolId in lower case.
  const std::string FileExt;

private:
  const std::string* FDefaultNameText;
};

// The registered tool classes in order of registration (the order in which
// the tool modules start).
class TToolRegistrations : public TObject {
  KYX_DECLARE_CLASS(TToolRegistrations, TObject)
public:
  TToolRegistrations();
  ~TToolRegistrations() override;

  // Appends a registration. Exception "Class %s already registered" (class
  // name) for a registered tool class, "Id %s already used by %s"
  // (identifier, the holder's class name) for an identifier in use, letter
  // case ignored. A given data-line class is registered with the data-line
  // registrations under the lower-case identifier; when that fails, nothing
  // is registered here. AToolClass must be a TTool class, ASettingsClass a
  // TTool_Settings class (assertions).
  TToolRegistration* Add(const std::string& AToolId, TToolClass AToolClass, TTool_SettingsClass ASettingsClass,
                         TClass ADataLineClass, const std::string* ADefaultNameText);

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // EListError outside the list.
  TToolRegistration* ItemGet(int32_t AIndex) const;
  // -1 when absent.
  int32_t IndexOf(TToolClass AToolClass) const;
  // Letter case ignored; -1 when absent.
  int32_t IndexOf(const std::string& AToolId) const;
  // Exact, case-sensitive comparison; the first match.
  bool FindClass(const std::string& AToolId, TToolClass& AToolClass) const;
  // AFilePath's extension against each FileExt, letter case ignored; the
  // first match.
  bool FindClassByFile(const std::string& AFilePath, TToolClass& AToolClass) const;
  // Exception "Class %s is not registered" (class name).
  TToolRegistration* ItemByClassGet(TToolClass AToolClass) const;

private:
  std::vector<TToolRegistration*> FItems;
};

// The process-wide registry: created on first use, freed when the module
// "Tool" is finalized.
TToolRegistrations* ToolRegistrationsGet();

// The Tools folder in the product folder under the user's documents, with a
// trailing separator.
std::string ToolsFolderGet();

// --- Tool settings --------------------------------------------------------------------------

// The entry of one tool class in the application settings. Published Name
// (stored): the tool identifier.
class TTool_Settings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTool_Settings, TkyxRTTI_Object_Default)
public:
  explicit TTool_Settings(TkyxPersistent* AOwner = nullptr);

  // A new entry of AClass (a TTool_Settings class that described its
  // factory: assertion) owned by AOwner.
  static TTool_Settings* CreateOf(TTool_SettingsClass AClass, TkyxPersistent* AOwner);

  std::string Name() const { return FName; }
  // Takes effect only when a registered tool has exactly that identifier
  // (FindClass); then ToolClass follows. Any other text is ignored.
  void NameSet(const std::string& AValue);
  TToolClass ToolClass() const { return FToolClass; }
  // Name becomes the class's ToolId; the class must be registered
  // (ItemByClassGet's error otherwise).
  void ToolClassSet(TToolClass AValue);

protected:
  // An empty Name is not written.
  void DefaultsDefine() override;

private:
  std::string FName;
  TToolClass FToolClass = nullptr;
};

// The tool entries of the application settings, at most one per tool class.
// Published Items (a settings list of TTool_Settings) is stored only through
// TTools_Settings_PlainText_ClassHandler.
class TTools_Settings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTools_Settings, TkyxRTTI_Object_Default)
public:
  explicit TTools_Settings(TkyxPersistent* AOwner = nullptr);
  ~TTools_Settings() override;

  // A new entry of the registration's SettingsClass, owned by this object,
  // appended. AToolClass must be registered, and must not
  // have an entry yet (assertion).
  TTool_Settings* Add(TToolClass AToolClass);
  void Clear();
  // -1 when absent.
  int32_t IndexOf(TToolClass AToolClass) const;
  bool Find(TToolClass AToolClass, TTool_Settings*& AItem) const;
  // The entry of the class, added when missing.
  TTool_Settings* ItemGet(TToolClass AToolClass);
  int32_t Count() const;
  // EListError outside the list.
  TTool_Settings* ItemByIndexGet(int32_t AIndex) const;

  TkyxRTTI_PersistentObjectList* Items() const { return FItems; }

private:
  // The list's creation method: makes nothing, since an entry's class is
  // known only from its identifier (the class handler creates entries).
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AIndex);

  TkyxRTTI_PersistentObjectList* FItems = nullptr;
};

// The plain-text storage of TTools_Settings, registered at the start of the
// module "Tool"; it stores Items itself. Save: "Count" under the list's path
// when there are entries, then entry i under "<path>.<i>". Load: the count
// is read first (a count above CkyxRTTI_StoredCountMax raises
// EkyxRTTI_ObjectStorageError and leaves the list as it was), then the list
// is cleared and every entry whose Name a registered tool has exactly, and
// whose class has no entry yet, is created and read; others are skipped.
class TTools_Settings_PlainText_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TTools_Settings_PlainText_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  // {"Items"}, ignored by the general walk.
  std::vector<std::string> ObjectProperties() override;
  TkyxRTTI_ObjectPropertiesAction ObjectPropertiesAction() override;
};

// Registers the module "Tool" (group 2): its start registers the storage
// handler, its end frees the registry. Idempotent.
void Tool_UnitRegister();

}  // namespace kyx
