#include "platform/qt/QtClockService.h"

#include <QObject>
#include <QTimer>

#include "platform/qt/QtDispatcher.h"

namespace kyx {

namespace {

class TQtTimer final : public ITimer {
public:
  TQtTimer() : FTimer(new QTimer) {
    FTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(FTimer, &QTimer::timeout, [this] { Fire(); });
  }
  ~TQtTimer() override {
    FTimer->stop();
    QObject::disconnect(FTimer, nullptr, nullptr, nullptr);
    // Deleting the QTimer while it delivers its own timeout is not safe.
    if (FFiring)
      FTimer->deleteLater();
    else
      delete FTimer;
    if (FDestroyed) *FDestroyed = true;
  }

  uint32_t Interval() const override { return FInterval; }
  void IntervalSet(uint32_t AValue) override {
    if (AValue == FInterval) return;
    FInterval = AValue;
    Update();
  }
  bool Enabled() const override { return FEnabled; }
  void EnabledSet(bool AValue) override {
    if (AValue == FEnabled) return;
    FEnabled = AValue;
    Update();
  }
  void OnTimerSet(TTimerEvent AValue) override {
    FOnTimer = std::move(AValue);
    Update();
  }

private:
  // Restarts the count (QTimer::start does) or stops the timer.
  void Update() {
    if (FEnabled && FInterval > 0 && FOnTimer)
      FTimer->start(static_cast<int>(FInterval > 0x7FFFFFFFu ? 0x7FFFFFFFu : FInterval));
    else
      FTimer->stop();
  }

  // Exceptions must not unwind through the Qt event loop: they go to the
  // handler of events served from it.
  void Fire() {
    TTimerEvent handler = FOnTimer;  // the handler may destroy this timer
    bool destroyed = false;
    FDestroyed = &destroyed;
    FFiring = true;
    try {
      handler();
    } catch (...) {
      QtExceptionHandle(std::current_exception());
    }
    if (destroyed) return;
    FFiring = false;
    FDestroyed = nullptr;
  }

  QTimer* FTimer;
  uint32_t FInterval = 1000;
  bool FEnabled = true;
  TTimerEvent FOnTimer;
  bool FFiring = false;
  bool* FDestroyed = nullptr;
};

}  // namespace

std::unique_ptr<ITimer> TQtClockService::TimerCreate() { return std::make_unique<TQtTimer>(); }

}  // namespace kyx
