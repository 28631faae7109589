#pragma once
// Scheduling classes of the program's threads.
//
// The threads that move audio in real time (the media server thread, the
// stream-statistics thread, a kernel-streaming real-time control thread) run
// TRealtimeClass::Audio: the first-in-first-out real-time policy at
// CRealtimeAudioPriority when the system grants it. A system that refuses it
// (no privilege, RLIMIT_RTPRIO too low, a container without the capability)
// is normal on a desktop, so a refusal is never a failure: the thread asks
// for the highest nice value instead, keeps whatever it gets, and the process
// writes one line to standard error the first time it happens.
//
// Background housekeeping (the expression cache cleanup) runs
// TRealtimeClass::Lowest: the idle policy, which only gets a processor that
// nothing else wants; nice 19 where the idle policy is refused.
//
// TThread applies a thread's class on the thread itself when it starts
// (TThread::RealtimeClassSet); a thread the program did not create as a
// TThread calls RealtimeClassApply at the start of its body.

#include <cstdint>

namespace kyx {

enum class TRealtimeClass : uint8_t {
  // The policy the thread inherited; TThreadPriority sets its nice value.
  Normal,
  Audio,
  Lowest,
};

// Below the kernel's threaded interrupt handlers (50), so that the sound
// card's own interrupts still preempt the audio threads, and within the
// range that desktop real-time brokers hand out to ordinary users.
inline constexpr int CRealtimeAudioPriority = 20;

// Applies AClass to the calling thread and returns whether the thread now
// runs the class's own policy (Normal: always); false means it runs the
// fallback described above. Never raises.
bool RealtimeClassApply(TRealtimeClass AClass) noexcept;
// The class last applied to the calling thread (Normal before any).
TRealtimeClass RealtimeClassCurrent() noexcept;
// Records AClass as the calling thread's class without touching its
// scheduling: for code that obtained the class's policy by other means (a
// scheduling-task registration, platform/rtl/Avrt.h).
void RealtimeClassMark(TRealtimeClass AClass) noexcept;

// The calling thread's scheduling as it stands, so that a thread that joins
// the Audio class for a while (a task registration) can go back to exactly
// what it had: policy, real-time priority, nice value and class.
struct TRealtimeScheduling {
  int Policy = 0;
  int Priority = 0;
  int Nice = 0;
  TRealtimeClass Class = TRealtimeClass::Normal;

  // The policy that the Audio class asks for (first in, first out).
  bool IsAudioPolicy() const noexcept;
};
TRealtimeScheduling RealtimeSchedulingGet() noexcept;
// Puts the calling thread back to AScheduling; lowering needs no privilege,
// so this succeeds for what RealtimeSchedulingGet read on the same thread.
bool RealtimeSchedulingRestore(const TRealtimeScheduling& AScheduling) noexcept;

}  // namespace kyx
