#pragma once
// Property-change notifications: every change of a property of a notifying
// object is announced by name to the handlers registered on the object's
// TkyxPropertyChangeNotifications list.
//
// A handler receives the sender (the list's object), its own receiver, the
// initiator (the object whose property really changed; it differs from the
// sender when a change is relayed from a sub-object) and the property name.
// One registration per receiver; a registration disappears by itself when
// its receiver (a notifying object) dies.
//
//   list->Add(TkyxPropertyChangeNotifyEvent::Of(this, &TView::SourceChanged));
//   list->Notify(initiator, "Gain");     // SourceChanged(sender, this, initiator, "Gain")
//   list->Lock(); list->Notify(...);     // dropped, counted in SupressedCount
//   list->Unlock();                      // delivers nothing
//
// Handlers may add and remove registrations while a notification runs:
// registrations added meanwhile are called in the same notification, removed
// ones are not called any more, and no registration is called twice for one
// announcement. A handler may announce again on the same list (a nested
// notification); OnNotificationsProcessed runs once the outermost one has
// finished. Destroying the list while it notifies is an assertion failure;
// an object frees itself from inside a handler with TkyxPersistent::FreeSafe.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxInlinePointerList.h"
#include "lib/Common/kyxNotifyableObjects_Blocks.h"
#include "lib/Common/kyxNotifyableObjects_Defs.h"
#include "platform/rtl/Classes.h"

namespace kyx {

class TkyxPropertyChangeNotifications;
class TkyxFreeNotifications;

// One handler registration.
class TkyxPropertyChangeNotification : public TObject {
  KYX_DECLARE_CLASS(TkyxPropertyChangeNotification, TObject)
  // Kept in the notification blocks.
  KYX_NOTIFICATION_BLOCKS_DECLARE(TkyxPropertyChangeNotification)
public:
  // Raises EkyxDestroyInProgress when the receiver (a missing one too) or the
  // list's sender is being destroyed; appends itself to the list and, when
  // AReceiverFreeNotifications is given, subscribes there so that it dies
  // with its receiver.
  TkyxPropertyChangeNotification(TkyxPropertyChangeNotifications* APropertyChangeNotifications, TObject* AReceiver,
                                 TkyxFreeNotifications* AReceiverFreeNotifications,
                                 TkyxPropertyChangeNotifyEvent AOnChanged);
  // Leaves the list, then frees its own free list (ending its subscription
  // at the receiver).
  ~TkyxPropertyChangeNotification() override;

  // Sets Notified; calls the handler (when set) with (ASender, Receiver,
  // AInitiator, APropertyName).
  void Notify(TObject* ASender, TObject* AInitiator, const std::string& APropertyName);

  bool Notified() const { return FNotified; }
  void NotifiedSet(bool AValue) { FNotified = AValue; }
  // Created on first use with this registration as owner.
  TkyxFreeNotifications* FreeNotifications();
  const TkyxPropertyChangeNotifyEvent& OnChanged() const { return FOnChanged; }
  TkyxPropertyChangeNotifications* PropertyChangeNotifications() const { return FPropertyChangeNotifications; }
  TObject* Receiver() const { return FReceiver; }
  TkyxFreeNotifications* ReceiverFreeNotifications() const { return FReceiverFreeNotifications; }

private:
  friend class TkyxPropertyChangeNotifications;
  // The receiver died: forget it and go.
  void ReceiverFreed(TObject* Sender);

  TkyxFreeNotifications* FFreeNotifications = nullptr;
  bool FNotified = false;
  TkyxPropertyChangeNotifyEvent FOnChanged;
  TkyxPropertyChangeNotifications* FPropertyChangeNotifications = nullptr;
  TObject* FReceiver = nullptr;
  TkyxFreeNotifications* FReceiverFreeNotifications = nullptr;
};

// The change list of one sender object.
class TkyxPropertyChangeNotifications : public TObject {
  KYX_DECLARE_CLASS(TkyxPropertyChangeNotifications, TObject)
  // Kept in the notification blocks.
  KYX_NOTIFICATION_BLOCKS_DECLARE(TkyxPropertyChangeNotifications)
public:
  explicit TkyxPropertyChangeNotifications(TObject* ASender);
  // Clear (no handler is called).
  ~TkyxPropertyChangeNotifications() override;
  // Asserts that the list is neither destroyed before nor notifying; sets InDestroy.
  void BeforeDestruction() override;

  // Registrations, in registration order. Raises Exception "Property change
  // notification for object %s already exists" (the receiver's class name)
  // for a registered receiver; the receiver must not be the sender (assertion).
  TkyxPropertyChangeNotification* Add(TObject* AReceiver, TkyxFreeNotifications* AReceiverFreeNotifications,
                                      TkyxPropertyChangeNotifyEvent AOnChanged);
  // The receiver's list comes from FreeNotificationsOf(AReceiver, false).
  TkyxPropertyChangeNotification* Add(TObject* AReceiver, TkyxPropertyChangeNotifyEvent AOnChanged);
  // The receiver is the handler's object.
  TkyxPropertyChangeNotification* Add(TkyxPropertyChangeNotifyEvent AOnChanged);

  bool Find(const TObject* AReceiver, int32_t& AIndex) const;
  bool Exists(const TObject* AReceiver) const;
  TkyxPropertyChangeNotification* ItemGet(int32_t AIndex) const;

  // Frees the registration (no handler is called).
  void Delete(int32_t AIndex);
  // Raises Exception "Property change notification for object %s does not
  // exist" for an unknown receiver unless silent.
  void Delete(const TObject* AReceiver, bool ASilent);
  // Deletes every registration, the last first; no handler is called.
  void Clear();

  // The lock depth is changed atomically. While it is above 0, Notify drops
  // the change and counts it; Unlock delivers nothing.
  int32_t Lock();
  int32_t Unlock();
  bool Locked() const;

  // Announces a change to every registration (see the header comment).
  void Notify(TObject* AInitiator, const std::string& APropertyName);

  int32_t Count() const { return static_cast<int32_t>(FItems.Size()); }
  bool InDestroy() const { return FInDestroy; }
  bool IsPending() const { return FPendingCount > 0; }
  // Called with the list as sender when an outermost notification has finished.
  const TNotifyEvent& OnNotificationsProcessed() const { return FOnNotificationsProcessed; }
  void OnNotificationsProcessedSet(TNotifyEvent AValue) { FOnNotificationsProcessed = AValue; }
  TObject* Sender() const { return FSender; }
  // Changes dropped while locked since the last completed outermost notification.
  int32_t SupressedCount() const { return FSupressedCount; }

protected:
  // Calls the handlers.
  virtual void DoNotify(TObject* AInitiator, const std::string& APropertyName);

private:
  friend class TkyxPropertyChangeNotification;
  struct TWalk;
  void ItemAppend(TkyxPropertyChangeNotification* AItem);
  void ItemExtract(TkyxPropertyChangeNotification* AItem);

  bool FInDestroy = false;
  // Most senders have one observer (their owner), some a second.
  TkyxInlinePointerList<TkyxPropertyChangeNotification, 2> FItems;
  std::atomic<int32_t> FLockCount{0};
  int32_t FPendingCount = 0;
  TObject* FSender;
  int32_t FSupressedCount = 0;
  TNotifyEvent FOnNotificationsProcessed;
  // Walks of DoNotify in progress (innermost first); removing a registration
  // moves their positions so that none is skipped or visited twice.
  TWalk* FWalks = nullptr;
};

// A component's own announcing method: (AInitiator, APropertyName).
using TkyxPropertyChangeNotifications_OwnerNotifyProc =
    TMethod<void(TObject* AInitiator, const std::string& APropertyName)>;

// The change list of a component that hears its own changes first.
class TkyxPropertyChangeNotifications_OwnerNotify : public TkyxPropertyChangeNotifications {
  KYX_DECLARE_CLASS(TkyxPropertyChangeNotifications_OwnerNotify, TkyxPropertyChangeNotifications)
public:
  // The method must be assigned and its object must be a component (assertions).
  explicit TkyxPropertyChangeNotifications_OwnerNotify(TkyxPropertyChangeNotifications_OwnerNotifyProc ANotifyProc);

protected:
  // The owner's method (unless the owner is being destroyed), then the handlers.
  void DoNotify(TObject* AInitiator, const std::string& APropertyName) override;

private:
  TkyxPropertyChangeNotifications_OwnerNotifyProc FNotifyProc;
};

// A component class that publishes PropertyChanged(AInitiator, APropertyName)
// derives from this as well; its change list then calls that method before
// any observer hears the change.
class TkyxPublishedPropertyChanged {
public:
  virtual void PropertyChanged(TObject* AInitiator, const std::string& APropertyName) = 0;

protected:
  ~TkyxPublishedPropertyChanged() = default;
};

// The hidden child component that gives a platform component its change list.
class TkyxComponentPropertyChangeNotifications : public TComponent {
  KYX_DECLARE_CLASS(TkyxComponentPropertyChangeNotifications, TComponent)
public:
  explicit TkyxComponentPropertyChangeNotifications(TComponent* AOwner);
  ~TkyxComponentPropertyChangeNotifications() override;
  // Names the component NameDefault().
  void AfterConstruction() override;

  // Created on first use (EkyxDestroyInProgress when this component or its
  // owner is being destroyed): an owner-notifying list when the owner
  // publishes PropertyChanged, else a plain list with the owner as sender.
  TkyxPropertyChangeNotifications* ChangeNotifications();
  // The list when it exists; never creates one.
  TkyxPropertyChangeNotifications* ChangeNotificationsExisting() const { return FChangeNotifications; }

  static std::string NameDefault() { return "kyxComponentPropertyChangeNotifications"; }

private:
  TkyxPropertyChangeNotifications* FChangeNotifications = nullptr;
};

}  // namespace kyx
