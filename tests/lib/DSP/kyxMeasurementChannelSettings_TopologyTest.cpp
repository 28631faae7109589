// The host configuration's topology against a virtual card's topology
// filter: reading nodes and connections, emptying it while the errors stay,
// node names, the accumulated errors, equality without errors, the text of
// a node property's description, and the storage round trip.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilter.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsApi.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

using hcTopology_TTopology = TkyxSonyx_MeasurementHostDeviceInterfaceTopology;
using hcTopology_TNode = TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode;
using hcTopology_TError = TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError;
using hcTopology_TProperty = TkyxSonyx_MeasurementHostConfigurationItemProperty;

// The multiplexer node type, which the default card has none of.
constexpr TGUID hcTopology_KSNODETYPE_MUX{0x2CEAF780, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

// A card whose topology filter (the default card's) has two channels on
// its playback volume and mute, a recording mute without a name and a
// multiplexer (node 5) behind the recording AGC.
TkyxVirtualCardDescription hcTopology_CardDescription(const std::string& AName) {
  TkyxVirtualCardDescription card = kyxVirtualCard_DefaultDescription(AName);
  card.ClockMode = TkyxVirtualCardClockMode::Manual;
  // A reference into the card, so the edits below change the description that is returned.
  TkyxVirtualCardFilter& topo = card.Filters[CkyxVirtualCard_TopologyFilter];
  // Two values, one for each channel. This is why the description text of the volume and mute
  // properties lists its range twice.
  topo.Nodes[CkyxVirtualCard_TopoNodeRenderVolume].Properties[0].Values.assign(2, 0);
  topo.Nodes[CkyxVirtualCard_TopoNodeRenderMute].Properties[0].Values.assign(2, 0);
  // Leaves the node without a name of its own, the case in which the topology falls back to the
  // type name.
  topo.Nodes[CkyxVirtualCard_TopoNodeCaptureMute].Name.clear();
  // The default filter has nodes 0 to 4, so the appended one gets index 5. The connection below
  // refers to it by that number and has to change if the default card gains a node.
  topo.Nodes.push_back(TkyxVirtualCardNode{hcTopology_KSNODETYPE_MUX, "Input Select", {}});
  topo.Connections.push_back({4, 0, 5, 1});
  return card;
}

// Passes when AAction raises EAssertionFailed with this unit's name in its message, which tells
// its own checks from assertions raised elsewhere. An exception of another class is not caught
// here and fails the test.
void hcTopology_ExpectAssertion(const std::function<void()>& AAction) {
  try {
    AAction();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("kyxMeasurementChannelSettings"), std::string::npos) << e.Message();
  }
}

class hcTopology_Card : public testing::Test {
public:
  void SetUp() override {
    FClock = MakeRef<TManualClockService>();
    // Installed before anything else is made, so that the dates of reported errors come from the
    // manual clock and move when a test advances it.
    FClockScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(FClock.get()));
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    // The order matters: the driver is registered before the filter registry is created, and the
    // card is added before its filter is asked for by device path.
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
    KSFiltersCreate();
    FCard = FDriver->CardAdd(hcTopology_CardDescription("hctopo"));
    FFilter = KSFilterByDevicePathGet(FCard->DevicePathGet(CkyxVirtualCard_TopologyFilter));
    ASSERT_TRUE(FFilter->IsValidCheck());
    FTopology.reset(Create<hcTopology_TTopology>());
  }
  // Releases in the reverse order of use. The topology's nodes hold live nodes of the filter, so
  // the topology goes first, then the filter, and after them the registry, the card and the driver
  // that served them. The clock scope ends last.
  void TearDown() override {
    FTopology.reset();
    FFilter.reset();
    KSFiltersRelease();
    FDriver->CardRemove(FCard.get());
    FCard.reset();
    KsDriverUnregister(FDriver.get());
    FDriver.reset();
    FClockScope.reset();
  }

  // The topology read from the card's topology filter.
  hcTopology_TTopology* Loaded() {
    // Reads into the one topology the fixture owns. Another Reload replaces its nodes, so node
    // pointers taken before it must not be used afterwards.
    FTopology->Reload(FFilter->TopologyGet());
    return FTopology.get();
  }
  // Returned by value: the tests compare against a copy of the description, not against the
  // topology under test.
  const TkyxVirtualCardFilter CardFilter() const { return FCard->FilterGet(CkyxVirtualCard_TopologyFilter); }

  IRef<TManualClockService> FClock;
  std::unique_ptr<TClockServiceScope> FClockScope;
  IRef<TkyxVirtualCardDriver> FDriver;
  IRef<TkyxVirtualCard> FCard;
  IRef<IkyxKSFilter> FFilter;
  std::unique_ptr<hcTopology_TTopology> FTopology;
};

TEST_F(hcTopology_Card, ReloadReadsTheFilterNodeFirstThenEveryNodeAndTheConnectionRecords) {
  hcTopology_TTopology* topology = Loaded();
  const TkyxVirtualCardFilter card = CardFilter();
  auto* nodes = topology->NodesGet();
  // One more than the card describes, for the node that stands for the filter itself. With the six
  // nodes of this card the list holds seven.
  ASSERT_EQ(nodes->Count(), static_cast<int32_t>(card.Nodes.size()) + 1);

  hcTopology_TNode* filterNode = nodes->ItemGet(0);
  // The id with which connection records name the filter itself instead of one of its nodes
  // (KSFILTER_NODE).
  EXPECT_EQ(filterNode->Id(), 0xFFFFFFFFu);
  EXPECT_TRUE(filterNode->IsFilterGet());
  EXPECT_EQ(filterNode->TypeName(), "[filter]");
  EXPECT_EQ(topology->NodeGet(0xFFFFFFFFu), filterNode);
  for (size_t i = 0; i < card.Nodes.size(); ++i) {
    SCOPED_TRACE(i);
    // The filter node takes position 0, so the node with id i stands at position i + 1. NodeGet
    // looks up by id and needs no such shift.
    hcTopology_TNode* node = nodes->ItemGet(static_cast<int32_t>(i) + 1);
    EXPECT_EQ(node->Id(), i);
    EXPECT_FALSE(node->IsFilterGet());
    EXPECT_EQ(node->Type_(), card.Nodes[i].Type);
    EXPECT_EQ(node->TypeIdGet(), GUIDToString(card.Nodes[i].Type));
    // True for node 5 alone, the multiplexer added by hcTopology_CardDescription.
    EXPECT_EQ(node->IsMuxGet(), card.Nodes[i].Type == hcTopology_KSNODETYPE_MUX);
    EXPECT_TRUE(node->IsConnectedGet());
    EXPECT_EQ(node->_KSGet()->IdGet(), i);
    EXPECT_EQ(node->TopologyGet(), topology);
    EXPECT_EQ(topology->NodeGet(static_cast<uint32_t>(i)), node);
    // One node property per property the card describes, in its order.
    ASSERT_EQ(node->PropertiesGet()->Count(), static_cast<int32_t>(card.Nodes[i].Properties.size()));
    for (size_t p = 0; p < card.Nodes[i].Properties.size(); ++p) {
      hcTopology_TProperty* property = node->PropertiesGet()->ItemGet(static_cast<int32_t>(p));
      EXPECT_EQ(property->IdGet(), card.Nodes[i].Properties[p].Id);
      EXPECT_EQ(property->SetIdGet(), card.Nodes[i].Properties[p].Set);
    }
  }
  // Here the node's index is used as a list position, hence the 1 added for the filter node.
  EXPECT_TRUE(nodes->ItemGet(1 + CkyxVirtualCard_TopoNodeRenderMute)->PropertiesGet()->ItemGet(0)->FullNameGet() ==
              "Mute");

  auto* connections = topology->ConnectionsGet();
  ASSERT_EQ(connections->Count(), static_cast<int32_t>(card.Connections.size()));
  for (size_t i = 0; i < card.Connections.size(); ++i) {
    SCOPED_TRACE(i);
    auto* connection = connections->ItemGet(static_cast<int32_t>(i));
    const KSTOPOLOGY_CONNECTION& record = card.Connections[i];
    // The node id is printed as a signed number, so the filter's id 0xFFFFFFFF appears as -1: a
    // record that leaves pin 2 of the filter begins with "(-1, 2)".
    EXPECT_EQ(connection->AsStringGet(), "(" + std::to_string(static_cast<int32_t>(record.FromNode)) + ", " +
                                             std::to_string(record.FromNodePin) + ") |- (" +
                                             std::to_string(static_cast<int32_t>(record.ToNode)) + ", " +
                                             std::to_string(record.ToNodePin) + ")");
    // Each point resolves its node through the topology it was added to.
    EXPECT_EQ(connection->FromGet()->NodeGet()->Id(), record.FromNode);
    // Holds for the filter as well: a record that ends at 0xFFFFFFFF resolves to the node at
    // position 0.
    EXPECT_EQ(connection->ToGet()->NodeGet()->Id(), record.ToNode);
  }
  // The multiplexer behind the AGC.
  EXPECT_EQ(connections->ItemGet(connections->Count() - 1)->AsStringGet(), "(4, 0) |- (5, 1)");
}

// A filter topology that reports fewer nodes than the real one, or fails
// to deliver its connection records.
class hcTopology_TScriptedTopology : public TInterfacedObject, public IkyxKSFilterTopology {
public:
  hcTopology_TScriptedTopology(IRef<IkyxKSFilterTopology> AReal, uint32_t ANodeCount, HRESULT AConnections)
      : FReal(std::move(AReal)), FNodeCount(ANodeCount), FConnections(AConnections) {}
  // Both bases declare the reference counting, so the class has to override it once for both; the
  // count kept is that of TInterfacedObject.
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  // Reports the scripted count while NodeGet below still serves the real nodes. A reader that goes
  // by the count therefore sees a shorter list of valid nodes.
  uint32_t NodeCountGet() override { return FNodeCount; }
  IRef<IkyxKSFilterNode> NodeGet(int32_t ANodeId) override { return FReal->NodeGet(ANodeId); }
  HRESULT Get_Categories(std::vector<TGUID>& ACategories) override { return FReal->Get_Categories(ACategories); }
  HRESULT Get_Connections(std::vector<KSTOPOLOGY_CONNECTION>& AConnections) override {
    // Returns before the real topology is asked, so the caller's vector is left as it was.
    if (FAILED(FConnections)) return FConnections;
    return FReal->Get_Connections(AConnections);
  }
  HRESULT Get_Nodes(std::vector<TGUID>& ANodes) override { return FReal->Get_Nodes(ANodes); }

private:
  IRef<IkyxKSFilterTopology> FReal;
  uint32_t FNodeCount;
  HRESULT FConnections;
};

TEST_F(hcTopology_Card, ATopologyWithoutNodesHasTheFilterNodeAndAFailedConnectionReadHasNoConnections) {
  const auto scripted = [&](uint32_t ANodeCount, HRESULT AConnections) {
    return IRef<IkyxKSFilterTopology>(
        new hcTopology_TScriptedTopology(FFilter->TopologyGet(), ANodeCount, AConnections));
  };
  // No nodes, but a working connection read. The records are kept in full although the nodes they
  // name are not in the list: reading them does not resolve them.
  FTopology->Reload(scripted(0, S_OK));
  ASSERT_EQ(FTopology->NodesGet()->Count(), 1);
  EXPECT_TRUE(FTopology->NodesGet()->ItemGet(0)->IsFilterGet());
  EXPECT_EQ(FTopology->ConnectionsGet()->Count(), static_cast<int32_t>(CardFilter().Connections.size()));

  FTopology->Reload(scripted(3, E_FAIL));
  // Nodes 0 to 2 and the filter node. The connections of the reload before are gone too, so a
  // failed read leaves an empty list and not the old one.
  EXPECT_EQ(FTopology->NodesGet()->Count(), 4);
  EXPECT_EQ(FTopology->ConnectionsGet()->Count(), 0);
  // The failed read is not entered as an error of the topology; the empty list is its one visible
  // trace here.
  EXPECT_EQ(FTopology->ErrorsGet()->Count(), 0);
}

// A live node whose property enumeration the test can make fail; every
// other request goes to the card's node.
class hcTopology_TScriptedNode : public TInterfacedObject, public IkyxKSFilterNode {
public:
  explicit hcTopology_TScriptedNode(IRef<IkyxKSFilterNode> AReal) : R(std::move(AReal)) {}
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  HRESULT PropertiesEnum(std::vector<IRef<IkyxKSPropertyDescription>>& ADescriptions) override {
    // Fails without touching ADescriptions, so the node under test has nothing but the result code
    // to go by.
    if (FAILED(EnumResult)) return EnumResult;
    return R->PropertiesEnum(ADescriptions);
  }
  // Public so that the test can switch it between two refreshes of the same node.
  HRESULT EnumResult = S_OK;

  // From here on each request is handed on unchanged, so the node under test sees the id, name,
  // type and values of the card's real node.
  uint32_t IdGet() override { return R->IdGet(); }
  std::string NameGet() override { return R->NameGet(); }
  TkyxKSFilterNodeType TypeGet() override { return R->TypeGet(); }
  std::string TypeNameGet() override { return R->TypeNameGet(); }
  HRESULT ChannelPropertyDescriptionGet(const IRef<IkyxKSPropertyDescription>& A, uint32_t C,
                                        IRef<IkyxKSPropertyDescription>& D) override {
    return R->ChannelPropertyDescriptionGet(A, C, D);
  }
  HRESULT ChannelPropertyGet_d(TKSPROPERTY_AUDIO P, uint32_t C, bool& V) override {
    return R->ChannelPropertyGet_d(P, C, V);
  }
  HRESULT ChannelPropertyGet(TKSPROPERTY_AUDIO P, uint32_t C, int32_t& V) override {
    return R->ChannelPropertyGet(P, C, V);
  }
  HRESULT ChannelPropertyGet(TKSPROPERTY_AUDIO P, uint32_t C, uint32_t& V) override {
    return R->ChannelPropertyGet(P, C, V);
  }
  HRESULT ChannelPropertyGet(const IRef<IkyxKSPropertyDescription>& P, uint32_t C, Variant& V) override {
    return R->ChannelPropertyGet(P, C, V);
  }
  HRESULT ChannelPropertyGet_Fixed(TKSPROPERTY_AUDIO P, uint32_t C, void* V, uint32_t S) override {
    return R->ChannelPropertyGet_Fixed(P, C, V, S);
  }
  HRESULT ChannelPropertySet_d(TKSPROPERTY_AUDIO P, uint32_t C, bool V) override {
    return R->ChannelPropertySet_d(P, C, V);
  }
  HRESULT ChannelPropertySet(TKSPROPERTY_AUDIO P, uint32_t C, int32_t V) override {
    return R->ChannelPropertySet(P, C, V);
  }
  HRESULT ChannelPropertySet(const IRef<IkyxKSPropertyDescription>& P, uint32_t C, const Variant& V) override {
    return R->ChannelPropertySet(P, C, V);
  }
  HRESULT ChannelPropertySet_Fixed(TKSPROPERTY_AUDIO P, uint32_t C, const void* V, uint32_t S) override {
    return R->ChannelPropertySet_Fixed(P, C, V, S);
  }
  HRESULT EventNotificationAdd(TKSEVENT_AUDIO_CONTROL_CHANGE E, const TkyxKSNodeEventNotifyProc& P) override {
    return R->EventNotificationAdd(E, P);
  }
  HRESULT EventNotificationRemove(TKSEVENT_AUDIO_CONTROL_CHANGE E, const TkyxKSNodeEventNotifyProc& P) override {
    return R->EventNotificationRemove(E, P);
  }
  bool NameGetCheck(std::string& N) override { return R->NameGetCheck(N); }
  std::string NameGetDefault(const std::string& D) override { return R->NameGetDefault(D); }
  HRESULT PropertyDescriptionGet(TKSPROPERTY_AUDIO P, VARTYPE T, IRef<IkyxKSPropertyDescription>& D) override {
    return R->PropertyDescriptionGet(P, T, D);
  }
  HRESULT PropertyDescriptionGet(TKSPROPERTY_TOPOLOGYNODE P, VARTYPE T, IRef<IkyxKSPropertyDescription>& D) override {
    return R->PropertyDescriptionGet(P, T, D);
  }
  HRESULT PropertyGet(TKSPROPERTY_TOPOLOGYNODE P, bool& V) override { return R->PropertyGet(P, V); }
  HRESULT PropertyGet(TKSPROPERTY_AUDIO P, uint32_t& V) override { return R->PropertyGet(P, V); }
  HRESULT PropertyGet(TKSPROPERTY_TOPOLOGY P, std::string& V) override { return R->PropertyGet(P, V); }
  HRESULT PropertyGet(const IRef<IkyxKSPropertyDescription>& P, Variant& V) override { return R->PropertyGet(P, V); }
  HRESULT PropertyGet_Fixed(TKSPROPERTY_TOPOLOGYNODE P, void* V, uint32_t S) override {
    return R->PropertyGet_Fixed(P, V, S);
  }
  HRESULT PropertyGet_Fixed(TKSPROPERTY_AUDIO P, void* V, uint32_t S) override { return R->PropertyGet_Fixed(P, V, S); }
  std::string PropertyGet_StringDef(TKSPROPERTY_TOPOLOGY P, const std::string& D) override {
    return R->PropertyGet_StringDef(P, D);
  }
  HRESULT PropertySet(TKSPROPERTY_AUDIO P, int32_t V) override { return R->PropertySet(P, V); }
  HRESULT PropertySet(const IRef<IkyxKSPropertyDescription>& P, const Variant& V) override {
    return R->PropertySet(P, V);
  }
  HRESULT PropertySet_Fixed(TKSPROPERTY_AUDIO P, const void* V, uint32_t S) override {
    return R->PropertySet_Fixed(P, V, S);
  }
  bool TypeIs(const TGUID& T) override { return R->TypeIs(T); }

private:
  IRef<IkyxKSFilterNode> R;
};

// Records what a list announces.
class hcTopology_TListChanges : public TObject {
public:
  // Keeps the names in the order they arrive, which lets a test check the sequence of changes and
  // not just their number.
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  std::vector<std::string> Names;
};

TEST_F(hcTopology_Card, AFailedPropertyEnumerationKeepsTheNodesProperties) {
  // The plain pointer is kept to change EnumResult later. The reference made from it below owns
  // the object and is declared before the node, so it outlives the node.
  auto* scripted = new hcTopology_TScriptedNode(FFilter->TopologyGet()->NodeGet(CkyxVirtualCard_TopoNodeRenderVolume));
  IRef<IkyxKSFilterNode> live(scripted);
  std::unique_ptr<hcTopology_TNode> node(Create<hcTopology_TNode>(live));
  auto* properties = node->PropertiesGet();
  // The constructor has already read the properties, while the enumeration still worked: the one
  // property is the volume level.
  ASSERT_EQ(properties->Count(), 1);
  hcTopology_TListChanges changes;
  properties->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(&changes, &hcTopology_TListChanges::Changed));
  scripted->EnumResult = E_FAIL;
  node->PropertiesRefresh();
  EXPECT_EQ(properties->Count(), 1);
  // An equal count alone could hide a list that was emptied and filled again. That no change was
  // announced shows that the list was not touched.
  EXPECT_TRUE(changes.Names.empty());
  // A working enumeration makes the list anew.
  scripted->EnumResult = S_OK;
  node->PropertiesRefresh();
  ASSERT_EQ(properties->Count(), 1);
  EXPECT_EQ(properties->ItemGet(0)->IdGet(), uint32_t(KSPROPERTY_AUDIO_VOLUMELEVEL));
  // The old item leaves before the new one enters. The list is rebuilt even though the property is
  // the same, so pointers to its items do not survive a refresh.
  EXPECT_EQ(changes.Names, (std::vector<std::string>{"ItemExtracted", "ItemAdded"}));
  // The recorder is declared after the node and destroyed before it, so it has to be detached
  // while both still exist.
  properties->PropertyChangeNotificationRemove(&changes);
}

TEST_F(hcTopology_Card, ANodeWithoutANameTakesItsTypeName) {
  hcTopology_TTopology* topology = Loaded();
  hcTopology_TNode* unnamed = topology->NodeGet(CkyxVirtualCard_TopoNodeCaptureMute);
  hcTopology_TNode* named = topology->NodeGet(CkyxVirtualCard_TopoNodeRenderMute);
  EXPECT_TRUE(unnamed->NameDefaultUsed());
  EXPECT_FALSE(unnamed->Name().empty());
  EXPECT_EQ(unnamed->Name(), unnamed->TypeName());
  // Filled beforehand to show that NameGetCheck empties its output when it returns false, instead
  // of leaving the old text.
  std::string name = "stale";
  EXPECT_FALSE(unnamed->NameGetCheck(name));
  EXPECT_EQ(name, "");
  // The caller's default wins over the type name: Name() falls back to the type name,
  // NameGetDefault to its argument.
  EXPECT_EQ(unnamed->NameGetDefault("Capture mute"), "Capture mute");

  EXPECT_FALSE(named->NameDefaultUsed());
  EXPECT_EQ(named->Name(), "Playback Mute");
  EXPECT_TRUE(named->NameGetCheck(name));
  EXPECT_EQ(name, "Playback Mute");
  // A node with a name of its own ignores the default.
  EXPECT_EQ(named->NameGetDefault("Other"), "Playback Mute");
  // Both are mute nodes, so their type name is the same; the difference between them above comes
  // from the name alone.
  EXPECT_EQ(named->TypeName(), unnamed->TypeName());
}

TEST_F(hcTopology_Card, ReloadWithoutATopologyEmptiesNodesAndConnectionsButKeepsTheErrors) {
  hcTopology_TTopology* topology = Loaded();
  // Reported ahead of both reloads, so the one error expected at the end has survived a normal
  // read as well as the emptying.
  topology->ErrorsGet()->Report("Pin count changed: 4 to 5", "EkyxTopologyTest");
  // A second read replaces what the first made.
  std::unique_ptr<hcTopology_TTopology> before(static_cast<hcTopology_TTopology*>(topology->Clone()));
  topology->Reload(FFilter->TopologyGet());
  EXPECT_EQ(topology->NodesGet()->Count(), before->NodesGet()->Count());
  // The copy was taken before the second read, so equality shows that reading again neither
  // doubles nor loses an entry.
  EXPECT_TRUE(topology->Equals(before.get()));

  // A null topology is a valid argument: it empties the nodes and the connections, the filter node
  // included.
  topology->Reload(IRef<IkyxKSFilterTopology>());
  EXPECT_EQ(topology->NodesGet()->Count(), 0);
  EXPECT_EQ(topology->ConnectionsGet()->Count(), 0);
  ASSERT_EQ(topology->ErrorsGet()->Count(), 1);
  EXPECT_EQ(topology->ErrorsGet()->ItemGet(0)->Description(), "Pin count changed: 4 to 5");
  EXPECT_FALSE(topology->Equals(before.get()));
}

TEST_F(hcTopology_Card, UnknownNodeIdsAndDisconnectedNodesFail) {
  hcTopology_TTopology* topology = Loaded();
  try {
    // The card has nodes 0 to 5 and the filter's id, so 42 is unknown. The lookup raises an error
    // and does not return null.
    topology->NodeGet(42);
    ADD_FAILURE() << "no error";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Invalid KS Node Id: 42");
  }
  // A copy holds no live node.
  std::unique_ptr<hcTopology_TTopology> copy(static_cast<hcTopology_TTopology*>(topology->Clone()));
  hcTopology_TNode* node = copy->NodeGet(CkyxVirtualCard_TopoNodeRenderVolume);
  // The copy keeps the data of the node but not its connection to the hardware, and asking it for
  // the live node raises an error.
  EXPECT_FALSE(node->IsConnectedGet());
  try {
    node->_KSGet();
    ADD_FAILURE() << "no error";
  } catch (const EOleSysError& e) {
    // The code is the system's "access denied" (E_ACCESSDENIED). The cast is needed because an
    // HRESULT is signed and a failure code is negative.
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80070005u);
  }
  // The copy's points resolve against the copy.
  EXPECT_EQ(copy->ConnectionsGet()->ItemGet(1)->FromGet()->NodeGet(), copy->NodeGet(0));
  // An item outside a topology has none to resolve against.
  std::unique_ptr<hcTopology_TNode> loose(static_cast<hcTopology_TNode*>(node->Clone()));
  // Two ways to ask for the owner: TopologyGet answers null for a node outside a topology,
  // Topology_() treats the same case as an assertion failure.
  EXPECT_EQ(loose->TopologyGet(), nullptr);
  hcTopology_ExpectAssertion([&] { loose->Topology_(); });
  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint> point(
      Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint>());
  // The connection point belongs to no topology, so there is no list in which its node id could be
  // looked up.
  hcTopology_ExpectAssertion([&] { point->NodeGet(); });
  // A node made without a live node is a consistency failure.
  EXPECT_THROW(Create<hcTopology_TNode>(IRef<IkyxKSFilterNode>()), EAssertionFailed);
  // The same rule for a property: without a description it cannot be made.
  EXPECT_THROW(Create<hcTopology_TProperty>(IRef<IkyxKSPropertyDescription>()), EAssertionFailed);
}

// Records the names a node announces.
class hcTopology_TAnnouncements : public TObject {
public:
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
    // Counts what the node itself started. Announcements with another initiator that arrive
    // through the same subscription are dropped.
    if (AInitiator == Node) Names.push_back(APropertyName);
  }
  // Set before the subscription; until then the filter above would not recognise the node.
  TObject* Node = nullptr;
  std::vector<std::string> Names;
};

TEST_F(hcTopology_Card, NodesTakeTheirLiveNodeFromTheInterfacesFilterWhenTheyConnect) {
  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceInterface> itf(Create<TkyxSonyx_MeasurementHostDeviceInterface>(
      "Topology", FCard->DevicePathGet(CkyxVirtualCard_TopologyFilter)));
  hcTopology_TTopology* topology = itf->TopologyGet();
  ASSERT_EQ(topology->Interface_(), itf.get());
  // Read by the interface itself from its device path, without a call of Reload: the filter node
  // and nodes 0 to 5.
  ASSERT_EQ(topology->NodesGet()->Count(), 7);
  hcTopology_TNode* volume = topology->NodeGet(CkyxVirtualCard_TopoNodeRenderVolume);
  hcTopology_TAnnouncements heard;
  heard.Node = volume;
  volume->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &hcTopology_TAnnouncements::Changed));

  topology->ConnectedUpdate(false);
  for (int32_t i = 0; i < topology->NodesGet()->Count(); ++i)
    EXPECT_FALSE(topology->NodesGet()->ItemGet(i)->IsConnectedGet());
  // The live node is given up at once, so a disconnected node raises an error instead of answering
  // from an old reference.
  EXPECT_THROW(volume->_KSGet(), EOleSysError);
  // The channels are set and the property list is emptied by hand, so that both have something to
  // lose or regain when the node connects again.
  volume->ChannelsSet(new TkyxChannelsConfigWrapper());
  volume->PropertiesGet()->Clear();
  // Checked before the reconnect. Otherwise a "Channels" announced earlier could pass for the one
  // expected below.
  EXPECT_TRUE(heard.Names.empty() || heard.Names.back() != "Channels");

  topology->ConnectedUpdate(true);
  for (int32_t i = 0; i < topology->NodesGet()->Count(); ++i) {
    hcTopology_TNode* node = topology->NodesGet()->ItemGet(i);
    ASSERT_TRUE(node->IsConnectedGet()) << i;
    // Each node finds its live partner by its own id; the filter node with 0xFFFFFFFF is held to
    // this too.
    EXPECT_EQ(node->_KSGet()->IdGet(), node->Id());
  }
  // Reconnecting drops the cached channels, reads the properties anew and
  // tells its observers.
  EXPECT_EQ(volume->ChannelsGet(), nullptr);
  // The list was emptied above, so the one property can only have come from a new read of the live
  // node.
  EXPECT_EQ(volume->PropertiesGet()->Count(), 1);
  ASSERT_FALSE(heard.Names.empty());
  EXPECT_EQ(heard.Names.back(), "Channels");
  // The number so far. A second connect must not add to it, which also means that it does not drop
  // the channels or read the properties again.
  const size_t announced = heard.Names.size();
  topology->ConnectedUpdate(true);
  EXPECT_EQ(heard.Names.size(), announced) << "connecting a connected node changes nothing";
  // The recorder is declared after the interface that owns the node and is destroyed first, so it
  // must not stay subscribed.
  volume->PropertyChangeNotificationRemove(&heard);

  // A control belongs to a node when it is of the node's interface and id.
  std::unique_ptr<TkyxSonyx_MeasurementHostControl> control(
      Create<TkyxSonyx_MeasurementHostControl>(volume, volume->PropertiesGet()->ItemGet(0)->Description(),
                                               TkyxSonyx_MeasurementHostChannelControlBase::StaticClass()));
  // The control was made from this very node and still does not belong to it: membership needs the
  // interface as well as the node id.
  EXPECT_FALSE(volume->ContainsControl(control.get())) << "no interface yet";
  control->Interface_Set(itf.get());
  EXPECT_TRUE(volume->ContainsControl(control.get()));
  // The same interface with another node id is not enough either.
  EXPECT_FALSE(topology->NodeGet(CkyxVirtualCard_TopoNodeRenderMute)->ContainsControl(control.get()));
  // A null control is answered with false and not with an error.
  EXPECT_FALSE(volume->ContainsControl(nullptr));

  // A stored topology on a filter with fewer nodes: only the nodes the
  // filter still has connect.
  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceInterface> wave(
      Create<TkyxSonyx_MeasurementHostDeviceInterface>("Wave", FCard->DevicePathGet(CkyxVirtualCard_WaveFilter)));
  std::unique_ptr<hcTopology_TTopology> stored(static_cast<hcTopology_TTopology*>(topology->Clone()));
  stored->Interface_Set(wave.get());
  // The node has the id of the control's node, but its topology now belongs to the wave interface,
  // so the answer changes with the interface.
  EXPECT_FALSE(stored->NodeGet(CkyxVirtualCard_TopoNodeRenderVolume)->ContainsControl(control.get()));
  stored->ConnectedUpdate(true);
  const uint32_t waveNodes = wave->_KSFilterGet()->TopologyGet()->NodeCountGet();
  ASSERT_EQ(waveNodes, 2u);
  EXPECT_TRUE(stored->NodeGet(0xFFFFFFFFu)->IsConnectedGet());
  // The wave filter has two nodes, so ids 0 and 1 connect and ids 2 to 5 stay disconnected without
  // an exception. The filter node, checked above, connects on either filter.
  for (uint32_t id = 0; id < 6; ++id) EXPECT_EQ(stored->NodeGet(id)->IsConnectedGet(), id < waveNodes) << id;
}

TEST_F(hcTopology_Card, TopologiesCompareByNodesAndConnectionsNotByErrors) {
  hcTopology_TTopology* topology = Loaded();
  std::unique_ptr<hcTopology_TTopology> copy(static_cast<hcTopology_TTopology*>(topology->Clone()));
  copy->ErrorsGet()->Report("Filter cannot be opened", "EOleSysError");
  EXPECT_EQ(copy->ErrorsGet()->Count(), 1);
  // The copy has an error list of its own: a report to it does not reach the topology it was
  // cloned from.
  EXPECT_EQ(topology->ErrorsGet()->Count(), 0);
  // Asked in both directions, since each call runs from the other object and could miss what only
  // its argument holds.
  EXPECT_TRUE(copy->Equals(topology));
  EXPECT_TRUE(topology->Equals(copy.get()));
  // The copy's properties are the same descriptions.
  hcTopology_TNode* volume = copy->NodeGet(CkyxVirtualCard_TopoNodeRenderVolume);
  ASSERT_EQ(volume->PropertiesGet()->Count(), 1);
  // The same object and not merely an equal one: cloning a property shares the reference to its
  // description.
  EXPECT_EQ(volume->PropertiesGet()->ItemGet(0)->Description().get(),
            topology->NodeGet(CkyxVirtualCard_TopoNodeRenderVolume)->PropertiesGet()->ItemGet(0)->Description().get());

  // The item is destroyed directly and is expected to leave its list by that, so the copy has one
  // connection fewer.
  delete copy->ConnectionsGet()->ItemGet(0);
  EXPECT_FALSE(copy->Equals(topology));
  // A new clone, because the first already differs by its connection; here the missing node alone
  // must decide.
  std::unique_ptr<hcTopology_TTopology> other(static_cast<hcTopology_TTopology*>(topology->Clone()));
  delete other->NodeGet(CkyxVirtualCard_TopoNodeCaptureAGC);
  EXPECT_FALSE(other->Equals(topology));
}

TEST_F(hcTopology_Card, NodePropertiesLookUpByDescriptionAndById) {
  hcTopology_TTopology* topology = Loaded();
  auto* properties = topology->NodeGet(CkyxVirtualCard_TopoNodeRenderVolume)->PropertiesGet();
  hcTopology_TProperty* found = nullptr;
  EXPECT_TRUE(properties->Lookup(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, found));
  EXPECT_EQ(found, properties->ItemGet(0));
  // Set to an item first, so that the null below proves that a failed lookup clears its output.
  found = properties->ItemGet(0);
  EXPECT_FALSE(properties->Lookup(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, found));
  EXPECT_EQ(found, nullptr);
  // The id is right but the set is wrong. Property ids are numbered within their set, so a lookup
  // by id alone could return an unrelated property.
  EXPECT_FALSE(properties->Lookup(KSPROPSETID_TopologyNode, KSPROPERTY_AUDIO_VOLUMELEVEL, found));
  EXPECT_TRUE(properties->Lookup(AudioVolumeLevelPropertyDescriptionGet(), found));
  EXPECT_EQ(found, properties->ItemGet(0));
  EXPECT_FALSE(properties->Lookup(AudioMutePropertyDescriptionGet(), found));
  // No description at all is a mistake of the caller and raises an assertion, unlike a description
  // that is not in the list, which gives false.
  EXPECT_THROW(properties->Lookup(IRef<IkyxKSPropertyDescription>(), found), EAssertionFailed);
  // Equal when the descriptions match by set and id.
  std::unique_ptr<hcTopology_TProperty> standalone(
      Create<hcTopology_TProperty>(AudioVolumeLevelPropertyDescriptionGet()));
  // The other property was made from the description function and never belonged to a node, so
  // equality does not depend on the owner.
  EXPECT_TRUE(properties->ItemGet(0)->Equals(standalone.get()));
}

// The text of a description, piece by piece: value type, property set,
// property caption, access flags (get, set and basic support), then the
// member group with its header flags (multichannel, 2) and member flags
// (stepped ranges, 2; none for the booleans' empty group), each in eight
// places padded with blanks.
TEST_F(hcTopology_Card, ANodePropertyDescribesItselfAsOneLine) {
  hcTopology_TTopology* topology = Loaded();
  // The range appears twice because hcTopology_CardDescription gave the volume two channels. The
  // bounds are in units of 1/65536 dB, so -6291456 is -96 dB.
  EXPECT_EQ(topology->NodeGet(CkyxVirtualCard_TopoNodeRenderVolume)->PropertiesGet()->ItemGet(0)->_DescriptionGet(),
            "Integer, Audio.Volume Level [access: get, set, BS] "
            "{(f:0x       2,mf:0x       2|[-6291456 to 0 (d: 32768), -6291456 to 0 (d: 32768)]}");
  EXPECT_EQ(topology->NodeGet(CkyxVirtualCard_TopoNodeRenderMute)->PropertiesGet()->ItemGet(0)->_DescriptionGet(),
            "Boolean, Audio.Mute [access: get, set, BS] "
            "{(f:0x       2,mf:0x       0|[False to True (d: True), False to True (d: True)]}");
  // A missing description has a text of its own, where the lookup above raises an assertion for
  // the same null.
  EXPECT_EQ(hcTopology_TProperty::PropDescriptionToString(IRef<IkyxKSPropertyDescription>()), "n/a");
  // Without member lists and access flags.
  EXPECT_EQ(hcTopology_TProperty::PropDescriptionToString(AudioVolumeLevelPropertyDescriptionGet()),
            "Integer, Audio.Volume Level [access: ] {n/a}");
  // A set the name table does not know and a flag without a name.
  KSPROPERTY_DESCRIPTION header{};
  // Two flags with names and one without. The expected text lists the named ones first and then
  // the rest as one hexadecimal number, 0x00020000.
  header.AccessFlags = KSPROPERTY_TYPE_GET | 0x20000u | KSPROPERTY_TYPE_TOPOLOGY;
  // The size covers the header alone and its other fields are zero, so there are no member lists
  // and the text ends in "{n/a}".
  header.DescriptionSize = sizeof(header);
  // The value type is taken from the header, so the text says "Integer" although the id is that of
  // the mute property.
  header.PropTypeSet = {KSPROPTYPESETID_General, CkyxVC_VT_I4, 0};
  const TGUID unknownSet{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  IRef<IkyxKSPropertyDescription> unknown;
  // The type of the enumeration is given apart from the set, so the id still yields the caption
  // "Mute" while the unknown set is printed as its GUID.
  ASSERT_EQ(KSPropertyDescriptionCreate(unknownSet, TypeInfo<TKSPROPERTY_AUDIO>(), KSPROPERTY_AUDIO_MUTE, &header,
                                        sizeof(header), unknown),
            S_OK);
  EXPECT_EQ(hcTopology_TProperty::PropDescriptionToString(unknown),
            "Integer, [!unknown GUID: {12345678-9ABC-DEF0-0102-030405060708}].Mute "
            "[access: get, topo, Unknown(0x00020000)] {n/a}");
}

TEST(hcTopology_Errors, TheSameProblemReportedAgainRaisesItsCountAndLastDate) {
  auto clock = MakeRef<TManualClockService>();
  // This test does not use the card fixture, so it installs a manual clock itself; the five
  // seconds below pass without waiting.
  TClockServiceScope scope{IRef<IClockService>(clock.get())};
  std::unique_ptr<hcTopology_TTopology> topology(Create<hcTopology_TTopology>());
  auto* errors = topology->ErrorsGet();
  errors->Report("Pin count changed: 2 to 3", "EkyxTopologyTest");
  clock->Advance(std::chrono::seconds(5));
  errors->Report("Pin count changed: 2 to 3", "EkyxTopologyTest");
  ASSERT_EQ(errors->Count(), 1);
  hcTopology_TError* error = errors->ItemGet(0);
  EXPECT_EQ(error->ReportCount(), 2);
  // Dates count in days, so the difference is multiplied by 86400 to get seconds: 5 / 86400 of a
  // day becomes 5. The tolerance takes up the rounding of the fraction.
  EXPECT_NEAR((error->DateReportedLast() - error->DateReportedFirst()) * 86400.0, 5.0, 0.01);

  // Another class, another letter case: other problems.
  errors->Report("Pin count changed: 2 to 3", "EkyxOther");
  // The text is compared with its case: "pin" and "Pin" make two entries. With the other class
  // before it, the count goes from 1 to 3.
  errors->Report("pin count changed: 2 to 3", "EkyxTopologyTest");
  EXPECT_EQ(errors->Count(), 3);
  // An exception reports its message under its class name.
  const EListError failure("List Index out of bounds: 7");
  errors->Report(&failure);
  // The second report of the same exception finds the entry of the first, so the list grows by
  // one, to four, and the count of that entry becomes 2.
  errors->Report(&failure);
  ASSERT_EQ(errors->Count(), 4);
  EXPECT_EQ(errors->ItemGet(3)->ExceptionClass(), "EListError");
  EXPECT_EQ(errors->ItemGet(3)->Description(), "List Index out of bounds: 7");
  EXPECT_EQ(errors->ItemGet(3)->ReportCount(), 2);
  EXPECT_FALSE(errors->ItemGet(3)->ExceptionCheckProcess(nullptr));
  try {
    // The cast gives the null the type of an exception pointer. Reporting nothing is an assertion
    // failure and is not silently ignored.
    errors->Report(static_cast<const Exception*>(nullptr));
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("kyxMeasurementChannelSettings"), std::string::npos) << e.Message();
  }

  // Contains asks for all five fields; equality only for class and text.
  std::unique_ptr<hcTopology_TError> copy(static_cast<hcTopology_TError*>(error->Clone()));
  // A clone takes over the count and both dates, so it agrees in the five fields although it is
  // another object.
  EXPECT_TRUE(errors->Contains(copy.get()));
  std::unique_ptr<hcTopology_TError> fresh(Create<hcTopology_TError>("Pin count changed: 2 to 3", "EkyxTopologyTest"));
  // Same class and text, but made just now and not reported twice, so its remaining fields do not
  // match those of the stored error.
  EXPECT_FALSE(errors->Contains(fresh.get()));
  EXPECT_TRUE(fresh->Equals(error));
  EXPECT_FALSE(errors->Contains(nullptr));
}

TEST_F(hcTopology_Card, ATopologyRoundTripsThroughXmlAndPlainTextWithoutHardware) {
  hcTopology_TTopology* topology = Loaded();
  topology->ErrorsGet()->Report("Pin count changed: 4 to 5", "EkyxTopologyTest");
  // A second and a half between the reports makes the first and last dates differ and leaves a
  // fraction, on which the two storage forms part.
  FClock->Advance(std::chrono::milliseconds(1500));
  topology->ErrorsGet()->Report("Pin count changed: 4 to 5", "EkyxTopologyTest");
  test::TTestTempFolder folder;
  for (const bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    const std::string path = folder / (xml ? "topology.xml" : "topology.txt");
    const std::string again = folder / (xml ? "again.xml" : "again.txt");
    // One signature for both forms, so that the checks below run unchanged for each. The object
    // name and the class alias are left empty.
    auto store = [xml](TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject, const std::string& APath) {
      if (xml)
        TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(ADirection, AObject, "", APath, "", false);
      else
        TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(ADirection, AObject, "", APath, "");
    };
    store(kyxosdSave, topology, path);
    // Loaded into a new, empty topology, so whatever it holds afterwards came from the file.
    std::unique_ptr<hcTopology_TTopology> loaded(Create<hcTopology_TTopology>());
    store(kyxosdLoad, loaded.get(), path);

    EXPECT_TRUE(loaded->Equals(topology)) << FileReadAll(path);
    ASSERT_EQ(loaded->NodesGet()->Count(), topology->NodesGet()->Count());
    for (int32_t i = 0; i < topology->NodesGet()->Count(); ++i) {
      hcTopology_TNode* source = topology->NodesGet()->ItemGet(i);
      hcTopology_TNode* node = loaded->NodesGet()->ItemGet(i);
      EXPECT_EQ(node->Name(), source->Name());
      EXPECT_EQ(node->NameDefaultUsed(), source->NameDefaultUsed());
      EXPECT_EQ(node->TypeName(), source->TypeName());
      // The saved nodes were connected. Loading does not bring the live nodes back, though the
      // card is still there.
      EXPECT_FALSE(node->IsConnectedGet());
      // The loaded nodes belong to the loaded topology; their owner is set up again on loading and
      // does not point to the source.
      EXPECT_EQ(node->TopologyGet(), loaded.get());
      ASSERT_EQ(node->PropertiesGet()->Count(), source->PropertiesGet()->Count());
      for (int32_t p = 0; p < source->PropertiesGet()->Count(); ++p)
        EXPECT_EQ(node->PropertiesGet()->ItemGet(p)->_DescriptionGet(),
                  source->PropertiesGet()->ItemGet(p)->_DescriptionGet());
    }
    auto* point = loaded->ConnectionsGet()->ItemGet(1)->FromGet();
    EXPECT_EQ(point->TopologyGet(), loaded.get());
    // The point resolves its node through its new owner, which shows that the links between points
    // and nodes work after the load.
    EXPECT_EQ(point->NodeGet(), loaded->NodeGet(0));
    ASSERT_EQ(loaded->ErrorsGet()->Count(), 1);
    hcTopology_TError* error = loaded->ErrorsGet()->ItemGet(0);
    hcTopology_TError* source = topology->ErrorsGet()->ItemGet(0);
    EXPECT_TRUE(error->Equals(source));
    // Checked apart from Equals, which looks at class and text and would not notice a lost count
    // or date.
    EXPECT_EQ(error->ReportCount(), 2);
    // The plain text keeps dates to the second, the XML exactly.
    const double tolerance = xml ? 0.0 : 1.0;
    // Days turned into seconds. A tolerance of 0 demands identical values for the XML; for plain
    // text one second covers a cut fraction such as the half second set up above.
    EXPECT_NEAR(error->DateReportedFirst() * 86400.0, source->DateReportedFirst() * 86400.0, tolerance);
    EXPECT_NEAR(error->DateReportedLast() * 86400.0, source->DateReportedLast() * 86400.0, tolerance);
    if (xml) {
      // Asked of the XML alone: Contains also compares the dates, which the plain text does not
      // keep exactly.
      EXPECT_TRUE(loaded->ErrorsGet()->Contains(source));
    }

    // The nodes' connection state is stored and never read back: the loaded
    // topology stores its nodes disconnected and everything else as it was.
    store(kyxosdSave, loaded.get(), again);
    const std::string first = FileReadAll(path);
    const std::string second = FileReadAll(again);
    // Makes sure that the connection state is in the file at all; without it, leaving it out of
    // the comparison below would prove nothing.
    EXPECT_NE(first.find("IsConnected"), std::string::npos);
    // The first text was saved with connected nodes, the second with disconnected ones, so they
    // are compared after the hardware's state is taken out of both.
    EXPECT_EQ(kyxHostConfigTestCards_WithoutHardwareState(second), kyxHostConfigTestCards_WithoutHardwareState(first));
  }
}

}  // namespace
}  // namespace kyx
