/*
 * Models a media path as a list of parts, where a part has a type, a scope naming a place in the
 * measurement host and, for control parts, a snapshot of control values. A scope runs from its
 * innermost entry to its outermost and may end in a reference that borrows the tail of an earlier
 * part's scope. Resolving walks from the outermost entry inward and hands the object found to the
 * next entry as its parent. A change of type or scope makes the part recheck which state it needs.
 * After loading, the list checks references and channels before the path is used.
 */
#include "lib/MediaServer/Path/kyxMediaStreamPath.h"

#include <cmath>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControlLink.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxSonyxworkPathPartType, "kyxqzpptSink", "kyxqzpptSource", "kyxqzpptConnect",
                  "kyxqzpptControl", "kyxqzpptTerminate")

KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPartScopeEntry) {}
// Entries stored with their Id and display name, under "qz-pps-<suffix>".
#define KYX_PATH_SCOPE_ENTRY_IMPLEMENT(Suffix_)                             \
  KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPartScopeEntry_##Suffix_) {          \
    using T = TkyxSonyxworkPathPartScopeEntry_##Suffix_;                    \
    b.Alias("qz-pps-" #Suffix_);                                            \
    b.Prop("Id", &T::IdGet, &T::IdSet);                                     \
    b.Prop("DisplayName", &T::DisplayNameGet, &T::DisplayNameSet);          \
  }
KYX_PATH_SCOPE_ENTRY_IMPLEMENT(dev)
KYX_PATH_SCOPE_ENTRY_IMPLEMENT(intf)
KYX_PATH_SCOPE_ENTRY_IMPLEMENT(node)
KYX_PATH_SCOPE_ENTRY_IMPLEMENT(pin)
KYX_PATH_SCOPE_ENTRY_IMPLEMENT(ctrl)
#undef KYX_PATH_SCOPE_ENTRY_IMPLEMENT
KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPartScopeEntry_ref) {
  using T = TkyxSonyxworkPathPartScopeEntry_ref;
  // One packed number is stored for a reference. Its display name is composed on demand by
  // DisplayNameGet, so no such property is registered here.
  b.Alias("qz-pps-ref");
  b.Prop("Id", &T::IdGet, &T::IdStoredSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPartScope) {}
KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPartControlStateParameterValueBase) {
  using T = TkyxSonyxworkPathPartControlStateParameterValueBase;
  b.Prop("Channels", &T::ChannelsGet, &T::ChannelsSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPartControlState_tParameterValue_NA) {
  // No setter is given here, so property access can read this Value but not write it.
  b.Prop("Value", &TkyxSonyxworkPathPartControlState_tParameterValue_NA::ValueGet);
}
#define KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Suffix_)                                                    \
  KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPartControlState_tParameterValue_##Suffix_) {                   \
    using T = TkyxSonyxworkPathPartControlState_tParameterValue_##Suffix_;                             \
    b.Prop("Value", &T::ValueGet, &T::ValueSet);                                                       \
  }
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Char)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Boolean)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(ShortInt)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Byte)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(SmallInt)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Word)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Integer)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Cardinal)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(TDateTime)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Single)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Double)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Extended)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Comp)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(string)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Int64)
KYX_PATH_PARAMETER_VALUE_IMPLEMENT(Variant)
#undef KYX_PATH_PARAMETER_VALUE_IMPLEMENT
KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPartControlState_tParameterValue_Currency) {
  using T = TkyxSonyxworkPathPartControlState_tParameterValue_Currency;
  // Currency goes through text accessors instead of the macro's ValueGet and ValueSet, so an
  // amount is exposed as text rather than as the scaled integer held in memory.
  b.Prop("Value", &T::ValueTextGet, &T::ValueTextSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPartControlStateParameterValues) {}
KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPartControlState) {
  b.Prop("Values", &TkyxSonyxworkPathPartControlState::Values);
}
KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathPart) {
  using T = TkyxSonyxworkPathPart;
  b.Prop("PartType", &T::PartTypeGet, &T::PartTypeSet);
  b.Prop("Scope", &T::Scope);
  // Registered without a setter: the part itself decides whether a state exists and of which value
  // type, and the getter builds a deferred one on first access.
  b.Prop("ControlState", &T::ControlStateGet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyxworkPathParts) {}

namespace {

const char* const CScopeEntryClassPrefix = "TkyxSonyxworkPathPartScopeEntry";

// Broken references met while walking a scope raise EListError. RefsCheck reports the same kind of
// damage after loading as a storage error instead.
[[noreturn]] void PathRefRaise(const std::string& AMessage) { throw EListError(AMessage); }

}  // namespace

// --- Scope entries -------------------------------------------------------------------------

std::string TkyxSonyxworkPathPartScopeEntry::ClassStorageNameDefaultGet(TClass AClass) {
  // "TkyxSonyxworkPathPartScopeEntry_dev" loses the prefix with its underscore and becomes
  // "qz-pps-dev", the same text the class macro above gives as the alias. A name without that
  // prefix is kept whole.
  std::string name = AClass->Name();
  const std::string prefix = std::string(CScopeEntryClassPrefix) + "_";
  if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
  return "qz-pps-" + name;
}

// An entry answers for itself when its class is ATargetClass or descends from it. AEntry is
// written on success and left alone otherwise. The reference override starts with this test and
// then tries the entries it borrows.
bool TkyxSonyxworkPathPartScopeEntry::CompatibleGet(TkyxSonyxworkPathPartScopeEntryClass ATargetClass,
                                                    TkyxSonyxworkPathPartScopeEntry*& AEntry) {
  if (!ClassType()->InheritsFrom(ATargetClass)) return false;
  AEntry = this;
  return true;
}

// The classes must be identical, not merely related, so a device and an interface with the same id
// text do not match.
bool TkyxSonyxworkPathPartScopeEntry::Match(const TkyxSonyxworkPathPartScopeEntry* AEntry) const {
  KYX_ASSERT(AEntry != nullptr);
  return AEntry->ClassType() == ClassType() && EntryIdMatch(AEntry);
}

void TkyxSonyxworkPathPartScopeEntry_dev::UpdateFrom(TkyxSonyx_MeasurementHostDevice* ADevice) {
  KYX_ASSERT(ADevice != nullptr);
  // This is the key ResolveT later passes to ByInstanceIdGet, so the two must stay in step.
  FId = ADevice->InstanceId();
  DisplayNameSet(ADevice->DisplayNameGet());
}

void TkyxSonyxworkPathPartScopeEntry_intf::UpdateFrom(TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
  KYX_ASSERT(AInterface != nullptr);
  // The device path is the key here, since ResolveT looks the interface up with ByDevicePathGet.
  FId = AInterface->DevicePath();
  DisplayNameSet(AInterface->DisplayNameGet());
}

// The ResolveT methods here form a chain: the configuration yields the device, the device its
// interface, the interface a topology node and the node a control. The parent is thus the object
// found for the next outer entry.
TObject* TkyxSonyxworkPathPartScopeEntry_dev::ResolveT(TkyxSonyx_MeasurementHostConfiguration* AParent) {
  return AParent->DevicesGet()->ByInstanceIdGet(FId);
}

TObject* TkyxSonyxworkPathPartScopeEntry_intf::ResolveT(TkyxSonyx_MeasurementHostDevice* AParent) {
  return AParent->Interfaces()->ByDevicePathGet(FId);
}

TObject* TkyxSonyxworkPathPartScopeEntry_node::ResolveT(TkyxSonyx_MeasurementHostDeviceInterface* AParent) {
  return AParent->TopologyGet()->NodeGet(FId);
}

// Finds the control in two steps: the node's properties are searched by set id and property id,
// then the interface's controls by node and property description. A missing property, topology,
// interface or control gives null, not an error.
TObject* TkyxSonyxworkPathPartScopeEntry_ctrl::ResolveT(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* AParent) {
  TkyxSonyx_MeasurementHostConfigurationItemProperty* property = nullptr;
  if (!AParent->PropertiesGet()->Lookup(SetIdGet(), PropIdGet(), property)) return nullptr;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = AParent->TopologyGet();
  if (topology == nullptr || topology->Interface_() == nullptr) return nullptr;
  TkyxSonyx_MeasurementHostControl* control = nullptr;
  if (!topology->Interface_()->ControlsGet()->Lookup(AParent, property->Description(), control)) return nullptr;
  return control;
}

// A control whose name differs from its property caption shows both, as in "Vol {#5, Volume}".
// When they are equal the caption is dropped, leaving "Volume {#5}". Without a description the
// caption counts as empty.
std::string TkyxSonyxworkPathPartScopeEntry_ctrl::DisplayNameOf(TkyxSonyx_MeasurementHostControl* ACtrl) {
  KYX_ASSERT(ACtrl != nullptr);
  const IRef<IkyxKSPropertyDescription> description = ACtrl->PropDescriptionGet();
  const std::string propName = description ? description->CaptionGet() : std::string();
  if (ACtrl->Name() != propName)
    return Format("%s {#%d, %s}", {ACtrl->Name(), ACtrl->NodeId(), propName});
  return Format("%s {#%d}", {ACtrl->Name(), ACtrl->NodeId()});
}

// Property 4 of the audio set is written as "4"; in another set it becomes "4|" followed by the
// GUID text. PropIdGet and SetIdGet parse this form, so the three must change together.
std::string TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(uint32_t APropId, const TGUID& ASetId) {
  const std::string prop = std::to_string(APropId);
  if (ASetId == KSPROPSETID_Audio) return prop;
  return Format("%s|%s", {prop, GUIDToString(ASetId)});
}

uint32_t TkyxSonyxworkPathPartScopeEntry_ctrl::PropIdGet() const {
  const size_t bar = FId.find('|');
  const std::string number = bar == std::string::npos ? FId : FId.substr(0, bar);
  const int64_t value = StrToInt64(number);
  // The number is parsed as 64 bits so that the full unsigned 32-bit range fits, and 4294967296 is
  // refused here instead of wrapping to 0 in the cast below.
  if (value < 0 || value > 4294967295LL) throw ERangeError(Format("Property id %s is out of range", {number}));
  return static_cast<uint32_t>(value);
}

TGUID TkyxSonyxworkPathPartScopeEntry_ctrl::SetIdGet() const {
  const size_t bar = FId.find('|');
  // An id without a bar means the audio set, mirroring IdOf.
  if (bar == std::string::npos) return KSPROPSETID_Audio;
  return StringToGUID(std::string_view(FId).substr(bar + 1));
}

// The lenient lookup: null for an empty id and for one that matches no control kind. ValueTypeGet
// uses it to turn an unknown stored id into an exception.
TClass TkyxSonyxworkPathPartScopeEntry_ctrl::ControlClassFind() const {
  if (FId.empty()) return nullptr;
  TClass result = nullptr;
  uint8_t channelKind = 0;
  if (!ControlKindLookup(SetIdGet(), PropIdGet(), result, channelKind)) return nullptr;
  return result;
}

// The strict counterpart: an empty id still gives null, but a filled id that matches no control
// kind trips the assertion.
TClass TkyxSonyxworkPathPartScopeEntry_ctrl::ControlClassDefault() const {
  if (FId.empty()) return nullptr;
  const TClass result = ControlClassFind();
  KYX_ASSERT(result != nullptr);
  return result;
}

// Both halves of a reference live in FId: bits 8 to 31 hold the part index and the low eight bits
// the order. RefIdSet and OrderSet both come through here, so setting an unchanged half raises no
// notification.
void TkyxSonyxworkPathPartScopeEntry_ref::IdStoredSet(uint32_t AValue) {
  if (AValue == FId) return;
  FId = AValue;
  PropertyChanged("Id");
}

void TkyxSonyxworkPathPartScopeEntry_ref::RefIdSet(uint32_t AValue) {
  // The index is shifted up by eight bits and must still fit. With order 2 kept, index 3 gives 3 *
  // 256 + 2 = 770.
  KYX_ASSERT(AValue <= CRefIdMax);
  IdStoredSet((AValue << 8) | (FId & 255));
}

void TkyxSonyxworkPathPartScopeEntry_ref::OrderSet(uint16_t AValue) {
  // Replaces the low byte and keeps the index: 770 with order 5 becomes 768 + 5 = 773.
  IdStoredSet((FId & ~uint32_t(255)) | (AValue & 255u));
}

TkyxSonyxworkPathPartScope* TkyxSonyxworkPathPartScopeEntry_ref::RefScopeGet() const {
  // The reference does not know its own part, so the list is searched for the scope that holds it.
  // DisplayNameGet, CompatibleGet and Resolve test for a missing list before calling; RefsExpand
  // relies on this assertion.
  KYX_ASSERT(FRefParts != nullptr);
  // A walk only ever steps to an earlier part, so it cannot come back here.
  int32_t own = -1;
  for (int32_t i = 0; i < FRefParts->Count() && own < 0; ++i)
    if (FRefParts->ItemTGet(i)->Scope()->IndexOf(const_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(this)) >= 0)
      own = i;
  // A reference in part 2 may name part 0 or 1. If no scope holds the entry, own is still -1 and
  // the first test refuses it before the cast could turn -1 into a huge index.
  if (own < 0 || RefIdGet() >= static_cast<uint32_t>(own))
    PathRefRaise(Format("Path-part reference %s does not name an earlier part", {std::to_string(RefIdGet())}));
  TkyxSonyxworkPathPartScope* scope = FRefParts->ItemTGet(static_cast<int32_t>(RefIdGet()))->Scope();
  // The order counts entries from the outer end of the target scope, so it cannot exceed that
  // scope's expanded length.
  if (OrderGet() > scope->OrderGet())
    PathRefRaise(Format("Path-part reference %d[%d] reaches beyond its part", {RefIdGet(), OrderGet()}));
  return scope;
}

std::string TkyxSonyxworkPathPartScopeEntry_ref::DisplayNameGet() const {
  std::string result = Format("ref#%d[%d]", {RefIdGet(), OrderGet()});
  // Without a list there is nothing to look up, so the bare form such as "ref#0[2]" is the whole
  // name.
  if (FRefParts == nullptr) return result;
  TkyxSonyxworkPathPartScope* scope = RefScopeGet();
  // Order 2 in a plain scope of three starts at index 3 - 2 = 1, so the last two entries are
  // listed, as in "ref#0[2] {[Line out]@[Sound card]}". An unnamed entry shows "?" and so keeps
  // its place.
  std::vector<std::string> names = scope->ToStringArray(
      [](TkyxSonyxworkPathPartScopeEntry* AEntry, std::string& AText) {
        AText = AEntry->DisplayNameGet();
        if (AText.empty()) AText = "?";
        return true;
      },
      scope->OrderGet() - OrderGet());
  return result + " {[" + StringsJoin(names, "]@[") + "]}";
}

bool TkyxSonyxworkPathPartScopeEntry_ref::CompatibleGet(TkyxSonyxworkPathPartScopeEntryClass ATargetClass,
                                                        TkyxSonyxworkPathPartScopeEntry*& AEntry) {
  // The reference may be wanted for itself, so that is tried first. Otherwise the borrowed tail is
  // searched, where a second match trips an assertion. If that tail ends in a reference too, the
  // lookup goes on into a still earlier part.
  if (TkyxSonyxworkPathPartScopeEntry::CompatibleGet(ATargetClass, AEntry)) return true;
  if (FRefParts == nullptr) return false;
  TkyxSonyxworkPathPartScope* scope = RefScopeGet();
  return scope->EntryCompatibleLookup(ATargetClass, AEntry, scope->OrderGet() - OrderGet(), true);
}

TObject* TkyxSonyxworkPathPartScopeEntry_ref::Resolve(TObject* AParent) {
  if (FRefParts == nullptr) return nullptr;
  TkyxSonyxworkPathPartScope* scope = RefScopeGet();
  const int32_t from = scope->OrderGet() - OrderGet();
  // With order 0 against a plain scope of three, from is 3 and no entry is left to resolve.
  if (from >= scope->Count()) return nullptr;
  // The outermost borrowed entry gets AParent, and the object found for the innermost borrowed one
  // is returned. It then serves as the parent for the entry before this reference in the borrowing
  // scope.
  return scope->Resolve(AParent, from);
}

// --- Scope ---------------------------------------------------------------------------------

void TkyxSonyxworkPathPartScope::RefPartsSet(TkyxSonyxworkPathParts* AParts) {
  // The list is remembered for references added later, which get it in ItemChanged; those already
  // present get it in the loop.
  FRefParts = AParts;
  for (int32_t k = 0; k < Count(); ++k)
    if (auto* ref = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(ItemTGet(k))) ref->RefPartsSet(AParts);
}

void TkyxSonyxworkPathPartScope::ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                             const std::string& APropertyName) {
  // Before the relay: the part re-evaluates its control state on it.
  if (auto* ref = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(AInitiator)) {
    // A reference that joins takes over the list this scope belongs to. One that leaves loses it,
    // after which its Resolve gives null and its name shrinks to the bare form.
    if (PropertyChangeNameCheck("ItemAdded", APropertyName, true))
      ref->RefPartsSet(FRefParts);
    else if (PropertyChangeNameCheck("ItemExtracted", APropertyName, true))
      ref->RefPartsSet(nullptr);
  }
  TkyxSonyx_PersistentItemsT<TkyxSonyxworkPathPartScopeEntry>::ItemChanged(ASender, AReceiver, AInitiator,
                                                                           APropertyName);
}

// Runs from the last entry, the outermost, down to AIndexTo. For [node, intf, dev], dev is asked
// with AParent, then intf with the device, then node with the interface. What the entry at
// AIndexTo gave is returned, so the result is null if that one fails or the range is empty.
TObject* TkyxSonyxworkPathPartScope::Resolve(TObject* AParent, int32_t AIndexTo) const {
  TObject* parent = AParent;
  TObject* result = nullptr;
  for (int32_t i = Count() - 1; i >= AIndexTo; --i) {
    result = ItemTGet(i)->Resolve(parent);
    // An entry that finds nothing leaves the previous parent in place for the next one.
    if (result != nullptr) parent = result;
  }
  return result;
}

// Gives the length the scope has once its reference is expanded. Just the last entry is examined,
// because a reference must stand last.
uint16_t TkyxSonyxworkPathPartScope::OrderGet() const {
  const int32_t n = Count();
  if (n > 65535) throw ERangeError("Scope order out of range");
  if (n == 0) return 0;
  auto* ref = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(Last());
  if (ref == nullptr) return static_cast<uint16_t>(n);
  // The reference is replaced by what it borrows, hence the minus one: two entries ending in a
  // reference of order 3 count as 2 + 3 - 1 = 4.
  const int32_t order = n + ref->OrderGet() - 1;
  if (order > 65535 || order < 0) throw ERangeError("Scope order out of range");
  return static_cast<uint16_t>(order);
}

std::vector<TkyxSonyxworkPathPartScopeEntry*> TkyxSonyxworkPathPartScope::RefsExpand() const {
  std::vector<TkyxSonyxworkPathPartScopeEntry*> result(OrderGet());
  // current and k mark the place being read, i the slot being filled. Take part 0 as [node, intf,
  // dev] and this scope as [ctrl, ref 0[3]], of order 4. ctrl fills slot 0, the reference moves
  // the walk to part 0 at k = 3 - 3 = 0, and the three entries there fill slots 1 to 3.
  const TkyxSonyxworkPathPartScope* current = this;
  int32_t k = 0;
  size_t i = 0;
  while (i < result.size()) {
    // A reference that is not last, or whose Order lies beyond its scope,
    // would send k outside the scope it walks.
    if (k < 0 || k >= current->Count()) PathRefRaise("Path-part reference out of its scope");
    TkyxSonyxworkPathPartScopeEntry* entry = current->ItemTGet(k);
    // A reference is written here as well, but i does not advance for it, so a later round
    // overwrites the slot with a borrowed entry.
    result[i] = entry;
    if (auto* ref = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(entry)) {
      current = ref->RefScopeGet();
      k = current->OrderGet() - ref->OrderGet();
    } else {
      ++k;
      ++i;
    }
  }
  // Filling the last slot must coincide with the end of the scope being walked. An empty scope
  // passes with 0 on both sides.
  KYX_ASSERT(k == current->Count());
  return result;
}

bool TkyxSonyxworkPathPartScope::IsEqualTo(const TkyxSonyxworkPathPartScope* AScope) const {
  KYX_ASSERT(AScope != nullptr);
  // Equal orders mean equally long expanded lists, which keeps theirs[i] in range below. Comparing
  // the expanded forms makes [ctrl, ref 0[3]] equal to the same four entries written out in full.
  if (OrderGet() != AScope->OrderGet()) return false;
  const auto mine = RefsExpand();
  const auto theirs = AScope->RefsExpand();
  for (size_t i = 0; i < mine.size(); ++i)
    if (!mine[i]->Match(theirs[i])) return false;
  return true;
}

bool TkyxSonyxworkPathPartScope::EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntryClass ATargetClass,
                                                       TkyxSonyxworkPathPartScopeEntry*& AEntry, int32_t AIndexFrom,
                                                       bool ASingleAssert) const {
  // There are two modes. Without ASingleAssert the first match is returned at once. With it the
  // scan goes on to the end, so that a second match trips the assertion. A miss leaves AEntry
  // untouched in both modes.
  int32_t found = 0;
  for (int32_t i = AIndexFrom < 0 ? 0 : AIndexFrom; i < Count(); ++i) {
    TkyxSonyxworkPathPartScopeEntry* entry = nullptr;
    if (!ItemTGet(i)->CompatibleGet(ATargetClass, entry)) continue;
    AEntry = entry;
    if (!ASingleAssert) return true;
    ++found;
    KYX_ASSERT(found <= 1);
  }
  // In first-match mode this point is reached just when nothing matched, with found still 0.
  return found == 1;
}

std::vector<std::string> TkyxSonyxworkPathPartScope::ToStringArray(
    const std::function<bool(TkyxSonyxworkPathPartScopeEntry*, std::string&)>& AConvert, int32_t AIndexFrom) const {
  std::vector<std::string> result;
  for (int32_t i = AIndexFrom < 0 ? 0 : AIndexFrom; i < Count(); ++i) {
    std::string text;
    // The callback can leave an entry out by returning false, so the result may be shorter than
    // the range.
    if (AConvert(ItemTGet(i), text)) result.push_back(text);
  }
  return result;
}

// --- Parameter values ----------------------------------------------------------------------

void TkyxSonyxworkPathPartControlStateParameterValueBase::ChannelsSet(uint32_t AValue) {
  if (AValue == FChannels) return;
  FChannels = AValue;
  PropertyChanged("Channels");
}

// A null argument counts as different. The typed override calls this first and then adds its own
// test of class and value.
bool TkyxSonyxworkPathPartControlStateParameterValueBase::IsEqualTo(
    const TkyxSonyxworkPathPartControlStateParameterValueBase* AValue) const {
  return AValue != nullptr && AValue->FChannels == FChannels;
}

std::string TkyxSonyxworkPathPartControlStateParameterValueBase::ValueToString() const {
  return VarToStr(ValueVariantGet());
}

// Takes channel and value from a live control. The control must be linked, since the link leads to
// the host control that tells a master from a numbered channel.
void TkyxSonyxworkPathPartControlStateParameterValueBase::Save(TkyxSonyx_MeasurementHostChannelControlBase* AControl) {
  KYX_ASSERT(AControl != nullptr && AControl->ControlLink());
  TkyxSonyx_MeasurementHostControl* control = AControl->ControlLink()->ControlGet();
  KYX_ASSERT(control != nullptr);
  if (control->Master() == AControl) {
    TkyxSonyx_MeasurementHostControlChannels* channels = control->ChannelsExisting();
    // A master that was also listed as a channel would be saved twice by the control state's Save.
    KYX_ASSERT(channels == nullptr || channels->IndexOf(AControl) < 0);
    ChannelsSet(CChannelsMaster);
  } else {
    IRef<IkyxSonyx_MeasurementHostControlLink_Channel> link =
        AControl->ControlLink().As<IkyxSonyx_MeasurementHostControlLink_Channel>();
    KYX_ASSERT(link);
    // The channel index is kept as a flag, which the state's Update turns back into an index.
    // ChannelsCheck demands the same form of loaded values.
    ChannelsSet(ChannelFlagOf(link->ChannelIndexGet()));
  }
  // Reading by property name lets this one method serve different control classes. ValueTypeGet
  // picks the value class from the type of that same property.
  ValueVariantSet(GetPropValue(AControl, "Value", false));
}

void TkyxSonyxworkPathPartControlStateParameterValueBase::Update(
    TkyxSonyx_MeasurementHostChannelControlBase* AControl) const {
  KYX_ASSERT(AControl != nullptr && AControl->ControlLink());
  TkyxSonyx_MeasurementHostControl* control = AControl->ControlLink()->ControlGet();
  KYX_ASSERT(control != nullptr);
  // The control state's Update picks the target; these checks confirm that the control passed in
  // really is the master or the channel this value was saved from.
  if (IsMaster()) {
    KYX_ASSERT(control->Master() == AControl);
    KYX_ASSERT(control->ChannelsExisting() == nullptr || control->ChannelsExisting()->IndexOf(AControl) < 0);
  } else {
    IRef<IkyxSonyx_MeasurementHostControlLink_Channel> link =
        AControl->ControlLink().As<IkyxSonyx_MeasurementHostControlLink_Channel>();
    KYX_ASSERT(link && ChannelFlagOf(link->ChannelIndexGet()) == FChannels);
    KYX_ASSERT(control->ChannelsGet()->ItemGet(ChannelFlagIndexOf(FChannels)) == AControl);
  }
  const Variant current = GetPropValue(AControl, "Value", false);
  const Variant wanted = ValueVariantGet();
  // The control is written when the values differ, so one that already holds the wanted value is
  // not set again.
  if (!(current == wanted)) SetPropValue(AControl, "Value", wanted);
}

bool TkyxSonyxworkPathPartControlStateParameterValueBase::ToDisplayString(
    const TkyxSonyxworkPathPartControlStateParameterValueBase* AParameterValue, std::string& AValue) {
  KYX_ASSERT(AParameterValue != nullptr);
  // A master value reads "[*] = 5". Other values start with the channel names taken from the flag,
  // joined by commas.
  if (AParameterValue->IsMaster()) {
    AValue = "[*] = " + AParameterValue->ValueToString();
    return true;
  }
  const auto descriptions = ChannelMaskFlagDescriptionsGet(AParameterValue->ChannelsGet());
  const auto names = ChannelMaskFlagNamesGet(descriptions);
  AValue = Format("%s = %s", {StringsJoin(names, ", "), AParameterValue->ValueToString()});
  return true;
}

void TkyxSonyxworkPathPartControlStateParameterValueBase::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  TkyxSonyx_Persistent::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyxworkPathPartControlStateParameterValueBase*>(ADest);
  KYX_ASSERT(dest != nullptr);
  dest->ChannelsSet(FChannels);
}

namespace {

// Converts a variant to the stored type. The Variant case comes first and keeps a clear value
// clear, while the other types turn it into T{}, such as 0, false or an empty text.
template <class T>
T PathValueFromVariant(const Variant& AValue) {
  if constexpr (std::is_same_v<T, Variant>) {
    return AValue;
  } else if constexpr (std::is_same_v<T, TkyxSonyxworkPathCurrency>) {
    // Texts and currency variants convert exactly, other numbers round to four decimals.
    if (VarIsClear(AValue)) return T{};
    // The raw integer counts ten-thousandths, so 1.25 is held as 12500.
    return T{VarAsType(AValue, varCurrency).RawInt()};
  } else {
    if (VarIsClear(AValue)) return T{};
    // if constexpr discards the branches not chosen. With a plain if, the final cast from a 64-bit
    // integer would also have to compile for std::string, which it does not.
    if constexpr (std::is_same_v<T, bool>)
      return AValue.AsBoolean();
    else if constexpr (std::is_same_v<T, std::string>)
      return AValue.AsString();
    else if constexpr (std::is_same_v<T, TDateTime>)
      return AValue.AsDateTime();
    else if constexpr (std::is_floating_point_v<T>)
      return static_cast<T>(AValue.AsDouble());
    else if constexpr (std::is_same_v<T, uint32_t>)
      return AValue.AsCardinal();
    else
      return static_cast<T>(AValue.AsInt64());
  }
}

// The way back. A char16_t travels as its 16-bit code, so 'A' becomes 65 and returns through the
// Int64 branch above. Currency hands over its scaled integer as it is, so nothing is rounded.
template <class T>
Variant PathValueToVariant(const T& AValue) {
  if constexpr (std::is_same_v<T, char16_t>)
    return Variant(static_cast<uint16_t>(AValue));
  else if constexpr (std::is_same_v<T, TkyxSonyxworkPathCurrency>)
    return Variant::CurrencyScaled(AValue.Scaled);
  else
    return Variant(AValue);
}

}  // namespace

template <class T>
bool TkyxSonyxworkPathPartControlState_tParameterValueT<T>::IsEqualTo(
    const TkyxSonyxworkPathPartControlStateParameterValueBase* AValue) const {
  if (!TkyxSonyxworkPathPartControlStateParameterValueBase::IsEqualTo(AValue)) return false;
  auto* other = dynamic_cast<const TkyxSonyxworkPathPartControlState_tParameterValueT<T>*>(AValue);
  // Two value classes could share one T, so the cast alone is not enough: the class of AValue must
  // be this one or derive from it.
  if (other == nullptr || !AValue->ClassType()->InheritsFrom(ClassType())) return false;
  return FValue == other->FValue;
}

template <class T>
Variant TkyxSonyxworkPathPartControlState_tParameterValueT<T>::ValueVariantGet() const {
  return PathValueToVariant(FValue);
}

template <class T>
void TkyxSonyxworkPathPartControlState_tParameterValueT<T>::ValueVariantSet(const Variant& AValue) {
  FValue = PathValueFromVariant<T>(AValue);
}

template <class T>
void TkyxSonyxworkPathPartControlState_tParameterValueT<T>::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  TkyxSonyxworkPathPartControlStateParameterValueBase::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyxworkPathPartControlState_tParameterValueT<T>*>(ADest);
  // Copying needs the exact same class at both ends; a related class with the same T is refused.
  KYX_ASSERT(dest != nullptr && dest->ClassType() == ClassType());
  dest->ValueSet(FValue);
}

// Emits the members of the currency instantiation here, because their definitions stand in this
// unit and other units cannot instantiate them.
template class TkyxSonyxworkPathPartControlState_tParameterValueT<TkyxSonyxworkPathCurrency>;

std::string TkyxSonyxworkPathPartControlState_tParameterValue_Currency::ValueTextGet() const {
  return ValueToString();
}

void TkyxSonyxworkPathPartControlState_tParameterValue_Currency::ValueTextSet(const std::string& AValue) {
  // The currency conversion of text takes plain decimals exactly and reads
  // anything else as a float, as amounts were stored before.
  ValueSet(TkyxSonyxworkPathCurrency{VarAsType(Variant(AValue), varCurrency).RawInt()});
}

// --- Control state -------------------------------------------------------------------------

TkyxSonyxworkPathPartControlState::TkyxSonyxworkPathPartControlState(const TTypeInfo* AValueType)
    : FValueType(AValueType) {}

void TkyxSonyxworkPathPartControlState::AfterConstruction() {
  // A state needs a value type, because the type selects the class that AddDefault later uses to
  // create values in Save.
  KYX_ASSERT(FValueType != nullptr);
  const TClass valueClass = ValueClassOf(FValueType);
  FValues = Create<TkyxSonyxworkPathPartControlStateParameterValues>();
  try {
    FValues->ItemClassDefaultSet(valueClass);
  } catch (...) {
    // The pointer is cleared after the delete so that the destructor cannot free the same list
    // again.
    delete FValues;
    FValues = nullptr;
    throw;
  }
  TkyxSonyx_Persistent::AfterConstruction();
}

TkyxSonyxworkPathPartControlState::~TkyxSonyxworkPathPartControlState() { delete FValues; }

// Maps a type to the class that holds its values. Several kinds can share one: 7 and 13 both give
// Integer. A kind without a case of its own gets NA, whose Value is read-only, while kind 24 is
// refused by assertion.
TClass TkyxSonyxworkPathPartControlState::ValueClassOf(const TTypeInfo* AValueType) {
  switch (TypeInfoValueKindGet(AValueType)) {
    case 0:
    case 1: return TkyxSonyxworkPathPartControlState_tParameterValue_Char::StaticClass();
    case 2: return TkyxSonyxworkPathPartControlState_tParameterValue_Boolean::StaticClass();
    case 3:
    case 9: return TkyxSonyxworkPathPartControlState_tParameterValue_ShortInt::StaticClass();
    case 4:
    case 10: return TkyxSonyxworkPathPartControlState_tParameterValue_Byte::StaticClass();
    case 5:
    case 11: return TkyxSonyxworkPathPartControlState_tParameterValue_SmallInt::StaticClass();
    case 6:
    case 12: return TkyxSonyxworkPathPartControlState_tParameterValue_Word::StaticClass();
    case 7:
    case 13: return TkyxSonyxworkPathPartControlState_tParameterValue_Integer::StaticClass();
    case 8:
    case 14: return TkyxSonyxworkPathPartControlState_tParameterValue_Cardinal::StaticClass();
    case 15: return TkyxSonyxworkPathPartControlState_tParameterValue_TDateTime::StaticClass();
    case 16: return TkyxSonyxworkPathPartControlState_tParameterValue_Single::StaticClass();
    case 17: return TkyxSonyxworkPathPartControlState_tParameterValue_Double::StaticClass();
    case 18: return TkyxSonyxworkPathPartControlState_tParameterValue_Extended::StaticClass();
    case 19: return TkyxSonyxworkPathPartControlState_tParameterValue_Comp::StaticClass();
    case 20: return TkyxSonyxworkPathPartControlState_tParameterValue_Currency::StaticClass();
    case 21: return TkyxSonyxworkPathPartControlState_tParameterValue_string::StaticClass();
    case 22: return TkyxSonyxworkPathPartControlState_tParameterValue_Int64::StaticClass();
    case 23: return TkyxSonyxworkPathPartControlState_tParameterValue_Variant::StaticClass();
    case 24: KYX_ASSERT(false && "a class has no parameter-value class"); return nullptr;
    default: return TkyxSonyxworkPathPartControlState_tParameterValue_NA::StaticClass();
  }
}

void TkyxSonyxworkPathPartControlState::Save(TkyxSonyx_MeasurementHostControl* AControl) {
  KYX_ASSERT(AControl != nullptr);
  // The old snapshot is dropped first. The master, if there is one, is then saved ahead of the
  // channels, which follow by index. IsEqualTo compares by position and depends on this order.
  FValues->Clear();
  auto add = [this](TkyxSonyx_MeasurementHostChannelControlBase* AChannel) {
    TkyxSonyxworkPathPartControlStateParameterValueBase* value = FValues->AddDefault();
    try {
      value->Save(AChannel);
    } catch (...) {
      // A value that could not be filled is deleted before the exception goes on to the caller.
      delete value;
      throw;
    }
  };
  if (AControl->Master() != nullptr) add(AControl->Master());
  TkyxSonyx_MeasurementHostControlChannels* channels = AControl->ChannelsGet();
  for (int32_t i = 0; i < channels->Count(); ++i) add(channels->ItemGet(i));
  // An empty snapshot is accepted just for a control with neither master nor channels.
  KYX_ASSERT(FValues->Count() > 0 || (AControl->Master() == nullptr && channels->Count() == 0));
}

void TkyxSonyxworkPathPartControlState::Update(TkyxSonyx_MeasurementHostControl* AControl) const {
  KYX_ASSERT(AControl != nullptr);
  // Values are written one at a time in list order, so those ahead of a failing one have already
  // reached the control.
  for (int32_t i = 0; i < FValues->Count(); ++i) {
    TkyxSonyxworkPathPartControlStateParameterValueBase* value = FValues->ItemTGet(i);
    TkyxSonyx_MeasurementHostChannelControlBase* target = nullptr;
    if (value->IsMaster()) {
      target = AControl->Master();
      // The control lost its master since the snapshot: nothing to write this value to.
      if (target == nullptr) continue;
    } else {
      TkyxSonyx_MeasurementHostControlChannels* channels = AControl->ChannelsGet();
      // Turns the flag stored by the value's Save back into a position in the channel list.
      const int32_t index = ChannelFlagIndexOf(value->ChannelsGet());
      // A channel the control does not have is the channel list's index error.
      if (index < 0 || index >= channels->Count())
        throw EListError(Format("List index out of bounds (%d)", {index}));
      target = channels->ItemGet(index);
    }
    value->Update(target);
  }
}

bool TkyxSonyxworkPathPartControlState::IsEqualTo(const TkyxSonyxworkPathPartControlState* A,
                                                  const TkyxSonyxworkPathPartControlState* B) {
  // Two missing states are equal, as both calls get the same null. If one is missing, the value
  // types decide.
  if (A == nullptr || B == nullptr) return ValueTypeGet(A) == ValueTypeGet(B);
  // Equal counts also keep the lookup by AIndex into B within range.
  if (A->FValues->Count() != B->FValues->Count()) return false;
  // Counts the positions whose values differ and demands none. Two states with the same values in
  // a different order are therefore unequal.
  return A->FValues->CountFilteredI(
             [B](TkyxSonyxworkPathPartControlStateParameterValueBase* AValue, int32_t AIndex) {
               return !AValue->IsEqualTo(B->FValues->ItemTGet(AIndex));
             },
             0) == 0;
}

void TkyxSonyxworkPathPartControlState::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  TkyxSonyx_Persistent::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyxworkPathPartControlState*>(ADest);
  // Values can be copied just between states of the same value type. The part's own
  // AssignToInternal prepares the destination for this.
  KYX_ASSERT(dest != nullptr && dest->FValueType == FValueType);
  dest->FValues->Assign(FValues);
}

// --- Path part -----------------------------------------------------------------------------

TkyxSonyxworkPathPart::TkyxSonyxworkPathPart(TkyxSonyxworkPathPartType APartType) : FPartType(APartType) {
  // The part owns its scope from construction to destruction, so ValueTypeGet and IsEqualTo use it
  // without a null test.
  FScope = Create<TkyxSonyxworkPathPartScope>();
}

void TkyxSonyxworkPathPart::AfterConstruction() {
  TkyxSonyx_Persistent::AfterConstruction();
  // ScopeChanged turns a notification from the scope into a "Scope" change of the part, which
  // leads DoPropertyChanged to recheck the control state.
  FScope->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyxworkPathPart::ScopeChanged));
}

void TkyxSonyxworkPathPart::BeforeDestruction() {
  // The subscription ends while the part is still whole, before the destructor deletes the scope,
  // so no late notification can reach a half-destroyed part.
  if (FScope != nullptr) FScope->PropertyChangeNotificationRemove(this);
  TkyxSonyx_Persistent::BeforeDestruction();
}

TkyxSonyxworkPathPart::~TkyxSonyxworkPathPart() {
  delete FScope;
  delete FControlState_;
}

void TkyxSonyxworkPathPart::ScopeChanged(TObject*, TObject*, TObject*, const std::string&) {
  if (!InDestroy()) PropertyChanged("Scope");
}

void TkyxSonyxworkPathPart::PartTypeSet(TkyxSonyxworkPathPartType AValue) {
  // The type is settled while the part is being set up. Once it is ready or being saved, even
  // setting the same value again trips this assertion.
  KYX_ASSERT(State() != kyxposReady && State() != kyxposSaving);
  if (AValue == FPartType) return;
  FPartType = AValue;
  PropertyChanged("PartType");
}

// Tells which value type the control state needs. Null means no state: the part is not a control
// part, its scope reaches no control entry, or that entry's id is still empty. The entry may also
// lie in an earlier part, reached through a reference.
const TTypeInfo* TkyxSonyxworkPathPart::ValueTypeGet() const {
  if (FPartType != kyxqzpptControl) return nullptr;
  TkyxSonyxworkPathPartScopeEntry* entry = nullptr;
  if (!FScope->EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntry_ctrl::StaticClass(), entry, 0, false))
    return nullptr;
  auto* ctrl = static_cast<TkyxSonyxworkPathPartScopeEntry_ctrl*>(entry);
  // A stored id is outside data: it is refused, not asserted.
  if (State() == kyxposLoading && !ctrl->IdGet().empty() && ctrl->ControlClassFind() == nullptr)
    throw EkyxRTTI_ObjectStorageError(Format("Path part: control id %s names no control property", {ctrl->IdGet()}));
  // Outside loading, an unknown id trips the assertion in this call; an empty id gives null.
  const TClass controlClass = ctrl->ControlClassDefault();
  if (controlClass == nullptr) return nullptr;
  const TPropInfo* prop = GetPropInfo(controlClass, "Value");
  KYX_ASSERT(prop != nullptr);
  return prop->PropType();
}

// An unchanged value type keeps the present state with its saved values, while a different one
// discards them. The result is true when the state was made, replaced or dropped, and
// DoPropertyChanged uses it to decide on a notification.
bool TkyxSonyxworkPathPart::ControlStateValueTypeSet(const TTypeInfo* AValueType) {
  if (AValueType == TkyxSonyxworkPathPartControlState::ValueTypeGet(FControlState_)) return false;
  delete FControlState_;
  // Cleared before Create, so that an exception there leaves null behind and the destructor does
  // not delete the old state again.
  FControlState_ = nullptr;
  if (AValueType != nullptr) FControlState_ = Create<TkyxSonyxworkPathPartControlState>(AValueType);
  return true;
}

bool TkyxSonyxworkPathPart::ControlStateUpdate(bool AForce) {
  // While loading, type and scope can still change, so a state built now might get the wrong value
  // type. If there is none yet, the work is marked pending and left to a forced call from
  // ControlStateGet. A state that exists with nothing pending is updated at once.
  if (State() == kyxposLoading && !AForce) {
    if (FControlState_ == nullptr) FControlStatePending = true;
    if (FControlStatePending) return false;
  }
  FControlStatePending = false;
  return ControlStateValueTypeSet(ValueTypeGet());
}

TkyxSonyxworkPathPartControlState* TkyxSonyxworkPathPart::ControlStateGet() {
  if (FControlStatePending) ControlStateUpdate(true);
  const TTypeInfo* valueType = ValueTypeGet();
  if (FControlState_ != nullptr) {
    if (valueType != nullptr) KYX_ASSERT(FControlState_->ValueType() == valueType);
    return FControlState_;
  }
  if (valueType != nullptr) {
    // A reference can reach its control entry once a list is attached, which need not have rebuilt
    // the state by itself, so it is built here on demand.
    ControlStateUpdate(true);
    return FControlState_;
  }
  return nullptr;
}

bool TkyxSonyxworkPathPart::IsEqualTo(TkyxSonyxworkPathPart* APart,
                                      TkyxSonyxworkPathPartComareControlStateOption AControlStateOption) {
  if (APart == nullptr || APart->FPartType != FPartType) return false;
  if (!APart->FScope->IsEqualTo(FScope)) return false;
  // Saved values count just for control parts, and then just when the caller asks for them with
  // qzppccsoRequired. Otherwise type and scope alone decide.
  if (FPartType != kyxqzpptControl || AControlStateOption != qzppccsoRequired) return true;
  return TkyxSonyxworkPathPartControlState::IsEqualTo(APart->ControlStateGet(), ControlStateGet());
}

void TkyxSonyxworkPathPart::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  bool replaced = false;
  // Type and scope both feed ValueTypeGet, so a change of either rechecks the state. This happens
  // before the change is passed on, so listeners find a state that already fits. "ControlState" is
  // announced last and, being neither of the two names, starts no further round.
  if (!InDestroy() && AInitiator == this &&
      (PropertyChangeNameCheck("PartType", APropertyName, false) ||
       PropertyChangeNameCheck("Scope", APropertyName, false)))
    replaced = ControlStateUpdate(false);
  TkyxSonyx_Persistent::DoPropertyChanged(AInitiator, APropertyName);
  if (replaced) PropertyChanged("ControlState");
}

void TkyxSonyxworkPathPart::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  TkyxSonyx_Persistent::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyxworkPathPart*>(ADest);
  KYX_ASSERT(dest != nullptr);
  // Type and scope go first. ADest must not be ready or saving, as PartTypeSet asserts.
  dest->PartTypeSet(FPartType);
  dest->FScope->Assign(FScope);
  TkyxSonyxworkPathPartControlState* own = ControlStateGet();
  // Gives the destination a state of the same value type, or none, so that the Assign below meets
  // the equal-type assertion in the control state.
  dest->ControlStateValueTypeSet(TkyxSonyxworkPathPartControlState::ValueTypeGet(own));
  if (own != nullptr) dest->ControlStateGet()->Assign(own);
}

// --- Part list -----------------------------------------------------------------------------

int32_t TkyxSonyxworkPathParts::IndexOfScope(const TkyxSonyxworkPathPartScope* AScope) const {
  // Compares by identity, so a different scope with equal content is not found and gives -1.
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemTGet(i)->Scope() == AScope) return i;
  return -1;
}

// Frees the parts here, while an ItemChanged call would still reach this class's override; in the
// base destructor it no longer would.
TkyxSonyxworkPathParts::~TkyxSonyxworkPathParts() { ItemsFree(); }

void TkyxSonyxworkPathParts::RefsAttach() {
  for (int32_t i = 0; i < Count(); ++i) ItemTGet(i)->Scope()->RefPartsSet(this);
}

void TkyxSonyxworkPathParts::ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                         const std::string& APropertyName) {
  if (auto* part = dynamic_cast<TkyxSonyxworkPathPart*>(AInitiator); part != nullptr && part->Scope() != nullptr) {
    // A part's references hold indexes into this particular list, so they get the list when the
    // part joins and lose it when the part leaves.
    if (PropertyChangeNameCheck("ItemAdded", APropertyName, true))
      part->Scope()->RefPartsSet(this);
    else if (PropertyChangeNameCheck("ItemExtracted", APropertyName, true))
      part->Scope()->RefPartsSet(nullptr);
  }
  TkyxSonyx_PersistentItemsT<TkyxSonyxworkPathPart>::ItemChanged(ASender, AReceiver, AInitiator, APropertyName);
}

void TkyxSonyxworkPathParts::RefsCheck() const {
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyxworkPathPartScope* scope = ItemTGet(i)->Scope();
    for (int32_t k = 0; k < scope->Count(); ++k) {
      auto* ref = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(scope->ItemTGet(k));
      if (ref == nullptr) continue;
      auto fail = [&](const char* AWhat) {
        throw EkyxRTTI_ObjectStorageError(
            Format("Path part %d: reference %d[%d] %s", {i, ref->RefIdGet(), ref->OrderGet(), std::string(AWhat)}));
      };
      // OrderGet looks for a reference in the last place alone, and RefsExpand does not return to
      // the scope it left, so no entry may follow one.
      if (k != scope->Count() - 1) fail("is not the last scope entry");
      // Part 0 can therefore hold no reference at all.
      if (ref->RefIdGet() >= static_cast<uint32_t>(i)) fail("does not name an earlier part");
      // Parts before this one were checked already, so their Orders are sound.
      TkyxSonyxworkPathPartScope* target = ItemTGet(static_cast<int32_t>(ref->RefIdGet()))->Scope();
      // Order 0 would borrow nothing, and an order above the target's expanded length has no entry
      // to start from.
      if (ref->OrderGet() == 0 || ref->OrderGet() > target->OrderGet()) fail("reaches beyond the referenced scope");
      // A target [node, ref 0[3]] has order 4 but two entries. Order 2 would start at 4 - 2 = 2,
      // past its end, and is refused. Order 3 starts at 1, on the target's own reference, and is
      // accepted.
      if (auto* last = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(target->Last()))
        if (ref->OrderGet() < last->OrderGet()) fail("ends inside the referenced scope's own reference");
    }
  }
}

void TkyxSonyxworkPathParts::ChannelsCheck() const {
  using TValue = TkyxSonyxworkPathPartControlStateParameterValueBase;
  for (int32_t i = 0; i < Count(); ++i) {
    // This call also builds a state that was left pending during loading.
    TkyxSonyxworkPathPartControlState* state = ItemTGet(i)->ControlStateGet();
    if (state == nullptr) continue;
    for (int32_t k = 0; k < state->Values()->Count(); ++k) {
      const uint32_t channels = state->Values()->ItemTGet(k)->ChannelsGet();
      // A single flag has one bit set: 4 & 3 is 0 and passes, while 6 & 5 leaves 4 and fails. Zero
      // would pass that test too, so it is excluded separately.
      const bool single = channels != 0 && (channels & (channels - 1)) == 0;
      if (channels != TValue::CChannelsMaster && !single)
        throw EkyxRTTI_ObjectStorageError(
            Format("Path part %d: value %d names no single channel (%s)", {i, k, std::to_string(channels)}));
    }
  }
}

void TkyxSonyxworkPathParts::StateUpdateEnd() {
  // Read before the base call, which may move the state on. Ends of other states skip the checks
  // below.
  const bool loaded = StatePrevious() == kyxposLoading;
  TkyxSonyx_PersistentItemsT<TkyxSonyxworkPathPart>::StateUpdateEnd();
  if (!loaded) return;
  try {
    // References are checked first, because ChannelsCheck asks for control states, and those may
    // be found through references.
    RefsCheck();
    ChannelsCheck();
  } catch (...) {
    // A damaged path is refused as a whole: none of its parts stays.
    Clear();
    throw;
  }
  // The list is attached last, when the references have been shown to name earlier parts with a
  // usable order.
  RefsAttach();
}

// --- Registration --------------------------------------------------------------------------

std::vector<TClass> kyxMediaStreamPath_ScopeEntryClasses() {
  // kyxMediaStreamPath_Register takes both storage names and registration of scope entries from
  // this list, so a new entry class has to be added here.
  return {TkyxSonyxworkPathPartScopeEntry_ref::StaticClass(), TkyxSonyxworkPathPartScopeEntry_dev::StaticClass(),
          TkyxSonyxworkPathPartScopeEntry_intf::StaticClass(), TkyxSonyxworkPathPartScopeEntry_node::StaticClass(),
          TkyxSonyxworkPathPartScopeEntry_pin::StaticClass(), TkyxSonyxworkPathPartScopeEntry_ctrl::StaticClass()};
}

void kyxMediaStreamPath_Register() {
  for (TClass c : kyxMediaStreamPath_ScopeEntryClasses()) {
    TkyxSonyx_Persistent::ClassStorageNameDefaultSet(c, TkyxSonyxworkPathPartScopeEntry::ClassStorageNameDefaultGet(c));
    // A class already registered under its name is skipped, so a repeated call does not register
    // it twice.
    if (GetClass(c->Name()) != c) RegisterClass(c);
  }
  for (TClass c : {TkyxSonyxworkPathPartScope::StaticClass(), TkyxSonyxworkPathPart::StaticClass(),
                   TkyxSonyxworkPathParts::StaticClass(), TkyxSonyxworkPath::StaticClass(),
                   TkyxSonyxworkPathPartControlState::StaticClass(),
                   TkyxSonyxworkPathPartControlStateParameterValues::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace kyx
