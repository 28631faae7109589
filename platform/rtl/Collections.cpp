/*
 * Keeps items and their collection linked in both directions: InsertItem and RemoveItem change the
 * collection's ordered pointer list and the item's back pointer together. Add builds an item
 * through the class factory and lets the item's Create join the collection. Deleting an item ends
 * in RemoveItem, which takes it off the list, so callers need not erase it themselves. Changes are
 * announced through Notify and Update, and a nested counter holds Update back until the outermost
 * EndUpdate.
 */
#include "platform/rtl/Collections.h"

#include <algorithm>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

[[noreturn]] void CollectionIndexError(int32_t AIndex) {
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

}  // namespace

KYX_IMPLEMENT_CLASS(TCollectionItem) {}
KYX_IMPLEMENT_CLASS(TCollection) {}
KYX_IMPLEMENT_CLASS(TOwnedCollection) {}

// --- TCollectionItem -------------------------------------------------------

TCollectionItem::~TCollectionItem() {
  if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::Create(TCollection* ACollection) { SetCollection(ACollection); }

void TCollectionItem::BeforeDestruction() {
  SetCollection(nullptr);
  TPersistent::BeforeDestruction();
}

void TCollectionItem::SetCollection(TCollection* AValue) {
  if (FCollection == AValue) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (AValue) AValue->InsertItem(this);
}

int32_t TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  const auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int32_t>(it - items.begin());
}

void TCollectionItem::SetIndex(int32_t AValue) {
  const int32_t current = Index();
  if (current < 0 || current == AValue) return;
  auto& items = FCollection->FItems;
  // The limit is the count before the erase below, so the highest target is the end of the
  // shortened list: in A, B, C, moving A to 2 leaves B, C and inserts at 2, giving B, C, A.
  if (AValue < 0 || AValue >= static_cast<int32_t>(items.size())) CollectionIndexError(AValue);
  items.erase(items.begin() + current);
  items.insert(items.begin() + AValue, this);
  Changed(true);
}

std::string TCollectionItem::DisplayName() { return ClassName(); }

void TCollectionItem::SetDisplayName(const std::string&) { Changed(false); }

std::string TCollectionItem::GetNamePath() {
  if (!FCollection) return ClassName();
  return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

TPersistent* TCollectionItem::GetOwner() { return FCollection; }

void TCollectionItem::Changed(bool AAllItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(AAllItems ? nullptr : this);
}

// --- TCollection -----------------------------------------------------------

TCollection::TCollection(TClass AItemClass) : FItemClass(AItemClass) {
  KYX_ASSERT_MSG(AItemClass && AItemClass->InheritsFrom(TCollectionItem::StaticClass()),
                 "The item class of a collection must be a collection item class");
}

TCollection::~TCollection() {
  // Clear raises the count from 1 to 2 and back to 1, so the zero that Changed waits for is not
  // reached.
  FUpdateCount = 1;
  Clear();
}

void TCollection::BeforeDestruction() {
  // No Update calls while the collection goes.
  FUpdateCount = 1;
  Clear();
  TPersistent::BeforeDestruction();
}

TCollectionItem* TCollection::Items(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) CollectionIndexError(AIndex);
  return FItems[static_cast<size_t>(AIndex)];
}

void TCollection::SetItems(int32_t AIndex, TCollectionItem* AValue) { Items(AIndex)->Assign(AValue); }

TCollectionItem* TCollection::Add() {
  KYX_ASSERT_MSG(FItemClass->CanCreate(), "The item class of a collection must be creatable");
  TObject* made = FItemClass->Create(nullptr);
  auto* item = dynamic_cast<TCollectionItem*>(made);
  if (!item) {
    delete made;
    KYX_ASSERT_MSG(false, "The item class of a collection must make collection items");
  }
  // If Create throws after the item has joined, deleting it also takes it off the list, because
  // its destructor calls RemoveItem.
  try {
    item->Create(this);
  } catch (...) {
    delete item;
    throw;
  }
  return item;
}

TCollectionItem* TCollection::Insert(int32_t AIndex) {
  // Checked before Add, so a bad index leaves the list untouched. With three items, index 3 is
  // allowed: the new item already stands there after Add, and SetIndex returns at once.
  if (AIndex < 0 || AIndex > Count()) CollectionIndexError(AIndex);
  TCollectionItem* item = Add();
  item->SetIndex(AIndex);
  return item;
}

void TCollection::Delete(int32_t AIndex) {
  TCollectionItem* item = Items(AIndex);
  // The item is still listed here; cnExtracting follows from RemoveItem once the delete runs.
  Notify(item, cnDeleting);
  delete item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  // Each delete shortens FItems through RemoveItem, which is what ends the loop. Delete is not
  // used, so no cnDeleting is sent here.
  BeginUpdate();
  try {
    while (!FItems.empty()) delete FItems.back();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  Changed();
}

TCollectionItem* TCollection::FindItemID(int32_t AID) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == AID) return item;
  return nullptr;
}

void TCollection::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TCollection*>(ASource)) {
    // Clearing first would lose the items that are to be copied.
    if (source == this) return;
    BeginUpdate();
    try {
      Clear();
      // Copies get fresh IDs, since Clear does not reset FNextID: if IDs 0 to 2 were given before,
      // two copied items get 3 and 4.
      for (int32_t i = 0; i < source->Count(); ++i) Add()->Assign(source->Items(i));
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(ASource);
}

std::string TCollection::GetNamePath() {
  TPersistent* owner = GetOwner();
  if (!owner) return ClassName();
  const std::string path = owner->GetNamePath();
  if (path.empty()) return ClassName();
  const std::string prop = PropName();
  if (prop.empty()) return ClassName();
  return path + "." + prop;
}

std::string TCollection::PropName() {
  TPersistent* owner = GetOwner();
  // A name found once is kept and ends later searches; while none is found, each call searches
  // again.
  if (!FPropName.empty() || !owner) return FPropName;
  for (const TPropInfo* prop : GetPropInfos(owner->ClassType())) {
    const TTypeInfo* type = prop->PropType();
    if (type && type->Kind == tkClass && prop->HasGetter() && GetObjectProp(owner, prop) == this) FPropName = prop->Name;
  }
  return FPropName;
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* AItem) {
  // Tested before the list changes, so a refused item is never listed.
  if (!AItem->InheritsFrom(FItemClass)) throw EListError("Invalid property value");
  FItems.push_back(AItem);
  AItem->FCollection = this;
  AItem->FID = FNextID++;
  Notify(AItem, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
  // Sent while the item is still listed and linked, so a handler can read its Index and ID.
  Notify(AItem, cnExtracting);
  const auto it = std::find(FItems.begin(), FItems.end(), AItem);
  if (it != FItems.end()) FItems.erase(it);
  AItem->FCollection = nullptr;
  Changed();
}

}  // namespace kyx
