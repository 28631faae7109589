#pragma once
// Collections made notifying: an owned, ordered list of items of one item
// class, stored as a unit, whose items carry free and change lists.
//
// Every change an item announces is relayed to its collection with the same
// initiator and name; items entering or leaving are announced on the
// collection as "ItemAdded" and "ItemExtracted" with the item as initiator.
//
//   TkyxCollectionT<TReadOut> readOuts;                 // item class TReadOut
//   PropertyChangeNotificationAddTo(&readOuts, TkyxPropertyChangeNotifyEvent::Of(view, &TView::Changed));
//   TReadOut* r = readOuts.Add();   // view->Changed(&readOuts, view, r, "ItemAdded")
//   r->CaptionSet("Level");          // view->Changed(&readOuts, view, r, "Caption")
//   for (TReadOut* each : readOuts) ...
//
// Item classes derive from TkyxCollectionItem, declare themselves with
// KYX_DECLARE_CLASS and have a default constructor (the collection makes
// its items through the class).

#include <cstdint>
#include <functional>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Collections.h"

namespace kyx {

class TkyxCollection;

class TkyxCollectionItem : public TCollectionItem, public TkyxNotificationLists {
  KYX_DECLARE_CLASS(TkyxCollectionItem, TCollectionItem)
public:
  TkyxCollectionItem();
  // Leaves the collection (when BeforeDestruction did not), drops the change
  // list, then frees the free list (the item's observers are told).
  ~TkyxCollectionItem() override;
  // Sets InDestroy, then leaves the collection ("ItemExtracted" there).
  void BeforeDestruction() override;

  // ACollection must be a TkyxCollection (EInvalidCast otherwise). Joins it,
  // then registers it on this item's change list so that it relays the
  // item's changes. Without a collection: EkyxDestroyInProgress (a missing
  // receiver counts as destroyed).
  void Create(TCollection* ACollection) override;
  // Nothing when the collection does not change; otherwise the move, then
  // "ItemExtracted" on the old collection and "ItemAdded" on the new one,
  // with this item as initiator. The relay of the item's changes moves along.
  void SetCollection(TCollection* AValue) override;

  using TkyxNotificationLists::PropertyChanged;
  // Relays a sub-object's change as this item's own (same initiator and name).
  void PropertyChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                            const std::string& APropertyName);

private:
  // The collection's handler that relays this item's changes.
  static TkyxPropertyChangeNotifyEvent RelayOf(TkyxCollection* ACollection);
};

class TkyxCollection : public TCollection, public TkyxNotificationLists {
  KYX_DECLARE_CLASS(TkyxCollection, TCollection)
public:
  explicit TkyxCollection(TClass AItemClass);
  // Frees the remaining items (each announced), drops the change list, then
  // frees the free list (the collection's observers are told).
  ~TkyxCollection() override;
  // Sets InDestroy, then frees the items, each announcing "ItemExtracted".
  void BeforeDestruction() override;

  using TkyxNotificationLists::PropertyChanged;
  // Relays a change as the collection's own; the initiator must be nothing
  // or a TkyxPersistent (EInvalidCast otherwise).
  void PropertyChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                            const std::string& APropertyName);

private:
  friend class TkyxCollectionItem;
  // The handler registered on each item: the item's change, announced as the
  // collection's (the initiator must be a platform persistent object or
  // nothing: EInvalidCast).
  void ItemPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                           const std::string& APropertyName);
};

// A collection of items of class T.
template <class T>
class TkyxCollectionT : public TkyxCollection {
public:
  class _tEnumerator {
  public:
    explicit _tEnumerator(const TkyxCollectionT* ACollection) : FCollection(ACollection) {}
    // Advances while the index is below Count - 1; false without a collection.
    bool MoveNext() {
      if (FCollection == nullptr || FIndex >= FCollection->Count() - 1) return false;
      ++FIndex;
      return true;
    }
    // The item at the index; nullptr without a collection.
    T* Current() const { return FCollection != nullptr ? FCollection->ItemGet(FIndex) : nullptr; }

  private:
    int32_t FIndex = -1;
    const TkyxCollectionT* FCollection;
  };

  // The platform's default creation: the item class is T.
  TkyxCollectionT() : TkyxCollection(T::StaticClass()) {}
  // A collection of AItemClass, which must be T or a descendant (assertion).
  explicit TkyxCollectionT(TClass AItemClass) : TkyxCollection(ItemClassChecked(AItemClass)) {}

  // A new item at the end (an item of another class is an assertion failure).
  T* Add() { return Checked(TCollection::Add()); }
  // Adds an item and passes it to AInitProc (which must be given: assertion).
  T* AddInit(const std::function<void(T*)>& AInitProc) {
    KYX_ASSERT(static_cast<bool>(AInitProc));
    T* item = Add();
    AInitProc(item);
    return item;
  }
  T* ItemGet(int32_t AIndex) const { return Checked(Items(AIndex)); }

  // False when ACollection is missing or the counts differ; otherwise item by
  // item both must exist and be of the same class and, when AItemMatch is
  // given, it must accept them. Two empty collections match.
  bool Match(const TCollection* ACollection,
             const std::function<bool(TCollectionItem*, TCollectionItem*)>& AItemMatch = {}) const {
    if (ACollection == nullptr || ACollection->Count() != Count()) return false;
    for (int32_t i = 0; i < Count(); ++i) {
      TCollectionItem* mine = Items(i);
      TCollectionItem* theirs = ACollection->Items(i);
      if (mine == nullptr || theirs == nullptr || mine->ClassType() != theirs->ClassType()) return false;
      if (AItemMatch && !AItemMatch(mine, theirs)) return false;
    }
    return true;
  }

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

private:
  static TClass ItemClassChecked(TClass AItemClass) {
    KYX_ASSERT(AItemClass != nullptr && AItemClass->InheritsFrom(T::StaticClass()));
    return AItemClass;
  }
  static T* Checked(TCollectionItem* AItem) {
    T* result = dynamic_cast<T*>(AItem);
    KYX_ASSERT(AItem == nullptr || result != nullptr);
    return result;
  }
};

// A collection of T with an owner for the name path and the object storage.
template <class T>
class TkyxOwnedCollectionT : public TkyxCollectionT<T> {
public:
  explicit TkyxOwnedCollectionT(TPersistent* AOwner) : TkyxCollectionT<T>(), FOwner(AOwner) {}
  TPersistent* GetOwner() override { return FOwner; }

private:
  TPersistent* FOwner;
};

}  // namespace kyx
