#pragma once
// Device-change notification: observers are told that the set of devices
// may have changed, and re-enumerate the hardware themselves (they get the
// event and a phase, never a device path).
//
// Observers whose filters are equal share one hidden window, which is
// registered with the device-change source (platform/ks/KsDeviceNotification)
// while it has observers and also hears the power broadcasts. Device-change
// messages are queued and coalesced by the window's timer: processing starts
// 1000 ms after the last message, or 20 ms after a removal completed; each
// distinct event is then delivered to every observer of the window in three
// phases, all observers seeing Begin before any sees Execute, and Execute
// before any sees End. Suspend (code 255) and resume (254) are delivered at
// once. Everything runs on the main thread; the timer comes from the clock
// service (ClockService.h), so tests drive it with a manual clock.
//
//   IRef<IkyxDeviceNotificationFilter> filter = DeviceInterfaceFilterCreate(TGUID{}, "");  // every class
//   IRef<IkyxDeviceNotification> observer = DeviceNotificationObserverAdd(
//       TkyxDeviceNotificationHandleProc::Of(this, &TMy::DevicesChanged), filter);
//   ...
//   observer = nullptr;   // ends the observation
//
// An error an observer raises goes to the application's exception handler;
// the other observers and later events are still served.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/kyxDeviceNotificationHold.h"
#include "platform/ks/KsDeviceNotification.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Timers.h"

namespace kyx {

// Passed as one byte: besides the named values, 255 (the system is
// suspending) and 254 (it has resumed).
enum TkyxDeviceNotificationCode : uint8_t {
  kyxdncConfigChangeCanceled,
  kyxdncConfigChanged,
  kyxdncCustomEvent,
  kyxdncDeviceArrival,
  kyxdncDeviceQueryRemove,
  kyxdncDeviceQueryRemoveFailed,
  kyxdncDeviceRemoveComplete,
  kyxdncDeviceRemovePending,
  kyxdncDeviceTypeSpecific,
  kyxdncDevNodes_Changed,
  kyxdncQueryChangeConfig,
  kyxdncUserDefined,
};
inline constexpr TkyxDeviceNotificationCode CkyxDeviceNotificationCode_Suspend = TkyxDeviceNotificationCode(255);
inline constexpr TkyxDeviceNotificationCode CkyxDeviceNotificationCode_Resume = TkyxDeviceNotificationCode(254);

enum TkyxDeviceNotificationProcessingAction : uint8_t { kyxdnpaBegin, kyxdnpaExecute, kyxdnpaEnd };

using TkyxDeviceNotificationHandleProc =
    TMethod<void(TkyxDeviceNotificationCode ACode, TkyxDeviceNotificationProcessingAction AAction)>;

// The WM_DEVICECHANGE event (wParam) each code stands for, by ordinal.
extern const std::array<uint32_t, 12> DeviceNotificationEventTable;

// How two filters compare: equal or not (they have no order).
enum TkyxDeviceNotificationRelationship : int8_t { kyxdnrLessThan = -1, kyxdnrEquals = 0, kyxdnrGreaterThan = 1 };

class IkyxDeviceNotificationFilter : public virtual IInterface {
public:
  // The record; a filter without one is an assertion failure.
  virtual const DEV_BROADCAST_DEVICEINTERFACE_A* PDataGet() = 0;
  // Equal for the same device type, name and class GUID; AFilter must be
  // given (assertion).
  virtual TkyxDeviceNotificationRelationship Match(IkyxDeviceNotificationFilter* AFilter) = 0;
};

// A device-interface filter: an owned, zero-filled record of 32 + name
// length bytes, the name (in the system's code page) NUL-terminated after
// the class GUID.
class TkyxDeviceNotificationFilter_DeviceInterface : public TInterfacedObject, public IkyxDeviceNotificationFilter {
  KYX_DECLARE_CLASS(TkyxDeviceNotificationFilter_DeviceInterface, TInterfacedObject)
public:
  TkyxDeviceNotificationFilter_DeviceInterface(const TGUID& AClassGUID, const std::string& AName);
  const DEV_BROADCAST_DEVICEINTERFACE_A* PDataGet() override;
  TkyxDeviceNotificationRelationship Match(IkyxDeviceNotificationFilter* AFilter) override;

private:
  std::unique_ptr<uint8_t[]> FPData;
};

class IkyxDeviceNotification : public virtual IInterface {
public:
  virtual TkyxDeviceNotificationHandleProc HandleProcGet() = 0;
  // Once, with an assigned handler (assertions).
  virtual void HandleProcSet(TkyxDeviceNotificationHandleProc AHandleProc) = 0;
  // Calls the handler when one is set.
  virtual void Invoke(TkyxDeviceNotificationCode ACode, TkyxDeviceNotificationProcessingAction AAction) = 0;
};

// One observer. Freeing the handler's object (when it keeps a free list)
// clears the handler; releasing the observer unregisters it.
class TkyxDeviceNotification : public TInterfacedObject, public IkyxNotifyable, public IkyxDeviceNotification {
  KYX_DECLARE_CLASS(TkyxDeviceNotification, TInterfacedObject)
public:
  // AFilter must be given (assertion).
  explicit TkyxDeviceNotification(IRef<IkyxDeviceNotificationFilter> AFilter);
  ~TkyxDeviceNotification() override;
  // State Destroying, then unregisters.
  void BeforeDestruction() override;

  IkyxDeviceNotificationFilter* FilterGet() const { return FFilter.get(); }

  // IkyxDeviceNotification
  TkyxDeviceNotificationHandleProc HandleProcGet() override;
  void HandleProcSet(TkyxDeviceNotificationHandleProc AHandleProc) override;
  void Invoke(TkyxDeviceNotificationCode ACode, TkyxDeviceNotificationProcessingAction AAction) override;

  // IkyxNotifyable
  TkyxPropertyChangeNotifications* ChangeNotificationsGet() override;
  TkyxFreeNotifications* FreeNotificationsGet() override;
  TkyxPersistentObjectState StateGet() override;
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                              const std::string& APropertyNameChanged, bool AExactMatch) override;

private:
  void HandlerObjectFreed(TObject* Sender);

  TkyxDeviceNotificationHandleProc FHandleProc;
  // The free list of the handler's object while this observer is on it.
  TkyxFreeNotifications* FHandlerFreeNotifications = nullptr;
  IRef<IkyxDeviceNotificationFilter> FFilter;
  TkyxPropertyChangeNotifications* FChangeNotifications = nullptr;
  TkyxFreeNotifications* FFreeNotifications = nullptr;
  TkyxNotifyableImpl* FNotifyableImpl = nullptr;
};

// The hidden window of one filter. It lives from the first registration of
// its filter to the module's end, and is registered with the device-change
// source (and runs its timer) while it has subscribers.
class TkyxDeviceNotification_Window : public TObject, public IKsMessageReceiver {
  KYX_DECLARE_CLASS(TkyxDeviceNotification_Window, TObject)
public:
  explicit TkyxDeviceNotification_Window(IRef<IkyxDeviceNotificationFilter> AFilter);
  ~TkyxDeviceNotification_Window() override;

  // Finds (or makes) the window of ANotification's filter and subscribes it
  // there; raises when the source refuses the registration.
  static void NotificationRegister(TkyxDeviceNotification* ANotification);
  static void NotificationUnregister(TkyxDeviceNotification* ANotification);

  void Subscribe(TkyxDeviceNotification* ANotification);
  void Unsubscribe(TkyxDeviceNotification* ANotification);

  // IKsMessageReceiver: WM_DEVICECHANGE, WM_POWERBROADCAST, WM_CLOSE.
  void WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) override;

  // Delivers what every window queued while device notifications were held
  // (lib/MediaServer/kyxDeviceNotificationHold.h); on the main thread.
  static void HeldNotificationsDeliver();
  // Runs AProc as the outermost processing, then serves what came meanwhile;
  // inside another processing it runs AProc only when ARunNested (the
  // outer one serves the queues).
  static void ProcessingRun(const std::function<void()>& AProc, bool ARunNested);

  IkyxDeviceNotificationFilter* FilterGet() const { return FFilter.get(); }
  bool RegisteredGet() const { return FNotificationHandle != 0; }
  int32_t SubscriberCountGet();

private:
  struct TMessage {
    uint32_t Msg;
    uintptr_t WParam;
    intptr_t LParam;
  };

  void WMDeviceChange(const TMessage& AMessage);
  void WMPowerBroadcast(const TMessage& AMessage);
  void WMClose();
  void TimerTick();
  static bool AnyNotificationQueued();
  // The queues of every window in registry order, on the main thread.
  static void AllNotificationQueuesProcess();
  void NotificationQueueProcess();
  void NotificationDeliver(TkyxDeviceNotificationCode ACode);
  void NotificationHandleRelease();
  bool Subscribed(TkyxDeviceNotification* ANotification) const;

  HDEVNOTIFY FNotificationHandle = 0;
  std::deque<TMessage> FNotificationQueue;
  IRef<IkyxDeviceNotificationFilter> FFilter;
  std::vector<TkyxDeviceNotification*> FSubscribers;
  TCriticalSection FSubscribersCS;
  // Made with the registration (on the clock service current then) and
  // dropped with it: a window without subscribers has nobody to tell.
  std::unique_ptr<ITimer> FTimer;
};

IRef<IkyxDeviceNotificationFilter> DeviceInterfaceFilterCreate(const TGUID& AClassGUID, const std::string& AName);
// The observer, or none when the registration failed (the error is dropped).
IRef<IkyxDeviceNotification> DeviceNotificationObserverAdd(TkyxDeviceNotificationHandleProc AHandleProc,
                                                            IRef<IkyxDeviceNotificationFilter> AFilter);

// Runs ADeliver, which calls an observer's handler itself (a refresh that
// goes through the three phases of a device change without the system
// telling of one), as a processing of its own: a release of the hold or a
// timer tick inside it leaves the windows' queues, which are delivered once
// ADeliver is done (also when it raises), so that no handler is entered from
// inside one of its phases. On the main thread.
void DeviceNotificationsDeliveryRun(const std::function<void()>& ADeliver);

// What the release of the device-notification hold calls: every window
// delivers its queue. The registration of lib/KS installs it.
IRef<IkyxDeviceNotificationsReleaseHandler> DeviceNotificationsReleaseHandlerCreate();

void kyxDeviceNotification_UnitRegister();

}  // namespace kyx
