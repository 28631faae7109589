#pragma once
// The topology of a kernel-streaming filter: its categories, its nodes
// (volume, mute, mux, ADC, ...) and the connections between nodes and pins,
// with one node object per node plus one that stands for the filter itself.
// A node reads and writes its properties (per channel where the property is
// per channel) by id into a buffer or through a property description as a
// variant, enumerates what it supports, and carries its change events.
//
//   IRef<IkyxKSFilterNode> node = filter->TopologyGet()->NodeGet(2);
//   int32_t level = 0;
//   HRESULT hr = node->ChannelPropertyGet(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, level);
//
// Topologies and nodes live inside their filter (or pin instance): a reference
// to a node keeps the filter alive. Every request travels on the container's
// handle.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/KS/ksEvents.h"
#include "lib/KS/ksNodeEvents.h"
#include "lib/KS/ksPropertyDescription.h"
#include "lib/KS/ksUser.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class IkyxKSFilterNode;
class TkyxKSFilterNode;

using TkyxKSFilterNodeType = TGUID;

// The type of the node that stands for the filter itself ("[filter]").
inline constexpr TGUID CkyxKSNodeType_Filter{0x80B7AFA2, 0x2653, 0x43AA, {0x98, 0x3D, 0x80, 0x0A, 0x9E, 0x6A, 0xF8, 0x89}};

// The most descriptions a node can enumerate: 3 topology-node ids and 39
// audio ids.
inline constexpr int32_t CkyxKSNodePropertiesMax = 3 + 39;

class IkyxKSFilterTopology : public virtual IInterface {
public:
  // The number of real nodes (the filter node not counted).
  virtual uint32_t NodeCountGet() = 0;
  // -1 (and NodeCountGet) give the filter node; another negative id raises
  // the range error, an id past the filter node the argument error.
  virtual IRef<IkyxKSFilterNode> NodeGet(int32_t ANodeId) = 0;
  virtual HRESULT Get_Categories(std::vector<TGUID>& ACategories) = 0;
  virtual HRESULT Get_Connections(std::vector<KSTOPOLOGY_CONNECTION>& AConnections) = 0;
  virtual HRESULT Get_Nodes(std::vector<TGUID>& ANodes) = 0;
};

// AChannel is passed to the driver as it is; 0xFFFFFFFF addresses every
// channel. Requests answer HRESULTs and raise nothing.
class IkyxKSFilterNode : public virtual IInterface {
public:
  virtual uint32_t IdGet() = 0;
  // The node's name, else its type's name.
  virtual std::string NameGet() = 0;
  virtual TkyxKSFilterNodeType TypeGet() = 0;
  virtual std::string TypeNameGet() = 0;
  virtual HRESULT ChannelPropertyDescriptionGet(const IRef<IkyxKSPropertyDescription>& ANodePropertyDescription,
                                                uint32_t AChannel, IRef<IkyxKSPropertyDescription>& ADescription) = 0;
  virtual HRESULT ChannelPropertyGet_d(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, bool& AValue) = 0;
  virtual HRESULT ChannelPropertyGet(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, int32_t& AValue) = 0;
  virtual HRESULT ChannelPropertyGet(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, uint32_t& AValue) = 0;
  virtual HRESULT ChannelPropertyGet(const IRef<IkyxKSPropertyDescription>& APropDescription, uint32_t AChannel,
                                     Variant& AValue) = 0;
  virtual HRESULT ChannelPropertyGet_Fixed(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, void* AValue,
                                           uint32_t ASize) = 0;
  virtual HRESULT ChannelPropertySet_d(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, bool AValue) = 0;
  virtual HRESULT ChannelPropertySet(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, int32_t AValue) = 0;
  virtual HRESULT ChannelPropertySet(const IRef<IkyxKSPropertyDescription>& APropDescription, uint32_t AChannel,
                                     const Variant& AValue) = 0;
  virtual HRESULT ChannelPropertySet_Fixed(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, const void* AValue,
                                           uint32_t ASize) = 0;
  virtual HRESULT EventNotificationAdd(TKSEVENT_AUDIO_CONTROL_CHANGE AEvent, const TkyxKSNodeEventNotifyProc& AProc) = 0;
  virtual HRESULT EventNotificationRemove(TKSEVENT_AUDIO_CONTROL_CHANGE AEvent,
                                          const TkyxKSNodeEventNotifyProc& AProc) = 0;
  virtual bool NameGetCheck(std::string& AName) = 0;
  // The name, read once; ADefault while the node has none.
  virtual std::string NameGetDefault(const std::string& ADefault) = 0;
  virtual HRESULT PropertiesEnum(std::vector<IRef<IkyxKSPropertyDescription>>& ADescriptions) = 0;
  virtual HRESULT PropertyDescriptionGet(TKSPROPERTY_AUDIO APropID, VARTYPE APropTypeDefault,
                                         IRef<IkyxKSPropertyDescription>& ADescription) = 0;
  virtual HRESULT PropertyDescriptionGet(TKSPROPERTY_TOPOLOGYNODE APropID, VARTYPE APropTypeDefault,
                                         IRef<IkyxKSPropertyDescription>& ADescription) = 0;
  virtual HRESULT PropertyGet(TKSPROPERTY_TOPOLOGYNODE APropID, bool& AValue) = 0;
  virtual HRESULT PropertyGet(TKSPROPERTY_AUDIO APropID, uint32_t& AValue) = 0;
  virtual HRESULT PropertyGet(TKSPROPERTY_TOPOLOGY APropID, std::string& AValue) = 0;
  virtual HRESULT PropertyGet(const IRef<IkyxKSPropertyDescription>& APropDescription, Variant& AValue) = 0;
  virtual HRESULT PropertyGet_Fixed(TKSPROPERTY_TOPOLOGYNODE APropID, void* AValue, uint32_t ASize) = 0;
  virtual HRESULT PropertyGet_Fixed(TKSPROPERTY_AUDIO APropID, void* AValue, uint32_t ASize) = 0;
  // The string, else ADefault, filled with the last OS error ("%d", then
  // "%s" with its message) or with the message alone ("%s").
  virtual std::string PropertyGet_StringDef(TKSPROPERTY_TOPOLOGY APropID, const std::string& ADefault) = 0;
  virtual HRESULT PropertySet(TKSPROPERTY_AUDIO APropID, int32_t AValue) = 0;
  virtual HRESULT PropertySet(const IRef<IkyxKSPropertyDescription>& APropDescription, const Variant& AValue) = 0;
  virtual HRESULT PropertySet_Fixed(TKSPROPERTY_AUDIO APropID, const void* AValue, uint32_t ASize) = 0;
  virtual bool TypeIs(const TGUID& AType) = 0;
};

class TkyxKSFilterTopology : public TkyxKSContainedObjectGuarded, public IkyxKSFilterTopology {
  KYX_DECLARE_CLASS(TkyxKSFilterTopology, TkyxKSContainedObjectGuarded)
public:
  // An answer of nothing, for containers that cannot stream.
  class _tEmpty;

  // AController: the container's interface (filter or pin instance);
  // AKSParent: its kernel-streaming object, whose handle serves.
  TkyxKSFilterTopology(IInterface* AController, TkyxKSUser* AKSParent);
  ~TkyxKSFilterTopology() override;

  // The shared empty topology.
  static IRef<IkyxKSFilterTopology> Empty();
  static void EmptyRelease();

  int32_t _AddRef() noexcept override { return TkyxKSContainedObjectGuarded::_AddRef(); }
  int32_t _Release() noexcept override { return TkyxKSContainedObjectGuarded::_Release(); }

  uint32_t NodeCountGet() override;
  IRef<IkyxKSFilterNode> NodeGet(int32_t ANodeId) override;
  HRESULT Get_Categories(std::vector<TGUID>& ACategories) override;
  HRESULT Get_Connections(std::vector<KSTOPOLOGY_CONNECTION>& AConnections) override;
  HRESULT Get_Nodes(std::vector<TGUID>& ANodes) override;

  // The node list (the real nodes by id, then the filter node), built once.
  const std::vector<TkyxKSFilterNode*>& NodesGet();
  // Disables every node's events (the filter's handle is about to go).
  void NodeEventsDisable();

  TkyxKSUser& KS() { return FKS; }

private:
  HRESULT MultipleItemRead(uint32_t APropId, std::vector<uint8_t>& AItems, uint32_t AItemSize);

  TkyxKSUser FKS;
  std::atomic<std::vector<TkyxKSFilterNode*>*> FNodes{nullptr};
};

class TkyxKSFilterNode : public TkyxKSContainedObject, public IkyxKSFilterNode {
  KYX_DECLARE_CLASS(TkyxKSFilterNode, TkyxKSContainedObject)
public:
  TkyxKSFilterNode(TkyxKSFilterTopology* ATopology, uint32_t AId, const TkyxKSFilterNodeType& AType);
  ~TkyxKSFilterNode() override;

  int32_t _AddRef() noexcept override { return TkyxKSContainedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TkyxKSContainedObject::_Release(); }

  uint32_t IdGet() override { return FId; }
  std::string NameGet() override;
  TkyxKSFilterNodeType TypeGet() override { return FType; }
  std::string TypeNameGet() override;
  HRESULT ChannelPropertyDescriptionGet(const IRef<IkyxKSPropertyDescription>& ANodePropertyDescription,
                                        uint32_t AChannel, IRef<IkyxKSPropertyDescription>& ADescription) override;
  HRESULT ChannelPropertyGet_d(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, bool& AValue) override;
  HRESULT ChannelPropertyGet(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, int32_t& AValue) override;
  HRESULT ChannelPropertyGet(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, uint32_t& AValue) override;
  HRESULT ChannelPropertyGet(const IRef<IkyxKSPropertyDescription>& APropDescription, uint32_t AChannel,
                             Variant& AValue) override;
  HRESULT ChannelPropertyGet_Fixed(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, void* AValue,
                                   uint32_t ASize) override;
  HRESULT ChannelPropertySet_d(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, bool AValue) override;
  HRESULT ChannelPropertySet(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, int32_t AValue) override;
  HRESULT ChannelPropertySet(const IRef<IkyxKSPropertyDescription>& APropDescription, uint32_t AChannel,
                             const Variant& AValue) override;
  HRESULT ChannelPropertySet_Fixed(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, const void* AValue,
                                   uint32_t ASize) override;
  HRESULT EventNotificationAdd(TKSEVENT_AUDIO_CONTROL_CHANGE AEvent, const TkyxKSNodeEventNotifyProc& AProc) override;
  HRESULT EventNotificationRemove(TKSEVENT_AUDIO_CONTROL_CHANGE AEvent,
                                  const TkyxKSNodeEventNotifyProc& AProc) override;
  bool NameGetCheck(std::string& AName) override;
  std::string NameGetDefault(const std::string& ADefault) override;
  HRESULT PropertiesEnum(std::vector<IRef<IkyxKSPropertyDescription>>& ADescriptions) override;
  HRESULT PropertyDescriptionGet(TKSPROPERTY_AUDIO APropID, VARTYPE APropTypeDefault,
                                 IRef<IkyxKSPropertyDescription>& ADescription) override;
  HRESULT PropertyDescriptionGet(TKSPROPERTY_TOPOLOGYNODE APropID, VARTYPE APropTypeDefault,
                                 IRef<IkyxKSPropertyDescription>& ADescription) override;
  HRESULT PropertyGet(TKSPROPERTY_TOPOLOGYNODE APropID, bool& AValue) override;
  HRESULT PropertyGet(TKSPROPERTY_AUDIO APropID, uint32_t& AValue) override;
  HRESULT PropertyGet(TKSPROPERTY_TOPOLOGY APropID, std::string& AValue) override;
  HRESULT PropertyGet(const IRef<IkyxKSPropertyDescription>& APropDescription, Variant& AValue) override;
  HRESULT PropertyGet_Fixed(TKSPROPERTY_TOPOLOGYNODE APropID, void* AValue, uint32_t ASize) override;
  HRESULT PropertyGet_Fixed(TKSPROPERTY_AUDIO APropID, void* AValue, uint32_t ASize) override;
  std::string PropertyGet_StringDef(TKSPROPERTY_TOPOLOGY APropID, const std::string& ADefault) override;
  HRESULT PropertySet(TKSPROPERTY_AUDIO APropID, int32_t AValue) override;
  HRESULT PropertySet(const IRef<IkyxKSPropertyDescription>& APropDescription, const Variant& AValue) override;
  HRESULT PropertySet_Fixed(TKSPROPERTY_AUDIO APropID, const void* AValue, uint32_t ASize) override;
  bool TypeIs(const TGUID& AType) override { return AType == FType; }

  // The node's side of its event list: a new event for an id, and the
  // report of changed subscriptions to the observers.
  TkyxKSEventBase* NodeEventCreate(uint32_t AEventId);
  void NodeSubscriptionsChanged(const TkyxKSEventsSubscriptionChangedNotification& ANotification);

  TkyxKSEvents* Events() const { return FEvents; }
  TkyxKSUser& KS() { return FKS; }
  TkyxKSFilterTopology* Topology() const { return FTopology; }
  // The boolean value size learnt from the driver; 0 while not learnt.
  uint32_t ValueSize_BooleanGet() const { return FValueSize_Boolean; }

private:
  // A by-id request (KSP_NODE, or the channel request when AChannel is
  // given), retried without the topology flag on ERROR_NOT_FOUND when
  // ARetry.
  HRESULT IdRequest(const TGUID& ASet, uint32_t APropId, const uint32_t* AChannel, uint32_t AFlags, void* AValue,
                    uint32_t ASize, bool ARetry, const TTypeInfo* ATypeInfo);
  HRESULT DescriptionRead(const IRef<IkyxKSPropertyDescription>& ADescription, const uint32_t* AChannel,
                          uint32_t ASize, Variant& AValue);
  HRESULT DescriptionWrite(const IRef<IkyxKSPropertyDescription>& ADescription, const uint32_t* AChannel,
                           uint32_t ASize, uint64_t& AArea, bool ATrue);
  HRESULT DescriptionGet(const IRef<IkyxKSPropertyDescription>& ADescription, const uint32_t* AChannel,
                         Variant& AValue);
  HRESULT DescriptionSet(const IRef<IkyxKSPropertyDescription>& ADescription, const uint32_t* AChannel,
                         const Variant& AValue);

  TkyxKSEvents* FEvents = nullptr;
  TkyxKSUser FKS;
  uint32_t FId;
  std::string FName;
  TkyxKSFilterNodeType FType;
  std::string FTypeName;
  uint32_t FValueSize_Boolean = 0;
  TkyxKSFilterTopology* FTopology;
};

}  // namespace kyx
