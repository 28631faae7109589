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
#include <vector>

#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointControls.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "lib/MediaServer/kyxSonyxwork.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/HResult.h"

namespace kyx {

class TStrings;
class TkyxSonyx_MeasurementHostConfiguration;

// Endpoint id: "<device path>::<pin id>".
using TkyxMediaServerEndpointId = std::string;

// The module's localizable texts: English here, replaced by their
// translations once registered with the localizer; the module's
// finalisation clears them (they are never destroyed).
extern std::string& SmhError_PinNotConnected;
// Endpoint name (with its path), the error's message.
extern std::string& SmhError_CouldNotInitializeStreamProcessorForEndpoint_Fmt;
// Endpoint name, status text.
extern std::string& SmhError_EndpointBlocked_Fmt;
extern std::string& SmhError_NoMatchForSpecifiedMediaFormat;

// The endpoint's pin is held by another instance or application.
class EkyxSonyx_MeasurementHostDeviceEndpointBlocked : public Exception {
public:
  using Exception::Exception;
};

// The driver found no match for the format asked of the pin (0x80070491).
// A result-code failure like any other (EOleSysError), so that whoever
// handles failing codes handles this one too.
class EkyxNoMatchForSpecifiedMediaFormat : public EOleSysError {
public:
  EkyxNoMatchForSpecifiedMediaFormat(const std::string& AMessage, HRESULT AErrorCode)
      : EOleSysError(AMessage, AErrorCode) {}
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

  // --- The stored form publishes Id, FriendlyName, Channels and Path (the
  // name and the path for information only; they are never read back).
  std::string IdGet() const { return FId; }
  // The name and the path come from one walk along the signal path, run on
  // the first read of either; without a point in the media network the name
  // is the pin's default name and the path stays empty.
  std::string FriendlyNameGet();
  std::string NameGet() { return FriendlyNameGet(); }
  std::string PathGet();
  // The channel configuration as text: short names joined by ", ", "?" when
  // valid but empty, "(n/a)" while not known.
  std::string ChannelsGet();
  // The friendly name, followed by " @ " and the pin's own name when the pin
  // has a name of its own that differs.
  std::string AssociatedNameGet();
  // The friendly name and where it lives: "<name> (@ <interface>)" when the
  // name is the pin's, else "<name> (<pin name>@ <interface>)".
  std::string FullNameGet();

  // --- Channel configuration, worked out on first read.
  TkyxChannelsConfigWrapper* Channels_Get();
  uint32_t ChannelsConfigGet();
  int32_t Channels_CountGet();
  // Speaker-mask bit and name of channel AChannelIndex (ERangeError outside).
  uint32_t ChannelMaskGet(int32_t AChannelIndex);
  std::string ChannelNameGet(int32_t AChannelIndex, TkyxChannelNameKind AKind);
  // Creates the configuration object when missing and, unless the endpoint
  // is being assigned or loaded, fills it from ChannelsConfigCalculate; does
  // nothing while an initialisation further up the stack runs or once the
  // configuration is valid.
  void ChannelsInitialize();

  // --- Status text: "Invalid", "Not Connected", "Reset...", "Active",
  // "Ready" or the instantiation state's caption, followed by the pin I/O's
  // mode flags in parentheses while the pin I/O is open.
  std::string StatusGet();
  // The mode flags' texts, in flag order and without separators, wrapped in
  // " (" and ")"; empty when no flag is set.
  static std::string IOModeFlagsText(TkyxKSFilterPinIOModeFlags AFlags);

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
  // S_FALSE when the I/O is ready already; else PinIOStart when the endpoint
  // can stream; else E_ACCESSDENIED. Errors of the pin I/O come back as
  // they are.
  HRESULT IOEnable();
  // S_FALSE when the endpoint is not ready; otherwise announces "IODisable"
  // first, then closes the pin I/O.
  HRESULT IODisable();
  // The processor through which the media server moves audio to (an output
  // pin: from the one source, the sinks monitoring) or from (an input pin:
  // to the sinks) the pin. A pin that is not connected raises
  // EkyxSonyx_MeasurementHostDevicePinNotConnected with a message naming the
  // endpoint and its path.
  IRef<IkyxMediaStreamProcessor> StreamProcessorCreate(const TkyxMediaStreamConnectionArray& AConnections);
  // EkyxSonyx_MeasurementHostDeviceEndpointBlocked when IsBlocked.
  void BlockedCheckRaise();

  // --- The host controls on the signal path, in path order (for an output
  // pin from the pin outwards, for an input pin from the far end to the
  // pin); false and nothing when there are none. A failure inside the walk
  // goes to the application's exception handler; what was found by then is
  // handed out.
  bool ControlsEnum(IRef<IkyxEnum_MeasurementHostControls>& AEnum);

protected:
  // Channels' reset when the endpoint becomes ready, the inherited
  // announcement, then "Status" after a change of the readiness states.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  // The channel mask of the endpoint: the jacks of the first filter pin on
  // an unbranched signal path, else the channel masks of the controls on the
  // path; 0 without pin or network point.
  virtual uint32_t ChannelsConfigCalculate();
  // Announces "ChannelsConfig" when the mask differs from the one last announced.
  virtual void ChannelsConfigChangedNotify();
  // Opens the pin (state KSSTATE_STOP).
  virtual HRESULT PinIOStart();
  // Fills FName and FPath once.
  void NameAndPathRefresh();
  // The pin's point in the media network; nullptr without one.
  TkyxSonyxworkConnectionPointBase* NetworkPointGet() const;
  // Outbound for an output pin, else inbound.
  TkyxSonyxworkConnectionPointConnectionType WalkDirection() const;
  // The jacks' channel mapping of the first filter pin reached from ACP
  // while the path does not branch; 0 otherwise.
  uint32_t ChannelsWalk(TkyxSonyxworkConnectionPointBase* ACP, TkyxSonyxworkConnectionPointConnectionType ADirection);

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

// A sample rate in hertz; 0 = not known.
using TkyxSampleRate__Hz = uint32_t;

class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase;
class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_Channel;
class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleRate;
class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleFormat;
class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_ChannelConfig;
class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat;

// The endpoint on a software pin that streams. On top of the endpoint it
// keeps the pin's stream format (rate, sample format, the channel mask the
// pin I/O carries) and the endpoint channels the pin I/O carries, and it
// negotiates formats with the pin I/O. Every change runs as a short-lived
// wave-format update command (kyxMeasurementChannelSettings_EndpointSoftware.h)
// that reads the pin's format, builds the requested one, sets it, puts the
// pin back into its running state and announces what changed:
//
//   sw->StreamFormatUpdate2(2, TkyxSampleFormat::Create(16, 0), 48000);
//   sw->IOEnable();            // IsIOReady; SampleRate__HzGet() == 48000
//
// A format the driver has no match for raises
// EkyxNoMatchForSpecifiedMediaFormat (0x80070491); other failures raise
// EOleSysError with their code. A rate that was refused is forgotten again:
// later commands use the pin's own rate.
class TkyxSonyx_MeasurementHostEndpoint_Software : public TkyxSonyx_MeasurementHostEndpoint {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostEndpoint_Software, TkyxSonyx_MeasurementHostEndpoint)
public:
  TkyxSonyx_MeasurementHostEndpoint_Software();
  explicit TkyxSonyx_MeasurementHostEndpoint_Software(const TkyxMediaServerEndpointId& AId);
  ~TkyxSonyx_MeasurementHostEndpoint_Software() override;
  // Clears the own "Channels" announcement counter.
  void AfterConstruction() override;

  // --- Stream format. While ready the getters read the pin I/O's live format
  // and keep the saved fields equal to it; otherwise they give the saved
  // values. The setters do nothing for the current value; on a disconnected
  // pin while assigning or loading they only store the value; otherwise they
  // run the matching command (EkyxSonyx_MeasurementHostDevicePinNotConnected
  // on a disconnected pin).
  TkyxSampleRate__Hz SampleRate__HzGet();
  void SampleRate__HzSet(TkyxSampleRate__Hz AValue);
  TkyxSampleFormat SampleFormatGet();
  void SampleFormatSet(TkyxSampleFormat AValue);
  uint32_t _PinIOChannelConfigGet() const { return FPinIOChannelConfig; }
  void _PinIOChannelConfigSet(uint32_t AValue);
  // The rate last asked for (0 when none is pending).
  TkyxSampleRate__Hz SampleRateAttempted__HzGet() const { return FSampleRateAttempted__Hz; }

  // --- Connected channels: the endpoint channels (positions in Channels_)
  // the pin I/O carries, in ascending speaker order.
  int32_t Channels_ConnectedCountGet();
  bool ChannelConnectedGet(int32_t AChannelIndex);
  // Connects the channel in place of the first connected one.
  void ChannelConnect(int32_t AChannelIndex);
  // The position of the endpoint channel among the pin I/O's channels;
  // 65535 when the pin I/O does not carry it. AChannelIndex must be below
  // Channels_Count and 32 (assertions).
  uint16_t Channels_IOChannelIndexGet(int32_t AChannelIndex);

  // --- Format updates. Counts, masks and rates must not be 0 (assertions).
  // StreamFormatUpdate does nothing on an open pin that already carries the
  // count and format; StreamFormatUpdate2 closes an open pin whose format
  // differs first; StreamFormatUpdate3 does nothing on an open pin that
  // already has mask, format and rate.
  void StreamFormatUpdate(uint16_t AChannelCount, TkyxSampleFormat ASampleFormat);
  void StreamFormatUpdate2(uint16_t AChannelCount, TkyxSampleFormat ASampleFormat, TkyxSampleRate__Hz ASampleRate__Hz);
  void StreamFormatUpdate3(uint32_t AChannelMask, TkyxSampleFormat ASampleFormat, TkyxSampleRate__Hz ASampleRate__Hz);

  // --- What the pin takes; false on a disconnected pin.
  bool SampleRate__Hz_SupportedCheck(TkyxSampleRate__Hz ASampleRate__Hz);
  bool StreamFormat_SupportedCheck(TkyxSampleRate__Hz ASampleRate__Hz, TkyxSampleFormat ASampleFormat);
  // Adds the pin's rates (decimal text, the rate as object) that the list
  // does not hold yet, and "(n/a)" with object 0 when the current rate is 0.
  // Nothing on a disconnected pin; AList must be given (assertion).
  void SampleRate__Hz_OptionsGet(TStrings* AList);
  // Adds every channel count and sample format the pin offers as wave-format
  // text, with the TkyxStreamFormat as object. AList must be given.
  void StreamFormat_OptionsGet(TStrings* AList);

  // The published 16-bit form of SampleFormat.
  uint16_t SampleFormat_WordGet() { return SampleFormatGet().w; }
  void SampleFormat_WordSet(uint16_t AValue) { SampleFormatSet(TkyxSampleFormat::Implicit(AValue)); }

protected:
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  // After the endpoint's loading: the mask, rate and format straight into
  // the fields, so that the setters the storage calls next find nothing to do.
  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;
  uint32_t ChannelsConfigCalculate() override;
  void ChannelsConfigChangedNotify() override;
  // Negotiates a format when rate, connected count or format is not known.
  HRESULT PinIOStart() override;
  void AssociatedPinChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                            const std::string& APropertyName) override;

private:
  // The pin I/O's current channel mask (the extensible mask, or the lowest
  // nChannels bits of a plain format).
  uint32_t PinIOChannelConfigCurrent();
  void ChannelsConnectedUpdate();
  std::vector<int32_t>& ChannelsConnectedForce();
  IRef<IkyxKSFilterPinIO> PinIOGet() const;

  std::vector<int32_t>* FChannelsConnected = nullptr;
  uint32_t FPinIOChannelConfig = 0;
  TkyxSampleFormat FSampleFormatSaved = TkyxSampleFormat::Empty();
  TkyxSampleRate__Hz FSampleRateSaved__Hz = 0;
  TkyxStreamFormat FStreamFormatAttempted{};
  TkyxSampleRate__Hz FSampleRateAttempted__Hz = 0;
  int32_t FNotificationsInvokedCount_Channels = 0;

  friend class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase;
  friend class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_Channel;
  friend class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleRate;
  friend class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleFormat;
  friend class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_ChannelConfig;
  friend class TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat;
};

class TkyxSonyx_MeasurementHostEndpoints
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostEndpoint> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostEndpoints, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // The first endpoint whose id equals AId exactly; false and nullptr otherwise.
  bool Find(const TkyxMediaServerEndpointId& AId, TkyxSonyx_MeasurementHostEndpoint*& AEndpoint) const;
  // Find, or EListError "Invalid Endpoint Id: #<id>" ("<empty>" for an empty id).
  TkyxSonyx_MeasurementHostEndpoint* ByIdGet(const TkyxMediaServerEndpointId& AId) const;
  // The endpoint standing on APin (given; every endpoint must belong to the
  // pin's configuration: assertions); EListError "Endpoint for specified pin
  // could not be found: #<pin name>" when none does.
  TkyxSonyx_MeasurementHostEndpoint* ByPinGet(TkyxSonyx_MeasurementHostDevicePin* APin) const;
};

// The module's registrations (class names); they may run again.
void kyxMeasurementChannelSettings_Endpoints_Register();

}  // namespace kyx
