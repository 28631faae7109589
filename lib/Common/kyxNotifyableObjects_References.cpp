/*
 * Keeps pointers to other objects from dangling by subscribing to the free lists of those objects.
 * A reference watches its instance and, when handlers are given, the object behind them as its
 * controller; the death of either clears the matching pointers. PropertyUpdateC swaps such a
 * reference in a property field and announces the change on the owner's change list. A mapping
 * item watches its two partners in a similar way, but deletes itself when one of them goes.
 */
#include "lib/Common/kyxNotifyableObjects_References.h"

#include "platform/rtl/Exceptions.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxObjectReference) {}
KYX_IMPLEMENT_CLASS(TkyxMappingItemBase) {}

// --- TkyxObjectReference -------------------------------------------------------------

TkyxObjectReference::TkyxObjectReference(TObject* AInstance, TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged,
                                         TNotifyEvent AOnInstanceDestroyed, bool AAllowEmpty, const std::string& AName)
    : FAllowEmpty(AAllowEmpty), FName(AName) {
  KYX_ASSERT(AInstance != nullptr);
  FInstance = AInstance;
  try {
    FInstanceFreeNotifications = FreeNotificationsOf(AInstance, false);
    KYX_ASSERT(FInstanceFreeNotifications != nullptr);
    // The reference's own handlers are added together with this list, so deleting it in Detach
    // ends the InstanceFreed and ControllerFreed subscriptions.
    FFreeNotifications = new TkyxFreeNotifications(this);
    FInstanceFreeNotifications->Add(this, FFreeNotifications,
                                    TNotifyEvent::Of(this, &TkyxObjectReference::InstanceFreed));
    if (AOnInstanceDestroyed.Assigned()) {
      FInstanceFreeNotifications->Add(AOnInstanceDestroyed);
      // Recorded only after Add has succeeded: if a later step throws, Detach takes off only
      // handlers that were really added. The same order holds for the change handler below.
      FOnInstanceDestroyed = AOnInstanceDestroyed;
      FController = AOnInstanceDestroyed.Data();
    }
    if (AOnInstancePropertyChanged.Assigned()) {
      // One FController serves both for removing the handlers and for announcing FName, so the two
      // handlers must share their object. With neither handler there is no controller, and the
      // instance's death is not announced even if a name was given.
      KYX_ASSERT(FController == nullptr || FController == AOnInstancePropertyChanged.Data());
      FController = AOnInstancePropertyChanged.Data();
      FInstancePropertyChangeNotifications = PropertyChangeNotificationsOf(AInstance, false);
      KYX_ASSERT(FInstancePropertyChangeNotifications != nullptr);
      FInstancePropertyChangeNotifications->Add(AOnInstancePropertyChanged);
      FOnInstancePropertyChanged = AOnInstancePropertyChanged;
    }
    // The controller may die before the reference does. Without this subscription FController
    // would dangle, and InstanceFreed would announce on a freed object.
    if (FController) {
      FControllerFreeNotifications = FreeNotificationsOf(FController, false);
      KYX_ASSERT(FControllerFreeNotifications != nullptr);
      FControllerFreeNotifications->Add(this, FFreeNotifications,
                                        TNotifyEvent::Of(this, &TkyxObjectReference::ControllerFreed));
    }
  } catch (...) {
    // The destructor will not run: nothing may stay subscribed.
    Detach();
    throw;
  }
}

TkyxObjectReference::~TkyxObjectReference() { Detach(); }

// Must cope with a half-built reference, where the lists and the controller may still be null; a
// second call finds nothing left to do. The handlers are removed before FController is cleared,
// because ControllerHandlersRemove finds them through it.
void TkyxObjectReference::Detach() noexcept {
  TkyxFreeNotifications* own = FFreeNotifications;
  FFreeNotifications = nullptr;
  delete own;
  ControllerHandlersRemove();
  FController = nullptr;
  FControllerFreeNotifications = nullptr;
}

IRef<IkyxObjectReference> TkyxObjectReference::CoCreate(TObject* AInstance,
                                                        TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged,
                                                        TNotifyEvent AOnInstanceDestroyed, bool AAllowEmpty,
                                                        const std::string& AName) {
  return IRef<IkyxObjectReference>(
      new TkyxObjectReference(AInstance, AOnInstancePropertyChanged, AOnInstanceDestroyed, AAllowEmpty, AName));
}

TObject* TkyxObjectReference::InstanceGet() {
  KYX_ASSERT(FInstance != nullptr || FAllowEmpty);
  return FInstance;
}

bool TkyxObjectReference::PropertyChangeNamesCheck(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                                   const std::string& ANameChanged, bool AExactMatch) {
  return FInstance != nullptr && PropertyChangeNamesMatch(FInstance, AInitiator, ANamesObserved, ANameChanged, AExactMatch);
}

TObject* TkyxObjectReference::InstanceGetSafe(const IRef<IkyxObjectReference>& ARef, bool ARequired) {
  // Validity is settled first because InstanceGet asserts on an empty reference that does not
  // allow empty.
  const bool valid = IsValid(ARef);
  KYX_ASSERT(valid || !ARequired);
  return valid ? ARef->InstanceGet() : nullptr;
}

bool TkyxObjectReference::IsValid(const IRef<IkyxObjectReference>& ARef) { return ARef && ARef->IsAssigned(); }

void TkyxObjectReference::InstanceFreed(TObject* Sender) {
  if (Sender != FInstance) return;
  // Cleared before the announcement, so that observers reading the property from their handlers
  // already find the reference empty. The controller stays, as it is still alive and may be needed
  // for the announcement.
  FInstance = nullptr;
  FInstanceFreeNotifications = nullptr;
  FInstancePropertyChangeNotifications = nullptr;
  if (FController && !FName.empty()) TkyxPersistent::PropertyChangedC(FController, FController, FName);
}

void TkyxObjectReference::ControllerFreed(TObject* Sender) {
  if (Sender != FController) return;
  // The instance outlives the controller here, so its lists must lose the controller's handlers
  // while FController still identifies them.
  ControllerHandlersRemove();
  FController = nullptr;
  FControllerFreeNotifications = nullptr;
}

void TkyxObjectReference::ControllerHandlersRemove() {
  // An instance on its way out drops its lists (and the controller's entries
  // with them) by itself; its change list may be gone already.
  if (!FController || !FInstance || EkyxDestroyInProgress::Check(FInstance)) return;
  try {
    if (FOnInstancePropertyChanged.Assigned() && FInstancePropertyChangeNotifications)
      FInstancePropertyChangeNotifications->Delete(FController, true);
    if (FOnInstanceDestroyed.Assigned() && FInstanceFreeNotifications)
      FInstanceFreeNotifications->Delete(FController, true);
  } catch (const EkyxDestroyInProgress&) {
  }
}

// --- Free functions -------------------------------------------------------------------

namespace detail {

// Shared by the untyped PropertyUpdateC below and the typed template in the header.
TkyxPropertyChangeNotifications* ReferenceOwnerChangeList(TObject* AInstance) {
  KYX_ASSERT(AInstance != nullptr);
  TkyxPropertyChangeNotifications* result = PropertyChangeNotificationsOf(AInstance, true);
  KYX_ASSERT(result != nullptr);
  return result;
}

}  // namespace detail

bool PropertyUpdateC(TObject* AInstance, const std::string& AName, IRef<IkyxObjectReference>& AValue,
                     TObject* ANewValue, bool AAllowEmpty, TkyxPropertyChangeNotifyEvent AOnInstancePropertyChanged,
                     TNotifyEvent AOnInstanceDestroyed, TkyxPropertyUpdateNotificationFailedAction ANotificationFailedAction) {
  // A reference whose instance has died counts as nullptr. Setting nullptr on it therefore returns
  // false, announces nothing and leaves the empty reference object in the field.
  TObject* current = AValue && AValue->IsAssigned() ? AValue->InstanceGet() : nullptr;
  if (current == ANewValue) return false;
  // Fetched before the field is touched, so an owner without a change list fails with its value
  // unchanged.
  TkyxPropertyChangeNotifications* list = detail::ReferenceOwnerChangeList(AInstance);
  auto update = [&] {
    // The new reference is complete before it replaces the old one; if CoCreate throws, the field
    // keeps its value and nothing is announced.
    AValue = ANewValue ? TkyxObjectReference::CoCreate(ANewValue, AOnInstancePropertyChanged, AOnInstanceDestroyed,
                                                       AAllowEmpty, AName)
                       : IRef<IkyxObjectReference>();
    list->Notify(AInstance, AName);
  };
  // Without kyxpunfaAbort an exception from an observer still reaches the caller, but the new
  // value stays in the field.
  if (ANotificationFailedAction != kyxpunfaAbort) {
    update();
    return true;
  }
  // This copy keeps the old reference alive, and with it the handlers on the old instance, until
  // the announcement has succeeded or the value is back.
  IRef<IkyxObjectReference> old = AValue;
  try {
    update();
  } catch (...) {
    AValue = old;
    // Observers that already took over the new value learn of the return to the old one. Errors of
    // this second round are dropped so that the caller gets the first exception.
    try {
      list->Notify(AInstance, AName);
    } catch (...) {
    }
    throw;
  }
  return true;
}

bool PropertyChangeNamesCheckC(const IRef<IkyxObjectReference>& ARef, TObject* AInitiator,
                               const TkyxPropertyNames& ANamesObserved, const std::string& ANameChanged,
                               bool AExactMatch) {
  return ARef && ARef->PropertyChangeNamesCheck(AInitiator, ANamesObserved, ANameChanged, AExactMatch);
}

// --- TkyxMappingItemBase --------------------------------------------------------------

TkyxMappingItemBase::TkyxMappingItemBase(TkyxPersistent* ATarget, TkyxPersistent* ASource)
    : FSource(ASource), FTarget(ATarget) {
  KYX_ASSERT(ATarget != nullptr);
  KYX_ASSERT(ASource != nullptr);
}

// A partner that has been freed is null by now; the surviving one must drop its entry, or it would
// later call PartnerFreed on a deleted item.
TkyxMappingItemBase::~TkyxMappingItemBase() {
  if (FSource) FSource->FreeNotificationRemove(this);
  if (FTarget) FTarget->FreeNotificationRemove(this);
}

// The constructor only stores the partners. Until this has run, the item is not told when one of
// them dies.
void TkyxMappingItemBase::AfterConstruction() {
  TkyxPersistent::AfterConstruction();
  FTarget->FreeNotificationForce(TNotifyEvent::Of(this, &TkyxMappingItemBase::PartnerFreed));
  FSource->FreeNotificationForce(TNotifyEvent::Of(this, &TkyxMappingItemBase::PartnerFreed));
}

void TkyxMappingItemBase::PartnerFreed(TObject* Sender) {
  // Both tests are made, so an object that is source and target at once is forgotten in both roles
  // and the destructor does not touch it.
  if (Sender == FSource) FSource = nullptr;
  if (Sender == FTarget) FTarget = nullptr;
  // Must stay the last statement, as no member may be used afterwards. It also means that items
  // have to be created with new.
  delete this;
}

}  // namespace kyx
