// The data handler of a running real-time pin replaced from another thread:
// a stream processor sets and clears it (initialising again, finalising,
// resetting) while the pin's control thread takes it for every half. Each
// handler set here is a fresh object whose last outside reference goes
// with the swap, so a handler read without the pin's own reference would
// be used after it was freed; the control thread must serve on throughout.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/KS/ksFilterPinIO_RealTime.h"
#include "platform/rtl/RealtimeThread.h"
#include "tests/platform/rtl/RealtimeTestSupport.h"
#include "tests/lib/KS/ksFilterPinIO_RealTimeFixture.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// Counts its calls and those of all handlers of the run (ATotal); it leaves
// the buffer's bytes alone, since the card's DMA reads them on the clock's
// thread unordered with the handler (as hardware does).
class TksHandlerSwapCounter : public TInterfacedObject, public IkyxKSFilterPinIOHandler {
public:
  explicit TksHandlerSwapCounter(std::atomic<int64_t>& ATotal) : FTotal(ATotal) {}
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  HRESULT BufferProcess(void* /*ABuffer*/, uint32_t ASize, uint32_t& AProcessedSize) override {
    Calls.fetch_add(1);
    FTotal.fetch_add(1);
    AProcessedSize = ASize;
    return S_OK;
  }
  std::atomic<int64_t> Calls{0};

private:
  std::atomic<int64_t>& FTotal;
};

class ksFilterPinIO_RealTimeThreadHandlerSwap : public ksFilterPinIO_RealTimeBase {
public:
  // Moves the card's sample clock (60 frames a step) and the clock service
  // (1 ms a step, for the timed waits of a polling pin) until Stop.
  void ClockStart() {
    FClocking = true;
    FClockThread = std::thread([this] {
      while (FClocking.load()) {
        FCard->ClockAdvance(60);
        FClock->Advance(1ms);
        std::this_thread::yield();
      }
    });
  }
  void ClockStop() {
    FClocking = false;
    if (FClockThread.joinable()) FClockThread.join();
  }
  void TearDown() override {
    ClockStop();
    ksFilterPinIO_RealTimeBase::TearDown();
  }
  // Waits (real time, at most 10 s) until AHandler has been called.
  static bool CalledAwait(const TksHandlerSwapCounter& AHandler) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (AHandler.Calls.load() == 0) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(200us);
    }
    return true;
  }

  std::atomic<bool> FClocking{false};
  std::thread FClockThread;
};

// 300 rounds on the test's thread while the clock runs: a fresh handler
// replaces the one before (or the empty one of the round before), and every
// third round clears it again. Every 25th round waits until its handler was
// called, so the swaps are spread over the stream (not all done before the
// control thread first looks); at the end a last handler is served, and the
// pin stops cleanly. Both ways of waking the control thread: the pin's
// notification event and polling.
TEST_F(ksFilterPinIO_RealTimeThreadHandlerSwap, HandlerReplacedAndClearedWhileTheControlThreadServes) {
  for (const bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "polled" : "event-driven");
    std::vector<TkyxVirtualCardQuirk> quirks;
    if (polled) quirks.push_back(Quirk(TkyxVirtualCardQuirkKind::RtNotificationUnsupported));
    RtCardStart(quirks);
    TkyxKSFilterPinIO_RealTime* io = Open(CkyxVirtualCard_WavePinRender);
    void* buffer = nullptr;
    size_t size = 0;
    ASSERT_EQ(Allocate(io, 3840, buffer, size), S_OK);
    EXPECT_EQ(io->BufferControlModeGet(), polled ? kyxkshwbcmPoll : kyxkshwbcmNotification);
    std::atomic<int64_t> total{0};
    io->HandlerSet(MakeRef<TksHandlerSwapCounter>(total));
    ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
    ClockStart();

    int32_t awaited = 0;
    for (int32_t round = 0; round < 300; ++round) {
      IRef<TksHandlerSwapCounter> handler = MakeRef<TksHandlerSwapCounter>(total);
      io->HandlerSet(IRef<IkyxKSFilterPinIOHandler>(handler.get()));
      if (round % 25 == 24) {
        ASSERT_TRUE(CalledAwait(*handler)) << "round " << round;
        ++awaited;
      }
      // The pin's reference is now the only one left.
      handler.reset();
      if (round % 3 == 2) io->HandlerSet(nullptr);
    }
    EXPECT_EQ(awaited, 12);

    IRef<TksHandlerSwapCounter> last = MakeRef<TksHandlerSwapCounter>(total);
    io->HandlerSet(IRef<IkyxKSFilterPinIOHandler>(last.get()));
    EXPECT_TRUE(CalledAwait(*last)) << "the control thread serves on after the swaps";
    EXPECT_TRUE(io->HandlerGet() == IRef<IkyxKSFilterPinIOHandler>(last.get()));
    // Stopped while the clock still runs: the control thread may be in a
    // timed wait for the next half on this clock, which only a moving clock
    // ends; the stop waits for that thread.
    EXPECT_EQ(io->StateSet(KSSTATE_STOP), S_OK);
    ClockStop();
    EXPECT_EQ(io->ControlThread(), nullptr);
    // Every reference the control thread took for a call was given back:
    // once the pin lets go of it, the test's own is the only one left.
    io->HandlerSet(nullptr);
    EXPECT_EQ(last->_AddRef(), 2);
    EXPECT_EQ(last->_Release(), 1);
    EXPECT_GE(total.load(), 13);
    RtCardEnd();
  }
}

// A client thread of normal priority sets the handler over and over while
// the pin's real-time thread wakes every millisecond on the same processor
// and takes it, as for every half. Sooner or later the wake-up preempts the
// setter in the middle of its swap; the real-time thread then has to let it
// finish: it has the handler within a moment, not when the kernel throttles
// real-time threads (most of a second, or never where throttling is off).
// Needs the real-time policy; skipped where refused.
TEST_F(ksFilterPinIO_RealTimeThreadHandlerSwap, ARealtimeTakerLetsAPreemptedSetterOfNormalPriorityFinish) {
  const int cpu = RealtimeTest_FirstAllowedCpu();
  ASSERT_GE(cpu, 0);
  RtCardStart();
  TkyxKSFilterPinIO_RealTime* io = Open(CkyxVirtualCard_WavePinRender);
  std::atomic<int64_t> total{0};
  const IRef<IkyxKSFilterPinIOHandler> first = MakeRef<TksHandlerSwapCounter>(total);
  const IRef<IkyxKSFilterPinIOHandler> second = MakeRef<TksHandlerSwapCounter>(total);
  io->HandlerSet(first);

  std::atomic<bool> setting{true};
  std::thread setter([&] {
    RealtimeTest_PinTo(cpu);
    while (setting.load(std::memory_order_relaxed)) {
      io->HandlerSet(first);
      io->HandlerSet(second);
    }
  });
  constexpr auto slow = std::chrono::milliseconds(300);
  std::atomic<bool> granted{false}, done{false};
  std::chrono::steady_clock::duration longest{};
  int32_t takes = 0;
  std::thread taker([&] {
    RealtimeTest_PinTo(cpu);
    granted = RealtimeClassApply(TRealtimeClass::Audio);
    for (; granted && takes < 500 && longest < slow; ++takes) {
      std::this_thread::sleep_for(1ms);
      const auto start = std::chrono::steady_clock::now();
      const IRef<IkyxKSFilterPinIOHandler> handler = io->HandlerGet();
      longest = std::max(longest, std::chrono::steady_clock::now() - start);
      EXPECT_TRUE(handler == first || handler == second);
    }
    done = true;
  });
  const bool finished = RealtimeTest_Watch(taker, done, 10s);
  taker.join();
  setting = false;
  setter.join();
  io->HandlerSet(nullptr);
  RtCardEnd();
  if (!granted) GTEST_SKIP() << "the real-time policy is refused here";
  ASSERT_TRUE(finished) << "the real-time taker kept the setter from finishing";
  const double longest__ms = std::chrono::duration<double, std::milli>(longest).count();
  EXPECT_LT(longest__ms, 300) << "after " << takes << " takes";
}

}  // namespace
}  // namespace kyx
