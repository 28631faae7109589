#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"

#include <string>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Threads.h"

namespace kyx {

namespace {
// Both locks are held only for a few steps by threads that never wait for the
// user-interface thread, so the user-interface thread waits for them plainly
// instead of serving its queue (which could re-enter the lock).
constexpr auto CRTObjectLockSectionWait = TCriticalSection::mwPlain;
// The longest a single wait of UpdateWait for the swap lasts.
constexpr uint32_t CRTObjectLockSwapWait__ms = 1;
}  // namespace

TkyxRTObjectLockBase::TkyxRTObjectLockBase()
    : FCS(TCriticalSection::suRefused, CRTObjectLockSectionWait),
      FLockRTCS(TCriticalSection::suRefused, CRTObjectLockSectionWait),
      FevtNotifyUpdated(/*AManualReset=*/false, /*AInitialState=*/false) {}

TkyxRTObjectLockBase::~TkyxRTObjectLockBase() = default;

void TkyxRTObjectLockBase::BeforeDestruction() {
  UpdateWaitIdleCheck();
  TObject::BeforeDestruction();
}

void TkyxRTObjectLockBase::MainThreadCheck(const char* AOperation) {
  if (IsMainThread()) return;
  const std::string text =
      std::string("kyxMediaStreamConnection_RTA: ") + AOperation + " called outside the user-interface thread";
  AssertFailed(text.c_str(), __FILE__, __LINE__);
}

void TkyxRTObjectLockBase::LockedMismatchFail() {
  AssertFailed("kyxMediaStreamConnection_RTA: UnlockRT with an object that is not the active one", __FILE__,
               __LINE__);
}

void TkyxRTObjectLockBase::UpdateWaitIdleCheck() const {
  KYX_ASSERT_MSG(FUpdateWaitCount.load(std::memory_order_acquire) == 0,
                 "kyxMediaStreamConnection_RTA: real-time object lock destroyed during UpdateWait");
}

bool TkyxRTObjectLockBase::SwapSignalWait() {
  return FevtNotifyUpdated.WaitFor(CRTObjectLockSwapWait__ms) == wrSignaled;
}

void TkyxRTObjectLockBase::PendingMessageHandle() {
  CheckSynchronize(0);
}

}  // namespace kyx
