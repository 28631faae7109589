// Saving and loading a settings file of 10,000 properties through the object
// storage: one settings object holding a settings list of 1,000 items of 10
// integer properties each, none at its default, written sorted and
// atomically and read back, items created anew, as the program does with
// its settings files.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"

namespace kyx {
namespace plaintext_bench {

// Both benchmarks work on the same object tree: a settings object owns a list, and each list item
// holds ten integers that registration publishes as ten named properties through one indexed
// getter and setter. Saving writes one filled tree over and over to a file named after the
// process. Loading first writes that file once outside the timing, then reads it repeatedly into a
// single settings object that starts without items. Each benchmark makes and removes the file
// itself, so either can be run alone.
class TTenValues : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TTenValues, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  int32_t Get(int32_t AIndex) const { return FValues[AIndex]; }
  // The index is not checked here; it must lie in 0 to 9, the range the registration loop and
  // SettingsMake use.
  void Set(int32_t AIndex, int32_t AValue) { FValues[AIndex] = AValue; }

private:
  int32_t FValues[10] = {};
};

class TBenchSettings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TBenchSettings, TkyxRTTI_Object_Default)
public:
  explicit TBenchSettings(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    // The list gets a callback bound to this object, through which new items are made as
    // TTenValues. The static casts of list items to TTenValues in the benchmarks rely on that.
    FChannels = Create<TkyxRTTI_PersistentObjectList>(
        this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TBenchSettings::ChannelCreate));
  }
  ~TBenchSettings() override { delete FChannels; }
  TkyxRTTI_PersistentObjectList* Channels() const { return FChannels; }

private:
  TkyxRTTI_Object_Default* ChannelCreate(TkyxPersistent* AOwner, int32_t) { return Create<TTenValues>(AOwner); }

  TkyxRTTI_PersistentObjectList* FChannels = nullptr;
};

}  // namespace plaintext_bench

using plaintext_bench::TBenchSettings;
using plaintext_bench::TTenValues;

KYX_IMPLEMENT_CLASS(TTenValues) {
  static const char* const names[10] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo",
                                        "Foxtrot", "Golf", "Hotel", "India", "Juliett"};
  // The index selects the array element, so Alpha maps to FValues[0] and Juliett to FValues[9].
  // The default of -1 lies outside the values SettingsMake stores.
  for (int32_t i = 0; i < 10; ++i) b.Prop(names[i], &TTenValues::Get, &TTenValues::Set).Index(i).Default(-1);
}
KYX_IMPLEMENT_CLASS(TBenchSettings) { b.Prop("Channels", &TBenchSettings::Channels); }

namespace {

constexpr int cItems = 1000;

std::string BenchFile() { return "/tmp/kyx_bench_plaintext_" + std::to_string(getpid()) + ".settings"; }

std::unique_ptr<TBenchSettings> SettingsMake() {
  std::unique_ptr<TBenchSettings> settings(Create<TBenchSettings>(nullptr));
  for (int i = 0; i < cItems; ++i) {
    auto* item = static_cast<TTenValues*>(settings->Channels()->AddNew());
    // Gives every property a distinct value: item 0 holds 0 to 9, item 999 holds 9990 to 9999.
    for (int32_t p = 0; p < 10; ++p) item->Set(p, i * 10 + p);
  }
  return settings;
}

void BM_PlainTextSave10000Properties(benchmark::State& AState) {
  std::unique_ptr<TBenchSettings> settings = SettingsMake();
  const std::string path = BenchFile();
  for (auto _ : AState)
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, settings.get(), "", path, "");
  std::remove(path.c_str());
  AState.SetItemsProcessed(AState.iterations() * cItems * 10);
}
BENCHMARK(BM_PlainTextSave10000Properties)->Unit(benchmark::kMillisecond);

void BM_PlainTextLoad10000Properties(benchmark::State& AState) {
  const std::string path = BenchFile();
  // The temporary settings object lives until the end of this statement, so the raw pointer stays
  // valid for the whole save.
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, SettingsMake().get(), "", path, "");
  std::unique_ptr<TBenchSettings> settings(Create<TBenchSettings>(nullptr));
  int64_t sum = 0;
  for (auto _ : AState) {
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, settings.get(), "", path, "");
    // Reads the last property of the last item, 999 * 10 + 9 = 9999 after a full load.
    sum += static_cast<TTenValues*>(settings->Channels()->ItemTGet(cItems - 1))->Get(9);
  }
  benchmark::DoNotOptimize(sum);
  std::remove(path.c_str());
  // Compares the item count only, once after the loop; the loaded values are not checked.
  if (settings->Channels()->CountGet() != cItems) AState.SkipWithError("the file did not load back");
  AState.SetItemsProcessed(AState.iterations() * cItems * 10);
}
BENCHMARK(BM_PlainTextLoad10000Properties)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyx
