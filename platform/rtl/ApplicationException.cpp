/*
 * Routes an exception to whichever handler the slot holds, with a console handler as the default.
 * That handler writes the line ApplicationExceptionLine builds, which other handlers can use too.
 */
#include "platform/rtl/ApplicationException.h"

#include <cstdio>
#include <typeinfo>

#include "platform/rtl/Demangle.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

class TApplicationExceptionConsoleHandler : public TInterfacedObject,
                                            public IkyxApplicationExceptionHandler {
public:
  void HandleException(const std::exception& AException) override {
    std::string line = ApplicationExceptionLine(AException);
    line += '\n';
    std::fputs(line.c_str(), stderr);
    // Flushed at once so that the line is out even if the program ends right after.
    std::fflush(stderr);
  }
};

}  // namespace

// constinit has the slot ready before any dynamic initialiser runs, so start-up code can already
// use it.
constinit TServiceSlot<IkyxApplicationExceptionHandler> ApplicationExceptionHandlerSlot{
    &ServiceSingleton<IkyxApplicationExceptionHandler, TApplicationExceptionConsoleHandler>};

IRef<IkyxApplicationExceptionHandler> ApplicationExceptionHandlerGet() {
  return ApplicationExceptionHandlerSlot.Get();
}

IRef<IkyxApplicationExceptionHandler> ApplicationExceptionHandlerSet(
    IRef<IkyxApplicationExceptionHandler> AHandler) {
  return ApplicationExceptionHandlerSlot.Set(std::move(AHandler));
}

void ApplicationExceptionReport(const std::exception& AException) {
  // The local reference keeps the handler alive through the call, even if it replaces itself in
  // the slot.
  IRef<IkyxApplicationExceptionHandler> handler = ApplicationExceptionHandlerGet();
  if (handler) handler->HandleException(AException);
}

std::string ApplicationExceptionLine(const std::exception& AException) {
  std::string className;
  if (const auto* own = dynamic_cast<const Exception*>(&AException))
    className = own->ClassName();
  else {
    // Other exceptions have only their C++ type name: "std::runtime_error" is cut after the last
    // "::" to "runtime_error".
    className = DemangledName(typeid(AException).name());
    const auto scope = className.rfind("::");
    if (scope != std::string::npos) className.erase(0, scope + 2);
  }
  std::string line = "Exception ";
  line += className;
  line += ": ";
  line += AException.what();
  return line;
}

}  // namespace kyx
