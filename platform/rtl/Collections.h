#pragma once
// Collections of the run-time class library: an owned, ordered list of items
// of one item class, assigned and stored as a unit.
//
// The collection makes its items with the factory of its ItemClass (a class
// declared with KYX_DECLARE_CLASS whose default constructor the factory
// calls) and then calls the item's virtual Create(collection), the platform's
// virtual constructor:
//
//   TCollection points(TPoint::StaticClass());
//   auto* p = static_cast<TPoint*>(points.Add());   // ID 0, Index 0
//   p->SetIndex(0);                                  // moves the item
//   p->SetCollection(&others);                       // moves it to another collection
//   delete p;                                        // leaves its collection first
//
// Items announce themselves to the collection through the virtual Notify
// (cnAdded, cnExtracting, cnDeleting) and Update (nullptr when all items may
// have changed); Update is held back between BeginUpdate and EndUpdate.
// A freed collection frees its items, the last first.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace kyx {

class TCollection;

enum TCollectionNotification : uint8_t { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
  KYX_DECLARE_CLASS(TCollectionItem, TPersistent)
public:
  // An item that belongs to no collection yet; see Create.
  TCollectionItem() = default;
  // Leaves the collection (when BeforeDestruction did not).
  ~TCollectionItem() override;

  // The platform's virtual constructor, called once the item is fully built:
  // joins ACollection (when given). Overrides call the inherited one.
  virtual void Create(TCollection* ACollection);
  // Leaves the collection while the item is whole, so that the overrides of
  // SetCollection and the collection's Notify see it complete.
  void BeforeDestruction() override;

  TCollection* Collection() const { return FCollection; }
  // Moves the item from its collection (cnExtracting there) into AValue
  // (cnAdded there, with a new ID); nothing when AValue is the current one.
  virtual void SetCollection(TCollection* AValue);
  // Unique within the collection that gave it: 0, 1, 2, ... in order of
  // insertion; never reused.
  int32_t ID() const { return FID; }
  // Position in the collection; -1 without collection.
  int32_t Index() const;
  // Moves the item to AValue within its collection; raises EListError
  // "List index out of bounds (%d)" outside the collection.
  virtual void SetIndex(int32_t AValue);
  // The class name unless overridden.
  virtual std::string DisplayName();
  // Announces a change (Changed(false)); descendants store the name.
  virtual void SetDisplayName(const std::string& AValue);

  // "<collection path>[<index>]", or the class name without collection.
  std::string GetNamePath() override;
  TPersistent* GetOwner() override;

protected:
  // Tells the collection (outside an update): Update(this), or Update(nullptr)
  // when AAllItems.
  void Changed(bool AAllItems);

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int32_t FID = 0;
};

class TCollection : public TPersistent {
  KYX_DECLARE_CLASS(TCollection, TPersistent)
public:
  // AItemClass must be TCollectionItem or a descendant.
  explicit TCollection(TClass AItemClass);
  ~TCollection() override;

  // Frees the items while the collection is whole.
  void BeforeDestruction() override;

  TClass ItemClass() const { return FItemClass; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Raises EListError "List index out of bounds (%d)".
  TCollectionItem* Items(int32_t AIndex) const;
  // Items(AIndex)->Assign(AValue).
  void SetItems(int32_t AIndex, TCollectionItem* AValue);

  // A new item of ItemClass at the end.
  TCollectionItem* Add();
  // A new item at AIndex (0..Count); another index raises EListError
  // "List index out of bounds (%d)" and adds nothing.
  TCollectionItem* Insert(int32_t AIndex);
  // cnDeleting, then frees the item.
  void Delete(int32_t AIndex);
  // Frees every item, the last first, inside one update.
  void Clear();
  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }
  TCollectionItem* FindItemID(int32_t AID) const;

  // From another collection: clears, then adds one item per source item and
  // assigns it, inside one update. Anything else as TPersistent does.
  void Assign(TPersistent* ASource) override;

  // The owner for the name path (nullptr here; see TOwnedCollection).
  TPersistent* Owner() { return GetOwner(); }
  // The owner's path, ".", and the property of the owner that holds the
  // collection; the class name when any of them is unknown.
  std::string GetNamePath() override;
  // The name of the owner's published object property that holds this
  // collection: the name set, or else found among the owner's published
  // properties (and kept); empty when there is none.
  std::string PropName();
  void SetPropName(const std::string& AValue) { FPropName = AValue; }

  // Told about items entering (cnAdded, after), leaving (cnExtracting,
  // before) and about to be deleted (cnDeleting).
  virtual void Notify(TCollectionItem* AItem, TCollectionNotification AAction);
  // Told after changes outside an update; AItem nullptr means any item.
  virtual void Update(TCollectionItem* AItem);

protected:
  // Update(nullptr) unless inside an update.
  void Changed();

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* AItem);
  void RemoveItem(TCollectionItem* AItem);

  TClass FItemClass;
  std::vector<TCollectionItem*> FItems;
  int32_t FNextID = 0;
  int32_t FUpdateCount = 0;
  std::string FPropName;
};

// A collection with an owner for the name path and the object storage.
class TOwnedCollection : public TCollection {
  KYX_DECLARE_CLASS(TOwnedCollection, TCollection)
public:
  TOwnedCollection(TPersistent* AOwner, TClass AItemClass) : TCollection(AItemClass), FOwner(AOwner) {}
  TPersistent* GetOwner() override { return FOwner; }

private:
  TPersistent* FOwner;
};

}  // namespace kyx
