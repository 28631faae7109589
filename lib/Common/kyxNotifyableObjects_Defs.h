#pragma once
// Shared definitions of the notifying object model: the life-cycle states,
// the failed-announcement actions of property updates, the change-handler
// type and the notifying contract of reference-counted objects.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TkyxFreeNotifications;
class TkyxPropertyChangeNotifications;

// Life-cycle state of a notifying object (one byte; the order is stored).
enum TkyxPersistentObjectState : uint8_t {
  kyxposReady,
  kyxposCreating,
  kyxposDestroying,
  kyxposInitializing,
  kyxposAssigning,
  kyxposLoading,
  kyxposSaving,
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxPersistentObjectState)

// The state byte of a helper or predicate that has no state (yet, or any more).
inline constexpr TkyxPersistentObjectState kyxposNone = static_cast<TkyxPersistentObjectState>(255);

// What a property update does when announcing the change raises.
enum TkyxPropertyUpdateNotificationFailedAction : uint8_t {
  kyxpunfaIgnore,  // keep the new value, let the exception pass
  kyxpunfaAbort,   // put the old value back and announce again
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxPropertyUpdateNotificationFailedAction)

// Which handler table of a notifying object a value type uses.
enum TkyxPropertyUpdateHandlerType : uint8_t { kyxpuhtNotImplemented, kyxpuhtOrd, kyxpuhtStr };

// The change handler: the sender (the object whose list announces), the
// handler's receiver, the initiator (the object whose property really
// changed) and the property name.
using TkyxPropertyChangeNotifyEvent =
    TMethod<void(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName)>;

// A state reader for TkyxNotifyableImpl.
using TkyxPersistentObjectStateGetFunc = TMethod<TkyxPersistentObjectState()>;

// Observed property names, tried in order.
using TkyxPropertyNames = std::vector<std::string>;

// The notifying contract for reference-counted objects: the change list, the
// free list, the state and the name test. TkyxNotifyableImpl implements the
// first three for any target.
class IkyxNotifyable : public virtual IInterface {
public:
  virtual TkyxPropertyChangeNotifications* ChangeNotificationsGet() = 0;
  virtual TkyxFreeNotifications* FreeNotificationsGet() = 0;
  virtual TkyxPersistentObjectState StateGet() = 0;
  // Whether a change announced with AInitiator and APropertyNameChanged
  // concerns one of ANamesObserved of this object (the name rules of
  // TkyxPersistent::PropertyChangeNameCheck).
  virtual bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                      const std::string& APropertyNameChanged, bool AExactMatch) = 0;
};

}  // namespace kyx
