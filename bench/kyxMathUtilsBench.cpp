// The cost of the double-vector kernels that the analysis calls per block
// (products, magnitudes, the guarded quotient, the energy decay curve), and
// of building and evaluating a small operator tree, cached and not.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "lib/Math/kyxMathUtils.h"

namespace {

using namespace kyx;

// Times array kernels and a small expression tree with Google Benchmark. Inputs come from a
// generator with a fixed seed, so every run measures the same numbers in [-1, 1). The kernel cases
// fill their inputs and size the result before the timed loop, then overwrite that result in each
// pass, so allocation stays out of the figures. The tree cases work through expression objects
// instead: one makes its operands inside the loop, the other makes them once and evaluates a first
// tree before timing starts.
std::vector<double> Noise(size_t ACount, uint64_t ASeed) {
  std::mt19937_64 rng(ASeed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> s(ACount);
  for (double& x : s) x = dist(rng);
  return s;
}

// Items are elements.
void BM_Multiply_Buffer(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<double> a = Noise(n, 1), b = Noise(n, 2), r(n);
  for (auto _ : state) {
    TkyxExpression_Multiply_VectorOfDouble::Calculate_Buffer(a.data(), b.data(), r.data(), n);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// The three arrays take 24 KiB together at 1024 elements and 1.5 MiB at 65536, so the two sizes
// load the memory caches differently.
BENCHMARK(BM_Multiply_Buffer)->Arg(1024)->Arg(65536);

void BM_ComplexMagnitude_Buffer(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  // Two doubles per complex element: n = 65536 needs 131072 of them. The cast below relies on
  // TkyxComplexRecord being exactly two adjacent doubles.
  std::vector<double> parts = Noise(2 * static_cast<size_t>(n), 3);
  std::vector<double> r(n);
  const auto* z = reinterpret_cast<const TkyxComplexRecord*>(parts.data());
  for (auto _ : state) {
    TkyxExpression_ComplexMagnitude_VectorOfDouble::Calculate_Buffer(z, r.data(), n);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ComplexMagnitude_Buffer)->Arg(1024)->Arg(65536);

void BM_ComplexArg_Buffer(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<double> parts = Noise(2 * static_cast<size_t>(n), 4);
  std::vector<double> r(n);
  const auto* z = reinterpret_cast<const TkyxComplexRecord*>(parts.data());
  for (auto _ : state) {
    TkyxExpression_ComplexArg_VectorOfDouble::Calculate_Buffer(z, r.data(), n);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ComplexArg_Buffer)->Arg(65536);

void BM_Divide_Buffer_Safe(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  // The divisors lie on both sides of zero and can be very small, but an exact zero is improbable,
  // so the timing reflects ordinary quotients.
  std::vector<double> a = Noise(n, 5), b = Noise(n, 6), r(n);
  for (auto _ : state) {
    TkyxExpression_Divide_VectorOfDouble::Calculate_Buffer_Safe(a.data(), b.data(), r.data(), n);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Divide_Buffer_Safe)->Arg(65536);

// A reverberation-time band: one second at 48 kHz.
void BM_EDC_Buffer(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<double> x = Noise(n, 7), r(n);
  for (auto _ : state) {
    TkyxExpression_EDC_VectorOfDouble::Calculate_Buffer(x.data(), r.data(), n, true);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EDC_Buffer)->Arg(48000);

void BM_FindPeaks_Buffer(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  std::vector<double> x = Noise(n, 8);
  // Integer division gives 21845 slots for 65536 samples. The kernel is told this capacity
  // separately from the pointer, so both must come from the same vector.
  std::vector<uint32_t> peaks(n / 3);
  for (auto _ : state) {
    uint32_t count = 0;
    TkyxExpression_FindPeaks_VectorOfCardinal::Calculate_Buffer(x.data(), n, peaks.data(),
                                                                static_cast<uint32_t>(peaks.size()), count, 1, 0.0);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FindPeaks_Buffer)->Arg(65536);

// Building and evaluating EDC{Normalized}(Multiply(x, y) + 1) on new data
// every time: operator registration, cache store and kernels together.
void BM_Tree_Evaluate(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<double> a = Noise(n, 9), b = Noise(n, 10);
  for (auto _ : state) {
    // Creating the vectors and assignments is part of the measured time. The numbers in a and b
    // repeat in each pass; the objects holding them are new.
    IRef<IkyxExpression_VectorOfDouble> x = TkyxExpression_VectorOfDouble::Assign("x", TkyxVectorOfDouble::CoCreate(a));
    IRef<IkyxExpression_VectorOfDouble> y = TkyxExpression_VectorOfDouble::Assign("y", TkyxVectorOfDouble::CoCreate(b));
    // Built from the inside out: operands 0.5 and -0.5 give -0.25, then 0.75 after the addition,
    // and the decay curve runs over those sums.
    IRef<IkyxExpression_VectorOfDouble> tree =
        TkyxExpression_EDC_VectorOfDouble::CoCreate(TkyxExpression_AddScalar_VectorOfDouble::CoCreate(
                                                        1.0, TkyxExpression_Multiply_VectorOfDouble::CoCreate({x, y})),
                                                    true);
    benchmark::DoNotOptimize(tree->ValueGet().get());
  }
  // An element counts once per tree, not once per operator.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Tree_Evaluate)->Arg(4096);

// The same tree built again over the same data: the value comes from the
// cache, so this is the price of building and looking up.
void BM_Tree_CacheHit(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  // Both operands must be created outside the loop, because new assignments in each pass would
  // give the tree a new identity and miss the cache.
  IRef<IkyxExpression_VectorOfDouble> x =
      TkyxExpression_VectorOfDouble::Assign("x", TkyxVectorOfDouble::CoCreate(Noise(n, 11)));
  IRef<IkyxExpression_VectorOfDouble> y =
      TkyxExpression_VectorOfDouble::Assign("y", TkyxVectorOfDouble::CoCreate(Noise(n, 12)));
  const auto build = [&] {
    return TkyxExpression_EDC_VectorOfDouble::CoCreate(
        TkyxExpression_AddScalar_VectorOfDouble::CoCreate(1.0,
                                                          TkyxExpression_Multiply_VectorOfDouble::CoCreate({x, y})),
        true);
  };
  // Held until the function ends, so that the cached value stays available to the later trees.
  IRef<IkyxExpression_VectorOfDouble> first = build();
  // Computes and stores the value before timing, so the first timed pass already finds it.
  first->ValueGet();
  // The temporary tree is also released in each pass, so its destruction is included in the time.
  for (auto _ : state) benchmark::DoNotOptimize(build()->ValueGet().get());
}
BENCHMARK(BM_Tree_CacheHit)->Arg(4096);

}  // namespace
