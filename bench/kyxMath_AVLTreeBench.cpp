// Throughput of the AVL tree of doubles: filling and emptying a tree, and the
// running-window step (take the oldest sample's node out, put the newest in,
// read the maximum) for which the tree exists.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "lib/Math/kyxMath_AVLTree.h"

namespace {

using kyx::TkyxAVLTree_Double;

std::vector<double> RandomSamples(size_t ACount) {
  std::mt19937_64 rng(12345);
  std::normal_distribution<double> dist(0.0, 1.0);
  std::vector<double> v(ACount);
  for (double& x : v) x = dist(rng);
  return v;
}

// One iteration inserts every entry and removes every entry again, in a
// shuffled order; items are single insertions and removals. Each iteration
// takes fresh values from a large pool, so that the branch predictor cannot
// learn one repeated sequence of comparisons.
void BM_AVLTree_InsertRemoveAll(benchmark::State& state) {
  const auto capacity = static_cast<int32_t>(state.range(0));
  const std::vector<double> samples = RandomSamples(size_t(1) << 20);
  size_t offset = 0;
  std::vector<int32_t> removeOrder(static_cast<size_t>(capacity));
  for (int32_t i = 0; i < capacity; ++i) removeOrder[static_cast<size_t>(i)] = i;
  std::shuffle(removeOrder.begin(), removeOrder.end(), std::mt19937(7));
  TkyxAVLTree_Double tree;
  tree.Create(capacity);
  for (auto _ : state) {
    for (int32_t i = 0; i < capacity; ++i) {
      auto* e = tree.PEntryAt(i);
      e->Value = samples[offset++ & (samples.size() - 1)];
      tree.Add(e);
    }
    for (int32_t i : removeOrder) tree.Remove(tree.PEntryAt(i));
    benchmark::DoNotOptimize(tree.PRoot());
  }
  state.SetItemsProcessed(state.iterations() * capacity * 2);
}
BENCHMARK(BM_AVLTree_InsertRemoveAll)->Arg(64)->Arg(1024)->Arg(16384)->Arg(262144);

// One item is one sample through a running window of the given size:
// remove the oldest node, refill it, add it, read the maximum.
void BM_AVLTree_RunningWindowMax(benchmark::State& state) {
  const auto window = static_cast<int32_t>(state.range(0));
  const std::vector<double> samples = RandomSamples(1 << 16);
  TkyxAVLTree_Double tree;
  tree.Create(window);
  for (int32_t i = 0; i < window; ++i) {
    auto* e = tree.PEntryAt(i);
    e->Value = samples[static_cast<size_t>(i) % samples.size()];
    tree.Add(e);
  }
  size_t n = 0;
  int32_t slot = 0;
  for (auto _ : state) {
    auto* e = tree.PEntryAt(slot);
    tree.Remove(e);
    e->Value = samples[n++ & (samples.size() - 1)];
    tree.Add(e);
    benchmark::DoNotOptimize(tree.Max()->Value);
    if (++slot == window) slot = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AVLTree_RunningWindowMax)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace
