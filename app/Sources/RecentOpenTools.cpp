/*
 * Keeps a list of documents in which position stands for age: Add appends and trims from the
 * front, and Sort rebuilds that order from the dates. The list object is made on first use by
 * Items, while Count reports 0 without making it. Cleanup and Sort use the list directly and rely
 * on Count having shown entries first. Cleaning up works in steps, first the paths, then one
 * answer per path, then the deletions, so the list must not change between them.
 */
#include "app/Sources/RecentOpenTools.h"

#include <algorithm>
#include <vector>

#include "app/Sources/Tool.h"
#include "app/Sources/ToolMeasurement.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {

// The number of data lines of a measuring tool; 0 for any other tool.
int32_t RecentToolLinesCountGet(const TTool* ATool) {
  // A null tool also gives 0, as dynamic_cast passes nullptr through.
  const auto* measuring = dynamic_cast<const TToolMeasurement*>(ATool);
  return measuring != nullptr ? measuring->DataLinesGet()->Count() : 0;
}

}  // namespace

// --- TRecentOpenTool --------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TRecentOpenTool) {
  b.Prop("DateOpened", &TRecentOpenTool::DateOpened, &TRecentOpenTool::DateOpenedSet);
  b.Prop("LinesCount", &TRecentOpenTool::LinesCount, &TRecentOpenTool::LinesCountSet);
  b.Prop("Path", &TRecentOpenTool::Path, &TRecentOpenTool::PathSet);
  // Name and Folder are worked out from Path, so they have no setter and are not stored.
  b.Prop("Name", &TRecentOpenTool::Name).Stored(false);
  b.Prop("Folder", &TRecentOpenTool::Folder).Stored(false);
}

TRecentOpenTool::TRecentOpenTool(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TRecentOpenTool::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("DateOpened", Variant(0.0));
  DefaultSet("Path", std::string());
}

void TRecentOpenTool::DateOpenedSet(TDateTime AValue) {
  // The setters pass the same property name as the class registration above, so the names have to
  // be changed together.
  PropertyUpdate("DateOpened", FDateOpened.Value, AValue.Value);
}

void TRecentOpenTool::LinesCountSet(int32_t AValue) { PropertyUpdate("LinesCount", FLinesCount, AValue); }

void TRecentOpenTool::PathSet(const std::string& AValue) { PropertyUpdate("Path", FPath, AValue); }

std::string TRecentOpenTool::Name() const {
  std::string folder, name, ext;
  PathSplitExt(FPath, folder, name, ext);
  return name;
}

std::string TRecentOpenTool::Folder() const {
  std::string folder, name;
  // "/Tools/" becomes "/Tools", while "/" alone has size 1 and stays.
  PathSplit(FPath, folder, name);
  // The root keeps its only separator.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// --- TRecentOpenTools -------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TRecentOpenTools) { b.Prop("Items", &TRecentOpenTools::Items); }

TRecentOpenTools::TRecentOpenTools(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

TRecentOpenTools::~TRecentOpenTools() {
  // Has no effect when the list was never made.
  delete FItems;
  FItems = nullptr;
}

// Given to the list in Items as its way to make an entry. The index does not matter, as every
// entry has the same class.
TkyxRTTI_Object_Default* TRecentOpenTools::ItemCreate(TkyxPersistent* AOwner, int32_t /*AIndex*/) {
  return Create<TRecentOpenTool>(AOwner);
}

TkyxRTTI_PersistentObjectList* TRecentOpenTools::Items() const {
  // Made on first use, also by readers (the storage reads the property).
  if (FItems == nullptr) {
    // The list needs a non-const owner and callback target, although a reader may be the one who
    // triggers its creation.
    auto* self = const_cast<TRecentOpenTools*>(this);
    FItems = Create<TkyxRTTI_PersistentObjectList>(
        self, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(self, &TRecentOpenTools::ItemCreate));
  }
  return FItems;
}

int32_t TRecentOpenTools::Count() const { return FItems != nullptr ? FItems->CountGet() : 0; }

TRecentOpenTool* TRecentOpenTools::ItemGet(int32_t AIndex) const {
  // The list is tested first, since it may not exist yet.
  if (FItems == nullptr || AIndex < 0 || AIndex >= FItems->CountGet())
    throw EListError(Format("List Index out of bounds: %d", {AIndex}));
  // The cast relies on Add and ItemCreate putting nothing but TRecentOpenTool into the list.
  return static_cast<TRecentOpenTool*>(FItems->ItemTGet(AIndex));
}

int32_t TRecentOpenTools::IndexOf(const std::string& APath) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(ItemGet(i)->Path(), APath)) return i;
  return -1;
}

TRecentOpenTool* TRecentOpenTools::Add(const TTool* ATool, const std::string& APath) {
  TkyxRTTI_PersistentObjectList* items = Items();
  const int32_t index = IndexOf(APath);
  // Removed before the append, so reopening moves a document to the end. In a full list of 30 a
  // known path goes to 29 and back to 30, while a new one reaches 31 and pushes out entry 0.
  if (index >= 0) items->Delete(index);
  TRecentOpenTool* item = Create<TRecentOpenTool>(this);
  detail::ToolListItemAppend(items, item, [&] {
    item->PathSet(APath);
    item->DateOpenedSet(Now());
    item->LinesCountSet(RecentToolLinesCountGet(ATool));
  });
  while (items->CountGet() > CRecentOpenToolsCountMax) items->Delete(0);
  return item;
}

void TRecentOpenTools::Update(const TTool* ATool, const std::string& AOldPath, const std::string& ANewPath) {
  const int32_t index = IndexOf(AOldPath);
  if (index < 0) return;
  TRecentOpenTool* item = ItemGet(index);
  // The entry keeps its position as well as its date, so a rename does not make it newer.
  item->PathSet(ANewPath);
  item->LinesCountSet(RecentToolLinesCountGet(ATool));
}

void TRecentOpenTools::Cleanup() {
  std::vector<std::string> paths;
  CleanupPathsAppend(paths);
  // The vector holds this list's paths alone, so the answers start at 0.
  Cleanup(FilesExist(paths), 0);
}

// Appending lets several lists share one query. If the vector already holds 3 paths, this list's
// answers begin at AFirst = 3.
void TRecentOpenTools::CleanupPathsAppend(std::vector<std::string>& APaths) const {
  for (int32_t i = 0; i < Count(); ++i) APaths.push_back(LongPathPrefixAdd(ItemGet(i)->Path()));
}

void TRecentOpenTools::Cleanup(const std::vector<bool>& AExists, size_t AFirst) {
  // Going backwards keeps the lower indexes valid after a deletion, so entry i still matches its
  // answer.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (!AExists[AFirst + static_cast<size_t>(i)]) FItems->Delete(i);
}

void TRecentOpenTools::Sort() {
  // Also keeps the code below from using a list that does not exist.
  if (Count() < 2) return;
  std::vector<TRecentOpenTool*> order;
  for (int32_t i = 0; i < Count(); ++i) order.push_back(ItemGet(i));
  std::stable_sort(order.begin(), order.end(), [](const TRecentOpenTool* A, const TRecentOpenTool* B) {
    return A->DateOpened().Value < B->DateOpened().Value;
  });
  for (int32_t i = 0; i < static_cast<int32_t>(order.size()); ++i) {
    // Looked up anew each time because earlier moves shift the entries. Dates 3, 1, 2 become 1, 3,
    // 2 and then 1, 2, 3.
    const int32_t at = FItems->IndexOf(order[static_cast<size_t>(i)]);
    if (at != i) FItems->Move(at, i);
  }
}

}  // namespace kyx
