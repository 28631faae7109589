#pragma once
// For cases that put a real-time thread and a thread of normal priority on
// one processor: the first processor this process may use, pinning the
// calling thread to it, and a watch that ends a real-time thread's spin.
//
//   const int cpu = RealtimeTest_FirstAllowedCpu();
//   std::thread rt([&] { RealtimeTest_PinTo(cpu); granted = RealtimeClassApply(...); ...; done = true; });
//   const bool finished = RealtimeTest_Watch(rt, done, std::chrono::seconds(3));
//   rt.join();

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kyx {

// The lowest-numbered processor in this process's affinity mask; -1 when
// none can be read.
inline int RealtimeTest_FirstAllowedCpu() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  return -1;
}

inline void RealtimeTest_PinTo(int ACpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(ACpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// Waits up to ALimit for ADone. A thread still busy then is put back to the
// normal policy, so that a real-time spinner and the thread it starves can
// both end where the kernel does not throttle real-time threads. Returns
// whether ADone came in time.
inline bool RealtimeTest_Watch(std::thread& AThread, const std::atomic<bool>& ADone,
                               std::chrono::steady_clock::duration ALimit) {
  const auto limit = std::chrono::steady_clock::now() + ALimit;
  while (!ADone && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool finished = ADone;
  if (!finished) {
    sched_param normal{};
    pthread_setschedparam(AThread.native_handle(), SCHED_OTHER, &normal);
  }
  return finished;
}

}  // namespace kyx
