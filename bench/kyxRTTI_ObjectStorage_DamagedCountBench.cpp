// Loading item lists whose stored count asks for many items with nothing
// else stored for them, as a damaged count does: a settings list through the
// plain-text storage and a hardware-model item list through the XML storage.
// Every item is made and added, so the figures show how adding scales with
// the length of the list (10,000 and 30,000 items). The anchor is the load
// of 1,000 items of the same list in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Math/kyxSonyx_Persistent.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace damagedcount_bench {

class TCountItem : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TCountItem, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  int32_t Value() const { return FValue; }
  void ValueSet(int32_t AValue) { FValue = AValue; }

private:
  int32_t FValue = 0;
};

class TCountSettings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TCountSettings, TkyxRTTI_Object_Default)
public:
  explicit TCountSettings(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    FList = Create<TkyxRTTI_PersistentObjectList>(
        this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TCountSettings::ItemMake));
  }
  ~TCountSettings() override { delete FList; }
  TkyxRTTI_PersistentObjectList* L() const { return FList; }

private:
  TkyxRTTI_Object_Default* ItemMake(TkyxPersistent* AOwner, int32_t) { return Create<TCountItem>(AOwner); }
  TkyxRTTI_PersistentObjectList* FList = nullptr;
};

class TCountEndpoint : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TCountEndpoint, TkyxSonyx_Persistent)
};

using TCountEndpoints = TkyxSonyx_PersistentItemsT<TCountEndpoint>;

class TCountHost : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TCountHost, TkyxSonyx_Persistent)
public:
  TCountHost() : FEndpoints(Create<TCountEndpoints>()) {}
  ~TCountHost() override { delete FEndpoints; }
  TkyxSonyx_PersistentItems* Endpoints() const { return FEndpoints; }

private:
  TCountEndpoints* FEndpoints;
};

}  // namespace damagedcount_bench

using damagedcount_bench::TCountEndpoint;
using damagedcount_bench::TCountHost;
using damagedcount_bench::TCountItem;
using damagedcount_bench::TCountSettings;

KYX_IMPLEMENT_CLASS(TCountItem) { b.Prop("Value", &TCountItem::Value, &TCountItem::ValueSet); }
KYX_IMPLEMENT_CLASS(TCountSettings) { b.Prop("L", &TCountSettings::L); }
KYX_IMPLEMENT_CLASS(TCountEndpoint) {}
KYX_IMPLEMENT_CLASS(TCountHost) { b.Prop("Endpoints", &TCountHost::Endpoints); }

namespace {

void BM_PlainTextListCountLoad(benchmark::State& AState) {
  const auto count = static_cast<int32_t>(AState.range(0));
  TPlainText text;
  text.Lines()->Add("L.Count=" + std::to_string(count));
  std::unique_ptr<TCountSettings> settings(Create<TCountSettings>(nullptr));
  for (auto _ : AState) {
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdLoad, settings.get(), "", "");
  }
  if (settings->L()->CountGet() != count) AState.SkipWithError("the list did not get its items");
  AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_PlainTextListCountLoad)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_XmlItemListCountLoad(benchmark::State& AState) {
  kyxSonyx_Persistent_Register();
  const auto count = static_cast<int32_t>(AState.range(0));
  const std::string xml = "<TCountHost><Endpoints Count=\"" + std::to_string(count) +
                          "\"/></TCountHost>";
  std::unique_ptr<TCountHost> host(Create<TCountHost>());
  for (auto _ : AState) TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(xml, host.get(), "", "");
  if (host->Endpoints()->Count() != count) AState.SkipWithError("the list did not get its items");
  AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(BM_XmlItemListCountLoad)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyx
