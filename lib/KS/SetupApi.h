#pragma once
// The program's inventory of present audio hardware: the device interfaces
// of given kernel-streaming categories that have an active alias in one of
// a second set of categories, grouped by device with the device's names,
// location, manufacturer, capabilities and driver. The paths it yields are
// the paths kernel-streaming filters open with. The devices come from the
// drivers of the kernel-streaming layer (platform/ks/KsDevices.h).
//
//   IRef<IkyxSetupDiDeviceList> devices = TkyxSetupDiDeviceList::CoCreate(
//       {KSCATEGORY_AUDIO}, {KSCATEGORY_CAPTURE, KSCATEGORY_RENDER, KSCATEGORY_TOPOLOGY});
//   for (int32_t i = 0; i < devices->CountGet(); ++i)
//     filterPath = devices->ItemGet(i)->InterfacesGet()->ItemGet(0)->PathGet();
//
// A list is built in one call and is immutable afterwards. Instance ids and
// interface paths compare without regard to ASCII letter case.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/KS/ksUser.h"
#include "platform/ks/KsDevices.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// Ordinal = bit number of the CM_DEVCAP flag.
enum TkyxSetupDiDeviceCapability : uint8_t {
  sddcLockSupported,
  sddcEjectSupported,
  sddcRemovable,
  sddcDockDevice,
  sddcUniqueID,
  sddcSilentInstall,
  sddcRawDeviceOK,
  sddcSurpriseRemovalOK,
  sddcHardwareDisabled,
  sddcNonDynamic
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxSetupDiDeviceCapability)
// The low 16 bits of the device's capability flags.
using TkyxSetupDiDeviceCapabilities = TSet<TkyxSetupDiDeviceCapability>;
KYX_DECLARE_SET_TYPEINFO(TkyxSetupDiDeviceCapabilities)

struct TkyxSetupDiDriverInfo {
  std::string Description;
  std::string Version;

  // A device without driver data: "NO DRIVER", "0.0.0.0".
  static TkyxSetupDiDriverInfo None();
};

// Registry value name to text; names compare exactly.
using TkyxSetupDiDeviceProperties = std::map<std::string, std::string>;

class IkyxSetupDiDeviceInterface : public virtual IInterface {
public:
  virtual std::string FriendlyNameGet() = 0;
  virtual std::string PathGet() = 0;
};

class IkyxSetupDiDeviceInterfaces : public virtual IInterface {
public:
  virtual int32_t CountGet() = 0;
  // EArgumentOutOfRangeException outside the list.
  virtual IRef<IkyxSetupDiDeviceInterface> ItemGet(int32_t AIndex) = 0;
  virtual bool Contains(const std::string& AInterfacePath) = 0;
};

class IkyxSetupDiDevice : public virtual IInterface {
public:
  virtual TkyxSetupDiDeviceCapabilities CapabilitiesGet() = 0;
  virtual std::string DescriptionGet() = 0;
  virtual uint32_t DisplayNumberGet() = 0;
  virtual TkyxSetupDiDriverInfo DriverInfoGet() = 0;
  virtual std::string FriendlyNameGet() = 0;
  virtual std::string InstanceIdGet() = 0;
  virtual IRef<IkyxSetupDiDeviceInterfaces> InterfacesGet() = 0;
  virtual std::string LocationInfoGet() = 0;
  // The manufacturer, or "!!{<error message>}" when it could not be read.
  virtual std::string ManufacturerGet() = 0;
  // The additional properties asked for when the list was built.
  virtual const TkyxSetupDiDeviceProperties& PropertiesGet() = 0;
};

class IkyxSetupDiDeviceList : public virtual IInterface {
public:
  virtual int32_t CountGet() = 0;
  // EArgumentOutOfRangeException outside the list.
  virtual IRef<IkyxSetupDiDevice> ItemGet(int32_t AIndex) = 0;
  virtual bool Contains(const std::string& AInstanceId) = 0;
  virtual bool ContainsInterface(const std::string& AInterfacePath) = 0;
  // The interfaces of this list that ADevices does not list, grouped by
  // device (a device ADevices has too carries ADevices' values); this list
  // itself when either is empty. Additional properties are not carried.
  virtual IRef<IkyxSetupDiDeviceList> Exclude(const IRef<IkyxSetupDiDeviceList>& ADevices) = 0;
  virtual bool Find(const std::string& AInstanceId, IRef<IkyxSetupDiDevice>& ADevice) = 0;
};

class TkyxSetupDiDeviceList : public TInterfacedObject, public IkyxSetupDiDeviceList {
public:
  class _tDevice;

  // The present devices with an interface in one of ACategories that has an
  // active (not removed) alias in one of AInterfaceAliases. Devices appear
  // in the layer's enumeration order, a device's interfaces grouped by the
  // order of ACategories. AAdditionalProperties names device properties to
  // copy into each device's PropertiesGet (distinct names). Both category
  // arrays must not be empty (consistency check). Any error frees the
  // partial list and reaches the caller.
  static IRef<IkyxSetupDiDeviceList> CoCreate(const std::vector<TGUID>& ACategories,
                                              const std::vector<TGUID>& AInterfaceAliases,
                                              const std::vector<std::string>& AAdditionalProperties);
  static IRef<IkyxSetupDiDeviceList> CoCreate(const std::vector<TGUID>& ACategories,
                                              const std::vector<TGUID>& AInterfaceAliases);

  TkyxSetupDiDeviceList();
  ~TkyxSetupDiDeviceList() override;

  int32_t CountGet() override;
  IRef<IkyxSetupDiDevice> ItemGet(int32_t AIndex) override;
  bool Contains(const std::string& AInstanceId) override;
  bool ContainsInterface(const std::string& AInterfacePath) override;
  IRef<IkyxSetupDiDeviceList> Exclude(const IRef<IkyxSetupDiDeviceList>& ADevices) override;
  bool Find(const std::string& AInstanceId, IRef<IkyxSetupDiDevice>& ADevice) override;

private:
  _tDevice* DeviceFind(const std::string& AInstanceId);

  std::vector<std::unique_ptr<_tDevice>> FItems;
};

// A device; its references count on its list.
class TkyxSetupDiDeviceList::_tDevice : public TkyxKSContainedObject, public IkyxSetupDiDevice {
public:
  class _tInterfaces;

  // Reads a device record of the kernel-streaming layer; a record without
  // an instance id raises EOSError.
  _tDevice(IInterface* AController, const TKsDevice& ADevice);
  // Copies ASource with its interface items (not its properties).
  _tDevice(IInterface* AController, IkyxSetupDiDevice& ASource);
  // The values given, no interfaces.
  _tDevice(IInterface* AController, std::string AFriendlyName, std::string AInstanceId, std::string ADescription,
           std::string ALocationInfo, std::string AManufacturer, TkyxSetupDiDeviceCapabilities ACapabilities,
           TkyxSetupDiDriverInfo ADriverInfo, uint32_t ADisplayNumber);
  ~_tDevice() override;

  TkyxSetupDiDeviceCapabilities CapabilitiesGet() override { return FCapabilities; }
  std::string DescriptionGet() override { return FDescription; }
  uint32_t DisplayNumberGet() override { return FDisplayNumber; }
  TkyxSetupDiDriverInfo DriverInfoGet() override { return FDriverInfo; }
  std::string FriendlyNameGet() override { return FFriendlyName; }
  std::string InstanceIdGet() override { return FInstanceId; }
  IRef<IkyxSetupDiDeviceInterfaces> InterfacesGet() override;
  std::string LocationInfoGet() override { return FLocationInfo; }
  std::string ManufacturerGet() override { return FManufacturer; }
  const TkyxSetupDiDeviceProperties& PropertiesGet() override { return FProperties; }

  _tInterfaces& Interfaces() { return *FInterfaces; }
  // Copies the named properties ADevice has; a name added twice raises
  // EListError.
  void PropertiesRead(const TKsDevice& ADevice, const std::vector<std::string>& ANames);

private:
  TkyxSetupDiDeviceCapabilities FCapabilities;
  std::string FDescription;
  uint32_t FDisplayNumber = 0;
  TkyxSetupDiDriverInfo FDriverInfo;
  std::string FFriendlyName;
  std::string FInstanceId;
  std::unique_ptr<_tInterfaces> FInterfaces;
  std::string FLocationInfo;
  std::string FManufacturer;
  TkyxSetupDiDeviceProperties FProperties;
};

// The device's interfaces; references count on the device.
class TkyxSetupDiDeviceList::_tDevice::_tInterfaces : public TkyxKSContainedObject,
                                                       public IkyxSetupDiDeviceInterfaces {
public:
  class _tItem;

  explicit _tInterfaces(IInterface* AController);
  ~_tInterfaces() override;

  int32_t CountGet() override;
  IRef<IkyxSetupDiDeviceInterface> ItemGet(int32_t AIndex) override;
  bool Contains(const std::string& AInterfacePath) override;

  void Add(std::string AFriendlyName, std::string APath);

private:
  std::vector<std::unique_ptr<_tItem>> FItems;
};

// One interface; references count on the interface list.
class TkyxSetupDiDeviceList::_tDevice::_tInterfaces::_tItem : public TkyxKSContainedObject,
                                                               public IkyxSetupDiDeviceInterface {
public:
  _tItem(IInterface* AController, std::string AFriendlyName, std::string APath);

  std::string FriendlyNameGet() override { return FFriendlyName; }
  std::string PathGet() override { return FPath; }

private:
  std::string FFriendlyName;
  std::string FPath;
};

// True when AName is "USB Audio Device" (letter case ignored), or when
// ADescription contains "USB" (letter case kept) and AName equals it
// (letter case ignored): names a system gives any USB audio device.
bool IsGenericUSBName(const std::string& AName, const std::string& ADescription);

// Whether the present device interface APath has an active (not removed)
// alias in the interface class AAlias; false when no present device has
// the interface. Filters answer their preferred-device and real-time
// checks with it.
bool kyxSetupDi_InterfaceAliasCheck(const std::string& APath, const TGUID& AAlias);

void kyxSetupApi_UnitRegister();

}  // namespace kyx
