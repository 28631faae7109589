/*
 * Delivers kernel-streaming events to subscriber methods. A TkyxKSEvents makes events by id on
 * demand; the first subscriber makes an event register its handle with a shared pool of threads
 * and ask the driver to enable it, and the last one leaving undoes both. A pool thread waits on
 * two control handles and the handles of its events, and calls NotificationProcess of the one that
 * signalled. A changed wait set is built by the caller, handed over through atomic pointers and
 * waited for. An event holds a reference to itself until ContextDetach.
 */
#include "lib/KS/ksEvents.h"

#include <algorithm>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/KS/ksUser.h"
#include "platform/ks/KsApi.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Dispatcher.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxKSEventNotificationSubscriberEntry) {}
KYX_IMPLEMENT_CLASS(TkyxKSEventBase) {}
KYX_IMPLEMENT_CLASS(TkyxKSEvents) {}
KYX_IMPLEMENT_CLASS(TkyxKSEventControl) {}
KYX_IMPLEMENT_CLASS(TkyxEventsControlThreadController) {}

namespace {

// Guards the pool's instance and the kept format settings. Never freed: the
// program's end may still ask for the instance after the module has ended.
TCriticalSection& ksEvents_ModuleCS() {
  static TCriticalSection* section = new TCriticalSection();
  return *section;
}

// Holds one reference to the pool.
std::atomic<TkyxEventsControlThreadController*> GksEvents_Controller{nullptr};

std::optional<TFormatSettings>& ksEvents_FormatSettings() {
  static std::optional<TFormatSettings> settings;
  return settings;
}

// One slice of a wait for another thread: the main thread keeps serving the
// calls queued for it (the thread waited for may be blocked in one), other
// threads pause; in real time, since it is a retry interval.
void ksEvents_WaitSlice(uint32_t AMilliseconds) { RetrySlice(AMilliseconds); }

// The events threads whose deliveries wait for work this thread runs now
// (TkyxKSEventHandOverScope).
thread_local std::vector<std::thread::id> GksEvents_HandOversServed;

// A call of an entry on AThread that a removal on this thread must not wait
// for: the call is this thread's own, or it waits for this thread.
// Enabling and disabling changes the wait set of an events thread and waits
// for that thread; work a delivery waits for cannot wait for its thread. So
// such work leaves the update here, and each events thread posts what is
// left to the main thread once its delivery has returned.
std::mutex GksEvents_PendingUpdatesLock;
// The counted references keep an event alive until its late update has run. An event may stand
// here twice; as a rule the second update then finds nothing to change.
std::vector<IRef<IkyxKSEvent>> GksEvents_PendingUpdates;

void ksEvents_PendingUpdatesRun() {
  std::vector<IRef<IkyxKSEvent>> events;
  {
    std::lock_guard<std::mutex> guard(GksEvents_PendingUpdatesLock);
    // Swapped out under the lock and worked on outside it: enabling and disabling can wait for an
    // events thread, which takes the same lock after a delivery to look for work.
    events.swap(GksEvents_PendingUpdates);
  }
  for (const IRef<IkyxKSEvent>& event : events) {
    auto* base = dynamic_cast<TkyxKSEventBase*>(event.get());
    // Goes by the count of now, not by the change that queued the entry: an event that lost and
    // regained a subscriber meanwhile is left enabled.
    if (base != nullptr) base->EnabledCheckUpdate(base->SubscribersCount() > 0);
  }
}

void ksEvents_PendingUpdatesPost() {
  {
    std::lock_guard<std::mutex> guard(GksEvents_PendingUpdatesLock);
    if (GksEvents_PendingUpdates.empty()) return;
  }
  TThread::Queue(nullptr, &ksEvents_PendingUpdatesRun);
}

// True for a caller whose call cannot end while this thread waits. If events thread T delivers to
// a subscriber and the main thread does the work for it inside a TkyxKSEventHandOverScope, an
// Unsubscribe there must not wait for T, since T itself waits for that work.
bool ksEvents_CallerExempt(std::thread::id AThread) {
  if (AThread == std::this_thread::get_id()) return true;
  return std::find(GksEvents_HandOversServed.begin(), GksEvents_HandOversServed.end(), AThread) !=
         GksEvents_HandOversServed.end();
}

}  // namespace

// --- TkyxKSEventNotificationSubscriberEntry ---------------------------------------------

TkyxKSEventNotificationSubscriberEntry::TkyxKSEventNotificationSubscriberEntry(
    TkyxKSEventBase* AEvent, const TkyxKSEventSubscriberMethod& AProc)
    : FEvent(AEvent), FProc(AProc) {
  KYX_ASSERT(AEvent != nullptr);
  KYX_ASSERT(AProc.Data() != nullptr);
  KYX_ASSERT(AProc.CodeAssigned());
  // Ties the entry to the receiver's lifetime: a receiver being freed calls SubscriberFreed, which
  // removes its entries from the event. The result can be null; the receiver's end then goes
  // unnoticed here, so it has to unsubscribe first.
  FSubscriberFreeNotifications = FreeNotificationsOf(AProc.Data(), true);
  if (FSubscriberFreeNotifications != nullptr)
    FSubscriberFreeNotifications->Add(
        this, nullptr, TNotifyEvent::Of(this, &TkyxKSEventNotificationSubscriberEntry::SubscriberFreed));
}

TkyxKSEventNotificationSubscriberEntry::~TkyxKSEventNotificationSubscriberEntry() {
  SubscriberFreeNotificationsLeave();
}

void TkyxKSEventNotificationSubscriberEntry::SubscriberFreeNotificationsLeave() {
  // Silent: the entry whose notification is running has left the list already.
  if (FSubscriberFreeNotifications != nullptr) FSubscriberFreeNotifications->Delete(this, true);
  FSubscriberFreeNotifications = nullptr;
}

// --- TkyxKSEventHandOverScope ----------------------------------------------------------

TkyxKSEventHandOverScope::TkyxKSEventHandOverScope(std::thread::id ADeliveringThread) {
  // The list belongs to the creating thread, and the destructor takes the last entry off, so
  // scopes must end on the thread that made them and in reverse order.
  GksEvents_HandOversServed.push_back(ADeliveringThread);
}

TkyxKSEventHandOverScope::~TkyxKSEventHandOverScope() { GksEvents_HandOversServed.pop_back(); }

void TkyxKSEventNotificationSubscriberEntry::SubscriberFreed(TObject* Sender) {
  // Frees this entry among the receiver's others; nothing may follow.
  FEvent->SubscriberRemove(Sender);
}

// --- TkyxKSEventBase ----------------------------------------------------------------------

TkyxKSEventBase::TkyxKSEventBase(const TGUID& AEventSetId, uint32_t AEventId)
    : FEventId(AEventId), FEventSetId(AEventSetId) {
  FData.NotificationType = KSEVENTF_EVENT_HANDLE;
  FData.Event = ks::CreateEventW(false, false);
  if (FData.Event == INVALID_HANDLE_VALUE || FData.Event == 0) OleCheck(HResultFromWin32(ks::GetLastError()));
  FNotifyableImpl = TkyxNotifyableImpl::Setup(this, FChangeNotifications, FFreeNotifications);
  FNotifyableImpl->StateSet(kyxposReady);
  // Last: a failing constructor must not drop the only reference.
  FSelf = IRef<IkyxKSEvent>(this);
}

TkyxKSEventBase::~TkyxKSEventBase() {
  if (FOwner != nullptr) FOwner->ItemRemove(this);
  for (const TkyxKSEventSubscriberEntryRef& entry : FSubscribers) {
    // Entries are shared with running deliveries, so each is marked and cut from its receiver here
    // rather than left to its own destructor: a later freeing of the receiver must not call back
    // into this event.
    entry->FRemoved = true;
    entry->SubscriberFreeNotificationsLeave();
  }
  FSubscribers.clear();
  FNotifyableImpl->StateSet(kyxposDestroying);
  delete FNotifyableImpl;
  delete FChangeNotifications;
  delete FFreeNotifications;
  if (FData.Event != 0 && FData.Event != INVALID_HANDLE_VALUE) ks::CloseHandle(FData.Event);
  delete[] reinterpret_cast<uint8_t*>(FPKSERequest);
}

TkyxPropertyChangeNotifications* TkyxKSEventBase::ChangeNotificationsGet() {
  return FNotifyableImpl->ChangeNotificationsGet();
}
TkyxFreeNotifications* TkyxKSEventBase::FreeNotificationsGet() { return FNotifyableImpl->FreeNotificationsGet(); }
TkyxPersistentObjectState TkyxKSEventBase::StateGet() {
  return FNotifyableImpl ? FNotifyableImpl->StateGet() : kyxposCreating;
}
bool TkyxKSEventBase::IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                             const std::string& APropertyNameChanged, bool AExactMatch) {
  return FNotifyableImpl->IsSourceOfNotification(AInitiator, ANamesObserved, APropertyNameChanged, AExactMatch);
}

void TkyxKSEventBase::OnSubscriptionChangedSet(TkyxKSEventSubscriptionChangedEvent AValue) {
  // A handler can be set when there is none and cleared when there is one. Replacing one directly,
  // or clearing twice, fails the assertion.
  KYX_ASSERT(AValue.Assigned() != FOnSubscriptionChanged.Assigned());
  FOnSubscriptionChanged = AValue;
}

void TkyxKSEventBase::ExceptionHandle(TObject* /*ASender*/, const std::exception& AException) {
  kyxKS_HandleException(AException);
}

// The block is a state header followed by ADataSize bytes for the driver, zeroed by the trailing
// parentheses. dwSize counts the driver's part alone: for ADataSize 24, the calls below pass 24
// bytes starting at Event. The caller owns the block; ~TkyxKSEventBase frees the one in
// FPKSERequest.
TkyxKSE_Request* TkyxKSEventBase::RequestAllocate(uint32_t ADataSize) {
  auto* block = new uint8_t[sizeof(TkyxKSE_RequestState) + ADataSize]();
  auto* request = reinterpret_cast<TkyxKSE_Request*>(block);
  request->State.dwSize = ADataSize;
  request->State.LockCount = 0;
  return request;
}

// Takes the request for one call. The first caller finds a count of 0 and leaves 1; a second one
// meanwhile reads 1, takes its own step back and gets E_ACCESSDENIED instead of waiting. S_OK
// obliges the caller to call RequestUnprepare; after a failure it must not, as the count is
// already restored.
HRESULT TkyxKSEventBase::RequestPrepare(TkyxKSE_Request*& ARequest) {
  if (ARequest == nullptr) return E_POINTER;
  // The lock is a count on the block itself: a request is used by one call at a time.
  std::atomic_ref<int32_t> lock(ARequest->State.LockCount);
  const int32_t previous = lock.fetch_add(1);
  if (previous > 0) {
    lock.fetch_sub(1);
    return E_ACCESSDENIED;
  }
  if (previous < 0) {
    lock.fetch_sub(1);
    return E_UNEXPECTED;
  }
  // Filled in anew for each call: flags left by an earlier support query must not reach an enable.
  ARequest->Event.Set = FEventSetId;
  ARequest->Event.Id = FEventId;
  ARequest->Event.Flags = 0;
  return S_OK;
}

void TkyxKSEventBase::RequestUnprepare() {
  KYX_ASSERT(FPKSERequest != nullptr);
  std::atomic_ref<int32_t>(FPKSERequest->State.LockCount).fetch_sub(1);
}

// Keeps calls from reaching a context that is no longer valid. S_FALSE for a disable counts as
// success, so Disable goes on to clear FEnabled and to unregister.
HRESULT TkyxKSEventBase::ContextIOControlChecked(uint32_t AIoControl, const void* AInBuffer, uint32_t AInSize,
                                                 void* AOutBuffer, uint32_t AOutSize, uint32_t* AReturned,
                                                 OVERLAPPED* AOverlapped) {
  if (ContextValidCheck())
    return ContextIOControl(AIoControl, AInBuffer, AInSize, AOutBuffer, AOutSize, AReturned, AOverlapped);
  // A lost context has nothing left to disable.
  return AIoControl == IOCTL_KS_DISABLE_EVENT ? S_FALSE : E_ACCESSDENIED;
}

// Asks the driver and remembers the answer, a context that is not valid included.
// FError_NotSupported keeps the reason for Subscribe to return. An exception on the way leaves the
// cache at kyxbdDefault, so the next call asks again.
bool TkyxKSEventBase::Supported() {
  if (FSupported_Cached != kyxbdDefault) return FSupported_Cached == kyxbdTrue;
  if (!ContextValidCheck()) {
    FError_NotSupported = E_ACCESSDENIED;
    FSupported_Cached = kyxbdFalse;
    return false;
  }
  OleCheck(RequestPrepare(FPKSERequest));
  FError_NotSupported = E_UNEXPECTED;
  try {
    TkyxKSE_Request* request = FPKSERequest;
    request->Event.Flags |= KSEVENT_TYPE_BASICSUPPORT;
    // A support query carries no event; the driver gets a copy, so that it
    // cannot touch the handle of the real one.
    KSEVENTDATA data = FData;
    uint32_t returned = 0;
    HRESULT result = ContextIOControlChecked(IOCTL_KS_ENABLE_EVENT, &request->Event, request->State.dwSize, &data,
                                             sizeof(data), &returned, nullptr);
    if (FAILED(result)) {
      // Drivers differ in whether they want a node's query flagged as a
      // topology request: ask the other way once.
      request->Event.Flags ^= KSEVENT_TYPE_TOPOLOGY;
      // The flip sets the topology flag if it was clear and clears it if it was set. There is no
      // third query: this second answer is the one that counts.
      result = ContextIOControlChecked(IOCTL_KS_ENABLE_EVENT, &request->Event, request->State.dwSize, &data,
                                       sizeof(data), &returned, nullptr);
    }
    FError_NotSupported = result;
  } catch (...) {
    RequestUnprepare();
    throw;
  }
  RequestUnprepare();
  FSupported_Cached = SUCCEEDED(FError_NotSupported) ? kyxbdTrue : kyxbdFalse;
  return FSupported_Cached == kyxbdTrue;
}

void TkyxKSEventBase::NotificationActivate() {
  // Counts activations and registers on the first. An event that is not invokable is counted but
  // gets no FControl, which NotificationDeactivate accepts as long as the event is still not
  // invokable.
  if (FNotificationActiveCount.fetch_add(1, std::memory_order_acq_rel) + 1 != 1) return;
  if (!IsInvokable()) return;
  KYX_ASSERT(!FControl);
  FControl = TkyxEventsControlThreadController::Instance()->NotificationBegin(IRef<IkyxKSEvent>(this));
  KYX_ASSERT(FControl);
}

void TkyxKSEventBase::NotificationDeactivate() {
  if (FNotificationActiveCount.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) return;
  if (!FControl) {
    KYX_ASSERT(!IsInvokable());
    return;
  }
  // Taken out of the member first: Unregister may wait and, on the main thread, serve queued
  // calls, which must not find a control that is already on its way out.
  IRef<IkyxKSEventControl> control = std::move(FControl);
  FControl.reset();
  control->Unregister();
}

HRESULT TkyxKSEventBase::Enable() {
  KYX_ASSERT(!FEnabled);
  HRESULT result = E_UNEXPECTED;
  // Watched before the driver is asked, so that no signal of the driver's
  // goes unseen.
  NotificationActivate();
  try {
    result = RequestPrepare(FPKSERequest);
    if (SUCCEEDED(result)) {
      TkyxKSE_Request* request = FPKSERequest;
      request->Event.Flags |= KSEVENT_TYPE_ENABLE;
      uint32_t returned = 0;
      result = ContextIOControlChecked(IOCTL_KS_ENABLE_EVENT, &request->Event, request->State.dwSize, &FData,
                                       sizeof(FData), &returned, nullptr);
      FEnabled = SUCCEEDED(result);
      RequestUnprepare();
    }
  } catch (...) {
    NotificationDeactivate();
    throw;
  }
  if (!FEnabled) NotificationDeactivate();
  return result;
}

HRESULT TkyxKSEventBase::Disable() {
  if (!FEnabled) return S_FALSE;
  uint32_t returned = 0;
  const HRESULT result =
      ContextIOControlChecked(IOCTL_KS_DISABLE_EVENT, &FData, sizeof(FData), nullptr, 0, &returned, nullptr);
  // A refusal by a context that is still valid leaves the event enabled and registered, so the
  // caller can try again. If the context was lost during the call and a control is registered, the
  // event is put down as disabled all the same, and the failed result is still returned.
  if (FAILED(result) && (ContextValidCheck() || !FControl)) return result;
  FEnabled = false;
  NotificationDeactivate();
  return result;
}

HRESULT TkyxKSEventBase::EnabledCheckUpdate(bool AValue) {
  if (AValue == FEnabled) return S_FALSE;
  return AValue ? Enable() : Disable();
}

int32_t TkyxKSEventBase::SubscribersCount() {
  TCriticalSectionGuard guard(FSubscribersCS);
  return static_cast<int32_t>(FSubscribers.size());
}

int32_t TkyxKSEventBase::SubscriberIndexOfLast(const TkyxKSEventSubscriberMethod& AProc) const {
  for (size_t i = FSubscribers.size(); i-- > 0;)
    if (FSubscribers[i]->Proc() == AProc) return static_cast<int32_t>(i);
  return -1;
}

HRESULT TkyxKSEventBase::Subscribe(const TkyxKSEventSubscriberMethod& AProc) {
  int32_t countBefore;
  HRESULT result = S_OK;
  {
    TCriticalSectionGuard guard(FSubscribersCS);
    countBefore = static_cast<int32_t>(FSubscribers.size());
    if (SubscriberIndexOfLast(AProc) >= 0) {
      result = S_FALSE;
    } else {
      FSubscribers.push_back(std::make_shared<TkyxKSEventNotificationSubscriberEntry>(this, AProc));
    }
  }
  SubscriptionsChanged(countBefore);
  if (!Supported()) return FError_NotSupported;
  // SubscriptionsChanged has tried this for the first subscriber but drops the result, so an event
  // still disabled is tried once more for the caller to learn why. Inside a hand-over the change
  // waits in GksEvents_PendingUpdates, and the caller gets S_OK, or S_FALSE for a duplicate.
  if (!FEnabled && GksEvents_HandOversServed.empty()) return Enable();
  return result;
}

// The caller holds FSubscribersCS. NotificationProcess checks the mark and adds itself to FCallers
// under the same lock, so once the entry is marked no new call of it can begin. ARemoved keeps the
// entry alive for SubscriberCallsWait.
void TkyxKSEventBase::SubscriberTakeOut(size_t AIndex, std::vector<TkyxKSEventSubscriberEntryRef>& ARemoved) {
  TkyxKSEventSubscriberEntryRef entry = FSubscribers[AIndex];
  FSubscribers.erase(FSubscribers.begin() + static_cast<ptrdiff_t>(AIndex));
  entry->FRemoved = true;
  // Now: a delivery's copy may keep the entry past its receiver.
  entry->SubscriberFreeNotificationsLeave();
  ARemoved.push_back(std::move(entry));
}

// Returns when the calls still running in the removed entries are exempt ones, so that no other
// delivery is left inside a receiver that is about to go. Must run without FSubscribersCS, since a
// finishing call needs it to take its thread off FCallers. An entry without callers passes at
// once.
void TkyxKSEventBase::SubscriberCallsWait(const std::vector<TkyxKSEventSubscriberEntryRef>& ARemoved) {
  for (const TkyxKSEventSubscriberEntryRef& entry : ARemoved) {
    for (;;) {
      {
        TCriticalSectionGuard guard(FSubscribersCS);
        if (std::all_of(entry->FCallers.begin(), entry->FCallers.end(), ksEvents_CallerExempt)) break;
      }
      // On the main thread this serves the queue: the call may be waiting
      // for it.
      ksEvents_WaitSlice(1);
    }
  }
}

HRESULT TkyxKSEventBase::Unsubscribe(const TkyxKSEventSubscriberMethod& AProc) {
  int32_t countBefore;
  std::vector<TkyxKSEventSubscriberEntryRef> removedEntries;
  bool left = true;
  {
    TCriticalSectionGuard guard(FSubscribersCS);
    countBefore = static_cast<int32_t>(FSubscribers.size());
    const int32_t index = SubscriberIndexOfLast(AProc);
    if (index >= 0) SubscriberTakeOut(static_cast<size_t>(index), removedEntries);
    left = !FSubscribers.empty();
  }
  const bool removed = !removedEntries.empty();
  SubscriberCallsWait(removedEntries);
  SubscriptionsChanged(countBefore);
  if (removed && !left && FEnabled && GksEvents_HandOversServed.empty()) Disable();
  return removed ? S_OK : S_FALSE;
}

void TkyxKSEventBase::SubscriberRemove(TObject* AReceiver) {
  int32_t countBefore;
  std::vector<TkyxKSEventSubscriberEntryRef> removedEntries;
  {
    TCriticalSectionGuard guard(FSubscribersCS);
    countBefore = static_cast<int32_t>(FSubscribers.size());
    // A receiver may have subscribed several methods, and its entries go together. Walking
    // backwards keeps the indexes still to be visited valid while entries are erased.
    for (size_t i = FSubscribers.size(); i-- > 0;)
      if (FSubscribers[i]->Proc().Data() == AReceiver) SubscriberTakeOut(i, removedEntries);
  }
  SubscriberCallsWait(removedEntries);
  SubscriptionsChanged(countBefore);
}

void TkyxKSEventBase::SubscribersClear() {
  int32_t countBefore;
  std::vector<TkyxKSEventSubscriberEntryRef> removedEntries;
  {
    TCriticalSectionGuard guard(FSubscribersCS);
    countBefore = static_cast<int32_t>(FSubscribers.size());
    while (!FSubscribers.empty()) SubscriberTakeOut(FSubscribers.size() - 1, removedEntries);
  }
  SubscriberCallsWait(removedEntries);
  SubscriptionsChanged(countBefore);
}

// A step from or to zero is what reaches the driver: 0 to 1 enables, 2 to 0 disables, 1 to 2 just
// reports the new count. The count is read again here because the list may have changed during
// SubscriberCallsWait; if it is back where it was, nothing happens.
void TkyxKSEventBase::SubscriptionsChanged(int32_t ACountBefore) {
  const int32_t count = SubscribersCount();
  if ((ACountBefore == 0) != (count == 0)) {
    if (GksEvents_HandOversServed.empty()) {
      EnabledCheckUpdate(count > 0);
    } else {
      std::lock_guard<std::mutex> guard(GksEvents_PendingUpdatesLock);
      GksEvents_PendingUpdates.push_back(IRef<IkyxKSEvent>(this));
    }
  }
  if (count != ACountBefore && FOnSubscriptionChanged) FOnSubscriptionChanged({this, count});
}

void TkyxKSEventBase::SubscriberNotify(TkyxKSEventNotificationSubscriberEntry* AEntry,
                                       const IRef<IInterface>& AContext) {
  if (!AEntry->Proc().Assigned()) return;
  try {
    SubscriberNotificationProcess(AEntry, AContext);
  } catch (const std::exception& e) {
    // One failing subscriber must not keep the others from hearing.
    kyxKS_HandleException(e);
  }
}

HRESULT TkyxKSEventBase::NotificationProcess() {
  HRESULT result = E_UNEXPECTED;
  IRef<IInterface> context;
  try {
    context = NotificationContextGet();
    std::vector<TkyxKSEventSubscriberEntryRef> entries;
    {
      TCriticalSectionGuard guard(FSubscribersCS);
      // Works on a copy, so that FSubscribersCS is free during the calls and other threads can
      // subscribe or leave meanwhile. A subscriber added after this point hears from the next
      // signal on.
      entries = FSubscribers;
    }
    result = entries.empty() ? S_FALSE : S_OK;
    const std::thread::id self = std::this_thread::get_id();
    for (const TkyxKSEventSubscriberEntryRef& entry : entries) {
      {
        // An entry removed since the copy was taken is not called.
        TCriticalSectionGuard guard(FSubscribersCS);
        if (entry->FRemoved) continue;
        entry->FCallers.push_back(self);
      }
      // Signs the call off however it ends, also by an exception that SubscriberNotify does not
      // catch; a thread left in FCallers would keep SubscriberCallsWait waiting for ever. One id
      // is erased, since a nested call on the same thread has added its own.
      struct TCallEnd {
        TkyxKSEventBase* Event;
        TkyxKSEventNotificationSubscriberEntry* Entry;
        std::thread::id Thread;
        ~TCallEnd() {
          TCriticalSectionGuard guard(Event->FSubscribersCS);
          auto& callers = Entry->FCallers;
          callers.erase(std::find(callers.begin(), callers.end(), Thread));
        }
      } callEnd{this, entry.get(), self};
      SubscriberNotify(entry.get(), context);
    }
  } catch (const std::exception& e) {
    if (SUCCEEDED(result)) result = E_FAIL;
    ExceptionHandle(this, e);
  } catch (...) {
    if (SUCCEEDED(result)) result = E_FAIL;
  }
  NotificationContextRelease(context);
  return result;
}

// The order matters: the event is disabled before ContextDetachInternal, as the driver is reached
// only through a valid context. The subscribers go next, and other holders of a reference may keep
// the object beyond that.
void TkyxKSEventBase::ContextDetach() {
  EnabledCheckUpdate(false);
  ContextDetachInternal();
  SubscribersClear();
  // Still set when Disable was refused and returned early. The thread's wait set holds a reference
  // to this event, so the registration has to go before the event can be freed.
  if (FControl) {
    IRef<IkyxKSEventControl> control = std::move(FControl);
    FControl.reset();
    control->Unregister();
  }
  // May free this object: the last thing done here.
  IRef<IkyxKSEvent> self = std::move(FSelf);
  FSelf.reset();
}

// --- TkyxKSEvents ----------------------------------------------------------------------------

TkyxKSEvents::TkyxKSEvents(TkyxKSEventCreateMethod AEventCreate,
                           TkyxKSEventsSubscriptionChangedEvent AOnEventSubscriptionsChanged)
    : FEventCreate(AEventCreate), FOnEventSubscriptionsChanged(AOnEventSubscriptionsChanged) {
  KYX_ASSERT(AEventCreate.Assigned());
}

TkyxKSEvents::~TkyxKSEvents() {
  if (FReferences != nullptr) {
    // References are handed out and may outlive this object; with the target cleared, their
    // FireAll does nothing.
    for (TReference* reference : *FReferences) reference->FTarget = nullptr;
    delete FReferences;
    FReferences = nullptr;
  }
  for (TkyxKSEventBase* event : FItems) {
    // The events are not freed here, since the list does not own them. They lose the way back: the
    // owner they would call from their destructor and the handler bound to this object.
    event->OwnerSet(nullptr);
    event->OnSubscriptionChangedSet(nullptr);
  }
  FItems.clear();
}

TkyxKSEventBase* TkyxKSEvents::Find(uint32_t AEventId) const {
  for (TkyxKSEventBase* event : FItems)
    if (event->EventId() == AEventId) return event;
  return nullptr;
}

void TkyxKSEvents::ItemRemove(TkyxKSEventBase* AEvent) {
  auto it = std::find(FItems.begin(), FItems.end(), AEvent);
  if (it != FItems.end()) FItems.erase(it);
}

HRESULT TkyxKSEvents::Subscribe(uint32_t AEventId, const TkyxKSEventSubscriberMethod& AProc) {
  if (!AProc.Assigned()) return E_INVALIDARG;
  TkyxKSEventBase* event = Find(AEventId);
  if (event == nullptr) {
    event = FEventCreate(AEventId);
    KYX_ASSERT(event != nullptr);
    try {
      event->OnSubscriptionChangedSet(
          TkyxKSEventSubscriptionChangedEvent::Of(this, &TkyxKSEvents::EventSubscriptionsChanged));
      FItems.push_back(event);
      event->OwnerSet(this);
    } catch (...) {
      ItemRemove(event);
      event->OwnerSet(nullptr);
      // A new event holds a reference to itself; dropping it here is what lets the event be freed,
      // as it would otherwise stay for ever.
      event->ContextDetach();
      throw;
    }
  }
  return event->Subscribe(AProc);
}

HRESULT TkyxKSEvents::Unsubscribe(uint32_t AEventId, const TkyxKSEventSubscriberMethod& AProc) {
  if (!AProc.Assigned()) return E_INVALIDARG;
  TkyxKSEventBase* event = Find(AEventId);
  if (event == nullptr) return E_INVALIDARG;
  return event->Unsubscribe(AProc);
}

bool TkyxKSEvents::CheckEnabledUpdate(bool AValue) {
  // An event without subscribers stays disabled whatever is asked.
  for (size_t i = 0; i < FItems.size(); ++i) {
    TkyxKSEventBase* event = FItems[i];
    event->EnabledCheckUpdate(AValue && event->SubscribersCount() > 0);
  }
  return !FItems.empty();
}

void TkyxKSEvents::EnableAll() { CheckEnabledUpdate(true); }
void TkyxKSEvents::DisableAll() { CheckEnabledUpdate(false); }

void TkyxKSEvents::FireAll() {
  // Sets the handles from here, so the events threads deliver as if the driver had signalled. The
  // handle of an event that no thread watches stays set, and its delivery follows once the event
  // is registered.
  for (TkyxKSEventBase* event : FItems) ks::SetEvent(event->EventHandleGet());
}

// Goes backwards, so that an event that leaves does not shift one still to be visited. Should more
// than one leave at a time, say from three down to one while index 2 is handled, index 1 is past
// the end and is skipped, and index 0 follows.
void TkyxKSEvents::ContextDetachAll() {
  // An event may leave the list as it is detached (when that frees it).
  for (size_t i = FItems.size(); i-- > 0;)
    if (i < FItems.size()) FItems[i]->ContextDetach();
}

IRef<IkyxKSEvents> TkyxKSEvents::ReferenceCoCreate() { return IRef<IkyxKSEvents>(new TReference(this)); }

void TkyxKSEvents::EventSubscriptionsChanged(const TkyxKSEventSubscriptionChangedNotification& ANotification) {
  if (FOnEventSubscriptionsChanged) FOnEventSubscriptionsChanged({this, ANotification});
}

TkyxKSEvents::TReference::TReference(TkyxKSEvents* ATarget) : FTarget(ATarget) {
  KYX_ASSERT(ATarget != nullptr);
  if (ATarget->FReferences == nullptr) ATarget->FReferences = new std::vector<TReference*>();
  ATarget->FReferences->push_back(this);
}

TkyxKSEvents::TReference::~TReference() {
  if (FTarget != nullptr && FTarget->FReferences != nullptr) {
    auto& references = *FTarget->FReferences;
    references.erase(std::remove(references.begin(), references.end(), this), references.end());
  }
}

TkyxKSEvents* TkyxKSEvents::TReference::TargetGet() {
  KYX_ASSERT(FTarget != nullptr);
  return FTarget;
}

void TkyxKSEvents::TReference::FireAll() {
  if (FTarget != nullptr) FTarget->FireAll();
}

// --- TkyxEventsControlThread -------------------------------------------------------------

TkyxEventsControlThread::TkyxEventsControlThread() : FFreeNotifications(new TkyxFreeNotifications(this)) {
  // Handle 0 announces a new wait set, handle 1 the end of the thread. Both keep these places in
  // the wait sets HandlerNotify builds, which is how Execute tells them from events by the index.
  FThreadControls[0] = ks::CreateEventW(false, false);
  FThreadControls[1] = ks::CreateEventW(false, false);
  if (FThreadControls[0] == INVALID_HANDLE_VALUE || FThreadControls[1] == INVALID_HANDLE_VALUE) {
    const HRESULT error = HResultFromWin32(ks::GetLastError());
    for (HANDLE handle : FThreadControls)
      if (handle != INVALID_HANDLE_VALUE) ks::CloseHandle(handle);
    delete FFreeNotifications;
    OleCheck(error);
  }
  RealtimeClassSet(TRealtimeClass::Normal);
  NameSet("ksEvents");
}

TkyxEventsControlThread::~TkyxEventsControlThread() {
  delete FPControlsNew.exchange(nullptr);
  delete FPControlsOld.exchange(nullptr);
  delete FPControls.exchange(nullptr);
  for (HANDLE handle : FThreadControls) ks::CloseHandle(handle);
  // Last, so that a receiver that sees this thread gone finds nothing of it
  // running. One receiver at a time, outside the lock: a receiver's handler
  // takes its own lock, which its owner may hold while it drops its entry.
  for (;;) {
    TNotifyEvent handler;
    {
      TCriticalSectionGuard guard(FFreeNotificationsCS);
      const int32_t count = FFreeNotifications->Count();
      if (count == 0) break;
      handler = FFreeNotifications->ItemGet(count - 1)->OnDestroy();
      FFreeNotifications->Delete(count - 1, true);
    }
    if (handler) handler(this);
  }
  delete FFreeNotifications;
}

void TkyxEventsControlThread::FreeNotificationAdd(TObject* AReceiver, TNotifyEvent AHandler) {
  TCriticalSectionGuard guard(FFreeNotificationsCS);
  FFreeNotifications->Add(AReceiver, nullptr, AHandler);
}

void TkyxEventsControlThread::FreeNotificationRemove(TObject* AReceiver) {
  TCriticalSectionGuard guard(FFreeNotificationsCS);
  FFreeNotifications->Delete(AReceiver, true);
}

uint32_t TkyxEventsControlThread::HandlerUnusedCount() {
  // Under the lock of the changes no hand-over is pending: each change
  // waits for the thread to take its wait set.
  TCriticalSectionGuard guard(FHandlerNotifyCS);
  // Zero means that no wait set was handed over yet. Later the count includes the two control
  // handles: with MAXIMUM_WAIT_OBJECTS at 64, a thread with three events counts 5 and has 59
  // places left.
  if (FCountCurrent == 0) return CEventsPerThread;
  return MAXIMUM_WAIT_OBJECTS - FCountCurrent;
}

void TkyxEventsControlThread::TerminateSignal() {
  // The flag alone would be noticed only after the current wait; the handle ends that wait at
  // once.
  Terminate();
  ks::SetEvent(FThreadControls[1]);
}

// Adds or removes one event by handing the thread a complete new wait set and waiting until it has
// been taken. E_ACCESSDENIED means that the thread is ending or full, S_FALSE that its last event
// has gone and it now ends, after which the caller must not touch it unless something holds its
// destructor back.
HRESULT TkyxEventsControlThread::HandlerNotify(const IRef<IkyxKSEvent>& AEvent, bool AActive) {
  KYX_ASSERT(AEvent);
  std::unique_ptr<TkyxControlThreadEvents> old;  // freed after the locks
  HRESULT result;
  {
    TCriticalSectionGuard notifyGuard(FHandlerNotifyCS);
    if (TerminatingCheck()) return E_ACCESSDENIED;
    if (AActive && (FCountCurrent == 0 ? CEventsPerThread : MAXIMUM_WAIT_OBJECTS - FCountCurrent) == 0)
      return E_ACCESSDENIED;
    const uint32_t current = FCountCurrent;
    // Includes the two control handles: the first event makes 2 + 1 = 3, a second one 4, and
    // taking both away leads back to 3 and then 2, the sign below that no event is left.
    const uint32_t count = (current == 0 ? 2 : current) + (AActive ? 1 : 0) - (AActive ? 0 : 1);
    // Built here, so that the thread only swaps pointers.
    std::unique_ptr<TkyxControlThreadEvents> record;
    try {
      record = std::make_unique<TkyxControlThreadEvents>();
      record->hEvents.reserve(count);
      record->Handlers.reserve(count);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("Out of memory");
    }
    record->Count = count;
    // Can be read from this thread: while the events thread runs, FPControls changes only as it
    // takes a hand-over, and FHandlerNotifyCS lets one change run at a time.
    TkyxControlThreadEvents* controls = FPControls.load(std::memory_order_acquire);
    if (current == 0) {
      KYX_ASSERT(AActive);
      for (HANDLE handle : FThreadControls) {
        record->hEvents.push_back(handle);
        record->Handlers.emplace_back();
      }
    } else {
      for (uint32_t i = 0; i < controls->Count; ++i) {
        if (!AActive && controls->Handlers[i].get() == AEvent.get()) continue;
        record->hEvents.push_back(controls->hEvents[i]);
        record->Handlers.push_back(controls->Handlers[i]);
      }
    }
    if (AActive) {
      record->hEvents.push_back(AEvent->EventHandleGet());
      record->Handlers.push_back(AEvent);
    }
    KYX_ASSERT(record->hEvents.size() == count);

    // Held until the hand-over is settled. An ending thread takes this lock before it clears
    // FPControlsNew, so it cannot delete the record while this function still has to check for it.
    TCriticalSectionGuard updateGuard(FControlsUpdateCS);
    if (TerminatingCheck()) return E_ACCESSDENIED;
    TkyxControlThreadEvents* handed = record.get();
    for (;;) {
      TkyxControlThreadEvents* expected = nullptr;
      if (FPControlsNew.compare_exchange_strong(expected, handed, std::memory_order_acq_rel)) break;
      ksEvents_WaitSlice(1);
    }
    record.release();
    ks::SetEvent(FThreadControls[0]);
    // On the main thread the wait serves the queue: the thread may be
    // waiting in a subscriber's call for the main thread.
    while (FControlsUpdated.WaitFor(INFINITE) != wrSignaled) {
    }
    // Our own record still being there means that the wake-up came from the end of Execute and not
    // from ControlsUpdateHandle.
    TkyxControlThreadEvents* pending = handed;
    if (FPControlsNew.compare_exchange_strong(pending, nullptr, std::memory_order_acq_rel)) {
      // The thread ended without taking it.
      delete handed;
      return E_ACCESSDENIED;
    }
    // Collecting the old set empties FPControlsOld for the next hand-over, in which
    // ControlsUpdateHandle would otherwise spin. It is freed after the locks, as dropping its
    // references may free an event.
    old.reset(FPControlsOld.exchange(nullptr, std::memory_order_acq_rel));
    FCountCurrent = count;
    result = S_OK;
    if (count == 2) {
      // No event left: the thread ends, and takes no event meanwhile.
      FEnding.store(true, std::memory_order_release);
      result = S_FALSE;
    }
  }
  old.reset();
  // The thread may free itself as soon as it sees the signal: nothing of it
  // is touched afterwards, the locks above included.
  if (result == S_FALSE) ks::SetEvent(FThreadControls[1]);
  return result;
}

// Runs on the events thread. The old set is put out before the new one is taken in, and the signal
// comes last, so that a woken HandlerNotify finds both steps done. On the first hand-over the old
// set is null.
void TkyxEventsControlThread::ControlsUpdateHandle() {
  TkyxControlThreadEvents* current = FPControls.load(std::memory_order_acquire);
  for (;;) {
    TkyxControlThreadEvents* expected = nullptr;
    if (FPControlsOld.compare_exchange_strong(expected, current, std::memory_order_acq_rel)) break;
  }
  FPControls.store(FPControlsNew.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_release);
  FControlsUpdated.SetEvent();
}

void TkyxEventsControlThread::TerminateHandle() { Terminate(); }

void TkyxEventsControlThread::Execute() {
  while (!Terminated()) {
    try {
      TkyxControlThreadEvents* controls = FPControls.load(std::memory_order_acquire);
      const HANDLE* handles = controls ? controls->hEvents.data() : FThreadControls;
      const uint32_t count = controls ? controls->Count : 2;
      // With several handles set, the wait reports the lowest index, so a new wait set or a
      // request to end goes before a delivery.
      const uint32_t signalled = ks::WaitForMultipleObjects(count, handles, false, CWaitTimeout);
      if (signalled >= WAIT_OBJECT_0 + count) continue;  // time-out or failed wait: no queue to serve here
      const uint32_t index = signalled - WAIT_OBJECT_0;
      if (index == 0)
        ControlsUpdateHandle();
      else if (index == 1)
        TerminateHandle();
      else if (controls->Handlers[index]) {
        // The index is at least 2 here, so controls is not null: without a wait set, the two
        // control handles are all that is waited on.
        controls->Handlers[index]->NotificationProcess();
        ksEvents_PendingUpdatesPost();
      }
    } catch (...) {
      // One failed pass must not end the thread.
    }
  }
  // Wakes a HandlerNotify whose record came too late to be taken. It takes the record back while
  // holding FControlsUpdateCS; whatever is still found afterwards is deleted here.
  FControlsUpdated.SetEvent();
  TkyxControlThreadEvents* pending;
  {
    TCriticalSectionGuard guard(FControlsUpdateCS);
    pending = FPControlsNew.exchange(nullptr, std::memory_order_acq_rel);
  }
  delete pending;
}

// --- TkyxKSEventControl ---------------------------------------------------------------------

TkyxKSEventControl::TkyxKSEventControl(TkyxEventsControlThread* AControlThread, const IRef<IkyxKSEvent>& AEvent)
    : FControlThread(AControlThread), FEvent(AEvent) {
  KYX_ASSERT(AControlThread != nullptr);
  KYX_ASSERT(AEvent);
  AControlThread->FreeNotificationAdd(this, TNotifyEvent::Of(this, &TkyxKSEventControl::ControlThreadFreed));
}

TkyxKSEventControl::~TkyxKSEventControl() { KYX_ASSERT_MSG(!FEvent, "Event registration freed while registered"); }

TkyxEventsControlThread* TkyxKSEventControl::ControlThread() {
  TCriticalSectionGuard guard(FControlThreadCS);
  return FControlThread;
}

// Called from the thread's destructor. Waits for an Unregister in progress, which holds the same
// section while it uses the thread.
void TkyxKSEventControl::ControlThreadFreed(TObject* /*Sender*/) {
  TCriticalSectionGuard guard(FControlThreadCS);
  FControlThread = nullptr;
}

void TkyxKSEventControl::Unregister() {
  KYX_ASSERT(FEvent);
  TkyxEventsControlThread* thread = nullptr;
  HRESULT result = S_OK;
  {
    TCriticalSectionGuard guard(FControlThreadCS);
    thread = FControlThread;
    FControlThread = nullptr;
    if (thread != nullptr) {
      // The entry on the thread's free list goes last: while it is there, a
      // thread that ends meanwhile waits for this section before it is freed.
      result = thread->HandlerNotify(FEvent, false);
      thread->FreeNotificationRemove(this);
    }
  }
  if (thread != nullptr && result == S_FALSE) {
    // The thread ends now; whoever removed its last event waits until it has gone.
    IRef<TkyxEventsControlThreadController> controller;
    {
      TCriticalSectionGuard guard(ksEvents_ModuleCS());
      controller = IRef<TkyxEventsControlThreadController>(GksEvents_Controller.load(std::memory_order_acquire));
    }
    while (controller && controller->RunningCheck(thread)) ksEvents_WaitSlice(1);
  }
  FEvent.reset();
}

// --- TkyxEventsControlThreadController ------------------------------------------------------

TkyxEventsControlThreadController::TkyxEventsControlThreadController()
    : FThreads(new std::vector<TkyxEventsControlThread*>()) {}

TkyxEventsControlThreadController::~TkyxEventsControlThreadController() {
  KYX_ASSERT_MSG(FThreads == nullptr || FThreads->empty(), "Events threads left running");
  delete FThreads;
}

IRef<TkyxEventsControlThreadController> TkyxEventsControlThreadController::Instance() {
  // The first look is made without the lock, for the usual case that the pool exists; the second
  // is made under it, so two threads that both saw null make one pool.
  TkyxEventsControlThreadController* instance = GksEvents_Controller.load(std::memory_order_acquire);
  if (instance == nullptr) {
    TCriticalSectionGuard guard(ksEvents_ModuleCS());
    instance = GksEvents_Controller.load(std::memory_order_acquire);
    if (instance == nullptr) {
      instance = new TkyxEventsControlThreadController();
      instance->_AddRef();
      GksEvents_Controller.store(instance, std::memory_order_release);
    }
    return IRef<TkyxEventsControlThreadController>(instance);
  }
  return IRef<TkyxEventsControlThreadController>(instance);
}

bool TkyxEventsControlThreadController::InstanceAssigned() {
  return GksEvents_Controller.load(std::memory_order_acquire) != nullptr;
}

void TkyxEventsControlThreadController::InstanceShutdown() {
  TkyxEventsControlThreadController* instance;
  {
    TCriticalSectionGuard guard(ksEvents_ModuleCS());
    instance = GksEvents_Controller.load(std::memory_order_acquire);
  }
  if (instance == nullptr) return;
  // Runs outside the module's lock and with the pointer still set: an Unregister that waits for
  // its thread takes that lock and looks for the pool there.
  instance->Shutdown();
  {
    TCriticalSectionGuard guard(ksEvents_ModuleCS());
    GksEvents_Controller.store(nullptr, std::memory_order_release);
  }
  instance->_Release();
}

// Finds a thread with room, the newest first, or starts another, and returns the control through
// which the event is unregistered. Holding FThreadsCS throughout keeps two callers from each
// starting a thread when one has room for both events.
IRef<IkyxKSEventControl> TkyxEventsControlThreadController::NotificationBegin(const IRef<IkyxKSEvent>& AEvent) {
  TCriticalSectionGuard guard(FThreadsCS);
  KYX_ASSERT_MSG(FThreads != nullptr, "Events threads asked after their shutdown");
  HRESULT result = E_UNEXPECTED;
  auto controlMake = [&](TkyxEventsControlThread* AThread) {
    try {
      return IRef<IkyxKSEventControl>(new TkyxKSEventControl(AThread, AEvent));
    } catch (...) {
      // The thread already watches the event, so it has to let go again when there is no control
      // to ask for that later.
      AThread->HandlerNotify(AEvent, false);
      throw;
    }
  };
  for (size_t i = FThreads->size(); i-- > 0;) {
    TkyxEventsControlThread* thread = (*FThreads)[i];
    if (thread->TerminatingCheck() || thread->HandlerUnusedCount() == 0) continue;
    result = thread->HandlerNotify(AEvent, true);
    if (SUCCEEDED(result)) return controlMake(thread);
  }
  auto* thread = new TkyxEventsControlThread();
  thread->FreeOnTerminateSet(true);
  thread->FreeNotificationAdd(this, TNotifyEvent::Of(this, &TkyxEventsControlThreadController::ThreadFreed));
  FThreads->push_back(thread);
  try {
    // The thread must run before HandlerNotify is called, which waits for it to take the wait set.
    thread->Start();
  } catch (...) {
    FThreads->pop_back();
    delete thread;
    throw;
  }
  result = thread->HandlerNotify(AEvent, true);
  OleCheck(result);
  return controlMake(thread);
}

// Compares addresses and does not look into AThread, which may already have been freed when
// Unregister asks.
bool TkyxEventsControlThreadController::RunningCheck(const TkyxEventsControlThread* AThread) {
  TCriticalSectionGuard guard(FThreadsCS);
  return FThreads != nullptr && std::find(FThreads->begin(), FThreads->end(), AThread) != FThreads->end();
}

int32_t TkyxEventsControlThreadController::ThreadsCount() {
  TCriticalSectionGuard guard(FThreadsCS);
  return FThreads != nullptr ? static_cast<int32_t>(FThreads->size()) : 0;
}

void TkyxEventsControlThreadController::ThreadFreed(TObject* Sender) {
  TCriticalSectionGuard guard(FThreadsCS);
  if (FThreads == nullptr) return;
  FThreads->erase(std::remove(FThreads->begin(), FThreads->end(), Sender), FThreads->end());
}

void TkyxEventsControlThreadController::Shutdown() {
  {
    TCriticalSectionGuard guard(FThreadsCS);
    if (FThreads == nullptr) return;
    for (size_t i = FThreads->size(); i-- > 0;) (*FThreads)[i]->TerminateSignal();
  }
  for (;;) {
    {
      TCriticalSectionGuard guard(FThreadsCS);
      if (FThreads->empty()) break;
    }
    // Waits without FThreadsCS, which ThreadFreed needs to take a finished thread off the list. On
    // the main thread the slice also serves calls that a last delivery may be waiting for.
    ksEvents_WaitSlice(2);
  }
  TCriticalSectionGuard guard(FThreadsCS);
  delete FThreads;
  // Null marks the pool as closed: NotificationBegin asserts on it, and a second Shutdown returns
  // at once.
  FThreads = nullptr;
}

// --- Module -------------------------------------------------------------------------------

TFormatSettings FormatSettingsSystemDefaultGet() {
  TCriticalSectionGuard guard(ksEvents_ModuleCS());
  std::optional<TFormatSettings>& settings = ksEvents_FormatSettings();
  if (!settings) settings = TkyxFormatSettings::SystemDefault();
  return *settings;
}

namespace {

// The program's end: the threads go before anything they could call does.
// (The pool has no message loop of its own to watch for the program's
// quit; the end of the modules stands in for it.)
void ksEvents_Finalize() {
  TkyxEventsControlThreadController::InstanceShutdown();
  KYX_ASSERT(!TkyxEventsControlThreadController::InstanceAssigned());
  TCriticalSectionGuard guard(ksEvents_ModuleCS());
  ksEvents_FormatSettings().reset();
}

}  // namespace

void kyxksEvents_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("ksEvents")) units->UnitRegister("ksEvents", nullptr, &ksEvents_Finalize, 2, false);
}

}  // namespace kyx
