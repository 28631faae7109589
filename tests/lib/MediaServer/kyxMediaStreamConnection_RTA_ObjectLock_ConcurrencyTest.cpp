// The real-time object lock between a real-time thread and the user-interface
// thread: uses on two threads, a preparation that never holds up the
// real-time side, releases racing swaps, and a hand-over under load. Run under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"
#include "platform/rtl/Threads.h"
#include "tests/lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLockTestUtil.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// Waits up to ALimit for AFlag; false when it did not come.
bool RTObjLockConcWait(const std::atomic<bool>& AFlag, std::chrono::milliseconds ALimit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + ALimit;
  while (!AFlag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(kyxRTObjectLockConcurrency, SecondUseOnAnotherThreadSeesTheActiveObjectAndSwapsNothing) {
  TRTObjLockRecorder rec;
  std::unique_ptr<TRTObjLock> lock(rec.Make());
  TRTObjLockItem* held = lock->LockRT();
  ASSERT_TRUE(lock->Update());

  TRTObjLockItem* seen = nullptr;
  std::thread([&] {
    TRTObjLockItem* obj = lock->LockRT();
    seen = obj;
    lock->UnlockRT(obj);
  }).join();
  EXPECT_EQ(seen, held);
  EXPECT_EQ(rec.Swaps.load(), 0);
  lock->UnlockRT(held);

  // Once the first use has ended, the other thread's next use swaps.
  TThreadID swapper = 0;
  std::thread([&] {
    swapper = CurrentThreadId();
    TRTObjLockItem* obj = lock->LockRT();
    seen = obj;
    lock->UnlockRT(obj);
  }).join();
  EXPECT_EQ(rec.Swaps.load(), 1);
  EXPECT_EQ(rec.SwapThread.load(), swapper);
  EXPECT_EQ(seen, rec.SwapNew.load());
  EXPECT_NE(seen, rec.SwapOld.load());
}

// The user-interface thread stays inside a preparation (holding the swap
// lock) until the real-time thread has made its uses: a real-time thread that
// waited for the swap lock would never finish, and the preparation's bounded
// wait reports it.
TEST(kyxRTObjectLockConcurrency, PreparationNeverMakesTheRealTimeSideWait) {
  constexpr int CUses = 100000;
  TRTObjLockRecorder rec;
  std::unique_ptr<TRTObjLock> lock(rec.Make());
  TRTObjLockItem* const first = RTObjLockUse(*lock);
  // A pending object, so that every use tries the swap lock.
  ASSERT_TRUE(lock->Update());

  std::atomic<bool> preparing{false}, usesDone{false};
  std::atomic<int> uses{0}, otherObjects{0};
  std::thread realtime([&] {
    if (!RTObjLockConcWait(preparing)) return;
    for (int i = 0; i < CUses; ++i) {
      TRTObjLockItem* use = lock->LockRT();
      if (use != first) otherObjects.fetch_add(1);
      lock->UnlockRT(use);
      uses.fetch_add(1, std::memory_order_relaxed);
    }
    usesDone.store(true);
  });
  bool finishedInTime = false;
  int swapsDuringPreparation = -1;
  rec.InitHook = [&] {
    preparing.store(true);
    finishedInTime = RTObjLockConcWait(usesDone);
    swapsDuringPreparation = rec.Swaps.load();
  };
  EXPECT_TRUE(lock->Update());
  rec.InitHook = nullptr;
  realtime.join();

  EXPECT_TRUE(finishedInTime) << "real-time uses made while preparing: " << uses.load();
  EXPECT_EQ(uses.load(), CUses);
  EXPECT_EQ(swapsDuringPreparation, 0);
  EXPECT_EQ(otherObjects.load(), 0);
  // The object prepared twice becomes active at the next use.
  std::thread([&] {
    TRTObjLockItem* use = lock->LockRT();
    EXPECT_NE(use, first);
    EXPECT_EQ(use->Generation, 2);
    lock->UnlockRT(use);
  }).join();
  EXPECT_EQ(rec.Swaps.load(), 1);
}

TEST(kyxRTObjectLockConcurrency, RaisingPreparationLeavesTheSwapLockFree) {
  TRTObjLockRecorder rec;
  std::unique_ptr<TRTObjLock> lock(rec.Make());
  ASSERT_TRUE(lock->Update());
  rec.InitMode = TRTObjLockInitMode::Raise;
  EXPECT_THROW(lock->Update(), std::runtime_error);
  // Another thread can still take the swap lock: the pending object swaps.
  TThreadID swapper = 0;
  std::thread([&] {
    swapper = CurrentThreadId();
    TRTObjLockItem* use = lock->LockRT();
    lock->UnlockRT(use);
  }).join();
  EXPECT_EQ(rec.Swaps.load(), 1);
  EXPECT_EQ(rec.SwapThread.load(), swapper);
}

TEST(kyxRTObjectLockConcurrency, RaisingSwapHandlerLeavesNoUseOrLockBehind) {
  std::atomic<int> swaps{0};
  std::atomic<TThreadID> swapper{0};
  TRTObjLock lock([](TRTObjLockItem*& AObj) {
                    if (AObj == nullptr) AObj = new TRTObjLockItem;
                  },
                  nullptr,
                  [&](TRTObjLockItem*, TRTObjLockItem*) {
                    swapper.store(CurrentThreadId());
                    if (swaps.fetch_add(1) == 0) throw std::runtime_error("swap handler failed");
                  },
                  nullptr);
  ASSERT_TRUE(lock.Update());
  EXPECT_THROW(lock.LockRT(), std::runtime_error);
  ASSERT_TRUE(lock.Update());
  // Another thread's use is alone and finds the swap lock free.
  TThreadID other = 0;
  std::thread([&] {
    other = CurrentThreadId();
    RTObjLockUse(lock);
  }).join();
  EXPECT_EQ(swaps.load(), 2);
  EXPECT_EQ(swapper.load(), other);
}

// Two real-time threads end their uses while the other one may begin its own
// and swap: a use must end without ever seeing the check fail, however the
// end and the swap interleave.
TEST(kyxRTObjectLockConcurrency, EndingAUseNeverRacesASwap) {
  std::atomic<int64_t> swaps{0};
  TRTObjLock lock([](TRTObjLockItem*& AObj) {
                    if (AObj == nullptr) AObj = new TRTObjLockItem;
                    ++AObj->Generation;
                  },
                  [](TRTObjLockItem*& AObj) {
                    delete AObj;
                    AObj = nullptr;
                  },
                  [&](TRTObjLockItem*, TRTObjLockItem*) { swaps.fetch_add(1, std::memory_order_relaxed); },
                  nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> failures{0}, uses{0};
  auto realtime = [&] {
    while (!stop.load(std::memory_order_relaxed)) {
      TRTObjLockItem* use = lock.LockRT();
      try {
        lock.UnlockRT(use);
      } catch (const EAssertionFailed&) {
        failures.fetch_add(1, std::memory_order_relaxed);
      }
      uses.fetch_add(1, std::memory_order_relaxed);
    }
  };
  std::thread first(realtime), second(realtime);
  const auto end = std::chrono::steady_clock::now() + 1s;
  int64_t updates = 0;
  while (std::chrono::steady_clock::now() < end) {
    lock.Update();
    ++updates;
  }
  stop.store(true);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0) << "of " << uses.load() << " uses with " << swaps.load() << " swaps";
  EXPECT_GT(swaps.load(), 0);
}

// The state an object of the stress test is in; written only by the thread
// that owns the object at that moment, so that ThreadSanitizer sees every
// hand-over.
enum class TRTObjLockStressState { Prepared, Active, Replaced, Finalised };

struct TRTObjLockStressItem {
  TRTObjLockStressState State = TRTObjLockStressState::Prepared;
  int64_t Generation = 0;
  // Written by the preparation, read by the real-time thread.
  int64_t Payload[8] = {};
  int Finalisations = 0;

  ~TRTObjLockStressItem() { Deleted.fetch_add(1); }
  static inline std::atomic<int64_t> Deleted{0};
};

// About a second of the user-interface thread updating (plainly, waiting, and
// resetting the cache) while a real-time thread uses the object without a
// pause: the real-time thread only ever holds a prepared, active object, and
// every replaced object is either recycled or finalised exactly once, on the
// user-interface thread.
TEST(kyxRTObjectLockConcurrency, StressHandsOverOnlyPreparedObjectsAndFinalisesEachOnce) {
  using TItem = TRTObjLockStressItem;
  using TState = TRTObjLockStressState;
  const TThreadID ui = CurrentThreadId();
  const int64_t deletedAtStart = TItem::Deleted.load();
  std::atomic<int64_t> created{0};
  int64_t badPreparations = 0, badFinalisations = 0, finalisations = 0, recycled = 0;
  std::atomic<int64_t> badSwaps{0}, swapsRealtime{0}, swapsUi{0};
  std::atomic<int64_t> badUses{0}, uses{0};
  int64_t generation = 0;
  {
    TkyxRTObjectLock<TItem> lock(
        [&](TItem*& AObj) {
          if (AObj == nullptr) {
            AObj = new TItem;
            created.fetch_add(1);
          } else if (AObj->State == TState::Replaced) {
            ++recycled;
          } else if (AObj->State != TState::Prepared) {
            ++badPreparations;  // an active or finalised object given for preparation
          }
          AObj->State = TState::Prepared;
          AObj->Generation = ++generation;
          AObj->Finalisations = 0;
          for (int64_t& value : AObj->Payload) value = AObj->Generation;
        },
        [&](TItem*& AObj) {
          ++finalisations;
          if (CurrentThreadId() != ui || AObj->State != TState::Replaced || AObj->Finalisations != 0) {
            ++badFinalisations;
          }
          AObj->State = TState::Finalised;
          ++AObj->Finalisations;
          delete AObj;
          AObj = nullptr;
        },
        [&](TItem* ANew, TItem* AOld) {
          if (ANew->State != TState::Prepared || (AOld != nullptr && AOld->State != TState::Active)) {
            badSwaps.fetch_add(1);
          }
          ANew->State = TState::Active;
          if (AOld != nullptr) AOld->State = TState::Replaced;
          (CurrentThreadId() == ui ? swapsUi : swapsRealtime).fetch_add(1);
        },
        nullptr);

    {
      // The first object became active at creation, without a swap.
      TItem* first = lock.LockRT();
      first->State = TState::Active;
      lock.UnlockRT(first);
    }
    std::atomic<bool> stop{false};
    std::thread realtime([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        TItem* use = lock.LockRT();
        bool good = use != nullptr && use->State == TState::Active;
        if (good) {
          for (const int64_t value : use->Payload) good = good && value == use->Generation;
          good = good && use->State == TState::Active;
        }
        if (!good) badUses.fetch_add(1, std::memory_order_relaxed);
        lock.UnlockRT(use);
        uses.fetch_add(1, std::memory_order_relaxed);
      }
    });
    while (uses.load() == 0) std::this_thread::yield();
    const auto end = std::chrono::steady_clock::now() + 1s;
    for (int64_t round = 0; std::chrono::steady_clock::now() < end; ++round) {
      switch (round % 4) {
        case 0:
        case 1:
          lock.Update();
          break;
        case 2:
          lock.UpdateWait();
          break;
        default:
          lock.CacheReset();
          break;
      }
    }
    stop.store(true);
    realtime.join();

    EXPECT_EQ(badUses.load(), 0) << "of " << uses.load();
    EXPECT_EQ(badSwaps.load(), 0);
    EXPECT_EQ(badPreparations, 0);
    EXPECT_EQ(badFinalisations, 0) << "of " << finalisations;
    EXPECT_GT(swapsRealtime.load(), 0);
    EXPECT_GT(finalisations, 0);
    EXPECT_GT(recycled, 0);
    // Every swap replaced one object: it was finalised, recycled, or is the
    // one still waiting (at most one at a time).
    const int64_t swaps = swapsRealtime.load() + swapsUi.load();
    EXPECT_LE(swaps - finalisations - recycled, 1) << swaps << " swaps";
    EXPECT_GE(swaps - finalisations - recycled, 0) << swaps << " swaps";
  }
  // The lock freed what it still held: nothing leaked, nothing freed twice.
  EXPECT_EQ(TItem::Deleted.load() - deletedAtStart, created.load());
}

}  // namespace
}  // namespace kyx
