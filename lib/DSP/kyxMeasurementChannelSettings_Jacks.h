#pragma once
// The two lists a pin carries about the world outside it: its jacks (the
// driver's jack descriptions: channel mapping, colour, connector, location,
// port kind, whether something is plugged in) and its physical connections
// (the pin of another filter, named by that filter's symbolic link and pin
// id, that the driver reports as wired to this pin).
//
//   pin->JacksGet()->ChannelCountAccept(2);        // a stereo jack accepts 2
//   TkyxSonyx_MeasurementHostDevicePhysicalConnection* link = nullptr;
//   if (pin->PhysicalConnectionsGet()->Find(symbolicLink, 3, link)) link->LinkPinGet();
//
// Jacks follow the driver: made, updated, marked unplugged and deleted only
// by UpdateFrom. Physical connections are never deleted by the hardware
// path, only marked inactive; the configuration turns the active ones into
// connections of the media network.

#include <cstdint>
#include <string>

#include "lib/Common/kyxNotifyableObjects_References.h"
#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksUser_defs.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "lib/MediaServer/kyxSonyxwork.h"
#include "platform/ks/KsMedia.h"

namespace kyx {

class TkyxSonyx_MeasurementHostDeviceInterface;

// --- Jacks ------------------------------------------------------------------------------------

class TkyxSonyx_MeasurementHostDevicePinJack : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDevicePinJack, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TkyxSonyx_MeasurementHostDevicePinJack() = default;
  explicit TkyxSonyx_MeasurementHostDevicePinJack(const KSJACK_DESCRIPTION& ADescription);
  ~TkyxSonyx_MeasurementHostDevicePinJack() override;

  // Takes every value of the description, each announced only when it changes.
  void Update(const KSJACK_DESCRIPTION& ADescription);
  // Nothing plugged in any more.
  void UpdateDisconnected();
  // A real jack: a jack port (alone or beside an integrated device) with a
  // geometric location.
  bool PortIsJack() const;
  // The channel mapping's text form.
  std::string ChannelsGet() const;
  std::string FriendlyNameGet() const;
  // Made on first use.
  TkyxChannelsConfigWrapper* ChannelMappingGet();
  uint32_t ChannelMaskGet() const { return ChannelMapping != nullptr ? ChannelMapping->Config() : 0; }

  uint32_t ColorGet() const { return Color; }
  EPcxConnectionType ConnectionTypeGet() const { return ConnectionType; }
  EPcxGeoLocation GeoLocationGet() const { return GeoLocation; }
  EPcxGenLocation GenLocationGet() const { return GenLocation; }
  EPcxPortConnection PortConnectionGet() const { return PortConnection; }
  bool IsConnectedGet() const { return IsConnected; }

  // Reads "Channels", "Color", the four enumerations and "IsConnected".
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;

  // Fields.
  TkyxChannelsConfigWrapper* ChannelMapping = nullptr;
  // Red in the lowest byte, green in the second, blue in the third (the
  // driver has red and blue the other way round).
  uint32_t Color = 0;
  EPcxConnectionType ConnectionType = eConnTypeUnknown;
  EPcxGeoLocation GeoLocation = eGeoLoc_Unknown;
  EPcxGenLocation GenLocation = eGenLocPrimaryBox;
  EPcxPortConnection PortConnection = ePortConnJack;
  bool IsConnected = false;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;
  // A change of what the friendly name is made of announces "FriendlyName" too.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
};

class TkyxSonyx_MeasurementHostDevicePinJacks
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostDevicePinJack> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDevicePinJacks, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // Follows the driver's descriptions of AKSPin (given: assertion): a failed
  // read clears the list; no descriptions mark every jack unplugged.
  void UpdateFrom(const IRef<IkyxKSFilterPin>& AKSPin);
  // True when the real jacks' valid masks tell nothing, or when they have
  // exactly ACount channels.
  bool ChannelCountAccept(int32_t ACount) const;
  // The OR of every valid channel mask; true when not 0.
  bool ChannelMappingTotalCalculate(uint32_t& AMapping) const;
  uint32_t ChannelMappingTotalCalculate() const;
};

// --- Physical connections ----------------------------------------------------------------------

class TkyxSonyx_MeasurementHostDevicePhysicalConnection : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDevicePhysicalConnection, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TkyxSonyx_MeasurementHostDevicePhysicalConnection() = default;

  bool ActiveGet() const { return Active; }
  void ActiveSet(bool AValue);
  std::string LinkSymbolicNameGet() const { return LinkSymbolicName; }
  void LinkSymbolicNameSet(const std::string& AValue);
  uint32_t LinkKSPinIdGet() const { return LinkKSPinId; }
  void LinkKSPinIdSet(uint32_t AValue);
  // The owning pin, or none once it was freed.
  TkyxSonyx_MeasurementHostDevicePin* PinGet() const;
  void PinSet(TkyxSonyx_MeasurementHostDevicePin* APin);
  // The linked pin; EkyxSonyxworkInitializationException "Could not find Pin
  // connection: <reason>\r\n  <link name>" when it cannot be found.
  TkyxSonyx_MeasurementHostDevicePin* LinkPinGet() const;
  TkyxSonyx_MeasurementHostDevicePin* LinkPinFind() const;
  bool LinkInterfaceFind(TkyxSonyx_MeasurementHostDeviceInterface*& AInterface) const;
  // Same pin id and symbolic link ignoring case.
  bool Match(const std::string& ALinkSymbolicName, uint32_t ALinkKSPinId) const;
  // Adds the link to ANetwork (given: assertion), in the direction audio
  // flows between the two pins.
  void NetworkConnectionCheckForce(TkyxSonyxwork* ANetwork);
  std::string __LinkFriendlyNameGet() const;

  // Takes the nearest pin on the storage's object stack as its pin.
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;
  // Nothing to apply; the published link pin is resolved only on request.
  void DefaultsApply() override {}

  // Fields.
  bool Active = false;
  std::string LinkSymbolicName;
  TkyxObjectReferenceT<TkyxSonyx_MeasurementHostDevicePin>::_tVar PinRef;
  uint32_t LinkKSPinId = 0;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  // The reason LinkPinFind found nothing, in the order it is checked.
  std::string LinkPinMissingReason() const;
};

class TkyxSonyx_MeasurementHostDevicePhysicalConnections
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostDevicePhysicalConnection> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDevicePhysicalConnections, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // Some connection's link pin is APin (every link is resolved: one that
  // cannot be raises).
  bool Exists(TkyxSonyx_MeasurementHostDevicePin* APin) const;
  // The first connection with that pin id and link ignoring case.
  bool Find(const std::string& ALinkSymbolicName, uint32_t APinId,
            TkyxSonyx_MeasurementHostDevicePhysicalConnection*& AConnection) const;
};

// Registers the module's classes by name and the storage alias of a
// physical connection; may run again.
void kyxMeasurementChannelSettings_Jacks_Register();

}  // namespace kyx
