#pragma once
// Facts about the computer and the running process, and the request that
// keeps the computer awake while a measurement runs.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

// The computer's host name (up to the first '.'), read anew on each call.
// Raises EOSError when the system cannot tell it.
std::string GetComputerName();

// Memory use of the running process, in bytes.
struct TProcessMemoryCounters {
  // Pages of the process that are in RAM now.
  uint64_t ResidentBytes = 0;
  // Data and stack: the memory the process asked for for itself, whether
  // touched or not; the nearest thing to committed private memory.
  uint64_t PrivateBytes = 0;
};
// False when the counters cannot be read.
bool GetProcessMemoryInfo(TProcessMemoryCounters& ACounters);

// The arguments the running process was started with, its program first, as
// the kernel keeps them; empty when they cannot be read.
std::vector<std::string> ProcessArgumentsGet();

// Flags of a thread's execution-state request, numbered as the platform does.
constexpr uint32_t ES_SYSTEM_REQUIRED = 0x00000001;
constexpr uint32_t ES_DISPLAY_REQUIRED = 0x00000002;
constexpr uint32_t ES_AWAYMODE_REQUIRED = 0x00000040;
constexpr uint32_t ES_CONTINUOUS = 0x80000000;

// Asks the system to stay awake (or stops asking) for the calling thread.
class IExecutionStateService : public virtual IInterface {
public:
  // Sets the calling thread's request to AFlags; returns the previous
  // request, or 0 when the request could not be made.
  virtual uint32_t SetThreadExecutionState(uint32_t AFlags) = 0;
  // False when requests have no effect on this system.
  virtual bool Available() const = 0;
};

// The current service; never empty. Until another one is set it is a
// service that cannot keep the system awake: Available() is false and every
// request answers 0.
extern TServiceSlot<IExecutionStateService> ExecutionStateServiceSlot;
IRef<IExecutionStateService> ExecutionStateServiceGet();
// Installs AService (an empty reference installs the default) and returns
// the one it replaces.
IRef<IExecutionStateService> ExecutionStateServiceSet(IRef<IExecutionStateService> AService);

// Shorthand for ExecutionStateServiceGet()->SetThreadExecutionState(AFlags).
uint32_t SetThreadExecutionState(uint32_t AFlags);

}  // namespace kyx
