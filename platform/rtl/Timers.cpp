#include "platform/rtl/Timers.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

ITimer::~ITimer() = default;

namespace {
std::mutex GTimerServiceLock;
IRef<ITimerService>& TimerServiceSlot() {
  static IRef<ITimerService>* slot = new IRef<ITimerService>;  // outlives every static user
  return *slot;
}
}  // namespace

IRef<ITimerService> TimerServiceGet() {
  std::lock_guard<std::mutex> lock(GTimerServiceLock);
  IRef<ITimerService> service = TimerServiceSlot();
  if (!service) throw EInvalidOperation("No timer service installed");
  return service;
}

IRef<ITimerService> TimerServiceSet(IRef<ITimerService> AService) {
  std::lock_guard<std::mutex> lock(GTimerServiceLock);
  IRef<ITimerService> previous = std::move(TimerServiceSlot());
  TimerServiceSlot() = std::move(AService);
  return previous;
}

TTimerServiceScope::TTimerServiceScope(IRef<ITimerService> AService)
    : FPrevious(TimerServiceSet(std::move(AService))) {}

TTimerServiceScope::~TTimerServiceScope() { TimerServiceSet(std::move(FPrevious)); }

namespace {
class TManualTimer;
}  // namespace

struct TManualTimerService::TState {
  uint64_t Now = 0;
  uint64_t NextOrder = 0;
  bool Advancing = false;
  std::vector<TManualTimer*> Timers;
};

namespace {

class TManualTimer final : public ITimer {
public:
  explicit TManualTimer(std::shared_ptr<TManualTimerService::TState> AState)
      : FState(std::move(AState)), FOrder(FState->NextOrder++) {
    FState->Timers.push_back(this);
    Restart();
  }
  ~TManualTimer() override {
    auto& timers = FState->Timers;
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
  }

  uint32_t Interval() const override { return FInterval; }
  void IntervalSet(uint32_t AValue) override {
    if (AValue == FInterval) return;
    FInterval = AValue;
    Restart();
  }
  bool Enabled() const override { return FEnabled; }
  void EnabledSet(bool AValue) override {
    if (AValue == FEnabled) return;
    FEnabled = AValue;
    Restart();
  }
  void OnTimerSet(TTimerEvent AValue) override {
    FOnTimer = std::move(AValue);
    Restart();
  }

  bool Running() const { return FEnabled && FInterval > 0 && FOnTimer; }
  uint64_t Due() const { return FDue; }
  uint64_t Order() const { return FOrder; }

  // Advances the due time before the handler runs, so that a handler that
  // changes the timer sets the next due time itself.
  void Fire() {
    FDue += FInterval;
    TTimerEvent handler = FOnTimer;  // the handler may destroy this timer
    handler();
  }

private:
  void Restart() { FDue = FState->Now + FInterval; }

  std::shared_ptr<TManualTimerService::TState> FState;
  uint64_t FOrder;
  uint32_t FInterval = 1000;
  bool FEnabled = true;
  TTimerEvent FOnTimer;
  uint64_t FDue = 0;
};

}  // namespace

TManualTimerService::TManualTimerService() : FState(std::make_shared<TState>()) {}

TManualTimerService::~TManualTimerService() {
  // Timers that outlive the service keep the state but are never advanced.
}

std::unique_ptr<ITimer> TManualTimerService::TimerCreate() { return std::make_unique<TManualTimer>(FState); }

void TManualTimerService::Advance(uint64_t AMilliseconds) {
  KYX_ASSERT_MSG(!FState->Advancing, "Timer clock advanced from a timer handler");
  FState->Advancing = true;
  const uint64_t target = FState->Now + AMilliseconds;
  try {
    for (;;) {
      TManualTimer* next = nullptr;
      for (TManualTimer* timer : FState->Timers) {
        if (!timer->Running() || timer->Due() > target) continue;
        if (!next || timer->Due() < next->Due() || (timer->Due() == next->Due() && timer->Order() < next->Order()))
          next = timer;
      }
      if (!next) break;
      FState->Now = next->Due();
      next->Fire();
    }
  } catch (...) {
    FState->Advancing = false;
    throw;
  }
  FState->Now = target;
  FState->Advancing = false;
}

uint64_t TManualTimerService::Now() const { return FState->Now; }

int32_t TManualTimerService::RunningCount() const {
  return static_cast<int32_t>(
      std::count_if(FState->Timers.begin(), FState->Timers.end(), [](TManualTimer* t) { return t->Running(); }));
}

}  // namespace kyx
