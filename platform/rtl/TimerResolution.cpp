#include "platform/rtl/TimerResolution.h"

#include <sys/prctl.h>

#include <cstddef>

namespace kyx {

namespace {

// The system's timer has nanosecond resolution; what a period changes is how
// late the kernel may end a timed wait of the thread (its timer slack).
constexpr uint32_t CPeriodMin = 1;
constexpr uint32_t CPeriodMax = 1000000;
// Slack per millisecond of period: a 2 ms period lets waits end at most
// 20 us late (the kernel's default slack is 50 us).
constexpr unsigned long CSlackPerPeriod__ns = 10000;

struct TBegunPeriod {
  uint32_t Period;
  unsigned long PreviousSlack;
};
// Periods are begun and ended in pairs on one thread; a few suffice.
constexpr size_t CBegunMax = 8;
thread_local TBegunPeriod GBegun[CBegunMax];
thread_local size_t GBegunCount = 0;

class TSystemTimerResolutionService final : public TInterfacedObject, public virtual ITimerResolutionService {
public:
  uint32_t timeGetDevCaps(TTimeCaps* ACaps, uint32_t ASize) override {
    if (ACaps == nullptr || ASize != sizeof(TTimeCaps)) return TIMERR_NOCANDO;
    *ACaps = TTimeCaps{CPeriodMin, CPeriodMax};
    return TIMERR_NOERROR;
  }

  uint32_t timeBeginPeriod(uint32_t APeriod) override {
    if (APeriod < CPeriodMin || APeriod > CPeriodMax || GBegunCount == CBegunMax) return TIMERR_NOCANDO;
    const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (previous < 0) return TIMERR_NOCANDO;
    if (prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(APeriod) * CSlackPerPeriod__ns, 0, 0, 0) < 0)
      return TIMERR_NOCANDO;
    GBegun[GBegunCount++] = TBegunPeriod{APeriod, static_cast<unsigned long>(previous)};
    return TIMERR_NOERROR;
  }

  uint32_t timeEndPeriod(uint32_t APeriod) override {
    for (size_t i = GBegunCount; i-- > 0;) {
      if (GBegun[i].Period != APeriod) continue;
      // Periods end in the reverse order of their beginnings. One ended out
      // of order leaves the slack of the later periods in force: the period
      // begun after it now gives back what the thread had before both.
      if (i + 1 < GBegunCount)
        GBegun[i + 1].PreviousSlack = GBegun[i].PreviousSlack;
      else
        (void)prctl(PR_SET_TIMERSLACK, GBegun[i].PreviousSlack, 0, 0, 0);
      for (size_t k = i + 1; k < GBegunCount; ++k) GBegun[k - 1] = GBegun[k];
      --GBegunCount;
      return TIMERR_NOERROR;
    }
    return TIMERR_NOCANDO;
  }
};

IRef<ITimerResolutionService> SystemTimerResolutionService() {
  static ITimerResolutionService* const service = [] {
    auto* s = new TSystemTimerResolutionService();
    s->_AddRef();  // kept for the process's life
    return s;
  }();
  return IRef<ITimerResolutionService>(service);
}

}  // namespace

constinit TServiceSlot<ITimerResolutionService> TimerResolutionServiceSlot{&SystemTimerResolutionService};

IRef<ITimerResolutionService> TimerResolutionServiceGet() { return TimerResolutionServiceSlot.Get(); }

}  // namespace kyx
