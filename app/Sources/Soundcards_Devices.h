#pragma once
// Sound-card devices: one capture or render endpoint of a sound card as the
// application sees it. A device keeps a stored description (caption,
// category, icon, identifier, interface caption, channels, samplings) and
// live state taken from the host endpoints it is bound to (connected, jack,
// ready, blocked, the selected sampling, the volume and switch controls on
// its signal path). Inputs and outputs derive from TSoundcardDevice; each
// card holds one TSoundcardDevices list of each.
//
//   device->HardwareEndpointSet(endpoint);     // binds the software endpoint,
//                                              // reloads samplings and channels
//   device->Connected(); device->Ready();       // live states
//   device->Volume()->UniformSet(-6.0);          // dB, every channel
//   device->SignalPathSetupDefault();            // before a measurement
//
// Switches read here: "agc" (off/user/on), "volume-reset" (skip),
// "ks-pin-io-init-fast", "debug". User-interface thread only.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/Sources/Samplings.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/Soundcards_Levels.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_ReferenceT.h"
#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Icons.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class IkyxEnum_MeasurementHostControls;
class IkyxKSFilterPinIO;
class TkyxSonyx_MeasurementHostChannelControlBase;
class TkyxSonyx_MeasurementHostControl;
class TkyxSonyx_MeasurementHostControl_Boolean;
class TkyxSonyx_MeasurementHostControl_Mux;
class TkyxSonyx_MeasurementHostControl_Volume;
class TkyxSonyx_MeasurementHostDevicePin;
class TkyxSonyx_MeasurementHostDevicePinJack;
class TkyxSonyx_MeasurementHostEndpoint;
class TkyxSonyx_MeasurementHostEndpoint_Software;
class TkyxSonyxworkPath;
class TSoundcard;
class TSoundcards;
class TSoundcardDevice;
class TSoundcardDevices;

enum TSoundcardDeviceJackState : uint8_t { sdjsDefault, sdjsPlugged, sdjsUnplugged };
KYX_DECLARE_ENUM_TYPEINFO(TSoundcardDeviceJackState)

enum TSoundcardDeviceEndpointsStateUpdateAction : uint8_t { sdesuaStore, sdesuaRestore };
KYX_DECLARE_ENUM_TYPEINFO(TSoundcardDeviceEndpointsStateUpdateAction)

// A class reference to TSoundcardDevice or a descendant: what a device
// list needs to make its items.
struct TSoundcardDeviceClassRec {
  TClass (*ClassInfo)();
  // Constructs a device of the class with AOwner and runs its AfterConstruction.
  TSoundcardDevice* (*Create)(TkyxPersistent* AOwner);
};
using TSoundcardDeviceClass = const TSoundcardDeviceClassRec*;

// The class reference of T (a descendant that can be constructed from its owner).
template <class T>
TSoundcardDeviceClass SoundcardDeviceClassOf() {
  static const TSoundcardDeviceClassRec rec{
      &T::StaticClass, [](TkyxPersistent* AOwner) -> TSoundcardDevice* { return Create<T>(AOwner); }};
  return &rec;
}

// The identifier of the device that binds APin's endpoint: the file name of
// the pin's interface path (what follows its last '\' or ':') and the pin id,
// as SoundcardDeviceIdGenerate makes it. The sound cards name their devices
// with it, and a device accepts only the endpoint of its own identifier.
std::string SoundcardDeviceIdOfPin(TkyxSonyx_MeasurementHostDevicePin* APin);

// Volume and audio property ids of the host controls the devices use.
inline constexpr uint32_t CSoundcardDeviceAudioProperty_Volume = 4;
inline constexpr uint32_t CSoundcardDeviceAudioProperty_MuxSource = 12;
inline constexpr uint32_t CSoundcardDeviceAudioProperty_Mute = 13;
inline constexpr uint32_t CSoundcardDeviceAudioProperty_AGC = 21;

// The most passes SignalPathSetupDefault makes over a path whose
// multiplexers it switches.
inline constexpr int32_t CSoundcardDevicePathPassesMax = 4;

// The pixel sizes IconGet loads at.
inline constexpr int32_t CSoundcardDeviceIconSizes[] = {16, 24, 32, 48, 64};

// The common base of sound-card inputs and outputs; never made itself.
class TSoundcardDevice : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSoundcardDevice, TkyxRTTI_Object_Default)
public:
  // A level control (volume or preamp, dB) bound to callbacks of its device.
  // Channel -1 is the master control, or all channels.
  class _tLevelControl {
  public:
    using TRangeGet = std::function<bool(double& AMin, double& AMax, double& AStep)>;
    using TValueDefaultGet = std::function<double()>;
    using TValueGet = std::function<double(int32_t AChannelIndex)>;
    using TValueSet = std::function<void(int32_t AChannelIndex, double AValue)>;

    _tLevelControl(TRangeGet ARangeGet, TValueSet AValueSet, TValueGet AValueGet,
                   TValueDefaultGet AValueDefaultGet = {});

    // Not valid without a range getter, or when it answers false.
    TSteppedRange<double> RangeGet() const;
    // Both need their callback (assertion).
    double ValueGet(int32_t AChannelIndex) const;
    void ValueSet(int32_t AChannelIndex, double AValue);
    // Within a tenth of the range's step, or 1e-9 without a valid range.
    bool IsValueEqualTo(int32_t AChannelIndex, double AValue) const;
    double Uniform() const { return ValueGet(-1); }
    void UniformSet(double AValue) { ValueSet(-1, AValue); }
    // The bound default getter's answer; else 0 for an invalid range; else
    // one step for steps above 6, or below the maximum by 24, 12 or 6 for
    // spans above 90, 40 or 20, or by a twelfth of a smaller span; limited
    // to the range.
    double ValueDefault() const;

  private:
    TRangeGet FRangeGet;
    TValueDefaultGet FValueDefaultGet;
    TValueGet FValueGet;
    TValueSet FValueSet;
  };

  // A switch control (mute, automatic gain) bound to callbacks of its device.
  template <class T>
  class _tControl {
  public:
    using TValueGet = std::function<T(int32_t AChannelIndex)>;
    using TValueSet = std::function<void(int32_t AChannelIndex, T AValue)>;
    using TIsValidGet = std::function<bool()>;

    _tControl(TValueSet AValueSet, TValueGet AValueGet, TIsValidGet AIsValidGet)
        : FValueSet(std::move(AValueSet)), FValueGet(std::move(AValueGet)), FIsValidGet(std::move(AIsValidGet)) {}
    // Each needs its callback (assertion).
    T ValueGet(int32_t AChannelIndex) const;
    void ValueSet(int32_t AChannelIndex, T AValue);
    bool IsValid() const;
    // False for a missing control.
    static bool IsValidOf(const _tControl* AControl) { return AControl != nullptr && AControl->IsValid(); }
    T Uniform() const { return ValueGet(-1); }
    void UniformSet(T AValue) { ValueSet(-1, AValue); }

  private:
    TValueSet FValueSet;
    TValueGet FValueGet;
    TIsValidGet FIsValidGet;
  };
  using _tSwitchControl = _tControl<bool>;

  explicit TSoundcardDevice(TkyxPersistent* AOwner = nullptr);
  ~TSoundcardDevice() override;
  void BeforeDestruction() override;

  // --- stored description ---
  std::string Caption() const { return FCaption; }
  void CaptionSet(const std::string& AValue);
  std::string Category() const { return FCategory; }
  void CategorySet(const std::string& AValue);
  // "name,0": a themed icon name, a comma and a resource number.
  std::string IconPath() const { return FIconPath; }
  // A new value forgets the loaded icon.
  void IconPathSet(const std::string& AValue);
  std::string ID() const { return FID; }
  void IDSet(const std::string& AValue);
  std::string InterfaceCaption() const { return FInterfaceCaption; }
  void InterfaceCaptionSet(const std::string& AValue);
  // Created on first use with ChannelClassGet's class; nullptr for a
  // missing device.
  TSoundcardDeviceChannels* Channels() const;
  static TSoundcardDeviceChannels* ChannelsOf(const TSoundcardDevice* ADevice);
  TSamplings* Samplings() const { return FSamplings; }

  // --- live state (never stored) ---
  bool Blocked();
  bool Connected() const;
  bool JackReady() const;
  TSoundcardDeviceJackState JackState() const;
  bool Ready() const;
  // Ready and not blocked.
  bool IsAccessible();
  void BlockedRefresh();
  // 1 for the system's default endpoint of its direction, else 0.
  int64_t DefaultRank() const { return FDefaultRank; }

  // Weak links. A hardware endpoint is bound only in place of none (and
  // cleared before another is bound); its identifier must give back ID.
  TkyxSonyx_MeasurementHostEndpoint* HardwareEndpoint() const { return FHardwareEndpoint; }
  void HardwareEndpointSet(TkyxSonyx_MeasurementHostEndpoint* AValue);
  TkyxSonyx_MeasurementHostEndpoint_Software* SoftwareEndpoint() const { return FSoftwareEndpoint; }
  void SoftwareEndpointSet(TkyxSonyx_MeasurementHostEndpoint_Software* AValue);

  // The selected sampling (owned; values are copied in).
  TSampling* Sampling() const { return FSampling; }
  // Selects Samplings' closest match of AValue.
  void SamplingSet(TSampling* AValue);
  void SamplingChanged(TObject* ASender);
  void SamplingsReload();
  bool SamplingSupportedCheck(TSampling* ASampling) const;

  TSoundcardDeviceLevelController* LevelController();
  _tLevelControl* Volume() const { return FVolume; }
  TSteppedRange<double> VolumeRangeGet() const;
  bool VolumeScaleGet(double& AVolumeMin, double& AVolumeMax, double& AVolumeStep) const;
  // With a valid range, the channel's volume goes to the maximum; answers
  // the range's validity.
  bool VolumeMaxCheckForce(int32_t AChannelIndex);
  // Here Volume alone; the input puts its preamp in front.
  virtual std::vector<_tLevelControl*> VolumeControlsGet() const;

  // Mute off, automatic gain by "agc", multiplexer to the endpoint, volume
  // reset; nothing without a software endpoint or its controls. When a
  // multiplexer switches, the path it now leads through is set up as well.
  void SignalPathSetupDefault();

  // The themed icon at the one of CSoundcardDeviceIconSizes nearest ASize
  // (ties take the smaller); loaded once per size.
  IRef<IIcon> IconGet(int32_t ASize);

  void DoStateUpdate(TkyxSonyxworkPath* APath, TSoundcardDeviceEndpointsStateUpdateAction AAction);

  TSoundcardDevices* Owner() const;
  // The card owning the list; nullptr for a missing device or list.
  TSoundcard* Soundcard() const;
  static TSoundcard* SoundcardOf(const TSoundcardDevice* ADevice);

  bool Modified() const { return FModified; }
  void ModifiedSet(bool AValue) { FModified = AValue; }
  // Set by StateRefresh when the device became connected or ready; cleared
  // by the minimum/maximum pass of SignalPathSetupDefault.
  bool VolumeResetRequired() const { return FVolumeResetRequired; }

  // The channel item class: a TSoundcardDeviceChannel descendant.
  virtual TSoundcardDeviceChannelClass ChannelClassGet() const = 0;
  // A render device (the output answers true): the direction in which the
  // endpoint's system information is looked up.
  virtual bool IsOutput() const { return false; }

  // Host controls (used by inputs and outputs).
  // The valid controls of the hardware endpoint's path with that audio
  // property that the software endpoint's path also holds (when it can be
  // enumerated); at most AMax.
  std::vector<TkyxSonyx_MeasurementHostControl*> PathControlsGet(uint32_t AProperty, int32_t AMax) const;
  // The first two volume controls of the path, the one of more steps first.
  std::vector<TkyxSonyx_MeasurementHostControl*> VolumeHostControlsGet() const;
  TkyxSonyx_MeasurementHostControl* VolumeHostControlGet() const;
  // The channel control at AIndex, or the master for -1 (or a control
  // without channel controls); nullptr when none.
  static TkyxSonyx_MeasurementHostChannelControlBase* ChannelControlGet(int32_t AIndex,
                                                                       TkyxSonyx_MeasurementHostControl* AControl);
  TkyxSonyx_MeasurementHostControl_Volume* ChannelVolumeControlResolve(int32_t AIndex) const;
  double ChannelVolumeGet(int32_t AIndex) const;
  void ChannelVolumeSet(int32_t AIndex, double AValue);
  // The same for the switch control AControl (mute, automatic gain): a
  // missing answer is false.
  bool ChannelSwitchGet(TkyxSonyx_MeasurementHostControl* AControl, int32_t AIndex) const;
  void ChannelSwitchSet(TkyxSonyx_MeasurementHostControl* AControl, int32_t AIndex, bool AValue);

  void ChannelsUpdate(TSoundcardDeviceChannels* AChannels);
  // The sound-card list's AcceptDisconnected, false without one.
  bool AcceptDisconnected() const;

protected:
  virtual void AGCControlSetup(TkyxSonyx_MeasurementHostControl_Boolean* AControl);
  virtual void VolumeReset(TkyxSonyx_MeasurementHostControl_Volume* AControl);
  virtual void VolumeMinSet(TkyxSonyx_MeasurementHostControl_Volume* AControl);
  virtual void VolumeMaxSet(TkyxSonyx_MeasurementHostControl_Volume* AControl);

  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

  // Endpoint, pin and jack notifications.
  void EndpointPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                               const std::string& APropertyName);
  void EndpointFreed(TObject* ASender);
  void StateRefresh();
  void EndpointSystemInfoRead();
  std::string InterfaceCaptionBuild() const;
  void MuxSourceSelect(TkyxSonyx_MeasurementHostControl_Mux* AControl);
  // One pass of SignalPathSetupDefault over the path's controls, the last
  // first, skipping those in AVisited and adding the others to it; false
  // when the pass met no new control.
  bool SignalPathControlsSetup(IkyxEnum_MeasurementHostControls* AControls, bool AResetSkipped,
                               std::set<TkyxSonyx_MeasurementHostControl*>& AVisited);
  // The wave formats the pin accepts, probed one by one.
  static void SamplingsBuild(IkyxKSFilterPinIO* AIO, TSamplings* ASamplings);

private:
  // The published reading of Blocked.
  bool BlockedProp() const;
  void EndpointSubscribe(TObject* AEndpoint, bool ASubscribe);
  void HardwareEndpointSubscribe(bool ASubscribe);
  void SoftwareEndpointSubscribe(bool ASubscribe);
  // The pin's jack list and its jacks.
  void JacksSubscribe(bool ASubscribe);
  void JackSubscribe(TObject* AJack);
  void JackUnsubscribe(TObject* AJack);
  void JackFreed(TObject* ASender);
  TkyxSonyx_MeasurementHostEndpoint_Software* SoftwareEndpointForHardwareGet() const;
  void IconRelease();

  std::string FCaption;
  std::string FCategory;
  std::string FIconPath;
  std::string FID;
  std::string FInterfaceCaption;
  mutable TSoundcardDeviceChannels* FChannels = nullptr;
  TSamplings* FSamplings = nullptr;
  TSampling* FSampling = nullptr;
  TSoundcardDeviceLevelController* FLevelController = nullptr;
  _tLevelControl* FVolume = nullptr;

  TkyxSonyx_MeasurementHostEndpoint* FHardwareEndpoint = nullptr;
  TkyxSonyx_MeasurementHostEndpoint_Software* FSoftwareEndpoint = nullptr;
  // The jack list and the jacks the device listens to.
  std::vector<TObject*> FJacks;

  bool FConnectedAnnounced = false;
  bool FReadyAnnounced = false;
  bool FBlockedAnnounced = false;
  TSoundcardDeviceJackState FJackStateAnnounced = sdjsDefault;
  bool FBlockedRead = false;
  int32_t FSamplingsReloadPending = 0;
  // A reload runs: the reloads asked for meanwhile are answered by it.
  bool FSamplingsReloading = false;
  // A reload was asked for while the running one probed the pin.
  bool FSamplingsReloadAgain = false;
  bool FVolumeResetRequired = false;
  // A multiplexer switched during the current setup pass.
  bool FMuxChanged = false;
  int64_t FDefaultRank = 0;
  IRef<IIcon> FIcon;
  int32_t FIconSize = 0;
  bool FModified = false;
};

// The inputs or the outputs of one card.
class TSoundcardDevices : public TkyxRTTI_Object_Collection<TSoundcardDevice> {
  KYX_DECLARE_CLASS(TSoundcardDevices, TkyxRTTI_Object_Default)
public:
  explicit TSoundcardDevices(TkyxPersistent* AOwner = nullptr);
  ~TSoundcardDevices() override;

  TkyxRTTI_PersistentObjectList* Items() const { return FItems; }
  int32_t Count() const { return CountGet(); }
  TSoundcard* Owner() const;

  int32_t CountGet() const override;
  // EListError "List Index out of bounds: %d" outside the devices.
  TSoundcardDevice* ItemGet(int32_t AIndex) const override;
  int32_t IndexOf(TSoundcardDevice* ADevice) const override;
  // A new device of the item class, appended.
  TSoundcardDevice* Add();
  void Clear();
  // The first device whose ID equals AID ignoring case; -1 when none.
  int32_t IndexOfID(const std::string& AID) const;
  bool Find(const std::string& AID, TSoundcardDevice*& ADevice) const;

  bool Modified() const { return FModified; }
  void ModifiedSet(bool AValue) { FModified = AValue; }

  // The device class; answered by the inputs and the outputs.
  virtual TSoundcardDeviceClass ItemClassGet() const = 0;

protected:
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AIndex);

  TkyxRTTI_PersistentObjectList* FItems = nullptr;
  bool FModified = false;
};

template <class T>
T TSoundcardDevice::_tControl<T>::ValueGet(int32_t AChannelIndex) const {
  KYX_ASSERT(FValueGet);
  return FValueGet(AChannelIndex);
}

template <class T>
void TSoundcardDevice::_tControl<T>::ValueSet(int32_t AChannelIndex, T AValue) {
  KYX_ASSERT(FValueSet);
  FValueSet(AChannelIndex, AValue);
}

template <class T>
bool TSoundcardDevice::_tControl<T>::IsValid() const {
  KYX_ASSERT(FIsValidGet);
  return FIsValidGet();
}

}  // namespace kyx
