/*
 * Carries device-change and power messages from drivers to registered receivers. A post takes the
 * handles of the registrations that match at that moment and hands TThread::Queue a closure owning
 * those handles and the message's record; when it runs, each handle is looked up again and its
 * receiver called. Registering, unregistering, posting and delivering share one registry behind
 * one mutex. Handles travel in the queue instead of receiver pointers, so a receiver may
 * unregister and be destroyed on the main thread while a message for it waits.
 */
#include "platform/ks/KsDeviceNotification.h"

#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ks/KsApi.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Threads.h"

namespace kyx {

IKsMessageReceiver::~IKsMessageReceiver() = default;

namespace {

struct TKsDeviceNotificationRegistration {
  IKsMessageReceiver* Recipient = nullptr;
  TGUID ClassGuid;
  bool AllClasses = false;
};

struct TKsDeviceNotificationRegistry {
  std::mutex Lock;
  std::map<HDEVNOTIFY, TKsDeviceNotificationRegistration> Items;
  // Starts at 1 because 0 is the failure answer of RegisterDeviceNotificationA. Handles count up
  // and are not reused, so one still queued cannot name a later registration.
  HDEVNOTIFY Next = 1;
};

// Never destroyed: drivers may post while the process ends.
TKsDeviceNotificationRegistry& KsDeviceNotification_Registry() {
  static auto* registry = new TKsDeviceNotificationRegistry;
  return *registry;
}

// The registrations that hear a message: every one for a power broadcast or
// a device-tree change, else those of the class or of all classes.
std::vector<HDEVNOTIFY> KsDeviceNotification_Targets(const TGUID* AClassGuid) {
  TKsDeviceNotificationRegistry& registry = KsDeviceNotification_Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  std::vector<HDEVNOTIFY> result;
  for (const auto& [handle, item] : registry.Items)
    if (AClassGuid == nullptr || item.AllClasses || item.ClassGuid == *AClassGuid) result.push_back(handle);
  return result;
}

// On the main thread. A registration dropped since the post hears nothing;
// a receiver that raises is reported as a window procedure's failure would
// be, and the others are still told.
void KsDeviceNotification_Deliver(const std::vector<HDEVNOTIFY>& ATargets, uint32_t AMessage, uintptr_t AWParam,
                                  std::vector<uint8_t>& ARecord) {
  TKsDeviceNotificationRegistry& registry = KsDeviceNotification_Registry();
  for (HDEVNOTIFY handle : ATargets) {
    IKsMessageReceiver* recipient = nullptr;
    {
      // Held for the lookup only: the mutex is not recursive, and a receiver may register or
      // unregister from inside WindowMessage, which would deadlock if the lock were still held.
      std::lock_guard<std::mutex> guard(registry.Lock);
      auto it = registry.Items.find(handle);
      if (it != registry.Items.end()) recipient = it->second.Recipient;
    }
    if (recipient == nullptr) continue;
    // The targets are called in turn with the same buffer, so a change one receiver makes to the
    // record is seen by the next.
    const intptr_t lparam = ARecord.empty() ? 0 : reinterpret_cast<intptr_t>(ARecord.data());
    try {
      recipient->WindowMessage(AMessage, AWParam, lparam);
    } catch (const std::exception& e) {
      ApplicationExceptionHandlerGet()->HandleException(e);
    }
  }
}

void KsDeviceNotification_Post(const TGUID* AClassGuid, uint32_t AMessage, uintptr_t AWParam,
                               std::vector<uint8_t> ARecord) {
  std::vector<HDEVNOTIFY> targets = KsDeviceNotification_Targets(AClassGuid);
  // The targets are fixed here: a receiver that registers after the post does not hear this
  // message, even if it is still queued.
  if (targets.empty()) return;
  TThread::Queue(nullptr, [targets = std::move(targets), AMessage, AWParam, record = std::move(ARecord)]() mutable {
    KsDeviceNotification_Deliver(targets, AMessage, AWParam, record);
  });
}

std::vector<uint8_t> KsDeviceNotification_Record(const TGUID& AClassGuid, std::string_view APath) {
  const std::string name = Utf8ToMultiByte(APath);
  // The structure's 32 bytes already hold the first name byte and three of padding. A 10-byte name
  // gives 42 bytes: the name fills offsets 28 to 37, and the zeroed bytes 38 to 41 terminate it.
  std::vector<uint8_t> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + name.size(), 0);
  auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
  header->dbcc_size = static_cast<uint32_t>(record.size());
  header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  header->dbcc_classguid = AClassGuid;
  std::memcpy(record.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name), name.data(), name.size());
  return record;
}

}  // namespace

namespace ks {

HDEVNOTIFY RegisterDeviceNotificationA(IKsMessageReceiver* ARecipient, const void* AFilter, uint32_t AFlags) {
  if (ARecipient == nullptr || AFilter == nullptr ||
      (AFlags != DEVICE_NOTIFY_WINDOW_HANDLE && AFlags != DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(AFilter);
  uint32_t size = 0, deviceType = 0;
  TGUID classGuid;
  // Copied out by offset, so the caller's filter needs no particular alignment.
  std::memcpy(&size, bytes + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_size), sizeof(size));
  std::memcpy(&deviceType, bytes + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_devicetype), sizeof(deviceType));
  std::memcpy(&classGuid, bytes + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_classguid), sizeof(classGuid));
  if (size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) || deviceType != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  TKsDeviceNotificationRegistry& registry = KsDeviceNotification_Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  const HDEVNOTIFY handle = registry.Next++;
  // The class GUID is kept even for a registration to all classes, where the target selection does
  // not depend on it.
  registry.Items[handle] = {ARecipient, classGuid, AFlags == DEVICE_NOTIFY_ALL_INTERFACE_CLASSES};
  return handle;
}

bool UnregisterDeviceNotification(HDEVNOTIFY AHandle) {
  TKsDeviceNotificationRegistry& registry = KsDeviceNotification_Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // Takes the same lock as the lookup before each delivery. On another thread, a delivery that has
  // already fetched the recipient may still be calling it after this returns.
  if (registry.Items.erase(AHandle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

}  // namespace ks

void KsDeviceInterfaceArrival(const TGUID& AClassGuid, std::string_view APath) {
  KsDeviceNotification_Post(&AClassGuid, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                            KsDeviceNotification_Record(AClassGuid, APath));
}

void KsDeviceInterfaceRemoveComplete(const TGUID& AClassGuid, std::string_view APath) {
  KsDeviceNotification_Post(&AClassGuid, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                            KsDeviceNotification_Record(AClassGuid, APath));
}

// The null class selects every registration whatever its filter, and the empty record makes lParam
// 0.
void KsDeviceNodesChanged() { KsDeviceNotification_Post(nullptr, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, {}); }

void KsPowerBroadcast(uint32_t AEvent) { KsDeviceNotification_Post(nullptr, WM_POWERBROADCAST, AEvent, {}); }

void TKsPowerBroadcastReceiver::PowerBroadcast(uint32_t AEvent) { KsPowerBroadcast(AEvent); }

}  // namespace kyx
