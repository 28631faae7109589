#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"

#include <exception>

#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Dispatcher.h"

namespace kyx {

TkyxMediaServerThreadManager::TkyxMediaServerThreadManager(TComponent* AOwner) : TComponent(AOwner) {}

TkyxMediaServerThreadManager::~TkyxMediaServerThreadManager() {
  // A manager destroyed without `delete` skipped BeforeDestruction: from
  // here on InstanceGet must start nothing, also in the calls that the
  // shut-down's waits serve.
  if (!ComponentState().Contains(csDestroying)) Destroying();
  try {
    CheckShutdown();
  } catch (const std::exception& e) {
    ApplicationExceptionHandlerGet()->HandleException(e);
  }
  if (FInstance != nullptr) {
    // The thread outlives us: its end must not call into a freed manager.
    FInstance->OnTerminateSet(TNotifyEvent());
    FInstance = nullptr;
  }
}

TkyxMediaServerThreadManager* TkyxMediaServerThreadManager::Force(TComponent* AOwner,
                                                                 TkyxMediaServerThreadManager*& AField) {
  if (AField == nullptr) {
    KYX_ASSERT(AOwner != nullptr);
    KYX_ASSERT(!AOwner->ComponentState().Contains(csDestroying));
    AField = new TkyxMediaServerThreadManager(AOwner);
  }
  KYX_ASSERT(AField->Owner() == AOwner);
  return AField;
}

bool TkyxMediaServerThreadManager::InstanceEnding() const {
  return FInstance != nullptr && (FInstance->Terminated() || FInstance->Finished());
}

void TkyxMediaServerThreadManager::InstanceEndWait() {
  // The ending thread waits in its end handler's synchronised call, which
  // only this (the user-interface) thread can serve.
  TkyxMediaServerThread* const ending = FInstance;
  while (FInstance == ending) CheckSynchronize(10);
}

TkyxMediaServerThread* TkyxMediaServerThreadManager::InstanceGet() {
  if (InstanceEnding()) InstanceEndWait();
  if (FInstance == nullptr && !ComponentState().Contains(csDestroying)) {
    auto* thread = new TkyxMediaServerThread();
    thread->FreeOnTerminateSet(true);
    thread->OnTerminateSet(TNotifyEvent::Of(this, &TkyxMediaServerThreadManager::InstanceTerminated));
    try {
      thread->Start();
    } catch (...) {
      // Never started: nothing will free it.
      delete thread;
      throw;
    }
    // Held before it is asked to run: should the request fail, the thread
    // still has its end handler and will be shut down with the manager.
    FInstance = thread;
    (void)thread->Run();
  }
  return FInstance;
}

bool TkyxMediaServerThreadManager::IsRunningGet() const {
  return FInstance != nullptr && FInstance->State() == kyxmssRunning;
}

void TkyxMediaServerThreadManager::StreamAdd(const IRef<IkyxMediaStreamProcessor>& AProcessor, int32_t ABufferCount,
                                             int32_t AFramesPerBuffer) {
  TkyxMediaServerThread* const thread = InstanceGet();
  KYX_ASSERT(thread != nullptr);
  thread->StreamAdd(AProcessor, ABufferCount, AFramesPerBuffer);
}

void TkyxMediaServerThreadManager::StreamRemove(const IRef<IkyxMediaStreamProcessor>& AProcessor) {
  TkyxMediaServerThread* const thread = InstanceGet();
  KYX_ASSERT(thread != nullptr);
  thread->StreamRemove(AProcessor);
}

void TkyxMediaServerThreadManager::CheckShutdown() {
  if (FInstance == nullptr) return;
  if (InstanceEnding()) {
    InstanceEndWait();
    return;
  }
  if (FInstance->State() != kyxmssStopped) (void)FInstance->Stop();
  // The stop's waits serve the queue: the thread may have ended meanwhile.
  if (InstanceEnding()) {
    InstanceEndWait();
    return;
  }
  if (FInstance != nullptr) (void)FInstance->Shutdown();
}

void TkyxMediaServerThreadManager::InstanceTerminated(TObject* ASender) {
  if (ASender != nullptr && ASender == FInstance) FInstance = nullptr;
}

}  // namespace kyx
