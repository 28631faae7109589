#include "lib/RTL/kyxHighResolutionTimeProvider.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"

namespace kyx {

namespace {

// Where the process clock starts on a clock service: its wall clock once,
// then its performance counter. One origin for all threads keeps stamps of
// different threads comparable. A test that installs another clock service
// gets a new origin on that clock.
struct TClockOrigin {
  IRef<IClockService> Clock;
  TDateTime DateTime;
  int64_t Ticks = 0;
};

std::mutex GOriginLock;

TClockOrigin ClockOriginOf(const IRef<IClockService>& AClock) {
  static TClockOrigin* const origin = new TClockOrigin;  // read by threads that end during the exit
  std::lock_guard<std::mutex> lock(GOriginLock);
  if (origin->Clock != AClock) {
    origin->Clock = AClock;
    origin->DateTime = FileTimeToLocalDateTime(AClock->FileTime());
    origin->Ticks = AClock->PerformanceCounter();
  }
  return *origin;
}

// The process-wide list of providers. Threads add their provider at their
// first clock read and take it out when they end, so the list is locked.
struct TkyxHighResolutionTimeProviders {
  std::vector<std::unique_ptr<TkyxHighResolutionTimeProvider>> Items;
};

std::mutex GProvidersLock;
std::atomic<TkyxHighResolutionTimeProviders*> GProviders{nullptr};
// The counter class selected by the module's initialisation.
std::atomic<TkyxTimeCounterClass> GCounterClass{nullptr};

// The module's initialisation and finalisation.
struct TModule {
  TModule() {
    GCounterClass.store(TkyxTimeCounter_PerformanceCounter::ClassRef());
    GProviders.store(new TkyxHighResolutionTimeProviders);
  }
  ~TModule() {
    std::lock_guard<std::mutex> lock(GProvidersLock);
    delete GProviders.exchange(nullptr);
  }
} GModule;

// The calling thread's provider.
struct TSlot {
  enum TState { sEmpty, sCreating, sProvider };
  TState State = sEmpty;
  TkyxHighResolutionTimeProvider* Provider = nullptr;

  ~TSlot() {
    if (State != sProvider) return;
    std::lock_guard<std::mutex> lock(GProvidersLock);
    // After the module's finalisation the list has freed the provider.
    TkyxHighResolutionTimeProviders* list = GProviders.load();
    if (!list) return;
    auto& items = list->Items;
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return p.get() == Provider; });
    if (it != items.end()) items.erase(it);
  }
};

thread_local TSlot GSlot;

}  // namespace

TkyxHighResolutionTimeProvider::TkyxHighResolutionTimeProvider(TkyxTimeCounterClass ATimeCounterClass)
    : FTimeCounterClass(ATimeCounterClass) {
  KYX_ASSERT(ATimeCounterClass != nullptr);
  Rebase(ClockServiceGet());
}

TkyxHighResolutionTimeProvider::~TkyxHighResolutionTimeProvider() = default;

void TkyxHighResolutionTimeProvider::Rebase(const IRef<IClockService>& AClock) const {
  const TClockOrigin origin = ClockOriginOf(AClock);
  FClock = AClock;
  FOriginTicks = FTimeCounterClass->QueryTickCount();
  FOrigin = origin.DateTime + static_cast<double>(AClock->PerformanceCounter() - origin.Ticks) /
                                  static_cast<double>(QueryPerformanceFrequency()) / SecsPerDay;
}

TDateTime TkyxHighResolutionTimeProvider::CurrentTime() const {
  IRef<IClockService> clock = ClockServiceGet();
  if (clock != FClock) Rebase(clock);
  const double elapsed__ms = FTimeCounterClass->TickCountToTime__ms(FTimeCounterClass->QueryTickCount() - FOriginTicks);
  return FOrigin + elapsed__ms / static_cast<double>(MSecsPerDay);
}

TDateTime TkyxHighResolutionTimeProvider::GetCurrentTime() {
  if (!GProviders.load(std::memory_order_acquire)) return Now();
  TSlot& slot = GSlot;
  switch (slot.State) {
    case TSlot::sProvider:
      return slot.Provider->CurrentTime();
    case TSlot::sCreating:
      return Now();
    case TSlot::sEmpty:
      break;
  }
  slot.State = TSlot::sCreating;
  try {
    auto provider = std::make_unique<TkyxHighResolutionTimeProvider>(GCounterClass.load());
    std::lock_guard<std::mutex> lock(GProvidersLock);
    TkyxHighResolutionTimeProviders* list = GProviders.load();
    if (!list) {
      slot.State = TSlot::sEmpty;
      return Now();
    }
    list->Items.push_back(std::move(provider));
    slot.Provider = list->Items.back().get();
    slot.State = TSlot::sProvider;
  } catch (...) {
    slot.State = TSlot::sEmpty;
    return Now();
  }
  return slot.Provider->CurrentTime();
}

int32_t TkyxHighResolutionTimeProvider::ProvidersCount() {
  std::lock_guard<std::mutex> lock(GProvidersLock);
  TkyxHighResolutionTimeProviders* list = GProviders.load();
  return list ? static_cast<int32_t>(list->Items.size()) : -1;
}

}  // namespace kyx
