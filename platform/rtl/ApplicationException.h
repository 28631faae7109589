#pragma once
// The application's report of an exception that nobody above the failing
// call can handle (a worker thread's failure, a driver answer that could not
// be read): the user-interface layer installs a handler that shows it; until
// then one line goes to standard error. The report runs on the main thread;
// callers on other threads carry it there first (kyxKS_HandleException, say).

#include <exception>
#include <string>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

class IkyxApplicationExceptionHandler : public virtual IInterface {
public:
  virtual void HandleException(const std::exception& AException) = 0;
};

// Default: the console handler (ApplicationExceptionLine to standard error).
extern TServiceSlot<IkyxApplicationExceptionHandler> ApplicationExceptionHandlerSlot;
IRef<IkyxApplicationExceptionHandler> ApplicationExceptionHandlerGet();
IRef<IkyxApplicationExceptionHandler> ApplicationExceptionHandlerSet(
    IRef<IkyxApplicationExceptionHandler> AHandler);
// Hands AException to the installed handler (nothing when none is installed).
void ApplicationExceptionReport(const std::exception& AException);

// The console's text of an exception: "Exception <class>: <message>", the
// class being the most derived C++ class without namespaces.
std::string ApplicationExceptionLine(const std::exception& AException);

}  // namespace kyx
