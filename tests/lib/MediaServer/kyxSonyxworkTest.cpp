/*
 * Exercises the TkyxSonyxwork network of components, connection points and connections through its
 * public calls, first with small hand-built networks and then with random ones. ComponentForce,
 * ConnectionPointForce and ConnectionAdd build a network, and the tests read it back by index, by
 * id, through flags and through endpoint lists. Each test owns its network as a local, so the raw
 * component and point pointers it holds are used only while that network lives. Components have an
 * order given by their ids, while points and connections are ordered by object address, so
 * expected lists of points are derived from the network or sorted by address at run time. The
 * random test repeats each operation on a model of standard sets and maps and compares the two
 * after every round.
 */
#include "lib/MediaServer/kyxSonyxwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "tests/lib/MediaServer/kyxSonyxworkTestUtil.h"

namespace kyx {
namespace {

using SonyxworkFlags = TkyxSonyxworkConnectionPointConnectionFlags;

// Compares addresses, not ids, so a point with the same ids from another network would not be
// found.
bool SonyxworkListHas(const TkyxSonyxworkComponent::TPoints& AList, TkyxSonyxworkConnectionPointBase* APoint) {
  return std::find(AList.begin(), AList.end(), APoint) != AList.end();
}

// The given points in the network's point order (which follows component
// identities, so a test cannot spell it out).
TkyxSonyxworkConnectionPoints SonyxworkInNetOrder(const TkyxSonyxwork& ANet,
                                                  std::set<TkyxSonyxworkConnectionPointBase*> APoints) {
  // Walking the network instead of the set gives the order that EnumEndpoints is expected to use,
  // so callers can compare whole vectors. APoints is a set, so a point named twice is expected
  // once.
  TkyxSonyxworkConnectionPoints result;
  for (int32_t k = 0; k < ANet.ConnectionPointCount(); ++k)
    if (APoints.count(ANet.ConnectionPointByIndexGet(k)) != 0) result.push_back(ANet.ConnectionPointByIndexGet(k));
  // Fails when a wanted point is not in this network at all; without it such a point would just
  // drop out of the expected list.
  EXPECT_EQ(result.size(), APoints.size());
  return result;
}

// --- Components ----------------------------------------------------------------------------

TEST(SonyxworkComponents, KeptInIdOrderWithTheInterfaceAfterItsNodes) {
  // The components are created out of order on purpose. Sorted by device, interface and node they
  // become (-3,7,0), (0,0,5), (0,0,SonyxworkIfc), (0,1,0), which the index checks below expect.
  TkyxSonyxwork net;
  TkyxSonyxworkComponentBase* ifc = net.ComponentForce(0, 0, SonyxworkIfc);
  TkyxSonyxworkComponentBase* node5 = net.ComponentForce(0, 0, 5);
  // Asking again for existing ids must hand back the same object. The count of 4 after six calls
  // confirms that the two repeats added nothing.
  EXPECT_EQ(net.ComponentForce(0, 0, 5), node5);
  EXPECT_EQ(net.ComponentForce(0, 0, SonyxworkIfc), ifc);
  TkyxSonyxworkComponentBase* other = net.ComponentForce(-3, 7, 0);   // negative ids sort first
  TkyxSonyxworkComponentBase* second = net.ComponentForce(0, 1, 0);
  // A fatal check, because the index lookups that follow would raise if fewer components existed.
  ASSERT_EQ(net.ComponentCount(), 4);
  EXPECT_EQ(net.ComponentByIndexGet(0), other);
  EXPECT_EQ(net.ComponentByIndexGet(1), node5);
  EXPECT_EQ(net.ComponentByIndexGet(2), ifc);
  EXPECT_EQ(net.ComponentByIndexGet(3), second);
  // Index 4 equals the count and so is the first one past the end. The connection list is still
  // empty, so there even index 0 is out of bounds.
  EXPECT_EQ(SonyxworkMessageOf<EListError>([&] { net.ComponentByIndexGet(4); }), "List index out of bounds (4)");
  EXPECT_EQ(SonyxworkMessageOf<EListError>([&] { net.ConnectionGet(0); }), "List index out of bounds (0)");

  EXPECT_TRUE(ifc->IsAggregate());
  EXPECT_EQ(ifc->CategoryGet(), qzccAggregate);
  EXPECT_TRUE(node5->IsFunction());
  EXPECT_EQ(node5->CategoryGet(), qzccFunction);
  EXPECT_EQ(node5->DeviceIdGet(), 0);
  EXPECT_EQ(node5->NodeIdGet(), 5u);
}

TEST(SonyxworkComponents, GetRaisesListErrorsForAbsentIds) {
  TkyxSonyxwork net;
  net.ComponentForce(0, 0, 4);
  net.ComponentForce(2, 2, 2);
  // Pin 1 leaves room for absent pins on both sides, 0 and 2, so a search that stops at a
  // neighbour instead of an exact match would show up.
  net.ConnectionPointForce(0, 0, 4, 1, kyxqzcctInbound, false);
  EXPECT_EQ(net.ComponentGet(2, 2, 2)->NodeIdGet(), 2u);
  // Absent ids, before, between and after existing ones.
  for (auto [d, i, n] : std::vector<std::tuple<int32_t, int32_t, uint32_t>>{
           {0, 0, 3}, {0, 0, 5}, {1, 0, 0}, {3, 0, 0}, {0, 0, SonyxworkIfc}})
    EXPECT_EQ(SonyxworkMessageOf<EListError>([&] { net.ComponentGet(d, i, n); }), "Component not found")
        << d << " " << i << " " << n;
  // The component is looked up before the pin, so a missing component decides the message whatever
  // pin is asked for.
  EXPECT_EQ(SonyxworkMessageOf<EListError>([&] { net.ConnectionPointGet(1, 0, 0, 0); }), "Component not found");
  for (uint32_t pin : {0u, 2u})
    EXPECT_EQ(SonyxworkMessageOf<EListError>([&] { net.ConnectionPointGet(0, 0, 4, pin); }),
              "Connection Point not found");
  // This component exists but has no points, so the error is about the point and not the
  // component.
  EXPECT_EQ(SonyxworkMessageOf<EListError>([&] { net.ConnectionPointGet(2, 2, 2, 1); }),
            "Connection Point not found");
  EXPECT_EQ(net.ConnectionPointGet(0, 0, 4, 1)->PinIdGet(), 1u);
}

TEST(SonyxworkComponents, WildcardIdsAreRefusedWhereAComponentIsNamed) {
  // A wildcard stands for many ids and cannot identify one component. Only -1 is refused for the
  // device, not negative ids in general: the ordering test above creates device -3.
  TkyxSonyxwork net;
  SonyxworkExpectAssertion([&] { net.ComponentForce(-1, 0, 0); });
  SonyxworkExpectAssertion([&] { net.ComponentForce(0, -1, 0); });
  SonyxworkExpectAssertion([&] { net.ComponentForce(0, 0, kyxSonyxworkNodeIdAny); });
  SonyxworkExpectAssertion([&] { net.ComponentGet(-1, 0, 0); });
  SonyxworkExpectAssertion([&] { net.ComponentGet(0, -1, 0); });
  SonyxworkExpectAssertion([&] { net.ComponentGet(0, 0, kyxSonyxworkNodeIdAny); });
  // The refusals must come before anything is inserted, so the failed calls leave no half-made
  // component behind.
  EXPECT_EQ(net.ComponentCount(), 0);
}

TEST(SonyxworkComponents, FilterAcceptAndIsEqualTo) {
  // Two networks are needed to show that IsEqualTo compares ids: components of net and other are
  // distinct objects, yet equal when their ids agree.
  TkyxSonyxwork net, other;
  TkyxSonyxworkComponentBase* c = net.ComponentForce(1, 2, 3);
  TkyxSonyxworkComponentBase* ifc = net.ComponentForce(1, 2, SonyxworkIfc);
  // The first three fields are the filter; node and interface are the answers expected from c and
  // from ifc for that filter.
  struct Case {
    int32_t d, i;
    uint32_t n;
    bool node, interface;
  };
  // Each field must match or be a wildcard, independently of the others. The row {1, 1, any} fails
  // for both components because interface 1 is not 2, although the device and the node would pass.
  for (const Case& k : std::vector<Case>{{1, 2, 3, true, false},
                                         {-1, -1, kyxSonyxworkNodeIdAny, true, true},
                                         {1, -1, 3, true, false},
                                         {-1, 2, SonyxworkIfc, false, true},
                                         {1, 2, kyxSonyxworkNodeIdAny, true, true},
                                         {0, 2, 3, false, false},
                                         {1, 1, kyxSonyxworkNodeIdAny, false, false},
                                         {1, 2, 4, false, false}}) {
    EXPECT_EQ(c->FilterAccept(k.d, k.i, k.n), k.node) << k.d << " " << k.i << " " << k.n;
    EXPECT_EQ(ifc->FilterAccept(k.d, k.i, k.n), k.interface) << k.d << " " << k.i << " " << k.n;
  }
  // The static form takes a component that may be null and rejects null even when every id is a
  // wildcard.
  EXPECT_FALSE(TkyxSonyxworkComponentBase::FilterAccept(nullptr, -1, -1, kyxSonyxworkNodeIdAny));
  EXPECT_TRUE(c->IsEqualTo(other.ComponentForce(1, 2, 3)));
  EXPECT_FALSE(c->IsEqualTo(other.ComponentForce(1, 2, 4)));
  EXPECT_FALSE(c->IsEqualTo(ifc));
  EXPECT_FALSE(c->IsEqualTo(nullptr));

  // The type of a point is not part of its identity: an Inbound and an Outbound point with the
  // same component ids and pin are equal, while a different pin or node makes them unequal.
  TkyxSonyxworkConnectionPointBase* p = net.ConnectionPointForce(1, 2, 3, 0, kyxqzcctInbound, false);
  EXPECT_TRUE(p->IsEqualTo(other.ConnectionPointForce(1, 2, 3, 0, kyxqzcctOutbound, false)));
  EXPECT_FALSE(p->IsEqualTo(other.ConnectionPointForce(1, 2, 3, 1, kyxqzcctInbound, false)));
  EXPECT_FALSE(p->IsEqualTo(other.ConnectionPointForce(1, 2, 4, 0, kyxqzcctInbound, false)));
  EXPECT_FALSE(p->IsEqualTo(nullptr));
}

TEST(SonyxworkComponents, EnumPathsEndpointsKnowsOnlyOneStep) {
  TkyxSonyxwork net;
  TkyxSonyxworkConnectionPointBase* a = net.ConnectionPointForce(0, 0, 7, 2, kyxqzcctInbound, false);
  TkyxSonyxworkConnectionPointBase* b = net.ConnectionPointForce(0, 0, 7, 0, kyxqzcctInbound, false);
  TkyxSonyxworkComponentBase* node = a->ComponentGet();
  // Creation order, not pin order.
  EXPECT_EQ(node->EnumPathsEndpoints(kyxqzcctInbound, 1), (TkyxSonyxworkConnectionPoints{a, b}));
  // A node without points of the asked type gives an empty list; only a length other than 1
  // raises.
  EXPECT_TRUE(node->EnumPathsEndpoints(kyxqzcctOutbound, 1).empty());
  for (int32_t length : {0, 2, -1})
    EXPECT_EQ(SonyxworkMessageOf<EkyxNotImplemented>([&] { node->EnumPathsEndpoints(kyxqzcctInbound, length); }),
              "TkyxSonyxworkComponent.EnumPathsEndpoints not implemented");
}

// --- Points and connections ------------------------------------------------------------------------

TEST(SonyxworkPoints, DuplexConnectivity) {
  TkyxSonyxwork net;
  TkyxSonyxworkConnectionPointBase* pin = net.ConnectionPointForce(1, 2, SonyxworkIfc, 7, kyxqzcctInbound, false);
  // The concrete component type is needed because its point lists are read, and later altered,
  // directly.
  TkyxSonyxworkComponent* ifc = SonyxworkComponentOf(pin);
  EXPECT_EQ(net.ConnectionPointForce(1, 2, SonyxworkIfc, 7, kyxqzcctInbound, false), pin);
  EXPECT_EQ(net.ConnectionPointForce(1, 2, SonyxworkIfc, 7, kyxqzcctInbound, true), pin);

  EXPECT_EQ(SonyxworkMessageOf<EkyxSonyxworkDuplexConnectivityException>(
                [&] { net.ConnectionPointForce(1, 2, SonyxworkIfc, 7, kyxqzcctOutbound, false); }),
            "Superfluous Connection Pin (supports both in/out directions) detected: d1:i2:n-1:p7.");
  // The graph builders catch the base class.
  EXPECT_EQ(SonyxworkMessageOf<EkyxSonyxworkInitializationException>(
                [&] { net.ConnectionPointForce(1, 2, SonyxworkIfc, 7, kyxqzcctOutbound, false); }),
            "Superfluous Connection Pin (supports both in/out directions) detected: d1:i2:n-1:p7.");
  // The first call in the action creates the point and the second raises. Ids are printed as
  // signed 32-bit numbers: 4294967290 - 4294967296 = -6 for the node, and 4294967295 becomes -1
  // for the pin.
  EXPECT_EQ(SonyxworkMessageOf<EkyxSonyxworkDuplexConnectivityException>(
                [&] { net.ConnectionPointForce(0, 0, 4294967290u, 4294967295u, kyxqzcctOutbound, false);
                      net.ConnectionPointForce(0, 0, 4294967290u, 4294967295u, kyxqzcctInbound, false); }),
            "Superfluous Connection Pin (supports both in/out directions) detected: d0:i0:n-6:p-1.");

  // Allowed both ways: the same point, still of its first type only.
  EXPECT_EQ(net.ConnectionPointForce(1, 2, SonyxworkIfc, 7, kyxqzcctOutbound, true), pin);
  // Accepting the second direction does not move the point or list it twice, so the counts by type
  // stay at 1 and 0.
  EXPECT_TRUE(SonyxworkListHas(ifc->ConnectionPointsGet(kyxqzcctInbound), pin));
  EXPECT_FALSE(SonyxworkListHas(ifc->ConnectionPointsGet(kyxqzcctOutbound), pin));
  EXPECT_EQ(ifc->ConnectionPoints_Count(kyxqzcctInbound), 1);
  EXPECT_EQ(ifc->ConnectionPoints_Count(kyxqzcctOutbound), 0);

  // A point that its component lists under neither type (a broken network)
  // is reported as an internal error, whatever type is asked for.
  auto& inbound = ifc->ConnectionPointsGet(kyxqzcctInbound);
  // Works on the component's own list through a reference. The network still finds the point by
  // its ids, but the component no longer lists it, which is the contradiction the next checks
  // need.
  inbound.clear();
  for (auto type : {kyxqzcctInbound, kyxqzcctOutbound})
    EXPECT_EQ(SonyxworkMessageOf<EkyxSonyxworkDuplexConnectivityException>(
                  [&] { net.ConnectionPointForce(1, 2, SonyxworkIfc, 7, type, false); }),
              "Unexpected internal error occured while adding Connection Pin d1:i2:n-1:p7.\r\n"
              "It is highly recommended to relaunch the application.");
  // With both directions allowed the point is returned in spite of the missing list entry, so the
  // contradiction is reported only when the type has to be checked.
  EXPECT_EQ(net.ConnectionPointForce(1, 2, SonyxworkIfc, 7, kyxqzcctOutbound, true), pin);
  // Puts the pin back so that the component's list agrees with the network again before both are
  // destroyed.
  inbound.push_back(static_cast<TkyxSonyxworkConnectionPoint*>(pin));
}

TEST(SonyxworkPoints, ConnectionAddChecks) {
  TkyxSonyxwork net, other;
  TkyxSonyxworkConnectionPointBase* in = net.ConnectionPointForce(0, 0, 5, 0, kyxqzcctInbound, false);
  TkyxSonyxworkConnectionPointBase* out = net.ConnectionPointForce(0, 0, 5, 1, kyxqzcctOutbound, false);
  TkyxSonyxworkConnectionPointBase* pinA = net.ConnectionPointForce(0, 0, SonyxworkIfc, 0, kyxqzcctInbound, false);
  TkyxSonyxworkConnectionPointBase* pinB = net.ConnectionPointForce(0, 0, SonyxworkIfc, 1, kyxqzcctOutbound, false);

  // Both points lie on node 5, and a function node may not feed itself. The message names both
  // ends in from -> to order.
  EXPECT_EQ(SonyxworkMessageOf<EkyxSonyxworkInitializationException>([&] { net.ConnectionAdd(in, out, false); }),
            "Superfluous Node self-connection detected: d0:i0:n5:p0 -> d0:i0:n5:p1.");
  EXPECT_EQ(SonyxworkMessageOf<EkyxSonyxworkInitializationException>([&] { net.ConnectionAdd(out, out, false); }),
            "Superfluous Node self-connection detected: d0:i0:n5:p1 -> d0:i0:n5:p1.");
  // The refused calls must leave no connection behind, neither in the network nor for the counts
  // taken below.
  EXPECT_EQ(net.ConnectionCount(), 0);

  // Two pins of one interface may be joined.
  net.ConnectionAdd(pinA, pinB, false);
  // With false as the last argument, adding an existing connection is a silent no-op. With true
  // the caller claims that the connection is new, so the same call further down fails an
  // assertion.
  net.ConnectionAdd(pinA, pinB, false);
  EXPECT_EQ(net.ConnectionCount(), 1);
  EXPECT_EQ(pinA->OutboundCount(), 1);
  EXPECT_EQ(pinB->InboundCount(), 1);
  EXPECT_EQ(net.ConnectionGet(0)->FromGet(), pinA);
  EXPECT_EQ(net.ConnectionGet(0)->To_Get(), pinB);
  SonyxworkExpectAssertion([&] { net.ConnectionAdd(pinA, pinB, true); });
  EXPECT_EQ(net.ConnectionCount(), 1);

  // Points of another network, or none.
  TkyxSonyxworkConnectionPointBase* foreign = other.ConnectionPointForce(0, 0, 5, 0, kyxqzcctInbound, false);
  // The foreign point has the same ids as in, so this refusal must rest on which network owns the
  // object and not on comparing ids.
  SonyxworkExpectAssertion([&] { net.ConnectionAdd(out, foreign, false); });
  SonyxworkExpectAssertion([&] { net.ConnectionAdd(foreign, in, false); });
  SonyxworkExpectAssertion([&] { net.ConnectionAdd(nullptr, in, false); });
  SonyxworkExpectAssertion([&] { net.ConnectionPointConnectionFlagsGet(foreign, -1, -1); });
  EXPECT_EQ(net.ConnectionCount(), 1);
}

TEST(SonyxworkPoints, FlagsAndEndpoints) {
  TkyxSonyxwork net;
  auto pin = [&](int32_t d, uint32_t p, TkyxSonyxworkConnectionPointConnectionType t) {
    return net.ConnectionPointForce(d, 0, SonyxworkIfc, p, t, false);
  };
  // The connections made below are src -> both -> sink1, src -> sink2 and nodeOut -> sink2. lonely
  // stays unconnected.
  TkyxSonyxworkConnectionPointBase* src = pin(0, 0, kyxqzcctOutbound);
  TkyxSonyxworkConnectionPointBase* both = pin(1, 0, kyxqzcctInbound);
  TkyxSonyxworkConnectionPointBase* sink1 = pin(1, 1, kyxqzcctOutbound);
  TkyxSonyxworkConnectionPointBase* sink2 = pin(2, 0, kyxqzcctInbound);
  TkyxSonyxworkConnectionPointBase* lonely = pin(2, 1, kyxqzcctInbound);
  TkyxSonyxworkConnectionPointBase* nodeOut = net.ConnectionPointForce(2, 0, 3, 0, kyxqzcctOutbound, false);
  net.ConnectionAdd(src, both, false);
  net.ConnectionAdd(both, sink1, false);
  net.ConnectionAdd(src, sink2, false);
  net.ConnectionAdd(nodeOut, sink2, false);

  // Flags come from the connections and not from the type a point was created with: sink1 is of
  // type Outbound yet is a Sink, because a connection ends at it and none starts there.
  EXPECT_EQ(src->FlagsGet(), SonyxworkFlags{kyxqzccfSource});
  EXPECT_EQ(both->FlagsGet(), (SonyxworkFlags{kyxqzccfSource, kyxqzccfSink}));
  EXPECT_EQ(sink1->FlagsGet(), SonyxworkFlags{kyxqzccfSink});
  EXPECT_TRUE(lonely->FlagsGet().Empty());
  for (TkyxSonyxworkConnectionPointBase* p : {src, both, sink1, sink2, lonely, nodeOut})
    EXPECT_EQ(p->FlagsGetFiltered(-1, -1), p->FlagsGet());

  // Only connections whose far end belongs to the device count.
  EXPECT_EQ(src->FlagsGetFiltered(1, -1), SonyxworkFlags{kyxqzccfSource});
  // src itself is on device 0, but its connections lead to devices 1 and 2, so none of them counts
  // for device 0.
  EXPECT_TRUE(src->FlagsGetFiltered(0, -1).Empty());
  EXPECT_EQ(both->FlagsGetFiltered(0, -1), SonyxworkFlags{kyxqzccfSink});
  // On device 1 the far end is sink1, which leaves Source; the feed from src on device 0 is
  // dropped. Asking for interface 1 instead drops sink1 as well.
  EXPECT_EQ(both->FlagsGetFiltered(1, 0), SonyxworkFlags{kyxqzccfSource});
  EXPECT_TRUE(both->FlagsGetFiltered(1, 1).Empty());
  EXPECT_EQ(sink2->FlagsGetFiltered(2, -1), SonyxworkFlags{kyxqzccfSink});
  EXPECT_EQ(net.ConnectionPointConnectionFlagsGet(both, 0, -1), SonyxworkFlags{kyxqzccfSink});

  const SonyxworkFlags sourceSink{kyxqzccfSource, kyxqzccfSink};
  // An endpoint has exactly one of the two flags. both is left out because it has the two of them,
  // and lonely because it has none.
  EXPECT_EQ(net.EnumEndpoints(sourceSink, -1, -1, SonyxworkIfc), SonyxworkInNetOrder(net, {src, sink1, sink2}));
  EXPECT_EQ(net.EnumEndpoints(sourceSink, -1, -1, kyxSonyxworkNodeIdAny),
            SonyxworkInNetOrder(net, {src, sink1, sink2, nodeOut}));
  EXPECT_EQ(net.EnumEndpoints({kyxqzccfSink}, -1, -1, SonyxworkIfc), SonyxworkInNetOrder(net, {sink1, sink2}));
  EXPECT_EQ(net.EnumEndpoints({kyxqzccfSource}, -1, -1, kyxSonyxworkNodeIdAny),
            SonyxworkInNetOrder(net, {src, nodeOut}));
  EXPECT_TRUE(net.EnumEndpoints({}, -1, -1, kyxSonyxworkNodeIdAny).empty());
  // Filtered by device 1: "both" now counts only its connections to device 1.
  EXPECT_EQ(net.EnumEndpoints(sourceSink, 1, -1, SonyxworkIfc), SonyxworkInNetOrder(net, {both, sink1}));
  // The node id selects the point itself and not the far end: nodeOut is on node 3, while its only
  // connection goes to sink2, an interface pin.
  EXPECT_EQ(net.EnumEndpoints(sourceSink, 2, 0, 3), SonyxworkInNetOrder(net, {nodeOut}));
}

TEST(SonyxworkPoints, ComponentCountsOverPointsOfTheType) {
  TkyxSonyxwork net;
  TkyxSonyxworkConnectionPointBase* in0 = net.ConnectionPointForce(0, 0, 1, 0, kyxqzcctInbound, false);
  TkyxSonyxworkConnectionPointBase* in1 = net.ConnectionPointForce(0, 0, 1, 1, kyxqzcctInbound, false);
  TkyxSonyxworkConnectionPointBase* out = net.ConnectionPointForce(0, 0, 1, 2, kyxqzcctOutbound, false);
  TkyxSonyxworkConnectionPointBase* a = net.ConnectionPointForce(0, 0, SonyxworkIfc, 0, kyxqzcctInbound, false);
  TkyxSonyxworkConnectionPointBase* b = net.ConnectionPointForce(0, 0, SonyxworkIfc, 1, kyxqzcctOutbound, false);
  net.ConnectionAdd(a, in0, false);
  net.ConnectionAdd(a, in1, false);
  net.ConnectionAdd(b, in1, false);
  net.ConnectionAdd(out, b, false);
  TkyxSonyxworkComponentBase* node = in0->ComponentGet();
  EXPECT_EQ(node->ConnectionPoints_Count(kyxqzcctInbound), 2);
  EXPECT_EQ(node->ConnectionPoints_Count(kyxqzcctOutbound), 1);
  // Sums the incoming connections over the Inbound points: one at in0 from a, plus two at in1 from
  // a and b, makes 3.
  EXPECT_EQ(node->Connections_Count(kyxqzcctInbound), 3);
  EXPECT_EQ(node->Connections_Count(kyxqzcctOutbound), 1);
  // The interface's Inbound pin a starts connections but none ends at it.
  EXPECT_EQ(a->ComponentGet()->Connections_Count(kyxqzcctInbound), 0);
  // Only b counts, with its one connection to in1. The two connections that start at a are left
  // out because a is an Inbound point.
  EXPECT_EQ(a->ComponentGet()->Connections_Count(kyxqzcctOutbound), 1);
  EXPECT_EQ(out->InboundCount(), 0);
  EXPECT_EQ(b->InboundCount(), 1);
  EXPECT_EQ(b->OutboundCount(), 1);
}

TEST(SonyxworkPoints, MultipleIncomingMarksNodeOutputsWhereSignalsMeet) {
  IRef<TkyxSonyxworkConnectionPointAcceptFunc> predicate = TkyxSonyxwork::MultipleIncoming();
  ASSERT_TRUE(predicate);
  // Every call returns the same shared object, so callers can fetch it anew without creating a
  // second predicate.
  EXPECT_EQ(TkyxSonyxwork::MultipleIncoming().get(), predicate.get());

  TkyxSonyxwork net;
  auto point = [&](uint32_t n, uint32_t p, TkyxSonyxworkConnectionPointConnectionType t) {
    return net.ConnectionPointForce(0, 0, n, p, t, false);
  };
  TkyxSonyxworkConnectionPointBase* src1 = point(SonyxworkIfc, 0, kyxqzcctInbound);
  TkyxSonyxworkConnectionPointBase* src2 = point(SonyxworkIfc, 1, kyxqzcctInbound);
  TkyxSonyxworkConnectionPointBase* dst = point(SonyxworkIfc, 9, kyxqzcctOutbound);
  // Mixer: two inputs.
  TkyxSonyxworkConnectionPointBase* mixIn0 = point(1, 0, kyxqzcctInbound);
  TkyxSonyxworkConnectionPointBase* mixIn1 = point(1, 1, kyxqzcctInbound);
  TkyxSonyxworkConnectionPointBase* mixOut = point(1, 2, kyxqzcctOutbound);
  // Sum: one input fed twice.
  TkyxSonyxworkConnectionPointBase* sumIn = point(2, 0, kyxqzcctInbound);
  TkyxSonyxworkConnectionPointBase* sumOut = point(2, 1, kyxqzcctOutbound);
  // Volume: one input fed once.
  TkyxSonyxworkConnectionPointBase* volIn = point(3, 0, kyxqzcctInbound);
  TkyxSonyxworkConnectionPointBase* volOut = point(3, 1, kyxqzcctOutbound);
  // A mixer whose output also receives: Source and Sink.
  TkyxSonyxworkConnectionPointBase* mix2In0 = point(4, 0, kyxqzcctInbound);
  // This second input is created but never connected, so only one connection reaches the inputs of
  // node 4.
  point(4, 1, kyxqzcctInbound);
  TkyxSonyxworkConnectionPointBase* mix2Out = point(4, 2, kyxqzcctOutbound);
  net.ConnectionAdd(src1, mixIn0, false);
  net.ConnectionAdd(src2, mixIn1, false);
  net.ConnectionAdd(src1, sumIn, false);
  net.ConnectionAdd(src2, sumIn, false);
  net.ConnectionAdd(src1, volIn, false);
  net.ConnectionAdd(src1, mix2In0, false);
  // Gives each of the four node outputs an outgoing connection, so all of them are Sources and
  // differ only in what reaches their nodes.
  for (TkyxSonyxworkConnectionPointBase* p : {mixOut, sumOut, volOut, mix2Out}) net.ConnectionAdd(p, dst, false);
  net.ConnectionAdd(src2, mix2Out, false);

  EXPECT_TRUE(predicate->Accept(mixOut));
  // Two connections that meet at a single input count just like two inputs fed once each. The
  // volume node receives one connection in all and is refused.
  EXPECT_TRUE(predicate->Accept(sumOut));
  EXPECT_FALSE(predicate->Accept(volOut));
  EXPECT_FALSE(predicate->Accept(mix2Out));
  EXPECT_FALSE(predicate->Accept(src1));       // an interface's own point
  EXPECT_FALSE(predicate->Accept(mixIn0));     // Sink only
  EXPECT_FALSE(predicate->Accept(nullptr));
}

// --- Random builds against an ordered model -----------------------------------------------------------

using SonyxworkModelComponentKey = std::tuple<int32_t, int32_t, uint32_t>;
using SonyxworkModelPointKey = std::tuple<int32_t, int32_t, uint32_t, uint32_t>;

// Drops the pin from a point key, leaving the key of the component that owns the point.
SonyxworkModelComponentKey SonyxworkModelComponentOf(const SonyxworkModelPointKey& AKey) {
  return {std::get<0>(AKey), std::get<1>(AKey), std::get<2>(AKey)};
}

TEST(SonyxworkRandomBuild, OrdersAndInvariantsMatchAnOrderedModel) {
  // The fixed seed makes every run build the same networks, so a failing round can be repeated.
  std::mt19937 rng(20261214);
  // The ids lie on both sides of the sign bit. A signed comparison would put 0x80000000 before 0
  // and so break the order expected from the model.
  const std::vector<uint32_t> nodeIds{0, 1, 2, 100, 0x7FFFFFFFu, 0x80000000u, 4294967293u, SonyxworkIfc};
  for (int round = 0; round < 60; ++round) {
    TkyxSonyxwork net;
    std::set<SonyxworkModelComponentKey> components;
    std::map<SonyxworkModelPointKey, TkyxSonyxworkConnectionPointConnectionType> points;
    // A set, because adding the same connection twice must leave one connection in the network.
    std::set<std::pair<SonyxworkModelPointKey, SonyxworkModelPointKey>> connections;
    auto randomKey = [&]() -> SonyxworkModelPointKey {
      // The device is -1, 0 or 1, plus 0 or 3, giving -1 to 4. With 2 interfaces, 8 node ids and 4
      // pins there are few enough keys for repeated ids to come up.
      return {static_cast<int32_t>(rng() % 3) - 1 + (rng() % 2 ? 3 : 0), static_cast<int32_t>(rng() % 2),
              nodeIds[rng() % nodeIds.size()], static_cast<uint32_t>(rng() % 4)};
    };
    for (int step = 0; step < 150; ++step) {
      const SonyxworkModelPointKey key = randomKey();
      auto [d, i, n, p] = key;
      if (d == -1) d = -2;  // -1 is the wildcard
      // Built from the corrected device number, since key still holds the wildcard; the model must
      // use the ids that were really passed to the network.
      const SonyxworkModelPointKey k{d, i, n, p};
      switch (rng() % 3) {
        case 0: {
          TkyxSonyxworkComponentBase* c = net.ComponentForce(d, i, n);
          EXPECT_EQ(c->DeviceIdGet(), d);
          EXPECT_EQ(c->NodeIdGet(), n);
          components.insert({d, i, n});
          break;
        }
        case 1: {
          const auto type = static_cast<TkyxSonyxworkConnectionPointConnectionType>(rng() % 2);
          const bool duplex = rng() % 4 == 0;
          // Recorded before it is known whether the call is refused. That is correct either way: a
          // refusal needs an existing point, whose component is then already in the model.
          components.insert({d, i, n});
          auto it = points.find(k);
          const bool refused = it != points.end() && it->second != type && !duplex;
          if (refused) {
            EXPECT_THROW(net.ConnectionPointForce(d, i, n, p, type, duplex), EkyxSonyxworkDuplexConnectivityException);
          } else {
            TkyxSonyxworkConnectionPointBase* point = net.ConnectionPointForce(d, i, n, p, type, duplex);
            EXPECT_EQ(point->PinIdGet(), p);
            // The model keeps the first type only. A later request for the other direction with
            // duplex allowed returns the point without changing its type.
            if (it == points.end()) points[k] = type;
          }
          break;
        }
        default: {
          if (points.size() < 2) break;
          // Both ends are drawn from all points, so from and to can be the same point. On an
          // interface such a connection is allowed; on a node it is refused.
          auto from = std::next(points.begin(), rng() % points.size())->first;
          auto to = std::next(points.begin(), rng() % points.size())->first;
          TkyxSonyxworkConnectionPointBase* f = net.ConnectionPointGet(std::get<0>(from), std::get<1>(from),
                                                                       std::get<2>(from), std::get<3>(from));
          TkyxSonyxworkConnectionPointBase* t =
              net.ConnectionPointGet(std::get<0>(to), std::get<1>(to), std::get<2>(to), std::get<3>(to));
          const bool self = SonyxworkModelComponentOf(from) == SonyxworkModelComponentOf(to) &&
                            std::get<2>(from) != SonyxworkIfc;
          if (self) {
            EXPECT_THROW(net.ConnectionAdd(f, t, false), EkyxSonyxworkInitializationException);
          } else {
            // insert reports whether the pair was new, which is the claim passed on as the last
            // argument of ConnectionAdd. A repeated pair is either added again with false, to no
            // effect, or with true, which must assert.
            const bool fresh = connections.insert({from, to}).second;
            if (fresh || rng() % 2)
              net.ConnectionAdd(f, t, fresh);
            else
              SonyxworkExpectAssertion([&] { net.ConnectionAdd(f, t, true); });
          }
          break;
        }
      }
    }

    // Components in (device, interface, node) order, node unsigned.
    ASSERT_EQ(net.ComponentCount(), static_cast<int32_t>(components.size()));
    int32_t index = 0;
    // The tuples in the set sort by device, interface and node, with the node compared as
    // unsigned, so walking the set gives the order the network has to show.
    for (const SonyxworkModelComponentKey& key : components) {
      TkyxSonyxworkComponentBase* c = net.ComponentByIndexGet(index++);
      EXPECT_EQ((SonyxworkModelComponentKey{c->DeviceIdGet(), c->InterfaceIdGet(), c->NodeIdGet()}), key);
      EXPECT_EQ(net.ComponentGet(std::get<0>(key), std::get<1>(key), std::get<2>(key)), c);
    }

    // Points in (component identity, pin) order; each in exactly the list of
    // its first type.
    ASSERT_EQ(net.ConnectionPointCount(), static_cast<int32_t>(points.size()));
    // Points are ordered by the address of their component and then by pin. Addresses are known
    // only at run time, so the expected order is collected here and sorted below.
    std::vector<std::pair<uintptr_t, uint32_t>> pointOrder;
    std::map<SonyxworkModelPointKey, TkyxSonyxworkConnectionPointBase*> pointOf;
    for (const auto& [key, type] : points) {
      TkyxSonyxworkConnectionPointBase* point =
          net.ConnectionPointGet(std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key));
      pointOf[key] = point;
      pointOrder.push_back({reinterpret_cast<uintptr_t>(point->ComponentGet()), point->PinIdGet()});
      TkyxSonyxworkComponent* c = SonyxworkComponentOf(point);
      EXPECT_TRUE(SonyxworkListHas(c->ConnectionPointsGet(type), point));
      EXPECT_FALSE(SonyxworkListHas(c->ConnectionPointsGet(kyxSonyxworkOpposite(type)), point));
    }
    std::sort(pointOrder.begin(), pointOrder.end());
    for (int32_t k = 0; k < net.ConnectionPointCount(); ++k) {
      TkyxSonyxworkConnectionPointBase* point = net.ConnectionPointByIndexGet(k);
      EXPECT_EQ(pointOrder[k], std::make_pair(reinterpret_cast<uintptr_t>(point->ComponentGet()), point->PinIdGet()));
    }
    // Adding up the per-type lists of all components must give exactly the number of points. Since
    // each point was found in its own list above, a surplus would mean an entry listed twice or
    // under a wrong component.
    int32_t listed = 0;
    for (int32_t k = 0; k < net.ComponentCount(); ++k)
      for (auto type : {kyxqzcctInbound, kyxqzcctOutbound})
        listed += net.ComponentByIndexGet(k)->ConnectionPoints_Count(type);
    EXPECT_EQ(listed, net.ConnectionPointCount());

    // Connections in (From identity, To identity) order, each in its points'
    // lists; flags and endpoints follow from the model's connections.
    ASSERT_EQ(net.ConnectionCount(), static_cast<int32_t>(connections.size()));
    std::vector<std::pair<uintptr_t, uintptr_t>> connectionOrder;
    std::map<TkyxSonyxworkConnectionPointBase*, std::pair<int, int>> degree;  // out, in
    for (const auto& [from, to] : connections) {
      connectionOrder.push_back(
          {reinterpret_cast<uintptr_t>(pointOf[from]), reinterpret_cast<uintptr_t>(pointOf[to])});
      // A connection from an interface pin to itself raises both numbers of that one pin.
      ++degree[pointOf[from]].first;
      ++degree[pointOf[to]].second;
    }
    std::sort(connectionOrder.begin(), connectionOrder.end());
    for (int32_t k = 0; k < net.ConnectionCount(); ++k) {
      auto* connection = static_cast<TkyxSonyxworkConnection*>(net.ConnectionGet(k));
      EXPECT_EQ(connectionOrder[k], std::make_pair(reinterpret_cast<uintptr_t>(connection->FromGet()),
                                                   reinterpret_cast<uintptr_t>(connection->To_Get())));
      // PointGet(Outbound) is the end where the connection starts, so the connection belongs in
      // that point's outgoing list; the Inbound end is treated the same way. A count of exactly 1
      // rules out both a missing and a doubled entry.
      auto& outs = connection->PointGet(kyxqzcctOutbound)->OutboundConnections();
      auto& ins = connection->PointGet(kyxqzcctInbound)->InboundConnections();
      EXPECT_EQ(std::count(outs.begin(), outs.end(), connection), 1);
      EXPECT_EQ(std::count(ins.begin(), ins.end(), connection), 1);
    }
    // Filled while walking the network's own point order, so it can be compared with the result of
    // EnumEndpoints without sorting.
    TkyxSonyxworkConnectionPoints expectedEndpoints;
    for (int32_t k = 0; k < net.ConnectionPointCount(); ++k) {
      TkyxSonyxworkConnectionPointBase* point = net.ConnectionPointByIndexGet(k);
      // operator[] creates the pair {0, 0} for a point without connections, which is what such a
      // point should report.
      const auto [outs, ins] = degree[point];
      EXPECT_EQ(point->OutboundCount(), outs);
      EXPECT_EQ(point->InboundCount(), ins);
      // True when exactly one direction is in use: (2, 0) and (0, 1) are endpoints, while (1, 1)
      // passes signals on and (0, 0) is unconnected.
      if ((outs > 0) != (ins > 0) && point->ComponentGet()->NodeIdGet() == SonyxworkIfc)
        expectedEndpoints.push_back(point);
    }
    EXPECT_EQ(net.EnumEndpoints({kyxqzccfSource, kyxqzccfSink}, -1, -1, SonyxworkIfc), expectedEndpoints);
  }
}

}  // namespace
}  // namespace kyx
