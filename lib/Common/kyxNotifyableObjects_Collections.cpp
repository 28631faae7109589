/*
 * Passes the changes of collection items up to the collection that holds them. An item registers
 * its collection on the item's own change list, and ItemPropertyChanged announces what arrives
 * there from the collection's list, with initiator and name unchanged. SetCollection carries that
 * registration along when an item moves. Both destructors mark the object as being destroyed, let
 * go of the membership, and free the notification lists last, because leaving still uses them.
 */
#include "lib/Common/kyxNotifyableObjects_Collections.h"

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

const std::string SItemAdded = "ItemAdded";
const std::string SItemExtracted = "ItemExtracted";

[[noreturn]] void InvalidCast() { throw EInvalidCast("Invalid class typecast"); }

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxCollectionItem) {}
KYX_IMPLEMENT_CLASS(TkyxCollection) {}

// --- TkyxCollectionItem ----------------------------------------------------------

TkyxPropertyChangeNotifyEvent TkyxCollectionItem::RelayOf(TkyxCollection* ACollection) {
  return TkyxPropertyChangeNotifyEvent::Of(ACollection, &TkyxCollection::ItemPropertyChanged);
}

TkyxCollectionItem::TkyxCollectionItem() : TkyxNotificationLists(this, kyxnkCollectionItem) {}

TkyxCollectionItem::~TkyxCollectionItem() {
  // Set here as well as in BeforeDestruction, because a plain C++ destruction, of a stack object
  // for instance, does not call that method.
  InDestroySet();
  // Still reachable from here (not from the platform item's destructor): the
  // override that announces the leave.
  if (Collection()) SetCollection(nullptr);
  NotificationListsFree();
}

void TkyxCollectionItem::BeforeDestruction() {
  InDestroySet();
  TCollectionItem::BeforeDestruction();
}

void TkyxCollectionItem::Create(TCollection* ACollection) {
  TkyxCollection* collection = nullptr;
  if (ACollection) {
    collection = dynamic_cast<TkyxCollection*>(ACollection);
    // Refused before the join below, so that a wrong collection leaves the item where it was.
    if (!collection) InvalidCast();
  }
  TCollectionItem::Create(ACollection);
  TkyxPropertyChangeNotifications* list = PropertyChangeNotifications();
  // SetCollection only moves a relay that exists already, so the first one is made here; the test
  // keeps the same collection from being registered twice.
  if (collection && list->Exists(collection)) return;
  // A missing collection is a missing receiver: EkyxDestroyInProgress.
  list->Add(collection, collection ? collection->FreeNotifications() : nullptr, RelayOf(collection));
}

void TkyxCollectionItem::SetCollection(TCollection* AValue) {
  TCollection* old = Collection();
  if (old == AValue) return;
  // The move comes before the announcements, so that handlers find the item in its new place. From
  // A to B, A then announces "ItemExtracted" and B "ItemAdded"; from A to nullptr, only A
  // announces.
  TCollectionItem::SetCollection(AValue);
  auto* oldCollection = dynamic_cast<TkyxCollection*>(old);
  auto* newCollection = dynamic_cast<TkyxCollection*>(AValue);
  // The relay follows the item: its changes belong to the collection that
  // holds it now.
  TkyxPropertyChangeNotifications* list = PropertyChangeNotificationsExisting();
  if (list && old && list->Exists(old)) {
    list->Delete(old, true);
    if (newCollection && !list->Exists(newCollection) && !InDestroy())
      list->Add(newCollection, newCollection->FreeNotifications(), RelayOf(newCollection));
  }
  if (oldCollection) oldCollection->PropertyChanged(this, SItemExtracted);
  if (newCollection) newCollection->PropertyChanged(this, SItemAdded);
}

void TkyxCollectionItem::PropertyChangeNotify(TObject*, TObject*, TObject* AInitiator,
                                              const std::string& APropertyName) {
  PropertyChanged(AInitiator, APropertyName);
}

// --- TkyxCollection ---------------------------------------------------------------

TkyxCollection::TkyxCollection(TClass AItemClass)
    : TCollection(AItemClass), TkyxNotificationLists(this, kyxnkCollection) {}

TkyxCollection::~TkyxCollection() {
  InDestroySet();
  // The items must leave while this part of the collection still exists.
  Clear();
  NotificationListsFree();
}

void TkyxCollection::BeforeDestruction() {
  InDestroySet();
  TCollection::BeforeDestruction();
}

void TkyxCollection::PropertyChangeNotify(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
  if (AInitiator && !dynamic_cast<TkyxPersistent*>(AInitiator)) InvalidCast();
  PropertyChanged(AInitiator, APropertyName);
}

void TkyxCollection::ItemPropertyChanged(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
  // Wider than the test in PropertyChangeNotify, so that a collection item can itself be the
  // initiator.
  if (AInitiator && !dynamic_cast<TPersistent*>(AInitiator)) InvalidCast();
  PropertyChanged(AInitiator, APropertyName);
}

}  // namespace kyx
