#pragma once
// Kernel-streaming events: subscriptions to driver events and the threads
// that wait for them.
//
// A driver reports a change (a node's control, a pin's formats or jack)
// by setting an event handle that the client handed over when it enabled
// the event (IOCTL_KS_ENABLE_EVENT). Here a subscriber registers a method
// for an event id of a node or pin; the event is enabled with the driver
// while it has subscribers; a pool of events threads waits on the handles
// of all enabled events (62 per thread, beside the thread's two control
// events) and, when a handle is set, the event calls every subscriber's
// method on that thread.
//
//   events = new TkyxKSEvents(TkyxKSEventCreateMethod::Of(node, &TNode::EventCreate), {});
//   events->Subscribe(KSEVENT_CONTROL_CHANGE, TkyxKSEventSubscriberMethod::Of(typedHandler));
//   ...                                   // handler runs on an events thread
//   events->ContextDetachAll();           // the node goes
//   delete events;
//
// Subscriber methods run on an events thread, outside the event's
// subscriber lock: the event calls the entries of a copy of its list, each
// kept alive for its call. They may carry work to the main thread with
// TThread::Synchronize, and that work may subscribe and unsubscribe freely.
// An entry removed is not called once its removal has returned; a removal
// waits for a call of the entry running on another thread (on the main
// thread serving the queue meanwhile), except when it is made from within
// that call, or from a call that the delivery waits for and that marks
// itself with TkyxKSEventHandOverScope.
//
// Event requests answer result codes and raise nothing; exceptions come
// from the consistency checks only (and from the pool when no thread could
// take an event).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxTypes.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"

namespace kyx {

class TkyxKSEventBase;
class TkyxKSEvents;
class TkyxKSEventNotificationSubscriberEntry;
class TkyxEventsControlThread;

// --- Requests ---------------------------------------------------------------------

// The lock of a request block: the byte size of what follows it and how
// often the block is in use (it is used by one request at a time).
struct TkyxKSE_RequestState {
  uint32_t dwSize;
  int32_t LockCount;
};

// An event request block: the state, the KSEVENT and the context's bytes
// (a node's KSE_NODE tail, a pin's KSE_PIN tail), dwSize bytes from Event.
struct TkyxKSE_Request {
  TkyxKSE_RequestState State;
  KSEVENT Event;
};
static_assert(sizeof(TkyxKSE_RequestState) == 8 && sizeof(TkyxKSE_Request) == 32 &&
              offsetof(TkyxKSE_Request, Event) == 8);

// --- Subscriber methods -------------------------------------------------------------

// A subscriber's method of any signature: the event classes of nodes and
// pins take their own typed methods and hand them over in this form, and
// get them back typed when they call the subscriber. Two are equal for the
// same signature, object and member function.
class TkyxKSEventSubscriberMethod {
public:
  TkyxKSEventSubscriberMethod() noexcept = default;

  template <class Sig>
  static TkyxKSEventSubscriberMethod Of(const TMethod<Sig>& AMethod) noexcept {
    static_assert(sizeof(TMethod<Sig>) == sizeof(TStorage) && std::is_trivially_copyable_v<TMethod<Sig>>);
    TkyxKSEventSubscriberMethod result;
    if (!AMethod.Assigned()) return result;
    result.FType = &typeid(Sig);
    result.FData = AMethod.Data();
    std::memcpy(&result.FMethod, &AMethod, sizeof(AMethod));
    return result;
  }
  // The typed method; another signature is an assertion failure.
  template <class Sig>
  TMethod<Sig> As() const {
    KYX_ASSERT_MSG(FType != nullptr && *FType == typeid(Sig), "Subscriber method of another signature");
    TMethod<Sig> result;
    std::memcpy(static_cast<void*>(&result), &FMethod, sizeof(result));
    return result;
  }
  template <class Sig>
  bool Is() const noexcept { return FType != nullptr && *FType == typeid(Sig); }

  // The receiver; null when empty.
  TObject* Data() const noexcept { return FData; }
  // The code part: set for every non-empty method.
  bool CodeAssigned() const noexcept { return FType != nullptr; }
  bool Assigned() const noexcept { return FType != nullptr && FData != nullptr; }

  friend bool operator==(const TkyxKSEventSubscriberMethod& A1, const TkyxKSEventSubscriberMethod& A2) noexcept {
    if (A1.FType == nullptr || A2.FType == nullptr) return A1.FType == A2.FType;
    return *A1.FType == *A2.FType && std::memcmp(&A1.FMethod, &A2.FMethod, sizeof(TStorage)) == 0;
  }

private:
  using TStorage = TMethod<void()>;
  const std::type_info* FType = nullptr;
  TObject* FData = nullptr;
  alignas(TStorage) unsigned char FMethod[sizeof(TStorage)]{};
};

// --- Interfaces -------------------------------------------------------------------

// An event as the events thread sees it.
class IkyxKSEvent : public virtual IInterface {
public:
  // The handle the driver sets (KSEVENTDATA.Event).
  virtual HANDLE EventHandleGet() = 0;
  // Calls the subscribers (on the events thread that saw the handle set).
  virtual HRESULT NotificationProcess() = 0;
};

// The registration of one event with one events thread.
class IkyxKSEventControl : public virtual IInterface {
public:
  // Takes the event out of its thread's wait set; when that was the
  // thread's last event, returns once the thread has gone.
  virtual void Unregister() = 0;
};

// A weak reference to an event list (TkyxKSEvents::ReferenceCoCreate).
class IkyxKSEvents : public virtual IInterface {
public:
  virtual bool ConnectedGet() = 0;
  // The list; asking while it is gone is an assertion failure.
  virtual TkyxKSEvents* TargetGet() = 0;
  // The list's FireAll; nothing once the list is gone.
  virtual void FireAll() = 0;
};

// The process-wide pool of events threads.
class IkyxEventsControlThreadController : public virtual IInterface {
public:
  // Registers AEvent with a thread that has a free handle, starting a new
  // thread when every one is full. Raises EOleSysError when no thread could
  // take it.
  virtual IRef<IkyxKSEventControl> NotificationBegin(const IRef<IkyxKSEvent>& AEvent) = 0;
  // AThread is one of the pool's running threads.
  virtual bool RunningCheck(const TkyxEventsControlThread* AThread) = 0;
  // Ends every thread and waits until they have gone; the pool takes no
  // event afterwards.
  virtual void Shutdown() = 0;
};

// --- Notifications ------------------------------------------------------------------

struct TkyxKSEventSubscriptionChangedNotification {
  TkyxKSEventBase* Event;
  int32_t SubscriberCount;
};
using TkyxKSEventSubscriptionChangedEvent =
    TMethod<void(const TkyxKSEventSubscriptionChangedNotification& ANotification)>;

struct TkyxKSEventsSubscriptionChangedNotification {
  TkyxKSEvents* Events;
  TkyxKSEventSubscriptionChangedNotification EventNotification;
};
using TkyxKSEventsSubscriptionChangedEvent =
    TMethod<void(const TkyxKSEventsSubscriptionChangedNotification& ANotification)>;

// Makes the event of an id for an event list.
using TkyxKSEventCreateMethod = TMethod<TkyxKSEventBase*(uint32_t AEventId)>;

// --- One subscription ---------------------------------------------------------------

class TkyxKSEventNotificationSubscriberEntry : public TObject {
  KYX_DECLARE_CLASS(TkyxKSEventNotificationSubscriberEntry, TObject)
public:
  // Event, receiver and code must be given (assertions). A notifying
  // receiver's free list gets an entry, so that freeing the receiver removes
  // its subscriptions.
  TkyxKSEventNotificationSubscriberEntry(TkyxKSEventBase* AEvent, const TkyxKSEventSubscriberMethod& AProc);
  // Leaves the receiver's free list, unless forgotten.
  ~TkyxKSEventNotificationSubscriberEntry() override;

  TkyxKSEventBase* Event() const { return FEvent; }
  const TkyxKSEventSubscriberMethod& Proc() const { return FProc; }
  TkyxFreeNotifications* SubscriberFreeNotifications() const { return FSubscriberFreeNotifications; }
  // The receiver's free list is going or has dropped this entry already.
  void SubscriberFreeNotificationsForget() { FSubscriberFreeNotifications = nullptr; }

private:
  friend class TkyxKSEventBase;
  void SubscriberFreed(TObject* Sender);
  // Leaves the receiver's free list now (the entry itself may live on in a
  // delivery's copy of the list, past its receiver).
  void SubscriberFreeNotificationsLeave();

  TkyxKSEventBase* FEvent;
  TkyxKSEventSubscriberMethod FProc;
  TkyxFreeNotifications* FSubscriberFreeNotifications = nullptr;
  // Under the event's subscriber lock: out of the list (never called
  // again), and the threads calling the entry right now.
  bool FRemoved = false;
  std::vector<std::thread::id> FCallers;
};

using TkyxKSEventSubscriberEntryRef = std::shared_ptr<TkyxKSEventNotificationSubscriberEntry>;

// Marks, on the thread that runs it, work that a delivery on the events
// thread ADeliveringThread waits for (a subscriber's TThread::Synchronize).
// While the scope lasts, a removal made on this thread of an entry that
// the delivery is calling does not wait for that call, which cannot end
// before this thread returns to it.
class TkyxKSEventHandOverScope {
public:
  explicit TkyxKSEventHandOverScope(std::thread::id ADeliveringThread);
  ~TkyxKSEventHandOverScope();
  TkyxKSEventHandOverScope(const TkyxKSEventHandOverScope&) = delete;
  TkyxKSEventHandOverScope& operator=(const TkyxKSEventHandOverScope&) = delete;
};

// --- One event --------------------------------------------------------------------

// One event of one context (a topology node or a pin); the node and pin
// events derive from it. Reference-counted: the event holds one reference
// to itself until ContextDetach; its registration with an events thread
// and the thread's wait set hold others; the event list does not.
class TkyxKSEventBase : public TInterfacedObject, public IkyxKSEvent, public IkyxNotifyable {
  KYX_DECLARE_CLASS(TkyxKSEventBase, TInterfacedObject)
public:
  // Not enabled, support not asked yet, a new auto-reset event handle.
  TkyxKSEventBase(const TGUID& AEventSetId, uint32_t AEventId);
  // Leaves the owning list, closes the handle and frees the request.
  ~TkyxKSEventBase() override;

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  // S_FALSE when the same receiver and code are subscribed already (nothing
  // changes). Otherwise the entry is appended and the event enabled when it
  // got its first subscriber; the result is the driver's answer to the
  // support query when the event is not supported, else that of enabling
  // when it is not enabled, else S_OK.
  HRESULT Subscribe(const TkyxKSEventSubscriberMethod& AProc);
  // Removes the last entry of that receiver and code: S_OK, or S_FALSE when
  // there was none. The event is disabled when its last entry went.
  HRESULT Unsubscribe(const TkyxKSEventSubscriberMethod& AProc);
  // Every entry of AReceiver goes (its free notification).
  void SubscriberRemove(TObject* AReceiver);
  void SubscribersClear();
  int32_t SubscribersCount();

  // Enables the event with the driver (it must not be enabled: assertion),
  // registering it with an events thread first.
  HRESULT Enable();
  // S_FALSE when not enabled. The event stays enabled when the driver
  // refused while the context is still there.
  HRESULT Disable();
  // Enable or Disable when the state differs from AValue; S_FALSE otherwise.
  HRESULT EnabledCheckUpdate(bool AValue);
  // The node or pin goes: disabled, subscribers cleared, registration and
  // self-reference dropped.
  void ContextDetach();

  // IkyxKSEvent
  HANDLE EventHandleGet() override { return FData.Event; }
  HRESULT NotificationProcess() override;

  // IkyxNotifyable
  TkyxPropertyChangeNotifications* ChangeNotificationsGet() override;
  TkyxFreeNotifications* FreeNotificationsGet() override;
  TkyxPersistentObjectState StateGet() override;
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                              const std::string& APropertyNameChanged, bool AExactMatch) override;

  bool Enabled() const { return FEnabled; }
  uint32_t EventId() const { return FEventId; }
  const TGUID& EventSetId() const { return FEventSetId; }
  HRESULT Error_NotSupported() const { return FError_NotSupported; }
  // Supported or SimulationSupported.
  bool IsInvokable() { return Supported() || SimulationSupported(); }
  IkyxNotifyable* Notifyable() { return this; }
  bool SimulationSupported() { return SimulationSupportedGet(); }
  // The driver's answer to the basic-support query, asked once.
  bool Supported();
  // The registration while notifications are active (for inspection).
  IRef<IkyxKSEventControl> Control() const { return FControl; }
  int32_t NotificationActiveCount() const { return FNotificationActiveCount.load(std::memory_order_acquire); }
  TkyxKSEvents* Owner() const { return FOwner; }
  void OwnerSet(TkyxKSEvents* AValue) { FOwner = AValue; }
  // Can only be set when none is set and cleared when one is (assertions).
  void OnSubscriptionChangedSet(TkyxKSEventSubscriptionChangedEvent AValue);

protected:
  // The exception of a notification pass: to kyxKS_HandleException.
  virtual void ExceptionHandle(TObject* ASender, const std::exception& AException);
  virtual void ContextDetachInternal() {}
  // The context (node or pin) still exists and is open.
  virtual bool ContextValidCheck() = 0;
  // The context's I/O control request.
  virtual HRESULT ContextIOControl(uint32_t AIoControl, const void* AInBuffer, uint32_t AInSize, void* AOutBuffer,
                                   uint32_t AOutSize, uint32_t* AReturned, OVERLAPPED* AOverlapped) = 0;
  // The base part: E_POINTER without a request; locks it (E_ACCESSDENIED
  // while in use, E_UNEXPECTED for a broken lock) and fills set, id and
  // flags 0. A derived class first allocates (RequestAllocate) or checks
  // its request, calls this, then fills its own bytes.
  virtual HRESULT RequestPrepare(TkyxKSE_Request*& ARequest);
  virtual void NotificationContextRelease(IRef<IInterface>& AContext) = 0;
  // The value handed to each subscriber (the node's interface, say).
  virtual IRef<IInterface> NotificationContextGet() = 0;
  virtual bool SimulationSupportedGet() { return false; }
  // Calls the entry's method with the context.
  virtual void SubscriberNotificationProcess(TkyxKSEventNotificationSubscriberEntry* AEntry,
                                             const IRef<IInterface>& AContext) = 0;

  // A zeroed request block of ADataSize bytes after its state.
  static TkyxKSE_Request* RequestAllocate(uint32_t ADataSize);
  TkyxKSE_Request*& PKSERequest() { return FPKSERequest; }
  // Ends a use that RequestPrepare began (the request must exist: assertion).
  void RequestUnprepare();
  // ContextIOControl when the context is valid; else S_FALSE for a disable
  // and E_ACCESSDENIED for anything else.
  HRESULT ContextIOControlChecked(uint32_t AIoControl, const void* AInBuffer, uint32_t AInSize, void* AOutBuffer,
                                  uint32_t AOutSize, uint32_t* AReturned, OVERLAPPED* AOverlapped);

private:
  void NotificationActivate();
  void NotificationDeactivate();
  void SubscriberNotify(TkyxKSEventNotificationSubscriberEntry* AEntry, const IRef<IInterface>& AContext);
  void SubscriptionsChanged(int32_t ACountBefore);
  int32_t SubscriberIndexOfLast(const TkyxKSEventSubscriberMethod& AProc) const;
  // Under the subscriber lock: takes entry AIndex out of the list, marks it
  // removed and adds it to ARemoved.
  void SubscriberTakeOut(size_t AIndex, std::vector<TkyxKSEventSubscriberEntryRef>& ARemoved);
  // Outside the lock: waits until no call of the entries runs on a thread
  // this one may wait for.
  void SubscriberCallsWait(const std::vector<TkyxKSEventSubscriberEntryRef>& ARemoved);

  IRef<IkyxKSEventControl> FControl;
  KSEVENTDATA FData{};
  bool FEnabled = false;
  HRESULT FError_NotSupported = S_OK;
  uint32_t FEventId;
  TGUID FEventSetId;
  std::atomic<int32_t> FNotificationActiveCount{0};
  TkyxKSEventSubscriptionChangedEvent FOnSubscriptionChanged;
  TkyxKSEvents* FOwner = nullptr;
  TkyxKSE_Request* FPKSERequest = nullptr;
  // Guards the list and its entries' call marks; never held while a
  // subscriber is called.
  TCriticalSection FSubscribersCS{TCriticalSection::suAllowed};
  std::vector<TkyxKSEventSubscriberEntryRef> FSubscribers;
  TkyxBooleanDef FSupported_Cached = kyxbdDefault;
  TkyxPropertyChangeNotifications* FChangeNotifications = nullptr;
  TkyxFreeNotifications* FFreeNotifications = nullptr;
  TkyxNotifyableImpl* FNotifyableImpl = nullptr;
  // Dropped by ContextDetach.
  IRef<IkyxKSEvent> FSelf;
};

// --- The events of one context ----------------------------------------------------

class TkyxKSEvents : public TObject {
  KYX_DECLARE_CLASS(TkyxKSEvents, TObject)
public:
  class TReference;

  // The create method must be given (assertion).
  TkyxKSEvents(TkyxKSEventCreateMethod AEventCreate, TkyxKSEventsSubscriptionChangedEvent AOnEventSubscriptionsChanged);
  // Disconnects every reference and clears every event's owner.
  ~TkyxKSEvents() override;

  // E_INVALIDARG for an incomplete method; the event of the id is made on
  // first use. The event's Subscribe answers.
  HRESULT Subscribe(uint32_t AEventId, const TkyxKSEventSubscriberMethod& AProc);
  // E_INVALIDARG for an incomplete method or an id without event.
  HRESULT Unsubscribe(uint32_t AEventId, const TkyxKSEventSubscriberMethod& AProc);
  void EnableAll();
  void DisableAll();
  // Enables or disables every event; true when the list has events.
  bool CheckEnabledUpdate(bool AValue);
  // Sets every event's handle: an event that an events thread watches is
  // processed as for a driver notification; the handle of one that no thread
  // watches stays set until a thread watches it again.
  void FireAll();
  // ContextDetach of every event, the last first.
  void ContextDetachAll();
  IRef<IkyxKSEvents> ReferenceCoCreate();

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TkyxKSEventBase* Item(int32_t AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
  // The first event of the id, or null.
  TkyxKSEventBase* Find(uint32_t AEventId) const;
  // An event leaves (it is being freed).
  void ItemRemove(TkyxKSEventBase* AEvent);

private:
  friend class TReference;
  void EventSubscriptionsChanged(const TkyxKSEventSubscriptionChangedNotification& ANotification);

  TkyxKSEventCreateMethod FEventCreate;
  std::vector<TkyxKSEventBase*> FItems;
  TkyxKSEventsSubscriptionChangedEvent FOnEventSubscriptionsChanged;
  std::vector<TReference*>* FReferences = nullptr;
};

class TkyxKSEvents::TReference : public TInterfacedObject, public IkyxKSEvents {
public:
  // The target must be given (assertion); the reference lists itself there.
  explicit TReference(TkyxKSEvents* ATarget);
  ~TReference() override;
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  bool ConnectedGet() override { return FTarget != nullptr; }
  TkyxKSEvents* TargetGet() override;
  void FireAll() override;

private:
  friend class TkyxKSEvents;
  TkyxKSEvents* FTarget;
};

// --- Events threads -----------------------------------------------------------------

// A thread's wait set: its two control events (no handler) at 0 and 1,
// then the handles of its events. Built by the caller that changes the set,
// handed to the thread by pointer.
struct TkyxControlThreadEvents {
  uint32_t Count = 0;
  std::vector<HANDLE> hEvents;
  std::vector<IRef<IkyxKSEvent>> Handlers;
};

// One waiting thread: waits on up to 64 handles, 50 ms at a time, and calls
// an event's NotificationProcess when its handle is set. Frees itself when
// it ends.
class TkyxEventsControlThread : public TThread {
public:
  static constexpr uint32_t CEventsPerThread = MAXIMUM_WAIT_OBJECTS - 2;
  static constexpr uint32_t CWaitTimeout = 50;

  TkyxEventsControlThread();
  // Tells the receivers of the free list (one at a time, outside its lock),
  // then frees the wait sets and closes the control events.
  ~TkyxEventsControlThread() override;

  // Adds (AActive) or removes AEvent (which must be given: assertion).
  // E_ACCESSDENIED when the thread is terminating or, adding, full. The new
  // wait set is built here, handed over and acknowledged by the thread; the
  // old one is freed here. S_FALSE when the last event went: the thread ends
  // and frees itself, so the caller touches it no more, unless an entry of
  // the caller's on its free list holds it (its handler waits for a lock the
  // caller holds).
  HRESULT HandlerNotify(const IRef<IkyxKSEvent>& AEvent, bool AActive);
  // Free handles: 62 without events, else 64 less the wait set's count.
  uint32_t HandlerUnusedCount();
  // Asks the thread to end and wakes it.
  void TerminateSignal();
  // Terminated, or ending since its last event went: it takes no event.
  bool TerminatingCheck() const { return Terminated() || FEnding.load(std::memory_order_acquire); }

  // The thread's free list; guarded, since receivers subscribe from other
  // threads and the thread tells them as it ends.
  void FreeNotificationAdd(TObject* AReceiver, TNotifyEvent AHandler);
  void FreeNotificationRemove(TObject* AReceiver);

protected:
  void Execute() override;
  // Handler of control event 0: the hand-over of a new wait set. Swaps
  // pointers only; it allocates and frees nothing.
  virtual void ControlsUpdateHandle();
  // Handler of control event 1.
  virtual void TerminateHandle();

private:
  TCriticalSection FControlsUpdateCS;
  TEvent FControlsUpdated{false, false};
  TCriticalSection FFreeNotificationsCS;
  TkyxFreeNotifications* FFreeNotifications;
  TCriticalSection FHandlerNotifyCS;
  // The count of the wait set handed over last (under FHandlerNotifyCS).
  uint32_t FCountCurrent = 0;
  std::atomic<bool> FEnding{false};
  std::atomic<TkyxControlThreadEvents*> FPControls{nullptr};
  std::atomic<TkyxControlThreadEvents*> FPControlsNew{nullptr};
  std::atomic<TkyxControlThreadEvents*> FPControlsOld{nullptr};
  HANDLE FThreadControls[2];
};

// The registration of one event with one thread.
class TkyxKSEventControl : public TInterfacedObject, public IkyxKSEventControl {
  KYX_DECLARE_CLASS(TkyxKSEventControl, TInterfacedObject)
public:
  TkyxKSEventControl(TkyxEventsControlThread* AControlThread, const IRef<IkyxKSEvent>& AEvent);
  // The event must have been unregistered (assertion).
  ~TkyxKSEventControl() override;
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  void Unregister() override;

  // Null once unregistered or once the thread has gone.
  TkyxEventsControlThread* ControlThread();

private:
  void ControlThreadFreed(TObject* Sender);

  TkyxEventsControlThread* FControlThread;
  TCriticalSection FControlThreadCS;
  IRef<IkyxKSEvent> FEvent;
};

// The process-wide pool of events threads.
class TkyxEventsControlThreadController : public TInterfacedObject, public IkyxEventsControlThreadController {
  KYX_DECLARE_CLASS(TkyxEventsControlThreadController, TInterfacedObject)
public:
  TkyxEventsControlThreadController();
  // Shut down (assertion).
  ~TkyxEventsControlThreadController() override;
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  // The instance, made on first use.
  static IRef<TkyxEventsControlThreadController> Instance();
  // What the program's end does (the module's finalisation): Shutdown and
  // release the instance; the next Instance makes a new pool.
  static void InstanceShutdown();
  // Whether an instance exists.
  static bool InstanceAssigned();

  IRef<IkyxKSEventControl> NotificationBegin(const IRef<IkyxKSEvent>& AEvent) override;
  bool RunningCheck(const TkyxEventsControlThread* AThread) override;
  void Shutdown() override;

  int32_t ThreadsCount();

private:
  void ThreadFreed(TObject* Sender);

  TCriticalSection FThreadsCS;
  std::vector<TkyxEventsControlThread*>* FThreads;
};

// --- Module -------------------------------------------------------------------------

// The system's default format settings, fetched once and kept until the
// module ends; the object storage writes and reads numbers with them.
TFormatSettings FormatSettingsSystemDefaultGet();

// Registers the module with the unit controller (from kyxKS_Register).
void kyxksEvents_UnitRegister();

}  // namespace kyx
