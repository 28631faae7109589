/*
 * Builds configuration items from a create context, either another item to copy or a named object
 * in a storage, and plugs such items and their lists into the RTTI object storage. A factory call
 * parks the context in a thread-local slot, the item's base constructor takes it over, and
 * CreateContextApply later uses it to fill the item and then frees it. When a list is loaded, its
 * handler creates items through this same path, so reading happens through the context rather than
 * in the per-item store step. Saving goes through the inherited handlers. The registration
 * functions at the end make both handlers known to the storage.
 */
#include "lib/DSP/kyxMediaHostConfigurationCore.h"

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostConfigurationItemCreateContext) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Clone) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Storage) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostConfigurationItem) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostConfigurationItems) {}
KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler) {}
KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemsClassHandler) {}

namespace {

// The context handed from CreateWithContext to the constructor of the item
// it makes (C++ constructors cannot be virtual: the class's factory runs the
// constructor chain, whose base takes the context from here).
thread_local TkyxSonyx_MeasurementHostConfigurationItemCreateContext* GPendingContext = nullptr;

// Takes ownership of AContext: once it is parked, it is freed either by the item that took it or
// by this function. The caller receives the new item and owns it.
TkyxSonyx_MeasurementHostConfigurationItem* CreateWithPendingContext(
    TClass AClass, TkyxSonyx_MeasurementHostConfigurationItemCreateContext* AContext) {
  KYX_ASSERT(AClass != nullptr && AClass->InheritsFrom(TkyxSonyx_MeasurementHostConfigurationItem::StaticClass()));
  // There is one slot per thread, so a second creation may start only after the previous item's
  // constructor has emptied it. That is why creating nested items while an outer item is being
  // filled passes this check.
  KYX_ASSERT(GPendingContext == nullptr);
  GPendingContext = AContext;
  TObject* created = nullptr;
  try {
    created = AClass->Create(nullptr);
  } catch (...) {
    // The half-built item freed its context; one never taken is freed here.
    delete GPendingContext;
    GPendingContext = nullptr;
    throw;
  }
  delete GPendingContext;  // a class without factory never took it
  GPendingContext = nullptr;
  // A null result from the factory also ends in the branch below, since dynamic_cast of null
  // yields null and deleting null does nothing.
  auto* item = dynamic_cast<TkyxSonyx_MeasurementHostConfigurationItem*>(created);
  if (item == nullptr) {
    delete created;
    KYX_ASSERT_MSG(false, "Configuration item class cannot be created");
  }
  return item;
}

}  // namespace

// --- Contexts -----------------------------------------------------------------------------

TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Clone::TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Clone(
    TkyxSonyx_MeasurementHostConfigurationItem* AItem)
    : Item(AItem) {
  KYX_ASSERT(AItem != nullptr);
}

// The context keeps a plain pointer to the source item, so the source has to stay alive until the
// context has been applied.
void TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Clone::ItemInitialize(
    TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  AItem->Assign(Item);
}

TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Storage::
    TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Storage(TkyxRTTI_ObjectStorage* AStorage,
                                                                    const std::string& AStorageObjectName,
                                                                    const std::string& AClassAlias)
    : ClassAlias(AClassAlias), Storage(AStorage), StorageObjectName(AStorageObjectName) {
  KYX_ASSERT(AStorage != nullptr);
}

void TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Storage::ItemInitialize(
    TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  // Loading goes through the storage's own ObjectStore, which picks the registered class handler;
  // for these items that handler runs StorageLoad and then the inherited property loading. The
  // ItemInitialize hook follows the load so that an override can work from values already read.
  Storage->ObjectStore(kyxosdLoad, AItem, StorageObjectName, ClassAlias);
  AItem->ItemInitialize(Storage, StorageObjectName);
}

// --- TkyxSonyx_MeasurementHostConfigurationItem -------------------------------------------------

TkyxSonyx_MeasurementHostConfigurationItem::TkyxSonyx_MeasurementHostConfigurationItem()
    : FCreateContext(GPendingContext) {
  // Emptying the slot marks the context as taken: the factory function then has nothing left to
  // delete, and items created from here on do not pick up this item's context. The constructor
  // does not apply the context, because virtual calls made here would not yet reach a derived
  // class.
  GPendingContext = nullptr;
}

TkyxSonyx_MeasurementHostConfigurationItem::~TkyxSonyx_MeasurementHostConfigurationItem() {
  // Covers an item destroyed before its context was applied, including one whose construction
  // failed in a derived class. After a successful CreateContextApply the pointer is null and this
  // does nothing.
  delete FCreateContext;
  FCreateContext = nullptr;
}

TkyxSonyx_MeasurementHostConfigurationItem* TkyxSonyx_MeasurementHostConfigurationItem::CreateWithContext(
    TClass AClass, TkyxRTTI_ObjectStorage* AStorage, const std::string& AStorageObjectName,
    const std::string& AClassAlias) {
  KYX_ASSERT(AStorage != nullptr);
  return CreateWithPendingContext(
      AClass, new TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Storage(AStorage, AStorageObjectName,
                                                                                  AClassAlias));
}

TkyxSonyx_MeasurementHostConfigurationItem* TkyxSonyx_MeasurementHostConfigurationItem::CreateWithContext(
    TClass AClass, TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  KYX_ASSERT(AItem != nullptr);
  return CreateWithPendingContext(AClass, new TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Clone(AItem));
}

TkyxSonyx_MeasurementHostConfigurationItem* TkyxSonyx_MeasurementHostConfigurationItem::CreateFrom(
    TClass AClass, TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  KYX_ASSERT(AItem != nullptr);
  return CreateWithContext(AClass, AItem);
}

TkyxSonyx_MeasurementHostConfigurationItem* TkyxSonyx_MeasurementHostConfigurationItem::CreateFromStorage(
    TClass AClass, TkyxRTTI_ObjectStorage* AStorage, const std::string& AStorageObjectName,
    const std::string& AClassAlias) {
  return CreateWithContext(AClass, AStorage, AStorageObjectName, AClassAlias);
}

// Passes the runtime class, so cloning through a base pointer still creates an object of the
// derived class, with this item as the source of the copy.
TkyxSonyx_MeasurementHostConfigurationItem* TkyxSonyx_MeasurementHostConfigurationItem::Clone() {
  return CreateFrom(ClassType(), this);
}

// The classes must match exactly: an item of a derived class is unequal to one of its base class
// even if their shared values agree. EqualsInternal can therefore rely on a non-null argument of
// its own class.
bool TkyxSonyx_MeasurementHostConfigurationItem::Equals(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  if (AItem == nullptr || AItem->ClassType() != ClassType()) return false;
  return EqualsInternal(AItem);
}

// An item class that takes part in comparisons has to override this. Without an override, even
// comparing an item with itself throws, because Equals has no shortcut for identical pointers.
bool TkyxSonyx_MeasurementHostConfigurationItem::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem*) {
  throw EkyxNotImplemented(this, "EqualsInternal");
}

// Hook for reading data beyond what the inherited handler loads. The item class handler calls it
// before the properties are loaded, so an override cannot count on their stored values yet.
void TkyxSonyx_MeasurementHostConfigurationItem::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                             const std::string& AObjectName) {
  KYX_ASSERT(AStorage != nullptr);
  (void)AObjectName;
}

void TkyxSonyx_MeasurementHostConfigurationItem::ItemInitialize(TkyxRTTI_ObjectStorage*, const std::string&) {}

// Fills the item from its context at most once with success: the first call returns true, and a
// later one finds no context and returns false. An item created without a context also gets false
// and stays as constructed.
bool TkyxSonyx_MeasurementHostConfigurationItem::CreateContextApply() {
  if (FCreateContext == nullptr) return false;
  // The context is deleted only after this call, since its own members are in use while it runs.
  // If it throws, the item still holds the context and the destructor frees it.
  FCreateContext->ItemInitialize(this);
  delete FCreateContext;
  FCreateContext = nullptr;
  return true;
}

// --- TkyxSonyx_MeasurementHostConfigurationItems ------------------------------------------------

TkyxSonyx_MeasurementHostConfigurationItemClass TkyxSonyx_MeasurementHostConfigurationItems::ItemClassDefaultGet()
    const {
  // Null means that the list names no default item class; ItemClassDefaultFromRTTI then leaves the
  // inherited choice in place.
  return nullptr;
}

// Compares by position, so lists holding A, B and B, A are unequal unless A equals B. Two empty
// lists are equal, and the count check keeps the index valid for both lists in the loop.
bool TkyxSonyx_MeasurementHostConfigurationItems::Equals(TkyxSonyx_MeasurementHostConfigurationItems* AItems) {
  if (AItems == nullptr || AItems->Count() != Count()) return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (!ItemGet(i)->Equals(AItems->ItemGet(i))) return false;
  return true;
}

TkyxSonyx_MeasurementHostConfigurationItem* TkyxSonyx_MeasurementHostConfigurationItems::ItemGet(int32_t AIndex) const {
  auto* item = dynamic_cast<TkyxSonyx_MeasurementHostConfigurationItem*>(TkyxPersistentObjectList::ItemGet(AIndex));
  // A null entry fails the cast as well, so callers such as Equals can use the result without a
  // null check.
  if (item == nullptr) throw EInvalidCast("Invalid class typecast");
  return item;
}

void TkyxSonyx_MeasurementHostConfigurationItems::ItemClassDefaultFromRTTI() {
  // The inherited step runs first so that a class returned by ItemClassDefaultGet overrides what
  // it found.
  inherited::ItemClassDefaultFromRTTI();
  if (TClass itemClass = ItemClassDefaultGet()) ItemClassDefaultSet(itemClass);
}

// Creates a plain item without parking a context, so its CreateContextApply returns false. Items
// that come from a storage are made in the list handler's ItemLoadCreate instead.
TkyxSonyx_Persistent* TkyxSonyx_MeasurementHostConfigurationItems::ItemCreate(const _tItemCreateContext& AContext) {
  KYX_ASSERT(AContext.ItemClass != nullptr);
  KYX_ASSERT(AContext.ItemClass->InheritsFrom(TkyxSonyx_MeasurementHostConfigurationItem::StaticClass()));
  TObject* created = AContext.ItemClass->Create(nullptr);
  auto* item = dynamic_cast<TkyxSonyx_MeasurementHostConfigurationItem*>(created);
  if (item == nullptr) {
    delete created;
    KYX_ASSERT_MSG(false, "Configuration item class cannot be created");
  }
  return item;
}

// --- Handlers ----------------------------------------------------------------------------------

TkyxRTTI_ObjectPropertiesEnumPriority
TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler::ObjectPropertiesEnumPriority() {
  return kyxopepClassHandler;
}

void TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler::ObjectStore(
    TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
    const std::string& AObjectName) {
  // StorageLoad belongs to loading alone; when saving, the object goes straight to the inherited
  // handler without the cast check.
  if (ADirection == kyxosdLoad) {
    auto* item = dynamic_cast<TkyxSonyx_MeasurementHostConfigurationItem*>(AObject);
    if (item == nullptr) throw EInvalidCast("Invalid class typecast");
    item->StorageLoad(AStorage, AObjectName);
  }
  inherited::ObjectStore(AStorage, ADirection, AObject, AObjectName);
}

void TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemsClassHandler::ObjectStore(
    TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
    const std::string& AObjectName) {
  // The handler is shared by nested lists: the flag is the current list's.
  const bool previous = FPathKeyed;
  // The flag is set before the inherited call because ItemObjectNameGet consults it when item
  // names are built. It is put back on both the normal and the failing way out, so an outer list
  // continues with its own naming.
  FPathKeyed = dynamic_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage) != nullptr;
  try {
    inherited::ObjectStore(AStorage, ADirection, AObject, AObjectName);
  } catch (...) {
    FPathKeyed = previous;
    throw;
  }
  FPathKeyed = previous;
}

TkyxSonyx_Persistent* TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemsClassHandler::ItemLoadCreate(
    TkyxSonyx_PersistentItems*, TkyxSonyx_PersistentClass AItemClass, TkyxRTTI_ObjectStorage* AStorage,
    const std::string& AItemObjectName, int32_t, const std::string& AItemClassAlias) {
  KYX_ASSERT(AItemClass != nullptr);
  KYX_ASSERT(AItemClass->InheritsFrom(TkyxSonyx_MeasurementHostConfigurationItem::StaticClass()));
  // Creating an item may load lists nested in it through this same handler. Restoring the flag
  // afterwards keeps the names of the remaining items in the current list consistent.
  const bool previous = FPathKeyed;
  try {
    TkyxSonyx_Persistent* item =
        TkyxSonyx_MeasurementHostConfigurationItem::CreateFromStorage(AItemClass, AStorage, AItemObjectName,
                                                                      AItemClassAlias);
    FPathKeyed = previous;
    return item;
  } catch (...) {
    FPathKeyed = previous;
    throw;
  }
}

// Index 3 gives "item_3" by itself, or, with a plain text storage, that name encoded together with
// the list's object name. Changing the pattern would stop existing stored lists from being found
// under their names.
std::string TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemsClassHandler::ItemObjectNameGet(
    const std::string& AObjectName, int32_t AIndex) {
  if (FPathKeyed) return TPlainText::NameEncode(AObjectName, Format("item_%d", {AIndex}));
  return Format("item_%d", {AIndex});
}

void TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemsClassHandler::ItemObjectStore(
    TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TkyxSonyx_Persistent* AItem,
    const std::string& AItemObjectName, const std::string& AItemClassAlias, int32_t AIndex, int32_t ACount) {
  // Loading is skipped here because ItemLoadCreate already handed the storage and object name to
  // the item's create context; loading again would read the same item twice.
  if (ADirection == kyxosdSave)
    inherited::ItemObjectStore(AStorage, ADirection, AItem, AItemObjectName, AItemClassAlias, AIndex, ACount);
}

// --- Registrations ------------------------------------------------------------------------------

namespace {

// Registers a handler only if the object class has none for the base storage class yet. Repeated
// calls are harmless, and a handler registered earlier is kept.
void RegisterOnce(TkyxRTTI_ObjectStorage_ClassHandlers* ARegistry, TClass AObjectClass, TClass AHandlerClass) {
  if (!ARegistry->IsClassRegistered(TkyxRTTI_ObjectStorage::StaticClass(), AObjectClass))
    ARegistry->ClassRegister(AObjectClass, AHandlerClass);
}

void Registrations() {
  // The family's handlers come first, so that ties of the best match keep
  // their registration order.
  kyxSonyx_Persistent_Register();
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  RegisterOnce(registry, TkyxSonyx_MeasurementHostConfigurationItem::StaticClass(),
               TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler::StaticClass());
  RegisterOnce(registry, TkyxSonyx_MeasurementHostConfigurationItems::StaticClass(),
               TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemsClassHandler::StaticClass());
}

}  // namespace

// Direct way to run the registrations. It can be combined with the unit registration below,
// because RegisterOnce skips classes that are already registered.
void kyxMediaHostConfigurationCore_Register() { Registrations(); }

// Called by the library's registration (which declares it) at this module's
// place; the hardware model stands below the rest of its folder and so does
// not include it.
void kyxMediaHostConfigurationCore_UnitRegister();
void kyxMediaHostConfigurationCore_UnitRegister() {
  // The same function is handed to both the storage's registration list and the unit controller,
  // so it has to tolerate running more than once.
  kyxRTTI_ObjectStorage_RegistrationAdd(&Registrations);
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaHostConfigurationCore"))
    units->UnitRegister("kyxMediaHostConfigurationCore", &Registrations, nullptr, 2, false);
}

}  // namespace kyx
