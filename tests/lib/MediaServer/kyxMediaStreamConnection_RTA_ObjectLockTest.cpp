// The real-time object lock on one thread: preparing, swapping, recycling and
// finalising objects, the update-needed check, the consistency checks, and
// the allocation-free real-time path.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"
#include "platform/rtl/Threads.h"
#include "tests/lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLockTestUtil.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using TRTObjLockItems = std::vector<TRTObjLockItem*>;

class kyxRTObjectLock : public testing::Test {
protected:
  void SetUp() override { FLiveAtStart = TRTObjLockItem::Live.load(); }
  void TearDown() override {
    delete FLock;
    FLock = nullptr;
    // Every object the handlers or the lock created is gone: nothing leaked.
    EXPECT_EQ(TRTObjLockItem::Live.load(), FLiveAtStart);
  }
  TRTObjLock* Make(TRTObjLockHandlers AHandlers = {}) { return FLock = FRec.Make(AHandlers); }
  // The active object, as a real-time use sees it (may swap).
  TRTObjLockItem* Active() { return RTObjLockUse(*FLock); }
  int Live() const { return TRTObjLockItem::Live.load() - FLiveAtStart; }

  TRTObjLockRecorder FRec;
  TRTObjLock* FLock = nullptr;
  int FLiveAtStart = 0;
};

TEST_F(kyxRTObjectLock, CreatePreparesTheFirstActiveObject) {
  struct TCase {
    const char* Name;
    TRTObjLockHandlers Handlers;
    TRTObjLockInitMode Mode;
    bool Active;
    size_t InitCalls;
  };
  const TCase cases[] = {
      {"initialise creates", {}, TRTObjLockInitMode::Create, true, 1},
      {"initialise leaves nil", {}, TRTObjLockInitMode::LeaveNil, false, 1},
      {"no handlers", {false, false, false, false}, TRTObjLockInitMode::Create, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRTObjLockRecorder rec;
    rec.InitMode = c.Mode;
    std::unique_ptr<TRTObjLock> lock(rec.Make(c.Handlers));
    ASSERT_EQ(rec.InitInputs.size(), c.InitCalls);
    if (c.InitCalls > 0) {
      EXPECT_EQ(rec.InitInputs[0], nullptr);
    }
    TRTObjLockItem* obj = lock->LockRT();
    EXPECT_EQ(obj != nullptr, c.Active);
    if (obj != nullptr) {
      EXPECT_EQ(obj->Generation, 1);
    }
    lock->UnlockRT(obj);
    EXPECT_EQ(obj, nullptr) << "UnlockRT clears the caller's reference";
    EXPECT_EQ(rec.Swaps.load(), 0);
  }
  EXPECT_EQ(Live(), 0);
}

TEST_F(kyxRTObjectLock, UpdateKeepsOnePendingObjectThatTheNextUseMakesActive) {
  Make();
  TRTObjLockItem* const first = Active();
  ASSERT_NE(first, nullptr);

  EXPECT_TRUE(FLock->Update());
  EXPECT_TRUE(FLock->Update());
  // The second preparation got the still pending object: no second one exists.
  ASSERT_EQ(FRec.InitInputs.size(), 3u);
  EXPECT_EQ(FRec.InitInputs[1], nullptr);
  ASSERT_NE(FRec.InitInputs[2], nullptr);
  TRTObjLockItem* const pending = FRec.InitInputs[2];
  EXPECT_NE(pending, first);
  EXPECT_EQ(Live(), 2);
  EXPECT_EQ(FRec.Swaps.load(), 0);

  TRTObjLockItem* obj = FLock->LockRT();
  EXPECT_EQ(obj, pending);
  EXPECT_EQ(obj->Generation, 2);
  EXPECT_EQ(FRec.Swaps.load(), 1);
  EXPECT_EQ(FRec.SwapNew.load(), pending);
  EXPECT_EQ(FRec.SwapOld.load(), first);
  EXPECT_EQ(FRec.SwapThread.load(), CurrentThreadId());
  FLock->UnlockRT(obj);

  // The replaced object is recycled as the next new one, not finalised.
  EXPECT_TRUE(FLock->Update());
  EXPECT_EQ(FRec.InitInputs.back(), first);
  EXPECT_TRUE(FRec.FinalInputs.empty());
  EXPECT_EQ(Live(), 2);
  EXPECT_EQ(Active(), first);
  EXPECT_EQ(first->Generation, 2);
  EXPECT_EQ(FRec.SwapOld.load(), pending);
}

TEST_F(kyxRTObjectLock, PreparationLeavingNilKeepsTheActiveObjectInUse) {
  Make();
  TRTObjLockItem* const first = Active();
  FRec.InitMode = TRTObjLockInitMode::LeaveNil;
  EXPECT_FALSE(FLock->Update());
  EXPECT_EQ(Active(), first);
  EXPECT_EQ(FRec.Swaps.load(), 0);

  // With a replaced object to recycle, the handler frees it instead.
  FRec.InitMode = TRTObjLockInitMode::Create;
  ASSERT_TRUE(FLock->Update());
  TRTObjLockItem* const second = Active();
  ASSERT_NE(second, first);
  FRec.InitMode = TRTObjLockInitMode::LeaveNil;
  EXPECT_FALSE(FLock->Update());
  EXPECT_EQ(FRec.InitInputs.back(), first);
  EXPECT_EQ(Live(), 1);
  EXPECT_EQ(Active(), second);
}

TEST_F(kyxRTObjectLock, UpdateNeededCheckDecidesOnThePendingOrTheActiveObject) {
  struct TCase {
    bool Pending;
    bool Answer;
  };
  for (const TCase c : {TCase{false, false}, TCase{true, false}, TCase{false, true}, TCase{true, true}}) {
    SCOPED_TRACE(testing::Message() << "pending " << c.Pending << ", answer " << c.Answer);
    TRTObjLockRecorder rec;
    std::unique_ptr<TRTObjLock> lock(rec.Make({.UpdateNeeded = true}));
    TRTObjLockItem* const active = RTObjLockUse(*lock);
    TRTObjLockItem* pending = nullptr;
    if (c.Pending) {
      ASSERT_TRUE(lock->Update());
    }
    const size_t initsBefore = rec.InitInputs.size();
    rec.NeededAsked.clear();
    rec.NeededAnswer = c.Answer;

    EXPECT_EQ(lock->Update(), c.Answer);
    ASSERT_EQ(rec.NeededAsked.size(), 1u);
    if (c.Pending) {
      EXPECT_NE(rec.NeededAsked[0], active) << "asked about the pending object";
      EXPECT_NE(rec.NeededAsked[0], nullptr);
      pending = rec.NeededAsked[0];
    } else {
      EXPECT_EQ(rec.NeededAsked[0], active);
    }
    EXPECT_EQ(rec.InitInputs.size(), initsBefore + (c.Answer ? 1 : 0));
    if (c.Answer) {
      EXPECT_EQ(rec.InitInputs.back(), pending);
    }
    // A refused update leaves a pending object pending.
    TRTObjLockItem* const used = RTObjLockUse(*lock);
    EXPECT_EQ(rec.Swaps.load(), c.Pending || c.Answer ? 1 : 0);
    if (c.Pending) {
      EXPECT_EQ(used, pending);
    }
  }

  // With neither object the check is not asked: an object is needed.
  TRTObjLockRecorder rec;
  rec.InitMode = TRTObjLockInitMode::LeaveNil;
  rec.NeededAnswer = false;
  std::unique_ptr<TRTObjLock> lock(rec.Make({.UpdateNeeded = true}));
  rec.InitMode = TRTObjLockInitMode::Create;
  EXPECT_TRUE(lock->Update());
  EXPECT_TRUE(rec.NeededAsked.empty());
  EXPECT_EQ(rec.InitInputs.size(), 2u);
}

// Reaches the state in which a new object is pending while the replaced one
// is still kept: a finalisation that keeps its object and prepares the next
// one meanwhile.
TEST_F(kyxRTObjectLock, NoSwapWhileTheReplacedObjectIsStillKept) {
  for (const bool byCacheReset : {true, false}) {
    SCOPED_TRACE(byCacheReset ? "kept object removed by CacheReset" : "kept object removed by Update");
    TRTObjLockRecorder rec;
    std::unique_ptr<TRTObjLock> lock(rec.Make());
    TRTObjLockItem* const first = RTObjLockUse(*lock);
    ASSERT_TRUE(lock->Update());
    TRTObjLockItem* const second = RTObjLockUse(*lock);
    ASSERT_EQ(rec.Swaps.load(), 1);

    rec.FinalMode = TRTObjLockFinalMode::Keep;
    bool prepareNext = true;
    rec.FinalHook = [&] {
      if (!std::exchange(prepareNext, false)) return;
      ASSERT_TRUE(lock->Update());
    };
    lock->CacheReset();
    ASSERT_EQ(rec.FinalInputs, TRTObjLockItems{first});
    EXPECT_EQ(rec.InitInputs.back(), nullptr) << "nothing was left to recycle";

    EXPECT_EQ(RTObjLockUse(*lock), second) << "swapped while the replaced object was kept";
    EXPECT_EQ(rec.Swaps.load(), 1);

    rec.FinalMode = TRTObjLockFinalMode::Free;
    if (byCacheReset) {
      lock->CacheReset();
    } else {
      EXPECT_TRUE(lock->Update());
    }
    EXPECT_EQ(rec.FinalInputs, (TRTObjLockItems{first, first}));
    EXPECT_NE(RTObjLockUse(*lock), second);
    EXPECT_EQ(rec.Swaps.load(), 2);
    EXPECT_EQ(rec.SwapOld.load(), second);
  }
}

TEST_F(kyxRTObjectLock, UpdateWaitWithAnIdleRealTimeSideSwapsAndFinalisesItself) {
  Make({.UpdateNeeded = true});
  TRTObjLockItem* const first = Active();

  FRec.NeededAnswer = false;
  EXPECT_FALSE(FLock->UpdateWait());
  EXPECT_EQ(FRec.Swaps.load(), 0);
  EXPECT_EQ(Active(), first);

  FRec.NeededAnswer = true;
  EXPECT_TRUE(FLock->UpdateWait());
  EXPECT_EQ(FRec.Swaps.load(), 1);
  EXPECT_EQ(FRec.SwapThread.load(), CurrentThreadId());
  EXPECT_EQ(FRec.SwapOld.load(), first);
  EXPECT_EQ(FRec.FinalInputs, TRTObjLockItems{FRec.SwapOld.load()});
  EXPECT_EQ(FRec.FinalThreads, std::vector<TThreadID>{CurrentThreadId()});
  EXPECT_EQ(Live(), 1);
  EXPECT_EQ(Active(), FRec.SwapNew.load());
  FLock->CacheReset();
  EXPECT_EQ(FRec.FinalInputs.size(), 1u) << "nothing left to finalise";
}

TEST_F(kyxRTObjectLock, CacheResetFinalisesTheReplacedObject) {
  for (const bool swapFirst : {true, false}) {
    SCOPED_TRACE(swapFirst ? "swapped by a use" : "still pending");
    TRTObjLockRecorder rec;
    std::unique_ptr<TRTObjLock> lock(rec.Make());
    TRTObjLockItem* const first = RTObjLockUse(*lock);
    ASSERT_TRUE(lock->Update());
    if (swapFirst) {
      RTObjLockUse(*lock);
    }
    lock->CacheReset();
    EXPECT_EQ(rec.Swaps.load(), 1);
    EXPECT_EQ(rec.FinalInputs, TRTObjLockItems{first});
    EXPECT_EQ(TRTObjLockItem::Live.load() - FLiveAtStart, 1);
    // Nothing is left to recycle.
    ASSERT_TRUE(lock->Update());
    EXPECT_EQ(rec.InitInputs.back(), nullptr);
  }
}

// The finalise handler either takes the replaced object (frees it), keeps it
// with the lock for recycling, or is missing, and the lock frees the object.
TEST_F(kyxRTObjectLock, ReplacedObjectsAreFreedOrRecycledNeverLost) {
  struct TCase {
    const char* Name;
    bool Handler;
    TRTObjLockFinalMode Mode;
    int LiveAfter;
  };
  const TCase cases[] = {
      {"no handler", false, TRTObjLockFinalMode::Free, 1},
      {"handler frees", true, TRTObjLockFinalMode::Free, 1},
      {"handler keeps", true, TRTObjLockFinalMode::Keep, 2},
  };
  for (const TCase& c : cases) {
    for (const bool byUpdateWait : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.Name << (byUpdateWait ? ", UpdateWait" : ", CacheReset"));
      TRTObjLockRecorder rec;
      rec.FinalMode = c.Mode;
      std::unique_ptr<TRTObjLock> lock(rec.Make({.Finalize = c.Handler}));
      TRTObjLockItem* const first = RTObjLockUse(*lock);
      if (byUpdateWait) {
        ASSERT_TRUE(lock->UpdateWait());
      } else {
        ASSERT_TRUE(lock->Update());
        lock->CacheReset();
      }
      EXPECT_EQ(rec.Swaps.load(), 1);
      EXPECT_EQ(rec.FinalInputs.size(), c.Handler ? 1u : 0u);
      EXPECT_EQ(TRTObjLockItem::Live.load() - FLiveAtStart, c.LiveAfter);
      ASSERT_TRUE(lock->Update());
      // A kept object comes back as the next new one.
      EXPECT_EQ(rec.InitInputs.back(), c.Mode == TRTObjLockFinalMode::Keep ? first : nullptr);
    }
  }
}

TEST_F(kyxRTObjectLock, DestroyFreesEveryObjectWithoutFinalising) {
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "active and replaced" : "active and pending");
    TRTObjLockRecorder rec;
    TRTObjLock* lock = rec.Make();
    ASSERT_TRUE(lock->Update());
    if (swapped) {
      RTObjLockUse(*lock);
    }
    EXPECT_EQ(TRTObjLockItem::Live.load() - FLiveAtStart, 2);
    delete lock;
    EXPECT_EQ(TRTObjLockItem::Live.load() - FLiveAtStart, 0);
    EXPECT_TRUE(rec.FinalInputs.empty());
  }
}

TEST_F(kyxRTObjectLock, UnlockRTWithAnotherObjectFailsTheCheck) {
  Make();
  TRTObjLockItem* obj = FLock->LockRT();
  TRTObjLockItem* other = nullptr;
  const std::string message = RTObjLockAssertionOf([&] { FLock->UnlockRT(other); });
  EXPECT_NE(message.find("kyxMediaStreamConnection_RTA"), std::string::npos) << message;
  EXPECT_NE(message.find("UnlockRT"), std::string::npos) << message;
  FLock->UnlockRT(obj);
}

TEST_F(kyxRTObjectLock, RaisingUpdatesLeaveNoUseOrLockBehind) {
  Make();
  TRTObjLockItem* const first = Active();
  FRec.InitMode = TRTObjLockInitMode::Raise;
  EXPECT_THROW(FLock->UpdateWait(), std::runtime_error);
  EXPECT_THROW(FLock->Update(), std::runtime_error);

  // A use left behind by UpdateWait would make the next use a second holder,
  // which never swaps.
  FRec.InitMode = TRTObjLockInitMode::Create;
  ASSERT_TRUE(FLock->Update());
  TRTObjLockItem* const next = Active();
  EXPECT_NE(next, first);
  EXPECT_EQ(FRec.Swaps.load(), 1);

  // A raising finalisation of the taken object still leaves the counts
  // undone, and the object stays with the lock to be recycled.
  FRec.FinalMode = TRTObjLockFinalMode::Raise;
  EXPECT_THROW(FLock->UpdateWait(), std::runtime_error);
  EXPECT_EQ(FRec.Swaps.load(), 2);
  EXPECT_EQ(FRec.FinalInputs, TRTObjLockItems{next});
  FRec.FinalMode = TRTObjLockFinalMode::Free;
  ASSERT_TRUE(FLock->Update());
  EXPECT_EQ(FRec.InitInputs.back(), next);
  EXPECT_EQ(Active(), next);
  EXPECT_EQ(FRec.Swaps.load(), 3);
  // The lock is destroyed in TearDown: an UpdateWait still counted would fail
  // the destruction check there.
}

TEST(kyxRTObjectLockThreadCheck, UserInterfaceOperationsFailOnOtherThreads) {
  struct TCase {
    const char* Name;
    void (*Run)(TRTObjLock&);
  };
  const TCase cases[] = {
      {"Update", [](TRTObjLock& ALock) { ALock.Update(); }},
      {"UpdateWait", [](TRTObjLock& ALock) { ALock.UpdateWait(); }},
      {"CacheReset", [](TRTObjLock& ALock) { ALock.CacheReset(); }},
  };
  const int liveAtStart = TRTObjLockItem::Live.load();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRTObjLockRecorder rec;
    std::unique_ptr<TRTObjLock> lock(rec.Make());
    std::string message;
    std::thread worker([&] { message = RTObjLockAssertionOf([&] { c.Run(*lock); }); });
    worker.join();
    EXPECT_NE(message.find("kyxMediaStreamConnection_RTA"), std::string::npos) << message;
    EXPECT_NE(message.find(c.Name), std::string::npos) << message;
    EXPECT_EQ(rec.InitInputs.size(), 1u) << "nothing was prepared";
    // The lock still works on the user-interface thread.
    EXPECT_TRUE(lock->UpdateWait());
    EXPECT_EQ(rec.Swaps.load(), 1);
  }
  EXPECT_EQ(TRTObjLockItem::Live.load(), liveAtStart);
}

TEST(kyxRTObjectLockDeathTest, DestroyingDuringUpdateWaitFailsTheCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TRTObjLockRecorder rec;
        TRTObjLock* lock = rec.Make();
        rec.InitHook = [&] { delete lock; };
        lock->UpdateWait();
      },
      "kyxMediaStreamConnection_RTA: real-time object lock destroyed during UpdateWait");
}

// --- The real-time path allocates nothing ----------------------------------------------

// Waits up to ten seconds for AFlag; false when it did not come.
bool RTObjLockAwait(const std::atomic<bool>& AFlag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!AFlag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(kyxRTObjectLock, AllocationFreeUsesWithAndWithoutASwap) {
  Make();
  ASSERT_TRUE(FLock->Update());
  test::TAllocationGuard guard;
  TRTObjLockItem* obj = FLock->LockRT();  // swaps
  FLock->UnlockRT(obj);
  obj = FLock->LockRT();  // no swap
  FLock->UnlockRT(obj);
  EXPECT_EQ(guard.Allocations(), 0);
  EXPECT_EQ(guard.Deallocations(), 0);
  EXPECT_EQ(FRec.Swaps.load(), 1);
}

// The swap that tells a waiting UpdateWait: a real-time thread releases its
// use while the user-interface thread waits (served through the call the
// real-time thread queued for it), takes the new object and signals.
TEST_F(kyxRTObjectLock, AllocationFreeSwapThatSignalsUpdateWait) {
  Make();
  std::atomic<bool> holding{false}, queueNow{false}, queued{false}, release{false}, done{false};
  std::atomic<int64_t> allocations{-1};
  std::atomic<TThreadID> workerId{0};
  TRTObjLockItem* first = nullptr;
  std::thread worker([&] {
    workerId.store(CurrentThreadId());
    TRTObjLockItem* obj = FLock->LockRT();
    first = obj;
    holding.store(true);
    if (!RTObjLockAwait(queueNow)) {
      FLock->UnlockRT(obj);
      return;
    }
    TThread::Queue(nullptr, [&] {
      release.store(true);
      RTObjLockAwait(done);
    });
    queued.store(true);
    if (!RTObjLockAwait(release)) {
      FLock->UnlockRT(obj);
      done.store(true);
      return;
    }
    {
      test::TAllocationGuard guard;
      FLock->UnlockRT(obj);
      obj = FLock->LockRT();
      FLock->UnlockRT(obj);
      allocations.store(guard.Allocations() + guard.Deallocations());
    }
    done.store(true);
  });
  ASSERT_TRUE(RTObjLockAwait(holding));
  FRec.InitHook = [&] {
    queueNow.store(true);
    EXPECT_TRUE(RTObjLockAwait(queued));
  };
  const bool updated = FLock->UpdateWait();
  worker.join();
  EXPECT_TRUE(updated);
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(FRec.Swaps.load(), 1);
  EXPECT_EQ(FRec.SwapThread.load(), workerId.load());
  // The signalled UpdateWait finalised the replaced object before returning.
  EXPECT_EQ(FRec.FinalInputs, TRTObjLockItems{first});
  EXPECT_EQ(FRec.FinalThreads, std::vector<TThreadID>{CurrentThreadId()});
}

}  // namespace
}  // namespace kyx
