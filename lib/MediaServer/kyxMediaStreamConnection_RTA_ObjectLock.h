#pragma once
// The real-time object lock: lets the user-interface thread replace an object
// that a real-time thread reads on every buffer (a signal generator, trigger
// settings, an analysis client's state, a processor state) without the
// real-time thread ever waiting while the replacement is built.
//
// The user-interface thread prepares a new object beside the active one
// (Update); the real-time side switches to it at the start of one of its own
// uses (LockRT), when that use is the object's only holder, no replaced
// object is still waiting to be finalised and the swap lock can be taken
// without waiting. The replaced object is finalised, or recycled as the next
// new object, later on the user-interface thread.
//
//   TkyxRTObjectLock<TGen> lock(initialize, finalize, activated, needed);
//   // real-time thread, once per buffer:
//   TGen* gen = lock.LockRT();
//   if (gen != nullptr) gen->Render(block);
//   lock.UnlockRT(gen);                      // gen is nil afterwards
//   // user-interface thread, after a settings change:
//   lock.Update();                           // or UpdateWait() to see it active
//
// Handlers (each may be empty):
// - OnNewInitialize(obj): prepares obj; obj is nil, a recycled replaced object
//   or a still pending new one; it may allocate, reuse or free, and leaves a
//   prepared object or nil. Runs on the user-interface thread under the swap
//   lock.
// - OnOldFinalize(obj): finalises a replaced object. Setting obj to nil means
//   the handler has taken the object over (freed it, or kept it elsewhere);
//   leaving it assigned leaves the object with the lock, kept for recycling.
//   Without the handler the lock frees replaced objects itself.
// - OnNewActiveRT(new, old): told at the swap, on whichever thread performs
//   it (normally the real-time one): must neither wait nor allocate.
// - OnUpdateNeededCheck(obj): whether obj must be prepared again.
//
// Threads: LockRT and UnlockRT on any thread; Update, UpdateWait and
// CacheReset on the user-interface thread only (elsewhere they fail the
// consistency check). The real-time path takes one short lock that only other
// LockRT bodies hold, two atomic operations and, once per new object, a
// try-enter of the swap lock; it never allocates, frees or waits for a
// preparation. The lock owns the objects it references and frees them with
// a plain delete when it is destroyed.

#include <atomic>
#include <cstdint>
#include <utility>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

// The part of the real-time object lock that does not depend on the object
// class: the locks, the counts, the swap signal and the thread checks.
class TkyxRTObjectLockBase : public TObject {
public:
  TkyxRTObjectLockBase(const TkyxRTObjectLockBase&) = delete;
  TkyxRTObjectLockBase& operator=(const TkyxRTObjectLockBase&) = delete;

  // Fails the consistency check while an UpdateWait is in progress.
  void BeforeDestruction() override;

protected:
  TkyxRTObjectLockBase();
  ~TkyxRTObjectLockBase() override;

  // The consistency check of the user-interface operations; AOperation names
  // the caller in the message.
  static void MainThreadCheck(const char* AOperation);
  // The consistency check of UnlockRT.
  static void LockedMismatchFail();
  // The check of the destructor (also reached for locks not destroyed by delete).
  void UpdateWaitIdleCheck() const;
  // UpdateWait's entry in the wait count; left on every path.
  class TWaiting {
  public:
    explicit TWaiting(std::atomic<int32_t>& ACount) : FCount(ACount) {}
    ~TWaiting() {
      if (FHeld) FCount.fetch_sub(1, std::memory_order_acq_rel);
    }
    TWaiting(const TWaiting&) = delete;
    TWaiting& operator=(const TWaiting&) = delete;
    void End() {
      FHeld = false;
      FCount.fetch_sub(1, std::memory_order_acq_rel);
    }

  private:
    std::atomic<int32_t>& FCount;
    bool FHeld = true;
  };

  // One wait of UpdateWait for the swap signal: true when it was signalled.
  bool SwapSignalWait();
  // Lets the application handle what is waiting for the user-interface thread.
  static void PendingMessageHandle();

  // The swap lock: held by the user-interface thread while it prepares a new
  // object; the swap only tries it.
  TCriticalSection FCS;
  // Serialises the bodies of LockRT.
  TCriticalSection FLockRTCS;
  // Current holders of the active object.
  std::atomic<int32_t> FLockCount{0};
  // Set by a swap while an UpdateWait is in progress.
  TEvent FevtNotifyUpdated;
  // UpdateWait calls in progress.
  std::atomic<int32_t> FUpdateWaitCount{0};
};

template <class T>
class TkyxRTObjectLock : public TkyxRTObjectLockBase {
public:
  using TOnNewActiveRT = TkyxMethodPtr::_tProc_T1_T2<T*, T*>;
  using TOnObject = TkyxMethodPtr::_tProc_inoutT1<T*>;
  using TOnUpdateNeededCheck = TkyxMethodPtr::_tFunc_T1<T*, bool>;

  // Stores the handlers and prepares the first active object (which may stay
  // nil). A derived class that overrides NewInitialize uses the protected
  // constructor and calls ActivePrepare from its own constructor.
  TkyxRTObjectLock(TOnObject AOnNewInitialize, TOnObject AOnOldFinalize, TOnNewActiveRT AOnNewActiveRT,
                   TOnUpdateNeededCheck AOnUpdateNeededCheck)
      : TkyxRTObjectLock(std::move(AOnNewInitialize), std::move(AOnOldFinalize), std::move(AOnNewActiveRT),
                         std::move(AOnUpdateNeededCheck), TDeferActive{}) {
    ActivePrepare();
  }
  ~TkyxRTObjectLock() override {
    UpdateWaitIdleCheck();
    delete FObjNew.exchange(nullptr);
    delete FObjOld.exchange(nullptr);
    delete FObjActive.exchange(nullptr);
  }

  // Begins a use of the active object and returns it (nil when there is
  // none); may first make a prepared new object active. Any thread.
  T* LockRT();

  // Ends the use begun by LockRT; ALocked must hold the object it returned
  // and is nil afterwards. Any thread.
  void UnlockRT(T*& ALocked) {
    // Compared while the use still holds the object: once the count has
    // dropped, another thread's LockRT may already have swapped it out.
    if (ALocked != FObjActive.load(std::memory_order_acquire)) LockedMismatchFail();
    FLockCount.fetch_sub(1, std::memory_order_acq_rel);
    ALocked = nullptr;
  }

  // Prepares a new object when one is needed; true when a new object is
  // pending afterwards. User-interface thread.
  bool Update() {
    MainThreadCheck("Update");
    TCriticalSectionGuard swap(FCS);
    return UpdateUnderSwapLock();
  }

  // Update, then waits briefly (at most four waits of 1 ms) for the new object
  // to become active, making it active itself when the real-time side holds
  // no use, and finalises the replaced object when the swap was seen. When
  // the swap was not seen the new object stays pending. User-interface thread.
  bool UpdateWait();

  // Finalises the replaced object kept for recycling (a pending new object
  // may become active first). User-interface thread.
  void CacheReset();

protected:
  // Selects the constructor that leaves the first active object to ActivePrepare.
  struct TDeferActive {};

  TkyxRTObjectLock(TOnObject AOnNewInitialize, TOnObject AOnOldFinalize, TOnNewActiveRT AOnNewActiveRT,
                   TOnUpdateNeededCheck AOnUpdateNeededCheck, TDeferActive)
      : FOnNewActiveRT(std::move(AOnNewActiveRT)),
        FOnNewInitialize(std::move(AOnNewInitialize)),
        FOnOldFinalize(std::move(AOnOldFinalize)),
        FOnUpdateNeededCheck(std::move(AOnUpdateNeededCheck)) {}

  // Prepares AObj (nil, a recycled object or a pending new one): calls the
  // initialise handler when there is one.
  virtual void NewInitialize(T*& AObj) {
    if (FOnNewInitialize) FOnNewInitialize(AObj);
  }

  // Prepares the first active object (for a derived class that overrides
  // NewInitialize, from its constructor).
  void ActivePrepare() {
    T* active = FObjActive.load(std::memory_order_relaxed);
    NewInitialize(active);
    FObjActive.store(active, std::memory_order_release);
  }

private:
  // A use of the object held by a user-interface operation; ended on every
  // path (on an exception without the consistency check).
  class TUse {
  public:
    explicit TUse(TkyxRTObjectLock& ALock) : FLock(ALock) {}
    ~TUse() {
      if (FHeld) FLock.FLockCount.fetch_sub(1, std::memory_order_acq_rel);
    }
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
    void Begin() {
      FObj = FLock.LockRT();
      FHeld = true;
    }
    void End() {
      FLock.UnlockRT(FObj);
      FHeld = false;
    }

  private:
    TkyxRTObjectLock& FLock;
    T* FObj = nullptr;
    bool FHeld = false;
  };

  void SwapUnderLocks();
  bool UpdateUnderSwapLock();
  // Finalises an object taken out of the lock (Update's finalisation for a
  // local reference).
  void TakenFinalize(T* AObj);
  // Keeps an object taken out of the lock that its finalisation left assigned.
  void TakenKeep(T* AObj);

  std::atomic<T*> FObjActive{nullptr};
  std::atomic<T*> FObjNew{nullptr};
  std::atomic<T*> FObjOld{nullptr};
  TOnNewActiveRT FOnNewActiveRT;
  TOnObject FOnNewInitialize;
  TOnObject FOnOldFinalize;
  TOnUpdateNeededCheck FOnUpdateNeededCheck;
};

// --- Implementation --------------------------------------------------------------

template <class T>
T* TkyxRTObjectLock<T>::LockRT() {
  TCriticalSectionGuard body(FLockRTCS);
  const bool alone = FLockCount.fetch_add(1, std::memory_order_acq_rel) + 1 == 1;
  if (alone && FObjNew.load(std::memory_order_acquire) != nullptr &&
      FObjOld.load(std::memory_order_acquire) == nullptr && FCS.TryEnter()) {
    try {
      SwapUnderLocks();
    } catch (...) {
      // A raising swap handler leaves no use behind and the swap lock free.
      FCS.Leave();
      FLockCount.fetch_sub(1, std::memory_order_acq_rel);
      throw;
    }
    FCS.Leave();
  }
  return FObjActive.load(std::memory_order_acquire);
}

template <class T>
void TkyxRTObjectLock<T>::SwapUnderLocks() {
  // Checked again under the swap lock, under which Update changes both.
  T* const fresh = FObjNew.load(std::memory_order_acquire);
  if (fresh == nullptr || FObjOld.load(std::memory_order_acquire) != nullptr) return;
  T* const replaced = FObjActive.load(std::memory_order_acquire);
  FObjOld.store(replaced, std::memory_order_release);
  FObjActive.store(fresh, std::memory_order_release);
  FObjNew.store(nullptr, std::memory_order_release);
  if (FOnNewActiveRT) FOnNewActiveRT(fresh, replaced);
  if (FUpdateWaitCount.load(std::memory_order_acquire) > 0) FevtNotifyUpdated.SetEvent();
}

template <class T>
bool TkyxRTObjectLock<T>::UpdateUnderSwapLock() {
  T* fresh = FObjNew.load(std::memory_order_acquire);
  bool needed = true;
  if (FOnUpdateNeededCheck) {
    if (fresh != nullptr) {
      needed = FOnUpdateNeededCheck(fresh);
    } else if (T* const active = FObjActive.load(std::memory_order_acquire); active != nullptr) {
      needed = FOnUpdateNeededCheck(active);
    }
  }
  if (!needed) return false;
  // The replaced object is recycled as the next new one.
  if (fresh == nullptr) fresh = FObjOld.exchange(nullptr, std::memory_order_acq_rel);
  try {
    NewInitialize(fresh);
  } catch (...) {
    FObjNew.store(fresh, std::memory_order_release);
    throw;
  }
  FObjNew.store(fresh, std::memory_order_release);
  const bool result = fresh != nullptr;
  if (T* old = FObjOld.load(std::memory_order_acquire); old != nullptr) {
    if (FOnOldFinalize) {
      try {
        FOnOldFinalize(old);
      } catch (...) {
        FObjOld.store(old, std::memory_order_release);
        throw;
      }
      FObjOld.store(old, std::memory_order_release);
    } else {
      FObjOld.store(nullptr, std::memory_order_release);
      delete old;
    }
  }
  return result;
}

template <class T>
void TkyxRTObjectLock<T>::TakenFinalize(T* AObj) {
  if (AObj == nullptr) return;
  if (!FOnOldFinalize) {
    delete AObj;
    return;
  }
  try {
    FOnOldFinalize(AObj);
  } catch (...) {
    TakenKeep(AObj);
    throw;
  }
  TakenKeep(AObj);
}

template <class T>
void TkyxRTObjectLock<T>::TakenKeep(T* AObj) {
  if (AObj == nullptr) return;
  // The object goes back as the replaced object, to be recycled, unless a
  // swap has put another one there since; then the lock frees it, as it
  // would at its end.
  T* expected = nullptr;
  {
    TCriticalSectionGuard swap(FCS);
    if (FObjOld.compare_exchange_strong(expected, AObj, std::memory_order_acq_rel)) return;
  }
  delete AObj;
}

template <class T>
bool TkyxRTObjectLock<T>::UpdateWait() {
  MainThreadCheck("UpdateWait");
  TUse use(*this);
  use.Begin();
  FUpdateWaitCount.fetch_add(1, std::memory_order_acq_rel);
  TWaiting waiting(FUpdateWaitCount);
  FevtNotifyUpdated.ResetEvent();
  const bool result = Update();
  if (!result) {
    waiting.End();
    use.End();
    return false;
  }
  use.End();
  bool signalled = SwapSignalWait();
  for (int retries = 0; !signalled && retries < 3;) {
    // Holding a use, this thread's LockRT swaps itself when the real-time
    // side holds none.
    use.Begin();
    ++retries;
    signalled = SwapSignalWait();
    use.End();
    if (!signalled) PendingMessageHandle();
  }
  use.Begin();
  T* taken = nullptr;
  if (signalled) {
    TCriticalSectionGuard swap(FCS);
    taken = FObjOld.exchange(nullptr, std::memory_order_acq_rel);
  }
  waiting.End();
  use.End();
  TakenFinalize(taken);
  return result;
}

template <class T>
void TkyxRTObjectLock<T>::CacheReset() {
  MainThreadCheck("CacheReset");
  TUse use(*this);
  use.Begin();
  T* taken = nullptr;
  {
    TCriticalSectionGuard swap(FCS);
    taken = FObjOld.exchange(nullptr, std::memory_order_acq_rel);
  }
  use.End();
  TakenFinalize(taken);
}

}  // namespace kyx
