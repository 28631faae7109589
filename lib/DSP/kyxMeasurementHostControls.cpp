/*
 * Models the controls of an audio device's topology nodes and keeps them in step with the
 * hardware. A control holds bindings to kernel-streaming nodes, newest first, and builds from
 * their description and first values a master channel control, a list of channel controls, or
 * both. Reads and writes run from the channel control through its link to the control and on to
 * the first binding that succeeds; without hardware the saved values answer. Hardware events are
 * handed to the user-interface thread, where the channel controls are compared with their saved
 * values. A shared lock count keeps the resulting announcements from echoing between master and
 * channels.
 */
#include "lib/DSP/kyxMeasurementHostControls.h"

#include <algorithm>
#include <thread>

#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementHostControlLink.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Threads.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostChannelControlBase) {
  using T = TkyxSonyx_MeasurementHostChannelControlBase;
  // Name is given a getter alone, since it comes from the link and cannot be set on the channel
  // control.
  b.Prop("Name", &T::Name);
  b.Prop("Value", &T::ValuePublishedGet, &T::ValuePublishedSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControlChannels) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControl) {
  using T = TkyxSonyx_MeasurementHostControl;
  b.Prop("_Description", &T::_Description);
  b.Prop("Channels", &T::ChannelsGet);
  b.Prop("Master", &T::Master);
  b.Prop("Name", &T::Name);
  b.Prop("NodeId", &T::NodeId);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControls) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceControls) {}

namespace {

// The node types whose main property makes a control a default one.
constexpr TGUID CKSNODETYPE_VOLUME{0x3A5ACC00, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr TGUID CKSNODETYPE_MUX{0x2CEAF780, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr TGUID CKSNODETYPE_MUTE{0x02B223C0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr TGUID CKSNODETYPE_TONE{0x7607E580, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr TGUID CKSNODETYPE_AGC{0xE88C9BA0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

// Put in place of a master value by ValuesLoad, so that ChannelId_Master looks to the channels
// instead.
constexpr HRESULT CHResult_NotSupported = static_cast<HRESULT>(0x80070032);

// The first member header's flags and member count; false without headers.
bool FirstHeaderGet(const IRef<IkyxKSPropertyDescription>& ADesc, uint32_t& AFlags, int32_t& ACount) {
  // On false the outputs are left untouched, so callers initialize them and test the result before
  // using flags or count.
  if (!ADesc) return false;
  IRef<IkyxKSPropertyMembersList> members = ADesc->MembersListGet();
  if (!members || members->CountGet() < 1) return false;
  IRef<IkyxKSPropertyMembers> header = members->ItemGet(0);
  if (!header) return false;
  AFlags = header->FlagsGet();
  ACount = header->CountGet();
  return true;
}

uint8_t ChannelKindOf(const IRef<IkyxKSPropertyDescription>& ADesc) {
  TkyxSonyx_MeasurementHostChannelControlClass kind = nullptr;
  uint8_t channelKind = CkyxSonyx_ChannelKindNone;
  if (ADesc) ControlKindLookup(ADesc->SetIdGet(), ADesc->IdGet(), kind, channelKind);
  return channelKind;
}

}  // namespace

// --- Channel controls ------------------------------------------------------------------------

namespace {

// What Create hands to the constructor that the class's factory runs.
struct TChannelControlPending {
  // True from the moment Create fills the slot until the constructor takes it; the constructor's
  // assertion on it refuses construction by any other route.
  bool Given = false;
  IRef<IkyxSonyx_MeasurementHostControlLink> Link;
  Variant ValueInitial;
};
// Kept per thread, so two threads creating channel controls at once do not take each other's link.
thread_local TChannelControlPending GChannelControlPending;

}  // namespace

TkyxSonyx_MeasurementHostChannelControlBase* TkyxSonyx_MeasurementHostChannelControlBase::Create(
    TkyxSonyx_MeasurementHostChannelControlClass AClass, const IRef<IkyxSonyx_MeasurementHostControlLink>& AControlLink,
    const Variant& AValueInitial) {
  KYX_ASSERT(AClass != nullptr && AClass->InheritsFrom(StaticClass()));
  KYX_ASSERT(static_cast<bool>(AControlLink));
  // The slot holds one request: a second Create on this thread before the constructor has emptied
  // it would overwrite the first link.
  KYX_ASSERT(!GChannelControlPending.Given);
  GChannelControlPending.Given = true;
  GChannelControlPending.Link = AControlLink;
  GChannelControlPending.ValueInitial = AValueInitial;
  TObject* created = nullptr;
  try {
    // The class factory has no parameter for the link or the initial value, which is why they
    // travel through the pending slot.
    created = AClass->Create(nullptr);
  } catch (...) {
    // Emptied before the exception goes on; otherwise the slot would hold a reference to the link
    // and the next Create on this thread would fail its assertion.
    GChannelControlPending = TChannelControlPending();
    throw;
  }
  GChannelControlPending = TChannelControlPending();
  auto* control = dynamic_cast<TkyxSonyx_MeasurementHostChannelControlBase*>(created);
  KYX_ASSERT(control != nullptr);
  return control;
}

TkyxSonyx_MeasurementHostChannelControlBase::TkyxSonyx_MeasurementHostChannelControlBase() {
  KYX_ASSERT(GChannelControlPending.Given);
  // Released as soon as it is read, so that a channel control created later in this construction
  // finds the slot free.
  GChannelControlPending.Given = false;
  FControlLink = std::move(GChannelControlPending.Link);
  FValueInitial = GChannelControlPending.ValueInitial;
  KYX_ASSERT(static_cast<bool>(FControlLink));
  LinkSubscribe();
}

TkyxSonyx_MeasurementHostChannelControlBase::TkyxSonyx_MeasurementHostChannelControlBase(
    const IRef<IkyxSonyx_MeasurementHostControlLink>& AControlLink, const Variant& AValueInitial)
    : FControlLink(AControlLink), FValueInitial(AValueInitial) {
  KYX_ASSERT(static_cast<bool>(AControlLink));
  LinkSubscribe();
}

TkyxSonyx_MeasurementHostChannelControlBase::~TkyxSonyx_MeasurementHostChannelControlBase() { LinkUnsubscribe(); }

void TkyxSonyx_MeasurementHostChannelControlBase::BeforeDestruction() {
  // Done before the inherited teardown so that no link notification reaches an object being
  // destroyed. The destructor calls it again, which does nothing the second time and covers an
  // object whose construction failed in a derived class.
  LinkUnsubscribe();
  inherited::BeforeDestruction();
}

void TkyxSonyx_MeasurementHostChannelControlBase::LinkSubscribe() {
  auto* notifyable = dynamic_cast<IkyxNotifyable*>(FControlLink.get());
  // A link that offers no change list is still usable; FControlLink_Notifyable then stays null,
  // which tells LinkUnsubscribe that there is nothing to leave.
  if (notifyable == nullptr || notifyable->ChangeNotificationsGet() == nullptr) return;
  notifyable->ChangeNotificationsGet()->Add(
      this, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostChannelControlBase::LinkChangeNotify));
  FControlLink_Notifyable = notifyable;
}

void TkyxSonyx_MeasurementHostChannelControlBase::LinkUnsubscribe() {
  IkyxNotifyable* notifyable = FControlLink_Notifyable;
  // Cleared first, which makes a repeated call harmless. A list already in its own destruction is
  // left alone below.
  FControlLink_Notifyable = nullptr;
  if (notifyable == nullptr) return;
  TkyxPropertyChangeNotifications* changes = notifyable->ChangeNotificationsGet();
  if (changes != nullptr && !changes->InDestroy()) changes->Delete(this, true);
}

void TkyxSonyx_MeasurementHostChannelControlBase::LinkChangeNotify(TObject*, TObject*, TObject*,
                                                                   const std::string& APropertyName) {
  // "Value" is announced along with the link state because, once the host is gone, ValueVariantGet
  // answers from the saved value instead of the hardware.
  if (!SameText(APropertyName, "IsValid")) return;
  PropertyChanged("IsLinked");
  PropertyChanged("Value");
}

bool TkyxSonyx_MeasurementHostChannelControlBase::IsMultichannel_() { return true; }

bool TkyxSonyx_MeasurementHostChannelControlBase::IsLinked() const { return FControlLink->IsValidGet(); }

bool TkyxSonyx_MeasurementHostChannelControlBase::IsReadOnly() const {
  const IRef<IkyxKSPropertyDescription> desc = FControlLink->PropDescriptionGet();
  if (!desc) return false;
  const uint32_t flags = desc->AccessFlagsGet();
  // Access flags of 0 count as unknown and leave the control writable, as a missing description
  // does. Only flags that are present and lack the set bit make it read-only.
  return flags != 0 && (flags & KSPROPERTY_TYPE_SET) == 0;
}

std::string TkyxSonyx_MeasurementHostChannelControlBase::Name() const { return FControlLink->NameGet(); }

// Errors are compared by code and values by equality, and an error differs from any value. Two
// reads failing with the same code are thus no change and cause no new announcement.
bool TkyxSonyx_MeasurementHostChannelControlBase::ValuesDiffer(const Variant& A, const Variant& B) {
  HRESULT codeA = S_OK;
  HRESULT codeB = S_OK;
  const bool errorA = VarIsError(A, codeA);
  const bool errorB = VarIsError(B, codeB);
  if (errorA != errorB) return true;
  if (errorA) return codeA != codeB;
  return !(A == B);
}

Variant TkyxSonyx_MeasurementHostChannelControlBase::ValueVariantGet() {
  // The order matters: IsConnectedGet on a link whose host is gone fails an assertion.
  if (IsLinked() && FControlLink->IsConnectedGet()) {
    Variant v = FControlLink->ValueGet();
    if (!VarIsError(v)) {
      // A successful read may still be empty; the last saved value and then the initial one stand
      // in for it. Whatever is returned here becomes the saved value, so a getter call also moves
      // the mark that ValueChangedCheckNotify compares with.
      if (VarIsEmpty(v)) v = FValueSaved;
      if (VarIsEmpty(v)) v = FValueInitial;
      FValueSaved = v;
      return v;
    }
  }
  // Not connected or failed read: the last good value answers and the error is not stored. A
  // control that last read 5 still reads 5 after its node is unbound.
  return VarIsEmpty(FValueSaved) ? FValueInitial : FValueSaved;
}

void TkyxSonyx_MeasurementHostChannelControlBase::ValueVariantSet(const Variant& AValue) {
  // While loading, the value is only remembered: nothing is written to the hardware and nothing is
  // announced.
  if (State() == kyxposLoading) {
    FValueSaved = AValue;
    return;
  }
  const Variant oldValue = ValueVariantGet();
  ValueVariantWrite(FControlLink, AValue);
  // Read back instead of comparing with AValue, because the driver may round or ignore the write.
  // If it holds 10, is given 12 and still reports 10, nothing is announced. A write that raises
  // leaves before this point.
  const Variant newValue = ValueVariantGet();
  if (ValuesDiffer(oldValue, newValue)) PropertyChanged("Value");
}

void TkyxSonyx_MeasurementHostChannelControlBase::ValueVariantWrite(
    const IRef<IkyxSonyx_MeasurementHostControlLink>& ALink, const Variant& AValue) {
  // The volume kind overrides this step, so conversions on the way to the driver belong here,
  // while the comparison and announcement stay in ValueVariantSet.
  KYX_ASSERT(static_cast<bool>(ALink));
  ALink->ValueSet(AValue);
}

bool TkyxSonyx_MeasurementHostChannelControlBase::ValueChangedCheckNotify() {
  if (!IsLinked() || !FControlLink->IsConnectedGet()) return false;
  // Compares the driver with the last value seen here, not with the last one announced. With 3
  // saved and 4 reported the change is announced and 4 saved, so the next check returns false.
  if (!ValuesDiffer(FControlLink->ValueGet(), FValueSaved)) return false;
  PropertyChanged("Value");
  // Listeners that read the value during the announcement have already updated FValueSaved; this
  // second read covers the case that none did. An error is not stored, so the last good value
  // survives.
  const Variant again = FControlLink->ValueGet();
  if (ValuesDiffer(again, FValueSaved) && !VarIsError(again)) FValueSaved = again;
  return true;
}

TkyxSonyx_MeasurementHostChannelControlBase* TkyxSonyx_MeasurementHostChannelControlBase::Bad() {
  // A marker address with all bits set, distinct from null; it must never be dereferenced or
  // deleted, and Free asserts against it.
  return reinterpret_cast<TkyxSonyx_MeasurementHostChannelControlBase*>(~static_cast<uintptr_t>(0));
}

void TkyxSonyx_MeasurementHostChannelControlBase::Free(TkyxSonyx_MeasurementHostChannelControlBase*& AControl) {
  KYX_ASSERT(!IsBad(AControl));
  TkyxSonyx_MeasurementHostChannelControlBase* control = AControl;
  // The caller's variable is cleared before the deletion, so code reached from the destructor does
  // not find a pointer to a half-destroyed control.
  AControl = nullptr;
  delete control;
}

void TkyxSonyx_MeasurementHostChannelControlBase::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  // Only the values are copied. The destination keeps its own link and so stays attached to its
  // own host control and channel.
  if (auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostChannelControlBase*>(ADest)) {
    dest->FValueSaved = FValueSaved;
    dest->FValueInitial = FValueInitial;
  }
}

// --- Node bindings -------------------------------------------------------------------------------

namespace {

constexpr HRESULT CHResult_NotConnected = static_cast<HRESULT>(0x800704B1);
// Doubles as the mark for "no default given" between the two ValueGet overloads.
constexpr HRESULT CHResult_ParamNotFound = static_cast<HRESULT>(0x80020004);

bool IsMissingMarker(const Variant& AValue) {
  HRESULT code = S_OK;
  return VarIsError(AValue, code) && code == CHResult_ParamNotFound;
}

HRESULT ErrorCodeOf(const Variant& AValue) {
  HRESULT code = S_OK;
  VarIsError(AValue, code);
  return code;
}

}  // namespace

TkyxSonyx_MeasurementHostControl::_tNodeBinding::_tNodeBinding(TkyxSonyx_MeasurementHostControl* AControl,
                                                                const IRef<IkyxKSFilterNode>& AKSNode)
    : FControl(AControl), FKSNode(AKSNode) {
  KYX_ASSERT(AControl != nullptr);
  const IRef<IkyxKSPropertyDescription> desc = AControl->PropDescriptionGet();
  KYX_ASSERT(static_cast<bool>(desc));
  KYX_ASSERT(static_cast<bool>(AKSNode));
  // The control's description serves only to name the set, the id and the value type; the node is
  // asked for its own, since that one is used for this binding's reads and writes. A set other
  // than audio or topology node ends as E_UNEXPECTED.
  const TGUID set = desc->SetIdGet();
  if (set == KSPROPSETID_Audio)
    FhrStatus_PropDescription = AKSNode->PropertyDescriptionGet(static_cast<TKSPROPERTY_AUDIO>(desc->IdGet()),
                                                                desc->ValueTypeDefaultGet(), FPropDescription);
  else if (set == KSPROPSETID_TopologyNode)
    FhrStatus_PropDescription = AKSNode->PropertyDescriptionGet(static_cast<TKSPROPERTY_TOPOLOGYNODE>(desc->IdGet()),
                                                                desc->ValueTypeDefaultGet(), FPropDescription);
  else
    FhrStatus_PropDescription = E_UNEXPECTED;
  // Emptied on failure so that PropDescription falls back to the control's description.
  if (FAILED(FhrStatus_PropDescription)) FPropDescription.reset();
  // ValuesLoad may raise. It runs before the event subscription because the destructor, which
  // unsubscribes, does not run for an object whose constructor threw.
  if (SUCCEEDED(FhrStatus_PropDescription)) ValuesLoad();
  // The result is only stored: a node that refuses the subscription is still bound and can be read
  // and written, but sends no change events.
  FhrStatus_Event_AudioControlChange = FKSNode->EventNotificationAdd(
      TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE,
      TkyxKSNodeEventNotifyProc::Of(this, &_tNodeBinding::AudioControlChangeNotify));
}

TkyxSonyx_MeasurementHostControl::_tNodeBinding::~_tNodeBinding() {
  // While the node's events thread delivers a change to this binding and
  // waits for the user-interface thread, the removal waits for that
  // delivery through a serving wait, which runs the waiting hand-over first
  // (it finds the binding gone and does nothing); from within the hand-over
  // itself it does not wait.
  if (FKSNode)
    FKSNode->EventNotificationRemove(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE,
                                     TkyxKSNodeEventNotifyProc::Of(this, &_tNodeBinding::AudioControlChangeNotify));
}

void TkyxSonyx_MeasurementHostControl::_tNodeBinding::AudioControlChangeNotify(const IRef<IkyxKSFilterNode>& ANode) {
  // Events thread: only the node (fixed for the binding's life) is compared;
  // the model is looked at on the user-interface thread.
  if (ANode.get() != FKSNode.get()) return;
  FControl->AudioControlChangedNotificationProcessInternal(ANode);
}

IRef<IkyxKSPropertyDescription> TkyxSonyx_MeasurementHostControl::_tNodeBinding::PropDescription() const {
  if (FPropDescription) return FPropDescription;
  return FControl->FPropDescription;
}

Variant TkyxSonyx_MeasurementHostControl::_tNodeBinding::PropValueGetSafe() {
  Variant v;
  const HRESULT hr = FKSNode->PropertyGet(PropDescription(), v);
  return SUCCEEDED(hr) ? v : VarAsError(hr);
}

HRESULT TkyxSonyx_MeasurementHostControl::_tNodeBinding::ValueGetSafe(int32_t AChannelIndex, Variant& AValue) {
  // The cast turns the master index -1 into 0xFFFFFFFF; channel indices from 0 up pass unchanged.
  return FKSNode->ChannelPropertyGet(PropDescription(), static_cast<uint32_t>(AChannelIndex), AValue);
}

HRESULT TkyxSonyx_MeasurementHostControl::_tNodeBinding::ValueSetSafe(int32_t AChannelIndex, const Variant& AValue) {
  return FKSNode->ChannelPropertySet(PropDescription(), static_cast<uint32_t>(AChannelIndex), AValue);
}

std::vector<Variant> TkyxSonyx_MeasurementHostControl::_tNodeBinding::ChannelValuesQuery() {
  const IRef<IkyxKSPropertyDescription> desc = PropDescription();
  // -1 means that the description does not tell the channel count. With the multichannel flag set,
  // the count is the number of members in the first header, and 0 members give an empty result
  // without probing.
  int32_t count = -1;
  uint32_t flags = 0;
  int32_t members = 0;
  if (FirstHeaderGet(desc, flags, members) && (flags & KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL) != 0)
    count = members;
  const bool probing = count == -1 && ChannelKindOf(desc) == 1;
  // Without a count, channels are tried from 0 until the first failure, at most 32 of them. A
  // driver that answers for channels 0 and 1 and fails at 2 yields two values.
  if (probing) count = 32;
  std::vector<Variant> values;
  if (count < 1) return values;
  values.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Variant v;
    const HRESULT hr = ValueGetSafe(i, v);
    if (FAILED(hr)) {
      if (probing) break;
      // With a known count a failing channel keeps its place as an error value, so that position i
      // in the result remains channel i. Of 6 channels with channel 3 unreadable, 6 entries come
      // back.
      v = VarAsError(hr);
    }
    values.push_back(v);
  }
  return values;
}

void TkyxSonyx_MeasurementHostControl::_tNodeBinding::ValuesLoad() {
  const IRef<IkyxKSPropertyDescription> desc = PropDescription();
  const uint8_t kind = ChannelKindOf(desc);
  uint32_t flags = 0;
  int32_t count = 0;
  const bool multichannel =
      FirstHeaderGet(desc, flags, count) && (flags & KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL) != 0;
  // One node-wide value: channel kind 0, any property of the topology-node set, and kind 2 when
  // the description lacks the multichannel flag. FValuesInitial_Saved stays empty in this case.
  if (kind == 0 || (desc && desc->SetIdGet() == KSPROPSETID_TopologyNode) || (kind == 2 && !multichannel)) {
    FValueInitial_Prop = PropValueGetSafe();
    return;
  }
  // Kind 1, and kind 2 with the flag, are read as a master (-1) plus channels. An error left in
  // FValueInitial_Prop matters later: ChannelId_Master then chooses channel 0 or no master
  // channel.
  if (kind == 1 || (kind == 2 && multichannel)) {
    Variant master;
    const HRESULT hr = ValueGetSafe(-1, master);
    FValueInitial_Prop = SUCCEEDED(hr) ? master : VarAsError(hr);
    FValuesInitial_Saved = ChannelValuesQuery();
    // A property with readable channels keeps no master value of its own.
    if (!VarIsError(FValueInitial_Prop) && !FValuesInitial_Saved.empty())
      FValueInitial_Prop = VarAsError(CHResult_NotSupported);
    return;
  }
  // A channel kind handled by neither branch raises here, during the binding's construction;
  // KSNodeBind catches it, reports it and leaves the node unbound.
  throw EkyxNotSupported(FControl, "ValuesLoad",
                         Format("[%d]%s{%s}.%s", {static_cast<int64_t>(FControl->FNodeId), FControl->FName,
                                                  FKSNode->TypeNameGet(), desc ? desc->CaptionGet() : std::string()}));
}

int32_t TkyxSonyx_MeasurementHostControl::_tNodeBindings::IndexOf(const IRef<IkyxKSFilterNode>& ANode) const {
  // Nodes are compared by identity, so another object for the same node id counts as a different
  // node.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->KSNode().get() == ANode.get()) return static_cast<int32_t>(i);
  return -1;
}

void TkyxSonyx_MeasurementHostControl::_tNodeBindings::Insert(int32_t AIndex, _tNodeBinding* ABinding) {
  // The list takes over the binding, and Delete destroys it. KSNodeBind inserts at 0, which makes
  // the newest binding the first one asked for values and description.
  FItems.insert(FItems.begin() + AIndex, ABinding);
}

void TkyxSonyx_MeasurementHostControl::_tNodeBindings::Delete(int32_t AIndex) {
  // The checked access raises for a bad index before the list is changed.
  _tNodeBinding* binding = FItems.at(static_cast<size_t>(AIndex));
  // Out of the list first: a change delivered while the binding unsubscribes
  // finds it no longer bound.
  FItems.erase(FItems.begin() + AIndex);
  delete binding;
}

void TkyxSonyx_MeasurementHostControl::_tNodeBindings::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
}

// --- Controls --------------------------------------------------------------------------------------

TkyxSonyx_MeasurementHostControl::TkyxSonyx_MeasurementHostControl() = default;

TkyxSonyx_MeasurementHostControl::TkyxSonyx_MeasurementHostControl(
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode, const IRef<IkyxKSPropertyDescription>& APropDescription,
    TkyxSonyx_MeasurementHostChannelControlClass AControlClass) {
  KYX_ASSERT(AControlClass != nullptr);
  KYX_ASSERT(ANode != nullptr);
  KYX_ASSERT(static_cast<bool>(APropDescription));
  FControlClass = AControlClass;
  FNodeId = ANode->Id();
  FPropDescription = APropDescription;
  // A node whose name is merely its type name says little, so the property's caption is used
  // instead; a name of its own is kept.
  FName = ANode->Name() == ANode->TypeName() ? APropDescription->CaptionGet() : ANode->Name();
  FChannelConfig = 0;
  // Must come last: the binding's constructor reads FPropDescription, and the channel controls
  // built during the binding need FControlClass and FName.
  if (ANode->IsConnectedGet()) KSNodeBind(ANode->_KSGet(), true);
}

TkyxSonyx_MeasurementHostControl::~TkyxSonyx_MeasurementHostControl() {
  // Bindings go first, so that no hardware event finds channel controls that are being freed.
  // After BeforeDestruction both steps find nothing left to do.
  FKSNodeBindings.Clear();
  ChannelControlsFree();
}

void TkyxSonyx_MeasurementHostControl::BeforeDestruction() {
  FKSNodeBindings.Clear();
  inherited::BeforeDestruction();
  ChannelControlsFree();
}

void TkyxSonyx_MeasurementHostControl::ChannelControlsFree() {
  // The list is emptied but kept, so ChannelControlsCreate can fill it again.
  if (FChannels != nullptr) FChannels->Clear();
  TkyxSonyx_MeasurementHostChannelControlBase::Free(FMaster);
}

void TkyxSonyx_MeasurementHostControl::ConnectedUpdate_(bool) {}

void TkyxSonyx_MeasurementHostControl::KSNodeBind(const IRef<IkyxKSFilterNode>& ANode, bool ABind) {
  KYX_ASSERT(static_cast<bool>(ANode));
  // Remembered so that "Connected" is announced only when the state really changes, not when a
  // further node joins a control that is already connected.
  const bool wasConnected = IsConnectedGet();
  const int32_t idx = FKSNodeBindings.IndexOf(ANode);
  if (ABind) {
    // Binding the same node twice is a caller's error, whereas unbinding a node that is not bound
    // does nothing.
    KYX_ASSERT(idx < 0);
    _tNodeBinding* binding = nullptr;
    try {
      binding = new _tNodeBinding(this, ANode);
    } catch (const Exception& E) {
      // A node that cannot be bound leaves the control as it was; the
      // interface's topology keeps the reason.
      if (FInterface != nullptr)
        FInterface->TopologyGet()->ErrorsGet()->Report(
            E.Message() + Format("\r\nFailed to bind Node[%d] to Control %s(%s)",
                                 {static_cast<int64_t>(ANode->IdGet()), FName, _Description()}),
            E.ClassName());
      return;
    }
    if (FAILED(binding->hrStatus_PropDescription())) {
      // A node that cannot describe the property is kept only as the first
      // binding of a node of its filter's current topology.
      bool keep = FKSNodeBindings.Count() == 0;
      if (keep) {
        keep = false;
        if (FInterface != nullptr && FInterface->Connected()) {
          // The node id must lie inside the current topology and lead to this very node object; a
          // node from an earlier topology of the filter is dropped.
          IRef<IkyxKSFilterTopology> current = FInterface->_KSFilterGet()->TopologyGet();
          if (current && static_cast<int64_t>(FNodeId) < static_cast<int64_t>(current->NodeCountGet()))
            keep = current->NodeGet(static_cast<int32_t>(FNodeId)).get() == ANode.get();
        }
      }
      if (!keep) {
        delete binding;
        return;
      }
      FKSNodeBindings.Insert(0, binding);
    } else {
      FKSNodeBindings.Insert(0, binding);
      // Channel values that are already saved, for instance those copied by AssignToControl, are
      // not replaced by the new node's. A node-wide property has no saved channels, so its value
      // is taken afresh at each such binding.
      if (FValuesInitial_Saved.empty()) {
        FValueInitial_Prop = binding->ValueInitial_Prop();
        FValuesInitial_Saved = binding->ValuesInitial_Saved();
      }
      // Existing channel controls are kept across rebinding; they reach the new node through their
      // links. Only a control that has none yet builds them here.
      if (FMaster == nullptr && (FChannels == nullptr || FChannels->Count() == 0)) {
        const IRef<IkyxKSPropertyDescription> previous = FPropDescription;
        try {
          // Set before the channel controls are made and undone if that fails, so description and
          // channel controls always belong together.
          FPropDescription = binding->PropDescription();
          ChannelControlsCreate();
          PropertyChanged("_Description");
        } catch (const Exception&) {
          // The binding stays; the control keeps the description it had,
          // and none of the channel controls made for the new one.
          ChannelControlsFree();
          FPropDescription = previous;
        }
      }
    }
  } else if (idx >= 0) {
    // Only the binding goes. The channel controls and saved values stay, and the control continues
    // from them without hardware.
    FKSNodeBindings.Delete(idx);
  }
  if (IsConnectedGet() != wasConnected) {
    PropertyChanged("Connected");
    ChannelControlsPropertyChanged("Connected", nullptr);
  }
}

void TkyxSonyx_MeasurementHostControl::TopologyBind(const IRef<IkyxKSFilterTopology>& ATopology, bool ABind) {
  KYX_ASSERT(static_cast<bool>(ATopology));
  // The node id is used as the index into the filter's topology, so this fits only a topology of
  // the filter the control was made for.
  KSNodeBind(ATopology->NodeGet(static_cast<int32_t>(FNodeId)), ABind);
}

// --- Values

HRESULT TkyxSonyx_MeasurementHostControl::ValueGetSafe(int32_t AChannelIndex, Variant& AValue) {
  // Reset first, so that a failure does not leave the caller with its old value.
  AValue = Variant();
  if (FKSNodeBindings.Count() == 0) {
    if (State() == kyxposAssigning || State() == kyxposLoading) {
      AValue = ValuesInitialGet(AChannelIndex);
      // During loading and assigning the saved values stand in for the hardware. S_FALSE still
      // counts as success for callers but tells a saved value from a live one; a saved error
      // returns its own code.
      return VarIsError(AValue) ? ErrorCodeOf(AValue) : S_FALSE;
    }
    return CHResult_NotConnected;
  }
  HRESULT result = E_HANDLE;
  // The newest binding is asked first and the first success ends the search; if all fail, the code
  // of the last one is returned.
  for (int32_t i = 0; i < FKSNodeBindings.Count(); ++i) {
    result = FKSNodeBindings.Item(i)->ValueGetSafe(AChannelIndex, AValue);
    if (SUCCEEDED(result)) break;
  }
  return result;
}

Variant TkyxSonyx_MeasurementHostControl::ValueGet(int32_t AChannelIndex) {
  // The marker makes the other overload return the failure itself as an error variant instead of a
  // default.
  return ValueGet(AChannelIndex, VarAsError(CHResult_ParamNotFound));
}

Variant TkyxSonyx_MeasurementHostControl::ValueGet(int32_t AChannelIndex, const Variant& ADefault) {
  Variant v;
  HRESULT hr = ValueGetSafe(AChannelIndex, v);
  // A driver without master channel: channel 0 answers for it.
  if (AChannelIndex == -1 && hr == E_INVALIDARG) hr = ValueGetSafe(0, v);
  if (SUCCEEDED(hr)) return v;
  // A caller's default hides the failure code; only the marker lets it through.
  return IsMissingMarker(ADefault) ? VarAsError(hr) : ADefault;
}

HRESULT TkyxSonyx_MeasurementHostControl::ValueSetSafe(int32_t AChannelIndex, const Variant& AValue) {
  HRESULT result = CHResult_NotConnected;
  for (int32_t i = 0; i < FKSNodeBindings.Count(); ++i) {
    // The value goes to the first binding that accepts it, not to all of them. Without bindings
    // the result remains "not connected".
    result = FKSNodeBindings.Item(i)->ValueSetSafe(AChannelIndex, AValue);
    if (SUCCEEDED(result)) break;
  }
  return result;
}

void TkyxSonyx_MeasurementHostControl::ValueSet(int32_t AChannelIndex, const Variant& AValue) {
  OleCheck(ValueSetSafe(AChannelIndex, AValue));
}

Variant TkyxSonyx_MeasurementHostControl::ValuesInitialGet(int32_t AChannelIndex) const {
  // With 2 saved channels, 0 and 1 give their values, -1 gives the master or node-wide value, and
  // 2 or -2 give an E_INVALIDARG error.
  if (AChannelIndex >= 0 && static_cast<size_t>(AChannelIndex) < FValuesInitial_Saved.size())
    return FValuesInitial_Saved[static_cast<size_t>(AChannelIndex)];
  if (AChannelIndex == -1) return FValueInitial_Prop;
  return VarAsError(E_INVALIDARG);
}

Variant TkyxSonyx_MeasurementHostControl::ValuesInitialGetAssert(int32_t AChannelIndex) const {
  Variant v = ValuesInitialGet(AChannelIndex);
  HRESULT code = S_OK;
  // Raises the saved error code, where ValuesInitialGet would return it as a value.
  if (VarIsError(v, code)) OleCheck(code);
  return v;
}

// For properties other than the control's own: the description comes from the caller, and the
// bindings serve only to reach the nodes.
Variant TkyxSonyx_MeasurementHostControl::PropValueGetSafe(const IRef<IkyxKSPropertyDescription>& APropDescription) {
  HRESULT result = CHResult_NotConnected;
  for (int32_t i = 0; i < FKSNodeBindings.Count(); ++i) {
    Variant v;
    result = FKSNodeBindings.Item(i)->KSNode()->PropertyGet(APropDescription, v);
    if (SUCCEEDED(result)) return v;
  }
  return VarAsError(result);
}

Variant TkyxSonyx_MeasurementHostControl::PropValueGet(const IRef<IkyxKSPropertyDescription>& APropDescription) {
  Variant v = PropValueGetSafe(APropDescription);
  HRESULT code = S_OK;
  if (VarIsError(v, code)) OleCheck(code);
  return v;
}

void TkyxSonyx_MeasurementHostControl::PropValueSet(const IRef<IkyxKSPropertyDescription>& APropDescription,
                                                    const Variant& AValue) {
  HRESULT result = CHResult_NotConnected;
  for (int32_t i = 0; i < FKSNodeBindings.Count(); ++i) {
    result = FKSNodeBindings.Item(i)->KSNode()->PropertySet(APropDescription, AValue);
    if (SUCCEEDED(result)) break;
  }
  // Raises the last failure, or "not connected" when no node is bound.
  OleCheck(result);
}

// --- Channel controls

TkyxSonyx_MeasurementHostChannelControlBase* TkyxSonyx_MeasurementHostControl::ChannelControlCreate(
    TkyxSonyx_MeasurementHostChannelControlClass AClass, const IRef<IkyxSonyx_MeasurementHostControlLink>& ALink,
    const Variant& AValueInitial) {
  KYX_ASSERT(AClass != nullptr);
  KYX_ASSERT(static_cast<bool>(ALink));
  TkyxSonyx_MeasurementHostChannelControlBase* control =
      TkyxSonyx_MeasurementHostChannelControlBase::Create(AClass, ALink, AValueInitial);
  // Each channel control reports back to this control, which is how a change in one reaches the
  // others. The caller owns the result until it is stored as FMaster or added to the channel list.
  control->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostControl::ChannelControlChangeNotify));
  return control;
}

void TkyxSonyx_MeasurementHostControl::ChannelControlsCreate() {
  KYX_ASSERT(FMaster == nullptr);
  KYX_ASSERT(FChannels == nullptr || FChannels->Count() == 0);
  IRef<IkyxKSPropertyDescription> desc;
  // The first binding that could describe the property supplies the description; the control's own
  // is the fallback, as in AssignToControl, where the nodes are unbound. With neither, nothing is
  // made.
  for (int32_t i = 0; i < FKSNodeBindings.Count() && !desc; ++i)
    if (SUCCEEDED(FKSNodeBindings.Item(i)->hrStatus_PropDescription())) desc = FKSNodeBindings.Item(i)->PropDescription();
  if (!desc) desc = FPropDescription;
  if (!desc) return;
  const bool loading = State() == kyxposLoading;
  const int32_t masterId = ChannelId_Master();
  // -2 means no channel stands for the master. A readable node-wide property then gets a master
  // control on a node-property link; otherwise the control has channels only.
  if (masterId == -2) {
    TkyxSonyx_MeasurementHostChannelControlClass kind = nullptr;
    uint8_t channelKind = CkyxSonyx_ChannelKindNone;
    ControlKindLookup(desc->SetIdGet(), desc->IdGet(), kind, channelKind);
    if (channelKind == 0 && !VarIsError(FValueInitial_Prop)) {
      // The lookup must give the class this control was made with, since assignments compare
      // FControlClass.
      KYX_ASSERT(kind == FControlClass);
      FMaster = ChannelControlCreate(kind, TkyxSonyx_MeasurementHostControlLink_NodeProperty::CoCreate(this, FName, desc),
                                     FValueInitial_Prop);
    }
  } else {
    // A saved error raises here, and KSNodeBind then takes the new channel controls back. While
    // loading it is tolerated and merely leaves the control without a master.
    const Variant v = loading ? ValuesInitialGet(masterId) : ValuesInitialGetAssert(masterId);
    if (!VarIsError(v))
      FMaster = ChannelControlCreate(FControlClass, TkyxSonyx_MeasurementHostControlLink_Master::CoCreate(this), v);
  }
  const int32_t n = static_cast<int32_t>(FValuesInitial_Saved.size());
  // A single saved channel with master id 0 is already represented by the master, so no list is
  // made for it. Two saved channels give two channel controls, whether or not there is a master.
  if (n >= 2 || masterId == -2) {
    for (int32_t i = 0; i < n; ++i) {
      Variant initial = FValuesInitial_Saved[static_cast<size_t>(i)];
      // An empty saved value is replaced by a live read; if that fails too, the initial value
      // stays empty rather than becoming an error.
      if (VarIsEmpty(initial)) initial = ValueGet(i, Variant());
      TkyxSonyx_MeasurementHostChannelControlBase* channel = ChannelControlCreate(
          FControlClass, TkyxSonyx_MeasurementHostControlLink_Channel::CoCreate(this, i), initial);
      try {
        ChannelsGet()->AddAndNil(channel);
      } catch (...) {
        // AddAndNil clears the variable when the list takes the control over; if it raises, the
        // control still held here is freed so that it does not leak.
        TkyxSonyx_MeasurementHostChannelControlBase::Free(channel);
        throw;
      }
    }
  }
  // Nothing is announced while the control is being initialized or loaded, when it is not yet
  // complete.
  if (State() != kyxposInitializing && !loading) {
    if (FMaster != nullptr) PropertyChanged("Master");
    if (FChannels != nullptr && FChannels->Count() > 0) PropertyChanged("Channels");
  }
}

void TkyxSonyx_MeasurementHostControl::ChannelControlsPropertyChanged(
    const std::string& APropertyName, TkyxSonyx_MeasurementHostChannelControlBase* AExcept) {
  // AExcept is the control that already announced the change; null reaches the master and all
  // channels.
  if (FMaster != nullptr && FMaster != AExcept) FMaster->PropertyChanged(APropertyName);
  if (FChannels == nullptr) return;
  for (int32_t i = 0; i < FChannels->Count(); ++i) {
    TkyxSonyx_MeasurementHostChannelControlBase* channel = FChannels->ItemGet(i);
    if (channel != AExcept) channel->PropertyChanged(APropertyName);
  }
}

// --- Change notifications

void TkyxSonyx_MeasurementHostControl::AudioControlChangedNotificationProcessInternal(
    const IRef<IkyxKSFilterNode>& ANode) {
  // Called first on the node's events thread, then again on the main thread by the hand-over,
  // where this test lets it through.
  if (!IsMainThread()) {
    const std::thread::id delivering = std::this_thread::get_id();
    TThread::Synchronize(nullptr, [this, ANode, delivering] {
      // The delivering events thread waits for this call: an unbinding made
      // from it must not wait for that delivery.
      TkyxKSEventHandOverScope handOver(delivering);
      AudioControlChangedNotificationProcessInternal(ANode);
    });
    // Nothing of the binding or control is touched after the hand-over:
    // either may be gone by now.
    return;
  }
  // The binding may have gone while the change waited for this thread.
  if (FKSNodeBindings.IndexOf(ANode) < 0) return;
  // While the count is raised, ChannelControlChangeNotify ignores the announcements made by the
  // checks below. One event that changes several channels thus gives a single "Value" of the
  // control.
  ++FChannelControlPropertyChangeNotificationLockCount;
  try {
    // The master's result does not cut the loop short: each channel must be checked, because the
    // check also updates its saved value and announces its own change.
    bool changed = FMaster != nullptr && FMaster->ValueChangedCheckNotify();
    if (FChannels != nullptr)
      for (int32_t i = 0; i < FChannels->Count(); ++i)
        if (FChannels->ItemGet(i)->ValueChangedCheckNotify()) changed = true;
    if (changed) PropertyChanged("Value");
  } catch (const std::exception& E) {
    // The count must come down on this path too; left raised, it would silence all later changes
    // of the channel controls.
    --FChannelControlPropertyChangeNotificationLockCount;
    ApplicationExceptionHandlerGet()->HandleException(E);
    return;
  }
  --FChannelControlPropertyChangeNotificationLockCount;
}

void TkyxSonyx_MeasurementHostControl::ChannelControlChangeNotify(TObject* ASender, TObject*, TObject*,
                                                                  const std::string& APropertyName) {
  // Drops the announcements that arrive while this control is itself distributing a change or
  // handling a hardware event.
  if (FChannelControlPropertyChangeNotificationLockCount.load() > 0) return;
  // The increment decides again, since two threads may both have passed the test above: only the
  // one that raises the count from 0 to 1 goes on.
  if (++FChannelControlPropertyChangeNotificationLockCount > 1) {
    --FChannelControlPropertyChangeNotificationLockCount;
    return;
  }
  try {
    auto* sender = dynamic_cast<TkyxSonyx_MeasurementHostChannelControlBase*>(ASender);
    if (sender != nullptr && PropertyChangeNameCheck("Value", APropertyName)) {
      // Setting the master may move the channels and the reverse, so the siblings announce as well
      // and their listeners read again. Their announcements return here and end at the lock count.
      ChannelControlsPropertyChanged(APropertyName, sender);
      PropertyChanged("Value");
    }
  } catch (...) {
    --FChannelControlPropertyChangeNotificationLockCount;
    throw;
  }
  --FChannelControlPropertyChangeNotificationLockCount;
}

// --- Merging

void TkyxSonyx_MeasurementHostControl::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(ADest);
  if (dest == nullptr) return;
  try {
    AssignToControl(dest);
  } catch (Exception& E) {
    // The failure is given the control's name and node id, then reported and handled here, not
    // passed on, so assigning one control does not stop the caller's work on others.
    E.MessageSet(Format("Could not update \"%s\" (#%d) control.\r\n%s",
                        {FName, static_cast<int64_t>(FNodeId), E.Message()}));
    if (FInterface != nullptr) FInterface->TopologyGet()->ErrorsGet()->Report(&E);
    ApplicationExceptionHandlerGet()->HandleException(E);
  }
}

void TkyxSonyx_MeasurementHostControl::AssignToControl(TkyxSonyx_MeasurementHostControl* ADest) {
  // Declared before the rebinding guard and therefore destroyed after it: "_Description" is
  // announced once the nodes are bound again, on failure as well. The exception is swallowed
  // because it may not leave a destructor.
  struct TDescriptionAnnounce {
    TkyxSonyx_MeasurementHostControl* Dest;
    ~TDescriptionAnnounce() {
      try {
        Dest->PropertyChanged("_Description");
      } catch (...) {
      }
    }
  } announce{ADest};
  // 1. The same node and property, or a blank destination takes them.
  if (ADest->FControlClass != nullptr) {
    KYX_ASSERT(ADest->FNodeId == FNodeId);
    KYX_ASSERT(ADest->FControlClass == FControlClass);
    KYX_ASSERT(ADest->PropMatchD(PropDescriptionGet()));
  } else {
    // A blank destination must not have channel controls yet, as they would be of no known class.
    KYX_ASSERT(ADest->FMaster == nullptr);
    KYX_ASSERT(ADest->FChannels == nullptr || ADest->FChannels->Count() == 0);
    ADest->FNodeId = FNodeId;
    ADest->FControlClass = FControlClass;
  }
  // 2.
  ADest->FName = FName;
  // 3. Unbound while it changes; the nodes are remembered in order and bound
  // again on every way out (step 10), the last remembered first, so that
  // the order returns and a failed update leaves it on its hardware.
  struct TRebind {
    TkyxSonyx_MeasurementHostControl* Dest;
    std::vector<IRef<IkyxKSFilterNode>> Nodes;
    ~TRebind() {
      // Remembered as A, B, the nodes are bound as B and then A; each goes in at position 0, so
      // the list ends as A, B again.
      for (size_t i = Nodes.size(); i-- > 0;) {
        try {
          Dest->KSNodeBind(Nodes[i], true);
        } catch (...) {
        }
      }
    }
  } rebind{ADest, {}};
  std::vector<IRef<IkyxKSFilterNode>>& nodes = rebind.Nodes;
  while (ADest->FKSNodeBindings.Count() > 0) {
    // The reference is copied before the unbinding deletes the binding that holds it. Taking item
    // 0 each time records the nodes in list order and ends when none is left.
    IRef<IkyxKSFilterNode> node = ADest->FKSNodeBindings.Item(0)->KSNode();
    nodes.push_back(node);
    ADest->KSNodeBind(node, false);
  }
  // 4.
  ADest->FPropDescription = FPropDescription;
  // Copied before the nodes return: KSNodeBind keeps saved channel values it finds, so the
  // source's values are not replaced by those of the hardware.
  ADest->FValueInitial_Prop = FValueInitial_Prop;
  ADest->FChannelConfig = FChannelConfig;
  ADest->FValuesInitial_Saved = FValuesInitial_Saved;
  // 5. A different structure is made anew.
  const bool hasChannels = FChannels != nullptr && FChannels->Count() > 0;
  const bool destHasChannels = ADest->FChannels != nullptr && ADest->FChannels->Count() > 0;
  // Only the presence of a master and of channels is compared; a different number of channels is
  // evened out in steps 7 to 9.
  if (hasChannels != destHasChannels || (FMaster != nullptr) != (ADest->FMaster != nullptr)) {
    ADest->ChannelControlsFree();
    ADest->ChannelControlsCreate();
  }
  // 6. A destination still without master (its saved master value is an
  // error) has none to take the values.
  if (FMaster != nullptr && ADest->FMaster != nullptr) ADest->FMaster->Assign(FMaster);
  // 7.
  const int32_t count = hasChannels ? FChannels->Count() : 0;
  // Counted after step 5, which may have made the channels anew. With 6 source channels and 2
  // here, 0 and 1 are assigned and 2 to 5 are created; with 2 and 6, channels 5 down to 2 are
  // deleted.
  int32_t destCount = ADest->FChannels != nullptr ? ADest->FChannels->Count() : 0;
  for (int32_t i = 0; i < std::min(count, destCount); ++i)
    ADest->FChannels->ItemGet(i)->Assign(FChannels->ItemGet(i));
  // 8. Channels the destination lacks.
  for (int32_t i = destCount; i < count; ++i) {
    // The channel list and the saved values are separate, so the index is checked before it is
    // used on the saved ones.
    if (static_cast<size_t>(i) >= FValuesInitial_Saved.size())
      throw ERangeError(Format("Range check error: channel %d has no saved value", {static_cast<int64_t>(i)}));
    TkyxSonyx_MeasurementHostChannelControlBase* channel =
        ADest->ChannelControlCreate(ADest->FControlClass, TkyxSonyx_MeasurementHostControlLink_Channel::CoCreate(ADest, i),
                                    FValuesInitial_Saved[static_cast<size_t>(i)]);
    // A second pointer, because AddAndNil clears the first one and the control is still needed for
    // the assignment below.
    TkyxSonyx_MeasurementHostChannelControlBase* added = channel;
    try {
      ADest->ChannelsGet()->AddAndNil(channel);
    } catch (...) {
      TkyxSonyx_MeasurementHostChannelControlBase::Free(channel);
      throw;
    }
    added->Assign(FChannels->ItemGet(i));
  }
  // 9. Surplus channels.
  destCount = ADest->FChannels != nullptr ? ADest->FChannels->Count() : 0;
  while (destCount > count) ADest->FChannels->Delete(--destCount);
  // 10. Bound again by the guard of step 3.
}

bool TkyxSonyx_MeasurementHostControl::PropMatchD(const IRef<IkyxKSPropertyDescription>& APropDescription) {
  KYX_ASSERT(static_cast<bool>(APropDescription));
  // Two descriptions match when set and id agree; ranges and value types play no part.
  return PropMatchSetId(APropDescription->SetIdGet(), APropDescription->IdGet());
}

bool TkyxSonyx_MeasurementHostControl::PropMatchSetId(const TGUID& ASetId, uint32_t APropId) {
  const IRef<IkyxKSPropertyDescription> desc = PropDescriptionGet();
  return desc && desc->Match(ASetId, APropId);
}

TkyxSonyx_MeasurementHostControlChannels* TkyxSonyx_MeasurementHostControl::ChannelsGet() {
  // Makes the list on first request. The other methods test FChannels directly, so that merely
  // looking for channels does not create one.
  return ObjectPropertyForce(FChannels, "Channels");
}

IRef<IkyxKSPropertyDescription> TkyxSonyx_MeasurementHostControl::PropDescriptionGet() const {
  // The first binding's description is preferred, as it comes from the hardware that is asked
  // first. If that node could not describe the property, the control's own answers; later bindings
  // are not consulted.
  if (FKSNodeBindings.Count() > 0 && SUCCEEDED(FKSNodeBindings.Item(0)->hrStatus_PropDescription()))
    return FKSNodeBindings.Item(0)->PropDescription();
  return FPropDescription;
}

bool TkyxSonyx_MeasurementHostControl::IsValidGet() const {
  // Existing channel controls are enough. Without them the saved values decide: the node-wide
  // value where no channel stands for a master, otherwise the first saved channel.
  if (FMaster != nullptr || (FChannels != nullptr && FChannels->Count() > 0)) return true;
  if (ChannelId_Master() == -2) return !VarIsError(FValueInitial_Prop);
  if (FValuesInitial_Saved.empty()) return false;
  return !VarIsError(FValuesInitial_Saved.front());
}

bool TkyxSonyx_MeasurementHostControl::IsDefault() const {
  if (FKSNodeBindings.Count() == 0) return false;
  const IRef<IkyxKSPropertyDescription> desc = PropDescriptionGet();
  if (!desc || desc->SetIdGet() != KSPROPSETID_Audio) return false;
  const IRef<IkyxKSFilterNode>& node = FKSNodeBindings.Item(0)->KSNode();
  // The property must be the main one of its node type: a mute property is a default control on a
  // mute node but not on a volume node. Bass, mid and treble share the tone node.
  switch (desc->IdGet()) {
    case KSPROPERTY_AUDIO_VOLUMELEVEL:
      return node->TypeIs(CKSNODETYPE_VOLUME);
    case KSPROPERTY_AUDIO_MUX_SOURCE:
      return node->TypeIs(CKSNODETYPE_MUX);
    case KSPROPERTY_AUDIO_MUTE:
      return node->TypeIs(CKSNODETYPE_MUTE);
    case KSPROPERTY_AUDIO_BASS:
    case KSPROPERTY_AUDIO_MID:
    case KSPROPERTY_AUDIO_TREBLE:
      return node->TypeIs(CKSNODETYPE_TONE);
    case KSPROPERTY_AUDIO_AGC:
      return node->TypeIs(CKSNODETYPE_AGC);
    default:
      return false;
  }
}

int32_t TkyxSonyx_MeasurementHostControl::ChannelId_Master() const {
  const IRef<IkyxKSPropertyDescription> desc = PropDescriptionGet();
  // With an error as master value, a single saved channel or the uniform flag lets channel 0 stand
  // for the master; two channels without that flag give -2. With a readable value, kind 1 gives
  // the driver's master channel -1 and other kinds give -2.
  if (VarIsError(FValueInitial_Prop)) {
    if (FValuesInitial_Saved.size() == 1) return 0;
    uint32_t flags = 0;
    int32_t count = 0;
    if (FirstHeaderGet(desc, flags, count) && (flags & KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM) != 0) return 0;
    return -2;
  }
  return ChannelKindOf(desc) == 1 ? -1 : -2;
}

std::string TkyxSonyx_MeasurementHostControl::_Description() const {
  return TkyxSonyx_MeasurementHostConfigurationItemProperty::PropDescriptionToString(PropDescriptionGet());
}

// --- Control lists ----------------------------------------------------------------------------------

bool TkyxSonyx_MeasurementHostDeviceInterfaceControls::ControlOfNodeCheck(
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode, TkyxSonyx_MeasurementHostControl* AControl) {
  // Node ids are compared only within one interface, because the same number may name another node
  // on a different one.
  KYX_ASSERT(AControl->Interface_() == ANode->Topology_()->Interface_());
  return AControl->NodeId() == ANode->Id();
}

bool TkyxSonyx_MeasurementHostDeviceInterfaceControls::Lookup(
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode, const IRef<IkyxKSPropertyDescription>& AProp,
    TkyxSonyx_MeasurementHostControl*& AControl) const {
  KYX_ASSERT(static_cast<bool>(AProp));
  KYX_ASSERT(ANode != nullptr);
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostControl* control = ItemGet(i);
    // A node may carry several controls, so the property has to match as well. AControl is left
    // untouched when nothing is found.
    if (ControlOfNodeCheck(ANode, control) && control->PropMatchD(AProp)) {
      AControl = control;
      return true;
    }
  }
  return false;
}

TkyxSonyx_MeasurementHostControl* TkyxSonyx_MeasurementHostDeviceInterfaceControls::ByNodeGetSingle(
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode) const {
  KYX_ASSERT(ANode != nullptr);
  TkyxSonyx_MeasurementHostControl* found = nullptr;
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostControl* control = ItemGet(i);
    if (!ControlOfNodeCheck(ANode, control)) continue;
    // For nodes expected to carry at most one control: a second one fails the assertion instead of
    // being passed over, and a node without one gives null.
    KYX_ASSERT(found == nullptr);
    found = control;
  }
  return found;
}

// --- Registrations ----------------------------------------------------------------------------------

void kyxMeasurementHostControls_Register() {
  // A class that is already registered under its name is skipped, so calling this more than once
  // does no harm.
  for (TClass c : {TkyxSonyx_MeasurementHostChannelControlBase::StaticClass(),
                   TkyxSonyx_MeasurementHostControlChannels::StaticClass(),
                   TkyxSonyx_MeasurementHostControls::StaticClass(),
                   TkyxSonyx_MeasurementHostDeviceInterfaceControls::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace kyx
