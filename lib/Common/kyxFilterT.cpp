/*
 * Ties a predicate to the notifying object whose method it calls, without owning that object.
 * Construction borrows the object's change list and subscribes to its free list. Once the object
 * reports its end, both pointers are cleared: state and source queries then answer kyxposNone and
 * false, while the list getters assert.
 */
#include "lib/Common/kyxFilterT.h"

#include "lib/Common/kyxNotifyableObjects.h"

namespace kyx::detail {

TkyxFilter_NotifyableBase::TkyxFilter_NotifyableBase(TObject* AFilter) : FFilter(AFilter) {
  KYX_ASSERT(AFilter != nullptr);
  FFilterCN = PropertyChangeNotificationsOf(AFilter, false);
  KYX_ASSERT(FFilterCN != nullptr);
  FFreeNotifications = new TkyxFreeNotifications(this);
  try {
    TkyxFreeNotifications* filterFree = FreeNotificationsOf(AFilter, false);
    KYX_ASSERT(filterFree != nullptr);
    filterFree->Add(this, FFreeNotifications, TNotifyEvent::Of(this, &TkyxFilter_NotifyableBase::FilterFreed));
  } catch (...) {
    // A constructor that throws gets no destructor call, so the own free list must be released
    // here.
    delete FFreeNotifications;
    throw;
  }
}

TkyxFilter_NotifyableBase::~TkyxFilter_NotifyableBase() {
  // Cleared before the delete, so a FilterFreed call for the old object during it returns at once.
  FFilter = nullptr;
  FFilterCN = nullptr;
  delete FFreeNotifications;
}

void TkyxFilter_NotifyableBase::FilterFreed(TObject* Sender) {
  if (Sender != FFilter) return;
  FFilter = nullptr;
  FFilterCN = nullptr;
}

TkyxPropertyChangeNotifications* TkyxFilter_NotifyableBase::ChangeNotificationsGet() {
  KYX_ASSERT(FFilterCN != nullptr);
  return FFilterCN;
}

TkyxFreeNotifications* TkyxFilter_NotifyableBase::FreeNotificationsGet() {
  // Looked up on each call, unlike the change list, which is kept from construction.
  TkyxFreeNotifications* result = FFilter ? FreeNotificationsOf(FFilter, false) : nullptr;
  KYX_ASSERT(result != nullptr);
  return result;
}

TkyxPersistentObjectState TkyxFilter_NotifyableBase::StateGet() {
  if (!FFilter) return kyxposNone;
  // Any other object can only yield destroying or ready.
  if (auto* persistent = dynamic_cast<TkyxPersistent*>(FFilter)) return persistent->State();
  return EkyxDestroyInProgress::Check(FFilter) ? kyxposDestroying : kyxposReady;
}

bool TkyxFilter_NotifyableBase::IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                                       const std::string& APropertyNameChanged, bool AExactMatch) {
  return FFilter != nullptr &&
         PropertyChangeNamesMatch(FFilter, AInitiator, ANamesObserved, APropertyNameChanged, AExactMatch);
}

bool FilterObjectIsNotifyable(TObject* AObject) { return PropertyChangeNotificationsOf(AObject, false) != nullptr; }

void FilterRaiseListError(const char* AMessage) { throw EListError(AMessage); }

}  // namespace kyx::detail
