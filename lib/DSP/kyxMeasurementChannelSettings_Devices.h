#pragma once
// The host configuration's devices: the persisted mirror of one audio device
// that the device enumeration reports, with its filter interfaces, its named
// lines and its two level settings (microphone preamplifier gain and nominal
// line level).
//
// A device is identified by its instance id, compared ignoring letter case
// when it is looked up and matched with a stored device, but exactly when two
// devices are compared for equality. A stored device is never deleted when
// its hardware goes: it is marked disconnected, which disconnects its
// interfaces, and the same object is merged and reconnected when the
// hardware returns.
//
//   auto* device = Create<TkyxSonyx_MeasurementHostDevice>("Speakers", id, "USB Audio", ...);
//   stored->Merge(device);                       // interfaces matched by device path
//   devices->ByInstanceIdGet(id)->ConnectedUpdate(false);

#include <cstdint>
#include <string>

#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "lib/KS/SetupApi.h"

namespace kyx {

class TkyxSonyx_MeasurementHostConfiguration;
class TkyxSonyx_MeasurementHostDevice;
class TkyxSonyx_MeasurementHostDeviceInterfaces;

// --- Level properties ---------------------------------------------------------------------

// A persisted floating-point value; Value is announced when it changes (a NaN
// on either side counts as a change).
class TkyxSonyx_Property_Double : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyx_Property_Double, TkyxSonyx_Persistent)
public:
  double Value() const { return FValue; }
  void ValueSet(double AValue);
  // False when either is missing or their classes differ; else the values
  // are equal (a NaN equals nothing).
  virtual bool Equals(TkyxSonyx_Property_Double* AProperty);

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

  double FValue = 0;
};

enum TkyxSonyx_Property_Unit_LineNominalLevel : uint8_t { kyxqzpu_dBV, kyxqzpu_dBu };
KYX_DECLARE_ENUM_TYPEINFO(TkyxSonyx_Property_Unit_LineNominalLevel)

enum TkyxSonyx_Property_Unit_MicPreamp : uint8_t { kyxqzpumpa_dB };
KYX_DECLARE_ENUM_TYPEINFO(TkyxSonyx_Property_Unit_MicPreamp)

// The nominal line level of a device; -10 dBV until set.
class TkyxSonyx_LineNominalLevel : public TkyxSonyx_Property_Double {
  KYX_DECLARE_CLASS(TkyxSonyx_LineNominalLevel, TkyxSonyx_Property_Double)
public:
  TkyxSonyx_Property_Unit_LineNominalLevel Units() const { return FUnits; }
  void UnitsSet(TkyxSonyx_Property_Unit_LineNominalLevel AValue);
  void DefaultsApply() override;
  // The value's equality and equal units.
  bool Equals(TkyxSonyx_Property_Double* AProperty) override;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  TkyxSonyx_Property_Unit_LineNominalLevel FUnits = kyxqzpu_dBV;
};

// The microphone preamplifier gain of a device; 20 dB until set.
class TkyxSonyx_MicPreamp : public TkyxSonyx_Property_Double {
  KYX_DECLARE_CLASS(TkyxSonyx_MicPreamp, TkyxSonyx_Property_Double)
public:
  TkyxSonyx_Property_Unit_MicPreamp Units() const { return FUnits; }
  void UnitsSet(TkyxSonyx_Property_Unit_MicPreamp AValue);
  void DefaultsApply() override;
  bool Equals(TkyxSonyx_Property_Double* AProperty) override;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  TkyxSonyx_Property_Unit_MicPreamp FUnits = kyxqzpumpa_dB;
};

// --- Device lines ------------------------------------------------------------------------------

// A named line of a device. Nothing makes lines from hardware: they exist
// only through the storage, which writes their name but does not read it
// back. A line has no comparison of its own (EqualsInternal raises the
// base's not-implemented error).
class TkyxSonyx_MeasurementHostDeviceLine : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceLine, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TkyxSonyx_MeasurementHostDevice* Device() const { return FDevice; }
  // Only between nothing and a device (assertion); the same value is no change.
  void DeviceSet(TkyxSonyx_MeasurementHostDevice* AValue);
  std::string Name() const { return FName; }

private:
  TkyxSonyx_MeasurementHostDevice* FDevice = nullptr;
  std::string FName;
};

class TkyxSonyx_MeasurementHostDeviceLines
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostDeviceLine> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceLines, TkyxSonyx_MeasurementHostConfigurationItems)
};

// --- Devices -----------------------------------------------------------------------------------

class TkyxSonyx_MeasurementHostDevice : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDevice, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  // The storage and clone constructor: the interface and line lists exist
  // from here on, owned and watched.
  TkyxSonyx_MeasurementHostDevice();
  // An enumerated device: every text from the arguments, connected; nothing
  // is announced.
  TkyxSonyx_MeasurementHostDevice(const std::string& AFriendlyName, const std::string& AInstanceId,
                                  const std::string& ADescription, const std::string& ALocationInfo,
                                  const std::string& AManufacturer, TkyxSetupDiDeviceCapabilities ACapabilities,
                                  const std::string& ADriverDescription, const std::string& ADriverVersion,
                                  uint32_t ADisplayNumber);
  // Stops watching its lists and interfaces before the base frees them.
  ~TkyxSonyx_MeasurementHostDevice() override;
  void AfterConstruction() override;
  // A connected device is disconnected first, which disconnects its interfaces.
  void BeforeDestruction() override;

  TkyxSetupDiDeviceCapabilities Capabilities() const { return FCapabilities; }
  bool Connected() const { return FConnected; }
  // False for a missing device, else Connected.
  static bool ConnectedGet(const TkyxSonyx_MeasurementHostDevice* ADevice);
  std::string Description() const { return FDescription; }
  // FriendlyName (or Description when that is empty), with "%d - " and
  // DisplayNumber + 1 in front when DisplayNumber is not 0.
  std::string DisplayNameGet() const;
  uint32_t DisplayNumber() const { return FDisplayNumber; }
  std::string DriverDescription() const { return FDriverDescription; }
  std::string DriverVersion() const { return FDriverVersion; }
  std::string FriendlyName() const { return FFriendlyName; }
  TkyxSonyx_MeasurementHostConfiguration* Host() const { return FHost; }
  // Only between nothing and a configuration (assertion); the same value is no change.
  void HostSet(TkyxSonyx_MeasurementHostConfiguration* AValue);
  std::string InstanceId() const { return FInstanceId; }
  TkyxSonyx_MeasurementHostDeviceInterfaces* Interfaces() const { return FInterfaces; }
  TkyxSonyx_MeasurementHostDeviceLines* Lines() const { return FLines; }
  std::string LocationInfo() const { return FLocationInfo; }
  std::string Manufacturer() const { return FManufacturer; }
  // Created with their defaults on first request.
  TkyxSonyx_MicPreamp* MicPreampGet();
  TkyxSonyx_LineNominalLevel* NominalLevelGet();

  // Nothing when AValue is the current state; else the state, then every
  // interface in order, then "Connected" is announced.
  void ConnectedUpdate(bool AValue);
  // Connects every interface; the device counts as connected (and announces
  // it) only when at least one of them could open its filter.
  void TryConnect();
  // Letter case ignored.
  bool InstanceIdEquals(const std::string& AInstanceId) const;
  // Merges an enumerated device (given: assertion) into this stored one:
  // interfaces matched by device path are assigned from the source's, the
  // others are added as copies; interfaces the source lacks stay.
  void Merge(TkyxSonyx_MeasurementHostDevice* ASource);

  // Reads the identifying texts (not the capabilities, not Connected) and
  // takes the configuration two levels up the storage's object stack.
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  // The configuration's refresh attaches the interfaces it adds while the
  // list's announcements are held back by calling the handler itself.
  friend class TkyxSonyx_MeasurementHostConfiguration;
  void InterfacesChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                              const std::string& APropertyName);
  void LinesChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                         const std::string& APropertyName);

  TkyxSetupDiDeviceCapabilities FCapabilities;
  bool FConnected = false;
  std::string FDescription;
  uint32_t FDisplayNumber = 0;
  std::string FDriverDescription;
  std::string FDriverVersion;
  std::string FFriendlyName;
  TkyxSonyx_MeasurementHostConfiguration* FHost = nullptr;
  std::string FInstanceId;
  TkyxSonyx_MeasurementHostDeviceInterfaces* FInterfaces = nullptr;
  TkyxSonyx_MeasurementHostDeviceLines* FLines = nullptr;
  std::string FLocationInfo;
  std::string FManufacturer;
  TkyxSonyx_MicPreamp* FMicPreamp = nullptr;
  TkyxSonyx_LineNominalLevel* FNominalLevel = nullptr;
};

class TkyxSonyx_MeasurementHostDevices
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostDevice> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDevices, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // The first device in list order whose instance id equals AInstanceId
  // ignoring letter case; ADevice is nothing when none does.
  bool Find(const std::string& AInstanceId, TkyxSonyx_MeasurementHostDevice*& ADevice) const;
  // EListError "Device "%s" could not be found." when Find fails.
  TkyxSonyx_MeasurementHostDevice* ByInstanceIdGet(const std::string& AInstanceId) const;
};

// The module's registrations (classes by name); they may run again.
void kyxMeasurementChannelSettings_Devices_Register();

}  // namespace kyx
