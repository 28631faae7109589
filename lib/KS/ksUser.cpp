#include "lib/KS/ksUser.h"

#include <memory>

#include "lib/Common/kyxVCLUtils.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Methods.h"

namespace kyx {

// --- Exception report ------------------------------------------------------------

void TkyxKS_HandleException_Invoker::Process() {
  IRef<IkyxApplicationExceptionHandler> handler = ApplicationExceptionHandlerGet();
  if (handler) handler->HandleException(*Sender);
}

void kyxKS_HandleException(const std::exception& AException) {
  std::unique_ptr<TkyxKS_HandleException_Invoker> invoker(
      new TkyxKS_HandleException_Invoker(AException));
  try {
    if (!MainThreadSynchronize(
            TMethod<void()>::Of(invoker.get(), &TkyxKS_HandleException_Invoker::Process)))
      invoker->Process();
  } catch (...) {
    // The report is the last resort of a failing caller; a fault of the
    // report itself has nowhere further to go.
  }
}

}  // namespace kyx
