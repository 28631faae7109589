#pragma once
// The path model's parts: where a part of a signal path lies in the host
// hardware (its scope, a list of scope entries from the most specific to the
// most general), the snapshot of a control on the path (its control state)
// and the path part that holds both.
//
// A scope may end with a reference entry that stands for the last Order
// expanded entries of the scope of an earlier part of the same part list;
// references only ever point backwards, so every walk through them ends.
//
//   auto* part = Create<TkyxSonyxworkPathPart>(kyxqzpptControl);
//   part->Scope()->AddNewT<TkyxSonyxworkPathPartScopeEntry_ctrl>([](auto*& e) { e->IdSet("13"); });
//   part->ControlStateGet()->Save(hostControl);

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/Math/kyxSonyx_Persistent.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class TkyxSonyx_MeasurementHostConfiguration;
class TkyxSonyx_MeasurementHostControl;
class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode;
class TkyxSonyx_MeasurementHostChannelControlBase;
class TkyxSonyx_MeasurementHostDevice;
class TkyxSonyx_MeasurementHostDeviceInterface;
class TkyxSonyxworkPathPart;
class TkyxSonyxworkPathPartScope;
class TkyxSonyxworkPathParts;

// --- Scope entries ----------------------------------------------------------------------

class TkyxSonyxworkPathPartScopeEntry;
using TkyxSonyxworkPathPartScopeEntryClass = TClass;

class TkyxSonyxworkPathPartScopeEntry : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartScopeEntry, TkyxSonyx_Persistent)
public:
  // "qz-pps-" and the class name less "TkyxSonyxworkPathPartScopeEntry_".
  static std::string ClassStorageNameDefaultGet(TClass AClass);

  virtual std::string DisplayNameGet() const = 0;
  // AEntry is of this entry's class: do the ids match?
  virtual bool EntryIdMatch(const TkyxSonyxworkPathPartScopeEntry* AEntry) const = 0;
  // True with this entry when its class is ATargetClass or derives from it.
  virtual bool CompatibleGet(TkyxSonyxworkPathPartScopeEntryClass ATargetClass,
                             TkyxSonyxworkPathPartScopeEntry*& AEntry);
  // Same class (exactly) and matching ids; AEntry must be given (assertion).
  bool Match(const TkyxSonyxworkPathPartScopeEntry* AEntry) const;
  // The host item this entry names below AParent (none when it names none);
  // the entries that resolve from a parent class want one of it (assertion).
  virtual TObject* Resolve(TObject* AParent) { return nullptr; }
};

// String ids compare ignoring the case of A-Z; Cardinal ids by number.
template <class TId>
class TkyxSonyxworkPathPartScopeEntry_TBase : public TkyxSonyxworkPathPartScopeEntry {
public:
  const TId& IdGet() const { return FId; }
  void IdSet(const TId& AValue) { FId = AValue; }
  bool EntryIdMatch(const TkyxSonyxworkPathPartScopeEntry* AEntry) const override {
    auto* other = dynamic_cast<const TkyxSonyxworkPathPartScopeEntry_TBase*>(AEntry);
    KYX_ASSERT(other != nullptr);
    return MatchId(FId, other->FId);
  }
  virtual bool MatchId(const TId& A, const TId& B) const {
    if constexpr (std::is_same_v<TId, std::string>)
      return SameText(A, B);
    else
      return A == B;
  }

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override {
    TkyxSonyxworkPathPartScopeEntry::AssignToInternal(ADest);
    auto* dest = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_TBase*>(ADest);
    KYX_ASSERT(dest != nullptr);
    dest->FId = FId;
  }
  TId FId{};
};

template <class TId>
class TkyxSonyxworkPathPartScopeEntry_T : public TkyxSonyxworkPathPartScopeEntry_TBase<TId> {
public:
  std::string DisplayNameGet() const override { return FDisplayName; }
  void DisplayNameSet(const std::string& AValue) {
    if (AValue == FDisplayName) return;
    FDisplayName = AValue;
    this->PropertyChanged("DisplayName");
  }

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override {
    TkyxSonyxworkPathPartScopeEntry_TBase<TId>::AssignToInternal(ADest);
    static_cast<TkyxSonyxworkPathPartScopeEntry_T*>(ADest)->DisplayNameSet(FDisplayName);
  }
  std::string FDisplayName;
};

// An entry that resolves from a parent of class TParent.
template <class TId, class TParent>
class TkyxSonyxworkPathPartScopeEntry_T_ResolveT : public TkyxSonyxworkPathPartScopeEntry_T<TId> {
public:
  TObject* Resolve(TObject* AParent) override {
    auto* parent = dynamic_cast<TParent*>(AParent);
    KYX_ASSERT(parent != nullptr);
    return ResolveT(parent);
  }
  virtual TObject* ResolveT(TParent* AParent) = 0;
};

// Resolves to the device of its instance id; EListError for a missing one.
class TkyxSonyxworkPathPartScopeEntry_dev
    : public TkyxSonyxworkPathPartScopeEntry_T_ResolveT<std::string, TkyxSonyx_MeasurementHostConfiguration> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartScopeEntry_dev, TkyxSonyxworkPathPartScopeEntry)
public:
  void UpdateFrom(TkyxSonyx_MeasurementHostDevice* ADevice);
  TObject* ResolveT(TkyxSonyx_MeasurementHostConfiguration* AParent) override;
};

// Resolves to the device interface of its device path; EListError for a missing one.
class TkyxSonyxworkPathPartScopeEntry_intf
    : public TkyxSonyxworkPathPartScopeEntry_T_ResolveT<std::string, TkyxSonyx_MeasurementHostDevice> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartScopeEntry_intf, TkyxSonyxworkPathPartScopeEntry)
public:
  void UpdateFrom(TkyxSonyx_MeasurementHostDeviceInterface* AInterface);
  TObject* ResolveT(TkyxSonyx_MeasurementHostDevice* AParent) override;
};

// Resolves to the topology node of its id; EListError for a missing one.
class TkyxSonyxworkPathPartScopeEntry_node
    : public TkyxSonyxworkPathPartScopeEntry_T_ResolveT<uint32_t, TkyxSonyx_MeasurementHostDeviceInterface> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartScopeEntry_node, TkyxSonyxworkPathPartScopeEntry)
public:
  TObject* ResolveT(TkyxSonyx_MeasurementHostDeviceInterface* AParent) override;
};

class TkyxSonyxworkPathPartScopeEntry_pin : public TkyxSonyxworkPathPartScopeEntry_T<uint32_t> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartScopeEntry_pin, TkyxSonyxworkPathPartScopeEntry)
};

// Id: the property id in decimal, followed by "|" and the braced set GUID
// (upper case) unless the set is the standard audio property set.
// Resolves to the node's control of the property; none when the node has
// no such property or no control for it.
class TkyxSonyxworkPathPartScopeEntry_ctrl
    : public TkyxSonyxworkPathPartScopeEntry_T_ResolveT<std::string, TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartScopeEntry_ctrl, TkyxSonyxworkPathPartScopeEntry)
public:
  TObject* ResolveT(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* AParent) override;
  // The control's name, with its node id and, when it differs from the
  // name, the name of its property: "%s {#%d, %s}" or "%s {#%d}".
  static std::string DisplayNameOf(TkyxSonyx_MeasurementHostControl* ACtrl);
  static std::string IdOf(uint32_t APropId, const TGUID& ASetId);
  // EConvertError for a number part that is no decimal integer, ERangeError
  // outside 0..4294967295.
  uint32_t PropIdGet() const;
  // EConvertError for malformed GUID text.
  TGUID SetIdGet() const;
  // The channel-control class of the property; none for an empty Id; a
  // property without one is an assertion failure.
  TClass ControlClassDefault() const;
  // The same, but none also for a property without a channel-control class.
  TClass ControlClassFind() const;
};

// Stands for the last Order expanded entries of the scope of the part
// RefId of the part list it is attached to.
class TkyxSonyxworkPathPartScopeEntry_ref : public TkyxSonyxworkPathPartScopeEntry_TBase<uint32_t> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartScopeEntry_ref, TkyxSonyxworkPathPartScopeEntry)
public:
  static constexpr uint32_t CRefIdMax = 16777215;

  uint32_t RefIdGet() const { return FId >> 8; }
  // At most CRefIdMax (assertion); announces "Id" when it changes.
  void RefIdSet(uint32_t AValue);
  uint16_t OrderGet() const { return static_cast<uint16_t>(FId & 255); }
  // Keeps the low 8 bits; announces "Id" when it changes.
  void OrderSet(uint16_t AValue);
  // The stored Id; announces "Id" when it changes.
  void IdStoredSet(uint32_t AValue);

  // The part list the entry's part belongs to, or none.
  TkyxSonyxworkPathParts* RefParts() const { return FRefParts; }
  void RefPartsSet(TkyxSonyxworkPathParts* AParts) { FRefParts = AParts; }
  // The scope of part RefId. Attached only (assertion); EListError when RefId
  // does not name a part before the one holding this entry, or when Order
  // exceeds that scope's Order.
  TkyxSonyxworkPathPartScope* RefScopeGet() const;

  std::string DisplayNameGet() const override;
  bool CompatibleGet(TkyxSonyxworkPathPartScopeEntryClass ATargetClass,
                     TkyxSonyxworkPathPartScopeEntry*& AEntry) override;
  // The referenced tail resolved from AParent on; none when detached.
  TObject* Resolve(TObject* AParent) override;

private:
  TkyxSonyxworkPathParts* FRefParts = nullptr;
};

// --- Scope ---------------------------------------------------------------------------------

class TkyxSonyxworkPathPartScope : public TkyxSonyx_PersistentItemsT<TkyxSonyxworkPathPartScopeEntry> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartScope, TkyxSonyx_PersistentItems)
public:
  // The number of entries after expansion; ERangeError beyond a Word.
  uint16_t OrderGet() const;
  // The expanded entries (no reference entries).
  std::vector<TkyxSonyxworkPathPartScopeEntry*> RefsExpand() const;
  bool IsEqualTo(const TkyxSonyxworkPathPartScope* AScope) const;
  // Resolves the entries from the last to AIndexTo, each from the result of
  // the one before (or the parent before when that gave none); the result
  // of the last call, none when there was none.
  TObject* Resolve(TObject* AParent, int32_t AIndexTo = 0) const;
  bool EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntryClass ATargetClass,
                             TkyxSonyxworkPathPartScopeEntry*& AEntry, int32_t AIndexFrom,
                             bool ASingleAssert) const;
  // A new entry of E made by AInit (which may replace it by none); added
  // unless none; freed when AInit fails.
  template <class E>
  E* AddNewT(const std::function<void(E*&)>& AInit) {
    _tItemCreateContext context;
    context.ItemClass = E::StaticClass();
    E* entry = dynamic_cast<E*>(ItemCreate(context));
    KYX_ASSERT(entry != nullptr);
    try {
      AInit(entry);
      if (entry != nullptr) Add(entry);
    } catch (...) {
      if (entry != nullptr && IndexOf(entry) < 0) delete entry;
      throw;
    }
    return entry;
  }
  std::vector<std::string> ToStringArray(
      const std::function<bool(TkyxSonyxworkPathPartScopeEntry*, std::string&)>& AConvert, int32_t AIndexFrom) const;

  // The part list the scope's part belongs to, or none. Its reference
  // entries are attached to that list: all of them when it is set, each one
  // as it enters the scope; one that leaves the scope is detached.
  TkyxSonyxworkPathParts* RefParts() const { return FRefParts; }
  void RefPartsSet(TkyxSonyxworkPathParts* AParts);

protected:
  void ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                   const std::string& APropertyName) override;

private:
  TkyxSonyxworkPathParts* FRefParts = nullptr;
};

// --- Control states ------------------------------------------------------------------------

class TkyxSonyxworkPathPartControlStateParameterValueBase : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartControlStateParameterValueBase, TkyxSonyx_Persistent)
public:
  static constexpr uint32_t CChannelsMaster = 0xFFFFFFFFu;

  uint32_t ChannelsGet() const { return FChannels; }
  void ChannelsSet(uint32_t AValue);
  bool IsMaster() const { return FChannels == CChannelsMaster; }
  virtual bool IsEqualTo(const TkyxSonyxworkPathPartControlStateParameterValueBase* AValue) const;
  // The value as a variant (empty in the base).
  virtual Variant ValueVariantGet() const { return Variant(); }
  virtual void ValueVariantSet(const Variant&) {}
  std::string ValueToString() const;
  // Takes the channel and the value of AControl.
  void Save(TkyxSonyx_MeasurementHostChannelControlBase* AControl);
  // Writes the value to AControl when it differs from the control's value.
  void Update(TkyxSonyx_MeasurementHostChannelControlBase* AControl) const;
  // "[*] = v" for the master, else "FL, FR = v" (speaker short names).
  static bool ToDisplayString(const TkyxSonyxworkPathPartControlStateParameterValueBase* AParameterValue,
                              std::string& AValue);

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  uint32_t FChannels = 0;
};

// The value of a value type for which there is no typed class.
class TkyxSonyxworkPathPartControlState_tParameterValue_NA
    : public TkyxSonyxworkPathPartControlStateParameterValueBase {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartControlState_tParameterValue_NA,
                    TkyxSonyxworkPathPartControlStateParameterValueBase)
public:
  std::string ValueGet() const { return "(? n/a)"; }
  Variant ValueVariantGet() const override { return Variant(ValueGet()); }
};

template <class T>
class TkyxSonyxworkPathPartControlState_tParameterValueT : public TkyxSonyxworkPathPartControlStateParameterValueBase {
public:
  T ValueGet() const { return FValue; }
  void ValueSet(T AValue) { FValue = AValue; }
  bool IsEqualTo(const TkyxSonyxworkPathPartControlStateParameterValueBase* AValue) const override;
  Variant ValueVariantGet() const override;
  void ValueVariantSet(const Variant& AValue) override;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  T FValue{};
};

#define KYX_PATH_PARAMETER_VALUE_CLASS(Suffix_, T_)                                                         \
  class TkyxSonyxworkPathPartControlState_tParameterValue_##Suffix_                                         \
      : public TkyxSonyxworkPathPartControlState_tParameterValueT<T_> {                                     \
    KYX_DECLARE_CLASS(TkyxSonyxworkPathPartControlState_tParameterValue_##Suffix_,                          \
                      TkyxSonyxworkPathPartControlStateParameterValueBase)                                  \
  };
KYX_PATH_PARAMETER_VALUE_CLASS(Char, char16_t)
KYX_PATH_PARAMETER_VALUE_CLASS(Boolean, bool)
KYX_PATH_PARAMETER_VALUE_CLASS(ShortInt, int8_t)
KYX_PATH_PARAMETER_VALUE_CLASS(Byte, uint8_t)
KYX_PATH_PARAMETER_VALUE_CLASS(SmallInt, int16_t)
KYX_PATH_PARAMETER_VALUE_CLASS(Word, uint16_t)
KYX_PATH_PARAMETER_VALUE_CLASS(Integer, int32_t)
KYX_PATH_PARAMETER_VALUE_CLASS(Cardinal, uint32_t)
KYX_PATH_PARAMETER_VALUE_CLASS(TDateTime, TDateTime)
KYX_PATH_PARAMETER_VALUE_CLASS(Single, float)
KYX_PATH_PARAMETER_VALUE_CLASS(Double, double)
KYX_PATH_PARAMETER_VALUE_CLASS(Extended, double)
KYX_PATH_PARAMETER_VALUE_CLASS(Comp, int64_t)
KYX_PATH_PARAMETER_VALUE_CLASS(string, std::string)
KYX_PATH_PARAMETER_VALUE_CLASS(Int64, int64_t)
KYX_PATH_PARAMETER_VALUE_CLASS(Variant, Variant)
#undef KYX_PATH_PARAMETER_VALUE_CLASS

// A currency amount held exactly: a signed count of ten-thousandths.
struct TkyxSonyxworkPathCurrency {
  int64_t Scaled = 0;
  friend bool operator==(const TkyxSonyxworkPathCurrency&, const TkyxSonyxworkPathCurrency&) = default;
};

// The currency value keeps its amount exactly; it converts to and from a
// variant as a currency variant. Its published Value is the amount as exact
// decimal text ("-1.2345", "922337203685477.5807"), the form the object
// storage writes and reads, so that every amount reads back unchanged.
class TkyxSonyxworkPathPartControlState_tParameterValue_Currency
    : public TkyxSonyxworkPathPartControlState_tParameterValueT<TkyxSonyxworkPathCurrency> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartControlState_tParameterValue_Currency,
                    TkyxSonyxworkPathPartControlStateParameterValueBase)
public:
  // The amount with the decimals it needs (none for a whole amount).
  std::string ValueTextGet() const;
  // Decimal text with at most four decimals is taken exactly; other number
  // text (amounts stored as floats, "1.5E8") is rounded to four decimals.
  // EVariantOverflowError outside the range, a conversion error for text
  // that is no number.
  void ValueTextSet(const std::string& AValue);
};

class TkyxSonyxworkPathPartControlStateParameterValues
    : public TkyxSonyx_PersistentItemsT<TkyxSonyxworkPathPartControlStateParameterValueBase> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartControlStateParameterValues, TkyxSonyx_PersistentItems)
};

class TkyxSonyxworkPathPartControlState : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPartControlState, TkyxSonyx_Persistent)
public:
  // AValueType must be given and must not be a class (assertions).
  explicit TkyxSonyxworkPathPartControlState(const TTypeInfo* AValueType = nullptr);
  void AfterConstruction() override;
  ~TkyxSonyxworkPathPartControlState() override;

  // The parameter-value class for a value type: by its value kind; none
  // (assertion) for a class.
  static TClass ValueClassOf(const TTypeInfo* AValueType);
  static const TTypeInfo* ValueTypeGet(const TkyxSonyxworkPathPartControlState* AState) {
    return AState != nullptr ? AState->FValueType : nullptr;
  }
  const TTypeInfo* ValueType() const { return FValueType; }
  TkyxSonyxworkPathPartControlStateParameterValues* Values() const { return FValues; }

  void Save(TkyxSonyx_MeasurementHostControl* AControl);
  // A master value for a control without master, or a channel value beyond
  // its channels, has no target and is skipped.
  void Update(TkyxSonyx_MeasurementHostControl* AControl) const;
  // Both absent: equal; else same count and pairwise equal values.
  static bool IsEqualTo(const TkyxSonyxworkPathPartControlState* A, const TkyxSonyxworkPathPartControlState* B);

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  const TTypeInfo* FValueType = nullptr;
  TkyxSonyxworkPathPartControlStateParameterValues* FValues = nullptr;
};

// --- Path parts ----------------------------------------------------------------------------

enum TkyxSonyxworkPathPartType : uint8_t {
  kyxqzpptSink,
  kyxqzpptSource,
  kyxqzpptConnect,
  kyxqzpptControl,
  kyxqzpptTerminate
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxSonyxworkPathPartType)

enum TkyxSonyxworkPathPartComareControlStateOption : uint8_t { qzppccsoIgnore, qzppccsoRequired };

class TkyxSonyxworkPathPart : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathPart, TkyxSonyx_Persistent)
public:
  explicit TkyxSonyxworkPathPart(TkyxSonyxworkPathPartType APartType = kyxqzpptSink);
  void AfterConstruction() override;
  void BeforeDestruction() override;
  ~TkyxSonyxworkPathPart() override;

  TkyxSonyxworkPathPartType PartTypeGet() const { return FPartType; }
  // Not while Ready or Saving (assertion); announces "PartType".
  void PartTypeSet(TkyxSonyxworkPathPartType AValue);
  TkyxSonyxworkPathPartScope* Scope() const { return FScope; }
  // Created or replaced to follow the value type; none without one.
  TkyxSonyxworkPathPartControlState* ControlStateGet();
  // The value type: that of the Value of the control entry's class, for a
  // control part only. While loading, a control id that names no control
  // property raises EkyxRTTI_ObjectStorageError.
  const TTypeInfo* ValueTypeGet() const;
  bool IsEqualTo(TkyxSonyxworkPathPart* APart, TkyxSonyxworkPathPartComareControlStateOption AControlStateOption);

  bool ControlStateValueTypeSet(const TTypeInfo* AValueType);
  bool ControlStateUpdate(bool AForce);

protected:
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  void ScopeChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  TkyxSonyxworkPathPartType FPartType = kyxqzpptSink;
  TkyxSonyxworkPathPartScope* FScope = nullptr;
  TkyxSonyxworkPathPartControlState* FControlState_ = nullptr;
  bool FControlStatePending = false;
};

// The ordered parts of a path. Reference entries of the parts' scopes are
// attached to the list while their part belongs to it; a loaded list whose
// references do not point backwards within reach, or whose values name no
// single channel, is refused.
class TkyxSonyxworkPathParts : public TkyxSonyx_PersistentItemsT<TkyxSonyxworkPathPart> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathParts, TkyxSonyx_PersistentItems)
public:
  // The parts leave first, so that their reference entries are detached.
  ~TkyxSonyxworkPathParts() override;
  // Attaches the reference entries of every part.
  void RefsAttach();
  // EkyxRTTI_ObjectStorageError for a reference entry that is not last in
  // its scope, names its own or a later part, or exceeds the referenced
  // Order or falls below that scope's own reference.
  void RefsCheck() const;
  // EkyxRTTI_ObjectStorageError for a control-state value whose Channels is
  // neither the master nor a single channel flag.
  void ChannelsCheck() const;
  int32_t IndexOfScope(const TkyxSonyxworkPathPartScope* AScope) const;

protected:
  void StateUpdateEnd() override;
  // A part that enters the list has its reference entries attached to it;
  // one that leaves has them detached.
  void ItemChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                   const std::string& APropertyName) override;
};

void kyxMediaStreamPath_Register();
// The scope-entry classes in their registration order.
std::vector<TClass> kyxMediaStreamPath_ScopeEntryClasses();

}  // namespace kyx
