#pragma once
// The layer every kernel-streaming object stands on, and the module's shared
// helpers.

#include <exception>

#include "platform/rtl/Object.h"

namespace kyx {

// --- Exception report ------------------------------------------------------------

// Carries one exception to the application's exception handler.
class TkyxKS_HandleException_Invoker : public TObject {
public:
  explicit TkyxKS_HandleException_Invoker(const std::exception& ASender) : Sender(&ASender) {}
  // Hands Sender to the installed application exception handler.
  void Process();

  const std::exception* Sender;
};

// Shows AException through the application's exception report. The report
// runs on the main thread: at once there, elsewhere carried there
// synchronously, the caller waiting until it is done. An exception of the
// report itself is swallowed, so worker threads may call this from their
// outermost handler.
void kyxKS_HandleException(const std::exception& AException);

}  // namespace kyx
