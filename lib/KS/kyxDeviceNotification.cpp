/*
 * Turns the system's device-change and power messages into Begin, Execute and End calls on
 * registered observers. Observers with equal filters share one window object, which holds the
 * system registration, a message queue and a timer. A device message is queued and restarts the
 * timer; the tick, or the release of a hold, then drains the queue to the subscribers. A
 * process-wide count keeps queue processing from nesting, and the outermost run serves whatever
 * was queued meanwhile. Windows stay in a module list after their last observer has left and are
 * freed at the module's end.
 */
#include "lib/KS/kyxDeviceNotification.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "lib/Common/kyxFreeNotification.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/MediaServer/kyxDeviceNotificationHold.h"
#include "platform/ks/KsApi.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/PowerBroadcast.h"
#include "platform/rtl/Threads.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxDeviceNotificationFilter_DeviceInterface) {}
KYX_IMPLEMENT_CLASS(TkyxDeviceNotification) {}
KYX_IMPLEMENT_CLASS(TkyxDeviceNotification_Window) {}

// An entry's position is the code the observers receive: DBT_DEVICEARRIVAL stands at index 3 and
// is delivered as code 3. Inserting or moving an entry changes the codes behind it. An event that
// is not listed is dropped when the queue is processed.
const std::array<uint32_t, 12> DeviceNotificationEventTable = {
    DBT_CONFIGCHANGECANCELED, DBT_CONFIGCHANGED,        DBT_CUSTOMEVENT,         DBT_DEVICEARRIVAL,
    DBT_DEVICEQUERYREMOVE,    DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEREMOVEPENDING,
    DBT_DEVICETYPESPECIFIC,   DBT_DEVNODES_CHANGED,     DBT_QUERYCHANGECONFIG,   DBT_USERDEFINED,
};

namespace {

constexpr uint32_t CkyxDeviceNotification_Interval = 1000;
// Applies once a completed removal has been queued, also to the messages after it, until the next
// processing restores the usual interval.
constexpr uint32_t CkyxDeviceNotification_IntervalRemoval = 20;

// Module state. The windows' list exists from the first registration to the
// module's end; the lock and the counter for the whole process.
TCriticalSection& kyxDeviceNotification_WindowsLock() {
  // Allocated and never freed, so a notification released while static objects are being destroyed
  // still finds a usable lock.
  static auto* lock = new TCriticalSection;
  return *lock;
}
// Null before the first registration and again after the finalization, so users test it under the
// lock above. The list owns its windows through these plain pointers.
std::vector<TkyxDeviceNotification_Window*>* DeviceNotificationWindows = nullptr;
std::atomic<int32_t> DeviceNotificationProcessingCount{0};

// The system error of a refused registration, with the source's error code.
[[noreturn]] void kyxDeviceNotification_RaiseLastError() {
  // Read before anything else, as building the text could change the thread's last error.
  const uint32_t code = ks::GetLastError();
  throw EOSError("System Error.  Code: " + std::to_string(code) + ".", static_cast<int32_t>(code));
}

// For places an exception must not leave, such as a destructor or the loop over subscribers.
// Without an installed handler the exception is dropped.
void kyxDeviceNotification_ExceptionReport(const std::exception& AException) {
  if (IRef<IkyxApplicationExceptionHandler> handler = ApplicationExceptionHandlerGet())
    handler->HandleException(AException);
}

// The caller holds the windows' lock and has made sure that the list exists. Registration keeps at
// most one window per filter, so the first match is the only one.
TkyxDeviceNotification_Window* kyxDeviceNotification_WindowFind(IkyxDeviceNotificationFilter* AFilter) {
  for (TkyxDeviceNotification_Window* window : *DeviceNotificationWindows)
    if (window->FilterGet()->Match(AFilter) == kyxdnrEquals) return window;
  return nullptr;
}

}  // namespace

// --- TkyxDeviceNotificationFilter_DeviceInterface --------------------------------------

TkyxDeviceNotificationFilter_DeviceInterface::TkyxDeviceNotificationFilter_DeviceInterface(const TGUID& AClassGUID,
                                                                                         const std::string& AName) {
  const std::string name = Utf8ToMultiByte(AName);
  // The structure's own name array already has room for one byte, which the terminator takes. The
  // length is that of the converted name, because conversion can change the number of bytes.
  const size_t size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + name.size();
  FPData.reset(new uint8_t[size]());
  auto* data = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(FPData.get());
  data->dbcc_size = static_cast<uint32_t>(size);
  data->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  data->dbcc_reserved = 0;
  data->dbcc_classguid = AClassGUID;
  std::memcpy(data->dbcc_name, name.data(), name.size());
  data->dbcc_name[name.size()] = '\0';
}

const DEV_BROADCAST_DEVICEINTERFACE_A* TkyxDeviceNotificationFilter_DeviceInterface::PDataGet() {
  KYX_ASSERT(FPData != nullptr);
  return reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(FPData.get());
}

// The names compare as the system's comparison without flags does for equal
// and unequal byte strings: case counts.
TkyxDeviceNotificationRelationship TkyxDeviceNotificationFilter_DeviceInterface::Match(
    IkyxDeviceNotificationFilter* AFilter) {
  KYX_ASSERT(AFilter != nullptr);
  const DEV_BROADCAST_DEVICEINTERFACE_A* own = PDataGet();
  const DEV_BROADCAST_DEVICEINTERFACE_A* other = AFilter->PDataGet();
  KYX_ASSERT(other != nullptr);
  // Any difference gives kyxdnrGreaterThan, whichever side is larger, so the result must not be
  // used for sorting; the callers here test for kyxdnrEquals only.
  if (own->dbcc_devicetype != other->dbcc_devicetype) return kyxdnrGreaterThan;
  if (std::strcmp(own->dbcc_name, other->dbcc_name) != 0) return kyxdnrGreaterThan;
  if (own->dbcc_classguid != other->dbcc_classguid) return kyxdnrGreaterThan;
  return kyxdnrEquals;
}

// --- TkyxDeviceNotification ---------------------------------------------------------------

TkyxDeviceNotification::TkyxDeviceNotification(IRef<IkyxDeviceNotificationFilter> AFilter)
    : FFilter(std::move(AFilter)) {
  KYX_ASSERT(FFilter != nullptr);
  FNotifyableImpl = TkyxNotifyableImpl::Setup(this, FChangeNotifications, FFreeNotifications);
  FNotifyableImpl->StateSet(kyxposReady);
}

TkyxDeviceNotification::~TkyxDeviceNotification() {
  // Without this the handler's object would later report its end to a notification that no longer
  // exists.
  if (FHandlerFreeNotifications != nullptr) FHandlerFreeNotifications->Delete(this, true);
  delete FNotifyableImpl;
  delete FChangeNotifications;
  delete FFreeNotifications;
}

void TkyxDeviceNotification::BeforeDestruction() {
  FNotifyableImpl->StateSet(kyxposDestroying);
  // Done before the destructor runs: the filter is still there to find the window by, and no
  // delivery can reach the object while its members are being freed.
  TkyxDeviceNotification_Window::NotificationUnregister(this);
  TInterfacedObject::BeforeDestruction();
}

TkyxDeviceNotificationHandleProc TkyxDeviceNotification::HandleProcGet() { return FHandleProc; }

void TkyxDeviceNotification::HandleProcSet(TkyxDeviceNotificationHandleProc AHandleProc) {
  // A handler is set once. Another one is accepted only after the first one's object has gone,
  // which clears FHandleProc.
  KYX_ASSERT(!FHandleProc.Assigned());
  KYX_ASSERT(AHandleProc.Assigned());
  FHandleProc = AHandleProc;
  // Asks the handler's object for its list of those to be told when it is freed. If there is none,
  // nothing clears the handler, and that object must outlive this notification.
  FHandlerFreeNotifications = FreeNotificationsOf(AHandleProc.Data(), true);
  if (FHandlerFreeNotifications != nullptr)
    FHandlerFreeNotifications->Add(this, nullptr, TNotifyEvent::Of(this, &TkyxDeviceNotification::HandlerObjectFreed));
}

void TkyxDeviceNotification::HandlerObjectFreed(TObject* Sender) {
  // The list belongs to the object that is going away; forgetting it keeps the destructor from
  // touching it afterwards.
  FHandlerFreeNotifications = nullptr;
  if (FHandleProc.Data() == Sender) FHandleProc = TkyxDeviceNotificationHandleProc();
}

void TkyxDeviceNotification::Invoke(TkyxDeviceNotificationCode ACode, TkyxDeviceNotificationProcessingAction AAction) {
  // Before the handler is set, and after its object has been freed, events pass without effect.
  if (FHandleProc.Assigned()) FHandleProc(ACode, AAction);
}

TkyxPropertyChangeNotifications* TkyxDeviceNotification::ChangeNotificationsGet() {
  return FNotifyableImpl->ChangeNotificationsGet();
}
TkyxFreeNotifications* TkyxDeviceNotification::FreeNotificationsGet() { return FNotifyableImpl->FreeNotificationsGet(); }
TkyxPersistentObjectState TkyxDeviceNotification::StateGet() {
  return FNotifyableImpl ? FNotifyableImpl->StateGet() : kyxposCreating;
}
bool TkyxDeviceNotification::IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                                                    const std::string& APropertyNameChanged, bool AExactMatch) {
  return FNotifyableImpl->IsSourceOfNotification(AInitiator, ANamesObserved, APropertyNameChanged, AExactMatch);
}

// --- TkyxDeviceNotification_Window -------------------------------------------------------

TkyxDeviceNotification_Window::TkyxDeviceNotification_Window(IRef<IkyxDeviceNotificationFilter> AFilter)
    : FFilter(std::move(AFilter)) {
  KYX_ASSERT(FFilter != nullptr);
}

TkyxDeviceNotification_Window::~TkyxDeviceNotification_Window() {
  try {
    // WMClose raises when the system refuses to end the registration, and an exception that leaves
    // a destructor would terminate the process.
    WMClose();
  } catch (const std::exception& e) {
    kyxDeviceNotification_ExceptionReport(e);
  }
}

void TkyxDeviceNotification_Window::NotificationRegister(TkyxDeviceNotification* ANotification) {
  KYX_ASSERT(ANotification != nullptr);
  KYX_ASSERT(ANotification->FilterGet() != nullptr);
  TkyxDeviceNotification_Window* window;
  {
    // Search and insertion happen under one lock, so two threads registering equal filters cannot
    // create two windows.
    TCriticalSectionGuard guard(kyxDeviceNotification_WindowsLock());
    if (DeviceNotificationWindows == nullptr) DeviceNotificationWindows = new std::vector<TkyxDeviceNotification_Window*>;
    window = kyxDeviceNotification_WindowFind(ANotification->FilterGet());
    if (window == nullptr) {
      auto created = std::make_unique<TkyxDeviceNotification_Window>(IRef<IkyxDeviceNotificationFilter>(ANotification->FilterGet()));
      DeviceNotificationWindows->push_back(created.get());
      // Ownership passes to the list only after push_back has succeeded; if that throws, the
      // unique pointer frees the window.
      window = created.release();
    }
  }
  window->Subscribe(ANotification);
}

void TkyxDeviceNotification_Window::NotificationUnregister(TkyxDeviceNotification* ANotification) {
  TkyxDeviceNotification_Window* window = nullptr;
  {
    TCriticalSectionGuard guard(kyxDeviceNotification_WindowsLock());
    // After the finalization there is no list, so a notification released later ends here and does
    // not reach for the freed windows.
    if (DeviceNotificationWindows == nullptr) return;
    KYX_ASSERT(ANotification != nullptr);
    KYX_ASSERT(ANotification->FilterGet() != nullptr);
    window = kyxDeviceNotification_WindowFind(ANotification->FilterGet());
  }
  // A notification that never got registered has nothing to undo.
  if (window == nullptr) return;
  // The window may exist for other observers with an equal filter, and Unsubscribe asserts that
  // its argument is in the list, so membership is tested first.
  bool subscribed;
  {
    TCriticalSectionGuard guard(window->FSubscribersCS);
    subscribed = window->Subscribed(ANotification);
  }
  if (subscribed) window->Unsubscribe(ANotification);
}

// The caller holds FSubscribersCS; the search itself takes no lock.
bool TkyxDeviceNotification_Window::Subscribed(TkyxDeviceNotification* ANotification) const {
  return std::find(FSubscribers.begin(), FSubscribers.end(), ANotification) != FSubscribers.end();
}

int32_t TkyxDeviceNotification_Window::SubscriberCountGet() {
  TCriticalSectionGuard guard(FSubscribersCS);
  return static_cast<int32_t>(FSubscribers.size());
}

void TkyxDeviceNotification_Window::Subscribe(TkyxDeviceNotification* ANotification) {
  KYX_ASSERT(ANotification != nullptr);
  KYX_ASSERT(FFilter->Match(ANotification->FilterGet()) == kyxdnrEquals);
  {
    TCriticalSectionGuard guard(FSubscribersCS);
    KYX_ASSERT(!Subscribed(ANotification));
    FSubscribers.push_back(ANotification);
  }
  // Only a window without a registration goes on: for its first subscriber, for the first after a
  // release, or after a refused attempt, since the handle is stored only on success.
  if (FNotificationHandle != 0) return;
  const DEV_BROADCAST_DEVICEINTERFACE_A* data = FFilter->PDataGet();
  // An empty class GUID names no class to listen to, so the registration then asks for the
  // interfaces of all classes.
  const uint32_t flags = data->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE && data->dbcc_classguid.IsEmpty()
                             ? DEVICE_NOTIFY_ALL_INTERFACE_CLASSES
                             : DEVICE_NOTIFY_WINDOW_HANDLE;
  const HDEVNOTIFY handle = ks::RegisterDeviceNotificationA(this, data, flags);
  if (handle == 0) kyxDeviceNotification_RaiseLastError();
  FNotificationHandle = handle;
  FTimer = ClockServiceGet()->TimerCreate();
  // The timer stays off until WMDeviceChange has queued a message.
  FTimer->EnabledSet(false);
  FTimer->IntervalSet(CkyxDeviceNotification_Interval);
  FTimer->OnTimerSet([this] { TimerTick(); });
}

void TkyxDeviceNotification_Window::Unsubscribe(TkyxDeviceNotification* ANotification) {
  KYX_ASSERT(ANotification != nullptr);
  KYX_ASSERT(FFilter->Match(ANotification->FilterGet()) == kyxdnrEquals);
  bool last;
  {
    TCriticalSectionGuard guard(FSubscribersCS);
    auto it = std::find(FSubscribers.begin(), FSubscribers.end(), ANotification);
    KYX_ASSERT(it != FSubscribers.end());
    FSubscribers.erase(it);
    last = FSubscribers.empty();
  }
  // The window itself stays in the module's list. A later observer with an equal filter finds it
  // again, and Subscribe then registers it anew.
  if (last) NotificationHandleRelease();
}

// Nothing queued is left for a later subscriber: the system would have
// delivered it to nobody by then.
void TkyxDeviceNotification_Window::NotificationHandleRelease() {
  // A null FTimer marks the window as unregistered. WMDeviceChange and NotificationQueueProcess
  // test it, so a processing whose subscriber caused this release stops after the current round.
  FTimer.reset();
  FNotificationQueue.clear();
  if (FNotificationHandle == 0) return;
  const HDEVNOTIFY handle = FNotificationHandle;
  // Cleared before the call, so that a refusal, which raises, is not tried again when the window
  // is destroyed.
  FNotificationHandle = 0;
  if (!ks::UnregisterDeviceNotification(handle)) kyxDeviceNotification_RaiseLastError();
}

void TkyxDeviceNotification_Window::WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) {
  const TMessage message{AMessage, AWParam, ALParam};
  switch (AMessage) {
    case WM_DEVICECHANGE:
      WMDeviceChange(message);
      break;
    case WM_POWERBROADCAST:
      WMPowerBroadcast(message);
      break;
    case WM_CLOSE:
      WMClose();
      break;
    default:
      break;
  }
}

// Every message starts the countdown again, so a burst is processed once,
// after it has ended. While any queue is being processed the timer stays
// off: a handler that pumps messages must not start a nested processing.
void TkyxDeviceNotification_Window::WMDeviceChange(const TMessage& AMessage) {
  if (FTimer == nullptr) return;
  // With the usual interval, messages at 0, 300 and 600 are processed together at 1600. If the
  // last one is a completed removal, that happens at 620.
  FNotificationQueue.push_back(AMessage);
  FTimer->EnabledSet(false);
  if (AMessage.WParam == DBT_DEVICEREMOVECOMPLETE) FTimer->IntervalSet(CkyxDeviceNotification_IntervalRemoval);
  if (DeviceNotificationProcessingCount.load() == 0) FTimer->EnabledSet(true);
}

// Suspend and resume bypass the queue, the timer and the hold: subscribers are told before this
// message returns, even while a queue is being processed. Other power events are ignored.
void TkyxDeviceNotification_Window::WMPowerBroadcast(const TMessage& AMessage) {
  if (AMessage.WParam == PBT_APMSUSPEND)
    NotificationDeliver(CkyxDeviceNotificationCode_Suspend);
  else if (AMessage.WParam == PBT_APMRESUMESUSPEND)
    NotificationDeliver(CkyxDeviceNotificationCode_Resume);
}

void TkyxDeviceNotification_Window::WMClose() {
  if (FTimer != nullptr) FTimer->EnabledSet(false);
  NotificationHandleRelease();
}

void TkyxDeviceNotification_Window::TimerTick() {
  // A tick that arrives inside another processing delivers nothing itself; its queue waits for the
  // outermost run.
  ProcessingRun([this] { NotificationQueueProcess(); }, false);
}

// An observer's handler may cause a processing of its own: a media server
// request it makes ends with a release of the hold, and a handler that pumps
// messages lets a timer tick in. Such a nested processing would deliver the
// next event inside the handler's phase (a second Begin before the first
// one's End). So only the outermost processing delivers from the queues: a
// nested one leaves them to it, and it serves every window again at its
// end, for as long as something is queued and nothing holds the
// notifications (a hold still under way is delivered by its own release).
// A caller's own delivery (ARunNested) runs also when nested.
void TkyxDeviceNotification_Window::ProcessingRun(const std::function<void()>& AProc, bool ARunNested) {
  struct TCountGuard {
    ~TCountGuard() { DeviceNotificationProcessingCount.fetch_sub(1); }
  };
  // fetch_add returns the count before the addition, so 0 marks the outermost run. The guard takes
  // the count back on every way out, also when an exception passes through.
  const bool outermost = DeviceNotificationProcessingCount.fetch_add(1) == 0;
  TCountGuard guard;
  if (!outermost) {
    if (ARunNested) AProc();
    return;
  }
  std::exception_ptr failure;
  try {
    AProc();
  } catch (...) {
    // What came meanwhile is still delivered: the timers stayed off for it.
    failure = std::current_exception();
  }
  while (DeviceNotificationsHoldCount() == 0 && AnyNotificationQueued()) AllNotificationQueuesProcess();
  if (failure) std::rethrow_exception(failure);
}

bool TkyxDeviceNotification_Window::AnyNotificationQueued() {
  std::vector<TkyxDeviceNotification_Window*> windows;
  {
    TCriticalSectionGuard guard(kyxDeviceNotification_WindowsLock());
    if (DeviceNotificationWindows != nullptr) windows = *DeviceNotificationWindows;
  }
  // A window without a timer must not count as queued: NotificationQueueProcess returns at once
  // for it, so the loop in ProcessingRun would never end.
  for (TkyxDeviceNotification_Window* window : windows)
    if (window->FTimer != nullptr && !window->FNotificationQueue.empty()) return true;
  return false;
}

void TkyxDeviceNotification_Window::AllNotificationQueuesProcess() {
  if (!IsMainThread()) {
    // The calling thread waits here with its processing still counted, so a timer tick on the main
    // thread meanwhile is treated as nested.
    TThread::Synchronize(nullptr, [] { AllNotificationQueuesProcess(); });
    return;
  }
  // Works on a copy, so that handlers run without the list's lock and may register a new filter,
  // which appends to the list, during the loop.
  std::vector<TkyxDeviceNotification_Window*> windows;
  {
    TCriticalSectionGuard guard(kyxDeviceNotification_WindowsLock());
    if (DeviceNotificationWindows != nullptr) windows = *DeviceNotificationWindows;
  }
  // The windows live until the module's end, which runs on this thread too.
  for (TkyxDeviceNotification_Window* window : windows) window->NotificationQueueProcess();
}

void TkyxDeviceNotification_Window::HeldNotificationsDeliver() {
  // When the hold is released inside an observer's handler this call is nested and does nothing;
  // the outermost run finds the queues and delivers them.
  ProcessingRun([] { AllNotificationQueuesProcess(); }, false);
}

void TkyxDeviceNotification_Window::NotificationQueueProcess() {
  if (FTimer == nullptr) return;
  // Stays off during the delivery. Messages that arrive meanwhile are picked up by the next round
  // of the loop below.
  FTimer->EnabledSet(false);
  FTimer->IntervalSet(CkyxDeviceNotification_Interval);
  while (!FNotificationQueue.empty()) {
    // Held (a media server request is under way): the queue waits for the
    // release, which delivers it; no timer runs meanwhile.
    if (DeviceNotificationsHoldCount() > 0) return;
    // The queue is emptied first and each event kept once, in the order of its first appearance:
    // arrival, nodes changed, arrival gives two deliveries, arrival first.
    std::vector<uintptr_t> events;
    while (!FNotificationQueue.empty()) {
      const uintptr_t event = FNotificationQueue.front().WParam;
      FNotificationQueue.pop_front();
      if (std::find(events.begin(), events.end(), event) == events.end()) events.push_back(event);
    }
    for (uintptr_t event : events)
      for (size_t code = 0; code < DeviceNotificationEventTable.size(); ++code)
        if (DeviceNotificationEventTable[code] == event) {
          try {
            NotificationDeliver(static_cast<TkyxDeviceNotificationCode>(code));
          } catch (const std::exception& e) {
            kyxDeviceNotification_ExceptionReport(e);
          }
        }
    // The last subscriber left while being told: the registration and its
    // queue are gone.
    if (FTimer == nullptr) return;
  }
  if (!FNotificationQueue.empty()) FTimer->EnabledSet(true);
}

void TkyxDeviceNotification_Window::NotificationDeliver(TkyxDeviceNotificationCode ACode) {
  // A phase reaches all subscribers before the next one starts: with two of them, both get Begin,
  // then both Execute, then both End.
  for (TkyxDeviceNotificationProcessingAction action : {kyxdnpaBegin, kyxdnpaExecute, kyxdnpaEnd}) {
    // Held during the calls, so no other thread can remove a subscriber that is being told. A
    // handler must therefore not wait for a thread that is joining or leaving this window.
    TCriticalSectionGuard guard(FSubscribersCS);
    // A subscriber may leave (or go) while it is told: each is looked up
    // before it is called.
    const std::vector<TkyxDeviceNotification*> subscribers = FSubscribers;
    // A subscriber that joins during a phase is not in the copy; its first call comes with the
    // next phase.
    for (TkyxDeviceNotification* subscriber : subscribers) {
      if (!Subscribed(subscriber)) continue;
      try {
        subscriber->Invoke(ACode, action);
      } catch (const std::exception& e) {
        kyxDeviceNotification_ExceptionReport(e);
      }
    }
  }
}

namespace {

// Connects the hold to this module: the release of the last hold ends in a processing of all the
// windows' queues, which had been left without a running timer.
class TkyxDeviceNotificationsReleaseHandler final : public TInterfacedObject,
                                                  public virtual IkyxDeviceNotificationsReleaseHandler {
public:
  void DeviceNotificationsReleased() override { TkyxDeviceNotification_Window::HeldNotificationsDeliver(); }
};

}  // namespace

IRef<IkyxDeviceNotificationsReleaseHandler> DeviceNotificationsReleaseHandlerCreate() {
  return MakeRef<TkyxDeviceNotificationsReleaseHandler>();
}

// --- Module functions ----------------------------------------------------------------------

void DeviceNotificationsDeliveryRun(const std::function<void()>& ADeliver) {
  // The caller's delivery counts as a processing: timers stay off while it runs, and if it is the
  // outermost one, the queued messages follow it. Passing true makes it run even inside another
  // processing.
  TkyxDeviceNotification_Window::ProcessingRun(ADeliver, true);
}

IRef<IkyxDeviceNotificationFilter> DeviceInterfaceFilterCreate(const TGUID& AClassGUID, const std::string& AName) {
  return IRef<IkyxDeviceNotificationFilter>(new TkyxDeviceNotificationFilter_DeviceInterface(AClassGUID, AName));
}

IRef<IkyxDeviceNotification> DeviceNotificationObserverAdd(TkyxDeviceNotificationHandleProc AHandleProc,
                                                            IRef<IkyxDeviceNotificationFilter> AFilter) {
  IRef<IkyxDeviceNotification> result;
  auto* notification = new TkyxDeviceNotification(std::move(AFilter));
  // Takes the reference before registering. If the registration fails, leaving the function frees
  // the notification, and its BeforeDestruction removes it from a window that had already listed
  // it.
  result = IRef<IkyxDeviceNotification>(notification);
  try {
    TkyxDeviceNotification_Window::NotificationRegister(notification);
  } catch (const std::exception&) {
    return nullptr;
  }
  // Set only after the registration has succeeded; an event delivered before this line finds no
  // handler and is skipped.
  result->HandleProcSet(AHandleProc);
  return result;
}

namespace {

void kyxDeviceNotification_Finalize() {
  std::vector<TkyxDeviceNotification_Window*>* windows;
  {
    TCriticalSectionGuard guard(kyxDeviceNotification_WindowsLock());
    // Detached under the lock, then freed outside it. From here on an unregistration sees no list
    // and returns, while each window's destructor ends its own system registration.
    windows = std::exchange(DeviceNotificationWindows, nullptr);
  }
  if (windows == nullptr) return;
  for (TkyxDeviceNotification_Window* window : *windows) delete window;
  delete windows;
}

}  // namespace

void kyxDeviceNotification_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The test makes a repeated call harmless: the finalizer is entered once.
  if (!units->IsUnitRegistered("kyxDeviceNotification"))
    units->UnitRegister("kyxDeviceNotification", nullptr, &kyxDeviceNotification_Finalize, 2, false);
  // The power broadcasts reach the observers through the device-change
  // source, unless something (a test's fake) listens already.
  if (!PowerBroadcastReceiverSlot.Installed()) PowerBroadcastReceiverSlot.Set(MakeRef<TKsPowerBroadcastReceiver>());
}

}  // namespace kyx
