/*
 * Forwards the reads and writes of one channel control to its host control, addressed as the
 * master channel, one driver channel or one node property. A link does not own the host control:
 * the host's free notification clears the pointer, after which IsValidGet answers false and calls
 * that go through ControlGet fail its assertion. Callers therefore ask IsValidGet before the
 * connection state or the value. Reads hand failures back as error variants, while writes raise
 * them. Ranges are looked up in the first member header of the host's property description, by
 * member 0 or by channel index.
 */
#include "lib/DSP/kyxMeasurementHostControlLink.h"

#include "lib/Common/kyxFreeNotification.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControlLinkBase) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControlLink_Master) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControlLink_Channel) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControlLink_NodeProperty) {}

namespace {

// The member AIndex of the first member header of ADesc when that header has
// more than AIndex members; nothing otherwise.
IRef<IkyxKSPropertyMember> ControlLinkFirstHeaderMember(const IRef<IkyxKSPropertyDescription>& ADesc,
                                                        int32_t AIndex) {
  // A missing description, list or header gives an empty result just as an index out of range
  // does, so callers need a single test. With 2 members, indices 0 and 1 answer and index 2 gives
  // nothing.
  if (!ADesc) return nullptr;
  const IRef<IkyxKSPropertyMembersList> list = ADesc->MembersListGet();
  if (!list || list->CountGet() < 1) return nullptr;
  const IRef<IkyxKSPropertyMembers> header = list->ItemGet(0);
  if (!header || AIndex < 0 || header->CountGet() <= AIndex) return nullptr;
  return header->ItemGet(AIndex);
}

// Zero stands alike for no description, no header and a header without members; the channel link
// treats them the same, as no range.
int32_t ControlLinkFirstHeaderCount(const IRef<IkyxKSPropertyDescription>& ADesc) {
  if (!ADesc) return 0;
  const IRef<IkyxKSPropertyMembersList> list = ADesc->MembersListGet();
  if (!list || list->CountGet() < 1) return 0;
  const IRef<IkyxKSPropertyMembers> header = list->ItemGet(0);
  return header ? header->CountGet() : 0;
}

// Whether AMember is a range; the range in ARange.
bool ControlLinkRangeOf(const IRef<IkyxKSPropertyMember>& AMember, IRef<IkyxKSPropertyMember_Range>& ARange) {
  // ARange is overwritten in both cases, so a range left from an earlier call cannot be taken for
  // this member's.
  ARange = AMember ? AMember.As<IkyxKSPropertyMember_Range>() : IRef<IkyxKSPropertyMember_Range>();
  return static_cast<bool>(ARange);
}

}  // namespace

// --- Base ----------------------------------------------------------------------------------------

TkyxSonyx_MeasurementHostControlLinkBase::TkyxSonyx_MeasurementHostControlLinkBase(
    TkyxSonyx_MeasurementHostControl* AControl) {
  KYX_ASSERT(AControl != nullptr);
  FNotifyable = TkyxNotifyableImpl::Setup(this, FChangeNotifications, FFreeNotifications);
  FNotifyable->OnStateGetSet(
      TkyxPersistentObjectStateGetFunc::Of(this, &TkyxSonyx_MeasurementHostControlLinkBase::NotifyableStateGet));
  // The state stays at creating until AfterConstruction has moved it through initializing to
  // ready.
  FState = kyxposCreating;
  FControl = AControl;
  // The host control may be destroyed while counted references still hold the link; this
  // subscription is what keeps FControl from dangling.
  FreeNotificationAddTo(AControl, TNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostControlLinkBase::ControlFreed));
}

TkyxSonyx_MeasurementHostControlLinkBase::~TkyxSonyx_MeasurementHostControlLinkBase() {
  // After ControlFreed the pointer is null and there is no list left to leave. With a living host
  // the removal is needed, or its later destruction would call into a deleted link.
  if (FControl != nullptr) FreeNotificationRemoveFrom(FControl, this);
  FControl = nullptr;
  // The helper was set up on the two list fields, so it goes before the lists themselves.
  delete FNotifyable;
  FNotifyable = nullptr;
  delete FChangeNotifications;
  FChangeNotifications = nullptr;
  delete FFreeNotifications;
  FFreeNotifications = nullptr;
}

void TkyxSonyx_MeasurementHostControlLinkBase::AfterConstruction() {
  FState = kyxposInitializing;
  inherited::AfterConstruction();
  FState = kyxposReady;
}

void TkyxSonyx_MeasurementHostControlLinkBase::BeforeDestruction() {
  KYX_ASSERT(FState != kyxposDestroying);
  // Set before the inherited call, so that a host freed during the teardown no longer makes
  // ControlFreed announce anything.
  FState = kyxposDestroying;
  inherited::BeforeDestruction();
}

void TkyxSonyx_MeasurementHostControlLinkBase::ControlFreed(TObject* /*ASender*/) {
  // Cleared before the announcement: a listener that asks IsValidGet from within it already gets
  // false. Channel controls answer "IsValid" by announcing their own link state and value.
  FControl = nullptr;
  if (FState != kyxposDestroying && FChangeNotifications != nullptr) FChangeNotifications->Notify(this, "IsValid");
}

TkyxPersistentObjectState TkyxSonyx_MeasurementHostControlLinkBase::NotifyableStateGet() { return FState; }

TkyxSonyx_MeasurementHostControl* TkyxSonyx_MeasurementHostControlLinkBase::ControlGet() {
  KYX_ASSERT(FControl != nullptr);
  return FControl;
}

// Goes through ControlGet and so needs a living host; the channel controls test IsLinked first and
// rely on the short circuit.
bool TkyxSonyx_MeasurementHostControlLinkBase::IsConnectedGet() { return ControlGet()->IsConnectedGet(); }

bool TkyxSonyx_MeasurementHostControlLinkBase::IsValidGet() { return FControl != nullptr; }

TkyxPropertyChangeNotifications* TkyxSonyx_MeasurementHostControlLinkBase::ChangeNotificationsGet() {
  return FNotifyable->ChangeNotificationsGet();
}

TkyxFreeNotifications* TkyxSonyx_MeasurementHostControlLinkBase::FreeNotificationsGet() {
  return FNotifyable->FreeNotificationsGet();
}

TkyxPersistentObjectState TkyxSonyx_MeasurementHostControlLinkBase::StateGet() { return FState; }

bool TkyxSonyx_MeasurementHostControlLinkBase::IsSourceOfNotification(TObject* AInitiator,
                                                                      const TkyxPropertyNames& ANamesObserved,
                                                                      const std::string& APropertyNameChanged,
                                                                      bool AExactMatch) {
  return FNotifyable->IsSourceOfNotification(AInitiator, ANamesObserved, APropertyNameChanged, AExactMatch);
}

// --- Master ----------------------------------------------------------------------------------------

IRef<IkyxSonyx_MeasurementHostControlLink> TkyxSonyx_MeasurementHostControlLink_Master::CoCreate(
    TkyxSonyx_MeasurementHostControl* AControl) {
  return IRef<IkyxSonyx_MeasurementHostControlLink>(Create<TkyxSonyx_MeasurementHostControlLink_Master>(AControl));
}

TkyxSonyx_MeasurementHostControlLink_Master::TkyxSonyx_MeasurementHostControlLink_Master(
    TkyxSonyx_MeasurementHostControl* AControl)
    : TkyxSonyx_MeasurementHostControlLinkBase(AControl) {}

int32_t TkyxSonyx_MeasurementHostControlLink_Master::ChannelId_MasterGet() {
  // -2 means not known yet and is asked again on the next call. Once the host answers -1 or 0,
  // that channel is kept for the life of the link, even if the host's saved values change later.
  if (FChannelId_Master == -2) FChannelId_Master = ControlGet()->ChannelId_Master();
  return FChannelId_Master;
}

std::string TkyxSonyx_MeasurementHostControlLink_Master::NameGet() { return "Master"; }

IRef<IkyxKSPropertyDescription> TkyxSonyx_MeasurementHostControlLink_Master::PropDescriptionGet() {
  // Asked of the host each time rather than kept, because the answer changes with the node that is
  // bound first.
  return ControlGet()->PropDescriptionGet();
}

bool TkyxSonyx_MeasurementHostControlLink_Master::PropDescription_Supports(IRef<IkyxKSPropertyMember_Range>& ARange) {
  ARange = nullptr;
  // The master takes member 0, whether the header has one member for all channels or one for each.
  return ControlLinkRangeOf(ControlLinkFirstHeaderMember(ControlGet()->PropDescriptionGet(), 0), ARange);
}

Variant TkyxSonyx_MeasurementHostControlLink_Master::ValueGet() {
  const int32_t channel = ChannelId_MasterGet();
  return ControlGet()->ValueGet(channel);
}

void TkyxSonyx_MeasurementHostControlLink_Master::ValueSet(const Variant& AValue) {
  const int32_t channel = ChannelId_MasterGet();
  ControlGet()->ValueSet(channel, AValue);
}

// --- Channel ---------------------------------------------------------------------------------------

IRef<IkyxSonyx_MeasurementHostControlLink_Channel> TkyxSonyx_MeasurementHostControlLink_Channel::CoCreate(
    TkyxSonyx_MeasurementHostControl* AControl, int32_t AChannelIndex) {
  return IRef<IkyxSonyx_MeasurementHostControlLink_Channel>(
      Create<TkyxSonyx_MeasurementHostControlLink_Channel>(AControl, AChannelIndex));
}

TkyxSonyx_MeasurementHostControlLink_Channel::TkyxSonyx_MeasurementHostControlLink_Channel(
    TkyxSonyx_MeasurementHostControl* AControl, int32_t AChannelIndex)
    : TkyxSonyx_MeasurementHostControlLinkBase(AControl) {
  // Negative indices are refused here because the host control gives them other meanings: -1
  // addresses the master and -2 says there is none.
  KYX_ASSERT(AChannelIndex >= 0);
  FChannelIndex = AChannelIndex;
}

std::string TkyxSonyx_MeasurementHostControlLink_Channel::NameGet() {
  // A channel mask has 32 bits: an index beyond them names no position
  // (the flag lookup would wrap round to bit 0).
  if (FChannelIndex >= 32) return Format("??[%d]", {static_cast<int64_t>(FChannelIndex)});
  // Only 0 to 31 get here: the constructor excludes negative indices and the test above the larger
  // ones.
  return ChannelMaskFlagDescriptionGet(FChannelIndex).Names(kyxcnkShort);
}

IRef<IkyxKSPropertyDescription> TkyxSonyx_MeasurementHostControlLink_Channel::PropDescriptionGet() {
  return ControlGet()->PropDescriptionGet();
}

bool TkyxSonyx_MeasurementHostControlLink_Channel::PropDescription_Supports(
    IRef<IkyxKSPropertyMember_Range>& ARange) {
  ARange = nullptr;
  const IRef<IkyxKSPropertyDescription> desc = ControlGet()->PropDescriptionGet();
  const int32_t count = ControlLinkFirstHeaderCount(desc);
  // With 1 member, channel 7 gets member 0; with 6 members, channel 2 gets member 2 and channel 7
  // gets no range.
  if (count < 1) return false;
  // One member stands for every channel; with more, each channel has its own
  // (a channel beyond them has none).
  return ControlLinkRangeOf(ControlLinkFirstHeaderMember(desc, count < 2 ? 0 : FChannelIndex), ARange);
}

Variant TkyxSonyx_MeasurementHostControlLink_Channel::ValueGet() { return ControlGet()->ValueGet(FChannelIndex); }

void TkyxSonyx_MeasurementHostControlLink_Channel::ValueSet(const Variant& AValue) {
  // Unlike the read, which returns an error variant, this raises when no bound node accepts the
  // value.
  ControlGet()->ValueSet(FChannelIndex, AValue);
}

int32_t TkyxSonyx_MeasurementHostControlLink_Channel::ChannelIndexGet() { return FChannelIndex; }

// --- Node property ---------------------------------------------------------------------------------

IRef<IkyxSonyx_MeasurementHostControlLink> TkyxSonyx_MeasurementHostControlLink_NodeProperty::CoCreate(
    TkyxSonyx_MeasurementHostControl* AControl, const std::string& APropName,
    const IRef<IkyxKSPropertyDescription>& APropDescription) {
  return IRef<IkyxSonyx_MeasurementHostControlLink>(
      Create<TkyxSonyx_MeasurementHostControlLink_NodeProperty>(AControl, APropName, APropDescription));
}

TkyxSonyx_MeasurementHostControlLink_NodeProperty::TkyxSonyx_MeasurementHostControlLink_NodeProperty(
    TkyxSonyx_MeasurementHostControl* AControl, const std::string& APropName,
    const IRef<IkyxKSPropertyDescription>& APropDescription)
    : TkyxSonyx_MeasurementHostControlLinkBase(AControl) {
  // Both are fixed for the life of the link: this description is used for all its reads and writes
  // and does not follow the host's bindings as the other links' descriptions do.
  KYX_ASSERT(static_cast<bool>(APropDescription));
  KYX_ASSERT(!APropName.empty());
  FName = APropName;
  FPropDescription = APropDescription;
}

std::string TkyxSonyx_MeasurementHostControlLink_NodeProperty::NameGet() { return FName; }

IRef<IkyxKSPropertyDescription> TkyxSonyx_MeasurementHostControlLink_NodeProperty::PropDescriptionGet() {
  return FPropDescription;
}

bool TkyxSonyx_MeasurementHostControlLink_NodeProperty::PropDescription_Supports(
    IRef<IkyxKSPropertyMember_Range>& ARange) {
  // Cleared even though the answer is fixed, so the caller's variable does not keep a range from
  // another link.
  ARange = nullptr;
  return false;
}

Variant TkyxSonyx_MeasurementHostControlLink_NodeProperty::ValueGet() {
  // The host tries its bound nodes in order and returns the first successful read, or the last
  // failure as an error variant.
  return ControlGet()->PropValueGetSafe(FPropDescription);
}

void TkyxSonyx_MeasurementHostControlLink_NodeProperty::ValueSet(const Variant& AValue) {
  ControlGet()->PropValueSet(FPropDescription, AValue);
}

}  // namespace kyx
