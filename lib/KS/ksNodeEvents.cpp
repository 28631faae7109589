/*
 * Binds driver events to topology nodes and pins, and keeps the process-wide list of observers
 * that hear about node-event subscriptions and filter state. A node or pin event builds its
 * request in two layers: the base prepares the common part, then the override adds the node or pin
 * id, and the request goes out through a filter's KS object. When an event arrives, the context's
 * interface is cast back to its node or pin type and passed to the subscriber's procedure.
 * Subscription changes take another path: from the node up its controller chain to the filter,
 * then to each listed observer. The observer list is shared state, created, changed, walked and
 * freed under ObserversLock.
 */
#include "lib/KS/ksNodeEvents.h"

#include <algorithm>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksTopology.h"
#include "lib/KS/ksUser.h"
#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

// Request blocks of node and pin events: the 8-byte state, then 32 bytes.
constexpr uint32_t CksNodeEvents_RequestSize = 32;
// Both RequestPrepare overrides cast the event area of a block of this size to KSE_NODE or
// KSE_PIN. If either structure had another size, writing the id could run past the block or the
// length would not match the structure.
static_assert(sizeof(KSE_NODE) == CksNodeEvents_RequestSize && sizeof(KSE_PIN) == CksNodeEvents_RequestSize);


// Holds a bare pointer and so has no destructor to run at exit, which lets the finalizer still
// read it after other statics are gone.
struct TksNodeEvents_Observers {
  std::vector<TkyxKSEventsSubscriptionsObserver*>* List = nullptr;
};

TksNodeEvents_Observers& ksNodeEvents_Observers() {
  static TksNodeEvents_Observers observers;
  return observers;
}

// The last observer's BeforeDestruction frees the list and clears the pointer, so a list that
// still exists here means some observer was never freed.
void ksNodeEvents_Finalize() {
  TCriticalSectionGuard guard(TkyxKSEventsSubscriptionsObserver::ObserversLock());
  KYX_ASSERT_MSG(ksNodeEvents_Observers().List == nullptr, "Subscription observers left at module end");
}

}  // namespace

// --- Node events ---------------------------------------------------------------------------

// A node's control-change event.
class TkyxKSFilterNodeEvent final : public TkyxKSEventImplBase<TKSEVENT_AUDIO_CONTROL_CHANGE, TkyxKSFilterNode> {
public:
  TkyxKSFilterNodeEvent(TKSEVENT_AUDIO_CONTROL_CHANGE AEventId, TkyxKSFilterNode* ANode)
      : TkyxKSEventImplBase(ANode, KSEVENTSETID_AudioControlChange, AEventId) {}

  HRESULT Subscribe(const TkyxKSNodeEventNotifyProc& AProc) {
    return TkyxKSEventBase::Subscribe(TkyxKSEventSubscriberMethod::Of(AProc));
  }
  HRESULT Unsubscribe(const TkyxKSNodeEventNotifyProc& AProc) {
    return TkyxKSEventBase::Unsubscribe(TkyxKSEventSubscriberMethod::Of(AProc));
  }

protected:
  // A node has no handle of its own; its requests travel on the filter's.
  // Asking for the node's own handle would refuse every node event, so
  // control changes would reach nobody: ask for the handle that serves it.
  bool ContextValidCheck() override {
    return FContext != nullptr && FContext->KS().HandleEffectiveGet() != INVALID_HANDLE_VALUE;
  }
  HRESULT ContextIOControl(uint32_t AIoControl, const void* AInBuffer, uint32_t AInSize, void* AOutBuffer,
                           uint32_t AOutSize, uint32_t* AReturned, OVERLAPPED* AOverlapped) override {
    // IOControl needs a place for the byte count, while AReturned may be null. The count is copied
    // out on failure too.
    uint32_t returned = 0;
    const HRESULT result =
        ContextGet()->KS().IOControl(AIoControl, AInBuffer, AInSize, AOutBuffer, AOutSize, returned, AOverlapped);
    if (AReturned != nullptr) *AReturned = returned;
    return result;
  }
  HRESULT RequestPrepare(TkyxKSE_Request*& ARequest) override {
    // A null request is allocated here and handed back through the reference, even when a later
    // step fails. A request passed in must have exactly the expected size, and is refused before
    // anything is written to it.
    if (ARequest == nullptr) ARequest = RequestAllocate(CksNodeEvents_RequestSize);
    if (ARequest->State.dwSize != CksNodeEvents_RequestSize) return E_INVALIDARG;
    const HRESULT result = TkyxKSEventBase::RequestPrepare(ARequest);
    if (FAILED(result)) return result;
    auto* request = reinterpret_cast<KSE_NODE*>(&ARequest->Event);
    // Kernel streaming reads NodeId only for topology events, so the flag and the id belong
    // together. The flag is OR-ed in after the base has run, which keeps the flags already in the
    // block.
    request->Event.Flags |= KSEVENT_TYPE_TOPOLOGY;
    request->NodeId = ContextGet()->IdGet();
    request->Reserved = 0;
    return result;
  }
  IRef<IInterface> NotificationContextGet() override {
    if (FContext == nullptr) return {};
    return IRef<IInterface>(static_cast<IkyxKSFilterNode*>(FContext));
  }
  bool SimulationSupportedGet() override { return true; }
  void SubscriberNotificationProcess(TkyxKSEventNotificationSubscriberEntry* AEntry,
                                     const IRef<IInterface>& AContext) override {
    KYX_ASSERT_MSG(AEntry != nullptr && AEntry->Event() == this, "Subscriber entry of another event");
    // A context that is null or no node gives an empty reference, and the subscriber is still
    // called with it. The signature given to As must stay the one of TkyxKSNodeEventNotifyProc,
    // which Subscribe accepted.
    IRef<IkyxKSFilterNode> node(dynamic_cast<IkyxKSFilterNode*>(AContext.get()));
    AEntry->Proc().As<void(const IRef<IkyxKSFilterNode>&)>()(node);
  }
  uint32_t EventIdValueGet(TKSEVENT_AUDIO_CONTROL_CHANGE AEventId) override { return uint32_t(AEventId); }
};

TkyxKSEventBase* NodeEventCreate(TkyxKSFilterNode* ANode, uint32_t AEventId) {
  return new TkyxKSFilterNodeEvent(TKSEVENT_AUDIO_CONTROL_CHANGE(AEventId), ANode);
}

void NodeSubscriptionsChanged(TkyxKSFilterNode* ANode, const TkyxKSEventsSubscriptionChangedNotification& ANotification) {
  // The interface query of a contained object falls through its container
  // (node, topology, filter).
  IInterface* at = ANode != nullptr ? static_cast<IkyxKSFilterNode*>(ANode) : nullptr;
  IRef<IkyxKSFilter> filter;
  // Each pass tests one object and then moves to its controller. With the chain node, topology,
  // filter, the third pass finds the filter. A null node, or an object that is not contained in
  // another, ends the walk without a filter, and no observer is told.
  while (at != nullptr && !filter) {
    if (auto* asFilter = dynamic_cast<IkyxKSFilter*>(at)) {
      filter = IRef<IkyxKSFilter>(asFilter);
      break;
    }
    auto* contained = dynamic_cast<TkyxKSContainedObjectBase*>(at);
    at = contained != nullptr ? contained->Controller() : nullptr;
  }
  if (filter) ObserversSubscriptionsNotify(filter, ANotification);
}

// --- Pin events ---------------------------------------------------------------------------

TkyxKSFilterPinEvent::TkyxKSFilterPinEvent(TKSEVENT_PINCAPS_CHANGE AEventId, TkyxKSFilterPin* APin)
    : TkyxKSEventImplBase(APin, KSEVENTSETID_PinCapsChange, AEventId) {}

// ContextIOControl follows the same chain from pin to filter without testing for a null filter, so
// this check has to cover each link of it.
bool TkyxKSFilterPinEvent::ContextValidCheck() {
  return FContext != nullptr && FContext->Filter() != nullptr && FContext->Filter()->KS().IsValidCheck();
}

HRESULT TkyxKSFilterPinEvent::ContextIOControl(uint32_t AIoControl, const void* AInBuffer, uint32_t AInSize,
                                               void* AOutBuffer, uint32_t AOutSize, uint32_t* AReturned,
                                               OVERLAPPED* AOverlapped) {
  uint32_t returned = 0;
  const HRESULT result =
      ContextGet()->Filter()->KS().IOControl(AIoControl, AInBuffer, AInSize, AOutBuffer, AOutSize, returned, AOverlapped);
  if (AReturned != nullptr) *AReturned = returned;
  return result;
}

// Works like the node's version with the same block size, but writes a pin id and leaves the flags
// as the base set them.
HRESULT TkyxKSFilterPinEvent::RequestPrepare(TkyxKSE_Request*& ARequest) {
  if (ARequest == nullptr) ARequest = RequestAllocate(CksNodeEvents_RequestSize);
  if (ARequest->State.dwSize != CksNodeEvents_RequestSize) return E_INVALIDARG;
  const HRESULT result = TkyxKSEventBase::RequestPrepare(ARequest);
  if (FAILED(result)) return result;
  auto* request = reinterpret_cast<KSE_PIN*>(&ARequest->Event);
  request->PinId = ContextGet()->IdGet();
  request->Reserved = 0;
  return result;
}

IRef<IInterface> TkyxKSFilterPinEvent::NotificationContextGet() {
  if (FContext == nullptr) return {};
  return IRef<IInterface>(static_cast<IkyxKSFilterPin*>(FContext));
}

void TkyxKSFilterPinEvent::SubscriberNotificationProcess(TkyxKSEventNotificationSubscriberEntry* AEntry,
                                                         const IRef<IInterface>& AContext) {
  KYX_ASSERT_MSG(AEntry != nullptr && AEntry->Event() == this, "Subscriber entry of another event");
  IRef<IkyxKSFilterPin> pin(dynamic_cast<IkyxKSFilterPin*>(AContext.get()));
  AEntry->Proc().As<void(const IRef<IkyxKSFilterPin>&)>()(pin);
}

// --- Observers ------------------------------------------------------------------------------

TCriticalSection& TkyxKSEventsSubscriptionsObserver::ObserversLock() {
  // Lives as long as the process. Entered on the main thread through a
  // serving wait: the mixer bridge's handlers run under it and carry work to
  // the main thread, which must keep serving while it waits for the lock.
  // Never destroyed: the module's end (run by the unit controller from the
  // exit handlers, after function-local statics may be gone) still takes it.
  static TCriticalSection* const lock = new TCriticalSection(TCriticalSection::suAllowed);
  return *lock;
}

// Listing waits until construction is complete, because a round on another thread may call the
// virtual DoNotify as soon as the lock is released.
void TkyxKSEventsSubscriptionsObserver::AfterConstruction() {
  TObject::AfterConstruction();
  TCriticalSectionGuard guard(ObserversLock());
  auto& observers = ksNodeEvents_Observers();
  if (observers.List == nullptr) observers.List = new std::vector<TkyxKSEventsSubscriptionsObserver*>();
  observers.List->push_back(this);
}

void TkyxKSEventsSubscriptionsObserver::BeforeDestruction() {
  {
    // Taking the lock waits for a round running on another thread, so once this block ends no such
    // round can still reach the object. The inner scope releases the lock before the base class
    // continues.
    TCriticalSectionGuard guard(ObserversLock());
    auto& observers = ksNodeEvents_Observers();
    if (observers.List != nullptr) {
      auto& list = *observers.List;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      if (list.empty()) {
        delete observers.List;
        observers.List = nullptr;
      }
    }
  }
  TObject::BeforeDestruction();
}

// The copy holds plain pointers and keeps no observer alive. A caller that uses them has to hold
// ObserversLock from before this call until it is done with them.
std::vector<TkyxKSEventsSubscriptionsObserver*> TkyxKSEventsSubscriptionsObserver::ObserversSnapshot() {
  TCriticalSectionGuard guard(ObserversLock());
  auto& observers = ksNodeEvents_Observers();
  return observers.List != nullptr ? *observers.List : std::vector<TkyxKSEventsSubscriptionsObserver*>();
}

bool TkyxKSEventsSubscriptionsObserver::ObserversListAssigned() {
  TCriticalSectionGuard guard(ObserversLock());
  return ksNodeEvents_Observers().List != nullptr;
}

void ObserversSubscriptionsNotify(const IRef<IkyxKSFilter>& AFilter,
                                  const TkyxKSEventsSubscriptionChangedNotification& ANotification) {
  // Built before the guard and therefore destroyed after it: the round keeps its own reference to
  // the filter, and that reference is dropped only once the lock is free.
  const TkyxKSEventsSubscriptionsObserverNotification notification{AFilter, ANotification};
  TCriticalSectionGuard guard(TkyxKSEventsSubscriptionsObserver::ObserversLock());
  auto* list = ksNodeEvents_Observers().List;
  if (list == nullptr) return;
  // An observer may not add or remove observers in its round (the lock is
  // its own thread's, so it could): walk by index against a list that grows.
  for (size_t i = 0; i < list->size(); ++i) (*list)[i]->Notify(notification);
}

void ObserversFilterStateNotify(const IRef<IkyxKSFilter>& AFilter, bool AActive) {
  const TkyxKSFilterStateObserverNotification notification{AFilter, AActive};
  TCriticalSectionGuard guard(TkyxKSEventsSubscriptionsObserver::ObserversLock());
  auto* list = ksNodeEvents_Observers().List;
  if (list == nullptr) return;
  // Size and element are read afresh on each pass, so growth that moves the vector's storage does
  // not break the walk. If the first of two observers adds a third, index 2 is reached in the same
  // round.
  for (size_t i = 0; i < list->size(); ++i) (*list)[i]->NotifyFilterState(notification);
}

// Repeated calls register the unit once. The list is made on demand by the first observer, so only
// the finalizer is handed over.
void kyxksNodeEvents_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("ksNodeEvents"))
    units->UnitRegister("ksNodeEvents", nullptr, &ksNodeEvents_Finalize, 2, false);
}

}  // namespace kyx
