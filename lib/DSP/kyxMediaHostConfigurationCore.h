#pragma once
// The bases of every node and node list of the measurement host
// configuration, the persisted mirror of the audio hardware.
//
// An item can be made as a copy of another item or straight from a storage
// position: the context rides with the item until its construction reaches
// the point where defaults would be applied, and initialises it there
// instead. Two items are equal when they are of exactly the same class and
// the class's own comparison (EqualsInternal) says so; two lists when they
// hold equal items in the same order. An item loads its non-published values
// first (StorageLoad), then its published properties; the items of a list
// are stored as "item_<n>" inside the list's element (in a path-keyed store
// such as the plain-text files, under the list's path) and load themselves
// while they are created.
//
//   TDevice* copy = static_cast<TDevice*>(device->Clone());
//   bool same = copy->Equals(device);                  // true
//   auto* devices = Create<TkyxSonyx_MeasurementHostConfigurationItemsT<TDevice>>();
//   devices->AddCopy(device, 0);

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/Common/kyxFilterT.h"
#include "lib/Math/kyxSonyx_Persistent.h"
#include "platform/rtl/Checked.h"

namespace kyx {

class TkyxSonyx_MeasurementHostConfigurationItem;
using TkyxSonyx_MeasurementHostConfigurationItemClass = TClass;

// What initialises an item under construction instead of its defaults.
class TkyxSonyx_MeasurementHostConfigurationItemCreateContext : public TObject {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostConfigurationItemCreateContext, TObject)
public:
  virtual void ItemInitialize(TkyxSonyx_MeasurementHostConfigurationItem* AItem) = 0;
};

// A copy of Item (which must be given: assertion).
class TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Clone
    : public TkyxSonyx_MeasurementHostConfigurationItemCreateContext {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Clone,
                    TkyxSonyx_MeasurementHostConfigurationItemCreateContext)
public:
  explicit TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Clone(
      TkyxSonyx_MeasurementHostConfigurationItem* AItem);
  void ItemInitialize(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;
  TkyxSonyx_MeasurementHostConfigurationItem* Item;
};

// Loaded from a storage position (the storage must be given: assertion),
// then the item's ItemInitialize hook.
class TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Storage
    : public TkyxSonyx_MeasurementHostConfigurationItemCreateContext {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Storage,
                    TkyxSonyx_MeasurementHostConfigurationItemCreateContext)
public:
  TkyxSonyx_MeasurementHostConfigurationItemCreateContext_Storage(TkyxRTTI_ObjectStorage* AStorage,
                                                                  const std::string& AStorageObjectName,
                                                                  const std::string& AClassAlias);
  void ItemInitialize(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;
  std::string ClassAlias;
  TkyxRTTI_ObjectStorage* Storage;
  std::string StorageObjectName;
};

class TkyxSonyx_MeasurementHostConfigurationItem : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostConfigurationItem, TkyxSonyx_Persistent)
public:
  // Without a context; a construction started by CreateWithContext takes
  // its context here.
  TkyxSonyx_MeasurementHostConfigurationItem();
  // Frees a context that was never applied.
  ~TkyxSonyx_MeasurementHostConfigurationItem() override;

  // The virtual constructors: an object of AClass (a configuration item
  // class: assertion) whose construction is initialised by the context.
  static TkyxSonyx_MeasurementHostConfigurationItem* CreateWithContext(TClass AClass, TkyxRTTI_ObjectStorage* AStorage,
                                                                       const std::string& AStorageObjectName,
                                                                       const std::string& AClassAlias);
  static TkyxSonyx_MeasurementHostConfigurationItem* CreateWithContext(
      TClass AClass, TkyxSonyx_MeasurementHostConfigurationItem* AItem);
  // A copy of AItem (given: assertion) made as an object of AClass.
  static TkyxSonyx_MeasurementHostConfigurationItem* CreateFrom(TClass AClass,
                                                                TkyxSonyx_MeasurementHostConfigurationItem* AItem);
  // An object of AClass loaded from the storage position before it returns.
  static TkyxSonyx_MeasurementHostConfigurationItem* CreateFromStorage(TClass AClass, TkyxRTTI_ObjectStorage* AStorage,
                                                                       const std::string& AStorageObjectName,
                                                                       const std::string& AClassAlias);
  // A copy of exactly this item's class.
  TkyxSonyx_MeasurementHostConfigurationItem* Clone();

  // Neither is nothing, both are of exactly the same class, and
  // EqualsInternal says so.
  bool Equals(TkyxSonyx_MeasurementHostConfigurationItem* AItem);

  // Loads what is not published (descriptions, identifiers); the base only
  // checks its arguments (assertions).
  virtual void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName);
  // After the item was loaded from a storage context; nothing in the base.
  virtual void ItemInitialize(TkyxRTTI_ObjectStorage* AStorage, const std::string& AStorageObjectName);

protected:
  // The class's own comparison with an item of the same class; the base
  // raises EkyxNotImplemented "<class>.EqualsInternal not implemented".
  virtual bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem);
  bool CreateContextApply() override;

private:
  TkyxSonyx_MeasurementHostConfigurationItemCreateContext* FCreateContext = nullptr;
};

class TkyxSonyx_MeasurementHostConfigurationItems : public TkyxSonyx_PersistentItems {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostConfigurationItems, TkyxSonyx_PersistentItems)
public:
  // The item class of the list; nothing in the base.
  virtual TkyxSonyx_MeasurementHostConfigurationItemClass ItemClassDefaultGet() const;
  // Neither is nothing, equally long, and pairwise Equals in order.
  virtual bool Equals(TkyxSonyx_MeasurementHostConfigurationItems* AItems);
  // The item at AIndex, which must be a configuration item (EInvalidCast).
  TkyxSonyx_MeasurementHostConfigurationItem* ItemGet(int32_t AIndex) const;

  void ItemClassDefaultFromRTTI() override;
  // An item of the context's class (a configuration item class: assertion)
  // made without a context: copies are assigned afterwards.
  TkyxSonyx_Persistent* ItemCreate(const _tItemCreateContext& AContext) override;
};

class TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler
    : public TkyxGraph_RTTI_ObjectStorage_Sonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler,
                    TkyxGraph_RTTI_ObjectStorage_Sonyx_Persistent)
public:
  TkyxRTTI_ObjectPropertiesEnumPriority ObjectPropertiesEnumPriority() override;
  // Loading: the item's StorageLoad.
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
};

class TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemsClassHandler
    : public TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemsClassHandler,
                    TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
  TkyxSonyx_Persistent* ItemLoadCreate(TkyxSonyx_PersistentItems* AItems, TkyxSonyx_PersistentClass AItemClass,
                                       TkyxRTTI_ObjectStorage* AStorage, const std::string& AItemObjectName,
                                       int32_t AIndex, const std::string& AItemClassAlias) override;
  // "item_<n>" inside a storage that nests elements; a store keyed by paths
  // needs the list's path in front, or the items of two lists would share
  // their keys.
  std::string ItemObjectNameGet(const std::string& AObjectName, int32_t AIndex) override;
  // Storing only: the items loaded themselves while they were created.
  void ItemObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection,
                       TkyxSonyx_Persistent* AItem, const std::string& AItemObjectName,
                       const std::string& AItemClassAlias, int32_t AIndex, int32_t ACount) override;

private:
  bool FPathKeyed = false;
};

// --- Typed configuration lists ------------------------------------------------------------

template <class T>
class TkyxSonyx_MeasurementHostConfigurationItemsT : public TkyxSonyx_MeasurementHostConfigurationItems {
  static_assert(std::is_base_of_v<TkyxSonyx_MeasurementHostConfigurationItem, T>);

public:
  class _tEnumerator {
  public:
    explicit _tEnumerator(const TkyxSonyx_MeasurementHostConfigurationItemsT* AItems) : FItems(AItems) {}
    bool MoveNext() {
      if (FItems == nullptr || FIndex >= FItems->Count() - 1) return false;
      ++FIndex;
      return true;
    }
    T* GetCurrent() const { return FItems != nullptr ? FItems->ItemGet(FIndex) : nullptr; }

  private:
    int32_t FIndex = -1;
    const TkyxSonyx_MeasurementHostConfigurationItemsT* FItems;
  };

  TkyxSonyx_MeasurementHostConfigurationItemClass ItemClassDefaultGet() const override { return T::StaticClass(); }

  T* ItemGet(int32_t AIndex) const {
    auto* item = dynamic_cast<T*>(TkyxSonyx_MeasurementHostConfigurationItems::ItemGet(AIndex));
    if (item == nullptr) throw EInvalidCast("Invalid class typecast");
    return item;
  }
  int32_t AddAndNil(T*& AItem) {
    const int32_t index = Add(AItem);
    AItem = nullptr;
    return index;
  }
  // ACreateNew fills the variable with a new item (assigned: assertion); an
  // item that cannot be added is freed.
  int32_t AddNew(const std::function<void(T*&)>& ACreateNew) {
    KYX_ASSERT(static_cast<bool>(ACreateNew));
    T* item = nullptr;
    ACreateNew(item);
    try {
      return Add(item);
    } catch (...) {
      if (item != nullptr && IndexOf(item) < 0) delete item;
      throw;
    }
  }
  // A copy of ASrc (given, of a class derived from T: assertions) inserted at AIndex.
  T* AddCopy(T* ASrc, int32_t AIndex) {
    KYX_ASSERT(ASrc != nullptr);
    KYX_ASSERT(ASrc->ClassType()->InheritsFrom(T::StaticClass()));
    _tItemCreateContext context;
    context.ItemClass = ASrc->ClassType();
    TkyxSonyx_Persistent* created = ItemCreate(context);
    const int32_t previous = ItemBeingAdded_Position();
    try {
      created->Assign(ASrc);
      ItemBeingAdded_PositionSet(AIndex);
      Add(created);
    } catch (...) {
      ItemBeingAdded_PositionSet(previous);
      delete created;
      throw;
    }
    ItemBeingAdded_PositionSet(previous);
    return static_cast<T*>(created);
  }
  // The predicate and conversion classes the list's counting and filtered
  // views are made of: over T, and from the untyped list's items to T.
  using _tFilter = TkyxFilter<T*>;
  using _tTarget = typename TkyxFilter<T*>::template _tTarget<T*>;
  using _tPersistentFilter = TkyxFilter<TkyxSonyx_Persistent*>;
  using _tPersistentTarget = typename TkyxFilter<TkyxSonyx_Persistent*>::template _tTarget<T*>;

  // The number of items from AIndexFrom to the end that AFilter (given:
  // assertion) accepts; 0 from the end on. A first index so far below 0
  // that the span overflows raises EIntOverflow.
  int32_t CountFiltered(const std::function<bool(T*)>& AFilter, int32_t AIndexFrom) const {
    typename _tFilter::_tItemAcceptFuncRef filter;
    if (AFilter) filter = [&AFilter](T* const& AItem) { return AFilter(AItem); };
    const int32_t count = Count();
    return _tFilter::Count([this](int32_t AIndex) { return ItemGet(AIndex); }, filter,
                           AIndexFrom < count ? CheckedSub(count, AIndexFrom) : 0, AIndexFrom);
  }
  // The items of class T (or derived) that AAccept (given: assertion)
  // accepts, in list order; other items never reach it.
  std::vector<T*> Filter(const std::function<bool(T*)>& AAccept) const {
    KYX_ASSERT(static_cast<bool>(AAccept));
    return FilterItems(AAccept);
  }
  // The method form of the predicate.
  std::vector<T*> FilterF(const TMethod<bool(T*)>& AAccept) const {
    KYX_ASSERT(static_cast<bool>(AAccept));
    return FilterItems([&AAccept](T* AItem) { return AAccept(AItem); });
  }
  // The items of the list, fetched once each in list order through the
  // untyped getter and offered to AFilter (given: assertion) with the next
  // free slot of the result; the accepted conversions, in list order.
  std::vector<T*> FilterConvert(const typename _tPersistentTarget::_tFuncRef& AFilter) const {
    return _tPersistentTarget::ToArray(
        AFilter,
        [this](int32_t AIndex) {
          return dynamic_cast<TkyxSonyx_Persistent*>(TkyxPersistentObjectList::ItemGet(AIndex));
        },
        Count());
  }
  // Appends every item, in order; AList (given: assertion) is not cleared.
  void ToList(std::vector<T*>* AList) const {
    KYX_ASSERT(AList != nullptr);
    for (int32_t i = 0; i < Count(); ++i) AList->push_back(ItemGet(i));
  }
  _tEnumerator GetEnumerator() const { return _tEnumerator(this); }

private:
  // An item that is nothing or of another class is turned away before the
  // predicate sees it.
  template <class F>
  std::vector<T*> FilterItems(const F& AAccept) const {
    return FilterConvert([&AAccept](TkyxSonyx_Persistent* const& ASource, T*& ATarget) {
      T* candidate = ASource != nullptr ? dynamic_cast<T*>(ASource) : nullptr;
      if (candidate == nullptr) return false;
      ATarget = candidate;
      return static_cast<bool>(AAccept(candidate));
    });
  }
};

// The module's registrations (storage handlers); they may run again.
void kyxMediaHostConfigurationCore_Register();

}  // namespace kyx
