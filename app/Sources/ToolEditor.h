#pragma once
// The tool editor: one slot per registered tool class, each holding the
// document open in it, the path of that document, whether the document is
// new or on disk, whether it changed since it was opened or saved, and a
// settings file of its own with the last document path and the recently
// opened documents.
//
//   TToolEditor* editor = Create<TToolEditor>(entry);   // slots made, their settings read
//   editor->OnToolLoadSet(TToolEditorToolEvent::Of(shell, &TShell::ToolLoaded));
//   editor->LastToolSet("Magnitude");                   // selects the slot, opens its document
//   TToolEditorSlot* slot = editor->Slots()->Selected();
//   slot->Tool()->NameSet("Hall");
//   slot->Save();                                       // "Hall.[zuq]magnitude", old file removed
//   editor->Save();                                     // the slots' settings files
//
// A slot's settings file is "<ToolId>.[zuq]tool" in the product folder
// under the user's documents. User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "app/Sources/RecentOpenTools.h"
#include "app/Sources/Tool.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TToolEditorSlots;

// Where a slot's path comes from.
enum TToolEditorSlotPathKind : uint8_t {
  // A generated default path; the document was never saved.
  tepkNew,
  // The document was opened from or saved to its path.
  tepkExisting,
};

// A handler that receives a slot's tool.
using TToolEditorToolEvent = TMethod<void(TTool* ATool)>;

// The extension of a slot's settings file.
extern const char* const CToolEditorSlotSettingsFileExt;

// --- Slot settings --------------------------------------------------------------------------

// The settings file of one slot. Published and stored: Recents (owned,
// created on first use), ToolPath (default empty).
class TToolEditorSlot_Settings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TToolEditorSlot_Settings, TkyxRTTI_Object_Default)
public:
  // AToolFileExt: the extension of the slot's documents; when given, a
  // loaded ToolPath or recent entry whose path does not end in it is
  // dropped (letter case ignored).
  explicit TToolEditorSlot_Settings(TkyxPersistent* AOwner = nullptr, std::string AToolFileExt = std::string());
  ~TToolEditorSlot_Settings() override;

  TRecentOpenTools* Recents() const;
  const std::string& ToolPath() const { return FToolPath; }
  // Announces "ToolPath".
  void ToolPathSet(const std::string& AValue);
  const std::string& ToolFileExt() const { return FToolFileExt; }

  // Set by every change announced while the notifications are not locked;
  // cleared by Load and Save.
  bool Modified() const { return FModified; }
  void ModifiedSet(bool AValue) { FModified = AValue; }

  // Reads the settings from AFilePath (a missing file leaves them as they
  // are), drops paths without the document extension, removes the recent
  // entries whose files are gone, orders the rest by the time they were
  // opened (the newest CRecentOpenToolsCountMax kept) and clears Modified.
  // A file that cannot be read, or that lists more recent entries than
  // CRecentOpenToolsCountMax, raises the storage's error before any entry
  // is made, the settings as they were.
  void Load(const std::string& AFilePath);
  // Writes the settings (sorted lines, the file replaced atomically) and
  // clears Modified.
  void Save(const std::string& AFilePath);

protected:
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  friend class TToolEditorSlots;
  // Load in two halves, so that the slots check all their documents at
  // once: the file's contents and the paths kept, then the recent entries
  // settled with the existence of their files given (AExists[AFirst + i]
  // for entry i) and Modified cleared.
  // AKeptOnFailure: a load that fails part-way puts the values back as
  // they were before it (Load); the start does without, as it empties a
  // slot whose file fails anyway.
  void FileRead(const std::string& AFilePath, bool AKeptOnFailure);
  void RecentsSettle(const std::vector<bool>& AExists, size_t AFirst);

  mutable TRecentOpenTools* FRecents = nullptr;
  std::string FToolPath;
  std::string FToolFileExt;
  bool FModified = false;
};

// --- Slot -----------------------------------------------------------------------------------

// The document of one tool class in the editor. Nothing of a slot is stored.
class TToolEditorSlot : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TToolEditorSlot, TkyxRTTI_Object_Default)
public:
  // AToolClass must be registered (ItemByClassGet's error otherwise).
  explicit TToolEditorSlot(TToolClass AToolClass);
  // Frees the tool (without Closing) and the settings.
  ~TToolEditorSlot() override;

  TToolClass ToolClass() const { return FToolClass; }
  TToolEditorSlot_Settings* Settings() const { return FSettings; }
  // The registration's file-dialog filter.
  std::string DialogFilesFilter() const;
  // The slot's settings file: "<ToolId>.[zuq]tool" in the product folder
  // under the user's documents.
  std::string SettingsFilePathGet() const;

  // The tool, created on first use: loaded from Path when there is one
  // (a missing file gives a tool of default values named after the file),
  // else made by New; the tool-load handler then receives it. Nothing of
  // this marks the slot modified.
  TTool* Tool();
  // The tool when it exists; never creates one.
  TTool* ToolExisting() const { return FTool; }

  // The stored path, or the default path (Tools folder, DefaultName,
  // FileExt) while none is stored.
  std::string Path() const;
  // Stores the path, sets Settings.ToolPath to it, and names an existing
  // tool after the file (without announcing it).
  void PathSet(const std::string& AValue);
  TToolEditorSlotPathKind PathKind() const { return FPathKind; }
  void PathKindSet(TToolEditorSlotPathKind AValue) { FPathKind = AValue; }

  // Set by every change announced while the slot's notifications are not
  // locked, changes of its tool included.
  bool Modified() const { return FModified; }
  void ModifiedSet(bool AValue) { FModified = AValue; }

  // The slot's settings file could not be read at start: it is kept as it
  // is, and the slot's settings are not written over it.
  bool SettingsFileKept() const { return FSettingsFileKept; }

  void OnToolActivateSet(TToolEditorToolEvent AValue) { FOnToolActivate = AValue; }
  void OnToolDeactivateSet(TToolEditorToolEvent AValue) { FOnToolDeactivate = AValue; }
  void OnToolLoadSet(TToolEditorToolEvent AValue) { FOnToolLoad = AValue; }

  // Makes sure the tool exists, then gives it to the tool-activate handler.
  void Activate();
  // Gives the tool (created when missing) to the tool-deactivate handler.
  void Deactivate();
  // The tool's Closing, then the tool is freed; Modified cleared.
  void Close();
  // A fresh document at the first free name path (" (n)" numbering).
  void New();
  // Opens the document at APath and lists it among the recent documents.
  // A document that cannot be read raises; the slot is left without a tool,
  // its path, path kind and Settings.ToolPath as they were.
  void Open(const std::string& APath);
  // Writes the document. When the tool was renamed it goes to the name
  // path (the first free " (n)" when another file holds that name, the part
  // before the number shortened to keep a whole tool name; the slot's own
  // file counts as free; the tool's Name follows), and the old file is
  // removed afterwards when it has the document extension and is not the
  // file just written. The recent entry follows the path.
  void Save();
  // Writes the document to APath, which becomes the slot's path; the
  // tool-load handler receives the tool.
  void SaveAs(const std::string& APath);
  // Drops the changes: a new document is made anew, an existing one read
  // again from its path.
  void CancelChanges();

  // The folder of Path, then the tool's Name (the registration's
  // DefaultName without a tool), then the document extension.
  std::string NamePathGet() const;

  // Locks the change notifications of the slot, then of its settings;
  // Unlock in the reverse order.
  void Lock();
  void Unlock();

protected:
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  const TToolRegistration* RegistrationGet() const;
  std::string DefaultPathGet() const;

  TToolClass FToolClass;
  TToolEditorSlot_Settings* FSettings = nullptr;
  TTool* FTool = nullptr;
  std::string FPath;
  TToolEditorSlotPathKind FPathKind = tepkNew;
  bool FModified = false;
  bool FSettingsFileKept = false;
  TToolEditorToolEvent FOnToolActivate;
  TToolEditorToolEvent FOnToolDeactivate;
  TToolEditorToolEvent FOnToolLoad;
  friend class TToolEditorSlots;
};

// --- Slots ----------------------------------------------------------------------------------

// One slot per registered tool class, in registry order.
class TToolEditorSlots : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TToolEditorSlots, TkyxRTTI_Object_Default)
public:
  explicit TToolEditorSlots(TkyxPersistent* AOwner = nullptr);
  ~TToolEditorSlots() override;

  // Makes one slot per registration of ARegistrations, in its order (the
  // slots made before are freed).
  void Init(const TToolRegistrations* ARegistrations);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // EListError outside the slots.
  TToolEditorSlot* ItemByIndexGet(int32_t AIndex) const;
  bool Find(TToolClass AToolClass, TToolEditorSlot*& ASlot) const;
  // Selects AToolClass (given, and TTool or a descendant: assertions) and
  // returns Selected.
  TToolEditorSlot* ItemGet(TToolClass AToolClass);
  // The slot of the selected class; nullptr when nothing is selected or no
  // slot has that class.
  TToolEditorSlot* Selected();
  TToolClass SelectedClass() const { return FSelectedClass; }

  // Any slot is modified.
  bool Modified() const;
  // Sets every slot's flag.
  void ModifiedSet(bool AValue);

  // Reads every slot's settings file; a slot whose ToolPath names an
  // existing file takes it as an existing document, any other starts new.
  // A file that cannot be read goes to the application's exception handler;
  // its slot starts new without recent entries and keeps the file
  // (SettingsFileKept). No tool is created.
  void SettingsLoad();
  // For each slot with a tool whose ToolPath is not its name path, ToolPath
  // becomes the name path, unless another document holds that name (the
  // slot's own path stays); modified settings are written to their files,
  // except over a file kept at start.
  void SettingsSave();

private:
  void Clear();

  std::vector<TToolEditorSlot*> FItems;
  TToolClass FSelectedClass = nullptr;
  TToolEditorSlot* FSelected = nullptr;
};

// --- Editor ---------------------------------------------------------------------------------

// The editor of the application entry. Its slots are made and their
// settings read right after construction.
class TToolEditor : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TToolEditor, TkyxRTTI_Object_Default)
public:
  explicit TToolEditor(TkyxPersistent* AOwner = nullptr);
  ~TToolEditor() override;
  void AfterConstruction() override;

  // Created on first use.
  TToolEditorSlots* Slots() const;

  // The ToolId of the selected class; empty when nothing is selected or the
  // selected class is not registered.
  std::string LastTool() const;
  // An identifier that a registered tool has exactly selects that tool's
  // slot and creates its tool (reading its document; a document that cannot
  // be read goes to the application's exception handler and leaves the slot
  // without a tool); any other text changes nothing.
  void LastToolSet(const std::string& AValue);

  // Each copies the handler into every slot.
  void OnToolActivateSet(TToolEditorToolEvent AValue);
  void OnToolDeactivateSet(TToolEditorToolEvent AValue);
  void OnToolLoadSet(TToolEditorToolEvent AValue);

  // Writes the settings of every slot (not the documents).
  void Save();

private:
  mutable TToolEditorSlots* FSlots = nullptr;
};

}  // namespace kyx
