/*
 * Presents one audio endpoint as a view on a KS pin and works out its states, names, channel mask
 * and controls from that pin and the network around it. Attaching a pin subscribes to its
 * notifications, and a relevant change leads to a refresh that compares cached values with fresh
 * ones and announces the differences. Name, channel mask and control list come from walks that
 * start at the pin's network point and run outbound for an output pin, inbound otherwise. Host and
 * id must be in place when a pin is attached, because the id is checked against the host; a
 * missing host is taken from the pin.
 */
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksUser.h"
#include "lib/MediaServer/KS/kyxMediaStreamProcessor_KS.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "lib/MediaServer/kyxSonyxwork.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

// Never freed: the module's finalisation clears them, and it may run from
// the exit handlers after the program's static objects are gone.
std::string& SmhError_PinNotConnected = *new std::string("Interface Pin is not connected");
// The first placeholder takes the endpoint's name and path, the second the message of the caught
// exception; StreamProcessorCreate passes them in this order.
std::string& SmhError_CouldNotInitializeStreamProcessorForEndpoint_Fmt = *new std::string(
    "Could not initialize Stream Processor for Endpoint\r\n  \"%s\"\r\ndue to following error:\r\n  %s");
std::string& SmhError_EndpointBlocked_Fmt = *new std::string(
    "Endpoint \"%s\" is blocked (status: %s) by another application.\r\nPlease find out which application blocks "
    "the endpoint and make it release it.");
std::string& SmhError_NoMatchForSpecifiedMediaFormat = *new std::string(
    "The specified combination of Channels' Configuration and WAV format is not supported.");

// StorageLoad reads "Id" and "Channels" by these same names, while the friendly name and the path
// are not read back there but derived from the pin on demand.
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostEndpoint) {
  b.Prop("Id", &TkyxSonyx_MeasurementHostEndpoint::IdGet);
  b.Prop("FriendlyName", &TkyxSonyx_MeasurementHostEndpoint::FriendlyNameGet);
  b.Prop("Channels", &TkyxSonyx_MeasurementHostEndpoint::ChannelsGet);
  b.Prop("Path", &TkyxSonyx_MeasurementHostEndpoint::PathGet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostEndpoints) {}

namespace {

// The configuration the pin's device belongs to; nothing for a pin outside a tree.
TkyxSonyx_MeasurementHostConfiguration* hcEndpoints_PinHost(const TkyxSonyx_MeasurementHostDevicePin* APin) {
  if (APin == nullptr || APin->InterfaceGet() == nullptr || APin->InterfaceGet()->Device() == nullptr)
    return nullptr;
  return APin->InterfaceGet()->Device()->Host();
}

// Any value that no object can have and that is not nothing.
TkyxSonyx_MeasurementHostDevicePin* const hcEndpoints_SoftwarePinNone =
    reinterpret_cast<TkyxSonyx_MeasurementHostDevicePin*>(~uintptr_t(0));

// The node type where signals are added up.
constexpr TGUID hcEndpoints_KSNODETYPE_SUM{0xDA441A60, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

using hcEndpoints_PointSet = std::unordered_set<const TkyxSonyxworkConnectionPointBase*>;

// The points one step further from ACP in ADirection.
TkyxSonyxworkConnectionPoints hcEndpoints_NextPoints(TkyxSonyxworkConnectionPointBase* ACP,
                                                     TkyxSonyxworkConnectionPointConnectionType ADirection) {
  return ACP->EnumPathsEndpoints(ADirection, nullptr, 1, nullptr);
}

// Both points lie on one topology node (the same component object).
bool hcEndpoints_SameNode(const TkyxSonyxworkConnectionPointBase* APrevious,
                          const TkyxSonyxworkConnectionPointBase* ACP) {
  // A walk passes several points of one node, and this test lets it treat the node once. A null
  // previous point, as at the start of a walk, counts as a different node, so a node met first is
  // still looked at.
  return APrevious != nullptr && APrevious->ComponentGet() == ACP->ComponentGet();
}

// Points with this node id belong to the interface itself, and their pin id is a KS pin id that
// can be looked up among the interface's pins. On other points the pin id numbers an input or
// output of a topology node, which is what the multiplexer checks compare.
bool hcEndpoints_IsFilterPoint(const TkyxSonyxworkConnectionPointBase* ACP) {
  return ACP->ComponentGet()->NodeIdGet() == kyxSonyxworkNodeIdInterface;
}

}  // namespace

// --- TkyxSonyx_MeasurementHostEndpoint -----------------------------------------------------------

TkyxSonyx_MeasurementHostEndpoint::TkyxSonyx_MeasurementHostEndpoint() = default;

// Sets the id alone. A pin attached later must generate exactly this id, or the assertion in
// AssociatedPinSet fails.
TkyxSonyx_MeasurementHostEndpoint::TkyxSonyx_MeasurementHostEndpoint(const TkyxMediaServerEndpointId& AId)
    : FId(AId) {}

TkyxSonyx_MeasurementHostEndpoint::~TkyxSonyx_MeasurementHostEndpoint() {
  // The wrapper is created on demand by ChannelsInitialize and owned by the endpoint.
  delete FChannels;
  FChannels = nullptr;
}

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostEndpoint::SoftwarePinNone() {
  return hcEndpoints_SoftwarePinNone;
}

// Unhooks the endpoint from its pins before the inherited part runs. The marker for "no software
// pin" is not an object and must not be dereferenced, hence the comparison with it. When both
// roles are held by one pin, the first step leaves its free handler alone and the second removes
// it.
void TkyxSonyx_MeasurementHostEndpoint::BeforeDestruction() {
  // The pins outlive the endpoint only as long as they hold no handler of it.
  if (FSoftwarePin != nullptr && FSoftwarePin != hcEndpoints_SoftwarePinNone && FSoftwarePin != FAssociatedPin)
    FSoftwarePin->FreeNotificationRemove(this);
  FSoftwarePin = nullptr;
  if (FAssociatedPin != nullptr) {
    // A pin that is itself being destroyed is not asked to drop the property handler; the free
    // handler is removed in either case.
    if (!FAssociatedPin->InDestroy()) FAssociatedPin->PropertyChangeNotificationRemove(this);
    FAssociatedPin->FreeNotificationRemove(this);
    FAssociatedPin = nullptr;
  }
  inherited::BeforeDestruction();
}

// The host can be set once and later cleared, but not swapped directly for another: going from one
// host to a second needs a call with null in between. A pin that is already attached must belong
// to the new host.
void TkyxSonyx_MeasurementHostEndpoint::HostSet(TkyxSonyx_MeasurementHostConfiguration* AValue) {
  if (AValue == FHost) return;
  KYX_ASSERT(FHost == nullptr || AValue == nullptr);
  KYX_ASSERT(AValue == nullptr || FAssociatedPin == nullptr || hcEndpoints_PinHost(FAssociatedPin) == AValue);
  FHost = AValue;
}

// Replaces the pin in a fixed order: check the new one, unhook the old one, announce the state
// without a pin, then hook up the new one and refresh. The checks come first so that a pin from
// another configuration fails the assertion before anything has been detached.
void TkyxSonyx_MeasurementHostEndpoint::AssociatedPinSet(TkyxSonyx_MeasurementHostDevicePin* APin) {
  if (APin == FAssociatedPin) return;
  if (APin != nullptr) {
    TkyxSonyx_MeasurementHostConfiguration* pinHost = hcEndpoints_PinHost(APin);
    if (FHost == nullptr)
      HostSet(pinHost);
    else
      KYX_ASSERT(pinHost == FHost);
    // The id check needs the configuration that generates the ids.
    KYX_ASSERT(FHost != nullptr);
    // Ties the pin to the endpoint's identity, so FId has to be filled before the pin is attached;
    // StorageLoad reads the id first for this reason.
    KYX_ASSERT(FHost->EndpointIdGenerate(APin) == FId);
  }
  if (TkyxSonyx_MeasurementHostDevicePin* old = FAssociatedPin) {
    if (!old->InDestroy()) old->PropertyChangeNotificationRemove(this);
    // One free handler serves both roles of a pin. If the old pin is still the software pin, the
    // handler must stay, or its destruction would leave a dangling pointer in FSoftwarePin.
    if (FSoftwarePin != old) old->FreeNotificationRemove(this);
  }
  // With no pin both states below are false. Observers of a connected endpoint therefore see the
  // connection go before the new pin's state is announced, rather than one pin silently replacing
  // another.
  FAssociatedPin = nullptr;
  PropertyUpdate("IsPinReady", FIsPinReady_Cached, IsPinReady());
  PropertyUpdate("IsPinConnected", FIsPinConnected_Cached, IsPinConnected());
  FAssociatedPin = APin;
  if (APin != nullptr) {
    APin->FreeNotificationForce(TNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostEndpoint::PinFreed));
    APin->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostEndpoint::AssociatedPinChanged));
    // Needs FAssociatedPin already set, since the derived states all read it. For a null pin the
    // two updates above have done this work.
    StateRefresh();
  }
}

// Serves both pin roles, which may be held by the same object, so both fields are tested. Losing a
// separate software pin just clears the field, and the next read looks again. Losing the
// associated pin ends the endpoint; the field is cleared before FreeSafe so that BeforeDestruction
// does not touch the dying pin.
void TkyxSonyx_MeasurementHostEndpoint::PinFreed(TObject* ASender) {
  if (ASender == nullptr) return;
  if (ASender == FSoftwarePin) FSoftwarePin = nullptr;
  if (ASender == FAssociatedPin) {
    FAssociatedPin = nullptr;
    // An endpoint stands on its pin: without it there is nothing left to show or stream.
    FreeSafe();
  }
}

// Brings the cached values up to date, channels first. In FChannelsConfigLast, 0 stands for
// "nothing announced yet" and is what triggers ChannelsInitialize below. A ready endpoint whose
// freshly calculated mask differs from the held one, say 0x3F against 0x3, has its wrapper reset
// so that the new mask is taken over and announced.
void TkyxSonyx_MeasurementHostEndpoint::StateRefresh() {
  if (IsReady()) {
    if (FChannels == nullptr) {
      FChannelsConfigLast = 0;
    } else if (ChannelsConfigCalculate() != FChannels->Config()) {
      FChannels->Reset();
      FChannelsConfigLast = 0;
    }
  }
  if (FChannelsConfigLast == 0) ChannelsInitialize();
  // The bus is asked for only while pin and interface are connected; after a disconnect the two
  // flags keep their last values.
  if (IsPinConnected() && TkyxSonyx_MeasurementHostDeviceInterface::ConnectedGet(FAssociatedPin->InterfaceGet())) {
    const TkyxKSFilterDeviceBus bus = FAssociatedPin->InterfaceGet()->Bus();
    PropertyUpdate("IsUSBDevice", FIsUSBDevice_Cached, bus == kyxksfdbUSB);
    PropertyUpdate("IsHDAudio", FIsHDAudio_Cached, bus == kyxksfdbHDAudio);
  }
  // A pin that had no software pin may have one now: the next read looks again.
  if (FSoftwarePin == hcEndpoints_SoftwarePinNone) FSoftwarePin = nullptr;
  PropertyUpdate("IsPinConnected", FIsPinConnected_Cached, IsPinConnected());
  PropertyUpdate("IsPinReady", FIsPinReady_Cached, IsPinReady());
  // DoPropertyChanged reacts to this announcement by recalculating the channels of a ready
  // endpoint and by updating the status, so pin states and bus flags are settled before it.
  PropertyUpdate("IsReady", FPinIOReady_Cached, IsReady());
}

void TkyxSonyx_MeasurementHostEndpoint::AssociatedPinChanged(TObject*, TObject*, TObject* AInitiator,
                                                             const std::string& APropertyName) {
  // Notifications started by other objects are dropped, so a change passed on by the pin on behalf
  // of something else has no effect here.
  if (FAssociatedPin == nullptr || AInitiator != FAssociatedPin) return;
  // The pin I/O announces the start and the end of its own reset, and its
  // pause and run, as its state: readiness and status follow it too, or an
  // endpoint whose format change reset the pin I/O would stay not ready.
  // Never destroyed: the configuration may be freed (and its pins
  // disconnected) by a module end that runs while the process exits.
  static const std::string& ioState = *new std::string(TkyxSonyx_MeasurementHostDevicePin::PropName_KSPinIO_Of("State"));
  if (TkyxPersistent::PropertyChangeNameCheck(ioState, APropertyName, true)) {
    // When readiness changes, its announcement already updates the status through
    // DoPropertyChanged. Otherwise the status is compared here: a pin I/O going from stop to pause
    // stays ready, yet its text turns from "Ready" to "Active".
    if (!PropertyUpdate("IsReady", FPinIOReady_Cached, IsReady()))
      PropertyUpdate("Status", FStatus_Cached, StatusGet());
    return;
  }
  static const TkyxPropertyNames& names = *new TkyxPropertyNames{
      "Connected", "IOReady", TkyxSonyx_MeasurementHostDevicePin::PropName_KSPin_Of("IOResetPending")};
  if (!TkyxPersistent::PropertyChangeNamesCheck(names, APropertyName)) return;
  // While a reset is pending, only readiness and status are followed. The full refresh, with its
  // walk through the network, waits for a notification that arrives when no reset is pending.
  if (FAssociatedPin->IOResetPendingGet()) {
    // A reset of a pin that was not ready changes only the status text.
    if (!PropertyUpdate("IsReady", FPinIOReady_Cached, IsReady()))
      PropertyUpdate("Status", FStatus_Cached, StatusGet());
  } else
    StateRefresh();
}

// --- Derived states

bool TkyxSonyx_MeasurementHostEndpoint::IsPinValid() const { return FAssociatedPin != nullptr; }

bool TkyxSonyx_MeasurementHostEndpoint::IsPinConnected() const {
  return IsPinValid() && FAssociatedPin->ConnectedGet();
}

// Judges by the instantiation state and does not ask for an open pin I/O; that is the business of
// IsIOReady. A pin can therefore be ready here while IsReady is still false.
bool TkyxSonyx_MeasurementHostEndpoint::IsPinReady() const {
  if (!IsPinConnected()) return false;
  const TkyxKSFilterPinInstantiation state = FAssociatedPin->KSPinGet()->InstantiationGet();
  return state == kyxksfpiPossible || state == kyxksfpiOK || state == kyxksfpiHardware;
}

bool TkyxSonyx_MeasurementHostEndpoint::IsBlocked() const {
  if (!IsPinConnected()) return false;
  const TkyxKSFilterPinInstantiation state = FAssociatedPin->KSPinGet()->InstantiationGet();
  return state == kyxksfpiBlocked || state == kyxksfpiBlockedByAnotherInstanceInThisProcess;
}

bool TkyxSonyx_MeasurementHostEndpoint::IsIOAvailable() const {
  return IsPinConnected() && FAssociatedPin->KindGet() == kyxqzmhdpkSoftware;
}

bool TkyxSonyx_MeasurementHostEndpoint::IsIOReady() const {
  if (!IsPinConnected()) return false;
  IRef<IkyxKSFilterPinIO> io = FAssociatedPin->KSPinGet()->IOGet();
  return io && io->IsValidCheck();
}

// A reset can be pending on the pin or on its I/O object. The pin is asked first because it may
// have no I/O object, in which case its own answer is the whole answer.
bool TkyxSonyx_MeasurementHostEndpoint::IsResetPending() const {
  if (!IsPinConnected()) return false;
  IRef<IkyxKSFilterPin> pin = FAssociatedPin->KSPinGet();
  if (pin->IsIOResetPendingCheck()) return true;
  IRef<IkyxKSFilterPinIO> io = pin->IOGet();
  return io && io->IsResetPendingCheck();
}

bool TkyxSonyx_MeasurementHostEndpoint::IsReady() const { return IsIOReady() && !IsResetPending(); }

// Pause counts as active as well as run, while a stopped stream does not. This decides between
// "Active" and "Ready" in the status text.
bool TkyxSonyx_MeasurementHostEndpoint::IsActive() const {
  if (!IsIOAvailable()) return false;
  IRef<IkyxKSFilterPinIO> io = FAssociatedPin->KSPinGet()->IOGet();
  if (!io) return false;
  const TKSSTATE state = io->StateGet();
  return state == KSSTATE_PAUSE || state == KSSTATE_RUN;
}

bool TkyxSonyx_MeasurementHostEndpoint::IsRealtimeIO() const {
  if (!IsPinConnected()) return false;
  IRef<IkyxKSFilterPinIO> io = FAssociatedPin->KSPinGet()->IOGet();
  // The flag constant is a bit number, not a mask, so it has to be shifted before the test.
  return io && (io->ModeFlagsGet() & (TkyxKSFilterPinIOModeFlags(1) << kyxksfpiodmRealTime)) != 0;
}

bool TkyxSonyx_MeasurementHostEndpoint::IsRemovalPending() const {
  return IsPinConnected() && FAssociatedPin->InterfaceGet() != nullptr &&
         FAssociatedPin->InterfaceGet()->IsRemovalPendingGet();
}

// --- Software pin

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostEndpoint::SoftwarePinGet() {
  // The pin is looked up on the first read and again after PinFreed or StateRefresh has cleared
  // the field. Callers get null in place of the internal marker, so they need not know it.
  if (FSoftwarePin == nullptr && FAssociatedPin != nullptr) SoftwarePinCheckRefresh();
  return FSoftwarePin == hcEndpoints_SoftwarePinNone ? nullptr : FSoftwarePin;
}

void TkyxSonyx_MeasurementHostEndpoint::SoftwarePinCheckRefresh() {
  if (FAssociatedPin == nullptr) return;
  KYX_ASSERT(FHost != nullptr);
  const TkyxSonyxworkConnectionPointConnectionType direction =
      FAssociatedPin->DataFlowGet() == kyxqzmhdpdfOutput ? kyxqzcctOutbound : kyxqzcctInbound;
  TkyxSonyx_MeasurementHostDevicePin* found = FHost->SoftwarePinLookup(FAssociatedPin, direction);
  if (found == FSoftwarePin || (found == nullptr && FSoftwarePin == hcEndpoints_SoftwarePinNone)) return;
  // The free handler is taken off the former software pin unless that pin is also the associated
  // one, which still needs it to report its own end.
  if (FSoftwarePin != nullptr && FSoftwarePin != hcEndpoints_SoftwarePinNone && FSoftwarePin != FAssociatedPin)
    FSoftwarePin->FreeNotificationRemove(this);
  if (found != nullptr) {
    FSoftwarePin = found;
    found->FreeNotificationForce(TNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostEndpoint::PinFreed));
  } else {
    FSoftwarePin = hcEndpoints_SoftwarePinNone;
  }
  PropertyChanged(this, "SoftwarePin");
}

// --- Pin input/output

HRESULT TkyxSonyx_MeasurementHostEndpoint::IOEnable() {
  // S_FALSE is a success code that means nothing had to be done. The order of the tests matters: a
  // pin I/O that is already valid is left alone whatever the kind of the pin, and starting is
  // tried just for a connected software pin.
  if (IsIOReady()) return S_FALSE;
  if (IsIOAvailable()) return PinIOStart();
  return E_ACCESSDENIED;
}

HRESULT TkyxSonyx_MeasurementHostEndpoint::PinIOStart() {
  IRef<IkyxKSFilterPinIO> io = FAssociatedPin->KSPinGet()->IOGet();
  if (!io) return E_ACCESSDENIED;
  // Requests the stop state rather than run. IsActive counts pause and run, so enabling the
  // endpoint does not by itself make it active.
  return io->StateSet(KSSTATE_STOP);
}

// Returns S_FALSE when there is nothing to close, and also during a pending reset, because IsReady
// is false then.
HRESULT TkyxSonyx_MeasurementHostEndpoint::IODisable() {
  if (!IsReady()) return S_FALSE;
  // Observers let go of the stream before the pin closes under them.
  PropertyChanged(this, "IODisable");
  // Fetched and checked after the announcement, since an observer reacting to it may already have
  // closed the pin I/O.
  IRef<IkyxKSFilterPinIO> io = FAssociatedPin->KSPinGet()->IOGet();
  if (io && io->IsValidCheck()) io->Close();
  return S_OK;
}

IRef<IkyxMediaStreamProcessor> TkyxSonyx_MeasurementHostEndpoint::StreamProcessorCreate(
    const TkyxMediaStreamConnectionArray& AConnections) {
  IRef<IkyxMediaStreamSource2> source;
  IRef<IkyxMediaStreamSink2> sink;
  StreamConnectionsPreprocess(AConnections, source, sink);
  KYX_ASSERT(FAssociatedPin != nullptr);
  // A render pin plays what its one source delivers; a capture pin has none.
  const bool render = FAssociatedPin->DataFlowGet() == kyxqzmhdpdfOutput;
  // The presence of a source must match the pin's direction: a render pin without one, or a
  // capture pin with one, fails here before a processor is made.
  KYX_ASSERT(static_cast<bool>(source) == render);
  // Only the "pin not connected" error is caught and raised again with the endpoint's name and
  // path; other exceptions reach the caller unchanged.
  try {
    if (render) return TkyxMediaStreamProcessor_KSPin_Sink::CoCreate(FAssociatedPin->KSPinGet(), source, sink);
    return TkyxMediaStreamProcessor_KSPin_Source::CoCreate(FAssociatedPin->KSPinGet(), sink);
  } catch (const EkyxSonyx_MeasurementHostDevicePinNotConnected& e) {
    // The bare message does not say which endpoint could not stream.
    throw EkyxSonyx_MeasurementHostDevicePinNotConnected(Format(
        SmhError_CouldNotInitializeStreamProcessorForEndpoint_Fmt, {FriendlyNameGet() + " (" + PathGet() + ")", e.Message()}));
  }
}

void TkyxSonyx_MeasurementHostEndpoint::BlockedCheckRaise() {
  if (IsBlocked())
    throw EkyxSonyx_MeasurementHostDeviceEndpointBlocked(
        Format(SmhError_EndpointBlocked_Fmt, {FriendlyNameGet(), StatusGet()}));
}

// --- Status

std::string TkyxSonyx_MeasurementHostEndpoint::IOModeFlagsText(TkyxKSFilterPinIOModeFlags AFlags) {
  static const char* const texts[] = {"Block IO", "RT", "-Poll", "-E"};
  std::string result;
  // The flag number serves both as bit position and as index into the texts, so the enumeration
  // and the table must keep the same order and range. The texts are joined without a separator: a
  // mask of 6 has bits 1 and 2 set and gives " (RT-Poll)".
  for (int32_t flag = kyxksfpiomfBlock; flag <= kyxksfpiodmEventDriven; ++flag)
    if ((AFlags & (TkyxKSFilterPinIOModeFlags(1) << flag)) != 0) result += texts[flag];
  return result.empty() ? result : " (" + result + ")";
}

// The first condition that applies decides the text, so a pending reset hides the instantiation
// state. Mode flags are added at the end when the pin I/O is valid: a running pin with just the
// real-time flag reads "Active (RT)".
std::string TkyxSonyx_MeasurementHostEndpoint::StatusGet() {
  if (FAssociatedPin == nullptr) return "Invalid";
  if (!IsPinConnected()) return "Not Connected";
  IRef<IkyxKSFilterPin> pin = FAssociatedPin->KSPinGet();
  const TkyxKSFilterPinInstantiation state = pin->InstantiationGet();
  std::string result;
  if (IsResetPending())
    result = "Reset...";
  else if (state == kyxksfpiOK)
    result = IsActive() ? "Active" : "Ready";
  else
    result = EnumCaptionGet(TypeInfo<TkyxKSFilterPinInstantiation>(), state, " ");
  IRef<IkyxKSFilterPinIO> io = pin->IOGet();
  if (io && io->IsValidCheck()) result += IOModeFlagsText(io->ModeFlagsGet());
  return result;
}

// Surrounds the inherited call with the endpoint's own reactions. The channel wrapper is reset
// before the inherited call, so an observer that asks for channels gets a new calculation instead
// of the old mask. The final ChannelsInitialize finds a valid wrapper in that case and does
// nothing; otherwise it calculates now.
void TkyxSonyx_MeasurementHostEndpoint::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  const bool own = AInitiator == this;
  bool channelsReset = false;
  if (own && APropertyName == "IsReady" && IsReady() && FChannels != nullptr) {
    // Opening the pin may have changed what the driver reports: work it out anew.
    FChannels->Reset();
    channelsReset = true;
  }
  inherited::DoPropertyChanged(AInitiator, APropertyName);
  // The status text is derived from these three states, and this is where it follows them.
  if (own && (APropertyName == "IsReady" || APropertyName == "IsPinConnected" || APropertyName == "IsPinReady"))
    PropertyUpdate("Status", FStatus_Cached, StatusGet());
  if (channelsReset) ChannelsInitialize();
}

// --- Names

std::string TkyxSonyx_MeasurementHostEndpoint::FriendlyNameGet() {
  NameAndPathRefresh();
  return FName;
}

std::string TkyxSonyx_MeasurementHostEndpoint::PathGet() {
  NameAndPathRefresh();
  return FPath;
}

std::string TkyxSonyx_MeasurementHostEndpoint::AssociatedNameGet() {
  const std::string name = FriendlyNameGet();
  std::string pinName;
  // The pin's name is added when the pin has one of its own that differs: "Headphones" on a pin
  // named "Line Out" gives "Headphones @ Line Out".
  if (FAssociatedPin != nullptr && FAssociatedPin->_FriendlyNameGetCheck(pinName) && pinName != name)
    return name + " @ " + pinName;
  return name;
}

std::string TkyxSonyx_MeasurementHostEndpoint::FullNameGet() {
  const std::string name = FriendlyNameGet();
  if (FAssociatedPin == nullptr) return name;
  const std::string interfaceName =
      FAssociatedPin->InterfaceGet() != nullptr ? FAssociatedPin->InterfaceGet()->FriendlyName() : std::string();
  if (name == FAssociatedPin->FriendlyNameGet()) return name + " (@ " + interfaceName + ")";
  // With endpoint name "Headphones", pin name "Line Out" and interface "Codec" this gives
  // "Headphones (Line Out@ Codec)". Equal endpoint and pin names take the branch above and give
  // "Headphones (@ Codec)".
  return name + " (" + FAssociatedPin->FriendlyNameGet() + "@ " + interfaceName + ")";
}

// Null is an ordinary result that callers must handle: the name then falls back to the pin's
// default, the channel mask to 0, and ControlsEnum returns false.
TkyxSonyxworkConnectionPointBase* TkyxSonyx_MeasurementHostEndpoint::NetworkPointGet() const {
  if (FAssociatedPin == nullptr || FHost == nullptr || FHost->NetworkExisting() == nullptr) return nullptr;
  try {
    return FHost->NetworkConnectionPoint_ByPinGet(FAssociatedPin);
  } catch (const EListError&) {
    // A pin whose interface's graph could not be built has no point.
    return nullptr;
  }
}

TkyxSonyxworkConnectionPointConnectionType TkyxSonyx_MeasurementHostEndpoint::WalkDirection() const {
  return FAssociatedPin != nullptr && FAssociatedPin->DataFlowGet() == kyxqzmhdpdfOutput ? kyxqzcctOutbound
                                                                                          : kyxqzcctInbound;
}

// Walks from the pin along the signal path and builds name and path together. A non-empty FName
// ends the call at once, so the walk is not repeated once a name is known.
void TkyxSonyx_MeasurementHostEndpoint::NameAndPathRefresh() {
  if (!FName.empty() || FAssociatedPin == nullptr) return;
  TkyxSonyxworkConnectionPointBase* point = NetworkPointGet();
  if (point == nullptr) {
    FName = FAssociatedPin->DefaultNameGet();
    FPath.clear();
    return;
  }
  const TkyxSonyxworkConnectionPointConnectionType direction = WalkDirection();
  const bool outbound = direction == kyxqzcctOutbound;
  enum { nameNone, nameFromPin, nameFromNode } nameFrom = nameNone;
  bool nameFromSum = false;
  std::string name;
  std::string path;
  TkyxSonyxworkConnectionPointBase* previous = nullptr;
  size_t nextCount = 0;
  // A network with a cycle would bring the walk round for ever: it ends at
  // the first point it has passed already.
  hcEndpoints_PointSet visited;
  while (true) {
    visited.insert(point);
    TkyxSonyxworkComponentBase* component = point->ComponentGet();
    TkyxSonyx_MeasurementHostDeviceInterface* iface = FHost->InterfaceOf(point);
    const int32_t deviceId = component->DeviceIdGet();
    const int32_t interfaceId = component->InterfaceIdGet();
    std::string part;
    if (hcEndpoints_IsFilterPoint(point)) {
      TkyxSonyx_MeasurementHostDevicePin* pin = iface->PinsGet()->ByKSPinIdGet(point->PinIdGet());
      std::string pinName;
      if (pin->_FriendlyNameGetCheck(pinName)) {
        // A pin name replaces any node name found so far, but not an earlier pin name: the first
        // named pin on the way wins.
        if (nameFrom != nameFromPin) {
          name = pinName;
          nameFrom = nameFromPin;
        }
      } else {
        pinName = "(no friendly name)";
      }
      // Device 0, interface 2 and KS pin 1 with the name "Speakers" give "[p:0:2:1]Speakers". A
      // pin without a name still appears in the path but does not touch the endpoint's name.
      part = Format("[p:%d:%d:%d]%s", {deviceId, interfaceId, static_cast<int64_t>(point->PinIdGet()), pinName});
    } else if (!hcEndpoints_SameNode(previous, point)) {
      TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = FHost->NodeByNetworkComponentGet(component);
      std::string nodeName;
      if (node->NameGetCheck(nodeName)) {
        part = nodeName;
        const bool isSum = node->TypeIs(hcEndpoints_KSNODETYPE_SUM);
        // A pin's name or a SUM node's name says most; otherwise inbound the
        // node nearest the far end wins, outbound the first SUM node does.
        const bool take = nameFrom == nameNone ||
                          (nameFrom == nameFromNode && !nameFromSum && (!outbound || isSum));
        // Outbound through "Volume", the SUM node "Mix" and "Mute", the name goes from "Volume" to
        // "Mix" and stays there. Inbound through "Mute" and then "Volume", with no SUM node, it
        // ends as "Volume".
        if (take) {
          name = nodeName;
          nameFrom = nameFromNode;
          nameFromSum = isSum;
        }
      } else {
        part = Format("[n:%d:%d:%d(%s)]",
                      {deviceId, interfaceId, static_cast<int64_t>(component->NodeIdGet()), node->TypeName()});
      }
    }
    // Inbound parts are put in front because that walk runs against the signal, so the path reads
    // in signal direction either way. Visiting A and then B gives "A > B" outbound and "B > A"
    // inbound.
    if (!part.empty()) {
      if (path.empty())
        path = part;
      else if (outbound)
        path += " > " + part;
      else
        path = part + " > " + path;
    }
    const TkyxSonyxworkConnectionPoints next = hcEndpoints_NextPoints(point, direction);
    nextCount = next.size();
    // The walk goes on while there is exactly one way. The count is kept for after the loop, where
    // 0 means the path ended and 2 or more means it branched, which the path shows as "(*)".
    if (nextCount != 1 || visited.count(next[0]) != 0) break;
    previous = point;
    point = next[0];
  }
  FName = nameFrom != nameNone ? name : FAssociatedPin->DefaultNameGet();
  const bool branches = nextCount >= 2;
  if (outbound)
    FPath = ">> " + path + (branches ? " ... (*)" : "");
  else
    FPath = (branches ? "(*) ... " : "") + path + " >>";
}

// --- Channel configuration

std::string TkyxSonyx_MeasurementHostEndpoint::ChannelsGet() {
  // Reads what is there without starting a calculation, unlike Channels_Get, which may walk the
  // network and announce a change.
  return FChannels != nullptr ? FChannels->ToString() : std::string("(n/a)");
}

TkyxChannelsConfigWrapper* TkyxSonyx_MeasurementHostEndpoint::Channels_Get() {
  ChannelsInitialize();
  return FChannels;
}

uint32_t TkyxSonyx_MeasurementHostEndpoint::ChannelsConfigGet() { return Channels_Get()->Config(); }

int32_t TkyxSonyx_MeasurementHostEndpoint::Channels_CountGet() { return Channels_Get()->Count(); }

uint32_t TkyxSonyx_MeasurementHostEndpoint::ChannelMaskGet(int32_t AChannelIndex) {
  return Channels_Get()->MaskGet(AChannelIndex);
}

std::string TkyxSonyx_MeasurementHostEndpoint::ChannelNameGet(int32_t AChannelIndex, TkyxChannelNameKind AKind) {
  return Channels_Get()->NameGet(AChannelIndex, AKind);
}

void TkyxSonyx_MeasurementHostEndpoint::ChannelsInitialize() {
  // Counts entries and exits on each way out, exceptions included. Value is the count after
  // entering: 1 for the outermost call, 2 or more for a call that arrives while one is still at
  // work.
  struct TPendingGuard {
    std::atomic<int32_t>& Counter;
    int32_t Value;
    explicit TPendingGuard(std::atomic<int32_t>& ACounter) : Counter(ACounter), Value(++ACounter) {}
    ~TPendingGuard() { --Counter; }
  } pending(FChannelsConfigInitializationPending);
  // An announcement below may come back here: the outermost call does the work.
  if (pending.Value != 1) return;
  if (FChannels != nullptr && FChannels->IsValid()) return;
  if (FChannels == nullptr) FChannels = Create<TkyxChannelsConfigWrapper>();
  // A copy or a load brings its own configuration.
  if (State() == kyxposAssigning || State() == kyxposLoading) return;
  // The mask is stored before it is announced, so an observer that comes back through Channels_Get
  // reads the new one.
  FChannels->ConfigSet(ChannelsConfigCalculate());
  ChannelsConfigChangedNotify();
}

void TkyxSonyx_MeasurementHostEndpoint::ChannelsConfigChangedNotify() {
  // A recalculation with an unchanged result stays silent: with 0x3 announced last, a new 0x3
  // returns here and 0x3F goes on to the announcement.
  if (FChannels != nullptr && FChannelsConfigLast == FChannels->Config()) return;
  PropertyChanged(this, "ChannelsConfig");
  FChannelsConfigLast = Channels_Get()->Config();
}

// Follows the single path from ACP and returns the mapping of the first pin whose jacks supply
// one. A dead end, a branch or a cycle gives 0, which makes ChannelsConfigCalculate turn to the
// controls.
uint32_t TkyxSonyx_MeasurementHostEndpoint::ChannelsWalk(TkyxSonyxworkConnectionPointBase* ACP,
                                                         TkyxSonyxworkConnectionPointConnectionType ADirection) {
  hcEndpoints_PointSet visited;
  TkyxSonyxworkConnectionPointBase* point = ACP;
  while (true) {
    // Stops at a point passed already: a cycle in the network.
    if (!visited.insert(point).second) return 0;
    TkyxSonyx_MeasurementHostDeviceInterface* iface = FHost->InterfaceOf(point);
    if (hcEndpoints_IsFilterPoint(point)) {
      uint32_t mapping = 0;
      TkyxSonyx_MeasurementHostDevicePin* pin = iface->PinsGet()->ByKSPinIdGet(point->PinIdGet());
      if (pin->JacksGet()->ChannelMappingTotalCalculate(mapping)) return mapping;
    }
    const TkyxSonyxworkConnectionPoints next = hcEndpoints_NextPoints(point, ADirection);
    if (next.size() != 1) return 0;
    point = next[0];
  }
}

// Jacks take precedence over controls. Without a mapping from them, the masks of the controls on
// the path are combined: two controls that report 0x1 and 0x2 give 0x3. A result of 0 means that
// neither source knew the channels.
uint32_t TkyxSonyx_MeasurementHostEndpoint::ChannelsConfigCalculate() {
  TkyxSonyxworkConnectionPointBase* point = NetworkPointGet();
  if (point == nullptr) return 0;
  uint32_t result = ChannelsWalk(point, WalkDirection());
  if (result != 0) return result;
  IRef<IkyxEnum_MeasurementHostControls> controls;
  if (ControlsEnum(controls))
    for (int32_t i = 0; i < controls->CountGet(); ++i) result |= controls->ItemGet(i)->ChannelConfig();
  return result;
}

// --- Controls on the signal path

namespace {

// The walk that collects the controls on an endpoint's signal path.
struct hcEndpoints_ControlsWalk {
  // Host and Found are borrowed: ControlsEnum creates the list and disposes of it or hands it on.
  // A walk object serves a single run, because its visited sets are not cleared.
  TkyxSonyx_MeasurementHostConfiguration* Host;
  TkyxSonyxworkConnectionPointConnectionType Direction;
  TkyxObjectList* Found;
  std::unordered_set<const TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode*> NodesVisited;
  hcEndpoints_PointSet PointsVisited;

  // The input a multiplexer control selects: its master's value, or, when
  // its value could not be read, the node's first input; -1 for none.
  static int64_t MuxSourceOf(TkyxSonyx_MeasurementHostControl* AControl, TkyxSonyxworkComponentBase* ANode) {
    if (TkyxSonyx_MeasurementHostChannelControlBase* master = AControl->Master()) {
      const Variant value = master->ValueVariantGet();
      return VarIsClear(value) || VarIsError(value) ? -1 : value.AsInt64();
    }
    const Variant& initial = AControl->ValueInitial_Prop();
    if (VarIsError(initial)) {
      const TkyxSonyxworkConnectionPoints inputs = ANode->EnumPathsEndpoints(kyxqzcctInbound, 1);
      return inputs.empty() ? -1 : static_cast<int64_t>(inputs.front()->PinIdGet());
    }
    return VarIsClear(initial) ? -1 : initial.AsInt64();
  }

  void Visit(TkyxSonyxworkConnectionPointBase* ACP, TkyxSonyxworkConnectionPointBase* APrevious) {
    // A point reached again (a cycle, or branches that meet) adds nothing new.
    if (!PointsVisited.insert(ACP).second) return;
    const bool outbound = Direction == kyxqzcctOutbound;
    int64_t muxSource = -1;
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = nullptr;
    TkyxSonyx_MeasurementHostDeviceInterface* iface = Host->InterfaceOf(ACP);
    TkyxSonyxworkComponentBase* component = ACP->ComponentGet();
    if (!hcEndpoints_IsFilterPoint(ACP) && !hcEndpoints_SameNode(APrevious, ACP)) {
      node = Host->NodeByNetworkComponentGet(component);
      // A node can be reached through several of its points, so remembering points is not enough
      // to keep its controls from being added twice. The assertion below relies on this check.
      if (!NodesVisited.insert(node).second) return;
      TkyxSonyx_MeasurementHostDeviceInterfaceControls* controls = iface->ControlsGet();
      for (int32_t i = 0; i < controls->Count(); ++i) {
        TkyxSonyx_MeasurementHostControl* control = controls->ItemGet(i);
        if (control->NodeId() != node->Id()) continue;
        KYX_ASSERT(!Found->Contains(control));
        IRef<IkyxKSPropertyDescription> description = control->PropDescriptionGet();
        // A multiplexer's control supplies the selected input in either direction but joins the
        // list only when walking inbound.
        if (description && description->Match(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE)) {
          muxSource = MuxSourceOf(control, component);
          if (!outbound) Found->Add(control);
        } else if (outbound) {
          // Inserting in front outbound and appending inbound yields the same order on a single
          // path, from the signal's end back to its start. If the signal passes A and then B, both
          // directions list B before A.
          Found->Insert(0, control);
        } else {
          Found->Add(control);
        }
      }
      // Outbound, only the selected input passes a multiplexer.
      if (node->IsMuxGet() && outbound && static_cast<int64_t>(ACP->PinIdGet()) != muxSource) return;
    }
    // Inbound, the choice falls among the points ahead: with source 2, only the next point with
    // pin id 2 is followed. A source of -1 for "none" is compared in the same way. The node is set
    // only on the step that enters it, so the filter applies just there.
    const bool muxInbound = node != nullptr && node->IsMuxGet() && !outbound;
    for (TkyxSonyxworkConnectionPointBase* next : hcEndpoints_NextPoints(ACP, Direction)) {
      if (muxInbound && static_cast<int64_t>(next->PinIdGet()) != muxSource) continue;
      Visit(next, ACP);
    }
  }
};

}  // namespace

bool TkyxSonyx_MeasurementHostEndpoint::ControlsEnum(IRef<IkyxEnum_MeasurementHostControls>& AEnum) {
  // Cleared first, so that a false result leaves the caller without an enumerator from an earlier
  // call.
  AEnum.reset();
  TkyxSonyxworkConnectionPointBase* point = NetworkPointGet();
  if (point == nullptr) return false;
  TkyxObjectList* found = Create<TkyxObjectList>(false);
  try {
    hcEndpoints_ControlsWalk walk{FHost, WalkDirection(), found, {}, {}};
    try {
      walk.Visit(point, nullptr);
    } catch (const std::exception& e) {
      // The user learns of it; the controls found so far still count.
      if (IRef<IkyxApplicationExceptionHandler> handler = ApplicationExceptionHandlerGet()) handler->HandleException(e);
    }
    if (found->Count() > 0) {
      // The list passes to the enumerator here and is not deleted on this path. The empty result
      // and the exception path delete it themselves.
      AEnum = TkyxEnum_MeasurementHostControls::CoCreate(found, true);
      return true;
    }
  } catch (...) {
    delete found;
    throw;
  }
  delete found;
  return false;
}
// --- Copy, compare, load

bool TkyxSonyx_MeasurementHostEndpoint::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  // Two endpoints are equal when their ids are, whatever their pins, names or channels. The cast
  // is unchecked, so the caller must pass an endpoint.
  return FId == static_cast<TkyxSonyx_MeasurementHostEndpoint*>(AItem)->FId;
}

void TkyxSonyx_MeasurementHostEndpoint::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  // The copy stands on the same pin of its own tree; a copy outside any
  // configuration (a lone clone) has no tree to find it in.
  if (FAssociatedPin != nullptr && dest->FHost != nullptr) {
    // Pointers of the source tree mean nothing in the destination tree. The counterpart is found
    // step by step through keys both trees share: device instance id, interface path and KS pin
    // id.
    TkyxSonyx_MeasurementHostDeviceInterface* sourceInterface = FAssociatedPin->InterfaceGet();
    KYX_ASSERT(sourceInterface != nullptr && sourceInterface->Device() != nullptr);
    TkyxSonyx_MeasurementHostDevice* device =
        dest->FHost->DevicesGet()->ByInstanceIdGet(sourceInterface->Device()->InstanceId());
    TkyxSonyx_MeasurementHostDeviceInterface* destInterface =
        device->Interfaces()->ByDevicePathGet(sourceInterface->DevicePath());
    dest->AssociatedPinSet(destInterface->PinsGet()->ByKSPinIdGet(FAssociatedPin->KSPinIdGet()));
  }
  dest->Channels_Get()->ConfigSet(Channels_Get()->Config());
  dest->FId = FId;
  // The names are copied as cached. If the source has not worked them out yet, they arrive empty
  // and the copy derives its own on the first read.
  dest->FName = FName;
  dest->FPath = FPath;
}

void TkyxSonyx_MeasurementHostEndpoint::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                    const std::string& AObjectName) {
  KYX_ASSERT(AStorage != nullptr);
  // Depth 0 is the endpoint, 1 its list, 2 the configuration.
  auto* host = dynamic_cast<TkyxSonyx_MeasurementHostConfiguration*>(AStorage->ObjectFromStoreStackLookup(2));
  KYX_ASSERT(host != nullptr);
  // Host, id and pin must come in this order: resolving the pin uses the host, and attaching it
  // checks the id that the host generates against FId.
  HostSet(host);
  const Variant id = AStorage->ReadValue(this, AObjectName, "Id", TypeInfo<std::string>(), false);
  FId = VarIsClear(id) ? std::string() : id.AsString();
  AssociatedPinSet(host->EndpointIdResolve(FId));
  const Variant channels = AStorage->ReadValue(this, AObjectName, "Channels", TypeInfo<std::string>(), false);
  // Applied after the pin is attached, so that a stored configuration has the last word over what
  // attaching set up. Without a stored value the wrapper is left as it is.
  if (!VarIsClear(channels)) Channels_Get()->LoadFromString(channels.AsString());
  inherited::StorageLoad(AStorage, AObjectName);
}

// --- TkyxSonyx_MeasurementHostEndpoints ------------------------------------------------------------

bool TkyxSonyx_MeasurementHostEndpoints::Find(const TkyxMediaServerEndpointId& AId,
                                              TkyxSonyx_MeasurementHostEndpoint*& AEndpoint) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = ItemGet(i);
    if (endpoint->Id() == AId) {
      AEndpoint = endpoint;
      return true;
    }
  }
  // The output is set to null on failure, so an old pointer in the caller's variable does not
  // survive. ByIdGet is the variant that raises EListError instead.
  AEndpoint = nullptr;
  return false;
}

TkyxSonyx_MeasurementHostEndpoint* TkyxSonyx_MeasurementHostEndpoints::ByIdGet(
    const TkyxMediaServerEndpointId& AId) const {
  TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
  if (!Find(AId, endpoint))
    throw EListError(Format("Invalid Endpoint Id: #%s", {AId.empty() ? std::string("<empty>") : AId}));
  return endpoint;
}

TkyxSonyx_MeasurementHostEndpoint* TkyxSonyx_MeasurementHostEndpoints::ByPinGet(
    TkyxSonyx_MeasurementHostDevicePin* APin) const {
  KYX_ASSERT(APin != nullptr);
  TkyxSonyx_MeasurementHostConfiguration* host = hcEndpoints_PinHost(APin);
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = ItemGet(i);
    // The list is expected to hold endpoints of one configuration, the same as the pin's. Only
    // entries up to the match are checked.
    KYX_ASSERT(endpoint->Host() == host);
    if (endpoint->AssociatedPin() == APin) return endpoint;
  }
  throw EListError(Format("Endpoint for specified pin could not be found: #%s", {APin->FriendlyNameGet()}));
}

void kyxMeasurementChannelSettings_Endpoints_Register() {
  // Makes repeated calls harmless: registration is skipped when the name already leads to this
  // very class.
  if (GetClass(TkyxSonyx_MeasurementHostEndpoints::StaticClass()->Name()) !=
      TkyxSonyx_MeasurementHostEndpoints::StaticClass())
    RegisterClass(TkyxSonyx_MeasurementHostEndpoints::StaticClass());
}

}  // namespace kyx
