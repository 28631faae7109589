#pragma once
// A lock for a few steps of work (a pointer copy, a reference count) that
// real-time audio threads take too:
//
//   constinit TLightLock GLock;
//   {
//     TLightLockGuard guard(GLock);
//     ...
//   }
//
// It is constant-initialised and trivially destructible (unlike std::mutex),
// so a constinit object that is never destroyed may hold one, and it needs no
// allocation. A thread that has to wait spins briefly and then sleeps in the
// kernel until the holder lets go. It must not go on spinning: a real-time
// thread that spins, even yielding (which gives way to no thread of a lower
// priority), on a holder of normal priority that was preempted on the same
// processor keeps that holder from ever going on, until the kernel's
// real-time throttling stops the spinner after most of a second, and every
// stream the thread moves overruns meanwhile. Not recursive.

#include <atomic>
#include <type_traits>

namespace kyx {

class TLightLock {
public:
  constexpr TLightLock() noexcept = default;
  TLightLock(const TLightLock&) = delete;
  TLightLock& operator=(const TLightLock&) = delete;

  void Acquire() noexcept {
    // A short spin first: a holder that runs lets go within a few steps.
    for (int spins = 0; spins < 64; ++spins) {
      int expected = 0;
      if (FState.load(std::memory_order_relaxed) == 0 &&
          FState.compare_exchange_weak(expected, 1, std::memory_order_acquire))
        return;
    }
    while (FState.exchange(2, std::memory_order_acquire) != 0) FState.wait(2, std::memory_order_relaxed);
  }

  void Release() noexcept {
    if (FState.exchange(0, std::memory_order_release) == 2) FState.notify_one();
  }

private:
  // 0 free, 1 held, 2 held with waiters possibly asleep.
  std::atomic<int> FState{0};
};

static_assert(std::is_trivially_destructible_v<TLightLock>);

class TLightLockGuard {
public:
  explicit TLightLockGuard(TLightLock& ALock) noexcept : FLock(ALock) { FLock.Acquire(); }
  ~TLightLockGuard() { FLock.Release(); }
  TLightLockGuard(const TLightLockGuard&) = delete;
  TLightLockGuard& operator=(const TLightLockGuard&) = delete;

private:
  TLightLock& FLock;
};

}  // namespace kyx
