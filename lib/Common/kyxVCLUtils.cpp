/*
 * Moves work from a worker thread to the main thread and hands component notifications on to a
 * method. Both synchronising paths test the current thread first, then block in
 * TThread::Synchronize until the work is done. Their bool result tells the caller whether the work
 * has run or is still its own to do.
 */
#include "lib/Common/kyxVCLUtils.h"

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Threads.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxThreadSynchronizeCmd) {}
KYX_IMPLEMENT_CLASS(TkyxThreadSynchronizeCmd_Stub) {}
KYX_IMPLEMENT_CLASS(TkyxComponentNotificationObserver) {}

// --- TkyxThreadSynchronizeCmd ---------------------------------------------------

TkyxThreadSynchronizeCmd::~TkyxThreadSynchronizeCmd() = default;

bool TkyxThreadSynchronizeCmd::Execute() {
  if (IsMainThread()) return false;
  // The caller holds a reference for as long as this call lasts.
  TThread::Synchronize(TThread::CurrentThread(), [this] { DoExecute(); });
  return true;
}

void TkyxThreadSynchronizeCmd::ExecuteForce() {
  // True means DoExecute has already finished on the main thread; calling it again would run the
  // body twice.
  if (!Execute()) DoExecute();
}

IRef<IkyxThreadSynchronizeCmd> TkyxThreadSynchronizeCmd::Stub() {
  // The static reference keeps the stub alive after callers drop theirs.
  static const IRef<IkyxThreadSynchronizeCmd> stub(new TkyxThreadSynchronizeCmd_Stub());
  return stub;
}

bool TkyxThreadSynchronizeCmd::StubGetCheck(IRef<IkyxThreadSynchronizeCmd>& ACmd) {
  if (!IsMainThread()) return false;
  ACmd = Stub();
  return true;
}

// --- TkyxThreadSynchronizeCmd_Stub ------------------------------------------------

TkyxThreadSynchronizeCmd_Stub::~TkyxThreadSynchronizeCmd_Stub() = default;

bool TkyxThreadSynchronizeCmd_Stub::Execute() {
  // The thread was tested when the stub was handed out, so a stub carried to a worker stops here.
  KYX_ASSERT(IsMainThread());
  return false;
}

void TkyxThreadSynchronizeCmd_Stub::ExecuteForce() { throw EkyxNotImplemented(this, "ExecuteForce"); }

// --- MainThreadSynchronize --------------------------------------------------------

bool MainThreadSynchronize(const TMethod<void()>& AMethod) {
  KYX_ASSERT(AMethod.Assigned());
  if (IsMainThread()) return false;
  // Capturing by reference works because Synchronize returns only after the call has ended.
  TThread::Synchronize(TThread::CurrentThread(), [&AMethod] { AMethod(); });
  return true;
}

// --- TkyxComponentNotificationObserver ----------------------------------------------

TkyxComponentNotificationObserver::TkyxComponentNotificationObserver(TComponent* AOwner) : TComponent(AOwner) {}

TkyxComponentNotificationObserver::~TkyxComponentNotificationObserver() = default;

void TkyxComponentNotificationObserver::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  // TkyxComponentList unsets this handler before deleting its observer, so later notifications end
  // here.
  if (FOnNotification) FOnNotification(AComponent, AOperation);
}

}  // namespace kyx
