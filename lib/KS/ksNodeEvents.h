#pragma once
// The driver events of topology nodes and pins, and the observers that
// hear about node-event subscriptions and filters opening and closing.
//
// A node announces that one of its audio controls changed
// (KSEVENT_CONTROL_CHANGE of KSEVENTSETID_AudioControlChange); a pin that
// its formats or its jacks changed (KSEVENTSETID_PinCapsChange). Both are
// TkyxKSEventBase events bound to their context (the node or the pin); their
// requests travel on the filter's handle, and their subscribers receive the
// context's interface on an events thread.
//
//   class TBridge : public TkyxKSEventsSubscriptionsObserver {
//     void DoNotify(const TkyxKSEventsSubscriptionsObserverNotification& N) override { ... }
//   };
//   auto* bridge = kyx::Create<TBridge>();  // listed until it is freed
//
// Observers are told in list order, one round at a time, under
// ObserversLock. The main thread enters that lock through a serving wait,
// so an observer on a worker may carry work to the main thread while it
// holds the lock.

#include <cstdint>
#include <vector>

#include "lib/KS/ksEvents.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

class IkyxKSFilter;
class IkyxKSFilterNode;
class IkyxKSFilterPin;
class TkyxKSFilterNode;
class TkyxKSFilterPin;

// Typed event ids (the published numbering; the plain numbers are in
// KsMedia.h).
enum class TKSEVENT_AUDIO_CONTROL_CHANGE : uint32_t { KSEVENT_CONTROL_CHANGE = 0 };
enum class TKSEVENT_PINCAPS_CHANGE : uint32_t { KSEVENT_PINCAPS_FORMATCHANGE = 0, KSEVENT_PINCAPS_JACKINFOCHANGE = 1 };

// What a node's or pin's subscriber is called with.
using TkyxKSNodeEventNotifyProc = TMethod<void(const IRef<IkyxKSFilterNode>& ANode)>;
using TkyxKSPinEventNotifyProc = TMethod<void(const IRef<IkyxKSFilterPin>& APin)>;

// An event bound to one context (a node or a pin) and a typed id. The
// context is not owned; it detaches itself when it goes.
template <class TEventId, class TContext>
class TkyxKSEventImplBase : public TkyxKSEventBase {
public:
  bool IsContextValid() const { return FContext != nullptr; }
  // Asking without a context is a consistency failure.
  TContext* ContextGet() const;
  TEventId Id() const { return FId; }

protected:
  // AContext must be given (assertion).
  TkyxKSEventImplBase(TContext* AContext, const TGUID& ASetId, TEventId AEventId);

  void ContextDetachInternal() override { FContext = nullptr; }
  void NotificationContextRelease(IRef<IInterface>& AContext) override { AContext.reset(); }
  // The number sent to the driver for a typed id.
  virtual uint32_t EventIdValueGet(TEventId AEventId) = 0;

  TContext* FContext;
  TEventId FId;
};

// A pin's format or jack change event: on the filter's handle, with the pin
// id and no topology flag.
class TkyxKSFilterPinEvent final : public TkyxKSEventImplBase<TKSEVENT_PINCAPS_CHANGE, TkyxKSFilterPin> {
public:
  TkyxKSFilterPinEvent(TKSEVENT_PINCAPS_CHANGE AEventId, TkyxKSFilterPin* APin);

  HRESULT Subscribe(const TkyxKSPinEventNotifyProc& AProc) {
    return TkyxKSEventBase::Subscribe(TkyxKSEventSubscriberMethod::Of(AProc));
  }
  HRESULT Unsubscribe(const TkyxKSPinEventNotifyProc& AProc) {
    return TkyxKSEventBase::Unsubscribe(TkyxKSEventSubscriberMethod::Of(AProc));
  }

protected:
  bool ContextValidCheck() override;
  HRESULT ContextIOControl(uint32_t AIoControl, const void* AInBuffer, uint32_t AInSize, void* AOutBuffer,
                           uint32_t AOutSize, uint32_t* AReturned, OVERLAPPED* AOverlapped) override;
  HRESULT RequestPrepare(TkyxKSE_Request*& ARequest) override;
  IRef<IInterface> NotificationContextGet() override;
  void SubscriberNotificationProcess(TkyxKSEventNotificationSubscriberEntry* AEntry,
                                     const IRef<IInterface>& AContext) override;
  uint32_t EventIdValueGet(TKSEVENT_PINCAPS_CHANGE AEventId) override { return uint32_t(AEventId); }
};

// The event-list factory of a node: a new control-change event of AEventId
// on ANode. Its requests go on the filter's handle with the node id and the
// topology flag; its subscribers receive the node's IkyxKSFilterNode.
TkyxKSEventBase* NodeEventCreate(TkyxKSFilterNode* ANode, uint32_t AEventId);
// A node's subscription change, reported to the observers with the filter
// the node's controller chain reaches; nothing when it reaches none.
void NodeSubscriptionsChanged(TkyxKSFilterNode* ANode, const TkyxKSEventsSubscriptionChangedNotification& ANotification);

// --- Observers -------------------------------------------------------------------------

struct TkyxKSEventsSubscriptionsObserverNotification {
  IRef<IkyxKSFilter> Filter;
  TkyxKSEventsSubscriptionChangedNotification Notification;
};

struct TkyxKSFilterStateObserverNotification {
  IRef<IkyxKSFilter> Filter;
  // true: the filter was opened; false: it is about to be closed.
  bool FilterActive;
};

// A process-wide listener: every living instance is told of node-event
// subscription changes and of filters opening and closing. Create it with
// kyx::Create (the end of construction lists it; the start of destruction
// takes it out).
class TkyxKSEventsSubscriptionsObserver : public TObject {
public:
  TkyxKSEventsSubscriptionsObserver() = default;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  void Notify(const TkyxKSEventsSubscriptionsObserverNotification& ANotification) { DoNotify(ANotification); }
  void NotifyFilterState(const TkyxKSFilterStateObserverNotification& ANotification) {
    DoNotifyFilterState(ANotification);
  }

  // Serialises registration, removal and every notification round. Entered
  // on the main thread through a serving wait, so a holder on a worker may
  // synchronise into the main thread.
  static TCriticalSection& ObserversLock();
  // The living observers in list order (under the lock); empty when none.
  static std::vector<TkyxKSEventsSubscriptionsObserver*> ObserversSnapshot();
  // Whether the list exists (it is made with the first observer and freed
  // with the last).
  static bool ObserversListAssigned();

protected:
  virtual void DoNotify(const TkyxKSEventsSubscriptionsObserverNotification& /*ANotification*/) {}
  virtual void DoNotifyFilterState(const TkyxKSFilterStateObserverNotification& /*ANotification*/) {}
};

// One notification round each, under ObserversLock; an observer's
// exception ends the round and reaches the caller (the lock is released).
void ObserversSubscriptionsNotify(const IRef<IkyxKSFilter>& AFilter,
                                  const TkyxKSEventsSubscriptionChangedNotification& ANotification);
void ObserversFilterStateNotify(const IRef<IkyxKSFilter>& AFilter, bool AActive);

// Registers the module with the unit controller (from kyxKS_Register).
void kyxksNodeEvents_UnitRegister();

// --- Template members --------------------------------------------------------------------

template <class TEventId, class TContext>
TkyxKSEventImplBase<TEventId, TContext>::TkyxKSEventImplBase(TContext* AContext, const TGUID& ASetId,
                                                             TEventId AEventId)
    // The base takes the id's driver value; the derived class's mapping is the
    // published numbering for both kinds, so the ordinal is passed on here.
    : TkyxKSEventBase(ASetId, uint32_t(AEventId)), FContext(AContext), FId(AEventId) {
  KYX_ASSERT_MSG(AContext != nullptr, "Event without context");
}

template <class TEventId, class TContext>
TContext* TkyxKSEventImplBase<TEventId, TContext>::ContextGet() const {
  KYX_ASSERT_MSG(FContext != nullptr, "Event context is gone");
  return FContext;
}

}  // namespace kyx
