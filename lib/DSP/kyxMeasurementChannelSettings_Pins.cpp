/*
 * Keeps a model of one audio filter pin in step with the live kernel streaming pin, and lets it be
 * copied, compared and stored without one. KSPinSet is the hinge: it attaches or detaches the live
 * pin with its subscriptions, and detaches before the object or its interface goes. Notices
 * arriving on other threads pass through a Notify method to its _Main twin, which alters the model
 * on the main thread. A software pin also watches its input/output object, whose validity drives
 * IOReady, the channel maximum and the topology. The network walks at the end look for the
 * software pin that suits a pin's jacks.
 */
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"

#include <algorithm>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/RTL/ksGUIDs.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/RealtimeThread.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"

namespace kyx {

// The names stand in the order of the ordinals. The constructor casts the raw KS values 0 to 4
// straight into this enumeration, so its order has to stay that of KS: none, sink, source, both,
// bridge.
KYX_ENUM_TYPEINFO(TkyxSonyx_MeasurementHostDevicePin_Communication, "kyxqzmhdpcNone", "kyxqzmhdpcSink",
                  "kyxqzmhdpcSource", "kyxqzmhdpcBoth", "kyxqzmhdpcBridge", "kyxqzmhdpcError")
KYX_ENUM_TYPEINFO(TkyxSonyx_MeasurementHostDevicePin_DataFlow, "kyxqzmhdpdfInput", "kyxqzmhdpdfOutput",
                  "kyxqzmhdpdfNone")
KYX_ENUM_TYPEINFO(TkyxSonyx_MeasurementHostDevicePin_Kind, "kyxqzmhdpkPhysical", "kyxqzmhdpkSoftware",
                  "kyxqzmhdpkInternal")

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDevicePinLine) {
  b.Prop("Name", &TkyxSonyx_MeasurementHostDevicePinLine::NameGet);
}

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDevicePinLines) {}

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDevicePin) {
  using T = TkyxSonyx_MeasurementHostDevicePin;
  b.Prop("Category", &T::CategoryGet);
  b.Prop("Communication", &T::CommunicationGet);
  b.Prop("DataFlow", &T::DataFlowGet);
  b.Prop("FriendlyName", &T::FriendlyNameGet);
  b.Prop("FriendlyNameDefault", &T::FriendlyNameDefaultGet);
  // Reading this property is not passive: on a software pin the getter makes the topology on first
  // use, and on other pins it returns null. The getters of Jacks, Lines and PhysicalConnections
  // likewise make their lists when first asked.
  b.Prop("IOTopology", &T::IOTopologyGet);
  b.Prop("Jacks", &T::JacksGet);
  b.Prop("Kind", &T::KindGet);
  b.Prop("KSPinId", &T::KSPinIdGet);
  b.Prop("Lines", &T::LinesGet);
  b.Prop("MaxChannelCount", &T::MaxChannelCountGet);
  b.Prop("PhysicalConnections", &T::PhysicalConnectionsGet);
  // From here on the values follow from other fields or from the live pin, so they are kept out of
  // storage and StorageLoad does not read them. The interface is found through the storage's
  // object stack instead.
  b.Prop("CategoryName", &T::CategoryNameGet).Stored(false);
  b.Prop("Connected", &T::ConnectedGet).Stored(false);
  b.Prop("Interface_", &T::InterfaceGet, &T::Interface_Set).Stored(false);
  b.Prop("IOReady", &T::IOReadyGet).Stored(false);
  b.Prop("IOResetPending", &T::IOResetPendingGet).Stored(false);
}

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfacePins) {}

namespace {

// KSCATEGORY_WDMAUD_USE_PIN_NAME: the pin's name stands for itself.
constexpr TGUID CkyxSonyx_WdmAudUsePinName{0x47A4FA20, 0xA251, 0x11D1, {0xA0, 0x50, 0x00, 0x00, 0xF8, 0x00, 0x47, 0x88}};

// The KS pin's own raw communications.
constexpr TKSPIN_COMMUNICATION CkyxSonyx_KSCommunicationNone = 0;
constexpr TKSPIN_COMMUNICATION CkyxSonyx_KSCommunicationSink = 1;
constexpr TKSPIN_COMMUNICATION CkyxSonyx_KSCommunicationBoth = 3;
constexpr TKSPIN_COMMUNICATION CkyxSonyx_KSCommunicationBridge = 4;

// Declared without a body on purpose of the type check: a value type that has no specialization
// below fails to link rather than being read through an unsuitable conversion.
template <class T>
T PinsStoredRead(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName,
                 const std::string& AName);

template <>
std::string PinsStoredRead<std::string>(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject,
                                        const std::string& AObjectName, const std::string& AName) {
  return AStorage->ReadValue(AObject, AObjectName, AName, TypeInfo<std::string>(), false).AsString();
}
template <>
bool PinsStoredRead<bool>(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName,
                          const std::string& AName) {
  return AStorage->ReadValue(AObject, AObjectName, AName, TypeInfo<bool>(), false).AsBoolean();
}
template <>
uint32_t PinsStoredRead<uint32_t>(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName,
                                  const std::string& AName) {
  return AStorage->ReadValue(AObject, AObjectName, AName, TypeInfo<uint32_t>(), false).AsCardinal();
}
template <>
int32_t PinsStoredRead<int32_t>(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName,
                                const std::string& AName) {
  return AStorage->ReadValue(AObject, AObjectName, AName, TypeInfo<int32_t>(), false).AsInteger();
}

// Enumerations share one template, because each is read with its own type information and comes
// back as an ordinal that is cast to E.
template <class E>
E PinsStoredEnumRead(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName,
                     const std::string& AName) {
  return static_cast<E>(AStorage->ReadValue(AObject, AObjectName, AName, TypeInfo<E>(), false).AsInteger());
}

// Two line lists, a missing one standing for an empty one.
bool PinsLinesEqual(TkyxSonyx_MeasurementHostDevicePinLines* A, TkyxSonyx_MeasurementHostDevicePinLines* B) {
  // Line lists are made only when first asked for, so a pin whose list was read and stayed empty
  // must still equal a pin whose list was never made. With one side missing, the other counts as
  // equal only when it holds no lines; with both missing the result is true.
  if (A != nullptr && B != nullptr) return A->Equals(B);
  const TkyxSonyx_MeasurementHostDevicePinLines* present = A != nullptr ? A : B;
  return present == nullptr || present->Count() == 0;
}

}  // namespace

// --- Pin lines -------------------------------------------------------------------------------

void TkyxSonyx_MeasurementHostDevicePinLine::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                        const std::string& AObjectName) {
  Name = PinsStoredRead<std::string>(AStorage, this, AObjectName, "Name");
  inherited::StorageLoad(AStorage, AObjectName);
}

void TkyxSonyx_MeasurementHostDevicePinLine::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  static_cast<TkyxSonyx_MeasurementHostDevicePinLine*>(ADest)->Name = Name;
}

// Case is ignored, so lines named "Mic" and "MIC" count as the same line when two pins are
// compared.
bool TkyxSonyx_MeasurementHostDevicePinLine::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  return SameText(Name, static_cast<TkyxSonyx_MeasurementHostDevicePinLine*>(AItem)->Name);
}

TkyxSonyx_MeasurementHostConfigurationItemClass TkyxSonyx_MeasurementHostDevicePinLines::ItemClassDefaultGet()
    const {
  return TkyxSonyx_MeasurementHostDevicePinLine::StaticClass();
}

TkyxSonyx_MeasurementHostDevicePinLine* TkyxSonyx_MeasurementHostDevicePinLines::ItemGet(int32_t AIndex) const {
  // An empty list raises here for whatever index was asked; otherwise the base class looks the
  // index up. An item of a foreign class raises EInvalidCast below, so a caller never receives
  // null.
  if (Count() == 0) throw EListError(Format("List Index out of bounds: %d", {AIndex}));
  auto* line = dynamic_cast<TkyxSonyx_MeasurementHostDevicePinLine*>(
      TkyxSonyx_MeasurementHostConfigurationItems::ItemGet(AIndex));
  if (line == nullptr) throw EInvalidCast("Invalid class typecast");
  return line;
}

// --- The pin: life -----------------------------------------------------------------------------

TkyxSonyx_MeasurementHostDevicePin::TkyxSonyx_MeasurementHostDevicePin() = default;

// Copies what the driver says about the pin into plain fields, but does not attach to it yet. The
// order matters near the end: DefaultNameGet builds its text from KSPinId, CategoryId and Kind, so
// all three must be set before the name is asked for.
TkyxSonyx_MeasurementHostDevicePin::TkyxSonyx_MeasurementHostDevicePin(const IRef<IkyxKSFilterPin>& AKSPin) {
  KYX_ASSERT(static_cast<bool>(AKSPin));
  KSPinId = AKSPin->IdGet();
  CategoryId = AKSPin->CategoryGet();
  // The direction is turned round. KS speaks from the filter's side, where IN means data entering
  // the filter; the model speaks from the host's side, where the same pin is an output. A render
  // pin with KSPIN_DATAFLOW_IN therefore becomes kyxqzmhdpdfOutput.
  switch (AKSPin->DataFlowGet()) {
    case KSPIN_DATAFLOW_IN:
      DataFlow = kyxqzmhdpdfOutput;
      break;
    case KSPIN_DATAFLOW_OUT:
      DataFlow = kyxqzmhdpdfInput;
      break;
    default:
      DataFlow = kyxqzmhdpdfNone;
  }
  const TKSPIN_COMMUNICATION communication = AKSPin->CommunicationGet();
  hrStatus_Communication = AKSPin->CommunicationStatusGet();
  // Raw values up to 4 are used as ordinals, so 3 becomes kyxqzmhdpcBoth, while a value such as 7
  // becomes kyxqzmhdpcError instead of an ordinal the enumeration does not have.
  Communication = communication <= CkyxSonyx_KSCommunicationBridge
                      ? static_cast<TkyxSonyx_MeasurementHostDevicePin_Communication>(communication)
                      : kyxqzmhdpcError;
  Kind = KindClassify(AKSPin.get());
  std::string name;
  if (FAILED(AKSPin->NameGet(name))) {
    // The flag records that the text was made up here and did not come from the driver;
    // _FriendlyNameGetCheck later uses it to withhold the made-up name.
    FriendlyNameDefault = true;
    FriendlyName = DefaultNameGet();
  } else {
    FriendlyNameDefault = false;
    FriendlyName = name;
  }
  // Only parked here. Attaching subscribes this object's methods and announces "Connected", which
  // has to wait until the object is fully built, so AfterConstruction does it.
  FKSPinPending = AKSPin;
}

TkyxSonyx_MeasurementHostDevicePin::~TkyxSonyx_MeasurementHostDevicePin() {
  // The owned lists go with the base part; this part hears nothing of them.
  if (PhysicalConnections != nullptr) PhysicalConnections->PropertyChangeNotificationRemove(this);
  // Still set only when a load read a single link and ItemInitialize never ran to take it over;
  // until then this object is its owner.
  delete FPhysicalConnectionStored;
}

void TkyxSonyx_MeasurementHostDevicePin::AfterConstruction() {
  PinIOResetPending = false;
  inherited::AfterConstruction();
  // Empty for a pin made by the default constructor, which then stays detached. For the others
  // this is the first attach, so the check at the top of KSPinSet holds.
  if (FKSPinPending) {
    IRef<IkyxKSFilterPin> pin = std::move(FKSPinPending);
    KSPinSet(pin);
  }
}

void TkyxSonyx_MeasurementHostDevicePin::BeforeDestruction() {
  // Detaching happens here, while the object is still whole, because it stops the stream, leaves
  // the change lists and announces "Connected". The test is needed since KSPinSet asserts when
  // asked to detach a pin that holds nothing.
  if (ConnectedGet()) KSPinSet(IRef<IkyxKSFilterPin>());
  inherited::BeforeDestruction();
}

TkyxSonyx_MeasurementHostDevicePin_Kind TkyxSonyx_MeasurementHostDevicePin::KindClassify(IkyxKSFilterPin* AKSPin) {
  // A pin starts as internal (no communication and the plain audio category) or physical
  // (everything else). It then becomes software only if it can be opened by a client and one of
  // its data ranges matches audio with a WAVEFORMATEX specifier. An internal pin never reaches the
  // second test, because that one needs sink or both as communication.
  const TKSPIN_COMMUNICATION communication = AKSPin->CommunicationGet();
  const TKSPIN_DATAFLOW dataFlow = AKSPin->DataFlowGet();
  TkyxSonyx_MeasurementHostDevicePin_Kind kind =
      communication == CkyxSonyx_KSCommunicationNone && AKSPin->CategoryGet() == KSCATEGORY_AUDIO
          ? kyxqzmhdpkInternal
          : kyxqzmhdpkPhysical;
  if ((communication == CkyxSonyx_KSCommunicationSink || communication == CkyxSonyx_KSCommunicationBoth) &&
      (dataFlow == KSPIN_DATAFLOW_IN || dataFlow == KSPIN_DATAFLOW_OUT)) {
    // A failed read of the ranges is not an error here: the pin simply keeps the kind found so
    // far, which at this point is physical.
    TArrayOfIkyxKSDataRange ranges;
    if (SUCCEEDED(AKSPin->DataRangesGet(ranges, false)))
      for (const IRef<IkyxKSDataRange>& range : ranges)
        if (range && range->Match(KSDATAFORMAT_TYPE_AUDIO, TGUID{}, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
          kind = kyxqzmhdpkSoftware;
          break;
        }
  }
  return kind;
}

namespace {

// Holds a live object's announcement lock, when it has one, while the pin
// joins or leaves its change list.
class PinsAnnouncementsGuard {
public:
  // A null lock is allowed and makes the guard do nothing. Callers pass null when the live object
  // is not of the library's own class and so has no announcement lock to offer.
  explicit PinsAnnouncementsGuard(TCriticalSection* ALock) : FLock(ALock) {
    if (FLock != nullptr) FLock->Enter();
  }
  ~PinsAnnouncementsGuard() {
    if (FLock != nullptr) FLock->Leave();
  }
  // A copy would leave the critical section a second time for a single enter, so copying is ruled
  // out.
  PinsAnnouncementsGuard(const PinsAnnouncementsGuard&) = delete;
  PinsAnnouncementsGuard& operator=(const PinsAnnouncementsGuard&) = delete;

private:
  TCriticalSection* FLock;
};

}  // namespace

// --- The pin: hardware ----------------------------------------------------------------------------

void TkyxSonyx_MeasurementHostDevicePin::ConnectedUpdate(bool AValue) {
  // Asking for the state the pin already has returns at once. This keeps the calls below within
  // KSPinSet's rule that each call must switch between attached and detached.
  if (AValue == ConnectedGet()) return;
  if (!AValue) {
    KSPinSet(IRef<IkyxKSFilterPin>());
    return;
  }
  // The pin is looked up afresh by its id in the interface's current filter. Ids count from 0, so
  // id 3 needs a PinCountGet of at least 4. A missing interface or filter ends in the same branch
  // as an id out of range.
  IRef<IkyxKSFilter> filter = Interface_ != nullptr ? Interface_->_KSFilterGet() : IRef<IkyxKSFilter>();
  // A filter that no longer offers the id fails the check in KSPinSet.
  if (filter && filter->PinCountGet() > KSPinId)
    KSPinSet(filter->PinGet(KSPinId));
  else
    KSPinSet(IRef<IkyxKSFilterPin>());
}

IRef<IkyxKSFilterPin> TkyxSonyx_MeasurementHostDevicePin::KSPinGet() const {
  // Callers outside get an exception rather than an empty reference. Code in this class that can
  // live without a pin tests KSPin itself.
  if (!KSPin) throw EkyxSonyx_MeasurementHostDevicePinNotConnected("Interface Pin is not connected");
  return KSPin;
}

void TkyxSonyx_MeasurementHostDevicePin::KSPinSet(const IRef<IkyxKSFilterPin>& AKSPin) {
  // Exactly one of the old and the new pin may be set. A call either attaches to a detached object
  // or detaches an attached one; replacing one pin by another takes two calls, and detaching twice
  // fails here.
  KYX_ASSERT(static_cast<bool>(AKSPin) != static_cast<bool>(KSPin));
  // Both handlers are formed once for either direction, since unsubscribing has to name the same
  // object and method that subscribing did.
  const auto formatChanged = TkyxKSPinEventNotifyProc::Of(this, &TkyxSonyx_MeasurementHostDevicePin::FormatChanged);
  const auto jackInfoChanged =
      TkyxKSPinEventNotifyProc::Of(this, &TkyxSonyx_MeasurementHostDevicePin::JackInfoChanged);
  if (!AKSPin) {
    // The instance ends before its events: nothing may stream on a pin the
    // model no longer watches.
    auto* ksPin = dynamic_cast<TkyxKSFilterPin*>(KSPin.get());
    IRef<IkyxKSFilterPinIO> io;
    // For the library's own pin class, IOGet is called only when IO() shows that an input/output
    // object is already there. Other implementations offer no such look ahead and are asked
    // directly.
    if (ksPin != nullptr) {
      if (ksPin->IO() != nullptr) io = ksPin->IOGet();
    } else {
      io = KSPin->IOGet();
    }
    if (io && io->IsValidCheck()) {
      // A running or paused stream is brought to the stop state before its instance is closed; an
      // object that is already stopped is closed straight away.
      if (io->StateGet() != KSSTATE_STOP) io->StateSet(KSSTATE_STOP);
      io->Close();
    }
    io.reset();
    // Leaving a change list waits for an announcement being delivered (the
    // announcer's lock is entered by a wait that serves the main thread's
    // queue), and so does unsubscribing from an event: no handler of this
    // pin runs after these calls. The change lists go first, since a
    // delivery there may still be picked up while the events go.
    if (PinEvents != nullptr && PinEvents->StateGet() != kyxposDestroying) {
      TkyxPropertyChangeNotifications* changes = PinEvents->ChangeNotificationsGet();
      if (changes != nullptr && !changes->InDestroy()) {
        PinsAnnouncementsGuard guard(ksPin != nullptr ? &ksPin->AnnouncementsLock() : nullptr);
        changes->Delete(this, true);
      }
    }
    PinEvents = nullptr;
    PinIOEventsUpdate(false);
    // Unsubscribing needs the old pin, so everything that speaks to it stands before the
    // assignment of KSPin below. Moving the assignment up would send these calls to the new, empty
    // reference.
    KSPin->EventUnsubscribe(KSEVENT_PINCAPS_FORMATCHANGE, formatChanged);
    KSPin->EventUnsubscribe(KSEVENT_PINCAPS_JACKINFOCHANGE, jackInfoChanged);
    // A rebuild the pin heard begin is no longer its business.
    PinIOResetPending = false;
  }
  KSPin = AKSPin;
  if (AKSPin) {
    KYX_ASSERT(PinEvents == nullptr);
    // The channel maximum belongs to pins a client can stream on, so only software pins ask for
    // it. MaxChannelCountUpdate announces it only if it differs from the value already held, for
    // instance one loaded from a file.
    if (Kind == kyxqzmhdpkSoftware)
      if (IRef<IkyxKSFilterPinIO> io = AKSPin->IOGet()) MaxChannelCountUpdate(io->ChannelCountMaxGet());
    PhysicalConnectionCheckUpdate();
    if (auto* events = dynamic_cast<IkyxNotifyable*>(AKSPin.get());
        events != nullptr && events->ChangeNotificationsGet() != nullptr) {
      // PinEvents is set only when the live pin can announce changes. The detach path uses it to
      // know whether there is a change list to leave, and the assertion above relies on that path
      // having cleared it.
      PinEvents = events;
      auto* ksPin = dynamic_cast<TkyxKSFilterPin*>(AKSPin.get());
      PinsAnnouncementsGuard guard(ksPin != nullptr ? &ksPin->AnnouncementsLock() : nullptr);
      events->ChangeNotificationsGet()->Add(
          this, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDevicePin::PinChangeNotify));
    }
    // A live pin in the middle of a rebuild is watched once the rebuild
    // announces its end, as when the pin heard it begin.
    PinIOResetPending = AKSPin->IsIOResetPendingCheck();
    PinIOEventsUpdate(Kind == kyxqzmhdpkSoftware && !PinIOResetPending);
    KYX_ASSERT(AKSPin->IdGet() == KSPinId);
    // The two results are kept for whoever wants to know whether the driver supports the events. A
    // refused subscription does not undo the attach; the pin then just hears nothing of that kind.
    hrStatus_Event_PinCaps_Format = AKSPin->EventSubscribe(KSEVENT_PINCAPS_FORMATCHANGE, formatChanged);
    hrStatus_Event_PinCaps_JackInfo = AKSPin->EventSubscribe(KSEVENT_PINCAPS_JACKINFOCHANGE, jackInfoChanged);
  }
  // Announced last, in both directions, so that a listener finds the pin reference, subscriptions
  // and pending flag already in their new state.
  PropertyChanged("Connected");
}

bool TkyxSonyx_MeasurementHostDevicePin::IsDeviceConnected() const {
  return Interface_ != nullptr && TkyxSonyx_MeasurementHostDevice::ConnectedGet(Interface_->Device());
}

TkyxSonyx_MeasurementHostConfiguration* TkyxSonyx_MeasurementHostDevicePin::HostGet() const {
  // The host is reached through interface and device, and either may be missing while a pin is
  // being built or stands alone. Callers have to expect null.
  if (Interface_ == nullptr || Interface_->Device() == nullptr) return nullptr;
  return Interface_->Device()->Host();
}

void TkyxSonyx_MeasurementHostDevicePin::Interface_Set(TkyxSonyx_MeasurementHostDeviceInterface* AValue) {
  if (AValue != Interface_) {
    Interface_ = AValue;
    if (IOTopology != nullptr) IOTopology->Interface_Set(AValue);
    PropertyChanged("Interface_");
  }
  // This part runs even when the interface did not change. A held pin is kept only if its filter's
  // path equals the interface's device path, ignoring case; a pin of another device, or no
  // interface at all, leads to a detach.
  IRef<IkyxKSFilter> held = KSPin ? KSPin->FilterGet() : IRef<IkyxKSFilter>();
  if (AValue == nullptr || !held || !SameText(held->PathGet(), AValue->DevicePath())) {
    // A held pin is detached properly first: dropping the reference alone
    // would leave its events calling this object after it is gone.
    if (KSPin) KSPinSet(IRef<IkyxKSFilterPin>());
    // A pin being loaded has no id of its own yet: it seats nothing (and so
    // stops nothing when the load lets go of what it held).
    if (AValue != nullptr && AValue->Connected() && !FStorageLoading)
      if (IRef<IkyxKSFilter> filter = AValue->_KSFilterGet(); filter && filter->PinCountGet() > KSPinId)
        KSPin = filter->PinGet(KSPinId);
    PropertiesChanged({"KSFilter", "KSPin", "Connected"});
  }
}

void TkyxSonyx_MeasurementHostDevicePin::MaxChannelCountUpdate(int32_t AValue) {
  // Without this test each attach would announce a maximum that had not changed.
  if (AValue == MaxChannelCount) return;
  MaxChannelCount = AValue;
  PropertyChanged("MaxChannelCount");
}

// --- The pin: values and owned lists ----------------------------------------------------------

std::string TkyxSonyx_MeasurementHostDevicePin::CategoryGet() const { return GUIDToString(CategoryId); }

std::string TkyxSonyx_MeasurementHostDevicePin::CategoryNameGet() const {
  // The "node" group wins when it knows the GUID, and "audfname" is the fallback. The last
  // argument of the next call is the text pattern for a GUID without a name.
  const char* group = GUIDNameExists(CategoryId, "node") ? "node" : "audfname";
  return GUIDNameGet(CategoryId, group, true, "[!unknown GUID: %s]");
}

std::string TkyxSonyx_MeasurementHostDevicePin::DefaultNameGet() const {
  // The id is widened to 64 bits so that a large unsigned id does not print as a negative number.
  // For id 3 the results are "Wave (#3)" for a software pin of the plain audio category,
  // "[internal] (#3)" for another kind in that category, and the category's caption followed by
  // "(#3)" for a category with a meaning of its own.
  const std::string number = Format("#%d", {static_cast<int64_t>(KSPinId)});
  if (!(CategoryId == KSCATEGORY_AUDIO) && !(CategoryId == TGUID{}) && !(CategoryId == CkyxSonyx_WdmAudUsePinName))
    return Format("%s (%s)", {IdentToCaption(CategoryNameGet(), " ", false), number});
  if (Kind == kyxqzmhdpkSoftware) return "Wave (" + number + ")";
  return "[internal] (" + number + ")";
}

bool TkyxSonyx_MeasurementHostDevicePin::_FriendlyNameGetCheck(std::string& AName) const {
  // A made-up name is returned as an empty text together with false, so a caller cannot mistake it
  // for one the driver gave.
  AName = FriendlyNameDefault ? std::string() : FriendlyName;
  return !FriendlyNameDefault;
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopology* TkyxSonyx_MeasurementHostDevicePin::IOTopologyCreate() {
  KYX_ASSERT(Kind == kyxqzmhdpkSoftware);
  auto* topology = Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopology>();
  // The interface is handed over before IOTopologyGet registers the topology; later changes of
  // interface are passed on by Interface_Set.
  topology->Interface_Set(Interface_);
  return topology;
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopology* TkyxSonyx_MeasurementHostDevicePin::IOTopologyGet() {
  // Null for physical and internal pins, so every caller has to test the result. This also keeps
  // the assertion in IOTopologyCreate from firing.
  if (Kind != kyxqzmhdpkSoftware) return nullptr;
  if (IOTopology == nullptr) {
    IOTopology = IOTopologyCreate();
    ObjectPropertyRegister(IOTopology, "IOTopology");
  }
  return IOTopology;
}

TkyxSonyx_MeasurementHostDevicePinJacks* TkyxSonyx_MeasurementHostDevicePin::JacksGet() {
  if (Jacks == nullptr) {
    ObjectPropertyForce(Jacks, "Jacks");
    // The first request fills the list from the live pin. A detached pin gets an empty list,
    // because UpdateFrom insists on being given a pin. Later requests return the list as it is;
    // from then on JackInfoChanged_Main refreshes it.
    if (KSPin) Jacks->UpdateFrom(KSPin);
  }
  return Jacks;
}

TkyxSonyx_MeasurementHostDevicePinLines* TkyxSonyx_MeasurementHostDevicePin::LinesGet() {
  return ObjectPropertyForce(Lines, "Lines");
}

TkyxSonyx_MeasurementHostDevicePhysicalConnections* TkyxSonyx_MeasurementHostDevicePin::PhysicalConnectionsGet() {
  if (PhysicalConnections == nullptr) {
    ObjectPropertyForce(PhysicalConnections, "PhysicalConnections");
    // Listening starts together with the list, before it holds a link, so each link added later
    // gets its reference back to this pin through PhysicalConnectionsChangeNotify. The destructor
    // ends the subscription.
    PhysicalConnections->PropertyChangeNotificationForce(TkyxPropertyChangeNotifyEvent::Of(
        this, &TkyxSonyx_MeasurementHostDevicePin::PhysicalConnectionsChangeNotify));
  }
  return PhysicalConnections;
}

void TkyxSonyx_MeasurementHostDevicePin::PhysicalConnectionsChangeNotify(TObject* /*ASender*/,
                                                                         TObject* /*AReceiver*/,
                                                                         TObject* AInitiator,
                                                                         const std::string& APropertyName) {
  // Only changes started by a link itself matter here. While this pin is being destroyed they are
  // ignored too, so links going down with it do not call back into a half-destroyed pin.
  auto* connection = dynamic_cast<TkyxSonyx_MeasurementHostDevicePhysicalConnection*>(AInitiator);
  if (connection == nullptr || InDestroy()) return;
  if (APropertyName == "ItemAdded")
    connection->PinSet(this);
  else if (APropertyName == "ItemExtracted")
    connection->PinSet(nullptr);
  // Reached for a changed value of a link as well as for one added or taken out.
  PropertyChanged("PhysicalConnection");
}

// --- The pin: identity --------------------------------------------------------------------------

bool TkyxSonyx_MeasurementHostDevicePin::IsInternal() const {
  // Judged from the fields rather than by comparing Kind with the internal value, so a pin of the
  // plain audio category that still carries the physical kind is recognised too.
  return Communication == kyxqzmhdpcNone && Kind != kyxqzmhdpkSoftware && CategoryId == KSCATEGORY_AUDIO;
}

bool TkyxSonyx_MeasurementHostDevicePin::Match(TkyxSonyx_MeasurementHostDevicePin* APin) const {
  // Compares what identifies a pin to the driver, including communication and category, and leaves
  // out names and lines. EqualsInternal draws the line elsewhere: it ignores those two but
  // requires equal lines.
  return APin != nullptr && APin->KSPinId == KSPinId && APin->Kind == Kind && APin->Communication == Communication &&
         APin->DataFlow == DataFlow && APin->CategoryId == CategoryId;
}

bool TkyxSonyx_MeasurementHostDevicePin::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* pin = static_cast<TkyxSonyx_MeasurementHostDevicePin*>(AItem);
  return DataFlow == pin->DataFlow && Kind == pin->Kind && KSPinId == pin->KSPinId &&
         PinsLinesEqual(Lines, pin->Lines);
}

void TkyxSonyx_MeasurementHostDevicePin::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = static_cast<TkyxSonyx_MeasurementHostDevicePin*>(ADest);
  // Values go straight into the destination's fields. The live pin, the interface and the topology
  // are not among them, so copying here does not attach the destination to hardware.
  dest->KSPinId = KSPinId;
  dest->CategoryId = CategoryId;
  dest->Communication = Communication;
  dest->DataFlow = DataFlow;
  dest->Kind = Kind;
  dest->FriendlyNameDefault = FriendlyNameDefault;
  dest->FriendlyName = FriendlyName;
  dest->MaxChannelCount = MaxChannelCount;
  dest->hrStatus_Event_PinCaps_Format = hrStatus_Event_PinCaps_Format;
  dest->hrStatus_Event_PinCaps_JackInfo = hrStatus_Event_PinCaps_JackInfo;
  dest->hrStatus_Communication = hrStatus_Communication;
  // The getters make missing lists on both sides. Asking the source for its jacks also fills them
  // from its live pin, so a detached copy receives the jacks as the driver last described them.
  dest->PhysicalConnectionsGet()->Assign(PhysicalConnectionsGet());
  dest->JacksGet()->Assign(JacksGet());
  dest->LinesGet()->Assign(LinesGet());
}

// --- The pin: storage ---------------------------------------------------------------------------

void TkyxSonyx_MeasurementHostDevicePin::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                    const std::string& AObjectName) {
  // The destructor of this small guard clears the flag on every way out, an exception from a read
  // included. A flag left set would stop Interface_Set from ever seating a pin again.
  struct TLoading {
    bool& Flag;
    ~TLoading() { Flag = false; }
  } loading{FStorageLoading};
  FStorageLoading = true;
  KSPinId = PinsStoredRead<uint32_t>(AStorage, this, AObjectName, "KSPinId");
  // The interface sits at position 2 of the stack, so at least three objects must be on it. A
  // shorter stack leaves the present interface alone, while an object of another class turns into
  // null and takes the interface away.
  if (AStorage->ObjectStoreStackCount() > 2)
    Interface_Set(dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterface*>(AStorage->ObjectFromStoreStackLookup(2)));
  const std::string category = PinsStoredRead<std::string>(AStorage, this, AObjectName, "Category");
  CategoryId = category.empty() ? TGUID{} : StringToGUID(category);
  Communication =
      PinsStoredEnumRead<TkyxSonyx_MeasurementHostDevicePin_Communication>(AStorage, this, AObjectName, "Communication");
  DataFlow = PinsStoredEnumRead<TkyxSonyx_MeasurementHostDevicePin_DataFlow>(AStorage, this, AObjectName, "DataFlow");
  Kind = PinsStoredEnumRead<TkyxSonyx_MeasurementHostDevicePin_Kind>(AStorage, this, AObjectName, "Kind");
  FriendlyNameDefault = PinsStoredRead<bool>(AStorage, this, AObjectName, "FriendlyNameDefault");
  FriendlyName = PinsStoredRead<std::string>(AStorage, this, AObjectName, "FriendlyName");
  MaxChannelCount = PinsStoredRead<int32_t>(AStorage, this, AObjectName, "MaxChannelCount");
  // Files written before internal pins existed called them physical.
  if (Kind == kyxqzmhdpkPhysical && CategoryId == KSCATEGORY_AUDIO && Communication == kyxqzmhdpcNone)
    Kind = kyxqzmhdpkInternal;
  // These results describe dealings with a live pin, which a stored pin does not have. S_FALSE is
  // a success code distinct from S_OK, so it reads neither as a failure nor as a completed
  // subscription.
  hrStatus_Event_PinCaps_Format = S_FALSE;
  hrStatus_Event_PinCaps_JackInfo = S_FALSE;
  hrStatus_Communication = S_FALSE;
  // A pin can still be held here if the interface was left alone or its device path matched. It
  // was chosen by the id from before the load, so it is let go.
  if (KSPin) KSPinSet(IRef<IkyxKSFilterPin>());
  inherited::StorageLoad(AStorage, AObjectName);
  // The single link of older files, a sub-object beside the pin's values;
  // it counts only when the file has no list of links (ItemInitialize).
  const bool pathKeyed = dynamic_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage) != nullptr;
  delete FPhysicalConnectionStored;
  // Cleared before the new link is created: if that raises, the destructor must not delete the old
  // one a second time.
  FPhysicalConnectionStored = nullptr;
  // The link is only parked, since whether it counts depends on the list of links. Plain text
  // storage needs the name joined to that of the pin, while other storages find the sub-object by
  // its bare name.
  FPhysicalConnectionStored = static_cast<TkyxSonyx_MeasurementHostDevicePhysicalConnection*>(
      TkyxSonyx_MeasurementHostConfigurationItem::CreateFromStorage(
          TkyxSonyx_MeasurementHostDevicePhysicalConnection::StaticClass(), AStorage,
          pathKeyed ? TPlainText::NameEncode(AObjectName, "PhysicalConnection") : "PhysicalConnection",
          "PhysicalConnection"));
}

void TkyxSonyx_MeasurementHostDevicePin::ItemInitialize(TkyxRTTI_ObjectStorage* AStorage,
                                                       const std::string& AStorageObjectName) {
  inherited::ItemInitialize(AStorage, AStorageObjectName);
  // Ownership moves to the local variable first, so from here the link is either deleted or given
  // to the list, and the destructor no longer sees it.
  TkyxSonyx_MeasurementHostDevicePhysicalConnection* stored = FPhysicalConnectionStored;
  FPhysicalConnectionStored = nullptr;
  if (stored == nullptr) return;
  // A non-empty list wins over the single link, and a link without a symbolic name points nowhere;
  // both cases drop it. The getter on the left is always evaluated, which is why the field can be
  // used directly below. Adding the link also sets its pin, through the "ItemAdded" notice.
  if (PhysicalConnectionsGet()->Count() != 0 || stored->LinkSymbolicName.empty()) {
    delete stored;
    return;
  }
  PhysicalConnections->AddAndNil(stored);
}

// --- The pin: events ------------------------------------------------------------------------------

std::string TkyxSonyx_MeasurementHostDevicePin::PropName_KSPin_Of(const std::string& APropName) {
  return "KSPin::" + APropName;
}

std::string TkyxSonyx_MeasurementHostDevicePin::PropName_KSPinIO_Of(const std::string& APropName) {
  // Prefixes keep changes of the live objects apart from the pin's own properties: a change of
  // "IOResetPending" on the pin is heard as "KSPin::IOResetPending", and one on its input/output
  // object as "KSPin::IO::" followed by its name.
  return "KSPin::IO::" + APropName;
}

void TkyxSonyx_MeasurementHostDevicePin::FormatChanged(const IRef<IkyxKSFilterPin>& AKSPin) {
  IRef<IkyxThreadSynchronizeCmd> cmd = TkyxThreadSynchronizeCmdT_cIn1<IRef<IkyxKSFilterPin>>::CoCreate(
      TMethod<void(const IRef<IkyxKSFilterPin>&)>::Of(this, &TkyxSonyx_MeasurementHostDevicePin::FormatChanged_Main),
      AKSPin);
  if (!cmd->Execute()) FormatChanged_Main(AKSPin);
}

void TkyxSonyx_MeasurementHostDevicePin::FormatChanged_Main(const IRef<IkyxKSFilterPin>& /*AKSPin*/) {}

void TkyxSonyx_MeasurementHostDevicePin::JackInfoChanged(const IRef<IkyxKSFilterPin>& AKSPin) {
  // The driver's event may come on another thread, so the work is wrapped in a command for the
  // main thread. When Execute reports false the command did not do the work, and the handler is
  // called directly so that the event is not lost.
  IRef<IkyxThreadSynchronizeCmd> cmd = TkyxThreadSynchronizeCmdT_cIn1<IRef<IkyxKSFilterPin>>::CoCreate(
      TMethod<void(const IRef<IkyxKSFilterPin>&)>::Of(this, &TkyxSonyx_MeasurementHostDevicePin::JackInfoChanged_Main),
      AKSPin);
  if (!cmd->Execute()) JackInfoChanged_Main(AKSPin);
}

void TkyxSonyx_MeasurementHostDevicePin::JackInfoChanged_Main(const IRef<IkyxKSFilterPin>& AKSPin) {
  // An event of a pin this one has let go of meanwhile is old news.
  if (!AKSPin || AKSPin.get() != KSPin.get()) return;
  // Without a list there is nothing to refresh. Announcing the property is enough, because whoever
  // reads it next goes through JacksGet, which makes the list and fills it from the live pin.
  if (Jacks != nullptr)
    Jacks->UpdateFrom(KSPin);
  else
    PropertyChanged("Jacks");
}

void TkyxSonyx_MeasurementHostDevicePin::JacksCheckRefresh() {
  // Takes the same way as the driver's event, hand-over to the main thread included. A detached
  // pin has nothing to ask and is skipped.
  if (ConnectedGet()) JackInfoChanged(KSPin);
}

// The live pin and its input/output object announce from whichever thread
// changed them (a stream's thread may drive the object), under their
// announcement locks; the model is the main thread's, so the change is
// handed over first.
void TkyxSonyx_MeasurementHostDevicePin::PinChangeNotify(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                         TObject* /*AInitiator*/, const std::string& APropertyName) {
  // A real-time thread (the media server's) must not wait for the main
  // thread: its change is posted.
  if (RealtimeClassCurrent() == TRealtimeClass::Audio) {
    // The posted call may run after this pin was freed, so it carries a weak reference to the
    // pin's token and does nothing once that has expired. Holding the token does not keep the pin
    // itself alive; this works because pins are freed on the thread that runs the queue. The name
    // is captured by value, since the reference ends with this call.
    std::weak_ptr<int> alive = FAliveToken;
    TThread::Queue(nullptr, [this, alive, APropertyName] {
      if (std::shared_ptr<int> held = alive.lock()) PinChangeNotify_Main(APropertyName);
    });
    return;
  }
  IRef<IkyxThreadSynchronizeCmd> cmd = TkyxThreadSynchronizeCmdT_cIn1<std::string>::CoCreate(
      TMethod<void(const std::string&)>::Of(this, &TkyxSonyx_MeasurementHostDevicePin::PinChangeNotify_Main),
      APropertyName);
  if (!cmd->Execute()) PinChangeNotify_Main(APropertyName);
}

void TkyxSonyx_MeasurementHostDevicePin::PinChangeNotify_Main(const std::string& APropertyName) {
  if (APropertyName != "IOResetPending") {
    PropertyChanged(PropName_KSPin_Of(APropertyName));
    return;
  }
  // A posted notice can arrive after the detach, when there is no pin left to ask.
  if (!KSPin) return;
  const bool pending = KSPin->IsIOResetPendingCheck();
  // The state is read from the live pin now instead of being inferred from the notice, so several
  // notices may collapse into one. Dropping a repeat is also what keeps PinIOEventsUpdate from
  // being told to watch twice in a row, which its assertion forbids.
  if (pending == PinIOResetPending) return;
  PinIOResetPending = pending;
  // The object is being rebuilt: let go of the old one, watch the new one.
  PinIOEventsUpdate(!pending);
  PropertyChanged(PropName_KSPin_Of("IOResetPending"));
}

void TkyxSonyx_MeasurementHostDevicePin::PinIOChangeNotify(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                           TObject* /*AInitiator*/,
                                                           const std::string& APropertyName) {
  if (RealtimeClassCurrent() == TRealtimeClass::Audio) {
    // Same reasons as in PinChangeNotify: an audio thread must not wait, and the pin may be gone
    // by the time the posted call runs.
    std::weak_ptr<int> alive = FAliveToken;
    TThread::Queue(nullptr, [this, alive, APropertyName] {
      if (std::shared_ptr<int> held = alive.lock()) PinIOChangeNotify_Main(APropertyName);
    });
    return;
  }
  IRef<IkyxThreadSynchronizeCmd> cmd = TkyxThreadSynchronizeCmdT_cIn1<std::string>::CoCreate(
      TMethod<void(const std::string&)>::Of(this, &TkyxSonyx_MeasurementHostDevicePin::PinIOChangeNotify_Main),
      APropertyName);
  if (!cmd->Execute()) PinIOChangeNotify_Main(APropertyName);
}

void TkyxSonyx_MeasurementHostDevicePin::PinIOChangeNotify_Main(const std::string& APropertyName) {
  PropertyChanged(PropName_KSPinIO_Of(APropertyName));
  // Ready means that an object is being watched and is valid. Every notice is passed on above, but
  // the steps below run only when this answer flips. Becoming ready updates the channel maximum,
  // reloads the topology and then announces "IOReady"; ceasing to be ready disconnects the
  // topology before the same announcement.
  const bool ready = FPinIOHold && FPinIOHold->IsValidCheck();
  if (ready == IOReady) return;
  IOReady = ready;
  // The topology is brought up to date before "IOReady" is heard: the
  // interface binds its controls to it then.
  if (ready) {
    MaxChannelCountUpdate(FPinIOHold->ChannelCountMaxGet());
    if (TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = IOTopologyGet()) {
      auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(FPinIOHold.get());
      // The source is held in a field so that it outlives this call and stays available while the
      // pin is ready. An object that is not of the library's base class gives an empty source, and
      // Reload is called with that.
      FIOTopologySource = base != nullptr ? base->TopologyGet() : IRef<IkyxKSFilterTopology>();
      topology->Reload(FIOTopologySource);
    }
  } else if (TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = IOTopologyGet()) {
    topology->ConnectedUpdate(false);
  }
  PropertyChanged("IOReady");
  // Heard with the topology the controls were bound to; then let go.
  if (!ready) FIOTopologySource.reset();
}

void TkyxSonyx_MeasurementHostDevicePin::PinIOEventsUpdate(bool AEnable) {
  if (AEnable) {
    // Watching may start only from the unwatched state; a second start would enter this pin twice
    // in the object's lists.
    KYX_ASSERT(PinIOEvents == nullptr);
    if (Kind != kyxqzmhdpkSoftware || !KSPin) return;
    IRef<IkyxKSFilterPinIO> io = KSPin->IOGet();
    IkyxNotifyable* events = nullptr;
    // The library's own objects hand out their notifying part through Notifyable(), while other
    // implementations are asked by a cast. A null io fails both casts and ends at the test below.
    if (auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get()))
      events = base->Notifyable();
    else
      events = dynamic_cast<IkyxNotifyable*>(io.get());
    // All or nothing: without both lists the object is not watched or held. FPinIOHold then stays
    // empty, and PinIOChangeNotify_Main can never find the pin ready.
    if (events == nullptr || events->ChangeNotificationsGet() == nullptr || events->FreeNotificationsGet() == nullptr)
      return;
    PinIOEvents = events;
    // The reference keeps the object alive while this pin stands in its lists, and it is also what
    // the readiness test asks.
    FPinIOHold = io;
    events->FreeNotificationsGet()->Add(
        this, TNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDevicePin::PinIOEventsFreed));
    auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get());
    PinsAnnouncementsGuard guard(base != nullptr ? &base->AnnouncementsLock() : nullptr);
    events->ChangeNotificationsGet()->Add(
        this, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDevicePin::PinIOChangeNotify));
    return;
  }
  // An object already being destroyed is not touched, and neither is a list that is being
  // destroyed. In those cases only the two fields are cleared.
  if (PinIOEvents != nullptr && PinIOEvents->StateGet() != kyxposDestroying) {
    TkyxPropertyChangeNotifications* changes = PinIOEvents->ChangeNotificationsGet();
    if (changes != nullptr && !changes->InDestroy()) {
      auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(FPinIOHold.get());
      PinsAnnouncementsGuard guard(base != nullptr ? &base->AnnouncementsLock() : nullptr);
      // Removed while the announcement lock is held, so that no other thread is walking the list
      // to deliver a change at that moment.
      changes->Delete(this, true);
    }
    TkyxFreeNotifications* frees = PinIOEvents->FreeNotificationsGet();
    if (frees != nullptr && !frees->InDestroy()) frees->Delete(this, true);
  }
  PinIOEvents = nullptr;
  FPinIOHold.reset();
}

void TkyxSonyx_MeasurementHostDevicePin::PinIOEventsFreed(TObject* /*Sender*/) {
  // The object is going away by itself, so its lists are left alone. Clearing the fields makes a
  // later PinIOEventsUpdate(false) find nothing to leave.
  PinIOEvents = nullptr;
  FPinIOHold.reset();
}

// --- The pin: media-network visits -----------------------------------------------------------------

bool TkyxSonyx_MeasurementHostDevicePin::JacksChannelCountAccept(TkyxSonyx_MeasurementHostDevicePin* APin) {
  // Sets this pin's jacks against the other pin's channel maximum. Jacks that tell nothing about
  // their channels accept every count.
  return JacksGet()->ChannelCountAccept(APin->MaxChannelCount);
}

bool TkyxSonyx_MeasurementHostDevicePin::TraverseSingleCheck(TkyxSonyxworkConnectionPointBase* ACP,
                                                             TkyxSonyxworkConnectionPointConnectionType ADirection) {
  // The walk starts out with true, and a visit turns it to false on meeting a rival. True
  // therefore means that no other pin of this kind and direction was found that way.
  return kyxSonyx_MeasurementHost_TraverseBool(
      ACP, ADirection,
      TkyxSonyxworkTraverse::_tParam<bool>::_tFuncArg::Of(this,
                                                           &TkyxSonyx_MeasurementHostDevicePin::Traverse_IsSingleCheck),
      true);
}

bool TkyxSonyx_MeasurementHostDevicePin::Traverse_IsSingleCheck(TkyxSonyxworkTraverse::_iTraverse* ATraverser,
                                                                TkyxSonyxworkConnectionPointBase* ACP,
                                                                bool& AIsSingle) {
  // Only aggregates are looked up as pins. This pin itself does not count as a rival, so a walk
  // that leads back to it changes nothing.
  if (AIsSingle && ACP->ComponentGet() != nullptr && ACP->ComponentGet()->IsAggregate()) {
    TkyxSonyx_MeasurementHostConfiguration* host = HostGet();
    TkyxSonyx_MeasurementHostDevicePin* pin = host != nullptr ? host->NetworkConnectionPoint_PinGet(ACP) : nullptr;
    if (pin != nullptr && pin != this && pin->Kind == Kind && pin->DataFlow == DataFlow) AIsSingle = false;
  }
  // Once a rival is known the answer is settled, and the walk goes no deeper from this point.
  if (AIsSingle) return ACP->Traverse(ATraverser);
  return true;
}

bool TkyxSonyx_MeasurementHostDevicePin::Traverse_SoftwarePinAccept(TkyxSonyxworkTraverse::_iTraverse* ATraverser,
                                                                    TkyxSonyxworkConnectionPointBase* ACP,
                                                                    TkyxSonyx_MeasurementHostDevicePin*& AAccepted) {
  const TkyxSonyxworkConnectionPointConnectionType direction = ATraverser->DirectionGet();
  TkyxSonyxworkComponentBase* component = ACP->ComponentGet();
  TkyxSonyx_MeasurementHostConfiguration* host = HostGet();
  if (component != nullptr && component->IsAggregate() && host != nullptr) {
    TkyxSonyx_MeasurementHostDevicePin* pin = host->NetworkConnectionPoint_PinGet(ACP);
    // Walking inbound from this pin leads towards what feeds it, which is a software output;
    // walking outbound leads towards what records from it, a software input.
    const TkyxSonyx_MeasurementHostDevicePin_DataFlow wanted =
        direction == kyxqzcctInbound ? kyxqzmhdpdfOutput : kyxqzmhdpdfInput;
    if (pin != nullptr && pin->Kind == kyxqzmhdpkSoftware && pin->DataFlow == wanted && pin != AAccepted) {
      // The first candidate is taken as it is. A later one replaces it if the jacks accept its
      // channel maximum and not the current one's. With a stereo jack, a current pin of 8 channels
      // gives way to one of 2. If both or neither fit, a connected pin beats a detached one, and
      // otherwise the earlier stays.
      bool preferred = AAccepted == nullptr;
      if (!preferred) {
        const bool acceptsNew = JacksChannelCountAccept(pin);
        const bool acceptsCurrent = JacksChannelCountAccept(AAccepted);
        if (acceptsNew != acceptsCurrent)
          preferred = acceptsNew;
        else
          preferred = pin->ConnectedGet() && !AAccepted->ConnectedGet();
      }
      if (preferred) AAccepted = pin;
    }
  }
  // The walk goes on before the checks below, so they run on the way back and judge the candidate
  // found further along. They can only withdraw a candidate, and only on an inbound walk.
  const bool result = ACP->Traverse(ATraverser);
  if (direction != kyxqzcctInbound || AAccepted == nullptr || component == nullptr) return result;
  const TkyxSonyxworkConnectionPointConnectionType opposite = kyxSonyxworkOpposite(direction);
  if (component->IsAggregate()) {
    // A mismatch alone is not enough to refuse. The point must branch to more than one outbound
    // connection, and another pin like this one must be reachable that way. An 8-channel stream
    // feeding two stereo jacks is thus refused, while one feeding a single jack is kept. A maximum
    // of 0 says nothing and refuses nothing.
    if (component->Connections_Count(kyxqzcctOutbound) > 1 && AAccepted->MaxChannelCount > 0 &&
        !JacksChannelCountAccept(AAccepted) && !TraverseSingleCheck(ACP, opposite))
      AAccepted = nullptr;
  } else if (ACP->FlagsGet() == TkyxSonyxworkConnectionPointConnectionFlags{kyxqzccfSource} && host != nullptr) {
    // Within a filter the channel count is read from the controls on the node, since a node
    // handling more channels than the jacks take points to a path meant for other jacks.
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = host->NodeByNetworkComponentGet(component);
    TkyxSonyx_MeasurementHostDeviceInterface* itf = host->InterfaceOf(ACP);
    TkyxSonyx_MeasurementHostDeviceInterfaceControls* controls = itf != nullptr ? itf->ControlsExisting() : nullptr;
    if (node != nullptr && controls != nullptr)
      for (int32_t i = 0; i < controls->Count(); ++i) {
        TkyxSonyx_MeasurementHostControl* control = controls->ItemGet(i);
        if (!node->ContainsControl(control)) continue;
        const int32_t channels = control->ChannelsGet()->Count();
        // The cheap tests come first. The walk in the opposite direction is made only for a
        // control whose channel count the jacks do not accept.
        if (channels <= 0 || JacksGet()->ChannelCountAccept(channels)) continue;
        if (!TraverseSingleCheck(ACP, opposite)) {
          AAccepted = nullptr;
          break;
        }
      }
  }
  return result;
}

// --- Pins ------------------------------------------------------------------------------------------

bool TkyxSonyx_MeasurementHostDeviceInterfacePins::ByKSPinIdFind(uint32_t AKSPinId,
                                                                 TkyxSonyx_MeasurementHostDevicePin*& APin) const {
  // If an id occurs twice, the first pin in list order is found. On failure APin is set to null,
  // so an old value of the caller's does not survive.
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostDevicePin* pin = ItemGet(i);
    if (pin->KSPinId == AKSPinId) {
      APin = pin;
      return true;
    }
  }
  APin = nullptr;
  return false;
}

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostDeviceInterfacePins::ByKSPinIdGet(
    uint32_t AKSPinId) const {
  TkyxSonyx_MeasurementHostDevicePin* pin = nullptr;
  // The raising form of the search, for callers to whom an unknown id is an error; a caller that
  // expects misses uses ByKSPinIdFind.
  if (!ByKSPinIdFind(AKSPinId, pin)) throw EListError(Format("Invalid KS PinId: %d", {static_cast<int64_t>(AKSPinId)}));
  return pin;
}

// --- Typed walks --------------------------------------------------------------------------------------

bool kyxSonyx_MeasurementHost_TraverseBool(TkyxSonyxworkConnectionPointBase* ACP,
                                           TkyxSonyxworkConnectionPointConnectionType ADirection,
                                           TkyxSonyxworkTraverse::_tParam<bool>::_tFuncArg AFunc, bool AArg) {
  // AArg is the value the walk begins with; the visiting function receives it by reference and may
  // change it along the way.
  return TkyxSonyxworkTraverse::TraverseT<bool>(ACP, ADirection, AFunc, AArg);
}

TkyxSonyx_MeasurementHostDevicePin* kyxSonyx_MeasurementHost_TraversePin(
    TkyxSonyxworkConnectionPointBase* ACP, TkyxSonyxworkConnectionPointConnectionType ADirection,
    TkyxSonyxworkTraverse::_tParam<TkyxSonyx_MeasurementHostDevicePin*>::_tFuncArg AFunc,
    TkyxSonyx_MeasurementHostDevicePin* AArg) {
  return TkyxSonyxworkTraverse::TraverseT<TkyxSonyx_MeasurementHostDevicePin*>(ACP, ADirection, AFunc, AArg);
}

// --- Registration -------------------------------------------------------------------------------------

void kyxMeasurementChannelSettings_Pins_Register() {
  // Registration makes these classes findable by name at run time, which creating an object from a
  // class name depends on.
  for (TClass c : {TkyxSonyx_MeasurementHostDeviceInterfacePins::StaticClass(),
                   TkyxSonyx_MeasurementHostDevicePinLine::StaticClass(),
                   TkyxSonyx_MeasurementHostDevicePinLines::StaticClass()})
    RegisterClass(c);
}

}  // namespace kyx
