// The media network of one device as the endpoint synchronization builds
// it: 4 interfaces of 10 pins and 12 topology nodes each, every point forced,
// every connection added, then the endpoint enumeration. Time per device.
//
// Anchor: the same keys (points and connections) inserted into ordered maps,
// the plain container a network could have been.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/MediaServer/kyxSonyxwork.h"

namespace {

using namespace kyx;

constexpr int32_t kSonyxworkBenchInterfaces = 4;
constexpr uint32_t kSonyxworkBenchIfc = kyxSonyxworkNodeIdInterface;

struct SonyxworkBenchPoint {
  int32_t Interface;
  uint32_t Node, Pin;
  TkyxSonyxworkConnectionPointConnectionType Type;
};
struct SonyxworkBenchConnection {
  SonyxworkBenchPoint From, To;
};

// Per interface: pins 0-4 take audio in, 5-9 give it out; four chains of
// three nodes (in pin 0, out pin 1) run from pin k to pin 5 + k; the last
// chain's last node mixes in pin 4 as a second input (pin 2), and pin 9 is
// fed by the first chain too. Pin 5 of each interface feeds pin 3 of the
// next, as a wave filter feeds its topology filter.
std::vector<SonyxworkBenchConnection> SonyxworkBenchDevice() {
  std::vector<SonyxworkBenchConnection> result;
  for (int32_t i = 0; i < kSonyxworkBenchInterfaces; ++i) {
    auto pin = [&](uint32_t p) {
      return SonyxworkBenchPoint{i, kSonyxworkBenchIfc, p, p < 5 ? kyxqzcctInbound : kyxqzcctOutbound};
    };
    auto nodeIn = [&](uint32_t n, uint32_t p) { return SonyxworkBenchPoint{i, n, p, kyxqzcctInbound}; };
    auto nodeOut = [&](uint32_t n) { return SonyxworkBenchPoint{i, n, 1, kyxqzcctOutbound}; };
    for (uint32_t chain = 0; chain < 4; ++chain) {
      const uint32_t first = 3 * chain;
      result.push_back({pin(chain), nodeIn(first, 0)});
      result.push_back({nodeOut(first), nodeIn(first + 1, 0)});
      result.push_back({nodeOut(first + 1), nodeIn(first + 2, 0)});
      result.push_back({nodeOut(first + 2), pin(5 + chain)});
    }
    result.push_back({pin(4), nodeIn(11, 2)});
    result.push_back({nodeOut(2), pin(9)});
    if (i + 1 < kSonyxworkBenchInterfaces)
      result.push_back({pin(5), SonyxworkBenchPoint{i + 1, kSonyxworkBenchIfc, 3, kyxqzcctInbound}});
  }
  return result;
}

TkyxSonyxworkConnectionPointBase* SonyxworkBenchForce(TkyxSonyxwork& ANet, const SonyxworkBenchPoint& APoint) {
  return ANet.ConnectionPointForce(0, APoint.Interface, APoint.Node, APoint.Pin, APoint.Type, false);
}

void BM_Sonyxwork_DeviceBuildAndEndpoints(benchmark::State& state) {
  const std::vector<SonyxworkBenchConnection> device = SonyxworkBenchDevice();
  size_t endpoints = 0;
  for (auto _ : state) {
    TkyxSonyxwork net;
    // Interfaces first with their pins, then the nodes, as the tree is walked.
    for (int32_t i = 0; i < kSonyxworkBenchInterfaces; ++i) {
      for (uint32_t p = 0; p < 10; ++p)
        net.ConnectionPointForce(0, i, kSonyxworkBenchIfc, p, p < 5 ? kyxqzcctInbound : kyxqzcctOutbound, false);
      for (uint32_t n = 0; n < 12; ++n) net.ComponentForce(0, i, n);
    }
    for (const SonyxworkBenchConnection& c : device)
      net.ConnectionAdd(SonyxworkBenchForce(net, c.From), SonyxworkBenchForce(net, c.To), false);
    TkyxSonyxworkConnectionPoints found =
        net.EnumEndpoints({kyxqzccfSource, kyxqzccfSink}, -1, -1, kSonyxworkBenchIfc);
    endpoints = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["endpoints"] = static_cast<double>(endpoints);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sonyxwork_DeviceBuildAndEndpoints);

void BM_SonyxworkAnchor_OrderedMapBuild(benchmark::State& state) {
  using Key = std::tuple<int32_t, int32_t, uint32_t, uint32_t>;
  const std::vector<SonyxworkBenchConnection> device = SonyxworkBenchDevice();
  auto key = [](const SonyxworkBenchPoint& p) { return Key{0, p.Interface, p.Node, p.Pin}; };
  for (auto _ : state) {
    std::map<Key, TkyxSonyxworkConnectionPointConnectionType> points;
    std::set<std::pair<Key, Key>> connections;
    for (int32_t i = 0; i < kSonyxworkBenchInterfaces; ++i)
      for (uint32_t p = 0; p < 10; ++p)
        points.emplace(Key{0, i, kSonyxworkBenchIfc, p}, p < 5 ? kyxqzcctInbound : kyxqzcctOutbound);
    for (const SonyxworkBenchConnection& c : device) {
      points.emplace(key(c.From), c.From.Type);
      points.emplace(key(c.To), c.To.Type);
      connections.emplace(key(c.From), key(c.To));
    }
    benchmark::DoNotOptimize(connections.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SonyxworkAnchor_OrderedMapBuild);

}  // namespace
