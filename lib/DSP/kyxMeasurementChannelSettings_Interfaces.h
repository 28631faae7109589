#pragma once
// The host configuration's device interfaces: the persisted mirror of one
// kernel-streaming filter of a device (device path, friendly name, bus,
// component identity, pins, topology and the controls on its topology
// nodes), and the live link to that filter while the hardware is present.
//
// Connecting opens the filter and connects topology, controls and pins;
// disconnecting releases the interface's endpoints, disconnects pins,
// controls and topology and closes the filter. Connecting never raises: a
// filter that cannot be opened, or whose pin count no longer matches the
// stored pins (a driver update), leaves the interface disconnected, the
// latter with an entry in its topology errors.
//
// Assigning an enumerated interface to a stored one is the merge: a
// connected destination keeps everything; otherwise the stored topology,
// pins and controls are kept when the topologies agree, and disagreements
// are recorded as topology errors instead of raised.
//
//   auto* itf = Create<TkyxSonyx_MeasurementHostDeviceInterface>("Speakers", path);
//   stored->Assign(itf);                         // merge rules
//   stored->ConnectedUpdate(true);

#include <cstdint>
#include <string>

#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "lib/KS/ksFilter.h"
#include "platform/ks/KsMedia.h"

namespace kyx {

class IkyxKSFilterTopology;
class TkyxSonyx_MeasurementHostDevice;
class TkyxSonyx_MeasurementHostDeviceInterfaceControls;
class TkyxSonyx_MeasurementHostDeviceInterfacePins;
class TkyxSonyx_MeasurementHostDeviceInterfaceTopology;

// The bus is published by the interfaces.
KYX_DECLARE_ENUM_TYPEINFO(TkyxKSFilterDeviceBus)

// --- Component identity -------------------------------------------------------------------

// What a filter tells of its component: an identifier record, or that it
// has none.
class TkyxSonyx_MeasurementHostComponentId_Base : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostComponentId_Base, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  // The component GUID as a registry text.
  virtual std::string ComponentGet() const = 0;
  virtual bool IsNone() const = 0;
};

// A filter without a readable component identifier.
class TkyxSonyx_MeasurementHostComponentId_None : public TkyxSonyx_MeasurementHostComponentId_Base {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostComponentId_None, TkyxSonyx_MeasurementHostComponentId_Base)
public:
  // "{00000000-0000-0000-0000-000000000000}".
  std::string ComponentGet() const override;
  bool IsNone() const override { return true; }

protected:
  // Only into an identity of this class (assertion); nothing to copy.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;
};

// A GUID stored and shown as its registry text.
using TkyxMediaCategory_GUIDS = std::string;

class TkyxSonyx_MeasurementHostComponentId : public TkyxSonyx_MeasurementHostComponentId_Base {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostComponentId, TkyxSonyx_MeasurementHostComponentId_Base)
public:
  // The storage and clone constructor.
  TkyxSonyx_MeasurementHostComponentId() = default;
  // The record of a filter; the description is computed now.
  explicit TkyxSonyx_MeasurementHostComponentId(const KSCOMPONENTID& AData);

  std::string ComponentGet() const override;
  bool IsNone() const override { return false; }

  const KSCOMPONENTID& Data() const { return FData; }
  TkyxMediaCategory_GUIDS Manufacturer() const;
  TkyxMediaCategory_GUIDS Product() const;
  TkyxMediaCategory_GUIDS Name() const;
  uint32_t Revision() const { return FData.Revision; }
  uint32_t Version() const { return FData.Version; }
  std::string Description() const { return FDescription; }
  // Description when it is not empty; else the friendly names of Name,
  // Product, Component and Manufacturer joined with ", " (an unknown GUID as
  // "[!unknown GUID: %s]").
  std::string _Description() const;

  // Reads the four GUIDs, Revision, Version and "_Description".
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;

protected:
  // Copies the record; the destination's description becomes this one's _Description.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // The four GUIDs, Version and Revision.
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  KSCOMPONENTID FData{};
  std::string FDescription;
};

// --- Device interfaces ------------------------------------------------------------------------

class TkyxSonyx_MeasurementHostDeviceInterface : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterface, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  // The storage and clone constructor: disconnected, no filter.
  TkyxSonyx_MeasurementHostDeviceInterface();
  // An enumerated interface: takes the process-wide filter of ADevicePath
  // (its bus when it is open); connected when a filter object was obtained.
  TkyxSonyx_MeasurementHostDeviceInterface(const std::string& AFriendlyName, const std::string& ADevicePath);
  ~TkyxSonyx_MeasurementHostDeviceInterface() override;
  // A connected interface is disconnected first.
  void BeforeDestruction() override;

  TkyxKSFilterDeviceBus Bus() const { return FBus; }
  bool Connected() const { return FConnected; }
  // False for a missing interface, else Connected.
  static bool ConnectedGet(const TkyxSonyx_MeasurementHostDeviceInterface* AInterface);
  TkyxSonyx_MeasurementHostDevice* Device() const { return FDevice; }
  // Only between nothing and a device (assertion); the same value is no change.
  void DeviceSet(TkyxSonyx_MeasurementHostDevice* AValue);
  std::string DevicePath() const { return FDevicePath; }
  std::string FriendlyName() const { return FFriendlyName; }
  bool IsRemovalPending() const { return FIsRemovalPending; }
  // Connected and a removal was announced.
  bool IsRemovalPendingGet() const { return FConnected && FIsRemovalPending; }
  void RemovalPending();

  // Computed on first request and kept; Refresh recomputes it. A generic
  // name ("USB Audio Device", or a USB device's own description) gives way
  // to the component's name when the GUID-name table knows it.
  std::string DisplayNameGet();

  // Created on first request: the filter's identifier record, or the none
  // kind when the filter cannot tell it.
  TkyxSonyx_MeasurementHostComponentId_Base* ComponentIdGet();
  // The class name of the current identity.
  std::string ComponentIdClassGet();
  // A copy of AComponentId (given: assertion) replaces the current identity.
  void ComponentIdSet(TkyxSonyx_MeasurementHostComponentId_Base* AComponentId);

  // The live filter, fetched by device path when none is held. Outside
  // initialisation, asking while the configuration is not connected to the
  // hardware is an assertion failure.
  IRef<IkyxKSFilter> _KSFilterGet();

  // Owned children, created on first request.
  TkyxSonyx_MeasurementHostDeviceInterfacePins* PinsGet();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* TopologyGet();
  TkyxSonyx_MeasurementHostDeviceInterfaceControls* ControlsGet();
  // The existing children; never create one.
  TkyxSonyx_MeasurementHostDeviceInterfacePins* PinsExisting() const { return FPins; }
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* TopologyExisting() const { return FTopology; }
  TkyxSonyx_MeasurementHostDeviceInterfaceControls* ControlsExisting() const { return FControls; }

  // Nothing when AValue is the current state. Connecting opens the filter
  // and connects topology, controls and pins, refreshes and announces
  // "Connected"; a filter that cannot be opened, raises, or reports another
  // pin count than the stored pins leaves the interface disconnected
  // without announcement. Disconnecting releases the endpoints, disconnects
  // the children, closes the filter and announces "Connected".
  void ConnectedUpdate(bool AValue);
  // While connected: node properties, jacks, controls and the display name.
  void Refresh();
  // Exactly, ignoring case; or "\\?\rest" against "\\\\rest" (the two forms
  // of the notifications and of the enumeration), the rests ignoring case.
  bool SymbolicLinkMatch(const std::string& AValue) const;
  // Letter case ignored.
  bool DevicePathEquals(const std::string& ADevicePath) const;

  // Builds and refreshes the controls from the topology nodes' properties
  // (a property without a control kind makes no control).
  void ControlsUpdate(TkyxSonyx_MeasurementHostDeviceInterfaceControls* AControls);
  // Every control, in order, bound to or released from ATopology.
  void ControlsTopologyBind(const IRef<IkyxKSFilterTopology>& ATopology, bool AValue);
  // Adds the default controls of volume, mute and AGC nodes that lack them.
  void ControlsDefaultsAdd();

  // Takes the device two levels up the storage's object stack, reads Bus,
  // DevicePath, FriendlyName and the component identity of the stored class.
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;
  // After a load: the default controls.
  void ItemInitialize(TkyxRTTI_ObjectStorage* AStorage, const std::string& AStorageObjectName) override;

  // Published accessors of the storage.
  TkyxSonyx_MeasurementHostComponentId_Base* ComponentIdProp() { return ComponentIdGet(); }
  std::string DisplayNameProp() { return DisplayNameGet(); }

protected:
  // The merge rules (see the header's comment).
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // Device paths ignoring case and equal pin lists.
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  void ChildrenConnectedUpdate(bool AValue, const IRef<IkyxKSFilter>& AFilter);
  std::string DisplayNameCompute();
  void PinsChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void ControlsChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                            const std::string& APropertyName);
  // The merge's checks; failures are reported into ADest's topology errors.
  bool MergeCheck(TkyxSonyx_MeasurementHostDeviceInterface* ADest);

  TkyxKSFilterDeviceBus FBus = kyxksfdbStandard;
  TkyxSonyx_MeasurementHostComponentId_Base* FComponentId = nullptr;
  bool FConnected = false;
  TkyxSonyx_MeasurementHostDeviceInterfaceControls* FControls = nullptr;
  TkyxSonyx_MeasurementHostDevice* FDevice = nullptr;
  std::string FDevicePath;
  std::string FDisplayNameCached;
  bool FDisplayNameValid = false;
  std::string FFriendlyName;
  IRef<IkyxKSFilter> FKSFilter;
  TkyxSonyx_MeasurementHostDeviceInterfacePins* FPins = nullptr;
  bool FIsRemovalPending = false;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* FTopology = nullptr;
};

class TkyxSonyx_MeasurementHostDeviceInterfaces
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostDeviceInterface> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaces, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // The first interface in list order whose device path equals ADevicePath
  // ignoring case; AInterface is nothing when none does.
  bool Find(const std::string& ADevicePath, TkyxSonyx_MeasurementHostDeviceInterface*& AInterface) const;
  // EListError "Interface "%s" could not be found" when Find fails.
  TkyxSonyx_MeasurementHostDeviceInterface* ByDevicePathGet(const std::string& ADevicePath) const;
};

// The message of a connection refused because the filter's pin count is not
// the stored pins' count; the class text of its topology error.
inline constexpr const char* CkyxSonyx_PinCountChangedText = "Pin count changed: %d to %d";
inline constexpr const char* CkyxSonyx_PinCountChangedClass = "(pin count changed)";

// The module's registrations (classes by name); they may run again.
void kyxMeasurementChannelSettings_Interfaces_Register();

}  // namespace kyx
