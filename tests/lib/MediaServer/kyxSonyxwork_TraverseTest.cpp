#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/MediaServer/kyxSonyxwork.h"
#include "tests/lib/MediaServer/kyxSonyxworkTestUtil.h"

namespace kyx {
namespace {

using SonyxworkTraverser = TkyxSonyxworkTraverse::_iTraverse;
using SonyxworkTraversePoint = TkyxSonyxworkConnectionPointBase;
using SonyxworkTraversePoints = TkyxSonyxworkConnectionPoints;
// Whether a walk from AStart in ADirection reaches ATarget.
bool SonyxworkTraverseMatch(SonyxworkTraversePoint* AStart, SonyxworkTraversePoint* ATarget,
                            TkyxSonyxworkConnectionPointConnectionType ADirection) {
  return TkyxSonyxworkTraverse::TraverseT<bool>(
      AStart, ADirection,
      TkyxSonyxworkTraverse::_tParam<bool>::_tFuncArg::Of(ATarget, &SonyxworkTraversePoint::Traverse_Match), false);
}

// A capture path of one interface: pins P0 and P1 (audio enters the
// filter) and P9 (it leaves); a volume node 1 (in 0, out 1) and a
// multiplexer node 2 (in 0, in 1, out 2):
//   P0 -> vol.in0 ; vol.out1 -> mux.in0 ; P1 -> mux.in1 ; mux.out2 -> P9
struct SonyxworkTraverseCapture {
  TkyxSonyxwork Net;
  SonyxworkTraversePoint* P0 = Net.ConnectionPointForce(0, 0, SonyxworkIfc, 0, kyxqzcctInbound, false);
  SonyxworkTraversePoint* P1 = Net.ConnectionPointForce(0, 0, SonyxworkIfc, 1, kyxqzcctInbound, false);
  SonyxworkTraversePoint* P9 = Net.ConnectionPointForce(0, 0, SonyxworkIfc, 9, kyxqzcctOutbound, false);
  SonyxworkTraversePoint* VolIn = Net.ConnectionPointForce(0, 0, 1, 0, kyxqzcctInbound, false);
  SonyxworkTraversePoint* VolOut = Net.ConnectionPointForce(0, 0, 1, 1, kyxqzcctOutbound, false);
  SonyxworkTraversePoint* MuxIn0 = Net.ConnectionPointForce(0, 0, 2, 0, kyxqzcctInbound, false);
  SonyxworkTraversePoint* MuxIn1 = Net.ConnectionPointForce(0, 0, 2, 1, kyxqzcctInbound, false);
  SonyxworkTraversePoint* MuxOut = Net.ConnectionPointForce(0, 0, 2, 2, kyxqzcctOutbound, false);

  SonyxworkTraverseCapture() {
    Net.ConnectionAdd(P0, VolIn, false);
    Net.ConnectionAdd(VolOut, MuxIn0, false);
    Net.ConnectionAdd(P1, MuxIn1, false);
    Net.ConnectionAdd(MuxOut, P9, false);
  }
};

// --- One step of the visitor walk ------------------------------------------------------------

TEST(SonyxworkTraverseStep, VisitsFarEndsOrCrossesTheComponent) {
  TkyxSonyxwork net;
  SonyxworkTraversePoint* a = net.ConnectionPointForce(0, 0, SonyxworkIfc, 0, kyxqzcctInbound, false);
  SonyxworkTraversePoint* n2in = net.ConnectionPointForce(0, 0, 2, 0, kyxqzcctInbound, false);
  SonyxworkTraversePoint* n1in = net.ConnectionPointForce(0, 0, 1, 0, kyxqzcctInbound, false);
  SonyxworkTraversePoint* n1out1 = net.ConnectionPointForce(0, 0, 1, 5, kyxqzcctOutbound, false);
  SonyxworkTraversePoint* n1out0 = net.ConnectionPointForce(0, 0, 1, 3, kyxqzcctOutbound, false);
  net.ConnectionAdd(a, n2in, false);
  net.ConnectionAdd(a, n1in, false);

  std::vector<SonyxworkTraversePoint*> visited;
  bool answer = false;
  IRef<SonyxworkTraverser> walk = TkyxSonyxworkTraverse::CoCreate(
      kyxqzcctOutbound, TkyxSonyxworkTraverse::_tFuncRef([&](SonyxworkTraverser* ATraverser, SonyxworkTraversePoint* ACP) {
        EXPECT_EQ(ATraverser->PStateGet()->CP, ACP);
        visited.push_back(ACP);
        return answer;
      }));
  ASSERT_EQ(walk->DirectionGet(), kyxqzcctOutbound);
  // Connections in the order they were made.
  EXPECT_FALSE(a->Traverse(walk.get()));
  EXPECT_EQ(visited, (SonyxworkTraversePoints{n2in, n1in}));
  answer = true;
  visited.clear();
  EXPECT_TRUE(a->Traverse(walk.get()));
  EXPECT_EQ(visited.size(), 2u);

  // A node's input without outgoing connections: the node's outputs, in
  // order of creation.
  visited.clear();
  EXPECT_TRUE(n1in->Traverse(walk.get()));
  EXPECT_EQ(visited, (SonyxworkTraversePoints{n1out1, n1out0}));

  // Ends: a point of the walking type without connections of the walking
  // role, a node without points of the walking type, and (against the flow)
  // an interface pin that nothing feeds.
  visited.clear();
  EXPECT_TRUE(n1out0->Traverse(walk.get()));
  EXPECT_TRUE(n2in->Traverse(walk.get()));
  IRef<SonyxworkTraverser> back = TkyxSonyxworkTraverse::CoCreate(
      kyxqzcctInbound, TkyxSonyxworkTraverse::_tFuncRef([&](SonyxworkTraverser*, SonyxworkTraversePoint* ACP) {
        visited.push_back(ACP);
        return false;
      }));
  EXPECT_TRUE(a->Traverse(back.get()));
  EXPECT_TRUE(visited.empty());
  // Against the flow from node 2's input: its connection leads to a.
  EXPECT_FALSE(n2in->Traverse(back.get()));
  EXPECT_EQ(visited, (SonyxworkTraversePoints{a}));
}

TEST(SonyxworkTraverseStep, LoopsAreRefusedAndCountsKept) {
  TkyxSonyxwork net;
  SonyxworkTraversePoint* a = net.ConnectionPointForce(0, 0, SonyxworkIfc, 0, kyxqzcctOutbound, false);
  SonyxworkTraversePoint* b = net.ConnectionPointForce(1, 0, SonyxworkIfc, 0, kyxqzcctInbound, false);
  SonyxworkTraversePoint* c = net.ConnectionPointForce(2, 0, SonyxworkIfc, 0, kyxqzcctInbound, false);
  net.ConnectionAdd(a, b, false);
  net.ConnectionAdd(b, a, false);
  net.ConnectionAdd(b, c, false);

  struct Seen {
    SonyxworkTraversePoint* CP;
    bool PrevGiven;
    int32_t Connected, Terminated;
    bool Result;
  };
  std::vector<Seen> seen;
  IRef<SonyxworkTraverser> walk = TkyxSonyxworkTraverse::CoCreate(
      kyxqzcctOutbound, TkyxSonyxworkTraverse::_tFuncRef([&](SonyxworkTraverser* ATraverser, SonyxworkTraversePoint* ACP) {
        TkyxSonyxworkTraverse::_PtState state = ATraverser->PStateGet();
        const bool result = ACP->Traverse(ATraverser);
        state->Terminated = ACP == c;
        seen.push_back({ACP, state->Prev != nullptr, state->CountConnected, state->CountTerminated, result});
        return result;
      }));
  EXPECT_TRUE(a->Traverse(walk.get()));
  // b, then a again (the start has no state, so it is not on the path yet),
  // whose step back to b is refused without a call; then c.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].CP, a);
  EXPECT_TRUE(seen[0].PrevGiven);
  EXPECT_EQ(seen[0].Connected, 0);
  EXPECT_FALSE(seen[0].Result);
  EXPECT_EQ(seen[1].CP, c);
  EXPECT_TRUE(seen[1].Result);  // an interface pin without outgoing connections ends the walk
  EXPECT_EQ(seen[2].CP, b);
  EXPECT_FALSE(seen[2].PrevGiven);
  EXPECT_EQ(seen[2].Connected, 2);
  EXPECT_EQ(seen[2].Terminated, 1);
  SonyxworkExpectAssertion([&] { walk->PStateGet(); });
}

TEST(SonyxworkTraverseStep, StateOperations) {
  TkyxSonyxwork net;
  SonyxworkTraversePoint* x = net.ConnectionPointForce(0, 0, 1, 0, kyxqzcctInbound, false);
  SonyxworkTraversePoint* y = net.ConnectionPointForce(0, 0, 1, 1, kyxqzcctOutbound, false);
  SonyxworkTraversePoint* z = net.ConnectionPointForce(0, 0, 2, 0, kyxqzcctInbound, false);
  TkyxSonyxworkTraverse::_tState s0(x, nullptr);
  TkyxSonyxworkTraverse::_tState s1(y, &s0);
  TkyxSonyxworkTraverse::_tState s2(z, &s1);
  TkyxSonyxworkTraverse::_tState s3(x, &s2);
  TkyxSonyxworkTraverse::_tState self(x, nullptr);
  EXPECT_FALSE(s0.IsInLoop());
  EXPECT_FALSE(s2.IsInLoop());
  EXPECT_TRUE(s3.IsInLoop());
  EXPECT_FALSE(self.IsInLoop());
  EXPECT_TRUE(s1.SameComponent(&s0));
  EXPECT_FALSE(s2.SameComponent(&s1));
  EXPECT_FALSE(s1.SameComponent(nullptr));
  EXPECT_FALSE(s0.ConnectionsTerminated());
  s0.CountConnected = 2;
  s0.CountTerminated = 1;
  EXPECT_FALSE(s0.ConnectionsTerminated());
  s0.CountTerminated = 2;
  EXPECT_TRUE(s0.ConnectionsTerminated());
}

TEST(SonyxworkTraverseStep, MisuseAndFailures) {
  SonyxworkTraverseCapture g;
  SonyxworkExpectAssertion([&] { g.P0->Traverse(nullptr); });
  SonyxworkExpectAssertion(
      [&] { TkyxSonyxworkTraverse::CoCreate(kyxqzcctInbound, TkyxSonyxworkTraverse::_tFuncRef()); });
  SonyxworkExpectAssertion(
      [&] { TkyxSonyxworkTraverse::CoCreate(kyxqzcctInbound, TkyxSonyxworkTraverse::_tFunc()); });
  SonyxworkExpectAssertion([&] {
    TkyxSonyxworkTraverse::CoCreateT<int>(kyxqzcctInbound, nullptr, TkyxSonyxworkTraverse::_tParam<int>::_tFuncArg());
  });
  SonyxworkExpectAssertion([&] { SonyxworkTraverseMatch(nullptr, g.P0, kyxqzcctOutbound); });
  IRef<SonyxworkTraverser> walk = TkyxSonyxworkTraverse::CoCreate(
      kyxqzcctOutbound, TkyxSonyxworkTraverse::_tFuncRef([&](SonyxworkTraverser* ATraverser, SonyxworkTraversePoint* ACP) {
        if (ACP == g.MuxIn0) throw std::runtime_error("visit failed");
        return ACP->Traverse(ATraverser);
      }));
  SonyxworkExpectAssertion([&] { walk->PStateGet(); });
  SonyxworkExpectAssertion([&] { walk->Traverse(nullptr); });
  // A visit function's exception ends the whole walk unchanged.
  try {
    g.P0->Traverse(walk.get());
    ADD_FAILURE() << "nothing raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "visit failed");
  }
  SonyxworkExpectAssertion([&] { walk->PStateGet(); });
}

// A receiver of visit calls as a method.
class SonyxworkTraverseRecorder : public TObject {
public:
  bool Visit(SonyxworkTraverser* ATraverser, SonyxworkTraversePoint* ACP) {
    Seen.push_back(ACP);
    return ACP->Traverse(ATraverser);
  }
  bool Count(SonyxworkTraverser* ATraverser, SonyxworkTraversePoint* ACP, int& AArg) {
    ++AArg;
    return ACP->Traverse(ATraverser);
  }
  SonyxworkTraversePoints Seen;
};

TEST(SonyxworkTraverseWalk, MethodAndTypedWalksFollowTheFlow) {
  SonyxworkTraverseCapture g;
  SonyxworkTraverseRecorder recorder;
  IRef<SonyxworkTraverser> walk = TkyxSonyxworkTraverse::CoCreate(
      kyxqzcctOutbound, TkyxSonyxworkTraverse::_tFunc::Of(&recorder, &SonyxworkTraverseRecorder::Visit));
  EXPECT_TRUE(g.P0->Traverse(walk.get()));
  EXPECT_EQ(recorder.Seen, (SonyxworkTraversePoints{g.VolIn, g.VolOut, g.MuxIn0, g.MuxOut, g.P9}));
  recorder.Seen.clear();
  IRef<SonyxworkTraverser> back = TkyxSonyxworkTraverse::CoCreate(
      kyxqzcctInbound, TkyxSonyxworkTraverse::_tFunc::Of(&recorder, &SonyxworkTraverseRecorder::Visit));
  EXPECT_TRUE(g.P9->Traverse(back.get()));
  EXPECT_EQ(recorder.Seen,
            (SonyxworkTraversePoints{g.MuxOut, g.MuxIn0, g.VolOut, g.VolIn, g.P0, g.MuxIn1, g.P1}));

  // The typed walk works on a copy of its start value.
  int start = 100;
  EXPECT_EQ(TkyxSonyxworkTraverse::TraverseT<int>(
                g.P9, kyxqzcctInbound,
                TkyxSonyxworkTraverse::_tParam<int>::_tFuncArg::Of(&recorder, &SonyxworkTraverseRecorder::Count), start),
            107);
  EXPECT_EQ(start, 100);
  int counter = 0;
  IRef<SonyxworkTraverser> typed = TkyxSonyxworkTraverse::CoCreateT<int>(
      kyxqzcctOutbound, &counter,
      TkyxSonyxworkTraverse::_tParam<int>::_tFuncArg::Of(&recorder, &SonyxworkTraverseRecorder::Count));
  g.P1->Traverse(typed.get());
  EXPECT_EQ(counter, 3);  // mux.in1, mux.out2, P9
}

TEST(SonyxworkTraverseWalk, MatchFindsReachablePointsOnly) {
  SonyxworkTraverseCapture g;
  EXPECT_TRUE(SonyxworkTraverseMatch(g.P0, g.P9, kyxqzcctOutbound));
  EXPECT_TRUE(SonyxworkTraverseMatch(g.P9, g.P0, kyxqzcctInbound));
  EXPECT_FALSE(SonyxworkTraverseMatch(g.P9, g.P0, kyxqzcctOutbound));
  EXPECT_FALSE(SonyxworkTraverseMatch(g.P0, g.P1, kyxqzcctOutbound));
  EXPECT_FALSE(SonyxworkTraverseMatch(g.P0, g.MuxIn1, kyxqzcctOutbound));
  EXPECT_TRUE(SonyxworkTraverseMatch(g.MuxIn1, g.MuxOut, kyxqzcctOutbound));
  // The start is never visited itself: it matches only through a way back.
  EXPECT_FALSE(SonyxworkTraverseMatch(g.P0, g.P0, kyxqzcctOutbound));
  g.Net.ConnectionAdd(g.P9, g.P0, false);
  EXPECT_TRUE(SonyxworkTraverseMatch(g.P0, g.P0, kyxqzcctOutbound));
  EXPECT_TRUE(SonyxworkTraverseMatch(g.P9, g.P1, kyxqzcctInbound));
}

// --- Random graphs with cycles ----------------------------------------------------------------

// Two interfaces of a few pins each and topology nodes of one or two inputs
// and zero to two outputs. Well formed: node inputs only receive and node
// outputs only send; interface pins do either. Otherwise connections are
// made between any two points.
struct SonyxworkTraverseRandomGraph {
  TkyxSonyxwork Net;
  SonyxworkTraversePoints Points;

  SonyxworkTraverseRandomGraph(std::mt19937& ARng, bool AWellFormed, int AConnections) {
    SonyxworkTraversePoints senders, receivers;
    for (int32_t d = 0; d < 2; ++d) {
      for (uint32_t p = 0; p < 3; ++p) {
        auto* pin = Net.ConnectionPointForce(d, 0, SonyxworkIfc, p,
                                             static_cast<TkyxSonyxworkConnectionPointConnectionType>(ARng() % 2), false);
        Points.push_back(pin);
        senders.push_back(pin);
        receivers.push_back(pin);
      }
      for (uint32_t n = 0; n < 3; ++n) {
        const uint32_t inputs = 1 + ARng() % 2, outputs = ARng() % 3;
        for (uint32_t p = 0; p < inputs + outputs; ++p) {
          auto* point = Net.ConnectionPointForce(d, 0, n, p, p < inputs ? kyxqzcctInbound : kyxqzcctOutbound, false);
          Points.push_back(point);
          (p < inputs ? receivers : senders).push_back(point);
        }
      }
    }
    for (int k = 0; k < AConnections; ++k) {
      SonyxworkTraversePoint* from = AWellFormed ? senders[ARng() % senders.size()] : Points[ARng() % Points.size()];
      SonyxworkTraversePoint* to = AWellFormed ? receivers[ARng() % receivers.size()] : Points[ARng() % Points.size()];
      if (from->ComponentGet() == to->ComponentGet() && to->ComponentGet()->IsFunction()) continue;
      Net.ConnectionAdd(from, to, false);
    }
  }
};

const TkyxSonyxworkConnectionPoint::TConnections& SonyxworkTraverseConnections(
    SonyxworkTraversePoint* APoint, TkyxSonyxworkConnectionPointConnectionType ARole) {
  return static_cast<TkyxSonyxworkConnectionPoint*>(APoint)->ConnectionsGet(ARole);
}

// The points one step of the visitor walk leads to from APoint.
SonyxworkTraversePoints SonyxworkTraverseStepTargets(SonyxworkTraversePoint* APoint,
                                                     TkyxSonyxworkConnectionPointConnectionType ADir) {
  SonyxworkTraversePoints result;
  for (TkyxSonyxworkConnection* c : SonyxworkTraverseConnections(APoint, ADir))
    result.push_back(c->PointGet(kyxSonyxworkOpposite(ADir)));
  if (!result.empty()) return result;
  const auto& side = SonyxworkComponentOf(APoint)->ConnectionPointsGet(ADir);
  if (std::find(side.begin(), side.end(), APoint) != side.end()) return result;
  return SonyxworkTraversePoints(side.begin(), side.end());
}

// Breadth-first closure of the step relation from the start's neighbours.
std::set<SonyxworkTraversePoint*> SonyxworkTraverseReachable(SonyxworkTraversePoint* AStart,
                                                             TkyxSonyxworkConnectionPointConnectionType ADir) {
  std::set<SonyxworkTraversePoint*> seen;
  std::deque<SonyxworkTraversePoint*> queue;
  for (SonyxworkTraversePoint* p : SonyxworkTraverseStepTargets(AStart, ADir))
    if (seen.insert(p).second) queue.push_back(p);
  while (!queue.empty()) {
    SonyxworkTraversePoint* p = queue.front();
    queue.pop_front();
    for (SonyxworkTraversePoint* q : SonyxworkTraverseStepTargets(p, ADir))
      if (seen.insert(q).second) queue.push_back(q);
  }
  return seen;
}

TEST(SonyxworkTraverseRandom, MatchAgreesWithBreadthFirstReachability) {
  std::mt19937 rng(4711);
  int reachable = 0, unreachable = 0;
  for (int round = 0; round < 120; ++round) {
    SonyxworkTraverseRandomGraph g(rng, round % 2 == 0, 14);
    for (auto dir : {kyxqzcctInbound, kyxqzcctOutbound})
      for (SonyxworkTraversePoint* start : g.Points) {
        const std::set<SonyxworkTraversePoint*> expected = SonyxworkTraverseReachable(start, dir);
        for (SonyxworkTraversePoint* target : g.Points) {
          const bool found = SonyxworkTraverseMatch(start, target, dir);
          ASSERT_EQ(found, expected.count(target) != 0) << "round " << round << " dir " << int(dir);
          (found ? reachable : unreachable)++;
        }
      }
  }
  // Both answers occur often enough to mean something.
  EXPECT_GT(reachable, 5000);
  EXPECT_GT(unreachable, 5000);
}

// --- Path-endpoint search ----------------------------------------------------------------------

TEST(SonyxworkTraverseEndpoints, OneStepAndFarEnds) {
  SonyxworkTraverseCapture g;
  // One step from a node's output against the flow: the node's inputs.
  EXPECT_EQ(g.MuxOut->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 1, nullptr),
            (SonyxworkTraversePoints{g.MuxIn0, g.MuxIn1}));
  EXPECT_EQ(g.P9->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 1, nullptr), (SonyxworkTraversePoints{g.MuxOut}));
  EXPECT_EQ(g.MuxIn0->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 1, nullptr), (SonyxworkTraversePoints{g.VolOut}));
  // Unbounded: the pins at the far ends, each once.
  for (int32_t unbounded : {0, -5}) {
    EXPECT_EQ(g.MuxOut->EnumPathsEndpoints(kyxqzcctInbound, nullptr, unbounded, nullptr),
              (SonyxworkTraversePoints{g.P0, g.P1}));
    EXPECT_EQ(g.P9->EnumPathsEndpoints(kyxqzcctInbound, nullptr, unbounded, nullptr),
              (SonyxworkTraversePoints{g.P0, g.P1}));
  }
  EXPECT_EQ(g.P0->EnumPathsEndpoints(kyxqzcctOutbound, nullptr, 0, nullptr), (SonyxworkTraversePoints{g.P9}));
  // Bounded: a connection is one step, and so is crossing the start's node.
  EXPECT_EQ(g.P9->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 2, nullptr),
            (SonyxworkTraversePoints{g.VolOut, g.P1}));
  EXPECT_EQ(g.P9->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 3, nullptr), (SonyxworkTraversePoints{g.P0, g.P1}));
  EXPECT_EQ(g.MuxOut->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 2, nullptr),
            (SonyxworkTraversePoints{g.VolOut, g.P1}));
  // A start that is an end itself gives nothing.
  EXPECT_TRUE(g.P0->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 0, nullptr).empty());
  EXPECT_TRUE(g.P9->EnumPathsEndpoints(kyxqzcctOutbound, nullptr, 0, nullptr).empty());

  // Two paths to the same pin: it is listed once.
  g.Net.ConnectionAdd(g.P1, g.VolIn, false);
  EXPECT_EQ(g.P9->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 0, nullptr), (SonyxworkTraversePoints{g.P0, g.P1}));
}

TEST(SonyxworkTraverseEndpoints, EndpointTestStopsWhereAFilterOnlyRemoves) {
  SonyxworkTraverseCapture g;
  auto accepting = [](SonyxworkTraversePoint* APoint) {
    return TkyxSonyxworkConnectionPointFilter::Accept(TkyxSonyxworkConnectionPointFilter::_tAcceptFuncImpl_Ref::_tImpl(
        [APoint](SonyxworkTraversePoint* const& ACP) { return ACP == APoint; }));
  };
  IRef<TkyxSonyxworkConnectionPointAcceptFunc> isVolOut = accepting(g.VolOut);
  IRef<TkyxSonyxworkConnectionPointAcceptFunc> isP1 = accepting(g.P1);
  EXPECT_EQ(g.P9->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 0, isVolOut.get()),
            (SonyxworkTraversePoints{g.VolOut, g.P1}));
  EXPECT_TRUE(g.P9->EnumPathsEndpoints(kyxqzcctInbound, isVolOut.get(), 0, nullptr).empty());
  EXPECT_EQ(g.P9->EnumPathsEndpoints(kyxqzcctInbound, isP1.get(), 0, nullptr), (SonyxworkTraversePoints{g.P1}));
  EXPECT_EQ(g.P9->EnumPathsEndpoints(kyxqzcctInbound, isP1.get(), 0, isVolOut.get()),
            (SonyxworkTraversePoints{g.P1}));
  // The shared predicate as endpoint test: the multiplexer's output is where
  // the search from the pin stops.
  EXPECT_EQ(g.P9->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 0, TkyxSonyxwork::MultipleIncoming().get()),
            (SonyxworkTraversePoints{g.MuxOut}));
}

TEST(SonyxworkTraverseEndpoints, CycleThroughInterfacePinsEndsOnItsBranch) {
  // Pins allowed both ways can close a cycle without any node on it.
  TkyxSonyxwork net;
  SonyxworkTraversePoint* a = net.ConnectionPointForce(0, 0, SonyxworkIfc, 0, kyxqzcctOutbound, true);
  SonyxworkTraversePoint* b = net.ConnectionPointForce(1, 0, SonyxworkIfc, 0, kyxqzcctInbound, true);
  SonyxworkTraversePoint* c = net.ConnectionPointForce(2, 0, SonyxworkIfc, 0, kyxqzcctInbound, true);
  SonyxworkTraversePoint* d = net.ConnectionPointForce(3, 0, SonyxworkIfc, 0, kyxqzcctInbound, true);
  EXPECT_EQ(net.ConnectionPointForce(1, 0, SonyxworkIfc, 0, kyxqzcctOutbound, true), b);
  net.ConnectionAdd(a, b, false);
  net.ConnectionAdd(b, c, false);
  net.ConnectionAdd(c, b, false);
  // b <-> c closes a cycle off the start: the search ends there, with no end.
  EXPECT_TRUE(a->EnumPathsEndpoints(kyxqzcctOutbound, nullptr, 0, nullptr).empty());
  net.ConnectionAdd(c, d, false);
  EXPECT_EQ(a->EnumPathsEndpoints(kyxqzcctOutbound, nullptr, 0, nullptr), (SonyxworkTraversePoints{d}));
  EXPECT_EQ(c->EnumPathsEndpoints(kyxqzcctOutbound, nullptr, 0, nullptr), (SonyxworkTraversePoints{d}));
  // A cycle back to the start.
  net.ConnectionAdd(c, a, false);
  EXPECT_EQ(a->EnumPathsEndpoints(kyxqzcctOutbound, nullptr, 0, nullptr), (SonyxworkTraversePoints{d}));
  EXPECT_TRUE(d->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 0, nullptr).empty());
  // Bounded searches stop by length; coming round the cycle at the bound
  // makes neither b nor the start an end.
  EXPECT_EQ(a->EnumPathsEndpoints(kyxqzcctOutbound, nullptr, 1, nullptr), (SonyxworkTraversePoints{b}));
  EXPECT_EQ(a->EnumPathsEndpoints(kyxqzcctOutbound, nullptr, 2, nullptr), (SonyxworkTraversePoints{c}));
  EXPECT_EQ(a->EnumPathsEndpoints(kyxqzcctOutbound, nullptr, 3, nullptr), (SonyxworkTraversePoints{d}));
  // The visitor walk on the same cycle ends as well.
  EXPECT_TRUE(SonyxworkTraverseMatch(a, d, kyxqzcctOutbound));
  EXPECT_FALSE(SonyxworkTraverseMatch(d, a, kyxqzcctOutbound));
}

// A point where the search ends: no connection of the walking role leads on
// and no node can be crossed.
bool SonyxworkTraverseIsTerminal(SonyxworkTraversePoint* APoint, TkyxSonyxworkConnectionPointConnectionType ADir) {
  if (APoint->ConnectionCountGet(ADir) != 0) return false;
  const TkyxSonyxworkComponentBase* c = APoint->ComponentGet();
  return c->IsAggregate() || c->ConnectionPoints_Count(ADir) == 0;
}

TEST(SonyxworkTraverseRandom, UnboundedSearchFindsEveryReachableEnd) {
  std::mt19937 rng(90210);
  size_t found = 0;
  for (int round = 0; round < 150; ++round) {
    SonyxworkTraverseRandomGraph g(rng, true, 16);
    for (auto dir : {kyxqzcctInbound, kyxqzcctOutbound})
      for (SonyxworkTraversePoint* start : g.Points) {
        const SonyxworkTraversePoints result = start->EnumPathsEndpoints(dir, nullptr, 0, nullptr);
        std::set<SonyxworkTraversePoint*> expected;
        if (!SonyxworkTraverseIsTerminal(start, dir)) {
          // Breadth first over the search's moves: the far end of a
          // connection, else a crossing of a node that has points of the type.
          std::set<SonyxworkTraversePoint*> seen{start};
          std::deque<SonyxworkTraversePoint*> queue{start};
          while (!queue.empty()) {
            SonyxworkTraversePoint* p = queue.front();
            queue.pop_front();
            SonyxworkTraversePoints next;
            for (TkyxSonyxworkConnection* c : SonyxworkTraverseConnections(p, dir))
              next.push_back(c->PointGet(kyxSonyxworkOpposite(dir)));
            if (next.empty()) {
              const auto& side = SonyxworkComponentOf(p)->ConnectionPointsGet(dir);
              next.assign(side.begin(), side.end());
            }
            for (SonyxworkTraversePoint* q : next) {
              if (SonyxworkTraverseIsTerminal(q, dir)) expected.insert(q);
              else if (seen.insert(q).second) queue.push_back(q);
            }
          }
        }
        expected.erase(start);
        const std::set<SonyxworkTraversePoint*> got(result.begin(), result.end());
        ASSERT_EQ(got.size(), result.size()) << "a point listed twice";
        ASSERT_EQ(got, expected) << "round " << round;
        found += result.size();
        // A bound longer than any simple path changes nothing.
        ASSERT_EQ(start->EnumPathsEndpoints(dir, nullptr, 1000, nullptr), result);
        // The filter keeps the order of what it keeps.
        IRef<TkyxSonyxworkConnectionPointAcceptFunc> even = TkyxSonyxworkConnectionPointFilter::Accept(
            TkyxSonyxworkConnectionPointFilter::_tAcceptFuncImpl_Ref::_tImpl(
                [](SonyxworkTraversePoint* const& ACP) { return ACP->PinIdGet() % 2 == 0; }));
        SonyxworkTraversePoints kept;
        for (SonyxworkTraversePoint* p : result)
          if (p->PinIdGet() % 2 == 0) kept.push_back(p);
        ASSERT_EQ(start->EnumPathsEndpoints(dir, even.get(), 0, nullptr), kept);
      }
  }
  EXPECT_GT(found, 1000u);
}

TEST(SonyxworkTraverseRandom, LengthOneIsTheSingleStep) {
  std::mt19937 rng(31337);
  for (int round = 0; round < 100; ++round) {
    SonyxworkTraverseRandomGraph g(rng, round % 2 == 0, 14);
    for (auto dir : {kyxqzcctInbound, kyxqzcctOutbound})
      for (SonyxworkTraversePoint* start : g.Points) {
        if (SonyxworkTraverseIsTerminal(start, dir)) {
          EXPECT_TRUE(start->EnumPathsEndpoints(dir, nullptr, 1, nullptr).empty());
          continue;
        }
        SonyxworkTraversePoints step;
        for (TkyxSonyxworkConnection* c : SonyxworkTraverseConnections(start, dir))
          step.push_back(c->PointGet(kyxSonyxworkOpposite(dir)));
        if (step.empty()) {
          const auto& side = SonyxworkComponentOf(start)->ConnectionPointsGet(dir);
          step.assign(side.begin(), side.end());
        }
        SonyxworkTraversePoints unique;
        for (SonyxworkTraversePoint* p : step)
          if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
        // The start is never an end, even where a connection leads back to it.
        unique.erase(std::remove(unique.begin(), unique.end(), start), unique.end());
        ASSERT_EQ(start->EnumPathsEndpoints(dir, nullptr, 1, nullptr), unique) << "round " << round;
      }
  }
}

}  // namespace
}  // namespace kyx
