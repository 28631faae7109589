// The cost of one property-change announcement (a setter that changes its
// value) reaching 1, 10 and 100 subscribers, and of a setter whose value does
// not change (compare only).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"

namespace {

using kyx::Create;
using kyx::TkyxPersistent;
using kyx::TkyxPropertyChangeNotifyEvent;
using kyx::TObject;

// The benchmarked subject: LevelSet hands the stored and the new value to PropertyUpdate, so
// whether a call announces anything depends on the value passed.
class TSource : public TkyxPersistent {
public:
  void LevelSet(int32_t AValue) { PropertyUpdate(PropertyName(), FLevel, AValue); }

private:
  static const std::string& PropertyName() {
    // Built on the first call only, so later setter calls in the timed loop construct no string.
    static const std::string name = "Level";
    return name;
  }
  int32_t FLevel = 0;
};

// A typical observer: checks the name, then counts.
class TObserver : public TkyxPersistent {
public:
  int64_t Calls = 0;
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
    if (TkyxPersistent::PropertyChangeNameCheck(FSourceObserved, AInitiator, "Level", APropertyName)) ++Calls;
  }
  // Not owned; must be set before the first announcement, since Changed compares against it.
  TObject* FSourceObserved = nullptr;
};

// Deletes through TObject, so one deleter serves both the source and the observers.
struct TDeleter {
  void operator()(TObject* AObject) const { delete AObject; }
};

// Items are handler calls.
void BM_PropertyChange_Announce(benchmark::State& state) {
  const auto subscribers = static_cast<int>(state.range(0));
  std::unique_ptr<TSource, TDeleter> source(Create<TSource>());
  std::vector<std::unique_ptr<TObserver, TDeleter>> observers;
  for (int i = 0; i < subscribers; ++i) {
    observers.emplace_back(Create<TObserver>());
    observers.back()->FSourceObserved = source.get();
    source->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(observers.back().get(), &TObserver::Changed));
  }
  // Pre-increment makes the first value 1, which differs from the initial FLevel of 0, so every
  // iteration is a real change.
  int32_t value = 0;
  for (auto _ : state) source->LevelSet(++value);
  // With 100 subscribers, 1000 iterations count as 100000 items.
  state.SetItemsProcessed(state.iterations() * subscribers);
  // One change per iteration means one call per observer; only the first observer is checked.
  if (observers.front()->Calls != static_cast<int64_t>(state.iterations())) state.SkipWithError("handler missed");
}
BENCHMARK(BM_PropertyChange_Announce)->Arg(1)->Arg(10)->Arg(100);

void BM_PropertyChange_SetterWithoutChange(benchmark::State& state) {
  std::unique_ptr<TSource, TDeleter> source(Create<TSource>());
  std::unique_ptr<TObserver, TDeleter> observer(Create<TObserver>());
  source->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(observer.get(), &TObserver::Changed));
  // Only the first call changes the level, from 0 to 7; later ones compare 7 with 7.
  for (auto _ : state) source->LevelSet(7);
}
BENCHMARK(BM_PropertyChange_SetterWithoutChange);

}  // namespace
