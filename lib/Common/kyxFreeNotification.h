#pragma once
// Free notifications: an object that others refer to without owning it tells
// them when it is released, so that their links clear themselves instead of
// dangling.
//
// Each notifying object has one TkyxFreeNotifications list (created on first
// use) with one TkyxFreeNotification per observer (receiver). When the owner
// is freed, every receiver's handler is called with the owner as sender, the
// last subscribed first. When a receiver that has a free list of its own dies
// first, its entries in other lists disappear by themselves (the entry is
// subscribed to the receiver's list as well: its back link). A receiver
// without a list of its own must unsubscribe itself before it dies.
//
//   FreeNotificationAddTo(source, TNotifyEvent::Of(this, &TView::SourceFreed));
//   ...
//   FreeNotificationRemoveFrom(source, this);   // silent, no error when absent
//
// A platform component gets its list through a hidden child component named
// "kyxComponentFreeNotifications" (see FreeNotificationsOf in
// kyxNotifyableObjects.h).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/Common/kyxInlinePointerList.h"
#include "lib/Common/kyxNotifyableObjects_Blocks.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TkyxFreeNotifications;

// One subscription in an owner's free list.
class TkyxFreeNotification : public TObject {
  KYX_DECLARE_CLASS(TkyxFreeNotification, TObject)
  // Kept in the notification blocks.
  KYX_NOTIFICATION_BLOCKS_DECLARE(TkyxFreeNotification)
public:
  // Raises EkyxDestroyInProgress when the receiver (a missing one too) or the
  // list's owner is being destroyed; registers the back link in
  // AReceiverFreeNotifications (when given) and appends itself to
  // AFreeNotifications.
  TkyxFreeNotification(TkyxFreeNotifications* AFreeNotifications, TObject* AReceiver,
                       TkyxFreeNotifications* AReceiverFreeNotifications, TNotifyEvent AOnDestroy);
  // Removes the back link silently, calls the receiver's handler (when
  // receiver and handler are still set) with the owner as sender, and leaves
  // the list.
  ~TkyxFreeNotification() override;

  // Forgets handler, receiver and receiver's list: destroying the entry then
  // calls nothing.
  void Clear();

  TkyxFreeNotifications* FreeNotifications_() const { return FFreeNotifications_; }
  const TNotifyEvent& OnDestroy() const { return FOnDestroy; }
  TObject* Receiver() const { return FReceiver; }
  TkyxFreeNotifications* ReceiverFreeNotifications() const { return FReceiverFreeNotifications; }

private:
  friend class TkyxFreeNotifications;
  // The back link's handler: the receiver is going, this entry goes silently.
  void ReceiverFreed(TObject* Sender);

  TkyxFreeNotifications* FFreeNotifications_ = nullptr;
  TNotifyEvent FOnDestroy;
  TObject* FReceiver = nullptr;
  TkyxFreeNotifications* FReceiverFreeNotifications = nullptr;
};

// The free list of one owner object.
class TkyxFreeNotifications : public TObject {
  KYX_DECLARE_CLASS(TkyxFreeNotifications, TObject)
  // Kept in the notification blocks.
  KYX_NOTIFICATION_BLOCKS_DECLARE(TkyxFreeNotifications)
public:
  explicit TkyxFreeNotifications(TObject* AOwner);
  // Clear: every receiver is told, the last subscribed first.
  ~TkyxFreeNotifications() override;
  // Sets InDestroy; a list destroyed twice is an assertion failure.
  void BeforeDestruction() override;

  int32_t Count() const { return static_cast<int32_t>(FItems.Size()); }
  bool InDestroy() const { return FInDestroy; }
  TObject* Owner() const { return FOwner; }

  // Raises Exception "Free notification for object %s already exists" (the
  // receiver's class name) when the receiver has an entry; the receiver must
  // not be the owner (assertion).
  TkyxFreeNotification* Add(TObject* AReceiver, TkyxFreeNotifications* AReceiverFreeNotifications,
                            TNotifyEvent ANotifyEvent);
  // The receiver's own list comes from FreeNotificationsOf(AReceiver, false).
  TkyxFreeNotification* Add(TObject* AReceiver, TNotifyEvent ANotifyEvent);
  // The receiver is the handler's object.
  TkyxFreeNotification* Add(TNotifyEvent ANotifyEvent);
  // The handler object's entry, added when missing; an existing entry must
  // carry the same method (assertion).
  TkyxFreeNotification* CheckAdd(TNotifyEvent ANotifyEvent);

  int32_t IndexOf(const TObject* AReceiver) const;
  bool Find(const TObject* AReceiver, int32_t& AIndex) const;
  TkyxFreeNotification* ItemGet(int32_t AIndex) const;

  // Takes the entry out and frees it. Silent: nothing is called. Not silent:
  // the receiver's handler runs as if the owner were freed.
  void Delete(int32_t AIndex, bool ASilent);
  // Raises Exception "Free notification for object %s does not exist" for an
  // unknown receiver unless silent.
  void Delete(const TObject* AReceiver, bool ASilent);
  // Deletes the last entry, non-silently, until none is left.
  void Clear();

private:
  friend class TkyxFreeNotification;
  void ItemAppend(TkyxFreeNotification* AItem);
  // Takes AItem out when it is still listed.
  void ItemExtract(TkyxFreeNotification* AItem);
  // AItem's receiver leaves the index (the entry forgets its receiver).
  void ItemUnindex(const TkyxFreeNotification* AItem);

  bool FInDestroy = false;
  // An owner's list gathers an entry per part: room for a few in place.
  TkyxInlinePointerList<TkyxFreeNotification, 4> FItems;
  // Receiver -> its entry, beside FItems: every Add asks whether the receiver
  // is listed, which must not scan a list that thousands of items joined.
  std::unordered_map<const TObject*, TkyxFreeNotification*> FIndex;
  TObject* FOwner;
};

// The hidden child component that gives a platform component its free list.
class TkyxComponentFreeNotifications : public TComponent {
  KYX_DECLARE_CLASS(TkyxComponentFreeNotifications, TComponent)
public:
  explicit TkyxComponentFreeNotifications(TComponent* AOwner);
  // Frees the list: its receivers are told with the owner component as sender.
  ~TkyxComponentFreeNotifications() override;
  // Names the component NameDefault().
  void AfterConstruction() override;

  // Created on first use; raises EkyxDestroyInProgress when this component or
  // its owner is being destroyed.
  TkyxFreeNotifications* FreeNotifications();
  // The list when it exists; never creates one.
  TkyxFreeNotifications* FreeNotificationsExisting() const { return FFreeNotifications; }

  static std::string NameDefault() { return "kyxComponentFreeNotifications"; }

private:
  TkyxFreeNotifications* FFreeNotifications = nullptr;
};

}  // namespace kyx
