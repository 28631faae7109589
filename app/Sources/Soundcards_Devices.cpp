/*
 * Ties a stored sound card device to the host's live endpoints and keeps its state, sample
 * formats, channels and level controls in step with them. Binding a hardware endpoint looks up the
 * software endpoint that serves it; property changes of both endpoints and of the jacks then lead
 * to StateRefresh, which announces what differs and starts a format probe when the list is empty
 * or a probe is still owed. A finished probe fills FSamplings, from which the channels are sized
 * and FSampling is chosen; changes of FSampling come back through DoPropertyChanged. Level and
 * switch controls are looked up again on the signal path at each access, and
 * SignalPathSetupDefault walks that path to set defaults. The list class at the end creates the
 * devices and finds them by ID.
 */
#include "app/Sources/Soundcards_Devices.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <set>

#include "app/Sources/Soundcards.h"
#include "app/Sources/SpeakerPositionsDefs.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointControls.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementHostControlKinds.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/KS/ksPinFormatOptionLogs.h"
#include "lib/KS/ksPropertyDescription.h"
#include "lib/KS/ksUser.h"
#include "lib/Math/kyxScaleValues.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/ks/KsEndpointInfo.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MMReg.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TSoundcardDeviceJackState, "sdjsDefault", "sdjsPlugged", "sdjsUnplugged")
KYX_ENUM_TYPEINFO(TSoundcardDeviceEndpointsStateUpdateAction, "sdesuaStore", "sdesuaRestore")

namespace {

// The length of the common prefix of A and B, ASCII letter case ignored.
size_t sdCommonPrefixLength(const std::string& A, const std::string& B) {
  // Counts bytes, not characters. "Line In" and "line out" share "line " and give 5, which is just
  // enough to count as alike in InterfaceCaptionBuild. The casts are needed because std::tolower
  // is undefined for negative char values.
  size_t n = 0;
  while (n < A.size() && n < B.size() &&
         std::tolower(static_cast<unsigned char>(A[n])) == std::tolower(static_cast<unsigned char>(B[n])))
    ++n;
  return n;
}

// AText without leading and trailing blanks (spaces, tabs).
std::string sdTrim(const std::string& AText) {
  const size_t first = AText.find_first_not_of(" \t");
  // Text of blanks alone has no first character to keep; without this exit substr would be called
  // with npos and throw.
  if (first == std::string::npos) return {};
  const size_t last = AText.find_last_not_of(" \t");
  return AText.substr(first, last - first + 1);
}

// The part of a path after its last '\' or ':' (the interface's file name).
std::string sdPathFileName(const std::string& APath) {
  // "a\b:c" gives "c", a path without either separator is returned whole, and one that ends in a
  // separator gives an empty string.
  const size_t pos = APath.find_last_of("\\:");
  return pos == std::string::npos ? APath : APath.substr(pos + 1);
}

// A control without a property description matches no property, so callers can skip the null test.
bool sdAudioPropertyIs(TkyxSonyx_MeasurementHostControl* AControl, uint32_t AProperty) {
  const IRef<IkyxKSPropertyDescription> description = AControl->PropDescriptionGet();
  return description && description->Match(KSPROPSETID_Audio, AProperty);
}

// The control's master (when assigned), then its channel controls in
// order, each checked to be a T.
template <class T, class F>
void sdControlForEach(TkyxSonyx_MeasurementHostControl* AControl, F AProc) {
  // A missing master is skipped, but a control of another type than T is a programming error and
  // trips the assertion. Callers must therefore check the property ID before they choose T.
  auto visit = [&](TkyxSonyx_MeasurementHostChannelControlBase* AChannel) {
    if (AChannel == nullptr) return;
    T* typed = dynamic_cast<T*>(AChannel);
    KYX_ASSERT(typed != nullptr);
    AProc(typed);
  };
  visit(AControl->Master());
  TkyxSonyx_MeasurementHostControlChannels* channels = AControl->ChannelsGet();
  for (int32_t i = 0; i < channels->Count(); ++i) visit(channels->ItemGet(i));
}

// Compares field by field, cbSize excepted, because a driver may hand back the same format with a
// different extension size.
bool sdWaveFormatsEqual(const WAVEFORMATEXTENSIBLE& A, const WAVEFORMATEXTENSIBLE& B) {
  if (A.Format.wFormatTag != B.Format.wFormatTag || A.Format.nChannels != B.Format.nChannels ||
      A.Format.nSamplesPerSec != B.Format.nSamplesPerSec || A.Format.nAvgBytesPerSec != B.Format.nAvgBytesPerSec ||
      A.Format.nBlockAlign != B.Format.nBlockAlign || A.Format.wBitsPerSample != B.Format.wBitsPerSample)
    return false;
  // Valid bits, channel mask and sub-format carry meaning in the extensible form alone. For a
  // plain format tag they may hold anything, so they are not compared.
  if (A.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return true;
  return A.Samples.wValidBitsPerSample == B.Samples.wValidBitsPerSample && A.dwChannelMask == B.dwChannelMask &&
         A.SubFormat == B.SubFormat;
}

// Sets the wave format on the pin and reads it back; the pin is closed
// again. A failure of any kind counts as not supported.
bool sdWaveFormatCheck(IkyxKSFilterPinIO* AIO, const WAVEFORMATEXTENSIBLE& AFormat) {
  // Reading the format back catches a pin that accepts the call but settles on another format.
  bool result = false;
  try {
    result = AIO->WaveFormatSet(AFormat) >= 0 && sdWaveFormatsEqual(AIO->WaveFormatGet(), AFormat);
  } catch (...) {
    result = false;
  }
  // Closing has its own try block so that it also runs after a failed or throwing set. A pin that
  // can't be closed again turns the whole check to false.
  try {
    AIO->Close();
  } catch (...) {
    result = false;
  }
  return result;
}

// Tries one combination on the pin and lists it when the pin takes it. The channel count is
// derived from the mask, so the two can't disagree. Two speakers with 24 valid bits in 32-bit
// samples at 48000 Hz give a block of 2 * 32 / 8 = 8 bytes and 48000 * 8 = 384000 bytes per
// second.
bool sdSamplingTryAdd(IkyxKSFilterPinIO* AIO, TSamplings* AList, uint32_t ARate, TkyxSampleFormat AFormat,
                      uint32_t AMask) {
  const int32_t channels = SpeakerPositionsCount(AMask);
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = static_cast<uint16_t>(channels);
  format.Format.nSamplesPerSec = ARate;
  format.Format.wBitsPerSample = AFormat.BitsPerSample;
  format.Format.nBlockAlign = static_cast<uint16_t>(channels * AFormat.BitsPerSample / 8);
  format.Format.nAvgBytesPerSec = ARate * format.Format.nBlockAlign;
  format.Format.cbSize = static_cast<uint16_t>(sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX));
  format.Samples.wValidBitsPerSample = AFormat.ValidBits;
  format.dwChannelMask = AMask;
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  if (!sdWaveFormatCheck(AIO, format)) return false;
  AList->Add(ARate, AFormat.BitsPerSample, AFormat.ValidBits, SpeakerPositionsFromMask(AMask));
  return true;
}

// Compares position by position, so the same entries in another order count as a difference.
bool sdSamplingsDiffer(const TSamplings* A, const TSamplings* B) {
  if (A->Count() != B->Count()) return true;
  for (int32_t i = 0; i < A->Count(); ++i)
    if (!A->ItemGet(i)->IsEqualTo(B->ItemGet(i))) return true;
  return false;
}

}  // namespace

// --- Level and switch controls -----------------------------------------------------

TSoundcardDevice::_tLevelControl::_tLevelControl(TRangeGet ARangeGet, TValueSet AValueSet, TValueGet AValueGet,
                                                 TValueDefaultGet AValueDefaultGet)
    : FRangeGet(std::move(ARangeGet)),
      FValueDefaultGet(std::move(AValueDefaultGet)),
      FValueGet(std::move(AValueGet)),
      FValueSet(std::move(AValueSet)) {}

// Without a range getter the default-constructed range is returned. With one, its return value
// decides IsValid, and callers must test that before they use the limits.
TSteppedRange<double> TSoundcardDevice::_tLevelControl::RangeGet() const {
  TSteppedRange<double> result;
  if (!FRangeGet) return result;
  result.IsValid = FRangeGet(result.Min, result.Max, result.Step);
  return result;
}

double TSoundcardDevice::_tLevelControl::ValueGet(int32_t AChannelIndex) const {
  KYX_ASSERT(static_cast<bool>(FValueGet));
  return FValueGet(AChannelIndex);
}

void TSoundcardDevice::_tLevelControl::ValueSet(int32_t AChannelIndex, double AValue) {
  KYX_ASSERT(static_cast<bool>(FValueSet));
  FValueSet(AChannelIndex, AValue);
}

// Allows a tenth of a step, since a control may round what was written to it: with a step of 0.5 a
// value within 0.05 counts as equal. Without a valid range hardly any difference is tolerated.
bool TSoundcardDevice::_tLevelControl::IsValueEqualTo(int32_t AChannelIndex, double AValue) const {
  const TSteppedRange<double> range = RangeGet();
  const double tolerance = range.IsValid ? std::abs(range.Step) / 10 : 1e-9;
  return std::abs(ValueGet(AChannelIndex) - AValue) <= tolerance;
}

// A getter supplied by the creator wins; otherwise the default follows from the scale, and is 0
// without one. Scales with steps coarser than 6 start one step up: 0 to 30 in steps of 10 asks for
// 10. Finer scales stay below the maximum by an amount that grows with the span: 24 below for a
// span of 96, 12 below for 50, 6 below for 30, and a twelfth of the span for short ones, so 1
// below for a span of 12.
double TSoundcardDevice::_tLevelControl::ValueDefault() const {
  if (FValueDefaultGet) return FValueDefaultGet();
  const TSteppedRange<double> range = RangeGet();
  if (!range.IsValid) return 0;
  if (range.Step > 6) return range.Limit(range.Step);
  const double span = range.Span();
  if (span > 90) return range.Limit(range.Max - 24);
  if (span > 40) return range.Limit(range.Max - 12);
  if (span > 20) return range.Limit(range.Max - 6);
  return range.Limit(range.Max - span / 12);
}

// --- TSoundcardDevice --------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardDevice) {
  using T = TSoundcardDevice;
  b.Prop("Caption", &T::Caption, &T::CaptionSet);
  b.Prop("Category", &T::Category, &T::CategorySet);
  b.Prop("IconPath", &T::IconPath, &T::IconPathSet);
  b.Prop("ID", &T::ID, &T::IDSet);
  b.Prop("InterfaceCaption", &T::InterfaceCaption, &T::InterfaceCaptionSet);
  b.Prop("Channels", &T::Channels);
  b.Prop("Samplings", &T::Samplings);
  // This and the following states are worked out from the bound endpoints, so they are published
  // for observers but not stored with the device.
  b.Prop("Blocked", &T::BlockedProp).Stored(false);
  b.Prop("Connected", &T::Connected).Stored(false);
  b.Prop("JackReady", &T::JackReady).Stored(false);
  b.Prop("JackState", &T::JackState).Stored(false);
  b.Prop("Ready", &T::Ready).Stored(false);
}

// The level control's callbacks capture this device, so the control must not be used after the
// device is gone. The destructor deletes it.
TSoundcardDevice::TSoundcardDevice(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {
  FVolume = new _tLevelControl([this](double& AMin, double& AMax, double& AStep) {
    return VolumeScaleGet(AMin, AMax, AStep);
  },
                               [this](int32_t AIndex, double AValue) { ChannelVolumeSet(AIndex, AValue); },
                               [this](int32_t AIndex) { return ChannelVolumeGet(AIndex); });
  FSamplings = Create<TSamplings>(this);
  // The selection's changes reach the device as its owner (DoPropertyChanged).
  FSampling = Create<TSampling>(this);
}

// Deletes what the device created itself. The endpoints are merely referenced and were let go in
// BeforeDestruction. Channels and level controller are created on demand; deleting a null pointer
// does nothing.
TSoundcardDevice::~TSoundcardDevice() {
  delete FSampling;
  delete FSamplings;
  delete FChannels;
  delete FVolume;
  delete FLevelController;
}

// Unsubscribing has to come before the pointers are cleared, because the subscribe helpers work on
// the fields and do nothing on null. The fields are set directly, since the setters would end in
// StateRefresh and could announce changes or start a probe.
void TSoundcardDevice::BeforeDestruction() {
  // The endpoints let go silently: a device being destroyed announces nothing.
  SoftwareEndpointSubscribe(false);
  FSoftwareEndpoint = nullptr;
  HardwareEndpointSubscribe(false);
  FHardwareEndpoint = nullptr;
  IconRelease();
  inherited::BeforeDestruction();
}

void TSoundcardDevice::CaptionSet(const std::string& AValue) { PropertyUpdate("Caption", FCaption, AValue); }

void TSoundcardDevice::CategorySet(const std::string& AValue) { PropertyUpdate("Category", FCategory, AValue); }

// The cached icon is dropped before the new path is announced. IconGet compares just the size with
// its cache, so a listener asking for the icon during the announcement would otherwise get the one
// of the old path.
void TSoundcardDevice::IconPathSet(const std::string& AValue) {
  if (AValue == FIconPath) return;
  IconRelease();
  PropertyUpdate("IconPath", FIconPath, AValue);
}

void TSoundcardDevice::IDSet(const std::string& AValue) { PropertyUpdate("ID", FID, AValue); }

void TSoundcardDevice::InterfaceCaptionSet(const std::string& AValue) {
  PropertyUpdate("InterfaceCaption", FInterfaceCaption, AValue);
}

// Created on first access, which may come through a const method; hence the const_cast for the
// owner. The class comes from ChannelClassGet.
TSoundcardDeviceChannels* TSoundcardDevice::Channels() const {
  if (FChannels == nullptr) {
    auto* self = const_cast<TSoundcardDevice*>(this);
    FChannels = Create<TSoundcardDeviceChannels>(self, ChannelClassGet());
  }
  return FChannels;
}

TSoundcardDeviceChannels* TSoundcardDevice::ChannelsOf(const TSoundcardDevice* ADevice) {
  return ADevice != nullptr ? ADevice->Channels() : nullptr;
}

// Changes made while notifications are locked, or during destruction, don't mark the device as
// modified.
void TSoundcardDevice::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  TkyxPropertyChangeNotifications* notifications = PropertyChangeNotificationsExisting();
  if (!InDestroy() && (notifications == nullptr || !notifications->Locked())) FModified = true;
  inherited::DoPropertyChanged(AInitiator, APropertyName);
  // FSampling is owned by this device, so its changes arrive here with FSampling as the initiator.
  // The null test keeps a change without an initiator from matching an FSampling that doesn't
  // exist yet.
  if (AInitiator != nullptr && AInitiator == FSampling) SamplingChanged(FSampling);
}

// No owner is a legal state and gives nullptr, whereas an owner of another class is an error and
// throws.
TSoundcardDevices* TSoundcardDevice::Owner() const {
  TkyxPersistent* owner = inherited::Owner();
  if (owner == nullptr) return nullptr;
  auto* devices = dynamic_cast<TSoundcardDevices*>(owner);
  if (devices == nullptr) throw EInvalidCast("Invalid class typecast");
  return devices;
}

TSoundcard* TSoundcardDevice::Soundcard() const {
  TSoundcardDevices* devices = Owner();
  return devices != nullptr ? devices->Owner() : nullptr;
}

TSoundcard* TSoundcardDevice::SoundcardOf(const TSoundcardDevice* ADevice) {
  return ADevice != nullptr ? ADevice->Soundcard() : nullptr;
}

// Goes from the device through its list and its card to the collection of cards. A device outside
// such a chain does not accept disconnected hardware.
bool TSoundcardDevice::AcceptDisconnected() const {
  TSoundcard* card = Soundcard();
  TSoundcards* cards = card != nullptr ? card->Owner() : nullptr;
  return cards != nullptr && cards->AcceptDisconnected();
}

// The collection of cards does the work; a device that isn't part of one silently does nothing.
void TSoundcardDevice::DoStateUpdate(TkyxSonyxworkPath* APath, TSoundcardDeviceEndpointsStateUpdateAction AAction) {
  TSoundcard* card = Soundcard();
  TSoundcards* cards = card != nullptr ? card->Owner() : nullptr;
  if (cards != nullptr) cards->DeviceStateUpdate(this, APath, AAction);
}

// --- Endpoints ---------------------------------------------------------------------

// Property changes and the free notification of an endpoint.
void TSoundcardDevice::EndpointSubscribe(TObject* AEndpoint, bool ASubscribe) {
  // Both notifications are added and removed together. Without the free notification the device
  // would keep a dangling pointer once the host deletes an endpoint.
  if (AEndpoint == nullptr) return;
  if (ASubscribe) {
    PropertyChangeNotificationAddTo(AEndpoint,
                                    TkyxPropertyChangeNotifyEvent::Of(this, &TSoundcardDevice::EndpointPropertyChanged));
    FreeNotificationAddTo(AEndpoint, TNotifyEvent::Of(this, &TSoundcardDevice::EndpointFreed));
  } else {
    PropertyChangeNotificationRemoveFrom(AEndpoint, this);
    FreeNotificationRemoveFrom(AEndpoint, this);
  }
}

// The jacks belong to the hardware endpoint's pin, so they are followed and released together with
// it. This must be called while FHardwareEndpoint still points to the endpoint in question.
void TSoundcardDevice::HardwareEndpointSubscribe(bool ASubscribe) {
  if (FHardwareEndpoint == nullptr) return;
  EndpointSubscribe(FHardwareEndpoint, ASubscribe);
  JacksSubscribe(ASubscribe);
}

void TSoundcardDevice::SoftwareEndpointSubscribe(bool ASubscribe) { EndpointSubscribe(FSoftwareEndpoint, ASubscribe); }

// FJacks records what is subscribed, which makes a repeated call for the same object harmless. It
// holds single jacks as well as the pin's jack list, hence the plain TObject pointer.
void TSoundcardDevice::JackSubscribe(TObject* AJack) {
  if (std::find(FJacks.begin(), FJacks.end(), AJack) != FJacks.end()) return;
  PropertyChangeNotificationAddTo(AJack,
                                  TkyxPropertyChangeNotifyEvent::Of(this, &TSoundcardDevice::EndpointPropertyChanged));
  FreeNotificationAddTo(AJack, TNotifyEvent::Of(this, &TSoundcardDevice::JackFreed));
  FJacks.push_back(AJack);
}

// Objects that aren't recorded are ignored, so the call is valid for a jack that was never
// subscribed.
void TSoundcardDevice::JackUnsubscribe(TObject* AJack) {
  auto it = std::find(FJacks.begin(), FJacks.end(), AJack);
  if (it == FJacks.end()) return;
  FJacks.erase(it);
  PropertyChangeNotificationRemoveFrom(AJack, this);
  FreeNotificationRemoveFrom(AJack, this);
}

// The sender is being destroyed, so it is just forgotten here; nothing is called on it.
void TSoundcardDevice::JackFreed(TObject* ASender) {
  auto it = std::find(FJacks.begin(), FJacks.end(), ASender);
  if (it != FJacks.end()) FJacks.erase(it);
}

void TSoundcardDevice::JacksSubscribe(bool ASubscribe) {
  // Works from the recorded objects instead of the pin's present jacks, so it also releases jacks
  // that have left the pin since. The loop ends because JackUnsubscribe removes the entry it is
  // given.
  if (!ASubscribe) {
    while (!FJacks.empty()) JackUnsubscribe(FJacks.back());
    return;
  }
  TkyxSonyx_MeasurementHostDevicePin* pin = FHardwareEndpoint != nullptr ? FHardwareEndpoint->AssociatedPin() : nullptr;
  if (pin == nullptr) return;
  TkyxSonyx_MeasurementHostDevicePinJacks* jacks = pin->JacksGet();
  // The list itself is subscribed too, since it reports jacks that are added or extracted later
  // on.
  JackSubscribe(jacks);
  for (int32_t i = 0; i < jacks->Count(); ++i) JackSubscribe(jacks->ItemGet(i));
}

// A missing hardware endpoint or software pin gives nullptr. Once there is a software pin, though,
// the host must know a software endpoint for it, which the assertion insists on.
TkyxSonyx_MeasurementHostEndpoint_Software* TSoundcardDevice::SoftwareEndpointForHardwareGet() const {
  if (FHardwareEndpoint == nullptr) return nullptr;
  TkyxSonyx_MeasurementHostDevicePin* softwarePin = FHardwareEndpoint->SoftwarePinGet();
  if (softwarePin == nullptr) return nullptr;
  TkyxSonyx_MeasurementHostConfiguration* host = FHardwareEndpoint->Host();
  KYX_ASSERT(host != nullptr);
  TkyxSonyx_MeasurementHostEndpoint* endpoint = host->EndpointsGet()->ByPinGet(softwarePin);
  auto* result = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint_Software*>(endpoint);
  KYX_ASSERT(result != nullptr);
  return result;
}

// Binds or releases the hardware endpoint and, with it, the software endpoint. Swapping one
// endpoint directly for another is not allowed: callers pass nullptr first. Setting the endpoint
// that is already bound does nothing.
void TSoundcardDevice::HardwareEndpointSet(TkyxSonyx_MeasurementHostEndpoint* AValue) {
  if (AValue == FHardwareEndpoint) return;
  // A bound endpoint is cleared before another one is bound.
  KYX_ASSERT((FHardwareEndpoint == nullptr) != (AValue == nullptr));
  if (AValue != nullptr) {
    TkyxSonyx_MeasurementHostDevicePin* pin = AValue->AssociatedPin();
    KYX_ASSERT(pin != nullptr && pin->InterfaceGet() != nullptr);
    // The stored ID decides which pin this device stands for, so it has to be set before binding.
    // Letter case is ignored.
    KYX_ASSERT(SameText(SoundcardDeviceIdOfPin(pin), FID));
  }
  // The software endpoint goes first because it depends on the hardware endpoint, and the
  // unsubscription must still find the old pointer in the field.
  if (FHardwareEndpoint != nullptr) {
    SoftwareEndpointSet(nullptr);
    HardwareEndpointSubscribe(false);
  }
  // Assigned before the calls below, as they read the field: EndpointSystemInfoRead and
  // SoftwareEndpointSet both assert that it is set.
  FHardwareEndpoint = AValue;
  if (FHardwareEndpoint != nullptr) {
    EndpointSystemInfoRead();
    HardwareEndpointSubscribe(true);
    SoftwareEndpointSet(SoftwareEndpointForHardwareGet());
    CaptionSet(FHardwareEndpoint->FriendlyNameGet());
    CategorySet(FHardwareEndpoint->AssociatedPin()->CategoryGet());
    // SoftwareEndpointSet already built this caption, but with the previous FCaption. The build
    // compares names with FCaption, so it is repeated after CaptionSet.
    if (FSoftwareEndpoint != nullptr) InterfaceCaptionSet(InterfaceCaptionBuild());
  }
  StateRefresh();
}

// Binds, replaces or releases the software endpoint. Unlike the hardware endpoint it may be
// swapped directly, as happens when the hardware endpoint reports another software pin.
void TSoundcardDevice::SoftwareEndpointSet(TkyxSonyx_MeasurementHostEndpoint_Software* AValue) {
  if (AValue == FSoftwareEndpoint) return;
  // With the debug parameter, replacing one endpoint by another is reported with both names and
  // addresses. First binding and release are not.
  if (FSoftwareEndpoint != nullptr && AValue != nullptr && TCommandLineParam::Create("debug")) {
    char oldAddress[32];
    char newAddress[32];
    std::snprintf(oldAddress, sizeof(oldAddress), "%p", static_cast<void*>(FSoftwareEndpoint));
    std::snprintf(newAddress, sizeof(newAddress), "%p", static_cast<void*>(AValue));
    const Exception report(FInterfaceCaption + " - " + FCaption + ": SW endpoint reset " +
                           FSoftwareEndpoint->FriendlyNameGet() + "(" + oldAddress + ") -> " +
                           AValue->FriendlyNameGet() + "(" + newAddress + ")");
    ApplicationExceptionReport(report);
  }
  if (AValue != nullptr) {
    // The software endpoint serves the hardware endpoint's streaming pin.
    KYX_ASSERT(FHardwareEndpoint != nullptr);
    KYX_ASSERT(AValue->AssociatedPin() == FHardwareEndpoint->SoftwarePinGet());
  }
  SoftwareEndpointSubscribe(false);
  FSoftwareEndpoint = AValue;
  if (FSoftwareEndpoint != nullptr) {
    SoftwareEndpointSubscribe(true);
    // Probing opens the pin for many formats, so with the fast check on, a list that already has
    // entries is kept as it is. An empty list is probed in either case.
    if (FSoftwareEndpoint->IsPinConnected() && (!KSPinIOInitFastCheck() || FSamplings->Count() == 0))
      SamplingsReload();
    // When no probe has produced channels, the endpoint's own channel counts serve as a fallback.
    if (Channels()->Count() == 0) ChannelsUpdate(Channels());
    InterfaceCaptionSet(InterfaceCaptionBuild());
  }
  StateRefresh();
}

void TSoundcardDevice::EndpointPropertyChanged(TObject* ASender, TObject*, TObject* AInitiator,
                                               const std::string& APropertyName) {
  // Routes the news of both endpoints and of the jacks. During destruction nothing may be rebound
  // or announced.
  if (InDestroy()) return;
  // Another software pin means another software endpoint. SoftwareEndpointSet refreshes the state
  // itself when the endpoint differs, so nothing is left to do here.
  if (APropertyName == "SoftwarePin" && FHardwareEndpoint != nullptr && ASender == FHardwareEndpoint) {
    SoftwareEndpointSet(SoftwareEndpointForHardwareGet());
    return;
  }
  // Additions and extractions are reported with the jack itself as the initiator, which keeps
  // FJacks in step with the pin. Of a jack's other properties two can affect JackState, and the
  // rest are ignored.
  if (auto* jack = dynamic_cast<TkyxSonyx_MeasurementHostDevicePinJack*>(AInitiator)) {
    if (APropertyName == "ItemAdded") {
      JackSubscribe(jack);
    } else if (APropertyName == "ItemExtracted") {
      JackUnsubscribe(jack);
    } else if (APropertyName != "IsConnected" && APropertyName != "PortConnection") {
      return;
    }
    StateRefresh();
    return;
  }
  // From the endpoints themselves, just these two properties lead to a refresh.
  if ((APropertyName == "IsPinConnected" || APropertyName == "Status") && ASender != nullptr &&
      (ASender == FHardwareEndpoint || ASender == FSoftwareEndpoint))
    StateRefresh();
}

// The endpoint is going away, so its pointer is cleared without unsubscribing. The refresh
// afterwards lets observers see the device as no longer connected or ready.
void TSoundcardDevice::EndpointFreed(TObject* ASender) {
  if (ASender == nullptr) return;
  if (ASender == FSoftwareEndpoint) {
    FSoftwareEndpoint = nullptr;
  } else if (ASender == FHardwareEndpoint) {
    FHardwareEndpoint = nullptr;
  } else {
    return;
  }
  if (!InDestroy()) StateRefresh();
}

// --- Live states -------------------------------------------------------------------

void TSoundcardDevice::StateRefresh() {
  // Compares the live states with those last announced and announces the differences. Both states
  // are read first, so that the test for a volume reset still sees the old announced values.
  const bool connected = Connected();
  const bool ready = Ready();
  // A device that has just become connected or ready may have its volume controls at unknown
  // settings. The flag makes the next SignalPathSetupDefault run its sweep from minimum to
  // maximum.
  if ((connected && !FConnectedAnnounced) || (ready && !FReadyAnnounced)) FVolumeResetRequired = true;
  PropertyUpdate("Connected", FConnectedAnnounced, connected);
  PropertyUpdate("JackState", FJackStateAnnounced, JackState());
  PropertyUpdate("Ready", FReadyAnnounced, ready);
  BlockedRefresh();
  // A pending count above 0 marks a probe that could not run or was overtaken by a change. It is
  // tried again at each refresh until it succeeds.
  if (FSamplings->Count() == 0 || FSamplingsReloadPending > 0) SamplingsReload();
}

bool TSoundcardDevice::Connected() const { return FHardwareEndpoint != nullptr && FHardwareEndpoint->IsPinConnected(); }

// Needs the software endpoint, because it carries the stream; Connected looks at the hardware
// side.
bool TSoundcardDevice::Ready() const { return FSoftwareEndpoint != nullptr && FSoftwareEndpoint->IsIOAvailable(); }

bool TSoundcardDevice::Blocked() {
  // Without hardware nothing can hold the device's stream: what was last
  // read belongs to an endpoint that is no longer bound.
  if (FHardwareEndpoint == nullptr) {
    FBlockedRead = false;
    return false;
  }
  // The endpoint can't be asked while it isn't ready, so the last announced answer stands.
  if (!Ready()) return FBlockedAnnounced;
  const bool live = FSoftwareEndpoint->IsBlocked();
  if (live != FBlockedRead) {
    // Stored before the reactions below, because SamplingsReload calls IsAccessible and so enters
    // this method again. With the old value still in place, the nested call would take the same
    // change for a new one and announce it as well.
    FBlockedRead = live;
    // While the stream was held by someone else it could not be probed. As soon as it is free,
    // formats and channels that are still missing are fetched.
    if (!live) {
      if (FSamplings->Count() == 0) SamplingsReload();
      if (Channels()->Count() == 0) ChannelsUpdate(Channels());
    }
    PropertyChanged("Blocked");
  }
  return live;
}

// The published getter is const, but reading the state may announce a change and start a probe,
// hence the cast.
bool TSoundcardDevice::BlockedProp() const { return const_cast<TSoundcardDevice*>(this)->Blocked(); }

// FBlockedRead is what the endpoint said last, FBlockedAnnounced what a refresh announced last.
// The latter is also the answer Blocked gives while the stream isn't ready.
void TSoundcardDevice::BlockedRefresh() {
  const bool blocked = Blocked();
  PropertyUpdate("Blocked", FBlockedAnnounced, blocked);
}

// Readiness is tested first: Blocked reports an old value for a stream that isn't ready, and its
// answer would mean nothing here.
bool TSoundcardDevice::IsAccessible() { return Ready() && !Blocked(); }

// One connected jack is enough for plugged. A pin with jack entries, none of them a connected
// jack, counts as unplugged.
TSoundcardDeviceJackState TSoundcardDevice::JackState() const {
  TkyxSonyx_MeasurementHostDevicePin* pin = FHardwareEndpoint != nullptr ? FHardwareEndpoint->AssociatedPin() : nullptr;
  if (pin == nullptr) return FJackStateAnnounced;
  TkyxSonyx_MeasurementHostDevicePinJacks* jacks = pin->JacksExisting();
  if (jacks != nullptr && jacks->Count() > 0) {
    for (int32_t i = 0; i < jacks->Count(); ++i) {
      TkyxSonyx_MeasurementHostDevicePinJack* jack = jacks->ItemGet(i);
      if (jack->PortIsJack() && jack->IsConnectedGet()) return sdjsPlugged;
    }
    return sdjsUnplugged;
  }
  // Without jack entries nothing can confirm that something is plugged in, so an announced plugged
  // state falls back to unplugged. The default and unplugged states stay as they are.
  return FJackStateAnnounced == sdjsPlugged ? sdjsUnplugged : FJackStateAnnounced;
}

// The default state passes as well, so a device without jack information can still be used.
bool TSoundcardDevice::JackReady() const { return Ready() && JackState() != sdjsUnplugged; }

// --- System information, captions, icon --------------------------------------------

void TSoundcardDevice::EndpointSystemInfoRead() {
  // Needs a hardware endpoint whose pin belongs to an interface with a device. When the system has
  // no information, the icon path and the rank keep their earlier values.
  KYX_ASSERT(FHardwareEndpoint != nullptr);
  TkyxSonyx_MeasurementHostDevicePin* pin = FHardwareEndpoint->AssociatedPin();
  KYX_ASSERT(pin != nullptr);
  TkyxSonyx_MeasurementHostDeviceInterface* iface = pin->InterfaceGet();
  KYX_ASSERT(iface != nullptr && iface->Device() != nullptr);
  TKsEndpointInfo info;
  if (!ks::KsEndpointInfoGet(iface->DevicePath(), pin->KSPinIdGet(), IsOutput() ? kefRender : kefCapture, info))
    return;
  // IconGet insists on a resource number after a comma, so one is added. A missing icon name
  // clears the path.
  IconPathSet(info.IconName.empty() ? std::string() : info.IconName + ",0");
  FDefaultRank = info.DefaultRank;
}

std::string TSoundcardDevice::InterfaceCaptionBuild() const {
  // Prefers a numbered device's display name, then the software interface's name, then the
  // hardware interface's name. The software name gives way to the device name when it belongs to
  // another interface and begins like the endpoint's caption, since the two captions would then
  // say the same thing.
  if (FHardwareEndpoint == nullptr || FHardwareEndpoint->AssociatedPin() == nullptr) return "(n/a)";
  TkyxSonyx_MeasurementHostDeviceInterface* iface = FHardwareEndpoint->AssociatedPin()->InterfaceGet();
  if (iface == nullptr) return "(n/a)";
  TkyxSonyx_MeasurementHostDevice* device = iface->Device();
  const std::string deviceName = device != nullptr ? device->DisplayNameGet() : std::string();
  std::string result;
  if (device != nullptr && device->DisplayNumber() != 0) {
    result = deviceName;
  } else if (FSoftwareEndpoint != nullptr && FSoftwareEndpoint->AssociatedPin() != nullptr &&
             FSoftwareEndpoint->AssociatedPin()->InterfaceGet() != nullptr) {
    TkyxSonyx_MeasurementHostDeviceInterface* softwareInterface = FSoftwareEndpoint->AssociatedPin()->InterfaceGet();
    result = softwareInterface->DisplayNameGet();
    if (sdCommonPrefixLength(result, FCaption) >= 5 && softwareInterface != iface) result = deviceName;
  }
  if (result.empty()) result = iface->DisplayNameGet();
  // A short name that doesn't resemble the device's is completed by it. "USB Audio" has 9 bytes
  // and shares no prefix with "Desk Mixer", so the result is "USB Audio - Desk Mixer"; a name of
  // 16 bytes or more stays alone.
  if (device != nullptr && sdCommonPrefixLength(deviceName, result) < 5 && result.size() < 16)
    result += " - " + deviceName;
  return result;
}

// The size is cleared along with the icon, because the two together describe the cache entry.
void TSoundcardDevice::IconRelease() {
  FIcon = nullptr;
  FIconSize = 0;
}

// Returns the icon in the listed size nearest to ASize, or nothing when the path is empty,
// malformed or can't be loaded. One icon in one size is cached, so alternating between two sizes
// loads it anew each time.
IRef<IIcon> TSoundcardDevice::IconGet(int32_t ASize) {
  if (FIconPath.empty()) return {};
  const std::vector<int32_t> sizes(std::begin(CSoundcardDeviceIconSizes), std::end(CSoundcardDeviceIconSizes));
  const int32_t size = NearestValueGetInt(ASize, sizes);
  if (FIcon && FIconSize == size) return FIcon;
  IconRelease();
  const size_t comma = FIconPath.find(',');
  if (comma == std::string::npos) return {};
  // Blanks around the name and one pair of enclosing quotes are removed: a path of "lib.dll" in
  // quotes followed by ", -101" gives lib.dll and the number text -101.
  std::string name = sdTrim(FIconPath.substr(0, comma));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  // The part after the comma must be a whole number; anything else names no icon.
  const std::string resource = sdTrim(FIconPath.substr(comma + 1));
  int64_t number = 0;
  const char* first = resource.data();
  const char* last = first + resource.size();
  // std::from_chars accepts a leading minus but no plus, so the plus is skipped by hand.
  if (first != last && *first == '+') ++first;
  const auto parsed = std::from_chars(first, last, number);
  // Checking that parsing reached the end rejects text such as "12x", of which from_chars would
  // accept the 12.
  if (resource.empty() || parsed.ec != std::errc() || parsed.ptr != last) return {};
  IRef<IIcon> icon = IconLoad(name, size);
  // A failed load isn't cached, so the next call tries again.
  if (!icon) return {};
  FIcon = icon;
  FIconSize = size;
  return FIcon;
}

// --- Channels and samplings --------------------------------------------------------

void TSoundcardDevice::ChannelsUpdate(TSoundcardDeviceChannels* AChannels) {
  KYX_ASSERT(AChannels != nullptr);
  // The formats found by a probe take precedence, then the software endpoint's connected channels,
  // then its channel count. The hardware endpoint's count is used just when disconnected hardware
  // is accepted.
  int32_t count = FSamplings->ChannelCountMax();
  if (count == 0 && FSoftwareEndpoint != nullptr) {
    count = FSoftwareEndpoint->Channels_ConnectedCountGet();
    if (count == 0) count = FSoftwareEndpoint->Channels_CountGet();
  }
  if (count == 0 && FHardwareEndpoint != nullptr && AcceptDisconnected())
    count = FHardwareEndpoint->Channels_CountGet();
  // An unknown count leaves the channels alone instead of removing them. Otherwise channels are
  // added or removed at the end, so those that remain keep their index and settings.
  if (count <= 0 || count == AChannels->Count()) return;
  while (AChannels->Count() < count) AChannels->AddNew();
  while (AChannels->Count() > count) AChannels->Items()->Delete(AChannels->Count() - 1);
}

void TSoundcardDevice::SamplingsReload() {
  // One probe at a time. A reload asked for while one runs is remembered:
  // finding the stream let go (Blocked) before the probe starts costs
  // nothing more, and the endpoint's news while the pin is probed (its
  // state, its status) are answered by the running probe unless the
  // stream it probed is no longer the device's or can no longer be reached.
  if (FSamplingsReloading) {
    FSamplingsReloadAgain = true;
    return;
  }
  FSamplingsReloading = true;
  // Clears both flags on any way out, including the early returns and an exception. A running flag
  // left set would block later probes for good.
  struct TReloadEnd {
    bool& Running;
    bool& Again;
    ~TReloadEnd() {
      Running = false;
      Again = false;
    }
  } reloadEnd{FSamplingsReloading, FSamplingsReloadAgain};
  // A stream that changed under the probe is probed once more; one that
  // changes again is left to the next refresh.
  for (int32_t pass = 0; pass < 2; ++pass) {
    // The probe is owed now: StateRefresh sees the count above 0 and calls again. How large the
    // count has grown doesn't matter.
    if (!IsAccessible()) {
      ++FSamplingsReloadPending;
      return;
    }
    // Remembered so that the test after the probe can tell whether the device was given another
    // stream in the meantime.
    TkyxSonyx_MeasurementHostEndpoint_Software* probed = FSoftwareEndpoint;
    TkyxSonyx_MeasurementHostDevicePin* pin = probed->AssociatedPin();
    KYX_ASSERT(pin != nullptr);
    IRef<IkyxKSFilterPin> ksPin = pin->KSPinGet();
    IRef<IkyxKSFilterPinIO> io = ksPin ? ksPin->IOGet() : IRef<IkyxKSFilterPinIO>();
    // Cleared after IsAccessible, which may itself have asked for a reload through Blocked, and
    // right before the probe, so that the flag stands for news that came during it.
    FSamplingsReloadAgain = false;
    if (io) SamplingsBuild(io.get(), FSamplings);
    // Channels come before the selection, because SamplingSet hands the speaker positions on to
    // them.
    ChannelsUpdate(Channels());
    SamplingSet(FSamplings->ClosestGet(FSampling));
    if (!FSamplingsReloadAgain) break;
    if (FSoftwareEndpoint == probed) {
      // The news came from the stream just probed: the list stands unless
      // the stream was taken (or left) meanwhile.
      if (IsAccessible()) break;
      FSamplingsReloadPending = 1;
      return;
    }
    // The stream was replaced during the second try as well. Leaving the probe to the next refresh
    // keeps a stream that changes constantly from holding up the caller.
    if (pass == 1) {
      FSamplingsReloadPending = 1;
      return;
    }
  }
  FSamplingsReloadPending = 0;
}

void TSoundcardDevice::SamplingsBuild(IkyxKSFilterPinIO* AIO, TSamplings* ASamplings) {
  const std::vector<uint32_t> rates = AIO->SampleRateOptionsEnum();
  // A pin that names no rates teaches nothing, so the present list is kept rather than emptied.
  if (rates.empty()) return;
  // Collected in a separate list, so that ASamplings changes once at the end instead of entry by
  // entry.
  std::unique_ptr<TSamplings> list(Create<TSamplings>(nullptr));
  // Each format tried may change a tag option's status twice; the pin's log
  // is written once for the whole probe.
  TkyxKSFilterPinStreamFormatTagOptionLogSaveBatch logBatch;
  // Every try opens, formats and closes the pin; its observers (the host
  // configuration's pin, endpoint and topology) hear once, at the end, what
  // differs from before the probe instead of reacting to every try.
  TkyxKSFilterPinIO_ProbeBatch probeBatch(AIO);
  // Rates below 44100 are left out unless the pin has no others: 8000, 44100 and 48000 keep the
  // last two, whereas 8000 and 16000 are both kept.
  const bool lowOnly = std::all_of(rates.begin(), rates.end(), [](uint32_t r) { return r < 44100; });
  for (const uint32_t rate : rates) {
    if (!lowOnly && rate < 44100) continue;
    const std::vector<int32_t> counts = AIO->ChannelCountOptionsEnum(rate);
    for (const int32_t count : counts) {
      // Mono is dropped when the pin offers other channel counts at this rate, and stays when it
      // is the sole choice.
      if (count == 1 && counts.size() > 1) continue;
      if (count <= 0) continue;
      const std::vector<TkyxSampleFormat> formats = AIO->SampleFormatOptionsEnum(rate, count);
      // Each known speaker arrangement with this number of channels is tried, as a pin may accept
      // one mask and refuse another. For a count without a known arrangement the first speakers in
      // order are assumed.
      std::vector<uint32_t> masks;
      for (int32_t row = 0; row < CSpeakerPositionsConfigCount; ++row) {
        const TSpeakerPositionsConfig& config = SpeakerPositionsConfigGet(row);
        if (config.ChannelCount == count) masks.push_back(config.Mask);
      }
      if (masks.empty()) masks.push_back(SpeakerPositionsFirstN(count));
      bool added = false;
      for (const TkyxSampleFormat format : formats) {
        // Formats that don't state their valid bits are held back for the second loop. They are
        // tried, with the plain first-N mask, when no format with stated bits was accepted for
        // this rate and count.
        if (format.ValidBits == 0) continue;
        for (const uint32_t mask : masks)
          if (sdSamplingTryAdd(AIO, list.get(), rate, format, mask)) added = true;
      }
      if (added) continue;
      for (const TkyxSampleFormat format : formats)
        if (format.ValidBits == 0) sdSamplingTryAdd(AIO, list.get(), rate, format, SpeakerPositionsFirstN(count));
    }
  }
  // An unchanged result leaves ASamplings untouched, so its observers hear nothing. Both batches
  // are still open here, which means the new list is in place before they end.
  if (sdSamplingsDiffer(list.get(), ASamplings)) ASamplings->Assign(list.get());
}

// Asks about rate and sample format; the speaker positions play no part. Without a sampling or a
// software endpoint nothing is supported.
bool TSoundcardDevice::SamplingSupportedCheck(TSampling* ASampling) const {
  if (ASampling == nullptr || FSoftwareEndpoint == nullptr) return false;
  return FSoftwareEndpoint->StreamFormat_SupportedCheck(ASampling->SampleRate(), ASampling->SampleFormat());
}

void TSoundcardDevice::SamplingSet(TSampling* AValue) {
  if (AValue == nullptr) return;
  // An unchanged selection is still passed to the channels, because ChannelsUpdate may have added
  // or removed some since.
  if (FSampling->IsEqualTo(AValue)) {
    Channels()->SpeakerPositionsSet(FSampling->SpeakerPositions());
    return;
  }
  // What was asked for may not be on offer, so the nearest listed entry is taken. An empty result
  // leaves the selection as it is.
  TSampling* closest = FSamplings->ClosestGet(AValue);
  if (closest == nullptr || FSampling->IsEqualTo(closest)) return;
  // Values are copied into the device's own object, which stays the same for its observers. Its
  // change notification arrives in DoPropertyChanged and continues in SamplingChanged.
  FSampling->Assign(closest);
}

void TSoundcardDevice::SamplingChanged(TObject*) {
  // The channels are updated before the announcement, so a listener finds speaker positions that
  // match the new sampling.
  if (InDestroy()) return;
  Channels()->SpeakerPositionsSet(FSampling->SpeakerPositions());
  PropertyChanged("Sampling");
}

TSoundcardDeviceLevelController* TSoundcardDevice::LevelController() {
  if (FLevelController == nullptr) FLevelController = Create<TSoundcardDeviceLevelController>(this);
  return FLevelController;
}

// --- Host controls -----------------------------------------------------------------

std::vector<TkyxSonyx_MeasurementHostControl*> TSoundcardDevice::PathControlsGet(uint32_t AProperty,
                                                                                 int32_t AMax) const {
  // Collects up to AMax valid controls for the property, in the order of the hardware endpoint's
  // enumeration.
  std::vector<TkyxSonyx_MeasurementHostControl*> result;
  IRef<IkyxEnum_MeasurementHostControls> controls;
  if (FHardwareEndpoint == nullptr || !FHardwareEndpoint->ControlsEnum(controls) || !controls) return result;
  IRef<IkyxEnum_MeasurementHostControls> softwareControls;
  const bool softwareKnown =
      FSoftwareEndpoint != nullptr && FSoftwareEndpoint->ControlsEnum(softwareControls) && softwareControls;
  for (int32_t i = 0; i < controls->CountGet() && static_cast<int32_t>(result.size()) < AMax; ++i) {
    TkyxSonyx_MeasurementHostControl* control = controls->ItemGet(i);
    if (!control->IsValidGet() || !sdAudioPropertyIs(control, AProperty)) continue;
    // A control counts when it lies on the path of both endpoints; one that leads to another
    // stream is left out. If the software endpoint can't list its controls, the hardware
    // endpoint's list stands alone.
    if (softwareKnown && !softwareControls->Contains(control)) continue;
    result.push_back(control);
  }
  return result;
}

std::vector<TkyxSonyx_MeasurementHostControl*> TSoundcardDevice::VolumeHostControlsGet() const {
  // Of two volume controls in series the finer one comes first, since VolumeHostControlGet takes
  // the front one as the device's volume. A control from 0 to 30 in steps of 10 has 3 steps, one
  // from -34.5 to 12 in steps of 1.5 has 31, so the latter moves to the front.
  std::vector<TkyxSonyx_MeasurementHostControl*> result = PathControlsGet(CSoundcardDeviceAudioProperty_Volume, 2);
  if (result.size() == 2) {
    auto steps = [](TkyxSonyx_MeasurementHostControl* AControl, double& ASteps) {
      TkyxSonyx_MeasurementHostChannelControlBase* channel = ChannelControlGet(0, AControl);
      if (channel == nullptr) return false;
      auto* volume = dynamic_cast<TkyxSonyx_MeasurementHostControl_Volume*>(channel);
      KYX_ASSERT(volume != nullptr);
      // A step size of 0 gives no step count and would divide by zero. If either control has no
      // count, the order stays as enumerated.
      if (volume->DeltaGet() == 0) return false;
      ASteps = (volume->MaxValueGet() - volume->MinValueGet()) / volume->DeltaGet();
      return true;
    };
    double first = 0;
    double second = 0;
    if (steps(result[0], first) && steps(result[1], second) && second > first) std::swap(result[0], result[1]);
  }
  return result;
}

TkyxSonyx_MeasurementHostControl* TSoundcardDevice::VolumeHostControlGet() const {
  const std::vector<TkyxSonyx_MeasurementHostControl*> controls = VolumeHostControlsGet();
  return controls.empty() ? nullptr : controls.front();
}

TkyxSonyx_MeasurementHostChannelControlBase* TSoundcardDevice::ChannelControlGet(
    int32_t AIndex, TkyxSonyx_MeasurementHostControl* AControl) {
  // Index -1 asks for the master. A control with channel controls of its own gives nullptr for an
  // index beyond them, while one without any answers with its master for whichever index is asked.
  // The master may be missing, so callers must expect nullptr.
  if (AControl == nullptr) return nullptr;
  if (AIndex != -1) {
    TkyxSonyx_MeasurementHostControlChannels* channels = AControl->ChannelsGet();
    if (channels->Count() > 0) {
      if (AIndex < 0 || AIndex >= channels->Count()) return nullptr;
      return channels->ItemGet(AIndex);
    }
  }
  return AControl->Master();
}

// Looks the control up anew on each call, so the answer follows changes of the path and no pointer
// to a host control is kept.
TkyxSonyx_MeasurementHostControl_Volume* TSoundcardDevice::ChannelVolumeControlResolve(int32_t AIndex) const {
  TkyxSonyx_MeasurementHostChannelControlBase* control = ChannelControlGet(AIndex, VolumeHostControlGet());
  if (control == nullptr) return nullptr;
  auto* volume = dynamic_cast<TkyxSonyx_MeasurementHostControl_Volume*>(control);
  KYX_ASSERT(volume != nullptr);
  return volume;
}

// The scale of channel 0, or else of the master, stands for the whole device. Without a volume
// control the three values are set to 0 and the result is false.
bool TSoundcardDevice::VolumeScaleGet(double& AVolumeMin, double& AVolumeMax, double& AVolumeStep) const {
  TkyxSonyx_MeasurementHostControl_Volume* control = ChannelVolumeControlResolve(0);
  if (control == nullptr) control = ChannelVolumeControlResolve(-1);
  if (control == nullptr) {
    AVolumeMin = AVolumeMax = AVolumeStep = 0;
    return false;
  }
  AVolumeMin = control->MinValueGet();
  AVolumeMax = control->MaxValueGet();
  AVolumeStep = control->DeltaGet();
  return true;
}

TSteppedRange<double> TSoundcardDevice::VolumeRangeGet() const { return FVolume->RangeGet(); }

// Where there is no master, channel 0 answers for it. A result of 0 may also mean that there is no
// control, which VolumeRangeGet can tell apart.
double TSoundcardDevice::ChannelVolumeGet(int32_t AIndex) const {
  TkyxSonyx_MeasurementHostControl_Volume* control = ChannelVolumeControlResolve(AIndex);
  if (control == nullptr && AIndex == -1) control = ChannelVolumeControlResolve(0);
  return control != nullptr ? control->ValueGet() : 0;
}

void TSoundcardDevice::ChannelVolumeSet(int32_t AIndex, double AValue) {
  TkyxSonyx_MeasurementHostControl_Volume* control = ChannelVolumeControlResolve(AIndex);
  if (control != nullptr) {
    control->ValueSet(AValue);
    return;
  }
  // Setting the master of a control that has none writes the value to the channels one by one. A
  // single channel without a control is ignored.
  if (AIndex != -1) return;
  const int32_t count = Channels()->Count();
  for (int32_t i = 0; i < count; ++i)
    if (TkyxSonyx_MeasurementHostControl_Volume* channel = ChannelVolumeControlResolve(i)) channel->ValueSet(AValue);
}

namespace {

// The switch control of channel AIndex of AControl; nullptr when none.
TkyxSonyx_MeasurementHostControl_Boolean* sdChannelSwitchResolve(TkyxSonyx_MeasurementHostControl* AControl,
                                                                 int32_t AIndex) {
  TkyxSonyx_MeasurementHostChannelControlBase* control = TSoundcardDevice::ChannelControlGet(AIndex, AControl);
  if (control == nullptr) return nullptr;
  auto* typed = dynamic_cast<TkyxSonyx_MeasurementHostControl_Boolean*>(control);
  KYX_ASSERT(typed != nullptr);
  return typed;
}

}  // namespace

bool TSoundcardDevice::ChannelSwitchGet(TkyxSonyx_MeasurementHostControl* AControl, int32_t AIndex) const {
  TkyxSonyx_MeasurementHostControl_Boolean* control = sdChannelSwitchResolve(AControl, AIndex);
  // Like ChannelVolumeGet, channel 0 answers for a missing master. A switch that doesn't exist
  // reads as off.
  if (control == nullptr && AIndex == -1) control = sdChannelSwitchResolve(AControl, 0);
  return control != nullptr && control->ValueGet();
}

void TSoundcardDevice::ChannelSwitchSet(TkyxSonyx_MeasurementHostControl* AControl, int32_t AIndex, bool AValue) {
  if (TkyxSonyx_MeasurementHostControl_Boolean* control = sdChannelSwitchResolve(AControl, AIndex)) {
    control->ValueSet(AValue);
    return;
  }
  // As with the volume, a value for a missing master goes to the channels one by one.
  if (AIndex != -1) return;
  const int32_t count = Channels()->Count();
  for (int32_t i = 0; i < count; ++i)
    if (TkyxSonyx_MeasurementHostControl_Boolean* channel = sdChannelSwitchResolve(AControl, i))
      channel->ValueSet(AValue);
}

// The result says whether a valid range existed and the maximum was written; the value isn't read
// back.
bool TSoundcardDevice::VolumeMaxCheckForce(int32_t AChannelIndex) {
  const TSteppedRange<double> range = VolumeRangeGet();
  if (range.IsValid) FVolume->ValueSet(AChannelIndex, range.Max);
  return range.IsValid;
}

std::vector<TSoundcardDevice::_tLevelControl*> TSoundcardDevice::VolumeControlsGet() const { return {FVolume}; }

// --- Default signal path -----------------------------------------------------------

void TSoundcardDevice::AGCControlSetup(TkyxSonyx_MeasurementHostControl_Boolean* AControl) {
  // The agc parameter decides: "user" leaves the gain control as found, "on" switches it on, and
  // "off" or no parameter switches it off.
  switch (TCommandLineParam::Create("agc").IndexOf({"off", "user", "on"}, "off")) {
    case 1:
      break;
    case 2:
      AControl->ValueSet(true);
      break;
    default:
      AControl->ValueSet(false);
      break;
  }
}

// Ends at the maximum. Going through the minimum first makes the second write a real change even
// when the control already stood at its maximum.
void TSoundcardDevice::VolumeReset(TkyxSonyx_MeasurementHostControl_Volume* AControl) {
  VolumeMinSet(AControl);
  VolumeMaxSet(AControl);
}

void TSoundcardDevice::VolumeMinSet(TkyxSonyx_MeasurementHostControl_Volume* AControl) {
  AControl->ValueSet(AControl->MinValueGet());
}

void TSoundcardDevice::VolumeMaxSet(TkyxSonyx_MeasurementHostControl_Volume* AControl) {
  AControl->ValueSet(AControl->MaxValueGet());
}

void TSoundcardDevice::MuxSourceSelect(TkyxSonyx_MeasurementHostControl_Mux* AControl) {
  TkyxSonyx_MeasurementHostDevicePin* pin = FSoftwareEndpoint != nullptr ? FSoftwareEndpoint->AssociatedPin() : nullptr;
  // Which endpoint the multiplexer is asked to lead to depends on the data flow of the software
  // endpoint's pin.
  TkyxSonyx_MeasurementHostEndpoint* endpoint =
      pin != nullptr && pin->DataFlowGet() == kyxqzmhdpdfInput ? FHardwareEndpoint
                                                              : static_cast<TkyxSonyx_MeasurementHostEndpoint*>(FSoftwareEndpoint);
  if (endpoint == nullptr) return;
  uint32_t source = 0;
  // A multiplexer that has no source for this endpoint keeps its setting.
  if (!AControl->SourceByEndpointLookup(endpoint, source)) return;
  // Compared before the write. The flag tells SignalPathSetupDefault that the path has changed and
  // needs another pass; a multiplexer already set correctly causes none.
  if (AControl->ValueGet() != source) FMuxChanged = true;
  AControl->ValueSet(source);
}

void TSoundcardDevice::SignalPathSetupDefault() {
  if (FSoftwareEndpoint == nullptr) return;
  IRef<IkyxEnum_MeasurementHostControls> controls;
  if (!FSoftwareEndpoint->ControlsEnum(controls) || !controls) return;
  if (Channels()->Count() == 0 && FSoftwareEndpoint->Channels_CountGet() > 0) ChannelsUpdate(Channels());
  // Leaves out the sweep with pauses in SignalPathControlsSetup; the reset of each channel's
  // volume that follows it there is not affected.
  const bool resetSkipped = SameText(TCommandLineParam::Create("volume-reset").Value, "skip");
  // A multiplexer that switches to the endpoint changes the path: the
  // controls it now leads through are set up by a further pass. A further
  // pass leaves alone what is set up already (its volumes would dip again
  // through their minimum) and ends the passes when it meets nothing new.
  std::set<TkyxSonyx_MeasurementHostControl*> visited;
  for (int32_t pass = 0; pass < CSoundcardDevicePathPassesMax; ++pass) {
    // The first pass uses the list fetched above. Later ones fetch it again, because a switched
    // multiplexer may have brought other controls onto the path.
    if (pass > 0 && (!FSoftwareEndpoint->ControlsEnum(controls) || !controls)) return;
    FMuxChanged = false;
    if (!SignalPathControlsSetup(controls.get(), resetSkipped, visited)) return;
    if (!FMuxChanged) return;
  }
}

bool TSoundcardDevice::SignalPathControlsSetup(IkyxEnum_MeasurementHostControls* AControls, bool AResetSkipped,
                                               std::set<TkyxSonyx_MeasurementHostControl*>& AVisited) {
  // Goes through the controls from last to first. The result tells whether a control was met for
  // the first time, whatever its kind, so a pass over known controls ends the setup.
  bool met = false;
  for (int32_t i = AControls->CountGet() - 1; i >= 0; --i) {
    TkyxSonyx_MeasurementHostControl* control = AControls->ItemGet(i);
    // Recorded before it is examined, so that controls without an audio property aren't looked at
    // again in the next pass either.
    if (!AVisited.insert(control).second) continue;
    met = true;
    const IRef<IkyxKSPropertyDescription> description = control->PropDescriptionGet();
    if (!description || description->SetIdGet() != KSPROPSETID_Audio) continue;
    switch (description->IdGet()) {
      case CSoundcardDeviceAudioProperty_Mute:
        sdControlForEach<TkyxSonyx_MeasurementHostControl_Boolean>(
            control, [](TkyxSonyx_MeasurementHostControl_Boolean* AChannel) { AChannel->ValueSet(false); });
        break;
      case CSoundcardDeviceAudioProperty_AGC:
        sdControlForEach<TkyxSonyx_MeasurementHostControl_Boolean>(
            control, [this](TkyxSonyx_MeasurementHostControl_Boolean* AChannel) { AGCControlSetup(AChannel); });
        break;
      case CSoundcardDeviceAudioProperty_MuxSource:
        sdControlForEach<TkyxSonyx_MeasurementHostControl_Mux>(
            control, [this](TkyxSonyx_MeasurementHostControl_Mux* AChannel) { MuxSourceSelect(AChannel); });
        break;
      case CSoundcardDeviceAudioProperty_Volume:
        // After a new connection the channels are first set to minimum together and then to
        // maximum together, with a pause of 10 ms after each step to let the setting take effect.
        // The flag is cleared here, so the sweep runs for the first volume control met.
        if (FVolumeResetRequired && !AResetSkipped) {
          sdControlForEach<TkyxSonyx_MeasurementHostControl_Volume>(
              control, [this](TkyxSonyx_MeasurementHostControl_Volume* AChannel) { VolumeMinSet(AChannel); });
          Sleep(10);
          sdControlForEach<TkyxSonyx_MeasurementHostControl_Volume>(
              control, [this](TkyxSonyx_MeasurementHostControl_Volume* AChannel) { VolumeMaxSet(AChannel); });
          Sleep(10);
          FVolumeResetRequired = false;
        }
        sdControlForEach<TkyxSonyx_MeasurementHostControl_Volume>(
            control, [this](TkyxSonyx_MeasurementHostControl_Volume* AChannel) { VolumeReset(AChannel); });
        break;
      default:
        // Bass, mid, treble and the rest stay as they are.
        break;
    }
  }
  return met;
}

std::string SoundcardDeviceIdOfPin(TkyxSonyx_MeasurementHostDevicePin* APin) {
  // Builds the ID from the last part of the interface path and the pin number, so that two pins of
  // one interface differ. The pin must belong to an interface.
  return SoundcardDeviceIdGenerate(sdPathFileName(APin->InterfaceGet()->DevicePath()), APin->KSPinIdGet());
}

// --- TSoundcardDevices -------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardDevices) { b.Prop("Items", &TSoundcardDevices::Items); }

// Whenever the item list needs a new item it calls back ItemCreate, which picks the device class
// through ItemClassGet. Loaded devices thus get the same class as those made by Add.
TSoundcardDevices::TSoundcardDevices(TkyxPersistent* AOwner) : TkyxRTTI_Object_Collection<TSoundcardDevice>(AOwner) {
  FItems = Create<TkyxRTTI_PersistentObjectList>(
      this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TSoundcardDevices::ItemCreate));
}

TSoundcardDevices::~TSoundcardDevices() { delete FItems; }

TkyxRTTI_Object_Default* TSoundcardDevices::ItemCreate(TkyxPersistent* AOwner, int32_t) {
  return ItemClassGet()->Create(AOwner);
}

// As in TSoundcardDevice, no owner gives nullptr and an owner of another class throws.
TSoundcard* TSoundcardDevices::Owner() const {
  TkyxPersistent* owner = inherited::Owner();
  if (owner == nullptr) return nullptr;
  auto* card = dynamic_cast<TSoundcard*>(owner);
  if (card == nullptr) throw EInvalidCast("Invalid class typecast");
  return card;
}

void TSoundcardDevices::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  TkyxPropertyChangeNotifications* notifications = PropertyChangeNotificationsExisting();
  // The same rule as for a single device: changes under a lock or during destruction don't count
  // as modifications.
  if (!InDestroy() && (notifications == nullptr || !notifications->Locked())) FModified = true;
  inherited::DoPropertyChanged(AInitiator, APropertyName);
}

// The list may be asked before its item list exists, and then counts as empty.
int32_t TSoundcardDevices::CountGet() const { return FItems != nullptr ? FItems->CountGet() : 0; }

// Throws EListError for an index outside the items, as ItemGet has no value to stand for a missing
// device.
TSoundcardDevice* TSoundcardDevices::ItemGet(int32_t AIndex) const {
  if (FItems == nullptr || AIndex < 0 || AIndex >= FItems->CountGet())
    throw EListError(Format("List Index out of bounds: %d", {AIndex}));
  return static_cast<TSoundcardDevice*>(FItems->ItemTGet(AIndex));
}

int32_t TSoundcardDevices::IndexOf(TSoundcardDevice* ADevice) const {
  return FItems != nullptr ? FItems->IndexOf(ADevice) : -1;
}

TSoundcardDevice* TSoundcardDevices::Add() {
  // The owner is this collection, not the inner item list, because TSoundcardDevice::Owner expects
  // a TSoundcardDevices.
  TSoundcardDevice* device = ItemClassGet()->Create(this);
  FItems->Add(device);
  return device;
}

void TSoundcardDevices::Clear() {
  if (FItems != nullptr) FItems->Clear();
}

// Letter case is ignored, as in the ID check of HardwareEndpointSet. With duplicate IDs the first
// device is found; -1 means none.
int32_t TSoundcardDevices::IndexOfID(const std::string& AID) const {
  for (int32_t i = 0; i < CountGet(); ++i)
    if (SameText(ItemGet(i)->ID(), AID)) return i;
  return -1;
}

// ADevice is left unchanged when the ID isn't found, so callers must go by the result.
bool TSoundcardDevices::Find(const std::string& AID, TSoundcardDevice*& ADevice) const {
  const int32_t index = IndexOfID(AID);
  if (index < 0) return false;
  ADevice = ItemGet(index);
  return true;
}

}  // namespace kyx
