// The expression cache with 10,000 live entries: a lookup by cache id, and
// building an operator equal to a cached one, evaluating it (a cache hit)
// and releasing it. The yardstick of the lookup is a hash map of the same
// ids under a mutex, probed in the same order: a hit should cost at most
// twice that.

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/Math/kyxMath_Expressions.h"
#include "platform/rtl/Format.h"

namespace {

using namespace kyx;

// x * gain, the simplest lazy operator.
class TBenchGain_VectorOfDouble final : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TBenchGain_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AArg, double AGain)
      : TkyxExpression_Lazy_VectorOfDouble(Format("BenchGain{%g}", {AGain}), {IRef<IkyxExpression>(AArg)}),
        FArg(AArg),
        FGain(AGain) {}
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AArg, double AGain) {
    return IRef<IkyxExpression_VectorOfDouble>(Create<TBenchGain_VectorOfDouble>(AArg, AGain));
  }
  int32_t ValueDimentionGet() override { return FArg->ValueDimentionGet(); }

protected:
  void Calculate() override {
    std::vector<double> values = FArg->ValueGet()->ToArray();
    for (double& v : values) v *= FGain;
    ValueSet(values);
  }

private:
  IRef<IkyxExpression_VectorOfDouble> FArg;
  double FGain;
};

// 10,000 evaluated expressions kept alive, so that their entries stay in the
// cache: 100 assigned blocks, 100 gains over each.
struct TLiveEntries {
  std::vector<IRef<IkyxExpression_VectorOfDouble>> Leaves;
  std::vector<IRef<IkyxExpression_VectorOfDouble>> Expressions;
  std::vector<std::string> Ids;

  TLiveEntries() {
    for (int b = 0; b < 100; ++b) {
      Leaves.push_back(TkyxExpression_VectorOfDouble::Assign(
          "block", TkyxVectorOfDouble::CoCreate(std::vector<double>(64, double(b)))));
      for (int g = 0; g < 100; ++g) {
        auto e = TBenchGain_VectorOfDouble::CoCreate(Leaves.back(), 1.0 + g);
        e->ValueGet();
        Ids.push_back(e->CacheIdGet());
        Expressions.push_back(e);
      }
    }
  }
};

TLiveEntries& Live() {
  static TLiveEntries* live = new TLiveEntries();
  return *live;
}

void BM_ValueCacheFind_10kEntries(benchmark::State& state) {
  TLiveEntries& live = Live();
  size_t i = 0;
  for (auto _ : state) {
    IRef<IkyxVectorOfDouble> value;
    IRef<IInterface> entry;
    benchmark::DoNotOptimize(TkyxExpression_OperatorImpl::ValueCacheFind(live.Ids[i], value, entry));
    i = (i + 7919) % live.Ids.size();
  }
  state.counters["entries"] = TkyxExpression_OperatorImpl::ValueCacheCountGet();
}
BENCHMARK(BM_ValueCacheFind_10kEntries);

void BM_UnorderedMapFindUnderMutex_10kEntries(benchmark::State& state) {
  TLiveEntries& live = Live();
  std::unordered_map<std::string, IkyxVectorOfDouble*> map;
  for (size_t k = 0; k < live.Ids.size(); ++k) map.emplace(live.Ids[k], live.Expressions[k]->ValueGet().get());
  std::mutex lock;
  size_t i = 0;
  for (auto _ : state) {
    IkyxVectorOfDouble* found = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock);
      auto it = map.find(live.Ids[i]);
      if (it != map.end()) found = it->second;
    }
    benchmark::DoNotOptimize(found);
    i = (i + 7919) % live.Ids.size();
  }
}
BENCHMARK(BM_UnorderedMapFindUnderMutex_10kEntries);

void BM_BuildEvaluateCachedTwin_10kEntries(benchmark::State& state) {
  TLiveEntries& live = Live();
  size_t i = 0;
  for (auto _ : state) {
    auto twin = TBenchGain_VectorOfDouble::CoCreate(live.Leaves[i % 100], 1.0 + double((i / 100) % 100));
    benchmark::DoNotOptimize(twin->ValueGet().get());
    i = (i + 7919) % live.Ids.size();
  }
}
BENCHMARK(BM_BuildEvaluateCachedTwin_10kEntries);

}  // namespace
