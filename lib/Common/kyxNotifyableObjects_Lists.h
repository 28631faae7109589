#pragma once
// Lists of objects that announce their changes.
//
// TkyxObjectList is the platform's object list made notifying: every item
// entering or leaving it is announced as "ItemAdded" or "ItemExtracted" with
// the item as initiator, and an item freed elsewhere leaves the list by
// itself. TkyxPersistentObjectList wraps such a list in a TkyxPersistent, so
// that a list can be a published, stored property; it relays the inner
// list's announcements as its own. Changes of the items' own properties
// reach a list only where an owner registers for them.
//
//   auto* devices = Create<TkyxPersistentObjectListT<TDevice>>(false);  // not owning
//   devices->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(view, &TView::Changed));
//   devices->Add(device);      // view->Changed(devices, view, device, "ItemAdded")
//   delete device;             // view->Changed(devices, view, device, "ItemExtracted")
//   for (TDevice* d : *devices) ...
//
// TkyxNamedObjectList finds its TkyxNamedPersistent items by name (letter
// case ignored) and follows renames. IkyxEnumObjects is a read-only,
// reference-counted view of a TkyxObjectList that outlives it safely.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class TStrings;
class TStringList;

// --- TkyxObjectList -------------------------------------------------------------

class TkyxObjectList : public TObjectList, public TkyxNotificationLists {
  KYX_DECLARE_CLASS(TkyxObjectList, TObjectList)
public:
  explicit TkyxObjectList(bool AOwnsObjects = true);
  // A pointer must not pass for the ownership flag (class factories pass the
  // owner component).
  explicit TkyxObjectList(TComponent*) = delete;
  // Empties the list (each item announced, owned ones freed), then drops the
  // change list and frees the free list (its observers are told).
  ~TkyxObjectList() override;
  void BeforeDestruction() override;

  // Owned items are deleted one by one from the last (each announced and
  // freed), then the inherited clear.
  void Clear() override;

  using TkyxNotificationLists::PropertyChanged;
  // Relays a sub-object's change on this list's change list: same initiator
  // and name.
  void PropertyChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                            const std::string& APropertyName);
  // Whether the item is listed, without a scan of the list: the check before
  // each add must not make filling a list quadratic.
  bool Contains(TObject* AItem) const { return FOccurrences.count(AItem) != 0; }

protected:
  // Leaving (extracted or deleted): the free subscription on the item ends
  // once it no longer occurs in the list, "ItemExtracted" is announced, then
  // the inherited (which frees a deleted item of an owning list). Entering:
  // the list subscribes to the item's free list and announces "ItemAdded".
  void Notify(void* APtr, TListNotification AAction) override;

private:
  // A listed item is being freed: it leaves the list (every occurrence).
  void ItemFreed(TObject* Sender);

  // How often each item is listed, kept by Notify (which sees every item
  // that enters or leaves).
  std::unordered_map<const TObject*, int32_t> FOccurrences;
};

// Typed access to a TkyxObjectList of T.
template <class T>
class TkyxObjectListT : public TkyxObjectList {
public:
  using TkyxObjectList::TkyxObjectList;

  T* ItemGet(int32_t AIndex) const { return static_cast<T*>(Items(AIndex)); }
  void ItemSet(int32_t AIndex, T* AValue) { SetItems(AIndex, AValue); }
  int32_t Add(T* AObject) { return TObjectList::Add(AObject); }
  void Insert(int32_t AIndex, T* AObject) { TObjectList::Insert(AIndex, AObject); }
  int32_t Remove(T* AObject) { return TObjectList::Remove(AObject); }
  T* Extract(T* AItem) { return static_cast<T*>(TObjectList::Extract(AItem)); }
  int32_t IndexOf(T* AObject) const { return TObjectList::IndexOf(AObject); }
  T* First() const { return static_cast<T*>(TObjectList::First()); }
  T* Last() const { return static_cast<T*>(TObjectList::Last()); }
};

// --- TkyxPersistentObjectList ------------------------------------------------------

class TkyxPersistentObjectList;

// The untyped core of TkyxPersistentObjectListT<T>::_tItemReference: a link to
// an item of a list that empties itself when the item leaves the list, is
// freed, or the list is freed. Published Id: the item's position.
class TkyxPersistentObjectList_ItemReference : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxPersistentObjectList_ItemReference, TkyxPersistent)
public:
  // The class factory's form; such a reference has no list.
  TkyxPersistentObjectList_ItemReference() = default;
  // AList must be given (assertion).
  explicit TkyxPersistentObjectList_ItemReference(TkyxPersistentObjectList* AList);
  ~TkyxPersistentObjectList_ItemReference() override;
  // Subscribes to the list's change and free lists.
  void AfterConstruction() override;

  // The item; the reference must be valid (assertion).
  TObject* InstanceObject() const;
  // Same item: nothing. Otherwise moves the free subscription to the new
  // item and announces "IsValid" (when validity changed), then "Instance".
  void InstanceObjectSet(TObject* AValue);
  // List and item both present.
  bool IsValid() const { return FList != nullptr && FInstance != nullptr; }
  bool IsInstanceEqualTo(const TObject* ACheckInstance) const { return FInstance == ACheckInstance; }
  // -1 when not valid, else the item's position (it must be listed: assertion).
  int32_t Id() const;
  // -1 clears; another value takes the list's item there (the list must be
  // present: assertion; positions outside fail as the list's ItemGet does).
  void IdSet(int32_t AValue);
  TkyxPersistentObjectList* List() const { return FList; }

private:
  void ListChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void ListFreed(TObject* Sender);
  void InstanceFreed(TObject* Sender);

  TObject* FInstance = nullptr;
  TkyxPersistentObjectList* FList = nullptr;
};

class TkyxPersistentObjectList : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxPersistentObjectList, TkyxPersistent)
public:
  // An owning inner list.
  TkyxPersistentObjectList();
  explicit TkyxPersistentObjectList(bool AOwnsObjects);
  explicit TkyxPersistentObjectList(TComponent*) = delete;
  ~TkyxPersistentObjectList() override;
  // The inherited, then ItemChanged is registered on the inner list and
  // ItemBeingAdded_Position becomes -1.
  void AfterConstruction() override;
  // The inherited (state kyxposDestroying), then the inner list is freed:
  // its items are announced as extracted and, when owned, freed.
  void BeforeDestruction() override;

  int32_t ItemBeingAdded_Position() const { return FItemBeingAdded_Position; }
  void ItemBeingAdded_PositionSet(int32_t AValue) { FItemBeingAdded_Position = AValue; }

  // The item must not be listed (assertion, without a scan). Inserted at
  // ItemBeingAdded_Position when that lies within the items and the object
  // is neither assigning nor loading, else appended; returns the position.
  int32_t Add(TObject* AItem);
  void Clear();
  // 0 without inner list.
  int32_t CountGet() const;
  int32_t Count() const { return CountGet(); }
  // -1 without inner list.
  int32_t IndexOf(TObject* AItem) const;
  // IndexOf(AItem) >= 0, without a scan.
  bool Contains(TObject* AItem) const;
  TObject* Extract(TObject* AItem);
  int32_t Remove(TObject* AItem);
  // The inner list must exist (assertion).
  void Move(int32_t CurIndex, int32_t NewIndex);
  void Sort(const std::function<int(TObject*, TObject*)>& ACompare);
  // EListError "%s.Delete(%d): list index out of bounds" without inner list.
  void Delete(int32_t Index);
  // EListError "List Index out of bounds: %d" without inner list.
  TObject* ItemGet(int32_t AIndex) const;
  // The inner list (assertion that it exists).
  TkyxObjectList* ItemsGet() const;

protected:
  // The handler on the inner list: announces the change as this object's
  // own (same initiator and name).
  virtual void ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                           const std::string& APropertyName);
  // Frees the inner list (once); destructors of descendants that must hear
  // their items leave call it first.
  void ItemsFree();

private:
  int32_t FItemBeingAdded_Position = -1;
  TkyxObjectList* FItems;
};

template <class T>
class TkyxPersistentObjectListT : public TkyxPersistentObjectList {
public:
  using TkyxPersistentObjectList::TkyxPersistentObjectList;

  // A link to an item of this list (see TkyxPersistentObjectList_ItemReference).
  class _tItemReference : public TkyxPersistentObjectList_ItemReference {
  public:
    explicit _tItemReference(TkyxPersistentObjectListT* AList) : TkyxPersistentObjectList_ItemReference(AList) {}
    T* Instance() const { return static_cast<T*>(InstanceObject()); }
    void InstanceSet(T* AValue) { InstanceObjectSet(AValue); }
  };

  class _tEnumerator {
  public:
    explicit _tEnumerator(const TkyxPersistentObjectListT* AItems) : FItems(AItems) {}
    // False without a list or at the end.
    bool MoveNext() {
      if (FItems == nullptr || FIndex + 1 >= FItems->CountGet()) return false;
      ++FIndex;
      return true;
    }
    // The item at the index; nullptr without a list.
    T* Current() const { return FItems != nullptr ? FItems->ItemTGet(FIndex) : nullptr; }

  private:
    int32_t FIndex = -1;
    const TkyxPersistentObjectListT* FItems;
  };

  template <class U>
  struct _tItemCreate {
    using _tProc = std::function<U*()>;
  };

  T* ItemTGet(int32_t AIndex) const { return static_cast<T*>(ItemGet(AIndex)); }
  int32_t Add(T* AItem) { return TkyxPersistentObjectList::Add(AItem); }
  // AItem must be a T (assertion).
  int32_t AddObject(TObject* AItem) {
    KYX_ASSERT(dynamic_cast<T*>(AItem) != nullptr);
    return Add(static_cast<T*>(AItem));
  }
  // Adds the item and clears the variable.
  int32_t AddAndNil(T*& AItem) {
    const int32_t result = Add(AItem);
    AItem = nullptr;
    return result;
  }
  // Adds the item that ACreateNew (which must be given: assertion) makes; a
  // new item that cannot be added is freed (leaving the list if it got in)
  // and the exception passes on. An item that was listed already stays.
  int32_t AddNew(const typename _tItemCreate<T>::_tProc& ACreateNew) {
    KYX_ASSERT(static_cast<bool>(ACreateNew));
    T* item = ACreateNew();
    const bool listed = IndexOf(item) >= 0;
    try {
      return Add(item);
    } catch (...) {
      if (!listed) delete item;
      throw;
    }
  }
  bool Contains(T* AItem) const { return IndexOf(AItem) >= 0; }
  int32_t IndexOf(T* AItem) const { return TkyxPersistentObjectList::IndexOf(AItem); }
  // AItem must be nothing or a T (assertion).
  int32_t IndexOfObject(TObject* AItem) const {
    KYX_ASSERT(AItem == nullptr || dynamic_cast<T*>(AItem) != nullptr);
    return TkyxPersistentObjectList::IndexOf(AItem);
  }
  // Adds each item that is not listed yet, in the given order.
  void Merge(const std::vector<T*>& AItems) {
    for (T* item : AItems)
      if (!Contains(item)) Add(item);
  }
  // A new reference on this list; the caller owns it.
  _tItemReference* ItemReferenceCreate() { return Create<_tItemReference>(this); }
  _tEnumerator GetEnumerator() const { return _tEnumerator(this); }

  // Range-for over the items, through the enumerator.
  class iterator {
  public:
    iterator() = default;
    explicit iterator(_tEnumerator AEnumerator) : FEnumerator(AEnumerator), FValid(FEnumerator.MoveNext()) {}
    T* operator*() const { return FEnumerator.Current(); }
    iterator& operator++() {
      FValid = FEnumerator.MoveNext();
      return *this;
    }
    bool operator!=(const iterator& AOther) const { return FValid != AOther.FValid; }

  private:
    _tEnumerator FEnumerator{nullptr};
    bool FValid = false;
  };
  iterator begin() const { return iterator(GetEnumerator()); }
  iterator end() const { return iterator(); }
};

// --- Named items and lists -----------------------------------------------------------

class TkyxNamedPersistent : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxNamedPersistent, TkyxPersistent)
public:
  const std::string& Name() const { return FName; }
  // A rename that a handler refuses (a named list that holds another item
  // of that name) is undone: the old name comes back and is announced again.
  void NameSet(const std::string& AValue);

private:
  std::string FName;
};
using TkyxNamedPersistentClass = TClass;

// The name of an item of a named list.
using TkyxNamedObjectList_OnItemName = TMethod<std::string(TObject* AItem)>;

class TkyxNamedObjectList : public TkyxPersistentObjectList {
  KYX_DECLARE_CLASS(TkyxNamedObjectList, TkyxPersistentObjectList)
public:
  TkyxNamedObjectList();
  explicit TkyxNamedObjectList(bool AOwnsObjects);
  explicit TkyxNamedObjectList(TComponent*) = delete;
  // The items leave first (so that their names leave too), then the names list.
  ~TkyxNamedObjectList() override;

  // A new item of AClass, or of ItemClassDefault when AClass is nothing (one
  // must be given: assertion); it must be a TkyxNamedPersistent. Named, added
  // and returned; when naming or adding fails it is deleted from the list if
  // it got in, freed otherwise, and the exception passes on.
  TkyxNamedPersistent* AddNew(const std::string& AName, TkyxNamedPersistentClass AClass = nullptr);
  // The item of that name, or AddNew; with AClass the item must descend from
  // it (assertion).
  TkyxNamedPersistent* Force(const std::string& AName, TkyxNamedPersistentClass AClass = nullptr);

  TObject* ByIndexGet(int32_t AIndex) const { return ItemGet(AIndex); }
  // An unknown name fails with the string list's index error.
  TObject* ByNameGet(const std::string& AName) const;
  // The item's position in the item list; -1 for an unknown name.
  int32_t IndexOf(const std::string& AName) const;
  using TkyxPersistentObjectList::IndexOf;
  // Integer variants of 8, 16 and 32 bits select by position; anything else
  // (a 64-bit integer too) is turned into a text and selects by name.
  TObject* ItemGet(const Variant& AIndex) const;
  using TkyxPersistentObjectList::ItemGet;
  // Copies the names with their items into ADest.
  void NamesEnum(TStrings* ADest) const;

  // OnItemName when set; otherwise the item must be a TkyxNamedPersistent
  // (assertion) and its Name is used.
  std::string ItemNameGet(TObject* AItem) const;

  const TkyxNamedObjectList_OnItemName& OnItemName() const { return FOnItemName; }
  // Replacing a handler that is set while the list has items is an
  // assertion failure.
  void OnItemNameSet(TkyxNamedObjectList_OnItemName AValue);
  TkyxNamedPersistentClass ItemClassDefault() const { return FItemClassDefault; }
  void ItemClassDefaultSet(TkyxNamedPersistentClass AValue) { FItemClassDefault = AValue; }

protected:
  // "ItemAdded": the item's name goes into the names list before the relay;
  // "ItemExtracted": its entry leaves after the relay. While listed, the
  // item's changes are watched so that its entry follows renames.
  void ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                   const std::string& APropertyName) override;

private:
  class TNameWatch;
  friend class TNameWatch;

  TStringList* NamesGet() const;
  void NameAdd(TObject* AItem);
  void NameRemove(TObject* AItem);
  // The item announced a change: when its name is no longer the one it is
  // listed under, its entry moves. A name another item holds raises the
  // names list's duplicate error; the item is then listed under no name until
  // its next change.
  void NameRefresh(TObject* AItem);

  mutable TStringList* FNames = nullptr;
  TkyxNamedObjectList_OnItemName FOnItemName;
  TkyxNamedPersistentClass FItemClassDefault = nullptr;
  // Each listed item's name in FNames; not Indexed while the name it took
  // last was refused as a duplicate.
  struct TKey {
    std::string Name;
    bool Indexed = false;
  };
  std::unordered_map<const TObject*, TKey> FKeys;
  TNameWatch* FNameWatch = nullptr;
};

// --- Enumerators ----------------------------------------------------------------------

// A read-only view of a list of objects.
class IkyxEnumObjects : public virtual IInterface {
public:
  virtual int32_t CountGet() = 0;
  virtual TObject* ItemGet(int32_t AIndex) = 0;
  virtual int32_t IndexOf(TObject* AItem) = 0;
};

// No items.
class TkyxEnumObjects_Empty : public TInterfacedObject, public IkyxEnumObjects {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  int32_t CountGet() override { return 0; }
  // EListError "Enum is empty".
  TObject* ItemGet(int32_t AIndex) override;
  int32_t IndexOf(TObject*) override { return -1; }
  // The one shared empty enumerator.
  static IRef<IkyxEnumObjects> Instance();
};

class TkyxEnumObjects_ObjectList;
// Makes the implementation object of an enumerator (the class to build with).
using TkyxEnumObjects_ObjectListClass = TkyxEnumObjects_ObjectList* (*)(TkyxObjectList* AObjectList);

// The implementation behind the reference-counted enumerators: reads the
// list, and the shared empty enumerator once the list has been freed (it then
// announces "*").
class TkyxEnumObjects_ObjectList : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxEnumObjects_ObjectList, TkyxPersistent)
public:
  // The list must be given (assertion).
  explicit TkyxEnumObjects_ObjectList(TkyxObjectList* AObjectList);
  ~TkyxEnumObjects_ObjectList() override;
  void AfterConstruction() override;

  int32_t CountGet();
  TObject* ItemGet(int32_t AIndex);
  int32_t IndexOf(TObject* AItem);
  TkyxObjectList* ObjectList() const { return FObjectList; }

  // The class reference of C (a descendant with the same constructor).
  template <class C>
  static TkyxEnumObjects_ObjectList* ClassCreate(TkyxObjectList* AObjectList) {
    static_assert(std::is_base_of_v<TkyxEnumObjects_ObjectList, C>);
    return Create<C>(AObjectList);
  }
  // A reference-counted enumerator over AObjectList built with class C.
  template <class C = TkyxEnumObjects_ObjectList>
  static IRef<IkyxEnumObjects> CoCreate(TkyxObjectList* AObjectList);
  // The same, aggregated into AController (see the contained object).
  template <class C = TkyxEnumObjects_ObjectList>
  static IRef<IkyxEnumObjects> CoCreateContained(IInterface* AController, TkyxObjectList* AObjectList);

private:
  void ObjectListFreed(TObject* Sender);

  TkyxObjectList* FObjectList;
};

// A reference-counted enumerator that is also notifying: its change and free
// lists are those of its implementation object.
class TkyxEnumObjects_ObjectList_ComObject : public TInterfacedObject, public IkyxEnumObjects, public IkyxNotifyable {
public:
  // Both must be given (assertions).
  TkyxEnumObjects_ObjectList_ComObject(TkyxEnumObjects_ObjectListClass AClass, TkyxObjectList* AObjectList);
  // Frees the implementation, then the helper.
  ~TkyxEnumObjects_ObjectList_ComObject() override;
  // The helper's state becomes kyxposReady.
  void AfterConstruction() override;
  // The helper's state becomes kyxposDestroying.
  void BeforeDestruction() override;

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  int32_t CountGet() override { return FImplInstance->CountGet(); }
  TObject* ItemGet(int32_t AIndex) override { return FImplInstance->ItemGet(AIndex); }
  int32_t IndexOf(TObject* AItem) override { return FImplInstance->IndexOf(AItem); }

  TkyxPropertyChangeNotifications* ChangeNotificationsGet() override;
  TkyxFreeNotifications* FreeNotificationsGet() override;
  TkyxPersistentObjectState StateGet() override;
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                              const std::string& APropertyNameChanged, bool AExactMatch) override;

private:
  TkyxEnumObjects_ObjectList* FImplInstance = nullptr;
  TkyxNotifyableImpl* FNotifyable = nullptr;
};

// The same aggregated into a controller: references taken on it count on the
// controller as well. It frees itself when its own count falls from 1 to 0,
// and, when the controller is notifying, when the controller is freed (no
// reference may remain then: assertion).
class TkyxEnumObjects_ObjectList_ContainedComObject : public TObject, public IkyxEnumObjects, public IkyxNotifyable {
public:
  TkyxEnumObjects_ObjectList_ContainedComObject(IInterface* AController, TkyxEnumObjects_ObjectListClass AClass,
                                                TkyxObjectList* AObjectList);
  // Frees the helper, then the implementation.
  ~TkyxEnumObjects_ObjectList_ContainedComObject() override;
  // The own count drops from 1 to 0; the helper's state becomes kyxposReady.
  void AfterConstruction() override;

  int32_t _AddRef() noexcept override;
  int32_t _Release() noexcept override;
  int32_t RefCount() const noexcept { return FRefCount.load(); }
  IInterface* Controller() const { return FController; }

  int32_t CountGet() override { return FImplInstance->CountGet(); }
  TObject* ItemGet(int32_t AIndex) override { return FImplInstance->ItemGet(AIndex); }
  int32_t IndexOf(TObject* AItem) override { return FImplInstance->IndexOf(AItem); }

  TkyxPropertyChangeNotifications* ChangeNotificationsGet() override;
  TkyxFreeNotifications* FreeNotificationsGet() override;
  TkyxPersistentObjectState StateGet() override;
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                              const std::string& APropertyNameChanged, bool AExactMatch) override;

private:
  void ControllerFreed(TObject* Sender);

  IInterface* FController;
  TkyxEnumObjects_ObjectList* FImplInstance = nullptr;
  TkyxNotifyableImpl* FNotifyable = nullptr;
  std::atomic<int32_t> FRefCount{1};
};

template <class C>
IRef<IkyxEnumObjects> TkyxEnumObjects_ObjectList::CoCreate(TkyxObjectList* AObjectList) {
  return IRef<IkyxEnumObjects>(Create<TkyxEnumObjects_ObjectList_ComObject>(&ClassCreate<C>, AObjectList));
}

template <class C>
IRef<IkyxEnumObjects> TkyxEnumObjects_ObjectList::CoCreateContained(IInterface* AController,
                                                                    TkyxObjectList* AObjectList) {
  return IRef<IkyxEnumObjects>(
      Create<TkyxEnumObjects_ObjectList_ContainedComObject>(AController, &ClassCreate<C>, AObjectList));
}

}  // namespace kyx
