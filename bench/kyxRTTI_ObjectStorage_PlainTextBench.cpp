// Saving and loading a settings file of 10,000 properties through the object
// storage engine: 1,000 objects of 10 integer properties each under their own
// paths, sorted and written atomically, then read back key by key.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace plaintext_bench {

class TTenValues : public TkyxPersistent {
  KYX_DECLARE_CLASS(TTenValues, TkyxPersistent)
public:
  int32_t Get(int32_t AIndex) const { return FValues[AIndex]; }
  void Set(int32_t AIndex, int32_t AValue) { FValues[AIndex] = AValue; }

private:
  int32_t FValues[10] = {};
};

}  // namespace plaintext_bench

using plaintext_bench::TTenValues;

KYX_IMPLEMENT_CLASS(TTenValues) {
  static const char* const names[10] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo",
                                        "Foxtrot", "Golf", "Hotel", "India", "Juliett"};
  for (int32_t i = 0; i < 10; ++i) b.Prop(names[i], &TTenValues::Get, &TTenValues::Set).Index(i);
}

namespace {

constexpr int cObjects = 1000;

std::string BenchFile() { return "/tmp/kyx_bench_plaintext_" + std::to_string(getpid()) + ".settings"; }

void SaveAll(TTenValues* AObject, const std::string& APath) {
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  for (int i = 0; i < cObjects; ++i) {
    for (int32_t p = 0; p < 10; ++p) AObject->Set(p, i * 10 + p);
    storage->ObjectStore(kyxosdSave, AObject, "Items." + std::to_string(i), "");
  }
  text.FormatAdjust();
  text.Save(APath);
}

void BM_PlainTextSave10000Properties(benchmark::State& AState) {
  std::unique_ptr<TTenValues> object(Create<TTenValues>());
  const std::string path = BenchFile();
  for (auto _ : AState) SaveAll(object.get(), path);
  std::remove(path.c_str());
  AState.SetItemsProcessed(AState.iterations() * cObjects * 10);
}
BENCHMARK(BM_PlainTextSave10000Properties)->Unit(benchmark::kMillisecond);

void BM_PlainTextLoad10000Properties(benchmark::State& AState) {
  std::unique_ptr<TTenValues> object(Create<TTenValues>());
  const std::string path = BenchFile();
  SaveAll(object.get(), path);
  int64_t sum = 0;
  for (auto _ : AState) {
    TPlainText text;
    text.Load(path);
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    for (int i = 0; i < cObjects; ++i) {
      storage->ObjectStore(kyxosdLoad, object.get(), "Items." + std::to_string(i), "");
      sum += object->Get(9);
    }
  }
  benchmark::DoNotOptimize(sum);
  std::remove(path.c_str());
  AState.SetItemsProcessed(AState.iterations() * cObjects * 10);
}
BENCHMARK(BM_PlainTextLoad10000Properties)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyx
