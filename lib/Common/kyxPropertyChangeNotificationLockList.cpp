/*
 * Keeps a batch of change lists locked and undoes each lock once, the last one first when all are
 * released. The plain lock list stores every locked list with its sender and reports locking and
 * unlocking through OnLockNotify. The counted holder answers that event by subscribing to the
 * sender's free notifications or leaving them, and a dying sender's entry is dropped through
 * SenderForget with no unlock.
 */
#include "lib/Common/kyxPropertyChangeNotificationLockList.h"

#include "platform/rtl/Assert.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxPropertyChangeNotificationsLockList) {}
KYX_IMPLEMENT_CLASS(TkyxPropertyChangeNotificationsLockList_ComObject) {
  b.Prop("Impl", &TkyxPropertyChangeNotificationsLockList_ComObject::Impl);
}

// --- TkyxPropertyChangeNotificationsLockList --------------------------------------------

IRef<IkyxPropertyChangeNotificationsLockList> TkyxPropertyChangeNotificationsLockList::CoCreate() {
  return IRef<IkyxPropertyChangeNotificationsLockList>(new TkyxPropertyChangeNotificationsLockList_ComObject());
}

TkyxPropertyChangeNotificationsLockList::~TkyxPropertyChangeNotificationsLockList() {
  // Must precede the delete, since ReleaseLock works on FItems. OnLockNotify still runs for each
  // list released here.
  ReleaseAll();
  delete FItems;
  FItems = nullptr;
}

int32_t TkyxPropertyChangeNotificationsLockList::IndexOf(const TkyxPropertyChangeNotifications* ANotifications) const {
  if (FItems == nullptr) return -1;
  for (size_t i = 0; i < FItems->size(); ++i)
    if ((*FItems)[i].Notifications == ANotifications) return static_cast<int32_t>(i);
  return -1;
}

TkyxPropertyChangeNotifications* TkyxPropertyChangeNotificationsLockList::Item(int32_t AIndex) const {
  KYX_ASSERT(FItems != nullptr && AIndex >= 0 && static_cast<size_t>(AIndex) < FItems->size());
  return (*FItems)[static_cast<size_t>(AIndex)].Notifications;
}

void TkyxPropertyChangeNotificationsLockList::AddLock(TkyxPropertyChangeNotifications* ANotifications) {
  KYX_ASSERT(ANotifications != nullptr);
  if (FItems == nullptr) FItems = new std::vector<TItem>();
  // Locked once per lock list: a second lock would never be undone by it.
  KYX_ASSERT(IndexOf(ANotifications) < 0);
  // The entry is stored before the lock is taken, so a failing allocation leaves no lock behind
  // that nobody would undo. The handler comes last and already finds the list kept and locked.
  FItems->push_back({ANotifications, ANotifications->Sender()});
  ANotifications->Lock();
  if (FOnLockNotify.Assigned()) FOnLockNotify(ANotifications, true);
}

void TkyxPropertyChangeNotificationsLockList::AddLockObj(TObject* AObject) {
  // If the object yields no change list, the null fails AddLock's assertion.
  AddLock(PropertyChangeNotificationsOf(AObject, false));
}

void TkyxPropertyChangeNotificationsLockList::ReleaseLock(TkyxPropertyChangeNotifications* ANotifications) {
  KYX_ASSERT(ANotifications != nullptr);
  KYX_ASSERT(FItems != nullptr);
  KYX_ASSERT(IndexOf(ANotifications) >= 0);
  // The entry stays in FItems until the handler has returned, so Count and Item still include the
  // list during that call.
  ANotifications->Unlock();
  if (FOnLockNotify.Assigned()) FOnLockNotify(ANotifications, false);
  // Looked up again: the handler may have changed the list.
  int32_t index = IndexOf(ANotifications);
  // The index is -1 when the handler has already removed the entry, for instance through
  // SenderForget; erasing then would be out of range.
  if (index >= 0) FItems->erase(FItems->begin() + index);
}

void TkyxPropertyChangeNotificationsLockList::ReleaseLockObj(TObject* AObject) {
  ReleaseLock(PropertyChangeNotificationsOf(AObject, false));
}

void TkyxPropertyChangeNotificationsLockList::ReleaseAll() {
  // The last entry is read afresh on every round, because an OnLockNotify handler may change
  // FItems in between.
  if (FItems == nullptr) return;
  while (!FItems->empty()) ReleaseLock(FItems->back().Notifications);
}

bool TkyxPropertyChangeNotificationsLockList::SenderForget(const TObject* AObject) {
  if (FItems == nullptr) return false;
  // Counts down without wrapping into the body: size 3 visits 2, 1, 0, and size 0 visits nothing.
  // The stored Notifications pointer is not followed, as that list may already be freed.
  for (size_t i = FItems->size(); i-- > 0;) {
    if ((*FItems)[i].Sender == AObject) {
      FItems->erase(FItems->begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

// --- TkyxPropertyChangeNotificationsLockList_ComObject --------------------------------

TkyxPropertyChangeNotificationsLockList_ComObject::TkyxPropertyChangeNotificationsLockList_ComObject()
    : FImpl(Create<TkyxPropertyChangeNotificationsLockList>()) {
  // Connected before any list can be locked, so no lock goes without its subscription to the
  // sender.
  FImpl->OnLockNotifySet(TkyxPropertyChangeNotificationsLockList_LockNotify::Of(
      this, &TkyxPropertyChangeNotificationsLockList_ComObject::LockNotifyHandle));
}

TkyxPropertyChangeNotificationsLockList_ComObject::~TkyxPropertyChangeNotificationsLockList_ComObject() {
  // Deleting the lock list releases what it keeps and so calls LockNotifyHandle on this object,
  // which works without FImpl. With FImpl already null, a SenderFreeHandle arriving meanwhile does
  // nothing and cannot reach the half-destroyed lock list.
  TkyxPropertyChangeNotificationsLockList* impl = FImpl;
  FImpl = nullptr;
  delete impl;
}

void TkyxPropertyChangeNotificationsLockList_ComObject::AddLock(TkyxPropertyChangeNotifications* ANotifications) {
  FImpl->AddLock(ANotifications);
}

void TkyxPropertyChangeNotificationsLockList_ComObject::AddLockObj(TObject* AObject) { FImpl->AddLockObj(AObject); }

void TkyxPropertyChangeNotificationsLockList_ComObject::ReleaseAll() { FImpl->ReleaseAll(); }

void TkyxPropertyChangeNotificationsLockList_ComObject::ReleaseLock(
    TkyxPropertyChangeNotifications* ANotifications) {
  FImpl->ReleaseLock(ANotifications);
}

void TkyxPropertyChangeNotificationsLockList_ComObject::ReleaseLockObj(TObject* AObject) {
  FImpl->ReleaseLockObj(AObject);
}

void TkyxPropertyChangeNotificationsLockList_ComObject::LockNotifyHandle(TkyxPropertyChangeNotifications* ANotification,
                                                                         bool AAdded) {
  // Both branches ask the change list for its sender, so it must still be alive here; ReleaseLock
  // has just unlocked it. For a freed list, SenderForget avoids this handler.
  if (AAdded)
    FreeNotificationAddTo(ANotification->Sender(),
                          TNotifyEvent::Of(this, &TkyxPropertyChangeNotificationsLockList_ComObject::SenderFreeHandle));
  else
    FreeNotificationRemoveFrom(ANotification->Sender(), this);
}

void TkyxPropertyChangeNotificationsLockList_ComObject::SenderFreeHandle(TObject* AObject) {
  // AObject is only compared by address with the senders noted at lock time, so nothing is read
  // from the dying object.
  if (FImpl != nullptr) FImpl->SenderForget(AObject);
}

}  // namespace kyx
