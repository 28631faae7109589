#pragma once
// Helpers the real-time object lock's tests share: a counted object class and
// a lock whose handlers record what they were given.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"

namespace kyx {

// An object exchanged through the lock; counts the living ones so that a test
// sees leaks and double frees.
struct TRTObjLockItem {
  TRTObjLockItem() { Live.fetch_add(1, std::memory_order_relaxed); }
  ~TRTObjLockItem() { Live.fetch_sub(1, std::memory_order_relaxed); }
  TRTObjLockItem(const TRTObjLockItem&) = delete;
  TRTObjLockItem& operator=(const TRTObjLockItem&) = delete;

  // Preparations this object has had.
  int Generation = 0;
  bool Finalised = false;
  static inline std::atomic<int> Live{0};
};

using TRTObjLock = TkyxRTObjectLock<TRTObjLockItem>;

// What the recording handlers do.
enum class TRTObjLockInitMode { Create, LeaveNil, Raise };
enum class TRTObjLockFinalMode { Free, Keep, Raise };

// Which handlers a recorded lock gets.
struct TRTObjLockHandlers {
  bool Initialize = true;
  bool Finalize = true;
  bool NewActive = true;
  bool UpdateNeeded = false;
};

// A lock with recording handlers. The swap handler records into atomics only,
// so that it neither allocates nor races; the others run on the
// user-interface thread.
class TRTObjLockRecorder {
public:
  TRTObjLockInitMode InitMode = TRTObjLockInitMode::Create;
  TRTObjLockFinalMode FinalMode = TRTObjLockFinalMode::Free;
  bool NeededAnswer = true;
  // Called inside the initialise and finalise handlers, after recording.
  std::function<void()> InitHook;
  std::function<void()> FinalHook;

  std::vector<TRTObjLockItem*> InitInputs;
  std::vector<TRTObjLockItem*> FinalInputs;
  std::vector<TThreadID> FinalThreads;
  std::vector<TRTObjLockItem*> NeededAsked;
  std::atomic<int> Swaps{0};
  std::atomic<TRTObjLockItem*> SwapNew{nullptr};
  std::atomic<TRTObjLockItem*> SwapOld{nullptr};
  std::atomic<TThreadID> SwapThread{0};

  TRTObjLock* Make(TRTObjLockHandlers AHandlers = {}) {
    TRTObjLock::TOnObject init, final;
    TRTObjLock::TOnNewActiveRT active;
    TRTObjLock::TOnUpdateNeededCheck needed;
    if (AHandlers.Initialize) init = [this](TRTObjLockItem*& AObj) { Initialize(AObj); };
    if (AHandlers.Finalize) final = [this](TRTObjLockItem*& AObj) { Finalize(AObj); };
    if (AHandlers.NewActive) {
      active = [this](TRTObjLockItem* ANew, TRTObjLockItem* AOld) {
        SwapNew.store(ANew);
        SwapOld.store(AOld);
        SwapThread.store(CurrentThreadId());
        Swaps.fetch_add(1);
      };
    }
    if (AHandlers.UpdateNeeded) {
      needed = [this](TRTObjLockItem* AObj) {
        NeededAsked.push_back(AObj);
        return NeededAnswer;
      };
    }
    return new TRTObjLock(init, final, active, needed);
  }

private:
  void Initialize(TRTObjLockItem*& AObj) {
    InitInputs.push_back(AObj);
    switch (InitMode) {
      case TRTObjLockInitMode::Create:
        if (AObj == nullptr) AObj = new TRTObjLockItem;
        ++AObj->Generation;
        AObj->Finalised = false;
        break;
      case TRTObjLockInitMode::LeaveNil:
        delete AObj;
        AObj = nullptr;
        break;
      case TRTObjLockInitMode::Raise:
        throw std::runtime_error("preparation failed");
    }
    if (InitHook) InitHook();
  }

  void Finalize(TRTObjLockItem*& AObj) {
    FinalInputs.push_back(AObj);
    FinalThreads.push_back(CurrentThreadId());
    if (FinalMode == TRTObjLockFinalMode::Raise) throw std::runtime_error("finalisation failed");
    AObj->Finalised = true;
    if (FinalMode == TRTObjLockFinalMode::Free) {
      delete AObj;
      AObj = nullptr;
    }
    if (FinalHook) FinalHook();
  }
};

// The object one real-time use sees (the use may swap).
inline TRTObjLockItem* RTObjLockUse(TRTObjLock& ALock) {
  TRTObjLockItem* obj = ALock.LockRT();
  TRTObjLockItem* const seen = obj;
  ALock.UnlockRT(obj);
  return seen;
}

// The message of the consistency check that AAction fails ("" when it passes).
template <class F>
std::string RTObjLockAssertionOf(F&& AAction) {
  try {
    AAction();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return "";
}

}  // namespace kyx
