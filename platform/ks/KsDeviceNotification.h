#pragma once
// Device-change messages: the source side. Drivers (the virtual card when a
// card comes or goes, later the system's device monitor) post device-interface
// arrivals and removals here; power broadcasts arrive the same way. A
// receiver (the program's stand-in for a hidden window) registers with a
// device-interface filter, as with RegisterDeviceNotificationA, and gets
// WM_DEVICECHANGE and WM_POWERBROADCAST messages on the main thread: a post
// from another thread is carried there through the dispatcher
// (TThread::Queue), a post on the main thread is delivered at once.
//
//   class TMyWindow : public IKsMessageReceiver { void WindowMessage(...) override; };
//   DEV_BROADCAST_DEVICEINTERFACE_A filter{};   // dbcc_size 32, dbcc_devicetype 5
//   HDEVNOTIFY h = ks::RegisterDeviceNotificationA(&window, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
//   KsDeviceInterfaceArrival(KSCATEGORY_AUDIO, path);   // the driver's side, any thread
//   ...                                                 // window.WindowMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, record)
//   ks::UnregisterDeviceNotification(h);
//
// Unlike the system, which also broadcasts to windows that never
// registered, only registered receivers hear anything here.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ks/KsMedia.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/PowerBroadcast.h"

namespace kyx {

inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_POWERBROADCAST = 0x0218;
inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;

// WM_DEVICECHANGE wParam values.
inline constexpr uint32_t DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr uint32_t DBT_QUERYCHANGECONFIG = 0x0017;
inline constexpr uint32_t DBT_CONFIGCHANGED = 0x0018;
inline constexpr uint32_t DBT_CONFIGCHANGECANCELED = 0x0019;
inline constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr uint32_t DBT_DEVICEQUERYREMOVE = 0x8001;
inline constexpr uint32_t DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
inline constexpr uint32_t DBT_DEVICEREMOVEPENDING = 0x8003;
inline constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr uint32_t DBT_DEVICETYPESPECIFIC = 0x8005;
inline constexpr uint32_t DBT_CUSTOMEVENT = 0x8006;
inline constexpr uint32_t DBT_USERDEFINED = 0xFFFF;

inline constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;

// RegisterDeviceNotificationA flags.
inline constexpr uint32_t DEVICE_NOTIFY_WINDOW_HANDLE = 0;
inline constexpr uint32_t DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 4;

// The published record: 32 bytes with the first name byte and padding; a
// record with a name is allocated 32 + name length bytes, the name
// NUL-terminated.
struct DEV_BROADCAST_DEVICEINTERFACE_A {
  uint32_t dbcc_size;
  uint32_t dbcc_devicetype;
  uint32_t dbcc_reserved;
  TGUID dbcc_classguid;
  char dbcc_name[1];
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) == 32);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_size) == 0);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_devicetype) == 4);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_reserved) == 8);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_classguid) == 12);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) == 28);

// A registration with the source; 0 when there is none.
using HDEVNOTIFY = uintptr_t;

// What a hidden window stands for here: it is told the messages, always on
// the main thread. lParam of a device-interface message points at a
// DEV_BROADCAST_DEVICEINTERFACE_A valid during the call; it is 0 otherwise.
class IKsMessageReceiver {
public:
  virtual ~IKsMessageReceiver();
  virtual void WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) = 0;
};

namespace ks {

// Registers ARecipient for the device-interface messages that AFilter (a
// DEV_BROADCAST_DEVICEINTERFACE_A, which is copied) lets through: those of
// its class GUID, or of every class with DEVICE_NOTIFY_ALL_INTERFACE_CLASSES.
// Power broadcasts reach every registered receiver. 0 with
// ERROR_INVALID_PARAMETER for a missing recipient or filter, another device
// type, a size below 32 or unknown flags. One recipient may register more
// than once; each registration delivers.
HDEVNOTIFY RegisterDeviceNotificationA(IKsMessageReceiver* ARecipient, const void* AFilter, uint32_t AFlags);
// False with ERROR_INVALID_HANDLE for a handle that is not registered. Once
// it returns on the main thread, no message reaches the recipient through
// that registration, queued ones included.
bool UnregisterDeviceNotification(HDEVNOTIFY AHandle);

}  // namespace ks

// The driver's side; any thread. APath is the device interface's path
// (UTF-8), which becomes dbcc_name in the system's code page.
void KsDeviceInterfaceArrival(const TGUID& AClassGuid, std::string_view APath);
void KsDeviceInterfaceRemoveComplete(const TGUID& AClassGuid, std::string_view APath);
// The device tree changed (DBT_DEVNODES_CHANGED, no record).
void KsDeviceNodesChanged();
// WM_POWERBROADCAST with AEvent (PBT_...) to every registered receiver.
void KsPowerBroadcast(uint32_t AEvent);

// Carries the power broadcasts of platform/rtl/PowerBroadcast.h to
// KsPowerBroadcast; the kernel-streaming user layer installs it.
class TKsPowerBroadcastReceiver : public TInterfacedObject, public IPowerBroadcastReceiver {
public:
  void PowerBroadcast(uint32_t AEvent) override;
};

}  // namespace kyx
