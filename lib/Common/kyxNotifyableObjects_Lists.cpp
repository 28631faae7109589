/*
 * Provides object lists that announce what enters and leaves them, with a name index, an item
 * reference and enumerators built on top. TkyxObjectList turns its Notify calls into subscriptions
 * and announcements; TkyxPersistentObjectList owns such a list and announces its changes as its
 * own through ItemChanged. TkyxNamedObjectList extends that handler to keep its index in step, and
 * an item reference listens to the list to let go of an item that leaves. Free notifications clear
 * the pointers to objects that end first. Teardown frees the items while the handlers and lists
 * they report to still exist.
 */
#include "lib/Common/kyxNotifyableObjects_Lists.h"

#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

namespace {

const std::string SItemAdded = "ItemAdded";
const std::string SItemExtracted = "ItemExtracted";

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxObjectList) {}
KYX_IMPLEMENT_CLASS(TkyxPersistentObjectList) {}
KYX_IMPLEMENT_CLASS(TkyxPersistentObjectList_ItemReference) {
  b.Prop("Id", &TkyxPersistentObjectList_ItemReference::Id, &TkyxPersistentObjectList_ItemReference::IdSet);
}
KYX_IMPLEMENT_CLASS(TkyxNamedPersistent) {
  b.Prop("Name", &TkyxNamedPersistent::Name, &TkyxNamedPersistent::NameSet);
}
KYX_IMPLEMENT_CLASS(TkyxNamedObjectList) {}
KYX_IMPLEMENT_CLASS(TkyxEnumObjects_ObjectList) {}

// --- TkyxObjectList -------------------------------------------------------------

TkyxObjectList::TkyxObjectList(bool AOwnsObjects)
    : TObjectList(AOwnsObjects), TkyxNotificationLists(this, kyxnkObjectList) {}

TkyxObjectList::~TkyxObjectList() {
  InDestroySet();
  // Here, not in ~TList: only now are Notify and the lists still reachable.
  Clear();
  // Only after Clear, whose departing items are announced through these lists.
  NotificationListsFree();
}

void TkyxObjectList::BeforeDestruction() {
  InDestroySet();
  TObjectList::BeforeDestruction();
}

void TkyxObjectList::Clear() {
  // Owned items leave one at a time from the end, so the indices still to come stay valid: with
  // three items, 2, 1, 0. The base call afterwards empties a list that does not own its items.
  if (OwnsObjects())
    for (int32_t i = Count() - 1; i >= 0; --i) Delete(i);
  TObjectList::Clear();
}

void TkyxObjectList::PropertyChangeNotify(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
  PropertyChanged(AInitiator, APropertyName);
}

void TkyxObjectList::Notify(void* APtr, TListNotification AAction) {
  // Entries are stored as TObject pointers and must be put in as such, since a cast back from
  // void* adjusts nothing.
  TObject* item = static_cast<TObject*>(APtr);
  // Counts how often an object is listed, before anyone is told. An object added twice stands at
  // 2; its first removal leaves 1, its second erases the entry.
  if (AAction == lnAdded) {
    ++FOccurrences[item];
  } else {
    const auto it = FOccurrences.find(item);
    if (it != FOccurrences.end() && --it->second <= 0) FOccurrences.erase(it);
  }
  if (AAction == lnExtracted || AAction == lnDeleted) {
    // An item listed twice keeps its subscription until its last occurrence
    // leaves, so that freeing it elsewhere still takes it out.
    if (!Contains(item)) FreeNotificationRemoveFrom(item, this);
    try {
      PropertyChanged(item, SItemExtracted);
    } catch (...) {
      // A deleted item has left the list already: it must still be freed.
      TObjectList::Notify(APtr, AAction);
      throw;
    }
  }
  // A deleted item that the list owns is freed in this call, so the announcement above still hands
  // observers a living initiator.
  TObjectList::Notify(APtr, AAction);
  if (AAction == lnAdded) {
    // Subscribed before the announcement, so that an item freed by an observer in response is
    // already taken out through ItemFreed.
    FreeNotificationAddTo(item, TNotifyEvent::Of(this, &TkyxObjectList::ItemFreed));
    PropertyChanged(item, SItemAdded);
  }
}

// Extracts instead of deleting, because the sender is already on its way out and must not be freed
// again. The loop takes out all occurrences of an object listed more than once.
void TkyxObjectList::ItemFreed(TObject* Sender) {
  while (Contains(Sender)) Extract(Sender);
}

// --- TkyxPersistentObjectList ------------------------------------------------------

TkyxPersistentObjectList::TkyxPersistentObjectList() : TkyxPersistentObjectList(true) {}

TkyxPersistentObjectList::TkyxPersistentObjectList(bool AOwnsObjects) : FItems(Create<TkyxObjectList>(AOwnsObjects)) {}

TkyxPersistentObjectList::~TkyxPersistentObjectList() { ItemsFree(); }

void TkyxPersistentObjectList::AfterConstruction() {
  TkyxPersistent::AfterConstruction();
  // Registered with this object's free list, so the registration ends with this object. The member
  // pointer reaches an override of ItemChanged in a descendant, which is how the named list gets
  // to maintain its index.
  FItems->PropertyChangeNotifications()->Add(
      this, FreeNotifications(), TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistentObjectList::ItemChanged));
  // -1 means that no position is asked for, and Add appends.
  FItemBeingAdded_Position = -1;
}

void TkyxPersistentObjectList::BeforeDestruction() {
  TkyxPersistent::BeforeDestruction();
  // While every override can still be reached: descendants hear their items leave.
  ItemsFree();
}

// Clears the field before deleting, so that handlers called while the items leave find an empty
// list (count 0, index -1) and not one half torn down. It also makes a repeated call harmless:
// BeforeDestruction and the destructors both come here, and the later ones delete nullptr.
void TkyxPersistentObjectList::ItemsFree() {
  TkyxObjectList* items = FItems;
  FItems = nullptr;
  delete items;
}

int32_t TkyxPersistentObjectList::Add(TObject* AItem) {
  // The inner list could hold an object twice; this one refuses it, so an item has one position.
  KYX_ASSERT(!Contains(AItem));
  TkyxObjectList* items = ItemsGet();
  // The requested position counts only inside the present range: with three items, 1 inserts
  // before the second, while 3 or -1 appends. During assigning and loading it is ignored, so that
  // items keep the order in which they arrive.
  if (FItemBeingAdded_Position >= 0 && FItemBeingAdded_Position < items->Count() && State() != kyxposAssigning &&
      State() != kyxposLoading) {
    const int32_t position = FItemBeingAdded_Position;
    items->Insert(position, AItem);
    return position;
  }
  return items->Add(AItem);
}

void TkyxPersistentObjectList::Clear() {
  if (FItems) FItems->Clear();
}

// This and the lookups below accept a missing inner list, since they can be called while ItemsFree
// is at work. Move and Sort go through ItemsGet instead, which asserts that the list is there.
int32_t TkyxPersistentObjectList::CountGet() const { return FItems ? FItems->Count() : 0; }

int32_t TkyxPersistentObjectList::IndexOf(TObject* AItem) const { return FItems ? FItems->IndexOf(AItem) : -1; }

bool TkyxPersistentObjectList::Contains(TObject* AItem) const { return FItems != nullptr && FItems->Contains(AItem); }

TObject* TkyxPersistentObjectList::Extract(TObject* AItem) { return FItems ? FItems->Extract(AItem) : nullptr; }

int32_t TkyxPersistentObjectList::Remove(TObject* AItem) { return FItems ? FItems->Remove(AItem) : -1; }

void TkyxPersistentObjectList::Move(int32_t CurIndex, int32_t NewIndex) { ItemsGet()->Move(CurIndex, NewIndex); }

void TkyxPersistentObjectList::Sort(const std::function<int(TObject*, TObject*)>& ACompare) {
  ItemsGet()->Sort(
      [&](void* A, void* B) { return ACompare(static_cast<TObject*>(A), static_cast<TObject*>(B)); });
}

void TkyxPersistentObjectList::Delete(int32_t Index) {
  // Without an inner list no index can be valid, so the caller gets a list error here, as in
  // ItemGet.
  if (!FItems) throw EListError(Format("%s.Delete(%d): list index out of bounds", {ClassName(), Index}));
  FItems->Delete(Index);
}

TObject* TkyxPersistentObjectList::ItemGet(int32_t AIndex) const {
  if (!FItems) throw EListError(Format("List Index out of bounds: %d", {AIndex}));
  return FItems->Items(AIndex);
}

TkyxObjectList* TkyxPersistentObjectList::ItemsGet() const {
  KYX_ASSERT(FItems != nullptr);
  return FItems;
}

// Observers see this list as the sender, while the initiator remains the object that was added,
// removed or changed.
void TkyxPersistentObjectList::ItemChanged(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
  PropertyChanged(AInitiator, APropertyName);
}

// --- TkyxPersistentObjectList_ItemReference -------------------------------------------

TkyxPersistentObjectList_ItemReference::TkyxPersistentObjectList_ItemReference(TkyxPersistentObjectList* AList)
    : FList(AList) {
  KYX_ASSERT(AList != nullptr);
}

TkyxPersistentObjectList_ItemReference::~TkyxPersistentObjectList_ItemReference() {
  // The subscriptions end with this object's free list (their back links).
}

void TkyxPersistentObjectList_ItemReference::AfterConstruction() {
  TkyxPersistent::AfterConstruction();
  if (!FList) return;
  // Two subscriptions are needed: the change list tells when the item leaves a list that lives on,
  // the free list when the whole list goes.
  PropertyChangeNotificationAddTo(
      FList, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistentObjectList_ItemReference::ListChanged));
  FreeNotificationAddTo(FList, TNotifyEvent::Of(this, &TkyxPersistentObjectList_ItemReference::ListFreed));
}

TObject* TkyxPersistentObjectList_ItemReference::InstanceObject() const {
  KYX_ASSERT(IsValid());
  return FInstance;
}

void TkyxPersistentObjectList_ItemReference::InstanceObjectSet(TObject* AValue) {
  if (FInstance == AValue) return;
  TObject* old = FInstance;
  // The old object may be the very one being destroyed; its free list is then left alone.
  if (old && !EkyxDestroyInProgress::Check(old)) FreeNotificationRemoveFrom(old, this);
  FInstance = AValue;
  if (AValue)
    FreeNotificationAddTo(AValue, TNotifyEvent::Of(this, &TkyxPersistentObjectList_ItemReference::InstanceFreed));
  // "IsValid" is announced only when the reference turns from empty to set or back. Going from
  // item A to item B announces "Instance" alone; going from nullptr to B announces both.
  if ((old != nullptr) != (AValue != nullptr)) PropertyChanged("IsValid");
  PropertyChanged("Instance");
}

// The Id is the item's present position, looked up at each call and not stored. An item at 2
// answers 1 once the item at 0 is removed. The assertion holds the rule that a valid reference
// points into its own list.
int32_t TkyxPersistentObjectList_ItemReference::Id() const {
  if (!IsValid()) return -1;
  const int32_t result = FList->IndexOf(FInstance);
  KYX_ASSERT(result >= 0);
  return result;
}

void TkyxPersistentObjectList_ItemReference::IdSet(int32_t AValue) {
  // -1 is what Id returns for an empty reference, so writing back a value that was read restores
  // that state too.
  if (AValue == -1) {
    InstanceObjectSet(nullptr);
    return;
  }
  KYX_ASSERT(FList != nullptr);
  // The item is looked up first, so an index that the list refuses leaves the current reference as
  // it was.
  InstanceObjectSet(FList->ItemGet(AValue));
}

void TkyxPersistentObjectList_ItemReference::ListChanged(TObject*, TObject*, TObject* AInitiator,
                                                         const std::string& APropertyName) {
  static const TkyxPropertyNames names{SItemAdded, SItemExtracted};
  // The result is a position in names: 1 stands for "ItemExtracted" and empties the reference, 0
  // for "ItemAdded" and changes nothing.
  if (PropertyChangeNameIndexOfC(FInstance, AInitiator, names, APropertyName) == 1) InstanceObjectSet(nullptr);
}

void TkyxPersistentObjectList_ItemReference::ListFreed(TObject* Sender) {
  if (Sender != FList) return;
  // An item can outlive a list that does not own it, so the subscription on it is withdrawn here.
  if (FInstance && !EkyxDestroyInProgress::Check(FInstance)) FreeNotificationRemoveFrom(FInstance, this);
  // Both pointers are cleared before the announcement, so that handlers find the reference already
  // empty.
  FList = nullptr;
  FInstance = nullptr;
  PropertiesChanged({"Instance", "IsValid"});
}

void TkyxPersistentObjectList_ItemReference::InstanceFreed(TObject* Sender) {
  // Ignores an object that this reference no longer points to. Nothing is withdrawn from the
  // sender, whose own free list is making this call.
  if (Sender != FInstance) return;
  FInstance = nullptr;
  PropertiesChanged({"Instance", "IsValid"});
}

// --- TkyxNamedPersistent -------------------------------------------------------------

void TkyxNamedPersistent::NameSet(const std::string& AValue) {
  // A name is a key in named lists: a rename they refuse must not stick.
  PropertyUpdate("Name", FName, AValue, kyxpunfaAbort);
}

// --- TkyxNamedObjectList --------------------------------------------------------------

// Watches the listed items' changes so that their entries follow renames. It
// registers with a free list of its own, so that its registrations end with it.
class TkyxNamedObjectList::TNameWatch : public TObject {
public:
  explicit TNameWatch(TkyxNamedObjectList* AList) : FList(AList), FFreeNotifications(new TkyxFreeNotifications(this)) {}
  ~TNameWatch() override { delete FFreeNotifications; }

  void Watch(TObject* AItem) {
    // An item without a change list is not watched, so its entry stays under the name it was added
    // with.
    TkyxPropertyChangeNotifications* list = PropertyChangeNotificationsOf(AItem, true);
    if (list && !list->Exists(this))
      list->Add(this, FFreeNotifications, TkyxPropertyChangeNotifyEvent::Of(this, &TNameWatch::ItemChanged));
  }
  void Unwatch(TObject* AItem) {
    if (TkyxPropertyChangeNotifications* list = PropertyChangeNotificationsOf(AItem, true)) list->Delete(this, true);
  }

private:
  // Reacts to a change of any property, since OnItemName may build the name from anything;
  // NameRefresh returns early when the name is the same. The sender is the listed item, whereas
  // the initiator could be an object inside it.
  void ItemChanged(TObject* ASender, TObject*, TObject*, const std::string&) { FList->NameRefresh(ASender); }

  TkyxNamedObjectList* FList;
  TkyxFreeNotifications* FFreeNotifications;
};

TkyxNamedObjectList::TkyxNamedObjectList() : TkyxNamedObjectList(true) {}

TkyxNamedObjectList::TkyxNamedObjectList(bool AOwnsObjects)
    : TkyxPersistentObjectList(AOwnsObjects), FNameWatch(new TNameWatch(this)) {}

TkyxNamedObjectList::~TkyxNamedObjectList() {
  // The items go first: their departure still runs through NameRemove, which uses both the index
  // and the watch deleted below.
  ItemsFree();
  delete FNames;
  delete FNameWatch;
}

TStringList* TkyxNamedObjectList::NamesGet() const {
  // Made on first use. Sorting with dupError makes AddObject raise on a name already present, and
  // without case sensitivity "Abc" and "abc" count as the same name.
  if (!FNames) {
    FNames = new TStringList();
    FNames->SetSorted(true);
    FNames->SetDuplicates(dupError);
    FNames->SetCaseSensitive(false);
  }
  return FNames;
}

TkyxNamedPersistent* TkyxNamedObjectList::AddNew(const std::string& AName, TkyxNamedPersistentClass AClass) {
  TClass itemClass = AClass ? AClass : FItemClassDefault;
  KYX_ASSERT(itemClass != nullptr);
  TObject* created = itemClass->Create();
  auto* item = dynamic_cast<TkyxNamedPersistent*>(created);
  if (!item) {
    delete created;
    KYX_ASSERT_MSG(false, "The item class of a named list must make named items");
  }
  // The name is set before the item joins, so that it is indexed under its final name at once.
  try {
    item->NameSet(AName);
    Add(item);
  } catch (...) {
    // A refused name can raise after the item is already listed, so the cleanup goes by where the
    // item is now. Not listed: it is deleted here. Listed and owned: Delete(index) frees it, and a
    // second delete must not follow. Listed but not owned: Delete(index) only takes it out, and it
    // is deleted here.
    const int32_t index = IndexOf(static_cast<TObject*>(item));
    const bool owned = ItemsGet()->OwnsObjects();
    if (index >= 0) Delete(index);
    // A list that does not own its items would leave the new one to nobody.
    if (index < 0 || !owned) delete item;
    throw;
  }
  return item;
}

// Returns the item of that name, or makes one when there is none. An existing item must fit
// AClass, while nullptr accepts whatever class it has.
TkyxNamedPersistent* TkyxNamedObjectList::Force(const std::string& AName, TkyxNamedPersistentClass AClass) {
  const int32_t index = IndexOf(AName);
  if (index < 0) return AddNew(AName, AClass);
  TObject* found = ItemGet(index);
  KYX_ASSERT(AClass == nullptr || found->InheritsFrom(AClass));
  auto* item = dynamic_cast<TkyxNamedPersistent*>(found);
  KYX_ASSERT(item != nullptr);
  return item;
}

TObject* TkyxNamedObjectList::ByNameGet(const std::string& AName) const {
  // The position found is passed on unchecked, -1 for an unknown name included; use IndexOf for a
  // name that may be missing.
  TStringList* names = NamesGet();
  return names->Objects(names->IndexOf(AName));
}

int32_t TkyxNamedObjectList::IndexOf(const std::string& AName) const {
  if (!FNames) return -1;
  const int32_t i = FNames->IndexOf(AName);
  if (i < 0) return -1;
  // The index is sorted by name and the list is not, so the position has to be looked up again
  // through the object. With "b" and "a" added in that order, "a" is at 0 in the index but at 1 in
  // the list.
  return TkyxPersistentObjectList::IndexOf(FNames->Objects(i));
}

TObject* TkyxNamedObjectList::ItemGet(const Variant& AIndex) const {
  // The integer types listed here select by position, and other values are read as text and taken
  // for a name. The string "3" therefore looks for an item named 3, not for the fourth item.
  switch (AIndex.Type()) {
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger:
    case varLongWord:
      return ByIndexGet(static_cast<int32_t>(AIndex.AsInt64()));
    default:
      return ByNameGet(AIndex.AsString());
  }
}

void TkyxNamedObjectList::NamesEnum(TStrings* ADest) const {
  // Appends to ADest without clearing it, in the order of the names and not of the list. Items
  // whose name was refused have no entry and do not appear.
  if (!FNames) return;
  for (int32_t i = 0; i < FNames->Count(); ++i) ADest->AddObject(FNames->Strings(i), FNames->Objects(i));
}

std::string TkyxNamedObjectList::ItemNameGet(TObject* AItem) const {
  if (FOnItemName.Assigned()) return FOnItemName(AItem);
  auto* item = dynamic_cast<TkyxNamedPersistent*>(AItem);
  KYX_ASSERT(item != nullptr);
  return item->Name();
}

void TkyxNamedObjectList::OnItemNameSet(TkyxNamedObjectList_OnItemName AValue) {
  // An assigned handler cannot be exchanged for a different one while items are listed, because
  // their entries were made from the names it gave. Assigning the same handler again is accepted.
  KYX_ASSERT(!(FOnItemName.Assigned() && CountGet() > 0 && !(FOnItemName == AValue)));
  FOnItemName = AValue;
}

void TkyxNamedObjectList::ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                      const std::string& APropertyName) {
  const bool added = PropertyChangeNameCheck(SItemAdded, APropertyName, true);
  const bool extracted = !added && PropertyChangeNameCheck(SItemExtracted, APropertyName, true);
  // The index is updated before observers hear of an addition and after they hear of an
  // extraction, so in both cases a handler can still find the item by name. A name refused in
  // NameAdd raises before the addition is passed on.
  if (added && AInitiator) NameAdd(AInitiator);
  TkyxPersistentObjectList::ItemChanged(ASender, AReceiver, AInitiator, APropertyName);
  if (extracted && AInitiator) NameRemove(AInitiator);
}

void TkyxNamedObjectList::NameAdd(TObject* AItem) {
  // Listed and watched before the name is taken, so that an item whose name
  // is refused as a duplicate is indexed once it is renamed.
  FKeys[AItem] = TKey{};
  FNameWatch->Watch(AItem);
  std::string name = ItemNameGet(AItem);
  NamesGet()->AddObject(name, AItem);
  // Keeps the exact name used for the entry, since the item may bear another one by the time the
  // entry has to be found.
  FKeys[AItem] = TKey{std::move(name), true};
}

void TkyxNamedObjectList::NameRemove(TObject* AItem) {
  const auto key = FKeys.find(AItem);
  if (key == FKeys.end()) return;
  int32_t i = -1;
  // Searches by the stored name and does not ask the item, which may be in destruction. The object
  // is compared as well, so that another item's entry stays. Indexed also implies that FNames
  // exists.
  if (key->second.Indexed && FNames->Find(key->second.Name, i) && FNames->Objects(i) == AItem) FNames->Delete(i);
  FKeys.erase(key);
  FNameWatch->Unwatch(AItem);
}

void TkyxNamedObjectList::NameRefresh(TObject* AItem) {
  const auto key = FKeys.find(AItem);
  if (key == FKeys.end() || EkyxDestroyInProgress::Check(AItem)) return;
  std::string name = ItemNameGet(AItem);
  // An item without an entry goes on even when its name is unchanged, because the item that held
  // the name may be gone by now.
  if (key->second.Indexed && name == key->second.Name) return;
  int32_t i = -1;
  // The old entry must go before the new one is added: the index ignores case, so a rename from
  // "abc" to "Abc" would otherwise collide with the item itself.
  if (key->second.Indexed && FNames->Find(key->second.Name, i) && FNames->Objects(i) == AItem) FNames->Delete(i);
  // Stays false if the next line raises. Say "a" is renamed to "b", which another item holds:
  // entry "a" is gone and AddObject raises, then NameSet's kyxpunfaAbort restores "a" and
  // announces again, and this method adds "a" once more.
  key->second.Indexed = false;
  NamesGet()->AddObject(name, AItem);
  FKeys[AItem] = TKey{std::move(name), true};
}

// --- Enumerators --------------------------------------------------------------------

TObject* TkyxEnumObjects_Empty::ItemGet(int32_t) { throw EListError("Enum is empty"); }

IRef<IkyxEnumObjects> TkyxEnumObjects_Empty::Instance() {
  // One shared instance, made at the first call. The static reference keeps its count above zero,
  // however many callers release theirs.
  static const IRef<IkyxEnumObjects> instance(new TkyxEnumObjects_Empty());
  return instance;
}

TkyxEnumObjects_ObjectList::TkyxEnumObjects_ObjectList(TkyxObjectList* AObjectList) : FObjectList(AObjectList) {
  KYX_ASSERT(AObjectList != nullptr);
}

TkyxEnumObjects_ObjectList::~TkyxEnumObjects_ObjectList() = default;

void TkyxEnumObjects_ObjectList::AfterConstruction() {
  TkyxPersistent::AfterConstruction();
  // The enumerator does not own the list, so it must learn when the list goes.
  FreeNotificationAddTo(FObjectList, TNotifyEvent::Of(this, &TkyxEnumObjects_ObjectList::ObjectListFreed));
}

void TkyxEnumObjects_ObjectList::ObjectListFreed(TObject* Sender) {
  if (Sender != FObjectList) return;
  // From here on the methods below answer through the shared empty enumerator, so ItemGet raises
  // instead of reaching into a freed list.
  FObjectList = nullptr;
  PropertyChanged("*");
}

int32_t TkyxEnumObjects_ObjectList::CountGet() {
  return FObjectList ? FObjectList->Count() : TkyxEnumObjects_Empty::Instance()->CountGet();
}

TObject* TkyxEnumObjects_ObjectList::ItemGet(int32_t AIndex) {
  return FObjectList ? FObjectList->Items(AIndex) : TkyxEnumObjects_Empty::Instance()->ItemGet(AIndex);
}

int32_t TkyxEnumObjects_ObjectList::IndexOf(TObject* AItem) {
  return FObjectList ? FObjectList->IndexOf(AItem) : TkyxEnumObjects_Empty::Instance()->IndexOf(AItem);
}

// --- TkyxEnumObjects_ObjectList_ComObject ----------------------------------------------

namespace {

// Builds the implementation and a helper set up over its lists; frees what
// it made when a step fails.
void EnumImplCreate(TkyxEnumObjects_ObjectListClass AClass, TkyxObjectList* AObjectList,
                    TkyxEnumObjects_ObjectList*& AImpl, TkyxNotifyableImpl*& ANotifyable) {
  // ANotifyable must come in as nullptr, because the handler below deletes it even when creating
  // the helper is the step that failed.
  KYX_ASSERT(AClass != nullptr);
  KYX_ASSERT(AObjectList != nullptr);
  AImpl = AClass(AObjectList);
  try {
    ANotifyable = new TkyxNotifyableImpl();
    // The helper works on the implementation's own lists, so whoever subscribes through the
    // reference-counted object is in fact registered on the implementation.
    ANotifyable->Setup(AImpl->PropertyChangeNotifications(), AImpl->FreeNotifications());
  } catch (...) {
    delete ANotifyable;
    ANotifyable = nullptr;
    delete AImpl;
    AImpl = nullptr;
    throw;
  }
}

}  // namespace

TkyxEnumObjects_ObjectList_ComObject::TkyxEnumObjects_ObjectList_ComObject(TkyxEnumObjects_ObjectListClass AClass,
                                                                           TkyxObjectList* AObjectList) {
  EnumImplCreate(AClass, AObjectList, FImplInstance, FNotifyable);
}

TkyxEnumObjects_ObjectList_ComObject::~TkyxEnumObjects_ObjectList_ComObject() {
  delete FImplInstance;
  // The helper goes after the implementation, so that observers told while the implementation's
  // lists are freed can still ask this object for its state.
  delete FNotifyable;
}

void TkyxEnumObjects_ObjectList_ComObject::AfterConstruction() {
  TInterfacedObject::AfterConstruction();
  FNotifyable->StateSet(kyxposReady);
}

void TkyxEnumObjects_ObjectList_ComObject::BeforeDestruction() {
  // Set before any part is freed, so that StateGet answers kyxposDestroying throughout the
  // teardown.
  FNotifyable->StateSet(kyxposDestroying);
  TInterfacedObject::BeforeDestruction();
}

// The lists handed out belong to FImplInstance and must not be used after this object is gone.
TkyxPropertyChangeNotifications* TkyxEnumObjects_ObjectList_ComObject::ChangeNotificationsGet() {
  return FNotifyable->ChangeNotificationsGet();
}

TkyxFreeNotifications* TkyxEnumObjects_ObjectList_ComObject::FreeNotificationsGet() {
  return FNotifyable->FreeNotificationsGet();
}

TkyxPersistentObjectState TkyxEnumObjects_ObjectList_ComObject::StateGet() { return FNotifyable->StateGet(); }

bool TkyxEnumObjects_ObjectList_ComObject::IsSourceOfNotification(TObject* AInitiator,
                                                                  const TkyxPropertyNames& ANamesObserved,
                                                                  const std::string& APropertyNameChanged,
                                                                  bool AExactMatch) {
  return FNotifyable->IsSourceOfNotification(AInitiator, ANamesObserved, APropertyNameChanged, AExactMatch);
}

// --- TkyxEnumObjects_ObjectList_ContainedComObject -----------------------------------------

TkyxEnumObjects_ObjectList_ContainedComObject::TkyxEnumObjects_ObjectList_ContainedComObject(
    IInterface* AController, TkyxEnumObjects_ObjectListClass AClass, TkyxObjectList* AObjectList)
    : FController(AController) {
  KYX_ASSERT(AController != nullptr);
  EnumImplCreate(AClass, AObjectList, FImplInstance, FNotifyable);
  try {
    // A controller with the notifying contract tells this object when it goes. The entry is tied
    // to the implementation's free list, so it ends when the implementation is deleted.
    if (auto* controller = dynamic_cast<IkyxNotifyable*>(AController)) {
      TkyxFreeNotifications* list = controller->FreeNotificationsGet();
      KYX_ASSERT(list != nullptr);
      list->Add(this, FImplInstance->FreeNotifications(),
                TNotifyEvent::Of(this, &TkyxEnumObjects_ObjectList_ContainedComObject::ControllerFreed));
    }
  } catch (...) {
    // A constructor that throws does not get its own destructor run, so both parts are freed here.
    delete FNotifyable;
    delete FImplInstance;
    throw;
  }
}

TkyxEnumObjects_ObjectList_ContainedComObject::~TkyxEnumObjects_ObjectList_ContainedComObject() {
  delete FNotifyable;
  // The implementation's free list ends the subscription on the controller.
  delete FImplInstance;
}

void TkyxEnumObjects_ObjectList_ContainedComObject::AfterConstruction() {
  TObject::AfterConstruction();
  // Takes back the reference counted during construction, leaving 0 until someone takes the first
  // one. It is lowered directly, because _Release would delete the object at zero and release a
  // controller reference that was not taken.
  FRefCount.fetch_sub(1);
  FNotifyable->StateSet(kyxposReady);
}

int32_t TkyxEnumObjects_ObjectList_ContainedComObject::_AddRef() noexcept {
  const int32_t result = FRefCount.fetch_add(1) + 1;
  // A reference to this object also holds one on the controller, so the controller lasts as long
  // as anyone uses what it contains.
  FController->_AddRef();
  return result;
}

int32_t TkyxEnumObjects_ObjectList_ContainedComObject::_Release() noexcept {
  // The own count goes first: releasing the controller may free it, and its
  // free notification must then find no reference left here.
  IInterface* controller = FController;
  const int32_t result = FRefCount.fetch_sub(1) - 1;
  // After this line only the local variables may be used, which is why the controller was copied
  // first. When the count goes from 1 to 0, the destructor also withdraws the subscription, so the
  // release below cannot call ControllerFreed on a deleted object.
  if (result == 0) delete this;
  controller->_Release();
  return result;
}

void TkyxEnumObjects_ObjectList_ContainedComObject::ControllerFreed(TObject*) {
  // References hold the controller alive, so it can only go when none are left. An object nobody
  // refers to is not deleted by _Release, and ends here together with its controller.
  KYX_ASSERT(FRefCount.load() == 0);
  delete this;
}

TkyxPropertyChangeNotifications* TkyxEnumObjects_ObjectList_ContainedComObject::ChangeNotificationsGet() {
  return FNotifyable->ChangeNotificationsGet();
}

TkyxFreeNotifications* TkyxEnumObjects_ObjectList_ContainedComObject::FreeNotificationsGet() {
  return FNotifyable->FreeNotificationsGet();
}

TkyxPersistentObjectState TkyxEnumObjects_ObjectList_ContainedComObject::StateGet() {
  return FNotifyable->StateGet();
}

bool TkyxEnumObjects_ObjectList_ContainedComObject::IsSourceOfNotification(TObject* AInitiator,
                                                                           const TkyxPropertyNames& ANamesObserved,
                                                                           const std::string& APropertyNameChanged,
                                                                           bool AExactMatch) {
  return FNotifyable->IsSourceOfNotification(AInitiator, ANamesObserved, APropertyNameChanged, AExactMatch);
}

}  // namespace kyx
