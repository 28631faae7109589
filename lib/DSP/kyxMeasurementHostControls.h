#pragma once
// Host controls: the persistent model of one audio control of a
// kernel-streaming filter, i.e. one property of one topology node of one
// device interface, bound to the live node through node bindings while the
// hardware is present.
//
// The control-kind table decides which kernel-streaming properties become
// controls and which channel-control class holds their values. The table
// knows no property yet, so no topology makes a control: the device
// interfaces ask it and skip every property. What exists already is what
// the interfaces and the typed lookups need: a control's identity (node id,
// property description, owning interface), its match against a property,
// its validity and default tests, its node bindings, and the control lists
// with their lookups.
//
//   TkyxSonyx_MeasurementHostChannelControlClass kind;
//   uint8_t channelKind;
//   if (ControlKindLookup(set, id, kind, channelKind)) ...   // false for every property today
//   TkyxSonyx_MeasurementHostControl* c = nullptr;
//   if (controls->LookupT(node, KSPROPERTY_AUDIO_MUTE, c)) ...

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "lib/KS/ksPropertyDescription.h"
#include "lib/KS/ksTopology.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class TkyxSonyx_MeasurementHostDeviceInterface;
class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode;
class TkyxSonyx_MeasurementHostControl;

// The class of the channel controls of a control (a kind).
using TkyxSonyx_MeasurementHostChannelControlClass = TClass;

// The channel kind of a property: 0 one value for the whole node, 1 per
// channel, 2 per channel when the description is multichannel.
inline constexpr uint8_t CkyxSonyx_ChannelKindNone = 255;

// The kind of a property: its channel-control class and channel kind. False
// (class nothing, channel kind none) for a property the table does not list;
// the table lists none yet.
bool ControlKindLookup(const TGUID& ASetId, uint32_t APropId, TkyxSonyx_MeasurementHostChannelControlClass& AClass,
                       uint8_t& AChannelKind);

class IkyxSonyx_MeasurementHostControlLink;
class IkyxNotifyable;

// The holder of one master or channel value of a control. It reaches the
// value through its control link (fixed at creation) and keeps the last
// value read or written, so that it still answers without hardware. Its
// kinds (volume, multiplexer, switch, ...) turn the variant into a typed
// "Value" of their own.
class TkyxSonyx_MeasurementHostChannelControlBase : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostChannelControlBase, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  // A channel control of AClass (this class or one derived from it:
  // assertion) on AControlLink (given: assertion) with AValueInitial.
  static TkyxSonyx_MeasurementHostChannelControlBase* Create(TkyxSonyx_MeasurementHostChannelControlClass AClass,
                                                              const IRef<IkyxSonyx_MeasurementHostControlLink>& AControlLink,
                                                              const Variant& AValueInitial);
  // Takes the link and the initial value that Create hands over; the kinds
  // construct through it. Without them (a class created by name) the link
  // assertion fails.
  TkyxSonyx_MeasurementHostChannelControlBase();
  // Checks and keeps the link; subscribes to the link's "IsValid" when the
  // link announces its changes.
  TkyxSonyx_MeasurementHostChannelControlBase(const IRef<IkyxSonyx_MeasurementHostControlLink>& AControlLink,
                                              const Variant& AValueInitial);
  ~TkyxSonyx_MeasurementHostChannelControlBase() override;
  // Ends the subscription at the link.
  void BeforeDestruction() override;

  // Whether the value may differ per channel; true here.
  virtual bool IsMultichannel_();
  // The variant "Value": the link's value when linked and connected and
  // readable (an empty one stands for the saved, then the initial value),
  // else the saved value, else the initial one.
  virtual Variant ValueVariantGet();
  // Only stores the value while Loading; otherwise writes it through the
  // link and announces "Value" when the value read back differs.
  virtual void ValueVariantSet(const Variant& AValue);
  // Writes AValue through ALink (given: assertion).
  virtual void ValueVariantWrite(const IRef<IkyxSonyx_MeasurementHostControlLink>& ALink, const Variant& AValue);

  const IRef<IkyxSonyx_MeasurementHostControlLink>& ControlLink() const { return FControlLink; }
  // The link still has its host control.
  bool IsLinked() const;
  // The link's description restricts access and does not allow setting.
  bool IsReadOnly() const;
  // The link's name.
  std::string Name() const;
  const Variant& ValueSaved() const { return FValueSaved; }
  const Variant& ValueInitial() const { return FValueInitial; }
  // When linked, connected and the hardware's value differs from the saved
  // one: announces "Value", keeps the value read again (unless an error)
  // and answers true.
  bool ValueChangedCheckNotify();

  // Two values differ: exactly one is an error, two errors of different
  // codes, or other values the variant comparison does not find equal.
  static bool ValuesDiffer(const Variant& A, const Variant& B);

  // The sentinel that marks an invalid channel control (all bits set); it
  // is never dereferenced, and freeing it through Free fails an assertion.
  static TkyxSonyx_MeasurementHostChannelControlBase* Bad();
  static bool IsBad(const TkyxSonyx_MeasurementHostChannelControlBase* AControl) { return AControl == Bad(); }
  bool IsBad() const { return IsBad(this); }
  // Frees AControl (nothing for nullptr; the sentinel: assertion) and clears the variable.
  static void Free(TkyxSonyx_MeasurementHostChannelControlBase*& AControl);

protected:
  // Copies the saved and the initial value.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  // The published variant "Value" (dispatches to the virtual operations).
  Variant ValuePublishedGet() { return ValueVariantGet(); }
  void ValuePublishedSet(Variant AValue) { ValueVariantSet(AValue); }
  void LinkChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void LinkSubscribe();
  void LinkUnsubscribe();

  IRef<IkyxSonyx_MeasurementHostControlLink> FControlLink;
  IkyxNotifyable* FControlLink_Notifyable = nullptr;
  Variant FValueSaved;
  Variant FValueInitial;
};

class TkyxSonyx_MeasurementHostControlChannels
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostChannelControlBase> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControlChannels, TkyxSonyx_MeasurementHostConfigurationItems)
};

class TkyxSonyx_MeasurementHostControl : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControl, TkyxSonyx_MeasurementHostConfigurationItem)
  // The storage handler writes and reads the stored fields directly.
  friend class TkyxRTTI_ObjectStorage_MeasurementHostControl;
public:
  class _tNodeBindings;

  // The binding of a control to one kernel-streaming node.
  class _tNodeBinding : public TObject {
  public:
    // Control and node given (assertions). The node's own description of the
    // control's property is asked for properties of the audio and the
    // topology-node sets (else the status is E_UNEXPECTED); with one the
    // values are read (ValuesLoad, whose exception leaves the constructor).
    // Then the node's control-change event is subscribed.
    _tNodeBinding(TkyxSonyx_MeasurementHostControl* AControl, const IRef<IkyxKSFilterNode>& AKSNode);
    // Ends the event subscription at the node.
    ~_tNodeBinding() override;

    TkyxSonyx_MeasurementHostControl* Control() const { return FControl; }
    const IRef<IkyxKSFilterNode>& KSNode() const { return FKSNode; }
    // The node's description when it gave one, else the control's.
    IRef<IkyxKSPropertyDescription> PropDescription() const;
    HRESULT hrStatus_PropDescription() const { return FhrStatus_PropDescription; }
    HRESULT hrStatus_Event_AudioControlChange() const { return FhrStatus_Event_AudioControlChange; }
    const Variant& ValueInitial_Prop() const { return FValueInitial_Prop; }
    const std::vector<Variant>& ValuesInitial_Saved() const { return FValuesInitial_Saved; }
    // Reads the master or node-wide value and the channel values by the
    // property's channel kind; EkyxNotSupported for a property without one.
    void ValuesLoad();
    // The channel values: as many as the multichannel header names (failures
    // kept as error values), else for a per-channel property probed from
    // channel 0 up to 32 until the first failure; else none.
    std::vector<Variant> ChannelValuesQuery();
    // The node-wide value, or the error value of the failing read.
    Variant PropValueGetSafe();
    // Channel AChannelIndex (-1 the master) of the node with this binding's description.
    HRESULT ValueGetSafe(int32_t AChannelIndex, Variant& AValue);
    HRESULT ValueSetSafe(int32_t AChannelIndex, const Variant& AValue);

  private:
    // The node's control-change handler (events thread).
    void AudioControlChangeNotify(const IRef<IkyxKSFilterNode>& ANode);

    TkyxSonyx_MeasurementHostControl* FControl;
    IRef<IkyxKSFilterNode> FKSNode;
    IRef<IkyxKSPropertyDescription> FPropDescription;
    Variant FValueInitial_Prop;
    std::vector<Variant> FValuesInitial_Saved;
    HRESULT FhrStatus_Event_AudioControlChange = E_UNEXPECTED;
    HRESULT FhrStatus_PropDescription = E_UNEXPECTED;

    friend class _tNodeBindings;
  };

  // The owning list of bindings, the newest first.
  class _tNodeBindings {

  public:
    _tNodeBindings() = default;
    ~_tNodeBindings() { Clear(); }
    _tNodeBindings(const _tNodeBindings&) = delete;
    _tNodeBindings& operator=(const _tNodeBindings&) = delete;
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    _tNodeBinding* Item(int32_t AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
    // The first binding whose node is ANode (the same node object), or -1.
    int32_t IndexOf(const IRef<IkyxKSFilterNode>& ANode) const;
    void Insert(int32_t AIndex, _tNodeBinding* ABinding);
    // Removes and destroys the binding at AIndex (its node subscription
    // goes with it).
    void Delete(int32_t AIndex);
    void Clear();

  private:
    std::vector<_tNodeBinding*> FItems;
  };

  // The storage and clone constructor.
  TkyxSonyx_MeasurementHostControl();
  // A control for one property of one node (all given: assertions), bound
  // to the node's kernel-streaming node when the node is connected.
  TkyxSonyx_MeasurementHostControl(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode,
                                   const IRef<IkyxKSPropertyDescription>& APropDescription,
                                   TkyxSonyx_MeasurementHostChannelControlClass AControlClass);
  ~TkyxSonyx_MeasurementHostControl() override;

  // Adds a binding to ANode (given; bound at most once: assertions) or
  // removes it; a change of the connected state is announced as "Connected".
  void KSNodeBind(const IRef<IkyxKSFilterNode>& ANode, bool ABind);
  // KSNodeBind with ATopology's (given: assertion) node of NodeId.
  void TopologyBind(const IRef<IkyxKSFilterTopology>& ATopology, bool ABind);

  // The current property description matches the set and id of APropDescription (given: assertion).
  bool PropMatchD(const IRef<IkyxKSPropertyDescription>& APropDescription);
  // The current property description is of the set of the id's enumeration
  // (the audio set for TKSPROPERTY_AUDIO, the topology-node set for
  // TKSPROPERTY_TOPOLOGYNODE) and has that id.
  template <class TPropId>
  bool PropMatchT(TPropId APropId) {
    return PropMatchSetId(PropSetOf(APropId), static_cast<uint32_t>(APropId));
  }
  bool PropMatchSetId(const TGUID& ASetId, uint32_t APropId);

  // Per channel (-1 the master). Without bindings: the saved values while
  // Assigning or Loading (S_FALSE, or the saved error's code), else
  // not-connected; with bindings: the first binding that reads it.
  HRESULT ValueGetSafe(int32_t AChannelIndex, Variant& AValue);
  // The error value of the failure (a driver without master channel answers
  // channel -1 with channel 0).
  Variant ValueGet(int32_t AChannelIndex);
  // ADefault on failure, or the error value when ADefault is the missing marker.
  Variant ValueGet(int32_t AChannelIndex, const Variant& ADefault);
  // Through the first binding that writes it; not-connected without bindings.
  HRESULT ValueSetSafe(int32_t AChannelIndex, const Variant& AValue);
  // Raises a failing write.
  void ValueSet(int32_t AChannelIndex, const Variant& AValue);
  // The saved value of channel AChannelIndex (-1 the master), or the error
  // value E_INVALIDARG outside them.
  Variant ValuesInitialGet(int32_t AChannelIndex) const;
  // The same; a saved error is raised.
  Variant ValuesInitialGetAssert(int32_t AChannelIndex) const;
  // A node-wide property through the first binding that reads it; the error
  // value of the last failure (not-connected without bindings).
  Variant PropValueGetSafe(const IRef<IkyxKSPropertyDescription>& APropDescription);
  // The same, raising the failure.
  Variant PropValueGet(const IRef<IkyxKSPropertyDescription>& APropDescription);
  // Through the first binding that writes it; raises the failure.
  void PropValueSet(const IRef<IkyxKSPropertyDescription>& APropDescription, const Variant& AValue);

  // Gives a control without master and channels (assertion) its channel
  // controls from the saved values.
  void ChannelControlsCreate();
  // Does nothing (published for the views).
  void ConnectedUpdate_(bool AValue);

  uint32_t ChannelConfig() const { return FChannelConfig; }
  TkyxSonyx_MeasurementHostControlChannels* ChannelsGet();
  // The list when it exists, without making it.
  TkyxSonyx_MeasurementHostControlChannels* ChannelsExisting() const { return FChannels; }
  TkyxSonyx_MeasurementHostChannelControlBase* Master() const { return FMaster; }
  TkyxSonyx_MeasurementHostChannelControlClass ControlClass() const { return FControlClass; }
  TkyxSonyx_MeasurementHostDeviceInterface* Interface_() const { return FInterface; }
  void Interface_Set(TkyxSonyx_MeasurementHostDeviceInterface* AValue) { FInterface = AValue; }
  std::string Name() const { return FName; }
  uint32_t NodeId() const { return FNodeId; }
  // The first binding's description when it could be obtained, else the control's own.
  IRef<IkyxKSPropertyDescription> PropDescriptionGet() const;
  const _tNodeBindings& KSNodeBindings() const { return FKSNodeBindings; }
  // At least one binding.
  bool IsConnectedGet() const { return FKSNodeBindings.Count() > 0; }
  // A master or a channel, or a readable saved value.
  bool IsValidGet() const;
  // Bound, an audio property, and the main property of the first binding's node type.
  bool IsDefault() const;
  // Which channel stands for the master: -1 the driver's master, 0 channel
  // 0, -2 none.
  int32_t ChannelId_Master() const;
  // The property description as text.
  std::string _Description() const;
  const Variant& ValueInitial_Prop() const { return FValueInitial_Prop; }
  const std::vector<Variant>& ValuesInitial_Saved() const { return FValuesInitial_Saved; }

  // A change event of ANode reached the control: on the user-interface thread
  // (handed there and waited for from another thread) the channel controls
  // compare their values with the hardware's, and a change is announced as
  // "Value" once. Nothing when ANode is no longer bound. An unbinding on the
  // main thread while the events thread waits here completes: it waits for
  // the delivery through a serving wait, which runs the waiting change
  // first. An observer of the announcements made here may bind and unbind
  // at once: the hand-over is marked as work the delivery waits for.
  void AudioControlChangedNotificationProcessInternal(const IRef<IkyxKSFilterNode>& ANode);

  // Bindings still held when the control goes are released (their node
  // events unsubscribed) rather than left behind; the channel controls go,
  // then the master.
  void BeforeDestruction() override;

protected:
  // Merges this control (made from the hardware) into ADest, a control of
  // the same node and property; a failure is reported, never passed on.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  static const TGUID& PropSetOf(TKSPROPERTY_AUDIO) { return KSPROPSETID_Audio; }
  static const TGUID& PropSetOf(TKSPROPERTY_TOPOLOGYNODE) { return KSPROPSETID_TopologyNode; }

  // A channel control of AClass on ALink, subscribed to (step of the relay below).
  TkyxSonyx_MeasurementHostChannelControlBase* ChannelControlCreate(
      TkyxSonyx_MeasurementHostChannelControlClass AClass, const IRef<IkyxSonyx_MeasurementHostControlLink>& ALink,
      const Variant& AValueInitial);
  // A channel control announced a change: "Value" is relayed to the others
  // and announced by the control, unless a relay or a hardware change is
  // being processed.
  void ChannelControlChangeNotify(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                  const std::string& APropertyName);
  void ChannelControlsFree();
  // Announces APropertyName on the master and every channel control.
  void ChannelControlsPropertyChanged(const std::string& APropertyName,
                                      TkyxSonyx_MeasurementHostChannelControlBase* AExcept);
  void AssignToControl(TkyxSonyx_MeasurementHostControl* ADest);

  uint32_t FChannelConfig = 0;
  std::atomic<int32_t> FChannelControlPropertyChangeNotificationLockCount{0};
  TkyxSonyx_MeasurementHostControlChannels* FChannels = nullptr;
  TkyxSonyx_MeasurementHostChannelControlClass FControlClass = nullptr;
  TkyxSonyx_MeasurementHostChannelControlBase* FMaster = nullptr;
  std::string FName;
  uint32_t FNodeId = 0;
  IRef<IkyxKSPropertyDescription> FPropDescription;
  Variant FValueInitial_Prop;
  std::vector<Variant> FValuesInitial_Saved;
  TkyxSonyx_MeasurementHostDeviceInterface* FInterface = nullptr;
  _tNodeBindings FKSNodeBindings;
};

// The controls of the configuration.
class TkyxSonyx_MeasurementHostControls
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostControl> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostControls, TkyxSonyx_MeasurementHostConfigurationItems)
};

// The controls of one device interface.
class TkyxSonyx_MeasurementHostDeviceInterfaceControls
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostControl> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceControls, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // The first control of ANode (given) whose property matches AProp (given);
  // AControl is untouched when none does. Every control walked must belong
  // to the interface of ANode's topology (assertion).
  bool Lookup(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode,
              const IRef<IkyxKSPropertyDescription>& AProp, TkyxSonyx_MeasurementHostControl*& AControl) const;
  // The same by a property id of the audio or the topology-node set.
  template <class TPropId>
  bool LookupT(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode, TPropId APropId,
               TkyxSonyx_MeasurementHostControl*& AControl) const {
    for (int32_t i = 0; i < Count(); ++i) {
      TkyxSonyx_MeasurementHostControl* control = ItemGet(i);
      if (!ControlOfNodeCheck(ANode, control)) continue;
      if (control->PropMatchT(APropId)) {
        AControl = control;
        return true;
      }
    }
    return false;
  }
  // The one control of ANode (given), or nothing; two fail an assertion.
  TkyxSonyx_MeasurementHostControl* ByNodeGetSingle(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode) const;

private:
  // The control belongs to ANode's interface (assertion); true when it is of ANode's id.
  static bool ControlOfNodeCheck(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode,
                                 TkyxSonyx_MeasurementHostControl* AControl);
};

// The module's registrations (classes by name); they may run again.
void kyxMeasurementHostControls_Register();

}  // namespace kyx
