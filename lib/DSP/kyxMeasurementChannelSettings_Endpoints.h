#pragma once
// Endpoints of the measurement host configuration: the places where audio
// enters or leaves the host, one kernel-streaming pin each. An endpoint on a
// software pin with a data flow (TkyxSonyx_MeasurementHostEndpoint_Software)
// is the one that streams; one on a physical pin only knows the software pin
// that serves it. The configuration creates them from its media network and
// binds each to the pin its id names:
//
//   TkyxSonyx_MeasurementHostEndpoint* e = config->EndpointsGet()->ByIdGet("P::3");
//   e->AssociatedPin();   // pin 3 of the interface whose device path is P
//
// An id is the device path of the pin's interface, "::" and the pin's
// kernel-streaming id in decimal; ids compare exactly (letter case counts).

#include <atomic>
#include <cstdint>
#include <string>

#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/HResult.h"

namespace kyx {

class TkyxChannelsConfigWrapper;
class TkyxSonyx_MeasurementHostConfiguration;

// Endpoint id: "<device path>::<pin id>".
using TkyxMediaServerEndpointId = std::string;

// The endpoint's pin is held by another instance or application.
class EkyxSonyx_MeasurementHostDeviceEndpointBlocked : public Exception {
public:
  using Exception::Exception;
};

// The driver found no match for the format asked of the pin (0x80070491).
class EkyxNoMatchForSpecifiedMediaFormat : public Exception {
public:
  EkyxNoMatchForSpecifiedMediaFormat(const std::string& AMessage, HRESULT AErrorCode)
      : Exception(AMessage), FErrorCode(AErrorCode) {}
  HRESULT ErrorCode() const { return FErrorCode; }

private:
  HRESULT FErrorCode;
};

class TkyxSonyx_MeasurementHostEndpoint : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostEndpoint, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  // The class factory's form (storage, clone): the id comes from the context.
  TkyxSonyx_MeasurementHostEndpoint();
  // An endpoint with this id and no channel configuration yet.
  explicit TkyxSonyx_MeasurementHostEndpoint(const TkyxMediaServerEndpointId& AId);
  ~TkyxSonyx_MeasurementHostEndpoint() override;
  // Cuts the links to the associated and software pins before the object goes.
  void BeforeDestruction() override;

  // --- Identity and links
  const TkyxMediaServerEndpointId& Id() const { return FId; }
  TkyxSonyx_MeasurementHostDevicePin* AssociatedPin() const { return FAssociatedPin; }
  // Binds the endpoint to APin (or unbinds with nullptr). With a pin: the
  // endpoint takes the pin's host when it has none, else the pin must belong
  // to its host, and the id generated for the pin must equal Id (assertions).
  void AssociatedPinSet(TkyxSonyx_MeasurementHostDevicePin* APin);
  TkyxSonyx_MeasurementHostConfiguration* Host() const { return FHost; }
  // Only between nothing and a configuration; a bound pin must belong to the
  // new host (assertions).
  void HostSet(TkyxSonyx_MeasurementHostConfiguration* AValue);

  // --- The stored form publishes Id. The name, the signal-path text and
  // the channel text are filled by the walks along the endpoint's signal
  // path; until a walk has run they read "", "" and "(n/a)".
  std::string IdGet() const { return FId; }
  std::string FriendlyNameGet();
  std::string ChannelsGet();
  std::string PathGet();

  // --- Derived states
  bool IsPinValid() const;
  bool IsPinConnected() const;
  bool IsPinReady() const;
  bool IsBlocked() const;
  bool IsIOAvailable() const;
  bool IsIOReady() const;
  bool IsResetPending() const;
  bool IsReady() const;
  bool IsActive() const;
  bool IsRealtimeIO() const;
  bool IsRemovalPending() const;
  bool IsUSBDevice() const { return FIsUSBDevice_Cached; }
  bool IsHDAudio() const { return FIsHDAudio_Cached; }

  // --- Software pin: the streaming pin that serves the associated pin,
  // looked up on first read; nullptr when there is none.
  TkyxSonyx_MeasurementHostDevicePin* SoftwarePinGet();
  // Looks the software pin up anew and announces "SoftwarePin" when it changed.
  void SoftwarePinCheckRefresh();

  // --- Pin input/output
  // S_FALSE when the endpoint is not ready; otherwise announces "IODisable"
  // first, then closes the pin I/O.
  HRESULT IODisable();

protected:
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // Loading: the host (two levels up in the storage), the id and the binding
  // to the pin the id names.
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;

  // The handler on the associated pin.
  virtual void AssociatedPinChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                    const std::string& APropertyName);
  void PinFreed(TObject* ASender);
  // Brings the cached states in line with the pin and announces what changed.
  void StateRefresh();

  TkyxSonyx_MeasurementHostDevicePin* FAssociatedPin = nullptr;
  TkyxChannelsConfigWrapper* FChannels = nullptr;
  std::atomic<int32_t> FChannelsConfigInitializationPending{0};
  uint32_t FChannelsConfigLast = 0;
  TkyxMediaServerEndpointId FId;
  std::string FName;
  std::string FPath;
  TkyxSonyx_MeasurementHostDevicePin* FSoftwarePin = nullptr;
  TkyxSonyx_MeasurementHostConfiguration* FHost = nullptr;
  std::string FStatus_Cached;
  bool FIsHDAudio_Cached = false;
  bool FIsPinConnected_Cached = false;
  bool FIsPinReady_Cached = false;
  bool FIsUSBDevice_Cached = false;
  bool FPinIOReady_Cached = false;

  // Looked up, and no software pin serves this endpoint.
  static TkyxSonyx_MeasurementHostDevicePin* SoftwarePinNone();

  // The configuration sets the pin and host of an endpoint it has just
  // made directly, before the endpoint is listed.
  friend class TkyxSonyx_MeasurementHostConfiguration;
};

// The endpoint on a software pin that streams.
class TkyxSonyx_MeasurementHostEndpoint_Software : public TkyxSonyx_MeasurementHostEndpoint {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostEndpoint_Software, TkyxSonyx_MeasurementHostEndpoint)
public:
  TkyxSonyx_MeasurementHostEndpoint_Software();
  explicit TkyxSonyx_MeasurementHostEndpoint_Software(const TkyxMediaServerEndpointId& AId);
};

class TkyxSonyx_MeasurementHostEndpoints
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostEndpoint> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostEndpoints, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // The first endpoint whose id equals AId exactly; false and nullptr otherwise.
  bool Find(const TkyxMediaServerEndpointId& AId, TkyxSonyx_MeasurementHostEndpoint*& AEndpoint) const;
  // Find, or EListError "Invalid Endpoint Id: #<id>" ("<empty>" for an empty id).
  TkyxSonyx_MeasurementHostEndpoint* ByIdGet(const TkyxMediaServerEndpointId& AId) const;
};

// The module's registrations (class names); they may run again.
void kyxMeasurementChannelSettings_Endpoints_Register();

}  // namespace kyx
