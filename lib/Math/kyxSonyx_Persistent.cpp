/*
 * Keeps a family of persistent objects: copying between them, filling them with defaults, holding
 * them in lists, and saving and loading them through storage handlers. A configurable property
 * offers a fixed table of classes, one of which is current, and owns an instance of it that is
 * made on demand. Its changes, and those of that instance, reach the owner through a nested lock
 * that merges them into one report. The handlers write a class name or kind beside the data, so
 * loading can pick the class before it reads the contents. The registrations at the end tie
 * classes to handlers and may run repeatedly.
 */
#include "lib/Math/kyxSonyx_Persistent.h"

#include <exception>
#include <map>
#include <memory>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypInfoUtils.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyx_Persistent) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_PersistentItems) {}
KYX_IMPLEMENT_CLASS(TkyxGraph_RTTI_ObjectStorage_Sonyx_Persistent) {}
KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler) {}
// AsString is published through its accessors, so a write by property name takes the same path as
// AsStringSet, with its roll-back and change report.
KYX_IMPLEMENT_CLASS(TkyxSonyx_PersistentProperty_Base) {
  b.Prop("AsString", &TkyxSonyx_PersistentProperty_Base::AsStringGet,
         &TkyxSonyx_PersistentProperty_Base::AsStringSet);
}
// The current option is published as an integer holding the class address; _OptionCurrentSetInt
// turns it back into an option.
KYX_IMPLEMENT_CLASS(TkyxSonyx_PersistentProperty_Configurable) {
  b.Prop("_OptionCurrent", &TkyxSonyx_PersistentProperty_Configurable::_OptionCurrentGetInt,
         &TkyxSonyx_PersistentProperty_Configurable::_OptionCurrentSetInt);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_PersistentProperty_Frequencies) {}
KYX_IMPLEMENT_CLASS(TkyxGraph_RTTI_ObjectStorage_Sonyx_PersistentProperty_ConfigurableClassHandler) {}

namespace {

// Local to the function, so the map is built on first use and is ready even for a call made during
// the static initialisation of another module.
std::map<TClass, std::string>& StorageNames() {
  static std::map<TClass, std::string> names;
  return names;
}

[[noreturn]] void InvalidCast() { throw EInvalidCast("Invalid class typecast"); }

}  // namespace

// --- TkyxSonyx_Persistent ------------------------------------------------------------

std::string TkyxSonyx_Persistent::ClassStorageNameDefaultGet(TClass AClass) {
  // The nearest class with an entry decides, so a class without one takes its ancestor's name. An
  // entry with an empty name also ends the walk: it hides the ancestor's name, and
  // ItemClassStorageNameGet then falls back to the prefix mapping.
  const auto& names = StorageNames();
  for (TClass c = AClass; c != nullptr; c = c->Parent()) {
    auto it = names.find(c);
    if (it != names.end()) return it->second;
  }
  return {};
}

void TkyxSonyx_Persistent::ClassStorageNameDefaultSet(TClass AClass, const std::string& AName) {
  KYX_ASSERT(AClass != nullptr);
  StorageNames()[AClass] = AName;
}

// Copies this object into ADest, so the source runs the method and the destination changes state.
// The destination must be ready or initializing, which refuses a second assignment into an object
// that is still being assigned. Its earlier state comes back on success and on failure alike;
// otherwise it would stay in kyxposAssigning and fail this check next time.
void TkyxSonyx_Persistent::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxSonyx_Persistent*>(ADest);
  if (dest == nullptr) InvalidCast();
  KYX_ASSERT(dest->State() == kyxposReady || dest->State() == kyxposInitializing);
  const TkyxPersistentObjectState previous = dest->State();
  dest->StateSet(kyxposAssigning);
  try {
    AssignToInternal(dest);
  } catch (...) {
    dest->StateSet(previous);
    throw;
  }
  dest->StateSet(previous);
}

void TkyxSonyx_Persistent::AssignToInternal(TkyxSonyx_Persistent*) {}

// The creation context goes first: the ordinary defaults are applied just when it reports that it
// set nothing up.
void TkyxSonyx_Persistent::DefaultsInit() {
  if (!CreateContextApply()) DefaultsApply();
}

bool TkyxSonyx_Persistent::CreateContextApply() { return false; }

// Reads the class-typed properties through run-time type information and recurses into the
// children they return. The objects reached this way must form a tree, since a property leading
// back to a parent would repeat the walk without end.
void TkyxSonyx_Persistent::DefaultsApply() {
  IRef<IkyxRTTIPropList> props = TkyxRTTIPropList::CoCreate(this, TTypeKinds{tkClass}, false);
  for (int32_t i = 0; i < props->Count(); ++i) DefaultsApplyProperty(props->Item(i));
}

// Properties without a getter cannot be read and are passed over. The cast also drops null values
// and objects outside this family.
void TkyxSonyx_Persistent::DefaultsApplyProperty(const TPropInfo* APropInfo) {
  if (APropInfo == nullptr || !APropInfo->HasGetter()) return;
  if (auto* child = dynamic_cast<TkyxSonyx_Persistent*>(GetObjectProp(this, APropInfo))) DefaultsApplyChild(child);
}

void TkyxSonyx_Persistent::DefaultsApplyChild(TkyxSonyx_Persistent* AChild) { AChild->DefaultsApply(); }

// --- TkyxSonyx_PersistentItems ----------------------------------------------------------

TkyxSonyx_PersistentItems::TkyxSonyx_PersistentItems() : TkyxPersistentObjectListT<TkyxSonyx_Persistent>(true) {}

// Cleared before the inherited step, so that a default class set during that step is not wiped
// afterwards.
void TkyxSonyx_PersistentItems::AfterConstruction() {
  FItemClassDefault = nullptr;
  inherited::AfterConstruction();
}

void TkyxSonyx_PersistentItems::DefaultsInit() { ItemClassDefaultFromRTTI(); }

// Same state handling as for a single object, with a change report for the whole list added. The
// report is made on failure too, because the destination has possibly been emptied or partly
// refilled by then. The state is restored first, so listeners see the list out of its assigning
// state.
void TkyxSonyx_PersistentItems::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxSonyx_PersistentItems*>(ADest);
  if (dest == nullptr) InvalidCast();
  KYX_ASSERT(dest->State() == kyxposReady || dest->State() == kyxposInitializing);
  const TkyxPersistentObjectState previous = dest->State();
  dest->StateSet(kyxposAssigning);
  try {
    ItemsAssignTo(dest);
  } catch (...) {
    dest->StateSet(previous);
    dest->PropertyChanged(dest, "*");
    throw;
  }
  dest->StateSet(previous);
  dest->PropertyChanged(dest, "*");
}

// While the list is being set up, assigned or loaded, any non-null class is taken. At other times
// the list must be empty and the new class must descend from the present default, so the default
// can be narrowed but not widened or swapped. Items already listed were taken under the old
// default and might not fit the new one.
void TkyxSonyx_PersistentItems::ItemClassDefaultSet(TkyxSonyx_PersistentClass AValue) {
  KYX_ASSERT(AValue != nullptr);
  switch (State()) {
    case kyxposCreating: case kyxposInitializing: case kyxposAssigning: case kyxposLoading:
      break;
    default:
      KYX_ASSERT(Count() == 0);
      KYX_ASSERT(FItemClassDefault == nullptr || AValue->InheritsFrom(FItemClassDefault));
      break;
  }
  FItemClassDefault = AValue;
}

void TkyxSonyx_PersistentItems::ItemsRemoveAll() { Clear(); }

// A null class is not copied: it is accepted just when this list has no default either, so
// assigning from a list without a default cannot silently remove the one set here.
void TkyxSonyx_PersistentItems::ItemClassDefaultAssign(TkyxSonyx_PersistentClass AItemClass) {
  if (AItemClass != nullptr) ItemClassDefaultSet(AItemClass);
  else KYX_ASSERT(FItemClassDefault == nullptr);
}

// The old items go before the default class changes, and the default is in place before the first
// copy is made. When called from AssignTo the destination is in kyxposAssigning, so
// ItemClassDefaultSet does not demand a narrower class.
void TkyxSonyx_PersistentItems::ItemsAssignTo(TkyxSonyx_PersistentItems* ADest) {
  ADest->ItemsRemoveAll();
  ADest->ItemClassDefaultAssign(FItemClassDefault);
  for (int32_t i = 0; i < Count(); ++i) ItemCopyTo(i, ItemTGet(i), ADest);
}

// Takes the default class from the declared type of the list's own item accessor, so a derived
// list that publishes a typed one needs no further setup. "ItemGet" is tried first, then "Item"
// when the former is missing or not class-typed. If neither gives a class of this family, the
// default stays as it was.
void TkyxSonyx_PersistentItems::ItemClassDefaultFromRTTI() {
  const TPropInfo* prop = GetPropInfo(ClassType(), "ItemGet");
  if (prop == nullptr || prop->PropType() == nullptr || prop->PropType()->Kind != tkClass)
    prop = GetPropInfo(ClassType(), "Item");
  if (prop == nullptr || prop->PropType() == nullptr || prop->PropType()->Kind != tkClass) return;
  const TClass itemClass = prop->PropType()->ClassType;
  if (itemClass != nullptr && itemClass->InheritsFrom(TkyxSonyx_Persistent::StaticClass()))
    ItemClassDefaultSet(itemClass);
}

// The copy is made of the source item's own class, not of the list's default, so a mixed list
// stays mixed. The contents are assigned before the item is added, so the destination does not
// list a half-filled item. Until Add succeeds nothing else owns the copy, hence the delete on
// failure.
void TkyxSonyx_PersistentItems::ItemCopyTo(int32_t AIndex, TkyxSonyx_Persistent* AItem,
                                           TkyxSonyx_PersistentItems* ADest) {
  KYX_ASSERT(ADest != nullptr);
  KYX_ASSERT(AItem != nullptr);
  _tItemCreateContext context;
  context.ItemClass = AItem->ClassType();
  context.Index = AIndex;
  ItemNameGetCheck(AItem, context.ItemObjectName);
  TkyxSonyx_Persistent* item = ADest->ItemCreate(context);
  try {
    item->Assign(AItem);
    ADest->Add(item);
  } catch (...) {
    delete item;  // a listed item leaves its list when freed
    throw;
  }
}

// Makes an empty item from the class in the context. The index, object name and alias are not used
// here.
TkyxSonyx_Persistent* TkyxSonyx_PersistentItems::ItemCreate(const _tItemCreateContext& AContext) {
  KYX_ASSERT(AContext.ItemClass != nullptr);
  // Only family classes are ever made here, whatever a file names.
  KYX_ASSERT(AContext.ItemClass->InheritsFrom(TkyxSonyx_Persistent::StaticClass()));
  // The result is kept as a plain object first, so that it can still be freed when the cast fails;
  // the assertion after the delete raises, and nothing would be left holding the object.
  TObject* created = AContext.ItemClass->Create(nullptr);
  auto* item = dynamic_cast<TkyxSonyx_Persistent*>(created);
  if (item == nullptr) {
    delete created;
    KYX_ASSERT_MSG(false, "Item class cannot be created");
  }
  return item;
}

// The gate for classes named in stored data. Null is refused, which also covers an item without a
// class name in a list that has no default. Without a default any class of the family passes; with
// one, just the default and its descendants.
bool TkyxSonyx_PersistentItems::ItemClassAccept(TkyxSonyx_PersistentClass AItemClass) {
  if (AItemClass == nullptr || !AItemClass->InheritsFrom(TkyxSonyx_Persistent::StaticClass())) return false;
  if (FItemClassDefault == nullptr) return true;
  return AItemClass->InheritsFrom(FItemClassDefault);
}

// The result says whether a name was given. Here none is, and the string passed in stays as the
// caller set it.
bool TkyxSonyx_PersistentItems::ItemNameGetCheck(TkyxSonyx_Persistent*, std::string&) { return false; }

// --- Items handler ----------------------------------------------------------------------

void TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                                           TkyxRTTI_ObjectStoreDirection ADirection,
                                                                           TObject* AObject,
                                                                           const std::string& AObjectName) {
  // Saves or loads the items one by one, then the list itself through the inherited handler. Each
  // item takes a class key and an object name, both built from the running number k. On load the
  // class is settled and checked first, then the item is made, filled and added.
  auto* list = dynamic_cast<TkyxSonyx_PersistentItems*>(AObject);
  if (list == nullptr) InvalidCast();
  int32_t count = 0;
  ItemCountProcess(AStorage, ADirection, list, AObjectName, count);
  if (ADirection == kyxosdLoad) ItemsClear(list);
  const TTypeInfo* stringType = TypeInfo<std::string>();
  // j walks the list and k numbers the stored items. They part when an item is skipped on save, as
  // the continue leaves k alone: of three items with the middle one skipped, the first and third
  // are stored as item_0 and item_1 with a Count of 2, and loading finds no gap.
  int32_t k = 0;
  const int32_t m = ADirection == kyxosdSave ? list->Count() : count;
  for (int32_t j = 0; j < m; ++j) {
    const std::string name = ItemObjectNameGet(AObjectName, k);
    const std::string key = ItemClassKeyGet(AObjectName, name);
    // Upper limit for a key's length. Keys grow with nesting, because an item's name contains the
    // name of its list.
    KYX_ASSERT(key.size() <= 255);
    if (ADirection == kyxosdSave) {
      TkyxSonyx_Persistent* item = list->ItemTGet(j);
      if (ItemStoreSkip(item)) continue;
      const std::string stored = ItemClassStorageNameGet(ItemClassNameGet(item), kyxosdSave);
      // "item" is reserved: on load it stands for the list's default class, so a class stored
      // under that name would come back as the default.
      KYX_ASSERT(stored != "item");
      const bool isDefault = item->ClassType() == list->ItemClassDefault();
      // Items of the default class get no class key, and loading reads a missing key as the
      // default. Saved lists therefore depend on the default class: changing it changes what their
      // unmarked items load as.
      if (!isDefault) AStorage->WriteValue(list, AObjectName, key, stringType, Variant(stored));
      ItemObjectStore(AStorage, kyxosdSave, item, name, isDefault ? std::string("item") : stored, j, count);
    } else {
      // The final argument is false here as in the other reads of this module, and a clear result
      // is handled as an absent value: an empty name, which selects the default class.
      const Variant value = AStorage->ReadValue(list, AObjectName, key, stringType, false);
      const std::string stored = VarIsClear(value) ? std::string() : value.AsString();
      const std::string className = stored == "item" ? std::string() : ItemClassStorageNameGet(stored, kyxosdLoad);
      const TClass defaultClass = list->ItemClassDefault();
      TClass itemClass;
      if (className.empty() || (defaultClass != nullptr && SameText(className, defaultClass->Name())))
        itemClass = defaultClass;
      else
        itemClass = FindClass(className);
      // Checked before anything is made: a stored name cannot bring in a
      // class that the list does not take.
      KYX_ASSERT(list->ItemClassAccept(itemClass));
      // Must give the same alias as the save branch, "item" for the default class and the stored
      // name otherwise, because both branches pass it on to the storage with the item.
      const std::string alias = itemClass == defaultClass ? std::string("item") : stored;
      TkyxSonyx_Persistent* item = ItemLoadCreate(list, itemClass, AStorage, name, k, alias);
      try {
        // The list may create items its own way, so the result is checked against the class
        // accepted above. A null item ends here too, and deleting null in the handler below does
        // nothing.
        KYX_ASSERT(item != nullptr && item->ClassType() == itemClass);
        // Filled before it is added, so the list does not hold an item whose loading failed.
        ItemObjectStore(AStorage, kyxosdLoad, item, name, alias, k, count);
        ItemAdd(list, item);
        // The list was emptied before the loop and gains one item per turn, so a larger number
        // means that something else added items during the load.
        KYX_ASSERT(list->Count() <= count);
      } catch (...) {
        delete item;
        throw;
      }
    }
    ++k;
  }
  // Runs after the items, so on load the inherited step finds the list already filled.
  inherited::ObjectStore(AStorage, ADirection, AObject, AObjectName);
}

// Loading holds back the list's change notifications from here until ObjectStoreEnd. If the
// inherited step fails, the lock is taken back at once, so a failed begin does not leave the list
// silent.
void TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ObjectStoreBegin(
    TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject) {
  auto* list = dynamic_cast<TkyxSonyx_PersistentItems*>(AObject);
  if (list == nullptr) InvalidCast();
  if (ADirection == kyxosdLoad) list->PropertyChangeNotifications()->Lock();
  try {
    inherited::ObjectStoreBegin(AStorage, ADirection, AObject);
  } catch (...) {
    if (ADirection == kyxosdLoad) list->PropertyChangeNotifications()->Unlock();
    throw;
  }
}

// Releases the lock of ObjectStoreBegin on both paths. After a successful load the lock goes first
// and one "*" report follows; in the other order that report would itself meet the lock. After a
// failure the exception passes on without that report.
void TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ObjectStoreEnd(
    TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject) {
  auto* list = dynamic_cast<TkyxSonyx_PersistentItems*>(AObject);
  if (list == nullptr) InvalidCast();
  try {
    inherited::ObjectStoreEnd(AStorage, ADirection, AObject);
  } catch (...) {
    if (ADirection == kyxosdLoad) list->PropertyChangeNotifications()->Unlock();
    throw;
  }
  if (ADirection == kyxosdLoad) {
    list->PropertyChangeNotifications()->Unlock();
    list->PropertyChanged(list, "*");
  }
}

std::string TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemClassNameMap(
    const std::string& AClassName, TkyxRTTI_ObjectStoreDirection ADirection, const std::string& APrefixClass,
    const std::string& APrefixStorage) {
  return ItemClassNameMapDefault(AClassName, ADirection, APrefixClass, APrefixStorage);
}

void TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemAdd(TkyxSonyx_PersistentItems* AItems,
                                                                       TkyxSonyx_Persistent* AItem) {
  KYX_ASSERT(AItems != nullptr);
  KYX_ASSERT(AItem != nullptr);
  // Adding the same item twice would give one object two places in the list, so a repeated item is
  // refused.
  KYX_ASSERT(!AItems->Contains(AItem));
  AItems->Add(AItem);
}

std::string TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemClassNameGet(TkyxSonyx_Persistent* AItem) {
  return AItem->ClassName();
}

// Serves both directions: on save AName is a class name, on load the stored text. A name
// registered for the class or an ancestor wins; otherwise ItemClassNameMap translates using the
// pair of class prefix and storage prefix.
std::string TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemClassStorageNameGet(
    const std::string& AName, TkyxRTTI_ObjectStoreDirection ADirection) {
  const TClass found = GetClass(AName);
  if (found != nullptr) {
    const std::string own = TkyxSonyx_Persistent::ClassStorageNameDefaultGet(found);
    if (!own.empty()) return own;
  }
  return ItemClassNameMap(AName, ADirection, "TkyxSonyx_", "qz-");
}

// On save it counts with the same ItemStoreSkip test as the loop in ObjectStore; if the two
// differed, Count would not match the items written. An empty result writes no Count at all, and
// loading takes a missing Count as 0.
void TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemCountProcess(
    TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TkyxSonyx_PersistentItems* AItems,
    const std::string& AObjectName, int32_t& ACount) {
  if (ADirection == kyxosdSave) {
    ACount = 0;
    for (int32_t i = 0; i < AItems->Count(); ++i)
      if (!ItemStoreSkip(AItems->ItemTGet(i))) ++ACount;
    if (ACount > 0) AStorage->WriteValue(AItems, AObjectName, "Count", TypeInfo<int32_t>(), Variant(ACount));
  } else {
    const Variant value = AStorage->ReadValue(AItems, AObjectName, "Count", TypeInfo<int32_t>(), false);
    // Checked before the list is emptied and anything is made for it.
    ACount = AStorage->StoredCountCheck(AObjectName, "Count", VarIsClear(value) ? 0 : value.AsInteger());
    // A negative count from a damaged file means no items.
    if (ACount < 0) ACount = 0;
  }
}

// Passes creation on to the list, so a loaded item and a copied one are made by the same
// ItemCreate.
TkyxSonyx_Persistent* TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemLoadCreate(
    TkyxSonyx_PersistentItems* AItems, TkyxSonyx_PersistentClass AItemClass, TkyxRTTI_ObjectStorage*,
    const std::string& AItemObjectName, int32_t AIndex, const std::string& AItemClassAlias) {
  KYX_ASSERT(AItems != nullptr);
  TkyxSonyx_PersistentItems::_tItemCreateContext context;
  context.ItemClass = AItemClass;
  context.ItemObjectName = AItemObjectName;
  context.Index = AIndex;
  context.ItemClassAlias = AItemClassAlias;
  return AItems->ItemCreate(context);
}

bool TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemStoreSkip(TkyxSonyx_Persistent*) { return false; }

void TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemsClear(TkyxSonyx_PersistentItems* AItems) {
  KYX_ASSERT(AItems != nullptr);
  AItems->Clear();
}

// Numbers start at 0. For the object name "Levels" and index 2 this gives "Levels.item_2", and
// ItemClassKeyGet turns that into "Levels.item_2_class". Stored data is found again by these
// names, so changing either form makes existing files load without their items' data.
std::string TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemObjectNameGet(const std::string& AObjectName,
                                                                                        int32_t AIndex) {
  return Format("%s.item_%d", {AObjectName, AIndex});
}

std::string TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemClassKeyGet(const std::string&,
                                                                                      const std::string& AItemObjectName) {
  return AItemObjectName + "_class";
}

void TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::ItemObjectStore(
    TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TkyxSonyx_Persistent* AItem,
    const std::string& AItemObjectName, const std::string& AItemClassAlias, int32_t, int32_t) {
  AStorage->ObjectStore(ADirection, AItem, AItemObjectName, AItemClassAlias);
}

// --- TkyxSonyx_PersistentProperty_Base ----------------------------------------------------

TkyxSonyx_PersistentProperty_Base::TkyxSonyx_PersistentProperty_Base(
    const std::string& AName, TkyxSonyx_PersistentProperty_ReadOnlyCheckMethod AReadOnlyCheckMethod)
    : FName(AName), FReadOnlyCheckMethod(std::move(AReadOnlyCheckMethod)) {}

std::string TkyxSonyx_PersistentProperty_Base::AsStringGet() const { return FAsString; }

// Without a check method the property counts as writable. The cast is needed because the method
// takes a non-const property.
bool TkyxSonyx_PersistentProperty_Base::IsReadOnlyGet() const {
  return FReadOnlyCheckMethod && FReadOnlyCheckMethod(const_cast<TkyxSonyx_PersistentProperty_Base*>(this));
}

void TkyxSonyx_PersistentProperty_Base::IsUpdatableAssert() const {
  if (IsReadOnlyGet()) throw EPropReadOnly("Property " + FName + " is read-only");
}

// The new text is applied before it is kept, so a text that AsStringApply refuses leaves the old
// one in place and raises no change report. The old text is put back explicitly in case applying
// it had already touched the field.
void TkyxSonyx_PersistentProperty_Base::AsStringSet(const std::string& AValue) {
  // Both comparisons are needed, as a derived AsStringGet may compute its text. If FAsString still
  // holds "A" while KindSet has since chosen "B", setting "A" must go through, although the field
  // already matches.
  if (AValue == FAsString && AValue == AsStringGet()) return;
  const std::string old = FAsString;
  try {
    AsStringApply(AValue);
    FAsString = AValue;
  } catch (...) {
    FAsString = old;
    throw;
  }
  PropertyChanged(this, "AsString");
}

// Copies by text, so the destination parses and checks the value itself and reports the change as
// for any other write.
void TkyxSonyx_PersistentProperty_Base::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  auto* dest = dynamic_cast<TkyxSonyx_PersistentProperty_Base*>(ADest);
  if (dest == nullptr) InvalidCast();
  dest->AsStringSet(AsStringGet());
}

// --- TkyxSonyx_PersistentProperty_Configurable ---------------------------------------------

TkyxSonyx_PersistentProperty_Configurable::TkyxSonyx_PersistentProperty_Configurable()
    : FBaseClass(TkyxSonyx_Persistent::StaticClass()) {}

// The option table is fixed here. The base class and the kind method must be set before the loop,
// since OptionFind uses both through KindOf. No instance is made yet: FInstances just gets one
// empty slot per option, at the same index as in FOptions.
TkyxSonyx_PersistentProperty_Configurable::TkyxSonyx_PersistentProperty_Configurable(
    const std::string& AName, TkyxSonyx_PersistentClass ABaseClass,
    TkyxSonyx_PersistentProperty_Configurable_InstanceCreateMethod AInstanceCreateMethod,
    const TArrayOfkyxSonyx_PersistentClass& AOptions, TkyxSonyx_PersistentProperty_ReadOnlyCheckMethod AReadOnlyCheckMethod,
    TkyxSonyx_PersistentClass AOptionDefault,
    TkyxSonyx_PersistentProperty_Configurable_KindByOptionClassGetMethod AKindByOptionClassGetMethod)
    : TkyxSonyx_PersistentProperty_Base(AName, std::move(AReadOnlyCheckMethod)) {
  KYX_ASSERT(AOptions.empty() || static_cast<bool>(AInstanceCreateMethod));
  KYX_ASSERT(ABaseClass != nullptr);
  FBaseClass = ABaseClass;
  FKindByOptionClassGetMethod = std::move(AKindByOptionClassGetMethod);
  FInstanceCreateMethod = std::move(AInstanceCreateMethod);
  FOptions.reserve(AOptions.size());
  FInstances.assign(AOptions.size(), nullptr);
  for (TkyxSonyx_PersistentClass option : AOptions) {
    KYX_ASSERT(option != nullptr && option->InheritsFrom(ABaseClass));
    // OptionFind also matches by kind, so two different classes that show the same kind are
    // refused as well. Otherwise the second could not be reached by its kind.
    KYX_ASSERT(OptionFind(option) < 0);
    FOptions.push_back(option);
  }
  if (AOptionDefault != nullptr) {
    // The default may be given as a class that merely shares an option's kind; what is kept is the
    // class from the table.
    const int32_t index = OptionFind(AOptionDefault);
    KYX_ASSERT(index >= 0);
    FOptionDefault = FOptions[static_cast<size_t>(index)];
  }
}

// Each slot is emptied before its instance is freed, so anything that asks for the instance during
// its destruction finds null and not a dying object.
TkyxSonyx_PersistentProperty_Configurable::~TkyxSonyx_PersistentProperty_Configurable() {
  for (auto*& instance : FInstances) {
    TkyxSonyx_Persistent* doomed = instance;
    instance = nullptr;
    delete doomed;
  }
}

TkyxSonyx_PersistentClass TkyxSonyx_PersistentProperty_Configurable::OptionGet(int32_t AIndex) const {
  KYX_ASSERT(AIndex >= 0 && AIndex < OptionCount());
  return FOptions[static_cast<size_t>(AIndex)];
}

// With no options there is nothing to choose, so the property is read-only whatever the check
// method says.
bool TkyxSonyx_PersistentProperty_Configurable::IsReadOnlyGet() const {
  return FOptions.empty() || TkyxSonyx_PersistentProperty_Base::IsReadOnlyGet();
}

// Null means no default, which makes KindsEnum offer "n/a". The current option is not changed
// here, just what a later DefaultsApply selects.
void TkyxSonyx_PersistentProperty_Configurable::OptionDefaultSet(TkyxSonyx_PersistentClass AValue) {
  if (AValue != nullptr) {
    const int32_t index = OptionFind(AValue);
    KYX_ASSERT(index >= 0);
    AValue = FOptions[static_cast<size_t>(index)];
  }
  FOptionDefault = AValue;
}

// Equal means the same classes in the same order. Two properties without options are equal, and a
// null property counts as one without options.
bool TkyxSonyx_PersistentProperty_Configurable::OptionsEqualCheck(
    const TkyxSonyx_PersistentProperty_Configurable* AProperty) const {
  const bool mine = HasOptions();
  const bool theirs = AProperty != nullptr && AProperty->HasOptions();
  if (mine != theirs) return false;
  if (!mine) return true;
  return FOptions == AProperty->FOptions;
}

TkyxSonyx_Persistent* TkyxSonyx_PersistentProperty_Configurable::_Owner() const {
  KYX_ASSERT(FOwner_ != nullptr);
  return FOwner_;
}

// Changes counted while there was no owner are passed on now. The new owner gets a report even if
// nothing was pending, unless the notifications are locked.
void TkyxSonyx_PersistentProperty_Configurable::_OwnerSet(TkyxSonyx_Persistent* AValue) {
  KYX_ASSERT(AValue != nullptr);
  EkyxDestroyInProgress::CheckRaise(AValue);
  if (AValue == FOwner_) return;
  FOwner_ = AValue;
  OptionPropertyChangeHandle();
}

std::string TkyxSonyx_PersistentProperty_Configurable::OwnerClassName() const {
  return FOwner_ != nullptr ? FOwner_->ClassName() : std::string();
}

// Strips the family prefix from the option's class name. A base "TFoo_Base" loses its last four
// characters and gives the prefix "TFoo_"; a base "TFoo" gets an underscore added and gives the
// same. "TFoo_Bar" then yields "Bar", while a class without the prefix keeps its full name. The
// storage handler uses this text as the instance's alias, so it must stay stable.
std::string TkyxSonyx_PersistentProperty_Configurable::KindByOptionClassGetRaw(
    TkyxSonyx_PersistentClass AOptionClass) const {
  KYX_ASSERT(AOptionClass != nullptr);
  const std::string base = FBaseClass->Name();
  static const std::string suffix = "_Base";
  const std::string prefix =
      base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0
          ? base.substr(0, base.size() - 4)
          : base + "_";
  const std::string name = AOptionClass->Name();
  if (name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0) return name.substr(prefix.size());
  return name;
}

std::string TkyxSonyx_PersistentProperty_Configurable::KindByOptionClassGetDefault(
    TkyxSonyx_PersistentClass AOptionClass) const {
  return IdentToCaption(KindByOptionClassGetRaw(AOptionClass), " ", false);
}

// "n/a" is the kind of no option, and OptionOfKind reads it back as null. A kind method given at
// construction takes precedence over the caption made from the class name.
std::string TkyxSonyx_PersistentProperty_Configurable::KindOf(TkyxSonyx_PersistentClass AOption) const {
  if (AOption == nullptr) return "n/a";
  if (FKindByOptionClassGetMethod)
    return FKindByOptionClassGetMethod(const_cast<TkyxSonyx_PersistentProperty_Configurable*>(this), AOption);
  return KindByOptionClassGetDefault(AOption);
}

int32_t TkyxSonyx_PersistentProperty_Configurable::OptionIndexOf(TkyxSonyx_PersistentClass AOption) const {
  for (size_t i = 0; i < FOptions.size(); ++i)
    if (FOptions[i] == AOption) return static_cast<int32_t>(i);
  return -1;
}

// Exact class first, then the first option whose kind is the same after IdentValidate. That lets a
// class from outside the table stand for an option of equal kind, for instance when assigning
// between properties with different tables. Callers must go on with the class at the returned
// index, not with the one they passed. Gives -1 for null or no match.
int32_t TkyxSonyx_PersistentProperty_Configurable::OptionFind(TkyxSonyx_PersistentClass AOption) const {
  if (AOption == nullptr) return -1;
  const int32_t index = OptionIndexOf(AOption);
  if (index >= 0) return index;
  const std::string kind = IdentValidate(KindOf(AOption));
  for (size_t i = 0; i < FOptions.size(); ++i)
    if (IdentValidate(KindOf(FOptions[i])) == kind) return static_cast<int32_t>(i);
  return -1;
}

// The inverse of KindOf. Both sides are normalised by IdentValidate before comparing. An unknown
// kind raises EListError, which the storage handler relies on to tell an unknown kind from other
// failures.
TkyxSonyx_PersistentClass TkyxSonyx_PersistentProperty_Configurable::OptionOfKind(const std::string& AKind) const {
  if (AKind == "n/a") return nullptr;
  const std::string kind = IdentValidate(AKind);
  for (TkyxSonyx_PersistentClass option : FOptions)
    if (IdentValidate(KindOf(option)) == kind) return option;
  throw EListError("Invalid " + Name() + ".Kind: " + AKind);
}

// Reading the kind can apply the defaults, because OptionCurrentGet does so on first use. That is
// why this is not const and AsStringGet has to cast.
std::string TkyxSonyx_PersistentProperty_Configurable::KindGet() { return KindOf(OptionCurrentGet()); }

std::string TkyxSonyx_PersistentProperty_Configurable::AsStringGet() const {
  return const_cast<TkyxSonyx_PersistentProperty_Configurable*>(this)->KindGet();
}

// The comparison comes before the read-only check, so writing the present kind to a read-only
// property passes quietly and just a real change raises.
void TkyxSonyx_PersistentProperty_Configurable::KindSet(const std::string& AValue) {
  if (AValue == KindGet()) return;
  IsUpdatableAssert();
  OptionCurrentSet(OptionOfKind(AValue));
}

void TkyxSonyx_PersistentProperty_Configurable::AsStringApply(const std::string& AValue) { KindSet(AValue); }

// "n/a" is offered just when there is no default option. No option may use that text as its kind,
// as it could not be told from no option. Kinds differing just in case are refused as duplicates.
std::vector<std::string> TkyxSonyx_PersistentProperty_Configurable::KindsEnum() {
  std::vector<std::string> result;
  if (FOptionDefault == nullptr) result.push_back("n/a");
  for (TkyxSonyx_PersistentClass option : FOptions) {
    const std::string kind = KindOf(option);
    KYX_ASSERT(kind != "n/a");
    for (const std::string& earlier : result)
      if (SameText(earlier, kind)) KYX_ASSERT_MSG(false, ("Duplicated option: " + kind).c_str());
    result.push_back(kind);
  }
  return result;
}

void TkyxSonyx_PersistentProperty_Configurable::KindsEnum(TStrings* AStrings) {
  const std::vector<std::string> kinds = KindsEnum();
  StringsFromArray(kinds, AStrings, false);
}

// Each entry carries its class address in the object slot, the same value that
// _OptionCurrentGetInt returns, with null for "n/a". It is not an object instance and must not be
// used or freed as one.
void TkyxSonyx_PersistentProperty_Configurable::_OptionCurrent_OptionsGet(TStrings* AItems) {
  KYX_ASSERT(AItems != nullptr);
  if (FOptionDefault == nullptr) AItems->AddObject("n/a", nullptr);
  for (TkyxSonyx_PersistentClass option : FOptions)
    AItems->AddObject(KindOf(option), const_cast<TObject*>(reinterpret_cast<const TObject*>(option)));
}

int64_t TkyxSonyx_PersistentProperty_Configurable::_OptionCurrentGetInt() {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(OptionCurrentGet()));
}

// 0 stands for no option, matching what _OptionCurrentGetInt gives for null. The addresses are
// valid just within the running process.
void TkyxSonyx_PersistentProperty_Configurable::_OptionCurrentSetInt(int64_t AValue) {
  if (AValue == 0) {
    OptionCurrentSet(nullptr);
    return;
  }
  // Only the address of one of the options is a value: no number from
  // outside can pass for a class.
  for (TkyxSonyx_PersistentClass option : FOptions) {
    if (static_cast<int64_t>(reinterpret_cast<intptr_t>(option)) == AValue) {
      OptionCurrentSet(option);
      return;
    }
  }
  KYX_ASSERT_MSG(false, "Invalid option");
}

// The default option is chosen on the first read, not at construction. The lock gathers the
// changes this causes into one report. While the property is initializing or loading,
// DefaultsApply returns without marking anything, so the present option is returned and a later
// read tries again.
TkyxSonyx_PersistentClass TkyxSonyx_PersistentProperty_Configurable::OptionCurrentGet() {
  if (!FDefaultsInitialized) {
    OptionPropertyChangeNotificationLock();
    try {
      DefaultsApply();
    } catch (...) {
      OptionPropertyChangeNotificationUnlock();
      throw;
    }
    OptionPropertyChangeNotificationUnlock();
  }
  return FOptionCurrent;
}

void TkyxSonyx_PersistentProperty_Configurable::OptionCurrentSet(TkyxSonyx_PersistentClass AValue) {
  // Set before anything else, even when the option turns out unchanged: an explicit choice,
  // including none, must not be replaced by the default at the next read.
  FDefaultsInitialized = true;
  if (AValue == FOptionCurrent) return;
  int32_t index = -1;
  if (AValue != nullptr) {
    index = OptionFind(AValue);
    if (index < 0) {
      const std::string message =
          Format("%s[%s.%s].OptionCurrentSet: Invalid option class [%s]",
                 {ClassName(), OwnerClassName(), Name(), AValue->Name()});
      KYX_ASSERT_MSG(false, message.c_str());
    }
    // An option matched by its kind stands for itself: the chosen class is
    // always one of the options, so its instance slot exists.
    AValue = FOptions[static_cast<size_t>(index)];
    if (AValue == FOptionCurrent) return;
  }
  // Kept so that the old instance can be freed at the very end, after the switch has been reported
  // or, under an outer lock, noted.
  const int32_t oldIndex = FOptionIndex;
  FOptionCurrent = AValue;
  FOptionIndex = index;
  bool locked = false;
  try {
    // A newly chosen option gets its instance at once, filled with defaults while in the
    // initializing state. InstanceSet raises the counter to prevent this, since it copies a whole
    // instance over it anyway. The lock holds the reports below until the unlock, so listeners are
    // told after the instance is ready.
    if (AValue != nullptr && FInstanceDefaultsInitLockCount == 0) {
      OptionPropertyChangeNotificationLock();
      locked = true;
      TkyxSonyx_Persistent* instance = InstanceGet();
      instance->StateSet(kyxposInitializing);
      try {
        instance->DefaultsApply();
      } catch (...) {
        instance->StateSet(kyxposReady);
        throw;
      }
      instance->StateSet(kyxposReady);
    }
    PropertyChanged(this, "OptionCurrent");
    OptionPropertyChangeHandle();
  } catch (...) {
    if (locked) OptionPropertyChangeNotificationUnlock();
    throw;
  }
  if (locked) OptionPropertyChangeNotificationUnlock();
  // The index is compared again because a listener may have switched back during the report; the
  // old instance is then in use once more and must stay. The slot is emptied before the delete, so
  // nobody can fetch the instance while it is destroyed.
  if (oldIndex >= 0 && oldIndex != FOptionIndex) {
    TkyxSonyx_Persistent* doomed = FInstances[static_cast<size_t>(oldIndex)];
    FInstances[static_cast<size_t>(oldIndex)] = nullptr;
    delete doomed;
  }
}

// Makes the current option's instance on first use and keeps it in the slot, which owns it. An
// option must be chosen, so callers that may have none check first or use InstanceSafe.
TkyxSonyx_Persistent* TkyxSonyx_PersistentProperty_Configurable::InstanceGet() {
  KYX_ASSERT(FOptionCurrent != nullptr && FOptionIndex >= 0);
  TkyxSonyx_Persistent*& slot = FInstances[static_cast<size_t>(FOptionIndex)];
  if (slot == nullptr) {
    KYX_ASSERT(static_cast<bool>(FInstanceCreateMethod));
    TkyxSonyx_Persistent* created = nullptr;
    FInstanceCreateMethod(this, FOptionCurrent, created);
    // The class must be exactly the chosen option; a descendant is refused too. The message is
    // built before the delete because it needs the class name of the rejected object.
    if (created == nullptr || created->ClassType() != FOptionCurrent) {
      const std::string message =
          Format("%s[%s.%s].InstanceGet: Invalid implementation class [%s] for %s option",
                 {ClassName(), OwnerClassName(), Name(), created ? created->ClassName() : std::string("nil"),
                  FOptionCurrent->Name()});
      delete created;
      KYX_ASSERT_MSG(false, message.c_str());
    }
    slot = created;
    // From here on, changes inside the instance arrive at InstanceChanged and are passed to the
    // owner as changes of this property.
    created->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_PersistentProperty_Configurable::InstanceChanged));
  }
  return slot;
}

// Looks without creating: null when no option is chosen or its instance has not been made yet.
TkyxSonyx_Persistent* TkyxSonyx_PersistentProperty_Configurable::InstanceSafe() const {
  if (FOptionCurrent == nullptr || FOptionIndex < 0) return nullptr;
  return FInstances[static_cast<size_t>(FOptionIndex)];
}

// Copies AValue and does not take it over: the property keeps an instance of its own, and the
// caller still owns the one passed in. Null clears the option. AValue's class must be one of the
// options or share a kind with one. The lock turns the option switch and the copying into one
// report.
void TkyxSonyx_PersistentProperty_Configurable::InstanceSet(TkyxSonyx_Persistent* AValue) {
  OptionPropertyChangeNotificationLock();
  try {
    if (AValue == nullptr) {
      OptionCurrentSet(nullptr);
    } else {
      ++FInstanceDefaultsInitLockCount;
      try {
        OptionCurrentSet(AValue->ClassType());
        TkyxSonyx_Persistent* instance = InstanceGet();
        // Assigning the property its own instance must not copy the object onto itself.
        if (instance != AValue) instance->Assign(AValue);
      } catch (...) {
        --FInstanceDefaultsInitLockCount;
        throw;
      }
      --FInstanceDefaultsInitLockCount;
    }
  } catch (...) {
    OptionPropertyChangeNotificationUnlock();
    throw;
  }
  OptionPropertyChangeNotificationUnlock();
}

// Compares identity, not contents: another object with equal values is not equal here.
bool TkyxSonyx_PersistentProperty_Configurable::InstanceEquals(const TkyxSonyx_Persistent* AInstance) const {
  if (FOptionCurrent == nullptr) return AInstance == nullptr;
  return AInstance != nullptr && AInstance == InstanceSafe();
}

void TkyxSonyx_PersistentProperty_Configurable::InstanceChanged(TObject* ASender, TObject*, TObject*,
                                                                const std::string&) {
  // Just the current instance counts; a report from any other sender does not reach the owner.
  if (ASender != nullptr && ASender == InstanceSafe()) OptionPropertyChangeHandle();
}

// The owner hears of a change under this property's name, as if one of its own properties had
// changed. While locked, or without an owner, the change is merely counted, for the last unlock or
// for _OwnerSet to deliver.
void TkyxSonyx_PersistentProperty_Configurable::OptionPropertyChangeHandle() {
  if (FOptionPropertyChangeNotificationLockCount > 0 || FOwner_ == nullptr) {
    ++FOptionPropertyChangeNotificationCount;
    return;
  }
  FOptionPropertyChangeNotificationCount = 0;
  FOwner_->PropertyChanged(FOwner_, Name());
}

void TkyxSonyx_PersistentProperty_Configurable::OptionPropertyChangeNotificationLock() {
  ++FOptionPropertyChangeNotificationLockCount;
}

// Locks nest, and just the last unlock reports, provided something was counted. In
// AssignToInternal the count of locks goes to 1, InstanceSet takes it to 2 and back to 1 without a
// report, and the final unlock reaches 0 and sends one report, however many changes came in
// between.
void TkyxSonyx_PersistentProperty_Configurable::OptionPropertyChangeNotificationUnlock() {
  KYX_ASSERT(FOptionPropertyChangeNotificationLockCount > 0);
  --FOptionPropertyChangeNotificationLockCount;
  if (FOptionPropertyChangeNotificationLockCount != 0 || FOptionPropertyChangeNotificationCount == 0) return;
  OptionPropertyChangeHandle();
  if (FOptionPropertyChange_OptionCurrentChanged) {
    PropertyChanged(this, "OptionCurrent");
    // Cleared after the call, not before: DoPropertyChanged sets the flag again when
    // "OptionCurrent" goes out unlocked, and the next unlock would then repeat the report.
    FOptionPropertyChange_OptionCurrentChanged = false;
  }
}

void TkyxSonyx_PersistentProperty_Configurable::DoPropertyChanged(TObject* AInitiator,
                                                                  const std::string& APropertyName) {
  // Kind, AsString and OptionCurrent are views of the same choice, so while locked they are
  // remembered as one pending option change. Other names pass through even under a lock.
  const bool optionName = PropertyChangeNameCheck("OptionCurrent", APropertyName, true) ||
                          PropertyChangeNameCheck("Kind", APropertyName, true) ||
                          PropertyChangeNameCheck("AsString", APropertyName, true);
  if (FOptionPropertyChangeNotificationLockCount > 0 && optionName) {
    FOptionPropertyChange_OptionCurrentChanged = true;
    ++FOptionPropertyChangeNotificationCount;
    return;
  }
  inherited::DoPropertyChanged(AInitiator, APropertyName);
  // Whoever watches another view of the option is told as well, since those values are computed
  // from it and have no change report of their own when the option is set directly.
  if (PropertyChangeNameCheck("OptionCurrent", APropertyName, true)) {
    FOptionPropertyChange_OptionCurrentChanged = true;
    PropertyChanged(this, "Kind");
    PropertyChanged(this, "AsString");
    PropertyChanged(this, "_OptionCurrent");
  }
}

void TkyxSonyx_PersistentProperty_Configurable::StateUpdateEnd() {
  inherited::StateUpdateEnd();
  // After a state such as assigning or loading the owner is told once more. Coming out of
  // initialization it is not, as receiving defaults is no change for the owner.
  if (StatePrevious() != kyxposInitializing) OptionPropertyChangeHandle();
}

// Chooses the default option, if there is one, and resets its instance. Without a default the
// present option stays. During initialization or loading nothing happens, so defaults do not
// overwrite values being read in.
void TkyxSonyx_PersistentProperty_Configurable::DefaultsApply() {
  if (State() == kyxposInitializing || State() == kyxposLoading) return;
  // Marked before the work begins, so that OptionCurrentGet, when called along the way, does not
  // start the defaults again.
  FDefaultsInitialized = true;
  OptionPropertyChangeNotificationLock();
  TkyxSonyx_Persistent* instance = nullptr;
  try {
    if (FOptionDefault != nullptr) {
      // Returns early when the default is already current, leaving the instance with its edited
      // values. The InstanceDefaultsApply call further down is what resets it in that case.
      OptionCurrentSet(FOptionDefault);
      instance = InstanceGet();
      instance->StateSet(kyxposInitializing);
    }
    inherited::DefaultsApply();
    if (instance != nullptr) InstanceDefaultsApply();
  } catch (...) {
    if (instance != nullptr) instance->StateSet(kyxposReady);
    OptionPropertyChangeNotificationUnlock();
    throw;
  }
  if (instance != nullptr) instance->StateSet(kyxposReady);
  OptionPropertyChangeNotificationUnlock();
}

void TkyxSonyx_PersistentProperty_Configurable::InstanceDefaultsApply() { InstanceGet()->DefaultsApply(); }

// The inherited step carries over the kind as text, then InstanceSet copies the contents. Reading
// the source can apply its defaults and create its instance, so assigning from a property may
// complete the source too. The destination's lock spans both steps, so its owner does not see the
// new kind with default contents.
void TkyxSonyx_PersistentProperty_Configurable::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  auto* dest = dynamic_cast<TkyxSonyx_PersistentProperty_Configurable*>(ADest);
  if (dest == nullptr) InvalidCast();
  dest->OptionPropertyChangeNotificationLock();
  try {
    inherited::AssignToInternal(dest);
    dest->InstanceSet(OptionCurrentGet() != nullptr ? InstanceGet() : nullptr);
  } catch (...) {
    dest->OptionPropertyChangeNotificationUnlock();
    throw;
  }
  dest->OptionPropertyChangeNotificationUnlock();
}

// --- TkyxSonyx_PersistentProperty_Frequencies ------------------------------------------------

void TkyxSonyx_PersistentProperty_Frequencies::AfterConstruction() {
  inherited::AfterConstruction();
  // Gives FValue an expression from the start, the empty one for an empty text. AsStringSet would
  // not do here: it returns early because the text has not changed.
  AsStringApply(AsStringGet());
}

// FValue is replaced at the very end, so a text that fails to parse leaves the previous
// frequencies in force, matching the old text that AsStringSet keeps.
void TkyxSonyx_PersistentProperty_Frequencies::AsStringApply(const std::string& ARanges) {
  if (ARanges.empty()) {
    FValue = TkyxExpression_VectorOfDouble::Empty();
    return;
  }
  // The bounded value-list parser of the run-time layer expands the ranges;
  // the operator text names the ranges and the ignored token.
  const std::vector<double> frequencies = ValueListParse(ARanges, {std::string("hz")}, ",", "..");
  // The text is placed unchanged inside the expression, next to the values already parsed from it:
  // "20 hz, 100" becomes {r|r: 20 hz, 100; dummies: "hz"}. The result must have at least one
  // dimension to be accepted.
  IRef<IkyxExpression_VectorOfDouble> value = TkyxExpression_VectorOfDouble::Assign(
      "{r|r: " + ARanges + "; dummies: \"hz\"}", TkyxVectorOfDouble::CoCreate(frequencies));
  KYX_ASSERT(value->ValueDimentionGet() != 0);
  FValue = value;
}

// --- Configurable property handler ----------------------------------------------------------

std::vector<std::string>
TkyxGraph_RTTI_ObjectStorage_Sonyx_PersistentProperty_ConfigurableClassHandler::ObjectProperties() {
  return {"AsString", "Instance", "_OptionCurrent"};
}

// The kind goes before the instance, because on load InstanceGet can make the right object just
// once the option is chosen. A missing or empty kind leaves the present option. An unknown kind is
// put to the storage's severity check: if it is not severe, loading goes on with the option
// already set.
void TkyxGraph_RTTI_ObjectStorage_Sonyx_PersistentProperty_ConfigurableClassHandler::ObjectStore(
    TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
    const std::string& AObjectName) {
  inherited::ObjectStore(AStorage, ADirection, AObject, AObjectName);
  auto* property = dynamic_cast<TkyxSonyx_PersistentProperty_Configurable*>(AObject);
  if (property == nullptr) InvalidCast();
  if (ADirection == kyxosdSave) {
    AStorage->WriteValue(property, AObjectName, "Kind", TypeInfo<std::string>(), Variant(property->KindGet()));
  } else {
    const Variant value = AStorage->ReadValue(property, AObjectName, "Kind", TypeInfo<std::string>(), false);
    const std::string kind = VarIsClear(value) ? std::string() : value.AsString();
    if (!kind.empty()) {
      try {
        property->KindSet(kind);
      } catch (const EListError& E) {
        // Files of an early version carry a misspelt kind with a no-break space.
        static const std::string legacy = "By\xC2\xA0Threshoold";
        bool done = false;
        if (SameText(kind, legacy)) {
          try {
            property->KindSet("By Threshold");
            done = true;
          } catch (const EListError&) {
          }
        }
        // E is the failure for the kind as stored. If the replacement text is unknown too, its own
        // exception is dropped and the first one is judged and rethrown.
        if (!done && AStorage->IsErrorSevereCheck("Error occured while loading project", E)) throw;
      }
    }
  }
  // In a store keyed by paths the instance's name carries the property's
  // path, or the instances of two properties would share their keys.
  if (!property->IsNone())
    AStorage->ObjectStore(ADirection, property->InstanceGet(),
                          dynamic_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage) != nullptr
                              ? TPlainText::NameEncode(AObjectName, "Instance")
                              : std::string("Instance"),
                          property->KindByOptionClassGetRaw(property->OptionCurrentGet()));
}

// --- Registrations --------------------------------------------------------------------------

namespace {

// The first handler registered for a class stays. This lets Registrations run more than once, and
// keeps a handler that was put in place earlier.
void RegisterOnce(TkyxRTTI_ObjectStorage_ClassHandlers* ARegistry, TClass AObjectClass, TClass AHandlerClass) {
  if (!ARegistry->IsClassRegistered(TkyxRTTI_ObjectStorage::StaticClass(), AObjectClass))
    ARegistry->ClassRegister(AObjectClass, AHandlerClass);
}

void Registrations() {
  // Loading a list finds item classes by name, so classes must be registered before stored data
  // refers to them. The comparison skips a class that its name already resolves to.
  for (TClass c : {TkyxSonyx_PersistentItems::StaticClass(), TkyxSonyx_PersistentProperty_Configurable::StaticClass(),
                   TkyxSonyx_PersistentProperty_Frequencies::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  RegisterOnce(registry, TkyxSonyx_Persistent::StaticClass(),
               TkyxGraph_RTTI_ObjectStorage_Sonyx_Persistent::StaticClass());
  RegisterOnce(registry, TkyxSonyx_PersistentItems::StaticClass(),
               TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler::StaticClass());
  RegisterOnce(registry, TkyxSonyx_PersistentProperty_Configurable::StaticClass(),
               TkyxGraph_RTTI_ObjectStorage_Sonyx_PersistentProperty_ConfigurableClassHandler::StaticClass());
}

}  // namespace

void kyxSonyx_Persistent_Register() { Registrations(); }

// Called by the library's registration (which declares it) at this module's place.
void kyxSonyx_Persistent_UnitRegister();
// Hands the same function to the storage's registration list and, once, to the unit controller.
// Registrations may thus be called from both sides, which it allows because each of its steps
// first checks what is already there.
void kyxSonyx_Persistent_UnitRegister() {
  kyxRTTI_ObjectStorage_RegistrationAdd(&Registrations);
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxSonyx_Persistent"))
    units->UnitRegister("kyxSonyx_Persistent", &Registrations, nullptr, 2, false);
}

}  // namespace kyx
