#include "platform/rtl/Timers.h"

namespace kyx {

ITimer::~ITimer() = default;

}  // namespace kyx
