#include "platform/rtl/RealtimeThread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/rtl/Threads.h"

namespace kyx {

namespace {

thread_local TRealtimeClass GCurrentClass = TRealtimeClass::Normal;

// One line per process: every audio thread meets the same refusal, and a
// line per stream start would bury everything else in the log.
std::atomic<bool> GFallbackReported{false};

void FallbackReport(const char* AClassName, const char* APolicy, int AError, const char* AFallback) {
  if (GFallbackReported.exchange(true, std::memory_order_relaxed)) return;
  char reason[128];
  const char* text = strerror_r(AError, reason, sizeof(reason));
  std::fprintf(stderr, "kyx: %s threads were refused %s (%s); they run %s\n", AClassName, APolicy, text, AFallback);
}

// Nice values apply per thread on Linux when addressed by thread id.
bool NiceSet(int AValue) { return setpriority(PRIO_PROCESS, CurrentThreadId(), AValue) == 0; }

}  // namespace

bool RealtimeClassApply(TRealtimeClass AClass) noexcept {
  GCurrentClass = AClass;
  switch (AClass) {
    case TRealtimeClass::Normal:
      return true;
    case TRealtimeClass::Audio: {
      sched_param param{};
      param.sched_priority = CRealtimeAudioPriority;
      // Pid 0 is the calling thread, not the whole process.
      if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) return true;
      const int error = errno;
      char policy[48];
      std::snprintf(policy, sizeof(policy), "SCHED_FIFO priority %d", CRealtimeAudioPriority);
      FallbackReport("audio", policy, error,
                     NiceSet(-20) ? "at nice -20" : "at their inherited priority");
      return false;
    }
    case TRealtimeClass::Lowest: {
      sched_param param{};
      if (sched_setscheduler(0, SCHED_IDLE, &param) == 0) return true;
      const int error = errno;
      NiceSet(19);
      FallbackReport("background", "SCHED_IDLE", error, "at nice 19");
      return false;
    }
  }
  return false;
}

TRealtimeClass RealtimeClassCurrent() noexcept { return GCurrentClass; }

void RealtimeClassMark(TRealtimeClass AClass) noexcept { GCurrentClass = AClass; }

bool TRealtimeScheduling::IsAudioPolicy() const noexcept { return Policy == SCHED_FIFO; }

TRealtimeScheduling RealtimeSchedulingGet() noexcept {
  TRealtimeScheduling result;
  const int policy = sched_getscheduler(0);
  result.Policy = policy < 0 ? SCHED_OTHER : policy;
  sched_param param{};
  if (sched_getparam(0, &param) == 0) result.Priority = param.sched_priority;
  // getpriority may answer -1 as a value; errno tells the failure apart.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, CurrentThreadId());
  result.Nice = errno == 0 ? nice : 0;
  result.Class = GCurrentClass;
  return result;
}

bool RealtimeSchedulingRestore(const TRealtimeScheduling& AScheduling) noexcept {
  sched_param param{};
  param.sched_priority = AScheduling.Priority;
  bool ok = sched_setscheduler(0, AScheduling.Policy, &param) == 0;
  // The nice value matters only for the normal policies, but a fallback may
  // have changed it while the policy stayed.
  ok = NiceSet(AScheduling.Nice) && ok;
  GCurrentClass = AScheduling.Class;
  return ok;
}

}  // namespace kyx
