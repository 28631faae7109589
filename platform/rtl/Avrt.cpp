#include "platform/rtl/Avrt.h"

#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>

#include "platform/rtl/RealtimeThread.h"
#include "platform/rtl/Threads.h"

#ifdef KYX_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

namespace kyx {

namespace {

thread_local uint32_t GLastError = 0;

#ifdef KYX_HAVE_SDBUS
// The broker only serves processes whose real-time threads cannot lock up
// the machine: it wants a finite CPU-time limit for them. Its default
// ceiling is 200 ms.
constexpr rlim_t CBrokerRtTime__us = 200000;
// The broker answers at once or not at all; a system without it must not
// hold a starting stream for the bus's own 25 s.
constexpr uint64_t CBrokerCallTimeout__us = 1000000;

// Asks the desktop's real-time broker to give thread ATid the real-time
// policy at APriority; 0 or an errno value.
int BrokerThreadRealtimeMake(pid_t ATid, int APriority) noexcept {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) return -r;
  // The limit is the process's: set only where a broker may grant, and put
  // back when it does not.
  rlimit previous{};
  bool limited = false;
  if (getrlimit(RLIMIT_RTTIME, &previous) == 0 &&
      (previous.rlim_max == RLIM_INFINITY || previous.rlim_max > CBrokerRtTime__us)) {
    const rlimit wanted{CBrokerRtTime__us, CBrokerRtTime__us};
    limited = setrlimit(RLIMIT_RTTIME, &wanted) == 0;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                     "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
  if (r >= 0)
    r = sd_bus_message_append(call, "tu", static_cast<uint64_t>(ATid), static_cast<uint32_t>(APriority));
  if (r >= 0) r = sd_bus_call(bus, call, CBrokerCallTimeout__us, &error, &reply);
  if (r < 0 && sd_bus_error_is_set(&error)) {
    const int named = sd_bus_error_get_errno(&error);
    if (named > 0) r = -named;
  }
  // Raising a hard limit back needs privilege; a process without it keeps
  // the lower one, which harms nothing that is not real-time.
  if (r < 0 && limited) (void)setrlimit(RLIMIT_RTTIME, &previous);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return r < 0 ? -r : 0;
}
#endif

// The calling thread's registration: what it had before, so that leaving
// gives it back exactly. A thread joins one task at a time.
struct TAvrtRegistration {
  bool Active = false;
  uint32_t Index = 0;
  TRealtimeScheduling Previous;
};
thread_local TAvrtRegistration GRegistration;
std::atomic<uint32_t> GNextIndex{1};

TAvrtHandle RegistrationHandle() noexcept { return reinterpret_cast<TAvrtHandle>(&GRegistration); }

TAvrtBool Fail(uint32_t ACode) noexcept {
  GLastError = ACode;
  return 0;
}

class TSystemAvrtBackend final : public TInterfacedObject, public virtual IAvrtBackend {
public:
  bool FunctionPresent(TAvrtFunction /*AFunction*/) const noexcept override { return true; }

  TAvrtHandle AvSetMmThreadCharacteristicsA(const char* ATaskName, uint32_t* ATaskIndex) noexcept override {
    if (ATaskName == nullptr || ATaskIndex == nullptr) return Fail(CAvrtErrorInvalidParameter);
    // Task names are looked up without regard to case.
    if (strcasecmp(ATaskName, "Audio") != 0) return Fail(CAvrtErrorInvalidTaskName);
    if (GRegistration.Active) return Fail(CAvrtErrorAlreadyInitialized);
    const TRealtimeScheduling previous = RealtimeSchedulingGet();
    sched_param param{};
    param.sched_priority = CRealtimeAudioPriority;
    int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
#ifdef KYX_HAVE_SDBUS
    if (error == EPERM) {
      const int brokerError = BrokerThreadRealtimeMake(CurrentThreadId(), CRealtimeAudioPriority);
      // The broker's own failure says less than the refusal that sent the
      // thread to it.
      if (brokerError == 0) error = 0;
    }
#endif
    if (error != 0) return Fail(static_cast<uint32_t>(error));
    GRegistration.Active = true;
    GRegistration.Previous = previous;
    GRegistration.Index = *ATaskIndex != 0 ? *ATaskIndex : GNextIndex.fetch_add(1, std::memory_order_relaxed);
    *ATaskIndex = GRegistration.Index;
    // Marks the thread as one that may not wait for the main thread.
    RealtimeClassMark(TRealtimeClass::Audio);
    GLastError = 0;
    return RegistrationHandle();
  }

  TAvrtBool AvSetMmThreadPriority(TAvrtHandle AHandle, int32_t APriority) noexcept override {
    if (!GRegistration.Active || AHandle != RegistrationHandle()) return Fail(CAvrtErrorInvalidHandle);
    // The task has one real-time priority; normal keeps the thread in it,
    // so that leaving the task (which sets normal first) changes nothing
    // before the thread's own scheduling comes back.
    if (APriority == AVRT_PRIORITY_NORMAL) return 1;
    if (APriority != AVRT_PRIORITY_CRITICAL) return Fail(CAvrtErrorInvalidParameter);
    int policy = 0;
    sched_param param{};
    if (const int error = pthread_getschedparam(pthread_self(), &policy, &param); error != 0)
      return Fail(static_cast<uint32_t>(error));
    // A thread the broker made real-time may not set its policy itself.
    if ((policy == SCHED_FIFO || policy == SCHED_RR) && param.sched_priority == CRealtimeAudioPriority) return 1;
    param.sched_priority = CRealtimeAudioPriority;
    if (const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); error != 0)
      return Fail(static_cast<uint32_t>(error));
    return 1;
  }

  TAvrtBool AvRevertMmThreadCharacteristics(TAvrtHandle AHandle) noexcept override {
    if (!GRegistration.Active || AHandle != RegistrationHandle()) return Fail(CAvrtErrorInvalidHandle);
    // Lowering needs no privilege: this fails only when the thread's
    // earlier scheduling was itself out of reach now.
    if (!RealtimeSchedulingRestore(GRegistration.Previous)) return Fail(static_cast<uint32_t>(EPERM));
    GRegistration = TAvrtRegistration{};
    return 1;
  }
};

// Installed when the program starts, as the library is loaded once per run.
[[maybe_unused]] const bool GSystemBackendInstalled = [] {
  AvrtBackendSlot.Exchange(AvrtSystemBackend());
  return true;
}();

}  // namespace

constinit TServiceSlot<IAvrtBackend> AvrtBackendSlot;

IRef<IAvrtBackend> AvrtSystemBackend() noexcept {
  static IAvrtBackend* const backend = [] {
    auto* b = new TSystemAvrtBackend();
    b->_AddRef();  // kept for the process's life
    return b;
  }();
  return IRef<IAvrtBackend>(backend);
}

IRef<IAvrtBackend> AvrtBackendGet() noexcept { return AvrtBackendSlot.Installed(); }

uint32_t AvrtLastErrorGet() noexcept { return GLastError; }
void AvrtLastErrorSet(uint32_t ACode) noexcept { GLastError = ACode; }

}  // namespace kyx
