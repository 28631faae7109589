// The rebuild of the media network from the tree and of the endpoint list
// from the network, on linked virtual cards: which pins get which endpoint,
// the order new endpoints enter the list, a topology that cannot be built,
// and a second run over an unchanged tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "platform/rtl/SysUtils.h"
#include "tests/lib/DSP/kyxMeasurementChannelSettings_TestTree.h"

namespace kyx {

namespace {

// A graph as comparable values: its components and its connections by ids.
struct hcSync_Shape {
  // Device, interface and node id of a component. Ids rather than pointers make graphs from
  // different runs comparable, since a run may build new objects at other addresses.
  std::vector<std::tuple<int32_t, int32_t, uint32_t>> Components;
  // Eight fields per connection: device, interface, node and pin id of the source, then the same
  // four of the target, so the direction counts in the comparison.
  std::vector<std::tuple<int32_t, int32_t, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t>> Connections;
  bool operator==(const hcSync_Shape&) const = default;
};

hcSync_Shape hcSync_ShapeOf(const TkyxSonyxwork* AGraph) {
  hcSync_Shape shape;
  for (int32_t i = 0; i < AGraph->ComponentCount(); ++i) {
    const TkyxSonyxworkComponentBase* c = AGraph->ComponentByIndexGet(i);
    shape.Components.emplace_back(c->DeviceIdGet(), c->InterfaceIdGet(), c->NodeIdGet());
  }
  for (int32_t i = 0; i < AGraph->ConnectionCount(); ++i) {
    const TkyxSonyxworkConnectionPointBase* from = AGraph->ConnectionGet(i)->FromGet();
    const TkyxSonyxworkConnectionPointBase* to = AGraph->ConnectionGet(i)->To_Get();
    shape.Connections.emplace_back(from->ComponentGet()->DeviceIdGet(), from->ComponentGet()->InterfaceIdGet(),
                                   from->ComponentGet()->NodeIdGet(), from->PinIdGet(),
                                   to->ComponentGet()->DeviceIdGet(), to->ComponentGet()->InterfaceIdGet(),
                                   to->ComponentGet()->NodeIdGet(), to->PinIdGet());
  }
  // Sorting removes the order in which the graph was built from the comparison. Duplicates stay,
  // so a component or connection entered twice still makes two shapes differ.
  std::sort(shape.Components.begin(), shape.Components.end());
  std::sort(shape.Connections.begin(), shape.Connections.end());
  return shape;
}

// Records the list's announcements.
class hcSync_Listener : public TObject {
public:
  // Subscribes for the life of this object. AObject is not owned and must outlive the listener,
  // because the destructor calls it to unsubscribe.
  explicit hcSync_Listener(TkyxPersistent* AObject) : FObject(AObject) {
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &hcSync_Listener::Changed));
  }
  ~hcSync_Listener() override { FObject->PropertyChangeNotificationRemove(this); }
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    // Keeps the address of the added item, in the order of arrival; other announcements of the
    // list are ignored.
    if (AName == "ItemAdded") Added.push_back(AInitiator);
  }
  std::vector<TObject*> Added;

private:
  TkyxPersistent* FObject;
};

class hcSync_Fixture : public testing::Test {
protected:
  hcSync_Fixture() : FCards(2, "hsync") {}
  // Starts from an empty configuration and fills it from the cards with the same prefix. No test
  // calls EndpointsSynchronize for the first build: the endpoints are expected to be in the list
  // once hcTree_Fill has released its lock.
  void SetUp() override {
    FConfig = hcTree_ConfigFromXml();
    hcTree_Fill(FConfig.get(), "hsync");
  }
  std::string Path(uint32_t ACard, uint32_t AFilter) const { return FCards.Path(ACard, AFilter); }

  // Declared before FConfig, so destroyed after it. The configuration's interfaces hold filters of
  // these cards, and those must be gone before hcTree_Cards releases the filter registry.
  hcTree_Cards FCards;
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> FConfig;
};


TEST_F(hcSync_Fixture, EndpointClassFollowsThePinKind) {
  int32_t software = 0;
  int32_t physical = 0;
  TkyxSonyx_MeasurementHostDevices* devices = FConfig->DevicesGet();
  for (int32_t i = 0; i < devices->Count(); ++i)
    for (int32_t j = 0; j < devices->ItemGet(i)->Interfaces()->Count(); ++j) {
      TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = devices->ItemGet(i)->Interfaces()->ItemGet(j)->PinsGet();
      for (int32_t k = 0; k < pins->Count(); ++k) {
        TkyxSonyx_MeasurementHostDevicePin* pin = pins->ItemGet(k);
        const std::string id = FConfig->EndpointIdGenerate(pin);
        SCOPED_TRACE(id);
        TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
        // The lookup goes by the id generated from the pin, so the pin's side and the list's side
        // of the id are checked against each other.
        const bool listed = FConfig->EndpointsGet()->Find(id, endpoint);
        switch (pin->KindGet()) {
          case kyxqzmhdpkInternal:
            EXPECT_FALSE(listed);
            break;
          case kyxqzmhdpkSoftware:
            ASSERT_TRUE(listed);
            // A software pin without a data flow would make the expected endpoint class below
            // meaningless, so the test stops here.
            ASSERT_NE(pin->DataFlowGet(), kyxqzmhdpdfNone);
            EXPECT_EQ(endpoint->ClassType(), TkyxSonyx_MeasurementHostEndpoint_Software::StaticClass());
            ++software;
            break;
          case kyxqzmhdpkPhysical:
            // A jack wired to the other card is no endpoint: the signal goes on there.
            if (listed) {
              EXPECT_EQ(endpoint->ClassType(), TkyxSonyx_MeasurementHostEndpoint::StaticClass());
              ++physical;
            }
            break;
        }
      }
    }
  // Totals over both cards, 4 + 6 = 10 endpoints. Without them the loop would also pass if no
  // physical pin were listed, because an unlisted one is accepted above.
  EXPECT_EQ(software, 4);
  EXPECT_EQ(physical, 6);
  TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
  // The two ends of the link between the cards: pin 1 of card 0's topology filter and pin 2 of
  // card 1's. An endpoint id is the device path, "::" and the pin number.
  EXPECT_FALSE(FConfig->EndpointsGet()->Find(Path(0, CkyxHostTestCard_TopologyFilter) + "::1", endpoint));
  EXPECT_FALSE(FConfig->EndpointsGet()->Find(Path(1, CkyxHostTestCard_TopologyFilter) + "::2", endpoint));
}

TEST_F(hcSync_Fixture, SecondRunBuildsTheSameGraphAndCreatesNoEndpoint) {
  const hcSync_Shape first = hcSync_ShapeOf(FConfig->NetworkGet());
  std::vector<TkyxSonyx_MeasurementHostEndpoint*> endpoints;
  for (int32_t i = 0; i < FConfig->EndpointsGet()->Count(); ++i) endpoints.push_back(FConfig->EndpointsGet()->ItemGet(i));
  // Attached after the first build, so Added holds nothing but what the second run creates.
  hcSync_Listener listener(FConfig->EndpointsGet());

  FConfig->EndpointsSynchronize();
  EXPECT_EQ(hcSync_ShapeOf(FConfig->NetworkGet()), first);
  EXPECT_TRUE(listener.Added.empty());
  // An assertion, because the loop below indexes the saved pointers by the list's count.
  ASSERT_EQ(FConfig->EndpointsGet()->Count(), static_cast<int32_t>(endpoints.size()));
  for (int32_t i = 0; i < FConfig->EndpointsGet()->Count(); ++i)
    EXPECT_EQ(FConfig->EndpointsGet()->ItemGet(i), endpoints[static_cast<size_t>(i)]);
  // The topologies' connections and the link between the cards are all in it.
  int32_t topologyConnections = 0;
  for (int32_t card = 0; card < 2; ++card)
    for (uint32_t filter : {CkyxHostTestCard_WaveFilter, CkyxHostTestCard_TopologyFilter})
      topologyConnections += hcTree_Interface(FConfig.get(), Path(card, filter))->TopologyGet()->ConnectionsGet()->Count();
  // Strictly greater: the sum covers the connections of the four interfaces' own topologies, so
  // the graph must hold at least one more, such as the link.
  EXPECT_GT(static_cast<int32_t>(first.Connections.size()), topologyConnections);
}

TEST_F(hcSync_Fixture, TopologyThatCannotBeBuiltLeavesOneErrorAndNothingOfItself) {
  TkyxSonyx_MeasurementHostDeviceInterface* broken = hcTree_Interface(FConfig.get(), Path(0, CkyxHostTestCard_TopologyFilter));
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = broken->TopologyGet();
  // The second connection leaves the point at which the first one arrives.
  topology->ConnectionsGet()->Add(
      Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection>(TKSTOPOLOGY_CONNECTION{100, 0, 101, 0}));
  // Node 101, pin 0 is the target of the first record and the source of this one. One point cannot
  // serve both directions, hence the duplex exception expected below.
  topology->ConnectionsGet()->Add(
      Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection>(TKSTOPOLOGY_CONNECTION{101, 0, 102, 0}));
  const hcSync_Shape before = hcSync_ShapeOf(FConfig->NetworkGet());
  const std::vector<std::string> ids = hcTree_EndpointIds(FConfig.get());

  FConfig->EndpointsSynchronize();
  ASSERT_EQ(topology->ErrorsGet()->Count(), 1);
  EXPECT_EQ(topology->ErrorsGet()->ItemGet(0)->ReportCount(), 1);
  EXPECT_EQ(topology->ErrorsGet()->ItemGet(0)->ExceptionClass(), "EkyxSonyxworkDuplexConnectivityException");
  const hcSync_Shape after = hcSync_ShapeOf(FConfig->NetworkGet());
  // Interface 1 of device 0 is the broken topology. The component that represents the interface
  // itself carries kyxSonyxworkNodeIdInterface and may stay; a node of the topology may not, not
  // even one added before the failure.
  for (const auto& [device, iface, node] : after.Components)
    EXPECT_FALSE(device == 0 && iface == 1 && node != kyxSonyxworkNodeIdInterface)
        << "node " << node << " of the broken topology is in the graph";
  // Everything else is still built: the other card's topology whole.
  int32_t otherNodes = 0;
  int32_t otherNodesBefore = 0;
  for (const auto& [device, iface, node] : after.Components)
    if (device == 1 && iface == 1 && node != kyxSonyxworkNodeIdInterface) ++otherNodes;
  for (const auto& [device, iface, node] : before.Components)
    if (device == 1 && iface == 1 && node != kyxSonyxworkNodeIdInterface) ++otherNodesBefore;
  EXPECT_EQ(otherNodes, otherNodesBefore);
  // Keeps the equality above from passing as 0 == 0.
  EXPECT_GT(otherNodes, 0);
  // Endpoints are never removed here, also those whose pins left the graph.
  // Card 0's speakers are now an end of the graph: the link alone holds them.
  std::vector<std::string> now = hcTree_EndpointIds(FConfig.get());
  // Exactly one endpoint is new and it stands at the end. Once it is popped, the rest must equal
  // the old ids in their old order, which shows that nothing was removed or moved.
  ASSERT_EQ(now.size(), ids.size() + 1);
  EXPECT_EQ(now.back(), Path(0, CkyxHostTestCard_TopologyFilter) + "::1");
  now.pop_back();
  EXPECT_EQ(now, ids);
  TkyxSonyx_MeasurementHostEndpoint* mic =
      FConfig->EndpointsGet()->ByIdGet(Path(0, CkyxHostTestCard_TopologyFilter) + "::3");
  // The microphone's endpoint is still found by its id, but its way to a software pin led through
  // the nodes that are no longer in the graph.
  EXPECT_EQ(mic->SoftwarePinGet(), nullptr);

  FConfig->EndpointsSynchronize();
  // The same problem met again raises the count of the existing error from 1 to 2 instead of
  // adding a second entry.
  EXPECT_EQ(topology->ErrorsGet()->Count(), 1);
  EXPECT_EQ(topology->ErrorsGet()->ItemGet(0)->ReportCount(), 2);
}

TEST(hcSync_Order, NewEndpointsEnterInTheOrderOfTheirIdsIgnoringCase) {
  hcTree_Cards cards(2, "hsord");
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> built = hcTree_ConfigFromXml();
  hcTree_Fill(built.get(), "hsord");
  // A stored tree that lists card 1 first, with its paths in capitals: by
  // character codes and in the graph its ids come first, by letters last.
  built->DevicesGet()->Move(1, 0);
  std::string xml = hcTree_ConfigToXml(built.get());
  const std::string lower = "virtual#hsord1#";
  const std::string upper = UpperCase(lower);
  // The search is case-sensitive, so a replaced place is not found again and the loop ends. The
  // trailing '#' limits it to device paths: the instance id, written with a backslash as
  // VIRTUAL\hsord1, keeps its letters.
  for (size_t at = xml.find(lower); at != std::string::npos; at = xml.find(lower, at)) xml.replace(at, lower.size(), upper);
  // Without its endpoints, so that the load makes them.
  const size_t from = xml.find("<Endpoints");
  const size_t to = xml.find("</Endpoints>");
  // Both positions must exist before the erase: npos plus the length of the closing tag would wrap
  // around to a small number and cut the wrong text.
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  xml.erase(from, to + std::string("</Endpoints>").size() - from);

  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> loaded = hcTree_ConfigFromXml(xml);
  const std::vector<std::string> ids = hcTree_EndpointIds(loaded.get());
  // The same ten as for the two cards above: four software and six physical endpoints.
  ASSERT_EQ(ids.size(), 10u);
  EXPECT_NE(ids.front().find("hsord0"), std::string::npos) << ids.front();
  EXPECT_NE(ids.back().find("HSORD1"), std::string::npos) << ids.back();
  std::vector<std::string> sorted = ids;
  // By character codes "VIRTUAL#HSORD1" comes before "virtual#hsord0", as 'V' is 86 and 'v' is
  // 118. With case ignored the first difference is 1 against 0, so card 0 leads. A list sorted by
  // codes would fail here.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  EXPECT_EQ(ids, sorted);
  // Card 1 is still the first device of the loaded tree, so the order of the ids comes from the
  // sorting and not from the order of the devices.
  EXPECT_EQ(loaded->DevicesGet()->ItemGet(0)->InstanceId(), "VIRTUAL\\hsord1");
}

}  // namespace

}  // namespace kyx
