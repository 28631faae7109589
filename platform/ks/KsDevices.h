#pragma once
// The present devices of the kernel-streaming layer, as records. A driver
// that has devices reports them by implementing IKsDeviceSource beside
// IKsDriver; the layer asks every registered driver in registration order.
// A device carries what the program shows of it (names, location,
// manufacturer, capabilities), named properties (the driver's description
// and version, and whatever else the driver wants to publish), and its
// device interfaces: each interface is a path that opens a filter, lives in
// one interface class and may be registered under further classes (its
// aliases), any of which the driver may have marked removed.
//
//   class TMyDriver : public TInterfacedObject, public IKsDriver, public IKsDeviceSource { ... };
//   for (const TKsDevice& d : ks::KsDevicesGet())
//     for (const TKsDeviceInterface& i : d.Interfaces)
//       if (i.Category == KSCATEGORY_AUDIO && KsDeviceInterfaceAliasFind(i, KSCATEGORY_RENDER)) ...
//
// Paths and instance ids compare without regard to ASCII letter case
// (KsDeviceNameSame), as device paths do on the platform they come from.

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Guid.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

// Published device interface classes of audio devices.
inline constexpr TGUID KSCATEGORY_AUDIO{0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID KSCATEGORY_RENDER{0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID KSCATEGORY_CAPTURE{0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr TGUID KSCATEGORY_TOPOLOGY{0xDDA54A40, 0x1E4C, 0x11D1, {0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1, 0x00, 0x00}};
inline constexpr TGUID KSCATEGORY_REALTIME{0xEB115FFC, 0x10C8, 0x4964, {0x83, 0x1D, 0x6D, 0xCB, 0x02, 0xE6, 0xF2, 0x3F}};
inline constexpr TGUID KSCATEGORY_AUDIO_DEVICE{0xFBF6F530, 0x07B9, 0x11D2, {0xA7, 0x1E, 0x00, 0x00, 0xF8, 0x00, 0x47, 0x88}};
inline constexpr TGUID KSCATEGORY_PREFERRED_WAVEOUT_DEVICE{
    0xD6C5066E, 0x72C1, 0x11D2, {0x97, 0x55, 0x00, 0x00, 0xF8, 0x00, 0x47, 0x88}};
inline constexpr TGUID KSCATEGORY_PREFERRED_WAVEIN_DEVICE{
    0xD6C50671, 0x72C1, 0x11D2, {0x97, 0x55, 0x00, 0x00, 0xF8, 0x00, 0x47, 0x88}};

// Device capability flags (the published CM_DEVCAP bits).
inline constexpr uint32_t CM_DEVCAP_LOCKSUPPORTED = 0x0001;
inline constexpr uint32_t CM_DEVCAP_EJECTSUPPORTED = 0x0002;
inline constexpr uint32_t CM_DEVCAP_REMOVABLE = 0x0004;
inline constexpr uint32_t CM_DEVCAP_DOCKDEVICE = 0x0008;
inline constexpr uint32_t CM_DEVCAP_UNIQUEID = 0x0010;
inline constexpr uint32_t CM_DEVCAP_SILENTINSTALL = 0x0020;
inline constexpr uint32_t CM_DEVCAP_RAWDEVICEOK = 0x0040;
inline constexpr uint32_t CM_DEVCAP_SURPRISEREMOVALOK = 0x0080;
inline constexpr uint32_t CM_DEVCAP_HARDWAREDISABLED = 0x0100;
inline constexpr uint32_t CM_DEVCAP_NONDYNAMIC = 0x0200;

// Names of device properties the layer gives a meaning: the description
// and version of the driver that runs the device.
inline constexpr std::string_view CKsDeviceProperty_DriverDesc = "DriverDesc";
inline constexpr std::string_view CKsDeviceProperty_DriverVersion = "DriverVersion";

// The same interface registered under a further interface class.
struct TKsDeviceAlias {
  TGUID Category{};
  std::string Path;
  // The registration was withdrawn (the alias no longer counts).
  bool Removed = false;
};

struct TKsDeviceInterface {
  // The interface class the interface is enumerated in.
  TGUID Category{};
  // The path that opens the filter (ks::CreateFileW), "\\?\..." form.
  std::string Path;
  std::string FriendlyName;
  std::vector<TKsDeviceAlias> Aliases;
};

struct TKsDevice {
  // Unique among present devices ("VIRTUAL\lab", "USB\VID_...\...").
  std::string InstanceId;
  std::string FriendlyName;
  std::string Description;
  std::string LocationInfo;
  // Absent: the driver cannot tell (the reader reports an error text).
  std::optional<std::string> Manufacturer;
  // CM_DEVCAP flags.
  uint32_t Capabilities = 0;
  // The number a system shows beside the device's name; 0: none.
  uint32_t DisplayNumber = 0;
  // Named values (exact names); see CKsDeviceProperty_*.
  std::map<std::string, std::string, std::less<>> Properties;
  std::vector<TKsDeviceInterface> Interfaces;
};

// Implemented by a driver (beside IKsDriver) that has devices to report.
class IKsDeviceSource : public virtual IInterface {
public:
  // The driver's present devices, in the driver's own order. Called from
  // any thread; may raise when the driver cannot enumerate.
  virtual std::vector<TKsDevice> DevicesGet() = 0;
};

// The error (errno) with which a value reads that the driver does not
// report, and the system's text for an error code.
inline constexpr int32_t CKsDeviceValueMissing = ENODATA;
std::string KsDeviceErrorMessage(int32_t ACode);

// Equal ignoring ASCII letter case.
bool KsDeviceNameSame(std::string_view A, std::string_view B);
// The first alias of AInterface in class ACategory, removed or not; null
// when there is none.
const TKsDeviceAlias* KsDeviceInterfaceAliasFind(const TKsDeviceInterface& AInterface, const TGUID& ACategory);
// The named property of ADevice; false when it has none of that name.
bool KsDevicePropertyGet(const TKsDevice& ADevice, std::string_view AName, std::string& AValue);

namespace ks {

// The present devices of every registered driver that reports devices,
// driver by driver in registration order: one snapshot, taken anew on each
// call (devices come and go between calls).
std::vector<TKsDevice> KsDevicesGet();
// The present interface whose path is APath (letter case ignored): its
// device and the interface's index there. False when no present device
// has it.
bool KsDeviceInterfaceFind(std::string_view APath, TKsDevice& ADevice, size_t& AInterface);

}  // namespace ks

}  // namespace kyx
