#pragma once
// A scoped batch lock over property-change notifications.
//
// Code that is about to change many notifying objects at once locks their
// change lists through one lock list; each list is locked once and stays
// locked until the lock list releases it, once, at the end of the batch.
// Changes announced meanwhile are dropped (see TkyxPropertyChangeNotifications),
// so the caller announces afterwards only what observers must learn.
//
//   IRef<IkyxPropertyChangeNotificationsLockList> locks = TkyxPropertyChangeNotificationsLockList::CoCreate();
//   locks->AddLockObj(device);
//   locks->AddLockObj(endpoints);
//   ... change them ...
//   locks.reset();            // unlocks endpoints, then device
//
// The counted holder also follows the senders: an object freed while its list
// is locked leaves the lock list without an unlock, since its list is gone.
// A lock list is used by one thread.

#include <cstdint>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"

namespace kyx {

// Called after a list has been locked (AAdded true) or unlocked (false).
using TkyxPropertyChangeNotificationsLockList_LockNotify =
    TMethod<void(TkyxPropertyChangeNotifications* ANotification, bool AAdded)>;

class IkyxPropertyChangeNotificationsLockList : public virtual IInterface {
public:
  virtual void AddLock(TkyxPropertyChangeNotifications* ANotifications) = 0;
  virtual void AddLockObj(TObject* AObject) = 0;
  virtual void ReleaseAll() = 0;
  virtual void ReleaseLock(TkyxPropertyChangeNotifications* ANotifications) = 0;
  virtual void ReleaseLockObj(TObject* AObject) = 0;
};

class TkyxPropertyChangeNotificationsLockList : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxPropertyChangeNotificationsLockList, TkyxPersistent)
public:
  // A counted holder with a new, empty lock list.
  static IRef<IkyxPropertyChangeNotificationsLockList> CoCreate();

  TkyxPropertyChangeNotificationsLockList() = default;
  // Releases every list still kept, the last locked first.
  ~TkyxPropertyChangeNotificationsLockList() override;

  // Locks the list and keeps it; the list must be given and not kept yet
  // (consistency checks). OnLockNotify (true) follows the lock.
  void AddLock(TkyxPropertyChangeNotifications* ANotifications);
  // AddLock of PropertyChangeNotificationsOf(AObject, false).
  void AddLockObj(TObject* AObject);
  // Unlocks a kept list and forgets it; the list must be given and kept
  // (consistency checks). OnLockNotify (false) follows the unlock.
  void ReleaseLock(TkyxPropertyChangeNotifications* ANotifications);
  // ReleaseLock of PropertyChangeNotificationsOf(AObject, false).
  void ReleaseLockObj(TObject* AObject);
  // Releases every kept list, the last locked first.
  void ReleaseAll();

  // Forgets the last kept list whose sender is AObject, without unlocking it
  // and without OnLockNotify: the sender is being freed and its list with it.
  // False when no kept list belongs to AObject.
  bool SenderForget(const TObject* AObject);

  int32_t Count() const { return FItems != nullptr ? static_cast<int32_t>(FItems->size()) : 0; }
  // The kept list at AIndex, in the order locked.
  TkyxPropertyChangeNotifications* Item(int32_t AIndex) const;

  const TkyxPropertyChangeNotificationsLockList_LockNotify& OnLockNotify() const { return FOnLockNotify; }
  void OnLockNotifySet(TkyxPropertyChangeNotificationsLockList_LockNotify AValue) { FOnLockNotify = AValue; }

private:
  // The sender is taken when the list is locked: a sender's change list is
  // freed before its free notifications run, so it cannot be asked then.
  struct TItem {
    TkyxPropertyChangeNotifications* Notifications;
    TObject* Sender;
  };

  int32_t IndexOf(const TkyxPropertyChangeNotifications* ANotifications) const;

  // Created on the first lock; does not own the lists.
  std::vector<TItem>* FItems = nullptr;
  TkyxPropertyChangeNotificationsLockList_LockNotify FOnLockNotify;
};

// The counted holder of one lock list: the batch ends when the last reference
// goes. It subscribes to the free notifications of every sender it locks.
class TkyxPropertyChangeNotificationsLockList_ComObject : public TInterfacedObject,
                                                          public IkyxPropertyChangeNotificationsLockList {
  KYX_DECLARE_CLASS(TkyxPropertyChangeNotificationsLockList_ComObject, TInterfacedObject)
public:
  TkyxPropertyChangeNotificationsLockList_ComObject();
  // Frees the lock list, which releases what it still keeps.
  ~TkyxPropertyChangeNotificationsLockList_ComObject() override;

  TkyxPropertyChangeNotificationsLockList* Impl() const { return FImpl; }

  void AddLock(TkyxPropertyChangeNotifications* ANotifications) override;
  void AddLockObj(TObject* AObject) override;
  void ReleaseAll() override;
  void ReleaseLock(TkyxPropertyChangeNotifications* ANotifications) override;
  void ReleaseLockObj(TObject* AObject) override;

  // The lock list's OnLockNotify: follows the sender's free notifications
  // while its list is locked.
  void LockNotifyHandle(TkyxPropertyChangeNotifications* ANotification, bool AAdded);
  // A sender is being freed: its entry leaves the lock list.
  void SenderFreeHandle(TObject* AObject);

private:
  TkyxPropertyChangeNotificationsLockList* FImpl = nullptr;
};

}  // namespace kyx
