#include "lib/MMSystem/kyxMMEvents.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksUser.h"
#include "lib/MMSystem/kyxMMAPI.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"

namespace kyx {

namespace {

// Class-level state of the sources; main thread only.
std::map<std::string, TkyxMMEventsSource_Mixer*>* GkyxMMEvents_Registry = nullptr;
TkyxMMCallbackWnd* GkyxMMEvents_CallbackWindow = nullptr;
int32_t GkyxMMEvents_CallbackWindowUseCount = 0;

// The process's bridge.
TkyxMMEventsToKSEventsMapping* GkyxMMEvents_Mapping = nullptr;

const void* kyxMMEvents_WindowPointer() {
  const HWND handle = GkyxMMEvents_CallbackWindow != nullptr ? GkyxMMEvents_CallbackWindow->HandleGet() : 0;
  return reinterpret_cast<const void*>(handle);
}

void kyxMMEvents_Finalize() {
  MMEventsToKSEventsMappingFinalize();
  // A close the system refused as an invalid handle keeps its use of the
  // window; the window goes with the module.
  delete GkyxMMEvents_CallbackWindow;
  GkyxMMEvents_CallbackWindow = nullptr;
  GkyxMMEvents_CallbackWindowUseCount = 0;
}

}  // namespace

// --- The callback window ---------------------------------------------------------

TkyxMMCallbackWnd::TkyxMMCallbackWnd(TComponent* AOwner) : TComponent(AOwner) {}

TkyxMMCallbackWnd::~TkyxMMCallbackWnd() {
  if (FOnDestroy) FOnDestroy(this);
  if (FHandle != 0) ks::WindowDestroy(FHandle);
  FHandle = 0;
}

HWND TkyxMMCallbackWnd::HandleGet() {
  if (FHandle == 0) FHandle = ks::WindowCreate(this);
  return FHandle;
}

void TkyxMMCallbackWnd::OnDestroySet(TkyxMMCallbackDestroyFunc AValue) {
  KYX_ASSERT(static_cast<bool>(AValue) != static_cast<bool>(FOnDestroy));
  FOnDestroy = std::move(AValue);
}

void TkyxMMCallbackWnd::WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) {
  TkyxMMCallbackMessage message{AMessage, AWParam, ALParam, 0};
  if (FOnMessageHandle && FOnMessageHandle(message)) return;
  // The default processing of a hidden window does nothing with these.
}

// --- Subscribers ----------------------------------------------------------------

TkyxMMEvents_Mixer::TkyxMMEvents_Mixer(TkyxMMEventsSource_Mixer* ASource) {
  KYX_ASSERT(ASource != nullptr);
  FSource = ASource;
  ASource->SubscriberAdd(this);
}

TkyxMMEvents_Mixer::~TkyxMMEvents_Mixer() {
  if (FSource != nullptr) FSource->SubscriberRemove(this);
  FSource = nullptr;
}

bool TkyxMMEvents_Mixer::IsActiveGet() { return FOnControlChanged.Assigned() || FOnLineChanged.Assigned(); }

void TkyxMMEvents_Mixer::DoControlChanged(uint32_t AdwControlId) {
  if (FOnControlChanged.Assigned()) FOnControlChanged(this, AdwControlId);
}

void TkyxMMEvents_Mixer::DoLineChanged(uint32_t AdwLineId) {
  if (FOnLineChanged.Assigned()) FOnLineChanged(this, AdwLineId);
}

TkyxMMEventsSource_Mixer* TkyxMMEvents_Mixer::SourceGet() const {
  KYX_ASSERT(FSource != nullptr);
  return FSource;
}

void TkyxMMEvents_Mixer::SourceDetach(TkyxMMEventsSource_Mixer* ASource) {
  KYX_ASSERT(ASource == FSource);
  FSource = nullptr;
}

// --- Sources --------------------------------------------------------------------

TkyxMMEventsSource_Mixer::TkyxMMEventsSource_Mixer(const std::string& ADeviceInterface)
    : FDeviceInterface(ADeviceInterface) {
  KYX_ASSERT(!FDeviceInterface.empty());
  RegistryJoin();
}

TkyxMMEventsSource_Mixer::~TkyxMMEventsSource_Mixer() {
  RegistryLeave();
  if (FEvents != nullptr) {
    while (!FEvents->empty()) {
      TkyxMMEvents_Mixer* subscriber = FEvents->back();
      FEvents->pop_back();
      subscriber->SourceDetach(this);
    }
    delete FEvents;
    FEvents = nullptr;
  }
}

void TkyxMMEventsSource_Mixer::BeforeDestruction() {
  if (ActiveGet()) Close();
  TObject::BeforeDestruction();
}

bool TkyxMMEventsSource_Mixer::CreateActive(const std::string& APath, TkyxMMEventsSource_Mixer*& AInstance) {
  AInstance = nullptr;
  intptr_t id = -1;
  if (!TkyxMMWrapper_mixer::DeviceIdByInterfaceLookup(APath, id)) return false;
  TkyxMMEventsSource_Mixer* source = nullptr;
  try {
    source = Create<TkyxMMEventsSource_Mixer>(APath);
    source->Open(false);
  } catch (const std::exception&) {
    delete source;
    return false;
  }
  AInstance = source;
  return true;
}

void TkyxMMEventsSource_Mixer::RegistryJoin() {
  if (MainThreadSynchronize(TMethod<void()>::Of(this, &TkyxMMEventsSource_Mixer::RegistryJoin))) return;
  if (GkyxMMEvents_Registry == nullptr) GkyxMMEvents_Registry = new std::map<std::string, TkyxMMEventsSource_Mixer*>();
  KYX_ASSERT(GkyxMMEvents_Registry->find(FDeviceInterface) == GkyxMMEvents_Registry->end());
  GkyxMMEvents_Registry->emplace(FDeviceInterface, this);
}

void TkyxMMEventsSource_Mixer::RegistryLeave() {
  if (MainThreadSynchronize(TMethod<void()>::Of(this, &TkyxMMEventsSource_Mixer::RegistryLeave))) return;
  if (GkyxMMEvents_Registry == nullptr) return;
  const auto it = GkyxMMEvents_Registry->find(FDeviceInterface);
  if (it != GkyxMMEvents_Registry->end() && it->second == this) GkyxMMEvents_Registry->erase(it);
  for (const auto& entry : *GkyxMMEvents_Registry) KYX_ASSERT(entry.second != this);
  if (GkyxMMEvents_Registry->empty()) {
    delete GkyxMMEvents_Registry;
    GkyxMMEvents_Registry = nullptr;
  }
}

void TkyxMMEventsSource_Mixer::Open(bool ASilent) {
  if (ActiveGet()) return;
  // The mixer and its window belong to the main thread; the call there
  // checks again whether somebody opened it meanwhile.
  if (TkyxThreadSynchronizeCmdT_In1<bool>::CoCreate(TMethod<void(bool)>::Of(this, &TkyxMMEventsSource_Mixer::Open),
                                                   ASilent)
          ->Execute())
    return;
  MMRESULT result = MMSYSERR_NOERROR;
  CallbackWindowUse(true);
  try {
    try {
      KYX_ASSERT(GkyxMMEvents_CallbackWindow != nullptr);
      intptr_t id = -1;
      if (TkyxMMWrapper_mixer::DeviceIdByInterfaceLookup(FDeviceInterface, id)) {
        HMIXER handle = 0;
        result = ks::mixerOpen(&handle, static_cast<uintptr_t>(id), GkyxMMEvents_CallbackWindow->HandleGet(), 0,
                               CALLBACK_WINDOW);
        if (result == MMSYSERR_NOERROR) FhMixer = static_cast<intptr_t>(handle);
      } else {
        // The device went between the caller's lookup and this one.
        result = MMSYSERR_INVALHANDLE;
      }
      if (result == MMSYSERR_NOERROR) ++FCountOpenSucceeded;
      if (result != MMSYSERR_NOERROR && !ASilent)
        throw Exception(Format("Could not open mixer: %s\r\n  dev: %d, %s\r\n  CB: %p\r\n  # o/c: %d/%d",
                               {TkyxMMWrapper_mixer::GetErrorText(result), id, FDeviceInterface,
                                kyxMMEvents_WindowPointer(), FCountOpenSucceeded, FCountCloseSucceeded}));
    } catch (const std::exception& e) {
      kyxKS_HandleException(e);
      throw;
    }
  } catch (...) {
    if (result != MMSYSERR_NOERROR) FhMixer = -1;
    if (!ActiveGet()) CallbackWindowUse(false);
    throw;
  }
  if (result != MMSYSERR_NOERROR) FhMixer = -1;
  if (!ActiveGet()) CallbackWindowUse(false);
}

void TkyxMMEventsSource_Mixer::Close() {
  if (!ActiveGet()) return;
  if (MainThreadSynchronize(TMethod<void()>::Of(this, &TkyxMMEventsSource_Mixer::Close))) return;
  try {
    const MMRESULT result = ks::mixerClose(static_cast<HMIXER>(FhMixer.load()));
    if (result == MMSYSERR_NOERROR) {
      ++FCountCloseSucceeded;
      FhMixer = -1;
      CallbackWindowUse(false);
      return;
    }
    if (result == MMSYSERR_INVALHANDLE) {
      // The system forgot the handle. The window may still hear from it, so
      // its use is kept; after as many closes as opens that is all there is.
      FhMixer = -1;
      if (FCountOpenSucceeded == FCountCloseSucceeded) return;
    }
    throw Exception(Format("Could not close mixer: %s\r\n  dev: %s\r\n  CB: %p\r\n  # o/c: %d/%d",
                           {TkyxMMWrapper_mixer::GetErrorText(result), FDeviceInterface, kyxMMEvents_WindowPointer(),
                            FCountOpenSucceeded, FCountCloseSucceeded}));
  } catch (const std::exception& e) {
    kyxKS_HandleException(e);
  }
}

bool TkyxMMEventsSource_Mixer::Deactivate() {
  const bool wasActive = ActiveGet();
  if (wasActive) Close();
  return wasActive;
}

bool TkyxMMEventsSource_Mixer::Reactivate() {
  if (ActiveGet()) return true;
  intptr_t id = -1;
  if (!TkyxMMWrapper_mixer::DeviceIdByInterfaceLookup(FDeviceInterface, id)) return false;
  try {
    Open(true);
  } catch (const std::exception&) {
    // A silent open raises only for what it showed already.
  }
  return ActiveGet();
}

void TkyxMMEventsSource_Mixer::SubscriberAdd(TkyxMMEvents_Mixer* ASubscriber) {
  KYX_ASSERT(ASubscriber != nullptr);
  if (FEvents == nullptr) FEvents = new std::vector<TkyxMMEvents_Mixer*>();
  KYX_ASSERT(std::find(FEvents->begin(), FEvents->end(), ASubscriber) == FEvents->end());
  FEvents->push_back(ASubscriber);
}

void TkyxMMEventsSource_Mixer::SubscriberRemove(TkyxMMEvents_Mixer* ASubscriber) {
  if (FEvents == nullptr) return;
  const auto it = std::find(FEvents->begin(), FEvents->end(), ASubscriber);
  if (it != FEvents->end()) FEvents->erase(it);
}

int32_t TkyxMMEventsSource_Mixer::SubscriberCountGet() const {
  return FEvents == nullptr ? 0 : static_cast<int32_t>(FEvents->size());
}

void TkyxMMEventsSource_Mixer::NotifyControlChanged(uint32_t AdwControlId) {
  TkyxEventsNotifyHelper_1<TkyxMMEvents_Mixer*, uint32_t>::Notify(
      FEvents, [](TkyxMMEvents_Mixer* ASubscriber, uint32_t AId) { ASubscriber->DoControlChanged(AId); },
      AdwControlId);
}

void TkyxMMEventsSource_Mixer::NotifyLineChanged(uint32_t AdwLineId) {
  TkyxEventsNotifyHelper_1<TkyxMMEvents_Mixer*, uint32_t>::Notify(
      FEvents, [](TkyxMMEvents_Mixer* ASubscriber, uint32_t AId) { ASubscriber->DoLineChanged(AId); }, AdwLineId);
}

TkyxMMCallbackWnd* TkyxMMEventsSource_Mixer::CallbackWindowGet() { return GkyxMMEvents_CallbackWindow; }

int32_t TkyxMMEventsSource_Mixer::CallbackWindowUseCountGet() { return GkyxMMEvents_CallbackWindowUseCount; }

TkyxMMEventsSource_Mixer* TkyxMMEventsSource_Mixer::RegistryFind(const std::string& APath) {
  if (GkyxMMEvents_Registry == nullptr) return nullptr;
  const auto it = GkyxMMEvents_Registry->find(APath);
  return it == GkyxMMEvents_Registry->end() ? nullptr : it->second;
}

bool TkyxMMEventsSource_Mixer::RegistryAssigned() { return GkyxMMEvents_Registry != nullptr; }

void TkyxMMEventsSource_Mixer::CallbackWindowUse(bool AAcquire) {
  if (AAcquire) {
    ++GkyxMMEvents_CallbackWindowUseCount;
    if (GkyxMMEvents_CallbackWindow == nullptr) CallbackWindowCreate();
    return;
  }
  KYX_ASSERT(GkyxMMEvents_CallbackWindowUseCount >= 1);
  --GkyxMMEvents_CallbackWindowUseCount;
  if (GkyxMMEvents_CallbackWindowUseCount == 0) {
    TkyxMMCallbackWnd* window = GkyxMMEvents_CallbackWindow;
    delete window;
    GkyxMMEvents_CallbackWindow = nullptr;
  }
}

void TkyxMMEventsSource_Mixer::CallbackWindowCreate() {
  auto* window = Create<TkyxMMCallbackWnd>(static_cast<TComponent*>(nullptr));
  window->OnMessageHandleSet(&TkyxMMEventsSource_Mixer::CallbackWindowMessageHandle);
  window->OnDestroySet(&TkyxMMEventsSource_Mixer::CallbackWindowDestroyed);
  GkyxMMEvents_CallbackWindow = window;
}

void TkyxMMEventsSource_Mixer::CallbackWindowDestroyed(TObject* ASender) {
  if (ASender == GkyxMMEvents_CallbackWindow) GkyxMMEvents_CallbackWindow = nullptr;
}

bool TkyxMMEventsSource_Mixer::CallbackWindowMessageHandle(TkyxMMCallbackMessage& AMessage) {
  if (GkyxMMEvents_Registry == nullptr || GkyxMMEvents_Registry->empty()) return false;
  if (AMessage.Msg != MM_MIXM_LINE_CHANGE && AMessage.Msg != MM_MIXM_CONTROL_CHANGE) return false;
  // The bridge's subscribers change under the observers' lock on any thread.
  // Taken before the walk: the serving wait may run calls that free sources,
  // and none can run once the lock is held.
  TCriticalSectionGuard guard(TkyxKSEventsSubscriptionsObserver::ObserversLock());
  if (GkyxMMEvents_Registry == nullptr) return false;
  // A subscriber may change the registry; walk what was there.
  std::vector<TkyxMMEventsSource_Mixer*> sources;
  for (const auto& entry : *GkyxMMEvents_Registry) sources.push_back(entry.second);
  const uint32_t id = static_cast<uint32_t>(AMessage.LParam);
  bool handled = false;
  for (TkyxMMEventsSource_Mixer* source : sources) {
    if (RegistryFind(source->FDeviceInterface) != source) continue;
    if (source->FhMixer.load() != static_cast<intptr_t>(AMessage.WParam)) continue;
    if (AMessage.Msg == MM_MIXM_LINE_CHANGE)
      source->NotifyLineChanged(id);
    else
      source->NotifyControlChanged(id);
    handled = true;
  }
  return handled;
}

// --- The bridge's sources and connections ---------------------------------------

TkyxMMEventsToKSEventsMapping::_TEventSource::_TEventSource(TkyxMMEventsToKSEventsMapping* AController,
                                                             const std::string& APath)
    : TkyxMMEventsSource_Mixer(APath), FController(AController) {
  KYX_ASSERT(FController != nullptr);
  KYX_ASSERT(FController->FEventSources.find(FDeviceInterface) == FController->FEventSources.end());
  FController->FEventSources.emplace(FDeviceInterface, this);
}

void TkyxMMEventsToKSEventsMapping::_TEventSource::BeforeDestruction() {
  TkyxMMEventsSource_Mixer::BeforeDestruction();
  auto& sources = FController->FEventSources;
  const auto it = sources.find(FDeviceInterface);
  KYX_ASSERT(it != sources.end() && it->second == this);
  sources.erase(it);
  for (const auto& entry : sources) KYX_ASSERT(entry.second != this);
}

TkyxMMEventsToKSEventsMapping::_TEventSource* TkyxMMEventsToKSEventsMapping::_TEventSource::CreateActive(
    TkyxMMEventsToKSEventsMapping* AController, const std::string& APath) {
  intptr_t id = -1;
  if (!TkyxMMWrapper_mixer::DeviceIdByInterfaceLookup(APath, id)) return nullptr;
  _TEventSource* source = nullptr;
  try {
    source = Create<_TEventSource>(AController, APath);
    source->Open(false);
  } catch (const std::exception&) {
    // An open failure was shown by the open itself.
    delete source;
    return nullptr;
  }
  return source;
}

TkyxMMEventsToKSEventsMapping::_TEventSourceConnection::_TEventSourceConnection(
    TkyxMMEventsToKSEventsMapping* AController, const std::string& ADeviceInterface, TkyxMMEventsSource_Mixer* ASource)
    : TkyxMMEvents_Mixer(ASource), FController(AController), FDeviceInterface(ADeviceInterface) {
  KYX_ASSERT(FController != nullptr);
  auto& connections = FController->FEventConnections;
  KYX_ASSERT(connections.find(FDeviceInterface) == connections.end());
  connections.emplace(FDeviceInterface, this);
}

TkyxMMEventsToKSEventsMapping::_TEventSourceConnection::~_TEventSourceConnection() {
  auto& connections = FController->FEventConnections;
  const auto it = connections.find(FDeviceInterface);
  KYX_ASSERT(it != connections.end() && it->second == this);
  connections.erase(it);
  for (const auto& entry : connections) KYX_ASSERT(entry.second != this);
  FEvents.clear();
  TkyxMMEventsSource_Mixer* source = FSource;
  if (source == nullptr) return;
  KYX_ASSERT(dynamic_cast<_TEventSource*>(source) != nullptr);
  source->SubscriberRemove(this);
  FSource = nullptr;
  if (source->SubscriberCountGet() == 0) delete source;
}

void TkyxMMEventsToKSEventsMapping::_TEventSourceConnection::AfterConstruction() {
  TkyxMMEvents_Mixer::AfterConstruction();
  FEventsCreated = true;
  // A change of any line or control concerns every event: which node it
  // belongs to is not known on this side.
  FOnControlChanged = TkyxMMEvents_Mixer_ControlChanged::Of(this, &_TEventSourceConnection::KSEventsFire);
  FOnLineChanged = TkyxMMEvents_Mixer_LineChanged::Of(this, &_TEventSourceConnection::KSEventsFire);
}

bool TkyxMMEventsToKSEventsMapping::_TEventSourceConnection::IsActiveGet() {
  return TkyxMMEvents_Mixer::IsActiveGet() && !FEvents.empty();
}

void TkyxMMEventsToKSEventsMapping::_TEventSourceConnection::AddKSEvents(TkyxKSEvents* AEvents) {
  bool contained = false;
  for (size_t i = FEvents.size(); i-- > 0;) {
    if (!FEvents[i]->ConnectedGet()) {
      FEvents.erase(FEvents.begin() + static_cast<ptrdiff_t>(i));
      continue;
    }
    if (FEvents[i]->TargetGet() == AEvents) contained = true;
  }
  if (!contained) FEvents.push_back(AEvents->ReferenceCoCreate());
}

bool TkyxMMEventsToKSEventsMapping::_TEventSourceConnection::ContainsKSEvents(TkyxKSEvents* AEvents) {
  for (size_t i = FEvents.size(); i-- > 0;)
    if (FEvents[i]->ConnectedGet() && FEvents[i]->TargetGet() == AEvents) return true;
  return false;
}

void TkyxMMEventsToKSEventsMapping::_TEventSourceConnection::RemoveKSEvents(TkyxKSEvents* AEvents) {
  for (size_t i = FEvents.size(); i-- > 0;)
    if (!FEvents[i]->ConnectedGet() || FEvents[i]->TargetGet() == AEvents)
      FEvents.erase(FEvents.begin() + static_cast<ptrdiff_t>(i));
  if (FEvents.empty()) delete this;
}

void TkyxMMEventsToKSEventsMapping::_TEventSourceConnection::KSEventsFire(TkyxMMEvents_Mixer* /*ASender*/,
                                                                         uint32_t /*AId*/) {
  // The reference list is changed by subscriptions on any thread, under
  // the observers' lock; the main thread enters it through a serving wait.
  TCriticalSectionGuard guard(TkyxKSEventsSubscriptionsObserver::ObserversLock());
  for (size_t i = FEvents.size(); i-- > 0;) {
    if (FEvents[i]->ConnectedGet())
      FEvents[i]->FireAll();
    else
      FEvents.erase(FEvents.begin() + static_cast<ptrdiff_t>(i));
  }
}

// --- The bridge -----------------------------------------------------------------

TkyxMMEventsToKSEventsMapping::TkyxMMEventsToKSEventsMapping() {
  KYX_ASSERT(GkyxMMEvents_Mapping == nullptr);
  GkyxMMEvents_Mapping = this;
}

TkyxMMEventsToKSEventsMapping::~TkyxMMEventsToKSEventsMapping() {
  if (GkyxMMEvents_Mapping == this) GkyxMMEvents_Mapping = nullptr;
}

void TkyxMMEventsToKSEventsMapping::AfterConstruction() {
  TkyxKSEventsSubscriptionsObserver::AfterConstruction();
  FDeviceNotification =
      DeviceNotificationObserverAdd(TkyxDeviceNotificationHandleProc::Of(this, &TkyxMMEventsToKSEventsMapping::DeviceNotificationHandle),
                                    DeviceInterfaceFilterCreate(TGUID{}, ""));
  FDeviceNotificationProcessingPendingCount = 0;
}

void TkyxMMEventsToKSEventsMapping::BeforeDestruction() {
  {
    TCriticalSectionGuard guard(ObserversLock());
    std::vector<_TEventSourceConnection*> connections;
    for (const auto& entry : FEventConnections) connections.push_back(entry.second);
    // Each connection takes its source with it once the source has no other
    // subscriber, which closes the mixer.
    for (_TEventSourceConnection* connection : connections) delete connection;
  }
  TkyxKSEventsSubscriptionsObserver::BeforeDestruction();
  KYX_ASSERT(FEventSources.empty());
  KYX_ASSERT(FEventConnections.empty());
  FDeviceNotification.reset();
}

TkyxMMEventsToKSEventsMapping::_TEventSource* TkyxMMEventsToKSEventsMapping::EventSourceFind(
    const std::string& APath) const {
  const auto it = FEventSources.find(APath);
  return it == FEventSources.end() ? nullptr : it->second;
}

TkyxMMEventsToKSEventsMapping::_TEventSourceConnection* TkyxMMEventsToKSEventsMapping::ConnectionFind(
    const std::string& AFilterPath) const {
  const auto it = FEventConnections.find(AFilterPath);
  return it == FEventConnections.end() ? nullptr : it->second;
}

void TkyxMMEventsToKSEventsMapping::DoNotify(const TkyxKSEventsSubscriptionsObserverNotification& ANotification) {
  if (!ANotification.Filter) return;
  TkyxKSEvents* events = ANotification.Notification.Events;
  const std::string key = ANotification.Filter->PathGet();
  if (ANotification.Notification.EventNotification.SubscriberCount > 0) {
    _TEventSourceConnection* existing = ConnectionFind(key);
    if (existing != nullptr && existing->ContainsKSEvents(events)) return;
    KYX_ASSERT(FDeviceNotificationProcessingPendingCount.load() == 0);
    _TEventSourceConnection* connection = nullptr;
    try {
      if (ConnectionFindOrCreate(ANotification.Filter, connection)) connection->AddKSEvents(events);
    } catch (...) {
      if (connection != nullptr && !connection->IsActiveGet()) delete connection;
      throw;
    }
    if (connection != nullptr && !connection->IsActiveGet()) delete connection;
    return;
  }
  if (_TEventSourceConnection* connection = ConnectionFind(key)) connection->RemoveKSEvents(events);
}

bool TkyxMMEventsToKSEventsMapping::ConnectionFindOrCreate(const IRef<IkyxKSFilter>& AFilter,
                                                           _TEventSourceConnection*& AConnection) {
  const std::string path = AFilter->PathGet();
  if (_TEventSourceConnection* existing = ConnectionFind(path)) {
    AConnection = existing;
    return true;
  }
  _TEventSource* source = nullptr;
  bool result = false;
  try {
    source = EventSourceFindOrCreate(path);
    if (source == nullptr) {
      const int32_t count = AFilter->LinkPathCountGet();
      for (int32_t i = 0; i < count && source == nullptr; ++i) source = EventSourceFindOrCreate(AFilter->LinkPathGet(i));
    }
    if (source != nullptr) {
      AConnection = Create<_TEventSourceConnection>(this, path, source);
      result = true;
    }
  } catch (...) {
    if (source != nullptr && source->SubscriberCountGet() == 0) delete source;
    throw;
  }
  if (source != nullptr && source->SubscriberCountGet() == 0) delete source;
  return result;
}

TkyxMMEventsToKSEventsMapping::_TEventSource* TkyxMMEventsToKSEventsMapping::EventSourceFindOrCreate(
    const std::string& APath) {
  if (_TEventSource* source = EventSourceFind(APath)) return source;
  return _TEventSource::CreateActive(this, APath);
}

void TkyxMMEventsToKSEventsMapping::DoNotifyFilterState(const TkyxKSFilterStateObserverNotification& ANotification) {
  if (!ANotification.Filter) return;
  _TEventSourceConnection* connection = ConnectionFind(ANotification.Filter->PathGet());
  if (connection == nullptr || !connection->SourceAssigned()) return;
  TkyxMMEventsSource_Mixer* source = connection->SourceGet();
  // A mixer found under a link path belongs to another filter, whose own
  // opening and closing do not reach this connection.
  if (connection->DeviceInterfaceGet() != source->DeviceInterfaceGet()) return;
  if (source->ActiveGet() == ANotification.FilterActive) return;
  if (ANotification.FilterActive)
    source->Reactivate();
  else
    source->Close();
}

void TkyxMMEventsToKSEventsMapping::DeviceNotificationHandle(TkyxDeviceNotificationCode ACode,
                                                             TkyxDeviceNotificationProcessingAction AAction) {
  if (ACode != kyxdncDeviceArrival && ACode != kyxdncDeviceRemoveComplete && ACode != kyxdncDevNodes_Changed) return;
  try {
    // The maps are changed by subscriptions on other threads under this lock.
    TCriticalSectionGuard guard(ObserversLock());
    std::vector<_TEventSource*> sources;
    for (const auto& entry : FEventSources) sources.push_back(entry.second);
    switch (AAction) {
      case kyxdnpaBegin:
        ++FDeviceNotificationProcessingPendingCount;
        for (_TEventSource* source : sources) source->Deactivate();
        break;
      case kyxdnpaExecute:
        --FDeviceNotificationProcessingPendingCount;
        break;
      case kyxdnpaEnd:
        // The sources stay with their subscribers: a mixer that reappears
        // under its path is opened again with the id it has now.
        for (_TEventSource* source : sources) source->Reactivate();
        break;
    }
  } catch (const std::exception& e) {
    kyxKS_HandleException(e);
  }
}

// --- The process's bridge -------------------------------------------------------

void MMEventsToKSEventsMappingInitialize() {
  KYX_ASSERT(GkyxMMEvents_Mapping == nullptr);
  Create<TkyxMMEventsToKSEventsMapping>();
}

void MMEventsToKSEventsMappingFinalize() {
  TkyxMMEventsToKSEventsMapping* mapping = GkyxMMEvents_Mapping;
  if (mapping == nullptr) return;
  delete mapping;
  GkyxMMEvents_Mapping = nullptr;
}

TkyxMMEventsToKSEventsMapping* MMEventsToKSEventsMappingGet() { return GkyxMMEvents_Mapping; }

void kyxMMEvents_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMMEvents"))
    units->UnitRegister("kyxMMEvents", nullptr, &kyxMMEvents_Finalize, 2, false);
}

}  // namespace kyx
