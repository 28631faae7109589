#pragma once
// The system timer's resolution, asked for and given back by threads that
// wake often (the media server thread asks for 2 ms while it runs). The
// calls keep the multimedia timer's shape: capabilities in milliseconds,
// a period begun and ended in pairs, 0 for success.
//
//   TTimeCaps caps{};
//   if (TimerResolutionServiceGet()->timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR &&
//       TimerResolutionServiceGet()->timeBeginPeriod(2) == TIMERR_NOERROR) { ...; timeEndPeriod(2); }
//
// The system's service reports {1, 1000000} ms; a begun period sets the
// calling thread's timer slack to a fraction of it (so that its timed waits
// end close to their deadlines) and the matching end gives the thread its
// previous slack back. Tests install their own service.

#include <cstdint>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

struct TTimeCaps {
  uint32_t wPeriodMin;
  uint32_t wPeriodMax;
};

inline constexpr uint32_t TIMERR_NOERROR = 0;
inline constexpr uint32_t TIMERR_NOCANDO = 97;

class ITimerResolutionService : public virtual IInterface {
public:
  // TIMERR_NOERROR, or TIMERR_NOCANDO for a record size other than 8.
  virtual uint32_t timeGetDevCaps(TTimeCaps* ACaps, uint32_t ASize) = 0;
  // TIMERR_NOCANDO for a period outside the capabilities.
  virtual uint32_t timeBeginPeriod(uint32_t APeriod) = 0;
  // TIMERR_NOCANDO for a period that was not begun on the calling thread.
  virtual uint32_t timeEndPeriod(uint32_t APeriod) = 0;
};

extern TServiceSlot<ITimerResolutionService> TimerResolutionServiceSlot;
IRef<ITimerResolutionService> TimerResolutionServiceGet();

}  // namespace kyx
