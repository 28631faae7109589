#pragma once
// Mixer events, and the bridge that turns them into kernel-streaming event
// signals.
//
// A mixer event source (TkyxMMEventsSource_Mixer) opens the mixer device
// found under one device interface path, with its changes posted to a hidden
// callback window, and passes each line or control change on to its
// subscribers (TkyxMMEvents_Mixer).
//
// The bridge (TkyxMMEventsToKSEventsMapping, one per process, made by
// MMEventsToKSEventsMappingInitialize at start-up) observes node-event
// subscriptions and filters opening and closing: while a filter has
// subscribed node events, the mixer of that filter (found under its device
// path, else under its first link path that has one) stays open, and each of
// its changes signals every event of the subscribed event lists, as if the
// driver had signalled them. Device changes close every mixer in their Begin
// phase and reopen those found again in their End phase.
//
// Mixer opens and closes, the registry of sources and the callback window
// belong to the main thread: a call from another thread is carried there and
// waits. The bridge's handlers of subscriptions and filter states run on the
// thread that made the change, under the observers' lock of the node events,
// which the main thread enters through a serving wait; that is what lets a
// worker holding the lock open a mixer through the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/KS/ksEvents.h"
#include "lib/KS/ksNodeEvents.h"
#include "lib/KS/kyxDeviceNotification.h"
#include "platform/ks/KsDeviceNotification.h"
#include "platform/ks/KsMixer.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Object.h"

namespace kyx {

class IkyxKSFilter;
class TkyxMMEvents_Mixer;
class TkyxMMEventsSource_Mixer;

using TkyxMMEvents_Mixer_ControlChanged = TMethod<void(TkyxMMEvents_Mixer* ASender, uint32_t AdwControlId)>;
using TkyxMMEvents_Mixer_LineChanged = TMethod<void(TkyxMMEvents_Mixer* ASender, uint32_t AdwLineId)>;

// --- The callback window ---------------------------------------------------------

// A window message as the callback window hands it to its handler.
struct TkyxMMCallbackMessage {
  uint32_t Msg;
  uintptr_t WParam;
  intptr_t LParam;
  intptr_t Result;
};
// True: the message is handled; false: it takes the default processing.
using TkyxMMCallbackHandleMessageFunc = std::function<bool(TkyxMMCallbackMessage& AMessage)>;
using TkyxMMCallbackDestroyFunc = std::function<void(TObject* ASender)>;

// The hidden window the mixers post their changes to. Its handle is made when
// first asked for; its end tells the destroy handler first, then destroys the
// window, after which no queued message reaches it.
class TkyxMMCallbackWnd : public TComponent, public IKsMessageReceiver {
public:
  explicit TkyxMMCallbackWnd(TComponent* AOwner);
  ~TkyxMMCallbackWnd() override;

  // The window; made on the first call.
  HWND HandleGet();
  bool HandleAllocated() const { return FHandle != 0; }

  void OnMessageHandleSet(TkyxMMCallbackHandleMessageFunc AValue) { FOnMessageHandle = std::move(AValue); }
  // Sets an unset handler or clears a set one (assertion).
  void OnDestroySet(TkyxMMCallbackDestroyFunc AValue);
  bool OnDestroyAssigned() const { return static_cast<bool>(FOnDestroy); }

  // IKsMessageReceiver
  void WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) override;

private:
  TkyxMMCallbackHandleMessageFunc FOnMessageHandle;
  TkyxMMCallbackDestroyFunc FOnDestroy;
  HWND FHandle = 0;
};

// --- Mixer events ---------------------------------------------------------------

// A subscriber of one mixer event source. The source is not owned; when the
// source goes first it detaches its subscribers.
class TkyxMMEvents_Mixer : public TObject {
public:
  // ASource must be given (assertion); the new subscriber subscribes to it.
  explicit TkyxMMEvents_Mixer(TkyxMMEventsSource_Mixer* ASource);
  // Unsubscribes from the source, if any.
  ~TkyxMMEvents_Mixer() override;

  // True when a handler is set.
  virtual bool IsActiveGet();

  void DoControlChanged(uint32_t AdwControlId);
  void DoLineChanged(uint32_t AdwLineId);

  // The source, which must be present (assertion).
  TkyxMMEventsSource_Mixer* SourceGet() const;
  bool SourceAssigned() const { return FSource != nullptr; }
  // ASource must be the current source (assertion).
  void SourceDetach(TkyxMMEventsSource_Mixer* ASource);

  void OnControlChangedSet(TkyxMMEvents_Mixer_ControlChanged AValue) { FOnControlChanged = AValue; }
  void OnLineChangedSet(TkyxMMEvents_Mixer_LineChanged AValue) { FOnLineChanged = AValue; }

protected:
  TkyxMMEvents_Mixer_ControlChanged FOnControlChanged;
  TkyxMMEvents_Mixer_LineChanged FOnLineChanged;
  TkyxMMEventsSource_Mixer* FSource = nullptr;
};

// One mixer device, by its device interface path. Active exactly while its
// mixer is open. Made and freed on the heap (kyx::Create, delete): its end
// closes the mixer first.
class TkyxMMEventsSource_Mixer : public TObject {
public:
  // Inactive. An empty path, or a path that has a source already, fails the
  // consistency check. Joins the registry (on the main thread).
  explicit TkyxMMEventsSource_Mixer(const std::string& ADeviceInterface);
  ~TkyxMMEventsSource_Mixer() override;
  void BeforeDestruction() override;

  // A source for APath opened at once (not silent); false and none when no
  // mixer has that path or the open fails (the failure is shown).
  static bool CreateActive(const std::string& APath, TkyxMMEventsSource_Mixer*& AInstance);

  bool ActiveGet() const { return FhMixer.load() != -1; }
  const std::string& DeviceInterfaceGet() const { return FDeviceInterface; }
  intptr_t HandleGet() const { return FhMixer.load(); }

  // Opens the mixer (main thread). A failure is shown through the
  // application's exception report and, unless ASilent, raised again.
  void Open(bool ASilent);
  // Closes the mixer (main thread); a failure is shown, never raised.
  void Close();
  // Whether the source was active; closes it if it was.
  bool Deactivate();
  // Active, or opened silently when its path is found among the mixers now.
  bool Reactivate();

  void SubscriberAdd(TkyxMMEvents_Mixer* ASubscriber);
  void SubscriberRemove(TkyxMMEvents_Mixer* ASubscriber);
  int32_t SubscriberCountGet() const;

  void NotifyControlChanged(uint32_t AdwControlId);
  void NotifyLineChanged(uint32_t AdwLineId);

  // Class level, main thread.
  static TkyxMMCallbackWnd* CallbackWindowGet();
  static int32_t CallbackWindowUseCountGet();
  // The source registered under APath (exact), or nullptr.
  static TkyxMMEventsSource_Mixer* RegistryFind(const std::string& APath);
  static bool RegistryAssigned();
  // A mixer message of the callback window: true when an open source had
  // the message's mixer handle.
  static bool CallbackWindowMessageHandle(TkyxMMCallbackMessage& AMessage);

protected:
  // Acquire or release a use of the callback window (class level).
  static void CallbackWindowUse(bool AAcquire);

  std::string FDeviceInterface;
  // Written on the main thread; read on the threads that change
  // subscriptions and filter states as well.
  std::atomic<intptr_t> FhMixer{-1};
  std::vector<TkyxMMEvents_Mixer*>* FEvents = nullptr;
  int32_t FCountCloseSucceeded = 0;
  int32_t FCountOpenSucceeded = 0;

private:
  void RegistryJoin();
  void RegistryLeave();
  static void CallbackWindowCreate();
  static void CallbackWindowDestroyed(TObject* ASender);
};

// --- The bridge -----------------------------------------------------------------

class TkyxMMEventsToKSEventsMapping : public TkyxKSEventsSubscriptionsObserver {
public:
  class _TEventSource;
  class _TEventSourceConnection;

  // A second bridge fails the consistency check.
  TkyxMMEventsToKSEventsMapping();
  ~TkyxMMEventsToKSEventsMapping() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // The device-change handler (main thread).
  void DeviceNotificationHandle(TkyxDeviceNotificationCode ACode, TkyxDeviceNotificationProcessingAction AAction);

  // What the maps hold (exact keys), for inspection.
  _TEventSource* EventSourceFind(const std::string& APath) const;
  _TEventSourceConnection* ConnectionFind(const std::string& AFilterPath) const;
  int32_t EventSourceCount() const { return static_cast<int32_t>(FEventSources.size()); }
  int32_t ConnectionCount() const { return static_cast<int32_t>(FEventConnections.size()); }

protected:
  void DoNotify(const TkyxKSEventsSubscriptionsObserverNotification& ANotification) override;
  void DoNotifyFilterState(const TkyxKSFilterStateObserverNotification& ANotification) override;

private:
  bool ConnectionFindOrCreate(const IRef<IkyxKSFilter>& AFilter, _TEventSourceConnection*& AConnection);
  _TEventSource* EventSourceFindOrCreate(const std::string& APath);

  IRef<IkyxDeviceNotification> FDeviceNotification;
  std::atomic<int32_t> FDeviceNotificationProcessingPendingCount{0};
  std::map<std::string, _TEventSource*> FEventSources;
  std::map<std::string, _TEventSourceConnection*> FEventConnections;
};

// A source of the bridge: listed in the bridge's sources under its path
// while it lives.
class TkyxMMEventsToKSEventsMapping::_TEventSource : public TkyxMMEventsSource_Mixer {
public:
  _TEventSource(TkyxMMEventsToKSEventsMapping* AController, const std::string& APath);
  void BeforeDestruction() override;
  // Looks APath up among the mixers, makes the source and opens it (not
  // silent); nullptr when not found or on any failure.
  static _TEventSource* CreateActive(TkyxMMEventsToKSEventsMapping* AController, const std::string& APath);

private:
  TkyxMMEventsToKSEventsMapping* FController;
};

// The pairing of one filter (by its device path) with a source: holds weak
// references to the subscribed event lists of the filter's nodes and
// signals them on every change of the mixer.
class TkyxMMEventsToKSEventsMapping::_TEventSourceConnection : public TkyxMMEvents_Mixer {
public:
  _TEventSourceConnection(TkyxMMEventsToKSEventsMapping* AController, const std::string& ADeviceInterface,
                          TkyxMMEventsSource_Mixer* ASource);
  ~_TEventSourceConnection() override;
  void AfterConstruction() override;

  bool IsActiveGet() override;

  void AddKSEvents(TkyxKSEvents* AEvents);
  bool ContainsKSEvents(TkyxKSEvents* AEvents);
  // May free the connection: the caller must not touch it afterwards.
  void RemoveKSEvents(TkyxKSEvents* AEvents);

  const std::string& DeviceInterfaceGet() const { return FDeviceInterface; }
  int32_t ReferenceCount() const { return static_cast<int32_t>(FEvents.size()); }

private:
  void KSEventsFire(TkyxMMEvents_Mixer* ASender, uint32_t AId);

  TkyxMMEventsToKSEventsMapping* FController;
  std::string FDeviceInterface;
  std::vector<IRef<IkyxKSEvents>> FEvents;
  bool FEventsCreated = false;
};

// Makes the process's bridge; a second call while it lives fails the
// consistency check. The bridge is freed at the module's end (or by
// MMEventsToKSEventsMappingFinalize).
void MMEventsToKSEventsMappingInitialize();
// Frees the bridge if there is one.
void MMEventsToKSEventsMappingFinalize();
// The bridge, or nullptr.
TkyxMMEventsToKSEventsMapping* MMEventsToKSEventsMappingGet();

// Registers the module with the unit controller (from kyxMMSystem_Register).
void kyxMMEvents_UnitRegister();

}  // namespace kyx
