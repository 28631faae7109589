#pragma once
// The persisted mirror of a kernel-streaming filter's internal graph: its
// nodes (one of them standing for the filter itself, id 0xFFFFFFFF), the
// connections between node pins, the property descriptions each node
// supports, and the problems found with it. A device interface owns one
// topology; a software pin owns a second one for its input/output object.
//
//   auto* topology = Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopology>();
//   topology->Interface_Set(deviceInterface);
//   topology->Reload(filter->TopologyGet());          // filter node first, then 0..N-1
//   topology->NodeGet(2)->PropertiesGet()->Lookup(KSPROPSETID_Audio, 4, property);
//   topology->ErrorsGet()->Report("Pin count changed: 2 to 3", "EkyxFoo");
//
// Reload(nil) disconnects and empties nodes and connections but keeps the
// errors: they accumulate for the topology's lifetime and are stored with
// it; the same problem reported again only raises its count and last date.
// Two topologies are equal when their nodes and connections are; errors do
// not count.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "lib/KS/ksPropertyDescription.h"
#include "lib/KS/ksTopology.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Guid.h"

namespace kyx {

class TkyxSonyx_MeasurementHostControl;
class TkyxSonyx_MeasurementHostDeviceInterface;
class TkyxSonyx_MeasurementHostDeviceInterfaceTopology;
class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode;
class TkyxSonyx_MeasurementHostConfigurationItemProperties;

using TKSTOPOLOGY_CONNECTION = KSTOPOLOGY_CONNECTION;

// The id of the node that stands for the filter itself.
inline constexpr uint32_t CkyxSonyx_TopologyFilterNodeId = 0xFFFFFFFFu;

// --- Node properties ---------------------------------------------------------------------

// One kernel-streaming property a node supports, held by its description
// (shared with the node that enumerated it, or rebuilt from storage).
class TkyxSonyx_MeasurementHostConfigurationItemProperty : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostConfigurationItemProperty, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  // The class factory's form (storage and copies fill the description).
  TkyxSonyx_MeasurementHostConfigurationItemProperty() = default;
  // ADescription must be given (assertion).
  explicit TkyxSonyx_MeasurementHostConfigurationItemProperty(const IRef<IkyxKSPropertyDescription>& ADescription);

  // The description as one line (see the source for its pieces); "n/a"
  // without a description.
  static std::string PropDescriptionToString(const IRef<IkyxKSPropertyDescription>& AValue);

  const IRef<IkyxKSPropertyDescription>& Description() const { return FDescription; }
  void DescriptionSet(const IRef<IkyxKSPropertyDescription>& AValue) { FDescription = AValue; }
  std::string _DescriptionGet() const;
  // The description's full name, property id and property-set GUID; the
  // description must be there (assertion).
  std::string FullNameGet() const;
  uint32_t IdGet() const;
  TGUID SetIdGet() const;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  IRef<IkyxKSPropertyDescription> FDescription;
};

class TkyxSonyx_MeasurementHostConfigurationItemProperties
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostConfigurationItemProperty> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostConfigurationItemProperties, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // The first property whose description ADescription (given: assertion)
  // matches; nil and false when none does.
  bool Lookup(const IRef<IkyxKSPropertyDescription>& ADescription,
              TkyxSonyx_MeasurementHostConfigurationItemProperty*& AProperty) const;
  // The first property whose description matches the set and id.
  bool Lookup(const TGUID& ASetId, uint32_t APropId,
              TkyxSonyx_MeasurementHostConfigurationItemProperty*& AProperty) const;
};

// --- Topology items -------------------------------------------------------------------------

class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyItem : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyItem, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* TopologyGet() const { return FTopology; }
  void TopologySet(TkyxSonyx_MeasurementHostDeviceInterfaceTopology* AValue) { FTopology = AValue; }
  // The owning topology, which must be there (assertion).
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* Topology_() const;

protected:
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* FTopology = nullptr;
};

class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode
    : public TkyxSonyx_MeasurementHostDeviceInterfaceTopologyItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode,
                    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyItem)
public:
  // The class factory's form.
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode() = default;
  // A node read from ANode (given: assertion), which it holds while
  // connected; its properties are read after construction.
  explicit TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode(const IRef<IkyxKSFilterNode>& ANode);
  ~TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode() override;
  void AfterConstruction() override;

  // Connecting takes the live node from the interface's filter topology
  // when it still has this id; disconnecting drops it.
  void ConnectedUpdate(bool AValue);
  // AControl belongs to this topology's interface and addresses this node.
  bool ContainsControl(TkyxSonyx_MeasurementHostControl* AControl) const;
  // The node's own name (empty and false while the type name stands in).
  bool NameGetCheck(std::string& AName) const;
  std::string NameGetDefault(const std::string& ADefault) const;
  // Reads the live node's property descriptions anew (only while connected;
  // a failing enumeration keeps the properties as they are).
  void PropertiesRefresh();
  bool TypeIs(const TGUID& AType) const { return FTypeId == AType; }

  uint32_t Id() const { return FId; }
  bool IsConnectedGet() const { return static_cast<bool>(F_KS); }
  bool IsFilterGet() const { return FId == CkyxSonyx_TopologyFilterNodeId; }
  bool IsMuxGet() const;
  const std::string& Name() const { return FName; }
  bool NameDefaultUsed() const { return FNameDefaultUsed; }
  std::string TypeIdGet() const;
  const TGUID& Type_() const { return FTypeId; }
  const std::string& TypeName() const { return FTypeName; }
  TkyxSonyx_MeasurementHostConfigurationItemProperties* PropertiesGet();
  // The live node; E_ACCESSDENIED as an OLE error while disconnected.
  IRef<IkyxKSFilterNode> _KSGet() const;
  // The node's channel configuration, cached until the node reconnects.
  TkyxChannelsConfigWrapper* ChannelsGet() const { return FChannels; }
  void ChannelsSet(TkyxChannelsConfigWrapper* AValue);

  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  TkyxChannelsConfigWrapper* FChannels = nullptr;
  uint32_t FId = 0;
  std::string FName;
  bool FNameDefaultUsed = false;
  TGUID FTypeId{};
  std::string FTypeName;
  TkyxSonyx_MeasurementHostConfigurationItemProperties* FProperties = nullptr;
  IRef<IkyxKSFilterNode> F_KS;
};

class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // The first node with that id; EListError "Invalid KS Node Id: %d" when none.
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ByIdGet(uint32_t AId) const;
};

class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint
    : public TkyxSonyx_MeasurementHostDeviceInterfaceTopologyItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint,
                    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyItem)
public:
  uint32_t NodeId() const { return FNodeId; }
  void NodeIdSet(uint32_t AValue) { FNodeId = AValue; }
  uint32_t PinId() const { return FPinId; }
  void PinIdSet(uint32_t AValue) { FPinId = AValue; }
  // The topology's node of NodeId.
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* NodeGet() const;

  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  uint32_t FNodeId = 0;
  uint32_t FPinId = 0;
};

class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection,
                    TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection() = default;
  explicit TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection(const TKSTOPOLOGY_CONNECTION& AConnectionInfo);
  ~TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection() override;

  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint* FromGet();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint* ToGet();
  // "(from node, from pin) |- (to node, to pin)".
  std::string AsStringGet() const;

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint* FFrom = nullptr;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint* FTo = nullptr;
};

class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections : public TkyxSonyx_MeasurementHostConfigurationItems {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections,
                    TkyxSonyx_MeasurementHostConfigurationItems)
public:
  TkyxSonyx_MeasurementHostConfigurationItemClass ItemClassDefaultGet() const override;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection* ItemGet(int32_t AIndex) const;
};

// --- Errors ------------------------------------------------------------------------------

class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError() = default;
  // First and last report now, count 1.
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError(const std::string& AMessage, const std::string& AClass);
  // The message and class name of AException (given: assertion).
  explicit TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError(const Exception* AException);

  // The same message and class (case-sensitive): one more report, now.
  bool CheckProcess(const std::string& AMessage, const std::string& AClass);
  // False without an exception.
  bool ExceptionCheckProcess(const Exception* AException);
  // All five fields equal.
  bool Match(const TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError* AError) const;

  int32_t ReportCount() const { return FReportCount; }
  TDateTime DateReportedFirst() const { return FDateReportedFirst; }
  TDateTime DateReportedLast() const { return FDateReportedLast; }
  const std::string& Description() const { return FDescription; }
  const std::string& ExceptionClass() const { return FExceptionClass; }

  void StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) override;

  // The class name an exception is reported under.
protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  int32_t FReportCount = 0;
  TDateTime FDateReportedFirst = 0;
  TDateTime FDateReportedLast = 0;
  std::string FDescription;
  std::string FExceptionClass;
};

class TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors
    : public TkyxSonyx_MeasurementHostConfigurationItemsT<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError> {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors, TkyxSonyx_MeasurementHostConfigurationItems)
public:
  // An error already listed with that message and class counts one more
  // report; otherwise a new error is added.
  void Report(const std::string& AMessage, const std::string& AClass);
  // The same for AException (given: assertion).
  void Report(const Exception* AException);
  // Some error of the list matches AError in all five fields.
  bool Contains(const TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError* AError) const;
};

// --- Topology ----------------------------------------------------------------------------

class TkyxSonyx_MeasurementHostDeviceInterfaceTopology : public TkyxSonyx_MeasurementHostConfigurationItem {
  KYX_DECLARE_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopology, TkyxSonyx_MeasurementHostConfigurationItem)
public:
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology() = default;
  ~TkyxSonyx_MeasurementHostDeviceInterfaceTopology() override;

  // Every node, in list order.
  void ConnectedUpdate(bool AValue);
  // Nodes.ByIdGet.
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* NodeGet(uint32_t ANodeId);
  // Empties nodes and connections (disconnecting the nodes first when
  // AKSTopology is nil) and, with a topology, reads the filter node, nodes
  // 0..N-1 and the connection records. Errors stay.
  void Reload(const IRef<IkyxKSFilterTopology>& AKSTopology);

  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* NodesGet();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections* ConnectionsGet();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* ErrorsGet();
  TkyxSonyx_MeasurementHostDeviceInterface* Interface_() const { return FInterface_; }
  void Interface_Set(TkyxSonyx_MeasurementHostDeviceInterface* AValue) { FInterface_ = AValue; }

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;
  bool EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) override;

private:
  void NodesChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void ConnectionsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);

  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections* FConnections = nullptr;
  TkyxSonyx_MeasurementHostDeviceInterface* FInterface_ = nullptr;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* FNodes = nullptr;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* FErrors = nullptr;
};

}  // namespace kyx
