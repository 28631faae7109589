#pragma once
// The program's clock service once the Qt application exists: the system's
// clocks, with timers that are QTimers of the main thread. The Qt
// application installs it (see QtApplication.h).

#include "platform/rtl/ClockService.h"

namespace kyx {

class TQtClockService : public TSystemClockService {
public:
  // Call on the main thread.
  std::unique_ptr<ITimer> TimerCreate() override;
};

}  // namespace kyx
