#pragma once
// The root of the measurement host configuration: the persisted mirror of
// the host's audio hardware (devices, their filter interfaces with pins,
// topology, jacks and controls) and the endpoints made from its pins.
//
// One instance per process, Local, follows the hardware; every other one
// (cloned, loaded, assigned or merged into) is plain data. The root keeps the
// media network built from the tree (devices and interfaces numbered by their
// list positions), translates between tree items, graph points and endpoint
// ids, and defers the rebuild of graph and endpoints behind a nesting lock:
//
//   TkyxSonyx_MeasurementHostConfiguration* config = TkyxSonyx_MeasurementHostConfiguration::Local();
//   config->EndpointsLock();
//   ...                                        // changes that each ask for a rebuild
//   config->EndpointsUnlock();                 // one rebuild, then the endpoints list announces "*"
//   TkyxSonyx_MeasurementHostDevicePin* pin = config->EndpointIdResolve("P::3");

#include <cstdint>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "lib/KS/SetupApi.h"
#include "lib/KS/kyxDeviceNotification.h"
#include "lib/MediaServer/kyxSonyxwork.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class TkyxSonyx_MeasurementHostControl;
class TkyxSonyx_MeasurementHostControls;
class TkyxSonyx_MeasurementHostDevice;
class TkyxSonyx_MeasurementHostDevices;
class TkyxSonyx_MeasurementHostDeviceInterface;
class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode;
class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections;
class TkyxSonyx_MeasurementHostDevicePin;

// How the tree is shown, and whether the system audio device is enumerated.
class TkyxSonyx_MeasurementHostConfigurationPresentationOptions : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostConfigurationPresentationOptions,
                    TkyxSonyx_MeasurementHostConfigurationItem)
public:
  bool DevicesDisconnectedHide() const { return FDevicesDisconnectedHide; }
  void DevicesDisconnectedHideSet(bool AValue);
  bool IncludeSysAudioDevice() const { return FIncludeSysAudioDevice; }
  void IncludeSysAudioDeviceSet(bool AValue);

  // True and false.
  void DefaultsApply() override;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  bool FDevicesDisconnectedHide = true;
  bool FIncludeSysAudioDevice = false;
};

class TkyxSonyx_MeasurementHostConfiguration : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostConfiguration, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  // Made without a create context, the configuration connects to the
  // hardware while it is constructed; from a context (clone, storage) it does not.
  TkyxSonyx_MeasurementHostConfiguration();
  ~TkyxSonyx_MeasurementHostConfiguration() override;
  void AfterConstruction() override;
  // Local may go only through the module's finalisation (assertion).
  void BeforeDestruction() override;

  // --- The process-wide instance, created on first use.
  static TkyxSonyx_MeasurementHostConfiguration* Local();
  // False for nothing.
  static bool IsLocal(const TkyxSonyx_MeasurementHostConfiguration* AConfiguration);
  bool IsLocal() const { return IsLocal(this); }
  bool IsHwConnected() const { return FIsHwConnected; }
  // Every device lets go of the hardware; announces "IsHwConnected".
  void DisconnectFromHw();

  // --- Published keys
  TkyxSonyx_MeasurementHostDevices* DevicesGet();
  TkyxSonyx_MeasurementHostEndpoints* EndpointsGet();
  TkyxSonyx_MeasurementHostConfigurationPresentationOptions* PresentationOptions() const {
    return FPresentationOptions;
  }
  const std::string& SystemId() const { return FSystemId; }
  void SystemIdSet(const std::string& AValue);

  // --- Controls: a flat, non-owning list of every control of every interface.
  TkyxSonyx_MeasurementHostControls* ControlsGet();
  void ControlsUpdate(TkyxSonyx_MeasurementHostControl* AControl, const std::string& AChange);
  void InterfaceControlsUpdate(TkyxSonyx_MeasurementHostDeviceInterface* AInterface, const std::string& AChange);
  void DeviceControlsUpdate(TkyxSonyx_MeasurementHostDevice* ADevice, const std::string& AChange);

  // --- Merge: another configuration's devices (matched by instance id) and
  // endpoint settings; nothing for nothing. An endpoint that cannot be
  // assigned asks whether to go on ("Confirmation": OK goes on, Cancel raises).
  void Merge(TkyxSonyx_MeasurementHostConfiguration* ASource);

  // --- Endpoint lock and synchronisation
  void EndpointsLock();
  // At the outermost release with requests pending: one synchronisation,
  // then the endpoints list announces "*".
  void EndpointsUnlock();
  // Synchronises now when no lock is held, else counts the request.
  void EndpointsSynchronizeRequest();
  int32_t EndpointsLockCount() const { return FEndpointsLockCount; }
  // Rebuilds the media network from the tree, then makes an endpoint for
  // every endpoint point of the network that has none yet.
  void EndpointsSynchronize();
  // Stops the input/output of every ready endpoint on a pin of AInterface.
  void EndpointsIODisable(TkyxSonyx_MeasurementHostDeviceInterface* AInterface);

  // --- Endpoint ids
  TkyxMediaServerEndpointId EndpointIdGenerate(TkyxSonyx_MeasurementHostDevicePin* APin);
  // The pin an id names. EkyxNotSupported "Invalid Endpoint Id (<id>)" for a
  // malformed id or a path no interface has; EConvertError for a pin number
  // that does not read as an integer.
  TkyxSonyx_MeasurementHostDevicePin* EndpointIdResolve(const TkyxMediaServerEndpointId& AId);

  // --- Graph lookups (devices and interfaces by their list positions)
  TkyxSonyxwork* NetworkGet() const;
  // The network, or nullptr before the first synchronisation.
  TkyxSonyxwork* NetworkExisting() const { return FNetwork; }
  TkyxSonyxworkComponentBase* NetworkComponentGet(TkyxSonyx_MeasurementHostDeviceInterface* AInterface,
                                                  uint32_t ANodeId);
  TkyxSonyxworkConnectionPointBase* NetworkConnectionPoint_ByPinGet(TkyxSonyx_MeasurementHostDevicePin* APin);
  TkyxSonyx_MeasurementHostDevicePin* NetworkConnectionPoint_PinGet(TkyxSonyxworkConnectionPointBase* ACP);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* NodeByNetworkComponentGet(
      TkyxSonyxworkComponentBase* AComponent);
  TkyxSonyx_MeasurementHostDeviceInterface* InterfaceOf(TkyxSonyxworkConnectionPointBase* ACP);
  // The positions of the first interface, in device order, that answers to
  // the symbolic name; false (outputs untouched) when none does.
  bool InterfaceLookup(const std::string& ASymbolicName, int32_t& ADeviceIndex, int32_t& AInterfaceIndex);
  // A walk outbound from APinFrom reaches APinTo.
  bool PathExists(TkyxSonyx_MeasurementHostDevicePin* APinFrom, TkyxSonyx_MeasurementHostDevicePin* APinTo);
  // The software pin that serves AEndpointPin, walking in AConnectionType; nullptr when none.
  TkyxSonyx_MeasurementHostDevicePin* SoftwarePinLookup(TkyxSonyx_MeasurementHostDevicePin* AEndpointPin,
                                                        TkyxSonyxworkConnectionPointConnectionType AConnectionType);

  // --- Hardware: enumeration, refresh and device notifications.
  // Always true when it returns.
  bool HwRefresh();
  // The current enumeration, cached until a device event drops it.
  IRef<IkyxSetupDiDeviceList> DeviceInfosLoad();
  void DeviceNotificationHandle(TkyxDeviceNotificationCode ACode, TkyxDeviceNotificationProcessingAction AAction);
  // A change of the device nodes handled now, in its three phases, without
  // the system telling of one. It runs as a processing of device
  // notifications: a change the windows hear meanwhile (a removal posted
  // with it) waits for it instead of arriving inside one of its phases.
  void DeviceNodesChangedHandle();
  void PresentationOptionsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                  const std::string& APropertyName);

  // --- List handlers and re-announcements after a batch
  void DevicesChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& AName);
  void EndpointsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& AName);
  void DevicesAddedAnnounce(const std::vector<TkyxSonyx_MeasurementHostDevice*>* AList);
  void InterfacesAddedAnnounce(const std::vector<TkyxSonyx_MeasurementHostDeviceInterface*>* AList);

  // Builds one topology's connections into AGraph (given: assertion).
  static void TopologyNetworkBuild(int32_t ADeviceId, int32_t AInterfaceId,
                                   TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections* AConnections,
                                   TkyxSonyxwork* AGraph);

protected:
  // An endpoint lock around the inherited step; a configuration without a
  // context connects to the hardware here.
  bool CreateContextApply() override;
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // The devices lists only.
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;
  void StateUpdateBegin() override;
  void StateUpdateEnd() override;

  // Brings the endpoint list in line with AGraph (given: assertion).
  void EndpointsNetworkSynchronize(TkyxSonyxwork* AGraph);

private:
  // --- Steps of the hardware refresh. The work lists of one refresh (devices
  // and interfaces added, interfaces reconnected, the batch's lock list) are
  // defined with the refresh.
  struct _tHwRefreshWork;
  void DevicesUpdate(_tHwRefreshWork& AWork, IkyxSetupDiDeviceList* AAdded, IkyxSetupDiDeviceList* ARemoved);
  void InterfacePinsCreate(TkyxSonyx_MeasurementHostDeviceInterface* AInterface);
  void LinkedInterfacesRefresh(_tHwRefreshWork& AWork);

  TkyxSonyx_MeasurementHostDeviceInterface* InterfaceByIndicesGet(int32_t ADeviceId, int32_t AInterfaceId);
  int32_t DeviceIndexOf(TkyxSonyx_MeasurementHostDeviceInterface* AInterface);
  int32_t InterfaceIndexOf(TkyxSonyx_MeasurementHostDeviceInterface* AInterface);

  // Fields of the data model, in its order.
  TkyxSonyx_MeasurementHostControls* FControls = nullptr;
  IRef<IkyxSetupDiDeviceList> FDeviceInfosLoad_Cache;
  IRef<IkyxDeviceNotification> FDeviceNotification;
  bool FDeviceNotificationHandle_RemovalPending = false;
  TkyxSonyx_MeasurementHostDevices* FDevices = nullptr;
  IRef<IkyxSetupDiDeviceList> FDevicesCached;
  TkyxSonyx_MeasurementHostEndpoints* FEndpoints = nullptr;
  int32_t FEndpointsLockCount = 0;
  int32_t FEndpointsSynchronizeRequestCount = 0;
  bool FIsHwConnected = false;
  TkyxSonyxwork* FNetwork = nullptr;
  TkyxSonyx_MeasurementHostConfigurationPresentationOptions* FPresentationOptions = nullptr;
  std::string FSystemId;
};

// The module's registrations (class names, the finalisation that frees
// Local); they may run again.
void kyxMeasurementChannelSettings_UnitRegister();

}  // namespace kyx
