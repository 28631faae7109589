#pragma once
// The recently opened documents of one tool editor slot: an ordered list,
// the newest entry last, of at most CRecentOpenToolsCountMax entries, each
// with the document's path, when it was last opened or saved and, for a
// measuring tool, how many data lines it held then.
//
//   TRecentOpenTools* recents = slotSettings->Recents();
//   recents->Add(tool, "/home/ann/Documents/KyxStation/Tools/Hall.[zuq]magnitude");
//   recents->Update(tool, oldPath, newPath);        // after a rename
//   recents->ItemGet(recents->Count() - 1)->Name(); // "Hall"
//
// In a settings file the list is stored under the path of the property
// holding it: "<path>.Count", then each entry under "<path>.<index>".
// User-interface thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/DateTime.h"

namespace kyx {

class TTool;

// The most entries a recent list keeps.
inline constexpr int32_t CRecentOpenToolsCountMax = 30;

// One recently opened document. Published and stored: DateOpened (default
// 0), LinesCount (always written), Path (default empty).
class TRecentOpenTool : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TRecentOpenTool, TkyxRTTI_Object_Default)
public:
  explicit TRecentOpenTool(TkyxPersistent* AOwner = nullptr);

  TDateTime DateOpened() const { return FDateOpened; }
  // Announces "DateOpened".
  void DateOpenedSet(TDateTime AValue);
  int32_t LinesCount() const { return FLinesCount; }
  // Announces "LinesCount".
  void LinesCountSet(int32_t AValue);
  const std::string& Path() const { return FPath; }
  // Announces "Path".
  void PathSet(const std::string& AValue);

  // The file name of Path without its extension.
  std::string Name() const;
  // The folder of Path without its trailing separator.
  std::string Folder() const;

protected:
  void DefaultsDefine() override;

private:
  TDateTime FDateOpened;
  int32_t FLinesCount = 0;
  std::string FPath;
};

// The recent documents of a slot. Published Items: the entries, a list that
// owns them, created on first use.
class TRecentOpenTools : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TRecentOpenTools, TkyxRTTI_Object_Default)
public:
  explicit TRecentOpenTools(TkyxPersistent* AOwner = nullptr);
  ~TRecentOpenTools() override;

  TkyxRTTI_PersistentObjectList* Items() const;
  // 0 while the list does not exist.
  int32_t Count() const;

  // Removes an entry of the same path (letter case ignored), then appends a
  // new one: Path = APath, DateOpened = now and, for a measuring tool, the
  // number of its data lines; the oldest entries go while more than
  // CRecentOpenToolsCountMax remain. ATool may be nullptr.
  TRecentOpenTool* Add(const TTool* ATool, const std::string& APath);
  // The first entry of AOldPath (letter case ignored) takes ANewPath and,
  // for a measuring tool, its present number of data lines; DateOpened
  // stays. Nothing when no entry has that path.
  void Update(const TTool* ATool, const std::string& AOldPath, const std::string& ANewPath);
  // Removes, from the last entry to the first, every entry whose file does
  // not exist.
  void Cleanup();
  // The paths Cleanup checks, one per entry in entry order, appended to
  // APaths.
  void CleanupPathsAppend(std::vector<std::string>& APaths) const;
  // Cleanup with the answers already known: AExists[AFirst + i] tells
  // whether the file of entry i exists.
  void Cleanup(const std::vector<bool>& AExists, size_t AFirst);
  // Orders the entries by DateOpened, the oldest first; entries opened at
  // the same time keep their order.
  void Sort();
  // EListError "List Index out of bounds: %d" outside the entries, also
  // while the list does not exist.
  TRecentOpenTool* ItemGet(int32_t AIndex) const;
  // The first entry of APath, letter case ignored; -1 when none.
  int32_t IndexOf(const std::string& APath) const;

private:
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AIndex);

  mutable TkyxRTTI_PersistentObjectList* FItems = nullptr;
};

}  // namespace kyx
